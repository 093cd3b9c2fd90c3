// The open values of the preset bank format, shared by the bank reader and the bank writer:
// the key-stream generator, the seeds that mark open banks and tag older banks, the
// first-generation folder and bank names, the product-code prefixes, the factory store codes
// and the tables of expansion and author names.
#pragma once
#include <cstdint>

constexpr uint32_t kBankFileType = 0x766C6270;   // vlbp, on disk "pblv"
constexpr int kBankHeaderSizeV3 = 412;
constexpr int kBankHeaderSizeV5 = 476;
constexpr int kBankHeaderSize = 3164;          // version 6
constexpr int kBankEntrySizeV3 = 3256;
constexpr int kBankEntrySizeV4 = 3264;
constexpr int kBankEntrySize = 3268;           // versions 5 and 6
constexpr int kBankKeyStreamSize = 4096;

// The linear congruential generator of the key stream.
constexpr uint32_t kBankKeyMultiplier = 1664525u;
constexpr uint32_t kBankKeyAddend = 1013904223u;
// Banks with this seed are accepted without the checksum and listed as open banks.
constexpr uint32_t kBankOpenSeed = 0x0BE4BA4Bu;
// Seeds of version 3 and 4 banks (which carry no edition tag).
extern const uint32_t kBankGen1Seeds[3];
extern const uint32_t kBankGen3Seeds[3];
// Path texts that mark a version 3 or 4 bank as first-generation content.
extern const char* const kBankGen1PathTexts[16];
// Prefixes of store product codes and of the maker's reverse-domain identifiers.
extern const char* const kStoreProductCodePrefix;
extern const char* const kReverseDomainPrefix;
// Store codes of the factory products of the three generations.
extern const char* const kFactoryStoreCodeVL1;
extern const char* const kFactoryStoreCodeVL2;
extern const char* const kFactoryStoreCodeVL3;

struct STextPair
{
    const char* first;
    const char* second;
};
// Store product code -> bank name of an expansion (none are published yet).
extern const STextPair kExpansionBanks[];
extern const int kExpansionBankCount;
// Author prefix -> normalised author name (none needed yet).
extern const STextPair kAuthorNames[];
extern const int kAuthorNameCount;

// Header and directory entry sizes by format version (3 to 6).
int BankHeaderSize(uint32_t version);
int BankEntrySize(uint32_t version);

// Bank kinds the writer knows.
enum EBankKind
{
    kBankKindPublic = 1,
    kBankKindPrivate = 2,
    kBankKindExpansion = 3,
    kBankKindUser = 4,
};
constexpr int kBankOwnerDataSize = 64;
// Seeds of public and private banks: [private][iOS][edition tag other than the current one].
// The current tag's desktop banks and the public iOS bank use the seeds that mark a version 3
// or 4 bank as current-generation content.
extern const uint32_t kBankWriterSeeds[2][2][2];
// The key seed of a bank the writer makes. Expansion banks are open banks (their checksum stays
// 0); a user bank's seed comes from its owner data and is never one of the designated seeds.
uint32_t BankSeedFor(int kind, bool desktop, const char* editionTag, const uint8_t* ownerData);
// The seed as the header stores it: eight bytes, one hexadecimal digit value each.
void StoreBankSeed(uint32_t seed, uint8_t* nibbles);

// length / 4 little-endian words: the seed, then each word the previous one times the
// multiplier plus the addend.
void MakeKeyStream(uint32_t seed, uint8_t* out, int length);
// Sum, wrapping, of every byte from offset on shifted left by (k & mask), k counting from 0
// at the offset; 0 when the file cannot be opened.
uint64_t FileChecksum(const char* path, int64_t offset, int mask);
uint64_t BytesChecksum(const uint8_t* bytes, int64_t size, int mask);
