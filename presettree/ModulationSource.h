// Modulation sources: the named value a routing reads, the source module node base and the
// layer's collection of source modules. All sources of a layer share one numbering.
#pragma once
#include <atomic>

#include "presettree/ContainerChunkInstance.h"


// Numbering of the sources of a layer.
constexpr int kFirstVoiceSourceNumber = 26;
constexpr int kFirstModuleSourceNumber = 37;
constexpr int kFirstMacroSourceNumber = 9;
constexpr int kInstanceSourceCount = 26;
constexpr int kVoiceSourceCount = 11;

// Key, display name and category of the instance-wide sources (numbers 0..25).
struct SSourceName
{
    const char* key;
    const char* name;
    const char* shortName;
    const char* category;
};
const SSourceName& GetInstanceSourceName(int number);
// The per-voice fixed sources (numbers 26..36).
const SSourceName& GetVoiceSourceName(int index);
// Number of a fixed source key (instance-wide or per-voice); -1 for any other key.
int FindFixedSourceNumber(const char* key);
// Number of a source key in a layer: the fixed sources, then the layer's source nodes; -1 when
// the key names none. The layer node may be null (fixed sources only).
int FindLayerSourceNumber(CChunkInstance* layerNode, const char* key);
// Key of a source number in a layer; empty when the number names none.
const char* GetLayerSourceKey(CChunkInstance* layerNode, int number);
// The source collection of a layer node, or null.
class CModulationSourceCollectionChunkInstance* GetLayerSources(CChunkInstance* layerNode);

class CModulationSource
{
public:
    CModulationSource(const char* name, const char* category, float minimum, float maximum, int number,
                      float initialValue, void* owner);
    CModulationSource(const char* name, const char* category, float* outside, float minimum, float maximum,
                      int number, float initialValue, void* owner);
    virtual ~CModulationSource() = default;

    virtual void GetRange(float* minimum, float* maximum) const;

    const char* GetName() const { return m_name; }
    const char* GetCategory() const { return m_category; }
    int GetNumber() const { return m_number; }
    void SetNumber(int number) { m_number = number; }
    bool HasOwner() const { return m_hasOwner != 0; }
    void* GetOwner() const { return m_owner; }
    float GetValue() const { return *m_valuePointer; }
    float* GetValuePointer() const { return m_valuePointer; }
    void SetOwnValue(float value) { m_ownValue = value; }
    float GetOwnValue() const { return m_ownValue; }

    // Meter exchange between the audio thread (HoldPeak) and the editor (TakeHeldValue).
    float TakeHeldValue();
    void HoldPeak();
    // Where a generator keeps its position (stage or step plus the phase inside it; an LFO's
    // phase), for the editor's copy; null for a source without one.
    const float* GetPositionPointer() const { return m_positionPointer; }

protected:
    void SetPositionPointer(const float* position) { m_positionPointer = position; }

private:
    char m_name[32] = {};
    char m_category[32] = {};
    uint8_t m_hasOwner = 0;
    int m_number = 0;
    std::atomic<float> m_heldValue{0.0f};
    float m_minimum = 0.0f;
    float m_maximum = 1.0f;
    float m_ownValue = 0.0f;
    float* m_valuePointer = nullptr;
    const float* m_positionPointer = nullptr;
    void* m_owner = nullptr;
    int m_constantOne = 1;
    float m_constantOneFloat = 1.0f;
};

class CModulationSourceChunkInstance : public CChunkInstance
{
public:
    CModulationSourceChunkInstance(CParameterChunk* description, int chunkType, CContainerChunkInstance* parent,
                                   const char* key, const char* name, const char* shortName, int layerIndex,
                                   int ignored, int enableIndex, int runModeIndex, int auxiliaryIndex,
                                   const char* category);
    ~CModulationSourceChunkInstance() override = default;

    void SetIndex(int i) override;
    // A source the module itself consumes; the base has none.
    virtual bool GetInputSource(int* number);

    int GetSourceIndex() const { return m_sourceNumber; }
    void SetSourceIndex(int number) { m_sourceNumber = number; }
    int GetUseCount() const { return m_useCount; }
    void SetUseCount(int count) { m_useCount = count; }
    int GetAuxiliaryParameterIndex() const { return m_auxiliaryIndex; }
    CParameter* GetRunModeParameter() const { return GetParameter(m_runModeIndex); }
    int GetRunMode() const;
    const char* GetCategoryName() const { return m_categoryName; }

private:
    int m_useCount = 0;
    int m_auxiliaryIndex = -1;
    int m_runModeIndex = -1;
    int m_sourceNumber = kFirstModuleSourceNumber;
    char m_categoryName[32] = {};
};

class CModulationSourceCollectionChunkInstance : public CCollectionChunkInstance
{
public:
    CModulationSourceCollectionChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent,
                                             const char* key, const char* name, const char* shortName,
                                             int layerIndex, const float* smoothingTable);
    ~CModulationSourceCollectionChunkInstance() override = default;

    void ResetToDefaults(bool apply) override;
    void OnChildAdded(CChunkInstance* node, int position) override;
    void OnChildRemoved(CChunkInstance* node, int position) override;
    void OnChildReplaced(CChunkInstance* oldNode, CChunkInstance* newNode, int position) override;

    CModulationSourceChunkInstance* GetSource(int i) const;
};
