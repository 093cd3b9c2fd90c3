#include "content/PresetBankFormat.h"

#include "foundation/Files.h"

#include <cstdio>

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

void MakeKeyStream(uint32_t seed, uint8_t* out, int length)
{
    uint32_t word = seed;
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
        int64_t k = 0;
        size_t n;
        while ((n = std::fread(block, 1, sizeof(block), file)) > 0)
            for (size_t i = 0; i < n; ++i, ++k)
                sum += uint64_t(block[i]) << (k & mask);
    }
    std::fclose(file);
    return sum;
}
