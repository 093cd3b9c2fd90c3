// Seeds of the targets that read whole files from outside: presets, banks, archives, MIDI and
// drum pattern files, sfz maps, audio files, caches, web data and the plug-ins' host states.
// Files are made by our own writers and, where installed, by the outside tools (sox, flac,
// oggenc, ffmpeg, zip) from a wave of our own. Included once, by FuzzSeeds.cpp.
#pragma once
#include "FuzzVst2.h"
#include "FuzzEngine.h"
#include "hosts/vst3/Vst3Identity.h"
#include "modules/effects/tests/EveryInsertPreset.h"

#include "content/PresetManager.h"
#include "content/tests/BankTestWriter.h"
#include "engine/EngineFolders.h"
#include "foundation/Files.h"
#include "foundation/Stream.h"
#include "foundation/Zip.h"
#include "modules/modulators/DrumPattern.h"
#include "presettree/FolderIds.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/QVChunkDataParser.h"
#include "samples/WaveFile.h"
#include "waves/WaveTableManager.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace moreseeds
{
namespace fs = std::filesystem;
using PutFunction = void (*)(const char* target, const std::string& name, const std::string& bytes);

inline std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }
inline std::string ReadAll(const fs::path& path) { return fuzzsupport::ReadFileBytes(path.string()); }

// Gives folders such as seed-more/banks under the scratch home. BankSeeds climbs two levels from
// its own to reach the home again, so the depth matters.
inline fs::path Scratch(const char* name)
{
    const fs::path folder = fuzzsupport::SetUpHome() / "seed-more" / name;
    fs::create_directories(folder);
    return folder;
}

// True for exit status 0 alone. A tool that is not installed and one that fails look the same, and
// callers skip the seed in both cases.
inline bool Run(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Keeps a path with spaces as one word for the shell.
inline std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Highest byte first, as the VST bank records and MIDI files need it: 8 becomes 00 00 00 08.
inline void Be32(std::string& s, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s.push_back(char(v >> (24 - 8 * i)));
}

// ---- Host states of the plug-ins ----

inline std::string Vst2Seeds(PutFunction put)
{
    // Holds the latest preset chunk, so the function returns the one from the second pass when
    // that pass yields any, and an empty string when there was none at all.
    std::string last;
    CVelmoraVst2Effect* effect = fuzzsupport::OpenEffect();
    std::string sequence[2];
    // The first pass saves the effect as opened, the second after its volume was halved. Both save
    // the bank form and the preset form, giving chunk-00, chunk-01, chunk-10 and chunk-11.
    for (int pass = 0; pass < 2; ++pass)
    {
        if (pass == 1)
            if (CMasterChunkInstance* root = effect->GetSynthInstance()->GetRoot())
                if (CParameter* volume = root->FindParameter("vol"))
                    volume->SetIntValue(volume->GetIntValue() / 2);
        for (int isPreset = 0; isPreset < 2; ++isPreset)
        {
            const std::vector<uint8_t> chunk = fuzzsupport::EffectChunk(*effect, isPreset != 0);
            if (chunk.empty())
                continue;
            // One byte in front tells which form follows, 0 or 1. In the sequences that byte
            // stands once at the very start; the state of the second pass follows the separator
            // without it.
            const std::string bytes = std::string(1, char(isPreset)) + Bytes(chunk);
            put("vst2_chunk", "chunk-" + std::to_string(pass) + std::to_string(isPreset), bytes);
            sequence[isPreset] += (pass ? "\n--velmora-state--\n" + Bytes(chunk) : bytes);
            if (isPreset)
                last = Bytes(chunk);
        }
    }
    // The two forms are kept in separate sequences, because the leading byte is given once for the
    // whole input.
    for (int isPreset = 0; isPreset < 2; ++isPreset)
        if (!sequence[isPreset].empty())
            put("vst2_sequence", "states-" + std::to_string(isPreset), sequence[isPreset]);
    fuzzsupport::CloseEffect(effect);
    // Layers beyond the first with every insert effect kind and routings on their parameters:
    // what a load adds is made before it runs. Made in an effect of their own, so that the
    // chunks above stay those of a fresh one.
    for (const bool routings : {false, true})
    {
        // Opened anew for each setting of routings. The close stands outside the test, so the
        // effect is also closed when adding the layers fails.
        CVelmoraVst2Effect* layered = fuzzsupport::OpenEffect();
        if (everyinsert::AddLayersWithEveryInsert(*layered->GetSynthInstance(), routings))
            for (int isPreset = 0; isPreset < 2; ++isPreset)
            {
                const std::vector<uint8_t> chunk = fuzzsupport::EffectChunk(*layered, isPreset != 0);
                if (!chunk.empty())
                    put("vst2_chunk", std::string("every-insert-") + (routings ? "routed-" : "plain-") +
                                          std::to_string(isPreset),
                        std::string(1, char(isPreset)) + Bytes(chunk));
            }
        fuzzsupport::CloseEffect(layered);
    }
    return last;
}

// The VST3 forms: raw, "VstW" around it, and a "CcnK/FBCh" bank record of version 0 and 1.
inline void Vst3Seeds(PutFunction put, const std::string& chunk, uint32_t uniqueId, const std::string& prefix = "")
{
    // With no state there is nothing to wrap, so no file is written at all.
    if (chunk.empty())
        return;
    // Pairs of a name and its bytes. Six forms are collected: raw, the bank record in two
    // versions, each of those also inside VstW, and the chunk directly inside VstW.
    std::vector<std::pair<std::string, std::string>> forms;
    forms.emplace_back("raw", chunk);
    for (uint32_t version : {0u, 1u})
    {
        std::string bank = "CcnK";
        Be32(bank, uint32_t(chunk.size() + 28 + (version ? 128 : 0)));
        bank += "FBCh";
        Be32(bank, version);
        Be32(bank, uniqueId);
        Be32(bank, 1);
        Be32(bank, 1);
        // Version 1 has 128 more bytes between the fixed fields and the chunk's length, so the
        // length and the chunk start that much later than in version 0.
        if (version)
            bank += std::string(128, '\0');
        Be32(bank, uint32_t(chunk.size()));
        bank += chunk;
        forms.emplace_back("fbch-v" + std::to_string(version), bank);
        std::string wrapped = "VstW";
        // The 8 counts the two words that follow it, 1 and 0; the wrapped data begins right after
        // them.
        Be32(wrapped, 8);
        Be32(wrapped, 1);
        Be32(wrapped, 0);
        forms.emplace_back("vstw-fbch-v" + std::to_string(version), wrapped + bank);
    }
    std::string wrapped = "VstW";
    Be32(wrapped, 8);
    Be32(wrapped, 1);
    Be32(wrapped, 0);
    forms.emplace_back("vstw", wrapped + chunk);
    // Starts with a single zero byte, which stands once in front of all the joined states.
    std::string sequence(1, '\0');
    for (size_t i = 0; i < forms.size(); ++i)
    {
        // Every form is written three times with a different leading byte, 0, 1 or 7, so one call
        // makes 18 inputs for this target. The value is part of the name to keep them apart.
        for (int piece : {0, 1, 7})
            put("vst3_state", prefix + forms[i].first + "-" + std::to_string(piece),
                std::string(1, char(piece)) + forms[i].second);
        sequence += (i ? "\n--velmora-state--\n" : "") + forms[i].second;
    }
    put("vst3_sequence", prefix + "forms", sequence);
    // A sequence of just one state, with 5 as the leading byte where the joined one has 0.
    put("vst3_sequence", prefix + "one", std::string(1, '\x05') + chunk);
}

// ---- Preset files ----

inline std::vector<uint8_t> ChunkFile(QVChunkDataParser& codec, uint32_t product, uint32_t type)
{
    // The buffer is given 64 bytes more than the codec's own estimate; the surplus is cut off
    // again once the true size is known.
    std::vector<uint8_t> bytes(size_t(codec.GetChunkSize()) + 64);
    SChunkFileHeader header;
    header.productCode = product;
    header.typeCode = type;
    header.SetName("Seed");
    header.WriteTo(bytes.data());
    // A failure gives an empty vector, which PresetSeeds takes as a sign to write no file.
    if (codec.Serialize(bytes.data(), bytes.size(), true) != 0)
        return {};
    // GetLastBodySize describes the Serialize call just made, so it can be asked only after it.
    // The body size plus the header size is the length of the whole file.
    bytes.resize(size_t(codec.GetLastBodySize()) + kChunkHeaderSize);
    return bytes;
}

// Presets saved by the instance, earlier-generation presets of both products, text patches.
inline std::vector<std::string> PresetSeeds(PutFunction put, CMidiSynthPlugin& synth)
{
    // Collects just the presets the synth saved itself. The earlier generations and text patches
    // go to the corpus but are not returned, so banks are filled with current presets.
    std::vector<std::string> presets;
    const fs::path folder = Scratch("presets");
    for (int edit = 0; edit < 2; ++edit)
    {
        // The first file is the synth as it was handed in; for the second its volume is cut to a
        // third. The change stays in the caller's synth.
        if (edit == 1)
            if (CMasterChunkInstance* root = synth.GetRoot())
                if (CParameter* volume = root->FindParameter("vol"))
                    volume->SetIntValue(volume->GetIntValue() / 3);
        const fs::path path = folder / ("Saved " + std::to_string(edit) + ".vlpr");
        if (synth.SavePresetFile(path.c_str()))
        {
            const std::string bytes = ReadAll(path);
            presets.push_back(bytes);
            // The leading byte is 0 for the first saved preset and 2 for the second. The text
            // patches further down use 1 and 3, so the four values 0 to 3 all occur in front of
            // some seed.
            put("preset_file", "saved-" + std::to_string(edit), std::string(1, char(edit * 2)) + bytes);
        }
    }
    // Earlier generations: a few named values of each, in the two key forms of the second.
    struct SLegacy
    {
        const char* name;
        uint32_t product, type;
        int version;
        // Chooses between the two spellings of a key, such as L1o1tp and L1.o1.tp.
        bool dotted;
    };
    // The version is stored as the VERS value of the body. Versions 60 and 66 share their product
    // and type codes and differ in the version and in the key spelling.
    const SLegacy legacy[] = {{"vl1-40", MakeFourCC("vl1p"), MakeFourCC("vl1t"), 40, false},
                              {"vl2-60", MakeFourCC("vlst"), MakeFourCC("vlsp"), 60, false},
                              {"vl2-66", MakeFourCC("vlst"), MakeFourCC("vlsp"), 66, true}};
    for (const SLegacy& l : legacy)
    {
        QVChunkDataParser codec;
        codec.SetShort("VERS", int16_t(l.version));
        codec.SetString("PNAM", "Old Sound");
        codec.SetString("PAUT", "Someone");
        codec.SetString("PDES", "An earlier sound");
        // Both arrays need six entries to match the loop below. They name the same values in the
        // same order except for the last, which is mvol in one and L1.fx1.ft in the other.
        const char* keys[] = {"L1o1tp", "L1o1vl", "L1f1cf", "L1f1rs", "L1e1at", "mvol"};
        const char* dottedKeys[] = {"L1.o1.tp", "L1.o1.vl", "L1.f1.cf", "L1.f1.rs", "L1.e1.at", "L1.fx1.ft"};
        // The values run from 128 to 768 in steps of 128, well inside 16 bits.
        for (int i = 0; i < 6; ++i)
            codec.SetShort(l.dotted ? dottedKeys[i] : keys[i], int16_t(128 * (i + 1)));
        const std::vector<uint8_t> file = ChunkFile(codec, l.product, l.type);
        if (!file.empty())
            put("preset_file", l.name, std::string(1, '\0') + Bytes(file));
    }
    std::string opx = "OPX-II Preset\n";
    // Writes 140 bracketed numbers from 0.0 to 9.9. For i = 1 this is 37 / 10 = 3.7, and for i = 3
    // it is 111 % 100 = 11, so 1.1. As 37 and 100 share no factor, the values repeat only after
    // 100 lines. to_string writes six decimals, so the text is [3.700000].
    for (int i = 0; i < 140; ++i)
        opx += "[" + std::to_string((i * 37 % 100) / 10.0) + "]\n";
    put("preset_file", "patch.opxpreset", std::string(1, '\x01') + opx);
    put("preset_file", "patch-new-layer.opxpreset", std::string(1, '\x03') + opx);
    return presets;
}

// ---- Banks and archives ----

inline std::string MakeZip(const fs::path& folder, const std::string& name,
                           const std::vector<std::pair<std::string, std::string>>& entries)
{
    const fs::path zip = folder / name;
    // An archive left at this path is deleted first, so its entries cannot end up in the new one.
    fs::remove(zip);
    std::vector<std::string> paths;
    for (const auto& [entry, bytes] : entries)
    {
        const fs::path file = folder / entry;
        // The stream is a temporary that closes at the end of the statement, so the bytes are on
        // disk before the archive is made.
        std::ofstream(file, std::ios::binary) << bytes;
        paths.push_back(file.string());
    }
    std::vector<const char*> list;
    // The pointers are taken in a second loop, once paths is complete. Taken while it still grew,
    // they could be left dangling when the vector moved its strings.
    for (const std::string& p : paths)
        list.push_back(p.c_str());
    AddFilesToZip(zip.c_str(), list.data(), int(list.size()));
    return ReadAll(zip);
}

inline void BankSeeds(PutFunction put, const std::vector<std::string>& presets)
{
    // Filled in order of version, and picked by index further down: banks[0] is version 3,
    // banks[1] version 4, banks[2] version 5 and back() version 6.
    std::vector<std::string> banks;
    for (uint32_t version = 3; version <= 6; ++version)
    {
        banktest::SBank bank = banktest::SmallBank(version);
        // Real presets as payloads, so the load of a bank preset gets past the header.
        for (size_t i = 0; i < bank.entries.size() && i < presets.size(); ++i)
            bank.entries[i].payload.assign(presets[i].begin(), presets[i].end());
        const std::string bytes = Bytes(banktest::Build(bank));
        put("preset_bank", "v" + std::to_string(version) + ".vlpb", bytes);
        banks.push_back(bytes);
    }
    const fs::path folder = Scratch("banks");
    const fs::path data = fs::path(VELMORA_SOURCE_DIR) / "data";
    // Two levels up from seed-more/banks is the scratch home, where ArchiveSeeds left its archive.
    // That function therefore has to run earlier.
    const std::string archive = ReadAll(folder.parent_path().parent_path() / "seed-archive" / "seed.vla");
    // A bank with an archive of the same base name. The bank import and the plain zip reader get
    // identical bytes.
    const std::string userBank = MakeZip(folder, "User Bank.zip", {{"User Bank.vlpb", banks.back()}, {"User Bank.vlar", archive}});
    put("bank_import", "user-bank.zip", userBank);
    put("zip", "user-bank.zip", userBank);
    // The same pairing with two text files mixed in, and the version 5 bank in place of version 6.
    const std::string four = MakeZip(folder, "Four.zip", {{"Four.vlpb", banks[2]}, {"Read Me.txt", "hello\n"},
                                                           {"Four.vlar", archive}, {"Notes.txt", "notes\n"}});
    put("bank_import", "four.zip", four);
    const std::string expansion = MakeZip(folder, "Expansion.zip", {{"Bank.vlpb", banks.back()}, {"Mobile.iosb", banks[1]},
                                                                   {"Samples.vlar", archive}, {"Read Me.txt", "hello\n"}});
    // One archive under three leading bytes, 0, 1 and 2. The zip target below gets it without such
    // a byte.
    for (int kind = 0; kind < 3; ++kind)
        put("expansion", "expansion-" + std::to_string(kind), std::string(1, char(kind)) + expansion);
    put("zip", "expansion.zip", expansion);
    // The outside zip program's own archive: stored and deflated entries, a folder entry.
    const fs::path outside = folder / "outside";
    fs::create_directories(outside / "sub");
    std::ofstream(outside / "a.txt") << std::string(3000, 'a');
    std::ofstream(outside / "sub" / "b.vlpb", std::ios::binary) << banks[0];
    // The first call packs both files and the folder compressed; the second replaces a.txt by a
    // stored copy. The result holds a stored a.txt next to the compressed b.vlpb. The folder is
    // entered first so that the entry names are relative.
    if (Run("cd " + Quoted(outside) + " && zip -q -r ../outside.zip a.txt sub && zip -q -0 ../outside.zip a.txt"))
    {
        const std::string bytes = ReadAll(folder / "outside.zip");
        put("zip", "outside.zip", bytes);
        put("expansion", "outside", std::string(1, '\0') + bytes);
        put("bank_import", "outside.zip", bytes);
    }
}

// ---- MIDI files and drum patterns ----

inline std::string MidiFile(int format, int tracks, int division, bool runningStatus)
{
    // One track is built and then repeated for each of the tracks, so they all play the same six
    // notes.
    std::string track;
    const int notes[] = {60, 64, 67, 72, 67, 64};
    for (int i = 0; i < 6; ++i)
    {
        track += std::string(1, '\0');
        // With running status the note-on byte is written for the first note only. Later notes
        // start with the key number, and a reader has to reuse the 0x90 of the event before.
        if (!runningStatus || i == 0)
            track += '\x90';
        track += char(notes[i]);
        track += '\x64';
        track += char(division / 2);
        // A note ends either with its own note-off status or, in the running form, with a note-on.
        // The velocity 0 written below makes that note-on count as a note-off, and its status is
        // what the next note reuses.
        if (!runningStatus)
            track += '\x80';
        else
            track += '\x90';
        track += char(notes[i]);
        track += runningStatus ? '\0' : '\x40';
    }
    // A zero delta time and the end-of-track event. The length is needed because the literal
    // starts with a zero byte and would otherwise give an empty string.
    track += std::string("\x00\xFF\x2F\x00", 4);
    std::string file = "MThd";
    // The header data is 6 bytes: three 16-bit values, high byte first. Format and track count are
    // written with a zero high byte, so they have to stay small. The division is split, so 480
    // becomes 01 E0.
    Be32(file, 6);
    file += char(0);
    file += char(format);
    file += char(0);
    file += char(tracks);
    file += char(division >> 8);
    file += char(division & 0xFF);
    for (int t = 0; t < tracks; ++t)
    {
        file += "MTrk";
        Be32(file, uint32_t(track.size()));
        file += track;
    }
    return file;
}

inline void MidiAndPatternSeeds(PutFunction put, CMidiSynthPlugin& synth)
{
    // Between them the three files cover both formats, one and two tracks, and notes with and
    // without running status.
    put("midi_file", "format0.mid", MidiFile(0, 1, 96, false));
    put("midi_file", "format1.mid", MidiFile(1, 2, 480, true));
    put("midi_file", "division24.mid", MidiFile(0, 1, 24, true));
    if (CMasterChunkInstance* root = synth.GetRoot())
    {
        // A pattern read from the synth's layers needs a root. Without one, or when Write refuses,
        // this seed is left out and the empty pattern below is still tried.
        CDrumPattern pattern;
        pattern.ReadFromLayers(root, 0);
        pattern.SetName("Seed Pattern");
        CMyMemoryStream stream(256);
        if (pattern.Write(&stream))
            put("drum_pattern", "layers.vldp",
                std::string(reinterpret_cast<const char*>(stream.GetData()), size_t(stream.GetSize())));
    }
    CDrumPattern empty;
    CMyMemoryStream stream(256);
    if (empty.Write(&stream))
        put("drum_pattern", "empty.vldp", std::string(reinterpret_cast<const char*>(stream.GetData()), size_t(stream.GetSize())));
}

// ---- sfz maps ----

inline void SfzSeeds(PutFunction put)
{
    // Covers key ranges that meet without a gap, 36 to 60 and 61 to 96, and two regions on key 60
    // that share a sequence of length 2 and take positions 1 and 2. This function writes the maps,
    // not the samples they name.
    put("sfz", "regions.sfz",
        "<global> ampeg_release=0.3\n<group> lovel=1 hivel=64\n<region> sample=a.wav lokey=36 hikey=60 pitch_keycenter=48\n"
        "<region> sample=samples/b.wav lokey=61 hikey=96 loop_mode=loop_continuous\n"
        "<group> lovel=65 hivel=127 seq_length=2\n<region> sample=a.wav key=60 seq_position=1\n"
        "<region> sample=samples/b.wav key=60 seq_position=2\n");
    // Key switches on 24 and 25 within the range 24 to 26, random ranges, both comment styles, and
    // a sample path that steps back out of the default folder.
    put("sfz", "switches.sfz",
        "<control> default_path=samples/\n<global> sw_lokey=24 sw_hikey=26 sw_default=24\n"
        "<group> sw_last=24 trigger=attack\n<region> sample=b.wav\n<group> sw_last=25 lorand=0 hirand=0.5\n"
        "<region> sample=../a.wav lorand=0.5 hirand=1 // comment\n/* block */<region> sample=b.wav trigger=release\n");
    // The two regions split controller 1 at 63 and 64, so together they cover 0 to 127. In the
    // second one the loop start, 4, lies before the offset, 10.
    put("sfz", "cc.sfz", "<region> sample=a.wav locc1=0 hicc1=63 amp_velcurve_64=0.5 tune=-30 transpose=12\n"
                         "<region> sample=a.wav locc1=64 hicc1=127 offset=10 end=40 loop_start=4 loop_end=30\n");
}

// ---- Audio files: ours and the outside tools' ----

inline void AudioSeeds(PutFunction put)
{
    const fs::path folder = Scratch("audio");
    const fs::path wav = folder / "cycle.wav";
    {
        CWaveFile file(44100, 16, 2048, 1, 1);
        // Four full sine cycles in 2048 samples, 512 samples each, at half of full level.
        for (int i = 0; i < 2048; ++i)
            file.GetDataChunk()->GetSamples()[i] = float(std::sin(2 * M_PI * 4 * i / 2048.0) * 0.5);
        // 2047 is the index of the last of the 2048 samples.
        file.SetLoop(60, 0, 0, 2047);
        // The stream is closed at the end of this block, before the file is read below and handed
        // to the tools.
        CMyFileStream out(wav.c_str(), kFileModeWrite);
        file.Write(&out, true, false);
    }
    put("audio_file", "ours.wav", ReadAll(wav));
    struct SOutside
    {
        const char* name;
        std::string command;
    };
    const std::string in = Quoted(wav);
    auto out = [&](const char* name) { return Quoted(folder / name); };
    // The name has to equal the file the command writes, since the loop below looks for that name
    // in the folder. Each command starts from the one WAV made above.
    const SOutside outside[] = {
        {"sox-24.wav", "sox " + in + " -b 24 " + out("sox-24.wav")},
        {"sox-float.wav", "sox " + in + " -e floating-point -b 32 " + out("sox-float.wav")},
        {"sox-8.wav", "sox " + in + " -b 8 -c 2 " + out("sox-8.wav")},
        {"sox.aiff", "sox " + in + " " + out("sox.aiff")},
        {"sox.aifc", "sox " + in + " -t aifc " + out("sox.aifc")},
        {"flac.flac", "flac -s -f -o " + out("flac.flac") + " " + in},
        {"oggenc.ogg", "oggenc -Q -o " + out("oggenc.ogg") + " " + in},
        {"ffmpeg-s24.wav", "ffmpeg -v quiet -y -i " + in + " -c:a pcm_s24le " + out("ffmpeg-s24.wav")},
        {"ffmpeg-f64.wav", "ffmpeg -v quiet -y -i " + in + " -c:a pcm_f64le " + out("ffmpeg-f64.wav")},
        {"ffmpeg.aiff", "ffmpeg -v quiet -y -i " + in + " " + out("ffmpeg.aiff")},
        {"ffmpeg.flac", "ffmpeg -v quiet -y -i " + in + " " + out("ffmpeg.flac")},
        {"ffmpeg.ogg", "ffmpeg -v quiet -y -i " + in + " -c:a libvorbis " + out("ffmpeg.ogg")},
    };
    // Status and file are both checked, so a tool that is absent or writes nothing costs just its
    // own seeds.
    for (const SOutside& o : outside)
        if (Run(o.command) && fs::exists(folder / o.name))
        {
            const std::string bytes = ReadAll(folder / o.name);
            put("audio_file", o.name, bytes);
            put("wave_file", o.name, bytes);
        }
}

// ---- Caches and lists ----

inline void CacheSeeds(PutFunction put)
{
    // Asks for the folder of the user's files, where the saves below are expected to leave their
    // results.
    char folder[kMaxPath] = {};
    GetFolderPath(folder, kMaxPath, kFolderUserFiles);
    CPresetManager* presets = GetPresetManager();
    CWaveTableManager* library = GetWaveTableManager();
    // Puts a selector byte in front of a saved file: 1 for favourite waves, 2 for preset metadata,
    // 3 for MIDI programs, and 4 to 6 for the lists of names. A file that was not written gives no
    // seed.
    auto take = [&](int selector, const char* name, const char* file) {
        const fs::path path = fs::path(folder) / file;
        if (fs::exists(path))
            put("caches", name, std::string(1, char(selector)) + ReadAll(path));
    };
    if (library)
    {
        library->SetFavouritesChanged();
        library->SaveFavourites();
        take(1, "favourite-waves", "FavouriteWaveFiles.txt");
    }
    // Both line ends, a name without a folder, an empty line and a line of 300 characters.
    put("caches", "favourite-waves-hand", std::string(1, '\x01') + "Factory\\Default\\Saw\nSaw\r\n\n" + std::string(300, 'x') + "\n");
    // Without a preset manager the saved forms are skipped; the seeds written by hand below still
    // cover selectors 2 to 6.
    if (presets)
    {
        presets->SavePresetMetadata();
        take(2, "preset-metadata", "VelmoraPresets.xml");
        presets->SaveMidiBanks();
        take(3, "midi-programs", "MidiPrograms.xml");
        presets->SaveFavouritePresets(true);
        take(4, "favourite-presets", "FavouritePresets.txt");
        presets->SaveHiddenPresets(true);
        take(5, "hidden-presets", "HiddenPresets.txt");
        presets->SaveRecentPresets(true);
        take(6, "recent-presets", "RecentPresets.txt");
    }
    put("caches", "preset-metadata-hand",
        std::string(1, '\x02') +
            "<?xml version=\"1.0\"?>\n<PresetMetadata version=\"71\"><Preset path=\"/x/a.vlpr\" name=\"A\" "
            "categories=\"Bass%\" author=\"Me\" hash=\"12\" time=\"1700000000\"/></PresetMetadata>\n");
    put("caches", "midi-programs-hand",
        std::string(1, '\x03') +
            "<?xml version=\"1.0\"?>\n<MidiBanks><MidiBank number=\"0\" name=\"Bank\" bankFilter=\"\">"
            "<Program index=\"0\" path=\"/x/a.vlpr\" name=\"A\"/></MidiBank></MidiBanks>\n");
    // The same short list, with mixed line ends, under each of the three selectors that take lists
    // of names.
    for (int selector = 4; selector <= 6; ++selector)
        put("caches", "names-" + std::to_string(selector), std::string(1, char(selector)) + "Init\nBass One\r\nLead\n");
    // The second generation's waveform map: a 12-byte header with the count, then 720-byte
    // records holding a name at 512, a folder at 576, a key at 704 and the kind at 716.
    std::string map(12, '\0');
    // The count has to match the three records appended below. The finished map is 12 + 3 * 720 =
    // 2172 bytes long.
    map[4] = 3;
    const char* names[] = {"Saw", "Tri", "Pad Table"};
    for (int i = 0; i < 3; ++i)
    {
        // The record starts out as zeros, so the shorter names end in a zero byte. Each replace
        // puts in as many characters as it takes out; otherwise the record would change its length
        // and shift the offsets after it.
        std::string record(720, '\0');
        record.replace(512, std::strlen(names[i]), names[i]);
        // 15 is the length of the folder name once the escaped backslash counts as one character.
        record.replace(576, 15, "Factory\\Default");
        // Gives the keys the first bytes 11, 22 and 33 in hex, so the records differ. The first
        // two are of kind 1, the last of kind 2.
        record[704] = char(0x11 * (i + 1));
        record[716] = char(i < 2 ? 1 : 2);
        map += record;
    }
    put("caches", "waveform-map", std::string(1, '\0') + map);
}

// ---- Web data ----

inline std::string Listing(const std::vector<std::string>& keys, const char* etag, bool truncated)
{
    // Keys and the tag go into the XML as they are, without escaping, so callers have to pass text
    // free of markup characters. All entries of one listing share the same tag.
    std::string xml = "<?xml version='1.0' encoding='UTF-8'?><ListBucketResult xmlns='http://doc.s3.amazonaws.com/2006-03-01'>"
                      "<Name>corvane-online-library</Name><Prefix>Presets/</Prefix><Marker></Marker>";
    // A listing that is cut short names the marker to go on from; a complete one has none.
    xml += truncated ? "<IsTruncated>true</IsTruncated><NextMarker>Presets/z</NextMarker>" : "<IsTruncated>false</IsTruncated>";
    for (const std::string& key : keys)
        xml += "<Contents><Key>" + key + "</Key><Generation>1</Generation><MetaGeneration>1</MetaGeneration>"
               "<LastModified>2026-01-02T03:04:05.000Z</LastModified><ETag>\"" + etag + "\"</ETag><Size>120</Size></Contents>";
    return xml + "</ListBucketResult>";
}

inline void WebSeeds(PutFunction put)
{
    // Compared with the older listing, One.vlpr is in both but with another tag, Two.vlpr is new
    // and Gone.vlpr is missing. The older one also has a key with a parent step, and is marked as
    // cut short.
    const std::string now = Listing({"Presets/", "Presets/Bass/One.vlpr", "Presets/Lead/Two.vlpr"}, "aa", false);
    const std::string before = Listing({"Presets/Bass/One.vlpr", "Presets/Gone.vlpr", "Presets/../x"}, "bb", true);
    put("web_data", "listings", std::string(1, '\0') + now + "\n--velmora-listing--\n" + before);
    put("web_data", "listing-empty", std::string(1, '\0') + "<ListBucketResult/>\n--velmora-listing--\n" + before);
    const fs::path data = fs::path(VELMORA_SOURCE_DIR) / "data" / "Resources";
    put("web_data", "products.xml", std::string(1, '\x01') + ReadAll(data / "VelmoraProducts.xml"));
    // Product names with both line ends, an empty line and a name that is a relative path.
    put("web_data", "product-list", std::string(1, '\x02') + "VL3-EXP1\nVL3-EXP2\r\n\n../x\n");
    // Replies of the web service: a session id, then the operation's reply; a listing in two pages.
    const std::string session(40, 'S');
    const char* sep = "\n--velmora-reply--\n";
    // Three leading bytes come before the replies, and the explicit length keeps the zeros among
    // them. The first is 0 for the session alone, 1 for the version, 2 for the token and 3 for a
    // listing. Further replies follow the separator.
    put("web_reply", "session", std::string("\0\0\0", 3) + session);
    put("web_reply", "session-error", std::string("\0\0\5", 3) + "Error: unknown user");
    put("web_reply", "version", std::string("\1\0\1", 3) + session + sep + "3.5.1|https://x.example/download");
    put("web_reply", "token", std::string("\2\0\2", 3) + session + sep + std::string(200, 't'));
    const std::string page1 = Listing({"Presets/a.vlpr", "Presets/b.vlpr"}, "aa", true);
    const std::string page2 = Listing({"Presets/z.vlpr", "Presets/zz.vlpr"}, "bb", false);
    // The first page is marked as cut short and the second as complete, so a reader that follows
    // the marker asks exactly once more.
    put("web_reply", "listing-pages", std::string("\3\0\3", 3) + session + sep + page1 + sep + page2);
    put("web_reply", "listing-one", std::string("\3\0\0", 3) + session + sep + now);
    // A web page arrives in place of the listing, still after a session reply of the usual form.
    put("web_reply", "listing-html", std::string("\3\0\0", 3) + session + sep + "<!DOCTYPE html><html/>");
    for (const auto& entry : fs::recursive_directory_iterator(data / "Skins"))
        if (entry.path().filename() == "interface.xml")
        {
            std::string first = ReadAll(entry.path());
            // Keeps at most the first 4096 bytes, so a longer skin may break off in the middle of
            // a tag. The seed is named after the folder of the skin, because the files themselves
            // all have the same name.
            first = first.substr(0, std::min<size_t>(first.size(), 4096));
            put("web_data", "skin-" + entry.path().parent_path().filename().string(), std::string(1, '\x03') + first);
        }
}
} // namespace moreseeds
