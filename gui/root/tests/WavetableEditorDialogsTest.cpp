// The wavetable editor dialog opened through the editor root for a wavetable oscillator's
// waveform parameter: its editor edits that parameter's wavetable with the views of the test
// skin's dialog, closes with the dialog, and draws in the skin's dialog.
#include "gui/root/tests/RootTestSupport.h"

#include "engine/MidiSynthEngine.h"
#include "gui/editors/WavetableEditorDialog.h"
#include "gui/framework/DialogContainer.h"
#include "gui/editors/WavetableViews.h"
#include "presettree/ChunkTypes.h"
#include "presettree/DialogStates.h"
#include "presettree/GlobalSettingIds.h"
#include "presettree/ContainerChunkInstance.h"
#include "presettree/LayerChunkInstance.h"
#include "waves/VelmoraWavetable.h"
#include "waves/WaveTableManager.h"
#include "waves/WaveformParameter.h"
#include "waves/WaveformProcessor.h"

using namespace roottest;

namespace
{
const char kWavetableInterfaces[] = R"(
<CDialog name="Main Dialog" dataChunk="Master">
  <CFrame left="0" top="0" right="320" bottom="200" backgroundStyle="Back" highlightColor="HighlightColor"/>
</CDialog>
<CDialog name="About Dialog" dataChunk="Master">
  <CViewContainer right="200" bottom="100" backgroundStyle="Panel" dialogTitle="About" headerHeight="16"/>
</CDialog>
<CDialog name="Wavetable Editor" dataChunk="Wavetable Editor">
  <CViewContainer left="0" top="0" right="320" bottom="200" backgroundStyle="Back">
    <CWavetableWaveformEditorView left="8" top="8" right="312" bottom="96" backStyle="Panel" lineWidth="1.5"
        lineColor="52B6E650" lineColor2="52B6E6FF" gridColor="46546EFF" pointBackColor="2C364AFF"
        pointFrameColor="96D6FFFF" waveIndexColor="96D6FF40"/>
    <CWavetableKeyframeView left="8" top="102" right="312" bottom="192" backStyle="Panel" itemStyle="Off"
        bypassOnStyle="On" bypassOffStyle="Off" keyframeColor="F2A440FF" gridColor="788CAAFF" listboxWidth="96"/>
  </CViewContainer>
</CDialog>
)";

class WavetableEditorDialogsTest : public RootEditorTest
{
protected:
    void SetUp() override
    {
        RootEditorTest::SetUp();
        // The wave library lives with a started engine.
        engine = CMidiSynthEngine::GetInstance(0, 1, 0, 0, 44100, nullptr);
        ASSERT_NE(engine, nullptr);
        engine->Release();
        synth = std::make_unique<CMidiSynthPlugin>(engine, 44100, 0);
        library = GetWaveTableManager();
        ASSERT_NE(library, nullptr);
        auto* layer = dynamic_cast<CContainerChunkInstance*>(synth->GetRoot()->GetLayerNode(0));
        auto* modules = layer ? dynamic_cast<CCollectionChunkInstance*>(layer->FindChildOfType(CT_SYNTH_MODULES)) : nullptr;
        ASSERT_NE(modules, nullptr);
        {
            // As the editor's structural edits take them: the wave library's lock before the
            // tree's (the new oscillator loads its wavetable under the tree lock).
            CWaveLibraryScope order(library);
            osc = modules->AddNewItem(CT_WAVETABLE_OSCILLATOR, -1, true, true);
        }
        ASSERT_NE(osc, nullptr);
        wave = dynamic_cast<CWaveformParameter*>(osc->GetParameter(43));
        ASSERT_NE(wave, nullptr);
        // The oscillator's own wavetable: a sine source, a shaper and the Master Filter.
        table = new CVelmoraWavetable(library, 0, 0);
        table->SetFrameCount(32);
        table->InsertProcessor(3, 1, true);
        CWaveformParameter::KeepUnlistedResource(table);
        {
            CWaveLibraryScope order(library);
            synth->GetRoot()->LockTree();
            wave->SetResource(table, true);
            synth->GetRoot()->UnlockTree();
        }
    }
    CWavetableEditorDialogEditor* DialogEditor() const
    {
        CDialogViewContainer* dialog = editor ? editor->GetCurrentDialog() : nullptr;
        CChunkInstance* node = dialog ? dialog->GetChunkInstance(true) : nullptr;
        return dynamic_cast<CWavetableEditorDialogEditor*>(node ? EditorOf(node) : nullptr);
    }
    bool OpenWithoutAbout()
    {
        if (!Open())
            return false;
        // The first draw's About dialog out of the way.
        Platform()->render(true);
        editor->Idle();
        editor->CloseCurrentDialog();
        editor->Idle();
        return true;
    }

    void TearDown() override
    {
        editor.reset();
        synth.reset();
        CMidiSynthEngine::ReleaseInstance();
        RootEditorTest::TearDown();
    }

    CMidiSynthEngine* engine = nullptr;
    CWaveTableManager* library = nullptr;
    CChunkInstance* osc = nullptr;
    CWaveformParameter* wave = nullptr;
    CVelmoraWavetable* table = nullptr;
};
}  // namespace

TEST_F(WavetableEditorDialogsTest, TheChoosersEntryOpensTheDialogOnTheParametersWavetableUntilItCloses)
{
    InstallSkin(kWavetableInterfaces);
    ASSERT_TRUE(OpenWithoutAbout());
    editor->ShowWavetableEditorDialog(wave);
    CDialogViewContainer* dialog = editor->GetCurrentDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_STREQ(dialog->GetDialogName(), "Wavetable Editor");
    CWavetableEditorDialogEditor* dialogEditor = DialogEditor();
    ASSERT_NE(dialogEditor, nullptr);
    // The oscillator's own wavetable is edited in place, its source selected.
    EXPECT_EQ(dialogEditor->GetWavetable(), table);
    EXPECT_EQ(dialogEditor->GetCurrentProcessorIndex(), 0);
    auto* rows = dynamic_cast<CWavetableKeyframeView*>(dialogEditor->GetView(CWavetableEditorChunkInstance::kKv));
    ASSERT_NE(rows, nullptr);
    rows->LayOut();
    EXPECT_EQ(int(rows->GetMarkers().size()),
              table->GetProcessor(0)->GetKeyframeCount() + table->GetProcessor(1)->GetKeyframeCount() +
                  table->GetProcessor(2)->GetKeyframeCount());
    // A second open while it shows changes nothing; closing ends the editing.
    editor->ShowWavetableEditorDialog(wave);
    EXPECT_EQ(editor->GetCurrentDialog(), dialog);
    editor->CloseCurrentDialog();
    editor->Idle();
    EXPECT_EQ(editor->GetCurrentDialog(), nullptr);
    EXPECT_FALSE(dialogEditor->IsEditing());
    EXPECT_EQ(wave->GetResource(), table);
}

TEST_F(WavetableEditorDialogsTest, TheDialogsViewsDrawInTheSkinsDialogAtBothScales)
{
    InstallSkin(kWavetableInterfaces);
    for (const char* name : {"Aurora", "Aurora-200%"})
    {
        // The preset's choice of skin, not the engine's.
        engine->SetGlobalSetting(kSettingSkin, 0);
        ChooseSkin(name);
        editor.reset();
        ASSERT_TRUE(OpenWithoutAbout()) << name;
        const int k = std::string(name) == "Aurora" ? 1 : 2;
        EXPECT_EQ(editor->GetFrame()->getViewSize(), CRect(0, 0, 320 * k, 200 * k));
        editor->ShowWavetableEditorDialog(wave);
        CWavetableEditorDialogEditor* dialogEditor = DialogEditor();
        ASSERT_NE(dialogEditor, nullptr) << name;
        // The shaper's first keyframe selected: its marker is highlighted, its page shown.
        dialogEditor->SelectKeyframe(1, 0);
        dialogEditor->SetCurrentFrame(12, true);
        Platform()->render(true);
        ExpectGolden(Platform()->getBitmap(), k == 1 ? "wavetable_editor" : "wavetable_editor_200");
        editor->CloseCurrentDialog();
        editor->Idle();
        editor->CloseEditorWindow();
    }
}
