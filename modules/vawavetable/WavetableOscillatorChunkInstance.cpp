#include "modules/vawavetable/WavetableOscillatorChunkInstance.h"

#include "dsp/BandLevels.h"
#include "dsp/Converters.h"
#include "dsp/DspTables.h"
#include "dsp/WaveShape.h"
#include "engine/UnisonChords.h"
#include "foundation/Numeric.h"
#include "modules/oscillators/OscillatorTables.h"
#include "presettree/EarlierGenerationImport.h"
#include "presettree/MasterChunkInstance.h"
#include "waves/BandTableSet.h"
#include "waves/VelmoraWavetable.h"
#include "waves/WaveTableManager.h"

#include <algorithm>
#include <cmath>

CWavetableOscillatorChunkInstance::CWavetableOscillatorChunkInstance(CParameterChunk* description,
                                                                     CContainerChunkInstance* parent, const char* key,
                                                                     const char* name, const char* shortName,
                                                                     int layerIndex)
    : CBaseOscillatorChunkInstance(description, CT_WAVETABLE_OSCILLATOR, parent, key, name, shortName, layerIndex)
{
    RegisterParameters();
}

void CWavetableOscillatorChunkInstance::RegisterParameters()
{
    if (m_registeredParameters != 0)
        return;
    CBaseOscillatorChunkInstance::RegisterParameters();
    AddParameter(&m_a1, "a1");
    AddParameter(&m_p1, "p1");
    AddParameter(&m_n1, "n1");
    AddParameter(&m_wi, "wi");
    AddParameter(&m_g1, "g1");
    AddParameter(&m_nv, "nv");
    AddParameter(&m_um, "um");
    AddParameter(&m_mx, "mx");
    AddParameter(&m_mc, "mc");
    AddParameter(&m_ts, "ts");
    AddParameter(&m_pr, "pr");
    AddParameter(&m_ns, "ns");
    AddParameter(&m_sc, "sc");
    AddParameter(&m_xs, "xs");
    AddParameter(&m_ps, "ps");
    AddParameter(&m_pc, "pc");
    AddParameter(&m_pv, "pv");
    AddParameter(&m_cp, "cp");
    AddParameter(&m_ip, "ip");
    AddParameter(&m_xt, "xt");
    // No wave-type parameter: on this node the waveform always names a wavetable.
    AddWaveformParameter(&m_w1, "w1", nullptr);
    AddParameter(&m_r1, "r1");
    AddParameter(&m_vp, "vp");
    AddParameter(&m_ut, "ut");
    m_registeredParameters = GetParameterCount();
}

int CWavetableOscillatorChunkInstance::GetMainParameters(int max, const char** labels, CParameter** parameters)
{
    ClearMainParameters();
    AddMainParameter("WaveIndex", kWavePosition, nullptr);
    const int shape = m_g1.GetIntValue();
    const char* shapeLabel = nullptr;
    if (shape >= 6 && shape <= 8)
        shapeLabel = "Bend";
    else if (shape >= 9 && shape <= 13)
        shapeLabel = "Sync";
    else if (shape == 14 || shape == 15)
        shapeLabel = "PW";
    else if (shape == 16)
        shapeLabel = "Bits";
    if (shapeLabel)
        AddMainParameter(shapeLabel, kShapeAmount, nullptr);
    if (m_nv.GetIntValue() > 0)
    {
        AddMainParameter("UnisonSpread", kDetuneSpread, nullptr);
        AddMainParameter("PanSpread", kPanSpread, nullptr);
    }
    if (!shapeLabel)
        AddMainParameter("Phase", kPhase, nullptr);
    AddMainParameter("Volume", kVolume, nullptr);
    return CChunkInstance::GetMainParameters(max, labels, parameters);
}

bool CWavetableOscillatorChunkInstance::IsDisplayParameter(int index)
{
    switch (index)
    {
    case kPhase:
    case kTone:
    case kWavePosition:
    case kShapeType:
    case kUnusedIp:
    case kInterpolate:
    case kWavetable:
    case kShapeAmount: return true;
    default: return false;
    }
}

int CWavetableOscillatorChunkInstance::GetChordRatioIndex(int unison)
{
    const int32_t* chord = GetUnisonChordTable(m_um.GetIntValue());
    return ChordRatioIndex(chord[(unison & 15) + 1]);
}

void CWavetableOscillatorChunkInstance::UpgradeFromVersion(int version)
{
    CBaseOscillatorChunkInstance::UpgradeFromVersion(version);
    if (version > 70)
        return;
    // Older presets kept the amount of shape types above 1 in the phase; routings and
    // automation aimed at the phase follow it.
    if (m_g1.GetPendingIntValue() > 1)
    {
        if (auto* master = dynamic_cast<CMasterChunkInstance*>(GetTopmost()))
            master->AddParameterRename(&m_p1, &m_r1);
        m_r1.SetPendingValue(m_p1.GetPendingValue());
        m_p1.SetPendingValue(0);
    }
    // A switch then: full or no random phase.
    m_rf.SetPendingValue(m_rf.GetPendingValue() > 0 ? kParameterFullScale : 0);
    ApplyLegacyInterfaceSize();
}

// ---- Conversions --------------------------------------------------------------------------

CVelmoraWavetable* CWavetableOscillatorChunkInstance::ConvertToWavetable(CChunkInstance* other)
{
    CWaveTableManager* library = GetWaveTableManager();
    if (!library || !other)
        return nullptr;
    auto* table = new CVelmoraWavetable(library, other);
    // Nothing in the library lists it: the kept-resource list owns it and frees it once unused.
    CWaveformParameter::KeepUnlistedResource(table);
    return table;
}

bool CWavetableOscillatorChunkInstance::CopyFrom(CChunkInstance* other)
{
    if (!other || other == this || !other->IsChunkType(CT_OSCILLATOR))
        return false;
    switch (other->GetMetadataGeneration())
    {
    case kFirstGeneration:
        // No first-generation oscillator node exists to read values from: only the shared close.
        FinishEarlierGenerationImport();
        return true;
    case kSecondGeneration:
        CopyFromSecondGeneration(other);
        FinishEarlierGenerationImport();
        return true;
    default: break;
    }
    if (other->GetChunkType() == GetChunkType())
        return CBaseOscillatorChunkInstance::CopyFrom(other);
    CBaseOscillatorChunkInstance::CopyFrom(other);
    if (CVelmoraWavetable* table = ConvertToWavetable(other))
    {
        m_w1.SetWavetable(table, true);
        // Frames taken along a sweep already hold the shaping: play them plain.
        if (table->GetFrameCount() > 2)
        {
            m_g1.SetPendingValue(0);
            m_p1.SetPendingValue(0);
            m_n1.SetPendingValue(kParameterFullScale);
        }
    }
    return true;
}

namespace
{
int32_t PendingStep(CChunkInstance* node, const char* key)
{
    const CParameter* p = node->FindParameter(key);
    return p ? p->GetPendingIntValue() : 0;
}

int32_t PendingRaw(CChunkInstance* node, const char* key)
{
    const CParameter* p = node->FindParameter(key);
    return p ? p->GetPendingValue() : 0;
}
} // namespace

void CWavetableOscillatorChunkInstance::CopyFromSecondGeneration(CChunkInstance* other)
{
    IParameterRenameRecord* importer = FindSecondGenerationImporter(other);
    // The value follows at once; the importer also redirects routings and automation.
    auto rename = [&](const char* from, CParameter* to) {
        CParameter* legacy = other->FindParameter(from);
        if (!legacy)
            return;
        to->SetPendingValue(legacy->GetPendingValue());
        if (importer)
            importer->AddParameterRename(legacy, to);
    };
    auto copy = [&](const char* from, CParameter* to) {
        if (const CParameter* legacy = other->FindParameter(from))
            to->SetPendingValue(legacy->GetPendingValue());
    };

    if (PendingStep(other, "t1") == 4 || PendingStep(other, "g1") >= 2)
    {
        rename("p1", &m_r1);
        m_p1.SetPendingValue(0);
    }
    else
        rename("p1", &m_p1);
    CBaseOscillatorChunkInstance::CopyFrom(other);
    // The first source's harmonic becomes octaves of coarse tune (1536 = 12 semitones).
    const int32_t harmonic = PendingStep(other, "h1");
    if (harmonic > 1)
    {
        const int32_t raise = TruncToInt(std::log2(static_cast<double>(harmonic)) * 1536.0);
        m_ct.SetPendingValue(std::clamp(m_ct.GetPendingValue() + raise, 0, kParameterFullScale));
    }
    rename("vl", &m_vl);
    rename("ft", &m_ft);
    // A single voice played the first source at its own level as well.
    if (PendingStep(other, "nv") == 0)
        m_vl.SetPendingValue((PendingRaw(other, "vl") * PendingRaw(other, "v1")) >> 14);
    rename("a1", &m_a1);
    rename("n1", &m_n1);
    copy("g1", &m_g1);
    copy("nv", &m_nv);
    rename("mx", &m_mx);
    m_mc.SetPendingValue(kParameterFullScale);
    rename("ts", &m_ts);
    rename("pr", &m_pr);
    rename("ns", &m_ns);
    rename("sc", &m_sc);
    m_pc.SetPendingValue(kParameterCentre);
    rename("ps", &m_ps);
    m_pv.SetPendingValue(0);
    m_cp.SetPendingValue(0);
    m_um.SetPendingValue(0);
    m_rf.SetPendingValue(PendingRaw(other, "rf") > 0 ? kParameterFullScale : 0);
    rename("wi", &m_wi);

    CResourceObject* table = nullptr;
    if (auto* old = dynamic_cast<CWaveformParameter*>(other->FindParameter("w1")))
        if (CResourceObject* r = old->GetWavetable(); r && r->GetKind() == kResourceWavetable)
            table = r;
    if (!table)
        table = ConvertToWavetable(other);
    if (!table)
        return;
    if (auto* master = dynamic_cast<CMasterChunkInstance*>(GetTopmost()))
        static_cast<CVelmoraWavetable*>(table)->SetVersion(master->GetPresetVersion());
    m_w1.SetWavetable(table, true);
}

void CWavetableOscillatorChunkInstance::FinishEarlierGenerationImport()
{
    m_vl.ClearVintageOffsets();
    m_ft.ClearVintageOffsets();
    ApplyLegacyInterfaceSize();
    m_oc.SetPendingValue(kParameterCentre);
    m_sm.SetPendingValue(0);
    m_st.SetPendingValue(0);
}

// ---- Display ------------------------------------------------------------------------------

namespace
{
constexpr int32_t kCycleMask = 0x7FFFFFF;

// One band-limited read of two frames at a 16-bit cycle position and a 16.16 band position.
struct SFramePair
{
    const float* first;
    const float* second;
    float firstWeight;
    float secondWeight;

    float Read(int32_t position, int32_t band) const
    {
        const int32_t level = std::clamp(band >> 16, 0, 44);
        const float blend = static_cast<float>(band & 0xFFFF) * (1.0f / 65536.0f);
        const int32_t x = (position & 0xFFFF) * BandLevelLength[level];
        const int32_t k = BandLevelOffset[level] + 2 * (x >> 16);
        const float* weights = LinearXfadePairs + 2 * ((x >> 8) & 255);
        auto value = [&](const float* t) {
            return (t[k] + blend * t[k + 1]) * weights[0] + (t[k + 2] + blend * t[k + 3]) * weights[1];
        };
        return value(first) * firstWeight + value(second) * secondWeight;
    }
};

// A position taken from a float: within 0 ... 65535, NaN at 0.
int32_t CyclePosition(float x) { return std::clamp(TruncToInt(x), 0, 0xFFFF); }

// A parameter's unit value within 0 ... 1, NaN at 0.
float Unit(float x) { return x > 0.0f ? std::min(x, 1.0f) : 0.0f; }
} // namespace

void CWavetableOscillatorChunkInstance::GetDisplayWaveform(float* buffer, int count)
{
    if (!buffer || count <= 0)
        return;
    std::fill(buffer, buffer + 2 * count, 0.0f);
    auto* wavetable = dynamic_cast<CVelmoraWavetable*>(m_w1.GetResource());
    // Unheld or empty (a missing file): nothing to show, and no frame to read.
    if (!wavetable || wavetable->GetReferenceCount() <= 0)
        return;
    const int32_t frames = std::min(wavetable->GetFrameCount(), CVelmoraWavetable::kMaxFrames);
    if (frames <= 0)
        return;

    const float position = Unit(m_wi.GetScaledValue());
    const float tone = Unit(m_n1.GetScaledValue());
    const float amount = Unit(m_r1.GetScaledValue());
    const float startPhase = Unit(m_p1.GetScaledValue());
    const int32_t shapeType = m_g1.GetIntValue();

    const int32_t last = (frames - 1) * 16384;
    const int32_t x = std::clamp(TruncToInt(static_cast<float>(frames - 1) * 16384.0f * position), 0, last);
    const int32_t a = x >> 14;
    const int32_t b = a + 1 >= frames ? frames - 1 : a + 1;
    const float fraction = static_cast<float>(x & 0x3FFF) * (1.0f / 16384.0f);
    const bool interpolate = m_xt.IsOn();

    int32_t kind = 0, band2 = 0, band = 0, band3 = 0;
    float d1 = 1.0f, d2 = 0.0f, d3 = 0.0f;
    ComputeWavetableShapeParams(shapeType, tone, amount, 0.0f, &kind, &band2, &band, &band3, &d1, &d2, &d3, 0.0f);

    float points[kDisplayPoints];
    {
        // The worker may rebuild the frames meanwhile: their tables stay valid inside the scope.
        CBandTableReadScope scope;
        const SFramePair pair{wavetable->GetFrameBandTables(a), wavetable->GetFrameBandTables(b),
                              interpolate ? 1.0f - fraction : 1.0f, interpolate ? fraction : 0.0f};
        const int32_t offset = TruncToInt(2048.0f * 65536.0f * amount);
        const float syncScale = std::pow(2.0f, 4.0f * amount) * (1.0f / 2048.0f);
        const float squeezeScale = std::pow(2.0f, 6.0f * amount) * (1.0f / 2048.0f);
        const float* window = WindowShapeTables[std::clamp(shapeType - 9, 0, 4)];
        const int32_t bend = std::clamp(ShapeAmountToFixed(shapeType, amount), 0, 0x1FFFF);
        const float* curve0 = PhaseShapeCurves[bend >> 16];
        const float* curve1 = PhaseShapeCurves[(bend >> 16) + 1];
        const float bendBlend = static_cast<float>(bend & 0xFFFF) * (1.0f / 65536.0f);
        const int32_t bits = TruncToInt(amount * 16256.0f);
        const float steps = bits <= 0 ? 4.0f
                            : bits >= 16256 ? 65536.0f
                                            : BitLevelCurve[bits >> 7] +
                                                  static_cast<float>(bits & 127) * BitLevelCurve[128 + (bits >> 7)];
        const float stepSize = 1.0f / steps;
        const int32_t start = kind == 0 ? (TruncToInt(startPhase * 134217728.0f) & kCycleMask) : 0;
        for (int32_t k = 0; k < kDisplayPoints; ++k)
        {
            const int32_t p = (start + (k << 18)) & kCycleMask;
            const int32_t pos = p >> 11;
            const int32_t i = p >> 16;
            const float f = static_cast<float>(p & 0xFFFF) * (1.0f / 65536.0f);
            float v = 0.0f;
            switch (kind)
            {
            case 1:
            case 2: v = d1 * pair.Read(pos, band2) + d2 * pair.Read(pos, band); break;
            case 3: v = (d1 * pair.Read(pos, band2) + d2 * pair.Read(pos, band)) + d3 * pair.Read(pos, band3); break;
            case 4:
            {
                const uint32_t shifted = static_cast<uint32_t>(p) + static_cast<uint32_t>(offset);
                v = pair.Read(pos, band) - pair.Read((static_cast<int32_t>(shifted) >> 11) & (kCycleMask >> 11), band);
                break;
            }
            case 5:
            {
                const int32_t q = TruncToInt(static_cast<float>(p) * syncScale);
                const float w = window[i] + (window[i + 1] - window[i]) * f;
                v = pair.Read(q & 0xFFFF, band) * w;
                break;
            }
            case 6:
            {
                const int32_t y = TruncToInt(static_cast<float>(p) * squeezeScale);
                v = pair.Read(y >= 0 && y < 65536 ? y : 0, band);
                break;
            }
            case 7:
            {
                const float c0 = curve0[i] + (curve0[i + 1] - curve0[i]) * f;
                const float c1 = curve1[i] + (curve1[i + 1] - curve1[i]) * f;
                v = pair.Read(CyclePosition(c0 + (c1 - c0) * bendBlend), band);
                break;
            }
            case 8: v = static_cast<float>(TruncToInt(pair.Read(pos, band) * steps)) * stepSize; break;
            default: v = pair.Read(pos, band); break;
            }
            points[k] = v;
        }
    }
    const float peak = ComputeMinMaxEnvelope(points, kDisplayPoints, true, buffer, count, 0.0f, false);
    if (peak > 1.0f)
    {
        const float scale = 1.0f / peak;
        for (int i = 0; i < 2 * count; ++i)
            buffer[i] *= scale;
    }
}
