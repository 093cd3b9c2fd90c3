/*
 * Builds waveforms from generated shapes, named files, drawn lines, sample buffers and random
 * segments, and checks their cycles and the data kept with them. A waveform made from a file name
 * starts unloaded and gets its audio in Load, while one made from a shape or from samples is
 * loaded at once. A cycle has 2048 samples; line positions and widths count 1024 units to the
 * sample, so a full line spans 2048 * 1024.
 */
#include "waves/Waveform.h"

#include "dsp/AudioBuffer.h"
#include "foundation/Random.h"
#include "waves/Line.h"
#include "waves/WaveTableManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

TEST(Waveform, ShapeGenerators)
{
    // One entry more than the cycle, for the closing sample at index 2048 that repeats the first.
    std::vector<float> v(2049);
    GenerateShape(kGeneratorSquare, v.data(), 2048);
    int plus = 0, minus = 0;
    // A value other than 1 or -1 adds 0, so two counts of 1024 together prove that all 2048
    // samples are exactly 1 or -1.
    for (int i = 0; i < 2048; ++i)
        (v[i] == 1.0f ? plus : minus) += (v[i] == 1.0f || v[i] == -1.0f) ? 1 : 0;
    EXPECT_EQ(plus, 1024);
    EXPECT_EQ(minus, 1024);
    EXPECT_EQ(v[2048], v[0]);
    GenerateShape(kGeneratorSawUp, v.data(), 2048);
    EXPECT_EQ(v[0], -1.0f);
    // The step is 2 / 2048 = 1 / 1024, so the last sample lies one step below 1 and the wrap to -1
    // does not repeat a level.
    EXPECT_FLOAT_EQ(v[2047], 1.0f - 1.0f / 1024.0f);
    GenerateShape(kGeneratorSawDown, v.data(), 2048);
    EXPECT_EQ(v[0], 1.0f);
    GenerateShape(kGeneratorTriangle, v.data(), 2048);
    EXPECT_EQ(v[0], 0.0f);
    EXPECT_FLOAT_EQ(v[512], 1.0f);
    EXPECT_FLOAT_EQ(v[1024], 0.0f);
    EXPECT_FLOAT_EQ(v[1536], -1.0f);
    GenerateShape(kGeneratorSine, v.data(), 2048);
    EXPECT_NEAR(v[512], 1.0f, 1e-6);
}

TEST(Waveform, NamesGiveRootNoteAutomaticCycleAndFactoryFlag)
{
    CWaveTableManager library;
    // The part after the dot is read as a note: C3 is 12 * (3 + 1) = 48, and A4 below is 12 * 5 +
    // 9 = 69.
    CWaveform pad("Pad.C3", "Factory\\Pads", &library, "/f/Pad.C3.wav", 5, 2048, 44100, 1);
    EXPECT_EQ(pad.GetRootNote(true), 48);
    EXPECT_TRUE(pad.IsFactory());
    EXPECT_FALSE(pad.IsAutomaticCycle());
    EXPECT_EQ(pad.GetContentHash(), 5u);
    EXPECT_EQ(pad.GetCategory(), library.FindWaveformFolder("Factory\\Pads"));
    EXPECT_FALSE(pad.IsLoaded());
    CWaveform lead("Lead.auto.A4", "User", &library, "/u/Lead.auto.A4.wav", 0, 44100, 44100, 1);
    EXPECT_TRUE(lead.IsAutomaticCycle());
    EXPECT_EQ(lead.GetRootNote(true), 69);
    EXPECT_FALSE(lead.IsFactory());
    // A space instead of the dot, so no note is found and the root note is 0 with either argument.
    CWaveform plain("Pad C3", "User", &library, "/u/Pad C3.wav", 0, 2048, 44100, 1);
    EXPECT_EQ(plain.GetRootNote(true), 0);
    EXPECT_EQ(plain.GetRootNote(false), 0);
}

TEST(Waveform, FrameCountsCountFramesNotChannelSamples)
{
    struct SCase
    {
        int32_t length, channels, frames;
    };
    // The length is per channel: 6144 / 2048 = 3 with one channel or two. 3000 is rounded down to
    // 1, and length 0 still counts as one frame.
    const SCase cases[] = {{2048, 1, 1}, {6144, 1, 3}, {6144, 2, 3}, {4096, 2, 2}, {3000, 1, 1}, {0, 1, 1}};
    for (const SCase& c : cases)
    {
        CWaveform w("W", "", nullptr, "/x/W.wav", 0, c.length, 44100, c.channels);
        EXPECT_EQ(w.GetFrameCount(), c.frames) << c.length << " x " << c.channels;
    }
}

TEST(Waveform, MissingFileLeavesASilentCycle)
{
    CWaveform w("Gone", "User", nullptr, "/nowhere/Gone.wav", 0, 2048, 44100, 1);
    // Loading ends in the loaded state even when the file cannot be opened, with a buffer of zeros
    // at the length given, so the cycle can still be read.
    w.Load();
    EXPECT_TRUE(w.IsLoaded());
    ASSERT_NE(w.GetAudioBuffer(), nullptr);
    EXPECT_EQ(w.GetAudioBuffer()->GetLength(false), 2048);
    for (int i = 0; i < 2048; ++i)
        ASSERT_EQ(w.GetCycle(0)[i], 0.0f);
}

TEST(Waveform, DrawnShapesRenderAndHashTheirLine)
{
    CWaveTableManager library;
    CWaveform saw("Sawtooth", "Factory\\Basic", &library, kShapeLine, kGeneratorSawUp, 2048, true);
    ASSERT_TRUE(saw.IsLoaded());
    ASSERT_NE(saw.GetLine(), nullptr);
    EXPECT_EQ(saw.GetLine()->GetPointCount(), 2);
    const float* s = saw.GetCycle(0);
    EXPECT_FLOAT_EQ(s[0], -1.0f);
    // The first segment climbs from -1 to 1 over 2044 samples, giving about 0.996 at sample 2040;
    // the last four samples fall back towards -1.
    EXPECT_GT(s[2040], 0.95f);
    EXPECT_LT(s[2047], -0.5f);
    EXPECT_NE(saw.GetContentHash(), 0u);
    // Line hash of two segments (2044 and 4 units, shape 4095), excluded, mode 0.
    const uint32_t sum = ((2044u * 8 + 4095 * 16 + 8191 * 2 + uint32_t(-8191) * 5) << 0) +
                         ((4u * 8 + 4095 * 16 + uint32_t(-8191) * 2 + 8191u * 5) << 1);
    // Each segment adds width * 8 + shape * 16 + end * 2 + start * 5, shifted left by its index.
    // The unsigned casts let -8191 wrap. Here that is 57299 + 180250 = 237549, and the hash is
    // 237549 * 512 + 20 = 121625108.
    const int32_t hash = static_cast<int32_t>(4u + 16u + 512u * sum);
    // Widened through int64_t, so a negative hash would be sign-extended into the upper 32 bits
    // rather than filled with zeros.
    EXPECT_EQ(saw.GetContentHash(), static_cast<uint64_t>(static_cast<int64_t>(hash)));

    CWaveform square("Square", "Factory\\Basic", &library, kShapeLine, kGeneratorSquare, 2048, true);
    EXPECT_EQ(square.GetLine()->GetPointCount(), 4);
    EXPECT_GT(square.GetCycle(0)[256], 0.9f);
    EXPECT_LT(square.GetCycle(0)[1280], -0.9f);
    EXPECT_TRUE(square.Differs(saw));
    // A copy takes the shape but not the identity: hash, category and name come out as 0, -1 and
    // empty, yet Differs finds no difference.
    CWaveform copy(square);
    EXPECT_FALSE(copy.Differs(square));
    EXPECT_EQ(copy.GetContentHash(), 0u);
    EXPECT_EQ(copy.GetCategory(), -1);
    EXPECT_STREQ(copy.GetName(), "");
}

TEST(Waveform, ShapeTypeChangesAndBuffers)
{
    std::vector<float> samples(2048, 0.25f);
    CWaveform w(nullptr, samples.data());
    EXPECT_TRUE(w.IsLoaded());
    EXPECT_EQ(w.GetCycle(0)[100], 0.25f);
    w.SetShapeType(kShapeLine, true);
    ASSERT_NE(w.GetLine(), nullptr);
    EXPECT_EQ(w.GetLine()->GetPointCount(), 2);
    // The default line starts with the same 2044-sample segment as the sawtooth, here in units of
    // 1024 to the sample.
    EXPECT_EQ(w.GetLine()->GetPoints()[0].width, 2044 * 1024);
    w.SetShapeType(kShapeSampled, false);
    EXPECT_EQ(w.GetLine(), nullptr);

    // A 1000-sample cycle is resampled to 2048; stereo or over-long buffers are ignored.
    CAudioBuffer short1000(1000, 1, 44100, false);
    // One whole sine period, so its quarter point at sample 250 lands on 250 * 2.048 = 512 after
    // resampling.
    for (int i = 0; i < 1000; ++i)
        short1000.GetSamples()[i] = static_cast<float>(std::sin(2 * 3.14159265358979 * i / 1000));
    CWaveTableManager library;
    CWaveform target(&library, nullptr);
    target.SetFromBuffer(&short1000);
    EXPECT_EQ(target.GetAudioBuffer()->GetLength(false), 2048);
    EXPECT_NEAR(target.GetCycle(0)[512], 1.0f, 0.01f);
    EXPECT_NEAR(target.GetCycle(0)[1024], 0.0f, 0.01f);
    CAudioBuffer stereo(1000, 2, 44100, false);
    stereo.GetSamples()[0] = 0.5f;
    // The sine from the first buffer must survive: sample 512 still reads 1 if this buffer and the
    // next are passed over.
    target.SetFromBuffer(&stereo);
    EXPECT_NEAR(target.GetCycle(0)[512], 1.0f, 0.01f);
    CAudioBuffer tooLong(4096, 1, 44100, false);
    target.SetFromBuffer(&tooLong);
    EXPECT_NEAR(target.GetCycle(0)[512], 1.0f, 0.01f);
}

TEST(Waveform, RandomWaveQuantizesAndStretches)
{
    // A fixed seed makes the random line repeatable from run to run.
    VelmoraSeedRandom(42);
    CWaveform w(2, 16, 64, 8128, true, 0, 3, 0, nullptr);
    EXPECT_STREQ(w.GetName(), "Random Waveform");
    ASSERT_NE(w.GetLine(), nullptr);
    const auto& points = w.GetLine()->GetPoints();
    ASSERT_GE(points.size(), 2u);
    ASSERT_LE(points.size(), 16u);
    // Running sum of the widths: each segment has to begin exactly where the one before it ended,
    // with no gap or overlap.
    int32_t position = 0;
    for (size_t i = 0; i < points.size(); ++i)
    {
        EXPECT_EQ(points[i].position, position);
        position += points[i].width;
        EXPECT_GE(points[i].shape, 64);
        EXPECT_LE(points[i].shape, 8128);
        if (i > 0)
        {
            EXPECT_EQ(points[i].startValue, points[i - 1].endValue); // tied
        }
    }
    EXPECT_LE(position, 2048 * 1024);
    // Rounded widths may stop a little short of the cycle, but by less than 48 samples, and the
    // check before this forbids running past its end.
    EXPECT_GT(position, 2000 * 1024);
    w.Render();
    for (int i = 0; i < 2048; ++i)
        ASSERT_TRUE(w.GetCycle(0)[i] >= -1.0f && w.GetCycle(0)[i] <= 1.0f);
}
