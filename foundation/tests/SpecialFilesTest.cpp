// FIFOs and devices under ordinary file names: every read and write through the file layer refuses
// them at once (checked on the opened descriptor) instead of waiting for a writer or reading an
// endless device; regular files open in every mode as before, close-on-exec.
#include "foundation/Files.h"
#include "foundation/Md5.h"
#include "foundation/Stream.h"
#include "FilesTestSupport.h"
#include "testsupport/FifoTrap.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <cstring>
#include <functional>
#include <sys/stat.h>

using namespace testsupport;
namespace fs = std::filesystem;

namespace
{
struct SSpecialCase
{
    const char* what;
    std::function<bool(const char* path)> opens; // true when the call took the file
};

std::vector<SSpecialCase> Readers()
{
    return {
        {"OpenStdioFile rb", [](const char* p) { FILE* f = OpenStdioFile(p, "rb"); if (f) fclose(f); return f != nullptr; }},
        {"OpenStdioFile r", [](const char* p) { FILE* f = OpenStdioFile(p, "r"); if (f) fclose(f); return f != nullptr; }},
        {"OpenStdioFile rb+", [](const char* p) { FILE* f = OpenStdioFile(p, "rb+"); if (f) fclose(f); return f != nullptr; }},
        {"OpenStdioFile ab", [](const char* p) { FILE* f = OpenStdioFile(p, "ab"); if (f) fclose(f); return f != nullptr; }},
        {"ReadWholeFile", [](const char* p) { char* b = nullptr; int64_t n = 0; const bool ok = ReadWholeFile(p, &b, &n); delete[] b; return ok; }},
        {"ReadFileInto", [](const char* p) { char b[64]; return ReadFileInto(p, b, sizeof b, true); }},
        {"ReadTextLines", [](const char* p) { std::vector<char*> v; const bool ok = ReadTextLines(p, v); FreeTextVector(v); return ok; }},
        {"GetFileMD5", [](const char* p) { char md5[64] = {}; return GetFileMD5(p, md5); }},
        {"CMyFileStream", [](const char* p) { CMyFileStream s(p, kFileModeRead); return s.IsOpen(); }},
    };
}
} // namespace

TEST(SpecialFiles, AFifoNamedLikeASampleIsRefusedWithoutWaitingForAWriter)
{
    const fs::path dir = MakeTestFolder();
    CFifoTrap fifo(dir / "Kick.wav");
    ASSERT_TRUE(fifo.Made());
    for (const SSpecialCase& c : Readers())
    {
        fifo.Arm(std::chrono::seconds(5));
        EXPECT_FALSE(c.opens(fifo.Path().c_str())) << c.what;
        EXPECT_TRUE(fifo.Disarm()) << c.what << " waited on the FIFO until the watchdog wrote to it";
    }
    // Nothing is written into it either (a writer would wait for a reader).
    fifo.Arm(std::chrono::seconds(5));
    FILE* out = OpenStdioFile(fifo.Path().c_str(), "wb");
    EXPECT_EQ(out, nullptr);
    if (out)
        fclose(out);
    EXPECT_TRUE(fifo.Disarm());
}

TEST(SpecialFiles, ALinkToADeviceIsNoFile)
{
    const fs::path dir = MakeTestFolder();
    const fs::path zero = dir / "Pad.vlpr";
    fs::create_symlink("/dev/zero", zero);
    // (Lines of an endless device never end: that reader is left to the FIFO case.)
    for (const SSpecialCase& c : Readers())
        if (std::strcmp(c.what, "ReadTextLines") != 0)
            EXPECT_FALSE(c.opens(zero.string().c_str())) << c.what;
    EXPECT_EQ(OpenRegularFile(zero.string().c_str(), O_RDONLY), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(OpenRegularFile(dir.string().c_str(), O_RDONLY), -1);
    EXPECT_EQ(errno, EISDIR);
}

TEST(SpecialFiles, RegularFilesOpenInEveryModeCloseOnExec)
{
    const fs::path dir = MakeTestFolder();
    const std::string path = (dir / "a.txt").string();
    struct
    {
        const char* mode;
        bool opens;
        const char* after; // the file's bytes after writing "xy" through the stream
    } cases[] = {
        {"wb", true, "xy"}, {"rb", true, "xy"}, {"ab", true, "xyxy"}, {"rb+", true, "xyxy"},
        {"r", true, "xyxy"}, {"w", true, "xy"}, {"wbx", false, "xy"},
    };
    for (const auto& c : cases)
    {
        FILE* f = OpenStdioFile(path.c_str(), c.mode);
        ASSERT_EQ(f != nullptr, c.opens) << c.mode;
        if (!f)
            continue;
        EXPECT_TRUE(fcntl(fileno(f), F_GETFD) & FD_CLOEXEC) << c.mode;
        EXPECT_FALSE(fcntl(fileno(f), F_GETFL) & O_NONBLOCK) << c.mode;
        if (c.mode[0] != 'r' || std::strchr(c.mode, '+'))
            EXPECT_EQ(fwrite("xy", 1, 2, f), 2u) << c.mode;
        fclose(f);
        char bytes[16] = {};
        ASSERT_TRUE(ReadFileInto(path.c_str(), bytes, sizeof bytes, true)) << c.mode;
        EXPECT_STREQ(bytes, c.after) << c.mode;
    }
    const std::string fresh = (dir / "new.bin").string();
    FILE* f = OpenStdioFile(fresh.c_str(), "wbx");
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_EQ(OpenStdioFile((dir / "missing.txt").string().c_str(), "rb"), nullptr);
    EXPECT_EQ(OpenStdioFile(path.c_str(), "q"), nullptr);
}
