// Resource archives: the directory, every entry's data, lookups by key, and entries read as
// streams (a waveform file member is read the way the library reads one).
#include "FuzzSupport.h"

#include "foundation/Archive.h"
#include "foundation/Stream.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/WaveTableManager.h"
#include "waves/WaveformFile.h"

#include <cstring>
#include <memory>

// Writes the input to a file, opens it as an archive and walks at most 64 entries, so a huge
// directory cannot stall one input. Each entry has its data loaded, is looked up by its own name
// with and without its folder, and is then read to the end as a stream. The wave library is
// created once and shared by all inputs.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CWaveTableManager* library = new CWaveTableManager();
    const std::string path = fuzzsupport::WriteInput("fuzz.vla", data, size);
    CMyArchive archive(path.c_str(), 1);
    archive.GetTitle();
    for (int32_t i = 0; i < archive.GetEntryCount() && i < 64; ++i)
    {
        SArchiveEntry* entry = archive.GetEntry(i);
        archive.LoadEntryData(i);
        // One byte longer than the field and zeroed, so a name that fills the whole field still
        // ends in a null.
        char name[sizeof(entry->name) + 1] = {};
        char folder[sizeof(entry->folder) + 1] = {};
        std::memcpy(name, entry->name, sizeof(entry->name));
        std::memcpy(folder, entry->folder, sizeof(entry->folder));
        archive.FindEntry(name, folder, true);
        archive.FindEntry(name, nullptr, true);
        std::unique_ptr<CMyArchiveFileStream> stream(OpenArchiveEntryStream(entry));
        if (stream && entry->kind == kArchiveKindSingleCycleWave)
        {
            CSingleCycleWaveform w(library, static_cast<CSingleCycleWaveform*>(nullptr));
            CWaveformFile file(&w, true);
            file.Read(stream.get(), true, false);
        }
        else if (stream)
        {
            uint8_t buffer[512];
            while (stream->Read(buffer, sizeof(buffer)) > 0)
            {
            }
        }
    }
    // Runs even when the directory is empty.
    archive.FindEntry("Saw", "Factory\\Default", true);
    return 0;
}
