// The desktop's file dialog inside a host: it is a program of its own, and while it is up the
// host's loop and the editor go on; its answer, when it comes, is taken whole.
#include "tools/walkthrough/WalkthroughFixture.h"

#include "content/PresetManager.h"
#include "engine/EngineFolders.h"
#include "foundation/Hash.h"
#include "presettree/ChunkTypes.h"
#include "presettree/FolderIds.h"
#include "testsupport/TestFolders.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <fstream>

using namespace walkthrough;
namespace fs = std::filesystem;

namespace
{
class FileDialog : public CWalkthroughTest
{
protected:
    void TearDown() override
    {
        if (!m_oldPath.empty())
            ::setenv("PATH", m_oldPath.c_str(), 1);
        CWalkthroughTest::TearDown();
    }
    // The dialog program found on PATH from now on is the test's own.
    void UseDialogProgram(const fs::path& folder, const std::string& body)
    {
        const fs::path program = folder / "zenity";
        std::ofstream(program) << "#!/bin/sh\n" << body;
        fs::permissions(program, fs::perms::owner_all);
        if (m_oldPath.empty())
        {
            const char* old = std::getenv("PATH");
            m_oldPath = old ? old : "/usr/bin:/bin";
        }
        ::setenv("PATH", (folder.string() + ":/usr/bin:/bin").c_str(), 1);
    }
    // A dialog program that says it started, then answers with `answer` only once the test lets it
    // (ten seconds at most, so a held loop shows as a failure).
    struct SHeldDialog
    {
        fs::path started, ready, ended, pid;
    };
    SHeldDialog UseHeldDialog(const std::string& answer)
    {
        const fs::path bin = testsupport::FreshTestFolder("file-dialog-bin");
        SHeldDialog d {bin / "started", bin / "ready", bin / "ended", bin / "pid"};
        UseDialogProgram(bin, "echo $$ > '" + d.pid.string() + "'\ntouch '" + d.started.string() +
                                  "'\ni=0\nwhile [ ! -e '" + d.ready.string() +
                                  "' ] && [ $i -lt 500 ]; do sleep 0.02; i=$((i+1)); done\nprintf '%s\\n' '" +
                                  answer + "'\ntouch '" + d.ended.string() + "'\n");
        return d;
    }
    // While the dialog is up the editor's idle goes on and its views redraw.
    void ExpectTheEditorRunsOn(const SHeldDialog& d)
    {
        const uint64_t idles = Editor()->GetIdlePassCount();
        EXPECT_TRUE(Until([&] { return Editor()->GetIdlePassCount() > idles + 2; }))
            << "the editor's loop did not run on";
        EXPECT_FALSE(fs::exists(d.ended)) << "the editor waited for the dialog program";
    }
    // Whether the dialog program is gone (ended and reaped).
    static bool DialogProgramGone(const SHeldDialog& d)
    {
        std::ifstream in(d.pid);
        long pid = 0;
        if (!(in >> pid) || pid <= 0)
            return false;
        return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
    }
    // The browser's options menu: its rows' tops, from its layout (4 pixels of margin, rows of 20
    // and separators of 7): title, separator, three submenus, separator, the MIDI bank submenu (and
    // the banks' dialog and a separator when a bank is named), upload, separator, then the bank import
    // and export.
    CView* OptionsButton() const { return MainDialogControlShown(2); }
    static int OptionsRowTop(bool export_)
    {
        // The submenu lists the banks up to the 17th empty slot.
        bool anyNamed = false;
        CPresetManager* manager = GetPresetManager();
        for (int i = 0, empty = 0; manager && i < kMidiBankSlots && empty < 17; ++i)
        {
            const char* name = manager->GetMidiBankName(i);
            if (name && *name)
                anyNamed = true;
            else
                ++empty;
        }
        return 4 + 20 + 7 + 60 + 7 + 20 + (anyNamed ? 27 : 0) + 20 + 7 + (export_ ? 20 : 0);
    }
    // A preset of the test's own in the browser, so a bank export has something to write.
    void ListPresetOfOwn(const fs::path& folder)
    {
        CPresetManager* manager = GetPresetManager();
        ASSERT_NE(manager, nullptr);
        ASSERT_TRUE(Synth()->SavePresetFile((folder / "Walk Bank Lead.vlpr").string().c_str()));
        manager->AddSearchPath(folder.string().c_str(), true, false, true);
        Editor()->OnPresetsChanged();
        Settle();
    }
    // The header's control that opens the preset menu.
    CView* PresetMenuButton() const { return MainDialogControlShown(4); }
    // Opens the preset menu and picks the row whose top is `row` pixels down the menu's window.
    bool ChoosePresetMenuRow(int row) { return ChooseMenuRow(PresetMenuButton(), row); }
    // The Settings page's button that adds a folder to the list shown.
    CView* AddFolderButton() const { return MainDialogControlShown(88); }

    std::string m_oldPath;
};
}  // namespace

TEST_P(FileDialog, TheSettingsPagesAddButtonLeavesTheEditorRunningWhileTheDialogIsUp)
{
    ASSERT_TRUE(OpenEditor("VL3 Default"));
    SetMessageBoxHandler(nullptr, nullptr);
    const fs::path bin = testsupport::FreshTestFolder("file-dialog-bin");
    // A folder whose name holds a newline: one answer, not two.
    const fs::path chosen = testsupport::FreshTestFolder("file-dialog-presets") / "Walk\nPresets";
    fs::create_directories(chosen);
    const fs::path started = bin / "started", ready = bin / "ready", ended = bin / "ended";
    // Up until the test lets it answer (ten seconds at most, so a held loop shows as a failure).
    UseDialogProgram(bin, "touch '" + started.string() + "'\ni=0\nwhile [ ! -e '" + ready.string() +
                              "' ] && [ $i -lt 500 ]; do sleep 0.02; i=$((i+1)); done\nprintf '%s\\n' '" +
                              chosen.string() + "'\ntouch '" + ended.string() + "'\n");
    CPresetManager* manager = GetPresetManager();
    ASSERT_NE(manager, nullptr);
    const int before = manager->GetUserPresetsFolderCount();

    Click(Tab("Settings"));
    Settle();
    // The list of user preset folders.
    Editor()->ShowUserFolders(2);
    Settle();
    CView* add = AddFolderButton();
    ASSERT_NE(add, nullptr) << "no Add button on the Settings page";
    Click(add);
    ASSERT_TRUE(Until([&] { return fs::exists(started); })) << "the dialog program did not start";

    // While the dialog is up the editor's idle goes on and its views redraw.
    const uint64_t idles = Editor()->GetIdlePassCount();
    const auto picture = WindowPicture();
    Editor()->ShowUserFolders(0);
    EXPECT_TRUE(Until([&] {
        return Editor()->GetIdlePassCount() > idles + 2 &&
               testsupport::CountChangedPixels(picture, WindowPicture()) > 0;
    })) << "the editor's loop did not run on";
    EXPECT_FALSE(fs::exists(ended)) << "the editor waited for the dialog program";
    EXPECT_EQ(manager->GetUserPresetsFolderCount(), before);

    std::ofstream(ready) << "go";
    ASSERT_TRUE(Until([&] { return manager->GetUserPresetsFolderCount() == before + 1; }))
        << "the dialog's answer was not taken";
    bool whole = false;
    for (int i = 0; i < manager->GetUserPresetsFolderCount(); ++i)
        whole = whole || (manager->GetUserPresetsFolder(i) && chosen.string() == manager->GetUserPresetsFolder(i));
    EXPECT_TRUE(whole) << "the chosen folder was not taken whole";
}

// Rows of the header's preset menu (tops in the menu's window): Save Preset, Save Preset As, a
// separator, Rename, Delete.
struct SPresetMenuCase
{
    const char* name;
    int row;
    bool renames;
};
const SPresetMenuCase kPresetMenuCases[] = {
    {"save preset as", 20, false},
    {"rename preset", 51, true},
};

TEST_P(FileDialog, ThePresetMenusSaveAsAndRenameLeaveTheEditorRunningWhileTheDialogIsUp)
{
    ASSERT_TRUE(OpenEditor("VL3 Default"));
    SetMessageBoxHandler(nullptr, nullptr);
    CPresetManager* manager = GetPresetManager();
    ASSERT_NE(manager, nullptr);
    for (const SPresetMenuCase& c : kPresetMenuCases)
    {
        SCOPED_TRACE(c.name);
        const fs::path folder = testsupport::FreshTestFolder("file-dialog-preset");
        const fs::path current = folder / "Walk Lead.vlpr";
        ASSERT_TRUE(Synth()->SavePresetFile(current.string().c_str()));
        manager->AddSearchPath(folder.string().c_str(), true, false, true);
        const SPresetInfo* listed = manager->FindPresetByKey(HashPathNoCase64(current.string().c_str()), 0);
        ASSERT_NE(listed, nullptr);
        Editor()->SetCurrentPreset(listed);
        Settle();
        // The answer has no extension: the editor gives it one.
        const fs::path answer = folder / "Walk Answer";
        const fs::path written = folder / "Walk Answer.vlpr";
        const SHeldDialog d = UseHeldDialog(answer.string());
        ASSERT_NE(PresetMenuButton(), nullptr) << "no preset menu in the header";
        ASSERT_TRUE(ChoosePresetMenuRow(c.row)) << "the preset menu did not open";
        ASSERT_TRUE(Until([&] { return fs::exists(d.started); })) << "the dialog program did not start";
        ExpectTheEditorRunsOn(d);
        EXPECT_FALSE(fs::exists(written));

        std::ofstream(d.ready) << "go";
        EXPECT_TRUE(Until([&] { return fs::exists(written); })) << "the dialog's answer was not taken";
        EXPECT_TRUE(Until([&] { return fs::exists(current) != c.renames; }))
            << (c.renames ? "the old file is still there" : "the old file went");
    }
}

TEST_P(FileDialog, TheBankExportAndImportLeaveTheEditorRunningWhileTheDialogIsUp)
{
    ASSERT_TRUE(OpenEditor("VL3 Default"));
    SetMessageBoxHandler(nullptr, nullptr);
    const fs::path folder = testsupport::FreshTestFolder("file-dialog-bank");
    ListPresetOfOwn(folder);
    ASSERT_NE(OptionsButton(), nullptr) << "no Options button";

    // Export User Bank: the answer has no extension; the bank and its zip are written beside it.
    const fs::path zip = folder / "Walk Bank.zip";
    {
        SCOPED_TRACE("export user bank");
        const SHeldDialog d = UseHeldDialog((folder / "Walk Bank").string());
        ASSERT_TRUE(ChooseMenuRow(OptionsButton(), OptionsRowTop(true))) << "the options menu did not open";
        ASSERT_TRUE(Until([&] { return fs::exists(d.started); })) << "the dialog program did not start";
        ExpectTheEditorRunsOn(d);
        EXPECT_FALSE(fs::exists(zip));
        std::ofstream(d.ready) << "go";
        ASSERT_TRUE(Until([&] { return fs::exists(zip); })) << "the dialog's answer was not taken";
    }

    // Import User Bank: the zip just written lands in the common presets folder.
    char common[512] = {};
    GetFolderPath(common, sizeof(common), kFolderPublicFiles);
    const fs::path imported = fs::path(common) / "Presets" / "Walk Bank.vlpb";
    ASSERT_FALSE(fs::exists(imported));
    {
        SCOPED_TRACE("import user bank");
        const SHeldDialog d = UseHeldDialog(zip.string());
        ASSERT_TRUE(ChooseMenuRow(OptionsButton(), OptionsRowTop(false))) << "the options menu did not open";
        ASSERT_TRUE(Until([&] { return fs::exists(d.started); })) << "the dialog program did not start";
        ExpectTheEditorRunsOn(d);
        EXPECT_FALSE(fs::exists(imported));
        std::ofstream(d.ready) << "go";
        EXPECT_TRUE(Until([&] { return fs::exists(imported); })) << "the dialog's answer was not taken";
    }
    std::error_code ignored;
    fs::remove_all(fs::path(common) / "Presets", ignored);
}

// Closing the editor while a bank dialog is up ends the dialog program: its answer is never taken,
// and the editor opened again works on.
TEST_P(FileDialog, ABankDialogsAnswerAfterTheEditorClosedIsDropped)
{
    ASSERT_TRUE(OpenEditor("VL3 Default"));
    SetMessageBoxHandler(nullptr, nullptr);
    const fs::path folder = testsupport::FreshTestFolder("file-dialog-bank-closed");
    ListPresetOfOwn(folder);
    ASSERT_NE(OptionsButton(), nullptr) << "no Options button";
    const SHeldDialog d = UseHeldDialog((folder / "Late Bank").string());
    ASSERT_TRUE(ChooseMenuRow(OptionsButton(), OptionsRowTop(true))) << "the options menu did not open";
    ASSERT_TRUE(Until([&] { return fs::exists(d.started); })) << "the dialog program did not start";
    ASSERT_TRUE(host->CloseEditor());
    EXPECT_TRUE(Until([&] { return DialogProgramGone(d); })) << "the dialog outlived the editor";
    EXPECT_FALSE(fs::exists(d.ended)) << "the dialog program answered";
    EXPECT_FALSE(fs::exists(folder / "Late Bank.zip"));
    EXPECT_FALSE(fs::exists(folder / "Late Bank.vlpb"));
    std::string error;
    ASSERT_TRUE(host->OpenEditorAgain(error)) << error;
    Settle();
    const uint64_t idles = Editor()->GetIdlePassCount();
    EXPECT_TRUE(Until([&] { return Editor()->GetIdlePassCount() > idles + 2; }));
    EXPECT_FALSE(fs::exists(folder / "Late Bank.zip"));
}

INSTANTIATE_TEST_SUITE_P(Hosts, FileDialog, ::testing::Values(EHost::kVst2, EHost::kVst3), HostParamName);
