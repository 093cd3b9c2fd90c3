// Shared set-up of the fuzz targets: a temporary home of the target's own (removed at exit),
// the repository's data as the installation folder, and inputs handed to path-based readers
// as files inside that home.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzzsupport
{
inline std::filesystem::path& HomeFolder()
{
    static std::filesystem::path home;
    return home;
}

inline void RemoveHome()
{
    std::error_code ignored;
    if (!HomeFolder().empty())
        std::filesystem::remove_all(HomeFolder(), ignored);
}

// Makes the temporary home and points every folder override at it; the data folder is the
// repository's data (read only).
inline const std::filesystem::path& SetUpHome()
{
    if (!HomeFolder().empty())
        return HomeFolder();
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
    {
        std::perror("mkdtemp");
        std::abort();
    }
    HomeFolder() = pattern;
    setenv("VELMORA3_HOME", pattern.c_str(), 1);
    setenv("VELMORA3_USER_DIR", (HomeFolder() / "user").c_str(), 1);
    setenv("VELMORA3_SHARED_DIR", (HomeFolder() / "shared").c_str(), 1);
    setenv("VELMORA3_DATA_DIR", VELMORA_SOURCE_DIR "/data", 1);
    std::filesystem::create_directories(HomeFolder() / "user");
    std::filesystem::create_directories(HomeFolder() / "shared");
    std::atexit(RemoveHome);
    return HomeFolder();
}

// Writes the input to a file of the given name in the home; returns its path.
inline std::string WriteInput(const char* name, const uint8_t* data, size_t size)
{
    const std::string path = (SetUpHome() / name).string();
    if (FILE* f = std::fopen(path.c_str(), "wb"))
    {
        if (size)
            std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    return path;
}

// Bytes of a file, for round trips.
inline std::string ReadFileBytes(const std::string& path)
{
    std::string bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb"))
    {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0)
            bytes.append(buffer, n);
        std::fclose(f);
    }
    return bytes;
}

// A finding the sanitizers would not see: a broken round trip.
[[noreturn]] inline void Fail(const char* what)
{
    std::fprintf(stderr, "FUZZ FINDING: %s\n", what);
    std::abort();
}
} // namespace fuzzsupport
