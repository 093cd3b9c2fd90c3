/*
 * Builds and maintains the preset-tree node of the oscillator: it binds the parameters by table,
 * creates the three segmented waves as children, and supplies defaults, an upgrade for older
 * versions and a picture of one cycle. The constructor registers the parameters before it creates
 * the waves, which are then reached through m_waves by their EWave position. The picture is drawn
 * from the stored parameter values of the two main waves, not from rendered audio, so modulation
 * does not show in it. The last function registers node and voice-module creators for this
 * oscillator and for the wavetable one.
 */
#include "modules/vawavetable/VAOscillatorChunkInstance.h"
#include "modules/vawavetable/WavetableOscillatorChunkInstance.h"

#include "dsp/Converters.h"
#include "dsp/DspTables.h"
#include "engine/UnisonChords.h"
#include "engine/VoiceModules.h"
#include "modules/vawavetable/VAOscillator.h"
#include "modules/oscillators/OscillatorTables.h"
#include "modules/vawavetable/WavetableOscillator.h"
#include "presettree/ChunkFactory.h"
#include "presettree/ParameterMetadata.h"
#include "presettree/ParameterTable.h"
#include "waves/SegmentedWaveformChunkInstance.h"

#include <algorithm>

namespace
{
struct SWaveChild
{
    const char* key;
    const char* name;
    const char* shortName;
};
// The order must match EWave, because the constructor stores entry i in m_waves[i] and other
// methods index that array with kSubWave, kWave1 and kWave2.
constexpr SWaveChild kWaveChildren[3] = {{"w1", "Sub Wave", "Sub"}, {"w2", "Wave 1", "Wave1"}, {"w3", "Wave 2", "Wave2"}};

// The sub wave's default shape, as fixed-point values of its first two segments.
struct SSubDefault
{
    const char* key;
    int32_t value;
};
constexpr SSubDefault kSubWaveDefaults[] = {{"1i", 16256}, {"1f", 10240}, {"1s", 5248},
                                            {"2i", 128},   {"2f", 4992},  {"2s", 5376}};
} // namespace

CVAOscillatorChunkInstance::CVAOscillatorChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent,
                                                       const char* key, const char* name, const char* shortName,
                                                       int layerIndex)
    : CBaseOscillatorChunkInstance(description, CT_VA_OSCILLATOR, parent, key, name, shortName, layerIndex)
{
    // A virtual call made in a constructor resolves to this class's own override, so a class
    // derived from this one would not have its version run here.
    RegisterParameters();
    SetSpecialIndexes(kVolume, kVintageAmount, kInterfaceSize);
    // Without the parameter set the waves are still created, with a null description, so the child
    // list keeps its three entries.
    CParameterMetadata* set = GetParameterMetadata("Velmora3");
    CParameterChunk* segmented = set ? set->FindChunk("Segmented Waveform") : nullptr;
    for (int i = 0; i < 3; ++i)
    {
        const SWaveChild& c = kWaveChildren[i];
        // The pointer from new is both handed to AddChild and kept in m_waves; the destructor
        // gives up the kept one with a single Release.
        m_waves[i] = new CSegmentedWaveformChunkInstance(segmented, this, c.key, c.name, c.shortName, layerIndex);
        AddChild(m_waves[i], false, -1);
    }
}

CVAOscillatorChunkInstance::~CVAOscillatorChunkInstance()
{
    // The loop variable is a reference to the pointer, so setting it to null changes the array
    // itself and not a copy.
    for (CSegmentedWaveformChunkInstance*& wave : m_waves)
    {
        if (wave)
            wave->Release();
        wave = nullptr;
    }
}

using Self = CVAOscillatorChunkInstance;
// Rows must stand in EVAParameter order, after a first row for the base's parameters up to kPan. A
// new parameter needs an enum entry, a member and a row at the same position.
constexpr SParameterRow<Self> Self::kParameterRows[] = {
    BaseRow<CBaseOscillatorChunkInstance, Self>(kPan),
    VintageRow<&Self::m_a1>(kPan, "a1", 68, 0.25f),
    VintageRow<&Self::m_p1>(kSkew, "p1", 68, 0.125f),
    VintageRow<&Self::m_wi>(kMorphLength, "wi", 68, 0.125f),
    VintageRow<&Self::m_zi>(kMorphLevel, "zi", 68, 0.125f),
    Row<&Self::m_nv>(kUnisonCount, "nv"),
    Row<&Self::m_um>(kChordMode, "um"),
    Row<&Self::m_mx>(kMix, "mx"),
    Row<&Self::m_mc>(kMixCurve, "mc"),
    Row<&Self::m_xs>(kMorphLengthSpread, "xs"),
    Row<&Self::m_zs>(kMorphLevelSpread, "zs"),
    Row<&Self::m_pr>(kSkewSpread, "pr"),
    Row<&Self::m_dx>(kMorphLengthDrift, "dx"),
    Row<&Self::m_dz>(kMorphLevelDrift, "dz"),
    Row<&Self::m_dp>(kSkewDrift, "dp"),
    Row<&Self::m_ns>(kDetuneSpread, "ns"),
    Row<&Self::m_sc>(kDetuneCurve, "sc"),
    Row<&Self::m_ps>(kPanSpread, "ps"),
    Row<&Self::m_pc>(kPanCurve, "pc"),
    Row<&Self::m_cw>(kUnusedCw, "cw"),
    Row<&Self::m_pa>(kUnusedPa, "pa"),
    Row<&Self::m_pv>(kUnusedPv, "pv"),
    Row<&Self::m_cp>(kUnusedCp, "cp"),
    Row<&Self::m_rq>(kOversampling, "rq"),
    Row<&Self::m_sv>(kSubLevel, "sv"),
    Row<&Self::m_sp>(kSubPitch, "sp"),
    Row<&Self::m_vp>(kUnusedVp, "vp"),
    Row<&Self::m_pp>(kUnusedPp, "pp"),
    Row<&Self::m_ss>(kSubSkew, "ss"),
    Row<&Self::m_mp>(kUnusedMp, "mp"),
    Row<&Self::m_al>(kCurveSet, "al"),
    Row<&Self::m_op>(kUnusedOp, "op"),
    Row<&Self::m_va>(kVintageAmount, "va"),
    Row<&Self::m_ut>(kDetuneMode, "ut"),
};

void CVAOscillatorChunkInstance::RegisterParameters()
{
    // Checks the row order against kVAParameterCount while compiling, so a misplaced or forgotten
    // row stops the build instead of binding a key to the wrong member.
    static_assert(ParameterRowsInOrder(kParameterRows, kVAParameterCount));
    RegisterParameterTable(*this, kParameterRows, m_registeredParameters);
}

void CVAOscillatorChunkInstance::ResetToDefaults(bool apply)
{
    // The base reset goes first so that the sub wave's values are written last and stay in place.
    CBaseOscillatorChunkInstance::ResetToDefaults(apply);
    CSegmentedWaveformChunkInstance* sub = m_waves[kSubWave];
    if (!sub)
        return;
    for (const SSubDefault& d : kSubWaveDefaults)
    {
        CParameter* p = sub->FindParameter(d.key);
        // A key the wave does not know is skipped and the remaining defaults are still set.
        if (!p)
            continue;
        // With apply false the value is only left pending, and a later apply has to put it into
        // effect.
        p->SetPendingValue(d.value);
        if (apply)
            p->ApplyPendingValue();
    }
}

void CVAOscillatorChunkInstance::UpgradeFromVersion(int version)
{
    CBaseOscillatorChunkInstance::UpgradeFromVersion(version);
    // Version 70 is still upgraded; 71 is the first that keeps its values as stored.
    if (version > 70)
        return;
    // The old setting acts as a switch: a pending value of 1 becomes kParameterFullScale, while 0
    // or less becomes 0.
    m_rf.SetPendingValue(m_rf.GetPendingValue() > 0 ? kParameterFullScale : 0);
    ApplyLegacyInterfaceSize();
}

int CVAOscillatorChunkInstance::GetChordRatioIndex(int unison)
{
    // Entry 0 of the chord table is passed over: voice 0 reads entry 1, voice 15 reads entry 16,
    // and voice 16 wraps back to entry 1.
    const int32_t* chord = GetUnisonChordTable(m_um.GetIntValue());
    return ChordRatioIndex(chord[(unison & 15) + 1]);
}

bool CVAOscillatorChunkInstance::AffectsDisplayWaveform(int index)
{
    return index == kSkew || index == kMorphLength || index == kMorphLevel;
}

void CVAOscillatorChunkInstance::GetDisplayWaveform(float* buffer, int count)
{
    if (!buffer || count <= 0)
        return;
    // The buffer must hold 2 * count floats. Clearing it first gives the early return below a flat
    // line to show.
    std::fill(buffer, buffer + 2 * count, 0.0f);
    CSegmentedWaveformChunkInstance* w1 = m_waves[kWave1];
    CSegmentedWaveformChunkInstance* w2 = m_waves[kWave2];
    // Table 8 is the highest one read below: the largest curve value is 2047, 2047 >> 8 is 7, and
    // its upper neighbour is 8.
    if (!w1 || !w2 || !ShapeCurveSetA[8])
        return;
    const float a = m_wi.GetUnitValue();
    const float b = m_zi.GetUnitValue();
    float length[2], start[2], end[2], curve[2];
    for (int s = 0; s < 2; ++s)
    {
        SWaveSegmentParameters& p = w1->GetSegment(s);
        SWaveSegmentParameters& q = w2->GetSegment(s);
        auto morph = [](const CParameter& x, const CParameter& y, float t) {
            return x.GetUnitValue() + (y.GetUnitValue() - x.GetUnitValue()) * t;
        };
        // The first morph moves the segment lengths alone; the second moves the levels and the
        // curve.
        length[s] = morph(p.length, q.length, a);
        start[s] = morph(p.start, q.start, b);
        end[s] = morph(p.end, q.end, b);
        curve[s] = morph(p.shape, q.shape, b);
    }
    constexpr int kPoints = 512;
    float cycle[kPoints];
    float t = 0.0f;
    int s = 0;
    float last = 0.0f;
    for (int k = 0; k < kPoints; ++k)
    {
        if (s > 1)
        {
            // The two lengths end before the cycle does: hold the last value.
            cycle[k] = last;
            continue;
        }
        // Positions and curves become table indexes: clamped, NaN to the low end.
        float xf = t / length[s] * 524288.0f;
        // The upper limit keeps the index i at 2047 or less, so reading ta[i + 1] needs 2049
        // entries. A first segment of length 0 gives 0 / 0 at the first point, which lands on
        // index 0.
        xf = xf > 0.0f ? (xf < 524287.0f ? xf : 524287.0f) : 0.0f;
        const int32_t x = static_cast<int32_t>(xf);
        const float cu = curve[s] > 0.0f ? (curve[s] < 1.0f ? curve[s] : 1.0f) : 0.0f;
        // The upper bits pick two neighbouring tables and the low 8 bits blend them: a curve of
        // 0.5 gives 1023, which is table 3 blended 255/256 of the way to table 4.
        const int32_t c = static_cast<int32_t>(cu * 2047.0f);
        const float* ta = ShapeCurveSetA[c >> 8];
        const float* tb = ShapeCurveSetA[(c >> 8) + 1];
        const int32_t i = x >> 8;
        const float fx = static_cast<float>(x & 255) / 256.0f;
        const float ya = ta[i] + (ta[i + 1] - ta[i]) * fx;
        const float yb = tb[i] + (tb[i + 1] - tb[i]) * fx;
        // Levels of 0 to 1 become -1 to 1. A start of 0.25 and an end of 1 give e = -0.5 and f =
        // 1.5, so a table value of 0 yields -0.5 and a value of 1 yields 1.
        const float e = 2.0f * start[s] - 1.0f;
        const float f = 2.0f * end[s] - 1.0f - e;
        const float va = ya * f + e;
        const float vb = yb * f + e;
        last = cycle[k] = va + (vb - va) * static_cast<float>(c & 255) / 256.0f;
        t += 1.0f / kPoints;
        // An empty segment is skipped without using up any of the cycle.
        while (s < 2 && t > length[s])
        {
            // The overshoot is carried into the next segment: with a length of 0.25, the point at
            // 0.25 + 1/512 continues at 1/512 of a cycle into the second one.
            t -= length[s];
            ++s;
        }
    }
    ComputeMinMaxEnvelope(cycle, kPoints, true, buffer, count, 0.0f, false);
}

void RegisterVAWavetableCreators()
{
    SetChunkInstanceCreator(CT_VA_OSCILLATOR, MakeNodeWithoutTable<CVAOscillatorChunkInstance>);
    SetVoiceModuleCreator(CT_WAVETABLE_OSCILLATOR, CreateWavetableOscillatorModule);
    SetChunkInstanceCreator(CT_WAVETABLE_OSCILLATOR, MakeNodeWithoutTable<CWavetableOscillatorChunkInstance>);
    SetVoiceModuleCreator(CT_VA_OSCILLATOR, CreateVAOscillatorModule);
}
