// The editor's background batches and finished transfers: a data-folder move that switches the
// folder only after a whole copy and refuses a target inside its source, the summary of finished
// library transfers, and bank archives registered through the expansion batch.
#include "gui/root/tests/RootTestSupport.h"

#include <chrono>
#include <thread>

#include "content/WebService.h"
#include "engine/EngineFolders.h"
#include "engine/MidiSynthEngine.h"

using namespace roottest;

namespace
{
class EditorTasksTest : public RootEditorTest
{
protected:
    void SetUp() override
    {
        RootEditorTest::SetUp();
        InstallSkin();
        ASSERT_TRUE(Open());
        // The first draw's About dialog out of the way.
        Platform()->render(true);
        editor->Idle();
        editor->CloseCurrentDialog();
        boxes.shown.clear();
    }
    // Idle passes until the batch has ended (its end is acted on in a pass).
    bool WaitForBatch()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (editor->IsTaskBatchRunning() && std::chrono::steady_clock::now() < deadline)
        {
            editor->Idle();
            std::this_thread::yield();
        }
        return !editor->IsTaskBatchRunning();
    }
};
}  // namespace

TEST_F(EditorTasksTest, AFolderMoveSwitchesAfterAWholeCopyAndRefusesATargetInsideItsSource)
{
    const char* current = GetFolderLocation(5, 0);
    ASSERT_NE(current, nullptr);
    const fs::path source = current;
    fs::create_directories(source / "Presets");
    skintest::WriteFile(source / "Presets" / "a.txt", "one");

    // Into itself or below itself: nothing starts.
    EXPECT_FALSE(editor->MoveDataFolder(5, source.string().c_str()));
    EXPECT_FALSE(editor->MoveDataFolder(5, (source / "Presets" / "Inner").string().c_str()));
    EXPECT_FALSE(editor->IsTaskBatchRunning());
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].icon, kMessageBoxIconWarning);

    const fs::path target = testsupport::FreshTestFolder("moved");
    boxes.shown.clear();
    ASSERT_TRUE(editor->MoveDataFolder(5, target.string().c_str()));
    EXPECT_STREQ(editor->GetLastBatchName(), "MovePublicFiles");
    ASSERT_TRUE(WaitForBatch());
    EXPECT_TRUE(fs::exists(target / "Presets" / "a.txt") || fs::exists(target / source.filename() / "Presets" / "a.txt"));
    EXPECT_EQ(fs::path(GetFolderLocation(5, 0)), target);
    ASSERT_FALSE(boxes.shown.empty());
    EXPECT_EQ(boxes.shown.back().text, "Please restart your DAW for the changes to take effect");
    // The old folder stays.
    EXPECT_TRUE(fs::exists(source / "Presets" / "a.txt"));
}

TEST_F(EditorTasksTest, FinishedLibraryTransfersAreSummedUpInOneMessage)
{
    const struct
    {
        std::vector<int> states;
        const char* text;
        int icon;
    } cases[] = {
        {{5, 5, 3}, "2 out of 3 files were synced successfuly", kMessageBoxIconError},
        {{5, 5}, "All of the files were synced successfuly", kMessageBoxIconInformation},
        {{3}, "None of the files were synced successfuly", kMessageBoxIconError},
    };
    for (const auto& c : cases)
    {
        boxes.shown.clear();
        for (int state : c.states)
            ASSERT_TRUE(editor->PostFinishedTransfer("/tmp/library/file.vlpr", nullptr, state, 2));
        editor->Idle();
        ASSERT_EQ(boxes.shown.size(), 1u) << c.text;
        EXPECT_EQ(boxes.shown[0].text, c.text);
        EXPECT_EQ(boxes.shown[0].icon, c.icon);
        EXPECT_EQ(editor->GetWaitingTransferCount(), 0);
    }
}

TEST_F(EditorTasksTest, AnImportedBankArchiveGoesThroughTheExpansionBatchWithoutASummary)
{
    const fs::path zip = testsupport::FreshTestFolder("banks") / "Bank.zip";
    skintest::WriteFile(zip, "not really a zip");
    const std::string path = zip.string();
    const char* paths[] = {path.c_str()};
    EXPECT_FALSE(editor->ImportPresetBankFiles(paths, 0));
    ASSERT_TRUE(editor->ImportPresetBankFiles(paths, 1));
    EXPECT_STREQ(editor->GetLastBatchName(), "RegisterDownloadedExpansions");
    ASSERT_TRUE(WaitForBatch());
    for (const auto& shown : boxes.shown)
        EXPECT_EQ(shown.text.find("synced"), std::string::npos) << shown.text;
}

TEST_F(EditorTasksTest, ABankImportDuringTransfersWaitsAndRegistersWhenTheyEnd)
{
    const fs::path zip = testsupport::FreshTestFolder("banks-waiting") / "Bank.zip";
    skintest::WriteFile(zip, "not really a zip");
    const std::string path = zip.string();
    const char* paths[] = {path.c_str()};
    CWebService* service = GetWebService();
    // A transfer of the web service is under way.
    service->IncrementJobCount();
    ASSERT_TRUE(editor->ImportPresetBankFiles(paths, 1));
    EXPECT_STREQ(editor->GetLastBatchName(), "");
    EXPECT_EQ(editor->GetWaitingTransferCount(), 1);
    editor->Idle();
    EXPECT_FALSE(editor->IsTaskBatchRunning());
    EXPECT_EQ(editor->GetWaitingTransferCount(), 1);
    // Once it has ended, the next pass registers the archive.
    service->DecrementJobCount();
    editor->Idle();
    EXPECT_STREQ(editor->GetLastBatchName(), "RegisterDownloadedExpansions");
    EXPECT_EQ(editor->GetWaitingTransferCount(), 0);
    ASSERT_TRUE(WaitForBatch());
}

TEST_F(EditorTasksTest, ATransferTheFullRingRefusedCountsAsFailedInTheNextReport)
{
    // Once every slot of the ring waits, the next finished transfer is refused.
    for (int i = 0; i < CMessageQueue::kSlotCount; ++i)
        ASSERT_TRUE(editor->PostFinishedTransfer("/tmp/library/file.vlpr", nullptr, 5, 2)) << i;
    EXPECT_FALSE(editor->PostFinishedTransfer("/tmp/library/lost.vlpr", nullptr, 5, 2));
    EXPECT_EQ(editor->GetRefusedTransferCount(), 1);
    editor->Idle();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, std::to_string(CMessageQueue::kSlotCount) + " out of " +
                                       std::to_string(CMessageQueue::kSlotCount + 1) + " files were synced successfuly");
    EXPECT_EQ(editor->GetRefusedTransferCount(), 0);

    // A refused one alone is still reported once the ring is empty.
    boxes.shown.clear();
    for (int i = 0; i < CMessageQueue::kSlotCount; ++i)
        ASSERT_TRUE(editor->GetEditorQueue()->PostJobFinished("", nullptr, 0, 99));
    EXPECT_FALSE(editor->PostFinishedTransfer("/tmp/library/lost.vlpr", nullptr, 5, 2));
    while (SQueueMessage* m = editor->GetEditorQueue()->Read())
        CMessageQueue::FreeOwnedTexts(*m);
    editor->Idle();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, "None of the files were synced successfuly");
}
