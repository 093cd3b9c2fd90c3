// The free edition's editor, in the plug-in hosts that load it: its header and its About dialog
// bear the free edition's own name, drawn whole in each installed skin.
#include "tools/walkthrough/WalkthroughFixture.h"

#include "foundation/Platform.h"
#include "gui/controls/Labels.h"
#include "hosts/vst2/Vst2Identity.h"

using namespace walkthrough;

namespace
{
constexpr const char* kFreeName = "Velmora 3 Free";

class FreeEdition : public CWalkthroughTest
{
protected:
    void SetUp() override
    {
        CWalkthroughTest::SetUp();
        // What the free edition's plug-in entry sets before its first instance.
        SetVst2Edition(EVst2Edition::kFree);
        SetProductCaption(kFreeName);
    }
    void TearDown() override
    {
        CWalkthroughTest::TearDown();
        SetVst2Edition(EVst2Edition::kFull);
        SetProductCaption("Velmora 3");
    }
    std::vector<CView*> LabelsReading(const std::string& text) const
    {
        return Shown([&](CView* v) {
            auto* label = dynamic_cast<CLabelView*>(v);
            return label && text == label->GetText();
        });
    }
    // The label's text drawn whole: its last letter stands clear of the label's right edge.
    void ExpectDrawnWhole(CView* label)
    {
        const testsupport::SScreenImage picture = Picture(label);
        ASSERT_GT(picture.width, 8);
        EXPECT_GT(testsupport::CountColours(picture, 4), 1) << "the name is not drawn";
        // The last pixel column is the background alone (within a shade of its top pixel, the
        // header's gradient): no letter was cut there.
        auto far = [](uint32_t a, uint32_t b) {
            for (int shift : {0, 8, 16})
                if (std::abs(int((a >> shift) & 255) - int((b >> shift) & 255)) > 48)
                    return true;
            return false;
        };
        int marked = 0;
        for (int y = 0; y < picture.height; ++y)
            marked += far(picture.At(picture.width - 1, y), picture.At(picture.width - 1, 0));
        EXPECT_EQ(marked, 0) << "the name runs to the label's edge";
    }
};
}  // namespace

TEST_P(FreeEdition, HeaderAndAboutDialogBearTheFreeEditionsName)
{
    for (const char* skin : kInstalledSkins)
    {
        SCOPED_TRACE(skin);
        host.reset();
        ASSERT_TRUE(OpenEditor(skin));
        auto header = LabelsReading(kFreeName);
        ASSERT_EQ(header.size(), 1u) << "the header does not name the free edition";
        EXPECT_TRUE(LabelsReading("Velmora 3").empty());
        ExpectDrawnWhole(header.front());

        Editor()->ShowAboutDialog(true);
        ASSERT_TRUE(Until([&] { return Dialog() != nullptr; }));
        Settle();
        auto named = LabelsReading(kFreeName);
        EXPECT_EQ(named.size(), 2u) << "the About dialog does not name the free edition";
        ASSERT_TRUE(CloseDialog());
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, FreeEdition, ::testing::Values(EHost::kVst2, EHost::kVst3), HostParamName);
