// A decompression-bomb PNG: a valid grey picture of width x height black pixels whose deflate
// stream is a run of longest-distance-1 copies, so the file stays small (13 bits per 258 pixels)
// while a decoder makes the whole picture.
#pragma once
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace testsupport
{
namespace pngbomb
{
inline uint32_t Crc(const uint8_t* data, size_t size, uint32_t crc = 0)
{
    crc = ~crc;
    for (size_t i = 0; i < size; ++i)
    {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(uint8_t(v >> s));
}

inline void Chunk(std::vector<uint8_t>& file, const char* type, const std::vector<uint8_t>& data)
{
    Put32(file, uint32_t(data.size()));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    file.insert(file.end(), body.begin(), body.end());
    Put32(file, Crc(body.data(), body.size()));
}

class CBits
{
public:
    // Huffman codes go most significant bit first.
    void Code(uint32_t code, int length)
    {
        for (int i = length - 1; i >= 0; --i)
            Bit((code >> i) & 1u);
    }
    void Bit(uint32_t b)
    {
        m_byte |= uint8_t(b << m_count);
        if (++m_count == 8)
            Flush();
    }
    void Flush()
    {
        if (m_count)
            bytes.push_back(m_byte);
        m_byte = 0;
        m_count = 0;
    }
    std::vector<uint8_t> bytes;

private:
    uint8_t m_byte = 0;
    int m_count = 0;
};
} // namespace pngbomb

// The file's bytes; every scan line is filter 0 and zero pixels, so the whole raw stream is zeros.
inline std::vector<uint8_t> MakePngBomb(uint32_t width, uint32_t height)
{
    using namespace pngbomb;
    const uint64_t raw = uint64_t(height) * (uint64_t(width) + 1);
    std::vector<uint8_t> file;
    CBits stream;
    stream.bytes = {0x78, 0x01};
    stream.Bit(1); // the last block
    stream.Bit(1); // fixed Huffman codes: type 01, low bit first
    stream.Bit(0);
    stream.Code(0x30, 8); // literal 0
    uint64_t left = raw - 1;
    for (; left >= 258; left -= 258)
    {
        stream.Code(0xC5, 8); // length 258 (symbol 285)
        stream.Code(0, 5);    // distance 1
    }
    for (; left > 0; --left)
        stream.Code(0x30, 8);
    stream.Code(0, 7); // end of block
    stream.Flush();
    // Adler-32 of zeros: a stays 1, b adds 1 per byte.
    const uint32_t b = uint32_t(raw % 65521u);
    Put32(stream.bytes, (b << 16) | 1u);

    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    file.assign(kSignature, kSignature + 8);
    std::vector<uint8_t> header;
    Put32(header, width);
    Put32(header, height);
    header.insert(header.end(), {8, 0, 0, 0, 0}); // 8-bit grey, no interlace
    Chunk(file, "IHDR", header);
    Chunk(file, "IDAT", stream.bytes);
    Chunk(file, "IEND", {});
    return file;
}

inline bool WritePngBomb(const std::string& path, uint32_t width, uint32_t height)
{
    const std::vector<uint8_t> bytes = MakePngBomb(width, height);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}
} // namespace testsupport
