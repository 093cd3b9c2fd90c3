// The master sequencer's pattern menu: its entries by pattern count, clipboard and pattern files,
// each choice through the toolkit's menu hook; duplicating, copying and pasting patterns; saving
// the current pattern (asked before replacing a file) so that it reads back equal and loads back
// from the menu; a save that cannot be written says so and keeps the old file.
#include "gui/modviews/MasterSequencer.h"
#include "gui/modviews/SequencerViewBuilders.h"
#include "gui/displays/StepPatternView.h"
#include "gui/displays/tests/DisplaysTestSupport.h"

#include "engine/EngineFolders.h"
#include "foundation/MessageBox.h"
#include "foundation/Stream.h"
#include "modules/modulators/DrumPattern.h"
#include "platform/vstgui/CNewFileSelector.h"
#include "platform/vstgui/IPlatformDropdown.h"
#include "presettree/FolderIds.h"
#include "testsupport/TestFolders.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>

using namespace displaystest;
using namespace steppattern;
namespace fs = std::filesystem;

namespace
{
struct SMenuRow
{
    std::string text;
    int32_t id;
    std::string submenu; // the sub-menus it lies in, joined by "/"
};

void CollectRows(const std::vector<CNativeMenu::Row>& rows, const std::string& path, std::vector<SMenuRow>& out)
{
    for (const CNativeMenu::Row& row : rows)
    {
        if (row.hasSubmenu)
            CollectRows(row.submenu, path.empty() ? row.text : path + "/" + row.text, out);
        else if (!row.separator && row.id >= 0)
            out.push_back({row.text, row.id, path});
    }
}

// Message boxes answered in turn (Yes when the answers run out), each one's text kept.
struct SAnsweredBoxes
{
    SAnsweredBoxes() { SetMessageBoxHandler(&Handle, this); }
    ~SAnsweredBoxes() { SetMessageBoxHandler(nullptr, nullptr); }
    static int Handle(const SMessageBoxRequest& r, void* context)
    {
        auto* self = static_cast<SAnsweredBoxes*>(context);
        self->texts.push_back(r.text ? r.text : "");
        if (self->answers.empty())
            return kMessageBoxResultYes;
        const int answer = self->answers.front();
        self->answers.erase(self->answers.begin());
        return answer;
    }
    std::vector<std::string> texts;
    std::vector<int> answers;
};

class PatternMenuTest : public DisplaysTest
{
protected:
    void SetUp() override
    {
        DisplaysTest::SetUp();
        RegisterSequencerViewBuilders();
        fixture->editor->SetChunk(nullptr);
        fixture->editor->SetChunk(RootNode());
        dialog = RootNode()->FindChildOfType(CT_MASTER_SEQUENCE_EDITOR);
        ASSERT_NE(dialog, nullptr);
        // Three drum layers of three patterns and one melodic layer.
        while (RootNode()->GetLayerCount() < 4)
            ASSERT_NE(RootNode()->GetLayers()->AddNewItem(CT_LAYER, -1, true, true), nullptr);
        const char* names[] = {"Kick", "Snare", "Hat", "Bass"};
        for (int i = 0; i < 4; ++i)
        {
            CChunkInstance* s = Sequencer(i);
            ASSERT_NE(s, nullptr);
            SetInt(s, "md", i < 3 ? 3 : 0);
            SetInt(s, "cn", 10 + 10 * i);
            SetInt(s, "ns", 31);
            while (Patterns(i)->GetChildCount() < 3)
                Patterns(i)->AddNewItem(Patterns(i)->GetDefaultItemType(), -1, true, true);
            RootNode()->GetLayerNode(i)->FindParameter("name")->SetValueFromText(names[i], false);
        }
        grid = MakeGrid();
        Editor()->SetGrid(grid);
        Editor()->Open();
        char user[1024] = {};
        GetFolderPath(user, sizeof(user), kFolderUserFiles);
        userPatterns = fs::path(user) / "Drum Patterns";
    }
    void TearDown() override
    {
        PlatformHooks::menuHandler() = nullptr;
        CNewFileSelector::setHandler(nullptr);
        if (Editor())
            Editor()->Close();
        UnregisterSequencerViewBuilders();
        DisplaysTest::TearDown();
    }
    void CloseViews() override { Close(frame); }
    CChunkInstance* Sequencer(int layer) const
    {
        CLayerChunkInstance* l = RootNode()->GetLayerNode(layer);
        return l ? l->GetSequencer() : nullptr;
    }
    CCollectionChunkInstance* Patterns(int layer) const
    {
        CChunkInstance* s = Sequencer(layer);
        return s ? dynamic_cast<CCollectionChunkInstance*>(s->FindChild("S")) : nullptr;
    }
    static void SetInt(CChunkInstance* node, const char* key, int value)
    {
        CParameter* p = node->FindParameter(key);
        ASSERT_NE(p, nullptr) << key;
        p->SetValue(ControlValueOfInt(p, value), false, true);
    }
    CMasterSequenceView* MakeGrid()
    {
        SMasterSequenceColours c;
        c.back = drawtest::kPanel;
        SMasterSequenceSettings s;
        auto* view = new CMasterSequenceView(CRect(0, 0, 600, 400), EditorOf(dialog), dialog->GetParameter(0),
                                             Preset(), dialog, c, s, nullptr, nullptr, nullptr);
        frame.frame->addView(view);
        view->Init();
        return view;
    }
    CMasterSequencerEditor* Editor() const { return dynamic_cast<CMasterSequencerEditor*>(EditorOf(dialog)); }
    // The rows of the menu the pattern button shows now (nothing chosen).
    std::vector<SMenuRow> MenuRows()
    {
        std::vector<SMenuRow> rows;
        PlatformHooks::menuHandler() = [&rows](const CNativeMenu& menu) {
            CollectRows(menu.rows, "", rows);
            return -1;
        };
        Editor()->ShowPatternMenu(grid);
        PlatformHooks::menuHandler() = nullptr;
        return rows;
    }
    static const SMenuRow* Row(const std::vector<SMenuRow>& rows, const std::string& text)
    {
        for (const SMenuRow& row : rows)
            if (row.text == text)
                return &row;
        return nullptr;
    }
    // Chooses the entry of that text (in that sub-menu path) from the pattern button's menu.
    void Choose(const std::string& text, const std::string& submenu = "")
    {
        bool found = false;
        PlatformHooks::menuHandler() = [&](const CNativeMenu& menu) {
            std::vector<SMenuRow> rows;
            CollectRows(menu.rows, "", rows);
            for (const SMenuRow& row : rows)
                if (row.text == text && row.submenu == submenu)
                {
                    found = true;
                    return row.id;
                }
            return -1;
        };
        Editor()->ShowPatternMenu(grid);
        PlatformHooks::menuHandler() = nullptr;
        EXPECT_TRUE(found) << text;
    }
    void AnswerSaveWith(const fs::path& path)
    {
        CNewFileSelector::setHandler([path](const CNewFileSelector&, std::vector<std::string>& chosen) {
            chosen.push_back(path.string());
            return true;
        });
    }
    // Distinct hits, lengths and levels in pattern n of the drum layers.
    void FillPattern(int n, int seed)
    {
        for (int layer = 0; layer < 3; ++layer)
            for (int step = 0; step < 32; ++step)
            {
                CChunkInstance* p = Patterns(layer)->GetChild(n);
                const std::string letter(1, StepLetter(step));
                const bool hit = (step + layer + seed) % 3 == 0;
                Set(p, (letter + "t").c_str(), hit ? 1.0f : 0.0f);
                Set(p, (letter + "v").c_str(), float((step * 7 + seed) % 128) / 127.0f);
                SetInt(p, (letter + "l").c_str(), (step + seed) % 11);
            }
    }
    // The drum pattern of pattern n as the file form holds it.
    std::vector<uint8_t> PatternBytes(int n) const
    {
        CDrumPattern pattern;
        pattern.ReadFromLayers(RootNode(), n);
        return Bytes(pattern, false);
    }
    // The drum parts' step blocks, or every part with the names, step count and rate. (The
    // melodic layer is the last part; new patterns are the drum parts' only.)
    static std::vector<uint8_t> Bytes(const CDrumPattern& pattern, bool stepsOnly)
    {
        std::vector<uint8_t> out;
        if (!stepsOnly)
        {
            out.insert(out.end(), pattern.GetName(), pattern.GetName() + std::strlen(pattern.GetName()));
            out.push_back(uint8_t(pattern.GetLastStep()));
            out.push_back(uint8_t(pattern.GetRate()));
        }
        for (int i = 0; i < (stepsOnly ? std::min(3, pattern.GetPartCount()) : pattern.GetPartCount()); ++i)
        {
            const auto* steps = reinterpret_cast<const uint8_t*>(pattern.GetStepBlock(i));
            out.insert(out.end(), steps, steps + sizeof(SDrumPatternSteps));
            if (stepsOnly)
                continue;
            const auto* part = reinterpret_cast<const uint8_t*>(pattern.GetPart(i));
            out.insert(out.end(), part, part + sizeof(SDrumPatternPart));
        }
        return out;
    }
    static std::string FileText(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    CChunkInstance* dialog = nullptr;
    CMasterSequenceView* grid = nullptr;
    fs::path userPatterns;
    SAnsweredBoxes boxes;
    SOffscreenFrame frame {CRect(0, 0, 608, 408)};
};
}  // namespace

TEST_F(PatternMenuTest, TheMenuOffersWhatThePatternCountClipboardAndFilesAllow)
{
    struct SCase
    {
        int patterns;
        bool offersNew, offersDuplicate, offersDelete;
    };
    // A duplicate is a new pattern as well: at 128 there is no room for either.
    const SCase cases[] = {{1, true, true, false}, {3, true, true, true}, {127, true, true, true},
                           {128, false, false, true}};
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.patterns);
        for (int layer = 0; layer < 4; ++layer)
        {
            while (Patterns(layer)->GetChildCount() > c.patterns)
                Patterns(layer)->RemoveItemAt(Patterns(layer)->GetChildCount() - 1, true, true);
            while (Patterns(layer)->GetChildCount() < c.patterns)
                Patterns(layer)->AddNewItem(Patterns(layer)->GetDefaultItemType(), -1, true, true);
        }
        const std::vector<SMenuRow> rows = MenuRows();
        EXPECT_EQ(Row(rows, "New Pattern") != nullptr, c.offersNew);
        EXPECT_EQ(Row(rows, "Duplicate Pattern") != nullptr, c.offersDuplicate);
        EXPECT_EQ(Row(rows, "Delete Pattern") != nullptr, c.offersDelete);
        EXPECT_NE(Row(rows, "Clear Pattern"), nullptr);
        EXPECT_NE(Row(rows, "Copy Pattern"), nullptr);
        EXPECT_NE(Row(rows, "Save Pattern"), nullptr);
        // Neither command makes a 129th pattern when asked for directly.
        if (c.patterns == CMasterSequencerEditor::kMaxPatterns)
        {
            Editor()->RunPatternMenuCommand(CMasterSequencerEditor::kTagNewPattern);
            Editor()->RunPatternMenuCommand(CMasterSequencerEditor::kTagDuplicatePattern);
            EXPECT_EQ(Editor()->GetPatternCount(), CMasterSequencerEditor::kMaxPatterns);
        }
    }

    // Paste follows a copy made in this process, in any editor; only groups with files are listed.
    if (!HasDrumPatternClipboard())
    {
        EXPECT_EQ(Row(MenuRows(), "Paste Pattern"), nullptr);
    }
    Choose("Copy Pattern");
    std::vector<SMenuRow> rows = MenuRows();
    EXPECT_NE(Row(rows, "Paste Pattern"), nullptr);
    ASSERT_FALSE(Editor()->GetFactoryFiles().empty());
    ASSERT_TRUE(Editor()->GetUserFiles().empty());
    bool anyFactory = false, anyUser = false;
    for (const SMenuRow& row : rows)
    {
        anyFactory = anyFactory || row.submenu == "Load Pattern/Factory";
        anyUser = anyUser || row.submenu.rfind("Load Pattern/User", 0) == 0;
    }
    EXPECT_TRUE(anyFactory);
    EXPECT_FALSE(anyUser);
}

TEST_F(PatternMenuTest, DuplicateCopyAndPasteCarryTheStepsOfTheCurrentPattern)
{
    FillPattern(1, 5);
    Editor()->SelectPattern(1);
    const std::vector<uint8_t> steps = PatternBytes(1);
    Choose("Duplicate Pattern");
    // The copy is the new last pattern, current, with the steps it was made from.
    EXPECT_EQ(Patterns(0)->GetChildCount(), 4);
    EXPECT_EQ(Editor()->GetCurrentPatternIndex(), 3);
    EXPECT_EQ(grid->GetCurrentPatternIndex(), 3);
    CDrumPattern copy, source;
    copy.ReadFromLayers(RootNode(), 3);
    source.ReadFromLayers(RootNode(), 1);
    EXPECT_EQ(Bytes(copy, true), Bytes(source, true));

    // Copy pattern 1, paste into pattern 0.
    FillPattern(0, 1);
    Editor()->SelectPattern(1);
    Choose("Copy Pattern");
    Editor()->SelectPattern(0);
    Choose("Paste Pattern");
    CDrumPattern pasted;
    pasted.ReadFromLayers(RootNode(), 0);
    EXPECT_EQ(Bytes(pasted, true), Bytes(source, true));
    EXPECT_EQ(PatternBytes(1), steps);
}

TEST_F(PatternMenuTest, ASavedPatternReadsBackEqualAndReplacingAFileIsAskedFirst)
{
    FillPattern(2, 3);
    Editor()->SelectPattern(2);
    const fs::path file = userPatterns / "Broken Beat.vldp";
    AnswerSaveWith(file);
    Choose("Save Pattern");
    ASSERT_TRUE(fs::exists(file));
    EXPECT_TRUE(boxes.texts.empty());
    CDrumPattern read;
    {
        CMyFileStream in(file.string().c_str(), kFileModeRead);
        ASSERT_TRUE(read.Read(&in));
    }
    CDrumPattern saved;
    saved.ReadFromLayers(RootNode(), 2);
    EXPECT_EQ(Bytes(read, false), Bytes(saved, false));
    // The user's group lists it at once; choosing it loads it into another pattern.
    ASSERT_EQ(Editor()->GetUserFiles().size(), 1u);
    Editor()->SelectPattern(0);
    FillPattern(0, 1);
    Choose("Broken Beat", "Load Pattern/User");
    CDrumPattern loaded;
    loaded.ReadFromLayers(RootNode(), 0);
    EXPECT_EQ(Bytes(loaded, true), Bytes(saved, true));

    // Over an existing file: No writes nothing, Yes replaces it.
    const std::string before = FileText(file);
    FillPattern(0, 2);
    boxes.answers = {kMessageBoxResultNo};
    Choose("Save Pattern");
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], "Are you sure you want to overwrite this drum pattern file?");
    EXPECT_EQ(FileText(file), before);
    boxes.answers = {kMessageBoxResultYes};
    Choose("Save Pattern");
    EXPECT_NE(FileText(file), before);
    // A cancelled dialog writes nothing.
    CNewFileSelector::setHandler([](const CNewFileSelector&, std::vector<std::string>&) { return false; });
    EXPECT_FALSE(Editor()->SavePattern());
}

TEST_F(PatternMenuTest, AWriteThatFailsSaysSoAndKeepsTheOldFile)
{
    const fs::path folder = testsupport::FreshTestFolder("pattern-save");
    const fs::path file = folder / "Old.vldp";
    const std::string old(4096, 'x');
    std::ofstream(file, std::ios::binary) << old;
    // Files may grow to 64 bytes only: the pattern's write fails part-way.
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = Editor()->SavePatternFile(file.string().c_str());
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(written);
    EXPECT_EQ(FileText(file), old);
    EXPECT_NE(Editor()->GetLastMessage().find("could not be written"), std::string::npos);
    // A folder in the file's place is no file to write either.
    const fs::path taken = folder / "Taken.vldp";
    fs::create_directories(taken / "inside");
    EXPECT_FALSE(Editor()->SavePatternFile(taken.string().c_str()));
    EXPECT_TRUE(fs::is_directory(taken / "inside"));
    EXPECT_TRUE(Editor()->SavePatternFile(file.string().c_str()));
    EXPECT_NE(FileText(file), old);
}
