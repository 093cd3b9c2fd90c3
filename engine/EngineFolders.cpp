/*
 * Works out where the product's data, the user's files and the public files live, and builds paths
 * below them. Three static buffers hold these base folders. ResolveFolders settles them from their
 * earlier contents, the environment, the stored locations file and the installation; GetFolderPath
 * then joins names onto them or takes a folder from the settings, so it gives useful paths only
 * after that. SetFolderLocation changes one base folder and stores all three. No lock is taken
 * around the buffers, so callers must keep changes and reads on different threads apart.
 */
#include "engine/EngineFolders.h"

#include "content/PresetManager.h"
#include "engine/MidiSynthEngine.h"
#include "foundation/Files.h"
#include "foundation/Folders.h"
#include "foundation/Log.h"
#include "foundation/MessageBox.h"
#include "foundation/Platform.h"
#include "foundation/SearchPath.h"
#include "foundation/Settings.h"
#include "foundation/Text.h"
#include "waves/WaveTableManager.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
// Static storage starts these buffers zeroed, and an empty string means that the folder is not
// known yet. ChooseFolder and ResolveFolders test the first character for this.
char g_rootFolder[512];
char g_userFolder[512];
char g_publicFolder[512];
char g_userSfzFolder[256];
// Owned here: created by ResolveFolders, null before that and after DeleteFolderLocationsFile.
// ChooseFolder and KeepEnvironmentFolder use it without a null check, so they may run only once it
// exists.
CSettingsFile* g_folderFile = nullptr;

constexpr const char* kFolderFileType = "Velmora Folder Locations";

// folder + "/" + name, bounded.
void Join(char* dest, int length, const char* folder, const char* name)
{
    // A length of 0 would turn the limits below into -1.
    if (length <= 0)
        return;
    StrCopy(dest, folder, length - 1);
    StrAppend(dest, "/", length - 1);
    StrAppend(dest, name, length - 1);
}

// A setting that names a folder unless it is absent or exactly "Default".
const char* FolderSetting(const char* key)
{
    CSettingsFile* settings = GetEngineSettings();
    const char* value = settings ? settings->GetString(key) : nullptr;
    // The comparison is case-sensitive, so "default" would be taken as a path. The text returned
    // belongs to the settings, and the callers copy it at once.
    if (!value || std::strcmp(value, "Default") == 0)
        return nullptr;
    return value;
}

// The public files folder before resolution: where the folder-locations file lives.
std::string DefaultPublicFolder()
{
    return GetSharedFilesFolder();
}

void LogFolder(const char* text, const char* path)
{
    LogText(text, LOG_NORMAL);
    LogLine(path, LOG_NORMAL);
}

// Takes the candidate when that folder exists (true). Otherwise the folder keeps what it holds,
// or takes the default, and the folder-locations file records it (false: the file needs saving).
bool ChooseFolder(char (&folder)[512], const std::string& candidate, std::string (*fallback)(), const char* key,
                  const char* logText)
{
    // Example: the file names "/a", which no longer exists, while the buffer holds "/b". The
    // buffer keeps "/b", the key is set to "/b", and the false result makes ResolveFolders ask for
    // a save. With an empty buffer the fallback would be used in place of "/b".
    if (!candidate.empty() && FolderExists(candidate.c_str()))
    {
        StrCopy(folder, candidate.c_str(), 511);
        LogFolder(logText, folder);
        return true;
    }
    if (!folder[0])
    {
        StrCopy(folder, fallback().c_str(), 511);
        LogFolder(logText, folder);
    }
    g_folderFile->SetString(key, folder);
    return false;
}

// A folder named by the environment (a test's or a portable set-up's) is the one this run uses,
// whatever the folder-locations file says: the file keeps the user's own choice for the runs
// without it, and gets the folder only when it names none.
bool KeepEnvironmentFolder(const char* variable, const char (&folder)[512], const char* key, const char* logText)
{
    // The variable's text is only tested for being present and is not copied: the folder must
    // already have been put into the buffer, for instance through SetBaseFolders. With an empty
    // buffer the result is false and ChooseFolder decides as usual.
    const char* value = std::getenv(variable);
    if (!value || !value[0] || !folder[0])
        return false;
    LogFolder(logText, folder);
    const char* stored = g_folderFile->GetString(key);
    if (!stored || !stored[0])
        g_folderFile->SetString(key, folder);
    return true;
}
} // namespace

// Composes a path without checking that it exists. A null destination, a length of 0 or less, or
// an unknown number leaves the destination untouched, so a caller that may pass such a number
// should clear its buffer first.
void GetFolderPath(char* dest, int length, int number)
{
    if (!dest || length <= 0)
        return;
    // Holds the first step of a two-level path, because Join writes its destination before it has
    // finished reading its inputs. With the root "/opt/v", the factory settings file goes through
    // "/opt/v/Config" to "/opt/v/Config/Velmora3Config.txt".
    char base[512];
    switch (number)
    {
    case kFolderPresets:
        // The setting replaces the whole path here, while the partial presets below still add
        // their own subfolder to it. A setting of "/p" gives "/p" for presets and "/p/Partial
        // Presets" for partial ones.
        if (const char* folder = FolderSetting("Plug-in Presets Folder"))
            StrCopy(dest, folder, length - 1);
        else
            Join(dest, length, g_rootFolder, "Presets");
        break;
    case kFolderMidiLinkPresets: Join(dest, length, g_rootFolder, "Midi Links Presets"); break;
    case kFolderScales: Join(dest, length, g_rootFolder, "Scales"); break;
    case kFolderEasyParameterPresets: Join(dest, length, g_rootFolder, "Easy Parameter Presets"); break;
    case kFolderMidiProgramBank:
        // This setting names the bank file itself, not the folder that holds it.
        if (const char* bank = FolderSetting("Midi Program Bank"))
            StrCopy(dest, bank, length - 1);
        else
        {
            Join(base, sizeof(base), g_rootFolder, "Midi Programs");
            Join(dest, length, base, "VelmoraDefaultBank.bnk");
        }
        break;
    case kFolderFactorySettingsFile:
        Join(base, sizeof(base), g_rootFolder, "Config");
        Join(dest, length, base, "Velmora3Config.txt");
        break;
    case kFolderLogFile:
        Join(base, sizeof(base), g_publicFolder, "Logs");
        Join(dest, length, base, "VelmoraLog.txt");
        break;
    case kFolderPartialPresets:
    {
        const char* folder = FolderSetting("Plug-in Presets Folder");
        Join(dest, length, folder ? folder : g_rootFolder, "Partial Presets");
        break;
    }
    case kFolderLastUsedPreset: Join(dest, length, g_publicFolder, "LastUsedPreset.vlpr"); break;
    case kFolderData: StrCopy(dest, g_rootFolder, length - 1); break;
    case kFolderResources: Join(dest, length, g_rootFolder, "Resources"); break;
    case kFolderFactoryWaveforms:
        Join(base, sizeof(base), g_rootFolder, "Resources");
        Join(dest, length, base, "FactoryWaveforms");
        break;
    case kFolderWaveformCache:
    case kFolderWaveformCache2: Join(dest, length, g_publicFolder, "WaveformCache"); break;
    case kFolderWavetableCache:
    case kFolderWavetableCache2: Join(dest, length, g_publicFolder, "WavetableCache"); break;
    case kFolderUserWaveforms:
        Join(base, sizeof(base), g_rootFolder, "Resources");
        Join(dest, length, base, "UserWaveforms");
        break;
    case kFolderFactorySamples:
        Join(base, sizeof(base), g_rootFolder, "Resources");
        Join(dest, length, base, "FactorySamples");
        break;
    // The source buffer has 256 characters, so the limit is the smaller of the two sizes less one:
    // 99 for a length of 100, 255 for a length of 1024.
    case kFolderUserSfz: StrCopy(dest, g_userSfzFolder, length - 1 < 255 ? length - 1 : 255); break;
    case kFolderExpansionsRoot:
    {
        // Read directly and not through FolderSetting, so "Default" has no special meaning here
        // and an absent setting gives an empty string.
        CSettingsFile* settings = GetEngineSettings();
        const char* folder = settings ? settings->GetString("Expansions Root Folder") : nullptr;
        StrCopy(dest, folder ? folder : "", length - 1);
        break;
    }
    case kFolderPublicFiles: StrCopy(dest, g_publicFolder, length - 1); break;
    case kFolderUserFiles:
    case kFolderUserFiles2: StrCopy(dest, g_userFolder, length - 1); break;
    case kFolderUserSettingsFile:
        Join(base, sizeof(base), g_userFolder, "Config");
        Join(dest, length, base, "Velmora3Config.txt");
        break;
    case kFolderDownloads: Join(dest, length, g_publicFolder, "Downloads"); break;
    case kFolderDrumMaps:
        Join(base, sizeof(base), g_rootFolder, "Resources");
        Join(dest, length, base, "Drum Maps");
        break;
    case kFolderUserPartialPresets: Join(dest, length, g_userFolder, "Partial Presets"); break;
    case kFolderUserPresets: Join(dest, length, g_userFolder, "Presets"); break;
    case kFolderUserCloudSync: Join(dest, length, g_userFolder, "CloudSync"); break;
    case kFolderOnlineLibrary: Join(dest, length, g_publicFolder, "OnlineLibrary"); break;
    case kFolderPublicCloudSync: Join(dest, length, g_publicFolder, "CloudSync"); break;
    case kFolderLocalAppData: GetLocalAppDataFolder(dest, length); break;
    case kFolderPreviews: Join(dest, length, g_rootFolder, "Previews"); break;
    default: break;
    }
}

// Recognises a data folder by its contents: all six subfolders must exist. A stored path that has
// since been emptied or only partly copied therefore fails, and ResolveFolders goes on to the next
// place.
bool IsProductRootFolder(const char* path)
{
    if (!path || !path[0] || !FolderExists(path))
        return false;
    static const char* const kFolders[] = {"Config", "Scales", "Presets", "Resources", "Resources/Skins",
                                           "Resources/FactoryWaveforms"};
    char folder[kMaxPath];
    for (const char* name : kFolders)
    {
        Join(folder, sizeof(folder), path, name);
        if (!FolderExists(folder))
            return false;
    }
    return true;
}

// Compares resolved paths, so two spellings of one folder, such as a symbolic link and its target,
// count as equal. An empty path, or one that realpath cannot resolve, equals nothing, not even
// itself.
static bool SameFolder(const char* a, const char* b)
{
    char realA[PATH_MAX], realB[PATH_MAX];
    if (!a[0] || !b[0] || !realpath(a, realA) || !realpath(b, realB))
        return false;
    return std::strcmp(realA, realB) == 0;
}

// Settles the root candidate first, then the user and public folders, and writes the locations
// file last, once the values are in it. Folders given through SetBaseFolders must be set before
// this call, since they are what remains when the file names no existing folder.
void ResolveFolders()
{
    LogLine("Reading file paths", LOG_NORMAL);
    char filePath[kMaxPath];
    // Built from the default public folder and not from g_publicFolder, because the file has to be
    // found before the public folder is known. Choosing another public folder does not move the
    // file.
    Join(filePath, sizeof(filePath), DefaultPublicFolder().c_str(), "VelmoraFolders.txt");

    // A repeated call replaces the object, so pointers obtained earlier from
    // GetFolderLocationsFile are no longer valid.
    delete g_folderFile;
    g_folderFile = new CSettingsFile(kFolderFileType, filePath);
    char candidate[512] = {};
    std::string userCandidate, publicCandidate;
    bool save = false;
    if (FileExists(filePath))
    {
        LogText("Loading file paths from file: ", LOG_NORMAL);
        LogLine(filePath, LOG_NORMAL);
        g_folderFile->Read();
        if (g_rootFolder[0])
            g_folderFile->SetDefaultString("RootFolder", g_rootFolder);
        const char* root = g_folderFile->GetString("RootFolder");
        StrCopy(candidate, root ? root : "", 511);
        // A std::string must not be assigned from a null pointer, hence the test. A missing key
        // leaves the candidate empty, which ChooseFolder treats as no candidate.
        if (const char* user = g_folderFile->GetString("UserDocumentsFolder"))
            userCandidate = user;
        if (const char* shared = g_folderFile->GetString("PublicDocumentsFolder"))
            publicCandidate = shared;
    }
    else
    {
        // With no file yet, the root set earlier is the only candidate, and the user and public
        // candidates stay empty. The file is then to be created.
        StrCopy(candidate, g_rootFolder, 511);
        save = true;
    }

    // Each format is installed with a data folder of its own (the VST3 bundle carries one): the
    // data beside this module wins over the one another format stored in the shared file, so
    // a VST2 never reads the VST3 bundle's data, or the reverse.
    const std::string installed = GetInstallDataFolder();
    if (IsProductRootFolder(installed.c_str()) && !SameFolder(installed.c_str(), candidate))
        StrCopy(candidate, installed.c_str(), 511);
    if (!IsProductRootFolder(candidate))
    {
        // The installation's own lookup: the data folder beside the program, or the one
        // the environment names.
        if (IsProductRootFolder(installed.c_str()))
            StrCopy(candidate, installed.c_str(), 511);
        else
        {
            char program[kMaxPath] = {};
            GetProgramFilesFolder(program, sizeof(program));
            std::string fallback = std::string(program) + "/share/velmora3";
            // The test of the first character keeps an unknown program folder from turning into
            // the absolute path "/share/velmora3".
            if (program[0] && IsProductRootFolder(fallback.c_str()))
            {
                LogFolder("Set root path to: ", fallback.c_str());
                StrCopy(candidate, fallback.c_str(), 511);
            }
            else
                candidate[0] = 0;
        }
    }

    // A folder kept for the environment ends the condition early, so ChooseFolder does not run and
    // cannot replace it with the stored one. Otherwise a false result from ChooseFolder means the
    // file no longer matches and has to be saved.
    if (!KeepEnvironmentFolder("VELMORA3_USER_DIR", g_userFolder, "UserDocumentsFolder",
                               "Set user documents folder to: ") &&
        !ChooseFolder(g_userFolder, userCandidate, GetUserFilesFolder, "UserDocumentsFolder",
                      "Set user documents folder to: "))
        save = true;
    if (!KeepEnvironmentFolder("VELMORA3_SHARED_DIR", g_publicFolder, "PublicDocumentsFolder",
                               "Set public documents folder to: ") &&
        !ChooseFolder(g_publicFolder, publicCandidate, DefaultPublicFolder, "PublicDocumentsFolder",
                      "Set public documents folder to: "))
        save = true;

    if (candidate[0])
    {
        LogFolder("Installation data folder: ", candidate);
        StrCopy(g_rootFolder, candidate, 255);
        g_folderFile->SetString("RootFolder", g_rootFolder);
    }
    else
    {
        ShowMessageBox(nullptr, GetProductCaption(), "Could not find Velmora data files. Please reinstall the application!",
                       kMessageBoxOk, kMessageBoxIconError);
        // Without a root nothing is written, even if the user or public folder changed above, so
        // the file on disk keeps its earlier contents. The root buffer also keeps what it held.
        save = false;
    }
    if (save)
    {
        LogLine("save file paths", LOG_NORMAL);
        // The default public folder may not exist on a first run, so it is created before the file
        // is written into it.
        CreateFolderRecursive(DefaultPublicFolder().c_str());
        g_folderFile->Write();
    }
}

// Kinds 3, 4 and 5 are the root, user and public folders, numbered as in GetFolderLocation.
// Another kind, a null path or a folder that does not exist is ignored without any report to the
// caller.
void SetFolderLocation(int kind, const char* path)
{
    if (kind < 3 || kind > 5 || !path || !FolderExists(path))
        return;
    char* target = kind == 3 ? g_rootFolder : kind == 4 ? g_userFolder : g_publicFolder;
    StrCopy(target, path, 511);
    const std::string folder = DefaultPublicFolder();
    CreateFolderRecursive(folder.c_str());
    char filePath[kMaxPath];
    Join(filePath, sizeof(filePath), folder.c_str(), "VelmoraFolders.txt");
    // This object is new and has not been read from disk, so all three folders are set, not just
    // the changed one.
    CSettingsFile file(kFolderFileType, filePath);
    file.SetString("UserDocumentsFolder", g_userFolder);
    file.SetString("PublicDocumentsFolder", g_publicFolder);
    file.SetString("RootFolder", g_rootFolder);
    file.Write();
}

// Kinds 0 to 2 are lists picked by index, and an index out of range or a missing manager gives
// null. Kinds 3 to 5 ignore the index and return the static buffers themselves, whose text changes
// with later calls, so a caller that needs to keep it should copy it.
const char* GetFolderLocation(int kind, int index)
{
    switch (kind)
    {
    case 0:
    case 1:
        if (CWaveTableManager* library = GetWaveTableManager())
        {
            CSearchPathList* list = kind == 0 ? library->GetWaveformSearchPaths() : library->GetSampleSearchPaths();
            if (list && index >= 0 && index < list->GetSavedPathCount())
                return list->GetSavedPath(index);
        }
        return nullptr;
    case 2:
        if (CPresetManager* manager = GetPresetManager())
            if (index >= 0 && index < manager->GetUserPresetsFolderCount())
                return manager->GetUserPresetsFolder(index);
        return nullptr;
    case 3: return g_rootFolder;
    case 4: return g_userFolder;
    case 5: return g_publicFolder;
    default: return nullptr;
    }
}

// Counts the list kinds 0 to 2 only, giving the bound for the index of GetFolderLocation. The
// single folders 3 to 5 give 0 although GetFolderLocation returns them.
int GetFolderLocationCount(int kind)
{
    if (kind == 0 || kind == 1)
    {
        CWaveTableManager* library = GetWaveTableManager();
        CSearchPathList* list = !library ? nullptr
                                : kind == 0 ? library->GetWaveformSearchPaths()
                                            : library->GetSampleSearchPaths();
        return list ? list->GetSavedPathCount() : 0;
    }
    if (kind == 2)
    {
        CPresetManager* manager = GetPresetManager();
        return manager ? manager->GetUserPresetsFolderCount() : 0;
    }
    return 0;
}

// Null is stored as an empty string, which lets ChooseFolder use its default. In a later
// ResolveFolders, an existing folder named in the file replaces the one set here unless the
// matching environment variable is set.
void SetBaseFolders(const char* userFolder, const char* publicFolder)
{
    StrCopy(g_userFolder, userFolder ? userFolder : "", 511);
    StrCopy(g_publicFolder, publicFolder ? publicFolder : "", 511);
}

void SetUserSfzFolder(const char* path)
{
    // The limit fits this buffer's 256 characters, half the size of the other three.
    StrCopy(g_userSfzFolder, path ? path : "", 255);
}

// Clearing the first character is enough, as the buffers are read as C strings. The locations file
// object stays; DeleteFolderLocationsFile removes it.
void ClearBaseFolders()
{
    g_rootFolder[0] = 0;
    g_userFolder[0] = 0;
    g_publicFolder[0] = 0;
    g_userSfzFolder[0] = 0;
}

// Ownership stays here, so the caller must not delete the object.
CSettingsFile* GetFolderLocationsFile()
{
    return g_folderFile;
}

void DeleteFolderLocationsFile()
{
    delete g_folderFile;
    // Reset to null so that a second call, or the delete in a later ResolveFolders, does not free
    // the object twice.
    g_folderFile = nullptr;
}

// Looks at the disk on each call, so a folder created while the engine runs is noticed. The public
// folder must have been settled before.
bool CMidiSynthEngine::HasNksPresetsFolder() const
{
    char folder[kMaxPath];
    GetFolderPath(folder, sizeof(folder), kFolderPublicFiles);
    StrAppend(folder, "/NKS Presets", kMaxPath - 1);
    return FolderExists(folder);
}
