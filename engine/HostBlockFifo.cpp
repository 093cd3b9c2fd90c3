/*
 * Serves each host block from frames left over by the previous render, then renders only what is
 * still missing and keeps the surplus. Process clamps the events, cuts long blocks into slices and
 * gives each slice its own events; ProcessSlice does the copying and rendering. m_fill and
 * m_readPosition describe the waiting frames and must change together.
 */
#include "engine/HostBlockFifo.h"

#include <algorithm>
#include <cstring>

#include "dsp/TableBuilders.h"

namespace
{
void CopyFrames(float* to, const float* from, int frames)
{
    if (frames > 0)
        std::memcpy(to, from, sizeof(float) * static_cast<size_t>(frames));
}
}  // namespace

CHostBlockFifo::CHostBlockFifo()
{
    // The aligned pointer is for access; the raw one is kept because the destructor must free
    // that.
    m_left = AllocAlignedFloats(kFrames, &m_rawLeft);
    m_right = AllocAlignedFloats(kFrames, &m_rawRight);
}

CHostBlockFifo::~CHostBlockFifo()
{
    FreeAligned(m_rawLeft);
    FreeAligned(m_rawRight);
}

void CHostBlockFifo::Clear()
{
    m_fill = 0;
    m_readPosition = 0;
    std::memset(m_left, 0, sizeof(float) * kFrames);
    std::memset(m_right, 0, sizeof(float) * kFrames);
}

void CHostBlockFifo::Process(float* outLeft, float* outRight, int frames, SMidiEvent* events, int* eventCount,
                             IRenderer& renderer)
{
    if (frames <= 0 || !outLeft || !outRight)
        return;
    // The cap also keeps m_later within its kMaxEvents entries.
    int count = (events && eventCount) ? std::clamp(*eventCount, 0, kMaxEvents) : 0;
    const uint32_t last = static_cast<uint32_t>(frames - 1);
    for (int i = 0; i < count; ++i)
        events[i].sampleOffset = std::min(static_cast<uint32_t>(events[i].sampleOffset), last); // packed: by value

    for (int start = 0; start < frames;)
    {
        // A slice is at most 8192 - 256 = 7936 frames, so a render of up to 255 frames more than
        // needed still fits the buffers.
        const int slice = std::min(frames - start, kMaxSlice);
        const uint32_t end = static_cast<uint32_t>(start + slice);
        // Events of this slice stay in the list (in order), later ones wait aside.
        int now = 0, later = 0;
        for (int i = 0; i < count; ++i)
        {
            SMidiEvent e = events[i];
            if (e.sampleOffset < end)
            {
                // Offsets become relative to the slice: 8000 in the slice starting at 7936 becomes
                // 64. Events carried over from an earlier slice lie before start and play at 0.
                e.sampleOffset = e.sampleOffset >= static_cast<uint32_t>(start) ? e.sampleOffset - start : 0;
                events[now++] = e;
            }
            else
            {
                m_later[later++] = e;
            }
        }
        ProcessSlice(outLeft + start, outRight + start, slice, events, &now, renderer, start, frames);
        for (int i = 0; i < later; ++i)
            events[now + i] = m_later[i];
        count = now + later;
        start += slice;
    }
    if (eventCount)
        *eventCount = count;
}

void CHostBlockFifo::ProcessSlice(float* outLeft, float* outRight, int n, SMidiEvent* events, int* eventCount,
                                  IRenderer& renderer, int hostOffset, int hostFrames)
{
    // With 100 frames waiting and n = 256, c is 100 and need is 156; an event at 130 moves to 30
    // of the render. If 256 frames come back, 100 wait from position 156.
    const int need = n - m_fill;
    const int c = need > 0 ? m_fill : n;
    CopyFrames(outLeft, m_left + m_readPosition, c);
    CopyFrames(outRight, m_right + m_readPosition, c);
    const uint32_t delivered = static_cast<uint32_t>(c);
    for (int i = 0; i < *eventCount; ++i)
    {
        const uint32_t offset = events[i].sampleOffset;
        events[i].sampleOffset = (need > 0 && offset > delivered) ? offset - delivered : 0;
    }
    // The waiting frames suffice, so nothing renders and the events stay listed for the next
    // render.
    if (need <= 0)
    {
        m_fill -= n;
        m_readPosition += n;
        return;
    }
    // Rendering overwrites the buffers from index 0, so the waiting frames must have been copied
    // out before this call.
    int rendered = renderer.RenderFifoBlock(need, events, *eventCount, m_left, m_right, hostOffset + c, hostFrames);
    if (rendered < need || rendered > kFrames)
    {
        // A render that missed its frames leaves silence rather than stale audio.
        rendered = std::clamp(rendered, 0, need);
        std::memset(m_left + rendered, 0, sizeof(float) * static_cast<size_t>(need - rendered));
        std::memset(m_right + rendered, 0, sizeof(float) * static_cast<size_t>(need - rendered));
        rendered = need;
    }
    m_fill = rendered - need;
    *eventCount = 0;
    CopyFrames(outLeft + c, m_left, need);
    CopyFrames(outRight + c, m_right, need);
    m_readPosition = need;
}
