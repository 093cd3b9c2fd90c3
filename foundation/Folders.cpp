#include "foundation/Folders.h"
#include "foundation/Files.h"
#include "foundation/Platform.h"

#include <cstdlib>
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
    FILE* file = fopen((config + "/user-dirs.dirs").c_str(), "r");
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
    char path[4096];
    for (int i = 0; i < 2; ++i)
    {
        bool found = i == 0 ? GetOwnModulePath(path, sizeof(path)) : GetProgramPath(path, sizeof(path));
        if (!found)
            continue;
        std::string beside = FolderOf(path) + "/../share/velmora3";
        if (FolderExists(beside.c_str()))
            return Normalise(beside);
        // A VST3 bundle carries the data in Contents/Resources beside Contents/<architecture>.
        std::string bundle = FolderOf(path) + "/../Resources";
        if (i == 0 && FolderExists((bundle + "/Resources").c_str()))
            return Normalise(bundle);
    }
#ifdef VELMORA_DEVELOPER_SOURCE_DIR
    // Developer builds fall back on the source tree's data. The build names the tree, since
    // __FILE__ may be relative (a compiler cache or an out-of-tree build rewrites it).
    return std::string(VELMORA_DEVELOPER_SOURCE_DIR) + "/data";
#else
    return std::string();
#endif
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
