/*
 * Checks a processor that blends keyframe waves and one that shapes an input wave with blended
 * keyframe parameters. The helpers build repeatable waves and a source holding them, and work out
 * the expected output: a position becomes two keyframes and a fraction, and the interpolation mode
 * decides how the two waves combine. The two reference tests compare the processors' output with
 * this bit for bit over ordinary, out-of-range and NaN settings. The other tests cover inserting,
 * deleting, filling, cloning and converting keyframes, and the shaper's mix and gain.
 */
#include "waves/WaveSourceProcessor.h"
#include "waves/VelmoraWavetable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "dsp/DspTables.h"
#include "dsp/Fft.h"
#include "waves/tests/ProcessorReference.h"
#include "dsp/WaveshaperCurves.h"

namespace
{
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr int N = 2048;
constexpr int kBins = 1025;

// Lets a unique_ptr give a processor back through Release() instead of delete.
struct ProcessorDeleter
{
    void operator()(CWaveformProcessor* p) const { p->Release(); }
};
template <class T> using Ptr = std::unique_ptr<T, ProcessorDeleter>;

// Built on first use and shared by the tests that don't change their table. Being static, it
// outlives the processors the tests create on it.
CVelmoraWavetable& Table()
{
    static CVelmoraWavetable table(0, "T", "F", nullptr, "/t/T.vlwt");
    return table;
}

// The seed sets both the cycle count and the phase of the second part, so a mixed-up keyframe
// shows in the comparison. The same seed gives the same samples again, which lets tests rebuild an
// expected wave instead of keeping it.
std::vector<float> Wave(int seed)
{
    std::vector<float> w(N);
    for (int i = 0; i < N; ++i)
        w[i] = std::sin(6.2831853f * static_cast<float>((seed + 1) * i) / N) * 0.6f +
               0.3f * std::cos(6.2831853f * static_cast<float>(3 * i + seed * 7) / N);
    return w;
}

// Keyframe i holds Wave(i), so positions must ascend for the indices to match. An empty list gives
// a source without keyframes, which the caller fills itself.
Ptr<CWaveSourceProcessor> MakeSource(const std::vector<float>& positions)
{
    Ptr<CWaveSourceProcessor> p(static_cast<CWaveSourceProcessor*>(CreateWaveformProcessor(0, &Table(), false)));
    for (size_t i = 0; i < positions.size(); ++i)
    {
        const std::vector<float> w = Wave(static_cast<int>(i));
        p->InsertKeyframe(positions[i], 0.5f, nullptr, 0, w.data());
    }
    return p;
}

// Choice read as written: NaN and below the range give its start, above it its end.
int Choice(float v, int hi)
{
    // NaN needs its own test because it fails both comparisons and would reach the cast, which is
    // undefined for it. Testing the upper end before the cast does the same for huge values. With
    // hi = 2, 0.5 gives 0 and both 2.5 and 7 give 2.
    if (std::isnan(v) || v < 0.0f)
        return 0;
    return v >= static_cast<float>(hi) ? hi : static_cast<int>(v);
}

using processorreference::Locate;
using processorreference::ReferenceMorph;

// Works out the wave expected at x: mode 0 holds the lower keyframe's wave, mode 1 blends
// linearly, and mode 2 hands over to ReferenceMorph(), the one case that reads phaseMode.
void ReferenceWaveSource(const std::vector<std::vector<float>>& waves, const std::vector<float>& positions,
                         float x, float interpolation, float phaseMode, float* out)
{
    int k0, k1;
    float t;
    Locate(positions, x, k0, k1, t);
    const int mode = Choice(interpolation, 2);
    if (mode == 2)
    {
        ReferenceMorph(waves[k0].data(), waves[k1].data(), waves[0].data(), t, Choice(phaseMode, 3), out);
        return;
    }
    if (mode == 0)
        t = 0.0f;
    // Without a blend the wave is copied, not multiplied by 1 and added to 0: that sum could turn
    // -0.0 into +0.0 and fail the bit comparison.
    for (int i = 0; i < N; ++i)
        out[i] = (t != 0.0f && k1 != k0) ? waves[k0][i] * (1.0f - t) + waves[k1][i] * t : waves[k0][i];
}

// Stricter than ==, as -0.0 and +0.0 differ here, while NaNs with equal bits match. The size test
// comes first so that memcmp stays inside both vectors.
bool SameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}
} // namespace

// The last layout ends at 0.6, so positions 0.75 and 1 lie past its last keyframe, and the
// single-keyframe layout has no neighbour to blend with.
TEST(WaveSourceProcessor, ProcessMatchesReferenceBitForBit)
{
    const std::vector<std::vector<float>> layouts = {{0}, {0, 1}, {0, 0.3f, 1}, {0, 0.25f, 0.5f, 0.6f}};
    const std::vector<float> modes = {0, 0.5f, 1, 2, 2.5f, 7, -1, kNaN};
    const std::vector<float> phaseModes = {0, 0.5f, 1, 2, 3, 9, kNaN};
    const std::vector<float> positions = {0, 0.1f, 0.3f, 0.5f, 0.55f, 0.75f, 1, 2, -1, kNaN};
    std::vector<float> got(N), want(N);
    for (const auto& layout : layouts)
    {
        auto p = MakeSource(layout);
        std::vector<std::vector<float>> waves;
        for (size_t i = 0; i < layout.size(); ++i)
            waves.push_back(Wave(static_cast<int>(i)));
        for (float mode : modes)
            for (float phase : phaseModes)
            {
                // The phase mode matters in mode 2 alone, so the other modes run once, with phase
                // 0. Three of the eight modes read as 2, giving 3 * 7 + 5 = 26 pairs per layout.
                if (Choice(mode, 2) != 2 && phase != 0.0f)
                    continue;
                p->SetParameter(2, mode);
                p->SetParameter(4, phase);
                for (float x : positions)
                {
                    // The expected waves stay within 0.9, so a sample that Process() leaves
                    // unwritten shows up as 99.
                    std::fill(got.begin(), got.end(), 99.0f);
                    p->Process(x, nullptr, got.data());
                    ReferenceWaveSource(waves, layout, x, mode, phase, want.data());
                    ASSERT_TRUE(SameBits(got, want)) << "keyframes " << layout.size() << " mode " << mode
                                                     << " phase " << phase << " at " << x;
                }
            }
    }
}

// Ones fading to zeros make the weights visible: a quarter of the way gives 1 * 0.75 + 0 * 0.25 =
// 0.75, which a float holds exactly.
TEST(WaveSourceProcessor, Morphs)
{
    std::vector<float> ones(N, 1.0f), zeros(N, 0.0f), out(N);
    Ptr<CWaveSourceProcessor> p(static_cast<CWaveSourceProcessor*>(CreateWaveformProcessor(0, &Table(), false)));
    p->InsertKeyframe(0, 0.5f, nullptr, 0, ones.data());
    p->InsertKeyframe(1, 0.5f, nullptr, 0, zeros.data());
    p->SetParameter(2, 1);
    p->Process(0.25f, nullptr, out.data());
    for (float v : out)
        ASSERT_EQ(v, 0.75f);
    p->SetParameter(2, 0); // step: keyframe 0's wave even halfway
    p->Process(0.5f, nullptr, out.data());
    for (float v : out)
        ASSERT_EQ(v, 1.0f);

    // Morphing a wave into itself in mode 2 must give that wave back at every tested position,
    // here within a tolerance instead of bit for bit.
    const std::vector<float> w = Wave(2);
    auto same = MakeSource({});
    same->InsertKeyframe(0, 0.5f, nullptr, 0, w.data());
    same->InsertKeyframe(1, 0.5f, nullptr, 0, w.data());
    same->SetParameter(2, 2);
    same->SetParameter(4, 1);
    for (float x : {0.0f, 0.3f, 0.5f, 1.0f})
    {
        same->Process(x, nullptr, out.data());
        for (int i = 0; i < N; ++i)
            ASSERT_NEAR(out[i], w[i], 1e-5) << x << " " << i;
    }
}

// A null wave asks for the blend at the new position. The halfway wave is therefore rendered
// before the insert, and must then turn up as keyframe 1 while the old keyframe 1 moves to index
// 2.
TEST(WaveSourceProcessor, InsertWithoutWaveMorphsNeighbours)
{
    auto p = MakeSource({0, 1});
    p->SetParameter(2, 1);
    std::vector<float> halfway(N);
    p->Process(0.5f, nullptr, halfway.data());
    EXPECT_EQ(p->InsertKeyframe(0.5f, 0.5f, nullptr, 0, nullptr), 1);
    ASSERT_EQ(p->GetKeyframeCount(), 3);
    EXPECT_TRUE(std::equal(halfway.begin(), halfway.end(), p->GetKeyframeWave(1)));
    const std::vector<float> second = Wave(1);
    EXPECT_TRUE(std::equal(second.begin(), second.end(), p->GetKeyframeWave(2)));
    // At an existing keyframe: no new keyframe, its wave stays.
    EXPECT_EQ(p->InsertKeyframe(0.5f, 0.5f, nullptr, 0, nullptr), 1);
    EXPECT_EQ(p->GetKeyframeCount(), 3);
    p->DeleteKeyframe(1);
    EXPECT_EQ(p->GetKeyframeCount(), 2);
    EXPECT_TRUE(std::equal(second.begin(), second.end(), p->GetKeyframeWave(1)));
}

TEST(WaveSourceProcessor, FillsAndCopies)
{
    std::vector<float> buffer(2 * N);
    for (int i = 0; i < 2 * N; ++i)
        buffer[i] = static_cast<float>(i) * 0.001f;
    auto p = MakeSource({});
    p->SetWavesFromBuffer(buffer.data(), 2 * N, N);
    ASSERT_EQ(p->GetKeyframeCount(), 2);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + N, p->GetKeyframeWave(0)));
    EXPECT_TRUE(std::equal(buffer.begin() + N, buffer.end(), p->GetKeyframeWave(1)));
    // 100 samples don't fill one period of 2048, so no keyframe is made. Process() must then write
    // silence over the 5.0 already in the buffer.
    auto shortOne = MakeSource({});
    shortOne->SetWavesFromBuffer(buffer.data(), 100, N);
    EXPECT_EQ(shortOne->GetKeyframeCount(), 0);
    std::vector<float> out(N, 5.0f);
    shortOne->Process(0.5f, nullptr, out.data());
    EXPECT_EQ(*std::max_element(out.begin(), out.end()), 0.0f);

    // The clone must own its waves: if it shared them, the spike written to p would change both
    // and Differs() would stay false.
    Ptr<CWaveformProcessor> clone(p->Clone(&Table()));
    EXPECT_FALSE(clone->Differs(p.get()));
    const float spike = 0.9f;
    p->SetCurrentKeyframe(1);
    p->WriteKeyframeWave(10, 1, &spike);
    EXPECT_EQ(p->GetKeyframeWave(1)[10], spike);
    EXPECT_TRUE(clone->Differs(p.get()));
    p->WriteKeyframeWave(N - 1, 5, &buffer[0]); // cut at the end of the wave
    // The sample was 4.095 before and buffer[0] is 0, so the zero proves that the part of the
    // write that fits was made.
    EXPECT_EQ(p->GetKeyframeWave(1)[N - 1], 0.0f);
}

// Periods other than 2048 are resampled cyclically; a converted source holds the other
// processor's frames as keyframe waves.
TEST(WaveSourceProcessor, ResamplesPeriodsAndConvertsProcessors)
{
    std::vector<float> buffer(3 * 512);
    // Each period is louder than the one before, at amplitudes 1, 2 and 3, so periods taken in the
    // wrong order would fail.
    for (int i = 0; i < 3 * 512; ++i)
        buffer[i] = std::sin(6.2831853f * static_cast<float>(i % 512) / 512.0f) * (1.0f + static_cast<float>(i / 512));
    auto p = MakeSource({});
    p->SetWavesFromBuffer(buffer.data(), 3 * 512 + 100, 512);
    ASSERT_EQ(p->GetKeyframeCount(), 3);
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < N; i += 4) // every fourth sample lands on a source point
            ASSERT_NEAR(p->GetKeyframeWave(k)[i], buffer[k * 512 + i / 4], 1e-6) << k << " " << i;

    // The frame count decides how many keyframes the conversion makes, so this test uses its own
    // table. Five frames lie 1 / 4 = 0.25 apart, from 0 to 1.
    CVelmoraWavetable table(0, "T", "F", nullptr, "/t/C.vlwt");
    table.SetFrameCount(5);
    Ptr<CWaveSourceProcessor> converted(
        static_cast<CWaveSourceProcessor*>(CreateWaveformProcessor(0, &table, false)));
    // Set before converting, since the loop below renders p in this mode and expects the converted
    // waves to be identical.
    p->SetParameter(2, 1);
    converted->ConvertFromProcessor(p.get());
    ASSERT_EQ(converted->GetKeyframeCount(), 5);
    std::vector<float> frame(N);
    for (int k = 0; k < 5; ++k)
    {
        p->Process(static_cast<float>(k) * 0.25f, nullptr, frame.data());
        EXPECT_TRUE(std::equal(frame.begin(), frame.end(), converted->GetKeyframeWave(k))) << k;
        EXPECT_FLOAT_EQ(converted->GetKeyframePosition(k), static_cast<float>(k) * 0.25f);
    }
}

TEST(WaveshaperProcessor, ProcessMatchesReferenceBitForBit)
{
    BuildStaticTables(); // the shaper curves a running synth builds at start-up
    const std::vector<float> in = Wave(3);
    std::vector<float> got(N), want(N);
    const std::vector<float> values = {0, 0.5f, 1, 1.7f, -0.4f, kNaN};
    const std::vector<float> shapes = {0, 0.5f, 1, 2, 5, 10, 11, 99, -1, kNaN};
    const std::vector<float> positions = {0, 0.25f, 0.5f, 1, 3, kNaN};
    Ptr<CWaveformProcessor> p(CreateWaveformProcessor(3, &Table(), true));
    for (float shape : shapes)
        for (float v : values)
        {
            p->SetParameter(6, shape);
            p->SetCurrentKeyframe(0);
            for (int j = 0; j < 5; ++j)
                p->SetParameter(j, v);
            // Keyframe 1 gets a different value for each parameter, 0.25 up to 0.65, so swapped
            // parameters show. With v = 1, parameter 0 at the halfway position is 1 + (0.25 - 1) *
            // 0.5 = 0.625.
            p->SetCurrentKeyframe(1);
            for (int j = 0; j < 5; ++j)
                p->SetParameter(j, 0.25f + 0.1f * static_cast<float>(j));
            for (float x : positions)
            {
                int k0, k1;
                float t;
                Locate({0, 1}, x, k0, k1, t);
                float at[5];
                for (int j = 0; j < 5; ++j)
                {
                    // Read back from the processor instead of taken from v, so the reference uses
                    // whatever value SetParameter() stored.
                    const float a = p->GetKeyframe(k0).parameters[j];
                    const float b = p->GetKeyframe(k1).parameters[j];
                    at[j] = a + (b - a) * t;
                }
                // The arguments don't follow parameter order: 4 comes before 2 and 3, and
                // parameter 1 is scaled to a quarter, so 1 is passed as 0.25.
                ApplyWaveshape(in.data(), want.data(), N, Choice(shape, 10), at[0], at[1] * 0.25f, at[4], at[2],
                               at[3], N);
                p->Process(x, in.data(), got.data());
                ASSERT_TRUE(SameBits(got, want)) << "shape " << shape << " value " << v << " at " << x;
            }
        }
}

// Both keyframes get the same settings, so position 0.4 blends equal values. With parameter 2, the
// mix, at 0 the input must come through unchanged although parameter 0 is 0.8; with full mix and a
// gain of 0 the output must be silent.
TEST(WaveshaperProcessor, MixAndGain)
{
    BuildStaticTables();
    const std::vector<float> in = Wave(1);
    std::vector<float> out(N);
    Ptr<CWaveformProcessor> p(CreateWaveformProcessor(3, &Table(), true));
    EXPECT_EQ(p->GetKeyframe(0).parameters[3], 1.0f); // gain
    for (int k = 0; k < 2; ++k)
    {
        p->SetCurrentKeyframe(k);
        p->SetParameter(0, 0.8f);
        p->SetParameter(2, 0.0f);
    }
    p->Process(0.4f, in.data(), out.data());
    for (int i = 0; i < N; ++i)
        ASSERT_EQ(out[i], in[i]);
    for (int k = 0; k < 2; ++k)
    {
        p->SetCurrentKeyframe(k);
        p->SetParameter(2, 1.0f);
        p->SetParameter(3, 0.0f);
    }
    p->Process(0.4f, in.data(), out.data());
    for (int i = 0; i < N; ++i)
        ASSERT_EQ(out[i], 0.0f);
}
