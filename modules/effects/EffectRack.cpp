#include "modules/effects/EffectRack.h"

#include "dsp/TableBuilders.h"
#include "dsp/VectorOps.h"
#include "engine/MidiLayer.h"
#include "modules/effects/Effect.h"
#include "modules/effects/EffectRackChunkInstance.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include <emmintrin.h>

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
    const __m128i magnitude = _mm_set1_epi32(0x7FFFFFFF);
    const __m128i levels = _mm_set1_epi32(level);
    __m128i louder = _mm_setzero_si128();
    int i = 0;
    // Eight frames a step, then four, then one.
    for (; i + 8 <= frames; i += 8)
    {
        const __m128i l0 = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(left + i)), magnitude);
        const __m128i l1 = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(left + i + 4)), magnitude);
        const __m128i r0 = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(right + i)), magnitude);
        const __m128i r1 = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(right + i + 4)), magnitude);
        const __m128i a = _mm_or_si128(_mm_cmpgt_epi32(l0, levels), _mm_cmpgt_epi32(l1, levels));
        const __m128i b = _mm_or_si128(_mm_cmpgt_epi32(r0, levels), _mm_cmpgt_epi32(r1, levels));
        louder = _mm_or_si128(louder, _mm_or_si128(a, b));
    }
    for (; i + 4 <= frames; i += 4)
    {
        const __m128i l = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(left + i)), magnitude);
        const __m128i r = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(right + i)), magnitude);
        louder = _mm_or_si128(louder, _mm_or_si128(_mm_cmpgt_epi32(l, levels), _mm_cmpgt_epi32(r, levels)));
    }
    int32_t loud = _mm_movemask_epi8(louder);
    for (; i < frames; ++i)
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
    bool entering[kSlots] = {};
    for (int i = 0; i < count; ++i)
    {
        bool present = false;
        for (int k = 0; k < m_count; ++k)
            present = present || m_active[k] == list[i];
        entering[i] = !present && list[i];
        if (entering[i])
            list[i]->ResetState(true);
    }
    for (int i = 0; i < kSlots; ++i)
        m_active[i] = i < count ? list[i] : nullptr;
    m_count = count;
    m_builtFromValid = false;
    WakeAll();
    for (int i = 0; i < count; ++i)
        m_cleared[i] = entering[i];
}

void CEffectRack::WakeAll()
{
    m_allAsleep = false;
    for (int i = 0; i < kSlots; ++i)
    {
        m_asleep[i] = m_drowsy[i] = m_cleared[i] = false;
        m_quietFrames[i] = 0;
    }
}

void CEffectRack::MarkActiveCleared()
{
    for (int i = 0; i < m_count; ++i)
        m_cleared[i] = true;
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
    inputs.context = m_context ? m_context : (m_ownerLayer ? m_ownerLayer->GetRenderContext() : nullptr);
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
    // The node's and the owner's classes are looked up once, not for every block.
    if (GetChunkInstance() != m_resolvedNode || !m_rackNode)
    {
        m_resolvedNode = GetChunkInstance();
        m_rackNode = GetRackNode();
        m_builtFromValid = false;
    }
    if (GetOwnerObject() != m_resolvedOwner || !m_ownerResolved)
    {
        m_resolvedOwner = GetOwnerObject();
        m_ownerLayer = dynamic_cast<CMidiLayer*>(m_resolvedOwner);
        m_ownerResolved = true;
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

bool CEffectRack::Sleep(int i, const float* inL, const float* inR, bool inZeros, int frames)
{
    if (!m_drowsy[i])
        return false;
    if ((inZeros || IsBelowSilenceLevel(inL, inR, frames)) && m_active[i]->SkipSilentBlock(frames))
    {
        m_asleep[i] = true;
        return true;
    }
    // Input returned (or the effect must run): awake, and silent for its hold again first.
    m_asleep[i] = m_drowsy[i] = m_cleared[i] = false;
    m_quietFrames[i] = 0;
    return false;
}

void CEffectRack::RunEffect(int i, const float* inL, const float* inR, bool quietInput, float* outL, float* outR,
                            int frames)
{
    CEffect* effect = m_active[i];
    effect->Process(inL, inR, outL, outR, frames);
    if (quietInput && IsBelowSilenceLevel(outL, outR, frames))
    {
        m_quietFrames[i] = std::min(m_quietFrames[i] + frames, 1 << 30);
        // A cleared memory holds nothing that could sound later: one silent block shows that the
        // effect makes no sound of its own from silence.
        m_drowsy[i] =
            m_cleared[i] || m_quietFrames[i] >= std::max(kMinimumHoldFrames, effect->GetSilenceHoldFrames());
    }
    else
    {
        m_quietFrames[i] = 0;
        m_cleared[i] = false;
    }
}

void CEffectRack::Process(const float* inL, const float* inR, float* outL, float* outR, int frames)
{
    if (frames <= 0)
        return;
    if (frames > kScratchFrames)
        frames = kScratchFrames;
    const int n = m_count;
    if (n == 0)
    {
        CopyStereo(inL, inR, outL, outR, frames);
        return;
    }
    // First from the input into A, then alternate A and B, the last one into the output.
    float* const scratch[2][2] = {{m_scratchA[0], m_scratchA[1]}, {m_scratchB[0], m_scratchB[1]}};
    if (!IsSilentEffectSkipOn())
    {
        WakeAll();
        const float* srcL = inL;
        const float* srcR = inR;
        for (int i = 0; i < n; ++i)
        {
            float* dstL = i == n - 1 ? outL : scratch[i & 1][0];
            float* dstR = i == n - 1 ? outR : scratch[i & 1][1];
            m_active[i]->Process(srcL, srcR, dstL, dstR, frames);
            srcL = dstL;
            srcR = dstR;
        }
        return;
    }
    // A sleeping effect's zeros are written only when something reads them: the effect after it
    // once it wakes, or the caller.
    const float* srcL = inL;
    const float* srcR = inR;
    float* srcScratch[2] = {nullptr, nullptr};
    bool zerosOwed = false;
    int first = 0;
    if (m_allAsleep && IsBelowSilenceLevel(inL, inR, frames))
    {
        // The whole chain asleep over a quiet input: the same skips, in the same order, as the
        // loop below would ask for, up to the first effect that must run.
        while (first < n && m_active[first]->SkipSilentBlock(frames))
            ++first;
        if (first == n)
        {
            std::fill(outL, outL + frames, 0.0f);
            std::fill(outR, outR + frames, 0.0f);
            return;
        }
        m_allAsleep = false;
        // That one wakes, as Sleep would have it, and runs on the zeros of the ones before it.
        m_asleep[first] = m_drowsy[first] = m_cleared[first] = false;
        m_quietFrames[first] = 0;
        const bool last = first == n - 1;
        float* dstL = last ? outL : scratch[first & 1][0];
        float* dstR = last ? outR : scratch[first & 1][1];
        if (first > 0)
        {
            srcL = srcScratch[0] = scratch[(first - 1) & 1][0];
            srcR = srcScratch[1] = scratch[(first - 1) & 1][1];
            std::fill(srcScratch[0], srcScratch[0] + frames, 0.0f);
            std::fill(srcScratch[1], srcScratch[1] + frames, 0.0f);
        }
        RunEffect(first, srcL, srcR, true, dstL, dstR, frames);
        srcL = srcScratch[0] = dstL;
        srcR = srcScratch[1] = dstR;
        ++first;
    }
    m_allAsleep = false;
    for (int i = first; i < n; ++i)
    {
        const bool last = i == n - 1;
        float* dstL = last ? outL : scratch[i & 1][0];
        float* dstR = last ? outR : scratch[i & 1][1];
        if (Sleep(i, srcL, srcR, zerosOwed, frames))
            zerosOwed = true;
        else
        {
            if (zerosOwed)
            {
                std::fill(srcScratch[0], srcScratch[0] + frames, 0.0f);
                std::fill(srcScratch[1], srcScratch[1] + frames, 0.0f);
            }
            const bool quietInput = zerosOwed || IsBelowSilenceLevel(srcL, srcR, frames);
            RunEffect(i, srcL, srcR, quietInput, dstL, dstR, frames);
            zerosOwed = false;
        }
        srcL = srcScratch[0] = dstL;
        srcR = srcScratch[1] = dstR;
    }
    if (zerosOwed)
    {
        std::fill(outL, outL + frames, 0.0f);
        std::fill(outR, outR + frames, 0.0f);
    }
    bool all = true;
    for (int i = 0; i < n; ++i)
        all = all && m_asleep[i];
    m_allAsleep = all;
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
    // Without the clear the lines may still hold sound: the full hold first.
    if (clearBuffers)
        MarkActiveCleared();
}

void CEffectRack::ClearBuffers()
{
    WakeAll();
    ForEachEffect([](CEffect* effect) { effect->ClearBuffers(); });
    MarkActiveCleared();
}
