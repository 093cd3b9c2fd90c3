#include "presettree/HostParameters.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/Stream.h"
#include "foundation/Text.h"
#include "presettree/ChunkFactory.h"
#include "presettree/ContainerChunkInstance.h"
#include "presettree/ParameterMetadata.h"
#include "presettree/ParameterTable.h"

namespace
{
// "hp1" .. "hp64".
const char* SlotKey(int slot, int)
{
    static char keys[CHostParametersChunkInstance::kSlotCount][8];
    static const bool built = [] {
        for (int i = 0; i < CHostParametersChunkInstance::kSlotCount; ++i)
            std::snprintf(keys[i], sizeof(keys[i]), "hp%d", i + 1);
        return true;
    }();
    (void)built;
    return keys[slot];
}

constexpr SParameterRow<CHostParameter> kSlotRows[] = {EntryRow<CHostParameter>(0)};

const char kUnassigned[] = "(Unassigned)";

// The longest name a slot gives a host: the 31 characters of the formats' name fields.
constexpr int kHostNameLength = 31;

// A node's part of a host name: a layer by its number (every layer is named "Layer"), another
// node by its own name, else the user's name of it.
std::string NodeName(CChunkInstance* node, bool shortName)
{
    if (node->GetChunkType() == CT_LAYER)
        return (shortName ? "L" : "Layer ") + std::to_string(node->GetLayerIndex() + 1);
    const char* own = shortName ? node->GetShortName() : node->GetName(false);
    if (own && *own)
        return own;
    const char* named = node->GetName(true);
    return named ? named : "";
}

// What a host lists for a parameter: the nodes from below the root down to the parameter's own
// (collections left out, as they name no one thing) and the parameter's name, joined by spaces,
// e.g. "Layer 1 Filter 1 Cutoff". Too long for the formats, the nodes take their short names;
// only a name still too long is cut.
void BuildHostName(CParameter* parameter, char* out, int length)
{
    if (!out || length <= 0)
        return;
    out[0] = 0;
    if (!parameter)
        return;
    if (parameter->IsEasy())
    {
        // A macro shows its label when it has one.
        parameter->GetFullName(out, nullptr, length, ':', true);
        return;
    }
    std::vector<CChunkInstance*> chain;
    CChunkInstance* top = parameter->GetOwner() ? parameter->GetOwner()->GetTopmost() : nullptr;
    for (CChunkInstance* n = parameter->GetOwner(); n && n != top; n = n->GetParent())
        if (n->GetCategory() != kCategoryCollection)
            chain.push_back(n);
    std::string own = parameter->GetName();
    std::replace(own.begin(), own.end(), ':', ' ');
    // "Layer 1 Gain", not "Layer 1 Layer Gain".
    if (!chain.empty() && chain.front()->GetChunkType() == CT_LAYER && own.rfind("Layer ", 0) == 0)
        own.erase(0, 6);
    std::string name;
    for (const bool shortNames : {false, true})
    {
        name.clear();
        for (auto n = chain.rbegin(); n != chain.rend(); ++n)
        {
            const std::string part = NodeName(*n, shortNames);
            if (part.empty())
                continue;
            name += part;
            name += ' ';
        }
        name += own;
        if (int(name.size()) <= std::min(length, kHostNameLength))
            break;
    }
    StrCopy(out, name.c_str(), std::min(length, kHostNameLength));
}
}

// ---- CHostParameter ----------------------------------------------------------------------------

CHostParameter::CHostParameter() { StrCopy(m_displayName, kUnassigned, 31); }

void CHostParameter::DefaultKeyPath()
{
    const SParameterDefinition* d = GetDefinition();
    StrCopy(m_keyPath, d ? d->defaultText : "", 31);
}

CParameter* CHostParameter::FindTargetOfPath() const
{
    if (!m_keyPath[0] || !m_owner)
        return nullptr;
    return m_owner->GetTopmost()->FindParameter(m_keyPath);
}

void CHostParameter::ReleaseTarget()
{
    // The target is not owned: a load or an import may have replaced its node since it was bound.
    // Only a parameter still found under the slot's path is touched.
    if (m_target && FindTargetOfPath() == m_target)
        m_target->SetHostSlot(-1);
    m_target = nullptr;
}

void CHostParameter::Reset(bool)
{
    ReleaseTarget();
    DefaultKeyPath();
    StrCopy(m_displayName, kUnassigned, 31);
}

void CHostParameter::ApplyPendingValue()
{
    m_target = FindTargetOfPath();
    if (!m_target)
        return;
    m_target->SetHostSlot(GetSlotNumber());
}

bool CHostParameter::SetNormalizedValue(float x, bool notify)
{
    return m_target ? m_target->SetNormalizedValue(x, notify) : false;
}

void CHostParameter::GetValueText(char* out, int maxLength, int flag)
{
    if (!out)
        return;
    out[0] = 0;
    if (m_target)
        m_target->GetValueText(out, maxLength, flag);
}

float CHostParameter::GetNormalizedValue() { return m_target ? m_target->GetNormalizedValue() : 0.0f; }

uint32_t CHostParameter::Bind(CChunkInstance* owner, int index)
{
    const uint32_t hash = CParameter::Bind(owner, index);
    DefaultKeyPath();
    return hash;
}

bool CHostParameter::ReadFromStream(CMyStreamReader* reader, int)
{
    if (m_keyPath[0])
        if (CParameter* old = FindTargetOfPath())
            old->SetHostSlot(-1);
    m_target = nullptr;
    if (!reader)
        return false;
    char path[32] = {};
    char name[32] = {};
    const bool ok = reader->ReadString(path, 0, true) && reader->ReadString(name, 0, true);
    StrCopy(m_keyPath, path, 31);
    StrCopy(m_displayName, name, 31);
    return ok;
}

bool CHostParameter::WriteToStream(CMyStreamWriter* writer)
{
    if (!writer)
        return false;
    writer->WriteString(m_keyPath, 0, true);
    writer->WriteString(m_displayName, 0, true);
    return true;
}

void CHostParameter::SetTarget(CParameter* parameter)
{
    if (!parameter)
    {
        ReleaseTarget();
        StrCopy(m_displayName, kUnassigned, 31);
        // A freed slot below the last used one is saved too; with its old path it would bind
        // that parameter again at the next load.
        m_keyPath[0] = 0;
        return;
    }
    parameter->GetKeyPath(m_keyPath, parameter->GetOwner() ? parameter->GetOwner()->GetTopmost() : nullptr, 31, '.');
    m_target = parameter;
}

void CHostParameter::SetDisplayName(const char* text)
{
    if (!m_target)
        StrCopy(m_displayName, kUnassigned, 31);
    else if (!m_target->IsEasy())
        StrCopy(m_displayName, text ? text : "", 31);
}

void CHostParameter::GetDisplayName(char* out, int length)
{
    if (!out)
        return;
    if (m_target && m_target->IsEasy())
        m_target->GetFullName(m_displayName, m_target->GetOwner() ? m_target->GetOwner()->GetTopmost() : nullptr, 31,
                              ':', true);
    // A slot bound through its default key path has no name of its own: hosts would list every
    // such slot as unassigned. It shows the parameter's full name, with the node names that tell
    // apart parameters of the same name (two envelopes' attacks); the stored name stays as it is.
    if (m_target && std::strcmp(m_displayName, kUnassigned) == 0)
    {
        char name[32] = {};
        BuildHostName(m_target, name, 31);
        StrCopy(out, name, length);
        return;
    }
    StrCopy(out, m_displayName, length);
}

// ---- CHostParametersChunkInstance ------------------------------------------------------------------

CHostParametersChunkInstance::CHostParametersChunkInstance(CParameterChunk* description,
                                                           CContainerChunkInstance* parent, const char* key,
                                                           const char* name, const char* shortName, int layerIndex)
    : CChunkInstance(description, CT_HOST_PARAMETERS, kCategoryOther, parent, key, name, shortName, layerIndex, -1, -1,
                     0, nullptr)
{
    RegisterParameters();
}

using Self = CHostParametersChunkInstance;
constexpr SParameterRow<Self> Self::kParameterRows[] = {
    Row<&Self::m_count>(kCount, "nhp"),
    RepeatRow<&Self::m_slots, kSlotRows, &SlotKey>(kFirstSlot),
};

void CHostParametersChunkInstance::RegisterParameters()
{
    static_assert(ParameterRowsInOrder(kParameterRows, kParameterCount));
    RegisterParameterTable(*this, kParameterRows, m_registeredParameters);
}

int CHostParametersChunkInstance::LastUsed() const { return std::clamp(m_count.GetValue(), -1, kSlotCount - 1); }

void CHostParametersChunkInstance::SetLastUsed(int n)
{
    const int32_t pending = m_count.GetPendingValue();
    m_count.SetIntValue(std::clamp(n, -1, kSlotCount - 1));
    m_count.SetPendingValue(pending);
}

int CHostParametersChunkInstance::GetUsedCount() const { return LastUsed() + 1; }

int CHostParametersChunkInstance::FindSlot(const CParameter* parameter) const
{
    for (int i = 0; i < kSlotCount; ++i)
        if (parameter && m_slots[i].GetTarget() == parameter)
            return i;
    return -1;
}

bool CHostParametersChunkInstance::ApplyPendingValues()
{
    // A stored count outside the 64 slots is kept within them.
    const int n = std::clamp(m_count.GetPendingValue(), -1, kSlotCount - 1);
    m_count.SetIntValue(n);
    for (int i = 0; i <= n; ++i)
        m_slots[i].ApplyPendingValue();
    for (int i = n + 1; i < kSlotCount; ++i)
    {
        m_slots[i].Reset(false);
        m_slots[i].ApplyPendingValue();
    }
    // A parameter the user put on a slot that a default key path names as well keeps the user's
    // slot as its own.
    for (int i = 0; i <= n; ++i)
        if (CParameter* target = m_slots[i].GetTarget())
            target->SetHostSlot(i);
    SetState(kChunkStateApplied);
    return true;
}

void CHostParametersChunkInstance::AssignParameter(CParameter* parameter, int slot, bool lock)
{
    char name[32];
    StrCopy(name, kUnassigned, 31);
    if (lock)
        LockTree();
    if (parameter)
        BuildHostName(parameter, name, 31);
    bool assign = true;
    if (slot == -1)
    {
        if (LastUsed() >= kSlotCount - 1)
            assign = false;
        else
        {
            slot = LastUsed() + 1;
            SetLastUsed(slot);
        }
    }
    if (assign && slot >= 0 && slot < kSlotCount)
    {
        // A chosen slot past the used range joins it, or the load after a save would reset it.
        if (parameter && slot > LastUsed())
            SetLastUsed(slot);
        m_slots[slot].SetTarget(parameter);
        m_slots[slot].SetDisplayName(name);
        if (parameter)
            parameter->SetHostSlot(slot);
        else if (slot == LastUsed())
            SetLastUsed(slot - 1);
        if (m_slotListener)
            m_slotListener->OnHostSlotsChanged();
    }
    if (lock)
        UnlockTree();
}

void CHostParametersChunkInstance::UnassignParameter(CParameter* parameter, bool lock)
{
    if (lock)
        LockTree();
    const int slot = FindSlot(parameter);
    if (slot >= 0)
    {
        m_slots[slot].SetTarget(nullptr);
        m_slots[slot].SetDisplayName(kUnassigned);
        if (slot == LastUsed())
            SetLastUsed(slot - 1);
        if (m_slotListener)
            m_slotListener->OnHostSlotsChanged();
    }
    if (lock)
        UnlockTree();
}

void RegisterHostParametersCreator() { SetChunkInstanceCreator(CT_HOST_PARAMETERS, MakeNodeWithoutTable<CHostParametersChunkInstance>); }
