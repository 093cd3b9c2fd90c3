#include "foundation/Folders.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/Platform.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>
#include <cstring>
#include <pwd.h>
#include <unistd.h>

namespace
{
std::string Env(const char* name)
{
    const char* value = getenv(name);
    return value ? std::string(value) : std::string();
}

bool UnderTestHome()
{
    return !Env("VELMORA3_HOME").empty();
}

std::string StripTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Reads NAME="value" from the user's XDG user-dirs file ($HOME expanded).
std::string ReadUserDir(const char* name, const std::string& home)
{
    std::string config = Env("XDG_CONFIG_HOME");
    if (config.empty())
        config = home + "/.config";
    FILE* file = OpenStdioFile((config + "/user-dirs.dirs").c_str(), "r");
    if (!file)
        return std::string();
    std::string result;
    char line[1024];
    size_t nameLength = strlen(name);
    while (fgets(line, sizeof(line), file))
    {
        if (strncmp(line, name, nameLength) != 0 || line[nameLength] != '=')
            continue;
        std::string value = line + nameLength + 1;
        while (!value.empty() && (value.back() == '\n' || value.back() == '\r'))
            value.pop_back();
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (value.compare(0, 5, "$HOME") == 0)
            value = home + value.substr(5);
        if (!value.empty() && value[0] == '/')
            result = value;
    }
    fclose(file);
    return result;
}

std::string FolderOf(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Resolves "." and ".." texts so the folder reads cleanly in logs.
std::string Normalise(const std::string& path)
{
    char resolved[4096];
    if (realpath(path.c_str(), resolved))
        return resolved;
    return path;
}

// The XDG user folder named by key, else HOME/<fallback> (always the latter under a test home).
std::string UserFolderOrHomeSub(const char* key, const char* fallback)
{
    std::string home = GetHomeFolder();
    if (!UnderTestHome())
    {
        std::string dir = ReadUserDir(key, home);
        if (!dir.empty() && dir != home)
            return StripTrailingSlashes(dir);
    }
    return home + "/" + fallback;
}
} // namespace

std::string GetHomeFolder()
{
    std::string home = Env("VELMORA3_HOME");
    if (home.empty())
        home = Env("HOME");
    if (home.empty())
    {
        if (const passwd* entry = getpwuid(getuid()))
            home = entry->pw_dir ? entry->pw_dir : "";
    }
    return StripTrailingSlashes(home);
}

std::string GetUserDocumentsFolder()
{
    return UserFolderOrHomeSub("XDG_DOCUMENTS_DIR", "Documents");
}

std::string GetUserDownloadsFolder()
{
    return UserFolderOrHomeSub("XDG_DOWNLOAD_DIR", "Downloads");
}

std::string GetUserDataHomeFolder()
{
    if (!UnderTestHome())
    {
        std::string dir = Env("XDG_DATA_HOME");
        if (!dir.empty() && dir[0] == '/')
            return StripTrailingSlashes(dir);
    }
    return GetHomeFolder() + "/.local/share";
}

namespace
{
// A folder holds installed data when its Resources are there (a stray folder of that name does not).
bool HoldsInstallData(const std::string& dir)
{
    return !dir.empty() && FolderExists((dir + "/Resources").c_str());
}

// The places an installation's data may be, in the order they are tried.
std::vector<std::string> InstallDataCandidates()
{
    std::vector<std::string> places;
    char path[4096];
    for (int i = 0; i < 2; ++i)
    {
        const bool found = i == 0 ? GetOwnModulePath(path, sizeof(path)) : GetProgramPath(path, sizeof(path));
        if (!found)
            continue;
        const std::string dir = FolderOf(path);
        // A plug-in copied into a plug-in folder carries its data beside it; a program or library
        // under PREFIX/bin or PREFIX/lib finds PREFIX/share.
        places.push_back(dir + "/velmora3");
        places.push_back(dir + "/../share/velmora3");
        // A VST3 bundle carries the data in Contents/Resources beside Contents/<architecture>.
        if (i == 0)
            places.push_back(dir + "/../Resources");
    }
    places.push_back(GetUserDataHomeFolder() + "/velmora3");
    if (!UnderTestHome())
    {
        std::string dirs = Env("XDG_DATA_DIRS");
        if (dirs.empty())
            dirs = "/usr/local/share:/usr/share";
        size_t from = 0;
        while (from <= dirs.size())
        {
            const size_t colon = std::min(dirs.find(':', from), dirs.size());
            const std::string dir = dirs.substr(from, colon - from);
            if (!dir.empty() && dir[0] == '/')
                places.push_back(StripTrailingSlashes(dir) + "/velmora3");
            from = colon + 1;
        }
    }
    return places;
}

#ifdef VELMORA_DEVELOPER_SOURCE_DIR
// Developer builds fall back on the source tree's data, but only for what runs from the build
// folder itself: a copy installed elsewhere must find its own data or say that it has none.
bool RunsFromTheBuild()
{
    // The code's own module: a plug-in copied out of the build does not qualify because the host
    // that loads it runs from there.
    const std::string build = Normalise(VELMORA_DEVELOPER_BUILD_DIR) + "/";
    char path[4096];
    return GetOwnModulePath(path, sizeof(path)) && Normalise(path).compare(0, build.size(), build) == 0;
}
#endif
} // namespace

std::string GetInstallDataFolder()
{
    std::string dir = Env("VELMORA3_DATA_DIR");
    if (!dir.empty())
        return StripTrailingSlashes(dir);
    if (UnderTestHome())
    {
        std::string inHome = GetHomeFolder() + "/data";
        if (FolderExists(inHome.c_str()))
            return inHome;
    }
    for (const std::string& place : InstallDataCandidates())
        if (HoldsInstallData(place))
            return Normalise(place);
#ifdef VELMORA_DEVELOPER_SOURCE_DIR
    // The build names the tree, since __FILE__ may be relative (a compiler cache or an
    // out-of-tree build rewrites it).
    if (RunsFromTheBuild())
        return std::string(VELMORA_DEVELOPER_SOURCE_DIR) + "/data";
#endif
    return std::string();
}

std::string DescribeMissingInstallData()
{
    std::string text = "Velmora 3 could not find its installation data (a folder holding \"Resources\"). Looked in:";
    for (const std::string& place : InstallDataCandidates())
        text += "\n  " + Normalise(place);
    text += "\nReinstall it (make install) or set VELMORA3_DATA_DIR to the data folder.";
    return text;
}

void ReportMissingInstallData()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const std::string text = DescribeMissingInstallData();
        std::fprintf(stderr, "%s\n", text.c_str());
        LogLine(text.c_str(), LOG_ERROR);
    });
}

std::string GetUserFilesFolder()
{
    std::string dir = Env("VELMORA3_USER_DIR");
    if (!dir.empty())
        return StripTrailingSlashes(dir);
    return GetUserDocumentsFolder() + "/Velmora3";
}

std::string GetSharedFilesFolder()
{
    std::string dir = Env("VELMORA3_SHARED_DIR");
    if (!dir.empty())
        return StripTrailingSlashes(dir);
    return GetUserDataHomeFolder() + "/velmora3";
}

std::string GetLogFolder()
{
    return GetSharedFilesFolder() + "/Logs";
}
