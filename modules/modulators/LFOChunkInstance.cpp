/*
 * Builds the node that holds an LFO's settings and turns older presets into its present parameter
 * layout. The constructor registers the parameters from one static table, and the lookup of
 * modulateable parameters is resolved after that. CopyFrom tries the plain base copy first and
 * converts key by key when the source is an LFO of an earlier generation, writing to the pending
 * values. The two creators entered at the end let the factory make the node and the voices make
 * the generator that reads it.
 */
#include "modules/modulators/LFOChunkInstance.h"
#include "engine/VoiceModules.h"

#include "modules/modulators/LFOGenerator.h"
#include "presettree/ChunkFactory.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ParameterMetadata.h"

CLFOChunkInstance::CLFOChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                                     const char* name, const char* shortName, int layerIndex, int flags)
    : CModulationSourceChunkInstance(description, CT_LFO, parent, key, name, shortName, layerIndex, flags, kBypass,
                                     kTrigger, kOutputMode, "LFOs")
{
    RegisterParameters();
    m_nameIndex = kName;
    SetSpecialIndexes(-1, -1, kInterface);
}

using L = CLFOChunkInstance;
// Rows must stand in enum order, which RegisterParameters checks at compile time. The stages row
// stands for the six indexes kDelayTime to kFinalLevel; a new parameter needs an enum entry and a
// row at the same place.
constexpr SParameterRow<L> L::kParameterRows[] = {
    Row<&L::m_st>(kWaveMode, "st"),
    Row<&L::m_md>(kOutputMode, "md"),
    Row<&L::m_fq>(kRate, "fq"),
    Row<&L::m_vl>(kLevel, "vl"),
    Row<&L::m_ph>(kPhase, "ph"),
    Row<&L::m_nv>(kNoiseLevel, "nv"),
    Row<&L::m_nc>(kNoiseColour, "nc"),
    Row<&L::m_sm>(kSync, "sm"),
    Row<&L::m_bm>(kSyncMultiplier, "bm"),
    Row<&L::m_b3>(kSyncModifier, "b3"),
    TableRow<&L::m_stages, kEnvelopeStageRows>(kDelayTime),
    Row<&L::m_tr>(kTrigger, "tr"),
    Row<&L::m_n1>(kSmoothness, "n1"),
    Row<&L::m_wi>(kMorph, "wi"),
    Row<&L::m_bd>(kBitDepth, "bd"),
    Row<&L::m_sh>(kSampleHold, "sh"),
    Row<&L::m_gt>(kGate, "gt"),
    WaveformRow<&L::m_w1>(kWaveform1, "w1"),
    WaveformRow<&L::m_w2>(kWaveform2, "w2"),
    Row<&L::m_by>(kBypass, "by"),
    Row<&L::m_name>(kName, "name"),
    Row<&L::m_ui>(kInterface, "ui"),
};
static_assert(EnvelopeStagesInPlace<L>());

void CLFOChunkInstance::RegisterParameters()
{
    static_assert(ParameterRowsInOrder(kParameterRows, kParameterCount));
    // The lookup is resolved from the registered parameters, so it is left alone when the table
    // was not registered by this call.
    if (!RegisterParameterTable(*this, kParameterRows, m_registeredParameters))
        return;
    m_modulateable.Resolve(*this);
}

void CLFOChunkInstance::UpgradeFromVersion(int version)
{
    if (version < 71)
        ApplyLegacyInterfaceSize();
}

bool CLFOChunkInstance::CopyFrom(CChunkInstance* other)
{
    if (!other || other == this)
        return false;
    if (CChunkInstance::CopyFrom(other))
        return true;
    // The base copy has failed by now, so only an LFO of an earlier generation is left to convert;
    // any other source is refused with nothing converted.
    if (other->GetChunkType() != CT_LFO || !other->IsEarlierGeneration())
        return false;
    const bool first = other->GetMetadataGeneration() == kFirstGeneration;
    auto* master = dynamic_cast<CMasterChunkInstance*>(other->GetRoot(1));
    // Carries a value kept under the same key and records the pair in the source's root, if it has
    // one. A key absent on either side is skipped.
    auto rename = [&](const char* key) {
        CParameter* theirs = other->FindParameter(key);
        CParameter* mine = FindParameter(key);
        if (!theirs || !mine)
            return;
        if (master)
            master->AddParameterRename(theirs, mine);
        mine->SetPendingValue(theirs->GetPendingValue());
    };
    // Moves a value without a rename record; a missing key leaves the target as it was.
    auto copy = [&](const char* from, int index) {
        if (CParameter* theirs = other->FindParameter(from))
            GetParameter(index)->SetPendingValue(theirs->GetPendingValue());
    };
    auto set_ = [&](int index, int32_t value) { GetParameter(index)->SetPendingValue(value); };
    auto* oldW1 = dynamic_cast<CResourceParameter*>(other->FindParameter("w1"));
    auto* oldW2 = dynamic_cast<CResourceParameter*>(other->FindParameter("w2"));
    if (first)
    {
        for (const char* key : {"fq", "vl", "nv", "sh", "ph", "dt", "at", "as", "rt", "rs", "fl"})
            rename(key);
        // Mode 0 reads the first waveform alone, so the second one is not set in this branch and
        // the morph of 0 below has no effect.
        set_(kWaveMode, 0);
        if (oldW1)
        {
            m_w1.SetPendingValue(oldW1->GetPendingValue());
            m_w1.SetWavetable(oldW1->GetWavetable(), true);
        }
        copy("tg", kTrigger);
        set_(kMorph, 0);
        copy("md", kOutputMode);
        copy("sm", kSync);
        copy("bm", kSyncMultiplier);
        copy("b3", kSyncModifier);
        // In the generator, full smoothness gives band (1 - 1) * 36 = 0, full bit depth takes the
        // last level of its curve and a full gate spans the whole cycle.
        set_(kSmoothness, kParameterFullScale);
        set_(kBitDepth, kParameterFullScale);
        set_(kGate, kParameterFullScale);
    }
    else
    {
        copy("st", kWaveMode);
        copy("tr", kTrigger);
        copy("md", kOutputMode);
        copy("sm", kSync);
        copy("bm", kSyncMultiplier);
        copy("b3", kSyncModifier);
        if (oldW1)
            m_w1.SetWavetable(oldW1->GetWavetable(), true);
        if (oldW2)
            m_w2.SetWavetable(oldW2->GetWavetable(), true);
        // The old bypass state is not carried over.
        set_(kBypass, 0);
        for (const char* key :
             {"fq", "vl", "nv", "nc", "wi", "n1", "bd", "sh", "gt", "ph", "dt", "at", "as", "rt", "rs", "fl"})
            rename(key);
    }
    ApplyLegacyInterfaceSize();
    return true;
}

namespace
{
CChunkInstance* MakeLfo(CParameterChunk* d, CContainerChunkInstance* parent, const char* key, const char* name,
                        const char* shortName, int layerIndex, int extra, const float*)
{
    return new CLFOChunkInstance(d, parent, key, name, shortName, layerIndex, extra);
}
}  // namespace

void RegisterLfoCreators()
{
    SetChunkInstanceCreator(CT_LFO, MakeLfo);
    SetVoiceSourceCreator(CT_LFO, MakeControlGenerator<CLFOGenerator, CLFOChunkInstance>);
}
