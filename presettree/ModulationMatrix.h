// The modulation matrix: a collection of routing entries under the root, each mirrored in one
// modulation slot of its target parameter. The slot of the entry at index i that targets P is
// P's slot n, n being the number of earlier entries that also target P.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "dsp/ParameterScale.h"
#include "presettree/ContainerChunkInstance.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/ParameterKinds.h"

template <class Owner>
struct SParameterRow;

class CMasterChunkInstance;
class CModulationSourceChunkInstance;

// A routing queued by an importer or a partial-preset read, turned into an entry when applied.
struct SMatrixRouting
{
    char sourceName[8] = {};
    char viaName[8] = {};
    char targetPath[32] = {};
    int16_t mode = 0;
    int16_t depth = 0;
    int16_t curve = 8192;
    int16_t smoothing = 0;
    int16_t disabled = 128;
};

// Values of one routing in entry units (source and via (number + 1) x 128, mode 0/128 ...).
struct SRoutingValues
{
    int32_t source = 0;
    int32_t mode = 128;
    int32_t depth = 8192;
    int32_t via = 0;
    int32_t curve = 8192;
    int32_t disabled = 0;
    int32_t smoothing = 0;
};

// A plain entry value set in raw units by the matrix code, without notification.
class CMatrixValueParameter : public CParameter
{
public:
    void SetRaw(int32_t value) { m_value = m_pendingValue = value; }
    void SetPendingRaw(int32_t value) { m_pendingValue = value; }
};

// The source and via of an entry: the stored name resolves in the target's layer.
class CMatrixSourceParameter : public CModulationSourceParameter
{
public:
    void ApplyPendingValue() override;
    bool WriteToStream(CMyStreamWriter* writer) override;
    void SetRaw(int32_t value);
    void SetPendingName(const char* name) { SetSourceId(name); }

private:
    CChunkInstance* SourceLayer() const;
};

class CModMatrixEntryChunkInstance : public CChunkInstance
{
public:
    // Positions in the parameter list.
    enum
    {
        kTarget = 0, kSource, kVia, kMode, kDepth, kCurve, kDisabled, kSmoothing, kExtra,
        kParameterCount
    };

    CModMatrixEntryChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                                 const char* name, const char* shortName, int layerIndex);
    ~CModMatrixEntryChunkInstance() override = default;

    void OnParameterTextChanged(int index, const char* oldText, const char* newText, bool notify) override;
    void OnParameterChanged(int index, float oldValue, float newValue, bool notify) override;
    bool ApplyPendingValues() override;
    void RegisterParameters() override;

    CModulateableParameter* GetTarget() const;
    CParameter* GetTargetParameter() const { return m_target.GetTarget(); }
    const char* GetTargetPath() const { return m_target.GetTargetPath(); }
    void SetTarget(CParameter* target);
    SRoutingValues GetValues() const;
    // Value and pending value of every routing parameter; no notification.
    void SetValues(const SRoutingValues& values);
    int GetSourceNumber() const { return (m_source.GetValue() >> kParameterStepShift) - 1; }
    int GetViaNumber() const { return (m_via.GetValue() >> kParameterStepShift) - 1; }
    int32_t GetSourceValue() const { return m_source.GetValue(); }
    CModulationTargetParameter& TargetParameter() { return m_target; }
    CMatrixSourceParameter& SourceParameter() { return m_source; }
    CMatrixSourceParameter& ViaParameter() { return m_via; }
    CMatrixValueParameter& ModeParameter() { return m_mode; }
    CMatrixValueParameter& DepthParameter() { return m_depth; }
    CMatrixValueParameter& CurveParameter() { return m_curve; }
    CMatrixValueParameter& DisabledParameter() { return m_disabled; }
    CMatrixValueParameter& SmoothingParameter() { return m_smoothing; }
    // Layer whose sources the entry's numbers count: the target's layer, else the first layer.
    CChunkInstance* GetSourceLayer(bool pending) const;

private:
    CModulationTargetParameter m_target;
    CMatrixSourceParameter m_source;
    CMatrixSourceParameter m_via;
    CMatrixValueParameter m_mode;
    CMatrixValueParameter m_depth;
    CMatrixValueParameter m_curve;
    CMatrixValueParameter m_disabled;
    CMatrixValueParameter m_smoothing;
    CMatrixValueParameter m_extra;
    bool m_updating = false;
    static const SParameterRow<CModMatrixEntryChunkInstance> kParameterRows[];
};

class CModMatrixChunkInstance : public CCollectionChunkInstance
{
public:
    CModMatrixChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                            const char* name, const char* shortName, int layerIndex, const float* smoothingTable);
    ~CModMatrixChunkInstance() override = default;

    void FlushCollectionChanges() override;
    void ResetToDefaults(bool apply) override;
    bool ReadFromParser(QVChunkDataParser* parser, int version, int mode, const char* path) override;
    void UpgradeFromVersion(int version) override;
    bool ApplyPendingValues() override;
    void OnChildAdded(CChunkInstance* node, int position) override;
    void OnChildRemoved(CChunkInstance* node, int position) override;
    void OnItemsChanged() override;
    void SetItemCount(int count, bool notify, bool lock) override;

    int GetEntryCount() const { return GetChildCount(); }
    CModMatrixEntryChunkInstance* GetEntry(int i) const;
    int IndexOfEntry(const CModMatrixEntryChunkInstance* entry) const { return IndexOfChild(entry); }

    // Queued routings.
    void ReserveRoutings(int count);
    void AddRouting(const char* targetPath, const char* sourceName, const char* viaName, int depth, int curve, int mode);
    void AddRoutingForParameter(CParameter* target, const char* sourceName, const char* viaName, int depth, int curve,
                                int mode);
    void AddRoutingForSource(CParameter* target, CChunkInstance* source, const char* viaName, int depth, int curve,
                             int mode);
    int GetQueuedRoutingCount() const { return m_queuedCount; }
    const SMatrixRouting* GetQueuedRouting(int i) const;
    bool ImportLayerRoutings(QVChunkDataParser* parser, int version, const std::vector<std::string>& oldKeys,
                             const std::vector<std::string>& newKeys);
    bool ReadRoutings(CChunkInstance* node, QVChunkDataParser* parser);
    bool WriteRoutings(CChunkInstance* node, QVChunkDataParser* parser, bool onlyShared);

    // Entries that belong to a node (its targets, or its routings as a source).
    void RemoveModulationsOf(CChunkInstance* node, bool notify, bool lock);
    void ForgetTargetsWithin(const CChunkInstance* node) override;
    void CollectModulationsOf(CChunkInstance* node, std::vector<CModMatrixEntryChunkInstance*>& out, bool retain,
                              bool onlyShared);
    void CollectModulationsWithKeys(CChunkInstance* source, std::vector<CModMatrixEntryChunkInstance*>& entries,
                                    std::vector<std::string>& keys, bool retain, bool onlyShared);
    int CountModulationsInside(CChunkInstance* node) const;
    void GetModulationsOfParameter(CParameter* parameter, std::vector<CModMatrixEntryChunkInstance*>& out) const;
    void UpdateSourceUseCounts();
    void OnSourceInserted(CModulationSourceChunkInstance* source);
    void OnSourceRemoved(CModulationSourceChunkInstance* source);

    // The routing operations (the root forwards to these).
    int FindModulation(CParameter* target, int sourceStep) const;
    void FindModulationTargets(int sourceStep, int layerIndex, std::vector<CParameter*>* targets,
                               std::vector<int>* indexes, int maximum) const;
    int AddModulation(CParameter* target, const SRoutingValues& values, bool notify, bool lock);
    int SetModulation(int index, CParameter* target, const SRoutingValues& values);
    bool UpdateModulation(int index, CParameter* target, SRoutingValues values);
    bool SetModulationTarget(int index, CParameter* oldTarget, CParameter* newTarget);
    bool RemoveModulation(CParameter* target, int slot);
    bool ClearModulation(int index);
    void RemoveAllModulations(CParameter* target);
    void CompactModulations(bool lock);
    void ReapplyModulations();
    void SetDefaultModulations(bool set);

    // After an edit of the entry's routing value at parameterIndex: moves the entry's slot in
    // place without allocating; false when a whole rebuild is needed instead.
    bool UpdateSlotInPlace(int index, int parameterIndex);
    // Slot number of the entry at index for its target (earlier entries with the same target).
    int SlotNumberOf(int index, const CParameter* target) const;

private:
    CMasterChunkInstance* Master() const;
    CParameter* ResolvePath(const char* path) const;
    int32_t NewRoutingDepth(CParameter* target) const;
    void InsertSlot(int index, CParameter* target, const SRoutingValues& v);
    void UpdateSlot(int index, CParameter* target, const SRoutingValues& v);
    void RemoveSlot(int index, CParameter* target);
    // Moves by step the source and via values of the layer's entries whose source number is first or later.
    void ShiftSourceNumbers(CChunkInstance* layer, int first, int step);
    void SelectEntriesOf(CChunkInstance* node, bool onlyShared, std::vector<CModMatrixEntryChunkInstance*>& out) const;

    int m_queuedCount = 0;
    std::vector<std::unique_ptr<SMatrixRouting>> m_routings;
};

// The matrix of the tree a node belongs to, or null.
CModMatrixChunkInstance* FindModMatrix(CChunkInstance* node);
// Layer node of a parameter's owner, or null.
CChunkInstance* GetParameterLayer(const CParameter* parameter);
void RegisterMatrixCreators();
