// Preview playback of the synth instance: Ogg Vorbis files and audio clips decoded on the worker,
// mixed into the output with the preview fader, stopped with a fade; the preview chord the
// instance plays and captures itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dsp/AudioBuffer.h"
#include "engine/MidiSynthPlugin.h"
#include "engine/tests/EngineTestSupport.h"
#include "engine/tests/OggTestFile.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/Parameter.h"
#include "presettree/tests/MetadataRelease.h"
#include "testsupport/TestFolders.h"

namespace
{
namespace fs = std::filesystem;

constexpr float kPi = 3.14159265f;

// Samples are interleaved, frames * channels in all. Channel 0 carries the full amplitude and the
// other channels half of it, so swapped or merged sides show up in the measured levels: 0.5 on the
// left means 0.25 on the right.
std::vector<float> Sine(int frames, int channels, int rate, float frequency, float amplitude)
{
    std::vector<float> samples(size_t(frames) * size_t(channels));
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            samples[size_t(i) * size_t(channels) + size_t(c)] =
                amplitude * std::sin(2.0f * kPi * frequency * float(i) / float(rate)) * (c == 0 ? 1.0f : 0.5f);
    return samples;
}

// The tone is fixed at 441 Hz. A failed write is recorded but does not end the test, and the path
// is returned in either case.
std::string OggFile(const fs::path& folder, const char* name, int frames, int channels, int rate, float amplitude = 0.5f)
{
    const std::string path = (folder / name).string();
    EXPECT_TRUE(enginetest::WriteOggFile(path, Sine(frames, channels, rate, 441.0f, amplitude), channels, rate));
    return path;
}

// Waits (for the worker) until the instance has finished `count` preview loads.
bool WaitForPreviewLoads(const CMidiSynthPlugin& synth, uint32_t count)
{
    // The steady clock keeps the 30 second limit independent of changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The counter runs over the whole life of the instance, so a caller passes the total expected
    // so far: 1 after its first load, 2 after its second. Failed loads count too, so waiting for a
    // bad file also ends.
    while (synth.GetPreviewLoadCount() < count)
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Squares are summed in double, so that thousands of small terms do not lose precision. A count of
// 0 divides by 1 and gives 0 instead of 0/0.
double Rms(const float* x, int count)
{
    double sum = 0.0;
    for (int i = 0; i < count; ++i)
        sum += double(x[i]) * x[i];
    return std::sqrt(sum / std::max(1, count));
}

// The gain of the "Preview Level dB" step 0 (no engine): -12 dB.
const float kPreviewGain = std::pow(10.0f, 0.0f * 0.15f - 0.6f);

// Mixes sub-blocks of silence until the preview ends; the number of sub-blocks mixed.
int MixToEnd(CMidiSynthPlugin& synth, std::vector<float>* left = nullptr)
{
    const int n = synth.GetSubBlockSize();
    std::vector<float> l(static_cast<size_t>(n)), r(static_cast<size_t>(n));
    int blocks = 0;
    for (;;)
    {
        // MixPreview adds to what the buffer holds, so the left side is cleared before each call;
        // otherwise the collected samples would contain the earlier sub-blocks as well. The right
        // side is not collected and may pile up.
        std::fill(l.begin(), l.end(), 0.0f);
        // The call that returns false is not counted. A preview that ends exactly on a sub-block
        // boundary therefore gives its length divided by the sub-block size.
        if (!synth.MixPreview(l.data(), r.data(), n))
            return blocks;
        ++blocks;
        if (left)
            left->insert(left->end(), l.begin(), l.end());
    }
}
} // namespace

TEST(PreviewPlayback, FileLongerThanTheBufferPlaysItsFirst384000Frames)
{
    const fs::path folder = testsupport::FreshTestFolder("long");
    // One frame more than the buffer holds is the smallest file that has to be cut.
    const std::string path = OggFile(folder, "long.ogg", CMidiSynthPlugin::kPreviewFrames + 1, 1, 48000);
    // Without an engine there is no worker to wait for: the load is complete when the play call
    // returns, which is why the checks follow at once.
    CMidiSynthPlugin synth(nullptr, 48000, 0);
    ASSERT_EQ(synth.PlayPreviewFile(path.c_str()), 0);
    EXPECT_EQ(synth.GetPreviewFrameCount(), CMidiSynthPlugin::kPreviewFrames);
    EXPECT_EQ(synth.GetPreviewSourceRate(), 48000);
    EXPECT_EQ(synth.GetPreviewStep(), 1.0f);
    EXPECT_TRUE(synth.IsPreviewFromFile());
    // One frame per sample: every frame is heard once, the last one against the guard frame.
    const int blocks = MixToEnd(synth);
    // The position is a float advanced by 1.0 per sample. Whole numbers up to 16777216 are exact
    // in a float, so 384000 is reached without rounding and can be compared for equality.
    EXPECT_EQ(synth.GetPreviewPosition(), float(CMidiSynthPlugin::kPreviewFrames));
    // The division has to come out even for this to hold: a remainder would need one more, partly
    // filled sub-block.
    EXPECT_EQ(blocks, CMidiSynthPlugin::kPreviewFrames / synth.GetSubBlockSize());
    // The index is one past the last playable frame, so the sample buffers must have room for
    // kPreviewFrames + 1 entries.
    EXPECT_EQ(synth.GetPreviewSamples(false)[CMidiSynthPlugin::kPreviewFrames], 0.0f);
}

// Both channels at the preview level, the rate from the stream, mono on both sides.
TEST(PreviewPlayback, DecodedFilesKeepLevelRateAndChannels)
{
    struct SCase
    {
        int channels, rate;
        float rightShare; // of the left channel's level
    };
    // A share of 0.5 is what Sine writes into the second channel. The mono case expects 1.0,
    // because its single channel is copied to both sides at full level.
    const SCase cases[] = {{2, 48000, 0.5f}, {1, 44100, 1.0f}, {2, 22050, 0.5f}};
    const fs::path folder = testsupport::FreshTestFolder("levels");
    for (const SCase& c : cases)
    {
        const std::string path = OggFile(folder, "f.ogg", 24000, c.channels, c.rate);
        // A new instance for each case means that a failed load cannot pass on the frame count of
        // the case before.
        CMidiSynthPlugin synth(nullptr, 48000, 0);
        synth.PlayPreviewFile(path.c_str());
        ASSERT_EQ(synth.GetPreviewFrameCount(), 24000) << c.channels << " " << c.rate;
        EXPECT_EQ(synth.GetPreviewSourceRate(), c.rate);
        // The step is the number of source frames per output sample: 44100 / 48000 = 0.91875 and
        // 22050 / 48000 = 0.459375.
        EXPECT_FLOAT_EQ(synth.GetPreviewStep(), float(c.rate) / 48000.0f);
        // A sine of amplitude 0.5 at -12 dB, away from the codec's start.
        const double left = Rms(synth.GetPreviewSamples(false) + 4000, 16000);
        const double right = Rms(synth.GetPreviewSamples(true) + 4000, 16000);
        // The RMS of a sine is its amplitude over the square root of 2: 0.5 gives 0.3536, and
        // times the gain of 0.2512 about 0.0888. The tolerance leaves room for the lossy codec.
        EXPECT_NEAR(left, 0.5 / std::sqrt(2.0) * kPreviewGain, 0.01) << c.channels << " " << c.rate;
        EXPECT_NEAR(right / left, c.rightShare, 0.02);
    }
}

TEST(PreviewPlayback, FilesThatDoNotDecodeAreIgnored)
{
    const fs::path folder = testsupport::FreshTestFolder("bad");
    // A good file is loaded first, so that there is a preview whose survival can be checked after
    // each bad one.
    const std::string good = OggFile(folder, "good.ogg", 4800, 2, 48000);
    const std::string text = (folder / "text.ogg").string();
    enginetest::WriteText(text, "OggS but not really a stream");
    const std::string empty = (folder / "empty.ogg").string();
    enginetest::WriteText(empty, "");
    CMidiSynthPlugin synth(nullptr, 48000, 0);
    synth.PlayPreviewFile(good.c_str());
    ASSERT_EQ(synth.GetPreviewFrameCount(), 4800);
    // The list covers text that starts like an Ogg page, a file of zero bytes, a path that does
    // not exist, and an empty string, which the loop turns into a null pointer.
    for (const std::string& path : {text, empty, (folder / "missing.ogg").string(), std::string()})
    {
        const uint32_t loads = synth.GetPreviewLoadCount();
        synth.LoadPreviewFile(path.empty() ? nullptr : path.c_str());
        // A load that fails still raises the counter. WaitForPreviewLoads relies on this, as it
        // would otherwise run into its time limit.
        EXPECT_EQ(synth.GetPreviewLoadCount(), loads + 1);
        // The 4800 frames are those of the good file: a rejected load must leave the current
        // preview in place rather than empty it.
        EXPECT_EQ(synth.GetPreviewFrameCount(), 4800) << path;
        EXPECT_EQ(synth.GetPreviewPosition(), 0.0f);
    }
}

// Every load decodes into the buffer the audio thread does not read, so a load after a longer
// one finds old samples there: the frame after the new data must be zero again.
TEST(PreviewPlayback, EachLoadEndsWithAZeroGuardFrame)
{
    CMidiSynthPlugin synth(nullptr, 48000, 0);
    auto clip = [](int frames, float value) {
        // The new buffer starts with one reference owned by the caller, who has to release it
        // after handing it to the synth.
        auto* buffer = new CAudioBuffer(frames, 1, 48000, false);
        std::fill(buffer->GetSamples(), buffer->GetSamples() + frames, value);
        return buffer;
    };
    // The lengths fall so that old samples lie behind the new end. When two buffers take turns,
    // the 1000 frame clip lands on the one that held 3000 frames and the 500 frame clip on the one
    // that held 2000; without clearing, index 1000 or 500 would still read about 0.188.
    const int lengths[] = {3000, 2000, 1000, 500};
    const float* previous = nullptr;
    for (int frames : lengths)
    {
        CAudioBuffer* buffer = clip(frames, 0.75f);
        synth.PlayPreviewResource(buffer);
        buffer->Release();
        ASSERT_EQ(synth.GetPreviewFrameCount(), frames);
        const float* left = synth.GetPreviewSamples(false);
        const float* right = synth.GetPreviewSamples(true);
        EXPECT_NE(left, previous) << "the buffer being played is never written";
        previous = left;
        // The last real frame must keep its value, 0.75 * 0.2512 = 0.188, so the zero is placed
        // after the data and not on top of its end.
        EXPECT_FLOAT_EQ(left[frames - 1], 0.75f * kPreviewGain);
        EXPECT_EQ(left[frames], 0.0f) << frames;
        EXPECT_EQ(right[frames], 0.0f) << frames;
    }
}

// The mix against a slow loop written from the steps: fade-in gains per sub-block, the gain
// ramp across it, linear interpolation with a zero after the last frame, the position in floats.
TEST(PreviewPlayback, MixMatchesTheReferenceBitForBit)
{
    constexpr int kFrames = 9001;
    CMidiSynthPlugin synth(nullptr, 48000, 0);
    const int n = synth.GetSubBlockSize();
    CAudioBuffer* clip = new CAudioBuffer(kFrames, 2, 44100, false);
    // The fixed seed gives the same clip and the same background noise on every run, so a mismatch
    // can be reproduced.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (int i = 0; i < 2 * kFrames; ++i)
        clip->GetSamples()[i] = noise(random);
    synth.PlayPreviewResource(clip);
    ASSERT_EQ(synth.GetPreviewFrameCount(), kFrames);

    // The extra entry stays 0. Interpolation inside the last frame reads index kFrames, and so
    // fades to silence instead of reading past the end.
    std::vector<float> sourceL(kFrames + 1, 0.0f), sourceR(kFrames + 1, 0.0f);
    for (int i = 0; i < kFrames; ++i)
    {
        // The gain is applied to the samples before interpolation, as in the loaded buffer.
        // Applying it afterwards would round differently and break the exact comparison.
        sourceL[size_t(i)] = clip->GetSamples()[2 * i] * kPreviewGain;
        sourceR[size_t(i)] = clip->GetSamples()[2 * i + 1] * kPreviewGain;
    }
    clip->Release();
    // The fade-in lasts 0.05 s, which is 2400 samples at 48000 Hz, cut down to whole sub-blocks.
    // With sub-blocks of 32 samples that would be 75.
    const int fadeBlocks = int(48000 * 0.05 / n);
    const float fadeStep = 1.0f / float(fadeBlocks);
    const float step = 44100.0f / 48000.0f;

    float position = 0.0f, fade = 0.0f;
    int block = 0;
    const size_t count = static_cast<size_t>(n);
    std::vector<float> l(count), r(count), expectedL(count), expectedR(count);
    while (position < float(kFrames))
    {
        // Actual and expected buffers begin with the same noise, so the comparison also proves
        // that MixPreview adds to the output and does not overwrite it.
        for (int k = 0; k < n; ++k)
            l[size_t(k)] = r[size_t(k)] = expectedL[size_t(k)] = expectedR[size_t(k)] = noise(random);
        const float g0 = fade;
        // The last fade block is set to exactly 1.0. Adding fadeStep repeatedly collects rounding
        // errors and could end just beside full gain, which would then stay for the rest of the
        // preview.
        fade = ++block >= fadeBlocks ? 1.0f : fade + fadeStep;
        const float g1 = fade;
        float gain = g0;
        // The second condition ends the loop inside the final sub-block once the source is used
        // up. The samples after that point must keep the noise they started with.
        for (int k = 0; k < n && position < float(kFrames); ++k)
        {
            // After two steps, for example, the position is 1.8375: frame 1 is blended with frame
            // 2 at a fraction of 0.8375.
            const int i = int(std::floor(position));
            const float f = position - float(i);
            expectedL[size_t(k)] += (sourceL[size_t(i)] + (sourceL[size_t(i) + 1] - sourceL[size_t(i)]) * f) * gain;
            expectedR[size_t(k)] += (sourceR[size_t(i)] + (sourceR[size_t(i) + 1] - sourceR[size_t(i)]) * f) * gain;
            // Gain and position are both accumulated by repeated float addition. Writing them as k
            // times a step would be the same arithmetic on paper but would round differently, and
            // the equality checks would fail.
            gain += (g1 - g0) / float(n);
            position += step;
        }
        ASSERT_TRUE(synth.MixPreview(l.data(), r.data(), n));
        for (int k = 0; k < n; ++k)
        {
            // ASSERT_EQ on floats compares exact values, so any reordering of the arithmetic in
            // the mixer shows up here. Stopping at the first mismatch avoids thousands of
            // follow-up failures.
            ASSERT_EQ(l[size_t(k)], expectedL[size_t(k)]) << "sub-block " << block << " sample " << k;
            ASSERT_EQ(r[size_t(k)], expectedR[size_t(k)]) << "sub-block " << block << " sample " << k;
        }
        ASSERT_EQ(synth.GetPreviewPosition(), position);
    }
    EXPECT_FALSE(synth.MixPreview(l.data(), r.data(), n));
}

TEST(PreviewPlayback, StopFadesAPlayingPreviewAndLeavesAnIdleOneAlone)
{
    CMidiSynthPlugin synth(nullptr, 48000, 0);
    // With nothing playing there is nothing to fade: the call reports false and must leave the
    // fader off instead of starting a fade-out.
    EXPECT_FALSE(synth.StopPreview());
    EXPECT_EQ(synth.GetPreviewFader().GetState(), uint32_t(CFader::kOff));

    // One second of sound has to cover the 100 sub-blocks mixed below and the 0.25 s fade-out, so
    // that the fade ends the preview and not the end of the clip.
    CAudioBuffer* clip = new CAudioBuffer(48000, 1, 48000, false);
    std::fill(clip->GetSamples(), clip->GetSamples() + 48000, 0.5f);
    synth.PlayPreviewResource(clip);
    clip->Release();
    // The fader is already fading in when the load is done, before the first sub-block is mixed.
    EXPECT_EQ(synth.GetPreviewFader().GetState(), uint32_t(CFader::kFadingIn));
    std::vector<float> l(size_t(synth.GetSubBlockSize())), r(l.size());
    // The 100 sub-blocks have to span at least the 2400 samples of the fade-in for the fader to
    // reach its on state.
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(synth.MixPreview(l.data(), r.data(), synth.GetSubBlockSize()));
    EXPECT_EQ(synth.GetPreviewFader().GetState(), uint32_t(CFader::kOn));

    EXPECT_TRUE(synth.StopPreview());
    EXPECT_EQ(synth.GetPreviewFader().GetState(), uint32_t(CFader::kFadingOut));
    // 0.25 s of sub-blocks, then the preview is over before its end.
    const int fadeBlocks = int(48000 * 0.25 / synth.GetSubBlockSize());
    // The sub-block in which the fade reaches its end already returns false, and MixToEnd does not
    // count it, hence one less than fadeBlocks.
    EXPECT_EQ(MixToEnd(synth), fadeBlocks - 1);
    // A finished fade-out empties the preview, so its frame count falls to 0 although the position
    // is still short of the 48000 frames.
    EXPECT_EQ(synth.GetPreviewFrameCount(), 0);
    EXPECT_LT(synth.GetPreviewPosition(), 48000.0f);
    EXPECT_FALSE(synth.StopPreview());
}

// Mutated Ogg files (and WAV files, which are no previews) never crash the decoder's user:
// each is played or ignored, and what plays stays within the buffer.
TEST(PreviewPlayback, MutatedPreviewFilesArePlayedOrIgnored)
{
    const fs::path folder = testsupport::FreshTestFolder("mutated");
    const std::string ogg = (folder / "seed.ogg").string();
    {
        // Noise fills many pages, so that most edits leave pages to decode.
        std::mt19937 noise(5);
        std::vector<float> samples(2 * 16000);
        // The remainder lies in 0..2000, so the samples lie in -0.5..0.5.
        for (float& x : samples)
            x = float(int(noise() % 2001) - 1000) / 2000.0f;
        ASSERT_TRUE(enginetest::WriteOggFile(ogg, samples, 2, 32000));
    }
    std::vector<std::vector<char>> seeds;
    {
        std::ifstream in(ogg, std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    {
        // A small WAV file: RIFF header, fmt and data chunks of 16-bit stereo.
        std::vector<char> wav;
        // Numbers are appended as they lie in memory, which matches the little-endian layout of
        // WAV on a little-endian machine.
        auto put = [&](const void* p, size_t n) { wav.insert(wav.end(), (const char*)p, (const char*)p + n); };
        auto u32 = [&](uint32_t v) { put(&v, 4); };
        auto u16 = [&](uint16_t v) { put(&v, 2); };
        // The RIFF size counts what follows it: 4 bytes for WAVE, 24 for the fmt chunk and 8 for
        // the data header make 36, plus 400 bytes of samples. The sample loop below must keep
        // writing exactly 200 values of 2 bytes.
        put("RIFF", 4), u32(36 + 400), put("WAVE", 4), put("fmt ", 4), u32(16), u16(1), u16(2), u32(44100),
            u32(44100 * 4), u16(4), u16(16), put("data", 4), u32(400);
        for (int i = 0; i < 200; ++i)
            u16(uint16_t(i * 97));
        seeds.push_back(wav);
    }
    // An unreadable or nearly empty seed would leave the Ogg rounds with nothing to mutate.
    ASSERT_GT(seeds[0].size(), 100u);

    CMidiSynthPlugin synth(nullptr, 48000, 0);
    // A fixed seed makes each round's edits the same on every run, so a failing round number is
    // enough to find its file again.
    std::mt19937 random(2024);
    const std::string path = (folder / "m.ogg").string();
    int played = 0;
    for (int round = 0; round < 2000; ++round)
    {
        // Rounds 3, 7, 11 and so on take the WAV seed, which is 500 of the 2000; the others take
        // the Ogg seed. The copy keeps the seeds themselves unedited.
        std::vector<char> bytes = seeds[round % 4 == 3 ? 1 : 0];
        const int edits = 1 + int(random() % 6);
        // A cut at position 0 can leave no bytes at all, and the remainder by size below would
        // then divide by zero.
        for (int e = 0; e < edits && !bytes.empty(); ++e)
        {
            const size_t at = random() % bytes.size();
            switch (random() % 4)
            {
            case 0: bytes[at] = char(random()); break;
            case 1: bytes[at] = char(bytes[at] ^ char(1u << (random() % 8))); break;
            // The file is cut either at the chosen position or halfway between it and the end:
            // with 1000 bytes and position 400 it keeps 400 or 700.
            case 2: bytes.resize(at + (random() % 2 ? 0 : bytes.size() - at) / 2); break;
            default: bytes.insert(bytes.begin() + long(at), char(random())); break;
            }
        }
        // Every other round the edited pages get valid checksums, so that the edits reach the
        // decoder instead of dropping their pages.
        if (round % 2)
            enginetest::FixOggChecksums(bytes);
        {
            // The inner scope closes the stream before the load, so the decoder finds the whole
            // file on disk.
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), std::streamsize(bytes.size()));
        }
        const uint32_t loads = synth.GetPreviewLoadCount();
        synth.PlayPreviewFile(path.c_str());
        ASSERT_EQ(synth.GetPreviewLoadCount(), loads + 1);
        ASSERT_GE(synth.GetPreviewFrameCount(), 0);
        ASSERT_LE(synth.GetPreviewFrameCount(), CMidiSynthPlugin::kPreviewFrames);
        // A rejected file leaves the earlier frame count standing, so the count alone does not
        // tell a new preview from an old one. The position is asked for as well, since mixing in
        // an earlier round has moved it away from 0.
        if (synth.GetPreviewLoadCount() == loads + 1 && synth.GetPreviewPosition() == 0.0f &&
            synth.GetPreviewFrameCount() > 0)
        {
            ++played;
            const int frames = synth.GetPreviewFrameCount();
            const float* left = synth.GetPreviewSamples(false);
            ASSERT_EQ(left[frames], 0.0f);
            ASSERT_TRUE(std::isfinite(left[frames / 2]));
            std::vector<float> l(size_t(synth.GetSubBlockSize())), r(l.size());
            // The limit of 400 sub-blocks keeps 2000 rounds quick. One left sample per sub-block
            // is enough to notice that a NaN or an infinity has entered the mix.
            for (int b = 0; b < 400 && synth.MixPreview(l.data(), r.data(), synth.GetSubBlockSize()); ++b)
                ASSERT_TRUE(std::isfinite(l[0]));
        }
    }
    // Without this bound the test would also pass if each mutated file were rejected and no
    // damaged stream ever reached the mixer.
    EXPECT_GT(played, 100);
}

// ---------------------------------------------------------------------------------------------
// Through the engine's worker.

class PreviewWorker : public enginetest::EngineFixture
{
};

TEST_F(PreviewWorker, WorkerDecodesTheFileAndTheClip)
{
    CMidiSynthEngine* engine = StartEngine(48000);
    CMidiSynthPlugin* synth = engine->CreateSynthInstance(0);
    const fs::path folder = testsupport::FreshTestFolder("worker");
    const std::string path = OggFile(folder, "a.ogg", 12000, 2, 48000);
    // The return value of 0 is available at once; the decoded data is not, so the frame count may
    // be read only after the wait.
    ASSERT_EQ(synth->PlayPreviewFile(path.c_str()), 0);
    ASSERT_TRUE(WaitForPreviewLoads(*synth, 1));
    EXPECT_EQ(synth->GetPreviewFrameCount(), 12000);

    // The caller's reference on the clip may go at once: the job holds its own.
    auto* clip = new CAudioBuffer(5000, 1, 44100, false);
    ASSERT_EQ(synth->PlayPreviewResource(clip), 0);
    clip->Release();
    // The wait is for 2, since the file load before has already raised the counter to 1.
    ASSERT_TRUE(WaitForPreviewLoads(*synth, 2));
    EXPECT_EQ(synth->GetPreviewFrameCount(), 5000);
    EXPECT_EQ(synth->GetPreviewSourceRate(), 44100);
    EXPECT_FALSE(synth->IsPreviewFromFile());
    engine->RemoveSynthInstance(synth);
}

// A plug-in closed while its preview job waits: the job keeps the instance until it has run.
TEST_F(PreviewWorker, JobKeepsItsInstanceUntilItHasRun)
{
    CMidiSynthEngine* engine = StartEngine(48000);
    // This instance stays registered while the other two are removed, so neither of them is the
    // engine's last one.
    CMidiSynthPlugin* keeper = engine->CreateSynthInstance(0);
    const fs::path folder = testsupport::FreshTestFolder("closed");
    const std::string path = OggFile(folder, "b.ogg", 96000, 2, 48000);

    CMidiSynthPlugin* watched = engine->CreateSynthInstance(0);
    // The test's own reference keeps the object readable after RemoveSynthInstance; without it the
    // reads below could touch a deleted instance.
    watched->AddRef();
    ASSERT_EQ(watched->PlayPreviewFile(path.c_str()), 0);
    engine->RemoveSynthInstance(watched);
    ASSERT_TRUE(WaitForPreviewLoads(*watched, 1));
    EXPECT_EQ(watched->GetPreviewFrameCount(), 96000);
    // The job's reference is given back after the job (the worker then frees the message).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The load counter goes up before the job gives its reference back, so the count of references
    // is polled for a while instead of being checked once.
    while (watched->GetRefCount() > 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(watched->GetRefCount(), 1);
    watched->Release();

    // Without anyone else holding it, the instance goes after its job, on the worker; the
    // keeper's job after it shows that the worker has passed it.
    CMidiSynthPlugin* closed = engine->CreateSynthInstance(0);
    // From the removal below onwards this pointer must not be used: the worker may delete the
    // instance at any moment.
    ASSERT_EQ(closed->PlayPreviewFile(path.c_str()), 0);
    engine->RemoveSynthInstance(closed);
    ASSERT_EQ(keeper->PlayPreviewFile(path.c_str()), 0);
    ASSERT_TRUE(WaitForPreviewLoads(*keeper, 1));
    engine->RemoveSynthInstance(keeper);
}

// The last instance closed with its job unread: the job goes with the engine's ring.
TEST_F(PreviewWorker, UnreadJobReleasesItsInstanceWithTheEngine)
{
    CMidiSynthEngine* engine = StartEngine(48000);
    CMidiSynthPlugin* synth = engine->CreateSynthInstance(0);
    auto* clip = new CAudioBuffer(100, 1, 44100, false);
    synth->PlayPreviewResource(clip);
    clip->Release();
    // Nothing waits for the worker here, so the job may still be unread when the engine stops, or
    // may have run already. Both orders have to end with the instance and the clip released.
    engine->RemoveSynthInstance(synth);
    StopEngine();
}

// ---------------------------------------------------------------------------------------------
// Preview chord, on a real preset tree.

namespace
{
using SMetadata = testfolders::SInstalledMetadata;

// A failed lookup is recorded and null is returned; the test goes on, and the callers use the
// result without checking it, so the key has to exist in the installed metadata.
CParameter* Root(CMidiSynthPlugin& synth, const char* key)
{
    CParameter* p = synth.GetRoot() ? synth.GetRoot()->FindParameter(key) : nullptr;
    EXPECT_NE(p, nullptr) << key;
    return p;
}

// One unit is 128 raw steps, and SetValue takes the share of the full scale: 50 units are 6400 raw
// steps divided by kParameterFullScale.
void SetUnits(CParameter* p, int units) { p->SetValue(float(units * 128) / float(kParameterFullScale), false, false); }

struct SBlockRunner
{
    // Members are initialised in the order of their declaration, so l has to stay declared before
    // r, which takes its size from it.
    explicit SBlockRunner(CMidiSynthPlugin& s) : synth(s), l(size_t(s.GetHostBlockSize())), r(l.size()) {}
    // Each call processes one host block. A failed ASSERT here leaves only this function, so the
    // calling test continues with its next statement.
    void Run(std::vector<SMidiEvent> events = {})
    {
        ASSERT_TRUE(synth.ProcessBlock(events.data(), int(events.size()), nullptr, nullptr, l.data(), r.data(),
                                       synth.GetHostBlockSize()));
    }
    CMidiSynthPlugin& synth;
    std::vector<float> l, r;
};
} // namespace

TEST(PreviewChord, TriggerPlaysTheChordForItsLengthsAndEnds)
{
    // Declared before the synth, the metadata is destroyed after it and so outlives the preset
    // tree.
    SMetadata metadata;
    ASSERT_TRUE(metadata.loaded);
    CMidiSynthPlugin synth(nullptr, 48000, 0);
    ASSERT_NE(synth.GetRoot(), nullptr);
    synth.StartPlayback(false, false, true);
    // The chord is fully set before UI.PLAY is raised. Note 50 with type 2 gives the three keys
    // 50, 53 and 57, and the values 1 and 2 for PNLN and PTLN are the seconds counted below.
    SetUnits(Root(synth, "PNOT"), 50);
    SetUnits(Root(synth, "PNTY"), 2);
    SetUnits(Root(synth, "PNVE"), 90);
    SetUnits(Root(synth, "PNMW"), 64);
    SetUnits(Root(synth, "PNLN"), 1);
    SetUnits(Root(synth, "PTLN"), 2);
    SetUnits(Root(synth, "NORM"), 1);
    Root(synth, "UI.PLAY")->SetValue(1.0f, false, false);
    SBlockRunner blocks(synth);
    const int block = synth.GetHostBlockSize();

    blocks.Run();
    EXPECT_TRUE(synth.IsPreviewNoteActive());
    EXPECT_EQ(synth.GetHeldNoteCount(), 3) << "note, minor third and fifth";
    EXPECT_FLOAT_EQ(synth.GetControllerValue(1), 64.0f / 127.0f) << "the wheel, at once";
    // The note-offs come in the block that holds one second.
    int blocksRun = 1;
    // The limit of 1000 blocks turns a chord that never ends into a failed comparison instead of
    // an endless loop.
    while (synth.GetHeldNoteCount() > 0 && blocksRun < 1000)
        blocks.Run(), ++blocksRun;
    // Sample 48000 lies in this block, counted from 1. With blocks of 512, 48000 / 512 gives 93,
    // and block 94 covers samples 47616 to 48127.
    EXPECT_EQ(blocksRun, 48000 / block + 1);
    // After two seconds the trigger and the measurement switch are back at 0.
    while (synth.IsPreviewNoteActive() && blocksRun < 1000)
        blocks.Run(), ++blocksRun;
    // The two seconds are rounded up to whole blocks, and the end is seen in the block after them:
    // with blocks of 512, 96000 samples need 188 blocks, so the count is 189.
    EXPECT_EQ(blocksRun, (96000 + block - 1) / block + 1);
    EXPECT_EQ(Root(synth, "UI.PLAY")->GetValue(), 0);
    EXPECT_EQ(Root(synth, "NORM")->GetIntValue(), 0);
    // One more block shows that the reset trigger does not start the chord again.
    blocks.Run();
    EXPECT_FALSE(synth.IsPreviewNoteActive());
}

TEST(PreviewChord, CaptureTakesTheChordFromTheHeldKeys)
{
    SMetadata metadata;
    ASSERT_TRUE(metadata.loaded);
    struct SCase
    {
        std::vector<int> notes;
        int type;
    };
    // Intervals are taken from the key played first: 4 and 7 semitones give type 1, 3 and 7 give
    // type 2, and anything else 0. The last case holds the keys of the first one but starts on 64,
    // which makes the intervals -4 and 3.
    const SCase cases[] = {
        {{60, 64, 67}, 1}, {{60, 63, 67}, 2}, {{60, 62, 67}, 0}, {{60}, 0}, {{60, 64}, 0}, {{64, 60, 67}, 0}};
    for (const SCase& c : cases)
    {
        CMidiSynthPlugin synth(nullptr, 48000, 0);
        synth.StartPlayback(false, false, true);
        SBlockRunner blocks(synth);
        std::vector<SMidiEvent> on;
        // The first key gets velocity 77 and the others 100, so the check for 77 proves which key
        // the captured velocity comes from.
        for (int note : c.notes)
            on.push_back(MakeMidiEvent(0x90, uint8_t(note), uint8_t(note == c.notes[0] ? 77 : 100)));
        on.push_back(MakeMidiEvent(0xB0, 1, 127));
        blocks.Run(on);
        // The wheel's ramp, if any, ends meanwhile; the keys stay held.
        for (int i = 0; i < 50; ++i)
            blocks.Run();
        Root(synth, "UI.REC")->SetValue(1.0f, false, false);
        // Raising UI.REC captures nothing by itself; the next processed block does the work.
        blocks.Run();
        // The remainder keeps the index valid for the case with a single note, where it falls back
        // to entry 0.
        EXPECT_EQ(Root(synth, "PNTY")->GetIntValue(), c.type) << c.notes.size() << " " << c.notes[1 % c.notes.size()];
        EXPECT_EQ(Root(synth, "PNOT")->GetIntValue(), c.notes[0]);
        EXPECT_EQ(Root(synth, "PNVE")->GetIntValue(), 77);
        EXPECT_EQ(Root(synth, "PNMW")->GetIntValue(), 127);
        const int length = Root(synth, "PNLN")->GetIntValue();
        EXPECT_GE(length, 1);
        EXPECT_GT(Root(synth, "PTLN")->GetIntValue(), length);
        EXPECT_LE(Root(synth, "PTLN")->GetIntValue(), 8);
    }
}

TEST(PreviewChord, TimingFollowsTheCategory)
{
    SMetadata metadata;
    ASSERT_TRUE(metadata.loaded);
    struct SCase
    {
        const char* category;
        int note;
        bool chord;
    };
    // Upper and lower case make no difference, and the part before the percent sign decides:
    // "Lead%Pad" gets no chord, although "PADS" does.
    const SCase cases[] = {{"", 60, false},        {"BASS%Synth", 48, false}, {"Bass", 48, false},
                           {"KEYS", 60, true},     {"Organ", 60, true},       {"PADS", 60, true},
                           {"Bells", 60, true},    {"Lead%Pad", 60, false}};
    CMidiSynthPlugin synth(nullptr, 48000, 0);
    for (const SCase& c : cases)
    {
        ASSERT_TRUE(synth.GetRoot()->GetTextParameter("PCT1") != nullptr);
        synth.GetRoot()->GetTextParameter("PCT1")->SetValueFromText(c.category, false);
        // The outputs start with values that no case expects, a note of 0 and the opposite chord
        // flag, so a call that leaves them unwritten fails.
        int note = 0;
        bool chord = !c.chord;
        float length = 0.0f, tail = 0.0f;
        synth.ComputePreviewTiming(&note, &chord, &length, &tail);
        EXPECT_EQ(note, c.note) << c.category;
        EXPECT_EQ(chord, c.chord) << c.category;
        EXPECT_EQ(length, std::floor(length));
        EXPECT_EQ(tail, std::floor(tail));
        EXPECT_GE(length, 1.0f);
    }
}

TEST(PreviewChord, AttributesAreAssignedOnlyOverTheDefaults)
{
    SMetadata metadata;
    ASSERT_TRUE(metadata.loaded);
    CMidiSynthPlugin synth(nullptr, 48000, 0);
    synth.GetRoot()->GetTextParameter("PCT1")->SetValueFromText("Bass", false);
    EXPECT_EQ(Root(synth, "PNVE")->GetIntValue(), 100);
    EXPECT_EQ(Root(synth, "PTLN")->GetIntValue(), 2);
    synth.AssignPreviewAttributes();
    EXPECT_EQ(Root(synth, "PNOT")->GetIntValue(), 48);

    synth.GetRoot()->GetTextParameter("PCT1")->SetValueFromText("Keys", false);
    // Moving one value off its default, 100 to 99, is enough to mark the chord as edited.
    SetUnits(Root(synth, "PNVE"), 99);
    synth.AssignPreviewAttributes();
    EXPECT_EQ(Root(synth, "PNOT")->GetIntValue(), 48) << "an edited chord stays";
    // The category is now "Keys", which asks for a chord, so a type still at 0 shows that nothing
    // was assigned.
    EXPECT_EQ(Root(synth, "PNTY")->GetIntValue(), 0);
}

TEST(PresetLevel, StepFromTheMeasuredLoudness)
{
    struct SCase
    {
        float belowTarget; // dB
        int step;
    };
    // Rounded to whole dB, then 3 dB steps towards zero around step 6, within 0..12.
    const SCase cases[] = {{0.0f, 6},  {6.0f, 8},  {2.4f, 6},  {3.0f, 7},   {-6.0f, 5},
                           {-4.0f, 5}, {40.0f, 12}, {-40.0f, 0}, {17.6f, 12}, {-2.9f, 6}};
    // Positive values mean quieter than the target: 6 dB below 0.5 is about 0.25, and a higher
    // step follows. The table fits adding 0.5 and cutting towards zero, then dividing by 3 in the
    // same way: 17.6 becomes 18, then 6, so step 12; -6 becomes -5, then -1, so step 5; -2.9
    // becomes -2, then 0, so step 6.
    const float target = 0.5f;
    for (const SCase& c : cases)
        EXPECT_EQ(CMidiSynthPlugin::ComputeLevelStep(target * std::pow(10.0f, -c.belowTarget / 20.0f), target), c.step)
            << c.belowTarget;
}
