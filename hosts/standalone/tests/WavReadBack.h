// Reads back what the standalone program recorded: the RIFF sizes, the "fmt " values and the samples,
// and asks sox (run without a shell) what it makes of the file.
#pragma once
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace standalonetest
{
// ok turns true only after the tags match; on a mismatch just fileSize is filled in, and it is 0
// for a file that cannot be opened.
struct SWavFile
{
    bool ok {false};
    uint32_t riffSize {0};
    uint32_t fmtSize {0};
    uint16_t format {0}, channels {0};
    uint32_t rate {0}, bytesPerSecond {0};
    uint16_t blockAlign {0}, bits {0}, extra {0};
    uint32_t dataSize {0};
    uint64_t fileSize {0};
    std::vector<int16_t> samples;
};

inline uint32_t U32(const uint8_t* p)
{
    // Each byte is widened before shifting, since a byte of 0x80 or more shifted left by 24 would
    // not fit a signed int.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint16_t U16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

inline SWavFile ReadWav(const std::string& path)
{
    SWavFile w;
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    w.fileSize = bytes.size();
    // Offsets are fixed for an 18-byte fmt body: 12 bytes of RIFF header, 8 of chunk header and 18
    // of body put "data" at 38 and the samples at 46. A file with another chunk in between is
    // rejected.
    if (bytes.size() < 46 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0 ||
        std::memcmp(bytes.data() + 12, "fmt ", 4) != 0 || std::memcmp(bytes.data() + 38, "data", 4) != 0)
        return w;
    w.riffSize = U32(&bytes[4]);
    w.fmtSize = U32(&bytes[16]);
    w.format = U16(&bytes[20]);
    w.channels = U16(&bytes[22]);
    w.rate = U32(&bytes[24]);
    w.bytesPerSecond = U32(&bytes[28]);
    w.blockAlign = U16(&bytes[32]);
    w.bits = U16(&bytes[34]);
    w.extra = U16(&bytes[36]);
    w.dataSize = U32(&bytes[42]);
    // The declared size is capped by the bytes present: dataSize 1000 in a 546-byte file gives 500
    // bytes, so 250 samples. ok still becomes true, so compare dataSize with samples to notice
    // truncation.
    const size_t available = std::min<size_t>(w.dataSize, bytes.size() - 46);
    w.samples.resize(available / 2);
    std::memcpy(w.samples.data(), bytes.data() + 46, w.samples.size() * 2);
    w.ok = true;
    return w;
}

// Runs a program found on PATH with the arguments and returns what it wrote; -1 exit when it did not run.
inline int RunCapture(const std::vector<std::string>& args, std::string& output)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard output is captured; the child's standard error stays where the parent's goes.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    // The parent must close its write end before reading, or read would never report end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0)
    {
        ::close(fds[0]);
        return -1;
    }
    char buffer[4096];
    ssize_t n;
    // Draining the pipe before waitpid keeps a child with much output from blocking on a full pipe
    // while the parent waits for it.
    while ((n = ::read(fds[0], buffer, sizeof(buffer))) > 0)
        output.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal also gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool HaveSox()
{
    std::string out;
    return RunCapture({"sox", "--version"}, out) == 0;
}

// sox's view of the file: "rate channels bits samples-per-channel".
inline std::string SoxInfo(const std::string& path)
{
    std::string info;
    for (const char* what : {"-r", "-c", "-b", "-s"})
    {
        // RunCapture appends, so each query needs a fresh string.
        std::string out;
        if (RunCapture({"sox", "--i", what, path}, out) != 0)
            return std::string();
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
            out.pop_back();
        info += (info.empty() ? "" : " ") + out;
    }
    return info;
}
} // namespace standalonetest
