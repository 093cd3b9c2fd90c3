// The displays built by the skin factory from a test skin's module panels: each element's builder,
// the parameter each view index binds, golden images at 100 % and 200 % and one panel in a real
// X11 window.
#include "gui/displays/tests/DisplayPanelFixture.h"

#include "foundation/Platform.h"
#include "gui/framework/BaseViewContainer.h"
#include "testsupport/VirtualX11Server.h"

using namespace displaystest;

namespace
{
// Checks the displays as the skin factory makes them, using the panel, skin and nodes set up by
// DisplayPanelTest. One test compares each view's class, rectangle and bound parameter keys with a
// table, one compares rendered panels with stored images, and one opens the panel in a window on a
// virtual X11 server. The tests make their own frames, which therefore have to go before the
// fixture is torn down.
class DisplayFactoryTest : public DisplayPanelTest
{
};
}  // namespace

TEST_F(DisplayFactoryTest, EachElementBuildsItsClassBoundToTheKeysOfItsIndexes)
{
    SOffscreenFrame f(CRect(0, 0, 600, 308));
    const std::vector<CView*> views = BuildPanel(f.frame, false);
    // BuildPanel leaves out a view it could not build, which would shift the later ones. Equal
    // counts are needed before views[i] may be paired with kPanel[i].
    ASSERT_EQ(views.size(), std::size(kPanel));
    // The key each view index binds: a reorder of a table shows here, not in a user's preset.
    const std::map<std::string, std::vector<std::string>> keys = {
        {"CFilterSpectrumView", {"cf", "c2", "re", "gn", "ft", "fs", "t1", "fp", "fm", "", "", "t2", "bo", "", "", "", ""}},
        {"CEQ4View", {"1f", "1g", "4f", "4g", "2f", "2g", "2r", "3f", "3g", "3r", "0t", "0s", "0f", "5t", "5s", "5f"}},
        {"CEQ2View", {"lc", "lg", "lt", "lp", "hg", "ht"}},
        {"CChorusSpectrumView", {"dl", "fb", "am"}},
        {"CPhaserSpectrumView", {"cf", "sp", "fb", "am", "ns"}},
        {"CADSREnvelopeView",
         {"il", "at", "al", "as", "dt", "sl", "ds", "rt", "fl", "rs", "sb", "bp", "et", "ri", "st", "bd", "lg"}},
        {"CDAREnvelopeView", {"dt", "at", "as", "rt", "rs", "fl"}},
        {"CGrainEnvelopeView", {"at", "as", "rt", "rs"}},
        {"CCurveView", {"as"}},
    };
    for (size_t i = 0; i < views.size(); ++i)
    {
        const SPanelItem& item = kPanel[i];
        EXPECT_TRUE(views[i]->isTypeOf(item.element)) << item.element;
        EXPECT_TRUE(views[i]->isTypeOf("CBaseControl")) << item.element;
        EXPECT_FALSE(views[i]->isTypeOf("CAntialiasedControl")) << item.element;
        EXPECT_EQ(views[i]->getViewSize(), item.rect) << item.element;
        auto* control = dynamic_cast<CBaseControl*>(views[i]);
        ASSERT_NE(control, nullptr);
        EXPECT_TRUE(control->IsInitialised()) << item.element;
        const std::vector<std::string>& expected = keys.at(item.element);
        // This must stop the test on a mismatch, since the loop below indexes the expected keys by
        // the control's own count.
        ASSERT_EQ(control->GetParameterCount(), int(expected.size())) << item.element;
        for (int k = 0; k < control->GetParameterCount(); ++k)
        {
            CParameter* p = control->GetParameterAt(k);
            EXPECT_EQ(p ? std::string(p->GetId()) : std::string(), expected[size_t(k)]) << item.element << " " << k;
        }
    }
    // The noise LFO's envelope sits five places later.
    CChunkInstance* noise = Collection(Layer(), CT_MODULATION_SOURCES)->AddNewItem(CT_NOISE_LFO, -1, true, true);
    ASSERT_NE(noise, nullptr);
    CView* dar = Build("CDAREnvelopeView", f.frame, noise, false);
    ASSERT_NE(dar, nullptr);
    f.frame->addView(dar);
    auto* control = dynamic_cast<CBaseControl*>(dar);
    const char* darKeys[] = {"dt", "at", "as", "rt", "rs", "fl"};
    // The same six keys as for the LFO in the panel, although they sit at other positions in this
    // node.
    for (int k = 0; k < 6; ++k)
        EXPECT_STREQ(control->GetParameterAt(k) ? control->GetParameterAt(k)->GetId() : "", darKeys[k]) << k;
    EXPECT_EQ(dynamic_cast<CDAREnvelopeView*>(dar)->GetSourceNumber(),
              dynamic_cast<CModulationSourceChunkInstance*>(noise)->GetSourceIndex());
    f.platform->render(true);
}

TEST_F(DisplayFactoryTest, GoldenModulePanel)
{
    // The returned shared pointer is a temporary that lives until the end of the statement, so the
    // bitmap stays valid during the comparison.
    drawtest::ExpectMatchesGolden(RenderPanel(1.0).get(), "module_displays");
    drawtest::ExpectMatchesGolden(RenderPanel(2.0).get(), "module_displays@2x");
}

TEST_F(DisplayFactoryTest, APanelOfDisplaysDrawsInARealWindow)
{
    if (!IsProgramOnPath("Xvfb"))
        GTEST_SKIP() << "Xvfb is not installed";
    std::unique_ptr<testsupport::CVirtualX11Server> server;
    CFrame* frame = nullptr;
    // Up to four servers are tried, with up to 50 attempts to open a frame on each. The pauses of
    // 20 ms add up to about a second for a server that accepts no window.
    for (int attempt = 0; attempt < 4 && !frame; ++attempt)
    {
        server = std::make_unique<testsupport::CVirtualX11Server>();
        if (!server->start())
            continue;
        for (int i = 0; i < 50 && !frame; ++i)
        {
            // A frame that failed to open is released and a new one made for the next attempt.
            auto* f = new CFrame(CRect(0, 0, 600, 308), nullptr);
            f->setBackgroundColor(drawtest::kBackground);
            if (f->open(nullptr, PlatformType::kDefaultNative))
                frame = f;
            else
            {
                f->forget();
                ::usleep(20000);
            }
        }
    }
    ASSERT_NE(nullptr, frame);
    BuildPanel(frame, false);
    // The filter's background panel shows inside its frame line.
    EXPECT_TRUE(testsupport::RunUntil([&] {
        CColor c;
        return X11FramePixel(frame->getPlatformFrame(), 20, 14, c) && c == drawtest::kPanel;
    }));
    // CloseViews does nothing for this fixture, so the frame is closed here, while the server and
    // the editors still exist.
    frame->close();
}
