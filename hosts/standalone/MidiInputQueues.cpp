/*
 * Double-buffers incoming channel messages in two sets of queues, with m_fill naming the set being
 * written. Post files into that set and Swap flips the index, both under m_lock, while
 * PostToReadSet and Collect work on the other set without it. Those two must therefore run after
 * Swap and on the same thread as it.
 */
#include "hosts/standalone/MidiInputQueues.h"

#include <algorithm>

void CMidiInputQueues::Reset()
{
    CLockScope hold(m_lock);
    for (auto& set : m_sets)
        for (auto& queue : set.channels)
            queue.count = 0;
    m_fill = 0;
}

bool CMidiInputQueues::ToMessage(const uint8_t* bytes, size_t length, SMessage& message)
{
    if (!bytes || length == 0)
        return false;
    const uint8_t status = bytes[0];
    // Only 0x80 to 0xEF pass, so the low four bits are a channel index: 0x93 goes to channels[3].
    if (status < 0x80 || status >= 0xF0)
        return false;
    message = {status, length > 1 ? bytes[1] : uint8_t(0), length > 2 ? bytes[2] : uint8_t(0), 0};
    return true;
}

void CMidiInputQueues::Post(const uint8_t* bytes, size_t length)
{
    SMessage message {};
    if (!ToMessage(bytes, length, message))
        return;
    CLockScope hold(m_lock);
    SQueue& queue = m_sets[m_fill].channels[message.status & 0x0F];
    if (queue.count < kQueueSize)
        queue.messages[queue.count++] = message;
}

void CMidiInputQueues::PostToReadSet(const uint8_t* bytes, size_t length)
{
    SMessage message {};
    if (!ToMessage(bytes, length, message))
        return;
    SQueue& queue = m_sets[m_fill ^ 1].channels[message.status & 0x0F];
    if (queue.count < kQueueSize)
        queue.messages[queue.count++] = message;
}

void CMidiInputQueues::Swap()
{
    CLockScope hold(m_lock);
    m_fill ^= 1;
    for (auto& queue : m_sets[m_fill].channels)
        queue.count = 0;
}

int CMidiInputQueues::Collect(int channelSetting, SMidiEvent* out, int capacity) const
{
    // The read set is the one not being filled; the input thread no longer touches it.
    const SSet& set = m_sets[m_fill ^ 1];
    // Setting 10 gives first and last 9. A setting outside 1 to 16, not just 17, reads all the
    // channels.
    const int first = channelSetting >= 1 && channelSetting <= kChannels ? channelSetting - 1 : 0;
    const int last = channelSetting >= 1 && channelSetting <= kChannels ? channelSetting - 1 : kChannels - 1;
    int count = 0;
    for (int c = first; c <= last; ++c)
    {
        const SQueue& queue = set.channels[c];
        // Messages beyond the capacity are left out of the result.
        for (int i = 0; i < queue.count && count < capacity; ++i)
        {
            SMidiEvent e {};
            e.status = queue.messages[i].status;
            e.data1 = queue.messages[i].data1;
            e.data2 = queue.messages[i].data2;
            e.data3 = 0;
            out[count++] = e;
        }
    }
    return count;
}
