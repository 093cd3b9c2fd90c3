#include "waves/VelmoraWavetable.h"
#include <cstring>
#include "waves/LineSourceProcessor.h"
#include "waves/WaveSourceProcessor.h"
#include "waves/WavetableConversion.h"
#include "waves/WaveformProcessor.h"

CVelmoraWavetable::CVelmoraWavetable(CWaveTableManager* library, int32_t sourceType, int32_t shape)
    : CResourceObject(library, nullptr, 0)
{
    m_Kind = kResourceWavetable;
    std::strncpy(m_Name, "Custom Wavetable", sizeof(m_Name) - 1);
    m_frameCount = 16;
    CWaveformProcessor* source = InsertProcessor(sourceType, -1, true);
    CWaveformProcessor* master = InsertProcessor(10, -1, true);
    if (source && sourceType == 1)
        static_cast<CLineSourceProcessor*>(source)->InitShape(shape, 0.0f);
    else if (source && sourceType == 0)
        static_cast<CWaveSourceProcessor*>(source)->InitFromWaveformFrame(shape);
    if (master)
        master->SetBypass(true, false);
}

CVelmoraWavetable::CVelmoraWavetable(CWaveTableManager* library, CChunkInstance* oscillatorNode)
    : CResourceObject(library, nullptr, 0)
{
    m_Kind = kResourceWavetable;
    std::strncpy(m_Name, "Custom Wavetable", sizeof(m_Name) - 1);
    m_frameCount = 16;
    ConvertOscillatorToWavetable(this, oscillatorNode, library, GetWavetableConversionKeyframes());
}

CVelmoraWavetable::~CVelmoraWavetable() { ReleaseProcessors(); }

// No frames or tables exist yet, so there is nothing to rebuild.
void CVelmoraWavetable::RebuildFrames(int, int) {}

// Frames are not held yet: the wavetable is never loaded, so only the count changes.
void CVelmoraWavetable::SetFrameCount(int32_t count)
{
    if (count == m_frameCount)
        return;
    m_frameCount = count;
}

CWaveformProcessor* CVelmoraWavetable::GetProcessor(int32_t index) const
{
    if (index < 0 || index >= GetProcessorCount())
        return nullptr;
    return m_processors[static_cast<size_t>(index)];
}

int32_t CVelmoraWavetable::FindProcessorIndex(const CWaveformProcessor* processor) const
{
    for (size_t i = 0; i < m_processors.size(); ++i)
        if (m_processors[i] == processor)
            return static_cast<int32_t>(i);
    return -1;
}

CWaveformProcessor* CVelmoraWavetable::InsertProcessor(int32_t type, int32_t index, bool withDefaultKeyframes)
{
    CWaveformProcessor* processor = CreateWaveformProcessor(type, this, withDefaultKeyframes);
    if (!processor)
        return nullptr;
    if (index < 0 || index > GetProcessorCount())
        m_processors.push_back(processor);
    else
        m_processors.insert(m_processors.begin() + index, processor);
    return processor;
}

void CVelmoraWavetable::InsertProcessorObject(CWaveformProcessor* processor, int32_t index)
{
    if (!processor)
        return;
    processor->Invalidate();
    processor->AddRef();
    if (index < 0 || index > GetProcessorCount())
        m_processors.push_back(processor);
    else
        m_processors.insert(m_processors.begin() + index, processor);
}

void CVelmoraWavetable::RemoveProcessor(int32_t index)
{
    if (index < 0 || index >= GetProcessorCount())
        return;
    CWaveformProcessor* processor = m_processors[static_cast<size_t>(index)];
    m_processors.erase(m_processors.begin() + index);
    processor->Release();
}

void CVelmoraWavetable::ReplaceProcessor(int32_t index, CWaveformProcessor* processor)
{
    if (!processor || index < 0 || index >= GetProcessorCount())
        return;
    processor->AddRef();
    m_processors[static_cast<size_t>(index)]->Release();
    m_processors[static_cast<size_t>(index)] = processor;
}

void CVelmoraWavetable::SetProcessors(const std::vector<CWaveformProcessor*>& processors)
{
    for (CWaveformProcessor* processor : processors)
        if (processor)
            processor->AddRef();
    ReleaseProcessors();
    for (CWaveformProcessor* processor : processors)
        if (processor)
            m_processors.push_back(processor);
}

void CVelmoraWavetable::ReleaseProcessors()
{
    for (CWaveformProcessor* processor : m_processors)
        processor->Release();
    m_processors.clear();
}
