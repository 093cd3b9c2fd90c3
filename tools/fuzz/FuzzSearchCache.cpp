// Search caches (".wfdb"): the results of a folder scan kept between runs.
#include "FuzzSupport.h"

#include "foundation/Log.h"
#include "foundation/SearchPath.h"

#include <memory>

namespace
{
// Both extension lists are passed below with a literal count of 4, and the kinds with 3, so adding
// or removing an entry means changing that number in the constructor call as well.
const char* const kWaveExtensions[] = {"wav", "aif", "vlwf", "vlwt"};
const char* const kSampleExtensions[] = {"wav", "aif", "aiff", "sfz"};
const int32_t kSampleKinds[] = {2, 3, 6};
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::SetUpHome();
    SetLogThreshold(LOG_DISABLED);
    return 0;
}

// The same bytes are loaded twice, first into a list set up for waveforms and then into one set up
// for samples. A list that refuses the database is simply dropped.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzzsupport::WriteInput("VelmoraWaveforms.wfdb", data, size);
    for (bool samples : {false, true})
    {
        std::unique_ptr<CSearchPathList> list =
            samples ? std::make_unique<CSearchPathList>(nullptr, path.c_str(), kSampleExtensions, 4, "SamplePaths", 2, 0,
                                                        false, kSampleKinds, 3)
                    : std::make_unique<CSearchPathList>(nullptr, path.c_str(), kWaveExtensions, 4, "WaveformPaths", 1,
                                                        0, false);
        if (list->LoadDatabase())
        {
            // Looking each result up by its own path and checksum sends values taken from the
            // loaded cache through both searches.
            for (SFileSearchResult* r : list->GetResults(false))
            {
                char display[1024];
                r->GetDisplayPath(display, sizeof(display));
                list->FindResultByPath(r->path);
                list->FindResultByChecksum(r->checksum);
            }
        }
    }
    return 0;
}
