// Ring tap readers against a frame-by-frame reference, and the one-pole low-pass design against
// its analytic response.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

#include "dsp/RingTaps.h"

namespace
{
enum class ETap
{
    kRead,
    kReadWithNoise,
    kAdd
};

// Models one channel of a reader, one frame at a time. Only whole groups of four frames are
// produced, but the position moves by the full frame count: 5 frames write 4 outputs and advance
// by 5, while 3 frames write nothing and leave the position alone.
void ReferenceTaps(ETap kind, const std::vector<float>& ring, const std::vector<float>& noise, std::vector<float>& out,
                   int32_t& position, int32_t mask, int frames, float gain)
{
    const int done = frames - frames % 4;
    for (int i = 0; i < done; ++i)
    {
        // The 64-bit sum cannot overflow, and the modulo equals masking because mask + 1 is a
        // power of two. The product is rounded before noise or old output is added, an order that
        // matters because the results are compared bit for bit.
        const float x = ring[size_t((int64_t(position) + i) % (int64_t(mask) + 1))] * gain;
        if (kind == ETap::kRead)
            out[size_t(i)] = x;
        else if (kind == ETap::kReadWithNoise)
            out[size_t(i)] = x + noise[size_t(i)];
        else
            out[size_t(i)] += x;
    }
    if (frames >= 4)
        position = int32_t((int64_t(position) + frames) % (int64_t(mask) + 1));
}

TEST(RingTapsTest, ReadersEqualAFrameByFrameReferenceAndAdvanceTheirPositions)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (ETap kind : {ETap::kRead, ETap::kReadWithNoise, ETap::kAdd})
        for (int32_t length : {16, 1024, 16384})
            for (int frames : {0, 3, 4, 5, 64, 1023, 1024})
            {
                // Keeps each read to at most one full turn of the ring; a count equal to the
                // length is still tested.
                if (frames > length)
                    continue;
                SCOPED_TRACE(testing::Message() << int(kind) << " " << length << " " << frames);
                const int32_t mask = length - 1;
                std::vector<float> ringL(static_cast<size_t>(length)), ringR(static_cast<size_t>(length)), noise(1024);
                for (float& x : ringL)
                    x = u(rng);
                for (float& x : ringR)
                    x = u(rng);
                for (float& x : noise)
                    x = u(rng) * 1e-3f;
                // Outputs start as random values, so kAdd has something to add to and a write past
                // the last whole group of four shows up.
                std::vector<float> outL(1024), outR(1024);
                for (float& x : outL)
                    x = u(rng);
                for (float& x : outR)
                    x = u(rng);
                std::vector<float> refL = outL, refR = outR;
                // Positions near the end, so the reads wrap.
                int32_t pL = (length - 8) & mask, pR = (length / 2 + 4) & mask;
                // The reference keeps its own positions, so an error in advancing shows on its own
                // and in the next round's samples.
                int32_t qL = pL, qR = pR;
                const float gain = 0.75f;
                // State carries over between rounds. With length 16 and 5 frames the left position
                // goes 8, 13, 2, 7, so the second round reads slots 13, 14, 15 and 0.
                for (int round = 0; round < 3; ++round)
                {
                    if (kind == ETap::kRead)
                        ReadRingTapsStereo(ringL.data(), ringR.data(), outL.data(), outR.data(), &pL, &pR, mask,
                                           frames, gain);
                    else if (kind == ETap::kReadWithNoise)
                        ReadRingTapsStereoWithNoise(ringL.data(), ringR.data(), noise.data(), outL.data(),
                                                    outR.data(), &pL, &pR, mask, frames, gain);
                    else
                        AddRingTapsStereo(ringL.data(), ringR.data(), outL.data(), outR.data(), &pL, &pR, mask, frames,
                                          gain);
                    ReferenceTaps(kind, ringL, noise, refL, qL, mask, frames, gain);
                    ReferenceTaps(kind, ringR, noise, refR, qR, mask, frames, gain);
                    // Compares all 1024 outputs, including those beyond the frame count, which
                    // must stay untouched.
                    ASSERT_EQ(0, std::memcmp(outL.data(), refL.data(), outL.size() * sizeof(float)));
                    ASSERT_EQ(0, std::memcmp(outR.data(), refR.data(), outR.size() * sizeof(float)));
                    ASSERT_EQ(qL, pL);
                    ASSERT_EQ(qR, pR);
                }
            }
}

TEST(RingTapsTest, OnePoleLowPassHasItsGainAtDcAndHalfPowerAtTheCorner)
{
    const double rate = 48000.0;
    for (double f : {100.0, 1000.0, 12000.0})
        for (float gain : {1.0f, 0.5f, 0.999f})
        {
            // Tangent-warped corner frequency, which puts the half-power point exactly at f. At
            // 12000 Hz, a quarter of the rate, w is 1, so a1 is 0 and b0 is half the gain.
            const float w = float(std::tan(M_PI * f / rate));
            double b0 = 0.0;
            float a1 = 0.0f;
            DesignOnePoleLowPass(w, gain, &b0, &a1);
            EXPECT_DOUBLE_EQ(double(w) * double(gain) / (1.0 + double(w)), b0);
            // Exact equality holds the design to single-precision arithmetic for a1, whereas b0 is
            // checked in double.
            EXPECT_EQ((1.0f - w) / (1.0f + w), a1);
            auto response = [&](double hz) {
                const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * hz / rate);
                // a1 is the feedback factor with a plus sign, y = b0 * (x + x1) + a1 * y1, hence
                // the minus in the denominator.
                return std::abs(b0 * (1.0 + z1) / (1.0 - double(a1) * z1));
            };
            EXPECT_NEAR(gain, response(0.0), 1e-5 * gain) << f;
            EXPECT_NEAR(gain / std::sqrt(2.0), response(f), 1e-5 * gain) << f;
            // At half the rate z1 is -1, so the numerator's 1 + z1 vanishes whatever the gain.
            EXPECT_NEAR(0.0, response(rate / 2), 1e-9);
        }
}
}  // namespace
