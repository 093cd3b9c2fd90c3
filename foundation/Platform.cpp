/*
 * Carries out the program's calls to the operating system: clocks and date arithmetic, module
 * paths, aligned memory, host facts and the starting of other programs. OpenUrl and ShellOpen
 * check what they are given, then go through SpawnDetached, which reaps earlier children, resolves
 * the program on PATH and starts it with SpawnResolved. SpawnProgram shares the last two steps but
 * hands the child's id to its caller instead of recording it. The deliverable's texts and the list
 * of started openers are process-wide, each under its own mutex, and the time zone offset is a
 * cached atomic.
 */
#include "foundation/Platform.h"
#include "foundation/Files.h"
#include "foundation/Text.h"

#include <tinyxml2.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <mutex>
#include <spawn.h>
#include <string>
#include <csignal>
#include <sys/auxv.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace
{
// size counts the whole buffer and StrCopy is given one less. A null buffer or a size of zero or
// less leaves everything untouched, so callers may pass null for a text they do not want.
void CopyBounded(char* out, int size, const std::string& text)
{
    if (out && size > 0)
    {
        out[0] = 0;
        StrCopy(out, text.c_str(), size - 1);
    }
}

// A path is handed out whole or not at all: a cut path would name another file.
bool CopyPathOut(char* out, int size, const std::string& path)
{
    // The >= keeps room for the terminating zero: a path of 10 characters needs a size of at least
    // 11. An empty path, the sign of a failed lookup, is a failure here too.
    if (path.empty() || !out || size <= 0 || path.size() >= static_cast<size_t>(size))
    {
        if (out && size > 0)
            out[0] = 0;
        return false;
    }
    CopyBounded(out, size, path);
    return true;
}

// -25 marks "not computed yet"; GetTimeZoneOffsetHours replaces it at its first call.
std::atomic<int> s_timeZoneOffset{-25};

// The lock guards all four texts. The defaults hold until a setter runs; an empty ownModuleName is
// the standalone program's value.
struct SDeliverable
{
    std::mutex lock;
    std::string ownModuleName;
    std::string hostFormatText = "Standalone";
    std::string productCaption = "Velmora 3";
    std::string openProgram = "xdg-open";
} s_deliverable;

// Returns a copy, so the lock is not held while a program is started and a later
// SetShellOpenProgram cannot change the text in use.
std::string GetOpenProgram()
{
    std::lock_guard<std::mutex> guard(s_deliverable.lock);
    return s_deliverable.openProgram;
}

// The program's full path: a name with a slash as it is, a bare name from PATH (an empty entry,
// the working folder, is never searched). Resolved before any fork.
std::string ResolveProgram(const std::string& program)
{
    if (program.empty())
        return std::string();
    if (program.find('/') != std::string::npos)
        return ::access(program.c_str(), X_OK) == 0 ? program : std::string();
    const char* path = getenv("PATH");
    // An unset and an empty PATH both fall back to the usual system folders.
    const std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // The <= lets a trailing colon through as one last empty entry, which is skipped like the
    // others: "/a::/b" tries only /a and /b.
    while (start <= dirs.size())
    {
        const size_t end = dirs.find(':', start);
        const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty())
        {
            const std::string candidate = dir + "/" + program;
            if (::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return std::string();
}

// The openers started and not yet reaped; the GUI thread and any caller of OpenUrl share it.
struct SSpawned
{
    // Not recursive: ReapSpawnedPrograms takes it itself and so must not be called with it held.
    std::mutex lock;
    std::vector<pid_t> running;
} s_spawned;

// Starts the program at path by posix_spawn (never a copy of the host's process), in a session of
// its own with default signals: standard input from /dev/null, standard output to outputFd
// (/dev/null when -1), standard error to /dev/null, and no other descriptor.
pid_t SpawnResolved(const std::string& path, const std::vector<std::string>& argv, int outputFd)
{
    std::vector<char*> args;
    // The pointers lead into argv's own strings, so argv has to stay unchanged until posix_spawn
    // returns. The null added after the loop ends the vector for the new program.
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return -1;
    if (posix_spawnattr_init(&attributes) != 0)
    {
        posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    // The actions run in the child in the order they are added. outputFd must be duplicated onto 1
    // before everything from 3 up is closed, or it would be gone by then. One failed add stops the
    // chain and nothing is started.
    bool ok = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
              (outputFd >= 0 ? posix_spawn_file_actions_adddup2(&actions, outputFd, 1)
                             : posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0)) == 0 &&
              posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0) == 0 &&
              // The host's files and sockets, and ours, stay out of the program even without close-on-exec.
              posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;
    // Blocked and ignored signals survive an exec. Without the empty mask and the full default
    // set, the program would inherit whatever the host had blocked or ignored.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // The mask and the default set take effect only through their flags; setting the values alone
    // changes nothing.
    ok = ok && posix_spawnattr_setsigmask(&attributes, &none) == 0 && posix_spawnattr_setsigdefault(&attributes, &all) == 0 &&
         posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
    pid_t pid = -1;
    // posix_spawn returns an error number instead of -1, and pid cannot be relied on after a
    // failure, so it is put back to -1.
    if (ok && posix_spawn(&pid, path.c_str(), &actions, &attributes, args.data(), environ) != 0)
        pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return ok ? pid : -1;
}

// Starts program with one argument, no shell, and returns at once: nothing waits for it, and what
// we started and ended is reaped at the next start or idle pass (a host may unload us while the
// opener still runs, so no thread of ours watches it).
bool SpawnDetached(const std::string& program, const std::string& argument)
{
    // Must come before the guard below, since it locks the same mutex.
    ReapSpawnedPrograms();
    const std::string path = ResolveProgram(program);
    if (path.empty())
        return false;
    // setsid --fork starts the opener as a child of its own and ends at once, so the opener is
    // nobody's child of ours: a host that unloads us is left with nothing of ours to reap.
    const std::string detacher = ResolveProgram("setsid");
    // The recorded id is that of setsid, which ends almost at once, or of the opener itself where
    // setsid is not installed. The opener is passed by its resolved path, so setsid does not
    // search PATH again.
    const pid_t pid = detacher.empty() ? SpawnResolved(path, {program, argument}, -1)
                                       : SpawnResolved(detacher, {"setsid", "--fork", path, argument}, -1);
    if (pid < 0)
        return false;
    std::lock_guard<std::mutex> guard(s_spawned.lock);
    s_spawned.running.push_back(pid);
    return true;
}

bool EndsWithNoCase(const std::string& text, const char* suffix)
{
    size_t n = strlen(suffix);
    // The length test comes first so that the pointer never lands before the text. For "a.SH" and
    // ".sh" the comparison starts at 4 - 3 = 1.
    return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, suffix) == 0;
}

// A file the desktop would run rather than show: native programs, scripts, launchers.
bool IsRunnableFile(const std::string& path, const struct stat& info)
{
    static const char* const launchers[] = {".desktop", ".exe", ".bat", ".cmd", ".com", ".msi",
                                            ".jar", ".sh", ".run", ".appimage", ".py", ".pl"};
    // Tested before the execute bit, because the desktop can launch these types without it.
    for (const char* ext : launchers)
        if (EndsWithNoCase(path, ext))
            return true;
    if (!(info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)))
        return false;
    unsigned char magic[4] = {};
    FILE* f = OpenStdioFile(path.c_str(), "rb");
    // An executable file that cannot be read counts as runnable, so ShellOpen refuses it.
    if (!f)
        return true;
    size_t n = fread(magic, 1, 4, f);
    fclose(f);
    // The execute bit alone does not decide: a picture that carries it still opens. What counts is
    // a script's "#!" or the ELF signature, and n keeps shorter files from matching by accident.
    if (n >= 2 && magic[0] == '#' && magic[1] == '!')
        return true;
    return n == 4 && magic[0] == 0x7F && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
}

std::string FileNameOf(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ReadProgramPath()
{
    char buffer[PATH_MAX + 1];
    ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
    if (n <= 0)
        return std::string();
    // readlink writes no terminating zero, so the length has to come from its result.
    return std::string(buffer, static_cast<size_t>(n));
}

void* MainProgramBase()
{
    Dl_info info{};
    // AT_PHDR is the address of the main program's own headers as the kernel passed it, so dladdr
    // on it finds the main program even when this code runs inside a shared object.
    unsigned long phdr = getauxval(AT_PHDR);
    if (phdr && dladdr(reinterpret_cast<void*>(phdr), &info))
        return info.dli_fbase;
    return nullptr;
}

void* OwnModuleBase(std::string* path)
{
    Dl_info info{};
    // The address of a function in this module tells dladdr which module to report. On failure
    // path is left as it was, which GetHostInfo relies on to fall back to the program's name.
    if (!dladdr(reinterpret_cast<void*>(&GetOwnModule), &info))
        return nullptr;
    // For the main program dladdr may give the name as it was typed at the start, so the path is
    // read from /proc instead.
    if (info.dli_fbase == MainProgramBase())
    {
        if (path)
            *path = ReadProgramPath();
        return info.dli_fbase;
    }
    if (path)
    {
        char resolved[PATH_MAX];
        *path = (info.dli_fname && realpath(info.dli_fname, resolved)) ? resolved
                                                                       : (info.dli_fname ? info.dli_fname : "");
    }
    return info.dli_fbase;
}
} // namespace

int SleepMs(float milliseconds)
{
    // 1.9 sleeps 1 ms. Anything below 1, NaN, and values too large for the bound return at once
    // without sleeping.
    if (milliseconds >= 1.0f && milliseconds < 2147483647.0f)
        std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int64_t>(milliseconds)));
    return 1;
}

uint32_t GetTickCountMs()
{
    // CLOCK_BOOTTIME also counts time spent suspended and does not jump when the wall clock is
    // set.
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    // Subtract two readings as uint32_t and the wrap does no harm: 5 - 4294967290 gives 11.
    return static_cast<uint32_t>(ms);
}

double GetMicroseconds()
{
    // The clock's starting point is unspecified, so only differences between two readings mean
    // anything.
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration<double, std::micro>(now).count();
}

int GetTimeZoneOffsetHours()
{
    // Relaxed order is enough because no other data depends on the value. Threads that meet -25
    // together each compute and store it.
    int cached = s_timeZoneOffset.load(std::memory_order_relaxed);
    if (cached != -25)
        return cached;
    time_t now = time(nullptr);
    tm local{}, utc{};
    localtime_r(&now, &local);
    gmtime_r(&now, &utc);
    auto hours = [](const tm& t) { return t.tm_hour + 24 * t.tm_yday + 8784 * t.tm_year; };
    int offset = hours(local) - hours(utc);
    s_timeZoneOffset.store(offset, std::memory_order_relaxed);
    return offset;
}

int GetTodayDate()
{
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    // tm_year counts from 1900 and tm_mon from 0, so 7 March 2024 gives 20240307. Such integers
    // compare in date order, which DaysBetween uses.
    return (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
}

void GetDateTimeStamp(char* out, int size)
{
    if (!out || size <= 0)
        return;
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    std::string text = std::to_string((local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday);
    text += "-";
    // 09:05:03 becomes 90503 and 10:00:00 becomes 100000, so stamps of one day do not sort by time
    // as text.
    text += std::to_string(local.tm_hour * 10000 + local.tm_min * 100 + local.tm_sec);
    CopyBounded(out, size, text);
}

int DaysInYear(int year)
{
    // Agrees with the calendar from 1901 to 2099. DaysInMonth must keep the same rule, or the sums
    // in DaysBetween would contradict each other.
    return (year % 4 == 0) ? 366 : 365;
}

int DaysInMonth(int month, int year)
{
    static const int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // A month out of range adds no days instead of reading outside the table.
    if (month < 1 || month > 12)
        return 0;
    if (month == 2 && year % 4 == 0)
        return 29;
    return lengths[month - 1];
}

int DaysBetween(int first, int second)
{
    int sign = 1;
    int earlier = first, later = second;
    // The count below works on ordered dates; sign restores the direction at the end.
    if (first > second)
    {
        earlier = second;
        later = first;
        sign = -1;
    }
    int y1 = earlier / 10000, m1 = (earlier / 100) % 100, d1 = earlier % 100;
    int y2 = later / 10000, m2 = (later / 100) % 100, d2 = later % 100;
    int64_t days = 0;
    if (y1 == y2 && m1 == m2)
        days = d2 - d1;
    else if (y1 == y2)
    {
        // Rest of the first month, whole months between, then days of the last: 20240130 to
        // 20240302 is 1 + 29 + 2 = 32.
        days = DaysInMonth(m1, y1) - d1;
        for (int m = m1 + 1; m < m2; ++m)
            days += DaysInMonth(m, y1);
        days += d2;
    }
    else
    {
        // Rest of the first year, whole years between, then the last year up to the date: 20231230
        // to 20250102 is 1 + 366 + 2 = 369.
        days = DaysInMonth(m1, y1) - d1;
        for (int m = m1 + 1; m <= 12; ++m)
            days += DaysInMonth(m, y1);
        for (int y = y1 + 1; y < y2; ++y)
            days += DaysInYear(y);
        for (int m = 1; m < m2; ++m)
            days += DaysInMonth(m, y2);
        days += d2;
    }
    return static_cast<int>(sign * days);
}

uint32_t GetThreadId()
{
    return static_cast<uint32_t>(gettid());
}

int GetDevicePerformanceClass()
{
    return 0;
}

int64_t GetAvailableMemoryBytes()
{
    return 0;
}

void* AllocAligned64(int count, void** rawOut, int elementSize)
{
    // Cleared first, so after any failure the caller holds null, which free() accepts.
    if (rawOut)
        *rawOut = nullptr;
    if (!rawOut || count < 0 || elementSize < 0)
        return nullptr;
    size_t bytes = static_cast<size_t>(count) * static_cast<size_t>(elementSize);
    // Rounding up moves the start by at most 63 bytes, so 64 extra always cover it: a block at
    // 0x1010 yields data at 0x1040, 48 bytes in. A count of 0 still gets a valid block.
    void* raw = malloc(bytes + 64);
    if (!raw)
        return nullptr;
    *rawOut = raw;
    uintptr_t aligned = (reinterpret_cast<uintptr_t>(raw) + 63) & ~static_cast<uintptr_t>(63);
    void* data = reinterpret_cast<void*>(aligned);
    memset(data, 0, bytes & ~static_cast<size_t>(3));
    return data;
}

bool OpenUrl(const char* text)
{
    if (!text)
        return false;
    if (strncmp(text, "http://", 7) != 0 && strncmp(text, "https://", 8) != 0)
        return false;
    // Read as unsigned so that UTF-8 bytes from 0x80 up pass; as negative chars they would fall
    // below 0x20 and be refused.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
        if (*p < 0x20 || *p == 0x7F)
            return false;
    return SpawnDetached(GetOpenProgram(), text);
}

int ShellOpen(const char* path)
{
    constexpr int kNotFound = 2, kAccessDenied = 5, kNoAssociation = 31, kOpened = 42;
    if (!path || !*path)
        return kNotFound;
    std::string systemPath = ToSystemPath(path);
    struct stat info{};
    if (stat(systemPath.c_str(), &info) != 0)
        return kNotFound;
    // stat has followed any link, so this judges the target. Devices, pipes and sockets are
    // refused before anything tries to open them.
    if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode))
        return kAccessDenied;
    char resolved[PATH_MAX];
    // The check and the opener both get the target's real name: a link photo.png to run.sh is
    // judged as run.sh. The result is absolute, so a name starting with "-" cannot pass for an
    // option.
    if (!realpath(systemPath.c_str(), resolved))
        return kNotFound;
    if (S_ISREG(info.st_mode) && IsRunnableFile(resolved, info))
        return kAccessDenied;
    return SpawnDetached(GetOpenProgram(), resolved) ? kOpened : kNoAssociation;
}

bool IsProgramOnPath(const char* name)
{
    // Refusing a slash keeps ResolveProgram to its PATH search. SpawnProgram applies the same
    // rule.
    return name && *name && !std::strchr(name, '/') && !ResolveProgram(name).empty();
}

int SpawnProgram(const std::vector<std::string>& argv, int outputFd)
{
    if (argv.empty() || argv[0].empty() || std::strchr(argv[0].c_str(), '/'))
        return -1;
    const std::string path = ResolveProgram(argv[0]);
    if (path.empty())
        return -1;
    // This id is not added to s_spawned, so ReapSpawnedPrograms will not collect it: the caller
    // has to waitpid for it.
    return SpawnResolved(path, argv, outputFd);
}

int ReapSpawnedPrograms()
{
    std::lock_guard<std::mutex> guard(s_spawned.lock);
    auto& running = s_spawned.running;
    for (size_t i = 0; i < running.size();)
    {
        pid_t got;
        // Waits for one recorded id at a time, so the host's other children are left to the host.
        // 0 means still running, and an interrupted call is repeated.
        while ((got = ::waitpid(running[i], nullptr, WNOHANG)) < 0 && errno == EINTR) {}
        // Ended, or already reaped by a host that ignores its children's ends.
        if (got != 0)
            running.erase(running.begin() + long(i));
        else
            ++i;
    }
    return int(running.size());
}

void SetShellOpenProgram(const char* program)
{
    std::lock_guard<std::mutex> guard(s_deliverable.lock);
    // Null or empty brings the default back; the change applies from the next start on.
    s_deliverable.openProgram = (program && *program) ? program : "xdg-open";
}

bool UrlEncode(const char* text, char* out, int limit)
{
    if (!text || !out)
        return false;
    static const char hex[] = "0123456789ABCDEF";
    int n = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
    {
        unsigned char c = *p;
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          c == '-' || c == '.' || c == '_' || c == '~';
        int need = unreserved ? 1 : 3;
        // Keeps the last place for the terminating zero: "a b" becomes the 5 characters a%20b and
        // needs a limit of 6.
        if (n + need >= limit)
        {
            if (limit > 0)
                out[0] = 0;
            return false;
        }
        if (unreserved)
            out[n++] = static_cast<char>(c);
        else
        {
            // Works byte by byte, high half first: a UTF-8 é becomes %C3%A9. A percent sign is
            // encoded as well, so text already encoded turns %20 into %2520.
            out[n++] = '%';
            out[n++] = hex[c >> 4];
            out[n++] = hex[c & 15];
        }
    }
    // Only an empty text with a limit of 0 or less gets here, since the loop keeps n below limit.
    if (n >= limit)
        return false;
    out[n] = 0;
    return true;
}

void* GetProgramModule()
{
    return MainProgramBase();
}

bool GetProgramPath(char* out, int size)
{
    std::string path = ReadProgramPath();
    return CopyPathOut(out, size, path);
}

void* GetOwnModule()
{
    return OwnModuleBase(nullptr);
}

bool GetOwnModulePath(char* out, int size)
{
    std::string path;
    OwnModuleBase(&path);
    return CopyPathOut(out, size, path);
}

void SetDeliverableNames(const char* ownModuleName, const char* hostFormatText)
{
    std::lock_guard<std::mutex> guard(s_deliverable.lock);
    // Null stores an empty text for both names, replacing even the "Standalone" default, whereas
    // SetProductCaption goes back to its default.
    s_deliverable.ownModuleName = ownModuleName ? ownModuleName : "";
    s_deliverable.hostFormatText = hostFormatText ? hostFormatText : "";
}

void SetProductCaption(const char* caption)
{
    std::lock_guard<std::mutex> guard(s_deliverable.lock);
    s_deliverable.productCaption = caption && *caption ? caption : "Velmora 3";
}

const char* GetProductCaption()
{
    std::lock_guard<std::mutex> guard(s_deliverable.lock);
    return s_deliverable.productCaption.c_str();
}

const char* GetOwnModuleName()
{
    std::lock_guard<std::mutex> guard(s_deliverable.lock);
    return s_deliverable.ownModuleName.c_str();
}

const char* GetHostFormatText()
{
    std::lock_guard<std::mutex> guard(s_deliverable.lock);
    return s_deliverable.hostFormatText.c_str();
}

void GetHostInfo(char* systemText, char* programName, char* moduleName, char* hostText,
                 char* versionText, int limit)
{
    // Every buffer passed in must hold limit + 1 bytes.
    int size = limit + 1;
    std::string system = "Linux";
    utsname names{};
    if (uname(&names) == 0)
    {
        system = names.sysname;
        int major = 0, minor = 0;
        // A release such as "6.1.0-18-amd64" gives "6.1". If two numbers cannot be read, the
        // system name stands alone.
        if (sscanf(names.release, "%d.%d", &major, &minor) == 2)
            // Appended piece by piece: "literal" + std::string trips a false -Wrestrict in g++ 12.
            system.append(" ").append(std::to_string(major)).append(".").append(std::to_string(minor));
    }
    CopyBounded(systemText, size, system);
    std::string program = ReadProgramPath();
    CopyBounded(programName, size, FileNameOf(program));
    std::string module;
    OwnModuleBase(&module);
    CopyBounded(moduleName, size, FileNameOf(module.empty() ? program : module));
    CopyBounded(hostText, size, GetHostFormatText());
    CopyBounded(versionText, size, VELMORA_VERSION_TEXT);
}

const tinyxml2::XMLElement* FindChildElement(const tinyxml2::XMLElement* element, const char* name)
{
    if (!element || !name)
        return nullptr;
    // Looks at direct children only, in document order. The element returned still belongs to its
    // document.
    for (const tinyxml2::XMLElement* child = element->FirstChildElement(); child;
         child = child->NextSiblingElement())
        if (strcmp(child->Name(), name) == 0)
            return child;
    return nullptr;
}
