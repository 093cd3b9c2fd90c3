// Delivers host blocks of any length from a synth instance that renders whole internal blocks:
// frames rendered beyond a host block wait here and are delivered first in the next one, so no
// latency is added (frame k of a render is heard at host offset old fill + k). Shared by the
// plug-in adapters.
#pragma once
#include "engine/MidiEvents.h"

class CHostBlockFifo
{
public:
    static constexpr int kFrames = 8192;
    static constexpr int kMaxInternalBlock = 256;
    // The longest host block handled in one pass; longer ones are delivered in slices of it.
    static constexpr int kMaxSlice = kFrames - kMaxInternalBlock;
    static constexpr int kMaxEvents = 4096;

    class IRenderer
    {
    public:
        // Renders need frames or more (whole internal blocks, at most need plus one internal
        // block less a frame) into left and right from index 0, the events' offsets counting from
        // the first rendered frame; that frame plays at hostOffset of the host block of hostFrames
        // frames. Returns the number of frames rendered.
        virtual int RenderFifoBlock(int need, SMidiEvent* events, int eventCount, float* left, float* right,
                                    int hostOffset, int hostFrames) = 0;

    protected:
        ~IRenderer() = default;
    };

    CHostBlockFifo();
    ~CHostBlockFifo();
    CHostBlockFifo(const CHostBlockFifo&) = delete;
    CHostBlockFifo& operator=(const CHostBlockFifo&) = delete;

    // Empties the FIFO and zeroes its buffers.
    void Clear();
    // Forgets the frames rendered ahead (their rate or settings no longer apply).
    void DropBuffered()
    {
        m_fill = 0;
        m_readPosition = 0;
    }
    // Fills frames of both outputs. The events (host offsets, any order) are consumed by the
    // render they fall into; when the FIFO alone covers the block they stay in the list with
    // offset 0 and play at the start of the next render. Offsets beyond the block are clamped.
    void Process(float* outLeft, float* outRight, int frames, SMidiEvent* events, int* eventCount,
                 IRenderer& renderer);

    int GetFill() const { return m_fill; }
    int GetReadPosition() const { return m_readPosition; }
    const float* GetLeft() const { return m_left; }
    const float* GetRight() const { return m_right; }

private:
    void ProcessSlice(float* outLeft, float* outRight, int frames, SMidiEvent* events, int* eventCount,
                      IRenderer& renderer, int hostOffset, int hostFrames);

    int m_fill = 0;
    int m_readPosition = 0;
    float* m_left = nullptr;
    float* m_right = nullptr;
    void* m_rawLeft = nullptr;
    void* m_rawRight = nullptr;
    // Events of later slices of a long host block wait here.
    SMidiEvent m_later[kMaxEvents];
};
