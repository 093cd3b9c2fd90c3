#include "hosts/standalone/OutputFileChoice.h"

#include <filesystem>
#include <system_error>

#include "foundation/Folders.h"
#include "foundation/Settings.h"

const char* const kOutputFileChooserTitle = "Output File";
const char* const kRecordNeedsFileHint = "Choose an output file with the \"...\" button to record";

namespace
{
constexpr const char* kOutputFileKey = "Output File";

bool IsFolder(const std::string& path)
{
    std::error_code ec;
    return !path.empty() && std::filesystem::is_directory(path, ec);
}

// The settings file splits a value at commas: the columns joined again.
std::string ReadJoined(const CSettingsFile& settings)
{
    const char* const* columns = settings.GetColumns(kOutputFileKey);
    std::string out;
    for (int i = 0; columns && columns[i]; ++i)
    {
        if (i)
            out += ',';
        out += columns[i];
    }
    return out;
}
} // namespace

std::string GetOutputFileStartFolder(const std::string& currentFile)
{
    if (!currentFile.empty())
    {
        const std::string folder = std::filesystem::path(currentFile).parent_path().string();
        if (IsFolder(folder))
            return folder;
    }
    const std::string user = GetUserFilesFolder();
    if (IsFolder(user))
        return user;
    return GetHomeFolder();
}

std::string LoadOutputFileSetting(const CSettingsFile& settings)
{
    const std::string file = ReadJoined(settings);
    const std::filesystem::path path(file);
    if (file.empty() || !path.is_absolute() || !IsFolder(path.parent_path().string()))
        return {};
    return file;
}

void SaveOutputFileSetting(CSettingsFile& settings, const std::string& file)
{
    if (!file.empty())
    {
        settings.SetString(kOutputFileKey, file.c_str());
        // Spaces around commas and at the ends are trimmed by the settings file: such a name would come
        // back as another file's, which recording would replace.
        if (ReadJoined(settings) == file)
            return;
    }
    settings.RemoveKey(kOutputFileKey);
}
