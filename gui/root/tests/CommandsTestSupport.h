// What the tests of the editor's commands share: a started engine with its preset manager and
// settings, file dialogs answered from the test, the preset files of a test folder.
#pragma once
#include "gui/root/tests/RootTestSupport.h"

#include <fstream>
#include <iterator>

#include "content/PresetManager.h"
#include "content/UserManager.h"
#include "engine/MidiSynthEngine.h"
#include "foundation/Hash.h"
#include "foundation/Platform.h"
#include "platform/vstgui/CNewFileSelector.h"
#include "platform/vstgui/IPlatformDropdown.h"
#include "presettree/ChunkTypes.h"

namespace roottest
{
class CommandsEditorTest : public RootEditorTest
{
protected:
    void SetUp() override
    {
        RootEditorTest::SetUp();
        engine = CMidiSynthEngine::GetInstance(0, 1, 0, 0, 44100, nullptr);
        ASSERT_NE(engine, nullptr);
        engine->Release();
        synth = std::make_unique<CMidiSynthPlugin>(engine, 44100, 0);
        ASSERT_NE(synth->GetRoot(), nullptr);
    }
    void TearDown() override
    {
        PlatformHooks::menuHandler() = nullptr;
        CNewFileSelector::setHandler(nullptr);
        SetShellOpenProgram(nullptr);
        if (CUserManager* users = GetUserManager())
            users->SetEmailAddress("");
        editor.reset();
        synth.reset();
        CMidiSynthEngine::ReleaseInstance();
        RootEditorTest::TearDown();
    }
    // Answers every file or folder dialog with the path, or cancels when it is empty.
    void AnswerDialogsWith(const std::string& path)
    {
        CNewFileSelector::setHandler([path](const CNewFileSelector&, std::vector<std::string>& chosen) {
            if (path.empty())
                return false;
            chosen.push_back(path);
            return true;
        });
    }
    // A preset file of the current sound, known to the preset manager; its record.
    const SPresetInfo* AddPresetFile(const fs::path& folder, const char* name)
    {
        const fs::path file = folder / (std::string(name) + ".vlpr");
        EXPECT_TRUE(synth->SavePresetFile(file.string().c_str()));
        GetPresetManager()->AddSearchPath(folder.string().c_str(), true, false, true);
        return Listed(file);
    }
    static const SPresetInfo* Listed(const fs::path& file)
    {
        return GetPresetManager()->FindPresetByKey(HashPathNoCase64(file.string().c_str()), 0);
    }
    static std::string Bytes(const fs::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    static void WriteBytes(const fs::path& file, const std::string& bytes)
    {
        std::ofstream out(file, std::ios::binary);
        out << bytes;
    }
    // The editor opened on the plain test skin.
    void OpenEditor()
    {
        InstallSkin();
        ASSERT_TRUE(Open());
    }

    CMidiSynthEngine* engine = nullptr;
};
}  // namespace roottest
