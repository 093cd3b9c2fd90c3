// Sound files written byte by byte for the wave library's tests, independent of the writers
// under test.
#pragma once
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace wavestest
{
namespace fs = std::filesystem;

// Sets what WriteWav() puts into a file. A sampler chunk appears when loopStart is 0 or more or
// samplerWithoutLoop is set, and a cue chunk when cues is above 0. loopEnd and unityNote have no
// effect without the sampler chunk.
struct SWavSpec
{
    int frames = 5000;
    int channels = 1;
    int rate = 44100;
    int loopStart = -1; // -1: no sampler chunk
    int loopEnd = -1;
    int unityNote = 60;
    int cues = 0;
    bool samplerWithoutLoop = false;
};

// Shifts the value out low byte first, so the result doesn't depend on the host's byte order:
// 0x12345678 becomes 78 56 34 12.
inline void Put32(std::vector<uint8_t>& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void Put16(std::vector<uint8_t>& b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void PutId(std::vector<uint8_t>& b, const char* id)
{
    b.insert(b.end(), id, id + 4);
}
// The size field leaves out the pad byte: a 3-byte body stores 3 but takes 12 bytes with its
// header and padding, which keeps the next chunk on an even offset.
inline void PutChunk(std::vector<uint8_t>& b, const char* id, const std::vector<uint8_t>& body)
{
    PutId(b, id);
    Put32(b, static_cast<uint32_t>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() & 1)
        b.push_back(0);
}

// A 16-bit WAV file written byte by byte, independent of the writers under test.
inline std::string WriteWav(const fs::path& path, const SWavSpec& s)
{
    std::vector<uint8_t> body;
    PutId(body, "WAVE");
    std::vector<uint8_t> fmt;
    Put16(fmt, 1);
    Put16(fmt, static_cast<uint16_t>(s.channels));
    Put32(fmt, static_cast<uint32_t>(s.rate));
    Put32(fmt, static_cast<uint32_t>(s.rate * s.channels * 2));
    Put16(fmt, static_cast<uint16_t>(s.channels * 2));
    Put16(fmt, 16);
    PutChunk(body, "fmt ", fmt);
    if (s.cues > 0)
    {
        std::vector<uint8_t> cue;
        Put32(cue, static_cast<uint32_t>(s.cues));
        for (int i = 0; i < s.cues; ++i)
        {
            Put32(cue, static_cast<uint32_t>(i + 1));
            Put32(cue, static_cast<uint32_t>(i * 100));
            PutId(cue, "data");
            Put32(cue, 0);
            Put32(cue, 0);
            Put32(cue, static_cast<uint32_t>(i * 100));
        }
        PutChunk(body, "cue ", cue);
    }
    if (s.loopStart >= 0 || s.samplerWithoutLoop)
    {
        // Nine words make 36 bytes, the eighth being the loop count; a loop adds six words, for 60
        // bytes. samplerWithoutLoop wins over a loopStart that is also set.
        std::vector<uint8_t> smpl;
        for (uint32_t v : {0u, 0u, 22675u, static_cast<uint32_t>(s.unityNote), 0u, 0u, 0u,
                           s.samplerWithoutLoop ? 0u : 1u, 0u})
            Put32(smpl, v);
        if (!s.samplerWithoutLoop)
            for (uint32_t v : {0u, 0u, static_cast<uint32_t>(s.loopStart), static_cast<uint32_t>(s.loopEnd), 0u, 0u})
                Put32(smpl, v);
        PutChunk(body, "smpl", smpl);
    }
    std::vector<uint8_t> data;
    // An interleaved ramp that wraps at 16 bits: sample 2115 would be 65565 and is stored as 29.
    for (int i = 0; i < s.frames * s.channels; ++i)
        Put16(data, static_cast<uint16_t>(i * 31));
    PutChunk(body, "data", data);

    std::vector<uint8_t> file;
    PutId(file, "RIFF");
    // body already starts with WAVE, so its size is the file size less 8: the default spec gives 4
    // + 24 + 10008 = 10036 in a file of 10044 bytes.
    Put32(file, static_cast<uint32_t>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    return path.string();
}

inline std::string WriteText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return path.string();
}
} // namespace wavestest
