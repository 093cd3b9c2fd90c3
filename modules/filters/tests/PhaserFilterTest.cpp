// The phaser filter: the loop against a reference written from the steps, its magnitude
// against the all-pass cascade with feedback, stage counts, hostile inputs and the node.
#include "modules/filters/PhaserFilter.h"
#include "modules/filters/tests/FilterKindFixture.h"
#include "presettree/tests/TreeFixture.h"

#include "engine/MidiSynthPlugin.h"
#include "presettree/MetadataCheck.h"
#include "presettree/ParameterMetadata.h"

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace
{
using N = CPhaserFilterChunkInstance;

// Advances both channels one frame at a time and leaves the new stage states and feedback sample
// in b, as the kernels do, so the two blocks can be compared afterwards. The output goes to out,
// apart from the buffer the kernel writes.
void ReferencePhaser(SPhaserBlock& b, bool add, std::vector<float>& out)
{
    for (int f = 0; f < b.frames; ++f)
        for (int ch = 0; ch < 2; ++ch)
        {
            float c[16];
            for (int j = 0; j < b.stages; ++j)
            {
                // Coefficients move once every two frames: frames 0 and 1 use start, frames 2 and
                // 3 use start + step. The sum is built by repeated addition because start + n *
                // step rounds differently, which a bit comparison would notice.
                c[j] = b.start[ch][j];
                for (int p = 0; p < f / 2; ++p)
                    c[j] += b.step[ch][j];
            }
            float* M = b.memory[ch];
            const float x = b.in[2 * f + ch], d = b.noise[2 * f + ch];
            // The first stage runs outside the feedback loop: the previous frame's last-stage
            // output joins only after it, in u. Adding it to x would give another response.
            float w = x + c[0] * M[0];
            float u = c[0] * w - M[0] + b.feedback * b.last[ch];
            // The noise goes into the stored state, not into u, so it first reaches the output in
            // the following frame.
            M[0] = w + d;
            for (int j = 1; j < b.stages; ++j)
            {
                w = u + c[j] * M[j];
                u = c[j] * w - M[j];
                M[j] = w + d;
            }
            // Feedback takes the cascade's output before the wet and dry gains, so the mix doesn't
            // alter the loop.
            b.last[ch] = u;
            float& o = out[size_t(2 * f + ch)];
            const float v = b.wet * u + b.dry * x;
            o = add ? o + v : v;
        }
}

class PhaserFilterTest : public filtertest::TFilterKindTest<N, CPhaserFilter>
{
protected:
    PhaserFilterTest() : TFilterKindTest("Phaser Filter", "fp1") {}
};

// Both sides start every block from the same prepared state. The kernel's result is then stored
// back into the filter, so five blocks also test the hand-over from one block to the next.
TEST_F(PhaserFilterTest, LoopMatchesTheReferenceBitForBit)
{
    struct SCase
    {
        int type, stages;
        float cutoff, cutoff2, feedback, spread, mix;
        float amplitude;
        int block, oversampling;
    };
    // Stage steps 0 to 3 stand for 4, 8, 12 and 16 stages; 7 and -2 lie outside that list.
    // Amplitudes run from 1e-30 to 1e6 to cover very small and very large states.
    const SCase cases[] = {
        {0, 0, 0.5f, 0.5f, 0.5f, 0.3f, 0.5f, 0.5f, 64, 1},  {1, 1, 0.3f, 0.8f, 1.0f, 0.1f, 1.0f, 2.0f, 16, 2},
        {0, 2, 0.9f, 0.1f, 0.0f, 1.0f, 0.7f, 1e6f, 128, 3}, {3, 3, 0.1f, 0.6f, 0.8f, 0.0f, 0.2f, 1e-30f, 32, 4},
        {1, 7, 0.6f, 0.4f, 0.9f, 0.5f, 0.9f, 1.0f, 64, 1},  {0, -2, 0.6f, 0.4f, 0.2f, 0.5f, 0.9f, 1.0f, 32, 1},
    };
    for (int add = 0; add < 2; ++add)
        for (const SCase& c : cases)
        {
            SCOPED_TRACE(testing::Message() << "type " << c.type << " stages " << c.stages << " add " << add);
            instance->SetSampleRate(kRate, c.oversampling);
            SetStep(N::kType, c.type);
            SetStep(N::kSlope, c.stages);
            SetUnit(N::kCutoff2, c.cutoff2);
            SetUnit(N::kResonance, c.feedback);
            SetUnit(N::kSpread, c.spread);
            SetUnit(N::kMix, c.mix);
            Make(c.block);
            filter->NoteOn(60, 100);
            int offset = 0;
            for (int blk = 0; blk < 5; ++blk)
            {
                // The cutoff jumps between blocks so the coefficients have somewhere to ramp to.
                // Starting at 0.9 it goes 0.9, 0.07, 0.24, 0.41, 0.58, with fmod keeping it below
                // 1.
                SetUnit(N::kCutoff, std::fmod(c.cutoff + 0.17f * static_cast<float>(blk), 1.0f));
                for (int f = 0; f < c.block; ++f)
                {
                    // offset carries the phase across blocks, and the channels get different
                    // signals so that swapped channels would show.
                    in[size_t(2 * f)] = c.amplitude * static_cast<float>(std::sin(0.07 * (offset + f)));
                    in[size_t(2 * f + 1)] = c.amplitude * static_cast<float>(std::cos(0.31 * (offset + f)));
                }
                offset += c.block;
                // A non-zero pattern already in the buffer separates the two output modes: adding
                // must keep it, replacing must overwrite it.
                for (size_t i = 0; i < out.size(); ++i)
                    out[i] = 0.25f * static_cast<float>(i % 7);
                std::vector<float> expected = out;
                SPhaserBlock block;
                ASSERT_TRUE(filter->PrepareBlock(block, c.type != 0));
                // The reference holds 16 coefficients in a fixed array, so a larger count must
                // stop the test before it runs.
                ASSERT_LE(block.stages, 16);
                SPhaserBlock reference = block, copy = block;
                ReferencePhaser(reference, add != 0, expected);
                // The stage count and the output mode are template arguments of the kernel, so the
                // run-time values have to select an instantiation here.
                auto run = [&](auto output) {
                    using O = decltype(output);
                    switch (copy.stages)
                    {
                    case 4: RenderPhaserBlock<4, O>(copy); break;
                    case 8: RenderPhaserBlock<8, O>(copy); break;
                    case 12: RenderPhaserBlock<12, O>(copy); break;
                    default: RenderPhaserBlock<16, O>(copy); break;
                    }
                };
                add ? run(SPhaserAdd()) : run(SPhaserReplace());
                // Comparing bytes tells 0 from -0 and lets identical NaNs match, which == would
                // not.
                for (size_t i = 0; i < out.size(); ++i)
                    ASSERT_EQ(0, std::memcmp(&expected[i], &out[i], sizeof(float))) << "block " << blk << " sample " << i;
                // What the last frame leaves in the states isn't yet in the output, so they need
                // their own check.
                ASSERT_EQ(0, std::memcmp(reference.memory, copy.memory, sizeof(copy.memory)));
                filter->StoreStates(copy);
            }
        }
}

// Settled coefficients: the response is dry + wet A0 P / (1 - f P / z) within 0.1 dB; stage
// counts above the list render 16 stages.
TEST_F(PhaserFilterTest, MagnitudeMatchesTheAllPassCascade)
{
    struct SCase
    {
        int stages;
        float cutoff, feedback, spread, mix;
    };
    const SCase cases[] = {{0, 0.5f, 0.5f, 0.3f, 0.5f}, {1, 0.4f, 0.8f, 0.2f, 0.5f}, {3, 0.3f, 0.2f, 0.1f, 0.7f},
                           {2, 0.6f, 1.0f, 0.4f, 0.4f}, {9, 0.5f, 0.6f, 0.05f, 0.5f}};
    const double freqs[] = {20, 100, 300, 700, 1000, 2000, 3000, 5000, 8000, 12000, 16000, 20000};
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "stages " << c.stages << " feedback " << c.feedback);
        SetStep(N::kSlope, c.stages);
        SetUnit(N::kCutoff, c.cutoff);
        SetUnit(N::kResonance, c.feedback);
        SetUnit(N::kSpread, c.spread);
        SetUnit(N::kMix, c.mix);
        Make(64);
        filter->NoteOn(60, 100);
        // This block is never rendered; it only supplies the coefficients, gains and feedback for
        // the expected response.
        SPhaserBlock b;
        ASSERT_TRUE(filter->PrepareBlock(b, false));
        ASSERT_EQ(c.stages > 3 ? 16 : 4 * (c.stages + 1), b.stages);
        std::vector<float> coefficients(b.stages);
        // A 64-frame block takes 32 coefficient steps, one per two frames, so this is the value
        // the ramp ends on.
        for (int j = 0; j < b.stages; ++j)
            coefficients[size_t(j)] = b.start[0][j] + 32.0f * b.step[0][j];
        for (double hz : freqs)
        {
            const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * hz / kRate);
            // Solving w = x + k M, u = k w - M with M as the previous w gives this transfer
            // function.
            auto allPass = [&](double k) { return (k - z1) / (1.0 - k * z1); };
            std::complex<double> P = 1.0;
            // Stage 0 is left out because P is the part inside the feedback loop; A0 appears only
            // in the numerator of H.
            for (int j = 1; j < b.stages; ++j)
                P *= allPass(coefficients[size_t(j)]);
            const std::complex<double> H =
                double(b.dry) + double(b.wet) * allPass(coefficients[0]) * P / (1.0 - double(b.feedback) * z1 * P);
            const double expected = std::abs(H);
            // In a notch this deep, rounding residue would dominate the measurement and a 0.1 dB
            // tolerance would mean little.
            if (20.0 * std::log10(expected) < -80.0)
                continue;
            filter->NoteOn(60, 100);
            std::complex<double> sum = 0.0;
            // A quarter second lets the ramp and the feedback die away. The half-second window
            // holds whole cycles of each listed frequency, ten at 20 Hz, so the double-frequency
            // term of the correlation cancels.
            const int settle = kRate / 4, window = kRate / 2;
            for (int n0 = 0; n0 < settle + window; n0 += 64)
            {
                for (int f = 0; f < 64; ++f)
                    in[size_t(2 * f)] = in[size_t(2 * f + 1)] =
                        static_cast<float>(0.5 * std::sin(2.0 * M_PI * hz * (n0 + f) / kRate));
                Render();
                if (n0 < settle)
                    continue;
                for (int f = 0; f < 64; ++f)
                {
                    const double phase = 2.0 * M_PI * hz * (n0 + f) / kRate;
                    sum += double(out[size_t(2 * f)]) * std::complex<double>(std::cos(phase), -std::sin(phase));
                }
            }
            // Correlating a sine of amplitude A over the window sums to A * window / 2, so 2 /
            // window recovers A, and 0.5 is the input amplitude. Unity gain gives 0.5 / 0.5 = 1,
            // or 0 dB.
            const double measured = std::abs(sum * (2.0 / window) / 0.5);
            EXPECT_NEAR(20.0 * std::log10(expected), 20.0 * std::log10(measured), 0.1) << hz << " Hz";
        }
    }
}

TEST_F(PhaserFilterTest, HostileInputsAndSourcesStayFiniteAndBounded)
{
    float source = 0.0f;
    SModulationValues values;
    // The table holds a pointer, so assigning source later changes what the filter reads without
    // installing the table again.
    values.values[1] = &source;
    for (int index : {int(N::kCutoff), int(N::kCutoff2), int(N::kResonance), int(N::kGain), int(N::kSpread),
                      int(N::kMix), int(N::kKeyTrack)})
        static_cast<CModulateableParameter*>(node->GetParameter(index))->SetModulationBySource(16383, 1, 0, 8, 0, 0, 0);
    // Gives the test access to the inherited modulation pointer, which it sets directly.
    struct SFilterWithSources : CPhaserFilter
    {
        using CPhaserFilter::CPhaserFilter;
        void SetSources(SModulationValues* v) { m_modulationValues = v; }
    };
    // The fixed seed repeats the same noise on each run.
    std::mt19937 random(5);
    std::uniform_real_distribution<float> noise(-10.0f, 10.0f);
    for (int type : {0, 1})
        for (float s : {0.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                        -std::numeric_limits<float>::infinity()})
        {
            SCOPED_TRACE(testing::Message() << "type " << type << " source " << s);
            SetStep(N::kType, type);
            SetStep(N::kSlope, 3);
            SetUnit(N::kResonance, 1.0f);
            source = s;
            // A new filter for each source value keeps states left by a NaN or infinity run out of
            // the next one.
            auto f = std::make_unique<SFilterWithSources>(node, kRate, nullptr, instance.get(), nullptr, nullptr);
            f->SetSources(&values);
            f->SetBlockLength(64);
            in.assign(128, 0.0f);
            out.assign(128, 0.0f);
            f->SetInputBuffer(in.data(), 0);
            f->SetOutputBuffer(out.data(), false);
            f->NoteOn(60, 100);
            for (int blk = 0; blk < 400; ++blk)
            {
                // After 100 blocks of noise come 300 of silence, 19200 frames, in which the
                // decaying feedback tail would drift into subnormals if nothing prevented it.
                for (float& v : in)
                    v = blk < 100 ? noise(random) : 0.0f;
                f->RunRenderCallback(false);
                for (float v : out)
                {
                    ASSERT_TRUE(std::isfinite(v));
                    ASSERT_NE(FP_SUBNORMAL, std::fpclassify(v));
                    // The bound is 200 times the input peak of 10, leaving room for resonance at
                    // full feedback while still catching a runaway loop.
                    ASSERT_LE(std::fabs(v), 2000.0f);
                }
            }
        }
}

TEST_F(PhaserFilterTest, NodeFollowsTheMetadata)
{
    std::string problems;
    EXPECT_TRUE(CheckNodeMatchesMetadata(node, problems)) << problems;
    ASSERT_EQ(19, node->GetParameterCount());
    // The phaser's own parameters follow the first 14, at indices 14 to 18, which accounts for the
    // total of 19. Their order is part of the check.
    const char* keys[] = {"ft", "c2", "sp", "fm", "pf"};
    for (int i = 0; i < 5; ++i)
        EXPECT_STREQ(keys[i], node->GetParameter(14 + i)->GetId());
    // The factory sees only the node, so the cast shows that this node type leads to the phaser;
    // another filter or a null result would fail.
    std::unique_ptr<CMIDISynth> module(CreateFilterModule(node, kRate, nullptr, instance.get(), nullptr, nullptr));
    EXPECT_NE(nullptr, dynamic_cast<CPhaserFilter*>(module.get()));
}
}  // namespace
