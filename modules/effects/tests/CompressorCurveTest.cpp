// The compressor's curve against the curve built point by point from its steps in single
// precision (levels accumulated in sixteenths, the knee's running sum from the start, a gain for
// every point), bit for bit where the table reads, over knees, thresholds and ratios from their
// ends inwards.
#include "modules/effects/Compressor.h"
#include "modules/effects/tests/EffectFixture.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
constexpr int kFull = 16256;

// The curve's gains as the steps build them, one point after another.
std::vector<float> ReferenceCurve(int knee, int threshold, int ratio)
{
    const int points = 1281;
    const float t = static_cast<float>(threshold) * 0.001230315f - 20.0f;
    const float r = 1.0f + static_cast<float>(ratio) * 0.0011687992f;
    std::vector<float> c(points), s(points);
    float d = -60.0f;
    for (int i = 0; i < points; ++i)
    {
        c[i] = d < t ? d : (d - t) / r + t;
        d += 0.0625f;
    }
    const int hw = (knee >> 6) + 1;
    const int window = 2 * hw + 1;
    s = c;
    float sum = 0.0f;
    for (int i = 0; i < window; ++i)
        sum += c[i];
    for (int k = hw; k < points - 1 - hw; ++k)
    {
        if (k > hw)
            sum += c[k + hw] - c[k - hw - 1];
        s[k] = sum / static_cast<float>(window);
    }
    for (int k = 0; k < points; ++k)
        s[k] = std::exp((s[k] - (-60.0f + static_cast<float>(k) * 0.0625f)) * 0.11512925464970229f);
    return s;
}

using CompressorCurveTest = effecttest::TEffectKindTest<CStereoCompressor, CCompressorChunkInstance>;

class CompressorCurveKindTest : public CompressorCurveTest
{
protected:
    CompressorCurveKindTest() : CompressorCurveTest(kEffectCompressor) {}
};

TEST_F(CompressorCurveKindTest, TableEqualsTheCurveBuiltPointByPointBitForBit)
{
    const int knees[] = {0, 63, 64, 2048, 8000, kFull};
    const int thresholds[] = {0, 1, 4096, 4224, 8192, 12000, 16255, kFull};
    const int ratios[] = {0, 1, 2000, 8192, kFull};
    for (int knee : knees)
        for (int threshold : thresholds)
            for (int ratio : ratios)
            {
                SCOPED_TRACE(testing::Message() << "knee " << knee << " threshold " << threshold << " ratio " << ratio);
                fx->ResetState(true);
                fx->BuildGainCurve(knee, threshold, ratio);
                const std::vector<float> reference = ReferenceCurve(knee, threshold, ratio);
                // The table reads amplitudes 1/256 .. 4: levels -48.2 .. +12 dB.
                for (int k = 190; k <= 1152; ++k)
                {
                    const float point = fx->GetCurvePoint(k);
                    ASSERT_EQ(0, std::memcmp(&point, &reference[size_t(k)], sizeof(float)))
                        << "point " << k << " " << point << " " << reference[size_t(k)];
                }
            }
}
}  // namespace
