// Knobs, sliders, buttons and labels built from skin snippets through the factory: what each
// element hands its control, mouse and key handling with injected events and manual ticks, page
// switching through a multi view, and the golden images of their states at 100 % and 200 %.
#include "gui/controls/Buttons.h"
#include "gui/controls/Knobs.h"
#include "gui/controls/Labels.h"
#include "gui/controls/tests/ControlsTestSupport.h"
#include "gui/framework/DialogContainer.h"
#include "gui/framework/MultiView.h"

#include <cstdio>

using namespace controlstest;
using namespace VSTGUI;

namespace
{
// Shares one loaded plugin model across the tests: a modulateable parameter and the layer's "lmt2"
// tab parameter serve as targets, and Body() turns a snippet into a skin. A typical test passes
// the snippet to LoadControls, builds it into an offscreen frame with BuildInto, injects events
// through the frame's platform and then compares the control with its parameter or with what the
// recorder noted. The skin has to be loaded before anything is built from it.
class SkinControlsTest : public ControlsSkinTest
{
protected:
    void SetUp() override
    {
        ControlsSkinTest::SetUp();
        // The knob tests don't depend on a particular parameter, so the first modulateable one of
        // layer 0 will do. An ASSERT that fails in SetUp also keeps the test body from running, so
        // the tests use both pointers unchecked.
        knobParameter = FirstOfType(Layer(0), PT_MODULATEABLE);
        ASSERT_NE(knobParameter, nullptr);
        // Controls take over the parameter's value when they are built, so a known 0 here gives
        // each test the same start.
        knobParameter->SetValue(0.0f, false, true);
        tab = Layer(0)->FindParameter("lmt2");
        ASSERT_NE(tab, nullptr);
    }
    // Wraps the snippet in one template holding one container. The name "T" matters, because the
    // push button test looks the template up by it. Width and height are sizes at 100 %; the
    // golden image test passes 240 by 196 and leaves the scaling to LoadControls.
    std::string Body(const std::string& body, int width = 400, int height = 400)
    {
        return "<CTemplate name=\"T\"><CViewContainer right=\"" + std::to_string(width) + "\" bottom=\"" +
               std::to_string(height) + "\" backgroundStyle=\"Panel\">" + body + "</CViewContainer></CTemplate>";
    }
    // Both pointers are borrowed from the layer; the fixture never frees them.
    CParameter* knobParameter = nullptr;
    CParameter* tab = nullptr;
};

TEST_F(SkinControlsTest, EveryElementBuildsItsControlWithTheValuesItsSkinGives)
{
    const std::string knob = IdOf(knobParameter);
    // The page view comes first, with three empty pages, and the buttons further down name it
    // through MultiViewId. The third knob leaves out its controlId on purpose, and the last group
    // button pairs groupButtonIndex 3 with multiViewIndex 2, so that button number and page number
    // differ.
    LoadControls(Body(
        "<CMultiView id=\"Pages\" left=\"200\" right=\"400\" bottom=\"100\"><CViewContainer right=\"200\" bottom=\"100\"/>"
        "<CViewContainer right=\"200\" bottom=\"100\"/><CViewContainer right=\"200\" bottom=\"100\"/></CMultiView>"
        "<CMultiKnob controlId=\"" + knob + "\" right=\"48\" bottom=\"48\" backgroundImageId=\"Knob\"/>"
        "<CMultiKnob controlId=\"" + knob + "\" right=\"48\" bottom=\"48\" backgroundImageId=\"Knob\" innerRadius=\"10\"/>"
        "<CMultiKnob right=\"48\" bottom=\"48\" backgroundImageId=\"Knob\"/>"
        "<CSlider top=\"60\" right=\"100\" bottom=\"80\" handleImageId=\"Handle\"/>"
        "<CSlider left=\"110\" top=\"60\" right=\"130\" bottom=\"160\" handleImageId=\"VHandle\"/>"
        "<CMidiSlider left=\"140\" top=\"60\" right=\"160\" bottom=\"160\" messageType=\"2\"/>"
        "<CGroupButton top=\"170\" right=\"40\" bottom=\"190\" MultiViewId=\"Pages\" text=\"One\" normalStyle=\"Off\""
        " selectedStyle=\"On\"/>"
        "<CTextButton left=\"44\" top=\"170\" right=\"84\" bottom=\"190\" MultiViewId=\"Pages\" groupButtonIndex=\"1\""
        " text=\"Two\" normalStyle=\"Off\" selectedStyle=\"On\"/>"
        "<CGroupButton left=\"88\" top=\"170\" right=\"128\" bottom=\"190\" MultiViewId=\"Pages\" groupButtonIndex=\"3\""
        " multiViewIndex=\"2\" text=\"Three\" normalStyle=\"Off\" selectedStyle=\"On\"/>"
        "<CUpDownButton left=\"132\" top=\"170\" right=\"152\" bottom=\"190\" increment=\"1\" MultiViewId=\"Pages\""
        " backgroundStyle=\"Off\"/>"
        "<COnOffButton top=\"200\" right=\"40\" bottom=\"220\" text=\"Sync\" offStyle=\"Off\" onStyle=\"On\""
        " onValue=\"3\" offValue=\"1\"/>"
        "<CPushButton left=\"44\" top=\"200\" right=\"84\" bottom=\"220\" text=\"Save\" offStyle=\"Off\" onStyle=\"On\""
        " alpha=\"0.5\"/>"
        "<CTriStateButton left=\"132\" top=\"200\" right=\"172\" bottom=\"220\" firstText=\"A\" secondText=\"B\""
        " thirdText=\"C\" firstStyle=\"Off\" secondStyle=\"On\" thirdStyle=\"Off\"/>"
        "<CMultiLabel top=\"230\" right=\"60\" bottom=\"246\" texts=\"Low % Mid %High\" textStyle=\"Label\"/>"
        "<CMultiLineLabel left=\"64\" top=\"230\" right=\"160\" bottom=\"270\" texts=\"a%b%c\" textStyle=\"Dim\""
        " columns=\"0\"/>"
        "<CTextLabel top=\"280\" right=\"100\" bottom=\"296\" text=\"Cutoff\" textStyle=\"Label\"/>"
        "<CProgressLabel top=\"300\" right=\"100\" bottom=\"310\" textStyle=\"Bar\"/>"
        "<CResizeView left=\"380\" top=\"380\" right=\"400\" bottom=\"400\" resizeType=\"ResizeFrameWidth\"/>"));
    OffscreenFrame f(CRect(0, 0, 400, 400));
    CViewContainer* c = BuildInto(f);
    ASSERT_NE(c, nullptr);

    // A knob needs its parameter; both radii 0 give an inner radius of half the frame width.
    auto knobs = All<CMultiKnob>(c);
    // Three knob elements went in and two controls come out: the one without a controlId is
    // dropped while the rest of the skin still builds.
    ASSERT_EQ(knobs.size(), 2u);
    EXPECT_EQ(knobs[0]->GetParameter(), knobParameter);
    // The element gives no radius, so the 48-pixel frame yields 48 / 2 = 24; the second knob's
    // explicit 10 wins over that.
    EXPECT_EQ(knobs[0]->GetInnerRadius(), 24);
    EXPECT_EQ(knobs[1]->GetInnerRadius(), 10);
    EXPECT_EQ(knobs[0]->GetRingWidth(), 6);
    EXPECT_TRUE(knobs[0]->IsInitialised());

    auto sliders = All<CSliderControl>(c);
    // The two CSlider elements and the MIDI slider, which derives from CSliderControl and is
    // therefore found as well. The indices follow the order in the skin.
    ASSERT_EQ(sliders.size(), 3u);
    // Neither slider names an orientation in its snippet; the 100 by 20 track ends up with style 9
    // and the 20 by 100 track with style 66.
    EXPECT_EQ(sliders[0]->GetStyle(), 9);
    EXPECT_FLOAT_EQ(sliders[0]->GetTravel(), 88.0f);  // 100 minus the 12-pixel handle
    EXPECT_EQ(sliders[1]->GetStyle(), 66);
    EXPECT_FLOAT_EQ(sliders[1]->GetTravel(), 88.0f);
    auto* wheel = dynamic_cast<CMidiSlider*>(sliders[2]);
    ASSERT_NE(wheel, nullptr);
    // The skin's number is translated and not passed through: messageType 2 arrives as 14.
    EXPECT_EQ(wheel->GetMessageType(), 14);
    // Without a parameter to take a value from, this slider starts in the middle of its 0 to 1
    // range.
    EXPECT_FLOAT_EQ(wheel->getValue(), 0.5f);
    EXPECT_FLOAT_EQ(wheel->getMax(), 1.0f);

    auto* pages = dynamic_cast<CMultiView*>(editor->FindView("Pages"));
    ASSERT_NE(pages, nullptr);
    auto groups = All<CGroupButton>(c);
    // Two CGroupButton elements and the CTextButton, which builds the same control and sits at
    // index 1 because of its place in the skin.
    ASSERT_EQ(groups.size(), 3u);
    // Three group buttons and the up/down button do not bind; the group buttons do.
    EXPECT_EQ(pages->GetBindingCount(), 3);
    EXPECT_EQ(pages->GetCurrentIndex(), 0);
    // x = 60 lies in the text button (44 to 84), whose groupButtonIndex 1 also names the page, as
    // it has no multiViewIndex.
    f.platform->mouseDown(CPoint(60, 180));
    EXPECT_EQ(pages->GetCurrentIndex(), 1);
    EXPECT_TRUE(groups[1]->IsSelected());
    f.platform->mouseDown(CPoint(100, 180));
    EXPECT_EQ(pages->GetCurrentIndex(), 2);  // its index 3 stands for page 2
    // The up/down button steps forward and wraps past the last page.
    f.platform->mouseDown(CPoint(140, 180));
    f.platform->mouseUp(CPoint(140, 180));
    // An increment of 1 on page 2 would give 3, which is past the last of three pages, so it
    // starts again at 0.
    EXPECT_EQ(pages->GetCurrentIndex(), 0);

    auto onOff = All<COnOffButton2>(c);
    ASSERT_EQ(onOff.size(), 1u);
    auto push = All<CPushButton>(c);
    ASSERT_EQ(push.size(), 1u);
    EXPECT_STREQ(push[0]->GetTitle(), "Save");
    ASSERT_EQ(All<CTriStateButton>(c).size(), 1u);
    EXPECT_STREQ(All<CTriStateButton>(c)[0]->GetStateText(2), "C");
    auto multi = All<CMultiLabel>(c);
    ASSERT_EQ(multi.size(), 1u);
    // The texts are split at '%' and the blanks around them are dropped: "Low " becomes "Low".
    ASSERT_EQ(multi[0]->GetTextCount(), 3);
    EXPECT_STREQ(multi[0]->GetTextAt(0), "Low");
    EXPECT_STREQ(multi[0]->GetTextAt(2), "High");
    auto lines = All<CMultiLineLabel>(c);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]->GetLineCount(), 3);
    EXPECT_EQ(lines[0]->GetColumns(), 1);  // a skin's 0 columns would divide by zero
    ASSERT_EQ(All<CLabelView>(c).size(), 1u);
    EXPECT_STREQ(All<CLabelView>(c)[0]->GetText(), "Cutoff");
    ASSERT_EQ(All<CProgressLabelView>(c).size(), 1u);
    ASSERT_EQ(All<CResizeView>(c).size(), 1u);
    EXPECT_EQ(All<CResizeView>(c)[0]->GetResizeType(), 1);

    // Copies are independent controls that own their texts.
    auto* copy = static_cast<CTriStateButton*>(All<CTriStateButton>(c)[0]->newCopy());
    EXPECT_STREQ(copy->GetStateText(0), "A");
    // This compares the two pointers and not the characters: the text is equal, but the copy must
    // hold its own buffer, or it would read freed memory once the original is gone.
    EXPECT_NE(copy->GetStateText(0), All<CTriStateButton>(c)[0]->GetStateText(0));
    // The copy was never added to a parent, so the reference from newCopy() is still the test's to
    // release.
    copy->forget();
}

// ---- Knobs

struct SDrag
{
    const char* what;
    // Offsets in pixels from the press point at the knob's centre; y grows downwards, so a
    // negative dy drags up.
    int dx;
    int dy;
    // Combined with kLButton for the press, the move and the release alike.
    int32_t modifiers;
    // The knob's value after the drag, which starts from 0 in each case.
    float expected;
};

TEST_F(SkinControlsTest, KnobDragCoversTheRangeIn127PixelsAndSlowsDownForFineWork)
{
    // The knob sits 200 pixels down so that the longest pull, from y 224 up by 127 to y 97, stays
    // inside the frame.
    LoadControls(Body("<CMultiKnob controlId=\"" + IdOf(knobParameter) +
                          "\" top=\"200\" right=\"48\" bottom=\"248\" backgroundImageId=\"Knob\"/>"));
    // Moving sideways makes the drag finer. The figures fit a loss of 0.2 for each 48-pixel knob
    // width: 144 pixels are 3 widths and leave a factor of 0.4, and 2000 pixels stop at the floor
    // of 0.1. For the alt case 96 pixels are 2 widths, factor 0.6, so 127 pixels give 0.6 * 127 =
    // 76.2 steps, which lands on 76 / 127. Shift alone divides by ten.
    const SDrag drags[] = {
        {"straight up", 0, -127, 0, 1.0f},
        {"with shift", 0, -127, kShift, 0.1f},
        {"half way", 0, -64, 0, 64.0f / 127.0f},
        {"three widths aside", 144, -127, 0, 0.4f},
        {"far aside stops at a tenth", 2000, -127, 0, 0.1f},
        {"alt lands on 1/127 steps", 96, -127, kAlt, 76.0f / 127.0f},
        {"down from 0 stays at 0", 0, 40, 0, 0.0f},
    };
    for (const SDrag& d : drags)
    {
        // The previous drag wrote the parameter, so it is reset before building; a knob built
        // afterwards would otherwise start where the last case ended.
        knobParameter->SetValue(0.0f, false, true);
        // Wide enough for the far-aside case, whose pointer ends at x = 24 + 2000.
        OffscreenFrame f(CRect(0, 0, 2400, 400));
        CViewContainer* c = BuildInto(f);
        auto* knob = All<CMultiKnob>(c).at(0);
        EXPECT_FLOAT_EQ(knob->getValue(), 0.0f);
        f.platform->mouseDown(CPoint(24, 224), kLButton | d.modifiers);
        f.platform->mouseMove(CPoint(24 + d.dx, 224 + d.dy), kLButton | d.modifiers);
        f.platform->setTicks(2000);
        f.platform->mouseUp(CPoint(24 + d.dx, 224 + d.dy), kLButton | d.modifiers);
        EXPECT_NEAR(knob->getValue(), d.expected, 1e-5f) << d.what;
        // The editor wrote the parameter as the knob moved.
        EXPECT_NEAR(knobParameter->GetScaledValue(), d.expected, 2e-3f) << d.what;
    }
}

TEST_F(SkinControlsTest, KnobFrameFollowsTheValueAndWheelAndKeysStep)
{
    LoadControls(Body("<CMultiKnob controlId=\"" + IdOf(knobParameter) +
                          "\" right=\"48\" bottom=\"48\" backgroundImageId=\"Knob\"/>"));
    OffscreenFrame f(CRect(0, 0, 400, 400));
    auto* knob = All<CMultiKnob>(BuildInto(f)).at(0);
    // The frame number is cut off and not rounded: 0.999 * 100 = 99.9 shows frame 99, and the last
    // frame, 100, appears at exactly 1.0.
    const std::pair<float, int> frames[] = {{0.0f, 0}, {0.5f, 50}, {1.0f, 100}, {0.999f, 99}};
    for (auto [value, frame] : frames)
    {
        knob->setValue(value);
        EXPECT_EQ(knob->GetCurrentFrame(), frame) << value;
    }
    knob->setValue(0.5f);
    f.platform->wheel(CPoint(24, 24), 1.0f);
    const float step = 1.0f / 127.0f;
    // The size of the wheel step is checked and its direction left open, hence the absolute
    // difference.
    EXPECT_NEAR(std::fabs(knob->getValue() - 0.5f), step, 1e-6f);
    knob->setValue(0.5f);
    // Keys go to the view with the focus, so the knob must have it before the platform sends one.
    f.frame->setFocusView(knob);
    f.platform->keyDown(0, VKEY_UP);
    EXPECT_NEAR(knob->getValue(), 0.5f + step, 1e-6f);
    // Focus is given again so that the second key doesn't depend on what the first one did to it.
    f.frame->setFocusView(knob);
    f.platform->keyDown(0, VKEY_LEFT, MODIFIER_SHIFT);
    // The up key added a whole step and shift with left takes back a tenth of one: 1 - 0.1 = 0.9
    // steps above 0.5.
    EXPECT_NEAR(knob->getValue(), 0.5f + step * 0.9f, 1e-6f);
    VstKeyCode letter {'a', 0, 0};
    // -1 is how a VSTGUI view says it did not use a key, which lets the key go on to others; a
    // knob that swallowed letters would block shortcuts.
    EXPECT_EQ(knob->onKeyDown(letter), -1);
}

TEST_F(SkinControlsTest, KnobClickOpensTheDialogsOnlyForAQuickStillRelease)
{
    LoadControls(Body("<CMultiKnob controlId=\"" + IdOf(knobParameter) +
                          "\" right=\"48\" bottom=\"48\" backgroundImageId=\"Knob\"/>"));
    // The cases sit on both sides of the two limits: 500 ticks and 1 pixel still count as a click,
    // 501 ticks or 2 pixels do not. Change them together with the limits in the knob.
    const struct
    {
        const char* what;
        uint32_t releaseAfter;
        int moved;
        bool opens;
    } cases[] = {{"quick and still", 200, 0, true},
                 {"within a pixel", 500, 1, true},
                 {"too slow", 501, 0, false},
                 {"moved", 100, 2, false}};
    for (const auto& k : cases)
    {
        // The recorder outlives the loop's frame, so a dialog noted in the case before would spoil
        // this count.
        recorder->dialogs.clear();
        OffscreenFrame f(CRect(0, 0, 400, 400));
        BuildInto(f);
        // The press happens at tick 1000 and not at 0, so it is the time between press and release
        // that has to count.
        f.platform->setTicks(1000);
        f.platform->mouseDown(CPoint(24, 24), kLButton | kControl);
        f.platform->setTicks(1000 + k.releaseAfter);
        f.platform->mouseUp(CPoint(24 + k.moved, 24), kLButton | kControl);
        // Being an ASSERT, this also guards the access to dialogs[0] below.
        ASSERT_EQ(recorder->dialogs.size(), k.opens ? 1u : 0u) << k.what;
        if (k.opens)
        {
            EXPECT_EQ(recorder->dialogs[0].first, "Edit Parameter Value");
            EXPECT_EQ(recorder->dialogs[0].second, knobParameter);
        }
    }
}

// ---- Sliders

TEST_F(SkinControlsTest, SlidersFollowThePointerAlongTheirAxis)
{
    // Both tracks are 120 pixels long with a 12-pixel handle, which leaves 108 pixels of travel;
    // the distances used below are fractions of that.
    LoadControls(Body("<CSlider controlId=\"" + IdOf(knobParameter) +
                          "\" left=\"100\" top=\"100\" right=\"120\" bottom=\"220\" handleImageId=\"VHandle\"/>"
                          "<CSlider left=\"200\" top=\"100\" right=\"320\" bottom=\"120\" handleImageId=\"Handle\"/>"));
    OffscreenFrame f(CRect(0, 0, 400, 400));
    auto sliders = All<CSliderControl>(BuildInto(f));
    ASSERT_EQ(sliders.size(), 2u);
    CSliderControl* v = sliders[0];
    // Vertical with the minimum at the bottom: dragging up raises the value.
    v->setValue(0.0f);
    // At value 0 the handle covers y 208 to 220, so y 210 grabs it. Moving up by 54 of 108 pixels
    // is half the range.
    f.platform->mouseDown(CPoint(110, 210));
    f.platform->mouseMove(CPoint(110, 210 - 54), kLButton);
    f.platform->mouseUp(CPoint(110, 210 - 54));
    EXPECT_NEAR(v->getValue(), 0.5f, 1e-5f);
    EXPECT_NEAR(knobParameter->GetScaledValue(), 0.5f, 2e-3f);
    // With shift, ten times finer from where the shift began.
    f.platform->mouseDown(CPoint(110, 100));
    // The pointer ends at y 46, above the slider's top edge at 100, and the drag must still be
    // followed there.
    f.platform->mouseMove(CPoint(110, 100 - 54), kLButton | kShift);
    f.platform->mouseUp(CPoint(110, 100 - 54), kLButton | kShift);
    // The press at y 100 is off the handle and doesn't make the value jump, as free click is still
    // off. From 0.5, the 54 pixels that would be worth 0.5 count for a tenth: 0.5 + 0.05 = 0.55.
    EXPECT_NEAR(v->getValue(), 0.55f, 1e-5f);
    // Free click puts the handle's centre under the pointer.
    v->SetFreeClick(true);
    f.platform->mouseDown(CPoint(110, 106));
    f.platform->mouseUp(CPoint(110, 106));
    // One pixel of travel short of the maximum, 107 / 108. A drag relative to the press would have
    // left the value at 0.55.
    EXPECT_NEAR(v->getValue(), 1.0f - 1.0f / 108.0f, 1e-5f);

    CSliderControl* h = sliders[1];
    // Unlike a knob, a slider is built without a controlId too and then has no parameter.
    EXPECT_EQ(h->GetParameter(), nullptr);
    // No parameter supplies a range here, so the test sets the maximum before the value.
    h->setMax(1.0f);
    h->setValue(0.0f);
    f.platform->mouseDown(CPoint(205, 110));
    f.platform->mouseMove(CPoint(205 + 27, 110), kLButton);
    f.platform->mouseUp(CPoint(205 + 27, 110));
    // The press at x 205 is on the handle (200 to 212), and 27 of 108 pixels are a quarter of the
    // range.
    EXPECT_NEAR(h->getValue(), 27.0f / 108.0f, 1e-5f);
}

TEST_F(SkinControlsTest, SliderWithoutTravelKeepsItsValue)
{
    // A handle as long as the track leaves no travel: the value stays and is never NaN.
    auto* s = new CSliderControl(CRect(0, 0, 20, 20), nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr,
                                 nullptr, nullptr, 4, 4, 4, nullptr, nullptr, nullptr, CPoint(0, 0), 9);
    OffscreenFrame f(CRect(0, 0, 100, 100));
    // The frame takes over the view here and releases it at its end, so the test must not call
    // forget() on it.
    f.frame->addView(s);
    s->Init();
    s->setMax(1.0f);
    s->setValue(0.3f);
    f.platform->mouseDown(CPoint(10, 10));
    f.platform->mouseMove(CPoint(15, 10));
    f.platform->mouseUp(CPoint(15, 10));
    EXPECT_FLOAT_EQ(s->getValue(), 0.3f);
    EXPECT_FALSE(std::isnan(s->getValue()));
}

// ---- Buttons

TEST_F(SkinControlsTest, OnOffButtonTogglesWithTheLeftButtonOnly)
{
    // No onValue or offValue is given, so the button works with 1 for on and 0 for off.
    LoadControls(Body("<COnOffButton controlId=\"" + IdOf(tab) +
                          "\" right=\"40\" bottom=\"20\" text=\"On\" offStyle=\"Off\" onStyle=\"On\"/>"));
    OffscreenFrame f(CRect(0, 0, 400, 400));
    auto* b = All<COnOffButton2>(BuildInto(f)).at(0);
    b->setValue(0.0f);
    // The button switches at the press, and this result tells the frame not to send it the moves
    // and the release. The second toggle below therefore comes from the second press.
    EXPECT_EQ(f.platform->mouseDown(CPoint(10, 10)), kMouseDownEventHandledButDontNeedMovedOrUpEvents);
    EXPECT_TRUE(b->IsOn());
    EXPECT_FLOAT_EQ(tab->GetScaledValue(), 1.0f);
    f.platform->mouseUp(CPoint(10, 10));
    f.platform->mouseDown(CPoint(10, 10));
    f.platform->mouseUp(CPoint(10, 10));
    EXPECT_FALSE(b->IsOn());
    CPoint at(10, 10);
    // Called directly to see the button's own answer. onMouseDown takes the point by non-const
    // reference, hence the named variable.
    EXPECT_EQ(b->onMouseDown(at, CButtonState(kRButton)), kMouseEventNotHandled);
    EXPECT_FALSE(b->IsOn());
    // A value that is neither goes to the on value on the next click.
    b->setValue(7.0f);
    // 7 equals neither the on nor the off value, and anything but the on value counts as off.
    EXPECT_FALSE(b->IsOn());
    f.platform->mouseDown(CPoint(10, 10));
    EXPECT_TRUE(b->IsOn());
}

TEST_F(SkinControlsTest, GroupButtonsNotifyAndShiftSelectsTheTabInEveryLayer)
{
    // The shift case needs a second layer to look at; with one layer it would have nothing to
    // prove.
    ASSERT_GE(root->GetLayers()->GetChildCount(), 2);
    LoadControls(Body("<CGroupButton controlId=\"" + IdOf(tab) +
                          "\" right=\"40\" bottom=\"20\" groupButtonIndex=\"2\" text=\"Mod\" normalStyle=\"Off\""
                          " selectedStyle=\"On\"/>"));
    OffscreenFrame f(CRect(0, 0, 400, 400));
    auto* b = All<CGroupButton>(BuildInto(f)).at(0);
    char key[64];
    ASSERT_TRUE(b->GetResourceKey(key, 64));
    // The key ends in the parameter's name and the button's index, so buttons on the same
    // parameter stay distinguishable.
    EXPECT_STREQ(key, "Layer.lmt2.2");

    // The parameter of the same name in the next layer; reset to 0 so that a change can come from
    // the click alone.
    CParameter* other = Layer(1)->FindParameter("lmt2");
    other->SetValue(0.0f, false, true);
    f.platform->mouseDown(CPoint(10, 10));
    f.platform->mouseUp(CPoint(10, 10));
    // A group button writes its own index, here 2, as the parameter's value.
    EXPECT_FLOAT_EQ(tab->GetScaledValue(), 2.0f);
    EXPECT_FLOAT_EQ(other->GetScaledValue(), 0.0f);  // without shift only its own layer
    f.platform->mouseDown(CPoint(10, 10), kLButton | kShift);
    f.platform->mouseUp(CPoint(10, 10), kLButton | kShift);
    EXPECT_FLOAT_EQ(other->GetScaledValue(), 2.0f);
    // Already selected, a click still tells the editor.
    EXPECT_TRUE(b->IsSelected());
    int changes = 0;
    // A lambda without captures converts to the plain function pointer wanted here, so the counter
    // travels through the context pointer.
    b->SetValueChangedCallback(&changes, [](void* context, SControlEvent*) {
        ++*static_cast<int*>(context);
        return true;
    });
    f.platform->mouseDown(CPoint(10, 10));
    f.platform->mouseUp(CPoint(10, 10));
    EXPECT_EQ(changes, 1);
}

TEST_F(SkinControlsTest, ModulationSourceButtonDragsOntoAKnob)
{
    LoadControls(Body("<CMultiKnob controlId=\"" + IdOf(knobParameter) +
                          "\" left=\"100\" top=\"100\" right=\"148\" bottom=\"148\" backgroundImageId=\"Knob\"/>"
                          "<CGroupButton controlId=\"" + IdOf(tab) +
                          "\" right=\"40\" bottom=\"20\" modulationSourceId=\"LFO1\" modulationSource=\"LFO 1\""
                          " text=\"LFO\" normalStyle=\"Off\" selectedStyle=\"On\"/>"));
    OffscreenFrame f(CRect(0, 0, 400, 400));
    CViewContainer* c = BuildInto(f);
    auto* knob = All<CMultiKnob>(c).at(0);
    // In contrast to the on/off button, this press asks for the moves and the release, because it
    // starts a drag. It is also reported to the recorder at once, with the source's id and not its
    // display name.
    EXPECT_EQ(f.platform->mouseDown(CPoint(10, 10)), kMouseEventHandled);
    ASSERT_EQ(recorder->sources.size(), 1u);
    EXPECT_EQ(recorder->sources[0], "LFO1");
    EXPECT_EQ(f.frame->getCursor(), kCursorSizeAll);
    // (124, 124) is the centre of the knob, which covers 100 to 148 both ways. The highlight
    // follows the pointer: on over the knob, off again when the pointer leaves it.
    f.platform->mouseMove(CPoint(124, 124), kLButton);
    EXPECT_TRUE(knob->GetStateFlags() & CBaseControl::kStateDragHighlight);
    f.platform->mouseMove(CPoint(300, 300), kLButton);
    EXPECT_FALSE(knob->GetStateFlags() & CBaseControl::kStateDragHighlight);
    f.platform->mouseMove(CPoint(124, 124), kLButton);
    f.platform->mouseUp(CPoint(124, 124));
    // The release has to clear the highlight as well, since the pointer is still over the knob and
    // no further move would do it.
    EXPECT_FALSE(knob->GetStateFlags() & CBaseControl::kStateDragHighlight);
    ASSERT_EQ(recorder->added.size(), 1u);
    EXPECT_EQ(recorder->added[0].first, "LFO1");
    // The target is the parameter behind the knob under the pointer at release, so dropping
    // somewhere else would have no target to name.
    EXPECT_EQ(recorder->added[0].second, knobParameter);
    EXPECT_EQ(f.frame->getCursor(), kCursorDefault);
}

TEST_F(SkinControlsTest, PushButtonReportsAtPressAndClosesItsDialogAtRelease)
{
    LoadControls(Body("<CPushButton right=\"40\" bottom=\"20\" text=\"OK\" offStyle=\"Off\" onStyle=\"On\""
                          " closesDialog=\"true\"/>"));
    OffscreenFrame f(CRect(0, 0, 400, 400));
    const CColor content = kBack;
    // The template is built inside a real dialog container, because the button has to find the
    // dialog around it in order to name it when closing.
    auto* dialog = new CDialogViewContainer(CRect(0, 0, 200, 100), f.frame, editor.get(), nullptr, nullptr, root,
                                            false, &content, 0, false, false, 0, "", false, nullptr, nullptr, nullptr,
                                            0, 0, 0);
    f.frame->addView(dialog);
    CViewTemplateImpl* t = Template("T");
    CView* view = t->InstantiateElement(f.frame, dialog, editor.get(), root, preset.get(), false, t->GetElement());
    dialog->addView(view);
    auto* b = All<CPushButton>(static_cast<CViewContainer*>(view)).at(0);
    int clicks = 0;
    b->SetClickCallback(&clicks, [](void* context, SControlEvent*) {
        ++*static_cast<int*>(context);
        return true;
    });
    f.platform->mouseDown(CPoint(10, 10));
    // The click is reported while the button is still down; the release below must not be needed
    // for it.
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(b->GetState(), 1);
    EXPECT_TRUE(editor->closed.empty());
    f.platform->mouseUp(CPoint(10, 10));
    EXPECT_EQ(b->GetState(), 0);
    // The closing request waits for the release and names the dialog that contains the button, not
    // the button itself.
    ASSERT_EQ(editor->closed.size(), 1u);
    EXPECT_EQ(editor->closed[0], dialog);
}

TEST_F(SkinControlsTest, TriStateButtonCyclesAndDrawsNothingOutsideItsStates)
{
    // An empty body is enough: the skin is loaded for its "On" style, and the button is
    // constructed by hand.
    LoadControls(Body(""));
    CSkinStyleImpl* style = loaded->skin->FindStyle("On");
    ASSERT_NE(style, nullptr);
    auto* b = new CTriStateButton(CRect(0, 0, 40, 20), nullptr, nullptr, nullptr, nullptr, nullptr, 0, "A", "B", "C", style,
                            style, style);
    OffscreenFrame f(CRect(0, 0, 40, 20));
    f.frame->addView(b);
    std::vector<int> seen;
    for (int i = 0; i < 4; ++i)
    {
        f.platform->mouseDown(CPoint(5, 5), kRButton);
        seen.push_back(static_cast<int>(b->getValue()));
    }
    // The right button counts down from 0 and wraps, 0 to 2, then 1, 0 and 2 again. The presses
    // follow each other without a release, so each press steps by itself.
    EXPECT_EQ(seen, (std::vector<int> {2, 1, 0, 2}));
    // A preset's or host's value outside 0..2 draws nothing (and reads no style or text past the three).
    for (float bad : {3.0f, 7.0f, -1.0f})
    {
        b->setValue(bad);
        drawtest::SRecording rec;
        b->draw(rec.context);
        EXPECT_TRUE(rec.log.empty()) << bad;
    }
    // The counter-check: a valid state does leave entries in the recording, so the empty logs
    // above mean that nothing was drawn and not that nothing was recorded.
    b->setValue(1.0f);
    drawtest::SRecording rec;
    b->draw(rec.context);
    EXPECT_FALSE(rec.log.empty());
}

TEST_F(SkinControlsTest, UpDownButtonWithoutMultiViewOnlyReportsTheClick)
{
    // Built by hand with a parameter but without a multi view, so there is no page to step.
    auto* b = new CUpDownButton(CRect(0, 0, 20, 20), EditorOf(Layer(0)), tab, nullptr, Layer(0), nullptr, 1.0f,
                                nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr);
    OffscreenFrame f(CRect(0, 0, 40, 40));
    f.frame->addView(b);
    b->Init();
    int clicks = 0;
    b->SetClickCallback(&clicks, [](void* context, SControlEvent*) {
        ++*static_cast<int*>(context);
        return true;
    });
    for (int i = 0; i < 3; ++i)
    {
        f.platform->mouseDown(CPoint(5, 5));
        f.platform->mouseUp(CPoint(5, 5));
    }
    EXPECT_EQ(clicks, 3);
    // Neither the three clicks nor the increment of 1 leave anything behind in the button's value.
    EXPECT_FLOAT_EQ(b->getValue(), 0.0f);
}

// ---- Labels

TEST_F(SkinControlsTest, LabelsSplitIndexAndRedrawOnlyOnChange)
{
    // The three empty containers exist to push the index label's container into fourth place. The
    // index is that of the label's parent among its siblings, counted from 1.
    LoadControls(Body("<CViewContainer right=\"100\" bottom=\"20\"/><CViewContainer top=\"20\" right=\"100\""
                          " bottom=\"40\"/><CViewContainer top=\"40\" right=\"100\" bottom=\"60\"/>"
                          "<CViewContainer top=\"60\" right=\"100\" bottom=\"80\"><CTextLabel right=\"40\" bottom=\"16\""
                          " text=\"#index#\" textStyle=\"Label\"/></CViewContainer>"
                          "<CTextLabel top=\"100\" right=\"20\" bottom=\"160\" text=\"Up\" textStyle=\"Label\"/>"
                          "<CTextLabel top=\"200\" right=\"20\" bottom=\"240\" text=\"Side\" textStyle=\"Label\"/>"
                          "<CTextLabel top=\"300\" right=\"200\" bottom=\"340\" text=\";a;b;c\" multiLine=\"TRUE\""
                          " textStyle=\"Panel\"/>"));
    OffscreenFrame f(CRect(0, 0, 400, 400));
    CViewContainer* c = BuildInto(f);
    auto labels = All<CLabelView>(c);
    ASSERT_EQ(labels.size(), 4u);
    EXPECT_TRUE(labels[0]->IsIndexMode());
    // The index is worked out while drawing, so the text is right only after a render.
    f.platform->render(true);
    EXPECT_STREQ(labels[0]->GetText(), "4");
    // Moved to the front, the label shows its new position after the next drawing.
    auto* holder = static_cast<CViewContainer*>(labels[0]->getParentView());
    c->changeViewZOrder(holder, 0);
    f.platform->render(true);
    EXPECT_STREQ(labels[0]->GetText(), "1");

    EXPECT_EQ(labels[1]->GetTextDirection(), 2);  // 20 by 60: bottom to top
    EXPECT_EQ(labels[2]->GetTextDirection(), 0);  // 20 by 40: left to right

    // The first character of the text is the separator: a, b and c are the items after the empty first.
    CLabelView* items = labels[3];
    // ";a;b;c" splits into "", a, b and c, which is why a is item 1.
    ASSERT_EQ(items->GetItemCount(), 4);
    EXPECT_EQ(items->GetItem(1), "a");
    EXPECT_EQ(items->GetItem(3), "c");
    const int redraws = items->GetRedrawCount();
    items->SetText(";a;b;c");
    // Setting the text it already has must not cause a redraw; the next call, with a different
    // text, costs exactly one.
    EXPECT_EQ(items->GetRedrawCount(), redraws);
    items->SetText(";x");
    EXPECT_EQ(items->GetRedrawCount(), redraws + 1);
    // More than 64 items: the last keeps the rest.
    std::string many;
    for (int i = 0; i < 70; ++i)
        many += ";" + std::to_string(i);
    items->SetText(many.c_str());
    ASSERT_EQ(items->GetItemCount(), CLabelView::kMaxItems);
    // The string has 71 items, an empty one and 0 to 69. Item n holds the number n - 1, so item
    // 63, the last one allowed, starts with 62 and keeps the rest with its separators.
    EXPECT_EQ(items->GetItem(63), "62;63;64;65;66;67;68;69");
}

TEST_F(SkinControlsTest, MultiLineLabelScrollsTwoPixelsEvery30MillisecondsWhileHovered)
{
    // Ten lines in a label 40 pixels high, so the text is taller than the label and there is
    // something to scroll.
    LoadControls(Body("<CMultiLineLabel left=\"10\" top=\"10\" right=\"110\" bottom=\"50\""
                          " texts=\"1%2%3%4%5%6%7%8%9%10\" textStyle=\"Dim\"/>"));
    OffscreenFrame f(CRect(0, 0, 400, 400));
    auto* label = All<CMultiLineLabel>(BuildInto(f)).at(0);
    // Without a lineHeight the skin's default line height macro (14) serves.
    EXPECT_EQ(label->GetTotalHeight(), 140);
    ASSERT_TRUE(label->IsScrollable());
    // The clock is set before the pointer enters, so the scrolling starts from a known time.
    f.platform->setTicks(1000);
    f.platform->mouseMove(CPoint(50, 30));
    EXPECT_TRUE(label->IsScrolling());
    EXPECT_TRUE(label->UpdateOnIdle());
    // The first idle call after entering scrolls at once; the 30 ms wait applies from then on.
    EXPECT_EQ(label->GetScrollOffset(), 2);
    EXPECT_TRUE(label->UpdateOnIdle());
    EXPECT_EQ(label->GetScrollOffset(), 2);  // not 30 ms yet
    f.platform->setTicks(1031);
    label->UpdateOnIdle();
    EXPECT_EQ(label->GetScrollOffset(), 4);
    uint32_t t = 1031;
    for (int i = 0; i < 68; ++i)
    {
        // 31 ms a round clears the 30 ms wait, so each of the 68 calls moves by 2 pixels.
        t += 31;
        f.platform->setTicks(t);
        label->UpdateOnIdle();
    }
    // 4 + 68 * 2 = 140 is the whole text height, where the offset starts over at 0.
    EXPECT_EQ(label->GetScrollOffset(), 0);  // back to the top after 140
    f.platform->mouseMove(CPoint(300, 300));
    EXPECT_FALSE(label->IsScrolling());
    // The return value says whether the label still wants idle calls; once the pointer has left it
    // must be false.
    EXPECT_FALSE(label->UpdateOnIdle());
}

TEST_F(SkinControlsTest, MultiLabelAndProgressLabelDrawByTheirValue)
{
    LoadControls(Body("<CMultiLabel right=\"60\" bottom=\"16\" texts=\"A%B\" textStyle=\"Label\"/>"
                          "<CProgressLabel top=\"20\" right=\"102\" bottom=\"30\" textStyle=\"Bar\"/>"));
    OffscreenFrame f(CRect(0, 0, 400, 400));
    CViewContainer* c = BuildInto(f);
    auto* multi = All<CMultiLabel>(c).at(0);
    // "A%B" has texts 0 and 1, so 2 is the first value past the end; 31 and -1 cover far outside
    // and negative.
    for (float bad : {2.0f, 31.0f, -1.0f})
    {
        multi->setValue(bad);
        drawtest::SRecording rec;
        multi->draw(rec.context);
        // Text drawing alone is ruled out here; the label may still draw other things, such as its
        // background.
        EXPECT_TRUE(rec.Lines("drawString").empty()) << bad;
    }
    auto* progress = All<CProgressLabelView>(c).at(0);
    progress->setValue(0.0f);
    EXPECT_EQ(progress->GetBarRect().getWidth(), 0);
    progress->setValue(1.0f);
    // The full bar is the label's rectangle (0, 20, 102, 30) drawn in by one pixel on each side.
    EXPECT_EQ(progress->GetBarRect(), CRect(1, 21, 101, 29));
}

// ---- How they look

TEST_F(SkinControlsTest, ControlsMatchTheirGoldenImages)
{
    // Most controls here have no controlId, so their state has to come from the setValue calls in
    // the loop. Those pick controls by their order in this string, so inserting one can shift the
    // indices below as well as change the images.
    const std::string body =
        "<CTextLabel left=\"8\" top=\"8\" right=\"232\" bottom=\"24\" text=\"Filter\" textStyle=\"Title\"/>"
        "<CMultiKnob controlId=\"" + IdOf(knobParameter) + "\" left=\"8\" top=\"32\" right=\"56\" bottom=\"80\""
        " backgroundImageId=\"Knob\"/>"
        "<CMultiKnob controlId=\"" + IdOf(knobParameter) + "\" left=\"64\" top=\"32\" right=\"112\" bottom=\"80\""
        " backgroundImageId=\"Knob\" id=\"Knob2\"/>"
        "<CMultiKnob controlId=\"" + IdOf(knobParameter) + "\" left=\"120\" top=\"40\" right=\"152\" bottom=\"72\""
        " backgroundImageId=\"SmallKnob\" id=\"Knob3\"/>"
        "<CTextLabel left=\"8\" top=\"84\" right=\"56\" bottom=\"100\" text=\"Cutoff\" textStyle=\"Label\""
        " horizontalAlignment=\"kCenterText\"/>"
        "<CTextLabel left=\"64\" top=\"84\" right=\"112\" bottom=\"100\" text=\"Resonance\\%Res\" textStyle=\"Label\""
        " horizontalAlignment=\"kCenterText\"/>"
        "<CSlider left=\"160\" top=\"32\" right=\"184\" bottom=\"100\" handleImageId=\"VHandle\" id=\"V\""
        " backgroundImageId=\"VTrack\"/>"
        "<CSlider left=\"8\" top=\"108\" right=\"152\" bottom=\"128\" handleImageId=\"Handle\" id=\"H\""
        " backgroundImageId=\"HTrack\"/>"
        "<COnOffButton left=\"192\" top=\"32\" right=\"232\" bottom=\"48\" text=\"Sync\" offStyle=\"Off\""
        " onStyle=\"On\" id=\"Sync\"/>"
        "<COnOffButton left=\"192\" top=\"52\" right=\"232\" bottom=\"68\" text=\"Retrig\" offStyle=\"Off\""
        " onStyle=\"On\"/>"
        "<CGroupButton left=\"8\" top=\"136\" right=\"56\" bottom=\"152\" text=\"Osc\" normalStyle=\"Off\""
        " selectedStyle=\"On\"/>"
        "<CGroupButton left=\"60\" top=\"136\" right=\"108\" bottom=\"152\" groupButtonIndex=\"1\" text=\"Filter\""
        " normalStyle=\"Off\" selectedStyle=\"On\"/>"
        "<CUpDownButton left=\"116\" top=\"136\" right=\"132\" bottom=\"152\" increment=\"-1\""
        " backgroundStyle=\"Off\"/>"
        "<CUpDownButton left=\"136\" top=\"136\" right=\"152\" bottom=\"152\" increment=\"1\""
        " backgroundStyle=\"Off\"/>"
        "<CPushButton left=\"160\" top=\"136\" right=\"232\" bottom=\"152\" text=\"Save\" offStyle=\"Off\""
        " onStyle=\"On\"/>"
        "<CTriStateButton left=\"192\" top=\"72\" right=\"232\" bottom=\"88\" firstText=\"Off\" secondText=\"Up\""
        " thirdText=\"Down\" firstStyle=\"Off\" secondStyle=\"On\" thirdStyle=\"On\"/>"
        "<CMultiLabel left=\"192\" top=\"92\" right=\"232\" bottom=\"108\" texts=\"Low%High\" textStyle=\"Label\""
        " horizontalAlignment=\"kRightText\"/>"
        "<CProgressLabel left=\"160\" top=\"112\" right=\"232\" bottom=\"122\" textStyle=\"Bar\" id=\"Progress\"/>"
        "<CMultiLineLabel left=\"8\" top=\"160\" right=\"232\" bottom=\"188\" texts=\"Attack%Decay%Sustain%Release\""
        " columns=\"2\" textStyle=\"Dim\"/>";
    for (int percent : {100, 200})
    {
        LoadControls(Body(body, 240, 196), percent);
        const double k = percent / 100.0;
        // The frame grows with the percentage, 480 by 392 at 200 %, while its own scale stays 1.0:
        // the enlargement comes from the skin loaded at that percentage and not from the frame.
        OffscreenFrame f(CRect(0, 0, 240 * k, 196 * k), 1.0, kBack);
        CViewContainer* c = BuildInto(f);
        ASSERT_NE(c, nullptr);
        auto knobs = All<CMultiKnob>(c);
        ASSERT_EQ(knobs.size(), 3u);
        // The values go straight to the controls and not through the parameter, so three knobs on
        // one parameter can show the start, the middle and the end of the range.
        knobs[0]->setValue(0.0f);
        knobs[1]->setValue(0.5f);
        knobs[2]->setValue(1.0f);
        auto sliders = All<CSliderControl>(c);
        ASSERT_EQ(sliders.size(), 2u);
        for (auto* s : sliders)
            s->setMax(1.0f);
        sliders[0]->setValue(0.75f);
        sliders[1]->setValue(0.25f);
        // The second on/off button stays as built, so the image has one switched button to compare
        // with another left alone.
        All<COnOffButton2>(c).at(0)->setValue(1.0f);
        // A group button is selected when its value equals its index. Both get 1, so the second
        // button shows as selected and the first, with index 0, as not selected.
        All<CGroupButton>(c).at(1)->setValue(1.0f);
        All<CGroupButton>(c).at(0)->setValue(1.0f);
        All<CTriStateButton>(c).at(0)->setValue(1.0f);
        All<CMultiLabel>(c).at(0)->setValue(1.0f);
        // The bar is 72 - 2 = 70 pixels wide inside its border at 100 %, so 0.6 fills about 42 of
        // them.
        All<CProgressLabelView>(c).at(0)->setValue(0.6f);
        // The bitmap is read right afterwards, so everything has to be drawn with the values just
        // set.
        f.platform->render(true);
        containertest::ExpectMatchesGolden(f.platform->getBitmap(), percent == 100 ? "controls" : "controls@2x");
    }
}
}  // namespace
