// The task manager with its real thread: progress and status while a batch runs, the end of a
// batch on the polling (GUI) thread, refused second batches, listeners that go away, empty
// batches, detached batches and a manager destroyed while its batch runs; and the task dialog's
// editor showing the progress through its node.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "gui/framework/MasterEditor.h"
#include "gui/framework/TaskDialogEditor.h"
#include "gui/framework/tests/FrameworkTestSupport.h"
#include "gui/framework/tests/TaskTestSupport.h"
#include "presettree/ChunkTypes.h"
#include "presettree/ContainerChunkInstance.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterKinds.h"

using namespace tasks_test;

namespace
{
// The limit counts characters without the terminator, so the default of 127 just fits the 128-byte
// buffer. A caller must not pass more than 127.
std::string Status(CTaskManager& m, int chars = 127)
{
    char text[128];
    m.GetStatusText(text, chars);
    return text;
}
}  // namespace

// An ended batch leaves no trace: status, progress and task count read the same after it as on a
// manager that has never run anything.
TEST(TaskManager, IdleManagerIsNotStartedBeforeAndAfterABatch)
{
    CTaskManager manager;
    EXPECT_EQ(Status(manager), "Not Started");
    EXPECT_EQ(manager.GetProgress(), 0.0f);
    EXPECT_FALSE(manager.IsCompleted());
    EXPECT_EQ(manager.Poll(), CTaskManager::kPollNothing);

    // Atomic because the task counts its run on the manager's thread while the test reads the
    // total here.
    std::atomic<int> runs{0};
    ASSERT_TRUE(RunBatch(manager, {new CCountingTask(&manager, &runs)}));
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(Status(manager), "Not Started");
    EXPECT_EQ(manager.GetProgress(), 0.0f);
    EXPECT_FALSE(manager.IsBatchActive());
    EXPECT_EQ(manager.GetTaskCount(), 0);
}

// Each gate task stops inside its run until the test opens it. WaitEntered and Open therefore fix
// the moment at which progress and status are read, so the expected values do not depend on thread
// timing.
TEST(TaskManager, ProgressClimbsWithTheRunningTaskAndEndsOnThePollingThread)
{
    CTaskManager manager;
    CGateTask::SState s[3];
    // Set before StartBatch, because the task thread may read the state as soon as the batch
    // starts.
    s[1].progressAtEntry = 0.5f;
    CRecordingListener listener;
    manager.AddListener(&listener);
    manager.SetBatchName("Three");
    std::vector<CAsyncTask*> tasks;
    for (int i = 0; i < 3; ++i)
        tasks.push_back(new CGateTask(&manager, &s[i], CAsyncTask::kCompleted, ("step " + std::to_string(i)).c_str()));
    ASSERT_TRUE(manager.StartBatch(tasks));
    // The batch holds references of its own, so the creating ones can go while the tasks run. If
    // they were kept, the deleted flags checked at the end would stay false.
    for (CAsyncTask* t : tasks)
        t->Release();

    CGateTask::WaitEntered(s[0]);
    EXPECT_EQ(Status(manager), "step 0");
    EXPECT_EQ(Status(manager, 3), "ste");
    // A poll reports progress only when it has moved since the last poll. The second call finds
    // task 0 still held at its gate and has nothing to tell.
    EXPECT_EQ(manager.Poll(), CTaskManager::kPollProgress);
    EXPECT_EQ(manager.Poll(), CTaskManager::kPollNothing) << "the progress did not move";
    CGateTask::Open(s[0]);
    CGateTask::WaitEntered(s[1]);
    EXPECT_FLOAT_EQ(manager.GetProgress(), 0.5f);  // (0.5 + 1) / 3
    EXPECT_EQ(Status(manager), "step 1");
    EXPECT_FALSE(manager.IsCompleted());
    CGateTask::Open(s[1]);
    CGateTask::WaitEntered(s[2]);
    // Two of three tasks are finished now, so the progress is past the first poll's value and is
    // reported again.
    EXPECT_EQ(manager.Poll(), CTaskManager::kPollProgress);
    CGateTask::Open(s[2]);
    // The task thread never calls a listener: only polls on this thread do.
    ASSERT_TRUE(PollUntilEnded(manager));
    ASSERT_FALSE(listener.events.empty());
    EXPECT_EQ(listener.events.back(), "ended");
    for (auto id : listener.threads)
        EXPECT_EQ(id, std::this_thread::get_id());
    EXPECT_EQ(manager.GetListenerCount(), 0) << "every listener registers again for the next batch";
    EXPECT_STREQ(manager.GetBatchName(), "Three");
    // The states live in the test, not in the tasks, so they can still be read after the tasks are
    // deleted.
    for (auto& state : s)
    {
        EXPECT_TRUE(CGateTask::Get(state, &CGateTask::SState::handedOver));
        EXPECT_TRUE(CGateTask::Get(state, &CGateTask::SState::deleted)) << "the manager held the last reference";
    }
}

// Finishing and ending are separate steps: the task thread finishes the batch, but it stays there
// as completed until a poll ends it and the manager is idle again.
TEST(TaskManager, CompletedBatchReportsOneAndCompletedUntilStopped)
{
    CTaskManager manager;
    CGateTask::SState s;
    s.progressAtEntry = 1.0f;  // a task at 1.0 before it finished: the poll still ends the batch
    ASSERT_TRUE(manager.StartBatch({new CGateTask(&manager, &s)}));
    // The task was created inside the call, so its creating reference is dropped through the
    // manager's list. The batch's own reference keeps it alive until the end.
    manager.GetTask(0)->Release();
    CGateTask::WaitEntered(s);
    // A progress of 1.0 does not count as the end; while the task is still held at its gate the
    // poll reports progress only.
    EXPECT_EQ(manager.Poll(), CTaskManager::kPollProgress);
    CGateTask::Open(s);
    // Waits on IsCompleted and not on Poll, since the poll that finds the batch finished also ends
    // it, and the completed state could no longer be read.
    while (!manager.IsCompleted())
        std::this_thread::yield();
    EXPECT_EQ(manager.GetProgress(), 1.0f);
    EXPECT_EQ(Status(manager), "Completed");
    EXPECT_EQ(manager.Poll(), CTaskManager::kPollEnded);
    EXPECT_EQ(Status(manager), "Not Started");
}

// Both tasks count their run, the first returning failure, so a total of 2 shows that the batch
// went on to the second.
TEST(TaskManager, FailedTaskDoesNotStopTheBatch)
{
    CTaskManager manager;
    std::atomic<int> runs{0};
    ASSERT_TRUE(RunBatch(manager, {new CCountingTask(&manager, &runs, CAsyncTask::kFailed),
                                   new CCountingTask(&manager, &runs)}));
    EXPECT_EQ(runs.load(), 2);
}

// The gate keeps the first batch running through all the refused calls, so none of them can
// succeed by arriving after its end.
TEST(TaskManager, SecondBatchWhileOneRunsIsRefusedAndTheRunningTasksStay)
{
    CTaskManager manager;
    CGateTask::SState s;
    ASSERT_TRUE(manager.StartBatch({new CGateTask(&manager, &s)}));
    manager.GetTask(0)->Release();
    CGateTask::WaitEntered(s);
    std::atomic<int> runs{0};
    auto* other = new CCountingTask(&manager, &runs);
    EXPECT_FALSE(manager.StartBatch({other}));
    EXPECT_FALSE(manager.AddTasks({other}));
    EXPECT_FALSE(manager.ReleaseTasks());
    EXPECT_EQ(manager.Stop(), 1) << "a running batch is not ended";
    // A refused call takes no reference: the count is still the creating one, and the Release
    // below deletes the task.
    EXPECT_EQ(other->GetRefCount(), 1);
    other->Release();
    EXPECT_EQ(manager.GetTaskCount(), 1);
    EXPECT_FALSE(CGateTask::Get(s, &CGateTask::SState::deleted));
    CGateTask::Open(s);
    ASSERT_TRUE(PollUntilEnded(manager));
    EXPECT_EQ(runs.load(), 0);
    // Once ended, the next batch starts.
    ASSERT_TRUE(RunBatch(manager, {new CCountingTask(&manager, &runs)}));
    EXPECT_EQ(runs.load(), 1);
}

// Covers three ways for a listener and a manager to part: the listener is destroyed first, it is
// removed by another listener during the notification, or the manager is destroyed first.
TEST(TaskManager, ListenerDestroyedWhileRegisteredIsNotCalled)
{
    CTaskManager manager;
    auto gone = std::make_unique<CRecordingListener>();
    CRecordingListener stays, removesOther;
    manager.AddListener(&removesOther);
    manager.AddListener(gone.get());
    manager.AddListener(&stays);
    // The first listener closes a dialog whose listener then goes: the next one is skipped.
    CRecordingListener* third = &stays;
    // Runs while the manager is telling its listeners of the end. This listener was added before
    // stays, so its turn comes first and the removal must still take effect within the same round.
    removesOther.onEnded = [&] { manager.RemoveListener(third); };
    // The listener is destroyed without a RemoveListener call by the test; the count falling from
    // 3 to 2 shows that it unregisters itself.
    gone.reset();
    EXPECT_EQ(manager.GetListenerCount(), 2);
    std::atomic<int> runs{0};
    ASSERT_TRUE(RunBatch(manager, {new CCountingTask(&manager, &runs)}));
    EXPECT_EQ(removesOther.events.back(), "ended");
    // Progress events may have reached this listener before its removal, so only a last event of
    // "ended" would be wrong.
    EXPECT_TRUE(stays.events.empty() || stays.events.back() != "ended");
    // A manager that goes first leaves its listeners unregistered.
    auto shortLived = std::make_unique<CTaskManager>();
    CRecordingListener outlives;
    shortLived->AddListener(&outlives);
    // The listener is destroyed later, at the end of the test, and must by then no longer refer to
    // this manager.
    shortLived.reset();
}

// With no task to run, the listener is still told of the end, so code that waits for that event
// does not hang on an empty batch.
TEST(TaskManager, EmptyBatchCompletesAtOnce)
{
    CTaskManager manager;
    CRecordingListener listener;
    manager.AddListener(&listener);
    ASSERT_TRUE(RunBatch(manager, {}));
    ASSERT_FALSE(listener.events.empty());
    EXPECT_EQ(listener.events.back(), "ended");
}

TEST(TaskManager, DetachedBatchRunsOnButTellsAndHandsOverNothing)
{
    CTaskManager manager;
    CGateTask::SState s;
    CRecordingListener listener;
    manager.AddListener(&listener);
    ASSERT_TRUE(manager.StartBatch({new CGateTask(&manager, &s)}));
    manager.GetTask(0)->Release();
    CGateTask::WaitEntered(s);
    // Detached before the first poll. As listeners are called only from polls, the event list must
    // be completely empty, not just lack the end.
    manager.DetachListeners();
    EXPECT_TRUE(manager.IsDetached());
    CGateTask::Open(s);
    ASSERT_TRUE(PollUntilEnded(manager));
    EXPECT_TRUE(listener.events.empty());
    EXPECT_FALSE(CGateTask::Get(s, &CGateTask::SState::handedOver));
    EXPECT_TRUE(CGateTask::Get(s, &CGateTask::SState::deleted));
}

// A finished batch that nobody polled does not block the manager as a running one does: the next
// start ends it first and releases its tasks.
TEST(TaskManager, UnpolledFinishedBatchEndsWhenTheNextStarts)
{
    CTaskManager manager;
    CGateTask::SState s;
    ASSERT_TRUE(manager.StartBatch({new CGateTask(&manager, &s)}));
    manager.GetTask(0)->Release();
    manager.DetachListeners();
    // The task may not have reached its gate yet, as nothing waited for it to enter; a gate opened
    // early lets it pass.
    CGateTask::Open(s);
    while (!manager.IsCompleted())
        std::this_thread::yield();
    std::atomic<int> runs{0};
    ASSERT_TRUE(RunBatch(manager, {new CCountingTask(&manager, &runs)}));
    EXPECT_EQ(runs.load(), 1);
    EXPECT_TRUE(CGateTask::Get(s, &CGateTask::SState::deleted));
}

// The destructor asks the thread to stop and waits for the task in progress. The stop takes effect
// between tasks, so the gate task finishes and the counting task behind it is released without
// having run.
TEST(TaskManager, DestroyedManagerWaitsForTheRunningTaskAndStartsNoOther)
{
    auto manager = std::make_unique<CTaskManager>();
    CGateTask::SState s;
    std::atomic<int> runs{0};
    ASSERT_TRUE(manager->StartBatch({new CGateTask(manager.get(), &s), new CCountingTask(manager.get(), &runs)}));
    manager->GetTask(0)->Release();
    manager->GetTask(1)->Release();
    // Without this wait the stop could come before the first task had begun, and it would then not
    // be finished either.
    CGateTask::WaitEntered(s);
    // The other thread needs a plain pointer, because reset() changes the unique_ptr while that
    // thread is reading. The object outlasts these reads: its destructor cannot return before the
    // gate opens, and the gate opens only after the last read.
    CTaskManager* raw = manager.get();
    std::thread opener([&] {
        // Opened once the owner waits in the destructor (which asked the thread to stop).
        while (!raw->IsStopRequested())
            std::this_thread::yield();
        CGateTask::Open(s);
    });
    manager.reset();
    opener.join();
    EXPECT_TRUE(CGateTask::Get(s, &CGateTask::SState::finished));
    EXPECT_TRUE(CGateTask::Get(s, &CGateTask::SState::deleted));
    EXPECT_EQ(runs.load(), 0);
}

TEST(TaskManager, BatchNameKeepsSixtyThreeCharacters)
{
    CTaskManager manager;
    const std::string name(70, 'n');
    manager.SetBatchName(name.c_str());
    EXPECT_EQ(std::string(manager.GetBatchName()), name.substr(0, 63));
}

TEST(TaskManager, StatusTextIsCutToTheMaximum)
{
    CTaskManager manager;
    CGateTask::SState s;
    ASSERT_TRUE(manager.StartBatch({new CGateTask(&manager, &s, 3, "twenty characters!!!")}));
    manager.GetTask(0)->Release();
    CGateTask::WaitEntered(s);
    char text[8];
    // Filled with a visible character so that a missing terminator would show. Seven characters,
    // "twenty" and the space, take indexes 0 to 6 and the terminator takes index 7.
    std::memset(text, 'x', sizeof(text));
    manager.GetStatusText(text, 7);
    EXPECT_STREQ(text, "twenty ");
    CGateTask::Open(s);
    ASSERT_TRUE(PollUntilEnded(manager));
}

// Polls from this thread while the task thread updates descriptions and progress in a tight
// loop: a race between the two shows under the thread sanitizer.
TEST(TaskManager, PollingWhileTasksWriteTheirStatus)
{
    // Writes its description and progress 201 times without waiting, with progress running from 0
    // to 1.0 in steps of 1/200, so that writes and the reads below overlap as often as possible.
    class CBusyTask : public CAsyncTask
    {
    public:
        explicit CBusyTask(CTaskManager* m) : CAsyncTask("Busy", "", m) {}
        int Run() override
        {
            for (int i = 0; i <= 200; ++i)
            {
                SetDescription("Working on item ", std::to_string(i).c_str());
                SetProgress(float(i) / 200.0f);
                LogDescription();
            }
            return kCompleted;
        }
    };
    CTaskManager manager;
    CRecordingListener listener;
    manager.AddListener(&listener);
    std::vector<CAsyncTask*> tasks;
    for (int i = 0; i < 4; ++i)
        tasks.push_back(new CBusyTask(&manager));
    // The result is kept and asserted only after the releases, because a failing ASSERT leaves the
    // test at once and would skip them.
    const bool started = manager.StartBatch(tasks);
    for (CAsyncTask* t : tasks)
        t->Release();
    ASSERT_TRUE(started);
    char text[128];
    float last = 0.0f;
    // Only the end of the batch leaves the loop. The values read inside can come from any moment
    // of any task, so just their range is checked.
    while (manager.Poll() != CTaskManager::kPollEnded)
    {
        const float p = manager.GetProgress();
        EXPECT_GE(p, 0.0f);
        EXPECT_LE(p, 1.0f);
        last = std::max(last, p);
        manager.GetStatusText(text, 127);
        std::this_thread::yield();
    }
    EXPECT_EQ(listener.events.back(), "ended");
}

namespace
{
CChunkInstance* TaskDialogNode(CMasterChunkInstance* root)
{
    return static_cast<CContainerChunkInstance*>(root)->FindChildOfType(CT_TASK_DIALOG);
}
}  // namespace

// The dialog's editor follows the root's manager while open; "PA" takes the fractional
// progress (a short type showed 0 until the end).
TEST(TaskDialogEditor, ShowsProgressAndStatusWhileOpen)
{
    framework_test::SSynthFixture fx;
    CChunkInstance* node = TaskDialogNode(fx.Root());
    ASSERT_NE(node, nullptr);
    auto* editor = dynamic_cast<CTaskDialogEditor*>(EditorOf(node));
    ASSERT_NE(editor, nullptr);
    CTaskManager* manager = fx.editor->GetTaskManager();
    // Opening registers the editor as a listener. It has to come before the batch ends, and a
    // batch's end clears the list again, as the count of 0 below shows.
    editor->Open();
    EXPECT_EQ(editor->GetTaskManager(), manager);
    EXPECT_EQ(manager->GetListenerCount(), 1);

    CGateTask::SState s[2];
    s[0].progressAtEntry = 0.5f;
    std::vector<CAsyncTask*> tasks = {new CGateTask(manager, &s[0], 3, "Copying file: a.wav"),
                                      new CGateTask(manager, &s[1])};
    ASSERT_TRUE(fx.editor->StartTaskBatch(tasks));
    for (CAsyncTask* t : tasks)
        t->Release();
    CGateTask::WaitEntered(s[0]);
    // The poll calls the editor on this thread, so both parameters are already written when it
    // returns. The first of two tasks stands at 0.5, which gives 0.5 / 2 = 0.25 for the batch.
    EXPECT_EQ(manager->Poll(), CTaskManager::kPollProgress);
    EXPECT_NEAR(node->FindParameter("PA")->GetScaledValue(), 0.25f, 1e-3f);
    EXPECT_STREQ(static_cast<CStringParameter*>(node->FindParameter("PD"))->GetText(), "Copying file: a.wav");
    CGateTask::Open(s[0]);
    CGateTask::Open(s[1]);
    ASSERT_TRUE(PollUntilEnded(*manager));
    EXPECT_EQ(manager->GetListenerCount(), 0);
    EXPECT_EQ(editor->GetTaskManager(), manager) << "no dialog container: nothing to close";
    editor->Close();
    EXPECT_EQ(editor->GetTaskManager(), nullptr);
}

// At the end of the batch the dialog's editor has the root close the dialog it is shown in.
TEST(TaskDialogEditor, EndOfTheBatchClosesItsDialog)
{
    // Records the request instead of closing the dialog, so the container stays with the test,
    // which can compare it and give it up itself.
    class CClosingEditor : public CMasterEditor
    {
    public:
        using CMasterEditor::CMasterEditor;
        void CloseDialog(VSTGUI::CViewContainer* dialog) override { closed.push_back(dialog); }
        std::vector<VSTGUI::CViewContainer*> closed;
    };
    testfolders::SInstalledMetadata metadata;
    RegisterSoundModules();
    // Declared outside the inner block so that the editor built on it is destroyed first.
    auto synth = std::make_unique<CMidiSynthPlugin>(nullptr, 44100, 0);
    {
        CClosingEditor root(synth.get());
        CChunkInstance* node = TaskDialogNode(synth->GetRoot());
        auto* editor = dynamic_cast<CTaskDialogEditor*>(EditorOf(node));
        ASSERT_NE(editor, nullptr);
        auto* dialog = new VSTGUI::CViewContainer(VSTGUI::CRect(0, 0, 100, 50));
        editor->SetDialogContainer(dialog);
        editor->Open();
        std::atomic<int> runs{0};
        auto* task = new CCountingTask(root.GetTaskManager(), &runs);
        ASSERT_TRUE(root.StartTaskBatch({task}));
        task->Release();
        ASSERT_TRUE(PollUntilEnded(*root.GetTaskManager()));
        // Comparing the whole list also shows that the dialog was closed exactly once.
        EXPECT_EQ(root.closed, std::vector<VSTGUI::CViewContainer*>{dialog});
        // Cleared before the container's reference is given up, so the editor is not left with a
        // pointer to a deleted view.
        editor->SetDialogContainer(nullptr);
        dialog->forget();
    }
}
