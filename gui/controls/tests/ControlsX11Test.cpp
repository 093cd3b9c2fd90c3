// A dropdown, a list box and a text box in a real X11 window on a virtual X server started for
// the test (skipped when Xvfb is missing): the window shows the same pixels as the offscreen frame.
#include "foundation/Platform.h"
#include "gui/controls/Dropdown.h"
#include "gui/controls/Listbox.h"
#include "gui/controls/TextBox.h"
#include "gui/controls/tests/ControlsTestSupport.h"
#include "testsupport/VirtualX11Server.h"

#include <cstdlib>
#include <unistd.h>

using namespace VSTGUI;
using containertest::OffscreenFrame;

namespace
{
class ControlsX11Test : public controlstest::ControlsSkinTest
{
};

TEST_F(ControlsX11Test, WindowShowsTheOffscreenPixels)
{
    if (!IsProgramOnPath("Xvfb"))
        GTEST_SKIP() << "Xvfb is not installed";
    CParameter* number = FirstOfType(Layer(0), PT_MODULATEABLE);
    ASSERT_NE(number, nullptr);
    number->SetValue(0.4f, false, true);
    LoadControls("<CTemplate name=\"T\"><CViewContainer right=\"200\" bottom=\"120\" backgroundStyle=\"Panel\">"
                 "<COptionMenu controlId=\"" + IdOf(number) + "\" left=\"8\" top=\"8\" right=\"120\" bottom=\"24\""
                 " textStyle=\"Off\"><Items><I text=\"Sine\" value=\"0\"/><I text=\"Saw\" value=\"1\"/></Items>"
                 "</COptionMenu><CTextbox controlId=\"" + IdOf(number) + "\" left=\"128\" top=\"8\" right=\"192\""
                 " bottom=\"24\" textStyle=\"Off\" valueColor=\"Accent\"/><CListbox left=\"8\" top=\"32\" right=\"192\""
                 " bottom=\"112\" backStyle=\"Panel\" itemStyle=\"Dim\" selectedItemStyle=\"Selected\""
                 " scrollBarStyle=\"Bar\"><Items><Item text=\"Bass\"/><Item text=\"Keys\"/><Item text=\"Pads\"/>"
                 "</Items></CListbox></CViewContainer></CTemplate>");
    OffscreenFrame offscreen(CRect(0, 0, 200, 120), 1.0, controlstest::kBack);
    ASSERT_NE(BuildInto(offscreen), nullptr);
    offscreen.platform->render(true);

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
            auto* f = new CFrame(CRect(0, 0, 200, 120), nullptr);
            f->setBackgroundColor(controlstest::kBack);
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
    CViewTemplateImpl* t = Template("T");
    CView* view = t->InstantiateElement(frame, nullptr, editor.get(), root, preset.get(), false, t->GetElement());
    ASSERT_NE(view, nullptr);
    frame->addView(view);
    // Waits until the window shows the list's selected-free first row as the offscreen frame does.
    auto same = [&](int x, int y) {
        CColor a, b;
        return offscreen.platform->getPixel(x, y, a) && X11FramePixel(frame->getPlatformFrame(), x, y, b) &&
               std::abs(a.red - b.red) <= 8 && std::abs(a.green - b.green) <= 8 && std::abs(a.blue - b.blue) <= 8;
    };
    ASSERT_TRUE(testsupport::RunUntil([&] { return same(100, 16) && same(20, 40) && same(160, 16); }));
    int differing = 0, total = 0;
    for (int y = 0; y < 120; y += 2)
        for (int x = 0; x < 200; x += 2)
        {
            ++total;
            if (!same(x, y))
                ++differing;
        }
    EXPECT_LE(differing, total / 100) << differing << " of " << total << " pixels differ";
    frame->close();
}
}  // namespace
