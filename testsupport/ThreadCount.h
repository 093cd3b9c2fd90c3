// The threads of this process as the system lists them, for tests that check that nothing is
// left running.
#pragma once
#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace testsupport
{
inline int CountThreads()
{
    int n = 0;
    if (DIR* dir = opendir("/proc/self/task"))
    {
        while (const dirent* entry = readdir(dir))
            n += entry->d_name[0] != '.';
        closedir(dir);
    }
    return n;
}

// Starts and ends one thread, and waits (bounded) until it has left the task list. A sanitizer
// runtime starts its own helper thread along with the process's first thread, and a joined
// thread can stay listed a moment after its join returns: a count taken after this is the
// process's own.
inline void StartAndEndOneThread()
{
    long id = 0;
    std::thread([&id] { id = syscall(SYS_gettid); }).join();
    const std::filesystem::path entry = "/proc/self/task/" + std::to_string(id);
    for (int i = 0; i < 500 && std::filesystem::exists(entry); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// The thread count once it is back at expected, or the count after waiting for that (bounded).
inline int CountThreadsBackTo(int expected)
{
    int n = CountThreads();
    for (int i = 0; i < 500 && n != expected; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        n = CountThreads();
    }
    return n;
}
}  // namespace testsupport
