/*
 * Copies, or mixes, stretches of two ring buffers into a stereo output with a gain, and designs a
 * one-pole low-pass. The three public readers differ in the tap type they pass to TapRingPair,
 * which runs the same loop once per channel with that channel's own read position. The choice is
 * made at compile time, so the inner loop has no branch for it.
 */
#include "dsp/RingTaps.h"

namespace
{
// How one tapped value lands in its output.
struct SWriteTap
{
    static void Put(float& out, float value, const float*, int) { out = value; }
};
struct SAddTap
{
    static void Put(float& out, float value, const float*, int) { out += value; }
};
struct SWriteTapWithNoise
{
    // The noise is added after the gain, so gain does not scale it; both channels receive the same
    // noise values.
    static void Put(float& out, float value, const float* noise, int i) { out = value + noise[i]; }
};

template <class Tap>
void TapRing(const float* ring, const float* noise, float* out, int32_t* position, int32_t mask, int frames,
             float gain)
{
    // With mask 1023, position 1020 and 8 frames, the groups read 1020 to 1023 and then 0 to 3,
    // and the stored position becomes 4.
    int32_t p = *position;
    const int groups = frames >> 2;
    for (int g = 0; g < groups; ++g)
    {
        const int i = g << 2;
        // Positions are multiples of 4, so a group never straddles the end; masking each index
        // keeps a stray position inside the ring all the same.
        for (int k = 0; k < 4; ++k)
            Tap::Put(out[i + k], ring[(p + k) & mask] * gain, noise, i + k);
        p = (p + 4) & mask;
    }
    if (groups > 0)
        *position = (*position + frames) & mask;
}

template <class Tap>
void TapRingPair(const float* ringLeft, const float* ringRight, const float* noise, float* outLeft, float* outRight,
                 int32_t* positionLeft, int32_t* positionRight, int32_t mask, int frames, float gain)
{
    TapRing<Tap>(ringLeft, noise, outLeft, positionLeft, mask, frames, gain);
    TapRing<Tap>(ringRight, noise, outRight, positionRight, mask, frames, gain);
}
}  // namespace

void ReadRingTapsStereo(const float* ringLeft, const float* ringRight, float* outLeft, float* outRight,
                        int32_t* positionLeft, int32_t* positionRight, int32_t mask, int frames, float gain)
{
    // Noise may be null here because SWriteTap never reads it.
    TapRingPair<SWriteTap>(ringLeft, ringRight, nullptr, outLeft, outRight, positionLeft, positionRight, mask, frames,
                           gain);
}

void ReadRingTapsStereoWithNoise(const float* ringLeft, const float* ringRight, const float* noise, float* outLeft,
                                 float* outRight, int32_t* positionLeft, int32_t* positionRight, int32_t mask,
                                 int frames, float gain)
{
    TapRingPair<SWriteTapWithNoise>(ringLeft, ringRight, noise, outLeft, outRight, positionLeft, positionRight, mask,
                                    frames, gain);
}

void AddRingTapsStereo(const float* ringLeft, const float* ringRight, float* outLeft, float* outRight,
                       int32_t* positionLeft, int32_t* positionRight, int32_t mask, int frames, float gain)
{
    TapRingPair<SAddTap>(ringLeft, ringRight, nullptr, outLeft, outRight, positionLeft, positionRight, mask, frames,
                         gain);
}

void DesignOnePoleLowPass(float w, float gain, double* b0, float* a1)
{
    // The DC gain is 2 b0 / (1 - a1). For w = 0.25 and gain 1, b0 is 0.2 and a1 is 0.6, giving 0.4
    // / 0.4 = 1. The gain enters b0 alone, so it leaves the pole where it is.
    const double wd = static_cast<double>(w);
    *b0 = wd * static_cast<double>(gain) / (1.0 + wd);
    *a1 = (1.0f - w) / (1.0f + w);
}
