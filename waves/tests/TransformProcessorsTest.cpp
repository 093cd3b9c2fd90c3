/*
 * Checks the transform processors of types 4 to 8 against slow reference functions, closed
 * formulas and settings that must change nothing. At works out the parameters for a position, a
 * reference renders one cycle of N samples from them, and Render's result must match bit for bit.
 * Phases are whole numbers with 65536 units a sample and 2^27 a cycle. Some state is process-wide
 * and has to be set before a render: BuildEnvelopeCurveSet for the Bender's curves, the window
 * list for the Sync, and a library whose frames the Modulator reads.
 */
#include "waves/TransformProcessors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "dsp/DspTables.h"
#include "foundation/Numeric.h"
#include "waves/VelmoraWavetable.h"
#include "waves/WaveTableManager.h"
#include "waves/Waveform.h"

namespace
{
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr int N = 2048;
constexpr int64_t kCycle = int64_t{1} << 27;

struct ProcessorDeleter
{
    void operator()(CWaveformProcessor* p) const { p->Release(); }
};
using Ptr = std::unique_ptr<CWaveformProcessor, ProcessorDeleter>;

std::vector<float> Wave(int seed)
{
    std::vector<float> w(N);
    for (int i = 0; i < N; ++i)
        w[i] = std::sin(6.2831853f * static_cast<float>((seed + 1) * i) / N) * 0.7f +
               0.35f * std::cos(6.2831853f * static_cast<float>(5 * i + seed * 11) / N);
    return w;
}

// A library with two waveform frames for the Modulator, and a wavetable that uses it.
struct SLibrary
{
    // Declared before table, which is built with its address, so that table is destroyed first.
    CWaveTableManager library;
    CVelmoraWavetable table{0, "T", "F", &library, "/t/T.vlwt"};
    std::vector<std::vector<float>> frames;
    SLibrary()
    {
        for (int f = 0; f < 2; ++f)
        {
            frames.push_back(Wave(7 + f * 3));
            library.AddWaveformFrame(new CWaveform(&library, frames.back().data()));
        }
    }
};

// Lives for the suite only: a library left alive would keep its process-wide schemas registered
// for the tests that follow in the same program.
std::unique_ptr<SLibrary> g_library;

// Builds the library on first use, and again if it is called after the suite has reset it.
// Processors are created with a pointer to its table, so they have to be released before that
// reset.
SLibrary& Library()
{
    if (!g_library)
        g_library = std::make_unique<SLibrary>();
    return *g_library;
}

// The engine's six windows written from their formulas: rising halves, and falling halves
// that are the rising ones reversed.
struct SWindows
{
    std::vector<std::vector<float>> rise, fall;
    SWindows()
    {
        const double pi = 3.14159265358979323846;
        for (int w = 0; w < 6; ++w)
        {
            std::vector<float> r(1025), f(1025);
            for (int i = 0; i <= 1024; ++i)
            {
                const double x = pi * i / 1024.0;
                double v = 1.0;
                switch (w)
                {
                case 1: v = i / 1024.0; break;
                case 2: v = 0.5 - 0.5 * std::cos(x); break;
                case 3: v = std::sin(pi * i / 2048.0); break;
                case 4: v = std::exp(-(i - 1024.0) * (i - 1024.0) * 25.0 / 524288.0); break;
                case 5:
                    // The five terms add up to 1 at the end and to about -0.0004 at the start, so
                    // this window dips slightly below zero.
                    v = 0.21557894 - 0.41663158 * std::cos(x) + 0.27726316 * std::cos(2 * x) -
                        0.083578944 * std::cos(3 * x) + 0.006947368 * std::cos(4 * x);
                    break;
                default: break;
                }
                r[i] = static_cast<float>(v);
            }
            for (int i = 0; i <= 1024; ++i)
                f[i] = r[1024 - i];
            rise.push_back(r);
            fall.push_back(f);
        }
    }
    void Register() const
    {
        // Starts from an empty list so that windows left by another test cannot mix in. The
        // pointers lead into the static object of Windows(), which lives until the program ends.
        ClearProcessorWindows();
        for (int w = 0; w < 6; ++w)
            SetProcessorWindow(w, rise[w].data(), fall[w].data());
    }
};

const SWindows& Windows()
{
    static SWindows windows;
    return windows;
}

// ---- The slow references, written from the steps ------------------------------------------

int64_t Wrap(int64_t phase) { return ((phase % kCycle) + kCycle) % kCycle; }

// Linear read at a phase that may be negative or past the cycle. Phase -32768 wraps to sample 2047
// with fraction 0.5, so the result lies halfway between the last sample and the first, which j
// reaches by wrapping to 0.
float Read(const float* cycle, int64_t phase)
{
    const int64_t p = Wrap(phase);
    const int64_t i = p / 65536;
    const int64_t j = (i + 1) % N;
    const float fraction = static_cast<float>(p % 65536) / 65536.0f;
    return cycle[i] + (cycle[j] - cycle[i]) * fraction;
}

// Turns a float into a list index 0 to hi. The range is tested before the cast because casting NaN
// or 1e10 to int is undefined; 2.5 gives 2, and values from hi up give hi.
int Choice(float v, int hi)
{
    if (std::isnan(v) || v < 0.0f)
        return 0;
    return v >= static_cast<float>(hi) ? hi : static_cast<int>(v);
}

float Unit(float v) { return std::isnan(v) || v < 0.0f ? 0.0f : std::min(v, 1.0f); }

// Speed on a pitch scale of 1536 units an octave: 0.5 gives exactly 65536, one sample a step, and
// 1 gives 4096 units, 2 2/3 octaves up or about 6.35 samples a step.
int64_t Step(float p)
{
    const int32_t s = TruncToInt((p - 0.5f) * 8192.0f);
    return TruncToInt(std::pow(2.0, s / 1536.0) * 65536.0);
}

// Parameter 0.5 is the start of the cycle. 0 and 1 both give half a cycle, since -2^26 wraps to
// 2^26.
int64_t Start(float p) { return Wrap(TruncToInt((p - 0.5f) * 134217728.0f)); }

// Parameters at a position, by a straight scan of the keyframes.
struct SAt
{
    std::vector<float> p;
    // Points at keyframe 0's values inside the processor, not at a copy, so it holds only while
    // the keyframes stay in place. Choices such as modes are read from here because a blend of two
    // list indices would mean nothing.
    const float* shared;
};

SAt At(CWaveformProcessor& proc, float x)
{
    const int n = proc.GetKeyframeCount();
    if (std::isnan(x))
        x = 0.0f;
    int k0 = 0;
    for (int k = 0; k < n; ++k)
        if (x >= proc.GetKeyframePosition(k))
            k0 = k;
    const int k1 = std::min(k0 + 1, n - 1);
    // After the last keyframe k1 equals k0, so the blend returns that keyframe's own values. For
    // keyframes at 0, 0.3 and 1, x = 0.15 gives t = 0.5 between the first two.
    const float span = (k0 + 1 < n ? proc.GetKeyframePosition(k0 + 1) : 1.0f) - proc.GetKeyframePosition(k0);
    float t = (n > 1 && span > 0.0f) ? (x - proc.GetKeyframePosition(k0)) / span : 0.0f;
    t = std::isnan(t) || t < 0.0f ? 0.0f : std::min(t, 1.0f);
    SAt at;
    for (int j = 0; j < proc.GetParameterCount(); ++j)
    {
        const float a = proc.GetKeyframe(k0).parameters[j];
        const float b = proc.GetKeyframe(k1).parameters[j];
        at.p.push_back(a + (b - a) * t);
    }
    at.shared = proc.GetKeyframe(0).parameters;
    return at;
}

// A smoother over a sample-and-hold that is rounded to steps. j is the held sample, i the one that
// follows it and h the phase at which they change over.
void LoFi(const SAt& at, const float* in, float* out)
{
    // exp(-6.9078 / n) leaves a thousandth of a difference after n samples, with n from 1 to 1024.
    // c is used while the output rises towards its target and m while it falls.
    const float c = std::exp(-6.9078f / (Unit(at.p[0]) * 1023.0f + 1.0f));
    const float m = std::exp(-6.9078f / (Unit(at.p[2]) * 1023.0f + 1.0f));
    const float w = Unit(at.p[4]) * 1023.0f + 1.0f;
    // Step size from 1/128 at parameter 0 to 64/128 at 1. Unit keeps the parameter in range, so e
    // cannot reach 0 and its reciprocal stays finite.
    const float e = (Unit(at.p[5]) * 63.0f + 1.0f) / 128.0f;
    const float f = 1.0f / e;
    const float mix = at.p[6];
    float j = in[0];
    int64_t h = TruncToInt(w * 65536.0f);
    float i = Read(in, h);
    float s = 0.0f;
    for (int n = 0; n < N; ++n)
    {
        const float k = std::trunc(j * f) * e;
        s = s >= k ? k * (1.0f - m) + s * m : k * (1.0f - c) + s * c;
        out[n] = (1.0f - mix) * in[n] + s * mix;
        // Tests the phase of the next sample, so with a hold of 1 the change after n = 0 makes n =
        // 1 use in[1]. The hold is at least one sample, so one change a pass is enough.
        if (int64_t{n + 1} * 65536 >= h)
        {
            j = i;
            h += TruncToInt(w * 65536.0f);
            i = Read(in, h);
        }
    }
}

void Shifter(const SAt& at, const float* in, float* out)
{
    const int phaseMode = Choice(at.shared[1], 2);
    const int levelMode = Choice(at.shared[3], 2);
    const bool invert = !std::isnan(at.shared[4]) && TruncToInt(at.shared[4]) != 0;
    // Inverting flips the sign of the mix alone, so at full mix the output is 2 x in - v, not -v.
    const float mix = invert ? -at.p[5] : at.p[5];
    for (int n = 0; n < N; ++n)
    {
        const int64_t off = int64_t{TruncToInt((at.p[0] - 0.5f) * 268435456.0f)} + int64_t{n} * 65536;
        int64_t q = off;
        // One correction on either side: mode 0 wraps, 1 holds at the end and 2 mirrors. Phase
        // kCycle itself goes through unchanged, and Read wraps it to sample 0.
        if (off < 0)
            q = phaseMode == 0 ? off + kCycle : phaseMode == 1 ? 0 : -off;
        else if (off > kCycle)
            q = phaseMode == 0 ? off - kCycle : phaseMode == 1 ? kCycle : 2 * kCycle - off;
        float v = Read(in, q) + (at.p[2] - 0.5f) * 2.0f;
        // The level gets the same three choices, applied once. For v = -1.25 they give 0.75, -1
        // and -0.75.
        if (v > 1.0f)
            v = levelMode == 0 ? v - 2.0f : levelMode == 1 ? 1.0f : 2.0f - v;
        else if (v < -1.0f)
            v = levelMode == 0 ? v + 2.0f : levelMode == 1 ? -1.0f : -2.0f - v;
        out[n] = (1.0f - mix) * in[n] + v * mix;
    }
}

void Modulator(const SAt& at, const float* in, float* out)
{
    const int mode = Choice(at.shared[0], 2);
    const int32_t number = TruncToInt(at.shared[1]);
    const float* table = Library().frames[number == 1 ? 1 : 0].data();
    const float depth = (at.p[2] - 0.5f) * 2.0f;
    const float offset = (at.p[5] - 0.5f) * 2.0f;
    const float mix = at.p[6];
    int64_t phi = Start(at.p[4]);
    int64_t psi = 0;
    for (int n = 0; n < N; ++n)
    {
        const float k = Read(table, phi) * depth + offset;
        phi = Wrap(phi + Step(at.p[3]));
        // k is a factor in mode 0, a read speed in samples a step in mode 1 and a phase offset in
        // cycles in mode 2.
        if (mode == 0)
            out[n] = k * in[n] * mix + (1.0f - mix) * in[n];
        else if (mode == 1)
        {
            out[n] = Read(in, psi) * mix + (1.0f - mix) * in[n];
            // Added after the read, so the first sample comes from phase 0. psi is left unwrapped:
            // 64 bits have ample room and Read wraps it.
            psi += TruncToInt(k * 65536.0f);
        }
        else
            out[n] = Read(in, int64_t{n} * 65536 + TruncToInt(k * 134217728.0f)) * mix + (1.0f - mix) * in[n];
    }
}

// Stretches a curve of 1024 steps over e samples. e must be at least 1, which Sync ensures with d
// + 1; at j = e the position is 1024, so the neighbour is held at the last point.
float WindowAt(const std::vector<float>& curve, int j, int e)
{
    const float pos = static_cast<float>(j * 1024) / static_cast<float>(e);
    const int i = static_cast<int>(pos);
    const int next = i + 1 > 1024 ? 1024 : i + 1;
    return curve[i] + (curve[next] - curve[i]) * (pos - static_cast<float>(i));
}

void Sync(const SAt& at, const float* in, float* out)
{
    const int w = Choice(at.shared[0], 5);
    // The two edges and the flat part add up to the cycle: e + f + e = 2048. Parameter 0.5 gives d
    // = 511, a rise over samples 0 to 512, full level to 1536 and the fall from 1537 on. At d = 0
    // no samples are left for the fall.
    const int d = std::clamp(TruncToInt(at.p[1] * 1022.0f), 0, 1022);
    const int e = d + 1;
    const int f = 2046 - 2 * d;
    std::vector<float> window(N);
    for (int n = 0; n <= e; ++n)
        window[n] = WindowAt(Windows().rise[w], n, e);
    for (int n = e + 1; n <= e + f; ++n)
        window[n] = 1.0f;
    for (int n = e + f + 1; n < N; ++n)
        window[n] = WindowAt(Windows().fall[w], n - e - f, e);
    int64_t psi = Start(at.p[3]);
    for (int n = 0; n < N; ++n)
    {
        out[n] = window[n] * Read(in, psi) * at.p[4] + (1.0f - at.p[4]) * in[n];
        psi = Wrap(psi + Step(at.p[2]));
    }
}

void Bender(const SAt& at, const float* in, float* out)
{
    const float bend = std::isnan(at.p[0]) ? 0.0f : std::clamp(at.p[0], 0.0f, 1.0f);
    // t is at most 2047, so t / 256 is at most 7 and the curve after it still exists among the
    // nine. Parameter 0.5 gives 1023: curve 3 blended 255/256 of the way to curve 4.
    const int t = static_cast<int>(bend * 2047.0f);
    const float* a = EnvelopeCurveSet[t / 256];
    const float* b = EnvelopeCurveSet[t / 256 + 1];
    const float blend = static_cast<float>(t % 256) / 256.0f;
    int64_t phi = Start(at.p[2]);
    for (int n = 0; n < N; ++n)
    {
        // 2^27 / 512 is 2^18, so x has 10 index bits and 8 fraction bits, and i + 1 reaches 1024
        // at most.
        const int64_t x = std::clamp<int64_t>(phi / 512, 0, 262143);
        const int64_t i = x / 256;
        const float fr = static_cast<float>(x % 256) / 256.0f;
        const float ya = a[i] + (a[i + 1] - a[i]) * fr;
        const float yb = b[i] + (b[i + 1] - b[i]) * fr;
        const float y = ya + (yb - ya) * blend;
        out[n] = Read(in, TruncToInt(y * 134217728.0f)) * at.p[3] + (1.0f - at.p[3]) * in[n];
        phi = Wrap(phi + Step(at.p[1]));
    }
}

using Reference = std::function<void(const SAt&, const float*, float*)>;

// Same bits, or NaN on both sides (a NaN parameter makes NaN samples either way).
bool SameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    for (size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0 && !(std::isnan(a[i]) && std::isnan(b[i])))
            return false;
    return true;
}

Ptr Make(int type, const std::vector<float>& layout)
{
    Ptr p(CreateWaveformProcessor(type, &Library().table, false));
    for (float x : layout)
        p->InsertKeyframe(x, 0.5f, nullptr, 0, nullptr);
    return p;
}

std::vector<float> Render(CWaveformProcessor& p, float x, const std::vector<float>& in)
{
    std::vector<float> out(N, 99.0f);
    p.Process(x, in.data(), out.data());
    return out;
}

struct SProcessorCase
{
    const char* name;
    int type;
    Reference reference;
    std::vector<float> sharedValues; // tried on every shared parameter in turn
};
} // namespace

// Each transform against its reference over parameter values in and out of range, shared
// choices past their lists, keyframe layouts and positions off the axis.
class TransformProcessors : public ::testing::Test
{
protected:
    static void TearDownTestSuite() { g_library.reset(); }
};

TEST_F(TransformProcessors, ProcessMatchesReferenceBitForBit)
{
    BuildEnvelopeCurveSet();
    Windows().Register();
    const std::vector<SProcessorCase> cases = {
        {"LoFi", 4, LoFi, {0, 1}},
        {"Shifter", 5, Shifter, {0, 0.5f, 1, 2, 2.5f, 3, 7, -1, kNaN, 1e10f}},
        {"Modulator", 6, Modulator, {0, 1, 1.5f, 2, 3, 9, -1, kNaN}},
        {"Sync", 7, Sync, {0, 1, 2, 3, 4, 5, 5.5f, 6, 99, -1, kNaN}},
        {"Bender", 8, Bender, {0}},
    };
    const std::vector<float> values = {0, 0.5f, 1, 1.7f, -0.4f, -3, 40, kNaN};
    const std::vector<std::vector<float>> layouts = {{0}, {0, 1}, {0, 0.3f, 1}};
    const std::vector<float> positions = {0, 0.15f, 0.3f, 0.5f, 0.8f, 1, 3, -1, kNaN};
    const std::vector<float> in = Wave(2);
    for (const SProcessorCase& c : cases)
        for (const auto& layout : layouts)
        {
            Ptr p = Make(c.type, layout);
            const int count = p->GetParameterCount();
            std::vector<float> defaults(count);
            p->SetDefaultParameters(defaults.data());
            for (int j = 0; j < count; ++j)
            {
                const bool shared = p->IsSharedParameter(j);
                for (float v : shared ? c.sharedValues : values)
                {
                    // Keyframe 0: defaults with parameter j set; later keyframes: other values.
                    for (int k = 0; k < p->GetKeyframeCount(); ++k)
                        for (int i = 0; i < count; ++i)
                            p->GetKeyframe(k).parameters[i] =
                                p->IsSharedParameter(i) || k == 0 ? defaults[i]
                                                                  : 0.2f + 0.13f * static_cast<float>(i + 2 * k);
                    // Written straight into the keyframe, so values out of range reach Process
                    // without passing through SetParameter. A shared parameter is set on the later
                    // keyframes too, so they agree with keyframe 0.
                    for (int k = 0; k < p->GetKeyframeCount(); ++k)
                        if (shared || k == 0)
                            p->GetKeyframe(k).parameters[j] = v;
                    for (float x : positions)
                    {
                        std::vector<float> want(N);
                        c.reference(At(*p, x), in.data(), want.data());
                        ASSERT_TRUE(SameBits(Render(*p, x, in), want))
                            << c.name << " keyframes " << layout.size() << " parameter " << j << " = " << v
                            << " at " << x;
                    }
                }
            }
        }
}

// Settings that leave the wave as it is, and the Shifter's level edges.
TEST_F(TransformProcessors, NeutralSettingsAndLevelEdges)
{
    BuildEnvelopeCurveSet();
    Windows().Register();
    struct SRow
    {
        const char* name;
        int type;
        std::vector<std::pair<int, float>> set;
    };
    // Why these are neutral: parameter 0 at 1 moves the Shifter by a whole cycle; depth 0 leaves
    // only the offset, so k is 1 or 0; the Sync row has a flat window, speed 1 and start 0.
    const std::vector<SRow> neutral = {
        {"Shifter defaults", 5, {}},
        {"Shifter one cycle later, wrap", 5, {{0, 1.0f}}},
        {"Modulator amplitude k = 1", 6, {{0, 0}, {2, 0.5f}, {5, 1.0f}}},
        {"Modulator phase k = 0", 6, {{0, 2}, {2, 0.5f}, {5, 0.5f}}},
        {"Sync rectangle", 7, {{0, 0}, {2, 0.5f}, {3, 0.5f}}},
        {"Bender mix 0", 8, {{0, 0.8f}, {3, 0.0f}}},
    };
    const std::vector<float> in = Wave(4);
    for (const SRow& row : neutral)
    {
        Ptr p = Make(row.type, {0, 1});
        for (int k = 0; k < 2; ++k)
        {
            p->SetCurrentKeyframe(k);
            for (auto [index, value] : row.set)
                p->SetParameter(index, value);
        }
        for (float x : {0.0f, 0.4f, 1.0f})
            EXPECT_TRUE(SameBits(Render(*p, x, in), in)) << row.name << " at " << x;
    }

    // Parameter 2 at 1 adds 1 to this constant 0.5, so the level is 1.5 and the level modes have
    // to act.
    const std::vector<float> half(N, 0.5f);
    const float byMode[3] = {-0.5f, 1.0f, 0.5f}; // wrap, clip, fold of 1.5
    for (int mode = 0; mode < 3; ++mode)
    {
        Ptr p = Make(5, {0});
        p->SetParameter(2, 1.0f);
        p->SetParameter(3, static_cast<float>(mode));
        for (float v : Render(*p, 0, half))
            ASSERT_EQ(v, byMode[mode]) << mode;
    }
}

// The LoFi smoother at its defaults and the longest hold, against their closed forms.
TEST_F(TransformProcessors, LoFiSmoothsAndHolds)
{
    const std::vector<float> in = Wave(1);
    auto quantised = [](float v) { return std::trunc(v * 128.0f) / 128.0f; };
    Ptr p = Make(4, {0});
    std::vector<float> out = Render(*p, 0, in);
    float s = 0.0f;
    for (int n = 0; n < N; ++n)
    {
        // Both smoothing factors are 0.001 at the defaults, so rise and fall share one formula,
        // and the hold is one sample.
        s = 0.999f * quantised(in[n]) + 0.001f * s;
        ASSERT_NEAR(out[n], s, 2e-6) << n;
    }
    // A hold of 1024 samples: the first half of the cycle plays in[0] and the second in[1024]. The
    // first four samples of either half are skipped while the smoother closes in by a factor of
    // 1000 a sample.
    p->SetParameter(4, 1.0f);
    out = Render(*p, 0, in);
    for (int n = 4; n < N; ++n)
    {
        if (n >= 1024 && n < 1028) // a few samples to settle after the step
            continue;
        ASSERT_NEAR(out[n], quantised(in[n < 1024 ? 0 : 1024]), 2e-6) << n;
    }
}

// Values that used to index past tables, divide by zero or leave the output unwritten read
// as the nearest value of their range.
TEST_F(TransformProcessors, OutOfRangeValuesReadAsTheirRange)
{
    BuildEnvelopeCurveSet();
    Windows().Register();
    struct SRow
    {
        const char* what;
        int type;
        int index;
        float bad;
        float same;
    };
    // Taken as it is, -1/63 would make the LoFi's step size 0 and its reciprocal infinite.
    const std::vector<SRow> rows = {
        {"Sync edge past 1022", 7, 1, 3.0f, 1.0f},
        {"Sync edge NaN", 7, 1, kNaN, 0.0f},
        {"Sync window past the list", 7, 0, 40.0f, 5.0f},
        {"Sync window NaN", 7, 0, kNaN, 0.0f},
        {"LoFi step 0", 4, 5, -1.0f / 63.0f, 0.0f},
        {"LoFi step NaN", 4, 5, kNaN, 0.0f},
        {"LoFi hold past 1", 4, 4, 1e9f, 1.0f},
        {"LoFi negative rise", 4, 0, -2.0f, 0.0f},
        {"Shifter phase mode 3", 5, 1, 3.0f, 2.0f},
        {"Shifter level mode 9", 5, 3, 9.0f, 2.0f},
        {"Shifter level mode NaN", 5, 3, kNaN, 0.0f},
        {"Modulator mode 5", 6, 0, 5.0f, 2.0f},
        {"Modulator mode NaN", 6, 0, kNaN, 0.0f},
        {"Bender bend NaN", 8, 0, kNaN, 0.0f},
        {"Bender bend past 1", 8, 0, 7.0f, 1.0f},
    };
    const std::vector<float> in = Wave(3);
    for (const SRow& row : rows)
    {
        Ptr bad = Make(row.type, {0});
        Ptr same = Make(row.type, {0});
        bad->SetParameter(row.index, row.bad);
        same->SetParameter(row.index, row.same);
        const std::vector<float> got = Render(*bad, 0, in);
        // Needed beside the bit comparison, because SameBits lets NaN on both sides pass.
        EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](float v) { return std::isfinite(v); })) << row.what;
        EXPECT_TRUE(SameBits(got, Render(*same, 0, in))) << row.what;
    }
}

// Phases that leave the cycle wrap: a Modulator speeding its read backwards and a Bender
// whose curve reaches 1 read inside the cycle, the same as the phase one cycle away.
TEST_F(TransformProcessors, ReadPhasesWrap)
{
    BuildEnvelopeCurveSet();
    const std::vector<float> in = Wave(5);
    Ptr backwards = Make(6, {0});
    backwards->SetParameter(0, 1);     // frequency
    backwards->SetParameter(2, 0.5f);  // depth 0
    backwards->SetParameter(5, 0.25f); // k = -0.5: half speed backwards
    const std::vector<float> got = Render(*backwards, 0, in);
    EXPECT_EQ(got[0], in[0]);
    EXPECT_EQ(got[1], Read(in.data(), -32768));
    EXPECT_EQ(got[2], in[N - 1]);
    // The read moves back half a sample a step, so after 2047 steps it stands at -1023.5 samples,
    // written here in phase units.
    EXPECT_EQ(got[N - 1], Read(in.data(), -1023 * 65536 - 32768));

    // Curve 0 is 1 from its 16th point on: most of the cycle reads phase 2^27, sample 0.
    Ptr bent = Make(8, {0});
    bent->SetParameter(0, 0.0f);
    const std::vector<float> flat = Render(*bent, 0, in);
    // The Bender takes two samples for each curve point, so point 16 is reached at n = 32;
    // starting at 40 leaves some room.
    for (int n = 40; n < N; ++n)
        ASSERT_EQ(flat[n], in[0]) << n;
}

// Without the engine's window list every window is flat: the slave passes at full level.
TEST_F(TransformProcessors, SyncWithoutWindowsIsFlat)
{
    ClearProcessorWindows();
    const std::vector<float> in = Wave(6);
    Ptr p = Make(7, {0});
    p->SetParameter(0, 3);
    EXPECT_TRUE(SameBits(Render(*p, 0, in), in));
    // Fills the list again, which shows that window 3 does shape the wave and leaves the windows
    // in place for later tests.
    Windows().Register();
    EXPECT_FALSE(SameBits(Render(*p, 0, in), in));
}

// The Bender bends along the nine shape curves: rising from 0 to 1 as their formulas give.
TEST_F(TransformProcessors, PhaseCurvesAreTheShapeCurves)
{
    BuildEnvelopeCurveSet();
    auto expected = [](int c, int i) -> double {
        const double pi = 3.14159265358979323846;
        switch (c)
        {
        case 0: return i <= 15 ? 1.0 - std::pow(0.49, i) : 1.0;
        // 0.97996584^1024 is about 1e-9 and 0.99327685^1024 about 0.001; subtracting that floor
        // and dividing by the rest makes the curves run from 0 to 1.
        case 1: return 1.0 - (std::pow(0.97996584, i) - 1e-9) / (1.0 - 1e-9);
        case 2: return 1.0 - (std::pow(0.99327685, i) - 0.001) / 0.999;
        case 3: return std::sin(i * pi / 2048.0);
        case 4: return i / 1024.0;
        case 5: return 1.0 - std::cos(i * pi / 2048.0);
        // Curves 5 to 8 are curves 3 to 0 turned by half a turn: curve 8 - c at i is 1 minus curve
        // c at 1024 - i.
        case 6: return (std::pow(0.99327685, 1024 - i) - 0.001) / 0.999;
        case 7: return (std::pow(0.97996584, 1024 - i) - 1e-9) / (1.0 - 1e-9);
        default: return i >= 1009 ? std::pow(0.49, 1024 - i) : 0.0;
        }
    };
    for (int c = 0; c < 9; ++c)
        for (int i = 0; i <= 1024; ++i)
            ASSERT_NEAR(EnvelopeCurveSet[c][i], expected(c, i), 2e-6) << c << " " << i;
}

// Processing in place reads the input as it was.
TEST_F(TransformProcessors, InPlaceEqualsSeparateBuffers)
{
    BuildEnvelopeCurveSet();
    Windows().Register();
    const std::vector<float> in = Wave(8);
    for (int type = 4; type <= 8; ++type)
    {
        Ptr p(CreateWaveformProcessor(type, &Library().table, true));
        p->SetCurrentKeyframe(1);
        p->SetParameter(0, 0.3f);
        p->SetParameter(1, 0.7f);
        std::vector<float> buffer = in;
        // These transforms read samples away from the one they write, so unless the input is kept
        // first they would read their own output.
        p->Process(0.6f, buffer.data(), buffer.data());
        EXPECT_TRUE(SameBits(buffer, Render(*p, 0.6f, in))) << type;
        std::vector<float> out(N, 5.0f);
        p->Process(0.6f, nullptr, out.data());
        EXPECT_EQ(*std::max_element(out.begin(), out.end()), 0.0f) << type;
    }
}

// Names, types, shared parameters and defaults the wavetable file and editor rely on.
TEST_F(TransformProcessors, FactoryTypesAndDefaults)
{
    struct SRow
    {
        int type;
        const char* name;
        std::vector<float> defaults;
        std::vector<int> shared;
    };
    const std::vector<SRow> rows = {
        {4, "LoFi", {0, 1, 0, 1, 0, 0, 1}, {1, 3}},
        {5, "Shifter", {0.5f, 0, 0.5f, 0, 0, 1}, {1, 3, 4}},
        {6, "Modulator", {2, 0, 1, 0.5f, 0.5f, 0.5f, 1}, {0, 1}},
        {7, "Sync", {1, 0.5f, 0.5f, 0.5f, 1}, {0}},
        {8, "Bender", {0.5f, 0.5f, 0.5f, 1}, {}},
    };
    for (const SRow& row : rows)
    {
        Ptr p(CreateWaveformProcessor(row.type, &Library().table, true));
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(p->GetName(), row.name);
        EXPECT_EQ(p->GetType(), row.type);
        EXPECT_EQ(p->GetKind(), 1);
        ASSERT_EQ(p->GetParameterCount(), static_cast<int>(row.defaults.size()));
        ASSERT_EQ(p->GetKeyframeCount(), 2);
        for (int j = 0; j < p->GetParameterCount(); ++j)
        {
            EXPECT_EQ(p->GetKeyframe(1).parameters[j], row.defaults[j]) << row.name << " " << j;
            // Listed indices must be shared and unlisted ones must not, so a change either way
            // fails.
            EXPECT_EQ(p->IsSharedParameter(j), std::count(row.shared.begin(), row.shared.end(), j) == 1)
                << row.name << " " << j;
        }
        Ptr clone(p->Clone(&Library().table));
        EXPECT_FALSE(clone->Differs(p.get()));
    }
}
