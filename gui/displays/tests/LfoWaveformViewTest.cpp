// The LFO's waveform chooser: its bound keys from a test skin, the single and dual layouts with
// and without icons, the areas under the mouse and what a press there does (browser, editor,
// arrows that wrap, the seeded random choice, nothing on the morph area), the wheel kept inside the
// library, an empty library, tooltips, the live phase of a playing voice, golden images.
#include "gui/displays/LfoWaveformView.h"
#include "gui/displays/DisplayBuilders.h"
#include "gui/displays/tests/DisplayPanelFixture.h"

#include "engine/MidiEvents.h"
#include "foundation/Random.h"
#include "gui/framework/CommandHistory.h"
#include "gui/framework/ImageList.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/GlobalSettingIds.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/WaveTableManager.h"
#include "waves/WaveformParameter.h"
#include "testsupport/GoldenImages.h"

#include <algorithm>

#include <cmath>

using namespace displaystest;

namespace
{
// Tests a waveform chooser by pressing its areas at computed points and reading back the LFO's
// parameters, the editor's recorded calls and the rendered pixels. Views come from two sources:
// Build goes through a test skin and the view factory and has no icons, while BuildWithIcons calls
// the constructor with icons of known size, so that the layout can be checked to the pixel. Both
// share the fixture's LFO node. Areas are relative to the view's content rectangle, and Press
// turns them into frame coordinates. Writing a parameter directly has to be followed by Reload
// before a built view is used.
const char* const kExtra = R"(textStyle="Label" roundRectRadius="RoundRectRadius")";
// 240 x 88 pixels. The layout test works out its right and bottom edges from this size.
const CRect kRect(8, 8, 248, 96);

// Owns what the views point to: the test skin, the icon lists and the macros for sizes. The LFO
// node belongs to the layer's collection and the library to the global manager, so both are plain
// pointers here.
class LfoWaveformViewTest : public DisplaysTest
{
protected:
    void SetUp() override
    {
        DisplaysTest::SetUp();
        // The builders are registered before the skin is loaded and before Build asks the factory
        // for the element.
        RegisterDisplayBuilders();
        skin = std::make_unique<skintest::STestSkin>(
            "lfo", "Lfo",
            "<Interfaces>" + Element("CLFODualWaveformView", kRect, kExtra) + "</Interfaces>" + kSections);
        loaded = std::make_unique<skintest::SLoadedSkin>(skin->folder, 100);
        lfo = Collection(Layer(), CT_MODULATION_SOURCES)->AddNewItem(CT_LFO, -1, true, true);
        ASSERT_NE(lfo, nullptr);
        library = GetWaveTableManager();
        ASSERT_NE(library, nullptr);
        // Waveform indexes run from 0 to count - 1. The tests use this number for the wrap and for
        // the ends of the wheel's range.
        count = library->GetSingleCycleWaveformCount();
    }
    void TearDown() override
    {
        // The views go first, while the skin they were built from still exists; the builders are
        // unregistered after that.
        Close(frame);
        loaded.reset();
        UnregisterDisplayBuilders();
        DisplaysTest::TearDown();
    }
    // Returns null after a recorded failure, because the fatal assertions of GoogleTest work only
    // in functions that return void. Callers therefore assert the result. With reload off, the
    // view keeps exactly the values the factory gave it, which the fresh chooser test depends on.
    CLFODualWaveformView* Build(CFrame* into = nullptr, bool hiRes = false, bool reload = true)
    {
        CViewTemplateImpl* t = loaded->skin->GetCurrentInterface()->FindTemplate("CLFODualWaveformView");
        EXPECT_NE(t, nullptr);
        if (!t)
            return nullptr;
        t->SetCurrentChunkInstance(lfo);
        CFrame* f = into ? into : frame.frame;
        CView* v = t->InstantiateElement(f, nullptr, fixture->editor.get(), lfo, Preset(), hiRes, t->GetElement());
        EXPECT_NE(v, nullptr);
        if (!v)
            return nullptr;
        f->addView(v);
        auto* view = dynamic_cast<CLFODualWaveformView*>(v);
        if (view && reload)
            Reload(view);
        return view;
    }
    // A chooser with icons of 10 x 8 pixels (two frames each) and arrow padding and spacing of 2.
    CLFODualWaveformView* BuildWithIcons(bool dual)
    {
        // Written before the parameters are bound, so the view starts in the wanted layout.
        Set(lfo, "st", dual ? 1.0f : 0.0f);
        // Twelve parameter numbers, one for each input of the view, in the order of its inputs. A
        // changed order would bind areas to the wrong parameters.
        std::vector<CParameter*> p = Bind(lfo, {22, 23, 4, 18, 17, 19, 20, 5, 3, 21, 0, 1});
        SLfoChooserSkin s;
        s.arrowPadding = &kTwo;
        s.arrowSpacing = &kTwo;
        s.lineWidth = &kLineWidth;
        s.graphLineWidth = &kGraphLineWidth;
        s.roundRectRadius = &kRadius;
        s.waveformSize = &kPanelWidth;
        s.padding = &kTwo;
        for (CMyImageList** image : {&s.leftArrow, &s.rightArrow, &s.edit, &s.random})
        {
            // The vector holds the reference and the skin structure a plain pointer. When the
            // vector grows only its smart pointers move, so the addresses already stored stay
            // valid.
            images.push_back(makeOwned<CMyImageList>(new CBitmap(CPoint(10, 8), 1.0)));
            *image = images.back().get();
        }
        auto* view = new CLFODualWaveformView(kRect, fixture->editor.get(), nullptr, int(p.size()), p.data(), Preset(),
                                              lfo, nullptr, 1, -1, 4, s, 0, false, nullptr, nullptr);
        view->Init();
        frame.frame->addView(view);
        Reload(view);
        // Laid out by hand because the tests read the rectangles before anything has been
        // rendered.
        view->LayOut();
        return view;
    }
    void Press(CLFODualWaveformView* view, const CRect& area)
    {
        // An icon that the layout left out has an empty area, and a press on it would prove
        // nothing. The failure leaves only this helper, and the calling test goes on.
        ASSERT_GT(area.getWidth(), 0);
        // With content starting at (8, 8), an icon at (88, 2, 98, 10) has its centre at (93, 6)
        // and is pressed at (101, 14).
        CPoint at(view->GetContentRect().left + area.getCenter().x, view->GetContentRect().top + area.getCenter().y);
        view->onMouseMoved(at, CButtonState());
        view->onMouseDown(at, Left());
        view->onMouseUp(at, Left());
    }
    int Waveform(int k) const
    {
        // The parameter's scaled value is the waveform's index in the library; k is 0 for the
        // first panel and anything else means the second.
        return int(lfo->FindParameter(k == 0 ? "w1" : "w2")->GetScaledValue());
    }
    // A reference, so that a test can clear the log before the presses it wants to see.
    std::vector<std::string>& Calls() { return fixture->editor->calls; }

    // Static, since the skin structure stores their addresses and goes out of scope before the
    // views do.
    inline static const SMacro kTwo {2}, kPanelWidth {100};
    std::unique_ptr<skintest::STestSkin> skin;
    std::unique_ptr<skintest::SLoadedSkin> loaded;
    CChunkInstance* lfo = nullptr;
    CWaveTableManager* library = nullptr;
    int count = 0;
    // Declared before the frame and therefore destroyed after it, so the icons outlast the views
    // that draw them.
    std::vector<SharedPointer<CMyImageList>> images;
    SOffscreenFrame frame {CRect(0, 0, 400, 200)};
};
}  // namespace

TEST_F(LfoWaveformViewTest, TheElementBindsTheLfosKeysAndLaysOutWithoutIcons)
{
    CLFODualWaveformView* view = Build();
    ASSERT_NE(view, nullptr);
    // The position in this list is the input number the view uses, so the order is checked as well
    // as the names.
    const char* keys[] = {"w1", "w2", "ph", "wi", "n1", "bd", "sh", "nv", "vl", "gt", "st", "md"};
    ASSERT_EQ(view->GetParameterCount(), 12);
    for (int i = 0; i < 12; ++i)
        EXPECT_STREQ(view->GetParameterAt(i) ? view->GetParameterAt(i)->GetId() : "", keys[i]) << i;
    EXPECT_TRUE(view->isTypeOf("CLFODualWaveformView"));
    EXPECT_TRUE(view->isTypeOf("CDropdown"));
    // Single mode without icons: the name runs to the row's start, every press opens the browser
    // and a second press closes it again.
    Set(lfo, "st", 0.0f);
    Reload(view);
    view->LayOut();
    const float w = float(view->GetContentRect().getWidth());
    EXPECT_EQ(view->GetPanel(0).panel, CRect(0, 0, w, view->GetContentRect().getHeight()));
    EXPECT_FLOAT_EQ(float(view->GetPanel(0).name.right), w);
    // In single mode there is no separate morph area; the morph preview is the panel's own
    // preview.
    EXPECT_EQ(view->GetMorphPreview(), view->GetPanel(0).preview);
    Calls().clear();
    Press(view, view->GetPanel(0).name);
    Press(view, view->GetPanel(0).preview);
    // Both presses are logged, the closing one too. The null chooser tells that the second press
    // closed the browser, and the third press opens it again for this view.
    EXPECT_EQ(Calls(), (std::vector<std::string> {"browser w1", "browser w1"}));
    EXPECT_EQ(fixture->editor->browserChooser, nullptr);
    Press(view, view->GetPanel(0).panel);
    EXPECT_EQ(fixture->editor->browserChooser, view);
    frame.platform->render(true);
}

TEST_F(LfoWaveformViewTest, DualLayoutAreasAndWhatAPressDoes)
{
    CLFODualWaveformView* view = BuildWithIcons(true);
    ASSERT_TRUE(view->IsDual());
    const auto& a = view->GetPanel(0);
    const auto& b = view->GetPanel(1);
    // The panels share the left 100 pixels; icons from the right edge, 2 apart.
    EXPECT_EQ(a.panel.right, 100);
    // From the right: 100 less the padding of 2 is 98, and the icon of 10 starts at 88. Each
    // further icon lies 2 + 10 = 12 pixels to the left, at 76, 64 and 52, and the name ends 2
    // before the last one, at 50.
    EXPECT_EQ(a.right, CRect(88, 2, 98, 10));
    EXPECT_EQ(a.left, CRect(76, 2, 86, 10));
    EXPECT_EQ(a.random, CRect(64, 2, 74, 10));
    EXPECT_EQ(a.edit, CRect(52, 2, 62, 10));
    EXPECT_EQ(a.name.right, 50);
    EXPECT_EQ(b.panel.top - a.panel.bottom, 2);
    EXPECT_EQ(b.panel.bottom, kRect.getHeight());
    // Starts one padding of 2 after the panels' 100 pixels and takes the rest of the width and the
    // full height.
    EXPECT_EQ(view->GetMorphArea(), CRect(102, 0, kRect.getWidth(), kRect.getHeight()));
    const struct
    {
        const CRect* rect;
        // Numbers 1 to 5 are the first panel's name or preview, edit, random, left and right; the
        // second panel has the same order plus 5, and 11 is the morph area.
        int area;
    } areas[] = {{&a.left, 4}, {&a.right, 5}, {&a.random, 3}, {&a.edit, 2}, {&a.preview, 1},
                 {&b.left, 9}, {&b.right, 10}, {&b.random, 8}, {&b.edit, 7}, {&b.name, 6},
                 {&view->GetMorphPreview(), 11}};
    for (const auto& c : areas)
        EXPECT_EQ(view->AreaAt(c.rect->getCenter()), c.area) << c.area;
    // x = 101 falls in the gap between the panels, which end at 100, and the morph area, which
    // begins at 102. 0 stands for no area.
    EXPECT_EQ(view->AreaAt(CPoint(101, 40)), 0);
    // The edit icons open the editor dialog; the morph area does nothing and tells its value.
    Calls().clear();
    Press(view, b.edit);
    Press(view, view->GetMorphArea());
    EXPECT_EQ(Calls(), (std::vector<std::string> {"waveform editor w2"}));
    char title[128], text[128];
    // The tooltip belongs to the area last under the mouse. The press on the morph area left it
    // there, so the text is the value of "wi".
    view->GetTooltip(title, text, 128);
    char value[64];
    lfo->FindParameter("wi")->GetValueText(value, 64, 0);
    EXPECT_STREQ(text, value);
    EXPECT_NE(std::string(title).find(lfo->FindParameter("wi")->GetName()), std::string::npos);
    frame.platform->render(true);
}

TEST_F(LfoWaveformViewTest, ArrowsWrapTheWheelStopsAndRandomIsSeeded)
{
    // With a single waveform, first and last would be the same and a wrap could not be seen.
    ASSERT_GE(count, 2) << "the test library has no waveforms to choose from";
    CLFODualWaveformView* view = BuildWithIcons(true);
    CCommandHistory* history = fixture->editor->GetHistory();
    const int before = history->GetCount();
    // The next arrow on the last waveform chooses the first; the previous one on the first the last.
    Set(lfo, "w1", float(count - 1));
    Reload(view);
    Press(view, view->GetPanel(0).right);
    EXPECT_EQ(Waveform(0), 0);
    Press(view, view->GetPanel(0).left);
    EXPECT_EQ(Waveform(0), count - 1);
    EXPECT_EQ(history->GetCount(), before + 2);
    // Takes back the left arrow alone, so the value returns to the 0 that the right arrow had
    // chosen, which shows that each press is an entry of its own.
    ASSERT_TRUE(history->Undo());
    EXPECT_EQ(Waveform(0), 0);
    // The wheel over the second panel's name never leaves the library.
    Reload(view);
    const CRect name = view->GetPanel(1).name;
    const CPoint at(view->GetContentRect().left + name.getCenter().x, view->GetContentRect().top + name.getCenter().y);
    // The ends are count - 1 steps apart, so count + 3 notches reach the end from anywhere and
    // then push against it.
    for (int i = 0; i < count + 3; ++i)
        view->onWheel(at, kMouseWheelAxisY, -1.0f, CButtonState());
    const int low = Waveform(1);
    for (int i = 0; i < count + 3; ++i)
        view->onWheel(at, kMouseWheelAxisY, 1.0f, CButtonState());
    const int high = Waveform(1);
    // Which way a notch goes is left open; the two runs only have to finish at opposite ends.
    EXPECT_TRUE((low == 0 && high == count - 1) || (low == count - 1 && high == 0)) << low << " " << high;
    // The random icon draws from the project's generator: the same seed picks the same waveform.
    VelmoraSeedRandom(11);
    Press(view, view->GetPanel(0).random);
    const int first = Waveform(0);
    // Seeded again because the first press has used up draws. The other panel then has to choose
    // the same index, whatever waveform it showed before.
    VelmoraSeedRandom(11);
    Press(view, view->GetPanel(1).random);
    EXPECT_EQ(Waveform(1), first);
}

TEST_F(LfoWaveformViewTest, AnEmptyLibraryLeavesTheWaveformsAlone)
{
    CLFODualWaveformView* view = BuildWithIcons(false);
    Set(lfo, "w1", 0.0f);
    Reload(view);
    // A local library takes the place of the global one, after the view was built with the real
    // one. The previous pointer must be put back before this function returns, or the global
    // pointer would outlive its object.
    CWaveTableManager empty;
    CWaveTableManager* previous = GetWaveTableManager();
    SetWaveTableManager(&empty);
    const int entries = fixture->editor->GetHistory()->GetCount();
    Press(view, view->GetPanel(0).right);
    Press(view, view->GetPanel(0).left);
    Press(view, view->GetPanel(0).random);
    const CRect name = view->GetPanel(0).name;
    const CPoint at(view->GetContentRect().left + name.getCenter().x, view->GetContentRect().top + name.getCenter().y);
    // False tells the caller that the wheel was not used, as there is nothing to choose from.
    EXPECT_FALSE(view->onWheel(at, kMouseWheelAxisY, 1.0f, CButtonState()));
    SetWaveTableManager(previous);
    EXPECT_EQ(Waveform(0), 0);
    EXPECT_EQ(fixture->editor->GetHistory()->GetCount(), entries);
}

TEST_F(LfoWaveformViewTest, ThePlayingVoicesPhaseIsMarked)
{
    ASSERT_NE(engine, nullptr);
    const int saved = engine->GetGlobalSetting(kSettingAnimations);
    auto* source = dynamic_cast<CModulationSourceChunkInstance*>(lfo);
    ASSERT_NE(source, nullptr);
    std::vector<CParameter*> p = Bind(lfo, {22, 23, 4, 18, 17, 19, 20, 5, 3, 21, 0, 1});
    SLfoChooserSkin s;
    s.modulator = nullptr;
    // Built directly with the source's own index, where BuildWithIcons passes -1, so that the view
    // can find the LFO of the playing voice.
    auto* view = new CLFODualWaveformView(kRect, fixture->editor.get(), nullptr, int(p.size()), p.data(), Preset(),
                                          lfo, nullptr, 1, source->GetSourceIndex(), 4, s, 0, false, nullptr, nullptr);
    view->Init();
    frame.frame->addView(view);
    Reload(view);
    frame.platform->render(true);
    CMidiSynthPlugin& synth = *fixture->synth;
    synth.SetBlockSize(64, 32);
    synth.StartPlayback(false, false, true);
    std::vector<float> l(64), r(64);
    // 0x90 is a MIDI note-on on the first channel, here for key 60 with velocity 100. No note-off
    // follows, so the voice is held through both idle updates.
    SMidiEvent on = MakeMidiEvent(0x90, 60, 100);
    synth.ProcessBlock(&on, 1, nullptr, nullptr, l.data(), r.data(), 64);
    // 40 more blocks of 64 frames, 2624 in all with the first, give the LFO time to run before its
    // phase is read.
    for (int i = 0; i < 40; ++i)
        synth.ProcessBlock(nullptr, 0, nullptr, nullptr, l.data(), r.data(), 64);
    engine->SetGlobalSetting(kSettingAnimations, 2);
    // The tree is locked around the idle update, which reads the playing voice's state.
    Preset()->GetMasterChunkInstance()->LockTree();
    view->UpdateOnIdle();
    Preset()->GetMasterChunkInstance()->UnlockTree();
    EXPECT_GE(view->GetPlaybackColumn(), 0);
    EXPECT_LE(view->GetPlaybackColumn(), int(view->GetMorphPreview().getWidth()));
    frame.platform->render(true);
    // The note is still held, so the marker's return to -1 comes from the animation setting alone.
    engine->SetGlobalSetting(kSettingAnimations, 0);
    Preset()->GetMasterChunkInstance()->LockTree();
    view->UpdateOnIdle();
    Preset()->GetMasterChunkInstance()->UnlockTree();
    EXPECT_EQ(view->GetPlaybackColumn(), -1);
    engine->SetGlobalSetting(kSettingAnimations, saved);
}

TEST_F(LfoWaveformViewTest, GoldenSingleAndDualChoosers)
{
    ASSERT_GE(count, 2);
    auto* w1 = dynamic_cast<CWaveformParameter*>(lfo->FindParameter("w1"));
    auto* w2 = dynamic_cast<CWaveformParameter*>(lfo->FindParameter("w2"));
    ASSERT_NE(w1, nullptr);
    ASSERT_NE(w2, nullptr);
    for (bool dual : {false, true})
        for (double scale : {1.0, 2.0})
        {
            Set(lfo, "st", dual ? 1.0f : 0.0f);
            Set(lfo, "md", 1.0f);
            Set(lfo, "wi", 0.4f);
            w1->SetResource(library->GetSingleCycleWaveform(0), true);
            // The fourth waveform, or the last one in a smaller library: with two waveforms this
            // is index 1, still different from the first panel's 0.
            w2->SetResource(library->GetSingleCycleWaveform(std::min(count - 1, 3)), true);
            // The chooser's 240 x 88 pixels with a border of 8 on each side.
            SOffscreenFrame f(CRect(0, 0, 256, 104), scale);
            f.frame->setBackgroundColor(drawtest::kBackground);
            ASSERT_NE(Build(f.frame, scale > 1), nullptr);
            f.platform->render(true);
            // Two layouts at two scales make four golden images, from "lfo_chooser_single" to
            // "lfo_chooser_dual@2x".
            const std::string name = std::string(dual ? "lfo_chooser_dual" : "lfo_chooser_single") + (scale > 1 ? "@2x" : "");
            drawtest::ExpectMatchesGolden(f.platform->getBitmap(), name);
        }
}

// A chooser built by the view factory takes every bound value, also where neighbouring parameters
// share one (the LFO's defaults are mostly 0 and 1): an entry left unread would hand the preview
// a noise of -1, whose random draws made the same fresh chooser look different each time.
TEST_F(LfoWaveformViewTest, AFreshChooserTakesEveryValueAndDrawsTheSamePixelsEachTime)
{
    // Holds a copy of each round's picture, because the frame it came from is closed at the end of
    // the round.
    std::vector<SharedPointer<COffscreenContext>> shots;
    // The rounds draw 1000 and 2000 random numbers before rendering, so the generator stands at a
    // different place each time and a picture that depended on it would differ.
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        SOffscreenFrame f {CRect(0, 0, 400, 200)};
        CLFODualWaveformView* view = Build(f.frame, false, false);
        ASSERT_NE(view, nullptr);
        // Waveform parameters are left out because their value is an index and not a number from 0
        // to 1.
        for (int i = 0; i < view->GetParameterCount(); ++i)
            if (CParameter* p = view->GetParameterAt(i); p && p->GetType() != PT_WAVEFORM)
                EXPECT_FLOAT_EQ(view->GetModulatedValue(i), std::clamp(p->GetScaledValue(), 0.0f, 1.0f))
                    << p->GetId();
        // Whatever else drew random numbers in between.
        for (int k = 0; k < 1000 * (round + 1); ++k)
            VelmoraRand();
        f.platform->render(true);
        auto copy = COffscreenContext::create(nullptr, 400, 200, 1.0);
        copy->beginDraw();
        copy->drawBitmap(f.platform->getBitmap(), CRect(0, 0, 400, 200), CPoint(0, 0));
        copy->endDraw();
        shots.push_back(copy);
        // Closing a frame also releases it, so the pointer is cleared and nothing can reach the
        // closed frame through it.
        f.frame->close();
        f.frame = nullptr;
    }
    int differing = 0;
    EXPECT_EQ(testsupport::CompareBitmaps(shots[0]->getBitmap()->getPlatformBitmap(),
                                          shots[1]->getBitmap()->getPlatformBitmap(), &differing),
              0);
    // No tolerance: a single pixel that differs between the rounds fails the test.
    EXPECT_EQ(differing, 0);
}
