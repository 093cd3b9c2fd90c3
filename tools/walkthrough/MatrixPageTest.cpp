// The right column's Matrix page, in both installed skins and the three hosts, on a factory preset
// with several routings: every row shows its target's name whole, every chosen source by its name,
// and each row's controls lie inside the list, left of its scrollbar, where one click reaches them
// and shows what it did.
#include "gui/controls/Buttons.h"
#include "presettree/ModulationMatrix.h"
#include "gui/modviews/ModMatrixControls.h"
#include "gui/modviews/ModMatrixView.h"
#include "tools/walkthrough/MatrixWalkthrough.h"

using namespace walkthrough;

namespace
{
// The installed skins' list scrollbar and the padding beside it.
constexpr double kScrollbarRoom = 8 + 4;

class MatrixPage : public CMatrixWalkthrough
{
protected:
    // The spectral centroid of the sound's tail, in Hz: how bright a held note sounds.
    static double Centroid(const std::vector<float>& x, double rate)
    {
        const size_t n = 16384;
        if (x.size() < n)
            return 0.0;
        const std::vector<float> tail(x.end() - std::ptrdiff_t(n), x.end());
        const auto spectrum = testsupport::WindowedTransform(tail);
        double all = 0.0, weighted = 0.0;
        for (size_t k = 1; k < n / 2; ++k)
        {
            const double p = std::norm(spectrum[k]);
            all += p;
            weighted += p * double(k) * rate / double(n);
        }
        return all > 0.0 ? weighted / all : 0.0;
    }
    // A held note as a player hears it: struck after a quiet moment, held for half a second, let go.
    std::vector<float> HeldNote()
    {
        host->Note(45, 0);
        Hear(host->SampleRate() / 2);
        host->Note(45, 110);
        auto sound = Hear(host->SampleRate() / 2);
        host->Note(45, 0);
        return sound;
    }
    // The shown controls of one row of the list.
    static std::vector<CView*> ControlsOf(CView* row)
    {
        return testsupport::FindViews(row, [](CView* v) { return dynamic_cast<CBaseControl*>(v) != nullptr; });
    }
};
}  // namespace

TEST_P(MatrixPage, RowsShowWholeNamesAndEveryControlInsideTheList)
{
    const std::string preset = std::string(VELMORA_SOURCE_DIR) + "/data/Presets/Synth Pad/Bell Partial Pad.vlpr";
    for (const char* skin : kInstalledSkins)
    {
        SCOPED_TRACE(skin);
        host.reset();
        ASSERT_TRUE(OpenEditor(skin));
        CModMatrixViewContainer* list = LoadAndOpenMatrix(preset);
        ASSERT_NE(list, nullptr) << "the Matrix page did not show its rows";
        const VSTGUI::CRect inside = testsupport::FrameRectOf(list);

        auto targets = OfClass("CModMatrixParameterDropdown");
        ASSERT_GE(targets.size(), 3u) << "the preset's routings are not listed";
        for (CView* v : targets)
        {
            auto* target = dynamic_cast<CModMatrixParameterDropdown*>(v);
            const std::string shown = target->GetShownText();
            CParameter* p = target->GetTargetParameter();
            ASSERT_NE(p, nullptr);
            char name[128] = {}, shortName[128] = {};
            p->GetFullName(name, nullptr, 127, ':', true);
            p->GetFullShortName(shortName, nullptr, 127, ':');
            SCOPED_TRACE(name);
            EXPECT_TRUE(shown == name || shown == shortName) << "the target shows \"" << shown << "\", not its whole name";
            EXPECT_EQ(shown.find("::"), std::string::npos) << "a name of the path is blank: " << shown;
        }
        int chosen = 0;
        for (CView* v : OfClass("CModMatrixSourceDropdown"))
        {
            auto* source = dynamic_cast<CModMatrixSourceDropdown*>(v);
            if (source->getValue() < 1.0f)
                continue;
            ++chosen;
            char title[256] = {}, text[256] = {};
            source->GetTooltip(title, text, 255);
            EXPECT_STRNE(text, "") << title << " shows no name for source " << source->getValue();
            EXPECT_GT(testsupport::CountColours(Picture(source), 8), 2) << title << " draws no name";
        }
        EXPECT_GE(chosen, 3);

        // Each row's controls: inside the list, clear of its scrollbar, and found under the pointer.
        for (CView* v : OfClass("CModMatrixParameterDropdown"))
        {
            CView* row = v->getParentView();
            ASSERT_NE(row, nullptr);
            for (CView* control : ControlsOf(row))
            {
                const VSTGUI::CRect at = testsupport::FrameRectOf(control);
                EXPECT_GE(at.left, inside.left) << ClassOf(control);
                EXPECT_LE(at.right, inside.right - kScrollbarRoom) << ClassOf(control) << " reaches under the scrollbar";
                EXPECT_LE(at.bottom, inside.bottom) << ClassOf(control);
                user->MoveTo(CentreOf(control));
                EXPECT_TRUE(Until([&] { return UnderPointer() == control; }, 5.0))
                    << "the pointer over " << ClassOf(control) << " does not find it";
            }
        }

        // The first row's switch, clicked: its routing goes off.
        auto switches = Shown([&](CView* v) { return ParameterIdOf(v) == "b" && testsupport::IsWithin(v, list); });
        ASSERT_FALSE(switches.empty());
        auto* on = dynamic_cast<CBaseControl*>(switches.front());
        CParameter* off = on->GetParameter();
        const float before = off->GetScaledValue();
        Click(on);
        EXPECT_TRUE(Until([&] { return off->GetScaledValue() != before; })) << "the switch did not take the click";
    }
}

TEST_P(MatrixPage, OneClickSwitchesTheRoutingOfARowThatIsNotSelected)
{
    const std::string preset = std::string(VELMORA_SOURCE_DIR) + "/data/Presets/Synth Pad/Bell Partial Pad.vlpr";
    for (const char* skin : kInstalledSkins)
    {
        SCOPED_TRACE(skin);
        host.reset();
        ASSERT_TRUE(OpenEditor(skin));
        CModMatrixViewContainer* list = LoadAndOpenMatrix(preset);
        ASSERT_NE(list, nullptr);
        // Every row's switch in turn, each row unselected when its switch is clicked (the row
        // before it is, by its own click): one click switches its routing.
        auto switches = Shown([&](CView* v) { return ParameterIdOf(v) == "b" && testsupport::IsWithin(v, list); });
        ASSERT_GE(switches.size(), 2u);
        for (size_t i = 0; i < switches.size(); ++i)
        {
            SCOPED_TRACE(i);
            // The switches of the page, found again: a click may lay the page out anew.
            auto now = Shown([&](CView* v) { return ParameterIdOf(v) == "b" && testsupport::IsWithin(v, list); });
            ASSERT_EQ(now.size(), switches.size());
            auto* on = dynamic_cast<CBaseControl*>(now[i]);
            CView* row = on->getParentView();
            while (row && row->getParentView() != list)
                row = row->getParentView();
            ASSERT_NE(row, nullptr);
            const int entry = list->EntryOfRow(row);
            ASSERT_GE(entry, 0);
            ASSERT_NE(list->GetHighlightedEntry(), entry);
            CParameter* routing = on->GetParameter();
            const float before = routing->GetScaledValue();
            const testsupport::SScreenImage unswitched = Picture(on);
            Click(on);
            EXPECT_TRUE(Until([&] { return routing->GetScaledValue() != before; }, 5.0))
                << "the first click on an unselected row's switch did not switch it";
            // The switch shows what it switched: the row laid out anew must not show the old value.
            now = Shown([&](CView* v) { return ParameterIdOf(v) == "b" && testsupport::IsWithin(v, list); });
            ASSERT_EQ(now.size(), switches.size());
            on = dynamic_cast<CBaseControl*>(now[i]);
            EXPECT_TRUE(Until([&] { return on->getValue() == routing->GetScaledValue() && testsupport::CountChangedPixels(Picture(on), unswitched) > 0; }, 5.0))
                << "the switch shows " << on->getValue() << " for a routing now " << routing->GetScaledValue();
        }
    }
}

// A row's switch is heard: with the routing off the note sounds as with no such routing at all,
// and on again as before.
TEST_P(MatrixPage, ARowsSwitchTurnsItsRoutingOffAndOnInTheSound)
{
    const std::string preset = std::string(VELMORA_SOURCE_DIR) + "/data/Presets/Bass/Rubber Saw Bass.vlpr";
    ASSERT_TRUE(OpenEditor("VL 3.5 Tranquil Blue"));
    CModMatrixViewContainer* list = LoadAndOpenMatrix(preset);
    ASSERT_NE(list, nullptr);
    // The row that sends the filter's envelope to its cutoff.
    CBaseControl* on = nullptr;
    auto sourceNameOf = [](CView* row) {
        for (CView* v : testsupport::FindViews(row, [](CView* v) { return ParameterIdOf(v) == "s"; }))
        {
            char title[256] = {}, text[256] = {};
            if (auto* source = dynamic_cast<CModMatrixSourceDropdown*>(v))
                source->GetTooltip(title, text, 255);
            return std::string(text);
        }
        return std::string();
    };
    for (CView* v : Shown([&](CView* v) { return ParameterIdOf(v) == "b" && testsupport::IsWithin(v, list); }))
    {
        auto* control = dynamic_cast<CBaseControl*>(v);
        auto* entry = dynamic_cast<CModMatrixEntryChunkInstance*>(control->GetParameter()->GetOwner());
        CParameter* target = entry ? entry->GetTargetParameter() : nullptr;
        char name[128] = {};
        if (target)
            target->GetFullName(name, nullptr, 127, ':', true);
        if (std::strstr(name, "Filter 1") && std::strstr(name, "Cutoff") &&
            sourceNameOf(v->getParentView()).find("Env") != std::string::npos)
            on = control;
    }
    ASSERT_NE(on, nullptr) << "no row routes an envelope to Filter 1's cutoff";
    CParameter* routing = on->GetParameter();
    ASSERT_EQ(routing->GetValue(), 0) << "the factory routing is off";
    const double rate = host->SampleRate();
    const auto routed = HeldNote();
    ASSERT_GT(Rms(routed), 1e-3) << "the held note is silent";
    const double bright = Centroid(routed, rate);

    Click(on);
    ASSERT_TRUE(Until([&] { return routing->GetValue() != 0; })) << "the switch did not take the click";
    const auto switchedOff = HeldNote();
    const double off = Centroid(switchedOff, rate);

    // What the note sounds like with the routing's depth at nothing (an add routing's centre, a
    // scale routing's zero), its switch on: the switch off must sound the same.
    auto* entry = dynamic_cast<CModMatrixEntryChunkInstance*>(routing->GetOwner());
    ASSERT_NE(entry, nullptr);
    CParameter* depth = entry->GetParameter(CModMatrixEntryChunkInstance::kDepth);
    CParameter* mode = entry->GetParameter(CModMatrixEntryChunkInstance::kMode);
    ASSERT_TRUE(depth && mode);
    const int32_t depthBefore = depth->GetValue();
    Click(on);
    ASSERT_TRUE(Until([&] { return routing->GetValue() == 0; })) << "the switch did not take the second click";
    const auto onAgain = HeldNote();
    ASSERT_TRUE(Synth()->PostEditorValue(depth, mode->GetValue() != 0 ? 8192.0f : 0.0f, false));
    ASSERT_TRUE(Until([&] { return depth->GetValue() != depthBefore; }));
    const auto unrouted = HeldNote();
    const double none = Centroid(unrouted, rate);

    SCOPED_TRACE(testing::Message() << "centroid routed " << bright << " Hz, switched off " << off << " Hz, depth 0 "
                                    << none << " Hz, on again " << Centroid(onAgain, rate) << " Hz");
    ASSERT_GT(std::fabs(bright - none), 0.1 * none) << "the routing itself is not heard";
    EXPECT_NEAR(off, none, 0.02 * none) << "the switched-off routing still sounds";
    EXPECT_NEAR(Centroid(onAgain, rate), bright, 0.02 * bright) << "the routing switched on again is not heard";
}

INSTANTIATE_TEST_SUITE_P(Hosts, MatrixPage, kAllHosts, HostParamName);
