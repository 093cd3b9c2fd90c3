// The table path against a slow reference written straight from the render steps: one frame at
// a time, every ramp recomputed from its start value, every read through the toolkit's
// ReadBandTable. The two must agree bit for bit.
#include "modules/oscillators/BasicOscillatorRender.h"
#include "modules/oscillators/tests/SlowReferences.h"
#include "dsp/DspTables.h"
#include "dsp/WaveShape.h"
#include "foundation/Numeric.h"
#include "waves/WaveTableManager.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct STables
{
    STables()
    {
        BuildStaticTables();
        data.assign(CWaveTableManager::GetBandTableSize() + 64, 0.0f);
        // A sawtooth made darker band by band, with a little noise so every read differs.
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> jitter(-0.01f, 0.01f);
        for (int b = 0; b <= 45; ++b)
        {
            const int n = BandLevelLength[b];
            float* t = data.data() + BandLevelOffset[b];
            for (int i = 0; i < n + 4; ++i)
            {
                const int k = i % n;
                double v = 0.0;
                const int harmonics = std::max(1, 300 >> (b / 4));
                for (int h = 1; h <= harmonics; h += 3)
                    v += std::sin(2.0 * M_PI * h * k / n) / h;
                t[2 * i] = static_cast<float>(v * 0.6) + (i < n ? jitter(rng) : 0.0f);
            }
        }
        for (int b = 0; b <= 44; ++b)
        {
            float* t = data.data() + BandLevelOffset[b];
            const float* u = data.data() + BandLevelOffset[b + 1 <= 44 ? b + 1 : 44];
            const int n = BandLevelLength[b];
            const int m = BandLevelLength[b + 1 <= 44 ? b + 1 : 44];
            for (int i = 0; i < n + 4; ++i)
                t[2 * i + 1] = u[2 * ((i * m / n) % m)] - t[2 * i];
        }
    }
    std::vector<float> data;
};

const STables& Tables()
{
    static const STables t;
    return t;
}

using osctest::ReferenceRender;

bool SameBits(float a, float b) { return std::memcmp(&a, &b, 4) == 0; }

void ExpectSameState(const SUnisonRenderState& a, const SUnisonRenderState& b, int j, const char* what)
{
    EXPECT_EQ(a.phase[j], b.phase[j]) << what;
    EXPECT_EQ(a.syncPhase[j], b.syncPhase[j]) << what;
    EXPECT_EQ(a.previousIncrement[j], b.previousIncrement[j]) << what;
    EXPECT_EQ(a.previousPhaseOffset[j], b.previousPhaseOffset[j]) << what;
    EXPECT_EQ(a.previousWarpAmount[j], b.previousWarpAmount[j]) << what;
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(a.previousShapePosition[k][j], b.previousShapePosition[k][j]) << what;
    EXPECT_TRUE(SameBits(a.pendingSampleA[j], b.pendingSampleA[j])) << what;
    EXPECT_TRUE(SameBits(a.pendingSampleB[j], b.pendingSampleB[j])) << what;
    EXPECT_TRUE(SameBits(a.previousP1Value[j], b.previousP1Value[j])) << what;
}

SUnisonRenderState FreshState(uint32_t phase)
{
    SUnisonRenderState s{};
    for (int u = 0; u < kMaxUnisonVoices; ++u)
    {
        s.ResetVoice(u);
        s.phase[u] = s.syncPhase[u] = static_cast<int32_t>(phase & kOscillatorPhaseMask);
    }
    return s;
}

struct SBlockCase
{
    int32_t sourceKind, shapeType;
    float tone, amount, increment, quantizer, level;
};

// Every shape type, the pulse source kind, the built-in sine, and hostile values.
std::vector<SBlockCase> Cases()
{
    std::vector<SBlockCase> c;
    for (int shape = 0; shape <= 17; ++shape)
        c.push_back({1, shape, 0.7f, 0.3f, 0.93f, 37.0f, 0.8f});
    for (int shape : {0, 3, 5, 9, 15})
    {
        c.push_back({4, shape, 0.5f, 0.5f, 2.3f, 16.0f, 0.5f});  // pulse source
        c.push_back({0, shape, 0.2f, 0.9f, 0.11f, 16.0f, 0.5f}); // built-in sine
    }
    for (int shape : {0, 1, 4, 5, 7, 8, 9, 14, 16})
    {
        c.push_back({1, shape, kNaN, kNaN, 1.0f, kNaN, 1.0f});
        c.push_back({1, shape, 1e30f, -1e30f, 3e9f, 1e30f, 1.0f});
        c.push_back({1, shape, -3.0f, 4.0f, kNaN, -7.0f, kNaN});
        c.push_back({1, shape, 0.0f, 1.0f, 1e-30f, 65536.0f, 1.0f});
        c.push_back({1, shape, 1.0f, 0.0f, std::numeric_limits<float>::infinity(), 4.0f, 1e30f});
    }
    return c;
}

TEST(BasicOscillatorTablePath, MatchesReferenceBitForBitOverBlocks)
{
    const float* tables = Tables().data.data();
    std::vector<float> noise(256);
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = 1e-20f * static_cast<float>(i + 1);
    const auto cases = Cases();
    // Amplitude inputs: silence, a constant, a sine, not-a-number and huge values.
    std::vector<std::vector<float>> inputs(5, std::vector<float>(256));
    for (int i = 0; i < 256; ++i)
    {
        inputs[1][i] = 0.4f;
        inputs[2][i] = std::sin(0.1f * static_cast<float>(i));
        inputs[3][i] = i % 7 == 0 ? kNaN : 0.3f;
        inputs[4][i] = i & 1 ? 1e30f : -1e30f;
    }
    const int32_t masters[] = {0, 93000, 2 * 93000, INT32_MIN};
    for (int variant = 0; variant < 24; ++variant)
    for (int32_t frames : {2, 6, 16, 30, 32, 64, 128})
    {
        for (size_t ci = 0; ci < cases.size(); ++ci)
        {
            if (variant > 0 && frames < 16)
                continue;
            // Variant 0 is the plain loop; 1-4 hard sync; 5-11 the amplitude input modes 0-3
            // (with sync on the odd ones).
            const int base = variant % 12;
            const bool sync = (base >= 1 && base <= 4) || (base >= 5 && (base & 1));
            const int32_t master = masters[(variant + static_cast<int>(ci)) % 4];
            const int amMode = base >= 5 ? (base - 5) % 4 : -1;
            const std::vector<float>& amInput = inputs[(variant + ci) % 5];
            // Variants 12-23 repeat 0-11 with the FM input: linear, phase modulation, linear.
            const int fmUse = variant >= 12 ? 1 + variant % 3 : 0;
            const std::vector<float>& fmInput = inputs[(variant + 2 * ci + 1) % 5];
            SUnisonRenderState fast = FreshState(0x1234567u * static_cast<uint32_t>(ci + 1));
            SUnisonRenderState ref = fast;
            const int j = static_cast<int>(ci % kMaxUnisonVoices);
            std::vector<float> outFast(2 * frames, 0.25f), outRef(2 * frames, 0.25f);
            // Four blocks: parameters move, the level falls to silence and comes back, and the
            // shape type moves to a neighbour so that stored ramps of another kernel are used.
            for (int block = 0; block < 5; ++block)
            {
                SBlockCase c = cases[(ci + (block == 3 ? 1 : 0)) % cases.size()];
                STableVoiceInput in;
                in.bandTables = tables;
                in.sourceKind = c.sourceKind;
                in.shapeType = c.shapeType;
                in.tone = c.tone + 0.05f * static_cast<float>(block);
                in.amount = c.amount - 0.04f * static_cast<float>(block);
                in.increment = c.increment * (1.0f + 0.3f * static_cast<float>(block));
                in.quantizerSteps = c.quantizer * static_cast<float>(block + 1);
                in.levelStart = fast.previousLevel[j];
                in.levelTarget = block == 2 ? 0.0f : c.level;
                in.panStart = fast.previousPan[j] < 0 ? 0.3f : fast.previousPan[j];
                in.panTarget = 0.3f + 0.1f * static_cast<float>(block);
                in.add = (block & 1) != 0;
                in.denormalNoise = noise.data();
                in.frames = frames;
                in.bandOffset = block == 4 ? 0.111f : 0.0f;
                in.sync = sync;
                in.masterIncrement = master;
                if (fmUse)
                {
                    in.fmInput = fmInput.data();
                    in.linearFm = fmUse != 2;
                }
                if (amMode >= 0)
                {
                    in.amInput = amInput.data();
                    in.amMode = amMode;
                    in.amScale = 0.5f / 3.0f;
                    in.amLevelStart = amMode == 2 ? in.levelStart : 1.0f;
                    in.amLevelStep = amMode == 2 ? (in.levelTarget - in.levelStart) / static_cast<float>(frames) : 0.0f;
                    in.forceSilent = amMode == 2 && block == 2;
                }
                RenderTableVoice(in, fast, j, outFast.data());
                ReferenceRender(in, ref, j, outRef.data());
                fast.previousLevel[j] = ref.previousLevel[j] = in.levelTarget;
                fast.previousPan[j] = ref.previousPan[j] = in.panTarget;
                const std::string what = "variant " + std::to_string(variant) + " case " + std::to_string(ci) +
                                         " block " + std::to_string(block) +
                                         " frames " + std::to_string(frames);
                for (int i = 0; i < 2 * frames; ++i)
                    ASSERT_TRUE(SameBits(outFast[i], outRef[i]))
                        << what << " sample " << i << ": " << outFast[i] << " vs " << outRef[i];
                ExpectSameState(fast, ref, j, what.c_str());
            }
        }
    }
}
} // namespace

namespace
{
struct STableVoice
{
    SUnisonRenderState state = FreshState(0);
    STableVoiceInput in;
    STableVoice()
    {
        in.bandTables = Tables().data.data();
        in.sourceKind = 1;
        in.increment = 1.37f;
        in.levelStart = in.levelTarget = 1.0f;
        in.panStart = in.panTarget = 0.5f;
        in.frames = 32;
    }
    std::vector<float> Render(int blocks = 1)
    {
        std::vector<float> all;
        for (int b = 0; b < blocks; ++b)
        {
            std::vector<float> out(2 * in.frames, 0.0f);
            RenderTableVoice(in, state, 0, out.data());
            all.insert(all.end(), out.begin(), out.end());
        }
        return all;
    }
};

TEST(BasicOscillatorTablePath, FirstFrameEmitsTheResetValueAndTheLevelRampsLinearly)
{
    STableVoice v;
    v.in.levelStart = 0.0f;
    v.in.panStart = v.in.panTarget = 0.0f; // left only
    const auto out = v.Render();
    EXPECT_EQ(out[0], 0.0f);
    const float first = ReadBandTable(Tables().data.data(), ComputeShapeSetup(v.in).position[0], 0);
    EXPECT_FLOAT_EQ(out[2], first * (1.0f / 32.0f));
    for (int f = 0; f < 32; ++f)
        EXPECT_EQ(out[2 * f + 1], 0.0f) << f;
}

TEST(BasicOscillatorTablePath, SilentVoiceWritesDenormalNoiseAndKeepsItsPhaseMoving)
{
    STableVoice v;
    v.in.levelStart = v.in.levelTarget = 0.0f;
    std::vector<float> noise(64);
    for (int i = 0; i < 64; ++i)
        noise[i] = 1e-24f * static_cast<float>(i + 1);
    v.in.denormalNoise = noise.data();
    const int32_t inc = TruncToInt(v.in.increment * 65536.0f);
    v.state.previousIncrement[0] = inc;
    const auto out = v.Render();
    for (int f = 0; f < 32; ++f)
    {
        EXPECT_EQ(out[2 * f], noise[f]);
        EXPECT_EQ(out[2 * f + 1], noise[f]);
    }
    EXPECT_EQ(v.state.phase[0], static_cast<int32_t>((32u * static_cast<uint32_t>(inc)) & kOscillatorPhaseMask));
    EXPECT_EQ(v.state.previousShapePosition[0][0], 0);
    // An adding silent voice leaves the block alone.
    std::vector<float> block(64, 0.5f);
    v.in.add = true;
    RenderTableVoice(v.in, v.state, 0, block.data());
    for (float x : block)
        EXPECT_EQ(x, 0.5f);
}

TEST(BasicOscillatorTablePath, WriteThenAddSumsTheVoices)
{
    STableVoice a, b;
    a.in.increment = 0.5f;
    b.in.increment = 2.5f;
    const auto alone = a.Render(2);
    const auto second = b.Render(2);
    STableVoice c, d;
    c.in.increment = 0.5f;
    d.in.increment = 2.5f;
    d.in.add = true;
    std::vector<float> out(64, 123.0f);
    for (int block = 0; block < 2; ++block)
    {
        RenderTableVoice(c.in, c.state, 0, out.data());
        RenderTableVoice(d.in, d.state, 0, out.data());
        for (int i = 0; i < 64; ++i)
            EXPECT_EQ(out[i], second[64 * block + i] + alone[64 * block + i]);
    }
}

TEST(BasicOscillatorTablePath, ShapeKernelsOnKnownValues)
{
    // Built-in sine: shape types 1 ... 5 play as type 0 with full tone.
    STableVoice plain;
    plain.in.sourceKind = 0;
    const auto reference = plain.Render(2);
    for (int shape = 1; shape <= 5; ++shape)
    {
        STableVoice v;
        v.in.sourceKind = 0;
        v.in.shapeType = shape;
        v.in.tone = 0.3f;
        v.in.amount = 0.8f;
        EXPECT_EQ(v.Render(2), reference) << shape;
    }
    // Shape 1 with full tone: the toned and full reads coincide, so nothing is left.
    STableVoice notch;
    notch.in.shapeType = 1;
    notch.in.tone = 1.0f;
    for (float x : notch.Render(2))
        EXPECT_EQ(x, 0.0f);
    // Shape 2 with amount 0.5 is the plain full-band read.
    STableVoice full, shelf;
    full.in.tone = 1.0f;
    shelf.in.shapeType = 2;
    shelf.in.amount = 0.5f;
    shelf.in.tone = 0.2f;
    EXPECT_EQ(shelf.Render(2), full.Render(2));
    // A pulse source with amount 0 subtracts the table from itself.
    STableVoice pulse;
    pulse.in.sourceKind = 4;
    pulse.in.shapeType = 9;
    for (float x : pulse.Render(2))
        EXPECT_EQ(x, 0.0f);
    // Quantizer with four steps: values on a grid of 0.25.
    STableVoice quantized;
    quantized.in.shapeType = 16;
    quantized.in.quantizerSteps = 4.0f;
    for (float x : quantized.Render(3))
    {
        const float steps = x * 4.0f * 2.0f; // centre pan halves the gain
        EXPECT_EQ(steps, std::trunc(steps)) << x;
    }
}

TEST(BasicOscillatorTablePath, QuantizerStepCountReachesItsTargetInTheLastPair)
{
    STableVoice v;
    v.in.shapeType = 16;
    v.in.quantizerSteps = 4.0f;
    v.Render();
    EXPECT_EQ(v.state.previousP1Value[0], 4.0f);
    v.in.quantizerSteps = 1024.0f;
    const auto out = v.Render();
    // The last pair reads with 1024 steps, so its values are on that grid.
    for (int i = 62; i < 64; ++i) // emitted one frame late: the read of frame 30 (last pair)
    {
        const float steps = out[i] * 2.0f * 1024.0f;
        EXPECT_NEAR(steps, std::round(steps), 1e-2f);
    }
    EXPECT_EQ(v.state.previousP1Value[0], 1024.0f);
}
} // namespace

namespace
{
// Power of each DFT bin 0 ... N/2 of x.
std::vector<double> PowerSpectrum(const std::vector<float>& x)
{
    const size_t n = x.size();
    std::vector<double> c(n), s(n), p(n / 2 + 1);
    for (size_t i = 0; i < n; ++i)
    {
        c[i] = std::cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(n));
        s[i] = std::sin(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(n));
    }
    for (size_t k = 0; k <= n / 2; ++k)
    {
        double re = 0.0, im = 0.0;
        for (size_t i = 0, j = 0; i < n; ++i, j = (j + k) % n)
        {
            re += x[i] * c[j];
            im -= x[i] * s[j];
        }
        p[k] = re * re + im * im;
    }
    return p;
}

std::vector<float> LeftChannel(const std::vector<float>& stereo, size_t skip)
{
    std::vector<float> left;
    for (size_t i = 2 * skip; i < stereo.size(); i += 2)
        left.push_back(stereo[i]);
    return left;
}
} // namespace

TEST(BasicOscillatorHardSync, TheSlaveRepeatsWithTheMastersPeriod)
{
    // A master of exactly 128 frames per cycle (375 Hz at 48 kHz): whatever the slave's pitch,
    // all energy lies on the master's harmonics (bins of 64 in 8192 frames).
    for (float slave : {0.8f, 1.37f, 3.3f})
    {
        STableVoice v;
        v.in.increment = slave;
        v.in.sync = true;
        v.in.masterIncrement = 1 << 20;
        // The first master cycle still glides up from increment 0: skip it and the frame after.
        const std::vector<float> x = LeftChannel(v.Render(8192 / 32 + 16), 256);
        const std::vector<double> p = PowerSpectrum(std::vector<float>(x.begin(), x.begin() + 8192));
        double on = 0.0, off = 0.0;
        for (size_t k = 1; k < p.size(); ++k)
            (k % 64 == 0 ? on : off) += p[k];
        EXPECT_LT(off, on * 1e-6) << "slave " << slave;
        EXPECT_GT(on, 0.0);
        // Without sync the same slave is off the master's grid.
        STableVoice free;
        free.in.increment = slave;
        const std::vector<float> y = LeftChannel(free.Render(8192 / 32 + 16), 256);
        const std::vector<double> q = PowerSpectrum(std::vector<float>(y.begin(), y.begin() + 8192));
        double offFree = 0.0, onFree = 0.0;
        for (size_t k = 1; k < q.size(); ++k)
            (k % 64 == 0 ? onFree : offFree) += q[k];
        EXPECT_GT(offFree, onFree * 1e-2) << "slave " << slave;
    }
}

TEST(BasicOscillatorHardSync, MasterAtTheSlavesIncrementOrStillRunsFree)
{
    // Master increment 0 never wraps: bit for bit the free-running voice.
    STableVoice synced, free;
    synced.in.sync = true;
    synced.in.masterIncrement = 0;
    synced.state.syncPhase[0] = 12345;
    EXPECT_EQ(free.Render(20), synced.Render(20));
    EXPECT_EQ(free.state.phase[0], synced.state.phase[0]);
    EXPECT_EQ(12345, synced.state.syncPhase[0]);

    // A master with the slave's increment and start phase: within one phase unit of free running.
    STableVoice a, b;
    const int32_t inc = TruncToInt(a.in.increment * 65536.0f);
    a.state.previousIncrement[0] = b.state.previousIncrement[0] = inc;
    a.state.phase[0] = b.state.phase[0] = a.state.syncPhase[0] = 777;
    a.in.sync = true;
    a.in.masterIncrement = inc;
    for (int block = 0; block < 400; ++block)
    {
        a.Render();
        b.Render();
        ASSERT_LE(std::abs(a.state.phase[0] - b.state.phase[0]), 1) << block;
    }
}

TEST(BasicOscillatorHardSync, RestartPhaseStaysInsideTheCycle)
{
    // Negative, whole-cycle and extreme master increments restart at a masked phase: every read
    // stays inside the table and every stored phase inside the cycle.
    for (int32_t m : {-(1 << 20), static_cast<int32_t>(0x8000000), INT32_MIN, INT32_MAX, 0x7FFFFFF})
        for (float slave : {1.37f, -2.0f, 700.0f})
        {
            STableVoice v;
            v.in.increment = slave;
            v.in.sync = true;
            v.in.masterIncrement = m;
            for (float y : v.Render(8))
                ASSERT_TRUE(std::isfinite(y) && std::fabs(y) < 4.0f) << m << " " << slave;
            EXPECT_EQ(v.state.phase[0], v.state.phase[0] & static_cast<int32_t>(kOscillatorPhaseMask));
            EXPECT_EQ(v.state.syncPhase[0], v.state.syncPhase[0] & static_cast<int32_t>(kOscillatorPhaseMask));
        }
}

namespace
{
// Every band a pure sine with zero differences, so band position does not matter.
const std::vector<float>& SineTables()
{
    static const std::vector<float> t = [] {
        BuildStaticTables();
        std::vector<float> d(CWaveTableManager::GetBandTableSize() + 64, 0.0f);
        for (int b = 0; b <= 44; ++b)
        {
            const int n = BandLevelLength[b];
            for (int i = 0; i < n + 4; ++i)
                d[BandLevelOffset[b] + 2 * i] = static_cast<float>(std::sin(2.0 * M_PI * (i % n) / n));
        }
        return d;
    }();
    return t;
}
} // namespace

TEST(BasicOscillatorAmplitudeInput, RingModulationLeavesTheSumAndDifferenceOnly)
{
    // Carrier on bin 512 of 8192 frames (increment 128), modulator on bin 64.
    constexpr int kFrames = 8192;
    std::vector<float> input(2 * (kFrames + 256));
    for (size_t i = 0; i < input.size() / 2; ++i)
        input[2 * i] = input[2 * i + 1] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 64.0 * i / kFrames));
    STableVoice v;
    v.in.bandTables = SineTables().data();
    v.in.increment = 128.0f;
    v.in.amMode = 0;
    std::vector<float> x;
    for (int b = 0; b < (kFrames + 256) / 32; ++b)
    {
        v.in.amInput = input.data() + 2 * 32 * b;
        const std::vector<float> out = v.Render();
        for (int f = 0; f < 32; ++f)
            x.push_back(out[2 * f]);
    }
    // The output lags the input by one frame; the whole signal moves with it, so skip a block.
    const std::vector<double> p = PowerSpectrum(std::vector<float>(x.begin() + 256, x.begin() + 256 + kFrames));
    const double side = std::min(p[448], p[576]);
    EXPECT_GT(side, 0.0);
    EXPECT_LT(p[512], side * 1e-6);
    double other = 0.0;
    for (size_t k = 1; k < p.size(); ++k)
        if (k != 448 && k != 576)
            other += p[k];
    EXPECT_LT(other, side * 1e-6);
}

TEST(BasicOscillatorAmplitudeInput, ModesOnKnownInputs)
{
    std::vector<float> ones(64, 1.0f), silence(64, 0.0f), half(64, 0.25f);
    STableVoice plain;
    const std::vector<float> reference = plain.Render(3);
    {
        // Ring with 1 on both channels is the loop without the input, bit for bit.
        STableVoice v;
        v.in.amInput = ones.data();
        v.in.amMode = 0;
        EXPECT_EQ(reference, v.Render(3));
        // Ring with silence is silence.
        v.in.amInput = silence.data();
        for (float y : v.Render())
            EXPECT_EQ(0.0f, y);
    }
    {
        // Mix adds half the channel sum before the gains.
        STableVoice v;
        v.in.amInput = half.data();
        v.in.amMode = 1;
        v.in.panStart = v.in.panTarget = 0.0f;
        STableVoice w;
        w.in.panStart = w.in.panTarget = 0.0f;
        const std::vector<float> a = v.Render(2), b = w.Render(2);
        for (size_t i = 64; i < a.size(); i += 2)
            EXPECT_FLOAT_EQ(b[i] + 0.25f, a[i]) << i;
    }
    {
        // Mix through: gains carry the pan alone; scale x S plus the level gliding 0 -> 1.
        STableVoice v, w;
        v.in.amInput = half.data();
        v.in.amMode = 2;
        v.in.amScale = 0.5f / 4.0f;
        v.in.levelStart = v.in.levelTarget = 1.0f;
        v.in.amLevelStart = 0.0f;
        v.in.amLevelStep = 1.0f / 32.0f;
        v.in.panStart = v.in.panTarget = 0.0f;
        w.in.levelStart = 0.0f;
        w.in.panStart = w.in.panTarget = 0.0f;
        const std::vector<float> a = v.Render(), b = w.Render();
        for (int f = 0; f < 32; ++f)
            EXPECT_NEAR(0.0625f + b[2 * f], a[2 * f], 1e-6f) << f;
    }
}

TEST(BasicOscillatorFmInput, SineModulationGivesBesselSidebands)
{
    // Carrier on bin 512 of 8192 frames, modulator on bin 64, index 2 in both modes: linear FM
    // swings the increment by x = 1 + 0.25 sin (deviation 0.25 x 512 bins = 2 x 64); phase
    // modulation moves the read by (1/pi) sin cycles, 2 radians.
    constexpr int kFrames = 8192;
    constexpr double kBeta = 2.0;
    for (bool linear : {true, false})
    {
        std::vector<float> input(2 * (kFrames + 512));
        for (size_t i = 0; i < input.size() / 2; ++i)
        {
            const double m = std::sin(2.0 * M_PI * 64.0 * static_cast<double>(i) / kFrames);
            const double x = linear ? 1.0 + 0.25 * m : m / M_PI;
            input[2 * i] = input[2 * i + 1] = static_cast<float>(0.5 * x);
        }
        STableVoice v;
        v.in.bandTables = SineTables().data();
        v.in.increment = 128.0f;
        v.in.linearFm = linear;
        std::vector<float> y;
        for (int b = 0; b < (kFrames + 512) / 32; ++b)
        {
            v.in.fmInput = input.data() + 2 * 32 * b;
            const std::vector<float> out = v.Render();
            for (int f = 0; f < 32; ++f)
                y.push_back(out[2 * f]);
        }
        const std::vector<double> p = PowerSpectrum(std::vector<float>(y.begin() + 512, y.begin() + 512 + kFrames));
        double total = 0.0;
        for (double e : p)
            total += e;
        int checked = 0;
        for (int n = -8; n <= 8; ++n)
        {
            const double j = std::cyl_bessel_j(std::abs(n), kBeta);
            const double expectedDb = 10.0 * std::log10(j * j);
            if (expectedDb < -40.0)
                continue;
            const double measuredDb = 10.0 * std::log10(p[512 + 64 * n] / total);
            EXPECT_NEAR(expectedDb, measuredDb, 0.5) << (linear ? "linear" : "phase") << " sideband " << n;
            ++checked;
        }
        EXPECT_GE(checked, 7);
    }
}

TEST(BasicOscillatorFmInput, KnownInputs)
{
    std::vector<float> half(64, 0.5f), nan(64, kNaN), whole(64, 1.0f), quarter(64, 0.25f);
    {
        // Linear FM at x = 1 with a steady increment plays the plain loop.
        STableVoice plain, fm;
        plain.state.previousIncrement[0] = fm.state.previousIncrement[0] = TruncToInt(1.37f * 65536.0f);
        fm.in.fmInput = half.data();
        EXPECT_EQ(plain.Render(10), fm.Render(10));
        EXPECT_EQ(plain.state.phase[0], fm.state.phase[0]);
    }
    {
        // Not-a-number input holds the phase in linear FM.
        STableVoice v;
        v.in.fmInput = nan.data();
        v.Render();
        const int32_t held = v.state.phase[0];
        v.Render(3);
        EXPECT_EQ(held, v.state.phase[0]);
        // With hard sync too, between restarts (master 0 never restarts).
        v.in.sync = true;
        v.in.masterIncrement = 0;
        v.Render(3);
        EXPECT_EQ(held, v.state.phase[0]);
    }
    {
        // Phase modulation by whole cycles reads the unmodulated positions; half a cycle
        // reads half a cycle away (a sine flips its sign).
        STableVoice plain, pm, flip;
        for (STableVoice* v : {&plain, &pm, &flip})
            v->in.bandTables = SineTables().data();
        pm.in.fmInput = whole.data();
        pm.in.linearFm = false;
        flip.in.fmInput = quarter.data();
        flip.in.linearFm = false;
        const std::vector<float> a = plain.Render(4), b = pm.Render(4), c = flip.Render(4);
        EXPECT_EQ(a, b);
        for (size_t i = 2; i < a.size(); ++i)
            EXPECT_NEAR(-a[i], c[i], 2e-3f) << i;
        EXPECT_EQ(plain.state.phase[0], flip.state.phase[0]);
    }
}
