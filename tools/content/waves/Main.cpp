// velmora_content_waves: writes the factory waveforms, wavetables, samples and drum patterns
// into a data folder.
//
//   velmora_content_waves <data folder> [--drum-maps <folder>] [--manifest <file>]
//
// The drum patterns and kit maps follow the drum maps of <data folder>/Resources/Drum Maps unless another
// folder is given. --manifest writes the list of every file made (MANIFEST.md).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>

#include "ContentWaves.h"
#include "waves/WaveTableManager.h"

namespace content
{
// Builds the whole factory data set in one run: main reads the arguments, then passes one COutput
// through the waveform, wavetable, sample and drum pattern builders in turn. COutput places
// relative paths below the root, writes the bytes, lists the files reported to it and counts
// failures. An error does not stop the run; the count decides the exit code at the end. The
// manifest comes last because it is made from that list. Normalised, OnSixteenBitGrid and Additive
// are stateless helpers on sample vectors.
fs::path COutput::Prepare(const std::string& relative)
{
    const fs::path path = m_root / fs::path(relative);
    std::error_code ec;
    // The error code is dropped on purpose here: if the folder cannot be made, opening the file
    // fails and WriteBytes reports it.
    fs::create_directories(path.parent_path(), ec);
    return path;
}

bool COutput::WriteBytes(const std::string& relative, const std::vector<uint8_t>& bytes)
{
    std::ofstream file(Prepare(relative), std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A stream that failed to open ignores the write and stays failed, so this one test covers
    // both a bad path and a failed write.
    if (!file)
    {
        Fail("cannot write " + relative);
        return false;
    }
    return true;
}

void COutput::Note(const std::string& relative, const char* kind, const std::string& about)
{
    m_files.push_back({relative, kind, about});
}

// Reports and counts but does not throw or exit, so callers must leave the failed item themselves.
void COutput::Fail(const std::string& what)
{
    std::fprintf(stderr, "velmora_content_waves: %s\n", what.c_str());
    ++m_failures;
}

// Removes the mean, then scales the largest deviation to 0.999. The mean needs a pass of its own,
// since the peak must be measured on centred samples: {0, 1} has mean 0.5, becomes {-0.5, 0.5} and
// ends as {-0.999, 0.999}.
std::vector<double> Normalised(std::vector<double> samples)
{
    double mean = 0.0;
    for (double x : samples)
        mean += x;
    mean /= static_cast<double>(samples.size());
    double peak = 0.0;
    for (double& x : samples)
    {
        x -= mean;
        peak = std::max(peak, std::fabs(x));
    }
    // A constant input is all zeros once centred; it stays silent instead of being divided by
    // zero.
    if (peak > 0.0)
        for (double& x : samples)
            x = x / peak * 0.999;
    return samples;
}

std::vector<float> OnSixteenBitGrid(const std::vector<double>& samples)
{
    std::vector<float> out(samples.size());
    for (size_t i = 0; i < samples.size(); ++i)
    {
        double v = std::nearbyint(samples[i] * 32768.0);
        // The positive side has one step less than the negative: 1.0 gives 32768 and is held at
        // 32767, while -1.0 fits exactly.
        v = std::clamp(v, -32768.0, 32767.0);
        out[i] = static_cast<float>(v / 32768.0);
    }
    return out;
}

// Sums one cycle of sines, where the index is the harmonic number, so entry 0 is ignored: {0, 1,
// 0, 0.5} is the fundamental plus the third harmonic at half level. Harmonics from kCycle / 2 up
// are left out because a cycle of kCycle points cannot hold them. The sum is not scaled and may
// pass 1.
std::vector<double> Additive(const std::vector<double>& amplitudes)
{
    std::vector<double> out(kCycle, 0.0);
    for (size_t h = 1; h < amplitudes.size() && h < kCycle / 2; ++h)
        if (amplitudes[h] != 0.0)
            for (int i = 0; i < kCycle; ++i)
                out[static_cast<size_t>(i)] +=
                    amplitudes[h] * std::sin(2.0 * kPi * static_cast<double>(h) * i / kCycle);
    return out;
}
} // namespace content

namespace
{
void WriteManifest(const content::COutput& out, const char* path)
{
    std::ofstream m(path, std::ios::trunc);
    m << "# Factory waves and samples\n\n"
         "Made by `velmora_content_waves` (tools/content/waves) from the tables in its sources;\n"
         "every path is below `data/`. Rebuild with\n"
         "`build/tools/content/waves/velmora_content_waves data --manifest tools/content/waves/MANIFEST.md`.\n\n"
         "In the wave library a file of `Resources/FactoryWaveforms/<Folder>/` is named\n"
         "`Factory\\<Folder>\\<Name>` (the file name without extension), a file of\n"
         "`Resources/FactorySamples/<Folder>/` is `Factory\\<Folder>\\<File name>` (samples keep the\n"
         "extension). Drum patterns are found by file name in `Drum Patterns/`; their parts are named\n"
         "after the entries of the drum map they were made for, and a drum preset plays them with one\n"
         "layer per part named exactly as the part, its sequencer in drum-part mode.\n";
    // The map sorts the sections by kind, while files within a section keep the order they were
    // made in.
    std::map<std::string, std::vector<const content::SProducedFile*>> byKind;
    for (const content::SProducedFile& f : out.Files())
        byKind[f.kind].push_back(&f);
    for (const auto& [kind, files] : byKind)
    {
        m << "\n## " << kind << " (" << files.size() << ")\n\n| path | what it is |\n|---|---|\n";
        for (const content::SProducedFile* f : files)
            m << "| `" << f->path << "` | " << f->about << " |\n";
    }
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: velmora_content_waves <data folder> [--drum-maps <folder>] [--manifest <file>]\n");
        return 2;
    }
    const content::fs::path data = argv[1];
    content::fs::path drumMaps = data / "Resources" / "Drum Maps";
    const char* manifest = nullptr;
    // Options come as name and value pairs; the bound i + 1 < argc ensures that argv[i + 1] is
    // there to read.
    for (int i = 2; i + 1 < argc; i += 2)
    {
        if (std::strcmp(argv[i], "--drum-maps") == 0)
            drumMaps = argv[i + 1];
        else if (std::strcmp(argv[i], "--manifest") == 0)
            manifest = argv[i + 1];
        else
        {
            std::fprintf(stderr, "velmora_content_waves: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    content::COutput out(data);
    {
        // A library without search paths: the shapes and frames the processors read by number.
        CWaveTableManager library;
        content::BuildWaveforms(out, library);
        content::BuildWavetables(out, library);
    }
    content::BuildSamples(out, drumMaps);
    content::BuildDrumPatterns(out, drumMaps);
    if (manifest)
        WriteManifest(out, manifest);
    std::printf("velmora_content_waves: %zu files below %s\n", out.Files().size(), data.c_str());
    return out.Failures() == 0 ? 0 : 1;
}
