// Tooltips read with the pointer resting on a control, in each host: the undo button names the
// edit it would undo, and says so when there is none; no button of the main window reads as a bare
// number.
#include "tools/walkthrough/WalkthroughFixture.h"

#include "gui/controls/Buttons.h"
#include "gui/controls/Knobs.h"
#include "gui/controls/TextBox.h"
#include "gui/editors/WaveChooser.h"

#include <map>
#include <regex>

using namespace walkthrough;

namespace
{
// Base fixture for the hint tests below. A fixture derived from it gets its helpers but not its
// TEST_P cases, so each derived one needs its own instantiation.
class Tooltips : public CWalkthroughTest
{
protected:
    // Asks the view for its hint directly instead of waiting for the popup, unlike TooltipAt
    // further down. A view that is no CBaseView gives two empty strings.
    std::pair<std::string, std::string> Hover(CView* view)
    {
        user->MoveTo(CentreOf(view));
        // A fatal ASSERT needs a void function, so a pointer that misses the view is recorded as a
        // failure here and the hint is still read.
        EXPECT_TRUE(Until([&] { return UnderPointer() == view; }));
        char title[256] = {}, text[256] = {};
        if (auto* base = dynamic_cast<CBaseView*>(view))
            base->GetTooltip(title, text, 255);
        return {title, text};
    }
};
}  // namespace

TEST_P(Tooltips, TheUndoButtonNamesTheEditItWouldUndo)
{
    ASSERT_TRUE(OpenEditor("VL3 Default"));
    CView* undo = Titled("Undo", "COnOffButton2");
    ASSERT_NE(undo, nullptr);
    auto [title, text] = Hover(undo);
    EXPECT_EQ(title, "Undo Last Edit");
    EXPECT_EQ(text, "Nothing to undo");

    CView* knob = ControlOf("mvlm", "CMultiKnob");
    ASSERT_NE(knob, nullptr);
    // The drag puts an edit in the history, which the second hover must then find named on the
    // same button.
    DragBy(knob, 0, 40);
    std::tie(title, text) = Hover(undo);
    EXPECT_EQ(title, "Undo Last Edit");
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text, "Nothing to undo");
    // Stricter than the bare-number check of ButtonTooltips: a single digit anywhere in the text
    // fails.
    EXPECT_EQ(text.find_first_of("0123456789"), std::string::npos) << "the text is a value: " << text;
}

INSTANTIATE_TEST_SUITE_P(Hosts, Tooltips, kAllHosts, HostParamName);

namespace
{
// Filter for Shown(). ButtonTooltips::Run uses the CBaseView cast of each match without a null
// check, so a class added here must derive from CBaseView.
bool IsButton(CView* v)
{
    return dynamic_cast<COnOffButton2*>(v) || dynamic_cast<CPushButton*>(v) || dynamic_cast<CGroupButton*>(v) ||
           dynamic_cast<CTriStateButton*>(v) || dynamic_cast<CUpDownButton*>(v);
}
}  // namespace

class ButtonTooltips : public Tooltips
{
public:
    void Run(const char* skin)
    {
        SCOPED_TRACE(skin);
        ASSERT_TRUE(OpenEditor(skin));
        // Used with regex_match, so the whole text has to be a number: "0.000" and "-12" match,
        // while "12 dB" and an empty text do not.
        const std::regex bareNumber("[-+]?[0-9]+([.][0-9]+)?");
        // The preset arrows first: they read "Previous Preset 0.000" once.
        CView* previous = nullptr;
        for (CView* v : Shown(IsButton))
            if (ParameterIdOf(v) == "PPRE")
                previous = v;
        ASSERT_NE(previous, nullptr) << "no previous-preset button shows";
        auto [title, text] = Hover(previous);
        EXPECT_EQ(title, "Previous Preset");
        EXPECT_FALSE(std::regex_match(text, bareNumber)) << "the hint reads " << title << " " << text;

        int read = 0;
        for (CView* v : Shown(IsButton))
        {
            user->MoveTo(CentreOf(v));
            if (!Until([&] { return UnderPointer() == v; }, 2.0))
                continue;  // covered by another view where its centre is
            // Counts the buttons the pointer really reached; the check after the loop needs at
            // least 11, so a run that skipped nearly all of them cannot pass.
            ++read;
            char t[256] = {}, x[256] = {};
            dynamic_cast<CBaseView*>(v)->GetTooltip(t, x, 255);
            EXPECT_FALSE(std::regex_match(std::string(x), bareNumber))
                << ClassOf(v) << " " << ParameterIdOf(v) << " reads \"" << t << "\" \"" << x << "\"";
        }
        EXPECT_GT(read, 10);
    }
};

// One test per skin gives each a fresh fixture, and a fatal failure in one skin does not keep the
// other from running.
TEST_P(ButtonTooltips, NoButtonReadsAsANumberInTheDefaultSkin) { Run("VL3 Default"); }
TEST_P(ButtonTooltips, NoButtonReadsAsANumberInTranquilBlue) { Run("VL 3.5 Tranquil Blue"); }

INSTANTIATE_TEST_SUITE_P(Hosts, ButtonTooltips, kAllHosts, HostParamName);


namespace
{
// What the tooltip says while the pointer rests on a wave chooser: the chooser's own wave, whichever
// point of it, icons included, the pointer rests on.
class WaveChooserHints : public Tooltips
{
protected:
    // The name of each module's wave, as its resource string gives it.
    const std::map<std::string, std::string> kWaveNames = {{"Wavetable Oscillator", "Wavetable"},
                                                           {"Basic Oscillator", "Waveform"},
                                                           {"Modulator", "Waveform"},
                                                           {"Granular Oscillator", "Sample Map"}};
    // Rests the pointer on the master volume until its tooltip shows, then on the point, and
    // returns the tooltip shown there (title line, value line).
    std::pair<std::string, std::string> TooltipAt(testsupport::SScreenPoint p, CView* away)
    {
        // Neighbouring points of one chooser expect the same hint, so a hint left over from the
        // last point would pass unnoticed. Going to another control first forces a new one.
        user->MoveTo(CentreOf(away));
        std::string before;
        // Keeps the text of the other control's hint, so that the wait below can tell a new hint
        // from this one still showing. On a timeout the bracketed title returned fails the
        // caller's comparison and says which step stuck.
        if (!Until([&] { return UnderPointer() == away && !(before = Frame()->getShownTooltip()).empty(); }))
            return {"(no tooltip on the volume)", ""};
        user->MoveTo(p);
        std::string shown;
        if (!Until([&] { return !(shown = Frame()->getShownTooltip()).empty() && shown != before; }, 10.0))
            return {"(no new tooltip)", ""};
        // "Waveform\nSaw\nmore" gives the title "Waveform" and the text "Saw". Without a line
        // break the whole string is the title and the text is empty.
        const size_t end = shown.find('\n');
        const std::string title = shown.substr(0, end);
        std::string text = end == std::string::npos ? "" : shown.substr(end + 1);
        text = text.substr(0, text.find('\n'));
        return {title, text};
    }
    // The rectangle is in the coordinates of the view's parent, so the parent does the conversion.
    // A rectangle 10..30 by 4..12 has its centre at 20,8; with the parent at 100,50 in the frame
    // and the window at 300,200 on screen, the result is 420,258.
    testsupport::SScreenPoint ScreenPointOf(CView* view, const VSTGUI::CRect& inParent)
    {
        VSTGUI::CPoint c((inParent.left + inParent.right) / 2, (inParent.top + inParent.bottom) / 2);
        if (view->getParentView())
            view->getParentView()->localToFrame(c);
        const auto origin = user->ToScreen(testsupport::FrameWindow(Frame()), 0, 0);
        return {origin.x + int(c.x), origin.y + int(c.y)};
    }
    void Run(const char* skin)
    {
        SCOPED_TRACE(skin);
        ASSERT_TRUE(OpenEditor(skin));
        const std::string preset = std::string(VELMORA_SOURCE_DIR) + "/data/Presets/Synth Lead/Wavetable Scan Lead.vlpr";
        ASSERT_EQ(Synth()->LoadPresetFile(preset.c_str(), -1, nullptr, 0, false), 0);
        // The choosers are gathered after the load has settled, so the list reflects the loaded
        // preset.
        Settle();
        CView* away = ControlOf("mvlm", "CMultiKnob");
        ASSERT_NE(away, nullptr);
        auto choosers = Shown([](CView* v) { return dynamic_cast<CWaveChooser*>(v) != nullptr; });
        ASSERT_FALSE(choosers.empty());
        bool wavetable = false;
        for (CView* v : choosers)
        {
            auto* chooser = static_cast<CWaveChooser*>(v);
            auto* control = static_cast<CBaseControl*>(v);
            const std::string module = control->GetParameter()->GetOwner()->GetParameterChunk()->GetName();
            SCOPED_TRACE(module);
            wavetable = wavetable || ClassOf(v) == "CWavetableDropdown";
            const auto named = kWaveNames.find(module);
            // Ends the run for this skin: a module that gains a wave chooser needs its entry in
            // kWaveNames first.
            ASSERT_NE(named, kWaveNames.end()) << "a wave chooser of an unlisted module";
            // The icons are laid out while the pointer is over the box.
            user->MoveTo(CentreOf(v));
            ASSERT_TRUE(Until([&] { return chooser->IsMouseOver(); }));
            std::vector<std::pair<std::string, testsupport::SScreenPoint>> points = {{"the box", CentreOf(v)}};
            // The icon positions are taken now, while the pointer is over the box, and kept as
            // screen points, because TooltipAt moves the pointer away before each reading. An icon
            // with an empty rectangle is left out.
            for (auto icon : {CWaveChooser::kIconPrevious, CWaveChooser::kIconNext, CWaveChooser::kIconEdit,
                              CWaveChooser::kIconNew, CWaveChooser::kIconRandom})
                if (!chooser->GetIconRect(icon).isEmpty())
                    points.push_back({"icon " + std::to_string(int(icon)), ScreenPointOf(v, chooser->GetIconRect(icon))});
            // Three points are the box and at least two icons.
            EXPECT_GE(points.size(), 3u) << "the arrows did not show";
            char waveName[64] = {};
            // The expected text comes from the chooser itself, so the check holds whatever wave
            // the preset selects.
            chooser->GetWaveName(waveName, 64);
            for (auto& [where, p] : points)
            {
                auto [title, text] = TooltipAt(p, away);
                EXPECT_EQ(title, named->second) << where;
                EXPECT_EQ(text, waveName) << where;
            }
        }
        // Without this the test could pass on a preset that shows other kinds of chooser and no
        // wavetable one.
        EXPECT_TRUE(wavetable) << "no wavetable chooser shows";
    }
};
}  // namespace

TEST_P(WaveChooserHints, EachChooserHintsItsOwnWaveInTheDefaultSkin) { Run("VL3 Default"); }
TEST_P(WaveChooserHints, EachChooserHintsItsOwnWaveInTranquilBlue) { Run("VL 3.5 Tranquil Blue"); }

INSTANTIATE_TEST_SUITE_P(Hosts, WaveChooserHints, kAllHosts, HostParamName);
