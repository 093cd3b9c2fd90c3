// The caches and lists the wave library and the preset manager read back at start: the second
// generation's waveform map, waveform favourites, the preset metadata cache, the MIDI program
// lists and the favourite, hidden and recent preset name lists. The first byte picks the file;
// each is read by the engine's own library and manager, then written again where they write.
#include "FuzzEngine.h"

#include "content/PresetManager.h"
#include "engine/EngineFolders.h"
#include "foundation/Files.h"
#include "presettree/FolderIds.h"
#include "waves/WaveTableManager.h"

#include <fstream>

namespace
{
std::string UserFile(const char* name)
{
    char folder[kMaxPath] = {};
    GetFolderPath(folder, kMaxPath, kFolderUserFiles);
    return std::string(folder) + "/" + name;
}

void Put(const std::string& path, const uint8_t* data, size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::StartEngine();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    fuzzsupport::StartEngine();
    CWaveTableManager* library = GetWaveTableManager();
    CPresetManager* presets = GetPresetManager();
    const uint8_t* body = data + 1;
    const size_t length = size - 1;
    switch (data[0] % 7)
    {
    case 0:
        if (library)
        {
            const std::string path = fuzzsupport::WriteInput("VelmoraWaveforms.map", body, length);
            CWaveLibraryScope scope(library);
            library->ImportLegacyWaveformMap(path.c_str());
        }
        break;
    case 1:
        if (library)
        {
            Put(UserFile("FavouriteWaveFiles.txt"), body, length);
            CWaveLibraryScope scope(library);
            library->LoadFavourites();
            library->SetFavouritesChanged();
            library->SaveFavourites();
        }
        break;
    case 2:
        if (presets)
        {
            Put(UserFile("VelmoraPresets.xml"), body, length);
            presets->LoadPresetMetadata();
            presets->SavePresetMetadata();
        }
        break;
    case 3:
        if (presets)
        {
            Put(UserFile("MidiPrograms.xml"), body, length);
            presets->LoadMidiBanks();
            for (int slot = 0; slot < 16; ++slot)
                for (int program = 0; program < presets->GetMidiBankSize(slot) && program < 128; ++program)
                    presets->GetMidiProgram(slot, program);
            presets->SaveMidiBanks();
        }
        break;
    case 4:
        if (presets)
        {
            Put(UserFile("FavouritePresets.txt"), body, length);
            presets->LoadFavouritePresets(2);
            presets->SaveFavouritePresets(true);
        }
        break;
    case 5:
        if (presets)
        {
            Put(UserFile("HiddenPresets.txt"), body, length);
            presets->LoadHiddenPresets();
            presets->SaveHiddenPresets(true);
        }
        break;
    default:
        if (presets)
        {
            Put(UserFile("RecentPresets.txt"), body, length);
            presets->LoadRecentPresets();
            presets->GetRecentPresets();
            presets->SaveRecentPresets(true);
        }
        break;
    }
    return 0;
}
