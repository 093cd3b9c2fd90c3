// Helpers of the foundation tests: fresh folders of the running test, small file writers,
// a bounded wait for other threads and a shell-command runner for the oracles.
#pragma once
#include "testsupport/TestFolders.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace testsupport
{
// A new, empty folder of the running test's own (see testsupport/TestFolders.h).
inline std::string MakeTestFolder()
{
    return FreshTestFolder("files").string();
}

// A new, empty folder <group>/<name> of the running test, for tests that name their own folders.
inline std::filesystem::path NamedTestFolder(const char* group, const char* name)
{
    return FreshTestFolder(std::filesystem::path(group) / name);
}

// Waits (bounded) for a condition another thread makes true.
template <typename F> bool WaitFor(F condition)
{
    for (int i = 0; i < 2000; ++i)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

inline void WriteText(const std::string& path, const std::string& text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs a command line (test oracle tools only) and returns its standard output.
inline std::string RunCommand(const std::string& command, int* status = nullptr)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return output;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        output.append(buffer, n);
    int rc = pclose(pipe);
    if (status)
        *status = rc;
    return output;
}

// Single-quotes a path for the oracle command lines.
inline std::string Quote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

inline void WriteScript(const std::string& path, const std::string& body)
{
    WriteText(path, "#!/bin/sh\n" + body);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}
} // namespace testsupport
