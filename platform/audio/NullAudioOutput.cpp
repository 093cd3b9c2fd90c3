// The null output: a thread that renders one block per block period and drops the sound, for
// machines without sound hardware and for tests.
#include "platform/audio/AudioDevices.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

// A worker thread stands in for a sound card: it clears a buffer, lets the renderer fill it,
// discards the result and sleeps until the next block is due on the steady clock. The constructor
// fixes the block size and the channel pointers, so the thread allocates nothing itself. Start
// launches the thread, and Stop raises an atomic flag and joins it, which makes a later Start
// possible.
bool SAudioDeviceInfo::SupportsRate(int rate) const
{
    return std::find(sampleRates.begin(), sampleRates.end(), rate) != sampleRates.end();
}

namespace
{
class CNullAudioStream : public IAudioStream
{
public:
    // Out-of-range requests are clamped, not refused: 4 frames become 16, so callers must ask
    // GetBlockFrames for the real size. The buffer's size is computed from m_frames and
    // m_channels, which therefore have to stay declared before it.
    CNullAudioStream(const SAudioStreamRequest& request, IAudioRenderer* renderer)
        : m_rate(std::max(1, request.sampleRate)), m_frames(std::clamp(request.blockFrames, 16, 8192)),
          m_channels(std::clamp(request.channels, 1, 32)), m_renderer(renderer),
          m_buffer(static_cast<size_t>(m_frames) * static_cast<size_t>(m_channels))
    {
        // Channels lie one after another: with 480 frames and 3 channels they start at samples 0,
        // 480 and 960.
        for (int c = 0; c < m_channels; ++c)
            m_pointers.push_back(m_buffer.data() + static_cast<size_t>(c) * static_cast<size_t>(m_frames));
    }
    ~CNullAudioStream() override { Stop(); }

    int GetBlockFrames() const override { return m_frames; }

    bool Start(std::string& error) override
    {
        if (m_thread.joinable())
        {
            error = "The null output is already running";
            return false;
        }
        // Lowered before the thread exists; after an earlier Stop the new loop would otherwise end
        // at once.
        m_stop.store(false);
        m_thread = std::thread([this] { Run(); });
        return true;
    }

    void Stop() override
    {
        // Waits out the current render and sleep. It must not be called from the renderer, as the
        // thread would then join itself.
        m_stop.store(true);
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    void Run()
    {
        using clock = std::chrono::steady_clock;
        // 480 frames at 48000 Hz give 10 ms; an integer division would give 0.
        const auto period = std::chrono::duration_cast<clock::duration>(
            std::chrono::duration<double>(static_cast<double>(m_frames) / m_rate));
        auto due = clock::now();
        while (!m_stop.load())
        {
            std::fill(m_buffer.begin(), m_buffer.end(), 0.0f);
            if (m_renderer)
                m_renderer->RenderAudio(m_pointers.data(), m_channels, m_frames);
            // Counted from the previous due time, so render time does not add up as drift.
            due += period;
            // A late block is not made up for: the pace restarts from now.
            const auto now = clock::now();
            if (due < now)
                due = now;
            std::this_thread::sleep_until(due);
        }
    }

    int m_rate;
    int m_frames;
    int m_channels;
    IAudioRenderer* m_renderer;
    std::vector<float> m_buffer;
    std::vector<float*> m_pointers;
    std::atomic<bool> m_stop {false};
    std::thread m_thread;
};
} // namespace

const char* GetNullOutputName()
{
    return "Null Output";
}

SAudioDeviceInfo GetNullOutputInfo()
{
    SAudioDeviceInfo info;
    info.name = GetNullOutputName();
    info.api = EAudioApi::kNull;
    info.sampleRates.assign(std::begin(kAudioRates), std::end(kAudioRates));
    info.inputChannels = 0;
    info.outputChannels = 2;
    return info;
}

std::unique_ptr<IAudioStream> OpenNullOutput(const SAudioStreamRequest& request, IAudioRenderer* renderer)
{
    return std::make_unique<CNullAudioStream>(request, renderer);
}
