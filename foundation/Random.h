// Seedable replacement for the C library's rand(): 15-bit results (0..32767),
// the same sequence on every platform so tests can seed it.
#pragma once
#include <cstdint>

constexpr int VELMORA_RAND_MAX = 0x7FFF;

// Next value in 0..32767. Thread-safe; each call advances one process-wide state.
int VelmoraRand();
// Restarts the sequence.
void VelmoraSeedRandom(uint32_t seed);

// One step of the generators that keep a sequence of their own (voices, modules, noise tables,
// drift): x' = x * 196314165 + 907633515, modulo 2^32.
constexpr uint32_t NextRandomState(uint32_t x)
{
    return x * 196314165u + 907633515u;
}
