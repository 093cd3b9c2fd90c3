/*
 * Builds the tree node of an effect rack and enters the rack and its insert effects in the node
 * and effect factories. One parameter table fixes the order and keys of the rack's parameters; the
 * slot keys serve again as path parts when a preset is read and as lookup names when an older one
 * is imported. A slot's value picks an effect type, and the slot can hold a pending effect node
 * beside its current one. Reading and importing fill the pending nodes, while lookups and swaps
 * work on the current ones.
 */
#include "modules/effects/EffectRackChunkInstance.h"
#include "dsp/ParameterScale.h"
#include "modules/effects/Distortion.h"
#include "modules/effects/Compressor.h"
#include "modules/effects/LoFi.h"
#include "modules/effects/PhaserEffect.h"

#include "modules/effects/Chorus.h"
#include "modules/effects/Echo.h"
#include "modules/effects/Ensemble.h"
#include "modules/effects/Tremolo.h"
#include "modules/effects/Reverb.h"
#include "modules/effects/EQ4Effect.h"
#include "modules/effects/FilterBankEffect.h"
#include "modules/effects/StereoVocoder.h"

#include <cstdio>
#include <iterator>

#include "modules/effects/EffectRack.h"
#include "modules/effects/Effect.h"
#include "presettree/ChunkFactory.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterMetadata.h"
#include "presettree/ParameterTable.h"

CEffectRackChunkInstance::CEffectRackChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent,
                                                   const char* key, const char* name, const char* shortName,
                                                   int layerIndex, const float* smoothingTable)
    : CContainerChunkInstance(description, CT_EFFECT_RACK, kCategoryOther, parent, key, name, shortName, layerIndex, 0,
                              -1, 0, smoothingTable),
      CSynthModule(this)
{
    // Called during construction, so this class's own version runs whatever class is being built
    // on top of it.
    RegisterParameters();
}

namespace
{
// "i1" .. "i6".
const char* SlotKey(int slot, int)
{
    // The literals live as long as the program, so the returned pointer may be kept. The slot
    // counts from 0 and must stay below kSlots.
    static const char* const keys[] = {"i1", "i2", "i3", "i4", "i5", "i6"};
    static_assert(std::size(keys) == CEffectRackChunkInstance::kSlots);
    return keys[slot];
}
// One row describing a single slot; the table below repeats it for each slot and takes the key
// from SlotKey.
constexpr SParameterRow<CEffectParameter> kSlotRows[] = {EntryRow<CEffectParameter>(0)};
}  // namespace

using Self = CEffectRackChunkInstance;
// The rows must follow the order of the position enum. With kFirstSlot at 4 the slots take
// positions 4..9, so "i3" is parameter 6.
constexpr SParameterRow<Self> Self::kParameterRows[] = {
    Row<&Self::m_bp>(kBypass, "bp"),
    Row<&Self::m_px>(kPositionX, "px"),
    Row<&Self::m_py>(kPositionY, "py"),
    PortRow<&Self::m_in1>(kInput, "in1", 0, 0, 0),
    RepeatRow<&Self::m_slots, kSlotRows, &SlotKey>(kFirstSlot),
};

void CEffectRackChunkInstance::RegisterParameters()
{
    static_assert(ParameterRowsInOrder(kParameterRows, kParameterCount));
    // The position and port hookups below point at parameters of this table, so they are left out
    // when registration reports false.
    if (!RegisterParameterTable(*this, kParameterRows, m_registeredParameters))
        return;
    SetPositionParameters(&m_px, &m_py);
    SetInputPort(0, &m_in1, nullptr, "Audio In");
}

CChunkInstance* CEffectRackChunkInstance::GetEffectNode(int slot)
{
    // Slots count from 1 here but from 0 in GetSlot: 1 reads m_slots[0], while 0 and 7 become -1
    // and 6, for which GetSlot gives null.
    CEffectParameter* p = GetSlot(slot - 1);
    return p ? p->GetEffectChunkInstance() : nullptr;
}

CChunkInstance* CEffectRackChunkInstance::FindEffectNode(int chunkType)
{
    // Goes by slot order, so when two slots hold the same effect type the lower one wins. Pending
    // nodes are not looked at.
    for (int i = 0; i < kSlots; ++i)
        if (CChunkInstance* node = m_slots[i].GetEffectChunkInstance(); node && node->GetChunkType() == chunkType)
            return node;
    return nullptr;
}

bool CEffectRackChunkInstance::ReadFromParser(QVChunkDataParser* parser, int version, int mode, const char* path)
{
    const bool result = CContainerChunkInstance::ReadFromParser(parser, version, mode, path);
    for (int i = 0; i < kSlots; ++i)
    {
        // A pending node that is not the current one gets its own read here, after the container's
        // read has set the slot values. A slot whose two nodes are the same is skipped, as there
        // is nothing further to fill.
        CChunkInstance* pending = m_slots[i].GetPendingEffectChunkInstance();
        if (!pending || pending == m_slots[i].GetEffectChunkInstance())
            continue;
        // A rack's key path holds at most 31 characters; each part is copied bounded.
        char text[48];
        // Gives the effect's path, such as "x.i3" for the third slot of a rack at "x". The longest
        // result is 31 + 1 + 14 characters plus the terminator, 47 bytes, which fits the buffer.
        std::snprintf(text, sizeof(text), "%.31s.%.14s", path ? path : "", m_slots[i].GetId());
        pending->ReadFromParser(parser, version, mode, text);
    }
    return result;
}

namespace
{
// A first-generation layer or master node holds one effect node per effect type.
CChunkInstance* FindLegacyEffectNode(CChunkInstance* node, int chunkType)
{
    if (!node || chunkType == 0)
        return nullptr;
    for (int i = 0; i < node->GetChildCount(); ++i)
        if (CChunkInstance* child = node->GetChild(i); child && child->GetChunkType() == chunkType)
            return child;
    return nullptr;
}
}  // namespace

bool CEffectRackChunkInstance::CopyFrom(CChunkInstance* other)
{
    if (!other || other == this)
        return false;
    // Only when the plain node copy declines are the two older layouts tried; the container's copy
    // comes last, for everything they don't cover.
    if (CChunkInstance::CopyFrom(other))
        return true;
    const int generation = other->GetMetadataGeneration();
    const int type = other->GetChunkType();
    if ((type == CT_LAYER || type == CT_MASTER) && generation == kFirstGeneration)
    {
        for (int i = 0; i < kSlots; ++i)
        {
            // The older node keeps its slot values under the same keys as this rack. A missing
            // slot, a negative value or a type above 11 ends up as 0, and the fraction bits are
            // dropped.
            const CParameter* legacy = other->FindParameter(m_slots[i].GetId());
            const int32_t c = legacy ? legacy->GetPendingValue() : 0;
            // First-generation slots hold effect types 0..11.
            const int32_t value = (c >= 0 && (c >> kParameterStepShift) <= 11) ? (c & ~kParameterFractionMask) : 0;
            // The value goes in before the pending node is asked for below, since the value
            // decides which effect that node belongs to.
            m_slots[i].SetPendingValue(value);
            if (value >= 128)
            {
                // There is one source node per effect type, so two slots of the same type both
                // copy their settings from the same node.
                CChunkInstance* source = FindLegacyEffectNode(other, GetEffectChunkType(value >> kParameterStepShift));
                CChunkInstance* target = m_slots[i].GetPendingEffectChunkInstance();
                if (source && target)
                    target->CopyFrom(source);
            }
        }
        // The older bypass sits under another key, "fxbp"; without it the rack comes in with its
        // bypass at 0.
        const CParameter* fxbp = other->FindParameter("fxbp");
        m_bp.SetPendingValue(fxbp ? fxbp->GetPendingValue() : 0);
        return true;
    }
    if (type == CT_EFFECT_RACK && generation == kSecondGeneration)
    {
        auto* legacy = dynamic_cast<CEffectRackChunkInstance*>(other);
        // Takes over slots 0..4 only; the sixth is emptied after the loop.
        for (int i = 0; i < kSlots - 1; ++i)
        {
            CEffectParameter* theirs =
                legacy ? legacy->GetSlot(i) : dynamic_cast<CEffectParameter*>(other->FindParameter(m_slots[i].GetId()));
            // A slot missing from the source leaves this one as it was, unlike the import above,
            // which empties it.
            if (!theirs)
                continue;
            const int32_t v = theirs->GetPendingValue();
            // An equal value is not set again. Otherwise types 0..12 are taken over, and a higher
            // or negative one empties the slot.
            if (v != m_slots[i].GetPendingValue())
                m_slots[i].SetPendingValue((v >= 0 && (v >> kParameterStepShift) <= 12) ? v : 0);
            CChunkInstance* source = theirs->GetPendingEffectChunkInstance();
            CChunkInstance* target = m_slots[i].GetPendingEffectChunkInstance();
            if (source && target)
                target->CopyFrom(source);
        }
        m_slots[kSlots - 1].SetPendingValue(0);
        m_bp.SetPendingValue(0);
        return true;
    }
    return CContainerChunkInstance::CopyFrom(other);
}

bool CEffectRackChunkInstance::SwapEffects(int slotA, int slotB, bool notify)
{
    // Nothing to swap still counts as success: the tree stays unlocked and nobody is notified.
    if (slotA < 0 || slotA >= kSlots || slotB < 0 || slotB >= kSlots || slotA == slotB)
        return true;
    CChunkInstance* top = GetTopmost();
    CEffectParameter* a = &m_slots[slotA];
    CEffectParameter* b = &m_slots[slotB];
    CChunkInstance* nodeA = a->GetEffectChunkInstance();
    CChunkInstance* nodeB = b->GetEffectChunkInstance();
    LockTree();
    // Holds both nodes through the move, so that taking them out of the child list cannot drop
    // their last reference.
    if (nodeA)
        nodeA->AddRef();
    if (nodeB)
        nodeB->AddRef();
    // Both nodes leave before either is placed again. Otherwise, swapping slots 0 and 2 would for
    // a moment leave two children with the key "i1".
    if (nodeA)
        RemoveChild(nodeA, false);
    if (nodeB)
        RemoveChild(nodeB, false);
    // Slots count from 0, keys and names from 1: slot 2 gives "i3" and "Insert 3", the same key
    // SlotKey returns for it.
    auto place = [this](CChunkInstance* node, int slot) {
        char key[16], name[32];
        std::snprintf(key, sizeof(key), "i%d", slot + 1);
        std::snprintf(name, sizeof(name), "Insert %d", slot + 1);
        node->SetKeyAndName(key, name);
        node->SetParent(this);
        AddChild(node, false, -1);
    };
    if (nodeB)
        place(nodeB, slotA);
    if (nodeA)
        place(nodeA, slotB);
    // The children have changed places, so the slot parameters must follow before the
    // notifications below go out. This also runs when one or both slots are empty.
    a->SwapEffects(b);
    if (notify && top)
    {
        top->NotifyParameterChanged(this, a->GetIndex());
        top->NotifyParameterChanged(this, b->GetIndex());
    }
    // Gives back the two references taken above, once nothing here needs the nodes any more and
    // still under the lock.
    if (nodeA)
        nodeA->Release();
    if (nodeB)
        nodeB->Release();
    UnlockTree();
    return true;
}

namespace
{
// Effect nodes take the factory's extra argument as the version they are obsolete from.
template <class T>
CChunkInstance* MakeEffectNode(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                               const char* name, const char* shortName, int layerIndex, int obsoleteFrom, const float*)
{
    // The smoothing table, the factory's last argument, is dropped because these constructors take
    // none.
    return new T(description, parent, key, name, shortName, layerIndex, obsoleteFrom);
}

IEffectRack* MakeEffectRack(CChunkInstance* node, IRenderContext* context) { return new CEffectRack(node, context); }

CChunkObject* MakeEffect(CChunkObject* owner, const char* key, const char* name, int effectType)
{
    return CreateEffect(owner, key, name, effectType);
}
}  // namespace

// The rack node, the runtime the layers and the FX buses run on it, and the slots' effects.
void RegisterEffectRackCreator()
{
    SetChunkInstanceCreator(CT_EFFECT_RACK, MakeNode<CEffectRackChunkInstance>);
    SetChunkInstanceCreator(CT_ENSEMBLE, MakeEffectNode<CEnsembleChunkInstance>);
    SetChunkInstanceCreator(CT_ECHO, MakeEffectNode<CEchoChunkInstance>);
    SetChunkInstanceCreator(CT_CHORUS, MakeEffectNode<CChorusChunkInstance>);
    SetChunkInstanceCreator(CT_TREMOLO, MakeEffectNode<CTremoloChunkInstance>);
    SetChunkInstanceCreator(CT_PHASER, MakeEffectNode<CPhaserChunkInstance>);
    SetChunkInstanceCreator(CT_LOFI, MakeEffectNode<CLoFiChunkInstance>);
    SetChunkInstanceCreator(CT_DISTORTION, MakeEffectNode<CDistortionChunkInstance>);
    SetChunkInstanceCreator(CT_COMPRESSOR, MakeEffectNode<CCompressorChunkInstance>);
    SetChunkInstanceCreator(CT_REVERB, MakeEffectNode<CReverbChunkInstance>);
    SetChunkInstanceCreator(CT_EQ, MakeEffectNode<CEQChunkInstance>);
    SetChunkInstanceCreator(CT_FILTER_BANK, MakeEffectNode<CFilterBankChunkInstance>);
    SetChunkInstanceCreator(CT_VOCODER, MakeEffectNode<CVocoderChunkInstance>);
    // These two make the runtime objects that process audio, where the creators above make tree
    // nodes.
    SetEffectRackCreator(MakeEffectRack);
    SetEffectCreator(MakeEffect);
}
