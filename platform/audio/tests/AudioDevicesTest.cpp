// The device layer's own behaviour: the null output's pace and stop, and failures of the system
// devices coming back as results instead of exceptions.
#include "platform/audio/AudioDevices.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <unistd.h>

namespace
{
class CCountingRenderer : public IAudioRenderer
{
public:
    void RenderAudio(float* const* channels, int channelCount, int frames) override
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        ++m_blocks;
        m_channels = channelCount;
        m_frames = frames;
        // Writes every sample it was given (a sanitizer sees a short buffer).
        for (int c = 0; c < channelCount; ++c)
            for (int i = 0; i < frames; ++i)
                channels[c][i] = 0.25f;
        m_changed.notify_all();
    }
    bool WaitFor(int blocks)
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        return m_changed.wait_for(hold, std::chrono::seconds(10), [&] { return m_blocks >= blocks; });
    }
    int Blocks()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_blocks;
    }
    int m_channels {0};
    int m_frames {0};

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_blocks {0};
};

// A JACK server name nobody runs, for this test process only.
void PointJackAtNobody()
{
    setenv("JACK_NO_START_SERVER", "1", 1);
    setenv("JACK_DEFAULT_SERVER", ("velmora-none-" + std::to_string(getpid())).c_str(), 1);
}
} // namespace

TEST(NullAudioOutput, RendersBlocksAtBlockPaceUntilStopped)
{
    CCountingRenderer renderer;
    SAudioStreamRequest request;
    request.sampleRate = 48000;
    request.blockFrames = 480; // 10 ms a block
    request.channels = 3;
    auto stream = OpenNullOutput(request, &renderer);
    ASSERT_NE(nullptr, stream);
    EXPECT_EQ(480, stream->GetBlockFrames());
    EXPECT_EQ(0, renderer.Blocks()); // nothing before Start
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(stream->Start(error));
    ASSERT_TRUE(renderer.WaitFor(6));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Six blocks need at least five block periods between them.
    EXPECT_GE(elapsed, std::chrono::milliseconds(50));
    stream->Stop();
    const int afterStop = renderer.Blocks();
    EXPECT_EQ(3, renderer.m_channels);
    EXPECT_EQ(480, renderer.m_frames);
    // Stop joined the render thread: a second Stop and a restart work on a quiet stream.
    stream->Stop();
    EXPECT_EQ(afterStop, renderer.Blocks());
    ASSERT_TRUE(stream->Start(error));
    ASSERT_TRUE(renderer.WaitFor(afterStop + 2));
    stream->Stop();
}

TEST(NullAudioOutput, InfoOffersEveryRateAndTwoOutputs)
{
    const SAudioDeviceInfo info = GetNullOutputInfo();
    EXPECT_EQ(EAudioApi::kNull, info.api);
    EXPECT_EQ(std::string("Null Output"), info.name);
    for (int rate : kAudioRates)
        EXPECT_TRUE(info.SupportsRate(rate)) << rate;
    EXPECT_FALSE(info.SupportsRate(22050));
    EXPECT_EQ(2, info.outputChannels);
}

TEST(SystemAudio, FailuresComeBackAsResults)
{
    PointJackAtNobody();
    auto audio = CreateSystemAudio();
    // No server of that name runs: JACK lists nothing instead of starting one.
    EXPECT_TRUE(audio->ListOutputDevices(EAudioApi::kJack).empty());
    CCountingRenderer renderer;
    struct SCase
    {
        EAudioApi api;
        uint32_t device;
    } cases[] = {{EAudioApi::kAlsa, 100000}, {EAudioApi::kJack, 0}, {EAudioApi::kJack, 100000}};
    for (const auto& c : cases)
    {
        SAudioStreamRequest request;
        request.api = c.api;
        request.device = c.device;
        std::string error;
        auto stream = audio->OpenOutput(request, &renderer, error);
        EXPECT_EQ(nullptr, stream) << static_cast<int>(c.api) << " " << c.device;
        EXPECT_FALSE(error.empty());
    }
    // The null output is always there and opens.
    auto nulls = audio->ListOutputDevices(EAudioApi::kNull);
    ASSERT_EQ(1u, nulls.size());
    std::string error;
    SAudioStreamRequest request;
    request.api = EAudioApi::kNull;
    EXPECT_NE(nullptr, audio->OpenOutput(request, &renderer, error));
    EXPECT_EQ(0, renderer.Blocks());
}

TEST(SystemMidi, UnknownPortsDoNotOpen)
{
    PointJackAtNobody();
    auto midi = CreateSystemMidi();
    class CNone : public IMidiInputHandler
    {
        void OnMidiMessage(const uint8_t*, size_t) override {}
    } handler;
    for (const char* name : {"ALSA: no such port 4711", "JACK: no such port", "Something else"})
    {
        std::string error;
        EXPECT_EQ(nullptr, midi->OpenInput(name, &handler, error)) << name;
        EXPECT_FALSE(error.empty()) << name;
        error.clear();
        EXPECT_EQ(nullptr, midi->OpenOutput(name, error)) << name;
        EXPECT_FALSE(error.empty()) << name;
    }
    // Every listed name carries its API's prefix.
    for (const auto& list : {midi->ListInputs(), midi->ListOutputs()})
        for (const auto& name : list)
            EXPECT_TRUE(name.rfind("ALSA: ", 0) == 0 || name.rfind("JACK: ", 0) == 0) << name;
}
