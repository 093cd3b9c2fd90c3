// A dialog over a panel in a real X11 window, on a virtual X server started for the test (skipped
// when Xvfb is missing): the covered views disappear while it is shown, it moves by its header
// and the window shows the panel again once it is closed.
#include "gui/framework/DialogContainer.h"
#include "gui/framework/tests/ContainerTestSupport.h"

#include "foundation/Platform.h"
#include "testsupport/VirtualX11Server.h"

using namespace VSTGUI;
using namespace containertest;

namespace
{
// A view filled with one colour.
class CColorView : public CView
{
public:
    CColorView(const CRect& r, CColor c) : CView(r), color(c) {}
    void draw(CDrawContext* context) override
    {
        context->setFillColor(color);
        context->drawRect(getViewSize(), kDrawFilled);
        setDirty(false);
    }
    CColor color;
};

using testsupport::RunUntil;

bool PixelIs(CFrame* frame, int x, int y, CColor expected)
{
    CColor c;
    return X11FramePixel(frame->getPlatformFrame(), x, y, c) && c == expected;
}

TEST(DialogOverX11Panel, CoversMovesAndUncoversInARealWindow)
{
    if (!IsProgramOnPath("Xvfb"))
        GTEST_SKIP() << "Xvfb is not installed";
    std::unique_ptr<testsupport::CVirtualX11Server> server;
    CFrame* frame = nullptr;
    // Servers started at the same moment can race for a display number; a fresh start settles it.
    for (int attempt = 0; attempt < 4 && !frame; ++attempt)
    {
        server = std::make_unique<testsupport::CVirtualX11Server>();
        if (!server->start())
            continue;
        for (int i = 0; i < 50 && !frame; ++i)
        {
            auto* f = new CFrame(CRect(0, 0, 320, 200), nullptr);
            f->setBackgroundColor(kBackground);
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

    // The editor's panel with a meter-like view where the dialog will open.
    auto* panel = new CBaseViewContainer(CRect(0, 0, 320, 200), frame, nullptr, nullptr, nullptr, nullptr, 0, 0, false,
                                         0, 0, 0, nullptr, 0);
    panel->setBackgroundColor(kPanel);
    auto* meter = new CColorView(CRect(120, 80, 160, 120), kAccent);
    panel->addView(meter);
    frame->addView(panel);
    ASSERT_TRUE(RunUntil([&] { return PixelIs(frame, 140, 100, kAccent); }));

    CTestStyle style {kRaised, kFrameLine, kAccent, 1.f, 4.f};
    const CColor content = kBackground;
    auto* dialog = new CDialogViewContainer(CRect(80, 40, 240, 160), frame, nullptr, nullptr, &style, nullptr, false,
                                            &content, 4, true, true, 16, "Settings", true, nullptr, nullptr, nullptr, 0,
                                            0, 0);
    dialog->remember();
    frame->addView(dialog);
    EXPECT_FALSE(dialog->IsInPopupWindow());
    EXPECT_FALSE(meter->isVisible());
    EXPECT_TRUE(RunUntil([&] { return PixelIs(frame, 140, 100, kBackground); }));

    // Dragged by its header to the right: the meter shows again where the dialog left it.
    CPoint down(100, 46), moved(220, 46), up(220, 46);
    frame->platformOnMouseDown(down, kLButton);
    frame->platformOnMouseMoved(moved, kLButton);
    frame->platformOnMouseUp(up, kLButton);
    EXPECT_EQ(CRect(160, 40, 320, 160), dialog->getViewSize());
    EXPECT_TRUE(meter->isVisible());
    EXPECT_TRUE(RunUntil([&] { return PixelIs(frame, 140, 100, kAccent); }));

    // Closed: nothing of it is left in the window.
    frame->removeView(dialog, true);
    EXPECT_TRUE(RunUntil([&] { return PixelIs(frame, 300, 100, kPanel); }));
    dialog->forget();
    frame->close();
}
}  // namespace
