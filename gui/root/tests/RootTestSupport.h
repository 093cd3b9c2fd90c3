// What the editor root's tests share: a synth instance with every sound module, an adapter
// double that records every host hook in order, a scripted message-box handler, and a small skin
// of the test's own installed in the user's Skins folder (at 100 % and the library's larger scales).
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/EngineFolders.h"
#include "engine/MidiSynthPlugin.h"
#include "foundation/MessageBox.h"
#include "foundation/MessageQueue.h"
#include "gui/root/Velmora2Frame.h"
#include "gui/root/Velmora3Editor.h"
#include "gui/skins/SkinList.h"
#include "gui/skins/tests/SkinTestSupport.h"
#include "modules/SoundModules.h"
#include "platform/vstgui/CFrame.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/Parameter.h"
#include "presettree/tests/MetadataRelease.h"
#include "testsupport/GoldenImages.h"

namespace roottest
{
using namespace VSTGUI;
namespace fs = std::filesystem;

// An adapter that records the host hooks in the order the editor root calls them.
class CRecordingAdapter : public CVelmora3Editor
{
public:
    using CVelmora3Editor::CVelmora3Editor;
    void NotifyHostParameterChanged(CParameter* p, float v) override
    {
        hooks.push_back("parameter");
        parameters.push_back(p);
        values.push_back(v);
    }
    void NotifyHostBeginEdit(CParameter*) override { hooks.push_back("begin"); }
    void NotifyHostEndEdit(CParameter*) override { hooks.push_back("end"); }
    void NotifyHostEditorSizeChange(int w, int h) override
    {
        hooks.push_back("size");
        sizes.push_back({w, h});
    }
    void NotifyHostPresetLoad() override { hooks.push_back("preset"); }
    void NotifyHostFrameChange(CFrame* frame) override
    {
        SetFrame(frame);
        hooks.push_back("frame");
        frames.push_back(frame);
    }
    void NotifyHostAutomationChange() override { hooks.push_back("automation"); }
    bool ShowControlContextMenu(CBaseControl* control, CParameter* parameter) override
    {
        contextParameters.push_back(parameter);
        return CVelmora3Editor::ShowControlContextMenu(control, parameter);
    }
    // With recordCommands on, the commands the menus reach are recorded instead of run.
    void RunCommandRow(const SCommandRow& row, int id) override
    {
        commands.push_back({row.first, row.last, id});
        if (!recordCommands)
            CVelmora3Editor::RunCommandRow(row, id);
    }
    int Count(const std::string& hook) const { return int(std::count(hooks.begin(), hooks.end(), hook)); }

    struct SCommand
    {
        int first, last, id;
    };
    bool recordCommands = false;
    std::vector<SCommand> commands;

    std::vector<std::string> hooks;
    std::vector<CFrame*> frames;
    std::vector<std::pair<int, int>> sizes;
    std::vector<CParameter*> parameters;
    std::vector<float> values;
    std::vector<CParameter*> contextParameters;
};

// Message boxes answered from a script (OK when it runs out), each one recorded.
struct SScriptedMessageBoxes
{
    struct SShown
    {
        std::string title, text;
        int type, icon;
    };
    SScriptedMessageBoxes() { SetMessageBoxHandler(&Handle, this); }
    ~SScriptedMessageBoxes() { SetMessageBoxHandler(nullptr, nullptr); }
    static int Handle(const SMessageBoxRequest& r, void* context)
    {
        auto* self = static_cast<SScriptedMessageBoxes*>(context);
        self->shown.push_back({r.title ? r.title : "", r.text ? r.text : "", r.type, r.icon});
        if (self->answers.empty())
            return kMessageBoxResultOk;
        const int a = self->answers.front();
        self->answers.erase(self->answers.begin());
        return a;
    }
    std::vector<SShown> shown;
    std::vector<int> answers;
};

inline const char* const kSections = R"(
<NamedColors>
  <Color name="Back" color="181E2AFF"/><Color name="Panel" color="212939FF"/><Color name="Raised" color="2C364AFF"/>
  <Color name="Outline" color="46546EFF"/><Color name="Accent" color="52B6E6FF"/>
  <Color name="HighlightColor" color="96D6FFFF"/><Color name="Text" color="D6DEEBFF"/>
  <Color name="AccentText" color="0E1420FF"/>
</NamedColors>
<MacroVariables><Macro name="LineWidth" value="1"/><Macro name="RoundRectRadius" value="4"/></MacroVariables>
<Images><Image index="Knob" name="knob.png" numberOfImages="5" width="48" height="48"/></Images>
<Styles>
  <Style name="Back" backColor="Back"/>
  <Style name="Panel" backColor="Panel" frameColor="Outline" lineWidth="1" topLeftRadius="4" topRightRadius="4"
         bottomLeftRadius="4" bottomRightRadius="4" foreColor="Text" fontFamily="DejaVu Sans" fontSize="11"/>
  <Style name="Off" backColor="Raised" frameColor="Outline" lineWidth="1" topLeftRadius="3" topRightRadius="3"
         bottomLeftRadius="3" bottomRightRadius="3" foreColor="Text" fontFamily="DejaVu Sans" fontSize="11"
         textAlign="Center"/>
  <Style name="On" backColor="Accent" frameColor="Accent" lineWidth="1" topLeftRadius="3" topRightRadius="3"
         bottomLeftRadius="3" bottomRightRadius="3" foreColor="AccentText" fontFamily="DejaVu Sans" fontSize="11"
         textAlign="Center"/>
  <Style name="Label" foreColor="Text" fontFamily="DejaVu Sans" fontSize="11" textAlign="Left" transparent="true"/>
</Styles>
)";

// The test skin's main window and dialogs; $MD is the Main Dialog's key path, $K a knob's parameter.
inline const char* const kInterfaces = R"(
<CDialog name="Main Dialog" dataChunk="Master">
  <CFrame left="0" top="0" right="320" bottom="200" backgroundStyle="Back" highlightColor="HighlightColor">
    <CViewContainer left="8" top="8" right="312" bottom="40" backgroundStyle="Panel">
      <COnOffButton controlId="$MD.UNDO" left="8" top="6" right="60" bottom="26" text="Undo" offStyle="Off" onStyle="On"/>
      <COnOffButton controlId="$MD.REDO" left="64" top="6" right="116" bottom="26" text="Redo" offStyle="Off" onStyle="On"/>
      <CTextLabel controlId="$MD.LCPU" left="130" top="6" right="210" bottom="26" textStyle="Label"/>
      <CTextLabel controlId="$MD.LVOI" left="214" top="6" right="296" bottom="26" textStyle="Label"/>
    </CViewContainer>
    <CViewContainer left="8" top="48" right="312" bottom="192" backgroundStyle="Panel">
      <CMultiKnob controlId="$K" left="16" top="16" right="64" bottom="64" backgroundImageId="Knob"/>
      <COnOffButton controlId="$MD.KYBD" left="80" top="16" right="200" bottom="36" text="Keys" offStyle="Off" onStyle="On"/>
      <COnOffButton controlId="$MD.CTAB" left="80" top="44" right="200" bottom="64" text="Tab" offStyle="Off" onStyle="On"/>
    </CViewContainer>
    <CResizeView left="300" top="180" right="320" bottom="200" resizeType="ResizeFrameSize"/>
  </CFrame>
</CDialog>
<CDialog name="Edit Parameter Value" dataChunk="Master">
  <CViewContainer right="160" bottom="64" backgroundStyle="Panel" dialogTitle="Value" headerHeight="16"/>
</CDialog>
<CDialog name="About Dialog" dataChunk="Master">
  <CViewContainer right="200" bottom="100" backgroundStyle="Panel" dialogTitle="About" headerHeight="16"/>
</CDialog>
<CDialog name="Task Dialog" dataChunk="Master">
  <CViewContainer right="200" bottom="80" backgroundStyle="Panel" dialogTitle="Task" headerHeight="16"/>
</CDialog>
)";

class RootEditorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RegisterSoundModules();
        ASSERT_TRUE(metadata.loaded);
        // The folders the skin library reads, inside the test's own home.
        ResolveFolders();
        synth = std::make_unique<CMidiSynthPlugin>(nullptr, 44100, 0);
        ASSERT_NE(synth->GetRoot(), nullptr);
        CSkinList::ReleaseInstance();
        CVelmora2Frame::ResetFirstDrawForTests();
    }
    void TearDown() override
    {
        editor.reset();
        synth.reset();
        CSkinList::ReleaseInstance();
        // A released engine saved its settings in the test's home; the next test starts from the
        // defaults, not from this test's floating windows or skin choice.
        std::error_code ignored;
        char settings[1024] = {};
        GetFolderPath(settings, sizeof(settings), kFolderUserSettingsFile);
        if (settings[0])
            fs::remove(settings, ignored);
        DeleteFolderLocationsFile();
        ClearBaseFolders();
        // Every skin the test installed goes, or the next test in this process finds it.
        for (const fs::path& folder : skinFolders)
            fs::remove_all(folder, ignored);
    }
    static std::string KeyPath(CChunkInstance* node, CChunkInstance* root)
    {
        char path[64] = {};
        node->GetKeyPath(path, root, 32, '.', 0);
        return path;
    }
    // Installs the test skin as "Aurora" in the user's Skins folder; its knob shows the given
    // parameter, by default the first modulateable one no host slot drives.
    void InstallSkin(const std::string& interfaces = kInterfaces, const std::string& name = "Aurora",
                     CParameter* shown = nullptr)
    {
        CMasterChunkInstance* root = synth->GetRoot();
        std::string text = interfaces;
        const std::string md = KeyPath(root->FindChildOfType(CT_MAIN_DIALOG), root);
        knob = shown ? shown : FirstModulateable(root->GetLayer(0));
        ASSERT_NE(knob, nullptr);
        const std::string owner = KeyPath(knob->GetOwner(), root);
        const std::string k = owner.empty() ? std::string(knob->GetId()) : owner + "." + knob->GetId();
        for (size_t at = text.find("$MD"); at != std::string::npos; at = text.find("$MD"))
            text.replace(at, 3, md);
        for (size_t at = text.find("$K"); at != std::string::npos; at = text.find("$K"))
            text.replace(at, 2, k);
        char user[1024] = {};
        GetFolderPath(user, sizeof(user), kFolderUserFiles);
        const fs::path folder = fs::path(user) / "Skins" / name;
        skinFolders.push_back(folder);
        skintest::WriteFile(folder / "interface.xml",
                            skintest::InterfaceXml(name, "<Interfaces>" + text + "</Interfaces>" + kSections));
        skintest::WriteStrip(folder / "knob.png", 48, 48, 5);
        CSkinList::ReleaseInstance();
    }
    // Applies the whole preset again under the tree lock, as a program change's load ends.
    void ApplyWholePreset()
    {
        synth->LockPresetTree();
        CComplexMidiSynthPreset* preset = synth->GetPreset();
        preset->GetMasterChunkInstance()->SetReapplyQueue({preset->GetMasterChunkInstance()});
        preset->ApplyPendingChanges();
        synth->UnlockPresetTree();
    }
    static CParameter* FirstModulateable(CChunkInstance* node)
    {
        if (!node)
            return nullptr;
        for (int i = 0; i < node->GetParameterCount(); ++i)
            if (CParameter* p = node->GetParameter(i); p && p->GetType() == PT_MODULATEABLE && p->GetHostSlot() < 0)
                return p;
        for (int i = 0; i < node->GetChildCount(); ++i)
            if (CParameter* p = FirstModulateable(node->GetChild(i)))
                return p;
        return nullptr;
    }
    // Selects the skin of that display name ("Aurora-200%") as the preset's own skin.
    void ChooseSkin(const char* displayName)
    {
        CSkinList* list = CSkinList::GetInstance();
        const int index = list->IndexOfSkin(displayName);
        ASSERT_GE(index, 0) << displayName;
        synth->GetRoot()->FindParameter("SSEL")->SetValue(float(index), false, true);
    }
    void MakeEditor()
    {
        editor = std::make_unique<CRecordingAdapter>(synth.get());
        editor->SetPlatformType(PlatformType::kOffscreen);
        editor->SetMonitorSize(800, 600);
    }
    bool Open()
    {
        if (!editor)
            MakeEditor();
        const bool opened = editor->OpenEditorWindow(nullptr);
        for (const auto& shown : boxes.shown)
            if (!opened)
                ADD_FAILURE() << shown.text;
        return opened;
    }
    COffscreenPlatformFrame* Platform() const
    {
        return editor && editor->GetFrame()
                   ? static_cast<COffscreenPlatformFrame*>(editor->GetFrame()->getPlatformFrame())
                   : nullptr;
    }
    // The MIDI messages the editor posted towards the audio thread, in order.
    std::vector<SMidiEventPayload> TakeMidi()
    {
        std::vector<SMidiEventPayload> out;
        while (SQueueMessage* m = synth->GetMidiInputQueue()->Read())
            if (m->type == kMsgMidiEvent)
            {
                SMidiEventPayload e;
                std::memcpy(&e, m->payload, sizeof(e));
                out.push_back(e);
            }
        return out;
    }

    testfolders::SInstalledMetadata metadata;
    std::unique_ptr<CMidiSynthPlugin> synth;
    std::unique_ptr<CRecordingAdapter> editor;
    SScriptedMessageBoxes boxes;
    std::vector<fs::path> skinFolders;
    CParameter* knob = nullptr;
};

// Idle passes until a task batch has ended; its worker may be slow on a loaded machine.
inline bool IdleUntilTheBatchEnds(CVelmora3Editor& editor)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (editor.IsTaskBatchRunning() && std::chrono::steady_clock::now() < deadline)
    {
        editor.Idle();
        std::this_thread::yield();
    }
    return !editor.IsTaskBatchRunning();
}

inline void ExpectGolden(CBitmap* bitmap, const std::string& name)
{
    testsupport::ExpectMatchesGolden(bitmap, VELMORA_TEST_DATA_DIR, name);
}
}  // namespace roottest
