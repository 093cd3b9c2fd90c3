/*
 * Plays SFZ samples as up to several overlapping streams of short enveloped grains, mixed into a
 * stereo block. A note picks a region of the source map and binds the streams to it; each later
 * block refreshes pitch and drift, then derives gain, pan and rate per stream, starts a grain when
 * the stream's scheduled time falls inside the block, and hands the active slots to the grain
 * loops. The sample clock and the next grain times share one time base, so they are reset
 * together. The per-stream previous values carry ramps from block to block, and curves, stream
 * counts and region must be set before the streams are reset.
 */
#include "modules/oscillators/GranularOscillator.h"

#include <algorithm>
#include <cmath>

#include "dsp/DspTables.h"
#include "dsp/ParameterScale.h"
#include "engine/ComplexMidiSynth.h"
#include "engine/MidiLayer.h"
#include "engine/MidiSynthEngine.h"
#include "engine/RenderContext.h"
#include "engine/Tuning.h"
#include "foundation/Lock.h"
#include "foundation/Numeric.h"
#include "foundation/Random.h"
#include "modules/oscillators/GranularOscillatorChunkInstance.h"
#include "modules/oscillators/OscillatorMath.h"
#include "modules/oscillators/OscillatorTables.h"
#include "samples/SampleData.h"
#include "samples/Scale.h"
#include "samples/SfzFile.h"
#include "waves/WaveTableManager.h"

namespace
{
using G = CGranularOscillatorChunkInstance;

// Tempo-synced grain rates: beats per grain period by "bm", and the modifier by "b3".
constexpr double kBeatMultiplier[16] = {1.0 / 16, 1.0 / 8, 1.0 / 4, 1.0 / 2, 1, 2, 4, 8, 16, 32, 64, 128, 128, 128, 128, 128};
constexpr double kBeatModifier[3] = {1.0, 2.0 / 3.0, 3.0};

// A 128-point table with its slopes, read at a unit position (ends held).
float LookupCurve128(const float* table, float x)
{
    // Positions at or below zero hold the first entry and positions at or past full scale hold the
    // last. StartGrain relies on this: its randomised length is passed in without clamping.
    const int32_t p = TruncToInt(x * kParameterFullScaleFloat);
    if (p <= 0)
        return table[0];
    if (p >= kParameterFullScale)
        return table[127];
    return ReadStepCurve(table, p);
}

// The shaping curve a curve parameter chooses: modulated integer value >> 10.
const float* ShapingCurve(int32_t value)
{
    // Each curve covers 1024 parameter steps, so 5000 gives 4 and 16384 gives 16. A modulated
    // value may leave its range on either side; the clamp keeps the index within the 17 curves
    // used here.
    const int c = std::clamp(value >> 10, 0, 16);
    return ModulationCurveSet[c];
}

const SModulationValues& NoModulation()
{
    // Built on first use and shared afterwards. Each source pointer is aimed at the common zero
    // block, so a parameter read before the voice has modulation values sees zero from each
    // source, not a null pointer.
    static const SModulationValues none = [] {
        SModulationValues v;
        for (float*& p : v.values)
            p = SModulationValues::Zero();
        return v;
    }();
    return none;
}
}  // namespace

// The index is the last stream number, not the stream count: entry k holds 1 / sqrt(k + 1). Four
// streams mean index 3 and a gain of 0.5, which keeps the summed power of unrelated streams about
// level as streams are added.
const float* CGranularOscillator::UnisonGainTable()
{
    // Built once, before any voice reads it: voices are made while others play.
    static const struct SUnisonGain
    {
        float gain[16];
        SUnisonGain()
        {
            for (int k = 0; k < 16; ++k)
                gain[k] = 1.0f / std::sqrt(static_cast<float>(k + 1));
        }
    } table;
    return table.gain;
}

CGranularOscillator::CGranularOscillator(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine,
                                         IRenderContext* context, CMidiLayer* layer, CComplexMidiSynth* voice)
    : CMIDISynth(node, sampleRate, engine, context, layer, voice, 0),
      m_granularNode(dynamic_cast<CGranularOscillatorChunkInstance*>(node))
{
    BuildOscillatorPitchTables();
    for (SGrainStream& s : m_streams)
        s.Drift.SetSegmentRange(5000, 10000);
    DisconnectInputs();
    m_kind = 1;
    // A fresh seed from the process generator; reseeding that generator from the clock would give
    // every voice started in the same second the same grains.
    m_seed = static_cast<uint32_t>(VelmoraRand());
    m_unisonGain = UnisonGainTable();
    for (SGrainStream& s : m_streams)
    {
        // A negative previous pan means "none yet": BlockStep then uses the block's own pan at
        // both ends of the ramp. A previous gain of 0 counts as a real value, so the first block
        // rises from silence.
        s.VelocityGain = 1.0f;
        s.PrevPan = -1.0f;
        s.PrevGain = 0.0f;
        s.PrevRate = 0.0f;
        s.DriftValue = 0.0f;
        s.ChordIndex = 0;
        s.SlotCount.store(0, std::memory_order_relaxed);
        s.NextGrainTime = 0;
        for (SGrainSlot& g : s.Grains)
        {
            g.Segment = 0;
            g.Elapsed = 0;
        }
    }
}

CGranularOscillator::~CGranularOscillator() = default;

SourceValueTable CGranularOscillator::Sources() const
{
    // Null modulation values are replaced by the all-zero set, so callers can pass the result on
    // without a check.
    return m_modulationValues ? m_modulationValues->values : NoModulation().values;
}

// Reads a modulateable parameter with the current modulation applied. A missing node or an index
// without such a parameter gives 0, so the many callers need no checks of their own.
float CGranularOscillator::Value(int index) const
{
    auto* p = Node() ? Node()->GetModulateableAt(index) : nullptr;
    return p ? p->GetModulatedValue(Sources()) : 0.0f;
}

int32_t CGranularOscillator::IntOf(int index) const
{
    CParameter* p = Node() ? Node()->GetPlainAt(index) : nullptr;
    return p ? p->GetIntValue() : 0;
}

// The library of the current map is asked first and the general manager only when there is no map
// or it has no library. StartGrain compares the note's region with this result to decide whether
// there is anything to play.
const CSfzRegion* CGranularOscillator::Placeholder() const
{
    if (m_sourceMap && m_sourceMap->GetLibrary())
        return m_sourceMap->GetLibrary()->GetSfzPlaceholderRegion();
    CWaveTableManager* library = GetWaveTableManager();
    return library ? library->GetSfzPlaceholderRegion() : nullptr;
}

float CGranularOscillator::GrainLengthMs(float h) { return LookupCurve128(MillisecondCurve, h); }

// Reads a curve at an 18-bit position: the upper 10 bits pick the point and the lower 8 the
// fraction towards the next one. Position 131072 is exactly point 512; the top position 262143 is
// point 1023 plus 255/256, so the curve needs 1025 points. A null curve reads as 0.
float CGranularOscillator::CurveAt(const float* curve, int32_t t)
{
    if (!curve)
        return 0.0f;
    t = std::clamp(t, 0, 262143);
    const int32_t j = t >> 8;
    const int32_t f = t & 255;
    return curve[j] + (curve[j + 1] - curve[j]) * static_cast<float>(f) / 256.0f;
}

// Moves a value towards its spread target by stream pair: i / 2 is an integer division, so streams
// 0 and 1 share a value, as do 2 and 3. With value 0.25, spread 0.5 and a span of 7, stream 6 gets
// 0.25 + 0.5 x 3/7, about 0.46. The target is clamped before the blend, so the result stays within
// 0 to 1.
float CGranularOscillator::SpreadValue(float value, float spread, int i) const
{
    const float d = Clamp01(value);
    if (m_singleStream)
        return d;
    return d + (Clamp01(value + spread) - d) * static_cast<float>(i / 2) * m_invStreamSpan;
}

// ---------------------------------------------------------------------------------------------
// Note life cycle

void CGranularOscillator::ChooseCurvesAndScale()
{
    G* node = Node();
    if (!node)
        return;
    const SourceValueTable sources = Sources();
    m_detuneCurve = ShapingCurve(node->GetModulateableAt(G::kDetuneCurve)->GetModulatedIntValue(sources));
    m_panCurve = ShapingCurve(node->GetModulateableAt(G::kPanCurve)->GetModulatedIntValue(sources));
    m_levelCurve = ShapingCurve(node->GetModulateableAt(G::kMixCurve)->GetModulatedIntValue(sources));

    // Cleared first, so that scale number 0, a missing engine or an unknown scale all leave no
    // table. Numbers count from 1 in the parameter and from 0 in the engine.
    m_scaleTable = nullptr;
    const int32_t scaleNumber = node->GetPlainAt(G::kScale)->GetValue();
    CMidiSynthEngine* engine = m_engine ? m_engine : (m_context ? m_context->GetEngine() : nullptr);
    if (scaleNumber != 0 && engine)
        if (const CScale* scale = engine->GetScale(scaleNumber - 1))
        {
            const int root = (m_context ? m_context->GetMasterSettings().scaleRoot : 0) + 48;
            // The scale holds the tables of every root from 48 to 59, built at load: only selected here.
            m_scaleTable = scale->GetPitchTable(root);
        }
}

void CGranularOscillator::ReadSlotAndStreamCounts()
{
    // The parameter counts in groups of four: 0 gives 4 slots, 1 gives 8, up to the size of the
    // slot array.
    m_maxSlots = std::clamp(4 * IntOf(G::kSlots) + 4, 4, kSlotsPerStream);
    // The span is the index of the last stream, so loops run up to and including it, and 0 means
    // one stream. Its inverse is set to 1 in that case to avoid a division by zero.
    m_streamSpan = std::clamp(Node() ? Node()->GetLastUnisonIndex() : 0, 0, kStreamCount - 1);
    m_invStreamSpan = m_streamSpan == 0 ? 1.0f : 1.0f / static_cast<float>(m_streamSpan);
    m_singleStream = m_streamSpan == 0;
}

// The node's waveform can be some other kind of resource; the cast then yields null and
// FindFirstRegion falls back to the placeholder.
CSfzFile* CGranularOscillator::TakeSourceMap()
{
    CWaveformParameter* wf = Node() ? Node()->GetWaveformParameter() : nullptr;
    CResourceObject* r = wf ? wf->GetResource() : nullptr;
    return dynamic_cast<CSfzFile*>(r);
}

void CGranularOscillator::FindFirstRegion()
{
    if (!m_sourceMap)
    {
        m_firstRegion = Placeholder();
        return;
    }
    const float bps = m_context ? m_context->GetBeatsPerSecond() : 2.0f;
    // Tempo in tenths of a beat per minute, roughly rounded: 2 beats per second give 1200.49, cut
    // to 1200, which is passed on below as 120.0.
    const int32_t tempo = TruncToInt(bps * 600.0f + 0.49f);
    for (int k = 0; k < 128; ++k)
        m_controllers[k] = m_context ? m_context->GetControllerValue(m_channel * IRenderContext::kControllersPerChannel + k)
                                      : 0.0f;
    // Before the layer has seen a key-switch note, the map's own default holds.
    int32_t keySwitch = m_layer ? m_layer->GetKeySwitch() : -1;
    // A negative key switch stands for "none seen", which is also what a voice without a layer
    // reports.
    if (keySwitch < 0)
        keySwitch = m_sourceMap->GetSwDefault();
    // The editor's playing marks start again from this note.
    m_sourceMap->SetActive(false, true);
    CSfzRegion* found[8] = {};
    int32_t count = 0;
    m_sourceMap->FindRegionsForNote(m_note, m_velocity, m_controllers, found, count, true, keySwitch,
                                    static_cast<float>(tempo) / 10.0f);
    // Up to eight regions can match, but the oscillator plays just the first. With no match the
    // placeholder takes its place, and StartGrain then declines to play.
    m_firstRegion = count > 0 ? found[0] : Placeholder();
}

// The steps build on each other. The map must be taken before a region is searched, and the
// region, stream span and detune mode must be current before ResetStreams, which spreads its
// values over the span and binds the streams to the region.
void CGranularOscillator::NoteOn(int16_t note, int16_t velocity)
{
    const SLayerSettings* settings = m_layer ? &m_layer->GetSettings() : nullptr;
    const bool keepRegions = settings && settings->playMode != 0;
    const int legato = settings ? settings->legato : 0;

    CMIDISynth::NoteOn(note, velocity);
    if (G* node = Node())
        node->SetLastNote(note, velocity);

    const uint32_t before = m_stateBeforeNoteOn;
    // Retrigger asks for a new seed and fresh ramps; restart asks for an empty stream and a clock
    // at zero. In legato modes 1 and 2, a note that arrives while the last one is released
    // restarts the grains but keeps the previous gain, pan and rate, so the levels ramp on from
    // where they were.
    m_retrigger = (legato == 0 || before == kNoteIdle) ? 1 : 0;
    m_restart = (legato == 0 || ((legato == 1 || legato == 2) && (before == kNoteIdle || m_lastBlockNoteState == kNoteReleased)))
                    ? 1
                    : 0;
    // Set only after the restart test above has read the old value; set earlier, a released note
    // would look held and the streams would not restart.
    m_lastBlockNoteState = kNoteHeld;
    ChooseCurvesAndScale();
    // With a non-zero play mode, a note that follows a held one keeps the region, velocity gain
    // and chord factor the streams already have.
    const bool rebind = !keepRegions || before != kNoteHeld;

    m_sourceMap = TakeSourceMap();
    FindFirstRegion();
    ReadSlotAndStreamCounts();
    m_detuneMode = Node() && Node()->GetPlainAt(G::kDetuneMode)->IsOn();
    ResetStreams(m_restart != 0, m_retrigger != 0, rebind);
    SelectRenderCallbacks();
}

void CGranularOscillator::NoteOff(int16_t velocity)
{
    (void)velocity;
    m_noteState = kNoteReleased;
    m_lastBlockNoteState = kNoteReleased;
    const int64_t position = m_context ? m_context->GetSamplePosition() : 0;
    const int32_t block = m_context ? m_context->GetInternalBlockSize() : m_blockSize;
    // The event offset is reduced to a position inside the internal block before it is added to
    // the block's start: offset 70 with blocks of 32 adds 6 samples.
    m_noteOffTime = position + (block > 0 ? m_eventSampleOffset % block : 0);
}

// An unchanged rate returns early and leaves playing grains alone. A real change restarts
// everything, because slot lengths, envelope steps and grain times are counted in samples of the
// former rate.
float CGranularOscillator::SetSampleRate(int32_t rate)
{
    if (rate == m_sampleRate)
        return m_reciprocalSampleRate;
    const float r = CMIDISynth::SetSampleRate(rate);
    ResetStreams(true, true, true);
    return r;
}

// Forgets the ramp values, so that the next block takes its pan at once and raises its gain from
// zero. Slots, clock and grain times are not touched here.
void CGranularOscillator::Stop(bool hard)
{
    CMIDISynth::Stop(hard);
    m_seed = static_cast<uint32_t>(VelmoraRand());
    for (SGrainStream& s : m_streams)
    {
        s.PrevPan = -1.0f;
        s.PrevGain = 0.0f;
        s.PrevRate = 0.0f;
    }
}

// Curves, scale and counts are refreshed on each call, while the streams restart only when the
// node points to a different map. The region is searched again before the reset, since the streams
// are bound to regions of the former map until then.
void CGranularOscillator::UpdateParameters()
{
    ChooseCurvesAndScale();
    ReadSlotAndStreamCounts();
    CSfzFile* map = TakeSourceMap();
    if (map == m_sourceMap)
        return;
    m_sourceMap = map;
    FindFirstRegion();
    ResetStreams(true, true, true);
}

void CGranularOscillator::SelectRenderCallbacks()
{
    m_renderReplace = RenderWrite;
    m_renderAdd = RenderAdd;
}

// Three independent switches: resetGrains empties the streams and sets the clock to zero, reseed
// draws a new seed and drops the ramp values, and rebind attaches the streams to m_firstRegion.
// All streams are handled, including those beyond the current span.
void CGranularOscillator::ResetStreams(bool resetGrains, bool reseed, bool rebind)
{
    const float gl = Value(G::kLength), gs = Value(G::kLengthSpread);
    const float is = Value(G::kStartSpread), ir = Value(G::kStartRandom);
    if (reseed)
        m_seed = static_cast<uint32_t>(VelmoraRand());
    if (resetGrains)
        m_clock = 0;
    if (rebind && !m_firstRegion)
        m_firstRegion = Placeholder();
    for (int i = 0; i < kStreamCount; ++i)
    {
        SGrainStream& s = m_streams[i];
        const float l = GrainLengthMs(SpreadValue(gl, gs, i));
        // Gives later stream pairs a later first grain; like the other spreads it has no effect on
        // a single stream.
        const float spread = m_singleStream ? 0.0f : Clamp01(is) * static_cast<float>(i / 2) * m_invStreamSpan;
        const uint32_t seed = NextSeed();
        float r = static_cast<float>(seed & 0x7FFF) * ir / 65536.0f + spread;
        // Limits r to 0 to 1.5 without a branch: 1.0 gives (1.0 - 0.5) / 2 + 0.75 = 1.0, while 2.0
        // gives 1.5 and -1.0 gives 0.
        r = (std::fabs(r) - std::fabs(r - 1.5f)) / 2.0f + 0.75f;
        if (reseed)
        {
            s.PrevPan = -1.0f;
            s.PrevGain = 0.0f;
            s.PrevRate = 0.0f;
        }
        // Start times are counted from the clock that was set to zero above. BlockStep starts a
        // grain only if its time lies in the current block, so a time left over from the old clock
        // would come late or be missed.
        if (resetGrains)
        {
            s.SlotCount.store(0, std::memory_order_relaxed);
            // The length in milliseconds counts as samples here: a short stagger.
            s.NextGrainTime = TruncToInt(l * r);
            for (SGrainSlot& g : s.Grains)
            {
                g.Segment = 0;
                g.Elapsed = 0;
            }
        }
        if (rebind)
        {
            s.Region = m_firstRegion;
            // Velocity gain and chord factor are taken once here and then used for each block
            // until the next rebind. The mask keeps the chord index within 0 to 127.
            s.VelocityGain = s.Region ? s.Region->GetVelocityGain(static_cast<float>(m_velocity)) : 1.0f;
            s.ChordIndex = Node() ? Node()->GetChordRatioIndex(i) & 127 : 1;
            s.ChordFactor = HarmonicRatioTable[s.ChordIndex];
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Pitch and per-stream values

float CGranularOscillator::UpdatePitch()
{
    const float n = CMIDISynth::UpdatePitch();
    G* node = Node();
    if (!node)
        return n;
    const SourceValueTable sources = Sources();
    SPitchInput in;
    in.notePitch128 = TruncToInt(n * 128.0f) + (m_voice ? m_voice->GetVoiceTuneOffset() : 0);
    in.bend = m_layer ? m_layer->GetPitchBendOffset(m_channel) : 0;
    in.deviation = m_layer ? m_layer->GetVoicePitch(in.notePitch128, m_voice ? m_voice->GetUnisonIndex() : 0) : 0;
    in.coarse = node->GetModulateableAt(G::kCoarse)->GetModulatedIntValue(sources) - kParameterCentre;
    in.fine = (node->GetModulateableAt(G::kFine)->GetModulatedRawValue(sources) - kParameterCentre) >> 3;
    // The scale's key index is limited to its 128 keys.
    in.keyTable = m_scaleTable;
    const SPitchResult r = ComputeOscillatorPitch(in);
    m_pitch = r.pitch;
    m_pitch128 = m_pitch >> 4;
    return n;
}

void CGranularOscillator::UpdateDrift()
{
    G* node = Node();
    if (!node || m_blockSize <= 0)
        return;
    const float rate = node->GetModulateableAt(G::kDriftRate)->GetModulatedTableValue(Sources(), LfoRateCurve);
    // The number of blocks in one drift cycle. At 48000 samples per second, blocks of 32 and a
    // rate of 1 per second it is 1500, so each random segment lasts about 675 to 825 blocks, near
    // half a cycle. It counts blocks because the drift generators advance once per block.
    const float d = static_cast<float>(m_sampleRate) / (rate * static_cast<float>(m_blockSize));
    const int count = std::clamp(IntOf(G::kStreams), 0, kStreamCount - 1) + 1;
    for (int i = 0; i < count; ++i)
        m_streams[i].DriftValue = m_streams[i].Drift.NextWithRange(TruncToInt(d * 0.45f), TruncToInt(d * 0.55f), 0.2f);
}

float CGranularOscillator::TransposeRatio()
{
    G* node = Node();
    if (!node)
        return 1.0f;
    return ComputePitchMultiplier(Value(G::kOctave), node->GetPlainAt(G::kHarmonicSwitch)->IsOn(),
                                  Value(G::kSemitones));
}

// Shapes the level from the outer streams to the middle. The distance to the nearer edge indexes
// the curve: with a span of 4 it runs 0, 1, 2, 1, 0.
float CGranularOscillator::StreamLevel(int i)
{
    // Two streams are both edges and get full level. This test also keeps half from being 0 in the
    // division below.
    if (m_streamSpan <= 1)
        return 1.0f;
    const int half = m_streamSpan / 2;
    const int d = i <= half ? i : m_streamSpan - i;
    const float v = CurveAt(m_levelCurve, TruncToInt(static_cast<float>(d) / static_cast<float>(half) * 262143.0f));
    // Maps the mix to 1/128 up to 1. It is blended with the curve, so a full mix gives all streams
    // level 1 and a zero mix leaves almost the pure curve.
    const float m = Value(G::kMix) * 0.9921875f + 0.0078125f;
    return v * (1.0f - m) + m;
}

float CGranularOscillator::StreamPan(int i)
{
    G* node = Node();
    const float centred = node ? node->GetModulateableAt(G::kPan)->GetModulatedCenteredValue(Sources()) : 0.5f;
    // Both pans are centred on 0.5, so one 0.5 is taken off again: two centred values stay at 0.5.
    const float base = centred + (m_voice ? m_voice->GetModulePan() : 0.5f) - 0.5f;
    if (m_streamSpan == 0)
        return Clamp01(base);
    // u runs from -0.5 for the first stream to 0.5 for the last. The factor is twice 262143, so at
    // full spread the outer streams reach the end of the curve. With a span of 4, stream 1 has u =
    // -0.25 and reads position 131071; the sign is put back afterwards, which mirrors the two
    // sides.
    const float u = static_cast<float>(i) / static_cast<float>(m_streamSpan) - 0.5f;
    const int32_t t = TruncToInt(std::fabs(u) * 524286.0f * Value(G::kPanSpread));
    float offset = 0.5f * CurveAt(m_panCurve, t);
    if (u < 0.0f)
        offset = -offset;
    return Clamp01(base + offset);
}

float CGranularOscillator::StreamDetuneRatio(int i, float depth)
{
    const float x = depth * m_streams[i].DriftValue;
    int32_t offset;
    if (m_singleStream)
    {
        // A single stream has drift but no detune. Adding 8192 before the cut and taking it off
        // after makes small negative values round down like positive ones, and the shift leaves an
        // eighth of the drift a multi-stream voice gets: x = 1 gives 512, a quarter of a semitone.
        offset = (TruncToInt(x * 4096.0f + 8192.0f) - 8192) >> 3;
    }
    else
    {
        const float half = static_cast<float>(m_streamSpan) * 0.5f;
        const float ns = Value(G::kDetuneSpread);
        // The spread acts in one of two ways. With the mode off it scales the detune, up to 1016
        // units or about half a semitone, and the streams cover the whole curve. With it on the
        // depth stays at 1016 and the spread sets how far along the curve the outer streams reach.
        const float amount = m_detuneMode ? 1016.0f : ns * 1016.0f;
        const float k = m_detuneMode ? ns * 524286.0f : 524286.0f;
        const float fi = static_cast<float>(i);
        // Distance from the middle as a curve position. With a span of 4 and the full factor,
        // stream 0 gives 2 x 524286 / 4 = 262143, the curve's end, and stream 2 gives 0.
        const int32_t t = TruncToInt(std::fabs(fi - half) * k * m_invStreamSpan);
        float v = CurveAt(m_detuneCurve, t);
        if (fi < half)
            v = -v;
        offset = TruncToInt(v * amount + x * 4096.0f);
    }
    return PitchOffsetToRatio(offset);
}

// Playback ratio from the distance between the played pitch and the region's root. Key 60 with no
// tuning has root 122880; note 72 is 147456, so at 100 percent key tracking the offset is 24576,
// twelve semitones up. At 0 percent the sample plays at its own pitch on all keys.
float CGranularOscillator::StreamKeyRatio(int i)
{
    const CSfzRegion* r = m_streams[i].Region;
    if (!r)
        return 1.0f;
    // Wide arithmetic: an out-of-range keytrack or pitch must not wrap the product.
    const int64_t root = 16 * (static_cast<int64_t>(r->GetPitchKeycenter()) * 128 + static_cast<int64_t>(r->GetTune()) * 128 / 100);
    const int64_t x = static_cast<int64_t>(r->GetPitchKeytrack()) *
                      (static_cast<int64_t>(m_pitch) + static_cast<int64_t>(r->GetTranspose()) * 2048 - root) / 100;
    // Brings the wide result back to 32 bits by saturating. The lower limit is one above
    // INT32_MIN, the one value whose negation does not fit.
    const int64_t c = std::clamp<int64_t>(x, INT32_MIN + 1, INT32_MAX);
    return PitchOffsetToRatio(static_cast<int32_t>(c));
}

// ---------------------------------------------------------------------------------------------
// Block step

void CGranularOscillator::RenderWrite(CMIDISynth* module)
{
    // Pitch and drift come first because the block step reads m_pitch and the drift values when it
    // forms each stream's rate.
    auto* m = static_cast<CGranularOscillator*>(module);
    m->UpdatePitch();
    m->UpdateDrift();
    m->RenderGrains(false);
}

void CGranularOscillator::RenderAdd(CMIDISynth* module)
{
    auto* m = static_cast<CGranularOscillator*>(module);
    m->UpdatePitch();
    m->UpdateDrift();
    m->RenderGrains(true);
}

void CGranularOscillator::RenderGrains(bool add) { BlockStep(true, add); }

void CGranularOscillator::AdvanceSilently() { BlockStep(false, false); }

// Keeps the clock, grain times and envelopes of an idle voice moving. Stepping a sounding voice
// here as well would advance its grains twice per block. Pitch and drift are not refreshed on this
// path.
void CGranularOscillator::UpdateBlockSize()
{
    CMIDISynth::UpdateBlockSize();
    // A sounding voice's render runs the block step itself.
    if (m_voice && !m_voice->IsVoiceIdle())
        return;
    AdvanceSilently();
}

bool CGranularOscillator::IdleUpkeepRepeats()
{
    // Legato modes 1 and 2 restart the streams from idle too; any other value might not.
    const int legato = m_layer ? m_layer->GetSettings().legato : 0;
    // The block size must equal the internal one, since the silent step advances clock and grains
    // by exactly that many samples.
    return m_voice && m_voice->IsVoiceIdle() && m_noteState == kNoteIdle && m_context && legato >= 0 && legato <= 2 &&
           m_blockSize == m_context->GetInternalBlockSize();
}

void CGranularOscillator::BlockStep(bool render, bool add)
{
    G* node = Node();
    const int n = m_blockSize;
    if (!node || n <= 0)
        return;
    // A null output selects the silent path, in which the same ramps, grain starts and clock steps
    // take place. The buffer is cleared up front in replace mode because the grain loops add to
    // it.
    float* out = render ? m_output : nullptr;
    if (out && !add)
        std::fill(out, out + 2 * n, 0.0f);

    const bool idle = m_voice && m_voice->GetVoiceState() == kNoteIdle;
    // Bypass and an idle voice bring the level to zero but do not stop the grains, so the timing
    // carries on and the gain ramps down over the block instead of cutting off.
    const float level = (node->GetPlainAt(G::kBypass)->IsOn() || idle)
                            ? 0.0f
                            : node->GetModulateableAt(G::kVolume)->GetModulatedValue(Sources()) * m_unisonGain[m_streamSpan];
    const float transpose = TransposeRatio();
    const float depth = Value(G::kDriftAmount);
    const int64_t start = m_clock, end = m_clock + n;
    for (int i = 0; i <= m_streamSpan; ++i)
    {
        SGrainStream& s = m_streams[i];
        SGrainRamp ramp;
        ramp.G = StreamLevel(i) * level * s.VelocityGain;
        ramp.G0 = s.PrevGain >= 0.0f ? s.PrevGain : ramp.G;
        ramp.P = StreamPan(i);
        ramp.P0 = s.PrevPan >= 0.0f ? s.PrevPan : ramp.P;
        const float rate = s.Region ? s.Region->GetSampleRate() : 44100.0f;
        // Sample frames to advance per output sample, before the grain's own rate. Key, detune,
        // transpose and chord ratios multiply the conversion between sample rates: a 44100 sample
        // in a 48000 stream contributes 0.91875. A stream without a region assumes 44100.
        ramp.E = StreamKeyRatio(i) * StreamDetuneRatio(i, depth) * (rate * transpose * m_reciprocalSampleRate) * s.ChordFactor;
        ramp.E0 = s.PrevRate >= 0.0f ? s.PrevRate : ramp.E;
        // The window includes its start and excludes its end, so a time on a block border belongs
        // to one block only. One test per block is enough because StartGrain puts the next time at
        // least a block away. The start precedes the slot loop, so a new grain is rendered in this
        // same block.
        if (start <= s.NextGrainTime && s.NextGrainTime < end)
            StartGrain(i, s.NextGrainTime);
        const int count = s.SlotCount.load(std::memory_order_relaxed);
        for (int k = 0; k < count; ++k)
        {
            SGrainSlot& g = s.Grains[k];
            if (!g.IsActive())
                continue;
            const CSampleData* sample = g.Region ? g.Region->GetSampleData() : nullptr;
            const float* frames = sample ? sample->GetSamples() : nullptr;
            // A grain reads only the sample it started from, and only while that is as long as it was.
            if (!frames || sample->GetFrameCount() < g.SampleFrames)
            {
                g.State.store(SGrainSlot::kFree, std::memory_order_relaxed);
                continue;
            }
            if (out)
                RenderGrainSlot(g, frames, sample->GetChannelCount(), out, n, ramp);
            else
                AdvanceGrainSlot(g, n, ramp.E0, ramp.E);
        }
        // Saved on silent steps too, so that the next block ramps from the latest values.
        s.PrevRate = ramp.E;
        s.PrevGain = ramp.G;
        s.PrevPan = ramp.P;
    }
    // Advanced only after all streams are done: StartGrain subtracts m_clock from the grain time
    // to find the delay inside this block.
    m_clock = end;
    PublishGrainMarkers();
}

void CGranularOscillator::PublishGrainMarkers()
{
    G* node = Node();
    if (!node || !m_layer || !m_voice)
        return;
    // The layer's first sounding voice shows; with none sounding, the first voice shows none.
    const int voices = m_layer->GetVoiceCount();
    int first = -1, mine = -1;
    for (int i = 0; i < voices; ++i)
    {
        CComplexMidiSynth* v = m_layer->GetVoice(i);
        if (v == m_voice)
            mine = i;
        if (first < 0 && v && !v->IsVoiceIdle())
            first = i;
        // The scan can stop once this voice is found and either a sounding voice is known or this
        // one is not at index 0. In the second case no voice up to and including this one sounds,
        // so it cannot be the one that shows.
        if (mine >= 0 && (first >= 0 || mine > 0))
            break;
    }
    if (mine < 0 || (first >= 0 ? first != mine : mine != 0))
        return;
    CGrainMarkerSnapshot& snapshot = node->GetGrainMarkers();
    snapshot.BeginWrite();
    int count = 0;
    // An idle voice still completes the write with a count of 0, which clears the marks of its
    // last grains.
    if (m_noteState != kNoteIdle)
    {
        const int span = std::clamp(m_streamSpan, 0, kStreamCount - 1);
        for (int i = 0; i <= span && count < CGrainMarkerSnapshot::kCapacity; ++i)
        {
            const SGrainStream& s = m_streams[i];
            const int slots = std::clamp(s.SlotCount.load(std::memory_order_relaxed), 0, kSlotsPerStream);
            for (int k = 0; k < slots && count < CGrainMarkerSnapshot::kCapacity; ++k)
            {
                const SGrainSlot& g = s.Grains[k];
                if (!g.IsActive())
                    continue;
                // The shift drops the 16 fraction bits and leaves the whole frame number.
                snapshot.Set(count++, static_cast<int32_t>(g.Position.load(std::memory_order_relaxed) >> 16),
                             g.LastEnvelope.load(std::memory_order_relaxed));
            }
        }
    }
    snapshot.EndWrite(count);
}

// Copies position and envelope of the active grains into the caller's array and returns how many
// entries were written, at most capacity. The tree lock is held during the scan, so the early
// return must stay ahead of Enter.
int CGranularOscillator::GetActiveGrains(SActiveGrain* out, int capacity)
{
    if (!out || capacity <= 0)
        return 0;
    CLock* lock = m_context ? &m_context->GetTreeLock() : nullptr;
    if (lock)
        lock->Enter();
    int count = 0;
    if (m_noteState != kNoteIdle)
    {
        const int span = std::clamp(m_streamSpan, 0, kStreamCount - 1);
        for (int i = 0; i <= span && count < capacity; ++i)
        {
            const SGrainStream& s = m_streams[i];
            const int slots = std::clamp(s.SlotCount.load(std::memory_order_relaxed), 0, kSlotsPerStream);
            for (int k = 0; k < slots && count < capacity; ++k)
            {
                const SGrainSlot& g = s.Grains[k];
                if (!g.IsActive())
                    continue;
                out[count].frame = static_cast<int32_t>(g.Position.load(std::memory_order_relaxed) >> 16);
                out[count].level = g.LastEnvelope.load(std::memory_order_relaxed);
                ++count;
            }
        }
    }
    if (lock)
        lock->Leave();
    return count;
}

CMIDISynth* CreateGranularOscillatorModule(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine,
                                           IRenderContext* context, CMidiLayer* layer, CComplexMidiSynth* voice)
{
    // A node of another type yields null instead of an oscillator whose granular parameters could
    // not be read.
    if (!dynamic_cast<CGranularOscillatorChunkInstance*>(node))
        return nullptr;
    return new CGranularOscillator(node, sampleRate, engine, context, layer, voice);
}

// ---------------------------------------------------------------------------------------------
// Grain start

int CGranularOscillator::StartGrain(int stream, int64_t time)
{
    G* node = Node();
    const CSfzRegion* placeholder = Placeholder();
    // Leaves before the next time is moved. Once the clock has passed that time the stream starts
    // no more grains until ResetStreams sets a new one.
    if (!node || !m_firstRegion || m_firstRegion == placeholder)
        return -1;
    SGrainStream& s = m_streams[stream & 15];

    // 2. The slot.
    int k = -1;
    // SlotCount is a high-water mark: freed slots below it are reused first, and it grows by one
    // only when none is free and the limit allows. If all are busy, k stays -1 and the grain is
    // dropped, but its successor is still scheduled.
    const int used = s.SlotCount.load(std::memory_order_relaxed);
    for (int j = 0; j < used; ++j)
        if (!s.Grains[j].IsActive())
        {
            k = j;
            break;
        }
    if (k < 0 && used < m_maxSlots)
    {
        k = used;
        s.SlotCount.store(used + 1, std::memory_order_relaxed);
    }

    // 3. Values.
    const float gl = Value(G::kLength), gs = Value(G::kLengthSpread), gr = Value(G::kLengthRandom);
    const float gi = Value(G::kTiming), po = Value(G::kPosition), os = Value(G::kPositionSpread);
    const float orr = Value(G::kPositionRandom), vr = Value(G::kLevelRandom), tr = Value(G::kPitchRandom);
    const float pr = Value(G::kPanRandom), as = Value(G::kAttackShape), rs = Value(G::kReleaseShape);
    const int rl = IntOf(G::kLengthRandomMode), ro = IntOf(G::kPositionRandomMode), rv = IntOf(G::kLevelRandomMode);
    const int rd = IntOf(G::kPitchRandomMode), rp = IntOf(G::kPanRandomMode), gt = IntOf(G::kTimingMode);
    // Keeps the attack share between 1/128 and 127/128 of the grain, so it is never zero or the
    // whole length; the release share below is treated alike.
    const float at = Value(G::kAttack) * 0.984375f + 0.0078125f;
    const float rt = Value(G::kRelease) * 0.984375f + 0.0078125f;
    const int32_t minLen = 2 * (m_context ? m_context->GetOversamplingFactor() : 1);

    // 4. Spread values and the region's bounds, limited to its sample (a map's "offset" and "end"
    // are the user's text).
    float len01 = SpreadValue(gl, gs, stream);
    float pos01 = SpreadValue(po, os, stream);
    const CSfzRegion* region = s.Region;
    const CSampleData* sample = region ? region->GetSampleData() : nullptr;
    const int32_t frames = sample && sample->GetSamples() ? sample->GetFrameCount() : 0;
    // The start is limited to the sample and the end to the range from that start to the sample's
    // last bound. Offset 500 and end 2000 on a sample of 1200 frames become 500 and 1200.
    const int32_t first = std::clamp(region ? region->GetOffset() : 0, 0, frames);
    const int32_t last = std::clamp(region ? region->GetEnd() : 0, first, frames);
    if (frames <= 0 || last <= first)
        k = -1;  // nothing to read: scheduled, not played
    const float offset = static_cast<float>(first), end = static_cast<float>(last);

    // 5. Length randomness.
    float x = static_cast<float>(NextSeed() & 0xFFFF) / 65536.0f;
    // Mode 0 lengthens, 1 shortens and 2 lengthens by half as much; other modes leave the value.
    // With 0.5, an amount of 0.4 and a draw of 0.5 the results are 0.7, 0.3 and 0.6.
    if (rl == 0)
        len01 = len01 + x * gr;
    else if (rl == 1)
        len01 = len01 - x * gr;
    else if (rl == 2)
        len01 = len01 + x * gr * 0.5f;
    const float lengthMs = GrainLengthMs(len01);

    // 6. Length key tracking.
    float kr = 1.0f;
    if (node->GetPlainAt(G::kLengthKeytrack)->IsOn())
    {
        // A root note above 0 overrides the region's own key centre and tuning; its fine part
        // counts in 1/128 semitone.
        const int32_t rn = IntOf(G::kRootNote), rc = IntOf(G::kRootFine);
        int64_t root = 0;
        if (rn > 0)
            root = static_cast<int64_t>(rn) * 128 + rc;
        else if (region)
            root = static_cast<int64_t>(region->GetPitchKeycenter()) * 128 + static_cast<int64_t>(region->GetTune()) * 128 / 100;
        // Root minus pitch, the reverse of StreamKeyRatio, so higher notes get shorter grains: an
        // octave above the root the offset is -24576 and the length halves.
        kr = PitchOffsetToRatio(static_cast<int32_t>(std::clamp<int64_t>(root * 16 - m_pitch, INT32_MIN + 1, INT32_MAX)));
    }

    // 7. Length in samples; 13. at least one block. Grains of more than 2^30 samples are cut there.
    float samples = lengthMs * kr * m_sampleRateFloat * 0.001f;
    // Written as a negated comparison so that a NaN, which fails every ordering test, is also
    // replaced before the conversion to an integer.
    if (!(samples < 1073741824.0f))
        samples = 1073741824.0f;
    int32_t len = TruncToInt(samples);

    // 8. Position randomness.
    x = static_cast<float>(NextSeed() & 0xFFFF) / 65536.0f;
    if (ro == 0)
        pos01 = pos01 + x * orr;
    else if (ro == 1)
        pos01 = pos01 - x * orr;
    else if (ro == 2)
        pos01 = pos01 + x * orr * 0.5f;
    // Clamped here, unlike the length, because it is used directly as the fraction between the
    // region's bounds.
    pos01 = Clamp01(pos01);

    // 9. to 12. Pan, tune and level draws.
    const float xp = static_cast<float>(NextSeed() & 0xFFFF) / 65536.0f;
    const float xt = static_cast<float>(NextSeed() & 0xFFFF) / 65536.0f;
    const float xv = static_cast<float>(NextSeed() & 0xFFFF) / 65536.0f;
    // Mode 0 moves one way, 1 the other way and 2 to both sides of the centre. With an amount of
    // 0.6 and a draw of 0.5 they give 0.15, -0.15 and 0. The tune draw below follows the same
    // pattern.
    const float panOffset = rp == 0 ? 0.5f * xp * pr : rp == 1 ? -0.5f * xp * pr : rp == 2 ? (xp - 0.5f) * pr : xp;
    const float tuneOffset = rd == 0 ? 0.5f * xt * tr : rd == 1 ? -0.5f * xt * tr : rd == 2 ? (xt - 0.5f) * tr : xt;
    // A factor around 1. At full amount, mode 0 covers 1 to 2, mode 1 covers 1 down to 0, and mode
    // 2 covers 0.5 to 1.5.
    const float levelFactor = rv == 0 ? 1.0f + xv * vr : rv == 1 ? 1.0f - xv * vr : rv == 2 ? 1.0f + (xv - 0.5f) * vr : xv;

    len = std::max(len, m_blockSize);

    // 14. Interval to the next grain.
    float interval = 0.0f;
    if (gt == 0)
    {
        // Here the setting is an overlap count, so the interval follows the randomised length: a
        // grain of 4800 samples at a density of 4 is followed after 1200. The lower limit avoids a
        // division by zero.
        const float dens = LookupCurve128(GrainCountCurve, Clamp01(gi));
        interval = static_cast<float>(len) / std::max(dens, 0.01f);
    }
    else if (gt == 1)
    {
        const int32_t p = TruncToInt(Clamp01(gi) * kParameterFullScaleFloat);
        // The table holds 256 values and then 256 slopes. The upper bits of p choose the entry and
        // the lower six the distance along its slope: p = 1000 reads entry 15 plus 40 slope steps.
        const float r = WideRateCurve[p >> 6] + static_cast<float>(p & 63) * WideRateCurve[256 + (p >> 6)];
        interval = m_sampleRateFloat / std::max(r, 0.1f);
    }
    else if (gt == 2)
    {
        const int bm = std::clamp(IntOf(G::kBeatMultiplier), 0, 15), b3 = std::clamp(IntOf(G::kBeatModifier), 0, 2);
        const double bps = m_context ? static_cast<double>(m_context->GetTempoBeatsPerSecond()) : 2.0;
        // The product is a rate in grains per second, so a larger multiplier gives denser grains.
        // Multiplier index 4, modifier index 1 and 2 beats per second give 1 x 2/3 x 2 = 1.33, or
        // about 36000 samples at 48000. The limit of 0.1 caps the interval at ten seconds.
        const float r = static_cast<float>(kBeatMultiplier[bm] * kBeatModifier[b3] * bps);
        interval = m_sampleRateFloat / std::max(r, 0.1f);
    }

    // 15. The next grain is never less than a block away. The sum is formed in double: grain
    // times are 64-bit and a float sum would stop moving after some hours of playing.
    const float step = std::max(static_cast<float>(m_blockSize), interval);
    // Counts on from the previous scheduled time, not from the block's start, so block borders do
    // not shift the rhythm.
    s.NextGrainTime = static_cast<int64_t>(static_cast<double>(s.NextGrainTime) + static_cast<double>(step));

    // Comes after the scheduling on purpose: a grain without a slot or sample still uses up its
    // turn, and the stream goes on.
    if (k < 0)
        return -1;

    // 17. Fill the slot.
    SGrainSlot& g = s.Grains[k];
    g.Region = region;
    g.SampleFrames = frames;
    g.StartBound = first;
    g.EndBound = last;
    int64_t position = TruncToInt(offset + pos01 * (end - offset));
    // A tune offset of 0.5 becomes 1024 units, half a semitone. It is fixed for the grain's life,
    // while the stream's rate may still change from block to block.
    g.Rate = PitchOffsetToRatio(TruncToInt(tuneOffset * 2048.0f));
    g.StartTime = time;
    g.EndTime = time + len;
    g.PanOffset = panOffset;
    g.Level = levelFactor;

    // Attack, hold and release add up to len. With 4800 samples, an attack share of 0.25 and a
    // release share of 0.5 they are 1200, 1200 and 2400.
    const int32_t attack = std::max(TruncToInt(static_cast<float>(len) * at), minLen);
    int32_t hold, release;
    if (at + rt >= 1.0f)
    {
        // When the shares leave no room, the attack keeps its length, the hold shrinks to the
        // minimum and the release takes the rest: 4800 samples with shares 0.75 and 0.5 and a
        // minimum of 2 give 3600, 2 and 1198.
        hold = minLen;
        release = len - attack - minLen;
    }
    else
    {
        release = std::max(TruncToInt(static_cast<float>(len) * rt), minLen);
        hold = len - release - attack;
    }
    // Samples to wait inside the current block: a grain due at 70 with the clock at 64 waits 6.
    // This makes starts exact to the sample; a grain due at the block's first sample skips the
    // delay segment.
    const int32_t delay = static_cast<int32_t>(std::clamp<int64_t>(time - m_clock, 0, INT32_MAX));
    g.Segment = delay <= 0 ? SGrainSlot::kAttack : SGrainSlot::kDelay;
    g.Elapsed = 0;
    // Table steps per sample, so that a segment crosses its 1024 intervals in its length: 1200
    // samples give about 0.853. An empty segment gets 0 instead of a division by zero.
    auto stepOf = [](int32_t length) { return length > 0 ? 1024.0f / static_cast<float>(length) : 0.0f; };
    // Both weights are 0 here and in the tail, so these segments are silent whatever the table
    // holds.
    g.Segments[SGrainSlot::kDelay] = {CrossfadePairTables[1], 0.0f, 0.0f, 0.0f, delay};
    // The shape value blends the two curves of the table pair with weights that sum to 1: 0.25
    // takes a quarter of the first and three quarters of the second. The release does the same
    // with its own shape.
    g.Segments[SGrainSlot::kAttack] = {CrossfadePairTables[0], as, 1.0f - as, stepOf(attack), attack};
    g.Segments[SGrainSlot::kHold] = {CrossfadePairTables[1], 1.0f, 0.0f, stepOf(hold), hold};
    g.Segments[SGrainSlot::kRelease] = {CrossfadePairTables[2], rs, 1.0f - rs, stepOf(release), release};
    g.Segments[SGrainSlot::kTail] = {CrossfadePairTables[1], 0.0f, 0.0f, stepOf(m_blockSize), m_blockSize};

    // Direction: "di" is the probability of forward playback.
    const float xd = static_cast<float>(NextSeed() & 0xFFFF) * (1.0f / 65535.0f);
    if (xd >= Value(G::kDirection))
    {
        g.Direction = -1.0f;
        // A backward grain starts len frames further on, so at a rate of 1 it ends near the
        // position that was chosen.
        position += len;
    }
    else
    {
        g.Direction = 1.0f;
    }
    // Scaled to 16.16 only now, after the backward shift was made in whole frames: frame 1000 is
    // stored as 65536000. The bounds are scaled the same way, since the position is compared with
    // them.
    g.Position.store(position * 65536, std::memory_order_relaxed);
    g.StartBound *= 65536;
    g.EndBound *= 65536;
    g.LastEnvelope.store(0.0f, std::memory_order_relaxed);
    // Switched to active once the other fields are filled; BlockStep then finds the slot in the
    // loop that follows this call.
    g.State.store(SGrainSlot::kActive, std::memory_order_relaxed);
    return k;
}
