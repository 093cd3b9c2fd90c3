// A stand-in for the wave library that sfz tests bind their maps to: samples written as WAV files
// into the test's folder and listed by path, a placeholder sample and a placeholder region.
#pragma once
#include "foundation/Text.h"
#include "samples/SampleData.h"
#include "samples/SfzFile.h"
#include "samples/SfzOpcodes.h"
#include "samples/WaveFile.h"
#include "foundation/Stream.h"

#include <cmath>
#include <map>
#include <memory>
#include <string>

namespace sfztest
{
struct SLibrary : ISfzSampleLibrary
{
    SLibrary()
    {
        RegisterSfzSchemas();
        region = new CSfzRegion();
        region->BindSample(&placeholder);
    }
    ~SLibrary() override { region->Release(); }
    IResourceLibrary* GetSfzWaveTableManager() override { return nullptr; }
    CSampleData* GetSfzPlaceholderSample() override { return &placeholder; }
    CSfzRegion* GetSfzPlaceholderRegion() override { return region; }
    CSampleData* FindSfzSample(const char* path) override
    {
        std::string key = path ? path : "";
        for (char& c : key)
            if (c == '\\')
                c = '/';
        auto it = samples.find(key);
        if (it != samples.end())
            return it->second.get();
        // Relative texts are found by their tail, as the library's name lookup does.
        if (!key.empty() && key[0] != '/')
            for (auto& s : samples)
                if (s.first.size() > key.size() && s.first.compare(s.first.size() - key.size(), key.size(), key) == 0 &&
                    s.first[s.first.size() - key.size() - 1] == '/')
                    return s.second.get();
        return nullptr;
    }
    CSampleData* FindSfzArchiveSample(const SArchiveEntry*) override { return nullptr; }
    CSearchPathList* GetSfzSampleSearchPaths() override { return nullptr; }

    // A mono or stereo 16-bit WAV of a ramp, with a loop when loopEnd > loopStart; listed.
    CSampleData* AddWave(const std::string& path, int frames, int channels = 1, int loopStart = 0, int loopEnd = 0,
                         int rate = 44100, int bits = 16)
    {
        {
            CWaveFile wave(rate, bits, frames, channels, 1);
            float* s = wave.GetDataChunk()->GetSamples();
            for (int i = 0; i < frames * channels; ++i)
                s[i] = static_cast<float>(std::sin(i * 0.05) * 0.5);
            if (loopEnd > loopStart)
                wave.SetLoop(60, 0, loopStart, loopEnd);
            CMyFileStream out(path.c_str(), kFileModeWrite);
            wave.Write(&out, true, false);
        }
        std::string name = path.substr(path.find_last_of('/') + 1);
        auto sample = std::make_unique<CSampleData>(static_cast<int32_t>(samples.size()), name.c_str(), "User",
                                                    nullptr, path.c_str());
        CSampleData* raw = sample.get();
        samples[path] = std::move(sample);
        return raw;
    }

    CSampleData placeholder{nullptr, 256};
    CSfzRegion* region = nullptr;
    std::map<std::string, std::unique_ptr<CSampleData>> samples;
};
} // namespace sfztest
