#include "waves/WaveformParameter.h"

#include "presettree/ChunkInstance.h"
#include "samples/ResourceObject.h"

CWaveformParameter::~CWaveformParameter() { SetWavetable(nullptr, true); }

uint32_t CWaveformParameter::Bind(CChunkInstance* node, int position, CParameter* waveType)
{
    const uint32_t hash = CParameter::Bind(node, position);
    m_waveType = waveType;
    switch (node ? node->GetChunkType() : 0)
    {
    case CT_ADDITIVE_OSCILLATOR: m_resourceKind = 1; break;
    case CT_WAVETABLE_OSCILLATOR: m_resourceKind = 2; break;
    case CT_VECTOR_OSCILLATOR: m_resourceKind = 3; break;
    case CT_VA_OSCILLATOR: m_resourceKind = 4; break;
    default: m_resourceKind = 0; break;
    }
    return hash;
}

uint32_t CWaveformParameter::BindLegacy(CChunkInstance* node, int position, CParameter* waveType,
                                        CParameter* secondReference)
{
    const uint32_t hash = CParameter::Bind(node, position);
    m_waveType = waveType;
    m_secondReference = secondReference;
    return hash;
}

void CWaveformParameter::SetWavetable(CResourceObject* wavetable, bool counted)
{
    if (counted && wavetable)
        wavetable->AddReference();
    if (m_wavetable && m_wavetableCounted)
        m_wavetable->Release();
    m_wavetable = wavetable;
    m_wavetableCounted = counted && wavetable;
}
