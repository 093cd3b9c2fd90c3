// One grain of the granular oscillator: its slot (read position and bounds in 16.16 frames,
// five-segment envelope, own rate, level, pan and direction) and the per-sample loops that play
// it into a stereo block or advance it without output.
#pragma once
#include <atomic>
#include <cstdint>

class CSfzRegion;

// One envelope segment: value after e samples = Shape[k].second x WeightB + WeightA x
// Shape[k].first with k = trunc(e x Step).
struct SGrainSegment
{
    const float* Shape = nullptr;  // 1025 (first, second) pairs and a guard pair
    float WeightA = 0.0f;
    float WeightB = 0.0f;
    float Step = 0.0f;
    int32_t Length = 0;
};

struct SGrainSlot
{
    enum
    {
        kActive = 0,
        kFree = 1,
    };
    enum
    {
        kDelay = 0,
        kAttack,
        kHold,
        kRelease,
        kTail,
        kSegmentCount,
    };

    // Read position, 16.16 frames; the editor reads it, so it is a relaxed atomic.
    std::atomic<int64_t> Position{0};
    int64_t StartBound = 0;
    int64_t EndBound = 0;
    std::atomic<int32_t> State{kFree};
    int64_t StartTime = 0;
    int64_t EndTime = 0;
    float Rate = 1.0f;
    float Level = 1.0f;
    float PanOffset = 0.0f;
    float Direction = 1.0f;
    // Envelope of the last rendered sample (0 after a silent advance); read by the editor.
    std::atomic<float> LastEnvelope{0.0f};
    int32_t Segment = 0;
    int32_t Elapsed = 0;
    SGrainSegment Segments[kSegmentCount];
    // The region the grain started from: its sample and bounds stay together even when the
    // stream is rebound to another region while the grain plays.
    const CSfzRegion* Region = nullptr;
    // Frames of that region's sample when the grain started; a sample that shrank since is not read.
    int32_t SampleFrames = 0;

    bool IsActive() const { return State.load(std::memory_order_relaxed) == kActive; }
};

// The stream values of one block for one grain: gain G0 -> G, pan P0 -> P, rate E0 -> E.
struct SGrainRamp
{
    float G0 = 0.0f, G = 0.0f;
    float P0 = 0.5f, P = 0.5f;
    float E0 = 0.0f, E = 0.0f;
};

// Plays one active slot for n frames from interleaved sample frames of `channels` channels (1 or
// 2), adding into the interleaved stereo out. The slot frees itself when its envelope passes the
// release or its position leaves its bounds; the rest of that block adds silence.
void RenderGrainSlot(SGrainSlot& slot, const float* frames, int channels, float* out, int n, const SGrainRamp& ramp);
// The same timing without reading or writing samples; LastEnvelope becomes 0.
void AdvanceGrainSlot(SGrainSlot& slot, int n, float e0, float e1);
// The envelope value of a segment after `elapsed` samples.
float GrainSegmentValue(const SGrainSegment& segment, int32_t elapsed);
