// How the host's parameter values and note events become the instance's MIDI event records.
// 16256 is the full scale of the 7.7 fixed-point values: the upper 7 bits are the MIDI value.
#pragma once
#include <cstdint>

#include "dsp/ParameterScale.h"
#include "engine/MidiEvents.h"
#include "foundation/Numeric.h"

namespace vst3conv
{
constexpr int kProgramChangeId = 64;
constexpr int kFirstControllerId = 65;
constexpr int kEntriesPerChannel = 130; // 128 controllers, aftertouch, pitch bend
constexpr int kLastParameterId = kFirstControllerId + 16 * kEntriesPerChannel - 1; // 2144

// A host value clamped into 0..1 (NaN gives 0).
inline double Unit(double v)
{
    return v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0;
}

inline int FixedPoint(double v)
{
    return TruncToInt(Unit(v) * static_cast<double>(kParameterFullScale) + 0.49);
}

// The program-change parameter's value: entry v x (count - 1) of the program list.
inline int ProgramIndex(double v, int count)
{
    const int last = count > 1 ? (count < 128 ? count : 128) - 1 : 0;
    return TruncToInt(Unit(v) * static_cast<double>(last) + 0.49);
}

inline SMidiEvent ProgramChange(double v, int count = 128)
{
    return MakeMidiEvent(kMidiProgramChange, static_cast<uint8_t>(ProgramIndex(v, count)), 0);
}

// The event of controller parameter `id` (65..2144): controller, aftertouch or pitch bend.
inline SMidiEvent ControllerParameter(int id, double v)
{
    const int k = id - kFirstControllerId;
    const int channel = k / kEntriesPerChannel;
    const int entry = k % kEntriesPerChannel;
    SMidiEvent e{};
    if (entry < 128)
    {
        const int x = FixedPoint(v);
        e.status = static_cast<uint8_t>(kMidiControlChange + channel);
        e.data1 = static_cast<uint8_t>(entry);
        e.data2 = static_cast<uint8_t>(x >> 7);
        e.data3 = static_cast<uint8_t>(x & 0x7F);
    }
    else if (entry == 128)
    {
        const int x = FixedPoint(v);
        e.status = static_cast<uint8_t>(kMidiChannelPressure + channel);
        e.data1 = static_cast<uint8_t>(x >> 7);
        e.data2 = static_cast<uint8_t>(x & 0x7F);
    }
    else
    {
        const int x = TruncToInt(Unit(v) * 16383.0);
        e.status = static_cast<uint8_t>(kMidiPitchBend + channel);
        e.data1 = static_cast<uint8_t>(x & 0x7F);
        e.data2 = static_cast<uint8_t>(x >> 7);
    }
    return e;
}

// Note on, note off or poly pressure (status kind 0x90, 0x80, 0xA0); false for a channel outside
// 0..15 or a pitch outside 0..127, which would make another status or a bad note.
inline bool NoteEvent(uint8_t kind, int channel, int pitch, double value, uint32_t offset, SMidiEvent* out)
{
    if (channel < 0 || channel > 15 || pitch < 0 || pitch > 127)
        return false;
    const int x = FixedPoint(value);
    *out = SMidiEvent{};
    out->sampleOffset = offset;
    out->status = static_cast<uint8_t>(kind + channel);
    out->data1 = static_cast<uint8_t>(pitch);
    out->data2 = static_cast<uint8_t>(x >> 7);
    out->data3 = static_cast<uint8_t>(x & 0x7F);
    return true;
}
}  // namespace vst3conv
