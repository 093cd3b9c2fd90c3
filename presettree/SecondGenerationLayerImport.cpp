// Taking a second-generation layer over into a current one: the modules its oscillators, filters
// and modulation modes need, their wiring, the sources, and the layer's own values.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "presettree/EarlierGenerationImport.h"
#include "dsp/ParameterScale.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/LegacyImportSteps.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ModulationSource.h"
#include "presettree/ParameterKinds.h"
#include "presettree/SynthModuleCollection.h"

using legacyimport::ChildOf;
using legacyimport::Join;
using legacyimport::SetInput;
using legacyimport::SetNodeName;
using legacyimport::SetPendingText;
using legacyimport::SetPendingValue;
using legacyimport::Step;

namespace
{
constexpr int kModulators = 4;
constexpr int kOperators = 4;
// Longest module list in characters, commas included; AppendKey holds the list to it.
constexpr size_t kMaxModuleList = 255;

// What a modulation mode names: a modulator (0-3), an operator (0-3), or nothing.
struct SModeTarget
{
    // -1 means not named. ModeTarget sets at most one of the two, so a mode leads either to a
    // modulator or to an operator.
    int modulator = -1;
    int operatorIndex = -1;
};

// Modes 2-9; 0, 1 and anything outside name nothing.
SModeTarget ModeTarget(int mode)
{
    // The operator modes are not in index order: 4 and 5 give operators 0 and 2, 8 and 9 give 1
    // and 3. Mode 5 therefore ends up as key "p3", not "p2".
    switch (mode)
    {
    case 2: return {0, -1};
    case 3: return {1, -1};
    case 4: return {-1, 0};
    case 5: return {-1, 2};
    case 6: return {2, -1};
    case 7: return {3, -1};
    case 8: return {-1, 1};
    case 9: return {-1, 3};
    default: return {};
    }
}

// The modulators each operator combines, and its type.
struct SOperator
{
    // first and second are zero-based indices into kModulatorKeys; type is a plain step number
    // that is shifted by kParameterStepShift when it is stored.
    int first, second, type;
};
// Index p belongs to kOperatorKeys[p]. p1 and p3 both combine m1 and m2 and differ only in type;
// p2 and p4 do the same with m3 and m4.
constexpr SOperator kOperatorWiring[kOperators] = {{0, 1, 0}, {2, 3, 0}, {0, 1, 1}, {2, 3, 1}};

const char* const kModulatorKeys[kModulators] = {"m1", "m2", "m3", "m4"};
const char* const kOperatorKeys[kOperators] = {"p1", "p2", "p3", "p4"};

// The set of modulators and operators to create. Flags are only ever set, never cleared, which is
// what lets the repeated passes over the modulators' modes come to an end.
struct SNeeds
{
    bool modulator[kModulators] = {};
    bool operatorNeeded[kOperators] = {};

    // Marks what the mode names; true when that adds a modulator not needed before.
    bool Add(int mode)
    {
        const SModeTarget t = ModeTarget(mode);
        bool added = false;
        // Skips -1 and modulators already marked, so added turns true only for a new one. Mode 9
        // names operator 3 and through the wiring table marks modulators 2 and 3.
        auto need = [&](int m) {
            if (m >= 0 && !modulator[m])
                modulator[m] = added = true;
        };
        need(t.modulator);
        if (t.operatorIndex >= 0)
        {
            operatorNeeded[t.operatorIndex] = true;
            need(kOperatorWiring[t.operatorIndex].first);
            need(kOperatorWiring[t.operatorIndex].second);
        }
        // A newly marked operator alone does not count: operators have no mode of their own to
        // follow, only their modulators do.
        return added;
    }
};

// The module key a mode names, or empty.
const char* ModeKey(int mode)
{
    const SModeTarget t = ModeTarget(mode);
    if (t.modulator >= 0)
        return kModulatorKeys[t.modulator];
    if (t.operatorIndex >= 0)
        return kOperatorKeys[t.operatorIndex];
    return "";
}

// One filter chain: the filter with its waveshaper before or after it.
struct SChain
{
    // With position 0 both First() and Last() return the filter, so the wiring code can treat a
    // lone filter and a filter with shaper alike.
    bool active = false;
    char filter[32] = {};
    char shaper[4] = {};
    int position = 0;  // 1 shaper first, 2 shaper last, 0 none

    const char* First() const { return position == 1 ? shaper : filter; }
    const char* Last() const { return position == 2 ? shaper : filter; }
};

// A key that would push the list past kMaxModuleList is left out whole, never cut, so the list
// always holds complete keys. The comma counts too: "m1" costs 2 characters in an empty list and 3
// after another key.
void AppendKey(std::string& list, const char* key)
{
    if (!key[0] || list.size() + std::strlen(key) + (list.empty() ? 0 : 1) > kMaxModuleList)
        return;
    if (!list.empty())
        list += ',';
    list += key;
}
}  // namespace

// The one legacy arpeggiator node fills both the arpeggiator and the sequencer; import mode 2
// leaves the sequencer untouched. A null source leaves its targets as they are.
void CLayerChunkInstance::CopyLegacyArpeggiatorAndRack(CChunkInstance* arpeggiator, CChunkInstance* rack,
                                                       int importMode)
{
    if (arpeggiator)
    {
        if (m_arpeggiator)
            m_arpeggiator->CopyFrom(arpeggiator);
        if (m_sequencer && importMode != 2)
            m_sequencer->CopyFrom(arpeggiator);
    }
    if (m_rack && rack)
        m_rack->CopyFrom(rack);
}

// Works in a fixed order: decide what is active and which modules that needs, create modules and
// sources from key lists, copy the legacy nodes into them, then wire inputs and set the layer's
// values. Wiring has to follow creation because nodes are looked up by key, and it follows the
// copies so that the inputs set here are written last. legacy must not be null.
bool CLayerChunkInstance::ImportSecondGenerationLayer(CChunkInstance* legacy)
{
    // One object is seen through three interfaces: rename record, version source and legacy root
    // node. Each pointer may be null on its own, so each is tested separately where it is used.
    IParameterRenameRecord* renames = FindSecondGenerationImporter(legacy);
    auto* importer = dynamic_cast<ISecondGenerationImporter*>(renames);
    auto* legacyRoot = dynamic_cast<CChunkInstance*>(renames);
    auto* master = dynamic_cast<CMasterChunkInstance*>(GetRoot(0));
    const int importMode = master ? master->GetImportMode() : 0;
    const int version = importer ? importer->GetPresetVersion() : 0;

    // Activity of the oscillators and filters, and the filter routing.
    CChunkInstance* oldOsc[2] = {ChildOf(legacy, "o1"), ChildOf(legacy, "o2")};
    CChunkInstance* oldFilter[2] = {ChildOf(legacy, "f1"), ChildOf(legacy, "f2")};
    bool oscActive[2], filterActive[2];
    for (int i = 0; i < 2; ++i)
    {
        // A node counts as active when it exists and its "bp" step is 0.
        oscActive[i] = oldOsc[i] && Step(oldOsc[i], "bp") == 0;
        filterActive[i] = oldFilter[i] && Step(oldFilter[i], "bp") == 0;
    }
    int routing = Step(legacy, "vfst");
    if (routing < 0 || routing > 2)
        routing = 0;
    // With routing 0 a filter follows its oscillator and its own "bp" is ignored. With 1 or 2 at
    // least one filter is kept if possible: when both are inactive, an existing f1 is switched on
    // again.
    if (routing == 0)
        for (int i = 0; i < 2; ++i)
            filterActive[i] = oscActive[i] && oldFilter[i];
    else if (!filterActive[0] && !filterActive[1] && oldFilter[0])
        filterActive[0] = true;

    // Oscillators and the modulators and operators their modes need; a needed modulator's own
    // mode may need more.
    char oscKey[2][32] = {};
    int oscMode[2][2] = {};  // [oscillator][input]: "fm" feeds input 1, "vm" input 2
    SNeeds needs;
    for (int i = 0; i < 2; ++i)
    {
        if (!oscActive[i])
            continue;
        // The key number is one-based. A node that is not an ILegacyModuleTarget leaves the key
        // empty.
        if (auto* target = dynamic_cast<ILegacyModuleTarget*>(oldOsc[i]))
            target->GetTargetKey(oscKey[i], i + 1);
        oscKey[i][sizeof(oscKey[i]) - 1] = 0;
        // Without a key there is no module to create, so the oscillator is dropped before its
        // modes can ask for modulators.
        if (!oscKey[i][0])
            oscActive[i] = false;
        oscMode[i][0] = Step(oldOsc[i], "fm");
        oscMode[i][1] = Step(oldOsc[i], "vm");
        if (oscActive[i])
        {
            needs.Add(oscMode[i][0]);
            needs.Add(oscMode[i][1]);
        }
    }
    // Modes are read for all four modulators, needed or not, because the passes below may come to
    // need any of them.
    CChunkInstance* oldMod[kModulators];
    int modMode[kModulators];
    for (int m = 0; m < kModulators; ++m)
    {
        oldMod[m] = ChildOf(legacy, kModulatorKeys[m]);
        modMode[m] = Step(oldMod[m], "fs");
    }
    // One pass is not enough, since a modulator can need an earlier one. If m3 is needed and has
    // mode 2, the first pass marks m1 after m1 was already passed over; the second pass then
    // follows m1's mode. Modulators that name each other do no harm, as only a new mark causes
    // another pass.
    for (bool grew = true; grew;)
    {
        grew = false;
        for (int m = 0; m < kModulators; ++m)
            if (needs.modulator[m] && needs.Add(modMode[m]))
                grew = true;
    }

    SChain chain[2];
    for (int i = 0; i < 2; ++i)
    {
        auto* target = dynamic_cast<ILegacyModuleTarget*>(oldFilter[i]);
        if (!filterActive[i] || !target)
            continue;
        // A chain whose filter yields an empty key stays inactive, even if the filter itself was
        // active.
        target->GetTargetKey(chain[i].filter, i + 1);
        chain[i].filter[sizeof(chain[i].filter) - 1] = 0;
        chain[i].active = chain[i].filter[0] != 0;
        chain[i].position = target->GetDistortionPosition();
        // The shaper key follows the chain number, so chain 2 gets "w2". Any other position is
        // reset to 0, the value First(), Last() and the tests below take as no shaper.
        if (chain[i].position == 1 || chain[i].position == 2)
            std::snprintf(chain[i].shaper, sizeof(chain[i].shaper), "w%d", i + 1);
        else
            chain[i].position = 0;
    }

    // The module list, then the sources.
    std::string list;
    // Only modules listed here can be found by key later. An oscillator with mode 4 brings its own
    // key and then m1, m2 and p1.
    for (int i = 0; i < 2; ++i)
        if (oscActive[i])
            AppendKey(list, oscKey[i]);
    for (const SChain& c : chain)
        if (c.active)
        {
            AppendKey(list, c.First());
            if (c.position != 0)
                AppendKey(list, c.Last());
        }
    for (int m = 0; m < kModulators; ++m)
        if (needs.modulator[m])
            AppendKey(list, kModulatorKeys[m]);
    for (int p = 0; p < kOperators; ++p)
        if (needs.operatorNeeded[p])
            AppendKey(list, kOperatorKeys[p]);
    if (m_modules)
    {
        // The wiring is cleared before any node is copied or connected, so nothing set below is
        // lost to it.
        m_modules->SetItemsFromKeyList(list.c_str(), false);
        m_modules->ClearModuleWiring();
    }
    // These 24 keys must agree with the prefixes and counts in kGroups, because the copy loop
    // builds the same keys to find the nodes.
    if (m_sources)
        m_sources->SetItemsFromKeyList("ae1,ae2,ae3,ae4,me1,me2,me3,me4,vl1,vl2,vl3,vl4,vl5,vl6,vs1,vs2,vs3,vs4,vs5,vs6,"
                                       "ks1,ks2,ks3,ks4",
                                       false);
    // Gives null for an empty key or a missing collection, so callers that use the node directly
    // test it first.
    auto module = [&](const char* key) { return key[0] && m_modules ? ChildOf(m_modules, key) : nullptr; };
    auto source = [&](const char* key) { return m_sources ? ChildOf(m_sources, key) : nullptr; };

    struct SSourceGroup
    {
        const char* prefix;
        const char* name;
        int count;
        const char* const* legacyKeys;
    };
    static const char* const kEnvelopes[] = {"e1", "e2", "e3", "e4"};
    // The legacy keys are not consecutive: me3 takes over e9 and me4 takes over ea.
    static const char* const kMultiEnvelopes[] = {"e5", "e6", "e9", "ea"};
    static const char* const kLfos[] = {"l1", "l2", "l3", "l4", "l5", "l6"};
    static const char* const kSequencers[] = {"s1", "s2", "s3", "s4", "s5", "s6"};
    static const char* const kScalers[] = {"k1", "k2", "k3", "k4"};
    // Each count must not exceed the length of its key array, which the copy loop indexes with it.
    static const SSourceGroup kGroups[] = {{"ae", "ADSR Env", 4, kEnvelopes},
                                           {"me", "Multi Env", 4, kMultiEnvelopes},
                                           {"vl", "LFO", 6, kLfos},
                                           {"vs", "SEQ", 6, kSequencers},
                                           {"ks", "Scaler", 4, kScalers}};

    // Operators: type and the modulators they combine.
    for (int p = 0; p < kOperators; ++p)
        if (CChunkInstance* op = needs.operatorNeeded[p] ? module(kOperatorKeys[p]) : nullptr)
        {
            SetPendingValue(op, "tp", kOperatorWiring[p].type << kParameterStepShift);
            SetPendingText(op, "in1", kModulatorKeys[kOperatorWiring[p].first]);
            SetPendingText(op, "in2", kModulatorKeys[kOperatorWiring[p].second]);
        }

    // Each new node takes its legacy counterpart over.
    for (int m = 0; m < kModulators; ++m)
        if (CChunkInstance* mod = needs.modulator[m] ? module(kModulatorKeys[m]) : nullptr)
            mod->CopyFrom(oldMod[m]);
    for (int i = 0; i < 2; ++i)
        if (CChunkInstance* osc = oscActive[i] ? module(oscKey[i]) : nullptr)
            osc->CopyFrom(oldOsc[i]);
    for (int i = 0; i < 2; ++i)
    {
        if (!chain[i].active)
            continue;
        if (CChunkInstance* filter = module(chain[i].filter))
            filter->CopyFrom(oldFilter[i]);
        // The shaper copies from the same legacy filter node as the filter, since that node also
        // supplied the distortion position.
        if (CChunkInstance* shaper = chain[i].position ? module(chain[i].shaper) : nullptr)
            shaper->CopyFrom(oldFilter[i]);
    }
    for (const SSourceGroup& g : kGroups)
        for (int k = 0; k < g.count; ++k)
        {
            // For group "me" and k = 2 this gives key "me3", source "e9" and name "Multi Env 3".
            // The name is set after the copy so that it is the one that remains.
            char key[16], name[32];
            std::snprintf(key, sizeof(key), "%s%d", g.prefix, k + 1);
            std::snprintf(name, sizeof(name), "%s %d", g.name, k + 1);
            if (CChunkInstance* node = source(key))
            {
                node->CopyFrom(ChildOf(legacy, g.legacyKeys[k]));
                SetNodeName(node, name);
            }
        }
    CopyLegacyArpeggiatorAndRack(ChildOf(legacy, "ar"), ChildOf(legacy, "lfx"), importMode);

    // Inputs by the modes: a modulator's input 1 by its own mode; an oscillator's FM input by
    // "fm", its amplitude input by "vm".
    for (int m = 0; m < kModulators; ++m)
        if (CChunkInstance* mod = needs.modulator[m] ? module(kModulatorKeys[m]) : nullptr)
        {
            const char* key = ModeKey(modMode[m]);
            SetInput(mod, 0, key);
            // Only a modulator that has an input gets "fo" written again from the legacy value;
            // without one, whatever CopyFrom left stands.
            if (key[0])
                if (CParameter* level = oldMod[m] ? oldMod[m]->FindParameter("fo") : nullptr)
                    SetPendingValue(mod, "fo", level->GetPendingValue());
        }
    for (int i = 0; i < 2; ++i)
        if (CChunkInstance* osc = oscActive[i] ? module(oscKey[i]) : nullptr)
        {
            SetInput(osc, 0, ModeKey(oscMode[i][0]));
            SetInput(osc, 1, ModeKey(oscMode[i][1]));
        }

    // Filter chains and the output: with 0 each oscillator feeds the chain of its number, with 1
    // both feed each chain, with 2 the chains run in series. The output takes the chain ends
    // that end the signal path, or the oscillators when no chain is active.
    char oscillators[64];
    Join(oscillators, oscActive[0] ? oscKey[0] : "", oscActive[1] ? oscKey[1] : "");
    for (const SChain& c : chain)
        if (c.active && c.position != 0)
        {
            // Inside a chain the second module takes the first.
            const char* second = c.position == 1 ? c.filter : c.shaper;
            SetInput(module(second), 0, c.First());
        }
    char ends[64] = {};
    switch (routing)
    {
    case 2:
        // Series routing needs both chains. With only one active it falls through to case 1, where
        // that chain takes the oscillators and feeds the output itself.
        if (chain[0].active && chain[1].active)
        {
            SetInput(module(chain[0].First()), 0, oscillators);
            SetInput(module(chain[1].First()), 0, chain[0].Last());
            Join(ends, chain[1].Last(), "");
            break;
        }
        [[fallthrough]];
    case 1:
        for (const SChain& c : chain)
            if (c.active)
            {
                SetInput(module(c.First()), 0, oscillators);
                // The temporary string is needed because ends is both an input and the destination
                // of Join.
                Join(ends, std::string(ends).c_str(), c.Last());
            }
        break;
    default:
        for (int i = 0; i < 2; ++i)
            if (chain[i].active)
            {
                // The filter may be active while its oscillator was dropped for lack of a key; the
                // chain then gets an empty input.
                SetInput(module(chain[i].First()), 0, oscActive[i] ? oscKey[i] : "");
                Join(ends, std::string(ends).c_str(), chain[i].Last());
            }
        break;
    }
    if (!ends[0])
        std::snprintf(ends, sizeof(ends), "%s", oscillators);
    SetInput(m_modules ? m_modules->GetOutputNode() : nullptr, 0, ends);

    // The layer's own values; a stored name stays (a layer target later takes the preset's).
    // Texts have no pending form: a read name is already the text.
    if (auto* name = dynamic_cast<CStringParameter*>(legacy->FindParameter("name")))
        if (name->GetText()[0])
            SetNodeName(this, name->GetText());
    for (const char* id : {"plmd", "pmtp", "vsmd", "lega", "vcun", "kzls", "kzle", "kzhs", "kzhe", "vzls", "vzle",
                           "vzhs", "vzhe", "pbrn", "clip", "bp"})
        if (CParameter* from = legacy->FindParameter(id))
            SetPendingValue(this, id, from->GetPendingValue());
    // This value comes from the legacy root, not the layer, and is doubled. The product is formed
    // in 64 bits and clamped: 3 becomes 6, while 1500000000 becomes 2147483647 instead of
    // overflowing.
    if (CParameter* voices = legacyRoot ? legacyRoot->FindParameter("vcpl") : nullptr)
        SetPendingValue(this, "vcpl",
                        int32_t(std::clamp<int64_t>(int64_t(voices->GetPendingValue()) * 2, INT32_MIN, INT32_MAX)));
    // From here to the two texts the values are fixed and do not depend on the legacy layer.
    SetPendingValue(this, "vall", 128);
    SetPendingValue(this, "pmic", 2048);
    SetPendingValue(this, "appl", 128);
    for (const char* id : {"solo", "shrt", "mcat", "scat", "lmtb", "lmt2"})
        SetPendingValue(this, id, 0);
    SetPendingText(this, "mtal", "");
    SetPendingText(this, "gtal", "");

    // Values that move with their modulations. Older presets kept the effect sends per layer in
    // the root.
    auto move = [&](CParameter* from, const char* id) {
        // Nothing happens unless both parameters exist. The rename ties the old parameter to the
        // new one; without a rename record only the value is carried over.
        CParameter* to = FindParameter(id);
        if (!from || !to)
            return;
        if (renames)
            renames->AddParameterRename(from, to);
        to->SetPendingValue(from->GetPendingValue());
    };
    for (const char* id : {"uncs", "unps", "tntp", "unve", "unvs", "lygn", "amhd", "da", "pmtm", "vovl", "vopn", "voct"})
        move(legacy->FindParameter(id), id);
    const char* legacyKey = legacy->GetKey();
    // The second character of the key is the layer number. It is read only when the first is not
    // the terminator, so the access stays inside the string.
    const char layerDigit = legacyKey && legacyKey[0] ? legacyKey[1] : 0;
    for (const char* id : {"fx1", "fx2"})
    {
        // Versions up to 62, and 0 when no importer was found, read the root instead: "fx1" on
        // layer 2 comes from "fx1l2". A layer digit other than 1 or 2 leaves the send unchanged.
        if (version > 62)
        {
            move(legacy->FindParameter(id), id);
        }
        else if (legacyRoot && (layerDigit == '1' || layerDigit == '2'))
        {
            char rootId[8];
            std::snprintf(rootId, sizeof(rootId), "%sl%c", id, layerDigit);
            move(legacyRoot->FindParameter(rootId), id);
        }
    }
    // Absent nodes and parameters are skipped along the way and not reported, so the result is
    // true in every case.
    return true;
}
