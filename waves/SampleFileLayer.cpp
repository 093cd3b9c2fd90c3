/*
 * Turns the path of an sfz or audio file into what a layer's oscillator plays: a wave type, a
 * value and a resource. An sfz file the library already lists is answered by its index with a null
 * resource. Any other accepted file yields a newly built map as the resource, with value 0, and
 * that map is handed to the kept resources. Audio files first become a library sample, reused if
 * the path is known and added if not.
 */
#include "waves/SampleFileLayer.h"

#include <cctype>
#include <cstring>

#include "foundation/Files.h"
#include "foundation/Text.h"
#include "presettree/LayerChunkInstance.h"
#include "samples/SampleData.h"
#include "samples/SampleFileReader.h"
#include "samples/SfzFile.h"
#include "waves/WaveTableManager.h"
#include "waves/WaveformParameter.h"

namespace
{
constexpr int kWaveSfz = 7;
constexpr int kDefaultRootKey = 60;

// The extension must be passed in lower case, as only the path's letters are folded: "Kick.WAV"
// matches "wav".
bool HasExtension(const char* path, const char* extension)
{
    const char* dot = std::strrchr(path, '.');
    // A separator after the last dot means the dot belongs to a folder, as in "/kits.v2/kick".
    // Equal lengths keep the loop inside both strings and stop "aif" from matching "aiff".
    if (!dot || std::strchr(dot, '/') || std::strchr(dot, '\\') || std::strlen(dot + 1) != std::strlen(extension))
        return false;
    for (size_t i = 0; extension[i]; ++i)
        if (std::tolower(static_cast<unsigned char>(dot[1 + i])) != extension[i])
            return false;
    return true;
}

// The file name's note when it spells one, else the sampler chunk's unity note, else 60.
int RootKeyOf(const char* path, const CSampleData* sample)
{
    char name[64] = {}, suffix[64] = {};
    bool fromFile = true;
    // -1 lies outside 0 to 127, so a note left unset falls through to the sampler data; 0 could
    // not serve, being a valid note.
    int rootNote = -1, velocityLow = -1, velocityHigh = -1, tempo = 0;
    float velocity = -1.0f;
    ParseSampleFileName(path, 0, name, suffix, nullptr, &fromFile, &rootNote, &velocity, &velocityLow, &velocityHigh,
                        &tempo, false, false);
    if (rootNote >= 0 && rootNote <= 127)
        return rootNote;
    if (sample->HasSamplerData() && sample->GetUnityNote() >= 0 && sample->GetUnityNote() <= 127)
        return sample->GetUnityNote();
    return kDefaultRootKey;
}

bool ReadableAudio(const char* path)
{
    // The reader is shared, so its lock is held across both calls and IsUsable answers for the
    // file just read.
    CSampleFileReader& reader = GetSharedSampleFileReader();
    std::lock_guard<std::mutex> lock(reader.GetLock());
    return reader.Read(path, false) && reader.IsUsable();
}
}  // namespace

bool DescribeSampleFileForLayer(const char* path, SSampleFileDescription* out)
{
    CWaveTableManager* library = GetWaveTableManager();
    if (!library || !out || !path || !*path || !FileExists(path))
        return false;
    CWaveLibraryScope scope(library);
    char fileName[256] = {};
    GetFileName(path, fileName, true);
    if (HasExtension(path, "sfz"))
    {
        const int index = library->FindSfzFileIndexByPath(path, false);
        if (index >= 0)
        {
            out->waveType = kWaveSfz;
            out->value = index;
            out->resource = nullptr;
            return true;
        }
        char name[256] = {};
        GetFileName(path, name, false);
        auto* map = new CSfzFile(-1, name, "User", library, path);
        if (map->IsEmpty())
        {
            // The map has not been handed over yet, so it must be deleted here.
            delete map;
            return false;
        }
        // No library list holds it: the kept resources own it until nothing plays it.
        CWaveformParameter::KeepUnlistedResource(map);
        out->waveType = kWaveSfz;
        out->value = 0;
        out->resource = map;
        return true;
    }
    if (!HasExtension(path, "wav") && !HasExtension(path, "aif") && !HasExtension(path, "aiff") &&
        !HasExtension(path, "flac"))
        return false;
    CSampleData* sample = library->FindSample(path);
    if (!sample)
    {
        // Checked before the sample is made, so an unreadable file adds nothing to the library.
        if (!ReadableAudio(path))
            return false;
        sample = new CSampleData(library->GetSampleCount(), fileName, "User", library, path);
        library->AddSample(sample);
    }
    auto* map = new CSfzFile(library, sample, RootKeyOf(path, sample));
    CWaveformParameter::KeepUnlistedResource(map);
    out->waveType = kWaveSfz;
    out->value = 0;
    out->resource = map;
    return true;
}

void RegisterSampleFileDescriber() { SetSampleFileDescriber(&DescribeSampleFileForLayer); }
