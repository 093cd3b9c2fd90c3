// A node of the preset tree: a chunk type, a key within its parent, the parameters it owns
// (bound by position to its chunk-type description) and the operations that reset, copy,
// apply, read and write them. CChunkObject is the runtime object bound to a node.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "presettree/ChunkTypes.h"
#include "foundation/ReferenceObject.h"

class CChunkInstance;
class CContainerChunkInstance;
class CLock;
class CMyArchive;
class CMyStreamReader;
class CParameter;
class CParameterChunk;
class CModulePortParameter;
class CSynthModule;
class CVintageParameter;
class CResourceParameter;
class QVChunkDataParser;

// The editor a node is shown in, as the tree keeps it: the editor library's object, which the
// tree only hands back (EditorOf in the editor library).
class IChunkEditor
{
protected:
    ~IChunkEditor() = default;
};

// Node states.
enum EChunkState : int
{
    kChunkStateNew = 0,
    kChunkStateReset = 1,
    kChunkStateReading = 2,
    kChunkStateApplied = 3,
    kChunkStateRemoved = 4,
};

// Node categories.
enum EChunkCategory : int
{
    kCategoryEffect = 0,
    kCategoryModulationSource = 1,
    kCategorySynthModule = 2,
    kCategoryOther = 3,
    kCategoryCollection = 4,
};

// The runtime object that does a node's work; holds a counted reference to its node.
class CChunkObject : public CReferenceObject
{
public:
    explicit CChunkObject(CChunkInstance* node);
    CChunkObject(CChunkInstance* node, CChunkObject* owner);
    CChunkObject(CChunkObject* owner, const char* key, const char* name, const char* chunkTypeName,
                 const float* smoothingTable);
    ~CChunkObject() override;

    CChunkInstance* GetChunkInstance() const { return m_node; }
    CChunkObject* GetOwnerObject() const { return m_owner; }
    // The layer runtime this object is (presettree/LayerRuntime.h), or null.
    virtual class ILayerRuntime* GetLayerRuntime() { return nullptr; }

private:
    CChunkObject* m_owner = nullptr;
    CChunkInstance* m_node = nullptr;
};

class CChunkInstance : public CReferenceObject
{
public:
    CChunkInstance(CParameterChunk* description, int chunkType, int category, CContainerChunkInstance* parent,
                   const char* key, const char* name, const char* shortName, int layerIndex,
                   int enableIndex, int nameIndex, int obsoleteFrom, const float* smoothingTable);
    ~CChunkInstance() override;

    // Virtual node operations.
    virtual void SetSmoothingTable(const float* table) { m_smoothingTable = table; }
    virtual CParameter* FindParameter(const char* key);
    // Changes whenever this node's key map changes, unique across nodes: a caller that resolved keys
    // once may keep the pointers while node and stamp stay the same.
    // Read without the tree lock by threads that post values (it moves under the lock).
    uint64_t GetKeyMapStamp() const { return m_keyMapStamp.load(std::memory_order_relaxed); }
    // Whether the key map lists this parameter (a walk of the map; no allocation).
    bool HoldsParameter(const CParameter* parameter) const;
    virtual void SetState(int state) { m_state = state; }
    virtual void SetIndex(int i) { m_index = i; }
    virtual void SetLayerIndex(int i) { m_layerIndex = i; }
    virtual bool IsContainer() const { return false; }
    virtual bool IsChunkType(int type) const { return type == m_chunkType; }
    virtual int GetTypeFamily() const { return m_chunkType; }
    virtual int GetChildCount() const { return 0; }
    virtual CChunkInstance* FindChild(const char*) { return nullptr; }
    virtual CChunkInstance* GetChild(int) { return nullptr; }
    virtual int GetMainParameters(int max, const char** labels, CParameter** parameters);
    virtual void OnParameterTextChanged(int index, const char* oldText, const char* newText, bool notify);
    virtual void OnParameterChanged(int index, float oldValue, float newValue, bool notify);
    virtual void OnApplied() {}
    virtual void AddDefaultModulations(bool) {}
    virtual void FlushCollectionChanges() {}
    virtual void ResetToDefaults(bool apply);
    virtual void ClearPendingValues();
    virtual void ResetModulations();
    virtual void ResetValueRamps();
    virtual void SetEditor(IChunkEditor* editor) { m_editor = editor; }
    virtual void ClearEditor() { m_editor = nullptr; }
    virtual void ReservedHook() {}
    virtual void ReleaseWavetables();
    virtual void SetLocked(bool locked);
    virtual bool ReadFromParser(QVChunkDataParser* parser, int version, int mode, const char* path);
    virtual bool WriteToParser(QVChunkDataParser* parser, const char* path);
    virtual void CollectResourceFiles(CMyArchive* archive, bool includeFactory, bool includeSfzSamples,
                                      bool includeWaveforms);
    virtual void UpgradeFromVersion(int) {}
    virtual void SetKeyAndName(const char* key, const char* name);
    virtual bool CopyFrom(CChunkInstance* other);
    virtual bool ApplyPendingValues();
    virtual void AddValuesHash(int& shift, int64_t& hash);
    virtual void RegisterParameters() {}
    virtual void RegisterParametersIn(CChunkInstance* ancestor);
    virtual void UnregisterParametersIn(CChunkInstance* ancestor);
    virtual void GetDisplayWaveform(float* buffer, int count);
    virtual bool IsDisplayParameter(int) { return false; }
    virtual bool ReadFromStream(QVChunkDataParser* parser, int version, int mode, CMyStreamReader* reader);

    // Services of the tree's root; the root node class answers them, other nodes do nothing.
    virtual CLock* GetTreeLock() { return nullptr; }
    virtual CChunkInstance* GetLayer(int) { return nullptr; }
    virtual void NotifyParameterChanged(CChunkInstance*, int) {}
    virtual void NotifyChildAdded(CChunkInstance*) {}
    virtual void NotifyChildRemoved(CChunkInstance*) {}
    virtual void NotifyChildReplaced(CChunkInstance*, CChunkInstance*) {}
    // Drops the matrix routings that involve the node (the root's matrix).
    virtual void DropRoutingsOf(CChunkInstance*, bool) {}
    // Clears every matrix target pointer into the node, keeping the entries and their paths.
    virtual void ForgetTargetsWithin(const CChunkInstance*) {}

    // Accessors.
    const char* GetKey(int version = 0) const;
    const char* GetName(bool useNameParameter = false) const;
    const char* GetShortName() const { return m_shortName; }
    int GetChunkType() const { return m_chunkType; }
    int GetCategory() const { return m_category; }
    CParameterChunk* GetParameterChunk() const { return m_description; }
    CContainerChunkInstance* GetParent() const { return m_parent; }
    int GetIndex() const { return m_index; }
    int GetState() const { return m_state; }
    int GetVersion() const { return m_version; }
    void SetVersion(int version) { m_version = version; }
    int GetDisplayOrder() const { return m_displayOrder; }
    void SetDisplayOrder(int order) { m_displayOrder = order; }
    // Generation of the node's metadata set: "VelmoraOne", "Velmora", or the current one (any other).
    enum { kFirstGeneration = 0, kSecondGeneration = 1, kCurrentGeneration = 2 };
    int GetMetadataGeneration() const { return m_metadataGeneration; }
    bool IsEarlierGeneration() const { return m_metadataGeneration < kCurrentGeneration; }
    const float* GetSmoothingTable() const { return m_smoothingTable; }
    CChunkObject* GetChunkObject() const { return m_chunkObject; }
    void SetChunkObject(CChunkObject* object) { m_chunkObject = object; }
    IChunkEditor* GetEditor() const { return m_editor; }
    bool IsAttached() const { return m_attached; }
    bool IsLocked() const { return m_locked; }
    bool IsInKeyPaths() const { return m_inKeyPaths; }
    int GetObsoleteFrom() const { return m_obsoleteFrom; }
    void SetLegacyKey(const char* key, int limit);
    int GetParameterCount() const { return int(m_parameters.size()); }
    // Inline: the modules read their parameters by index every block.
    CParameter* GetParameter(int i) const
    {
        return (i >= 0 && i < int(m_parameters.size())) ? m_parameters[size_t(i)] : nullptr;
    }
    CParameter* GetEnableParameter() const { return GetParameter(m_enableIndex); }
    CParameter* GetAmountParameter() const { return GetParameter(m_amountIndex); }
    CParameter* GetVintageAmountParameter() const { return GetParameter(m_vintageAmountIndex); }
    CParameter* GetNameParameter() const { return GetParameter(m_nameIndex); }
    CParameter* GetInterfaceParameter() const { return GetParameter(m_interfaceIndex); }
    int GetRegisteredParameters() const { return m_registeredParameters; }

    // Tree navigation.
    CChunkInstance* GetTopmost();
    CChunkInstance* GetRoot(int mode);
    CChunkInstance* GetLayerChunkInstance();
    int GetLayerIndex();
    bool IsDescendantOf(const CChunkInstance* ancestor) const;
    bool OwnsParameter(const CParameter* parameter) const;
    void GetKeyPath(char* buffer, const CChunkInstance* ancestor, int size, char separator, int version) const;
    void GetFullName(char* buffer, const CChunkInstance* ancestor, int size, char separator, bool useNameParameter) const;
    void GetShortFullName(char* buffer, const CChunkInstance* ancestor, int size, char separator) const;

    // Parameters.
    void AddParameter(CParameter* parameter, const char* key, bool append = true);
    void AddWaveformParameter(CResourceParameter* parameter, const char* key, CParameter* waveType, bool append = true);
    void AddLegacyWaveformParameter(CResourceParameter* parameter, const char* key, CParameter* waveType,
                                    CParameter* secondReference, bool append = true);
    void AddPortParameter(CModulePortParameter* parameter, const char* key, int portKind, int direction,
                          int portIndex, CSynthModule* module, bool append = true);
    void AddVintageParameter(CVintageParameter* parameter, const char* key, int vintageKind, float amount,
                             bool append = true);
    int GetParametersByIndex(const int* indexes, CParameter** out, int count);
    int FindParameters(const char* const* keys, CParameter** out, int count);
    void AddMainParameter(const char* label, int parameterIndex, const char* prefix);
    void ClearMainParameters();
    void ApplyLegacyInterfaceSize();
    void RandomizeVintageOffsets();
    void UpdateVintageOffsets();

    void LockTree();
    void UnlockTree();

    // Node attachment, used by containers.
    void SetParent(CContainerChunkInstance* parent) { m_parent = parent; }
    void SetAttached(bool attached) { m_attached = attached; }
    void SetInKeyPaths(bool inKeyPaths) { m_inKeyPaths = inKeyPaths; }

    // The process-wide flag that copies and resets of whole layers and module replacements set.
    static bool GetLayerOperationFlag();
    static void SetLayerOperationFlag(bool set);

protected:
    void SetSpecialIndexes(int amountIndex, int vintageAmountIndex, int interfaceIndex);
    // Writes the node's own parameter blob under the name (shared by the container writers).
    bool WriteOwnBlob(QVChunkDataParser* parser, const char* path);
    bool CopyOwnParameters(CChunkInstance* other);
    bool SameKind(const CChunkInstance* other) const;
    void BuildPrefix(char* out, int size, const char* path) const;
    // Appends the bound parameter to the node's list (when asked) and enters it under its key.
    void EnterParameter(CParameter* parameter, const char* key, bool append);

    char m_key[33] = {};
    char m_legacyKey[33] = {};
    int m_legacyKeyLimit = 0;
    char m_name[64] = {};
    char m_shortName[64] = {};
    int m_registeredParameters = 0;
    int m_layerIndex = 0;
    int m_index = -1;
    int m_enableIndex = -1;
    int m_amountIndex = -1;
    int m_vintageAmountIndex = -1;
    int m_nameIndex = -1;
    int m_interfaceIndex = -1;
    int m_obsoleteFrom = 0;
    int m_version = 71;
    int m_metadataGeneration = kCurrentGeneration;
    int m_displayOrder = 0;
    bool m_locked = false;
    bool m_inKeyPaths = true;
    bool m_attached = false;
    CChunkObject* m_chunkObject = nullptr;
    int m_category = kCategoryOther;
    int m_chunkType = CT_UNKNOWN;
    int m_state = kChunkStateNew;
    CContainerChunkInstance* m_parent = nullptr;
    CParameterChunk* m_description = nullptr;
    IChunkEditor* m_editor = nullptr;
    const float* m_smoothingTable = nullptr;
    std::vector<CParameter*> m_parameters;
    std::map<uint32_t, CParameter*> m_keyMap;
    std::atomic<uint64_t> m_keyMapStamp{0};
    std::vector<std::string> m_mainLabels;
    std::vector<CParameter*> m_mainParameters;
};
