// The factory's waves and samples builder: every item is a row of a table in the family's own
// file (Waveforms.cpp, Wavetables.cpp, Samples.cpp, DrumPatterns.cpp), built through the wave
// library's own classes and written below the data folder given on the command line.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

class CWaveTableManager;

namespace content
{
namespace fs = std::filesystem;

struct SProducedFile
{
    std::string path;  // below the data folder, with '/'
    std::string kind;  // "waveform", "wavetable", "sample", "sfz map", "drum pattern"
    std::string about; // what it is, for MANIFEST.md
};

class COutput
{
public:
    explicit COutput(fs::path root) : m_root(std::move(root)) {}
    // The full path of a file below the data folder, its folder made.
    fs::path Prepare(const std::string& relative);
    bool WriteBytes(const std::string& relative, const std::vector<uint8_t>& bytes);
    void Note(const std::string& relative, const char* kind, const std::string& about);
    void Fail(const std::string& what);
    const std::vector<SProducedFile>& Files() const { return m_files; }
    int Failures() const { return m_failures; }

private:
    fs::path m_root;
    std::vector<SProducedFile> m_files;
    int m_failures = 0;
};

// A seeded generator of its own, so that noise is the same on every machine and every run.
class CNoise
{
public:
    explicit CNoise(uint32_t seed) : m_state(seed ? seed : 0x9E3779B9u) {}
    uint32_t Next()
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return m_state;
    }
    // Uniform in [-1, 1).
    double Bipolar() { return static_cast<double>(Next()) / 2147483648.0 - 1.0; }

private:
    uint32_t m_state;
};

constexpr int kCycle = 2048;
constexpr double kPi = 3.14159265358979323846;

// A cycle with its mean removed and its peak at 0.999.
std::vector<double> Normalised(std::vector<double> samples);
// Samples on the 16-bit grid of the waveform file (rounded half to even, as the files were first made).
std::vector<float> OnSixteenBitGrid(const std::vector<double>& samples);
// A cycle from harmonic amplitudes (index 1 = fundamental), sine phases.
std::vector<double> Additive(const std::vector<double>& amplitudes);

void BuildWaveforms(COutput& out, CWaveTableManager& library);
void BuildWavetables(COutput& out, CWaveTableManager& library);
void BuildSamples(COutput& out, const fs::path& drumMaps);
void BuildDrumPatterns(COutput& out, const fs::path& dataFolder);
} // namespace content
