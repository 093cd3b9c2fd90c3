/*
 * Keeps modulation routings in two forms: the entries of the matrix, which are edited and saved,
 * and the slots inside the target parameters, which the evaluators read. An edit of an entry is
 * carried to its slot, either in place or by clearing and refilling the slots of the targeted
 * parameters in entry order. Importers and blob readers queue routings as paths and names;
 * ApplyPendingValues turns the queue into entries with pending values, which then resolve target,
 * source and via. Source numbers count within a layer, and the target's layer decides which one,
 * so the target has to be set before the source values.
 */
#include "presettree/ModulationMatrix.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "dsp/ParameterScale.h"
#include "foundation/Lock.h"
#include "foundation/Stream.h"
#include "foundation/Text.h"
#include "presettree/ChunkFactory.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ModulationSource.h"
#include "presettree/ParameterTable.h"
#include "presettree/QVChunkDataParser.h"

namespace
{

// The search starts at the node itself, so a layer yields itself. Null, or a node that stands
// outside the layers, yields null.
CChunkInstance* LayerOf(CChunkInstance* node)
{
    for (; node; node = node->GetParent())
        if (node->GetChunkType() == CT_LAYER)
            return node;
    return nullptr;
}

bool Inside(const CChunkInstance* node, const CChunkInstance* ancestor)
{
    return node && ancestor && node->IsDescendantOf(ancestor);
}

// Null text is stored as an empty string, so a caller may leave out a source or via name.
void CopyText(char* out, const char* text, int limit)
{
    StrCopy(out, text ? text : "", limit);
}
}  // namespace

CChunkInstance* GetParameterLayer(const CParameter* parameter)
{
    return parameter ? LayerOf(parameter->GetOwner()) : nullptr;
}

// The search goes through the topmost node, so a node from anywhere in the tree will do. Callers
// must expect null: the tree may have no "MM" child, or the child may be of another type.
CModMatrixChunkInstance* FindModMatrix(CChunkInstance* node)
{
    CChunkInstance* root = node ? node->GetTopmost() : nullptr;
    return root ? dynamic_cast<CModMatrixChunkInstance*>(root->FindChild("MM")) : nullptr;
}

// ---- Source parameters of an entry ---------------------------------------------------------------

CChunkInstance* CMatrixSourceParameter::SourceLayer() const
{
    auto* entry = dynamic_cast<CModMatrixEntryChunkInstance*>(GetOwner());
    // This asks for the layer of the current target, not of a pending one, so the target must be
    // applied before a source key or number is looked up.
    return entry ? entry->GetSourceLayer(false) : nullptr;
}

// A raw value is (source number + 1) * 128: 0 stands for no source and 512 for source number 3.
// The key of that source is stored along with it, because saving and ApplyPendingValue go by the
// key, so the two must agree after a write.
void CMatrixSourceParameter::SetRaw(int32_t value)
{
    m_value = m_pendingValue = value;
    SetSourceId(GetLayerSourceKey(SourceLayer(), (value >> kParameterStepShift) - 1));
}

// The number is worked out from the stored key, since the source may have another position in this
// layer than when the key was stored. A result of 3 becomes 512, and -1 becomes 0, the value for
// no source.
void CMatrixSourceParameter::ApplyPendingValue()
{
    const int n = FindLayerSourceNumber(SourceLayer(), GetSourceId());
    m_value = m_pendingValue = (n + 1) * 128;
}

bool CMatrixSourceParameter::WriteToStream(CMyStreamWriter* writer)
{
    if (!writer)
        return false;
    // The stored key is renewed from the number before saving. When a nonzero number has no key in
    // the layer, the old key is kept, so the name of a source that cannot be found now is not
    // wiped from the preset.
    const char* key = GetLayerSourceKey(SourceLayer(), (m_value >> kParameterStepShift) - 1);
    if (*key || m_value == 0)
        SetSourceId(key);
    // The field takes eight bytes whatever the length of the key, with at most seven characters
    // and zeros after them. The fixed record size that ReadRoutings counts with depends on this.
    char bytes[8] = {};
    StrCopy(bytes, GetSourceId(), 7);
    writer->Write(bytes, 8);
    return true;
}

// ---- Entry ----------------------------------------------------------------------------------------

CModMatrixEntryChunkInstance::CModMatrixEntryChunkInstance(CParameterChunk* description,
                                                           CContainerChunkInstance* parent, const char* key,
                                                           const char* name, const char* shortName, int layerIndex)
    : CChunkInstance(description, CT_MOD_MATRIX_ENTRY, kCategoryOther, parent, key, name, shortName, layerIndex, 6, -1,
                     0, nullptr)
{
    RegisterParameters();
}

using Self = CModMatrixEntryChunkInstance;
// The rows must follow the order of the parameter numbers. A new routing value needs a row here
// and also a place in GetValues and SetValues, or it is lost when entries are moved or rebuilt.
constexpr SParameterRow<Self> Self::kParameterRows[] = {
    Row<&Self::m_target>(kTarget, "p"),
    Row<&Self::m_source>(kSource, "s"),
    Row<&Self::m_via>(kVia, "v"),
    Row<&Self::m_mode>(kMode, "t"),
    Row<&Self::m_depth>(kDepth, "a"),
    Row<&Self::m_curve>(kCurve, "c"),
    Row<&Self::m_disabled>(kDisabled, "b"),
    Row<&Self::m_smoothing>(kSmoothing, "l"),
    Row<&Self::m_extra>(kExtra, "x"),
};

void CModMatrixEntryChunkInstance::RegisterParameters()
{
    // A row that is missing or out of order stops the build here, before a parameter could be
    // registered under the wrong number.
    static_assert(ParameterRowsInOrder(kParameterRows, kParameterCount));
    RegisterParameterTable(*this, kParameterRows, m_registeredParameters);
}

// Chooses the layer whose numbering the source and via of this entry use: the layer of the target,
// or layer 0 when there is no target or the target lies outside the layers. With pending set, a
// target that waits to be applied wins over the current one.
CChunkInstance* CModMatrixEntryChunkInstance::GetSourceLayer(bool pending) const
{
    CParameter* target = pending ? m_target.GetPendingTarget() : m_target.GetTarget();
    if (!target)
        target = m_target.GetTarget();
    if (CChunkInstance* layer = GetParameterLayer(target))
        return layer;
    auto* self = const_cast<CModMatrixEntryChunkInstance*>(this);
    return self->GetTopmost()->GetLayer(0);
}

// Null means either no target or a target that cannot hold slots. GetSourceLayer takes the plain
// parameter instead, since its layer counts even when it has no slots.
CModulateableParameter* CModMatrixEntryChunkInstance::GetTarget() const
{
    return dynamic_cast<CModulateableParameter*>(m_target.GetTarget());
}

void CModMatrixEntryChunkInstance::SetTarget(CParameter* target) { m_target.SetTarget(target); }

SRoutingValues CModMatrixEntryChunkInstance::GetValues() const
{
    SRoutingValues v;
    v.source = m_source.GetValue();
    v.mode = m_mode.GetValue();
    v.depth = m_depth.GetValue();
    v.via = m_via.GetValue();
    v.curve = m_curve.GetValue();
    v.disabled = m_disabled.GetValue();
    v.smoothing = m_smoothing.GetValue();
    return v;
}

// Set the target first: SetRaw of source and via looks up their keys in the layer of the current
// target. The slot is not moved here; callers pair this with InsertSlot, UpdateSlot or
// SetModulationAt.
void CModMatrixEntryChunkInstance::SetValues(const SRoutingValues& v)
{
    m_source.SetRaw(v.source);
    m_via.SetRaw(v.via);
    m_mode.SetRaw(v.mode);
    m_depth.SetRaw(v.depth);
    m_curve.SetRaw(v.curve);
    m_disabled.SetRaw(v.disabled);
    m_smoothing.SetRaw(v.smoothing);
}

void CModMatrixEntryChunkInstance::OnParameterChanged(int index, float, float, bool notify)
{
    CModMatrixChunkInstance* matrix = dynamic_cast<CModMatrixChunkInstance*>(GetParent());
    if (matrix && !m_updating)
    {
        // The matrix writes values back into this entry during the work below. The flag keeps a
        // change reported meanwhile from starting the same work again.
        m_updating = true;
        // A routing value (depth, mode, curve, switch, smoothing) moves only this entry's slot,
        // in place: the render applies such edits between its blocks and may not allocate, as
        // the whole rebuild does. The render holds the render lock, which every writer of the
        // slots takes, so it moves the slot without entering the tree again. A slot out of step
        // with the entries is rebuilt under the tree lock as before.
        CLock* tree = GetTopmost()->GetTreeLock();
        CLock* render = tree ? tree->GetInner() : nullptr;
        const int entry = matrix->IndexOfEntry(this);
        // The order of the tests matters: the slot is moved without the tree lock just when the
        // render lock is already held here. Otherwise, or when the move is refused, the branch
        // below takes the tree lock and tries again.
        if (!(render && render->IsHeldHere() && matrix->UpdateSlotInPlace(entry, index)))
        {
            LockTree();
            if (!matrix->UpdateSlotInPlace(entry, index))
            {
                // Edits of target, source or via end up here, as do slots that do not match their
                // entry. UpdateModulation stores the corrected values and fixes this entry's slot,
                // then ReapplyModulations refills the slots of the targets so that their order
                // follows the entries again.
                matrix->UpdateModulation(entry, m_target.GetTarget(), GetValues());
                matrix->ReapplyModulations();
            }
            UnlockTree();
        }
        m_updating = false;
    }
    if (notify)
        GetTopmost()->NotifyParameterChanged(this, index);
}

void CModMatrixEntryChunkInstance::OnParameterTextChanged(int index, const char* oldText, const char* newText,
                                                          bool notify)
{
    CModMatrixChunkInstance* matrix = dynamic_cast<CModMatrixChunkInstance*>(GetParent());
    CChunkInstance* root = GetTopmost();
    if (matrix && !m_updating)
    {
        m_updating = true;
        // Empty text stands for no target on either side, so the same steps serve for a first
        // target, a change from one target to another and a cleared one.
        CParameter* oldTarget = (oldText && *oldText) ? root->FindParameter(oldText) : nullptr;
        CParameter* newTarget = (newText && *newText) ? root->FindParameter(newText) : nullptr;
        LockTree();
        // The target parameter has already taken the new path; slot bookkeeping follows it.
        const int i = matrix->IndexOfEntry(this);
        m_target.SetTarget(oldTarget);
        // The slot has to leave the old parameter here, because ReapplyModulations clears just the
        // parameters that entries still point to. A slot left on an abandoned target would go on
        // modulating it.
        matrix->SetModulationTarget(i, oldTarget, newTarget);
        matrix->ReapplyModulations();
        UnlockTree();
        m_updating = false;
    }
    if (notify)
        root->NotifyParameterChanged(this, index);
}

bool CModMatrixEntryChunkInstance::ApplyPendingValues()
{
    // The path is copied first because applying the pending value can leave the entry without a
    // target. The path is then looked up once more from the root, so a target that exists by now
    // is still found.
    const std::string path = m_target.GetTargetPath();
    m_target.ApplyPendingValue();
    if (!m_target.GetTarget() && !path.empty())
        m_target.SetTarget(GetTopmost()->FindParameter(path.c_str()));
    m_mode.ApplyPendingValue();
    m_curve.ApplyPendingValue();
    m_disabled.ApplyPendingValue();
    m_smoothing.ApplyPendingValue();
    m_depth.ApplyPendingValue();
    m_extra.ApplyPendingValue();
    // Source and via follow the target because their keys are looked up in the layer of the
    // applied target. Done earlier, they would get numbers from the former target's layer, or from
    // layer 0 if there was none.
    m_source.ApplyPendingValue();
    m_via.ApplyPendingValue();
    if (CModulateableParameter* target = GetTarget())
    {
        const SRoutingValues v = GetValues();
        target->SetModulationBySource(v.depth, v.source, v.via, v.curve, v.mode, v.disabled, v.smoothing);
    }
    SetState(kChunkStateApplied);
    return true;
}

// ---- Matrix ---------------------------------------------------------------------------------------

CModMatrixChunkInstance::CModMatrixChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent,
                                                 const char* key, const char* name, const char* shortName,
                                                 int layerIndex, const float* smoothingTable)
    : CCollectionChunkInstance(description, CT_MOD_MATRIX, kCategoryCollection, parent, key, name, shortName,
                               layerIndex, smoothingTable)
{
}

CMasterChunkInstance* CModMatrixChunkInstance::Master() const
{
    auto* self = const_cast<CModMatrixChunkInstance*>(this);
    return dynamic_cast<CMasterChunkInstance*>(self->GetTopmost());
}

CModMatrixEntryChunkInstance* CModMatrixChunkInstance::GetEntry(int i) const
{
    return dynamic_cast<CModMatrixEntryChunkInstance*>(GetChildAt(i));
}

CParameter* CModMatrixChunkInstance::ResolvePath(const char* path) const
{
    if (!path || !*path)
        return nullptr;
    auto* self = const_cast<CModMatrixChunkInstance*>(this);
    return self->GetTopmost()->FindParameter(path);
}

// Gives a starting depth to a routing whose depth is negative, which callers use for "not chosen".
// The depth shrinks as the target's own value rises: a target at 0 gets 8192 plus half of full
// scale, a target at full scale gets 8192. A null target counts as 0.
int32_t CModMatrixChunkInstance::NewRoutingDepth(CParameter* target) const
{
    return 8192 + (kParameterFullScale - (target ? target->GetValue() : 0)) / 2;
}

// An entry's slot number is the count of earlier entries with the same target. With targets A, B,
// A, A the entry at index 3 has slot 2 of A and the entry at index 1 has slot 0 of B. The slot
// calls in this class rest on this rule, so slots must stay in entry order. The entry's own target
// is not looked at, so it may be set before or after the call.
int CModMatrixChunkInstance::SlotNumberOf(int index, const CParameter* target) const
{
    int n = 0;
    for (int i = 0; i < index && i < GetEntryCount(); ++i)
        if (CModMatrixEntryChunkInstance* e = GetEntry(i); e && target && e->GetTargetParameter() == target)
            ++n;
    return n;
}

void CModMatrixChunkInstance::InsertSlot(int index, CParameter* target, const SRoutingValues& v)
{
    auto* mp = dynamic_cast<CModulateableParameter*>(target);
    if (!mp)
        return;
    // Earlier entries may be counted although their slots are not there yet. The position is then
    // cut to the end of the list: a count of 2 on a parameter with one slot inserts at 1.
    const int n = std::min(SlotNumberOf(index, target), mp->GetModulationCount());
    mp->InsertModulation(n, v.depth, v.source, v.via, v.curve, v.mode, v.disabled, v.smoothing);
}

void CModMatrixChunkInstance::UpdateSlot(int index, CParameter* target, const SRoutingValues& v)
{
    auto* mp = dynamic_cast<CModulateableParameter*>(target);
    if (!mp)
        return;
    mp->SetModulationAt(SlotNumberOf(index, target), v.depth, v.source, v.via, v.curve, v.mode, v.disabled,
                        v.smoothing);
}

// Moves the slot of one entry without inserting or removing, so the slot list keeps its length. It
// returns false before it has changed anything when the edit needs more than that: another target,
// source or via, a target without slots, a depth still to be derived, or a slot that belongs to
// another entry.
bool CModMatrixChunkInstance::UpdateSlotInPlace(int index, int parameterIndex)
{
    switch (parameterIndex)
    {
    case CModMatrixEntryChunkInstance::kMode:
    case CModMatrixEntryChunkInstance::kDepth:
    case CModMatrixEntryChunkInstance::kCurve:
    case CModMatrixEntryChunkInstance::kDisabled:
    case CModMatrixEntryChunkInstance::kSmoothing:
        break;
    default:
        return false;
    }
    CModMatrixEntryChunkInstance* e = GetEntry(index);
    auto* mp = e ? e->GetTarget() : nullptr;
    if (!mp)
        return false;
    SRoutingValues v = e->GetValues();
    // A negative depth must first be replaced by one derived from the target, which
    // UpdateModulation does.
    if (v.depth < 0)
        return false;
    const int slot = SlotNumberOf(index, mp);
    // Slots hold plain source numbers while entries hold raw values, hence the conversion in the
    // test below: a raw 512 gives 512 / 128 - 1 = 3, and a raw 0 gives -1 for no source.
    const SModulationSlot* current = mp->GetModulationSlot(slot);
    // The slot must be this entry's: same source and via, as the rebuild would place them.
    if (!current || current->source != v.source / 128 - 1 || current->via != v.via / 128 - 1)
        return false;
    // In scaling mode the depth is held between 0 and full scale; additive modes keep theirs. The
    // result is also written back to the entry, so entry and slot hold the same depth.
    if (v.mode == 0)
        v.depth = std::clamp(v.depth, 0, kParameterFullScale);
    e->SetValues(v);
    mp->SetModulationAt(slot, v.depth, v.source, v.via, v.curve, v.mode, v.disabled, v.smoothing);
    return true;
}

// The slot number is counted from the earlier entries, so they must still have their targets when
// this is called.
void CModMatrixChunkInstance::RemoveSlot(int index, CParameter* target)
{
    if (auto* mp = dynamic_cast<CModulateableParameter*>(target))
        mp->RemoveModulationSlot(SlotNumberOf(index, target));
}

// -- routings queued by importers ----------------------------------------------------------------

void CModMatrixChunkInstance::ReserveRoutings(int count)
{
    // The pool of records grows and is not cut back; a smaller queue reuses the first records.
    // Emptying the queue is part of the call, so reserve before adding.
    while (int(m_routings.size()) < count)
        m_routings.push_back(std::make_unique<SMatrixRouting>());
    m_queuedCount = 0;
}

const SMatrixRouting* CModMatrixChunkInstance::GetQueuedRouting(int i) const
{
    return (i >= 0 && i < m_queuedCount) ? m_routings[size_t(i)].get() : nullptr;
}

// Target and sources are queued as text and looked up in ApplyPendingValues, so the target need
// not exist yet. A full pool is extended by one record, which makes ReserveRoutings a help and not
// a condition.
void CModMatrixChunkInstance::AddRouting(const char* targetPath, const char* sourceName, const char* viaName, int depth,
                                         int curve, int mode)
{
    if (m_queuedCount >= int(m_routings.size()))
        m_routings.push_back(std::make_unique<SMatrixRouting>());
    SMatrixRouting& r = *m_routings[size_t(m_queuedCount++)];
    // The record may still hold a routing from an earlier queue. The reset also returns the fields
    // that have no argument here, such as disabled and smoothing, to their defaults.
    r = SMatrixRouting();
    CopyText(r.targetPath, targetPath, 31);
    CopyText(r.sourceName, sourceName, 7);
    CopyText(r.viaName, viaName, 7);
    r.depth = int16_t(depth);
    r.curve = int16_t(curve);
    r.mode = int16_t(mode);
}

void CModMatrixChunkInstance::AddRoutingForParameter(CParameter* target, const char* sourceName, const char* viaName,
                                                     int depth, int curve, int mode)
{
    char path[32] = {};
    // Without a target the path stays empty, and the queued routing later becomes an entry that
    // points to nothing.
    if (target)
        GetParameterIdPath(target, path, sizeof(path));
    AddRouting(path, sourceName, viaName, depth, curve, mode);
}

void CModMatrixChunkInstance::AddRoutingForSource(CParameter* target, CChunkInstance* source, const char* viaName,
                                                  int depth, int curve, int mode)
{
    AddRoutingForParameter(target, source ? source->GetKey() : "", viaName, depth, curve, mode);
}

// Queues the routings of another preset's matrix for layers that get new keys here. The "MM" blob
// holds a comma-separated list of entry keys, and each entry has its own blob named "MM." plus
// that key. Entries that cannot be read in full, or whose target starts with none of the old keys,
// are left out. The state stays at reading until ApplyPendingValues makes entries from the queue.
bool CModMatrixChunkInstance::ImportLayerRoutings(QVChunkDataParser* parser, int, const std::vector<std::string>& oldKeys,
                                                  const std::vector<std::string>& newKeys)
{
    SetState(kChunkStateReading);
    m_queuedCount = 0;
    const uint8_t* bytes = nullptr;
    int length = 0;
    if (!parser || !parser->GetBlob("MM", &bytes, &length) || !bytes)
        return false;
    char list[1024] = {};
    {
        CMyMemoryStream stream(bytes, length);
        CMyStreamReader reader(&stream, 0);
        if (!reader.ReadPascalString16(list, false))
            return false;
    }
    const size_t pairs = std::min(oldKeys.size(), newKeys.size());
    char* start = list;
    while (start && *start)
    {
        // The list is split in place: the comma becomes the end of the current key, and the next
        // round starts behind it. An empty key, as after a trailing comma, ends the loop.
        char* comma = std::strchr(start, ',');
        if (comma)
            *comma = 0;
        char name[40];
        std::snprintf(name, sizeof(name), "MM.%.32s", start);
        const uint8_t* blob = nullptr;
        int blobLength = 0;
        if (parser->GetBlob(name, &blob, &blobLength) && blob)
        {
            CMyMemoryStream stream(blob, blobLength);
            CMyStreamReader reader(&stream, 0);
            int16_t count = 0;
            // The buffers are one byte longer than the fields and start as zeros, so a field that
            // is filled to its last byte still ends in a zero.
            char path[33] = {}, source[9] = {}, via[9] = {};
            int16_t mode = 0, depth = 0, curve = 8192;
            const bool ok = reader.ReadInt16(&count) && reader.ReadString(path, 32, false) &&
                            reader.ReadString(source, 8, false) && reader.ReadString(via, 8, false) &&
                            reader.ReadInt16(&mode) && reader.ReadInt16(&depth) && reader.ReadInt16(&curve);
            if (ok)
                for (size_t j = 0; j < pairs; ++j)
                {
                    const std::string& from = oldKeys[j];
                    // The first old key that begins the path is replaced and the rest is kept:
                    // with old key "A" and new key "B", "A.x" becomes "B.x". This compares
                    // characters, not whole path parts, so a longer old key must stand before a
                    // shorter one that it begins with.
                    if (!from.empty() && std::strncmp(path, from.c_str(), from.size()) == 0)
                    {
                        char moved[64];
                        std::snprintf(moved, sizeof(moved), "%s%s", newKeys[j].c_str(), path + from.size());
                        moved[32] = 0;
                        AddRouting(moved, source, via, depth, curve, mode);
                        break;
                    }
                }
        }
        start = comma ? comma + 1 : nullptr;
    }
    return true;
}

// Saves the routings whose targets lie inside the node as one blob: a 16-bit count, then for each
// routing a 32-byte path, 8 bytes each for source and via, and five 16-bit values, 58 bytes
// together. ReadRoutings must keep to the same layout. With onlyShared, routings from source
// modules are left out.
bool CModMatrixChunkInstance::WriteRoutings(CChunkInstance* node, QVChunkDataParser* parser, bool onlyShared)
{
    if (!node || !parser)
        return false;
    // The entries are gathered first because their count is written ahead of the records.
    std::vector<CModMatrixEntryChunkInstance*> chosen;
    for (int i = 0; i < GetEntryCount(); ++i)
    {
        CModMatrixEntryChunkInstance* e = GetEntry(i);
        CParameter* t = e ? e->GetTargetParameter() : nullptr;
        if (!t || !Inside(t->GetOwner(), node))
            continue;
        if (onlyShared && e->GetSourceNumber() >= kFirstModuleSourceNumber)
            continue;
        chosen.push_back(e);
    }
    CMyMemoryStream stream(256);
    CMyStreamWriter writer(&stream);
    writer.WriteInt16(int16_t(chosen.size()));
    for (CModMatrixEntryChunkInstance* e : chosen)
    {
        CParameter* t = e->GetTargetParameter();
        char nodePath[40] = {};
        // Paths are stored relative to the node, so the blob can be read back into a node at
        // another place. A parameter owned by the node itself has an empty node path and is stored
        // by its id alone.
        t->GetOwner()->GetKeyPath(nodePath, node, 32, '.', 0);
        char relative[80];
        if (nodePath[0])
            std::snprintf(relative, sizeof(relative), "%.31s.%s", nodePath, t->GetId());
        else
            std::snprintf(relative, sizeof(relative), "%s", t->GetId());
        char path[32] = {};
        StrCopy(path, relative, 31);
        writer.Write(path, 32);
        e->SourceParameter().WriteToStream(&writer);
        e->ViaParameter().WriteToStream(&writer);
        const SRoutingValues v = e->GetValues();
        writer.WriteInt16(int16_t(v.mode));
        writer.WriteInt16(int16_t(v.depth));
        writer.WriteInt16(int16_t(v.curve));
        writer.WriteInt16(int16_t(v.disabled));
        writer.WriteInt16(int16_t(v.smoothing));
    }
    parser->SetBlob(GetKey(), stream.GetData(), stream.GetSize());
    return true;
}

// Queues the routings of a blob written by WriteRoutings and puts the path of the receiving node
// in front of the stored ones. No entry changes until ApplyPendingValues runs.
bool CModMatrixChunkInstance::ReadRoutings(CChunkInstance* node, QVChunkDataParser* parser)
{
    const uint8_t* bytes = nullptr;
    int length = 0;
    if (!node || !parser || !parser->GetBlob(GetKey(), &bytes, &length) || !bytes)
        return false;
    CMyMemoryStream stream(bytes, length);
    CMyStreamReader reader(&stream, 0);
    int16_t count = 0;
    if (!reader.ReadInt16(&count) || count < 0)
        return false;
    // Each record takes 58 bytes; a count the blob cannot hold is cut to what it holds.
    const int fits = (length - 2) / 58;
    // A blob of 120 bytes that claims five routings gives (120 - 2) / 58 = 2, so two are read.
    // This also limits what ReserveRoutings allocates for a damaged count.
    const int n = std::min<int>(count, std::max(0, fits));
    ReserveRoutings(n);
    char nodePath[40] = {};
    node->GetKeyPath(nodePath, node->GetTopmost(), 32, '.', 0);
    for (int i = 0; i < n; ++i)
    {
        char relative[33] = {}, source[9] = {}, via[9] = {};
        int16_t mode = 0, depth = 0, curve = 8192, disabled = 0, smoothing = 0;
        if (!reader.ReadString(relative, 32, false) || !reader.ReadString(source, 8, false) ||
            !reader.ReadString(via, 8, false) || !reader.ReadInt16(&mode) || !reader.ReadInt16(&depth) ||
            !reader.ReadInt16(&curve) || !reader.ReadInt16(&disabled) || !reader.ReadInt16(&smoothing))
            break;
        char path[80] = {};
        // A routing saved without a path keeps an empty one; with the node's path in front it
        // would look like a target.
        if (relative[0])
        {
            if (nodePath[0])
                std::snprintf(path, sizeof(path), "%s.%s", nodePath, relative);
            else
                std::snprintf(path, sizeof(path), "%s", relative);
            path[31] = 0;
        }
        AddRouting(path, source, via, depth, curve, mode);
        // AddRouting has no arguments for these two values, so they are set on the record it has
        // just queued, the last one.
        m_routings[size_t(m_queuedCount - 1)]->disabled = disabled;
        m_routings[size_t(m_queuedCount - 1)]->smoothing = smoothing;
    }
    return true;
}

// -- selection of entries ---------------------------------------------------------------------------

void CModMatrixChunkInstance::SelectEntriesOf(CChunkInstance* node, bool onlyShared,
                                              std::vector<CModMatrixEntryChunkInstance*>& out) const
{
    if (!node)
        return;
    int32_t sourceValue = -1;
    CChunkInstance* sourceLayer = nullptr;
    if (auto* source = dynamic_cast<CModulationSourceChunkInstance*>(node))
    {
        // Source index 4 gives the raw value 640 to compare with. The layer is compared as well,
        // because the same number in another layer means another source.
        sourceValue = (source->GetSourceIndex() + 1) * 128;
        sourceLayer = LayerOf(node);
    }
    for (int i = 0; i < GetEntryCount(); ++i)
    {
        CModMatrixEntryChunkInstance* e = GetEntry(i);
        CParameter* t = e ? e->GetTargetParameter() : nullptr;
        if (!t)
            continue;
        const bool bySource = sourceValue >= 0 && e->GetSourceValue() == sourceValue &&
                              (sourceLayer ? GetParameterLayer(t) == sourceLayer : true);
        const bool byTarget = Inside(t->GetOwner(), node);
        if (bySource || (byTarget && (!onlyShared || e->GetSourceNumber() <= 36)))
            out.push_back(e);
    }
}

void CModMatrixChunkInstance::RemoveModulationsOf(CChunkInstance* node, bool notify, bool lock)
{
    if (lock)
        LockTree();
    // The entries are chosen before the first is removed, since removal changes the indexes that
    // the selection runs over.
    std::vector<CModMatrixEntryChunkInstance*> chosen;
    SelectEntriesOf(node, false, chosen);
    if (!chosen.empty())
    {
        std::vector<CChunkInstance*> nodes(chosen.begin(), chosen.end());
        RemoveItems(nodes, notify, false);
    }
    if (lock)
        UnlockTree();
}

void CModMatrixChunkInstance::ForgetTargetsWithin(const CChunkInstance* node)
{
    for (int i = 0; i < GetEntryCount(); ++i)
        if (CModMatrixEntryChunkInstance* e = GetEntry(i))
            e->TargetParameter().ForgetTargetsWithin(node);
}

// With retain, an entry that is handed out carries an extra reference, which the caller has to
// release. Without it the pointers are good only while the entries stay in the matrix.
void CModMatrixChunkInstance::CollectModulationsOf(CChunkInstance* node, std::vector<CModMatrixEntryChunkInstance*>& out,
                                                   bool retain, bool onlyShared)
{
    std::vector<CModMatrixEntryChunkInstance*> chosen;
    SelectEntriesOf(node, onlyShared, chosen);
    for (CModMatrixEntryChunkInstance* e : chosen)
    {
        if (retain)
            e->AddRef();
        out.push_back(e);
    }
}

void CModMatrixChunkInstance::CollectModulationsWithKeys(CChunkInstance* source,
                                                         std::vector<CModMatrixEntryChunkInstance*>& entries,
                                                         std::vector<std::string>& keys, bool retain, bool onlyShared)
{
    std::vector<CModMatrixEntryChunkInstance*> chosen;
    SelectEntriesOf(source, onlyShared, chosen);
    for (CModMatrixEntryChunkInstance* e : chosen)
    {
        // The key of the entry before it, so an undo puts it back in its old place.
        const int i = IndexOfEntry(e);
        // Both lists run in step, and an empty key means first place. If B and C are taken out of
        // A, B, C, their keys are "A" and "B", so they must be put back in list order: B has to be
        // there again before C can follow it.
        CChunkInstance* before = i > 0 ? GetChildAt(i - 1) : nullptr;
        if (retain)
            e->AddRef();
        entries.push_back(e);
        keys.emplace_back(before ? before->GetKey() : "");
    }
}

int CModMatrixChunkInstance::CountModulationsInside(CChunkInstance* node) const
{
    int n = 0;
    for (int i = 0; i < GetEntryCount(); ++i)
        if (CModMatrixEntryChunkInstance* e = GetEntry(i))
            if (CParameter* t = e->GetTargetParameter(); t && Inside(t->GetOwner(), node))
                ++n;
    return n;
}

void CModMatrixChunkInstance::GetModulationsOfParameter(CParameter* parameter,
                                                        std::vector<CModMatrixEntryChunkInstance*>& out) const
{
    // Entries with source value 0 are skipped: they point to the parameter but have no source to
    // modulate it with.
    for (int i = 0; i < GetEntryCount(); ++i)
        if (CModMatrixEntryChunkInstance* e = GetEntry(i))
            if (parameter && e->GetTargetParameter() == parameter && e->GetSourceValue() != 0)
                out.push_back(e);
}

// Counts afresh how often the source modules of the layers are used, in three steps: set the
// counts to zero, add the source and via of the entries that have a target, then add the inputs of
// source modules that read another source. An entry that uses one module as both source and via
// adds two.
void CModMatrixChunkInstance::UpdateSourceUseCounts()
{
    CMasterChunkInstance* root = Master();
    if (!root)
        return;
    const int layers = root->GetLayerCount();
    for (int l = 0; l < layers; ++l)
        if (CModulationSourceCollectionChunkInstance* sources = GetLayerSources(root->GetLayer(l)))
            for (int i = 0; i < sources->GetChildCount(); ++i)
                if (CModulationSourceChunkInstance* s = sources->GetSource(i))
                    s->SetUseCount(0);
    auto count = [](CChunkInstance* layer, int number) {
        CModulationSourceCollectionChunkInstance* sources = GetLayerSources(layer);
        // Numbers below the first module number, including -1 for none, belong to no source module
        // and are not counted.
        if (!sources || number < kFirstModuleSourceNumber)
            return;
        if (CModulationSourceChunkInstance* s = sources->GetSource(number - kFirstModuleSourceNumber))
            s->SetUseCount(s->GetUseCount() + 1);
    };
    for (int i = 0; i < GetEntryCount(); ++i)
    {
        CModMatrixEntryChunkInstance* e = GetEntry(i);
        if (!e || !e->GetTargetParameter())
            continue;
        CChunkInstance* layer = e->GetSourceLayer(false);
        count(layer, e->GetSourceNumber());
        count(layer, e->GetViaNumber());
    }
    for (int l = 0; l < layers; ++l)
    {
        CChunkInstance* layer = root->GetLayer(l);
        if (CModulationSourceCollectionChunkInstance* sources = GetLayerSources(layer))
            for (int i = 0; i < sources->GetChildCount(); ++i)
            {
                int used = -1;
                if (CModulationSourceChunkInstance* s = sources->GetSource(i); s && s->GetInputSource(&used))
                    count(layer, used);
            }
    }
}

// Renumbers the uses of a layer's sources from number `first` on. The step is in raw units, so 128
// is one number up: a raw 640, number 4, becomes 768, number 5. Entries whose targets lie in other
// layers keep their numbers, as those count other sources.
void CModMatrixChunkInstance::ShiftSourceNumbers(CChunkInstance* layer, int first, int step)
{
    for (int i = 0; i < GetEntryCount(); ++i)
    {
        CModMatrixEntryChunkInstance* e = GetEntry(i);
        CParameter* t = e ? e->GetTargetParameter() : nullptr;
        if (!t || GetParameterLayer(t) != layer)
            continue;
        SRoutingValues v = e->GetValues();
        bool changed = false;
        if (e->GetSourceNumber() >= first)
            v.source += step, changed = true;
        if (e->GetViaNumber() >= first)
            v.via += step, changed = true;
        if (changed)
        {
            // SetValues also stores the key that belongs to the shifted number, so the layer's
            // sources must already stand in their new order when the shift runs.
            e->SetValues(v);
            UpdateSlot(i, t, v);
        }
    }
    // Source modules that read another source (the key scaler's input, the noise LFO's
    // external source) hold its number too: it moves with the numbering.
    bool inputsMoved = false;
    if (CModulationSourceCollectionChunkInstance* sources = GetLayerSources(layer))
        for (int i = 0; i < sources->GetChildCount(); ++i)
        {
            CChunkInstance* node = sources->GetSource(i);
            for (int k = 0; node && k < node->GetParameterCount(); ++k)
            {
                auto* p = dynamic_cast<CModulationSourceParameter*>(node->GetParameter(k));
                const int number = p ? (p->GetValue() >> kParameterStepShift) - 1 : -1;
                if (number < 0 || number < first)
                    continue;
                // SetIntValue takes whole steps here and not raw units, hence step / 128. Number 4
                // with a step of 128 gives 4 + 1 + 1 = 6 steps, which reads back as number 5.
                p->SetIntValue(std::max(number + 1 + step / 128, 0));
                inputsMoved = true;
            }
        }
    if (inputsMoved)
        UpdateSourceUseCounts();
}

void CModMatrixChunkInstance::OnSourceInserted(CModulationSourceChunkInstance* source)
{
    if (!source)
        return;
    // Sources at the new one's place and after it move one step up.
    ShiftSourceNumbers(LayerOf(source), source->GetSourceIndex(), 128);
}

void CModMatrixChunkInstance::OnSourceRemoved(CModulationSourceChunkInstance* source)
{
    if (!source)
        return;
    CChunkInstance* layer = LayerOf(source);
    if (!layer)
        layer = source->GetParent() ? LayerOf(source->GetParent()) : nullptr;
    // Sources after the removed one move one step down.
    ShiftSourceNumbers(layer, source->GetSourceIndex() + 1, -128);
}

// -- routing operations -----------------------------------------------------------------------------

int CModMatrixChunkInstance::FindModulation(CParameter* target, int sourceStep) const
{
    for (int i = 0; i < GetEntryCount(); ++i)
        if (CModMatrixEntryChunkInstance* e = GetEntry(i))
            if (target && e->GetTargetParameter() == target && (e->GetSourceValue() >> kParameterStepShift) == sourceStep)
                return i;
    return -1;
}

void CModMatrixChunkInstance::FindModulationTargets(int sourceStep, int layerIndex, std::vector<CParameter*>* targets,
                                                    std::vector<int>* indexes, int maximum) const
{
    CMasterChunkInstance* root = Master();
    CChunkInstance* layer = (layerIndex >= 0 && root && layerIndex < root->GetLayerCount()) ? root->GetLayer(layerIndex)
                                                                                           : nullptr;
    int found = 0;
    for (int i = 0; i < GetEntryCount(); ++i)
    {
        CModMatrixEntryChunkInstance* e = GetEntry(i);
        CParameter* t = e ? e->GetTargetParameter() : nullptr;
        if (!t || (e->GetSourceValue() >> kParameterStepShift) != sourceStep)
            continue;
        if (layerIndex >= 0 && GetParameterLayer(t) != layer)
            continue;
        if (targets)
            targets->push_back(t);
        if (indexes)
            indexes->push_back(i);
        if (maximum > 0 && ++found >= maximum)
            break;
    }
}

// Returns the index of the entry used. An entry with the same target and source is returned as it
// stands, without taking the new values; otherwise the first entry without a target is filled, or
// a new one is appended.
int CModMatrixChunkInstance::AddModulation(CParameter* target, const SRoutingValues& values, bool notify, bool lock)
{
    if (lock)
        LockTree();
    int chosen = -1;
    for (int i = 0; i < GetEntryCount(); ++i)
    {
        CModMatrixEntryChunkInstance* e = GetEntry(i);
        if (!e)
            continue;
        if (e->GetTargetParameter() == target && target && e->GetSourceValue() == values.source)
        {
            if (lock)
                UnlockTree();
            return i;
        }
        if (chosen < 0 && !e->GetTargetParameter())
            chosen = i;
    }
    if (chosen < 0)
    {
        AddNewItem(CT_MOD_MATRIX_ENTRY, -1, notify, false);
        chosen = GetEntryCount() - 1;
    }
    CModMatrixEntryChunkInstance* e = GetEntry(chosen);
    if (e)
    {
        SRoutingValues v = values;
        if (v.depth < 0 && target)
            v.depth = NewRoutingDepth(target);
        InsertSlot(chosen, target, v);
        e->SetTarget(target);
        e->SetValues(v);
    }
    if (lock)
        UnlockTree();
    return e ? chosen : -1;
}

// This inserts a slot and removes none, so it suits an entry that has no slot yet.
// UpdateModulation is the one for entries that do.
int CModMatrixChunkInstance::SetModulation(int index, CParameter* target, const SRoutingValues& values)
{
    CModMatrixEntryChunkInstance* e = GetEntry(index);
    if (!e)
        return GetEntryCount();
    e->SetTarget(target);
    e->SetValues(values);
    InsertSlot(index, target, values);
    return GetEntryCount();
}

bool CModMatrixChunkInstance::UpdateModulation(int index, CParameter* target, SRoutingValues v)
{
    CModMatrixEntryChunkInstance* e = GetEntry(index);
    if (!e)
        return false;
    // The order of the two depth rules matters: in scaling mode a depth of -1 becomes 0 here, so a
    // depth is derived from the target in the other modes only.
    if (v.mode == 0)
        v.depth = std::clamp(v.depth, 0, kParameterFullScale);
    if (v.depth < 0 && target)
        v.depth = NewRoutingDepth(target);
    CParameter* old = e->GetTargetParameter();
    // The old target is read and its slot removed before SetTarget, after which the entry no
    // longer knows where that slot was. With a null target the work ends there, which is how
    // routings are cleared.
    if (old && old != target)
        RemoveSlot(index, old);
    e->SetTarget(target);
    e->SetValues(v);
    if (old == target)
        UpdateSlot(index, target, v);
    else if (target)
        InsertSlot(index, target, v);
    return true;
}

bool CModMatrixChunkInstance::SetModulationTarget(int index, CParameter* oldTarget, CParameter* newTarget)
{
    CModMatrixEntryChunkInstance* e = GetEntry(index);
    if (!e)
        return false;
    if (oldTarget == newTarget)
    {
        e->SetTarget(newTarget);
        return true;
    }
    // The old slot's number counts the entries before this one; it is the same before and after.
    RemoveSlot(index, oldTarget);
    e->SetTarget(newTarget);
    InsertSlot(index, newTarget, e->GetValues());
    return true;
}

bool CModMatrixChunkInstance::RemoveModulation(CParameter* target, int slot)
{
    auto* mp = dynamic_cast<CModulateableParameter*>(target);
    const SModulationSlot* s = mp ? mp->GetModulationSlot(slot) : nullptr;
    if (!s)
        return false;
    // The slot leads back to its entry by target and source number. The entry stays in the matrix
    // without a target, so the indexes of the others do not move.
    const int number = s->source;
    for (int i = 0; i < GetEntryCount(); ++i)
    {
        CModMatrixEntryChunkInstance* e = GetEntry(i);
        if (e && e->GetTargetParameter() == target && e->GetSourceNumber() == number)
        {
            SRoutingValues v = e->GetValues();
            v.mode = 128;
            v.depth = 8192;
            v.curve = 8192;
            v.disabled = 0;
            v.smoothing = 0;
            return UpdateModulation(i, nullptr, v);
        }
    }
    return false;
}

bool CModMatrixChunkInstance::ClearModulation(int index)
{
    if (index >= 0 && index < GetEntryCount())
        UpdateModulation(index, nullptr, SRoutingValues());
    return true;
}

void CModMatrixChunkInstance::RemoveAllModulations(CParameter* target)
{
    auto* mp = dynamic_cast<CModulateableParameter*>(target);
    if (!mp)
        return;
    // Counting down keeps the slots still to be visited at their numbers while others are removed.
    for (int slot = mp->GetModulationCount() - 1; slot >= 0; --slot)
        RemoveModulation(target, slot);
}

void CModMatrixChunkInstance::CompactModulations(bool lock)
{
    int filled = 0;
    for (int i = 0; i < GetEntryCount(); ++i)
    {
        CModMatrixEntryChunkInstance* e = GetEntry(i);
        if (!e || !e->GetTargetParameter())
            continue;
        if (i != filled)
        {
            CModMatrixEntryChunkInstance* to = GetEntry(filled);
            // No slot has to move: entries close up without passing each other, so those of one
            // target keep their order and with it their slot numbers.
            to->SetTarget(e->GetTargetParameter());
            to->SetValues(e->GetValues());
            e->SetTarget(nullptr);
        }
        ++filled;
    }
    if (filled < GetEntryCount())
        SetItemCount(filled, true, lock);
}

void CModMatrixChunkInstance::ReapplyModulations()
{
    // Slots are rebuilt from the entries, so a target's slots always follow entry order.
    std::set<CModulateableParameter*> targets;
    for (int i = 0; i < GetEntryCount(); ++i)
        if (CModMatrixEntryChunkInstance* e = GetEntry(i))
            if (CModulateableParameter* t = e->GetTarget())
                targets.insert(t);
    // The targets are all emptied before the first insertion, so InsertSlot appends in entry
    // order. Parameters that no entry points to any more are not reached, so their slots must be
    // removed beforehand.
    for (CModulateableParameter* t : targets)
        t->ClearModulations();
    for (int i = 0; i < GetEntryCount(); ++i)
    {
        CModMatrixEntryChunkInstance* e = GetEntry(i);
        if (!e)
            continue;
        SRoutingValues v = e->GetValues();
        CParameter* target = e->GetTargetParameter();
        if (v.mode == 0)
            v.depth = std::clamp(v.depth, 0, kParameterFullScale);
        if (v.depth < 0)
            v.depth = NewRoutingDepth(target);
        e->SetValues(v);
        e->SetTarget(target);
        if (target)
            InsertSlot(i, target, v);
    }
    UpdateSourceUseCounts();
}

void CModMatrixChunkInstance::SetDefaultModulations(bool set)
{
    CChunkInstance* root = GetTopmost();
    root->ResetModulations();
    if (!set)
        return;
    if (CChunkInstance* layer = root->GetLayer(0))
        layer->AddDefaultModulations(true);
}

// -- collection overrides ----------------------------------------------------------------------------

void CModMatrixChunkInstance::SetItemCount(int count, bool notify, bool lock)
{
    if (lock)
        LockTree();
    // Entries beyond the new count let go of their targets while they are still in the collection,
    // so OnChildRemoved finds no target on them. A negative count is treated as 0.
    for (int i = std::max(0, count); i < GetEntryCount(); ++i)
        if (CModMatrixEntryChunkInstance* e = GetEntry(i))
            e->SetTarget(nullptr);
    CCollectionChunkInstance::SetItemCount(count, notify, false);
    if (lock)
    {
        OnItemsChanged();
        UnlockTree();
    }
}

void CModMatrixChunkInstance::FlushCollectionChanges()
{
    // Deferred additions and removals of entries only; the entries have nothing to flush.
    CCollectionChunkInstance::FlushCollectionChanges();
}

void CModMatrixChunkInstance::ResetToDefaults(bool apply)
{
    SetState(kChunkStateReset);
    // The state is not yet "applied" here, so OnItemsChanged skips the use counts while the two
    // entries are being set up.
    SetItemCount(2, false, true);
    m_queuedCount = 0;
    CContainerChunkInstance::ResetToDefaults(apply);
    SetState(kChunkStateApplied);
}

bool CModMatrixChunkInstance::ReadFromParser(QVChunkDataParser* parser, int version, int mode, const char* path)
{
    SetState(kChunkStateReading);
    // A queue left over from an earlier import would otherwise be turned into entries in place of
    // those read now.
    m_queuedCount = 0;
    return CCollectionChunkInstance::ReadFromParser(parser, version, mode, path);
}

void CModMatrixChunkInstance::UpgradeFromVersion(int version)
{
    CMasterChunkInstance* root = Master();
    if (version < 71 && root)
        for (int i = 0; i < GetEntryCount(); ++i)
        {
            CModMatrixEntryChunkInstance* e = GetEntry(i);
            if (!e || !e->GetTargetPath()[0])
                continue;
            if (const char* renamed = root->LookupParameterRename(e->GetTargetPath()))
                e->TargetParameter().SetPendingText(renamed, version);
        }
    CCollectionChunkInstance::UpgradeFromVersion(version);
}

bool CModMatrixChunkInstance::ApplyPendingValues()
{
    CMasterChunkInstance* root = Master();
    CParameter* volume = root ? root->FindParameter("mvlm") : nullptr;
    const int32_t volumeValue = volume ? volume->GetValue() : 0;
    bool routesVolume = false;
    const int n = m_queuedCount;
    if (n > 0)
    {
        int first = 0;
        // When the whole tree is being loaded, the queue replaces the entries; otherwise it is
        // appended. With three entries and two queued routings the new ones go to 3 and 4.
        if (!root || root->IsWholeTreeQueued())
            SetItemCount(n, false, true);
        else
        {
            first = GetEntryCount();
            SetItemCount(first + n, false, false);
        }
        for (int k = 0; k < n; ++k)
        {
            CModMatrixEntryChunkInstance* e = GetEntry(first + k);
            const SMatrixRouting& r = *m_routings[size_t(k)];
            if (!e)
                continue;
            e->DepthParameter().SetPendingRaw(r.depth);
            e->CurveParameter().SetPendingRaw(r.curve);
            e->ModeParameter().SetPendingRaw(r.mode);
            CParameter* target = ResolvePath(r.targetPath);
            if (target)
                e->TargetParameter().SetPendingTarget(target);
            else
                e->TargetParameter().SetPendingText("", 0);
            // Names stay pending until the entry applies them, after its target has settled the
            // layer.
            e->SourceParameter().SetPendingName(r.sourceName);
            e->ViaParameter().SetPendingName(r.viaName);
            if (std::strncmp(r.targetPath, "mvlm", 4) == 0)
                routesVolume = true;
        }
        m_queuedCount = 0;
    }
    else
    {
        for (int i = 0; i < GetEntryCount(); ++i)
            if (CModMatrixEntryChunkInstance* e = GetEntry(i))
                if (std::strncmp(e->GetTargetPath(), "mvlm", 4) == 0)
                    routesVolume = true;
    }
    // A value below 128 stays as it is only if a routing targets this parameter. Without one, a
    // value of 100 becomes 8192, while 128 is left alone.
    if (volume && volumeValue < 128 && !routesVolume)
    {
        volume->SetPendingValue(8192);
        volume->ApplyPendingValue();
    }
    const bool result = CCollectionChunkInstance::ApplyPendingValues();
    SetState(kChunkStateApplied);
    return result;
}

// An entry that comes in with a target already set brings its slot back to that parameter.
void CModMatrixChunkInstance::OnChildAdded(CChunkInstance* node, int)
{
    auto* e = dynamic_cast<CModMatrixEntryChunkInstance*>(node);
    if (CModulateableParameter* t = e ? e->GetTarget() : nullptr)
    {
        const SRoutingValues v = e->GetValues();
        t->SetModulationBySource(v.depth, v.source, v.via, v.curve, v.mode, v.disabled, v.smoothing);
    }
}

void CModMatrixChunkInstance::OnChildRemoved(CChunkInstance* node, int)
{
    auto* e = dynamic_cast<CModMatrixEntryChunkInstance*>(node);
    if (CModulateableParameter* t = e ? e->GetTarget() : nullptr)
    {
        const int slot = t->FindModulationBySource(e->GetSourceValue() >> kParameterStepShift);
        if (slot >= 0)
            t->RemoveModulationSlot(slot);
    }
}

// During reading or a reset the entries are incomplete, so counting waits for the applied state.
void CModMatrixChunkInstance::OnItemsChanged()
{
    if (GetState() == kChunkStateApplied)
        UpdateSourceUseCounts();
}

// The matrix constructor takes a smoothing table and the entry's does not, hence the two kinds of
// maker.
void RegisterMatrixCreators()
{
    SetChunkInstanceCreator(CT_MOD_MATRIX_ENTRY, MakeNodeWithoutTable<CModMatrixEntryChunkInstance>);
    SetChunkInstanceCreator(CT_MOD_MATRIX, MakeNode<CModMatrixChunkInstance>);
}
