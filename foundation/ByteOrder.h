// Little-endian words of the stored formats (streams, preset chunks, banks, WAV headers, host
// states): the one reader and writer of 16-, 32- and 64-bit values at a byte pointer.
#pragma once
#include <cstdint>

inline uint16_t LoadLittleEndian16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

inline uint32_t LoadLittleEndian32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline uint64_t LoadLittleEndian64(const uint8_t* p)
{
    return uint64_t(LoadLittleEndian32(p)) | uint64_t(LoadLittleEndian32(p + 4)) << 32;
}

inline void StoreLittleEndian16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

inline void StoreLittleEndian32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline void StoreLittleEndian64(uint8_t* p, uint64_t v)
{
    StoreLittleEndian32(p, static_cast<uint32_t>(v));
    StoreLittleEndian32(p + 4, static_cast<uint32_t>(v >> 32));
}
