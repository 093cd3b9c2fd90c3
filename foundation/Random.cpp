/*
 * Steps one shared atomic state, retrying when another thread changed it first, so concurrent
 * calls take separate steps.
 */
#include "Random.h"
#include <atomic>

namespace
{
std::atomic<uint32_t> g_randomState{1};
}

int VelmoraRand()
{
    // Same linear congruential step as the classic portable rand().
    uint32_t state = g_randomState.load(std::memory_order_relaxed);
    uint32_t next;
    do
        next = state * 1103515245u + 12345u;
    while (!g_randomState.compare_exchange_weak(state, next, std::memory_order_relaxed));
    // After seed 1, next is 1103527590 and the answer is 16838.
    return static_cast<int>((next >> 16) & 0x7FFF);
}

void VelmoraSeedRandom(uint32_t seed)
{
    g_randomState.store(seed, std::memory_order_relaxed);
}
