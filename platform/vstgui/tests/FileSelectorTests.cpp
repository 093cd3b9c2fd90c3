/*
 * Exercises the file selector and the message box by letting them run small shell scripts named
 * zenity, so no real dialog opens. A test writes its script into a fresh folder, puts that folder
 * first on PATH and reads the result back through the selector, the message box answer or the raw
 * program output. PATH, the selector's handler and the fork counter belong to the whole process,
 * so a test that changes the first two puts them back before it ends. The later tests start a
 * dialog without waiting and collect its answer by polling for an owner, which is identified by
 * address alone.
 */
#include "platform/vstgui/vstgui.h"

#include "foundation/MessageBox.h"
#include "testsupport/TestFolders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <pthread.h>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace VSTGUI;

namespace {
// Runs with PATH pointing at a folder of our own for the scope.
class ScopedPath
{
public:
    explicit ScopedPath(const std::string& path)
    {
        const char* old = std::getenv("PATH");
        // The value is copied before setenv runs, because the pointer from getenv may no longer
        // hold the old text once the variable is changed. A missing PATH is stored as an empty
        // string, since a std::string can't be built from null.
        m_old = old ? old : "";
        ::setenv("PATH", path.c_str(), 1);
    }
    ~ScopedPath() { ::setenv("PATH", m_old.c_str(), 1); }

private:
    std::string m_old;
};

std::filesystem::path TestDir(const char* name)
{
    return testsupport::FreshTestFolder(name);
}

void WriteScript(const std::filesystem::path& path, const std::string& body)
{
    // The stream is a temporary, closed at the end of this statement. The script is therefore
    // complete, and no longer open for writing, when a test runs it; Linux refuses to execute a
    // file that is still open for writing.
    std::ofstream(path) << "#!/bin/sh\n" << body;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}
} // namespace

TEST(VstguiFileSelector, HandlerAnswersInPlaceOfTheDialog)
{
    auto sel = SharedPointer<CNewFileSelector>::adopt(CNewFileSelector::create(nullptr, CNewFileSelector::kSelectFile));
    sel->setTitle("Open Preset");
    sel->setInitialDirectory("/tmp/presets");
    sel->addFileExtension(CFileExtension("Velmora Preset", "vlpr"));
    sel->setAllowMultiFileSelection(true);
    // The handler is static and so answers for every selector, not just this one. It stays in
    // place for the single selection below, where the same two paths are offered again.
    CNewFileSelector::setHandler([](const CNewFileSelector& s, std::vector<std::string>& chosen) {
        EXPECT_EQ(s.getTitle(), "Open Preset");
        EXPECT_EQ(s.getStyle(), CNewFileSelector::kSelectFile);
        EXPECT_EQ(s.getFileExtensions().size(), 1u);
        chosen = {"/tmp/presets/a.vlpr", "/tmp/presets/b.vlpr"};
        return true;
    });
    EXPECT_TRUE(sel->runModal());
    ASSERT_EQ(sel->getNumSelectedFiles(), 2u);
    EXPECT_STREQ(sel->getSelectedFile(1), "/tmp/presets/b.vlpr");
    // Two files are selected, so index 2 is one past the end and gives null.
    EXPECT_EQ(sel->getSelectedFile(2), nullptr);

    // Single selection keeps the first; a cancel leaves nothing selected.
    sel->setAllowMultiFileSelection(false);
    EXPECT_TRUE(sel->runModal());
    EXPECT_EQ(sel->getNumSelectedFiles(), 1u);
    CNewFileSelector::setHandler([](const CNewFileSelector&, std::vector<std::string>&) { return false; });
    EXPECT_FALSE(sel->runModal());
    EXPECT_EQ(sel->getNumSelectedFiles(), 0u);
    // Without this reset the handler would go on answering in later tests, and their scripts would
    // never run.
    CNewFileSelector::setHandler(nullptr);
}

TEST(VstguiFileSelector, ArgumentsForZenityAndKdialog)
{
    auto save = SharedPointer<CNewFileSelector>::adopt(CNewFileSelector::create(nullptr, CNewFileSelector::kSelectSaveFile));
    save->setTitle("Save Preset");
    save->setInitialDirectory("/home/u/Presets");
    save->setDefaultSaveName("Init.vlpr");
    save->setDefaultExtension(CFileExtension("Velmora Preset", "vlpr"));
    // Folder and default name are joined into one path. The filter order differs by program:
    // zenity takes the name before the pattern, kdialog the pattern before the name.
    EXPECT_EQ(save->buildArguments("zenity"),
              (std::vector<std::string> {"zenity", "--file-selection", "--save", "--confirm-overwrite", "--title=Save Preset",
                                         "--filename=/home/u/Presets/Init.vlpr", "--file-filter=Velmora Preset | *.vlpr"}));
    EXPECT_EQ(save->buildArguments("kdialog"),
              (std::vector<std::string> {"kdialog", "--getsavefilename", "/home/u/Presets/Init.vlpr", "*.vlpr|Velmora Preset",
                                         "--title", "Save Preset"}));
    auto folder = SharedPointer<CNewFileSelector>::adopt(CNewFileSelector::create(nullptr, CNewFileSelector::kSelectDirectory));
    // With no title, folder or extension set, no empty options are passed for them.
    EXPECT_EQ(folder->buildArguments("zenity"), (std::vector<std::string> {"zenity", "--file-selection", "--directory"}));
    auto open = SharedPointer<CNewFileSelector>::adopt(CNewFileSelector::create(nullptr, CNewFileSelector::kSelectFile));
    open->setAllowMultiFileSelection(true);
    // The start folder is a positional argument for kdialog, so "." fills its place when none is
    // set.
    EXPECT_EQ(open->buildArguments("kdialog"),
              (std::vector<std::string> {"kdialog", "--getopenfilename", ".", "--multiple", "--separate-output"}));
}

TEST(VstguiFileSelector, RunsTheDialogProgramWithoutAShell)
{
    auto dir = TestDir("dialogs");
    // A stand-in zenity that prints its arguments, one per line, as chosen paths.
    WriteScript(dir / "zenity", "for a in \"$@\"; do echo \"$a\"; done\nexit 0\n");
    // The test's folder comes first so that its script hides an installed zenity. The system
    // folders stay on PATH for the commands that the scripts and the sh call below need.
    ScopedPath path(dir.string() + ":/usr/bin:/bin");
    EXPECT_EQ(FindDialogProgram(), "zenity");
    auto sel = SharedPointer<CNewFileSelector>::adopt(CNewFileSelector::create(nullptr, CNewFileSelector::kSelectFile));
    sel->setTitle("A title; with $(odd) characters");
    sel->setAllowMultiFileSelection(true);
    // Exit status 0 counts as a choice, and the lines printed by the script become the selected
    // files. That is how the program's own arguments can be read back through getSelectedFile.
    ASSERT_TRUE(sel->runModal());
    std::vector<std::string> got;
    for (uint32_t i = 0; i < sel->getNumSelectedFiles(); ++i)
        got.push_back(sel->getSelectedFile(i));
    // The title arrives as one untouched argument.
    EXPECT_NE(std::find(got.begin(), got.end(), "--title=A title; with $(odd) characters"), got.end());

    std::string out;
    // The exit status is returned as it is, and the output is kept even when that status isn't 0.
    // The text has no final line end, and none is added.
    EXPECT_EQ(RunDialogProgram({"sh", "-c", "printf 'x\\ny'; exit 3"}, out), 3);
    EXPECT_EQ(out, "x\ny");
    EXPECT_EQ(RunDialogProgram({"no-such-program-here"}, out), -1);
}

TEST(VstguiFileSelector, WithoutDialogProgramTheSelectorFailsAndBoxesAnswerDefault)
{
    auto dir = TestDir("nodialogs");
    // PATH holds nothing but an empty folder, so an installed dialog program can't be found
    // either.
    ScopedPath path(dir.string());
    EXPECT_EQ(FindDialogProgram(), "");
    auto sel = SharedPointer<CNewFileSelector>::adopt(CNewFileSelector::create(nullptr, CNewFileSelector::kSelectFile));
    EXPECT_FALSE(sel->runModal());
    SMessageBoxRequest req {nullptr, "Title", "Text", kMessageBoxYesNo | kMessageBoxDefaultButton2, kMessageBoxIconQuestion, false};
    // The second button of a yes/no box is No. The request marks it as the default, so it becomes
    // the answer when no box can be shown.
    EXPECT_EQ(PresentMessageBox(req, nullptr), kMessageBoxResultNo);
}

TEST(VstguiFileSelector, MessageBoxMapsZenityAnswers)
{
    auto dir = TestDir("boxes");
    struct Case
    {
        int type;
        std::string script;
        int expected;
    };
    // Exit status 1 alone is ambiguous: it means No for a yes/no box but Cancel where there is a
    // Cancel button. With three buttons the printed label decides, so "No" with status 1 gives No
    // and status 1 without output gives Cancel.
    const Case cases[] = {
        {kMessageBoxOk, "exit 0\n", kMessageBoxResultOk},
        {kMessageBoxYesNo, "exit 0\n", kMessageBoxResultYes},
        {kMessageBoxYesNo, "exit 1\n", kMessageBoxResultNo},
        {kMessageBoxYesNoCancel, "echo No; exit 1\n", kMessageBoxResultNo},
        {kMessageBoxYesNoCancel, "exit 1\n", kMessageBoxResultCancel},
        {kMessageBoxOkCancel, "exit 1\n", kMessageBoxResultCancel},
    };
    ScopedPath path(dir.string() + ":/usr/bin:/bin");
    for (const auto& c : cases)
    {
        WriteScript(dir / "zenity", c.script);
        SMessageBoxRequest req {nullptr, "T", "Question?", c.type, kMessageBoxIconQuestion, false};
        EXPECT_EQ(PresentMessageBox(req, nullptr), c.expected) << c.type << " " << c.script;
    }
}

namespace {
std::atomic<int> g_forks {0};
}

// The dialog program is spawned, not forked (a fork of a host copies the whole host and runs its
// fork handlers), and gets none of the host's descriptors, even those open without close-on-exec.
TEST(VstguiFileSelector, TheDialogProgramIsSpawnedWithNoneOfTheHostsDescriptors)
{
    // Fork handlers can't be unregistered. The static runs the registration once per process, so
    // repeating the test doesn't make one fork count twice.
    static bool registered = pthread_atfork([] { ++g_forks; }, nullptr, nullptr) == 0;
    ASSERT_TRUE(registered);
    auto dir = TestDir("spawned");
    // A host's file, inherited by every child unless closed there.
    const int raw = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(raw, 0);
    // dup2 leaves close-on-exec off on the new descriptor, so a child would inherit 77 unless the
    // launcher closes it. The fixed number makes it easy to find in the listing.
    const int leaked = ::dup2(raw, 77);
    ::close(raw);
    ASSERT_EQ(leaked, 77);
    // $$ is the shell running the script, so the listing shows what the dialog program itself
    // received. tr turns line ends into spaces, which lets the checks search for " 77 " as a whole
    // number.
    WriteScript(dir / "zenity", "ls /proc/$$/fd | tr '\\n' ' '\nexit 0\n");
    ScopedPath path(dir.string() + ":/usr/bin:/bin");
    const int forks = g_forks;
    std::string out;
    ASSERT_EQ(RunDialogProgram({"zenity"}, out), 0);
    ::close(leaked);
    EXPECT_EQ(g_forks, forks) << "the dialog program was started by fork";
    EXPECT_EQ(out.find(" 77 "), std::string::npos) << out;
    // rfind with position 0 tests for a prefix: descriptors 0 and 1 have to be open in the child.
    EXPECT_EQ(out.rfind("0 1 ", 0), 0u) << out;
}

// A single selection is the program's whole answer but its line end: a file name holding a newline
// stays one path; a multiple selection is one path a line.
TEST(VstguiFileSelector, ASingleSelectionIsTakenWhole)
{
    auto dir = TestDir("whole");
    // The shell's printf turns both \n into line ends, one inside the name and one closing the
    // answer. Only the last is removed for a single selection.
    WriteScript(dir / "zenity", "printf '/tmp/two\\nlines.vlpr\\n'\nexit 0\n");
    ScopedPath path(dir.string() + ":/usr/bin:/bin");
    auto sel = SharedPointer<CNewFileSelector>::adopt(CNewFileSelector::create(nullptr, CNewFileSelector::kSelectFile));
    ASSERT_TRUE(sel->runModal());
    ASSERT_EQ(sel->getNumSelectedFiles(), 1u);
    EXPECT_STREQ(sel->getSelectedFile(0), "/tmp/two\nlines.vlpr");
    auto save = SharedPointer<CNewFileSelector>::adopt(CNewFileSelector::create(nullptr, CNewFileSelector::kSelectSaveFile));
    ASSERT_TRUE(save->runModal());
    ASSERT_EQ(save->getNumSelectedFiles(), 1u);
    EXPECT_STREQ(save->getSelectedFile(0), "/tmp/two\nlines.vlpr");
    sel->setAllowMultiFileSelection(true);
    ASSERT_TRUE(sel->runModal());
    // The same output is now split at its line ends, giving "/tmp/two" and "lines.vlpr".
    EXPECT_EQ(sel->getNumSelectedFiles(), 2u);
}

namespace {
// Waits for a real event (a file the program writes, an answer) for at most ten seconds.
template <class F>
bool PollUntil(const void* owner, F done)
{
    for (int i = 0; i < 1000; ++i)
    {
        // Polling comes before the check because an answer is delivered from inside pollRunning,
        // so done() can see it in the same round.
        CNewFileSelector::pollRunning(owner);
        if (done())
            return true;
        // 10,000 microseconds a round, times 1000 rounds, makes the ten seconds.
        usleep(10000);
    }
    return false;
}
} // namespace

// Started, the dialog program runs while the caller goes on: its answer comes from a later poll of
// its owner, whole, and only then; the next dialog of the owner waits for the first to end.
TEST(VstguiFileSelector, AStartedDialogAnswersFromALaterPollWithoutHoldingTheCaller)
{
    auto dir = TestDir("started");
    const std::string ready = (dir / "ready").string(), started = (dir / "started").string();
    // The script reports that it runs by creating one file, then loops until the test creates the
    // other. This fixes the order of events without relying on timing.
    WriteScript(dir / "zenity", "touch '" + started + "'\nwhile [ ! -e '" + ready +
                                    "' ]; do sleep 0.02; done\nprintf '/tmp/a folder\\nwith two lines\\n'\nexit 0\n");
    ScopedPath path(dir.string() + ":/usr/bin:/bin");
    // The two ints serve only as distinct addresses; their values are never read.
    int owner = 0, other = 0;
    int answers = 0;
    std::vector<std::string> answer;
    {
        // The selector's reference is dropped at the end of this block while the program still
        // runs. The answer has to arrive without the caller keeping the selector.
        auto sel = SharedPointer<CNewFileSelector>::adopt(CNewFileSelector::create(nullptr, CNewFileSelector::kSelectDirectory));
        ASSERT_TRUE(sel->start(&owner, [&](bool ok, const std::vector<std::string>& paths) {
            ++answers;
            EXPECT_TRUE(ok);
            answer = paths;
        }));
    }
    EXPECT_TRUE(CNewFileSelector::isRunning(&owner));
    EXPECT_FALSE(CNewFileSelector::isRunning(&other));
    auto second = SharedPointer<CNewFileSelector>::adopt(CNewFileSelector::create(nullptr, CNewFileSelector::kSelectFile));
    // This callback raises the same counter, so an answer from the refused dialog would break the
    // count of one further down.
    EXPECT_FALSE(second->start(&owner, [&](bool, const std::vector<std::string>&) { ++answers; }));
    // Running, and blocked on the file only the test writes: no poll can have its answer yet.
    ASSERT_TRUE(PollUntil(&owner, [&] { return std::filesystem::exists(started); }));
    CNewFileSelector::pollRunning(&other);
    EXPECT_EQ(answers, 0);
    std::ofstream(ready) << "go";
    ASSERT_TRUE(PollUntil(&owner, [&] { return answers > 0; }));
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(answer, (std::vector<std::string> {"/tmp/a folder\nwith two lines"}));
    EXPECT_FALSE(CNewFileSelector::isRunning(&owner));
}

// Cancelled (its window closed), the dialog program is ended and reaped and its answer never comes.
TEST(VstguiFileSelector, ACancelledDialogIsEndedAndReapedAndNeverAnswers)
{
    auto dir = TestDir("cancelled");
    const std::string pidFile = (dir / "pid").string();
    // The id is written under another name and then moved into place, so the test can't read a
    // half-written file. exec lets sleep take over the shell's process id, so the recorded id is
    // the process that has to end.
    WriteScript(dir / "zenity", "echo $$ > '" + pidFile + ".part' && mv '" + pidFile + ".part' '" + pidFile +
                                    "'\nexec sleep 60\n");
    ScopedPath path(dir.string() + ":/usr/bin:/bin");
    int owner = 0;
    bool answered = false;
    auto sel = SharedPointer<CNewFileSelector>::adopt(CNewFileSelector::create(nullptr, CNewFileSelector::kSelectFile));
    ASSERT_TRUE(sel->start(&owner, [&](bool, const std::vector<std::string>&) { answered = true; }));
    ASSERT_TRUE(PollUntil(&owner, [&] { return std::filesystem::exists(pidFile); }));
    pid_t pid = 0;
    std::ifstream(pidFile) >> pid;
    ASSERT_GT(pid, 0);
    CNewFileSelector::cancelRunning(&owner);
    EXPECT_FALSE(CNewFileSelector::isRunning(&owner));
    // Reaped, not a zombie: the id names no process of ours any more.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    // Signal 0 sends nothing and only checks that the process exists.
    EXPECT_EQ(::kill(pid, 0), -1);
    CNewFileSelector::pollRunning(&owner);
    EXPECT_FALSE(answered);
}
