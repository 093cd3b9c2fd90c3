// The distortion stage of a second-generation filter taken over by a waveshaper: legacy trees are
// read into pending values and never applied, so the stage's switches count by their pending steps.
#include <gtest/gtest.h>

#include "content/VL2FilterChunkInstance.h"
#include "content/tests/VL2NodeFixture.h"
#include "modules/filters/WaveshaperChunkInstance.h"

using vl2test::LegacyNodeTest;

TEST_F(LegacyNodeTest, WaveshaperTakesTheDriveOfAPendingLegacyFilter)
{
    const struct
    {
        const char* name;
        int dtStep, fcStep;
        int32_t drive;
    } cases[] = {
        {"distortion on, category 0: the filter's drive", 1, 0, 5000},
        {"distortion on, other category: the key track", 1, 3, 9000},
        {"distortion on, category 1", 1, 1, 9000},
        {"no distortion", 0, 0, 0},
        {"other distortion setting", 2, 0, 0},
    };
    CParameterChunk* shaperDescription = GetParameterMetadata("Velmora3")->FindChunk("Waveshaper");
    ASSERT_NE(nullptr, shaperDescription);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Built at its defaults and applied once, like any node; the preset's values stay pending.
        auto* filter = Make<CVL2FilterChunkInstance>("Filter", "f1");
        filter->ApplyPendingValues();
        SetStep(filter, "dt", c.dtStep);
        SetStep(filter, "fc", c.fcStep);
        SetPending(filter, "dr", 5000);
        SetPending(filter, "pg", 9000);
        SetPending(filter, "bp", 0);
        CChunkInstance* curve = filter->FindChild("cv");
        ASSERT_NE(nullptr, curve);
        SetPending(curve, "il", 1111);
        SetPending(curve, "0f", 2222);
        SetPending(curve, "1l", 3333);

        auto* shaper = new CWaveshaperChunkInstance(shaperDescription, nullptr, "w1", "Shaper 1");
        shaper->ResetToDefaults(true);
        ASSERT_TRUE(shaper->CopyFrom(filter));
        EXPECT_EQ(c.drive, shaper->GetDriveParameter()->GetPendingValue());
        EXPECT_EQ(0, shaper->GetParameter(CWaveshaperChunkInstance::kBypass)->GetPendingValue());
        EXPECT_EQ(11 * 128, shaper->GetTypeParameter()->GetPendingValue());
        // Each segment starts where the previous one of the drive curve ended.
        EXPECT_EQ(1111, shaper->GetSegment(0).initialLevel.GetPendingValue());
        EXPECT_EQ(2222, shaper->GetSegment(0).finalLevel.GetPendingValue());
        EXPECT_EQ(2222, shaper->GetSegment(1).initialLevel.GetPendingValue());
        EXPECT_EQ(3333, shaper->GetSegment(1).length.GetPendingValue());
        shaper->Release();
        filter->Release();
    }
}
