/*
 * Implements the common part of all nodes in the preset tree: names and paths, parameters,
 * storage, copying and resetting. A node keeps its parameters twice, in a list whose order is also
 * the order of the stored blob, and in a map from key hash to parameter that may hold descendants'
 * parameters too. Copying mostly places pending values, which take effect when ApplyPendingValues
 * runs. Operations on the whole tree, such as locking and change notices, go through the topmost
 * node. CChunkObject ties an outside object to a node and holds a reference to it.
 */
#include "presettree/ChunkInstance.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "foundation/Hash.h"
#include "foundation/Lock.h"
#include "foundation/Stream.h"
#include "foundation/Text.h"
#include "presettree/ContainerChunkInstance.h"
#include "presettree/LayerRuntime.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterKinds.h"
#include "presettree/ParameterMetadata.h"
#include "presettree/QVChunkDataParser.h"
#include "presettree/ResourceParameter.h"
#include "presettree/SynthServices.h"
#include "foundation/Archive.h"
#include "samples/ResourceObject.h"
#include "samples/SfzFile.h"

namespace
{
// One flag for the whole process, not per node: while it is set, CopyOwnParameters treats copies
// in any tree as part of a layer operation.
std::atomic<bool> g_layerOperation{false};

// The limit can tighten the bound but not widen it: a limit of 63 into a char[32] still copies at
// most 31 characters.
template <size_t N> void Copy(char (&dst)[N], const char* src, int limit = int(N) - 1)
{
    StrCopy(dst, src, limit < int(N) - 1 ? limit : int(N) - 1);
}

// Position parameters of a synth module keep their place unless whole layers are copied.
bool IsModulePosition(const CParameter* p)
{
    const char* id = p->GetId();
    return std::strcmp(id, "px") == 0 || std::strcmp(id, "py") == 0;
}
}  // namespace

bool CChunkInstance::GetLayerOperationFlag() { return g_layerOperation.load(); }
void CChunkInstance::SetLayerOperationFlag(bool set) { g_layerOperation.store(set); }

// ---- CChunkObject --------------------------------------------------------------------------

CChunkObject::CChunkObject(CChunkInstance* node) : m_node(node)
{
    // Takes a reference for the lifetime of this object and makes itself the node's chunk object.
    // The owner is whatever object the parent node has at this moment; a later change there is not
    // followed.
    if (m_node)
    {
        m_node->AddRef();
        m_node->SetChunkObject(this);
        if (CChunkInstance* parent = m_node->GetParent())
            m_owner = parent->GetChunkObject();
    }
}

CChunkObject::CChunkObject(CChunkInstance* node, CChunkObject* owner) : m_owner(owner), m_node(node)
{
    if (m_node)
    {
        m_node->AddRef();
        m_node->SetChunkObject(this);
    }
}

CChunkObject::CChunkObject(CChunkObject* owner, const char* key, const char* name, const char* chunkTypeName,
                           const float* smoothingTable)
{
    // Without a type name the object stays empty, with neither owner nor node, and the destructor
    // then has nothing to release.
    if (!chunkTypeName)
        return;
    m_owner = owner;
    CParameterMetadata* set = GetParameterMetadata("Velmora3");
    CParameterChunk* description = set ? set->FindChunk(chunkTypeName) : nullptr;
    CChunkInstance* parentNode = owner ? owner->GetChunkInstance() : nullptr;
    // The static_cast is valid only for containers, so an owner whose node is not one gives a node
    // without a parent. Layer index and smoothing table are still taken from that owner's node.
    CContainerChunkInstance* parent =
        (parentNode && parentNode->IsContainer()) ? static_cast<CContainerChunkInstance*>(parentNode) : nullptr;
    const int layerIndex = parentNode ? parentNode->GetLayerIndex() : 0;
    const float* table = smoothingTable ? smoothingTable : (parentNode ? parentNode->GetSmoothingTable() : nullptr);
    // There is no AddRef after this, unlike in the other constructors, while the destructor still
    // calls Release once: this object takes over the reference that the new node comes with.
    if (description)
        m_node = description->CreateInstance(parent, key, name, name, layerIndex, 0, table);
    if (m_node)
        m_node->SetChunkObject(this);
}

CChunkObject::~CChunkObject()
{
    if (m_node)
    {
        // Another object may have attached itself to the node since, so the back pointer is
        // cleared only if it still points here.
        if (m_node->GetChunkObject() == this)
            m_node->SetChunkObject(nullptr);
        m_node->Release();
    }
}

// ---- Construction ---------------------------------------------------------------------------

CChunkInstance::CChunkInstance(CParameterChunk* description, int chunkType, int category,
                               CContainerChunkInstance* parent, const char* key, const char* name,
                               const char* shortName, int layerIndex, int enableIndex, int nameIndex,
                               int obsoleteFrom, const float* smoothingTable)
    : m_layerIndex(layerIndex),
      m_enableIndex(enableIndex),
      m_nameIndex(nameIndex),
      m_obsoleteFrom(obsoleteFrom),
      m_category(category),
      m_chunkType(chunkType),
      m_description(description),
      m_smoothingTable(smoothingTable)
{
    Copy(m_key, key, 32);
    Copy(m_name, name, 63);
    // Without a short name the full name stands in, cut to the size of the short name's array.
    if (shortName)
        Copy(m_shortName, shortName, 31);
    else
        Copy(m_shortName, name, 63);
    // The index is the parent's child count before this node is added: with two children present
    // it becomes 2. The parent therefore has to add the node after construction and before making
    // the next child. A node without a parent gets -1.
    m_index = parent ? parent->GetChildCount() : -1;
    // Needs m_key, so the key has to be copied before this call.
    m_displayOrder = GetDefaultDisplayOrder(chunkType, m_key);
    if (description)
    {
        // The generation follows from the name of the metadata set; a name other than the two
        // tested counts as current. Without a description the member keeps its initial value.
        const char* set = description->GetMetadataName();
        m_metadataGeneration = std::strcmp(set, "Velmora") == 0      ? kSecondGeneration
                               : std::strcmp(set, "VelmoraOne") == 0 ? kFirstGeneration
                                                                     : kCurrentGeneration;
    }
}

CChunkInstance::~CChunkInstance() = default;

void CChunkInstance::SetSpecialIndexes(int amountIndex, int vintageAmountIndex, int interfaceIndex)
{
    m_amountIndex = amountIndex;
    m_vintageAmountIndex = vintageAmountIndex;
    m_interfaceIndex = interfaceIndex;
}

void CChunkInstance::SetLegacyKey(const char* key, int limit)
{
    Copy(m_legacyKey, key, 32);
    m_legacyKeyLimit = limit;
}

// ---- Accessors ------------------------------------------------------------------------------

const char* CChunkInstance::GetKey(int version) const
{
    // Version 0 asks for the current key, and a limit of 0 means there is no legacy key. With a
    // limit of 60, version 60 gets the legacy key and 61 the current one.
    if (version != 0 && m_legacyKeyLimit != 0 && version <= m_legacyKeyLimit)
        return m_legacyKey;
    return m_key;
}

const char* CChunkInstance::GetName(bool useNameParameter) const
{
    // A missing name parameter, or one that is not a string, falls through to the fixed name. An
    // empty text is returned as it is, which GetFullName handles itself.
    if (useNameParameter)
        if (auto* text = dynamic_cast<CStringParameter*>(GetNameParameter()))
            return text->GetText();
    return m_name;
}

CParameter* CChunkInstance::FindParameter(const char* key)
{
    if (!key)
        return nullptr;
    // The map stores hashes, not the key strings, so keys entered in one node have to hash to
    // different values.
    auto it = m_keyMap.find(HashString(key));
    return it == m_keyMap.end() ? nullptr : it->second;
}

int CChunkInstance::GetMainParameters(int max, const char** labels, CParameter** parameters)
{
    int n = 0;
    for (size_t i = 0; i < m_mainParameters.size() && n < max; ++i, ++n)
    {
        // The label pointers refer to strings owned by this node. They last until the main
        // parameters are added to or cleared.
        if (labels)
            labels[n] = m_mainLabels[i].c_str();
        if (parameters)
            parameters[n] = m_mainParameters[i];
    }
    return n;
}

void CChunkInstance::OnParameterTextChanged(int index, const char*, const char*, bool notify)
{
    OnParameterChanged(index, 0.0f, 0.0f, notify);
}

void CChunkInstance::OnParameterChanged(int index, float, float, bool notify)
{
    // Notices go straight to the topmost node with this node and the parameter's index; the nodes
    // between are not told.
    if (notify)
        GetTopmost()->NotifyParameterChanged(this, index);
}

// ---- Tree navigation ------------------------------------------------------------------------

CChunkInstance* CChunkInstance::GetTopmost()
{
    CChunkInstance* node = this;
    while (node->GetParent())
        node = node->GetParent();
    return node;
}

CChunkInstance* CChunkInstance::GetRoot(int mode)
{
    if (mode == 2)
        return GetTopmost();
    if (m_chunkType == CT_MASTER)
        return this;
    // A master found above counts only if it has a parent itself. In a tree whose one master is
    // the topmost node, the nodes below it get null here and need mode 2 to reach it.
    for (CChunkInstance* node = GetParent(); node; node = node->GetParent())
        if (node->GetChunkType() == CT_MASTER && node->GetParent())
            return node;
    return nullptr;
}

CChunkInstance* CChunkInstance::GetLayerChunkInstance()
{
    CChunkInstance* node = this;
    for (; node->GetParent(); node = node->GetParent())
        if (node->GetChunkType() == CT_LAYER)
            return node;
    // The loop tests just nodes that have a parent, so the topmost node is checked here. If it is
    // a master, its first layer stands in for nodes that belong to no layer.
    if (node->GetChunkType() == CT_LAYER)
        return node;
    if (node->GetChunkType() == CT_MASTER)
        return node->GetLayer(0);
    return nullptr;
}

int CChunkInstance::GetLayerIndex()
{
    CChunkInstance* layer = GetLayerChunkInstance();
    if (!layer)
        return 0;
    // A result of 0 can mean the first layer, no layer at all or a layer without a runtime, so
    // callers can't tell these apart.
    const ILayerRuntime* runtime = GetLayerRuntime(layer);
    return runtime ? runtime->GetLayerIndex() : 0;
}

bool CChunkInstance::IsDescendantOf(const CChunkInstance* ancestor) const
{
    // The walk starts at the node itself, so a node counts as its own descendant. OwnsParameter
    // needs that for the node's own parameters.
    for (const CChunkInstance* node = this; node; node = node->GetParent())
        if (node == ancestor)
            return true;
    return false;
}

bool CChunkInstance::OwnsParameter(const CParameter* parameter) const
{
    return parameter && parameter->GetOwner() && parameter->GetOwner()->IsDescendantOf(this);
}

namespace
{
constexpr int kMaxPathSteps = 64;
constexpr int kMaxJoined = 1023;

// Nodes from just below the ancestor (or the top) down to the node, top first. Without
// allocation: the audio thread names parameters by their paths.
int ChainBelow(const CChunkInstance* node, const CChunkInstance* ancestor, const CChunkInstance** out)
{
    const CChunkInstance* up[kMaxPathSteps];
    int n = 0;
    // Stops at the ancestor, at the top, or after 64 steps. In a deeper tree the steps nearest the
    // top are the ones missing. An ancestor that is not above the node has the same effect as
    // null.
    for (const CChunkInstance* p = node; p && p != ancestor && n < kMaxPathSteps; p = p->GetParent())
        up[n++] = p;
    for (int i = 0; i < n; ++i)
        out[i] = up[n - 1 - i];
    return n;
}

// Joins the steps with the separator; the text is cut to size characters after every step.
void JoinSteps(char* buffer, int size, char separator, const char* const* steps, int count)
{
    char path[kMaxJoined + 1];
    const int limit = size >= 0 ? std::min(size, kMaxJoined) : kMaxJoined;
    int length = 0;
    auto append = [&](char c) {
        if (length < kMaxJoined)
            path[length++] = c;
    };
    for (int i = 0; i < count; ++i)
    {
        // A separator goes in only when there is text before it, so empty steps at the start leave
        // no leading separator.
        if (length > 0 && separator)
            append(separator);
        for (const char* c = steps[i]; c && *c; ++c)
            append(*c);
        // With size 5, the steps "ab" and "cdef" joined by a dot give "ab.cdef", cut to "ab.cd". A
        // further step "g" is appended and cut off again, so the result stays a prefix of the full
        // path.
        length = std::min(length, limit);
    }
    path[length] = 0;
    StrCopy(buffer, path, size);
}

template <class FStep>
void JoinChain(const CChunkInstance* node, const CChunkInstance* ancestor, char* buffer, int size, char separator,
               FStep&& step)
{
    const CChunkInstance* chain[kMaxPathSteps];
    const char* steps[kMaxPathSteps];
    const int n = ChainBelow(node, ancestor, chain);
    int count = 0;
    // Nodes that keep out of key paths are skipped, except the node that was asked for, which is
    // part of its own path in any case.
    for (int i = 0; i < n; ++i)
        if (chain[i] == node || chain[i]->IsInKeyPaths())
            steps[count++] = step(chain[i]);
    JoinSteps(buffer, size, separator, steps, count);
}
}  // namespace

void CChunkInstance::GetKeyPath(char* buffer, const CChunkInstance* ancestor, int size, char separator, int version) const
{
    if (!buffer)
        return;
    buffer[0] = 0;
    if (ancestor == this)
        return;
    // The version applies to the last step alone; the nodes above it appear with their current
    // keys even when an old preset's key is wanted.
    JoinChain(this, ancestor, buffer, size, separator,
              [this, version](const CChunkInstance* n) { return n->GetKey(n == this ? version : 0); });
}

void CChunkInstance::GetFullName(char* buffer, const CChunkInstance* ancestor, int size, char separator,
                                 bool useNameParameter) const
{
    if (!buffer)
        return;
    buffer[0] = 0;
    if (ancestor == this)
        return;
    // A node whose name parameter is empty (the user never named it) goes by its own name.
    JoinChain(this, ancestor, buffer, size, separator, [useNameParameter](const CChunkInstance* n) {
        const char* name = n->GetName(useNameParameter);
        return useNameParameter && !(name && name[0]) ? n->GetName(false) : name;
    });
}

void CChunkInstance::GetShortFullName(char* buffer, const CChunkInstance* ancestor, int size, char separator) const
{
    if (!buffer)
        return;
    buffer[0] = 0;
    if (ancestor == this)
        return;
    JoinChain(this, ancestor, buffer, size, separator, [](const CChunkInstance* n) { return n->GetShortName(); });
}

// ---- Parameters -------------------------------------------------------------------------------

namespace {
// No two map changes in the process get the same stamp, not even in different nodes, so an equal
// stamp means an unchanged map. The first is 1. Relaxed order is enough because only uniqueness
// matters.
uint64_t NextKeyMapStamp()
{
    static std::atomic<uint64_t> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}
}  // namespace

void CChunkInstance::EnterParameter(CParameter* parameter, const char* key, bool append)
{
    // Without append the parameter can be found by key but has no place in the list, so passes
    // over the list, such as reset, copy and the blob, leave it out. An equal key replaces the
    // earlier entry in the map.
    if (append)
        m_parameters.push_back(parameter);
    m_keyMap[HashString(key)] = parameter;
    m_keyMapStamp.store(NextKeyMapStamp(), std::memory_order_relaxed);
}

void CChunkInstance::AddParameter(CParameter* parameter, const char* key, bool append)
{
    if (!parameter)
        return;
    // A parameter that is already bound keeps its owner, index and value. A new one takes the
    // current count as its index, which is the slot it gets when appended, so binding has to come
    // before EnterParameter.
    if (!parameter->IsBound())
    {
        parameter->Bind(this, GetParameterCount());
        parameter->Reset(true);
    }
    EnterParameter(parameter, key, append);
}

void CChunkInstance::AddWaveformParameter(CResourceParameter* parameter, const char* key, CParameter* waveType,
                                          bool append)
{
    if (!parameter)
        return;
    if (!parameter->IsBound())
    {
        parameter->Bind(this, GetParameterCount(), waveType);
        parameter->Reset(true);
    }
    EnterParameter(parameter, key, append);
}

void CChunkInstance::AddLegacyWaveformParameter(CResourceParameter* parameter, const char* key, CParameter* waveType,
                                                CParameter* secondReference, bool append)
{
    if (!parameter)
        return;
    if (!parameter->IsBound())
    {
        parameter->BindLegacy(this, GetParameterCount(), waveType, secondReference);
        parameter->Reset(true);
    }
    EnterParameter(parameter, key, append);
}

void CChunkInstance::AddPortParameter(CModulePortParameter* parameter, const char* key, int portKind, int direction,
                                      int portIndex, CSynthModule* module, bool append)
{
    if (!parameter)
        return;
    // Unlike the other kinds, a port is not reset after binding.
    if (!parameter->IsBound())
        parameter->BindPort(this, GetParameterCount(), direction, portKind, portIndex, module, nullptr);
    EnterParameter(parameter, key, append);
}

void CChunkInstance::AddVintageParameter(CVintageParameter* parameter, const char* key, int vintageKind, float amount,
                                         bool append)
{
    if (!parameter)
        return;
    if (!parameter->IsBound())
    {
        parameter->BindVintage(this, GetParameterCount(), vintageKind, amount);
        parameter->Reset(true);
    }
    EnterParameter(parameter, key, append);
}

namespace
{
// Fills out with the parameter of each key: count of them, or (count <= 0) from slot -count on
// up to the list's end marker; answers how many slots are filled.
template <class Key, class Lookup, class IsEnd>
int FillParameters(const Key* keys, CParameter** out, int count, Lookup lookup, IsEnd isEnd)
{
    if (!keys || !out)
        return 0;
    // A positive count reads exactly that many keys and does not look for an end marker.
    if (count > 0)
    {
        for (int i = 0; i < count; ++i)
            out[i] = lookup(keys[i]);
        return count;
    }
    // For count -2 the slots 0 and 1 are left alone and the first key goes to slot 2. Three keys
    // before the end marker give 3 + 2 = 5 filled slots. The caller's array must have room for all
    // of them.
    int stored = 0;
    for (int i = 0; !isEnd(keys[i]); ++i, ++stored)
        out[-count + i] = lookup(keys[i]);
    return stored - count;
}
}  // namespace

int CChunkInstance::GetParametersByIndex(const int* indexes, CParameter** out, int count)
{
    return FillParameters(
        indexes, out, count, [this](int index) { return GetParameter(index); }, [](int index) { return index < 0; });
}

int CChunkInstance::FindParameters(const char* const* keys, CParameter** out, int count)
{
    return FillParameters(
        keys, out, count, [this](const char* key) { return FindParameter(key); },
        [](const char* key) { return key == nullptr; });
}

void CChunkInstance::AddMainParameter(const char* label, int parameterIndex, const char* prefix)
{
    char text[64] = "";
    if (prefix)
    {
        // The prefix, the space and the label share 31 characters, so a long prefix shortens the
        // label: "Osc" and "Level" give "Osc Level".
        StrCopy(text, prefix, 31);
        StrAppend(text, " ", 31);
        StrAppend(text, label, 31);
    }
    else
    {
        StrCopy(text, label, 31);
    }
    // Label and parameter are added together, since GetMainParameters reads both lists with one
    // index.
    m_mainLabels.emplace_back(text);
    m_mainParameters.push_back(GetParameter(parameterIndex));
}

void CChunkInstance::ClearMainParameters()
{
    m_mainLabels.clear();
    m_mainParameters.clear();
}

void CChunkInstance::ApplyLegacyInterfaceSize()
{
    CParameter* ui = GetInterfaceParameter();
    if (!ui)
        return;
    const ISynthServices* services = GetSynthServices();
    const int setting = services ? services->GetGlobalSetting(kSettingOldInterfaceSize) : 2;
    // Setting 1 gives 128 and 3 gives 384; any other value, and missing services, give 256.
    ui->SetIntValue(setting == 1 ? 128 : setting == 3 ? 384 : 256);
}

namespace
{
// Reads the "vcpl" parameter of the layer this node belongs to. Without a layer or that parameter
// the answer is 0, which both vintage passes hand on as their count.
int LayerVoiceStep(CChunkInstance* node)
{
    CChunkInstance* layer = node->GetLayerChunkInstance();
    CParameter* voices = layer ? layer->FindParameter("vcpl") : nullptr;
    return voices ? voices->GetIntValue() : 0;
}
}  // namespace

void CChunkInstance::RandomizeVintageOffsets()
{
    const int n = LayerVoiceStep(this);
    for (CParameter* p : m_parameters)
        if (auto* v = dynamic_cast<CVintageParameter*>(p); v && v->IsVintage())
            v->RandomizeOffsets(n);
}

void CChunkInstance::UpdateVintageOffsets()
{
    const int n = LayerVoiceStep(this);
    for (CParameter* p : m_parameters)
        if (auto* v = dynamic_cast<CVintageParameter*>(p); v && v->IsVintage())
            v->UpdateOffsetCount(n);
}

void CChunkInstance::LockTree()
{
    // The lock belongs to the topmost node, and a tree without one is not locked at all.
    // UnlockTree looks up the topmost node again, so the node must not move to another tree
    // between the two calls.
    if (CLock* lock = GetTopmost()->GetTreeLock())
        lock->Enter();
}

void CChunkInstance::UnlockTree()
{
    if (CLock* lock = GetTopmost()->GetTreeLock())
        lock->Leave();
}

// ---- Node operations -------------------------------------------------------------------------

void CChunkInstance::ResetToDefaults(bool apply)
{
    // The state changes even for a locked node; its values, version and name do not.
    SetState(kChunkStateReset);
    if (m_locked)
        return;
    // Global parameters are left out here and in ApplyPendingValues, so loading or resetting a
    // preset does not change them.
    for (CParameter* p : m_parameters)
        if (!p->IsGlobal())
            p->Reset(apply);
    m_version = kCurrentPresetVersion;
    // A default name text becomes the node's name; an empty one (no user name) leaves the name
    // the node was made with.
    if (auto* text = dynamic_cast<CStringParameter*>(GetNameParameter()); text && text->GetText()[0])
        Copy(m_name, text->GetText(), 63);
}

void CChunkInstance::ClearPendingValues()
{
    for (CParameter* p : m_parameters)
        p->ClearPendingValue();
}

void CChunkInstance::ResetModulations()
{
    if (m_locked)
        return;
    for (CParameter* p : m_parameters)
        if (p->GetType() == PT_MODULATEABLE)
            if (auto* m = dynamic_cast<CModulateableParameter*>(p))
                m->ClearModulations();
}

void CChunkInstance::ResetValueRamps()
{
    if (m_locked)
        return;
    // PT_EASY parameters can hold ramps too, although ResetModulations passes over them. The cast
    // still decides whether there is one to cancel.
    for (CParameter* p : m_parameters)
        if (p->GetType() == PT_MODULATEABLE || p->GetType() == PT_EASY)
            if (auto* m = dynamic_cast<CModulateableParameter*>(p))
                m->CancelRamp();
}

void CChunkInstance::ReleaseWavetables()
{
    for (CParameter* p : m_parameters)
        if (p->GetType() == PT_WAVEFORM)
            if (auto* w = dynamic_cast<CResourceParameter*>(p); w && w->GetWavetable())
                w->SetWavetable(nullptr, true);
}

void CChunkInstance::SetLocked(bool locked)
{
    m_locked = locked;
    // The node's own flag and those of its parameters are set together. The node's flag stops
    // whole operations such as reset or apply.
    for (CParameter* p : m_parameters)
        p->SetLocked(locked);
}

void CChunkInstance::SetKeyAndName(const char* key, const char* name)
{
    // Keys that RegisterParametersIn entered in an ancestor's map were hashed from the old path
    // and are not updated here, so a node should be renamed before it is registered or
    // unregistered first.
    Copy(m_key, key, 15);
    Copy(m_name, name, 31);
}

void CChunkInstance::BuildPrefix(char* out, int size, const char* path) const
{
    // A path given by the caller wins; otherwise the key path from the top of the tree is used.
    // Either is cut to 32 characters.
    if (path)
        StrCopy(out, path, 32 < size - 1 ? 32 : size - 1);
    else
        GetKeyPath(out, nullptr, 32, '.', 0);
}

bool CChunkInstance::ReadFromParser(QVChunkDataParser* parser, int version, int mode, const char* path)
{
    SetState(kChunkStateReading);
    const bool persist = m_description && m_description->GetPersist();
    // A node marked obsolete from version 70 still reads presets of version 69 but not those of
    // 70. An m_obsoleteFrom of 0 means it is not obsolete for any version.
    const bool takesPart = persist && !m_locked && (m_obsoleteFrom == 0 || m_obsoleteFrom > version);
    // Mode 2 reads the node's parameters from one blob; the other modes look up each parameter by
    // name. The version is noted even when the node takes no part, and a blob that is missing is
    // the one case that returns false.
    if (mode == 2)
    {
        m_version = version;
        if (!takesPart || m_parameters.empty())
            return true;
        const char* name = path ? path : "VL3";
        const uint8_t* bytes = nullptr;
        int length = 0;
        if (!parser || !parser->GetBlob(name, &bytes, &length))
            return false;
        CMyMemoryStream stream(bytes, length);
        CMyStreamReader reader(&stream, 0);
        ReadFromStream(parser, version, 2, &reader);
        return true;
    }
    if (!takesPart)
    {
        // Drops what an earlier read or copy left pending, so that a later ApplyPendingValues does
        // not bring it into this preset.
        ClearPendingValues();
        return true;
    }
    char prefix[48];
    BuildPrefix(prefix, sizeof(prefix), path);
    // With prefix "a" and id "px", presets after version 60 are read under "a.px", older ones and
    // mode 0 under "apx". An empty prefix gets no dot.
    if (mode != 0 && version > 60 && prefix[0])
        StrAppend(prefix, ".", 47);
    for (CParameter* p : m_parameters)
    {
        char name[96];
        StrCopy(name, prefix, 95);
        StrAppend(name, p->GetId(), 95);
        p->ReadFromParser(parser, version, mode, name, false);
    }
    return true;
}

bool CChunkInstance::WriteOwnBlob(QVChunkDataParser* parser, const char* path)
{
    // Having nothing to store counts as success. A node with any obsolete version is no longer
    // written, though ReadFromParser still reads it from older presets.
    if (!parser || !m_description || !m_description->GetPersist() || m_obsoleteFrom != 0 || m_parameters.empty())
        return true;
    const char* name = path ? path : "VL3";
    CMyMemoryStream& stream = GetNodeScratchStream();
    // The scratch stream exists outside this call, so it is emptied first; otherwise bytes from an
    // earlier use could end up in this blob.
    stream.Seek(1, 0);
    stream.SetSize(0);
    CMyStreamWriter writer(&stream);
    // The count comes first so that ReadFromStream can cope with a preset that has fewer or more
    // parameters than the node has now.
    writer.WriteInt16(int16_t(m_parameters.size()));
    for (size_t i = 0; i < m_parameters.size(); ++i)
    {
        CParameter* p = m_parameters[i];
        const SParameterDefinition* d = m_description->GetParameterDefinition(int(i));
        // Parameters marked for the dictionary go to the parser under their id and leave no bytes
        // in the blob, though they are in the count. ReadFromStream decides by the same
        // definition, and if the two differed all later values would be read from the wrong place.
        if (d && d->storeInDictionary)
            p->WriteToParser(parser, p->GetId(), false);
        else
            p->WriteToStream(&writer);
    }
    parser->SetBlob(name, stream.GetData(), stream.GetSize());
    return true;
}

bool CChunkInstance::WriteToParser(QVChunkDataParser* parser, const char* path)
{
    return WriteOwnBlob(parser, path);
}

bool CChunkInstance::ReadFromStream(QVChunkDataParser* parser, int version, int mode, CMyStreamReader* reader)
{
    int16_t stored = 0;
    // A missing reader or a failed read counts as 0 stored parameters, so the whole node goes back
    // to its defaults and the call still succeeds.
    if (!reader || !reader->ReadInt16(&stored))
        stored = 0;
    const int count = GetParameterCount();
    // Of 10 parameters with 7 stored, 0 to 6 are read and 7 to 9 reset below; with 12 stored, 10
    // are read and the rest ignored. Values are matched by position, so new parameters belong at
    // the end of the list.
    const int n = stored < 0 ? 0 : (stored < count ? stored : count);
    for (int i = 0; i < n; ++i)
    {
        CParameter* p = m_parameters[size_t(i)];
        const SParameterDefinition* d = m_description ? m_description->GetParameterDefinition(i) : nullptr;
        if (d && d->storeInDictionary)
            p->ReadFromParser(parser, version, mode, p->GetId(), false);
        else
            p->ReadFromStream(reader, version);
    }
    for (int i = n; i < count; ++i)
        m_parameters[size_t(i)]->Reset(false);
    return true;
}

namespace
{
// Compares just the beginning, so "User" also matches a subfolder such as "User/Pads". A null
// resource or folder matches nothing.
bool FolderStarts(const CResourceObject* r, const char* prefix)
{
    const char* folder = r ? r->GetFolder() : nullptr;
    return folder && std::strncmp(folder, prefix, std::strlen(prefix)) == 0;
}
}  // namespace

void CChunkInstance::CollectResourceFiles(CMyArchive* archive, bool includeFactory, bool includeSfzSamples,
                                          bool includeWaveforms)
{
    if (!archive || !m_description || !m_description->GetPersist())
        return;
    for (CParameter* p : m_parameters)
    {
        if (p->GetType() != PT_WAVEFORM)
            continue;
        auto* w = dynamic_cast<CResourceParameter*>(p);
        CResourceObject* r = w ? w->GetResource() : nullptr;
        if (!r)
            continue;
        // Resources from archives and the built-in basic shapes end the scan of the node.
        if (r->GetArchiveEntry() || FolderStarts(r, "Basic"))
            return;
        if (r->GetIndex() == -1)
            continue;
        const bool user = FolderStarts(r, "User");
        const bool factory = FolderStarts(r, "Factory");
        // User files are taken in any case, factory files on request, and files from other folders
        // not at all.
        if (!user && !(factory && includeFactory))
            continue;
        switch (r->GetKind())
        {
        case kResourceSingleCycleWaveform:
            if (!includeWaveforms)
                break;
            // A waveform with a file is added by its path. One without a file is handed to the
            // parameter, which adds files for its frames.
            if (r->GetPath() && *r->GetPath())
                archive->AddFile(r->GetPath(), 1, r->GetFolder(), uint8_t(factory));
            else
                w->AddFrameFiles(archive, r, uint8_t(factory));
            break;
        case kResourceWavetable:
            if (includeWaveforms && r->GetPath() && *r->GetPath())
                archive->AddFile(r->GetPath(), 1, r->GetFolder(), uint8_t(includeFactory));
            break;
        case kResourceSfzFile:
            if (!includeSfzSamples)
                break;
            archive->AddFile(r->GetPath(), 3, r->GetFolder(), uint8_t(includeFactory));
            if (auto* sfz = dynamic_cast<CSfzFile*>(r))
            {
                std::vector<CResourceObject*> samples;
                // An sfz file is of no use without its samples, so they are added too. Each is
                // judged by its own folder: a user map may refer to factory samples, which are
                // left out unless factory content is wanted.
                sfz->CollectSamples(samples, true);
                for (CResourceObject* s : samples)
                {
                    if (!s || s->GetArchiveEntry())
                        continue;
                    if (FolderStarts(s, "User") || (FolderStarts(s, "Factory") && includeFactory))
                        archive->AddFile(s->GetPath(), 2, s->GetFolder(), uint8_t(includeFactory));
                }
            }
            break;
        default:
            break;
        }
    }
}

bool CChunkInstance::SameKind(const CChunkInstance* other) const
{
    if (!other || other->m_chunkType != m_chunkType)
        return false;
    const CParameterMetadata* a = m_description ? m_description->GetMetadata() : nullptr;
    const CParameterMetadata* b = other->m_description ? other->m_description->GetMetadata() : nullptr;
    // Two nodes without descriptions compare as null and null, so they count as the same kind if
    // their chunk types match.
    return a == b;
}

bool CChunkInstance::CopyOwnParameters(CChunkInstance* other)
{
    if (!SameKind(other))
        return false;
    const bool layerOperation = GetLayerOperationFlag();
    const bool moduleNode = m_parent && m_parent->GetChunkType() == CT_SYNTH_MODULES;
    // Parameters are paired by index, which SameKind makes meaningful. If one list is shorter, the
    // extra parameters of the longer one are left as they are.
    const size_t n = std::min(m_parameters.size(), other->m_parameters.size());
    for (size_t i = 0; i < n; ++i)
    {
        CParameter* mine = m_parameters[i];
        CParameter* theirs = other->m_parameters[i];
        switch (mine->GetType())
        {
        case PT_STRING:
            if (auto* a = dynamic_cast<CStringParameter*>(mine))
                if (auto* b = dynamic_cast<CStringParameter*>(theirs))
                {
                    // Text is set at once rather than left pending; the break leaves the switch,
                    // so the pending value below is used just when one side is not a string
                    // parameter.
                    a->SetValueFromText(b->GetText(), false);
                    break;
                }
            mine->SetPendingValue(theirs->GetPendingValue());
            break;
        case PT_MODULATEABLE:
            // Copies the source's pending value, not the one in effect. The vintage offsets below
            // are not part of that value and are copied one by one, all slots regardless of the
            // count.
            mine->SetPendingValue(theirs->GetPendingValue());
            if (auto* a = dynamic_cast<CVintageParameter*>(mine))
                if (auto* b = dynamic_cast<CVintageParameter*>(theirs); b && a->IsVintage() && b->IsVintage())
                {
                    a->SetOffsetCount(b->GetOffsetCount());
                    for (int k = 0; k < CVintageParameter::kMaxOffsets; ++k)
                        a->SetOffset(k, b->GetOffset(k));
                }
            break;
        case PT_WAVEFORM:
            mine->SetPendingValue(theirs->GetPendingValue());
            if (auto* a = dynamic_cast<CResourceParameter*>(mine))
                if (auto* b = dynamic_cast<CResourceParameter*>(theirs))
                    a->SetWavetable(b->GetWavetable(), true);
            break;
        case PT_MODULE_PORT:
            // In a layer operation ports are copied as connection text, to be resolved later.
            // Outputs get an empty text, so a connection is described at its input alone.
            if (layerOperation)
            {
                auto* a = dynamic_cast<CModulePortParameter*>(mine);
                auto* b = dynamic_cast<CModulePortParameter*>(theirs);
                if (a && b)
                {
                    a->SetPendingText(b->IsOutput() ? "" : b->GetConnectionText(), kCurrentPresetVersion);
                    break;
                }
            }
            mine->SetPendingValue(theirs->GetPendingValue());
            break;
        default:
            // Outside layer operations a copied module stays where it is on the panel; its other
            // values are taken over.
            if (!layerOperation && moduleNode && IsModulePosition(mine))
                break;
            mine->SetPendingValue(theirs->GetPendingValue());
            break;
        }
    }
    return true;
}

bool CChunkInstance::CopyFrom(CChunkInstance* other)
{
    return CopyOwnParameters(other);
}

bool CChunkInstance::ApplyPendingValues()
{
    // A locked node keeps its pending values and returns false, the one failing case. Otherwise
    // OnApplied runs after all values are in place and before the state changes.
    if (m_locked)
        return false;
    for (CParameter* p : m_parameters)
        if (!p->IsGlobal())
            p->ApplyPendingValue();
    OnApplied();
    SetState(kChunkStateApplied);
    return true;
}

void CChunkInstance::AddValuesHash(int& shift, int64_t& hash)
{
    for (CParameter* p : m_parameters)
    {
        if (p->GetType() == PT_STRING)
            continue;
        // The editor panel size is not stored with the sound (older presets get it from a
        // setting): it keeps its place in the sum but adds nothing, so a restored state hashes
        // as it was saved.
        const uint64_t value = p->GetType() == PT_USER_INTERFACE ? 0 : uint64_t(int64_t(p->GetValue()));
        // Each value is shifted one bit further than the one before: from shift 0, values 5 and 3
        // give 5 + 6 = 11 and leave the shift at 2. After 31 it returns to 0. Shift and hash are
        // passed on from node to node, so the order of visits matters. Unsigned arithmetic makes
        // overflow wrap in a defined way.
        hash = int64_t(uint64_t(hash) + (value << (shift & 63)));
        shift = (shift + 1) % 32;
    }
}

namespace
{
// The hash of a parameter's key as an ancestor's key map knows it: the node's path, a dot, the id.
uint32_t KeyHashBelow(const char* prefix, const CParameter* p)
{
    // The key is cut at 32 characters, which is harmless for finding an entry again because
    // registering and unregistering both build it here. An empty prefix gives the id alone.
    char key[48];
    StrCopy(key, prefix, 32);
    if (prefix[0])
        StrAppend(key, ".", 32);
    StrAppend(key, p->GetId(), 32);
    return HashString(key);
}
}  // namespace

bool CChunkInstance::HoldsParameter(const CParameter* parameter) const
{
    // Searches by pointer rather than key, so it also finds parameters that descendants registered
    // in this node, at the cost of a walk through the map.
    for (const auto& entry : m_keyMap)
        if (entry.second == parameter)
            return true;
    return false;
}

void CChunkInstance::RegisterParametersIn(CChunkInstance* ancestor)
{
    if (!ancestor)
        return;
    char prefix[48];
    GetKeyPath(prefix, ancestor, 32, '.', 0);
    for (CParameter* p : m_parameters)
    {
        const uint32_t key = KeyHashBelow(prefix, p);
        // A parameter without an owner is bound to the ancestor here, though it is not added to
        // the ancestor's list. One that is bound already just becomes reachable under its longer
        // key.
        if (!p->IsBound())
        {
            p->Bind(ancestor, ancestor->GetParameterCount());
            p->Reset(true);
        }
        ancestor->m_keyMap[key] = p;
    }
    // One new stamp covers the whole batch, set after the last entry has gone into the map.
    ancestor->m_keyMapStamp.store(NextKeyMapStamp(), std::memory_order_relaxed);
}

void CChunkInstance::UnregisterParametersIn(CChunkInstance* ancestor)
{
    if (!ancestor)
        return;
    char prefix[48];
    GetKeyPath(prefix, ancestor, 32, '.', 0);
    for (CParameter* p : m_parameters)
    {
        const uint32_t key = KeyHashBelow(prefix, p);
        auto it = ancestor->m_keyMap.find(key);
        // Another node may have registered the same key since, so the entry is erased only while
        // it still points to this parameter.
        if (it != ancestor->m_keyMap.end() && it->second == p)
            ancestor->m_keyMap.erase(it);
    }
    ancestor->m_keyMapStamp.store(NextKeyMapStamp(), std::memory_order_relaxed);
}

void CChunkInstance::GetDisplayWaveform(float* buffer, int count)
{
    // The plain node has no waveform to show and fills the buffer with zeros. It must hold 2 x
    // count floats; a null buffer is left alone.
    for (int i = 0; buffer && i < 2 * count; ++i)
        buffer[i] = 0.0f;
}
