// The two event records of the engine core: SMidiEvent as host adapters hand MIDI to a
// synth instance, SNoteEvent as a layer's note chain hands notes to its voices and modules.
#pragma once
#include <cstdint>

// MIDI status bytes: the message kind in the high nibble, the channel in the low one; the
// system messages (0xF0 and above) carry no channel.
enum EMidiStatus : uint8_t
{
    kMidiNoteOff = 0x80,
    kMidiNoteOn = 0x90,
    kMidiPolyPressure = 0xA0,
    kMidiControlChange = 0xB0,
    kMidiProgramChange = 0xC0,
    kMidiChannelPressure = 0xD0,
    kMidiPitchBend = 0xE0,
    kMidiSystem = 0xF0,
    kMidiStart = 0xFA,
    kMidiStop = 0xFC,
};
constexpr uint8_t kMidiKindMask = 0xF0;
constexpr uint8_t kMidiChannelMask = 0x0F;

// Channel pressure and pitch bend travel as controllers above the 128 MIDI controllers.
constexpr int kControllerPitchBend = 128;
constexpr int kControllerChannelPressure = 129;

// The controllers behind the instance's MIDI modulation sources, in source order: channel
// pressure, pitch bend, then the seven controllers whose source the settings can remap.
constexpr int kMidiSourceCount = 9;
inline constexpr int kMidiSourceControllers[kMidiSourceCount] = {
    kControllerChannelPressure, kControllerPitchBend, 1, 2, 4, 7, 10, 11, 74};
constexpr int kFirstRemappableSource = 2;
constexpr int kRemappableControllerCount = 7;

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

// Between a layer's step sequencer, arpeggiator and note scheduler. The tags say which
// step made a note; -1 on events a stage passed through.
struct SNoteEvent
{
    uint8_t status;
    uint8_t data1;
    uint8_t data2;
    uint8_t data3;
    uint8_t reserved;
    int64_t time; // internal samples from the start of the host block
    int16_t layerIndex;
    int16_t arpeggiatorStep;
    int16_t sequencerStep;
    int16_t sequencerPattern;
    uint8_t glide; // the voice slides into this note from the previous pitch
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
