/*
 * Implements the parameter kinds whose value is more than a number: text, an effect slot that owns
 * a live effect, a modulation source and target, and the port that links synth modules. Preset
 * data goes from a codec or a binary stream into pending text, ids, nodes or effects, and a later
 * apply step turns these into live pointers and values. Names are resolved that late because the
 * node or module they refer to may not exist while the tree is still being read. Sources depend on
 * targets, since a matrix entry's source list comes from the layer of its target. Writers
 * generally rebuild the stored name from the live state, so what is saved follows the current
 * tree.
 */
#include "presettree/ParameterKinds.h"

#include <cstdio>
#include <algorithm>
#include <atomic>
#include <cstring>

#include "dsp/ParameterScale.h"
#include "foundation/Hash.h"
#include "foundation/Numeric.h"
#include "foundation/RegistrationHooks.h"
#include "foundation/Stream.h"
#include "foundation/Text.h"
#include "presettree/ChunkInstance.h"
#include "presettree/ContainerChunkInstance.h"
#include "presettree/LayerRuntime.h"
#include "presettree/QVChunkDataParser.h"
#include "presettree/SynthModule.h"
#include "presettree/SynthModuleCollection.h"

namespace
{
// A name passed in wins over the built one. Otherwise the result is owner path, dot and id; the
// dot is added even when the path is empty, unlike in GetParameterIdPath. Readers and writers both
// come through here, so a change to the form has to suit presets already stored.
void CodecName(const CParameter* p, const char* name, char* out, int size)
{
    if (name)
    {
        StrCopy(out, name, size - 1);
        return;
    }
    out[0] = 0;
    if (CChunkInstance* owner = p->GetOwner())
    {
        char path[64];
        owner->GetKeyPath(path, nullptr, 32, '.', 0);
        StrCopy(out, path, 32);
        StrAppend(out, ".", size - 1);
    }
    StrAppend(out, p->GetId(), size - 1);
}

// Depth-first search that tests a node's own parameters before its children, so the first match in
// that order wins. Returns null for a null node or an unknown hash.
CParameter* FindByIdHash(CChunkInstance* node, uint32_t hash)
{
    if (!node)
        return nullptr;
    for (int i = 0; i < node->GetParameterCount(); ++i)
        if (CParameter* p = node->GetParameter(i); p && p->GetIdHash() == hash)
            return p;
    for (int i = 0; i < node->GetChildCount(); ++i)
    {
        CChunkInstance* child = node->GetChild(i);
        // A node can be listed here while its parent is another one; it is then searched below its
        // parent, not here.
        if (child && child->GetParent() == node)
            if (CParameter* p = FindByIdHash(child, hash))
                return p;
    }
    return nullptr;
}

// Effect type -> chunk type of its node.
const int kEffectChunkTypes[14] = {CT_UNKNOWN, CT_DISTORTION, CT_LOFI,       CT_ENSEMBLE, CT_PHASER,
                                   CT_EQ,      CT_VOCODER,    CT_ECHO,       CT_CHORUS,   CT_TREMOLO,
                                   CT_REVERB,  CT_COMPRESSOR, CT_FILTER_BANK, CT_HARMONIC_EXCITER};
}  // namespace

namespace
{
// Null until a creator is registered. The release store and acquire load make whatever the
// registering thread prepared beforehand visible to the thread that creates an effect.
std::atomic<EffectCreator> g_effectCreator{nullptr};

// Without a registered creator the result is null, and the slot takes its value with no effect
// behind it.
CChunkObject* CreateEffect(CChunkObject* owner, const char* key, const char* name, int effectType)
{
    EffectCreator create = g_effectCreator.load(std::memory_order_acquire);
    return create ? create(owner, key, name, effectType) : nullptr;
}
}  // namespace

void SetEffectCreator(EffectCreator creator)
{
    g_effectCreator.store(creator, std::memory_order_release);
    NoteRegistrationHook(kHookEffectCreator, creator != nullptr);
}

int GetEffectChunkType(int effectType)
{
    // Types outside 0 to 13 map to the unknown chunk type, the same entry as type 0, the empty
    // slot.
    return (effectType >= 0 && effectType < 14) ? kEffectChunkTypes[effectType] : CT_UNKNOWN;
}

void GetParameterMessagePath(const CParameter* parameter, char* out, int size)
{
    if (!out || size <= 0)
        return;
    out[0] = 0;
    if (!parameter)
        return;
    char path[64] = {};
    if (CChunkInstance* owner = parameter->GetOwner())
        owner->GetKeyPath(path, nullptr, sizeof(path), '.', 0);
    // The dot is left out for an empty path, and snprintf cuts the result to the buffer and
    // terminates it.
    std::snprintf(out, size_t(size), "%s%s%s", path, path[0] ? "." : "", parameter->GetId());
}

// Builds the short path that modulation targets store and hash. Unlike GetParameterMessagePath it
// does not test the buffer, so the caller must pass at least one byte.
void GetParameterIdPath(const CParameter* parameter, char* out, int size)
{
    out[0] = 0;
    if (!parameter)
        return;
    if (CChunkInstance* owner = parameter->GetOwner())
    {
        char path[64];
        owner->GetKeyPath(path, nullptr, 32, '.', 0);
        // The path is held to 15 characters so that the id still has room: in a 32-byte buffer, 15
        // plus the dot leave 15 for the id and one byte for the terminator.
        StrCopy(out, path, std::min(15, size - 1));
        if (path[0])  // a parameter of the root is named by its id alone
            StrAppend(out, ".", size - 1);
    }
    StrAppend(out, parameter->GetId(), size - 1);
}

// ---- String ---------------------------------------------------------------------------------

int CStringParameter::GetMaxLength() const
{
    if (!m_definition)
        return 32;
    // A negative length from the definition becomes 0, so the buffer built from it still has its
    // one byte for the terminator.
    return m_definition->type == PT_HOST ? 32 : std::max(0, m_definition->maxLength);
}

// Allocates once and leaves existing text alone. Afterwards the buffer is never empty, which
// GetText and the size arithmetic in ReadFromStream rely on.
void CStringParameter::EnsureBuffer()
{
    if (m_text.empty())
        m_text.assign(size_t(GetMaxLength()) + 1, 0);
}

// Not const because it may allocate. The pointer is good until Bind assigns the buffer anew.
const char* CStringParameter::GetText()
{
    EnsureBuffer();
    return m_text.data();
}

uint32_t CStringParameter::Bind(CChunkInstance* owner, int index)
{
    // The base call comes first because the buffer length is taken from the definition that
    // binding supplies.
    const uint32_t hash = CParameter::Bind(owner, index);
    m_text.assign(size_t(GetMaxLength()) + 1, 0);
    return hash;
}

// There is no pending text for this kind, so the default is set at once whatever the flag says,
// and without a notification.
void CStringParameter::Reset(bool)
{
    SetValueFromText(m_definition ? m_definition->defaultText : "", false);
}

bool CStringParameter::SetValueFromText(const char* text, bool notify)
{
    if (!text)
        return false;
    EnsureBuffer();
    // Copied before the buffer is overwritten, since the owner is told the old text as well as the
    // new one.
    const std::string old(m_text.data());
    // Equal hashes count as equal text and skip the copy. The notification below is sent either
    // way when asked for.
    if (HashString(text) != HashString(m_text.data()))
    {
        StrCopy(m_text.data(), text, GetMaxLength() - 1);
        // The layer keeps a list of source names; renaming a modulation source has to invalidate
        // it or the old name would still be offered.
        if (m_owner && m_owner->GetNameParameter() == this && m_owner->GetCategory() == kCategoryModulationSource)
        {
            CChunkInstance* layerNode = m_owner->GetLayerChunkInstance();
            if (ILayerRuntime* layer = GetLayerRuntime(layerNode))
                layer->InvalidateSourceNames();
        }
    }
    if (notify && m_owner)
        m_owner->OnParameterTextChanged(m_index, old.c_str(), text, true);
    return true;
}

void CStringParameter::GetValueText(char* out, int maxLength, int)
{
    if (out)
        StrCopy(out, m_text.empty() ? "" : m_text.data(), maxLength);
}

bool CStringParameter::ReadFromParser(QVChunkDataParser* codec, int, int, const char* name, bool)
{
    if (!codec)
        return false;
    EnsureBuffer();
    char built[96];
    CodecName(this, name, built, sizeof(built));
    return codec->GetString(built, m_text.data(), GetMaxLength());
}

bool CStringParameter::WriteToParser(QVChunkDataParser* codec, const char* name, bool)
{
    if (!codec)
        return false;
    char built[96];
    CodecName(this, name, built, sizeof(built));
    codec->SetString(built, GetText());
    return true;
}

bool CStringParameter::WriteToStream(CMyStreamWriter* writer)
{
    if (!writer)
        return false;
    const char* text = GetText();
    const int length = int(std::strlen(text));
    // Rounds up to an even count that leaves room for a terminator: 5 characters give 6 bytes, 4
    // also give 6, and empty text gives 2. The vector is zero-filled, so the padding is zeros.
    const int count = (length / 2) * 2 + 2;
    std::vector<char> bytes(size_t(count), 0);
    std::memcpy(bytes.data(), text, size_t(length));
    writer->WriteInt16(int16_t(count));
    writer->Write(bytes.data(), count);
    return true;
}

bool CStringParameter::ReadFromStream(CMyStreamReader* reader, int)
{
    if (!reader)
        return false;
    EnsureBuffer();
    int16_t count = 0;
    // A missing or non-positive count keeps the present text and still reports success.
    if (!reader->ReadInt16(&count) || count <= 0)
        return true;
    std::vector<char> bytes(size_t(count), 0);
    reader->Read(bytes.data(), count);
    // The full count was read from the stream, so the next field starts in the right place, but
    // what exceeds the buffer is dropped. One byte stays free for the terminator.
    const size_t keep = std::min(size_t(count), m_text.size() - 1);
    std::memcpy(m_text.data(), bytes.data(), keep);
    m_text[keep] = 0;
    m_text.back() = 0;
    return true;
}

// ---- Effect slot ------------------------------------------------------------------------------

CEffectParameter::~CEffectParameter()
{
    // After an apply both pointers name the same effect and share one reference, so it may be
    // released once only.
    if (m_pendingEffect && m_pendingEffect != m_effect)
        m_pendingEffect->Release();
    if (m_effect)
        m_effect->Release();
    DropPendingNode();
}

CChunkInstance* CEffectParameter::GetEffectChunkInstance() const
{
    return m_effect ? m_effect->GetChunkInstance() : nullptr;
}

CChunkInstance* CEffectParameter::GetPendingEffectChunkInstance() const
{
    // A real pending effect takes precedence over the bare node that a parser read leaves behind.
    return m_pendingEffect ? m_pendingEffect->GetChunkInstance() : m_pendingNode;
}

// Once the tree is applied, a slot's effect coming and going is told to the tree's listeners
// (the editor follows the rack); while a preset is read nobody is told.
void CEffectParameter::AttachEffectNode(CChunkObject* effect)
{
    CChunkInstance* node = effect ? effect->GetChunkInstance() : nullptr;
    if (!node || !m_owner || !m_owner->IsContainer())
        return;
    auto* rack = static_cast<CContainerChunkInstance*>(m_owner);
    // A slot applied again with the same effect (a value read without an effect of its own, a
    // swapped slot) keeps its one entry: a second would stay behind with its reference when the
    // effect leaves, since the first removal takes the node's parent, and the node would leak.
    if (rack->IndexOfChild(node) >= 0)
        return;
    rack->AddChild(node, m_owner->GetState() == kChunkStateApplied, -1);
}

// Has to run before the effect is released, since it reaches the node through the effect.
void CEffectParameter::DetachEffectNode(CChunkObject* effect)
{
    CChunkInstance* node = effect ? effect->GetChunkInstance() : nullptr;
    if (node && m_owner && m_owner->IsContainer())
        static_cast<CContainerChunkInstance*>(m_owner)->RemoveChild(node, m_owner->GetState() == kChunkStateApplied);
}

void CEffectParameter::DropPendingEffect()
{
    // When the pending effect is also the live one, the reference belongs to m_effect and the
    // pointer is just forgotten.
    if (m_pendingEffect && m_pendingEffect != m_effect)
        m_pendingEffect->Release();
    m_pendingEffect = nullptr;
}

void CEffectParameter::DropPendingNode()
{
    if (m_pendingNode)
    {
        m_pendingNode->Release();
        m_pendingNode = nullptr;
    }
}

// Replaces the pending effect and leaves the live one alone. It does not set m_pendingValue; the
// callers do that.
void CEffectParameter::CreatePendingEffect(int effectType)
{
    DropPendingEffect();
    m_pendingEffect = CreateEffect(m_owner ? m_owner->GetChunkObject() : nullptr, GetId(), GetName(), effectType);
    // Not yet among the rack's children, but its key path names the slot already: renames
    // recorded while an earlier preset is converted point at it.
    if (CChunkInstance* node = m_pendingEffect ? m_pendingEffect->GetChunkInstance() : nullptr)
        if (!node->GetParent() && m_owner && m_owner->IsContainer())
            node->SetParent(static_cast<CContainerChunkInstance*>(m_owner));
}

// Changes the live effect at once, without a pending step. Setting the value it already has does
// nothing, so a running effect is not rebuilt.
void CEffectParameter::SetIntValue(int32_t v)
{
    if (v == m_value)
        return;
    if (m_effect)
    {
        DetachEffectNode(m_effect);
        // Clears the shared pointer before m_effect goes. Otherwise DropPendingEffect below would
        // find it different from the null m_effect and release the same reference a second time.
        if (m_pendingEffect == m_effect)
            m_pendingEffect = nullptr;
        m_effect->Release();
        m_effect = nullptr;
    }
    DropPendingEffect();
    m_value = m_pendingValue = v;
    m_effect = CreateEffect(m_owner ? m_owner->GetChunkObject() : nullptr, GetId(), GetName(), v >> kParameterStepShift);
    // Live and pending now share the one reference that CreateEffect returned.
    m_pendingEffect = m_effect;
    AttachEffectNode(m_effect);
}

bool CEffectParameter::SetValue(float x, bool, bool force)
{
    if (m_locked)
        return false;
    // x is the effect type itself, so 3 gives 384.5, which is cut to 384.
    const int32_t v = TruncToInt(double(x) * 128.0 + 0.5);
    if (v == m_value && !force)
        return false;
    // A forced call with an unchanged value returns early in here and keeps the effect; the owner
    // is notified all the same.
    SetIntValue(v);
    if (m_owner)
        m_owner->OnParameterChanged(m_index, 0.0f, 0.0f, false);
    return true;
}

void CEffectParameter::SetPendingValue(int32_t v)
{
    if (v == m_pendingValue)
        return;
    CreatePendingEffect(v >> kParameterStepShift);
    m_pendingValue = v;
}

void CEffectParameter::ApplyPendingValue()
{
    if (m_pendingValue == m_value)
        return;
    m_value = m_pendingValue;
    CChunkObject* former = m_effect;
    // The pending reference moves to the live pointer without an extra count, so both name one
    // effect from here on. The former one is detached and released only if it is a different
    // effect.
    m_effect = m_pendingEffect;
    if (former && former != m_effect)
    {
        DetachEffectNode(former);
        former->Release();
    }
    AttachEffectNode(m_effect);
}

void CEffectParameter::Reset(bool apply)
{
    const int32_t d = (m_definition ? m_definition->defaultValue : 0) * 128;
    // The pending side is reset whatever the flag says. If it already holds the default, the
    // effect made for it is kept and used by the apply below.
    if (m_pendingValue != d)
    {
        CreatePendingEffect(d >> kParameterStepShift);
        m_pendingValue = d;
    }
    if (apply && m_value != d)
    {
        CChunkObject* former = m_effect;
        m_effect = m_pendingEffect;
        m_value = d;
        if (former && former != m_effect)
        {
            DetachEffectNode(former);
            former->Release();
        }
        AttachEffectNode(m_effect);
    }
}

bool CEffectParameter::ReadFromStream(CMyStreamReader* reader, int)
{
    int16_t s = 0;
    if (!reader || !reader->ReadInt16(&s))
        return false;
    // False covers both a failed read and a value that was already pending; in neither case is an
    // effect built.
    if (s == m_pendingValue)
        return false;
    int type = s >> kParameterStepShift;
    // The version comes from the owner node, not from the argument, which this kind ignores.
    const int stored = m_owner ? m_owner->GetVersion() : kCurrentPresetVersion;
    // In data of versions 66 and 67 type 13 is not accepted and the slot becomes empty: 1664 is
    // type 13 there and turns into 0, while in version 71 it is kept.
    if (type > 12 && (stored == 66 || stored == 67))
        type = 0;
    if (type < 0 || type > 13)
        type = 0;
    CreatePendingEffect(type);
    // Stored again from the type, which drops any remainder: 400 is type 3 and becomes 384.
    m_pendingValue = type * 128;
    return true;
}

// Prepares a node holding an effect's parameters without creating the effect itself. Types outside
// 1 to 13 leave no pending node.
void CEffectParameter::CreatePendingEffectNode(int effectType)
{
    if (effectType <= 0 || effectType > 13)
    {
        DropPendingNode();
        return;
    }
    // Keeps a node that already fits, along with the values in it. The test uses the previous
    // pending value, so callers have to store the new one after this call.
    if (m_pendingNode && effectType == (m_pendingValue >> kParameterStepShift) &&
        m_pendingNode->GetChunkType() == GetEffectChunkType(effectType))
        return;
    DropPendingNode();
    CParameterMetadata* legacy = GetParameterMetadata("Velmora");
    CParameterChunk* description = legacy ? legacy->FindChunk(GetChunkTypeName(GetEffectChunkType(effectType))) : nullptr;
    if (!description || !m_owner)
        return;
    CContainerChunkInstance* parent =
        m_owner->IsContainer() ? static_cast<CContainerChunkInstance*>(m_owner) : nullptr;
    m_pendingNode = description->CreateInstance(parent, GetId(), GetName(), GetName(), m_owner->GetLayerIndex(), 0,
                                                m_owner->GetSmoothingTable());
    // Without its parent the node's key path lacks the rack, and the importer above it is not
    // found: moved entries and the renames of its parameters would miss it.
    if (m_pendingNode && parent)
        m_pendingNode->SetParent(parent);
}

void CEffectParameter::SetLegacyPendingType(int effectType)
{
    const int type = (effectType > 0 && effectType <= 13) ? effectType : 0;
    CreatePendingEffectNode(type);
    // Dropped because GetPendingEffectChunkInstance prefers a pending effect and would otherwise
    // hide the node just made.
    DropPendingEffect();
    m_pendingValue = type * 128;
}

bool CEffectParameter::ReadFromParser(QVChunkDataParser* codec, int version, int mode, const char* name, bool)
{
    // Slots are read from the codec in mode 1 and from version 61 on; otherwise the pending state
    // stays as it was.
    if (!codec || mode != 1 || version < 61)
        return false;
    char built[96];
    CodecName(this, name, built, sizeof(built));
    // A preset with no entry for the slot gets the default type from the definition.
    int32_t s = (m_definition ? m_definition->defaultValue : 0) * 128;
    int16_t word;
    if (codec->GetShort(built, &word))
        s = word;
    CreatePendingEffectNode(s >> kParameterStepShift);
    m_pendingValue = s;
    // The node's own parameters are read under the slot's codec name.
    if (m_pendingNode)
        m_pendingNode->ReadFromParser(codec, version, 1, built);
    return true;
}

// Exchanges live effects and values between two slots without creating, attaching or detaching
// anything.
void CEffectParameter::SwapEffects(CEffectParameter* other)
{
    if (!other || other == this)
        return;
    std::swap(m_value, other->m_value);
    std::swap(m_pendingValue, other->m_pendingValue);
    std::swap(m_effect, other->m_effect);
    // After the swap this slot's pending pointer may be its former live effect, which the other
    // slot now owns. If X was live and pending here, X is now other->m_effect and must not be
    // released; a separate pending effect is.
    if (m_pendingEffect != m_effect && m_pendingEffect && m_pendingEffect != other->m_effect)
        m_pendingEffect->Release();
    if (other->m_pendingEffect != other->m_effect && other->m_pendingEffect &&
        other->m_pendingEffect != m_effect)
        other->m_pendingEffect->Release();
    m_pendingEffect = m_effect;
    other->m_pendingEffect = other->m_effect;
}

// ---- Modulation source ---------------------------------------------------------------------------

ILayerRuntime* CModulationSourceParameter::FindLayer(bool resolvePending)
{
    // Source lists belong to a layer. For a matrix entry that is the layer of the target,
    // parameter 0 of the entry, and not that of the entry itself. When resolving, an unknown
    // target gives null; otherwise a missing target falls back to the entry's own node.
    CChunkInstance* node = m_owner;
    if (m_owner && m_owner->GetChunkType() == CT_MOD_MATRIX_ENTRY)
    {
        auto* target = dynamic_cast<CModulationTargetParameter*>(m_owner->GetParameter(0));
        if (resolvePending)
        {
            if (!target || !target->ResolvePendingTarget())
                return nullptr;
            node = target->GetPendingTarget()->GetOwner();
        }
        else if (target && target->GetTarget())
            node = target->GetTarget()->GetOwner();
    }
    CChunkInstance* layerNode = node ? node->GetLayerChunkInstance() : nullptr;
    return GetLayerRuntime(layerNode);
}

CParameterValueList* CModulationSourceParameter::GetValueList()
{
    ILayerRuntime* layer = FindLayer(false);
    return layer ? layer->GetModulationSourceNames(false) : nullptr;
}

// The live value is a position in the layer's list, while presets store the id, so a changed list
// order does not redirect a saved source. No layer or no item at that position gives an empty id.
void CModulationSourceParameter::SourceIdFromValue()
{
    const CParameterValueList* list = GetValueList();
    const SValueListItem* item = list ? list->GetItem(m_value >> kParameterStepShift) : nullptr;
    StrCopy(m_sourceId, item ? item->id : "", 7);
}

bool CModulationSourceParameter::SetValue(float x, bool notify, bool force)
{
    const bool result = CParameter::SetValue(x, notify, force);
    // Follows the base call because the id is looked up from the value just set.
    SourceIdFromValue();
    return result;
}

// Changes the id alone; the value follows when ApplyPendingValue looks it up. A write before that
// would replace the id with the one the old value names.
void CModulationSourceParameter::SetSourceId(const char* text) { StrCopy(m_sourceId, text, 31); }

void CModulationSourceParameter::Reset(bool apply)
{
    CParameter::Reset(apply);
    m_sourceId[0] = 0;
}

bool CModulationSourceParameter::ReadFromParser(QVChunkDataParser* codec, int, int, const char* name, bool)
{
    if (!codec)
        return false;
    char built[96];
    CodecName(this, name, built, sizeof(built));
    char text[32];
    // Just the id is taken; finding its position waits for ApplyPendingValue. With no entry in the
    // codec the former id stays.
    if (codec->GetString(built, text, sizeof(text)))
        StrCopy(m_sourceId, text, 7);
    return true;
}

bool CModulationSourceParameter::WriteToParser(QVChunkDataParser* codec, const char* name, bool)
{
    if (!codec)
        return false;
    char built[96];
    CodecName(this, name, built, sizeof(built));
    SourceIdFromValue();
    codec->SetString(built, m_sourceId);
    return true;
}

bool CModulationSourceParameter::ReadFromStream(CMyStreamReader* reader, int)
{
    char bytes[8] = {};
    if (!reader || !reader->Read(bytes, 8))
        return false;
    // The field is a fixed 8 bytes and may be full, so the last byte is forced to zero before the
    // bytes are used as text.
    bytes[7] = 0;
    StrCopy(m_sourceId, bytes, 7);
    return true;
}

bool CModulationSourceParameter::WriteToStream(CMyStreamWriter* writer)
{
    if (!writer)
        return false;
    SourceIdFromValue();
    // Zero-filled, so the bytes after a short id are defined in the stream.
    char bytes[8] = {};
    StrCopy(bytes, m_sourceId, 7);
    writer->Write(bytes, 8);
    return true;
}

// Turns the id into a list position. For a matrix entry this resolves the target's pending path on
// the way, so it has to run before the target's own ApplyPendingValue, which empties that path.
void CModulationSourceParameter::ApplyPendingValue()
{
    const bool matrixEntry = m_owner && m_owner->GetChunkType() == CT_MOD_MATRIX_ENTRY;
    ILayerRuntime* layer = FindLayer(matrixEntry);
    if (matrixEntry && !layer)
    {
        auto* target = dynamic_cast<CModulationTargetParameter*>(m_owner->GetParameter(0));
        if (!target || !target->GetPendingTarget())
        {
            m_value = m_pendingValue = 0;
            return;
        }
    }
    const int n = layer ? layer->FindModulationSourceIndex(m_sourceId) : -1;
    // An unknown id gives -1 and so the value 0; a source at index 2 gives 384, list position 3.
    m_value = m_pendingValue = (n + 1) * 128;
}

// ---- Modulation target ------------------------------------------------------------------------------

CChunkInstance* CModulationTargetParameter::Root() const { return m_owner ? m_owner->GetTopmost() : nullptr; }

CParameter* CModulationTargetParameter::FindByHash(uint32_t hash) const { return FindByIdHash(Root(), hash); }

void CModulationTargetParameter::SetTargetByPath(const char* path)
{
    if (!path || !*path)
    {
        m_path[0] = 0;
        m_target = nullptr;
        m_value = 0;
        return;
    }
    StrCopy(m_path, path, 31);
    CChunkInstance* root = Root();
    m_target = root ? root->FindParameter(m_path) : nullptr;
    // The hash is kept as the value even when the path names no parameter and the target stays
    // null.
    m_value = int32_t(HashString(m_path));
}

// Path, value and both pointers are set from the parameter itself, so no search is needed. Null
// clears them.
void CModulationTargetParameter::SetTarget(CParameter* parameter)
{
    if (!parameter)
    {
        m_path[0] = 0;
        m_value = 0;
        m_target = m_pendingTarget = nullptr;
        return;
    }
    GetParameterIdPath(parameter, m_path, sizeof(m_path));
    m_value = int32_t(parameter->GetIdHash());
    m_target = m_pendingTarget = parameter;
}

void CModulationTargetParameter::SetPendingTarget(CParameter* parameter)
{
    m_pendingTarget = parameter;
    if (!parameter)
    {
        m_path[0] = 0;
        m_pendingValue = 0;
        return;
    }
    GetParameterIdPath(parameter, m_path, sizeof(m_path));
    m_pendingValue = int32_t(parameter->GetIdHash());
}

// The path decides: its hash is searched for in the whole tree. The path is left in place, so this
// can be repeated once more of the tree exists. An empty path means no target.
CParameter* CModulationTargetParameter::ResolvePendingTarget()
{
    if (!m_path[0])
    {
        m_pendingValue = 0;
        m_pendingTarget = nullptr;
        return nullptr;
    }
    m_pendingValue = int32_t(HashString(m_path));
    m_pendingTarget = FindByHash(uint32_t(m_pendingValue));
    return m_pendingTarget;
}

// Targets are raw pointers, so this has to run before a subtree's parameters are destroyed. Path
// and values are left as they were.
void CModulationTargetParameter::ForgetTargetsWithin(const CChunkInstance* node)
{
    auto inside = [node](const CParameter* p) { return p && p->GetOwner() && p->GetOwner()->IsDescendantOf(node); };
    if (inside(m_target))
        m_target = nullptr;
    if (inside(m_pendingTarget))
        m_pendingTarget = nullptr;
}

void CModulationTargetParameter::Retarget(CParameter* target)
{
    if (target)
    {
        GetParameterIdPath(target, m_path, sizeof(m_path));
        m_value = int32_t(target->GetIdHash());
    }
    else
    {
        m_path[0] = 0;
        m_value = 0;
    }
    m_target = m_pendingTarget = target;
}

void CModulationTargetParameter::SetIntValue(int32_t hash)
{
    CParameter* target = FindByHash(uint32_t(hash));
    // Setting the same target again changes nothing. A hash that matches no parameter goes on to
    // Retarget with null and clears the target.
    if (target == m_target && target)
        return;
    Retarget(target);
}

void CModulationTargetParameter::SetPendingValue(int32_t hash)
{
    m_pendingTarget = FindByHash(uint32_t(hash));
    m_pendingValue = hash;
}

void CModulationTargetParameter::SetPendingText(const char* text, int)
{
    if (!text)
    {
        m_path[0] = 0;
        m_pendingValue = 0;
        return;
    }
    // No lookup here, as the named parameter may not be in the tree yet; that waits for
    // ResolvePendingTarget or ApplyPendingValue.
    StrCopy(m_path, text, 31);
    m_pendingValue = int32_t(HashString(m_path));
}

void CModulationTargetParameter::ApplyPendingValue()
{
    if (m_pendingValue == -1)
        return;
    CParameter* target = nullptr;
    if (m_path[0])
    {
        m_pendingValue = int32_t(HashString(m_path));
        target = FindByHash(uint32_t(m_pendingValue));
    }
    else
    {
        m_pendingValue = 0;
    }
    // A path that names no parameter leaves no target and the value 0.
    if (!target)
        m_pendingValue = 0;
    m_target = m_pendingTarget = target;
    m_value = m_pendingValue;
    // The path is used up by the apply. Applying again without a new path ends with no target and
    // the value 0.
    m_path[0] = 0;
}

bool CModulationTargetParameter::SetValueFromText(const char* path, bool notify)
{
    CChunkInstance* root = Root();
    CParameter* target = (path && root) ? root->FindParameter(path) : nullptr;
    // Also covers an unknown path while no target is set: both are null, and nobody is notified.
    if (target == m_target)
        return true;
    char old[32];
    // Retarget overwrites m_path, so the old text is saved first for the notification.
    StrCopy(old, m_path, 31);
    Retarget(target);
    if (notify && m_owner)
        m_owner->OnParameterTextChanged(m_index, old, path, false);
    return true;
}

// The pending side and the path are cleared in either case; a live target stays until apply is
// set.
void CModulationTargetParameter::Reset(bool apply)
{
    m_pendingTarget = nullptr;
    m_pendingValue = 0;
    m_path[0] = 0;
    if (apply)
    {
        m_value = 0;
        m_target = nullptr;
    }
}

void CModulationTargetParameter::GetValueText(char* out, int maxLength, int)
{
    if (!out)
        return;
    out[0] = 0;
    if (m_target)
        m_target->GetFullName(out, Root(), maxLength, ':', false);
}

bool CModulationTargetParameter::WriteToParser(QVChunkDataParser* codec, const char* name, bool)
{
    if (!codec)
        return false;
    char built[96];
    CodecName(this, name, built, sizeof(built));
    char path[32] = "";
    // Built from the live target, because m_path is empty after an apply.
    if (m_target)
        GetParameterIdPath(m_target, path, sizeof(path));
    codec->SetString(built, path);
    return true;
}

bool CModulationTargetParameter::WriteToStream(CMyStreamWriter* writer)
{
    if (!writer)
        return false;
    // A fixed field of 32 bytes; the zero fill pads short paths and gives an empty one when there
    // is no target.
    char path[32] = {};
    if (m_target)
        GetParameterIdPath(m_target, path, sizeof(path));
    writer->Write(path, 32);
    return true;
}

bool CModulationTargetParameter::ReadFromParser(QVChunkDataParser* codec, int, int, const char* name, bool)
{
    // Zero rather than -1, so a later ApplyPendingValue does run and resolves the path read here.
    m_pendingValue = 0;
    m_pendingTarget = nullptr;
    if (!codec)
        return true;
    char built[96];
    CodecName(this, name, built, sizeof(built));
    char text[64];
    if (codec->GetString(built, text, sizeof(text)))
        StrCopy(m_path, text, 31);
    return true;
}

bool CModulationTargetParameter::ReadFromStream(CMyStreamReader* reader, int)
{
    m_pendingValue = 0;
    m_pendingTarget = nullptr;
    // One byte longer than the field, so a path that fills all 32 bytes is still terminated.
    char bytes[33] = {};
    if (reader)
        reader->Read(bytes, 32);
    StrCopy(m_path, bytes, 31);
    return true;
}

CParameterValueList* CModulationTargetParameter::GetSourceValueList(bool pending)
{
    CParameter* target = pending ? m_pendingTarget : m_target;
    CChunkInstance* layerNode = nullptr;
    // The sources on offer are those of the target's layer; with no target the list of the root's
    // first layer is used.
    if (target && target->GetOwner())
        layerNode = target->GetOwner()->GetLayerChunkInstance();
    else if (CChunkInstance* root = Root())
        layerNode = root->GetLayer(0);
    ILayerRuntime* layer = GetLayerRuntime(layerNode);
    return layer ? layer->GetModulationSourceNames(false) : nullptr;
}

// ---- Module port --------------------------------------------------------------------------------------

void CModulePortParameter::BindPort(CChunkInstance* owner, int index, int direction, int kind, int portIndex,
                                    CSynthModule* module, const char* displayName)
{
    Bind(owner, index);
    m_direction = direction;
    m_kind = kind;
    m_portIndex = portIndex;
    m_module = module;
    m_displayName = displayName ? displayName : "";
}

int CModulePortParameter::CountDistinctModules() const
{
    // An output port can list one module more than once, when several ports of that module are
    // connected to the same source.
    std::vector<CSynthModule*> distinct;
    for (CSynthModule* m : m_modules)
        if (std::find(distinct.begin(), distinct.end(), m) == distinct.end())
            distinct.push_back(m);
    return int(distinct.size());
}

// Joins the module keys with commas, the form ParseConnections splits again. Text beyond 63
// characters is cut.
void CModulePortParameter::RebuildText()
{
    std::string text;
    for (CSynthModule* m : m_modules)
    {
        if (!text.empty())
            text += ',';
        text += m->GetKey();
    }
    StrCopy(m_text, text.c_str(), 63);
}

// Links both ends: the source goes into this port's list and this port's module into the source's
// output list. Returns true without a notification if the link exists already.
bool CModulePortParameter::Connect(CSynthModule* module, bool notify)
{
    if (!module || !module->GetOutputPort())
        return false;
    if (std::find(m_modules.begin(), m_modules.end(), module) != m_modules.end())
        return true;
    // A connection from a module this port's module already feeds would close a loop.
    const bool ownModulator = m_owner && m_owner->GetChunkType() == CT_MODULATOR && module == m_module;
    // A modulator's port fed by its own module is exempt from the loop test.
    if (!ownModulator && m_module && m_module->FeedsInto(module))
        return false;
    char old[64];
    StrCopy(old, m_text, 63);
    m_modules.push_back(module);
    if (m_module)
        module->GetOutputPort()->m_modules.push_back(m_module);
    TouchModuleRouting();
    RebuildText();
    // Kept equal to the live text, so a later ApplyPendingValue does not bring back the earlier
    // connections.
    StrCopy(m_pendingText, m_text, 63);
    if (notify && m_owner)
        m_owner->OnParameterTextChanged(m_index, old, m_text, notify);
    return true;
}

void CModulePortParameter::RemoveBackLink(CSynthModule* from)
{
    if (!from || !m_module)
        return;
    CModulePortParameter* out = from->GetOutputPort();
    if (!out)
        return;
    // Removes a single entry, so a further one made by another port of the same module stays.
    auto it = std::find(out->m_modules.begin(), out->m_modules.end(), m_module);
    if (it != out->m_modules.end())
        out->m_modules.erase(it);
    TouchModuleRouting();
}

bool CModulePortParameter::Disconnect(CSynthModule* module, bool notify)
{
    auto it = std::find(m_modules.begin(), m_modules.end(), module);
    if (it == m_modules.end())
        return true;
    char old[64];
    StrCopy(old, m_text, 63);
    // The source's output list has to lose this module too, or it would still count it as a
    // listener.
    RemoveBackLink(module);
    m_modules.erase(it);
    TouchModuleRouting();
    RebuildText();
    StrCopy(m_pendingText, m_text, 63);
    if (notify && m_owner)
        m_owner->OnParameterTextChanged(m_index, old, m_text, true);
    return true;
}

// Drops every entry of the module. The pointer is compared and not followed, and the texts are
// left unchanged.
void CModulePortParameter::ForgetModule(const CSynthModule* module)
{
    m_modules.erase(std::remove(m_modules.begin(), m_modules.end(), module), m_modules.end());
    TouchModuleRouting();
}

void CModulePortParameter::ParseConnections(bool updateReverse)
{
    CChunkInstance* collection = m_owner ? m_owner->GetParent() : nullptr;
    // The port's owner may sit directly in a layer instead of among the modules; the collection is
    // then the layer's child "M". If no collection is found, the present connections stay.
    if (collection && collection->GetChunkType() == CT_LAYER)
        collection = collection->FindChild("M");
    if (!collection || collection->GetChunkType() != CT_SYNTH_MODULES)
        return;
    m_modules.clear();
    TouchModuleRouting();
    char text[64];
    // The loop writes terminators over the commas, so it works on a copy.
    StrCopy(text, m_text, 63);
    char* start = text;
    while (true)
    {
        char* comma = std::strchr(start, ',');
        if (comma)
            *comma = 0;
        // Empty parts are skipped and so are keys that name no module: "x,,y" gives at most two
        // entries.
        if (*start)
        {
            CChunkInstance* node = collection->FindChild(start);
            if (auto* module = node ? dynamic_cast<CSynthModule*>(node) : nullptr)
            {
                m_modules.push_back(module);
                if (updateReverse && m_module && module->GetOutputPort())
                {
                    auto& back = module->GetOutputPort()->m_modules;
                    // Parsing the same text again must not add a second back link.
                    if (std::find(back.begin(), back.end(), m_module) == back.end())
                        back.push_back(m_module);
                }
            }
        }
        if (!comma)
            break;
        start = comma + 1;
    }
}

void CModulePortParameter::SetPendingText(const char* text, int) { StrCopy(m_pendingText, text ? text : "", 63); }

void CModulePortParameter::GetPendingText(char* out, int maxLength)
{
    if (out)
        StrCopy(out, m_pendingText, maxLength);
}

void CModulePortParameter::GetValueText(char* out, int maxLength, int)
{
    if (out)
        StrCopy(out, m_text, maxLength);
}

void CModulePortParameter::ApplyPendingValue()
{
    // An output's list is filled by the inputs connected to it, so it has no pending text of its
    // own to apply.
    if (IsOutput())
        return;
    StrCopy(m_text, m_pendingText, 63);
    ParseConnections(true);
}

bool CModulePortParameter::SetValueFromText(const char* text, bool)
{
    StrCopy(m_text, text ? text : "", 63);
    StrCopy(m_pendingText, m_text, 63);
    // An input also registers itself with its sources; an output fills just its own list.
    ParseConnections(!IsOutput());
    return true;
}

void CModulePortParameter::Reset(bool)
{
    // Outside a layer operation a reset leaves the connections as they are.
    if (!CChunkInstance::GetLayerOperationFlag())
        return;
    m_text[0] = 0;
    m_pendingText[0] = 0;
    m_modules.clear();
    TouchModuleRouting();
}

bool CModulePortParameter::WriteToParser(QVChunkDataParser* codec, const char* name, bool)
{
    if (!codec || IsOutput())
        return false;
    char built[96];
    CodecName(this, name, built, sizeof(built));
    codec->SetString(built, m_text);
    return true;
}

bool CModulePortParameter::ReadFromParser(QVChunkDataParser* codec, int, int, const char* name, bool)
{
    // Cleared before the tests, so no earlier pending text remains when there is no codec or the
    // port is an output.
    m_pendingText[0] = 0;
    if (!codec || IsOutput())
        return false;
    char built[96];
    CodecName(this, name, built, sizeof(built));
    codec->GetString(built, m_pendingText, sizeof(m_pendingText));
    return true;
}

bool CModulePortParameter::WriteToStream(CMyStreamWriter* writer)
{
    // Outputs write nothing and ReadFromStream reads nothing for them, which keeps the stream
    // positions of both sides equal.
    if (!writer || IsOutput())
        return true;
    // Only the text: what an earlier, longer connection text left after the end stays out.
    char bytes[32] = {};
    // Text of 32 or more characters fills the field with no terminator; the reader's 33rd byte
    // supplies it.
    std::memcpy(bytes, m_text, strnlen(m_text, 32));
    writer->Write(bytes, 32);
    return true;
}

bool CModulePortParameter::ReadFromStream(CMyStreamReader* reader, int)
{
    m_pendingText[0] = 0;
    if (!reader || IsOutput())
        return true;
    char bytes[33] = {};
    reader->Read(bytes, 32);
    StrCopy(m_pendingText, bytes, 32);
    return true;
}
