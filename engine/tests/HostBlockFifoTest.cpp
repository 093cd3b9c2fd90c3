// The host-block FIFO against a renderer that numbers its frames: the output must be the
// rendered stream without gap or delay, and each event must play at the first frame rendered
// at or after its host position.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "engine/HostBlockFifo.h"

namespace
{
// Renders whole blocks of `block` frames; frame values count the frames rendered so far, and
// every event is recorded at the stream position it was rendered at.
class CCountingRenderer : public CHostBlockFifo::IRenderer
{
public:
    explicit CCountingRenderer(int block) : m_block(block) {}
    int RenderFifoBlock(int need, SMidiEvent* events, int count, float* left, float* right, int hostOffset,
                        int hostFrames) override
    {
        const int frames = (need + m_block - 1) / m_block * m_block;
        renders.push_back(frames);
        EXPECT_LE(frames, CHostBlockFifo::kFrames);
        EXPECT_LT(hostOffset, hostFrames);
        for (int i = 0; i < frames; ++i)
        {
            left[i] = static_cast<float>(m_rendered + i);
            right[i] = -left[i];
        }
        for (int i = 0; i < count; ++i)
        {
            EXPECT_LT(static_cast<uint32_t>(events[i].sampleOffset), static_cast<uint32_t>(frames)); // packed: by value
            played.push_back({events[i].data1 | (events[i].data2 << 8), m_rendered + static_cast<long>(events[i].sampleOffset)});
        }
        m_rendered += frames;
        return frames;
    }
    std::vector<int> renders;
    std::vector<std::pair<int, long>> played; // (event id, stream position)

private:
    int m_block;
    long m_rendered = 0;
};

struct SHostRun
{
    std::vector<float> left, right;
    std::vector<std::pair<int, long>> expected; // (event id, position the rule gives)
};

// Runs the blocks through the FIFO; events[b] lists (host offset, id) of block b. The rule the
// expected positions follow: a long block is cut into slices of kMaxSlice frames, each slice
// renders once unless the FIFO alone covers it, and an event plays at the first frame of the
// first render of its slice or after it, or at its own host position when that lies later.
SHostRun RunBlocks(CHostBlockFifo& fifo, CCountingRenderer& renderer, const std::vector<int>& blocks,
                   const std::vector<std::vector<std::pair<int, int>>>& events)
{
    SHostRun run;
    std::vector<SMidiEvent> pending(CHostBlockFifo::kMaxEvents);
    int count = 0;
    long position = 0, renderedTotal = 0;
    std::vector<std::pair<int, long>> waiting; // (id, host position) with no render yet
    for (size_t b = 0; b < blocks.size(); ++b)
    {
        const int n = blocks[b];
        std::vector<float> l(static_cast<size_t>(n), 99.0f), r(static_cast<size_t>(n), 99.0f);
        std::vector<std::pair<int, long>> arriving;
        if (b < events.size())
            for (const auto& [offset, id] : events[b])
            {
                pending[static_cast<size_t>(count++)] =
                    MakeMidiEvent(0x90, static_cast<uint8_t>(id & 0xFF), static_cast<uint8_t>(id >> 8), offset);
                arriving.push_back({id, position + std::min(offset, n - 1)});
            }
        const size_t rendersBefore = renderer.renders.size();
        fifo.Process(l.data(), r.data(), n, pending.data(), &count, renderer);
        const size_t renders = renderer.renders.size() - rendersBefore;
        const int slices = (n + CHostBlockFifo::kMaxSlice - 1) / CHostBlockFifo::kMaxSlice;
        for (size_t j = 0; j < renders; ++j)
        {
            const long sliceEnd = position + std::min<long>(n, (static_cast<long>(j) + 1) * CHostBlockFifo::kMaxSlice);
            for (const auto& [id, at] : waiting)
                run.expected.push_back({id, std::max(at, renderedTotal)});
            waiting.clear();
            std::vector<std::pair<int, long>> rest;
            for (const auto& [id, at] : arriving)
                (at < sliceEnd ? waiting : rest).push_back({id, at});
            arriving = rest;
            for (const auto& [id, at] : waiting)
                run.expected.push_back({id, std::max(at, renderedTotal)});
            waiting.clear();
            renderedTotal += renderer.renders[rendersBefore + j];
        }
        EXPECT_GE(static_cast<int>(renders), slices - 1);
        waiting.insert(waiting.end(), arriving.begin(), arriving.end());
        run.left.insert(run.left.end(), l.begin(), l.end());
        run.right.insert(run.right.end(), r.begin(), r.end());
        position += n;
    }
    EXPECT_EQ(static_cast<size_t>(count), waiting.size());
    return run;
}

void ExpectContinuous(const SHostRun& run)
{
    for (size_t i = 0; i < run.left.size(); ++i)
    {
        ASSERT_EQ(run.left[i], static_cast<float>(i)) << "frame " << i;
        ASSERT_EQ(run.right[i], -static_cast<float>(i)) << "frame " << i;
    }
}
}  // namespace

TEST(HostBlockFifo, HundredFrameBlocksOverSixtyFourFrameRenders)
{
    CHostBlockFifo fifo;
    CCountingRenderer renderer(64);
    const std::vector<std::pair<int, int>> expected = {{128, 28}, {128, 56}, {64, 20}};
    std::vector<float> l(100), r(100);
    int count = 0;
    for (const auto& [rendered, kept] : expected)
    {
        fifo.Process(l.data(), r.data(), 100, nullptr, &count, renderer);
        EXPECT_EQ(renderer.renders.back(), rendered);
        EXPECT_EQ(fifo.GetFill(), kept);
    }
    const SHostRun run = RunBlocks(fifo, renderer, std::vector<int>(20, 100), {});
    // The first 300 frames came before; the rest must continue them.
    for (size_t i = 0; i < run.left.size(); ++i)
        ASSERT_EQ(run.left[i], static_cast<float>(300 + i));
}

TEST(HostBlockFifo, ShortBlockComesFromTheFifoAndItsEventsWait)
{
    CHostBlockFifo fifo;
    CCountingRenderer renderer(64);
    // 100 frames leave 28 ahead; a block of 20 renders nothing and its event waits with offset 0.
    const SHostRun run = RunBlocks(fifo, renderer, {100, 20, 50}, {{}, {{15, 7}}, {}});
    ExpectContinuous(run);
    EXPECT_EQ(renderer.renders.size(), 2u);
    EXPECT_EQ(fifo.GetReadPosition(), 42); // the third block needed 42 of its 64 frames
    ASSERT_EQ(renderer.played.size(), 1u);
    EXPECT_EQ(renderer.played[0], std::make_pair(7, 128L)); // first frame of the next render

    CHostBlockFifo waiting;
    CCountingRenderer idle(64);
    std::vector<float> l(100), r(100);
    SMidiEvent e = MakeMidiEvent(0x90, 1, 1, 15);
    int count = 0;
    waiting.Process(l.data(), r.data(), 100, &e, &count, idle);
    count = 1;
    waiting.Process(l.data(), r.data(), 20, &e, &count, idle);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(static_cast<uint32_t>(e.sampleOffset), 0u);
    EXPECT_EQ(waiting.GetFill(), 8);
    EXPECT_EQ(waiting.GetReadPosition(), 120);
}

TEST(HostBlockFifo, EventsBeforeTheFillPlayAtTheFirstNewFrameLaterOnesExactly)
{
    CHostBlockFifo fifo;
    CCountingRenderer renderer(64);
    // After the first block 28 frames wait: offsets 0 and 27 play at host offset 28, 28 and 99 exactly.
    const SHostRun run = RunBlocks(fifo, renderer, {100, 100}, {{}, {{0, 1}, {27, 2}, {28, 3}, {99, 4}, {500, 5}}});
    ExpectContinuous(run);
    const std::vector<std::pair<int, long>> expected = {{1, 128}, {2, 128}, {3, 128}, {4, 199}, {5, 199}};
    EXPECT_EQ(renderer.played, expected);
}

TEST(HostBlockFifo, BlockSequencesStayContinuousAndPlaceEveryEvent)
{
    std::mt19937 random(1234);
    std::vector<std::vector<int>> sequences = {std::vector<int>(40, 1),    std::vector<int>(30, 37),
                                               std::vector<int>(30, 100),  std::vector<int>(10, 511),
                                               std::vector<int>(5, 4096),  std::vector<int>(4, 10000),
                                               {1, 10000, 37, 8192, 3, 16384, 100, 7937, 7936, 255}};
    std::vector<int> mix;
    for (int i = 0; i < 200; ++i)
        mix.push_back(std::uniform_int_distribution<int>(1, 700)(random));
    sequences.push_back(mix);
    for (const int block : {16, 64, 256})
        for (const auto& sequence : sequences)
        {
            CHostBlockFifo fifo;
            CCountingRenderer renderer(block);
            std::vector<std::vector<std::pair<int, int>>> events(sequence.size());
            int id = 0;
            for (size_t b = 0; b < sequence.size(); ++b)
                for (int k = 0; k < 3; ++k)
                    events[b].push_back({std::uniform_int_distribution<int>(0, sequence[b] - 1)(random), id++});
            const SHostRun run = RunBlocks(fifo, renderer, sequence, events);
            ExpectContinuous(run);
            for (const int r : renderer.renders)
                ASSERT_LE(r, CHostBlockFifo::kFrames);
            auto played = renderer.played;
            auto expected = run.expected;
            std::sort(played.begin(), played.end());
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(played, expected) << "internal block " << block << ", " << sequence.size() << " blocks";
        }
}

TEST(HostBlockFifo, ClearAndNothingToDeliver)
{
    CHostBlockFifo fifo;
    CCountingRenderer renderer(64);
    std::vector<float> l(100), r(100);
    int count = 0;
    fifo.Process(l.data(), r.data(), 0, nullptr, &count, renderer);
    fifo.Process(l.data(), r.data(), -5, nullptr, &count, renderer);
    EXPECT_TRUE(renderer.renders.empty());
    fifo.Process(l.data(), r.data(), 100, nullptr, &count, renderer);
    EXPECT_EQ(fifo.GetFill(), 28);
    fifo.Clear();
    EXPECT_EQ(fifo.GetFill(), 0);
    EXPECT_EQ(fifo.GetReadPosition(), 0);
    for (int i = 0; i < CHostBlockFifo::kFrames; ++i)
        ASSERT_EQ(fifo.GetLeft()[i], 0.0f);
}
