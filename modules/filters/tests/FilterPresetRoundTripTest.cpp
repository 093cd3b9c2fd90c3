// A layer holding a digital filter, a bite filter and a waveshaper with a custom curve saves,
// reloads and saves the same bytes.
#include "modules/filters/BiteFilterChunkInstance.h"
#include "modules/filters/DigitalFilterChunkInstance.h"
#include "modules/filters/WaveshaperChunkInstance.h"
#include "presettree/tests/TreeFixture.h"

#include <string>
#include <utility>

namespace
{
using treetest::TreeTest;

// Adds the three modules, gives them settings and records their parameter values and the custom
// curve, then saves, changes two settings and loads the saved bytes back. The checks compare
// values, curve and a second save with what was recorded. The keys carry identity across the Load:
// the node pointers from before it are not used again, and each module is found anew by its key.
TEST_F(TreeTest, DigitalBiteAndCustomShaperSaveReloadAndSaveTheSameBytes)
{
    CSynthModuleCollectionChunkInstance* modules = Layer()->GetModules();
    auto* digital = dynamic_cast<CDigitalFilterChunkInstance*>(modules->AddNewItem(CT_DIGITAL_FILTER, -1, false, true));
    auto* bite = dynamic_cast<CBiteFilterChunkInstance*>(modules->AddNewItem(CT_BITE_FILTER, -1, false, true));
    auto* shaper = dynamic_cast<CWaveshaperChunkInstance*>(modules->AddNewItem(CT_WAVESHAPER, -1, false, true));
    ASSERT_NE(nullptr, digital);
    ASSERT_NE(nullptr, bite);
    ASSERT_NE(nullptr, shaper);
    const std::string digitalKey = digital->CChunkInstance::GetKey(), biteKey = bite->CChunkInstance::GetKey(),
                      shaperKey = shaper->CChunkInstance::GetKey();

    digital->GetParameter(CDigitalFilterChunkInstance::kType)->SetIntValue(8);
    digital->GetParameter(CDigitalFilterChunkInstance::kMorph)->SetValue(0.3f, false, true);
    digital->GetParameter(CDigitalFilterChunkInstance::kAttack)->SetIntValue(100);
    bite->GetParameter(CBiteFilterChunkInstance::kMode)->SetIntValue(2);
    bite->GetCutoffParameter()->SetValue(0.42f, false, true);
    shaper->GetTypeParameter()->SetIntValue(11);
    shaper->GetLastSegmentParameter()->SetIntValue(2);
    // Final levels are 0.9, 0.7, 0.5 and shapes 0.2, 0.5, 0.8, so segments mixed up on reload give
    // other values. Three segments match the last segment index of 2.
    for (int k = 0; k < 3; ++k)
    {
        shaper->GetSegment(k).length.SetValue(0.3f, false, true);
        shaper->GetSegment(k).initialLevel.SetValue(0.1f * k, false, true);
        shaper->GetSegment(k).finalLevel.SetValue(0.9f - 0.2f * k, false, true);
        shaper->GetSegment(k).shape.SetValue(0.2f + 0.3f * k, false, true);
    }
    shaper->OnApplied();
    // Taken after OnApplied, and copied since the node may not outlive the Load.
    std::vector<float> curve(shaper->GetCustomCurve(), shaper->GetCustomCurve() + 2 * 513);

    auto values = [](CChunkInstance* n) {
        std::vector<int32_t> v;
        for (int i = 0; i < n->GetParameterCount(); ++i)
            v.push_back(n->GetParameter(i)->GetValue());
        return v;
    };
    const auto dv = values(digital), bv = values(bite), wv = values(shaper);
    const std::vector<uint8_t> first = Save();
    ASSERT_FALSE(first.empty());
    // The type goes from 8 to 0 and the middle segment's final level from 0.7 to 0, so a Load that
    // restored nothing would fail the checks below.
    digital->GetParameter(CDigitalFilterChunkInstance::kType)->SetIntValue(0);
    shaper->GetSegment(1).finalLevel.SetValue(0.0f, false, true);
    ASSERT_EQ(0, Load(first));

    modules = Layer()->GetModules();
    CSynthModule* d = modules->FindModule(digitalKey.c_str());
    CSynthModule* b = modules->FindModule(biteKey.c_str());
    CSynthModule* w = modules->FindModule(shaperKey.c_str());
    ASSERT_NE(nullptr, d);
    ASSERT_NE(nullptr, b);
    ASSERT_NE(nullptr, w);
    EXPECT_EQ(8, dynamic_cast<CDigitalFilterChunkInstance*>(d->GetNode())->GetFilterType());
    EXPECT_EQ(2, dynamic_cast<CBiteFilterChunkInstance*>(b->GetNode())->GetFilterMode());
    auto* reloaded = dynamic_cast<CWaveshaperChunkInstance*>(w->GetNode());
    ASSERT_NE(nullptr, reloaded);
    EXPECT_EQ(11, reloaded->GetTypeParameter()->GetIntValue());
    // The loop counts by the old vector and indexes the new one alike, so it relies on the
    // reloaded node having at least as many parameters. Comparing one by one names the parameter
    // that differs.
    for (auto [before, after] : {std::pair{dv, values(d->GetNode())}, std::pair{bv, values(b->GetNode())},
                                 std::pair{wv, values(w->GetNode())}})
        for (size_t i = 0; i < before.size(); ++i)
            EXPECT_EQ(before[i], after[i]) << "parameter " << i;
    // The reload rebuilds the custom curve from the stored segments.
    EXPECT_EQ(curve, std::vector<float>(reloaded->GetCustomCurve(), reloaded->GetCustomCurve() + 2 * 513));
    // Also covers stored state that the parameter values and the curve do not show.
    EXPECT_EQ(first, Save());
}
}  // namespace
