/*
 * Fills the engine's lists of skins, scales, chords, drum maps and formants, loads the resource
 * strings, and hands out list entries by index. Except for the built-in formant rows, the loaders
 * ask GetFolderPath where to look, so the base folders must be resolved before they run. If the
 * main folder of the skins, scales or drum maps is missing, that loader reports it and returns
 * early, leaving its list as it was. The getters check the index against the list, so an index
 * kept from an earlier run may be passed in without a test by the caller.
 */
#include "engine/EngineResources.h"

#include "content/SkinDefinition.h"
#include "engine/ChordDefinition.h"
#include "engine/EngineFolders.h"
#include "engine/MidiSynthEngine.h"
#include "engine/SampledNoises.h"
#include "engine/Tuning.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/MessageBox.h"
#include "foundation/Sortable.h"
#include "foundation/Text.h"
#include "presettree/ParameterMetadata.h"
#include "samples/Scale.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Owns a list of path strings for one scope, so a loader frees them simply by returning. It must
// not be copied, as two destructors would then free the same strings.
struct SLines
{
    std::vector<char*> items;
    ~SLines() { FreeTextVector(items); }
};

// A start-up resource that is missing: one error line and one message box.
void ReportMissing(const char* text, const char* path)
{
    std::string message = text;
    message += path;
    LogLine(message.c_str(), LOG_ERROR);
    ShowMessageBox(nullptr, kApplicationTitle, message.c_str(), kMessageBoxOk, kMessageBoxIconError);
}

// The dest buffer needs room for kMaxPath characters, because that is the limit given to all three
// calls whatever the caller's real size is.
void Join(char* dest, const char* folder, const char* name)
{
    StrCopy(dest, folder, kMaxPath - 1);
    StrAppend(dest, "/", kMaxPath - 1);
    StrAppend(dest, name, kMaxPath - 1);
}

// The "scl" files of a folder, then of its sub-folders down to six levels (sorted by path).
void CollectScaleFiles(const char* folder, std::vector<char*>& files)
{
    // Files directly in the folder come first and those of the sorted sub-folders follow, so the
    // result as a whole is not sorted. The caller owns the added strings; the sub-folder names are
    // freed here.
    ListFiles(folder, "scl", files);
    std::vector<char*> folders;
    ListFoldersRecursive(folder, folders, kMaxPath, 0, 5);
    SortStrings(folders);
    for (char* sub : folders)
        ListFiles(sub, "scl", files);
    FreeTextVector(folders);
}

// The file's folder relative to base, with back slashes.
void RelativeCategory(const char* file, const char* base, char* out)
{
    // The user scales test the result for an empty text, so out must hold a valid string on
    // return. It is written without a length and therefore needs kMaxPath characters.
    char folder[kMaxPath];
    GetParentPath(file, folder, true);
    GetRelativePath(folder, base, out);
    StrReplaceChar(out, '/', '\\');
}

// A row is the voice, the vowel, five frequencies, five levels in dB and five bandwidths, 17
// fields in all. The row order is the formant index that GetFormantDefinition takes, so inserting
// or moving a row changes what a stored index means.
const char* const kFormantRows[25] = {
    "Alto,a,800,1150,2800,3500,4950,0,-4,-20,-36,-60,80,90,120,130,140",
    "Alto,e,400,1600,2700,3300,4950,0,-24,-30,-35,-60,60,80,120,150,200",
    "Alto,i,350,1700,2700,3700,4950,0,-20,-30,-36,-60,50,100,120,150,200",
    "Alto,o,450,800,2830,3500,4950,0,-9,-16,-28,-55,70,80,100,130,135",
    "Alto,u,325,700,2530,3500,4950,0,-12,-30,-40,-64,50,60,170,180,200",
    "Bass,a,600,1040,2250,2450,2750,0,-7,-9,-9,-20,60,70,110,120,130",
    "Bass,e,400,1620,2400,2800,3100,0,-12,-9,-12,-18,40,80,100,120,120",
    "Bass,i,250,1750,2600,3050,3340,0,-30,-16,-22,-28,60,90,100,120,120",
    "Bass,o,400,750,2400,2600,2900,0,-11,-21,-20,-40,40,80,100,120,120",
    "Bass,u,350,600,2400,2675,2950,0,-20,-32,-28,-36,40,80,100,120,120",
    "Countertenor,a,660,1120,2750,3000,3350,0,-6,-23,-24,-38,80,90,120,130,140",
    "Countertenor,e,440,1800,2700,3000,3300,0,-14,-18,-20,-20,70,80,100,120,120",
    "Countertenor,i,270,1850,2900,3350,3590,0,-24,-24,-36,-36,40,90,100,120,120",
    "Countertenor,o,430,820,2700,3000,3300,0,-10,-26,-22,-34,40,80,100,120,120",
    "Countertenor,u,370,630,2750,3000,3400,0,-20,-23,-30,-34,40,60,100,120,120",
    "Soprano,a,800,1150,2900,3900,4950,0,-6,-32,-20,-50,80,90,120,130,140",
    "Soprano,e,350,2000,2800,3600,4950,0,-20,-15,-40,-56,60,100,120,150,200",
    "Soprano,i,270,2140,2950,3900,4950,0,-12,-26,-26,-44,60,90,100,120,120",
    "Soprano,o,450,800,2830,3800,4950,0,-11,-22,-22,-50,40,80,100,120,120",
    "Soprano,u,325,700,2700,3800,4950,0,-16,-35,-40,-60,50,60,170,180,200",
    "Tenor,a,650,1080,2650,2900,3250,0,-6,-7,-8,-22,80,90,120,130,140",
    "Tenor,e,400,1700,2600,3200,3580,0,-14,-12,-14,-20,70,80,100,120,120",
    "Tenor,i,290,1870,2800,3250,3540,0,-15,-18,-20,-30,40,90,100,120,120",
    "Tenor,o,400,800,2600,2800,3000,0,-10,-12,-12,-26,70,80,100,130,135",
    "Tenor,u,350,600,2700,2900,3300,0,-20,-17,-14,-26,40,60,100,120,120",
};
} // namespace

// The string table object is created on the first call and reused by later ones, which load the
// file into it again.
void CMidiSynthEngine::LoadResourceStrings()
{
    char path[kMaxPath];
    GetFolderPath(path, sizeof(path), kFolderResources);
    StrAppend(path, "/ResourceStrings.xml", kMaxPath - 1);
    if (!m_resourceStrings)
        m_resourceStrings = std::make_unique<CResourceStrings>();
    m_resourceStrings->Load(path);
}

// Gives null both for an unknown id and when the strings have not been loaded yet.
const SResourceString* CMidiSynthEngine::FindResourceString(const char* id) const
{
    return m_resourceStrings ? m_resourceStrings->Find(id) : nullptr;
}

// Gathers the candidate folders of three places, accepts a folder by its interface.xml, adds five
// enlarged variants for an accepted skin and finally sorts the whole list. The skin index is
// therefore the sorted position, not the order of loading.
void CMidiSynthEngine::LoadSkinDefinitions()
{
    char factory[kMaxPath], shared[kMaxPath], user[kMaxPath], base[kMaxPath];
    GetFolderPath(base, sizeof(base), kFolderResources);
    Join(factory, base, "Skins");
    if (!FolderExists(factory))
    {
        ReportMissing("Velmora could not find the skins folder :\n", factory);
        return;
    }
    LogText("Reading skins names from path: ", LOG_NORMAL);
    LogLine(factory, LOG_NORMAL);
    GetFolderPath(base, sizeof(base), kFolderPublicFiles);
    Join(shared, base, "Skins");
    GetFolderPath(base, sizeof(base), kFolderUserFiles);
    Join(user, base, "Skins");
    std::vector<char*> folders;
    ListFolders(factory, folders, 1);
    if (FolderExists(shared))
        ListFolders(shared, folders, 1);
    if (FolderExists(user))
        ListFolders(user, folders, 1);

    std::vector<CSortable*> sorted;
    // Walks from the last folder to the first. User folders were appended last, so a user skin is
    // taken before a shared or factory skin of the same name, which the name test below then
    // skips.
    for (size_t i = folders.size(); i-- > 0;)
    {
        char file[kMaxPath];
        Join(file, folders[i], "interface.xml");
        if (!FileExists(file))
            continue;
        CSkinDefinition definition(file);
        // Accepts a definition made for this application with a chunk version of 71 or more and a
        // scale factor of exactly 100, since the larger sizes are derived from it below.
        if (definition.GetChunkVersion() <= 70 || definition.GetScaleFactor() != 100 ||
            std::strcmp(definition.GetApplication(), "Velmora3") != 0)
            continue;
        bool known = false;
        for (const auto& skin : m_skins)
            known = known || std::strcmp(skin->GetName(), definition.GetName()) == 0;
        if (known)
            continue;
        m_skins.push_back(std::make_unique<CSkinDefinition>(definition, 100));
        LogText("Added skin: ", LOG_NORMAL);
        LogLine(m_skins.back()->GetDisplayName(), LOG_NORMAL);
        // Derives the sizes 120, 140, 160, 180 and 200, so one accepted folder adds six entries
        // together with the 100 percent skin.
        for (int scale = 120; scale <= 200; scale += 20)
        {
            m_skins.push_back(std::make_unique<CSkinDefinition>(definition, scale));
            LogText("Added derived skin: ", LOG_NORMAL);
            LogLine(m_skins.back()->GetDisplayName(), LOG_NORMAL);
        }
    }
    FreeTextVector(folders);
    // The sort works on plain pointers that own nothing; m_skins still owns the objects until the
    // slots are released below.
    for (const auto& skin : m_skins)
        sorted.push_back(skin.get());
    SortSortables(sorted);
    // The same objects, now in sorted order: ownership is handed over slot by slot.
    for (auto& skin : m_skins)
        (void)skin.release();
    // Every slot was emptied by release, so reset deletes nothing here. Without that step, reset
    // would destroy skins that other entries of the sorted list still point to. The cast is valid
    // because the list was filled from m_skins alone.
    for (size_t i = 0; i < sorted.size(); ++i)
        m_skins[i].reset(static_cast<CSkinDefinition*>(sorted[i]));
}

// Adds the factory scales, then the user scales, then the built-in chords. Scale indices follow
// that order, so user files do not shift the index of a factory scale.
void CMidiSynthEngine::LoadScalesAndChords()
{
    char factory[kMaxPath];
    GetFolderPath(factory, sizeof(factory), kFolderScales);
    if (!FolderExists(factory))
    {
        ReportMissing("Velmora could not find scale definitions folder :\n", factory);
        return;
    }
    LogText("Reading factory scales from path: ", LOG_NORMAL);
    LogLine(factory, LOG_NORMAL);
    SLines files;
    CollectScaleFiles(factory, files.items);
    // Sorts the full paths once more across folders, because the collected list begins with the
    // files of the top folder.
    SortStrings(files.items);
    LogLine("Adding factory scales", LOG_NORMAL);
    for (const char* file : files.items)
    {
        char category[kMaxPath];
        RelativeCategory(file, factory, category);
        // A file that yields no scale is skipped, so positions in the file list and in m_scales
        // can differ. The list takes ownership of the new scale.
        if (CScale* scale = ReadScaleFile(file, category))
            m_scales.emplace_back(scale);
    }

    char user[kMaxPath], base[kMaxPath];
    GetFolderPath(base, sizeof(base), kFolderUserFiles);
    Join(user, base, "Scales");
    // Creates the folder on the first run, so the user has a place to put scale files.
    if (!FolderExists(user))
        CreateFolderRecursive(user);
    LogText("Reading user scales from path: ", LOG_NORMAL);
    LogLine(user, LOG_NORMAL);
    SLines userFiles;
    CollectScaleFiles(user, userFiles.items);
    LogLine("Adding user scales", LOG_NORMAL);
    for (const char* file : userFiles.items)
    {
        char relative[kMaxPath];
        RelativeCategory(file, user, relative);
        // User scales are grouped under "User": a file in the sub-folder "Mine" gets the category
        // "User\Mine", while one directly in the folder stays in "User".
        char category[kMaxPath] = "User";
        if (relative[0])
        {
            StrAppend(category, "\\", kMaxPath - 1);
            StrAppend(category, relative, kMaxPath - 1);
        }
        if (CScale* scale = ReadScaleFile(file, category))
            m_scales.emplace_back(scale);
    }
    LogLine("Adding chord definitions", LOG_NORMAL);
    // Chords are held as plain pointers, unlike the scales, so clearing the vector would not free
    // them.
    for (int i = 0; i < GetBuiltInChordCount(); ++i)
        m_chords.push_back(CreateBuiltInChord(i));
}

const CChordDefinition* CMidiSynthEngine::GetChordDefinition(int index) const
{
    return index >= 0 && index < GetChordDefinitionCount() ? m_chords[size_t(index)] : nullptr;
}

bool CMidiSynthEngine::GetChordName(const int* notes, int count, char* dest, int size, const char* fallback) const
{
    return NameChord(m_chords.data(), GetChordDefinitionCount(), notes, count, dest, size, fallback);
}

// Maps keep the order in which the folder listing returns them, as the list is not sorted here.
// Files that cannot be read as a map are left out.
void CMidiSynthEngine::LoadDrumMaps()
{
    char folder[kMaxPath];
    GetFolderPath(folder, sizeof(folder), kFolderDrumMaps);
    if (!FolderExists(folder))
    {
        ReportMissing("Velmora could not find drum maps folder :\n", folder);
        return;
    }
    LogText("Reading drum maps from path: ", LOG_NORMAL);
    LogLine(folder, LOG_NORMAL);
    SLines files;
    ListFiles(folder, "txt", files.items);
    for (const char* file : files.items)
        if (SDrumMap* map = ReadDrumMapFile(file, ""))
            m_drumMaps.emplace_back(map);
}

void CMidiSynthEngine::LoadFormantDefinitions()
{
    LogLine("Reading formant definitions", LOG_NORMAL);
    for (const char* row : kFormantRows)
    {
        char buffer[128];
        StrCopy(buffer, row, 127);
        // Splitting needs a writable copy of the row. There is one slot more than the 17 fields
        // used, and a row with fewer than 17 is skipped.
        char* fields[18] = {};
        if (SplitString(buffer, ',', fields, 18) < 17)
            continue;
        auto formant = std::make_unique<SFormantDefinition>();
        StrCopy(formant->voice, fields[0], 15);
        StrCopy(formant->vowel, fields[1], 15);
        for (int i = 0; i < 5; ++i)
        {
            // Fields 2 to 6 are frequencies, 7 to 11 levels and 12 to 16 bandwidths. The pitch
            // fields of the record keep their zero values here.
            formant->frequency[i] = static_cast<float>(std::strtod(fields[2 + i], nullptr));
            formant->gainDb[i] = static_cast<float>(std::strtod(fields[7 + i], nullptr));
            formant->bandwidth[i] = static_cast<float>(std::strtod(fields[12 + i], nullptr));
            // Turns dB into a linear factor, so -20 dB gives 0.1 and 0 dB gives 1. The quality is
            // frequency over bandwidth: 800 over 80 gives 10 for the first formant of "Alto,a". No
            // bandwidth in the table is zero.
            formant->gain[i] = std::pow(10.0f, formant->gainDb[i] * 0.05f);
            formant->q[i] = formant->frequency[i] / formant->bandwidth[i];
        }
        m_formants.push_back(std::move(formant));
    }
}

const SDrumMap* CMidiSynthEngine::GetDrumMap(int index) const
{
    return index >= 0 && index < GetDrumMapCount() ? m_drumMaps[static_cast<size_t>(index)].get() : nullptr;
}

const char* CMidiSynthEngine::GetDrumMapName(int index) const
{
    const SDrumMap* map = GetDrumMap(index);
    return map ? map->name : "";
}

const char* CMidiSynthEngine::GetNoiseDefinitionName(int index) const
{
    return index >= 0 && index < GetNoiseDefinitionCount() ? m_hissNoises[static_cast<size_t>(index)]->name : "";
}

// Unlike the other getters this one pulls the index into range: with three noises, -1 gives the
// first and 7 the last. Null comes back only for an empty list.
SSampledNoise* CMidiSynthEngine::GetNoiseDefinition(int index) const
{
    if (m_noises.empty())
        return nullptr;
    const size_t i = index < 0 ? 0 : static_cast<size_t>(index);
    return m_noises[i < m_noises.size() ? i : m_noises.size() - 1];
}

const CSkinDefinition* CMidiSynthEngine::GetSkinDefinition(int index) const
{
    return index >= 0 && index < GetSkinDefinitionCount() ? m_skins[static_cast<size_t>(index)].get() : nullptr;
}

// Returned without const because applying a global scale builds key tables inside the scale
// object. The list keeps ownership.
CScale* CMidiSynthEngine::GetScale(int index) const
{
    return index >= 0 && index < GetScaleCount() ? m_scales[static_cast<size_t>(index)].get() : nullptr;
}

const char* CMidiSynthEngine::GetScaleName(int index) const
{
    const CScale* scale = GetScale(index);
    return scale ? scale->GetName() : "";
}

const char* CMidiSynthEngine::GetScaleGroup(int index) const
{
    const CScale* scale = GetScale(index);
    return scale ? scale->GetCategory() : "";
}

const SFormantDefinition* CMidiSynthEngine::GetFormantDefinition(int index) const
{
    return index >= 0 && index < GetFormantCount() ? m_formants[static_cast<size_t>(index)].get() : nullptr;
}

const char* CMidiSynthEngine::GetFormantName(int index) const
{
    const SFormantDefinition* formant = GetFormantDefinition(index);
    return formant ? formant->vowel : "";
}

const char* CMidiSynthEngine::GetFormantGroup(int index) const
{
    const SFormantDefinition* formant = GetFormantDefinition(index);
    return formant ? formant->voice : "";
}
