/*
 * Defines the vector node's parameter table and the work built on it: the preview, the upgrade of
 * older presets and the import from other oscillator nodes. The table binds each member to a
 * position and a key, and those keys are also how the import finds the matching parameters on the
 * old node. The preview adds the sources into one 512-point cycle, weighted by the X/Y position,
 * and reduces it to minimum and maximum pairs. The import writes pending values, choosing the
 * target of each old phase by wave type and shape.
 */
#include "modules/oscillators/VectorOscillatorChunkInstance.h"

#include "dsp/Converters.h"
#include "dsp/WaveShape.h"
#include "foundation/Numeric.h"
#include "modules/oscillators/OscillatorMath.h"
#include "modules/oscillators/OscillatorTables.h"
#include "presettree/EarlierGenerationImport.h"
#include "presettree/ParameterTable.h"
#include "samples/SampleData.h"
#include "samples/SfzFile.h"
#include "samples/SfzRegion.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/WaveformRenderers.h"

#include <algorithm>
#include <cstdio>
#include <vector>

CVectorOscillatorChunkInstance::CVectorOscillatorChunkInstance(CParameterChunk* description,
                                                               CContainerChunkInstance* parent, const char* key,
                                                               const char* name, const char* shortName,
                                                               int layerIndex)
    : CBaseOscillatorChunkInstance(description, CT_VECTOR_OSCILLATOR, parent, key, name, shortName, layerIndex)
{
    // During construction the virtual call resolves to this class's own version, which is the one
    // wanted here.
    RegisterParameters();
}

using Self = CVectorOscillatorChunkInstance;
// Rows follow the order of EVectorParameter, so a new row needs its enum entry at the same place.
// A repeated row covers one parameter for each source, which is why the shape amounts come after
// the mode here just as they do in the enum.
constexpr SParameterRow<Self> Self::kParameterRows[] = {
    BaseRow<CBaseOscillatorChunkInstance, Self>(kRatio),
    RepeatRow<&Self::m_h, kEntryRows<CParameter>, &SourceKey<'h'>>(kRatio),
    RepeatRow<&Self::m_t, kEntryRows<CParameter>, &SourceKey<'t'>>(kSourceWaveType),
    RepeatRow<&Self::m_v, kEntryRows<CModulateableParameter>, &SourceKey<'v'>>(kSourceLevel),
    RepeatRow<&Self::m_a, kEntryRows<CModulateableParameter>, &SourceKey<'a'>>(kSourcePan),
    RepeatRow<&Self::m_p, kEntryRows<CModulateableParameter>, &SourceKey<'p'>>(kSourcePhase),
    RepeatRow<&Self::m_n, kEntryRows<CModulateableParameter>, &SourceKey<'n'>>(kSourceTone),
    RepeatRow<&Self::m_f, kEntryRows<CModulateableParameter>, &SourceKey<'f'>>(kSourceFine),
    RepeatRow<&Self::m_g, kEntryRows<CParameter>, &SourceKey<'g'>>(kSourceShapeType),
    WaveformArrayRow<&SourceKey<'w'>, &Self::m_w, &Self::m_t>(kSourceWaveform),
    Row<&Self::m_wi>(kPositionXVector, "wi"),
    Row<&Self::m_zi>(kPositionYVector, "zi"),
    Row<&Self::m_ve>(kVectorMode, "ve"),
    RepeatRow<&Self::m_r, kEntryRows<CModulateableParameter>, &SourceKey<'r'>>(kSourceShapeAmount),
    Row<&Self::m_vp>(kUnusedVp, "vp"),
};

void CVectorOscillatorChunkInstance::RegisterParameters()
{
    // Stops the build if the rows and the enum drift apart, before a wrong index could reach a
    // preset.
    static_assert(ParameterRowsInOrder(kParameterRows, kVectorParameterCount));
    RegisterParameterTable(*this, kParameterRows, m_registeredParameters);
}

bool CVectorOscillatorChunkInstance::IsDisplayParameter(int index)
{
    // The ranges exclude their end. The third spans the adjacent phase and tone groups, and the
    // last runs from the shape types through the shape amounts, so an entry inserted between them
    // would count as displayed too. Base parameters lie below kRatio and give false.
    auto in = [index](int first, int last) { return index >= first && index < last; };
    return in(kRatio, kRatio + kSourceCount) || in(kSourceLevel, kSourceLevel + kSourceCount) ||
           in(kSourcePhase, kSourceTone + kSourceCount) || in(kSourceShapeType, kUnusedVp);
}

void CVectorOscillatorChunkInstance::GetDisplayWaveform(float* buffer, int count)
{
    if (!buffer || count <= 0)
        return;
    // Clearing first means that a source skipped below, or an overview narrower than the buffer,
    // leaves a flat line and no stale values.
    std::fill(buffer, buffer + 2 * count, 0.0f);
    constexpr int kPoints = 512;
    std::vector<float> cycle(kPoints, 0.0f);
    BuildOscillatorPitchTables();
    float weights[kSourceCount];
    // With pairs off, X = 0.25 and Y = 0.5 give 0.375, 0.125, 0.125 and 0.375; with pairs on they
    // give 0.75, 0.25, 0.5 and 0.5. Clamping keeps every weight within 0 to 1.
    ComputeVectorWeights(Clamp01(m_wi.GetScaledValue()), Clamp01(m_zi.GetScaledValue()), m_ve.IsOn(), weights);
    for (int i = 0; i < kSourceCount; ++i)
    {
        const int wave = m_t[i].GetIntValue();
        // The first source replaces the cycle and later ones add to it. If the first is skipped,
        // the others add to the zeros the cycle was created with.
        const float keep = i > 0 ? 1.0f : 0.0f;
        const float level = m_v[i].GetScaledValue() * weights[i];
        const float tone = m_n[i].GetScaledValue();
        const float amount = m_r[i].GetScaledValue();
        const int shape = m_g[i].GetIntValue();
        if (wave == 5)
        {
            ApplyToneFilterToCycle(tone, amount, 0.0f, shape, m_w[i].GetValue(), cycle.data(), level, keep, kPoints);
            continue;
        }
        if (wave >= 7)
        {
            // A map source shows its first sample in place of the mix.
            auto* map = dynamic_cast<CSfzFile*>(m_w[i].GetResource());
            if (!map)
                continue;
            // A map without a region of its own falls back to its library's placeholder; if that
            // yields no sample with frames, the source is left out.
            CSfzRegion* region = map->GetFirstRegion(nullptr);
            if (!region && map->GetLibrary())
                region = map->GetLibrary()->GetSfzPlaceholderRegion();
            CSampleData* sample = region ? region->GetSampleData() : nullptr;
            if (!sample || !sample->GetSamples() || sample->GetFrameCount() <= 0)
                continue;
            // Overviews are at most 65536 columns wide; wider displays keep the rest flat.
            const int columns = std::min(count, 65536);
            if (const float* overview = sample->GetOverview(columns, 0))
            {
                std::copy(overview, overview + 2 * columns, buffer);
                // Leaves at once, so neither the sources mixed so far nor the peak scaling below
                // touch the copied overview.
                return;
            }
            continue;
        }
        const auto* w = dynamic_cast<const CSingleCycleWaveform*>(m_w[i].GetResource());
        if (!w || w->GetFrameCount() < 1)
            continue;
        // The mask keeps the index within 0 to 127.
        const float ratio = HarmonicRatioTable[m_h[i].GetIntValue() & 127];
        // The step makes 512 points span 2048 units at ratio 1, which is 4 per point; ratio 2
        // steps by 8 and shows two cycles.
        RenderOscillatorCycle(tone, amount, m_p[i].GetScaledValue(), 0.0f, shape, wave, w, cycle.data(),
                              ratio * 2048.0f / kPoints, level, keep, kPoints);
    }
    const float peak = ComputeMinMaxEnvelope(cycle.data(), kPoints, true, buffer, count, 0.0f, false);
    // Only a mix above full scale is scaled: a peak of 2 halves every pair, while a peak of 0.5
    // keeps its height so that quiet settings look quiet.
    if (peak > 1.0f)
        for (int i = 0; i < 2 * count; ++i)
            buffer[i] /= peak;
}

void CVectorOscillatorChunkInstance::UpgradeFromVersion(int version)
{
    UpgradeSourceShapes(version, kSourceCount, m_t, m_g, m_p, m_r);
}

namespace
{
// Keys count from 1, so letter p and source 0 find "p1".
CParameter* Keyed(CChunkInstance* node, char letter, int source)
{
    char key[16] = "";
    std::snprintf(key, sizeof(key), "%c%d", letter, source + 1);
    return node->FindParameter(key);
}

int32_t PendingStep(CChunkInstance* node, char letter, int source)
{
    const CParameter* p = Keyed(node, letter, source);
    // A parameter the node lacks reads as step 0, which sends CopyFrom down its plain phase
    // branch.
    return p ? p->GetPendingIntValue() : 0;
}
} // namespace

bool CVectorOscillatorChunkInstance::CopyFrom(CChunkInstance* other)
{
    if (!other || other == this || !other->IsChunkType(CT_OSCILLATOR))
        return false;
    if (!other->IsEarlierGeneration())
        return CBaseOscillatorChunkInstance::CopyFrom(other);
    if (other->GetMetadataGeneration() != kSecondGeneration)
        return false;
    // The shared oscillator values come over through the base import.
    CBaseOscillatorChunkInstance::CopyFrom(other);
    IParameterRenameRecord* importer = FindSecondGenerationImporter(other);
    // The value follows at once; the importer also redirects routings and automation.
    auto map = [importer](CParameter* from, CParameter* to) {
        // A parameter missing on the old node leaves the target as it was.
        if (!from || !to)
            return;
        to->SetPendingValue(from->GetPendingValue());
        if (importer)
            importer->AddParameterRename(from, to);
    };
    // For the stepped settings, which take the value alone and record no rename.
    auto copy = [](CParameter* from, CParameter* to) {
        if (from && to)
            to->SetPendingValue(from->GetPendingValue());
    };
    for (int j = 0; j < kSourceCount; ++j)
    {
        const int32_t type = PendingStep(other, 't', j);
        const int32_t shape = PendingStep(other, 'g', j);
        // For wave type 4 and shapes above 1 the old p value is the shape amount, so it goes to r
        // and the phase becomes 0. With shape 2 a p of 1000 ends as r = 1000 and p = 0; with shape
        // 1 and wave type 0 it stays in p.
        if (type == 4 || shape > 1)
        {
            map(Keyed(other, 'p', j), &m_r[j]);
            m_p[j].SetPendingValue(0);
        }
        else
            map(Keyed(other, 'p', j), &m_p[j]);
        map(Keyed(other, 'v', j), &m_v[j]);
        map(Keyed(other, 'f', j), &m_f[j]);
        map(Keyed(other, 'a', j), &m_a[j]);
        map(Keyed(other, 'n', j), &m_n[j]);
        copy(Keyed(other, 'g', j), &m_g[j]);
        copy(Keyed(other, 'h', j), &m_h[j]);
        copy(Keyed(other, 't', j), &m_t[j]);
        // Wave type 5 takes neither value nor resource from the old node: its waveform value
        // restarts at 0.
        if (type == 5)
        {
            m_w[j].SetPendingValue(0);
            continue;
        }
        // The resource itself comes over, held by this node as well as the old one, so
        // releasing the old node leaves it loaded.
        if (auto* old = dynamic_cast<CWaveformParameter*>(Keyed(other, 'w', j)))
        {
            m_w[j].SetPendingValue(old->GetPendingValue());
            m_w[j].SetPendingResource(old->GetPendingResource(), true);
        }
    }
    // The mode is copied as a plain value, while X and Y go through map so that their routings
    // follow.
    copy(other->FindParameter("ve"), &m_ve);
    map(other->FindParameter("wi"), &m_wi);
    map(other->FindParameter("zi"), &m_zi);
    m_vl.ClearVintageOffsets();
    m_ft.ClearVintageOffsets();
    ApplyLegacyInterfaceSize();
    return true;
}
