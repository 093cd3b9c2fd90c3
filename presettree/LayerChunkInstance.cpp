#include "presettree/LayerChunkInstance.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "dsp/DspTables.h"
#include "presettree/ChunkFactory.h"
#include "presettree/ModulationMatrix.h"
#include "presettree/ModulationSource.h"
#include "presettree/ParameterMetadata.h"
#include "presettree/SynthModuleCollection.h"

namespace
{
const char* const kLayerKeys[CLayerChunkInstance::kParameterCount] = {
    "bp",   "name", "lygn", "pmtm", "pmtp", "plmd", "vfst", "pbrn", "vcun", "unps", "tntp", "uncs", "unws", "unvs",
    "unve", "lega", "vsmd", "vopn", "vovl", "voct", "amhd", "i1",   "i2",   "i3",   "i4",   "i5",   "da",   "fx1",
    "fx2",  "kzls", "kzle", "kzlo", "kzhs", "kzhe", "kzho", "vzls", "vzle", "vzlo", "vzhs", "vzhe", "vzho", "clip",
    "solo", "vcpl", "pmic", "vall", "vuml", "vumr", "gtab", "ftab", "mtab", "lmtb", "appl", "msfl", "mout", "lmt2",
    "panp", "pant", "gtal", "ftal", "mtal", "pmst", "unmd", "mcat", "scat", "shrt"};

char LayerKind(int i)
{
    switch (i)
    {
    case 1: case 48: case 49: case 50: case 53: case 58: case 59: case 60: return 'S';
    case 2: case 3: case 9: case 10: case 11: case 12: case 13: case 14: case 17: case 18: case 19: case 20:
    case 26: case 27: case 28: return 'M';
    default: return 'P';
    }
}

enum : int
{
    kBp = 0, kName = 1, kVovl = 18, kKzls = 29, kVzls = 35, kVzhe = 39, kVcpl = 43, kGtab = 48, kLmtb = 51,
    kAppl = 52, kGtal = 58, kMtal = 60, kMcat = 63, kScat = 64, kShrt = 65
};

CParameterChunk* FindDescription(const char* name)
{
    CParameterMetadata* set = GetParameterMetadata("Velmora3");
    return set ? set->FindChunk(name) : nullptr;
}

void SetPendingAndValue(CParameter* p, int32_t value)
{
    if (!p)
        return;
    p->SetPendingValue(value);
    p->ApplyPendingValue();
}
}  // namespace

float ModulationResponseCurve(int h, float curve)
{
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
    std::fill(std::begin(m_keyZone), std::end(m_keyZone), 1.0f);
    std::fill(std::begin(m_velocityZone), std::end(m_velocityZone), 1.0f);
    const char* k = GetKey();
    m_layerNumber = (k[0] && k[1]) ? std::atoi(k + 1) : 0;
    for (int i = 0; i < kParameterCount; ++i)
    {
        switch (LayerKind(i))
        {
        case 'S': m_owned.push_back(std::make_unique<CStringParameter>()); break;
        case 'M': m_owned.push_back(std::make_unique<CModulateableParameter>()); break;
        default: m_owned.push_back(std::make_unique<CParameter>()); break;
        }
    }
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
    m_modules->SetOutputNode(m_rack);
    for (CChunkInstance* child : std::initializer_list<CChunkInstance*>{m_rack, m_arpeggiator, m_sequencer, m_modules,
                                                                         m_sources})
    {
        if (!child)
            continue;
        AddChild(child, false, -1);
        child->Release();  // the container holds it
    }
}

CLayerChunkInstance::~CLayerChunkInstance() = default;

void CLayerChunkInstance::RegisterParameters()
{
    if (m_registeredParameters != 0)
        return;
    for (int i = 0; i < kParameterCount; ++i)
        AddParameter(m_owned[size_t(i)].get(), kLayerKeys[i]);
    m_registeredParameters = GetParameterCount();
}

void CLayerChunkInstance::SetIndex(int i)
{
    CContainerChunkInstance::SetIndex(i);
    SetLayerIndex(i);
}

int CLayerChunkInstance::GetMainParameters(int, const char**, CParameter**)
{
    (void)GetParameter(kAppl);
    return 0;
}

void CLayerChunkInstance::OnParameterChanged(int index, float oldValue, float newValue, bool notify)
{
    if (index >= kKzls && index < kKzls + 6)
        UpdateKeyZoneTable();
    else if (index >= kVzls && index < kVzls + 6)
        UpdateVelocityZoneTable();
    CContainerChunkInstance::OnParameterChanged(index, oldValue, newValue, notify);
}

void CLayerChunkInstance::OnApplied()
{
    UpdateKeyZoneTable();
    UpdateVelocityZoneTable();
}

void CLayerChunkInstance::UpdateZoneTable(int first, float* t)
{
    auto step = [&](int i) { return std::clamp(GetParameter(first + i)->GetIntValue(), 0, 127); };
    const int a = step(0), b = step(1), d = step(3), e = step(4);
    const float c = GetParameter(first + 2)->GetScaledValue();
    const float f = GetParameter(first + 5)->GetScaledValue();
    for (int i = 0; i < a; ++i)
        t[i] = 0.0f;
    if (a < b)
        for (int g = 0; g < b - a; ++g)
            t[a + g] = ModulationResponseCurve(int(float(g) / float(b - a) * 262144.0f), c);
    if (d >= b)
        for (int i = b; i <= d; ++i)
            t[i] = 1.0f;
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
    const float upper = a < 0x7F00 ? m_keyZone[i + 1] : m_keyZone[127];
    return m_keyZone[i] + (upper - m_keyZone[i]) * float(a & 255) / 256.0f;
}

float CLayerChunkInstance::GetVelocityZoneGain(int velocity) const { return m_velocityZone[std::clamp(velocity, 0, 127)]; }

bool CLayerChunkInstance::IsKeyInZone(int key) const
{
    return key >= GetParameter(kKzls)->GetIntValue() && key <= GetParameter(kKzls + 4)->GetIntValue();
}

bool CLayerChunkInstance::IsVelocityInZone(int velocity) const
{
    if (velocity & 0x8000)
        return true;
    return velocity >= GetParameter(kVzls)->GetIntValue() && velocity <= GetParameter(kVzhe)->GetIntValue();
}

int CLayerChunkInstance::FindModulationSourceIndex(const char* key) { return FindLayerSourceNumber(this, key); }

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
    v.source = (FindModulationSourceIndex(ampEnv->GetKey()) + 1) << 7;
    v.mode = 0;
    v.depth = kParameterFullScale;
    matrix->AddModulation(volume, v, false, false);
    if (cutoff)
    {
        v.source = (FindModulationSourceIndex(filterEnv->GetKey()) + 1) << 7;
        v.mode = 128;
        v.depth = 12288;
        matrix->AddModulation(cutoff, v, false, false);
    }
}

void CLayerChunkInstance::ResetToDefaults(bool apply)
{
    CContainerChunkInstance::ResetToDefaults(apply);
    if (CParameter* name = GetNameParameter())
        name->SetValueFromText(GetName(), false);
    if (CSynthModule* rack = GetSynthModule(m_rack); rack && rack->GetInputPort(0))
        rack->GetInputPort(0)->SetPendingText("fs1", 0);
    SetPendingAndValue(GetParameter(kBp), 0);
}

void CLayerChunkInstance::UpgradeFromVersion(int version)
{
    if (version < 69)
    {
        CParameter* p = GetParameter(kVcpl);
        const int32_t doubled = (p->GetPendingValue() != -1 ? p->GetPendingValue() : p->GetValue()) >> 7 << 8;
        p->SetPendingValue(doubled);
    }
    if (version <= 70)
    {
        for (int i : {kShrt, kMcat, kScat, kLmtb})
            GetParameter(i)->SetPendingValue(0);
        for (int i : {kMtal, kGtal})
            GetParameter(i)->SetPendingText("", version);
    }
    CContainerChunkInstance::UpgradeFromVersion(version);
}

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
            if (!e || GetParameterLayer(e->GetTargetParameter()) != this)
                continue;
            for (int n : {e->GetSourceNumber(), e->GetViaNumber()})
                if (n >= kFirstModuleSourceNumber && n - kFirstModuleSourceNumber < int(counts.size()))
                    ++counts[size_t(n - kFirstModuleSourceNumber)];
        }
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

CLayerChunkInstance* CLayerCollectionChunkInstance::GetLayerItem(int i) const
{
    return dynamic_cast<CLayerChunkInstance*>(GetChildAt(i));
}

void CLayerCollectionChunkInstance::ResetToDefaults(bool apply)
{
    SetItemsFromKeyList("L1", false);
    CContainerChunkInstance::ResetToDefaults(apply);
}

void CLayerCollectionChunkInstance::OnChildRemoved(CChunkInstance*, int)
{
    if (GetState() == kChunkStateApplied && GetChildCount() > 0)
        if (CModMatrixChunkInstance* matrix = FindModMatrix(this))
            matrix->ReapplyModulations();
}

char GetPatternStepCharacter(int step)
{
    if (step < 0 || step > 31)
        return '?';
    return step < 10 ? char('0' + step) : char('A' + step - 10);
}

CChunkInstance* GetSequencerPatterns(CChunkInstance* node) { return node ? node->FindChild("S") : nullptr; }

void RegisterLayerCreators()
{
    SetChunkInstanceCreator(CT_LAYER, MakeNode<CLayerChunkInstance>);
    SetChunkInstanceCreator(CT_LAYERS, MakeNode<CLayerCollectionChunkInstance>);
    SetChunkInstanceCreator(CT_SYNTH_MODULES, MakeNode<CSynthModuleCollectionChunkInstance>);
    SetChunkInstanceCreator(CT_MODULATION_SOURCES, MakeNode<CModulationSourceCollectionChunkInstance>);
}
