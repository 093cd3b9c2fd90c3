/*
 * Builds the holder tree for a first-generation preset and prepares its values for import.
 * Registration stores the voice limit and installs a creator; each holder registers the layer's
 * own cells, then adds the module and effect nodes as children. Values are reached by path through
 * FindParameter, and upgrades rewrite pending values in place. Two path lists and a hash index
 * record which current parameter took over a legacy one.
 */
#include "content/VL1LayerChunkInstance.h"

#include <atomic>
#include <cstring>
#include <iterator>

#include "content/VL1ChunkInstances.h"
#include "dsp/ParameterScale.h"
#include "foundation/Hash.h"
#include "presettree/ParameterMetadata.h"

namespace
{
// The base keeps a pointer to this table, so it must outlive the holders. No id may begin with a
// child key such as "ph" or "tr", since FindParameter would send it to that child.
const SVL1ParameterId kLayer[] = {
    {"mvlm", 'M'}, {"mtun", 'M'}, {"ovrs", 'P'}, {"ebsz", 'P'}, {"vcpl", 'P'}, {"vsmd", 'P'}, {"vtmd", 'P'},
    {"skbm", 'P'}, {"vcrv", 'P'}, {"acrv", 'P'}, {"pmtm", 'M'}, {"pmtp", 'P'}, {"plmd", 'P'}, {"vfst", 'P'},
    {"pbup", 'P'}, {"pbdn", 'P'}, {"pnoi", 'P'}, {"pfmo", 'P'}, {"amhd", 'M'}, {"fxbp", 'P'}, {"i1", 'P'},
    {"i2", 'P'},   {"i3", 'P'},   {"i4", 'P'},   {"i5", 'P'},   {"i6", 'P'},
};

std::atomic<int> g_voiceLimit{64};

// A null set gives the child a null description but still adds it, so the tree keeps its shape
// without metadata. Release must come after AddChild, once the list has its own hold on the node.
template <class T>
void Add(CVL1LayerChunkInstance* root, CParameterMetadata* set, const char* description, const char* key,
         const char* name, const char* shortName)
{
    auto* child = new T(set ? set->FindChunk(description) : nullptr, root, key, name, shortName, 0);
    root->AddChild(child, false, -1);
    child->Release();  // the child list holds it
}

CChunkInstance* MakeHolder(CParameterChunk* description)
{
    return new CVL1LayerChunkInstance(description);
}
}  // namespace

void CVL1LayerChunkInstance::SetVoiceLimit(int voices)
{
    g_voiceLimit = voices;
}

CVL1LayerChunkInstance::CVL1LayerChunkInstance(CParameterChunk* description)
    : TVL1ChunkInstance(kLayer, int(std::size(kLayer)), description, CT_LAYER, kCategoryOther, nullptr, "", nullptr,
                        nullptr, 0, -1, -1, 0, nullptr)
{
    RegisterParameters();
    CParameterMetadata* set = description ? description->GetMetadata() : nullptr;
    // Keys are exactly two characters because FindParameter cuts a path there. Nodes of one kind
    // share a description and differ by key.
    Add<CVL1ArpeggiatorChunkInstance>(this, set, "Arpeggiator", "ar", "Arp", "Arp");
    Add<CVL1OscillatorChunkInstance>(this, set, "Oscillator", "o1", "Osc 1", "Osc1");
    Add<CVL1OscillatorChunkInstance>(this, set, "Oscillator", "o2", "Osc 2", "Osc2");
    Add<CVL1FilterChunkInstance>(this, set, "Filter", "f1", "Filter 1", "Filter1");
    Add<CVL1FilterChunkInstance>(this, set, "Filter", "f2", "Filter 2", "Filter2");
    Add<CVL1LFOChunkInstance>(this, set, "LFO", "v1", "LFO 1", "LFO1");
    Add<CVL1LFOChunkInstance>(this, set, "LFO", "v2", "LFO 2", "LFO2");
    Add<CVL1LFOChunkInstance>(this, set, "LFO", "v3", "LFO 3", "LFO3");
    Add<CVL1ADSREnvelopeChunkInstance>(this, set, "ADSR Envelope", "e1", "Amp Env1", "AmpEnv1");
    Add<CVL1ADSREnvelopeChunkInstance>(this, set, "ADSR Envelope", "e2", "Amp Env2", "AmpEnv2");
    Add<CVL1ADSREnvelopeChunkInstance>(this, set, "ADSR Envelope", "e3", "Mod Env1", "ModEnv1");
    Add<CVL1ADSREnvelopeChunkInstance>(this, set, "ADSR Envelope", "e4", "Mod Env2", "ModEnv2");
    Add<CVL1LoFiChunkInstance>(this, set, "LoFi", "lf", "LoFi", "LoFi");
    Add<CVL1DistortionChunkInstance>(this, set, "Distortion", "dt", "Distortion", "Dist");
    Add<CVL1EnsembleChunkInstance>(this, set, "Ensemble", "en", "Ensemble", "Ens");
    Add<CVL1PhaserChunkInstance>(this, set, "Phaser", "ph", "Phaser", "Pha");
    Add<CVL1EQChunkInstance>(this, set, "EQ", "eq", "EQ", "EQ");
    Add<CVL1VocoderChunkInstance>(this, set, "Vocoder", "vo", "Vocoder", "Vocoder");
    Add<CVL1TremoloChunkInstance>(this, set, "Tremolo", "tr", "Tremolo", "Tremolo");
    Add<CVL1ChorusChunkInstance>(this, set, "Chorus", "ch", "Chorus", "Chorus");
    Add<CVL1ReverbChunkInstance>(this, set, "Reverb", "rv", "Reverb", "Reverb");
    Add<CVL1EchoChunkInstance>(this, set, "Echo", "ec", "Echo", "Echo");
    Add<CVL1CompressorChunkInstance>(this, set, "Compressor", "cm", "Compressor", "Compressor");
}

CVL1LayerChunkInstance::~CVL1LayerChunkInstance() = default;

// "arns" goes to child "ar" as "ns", and that child's answer is final, even when null. "mvlm"
// finds no child "mv", so the holder's own cells are searched.
CParameter* CVL1LayerChunkInstance::FindParameter(const char* path)
{
    if (!path || !path[0])
        return nullptr;
    if (path[1])
    {
        const char key[3] = {path[0], path[1], 0};
        const int index = FindChildIndex(key);
        if (CChunkInstance* child = index >= 0 ? GetChild(index) : nullptr)
            return child->FindParameter(path + 2);
    }
    return CContainerChunkInstance::FindParameter(path);
}

// Run this once per loaded preset: after a 2 in "plmd" has become 1, a second run would take the
// else branch and reset "vtmd" to 0.
void CVL1LayerChunkInstance::UpgradeFromVersion(int version)
{
    if (CParameter* voices = CContainerChunkInstance::FindParameter("vcpl"))
    {
        // With the default limit of 64 the cap is 16, so a stored 20 becomes 16 and a 12 stays.
        // This step applies to every version.
        const int quarter = g_voiceLimit.load() / 4;
        if (voices->GetPendingIntValue() > quarter)
            voices->SetPendingValue(quarter << kParameterStepShift);
    }
    if (version > 60)
        return;
    if (CParameter* steps = FindParameter("arns"); steps && steps->GetPendingIntValue() == 16)
        steps->SetPendingValue(15 << kParameterStepShift);
    CParameter* play = CContainerChunkInstance::FindParameter("plmd");
    CParameter* trigger = CContainerChunkInstance::FindParameter("vtmd");
    if (!play || !trigger)
        return;
    if (play->GetPendingIntValue() == 2)
    {
        play->SetPendingValue(1 << kParameterStepShift);
        trigger->SetPendingValue(2 << kParameterStepShift);
    }
    else
        trigger->SetPendingValue(0);
}

// The legacy path is taken relative to this holder, the current one with dots. The index is read
// before the push, so the map and both lists agree. Recording a legacy path again redirects the
// lookup, but the older pair stays in the lists and in GetRenameCount.
void CVL1LayerChunkInstance::AddParameterRename(CParameter* legacy, CParameter* current, bool copyValue)
{
    if (!legacy || !current)
        return;
    Path from{}, to{};
    legacy->GetKeyPath(from.data(), this, kPathChars, 0);
    current->GetKeyPath(to.data(), nullptr, kPathChars, '.');
    from[kPathChars] = to[kPathChars] = 0;
    m_renames[HashString(from.data())] = int(m_legacyPaths.size());
    m_legacyPaths.push_back(from);
    m_currentPaths.push_back(to);
    if (copyValue)
        current->SetPendingValue(legacy->GetPendingValue());
}

// The result points into m_currentPaths, so use it before the next rename is added or the register
// is cleared.
const char* CVL1LayerChunkInstance::GetRenamedParameterPath(const char* legacyPath) const
{
    if (!legacyPath)
        return nullptr;
    auto it = m_renames.find(HashString(legacyPath));
    if (it == m_renames.end() || it->second < 0 || it->second >= int(m_currentPaths.size()))
        return nullptr;
    return m_currentPaths[size_t(it->second)].data();
}

void CVL1LayerChunkInstance::ClearParameterRenames()
{
    m_legacyPaths.clear();
    m_currentPaths.clear();
    m_renames.clear();
}

// The limit is stored before the creator is installed, so a holder built through it already sees
// the right cap.
void RegisterFirstGenerationImporter(int voiceLimit)
{
    CVL1LayerChunkInstance::SetVoiceLimit(voiceLimit);
    SetFirstGenerationImporterCreator(MakeHolder);
}
