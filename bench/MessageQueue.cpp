// Cost of the message ring: one post and one read on one thread, and a producer thread feeding
// a consumer thread.
#include "foundation/MessageQueue.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <thread>

// Each post is followed by its read on the same thread, so this is the cost without contention or
// a backlog.
static void BM_PostAndRead(benchmark::State& state)
{
    auto ring = std::make_unique<CMessageQueue>();
    for (auto _ : state)
    {
        ring->PostMidiProgram(nullptr, 1, 2);
        benchmark::DoNotOptimize(ring->Read());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PostAndRead);

static void BM_ProducerToConsumer(benchmark::State& state)
{
    auto ring = std::make_unique<CMessageQueue>();
    constexpr int kMessages = 100000;
    for (auto _ : state)
    {
        std::thread producer([&] {
            // The index advances only when a post succeeds, so a refused message is tried again.
            // The int16_t cast wraps above 32767, which does no harm because the consumer only
            // counts.
            for (int i = 0; i < kMessages;)
                if (ring->PostMidiProgram(nullptr, 0, int16_t(i)))
                    ++i;
        });
        int received = 0;
        while (received < kMessages)
            if (ring->Read())
                ++received;
        producer.join();
    }
    // Starting and joining the thread is timed too, spread over 100000 messages.
    state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_ProducerToConsumer)->Unit(benchmark::kMillisecond);
