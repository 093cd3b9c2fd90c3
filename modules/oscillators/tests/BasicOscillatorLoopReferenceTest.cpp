// Every render loop of the basic oscillator, through its render callbacks, against a block put
// together from the render steps: the oscillator's per-unison queries, the level, pan and
// amplitude-input rules, then the slow table and noise references for each unison voice. One,
// three and sixteen unison voices, table and noise sources, every amplitude mode, FM input
// modes, sync masters, write and add, blocks of 16 to 256 frames; bit for bit.
#include "modules/oscillators/BasicOscillator.h"
#include "modules/oscillators/BasicOscillatorChunkInstance.h"
#include "modules/oscillators/OscillatorTables.h"
#include "modules/oscillators/tests/SlowReferences.h"
#include "presettree/tests/TreeFixture.h"

#include "dsp/DspTables.h"
#include "dsp/SimdDispatch.h"
#include "dsp/SampledNoise.h"
#include "engine/MidiSynthPlugin.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/WaveTableManager.h"
#include "waves/WaveformParameter.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{
using B = CBasicOscillatorChunkInstance;
// The oscillators, the plugins and the reference share this rate. In whole numbers 48000 / 44100
// is 1, so the reference's recorded-noise step comes out as 1.0.
constexpr int kRate = 48000;
// Goes into one of the input signals. Results are compared as bit patterns, because a not-a-number
// never equals itself with ==.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A basic oscillator whose block size, sync master and noise state the test sets and copies.
class CProbe : public CBasicOscillator
{
public:
    using CBasicOscillator::CBasicOscillator;
    // Sets the block size and its reciprocal together, because ramps scaled by a stale reciprocal
    // would not end on their targets. 16 frames give 0.0625.
    void SetBlock(int32_t n)
    {
        m_blockSize = n;
        m_reciprocalBlockSize = 1.0f / static_cast<float>(n);
    }
    // Hard sync is on exactly when a master is given. The callbacks are picked last, after the
    // mode and the master are in place, and the tests call this after connecting the inputs so
    // that the pick sees those too.
    void SetSyncMaster(CBaseOscillator* master)
    {
        m_syncMode = master ? 1 : 0;
        m_syncMaster = master;
        SelectRenderCallbacks();
    }
    // The raw input slot, null when nothing is connected. ReferenceBlock reads slot 0 as the FM
    // input and slot 1 as the amplitude input.
    const float* Input(int i) const { return m_inputs[i]; }
    const float* const* Sources() const { return GetSources(); }
    float VintageAmount() const { return m_vintageAmount; }
    int16_t NoiseType(int source) const { return m_noiseType[source]; }
    // Puts all voices on one recorded noise, each with its own random seed and start. Voice 0
    // starts at sample 3 and voice 15 at 33, so all of them begin before the segment end at 40.
    // Only the pointer is kept: the noise has to outlive the rendering.
    void UseRecordedNoise(SSampledNoise* noise)
    {
        for (int j = 0; j < kMaxUnisonVoices; ++j)
        {
            m_noiseDefinitions[j] = noise;
            m_noiseRandom[j] = 977u * static_cast<uint32_t>(j + 1);
            m_noiseSampleA[j] = static_cast<float>(3 + 2 * j);
            m_noiseSampleB[j] = 40.0f; // a boundary: the segment ends on the grid
        }
    }
    // Everything the loops read and write between blocks (drift included), the noise
    // definitions excepted.
    void CopyRenderStateFrom(const CProbe& o)
    {
        // The noise definitions stay behind on purpose. Each oscillator in a comparison has its
        // own SFakeNoise, and sharing one would let the first render move the boundary cursor of
        // the second.
        m_unison = o.m_unison;
        for (int j = 0; j < kMaxUnisonVoices; ++j)
            m_driftGenerators[j] = o.m_driftGenerators[j];
        for (int j = 0; j < kMaxUnisonVoices; ++j)
        {
            std::memcpy(m_stateBlock[j], o.m_stateBlock[j], 16 * sizeof(float));
            m_noiseFilterState1[j] = o.m_noiseFilterState1[j];
            m_noiseFilterState2[j] = o.m_noiseFilterState2[j];
            m_noiseColourState[j] = o.m_noiseColourState[j];
            m_noiseRandom[j] = o.m_noiseRandom[j];
            m_noiseSampleA[j] = o.m_noiseSampleA[j];
            m_noiseSampleB[j] = o.m_noiseSampleB[j];
        }
    }
    // Collects one voice's noise state for the slow reference. The scalars are copies, but bank
    // points into m_stateBlock, so a renderer that writes through it changes the oscillator at
    // once.
    SNoiseVoiceState NoiseState(int j)
    {
        SNoiseVoiceState s;
        s.random = m_unison.voiceRandom[j];
        s.filter1 = m_noiseFilterState1[j];
        s.filter2 = m_noiseFilterState2[j];
        s.colour = m_noiseColourState[j];
        s.bank = m_stateBlock[j];
        s.definition = m_noiseDefinitions[j];
        s.noiseRandom = m_noiseRandom[j];
        s.position = m_noiseSampleA[j];
        s.segmentEnd = m_noiseSampleB[j];
        return s;
    }
    // Writes the scalars back after a reference render. The bank needs no copy since it was
    // changed in place, and the definition is not part of the moving state.
    void StoreNoiseState(int j, const SNoiseVoiceState& s)
    {
        m_unison.voiceRandom[j] = s.random;
        m_noiseFilterState1[j] = s.filter1;
        m_noiseFilterState2[j] = s.filter2;
        m_noiseColourState[j] = s.colour;
        m_noiseRandom[j] = s.noiseRandom;
        m_noiseSampleA[j] = s.position;
        m_noiseSampleB[j] = s.segmentEnd;
    }
    bool SameNoiseState(CProbe& o, int j)
    {
        // Floats are compared by their bits, so 0.0 and -0.0 count as different and a not-a-number
        // matches its own pattern. Of the bank, the first six floats are compared.
        const SNoiseVoiceState a = NoiseState(j), b = o.NoiseState(j);
        auto same = [](float x, float y) { return std::memcmp(&x, &y, sizeof(float)) == 0; };
        return a.random == b.random && same(a.filter1, b.filter1) && same(a.filter2, b.filter2) &&
               same(a.colour, b.colour) && a.noiseRandom == b.noiseRandom && same(a.position, b.position) &&
               same(a.segmentEnd, b.segmentEnd) && std::memcmp(a.bank, b.bank, 6 * sizeof(float)) == 0;
    }
};

// A small recorded noise, one per oscillator, so each keeps its own boundary cursor.
struct SFakeNoise
{
    // Owns the samples that noise.samples points to. The vector must not be resized after the
    // constructor, and a copy of the struct would still point into the original's table.
    std::vector<float> table;
    SSampledNoise noise;
    SFakeNoise()
    {
        table.resize(600);
        for (size_t i = 0; i < table.size(); ++i)
            table[i] = 0.8f * std::sin(0.37f * static_cast<float>(i));
        noise.samples = table.data();
        noise.sampleCount = 600;
        // Ascending positions inside the 600 samples. 40 is the boundary that UseRecordedNoise
        // sets as the first segment end, so the voices start within the segment from 3 to 40.
        const int32_t b[5] = {3, 40, 77, 300, 590};
        noise.crossingCount = 5;
        for (int i = 0; i < 5; ++i)
            noise.crossings[i] = b[i];
    }
};

// One block from the render steps. The configuration comes from the selection table: hard sync
// with a master, the amplitude input when in2 is set, the FM input when in1 is set and "fo" is
// 0 or 1 (linear with "fo" 1 or with sync).
void ReferenceBlock(CProbe& o, CMidiSynthPlugin& synth, B* node, bool addFlag, float* out)
{
    // Pitch and drift move on first, because the pitch multiplier, voice pitch ratios and detune
    // read below depend on them. They change the oscillator, so this function must run exactly
    // once for each block the tested oscillator renders.
    o.UpdatePitch();
    o.UpdateDrift();
    const int32_t n = o.GetBlockSize();
    // A bypassed block keeps gain 0: voices ramp from their previous level to 0 and the next
    // bypassed block starts and ends at 0. Otherwise the gain runs from 0.00001 at volume 0 to 1.0
    // at volume 1, so zero volume alone is not exact silence.
    float gain = 0.0f;
    if (!node->GetParameter(B::kBypass)->IsOn())
        gain = 0.99999f * node->GetVintage(B::kVolume)->GetVintageValue(o.Sources(), 0, o.VintageAmount()) +
               0.00001f;
    const float transpose = o.GetPitchMultiplier();
    const int count = o.GetUnisonVoiceCount();
    const float depth = node->GetModulateable(B::kDriftAmount)->GetModulatedValue(o.Sources());
    // Null when the block is added to the buffer. Code that reads it directly has to make sure
    // that it is writing, not adding.
    const float* denormal = addFlag ? nullptr : synth.GetDenormalNoiseBlock();
    const int fo = node->GetParameter(B::kFmMode)->GetIntValue();
    CBaseOscillator* master = o.GetSyncMaster();
    const float* am = o.Input(1);
    // With any other FM mode the input is ignored even when connected, just as if the slot were
    // empty.
    const float* fm = o.Input(0) && (fo == 0 || fo == 1) ? o.Input(0) : nullptr;
    const int vt = am ? node->GetParameter(B::kAmMode)->GetIntValue() : 0;
    const float invN = 1.0f / static_cast<float>(n);
    // A reference, not a copy: the levels and pans stored at the end of the loop are the starting
    // points of the next block.
    SUnisonRenderState& st = o.GetRenderState();
    for (int j = 0; j < count; ++j)
    {
        const int src = o.GetSourceIndex(j);
        const int32_t shape = node->GetShapeType(src);
        // The first voice replaces the buffer unless the caller asked to add. Later voices always
        // add, or they would wipe out the ones before them.
        const bool add = j > 0 || addFlag;
        // The level this voice reaches at the end of the block. It starts from the level the
        // previous block stored, so a parameter change is a ramp and not a step.
        const float t = o.GetVoiceLevel(src) * gain * o.GetVoiceUnisonGain(j);
        const float a0 = st.previousLevel[j];
        const float p1 = o.GetVoicePan(j);
        // A negative previous pan means that there is no position to glide from, so the voice
        // starts at its target and its pan stays constant for the block.
        const float p0 = st.previousPan[j] < 0.0f ? p1 : st.previousPan[j];
        // Amplitude modes 0 and 1 keep the level in the gains; 2 moves it to a multiplier of
        // the value; other modes drop it. Mix through is silent only once muted at level 0.
        const bool panOnly = am && vt != 0 && vt != 1;
        // In this mode the gains carry the pan alone, and the level travels separately as lambda.
        const bool through = am && vt == 2;
        const float levelStart = panOnly ? 1.0f : a0, levelTarget = panOnly ? 1.0f : t;
        // The multiplier ramps linearly over the block. From 0.2 to 0.6 in 16 frames the step is
        // 0.025. Outside mode 2 it stays at 1 and has no effect.
        const float lambda = through ? a0 : 1.0f, lambdaStep = through ? (t - a0) * invN : 0.0f;
        // In mode 2 a voice whose own level is 0 is still rendered while the gain is above 0. In
        // the other cases zero start and target levels are enough.
        const bool silent = through ? gain == 0.0f && t == 0.0f && a0 == 0.0f : t == 0.0f && a0 == 0.0f;
        const int16_t kind = o.GetSourceKind(src);
        if (kind == CBasicOscillator::kSourceNoise && through && silent)
        {
            // The test on add also protects the pointer: the denormal noise is null when the
            // caller adds, and then this loop does not run. The voice's noise state is neither
            // loaded nor stored here, so it stands still while the voice is silent.
            for (int32_t f = 0; f < n && !add; ++f)
                out[2 * f] = out[2 * f + 1] = denormal[f];
        }
        else if (kind == CBasicOscillator::kSourceNoise)
        {
            SNoiseSetup s;
            // Types from 5 upwards all count as recorded noise.
            s.noiseType = o.NoiseType(src) >= 5 ? 5 : o.NoiseType(src);
            s.shapeType = shape;
            s.tone = o.GetVoiceN1(j);
            s.amount = o.GetVoiceR1(j);
            s.tanTable = synth.GetCutoffTanTable();
            synth.GetPinkNoiseFilter(&s.pinkPoles, &s.pinkGains);
            synth.GetBlueNoiseFilter(&s.bluePoles, &s.blueGains);
            // The division is in whole numbers: 48000 gives 1 and a step of 1.0, 96000 would give
            // 2 and a step of 0.5. Rates below 44100 give 0, and the test keeps that from becoming
            // a divisor.
            s.recordedStep = kRate / 44100 < 1 ? 1.0f : 1.0f / static_cast<float>(kRate / 44100);
            // Noise is rendered in an even number of frames, so 17 would become 16. The block
            // sizes used by the tests are even, which makes m equal to n.
            const int32_t m = n & ~1;
            const float inv = 1.0f / static_cast<float>(m);
            // Left takes 1 - pan and right takes pan, both times the level. With pan 0.25 and the
            // level going from 0.8 to 0.4 over 16 frames, left starts at 0.6 and steps by -0.01875
            // to reach 0.3, and right starts at 0.2.
            SNoiseGains g;
            g.left = (1.0f - p0) * levelStart;
            g.stepLeft = ((1.0f - p1) * levelTarget - g.left) * inv;
            g.right = p0 * levelStart;
            g.stepRight = (p1 * levelTarget - g.right) * inv;
            // The input's scale is split among the voices only in mode 2: four voices give 0.125
            // each, while the other modes use 0.5 whatever the count.
            const SNoiseAmplitudeInput input{am, vt == 0, lambda, lambdaStep,
                                             through ? 0.5f / static_cast<float>(count) : 0.5f};
            // The reference works on this copy, so the scalars have to be stored back afterwards
            // or the next block would repeat the same noise.
            SNoiseVoiceState state = o.NoiseState(j);
            osctest::ReferenceRender(s, state, out, m, add, g, am ? &input : nullptr);
            o.StoreNoiseState(j, state);
        }
        else
        {
            // May be null. The voice then has no band tables and the increment below falls back to
            // a 44100 Hz waveform rate.
            const CSingleCycleWaveform* w = o.GetSingleCycleWaveform(src);
            STableVoiceInput in;
            in.bandTables = w ? w->GetBandTables(kCurrentPresetVersion) : nullptr;
            // The waveform with index 0 is rendered as source kind 0, whatever kind the oscillator
            // reports.
            in.sourceKind = w && w->GetIndex() == 0 ? 0 : kind;
            in.shapeType = shape;
            in.tone = o.GetVoiceN1(j);
            in.amount = o.GetVoiceR1(j);
            // The mask keeps the table index within 0 to 127. This part is rounded to float before
            // the double product below, and that order of rounding must stay: the phases are
            // compared exactly.
            const float a = HarmonicRatioTable[node->GetChordRatioIndex(j) & 127] *
                            (1.0f / static_cast<float>(kRate)) * (w ? w->GetSampleRate() : 44100.0f);
            // Multiplied in double and narrowed to float once at the end. Narrowing after each
            // factor could change the last bit and, with it, the integer phase.
            in.increment = static_cast<float>(static_cast<double>(a) * o.GetVoicePitchRatio(j) *
                                              static_cast<double>(o.GetVoiceDetune(j, depth)) *
                                              static_cast<double>(transpose));
            in.bandOffset = 0.0f; // no oversampling
            // The step count is filled in for shape 16 alone, read from the phase parameter
            // through the bit-level curve.
            if (shape == 16)
                in.quantizerSteps = node->GetVintage(B::kPhase)->GetModulatedTableValue(o.Sources(), BitLevelCurve);
            in.levelStart = levelStart;
            in.levelTarget = levelTarget;
            in.panStart = p0;
            in.panTarget = p1;
            in.add = add;
            in.denormalNoise = denormal;
            in.frames = n;
            in.amInput = am;
            in.amMode = vt;
            in.amScale = 0.5f / static_cast<float>(count);
            in.amLevelStart = lambda;
            in.amLevelStep = lambdaStep;
            in.forceSilent = silent;
            in.fmInput = fm;
            // A sync master makes the FM linear even when the mode is 0, so under hard sync both
            // accepted modes take the linear form.
            in.linearFm = fo == 1 || master;
            in.sync = master != nullptr;
            in.masterIncrement = master ? master->GetPhaseIncrement(j) : 0;
            osctest::ReferenceRender(in, st, j, out);
        }
        // Stored on the silent path too. It is the true level t, not the 1.0 that mode 2 puts into
        // the gains, so the next ramp starts where this one ended.
        st.previousLevel[j] = t;
        st.previousPan[j] = p1;
    }
}

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof(float)) == 0; }

// Supplies the tree's "ob1" node and one saw waveform shared by all oscillators of a test. The
// oscillators read the node's parameters, so a single parameter change reaches the tested and the
// reference render alike.
class BasicOscillatorLoops : public treetest::TreeTest
{
protected:
    void SetUp() override
    {
        // The base class comes first, because Layer() is used just below to find the node.
        treetest::TreeTest::SetUp();
        BuildStaticTables();
        // The cast gives null both for a missing module and for one of another kind. The assertion
        // then leaves SetUp before the waveform exists, which is why TearDown tests it.
        node = dynamic_cast<B*>(Layer()->GetModules()->FindModule("ob1"));
        ASSERT_NE(nullptr, node);
        // One falling cycle, from 1.0 at index 0 through 0 at index 1024 to about -0.999 at index
        // 2047.
        std::vector<float> saw(2048);
        for (int i = 0; i < 2048; ++i)
            saw[i] = 1.0f - 2.0f * static_cast<float>(i) / 2048.0f;
        waveform = std::make_unique<CSingleCycleWaveform>(&library, saw.data());
        // Paired with the Release in TearDown. The memory itself belongs to the unique_ptr and
        // lasts until the fixture is destroyed, after the base class has torn down the tree.
        waveform->AddReference();
        static_cast<CWaveformParameter*>(node->GetParameter(B::kWaveform))->SetResource(waveform.get());
    }
    void TearDown() override
    {
        if (waveform)
            waveform->Release();
        treetest::TreeTest::TearDown();
    }
    void SetStep(int index, int32_t step) { node->GetParameter(index)->SetIntValue(step); }
    // For continuous parameters. The tests pass values from 0 to 1.
    void SetUnit(int index, float x) { node->GetParameter(index)->SetValue(x, false, true); }

    B* node = nullptr;
    // Declared before the waveform, which was built with its address. Members are destroyed in
    // reverse order, so the waveform goes first.
    CWaveTableManager library;
    std::unique_ptr<CSingleCycleWaveform> waveform;
};

TEST_F(BasicOscillatorLoops, EveryLoopMatchesTheRenderStepsBitForBit)
{
    // Inputs: silence, a constant, a sine, not-a-number every seventh frame, huge values.
    std::vector<std::vector<float>> inputs(5, std::vector<float>(2 * 256));
    // The buffers hold 256 stereo frames as left and right pairs, so i / 2 is the frame. Frames 0,
    // 7, 14 and so on are not-a-number in both channels, and the huge values change sign from one
    // frame to the next.
    for (int i = 0; i < 2 * 256; ++i)
    {
        inputs[1][i] = 0.4f;
        inputs[2][i] = std::sin(0.1f * static_cast<float>(i));
        inputs[3][i] = (i / 2) % 7 == 0 ? kNaN : 0.3f;
        inputs[4][i] = i & 2 ? 1e30f : -1e30f;
    }
    // Phase increments for the sync master: standing still, two ordinary speeds, and the most
    // negative 32-bit value.
    const int32_t masters[] = {0, 93000, 2 * 93000, INT32_MIN};
    const int32_t blockSizes[] = {16, 48, 128, 256};
    const int32_t shapes[] = {0, 1, 4, 5, 7, 9, 14, 15, 16};
    // Source 0 the table, 1 ... 5 the noise colours, 6 recorded noise.
    const int32_t unisons[] = {1, 3, 16};
    int compared = 0;
    for (int loop = 0; loop < CBasicOscillator::kLoopCount; ++loop)
        for (int source = 0; source < 7; ++source)
            for (int u = 0; u < 3; ++u)
            {
                // A different number for each combination, used to vary the other settings without
                // more nested loops. Loop 2, source 4, unison index 1 gives 42 + 12 + 1 = 55: 256
                // frames (55 % 4 = 3), silence on the amplitude input (55 % 5 = 0) and the sine on
                // the FM input (57 % 5 = 2).
                const int c = loop * 21 + source * 3 + u;
                // Relies on the hard-sync loops standing together at the end of the loop
                // numbering. The flags here and below translate a loop number into the connections
                // that should select it.
                const bool sync = loop >= CBasicOscillator::kLoopSync;
                const bool amplitude = loop == CBasicOscillator::kLoopAm || loop == CBasicOscillator::kLoopAmFm ||
                                       loop == CBasicOscillator::kLoopAmPm || loop == CBasicOscillator::kLoopSyncAm ||
                                       loop == CBasicOscillator::kLoopSyncAmFm;
                const bool fmInput = loop == CBasicOscillator::kLoopFm || loop == CBasicOscillator::kLoopPm ||
                                     loop == CBasicOscillator::kLoopAmFm || loop == CBasicOscillator::kLoopAmPm ||
                                     loop == CBasicOscillator::kLoopSyncFm || loop == CBasicOscillator::kLoopSyncAmFm;
                const bool pm = loop == CBasicOscillator::kLoopPm || loop == CBasicOscillator::kLoopAmPm;
                // Clears what the previous combination set, so it has to come before the settings
                // below. The waveform is assigned again right after it.
                node->ResetToDefaults(true);
                static_cast<CWaveformParameter*>(node->GetParameter(B::kWaveform))->SetResource(waveform.get());
                SetStep(B::kWaveType, source == 0 ? 1 : CBasicOscillator::kSourceNoise);
                // With the noise source the waveform parameter holds the noise type: sources 1 to
                // 6 become types 0 to 5.
                if (source > 0)
                    node->GetParameter(B::kWaveform)->SetIntValue(source - 1);
                // The parameter counts from 0, so step 0 is one voice and step 15 is sixteen.
                SetStep(B::kUnisonCount, unisons[u] - 1);
                SetStep(B::kChordMode, c % 8);
                SetUnit(B::kDetuneSpread, 0.6f);
                SetUnit(B::kPanSpread, 0.8f);
                SetUnit(B::kMix, 0.3f);
                SetUnit(B::kToneSpread, 0.2f);
                SetUnit(B::kPhaseSpread, 0.3f);
                // Without sync, mode 0 selects the phase-modulation loops and mode 1 the FM loops.
                // With sync both modes are linear FM, so they alternate.
                SetStep(B::kFmMode, sync ? c % 2 : (pm ? 0 : 1));
                SetStep(B::kAmMode, c % 4);
                const int32_t n = blockSizes[c % 4];

                // One plugin for each oscillator, so that the two renders share no plugin state.
                // The master needs none: it is never rendered and only supplies increments.
                CMidiSynthPlugin synthFast(nullptr, kRate, 0), synthRef(nullptr, kRate, 0);
                CProbe fast(node, kRate, nullptr, &synthFast, nullptr, nullptr);
                CProbe ref(node, kRate, nullptr, &synthRef, nullptr, nullptr);
                CProbe master(node, kRate, nullptr, nullptr, nullptr, nullptr);
                for (int j = 0; j < kMaxUnisonVoices; ++j)
                    master.GetRenderState().previousIncrement[j] = masters[c % 4];
                // Both buffers start from the same non-zero value and live through all five
                // blocks. A sample that is not written, or is added where it should be replaced,
                // therefore shows up as a difference.
                std::vector<float> outFast(2 * n, 0.25f), outRef(2 * n, 0.25f);
                const std::vector<float>& am = inputs[c % 5];
                const std::vector<float>& fm = inputs[(c + 2) % 5];
                // Block size, buffers and inputs come before the note, and the sync master comes
                // last because setting it picks the callbacks from everything connected so far.
                for (CProbe* o : {&fast, &ref})
                {
                    o->SetBlock(n);
                    o->SetOutputBuffer(o == &fast ? outFast.data() : outRef.data(), false);
                    o->SetInputBuffer(amplitude ? am.data() : nullptr, 1);
                    o->SetInputBuffer(fmInput ? fm.data() : nullptr, 0);
                    o->NoteOn(60, 100);
                    o->SetSyncMaster(sync ? &master : nullptr);
                }
                // Proves that the settings reached the intended loop. Without it a wrong selection
                // could still match the reference, and the intended loop would go untested.
                ASSERT_EQ(loop, fast.GetSelectedLoop()) << c;
                SFakeNoise fakeFast, fakeRef;
                if (source == 6)
                {
                    node->GetParameter(B::kWaveform)->SetIntValue(5);
                    fast.UseRecordedNoise(&fakeFast.noise);
                    ref.UseRecordedNoise(&fakeRef.noise);
                }
                // After this the two differ only in the code that renders them: phases, drift
                // generators and random states are the ones the note left in the first oscillator.
                // It must come before the first block.
                ref.CopyRenderStateFrom(fast);
                // Five blocks: parameters move, bypass fades the voices out and holds them
                // silent, then they fade back in.
                for (int block = 0; block < 5; ++block)
                {
                    // Five neighbouring entries of the nine shapes. With c = 55 the blocks take
                    // shapes 1, 4, 5, 7 and 9, so the shape also changes in the middle of a note.
                    SetStep(B::kShapeType, shapes[(c + block) % 9]);
                    SetUnit(B::kTone, 0.3f + 0.1f * static_cast<float>(block));
                    SetUnit(B::kShapeAmount, 0.7f - 0.12f * static_cast<float>(block));
                    SetUnit(B::kPhase, 0.2f * static_cast<float>(block));
                    SetUnit(B::kPan, 0.2f + 0.15f * static_cast<float>(block));
                    SetUnit(B::kVolume, 0.9f - 0.1f * static_cast<float>(block));
                    // Block 2 ramps down to 0, block 3 runs from 0 to 0 and takes the silent path,
                    // and block 4 ramps up from 0.
                    SetStep(B::kBypass, block == 2 || block == 3 ? 1 : 0);
                    // Writing and adding alternate, and an odd c starts with adding.
                    const bool add = ((c + block) & 1) != 0;
                    fast.RunRenderCallback(add);
                    ReferenceBlock(ref, synthRef, node, add, outRef.data());
                    const std::string what = "loop " + std::to_string(loop) + " source " + std::to_string(source) +
                                             " unison " + std::to_string(unisons[u]) + " block " +
                                             std::to_string(block) + " frames " + std::to_string(n);
                    for (int i = 0; i < 2 * n; ++i)
                        ASSERT_TRUE(SameBits(outFast[i], outRef[i]))
                            << what << " sample " << i << ": " << outFast[i] << " vs " << outRef[i];
                    // State is compared as well as sound, for the voices in use. An error in the
                    // kept phase or level might otherwise be heard only in a later block.
                    for (int j = 0; j < unisons[u]; ++j)
                    {
                        const SUnisonRenderState& a = fast.GetRenderState();
                        const SUnisonRenderState& b = ref.GetRenderState();
                        ASSERT_EQ(a.phase[j], b.phase[j]) << what << " voice " << j;
                        ASSERT_EQ(a.syncPhase[j], b.syncPhase[j]) << what << " voice " << j;
                        ASSERT_EQ(a.previousIncrement[j], b.previousIncrement[j]) << what << " voice " << j;
                        ASSERT_TRUE(SameBits(a.pendingSampleA[j], b.pendingSampleA[j])) << what << " voice " << j;
                        ASSERT_TRUE(SameBits(a.previousLevel[j], b.previousLevel[j])) << what << " voice " << j;
                        ASSERT_TRUE(fast.SameNoiseState(ref, j)) << what << " voice " << j;
                    }
                    ++compared;
                }
            }
    // Ten loops, seven sources, three unison counts and five blocks make 1050. A change in the
    // number of loops fails here, so the selection flags above get updated with it.
    EXPECT_EQ(10 * 7 * 3 * 5, compared);
}
// Unison stacks with the voices side by side and their kept per-voice values, against the
// render steps, while the stack's inputs move block by block: the detune spread, drift at a
// fast rate, the pitch (coarse tune), the chord, the tone (band glides), a shape the side-by-side
// loop does not take, bypassed blocks, hard sync and the amplitude input. Both instruction sets;
// a third oscillator renders each voice through the one-voice loop.
TEST_F(BasicOscillatorLoops, StacksSideBySideMatchTheRenderStepsAsTheirInputsMove)
{
    // One row is a voice count, the inputs that move while it plays, and the block length. The
    // flags are independent of each other, so a row can move several inputs at once.
    struct SCase
    {
        int unison;
        bool detuneMoves, drift, pitchMoves, chordMoves, toneMoves, sync, amplitude;
        int32_t frames;
    };
    // Counts such as 3, 5, 7 and 9 do not fill whole groups of four floats, the width of an SSE2
    // register, and 12 does not fill whole groups of eight, the width for AVX2. Leftover voices
    // are thus covered next to full groups.
    const SCase cases[] = {
        {2, false, false, false, false, false, false, false, 32},
        {3, true, false, false, false, true, false, false, 32},
        {4, false, true, false, false, false, false, false, 16},
        {5, false, false, true, false, true, false, false, 48},
        {8, true, true, true, false, false, false, false, 32},
        {9, false, false, false, true, true, false, false, 32},
        {12, true, false, true, true, false, false, false, 64},
        {16, false, false, false, false, false, false, false, 32},
        {16, true, true, true, true, true, false, false, 32},
        {16, false, true, false, false, true, true, false, 32},
        {7, true, false, true, false, false, false, true, 32},
        {1, false, true, true, false, true, false, false, 32},
    };
    // Kept so that the end of the test can put it back for the tests that run afterwards.
    const ESimdLevel before = GetSimdLevel();
    // SSE2 is run in any case, AVX2 only where the processor offers it, since its instructions
    // would fault elsewhere.
    std::vector<ESimdLevel> levels{ESimdLevel::Sse2};
    if (IsAvx2Available())
        levels.push_back(ESimdLevel::Avx2);
    std::vector<float> am(2 * 256);
    for (int i = 0; i < 2 * 256; ++i)
        am[i] = 0.5f + 0.4f * std::sin(0.05f * static_cast<float>(i));
    for (ESimdLevel level : levels)
    {
        SetSimdLevelForTesting(level);
        for (const SCase& c : cases)
        {
            node->ResetToDefaults(true);
            static_cast<CWaveformParameter*>(node->GetParameter(B::kWaveform))->SetResource(waveform.get());
            SetStep(B::kWaveType, 1);
            SetStep(B::kUnisonCount, c.unison - 1);
            SetUnit(B::kDetuneSpread, 0.4f);
            SetUnit(B::kPanSpread, 0.7f);
            SetUnit(B::kMix, 0.2f);
            SetUnit(B::kToneSpread, 0.3f);
            SetUnit(B::kTone, 0.6f);
            if (c.drift)
            {
                SetUnit(B::kDriftAmount, 0.9f);
                SetUnit(B::kDriftRate, 1.0f);
            }
            SetStep(B::kAmMode, 1);
            const int32_t n = c.frames;
            CMidiSynthPlugin synthFast(nullptr, kRate, 0), synthOne(nullptr, kRate, 0), synthRef(nullptr, kRate, 0);
            CProbe fast(node, kRate, nullptr, &synthFast, nullptr, nullptr);
            CProbe one(node, kRate, nullptr, &synthOne, nullptr, nullptr);
            CProbe ref(node, kRate, nullptr, &synthRef, nullptr, nullptr);
            CProbe master(node, kRate, nullptr, nullptr, nullptr, nullptr);
            // Each voice gets its own master speed, from 71000 for voice 0 to 84500 for voice 15.
            // Voices mixed up within a group would then give different sync phases.
            for (int j = 0; j < kMaxUnisonVoices; ++j)
                master.GetRenderState().previousIncrement[j] = 71000 + 900 * j;
            one.SetVoicesSideBySide(false);
            std::vector<float> outFast(2 * n, 0.25f), outOne(2 * n, 0.25f), outRef(2 * n, 0.25f);
            for (CProbe* o : {&fast, &one, &ref})
            {
                o->SetBlock(n);
                o->SetOutputBuffer(o == &fast ? outFast.data() : (o == &one ? outOne.data() : outRef.data()), false);
                o->SetInputBuffer(c.amplitude ? am.data() : nullptr, 1);
                o->NoteOn(57, 100);
                o->SetSyncMaster(c.sync ? &master : nullptr);
            }
            // Both comparison oscillators start from the same source, after all three have had
            // their notes.
            one.CopyRenderStateFrom(fast);
            ref.CopyRenderStateFrom(fast);
            for (int block = 0; block < 12; ++block)
            {
                const float b = static_cast<float>(block);
                // Replaces the 0.4 set above from block 0 on and climbs from 0.1 to 0.87. Values
                // kept from an earlier block are then out of date each time and have to be worked
                // out again.
                if (c.detuneMoves)
                    SetUnit(B::kDetuneSpread, 0.1f + 0.07f * b);
                if (c.pitchMoves)
                    SetUnit(CBaseOscillatorChunkInstance::kCoarse, 0.5f + 0.004f * b);
                if (c.chordMoves)
                    SetStep(B::kChordMode, block % 8);
                if (c.toneMoves)
                    SetUnit(B::kTone, 0.2f + 0.06f * b);
                // Block 5 takes a shape of its own loop, blocks 7 and 8 are bypassed.
                SetStep(B::kShapeType, block == 5 ? 4 : 0);
                SetStep(B::kBypass, block == 7 || block == 8 ? 1 : 0);
                // Blocks 2, 5, 8 and 11 are added, so both the block with the other shape and the
                // second bypassed block are among them.
                const bool add = (block % 3) == 2;
                fast.RunRenderCallback(add);
                one.RunRenderCallback(add);
                ReferenceBlock(ref, synthRef, node, add, outRef.data());
                const std::string what = std::string(GetSimdLevelName(level)) + " unison " +
                                         std::to_string(c.unison) + " frames " + std::to_string(n) + " block " +
                                         std::to_string(block);
                for (int i = 0; i < 2 * n; ++i)
                {
                    ASSERT_TRUE(SameBits(outFast[i], outRef[i]))
                        << what << " sample " << i << ": " << outFast[i] << " vs " << outRef[i];
                    // Checked against the reference as well, which tells an error of the
                    // side-by-side loop from one that the one-voice loop shares.
                    ASSERT_TRUE(SameBits(outOne[i], outRef[i])) << what << " sample " << i;
                }
                for (int j = 0; j < c.unison; ++j)
                {
                    const SUnisonRenderState& a = fast.GetRenderState();
                    const SUnisonRenderState& r = ref.GetRenderState();
                    ASSERT_EQ(a.phase[j], r.phase[j]) << what << " voice " << j;
                    ASSERT_EQ(a.syncPhase[j], r.syncPhase[j]) << what << " voice " << j;
                    ASSERT_EQ(a.previousIncrement[j], r.previousIncrement[j]) << what << " voice " << j;
                    ASSERT_EQ(a.previousPhaseOffset[j], r.previousPhaseOffset[j]) << what << " voice " << j;
                    // Three kept shape positions for each voice, position first and voice second
                    // in the index. They must also agree after block 5, when the stack returns
                    // from the other shape.
                    for (int k = 0; k < 3; ++k)
                        ASSERT_EQ(a.previousShapePosition[k][j], r.previousShapePosition[k][j]) << what << " voice " << j;
                    ASSERT_TRUE(SameBits(a.pendingSampleA[j], r.pendingSampleA[j])) << what << " voice " << j;
                    ASSERT_TRUE(SameBits(a.pendingSampleB[j], r.pendingSampleB[j])) << what << " voice " << j;
                    ASSERT_TRUE(SameBits(a.previousLevel[j], r.previousLevel[j])) << what << " voice " << j;
                    ASSERT_TRUE(SameBits(a.previousPan[j], r.previousPan[j])) << what << " voice " << j;
                }
            }
        }
    }
    SetSimdLevelForTesting(before);
}
} // namespace
