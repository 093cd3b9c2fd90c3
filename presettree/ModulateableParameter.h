// Parameters that carry their own modulation routings and a value ramp; vintage parameters
// add per-voice random offsets, Easy parameters are macro knobs that are sources themselves.
#pragma once
#include <cstdint>
#include <vector>

#include "foundation/Numeric.h"
#include "presettree/Parameter.h"

class CStringParameter;

// One routing of a modulateable parameter (32 bytes).
struct SModulationSlot
{
    int32_t source = -1;
    int32_t via = -1;
    int32_t mode = 1;       // 0 scaling, otherwise additive
    int32_t depth = 8192;
    int32_t curve = 8;      // 8: linear
    int32_t disabled = 0;
    int32_t smoothing = 0;
    float state = 0.0f;
};
static_assert(sizeof(SModulationSlot) == 32, "a routing is eight 32-bit fields");

// Current value of every modulation source number.
using SourceValueTable = const float* const*;

class CModulateableParameter : public CParameter
{
public:
    CModulateableParameter();
    ~CModulateableParameter() override = default;

    virtual bool IsVintage() const { return false; }
    void Reset(bool apply) override;
    void GetValueText(char* out, int maxLength, int flag) override;

    // Slots; arguments in the units of the matrix-entry parameters that hold them.
    bool InsertModulation(int index, int32_t depth, int32_t source, int32_t via, int32_t curve, int32_t mode,
                          int32_t disabled, int32_t smoothing);
    void SetModulationBySource(int32_t depth, int32_t source, int32_t via, int32_t curve, int32_t mode,
                               int32_t disabled, int32_t smoothing);
    bool SetModulationAt(int index, int32_t depth, int32_t source, int32_t via, int32_t curve, int32_t mode,
                         int32_t disabled, int32_t smoothing);
    bool RemoveModulationSlot(int index);
    void ClearModulations();
    int FindModulationBySource(int n) const;
    int FindModulationByVia(int n) const;
    int GetModulationCount() const { return m_slotCount; }
    int GetModulationCapacity() const { return m_slotCapacity; }
    const SModulationSlot* GetModulationSlot(int i) const;
    float GetModulationDepth(int i) const;
    int32_t GetModulationDepthValue(int i) const;
    int32_t GetModulationSourceValue(int i) const;
    int32_t GetModulationViaValue(int i) const;
    int32_t GetModulationModeValue(int i) const;
    int32_t GetModulationCurveValue(int i) const;
    int32_t GetModulationDisabledValue(int i) const;
    int32_t GetModulationSmoothingValue(int i) const;
    int32_t FindEnvelopeSource();

    // Evaluators (audio thread): one pass over the slots, no allocation.
    // Without slots (most parameters) the value is the stored one, without a call.
    float GetModulatedValue(SourceValueTable sources)
    {
        if (m_slotCount > 0)
            return GetModulatedSlotValue(sources);
        const float x = float(m_value) / float(kParameterFullScale);
        return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
    }
    float GetModulatedNormalizedValue(SourceValueTable sources);
    // The same 0 … 1 value for the editor's displays: it reads the slots without smoothing and
    // leaves their state alone, which belongs to the render.
    float GetDisplayedModulatedValue(SourceValueTable sources) const;
    float GetModulatedCenteredValue(SourceValueTable sources);
    float GetModulatedBipolarValue(SourceValueTable sources);
    // Inline as well: without slots these are the stored value, read every block.
    int32_t GetModulatedRawValue(SourceValueTable sources)
    {
        return TruncToInt(Evaluate(sources, float(m_value), 2.0f, 0.0f));
    }
    int32_t GetModulatedIntValue(SourceValueTable sources)
    {
        const int32_t v = GetModulatedRawValue(sources);
        return v < 0 ? 0 : (v > kParameterFullScale ? kParameterFullScale : v);
    }
    float GetModulatedTableValue(SourceValueTable sources, const float* table)
    {
        if (!table)
            return 0.0f;
        const int32_t v = m_slotCount ? GetModulatedIntValue(sources)
                                      : (m_value < 0 ? 0 : (m_value > kParameterFullScale ? kParameterFullScale : int32_t(m_value)));
        return ReadStepCurve(table, v);
    }

    // Value ramp driven by the synth instance. The last step lands on the target (by default
    // where the increments lead): a float increment summed over the length can fall short of it.
    void StartRamp(float increment, int length = 0, int32_t target = -1);
    void StepRamp(int length);
    int32_t GetRampTarget(int length) const;
    // Where the value is heading, in the control's scale: the ramp's end while one runs.
    float GetRampTargetScaledValue() const { return float(GetRampTarget(m_rampLength)) / Scale(); }
    void CancelRamp();
    int32_t GetRampSlot() const { return m_rampSlot; }
    void SetRampSlot(int32_t slot) { m_rampSlot = slot; }
    int32_t GetRampStep() const { return m_rampStep; }

protected:
    float CenteredStart() const;
    // Runs every active slot over a start value; additive slots add `scale` per unit of source.
    // Without slots the start value is the result, with no call.
    float Evaluate(SourceValueTable sources, float start, float additiveScale, float additiveCentre)
    {
        return m_slotCount > 0 ? EvaluateSlots(sources, start, additiveScale, additiveCentre) : start;
    }
    float EvaluateSlots(SourceValueTable sources, float start, float additiveScale, float additiveCentre);
    float GetModulatedSlotValue(SourceValueTable sources);
    float SlotSource(SModulationSlot& slot, SourceValueTable sources) const;
    // One pass over the slots; kSmooth applies and advances each slot's smoothing state.
    template <bool kSmooth>
    float RunSlots(SourceValueTable sources, float r, float additiveScale) const;
    void Grow();

    // The editor reads the ramp's target for its value texts while the render steps it.
    CRelaxedInt32 m_rampStart = -1;
    CRelaxedInt32 m_rampSlot = -1;
    CRelaxedInt32 m_rampStep = 0;
    int32_t m_slotCount = 0;
    int32_t m_slotCapacity = 0;
    CRelaxed<float> m_rampIncrement = 0.0f;
    CRelaxedInt32 m_rampLength = 0;
    CRelaxedInt32 m_rampTarget = 0;
    std::vector<SModulationSlot> m_slots;
};

class CVintageParameter : public CModulateableParameter
{
public:
    static constexpr int kMaxOffsets = 16;

    bool IsVintage() const override { return true; }
    void Reset(bool apply) override;
    bool ReadFromStream(CMyStreamReader* reader, int version) override;
    bool WriteToStream(CMyStreamWriter* writer) override;

    void BindVintage(CChunkInstance* owner, int index, int firstVersion, float amount);
    void ClearVintageOffsets();
    void RandomizeOffsets(int voiceStep);
    void UpdateOffsetCount(int voiceStep);
    int GetOffsetCount() const { return m_offsetCount; }
    void SetOffsetCount(int count)
    {
        m_offsetCount = count < 0 ? 0 : (count > kMaxOffsets ? kMaxOffsets : count);
        TouchOffsets();
    }
    int GetFirstVersion() const { return m_firstVersion; }
    float GetAmount() const { return m_amount; }
    float GetOffset(int i) const { return (i >= 0 && i < kMaxOffsets) ? m_offsets[i] : 0.0f; }
    // All kMaxOffsets offsets, for comparing them at once.
    const float* GetOffsets() const { return m_offsets; }
    void SetOffset(int i, float value)
    {
        if (i >= 0 && i < kMaxOffsets)
            m_offsets[i] = value;
        TouchOffsets();
    }
    // Moves whenever the offsets, their count or the amount may have changed: one comparison
    // instead of the whole set. Drawn from one process-wide sequence, so two parameters never
    // share a revision.
    uint64_t GetOffsetRevision() const { return m_offsetRevision; }

    float GetVintageCenteredValue(SourceValueTable sources, int voice, float amount);
    float GetVintageValue(int voice, float amount) const;
    // The same with the modulation slots applied, as the oscillators play it.
    float GetVintageValue(SourceValueTable sources, int voice, float amount);
    float GetVintageNormalizedValue(int voice, float amount) const;
    int32_t GetVintageRawValue(int voice, float amount) const;
    int32_t GetVintageRawValue(SourceValueTable sources, int voice, float amount);
    int32_t GetVintageIntValue(int voice, float amount) const;

private:
    float Offset(int voice, float amount) const;
    float DrawOffset() const;
    void TouchOffsets();

    uint64_t m_offsetRevision = 0;
    int m_offsetCount = 0;
    int m_firstVersion = 68;
    float m_amount = 0.25f;
    float m_offsets[kMaxOffsets] = {};
};

// A macro knob ("ez01".."ez08"): its value is a modulation source of its own.
class CEasyParameter : public CModulateableParameter
{
public:
    void GetFullName(char* out, CChunkInstance* ancestor, int maxLength, char separator, bool useNameParameters) override;
    void GetValueText(char* out, int maxLength, int flag) override;

    void BindEasy(CChunkInstance* owner, int index, const char* sourceId, CStringParameter* nameParameter,
                  CParameter* companion);
    uint32_t GetSourceIdHash() const { return m_sourceIdHash; }
    CStringParameter* GetNameParameter() const { return m_nameParameter; }
    CParameter* GetCompanion() const { return m_companion; }

private:
    uint32_t m_sourceIdHash = 0;
    CStringParameter* m_nameParameter = nullptr;
    CParameter* m_companion = nullptr;
};

// Each position's modulateable parameter of a node (null for the other kinds), resolved once
// after registration so that a generator's block reads do no type checks.
template <int Count>
class TModulateableIndex
{
public:
    template <class Node>
    void Resolve(const Node& node)
    {
        for (int i = 0; i < Count; ++i)
            m_entries[i] = dynamic_cast<CModulateableParameter*>(node.GetParameter(i));
    }
    CModulateableParameter* operator[](int index) const
    {
        return (index >= 0 && index < Count) ? m_entries[index] : nullptr;
    }

private:
    CModulateableParameter* m_entries[Count] = {};
};
