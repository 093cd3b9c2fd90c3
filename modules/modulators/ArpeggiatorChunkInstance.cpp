/*
 * Builds the preset-tree nodes of the arpeggiator and the step sequencer, and converts nodes of
 * two earlier generations into them. Each node registers its parameters from a table, then creates
 * its pattern collection as a child. When CopyFrom() is given an old node, the mode stored there
 * decides which of the two takes over its steps; the other one sets its "bp" to one step and takes
 * nothing. Converted numbers are written as pending values, so they count only once those are
 * applied. RegisterSequencerCreators() hands out the factories for the nodes and for the note
 * processors that run on them.
 */
#include "modules/modulators/ArpeggiatorChunkInstance.h"
#include "dsp/ParameterScale.h"

#include "engine/LayerNoteStages.h"
#include "modules/modulators/Arpeggiator.h"
#include "modules/modulators/Sequencer.h"
#include "presettree/ChunkFactory.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ParameterMetadata.h"
#include "presettree/ParameterTable.h"

namespace
{
// Modes ("md") of an earlier generation's arpeggiator: off, the mode that played a sequence (the
// first generation had a second one), and the arpeggio modes, one position lower here.
constexpr int kEarlierModeOff = 0;
constexpr int kEarlierSequenceMode = 2;
constexpr int kFirstGenerationSequenceMode = 10;
// Modes 3 to 9 become 2 to 8: 3 turns into kModeUp and 9 into kModeAsPlayed of CArpeggiator.
constexpr int kEarlierFirstArpeggioMode = 3;
constexpr int kEarlierLastArpeggioMode = 9;

// Both CopyFrom() methods ask this and act on opposite answers, so the steps of one old node go to
// the arpeggiator or to the sequencer, not to both. Mode 10 counts as a sequence only in
// generation 1.
bool PlaysSequence(int generation, int mode)
{
    return mode == kEarlierSequenceMode || (generation == 1 && mode == kFirstGenerationSequenceMode);
}

// A value of an earlier-generation node as it was read: its pending value, else its value.
int32_t Stored(CChunkInstance* node, const char* id)
{
    // A missing node or key reads as 0, which callers cannot tell from a stored zero.
    CParameter* p = node ? node->FindParameter(id) : nullptr;
    if (!p)
        return 0;
    // A pending value of -1 stands for "nothing pending"; the current value is used then.
    return p->GetPendingValue() != -1 ? p->GetPendingValue() : p->GetValue();
}

// A key that the node lacks is skipped, so one list of keys can be tried without checking each.
void SetPending(CChunkInstance* node, const char* id, int32_t value)
{
    if (CParameter* p = node ? node->FindParameter(id) : nullptr)
        p->SetPendingValue(value);
}

// The raw number is copied without rescaling, so this suits only keys whose scale is the same in
// both nodes. A key missing in the source still writes a pending 0 to the target.
void CopyStored(CChunkInstance* to, CChunkInstance* from, const char* id) { SetPending(to, id, Stored(from, id)); }

// Routings of the earlier node's gate, velocity and swing follow to this node.
void RecordRenames(CChunkInstance* to, CChunkInstance* from)
{
    // The renames are kept by the master node, so a node whose topmost parent is something else
    // records none.
    auto* root = dynamic_cast<CMasterChunkInstance*>(to->GetTopmost());
    if (!root)
        return;
    // A rename is recorded only when both nodes have the parameter.
    for (const char* id : {"dr", "vl", "sw"})
        if (CParameter* old = from->FindParameter(id))
            if (CParameter* now = to->FindParameter(id))
                root->AddParameterRename(old, now);
}

// The one pattern of a converted node, from the earlier node's 32 steps.
CChunkInstance* SinglePattern(CSequencePatternsChunkInstance* patterns)
{
    if (!patterns)
        return nullptr;
    // An old node has just one set of steps, so the collection is set to one pattern before that
    // pattern is filled.
    patterns->SetItemCount(1, false, false);
    return patterns->GetChildAt(0);
}

// The buffer must hold three characters: the step's character, the letter of the field and the
// closing zero.
void StepKey(char* key, int step, char letter)
{
    key[0] = GetPatternStepCharacter(step);
    key[1] = letter;
    key[2] = 0;
}

// Fills one pattern from the old node's own step parameters. The arpeggiator and the sequencer
// share the first fields; the flags choose the rest.
void ConvertSteps(CChunkInstance* pattern, CChunkInstance* from, bool sequencer, bool secondGeneration)
{
    if (!pattern)
        return;
    CopyStored(pattern, from, "ns");
    if (sequencer)
    {
        // The sequencer's pattern gets the whole key range, 0 to 127, as its lowest and highest
        // key.
        SetPending(pattern, "sn", 0);
        SetPending(pattern, "en", StepValue(127));
    }
    char key[3];
    for (int i = 0; i < 32; ++i)
    {
        // Both lambdas write the same key buffer. In a nested call such as set('v', stored('v'))
        // the read ends first, and set() then builds its own key again, so neither may rely on the
        // key left by the other.
        auto stored = [&](char letter) {
            StepKey(key, i, letter);
            return Stored(from, key);
        };
        // The value must already be in the parameter's scale. For a length, an old step of 0
        // becomes 3 and 2 becomes 5, because three shorter lengths now come first.
        auto set = [&](char letter, int32_t value) {
            StepKey(key, i, letter);
            SetPending(pattern, key, value);
        };
        set('v', stored('v'));
        // The earlier generations had no steps shorter than one slot.
        set('l', StepValue((stored('l') >> kParameterStepShift) + 3));
        if (!sequencer)
            set('d', stored('d'));
        set('s', stored('s') > 0 ? StepValue(1) : 0);
        set('h', stored('h') > 0 ? kParameterFullScale : 0);
        set('t', kParameterFullScale);
        if (sequencer)
        {
            // The note rows are copied as raw numbers. Only generation 1 passes on 'b', whose bits
            // CDrumPattern reads as one hit per drum map entry; otherwise it is cleared.
            for (char row : {'n', 'm', 'p', 'q'})
                set(row, stored(row));
            set('r', 0);
            set('u', 0);
            set('b', secondGeneration ? stored('b') : 0);
        }
    }
}
}  // namespace

int GetEarlierGeneration(const CChunkInstance* node)
{
    // Both callers take a negative result to mean that the node cannot be converted, and then
    // return false.
    return node && node->IsEarlierGeneration() ? node->GetMetadataGeneration() : -1;
}

namespace
{
// The returned pointer is borrowed: the owner's child list keeps the collection alive, so callers
// must not release it.
CSequencePatternsChunkInstance* MakePatternCollection(CContainerChunkInstance* owner, const char* description,
                                                      int layerIndex, const float* table)
{
    CParameterMetadata* set = GetParameterMetadata("Velmora3");
    // Without the metadata set the collection is still created, with a null description.
    CParameterChunk* d = set ? set->FindChunk(description) : nullptr;
    auto* patterns = new CSequencePatternsChunkInstance(d, owner, "S", "Patterns", "Pat", layerIndex, table);
    owner->AddChild(patterns, false, -1);
    patterns->Release();  // the owner holds it
    return patterns;
}
}  // namespace

CArpeggiatorChunkInstance::CArpeggiatorChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent,
                                                     const char* key, const char* name, const char* shortName,
                                                     int layerIndex, const float* smoothingTable)
    : CContainerChunkInstance(description, CT_ARPEGGIATOR, kCategorySynthModule, parent, key, name, shortName,
                              layerIndex, 0, -1, 0, smoothingTable)
{
    RegisterParameters();
    m_patterns = MakePatternCollection(this, "Arp Patterns", layerIndex, smoothingTable);
}

// m_patterns needs no release here, because the container holds it as a child.
CArpeggiatorChunkInstance::~CArpeggiatorChunkInstance() = default;

using Self = CArpeggiatorChunkInstance;
// The rows must stand in the order of the enum in the header, which the static_assert in
// RegisterParameters() checks when compiling. A new parameter needs its enum entry and its row at
// the same position.
constexpr SParameterRow<Self> Self::kParameterRows[] = {
    Row<&Self::m_bp>(kBp, "bp"),
    Row<&Self::m_oc>(kOc, "oc"),
    Row<&Self::m_vm>(kVm, "vm"),
    Row<&Self::m_bt>(kBt, "bt"),
    Row<&Self::m_md>(kMd, "md"),
    Row<&Self::m_dr>(kDr, "dr"),
    Row<&Self::m_gr>(kGr, "gr"),
    Row<&Self::m_gp>(kGp, "gp"),
    Row<&Self::m_vl>(kVl, "vl"),
    Row<&Self::m_vr>(kVr, "vr"),
    Row<&Self::m_vp>(kVp, "vp"),
    Row<&Self::m_sw>(kSw, "sw"),
    Row<&Self::m_sr>(kSr, "sr"),
    Row<&Self::m_wp>(kWp, "wp"),
    Row<&Self::m_rp>(kRp, "rp"),
    Row<&Self::m_ns>(kNs, "ns"),
    Row<&Self::m_sp>(kSp, "sp"),
    Row<&Self::m_pm>(kPm, "pm"),
    Row<&Self::m_cs>(kCs, "cs"),
    Row<&Self::m_st>(kSt, "st"),
    Row<&Self::m_tr>(kTr, "tr"),
    Row<&Self::m_tp>(kTp, "tp"),
};

void CArpeggiatorChunkInstance::RegisterParameters()
{
    static_assert(ParameterRowsInOrder(kParameterRows, kParameterCount));
    RegisterParameterTable(*this, kParameterRows, m_registeredParameters);
}

int CArpeggiatorChunkInstance::GetMainParameters(int max, const char** labels, CParameter** parameters)
{
    ClearMainParameters();
    // The numbers are positions in the parameter list: 5 is kDr and 11 is kSw. They have to follow
    // if entries are inserted before them.
    AddMainParameter("Gate", 5, nullptr);
    AddMainParameter("Swing", 11, nullptr);
    return CContainerChunkInstance::GetMainParameters(max, labels, parameters);
}

// Tries the ordinary copy first and converts only when that fails and the source is of an earlier
// generation. False means that nothing was taken over.
bool CArpeggiatorChunkInstance::CopyFrom(CChunkInstance* other)
{
    if (CContainerChunkInstance::CopyFrom(other))
        return true;
    const int generation = GetEarlierGeneration(other);
    if (generation < 0)
        return false;
    // The mode is stored in steps of the parameter scale, so it is shifted down before it is
    // compared with the mode numbers.
    const int mode = Stored(other, "md") >> kParameterStepShift;
    if (PlaysSequence(generation, mode))
    {
        // That arpeggiator played a sequence: the layer's sequencer takes it over.
        if (generation == 1)
            ResetToDefaults(false);
        SetPending(this, "bp", StepValue(1));
        return true;
    }
    // An old mode outside these cases, such as 1, leaves "md" as it is.
    if (mode == kEarlierModeOff)
        SetPending(this, "md", 0);
    else if (mode >= kEarlierFirstArpeggioMode && mode <= kEarlierLastArpeggioMode)
        SetPending(this, "md", StepValue(mode - 1));
    RecordRenames(this, other);
    for (const char* id : {"oc", "rp", "ns", "vm", "bt"})
        CopyStored(this, other, id);
    if (generation == 0)
        for (const char* id : {"dr", "vl", "sw"})
            CopyStored(this, other, id);
    // These are cleared whatever the old node holds, so that no earlier setting of this node mixes
    // with the converted ones.
    for (const char* id : {"gr", "gp", "vr", "vp", "sr", "wp", "sp", "pm", "cs"})
        SetPending(this, id, 0);
    // A positive value of any size becomes exactly one step, and everything else becomes 0.
    SetPending(this, "bp", Stored(other, "bp") > 0 ? StepValue(1) : 0);
    ConvertSteps(SinglePattern(m_patterns), other, false, generation == 1);
    return true;
}

CSequencerChunkInstance::CSequencerChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent,
                                                 const char* key, const char* name, const char* shortName,
                                                 int layerIndex, const float* smoothingTable)
    : CContainerChunkInstance(description, CT_SEQUENCER, kCategorySynthModule, parent, key, name, shortName, layerIndex,
                              0, -1, 0, smoothingTable)
{
    RegisterParameters();
    m_patterns = MakePatternCollection(this, "Seq Patterns", layerIndex, smoothingTable);
}

CSequencerChunkInstance::~CSequencerChunkInstance() = default;

using Seq = CSequencerChunkInstance;
// The same order rule holds as for the arpeggiator, but the two enums differ from position 14 on:
// kSt here, kRp there.
constexpr SParameterRow<Seq> Seq::kParameterRows[] = {
    Row<&Seq::m_bp>(kBp, "bp"),
    Row<&Seq::m_oc>(kOc, "oc"),
    Row<&Seq::m_vm>(kVm, "vm"),
    Row<&Seq::m_bt>(kBt, "bt"),
    Row<&Seq::m_md>(kMd, "md"),
    Row<&Seq::m_dr>(kDr, "dr"),
    Row<&Seq::m_gr>(kGr, "gr"),
    Row<&Seq::m_gp>(kGp, "gp"),
    Row<&Seq::m_vl>(kVl, "vl"),
    Row<&Seq::m_vr>(kVr, "vr"),
    Row<&Seq::m_vp>(kVp, "vp"),
    Row<&Seq::m_sw>(kSw, "sw"),
    Row<&Seq::m_sr>(kSr, "sr"),
    Row<&Seq::m_wp>(kWp, "wp"),
    Row<&Seq::m_st>(kSt, "st"),
    Row<&Seq::m_tr>(kTr, "tr"),
    Row<&Seq::m_tp>(kTp, "tp"),
    Row<&Seq::m_rn>(kRn, "rn"),
    Row<&Seq::m_dk>(kDk, "dk"),
    Row<&Seq::m_ls>(kLs, "ls"),
    Row<&Seq::m_ns>(kNs, "ns"),
    Row<&Seq::m_sp>(kSp, "sp"),
    Row<&Seq::m_pm>(kPm, "pm"),
    Row<&Seq::m_cs>(kCs, "cs"),
    Row<&Seq::m_re>(kRe, "re"),
    Row<&Seq::m_xp>(kXp, "xp"),
    Row<&Seq::m_xf>(kXf, "xf"),
    Row<&Seq::m_yp>(kYp, "yp"),
    Row<&Seq::m_yf>(kYf, "yf"),
    Row<&Seq::m_vt>(kVt, "vt"),
    Row<&Seq::m_cn>(kCn, "cn"),
};

void CSequencerChunkInstance::RegisterParameters()
{
    static_assert(ParameterRowsInOrder(kParameterRows, kParameterCount));
    RegisterParameterTable(*this, kParameterRows, m_registeredParameters);
}

int CSequencerChunkInstance::GetMainParameters(int max, const char** labels, CParameter** parameters)
{
    ClearMainParameters();
    // Positions 5 and 11 are kDr and kSw in this node's enum too.
    AddMainParameter("Gate", 5, nullptr);
    AddMainParameter("Swing", 11, nullptr);
    return CContainerChunkInstance::GetMainParameters(max, labels, parameters);
}

bool CSequencerChunkInstance::KeepsOwnValues()
{
    // A layer imported with the import flag keeps the destination's sequencer.
    auto* root = dynamic_cast<CMasterChunkInstance*>(GetTopmost());
    // With no master node on top there is no import mode to ask, so the node is read normally.
    return root && root->GetImportMode() == 2;
}

bool CSequencerChunkInstance::ReadFromParser(QVChunkDataParser* parser, int version, int mode, const char* path)
{
    // Returning before the base class reads anything leaves the values and the patterns below
    // untouched.
    if (KeepsOwnValues())
        return false;
    return CContainerChunkInstance::ReadFromParser(parser, version, mode, path);
}

// The counterpart of the arpeggiator's CopyFrom(): the test of the mode is reversed, so this node
// fills itself exactly when the other one steps aside.
bool CSequencerChunkInstance::CopyFrom(CChunkInstance* other)
{
    if (CContainerChunkInstance::CopyFrom(other))
        return true;
    const int generation = GetEarlierGeneration(other);
    if (generation < 0)
        return false;
    const int mode = Stored(other, "md") >> kParameterStepShift;
    if (!PlaysSequence(generation, mode))
    {
        if (generation == 1)
            ResetToDefaults(false);
        // The old node played an arpeggio, so it has no sequence to give. True is still returned,
        // because the node has been dealt with.
        SetPending(this, "bp", StepValue(1));
        return true;
    }
    RecordRenames(this, other);
    for (const char* id : {"oc", "ns", "vm", "bt"})
        CopyStored(this, other, id);
    if (generation == 1)
        for (const char* id : {"dr", "vl", "sw"})
            CopyStored(this, other, id);
    for (const char* id : {"gr", "gp", "vr", "vp", "sr", "wp", "st", "tp", "tr", "sp", "pm", "cs", "rn", "cn"})
        SetPending(this, id, 0);
    SetPending(this, "bp", Stored(other, "bp") > 0 ? StepValue(1) : 0);
    // Mode 10 of generation 1 maps directly to 2. In the other case the old node alone does not
    // decide the mode, and its parent is asked.
    if (generation == 1 && mode == kFirstGenerationSequenceMode)
        SetPending(this, "md", StepValue(2));
    else
    {
        // A "plmd" of 0 in the old layer gives mode 1 and any other value gives 0. A layer without
        // that key also reads as 0 and gives 1, while a node without a parent gives 0.
        CChunkInstance* oldLayer = other->GetParent();
        SetPending(this, "md", (oldLayer && Stored(oldLayer, "plmd") == 0) ? StepValue(1) : 0);
    }
    ConvertSteps(SinglePattern(m_patterns), other, true, generation == 1);
    return true;
}

bool CSequencerChunkInstance::CCurrentPatternParameter::ReadFromStream(CMyStreamReader* reader, int version)
{
    // The result is stored on each read, so a failed read also clears the mark left by an earlier
    // one.
    m_read = CParameter::ReadFromStream(reader, version);
    return m_read;
}

bool CSequencerChunkInstance::CCurrentPatternParameter::ReadFromParser(QVChunkDataParser* codec, int version, int mode,
                                                                       const char* name, bool useDefault)
{
    m_read = CParameter::ReadFromParser(codec, version, mode, name, useDefault);
    return m_read;
}

// After a successful read the pending value is taken as it is, even -1. A pending value set in
// another way, as CopyFrom() does with "cs", goes through the base class.
void CSequencerChunkInstance::CCurrentPatternParameter::ApplyPendingValue()
{
    if (m_read)
        m_value = m_pendingValue;
    else
        CParameter::ApplyPendingValue();
    // The mark counts for one application only; if it stayed set, a later call without a read
    // would force the pending value in again.
    m_read = false;
}

bool CSequencerChunkInstance::ApplyPendingValues()
{
    // Nothing stored was read in that mode; what is pending are the import flag's own settings.
    return CContainerChunkInstance::ApplyPendingValues();
}

namespace
{
// The caller owns the new object; CArpeggiator::Destroy() ends it through Release().
ILayerArpeggiator* MakeArpeggiator(CChunkInstance* node, int rate, CMidiLayer* layer, IRenderContext* context,
                                   CMidiSynthEngine* engine)
{
    return new CArpeggiator(node, rate, layer, context, engine);
}

ILayerSequencer* MakeSequencer(CChunkInstance* node, int rate, CMidiLayer* layer, IRenderContext* context,
                               CMidiSynthEngine* engine)
{
    return new CSequencer(node, rate, layer, context, engine);
}
}  // namespace

// Must run before a tree or a layer asks for these types. The note stage creators are passed with
// the sequencer first and the arpeggiator second.
void RegisterSequencerCreators()
{
    SetLayerNoteStageCreators(MakeSequencer, MakeArpeggiator);
    SetChunkInstanceCreator(CT_ARPEGGIATOR, MakeNode<CArpeggiatorChunkInstance>);
    SetChunkInstanceCreator(CT_SEQUENCER, MakeNode<CSequencerChunkInstance>);
}
