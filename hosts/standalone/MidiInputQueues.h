// The standalone program's live MIDI: the input callback files each message into a per-channel queue
// of the set being filled; once per block the render swaps the two sets and collects the messages of the
// chosen channel (or of all, in channel order) as events at the block's start.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/MidiEvents.h"
#include "foundation/Lock.h"

class CMidiInputQueues
{
public:
    static constexpr int kChannels = 16;
    static constexpr int kQueueSize = 255;
    static constexpr int kOmni = 17;
    static constexpr int kMaxEvents = kChannels * kQueueSize;

    // Empties both sets and makes set A the one being filled.
    void Reset();
    // Input thread: a message at its own length; missing data bytes read 0. System messages and
    // stray data bytes are dropped, as is a message for a channel whose queue is full.
    void Post(const uint8_t* bytes, size_t length);
    // Audio thread: the filled set becomes the read set; the other is emptied and filled from now on.
    void Swap();
    // Audio thread, after Swap: a message the audio device's own MIDI input took in for this block,
    // filed after the read set's messages of its channel, without the lock (the input thread never
    // touches the read set). Dropped as Post drops.
    void PostToReadSet(const uint8_t* bytes, size_t length);
    // Audio thread: the read set's messages for channel setting 1..16 or 17 (Omni) as events; returns the count.
    int Collect(int channelSetting, SMidiEvent* out, int capacity) const;

private:
    struct SMessage
    {
        uint8_t status, data1, data2, data3;
    };
    struct SQueue
    {
        int count;
        SMessage messages[kQueueSize];
    };
    struct SSet
    {
        SQueue channels[kChannels];
    };
    static bool ToMessage(const uint8_t* bytes, size_t length, SMessage& message);

    CLock m_lock;
    SSet m_sets[2] {};
    int m_fill {0};
};
