// The root's operations on the sixteen macros as a group: counting, clearing with their
// effect kept in the sound, and automatic assignment to a simple preset's telling parameters.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "presettree/LayerChunkInstance.h"
#include "dsp/ParameterScale.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/SynthModuleCollection.h"

namespace
{
// First effect of a chunk type in a rack's insert slots, in slot order.
CChunkInstance* FindRackEffect(CChunkInstance* rack, int chunkType)
{
    // A null rack ends the loop at once and gives null. The first node of the type stands for that
    // type, even when it is bypassed; callers test IsActive themselves.
    for (int i = 0; rack && i < rack->GetParameterCount(); ++i)
        if (auto* slot = dynamic_cast<CEffectParameter*>(rack->GetParameter(i)))
            if (CChunkInstance* node = slot->GetEffectChunkInstance(); node && node->GetChunkType() == chunkType)
                return node;
    return nullptr;
}

// Undoes the source value AutoAssignMacros writes, (10 + k) * 128: the shift drops the bits below
// the source number, and the macros start at number 10. Source number 12 gives macro 2. Number 9,
// or one past the last macro, gives -1, so callers must test the sign before indexing with it.
int MacroOfSourceValue(int32_t sourceValue)
{
    const int k = (sourceValue >> kParameterStepShift) - 10;
    return (k >= 0 && k < CMasterChunkInstance::kMacroCount) ? k : -1;
}

// The enable parameter acts as a bypass switch, so off means the node is heard. A node without one
// counts as active, a null node as inactive.
bool IsActive(CChunkInstance* node)
{
    CParameter* bypass = node ? node->GetEnableParameter() : nullptr;
    return node && (!bypass || bypass->IsOff());
}

// One candidate for macros. The node may be null, which assign skips, and count is an upper limit:
// the node may offer fewer main parameters.
struct SGroup
{
    CChunkInstance* node;
    const char* prefix;
    int count;
};
}  // namespace

// Counts distinct macros, not routings: two entries driven by macro 3 add one. Entries without a
// target are ignored.
int CMasterChunkInstance::CountAssignedMacros() const
{
    bool used[kMacroCount] = {};
    for (int i = 0; m_matrix && i < m_matrix->GetEntryCount(); ++i)
        if (CModMatrixEntryChunkInstance* e = m_matrix->GetEntry(i); e && e->GetTargetParameter())
            if (const int k = MacroOfSourceValue(e->GetSourceValue()); k >= 0)
                used[k] = true;
    return int(std::count(std::begin(used), std::end(used), true));
}

void CMasterChunkInstance::ClearMacroAssignments()
{
    LockTree();
    for (CStringParameter* label : m_labels)
        if (label)
            label->SetValueFromText("", false);
    for (int i = m_matrix ? m_matrix->GetEntryCount() - 1 : -1; i >= 0; --i)
    {
        CModMatrixEntryChunkInstance* e = m_matrix->GetEntry(i);
        CParameter* target = e ? e->GetTargetParameter() : nullptr;
        const int k = e ? MacroOfSourceValue(e->GetSourceValue()) : -1;
        if (!target || k < 0)
            continue;
        auto* modulated = dynamic_cast<CModulateableParameter*>(target);
        // The matrix entry gives the target, but the depth is read from the target's own slot for
        // the same source. Without such a slot the value stays as it is and the routing is still
        // removed.
        const int slot = modulated ? modulated->FindModulationBySource(e->GetSourceValue() >> kParameterStepShift) : -1;
        if (slot >= 0 && m_macros[k])
        {
            const SModulationSlot* s = modulated->GetModulationSlot(slot);
            // Mode 0 reads the depth as 0 to 1 of full scale. Other modes centre it on 8192, so
            // 12288 gives 0.5 and 4096 gives -0.5.
            const float depth =
                s->mode == 0 ? float(s->depth) / float(kParameterFullScale) : float(s->depth - 8192) / 8192.0f;
            const float macro = m_macros[k]->GetUnitValue();
            const float value = std::clamp(target->GetScaledValue() + depth * macro, 0.0f, 1.0f);
            target->SetNormalizedValue(value, true);
            m_macros[k]->SetValue(0.5f, false, false);
        }
        // The entry is emptied in place, with no target. Compacting waits until the loop, which
        // counts by index, is over.
        m_matrix->UpdateModulation(i, nullptr, SRoutingValues());
    }
    m_matrix->CompactModulations(false);
    UnlockTree();
}

// Gives macros 0 to 7 to oscillators, modulators and filters, and 8 to 15 to effects and the
// arpeggiator or sequencer. With onlyWhenFree a single assigned macro stops it. Otherwise the old
// assignments are cleared before the preset is judged, so false can also follow a clearing.
bool CMasterChunkInstance::AutoAssignMacros(bool onlyWhenFree)
{
    if (onlyWhenFree && CountAssignedMacros() > 0)
        return false;
    if (!onlyWhenFree && CountAssignedMacros() > 0)
        ClearMacroAssignments();
    if (GetLayerCount() != 1)
        return false;
    CLayerChunkInstance* layer = GetLayerNode(0);
    CParameter* appl = layer ? layer->FindParameter("appl") : nullptr;
    if (!layer || (appl && appl->GetIntValue() != 0))
        return false;

    CChunkInstance* osc[2] = {};
    CChunkInstance* mod[2] = {};
    CChunkInstance* filter[2] = {};
    int activeOscillators = 0, activeFilters = 0;
    CSynthModuleCollectionChunkInstance* modules = layer->GetModules();
    for (int i = 0; modules && i < modules->GetChildCount(); ++i)
    {
        CChunkInstance* m = modules->GetChildAt(i);
        const char* key = m->GetKey();
        const int family = GetModuleClass(m);
        if (family == CT_OSCILLATOR && key[0] == 'o' && (key[2] == '1' || key[2] == '2'))
        {
            osc[key[2] - '1'] = m;
            activeOscillators += IsActive(m);
        }
        else if (family == CT_MODULATOR && key[0] == 'm' && (key[1] == '1' || key[1] == '2'))
            mod[key[1] - '1'] = m;
        else if (family == CT_FILTER && key[0] == 'f' && (key[2] == '1' || key[2] == '2'))
        {
            filter[key[2] - '1'] = m;
            activeFilters += IsActive(m);
        }
    }
    // Used only where exactly one is active: a bypassed first one then means the second is meant.
    const int oneOsc = (osc[0] && !IsActive(osc[0])) ? 1 : 0;
    const int oneFilter = (filter[0] && !IsActive(filter[0])) ? 1 : 0;
    std::vector<SGroup> groups;
    if (activeOscillators == 1)
    {
        // The counts are shares of eight macros. With one filter, 4 + 1 + 3 makes 8; with two, 3 +
        // 1 + 2 + 2 makes 8; with none, 5 + 1 leaves two free.
        const int count = activeFilters == 0 ? 5 : (activeFilters == 1 ? 4 : 3);
        if (activeFilters <= 2)
        {
            groups.push_back({osc[oneOsc], "Osc", count});
            groups.push_back({mod[oneOsc], "Mod", 1});
        }
        if (activeFilters == 1)
            groups.push_back({filter[oneFilter], "Filter", 3});
        if (activeFilters == 2)
        {
            groups.push_back({filter[0], "Filter1", 2});
            groups.push_back({filter[1], "Filter2", 2});
        }
    }
    else if (activeOscillators == 2)
    {
        // Two oscillators share the same eight: 3 + 1 + 3 + 1 without a filter, 2 + 1 + 2 + 1 + 2
        // with one. With two filters the modulators give way, for 2 + 2 + 2 + 2.
        if (activeFilters == 0)
            groups = {{osc[0], "Osc1", 3}, {mod[0], "Mod1", 1}, {osc[1], "Osc2", 3}, {mod[1], "Mod2", 1}};
        else if (activeFilters == 1)
            groups = {{osc[0], "Osc1", 2}, {mod[0], "Mod1", 1}, {osc[1], "Osc2", 2}, {mod[1], "Mod2", 1},
                      {filter[oneFilter], "Filter", 2}};
        else if (activeFilters == 2)
            groups = {{osc[0], "Osc1", 2}, {osc[1], "Osc2", 2}, {filter[0], "Filter1", 2}, {filter[1], "Filter2", 2}};
    }

    CChunkInstance* arp = layer->GetArpeggiator();
    CChunkInstance* seq = layer->GetSequencer();
    const bool sequencing = IsActive(arp) || IsActive(seq);
    // The order is the priority: once maxEffects is reached, later types get no macro.
    static const struct
    {
        int type;
        const char* prefix;
    } kEffects[] = {{CT_ECHO, "Delay"},    {CT_REVERB, "Reverb"},     {CT_CHORUS, "Chorus"}, {CT_PHASER, "Phaser"},
                    {CT_ENSEMBLE, "Ensemble"}, {CT_COMPRESSOR, "Comp"}, {CT_LOFI, "LoFi"},   {CT_DISTORTION, "Dist"},
                    {CT_EQ, "EQ"},         {CT_TREMOLO, "Tremolo"}};
    std::vector<SGroup> effects;
    CChunkInstance* rack = layer->GetEffectRack();
    // Four effects with two macros each fill the upper eight; three leave two for the arpeggiator
    // or sequencer.
    const size_t maxEffects = sequencing ? 3 : 4;
    for (const auto& fx : kEffects)
        if (CChunkInstance* node = FindRackEffect(rack, fx.type); node && IsActive(node))
            if (effects.size() < maxEffects)
                effects.push_back({node, fx.prefix, 2});
    if (effects.size() <= 2)
        for (SGroup& g : effects)
            g.count = sequencing ? 2 : 4;

    LockTree();
    int k = 0;
    // k runs on across calls, so each group continues where the last one stopped, up to limit. A
    // null parameter still uses up its macro number.
    auto assign = [&](const SGroup& g, int limit) {
        if (!g.node)
            return;
        const char* labels[16] = {};
        CParameter* parameters[16] = {};
        const int n = g.node->GetMainParameters(std::min(g.count, 16), labels, parameters);
        for (int i = 0; i < n && k < limit; ++i, ++k)
        {
            CParameter* p = parameters[i];
            if (!p)
                continue;
            char label[64];
            std::snprintf(label, sizeof(label), "%s %s", g.prefix, labels[i] ? labels[i] : "");
            if (m_labels[k])
                m_labels[k]->SetValueFromText(label, true);
            const int v = p->GetIntValue();
            SRoutingValues r;
            r.source = (10 + k) * 128;
            r.mode = 128;
            // The depth reaches the farther end of the range from the present value. For v = 100
            // it is (64 + 50) * 128 = 14592, about 0.78 when read around 8192.
            r.depth = (64 + std::max(v, 127 - v) / 2) * 128;
            r.via = 0;
            r.curve = 8192;
            r.disabled = 1;
            r.smoothing = 0;
            AddModulation(p, r, true, true);
        }
    };
    for (const SGroup& g : groups)
    {
        if (k >= 8)
            break;
        assign(g, 8);
    }
    // Effects start at the ninth macro even when the sound modules used fewer than eight.
    k = 8;
    for (const SGroup& g : effects)
        assign(g, 16);
    if (k < 16)
    {
        if (IsActive(arp))
            assign({arp, "Arp", 2}, 16);
        else if (IsActive(seq))
            assign({seq, "Seq", 2}, 16);
    }
    UnlockTree();
    return true;
}
