#include "samples/SampleData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

TEST(SampleData, SlicingReadsTheSamplesFramesAndMarkers)
{
    CSampleData sample(nullptr, 20000);
    float* s = sample.GetSamples();
    for (int i = 0; i < 20000; ++i)
        s[i] = static_cast<float>(std::sin(2 * 3.14159265358979323846 * (i + 0.5) / 100.0));
    const SSliceSource source = sample.GetSliceSource();
    EXPECT_EQ(source.frames, sample.GetSamples());
    EXPECT_EQ(source.frameCount, 20000);
    EXPECT_EQ(source.channels, 1);
    EXPECT_EQ(source.sampleRate, 44100);
    EXPECT_EQ(source.cueMarkerCount, 0);
    std::vector<int32_t> fromSample, fromSource;
    DetectSlicePoints(sample, 0, 10000, 2, 2, 120.0f, 1000.5f, fromSample);
    DetectSlicePoints(source, 0, 10000, 2, 2, 120.0f, 1000.5f, fromSource);
    EXPECT_EQ(fromSample.size(), 9u);
    EXPECT_EQ(fromSample, fromSource);
}
