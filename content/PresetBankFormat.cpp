/*
 * Holds the constants of the bank format and derives the sizes, key seeds, key-stream bytes and
 * checksums that a bank file is read and written with. BankSeedFor picks a seed, StoreBankSeed
 * spreads it into header digits and MakeKeyStream expands it into bytes. The two checksum
 * functions form the same sum, one over memory and one over a file. Apart from the constant tables
 * there is no shared state, so the functions may be called in any order.
 */
#include "content/PresetBankFormat.h"

#include "foundation/Files.h"

#include <cstdio>
#include <cstring>

const uint32_t kBankGen1Seeds[3] = {0x1A2B3C4Du, 0x1B2C3D4Eu, 0x1C2D3E4Fu};
const uint32_t kBankGen3Seeds[3] = {0x3A4B5C6Du, 0x3B4C5D6Eu, 0x3C4D5E6Fu};

const char* const kBankGen1PathTexts[16] = {
    "VelmoraOne",       "Velmora One",      "V1 Analog Essentials", "V1 Digital Motion",
    "V1 Cinematic Pads", "V1 Bass Foundry",  "V1 Lead Legends",      "V1 Plucked Worlds",
    "V1 Keys Cabinet",  "V1 Drone Fields",  "V1 Sequencer Lab",     "V1 Vintage Brass",
    "V1 Glass Bells",   "V1 Noise Toolkit", "V1 Chord Machines",    "V1 Ambient Textures",
};

const char* const kStoreProductCodePrefix = "VLM-";
const char* const kReverseDomainPrefix = "com.corvaneaudio.";
const char* const kFactoryStoreCodeVL1 = "VLM-FACTORY-1";
const char* const kFactoryStoreCodeVL2 = "VLM-FACTORY-2";
const char* const kFactoryStoreCodeVL3 = "VLM-FACTORY-3";

const STextPair kExpansionBanks[] = {{nullptr, nullptr}};
const int kExpansionBankCount = 0;
const STextPair kAuthorNames[] = {{nullptr, nullptr}};
const int kAuthorNameCount = 0;

// Indexed [private][iOS][other tag].
const uint32_t kBankWriterSeeds[2][2][2] = {
    {{0x3A4B5C6Du, 0x5A6B7C8Du}, {0x3C4D5E6Fu, 0x5C6D7E8Fu}},
    {{0x3B4C5D6Eu, 0x5B6C7D8Eu}, {0x4D5E6F70u, 0x5D6E7F80u}},
};

int BankHeaderSize(uint32_t version)
{
    return version <= 4 ? kBankHeaderSizeV3 : version == 5 ? kBankHeaderSizeV5 : kBankHeaderSize;
}

int BankEntrySize(uint32_t version)
{
    return version == 3 ? kBankEntrySizeV3 : version == 4 ? kBankEntrySizeV4 : kBankEntrySize;
}

namespace
{
bool IsDesignatedSeed(uint32_t seed)
{
    if (seed == kBankOpenSeed)
        return true;
    for (int i = 0; i < 3; ++i)
        if (seed == kBankGen1Seeds[i] || seed == kBankGen3Seeds[i])
            return true;
    for (const auto& byKind : kBankWriterSeeds)
        for (const auto& byFile : byKind)
            for (uint32_t s : byFile)
                if (seed == s)
                    return true;
    return false;
}
}  // namespace

uint32_t BankSeedFor(int kind, bool desktop, const char* editionTag, const uint8_t* ownerData)
{
    if (kind == kBankKindExpansion)
        return kBankOpenSeed;
    if (kind == kBankKindUser)
    {
        // FNV-1a over the owner data, folded to 32 bits; stepped on by the key generator until it
        // is no seed with a meaning of its own.
        uint64_t hash = 0xCBF29CE484222325ull;
        for (int i = 0; ownerData && i < kBankOwnerDataSize; ++i)
            hash = (hash ^ ownerData[i]) * 0x100000001B3ull;
        uint32_t seed = uint32_t(hash) ^ uint32_t(hash >> 32);
        // A designated seed would give the user bank a meaning meant for other banks. The
        // generator passes through all 32-bit values before it repeats, so the loop ends.
        while (IsDesignatedSeed(seed))
            seed = seed * kBankKeyMultiplier + kBankKeyAddend;
        return seed;
    }
    // A missing tag counts as another tag: a public desktop bank gets 0x3A4B5C6D with "VL3" and
    // 0x5A6B7C8D without a tag.
    const bool otherTag = !editionTag || std::strcmp(editionTag, "VL3") != 0;
    return kBankWriterSeeds[kind == kBankKindPublic ? 0 : 1][desktop ? 0 : 1][otherTag ? 1 : 0];
}

void StoreBankSeed(uint32_t seed, uint8_t* nibbles)
{
    // The highest digit goes first: 0x1A2B3C4D is stored as 1, 10, 2, 11, 3, 12, 4, 13.
    for (int i = 0; i < 8; ++i)
        nibbles[i] = uint8_t((seed >> (28 - 4 * i)) & 15);
}

void MakeKeyStream(uint32_t seed, uint8_t* out, int length)
{
    uint32_t word = seed;
    // Whole words only: with a length of 10, bytes 8 and 9 stay as the caller left them.
    for (int i = 0; i + 4 <= length; i += 4)
    {
        out[i] = uint8_t(word);
        out[i + 1] = uint8_t(word >> 8);
        out[i + 2] = uint8_t(word >> 16);
        out[i + 3] = uint8_t(word >> 24);
        word = word * kBankKeyMultiplier + kBankKeyAddend;
    }
}

uint64_t BytesChecksum(const uint8_t* bytes, int64_t size, int mask)
{
    uint64_t sum = 0;
    // The byte is widened before the shift so that high bits are kept. With mask 7 the bytes 1, 2
    // give 1 + (2 << 1) = 5.
    for (int64_t k = 0; k < size; ++k)
        sum += uint64_t(bytes[k]) << (k & mask);
    return sum;
}

uint64_t FileChecksum(const char* path, int64_t offset, int mask)
{
    FILE* file = OpenStdioFile(path, "rb");
    if (!file)
        return 0;
    uint64_t sum = 0;
    if (FileSeek(file, offset, SEEK_SET) == 0)
    {
        uint8_t block[8192];
        // k runs on across the blocks, which keeps the shifts equal to those of BytesChecksum. A
        // failed seek also yields 0.
        int64_t k = 0;
        size_t n;
        while ((n = std::fread(block, 1, sizeof(block), file)) > 0)
            for (size_t i = 0; i < n; ++i, ++k)
                sum += uint64_t(block[i]) << (k & mask);
    }
    std::fclose(file);
    return sum;
}
