// A virtual-analog module opened up for tests: block size, sync master and state set by hand,
// and a copy of another module's state, so a reference can start where the module started.
#pragma once
#include <gtest/gtest.h>

#include <cstring>

#include "modules/vawavetable/VAOscillator.h"
#include "modules/vawavetable/VAOscillatorChunkInstance.h"
#include "presettree/ChunkFactory.h"
#include "presettree/ParameterMetadata.h"

namespace vatest
{
using V = CVAOscillatorChunkInstance;

inline V* MakeVANode(const char* key = "ov1")
{
    CParameterChunk* d = GetParameterMetadata("Velmora3")->FindChunk("VA Oscillator");
    EXPECT_NE(nullptr, d);
    CChunkInstance* node = CreateChunkInstanceOfType(CT_VA_OSCILLATOR, d, nullptr, key, "VA 1", "VA1", 0, nullptr);
    auto* va = dynamic_cast<V*>(node);
    EXPECT_NE(nullptr, va);
    if (va)
        va->ResetToDefaults(true);
    return va;
}

// A parameter at a unit value 0 ... 1 (of its full scale).
inline void SetUnit(CParameter* p, float u)
{
    p->SetIntValue(127);
    const float full = p->GetScaledValue();
    p->SetValue(u * full, false, true);
}
inline void SetStep(CParameter* p, int32_t step) { p->SetIntValue(step); }

class CVAProbe : public CVAOscillator
{
public:
    using CVAOscillator::CVAOscillator;
    void SetBlock(int32_t n)
    {
        m_blockSize = n;
        m_reciprocalBlockSize = 1.0f / static_cast<float>(n);
    }
    void SetMaster(CBaseOscillator* master)
    {
        m_syncMaster = master;
        SelectRenderCallbacks();
    }
    SUnisonRenderState& Unison() { return m_unison; }
    SVAState& VA() { return m_va; }
    float* Buffer() { return m_oversampleBuffer; }
    SVASegment* MainSegments() { return m_segments; }
    SVASegment* SubWaveSegments() { return m_subSegments; }
    const float* const* Sources() const { return GetSources(); }
    float VintageAmount() const { return m_vintageAmount; }
    float Drift(int j) const { return m_driftValue[j]; }
    double PitchRatio0() const { return m_voicePitchRatio[0]; }
    float ReciprocalRate() const { return m_reciprocalSampleRate; }
    float* Output() const { return m_output; }
    const float* Input(int i) const { return m_inputs[i]; }
    CBaseOscillator* Master() const { return m_syncMaster; }
    int32_t PhaseMask() const { return m_phaseMask; }
    // Ramps start at their targets in the next block.
    void ClearRamps()
    {
        for (int j = 0; j < kMaxUnisonVoices; ++j)
        {
            m_unison.previousIncrement[j] = -1;
            m_unison.previousLevel[j] = -1.0f;
            m_unison.previousPan[j] = -1.0f;
            m_unison.vaState[j] = -1.0f;
            m_va.PrevMorph1[j] = m_va.PrevMorph2[j] = -1.0f;
        }
        m_va.SubPrevIncrement = -1;
        m_va.SubPrevGain = m_va.SubPrevPan = m_va.SubPrevSkew = -1.0f;
    }
    // Everything a render reads from the previous block, and the drift generators' states.
    void CopyStateFrom(const CVAProbe& o)
    {
        m_unison = o.m_unison;
        m_va = o.m_va;
        std::memcpy(m_oversampleBuffer, o.m_oversampleBuffer, sizeof(m_oversampleBuffer));
        for (int j = 0; j < kMaxUnisonVoices; ++j)
        {
            m_driftGenerators[j] = o.m_driftGenerators[j];
            m_driftValue[j] = o.m_driftValue[j];
        }
        m_driftRange = o.m_driftRange;
    }
};
} // namespace vatest
