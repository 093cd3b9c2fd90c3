/*
 * Asks the user for files or shows a message box by running zenity or kdialog as a child process
 * and reading its standard output and exit status. A selector turns its settings into an argument
 * list, then either blocks until the program ends (runModal) or leaves it running in a
 * process-wide list (start). Entries of that list advance only when pollRunning is called with the
 * same owner, which collects the output, reaps the child and calls the completion; cancelRunning
 * kills the child instead. An installed handler replaces the program in both ways of asking for
 * files, but not in message boxes.
 */
#include "platform/vstgui/CNewFileSelector.h"

#include "foundation/MessageBox.h"
#include "foundation/Platform.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <csignal>

namespace VSTGUI {

namespace {
// A function-local static, so the handler exists from first use, whatever the order of static
// initialization. One handler serves every selector in the process.
CNewFileSelector::Handler& TheHandler()
{
    static CNewFileSelector::Handler handler;
    return handler;
}

// Splits at newlines and drops empty lines, so the line end after the last name adds no entry:
// "a\nb\n" gives "a" and "b". A last line without a newline is kept as well.
std::vector<std::string> SplitLines(const std::string& s)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start < s.size())
    {
        size_t end = s.find('\n', start);
        std::string line = s.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty())
            out.push_back(line);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return out;
}

// An empty directory stays empty: adding a slash would turn "no directory" into the root.
std::string WithSlash(const std::string& dir) { return dir.empty() || dir.back() == '/' ? dir : dir + "/"; }
} // namespace

CNewFileSelector* CNewFileSelector::create(CFrame* parent, Style style) { return new CNewFileSelector(parent, style); }

// An empty handler brings the dialog programs back, since runModal and start test it before use.
void CNewFileSelector::setHandler(Handler handler) { TheHandler() = std::move(handler); }

void CNewFileSelector::setDefaultExtension(const CFileExtension& ext)
{
    m_defaultExtension = ext;
    m_hasDefaultExtension = true;
}

// Builds the whole argument vector, program name first. Each element reaches the program as one
// argument with no shell between, so spaces and quotes in titles or paths need no escaping.
std::vector<std::string> CNewFileSelector::buildArguments(const std::string& program) const
{
    std::vector<std::string> a {program};
    std::vector<CFileExtension> filters = m_extensions;
    // The default extension goes to the front of the filters unless the list already holds it;
    // m_extensions itself is left alone, because filters is a copy.
    if (m_hasDefaultExtension && std::find(filters.begin(), filters.end(), m_defaultExtension) == filters.end())
        filters.insert(filters.begin(), m_defaultExtension);
    std::string start = m_initialDirectory;
    if (program == "zenity")
    {
        a.push_back("--file-selection");
        if (m_style == kSelectSaveFile)
        {
            a.push_back("--save");
            a.push_back("--confirm-overwrite");
        }
        else if (m_style == kSelectDirectory)
            a.push_back("--directory");
        if (m_multiple && m_style == kSelectFile)
        {
            // One name per line is what takeOutput splits on for a multiple selection; another
            // separator here would make all names come back as one.
            a.push_back("--multiple");
            a.push_back("--separator=\n");
        }
        if (!m_title.empty())
            a.push_back("--title=" + m_title);
        // The trailing slash marks the start as a folder to open rather than a file to preselect.
        // With "/a" and "x.wav", saving passes "/a/x.wav", the other styles "/a/".
        if (!start.empty() || !m_defaultSaveName.empty())
            a.push_back("--filename=" + WithSlash(start) + (m_style == kSelectSaveFile ? m_defaultSaveName : ""));
        // An extension "wav" described as "Wave" gives "Wave | *.wav"; without a description the
        // extension serves as the label.
        for (const auto& f : filters)
            if (!f.getExtension().empty())
                a.push_back("--file-filter=" + (f.getDescription().empty() ? f.getExtension() : f.getDescription()) +
                            " | *." + f.getExtension());
    }
    else // kdialog
    {
        if (m_style == kSelectDirectory)
            a.push_back("--getexistingdirectory");
        else
            a.push_back(m_style == kSelectSaveFile ? "--getsavefilename" : "--getopenfilename");
        // kdialog takes the start as a positional argument before the filter, so it must be
        // present even when no directory was set; "." stands in. Saving "x.wav" without a
        // directory therefore starts at "./x.wav".
        std::string where = start.empty() ? std::string(".") : start;
        if (m_style == kSelectSaveFile && !m_defaultSaveName.empty())
            where = WithSlash(start.empty() ? std::string(".") : start) + m_defaultSaveName;
        a.push_back(where);
        if (m_style != kSelectDirectory)
        {
            // All filters travel in one argument, one per line, pattern before label:
            // "*.wav|Wave". The newline is put in before each entry but the first, so skipped
            // empty extensions leave no blank lines.
            std::string filter;
            for (const auto& f : filters)
            {
                if (f.getExtension().empty())
                    continue;
                if (!filter.empty())
                    filter += "\n";
                filter += "*." + f.getExtension() + "|" + f.getDescription();
            }
            if (!filter.empty())
                a.push_back(filter);
        }
        if (m_multiple && m_style == kSelectFile)
        {
            a.push_back("--multiple");
            a.push_back("--separate-output");
        }
        if (!m_title.empty())
        {
            a.push_back("--title");
            a.push_back(m_title);
        }
    }
    return a;
}

// Blocks the caller until an answer is there. True means at least one name was chosen; on every
// false return the selection is empty, because it is cleared first and filled only at the end.
bool CNewFileSelector::runModal()
{
    m_selected.clear();
    std::vector<std::string> chosen;
    bool ok = false;
    if (TheHandler())
        ok = TheHandler()(*this, chosen);
    else
    {
        std::string program = FindDialogProgram();
        if (program.empty())
        {
            ShowMessageBox(nullptr, "File selection",
                           "No file dialog program was found. Install zenity or kdialog to choose files.",
                           kMessageBoxOk, kMessageBoxIconError);
            return false;
        }
        std::string output;
        // A non-zero exit, such as a cancelled dialog, or a program that could not be run counts
        // as no choice, whatever was printed.
        ok = RunDialogProgram(buildArguments(program), output) == 0;
        chosen = takeOutput(std::move(output));
    }
    if (!ok)
        return false;
    // A handler may hand back more names than the selector allows; only the first is kept then.
    if (!m_multiple && chosen.size() > 1)
        chosen.resize(1);
    m_selected = std::move(chosen);
    return !m_selected.empty();
}

// Shared by runModal and pollRunning, so both read the output alike. A single choice of
// "my\nfile\n" yields the one name "my\nfile", while a multiple choice has to treat each newline
// as a separator.
std::vector<std::string> CNewFileSelector::takeOutput(std::string output) const
{
    std::vector<std::string> chosen;
    if (m_multiple && m_style == kSelectFile)
        chosen = SplitLines(output);
    else
    {
        // One name, whole: the program ends it with one line end, and a newline before that
        // belongs to the name.
        if (!output.empty() && output.back() == '\n')
            output.pop_back();
        if (!output.empty())
            chosen.push_back(output);
    }
    if (!m_multiple && chosen.size() > 1)
        chosen.resize(1);
    return chosen;
}

namespace {
// A dialog program that runs while the host goes on; only the GUI thread touches the list.
struct SRunningDialog
{
    // Only compared as an address, to tell whose dialog this is; it is not dereferenced here.
    const void* owner = nullptr;
    pid_t pid = -1;
    int output = -1; // the read end of its standard output, non-blocking
    bool outputEnded = false;
    bool overflowed = false;
    std::string text;
    // Holds a reference, so the selector outlives its caller's own reference until the entry is
    // polled to its end or cancelled.
    SharedPointer<CNewFileSelector> selector;
    CNewFileSelector::Completion completion;
};

// Names only: more than this is no answer of a file dialog.
constexpr size_t kMaxDialogOutput = 1 << 20;

std::vector<std::unique_ptr<SRunningDialog>>& RunningDialogs()
{
    static std::vector<std::unique_ptr<SRunningDialog>> running;
    return running;
}

// Reads what is there without waiting; true once the program closed its output.
bool DrainOutput(SRunningDialog& dialog)
{
    char buf[4096];
    while (!dialog.outputEnded)
    {
        // The descriptor is non-blocking: an empty pipe gives EAGAIN and ends the loop until the
        // next poll, EINTR repeats the read, and end of file or any other error ends the output
        // for good.
        const ssize_t n = ::read(dialog.output, buf, sizeof(buf));
        if (n > 0)
        {
            // Past the limit the bytes are still read but dropped, so the program does not stall
            // on a full pipe and can exit; pollRunning then discards the whole answer.
            if (dialog.text.size() + size_t(n) > kMaxDialogOutput)
                dialog.overflowed = true;
            else
                dialog.text.append(buf, size_t(n));
        }
        else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK))
            dialog.outputEnded = true;
        else if (errno != EINTR)
            break;
    }
    return dialog.outputEnded;
}

// Kills the child and then waits for it, since an unreaped child would remain as a zombie. SIGKILL
// cannot be caught, which keeps this blocking wait short.
void EndDialogProgram(SRunningDialog& dialog)
{
    if (dialog.output >= 0)
        ::close(dialog.output);
    dialog.output = -1;
    if (dialog.pid > 0)
    {
        ::kill(dialog.pid, SIGKILL);
        while (::waitpid(dialog.pid, nullptr, 0) < 0 && errno == EINTR)
        {
        }
    }
    dialog.pid = -1;
}
} // namespace

bool CNewFileSelector::isRunning(const void* owner)
{
    for (const auto& dialog : RunningDialogs())
        if (dialog->owner == owner)
            return true;
    return false;
}

// Returns false only when this owner already has a dialog running. True does not mean that one is
// still open: with a handler, or when no program could be started, the completion has already run
// inside this call.
bool CNewFileSelector::start(const void* owner, Completion completion)
{
    if (isRunning(owner))
        return false;
    // With a handler the program name stays empty, so no arguments are built, nothing is spawned,
    // and the branch for a negative pid answers through runModal.
    std::string program = TheHandler() ? std::string() : FindDialogProgram();
    std::vector<std::string> argv = program.empty() ? std::vector<std::string>() : buildArguments(program);
    int fds[2] = {-1, -1};
    pid_t pid = -1;
    // Close-on-exec keeps the pipe out of other programs the host starts. A stray copy of the
    // write end would hold back the end of file that DrainOutput waits for.
    if (!argv.empty() && ::pipe2(fds, O_CLOEXEC) == 0)
    {
        pid = SpawnProgram(argv, fds[1]);
        ::close(fds[1]);
        if (pid < 0)
            ::close(fds[0]);
    }
    if (pid < 0)
    {
        // A handler's answer, or the missing program's message, comes at once.
        const bool ok = TheHandler() || program.empty() ? runModal() : false;
        if (completion)
            completion(ok, m_selected);
        return true;
    }
    ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    auto dialog = std::make_unique<SRunningDialog>();
    dialog->owner = owner;
    dialog->pid = pid;
    dialog->output = fds[0];
    dialog->selector = this;
    dialog->completion = std::move(completion);
    RunningDialogs().push_back(std::move(dialog));
    return true;
}

// Meant to be called repeatedly from the GUI thread; it never waits for the program. An entry is
// finished once its output has ended and its child can be reaped.
void CNewFileSelector::pollRunning(const void* owner)
{
    auto& running = RunningDialogs();
    for (size_t i = 0; i < running.size();)
    {
        SRunningDialog& dialog = *running[i];
        int status = 0;
        // Zero means "leave it for a later poll": another owner's dialog, output still open, or a
        // child that has not exited yet. A waitpid error gives a negative value and finishes the
        // entry without a selection.
        pid_t ended = 0;
        if (dialog.owner == owner && DrainOutput(dialog))
            while ((ended = ::waitpid(dialog.pid, &status, WNOHANG)) < 0 && errno == EINTR)
            {
            }
        if (ended == 0)
        {
            ++i;
            continue;
        }
        // Taken out first: the completion may start the next dialog.
        std::unique_ptr<SRunningDialog> done = std::move(running[i]);
        // The index stays put, as the next entry has moved into this place.
        running.erase(running.begin() + long(i));
        ::close(done->output);
        done->output = -1;
        done->pid = -1;
        // Output counts only after a normal exit with status 0 and within the size limit; anything
        // else reports an empty selection, the same as a cancel.
        const bool exited = ended > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 && !done->overflowed;
        CNewFileSelector& selector = *done->selector;
        selector.m_selected = exited ? selector.takeOutput(std::move(done->text)) : std::vector<std::string>();
        if (done->completion)
            done->completion(!selector.m_selected.empty(), selector.m_selected);
    }
}

// Kills and reaps the owner's dialog without calling its completion, so an owner that is going
// away gets no late answer.
void CNewFileSelector::cancelRunning(const void* owner)
{
    auto& running = RunningDialogs();
    for (size_t i = 0; i < running.size();)
    {
        if (running[i]->owner != owner)
        {
            ++i;
            continue;
        }
        std::unique_ptr<SRunningDialog> dialog = std::move(running[i]);
        running.erase(running.begin() + long(i));
        EndDialogProgram(*dialog);
    }
}

// Zenity is preferred when both are installed; an empty string means neither is on the path.
std::string FindDialogProgram()
{
    for (const char* p : {"zenity", "kdialog"})
        if (IsProgramOnPath(p))
            return p;
    return {};
}

// Returns the program's exit code, or -1 when it could not be started or did not exit normally.
// Output is read to its end before the wait: the other way round, a program filling the pipe would
// block while we wait for it.
int RunDialogProgram(const std::vector<std::string>& argv, std::string& output)
{
    output.clear();
    if (argv.empty())
        return -1;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    // Spawned, not forked: no copy of the host's process, and none of its descriptors.
    const pid_t pid = SpawnProgram(argv, fds[1]);
    if (pid < 0)
    {
        ::close(fds[0]);
        ::close(fds[1]);
        return -1;
    }
    ::close(fds[1]);
    // The parent's write end has to be closed by now, or the read below would never see end of
    // file.
    char buf[4096];
    for (;;)
    {
        ssize_t n = ::read(fds[0], buf, sizeof(buf));
        if (n > 0)
            output.append(buf, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    if (!WIFEXITED(status))
        return -1;
    int code = WEXITSTATUS(status);
    // 127 is the shell convention for a command that could not be run, so it is treated as a
    // failed start rather than an answer.
    return code == 127 ? -1 : code;
}

// Shows the box and blocks until it is answered. Without a dialog program, or when running it
// fails, the default result for the request's type is returned.
int PresentMessageBox(const SMessageBoxRequest& request, void* context)
{
    (void)context;
    std::string program = FindDialogProgram();
    // The low four bits choose the button set and index the table below: 3 gives Yes, Cancel and
    // No. Values above 6 fall back to the single OK button.
    int buttons = request.type & 0x0f;
    if (program.empty())
        return GetMessageBoxDefaultResult(request.type);
    std::string title = request.title ? request.title : "";
    std::string text = request.text ? request.text : "";
    std::vector<std::string> a {program};
    // Each button set as (first, second, third) answers; zenity's OK is the first, Cancel the second and an
    // extra button the third.
    struct Set
    {
        // A null cancel marks a one-button box, a null extra a two-button box; the argument
        // building and the result mapping both branch on these.
        const char *ok, *cancel, *extra;
        int okResult, cancelResult, extraResult;
    };
    static const Set sets[] = {
        {"OK", nullptr, nullptr, kMessageBoxResultOk, kMessageBoxResultOk, 0},
        {"OK", "Cancel", nullptr, kMessageBoxResultOk, kMessageBoxResultCancel, 0},
        {"Retry", "Abort", "Ignore", kMessageBoxResultRetry, kMessageBoxResultAbort, kMessageBoxResultIgnore},
        {"Yes", "Cancel", "No", kMessageBoxResultYes, kMessageBoxResultCancel, kMessageBoxResultNo},
        {"Yes", "No", nullptr, kMessageBoxResultYes, kMessageBoxResultNo, 0},
        {"Retry", "Cancel", nullptr, kMessageBoxResultRetry, kMessageBoxResultCancel, 0},
        {"Try Again", "Cancel", "Continue", kMessageBoxResultTryAgain, kMessageBoxResultCancel, kMessageBoxResultContinue},
    };
    const Set& set = sets[buttons <= 6 ? buttons : 0];
    if (program == "zenity")
    {
        if (!set.cancel)
            a.push_back(request.icon == kMessageBoxIconError ? "--error"
                        : request.icon == kMessageBoxIconWarning ? "--warning"
                                                                 : "--info");
        else
        {
            a.push_back("--question");
            a.push_back(std::string("--ok-label=") + set.ok);
            a.push_back(std::string("--cancel-label=") + set.cancel);
            if (set.extra)
                a.push_back(std::string("--extra-button=") + set.extra);
        }
        a.push_back("--title=" + title);
        a.push_back("--text=" + text);
        a.push_back("--no-markup");
    }
    else
    {
        if (!set.cancel)
            a.push_back(request.icon == kMessageBoxIconError ? "--error" : "--msgbox");
        else
            a.push_back(set.extra ? "--yesnocancel" : "--yesno");
        a.push_back(text);
        a.push_back("--title");
        a.push_back(title);
        if (set.cancel)
        {
            a.push_back("--yes-label");
            a.push_back(set.ok);
            a.push_back("--no-label");
            // In kdialog the extra answer takes the "no" button and Cancel gets the third one, so
            // Yes/Cancel/No shows "No" here. With two buttons the cancel label itself goes on
            // "no".
            a.push_back(set.extra ? set.extra : set.cancel);
            if (set.extra)
            {
                a.push_back("--cancel-label");
                a.push_back(set.cancel);
            }
        }
    }
    std::string output;
    int code = RunDialogProgram(a, output);
    if (code < 0)
        return GetMessageBoxDefaultResult(request.type);
    // With one button there is nothing to tell apart: closing the box in any way counts as OK.
    if (!set.cancel)
        return set.okResult;
    if (code == 0)
        return set.okResult;
    if (program == "zenity")
    {
        // zenity names a pressed extra button on its output.
        if (set.extra && output.find(set.extra) != std::string::npos)
            return set.extraResult;
        return set.cancelResult;
    }
    // kdialog: 1 for the "no" button (our extra or cancel), 2 for cancel.
    if (code == 1)
        return set.extra ? set.extraResult : set.cancelResult;
    return set.cancelResult;
}

} // namespace VSTGUI
