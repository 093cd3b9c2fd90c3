// The programs of the built VST2 plug-in as a host and a player use them: the host's program list
// names the programs of MIDI bank 0, and a program chosen there or by a MIDI program change plays
// exactly the sound its preset file holds, also when an offline render follows at once.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/vst2host/Vst2TestHost.h"

using namespace vst2host;

namespace
{
namespace fs = std::filesystem;

constexpr int kBlock = 512;
constexpr int kOffline = 4;
constexpr int32_t kMasterUpdateDisplay = 42;
// Past the longest fade-in of a load (0.5 s at 44.1 kHz), a note, its release and a tail.
constexpr int kNoteOnBlock = 45, kNoteOffBlock = 55, kRenderBlocks = 62;

// The programs of MIDI bank 0 in the data folder, program 0 first, and the file of each.
struct SProgram
{
    std::string name;
    fs::path file;
};

std::vector<SProgram> FactoryPrograms()
{
    const fs::path presets = fs::path(VELMORA_SOURCE_DIR) / "data" / "Presets";
    std::ifstream in(presets / "MidiPrograms.xml");
    std::vector<SProgram> programs;
    std::string line;
    const std::string key = "filePath=\"";
    while (std::getline(in, line))
        if (const size_t at = line.find(key); at != std::string::npos)
        {
            const size_t from = at + key.size();
            std::string name = line.substr(from, line.find('@', from) - from);
            for (size_t amp; (amp = name.find("&amp;")) != std::string::npos;)
                name.replace(amp, 5, "&");
            programs.push_back({name, {}});
        }
    for (const auto& entry : fs::recursive_directory_iterator(presets))
        for (SProgram& p : programs)
            if (entry.path().extension() == ".vlpr" && entry.path().stem() == p.name)
                p.file = entry.path();
    return programs;
}

std::vector<uint8_t> FileBytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class CInstance
{
public:
    explicit CInstance(CHost& host) : m_library(VELMORA3_VST2_PATH)
    {
        EXPECT_TRUE(m_library.IsLoaded()) << m_library.Error();
        if (!m_library.IsLoaded() || !m_library.Entry())
            return;
        m_effect = m_library.Entry()(&CHost::Callback);
        if (!m_effect)
            return;
        (void)host;
        Dispatch(m_effect, kEffOpen);
        Dispatch(m_effect, kEffSetSampleRate, 0, 0, nullptr, 44100.0f);
        Dispatch(m_effect, kEffSetBlockSize, 0, kBlock);
        Dispatch(m_effect, kEffMainsChanged, 0, 1);
        Dispatch(m_effect, kEffStartProcess);
    }
    ~CInstance()
    {
        if (!m_effect)
            return;
        Dispatch(m_effect, kEffStopProcess);
        Dispatch(m_effect, kEffMainsChanged, 0, 0);
        Dispatch(m_effect, kEffClose);
    }
    CInstance(const CInstance&) = delete;
    CInstance& operator=(const CInstance&) = delete;
    AEffect* Effect() const { return m_effect; }

    // A note played after the fades of any load; events(block) adds what comes before it.
    std::vector<float> Play(const std::function<std::vector<MidiEvent>(int)>& before = nullptr)
    {
        std::vector<float> left;
        m_audio.Run(m_effect, std::vector<int>(kRenderBlocks, kBlock),
                    [&](int block) {
                        std::vector<MidiEvent> events = before ? before(block) : std::vector<MidiEvent>{};
                        if (block == kNoteOnBlock)
                            events.push_back(NoteEvent(0x90, 57, 100, 0));
                        if (block == kNoteOffBlock)
                            events.push_back(NoteEvent(0x80, 57, 0, 0));
                        return events;
                    },
                    &left, nullptr);
        return left;
    }
    std::vector<float> Parameters() const
    {
        std::vector<float> values;
        for (int i = 0; i < 64; ++i)
            values.push_back(m_effect->getParameter(m_effect, i));
        return values;
    }

private:
    CLibrary m_library;
    AEffect* m_effect = nullptr;
    CAudioThread m_audio;
};

std::string ChunkName(AEffect* effect)
{
    void* data = nullptr;
    const intptr_t size = Dispatch(effect, kEffGetChunk, 1, 0, &data);
    if (size < 56 || !data)
        return "";
    const auto* bytes = static_cast<const uint8_t*>(data);
    return std::string(reinterpret_cast<const char*>(bytes) + 25, std::min<size_t>(bytes[24], 31));
}

double LargestDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    double largest = 0.0;
    for (size_t i = size_t(kNoteOnBlock) * size_t(kBlock); i < std::min(a.size(), b.size()); ++i)
        largest = std::max(largest, std::fabs(double(a[i]) - double(b[i])));
    return largest;
}

size_t FirstDifference(const std::vector<float>& a, const std::vector<float>& b);

// Returns once the wall clock's second has moved on.
void WaitForTheNextSecond()
{
    const auto now = std::chrono::system_clock::now();
    std::this_thread::sleep_until(std::chrono::ceil<std::chrono::seconds>(now + std::chrono::milliseconds(1)));
}

// The root-mean-square difference from the note on.
double RmsDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    double sum = 0.0;
    size_t n = 0;
    for (size_t i = size_t(kNoteOnBlock) * size_t(kBlock); i < std::min(a.size(), b.size()); ++i, ++n)
        sum += (double(a[i]) - double(b[i])) * (double(a[i]) - double(b[i]));
    return n ? std::sqrt(sum / double(n)) : 0.0;
}

// A render the same as the file's: within 1e-6 of full scale per sample (effectively bit for bit)
// when the file renders so again, else no further from it than a few times its own render from another
// second is (a preset whose randomness is seeded anew by the clock at each load).
void ExpectSameSound(const std::vector<float>& road, const std::vector<float>& file,
                     const std::function<std::vector<float>()>& fileInAnotherSecond, const std::vector<float>& initial,
                     const char* how)
{
    if (LargestDifference(road, file) <= 1e-6)
        return;
    const std::vector<float> again = fileInAnotherSecond();
    const double spread = RmsDifference(again, file);
    // Only a file whose own renders differ (seeded anew) may differ from the road; how far a seeded
    // render moves depends on the build, so any difference of its own counts.
    EXPECT_GT(LargestDifference(again, file), 0.0)
        << how << ": the file renders the same every time, and this differs by up to " << LargestDifference(road, file);
    // Two seeded renders differ by a draw each, so the road may stray several times the file's own
    // spread; below -70 dBFS the two are the same sound whatever their seeds.
    EXPECT_LE(RmsDifference(road, file), std::max(16.0 * spread, 3e-4)) << how;
    EXPECT_GT(RmsDifference(initial, file), RmsDifference(road, file)) << how << ": nearer the initial sound";
}

double Peak(const std::vector<float>& samples)
{
    double peak = 0.0;
    for (float v : samples)
        peak = std::max(peak, std::fabs(double(v)));
    return peak;
}

// From the note on: before it a load's fade-in may still be running where a host's state restore
// has none.
size_t FirstDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = size_t(kNoteOnBlock) * size_t(kBlock); i < n; ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0)
            return i;
    return a.size() == b.size() ? std::string::npos : n;
}
}  // namespace

TEST(Vst2Programs, TheProgramListNamesTheProgramsOfBankZero)
{
    const std::vector<SProgram> programs = FactoryPrograms();
    ASSERT_GT(programs.size(), 5u);
    CHost host;
    CInstance instance(host);
    AEffect* effect = instance.Effect();
    ASSERT_NE(effect, nullptr);
    ASSERT_EQ(effect->numPrograms, static_cast<int32_t>(programs.size()));
    for (size_t i = 0; i < programs.size(); ++i)
    {
        const SText name = GetText(effect, kEffGetProgramNameIndexed, static_cast<int32_t>(i), 0, 31);
        EXPECT_EQ(name.result, 1) << i;
        EXPECT_EQ(name.text, programs[i].name.substr(0, 31)) << i;
    }
    EXPECT_EQ(GetText(effect, kEffGetProgramNameIndexed, effect->numPrograms, 0, 31).result, 0);
}

namespace
{
// The bank is checked in interleaved shards that run side by side.
constexpr int kProgramShards = 8;

// Offline, where a render is the same every time: every program of a shard chosen from the host's
// list, or reached by a MIDI program change given with the render's first block, sounds as its
// preset file does.
void CheckEveryProgram(bool byMidi, int shard)
{
    const std::vector<SProgram> programs = FactoryPrograms();
    ASSERT_GT(programs.size(), 5u);
    CHost host;
    host.SetProcessLevel(kOffline);
    std::vector<float> initial;
    {
        CInstance fresh(host);
        ASSERT_NE(fresh.Effect(), nullptr);
        initial = fresh.Play();
    }
    ASSERT_GT(Peak(initial), 0.001);
    for (size_t n = size_t(shard); n < programs.size(); n += kProgramShards)
    {
        SCOPED_TRACE(programs[n].name);
        ASSERT_FALSE(programs[n].file.empty());
        const std::vector<uint8_t> bytes = FileBytes(programs[n].file);
        std::vector<float> fromFile, fromList, fromMidi;
        std::vector<float> fileValues, listValues;
        {
            CInstance instance(host);
            std::vector<uint8_t> chunk = bytes;
            ASSERT_EQ(Dispatch(instance.Effect(), kEffSetChunk, 0, intptr_t(chunk.size()), chunk.data()),
                      intptr_t(chunk.size()));
            fromFile = instance.Play();
            fileValues = instance.Parameters();
        }

        {
            CInstance instance(host);
            host.ClearCalls();
            Dispatch(instance.Effect(), kEffSetProgram, 0, intptr_t(n));
            EXPECT_EQ(Dispatch(instance.Effect(), kEffGetProgram), intptr_t(n));
            EXPECT_EQ(GetText(instance.Effect(), kEffGetProgramName, 0, 0, 31).text, programs[n].name.substr(0, 31));
            // The host is told to refresh, and what it reads then is the new preset's.
            EXPECT_GE(host.Count(kMasterUpdateDisplay, instance.Effect()), 1);
            listValues = instance.Parameters();
            fromList = instance.Play();
            EXPECT_EQ(ChunkName(instance.Effect()), programs[n].name.substr(0, 31));
        }
        if (byMidi)
        {
            CInstance instance(host);
            // The change and the render at once: the first block is already the new sound's.
            fromMidi = instance.Play([&](int block) {
                return block == 0 ? std::vector<MidiEvent>{NoteEvent(0xC0, int(n), 0, 0)} : std::vector<MidiEvent>{};
            });
            EXPECT_EQ(ChunkName(instance.Effect()), programs[n].name.substr(0, 31));
        }
        EXPECT_NE(FirstDifference(fromFile, initial), std::string::npos) << "plays the initial sound";
        std::vector<float> again;
        const auto fileAgain = [&] {
            if (again.empty())
            {
                WaitForTheNextSecond();
                CInstance instance(host);
                std::vector<uint8_t> chunk = bytes;
                Dispatch(instance.Effect(), kEffSetChunk, 0, intptr_t(chunk.size()), chunk.data());
                again = instance.Play();
            }
            return again;
        };
        ExpectSameSound(fromList, fromFile, fileAgain, initial, "chosen from the list");
        if (byMidi)
            ExpectSameSound(fromMidi, fromFile, fileAgain, initial, "by a MIDI program change");
        EXPECT_EQ(listValues, fileValues);
    }
}
}  // namespace

class Vst2ProgramShards : public ::testing::TestWithParam<int>
{
};

TEST_P(Vst2ProgramShards, EveryProgramChosenFromTheListPlaysThePresetItsFileHolds)
{
    CheckEveryProgram(false, GetParam());
}

// The MIDI road loads on the engine's worker: the instance closes cleanly after it, too.
TEST_P(Vst2ProgramShards, EveryMidiProgramChangeOfflinePlaysThePresetItsFileHolds)
{
    CheckEveryProgram(true, GetParam());
}
INSTANTIATE_TEST_SUITE_P(Vst2Programs, Vst2ProgramShards, ::testing::Range(0, kProgramShards));

namespace
{
// A host that cannot tell its process level (it answers unknown) exports the way a freewheeling
// JACK session does: a few blocks at the playing pace, in which a MIDI program change arrives,
// then, some 50 ms later, the export's two-second preroll and the exported part, all called as
// fast as the blocks render.
constexpr int kUnknownLevel = 0;
constexpr int kPacedBlocks = 10, kChangeBlock = 6;
constexpr int kPrerollBlocks = (2 * 44100 + kBlock - 1) / kBlock;
constexpr int kExportBlock = kPacedBlocks + kPrerollBlocks;
constexpr int kExportBlocks = 24;

std::vector<float> ExportRender(CInstance& instance, int changeTo)
{
    std::vector<float> left;
    CAudioThread audio;
    const auto period = std::chrono::microseconds(int64_t(kBlock) * 1000000 / 44100);
    auto due = std::chrono::steady_clock::now();
    audio.Run(instance.Effect(), std::vector<int>(kExportBlock + kExportBlocks, kBlock),
              [&](int block) {
                  std::vector<MidiEvent> events;
                  if (block < kPacedBlocks)
                  {
                      // The device's pace: each block is asked for when it is due.
                      std::this_thread::sleep_until(due);
                      due += period;
                  }
                  if (block == kChangeBlock && changeTo >= 0)
                      events.push_back(NoteEvent(0xC0, changeTo, 0, 0));
                  if (block == kExportBlock)
                      events.push_back(NoteEvent(0x90, 57, 100, 0));
                  if (block == kExportBlock + 12)
                      events.push_back(NoteEvent(0x80, 57, 0, 0));
                  return events;
              },
              &left, nullptr);
    return std::vector<float>(left.begin() + std::ptrdiff_t(kExportBlock) * kBlock, left.end());
}

double Rms(const std::vector<float>& a, const std::vector<float>& b)
{
    double sum = 0.0;
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        sum += (double(a[i]) - double(b[i])) * (double(a[i]) - double(b[i]));
    return n ? std::sqrt(sum / double(n)) : 0.0;
}
}  // namespace

// The program change reaches the render just before the export starts, while its load still
// runs: the exported part plays the new sound from its first note, as the same program chosen
// before the render does, not a load's silence or the old sound.
TEST(Vst2Programs, AnExportByAHostThatCannotTellItsLevelPlaysTheChangedProgramFromTheFirstNote)
{
    const std::vector<SProgram> programs = FactoryPrograms();
    ASSERT_GT(programs.size(), 12u);
    const int program = 11;
    CHost host;
    host.SetProcessLevel(kUnknownLevel);
    std::vector<float> initial, chosen, changed;
    {
        CInstance instance(host);
        ASSERT_NE(instance.Effect(), nullptr);
        initial = ExportRender(instance, -1);
    }
    {
        CInstance instance(host);
        Dispatch(instance.Effect(), kEffSetProgram, 0, program);
        chosen = ExportRender(instance, -1);
    }
    {
        CInstance instance(host);
        changed = ExportRender(instance, program);
        EXPECT_EQ(ChunkName(instance.Effect()), programs[size_t(program)].name.substr(0, 31));
    }
    const double sound = Rms(chosen, std::vector<float>(chosen.size(), 0.0f));
    ASSERT_GT(sound, 1e-3);
    ASSERT_GT(Rms(chosen, initial), 0.5 * sound) << "the program sounds like the initial sound";
    // The first note's opening blocks already sound.
    const std::vector<float> opening(changed.begin(), changed.begin() + 4 * kBlock);
    EXPECT_GT(Peak(opening), 0.1 * Peak(std::vector<float>(chosen.begin(), chosen.begin() + 4 * kBlock)))
        << "the export begins inside the load";
    // Its oscillators and modulators started at another moment than the chosen program's: the
    // same sound, though not the same samples.
    EXPECT_LT(Rms(changed, chosen), 0.5 * Rms(changed, initial)) << "the export does not play the new sound";
}
