#include "modules/effects/Effect.h"

#include <algorithm>

#include "engine/MidiLayer.h"
#include "engine/RenderContext.h"
#include "modules/effects/Chorus.h"
#include "modules/effects/Compressor.h"
#include "modules/effects/Distortion.h"
#include "modules/effects/EQ4Effect.h"
#include "modules/effects/Echo.h"
#include "modules/effects/EffectRack.h"
#include "modules/effects/Ensemble.h"
#include "modules/effects/FilterBankEffect.h"
#include "modules/effects/LoFi.h"
#include "modules/effects/PhaserEffect.h"
#include "modules/effects/Reverb.h"
#include "modules/effects/StereoVocoder.h"
#include "modules/effects/Tremolo.h"
#include "presettree/Parameter.h"

CEffect::CEffect(CChunkObject* owner, const char* key, const char* name, const char* chunkTypeName)
    : CChunkObject(owner, key, name, chunkTypeName, nullptr)
{
    // Context: a rack steps to its owner; a layer is stored and gives its instance.
    CChunkObject* at = owner;
    CEffectRack* rack = nullptr;
    if (at && at->GetChunkInstance() && at->GetChunkInstance()->GetChunkType() == CT_EFFECT_RACK)
    {
        rack = dynamic_cast<CEffectRack*>(at);
        at = at->GetOwnerObject();
    }
    if (at && at->GetChunkInstance() && at->GetChunkInstance()->GetChunkType() == CT_LAYER)
        m_layer = dynamic_cast<CMidiLayer*>(at);
    m_context = rack ? rack->GetSynthInstance() : nullptr;
    if (!m_context && m_layer)
        m_context = m_layer->GetRenderContext();
    if (m_context)
    {
        m_oversampling = std::clamp(m_context->GetOversamplingFactor(), 1, 4);
        m_sampleRate = m_context->GetInternalSampleRate();
    }
    if (CChunkInstance* node = GetChunkInstance())
    {
        node->ResetToDefaults(true);
        node->OnApplied();
    }
}

CEffect::~CEffect() = default;

void CEffect::SetSampleRate(int rate)
{
    static const float kOctaveSpan[4] = {0.0f, 12.0f, 19.02f, 24.0f};
    if (rate <= 0)
        rate = 44100;
    m_sampleRate = rate;
    m_inverseSampleRate = 1.0f / static_cast<float>(rate);
    if (m_context)
        m_oversampling = std::clamp(m_context->GetOversamplingFactor(), 1, 4);
    m_rateTableOffset = (24.0f - kOctaveSpan[m_oversampling - 1]) * -64.0f;
}

bool CEffect::IsBypassed()
{
    const CChunkInstance* node = GetChunkInstance();
    const CParameter* bp = node ? node->GetEnableParameter() : nullptr;
    return bp && bp->IsOn();
}

namespace
{
using FMakeEffect = CEffect* (*)(CChunkObject*, const char*, const char*);

template <class T>
CEffect* MakeEffect(CChunkObject* owner, const char* key, const char* name)
{
    return new T(owner, key, name);
}

// The chorus takes its line length first.
CEffect* MakeChorus(CChunkObject* owner, const char* key, const char* name)
{
    return new CChorus(8192, owner, key, name);
}

// One line per effect type; a type without a class yet keeps null (its slot stays empty).
const FMakeEffect kEffectMakers[kEffectFilterBank + 1] = {
    nullptr,  // none
    MakeEffect<CDistortionEffect>,  // 1 distortion
    MakeEffect<CLoFiEffect>,  // 2 lo-fi
    MakeEffect<CEnsembleEffect>,  // 3 ensemble
    MakeEffect<CPhaserEffect>,  // 4 phaser
    MakeEffect<CEQ4Effect>,  // 5 EQ
    MakeEffect<CStereoVocoder>,  // 6 vocoder
    MakeEffect<CEcho>,  // 7 echo
    MakeChorus,  // 8 chorus
    MakeEffect<CTremolo>,  // 9 tremolo
    MakeEffect<CReverb>,  // 10 reverb
    MakeEffect<CStereoCompressor>,  // 11 compressor
    MakeEffect<CFilterBankEffect>,  // 12 filter bank
};
}  // namespace

CEffect* CreateEffect(CChunkObject* owner, const char* key, const char* name, int effectType)
{
    if (effectType < kEffectDistortion || effectType > kEffectFilterBank)
        return nullptr;
    const FMakeEffect make = kEffectMakers[effectType];
    return make ? make(owner, key, name) : nullptr;
}
