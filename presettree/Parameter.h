// The value cell of the preset tree: a 32-bit fixed-point value bound to a node and to the
// definition at the same position of the node's chunk-type description.
#pragma once
#include <atomic>
#include <cstdint>

#include "dsp/ParameterScale.h"
#include "presettree/ParameterMetadata.h"

class CChunkInstance;
class CMyStreamReader;
class CMyStreamWriter;
class QVChunkDataParser;

// Middle of the value range as GetBipolarValue reads it: 0 gives -1, 8192 gives 0 and 12288 gives
// 0.5.
constexpr int32_t kParameterCentre = 8192;
// Effect slots that have no owner node to ask for a version read their stream data as this one.
constexpr int kCurrentPresetVersion = 71;

// A value cell that other threads read while the render writes it (host automation, smoothing,
// the editor's posted values): every access is a relaxed atomic one, which costs a plain move.
template <class T>
class CRelaxed
{
public:
    CRelaxed() = default;
    // Not explicit, so a plain number can initialise a cell, as the -1 members of CParameter do.
    CRelaxed(T v) : m_v(v) {}
    // std::atomic cannot be copied, so a copy is a load followed by a store. This is what lets
    // std::swap work on cells, though the swap as a whole is not atomic: another thread can
    // briefly see the same value in both.
    CRelaxed(const CRelaxed& other) : m_v(other.load()) {}
    CRelaxed& operator=(const CRelaxed& other)
    {
        store(other.load());
        return *this;
    }
    CRelaxed& operator=(T v)
    {
        store(v);
        return *this;
    }
    // The implicit load lets a cell stand in comparisons, shifts and arithmetic like a plain
    // integer. Two uses in one expression are two loads and may see different values.
    operator T() const { return load(); }
    T load() const { return m_v.load(std::memory_order_relaxed); }
    // Relaxed order keeps the single value whole but orders nothing around it. A thread that sees
    // the new value must not conclude that other data written before it is visible too.
    void store(T v) { m_v.store(v, std::memory_order_relaxed); }

private:
    std::atomic<T> m_v{T(0)};
};
using CRelaxedInt32 = CRelaxed<int32_t>;

// Keeps a live value and a pending one side by side. Reading a preset fills the pending side, and
// ApplyPendingValue makes it live, so a tree can be read completely before anything takes effect.
// Kinds that hold text, effects or connections override the virtuals and keep their own data in
// step with the two integers.
class CParameter
{
public:
    CParameter() = default;
    virtual ~CParameter() = default;
    // Not copyable: modulation targets hold raw pointers to parameters, and an effect slot owns
    // references that a memberwise copy would release twice.
    CParameter(const CParameter&) = delete;
    CParameter& operator=(const CParameter&) = delete;

    virtual void CopyValues(const CParameter* other);
    virtual void GetFullName(char* out, CChunkInstance* ancestor, int maxLength, char separator, bool useNameParameters);
    virtual void GetFullShortName(char* out, CChunkInstance* ancestor, int maxLength, char separator);
    virtual int GetValueCount();
    virtual CParameterValueList* GetValueList();
    // With apply false, the effect slot and the modulation target reset their pending side alone
    // and leave the live one running.
    virtual void Reset(bool apply);
    virtual bool IsPersistent();
    virtual void SetPendingText(const char* text, int version);
    virtual void SetPendingValue(int32_t value);
    virtual void ApplyPendingValue();
    virtual bool SetValueFromText(const char* text, bool notify);
    virtual void SetIntValue(int32_t value);
    virtual bool SetValue(float x, bool notify, bool force);
    virtual bool SetPendingScaledValue(float x);
    virtual bool SetNormalizedValue(float x, bool notify);
    virtual void FormatValueText(int32_t value, char* out, int maxLength, int flag);
    virtual void GetValueText(char* out, int maxLength, int flag);
    virtual void GetPendingText(char* out, int maxLength);
    virtual void GetEditText(char* out, int maxLength);
    virtual float GetNormalizedValue();
    virtual uint32_t Bind(CChunkInstance* owner, int index);
    virtual bool ReadFromStream(CMyStreamReader* reader, int version);
    virtual bool ReadFromParser(QVChunkDataParser* codec, int version, int mode, const char* name, bool useDefault);
    virtual bool WriteToStream(CMyStreamWriter* writer);
    virtual bool WriteToParser(QVChunkDataParser* codec, const char* name, bool force);
    virtual bool FindListIndex(const char* text, float* out);

    // Definition and identity.
    int GetType() const { return m_definition ? m_definition->type : PT_OTHER; }
    // An unbound parameter yields an empty string rather than null, so path builders can append
    // the result without a test.
    const char* GetId() const { return m_definition ? m_definition->id : ""; }
    const char* GetName() const { return m_definition ? m_definition->name : ""; }
    const SParameterDefinition* GetDefinition() const { return m_definition; }
    int GetIndex() const { return m_index; }
    CChunkInstance* GetOwner() const { return m_owner; }
    uint32_t GetIdHash() const { return m_idHash; }
    int GetLayerIndex() const;
    CParameter* GetRelatedParameter() const;
    int GetHostSlot() const { return m_hostSlot; }
    void SetHostSlot(int slot) { m_hostSlot = slot; }

    void SetLocked(bool locked) { m_locked = locked; }
    bool IsLocked() const { return m_locked; }
    bool IsEnableParameter() const;
    bool IsListType() const;
    bool IsContinuousType() const;
    bool IsModulateable() const { return GetType() == PT_MODULATEABLE || GetType() == PT_EASY; }
    bool IsEasy() const { return GetType() == PT_EASY; }
    bool IsString() const { return GetType() == PT_STRING; }
    bool IsBound() const { return m_owner != nullptr; }
    bool IsGlobal() const { return m_definition && m_definition->global; }
    bool IsAutomatable() const;
    // Steps lie 128 apart, so this takes in what is nearest to step 0: 64 is off, 65 is on. The
    // unset value -1 also counts as off.
    bool IsOff() const { return m_value >= -63 && m_value <= 64; }
    bool IsOn() const { return !IsOff(); }

    int32_t GetValue() const { return m_value; }
    int32_t GetPendingValue() const { return m_pendingValue; }
    // -1 means that nothing is pending; the modulation target's ApplyPendingValue returns at once
    // on it.
    void ClearPendingValue() { m_pendingValue = -1; }
    // The shift rounds down, not towards zero: 300 gives 2, and the unset value -1 stays -1.
    int32_t GetIntValue() const { return m_value >> kParameterStepShift; }
    int32_t GetSelectedIndex() const { return m_value >> kParameterStepShift; }
    int32_t GetPendingIntValue() const { return m_pendingValue >> kParameterStepShift; }
    float GetUnitValue() const { return float(m_value) * (1.0f / float(kParameterFullScale)); }
    float GetBipolarValue() const { return float(m_value - kParameterCentre) / float(kParameterCentre); }
    float GetCurveValue(const float* table) const;
    void GetBits(uint8_t* out) const;
    float GetScaledValue() const { return float(m_value) / Scale(); }
    int32_t GetDefaultValue() const;
    float GetDefaultScaledValue() const { return float(GetDefaultValue()) / Scale(); }
    float NormalizedToScaled(float x) const;
    float ScaledToNormalized(float x) const { return x / Range(); }
    void GetKeyPath(char* out, CChunkInstance* ancestor, int maxLength, char separator) const;
    bool WriteToParserByPath(QVChunkDataParser* codec, bool force);
    bool ParseEditText(const char* text, int32_t* out);
    void GetEditRange(float* minimum, float* maximum, int* decimals, char* unit);

    // Internal-unit conversion of a natural value: x * scale, rounded (+0.49) unless a list type.
    int32_t ToInternal(float x) const;

protected:
    // A missing definition or a scale of zero counts as 1, so the scaled getters never divide by
    // zero.
    float Scale() const { return m_definition && m_definition->scale != 0.0f ? m_definition->scale : 1.0f; }
    float Range() const { return m_definition ? m_definition->range : 1.0f; }
    bool HasDynamicList() const;
    // The codec name of the parameter: owner path from the root (32), '.', id.
    void BuildCodecName(char* out, int size) const;
    // Index into the value list that the stored value names.
    int32_t ListIndexOf(int32_t value) const;
    int32_t ValueOfListIndex(int32_t index) const;

    // Starts at -1, outside the steps that count from 0, so a first assignment of step 0 is seen
    // as a change.
    CRelaxedInt32 m_value = -1;
    CRelaxedInt32 m_pendingValue = -1;
    int32_t m_hostSlot = -1;
    int32_t m_index = 0;
    // Modulation targets store this hash as their value and search the tree for it, so it must
    // match the hash of the text GetParameterIdPath builds.
    uint32_t m_idHash = 0xFFFFFFFFu;
    bool m_locked = false;
    // Null until bound, and not released by the destructor. The kinds test it before each
    // notification.
    CChunkInstance* m_owner = nullptr;
    const SParameterDefinition* m_definition = nullptr;
};

// Text of the display curve value at an internal value (shared by the parameter kinds).
float LookupDisplayCurve(const float* curve, int32_t value);
