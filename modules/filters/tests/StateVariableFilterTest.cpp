// The state-variable filter on the initial preset's "fs1" node: the sample loop against a
// reference written straight from the filter's steps, block set-up, bypass, selection and the
// filter base's shared behaviour.
#include "modules/filters/BaseFilterChunkInstance.h"
#include "modules/filters/StateVariableFilter.h"
#include "presettree/tests/TreeFixture.h"

#include "dsp/DspTables.h"
#include "foundation/Stream.h"
#include "engine/MidiLayer.h"
#include "engine/MidiSynthPlugin.h"
#include "presettree/ModulationSource.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace
{
using N = CStateVariableFilterChunkInstance;

// ---- Reference: one sample at a time, coefficients recomputed from the position each time ----

float RefShaper(const float* table, float x)
{
    // The position is limited to the table before it becomes an integer; NaN reads the first entry.
    float pf = (x + 4.0f) * 1048576.0f;
    if (std::isnan(pf) || pf < 0.0f)
        pf = 0.0f;
    // 8388607 is 2^23 - 1, the last position: shifted right by 12 it gives segment 2047, whose
    // pair sits at entries 4094 and 4095.
    if (pf > 8388607.0f)
        pf = 8388607.0f;
    const int32_t p = static_cast<int32_t>(pf);
    // The upper bits pick the segment, the lower 12 the place within it. For x = 1/512 the
    // position is 4196352, so e is 1024 and t is 2048, and entries 2048 and 2049 are mixed about
    // equally. The weights add up to 4095 and are not divided out, so the table entries must carry
    // that scale.
    const int e = p >> 12, t = p & 4095;
    return static_cast<float>(4095 - t) * table[2 * e] + static_cast<float>(t) * table[2 * e + 1];
}

// Takes the block by value and never writes the end position or gain back; what carries over to
// the next call is the state array, which the caller keeps.
void ReferenceSvf(SSvfBlock b, bool cubic, bool add, std::vector<float>& out, float state[4])
{
    for (int f = 0; f < b.frames; ++f)
    {
        const int32_t B = b.position + f * b.positionStep;
        // The position counts 512 per grid step, so j counts half steps and j >> 1 whole ones.
        // Position 51500 gives j = 201 and grid step 100.
        const int32_t j = B >> 8;
        const float g = b.zdfGain[j];
        // Damping: 2 without resonance, and 2 - 1.998 = 0.002 when resonance and both table
        // factors are 1, so it stays just above zero there.
        const float k = 2.0f - 1.998f * (b.resonanceLow + b.resonanceHigh * b.highPitch[j]) * b.feedbackScale[j >> 1];
        // The high-pass output depends on band and low outputs of the same sample. Solving that
        // loop algebraically leaves this divisor, so no one-sample delay is needed.
        const float P = 1.0f / (1.0f + g * (g + k));
        // Dividing by the band drive undoes the gain applied ahead of the shaper, so small signals
        // keep their level. With drive 0 and band drive 1 this is exactly 1.
        const float V = (1.0f + b.drive * 3.3527614e-10f * static_cast<float>(j * j)) / b.bandDrive;
        // The gain is built by repeated addition, not as f * gainStep: the two round differently
        // in float, and the test compares bits.
        float e = b.gain;
        for (int s = 0; s < f; ++s)
            e += b.gainStep;
        // Left and right share the coefficients but have their own memories: entries 0 and 1 for
        // left, 2 and 3 for right.
        for (int c = 0; c < 2; ++c)
        {
            float& s1 = state[2 * c];
            float& s2 = state[2 * c + 1];
            const float x = b.in[2 * f + c];
            const float hp = (b.inputGain * x - (k + g) * s1 - s2) * P;
            const float v = g * hp + s1;
            float bp;
            if (cubic)
            {
                float q = b.bandDrive * v;
                // The cubic q - q^3 / 3 has zero slope at -1 and 1, so clamping there joins the
                // flat part without a kink. A NaN fails both comparisons and passes through.
                q = q < -1.0f ? -1.0f : (q > 1.0f ? 1.0f : q);
                bp = V * q * (1.0f - q * q / 3.0f);
            }
            else
            {
                bp = V * RefShaper(ShaperTables[0], b.bandDrive * v);
            }
            // The memory is updated with the shaped band value, not the linear v, so the
            // saturation acts inside the feedback loop.
            s1 = g * hp + bp;
            const float lp = g * bp + s2;
            s2 = lp + g * bp;
            const float y = b.wLow * lp + b.wBand * bp + b.wHigh * hp;
            float value;
            if (cubic)
            {
                float z = b.outputDrive * y;
                // The limits are the points where the slope 1 - 0.02 z - z^2 is zero, namely -0.01
                // plus or minus the root of 1.0001. The small square term makes the curve, and so
                // the limits, lopsided.
                z = z < -1.0100499f ? -1.0100499f : (z > 0.99004996f ? 0.99004996f : z);
                value = e * z * (1.0f - 0.01f * z - z * z / 3.0f);
            }
            else
            {
                value = e * RefShaper(ShaperTables[2], b.outputDrive * y);
            }
            float& o = out[size_t(2 * f + c)];
            o = add ? o + value : value;
        }
    }
}

// Puts the preset's "fs1" node, a synth instance with its rate tables and a filter under test
// together. Tests set parameters on the node and call Make, which builds the filter and wires it
// to the in and out buffers.
class StateVariableFilterTest : public treetest::TreeTest
{
protected:
    static constexpr int kRate = 48000;

    void SetUp() override
    {
        // The base set-up comes first, since the module lookup below goes through the layer it
        // provides.
        treetest::TreeTest::SetUp();
        BuildStaticTables();
        CSynthModule* m = Layer()->GetModules()->FindModule("fs1");
        ASSERT_NE(nullptr, m);
        node = dynamic_cast<N*>(m->GetNode());
        ASSERT_NE(nullptr, node);
        instance = std::make_unique<CMidiSynthPlugin>(nullptr, kRate, 0);
        ASSERT_NE(nullptr, instance->GetZdfGainTable());
    }
    void TearDown() override
    {
        // The filter was given a raw pointer to the instance, so it is destroyed before it.
        filter.reset();
        instance.reset();
        treetest::TreeTest::TearDown();
    }
    // Replaces the filter, so ramps and states left by an earlier one are gone. The buffers are
    // sized before their addresses are handed over, because assigning may move them.
    void Make(int block = 32)
    {
        filter = std::make_unique<CStateVariableFilter>(node, kRate, nullptr, instance.get(), nullptr, nullptr);
        filter->SetBlockLength(block);
        in.assign(size_t(2 * block), 0.0f);
        out.assign(size_t(2 * block), 0.0f);
        filter->SetInputBuffer(in.data(), 0);
        filter->SetOutputBuffer(out.data(), false);
        filter->SelectRenderCallbacks();
    }
    // SetStep sets a whole-number choice such as mode or type, SetUnit a position in the range 0
    // to 1.
    void SetStep(int index, int32_t step) { node->GetParameter(index)->SetIntValue(step); }
    void SetUnit(int index, float x) { node->GetParameter(index)->SetValue(x, false, true); }
    // The right channel is the left one negated. The offset is the number of frames already
    // played, which keeps the phase continuous from block to block.
    void Sine(double hz, int block, int offset)
    {
        for (int f = 0; f < block; ++f)
        {
            const float v = static_cast<float>(0.5 * std::sin(2.0 * M_PI * hz * (offset + f) / kRate));
            in[size_t(2 * f)] = v;
            in[size_t(2 * f + 1)] = -v;
        }
    }
    // Plays a sine and returns the RMS of the left output. With 400 blocks the last 200 are
    // measured, which is 6400 frames.
    double PlaySineRms(double hz, int blocks)
    {
        const int block = 32;
        double sum = 0.0;
        int count = 0;
        for (int b = 0; b < blocks; ++b)
        {
            Sine(hz, block, b * block);
            filter->RunRenderCallback(false);
            // The first half is played but not counted, so the filter's onset does not colour the
            // level.
            if (b < blocks / 2)
                continue;
            for (int f = 0; f < block; ++f, ++count)
                sum += double(out[size_t(2 * f)]) * out[size_t(2 * f)];
        }
        return std::sqrt(sum / count);
    }

    N* node = nullptr;
    std::unique_ptr<CMidiSynthPlugin> instance;
    std::unique_ptr<CStateVariableFilter> filter;
    std::vector<float> in, out;
};

// For each case and both output forms, six blocks go through PrepareBlock, the reference and the
// template loop. The reference keeps its own states throughout, so an error in one block carries
// into the next.
TEST_F(StateVariableFilterTest, LoopMatchesReferenceBitForBit)
{
    struct SCase
    {
        int mode, type;
        float cutoff, resonance, drive, pregain, blend;
        bool character;
        float amplitude;
        float cutoffMove = 0.13f;  // per block: 0 holds the coefficients, large moves change them every frame
    };
    // Amplitudes run from 1e-30 to 1e30. The last four rows also set the cutoff move: two hold it
    // still, two jump by about half the range per block.
    const SCase cases[] = {
        {0, 0, 0.6f, 0.0f, 0.0f, 0.5f, 0.0f, false, 0.5f},  {0, 1, 0.3f, 0.5f, 0.2f, 0.7f, 0.0f, true, 0.9f},
        {0, 2, 0.9f, 1.0f, 1.0f, 1.0f, 0.0f, false, 4.0f},  {0, 3, 0.1f, 0.8f, 0.5f, 0.2f, 0.0f, true, 0.3f},
        {0, 5, 0.5f, 0.95f, 0.3f, 0.5f, 0.4f, false, 1e6f}, {1, 0, 0.6f, 0.2f, 0.0f, 0.5f, 0.0f, true, 0.5f},
        {1, 1, 0.99f, 0.99f, 0.7f, 0.9f, 0.0f, false, 2.0f}, {2, 2, 0.05f, 0.75f, 0.1f, 0.5f, 0.0f, true, 1e-30f},
        {2, 4, 0.7f, 0.4f, 0.9f, 0.3f, 1.0f, false, 8.0f},  {1, 3, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, true, 1e30f},
        {0, 0, 0.4f, 0.9f, 0.6f, 0.8f, 0.0f, true, 2.0f, 0.0f}, {1, 2, 0.4f, 0.9f, 0.6f, 0.8f, 0.0f, false, 2.0f, 0.0f},
        {0, 4, 0.1f, 0.6f, 0.4f, 0.6f, 0.3f, false, 1.5f, 0.47f}, {2, 0, 0.9f, 0.3f, 0.8f, 0.7f, 0.0f, true, 3.0f, 0.53f},
    };
    for (int add = 0; add < 2; ++add)
        for (const SCase& c : cases)
        {
            SCOPED_TRACE(testing::Message() << "mode " << c.mode << " type " << c.type << " add " << add);
            SetStep(N::kMode, c.mode);
            SetStep(N::kType, c.type);
            SetUnit(N::kCutoff, c.cutoff);
            SetUnit(N::kResonance, c.resonance);
            SetUnit(N::kDrive, c.drive);
            SetUnit(N::kPregain, c.pregain);
            SetUnit(N::kBlend, c.blend);
            SetStep(N::kCharacter, c.character ? 1 : 0);
            // A new filter per case starts without earlier ramp values, and the note-on leaves its
            // states at zero like the reference's array.
            Make(64);
            filter->NoteOn(60, 100);
            float state[4] = {};
            int offset = 0;
            for (int blk = 0; blk < 6; ++blk)
            {
                // The cutoff moves between blocks so the position ramps.
                SetUnit(N::kCutoff, std::fmod(c.cutoff + c.cutoffMove * static_cast<float>(blk), 1.0f));
                for (int f = 0; f < 64; ++f)
                {
                    in[size_t(2 * f)] = c.amplitude * static_cast<float>(std::sin(0.07 * (offset + f)));
                    in[size_t(2 * f + 1)] = c.amplitude * static_cast<float>(std::cos(0.31 * (offset + f)));
                }
                // NaN times zero is NaN and stays so after the addition, so the left sample of
                // frame 5 is NaN. In the reference it then remains in the left memories through
                // the last block.
                if (blk == 4)
                    in[10] = std::numeric_limits<float>::quiet_NaN() * 0.0f + 3.0e38f;
                offset += 64;
                // A known, mostly nonzero pattern makes the add form distinguishable from the
                // replace form; the reference starts from the same copy.
                for (size_t i = 0; i < out.size(); ++i)
                    out[i] = 0.25f * static_cast<float>(i % 7);
                std::vector<float> expected = out;
                SSvfBlock block;
                // Called once per block, since each call moves the ramps on: a second call would
                // start from this block's targets.
                ASSERT_TRUE(filter->PrepareBlock(block));
                // PrepareBlock stored this block's targets; let the entry recompute from the same cells.
                ReferenceSvf(block, c.mode == 0, add != 0, expected, state);
                // The loop writes its end states into the block it is given, so it works on a
                // copy.
                SSvfBlock copy = block;
                if (c.mode == 0)
                    add ? RenderSvfBlock<SSvfCubic, SSvfAdd>(copy) : RenderSvfBlock<SSvfCubic, SSvfReplace>(copy);
                else
                    add ? RenderSvfBlock<SSvfTable, SSvfAdd>(copy) : RenderSvfBlock<SSvfTable, SSvfReplace>(copy);
                // memcmp is needed because a NaN never compares equal to itself, and because it
                // tells the two signed zeros apart.
                for (size_t i = 0; i < out.size(); ++i)
                    ASSERT_EQ(0, std::memcmp(&expected[i], &out[i], sizeof(float))) << "block " << blk << " sample " << i;
                for (int s = 0; s < 4; ++s)
                    ASSERT_EQ(0, std::memcmp(&state[s], &copy.state[s], sizeof(float)));
                // The template loop was run directly on a copy, so its end states are handed back
                // for the next block to start from.
                filter->SetStates(copy.state);
            }
        }
}

// Far beyond the table a drive keeps its sign: large positive inputs read the top entry, large
// negative ones the bottom, on the scalar and the two-lane read alike.
TEST_F(StateVariableFilterTest, ShaperInputsBeyondTheTableReadTheEndOnTheirOwnSide)
{
    const float* table = ShaperTables[0];
    // 3.9999 falls in the last segment, 2047, and -4 is exactly position 0, so these are the
    // table's two ends.
    const float top = RefShaper(table, 3.9999f), bottom = RefShaper(table, -4.0f);
    ASSERT_GT(top, 0.99f);
    ASSERT_LT(bottom, -0.99f);
    // Added to 4 and scaled by 2^20, 2043 still fits a signed 32-bit integer while 2045 does not.
    // The values on both sides of that border show that the limit is applied before the
    // conversion.
    for (float x : {4.0f, 2043.0f, 2045.0f, 3000.0f, 1e9f, 1e30f, std::numeric_limits<float>::infinity()})
    {
        EXPECT_EQ(RefShaper(table, x), ReadShaperTable(table, x)) << x;
        EXPECT_GT(ReadShaperTable(table, x), 0.99f) << x;
        EXPECT_LT(ReadShaperTable(table, -x), -0.99f) << x;
        float lanes[4];
        // Both signs sit in one vector, so each lane has to be limited on its own.
        _mm_storeu_ps(lanes, ReadShaperLanes(table, _mm_setr_ps(x, -x, 0.0f, 0.0f)));
        EXPECT_EQ(ReadShaperTable(table, x), lanes[0]) << x;
        EXPECT_EQ(ReadShaperTable(table, -x), lanes[1]) << x;
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    float lanes[4];
    _mm_storeu_ps(lanes, ReadShaperLanes(table, _mm_setr_ps(nan, nan, 0.0f, 0.0f)));
    EXPECT_EQ(ReadShaperTable(table, nan), lanes[0]);
    EXPECT_EQ(RefShaper(table, nan), ReadShaperTable(table, nan));
}

TEST_F(StateVariableFilterTest, LowPassAndHighPassSeparateBands)
{
    SetUnit(N::kCutoff, 0.5f);  // about 500 Hz
    SetStep(N::kType, 0);
    Make();
    filter->NoteOn(60, 100);
    const double lowPassLow = PlaySineRms(100.0, 400);
    // A new note clears the memories, so the tail of the 100 Hz run does not leak into the 8000 Hz
    // measurement.
    filter->NoteOn(60, 100);
    const double lowPassHigh = PlaySineRms(8000.0, 400);
    // A factor of ten in amplitude is 20 dB.
    EXPECT_GT(lowPassLow, 10.0 * lowPassHigh);
    SetStep(N::kType, 1);
    // The same filter carries on with the new type, so it has to be told to take up the node's
    // changed settings.
    filter->UpdateParameters();
    filter->NoteOn(60, 100);
    const double highPassLow = PlaySineRms(100.0, 400);
    filter->NoteOn(60, 100);
    const double highPassHigh = PlaySineRms(8000.0, 400);
    EXPECT_GT(highPassHigh, 10.0 * highPassLow);
    // Checks the last block played, the high-pass at 8000 Hz, for infinities, NaNs and subnormal
    // numbers.
    for (float v : out)
    {
        ASSERT_TRUE(std::isfinite(v));
        ASSERT_NE(FP_SUBNORMAL, std::fpclassify(v));
    }
}

TEST_F(StateVariableFilterTest, BlockSetUpFollowsTheParameters)
{
    SetUnit(N::kDrive, 0.0f);
    SetUnit(N::kResonance, 1.0f);
    SetUnit(N::kCutoff, 1.0f);
    Make(32);
    filter->NoteOn(60, 100);
    SSvfBlock b;
    ASSERT_TRUE(filter->PrepareBlock(b));
    EXPECT_EQ(1.0f, b.bandDrive);
    EXPECT_EQ(1.0f, b.outputDrive);
    // Full resonance splits into 0.7, which applies at every pitch, and 0.3, which the loop scales
    // by the high-pitch table.
    EXPECT_FLOAT_EQ(0.7f, b.resonanceLow);
    EXPECT_NEAR(0.3f, b.resonanceHigh, 1e-6);
    // The cutoff position is clamped to the top of the grid; the first block starts at its target.
    EXPECT_EQ(static_cast<int32_t>(512.0f * kCutoffGridTop), b.position);
    EXPECT_EQ(0, b.positionStep);
    EXPECT_EQ(0.0f, b.gainStep);
    // Unity pregain (value 1 of the 1..100 table) gives an input gain of 0.1.
    SetUnit(N::kPregain, 0.0f);
    SetUnit(N::kCutoff, 0.5f);
    ASSERT_TRUE(filter->PrepareBlock(b));
    EXPECT_FLOAT_EQ(0.1f, b.inputGain);
    // The second block still starts at the old target and ramps towards the new one. Halving the
    // cutoff therefore shows only in the negative step, not in the start position.
    EXPECT_EQ(static_cast<int32_t>(512.0f * kCutoffGridTop), b.position);
    EXPECT_LT(b.positionStep, 0);
}

// The set-up keeps what it derived from unmodulated parameters between blocks: after any edit
// (a new value, or a routing added to the parameter) its block must equal that of a filter that
// never saw the old setting.
TEST_F(StateVariableFilterTest, BlockSetUpAfterAnEditEqualsAFreshFiltersSetUp)
{
    struct SEdit
    {
        const char* what;
        int index;
        float value;  // the new value; a negative one adds a routing instead
    };
    // Seven rows change a value and four add a routing to a parameter whose value was set or
    // defaulted before.
    const SEdit edits[] = {
        {"gain", N::kGain, 0.3f},         {"drive", N::kDrive, 0.8f},     {"pregain", N::kPregain, 0.6f},
        {"blend", N::kBlend, 0.25f},      {"resonance", N::kResonance, 0.9f}, {"cutoff", N::kCutoff, 0.3f},
        {"key tracking", N::kKeyTrack, 0.2f}, {"gain routed", N::kGain, -1.0f}, {"drive routed", N::kDrive, -1.0f},
        {"pregain routed", N::kPregain, -1.0f}, {"blend routed", N::kBlend, -1.0f},
    };
    // Returns the block by value so that two set-ups can be held side by side.
    auto prepare = [this](CStateVariableFilter& f) {
        SSvfBlock b;
        EXPECT_TRUE(f.PrepareBlock(b));
        return b;
    };
    for (const SEdit& e : edits)
    {
        SCOPED_TRACE(e.what);
        node->ResetToDefaults(true);
        SetStep(N::kType, 4);  // the blend reads "t1"
        SetUnit(N::kGain, 0.7f);
        SetUnit(N::kDrive, 0.4f);
        SetUnit(N::kPregain, 0.2f);
        SetUnit(N::kBlend, 0.6f);
        Make(32);
        filter->NoteOn(60, 100);
        // The first call derives everything and the second repeats it with nothing changed, so
        // kept values are in place before the edit.
        prepare(*filter);
        prepare(*filter);
        auto* p = static_cast<CModulateableParameter*>(node->GetParameter(e.index));
        if (e.value < 0.0f)
            p->SetModulationBySource(16383, 256, 0, 8192, 0, 0, 0);  // source 1, scaling
        else
            SetUnit(e.index, e.value);
        prepare(*filter);  // the ramps reach their targets
        const SSvfBlock a = prepare(*filter);
        // Built by hand because Make would replace the filter being compared. Its first block
        // starts at its targets with zero steps, which is why the edited filter needed an extra
        // block to settle.
        CStateVariableFilter fresh(node, kRate, nullptr, instance.get(), nullptr, nullptr);
        fresh.SetBlockLength(32);
        fresh.SetInputBuffer(in.data(), 0);
        fresh.SetOutputBuffer(out.data(), false);
        fresh.NoteOn(60, 100);
        const SSvfBlock b = prepare(fresh);
        EXPECT_EQ(b.inputGain, a.inputGain);
        EXPECT_EQ(b.position, a.position);
        EXPECT_EQ(b.positionStep, a.positionStep);
        EXPECT_EQ(b.resonanceLow, a.resonanceLow);
        EXPECT_EQ(b.resonanceHigh, a.resonanceHigh);
        EXPECT_EQ(b.drive, a.drive);
        EXPECT_EQ(b.bandDrive, a.bandDrive);
        EXPECT_EQ(b.outputDrive, a.outputDrive);
        EXPECT_EQ(b.gain, a.gain);
        EXPECT_EQ(b.gainStep, a.gainStep);
        EXPECT_EQ(b.wLow, a.wLow);
        EXPECT_EQ(b.wBand, a.wBand);
        EXPECT_EQ(b.wHigh, a.wHigh);
        // Takes the routing off again so that the next row starts from an unmodulated parameter.
        p->ClearModulations();
    }
}

TEST_F(StateVariableFilterTest, ModeSelectsThePairAndInvalidModesRenderSilence)
{
    // A new module has its node's pair from construction on.
    SetStep(N::kMode, 1);
    Make();
    EXPECT_EQ(&CStateVariableFilter::RenderTableReplace, filter->GetReplaceEntry());
    SetStep(N::kMode, 0);
    Make();
    EXPECT_EQ(&CStateVariableFilter::RenderCubicReplace, filter->GetReplaceEntry());
    // Starting a note must leave the chosen pair in place.
    filter->NoteOn(60, 100);
    EXPECT_EQ(&CStateVariableFilter::RenderCubicReplace, filter->GetReplaceEntry());
    SetStep(N::kMode, 2);
    // The mode was changed on a living filter, and this call makes it choose its pair again. Modes
    // 1 and 2 share the table pair.
    filter->UpdateParameters();
    EXPECT_EQ(&CStateVariableFilter::RenderTableReplace, filter->GetReplaceEntry());
    EXPECT_EQ(&CStateVariableFilter::RenderTableAdd, filter->GetAddEntry());
    // A mode outside the list: silence, not the previous pair or stale output.
    SetStep(N::kMode, 3);
    filter->UpdateParameters();
    Sine(440.0, 32, 0);
    std::fill(out.begin(), out.end(), 7.0f);
    filter->RunRenderCallback(false);
    for (float v : out)
        EXPECT_EQ(0.0f, v);
    // In the add form silence means leaving the buffer alone, so the 7.0 has to survive.
    std::fill(out.begin(), out.end(), 7.0f);
    filter->RunRenderCallback(true);
    for (float v : out)
        EXPECT_EQ(7.0f, v);
}

TEST_F(StateVariableFilterTest, BypassPassesInputAndIdleWritesSilence)
{
    Make();
    Sine(440.0, 32, 0);
    std::fill(out.begin(), out.end(), 7.0f);
    filter->RunRenderCallback(false);  // idle: zeroed
    for (float v : out)
        EXPECT_EQ(0.0f, v);
    filter->NoteOn(60, 100);
    // Takes effect on the next render without a call to UpdateParameters.
    SetStep(CBaseFilterChunkInstance::kBypass, 1);
    filter->RunRenderCallback(false);
    EXPECT_EQ(in, out);
    // The output already equals the input from the replace call, so adding the input once more
    // gives exactly twice its value.
    filter->RunRenderCallback(true);
    for (size_t i = 0; i < out.size(); ++i)
        EXPECT_EQ(2.0f * in[i], out[i]);
    // Add form without a connected input adds nothing.
    filter->SetInputBuffer(nullptr, 0);
    const std::vector<float> before = out;
    filter->RunRenderCallback(true);
    EXPECT_EQ(before, out);
}

TEST_F(StateVariableFilterTest, NoteOnClearsStateAndPreviousCells)
{
    Make();
    filter->NoteOn(60, 100);
    Sine(440.0, 32, 0);
    filter->RunRenderCallback(false);
    // The previous cells hold the last block's targets, and -1 marks them as empty. A value of
    // zero or more shows that the render filled them.
    EXPECT_GE(filter->GetPreviousCell(CBaseFilter::kPreviousCutoff), 0.0f);
    EXPECT_NE(0.0f, filter->GetStates()[0]);
    filter->NoteOn(62, 100);  // no layer: legato mode 0, every note-on clears
    EXPECT_EQ(-1.0f, filter->GetPreviousCell(CBaseFilter::kPreviousCutoff));
    EXPECT_EQ(-1.0f, filter->GetPreviousCell(CBaseFilter::kPreviousGain));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(0.0f, filter->GetStates()[i]);
    // Reset and Stop keep the state area.
    filter->RunRenderCallback(false);
    filter->Stop(true);
    filter->Reset();
    EXPECT_NE(0.0f, filter->GetStates()[0]);
}

TEST_F(StateVariableFilterTest, CutoffPositionIsClampedAndKeyTracked)
{
    Make();
    SetUnit(N::kCutoff, 1.0f);
    SetUnit(N::kKeyTrack, 1.0f);
    // Full cutoff plus tracking of the highest note would go past the grid, so the result has to
    // be the top exactly.
    filter->NoteOn(127, 100);
    EXPECT_EQ(kCutoffGridTop, filter->GetCutoffPosition());
    SetUnit(N::kCutoff, 0.0f);
    SetUnit(N::kKeyTrack, 0.0f);
    EXPECT_EQ(0.0f, filter->GetCutoffPosition());
    SetUnit(N::kCutoff, 0.5f);
    EXPECT_FLOAT_EQ(0.5f * kCutoffGridTop, filter->GetCutoffPosition());
    // Key tracking adds the note's grid step (and the centred bend term of -64).
    SetUnit(N::kKeyTrack, 1.0f);
    const float note60 = instance->GetRateTables()->KeyfollowIndexTable[60];
    // The key position is taken at note-on. Without this call the expected value would still be
    // that of note 127.
    filter->NoteOn(60, 100);
    EXPECT_FLOAT_EQ(0.5f * kCutoffGridTop + note60 - 64.0f, filter->GetCutoffPosition());
}

TEST(FilterBaseRates, RateSemitoneOffsetAndDelayMask)
{
    // 48000 and 48001 mark the border: the semitone offset stays at 23 while the mask doubles from
    // 4095 to 8191. Each mask is one below a power of two, so a single AND can wrap an index.
    const struct
    {
        int rate;
        int offset;
        uint32_t mask;
    } cases[] = {{44100, 24, 4095}, {48000, 23, 4095}, {48001, 23, 8191},
                 {88200, 13, 8191}, {176400, 1, 8191}, {192000, 0, 8191}};
    for (const auto& c : cases)
    {
        CUnavailableFilter f(nullptr, c.rate, nullptr, nullptr, nullptr, nullptr, kFilterDigital);
        EXPECT_EQ(c.offset, f.GetRateSemitoneOffset()) << c.rate;
        EXPECT_EQ(c.mask, f.GetDelayLineMask()) << c.rate;
    }
}

TEST_F(StateVariableFilterTest, FactoryMakesEveryFilterKindAndMissingKindsAreSilent)
{
    // The factory returns an owning pointer, so the result goes straight into a unique_ptr. A node
    // of another kind, or none, yields null.
    std::unique_ptr<CMIDISynth> svf(CreateFilterModule(node, kRate, nullptr, instance.get(), nullptr, nullptr));
    ASSERT_NE(nullptr, dynamic_cast<CStateVariableFilter*>(svf.get()));
    CChunkInstance* modules = Layer()->GetModules();  // a node of another kind
    EXPECT_EQ(nullptr, CreateFilterModule(modules, kRate, nullptr, instance.get(), nullptr, nullptr));
    EXPECT_EQ(nullptr, CreateFilterModule(nullptr, kRate, nullptr, instance.get(), nullptr, nullptr));

    // A kind whose render routine is not built: silence, but its bypass still passes the input.
    CUnavailableFilter ladder(node, kRate, nullptr, instance.get(), nullptr, nullptr, kFilterLadder);
    ladder.SetBlockLength(32);
    in.assign(64, 0.5f);
    out.assign(64, 7.0f);
    ladder.SetInputBuffer(in.data(), 0);
    ladder.SetOutputBuffer(out.data(), false);
    ladder.SelectRenderCallbacks();
    ladder.NoteOn(60, 100);
    ladder.RunRenderCallback(false);
    for (float v : out)
        EXPECT_EQ(0.0f, v);
    // Bypass is set after the silent render on the same object, which shows that it wins over the
    // missing routine.
    SetStep(CBaseFilterChunkInstance::kBypass, 1);
    ladder.RunRenderCallback(false);
    EXPECT_EQ(in, out);
}

TEST_F(StateVariableFilterTest, NodeResponseKindAndMainParameters)
{
    EXPECT_TRUE(node->AffectsResponse(8));
    EXPECT_FALSE(node->AffectsResponse(10));
    EXPECT_FALSE(node->AffectsResponse(0));
    EXPECT_TRUE(node->AffectsResponse(N::kType));
    EXPECT_TRUE(node->AffectsResponse(N::kBlend));
    EXPECT_TRUE(node->AffectsResponse(N::kBoost));
    EXPECT_FALSE(node->AffectsResponse(N::kMode));
    EXPECT_EQ(4, GetFilterKind(node));
    EXPECT_EQ(CT_FILTER, node->GetTypeFamily());
    EXPECT_TRUE(node->IsChunkType(CT_FILTER));
    EXPECT_EQ(301, node->GetDisplayOrder());
    EXPECT_EQ(node->GetParameter(N::kVintageAmount), node->GetVintageAmountParameter());
    EXPECT_EQ(node->GetParameter(CBaseFilterChunkInstance::kGain), node->GetAmountParameter());
    const char* labels[8] = {};
    CParameter* parameters[8] = {};
    // The 8 is the capacity of both arrays and the return value the number filled. Slot 0 is the
    // cutoff and slot 3 the drive.
    ASSERT_EQ(4, node->GetMainParameters(8, labels, parameters));
    EXPECT_EQ(node->GetParameter(CBaseFilterChunkInstance::kCutoff), parameters[0]);
    EXPECT_EQ(node->GetParameter(CBaseFilterChunkInstance::kDrive), parameters[3]);
}

TEST_F(StateVariableFilterTest, CopyFromAnotherStateVariableNodeTakesValuesAndLimitsType)
{
    // Nodes created with new are given up through Release, not delete, as at the end of this test.
    auto* other = new N(node->GetParameterChunk(), nullptr, "fs2", "Filter 2");
    other->GetParameter(CBaseFilterChunkInstance::kCutoff)->SetPendingValue(1234);
    // Pending values of the type count 128 per step, so this asks for step 4.
    other->GetParameter(N::kType)->SetPendingValue(4 * 128);
    EXPECT_TRUE(node->CopyFrom(other));
    EXPECT_EQ(1234, node->GetParameter(CBaseFilterChunkInstance::kCutoff)->GetPendingValue());
    EXPECT_EQ(4 * 128, node->GetParameter(N::kType)->GetPendingValue());
    // Step 9 is outside the list. The copy still succeeds, but the type becomes 0 and is not held
    // at the last valid step.
    other->GetParameter(N::kType)->SetPendingValue(9 * 128);
    EXPECT_TRUE(node->CopyFrom(other));
    EXPECT_EQ(0, node->GetParameter(N::kType)->GetPendingValue());
    EXPECT_FALSE(node->CopyFrom(Layer()->GetModules()));  // a node of another kind
    other->Release();
}
}  // namespace

namespace
{
TEST_F(StateVariableFilterTest, LayerLegatoKeepsStateAndOldGenerationDoublesGain)
{
    // Declared before the filter that points to it, so it is destroyed after it.
    CMidiLayer layer(0, Layer());
    layer.GetSettings().legato = 1;
    layer.GetSettings().generation = 2;
    CStateVariableFilter f(node, kRate, nullptr, instance.get(), &layer, nullptr);
    f.SetBlockLength(32);
    in.assign(64, 0.0f);
    out.assign(64, 0.0f);
    f.SetInputBuffer(in.data(), 0);
    f.SetOutputBuffer(out.data(), false);
    f.NoteOn(60, 100);
    Sine(440.0, 32, 0);
    f.RunRenderCallback(false);
    const float state = f.GetStates()[0];
    ASSERT_NE(0.0f, state);
    // A note on a sounding module with legato keeps the filter memories and the ramps.
    f.NoteOn(64, 100);
    EXPECT_EQ(state, f.GetStates()[0]);
    // An emptied cell would read -1, so a value of zero or more shows that the gain ramp survived
    // the second note.
    EXPECT_GE(f.GetPreviousCell(CBaseFilter::kPreviousGain), 0.0f);
    // After it went idle the next note clears them.
    f.Stop(true);
    f.NoteOn(64, 100);
    EXPECT_EQ(0.0f, f.GetStates()[0]);

    // The oldest generation ("appl" 0): gain doubled, key position 1024 steps lower, and the
    // bypass scales its input by the gain.
    const float gain = f.GetOutputGain();
    layer.GetSettings().generation = 0;
    f.NoteOn(60, 100);
    EXPECT_FLOAT_EQ(2.0f * gain, f.GetOutputGain());
    EXPECT_FLOAT_EQ(instance->GetRateTables()->KeyfollowIndexTable[60] - 1024.0f, f.GetKeyPosition());
    SetStep(CBaseFilterChunkInstance::kBypass, 1);
    f.RunRenderCallback(false);
    // Sample 2 is the left channel of frame 1. Sample 0 would prove nothing, since the sine starts
    // at zero there.
    EXPECT_FLOAT_EQ(2.0f * gain * in[2], out[2]);
}
}  // namespace

namespace
{
// A stream of a filter node in the layout of a chunk version: the stored count, then the values.
std::vector<uint8_t> StreamOf(CChunkInstance* source, bool withInterface)
{
    CMyMemoryStream stream(4096);
    CMyStreamWriter writer(&stream);
    // Without the interface value both the stored count and the list of values are one shorter, so
    // the values after the gap move up by one place.
    const int count = source->GetParameterCount() - (withInterface ? 0 : 1);
    writer.WriteInt16(static_cast<int16_t>(count));
    for (int i = 0; i < source->GetParameterCount(); ++i)
        if (withInterface || i != CBaseFilterChunkInstance::kInterface)
            source->GetParameter(i)->WriteToStream(&writer);
    // The position returned by seeking to the end serves as the length. The bytes are then copied
    // out because the stream ends with this function.
    const int32_t size = stream.Seek(2, 0);
    return std::vector<uint8_t>(stream.GetData(), stream.GetData() + size);
}

TEST_F(StateVariableFilterTest, OlderStreamsLackTheInterfaceSizeAndStillPlaceTheKindValues)
{
    auto* source = new N(node->GetParameterChunk(), nullptr, "fs2", "Filter 2");
    source->ResetToDefaults(true);
    // The values set here differ from one another and from zero, so a value read into the wrong
    // parameter cannot pass unnoticed.
    source->GetParameter(CBaseFilterChunkInstance::kCutoff)->SetIntValue(33);
    source->GetParameter(CBaseFilterChunkInstance::kInterface)->SetIntValue(2);
    source->GetParameter(N::kType)->SetIntValue(3);
    source->GetParameter(N::kVintagePreset)->SetIntValue(5);
    for (int version : {70, 71})
    {
        SCOPED_TRACE(version);
        // Version 70 is written without the interface value and version 71 with it, one on each
        // side of the change in layout.
        const std::vector<uint8_t> bytes = StreamOf(source, version > 70);
        auto* target = new N(node->GetParameterChunk(), nullptr, "fs3", "Filter 3");
        target->ResetToDefaults(true);
        CMyMemoryStream stream(bytes.data(), static_cast<int32_t>(bytes.size()));
        CMyStreamReader reader(&stream, 0);
        ASSERT_TRUE(target->ReadFromStream(nullptr, version, 0, &reader));
        // Reading leaves the values pending; they have to be applied before GetIntValue shows
        // them.
        target->ApplyPendingValues();
        EXPECT_EQ(33, target->GetParameter(CBaseFilterChunkInstance::kCutoff)->GetIntValue());
        EXPECT_EQ(3, target->GetParameter(N::kType)->GetIntValue());
        EXPECT_EQ(5, target->GetParameter(N::kVintagePreset)->GetIntValue());
        if (version <= 70)
        {
            // The source held 2, but the older stream cannot carry it, so the target keeps 0.
            EXPECT_EQ(0, target->GetParameter(CBaseFilterChunkInstance::kInterface)->GetIntValue());
        }
        target->Release();
    }
    // A short stream: the missing values take their defaults.
    CMyMemoryStream shortStream(64);
    CMyStreamWriter writer(&shortStream);
    // The count says three and three values follow, so the stream is consistent in itself, just
    // shorter than the node's parameter list.
    writer.WriteInt16(3);
    for (int i = 0; i < 3; ++i)
        source->GetParameter(i)->WriteToStream(&writer);
    const int32_t size = shortStream.Seek(2, 0);
    // This local stream hides the fixture's input buffer of the same name.
    CMyMemoryStream in(shortStream.GetData(), size);
    CMyStreamReader reader(&in, 0);
    auto* target = new N(node->GetParameterChunk(), nullptr, "fs3", "Filter 3");
    // Set to 2 beforehand so that the 0 expected below can only come from the default being filled
    // in, not from a value left untouched.
    target->GetParameter(N::kType)->SetIntValue(2);
    ASSERT_TRUE(target->ReadFromStream(nullptr, 71, 0, &reader));
    target->ApplyPendingValues();
    EXPECT_EQ(0, target->GetParameter(N::kType)->GetIntValue());
    target->Release();
    source->Release();
}
}  // namespace
