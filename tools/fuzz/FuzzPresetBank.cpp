// Preset bank files (".vlpb", format versions 3 to 6): the header and directory, every preset's
// payload unscrambled, lookups by name, the bank written whole again and stamped (read back,
// the same presets), and a preset of the bank loaded into the instance.
#include "FuzzEngine.h"

#include "content/PresetBank.h"
#include "content/PresetBankFormat.h"

#include <cstring>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::Synth();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzzsupport::WriteInput("Fuzz Bank.vlpb", data, size);
    CPresetBank bank;
    if (!bank.Load(path.c_str()))
        return 0;
    const int count = bank.GetPresetCount();
    std::vector<std::vector<uint8_t>> payloads;
    for (int i = 0; i < count && i < 64; ++i)
    {
        const SBankDirectoryEntry* entry = bank.GetPresetEntry(i);
        if (!entry)
            fuzzsupport::Fail("a listed preset has no directory entry");
        char name[sizeof(entry->name) + 1] = {};
        std::memcpy(name, entry->name, sizeof(entry->name));
        bank.FindPresetIndex(name);
        const uint8_t* bytes = bank.GetPresetData(i);
        if (bytes && entry->payloadSize > 0)
            payloads.emplace_back(bytes, bytes + entry->payloadSize);
        else
            payloads.emplace_back();
    }
    bank.IsOpenBank();
    bank.HasPreviews();
    uint8_t* image = nullptr;
    int64_t imageSize = 0;
    if (bank.Serialize(&image, &imageSize) && image)
    {
        // The image keeps the checksum as loaded; a writer stamps its own, as here.
        const uint64_t checksum = BytesChecksum(image + 16, imageSize - 16, 63);
        for (int i = 0; i < 8; ++i)
            image[8 + i] = uint8_t(checksum >> (8 * i));
        const std::string again = fuzzsupport::WriteInput("Fuzz Again.vlpb", image, size_t(imageSize));
        delete[] image;
        CPresetBank second;
        if (!second.Load(again.c_str()))
            fuzzsupport::Fail("a bank written whole does not read back");
        if (second.GetPresetCount() != count)
            fuzzsupport::Fail("a bank written whole lost presets");
        for (int i = 0; i < count && i < 64; ++i)
        {
            const uint8_t* bytes = second.GetPresetData(i);
            const std::vector<uint8_t>& first = payloads[size_t(i)];
            if (!first.empty() && (!bytes || std::memcmp(bytes, first.data(), first.size()) != 0))
                fuzzsupport::Fail("a bank written whole changed a preset");
        }
    }
    if (count > 0)
        if (const SBankDirectoryEntry* entry = bank.GetPresetEntry(0))
        {
            char name[sizeof(entry->name) + 1] = {};
            std::memcpy(name, entry->name, sizeof(entry->name));
            fuzzsupport::Synth().LoadPreset(name, path.c_str(), 0, nullptr, 0, 0);
        }
    return 0;
}
