// The 64 host automation slots of a preset: each slot names a tree parameter by key path,
// binds to it when values are applied and forwards the host's reads and writes to it.
#pragma once
#include "presettree/ChunkInstance.h"
#include "presettree/Parameter.h"

template <class Owner>
struct SParameterRow;

class CHostParameter : public CParameter
{
public:
    CHostParameter();
    ~CHostParameter() override = default;

    void Reset(bool apply) override;
    void ApplyPendingValue() override;
    bool SetNormalizedValue(float x, bool notify) override;
    void GetValueText(char* out, int maxLength, int flag) override;
    float GetNormalizedValue() override;
    uint32_t Bind(CChunkInstance* owner, int index) override;
    bool ReadFromStream(CMyStreamReader* reader, int version) override;
    bool WriteToStream(CMyStreamWriter* writer) override;

    CParameter* GetTarget() const { return m_target; }
    void SetTarget(CParameter* parameter);
    // Drops the target pointer only (its node is leaving the tree); path and name stay.
    void ForgetTarget() { m_target = nullptr; }
    void SetDisplayName(const char* text);
    void GetDisplayName(char* out, int length);
    const char* GetKeyPathText() const { return m_keyPath; }
    int GetSlotNumber() const { return GetIndex() - 1; }

private:
    CParameter* FindTargetOfPath() const;
    void ReleaseTarget();
    void DefaultKeyPath();

    char m_keyPath[32] = {};
    char m_displayName[32] = {};
    CParameter* m_target = nullptr;
};

// Told, with the tree held, when a slot is assigned or freed, so readers that never take the tree
// (a host reading a slot's value) see the new target's value at once.
class IHostSlotListener
{
public:
    virtual void OnHostSlotsChanged() = 0;

protected:
    ~IHostSlotListener() = default;
};

class CHostParametersChunkInstance : public CChunkInstance
{
public:
    static constexpr int kSlotCount = 64;
    // Positions in the parameter list: the count of slots in use, then the slots.
    enum
    {
        kCount,
        kFirstSlot,
        kParameterCount = kFirstSlot + kSlotCount
    };

    CHostParametersChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                                 const char* name, const char* shortName = nullptr, int layerIndex = 0);
    ~CHostParametersChunkInstance() override = default;

    bool ApplyPendingValues() override;
    void RegisterParameters() override;

    // Slots 0 to the last used one are in use; nhp is kept within -1..63.
    int GetUsedCount() const;
    CHostParameter* GetSlot(int slot) { return (slot >= 0 && slot < kSlotCount) ? &m_slots[slot] : nullptr; }
    int FindSlot(const CParameter* parameter) const;
    void AssignParameter(CParameter* parameter, int slot, bool lock);
    void UnassignParameter(CParameter* parameter, bool lock);
    void SetSlotListener(IHostSlotListener* listener) { m_slotListener = listener; }

private:
    int LastUsed() const;
    void SetLastUsed(int n);

    CParameter m_count;
    CHostParameter m_slots[kSlotCount];
    IHostSlotListener* m_slotListener = nullptr;
    static const SParameterRow<CHostParametersChunkInstance> kParameterRows[];
};

void RegisterHostParametersCreator();
