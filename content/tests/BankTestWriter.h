// Builds preset bank files of versions 3 to 6 from the format's tables, for the tests.
#pragma once
#include "content/PresetBankFormat.h"

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace banktest
{
// One preset for Build to lay out. The texts are cut to fixed fields; payload holds the plain
// bytes, which Build scrambles on their way into the file.
struct SEntry
{
    std::string name;
    std::string id;
    std::string author;
    std::string categories;
    std::string styles;
    std::string attributes;
    // This and time are written from version 4 on, nksVersion from version 5; in older banks the
    // values are dropped.
    int32_t chunkVersion = 71;
    int32_t time = 1700000000;
    int32_t nksVersion = 15;
    uint64_t hash = 0;
    std::vector<uint8_t> payload;
};

struct SBank
{
    uint32_t version = 6;
    // Stored in the header as eight nibbles and also used to make the key stream, so both must
    // come from the same value.
    uint32_t seed = 0x12345678u;
    std::string productId = "Factory Presets";
    std::string bankName = "Test Bank";
    std::string author = "Bank Author";
    std::string company = "Bank Company";
    std::string editionTag = "VL3";
    std::vector<SEntry> entries;
};

// Little-endian whatever the host: 0x12345678 becomes 78 56 34 12. Nothing checks the range, so at
// + 4 must lie within b.
inline void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

inline void Put64(std::vector<uint8_t>& b, size_t at, uint64_t v)
{
    Put32(b, at, uint32_t(v));
    Put32(b, at + 4, uint32_t(v >> 32));
}

// Copies at most field - 1 bytes and writes no terminator; that comes from the zeros Build fills
// the buffer with. A 64-byte field thus keeps 63 characters.
inline void PutText(std::vector<uint8_t>& b, size_t at, const std::string& text, size_t field)
{
    std::memcpy(b.data() + at, text.data(), std::min(text.size(), field - 1));
}

// A payload that looks like a small preset: distinct bytes per entry.
inline std::vector<uint8_t> Payload(int seed, int size)
{
    std::vector<uint8_t> p(static_cast<size_t>(size));
    // Seed 1 gives 31, 38, 45 and seed 2 starts at 62. The step of 7 is odd, so the values repeat
    // only after 256 bytes.
    for (int i = 0; i < size; ++i)
        p[size_t(i)] = uint8_t(seed * 31 + i * 7);
    return p;
}

// Writes the checksum of the bytes from offset 16 on at offset 8.
inline void Stamp(std::vector<uint8_t>& b)
{
    Put64(b, 8, BytesChecksum(b.data() + 16, int64_t(b.size()) - 16, 63));
}

inline std::vector<uint8_t> Build(const SBank& bank)
{
    // Versions 3 and 4 share a header size, 5 and above an entry size.
    const size_t header = bank.version <= 4 ? kBankHeaderSizeV3 : bank.version == 5 ? kBankHeaderSizeV5 : kBankHeaderSize;
    const size_t entrySize = bank.version == 3 ? kBankEntrySizeV3 : bank.version == 4 ? kBankEntrySizeV4 : kBankEntrySize;
    size_t total = header + entrySize * bank.entries.size();
    for (const SEntry& e : bank.entries)
        total += e.payload.size();
    std::vector<uint8_t> b(total, 0);
    Put32(b, 0, kBankFileType);
    Put32(b, 4, bank.version);
    Put32(b, 16, uint32_t(bank.entries.size()));
    // High nibble first, one to a byte: the default seed gives the bytes 1 to 8.
    for (int i = 0; i < 8; ++i)
        b[20 + size_t(i)] = uint8_t((bank.seed >> (28 - 4 * i)) & 15);
    PutText(b, 28, bank.productId, 64);
    PutText(b, 92, bank.bankName, 64);
    PutText(b, 156, bank.author, 64);
    PutText(b, 220, bank.company, 64);
    if (bank.version >= 5)
        PutText(b, 412, bank.editionTag, 64);
    uint8_t key[kBankKeyStreamSize];
    MakeKeyStream(bank.seed, key, kBankKeyStreamSize);
    size_t offset = header + entrySize * bank.entries.size();
    for (size_t n = 0; n < bank.entries.size(); ++n)
    {
        const SEntry& e = bank.entries[n];
        const size_t at = header + n * entrySize;
        PutText(b, at, e.name, 64);
        PutText(b, at + 64, e.id, 32);
        PutText(b, at + 96, e.author, 64);
        Put32(b, at + 160, uint32_t(offset));
        Put32(b, at + 164, uint32_t(e.payload.size()));
        Put64(b, at + 168, e.hash);
        // Taken over the plain payload, before the XOR below.
        Put64(b, at + 176, BytesChecksum(e.payload.data(), int64_t(e.payload.size()), 63));
        PutText(b, at + 184, e.categories, 1024);
        PutText(b, at + 1208, e.styles, 1024);
        PutText(b, at + 2232, e.attributes, 1024);
        if (bank.version >= 4)
        {
            Put32(b, at + 3256, uint32_t(e.chunkVersion));
            Put32(b, at + 3260, uint32_t(e.time));
        }
        if (bank.version >= 5)
            Put32(b, at + 3264, uint32_t(e.nksVersion));
        // The key index follows the absolute file offset, not the position in the payload, so the
        // same payload stored elsewhere gives other bytes.
        for (size_t k = 0; k < e.payload.size(); ++k)
            b[offset + k] = e.payload[k] ^ key[(offset + k) % kBankKeyStreamSize];
        offset += e.payload.size();
    }
    // Must come last, since the checksum covers the table and payloads written above.
    Stamp(b);
    return b;
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Three presets get payloads of 100, 150 and 200 bytes and hashes 1000 to 1002; only the first has
// an author of its own.
inline SBank SmallBank(uint32_t version, int presets = 3)
{
    SBank bank;
    bank.version = version;
    for (int i = 0; i < presets; ++i)
    {
        SEntry e;
        e.name = "Preset " + std::to_string(i);
        e.id = "ID" + std::to_string(i);
        e.author = i == 0 ? "Entry Author" : "";
        e.categories = "Bass%Lead%";
        e.styles = "Modern%";
        e.attributes = "Warm%";
        e.hash = 1000u + uint64_t(i);
        e.payload = Payload(i + 1, 100 + 50 * i);
        bank.entries.push_back(e);
    }
    return bank;
}
} // namespace banktest
