// The sample player on maps read from short sfz texts, with sample data made in memory: pitch by
// FFT, loops, the region limit and release regions, the loop crossfade, interpolation quality,
// slices on the tempo clock, streamed regions through the real streamer, damaged pitches and
// the audio path's allocations.
#include "testsupport/WindowedSpectrum.h"
#include "modules/oscillators/SamplePlayer.h"

#include "dsp/DspTables.h"
#include "engine/MIDISynth.h"
#include "testsupport/AllocationCounter.h"
#include "foundation/Stream.h"
#include "foundation/StreamingFile.h"
#include "samples/SampleData.h"
#include "samples/SfzFile.h"
#include "samples/SfzOpcodes.h"
#include "samples/SfzRegion.h"
#include "samples/WaveFile.h"
#include "samples/tests/SfzTestLibrary.h"
#include "testsupport/TestFolders.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr double kPi = 3.14159265358979323846;

// An owner with a fixed pitch, interval and pitch factor.
class STestOwner : public CMIDISynth, public ISamplePlayerOwner
{
public:
    STestOwner(int rate, int block) : CMIDISynth(nullptr, rate, nullptr, nullptr, nullptr, nullptr, 0)
    {
        m_blockSize = block;
        m_reciprocalBlockSize = 1.0f / static_cast<float>(block);
        m_noteState = kNoteHeld;
    }
    int32_t GetPitch() override { return pitch; }
    float GetSampleChordRatio(int) override { return chord; }
    double GetSamplePitchFactor(int, float) override { return factor; }
    void Release() { m_noteState = kNoteReleased; }
    // The streamer keys its binding by the voice's address alone.
    void BindVoiceTag(void* tag) { m_voice = static_cast<CComplexMidiSynth*>(tag); }

    int32_t pitch = 60 * 2048;
    float chord = 1.0f;
    double factor = 1.0;
};

// Magnitudes of a Blackman-Harris windowed transform of x (size a power of two).
std::vector<double> Spectrum(const std::vector<float>& x)
{
    const std::vector<std::complex<double>> a = testsupport::WindowedTransform(x);
    std::vector<double> m(x.size() / 2);
    for (size_t i = 0; i < m.size(); ++i)
        m[i] = std::abs(a[i]);
    return m;
}

// The peak frequency, interpolated between bins.
double PeakFrequency(const std::vector<float>& x, double rate)
{
    const std::vector<double> m = Spectrum(x);
    size_t k = 1;
    for (size_t i = 1; i + 1 < m.size(); ++i)
        if (m[i] > m[k])
            k = i;
    const double a = std::log(m[k - 1] + 1e-30), b = std::log(m[k] + 1e-30), c = std::log(m[k + 1] + 1e-30);
    const double d = 0.5 * (a - c) / (a - 2 * b + c);
    return (static_cast<double>(k) + d) * rate / static_cast<double>(x.size());
}

class SamplePlayerTest : public ::testing::Test
{
protected:
    static constexpr int kBlock = 32;

    void SetUp() override
    {
        BuildStaticTables();
        folder = testsupport::FreshTestFolder("sampleplayer").string();
    }
    std::string Path(const std::string& name) const { return folder + "/" + name; }

    // A mono 44.1 kHz sample in memory, listed under name.
    CSampleData* Memory(const std::string& name, int frames, const std::function<float(int)>& value)
    {
        auto sample = std::make_unique<CSampleData>(nullptr, frames);
        float* s = sample->GetSamples();
        for (int i = 0; i < frames; ++i)
            s[i] = value(i);
        CSampleData* raw = sample.get();
        library.samples[Path(name)] = std::move(sample);
        return raw;
    }
    // A 16-bit WAV file of the test folder (stereo samples come this way), listed under name.
    CSampleData* File(const std::string& name, int frames, int channels, int rate,
                      const std::function<float(int, int)>& value)
    {
        {
            CWaveFile wave(rate, 16, frames, channels, 1);
            float* s = wave.GetDataChunk()->GetSamples();
            for (int i = 0; i < frames; ++i)
                for (int c = 0; c < channels; ++c)
                    s[i * channels + c] = value(i, c);
            CMyFileStream out(Path(name).c_str(), kFileModeWrite);
            wave.Write(&out, true, false);
        }
        auto sample = std::make_unique<CSampleData>(static_cast<int32_t>(library.samples.size()), name.c_str(), "User",
                                                    nullptr, Path(name).c_str());
        CSampleData* raw = sample.get();
        library.samples[Path(name)] = std::move(sample);
        return raw;
    }
    CSfzFile* Map(const std::string& text)
    {
        const std::string path = Path("map" + std::to_string(maps.size()) + ".sfz");
        std::ofstream(path, std::ios::binary) << text;
        maps.push_back(std::make_unique<CSfzFile>(0, "map", "User", &library, path.c_str()));
        return maps.back().get();
    }
    // Renders blocks into an interleaved stereo buffer (mix 0, centre pan, unit gain).
    static std::vector<float> Play(CSamplePlayer& player, int blocks, int block = kBlock,
                                   const std::function<void(int)>& before = nullptr)
    {
        std::vector<float> out(static_cast<size_t>(2 * blocks * block));
        for (int b = 0; b < blocks; ++b)
        {
            if (before)
                before(b);
            player.Render(0.0f, out.data() + 2 * b * block, 0.0f, 0.5f, 0.5f, 1.0f, 1.0f);
        }
        return out;
    }
    static std::vector<float> Left(const std::vector<float>& x, size_t from, size_t count)
    {
        std::vector<float> l(count);
        for (size_t i = 0; i < count; ++i)
            l[i] = x[2 * (from + i)];
        return l;
    }

    sfztest::SLibrary library;
    std::string folder;
    std::vector<std::unique_ptr<CSfzFile>> maps;
};

float Sine440(int i) { return static_cast<float>(std::sin(2.0 * kPi * 440.0 * i / 44100.0)); }

TEST_F(SamplePlayerTest, KeyCentreTuneTransposeKeytrackAndSampleRateSetThePitch)
{
    Memory("sine.wav", 44100, Sine440);
    const char* loop = " loop_mode=loop_continuous loop_start=0 loop_end=44100";
    const struct
    {
        const char* opcodes;
        int key;
        int rate;
        double hz;
    } cases[] = {
        {"pitch_keycenter=60", 72, 44100, 880.0},
        {"pitch_keycenter=60", 60, 44100, 440.0},
        {"pitch_keycenter=60 tune=100", 60, 44100, 440.0 * std::pow(2.0, -1.0 / 12.0)},
        {"pitch_keycenter=60 tune=-50", 60, 44100, 440.0 * std::pow(2.0, 0.5 / 12.0)},
        {"pitch_keycenter=60 transpose=7", 60, 44100, 440.0 * std::pow(2.0, 7.0 / 12.0)},
        {"pitch_keycenter=60 pitch_keytrack=50", 72, 44100, 440.0 * std::pow(2.0, 6.0 / 12.0)},
        {"pitch_keycenter=60 pitch_keytrack=0", 84, 44100, 440.0},
        {"pitch_keycenter=60", 60, 48000, 440.0},
        {"pitch_keycenter=48", 60, 48000, 880.0},
    };
    constexpr int kSize = 16384;
    for (const auto& c : cases)
    {
        CSfzFile* map = Map(std::string("<region> sample=sine.wav ") + c.opcodes + loop);
        STestOwner owner(c.rate, kBlock);
        owner.pitch = c.key * 2048;
        CSamplePlayer player(nullptr, &owner, 0);
        player.NoteOn(c.key, 100, nullptr, map, 0.0f, true, true, true, 120.0f);
        ASSERT_EQ(1, player.GetRegionCount()) << c.opcodes;
        const std::vector<float> out = Play(player, (kSize + 4096) / kBlock);
        const double hz = PeakFrequency(Left(out, 4096, kSize), c.rate);
        EXPECT_NEAR(c.hz, hz, static_cast<double>(c.rate) / kSize) << c.opcodes << " key " << c.key << " at " << c.rate;
    }
}

// Positions of a region at unit speed, one per block.
struct SLoopCase
{
    const char* opcodes;
    int releaseAtBlock;  // -1: held
    std::function<void(const std::vector<int64_t>&, const std::vector<float>&, const CSamplePlayer&)> check;
};

TEST_F(SamplePlayerTest, LoopCountsSustainAlternateBackwardAndReverse)
{
    // A ramp, so that every output value names the frame it was read at.
    Memory("ramp.wav", 1000, [](int i) { return 1.0f + static_cast<float>(i); });
    auto wraps = [](const std::vector<int64_t>& p) {
        int n = 0;
        for (size_t i = 1; i < p.size(); ++i)
            n += p[i] < p[i - 1];
        return n;
    };
    auto silentTail = [](const std::vector<float>& out) {
        for (size_t i = out.size() - 64; i < out.size(); ++i)
            if (out[i] != 0.0f)
                return false;
        return true;
    };
    const SLoopCase cases[] = {
        {"loop_mode=loop_continuous loop_start=200 loop_end=400 loop_count=2", -1,
         [&](const std::vector<int64_t>& p, const std::vector<float>& out, const CSamplePlayer& player) {
             EXPECT_EQ(2, wraps(p));
             EXPECT_EQ(0, player.GetLoopCounter(0));
             EXPECT_TRUE(silentTail(out));
         }},
        {"loop_mode=loop_continuous loop_start=200 loop_end=400", -1,
         [&](const std::vector<int64_t>& p, const std::vector<float>&, const CSamplePlayer&) {
             EXPECT_GE(wraps(p), 5);
             for (size_t i = 20; i < p.size(); ++i)
                 EXPECT_TRUE(p[i] >= 200 && p[i] < 400 + kBlock) << i;
         }},
        {"loop_mode=loop_sustain loop_start=200 loop_end=400", 30,
         [&](const std::vector<int64_t>& p, const std::vector<float>& out, const CSamplePlayer&) {
             // Held: wraps; released in block 30: runs on through the loop end to the end.
             int before = 0;
             for (size_t i = 1; i <= 30; ++i)
                 before += p[i] < p[i - 1];
             EXPECT_GE(before, 3);
             EXPECT_GE(p.back(), 1000);
             EXPECT_TRUE(silentTail(out));
         }},
        {"loop_mode=loop_continuous loop_start=200 loop_end=400 loop_type=alternate", -1,
         [&](const std::vector<int64_t>& p, const std::vector<float>& out, const CSamplePlayer&) {
             // Bounces between the loop points for ever, at unit speed each way.
             int turns = 0;
             for (size_t i = 12; i < p.size(); ++i)
             {
                 EXPECT_TRUE(p[i] >= 200 - 2 && p[i] <= 400 + 2) << i << ": " << p[i];
                 if (i >= 2 && (p[i] - p[i - 1]) * (p[i - 1] - p[i - 2]) < 0)
                     ++turns;
             }
             EXPECT_GE(turns, 5);
             // Each turn reverses the output once: the block after a turn does not run forward again.
             int reversals = 0;
             float last = 0.0f;
             for (size_t i = 8; i + 1 < out.size() / 2; ++i)
             {
                 const float d = out[2 * (i + 1)] - out[2 * i];
                 if (d != 0.0f)
                 {
                     reversals += last != 0.0f && (d > 0.0f) != (last > 0.0f);
                     last = d;
                 }
             }
             EXPECT_GE(reversals, 6);
             EXPECT_LE(reversals, 9);
         }},
        {"loop_mode=loop_continuous loop_start=200 loop_end=400 loop_type=backward", -1,
         [&](const std::vector<int64_t>& p, const std::vector<float>&, const CSamplePlayer& player) {
             // Forward to the loop end, then the loop backwards, jumping from its start to its end.
             EXPECT_EQ(-1, player.GetDirection(0));
             for (size_t i = 20; i < p.size(); ++i)
                 EXPECT_TRUE(p[i] >= 200 - kBlock && p[i] <= 400) << i;
             EXPECT_GE(wraps(std::vector<int64_t>(p.rbegin(), p.rend())), 4);
         }},
        {"direction=reverse", -1,
         [&](const std::vector<int64_t>& p, const std::vector<float>& out, const CSamplePlayer&) {
             // From "end" down; the first block after the reset ramps its speed up from 0.
             EXPECT_EQ(1000, p[0]);
             EXPECT_EQ(1000 - kBlock / 2, p[1]);
             EXPECT_EQ(1000 - kBlock / 2 - kBlock, p[2]);
             for (size_t i = 2; i < p.size(); ++i)
                 EXPECT_LT(p[i], p[i - 1]);
             EXPECT_TRUE(silentTail(out));
             // Unit speed in later blocks: each output frame one frame lower.
             EXPECT_FLOAT_EQ(out[2 * 40] - 0.5f, out[2 * 41]);
         }},
    };
    for (const auto& c : cases)
    {
        CSfzFile* map = Map(std::string("<region> sample=ramp.wav pitch_keycenter=60 amp_veltrack=0 ") + c.opcodes);
        STestOwner owner(44100, kBlock);
        CSamplePlayer player(nullptr, &owner, 0);
        player.NoteOn(60, 100, nullptr, map, 0.0f, true, true, true, 120.0f);
        std::vector<int64_t> positions{player.GetPosition(0) >> 16};
        std::vector<float> out;
        for (int b = 0; b < 60; ++b)
        {
            if (b == c.releaseAtBlock)
            {
                owner.Release();
                player.NoteOff();
            }
            const std::vector<float> block = Play(player, 1);
            out.insert(out.end(), block.begin(), block.end());
            positions.push_back(player.GetPosition(0) >> 16);
        }
        SCOPED_TRACE(c.opcodes);
        c.check(positions, out, player);
    }
}

TEST_F(SamplePlayerTest, AtMostEightRegionsPlayAndALoneReleaseRegionGetsThePlaceholder)
{
    std::string text;
    for (int i = 0; i < 10; ++i)
    {
        Memory("s" + std::to_string(i) + ".wav", 100, [](int) { return 0.25f; });
        text += "<region> sample=s" + std::to_string(i) + ".wav lokey=50 hikey=70 amp_veltrack=0\n";
    }
    CSfzFile* map = Map(text);
    STestOwner owner(44100, kBlock);
    CSamplePlayer player(nullptr, &owner, 0);
    // Full velocity: every region at unit gain.
    player.NoteOn(60, 127, nullptr, map, 0.0f, true, true, true, 120.0f);
    ASSERT_EQ(8, player.GetRegionCount());
    for (int r = 0; r < 8; ++r)
    {
        EXPECT_EQ(library.samples[Path("s" + std::to_string(r) + ".wav")].get(), player.GetRegion(r)->GetSampleData());
        EXPECT_TRUE(player.IsActive(r));
    }
    // Eight centred regions of 0.25 add up: 8 x 0.25 x 0.5.
    const std::vector<float> out = Play(player, 2);
    EXPECT_FLOAT_EQ(1.0f, out[2 * 10]);

    Memory("rel.wav", 100, [](int) { return 0.5f; });
    CSfzFile* release = Map("<region> sample=rel.wav trigger=release amp_veltrack=0");
    player.NoteOn(60, 127, nullptr, release, 0.0f, true, true, true, 120.0f);
    ASSERT_EQ(2, player.GetRegionCount());
    EXPECT_EQ(library.region, player.GetRegion(1));
    EXPECT_FALSE(player.IsActive(0));
    EXPECT_TRUE(player.IsActive(1));
    EXPECT_FALSE(player.GetRegion(0)->IsActive());
    player.NoteOff();
    EXPECT_TRUE(player.IsActive(0));
    EXPECT_TRUE(player.GetRegion(0)->IsActive());
    const std::vector<float> after = Play(player, 2);
    EXPECT_FLOAT_EQ(0.25f, after[2 * 10]);
}

TEST_F(SamplePlayerTest, ANoteWithoutAMapPlaysSilence)
{
    STestOwner owner(44100, kBlock);
    CSamplePlayer player(nullptr, &owner, 0);
    player.NoteOn(60, 100, nullptr, nullptr, 0.0f, true, true, true, 120.0f);
    EXPECT_EQ(0, player.GetRegionCount());
    std::vector<float> out(2 * kBlock, 7.0f);
    player.Render(0.0f, out.data(), 0.0f, 0.5f, 0.5f, 1.0f, 1.0f);
    for (float v : out)
        EXPECT_EQ(0.0f, v);
    player.NoteOff();
    player.SetMap(nullptr);
}

TEST_F(SamplePlayerTest, ACrossfadedLoopJumpIsNoLargerThanTheWavesOwnSteps)
{
    // 437 Hz does not fit the loop: a plain loop jumps.
    auto sine = [](int i) { return static_cast<float>(std::sin(2.0 * kPi * 437.0 * i / 44100.0)); };
    Memory("sine.wav", 20000, sine);
    float waveStep = 0.0f;
    for (int i = 1; i < 20000; ++i)
        waveStep = std::max(waveStep, std::fabs(sine(i) - sine(i - 1)));
    auto largestStep = [&](const char* opcodes) {
        CSfzFile* map = Map(std::string("<region> sample=sine.wav pitch_keycenter=60 loop_mode=loop_continuous "
                                        "loop_start=3000 loop_end=10017 ") + opcodes);
        STestOwner owner(44100, kBlock);
        CSamplePlayer player(nullptr, &owner, 0);
        player.NoteOn(60, 100, nullptr, map, 0.0f, true, true, true, 120.0f);
        const std::vector<float> out = Play(player, 2000);
        float step = 0.0f;
        for (size_t i = 4; i < out.size() / 2; ++i)
            step = std::max(step, std::fabs(out[2 * i] - out[2 * i - 2]));
        return step / 0.5f;  // centred: half in each channel
    };
    EXPECT_GT(largestStep(""), 1.5f * waveStep);
    for (const char* type : {"linear", "exponential", "cosine", "sqrt"})
    {
        const std::string xf = std::string("loop_crossfade_type=") + type + " loop_crossfade_length=1500";
        EXPECT_LE(largestStep(xf.c_str()), waveStep * 1.02f) << type;
    }
}

// Energy outside the fundamental and its neighbouring bins, relative to the total, in dB.
double NonHarmonicLevel(const std::vector<float>& x, double rate, double hz)
{
    const std::vector<double> m = Spectrum(x);
    const double bin = rate / static_cast<double>(x.size());
    double total = 0.0, rest = 0.0;
    for (size_t i = 1; i < m.size(); ++i)
    {
        const double e = m[i] * m[i];
        total += e;
        if (std::fabs(static_cast<double>(i) * bin - hz) > 8.0 * bin)
            rest += e;
    }
    return 10.0 * std::log10(rest / total + 1e-30);
}

TEST_F(SamplePlayerTest, HigherQualityLeavesLessNonHarmonicEnergy)
{
    Memory("sine.wav", 44100, [](int i) { return static_cast<float>(std::sin(2.0 * kPi * 2205.0 * i / 44100.0)); });
    double level[3] = {};
    const char* names[3] = {"low", "normal", "high"};
    for (int q = 0; q < 3; ++q)
    {
        CSfzFile* map = Map(std::string("<region> sample=sine.wav pitch_keycenter=60 loop_mode=loop_continuous "
                                        "loop_start=0 loop_end=44100 quality=") + names[q]);
        STestOwner owner(44100, kBlock);
        owner.pitch = 67 * 2048;
        CSamplePlayer player(nullptr, &owner, 0);
        player.NoteOn(67, 100, nullptr, map, 0.0f, true, true, true, 120.0f);
        const std::vector<float> out = Play(player, (16384 + 1024) / kBlock);
        level[q] = NonHarmonicLevel(Left(out, 1024, 16384), 44100.0, 2205.0 * std::pow(2.0, 7.0 / 12.0));
    }
    EXPECT_GT(level[0], level[1]);
    EXPECT_GT(level[1], level[2]);
    EXPECT_LE(level[2], level[1] - 10.0) << level[0] << " " << level[1] << " " << level[2];
}

TEST_F(SamplePlayerTest, SlicesFollowTheHostTempoClock)
{
    Memory("loop.wav", 8000, [](int i) { return 0.5f + 0.0001f * static_cast<float>(i % 100); });
    // The host runs at 120 beats per minute (an owner without an instance).
    auto slicePlay = [&](float sliceTempo, std::vector<int>& slicesAt, std::vector<float>& clocks) {
        CSfzFile* map = Map("<region> sample=loop.wav pitch_keycenter=60 playback_engine=slice slice_tempo=" +
                            std::to_string(sliceTempo));
        map->GetFirstRegion(nullptr)->SetListValue(kSfzSliceMarkers, {2000, 4000, 6000}, false);
        STestOwner owner(44100, kBlock);
        CSamplePlayer player(nullptr, &owner, 0);
        player.NoteOn(60, 100, nullptr, map, 0.0f, true, true, true, 120.0f);
        EXPECT_TRUE(player.PlaysSlices(0));
        int slice = 0;
        for (int b = 0; b < 400; ++b)
        {
            Play(player, 1);
            clocks.push_back(player.GetSliceClock(0));
            if (player.GetSliceIndex(0) != slice)
            {
                slice = player.GetSliceIndex(0);
                slicesAt.push_back(b);
            }
        }
    };
    std::vector<int> same, twice;
    std::vector<float> clockSame, clockTwice;
    slicePlay(120.0f, same, clockSame);
    slicePlay(60.0f, twice, clockTwice);
    // One clock frame per output frame.
    for (size_t b = 1; b < 60; ++b)
        EXPECT_FLOAT_EQ(static_cast<float>(kBlock), clockSame[b] - clockSame[b - 1]) << b;
    ASSERT_GE(same.size(), 3u);
    ASSERT_GE(twice.size(), 6u);
    // 2000-frame slices: 62.5 blocks each at the slice tempo, half that at twice the tempo.
    EXPECT_NEAR(2000.0 / kBlock, same[1] - same[0], 1.0);
    EXPECT_NEAR(1000.0 / kBlock, twice[1] - twice[0], 1.0);
    EXPECT_NEAR(1000.0 / kBlock, twice[2] - twice[1], 1.0);
}

TEST_F(SamplePlayerTest, DamagedPitchesPlayFiniteOrSilentForEveryKernel)
{
    Memory("sine.wav", 5000, Sine440);
    File("stereo.wav", 5000, 2, 44100, [](int i, int c) { return c ? Sine440(i) : -Sine440(i); });
    const char* shapes[] = {"", "loop_mode=loop_continuous loop_start=100 loop_end=4000",
                            ("loop_mode=loop_continuous loop_start=100 loop_end=4000 loop_crossfade_type=cosine "
                             "loop_crossfade_length=50"),
                            "direction=reverse", "playback_engine=slice slice_tempo=0"};
    const double factors[] = {std::nan(""), 1e30, -1e30, 0.0, 1e6, -3.0};
    for (const char* sample : {"sine.wav", "stereo.wav"})
        for (const char* shape : shapes)
            for (const char* quality : {"low", "normal", "high"})
                for (double f : factors)
                {
                    CSfzFile* map = Map(std::string("<region> sample=") + sample + " " + shape + " quality=" + quality +
                                        " tune=-99999 transpose=1000 pitch_keytrack=12000");
                    STestOwner owner(48000, kBlock);
                    owner.factor = f;
                    CSamplePlayer player(nullptr, &owner, 0);
                    player.NoteOn(127, 127, nullptr, map, 0.5f, true, true, true, 120.0f);
                    const std::vector<float> out = Play(player, 20);
                    for (float v : out)
                        ASSERT_TRUE(std::isfinite(v)) << sample << " " << shape << " " << quality << " " << f;
                }
}

TEST_F(SamplePlayerTest, StreamedRegionsReadTheRingAndMatchTheSample)
{
    const int block = CSfzRegion::s_StreamingBlockFrames;
    CSfzRegion::s_StreamingBlockFrames = 256;
    for (int channels : {1, 2})
    {
        const std::string name = "long" + std::to_string(channels) + ".wav";
        auto value = [](int i, int c) { return static_cast<float>(((i * 7 + c * 3) % 200) - 100) / 128.0f; };
        CSampleData* sample = File(name, 6000, channels, 44100, value);
        CSfzFile* map = Map("<region> sample=" + name + " pitch_keycenter=60 lokey=60 hikey=60 disk_streaming=on");
        CSfzRegion* region = map->GetFirstRegion(nullptr);
        ASSERT_TRUE(region->IsStreaming());
        // The same file played from memory is the reference.
        CSfzFile* whole = Map("<region> sample=" + name + " pitch_keycenter=60 lokey=60 hikey=60");
        ASSERT_FALSE(whole->GetFirstRegion(nullptr)->IsStreaming());
        sample->AddReference();
        ASSERT_NE(nullptr, sample->GetSamples());

        STestOwner owner(44100, kBlock);
        int tag = 0;
        owner.BindVoiceTag(&tag);
        CSamplePlayer player(nullptr, &owner, 0), reference(nullptr, &owner, 1);
        player.NoteOn(60, 100, nullptr, map, 0.0f, true, true, true, 120.0f);
        reference.NoteOn(60, 100, nullptr, whole, 0.0f, true, true, true, 120.0f);
        ASSERT_TRUE(player.IsStreaming(0));
        ASSERT_FALSE(reference.IsStreaming(0));
        CStreamingFile* streamer = region->GetStreamingReader(60);
        const int blocks = 6000 / kBlock;
        int sounding = 0;
        for (int b = 0; b < blocks; ++b)
        {
            const std::vector<float> x = Play(player, 1);
            const std::vector<float> y = Play(reference, 1);
            for (size_t i = 0; i < x.size(); ++i)
            {
                ASSERT_EQ(y[i], x[i]) << channels << " channels, block " << b << " value " << i;
                sounding += x[i] != 0.0f;
            }
            // The block end: the reads this thread issued are converted once they finish.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            do
                ServiceStreamingReads();
            while (streamer->HasPendingReads() && std::chrono::steady_clock::now() < until);
            ASSERT_FALSE(streamer->HasPendingReads());
        }
        EXPECT_GT(sounding, 5000);
        // A pitch far too fast for the ring reads silence, never outside it.
        owner.factor = 300.0;
        player.NoteOn(60, 100, nullptr, map, 0.0f, true, true, true, 120.0f);
        for (int b = 0; b < 40; ++b)
        {
            const std::vector<float> x = Play(player, 1);
            for (float v : x)
                ASSERT_TRUE(std::isfinite(v));
            ServiceStreamingReads();
        }
        while (streamer->HasPendingReads())
            ServiceStreamingReads();
        sample->Release();
    }
    CSfzRegion::s_StreamingBlockFrames = block;
}

// Streamed regions against the same file loaded whole, value for value, block by block: loops
// of every type (the loop kept in memory, the ring primed for what follows it), crossfades,
// a sustain loop released and a loop count run out (the ring again after the loop), and the
// 8-tap read of stereo frames.
struct SStreamCase
{
    const char* opcodes;
    int channels;
    int releaseAtBlock;  // -1: held
    double factor;
    bool endsSounding;  // still sounding after all the blocks (a loop that holds)
};

TEST_F(SamplePlayerTest, StreamedRegionsLoopAndReadAtHighQualityAsTheWholeSample)
{
    const int block = CSfzRegion::s_StreamingBlockFrames;
    CSfzRegion::s_StreamingBlockFrames = 256;
    const SStreamCase cases[] = {
        {"loop_mode=loop_continuous loop_start=1000 loop_end=1700", 1, -1, 1.0, true},
        {"loop_mode=loop_continuous loop_start=1000 loop_end=1700", 2, -1, 1.0, true},
        {"loop_mode=loop_continuous loop_start=2000 loop_end=2048", 1, -1, 1.0, true},
        {"loop_mode=loop_continuous loop_start=1990 loop_end=2048 quality=high", 2, -1, 1.0, true},
        {"loop_mode=loop_continuous loop_start=300 loop_end=5000 loop_type=alternate", 2, -1, 1.0, true},
        {"loop_mode=loop_continuous loop_start=700 loop_end=3100 loop_type=backward", 1, -1, 1.0, true},
        {"loop_mode=loop_continuous loop_start=1500 loop_end=3000 loop_crossfade_type=cosine "
         "loop_crossfade_length=200", 2, -1, 1.0, true},
        {"loop_mode=loop_sustain loop_start=1000 loop_end=1500", 1, 100, 1.0, false},
        {"loop_mode=loop_sustain loop_start=1000 loop_end=1500 quality=high", 2, 100, 1.0, false},
        {"loop_mode=loop_continuous loop_start=1000 loop_end=1700 loop_count=2", 2, -1, 1.0, false},
        {"loop_mode=loop_continuous loop_start=1234 loop_end=3456 quality=high", 2, -1, 1.37, true},
        {"quality=high", 2, -1, 1.0, false},
        {"quality=high", 2, -1, 1.37, false},
        {"quality=high", 1, -1, 0.71, false},
    };
    int fileNumber = 0;
    for (const SStreamCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.opcodes << ", " << c.channels << " channels, pitch " << c.factor);
        const std::string name = "loop" + std::to_string(fileNumber++) + ".wav";
        auto value = [](int i, int ch) {
            return static_cast<float>(((int64_t(i) * 7919 + ch * 104729) % 65521) - 32760) / 32768.0f;
        };
        CSampleData* sample = File(name, 6000, c.channels, 44100, value);
        const std::string region = "<region> sample=" + name + " pitch_keycenter=60 lokey=60 hikey=60 " + c.opcodes;
        CSfzFile* map = Map(region + " disk_streaming=on");
        CSfzFile* whole = Map(region);
        CSfzRegion* streamed = map->GetFirstRegion(nullptr);
        ASSERT_TRUE(streamed->IsStreaming());
        ASSERT_FALSE(whole->GetFirstRegion(nullptr)->IsStreaming());
        sample->AddReference();
        ASSERT_NE(nullptr, sample->GetSamples());

        STestOwner owner(44100, kBlock);
        owner.factor = c.factor;
        int tag = 0;
        owner.BindVoiceTag(&tag);
        CSamplePlayer player(nullptr, &owner, 0), reference(nullptr, &owner, 1);
        player.NoteOn(60, 100, nullptr, map, 0.0f, true, true, true, 120.0f);
        reference.NoteOn(60, 100, nullptr, whole, 0.0f, true, true, true, 120.0f);
        ASSERT_TRUE(player.IsStreaming(0));
        // The same kernel on both sides: loop handling and quality as the opcodes ask.
        ASSERT_EQ(reference.GetKernel(0), player.GetKernel(0));
        CStreamingFile* streamer = streamed->GetStreamingReader(60);
        double lastEnergy = 0.0;
        constexpr int kBlocks = 320;
        std::vector<float> x(2 * kBlock), y(2 * kBlock);
        ResetAllocationCount();
        SetAllocationCounting(true);
        for (int b = 0; b < kBlocks; ++b)
        {
            if (b == c.releaseAtBlock)
            {
                owner.Release();
                player.NoteOff();
                reference.NoteOff();
            }
            player.Render(0.0f, x.data(), 0.0f, 0.5f, 0.5f, 1.0f, 1.0f);
            reference.Render(0.0f, y.data(), 0.0f, 0.5f, 0.5f, 1.0f, 1.0f);
            for (size_t i = 0; i < x.size(); ++i)
                ASSERT_EQ(y[i], x[i]) << "block " << b << " value " << i;
            if (b >= kBlocks - 20)
                for (float v : x)
                    lastEnergy += static_cast<double>(v) * v;
            // The block end: the reads this thread issued are converted once they finish.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            do
                ServiceStreamingReads();
            while (streamer->HasPendingReads() && std::chrono::steady_clock::now() < until);
            ASSERT_FALSE(streamer->HasPendingReads());
        }
        SetAllocationCounting(false);
        EXPECT_EQ(0, GetAllocationCount());
        EXPECT_EQ(c.endsSounding, lastEnergy > 1.0) << lastEnergy;
        sample->Release();
    }
    CSfzRegion::s_StreamingBlockFrames = block;
}

// The loop a streamed region keeps follows its loop points; of one too long to keep, its seam.
TEST_F(SamplePlayerTest, StreamedLoopsKeptFollowTheirPointsAndLongOnesKeepTheirSeam)
{
    const int block = CSfzRegion::s_StreamingBlockFrames;
    const int longest = CSfzRegion::s_StreamedLoopMaxFrames;
    CSfzRegion::s_StreamingBlockFrames = 256;
    auto value = [](int i, int) { return static_cast<float>((i * 37) % 101 - 50) / 64.0f; };
    CSampleData* sample = File("kept.wav", 6000, 1, 44100, value);
    CSfzFile* map = Map("<region> sample=kept.wav lokey=60 hikey=60 disk_streaming=on loop_mode=loop_continuous "
                        "loop_start=1000 loop_end=1600");
    CSfzRegion* region = map->GetFirstRegion(nullptr);
    ASSERT_TRUE(region->IsStreaming());
    ASSERT_NE(nullptr, region->GetStreamedLoopFrames());
    EXPECT_EQ(1000 - 8, region->GetStreamedLoopFirst());
    EXPECT_EQ(600 + 8 + CSfzRegion::kStreamedLoopTail, region->GetStreamedLoopFrameCount());
    // The kept frames are the file's.
    sample->AddReference();
    for (int i = 0; i < region->GetStreamedLoopFrameCount(); ++i)
        ASSERT_EQ(sample->GetSamples()[region->GetStreamedLoopFirst() + i], region->GetStreamedLoopFrames()[i]) << i;
    sample->Release();
    region->SetIntValue(kSfzLoopEnd, 2000, false);
    EXPECT_EQ(1000 + 8 + CSfzRegion::kStreamedLoopTail, region->GetStreamedLoopFrameCount());

    EXPECT_EQ(0, region->GetStreamedLoopSplit());

    // Longer than the span kept whole: the seam is kept, and the region still loops.
    CSfzRegion::s_StreamedLoopMaxFrames = 500;
    region->SetIntValue(kSfzLoopStart, 1100, false);
    region->SetIntValue(kSfzLoopEnd, 5000, false);
    ASSERT_NE(nullptr, region->GetStreamedLoopFrames());
    EXPECT_EQ(1100 - 8, region->GetStreamedLoopFirst());
    EXPECT_EQ(8 + CSfzRegion::kStreamedSeamBlocks * 256, region->GetStreamedLoopSplit());
    EXPECT_EQ(5000 - 8 - CSfzRegion::kStreamedSeamBlocks * 256, region->GetStreamedLoopSecond());
    STestOwner owner(44100, kBlock);
    int tag = 0;
    owner.BindVoiceTag(&tag);
    CSamplePlayer player(nullptr, &owner, 0);
    player.NoteOn(60, 100, nullptr, map, 0.0f, true, true, true, 120.0f);
    EXPECT_EQ(SelectSampleKernel(1, kSampleLoop, kSampleNormal, false), player.GetKernel(0));
    // Backward and alternating long loops stream their middle downwards too: they still loop.
    for (int type : {1, 2})
    {
        region->SetIntValue(kSfzLoopType, type, false);
        player.NoteOn(60, 100, nullptr, map, 0.0f, true, true, true, 120.0f);
        EXPECT_EQ(SelectSampleKernel(1, kSampleLoop, kSampleNormal, false), player.GetKernel(0)) << type;
    }
    CSfzRegion::s_StreamedLoopMaxFrames = longest;
    CSfzRegion::s_StreamingBlockFrames = block;
}

// Loops longer than what a streamed region keeps whole: the seam is kept, the middle streams.
struct SLongLoopCase
{
    const char* opcodes;
    int channels;
    int loopStart, loopEnd;
    int count;           // crossings of the loop end that jump; 0: as many as the blocks last
    int releaseAtBlock;  // -1: held
    bool sustain;
    double factor;       // 1: checked frame by frame against the sample; else against the whole sample
    int type = 0;        // "loop_type": 0 forward, 1 backward, 2 alternate
    bool seam = true;    // longer than what is kept whole
};

// The play position (16.16) of a long loop, step by step: the increment ramps from 0 to its
// target over the first block and then holds; crossing the loop end jumps back to the loop start
// while the count lasts and, for a sustain loop, until the release. Frame t of the output is
// the sample's frame at the position of step t - 1 (the kernels emit one frame late).
struct SLongLoopReference
{
    const SLongLoopCase& c;
    int64_t p = 0, inc = 0;
    int counter;
    int jumps = 0;
    int turns = 0;
    int below = 0;  // steps below the loop start after a jump (or a backward turn)
    explicit SLongLoopReference(const SLongLoopCase& cs) : c(cs), counter(cs.count > 0 ? cs.count : 65536) {}
    // The positions of block b's steps.
    void Block(int b, int frames, int32_t target, std::vector<int64_t>& positions)
    {
        const int64_t step = b == 0 ? static_cast<int64_t>(static_cast<float>(target) * (1.0f / static_cast<float>(frames))) : 0;
        if (b > 0)
            inc = target;
        const int64_t le = static_cast<int64_t>(c.loopEnd) << 16, ls = static_cast<int64_t>(c.loopStart) << 16;
        for (int i = 0; i < frames; ++i)
        {
            positions[static_cast<size_t>(i)] = p;
            below += (jumps > 0 || (c.type == 1 && inc < 0)) && p < ls;
            int64_t q = p + inc;
            const bool released = c.sustain && c.releaseAtBlock >= 0 && b >= c.releaseAtBlock;
            const int64_t jump = released ? 0 : static_cast<int64_t>(c.loopEnd - c.loopStart) << 16;
            if (c.type == 0 && p < le && le <= q && counter > 0)
            {
                q -= jump;
                jumps += jump != 0;
                --counter;
            }
            else if (c.type == 1 && p < le && le <= q)
            {
                // Backward: turns at the loop end, jumps from the loop start up to the loop end.
                inc = -inc;
                --counter;
            }
            else if (c.type == 1 && q < ls && ls <= p && counter > 0)
            {
                q += jump;
                jumps += jump != 0;
                --counter;
            }
            else if (c.type == 2 && ((p < le && le <= q) || (q < ls && ls <= p)))
            {
                // Alternating: turns at either end, released or not.
                inc = -inc;
                ++turns;
            }
            inc += step;
            p = q;
        }
    }
};

class SamplePlayerLongLoop : public SamplePlayerTest
{
protected:
    // Plays one case streamed beside the same region kept whole, checking each frame against the
    // loop rules' positions (or against the whole region where the kernel interpolates).
    void PlayCase(const SLongLoopCase& c, const std::string& name, int frames, int blocks)
    {
        SCOPED_TRACE(testing::Message() << c.opcodes << ", " << c.channels << " channels, loop " << c.loopStart
                                        << ".." << c.loopEnd);
            auto value = [](int i, int ch) {
            return static_cast<float>(((int64_t(i) * 7919 + ch * 104729) % 65521) - 32760) / 32768.0f;
        };
        CSampleData* sample = File(name, frames, c.channels, 44100, value);
        const std::string quality = std::string(c.opcodes).find("quality=") == std::string::npos ? " quality=low" : "";
        const std::string region = "<region> sample=" + name + " pitch_keycenter=60 lokey=60 hikey=60 amp_veltrack=0 " +
                                   c.opcodes + quality + " loop_start=" + std::to_string(c.loopStart) +
                                   " loop_end=" + std::to_string(c.loopEnd);
        CSfzFile* map = Map(region + " disk_streaming=on");
        CSfzFile* whole = Map(region);
        CSfzRegion* streamed = map->GetFirstRegion(nullptr);
        ASSERT_TRUE(streamed->IsStreaming());
        // Only the seam of a long loop is kept, and it holds the sample's frames.
        ASSERT_NE(nullptr, streamed->GetStreamedLoopFrames());
        ASSERT_EQ(c.seam, streamed->GetStreamedLoopSplit() > 0);
        sample->AddReference();
        const float* s = sample->GetSamples();
        ASSERT_NE(nullptr, s);
        const int split = streamed->GetStreamedLoopSplit();
        for (int j = 0; j < streamed->GetStreamedLoopFrameCount(); ++j)
        {
            const int at = split == 0 || j < split ? streamed->GetStreamedLoopFirst() + j : streamed->GetStreamedLoopSecond() + j - split;
            for (int ch = 0; ch < c.channels; ++ch)
                ASSERT_EQ(s[at * c.channels + ch], streamed->GetStreamedLoopFrames()[j * c.channels + ch]) << j;
        }

        STestOwner owner(44100, kBlock);
        owner.factor = c.factor;
        int tag = 0;
        owner.BindVoiceTag(&tag);
        CSamplePlayer player(nullptr, &owner, 0), reference(nullptr, &owner, 1);
        player.NoteOn(60, 100, nullptr, map, 0.0f, true, true, true, 120.0f);
        reference.NoteOn(60, 100, nullptr, whole, 0.0f, true, true, true, 120.0f);
        ASSERT_TRUE(player.IsStreaming(0));
        // It loops: the kernel the whole sample gets.
        ASSERT_EQ(reference.GetKernel(0), player.GetKernel(0));
        CStreamingFile* streamer = streamed->GetStreamingReader(60);
        SLongLoopReference expected(c);
        std::vector<int64_t> positions(kBlock);
        int64_t previous = -1;
        const float gain = player.GetVelocityGain(0);
        std::vector<float> x(2 * kBlock), y(2 * kBlock);
        ResetAllocationCount();
        SetAllocationCounting(true);
        for (int b = 0; b < blocks; ++b)
        {
            if (b == c.releaseAtBlock)
            {
                owner.Release();
                player.NoteOff();
                reference.NoteOff();
            }
            player.Render(0.0f, x.data(), 0.0f, 0.5f, 0.5f, 1.0f, 1.0f);
            reference.Render(0.0f, y.data(), 0.0f, 0.5f, 0.5f, 1.0f, 1.0f);
            expected.Block(b, kBlock, player.GetLastTarget(0), positions);
            for (int i = 0; i < kBlock; ++i)
            {
                const int t = b * kBlock + i;
                const int64_t p = previous < 0 ? -1 : previous >> 16;
                previous = positions[static_cast<size_t>(i)];
                if (c.factor != 1.0)
                {
                    ASSERT_NEAR(y[2 * i], x[2 * i], 1e-6) << "frame " << t << " position after the block " << (player.GetPosition(0) >> 16);
                    ASSERT_NEAR(y[2 * i + 1], x[2 * i + 1], 1e-6) << "frame " << t;
                    continue;
                }
                auto frame = [&](int ch) { return p < 0 || p >= frames ? 0.0f : s[p * c.channels + ch]; };
                const float left = c.channels == 1 ? 0.5f * gain * frame(0) : gain * frame(0);
                const float right = c.channels == 1 ? 0.5f * gain * frame(0) : gain * frame(1);
                ASSERT_NEAR(left, x[2 * i], 1e-6) << "frame " << t << " position " << p;
                ASSERT_NEAR(right, x[2 * i + 1], 1e-6) << "frame " << t << " position " << p;
            }
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            do
                ServiceStreamingReads();
            while (streamer->HasPendingReads() && std::chrono::steady_clock::now() < until);
            ASSERT_FALSE(streamer->HasPendingReads());
        }
        SetAllocationCounting(false);
        EXPECT_EQ(0, GetAllocationCount());
        // The cases go round their loops (and the sustain loops before their release).
        if (c.factor == 1.0)
        {
            if (c.type == 2)
                EXPECT_GE(expected.turns, 4);
            else
                EXPECT_GE(expected.jumps, c.count > 0 ? c.count - c.type : 1);
            if (c.type == 1 && (c.count > 0 || c.releaseAtBlock >= 0))
            {
                EXPECT_GT(expected.below, 2000);
            }
        }
        sample->Release();
    }
};

TEST_F(SamplePlayerLongLoop, StreamedLoopsLongerThanTheKeptSpanStreamTheirMiddleAndPlayAsTheLoopRulesSay)
{
    const int block = CSfzRegion::s_StreamingBlockFrames;
    const int longest = CSfzRegion::s_StreamedLoopMaxFrames;
    CSfzRegion::s_StreamingBlockFrames = 256;
    CSfzRegion::s_StreamedLoopMaxFrames = 500;
    const SLongLoopCase cases[] = {
        {"loop_mode=loop_continuous", 1, 1000, 9000, 0, -1, false, 1.0},
        {"loop_mode=loop_continuous", 2, 1234, 8765, 0, -1, false, 1.0},
        {"loop_mode=loop_continuous loop_count=2", 2, 700, 6100, 2, -1, false, 1.0},
        {"loop_mode=loop_sustain", 1, 1000, 9000, 0, 420, true, 1.0},
        {"loop_mode=loop_sustain", 2, 3000, 9999, 0, 400, true, 1.0},
        {"loop_mode=loop_continuous loop_crossfade_type=cosine loop_crossfade_length=300 quality=high", 2, 2000,
         9000, 0, -1, false, 1.37},
        {"loop_mode=loop_continuous loop_crossfade_type=linear loop_crossfade_length=450", 1, 1500, 8000, 0, -1,
         false, 0.83},
        // Backward loops kept whole that end: on down below the loop start to the sample's start.
        {"loop_mode=loop_continuous loop_type=backward loop_count=3", 1, 5000, 5600, 3, -1, false, 1.0, 1, false},
        {"loop_mode=loop_continuous loop_type=backward loop_count=2", 2, 4100, 4800, 2, -1, false, 1.0, 1, false},
        {"loop_mode=loop_sustain loop_type=backward", 1, 6000, 6500, 0, 250, true, 1.0, 1, false},
        {"loop_mode=loop_sustain loop_type=backward", 2, 3000, 3400, 0, 150, true, 1.0, 1, false},
        {"loop_mode=loop_continuous loop_type=backward loop_count=3 quality=high", 2, 5000, 5600, 3, -1, false,
         1.21, 1, false},
        // Long backward loops: down through the streamed middle, jumping from the loop start up
        // to the loop end, and on down below the loop start once they end.
        {"loop_mode=loop_continuous loop_type=backward loop_count=3", 1, 2000, 5000, 3, -1, false, 1.0, 1},
        {"loop_mode=loop_continuous loop_type=backward", 2, 1500, 4800, 0, -1, false, 1.0, 1},
        {"loop_mode=loop_sustain loop_type=backward", 1, 2000, 6000, 0, 400, true, 1.0, 1},
        {"loop_mode=loop_sustain loop_type=backward", 2, 1500, 4800, 0, 300, true, 1.0, 1},
        // Released just before the loop start, while its jump was awaited; a loop that ends
        // near the sample's start plays on down into the first streamed block.
        {"loop_mode=loop_sustain loop_type=backward", 1, 2000, 6000, 0, 428, true, 1.0, 1},
        {"loop_mode=loop_sustain loop_type=backward", 2, 1500, 4800, 0, 350, true, 1.0, 1},
        {"loop_mode=loop_continuous loop_type=backward loop_count=1", 1, 300, 4000, 1, -1, false, 1.0, 1},
        {"loop_mode=loop_continuous loop_type=backward loop_count=4 quality=high", 2, 2100, 5300, 4, -1, false, 1.21,
         1},
        {"loop_mode=loop_continuous loop_type=backward loop_crossfade_type=cosine loop_crossfade_length=300", 1, 2000,
         7000, 0, -1, false, 1.37, 1},
        // Long alternating loops: up and down through the streamed middle, turning at each end.
        {"loop_mode=loop_continuous loop_type=alternate", 1, 2000, 6000, 0, -1, false, 1.0, 2},
        {"loop_mode=loop_continuous loop_type=alternate loop_count=2", 2, 1234, 4567, 2, -1, false, 1.0, 2},
        {"loop_mode=loop_sustain loop_type=alternate", 1, 2500, 5200, 0, 300, true, 1.0, 2},
        {"loop_mode=loop_continuous loop_type=alternate loop_crossfade_type=linear loop_crossfade_length=450 "
         "quality=high",
         2, 1800, 6500, 0, -1, false, 0.83, 2},
    };
    int fileNumber = 0;
    for (const SLongLoopCase& c : cases)
        PlayCase(c, "long" + std::to_string(fileNumber++) + ".wav", 12000, 800);
    CSfzRegion::s_StreamedLoopMaxFrames = longest;
    CSfzRegion::s_StreamingBlockFrames = block;
}

// At the sizes the product streams with (no scaled-down blocks): a loop longer than the span kept
// whole, forward and backward, goes round through its streamed middle.
TEST_F(SamplePlayerLongLoop, LoopsLongerThanTheKeptSpanPlayAtTheRealStreamingSizes)
{
    const int longest = CSfzRegion::s_StreamedLoopMaxFrames;
    const int loopEnd = 1200 + longest + 4321;
    const SLongLoopCase cases[] = {
        {"loop_mode=loop_continuous", 1, 1200, loopEnd, 0, -1, false, 1.0},
        {"loop_mode=loop_continuous loop_type=backward loop_count=2", 2, 1200, loopEnd, 2, -1, false, 1.0, 1},
    };
    const int frames = loopEnd + 20000;
    int fileNumber = 0;
    for (const SLongLoopCase& c : cases)
    {
        // Forward: past the loop end and round again; backward: up, down through the loop twice
        // and on below its start.
        const int played = c.type == 0 ? loopEnd + 60000 : loopEnd + 2 * (loopEnd - c.loopStart) + 20000;
        PlayCase(c, "real" + std::to_string(fileNumber++) + ".wav", frames, played / kBlock);
    }
}

TEST_F(SamplePlayerTest, NoteOnAndRenderAllocateNothing)
{
    Memory("sine.wav", 5000, Sine440);
    CSfzFile* map = Map("<region> sample=sine.wav loop_mode=loop_continuous loop_start=100 loop_end=4000 "
                        "loop_crossfade_type=cosine loop_crossfade_length=50\n<region> sample=sine.wav quality=high\n"
                        "<region> sample=sine.wav playback_engine=slice");
    STestOwner owner(48000, kBlock);
    CSamplePlayer player(nullptr, &owner, 0);
    std::vector<float> out(2 * kBlock);
    player.NoteOn(60, 100, nullptr, map, 0.0f, true, true, true, 120.0f);
    player.Render(0.0f, out.data(), 0.0f, 0.5f, 0.5f, 1.0f, 1.0f);
    ResetAllocationCount();
    SetAllocationCounting(true);
    for (int n = 0; n < 4; ++n)
    {
        player.NoteOn(60 + n, 100, nullptr, map, 0.25f, true, true, true, 120.0f);
        for (int b = 0; b < 8; ++b)
            player.Render(0.0f, out.data(), 0.0f, 0.5f, 0.5f, 1.0f, 1.0f);
        player.NoteOff();
        player.Render(0.0f, out.data(), 1.0f, 0.5f, 0.5f, 1.0f, 1.0f);
    }
    SetAllocationCounting(false);
    EXPECT_EQ(0, GetAllocationCount());
    EXPECT_EQ(3, player.GetRegionCount());
}
}  // namespace
