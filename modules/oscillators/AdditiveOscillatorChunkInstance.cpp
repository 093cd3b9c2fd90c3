/*
 * Holds the settings of the sources, draws their summed cycle for the display and takes over
 * settings from other oscillator nodes. The constructor registers the member arrays through one
 * table, which ties each parameter number to its member and key. For the display, the sources are
 * mixed into a single cycle that is then reduced to an envelope. Copying goes through the base
 * class, and a second-generation node is then also translated source by source.
 */
#include "modules/oscillators/AdditiveOscillatorChunkInstance.h"
#include "dsp/ParameterScale.h"

#include "dsp/Converters.h"
#include "dsp/WaveShape.h"
#include "modules/oscillators/OscillatorTables.h"
#include "presettree/EarlierGenerationImport.h"
#include "presettree/ParameterTable.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/WaveformRenderers.h"

#include <algorithm>
#include <cstdio>
#include <vector>

CAdditiveOscillatorChunkInstance::CAdditiveOscillatorChunkInstance(CParameterChunk* description,
                                                                   CContainerChunkInstance* parent, const char* key,
                                                                   const char* name, const char* shortName,
                                                                   int layerIndex)
    : CBaseOscillatorChunkInstance(description, CT_ADDITIVE_OSCILLATOR, parent, key, name, shortName, layerIndex)
{
    RegisterParameters();
}

using Self = CAdditiveOscillatorChunkInstance;
// Rows stand in the order of their parameter numbers, with one block of entries per letter, and
// the static_assert in RegisterParameters stops the build if that order breaks. The 'w' row is
// also given m_t, since the wave type decides whether a waveform parameter is read as a number
// (noise) or as a resource.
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
    Row<&Self::m_pg>(kUnusedPg, "pg"),
    Row<&Self::m_vp>(kUnusedVp, "vp"),
    RepeatRow<&Self::m_r, kEntryRows<CModulateableParameter>, &SourceKey<'r'>>(kSourceShapeAmount),
};

void CAdditiveOscillatorChunkInstance::RegisterParameters()
{
    static_assert(ParameterRowsInOrder(kParameterRows, kAdditiveParameterCount));
    RegisterParameterTable(*this, kParameterRows, m_registeredParameters);
}

bool CAdditiveOscillatorChunkInstance::IsDisplayParameter(int index)
{
    // Ranges exclude their end. Two of them span a pair of neighbouring blocks, phase with tone
    // and shape type with waveform, so a block inserted between either pair would be counted too.
    // Pan and fine tune are left out because the drawn cycle does not use them.
    auto in = [index](int first, int last) { return index >= first && index < last; };
    return in(kRatio, kRatio + kSourceCount) || in(kSourceLevel, kSourceLevel + kSourceCount) ||
           in(kSourcePhase, kSourceTone + kSourceCount) || in(kSourceShapeType, kSourceWaveform + kSourceCount) ||
           in(kSourceShapeAmount, kSourceShapeAmount + kSourceCount);
}

void CAdditiveOscillatorChunkInstance::GetDisplayWaveform(float* buffer, int count)
{
    if (!buffer || count <= 0)
        return;
    // The buffer holds two floats per column, so it needs room for 2 * count. Clearing it first
    // means that each early return below leaves a flat line.
    std::fill(buffer, buffer + 2 * count, 0.0f);
    constexpr int kPoints = 512;
    std::vector<float> cycle(kPoints, 0.0f);
    BuildOscillatorPitchTables();
    bool written = false;
    for (int i = 0; i < kSourceCount; ++i)
    {
        const int wave = m_t[i].GetIntValue();
        // A sample-map source shows its map's first region instead (not available yet).
        if (wave > 6)
            return;
        // The first source drawn replaces the content of the cycle (keep 0) and later ones add to
        // it (keep 1). Skipped sources do not set the flag.
        const float keep = written ? 1.0f : 0.0f;
        const float level = m_v[i].GetUnitValue();
        const float tone = m_n[i].GetUnitValue();
        const float amount = m_r[i].GetUnitValue();
        const int shape = m_g[i].GetIntValue();
        // Noise has no single-cycle resource; its waveform parameter's number selects the noise.
        if (wave == 5)
        {
            ApplyToneFilterToCycle(tone, amount, 0.0f, shape, m_w[i].GetValue(), cycle.data(), level, keep,
                                   kPoints);
            written = true;
            continue;
        }
        // The cast gives null for an empty slot or another kind of resource, and the source is
        // then left out of the sum.
        const auto* w = dynamic_cast<const CSingleCycleWaveform*>(m_w[i].GetResource());
        if (!w || w->GetFrameCount() < 1)
            continue;
        // The mask keeps the table index within 0 to 127. The step passed below is ratio * 2048 /
        // 512, so ratio 1 advances 4 per point and covers 2048 over the 512 points, while ratio 2
        // advances 8 and shows two cycles.
        const float ratio = HarmonicRatioTable[m_h[i].GetIntValue() & 127];
        RenderOscillatorCycle(tone, amount, m_p[i].GetUnitValue(), 0.0f, shape, wave, w, cycle.data(),
                              ratio * 2048.0f / kPoints, level, keep, kPoints);
        written = true;
    }
    if (!written)
        return;
    // Only a sum that peaks above 1 is scaled: at a peak of 2.5 everything is divided by 2.5,
    // while a quieter sum keeps its real height.
    const float peak = ComputeMinMaxEnvelope(cycle.data(), kPoints, true, buffer, count, 0.0f, false);
    if (peak > 1.0f)
        for (int i = 0; i < 2 * count; ++i)
            buffer[i] /= peak;
}

void CAdditiveOscillatorChunkInstance::UpgradeFromVersion(int version)
{
    UpgradeSourceShapes(version, kSourceCount, m_t, m_g, m_p, m_r);
}

bool CAdditiveOscillatorChunkInstance::CopyFrom(CChunkInstance* other)
{
    if (!other || other == this || !other->IsChunkType(CT_OSCILLATOR))
        return false;
    if (!other->IsEarlierGeneration())
        return CBaseOscillatorChunkInstance::CopyFrom(other);
    // Of the earlier generations only the second is translated here; others are refused before
    // anything is changed.
    if (other->GetMetadataGeneration() != kSecondGeneration)
        return false;
    CBaseOscillatorChunkInstance::CopyFrom(other);
    IParameterRenameRecord* importer = FindImporter(other);
    // Room for a letter, one digit and the terminator, as in "p1" to "p8". The lambda returns this
    // same buffer each time, so a key is valid only until the next keyOf call and two must not be
    // used in one argument list.
    char key[4] = "";
    auto keyOf = [&key](char letter, int source) {
        std::snprintf(key, sizeof(key), "%c%d", letter, source + 1);
        return key;
    };
    for (int i = 0; i < kSourceCount; ++i)
    {
        // Pending values are raw, and the shift turns them into step numbers for these
        // comparisons.
        const int32_t type = LegacyPending(other, keyOf('t', i)) >> kParameterStepShift;
        // Pulse waves and shaped types kept their shape amount in the phase cell.
        const bool phaseIsShape = type == 4 || (LegacyPending(other, keyOf('g', i)) >> kParameterStepShift) > 1;
        // With type 4 or a shape type above 1, the old 'p' value goes to the shape amount and the
        // phase is set to 0. Otherwise it stays a phase.
        CarryOver(importer, other, keyOf('p', i), phaseIsShape ? &m_r[i] : &m_p[i]);
        if (phaseIsShape)
            m_p[i].SetPendingValue(0);
        CarryOver(importer, other, keyOf('v', i), &m_v[i]);
        CarryOver(importer, other, keyOf('f', i), &m_f[i]);
        CarryOver(importer, other, keyOf('a', i), &m_a[i]);
        CarryOver(importer, other, keyOf('n', i), &m_n[i]);
        // These three are copied raw, without the shift, because the target is a pending value
        // too.
        m_g[i].SetPendingValue(LegacyPending(other, keyOf('g', i)));
        m_t[i].SetPendingValue(LegacyPending(other, keyOf('t', i)));
        m_h[i].SetPendingValue(LegacyPending(other, keyOf('h', i)));
        // Noise takes no waveform from the old node; its selector is set to 0.
        if (type == 5)
            m_w[i].SetPendingValue(0);
        else
            TakeWaveform(other, keyOf('w', i), &m_w[i], true);
    }
    m_pg.SetPendingValue(0);
    m_vl.ClearVintageOffsets();
    m_ft.ClearVintageOffsets();
    ApplyLegacyInterfaceSize();
    return true;
}
