#include "modules/effects/Effect.h"

#include <algorithm>

#include "engine/MidiLayer.h"
#include "engine/RenderContext.h"
#include "modules/effects/EffectRack.h"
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

void CEffect::AdoptContext(IRenderContext* context)
{
    if (m_context || !context)
        return;
    // No rate change here (it may run on the audio thread): the rack's rate setting follows.
    m_context = context;
    m_oversampling = std::clamp(m_context->GetOversamplingFactor(), 1, 4);
}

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
