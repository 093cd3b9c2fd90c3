// A running engine whose user folders hold a waveform and an sfz map with its sample, and preset
// files that use them, saved by a synth instance; plus an independent reading of bank files.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "content/PresetBankFormat.h"
#include "content/PresetManager.h"
#include "dsp/DspTables.h"
#include "engine/MidiSynthPlugin.h"
#include "engine/tests/EngineTestSupport.h"
#include "content/UserManager.h"
#include "foundation/Archive.h"
#include "foundation/Files.h"
#include "foundation/Hash.h"
#include "modules/oscillators/BasicOscillatorChunkInstance.h"
#include "presetfiles/PresetBankWriter.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/SynthModuleCollection.h"
#include "samples/SfzFile.h"
#include "waves/WaveTableManager.h"
#include "waves/WaveformParameter.h"

namespace banktest
{
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// A file that can't be opened gives an empty vector, not an error; ParseBank then reports such
// input as not valid.
inline Bytes ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Creates the parent folders first and replaces whatever the file held before.
inline void WriteBytes(const fs::path& path, const Bytes& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Reads four bytes, lowest first, so 01 02 00 00 gives 513. There is no bounds check: the caller
// must know that at + 3 is inside the buffer.
inline uint32_t Get32(const Bytes& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

inline uint64_t Get64(const Bytes& b, size_t at) { return uint64_t(Get32(b, at)) | uint64_t(Get32(b, at + 4)) << 32; }

// Reads a fixed-width text field and cuts it at the first zero byte. A field with no zero byte is
// returned at its full width, since find then gives npos.
inline std::string GetText(const Bytes& b, size_t at, size_t size)
{
    std::string s(reinterpret_cast<const char*>(b.data() + at), size);
    return s.substr(0, s.find('\0'));
}

// A mono 16-bit WAV file of a short ramp.
inline Bytes MakeWave(int frames)
{
    // 44 header bytes, then two per frame: MakeWave(2000) gives 4044 bytes, with 4036 in the RIFF
    // size field and 4000 in the data size field.
    Bytes b(44 + size_t(frames) * 2, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    auto put16 = [&](size_t at, uint16_t v) {
        b[at] = uint8_t(v);
        b[at + 1] = uint8_t(v >> 8);
    };
    std::memcpy(b.data(), "RIFF", 4);
    put32(4, uint32_t(b.size() - 8));
    std::memcpy(b.data() + 8, "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);
    put16(22, 1);
    put32(24, 44100);
    // Bytes per second, 44100 frames of 2 bytes; it must be changed along with the sample rate,
    // channel count or bit depth.
    put32(28, 88200);
    put16(32, 2);
    put16(34, 16);
    std::memcpy(b.data() + 36, "data", 4);
    put32(40, uint32_t(frames * 2));
    // The ramp restarts every 100 frames, climbing from -15000 at i = 0 to 14700 at i = 99, which
    // stays within 16 bits.
    for (int i = 0; i < frames; ++i)
        put16(44 + size_t(i) * 2, uint16_t(int16_t((i % 100) * 300 - 15000)));
    return b;
}

// What a bank file holds, read from its bytes by the layout alone.
struct SReadEntry
{
    std::string name, id, author, categories;
    // Counted from the start of the file, not from the end of the entry table.
    uint32_t offset = 0;
    int32_t size = 0;
    uint64_t hash = 0, checksum = 0;
    // nksVersion stays -1 for banks below version 5, whose entries have no such field.
    int32_t chunkVersion = 0, nksVersion = -1;
    Bytes payload;  // unscrambled
};
struct SReadBank
{
    // True once the whole entry table and the payloads have been read within the file's bounds. It
    // says nothing about the checksums.
    bool valid = false;
    uint32_t version = 0, count = 0, seed = 0;
    // ParseBank fills in both values without comparing them, so a test has to do that itself. The
    // sum starts at offset 16 and so leaves out the magic, the version and the stored checksum; it
    // wraps modulo 2^64.
    uint64_t storedChecksum = 0, computedChecksum = 0;
    std::string label, bankName, author, company, tag, owner;
    std::vector<SReadEntry> entries;
    size_t headerSize = 0, entrySize = 0;
};

// Works from fixed offsets and shares no code with the bank writer, so a mistake in the writer's
// layout isn't repeated here. On a bad magic, a short file or an entry that runs past the end it
// returns early with valid still false; entries read before that point are kept.
inline SReadBank ParseBank(const Bytes& b)
{
    SReadBank bank;
    if (b.size() < 412 || std::memcmp(b.data(), "pblv", 4) != 0)
        return bank;
    bank.version = Get32(b, 4);
    bank.storedChecksum = Get64(b, 8);
    bank.count = Get32(b, 16);
    // Takes the low four bits of eight bytes, the first becoming the highest: the digits
    // "12345678" give 0x12345678. A letter isn't decoded as hex; 'A' (0x41) would count as 1.
    for (int i = 0; i < 8; ++i)
        bank.seed = bank.seed << 4 | (b[20 + size_t(i)] & 15u);
    bank.label = GetText(b, 28, 64);
    bank.bankName = GetText(b, 92, 64);
    bank.author = GetText(b, 156, 64);
    bank.company = GetText(b, 220, 64);
    bank.owner = GetText(b, 284, 64);
    // Version 5 adds the 64-byte tag after the 412-byte header, hence 476. From version 5 on,
    // entries also grow by the four bytes of nksVersion.
    bank.headerSize = bank.version <= 4 ? 412 : bank.version == 5 ? 476 : 3164;
    bank.entrySize = bank.version <= 4 ? 3264 : 3268;
    if (bank.version >= 5)
        bank.tag = GetText(b, 412, 64);
    // The checksum of every byte from offset 16 on, each shifted by its position modulo 64.
    for (size_t i = 16; i < b.size(); ++i)
        bank.computedChecksum += uint64_t(b[i]) << ((i - 16) % 64);
    // The key is 1024 words stored lowest byte first. The first is the seed itself, and each later
    // one comes from the word before it, modulo 2^32.
    std::vector<uint8_t> key(4096);
    uint32_t word = bank.seed;
    for (size_t i = 0; i < 4096; i += 4)
    {
        for (int k = 0; k < 4; ++k)
            key[i + size_t(k)] = uint8_t(word >> (8 * k));
        word = word * 1664525u + 1013904223u;
    }
    for (uint32_t n = 0; n < bank.count; ++n)
    {
        // In a version 5 bank, entry 1 starts at 476 + 3268 = 3744.
        const size_t at = bank.headerSize + n * bank.entrySize;
        if (at + bank.entrySize > b.size())
            return bank;
        SReadEntry e;
        e.name = GetText(b, at, 64);
        e.id = GetText(b, at + 64, 32);
        e.author = GetText(b, at + 96, 64);
        e.offset = Get32(b, at + 160);
        e.size = int32_t(Get32(b, at + 164));
        e.hash = Get64(b, at + 168);
        e.checksum = Get64(b, at + 176);
        e.categories = GetText(b, at + 184, 1024);
        e.chunkVersion = int32_t(Get32(b, at + 3256));
        if (bank.version >= 5)
            e.nksVersion = int32_t(Get32(b, at + 3264));
        if (size_t(e.offset) + size_t(e.size) > b.size())
            return bank;
        // The key position follows the offset in the file, not in the payload: a payload at offset
        // 5000 starts with key[904]. Moving a payload therefore changes its scrambled bytes.
        for (int32_t k = 0; k < e.size; ++k)
            e.payload.push_back(b[e.offset + size_t(k)] ^ key[(e.offset + size_t(k)) % 4096]);
        bank.entries.push_back(e);
    }
    bank.valid = true;
    return bank;
}

// Derives the text fields and the hash from the name, so a test can predict what a bank should
// hold. Fields not set here are zero, and snprintf cuts text that is too long for its array.
inline SPresetInfo MakeInfo(const fs::path& path, const char* name, const char* bankFile = "")
{
    SPresetInfo info{};
    std::snprintf(info.path, sizeof(info.path), "%s", path.c_str());
    std::snprintf(info.name, sizeof(info.name), "%s", name);
    std::snprintf(info.presetId, sizeof(info.presetId), "ID-%s", name);
    std::snprintf(info.author, sizeof(info.author), "Author of %s", name);
    std::snprintf(info.company, sizeof(info.company), "Company of %s", name);
    // A doubled percent sign in the format prints one, so the stored text is "Lead%Bass%".
    std::snprintf(info.categories, sizeof(info.categories), "Lead%%Bass%%");
    std::snprintf(info.styles, sizeof(info.styles), "Modern%%");
    std::snprintf(info.attributes, sizeof(info.attributes), "Warm%%");
    std::snprintf(info.bankFile, sizeof(info.bankFile), "%s", bankFile);
    info.presetHash = HashStringNoCase64(name);
    info.chunkVersion = 71;
    return info;
}

// Because SetUp and MakePresets use fatal assertions, a failure stops the function it occurs in,
// and GoogleTest then skips the test body.
class BankFixture : public enginetest::EngineFixture
{
protected:
    void SetUp() override
    {
        enginetest::EngineFixture::SetUp();
        // The user's own content, found by the library when the engine starts.
        const fs::path waveforms = UserFolder() / "Waveforms";
        fs::create_directories(waveforms);
        // The copy gets a new name so that MakePresets can look it up as "Ramp". copy_file throws
        // if the target already exists.
        fs::copy_file(fs::path(VELMORA_SOURCE_DIR) / "data/Resources/FactoryWaveforms/Default/Saw.vlwf",
                      waveforms / "Ramp.vlwf");
        const fs::path samples = UserFolder() / "Samples";
        WriteBytes(samples / "Hit.wav", MakeWave(2000));
        // The temporary stream closes at the end of this statement, so the map is fully written
        // before the engine starts.
        std::ofstream(samples / "Hits.sfz") << "<region> sample=Hit.wav lokey=0 hikey=127\n";
        ASSERT_NE(nullptr, StartEngine(44100));
        BuildStaticTables();
        library = GetWaveTableManager();
        ASSERT_NE(nullptr, library);
        RegisterPresetBankWriter();
        presets = Root() / "presets";
        fs::create_directories(presets);
        out = Root() / "out";
        fs::create_directories(out);
        MakePresets();
    }

    // Three preset files: one on the user waveform, one on the sfz map, one plain.
    void MakePresets()
    {
        // Lives just for this function; module, node and the parameters are reached through it, so
        // none of them is kept in the fixture.
        CMidiSynthPlugin synth(nullptr, 44100, 0);
        ASSERT_NE(nullptr, synth.GetRoot());
        CSynthModule* module = synth.GetRoot()->GetLayerNode(0)->GetModules()->FindModule("ob1");
        ASSERT_NE(nullptr, module);
        auto* node = dynamic_cast<CBasicOscillatorChunkInstance*>(module->GetNode());
        ASSERT_NE(nullptr, node);
        auto* wave = static_cast<CWaveformParameter*>(node->GetParameter(CBasicOscillatorChunkInstance::kWaveform));
        CParameter* type = node->GetParameter(CBasicOscillatorChunkInstance::kWaveType);
        // The same wave parameter takes a waveform index with type 6 and an sfz index with type 7.
        // The type goes in shifted by seven bits: 6 becomes 768, 7 becomes 896.
        auto use = [&](int waveType, int value) {
            type->SetPendingValue(waveType << 7);
            type->ApplyPendingValue();
            wave->SetPendingValue(value);
            wave->ApplyPendingValue();
        };
        // Must be saved before the first call of use, while the oscillator still has its initial
        // settings; the synth is not reset between saves.
        ASSERT_TRUE(synth.SavePresetFile((presets / "Plain.vlpr").c_str()));
        rampIndex = library->FindSingleCycleWaveformByName("Ramp");
        ASSERT_GE(rampIndex, 0);
        use(6, rampIndex);
        ASSERT_TRUE(synth.SavePresetFile((presets / "Ramp Lead.vlpr").c_str()));
        sfzIndex = library->FindSfzFileByName("Hits");
        // If the map isn't found, Hit Keys is still saved, but with the settings of Ramp Lead.
        // Tests that depend on the map can tell from sfzUsed, which then stays false.
        if (sfzIndex >= 0)
        {
            use(7, sfzIndex);
            const CResourceObject* map = library->GetSfzFile(sfzIndex);
            sfzUsed = wave->GetResource() == map;
        }
        ASSERT_TRUE(synth.SavePresetFile((presets / "Hit Keys.vlpr").c_str()));
        infos = {MakeInfo(presets / "Plain.vlpr", "Plain"), MakeInfo(presets / "Ramp Lead.vlpr", "Ramp Lead"),
                 MakeInfo(presets / "Hit Keys.vlpr", "Hit Keys")};
    }

    // The pointers refer to elements of infos, so they become invalid when that vector
    // reallocates.
    std::vector<SPresetInfo*> List()
    {
        std::vector<SPresetInfo*> list;
        for (SPresetInfo& i : infos)
            list.push_back(&i);
        return list;
    }

    // Names of the entries of a zip, by the unzip tool.
    static std::vector<std::string> UnzipList(const fs::path& zip)
    {
        std::vector<std::string> names;
        // The quotes keep a path with spaces in one piece. The exit status isn't examined, so a
        // failed listing can look like an empty archive.
        const std::string command = "unzip -Z1 '" + zip.string() + "' 2>/dev/null";
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe)
            return names;
        char line[1024];
        while (std::fgets(line, sizeof(line), pipe))
        {
            std::string s(line);
            while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
                s.pop_back();
            names.push_back(s);
        }
        pclose(pipe);
        return names;
    }

    // Extracts one zip entry by the unzip tool into the folder.
    static bool UnzipInto(const fs::path& zip, const fs::path& folder)
    {
        fs::create_directories(folder);
        // No entry name is passed, so the whole archive is unpacked. With -o existing files are
        // overwritten without a prompt, which would otherwise hold up the test.
        const std::string command = "unzip -o -q '" + zip.string() + "' -d '" + folder.string() + "' >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }

    // Returned as a set, so tests can compare contents regardless of entry order; repeated names
    // collapse into one.
    static std::set<std::string> ArchiveNames(const fs::path& path)
    {
        std::set<std::string> names;
        CMyArchive archive(path.c_str(), 1);
        for (int i = 0; i < archive.GetEntryCount(); ++i)
            names.insert(archive.GetEntry(i)->name);
        return names;
    }

    // Obtained from GetWaveTableManager after the engine has started; the fixture doesn't delete
    // it.
    CWaveTableManager* library = nullptr;
    fs::path presets, out;
    std::vector<SPresetInfo> infos;
    int rampIndex = -1;
    int sfzIndex = -1;
    bool sfzUsed = false;
};
}  // namespace banktest
