#include "modules/effects/EffectRack.h"

#include "dsp/TableBuilders.h"
#include "dsp/VectorOps.h"
#include "engine/MidiLayer.h"
#include "modules/effects/Effect.h"
#include "modules/effects/EffectRackChunkInstance.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace
{
std::atomic<bool> g_silentEffectSkip{true};

// Frames of silence every effect waits before it sleeps, whatever its own memory.
constexpr int32_t kMinimumHoldFrames = 2048;
}  // namespace

void SetSilentEffectSkip(bool on) { g_silentEffectSkip.store(on, std::memory_order_relaxed); }

bool IsSilentEffectSkipOn() { return g_silentEffectSkip.load(std::memory_order_relaxed); }

bool IsBelowSilenceLevel(const float* left, const float* right, int frames)
{
    int32_t level;
    std::memcpy(&level, &kEffectSilenceLevel, sizeof(level));
    // Magnitudes as integers: NaN and infinity lie above every finite level.
    int32_t loud = 0;
    for (int i = 0; i < frames; ++i)
    {
        int32_t l, r;
        std::memcpy(&l, left + i, sizeof(l));
        std::memcpy(&r, right + i, sizeof(r));
        loud |= static_cast<int32_t>((l & 0x7FFFFFFF) > level) | static_cast<int32_t>((r & 0x7FFFFFFF) > level);
    }
    return loud == 0;
}

CEffectRack::CEffectRack(CChunkInstance* node, IRenderContext* context) : IEffectRack(node), m_context(context)
{
    m_scratchA[0] = AllocAlignedFloats(kScratchFrames, &m_raw[0]);
    m_scratchA[1] = AllocAlignedFloats(kScratchFrames, &m_raw[1]);
    m_scratchB[0] = AllocAlignedFloats(kScratchFrames, &m_raw[2]);
    m_scratchB[1] = AllocAlignedFloats(kScratchFrames, &m_raw[3]);
}

CEffectRack::~CEffectRack()
{
    for (void* raw : m_raw)
        FreeAligned(raw);
}

IRenderContext* CEffectRack::GetSynthInstance() const
{
    if (m_context)
        return m_context;
    if (auto* layer = dynamic_cast<CMidiLayer*>(GetOwnerObject()))
        return layer->GetRenderContext();
    return nullptr;
}

CEffectRackChunkInstance* CEffectRack::GetRackNode() const
{
    return dynamic_cast<CEffectRackChunkInstance*>(GetChunkInstance());
}

void CEffectRack::InstallEffectList(CEffect* const* list, int count)
{
    if (count < 0)
        count = 0;
    if (count > kSlots)
        count = kSlots;
    for (int i = 0; i < count; ++i)
    {
        bool present = false;
        for (int k = 0; k < m_count; ++k)
            present = present || m_active[k] == list[i];
        if (!present && list[i])
            list[i]->ResetState(true);
    }
    for (int i = 0; i < kSlots; ++i)
        m_active[i] = i < count ? list[i] : nullptr;
    m_count = count;
    m_builtFromValid = false;
    WakeAll();
}

void CEffectRack::WakeAll()
{
    for (int i = 0; i < kSlots; ++i)
    {
        m_asleep[i] = m_drowsy[i] = false;
        m_quietFrames[i] = 0;
    }
}

int CEffectRack::GetSleepingCount() const
{
    int n = 0;
    for (int i = 0; i < m_count; ++i)
        n += m_asleep[i] ? 1 : 0;
    return n;
}

bool CEffectRack::SListInputs::operator==(const SListInputs& other) const
{
    if (context != other.context || rackBypassed != other.rackBypassed)
        return false;
    for (int slot = 0; slot < kSlots; ++slot)
        if (effects[slot] != other.effects[slot] || bypassed[slot] != other.bypassed[slot] ||
            contexts[slot] != other.contexts[slot])
            return false;
    return true;
}

CEffectRack::SListInputs CEffectRack::ReadListInputs(CEffectRackChunkInstance* node) const
{
    SListInputs inputs;
    inputs.context = GetSynthInstance();
    if (!node)
        return inputs;
    const CParameter* bypass = node->GetEnableParameter();
    inputs.rackBypassed = bypass && bypass->IsOn();
    for (int slot = 0; slot < kSlots; ++slot)
    {
        CEffectParameter* p = node->GetSlot(slot);
        auto* effect = p ? static_cast<CEffect*>(p->GetEffect()) : nullptr;  // slots hold effects only
        inputs.effects[slot] = effect;
        inputs.bypassed[slot] = effect && effect->IsBypassed();
        inputs.contexts[slot] = effect ? effect->GetSynthInstance() : nullptr;
    }
    return inputs;
}

void CEffectRack::UpdateEffectList()
{
    // The node's class is looked up once, not for every block.
    if (GetChunkInstance() != m_resolvedNode || !m_rackNode)
    {
        m_resolvedNode = GetChunkInstance();
        m_rackNode = GetRackNode();
        m_builtFromValid = false;
    }
    CEffectRackChunkInstance* node = m_rackNode;
    const SListInputs inputs = ReadListInputs(node);
    if (m_builtFromValid && inputs == m_builtFrom)
        return;
    CEffect* list[kSlots] = {};
    int count = 0;
    if (node && !inputs.rackBypassed)
    {
        for (int slot = 0; slot < kSlots; ++slot)
        {
            CEffect* effect = inputs.effects[slot];
            if (effect)
                effect->AdoptContext(inputs.context);
            if (effect && !inputs.bypassed[slot])
                list[count++] = effect;
        }
    }
    InstallEffectList(list, count);
    // As the effects stand now, having adopted the context.
    m_builtFrom = ReadListInputs(node);
    m_builtFromValid = true;
}

void CEffectRack::RunEffect(int i, const float* inL, const float* inR, float* outL, float* outR, int frames)
{
    CEffect* effect = m_active[i];
    if (!IsSilentEffectSkipOn())
    {
        m_asleep[i] = m_drowsy[i] = false;
        m_quietFrames[i] = 0;
        effect->Process(inL, inR, outL, outR, frames);
        return;
    }
    const bool quietInput = IsBelowSilenceLevel(inL, inR, frames);
    if (m_drowsy[i])
    {
        if (quietInput && effect->SkipSilentBlock(frames))
        {
            m_asleep[i] = true;
            std::fill(outL, outL + frames, 0.0f);
            std::fill(outR, outR + frames, 0.0f);
            return;
        }
        // Input returned (or the effect must run): awake, and silent for its hold again first.
        m_asleep[i] = m_drowsy[i] = false;
        m_quietFrames[i] = 0;
    }
    effect->Process(inL, inR, outL, outR, frames);
    if (quietInput && IsBelowSilenceLevel(outL, outR, frames))
    {
        m_quietFrames[i] = std::min(m_quietFrames[i] + frames, 1 << 30);
        m_drowsy[i] = m_quietFrames[i] >= std::max(kMinimumHoldFrames, effect->GetSilenceHoldFrames());
    }
    else
        m_quietFrames[i] = 0;
}

void CEffectRack::Process(const float* inL, const float* inR, float* outL, float* outR, int frames)
{
    if (frames <= 0)
        return;
    if (frames > kScratchFrames)
        frames = kScratchFrames;
    float* aL = m_scratchA[0];
    float* aR = m_scratchA[1];
    float* bL = m_scratchB[0];
    float* bR = m_scratchB[1];
    const int n = m_count;
    if (n == 0)
    {
        CopyStereo(inL, inR, outL, outR, frames);
        return;
    }
    if (n == 1)
    {
        RunEffect(0, inL, inR, outL, outR, frames);
        return;
    }
    // First from the input into A, then alternate A and B, the last one into the output.
    RunEffect(0, inL, inR, aL, aR, frames);
    bool inA = true;
    for (int i = 1; i < n - 1; ++i)
    {
        if (inA)
            RunEffect(i, aL, aR, bL, bR, frames);
        else
            RunEffect(i, bL, bR, aL, aR, frames);
        inA = !inA;
    }
    if (inA)
        RunEffect(n - 1, aL, aR, outL, outR, frames);
    else
        RunEffect(n - 1, bL, bR, outL, outR, frames);
}

template <class Fn>
void CEffectRack::ForEachEffect(Fn&& fn)
{
    // Every slot's effect, bypassed ones too: one switched on later must not run at an old rate
    // or with old buffers.
    CEffectRackChunkInstance* node = GetRackNode();
    for (int slot = 0; node && slot < kSlots; ++slot)
    {
        CEffectParameter* p = node->GetSlot(slot);
        if (auto* effect = p ? static_cast<CEffect*>(p->GetEffect()) : nullptr)
            fn(effect);
    }
    // Effects installed directly (without a slot) as well.
    for (int i = 0; i < m_count; ++i)
    {
        bool inSlot = false;
        for (int slot = 0; node && slot < kSlots && !inSlot; ++slot)
            inSlot = node->GetSlot(slot) && node->GetSlot(slot)->GetEffect() == m_active[i];
        if (!inSlot)
            fn(m_active[i]);
    }
}

void CEffectRack::SetSampleRate(int rate)
{
    WakeAll();
    IRenderContext* context = GetSynthInstance();
    ForEachEffect([rate, context](CEffect* effect) {
        effect->AdoptContext(context);
        effect->SetSampleRate(rate);
    });
}

void CEffectRack::Reset()
{
    WakeAll();
    ForEachEffect([](CEffect* effect) { effect->Reset(); });
}

void CEffectRack::Restart(bool clearBuffers)
{
    m_builtFromValid = false;
    UpdateEffectList();
    WakeAll();
    for (int i = 0; i < m_count; ++i)
        m_active[i]->ResetState(clearBuffers);
}

void CEffectRack::ClearBuffers()
{
    WakeAll();
    ForEachEffect([](CEffect* effect) { effect->ClearBuffers(); });
}
