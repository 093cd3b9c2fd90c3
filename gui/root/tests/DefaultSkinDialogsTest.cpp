// The dialogs of the two installed skins: each opens through the editor root's own routine from
// the skin's own template (no other skin's stands in), builds without a failed look-up, holds
// the controls and views its dialog editor looks up, passes the visual checks and draws as its
// golden image shows, at 100 % and 200 %.
#include "gui/root/tests/DefaultSkinSupport.h"
#include "gui/root/tests/SkinVisualChecks.h"

#include "gui/controls/PianoKeyView.h"
#include "gui/editors/SampleRegionsView.h"
#include "gui/framework/ControlGroup.h"
#include "gui/framework/DialogContainer.h"
#include "gui/modviews/ModulationSourceButton.h"
#include "presettree/ChunkTypes.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/ParameterKinds.h"
#include "waves/WaveformParameter.h"

#include <cmath>
#include <functional>

using namespace defaultskin;

namespace
{
// A dialog: how the root opens it, the name of its golden images, and what its dialog editor
// finds in it: controls by parameter index of a node, views by name in that node's editor, and
// views of a class.
struct SDialog
{
    const char* name;
    const char* golden;
    std::function<void()> open;
    int nodeType = -1;
    std::vector<int> controls;
    std::vector<const char*> views;
    const char* viewClass = nullptr;
};

class DefaultSkinDialogsTest : public DefaultSkinTest
{
protected:
    void SetUp() override
    {
        DefaultSkinTest::SetUp();
        knob = FirstModulateable(synth->GetRoot()->GetLayer(0));
        ASSERT_NE(knob, nullptr);
    }
    // The browsers opened here leave their place in the process; later tests read the settings.
    void TearDown() override
    {
        DefaultSkinTest::TearDown();
        CVelmora3Editor::ForgetWaveformBrowserPlaceForTests();
    }
    // The first parameter below node that passes the test.
    static CParameter* FindParameter(CChunkInstance* node, const std::function<bool(CParameter*)>& test)
    {
        for (int i = 0; node && i < node->GetParameterCount(); ++i)
            if (CParameter* p = node->GetParameter(i); p && p->GetOwner() == node && test(p))
                return p;
        for (int i = 0; node && i < node->GetChildCount(); ++i)
            if (CParameter* p = FindParameter(node->GetChild(i), test))
                return p;
        return nullptr;
    }
    CParameter* Waveform() const
    {
        CParameter* p = FindParameter(synth->GetRoot()->GetLayer(0),
                                      [](CParameter* q) { return dynamic_cast<CWaveformParameter*>(q) != nullptr; });
        return p ? p : knob;
    }
    CParameter* Vintage() const
    {
        return FindParameter(synth->GetRoot()->GetLayer(0), [](CParameter* q) {
            auto* v = dynamic_cast<CVintageParameter*>(q);
            return v && v->IsVintage();
        });
    }
    CControl* SourceButton() const
    {
        std::vector<CModulationSourceButton*> buttons;
        CollectViews<CModulationSourceButton>(editor->GetFrame(), buttons);
        return buttons.empty() ? nullptr : buttons.front();
    }
    CChunkInstance* Child(int type) const { return synth->GetRoot()->FindChildOfType(type); }
    CChunkInstance* Sequencer() const
    {
        auto* layer = dynamic_cast<CLayerChunkInstance*>(synth->GetRoot()->GetLayer(0));
        return layer ? layer->GetSequencer() : nullptr;
    }
    // The dialog's own pixels out of the drawn window.
    static SharedPointer<COffscreenContext> Crop(CBitmap* window, const CRect& r)
    {
        auto ctx = COffscreenContext::create(nullptr, r.getWidth(), r.getHeight(), 1.0);
        ctx->beginDraw();
        ctx->drawBitmap(window, CRect(0, 0, r.getWidth(), r.getHeight()), r.getTopLeft());
        ctx->endDraw();
        return ctx;
    }
    std::vector<SDialog> Dialogs()
    {
        auto show = [this](const char* name, bool modal) {
            return [=, this] { editor->ShowDialog(name, nullptr, -1, -1, 0, 0, modal, false, nullptr, 0, 0); };
        };
        auto range = [](int first, int last) {
            std::vector<int> out;
            for (int i = first; i <= last; ++i)
                out.push_back(i);
            return out;
        };
        std::vector<int> sample = range(0, 3);
        for (int i : range(5, 71))
            sample.push_back(i);
        std::vector<int> waveform = range(0, 12);
        for (int i : range(14, 23))
            waveform.push_back(i);
        return {
            {"Edit Parameter Value", "value", [this] { editor->ShowParameterValueDialog(knob, nullptr); },
             CT_MAIN_DIALOG, {83, 84}},
            {"Edit Target Modulations", "target_modulations",
             [this] { editor->ShowParameterModulationsDialog(knob, nullptr); }, -1, {}, {}, "CModMatrixViewContainer"},
            {"Edit Source Modulations", "source_modulations",
             [this] { editor->ShowSourceModulationsDialog(dynamic_cast<CBaseControl*>(SourceButton())); }, -1, {}, {},
             "CModMatrixViewContainer"},
            {"Voice Modifier Dialog", "voice_modifiers",
             [this] {
                 // Offsets of our own: drawn ones are random, and the image would change each run.
                 CChunkInstance* module = Vintage()->GetOwner();
                 for (int i = 0; i < module->GetParameterCount(); ++i)
                     if (auto* v = dynamic_cast<CVintageParameter*>(module->GetParameter(i)); v && v->IsVintage())
                     {
                         v->SetOffsetCount(CVintageParameter::kMaxOffsets);
                         for (int k = 0; k < CVintageParameter::kMaxOffsets; ++k)
                             v->SetOffset(k, 0.8f * std::sin(0.9f * float(k + i)));
                     }
                 editor->ShowVoiceModifiersDialog(Vintage(), nullptr);
             },
             CT_VOICE_MODIFIERS_EDITOR, {0, 1}},
            {"Waveform Browser Dialog", "waveform_browser",
             [this] { editor->ShowWaveformBrowserDialog(Waveform(), nullptr, nullptr); }, CT_WAVEFORM_BROWSER,
             {0, 1, 2, 4, 5, 6}},
            {"Sample Editor", "sample_editor", [this] { editor->ShowSampleEditorDialog(Waveform(), nullptr); },
             CT_SAMPLE_EDITOR, sample},
            {"Waveform Editor", "waveform_editor", [this] { editor->ShowWaveformEditorDialog(Waveform(), nullptr); },
             CT_WAVEFORM_EDITOR, waveform},
            // The processor pages are built as they are shown: the shown one and the two views.
            {"Wavetable Editor", "wavetable_editor",
             [this] { editor->ShowWavetableEditorDialog(Waveform(), nullptr); }, CT_WAVETABLE_EDITOR,
             {0, 2, 9, 11, 12, 13, 14, 15, 69, 70, 71, 72}, {"mvProcessor", "mvSpectrum"}},
            {"Task Dialog", "task", [this] { editor->ShowTaskDialog("Adding files", {}); }, CT_TASK_DIALOG, {0, 1}},
            {"About Dialog", "about",
             [this] {
                 editor->ShowAboutDialog(true);
                 // The version line the dialog shows.
                 auto* version = dynamic_cast<CStringParameter*>(Child(CT_ABOUT_DIALOG)->FindParameter("VT"));
                 ASSERT_NE(version, nullptr);
                 EXPECT_EQ(std::string(version->GetText()).rfind("Version ", 0), 0u) << version->GetText();
             },
             CT_ABOUT_DIALOG, {0, 2, 3, 4, 5, 6, 10, 11}},
            {"MIDI Banks Dialog", "midi_banks",
             [this] {
                 editor->ShowDialog("MIDI Banks Dialog", Child(CT_MIDI_BANKS_DIALOG), -1, -1, -1, -1, false, false,
                                    nullptr, 0, 0);
             },
             CT_MIDI_BANKS_DIALOG, range(0, 9)},
            {"Add Attribute", "add_attribute", show("Add Attribute", true), CT_MAIN_DIALOG, {29, 30}},
            {"Add Style", "add_style", show("Add Style", true), CT_MAIN_DIALOG, {31, 32}},
            // Every setting of the sequencer the step engine or the pattern view reads, beside the pattern.
            {"Seq Dialog", "sequencer",
             [this] {
                 Sequencer()->FindParameter("md")->SetIntValue(0);
                 editor->ShowDialog("Seq Dialog", Sequencer(), -1, -1, 0, 0, true, false, nullptr, 0, 0);
             },
             CT_SEQUENCER, {0, 1, 2, 3, 4, 5, 6, 8, 9, 11, 12, 17, 18, 19, 20, 21, 22, 24, 29, 30}, {},
             "CSeqPatternView"},
            {"Master Sequence Dialog", "master_sequence",
             [this] {
                 Sequencer()->FindParameter("md")->SetIntValue(3);
                 editor->ShowDialog("Seq Dialog", Sequencer(), -1, -1, 0, 0, true, false, nullptr, 0, 0);
             },
             CT_MASTER_SEQUENCE_EDITOR, {0, 1, 2, 3, 4, 15}, {}, "CPatternKeyView"},
        };
    }
    // Whether the parameter's control group of the node's editor holds a view inside the dialog.
    static bool HasControlInside(CChunkInstance* node, int index, CView* dialog)
    {
        CBaseEditor* e = node ? EditorOf(node) : nullptr;
        CControlGroup* group = e ? e->FindControlGroup(index) : nullptr;
        for (int i = 0; group && i < group->GetCount(); ++i)
            for (CView* v = group->GetControl(i); v; v = v->getParentView())
                if (v == dialog)
                    return true;
        return false;
    }
    static bool HasViewOfClass(CView* view, const char* className)
    {
        if (view->isTypeOf(className))
            return true;
        auto* container = dynamic_cast<CViewContainer*>(view);
        if (!container)
            return false;
        for (CView* child : container->getChildren())
            if (HasViewOfClass(child, className))
                return true;
        return false;
    }
};

// What each dialog editor looks up is there, inside the dialog, in both skins.
TEST_F(DefaultSkinDialogsTest, EveryDialogHoldsWhatItsEditorLooksUp)
{
    ASSERT_NE(Vintage(), nullptr);
    ASSERT_NE(Sequencer(), nullptr);
    for (const SInstalledSkin& installed : kInstalledSkins)
    {
        SCOPED_TRACE(installed.name);
        ASSERT_TRUE(OpenWith(installed.name, 100));
        for (int i = 0; i < 3; ++i)
        {
            Render();
            editor->Idle();
            editor->CloseCurrentDialog();
            editor->Idle();
        }
        for (const SDialog& d : Dialogs())
        {
            SCOPED_TRACE(d.name);
            d.open();
            CDialogViewContainer* dialog = editor->GetCurrentDialog();
            ASSERT_NE(dialog, nullptr);
            CChunkInstance* node = d.nodeType == CT_SEQUENCER ? Sequencer()
                                   : d.nodeType >= 0           ? Child(d.nodeType)
                                                               : nullptr;
            for (int index : d.controls)
                EXPECT_TRUE(HasControlInside(node, index, dialog)) << "parameter " << index;
            for (const char* name : d.views)
            {
                CView* view = node && EditorOf(node) ? EditorOf(node)->FindView(name) : nullptr;
                bool inside = false;
                for (CView* v = view; v && !inside; v = v->getParentView())
                    inside = v == dialog;
                EXPECT_TRUE(inside) << name;
            }
            if (d.viewClass)
                EXPECT_TRUE(HasViewOfClass(dialog, d.viewClass)) << d.viewClass;
            // The root holds the matrix list it filters (the source dialog's only beside a source's button).
            if (std::string(d.name) == "Edit Target Modulations" ||
                (std::string(d.name) == "Edit Source Modulations" && SourceButton()))
                EXPECT_NE(editor->GetDialogMatrix(), nullptr);
            EXPECT_TRUE(IdleUntilTheBatchEnds(*editor));
            editor->CloseCurrentDialog();
            editor->Idle();
        }
        editor->CloseEditorWindow();
    }
}

TEST_F(DefaultSkinDialogsTest, EveryDialogOpensFromItsSkinCleanAndDrawsAsItsGoldenShows)
{
    const std::vector<SDialog> dialogs = Dialogs();
    ASSERT_NE(Vintage(), nullptr);
    ASSERT_NE(Sequencer(), nullptr);
    for (const SInstalledSkin& installed : kInstalledSkins)
        for (const int percent : {100, 200})
        {
            SCOPED_TRACE(DisplayName(installed.name, percent));
            ASSERT_TRUE(OpenWith(installed.name, percent));
            // The window's first draws may bring the About dialog: it goes first.
            for (int i = 0; i < 3; ++i)
            {
                Render();
                editor->Idle();
                editor->CloseCurrentDialog();
                editor->Idle();
            }
            ASSERT_EQ(editor->GetCurrentDialog(), nullptr);
            for (const SDialog& d : dialogs)
            {
                SCOPED_TRACE(d.name);
                // The skin's own template, so no other skin stands in for it.
                ASSERT_NE(Layout()->FindDialog(d.name), nullptr);
                std::vector<std::string> missing;
                {
                    skintest::CAuditRecorder audit;
                    d.open();
                    missing = audit.entries;
                }
                CDialogViewContainer* dialog = editor->GetCurrentDialog();
                ASSERT_NE(dialog, nullptr);
                EXPECT_STREQ(dialog->GetDialogName(), d.name);
                EXPECT_TRUE(missing.empty()) << Listed(missing);
                CBitmap* window = Render();
                ASSERT_NE(window, nullptr);
                ASSERT_EQ(editor->GetCurrentDialog(), dialog);
                skinchecks::SOptions options;
                options.scale = percent / 100.0;
                const auto findings = skinchecks::CheckViewTree(dialog, options);
                EXPECT_TRUE(findings.empty()) << skinchecks::Describe(findings);
                CRect placed = dialog->getViewSize();
                if (CView* parent = dialog->getParentView())
                {
                    CPoint origin(0, 0);
                    parent->localToFrame(origin);
                    placed.offset(origin.x, origin.y);
                }
                auto image = Crop(window, placed);
                const std::string golden = std::string("skin_") + installed.tag + "_dialog_" + d.golden +
                                           (percent == 100 ? "" : "_200");
                // Two of them are the README's pictures of the dialogs.
                if (golden == "skin_tranquil_dialog_sample_editor" || golden == "skin_default_dialog_master_sequence")
                    ExpectGoldenAndDocument(image->getBitmap(), golden);
                else
                    ExpectGolden(image->getBitmap(), golden);
                // An empty batch ends on the next idle passes; the dialog goes with it.
                EXPECT_TRUE(IdleUntilTheBatchEnds(*editor));
                editor->CloseCurrentDialog();
                editor->Idle();
                EXPECT_EQ(editor->GetCurrentDialog(), nullptr);
            }
            editor.reset();
        }
}
// The sample editor's keyboard lies under the regions map it belongs to and its keys fill its width.
TEST_F(DefaultSkinDialogsTest, TheSampleEditorsKeyboardSpansItsRegionsMap)
{
    for (const SInstalledSkin& installed : kInstalledSkins)
        for (const int percent : {100, 200})
        {
            SCOPED_TRACE(DisplayName(installed.name, percent));
            ASSERT_TRUE(OpenWith(installed.name, percent));
            for (int i = 0; i < 3; ++i)
            {
                Render();
                editor->Idle();
                editor->CloseCurrentDialog();
                editor->Idle();
            }
            editor->ShowSampleEditorDialog(Waveform(), nullptr);
            CDialogViewContainer* dialog = editor->GetCurrentDialog();
            ASSERT_NE(dialog, nullptr);
            std::vector<CPianoKeyView*> keyboards;
            std::vector<CSampleRegionsView*> maps;
            CollectViews<CPianoKeyView>(dialog, keyboards);
            CollectViews<CSampleRegionsView>(dialog, maps);
            ASSERT_EQ(keyboards.size(), 1u);
            ASSERT_EQ(maps.size(), 1u);
            const CRect keys = keyboards[0]->getViewSize(), map = maps[0]->getViewSize();
            EXPECT_EQ(keys.left, map.left);
            EXPECT_EQ(keys.right, map.right);
            EXPECT_GE(keys.top, map.bottom);
            EXPECT_LE(keys.top - map.bottom, 8.0 * percent / 100.0);
            // The keys laid out run from the left edge to within a key of the right one.
            CCoord left = keys.right, right = keys.left;
            for (int note = keyboards[0]->GetFirstKey(); note <= keyboards[0]->GetLastKey(); ++note)
            {
                const CRect& r = keyboards[0]->GetKeyRect(note);
                if (r.getWidth() <= 0 || r.right <= keys.left || r.left >= keys.right)
                    continue;
                left = std::min(left, r.left);
                right = std::max(right, r.right);
            }
            EXPECT_LE(left, keys.left);
            EXPECT_GE(right, keys.right - 16.0 * percent / 100.0);
            editor->CloseCurrentDialog();
            editor->Idle();
            editor.reset();
        }
}

// A template placed under a name in a node's editor is a plain container that cannot take its
// name back: closing the window must not leave the editor holding the name of a view that went.
TEST_F(RootEditorTest, ClosingTheWindowLeavesNoNameOfAGoneViewInAnyEditor)
{
    const std::string interfaces = R"(
<CTemplate name="panel"><CViewContainer right="120" bottom="40" backgroundStyle="Panel"/></CTemplate>
<CDialog name="Main Dialog" dataChunk="Master">
  <CFrame left="0" top="0" right="320" bottom="200" backgroundStyle="Back">
    <CTemplateContainer template="panel" parameterGroupId="L" id="layerPanel" left="8" top="8"/>
    <CMultiKnob controlId="$K" left="16" top="64" right="64" bottom="112" backgroundImageId="Knob"/>
  </CFrame>
</CDialog>)";
    InstallSkin(interfaces);
    CChunkInstance* layers = synth->GetRoot()->FindChild("L");
    ASSERT_NE(layers, nullptr);
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        ASSERT_TRUE(Open());
        ASSERT_NE(EditorOf(layers), nullptr);
        EXPECT_NE(EditorOf(layers)->FindView("layerPanel"), nullptr);
        editor->CloseEditorWindow();
        EXPECT_EQ(EditorOf(layers)->FindView("layerPanel"), nullptr);
    }
    editor.reset();
}
}  // namespace
