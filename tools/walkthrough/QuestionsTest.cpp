// Questions inside a host, where no process-wide message box exists: the editor asks in its own
// window, the host's loop keeps running while the question is open, and nothing is deleted until
// the musician presses Yes.
#include "tools/walkthrough/WalkthroughFixture.h"

#include "content/PresetManager.h"
#include "foundation/Hash.h"
#include "foundation/SearchPath.h"
#include "gui/controls/Listbox.h"
#include "gui/editors/WaveformChooser.h"
#include "gui/framework/MessageBoxView.h"
#include "presettree/ChunkTypes.h"
#include "testsupport/FileDragSource.h"
#include "testsupport/TestFolders.h"
#include "waves/WaveTableManager.h"

#include <X11/Xlib.h>
#include <poll.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

using namespace walkthrough;
namespace fs = std::filesystem;

namespace
{
// Row tops of the header's preset menu (pixels of the menu window): Save Preset, Save Preset As,
// a separator, Rename, Delete.
constexpr int kDeleteRow = 71;

bool Near(uint32_t pixel, VSTGUI::CColor colour)
{
    const int r = int((pixel >> 16) & 0xFF), g = int((pixel >> 8) & 0xFF), b = int(pixel & 0xFF);
    return std::abs(r - colour.red) <= 4 && std::abs(g - colour.green) <= 4 && std::abs(b - colour.blue) <= 4;
}

using testsupport::CFileDragSource;

// A short mono 16-bit sample file.
void WriteWav(const fs::path& path, int frames)
{
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + uint32_t(frames) * 2);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(44100);
    u32(88200);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(uint32_t(frames) * 2);
    for (int i = 0; i < frames; ++i)
        u16(uint16_t(int16_t((i % 64) < 32 ? 8000 : -8000)));
}

class Questions : public CWalkthroughTest
{
protected:
    CMessageBoxView* Box() const { return Editor() ? Editor()->GetMessageBoxView() : nullptr; }

    // A point of the frame (its own coordinates) on the screen.
    testsupport::SScreenPoint OnScreen(VSTGUI::CCoord x, VSTGUI::CCoord y) const
    {
        const auto origin = user->ToScreen(testsupport::FrameWindow(Frame()), 0, 0);
        return {origin.x + int(x), origin.y + int(y)};
    }
    testsupport::SScreenPoint ButtonOnScreen(const char* text) const
    {
        for (const auto& b : Box()->GetButtons())
            if (b.text == text)
                return OnScreen((b.rect.left + b.rect.right) / 2, (b.rect.top + b.rect.bottom) / 2);
        ADD_FAILURE() << "the box has no button " << text;
        return {0, 0};
    }
    // The header's control that opens the preset menu.
    CView* PresetMenuButton() const { return MainDialogControlShown(4); }
    // Opens the preset menu and picks "Delete ..." as a person does.
    bool ChooseDelete() { return ChooseMenuRow(PresetMenuButton(), kDeleteRow); }
    // The file dragged from a file manager and dropped on the view's centre; true once the
    // editor accepted the drag and said the drop ended.
    bool DropFile(const CView* on, const fs::path& file)
    {
        CFileDragSource source("file://" + file.string());
        if (!source.Start())
            return false;
        const unsigned long window = testsupport::FrameWindow(Frame());
        const testsupport::SScreenPoint at = CentreOf(on);
        source.DropAt(window, at.x, at.y);
        if (!Until([&] { return source.accepted.load(); }))
            return false;
        source.Drop(window);
        return Until([&] { return source.finished.load() >= 0; });
    }
};
}  // namespace

TEST_P(Questions, DeletePresetAsksInTheEditorsWindowAndDeletesOnlyOnYes)
{
    ASSERT_TRUE(OpenEditor("VL3 Default"));
    // A host has no box of ours: the plug-in installs none.
    SetMessageBoxHandler(nullptr, nullptr);
    const fs::path folder = testsupport::FreshTestFolder("questions-presets");
    const fs::path file = folder / "Walk Lead.vlpr";
    ASSERT_TRUE(Synth()->SavePresetFile(file.string().c_str()));
    CPresetManager* manager = GetPresetManager();
    manager->AddSearchPath(folder.string().c_str(), true, false, true);
    const SPresetInfo* listed = manager->FindPresetByKey(HashPathNoCase64(file.string().c_str()), 0);
    ASSERT_NE(listed, nullptr);
    Editor()->SetCurrentPreset(listed);
    Settle();
    ASSERT_NE(PresetMenuButton(), nullptr) << "no preset menu in the header";

    // The question shows in the editor's window, drawn by the editor, and deletes nothing yet.
    ASSERT_TRUE(ChooseDelete()) << "the preset menu did not open";
    ASSERT_TRUE(Until([&] { return Box() != nullptr; })) << "no question in the editor's window";
    EXPECT_EQ(Box()->GetText(), "Are you sure you want to delete this preset?");
    EXPECT_TRUE(fs::exists(file));
    const VSTGUI::CRect panel = Box()->GetPanelRect();
    const auto corner = OnScreen(panel.left + 4, panel.bottom - 4);
    EXPECT_TRUE(Until([&] { return Near(user->PixelAt(corner), VSTGUI::CColor(44, 48, 56)); }))
        << "the panel is not on the screen: " << std::hex << user->PixelAt(corner);
    // The editor's idle goes on while the question waits.
    const uint64_t idles = Editor()->GetIdlePassCount();
    EXPECT_TRUE(Until([&] { return Editor()->GetIdlePassCount() > idles + 2; }));
    // What the pointer is over is the box: the views under it wait.
    user->MoveTo(OnScreen(panel.left + 8, panel.top + 8));
    Settle();
    EXPECT_EQ(UnderPointer(), Box());

    user->Click(ButtonOnScreen("No"));
    ASSERT_TRUE(Until([&] { return Box() == nullptr; })) << "No did not close the question";
    Settle();
    EXPECT_TRUE(fs::exists(file)) << "No deleted the preset";

    ASSERT_TRUE(ChooseDelete());
    ASSERT_TRUE(Until([&] { return Box() != nullptr; }));
    EXPECT_TRUE(fs::exists(file));
    user->Click(ButtonOnScreen("Yes"));
    EXPECT_TRUE(Until([&] { return !fs::exists(file); })) << "Yes did not delete the preset";
    EXPECT_TRUE(Until([&] { return Box() == nullptr; }));
}

INSTANTIATE_TEST_SUITE_P(Hosts, Questions, ::testing::Values(EHost::kVst2, EHost::kVst3), HostParamName);

namespace
{
class FolderQuestions : public Questions
{
protected:
    // The Settings page's control of a main-dialog parameter (88 add, 89 delete, 90 the list).
    CView* SettingsControl(int index) const { return MainDialogControlShown(index); }
};
}  // namespace

TEST_P(FolderQuestions, DeletePathAsksInTheEditorsWindowAndRemovesOnlyOnYes)
{
    ASSERT_TRUE(OpenEditor("VL3 Default"));
    SetMessageBoxHandler(nullptr, nullptr);
    CPresetManager* manager = GetPresetManager();
    const std::string folder = testsupport::FreshTestFolder("questions-user-presets").string();
    manager->AddUserPresetsFolder(folder.c_str());
    const int count = manager->GetUserPresetsFolderCount();
    Click(Tab("Settings"));
    Settle();
    Editor()->ShowUserFolders(2);
    Settle();
    auto* list = dynamic_cast<CListbox*>(SettingsControl(90));
    ASSERT_NE(list, nullptr) << "no folder list on the Settings page";
    auto selectOurs = [&] {
        for (int i = 0; i < list->GetItemCount(); ++i)
            if (folder == list->GetItem(i)->text)
                list->SetSelectedItem(i);
    };
    selectOurs();
    CView* remove = SettingsControl(89);
    ASSERT_NE(remove, nullptr) << "no Delete button on the Settings page";

    Click(remove);
    ASSERT_TRUE(Until([&] { return Box() != nullptr; })) << "no question in the editor's window";
    EXPECT_EQ(Box()->GetText(), "Are you sure you want to delete this path?");
    EXPECT_EQ(manager->GetUserPresetsFolderCount(), count);
    user->Click(ButtonOnScreen("No"));
    ASSERT_TRUE(Until([&] { return Box() == nullptr; }));
    Settle();
    EXPECT_EQ(manager->GetUserPresetsFolderCount(), count) << "No removed the folder";

    selectOurs();
    Click(remove);
    ASSERT_TRUE(Until([&] { return Box() != nullptr; }));
    user->Click(ButtonOnScreen("Yes"));
    EXPECT_TRUE(Until([&] { return manager->GetUserPresetsFolderCount() == count - 1; })) << "Yes did not remove it";
}

INSTANTIATE_TEST_SUITE_P(Hosts, FolderQuestions, ::testing::Values(EHost::kVst2, EHost::kVst3), HostParamName);

// A lower layer's notice inside a host, where no box of its own exists: it shows in the editor's
// window (from whichever thread it came), and OK closes it.
TEST_P(Questions, ALowerLayersNoticeShowsInTheEditorsWindow)
{
    ASSERT_TRUE(OpenEditor("VL3 Default"));
    SetMessageBoxHandler(nullptr, nullptr);
    std::thread worker([] {
        ShowMessageBox(nullptr, "Velmora 3", "The sample file could not be read", kMessageBoxOk, kMessageBoxIconError);
    });
    worker.join();
    ASSERT_TRUE(Until([&] { return Box() != nullptr; })) << "the notice reached only the log";
    EXPECT_EQ(Box()->GetText(), "The sample file could not be read");
    user->Click(ButtonOnScreen("OK"));
    EXPECT_TRUE(Until([&] { return Box() == nullptr; })) << "OK did not close the notice";
}

// A dropped sfz file whose samples lie outside its own folder: inside a host the question is
// drawn in the editor's window, and the outside folder is searched only after Yes.
TEST_P(Questions, AnSfzNamingSamplesOutsideItsFolderAsksInTheEditorsWindowAndSearchesThereOnlyOnYes)
{
    ASSERT_TRUE(OpenEditor("VL3 Default"));
    SetMessageBoxHandler(nullptr, nullptr);
    const fs::path folder = testsupport::FreshTestFolder("questions-sfz");
    const fs::path outside = folder / "elsewhere";
    fs::create_directories(outside);
    fs::create_directories(folder / "pack");
    WriteWav(outside / "pad.wav", 4000);
    const fs::path sfz = folder / "pack" / "pack.sfz";
    std::ofstream(sfz) << "<region> sample=../elsewhere/pad.wav key=60\r\n";
    CWaveTableManager* library = GetWaveTableManager();
    ASSERT_NE(library, nullptr);
    CSearchPathList* paths = library->GetSampleSearchPaths();
    ASSERT_NE(paths, nullptr);
    auto searched = [&] {
        CLockScope scope(library->GetLock());
        return paths->FindSearchPathFor(outside.string().c_str()) != nullptr;
    };
    ASSERT_FALSE(searched());
    const auto choosers = testsupport::FindViews(Frame(), [](CView* v) { return dynamic_cast<CWaveformDropdown2*>(v); });
    ASSERT_FALSE(choosers.empty()) << "no waveform chooser shown";
    auto* chooser = dynamic_cast<CWaveformDropdown2*>(choosers.front());

    for (const char* answer : {"No", "Yes"})
    {
        SCOPED_TRACE(answer);
        ASSERT_TRUE(DropFile(chooser, sfz)) << "the chooser did not take the drop";
        ASSERT_TRUE(Until([&] { return Box() != nullptr; })) << "no question in the editor's window";
        EXPECT_NE(Box()->GetText().find("outside its own folder"), std::string::npos) << Box()->GetText();
        // Nothing is imported while the question waits, and the editor's idle goes on.
        const uint64_t idles = Editor()->GetIdlePassCount();
        EXPECT_TRUE(Until([&] { return Editor()->GetIdlePassCount() > idles + 2; }));
        EXPECT_FALSE(chooser->HasPendingLoad());
        user->Click(ButtonOnScreen(answer));
        ASSERT_TRUE(Until([&] { return Box() == nullptr; })) << answer << " did not close the question";
        // The import runs with the answer, and ends.
        EXPECT_TRUE(Until([&] { return !chooser->HasPendingLoad() && chooser->GetPendingBatch().empty(); }));
        EXPECT_EQ(searched(), std::string(answer) == "Yes");
    }
}
