// What the editor says of the preset it plays, in the three programs: right after "Save Preset As"
// the information boxes show the saved preset's own author, bank and company, each whole in its
// box; and a program the host picked while the editor was closed is named in the header when the
// editor opens again.
#include "content/PresetManager.h"
#include "engine/EngineFolders.h"
#include "gui/browser/PresetBrowserDropdown.h"
#include "gui/browser/PresetListbox.h"
#include "gui/controls/TextBox.h"
#include "gui/skins/SkinStyle.h"
#include "foundation/Files.h"
#include "foundation/Hash.h"
#include "foundation/Lock.h"
#include "platform/vstgui/CDrawContext.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/FolderIds.h"
#include "testsupport/TestFolders.h"

#include "tools/walkthrough/WalkthroughFixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace walkthrough;
namespace fs = std::filesystem;

namespace
{
constexpr const char* kAuthor = "Walk Tester";

class PresetInfo : public CWalkthroughTest
{
protected:
    void TearDown() override
    {
        if (!m_oldPath.empty())
            ::setenv("PATH", m_oldPath.c_str(), 1);
        CWalkthroughTest::TearDown();
    }
    // The desktop's save dialog, as the test's own program on PATH: it answers `answer` at once.
    void AnswerSaveDialogWith(const std::string& answer)
    {
        const fs::path bin = testsupport::FreshTestFolder("preset-info-bin");
        const fs::path program = bin / "zenity";
        std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' '" << answer << "'\n";
        fs::permissions(program, fs::perms::owner_all);
        const char* old = std::getenv("PATH");
        m_oldPath = old ? old : "/usr/bin:/bin";
        ::setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
    }
    // The information box of a Master text ("PAUT", "PBNK", "PCMP").
    CTextboxControl* Box(const char* id) const { return dynamic_cast<CTextboxControl*>(ControlOf(id, "CTextboxControl")); }
    std::string BoxText(const char* id) const
    {
        CTextboxControl* box = Box(id);
        return box && box->GetText() ? box->GetText() : "";
    }
    // The box shows its text whole: it fits the room the box's style gives a line, in the
    // style's font or its smaller one, so that nothing of it is cut off at the box's edge.
    void ExpectWholeIn(const char* id) const
    {
        CTextboxControl* box = Box(id);
        ASSERT_NE(box, nullptr) << id;
        CSkinStyleImpl* style = box->GetTextStyle();
        ASSERT_NE(style, nullptr) << id;
        const std::string text = BoxText(id);
        auto context = VSTGUI::COffscreenContext::create(nullptr, 8, 8);
        ASSERT_TRUE(context) << "no drawing context to measure in";
        const double room = box->GetContentRect().getWidth() - 2.0 * style->GetTopLeftRadius();
        context->setFont(style->GetFont());
        double width = context->getStringWidth(text.c_str());
        if (width > room && style->GetSmallerFont())
        {
            context->setFont(style->GetSmallerFont());
            width = context->getStringWidth(text.c_str());
        }
        EXPECT_LE(width, room) << id << " cuts \"" << text << "\"";
    }
    std::string HeaderName() const
    {
        auto* dropdown = dynamic_cast<CPresetBrowserDropdown*>(MainDialogControlShown(1));
        return dropdown && dropdown->GetLabel() ? dropdown->GetLabel() : "";
    }
    CView* PresetMenuButton() const { return MainDialogControlShown(4); }
    // The name of the preset that plays, read while no load holds the instance (a load names it).
    std::string LoadedName() const
    {
        CLockScope instance(Synth()->GetInstanceLock());
        const char* name = Synth()->GetPreset()->GetPresetName();
        return name ? name : "";
    }

    std::string m_oldPath;
};
class PresetNameAfterProgram : public PresetInfo
{
protected:
};
// The VST2 host picks programs on the calling thread, so changes in a row load one after another
// while the editor idles.
class PresetNameAfterPrograms : public PresetNameAfterProgram
{
};
}  // namespace

TEST_P(PresetInfo, SaveAsShowsTheSavedPresetsOwnInformationAtOnce)
{
    ASSERT_TRUE(OpenEditor("VL3 Default", std::string("Default Preset Author=") + kAuthor + "\n"));
    auto lists = OfClass("CPresetListbox");
    ASSERT_FALSE(lists.empty());
    auto* list = dynamic_cast<CPresetListbox*>(lists.front());
    ASSERT_TRUE(Until([&] { return list->GetItemCount() > 0; })) << "no presets listed";
    // A factory sound, picked in the list: its boxes name its maker, each text whole.
    const uint32_t loads = Synth()->GetFinishedLoadCount();
    list->SetFirstVisibleItem(0);
    list->invalid();
    Settle();
    {
        const VSTGUI::CRect frameRect = testsupport::FrameRectOf(list);
        const VSTGUI::CRect size = list->getViewSize();
        const VSTGUI::CRect row = list->GetRowRect(0);
        const auto origin = user->ToScreen(testsupport::FrameWindow(Frame()), 0, 0);
        user->Click({origin.x + int(frameRect.left + (row.left + row.right) / 2 - size.left),
                     origin.y + int(frameRect.top + (row.top + row.bottom) / 2 - size.top)});
    }
    ASSERT_TRUE(Until([&] { return Synth()->GetFinishedLoadCount() != loads; })) << "the click loaded nothing";
    ASSERT_TRUE(Until([&] { return BoxText("PAUT") == "Corvane Audio"; })) << BoxText("PAUT");
    Settle();
    EXPECT_FALSE(BoxText("PBNK").empty());
    EXPECT_EQ(BoxText("PCMP"), "Corvane Audio");
    ExpectWholeIn("PAUT");
    ExpectWholeIn("PBNK");
    ExpectWholeIn("PCMP");
    const std::string factoryBank = BoxText("PBNK");
    const testsupport::SScreenImage authorBefore = Picture(Box("PAUT"));

    // Save Preset As (the preset menu's second row), into the user presets folder.
    char folder[kMaxPath] = {};
    GetFolderPath(folder, sizeof(folder), kFolderUserPresets);
    ASSERT_TRUE(folder[0]);
    fs::create_directories(folder);
    const fs::path written = fs::path(folder) / "Walk Saved.vlpr";
    AnswerSaveDialogWith((fs::path(folder) / "Walk Saved").string());
    ASSERT_NE(PresetMenuButton(), nullptr) << "no preset menu in the header";
    ASSERT_TRUE(ChooseMenuRow(PresetMenuButton(), 20)) << "the preset menu did not open";
    ASSERT_TRUE(Until([&] { return fs::exists(written); })) << "the preset was not saved";
    // At once, without the editor being built again: the user's preset, as the user made it.
    EXPECT_TRUE(Until([&] { return HeaderName() == "Walk Saved"; })) << HeaderName();
    EXPECT_TRUE(Until([&] { return BoxText("PAUT") == kAuthor; })) << BoxText("PAUT");
    EXPECT_NE(BoxText("PBNK"), factoryBank);
    EXPECT_NE(BoxText("PCMP"), "Corvane Audio");
    Settle();
    EXPECT_GT(testsupport::CountChangedPixels(authorBefore, Picture(Box("PAUT"))), 0) << "the author box was not redrawn";
    ExpectWholeIn("PAUT");
    ExpectWholeIn("PBNK");
    ExpectWholeIn("PCMP");
    // What the boxes show is what the file holds.
    CPresetManager* manager = GetPresetManager();
    ASSERT_NE(manager, nullptr);
    const SPresetInfo* listed = manager->FindPresetByKey(HashPathNoCase64(written.string().c_str()), 0);
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(listed->author, BoxText("PAUT"));
    EXPECT_EQ(listed->bank, BoxText("PBNK"));
}

TEST_P(PresetNameAfterProgram, AProgramPickedWhileTheEditorWasClosedIsNamedWhenItOpens)
{
    // The host's program list is there only when the settings let the plug-in offer one.
    ASSERT_TRUE(OpenEditor("VL3 Default", "Enable Vst Programs=yes\n"));
    ASSERT_TRUE(host->CloseEditor());
    const uint32_t loads = Synth()->GetFinishedLoadCount();
    ASSERT_TRUE(host->ChangeProgram());
    ASSERT_TRUE(Until([&] { return Synth()->GetFinishedLoadCount() != loads; })) << "the program did not load";
    const std::string loaded = LoadedName();
    ASSERT_FALSE(loaded.empty());
    ReopenEditor();
    EXPECT_TRUE(Until([&] { return HeaderName() == loaded; })) << "the header reads \"" << HeaderName() << "\"";
}

// Program changes that come one after another from a thread of the host's own (a MIDI track's
// program changes), while the editor is open: once they have loaded, the header names the one
// that plays.
TEST_P(PresetNameAfterPrograms, ProgramsChangedInARowWhileTheEditorIsOpenEndNamed)
{
    ASSERT_TRUE(OpenEditor("VL3 Default", "Enable Vst Programs=yes\n"));
    for (int round = 0; round < 3; ++round)
    {
        const uint32_t loads = Synth()->GetFinishedLoadCount();
        std::thread sender([&] {
            for (int i = 0; i < 6; ++i)
                ASSERT_TRUE(host->ChangeProgram());
        });
        // The editor goes on idling while they load.
        while (sender.joinable())
        {
            Settle(2);
            sender.join();
        }
        ASSERT_TRUE(Until([&] { return Synth()->GetFinishedLoadCount() != loads && !Editor()->IsPresetLoadPending(); }));
        Settle();
        EXPECT_TRUE(Until([&] { return HeaderName() == LoadedName(); }))
            << "round " << round << ": the header reads \"" << HeaderName() << "\" over " << LoadedName();
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, PresetInfo, kAllHosts, HostParamName);
INSTANTIATE_TEST_SUITE_P(Hosts, PresetNameAfterProgram, ::testing::Values(EHost::kVst2, EHost::kVst3), HostParamName);
INSTANTIATE_TEST_SUITE_P(Hosts, PresetNameAfterPrograms, ::testing::Values(EHost::kVst2), HostParamName);
