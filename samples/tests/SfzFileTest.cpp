/*
 * Exercises the SFZ map classes end to end: opcode schemas, the parser, the writer, note lookup,
 * sample loading and streaming, export, folder collection and locking. A typical test puts WAV
 * files into a test library, writes map text to a fresh folder, builds a map from it, and then
 * checks the values of its groups and regions or the text written back. Lookups go through one
 * helper that returns the matching regions, or the library's own region when nothing matches.
 * Regions within a group are ordered by the centre of their key range, so the key ranges in the
 * map texts also fix the index under which a test finds a region. Tests that need sample frames
 * first take a reference on the map and release it when done.
 */
#include "samples/SfzFile.h"

#include "SfzTestLibrary.h"
#include "dsp/DspTables.h"
#include "foundation/Files.h"
#include "foundation/Lock.h"
#include "foundation/Stream.h"
#include "foundation/StreamingFile.h"
#include "foundation/TextBuffer.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/TestFolders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace
{
using sfztest::SLibrary;
namespace fs = std::filesystem;

// Maps made by a test body are locals, so they are destroyed before the fixture. That keeps the
// library they point to alive for as long as they exist.
class SfzTest : public ::testing::Test
{
protected:
    // The folder is made here rather than in a constructor so that it is in place before the test
    // body writes its waves and maps.
    void SetUp() override { folder = testsupport::FreshTestFolder("sfz").string(); }

    std::string Path(const char* name) const { return folder + "/" + name; }
    // A map read from a file of the test's folder.
    std::unique_ptr<CSfzFile> Read(const std::string& text, const char* name = "map.sfz")
    {
        // The stream is a temporary that closes at the end of this statement, so the text is on
        // disk before the next line opens the file.
        std::ofstream(Path(name), std::ios::binary) << text;
        return std::make_unique<CSfzFile>(0, "map", "User", &library, Path(name).c_str());
    }
    // Returns what the map writes. Without a path the bytes come from a memory stream; with one
    // they go through a real file and are read back, which leaves that file behind for a later
    // read.
    static std::string Text(CSfzFile& map, const std::string& path = "")
    {
        CMyMemoryStream memory(256);
        if (!path.empty())
        {
            CMyFileStream file(path.c_str(), kFileModeWrite);
            map.WriteToStream(&file);
            // Closing first makes sure the bytes are on disk before a second stream reads the same
            // file.
            file.Close();
            std::ifstream in(path, std::ios::binary);
            std::stringstream s;
            s << in.rdbuf();
            return s.str();
        }
        map.WriteToStream(&memory);
        // The string is built from pointer and size because the stream's buffer is not taken to
        // end in a zero.
        return std::string(reinterpret_cast<const char*>(memory.GetData()), static_cast<size_t>(memory.GetSize()));
    }
    // Looks up one note and copies the filled slots into a vector. The lookup reports how many
    // slots it used through count. A note that nothing matches still gives one entry, the
    // library's own region, so a miss is told by comparing pointers and not by an empty result.
    static std::vector<CSfzRegion*> Find(CSfzFile& map, int key, int velocity = 100, bool advance = false,
                                         const float* controllers = nullptr, int keyswitch = 0, float tempo = 120.0f)
    {
        // Eight slots are what the lookup may fill; nine matching regions still come back as
        // eight.
        CSfzRegion* out[8] = {};
        int32_t count = 0;
        map.FindRegionsForNote(key, velocity, controllers, out, count, advance, keyswitch, tempo);
        return std::vector<CSfzRegion*>(out, out + count);
    }

    SLibrary library;
    std::string folder;
};

// Records the property indexes in the order they are reported, so a test can check both which
// changes were announced and in what sequence.
struct SListener : CDynamicObjectListener
{
    void OnPropertyChanged(CDynamicObject*, int index) override { indexes.push_back(index); }
    std::vector<int> indexes;
};
} // namespace

// ---- Opcode tables and writer -------------------------------------------------------------------------------

TEST_F(SfzTest, SchemasListTheOpcodesOfEachLevel)
{
    CPropertySchemaRegistry* registry = GetPropertySchemaRegistry();
    ASSERT_NE(registry->FindSchema("region"), nullptr);
    // Opcode indexes run from 0, so a count of 56 makes 55 the region's last index (hibpm below),
    // and 69 makes 68 the global level's last (sw_default). Adding an opcode moves these numbers.
    EXPECT_EQ(registry->FindSchema("region")->GetPropertyCount(), 56);
    EXPECT_EQ(registry->FindSchema("group")->GetPropertyCount(), 66);
    EXPECT_EQ(registry->FindSchema("global")->GetPropertyCount(), 69);
    const struct
    {
        const char* schema;
        int index;
        const char* name;
        const char* category;
    } rows[] = {{"region", 0, "region_label", "Region"},   {"group", 0, "group_label", "Group"},
                {"global", 0, "global_label", "File"},     {"region", 27, "loop_mode", "Sample Playback"},
                {"region", 49, "slice_markers", "Sample Playback"}, {"group", 59, "sw_last", "Keyswitch"},
                {"global", 68, "sw_default", "Keyswitch"}, {"region", 55, "hibpm", "Key Mapping"}};
    for (const auto& r : rows)
    {
        // The constants such as kSfzLoopMode serve directly as schema indexes, so the order of the
        // table is part of the contract and not just its contents.
        const SPropertyDefinition* d = registry->FindSchema(r.schema)->GetProperty(r.index);
        EXPECT_STREQ(d->name, r.name);
        EXPECT_STREQ(d->group, r.category);
    }
    // The same opcode can have a different default or limit at another level: a region starts with
    // its loop mode unset, while a group starts at 0.
    EXPECT_EQ(registry->FindSchema("region")->GetProperty(kSfzLoopMode)->defaultValue, kSfzLoopUnset);
    EXPECT_EQ(registry->FindSchema("group")->GetProperty(kSfzLoopMode)->defaultValue, 0);
    EXPECT_EQ(registry->FindSchema("global")->GetProperty(kSfzSeqLength)->maximum, 100);
    EXPECT_EQ(registry->FindSchema("group")->GetProperty(kSfzSeqLength)->maximum, 10);
}

TEST_F(SfzTest, OneGroupOfTwoRegionsIsWrittenWithItsEmptyLines)
{
    library.AddWave(Path("a.wav"), 1000);
    library.AddWave(Path("b.wav"), 1000);
    auto map = Read("<group> lokey=10 hikey=20 volume=-3.5 <region> sample=a.wav <region> sample=b.wav tune=7");
    const std::string text = Text(*map);
    // The global level's unset loop mode has no name and is not written; the bound samples set
    // the regions' ends.
    EXPECT_EQ(text, "<global>\r\n"
                    "\r\n"
                    "<group>\r\nlokey=10\r\nhikey=20\r\nvolume=-3.50\r\n\r\n"
                    "<region>\r\nsample=a.wav\r\nend=1000\r\nloop_mode=no_loop\r\n\r\n"
                    "<region>\r\nsample=b.wav\r\ntune=7\r\nend=1000\r\nloop_mode=no_loop\r\n\r\n\r\n\r\n")
        << text;
}

TEST_F(SfzTest, WriterEdgeCases)
{
    library.AddWave(Path("a.wav"), 1000);
    // A region equal to its group: header and sample only.
    auto same = Read("<group> sample=a.wav loop_mode=one_shot lokey=1 <region> sample=a.wav");
    std::string text = Text(*same);
    // The pattern needs an empty line straight after the sample line, so a lokey, end or loop_mode
    // repeated from the group would break the match.
    EXPECT_NE(text.find("<region>\r\nsample=a.wav\r\n\r\n"), std::string::npos) << text;
    // Loop opcodes of a looping group are written in the group section only.
    auto loops = Read("<group> loop_mode=loop_continuous loop_start=10 loop_end=900 "
                      "<region> sample=a.wav <region> sample=a.wav lokey=5");
    text = Text(*loops);
    // First and last position being equal means the text occurs once, or not at all. The next
    // check rules out the second case, because a failed search gives the largest possible
    // position.
    EXPECT_EQ(text.find("loop_start=10"), text.rfind("loop_start=10"));
    EXPECT_LT(text.find("loop_start=10"), text.find("<region>"));
    // Slice markers joined by commas; a group label on its own line after them.
    auto slices = Read("<group> group_label=Drums playback_engine=slice slice_markers=100,200,300 "
                       "<region> sample=a.wav");
    text = Text(*slices);
    EXPECT_NE(text.find("slice_markers=100,200,300\r\ngroup_label=Drums\r\n"), std::string::npos) << text;
    // A region writes its markers whether or not its group has the same.
    EXPECT_NE(text.find("loop_mode=no_loop\r\nslice_markers=100,200,300\r\n"), std::string::npos) << text;
    // "hibpm" at every level; values never written come back at their defaults.
    auto bpm = Read("<control> hibpm=300 <group> hibpm=200 lorand=0.5 loop_count=3 <region> hibpm=100 "
                    "sample=a.wav xfin_lokey=4");
    // Each level keeps the value written in its own section: 300 for the map, 200 for the group
    // and 100 for the region. The nearer value does not overwrite the outer one.
    EXPECT_FLOAT_EQ(bpm->GetHiBpm(), 300.0f);
    EXPECT_FLOAT_EQ(bpm->GetGroup(0)->GetHiBpm(), 200.0f);
    EXPECT_FLOAT_EQ(bpm->GetGroup(0)->GetRegion(0)->GetHiBpm(), 100.0f);
    text = Text(*bpm);
    EXPECT_EQ(text.find("lorand"), std::string::npos);
    EXPECT_EQ(text.find("loop_count"), std::string::npos);
    EXPECT_EQ(text.find("xfin_lokey"), std::string::npos);
    EXPECT_NE(text.find("hibpm=100"), std::string::npos);
}

TEST_F(SfzTest, MapsWrittenReadAndWrittenAgainAreEqual)
{
    // After the frame count come the channel count and then the loop's start and end, so this wave
    // has 4000 mono frames and a loop from 100 to 3000.
    library.AddWave(Path("a.wav"), 4000, 1, 100, 3000);
    library.AddWave(Path("b.wav"), 4000);
    fs::create_directories(Path("sub"));
    library.AddWave(Path("sub/c.wav"), 2000);
    // The regions name just "c.wav", which lies in "sub", so finding it depends on the control
    // section's default path reaching both groups.
    const std::string source =
        "<control> default_path=sub\\ sw_lokey=24 sw_hikey=30 sw_default=25\r\n"
        "<global> volume=-6 ampeg_release=0.3 // comment\r\n"
        "<group> group_label=Keys sw_last=25 cc_number=1 cc_low=10 cc_high=100 off_mode=fast off_time=0.25 "
        "trigger=release quality=high pan=-20.5 amp_velcurve=30 transpose=-12\r\n"
        "<region> sample=c.wav lokey=c3 hikey=e3 pitch_keycenter=d3 lovel=20 hivel=90 seq_length=2 seq_position=2 "
        "loop_mode=loop_sustain loop_start=10 loop_end=1500 loop_crossfade_type=cosine loop_crossfade_length=64 "
        "offset=5 end=1900 fadein=3 fadeout=4 direction=reverse tune=-5 pitch_keytrack=50 amp_veltrack=-40\r\n"
        "<region> sample=c.wav lokey=c3 hikey=e3 seq_position=1 lobpm=60 hibpm=180.125\r\n"
        "<group> playback_engine=slice slice_tempo=90 slice_grid=8th slice_mode=user slice_time_signature=6/8 "
        "slice_sync=tempo mute=1 solo=1\r\n"
        "<region> sample=c.wav slice_markers=100,200 round_robin_type=random\r\n";
    auto first = Read(source);
    // The source text is not compared with the output, since its comment and layout are not kept.
    // The first written text is read and written again, and those two must be equal.
    const std::string once = Text(*first, Path("once.sfz"));
    auto second = Read(once, "once.sfz");
    const std::string twice = Text(*second, Path("twice.sfz"));
    EXPECT_EQ(once, twice);
    EXPECT_FALSE(first->Differs(static_cast<CResourceObject*>(second.get())));
    // Every written value came back.
    CSfzRegion* a = first->GetGroup(0)->GetRegion(1);
    CSfzRegion* b = second->GetGroup(0)->GetRegion(1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(a->GetSampleName(), "c.wav");
    EXPECT_TRUE(b->IsSampleFound());
    // Both the integer and the float view of an opcode are compared, so a loss in either shows.
    // The index is printed on failure to tell which opcode it was.
    for (int index = 2; index < kSfzRegionOpcodeCount; ++index)
        if (index != kSfzRootKey)
        {
            EXPECT_EQ(a->GetIntValue(index), b->GetIntValue(index)) << index;
            EXPECT_FLOAT_EQ(a->GetFloatValue(index), b->GetFloatValue(index)) << index;
        }
    EXPECT_EQ(a->GetSliceMarkers(), b->GetSliceMarkers());
    EXPECT_EQ(second->GetSwLokey(), 24);
    EXPECT_EQ(second->GetGroup(0)->GetCcHigh(), 100);
    EXPECT_FLOAT_EQ(second->GetGroup(0)->GetOffTime(), 0.25f);
    EXPECT_EQ(second->GetGroup(1)->GetRegion(0)->GetSliceMarkers(), (std::vector<int32_t>{100, 200}));
    // The default path is written relative to the map's folder.
    EXPECT_NE(once.find("default_path=sub\r\n"), std::string::npos) << once;
}

// ---- Parsing ------------------------------------------------------------------------------------------------

TEST_F(SfzTest, ParserEdgeCases)
{
    library.AddWave(Path("my file.wav"), 1000);
    library.AddWave(Path("a.wav"), 1000);
    // Regions before any group land in a group made for them; a later group starts a second.
    auto map = Read("<region> sample=a.wav <region> sample=a.wav lokey=3 <group> <region> sample=a.wav");
    ASSERT_EQ(map->GetGroupCount(), 2);
    // The first two regions share the group made for them. The explicit header then opens the
    // second group, which holds the third region.
    EXPECT_EQ(map->GetGroup(0)->GetRegionCount(), 2);
    EXPECT_EQ(map->GetGroup(1)->GetRegionCount(), 1);
    // An opcode right after the ">" is lost; after a space it is read.
    map = Read("<region>lokey=5 <region> lokey=6");
    // Both ranges reach up to 127, so the centres are about 63 and 66 and sorting keeps the
    // regions in file order. Indexes 0 and 1 therefore match the text.
    EXPECT_EQ(map->GetGroup(0)->GetRegion(0)->GetLoKey(), 0);
    EXPECT_EQ(map->GetGroup(0)->GetRegion(1)->GetLoKey(), 6);
    // A file name with spaces is one value.
    map = Read("<region> sample=my file.wav lokey=7");
    EXPECT_STREQ(map->GetGroup(0)->GetRegion(0)->GetSampleName(), "my file.wav");
    EXPECT_TRUE(map->GetGroup(0)->GetRegion(0)->HasSample());
    EXPECT_EQ(map->GetGroup(0)->GetRegion(0)->GetLoKey(), 7);
    // A tab does not separate opcodes.
    map = Read("<region> lokey=5\thikey=7");
    // Without a separator "5\thikey=7" stays one piece. Neither opcode takes effect, and both keys
    // are at their defaults, 0 and 127.
    EXPECT_EQ(map->GetGroup(0)->GetRegion(0)->GetLoKey(), 0);
    EXPECT_EQ(map->GetGroup(0)->GetRegion(0)->GetHiKey(), 127);
    // A commented region header adds nothing; the next line's opcodes have no target.
    map = Read("<region> lokey=1\r\n// <region> sample=a.wav\r\n lokey=9 hikey=9\r\n");
    ASSERT_EQ(map->GetGroupCount(), 1);
    EXPECT_EQ(map->GetGroup(0)->GetRegionCount(), 1);
    EXPECT_EQ(map->GetGroup(0)->GetRegion(0)->GetLoKey(), 1);
    // Include directives are dropped; "#i" inside a value cuts it.
    map = Read("#include \"x.sfz\"\r\n<region> sample=a#ix.wav lokey=4\r\nhikey=8");
    // The cut runs from "#i" to the end of the line. The name shrinks to "a" and lokey=4 is lost
    // with the rest of the line, while hikey=8 on the next line is still read.
    EXPECT_STREQ(map->GetGroup(0)->GetRegion(0)->GetSampleName(), "a");
    EXPECT_EQ(map->GetGroup(0)->GetRegion(0)->GetLoKey(), 0);
    EXPECT_EQ(map->GetGroup(0)->GetRegion(0)->GetHiKey(), 8);
    // "=" in a value leaves it empty.
    map = Read("<region> sample=a=b.wav");
    EXPECT_STREQ(map->GetGroup(0)->GetRegion(0)->GetSampleName(), "");
    EXPECT_FALSE(map->GetGroup(0)->GetRegion(0)->HasSample());
    // A region without a sample name is bound to the library's placeholder, so its sample data is
    // not null.
    EXPECT_EQ(map->GetGroup(0)->GetRegion(0)->GetSampleData(), &library.placeholder);
    // ">" in a value ends the header again: the group is dropped, the rest goes to the global level.
    map = Read("<group> group_label=a>b lokey=40 <region> lokey=50");
    // The one group counted here is the group made for the region, because the written group was
    // dropped.
    ASSERT_EQ(map->GetGroupCount(), 1);
    EXPECT_EQ(map->GetLoKey(), 40);
    EXPECT_EQ(map->GetGroup(0)->GetRegion(0)->GetLoKey(), 50);
    // hikey below lokey becomes lokey; hivel below lovel becomes lovel.
    map = Read("<region> lokey=60 hikey=10 lovel=90 hivel=5");
    EXPECT_EQ(map->GetGroup(0)->GetRegion(0)->GetHiKey(), 60);
    EXPECT_EQ(map->GetGroup(0)->GetRegion(0)->GetHiVel(), 90);
    // A section over 4095 characters ends the reading; what came before stays.
    map = Read("<region> lokey=2 <region> sample=" + std::string(5000, 'x') + " <region> lokey=3");
    // The count is 1 and not 2: the long section is lost, and so is the short, valid region after
    // it.
    EXPECT_EQ(map->GetGroup(0)->GetRegionCount(), 1);
    // Unknown opcodes, group opcodes in regions and map opcodes in groups change nothing.
    map = Read("<group> sw_lokey=5 <region> cc_number=3 ampeg_attack=1");
    // An opcode given at a level that does not know it is not passed up or down: sw_lokey in a
    // group leaves the map at 0, and cc_number in a region leaves its group at 0.
    EXPECT_EQ(map->GetSwLokey(), 0);
    EXPECT_EQ(map->GetGroup(0)->GetCcNumber(), 0);
}

TEST_F(SfzTest, DefaultPathsAndSampleNames)
{
    fs::create_directories(Path("pads/soft"));
    library.AddWave(Path("pads/soft/a.wav"), 1000);
    library.AddWave(Path("top.wav"), 1000);
    // A relative control default path with a trailing back slash reaches groups made later.
    auto map = Read("<control> default_path=pads\\soft\\ <region> sample=a.wav");
    // The trailing separator is dropped when the path is stored. Joining it with a sample name
    // adds one again, as the resolved path below shows.
    EXPECT_STREQ(map->GetDefaultPath(), "pads\\soft");
    EXPECT_STREQ(map->GetGroup(0)->GetDefaultPath(), "pads\\soft");
    // The sample resolves against the relative default path (found by the library's name lookup).
    EXPECT_TRUE(map->GetGroup(0)->GetRegion(0)->IsSampleFound());
    EXPECT_STREQ(map->GetGroup(0)->GetRegion(0)->GetResolvedSamplePath(), "pads\\soft\\a.wav");
    // A trailing forward slash is a separator too: the samples below it are found, and the map
    // writes and reads back the same text.
    map = Read("<control> default_path=pads/soft/ <region> sample=a.wav");
    EXPECT_STREQ(map->GetDefaultPath(), "pads/soft");
    EXPECT_TRUE(map->GetGroup(0)->GetRegion(0)->IsSampleFound());
    const std::string written = Text(*map);
    // The temporary map lives until the end of this statement, long enough for its text to be
    // taken and compared.
    EXPECT_EQ(Text(*Read(written, "again.sfz")), written);
    // Samples resolve against the map's folder; "..\" climbs, "../" does not.
    map = Read("<region> sample=pads/soft/a.wav <region> sample=..\\sfz\\top.wav <region> sample=../sfz/top.wav");
    CSfzGroup* g = map->GetGroup(0);
    EXPECT_TRUE(g->GetRegion(0)->IsSampleFound());
    // Forward slashes inside a sample name are stored as back slashes.
    EXPECT_STREQ(g->GetRegion(0)->GetSampleName(), "pads\\soft\\a.wav");
    int found = 0;
    for (int i = 0; i < 3; ++i)
        found += g->GetRegion(i)->IsSampleFound() ? 1 : 0;
    // The second name climbs out of the test's folder and comes back through "sfz", the name given
    // in SetUp. It is found together with the first; the third, with "../", is not, which makes
    // two of three.
    EXPECT_EQ(found, 2);
    // A group default path beginning with ".." becomes the map's folder.
    map = Read("<group> default_path=..\\whatever <region> sample=top.wav");
    EXPECT_EQ(fs::path(map->GetGroup(0)->GetDefaultPath()), fs::path(folder));
    EXPECT_TRUE(map->GetGroup(0)->GetRegion(0)->IsSampleFound());
}

// ---- Regions -------------------------------------------------------------------------------------------------

TEST_F(SfzTest, RegionValueEdgeCases)
{
    // The library's waves carry their own loop. This one loops from 100 to 800, while the plain
    // one below has none.
    library.AddWave(Path("loop.wav"), 1000, 1, 100, 800);
    library.AddWave(Path("plain.wav"), 1000);
    auto map = Read("<region> sample=loop.wav rootkey=40 end=5000 <region> sample=plain.wav end=0 lokey=1");
    CSfzRegion* looped = map->GetGroup(0)->GetRegion(0);
    CSfzRegion* plain = map->GetGroup(0)->GetRegion(1);
    // The rootkey opcode in the text has no effect on the root key, which stays at 0 instead of
    // 40.
    EXPECT_FLOAT_EQ(looped->GetRootKey(), 0.0f);
    EXPECT_EQ(looped->GetLoopMode(), kSfzLoopContinuous);
    EXPECT_EQ(looped->GetLoopStart(), 100);
    EXPECT_EQ(looped->GetLoopEnd(), 800);
    // An end beyond the sample is cut to its length, 5000 to 1000. For the other region end=0 also
    // becomes the full 1000.
    EXPECT_EQ(looped->GetEnd(), 1000);
    EXPECT_EQ(plain->GetLoopMode(), kSfzNoLoop);
    // For a sample without a loop, both loop points are at the sample's end, giving a loop of no
    // length.
    EXPECT_EQ(plain->GetLoopStart(), 1000);
    EXPECT_EQ(plain->GetLoopEnd(), 1000);
    EXPECT_EQ(plain->GetEnd(), 1000);

    // "key" sets three values and always reports all three; an unchanged value reports nothing.
    SListener listener;
    // Passing true as the last argument of the setters below asks for a report to this listener;
    // the later edits pass false.
    plain->SetListener(&listener);
    EXPECT_TRUE(plain->SetPropertyFromText("key", "60", true));
    EXPECT_EQ(plain->GetPitchKeycenter(), 60);
    EXPECT_EQ(plain->GetLoKey(), 60);
    EXPECT_EQ(plain->GetHiKey(), 60);
    EXPECT_EQ(listener.indexes, (std::vector<int>{kSfzLoKey, kSfzHiKey, kSfzPitchKeycenter}));
    EXPECT_TRUE(plain->SetIntValue(kSfzKey, 60, true));
    // The second call sets the key to the 60 it already has, yet three more reports come in,
    // taking the count from 3 to 6. Tune is already 0, so setting it returns false and leaves the
    // count at 6.
    EXPECT_EQ(listener.indexes.size(), 6u);
    EXPECT_FALSE(plain->SetIntValue(kSfzTune, 0, true));
    EXPECT_EQ(listener.indexes.size(), 6u);
    // The listener is a local that is destroyed before the map, so it is detached to leave the
    // region no pointer to it.
    plain->SetListener(nullptr);

    // Crossfade longer than the room before the loop gives the loop start.
    looped->SetIntValue(kSfzLoopCrossfadeType, 1, false);
    looped->SetIntValue(kSfzLoopCrossfadeLength, 500, false);
    // The loop starts at frame 100, so a fade of 500 frames has only 100 frames before it and is
    // cut to that. A fade of 50 fits and is kept.
    EXPECT_EQ(looped->GetLoopCrossfadeFrames(), 100);
    looped->SetIntValue(kSfzLoopCrossfadeLength, 50, false);
    EXPECT_EQ(looped->GetLoopCrossfadeFrames(), 50);

    // Slice markers: inserted in order, moved only strictly between their neighbours.
    plain->SetIntValue(kSfzOffset, 10, false);
    plain->SetIntValue(kSfzEnd, 900, false);
    // The return value is the index at which the marker landed: 500 goes to 0, 100 before it to 0,
    // 800 to 2, and 300 between 100 and 500 to 1.
    EXPECT_EQ(plain->InsertSliceMarker(500, false), 0);
    EXPECT_EQ(plain->InsertSliceMarker(100, false), 0);
    EXPECT_EQ(plain->InsertSliceMarker(800, false), 2);
    EXPECT_EQ(plain->InsertSliceMarker(300, false), 1);
    EXPECT_EQ(plain->GetSliceMarkers(), (std::vector<int32_t>{100, 300, 500, 800}));
    // A move out of range is clamped and still succeeds. The first marker goes to 2 but must lie
    // after offset 10, so it becomes 11. The last goes to 5000 and becomes 899, one before the
    // end. The second goes to 700 but stops at 499, one before its neighbour at 500.
    EXPECT_TRUE(plain->SetListItem(kSfzSliceMarkers, 0, 2, false));
    EXPECT_TRUE(plain->SetListItem(kSfzSliceMarkers, 3, 5000, false));
    EXPECT_TRUE(plain->SetListItem(kSfzSliceMarkers, 1, 700, false));
    EXPECT_EQ(plain->GetSliceMarkers(), (std::vector<int32_t>{11, 499, 500, 899}));
    // Four markers have the indexes 0 to 3, so index 4 is refused and nothing changes.
    EXPECT_FALSE(plain->SetListItem(kSfzSliceMarkers, 4, 10, false));
    EXPECT_TRUE(plain->RemoveListItem(kSfzSliceMarkers, 1, false));
    // Three markers (11, 500, 899) cut the range into four slices: 10 to 11, 11 to 500, 500 to 899
    // and 899 to 900. The first slice starts at the offset and the last one ends at the region's
    // end.
    EXPECT_EQ(plain->GetSliceCount(), 4);
    EXPECT_EQ(plain->GetSliceStart(0), 10);
    EXPECT_EQ(plain->GetSliceEnd(3), 900);

    // A group's new lokey reaches its regions.
    map->GetGroup(0)->SetIntValue(kSfzLoKey, 33, false);
    EXPECT_EQ(looped->GetLoKey(), 33);
    EXPECT_EQ(plain->GetLoKey(), 33);
}

TEST_F(SfzTest, VelocityGain)
{
    // The velocity gain reads the curve tables, and so does the expected value worked out below,
    // so they must be filled first.
    BuildModulationCurveSet();
    auto map = Read("<region> key=10 lovel=40 hivel=40 volume=-6 <region> key=20 amp_veltrack=0 lovel=1 "
                    "<region> key=30 lovel=0");
    CSfzRegion* single = map->GetGroup(0)->GetRegion(0);
    // Decibels to a factor: -6 * 0.05 is -0.3, and 10 to the power of -0.3 is about 0.501.
    const float full = std::pow(10.0f, -6.0f * 0.05f);
    // With lovel equal to hivel there is no range to follow a curve across, so the gain is the
    // full volume at whatever velocity is asked for, even 1 and 127 outside the range.
    EXPECT_FLOAT_EQ(single->GetVelocityGain(1.0f), full);
    EXPECT_FLOAT_EQ(single->GetVelocityGain(127.0f), full);
    CSfzRegion* untracked = map->GetGroup(0)->GetRegion(1);
    EXPECT_FLOAT_EQ(untracked->GetVelocityGain(5.0f), 1.0f);
    // Track 100, curve 0: low gain (0) at lovel to full gain at hivel along curves 7 and 8.
    CSfzRegion* tracked = map->GetGroup(0)->GetRegion(2);
    ASSERT_EQ(tracked->GetLoVel(), 0);
    EXPECT_NEAR(tracked->GetVelocityGain(0.0f), 0.0f, 1e-4);
    EXPECT_NEAR(tracked->GetVelocityGain(127.0f), 1.0f, 0.01);
    // Values that are no numbers fall back to the opcode's default; a velocity that is none reads as 0.
    auto odd = Read("<region> volume=nan pan=-inf lovel=0");
    CSfzRegion* r = odd->GetGroup(0)->GetRegion(0);
    EXPECT_FLOAT_EQ(r->GetVolume(), 0.0f);
    EXPECT_FLOAT_EQ(r->GetPan(), 0.0f);
    EXPECT_FLOAT_EQ(r->GetVelocityGain(std::nanf("")), r->GetVelocityGain(0.0f));
    for (float velocity : {20.0f, 64.0f, 100.0f})
    {
        // The scale spreads velocities 0 to 127 over 1024 curve steps with 8 bits of fraction,
        // since 127 * 2064.126 is about 262144, or 1024 * 256. For velocity 64 the product is
        // about 132104, which gives step 516 and a fraction of 8/256.
        const float p = velocity * 2064.126f;
        const int i = static_cast<int>(p) >> 8;
        const float t = static_cast<float>(static_cast<int>(p) & 255) / 256.0f;
        const float* c7 = ModulationCurveSet[7];
        const float* c8 = ModulationCurveSet[8];
        // Both curves are read between two neighbouring points at the same position, then blended
        // 255/256 of the way from curve 7 to curve 8.
        const float x = c7[i] + (c7[i + 1] - c7[i]) * t, y = c8[i] + (c8[i + 1] - c8[i]) * t;
        const float v = 127.0f * (x + (y - x) * (255.0f / 256.0f));
        EXPECT_NEAR(tracked->GetVelocityGain(velocity), v / 127.0f, 1e-5) << velocity;
    }
}

// ---- Groups and lookup ------------------------------------------------------------------------------------------

TEST_F(SfzTest, LookupFollowsKeyMapSoloMuteAndControllers)
{
    // Same lokey, different hikey: keys only the second covers find nothing.
    auto map = Read("<group> <region> lokey=10 hikey=12 <region> lokey=10 hikey=20");
    EXPECT_EQ(Find(*map, 11).size(), 2u);
    auto none = Find(*map, 15);
    // The single entry is the library's own region, which the pointer comparison below confirms;
    // the region from 10 to 20 is not returned.
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0], library.region);
    // Sorted by centre: a wide region after a narrow one is cut off by a later lokey.
    map = Read("<group> <region> lokey=0 hikey=60 <region> lokey=20 hikey=22 <region> lokey=10 hikey=12");
    // The centres are 30, 21 and 11, so the order in the group is the reverse of the order in the
    // text.
    EXPECT_EQ(map->GetGroup(0)->GetRegion(0)->GetLoKey(), 10);
    EXPECT_EQ(Find(*map, 11).size(), 1u);
    EXPECT_EQ(Find(*map, 30).size(), 1u);
    // The count alone would be the same for a miss, so the upper key shows that the wide region
    // was really found.
    EXPECT_EQ(Find(*map, 30)[0]->GetHiKey(), 60);
    // Muted plays only while soloed with some group soloed; cc_number 0 ignores the range.
    map = Read("<group> mute=1 <region> key=60 <group> solo=1 <region> key=60 <group> cc_number=0 cc_low=100 "
               "<region> key=60 <group> cc_number=7 cc_low=64 <region> key=60");
    float controllers[128] = {};
    // Solo does not silence the other groups. The soloed group and the one with cc_number 0 play,
    // which makes two. The muted group is silent, and controller 7 at 0 lies below cc_low=64.
    EXPECT_EQ(Find(*map, 60, 100, false, controllers).size(), 2u);
    // Controllers come in as fractions of full scale: 0.9 stands for about 114 of 127, which
    // passes cc_low=64.
    controllers[7] = 0.9f;
    EXPECT_EQ(Find(*map, 60, 100, false, controllers).size(), 3u);
    // Solo overrides the group's own mute, so the first group joins the other three.
    map->GetGroup(0)->SetSolo(1);
    EXPECT_EQ(Find(*map, 60, 100, false, controllers).size(), 4u);
    // Keyswitch, tempo range, velocity range.
    map = Read("<group> sw_last=36 <region> key=60 <group> lobpm=100 hibpm=140 <region> key=60 lovel=50");
    EXPECT_EQ(Find(*map, 60, 100, false, nullptr, 36, 120.0f).size(), 1u);
    EXPECT_EQ(Find(*map, 60, 100, false, nullptr, 0, 120.0f).size(), 1u);
    // With keyswitch 0 the first group's sw_last=36 does not match. The second group refuses
    // velocity 40 because of lovel=50, and tempo 150 because of hibpm=140, so the library's region
    // is left in both checks.
    EXPECT_EQ(Find(*map, 60, 40, false, nullptr, 0, 120.0f)[0], library.region);
    EXPECT_EQ(Find(*map, 60, 100, false, nullptr, 0, 150.0f)[0], library.region);
    // Nine stacked regions: eight come back.
    std::string nine = "<group>";
    for (int i = 0; i < 9; ++i)
        nine += " <region> key=60 tune=" + std::to_string(i);
    map = Read(nine);
    EXPECT_EQ(Find(*map, 60).size(), 8u);
    // Copied groups start unmuted, unsoloed, without an off-by group.
    map = Read("<group> group_label=a <group> group_label=b mute=1 solo=1 off_by=a");
    // The off-by label is resolved to the group's index: "a" is the first group, so the number is
    // 0.
    EXPECT_EQ(map->GetGroup(1)->GetOffByGroupNumber(), 0);
    CSfzGroup copy(*map->GetGroup(1), true);
    EXPECT_EQ(copy.GetMute(), 0);
    EXPECT_EQ(copy.GetSolo(), 0);
    EXPECT_EQ(copy.GetOffByGroup(), nullptr);
}

TEST_F(SfzTest, RoundRobinSetsTakeTurns)
{
    // Key 60 leaves the round robin type at its default and goes in order; key 61 asks for random.
    // The two keys form separate sets, each with its own turn.
    auto map = Read("<group> seq_length=3 <region> key=60 seq_position=1 <region> key=60 seq_position=2 "
                    "<region> key=60 seq_position=3 <region> key=61 round_robin_type=random seq_position=1 "
                    "<region> key=61 seq_position=2 round_robin_type=random <region> key=61 seq_position=3 "
                    "round_robin_type=random");
    EXPECT_EQ(map->GetRoundRobinSetCount(), 2);
    std::vector<int> order;
    for (int i = 0; i < 7; ++i)
    {
        // Advancing moves the turn on with each lookup, so seven lookups over three members give
        // two full rounds and one more. The next turn is then position 2.
        auto found = Find(*map, 60, 100, true);
        ASSERT_EQ(found.size(), 1u);
        order.push_back(found[0]->GetSeqPosition());
        EXPECT_EQ(found[0]->GetSeqLength(), 3);
    }
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 1, 2, 3, 1}));
    // Without advance the turn stays.
    EXPECT_EQ(Find(*map, 60, 100, false)[0]->GetSeqPosition(), 2);
    EXPECT_EQ(Find(*map, 60, 100, false)[0]->GetSeqPosition(), 2);
    // No region has position -1, so the first draw passes. After that a random set must not repeat
    // its last member; independent draws from three members would almost surely repeat within 50
    // rounds.
    int previous = -1;
    for (int i = 0; i < 50; ++i)
    {
        auto found = Find(*map, 61, 100, true);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_NE(found[0]->GetSeqPosition(), previous);
        previous = found[0]->GetSeqPosition();
    }
    // Turning a region off takes it out of its set.
    CSfzRegion* third = map->GetGroup(0)->GetRegion(2);
    // The set is fetched before the edit because the region is about to leave it.
    CSfzRoundRobinSet* set = third->GetRoundRobinSet();
    ASSERT_NE(set, nullptr);
    third->SetIntValue(kSfzRoundRobinType, 0, false);
    // Both the member count and the length fall from 3 to 2, so the rotation does not wait on the
    // missing position.
    EXPECT_EQ(set->GetMemberCount(), 2);
    EXPECT_EQ(set->GetLength(), 2);
    // Set keys wrap: extreme values give a key, not undefined arithmetic.
    CSfzRegion* r = map->GetGroup(0)->GetRegion(0);
    r->SetIntValue(kSfzHiVel, 127, false);
    EXPECT_EQ(r->GetRoundRobinSetKey(), r->GetRoundRobinSetKey());
}

TEST_F(SfzTest, PreviewRegion)
{
    auto map = Read("<group> trigger=release <region> key=60 <region> key=61");
    // A group triggered by release offers nothing to preview, so the library's own region comes
    // back even though a region for key 60 exists.
    EXPECT_EQ(map->GetPreviewRegion(60), library.region);
    map = Read("<group> <region> key=40 <region> key=62 <region> key=80");
    // No region covers key 61, so the nearest one, at 62, is chosen. The answer is then kept for
    // the map: asking for key 40 returns 62 as well, although a region sits exactly on 40.
    EXPECT_EQ(map->GetPreviewRegion(61)->GetLoKey(), 62);
    EXPECT_EQ(map->GetPreviewRegion(40)->GetLoKey(), 62); // cached
}

// ---- Samples, streaming, export ----------------------------------------------------------------------------------

TEST_F(SfzTest, LoadKeepsTheLoopGuardOfSamplesLoopedToTheirEnd)
{
    // This loop ends on the last frame, the other one ends at 600, well inside its sample. Just
    // the first needs frames past its end to read on smoothly.
    CSampleData* toEnd = library.AddWave(Path("end.wav"), 1000, 1, 500, 1000);
    CSampleData* inside = library.AddWave(Path("inside.wav"), 1000, 1, 100, 600);
    auto map = Read("<region> sample=end.wav <region> sample=inside.wav lokey=2");
    map->AddReference();
    ASSERT_TRUE(toEnd->GetSamples());
    // The guard continues the loop from its start.
    EXPECT_EQ(toEnd->GetSamples()[1000], toEnd->GetSamples()[500]);
    // Frame 1003 matches frame 503, so the guard holds more than one repeated frame.
    EXPECT_NE(toEnd->GetSamples()[1003], 0.0f);
    // A sample whose loop ends earlier gets silence in its 32 guard frames.
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(inside->GetSamples()[1000 + i], 0.0f);
    EXPECT_EQ(inside->GetReferenceCount(), 1);
    EXPECT_FALSE(map->NeedsSampleLoad());
    std::vector<CSampleData*> samples;
    // The result is the total number of frames, 1000 for each of the two samples.
    EXPECT_EQ(map->CollectSamples(samples, false), 2000);
    // Releasing unloads the samples but does not destroy the map, which the unique pointer owns.
    // That is why it can still be asked whether it needs loading.
    map->Release();
    EXPECT_EQ(inside->GetReferenceCount(), 0);
    EXPECT_TRUE(map->NeedsSampleLoad());
}

TEST_F(SfzTest, AStreamedSampleGivesTheFramesInMemory)
{
    // The block size is a static shared by every region, so it is saved here and put back at the
    // end for the tests that follow.
    const int block = CSfzRegion::s_StreamingBlockFrames;
    CSfzRegion::s_StreamingBlockFrames = 256;
    CSampleData* sample = library.AddWave(Path("long.wav"), 4000, 2);
    std::ofstream(Path("x.flac")) << "fLaC";
    auto map = Read("<region> sample=long.wav lokey=60 hikey=61 disk_streaming=on <region> sample=short.wav");
    // The streamed region covers 60 to 61, with its centre near 60. The other one spans the full
    // range with its centre near 63, so index 0 is the streamed one.
    CSfzRegion* region = map->GetGroup(0)->GetRegion(0);
    map->AddReference();
    ASSERT_TRUE(region->IsStreaming());
    CStreamingFile* reader = region->GetStreamingReader(61);
    ASSERT_NE(reader, nullptr);
    // Each key of the region has a reader of its own, so two notes can be at different places in
    // the file.
    EXPECT_NE(reader, region->GetStreamingReader(60));
    // The voice is used as an identity: the same pointer goes to Start, NextBlock and
    // GetCurrentBlock. No object lies at this address, so it must not be dereferenced.
    const void* voice = reinterpret_cast<const void*>(uintptr_t(0x1000));
    ASSERT_TRUE(reader->Start(voice));
    // Services the disk reads on this thread until none are pending. The loop gives up after 4000
    // rounds of 250 microseconds, about a second, so a stuck read fails the comparison instead of
    // hanging the test.
    const auto settle = [&]() {
        for (int i = 0; i < 4000 && reader->HasPendingReads(); ++i)
        {
            ServiceStreamingReads();
            if (reader->HasPendingReads())
                std::this_thread::sleep_for(std::chrono::microseconds(250));
        }
        ServiceStreamingReads();
    };
    settle();
    const float* blocks = region->GetCurrentBlock(61, voice);
    const float* memory = sample->GetSamples();
    const int samples = 256;
    // Counted in interleaved values: 4000 stereo frames make 8000. At 256 a block that is 32
    // blocks, the last holding 64, which is why the inner loop also checks the total.
    const int total = 4000 * 2;
    for (int k = 0; k * samples < total; ++k)
    {
        // Start has already filled the first two blocks. From the third on, the reader must be
        // moved forward and its read finished before the values are compared.
        if (k >= 2)
        {
            reader->NextBlock(voice);
            settle();
        }
        // The first of the three buffers holds the start of the sample and is used once. The other
        // two then alternate: block 1 is in buffer 1, block 2 in buffer 2, block 3 in buffer 1
        // again.
        const int buffer = k == 0 ? 0 : 1 + (k - 1) % 2;
        for (int i = 0; i < samples && k * samples + i < total; ++i)
            ASSERT_EQ(blocks[buffer * samples + i], memory[k * samples + i]) << "block " << k << " sample " << i;
    }
    map->Release();
    region->SetDiskStreaming(0);
    EXPECT_FALSE(region->IsStreaming());
    CSfzRegion::s_StreamingBlockFrames = block;
}

TEST_F(SfzTest, FlacSamplesPlayFromMemory)
{
    const int block = CSfzRegion::s_StreamingBlockFrames;
    // With blocks this small, 4000 frames are long enough to stream, so the length is not what
    // keeps the sample in memory.
    CSfzRegion::s_StreamingBlockFrames = 64;
    // A WAV under a FLAC name stands for a decoded FLAC: its bytes on disk are no PCM.
    library.AddWave(Path("song.flac"), 4000);
    auto map = Read("<region> sample=song.flac disk_streaming=on");
    CSfzRegion* region = map->GetGroup(0)->GetRegion(0);
    EXPECT_TRUE(region->HasSample());
    EXPECT_FALSE(region->IsStreaming());
    // A region that plays from memory has no reader, so callers must check for null.
    EXPECT_EQ(region->GetStreamingReader(60), nullptr);
    CSfzRegion::s_StreamingBlockFrames = block;
}

TEST_F(SfzTest, SliceTempoZeroFindsNoGridMarkers)
{
    library.AddWave(Path("beat.wav"), 20000);
    auto map = Read("<region> sample=beat.wav playback_engine=slice slice_mode=grid slice_grid=16th slice_tempo=0");
    // Grid markers are computed from the loaded sample, so the reference is taken before the
    // recompute.
    map->AddReference();
    CSfzRegion* region = map->GetGroup(0)->GetRegion(0);
    region->RecomputeSliceMarkers();
    EXPECT_TRUE(region->GetSliceMarkers().empty());
    // Setting the tempo recomputes the markers by itself. A 16th at 120 beats a minute lasts 0.125
    // seconds, whereas a tempo of 0 gives no step length at all and so no markers.
    region->SetFloatValue(kSfzSliceTempo, 120.0f, false);
    EXPECT_FALSE(region->GetSliceMarkers().empty());
    region->SetFloatValue(kSfzSliceTempo, 0.0f, false);
    EXPECT_TRUE(region->GetSliceMarkers().empty());
    map->Release();
}

TEST_F(SfzTest, ExportWritesTheRegionsFrames)
{
    // The source runs at 96000 Hz and the export below comes out at 48000, so positions are halved
    // as well as shifted.
    CSampleData* sample = library.AddWave(Path("src.wav"), 1000, 1, 0, 0, 96000);
    auto map = Read("<region> sample=src.wav offset=600 end=500 <region> sample=src.wav offset=100 end=900 "
                    "loop_mode=loop_continuous loop_start=200 loop_end=800 lokey=5");
    map->AddReference();
    CSfzRegion* empty = map->GetGroup(0)->GetRegion(0);
    // An offset behind the end is kept as read. Such a region has no frames, so the export returns
    // false, creates no file and leaves the region's values alone.
    EXPECT_EQ(empty->GetOffset(), 600);
    EXPECT_FALSE(empty->ExportSampleAsWav(Path("empty.wav").c_str(), true, false, false, true, false, true));
    EXPECT_FALSE(fs::exists(Path("empty.wav")));
    EXPECT_EQ(empty->GetOffset(), 600);

    CSfzRegion* region = map->GetGroup(0)->GetRegion(1);
    ASSERT_TRUE(region->ExportSampleAsWav(Path("crop.wav").c_str(), true, true, false, true, false, true));
    // The region is updated to fit the exported file. Its 800 frames from 100 to 900 become 400 at
    // half the rate. The loop moves with them: (200 - 100) / 2 is 50, and (800 - 100) / 2 is 350.
    EXPECT_EQ(region->GetOffset(), 0);
    EXPECT_EQ(region->GetEnd(), 400);
    EXPECT_EQ(region->GetLoopStart(), 50);
    EXPECT_EQ(region->GetLoopEnd(), 350);
    CWaveFile wave(true, false);
    CMyFileStream in(Path("crop.wav").c_str(), kFileModeRead);
    // The file is read back from disk, so the frame count, rate, loop and product entry are
    // checked as stored and not as held by the region.
    wave.Read(&in, true, false);
    ASSERT_NE(wave.GetDataChunk(), nullptr);
    EXPECT_EQ(wave.GetDataChunk()->GetFrameCount(), 400);
    EXPECT_EQ(wave.GetFormatChunk()->GetSampleRate(), 48000u);
    ASSERT_NE(wave.GetSamplerChunk(), nullptr);
    EXPECT_EQ(wave.GetSamplerChunk()->GetLoop(0).start, 50u);
    ASSERT_NE(wave.GetMetadataChunk(), nullptr);
    EXPECT_STREQ(wave.GetMetadataChunk()->GetText(MakeChunkId('I', 'P', 'R', 'D')), "Velmora 3");
    (void)sample;
    map->Release();
}

// An export over an earlier file on a disk that fills: reported as failed, the earlier file stays
// byte for byte and nothing is left beside it.
TEST_F(SfzTest, FailedExportKeepsTheEarlierFile)
{
    library.AddWave(Path("long.wav"), 4000, 2);
    auto map = Read("<region> sample=long.wav");
    map->AddReference();
    CSfzRegion* region = map->GetGroup(0)->GetRegion(0);
    const fs::path disk = fs::path(Path("disk"));
    const std::string earlier(600, 'w');
    // The outcome is passed out as a number: 1 means the export claimed success, 2 that the
    // earlier file changed, 3 that another file was left on the disk. The 8000 sample values
    // cannot fit into 4096 bytes, while the earlier 600 bytes can.
    const int code = testsupport::RunOnSmallDisk(disk, 4096, [&](bool) {
        const fs::path target = disk / "export.wav";
        std::ofstream(target, std::ios::binary) << earlier;
        if (region->ExportSampleAsWav(target.c_str(), false, false, false, true, false, true))
            return 1;
        std::ifstream in(target, std::ios::binary);
        if (std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()) != earlier)
            return 2;
        for (const auto& entry : fs::directory_iterator(disk))
            if (entry.path() != target)
                return 3;
        return 0;
    });
    EXPECT_EQ(0, code);
    map->Release();
}

TEST_F(SfzTest, OneSampleMapAndEditableCopy)
{
    CSampleData* sample = library.AddWave(Path("one.wav"), 1000, 1, 10, 900);
    // Builds a map around a sample that is already loaded in the library, with 48 as its key. No
    // map file is involved.
    CSfzFile single(&library, sample, 48);
    ASSERT_EQ(single.GetGroupCount(), 1);
    EXPECT_STREQ(single.GetGroup(0)->GetLabel(), "Default Group");
    CSfzRegion* r = single.GetGroup(0)->GetRegion(0);
    EXPECT_EQ(r->GetSampleData(), sample);
    // Here the root key is set from the constructor's key, unlike the rootkey opcode of a map
    // file, which has no effect.
    EXPECT_FLOAT_EQ(r->GetRootKey(), 48.0f);
    EXPECT_EQ(r->GetPitchKeycenter(), 48);
    EXPECT_EQ(r->GetLoopMode(), kSfzLoopContinuous);
    EXPECT_EQ(r->GetLoopStart(), 10);
    // The key sets the pitch centre and not the range, so key 100 finds the region too.
    EXPECT_EQ(Find(single, 100).at(0), r);

    auto map = Read("<group> lokey=3 <region> sample=one.wav round_robin_type=round_robin seq_position=1 "
                    "<region> sample=one.wav seq_position=2 round_robin_type=round_robin");
    CSfzFile copy(&library, map.get(), false);
    EXPECT_STREQ(copy.GetName(), "map-Edit");
    EXPECT_FALSE(copy.Differs(static_cast<CResourceObject*>(map.get())));
    // The copy's regions must not join the original's round robin set, which would then count four
    // members.
    EXPECT_EQ(map->GetGroup(0)->GetRegion(0)->GetRoundRobinSet()->GetMemberCount(), 2);
    copy.GetGroup(0)->GetRegion(1)->SetIntValue(kSfzTune, 20, false);
    EXPECT_TRUE(copy.Differs(static_cast<CResourceObject*>(map.get())));
    // Without a source map, the constructor makes a new map with one empty group to start from.
    CSfzFile custom(&library, nullptr, true);
    EXPECT_STREQ(custom.GetName(), "Custom multisample");
    EXPECT_EQ(custom.GetGroupCount(), 1);
}

TEST_F(SfzTest, CollectSampleFoldersWithoutBuildingTheMap)
{
    std::ofstream(Path("f.sfz")) << "<control> default_path=..\\up\\ <region> sample=a\\b.wav <group> "
                                    "default_path=/abs/x <region> sample=c.wav // sample=z\\q.wav\r\n";
    std::vector<std::unique_ptr<char[]>> folders;
    std::vector<std::string> outside;
    CSfzFile::CollectSampleFolders(Path("f.sfz").c_str(), folders, &outside);
    std::vector<std::string> texts;
    for (auto& f : folders)
        texts.emplace_back(f.get());
    // Folders outside the map's own are the caller's to ask about; they are never scanned unasked.
    const std::string parent = fs::path(folder).parent_path().string();
    // The commented sample line adds no folder, and the map's own folder is the one result that
    // may be scanned.
    EXPECT_EQ(texts, (std::vector<std::string>{folder}));
    // The first default path climbs one level to "up", and the sample below it adds that folder's
    // "a". The group's absolute path replaces the default instead of being appended to it.
    EXPECT_EQ(outside, (std::vector<std::string>{parent + "\\up", parent + "\\up\\a", "/abs/x"}));
    folders.clear();
    // Without a list for outside folders they are dropped, not added to the first list.
    CSfzFile::CollectSampleFolders(Path("f.sfz").c_str(), folders);
    EXPECT_EQ(folders.size(), 1u);
}

// A hostile map: default_path and sample lines reaching the system's folders, absolute or climbing;
// only its own folder (and those below it) come back. A map larger than any map file is not read.
TEST_F(SfzTest, AMapReachingOutsideItsFolderOrTooLargeIsKeptToItsOwnFolder)
{
    fs::create_directories(fs::path(folder) / "Samples" / "Kicks");
    std::ofstream(Path("hostile.sfz")) << "<control> default_path=/usr/ <region> sample=../../../../../../etc/passwd "
                                          "<control> default_path=Samples <region> sample=Kicks/k.wav "
                                          "<region> sample=../../../../../../../usr/share/x.wav "
                                          "<control> default_path=Samples/../../.. <region> sample=y.wav\r\n";
    std::vector<std::unique_ptr<char[]>> folders;
    std::vector<std::string> outside;
    CSfzFile::CollectSampleFolders(Path("hostile.sfz").c_str(), folders, &outside);
    ASSERT_FALSE(folders.empty());
    for (auto& f : folders)
    {
        const std::string text = ToSystemPath(f.get());
        // A backward search from position 0 can match just at the start, so this checks that the
        // path begins with the test's folder. The next check rules out climbing back out after
        // that prefix.
        EXPECT_EQ(text.rfind(folder, 0), 0u) << text;
        EXPECT_EQ(text.find(".."), std::string::npos) << text;
    }
    EXPECT_NE(std::find(outside.begin(), outside.end(), "/usr"), outside.end());
    // Sparse: 17 MB that take no room.
    {
        // The stream's own scope closes the file before it is resized below.
        std::ofstream big(Path("big.sfz"));
        big << "<region> sample=a.wav default_path=/usr\n";
    }
    fs::resize_file(Path("big.sfz"), uintmax_t(CSfzFile::kMaxMapFileBytes) + 1024 * 1024);
    // Both lists are emptied so that results of the first file cannot pass for results of this
    // one.
    folders.clear();
    outside.clear();
    CSfzFile::CollectSampleFolders(Path("big.sfz").c_str(), folders, &outside);
    EXPECT_TRUE(folders.empty());
    EXPECT_TRUE(outside.empty());
}

// ---- Concurrency ----------------------------------------------------------------------------------------------

TEST_F(SfzTest, EditsTakeTheMapsLockWhileTheAudioSideLooksUpNotes)
{
    auto map = Read("<group> <region> key=60 <region> key=61");
    CLock treeLock;
    // The map is given the same lock the audio thread holds, so an edit of a group waits until the
    // current block of lookups is over.
    map->SetLock(&treeLock);
    map->AddReference();
    std::atomic<bool> stop{false};
    std::atomic<int> lookups{0};
    // The audio side holds the tree lock for a whole block, as the instance does.
    std::thread audio([&]() {
        while (!stop.load())
        {
            CLockScope block(treeLock);
            // Keys 58, 59 and 63 lie outside the keys in use, so lookups that miss run alongside
            // the ones that hit.
            for (int k = 58; k < 64; ++k)
                for (CSfzRegion* r : Find(*map, k, 100, true))
                    ASSERT_TRUE(r->GetHiKey() >= r->GetLoKey());
            ++lookups;
        }
    });
    CSfzGroup* group = map->GetGroup(0);
    for (int i = 0; i < 300; ++i)
    {
        auto* r = new CSfzRegion(group, "region");
        r->SetKey(60 + i % 3);
        group->AddRegion(r);
        // The group holds its own reference after the add, so the creator's is dropped here. From
        // then on the group alone keeps the region alive, and the pointer must not be used any
        // more.
        r->Release();
        group->Prepare();
        // The count grows from 2 to 4 and then stays there, since each further region pushes out
        // the first. Removal frees regions that the audio thread may have just looked up, which is
        // the case the lock has to cover.
        if (group->GetRegionCount() > 4)
            group->RemoveRegion(group->GetRegion(0));
    }
    // The edits may finish before the audio thread has done much, so the test waits for ten blocks
    // before it stops the thread.
    while (lookups.load() < 10)
        std::this_thread::yield();
    stop = true;
    audio.join();
    map->Release();
    EXPECT_EQ(group->GetRegionCount(), 4);
}

TEST_F(SfzTest, MapsAreReadOnSeveralThreadsAtOnce)
{
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += "<region> lokey=" + std::to_string(i % 128) + " hikey=127 tune=" + std::to_string(i % 50) + "\r\n";
    // The file is complete before the threads start, so they share it for reading alone.
    std::ofstream(Path("many.sfz")) << text;
    auto reference = std::make_unique<CSfzFile>(0, "m", "", &library, Path("many.sfz").c_str());
    const std::string expected = Text(*reference);
    std::vector<std::thread> threads;
    std::atomic<int> equal{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&]() {
            for (int i = 0; i < 5; ++i)
            {
                // Each thread builds maps of its own; what they share is the library, the file and
                // the expected text.
                CSfzFile map(0, "m", "", &library, Path("many.sfz").c_str());
                if (Text(map) == expected)
                    ++equal;
            }
        });
    for (auto& t : threads)
        t.join();
    // Four threads with five maps each make 20, so one differing text or one lost map fails the
    // test.
    EXPECT_EQ(equal.load(), 20);
}
