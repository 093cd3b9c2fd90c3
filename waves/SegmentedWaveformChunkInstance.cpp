#include "waves/SegmentedWaveformChunkInstance.h"

#include "presettree/ChunkFactory.h"

namespace
{
const char* const kSegmentKeys[4][4] = {
    {"1l", "1i", "1f", "1s"}, {"2l", "2i", "2f", "2s"}, {"3l", "3i", "3f", "3s"}, {"4l", "4i", "4f", "4s"}};

CChunkInstance* MakeSegmentedWaveform(CParameterChunk* description, CContainerChunkInstance* parent,
                                      const char* key, const char* name, const char* shortName, int index, int,
                                      const float*)
{
    return new CSegmentedWaveformChunkInstance(description, parent, key, name, shortName, index);
}
} // namespace

CSegmentedWaveformChunkInstance::CSegmentedWaveformChunkInstance(CParameterChunk* description,
                                                                 CContainerChunkInstance* parent, const char* key,
                                                                 const char* name, const char* shortName, int index)
    : CChunkInstance(description, CT_SEGMENTED_WAVEFORM, kCategoryOther, parent, key, name, shortName, index, -1, -1,
                     0, nullptr)
{
    RegisterParameters();
    if (description)
        ResetToDefaults(true);
}

void CSegmentedWaveformChunkInstance::RegisterParameters()
{
    if (m_registeredParameters != 0)
        return;
    AddParameter(&m_segmentCount, "ns");
    for (int k = 0; k < 4; ++k)
    {
        AddParameter(&m_segments[k].length, kSegmentKeys[k][0]);
        AddParameter(&m_segments[k].start, kSegmentKeys[k][1]);
        AddParameter(&m_segments[k].end, kSegmentKeys[k][2]);
        AddParameter(&m_segments[k].shape, kSegmentKeys[k][3]);
    }
    m_registeredParameters = GetParameterCount();
}

void RegisterSegmentedWaveformCreator()
{
    SetChunkInstanceCreator(CT_SEGMENTED_WAVEFORM, MakeSegmentedWaveform);
}
