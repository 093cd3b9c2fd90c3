/*
 * Keeps one numbering for a layer's modulation sources and holds the source nodes, the layer
 * runtime and the modulation matrix to it. Numbers 0 to 25 index the instance table, 26 to 36 the
 * voice table, and from 37 on a number is a child position in the layer's "S" collection. Lookups
 * by key and by number go through these ranges in the same order, so they agree only while tables,
 * constants and child order match. When a source node is added or removed, the collection informs
 * the runtime first, then the matrix if its state is applied.
 */
#include "presettree/ModulationSource.h"

#include <atomic>
#include <cstring>

#include "foundation/Text.h"
#include "presettree/LayerRuntime.h"
#include "presettree/ModulationMatrix.h"
#include "presettree/Parameter.h"

namespace
{
// The row position is the source number, so inserting or reordering rows renumbers sources. "ez01"
// is row 9, matching kFirstMacroSourceNumber.
const SSourceName kInstanceSources[kInstanceSourceCount] = {
    {"aftr", "Channel Aftertouch", "Channel Aftertouch", "MIDI"},
    {"pbnd", "Pitch Bend", "Pitch Bend", "MIDI"},
    {"cc01", "CC1 (Mod Wheel)", "CC1 (Mod Wheel)", "MIDI"},
    {"cc02", "CC2 (Breath Ctrl)", "CC2 (Breath Ctrl)", "MIDI"},
    {"cc04", "CC4 (Foot Ctrl)", "CC4 (Foot Ctrl)", "MIDI"},
    {"cc07", "CC7 (Volume Ctrl)", "CC7 (Volume Ctrl)", "MIDI"},
    {"cc10", "CC10 (Pan Ctrl)", "CC10 (Pan Ctrl)", "MIDI"},
    {"cc11", "CC11 (Expression Ctrl)", "CC11 (Expression Ctrl)", "MIDI"},
    {"cc74", "CC74 (Brighthness)", "CC74 (Brighthness)", "MIDI"},
    {"ez01", "Easy 1", "Easy 1", "Macros"},
    {"ez02", "Easy 2", "Easy 2", "Macros"},
    {"ez03", "Easy 3", "Easy 3", "Macros"},
    {"ez04", "Easy 4", "Easy 4", "Macros"},
    {"ez05", "Easy 5", "Easy 5", "Macros"},
    {"ez06", "Easy 6", "Easy 6", "Macros"},
    {"ez07", "Easy 7", "Easy 7", "Macros"},
    {"ez08", "Easy 8", "Easy 8", "Macros"},
    {"xy1x", "XYPad1 X", "XYPad1 X", "XYPads"},
    {"xy1y", "XYPad1 Y", "XYPad1 Y", "XYPads"},
    {"xy2x", "XYPad2 X", "XYPad2 X", "XYPads"},
    {"xy2y", "XYPad2 Y", "XYPad2 Y", "XYPads"},
    {"xy3x", "XYPad3 X", "XYPad3 X", "XYPads"},
    {"xy3y", "XYPad3 Y", "XYPad3 Y", "XYPads"},
    {"xy4x", "XYPad4 X", "XYPad4 X", "XYPads"},
    {"xy4y", "XYPad4 Y", "XYPad4 Y", "XYPads"},
    {"cnst", "Constant", "Constant", "Other"},
};

// Row i has source number 26 + i: "kytr" is row 2, hence number 28. A new row needs
// kVoiceSourceCount and kFirstModuleSourceNumber raised together, or its number would collide with
// the first source node.
const SSourceName kVoiceSources[kVoiceSourceCount] = {
    {"velo", "Velocity", "Vel", "MIDI"},
    {"offv", "Off Velocity", "Off Vel", "MIDI"},
    {"kytr", "Keytrack", "Key", "MIDI"},
    {"paft", "Poly Aftertouch", "PolyAT", "MIDI"},
    {"vidx", "Voice Index", "Voice", "Other"},
    {"uidx", "Unison Index", "Unison", "Other"},
    {"altn", "Alternating", "Alt", "Other"},
    {"brnd", "Bipolar Random", "BRnd", "Other"},
    {"urnd", "Unipolar Random", "URnd", "Other"},
    {"brn2", "Bipolar Random2", "BRnd2", "Other"},
    {"urn2", "Unipolar Random2", "URnd2", "Other"},
};

// Stands in for any number out of range, so the name getters can return a reference and callers
// never meet a null string.
const SSourceName kNoSource = {"none", "", "", ""};

void CopyText(char* out, const char* text, size_t size)
{
    if (!text)
        text = "";
    // strncpy writes no terminator when the text fills the limit, so the last byte is set
    // separately; a 32-byte buffer keeps at most 31 characters. The size must be at least 1,
    // because size - 1 is unsigned.
    std::strncpy(out, text, size - 1);
    out[size - 1] = 0;
}
}  // namespace

const SSourceName& GetInstanceSourceName(int number)
{
    return (number >= 0 && number < kInstanceSourceCount) ? kInstanceSources[number] : kNoSource;
}

// Takes a row of the voice table, not a source number: "velo" is index 0 here but source number
// 26.
const SSourceName& GetVoiceSourceName(int index)
{
    return (index >= 0 && index < kVoiceSourceCount) ? kVoiceSources[index] : kNoSource;
}

// Compares whole keys, case-sensitively, and turns a voice row into a source number by adding 26,
// so "velo" gives 26 and "urn2" gives 36.
int FindFixedSourceNumber(const char* key)
{
    if (!key || !*key)
        return -1;
    for (int i = 0; i < kInstanceSourceCount; ++i)
        if (std::strcmp(kInstanceSources[i].key, key) == 0)
            return i;
    for (int i = 0; i < kVoiceSourceCount; ++i)
        if (std::strcmp(kVoiceSources[i].key, key) == 0)
            return kFirstVoiceSourceNumber + i;
    return -1;
}

CModulationSourceCollectionChunkInstance* GetLayerSources(CChunkInstance* layerNode)
{
    if (!layerNode || layerNode->GetChunkType() != CT_LAYER)
        return nullptr;
    // The cast yields null both when the layer has no "S" child and when that child is of another
    // class.
    return dynamic_cast<CModulationSourceCollectionChunkInstance*>(layerNode->FindChild("S"));
}

int FindLayerSourceNumber(CChunkInstance* layerNode, const char* key)
{
    const int fixed = FindFixedSourceNumber(key);
    // Fixed keys win: a source node that carried the key "velo" could not be found by it. A null
    // or empty key leaves here with -1, before strcmp could read it.
    if (fixed >= 0 || !key || !*key)
        return fixed;
    if (CModulationSourceCollectionChunkInstance* sources = GetLayerSources(layerNode))
        for (int i = 0; i < sources->GetChildCount(); ++i)
            if (CChunkInstance* node = sources->GetChildAt(i); node && std::strcmp(node->GetKey(), key) == 0)
                return kFirstModuleSourceNumber + i;
    return -1;
}

const char* GetLayerSourceKey(CChunkInstance* layerNode, int number)
{
    if (number < 0)
        return "";
    if (number < kInstanceSourceCount)
        return kInstanceSources[number].key;
    // Instance numbers were handled above, so the subtraction gives a valid voice row: number 30
    // becomes row 4, "vidx". Number 39 passes on to child 2 of the collection.
    if (number < kFirstModuleSourceNumber)
        return kVoiceSources[number - kFirstVoiceSourceNumber].key;
    CModulationSourceCollectionChunkInstance* sources = GetLayerSources(layerNode);
    CChunkInstance* node = sources ? sources->GetChildAt(number - kFirstModuleSourceNumber) : nullptr;
    return node ? node->GetKey() : "";
}

// ---- CModulationSource -----------------------------------------------------------------------

CModulationSource::CModulationSource(const char* name, const char* category, float minimum, float maximum,
                                     int number, float initialValue, void* owner)
    : m_hasOwner(owner != nullptr), m_number(number), m_heldValue(minimum), m_minimum(minimum),
      m_maximum(maximum), m_ownValue(initialValue), m_valuePointer(&m_ownValue), m_owner(owner)
{
    // The value pointer refers to a member of this same object, so the object has to stay where it
    // was built; the atomic member already rules out copying.
    CopyText(m_name, name, sizeof(m_name));
    CopyText(m_category, category, sizeof(m_category));
    (void)m_constantOne;
    (void)m_constantOneFloat;
}

// With an outside float, GetValue reads that float, which must outlive this object and is
// overwritten with the initial value here. A null pointer falls back to the object's own value.
CModulationSource::CModulationSource(const char* name, const char* category, float* outside, float minimum,
                                     float maximum, int number, float initialValue, void* owner)
    : m_hasOwner(owner != nullptr), m_number(number), m_heldValue(minimum), m_minimum(minimum),
      m_maximum(maximum), m_ownValue(initialValue), m_valuePointer(outside ? outside : &m_ownValue), m_owner(owner)
{
    *m_valuePointer = initialValue;
    CopyText(m_name, name, sizeof(m_name));
    CopyText(m_category, category, sizeof(m_category));
}

void CModulationSource::GetRange(float* minimum, float* maximum) const
{
    if (minimum)
        *minimum = m_minimum;
    if (maximum)
        *maximum = m_maximum;
}

float CModulationSource::TakeHeldValue()
{
    const float held = m_heldValue.load(std::memory_order_relaxed);
    // The peak restarts from the current own value, not from the minimum, so a steady signal still
    // shows on the next read. Relaxed order is enough for a lone float that guards no other data.
    m_heldValue.store(m_ownValue, std::memory_order_relaxed);
    return held;
}

// Raises the held value only; it falls again when TakeHeldValue restarts it.
void CModulationSource::HoldPeak()
{
    if (m_ownValue > m_heldValue.load(std::memory_order_relaxed))
        m_heldValue.store(m_ownValue, std::memory_order_relaxed);
}

// ---- CModulationSourceChunkInstance ------------------------------------------------------------

CModulationSourceChunkInstance::CModulationSourceChunkInstance(CParameterChunk* description, int chunkType,
                                                               CContainerChunkInstance* parent, const char* key,
                                                               const char* name, const char* shortName,
                                                               int layerIndex, int, int enableIndex,
                                                               int runModeIndex, int auxiliaryIndex,
                                                               const char* category)
    : CChunkInstance(description, chunkType, kCategoryModulationSource, parent, key, name, shortName, layerIndex,
                     enableIndex, -1, 0, nullptr),
      m_auxiliaryIndex(auxiliaryIndex), m_runModeIndex(runModeIndex)
{
    CopyText(m_categoryName, category, sizeof(m_categoryName));
}

// Ties the number to the child position: index 2 gives 39, the same sum FindLayerSourceNumber
// forms when it searches the children.
void CModulationSourceChunkInstance::SetIndex(int i)
{
    CChunkInstance::SetIndex(i);
    m_sourceNumber = i + kFirstModuleSourceNumber;
}

// Returns false without writing to the pointer, so a caller must not read the number unless an
// override returned true.
bool CModulationSourceChunkInstance::GetInputSource(int*) { return false; }

int CModulationSourceChunkInstance::GetRunMode() const
{
    const CParameter* p = GetRunModeParameter();
    // A source without a run mode parameter counts as mode 2.
    return p ? p->GetIntValue() : 2;
}

// ---- CModulationSourceCollectionChunkInstance ----------------------------------------------------

CModulationSourceCollectionChunkInstance::CModulationSourceCollectionChunkInstance(
    CParameterChunk* description, CContainerChunkInstance* parent, const char* key, const char* name,
    const char* shortName, int layerIndex, const float* smoothingTable)
    : CCollectionChunkInstance(description, CT_MODULATION_SOURCES, kCategoryCollection, parent, key, name, shortName,
                               layerIndex, smoothingTable)
{
}

CModulationSourceChunkInstance* CModulationSourceCollectionChunkInstance::GetSource(int i) const
{
    return dynamic_cast<CModulationSourceChunkInstance*>(GetChildAt(i));
}

void CModulationSourceCollectionChunkInstance::ResetToDefaults(bool apply)
{
    // Set before the items are rebuilt: while the state is not kChunkStateApplied, the child hooks
    // below leave the matrix alone.
    SetState(kChunkStateReset);
    SetItemsFromKeyList("ae1,ae2", false);
    CChunkInstance* amp = FindChild("ae1");
    CChunkInstance* filter = FindChild("ae2");
    // Names the container's version explicitly, so the direct base class is passed over. The two
    // names are written after it, to be the last values set.
    CContainerChunkInstance::ResetToDefaults(apply);
    if (amp && amp->GetChunkType() == CT_ADSR_ENVELOPE && amp->GetNameParameter())
        amp->GetNameParameter()->SetValueFromText("Amp Env", false);
    if (filter && filter->GetChunkType() == CT_ADSR_ENVELOPE && filter->GetNameParameter())
        filter->GetNameParameter()->SetValueFromText("Filter Env", false);
}

void CModulationSourceCollectionChunkInstance::OnChildAdded(CChunkInstance* node, int position)
{
    auto* source = dynamic_cast<CModulationSourceChunkInstance*>(node);
    if (!source)
        return;
    // A layer that plays registers the generator at the node's number; a tree without a runtime
    // (an import, a partial preset being built) only keeps the matrix in step.
    if (ILayerRuntime* runtime = GetLayerRuntime(GetParent()))
        runtime->OnSourceNodeAdded(source, position);
    // While the tree is still being reset or loaded, the matrix must not shift its routings for
    // each node that arrives.
    if (GetState() != kChunkStateApplied)
        return;
    if (CModMatrixChunkInstance* matrix = FindModMatrix(this))
        matrix->OnSourceInserted(source);
}

void CModulationSourceCollectionChunkInstance::OnChildRemoved(CChunkInstance* node, int position)
{
    auto* source = dynamic_cast<CModulationSourceChunkInstance*>(node);
    if (!source)
        return;
    if (ILayerRuntime* runtime = GetLayerRuntime(GetParent()))
        runtime->OnSourceNodeRemoved(source, position >= 0 ? source->GetSourceIndex() : -1);
    if (GetState() != kChunkStateApplied)
        return;
    if (CModMatrixChunkInstance* matrix = FindModMatrix(this))
        matrix->OnSourceRemoved(source);
}

// The matrix is not informed, since a number follows from the position and a replacement takes
// over the old one. The runtime gets a general change notice instead of the two nodes.
void CModulationSourceCollectionChunkInstance::OnChildReplaced(CChunkInstance*, CChunkInstance*, int)
{
    if (ILayerRuntime* runtime = GetLayerRuntime(GetParent()))
        runtime->OnSourceNodesChanged();
}
