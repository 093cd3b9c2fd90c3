// Chunk files built byte by byte for the sample tests: RIFF WAVE and FORM AIFF bodies in
// either byte order, with the format chunks they need.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <random>
#include <vector>

namespace samplestest
{
struct SBytes
{
    std::vector<uint8_t> b;
    bool big = false;
    SBytes& Id(const char* id)
    {
        b.insert(b.end(), id, id + 4);
        return *this;
    }
    SBytes& U32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<uint8_t>(big ? v >> (24 - 8 * i) : v >> (8 * i)));
        return *this;
    }
    SBytes& U16(uint32_t v)
    {
        for (int i = 0; i < 2; ++i)
            b.push_back(static_cast<uint8_t>(big ? v >> (8 - 8 * i) : v >> (8 * i)));
        return *this;
    }
    SBytes& Raw(std::initializer_list<uint8_t> bytes)
    {
        b.insert(b.end(), bytes);
        return *this;
    }
    SBytes& Chunk(const char* id, const SBytes& data, int64_t statedSize = -1)
    {
        Id(id).U32(static_cast<uint32_t>(statedSize >= 0 ? statedSize : static_cast<int64_t>(data.b.size())));
        b.insert(b.end(), data.b.begin(), data.b.end());
        if (data.b.size() & 1)
            b.push_back(0);
        return *this;
    }
    // Wraps the bytes as a RIFF WAVE or FORM AIFF file.
    std::vector<uint8_t> File(const char* form) const
    {
        SBytes out;
        out.big = big;
        out.Id(big ? "FORM" : "RIFF").U32(static_cast<uint32_t>(b.size() + 4)).Id(form);
        out.b.insert(out.b.end(), b.begin(), b.end());
        return out.b;
    }
};

inline SBytes Format(int channels, int rate, int blockAlign, int bits, int tag = 1)
{
    SBytes f;
    f.U16(tag).U16(channels).U32(rate).U32(rate * blockAlign).U16(blockAlign).U16(bits);
    return f;
}

// The COMM chunk of an AIFF file: channels, frames, bits, rate (80-bit extended).
inline SBytes Common(int channels, int bits, std::initializer_list<uint8_t> rate)
{
    SBytes c;
    c.big = true;
    c.U16(channels).U32(0).U16(bits).Raw(rate);
    return c;
}

inline std::vector<uint8_t> ReadWholeFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A two-sine fixture of 0.05 s made by sox with the given format options, and sox's own
// decoding of it to 32-bit floats (the oracle). Empty when sox fails.
inline std::vector<float> MakeSoxFixture(const std::filesystem::path& file, int rate, int channels,
                                         const char* options)
{
    const std::filesystem::path raw = file.string() + ".f32";
    const std::string make = "sox -D -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " " +
                             options + " '" + file.string() + "' synth 0.05 sine 440 sine 1234 vol 0.7";
    const std::string decode = "sox -D '" + file.string() + "' -t raw -e floating-point -b 32 -L '" + raw.string() + "'";
    if (std::system(make.c_str()) != 0 || std::system(decode.c_str()) != 0)
        return {};
    const std::vector<uint8_t> bytes = ReadWholeFile(raw);
    std::vector<float> oracle(bytes.size() / 4);
    std::memcpy(oracle.data(), bytes.data(), oracle.size() * 4);
    return oracle;
}

// One to eight random edits of a file's bytes: a random byte, 0xFF, a flipped bit or a cut.
inline void Mutate(std::vector<uint8_t>& bytes, std::mt19937& random)
{
    const int edits = 1 + static_cast<int>(random() % 8);
    for (int e = 0; e < edits; ++e)
    {
        const size_t at = random() % bytes.size();
        switch (random() % 4)
        {
        case 0: bytes[at] = static_cast<uint8_t>(random()); break;
        case 1: bytes[at] = 0xFF; break;
        case 2: bytes[at] ^= static_cast<uint8_t>(1u << (random() % 8)); break;
        default: bytes.resize(at + 1); break;
        }
    }
}
} // namespace samplestest
