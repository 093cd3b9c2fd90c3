// What the host tests of the installed skins share: the cases (each installed skin at 100 % and
// 200 %), a user folder whose settings choose the case's skin, the same editor drawn offscreen by
// the snapshot program in a user folder of its own, and the X11 window's pixels read back and
// compared with that picture. The picture is read and the window's kept with libpng, so the test
// hosts still link no library of the project.
#pragma once
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "testsupport/LiveStatusArea.h"

extern char** environ;

namespace installedskins
{
namespace fs = std::filesystem;

struct SSkinCase
{
    const char* skin;
    const char* tag;
    int percent;
};
inline void PrintTo(const SSkinCase& c, std::ostream* out)
{
    *out << c.skin << " at " << c.percent << " %";
}
inline const SSkinCase kCases[] = {{"VL 3.5 Tranquil Blue", "tranquil", 100},
                                   {"VL 3.5 Tranquil Blue", "tranquil", 200},
                                   {"VL3 Default", "default", 100},
                                   {"VL3 Default", "default", 200}};

// A screen the 200 % window fits on whole, below the standalone's control row too (so the server
// hands back all its pixels), and on which the 100 % window is still large enough to be chosen.
constexpr int kScreenWidth = 2200, kScreenHeight = 1600;
inline const char* const kScreen = "2200x1600x24";

inline std::string CaseName(const SSkinCase& c)
{
    return std::string(c.tag) + "_" + std::to_string(c.percent);
}

// The name the skin list gives the variant, as the settings store it.
inline std::string DisplayName(const SSkinCase& c)
{
    return std::string(c.skin) + "-" + std::to_string(c.percent) + "%";
}

// A user folder whose settings choose the case's skin for every instance (and say this is not a
// first start of an older version, which would choose the default skin instead).
inline bool WriteSkinChoice(const fs::path& user, const SSkinCase& c)
{
    fs::create_directories(user / "Config");
    std::ofstream out(user / "Config" / "Velmora3Config.txt", std::ios::binary);
    out << "Type=Velmora General Settings\nVersion=1.0\nLast Version Number=17701\nDefault Skin Name="
        << DisplayName(c) << "\n";
    return bool(out);
}

struct SPicture
{
    int width = 0, height = 0;
    std::vector<uint32_t> rgb;  // 0xRRGGBB, row by row
    bool Empty() const { return rgb.empty(); }
};

inline SPicture ReadPng(const fs::path& path)
{
    SPicture out;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return out;
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> bytes(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr))
        return out;
    out.width = int(image.width);
    out.height = int(image.height);
    out.rgb.resize(size_t(out.width) * size_t(out.height));
    for (size_t i = 0; i < out.rgb.size(); ++i)
        out.rgb[i] = uint32_t(bytes[3 * i]) << 16 | uint32_t(bytes[3 * i + 1]) << 8 | bytes[3 * i + 2];
    return out;
}

inline bool WritePng(const SPicture& picture, const fs::path& path)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(picture.width);
    image.height = png_uint_32(picture.height);
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> bytes(picture.rgb.size() * 3);
    for (size_t i = 0; i < picture.rgb.size(); ++i)
    {
        bytes[3 * i] = uint8_t(picture.rgb[i] >> 16);
        bytes[3 * i + 1] = uint8_t(picture.rgb[i] >> 8);
        bytes[3 * i + 2] = uint8_t(picture.rgb[i]);
    }
    return png_image_write_to_file(&image, path.c_str(), 0, bytes.data(), 0, nullptr) != 0;
}

// What the X server shows of a window (with the windows inside it); empty when it cannot be read.
inline SPicture Capture(Display* display, Window window)
{
    SPicture out;
    XWindowAttributes a{};
    if (!XGetWindowAttributes(display, window, &a) || a.map_state != IsViewable)
        return out;
    XImage* image = XGetImage(display, window, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
    if (!image)
        return out;
    out.width = a.width;
    out.height = a.height;
    out.rgb.reserve(size_t(a.width) * size_t(a.height));
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            out.rgb.push_back(uint32_t(XGetPixel(image, x, y) & 0xffffff));
    XDestroyImage(image);
    return out;
}

// Pixels that differ by more than a rounding step of antialiased edges, outside the header's live
// status box; -1 when the sizes differ.
inline int DifferingPixels(const SPicture& a, const SPicture& b)
{
    if (a.Empty() || a.width != b.width || a.height != b.height)
        return -1;
    int differing = 0;
    for (size_t i = 0; i < a.rgb.size(); ++i)
    {
        if (testsupport::InLiveStatusArea(int(i % size_t(a.width)), int(i / size_t(a.width)), a.width))
            continue;
        for (int shift : {16, 8, 0})
            if (std::abs(int((a.rgb[i] >> shift) & 0xff) - int((b.rgb[i] >> shift) & 0xff)) > 8)
            {
                ++differing;
                break;
            }
    }
    return differing;
}

// Text antialiasing may differ between the X server's drawing and the offscreen one; the rest
// must be the same pixels.
inline int AllowedDifference(const SPicture& p)
{
    return p.width * p.height / 500 + 4;
}

// Whether the plug-in's library is loaded anew by the next load: one still mapped from an earlier
// load (a host or a leak check that keeps it) has had its process's first opening and greeting.
inline bool LoadsFresh(const std::string& path)
{
    void* mapped = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (mapped)
        dlclose(mapped);
    return mapped == nullptr;
}

// The editor of a fresh instance drawn offscreen by the snapshot program: its first opening
// (with the greeting a first opening shows) and its second. `folder` is the test's own: the
// program gets a user and a public folder inside it, the settings of the case and the given
// data folder (empty: the program's default), on a monitor of the given size (the choice of a skin's
// variant depends on it). Both pictures are empty when it failed.
struct SSnapshots
{
    SPicture first, reopened;
};
inline SSnapshots DrawOffscreen(const char* program, const fs::path& folder, const SSkinCase& c,
                                const std::string& dataFolder, int monitorWidth = kScreenWidth,
                                int monitorHeight = kScreenHeight)
{
    SSnapshots out;
    const fs::path user = folder / "snapshot-user";
    if (!WriteSkinChoice(user, c))
        return out;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
    {
        const std::string entry = *e;
        if (entry.rfind("VELMORA3_USER_DIR=", 0) != 0 && entry.rfind("VELMORA3_SHARED_DIR=", 0) != 0 &&
            entry.rfind("VELMORA3_DATA_DIR=", 0) != 0 && entry.rfind("VELMORA3_HOME=", 0) != 0)
            env.push_back(entry);
    }
    env.push_back("VELMORA3_HOME=" + (folder / "snapshot-home").string());
    env.push_back("VELMORA3_USER_DIR=" + user.string());
    env.push_back("VELMORA3_SHARED_DIR=" + (folder / "snapshot-shared").string());
    if (!dataFolder.empty())
        env.push_back("VELMORA3_DATA_DIR=" + dataFolder);
    fs::create_directories(folder / "snapshot-home");
    const std::string first = (folder / "offscreen-first.png").string();
    const std::string reopened = (folder / "offscreen-reopened.png").string();
    const std::string width = std::to_string(monitorWidth), height = std::to_string(monitorHeight);
    std::vector<char*> argv{const_cast<char*>(program), const_cast<char*>(width.c_str()),
                            const_cast<char*>(height.c_str()), const_cast<char*>(first.c_str()),
                            const_cast<char*>(reopened.c_str()), nullptr};
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, program, nullptr, nullptr, argv.data(), envp.data()) != 0)
        return out;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return out;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return out;
    out.first = ReadPng(first);
    out.reopened = ReadPng(reopened);
    return out;
}
}  // namespace installedskins
