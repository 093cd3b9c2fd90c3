// Saves as a user makes them: "Save Preset As" starts in the user presets folder, the saved file
// is the current preset under the name it was saved as, a factory sound saved as a new file
// becomes the user's own preset, and a plain save of an online preset asks before it replaces a
// local file of the same name.
#include "gui/root/tests/CommandsTestSupport.h"

#include "engine/EngineFolders.h"
#include "foundation/Archive.h"
#include "foundation/Files.h"
#include "foundation/Text.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/FolderIds.h"
#include "presettree/ParameterKinds.h"

using namespace roottest;

namespace
{
class SavePresetsAsTheUsersTest : public CommandsEditorTest
{
protected:
    fs::path UserPresetsFolder() const
    {
        char folder[1024] = {};
        GetFolderPath(folder, sizeof(folder), kFolderUserPresets);
        return ToSystemPath(folder);
    }
    // The sound as the factory bank gives it: the company's author, the factory bank and the
    // factory attribute, current as a preset of the bank file.
    void MakeCurrentFactoryPreset(const char* name)
    {
        CComplexMidiSynthPreset* preset = synth->GetPreset();
        auto* author = dynamic_cast<CStringParameter*>(synth->GetRoot()->FindParameter("PAUT"));
        ASSERT_NE(author, nullptr);
        author->SetValueFromText("Corvane Audio", false);
        preset->SetBank("Factory Presets");
        preset->AddAttribute("Factory");
        preset->AddAttribute("Mono");
        preset->SetPresetName(name);
        std::strcpy(m_factory.name, name);
        std::strcpy(m_factory.bankFile, "/factory/Factory Presets.vlpb");
        std::strcpy(m_factory.author, "Corvane Audio");
        std::strcpy(m_factory.bank, "Factory Presets");
        m_factory.key = 4242;
        editor->SetCurrentPreset(&m_factory);
    }
    SPresetInfo m_factory {};
};

TEST_F(SavePresetsAsTheUsersTest, SaveAsStartsInTheUserPresetsFolder)
{
    OpenEditor();
    MakeCurrentFactoryPreset("Rubber Saw Bass");
    std::string initial = "(no dialog)";
    CNewFileSelector::setHandler([&](const CNewFileSelector& selector, std::vector<std::string>&) {
        initial = selector.getInitialDirectory();
        return false;
    });
    editor->SavePreset(true);
    EXPECT_EQ(fs::path(initial), UserPresetsFolder());
    EXPECT_TRUE(fs::is_directory(initial)) << initial;
    // The dialog is handed a folder the system can open: no Windows separators.
    EXPECT_EQ(initial.find('\\'), std::string::npos) << initial;
}

TEST_F(SavePresetsAsTheUsersTest, AFactorySoundSavedAsANewFileIsTheUsersOwnPreset)
{
    SetDefaultPresetAuthor("Ada Player");
    OpenEditor();
    MakeCurrentFactoryPreset("Rubber Saw Bass");
    const fs::path file = UserPresetsFolder() / "My Rubber Bass.vlpr";
    fs::remove(file);
    AnswerDialogsWith(file.string());
    editor->SavePreset(true);
    ASSERT_TRUE(fs::exists(file));
    // Named as saved, everywhere the editor shows the current preset.
    EXPECT_STREQ(editor->GetCurrentPresetName(), "My Rubber Bass");
    EXPECT_STREQ(synth->GetPreset()->GetPresetName(), "My Rubber Bass");
    EXPECT_EQ(editor->GetCurrentPresetId(), int64_t(HashPathNoCase64(file.string().c_str())));
    const SPresetInfo* listed = Listed(file);
    ASSERT_NE(listed, nullptr);
    EXPECT_STREQ(listed->name, "My Rubber Bass");
    EXPECT_STREQ(listed->author, "Ada Player");
    EXPECT_STREQ(listed->bank, "");
    EXPECT_FALSE(ContainsText(listed->attributes, "Factory", false)) << listed->attributes;
    EXPECT_TRUE(ContainsText(listed->attributes, "Mono", false)) << listed->attributes;
    // The index made from the file itself says the same.
    GetPresetManager()->RemoveSearchPath(UserPresetsFolder().string().c_str());
    GetPresetManager()->AddSearchPath(UserPresetsFolder().string().c_str(), true, false, true);
    const SPresetInfo* scanned = Listed(file);
    ASSERT_NE(scanned, nullptr);
    EXPECT_STREQ(scanned->bank, "");
    EXPECT_FALSE(ContainsText(scanned->attributes, "Factory", false)) << scanned->attributes;
    SetDefaultPresetAuthor("");
}

TEST_F(SavePresetsAsTheUsersTest, SavingAnOnlinePresetAsksBeforeItReplacesALocalOneAndNoIsTheDefault)
{
    OpenEditor();
    fs::create_directories(UserPresetsFolder());
    const fs::path local = UserPresetsFolder() / "Shared Pad.vlpr";
    WriteBytes(local, "the user's own preset");
    SPresetInfo online {};
    std::strcpy(online.name, "Shared Pad");
    std::strcpy(online.path, "/online/Shared Pad.vlpr");
    online.listKind = 1;
    online.key = 99;
    editor->SetCurrentPreset(&online);

    boxes.answers = {kMessageBoxResultOk, kMessageBoxResultNo};
    editor->SavePreset(false);
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[0].text, "Preset is being saved to local library");
    EXPECT_EQ(boxes.shown[1].text, "Are you sure you want to overwrite this preset?");
    EXPECT_EQ(boxes.shown[1].type & 0xF, kMessageBoxYesNo);
    EXPECT_EQ(GetMessageBoxDefaultResult(boxes.shown[1].type), kMessageBoxResultNo);
    EXPECT_EQ(Bytes(local), "the user's own preset");

    // Yes replaces it with the preset.
    editor->SetCurrentPreset(&online);
    boxes.shown.clear();
    boxes.answers = {kMessageBoxResultOk, kMessageBoxResultYes};
    editor->SavePreset(false);
    EXPECT_NE(Bytes(local), "the user's own preset");
    EXPECT_NE(Listed(local), nullptr);
    // Without a file of that name nothing is asked.
    fs::remove(local);
    editor->SetCurrentPreset(&online);
    boxes.shown.clear();
    boxes.answers = {kMessageBoxResultOk};
    editor->SavePreset(false);
    EXPECT_EQ(boxes.shown.size(), 1u);
    EXPECT_TRUE(fs::exists(local));
}
}  // namespace
