// The two event records of the engine core: SMidiEvent as host adapters hand MIDI to a
// synth instance, SNoteEvent as a layer's note chain hands notes to its voices and modules.
#pragma once
#include <cstdint>

#pragma pack(push, 1)
struct SMidiEvent
{
    uint32_t sampleOffset; // host samples from the block start (internal samples after intake)
    uint32_t packetLength;
    uint8_t status;
    uint8_t data1;
    uint8_t data2;
    uint8_t data3;
    uint8_t immediate;
    uint8_t spare;
};

struct SNoteEvent
{
    uint8_t status;
    uint8_t data1;
    uint8_t data2;
    uint8_t data3;
    uint8_t reserved;
    int64_t time; // internal samples from the start of the host block
    uint8_t bookkeeping[8];
    uint8_t glide;
};
#pragma pack(pop)

inline SMidiEvent MakeMidiEvent(uint8_t status, uint8_t data1, uint8_t data2, uint32_t sampleOffset = 0)
{
    SMidiEvent e{};
    e.status = status;
    e.data1 = data1;
    e.data2 = data2;
    e.sampleOffset = sampleOffset;
    return e;
}

static_assert(sizeof(SMidiEvent) == 14, "packed host event record");
static_assert(sizeof(SNoteEvent) == 22, "packed note event record");

// Table of modulation source values a parameter is evaluated with: entry i points at the
// current value of source number i. Numbers without a source point at a shared zero, so a
// routing from a missing source (a generator not built, a voice value before any note) reads 0.
struct SModulationValues
{
    static constexpr int kCount = 128;
    static float* Zero()
    {
        static float zero = 0.0f;
        return &zero;
    }
    float* values[kCount];
    SModulationValues()
    {
        for (float*& v : values)
            v = Zero();
    }
};
