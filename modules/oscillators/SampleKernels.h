// The sample render kernels: one template over sample channels, loop handling, interpolation
// quality and output kind, picked once per region at set-up. Every value a kernel reads from the
// region was clamped into the sample's frame range at set-up, so no read leaves the frames and
// their guard.
#pragma once
#include <cstdint>

// A region's range and fade bounds; positions are 16.16 fixed point.
struct SSampleFadeRecord
{
    int64_t StartFixed = 0;
    int64_t EndFixed = 0;
    int32_t Start = 0;
    int32_t FadeInEnd = 0;
    int32_t FadeOutStart = 0;
    int32_t End = 0;
    float FadeInSlope = 0.0f;
    float FadeOutSlope = 0.0f;

    void Set(int32_t offset, int32_t end, int32_t fadeIn, int32_t fadeOut);
    float GetGain(int64_t position) const;
};

// What survives from block to block for one region slot.
struct SSampleSlotState
{
    int64_t Position = 0;  // 16.16
    float PrevIncrement = 0.0f;
    float PendingLeft = 0.0f;
    float PendingRight = 0.0f;
    float FadeGain = 1.0f;
    int32_t LoopCounter = 0;
    int32_t Direction = 1;
};

// One region as its kernel sees it, all bounds already inside the sample.
struct SSampleRegionView
{
    const float* Frames = nullptr;  // interleaved for two channels, guard frames after the last
    int32_t Offset = 0;
    int32_t End = 0;
    int32_t LoopStart = 0;
    int32_t LoopEnd = 0;
    int32_t LoopType = 0;       // 0 forward, 1 backward, 2 alternate
    bool Sustain = false;       // loop mode "loop_sustain"
    int32_t CrossfadeFrames = 0;  // at least 1 for the crossfade kernels
    const float* Curves = nullptr;  // 2050 floats: fade-in 0..1024, fade-out 1025..2049
    SSampleFadeRecord Fade;
};

// One sub-block's call.
struct SSampleBlock
{
    float* Output = nullptr;  // interleaved stereo, Frames frames
    int32_t Frames = 0;       // even
    float InvFrames = 0.0f;
    int32_t Released = 0;
    int32_t Target = 0;  // increment target, 16.16 per frame
    float Mix = 0.0f;
    float P0 = 0.5f, P1 = 0.5f;  // pan (the offset for the modulator output)
    float G0 = 0.0f, G1 = 0.0f;
};

enum ESampleLoop
{
    kSampleNoLoop = 0,
    kSampleLoop = 1,
    kSampleCrossfadeLoop = 2,
};

enum ESampleQuality
{
    kSampleLow = 0,
    kSampleNormal = 1,
    kSampleHigh = 2,
};

using SampleKernel = void (*)(SSampleSlotState& slot, const SSampleRegionView& region, const SSampleBlock& block);

// The kernel of (channels 1 or 2, loop, quality, modulator output); the modulator output always
// reads at normal quality and writes the same value to both channels.
SampleKernel SelectSampleKernel(int channels, int loop, int quality, bool modulatorOutput);

// A region's opcodes as a user's sfz gave them; nothing here is trusted.
struct SSampleRegionOpcodes
{
    int32_t Channels = 1;
    int32_t FrameCount = 0;  // frames of the sample
    int32_t Offset = 0;
    int32_t End = 0;
    int32_t FadeIn = 0;
    int32_t FadeOut = 0;
    int32_t LoopMode = 0;  // 0 no_loop, 1 one_shot, 2 loop_continuous, 3 loop_sustain
    int32_t LoopType = 0;
    int32_t LoopStart = 0;
    int32_t LoopEnd = 0;
    int32_t LoopCount = 0;
    int32_t CrossfadeType = 0;    // 0 off, 1..4
    int32_t CrossfadeFrames = 0;  // the crossfade length in frames
    int32_t Quality = 1;
    int32_t Direction = 0;  // 0 forward, 1 reverse
    bool Modulator = false;
};

// The set-up of one region slot: its view, kernel, first position, loop counter and direction.
struct SSampleSetup
{
    SSampleRegionView View;
    SampleKernel Kernel = nullptr;
    int32_t Loop = kSampleNoLoop;
    int64_t Position = 0;  // 16.16
    int32_t LoopCounter = 65536;
    int32_t Direction = 1;
};

// Clamps "end" into the sample, "offset" and the loop points into [0, end]; a loop of no length
// plays as no loop, a crossfade needs a length of at least one frame; startFraction (0..1, NaN
// as 0) places the start, folded into a loop it passed. False when no kernel fits (an unknown
// loop mode or quality), which leaves the slot's kernel as it was.
bool PrepareSampleRegion(const SSampleRegionOpcodes& op, const float* frames, const float* const* crossfadeCurves,
                         float startFraction, SSampleSetup& setup);

// Slice playback of one region: slice i runs from marker i - 1 (the offset for the first) to
// marker i (the end for the last); markers from the user's file are clamped into the region as
// they are read.
struct SSampleSliceView
{
    const float* Frames = nullptr;
    int32_t Channels = 1;
    int32_t Offset = 0;
    int32_t End = 0;
    const int32_t* Markers = nullptr;
    int32_t MarkerCount = 0;
    float ClockStep = 1.0f;  // sample frames of tempo clock per output frame
    float FadeIn = 1.0f;     // frames, at least 1
    float FadeOut = 1.0f;
};

struct SSampleSliceState
{
    int64_t Position = 0;  // 16.16
    float PrevIncrement = 0.0f;
    int32_t SliceIndex = 0;
    float SliceClock = 0.0f;
};

// Host tempo / slice tempo frames of the sample per output frame; a slice tempo of 0 or less
// (or not a number) runs the clock at the sample's own speed.
float SampleSliceClockStep(float beatsPerSecond, float sampleRate, float outputRate, float sliceTempo);
int32_t SampleSliceStart(const SSampleSliceView& v, int32_t slice);
int32_t SampleSliceEnd(const SSampleSliceView& v, int32_t slice);
// The mono or stereo slice kernel (normal interpolation, stereo output).
void RenderSampleSlices(SSampleSliceState& slot, const SSampleSliceView& view, const SSampleBlock& block);
