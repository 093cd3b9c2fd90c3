// A preset whose filter and envelope modules changed saves, reloads and saves to the same bytes.
#include "modules/filters/BaseFilterChunkInstance.h"
#include "presettree/ModulationSource.h"
#include "presettree/tests/TreeFixture.h"

namespace
{
using treetest::TreeTest;
using N = CStateVariableFilterChunkInstance;

// Values are set on live nodes and saved, two are then overwritten, and the load has to bring them
// back before a second save is compared with the first.
TEST_F(TreeTest, FilterAndEnvelopeChangesSaveReloadAndSaveTheSameBytes)
{
    CSynthModule* filter = Layer()->GetModules()->FindModule("fs1");
    ASSERT_NE(nullptr, filter);
    CChunkInstance* node = filter->GetNode();
    auto SetStep = [&](int index, int32_t step) { node->GetParameter(index)->SetIntValue(step); };
    auto SetUnit = [&](int index, float x) { node->GetParameter(index)->SetValue(x, false, true); };
    SetStep(N::kType, 4);
    SetStep(N::kMode, 2);
    SetUnit(N::kBlend, 0.25f);
    SetUnit(N::kCutoff, 0.3f);
    CChunkInstance* envelope = Layer()->GetSources()->FindChild("ae1");
    ASSERT_NE(nullptr, envelope);
    envelope->FindParameter("et")->SetIntValue(2);
    envelope->FindParameter("at")->SetIntValue(77);
    const std::vector<uint8_t> first = Save();
    ASSERT_FALSE(first.empty());
    // Type 4 becomes 0 and "et" 2 becomes 0, so the checks for 4 and 2 below fail if the load
    // leaves the tree untouched.
    SetStep(N::kType, 0);
    envelope->FindParameter("et")->SetIntValue(0);
    ASSERT_EQ(0, Load(first));
    // Looked up again so that no check relies on a pointer taken before the load.
    CSynthModule* m = Layer()->GetModules()->FindModule("fs1");
    ASSERT_NE(nullptr, m);
    auto* reloaded = dynamic_cast<N*>(m->GetNode());
    ASSERT_NE(nullptr, reloaded);
    EXPECT_EQ(4, reloaded->GetFilterType());
    EXPECT_EQ(2, reloaded->GetFilterMode());
    EXPECT_EQ(2, Layer()->GetSources()->FindChild("ae1")->FindParameter("et")->GetIntValue());
    // Blend, cutoff and "at" have no check of their own; only this comparison covers them.
    EXPECT_EQ(first, Save());
}
}  // namespace
