// Loading a products file of 500 products (demos, links, link tags, tags, bundles) and 50 news
// items, with an NKS product list to mark; and the editor's product list built from it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "content/ProductCatalogue.h"

namespace
{
namespace fs = std::filesystem;

// Sets the number of products written, the bound of the NKS list and the count that
// BM_LoadProductsFile expects to read back, so the three stay in step.
constexpr int kProducts = 500;

// Builds the XML in memory from the index alone, so every run loads the same bytes and timings can
// be compared between runs.
std::string ProductsText()
{
    static const char* const kTags[] = {"Bass", "Lead", "Pads", "Keys", "Plucks", "Ambient", "Cinematic", "Drums"};
    std::string xml = "<Products version=\"4\" updateDate=\"2026-6-1\" checksum=\"01234567\">\n<ProductList>\n";
    for (int i = 0; i < kProducts; ++i)
    {
        const std::string code = "EXP" + std::to_string(i);
        // True for 49, 99 and so on up to 499, ten products in all. The first is 49, so the two
        // codes a bundle names, i - 1 and i - 2, always belong to products of the list: EXP49
        // holds EXP48 and EXP47.
        const bool bundle = i % 50 == 49;
        // The remainders spread the values over the list. Product 49 gets group VL3 (49 % 3 is 1),
        // osType 4, the tags Lead and Plucks (indices 1 and 4) and the date 2025-2-22. The step of
        // 3 between the tag indices keeps the two tags of a product different, and a day of at
        // most 28 exists in every month.
        xml += "<Product name=\"Expansion " + std::to_string(i) + "\" fileName=\"Expansion" + std::to_string(i) +
               "\" productCode=\"" + code + "\" productGroups=\"" + (i % 3 == 0 ? "VL2" : "VL3") +
               "\" licenseType=\"3\" osType=\"" + std::to_string(i % 5) + "\" tags=\"" + kTags[i % 8] + "," +
               kTags[(i + 3) % 8] + "\" releaseDate=\"2025-" + std::to_string(1 + i % 12) + "-" +
               std::to_string(1 + i % 28) + "\" productImageLink=\"\" numberOfPresets=\"128\" "
               "description=\"A sound set of pads, leads and basses for modern productions.\" "
               "authors=\"Sound Designer\" productPageLink=\"https://example.invalid/p/" + code + "\" "
               "soundCloudLink=\"https://example.invalid/sets/" + code + "\"" +
               (bundle ? " bundleContents=\"EXP" + std::to_string(i - 1) + ",EXP" + std::to_string(i - 2) + "\"" : "") +
               ">\n<AudioDemos><Demo name=\"Demo 1\" url=\"https://example.invalid/a/" + code +
               "-1.mp3\"/><Demo name=\"Demo 2\" url=\"https://example.invalid/a/" + code + "-2.mp3\"/></AudioDemos>\n"
               "<Links><Link linkId=\"1\" link=\"https://example.invalid/v/" + code + "\" linkType=\"Video Tutorial\" "
               "author=\"Maker\" description=\"Walkthrough\"/><Link linkId=\"2\" link=\"https://example.invalid/m/" +
               code + "\" linkType=\"Manual\" author=\"Maker\"/></Links>\n<LinkTags>"
               "<Tag linkId=\"1\" tagId=\"1\" tagName=\"Intro\" tagAnchor=\"0:12\"/>"
               "<Tag linkId=\"1\" tagId=\"2\" tagName=\"Filters\" tagAnchor=\"3:45\"/>"
               "<Tag linkId=\"1\" tagId=\"3\" tagName=\"Effects\" tagAnchor=\"1:02:03\"/></LinkTags>\n</Product>\n";
    }
    xml += "</ProductList>\n<NewsList>\n";
    for (int i = 0; i < 50; ++i)
        xml += "<News id=\"" + std::to_string(i) + "\" title=\"News " + std::to_string(i) +
               "\" shortText=\"Something new\" link=\"https://example.invalid/n\" startDate=\"2026-1-1\" "
               "endDate=\"2026-12-31\" relatedProductCodes=\"EXP1,EXP2\"/>\n";
    return xml + "</NewsList>\n</Products>\n";
}

// The products file and an NKS list in a temporary folder, removed at exit.
struct SCatalogueFiles
{
    std::string root;
    SProductCataloguePaths paths;
    SCatalogueFiles()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/velmora3-bench-XXXXXX";
        // mkdtemp writes the chosen name over the X characters, so it needs a writable copy that
        // ends in a null byte.
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back(0);
        root = mkdtemp(buffer.data()) ? buffer.data() : "";
        paths.installedFile = root + "/VelmoraProducts.xml";
        paths.nksListFile = root + "/NKSProducts.txt";
        paths.nksListFiles = {paths.nksListFile};
        // The unnamed stream closes at the end of this statement, so the file is complete before a
        // catalogue opens it.
        std::ofstream(paths.installedFile, std::ios::binary) << ProductsText();
        std::ofstream nks(paths.nksListFile, std::ios::binary);
        // Marks every seventh product, 0 to 497, which makes 72 codes. The stream is binary so
        // that the CR LF line ends are written exactly as given.
        for (int i = 0; i < kProducts; i += 7)
            nks << "EXP" << i << "\r\n";
    }
    ~SCatalogueFiles()
    {
        // The overload that takes an error code reports a failed removal there instead of
        // throwing, which matters in a destructor that runs at exit.
        std::error_code ignored;
        if (!root.empty())
            fs::remove_all(root, ignored);
    }
};

// The files are written on the first call and shared by both benches; as a function static they
// are removed when the program ends.
SCatalogueFiles& Files()
{
    static SCatalogueFiles files;
    return files;
}

void BM_LoadProductsFile(benchmark::State& state)
{
    SCatalogueFiles& files = Files();
    for (auto _ : state)
    {
        // Built and destroyed within each pass, so the measured time covers loading the files and
        // freeing the catalogue.
        CProductCatalogue catalogue(files.paths);
        benchmark::DoNotOptimize(catalogue.GetProductCount());
    }
    // Checked once outside the timed loop: a load that dropped products would otherwise show up
    // only as a faster result.
    CProductCatalogue check(files.paths);
    if (check.GetProductCount() != kProducts)
        state.SkipWithError("products file did not load whole");
}
BENCHMARK(BM_LoadProductsFile)->Unit(benchmark::kMillisecond);

void BM_ListProducts(benchmark::State& state)
{
    // Loaded before the loop, so that only the listing is timed. The tag asked for, Pads, is on
    // 125 of the 500 products: those where i % 8 is 2 (first tag) or 7 (second tag).
    CProductCatalogue catalogue(Files().paths);
    std::vector<CProduct*> out;
    for (auto _ : state)
    {
        catalogue.ListProducts(out, "Pads", 1, 0, 3, true);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_ListProducts)->Unit(benchmark::kMicrosecond);
} // namespace
