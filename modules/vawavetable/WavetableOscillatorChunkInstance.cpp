/*
 * Holds the wavetable oscillator node's side of things apart from audio rendering: its parameter
 * table, the choice of parameters to show, the upgrade of older presets, the import of other
 * oscillators and the drawing of one cycle. Copying and upgrading write pending values into the
 * same parameter members that the table registers. CopyFrom picks the path by the source's
 * generation and chunk type; the paths for other kinds of node may end in ConvertToWavetable,
 * which makes a wavetable out of a node that has none. GetDisplayWaveform works apart from this:
 * it reads the current values, shapes the frames point by point and reduces the result to an
 * envelope.
 */
#include "modules/vawavetable/WavetableOscillatorChunkInstance.h"

#include "dsp/BandLevels.h"
#include "dsp/Converters.h"
#include "dsp/DspTables.h"
#include "dsp/ParameterScale.h"
#include "dsp/WaveShape.h"
#include "engine/UnisonChords.h"
#include "foundation/Numeric.h"
#include "modules/oscillators/OscillatorTables.h"
#include "presettree/EarlierGenerationImport.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ParameterTable.h"
#include "waves/BandTableSet.h"
#include "waves/VelmoraWavetable.h"
#include "waves/WaveTableManager.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

CWavetableOscillatorChunkInstance::CWavetableOscillatorChunkInstance(CParameterChunk* description,
                                                                     CContainerChunkInstance* parent, const char* key,
                                                                     const char* name, const char* shortName,
                                                                     int layerIndex)
    : CBaseOscillatorChunkInstance(description, CT_WAVETABLE_OSCILLATOR, parent, key, name, shortName, layerIndex)
{
    RegisterParameters();
}

using Self = CWavetableOscillatorChunkInstance;
// Ties each member to its list position and its two-letter key. The first row stands for the base
// class's parameters, and this node's own begin at kPan. The rendering module's
// EWavetableParameter lists the same positions in the same order, so a row added or moved here
// needs the same change there.
constexpr SParameterRow<Self> Self::kParameterRows[] = {
    BaseRow<CBaseOscillatorChunkInstance, Self>(kPan),
    Row<&Self::m_a1>(kPan, "a1"),
    Row<&Self::m_p1>(kPhase, "p1"),
    Row<&Self::m_n1>(kTone, "n1"),
    Row<&Self::m_wi>(kWavePosition, "wi"),
    Row<&Self::m_g1>(kShapeType, "g1"),
    Row<&Self::m_nv>(kUnisonCount, "nv"),
    Row<&Self::m_um>(kChordMode, "um"),
    Row<&Self::m_mx>(kMix, "mx"),
    Row<&Self::m_mc>(kMixCurve, "mc"),
    Row<&Self::m_ts>(kToneSpread, "ts"),
    Row<&Self::m_pr>(kPhaseSpread, "pr"),
    Row<&Self::m_ns>(kDetuneSpread, "ns"),
    Row<&Self::m_sc>(kDetuneCurve, "sc"),
    Row<&Self::m_xs>(kPositionSpread, "xs"),
    Row<&Self::m_ps>(kPanSpread, "ps"),
    Row<&Self::m_pc>(kPanCurve, "pc"),
    Row<&Self::m_pv>(kUnusedPv, "pv"),
    Row<&Self::m_cp>(kUnusedCp, "cp"),
    Row<&Self::m_ip>(kUnusedIp, "ip"),
    Row<&Self::m_xt>(kInterpolate, "xt"),
    WaveformRow<&Self::m_w1>(kWavetable, "w1"),
    Row<&Self::m_r1>(kShapeAmount, "r1"),
    Row<&Self::m_vp>(kUnusedVp, "vp"),
    Row<&Self::m_ut>(kDetuneMode, "ut"),
};

void CWavetableOscillatorChunkInstance::RegisterParameters()
{
    // A row out of order or a wrong row count stops the build here, before any parameter could
    // land at another one's position.
    static_assert(ParameterRowsInOrder(kParameterRows, kWavetableParameterCount));
    RegisterParameterTable(*this, kParameterRows, m_registeredParameters);
}

// Rebuilds the short list from the current shape type and unison count, then lets the base class
// hand it out. The list has three entries for a single voice and five with unison. The order of
// the AddMainParameter calls is the order of the list.
int CWavetableOscillatorChunkInstance::GetMainParameters(int max, const char** labels, CParameter** parameters)
{
    // Without this, each call would append to the entries of the call before.
    ClearMainParameters();
    AddMainParameter("WaveIndex", kWavePosition, nullptr);
    const int shape = m_g1.GetIntValue();
    const char* shapeLabel = nullptr;
    // The shape amount means something different for each group of types, so its label follows the
    // group: type 10 gives "Sync", type 15 "PW". Types 0 to 5 and those above 16 leave the label
    // null, and the amount is then not listed.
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
    // The stored count is 0 for a single voice, so the spreads are listed only from the second
    // voice on.
    if (m_nv.GetIntValue() > 0)
    {
        AddMainParameter("UnisonSpread", kDetuneSpread, nullptr);
        AddMainParameter("PanSpread", kPanSpread, nullptr);
    }
    // The start phase stands in where the shape amount is not listed, which keeps the list length
    // independent of the shape type.
    if (!shapeLabel)
        AddMainParameter("Phase", kPhase, nullptr);
    AddMainParameter("Volume", kVolume, nullptr);
    return CChunkInstance::GetMainParameters(max, labels, parameters);
}

// Covers the seven values that GetDisplayWaveform reads. A parameter newly read there must be
// added here as well.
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

// Gives the ratio index of one unison voice in the chosen chord. The voice number wraps at 16 and
// the chord's entry 0 is skipped: voice 0 reads entry 1, and voice 17 wraps to 1 and reads entry
// 2.
int CWavetableOscillatorChunkInstance::GetChordRatioIndex(int unison)
{
    const int32_t* chord = GetUnisonChordTable(m_um.GetIntValue());
    return ChordRatioIndex(chord[(unison & 15) + 1]);
}

void CWavetableOscillatorChunkInstance::UpgradeFromVersion(int version)
{
    // The base class upgrades its own parameters first, for every version; the steps below apply
    // to versions up to 70 only.
    CBaseOscillatorChunkInstance::UpgradeFromVersion(version);
    if (version > 70)
        return;
    // Older presets kept the amount of shape types above 1 in the phase; routings and
    // automation aimed at the phase follow it.
    if (m_g1.GetPendingIntValue() > 1)
    {
        // Without a master at the top of the tree no rename is recorded, and only the values move.
        if (auto* master = dynamic_cast<CMasterChunkInstance*>(GetTopmost()))
            master->AddParameterRename(&m_p1, &m_r1);
        // The amount must be taken before the next line clears the phase.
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
    // Builds a new wavetable from another node, or returns null without a library or a source.
    // Callers must check for null, and must not delete the result.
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
    // Refuses a missing source, the node itself and nodes that are not oscillators, before
    // anything is changed.
    if (!other || other == this || !other->IsChunkType(CT_OSCILLATOR))
        return false;
    // Nodes of the two earlier generations have their own parameter layouts, so they are handled
    // before the chunk types are compared.
    switch (other->GetMetadataGeneration())
    {
    case kFirstGeneration:
        CopyFromFirstGeneration(other);
        FinishImport();
        return true;
    case kSecondGeneration:
        CopyFromSecondGeneration(other);
        FinishImport();
        return true;
    default: break;
    }
    // The same kind of node needs no conversion: the base copy is enough.
    if (other->GetChunkType() == GetChunkType())
        return CBaseOscillatorChunkInstance::CopyFrom(other);
    // Another kind of oscillator: the base copy comes first, so that the wavetable and the plain
    // settings below are written over its result.
    CBaseOscillatorChunkInstance::CopyFrom(other);
    if (CVelmoraWavetable* table = ConvertToWavetable(other))
    {
        m_w1.SetWavetable(table, true);
        // Frames taken along a sweep already hold the shaping: play them plain.
        if (table->GetFrameCount() > 2)
        {
            // With one or two frames these three settings stay as the base copy left them.
            m_g1.SetPendingValue(0);
            m_p1.SetPendingValue(0);
            m_n1.SetPendingValue(kParameterFullScale);
        }
    }
    return true;
}

// Sends the source's "p1" either to the shape amount or to the start phase. Stepped values are
// stored shifted up, so they are shifted down before the comparison: a "g1" at step 3 sends "p1"
// to m_r1 and zeroes the phase, while at step 1, with "t1" not at step 4, it stays a phase.
void CWavetableOscillatorChunkInstance::CarryPhaseOrShape(CChunkInstance* other, IParameterRenameRecord* importer)
{
    // Pulse waves and shaped types kept their shape amount in the phase cell.
    if ((LegacyPending(other, "t1") >> kParameterStepShift) == 4 || (LegacyPending(other, "g1") >> kParameterStepShift) >= 2)
    {
        CarryOver(importer, other, "p1", &m_r1);
        m_p1.SetPendingValue(0);
    }
    else
        CarryOver(importer, other, "p1", &m_p1);
}

// Carries a first-generation node over key by key. Values passed through CarryOver go along with
// the importer, while switches and stepped values are written directly.
void CWavetableOscillatorChunkInstance::CopyFromFirstGeneration(CChunkInstance* other)
{
    IParameterRenameRecord* importer = FindImporter(other);
    CarryPhaseOrShape(other, importer);
    // That generation named the frame position and its unison spread "id" and "is".
    for (auto [key, to] : {std::pair<const char*, CParameter*>{"vl", &m_vl}, {"ct", &m_ct}, {"ft", &m_ft},
                           {"ds", &m_ds}, {"dr", &m_dr}, {"mx", &m_mx}, {"pt", &m_pt}, {"pb", &m_pb},
                           {"ps", &m_ps}, {"ts", &m_ts}, {"pr", &m_pr}, {"ns", &m_ns}, {"sc", &m_sc},
                           {"n1", &m_n1}, {"a1", &m_a1}, {"id", &m_wi}, {"is", &m_xs}})
        CarryOver(importer, other, key, to);
    // Any value above zero counts as on and becomes exactly step 1.
    m_bp.SetPendingValue(LegacyPending(other, "bp") > 0 ? StepValue(1) : 0);
    m_nv.SetPendingValue(LegacyPending(other, "nv"));
    m_rf.SetPendingValue(LegacyPending(other, "rf") > 0 ? kParameterFullScale : 0);
    m_g1.SetPendingValue(LegacyPending(other, "g1"));
    TakeWaveform(other, "w1", &m_w1, false);
    m_px.SetPendingValue(0);
    m_py.SetPendingValue(0);
}

// Carries a second-generation node over: first the parameters shared through the base class, then
// corrections to pitch and level that build on them, and the wavetable last.
void CWavetableOscillatorChunkInstance::CopyFromSecondGeneration(CChunkInstance* other)
{
    IParameterRenameRecord* importer = FindImporter(other);
    CarryPhaseOrShape(other, importer);
    // Must come before the pitch and level steps: the raise below is added to the coarse tune this
    // copy leaves.
    CBaseOscillatorChunkInstance::CopyFrom(other);
    // The first source's ratio raises the carried coarse tune: harmonics by their interval,
    // ratios above 32 by their semitones.
    BuildOscillatorPitchTables();
    // The table has to be built before this read. A step outside 0 to 127 adds nothing, and the
    // sum is held within the parameter's range.
    const int32_t harmonic = LegacyPending(other, "h1") >> kParameterStepShift;
    const int32_t raise = harmonic >= 0 && harmonic < 128 ? HarmonicPitchTable[harmonic] : 0;
    m_ct.SetPendingValue(std::clamp(m_ct.GetPendingValue() + raise, 0, kParameterFullScale));
    // A single voice played the first source at its own level as well.
    if ((LegacyPending(other, "nv") >> kParameterStepShift) == 0)
    {
        // The product is taken in 64 bits so that it cannot overflow before the shift. The shift
        // makes 16384 the neutral factor: a "v1" of 8192 halves the carried volume.
        const int64_t level = (int64_t(LegacyPending(other, "vl")) * LegacyPending(other, "v1")) >> 14;
        m_vl.SetPendingValue(int32_t(std::clamp<int64_t>(level, 0, kParameterFullScale)));
    }
    // The first source's level and fine tune: their routings follow, their values do not.
    CarryOver(importer, other, "v1", &m_vl, false);
    CarryOver(importer, other, "f1", &m_ft, false);
    CarryOver(importer, other, "a1", &m_a1);
    CarryOver(importer, other, "n1", &m_n1);
    m_g1.SetPendingValue(LegacyPending(other, "g1"));
    m_nv.SetPendingValue(LegacyPending(other, "nv"));
    CarryOver(importer, other, "mx", &m_mx);
    m_mc.SetPendingValue(kParameterFullScale);
    for (auto [key, to] : {std::pair<const char*, CParameter*>{"ts", &m_ts}, {"pr", &m_pr}, {"ns", &m_ns},
                           {"sc", &m_sc}})
        CarryOver(importer, other, key, to);
    m_pc.SetPendingValue(kParameterCentre);
    CarryOver(importer, other, "ps", &m_ps);
    m_pv.SetPendingValue(0);
    m_cp.SetPendingValue(0);
    m_um.SetPendingValue(0);
    m_rf.SetPendingValue(LegacyPending(other, "rf") > 0 ? kParameterFullScale : 0);
    CarryOver(importer, other, "wi", &m_wi);

    // A source that already holds a wavetable shares it; only otherwise is one made from the node.
    CResourceObject* table = nullptr;
    if (auto* old = dynamic_cast<CWaveformParameter*>(other->FindParameter("w1")))
        if (CResourceObject* r = old->GetWavetable(); r && r->GetKind() == kResourceWavetable)
            table = r;
    if (!table)
        table = ConvertToWavetable(other);
    // The parameters are carried by now, so the import still counts as done; only m_w1 keeps what
    // it had.
    if (!table)
        return;
    // The cast holds because the table either passed the kind check above or came from
    // ConvertToWavetable.
    if (auto* master = dynamic_cast<CMasterChunkInstance*>(GetTopmost()))
        static_cast<CVelmoraWavetable*>(table)->SetVersion(master->GetPresetVersion());
    m_w1.SetWavetable(table, true);
}

// Closes both import paths, including a second-generation import that ended without a wavetable.
void CWavetableOscillatorChunkInstance::FinishImport()
{
    m_vl.ClearVintageOffsets();
    m_ft.ClearVintageOffsets();
    FinishEarlierGenerationImport();
}

// ---- Display ------------------------------------------------------------------------------

namespace
{
// A cycle is 2^27 units long: 2048 points with 16 fraction bits each. Masking with this wraps a
// position into the cycle.
constexpr int32_t kCycleMask = 0x7FFFFFF;

// One band-limited read of two frames at a 16-bit cycle position and a 16.16 band position.
struct SFramePair
{
    const float* first;
    const float* second;
    float firstWeight;
    float secondWeight;

    // Blends between two band levels, two neighbouring points and two frames. The upper half of
    // band picks the level and the lower half the blend.
    float Read(int32_t position, int32_t band) const
    {
        const int32_t level = std::clamp(band >> 16, 0, 44);
        const float blend = static_cast<float>(band & 0xFFFF) * (1.0f / 65536.0f);
        // Scaling by the level's length gives a 16.16 point index: position 32768 in a level of
        // 2048 points is point 1024 with no fraction. The top 8 fraction bits choose the weight
        // pair.
        const int32_t x = (position & 0xFFFF) * BandLevelLength[level];
        const int32_t k = BandLevelOffset[level] + 2 * (x >> 16);
        const float* weights = LinearXfadePairs + 2 * ((x >> 8) & 255);
        auto value = [&](const float* t) {
            // Each point is stored as two floats, the second being added in proportion to the
            // blend. The point after the current one is read too, even at the end of the cycle.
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

// Draws one cycle of the current sound as count minimum and maximum pairs, so buffer must hold 2 *
// count floats.
void CWavetableOscillatorChunkInstance::GetDisplayWaveform(float* buffer, int count)
{
    if (!buffer || count <= 0)
        return;
    // Cleared first, so that the early returns below leave a flat line and not old contents.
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
    // Frame position in frames x 16384. With 5 frames and a position of 0.625 this is 40960: frame
    // 2, with 8192 left over for a fraction of 0.5.
    const int32_t x = std::clamp(TruncToInt(static_cast<float>(frames - 1) * 16384.0f * position), 0, last);
    const int32_t a = x >> 14;
    // The last frame is paired with itself, so no frame past the end is asked for.
    const int32_t b = a + 1 >= frames ? frames - 1 : a + 1;
    const float fraction = static_cast<float>(x & 0x3FFF) * (1.0f / 16384.0f);
    const bool interpolate = m_xt.IsOn();

    int32_t kind = 0, band2 = 0, band = 0, band3 = 0;
    float d1 = 1.0f, d2 = 0.0f, d3 = 0.0f;
    // Turns the shape type, tone and amount into the kind that the switch below runs on, with up
    // to three bands and their weights.
    ComputeWavetableShapeParams(shapeType, tone, amount, 0.0f, &kind, &band2, &band, &band3, &d1, &d2, &d3, 0.0f);

    float points[kDisplayPoints];
    {
        // The worker may rebuild the frames meanwhile: their tables stay valid inside the scope.
        CBandTableReadScope scope;
        // With interpolation off the fraction is dropped and the lower frame plays alone at full
        // weight.
        const SFramePair pair{wavetable->GetFrameBandTables(a), wavetable->GetFrameBandTables(b),
                              interpolate ? 1.0f - fraction : 1.0f, interpolate ? fraction : 0.0f};
        // An amount of 1 is a whole cycle, 0.5 half of one.
        const int32_t offset = TruncToInt(2048.0f * 65536.0f * amount);
        // Dividing by 2048 turns cycle units into the 16-bit position that Read takes. The power
        // is the speed: an amount of 0.5 runs 4 cycles within one here, and 8 in the squeeze
        // below.
        const float syncScale = std::pow(2.0f, 4.0f * amount) * (1.0f / 2048.0f);
        const float squeezeScale = std::pow(2.0f, 6.0f * amount) * (1.0f / 2048.0f);
        // Worked out whatever the kind is, so the index is clamped: types 9 to 13 have a table
        // each, and other types must not reach outside them.
        const float* window = WindowShapeTables[std::clamp(shapeType - 9, 0, 4)];
        // The limit keeps the upper half at 0 or 1, so the curve after it is at most number 2.
        const int32_t bend = std::clamp(ShapeAmountToFixed(shapeType, amount), 0, 0x1FFFF);
        const float* curve0 = PhaseShapeCurves[bend >> 16];
        const float* curve1 = PhaseShapeCurves[(bend >> 16) + 1];
        const float bendBlend = static_cast<float>(bend & 0xFFFF) * (1.0f / 65536.0f);
        const int32_t bits = TruncToInt(amount * kParameterFullScaleFloat);
        const float steps = bits <= 0 ? 4.0f
                            : bits >= kParameterFullScale ? 65536.0f
                                            : ReadStepCurve(BitLevelCurve, bits);
        const float stepSize = 1.0f / steps;
        // The start phase moves only the plain kind; the shaped ones begin at 0. A phase of 1
        // wraps to 0 through the mask.
        const int32_t start = kind == 0 ? (TruncToInt(startPhase * 134217728.0f) & kCycleMask) : 0;
        for (int32_t k = 0; k < kDisplayPoints; ++k)
        {
            // Steps of 2^18 make 512 points to a cycle.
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
                // The wave minus a copy of itself moved by the offset. At amount 0 both reads
                // coincide and the result is zero.
                v = pair.Read(pos, band) - pair.Read((static_cast<int32_t>(shifted) >> 11) & (kCycleMask >> 11), band);
                break;
            }
            case 5:
            {
                const int32_t q = TruncToInt(static_cast<float>(p) * syncScale);
                // The window is read between points i and i + 1, so its table needs an entry after
                // the 2048th.
                const float w = window[i] + (window[i + 1] - window[i]) * f;
                v = pair.Read(q & 0xFFFF, band) * w;
                break;
            }
            case 6:
            {
                const int32_t y = TruncToInt(static_cast<float>(p) * squeezeScale);
                // Once the sped-up cycle has run out, the position stays at 0 for the rest. At
                // amount 0.5 the wave fills the first eighth and is then held.
                v = pair.Read(y >= 0 && y < 65536 ? y : 0, band);
                break;
            }
            case 7:
            {
                const float c0 = curve0[i] + (curve0[i + 1] - curve0[i]) * f;
                const float c1 = curve1[i] + (curve1[i + 1] - curve1[i]) * f;
                // The two curves neighbouring the bend amount are blended into a new read
                // position, which is limited to the cycle before the read.
                v = pair.Read(CyclePosition(c0 + (c1 - c0) * bendBlend), band);
                break;
            }
            // Cuts the value down to whole steps towards zero: with 4 steps, 0.6 becomes 0.5 and
            // -0.6 becomes -0.5.
            case 8: v = static_cast<float>(TruncToInt(pair.Read(pos, band) * steps)) * stepSize; break;
            default: v = pair.Read(pos, band); break;
            }
            points[k] = v;
        }
    }
    // Only a peak above 1 is scaled back to fit; quieter waves keep their true height in the
    // picture.
    const float peak = ComputeMinMaxEnvelope(points, kDisplayPoints, true, buffer, count, 0.0f, false);
    if (peak > 1.0f)
    {
        const float scale = 1.0f / peak;
        for (int i = 0; i < 2 * count; ++i)
            buffer[i] *= scale;
    }
}
