// The right column's page after the editor opens again, in the plug-in hosts: a project saved
// with the Matrix tab chosen opens on the matrix, and a program picked from the host's list while
// the editor was closed leaves the lit tab and the page shown in step.
#include "tools/walkthrough/WalkthroughFixture.h"

#include "gui/controls/Buttons.h"

using namespace walkthrough;

namespace
{
class ReopenedTab : public CWalkthroughTest
{
protected:
    bool MatrixShown() const { return !OfClass("CModMatrixViewContainer").empty(); }
    bool PresetsShown() const { return !OfClass("CPresetListbox").empty(); }
    bool Lit(const char* title) const
    {
        auto* button = dynamic_cast<CGroupButton*>(Tab(title));
        return button && button->IsSelected();
    }
    void ChooseMatrix()
    {
        CView* matrix = Tab("Matrix");
        ASSERT_NE(matrix, nullptr);
        Click(matrix);
        ASSERT_TRUE(Until([&] { return MatrixShown(); })) << "the Matrix tab shows no matrix";
    }
};
class ReopenedTabAfterProgram : public ReopenedTab
{
};
}  // namespace

TEST_P(ReopenedTab, AProjectSavedOnTheMatrixOpensOnTheMatrix)
{
    ASSERT_TRUE(OpenEditor("VL3 Default"));
    ChooseMatrix();
    const std::vector<uint8_t> project = host->SaveState();
    ASSERT_FALSE(project.empty());
    // The editor turns back to the presets before the project is opened again.
    CView* presets = Tab("Presets");
    ASSERT_NE(presets, nullptr);
    Click(presets);
    ASSERT_TRUE(Until([&] { return PresetsShown(); }));

    ASSERT_TRUE(host->CloseEditor());
    ASSERT_TRUE(host->RestoreState(project));
    ReopenEditor();
    EXPECT_TRUE(Lit("Matrix"));
    EXPECT_TRUE(Until([&] { return MatrixShown(); })) << "the matrix page does not show";
    EXPECT_FALSE(PresetsShown()) << "the presets page shows under the Matrix tab";
}

TEST_P(ReopenedTabAfterProgram, AProgramPickedWhileClosedKeepsTheLitTabAndItsPageTogether)
{
    ASSERT_TRUE(OpenEditor("VL3 Default"));
    ChooseMatrix();
    ASSERT_TRUE(host->CloseEditor());
    const int64_t loads = Synth()->GetFinishedLoadCount();
    ASSERT_TRUE(host->ChangeProgram());
    ASSERT_TRUE(Until([&] { return Synth()->GetFinishedLoadCount() != loads; })) << "the program did not load";
    ReopenEditor();
    const bool matrixLit = Lit("Matrix"), presetsLit = Lit("Presets");
    EXPECT_NE(matrixLit, presetsLit);
    if (matrixLit)
    {
        EXPECT_TRUE(Until([&] { return MatrixShown(); })) << "the Matrix tab is lit over another page";
        EXPECT_FALSE(PresetsShown());
    }
    else
    {
        EXPECT_TRUE(Until([&] { return PresetsShown(); })) << "the Presets tab is lit over another page";
        EXPECT_FALSE(MatrixShown());
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, ReopenedTab, ::testing::Values(EHost::kVst2, EHost::kVst3), HostParamName);
// The VST2 plug-in lists no programs to its host unless the user turns them on.
INSTANTIATE_TEST_SUITE_P(Hosts, ReopenedTabAfterProgram, ::testing::Values(EHost::kVst3), HostParamName);
