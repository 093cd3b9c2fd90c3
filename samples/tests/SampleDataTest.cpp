#include "samples/SampleData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

TEST(SampleData, SlicingReadsTheSamplesFramesAndMarkers)
{
    CSampleData sample(nullptr, 20000);
    float* s = sample.GetSamples();
    for (int i = 0; i < 20000; ++i)
        s[i] = static_cast<float>(std::sin(2 * 3.14159265358979323846 * (i + 0.5) / 100.0));
    const SSliceSource source = sample.GetSliceSource();
    EXPECT_EQ(source.frames, sample.GetSamples());
    EXPECT_EQ(source.frameCount, 20000);
    EXPECT_EQ(source.channels, 1);
    EXPECT_EQ(source.sampleRate, 44100);
    EXPECT_EQ(source.cueMarkerCount, 0);
    std::vector<int32_t> fromSample, fromSource;
    DetectSlicePoints(sample, 0, 10000, 2, 2, 120.0f, 1000.5f, fromSample);
    DetectSlicePoints(source, 0, 10000, 2, 2, 120.0f, 1000.5f, fromSource);
    EXPECT_EQ(fromSample.size(), 9u);
    EXPECT_EQ(fromSample, fromSource);
}

#include "samples/WaveFile.h"
#include "dsp/AudioBuffer.h"
#include "foundation/Stream.h"
#include "testsupport/TestFolders.h"
#include "ChunkBytes.h"

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <random>
#include <thread>

namespace
{
using namespace samplestest;

// A 16-bit WAV of the given frames: channel c of frame i holds (i * 3 + c) % 30000, with a
// sampler loop and cue points when asked.
std::string WriteWave(const std::filesystem::path& path, int frames, int channels, int loopStart = -1,
                      int loopEnd = -1, int cues = 0)
{
    SBytes data, body;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            data.U16(static_cast<uint32_t>((i * 3 + c) % 30000));
    body.Chunk("fmt ", Format(channels, 44100, 2 * channels, 16));
    if (loopStart >= 0)
    {
        SBytes smpl;
        smpl.U32(0).U32(0).U32(22675).U32(60).U32(0).U32(0).U32(0).U32(1).U32(0);
        smpl.U32(0).U32(0).U32(static_cast<uint32_t>(loopStart)).U32(static_cast<uint32_t>(loopEnd)).U32(0).U32(0);
        body.Chunk("smpl", smpl);
    }
    if (cues > 0)
    {
        SBytes cue;
        cue.U32(static_cast<uint32_t>(cues));
        for (int i = 0; i < cues; ++i)
            cue.U32(static_cast<uint32_t>(i)).U32(0).Id("data").U32(0).U32(0).U32(static_cast<uint32_t>(i + 1));
        body.Chunk("cue ", cue);
    }
    body.Chunk("data", data);
    const std::vector<uint8_t> bytes = body.File("WAVE");
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path.string();
}

float Value(int frame, int channel)
{
    return static_cast<float>((frame * 3 + channel) % 30000) / 32768.0f;
}
} // namespace

TEST(SampleData, LoadsFramesWithGuardsAndDropsThemOnRelease)
{
    const auto dir = testsupport::FreshTestFolder("load");
    CSampleData sample(0, "Stereo", "", nullptr, WriteWave(dir / "stereo.wav", 1000, 2).c_str());
    EXPECT_FALSE(sample.IsLoaded());
    EXPECT_EQ(sample.GetFrameCount(), 1000);
    EXPECT_EQ(sample.GetLength(), 1000);
    EXPECT_EQ(sample.GetChannelCount(), 2);
    EXPECT_EQ(sample.GetSampleFormat(), kSampleFormat16LE);
    EXPECT_EQ(sample.GetDataBytes(), 4000);
    EXPECT_EQ(sample.GetSamples(), nullptr);
    sample.AddReference();
    ASSERT_NE(sample.GetSamples(), nullptr);
    for (int i = 0; i < 1000; ++i)
        for (int c = 0; c < 2; ++c)
            ASSERT_EQ(sample.GetSamples()[i * 2 + c], Value(i, c));
    // 2000 samples and 128 silent guard values.
    for (int i = 2000; i < 2128; ++i)
        ASSERT_EQ(sample.GetSamples()[i], 0.0f);
    EXPECT_FLOAT_EQ(sample.GetMaximum(), Value(999, 1));
    EXPECT_FLOAT_EQ(sample.GetMinimum(), 0.0f);
    EXPECT_GT(sample.GetLevel(), 0.0f);
    EXPECT_FLOAT_EQ(sample.GetPeak(), Value(999, 1));
    sample.Release();
    EXPECT_FALSE(sample.IsLoaded());
    EXPECT_EQ(sample.GetSamples(), nullptr);
}

// Guards continue a loop that ends at the last frame (wrapping a loop shorter than the guard);
// loop points outside the frames are cut or dropped, never copied from outside.
TEST(SampleData, LoopGuardsAndLoopPointsWithinTheFrames)
{
    const auto dir = testsupport::FreshTestFolder("loops");
    struct SCase
    {
        const char* name;
        int loopStart, loopEnd;
        bool hasLoop;
        int start, end;
    };
    const SCase cases[] = {
        {"to the end", 100, 500, true, 100, 500},
        {"short, to the end", 480, 500, true, 480, 500},
        {"inside", 100, 300, true, 100, 300},
        {"end past the frames", 200, 90000, true, 200, 500},
        {"start past the frames", 700, 900, false, 0, 0},
        {"reversed", 300, 100, false, 0, 0},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = WriteWave(dir / "loop.wav", 500, 1, c.loopStart, c.loopEnd);
        CSampleData sample(0, "Loop", "", nullptr, path.c_str());
        EXPECT_EQ(sample.HasLoop(), c.hasLoop);
        EXPECT_EQ(sample.GetLoopStart(), c.start);
        EXPECT_EQ(sample.GetLoopEnd(), c.end);
        sample.AddReference();
        const float* s = sample.GetSamples();
        for (int i = 0; i < CSampleData::kGuardFrames; ++i)
        {
            const float expected = c.hasLoop && c.end == 500 ? Value(c.start + i % (c.end - c.start), 0) : 0.0f;
            ASSERT_EQ(s[500 + i], expected) << i;
        }
        sample.Release();
    }
}

TEST(SampleData, CueMarkersOnlyWithoutALoop)
{
    const auto dir = testsupport::FreshTestFolder("cues");
    CSampleData cued(0, "Cued", "", nullptr, WriteWave(dir / "cued.wav", 500, 1, -1, -1, 70).c_str());
    ASSERT_EQ(cued.GetCueMarkerCount(), 64);
    EXPECT_EQ(cued.GetCueMarker(0), 0); // the reader puts a point at 0 in front
    EXPECT_EQ(cued.GetCueMarker(63), 63);
    EXPECT_EQ(cued.GetCueMarker(64), 0);
    CSampleData looped(0, "Looped", "", nullptr, WriteWave(dir / "looped.wav", 500, 1, 10, 400, 70).c_str());
    EXPECT_EQ(looped.GetCueMarkerCount(), 0);
}

TEST(SampleData, UnreadableAndChangedFilesStillGiveUsableSamples)
{
    const auto dir = testsupport::FreshTestFolder("unreadable");
    // A missing file: 16384 frames of quiet noise.
    CSampleData missing(0, "Missing", "", nullptr, (dir / "missing.wav").string().c_str());
    EXPECT_EQ(missing.GetFrameCount(), 16384);
    missing.AddReference();
    bool someNoise = false;
    for (int i = 0; i < 16384; ++i)
    {
        ASSERT_GE(missing.GetSamples()[i], 0.0f);
        ASSERT_LT(missing.GetSamples()[i], 6.6e-6f);
        someNoise = someNoise || missing.GetSamples()[i] > 0.0f;
    }
    EXPECT_TRUE(someNoise);
    // A header of zero channels cannot be divided by: unusable, the same defaults.
    SBytes body;
    body.Chunk("fmt ", Format(0, 44100, 0, 16)).Chunk("data", [] { SBytes d; d.U32(1).U32(2); return d; }());
    const std::vector<uint8_t> bytes = body.File("WAVE");
    std::ofstream(dir / "zero.wav", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    CSampleData zero(0, "Zero", "", nullptr, (dir / "zero.wav").string().c_str());
    EXPECT_EQ(zero.GetFrameCount(), 16384);
    EXPECT_EQ(zero.GetChannelCount(), 1);
    // A file cut after its header was read: what is read now is copied, the rest is silence.
    const std::string path = WriteWave(dir / "shrinks.wav", 4000, 1);
    EXPECT_EQ(Value(999, 0), 2997.0f / 32768.0f);
    CSampleData shrinks(0, "Shrinks", "", nullptr, path.c_str());
    WriteWave(dir / "shrinks.wav", 1000, 1);
    shrinks.AddReference();
    EXPECT_EQ(shrinks.GetFrameCount(), 4000);
    EXPECT_EQ(shrinks.GetSamples()[999], Value(999, 0));
    EXPECT_EQ(shrinks.GetSamples()[1000], 0.0f);
    EXPECT_EQ(shrinks.GetSamples()[3999], 0.0f);
}

TEST(SampleData, OverviewsAreCachedPerWidthAndChannel)
{
    const auto dir = testsupport::FreshTestFolder("overview");
    CSampleData sample(0, "Over", "", nullptr, WriteWave(dir / "o.wav", 1000, 2).c_str());
    // Nobody references it: silence.
    const float* silent = sample.GetOverview(100, 0);
    EXPECT_EQ(silent[0], 0.0f);
    EXPECT_EQ(silent[199], 0.0f);
    sample.AddReference();
    const float* a = sample.GetOverview(100, 1);
    EXPECT_EQ(sample.GetOverview(100, 1), a);
    EXPECT_NE(sample.GetOverview(100, 0), a);
    // 2000 samples over 100 columns: column i covers frames 10 i to 10 i + 9 of channel 1.
    for (int i = 0; i < 100; ++i)
    {
        ASSERT_EQ(a[2 * i], Value(10 * i, 1)) << i;
        ASSERT_EQ(a[2 * i + 1], Value(10 * i + 9, 1)) << i;
    }
    sample.Release();
}

TEST(SampleData, LoopMatchReadsNothingOutsideTheFrames)
{
    CSampleData sample(nullptr, 2000);
    float* s = sample.GetSamples();
    for (int i = 0; i < 2000; ++i)
        s[i] = static_cast<float>(std::sin(2 * 3.14159265358979323846 * i / 100.0));
    // One period after 1000 the waveform repeats exactly; a position near it finds it.
    EXPECT_EQ(sample.FindLoopMatch(1093, 1000, 64), 1100);
    // Windows reaching past either end (outside reads are 0) and an empty window.
    sample.FindLoopMatch(1990, 1980, 256);
    sample.FindLoopMatch(5, -40, 256);
    EXPECT_EQ(sample.FindLoopMatch(500, 0, 0), 500);
}

TEST(SampleData, PeriodFrequencyFromItsMarkers)
{
    CSampleData sample(nullptr, 1000);
    EXPECT_EQ(sample.GetPeriodFrequency(), 0.0f);
    sample.SetPeriodMarkers({0.0f, 100.0f, 200.0f, 300.0f});
    EXPECT_FLOAT_EQ(sample.GetPeriodFrequency(), 441.0f);
    EXPECT_EQ(sample.GetPeriodMarker(4), 0.0f);
}

namespace
{
constexpr double kTwoPi = 2.0 * 3.14159265358979323846;

// A mono 16-bit WAV of a sine at frequency between the frames from and to (silence elsewhere);
// with unityNote above 0 a sampler chunk with that note and fine tune and no loop.
std::string WriteSine(const std::filesystem::path& path, int frames, double frequency, int from, int to,
                      int unityNote = 0, int fineTune = 0)
{
    CWaveFile wave(44100, 16, frames, 1, 1);
    float* s = wave.GetDataChunk()->GetSamples();
    for (int i = from; i < to && i < frames; ++i)
        s[i] = static_cast<float>(0.6 * std::sin(kTwoPi * frequency * i / 44100.0 + 0.3));
    if (unityNote > 0)
        wave.SetLoop(unityNote, fineTune, 0, 0);
    CMyFileStream out(path.string().c_str(), kFileModeWrite);
    wave.Write(&out, true, false);
    return path.string();
}

double NoteFrequency(double note)
{
    return 220.0 * std::pow(2.0, (note - 57.0) / 12.0);
}

// Markers one period apart while the sine plays, the first at a rising zero crossing of the
// sample; they end once the band around the pitch has rung out after the sine.
void ExpectPeriodMarkers(const CSampleData& sample, double frequency, float first, float last)
{
    const int n = sample.GetPeriodMarkerCount();
    ASSERT_GE(n, 2);
    const double period = 44100.0 / frequency;
    const float* s = sample.GetSamples();
    for (int i = 0; i < n; ++i)
    {
        const int m = static_cast<int>(sample.GetPeriodMarker(i));
        if (i > 0 && sample.GetPeriodMarker(i) < last)
        {
            const double step = sample.GetPeriodMarker(i) - sample.GetPeriodMarker(i - 1);
            ASSERT_NEAR(step, period, 0.05 * period + 1) << i;
        }
        if (i == 0)
        {
            EXPECT_LT(s[m], 0.0f);
            EXPECT_GT(s[m + 1], 0.0f);
        }
    }
    EXPECT_GE(sample.GetPeriodMarker(0), first);
    EXPECT_LE(sample.GetPeriodMarker(0), first + 2 * period + 1);
    EXPECT_GE(sample.GetPeriodMarker(n - 1), last - 2 * period);
    EXPECT_LE(sample.GetPeriodMarker(n - 1), last + 8 * period);
    EXPECT_NEAR(sample.GetPeriodFrequency(), frequency, 0.01 * frequency);
}
} // namespace

// The pitch searched for: the note given, else the unity note and its fraction, else the note in
// the name, else 48. A pitch that is not the one played gives other periods, so the measured
// frequency tells which note was taken.
TEST(SampleData, PeriodMarkersFollowTheNoteOfTheSample)
{
    const auto dir = testsupport::FreshTestFolder("periods");
    struct SCase
    {
        const char* what;
        const char* name;
        double frequency;
        int unityNote, fineTune, note;
    };
    const SCase cases[] = {
        {"note given", "Plain", NoteFrequency(69), 0, 0, 69},
        {"unity note", "Plain", NoteFrequency(62), 62, 0, 0},
        {"unity note and half a semitone", "Plain", NoteFrequency(62.5), 62, 50, 0},
        {"note in the name", "Cello_A3", NoteFrequency(57), 0, 0, 0},
        {"nothing: note 48", "Plain", NoteFrequency(48), 0, 0, 0},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string path =
            WriteSine(dir / (std::string(c.name) + ".wav"), 30000, c.frequency, 4000, 26000, c.unityNote, c.fineTune);
        CSampleData sample(0, c.name, "", nullptr, path.c_str());
        EXPECT_EQ(sample.HasSamplerData(), c.unityNote > 0);
        sample.DetectPeriodMarkers(c.note);
        EXPECT_EQ(sample.GetPeriodMarkerCount(), 0) << "not loaded";
        sample.AddReference();
        sample.DetectPeriodMarkers(c.note);
        // From the first loud period to where the sine ends.
        ExpectPeriodMarkers(sample, c.frequency, 4000.0f, 26000.0f);
        sample.Release();
    }
}

// A period under 2 frames, or markers less than 2 frames apart or the wrong way round, give no
// markers (and return) instead of stepping forever; markers outside the frames give none.
TEST(SampleData, PeriodDetectionWithoutAPeriodGivesNoMarkers)
{
    CSampleData sample(nullptr, 5000);
    float* s = sample.GetSamples();
    for (int i = 0; i < 5000; ++i)
        s[i] = static_cast<float>(std::sin(kTwoPi * i / 100.0));
    sample.SetPeriodMarkers({1.0f, 2.0f});
    for (int note : {150, 200, 32767, -32768})
    {
        sample.DetectPeriodMarkers(note);
        EXPECT_EQ(sample.GetPeriodMarkerCount(), 0) << note;
    }
    struct SCase
    {
        int first, second;
    };
    for (const SCase c : {SCase{100, 100}, SCase{200, 100}, SCase{100, 101}, SCase{-5, -4}, SCase{0, 9000},
                         SCase{-300, -200}, SCase{7000, 7100}})
    {
        sample.SetPeriodMarkers({1.0f, 2.0f});
        sample.DetectPeriodMarkersBetween(c.first, c.second, 0, 5000);
        EXPECT_EQ(sample.GetPeriodMarkerCount(), 0) << c.first << " " << c.second;
    }
}

// From two markers one period apart, markers run backwards and forwards across the range.
TEST(SampleData, PeriodMarkersBetweenFillTheRange)
{
    CSampleData sample(nullptr, 20000);
    float* s = sample.GetSamples();
    for (int i = 0; i < 20000; ++i)
        s[i] = static_cast<float>(0.5 * std::sin(kTwoPi * i / 100.0));
    sample.DetectPeriodMarkersBetween(5000, 5100, 1000, 15000);
    const int n = sample.GetPeriodMarkerCount();
    ASSERT_GT(n, 100);
    EXPECT_LE(sample.GetPeriodMarker(0), 1100.0f);
    EXPECT_GT(sample.GetPeriodMarker(0), 1000.0f);
    EXPECT_GE(sample.GetPeriodMarker(n - 1), 14800.0f);
    EXPECT_LT(sample.GetPeriodMarker(n - 1), 14900.0f);
    bool hasFirst = false, hasSecond = false;
    for (int i = 0; i < n; ++i)
    {
        hasFirst = hasFirst || sample.GetPeriodMarker(i) == 5000.0f;
        hasSecond = hasSecond || sample.GetPeriodMarker(i) == 5100.0f;
        if (i > 0)
        {
            ASSERT_NEAR(sample.GetPeriodMarker(i) - sample.GetPeriodMarker(i - 1), 100.0f, 5.0f) << i;
        }
    }
    EXPECT_TRUE(hasFirst);
    EXPECT_TRUE(hasSecond);
    EXPECT_NEAR(sample.GetPeriodFrequency(), 441.0f, 1.0f);
}

// Zero-crossing searches asked about frames past either end stay within the frames.
TEST(SampleData, ZeroCrossingsOutsideTheFramesStayInside)
{
    CSampleData sample(nullptr, 1000);
    float* s = sample.GetSamples();
    for (int i = 0; i < 1000; ++i)
        s[i] = static_cast<float>(std::sin(kTwoPi * (i + 0.5) / 100.0));
    for (int frame : {-100000, -1, 1000, 5000, 1 << 30})
    {
        SCOPED_TRACE(frame);
        EXPECT_GE(sample.FindPreviousZeroCrossing(frame), -1);
        EXPECT_LE(sample.FindPreviousZeroCrossing(frame), 1000);
        EXPECT_LE(sample.FindNextZeroCrossing(frame), 1000);
        EXPECT_LE(sample.FindNearestZeroCrossing(frame), 1000);
        EXPECT_LE(sample.FindNearestZeroCrossingFraction(frame), 1000.0f);
    }
    EXPECT_EQ(sample.FindPreviousZeroCrossing(5000), 899);
}

// The one reader serves samples loading on several threads at once: each load reads and copies
// its own file under the reader's lock.
TEST(SampleData, LoadsOnSeveralThreadsGetTheirOwnFrames)
{
    const auto dir = testsupport::FreshTestFolder("threads");
    CSampleData mono(0, "Mono", "", nullptr, WriteWave(dir / "mono.wav", 30000, 1).c_str());
    CSampleData stereo(0, "Stereo", "", nullptr, WriteWave(dir / "stereo.wav", 20000, 2).c_str());
    std::atomic<int> wrong{0};
    auto run = [&wrong](CSampleData* sample) {
        for (int round = 0; round < 150; ++round)
        {
            sample->AddReference();
            const int channels = sample->GetChannelCount();
            const float* s = sample->GetSamples();
            for (int i = 0; i < sample->GetFrameCount(); i += 97)
                for (int c = 0; c < channels; ++c)
                    if (s[i * channels + c] != Value(i, c))
                        ++wrong;
            sample->Release();
        }
    };
    std::thread a(run, &mono);
    std::thread b(run, &stereo);
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Damaged WAV and AIFF files as sample resources: loading with guards, overviews, loop matching,
// zero crossings and period detection stay within the frames and always return.
TEST(SampleData, MutatedFilesLoadAndAnalyseWithinTheFrames)
{
    const auto dir = testsupport::FreshTestFolder("mutated");
    CWaveFile wave(44100, 16, 2000, 2, 1);
    float* s = wave.GetDataChunk()->GetSamples();
    for (int i = 0; i < 4000; ++i)
        s[i] = static_cast<float>(0.5 * std::sin(kTwoPi * (i / 2) / 100.0));
    wave.SetLoop(69, 0, 500, 2000);
    wave.AddCueChunk()->AddCuePoint(300);
    std::vector<uint8_t> wav;
    {
        CMyMemoryStream out(1024);
        wave.Write(&out, false, false);
        wav.assign(out.GetData(), out.GetData() + out.GetSize());
    }
    SBytes aiffBody, inst, mark, ssnd;
    aiffBody.big = inst.big = mark.big = ssnd.big = true;
    inst.Raw({57, 10, 0, 127, 1, 127}).U16(0).U16(1).U16(1).U16(2).U16(0).U16(0).U16(0);
    mark.U16(2).U16(1).U32(100).Raw({3, 'a', 'b', 'c'}).U16(2).U32(500).Raw({0, 0});
    ssnd.U32(0).U32(0);
    for (int i = 0; i < 500; ++i)
        ssnd.U16(static_cast<uint32_t>(static_cast<int32_t>(12000 * std::sin(kTwoPi * i / 80.0))));
    aiffBody.Chunk("COMM", Common(1, 16, {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}))
        .Chunk("INST", inst)
        .Chunk("MARK", mark)
        .Chunk("SSND", ssnd);
    const std::vector<uint8_t> aiff = aiffBody.File("AIFF");
    std::mt19937 random(106);
    const std::filesystem::path path = dir / "m.wav";
    for (const std::vector<uint8_t>* original : {static_cast<const std::vector<uint8_t>*>(&wav), &aiff})
        for (int round = 0; round < 700; ++round)
        {
            std::vector<uint8_t> bytes = *original;
            Mutate(bytes, random);
            std::ofstream(path, std::ios::binary | std::ios::trunc)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            CSampleData sample(0, "m", "", nullptr, path.string().c_str());
            const int32_t frames = sample.GetFrameCount();
            ASSERT_GE(frames, 0);
            if (sample.HasLoop())
            {
                ASSERT_GE(sample.GetLoopStart(), 0);
                ASSERT_LT(sample.GetLoopStart(), sample.GetLoopEnd());
                ASSERT_LE(sample.GetLoopEnd(), frames);
            }
            sample.AddReference();
            ASSERT_NE(sample.GetSamples(), nullptr);
            sample.GetOverview(64, 1);
            sample.FindLoopMatch(sample.GetLoopEnd(), sample.GetLoopStart(), 64);
            for (int32_t frame : {0, frames / 2, frames, frames + 100})
            {
                ASSERT_LE(sample.FindNextZeroCrossing(frame), frames);
                sample.FindNearestZeroCrossingFraction(frame);
            }
            sample.DetectPeriodMarkers(0);
            for (int i = 0; i < sample.GetPeriodMarkerCount(); ++i)
            {
                ASSERT_GE(sample.GetPeriodMarker(i), 0.0f);
                ASSERT_LT(sample.GetPeriodMarker(i), static_cast<float>(frames));
            }
            sample.DetectPeriodMarkersBetween(sample.GetLoopStart(), sample.GetLoopEnd(), 0, frames);
            for (int i = 0; i < sample.GetPeriodMarkerCount(); ++i)
            {
                ASSERT_GE(sample.GetPeriodMarker(i), 0.0f);
                ASSERT_LT(sample.GetPeriodMarker(i), static_cast<float>(frames));
            }
            sample.Release();
        }
}
