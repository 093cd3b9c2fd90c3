// Comparing a cloud listing of 20000 objects with the previous one (a tenth changed, a tenth
// removed, a tenth new), and reading such a listing.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "content/CloudListing.h"

namespace
{
namespace fs = std::filesystem;

constexpr int kObjects = 20000;

// Writes kObjects entries numbered from first. Two listings made with different first values
// overlap in part, since key and size depend only on the number; changedEvery picks the entries
// whose ETag differs, and 0 means none.
std::string ListingText(int first, int changedEvery)
{
    std::string xml = "<?xml version=\"1.0\"?>\n<ListBucketResult><Name>bucket</Name><Prefix>OnlineLibrary/Velmora3"
                      "</Prefix><Marker/>\n";
    for (int i = first; i < first + kObjects; ++i)
    {
        // Testing changedEvery first also keeps the remainder from dividing by zero.
        const bool changed = changedEvery && i % changedEvery == 0;
        char etag[40];
        // The ETag is 32 hex digits, which with the null byte fits the 40 characters. Entry 2000
        // has 7d0 at its end when unchanged and 36b1 (14001) when changed; i * 7 + 1 is never
        // equal to i here, so a changed entry always differs.
        std::snprintf(etag, sizeof(etag), "%032x", changed ? i * 7 + 1 : i);
        xml += "<Contents><Key>OnlineLibrary/Velmora3/Presets/Bank " + std::to_string(i / 100) + "/Preset " +
               std::to_string(i) + ".vlpr</Key><MetaGeneration>1</MetaGeneration><LastModified>"
               "2023-01-05T09:07:03.000Z</LastModified><ETag>\"" + etag + "\"</ETag><Size>" +
               std::to_string(1000 + i) + "</Size></Contents>\n";
    }
    return xml + "</ListBucketResult>\n";
}

// The previous and the new listing files in a temporary folder, removed at exit.
struct SListingFiles
{
    std::string root;
    std::string previous;
    std::string current;
    SListingFiles()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/velmora3-bench-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back(0);
        root = mkdtemp(buffer.data()) ? buffer.data() : "";
        previous = root + "/PreviousPublicCloudFilesList.xml";
        current = root + "/PublicCloudFilesList.xml";
        std::ofstream(previous, std::ios::binary) << ListingText(0, 0);
        // Covers 2000 to 21999 against 0 to 19999 in the previous file: 2000 objects are gone,
        // 2000 are new, and of the 18000 in both, the 1800 whose number is a multiple of 10 have
        // another ETag.
        std::ofstream(current, std::ios::binary) << ListingText(kObjects / 10, 10);
    }
    ~SListingFiles()
    {
        std::error_code ignored;
        if (!root.empty())
            fs::remove_all(root, ignored);
    }
};

SListingFiles& Files()
{
    static SListingFiles files;
    return files;
}

void BM_CompareListings(benchmark::State& state)
{
    SListingFiles& files = Files();
    for (auto _ : state)
    {
        // Reading both files takes place with the clock stopped. Each pass reads them anew, so no
        // comparison starts from listings that an earlier one has worked on.
        state.PauseTiming();
        auto* previous = new CListBucketResult(files.previous.c_str());
        auto* current = new CListBucketResult(files.current.c_str());
        state.ResumeTiming();
        current->CompareWith(previous);
        benchmark::DoNotOptimize(current->GetEntryCount());
        // Freeing the two listings is kept out of the time as well; current goes first, while the
        // listing it was compared with still exists.
        state.PauseTiming();
        delete current;
        delete previous;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CompareListings)->Unit(benchmark::kMillisecond);

void BM_ReadListing(benchmark::State& state)
{
    SListingFiles& files = Files();
    for (auto _ : state)
    {
        // Unlike in BM_CompareListings, reading the file and freeing the entries are what is timed
        // here.
        CListBucketResult listing(files.current.c_str());
        benchmark::DoNotOptimize(listing.GetEntryCount());
    }
}
BENCHMARK(BM_ReadListing)->Unit(benchmark::kMillisecond);
} // namespace
