/*
 * Builds and runs one synthesizer layer of a preset: its fixed child nodes, its key and velocity
 * gain tables, its default routings, and its filling from a sample file, an older layer or an
 * outside text patch. Edits and applied values both lead to the zone tables, which the gain
 * getters then only read. The setup paths reset the layer first and then write mostly pending
 * values, which take effect when the tree is applied, while routings go to the modulation matrix
 * found from the layer. A collection node holds the layers, and the creators registered here let
 * the tree make these nodes by type.
 */
#include "presettree/LayerChunkInstance.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "dsp/DspTables.h"
#include "foundation/Numeric.h"
#include "foundation/RegistrationHooks.h"
#include "foundation/Text.h"
#include "presettree/ChunkFactory.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ModulationMatrix.h"
#include "presettree/ModulationSource.h"
#include "presettree/ParameterMetadata.h"
#include "presettree/ParameterTable.h"
#include "presettree/ResourceParameter.h"
#include "presettree/SynthModuleCollection.h"
#include "presettree/TextPatch.h"

namespace
{
// The metadata set is looked up at each call, and a set that is not loaded gives null, so a node
// can be constructed with a null description.
CParameterChunk* FindDescription(const char* name)
{
    CParameterMetadata* set = GetParameterMetadata("Velmora3");
    return set ? set->FindChunk(name) : nullptr;
}

// Unlike a bare pending value, this one is live on return, whether or not the rest of the tree is
// applied. A null parameter is ignored.
void SetPendingAndValue(CParameter* p, int32_t value)
{
    if (!p)
        return;
    p->SetPendingValue(value);
    p->ApplyPendingValue();
}
}  // namespace

// Blends two neighbouring curve tables and, inside each, two neighbouring entries. h is an 18-bit
// position: the upper 10 bits pick one of 1024 intervals and the low 8 bits the place within it.
// The curve is split the same way, with 4 bits for the table and 8 for the blend. For example,
// curve 0.5 gives l = 2047, so table 7 and table 8 are mixed at 255/256.
float ModulationResponseCurve(int h, float curve)
{
    // Held below 262144 so that i stays at 1023 or less; t[i + 1] then reads entry 1024 at most,
    // so each table needs 1025 entries.
    h = std::clamp(h, 0, 262143);
    const int l = int(std::clamp(curve, 0.0f, 1.0f) * 4095.0f);
    const int first = l >> 8;
    const float frac = float(h & 255) / 256.0f;
    auto read = [&](int c) {
        const float* t = (c >= 0 && c < 17) ? ModulationCurveTables[c] : nullptr;
        if (!t)  // tables not built: the linear curve
            return float(h) / 262144.0f;
        const int i = h >> 8;
        return t[i] + (t[i + 1] - t[i]) * frac;
    };
    const float a = read(first);
    const float b = read(std::min(first + 1, 16));
    return a + (b - a) * float(l & 255) / 256.0f;
}

// ---- CLayerChunkInstance ----------------------------------------------------------------------------

CLayerChunkInstance::CLayerChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                                         const char* name, const char* shortName, int layerIndex,
                                         const float* smoothingTable)
    : CContainerChunkInstance(description, CT_LAYER, kCategoryOther, parent, key, name, shortName, layerIndex, 0, -1, 0,
                              smoothingTable)
{
    // Full gain for all keys and velocities until the first values are applied, so a new layer is
    // not silent before its tables are built.
    std::fill(std::begin(m_keyZone), std::end(m_keyZone), 1.0f);
    std::fill(std::begin(m_velocityZone), std::end(m_velocityZone), 1.0f);
    const char* k = GetKey();
    // The number comes from the digits after the key's first letter: "L1" gives 1. A key of fewer
    // than two characters gives 0.
    m_layerNumber = (k[0] && k[1]) ? std::atoi(k + 1) : 0;
    // Called before the lines below set the name and special indexes, which are positions in the
    // parameter list it fills. During construction the call reaches this class's own version, not
    // one of a derived class.
    RegisterParameters();
    m_nameIndex = kName;
    SetSpecialIndexes(kVovl, -1, -1);

    // The rack, arpeggiator and sequencer are module nodes, made by the classes registered for them.
    m_rack = CreateChunkInstanceOfType(CT_EFFECT_RACK, FindDescription("Insert FX"), this, "lfx", "FX", "FX",
                                       layerIndex, smoothingTable);
    m_arpeggiator = CreateChunkInstanceOfType(CT_ARPEGGIATOR, FindDescription("Arpeggiator"), this, "ar", "Arp", "Arp",
                                              layerIndex, smoothingTable);
    m_sequencer = CreateChunkInstanceOfType(CT_SEQUENCER, FindDescription("Sequencer"), this, "sq", "Seq", "Seq",
                                            layerIndex, smoothingTable);
    m_modules = new CSynthModuleCollectionChunkInstance(FindDescription("Synth Modules"), this, "M", "Modules",
                                                        "Modules", layerIndex, smoothingTable);
    m_sources = new CModulationSourceCollectionChunkInstance(FindDescription("Modulation Sources"), this, "S",
                                                             "Sources", "Src", layerIndex, smoothingTable);
    // The rack has to exist by now, as the module collection is given it as the node that takes
    // its output.
    m_modules->SetOutputNode(m_rack);
    for (CChunkInstance* child : std::initializer_list<CChunkInstance*>{m_rack, m_arpeggiator, m_sequencer, m_modules,
                                                                         m_sources})
    {
        // A child that could not be made is null and is left out of the tree. Its member stays
        // null too, so later code must test m_rack, m_arpeggiator and m_sequencer before use.
        if (!child)
            continue;
        AddChild(child, false, -1);
        child->Release();  // the container holds it
    }
}

// Nothing is released here: the constructor gave its references up to the container, so the child
// members are plain pointers.
CLayerChunkInstance::~CLayerChunkInstance() = default;

using Self = CLayerChunkInstance;
// Binds each member to its list position and its text key. Other code, such as the patch import,
// finds parameters by these keys, and a key that is not found is skipped without a report, so
// renaming one here silently disconnects it there.
constexpr SParameterRow<Self> Self::kParameterRows[] = {
    Row<&Self::m_bp>(kBp, "bp"),
    Row<&Self::m_layerName>(kName, "name"),
    Row<&Self::m_lygn>(kLygn, "lygn"),
    Row<&Self::m_pmtm>(kPmtm, "pmtm"),
    Row<&Self::m_pmtp>(kPmtp, "pmtp"),
    Row<&Self::m_plmd>(kPlmd, "plmd"),
    Row<&Self::m_vfst>(kVfst, "vfst"),
    Row<&Self::m_pbrn>(kPbrn, "pbrn"),
    Row<&Self::m_vcun>(kVcun, "vcun"),
    Row<&Self::m_unps>(kUnps, "unps"),
    Row<&Self::m_tntp>(kTntp, "tntp"),
    Row<&Self::m_uncs>(kUncs, "uncs"),
    Row<&Self::m_unws>(kUnws, "unws"),
    Row<&Self::m_unvs>(kUnvs, "unvs"),
    Row<&Self::m_unve>(kUnve, "unve"),
    Row<&Self::m_lega>(kLega, "lega"),
    Row<&Self::m_vsmd>(kVsmd, "vsmd"),
    Row<&Self::m_vopn>(kVopn, "vopn"),
    Row<&Self::m_vovl>(kVovl, "vovl"),
    Row<&Self::m_voct>(kVoct, "voct"),
    Row<&Self::m_amhd>(kAmhd, "amhd"),
    Row<&Self::m_i1>(kI1, "i1"),
    Row<&Self::m_i2>(kI2, "i2"),
    Row<&Self::m_i3>(kI3, "i3"),
    Row<&Self::m_i4>(kI4, "i4"),
    Row<&Self::m_i5>(kI5, "i5"),
    Row<&Self::m_da>(kDa, "da"),
    Row<&Self::m_fx1>(kFx1, "fx1"),
    Row<&Self::m_fx2>(kFx2, "fx2"),
    Row<&Self::m_kzls>(kKzls, "kzls"),
    Row<&Self::m_kzle>(kKzle, "kzle"),
    Row<&Self::m_kzlo>(kKzlo, "kzlo"),
    Row<&Self::m_kzhs>(kKzhs, "kzhs"),
    Row<&Self::m_kzhe>(kKzhe, "kzhe"),
    Row<&Self::m_kzho>(kKzho, "kzho"),
    Row<&Self::m_vzls>(kVzls, "vzls"),
    Row<&Self::m_vzle>(kVzle, "vzle"),
    Row<&Self::m_vzlo>(kVzlo, "vzlo"),
    Row<&Self::m_vzhs>(kVzhs, "vzhs"),
    Row<&Self::m_vzhe>(kVzhe, "vzhe"),
    Row<&Self::m_vzho>(kVzho, "vzho"),
    Row<&Self::m_clip>(kClip, "clip"),
    Row<&Self::m_solo>(kSolo, "solo"),
    Row<&Self::m_vcpl>(kVcpl, "vcpl"),
    Row<&Self::m_pmic>(kPmic, "pmic"),
    Row<&Self::m_vall>(kVall, "vall"),
    Row<&Self::m_vuml>(kVuml, "vuml"),
    Row<&Self::m_vumr>(kVumr, "vumr"),
    Row<&Self::m_gtab>(kGtab, "gtab"),
    Row<&Self::m_ftab>(kFtab, "ftab"),
    Row<&Self::m_mtab>(kMtab, "mtab"),
    Row<&Self::m_lmtb>(kLmtb, "lmtb"),
    Row<&Self::m_appl>(kAppl, "appl"),
    Row<&Self::m_msfl>(kMsfl, "msfl"),
    Row<&Self::m_mout>(kMout, "mout"),
    Row<&Self::m_lmt2>(kLmt2, "lmt2"),
    Row<&Self::m_panp>(kPanp, "panp"),
    Row<&Self::m_pant>(kPant, "pant"),
    Row<&Self::m_gtal>(kGtal, "gtal"),
    Row<&Self::m_ftal>(kFtal, "ftal"),
    Row<&Self::m_mtal>(kMtal, "mtal"),
    Row<&Self::m_pmst>(kPmst, "pmst"),
    Row<&Self::m_unmd>(kUnmd, "unmd"),
    Row<&Self::m_mcat>(kMcat, "mcat"),
    Row<&Self::m_scat>(kScat, "scat"),
    Row<&Self::m_shrt>(kShrt, "shrt"),
};


void CLayerChunkInstance::RegisterParameters()
{
    // Checked at compile time: a row out of step with the enum would let GetParameter(kKzls) and
    // its like return another member.
    static_assert(ParameterRowsInOrder(kParameterRows, kParameterCount));
    RegisterParameterTable(*this, kParameterRows, m_registeredParameters);
}

// The place in the collection serves as the layer index as well, so moving a layer changes both.
// m_layerNumber, taken from the key, is not touched.
void CLayerChunkInstance::SetIndex(int i)
{
    CContainerChunkInstance::SetIndex(i);
    SetLayerIndex(i);
}

// A layer offers no main parameters: the count is 0 and neither output is written.
int CLayerChunkInstance::GetMainParameters(int, const char**, CParameter**)
{
    (void)GetParameter(kAppl);
    return 0;
}

// Each zone is six consecutive parameters starting at kKzls or kVzls, so a range test picks the
// table to rebuild. The table is rebuilt before the change is passed on, so whoever the base class
// tells already sees the new gains.
void CLayerChunkInstance::OnParameterChanged(int index, float oldValue, float newValue, bool notify)
{
    if (index >= kKzls && index < kKzls + 6)
        UpdateKeyZoneTable();
    else if (index >= kVzls && index < kVzls + 6)
        UpdateVelocityZoneTable();
    CContainerChunkInstance::OnParameterChanged(index, oldValue, newValue, notify);
}

// Rebuilds both tables from the values as applied, since they depend on twelve parameters
// together.
void CLayerChunkInstance::OnApplied()
{
    UpdateKeyZoneTable();
    UpdateVelocityZoneTable();
}

// Turns six zone parameters into 128 gains: start and end of the fade-in and its curve, then start
// and end of the fade-out and its curve. With 20, 30, 90 and 100, entries 0 to 19 are 0, 20 to 29
// rise, 30 to 89 are 1, 90 to 100 fall and the rest are 0. Later steps overwrite earlier ones, so
// their order decides what overlapping fades give.
void CLayerChunkInstance::UpdateZoneTable(int first, float* t)
{
    // The clamp keeps the table writes below within 0 to 127, whatever a preset stored.
    auto step = [&](int i) { return std::clamp(GetParameter(first + i)->GetIntValue(), 0, 127); };
    const int a = step(0), b = step(1), d = step(3), e = step(4);
    const float c = GetParameter(first + 2)->GetScaledValue();
    const float f = GetParameter(first + 5)->GetScaledValue();
    for (int i = 0; i < a; ++i)
        t[i] = 0.0f;
    // A fade-in of no width is skipped, which also avoids a division by zero. The rise stops one
    // entry short of b, where full gain begins: from 20 to 30, entry 25 reads the curve at 131072,
    // its middle.
    if (a < b)
        for (int g = 0; g < b - a; ++g)
            t[a + g] = ModulationResponseCurve(int(float(g) / float(b - a) * 262144.0f), c);
    if (d >= b)
        for (int i = b; i <= d; ++i)
            t[i] = 1.0f;
    // Includes both ends, unlike the fade-in. At g = e - d the position is 262144, which the curve
    // function holds to its last step. Entry d, just set to 1, is written again as one minus the
    // curve's start.
    if (d < e)
        for (int g = 0; g <= e - d; ++g)
            t[d + g] = 1.0f - ModulationResponseCurve(int(float(g) / float(e - d) * 262144.0f), f);
    for (int i = e + 1; i < 128; ++i)
        t[i] = 0.0f;
}

void CLayerChunkInstance::UpdateKeyZoneTable() { UpdateZoneTable(kKzls, m_keyZone); }
void CLayerChunkInstance::UpdateVelocityZoneTable() { UpdateZoneTable(kVzls, m_velocityZone); }

float CLayerChunkInstance::GetKeyZoneGain(float key) const
{
    const int a = std::clamp(int(key * 256.0f), 0, 127 * 256 + 255);
    const int i = a >> 8;
    // From 0x7F00, key 127, there is no next entry; the last one stands in for it, so the gain
    // stays flat above key 127.
    const float upper = a < 0x7F00 ? m_keyZone[i + 1] : m_keyZone[127];
    return m_keyZone[i] + (upper - m_keyZone[i]) * float(a & 255) / 256.0f;
}

float CLayerChunkInstance::GetVelocityZoneGain(int velocity) const { return m_velocityZone[std::clamp(velocity, 0, 127)]; }

// Tests only the outer edges of the zone, both included. A key inside a fade counts as in the zone
// even where its gain is close to 0.
bool CLayerChunkInstance::IsKeyInZone(int key) const
{
    return key >= GetParameter(kKzls)->GetIntValue() && key <= GetParameter(kKzls + 4)->GetIntValue();
}

bool CLayerChunkInstance::IsVelocityInZone(int velocity) const
{
    // Bit 15 marks a velocity that bypasses the zone test altogether.
    if (velocity & 0x8000)
        return true;
    return velocity >= GetParameter(kVzls)->GetIntValue() && velocity <= GetParameter(kVzhe)->GetIntValue();
}

int CLayerChunkInstance::FindModulationSourceIndex(const char* key) { return FindLayerSourceNumber(this, key); }

// Routes the first envelope to the layer volume as scaling and the second to the first filter's
// cutoff as an additive amount. Both envelopes and the matrix must exist or nothing is added; a
// missing filter costs only the cutoff routing. The flag chooses between routings named by source
// node and modulations given directly by source number.
void CLayerChunkInstance::AddDefaultModulations(bool asMatrixEntries)
{
    CChunkInstance* ampEnv = m_sources ? m_sources->GetItemOfType(CT_ADSR_ENVELOPE, 0) : nullptr;
    CChunkInstance* filterEnv = m_sources ? m_sources->GetItemOfType(CT_ADSR_ENVELOPE, 1) : nullptr;
    CChunkInstance* filter = m_modules ? m_modules->GetItemOfType(CT_STATE_VARIABLE_FILTER, 0) : nullptr;
    CModMatrixChunkInstance* matrix = FindModMatrix(this);
    CParameter* volume = GetParameter(kVovl);
    CParameter* cutoff = filter ? filter->FindParameter("cf") : nullptr;
    if (!matrix || !ampEnv || !filterEnv)
        return;
    if (asMatrixEntries)
    {
        matrix->AddRoutingForSource(volume, ampEnv, "", kParameterFullScale, 8192, 0);
        if (cutoff)
            matrix->AddRoutingForSource(cutoff, filterEnv, "", 12288, 8192, 128);
        return;
    }
    SRoutingValues v;
    // Source numbers are stored one up and in steps of 128: index 4 becomes 5 * 128 = 640.
    v.source = (FindModulationSourceIndex(ampEnv->GetKey()) + 1) << 7;
    v.mode = 0;
    v.depth = kParameterFullScale;
    matrix->AddModulation(volume, v, false, false);
    if (cutoff)
    {
        v.source = (FindModulationSourceIndex(filterEnv->GetKey()) + 1) << 7;
        v.mode = 128;
        // 8192 is the neutral middle for an additive depth, so 12288 is a positive amount of 4096.
        v.depth = 12288;
        matrix->AddModulation(cutoff, v, false, false);
    }
}

// The base reset comes first because it also resets the name, the rack's input and bp, which the
// following steps then set for a layer.
void CLayerChunkInstance::ResetToDefaults(bool apply)
{
    CContainerChunkInstance::ResetToDefaults(apply);
    if (CParameter* name = GetNameParameter())
        name->SetValueFromText(GetName(), false);
    // The rack is optional, and so is its first input. The text names the module that feeds it,
    // and the apply flag only decides whether that link is resolved now or at the next apply.
    if (CSynthModule* rack = GetSynthModule(m_rack); rack && rack->GetInputPort(0))
    {
        rack->GetInputPort(0)->SetPendingText("fs1", 0);
        if (apply)
            rack->GetInputPort(0)->ApplyPendingValue();
    }
    // Made live even when apply is false, unlike the values above.
    SetPendingAndValue(GetParameter(kBp), 0);
}

namespace
{
// Atomic, since the hook may be set on one thread while another describes a file.
std::atomic<SampleFileDescriber> g_sampleFileDescriber{nullptr};
}  // namespace

void SetSampleFileDescriber(SampleFileDescriber describer)
{
    g_sampleFileDescriber.store(describer);
    NoteRegistrationHook(kHookSampleFileDescriber, describer != nullptr);
}

// The hook is read once into a local, so the pointer tested is the pointer called even if it is
// replaced in between. Without a hook, or with a null or empty path or a null result, the answer
// is false.
bool DescribeSampleFile(const char* path, SSampleFileDescription* out)
{
    SampleFileDescriber describe = g_sampleFileDescriber.load();
    return describe && path && *path && out && describe(path, out);
}

// Leaves a default layer whose first basic oscillator plays the described sample. The reset
// happens before the oscillator is looked up, so a false result still means that the layer's
// former settings are gone.
bool CLayerChunkInstance::SetUpFromSampleFile(const SSampleFileDescription& description)
{
    ResetToDefaults(false);
    CChunkInstance* oscillator = m_modules ? m_modules->GetItemOfType(CT_BASIC_OSCILLATOR, 0) : nullptr;
    CParameter* type = oscillator ? oscillator->FindParameter("t1") : nullptr;
    auto* wave = oscillator ? dynamic_cast<CResourceParameter*>(oscillator->FindParameter("w1")) : nullptr;
    if (!type || !wave)
        return false;
    // The type first: the waveform's value resolves by the pending type.
    type->SetPendingValue(description.waveType << 7);
    wave->SetPendingValue(description.value);
    if (description.resource)
        wave->SetWavetable(description.resource, true);
    return true;
}

void CLayerChunkInstance::UpgradeFromVersion(int version)
{
    if (version < 69)
    {
        // The old value counted in half the present unit. A pending value of -1 means none was
        // read, so the current value is used. The shifts drop the part below a whole step and
        // double the rest: 384, three steps, becomes 768, six steps.
        CParameter* p = GetParameter(kVcpl);
        const int32_t doubled = (p->GetPendingValue() != -1 ? p->GetPendingValue() : p->GetValue()) >> 7 << 8;
        p->SetPendingValue(doubled);
    }
    if (version <= 70)
    {
        // Presets up to version 70 get neutral values here, so that nothing left from an earlier
        // state of the node is applied as if it came from the preset.
        for (int i : {kShrt, kMcat, kScat, kLmtb})
            GetParameter(i)->SetPendingValue(0);
        for (int i : {kMtal, kGtal})
            GetParameter(i)->SetPendingText("", version);
    }
    CContainerChunkInstance::UpgradeFromVersion(version);
}

// Counts how often matrix entries use each source, as main source or as via, and removes those
// with no use. Counting and removal happen under one lock when asked for, as the counts are
// matched to sources by position and a change in between would shift them.
void CLayerChunkInstance::RemoveUnusedModulationSources(bool lock, bool notify)
{
    if (!m_sources)
        return;
    if (lock)
        LockTree();
    std::vector<int> counts(size_t(m_sources->GetChildCount()), 0);
    if (CModMatrixChunkInstance* matrix = FindModMatrix(this))
        for (int i = 0; i < matrix->GetEntryCount(); ++i)
        {
            CModMatrixEntryChunkInstance* e = matrix->GetEntry(i);
            // The matrix is shared between layers, so entries aimed at another layer's parameters
            // are passed over; their source numbers would be counted against the wrong sources.
            if (!e || GetParameterLayer(e->GetTargetParameter()) != this)
                continue;
            // Numbers below kFirstModuleSourceNumber are not child nodes of the collection.
            // Subtracting it turns a number into a child position, and numbers past the end are
            // ignored.
            for (int n : {e->GetSourceNumber(), e->GetViaNumber()})
                if (n >= kFirstModuleSourceNumber && n - kFirstModuleSourceNumber < int(counts.size()))
                    ++counts[size_t(n - kFirstModuleSourceNumber)];
        }
    // Runs from the last to the first, so that a removal does not shift the positions still to be
    // checked.
    for (int i = int(counts.size()) - 1; i >= 0; --i)
        if (counts[size_t(i)] == 0)
            m_sources->RemoveItemAt(i, notify, false);
    if (lock)
        UnlockTree();
}

// ---- CLayerCollectionChunkInstance ---------------------------------------------------------------------

CLayerCollectionChunkInstance::CLayerCollectionChunkInstance(CParameterChunk* description,
                                                             CContainerChunkInstance* parent, const char* key,
                                                             const char* name, const char* shortName, int layerIndex,
                                                             const float* smoothingTable)
    : CCollectionChunkInstance(description, CT_LAYERS, kCategoryCollection, parent, key, name, shortName, layerIndex,
                               smoothingTable)
{
}

// A child that is not a layer gives null, so callers have to test the result.
CLayerChunkInstance* CLayerCollectionChunkInstance::GetLayerItem(int i) const
{
    return dynamic_cast<CLayerChunkInstance*>(GetChildAt(i));
}

// Reduces the collection to a single layer, L1, before the reset goes through the container. The
// call names the container class on purpose of scope: an override in the collection class between
// them is not run.
void CLayerCollectionChunkInstance::ResetToDefaults(bool apply)
{
    SetItemsFromKeyList("L1", false);
    CContainerChunkInstance::ResetToDefaults(apply);
}

// Removing a layer can change what the remaining routings refer to, so they are applied again.
// This is skipped while the collection is not in the applied state and when the last layer has
// gone.
void CLayerCollectionChunkInstance::OnChildRemoved(CChunkInstance*, int)
{
    if (GetState() == kChunkStateApplied && GetChildCount() > 0)
        if (CModMatrixChunkInstance* matrix = FindModMatrix(this))
            matrix->ReapplyModulations();
}

// One character for each step 0 to 31: digits to 9, then letters, so 10 is A and 31 is V. Out of
// range gives a question mark.
char GetPatternStepCharacter(int step)
{
    if (step < 0 || step > 31)
        return '?';
    return step < 10 ? char('0' + step) : char('A' + step - 10);
}

// Expects the sequencer node. A layer would also answer, but with its modulation sources, which
// have the same key.
CChunkInstance* GetSequencerPatterns(CChunkInstance* node) { return node ? node->FindChild("S") : nullptr; }

// The name of the other layer's metadata set tells its generation. The two older sets have their
// own parameters and need an import; any other name, or no metadata at all, takes the plain copy.
// A null node or one that is not a layer is refused before anything changes.
bool CLayerChunkInstance::CopyFrom(CChunkInstance* other)
{
    if (!other || other->GetChunkType() != CT_LAYER)
        return false;
    const CParameterChunk* d = other->GetParameterChunk();
    const CParameterMetadata* set = d ? d->GetMetadata() : nullptr;
    const char* name = set ? set->GetName() : "";
    if (std::strcmp(name, "VelmoraOne") == 0)
        return ImportFirstGenerationLayer(other);
    if (std::strcmp(name, "Velmora") == 0)
        return ImportSecondGenerationLayer(other);
    return CContainerChunkInstance::CopyFrom(other);
}

// The layer constructor makes its module and source collections directly, but creation by type
// depends on these entries, so they have to be registered before a tree with layers is built that
// way.
void RegisterLayerCreators()
{
    SetChunkInstanceCreator(CT_LAYER, MakeNode<CLayerChunkInstance>);
    SetChunkInstanceCreator(CT_LAYERS, MakeNode<CLayerCollectionChunkInstance>);
    SetChunkInstanceCreator(CT_SYNTH_MODULES, MakeNode<CSynthModuleCollectionChunkInstance>);
    SetChunkInstanceCreator(CT_MODULATION_SOURCES, MakeNode<CModulationSourceCollectionChunkInstance>);
}

// ---- Layer from an outside synthesizer's text patch ------------------------------------------------

namespace
{
// Library names of the factory's analog single-cycle waves the patch's oscillators play.
const char* const kPatchTriangle = "Factory\\Analog\\Triangle";
const char* const kPatchSaw = "Factory\\Analog\\Opx Saw";
const char* const kPatchPulse = "Factory\\Analog\\Opx Pulse";
// The factory's basic shapes the patch's LFO waves come nearest to.
const char* const kLfoSine = "Factory\\Basic\\Sine";
const char* const kLfoSquare = "Factory\\Basic\\Square";

// Choice parameters hold their choice times 128, so choice 6 is stored as 768.
constexpr int32_t kStep = 128;
constexpr int32_t kSingleCycleWaveType = 6 * kStep;
constexpr int32_t kNoiseWaveType = 5 * kStep;
constexpr int32_t kPulseShape = 15 * kStep;
constexpr int32_t kSyncShape = 9 * kStep;
constexpr int32_t kVoiceIndexSource = 31 * kStep;
constexpr int32_t kMacroDepth = 12288;
constexpr int32_t kEnvelopeMacroDepth = 10240;
constexpr int32_t kPanModDepth = 12288;
// The neutral point of an additive depth: smaller values modulate downwards, larger ones upwards.
// The macro depths above are offsets from it, 4096 for 12288 and 2048 for 10240.
constexpr int32_t kNoDepth = 8192;
constexpr int kScaling = 0;
constexpr int kAdditive = 128;

int32_t Clamp16256(int32_t v) { return std::clamp(v, 0, kParameterFullScale); }

// Writes only the pending value, held within 0 and full scale. A missing node or an unknown id is
// skipped silently, which lets the import run on when a module could not be made.
void SetPatchValue(CChunkInstance* node, const char* id, int32_t value)
{
    if (CParameter* p = node ? node->FindParameter(id) : nullptr)
        p->SetPendingValue(Clamp16256(value));
}

void NameNode(CChunkInstance* node, const char* name)
{
    if (!node)
        return;
    if (CParameter* p = node->GetNameParameter())
        p->SetValueFromText(name, false);
    // The key is copied first, so that SetKeyAndName does not read its new key from the text it is
    // replacing.
    char key[32];
    StrCopy(key, node->GetKey(), 31);
    node->SetKeyAndName(key, name);
}

// The editor's panel size of an imported module follows the setting for older presets.
void FixInterfaceSize(CChunkInstance* node)
{
    if (!node)
        return;
    // The call above sets the current value; copying it to the pending one keeps the next apply
    // from putting the former size back.
    node->ApplyLegacyInterfaceSize();
    if (CParameter* ui = node->GetInterfaceParameter())
        ui->SetPendingValue(ui->GetValue());
}

// The patch's LFO wave code as the LFO plays it: sine and square take the basic shapes, all three
// waves a half morph of sine and square; sample-and-hold alone becomes held noise (the longest
// hold, half a cycle). An LFO holds its whole output, so beside a periodic wave the held noise
// plays on a second LFO of the same rate with the same routings, and the two add. No wave
// (nothing is routed from the LFO then) and any other code play a sine.
struct SPatchLfoWave
{
    bool morph;
    bool square;
    int32_t level, noise, hold;
    bool heldBeside;
};

// Codes 3 and 4 ask for a second LFO for the held noise. Code 5 needs none: its wave level is 0
// and its noise and hold are at full scale, and the import uses the same shape for that second
// LFO.
SPatchLfoWave PatchLfoWave(int32_t code)
{
    switch (code)
    {
    case 2: return {false, true, kParameterFullScale, 0, 0, false};
    case 3: return {true, false, kParameterFullScale, 0, 0, true};
    case 4: return {false, false, kParameterFullScale, 0, 0, true};
    case 5: return {false, false, 0, kParameterFullScale, kParameterFullScale, false};
    default: return {false, false, kParameterFullScale, 0, 0, false};
    }
}

// Wave, level and hold of an LFO from the patch; a missing factory wave is reported.
void SetPatchLfo(CChunkInstance* lfo, const SPatchLfoWave& shape, SingleCycleWaveformFinder find,
                 CMasterChunkInstance* root)
{
    if (!lfo)
        return;
    // The second wave is null unless two waves are morphed, and the loop then leaves w2 alone.
    const char* const lfoWaves[2] = {shape.square ? kLfoSquare : kLfoSine, shape.morph ? kLfoSquare : nullptr};
    for (int i = 0; i < 2; ++i)
    {
        if (!lfoWaves[i])
            continue;
        // Without a finder the index is -1, the same as a wave that was not found, so both end in
        // the report below.
        const int index = find ? find(lfoWaves[i]) : -1;
        if (CParameter* w = lfo->FindParameter(i == 0 ? "w1" : "w2"); w && index >= 0)
            w->SetPendingValue(index);
        else if (root)
        {
            char message[128];
            std::snprintf(message, sizeof(message), "Missing waveform for LFO : %s", lfoWaves[i]);
            root->AddMissingResource(message);
        }
    }
    SetPatchValue(lfo, "st", shape.morph ? kStep : 0);
    SetPatchValue(lfo, "wi", shape.morph ? kParameterFullScale / 2 : 0);
    SetPatchValue(lfo, "vl", shape.level);
    SetPatchValue(lfo, "nv", shape.noise);
    SetPatchValue(lfo, "sh", shape.hold);
}

// One parameter that a macro moves. The node may be null, as the routing step drops such targets.
// The id is a bare pointer and has to outlive the list, which string literals do.
struct SPatchTarget
{
    CChunkInstance* node;
    const char* id;
    int32_t depth;
};
}  // namespace

// Rebuilds the layer from the record in a fixed order: reset, new modules and sources, names,
// wiring, values, then routings, which need the nodes to exist. Values and wiring stay pending
// until the tree is applied. The result is true even when factory waves are missing; those are
// reported to the root.
bool CLayerChunkInstance::ImportTextPatch(const ITextPatchRecord& record)
{
    // Null when the layer is not below a master node. The import still runs, but missing waves go
    // unreported and the macros get no labels.
    auto* root = dynamic_cast<CMasterChunkInstance*>(GetTopmost());
    // 1. The factory waves, by name only: a missing one leaves the oscillator's wave as it is.
    SingleCycleWaveformFinder find = GetSingleCycleWaveformFinder();
    // In the order of the wave choice used in step 7: 0 triangle, 1 saw, 2 pulse.
    const char* const waveNames[3] = {kPatchTriangle, kPatchSaw, kPatchPulse};
    int waves[3];
    for (int i = 0; i < 3; ++i)
        waves[i] = find ? find(waveNames[i]) : -1;

    // 2.-4. The layer in the patch's shape.
    const char* filterKey = record.Is24dB() ? "fl1" : "fs1";
    const SPatchLfoWave lfoShape = PatchLfoWave(record.GetLfoWave());
    ResetToDefaults(false);
    // The held LFO comes last, so that the patch's other sources keep their numbers.
    if (m_sources)
        m_sources->SetItemsFromKeyList(lfoShape.heldBeside ? "ae1,ae2,vl1,ks1,vl2" : "ae1,ae2,vl1,ks1", false);
    if (m_modules)
    {
        char modules[32];
        std::snprintf(modules, sizeof(modules), "ob1,ob2,ob3,%s", filterKey);
        m_modules->SetItemsFromKeyList(modules, false);
        // Clears the links of the default layout, so that only the wiring written in step 6
        // remains.
        m_modules->ClearModuleWiring();
    }
    // Both lookups give null for a missing node, and the helpers below accept that.
    auto module = [&](const char* key) { return m_modules ? m_modules->FindChild(key) : nullptr; };
    auto source = [&](const char* key) { return m_sources ? m_sources->FindChild(key) : nullptr; };
    CChunkInstance* osc[3] = {module("ob1"), module("ob2"), module("ob3")};
    CChunkInstance* filter = module(filterKey);
    CChunkInstance* ampEnv = source("ae1");
    CChunkInstance* filterEnv = source("ae2");
    CChunkInstance* lfo = source("vl1");
    CChunkInstance* panMod = source("ks1");
    CChunkInstance* heldLfo = lfoShape.heldBeside ? source("vl2") : nullptr;

    // 5. Names.
    NameNode(osc[0], "Osc 1");
    NameNode(osc[1], "Osc 2");
    NameNode(osc[2], "Noise");
    NameNode(filter, "Filter");
    NameNode(ampEnv, "Amp Env");
    NameNode(filterEnv, "Filter Env");
    NameNode(lfo, "LFO");
    NameNode(panMod, "Pan Mod");
    NameNode(heldLfo, "S&H");

    // 6. Wiring: the three oscillators into the filter, the filter to the layer output.
    if (CSynthModule* f = GetSynthModule(filter); f && f->GetInputPort(0))
        f->GetInputPort(0)->SetPendingText("ob1,ob2,ob3", 0);
    if (CSynthModule* out = m_modules ? m_modules->GetOutputModule() : nullptr; out && out->GetInputPort(0))
        out->GetInputPort(0)->SetPendingText(filterKey, 0);

    // 7. Oscillators: triangle, saw or pulse by the wave choice; the third plays white noise.
    const int32_t waveChoice[2] = {record.GetOsc1Wave(), record.GetOsc2Wave()};
    const bool pulse[2] = {waveChoice[0] >= 2, waveChoice[1] >= 2};
    for (int i = 0; i < 2; ++i)
    {
        CChunkInstance* o = osc[i];
        if (!o)
            continue;
        const int wave = waveChoice[i] == 0 ? 0 : (waveChoice[i] == 1 ? 1 : 2);
        // The type is changed only when the wave was found; otherwise a new type would be paired
        // with the old wave's index.
        if (waves[wave] >= 0)
        {
            SetPatchValue(o, "t1", kSingleCycleWaveType);
            // Set directly and not through SetPatchValue, whose clamp to full scale is meant for
            // control values and could alter a wave index.
            if (CParameter* w = o->FindParameter("w1"))
                w->SetPendingValue(waves[wave]);
        }
        else if (root)
        {
            char message[128];
            std::snprintf(message, sizeof(message), "Missing waveform for %s : %s", i == 0 ? "Osc 1" : "Osc 2",
                          waveNames[wave]);
            root->AddMissingResource(message);
        }
        if (pulse[i])
        {
            SetPatchValue(o, "g1", kPulseShape);
            SetPatchValue(o, "r1", record.GetPulseWidth());
        }
        SetPatchValue(o, "ct", i == 0 ? record.GetOsc1Pitch() : record.GetOsc2Pitch());
        SetPatchValue(o, "vl", i == 0 ? record.GetOsc1Level() : record.GetOsc2Level());
    }
    SetPatchValue(osc[1], "ft", record.GetDetune());
    // Without a pulse wave the second oscillator's shape is hard sync, its amount on a macro.
    if (!pulse[0] && !pulse[1])
        SetPatchValue(osc[1], "g1", kSyncShape);
    SetPatchValue(osc[2], "t1", kNoiseWaveType);
    if (CParameter* w = osc[2] ? osc[2]->FindParameter("w1") : nullptr)
        w->SetPendingValue(0);
    SetPatchValue(osc[2], "pt", 0);
    SetPatchValue(osc[2], "vl", record.GetNoiseLevel());

    // The filter.
    SetPatchValue(filter, "cf", record.GetCutoff());
    SetPatchValue(filter, "re", record.GetResonance());
    SetPatchValue(filter, "ks", record.GetKeytrack());

    // 8. The layer: glide, gain, unison spread, legato, voices and unison.
    const int32_t mode = record.GetMode();
    const bool unison = mode >= 2;
    const int32_t voiceChoice[3] = {1, 2, 4};  // 6, 8 and 12 voices: 2 x choice + 4
    // Held within 0 to 2, since it indexes voiceChoice here and again in step 11.
    const int32_t polyphony = std::clamp(record.GetPolyphony(), 0, 2);
    SetPatchValue(this, "pmtm", record.GetPortamento());
    SetPatchValue(this, "lygn", record.GetVolume());
    SetPatchValue(this, "tntp", record.GetTuneSpread());
    SetPatchValue(this, "unps", record.GetTuneSpread());
    SetPatchValue(this, "lega", record.GetLegato() ? 256 : 128);
    // Modes from 2 up are unison, and the stored choice counts from there: mode 5 gives 3 steps,
    // 384, and modes above 9 stay at choice 7. Mode 1 sets only plmd.
    SetPatchValue(this, "unmd", unison ? std::min(mode - 2, 7) * kStep : 0);
    SetPatchValue(this, "vcun", unison ? kStep : 0);
    SetPatchValue(this, "vcpl", voiceChoice[polyphony] * kStep);
    SetPatchValue(this, "plmd", mode >= 1 ? kStep : 0);
    SetPatchValue(this, "pmtp", kStep);
    SetPatchValue(this, "pmst", kStep);
    // The patch has no insert effects, arpeggio or sequence: those stay off.
    SetPatchValue(m_rack, "bp", kStep);
    SetPatchValue(m_arpeggiator, "bp", kStep);
    SetPatchValue(m_sequencer, "bp", kStep);

    // 9. Envelopes, with plain curves.
    const int32_t amp[4] = {record.GetAmpAttack(), record.GetAmpDecay(), record.GetAmpSustain(),
                            record.GetAmpRelease()};
    const int32_t flt[4] = {record.GetFilterAttack(), record.GetFilterDecay(), record.GetFilterSustain(),
                            record.GetFilterRelease()};
    // Attack, decay, sustain and release are at positions 0 to 3 in both arrays; the macro stages
    // of step 13 index them by the same order.
    for (int e = 0; e < 2; ++e)
    {
        CChunkInstance* env = e == 0 ? ampEnv : filterEnv;
        const int32_t* v = e == 0 ? amp : flt;
        SetPatchValue(env, "at", v[0]);
        SetPatchValue(env, "dt", v[1]);
        SetPatchValue(env, "sl", v[2]);
        SetPatchValue(env, "rt", v[3]);
        for (const char* curve : {"as", "ds", "rs"})
            SetPatchValue(env, curve, 8192);
        FixInterfaceSize(env);
    }

    // 10. The LFO: its rate and its waves.
    SetPatchValue(lfo, "fq", record.GetLfoRate());
    SetPatchLfo(lfo, lfoShape, find, root);
    if (heldLfo)
    {
        SetPatchValue(heldLfo, "fq", record.GetLfoRate());
        SetPatchLfo(heldLfo, PatchLfoWave(5), find, root);
        FixInterfaceSize(heldLfo);
    }

    // 11. Pan modulation: one flat step per voice of the voice index, bipolar around the centre.
    if (panMod)
    {
        // Must agree with the voice count given to vcpl, so that each voice has a step of its own.
        // Polyphony 1 gives 2 * 2 + 4 = 8 voices.
        const int voices = 2 * voiceChoice[polyphony] + 4;
        SetPatchValue(panMod, "sr", kVoiceIndexSource);
        SetPatchValue(panMod, "bp", kStep);
        // The number of steps is stored less one: 8 voices give 7 * 128 = 896.
        SetPatchValue(panMod, "ns", (voices - 1) * kStep);
        for (int k = 0; k < voices; ++k)
        {
            // The record's six pan positions repeat over the voices, so with 8 voices the seventh
            // and eighth take positions 0 and 1 again.
            const int32_t level = TruncToInt(record.GetAux(k % 6) * float(kParameterFullScale));
            // Each segment gets an equal share of the length, and its start and end levels are the
            // same, which makes it flat. The ids are the step number from 1 and a letter, such as
            // 1l or 12s.
            const std::pair<char, int32_t> segment[4] = {
                {'l', kParameterFullScale / voices}, {'i', level}, {'f', level}, {'s', 8192}};
            for (const auto& [suffix, value] : segment)
            {
                char id[16];
                std::snprintf(id, sizeof(id), "%d%c", k + 1, suffix);
                SetPatchValue(panMod, id, value);
            }
        }
        FixInterfaceSize(panMod);
    }

    // 12. Routings, queued in the root's matrix.
    CModMatrixChunkInstance* matrix = FindModMatrix(this);
    // Adds nothing when the target node, its parameter or the matrix is missing, so the calls
    // below need no tests of their own. Depths are clamped here, after any arithmetic on them.
    auto route = [&](CChunkInstance* target, const char* id, const char* from, const char* via, int32_t depth,
                     int kind) {
        CParameter* p = target ? target->FindParameter(id) : nullptr;
        if (matrix && p)
            matrix->AddRoutingForParameter(p, from, via, Clamp16256(depth), 8192, kind);
    };
    if (matrix)
        matrix->ReserveRoutings(16);
    route(this, "vovl", "ae1", "", kParameterFullScale, kScaling);
    // The filter envelope's amount, turned round with switch 69; velocity scales it with switch 131.
    int32_t envAmount = record.GetEnvAmount();
    // Mirrors the amount around the neutral 8192: 12288, which is 4096 up, becomes 4096, which is
    // 4096 down. An amount of 0 gives 16384, and route limits it to full scale.
    if (record.GetSwitch69())
        envAmount = 2 * kNoDepth - envAmount;
    route(filter, "cf", "ae2", record.GetSwitch131() ? "velo" : "", envAmount, kAdditive);
    const int32_t lfoPitch[2] = {record.GetLfoOsc1FreqDepth(), record.GetLfoOsc2FreqDepth()};
    const int32_t lfoWidth[2] = {record.GetLfoOsc1WidthDepth(), record.GetLfoOsc2WidthDepth()};
    for (int i = 0; i < 2; ++i)
    {
        // The held LFO gets the same depths as the first, so the two sum at each target. Without
        // it the second entry is null and is skipped.
        for (const char* from : {"vl1", heldLfo ? "vl2" : nullptr})
        {
            if (!from)
                continue;
            // A neutral depth would change nothing, so no routing is spent on it.
            if (lfoPitch[i] != kNoDepth)
                route(osc[i], "ct", from, "", lfoPitch[i], kAdditive);
            if (lfoWidth[i] != kNoDepth)
                route(osc[i], "r1", from, "", lfoWidth[i], kAdditive);
        }
    }
    if (record.GetEnvTuner() && record.GetLevel68() != kNoDepth)
        route(osc[1], "ct", "ae2", "", record.GetLevel68(), kAdditive);
    for (int i = 0; i < 2; ++i)
        route(osc[i], "a1", "ks1", "", kPanModDepth, kAdditive);

    // 13. The eight Easy macros, in order while they last.
    std::vector<std::pair<const char*, std::vector<SPatchTarget>>> macros;
    // The order is the priority, as only eight are kept. Seven are added in any case, which leaves
    // one place for the envelope stages and Env Amount: a patch with a long attack gets Env Attack
    // there, and one where no stage qualifies gets Env Amount.
    macros.push_back({"Osc Vintage", {{osc[0], "va", kMacroDepth}, {osc[1], "va", kMacroDepth}}});
    if (unison)
        macros.push_back({"Osc Spread", {{this, "tntp", kMacroDepth}}});
    else
        macros.push_back({"Osc Detune", {{osc[1], "ft", kMacroDepth}}});
    if (pulse[0] || pulse[1])
    {
        std::vector<SPatchTarget> widths;
        // Only oscillators that play a pulse are included, since r1 means pulse width for that
        // shape alone; on the other branch it is the sync amount.
        for (int i = 0; i < 2; ++i)
            if (pulse[i])
                widths.push_back({osc[i], "r1", kMacroDepth});
        macros.push_back({"Osc PW", widths});
    }
    else
        macros.push_back({"Osc Sync", {{osc[1], "r1", kMacroDepth}}});
    macros.push_back({"Filter Vintage", {{filter, "va", kMacroDepth}}});
    macros.push_back({"Filter Cutoff", {{filter, "cf", kMacroDepth}}});
    macros.push_back({"Filter Reso", {{filter, "re", kMacroDepth}}});
    macros.push_back({"Env Vintage", {{ampEnv, "va", kMacroDepth}, {filterEnv, "va", kMacroDepth}}});
    // Offers a macro for one envelope stage, aimed only at the envelopes where the stage is above
    // 4095. For example, a decay of 6000 qualifies with a sustain of 5000 but not with one of
    // 14000.
    auto stage = [&](const char* name, const char* id, int index) {
        std::vector<SPatchTarget> targets;
        for (int e = 0; e < 2; ++e)
        {
            const int32_t* v = e == 0 ? amp : flt;
            // A decay only counts when the sustain leaves room for it.
            if (v[index] > 4095 && (index != 1 || v[2] <= 12288))
                targets.push_back({e == 0 ? ampEnv : filterEnv, id, kEnvelopeMacroDepth});
        }
        // A stage that neither envelope uses adds no macro and leaves its place to the next one in
        // the list.
        if (!targets.empty())
            macros.push_back({name, targets});
    };
    stage("Env Attack", "at", 0);
    stage("Env Decay", "dt", 1);
    stage("Env Release", "rt", 3);
    macros.push_back({"Env Amount", {{filterEnv, "ea", kMacroDepth}}});
    int k = 0;
    for (const auto& [name, targets] : macros)
    {
        if (k >= 8)
            break;
        char easy[8];
        // Macro sources are numbered from 1, ez01 to ez08, while the root's labels are counted
        // from 0.
        std::snprintf(easy, sizeof(easy), "ez%02d", k + 1);
        for (const SPatchTarget& t : targets)
            route(t.node, t.id, easy, "", t.depth, kAdditive);
        // Labels belong to the root, not to the layer, so an import replaces the texts of the
        // macros it uses there.
        if (CStringParameter* label = root ? root->GetMacroLabel(k) : nullptr)
            label->SetValueFromText(name, false);
        ++k;
    }
    return true;
}
