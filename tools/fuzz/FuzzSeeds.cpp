// Writes the seed corpus of every fuzz target from our own files: the installation data of
// the repository, test data, and files and chunks made here by the writers themselves.
// Usage: velmora_fuzz_seeds <corpus folder>; one sub-folder per target.
#include "FuzzEngine.h"
#include "FuzzSeedsMore.h"

#include "engine/GlobalMidiMappings.h"
#include "engine/MidiLayer.h"
#include "foundation/Archive.h"
#include "foundation/SearchPath.h"
#include "foundation/Settings.h"
#include "foundation/Stream.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/Parameter.h"
#include "presettree/QVChunkDataParser.h"
#include "presettree/SynthModuleCollection.h"
#include "samples/WaveFile.h"
#include "waves/Line.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/VelmoraWavetable.h"
#include "waves/WaveTableManager.h"
#include "waves/Waveform.h"
#include "waves/WaveformProcessor.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
// Set once by main before the first Put; the helpers below build their target folders from it.
fs::path g_root;

// Creates the target's folder on demand and replaces a seed of the same name, so names have to
// differ within a target. Binary mode keeps line ends and zero bytes as given. Its signature has
// to match moreseeds::PutFunction, because main hands it to the seed makers of the other header.
void Put(const char* target, const std::string& name, const std::string& bytes)
{
    const fs::path folder = g_root / target;
    fs::create_directories(folder);
    std::ofstream out(folder / name, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// Built from the iterator range and not from a C string, so zero bytes inside the data are kept.
std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

std::string ReadAll(const fs::path& path) { return fuzzsupport::ReadFileBytes(path.string()); }

// Copies every file under a folder of the repository whose extension is one of the given.
void CopyTree(const char* target, const fs::path& folder, std::initializer_list<const char*> extensions)
{
    // A folder that is absent yields no seeds; without this test the recursive iterator would
    // throw.
    if (!fs::exists(folder))
        return;
    int n = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
    {
        if (!entry.is_regular_file())
            continue;
        const std::string ext = entry.path().extension().string();
        // The match is exact, with the dot and in the same case. The seed keeps the extension, but
        // its name is a running number that rises on a match, so the first copied .txt becomes
        // data-0.txt.
        for (const char* e : extensions)
            if (ext == e)
                Put(target, "data-" + std::to_string(n++) + ext, ReadAll(entry.path()));
    }
}

// The bytes are copied out because the stream and its buffer end with this function.
std::vector<uint8_t> WriteWaveform(CSingleCycleWaveform& w)
{
    CMyMemoryStream stream(1024);
    w.WriteToStream(&stream);
    return std::vector<uint8_t>(stream.GetData(), stream.GetData() + stream.GetSize());
}

// Host states of a few edited sounds.
std::vector<std::vector<uint8_t>> HostStates()
{
    // One synth is saved up to three times and its edits add up: as created, then with the filter
    // and voice settings changed, then also renamed and with a new master volume. The last state
    // therefore carries the most edits, which main relies on when it takes states.back().
    std::vector<std::vector<uint8_t>> states;
    CMidiSynthPlugin synth(nullptr, 44100, 0);
    states.push_back(fuzzsupport::SaveState(synth));
    if (CMasterChunkInstance* root = synth.GetRoot())
        if (CLayerChunkInstance* layer = root->GetLayerNode(0))
        {
            // Module and parameter are tested before use. One that is not found skips its edit,
            // and the state is still saved below.
            if (CSynthModule* filter = layer->GetModules()->FindModule("fs1"))
                if (CParameter* cutoff = filter->GetNode()->FindParameter("cf"))
                    cutoff->SetIntValue(6000);
            if (CParameter* steal = layer->FindParameter("vsmd"))
                steal->SetIntValue(4);
            states.push_back(fuzzsupport::SaveState(synth));
        }
    synth.SetPresetName("Seed preset");
    synth.GetMasterSettings().volume = 0.5f;
    states.push_back(fuzzsupport::SaveState(synth));
    // Saves that came back empty are left out, so the caller may get fewer than three states and
    // must be ready for none.
    std::vector<std::vector<uint8_t>> kept;
    for (auto& s : states)
        if (!s.empty())
            kept.push_back(std::move(s));
    return kept;
}

void CodecSeeds()
{
    // A body holding every kind of value, under the program's own codes.
    QVChunkDataParser codec(kVelmoraProductCodes, kVelmoraTypeCodes, false);
    codec.SetFloat("f", 0.5f);
    codec.SetInt("l", -7);
    codec.SetDouble("d", 1.25);
    codec.SetShort("s", 3);
    // The cast comes before the shift because shifting a 32-bit int by 40 is undefined. The
    // result, 1099511627776, does not fit in 32 bits, so it needs the 64-bit kind.
    codec.SetInt64("i", int64_t(1) << 40);
    codec.SetString("nm", "A name");
    const uint8_t blob[] = {1, 2, 3, 4, 5};
    codec.SetBlob("b", blob, sizeof(blob));
    // One body is written under two product codes. The code has to be set both in the header and
    // in the codec before the size is asked for and the chunk is serialized.
    for (uint32_t product : {kProductCodeVL3, kVelmoraProductCodes[1]})
    {
        SChunkFileHeader header;
        header.productCode = product;
        header.typeCode = kTypeCodeVL3;
        header.SetName("Seed");
        codec.SetProductCode(product);
        std::vector<uint8_t> bytes(size_t(codec.GetChunkSize()));
        // The header is put into the buffer first, then Serialize is run over that same buffer.
        header.WriteTo(bytes.data());
        if (codec.Serialize(bytes.data(), bytes.size(), true) >= 0)
        {
            Put("chunk_codec", "kinds-" + std::to_string(product), Bytes(bytes));
            Put("roundtrip_chunk", "kinds-" + std::to_string(product), Bytes(bytes));
        }
    }
}

void WaveformSeeds()
{
    // Declared before the waveforms that point to it, so it is destroyed after them.
    CWaveTableManager library;
    std::vector<float> cycle(2048);
    // Rounds the sine to steps of 1/32768, which a float holds exactly. At i = 512 the sine is 1,
    // 0.7 * 32768 is 22937.6, and the stored value is 22938 / 32768.
    for (int i = 0; i < 2048; ++i)
        cycle[size_t(i)] = float(std::round(0.7 * std::sin(2 * 3.14159265358979 * i / 2048) * 32768.0) / 32768.0);
    int n = 0;
    // Writes one waveform for three targets under the same name. The counter is shared by the
    // calls, so the files are made-0, made-1 and made-2.
    auto add = [&](CSingleCycleWaveform& w) {
        const std::string bytes = Bytes(WriteWaveform(w));
        for (const char* target : {"waveform_file", "roundtrip_waveform", "riff"})
            Put(target, "made-" + std::to_string(n) + ".vlwf", bytes);
        ++n;
    };
    CSingleCycleWaveform sampled(&library, cycle.data());
    sampled.SetFilterBypass(false);
    add(sampled); // sampled frame, filter line
    // The object just added is changed further, so the second seed keeps the cycle and the enabled
    // filter of the first.
    sampled.SetFilterMode(0);
    sampled.SetFilterAmount(0.5f);
    sampled.SetHarmonicBalance(0.25f);
    add(sampled); // filter curve, amount below 1
    CSingleCycleWaveform drawn(&library, cycle.data());
    // The frame is switched to a line shape before its line is fetched. If either line below is
    // null its splits are skipped, and the waveform is added all the same.
    drawn.GetFrame(0)->SetShapeType(kShapeLine, true);
    drawn.SetFilterBypass(false);
    if (CLine* line = drawn.GetFrame(0)->GetLine())
    {
        line->SplitAt(700, 4000);
        line->SplitAt(1500, -6000);
    }
    if (CLine* filter = drawn.GetFilterLine())
    {
        filter->SplitAt(300, 2560);
        filter->SplitAt(600, -5120);
    }
    add(drawn); // line frame and a filter line with a peak and a valley
}

// Wavetables of every processor type: a source, the type, and a Master Filter.
void WavetableSeeds()
{
    // As in WaveformSeeds, the library has to outlive the tables made from it.
    CWaveTableManager library;
    for (int32_t type = 0; type <= 10; ++type)
    {
        // Type 1 is chosen through the constructor, type 2 takes the place of the processor at
        // index 0, and types 3 to 9 go in at index 1. Types 0 and 10 insert nothing, so their
        // files hold the table as constructed.
        CVelmoraWavetable w(&library, type == 1 ? 1 : 0, 0);
        if (type == 2)
        {
            // Removal comes first: the other way round, index 0 would be the processor just
            // inserted and that one would be taken out.
            w.RemoveProcessor(0);
            w.InsertProcessor(2, 0, true);
        }
        else if (type > 2 && type < 10)
            w.InsertProcessor(type, 1, true);
        CMyMemoryStream stream(1024);
        w.WriteToStream(&stream);
        // The length is passed explicitly because the data is binary and may hold zero bytes.
        const std::string bytes(reinterpret_cast<const char*>(stream.GetData()), size_t(stream.GetSize()));
        for (const char* target : {"wavetable_file", "riff"})
            Put(target, "made-" + std::to_string(type) + ".vlwt", bytes);
    }
}

// Builds a settings file through its setters, without reading one first, then writes it to a
// scratch folder and takes the bytes from there. The type string is the one the settings round
// trip gives its own reader.
void SettingsSeeds()
{
    const fs::path folder = fuzzsupport::SetUpHome() / "seed-settings";
    fs::create_directories(folder);
    const std::string path = (folder / "s.txt").string();
    CSettingsFile s("Velmora General Settings", path.c_str());
    s.SetString("Name", "Seed");
    s.SetInt("Count", 12);
    s.SetFloat("Level", 0.75f);
    // One value with four comma-separated parts, two words, an integer and a decimal, next to the
    // single values above.
    s.SetString("Columns", "a, b, 3, 4.5");
    s.Write(path.c_str());
    const std::string bytes = ReadAll(path);
    Put("settings", "made.txt", bytes);
    Put("roundtrip_settings", "made.txt", bytes);
}

// Leaves seed.vla in the scratch home after copying it to the corpus. moreseeds::BankSeeds reads
// it again from that place, so this has to run before it.
void ArchiveSeeds()
{
    const fs::path folder = fuzzsupport::SetUpHome() / "seed-archive";
    fs::create_directories(folder);
    const fs::path data = fs::path(VELMORA_SOURCE_DIR) / "data";
    const std::string path = (folder / "seed.vla").string();
    {
        // The inner block destroys the archive object before the file is read back below.
        CMyArchive archive(path.c_str(), 0);
        archive.AddFile((data / "Resources" / "FactoryWaveforms" / "Default" / "Saw.vlwf").c_str(),
                        kArchiveKindSingleCycleWave, "Factory\\Default", 0);
        archive.AddFile((data / "Scales" / "Chromatic.scl").c_str(), kArchiveKindScale, "Scales", 0);
        archive.Save();
    }
    Put("archive", "seed.vla", ReadAll(path));
}

void SearchCacheSeeds()
{
    // Same extensions, file name and list settings as the waveform case of the search cache
    // target; the constructor calls differ in the last flag, true here and false there.
    static const char* const kExtensions[] = {"wav", "aif", "vlwf", "vlwt"};
    const fs::path folder = fuzzsupport::SetUpHome() / "seed-cache";
    fs::create_directories(folder / "user");
    const fs::path source = fs::path(VELMORA_SOURCE_DIR) / "data" / "Resources" / "FactoryWaveforms" / "Default";
    // overwrite_existing keeps copy_file from throwing when the scratch folder already holds the
    // file.
    for (const char* name : {"Saw.vlwf", "Tri.vlwf"})
        fs::copy_file(source / name, folder / "user" / name, fs::copy_options::overwrite_existing);
    const std::string cache = (folder / "VelmoraWaveforms.wfdb").string();
    {
        CSearchPathList list(nullptr, cache.c_str(), kExtensions, 4, "WaveformPaths", 1, 0, true);
        // The order matters: the folder is added, the results are asked for, and then the database
        // is saved. The block ends the list before the cache is read.
        list.AddSearchPath((folder / "user").c_str(), "User", true, true, false);
        list.GetResults(false);
        list.SaveDatabase();
    }
    Put("search_cache", "made.wfdb", ReadAll(cache));
}

// Adds to the shared table that Get returns and does not clear it afterwards, so both mappings
// stay there for whatever runs later in the process. The synth is passed by pointer and has to
// live through the calls.
void MidiLearnSeeds(CMidiSynthPlugin& synth)
{
    const fs::path path = fuzzsupport::SetUpHome() / "seed.vlml";
    const std::vector<CMidiSynthPlugin*> instances = {&synth};
    CGlobalMidiMappings& table = CGlobalMidiMappings::Get();
    // The text is Layer1\fs1\cf once the escapes are resolved, naming the same module and
    // parameter that HostStates edits.
    table.Add("Layer1\\fs1\\cf", 74, 0, &instances);
    table.Add("Master\\vol", 7, 1, &instances);
    table.Export(path.c_str());
    Put("midi_learn", "made.vlml", ReadAll(path));
    // Written by hand with the same three fields as the Add calls: a path, a number and a second
    // number. The second entry has a path without separators, and its 131 lies above 127, the
    // largest value a MIDI data byte can hold.
    Put("midi_learn", "hand.vlml",
        "Velmora Midi Learn\nGlobal Midi Mapping 00:Layer1\\fs1\\cf,74,0\nGlobal Midi Mapping 01:x,131,15\n");
}

// A small WAV and AIFF made by hand: the reader's other form and byte order.
void RiffSeeds()
{
    // Appends four bytes, lowest first for WAV or highest first for AIFF. For example 16 becomes
    // 10 00 00 00 in little-endian order, and 18 becomes 00 00 00 12 in big-endian order.
    auto u32 = [](std::string& s, uint32_t v, bool big) {
        for (int i = 0; i < 4; ++i)
            s.push_back(char(big ? v >> (24 - 8 * i) : v >> (8 * i)));
    };
    std::string wav = "RIFF";
    // The size counts everything after this field: 4 for WAVE, 24 for the format chunk, 12 for
    // data and 12 for the odd chunk with its pad byte. That makes 52, and a file of 60 bytes.
    // Changing a chunk below means changing this sum.
    u32(wav, 4 + 8 + 16 + 8 + 4 + 8 + 3 + 1, false);
    wav += "WAVEfmt ";
    u32(wav, 16, false);
    // The length 16 is needed because the literal holds zero bytes; without it the string would
    // end at the first of them.
    wav += std::string("\x01\x00\x01\x00\x44\xAC\x00\x00\x88\x58\x01\x00\x02\x00\x10\x00", 16);
    wav += "data";
    u32(wav, 4, false);
    wav += std::string("\x00\x10\x00\xF0", 4);
    wav += "odd ";
    // The chunk states 3 bytes while 4 are written. RIFF chunks are padded to an even length, and
    // the pad byte counts in the outer size but not in the chunk's own.
    u32(wav, 3, false);
    wav += std::string("abc\0", 4);
    Put("riff", "hand.wav", wav);
    std::string aiff = "FORM";
    // Here the sum is 4 + 26 + 20 = 50, again without the 8 bytes of FORM and its size field.
    u32(aiff, 4 + 8 + 18 + 8 + 12, true);
    aiff += "AIFFCOMM";
    u32(aiff, 18, true);
    aiff += std::string("\x00\x01\x00\x00\x00\x02\x00\x10\x40\x0E\xAC\x44\x00\x00\x00\x00\x00\x00", 18);
    aiff += "SSND";
    u32(aiff, 12, true);
    // The first 8 of these zero bytes are the offset and block size that begin an SSND chunk,
    // which leaves 4 bytes of sample data.
    aiff += std::string(12, '\0');
    Put("riff", "hand.aif", aiff);
    Put("wave_file", "hand.wav", wav);
    Put("wave_file", "hand.aif", aiff);
}

// A WAV with every chunk kind our writer makes: loop, cue, INFO text.
void WaveSeeds()
{
    for (int bits : {8, 16, 24, 32})
    {
        // The last argument is 3 for 32 bits and 1 otherwise, as in the WAV format tags for float
        // and PCM. 64 frames of 2 channels make the 128 samples filled below; the two numbers have
        // to stay in step.
        CWaveFile file(44100, bits, 64, 2, bits == 32 ? 3 : 1);
        for (int i = 0; i < 128; ++i)
            file.GetDataChunk()->GetSamples()[i] = float(std::sin(i * 0.3) * 0.5);
        file.SetLoop(60, 10, 4, 40);
        file.AddCueChunk()->AddCuePoint(3);
        file.AddMetadataChunk()->SetText(MakeChunkId('I', 'C', 'M', 'T'), "comment");
        CMyMemoryStream stream(1024);
        file.Write(&stream, false, false);
        Put("wave_file", "made-" + std::to_string(bits) + ".wav",
            std::string(reinterpret_cast<const char*>(stream.GetData()), size_t(stream.GetSize())));
    }
    // A FLAC stream when the encoder is installed: the same wave, encoded.
    const std::string wav = fuzzsupport::WriteInput("seed.wav", nullptr, 0);
    {
        // WriteInput was called with no data just to get a path, and the wave is now written
        // there. The block closes the stream, so the encoder below finds a complete file.
        CWaveFile file(44100, 16, 4096, 2, 1);
        for (int i = 0; i < 8192; ++i)
            file.GetDataChunk()->GetSamples()[i] = float(std::sin(i * 0.01) * 0.5);
        file.SetLoop(60, 0, 100, 4000);
        CMyFileStream out(wav.c_str(), kFileModeWrite);
        file.Write(&out, true, false);
    }
    const std::string flac = wav + ".flac";
    // Single quotes keep a path with spaces in one piece, -f lets the encoder replace an earlier
    // output, and the metadata option carries the WAV's non-audio chunks, such as the loop, into
    // the FLAC file.
    const std::string command = "flac -s -f -b 1024 --keep-foreign-metadata -o '" + flac + "' '" + wav + "' >/dev/null 2>&1";
    // A missing encoder also gives a non-zero status, so the corpus then just lacks this seed.
    if (std::system(command.c_str()) == 0)
        Put("wave_file", "made.flac", ReadAll(flac));
}
} // namespace

// The steps depend on each other. The VST2 chunks come before the engine starts, the archive
// before the banks that embed it, the presets before the banks that use them as payloads, and the
// wavetables before they are copied for the render target.
int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    g_root = argv[1];
    fs::create_directories(g_root);
    const fs::path source(VELMORA_SOURCE_DIR);
    const fs::path data = source / "data";

    // Our own files, as installed and as the tests use them.
    CopyTree("settings", data / "Config", {".txt"});
    // Skins: the default interface, and templates that place templates.
    Put("skin", "default.xml", ReadAll(data / "Resources" / "Skins" / "VL3 Default" / "interface.xml"));
    // Templates A and B place each other, so expanding them without a limit would never end. The
    // main dialog places neither of them.
    Put("skin", "placing.xml",
        "<?xml version=\"1.0\"?><!-- name=\"Fuzz\" application=\"Velmora3\" scaleFactor=\"100\" chunkVersion=\"75\" -->\n"
        "<Skin name=\"Fuzz\"><Interfaces><CTemplate name=\"A\"><CViewContainer right=\"90\" bottom=\"40\">"
        "<CTemplateContainer template=\"B\" parameterGroupId=\"L1\"/><CViewContainer right=\"5\" bottom=\"5\"/>"
        "</CViewContainer></CTemplate><CTemplate name=\"B\"><CViewContainer right=\"50\" bottom=\"20\">"
        "<CTemplateContainer template=\"A\" parameterGroupId=\"L1\"/></CViewContainer></CTemplate>"
        "<CDialog name=\"Main Dialog\"><CViewContainer right=\"200\" bottom=\"100\"/></CDialog></Interfaces></Skin>\n");
    // Drops: the URI lists desktops send, with the forms that name no file here.
    Put("dropped_uri", "files.txt", "file:///home/u/Kick.wav\r\nfile://localhost/home/u/Pad%20One.vlpr\r\n");
    // Another host, another scheme, an escaped zero byte and an escaped slash within a name, after
    // a comment line.
    Put("dropped_uri", "odd.txt",
        "# comment\r\nfile://otherhost/etc/passwd\r\nhttp://example.com/a.wav\r\nfile:///a%00b\r\nfile:/x%2Fy\r\n");
    CopyTree("roundtrip_settings", data / "Config", {".txt"});
    CopyTree("drum_map", data / "Resources" / "Drum Maps", {".txt"});
    CopyTree("waveform_file", data / "Resources" / "FactoryWaveforms", {".vlwf"});
    CopyTree("roundtrip_waveform", data / "Resources" / "FactoryWaveforms", {".vlwf"});
    CopyTree("riff", data / "Resources" / "FactoryWaveforms", {".vlwf"});
    CopyTree("metadata_xml", source / "presettree" / "tests" / "data", {".xml"});
    CopyTree("metadata_xml", source / "engine" / "tests" / "data", {".xml"});
    Put("metadata_xml", "installed.xml", ReadAll(data / "Resources" / "ParameterMetadata.xml"));
    Put("resource_strings", "installed.xml", ReadAll(data / "Resources" / "ResourceStrings.xml"));
    Put("resource_strings", "test.xml", ReadAll(source / "presettree" / "tests" / "data" / "resource-strings.xml"));
    // Scales with their mappings when they have one (the target's marker between them).
    int n = 0;
    for (const auto& entry : fs::recursive_directory_iterator(data / "Scales"))
        if (entry.path().extension() == ".scl")
        {
            // The separator has to be the same text as kMappingMarker in the Scala target, which
            // splits the input at its first occurrence. Without a mapping no marker is added, and
            // the target then removes any .kbm it left before.
            std::string bytes = ReadAll(entry.path());
            fs::path mapping = entry.path();
            mapping.replace_extension(".kbm");
            if (fs::exists(mapping))
                bytes += "\n--velmora-kbm--\n" + ReadAll(mapping);
            Put("scala", "data-" + std::to_string(n++) + ".scl", bytes);
        }

    // The VST2 plug-in's chunks, made before the fuzz engine starts: the plug-in's module holds
    // an engine of its own, released again here.
    moreseeds::Vst2Seeds(Put);
    ReleaseVst2Module();

    // Files and chunks our writers make.
    fuzzsupport::StartEngine();
    CodecSeeds();
    WaveformSeeds();
    WavetableSeeds();
    SettingsSeeds();
    ArchiveSeeds();
    SearchCacheSeeds();
    RiffSeeds();
    WaveSeeds();
    const std::vector<std::vector<uint8_t>> states = HostStates();
    std::string sequence;
    for (size_t i = 0; i < states.size(); ++i)
    {
        const std::string bytes = Bytes(states[i]);
        for (const char* target : {"host_state", "chunk_codec", "roundtrip_chunk"})
            Put(target, "state-" + std::to_string(i), bytes);
        // The separator goes between states, not before the first: three states give two
        // separators.
        sequence += (i ? "\n--velmora-state--\n" : "") + bytes;
    }
    Put("host_sequence", "states", sequence);
    // back() on an empty vector is undefined, hence the test, here and before the VST3 seeds.
    if (!states.empty())
        Put("host_sequence", "one", Bytes(states.back()));
    {
        CMidiSynthPlugin synth(nullptr, 44100, 0);
        MidiLearnSeeds(synth);
    }
    if (!states.empty())
        moreseeds::Vst3Seeds(Put, Bytes(states.back()), kVst2UniqueIdFull);
    // Each round has a prefix of its own; without it these files would replace the ones made from
    // states.back() and one another.
    for (const bool routings : {false, true})
        moreseeds::Vst3Seeds(Put, Bytes(everyinsert::MakeState(routings)), kVst2UniqueIdFull,
                             routings ? "every-insert-routed-" : "every-insert-plain-");
    {
        CMidiSynthPlugin synth(nullptr, 44100, 0);
        synth.SetLoadFadeWaitScale(0.0f);
        // The saved presets come back as bytes and become the payloads of the bank seeds.
        const std::vector<std::string> presets = moreseeds::PresetSeeds(Put, synth);
        moreseeds::BankSeeds(Put, presets);
        moreseeds::MidiAndPatternSeeds(Put, synth);
    }
    moreseeds::SfzSeeds(Put);
    moreseeds::AudioSeeds(Put);
    moreseeds::CacheSeeds(Put);
    moreseeds::WebSeeds(Put);
    // Reads from the corpus itself: the tables that WavetableSeeds put there earlier in this run.
    CopyTree("wavetable_render", g_root / "wavetable_file", {".vlwt"});
    // Inputs of past findings, one folder per target, kept so that every run tries them again.
    const fs::path regressions = source / "tools" / "fuzz" / "regressions";
    // The name of a sub-folder is taken as the target's name. Only files directly inside it are
    // copied, and the prefix keeps them apart from the generated seeds.
    if (fs::exists(regressions))
        for (const auto& folder : fs::directory_iterator(regressions))
            if (folder.is_directory())
                for (const auto& entry : fs::directory_iterator(folder.path()))
                    if (entry.is_regular_file())
                        Put(folder.path().filename().c_str(), "regression-" + entry.path().filename().string(),
                            ReadAll(entry.path()));
    // The synths made by HostStates and in the blocks above are gone by now, so the engine is
    // released after them.
    CMidiSynthEngine::ReleaseInstance();
    std::printf("seed corpus written to %s\n", g_root.c_str());
    return 0;
}
