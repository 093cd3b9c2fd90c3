/*
 * Turns a stored integer parameter value into the value the sound uses, by running it through an
 * ordered list of modulation slots. Setters convert stored integers into slots, and the value
 * getters choose a start value and a scale, evaluate the slots and limit the result. The render's
 * pass updates the smoothing state in the slots, while the display's pass works on copies and
 * leaves that state alone. Ramps move the stored value step by step towards a target. The vintage
 * kind adds a per-voice offset before modulation, and the easy kind shows its value as its first
 * target would take it.
 */
#include "presettree/ModulateableParameter.h"

#include <atomic>
#include <cmath>
#include <cstdlib>

#include "dsp/DspTables.h"
#include "dsp/ParameterScale.h"
#include "presettree/LayerRuntime.h"
#include "foundation/Hash.h"
#include "foundation/Numeric.h"
#include "foundation/Random.h"
#include "foundation/Stream.h"
#include "foundation/Text.h"
#include "presettree/ChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ModulationMatrix.h"
#include "presettree/ParameterKinds.h"

namespace
{
// Converts stored parameter values into slot settings. Source and via are in steps of 128 with the
// first step meaning none: 0 gives -1 and 256 gives index 1. Curve is in steps of 1024, so 8192
// gives 8, the curve that RawSlotSource leaves out. Depth stays in its stored scale.
SModulationSlot MakeSlot(int32_t depth, int32_t source, int32_t via, int32_t curve, int32_t mode, int32_t disabled,
                         int32_t smoothing)
{
    SModulationSlot s;
    s.source = source / 128 - 1;
    s.via = via / 128 - 1;
    s.curve = curve / 1024;
    s.mode = mode / 128;
    s.disabled = disabled / 128;
    s.smoothing = smoothing / 128;
    s.depth = depth;
    s.state = 0.0f;
    return s;
}

// A routing changed in place by the render (an editor value applied at a block's start) is read
// meanwhile by the editor's display pass, beside the render: its settings go as whole words. The
// smoothing state is the render's own and never read by the display.
void StoreSlotInPlace(SModulationSlot& to, const SModulationSlot& from)
{
    // Relaxed order keeps each field whole but not the set together, so a display pass may combine
    // old and new settings for one reading.
    __atomic_store_n(&to.source, from.source, __ATOMIC_RELAXED);
    __atomic_store_n(&to.via, from.via, __ATOMIC_RELAXED);
    __atomic_store_n(&to.mode, from.mode, __ATOMIC_RELAXED);
    __atomic_store_n(&to.depth, from.depth, __ATOMIC_RELAXED);
    __atomic_store_n(&to.curve, from.curve, __ATOMIC_RELAXED);
    __atomic_store_n(&to.disabled, from.disabled, __ATOMIC_RELAXED);
    __atomic_store_n(&to.smoothing, from.smoothing, __ATOMIC_RELAXED);
    // A slot from MakeSlot carries state 0, so smoothing starts afresh after an edit.
    to.state = from.state;
}

// Leaves the state at its default, because reading it would race with the render.
SModulationSlot LoadSlotSettings(const SModulationSlot& from)
{
    SModulationSlot s;
    s.source = __atomic_load_n(&from.source, __ATOMIC_RELAXED);
    s.via = __atomic_load_n(&from.via, __ATOMIC_RELAXED);
    s.mode = __atomic_load_n(&from.mode, __ATOMIC_RELAXED);
    s.depth = __atomic_load_n(&from.depth, __ATOMIC_RELAXED);
    s.curve = __atomic_load_n(&from.curve, __ATOMIC_RELAXED);
    s.disabled = __atomic_load_n(&from.disabled, __ATOMIC_RELAXED);
    s.smoothing = __atomic_load_n(&from.smoothing, __ATOMIC_RELAXED);
    return s;
}

// A NaN (from a NaN source) goes to the low end, never on into a filter state.
float Clamp(float x, float lo, float hi) { return x >= lo ? (x > hi ? hi : x) : lo; }
int32_t ClampFull(int32_t v) { return v < 0 ? 0 : (v > kParameterFullScale ? kParameterFullScale : v); }

// A modulation curve over 0..1 in 1024 segments, mirrored for negative inputs.
float ShapeByCurve(float s, const float* t)
{
    // Without a table the input passes unchanged. At or beyond full scale it does too, which also
    // keeps t[i + 1] within 1025 entries.
    if (!t || s >= 1.0f || s <= -1.0f)
        return s;
    const bool negative = s < 0.0f;
    const float a = negative ? -s : s;
    // 262144 is 1024 segments times 256 fractional steps. An input of 0.5 gives 131072, which is
    // segment 512 with fraction 0.
    const int32_t d = int32_t(a * 262144.0f);
    const int32_t i = d >> 8;
    const int32_t f = d & 255;
    const float shaped = t[i] + (t[i + 1] - t[i]) * float(f) / 256.0f;
    return negative ? -shaped : shaped;
}
}  // namespace

CModulateableParameter::CModulateableParameter() { m_rampStart = m_value; }

void CModulateableParameter::Reset(bool apply)
{
    // The base class goes first, so that CancelRamp takes its start from the value left by the
    // reset.
    CParameter::Reset(apply);
    ClearModulations();
    CancelRamp();
}

void CModulateableParameter::GetValueText(char* out, int maxLength, int flag)
{
    // During a ramp the text shows where the value is going, not the step it is passing.
    FormatValueText(GetRampTarget(m_rampLength), out, maxLength, flag);
}

// Resizing can move the slots, so pointers from GetModulationSlot do not survive an insertion that
// grows the list.
void CModulateableParameter::Grow()
{
    m_slotCapacity += 2;
    m_slots.resize(size_t(m_slotCapacity));
}

// Inserts before the given index and moves later slots up; an index equal to the count appends.
// The order matters to the result, because RunSlots applies adding and scaling slots one after
// another.
bool CModulateableParameter::InsertModulation(int index, int32_t depth, int32_t source, int32_t via, int32_t curve,
                                              int32_t mode, int32_t disabled, int32_t smoothing)
{
    if (index < 0 || index > m_slotCount)
        return false;
    if (m_slotCount == m_slotCapacity)
        Grow();
    // Runs from the end so that no slot is overwritten before it has been moved.
    for (int i = m_slotCount; i > index; --i)
        m_slots[size_t(i)] = m_slots[size_t(i - 1)];
    m_slots[size_t(index)] = MakeSlot(depth, source, via, curve, mode, disabled, smoothing);
    ++m_slotCount;
    return true;
}

// Replaces the first slot that has this source, or appends one if there is none. The comparison is
// made on the converted index, so stored values within the same step of 128 count as equal.
void CModulateableParameter::SetModulationBySource(int32_t depth, int32_t source, int32_t via, int32_t curve,
                                                   int32_t mode, int32_t disabled, int32_t smoothing)
{
    const SModulationSlot slot = MakeSlot(depth, source, via, curve, mode, disabled, smoothing);
    for (int i = 0; i < m_slotCount; ++i)
        if (m_slots[size_t(i)].source == slot.source)
        {
            StoreSlotInPlace(m_slots[size_t(i)], slot);
            return;
        }
    InsertModulation(m_slotCount, depth, source, via, curve, mode, disabled, smoothing);
}

bool CModulateableParameter::SetModulationAt(int index, int32_t depth, int32_t source, int32_t via, int32_t curve,
                                             int32_t mode, int32_t disabled, int32_t smoothing)
{
    if (index < 0)
        return false;
    // An index past the end appends at the next free place: index 5 with two slots fills slot 2,
    // leaving no gap.
    if (index >= m_slotCount)
        return InsertModulation(m_slotCount, depth, source, via, curve, mode, disabled, smoothing);
    StoreSlotInPlace(m_slots[size_t(index)], MakeSlot(depth, source, via, curve, mode, disabled, smoothing));
    return true;
}

bool CModulateableParameter::RemoveModulationSlot(int index)
{
    if (index < 0 || index >= m_slotCount)
        return false;
    for (int i = index; i + 1 < m_slotCount; ++i)
        m_slots[size_t(i)] = m_slots[size_t(i + 1)];
    --m_slotCount;
    // Clears the vacated slot so that no old settings or smoothing state remain beyond the count.
    m_slots[size_t(m_slotCount)] = SModulationSlot();
    return true;
}

void CModulateableParameter::ClearModulations()
{
    m_slotCount = 0;
    for (auto& s : m_slots)
        s = SModulationSlot();
}

// Takes the source as its step number, one above the slot's index, so 0 finds a slot without a
// source.
int CModulateableParameter::FindModulationBySource(int n) const
{
    for (int i = 0; i < m_slotCount; ++i)
        if (m_slots[size_t(i)].source + 1 == n)
            return i;
    return -1;
}

int CModulateableParameter::FindModulationByVia(int n) const
{
    for (int i = 0; i < m_slotCount; ++i)
        if (m_slots[size_t(i)].via + 1 == n)
            return i;
    return -1;
}

const SModulationSlot* CModulateableParameter::GetModulationSlot(int i) const
{
    return (i >= 0 && i < m_slotCount) ? &m_slots[size_t(i)] : nullptr;
}

float CModulateableParameter::GetModulationDepth(int i) const
{
    const SModulationSlot* s = GetModulationSlot(i);
    if (!s)
        return 0.0f;
    // Mode 0 scales, with a depth from 0 to 1. Other modes add, with a signed depth around 8192:
    // 12288 gives 0.5 and 4096 gives -0.5.
    return s->mode == 0 ? float(s->depth) / float(kParameterFullScale) : float(s->depth - 8192) / 8192.0f;
}

// This getter and those below return the stored form that MakeSlot takes apart, so source index 1
// comes back as 256. For a missing slot they give neutral values: depth 8192, curve 8192 and 0 for
// the rest.
int32_t CModulateableParameter::GetModulationDepthValue(int i) const
{
    const SModulationSlot* s = GetModulationSlot(i);
    return s ? s->depth : 8192;
}
int32_t CModulateableParameter::GetModulationSourceValue(int i) const
{
    const SModulationSlot* s = GetModulationSlot(i);
    return s ? (s->source + 1) * 128 : 0;
}
int32_t CModulateableParameter::GetModulationViaValue(int i) const
{
    const SModulationSlot* s = GetModulationSlot(i);
    return s ? (s->via + 1) * 128 : 0;
}
int32_t CModulateableParameter::GetModulationModeValue(int i) const
{
    const SModulationSlot* s = GetModulationSlot(i);
    return s ? s->mode * 128 : 0;
}
int32_t CModulateableParameter::GetModulationCurveValue(int i) const
{
    const SModulationSlot* s = GetModulationSlot(i);
    return s ? s->curve * 1024 : 8192;
}
int32_t CModulateableParameter::GetModulationDisabledValue(int i) const
{
    const SModulationSlot* s = GetModulationSlot(i);
    return s ? s->disabled * 128 : 0;
}
int32_t CModulateableParameter::GetModulationSmoothingValue(int i) const
{
    const SModulationSlot* s = GetModulationSlot(i);
    return s ? s->smoothing * 128 : 0;
}

// Returns the source of the first slot whose module is of kind 5 or 6. The result is also 0 when
// there is no layer or no such slot.
int32_t CModulateableParameter::FindEnvelopeSource()
{
    CChunkInstance* layerNode = m_owner ? m_owner->GetLayerChunkInstance() : nullptr;
    const ILayerRuntime* layer = GetLayerRuntime(layerNode);
    if (!layer)
        return 0;
    for (int i = 0; i < m_slotCount; ++i)
    {
        const int kind = layer->GetSourceModuleKind(m_slots[size_t(i)].source);
        if (kind == 5 || kind == 6)
            return m_slots[size_t(i)].source;
    }
    return 0;
}

namespace
{
// Source times via, then the curve. It keeps no state, so both the render and the display can use
// it. The slot must have a source, which RunSlots checks first.
float RawSlotSource(const SModulationSlot& slot, SourceValueTable sources)
{
    float s = *sources[slot.source];
    if (slot.via >= 0)
        s = *sources[slot.via] * s;
    // Curve 8 passes the value unchanged and needs no table; numbers outside 0 to 16 do the same.
    if (slot.curve != 8 && slot.curve >= 0 && slot.curve < 17)
        s = ShapeByCurve(s, ModulationCurveTables[slot.curve]);
    return s;
}
}  // namespace

// One-pole smoothing over the raw source, advanced once per call, so each extra evaluation moves
// it further. With k at 0.9 and a state of 0, a steady input of 1 gives 0.1, then 0.19. Without a
// table k is 0 and the input passes directly.
float CModulateableParameter::SlotSource(SModulationSlot& slot, SourceValueTable sources) const
{
    float s = RawSlotSource(slot, sources);
    const float* smoothing = m_owner ? m_owner->GetSmoothingTable() : nullptr;
    const float k = (smoothing && slot.smoothing >= 0) ? smoothing[slot.smoothing] : 0.0f;
    s = (1.0f - k) * s + k * slot.state;
    slot.state = s;
    return s;
}

template <bool kSmooth>
float CModulateableParameter::RunSlots(SourceValueTable sources, float r, float additiveScale) const
{
    // No source table (a runtime without an instance yet): the stored value, unmodulated.
    if (!sources)
        return r;
    for (int i = 0; i < m_slotCount; ++i)
    {
        // The display's pass reads the settings as the render may be changing them in place.
        SModulationSlot read;
        if constexpr (!kSmooth)
            read = LoadSlotSettings(m_slots[size_t(i)]);
        const SModulationSlot& slot = kSmooth ? m_slots[size_t(i)] : read;
        if (slot.source < 0 || slot.disabled)
            continue;
        // The render's pass owns the slots' smoothing state; the display's pass only reads.
        const float s = kSmooth ? SlotSource(const_cast<SModulationSlot&>(slot), sources) : RawSlotSource(slot, sources);
        // Depth 8192 adds nothing. At a scale of 1/8192, a depth of 12288 with a full source adds
        // 0.5.
        if (slot.mode != 0)
            r += float(slot.depth - 8192) * additiveScale * s;
        else
        {
            const float d = float(slot.depth) / float(kParameterFullScale);
            // Blends between the unchanged value and the value times the source. With d at 0.5, a
            // source of 0 halves the value and a source of 1 leaves it; with d at 0 the slot has
            // no effect.
            r *= d * s + 1.0f - d;
        }
    }
    return r;
}

float CModulateableParameter::EvaluateSlots(SourceValueTable sources, float r, float additiveScale, float)
{
    return RunSlots<true>(sources, r, additiveScale);
}

// The value for the editor, computed without smoothing and without changing the slots, so it can
// run beside the render.
float CModulateableParameter::GetDisplayedModulatedValue(SourceValueTable sources) const
{
    const float x = float(m_value) / float(kParameterFullScale);
    return Clamp(m_slotCount > 0 ? RunSlots<false>(sources, x, 1.0f / 8192.0f) : x, 0.0f, 1.0f);
}

float CModulateableParameter::GetModulatedSlotValue(SourceValueTable sources)
{
    return Clamp(Evaluate(sources, float(m_value) / float(kParameterFullScale), 1.0f / 8192.0f, 0.0f), 0.0f, 1.0f);
}

float CModulateableParameter::GetModulatedNormalizedValue(SourceValueTable sources)
{
    const float r = Evaluate(sources, float(m_value) / float(kParameterFullScale), 1.0f / 8192.0f, 0.0f);
    // The formula below would pass a NaN on, so it is caught first and becomes 0.
    if (std::isnan(r))
        return 0.0f;
    // Limits to 0..1 without a branch: 1.5 gives (1.5 - 0.5 + 1) / 2 = 1, -0.5 gives (0.5 - 1.5 +
    // 1) / 2 = 0, and 0.3 stays 0.3.
    return (std::fabs(r) - std::fabs(r - 1.0f) + 1.0f) * 0.5f;
}

// Maps the stored value so that 8192 is exactly 0.5. The halves have different slopes: 0 gives 0,
// and the upper half already reaches 1 at 16256.
float CModulateableParameter::CenteredStart() const
{
    const float offset = float(m_value - 8192);
    return m_value > 8191 ? offset / 16128.0f + 0.5f : offset / 16384.0f + 0.5f;
}

float CModulateableParameter::GetModulatedCenteredValue(SourceValueTable sources)
{
    return Clamp(Evaluate(sources, CenteredStart(), 1.0f / 8192.0f, 0.0f), 0.0f, 1.0f);
}

float CModulateableParameter::GetModulatedBipolarValue(SourceValueTable sources)
{
    return Clamp(Evaluate(sources, float(m_value - 8192) / 8192.0f, 1.0f / 8192.0f, 0.0f), -1.0f, 1.0f);
}

// Prepares a ramp from the current value. A negative target means that the end follows from the
// increment: 1000 with 2.5 per step over 100 steps ends at 1250. It does not set m_rampSlot, which
// GetRampTarget needs at 0 or above to report the target.
void CModulateableParameter::StartRamp(float increment, int length, int32_t target)
{
    m_rampStart = m_value;
    m_rampIncrement = increment;
    m_rampStep = 0;
    m_rampLength = length;
    m_rampTarget = target >= 0 ? ClampFull(target)
                               : ClampFull(TruncToInt(double(m_value) + double(length) * increment));
}

// Advances one step. With a length of 4, the first three calls interpolate, the fourth lands on
// the target, and a fifth stays there and marks the ramp as finished.
void CModulateableParameter::StepRamp(int length)
{
    if (m_rampStep < length)
        m_rampStep = m_rampStep + 1;
    else
        m_rampSlot = -1;
    const int32_t step = m_rampStep;
    // Computed from the start rather than from the last value, so rounding does not build up, and
    // the last step takes the target itself. The pending value follows, so both stay equal.
    m_value = m_pendingValue = step >= length ? int32_t(m_rampTarget)
                                              : ClampFull(TruncToInt(double(m_rampStart) + double(step) * m_rampIncrement));
}

// A negative m_rampSlot means that no ramp is running, and the current value is its own target.
int32_t CModulateableParameter::GetRampTarget(int) const
{
    if (m_rampSlot < 0)
        return m_value;
    return m_rampTarget;
}

// Leaves the value where the ramp had brought it rather than jumping to the target.
void CModulateableParameter::CancelRamp()
{
    m_rampIncrement = 0.0f;
    m_rampStep = 0;
    m_rampStart = m_value;
    m_rampSlot = -1;
}

// ---- Vintage ---------------------------------------------------------------------------------

void CVintageParameter::Reset(bool apply)
{
    CModulateableParameter::Reset(apply);
    ClearVintageOffsets();
}

void CVintageParameter::BindVintage(CChunkInstance* owner, int index, int firstVersion, float amount)
{
    Bind(owner, index);
    m_firstVersion = firstVersion;
    m_amount = amount;
    TouchOffsets();
}

void CVintageParameter::TouchOffsets()
{
    static std::atomic<uint64_t> s_revisions{0};
    // The counter is shared by all vintage parameters, so two sets of offsets do not share a
    // revision even across objects. Uniqueness is all that is needed, hence the relaxed order.
    m_offsetRevision = s_revisions.fetch_add(1, std::memory_order_relaxed) + 1;
}

void CVintageParameter::ClearVintageOffsets()
{
    m_offsetCount = 0;
    for (float& o : m_offsets)
        o = 0.0f;
    TouchOffsets();
}

float CVintageParameter::DrawOffset() const
{
    const int r = VelmoraRand();
    // The masked number runs from -16384 to 16383 after the shift, so the offset lies between
    // -m_amount and just below +m_amount.
    return float((std::abs(r) & 0x7FFF) - 0x4000) * m_amount / 16384.0f;
}

// Draws a completely new set. The step sets how many offsets are in use: step 1 gives 8, limited
// to kMaxOffsets. The whole array is filled, whatever the count.
void CVintageParameter::RandomizeOffsets(int voiceStep)
{
    const int count = 4 * voiceStep + 4;
    m_offsetCount = count < kMaxOffsets ? (count < 0 ? 0 : count) : kMaxOffsets;
    for (float& o : m_offsets)
        o = DrawOffset();
    TouchOffsets();
}

// Changes the number of offsets in use and keeps those already in use. Growing draws new ones from
// the old count to the end of the array; shrinking only lowers the count. Step 1 gives 6 here,
// against 8 in RandomizeOffsets.
void CVintageParameter::UpdateOffsetCount(int voiceStep)
{
    int count = 2 * voiceStep + 4;
    count = count < kMaxOffsets ? (count < 0 ? 0 : count) : kMaxOffsets;
    if (count > m_offsetCount && m_offsetCount < kMaxOffsets)
        for (int i = m_offsetCount; i < kMaxOffsets; ++i)
            m_offsets[i] = DrawOffset();
    m_offsetCount = count;
    TouchOffsets();
}

float CVintageParameter::Offset(int voice, float amount) const
{
    if (m_offsetCount < 1)
        return 0.0f;
    const int v = voice < 0 ? -voice : voice;
    // Voices beyond the count share offsets: with 4 in use, voices 1 and 5 get the same one.
    return amount * m_offsets[v % m_offsetCount];
}

float CVintageParameter::GetVintageCenteredValue(SourceValueTable sources, int voice, float amount)
{
    // The offset is part of the start value, so scaling slots scale it along with the parameter.
    const float start = CenteredStart() + Offset(voice, amount);
    return Clamp(Evaluate(sources, start, 1.0f / 8192.0f, 0.0f), 0.0f, 1.0f);
}

float CVintageParameter::GetVintageValue(int voice, float amount) const
{
    const float r = float(m_value) / float(kParameterFullScale) + Offset(voice, amount);
    // Limited only below; an offset may lift the result above 1.
    return r < 0.0f ? 0.0f : r;
}

float CVintageParameter::GetVintageValue(SourceValueTable sources, int voice, float amount)
{
    const float r =
        Evaluate(sources, float(m_value) / float(kParameterFullScale) + Offset(voice, amount), 1.0f / 8192.0f, 0.0f);
    return r < 0.0f ? 0.0f : r;
}

int32_t CVintageParameter::GetVintageRawValue(SourceValueTable sources, int voice, float amount)
{
    const int32_t start = TruncToInt(Offset(voice, amount) * float(kParameterFullScale)) + m_value;
    // Works in stored units, so adding slots use a scale of 2: depth 12288 with a full source adds
    // 8192. The result is not limited to the parameter's range.
    return TruncToInt(Evaluate(sources, float(start), 2.0f, 0.0f));
}

float CVintageParameter::GetVintageNormalizedValue(int voice, float amount) const
{
    return Clamp(float(m_value) / float(kParameterFullScale) + Offset(voice, amount), 0.0f, 1.0f);
}

int32_t CVintageParameter::GetVintageRawValue(int voice, float amount) const
{
    return TruncToInt(Offset(voice, amount) * float(kParameterFullScale)) + m_value;
}

int32_t CVintageParameter::GetVintageIntValue(int voice, float amount) const
{
    return ClampFull(GetVintageRawValue(voice, amount));
}

// Reads the value and, from m_firstVersion on, the offsets. The value goes to m_pendingValue, not
// to m_value. Only a missing value makes it fail; if the offsets end early, the rest stay at the 0
// set by the clearing.
bool CVintageParameter::ReadFromStream(CMyStreamReader* reader, int version)
{
    if (!reader)
        return false;
    int16_t word = 0;
    if (!reader->ReadInt16(&word))
        return false;
    m_pendingValue = word;
    ClearVintageOffsets();
    if (version < m_firstVersion)
        return true;
    int16_t count = 0;
    if (!reader->ReadInt16(&count))
        return true;
    for (int i = 0; i < count; ++i)
    {
        int16_t offset = 0;
        if (!reader->ReadInt16(&offset))
            break;
        // Offsets beyond the array are still read, so that the stream stands at the next item
        // afterwards.
        if (i < kMaxOffsets)
            m_offsets[i] = float(offset) / 16384.0f;
    }
    m_offsetCount = count < 0 ? 0 : (count > kMaxOffsets ? kMaxOffsets : count);
    TouchOffsets();
    return true;
}

bool CVintageParameter::WriteToStream(CMyStreamWriter* writer)
{
    if (!writer)
        return false;
    writer->WriteInt16(int16_t(m_value));
    writer->WriteInt16(int16_t(m_offsetCount));
    // Uses the same scale of 16384 as reading: 0.5 is stored as 8192. Finer fractions are cut off,
    // so a reloaded offset can differ slightly.
    for (int i = 0; i < m_offsetCount; ++i)
        writer->WriteInt16(int16_t(TruncToInt(m_offsets[i] * 16384.0f)));
    return true;
}

// ---- Easy ----------------------------------------------------------------------------------------

void CEasyParameter::BindEasy(CChunkInstance* owner, int index, const char* sourceId, CStringParameter* nameParameter,
                              CParameter* companion)
{
    Bind(owner, index);
    // Only the hash is kept; GetValueText uses it to find the source's step in the value list.
    m_sourceIdHash = HashString(sourceId);
    m_nameParameter = nameParameter;
    m_companion = companion;
}

void CEasyParameter::GetFullName(char* out, CChunkInstance*, int maxLength, char, bool)
{
    if (!out)
        return;
    const char* label = m_nameParameter ? m_nameParameter->GetText() : nullptr;
    // An empty label counts as none, and the parameter's own name is used.
    StrCopy(out, (label && *label) ? label : GetName(), maxLength);
}

void CEasyParameter::GetValueText(char* out, int maxLength, int flag)
{
    const int32_t c = GetRampTarget(m_rampLength);
    auto* root = m_owner ? dynamic_cast<CMasterChunkInstance*>(m_owner->GetTopmost()) : nullptr;
    const CParameterChunk* d = m_owner ? m_owner->GetParameterChunk() : nullptr;
    const CParameterValueList* sources =
        (d && d->GetMetadata()) ? d->GetMetadata()->FindValueList("VoiceModulationSources") : nullptr;
    const int sourceStep = sources ? sources->FindItemById(m_sourceIdHash) : -1;
    // A flag of 1 asks for the macro's own value. That is also the fallback when there is no
    // matrix, source or target.
    if (flag != 1 && root && root->GetModMatrix() && sourceStep >= 0)
    {
        // The macro shows the value its first target would take at the macro's position.
        std::vector<CParameter*> targets;
        std::vector<int> indexes;
        root->FindModulationTargets(sourceStep, -1, &targets, &indexes, 16);
        CModMatrixEntryChunkInstance* entry =
            indexes.empty() ? nullptr : root->GetModMatrix()->GetEntry(indexes.front());
        if (!targets.empty() && targets.front() && entry)
        {
            const SRoutingValues routing = entry->GetValues();
            const double h = double(c - 8192) / 8192.0;
            const double t = targets.front()->GetScaledValue();
            const double depth = double(routing.depth);
            const double full = double(kParameterFullScale);
            // Applies the routing's mode and depth with the macro's position as a signed source.
            // In the adding mode, a target at 0.25 with depth 12288 and the macro at 12288 gives
            // 0.25 + 0.5 * 0.5 = 0.5.
            const double l = (routing.mode >> kParameterStepShift) != 0 ? t + (depth - 8192.0) / 8192.0 * h
                                                       : t * (depth / full * h + 1.0 - depth / full);
            const double clamped = l < 0.0 ? 0.0 : (l > 1.0 ? 1.0 : l);
            // The target does the formatting, so the text has the target's unit and scale.
            targets.front()->FormatValueText(TruncToInt(clamped * double(kParameterFullScale)), out, maxLength, 0);
            return;
        }
    }
    FormatValueText(c, out, maxLength, flag);
}
