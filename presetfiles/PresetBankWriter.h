// The preset bank writer: packs preset files into one scrambled bank file, gathers the resources
// they use into a resource archive, and zips both for sharing.
#pragma once
#include <cstdint>
#include <vector>

struct SPresetInfo;

// Writes the presets that live in files of their own (the others are skipped) as a bank of the
// kind (1 public, 2 private, 3 expansion, 4 user) and format version (4, 5 or 6). False when the
// bank file cannot be created or written; an earlier file at the path is then left as it was.
bool WritePresetBank(const std::vector<SPresetInfo*>& presets, const char* bankName, const char* bankPath, int kind,
                     const char* editionTag, int formatVersion);

// Enters the writer with the preset manager (CPresetManager::SaveBankForProduct); idempotent.
void RegisterPresetBankWriter();

// The 64 bytes of owner data of a user bank: a hash of the account, never the address itself,
// since user banks are passed around.
void MakeBankOwnerData(const char* emailAddress, uint8_t* out);
