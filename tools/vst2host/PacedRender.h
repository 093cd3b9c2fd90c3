// A device's pace for a plug-in under test: a thread of its own (real-time priority when the
// system grants it) asks for a block of frames every block period, as a sound card's callback
// does, and looks at each block it gets back: how long it took, and whether a block that should
// sound came back as exact zeros. Whatever drives the plug-in (a VST2 effect record, a VST3
// processor) is given as the block's call.
#pragma once
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace pacedrender
{
struct SBlockCounts
{
    int blocks = 0;          // blocks rendered
    int soundingBlocks = 0;  // blocks after the notes first sounded, outside excluded spans
    int silentBlocks = 0;    // of those, blocks of exact zeros on both channels
    int excludedBlocks = 0;  // blocks inside a span the driver marked (a load's intended fade)
    double longestMs = 0.0;  // the longest block call
    double meanMs = 0.0;
    int lateBlocks = 0;      // block calls that ended after the next block was due
};

class CPacedRender
{
public:
    // render(block, left, right, frames): one block call; it may post events or automation first.
    using FRender = std::function<void(int block, float* left, float* right, int frames)>;

    CPacedRender(int sampleRate, int frames) : m_rate(sampleRate), m_frames(frames) {}
    ~CPacedRender() { Stop(); }

    void Start(FRender render)
    {
        m_render = std::move(render);
        m_stop.store(false);
        m_thread = std::thread([this] { Loop(); });
    }
    // Ends the render after the block in progress; the counts stay.
    void Stop()
    {
        m_stop.store(true);
        if (m_thread.joinable())
            m_thread.join();
    }
    // Blocks rendered so far (any thread).
    int Blocks() const { return m_blocksDone.load(std::memory_order_acquire); }
    // Whether the notes have sounded (a block that was not exact zeros came back).
    bool Sounding() const { return m_sounding.load(std::memory_order_acquire); }
    // Blocks that start while the count is raised are not judged (a load's fade is intended).
    void BeginExcluded() { m_excluded.fetch_add(1); }
    void EndExcluded() { m_excluded.fetch_sub(1); }
    // Counting starts afresh (the notes keep sounding): a scenario's own counts.
    void ResetCounts()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_counts = SBlockCounts{};
        m_totalMs = 0.0;
    }
    SBlockCounts Counts()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        SBlockCounts c = m_counts;
        c.meanMs = c.blocks ? m_totalMs / c.blocks : 0.0;
        return c;
    }
    bool RealtimePriority() const { return m_realtime; }

private:
    void Loop()
    {
        sched_param param{};
        param.sched_priority = std::max(1, sched_get_priority_max(SCHED_FIFO) - 10);
        m_realtime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
        std::vector<float> left(static_cast<size_t>(m_frames)), right(static_cast<size_t>(m_frames));
        const auto period = std::chrono::nanoseconds(static_cast<int64_t>(1e9 * m_frames / m_rate));
        auto due = std::chrono::steady_clock::now();
        for (int block = 0; !m_stop.load(std::memory_order_acquire); ++block)
        {
            const bool excluded = m_excluded.load() > 0;
            std::fill(left.begin(), left.end(), 7.0f);
            std::fill(right.begin(), right.end(), 7.0f);
            const auto started = std::chrono::steady_clock::now();
            m_render(block, left.data(), right.data(), m_frames);
            const auto ended = std::chrono::steady_clock::now();
            const double ms = std::chrono::duration<double, std::milli>(ended - started).count();
            bool zero = true;
            for (int i = 0; i < m_frames && zero; ++i)
                zero = left[size_t(i)] == 0.0f && right[size_t(i)] == 0.0f;
            {
                std::lock_guard<std::mutex> hold(m_lock);
                ++m_counts.blocks;
                m_totalMs += ms;
                m_counts.longestMs = std::max(m_counts.longestMs, ms);
                due += period;
                if (ended > due)
                    ++m_counts.lateBlocks;
                if (!zero)
                    m_sounding.store(true, std::memory_order_release);
                if (m_sounding.load(std::memory_order_relaxed))
                {
                    if (excluded || m_excluded.load() > 0)
                        ++m_counts.excludedBlocks;
                    else
                    {
                        ++m_counts.soundingBlocks;
                        if (zero)
                            ++m_counts.silentBlocks;
                    }
                }
            }
            m_blocksDone.fetch_add(1, std::memory_order_release);
            // A late block does not make the next ones hurry: the device's clock moves on.
            const auto now = std::chrono::steady_clock::now();
            if (now > due)
                due = now;
            std::this_thread::sleep_until(due);
        }
    }

    const int m_rate;
    const int m_frames;
    FRender m_render;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_sounding{false};
    std::atomic<int> m_blocksDone{0};
    std::atomic<int> m_excluded{0};
    bool m_realtime = false;
    std::mutex m_lock;
    SBlockCounts m_counts;
    double m_totalMs = 0.0;
};
}  // namespace pacedrender
