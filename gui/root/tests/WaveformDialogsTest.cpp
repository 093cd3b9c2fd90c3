// The waveform dialogs opened through the editor root: the waveform editor binds to the
// oscillator's waveform when its dialog opens and hands the library's waveform back when it
// closes unedited; the browser binds to its chooser's waveform, titled after the module, and
// follows the next chooser that asks for it.
#include "gui/root/tests/RootTestSupport.h"

#include "engine/MidiSynthEngine.h"
#include "gui/editors/WaveformBrowser.h"
#include "gui/editors/WaveformEditorDialog.h"
#include "gui/framework/BaseControl.h"
#include "gui/framework/DialogContainer.h"
#include "presettree/ContainerChunkInstance.h"
#include "presettree/LayerChunkInstance.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/WaveTableManager.h"
#include "waves/WaveformParameter.h"

using namespace roottest;

namespace
{
// Appended to kInterfaces by each test. Both dialogs are bare panels with no child views, so the
// tests can check binding, ownership and closing but not what the dialogs draw.
const char kWaveformDialogs[] = R"(
<CDialog name="Waveform Editor" dataChunk="Master"><CViewContainer right="200" bottom="100" backgroundStyle="Panel"/></CDialog>
<CDialog name="Waveform Browser Dialog" dataChunk="Master"><CViewContainer right="120" bottom="80" backgroundStyle="Panel"/></CDialog>
)";

// Gives each test its own plugin on a started engine. The skin, the editor window and the
// oscillators are left to the test body, which installs the skin before it calls Open.
class WaveformDialogsTest : public RootEditorTest
{
protected:
    // A started engine brings the wave library of the installed content.
    void SetUp() override
    {
        RootEditorTest::SetUp();
        // A failed assertion here skips the test body, but GoogleTest still runs TearDown, which
        // therefore has to cope with a synth that was not created.
        CMidiSynthEngine* engine = CMidiSynthEngine::GetInstance(0, 1, 0, 0, 44100, nullptr);
        ASSERT_NE(engine, nullptr);
        // The pointer is still passed to the plugin after this call, so the engine has to outlive
        // it; TearDown ends the instance through ReleaseInstance.
        engine->Release();
        synth = std::make_unique<CMidiSynthPlugin>(engine, 44100, 0);
        ASSERT_NE(synth->GetRoot(), nullptr);
    }
    void TearDown() override
    {
        // Teardown runs in reverse order of creation: the editor goes before the plugin it shows,
        // the plugin before the engine it was built on, and the base fixture last.
        editor.reset();
        synth.reset();
        CMidiSynthEngine::ReleaseInstance();
        RootEditorTest::TearDown();
    }
    // Adds the oscillator to the synth modules of layer 0. A missing layer or collection gives
    // null instead of a crash, so callers assert the result before using it.
    CChunkInstance* AddOscillator()
    {
        auto* layer = dynamic_cast<CContainerChunkInstance*>(synth->GetRoot()->GetLayerNode(0));
        auto* modules = layer ? dynamic_cast<CCollectionChunkInstance*>(layer->FindChildOfType(CT_SYNTH_MODULES))
                              : nullptr;
        return modules ? modules->AddNewItem(CT_BASIC_OSCILLATOR, -1, true, true) : nullptr;
    }
    // Dereferences osc, so it must not be null. The result is null if parameter 40 is not a
    // waveform parameter.
    static CWaveformParameter* Wave(CChunkInstance* osc)
    {
        return dynamic_cast<CWaveformParameter*>(osc->GetParameter(40));
    }
};
}  // namespace

TEST_F(WaveformDialogsTest, TheWaveformEditorBindsWhenItOpensAndHandsTheLibraryWaveformBack)
{
    InstallSkin(std::string(kInterfaces) + kWaveformDialogs);
    ASSERT_TRUE(Open());
    CWaveTableManager* library = GetWaveTableManager();
    ASSERT_NE(library, nullptr);
    ASSERT_GT(library->GetSingleCycleWaveformCount(), 0);
    CChunkInstance* osc = AddOscillator();
    ASSERT_NE(osc, nullptr);
    osc->GetParameter(39)->SetValue(6.0f, false, true);
    Wave(osc)->SetValue(0.0f, false, true);
    // Read only after both parameters are set, because this pointer is the baseline for the
    // identity checks during and after the dialog.
    CResourceObject* original = Wave(osc)->GetResource();
    ASSERT_NE(original, nullptr);

    ASSERT_TRUE(editor->ShowWaveformEditorDialog(Wave(osc), nullptr));
    CChunkInstance* node = synth->GetRoot()->FindChildOfType(CT_WAVEFORM_EDITOR);
    // A missing node or an editor of another type ends up as null here, so the one assertion below
    // covers both.
    auto* dialog = dynamic_cast<CWaveformEditorDialogEditor*>(EditorOf(node));
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->IsBound());
    EXPECT_EQ(dialog->GetWaveformParameter(), Wave(osc));
    // While the dialog is open the parameter holds the dialog's own waveform object, not the
    // library's.
    EXPECT_EQ(Wave(osc)->GetResource(), dialog->GetWaveform());
    EXPECT_NE(Wave(osc)->GetResource(), original);
    editor->CloseCurrentDialog();
    editor->Idle();
    EXPECT_EQ(editor->GetCurrentDialog(), nullptr);
    // The dialog's editor is still read after the close, so this check depends on the object
    // outliving its dialog.
    EXPECT_FALSE(dialog->IsBound());
    EXPECT_EQ(Wave(osc)->GetResource(), original);
}

TEST_F(WaveformDialogsTest, TheBrowserBindsToItsChooserAndFollowsTheNextOne)
{
    InstallSkin(std::string(kInterfaces) + kWaveformDialogs);
    ASSERT_TRUE(Open());
    CChunkInstance* first = AddOscillator();
    CChunkInstance* second = AddOscillator();
    ASSERT_TRUE(first && second);
    // Two controls standing in for the modules' choosers.
    auto chooserA = makeOwned<CBaseControl>(CRect(0, 0, 10, 10), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, nullptr, false, 0);
    auto chooserB = makeOwned<CBaseControl>(CRect(0, 0, 10, 10), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, nullptr, false, 0);
    editor->ShowWaveformBrowserDialog(Wave(first), chooserA.get());
    ASSERT_NE(editor->GetCurrentDialog(), nullptr);
    CChunkInstance* node = synth->GetRoot()->FindChildOfType(CT_WAVEFORM_BROWSER);
    auto* browser = dynamic_cast<CWaveformBrowserDialogEditor*>(EditorOf(node));
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(browser->GetWaveformParameter(), Wave(first));
    // Searching backwards from position 0 can only match at index 0, so this is a prefix test; a
    // title that starts differently gives npos. The module name after the prefix is not compared.
    EXPECT_EQ(browser->GetTitle().rfind("Waveform / Noise / Sample Browser for ", 0), 0u) << browser->GetTitle();
    EXPECT_FALSE(browser->GetVisible().empty());
    editor->ShowWaveformBrowserDialog(Wave(second), chooserB.get());
    // The pointer obtained for the first chooser is reused, which shows that the open browser was
    // rebound and not replaced.
    EXPECT_EQ(browser->GetWaveformParameter(), Wave(second));
    EXPECT_EQ(editor->GetWaveformBrowserOwner(), chooserB.get());
    // Asking again with the same waveform and chooser works as a toggle and closes the browser.
    editor->ShowWaveformBrowserDialog(Wave(second), chooserB.get());
    editor->Idle();
    EXPECT_EQ(editor->GetCurrentDialog(), nullptr);
}

TEST_F(WaveformDialogsTest, AChooserDestroyedWhileTheBrowserStaysIsForgottenBeforeTheNextChooserAsks)
{
    InstallSkin(std::string(kInterfaces) + kWaveformDialogs);
    ASSERT_TRUE(Open());
    CChunkInstance* first = AddOscillator();
    CChunkInstance* second = AddOscillator();
    ASSERT_TRUE(first && second);
    auto chooserA = makeOwned<CBaseControl>(CRect(0, 0, 10, 10), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, nullptr, false, 0);
    auto chooserB = makeOwned<CBaseControl>(CRect(0, 0, 10, 10), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, nullptr, false, 0);
    editor->ShowWaveformBrowserDialog(Wave(first), chooserA.get());
    // Kept to prove by identity, after the handover, that the same dialog is still open.
    CDialogViewContainer* browser = editor->GetCurrentDialog();
    ASSERT_NE(browser, nullptr);
    ASSERT_EQ(editor->GetWaveformBrowserOwner(), chooserA.get());
    // The module of the first chooser goes (its views with it); the browser stays open.
    chooserA = nullptr;
    // Dropping the test's reference destroyed the control, and the editor's record of it must be
    // cleared at that moment, without waiting for Idle.
    EXPECT_EQ(editor->GetWaveformBrowserOwner(), nullptr);
    // The next chooser takes the browser over; nothing reaches the freed one.
    editor->ShowWaveformBrowserDialog(Wave(second), chooserB.get());
    EXPECT_EQ(editor->GetCurrentDialog(), browser);
    EXPECT_EQ(editor->GetWaveformBrowserOwner(), chooserB.get());
    // A chooser the editor no longer records is not told when it goes.
    editor->CloseCurrentDialog();
    editor->Idle();
    EXPECT_EQ(editor->GetWaveformBrowserOwner(), nullptr);
    // Closing must also detach the watcher from a chooser that is still alive, so that its
    // destruction below calls nobody.
    EXPECT_EQ(chooserB->GetDestroyWatcher(), nullptr);
    chooserB = nullptr;
}
