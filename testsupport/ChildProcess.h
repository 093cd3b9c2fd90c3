// Child processes for tests of what happens between two running copies or on a full disk.
// RunInChild forks and runs a function in the child, which ends with _exit (no test teardown in
// the child); the parent gets the function's result back as the exit code. RunOnSmallDisk runs
// it where files cannot grow past a size: a tmpfs of that size mounted on the folder in a mount
// namespace of the child alone (root, where mounting works), else a file-size limit
// (RLIMIT_FSIZE, writes past it fail with EFBIG). The folder is the test's own; nothing is
// mounted or written outside it, and the child's mount goes with the child.
#pragma once
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

namespace testsupport
{
// Exit codes a child uses for its own failures; a function returns 0 when all held.
constexpr int kChildSetupFailed = 120;
constexpr int kChildCrashed = 121;

// Runs fn in a child process and waits for it (bounded by the test's own time-out); fn's result
// (0..119) or kChildCrashed when the child ended by a signal.
inline int RunInChild(const std::function<int()>& fn)
{
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        return kChildSetupFailed;
    if (pid == 0)
    {
        int code = kChildSetupFailed;
        try
        {
            code = fn();
        }
        catch (...)
        {
        }
        std::fflush(nullptr);
        _exit(code);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return kChildSetupFailed;
    return WIFEXITED(status) ? WEXITSTATUS(status) : kChildCrashed;
}

// In the calling (child) process: a tmpfs of bytes on folder in a private mount namespace; false
// when this process may not do that.
inline bool MountSmallDisk(const std::filesystem::path& folder, int64_t bytes)
{
    if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0)
        return false;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    const std::string options = "size=" + std::to_string(bytes);
    return mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

// Runs fn(mounted) in a child where files in folder cannot grow past bytes: mounted is true for
// a real small disk (the whole folder holds at most bytes), false for the file-size limit (each
// file at most bytes). fn sets the folder up itself: a mount hides what was there.
inline int RunOnSmallDisk(const std::filesystem::path& folder, int64_t bytes, const std::function<int(bool)>& fn)
{
    std::filesystem::create_directories(folder);
    return RunInChild([&]() {
        const bool mounted = MountSmallDisk(folder, bytes);
        if (!mounted)
        {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{};
            if (getrlimit(RLIMIT_FSIZE, &limit) != 0)
                return kChildSetupFailed;
            limit.rlim_cur = rlim_t(bytes);
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                return kChildSetupFailed;
        }
        return fn(mounted);
    });
}
} // namespace testsupport
