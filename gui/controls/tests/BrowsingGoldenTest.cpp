// How the menus, entries, lists and pads look: a dropdown with its stepping arrows, a number box
// with its value bar, a tree with an expanded folder and a selection, the status panel, an XY
// pad and a level meter, at 100 % and 200 %.
#include "gui/controls/Dropdown.h"
#include "gui/controls/TextBox.h"
#include "gui/controls/TreeView.h"
#include "gui/controls/XYView.h"
#include "gui/controls/tests/ControlsTestSupport.h"

using namespace VSTGUI;
using containertest::OffscreenFrame;

namespace
{
// Adds nothing to the shared fixture; it gives the test its own suite name.
class BrowsingGoldenTest : public controlstest::ControlsSkinTest
{
};

TEST_F(BrowsingGoldenTest, MenusEntriesListsAndPadsMatchTheirGoldenImages)
{
    // This one parameter feeds the menu, the number box and the pad's x axis.
    CParameter* number = FirstOfType(Layer(0), PT_MODULATEABLE);
    ASSERT_NE(number, nullptr);
    CParameter* y = nullptr;
    // The y axis needs a second, different parameter. It must belong to the layer itself, because
    // IdOf builds the id from the owner's path, and the loop ends at the first match.
    for (int i = 0; i < Layer(0)->GetParameterCount() && !y; ++i)
        if (CParameter* p = Layer(0)->GetParameter(i); p && p != number && p->GetOwner() == Layer(0) && p->IsModulateable())
            y = p;
    ASSERT_NE(y, nullptr);
    // Unequal values keep the point off the middle, so swapped axes or a flipped y would show in
    // the image.
    number->SetValue(0.62f, false, true);
    y->SetValue(0.3f, false, true);
    // The layout is written once in unscaled coordinates and serves both sizes. It has one control
    // of each class, which the size checks below rely on.
    const std::string body =
        "<COptionMenu controlId=\"" + IdOf(number) + "\" left=\"8\" top=\"8\" right=\"120\" bottom=\"24\""
        " textStyle=\"Off\" showArrows=\"true\"><Items><I text=\"Sine\" value=\"0\"/><I text=\"Triangle\" value=\"1\"/>"
        "<I text=\"Saw\" value=\"2\"/></Items></COptionMenu>"
        "<CTextbox controlId=\"" + IdOf(number) + "\" left=\"128\" top=\"8\" right=\"176\" bottom=\"24\""
        " textStyle=\"Off\" valueColor=\"Accent\"/>"
        "<CTreeView left=\"8\" top=\"32\" right=\"120\" bottom=\"132\" itemHeight=\"14\" itemSpacing=\"2\""
        " backStyle=\"Panel\" itemStyle=\"Dim\" selectedItemStyle=\"Selected\" scrollBarStyle=\"Bar\"><Items>"
        "<Item text=\"Bass\"/><Item text=\"Keys\"/><Item text=\"Keys\\Electric\"/><Item text=\"Keys\\Organ\"/>"
        "<Item text=\"Pads\"/></Items></CTreeView>"
        "<CXYView xAxisParameter=\"" + IdOf(number) + "\" yAxisParameter=\"" + IdOf(y) + "\" left=\"128\" top=\"32\""
        " right=\"208\" bottom=\"112\" showAxis=\"true\" backColor=\"Panel\" frameColor=\"Outline\" axisColor=\"Outline\""
        " gridColor=\"Accent\" pointBackColor=\"Accent\" pointFrameColor=\"Text\"/>"
        "<CVolumeMeterView left=\"216\" top=\"32\" right=\"224\" bottom=\"72\" backgroundImageId=\"Meter\"/>"
        "<CTooltip left=\"8\" top=\"140\" right=\"224\" bottom=\"172\" backgroundStyle=\"Panel\""
        " parameterLabelStyle=\"Label\" parameterValueStyle=\"Dim\" textOffset=\"4\"/>";
    for (int percent : {100, 200})
    {
        // The template has to be called T, the name BuildInto looks up.
        LoadControls("<CTemplate name=\"T\"><CViewContainer right=\"232\" bottom=\"180\" backgroundStyle=\"Panel\">" +
                         body + "</CViewContainer></CTemplate>",
                     percent);
        // The frame grows with the skin, from 232 x 180 at 100 % to 464 x 360 at 200 %, while its
        // own scale stays 1.
        const double k = percent / 100.0;
        OffscreenFrame f(CRect(0, 0, 232 * k, 180 * k), 1.0, controlstest::kBack);
        CViewContainer* c = BuildInto(f);
        ASSERT_NE(c, nullptr);
        auto menus = All<CDropdown>(c);
        ASSERT_EQ(menus.size(), 1u);
        // Value 1 belongs to the Triangle item.
        menus[0]->setValue(1.0f);
        // Show the arrows as under the pointer.
        f.platform->mouseMove(menus[0]->getViewSize().getCenter());
        auto trees = All<CTreeView>(c);
        ASSERT_EQ(trees.size(), 1u);
        // Selects a child of Keys, so the picture covers an indented entry as well as top-level
        // ones.
        trees[0]->SelectPath("Keys\\Organ");
        auto meters = All<CVolumeMeterView>(c);
        ASSERT_EQ(meters.size(), 1u);
        // About -6 dB, which lights the green and part of the amber range of the test strip but no
        // red.
        meters[0]->setValue(0.5f);
        auto tips = All<CTooltipText>(c);
        ASSERT_EQ(tips.size(), 1u);
        tips[0]->SetLabelText("Cutoff");
        tips[0]->SetValueText("62");
        f.platform->render(true);
        // Each size has its own golden image, so a fault in scaling cannot hide behind a correct
        // 100 % picture.
        containertest::ExpectMatchesGolden(f.platform->getBitmap(), percent == 100 ? "browsing" : "browsing@2x");
    }
}
}  // namespace
