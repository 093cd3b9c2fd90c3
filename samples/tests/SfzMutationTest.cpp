// Mutated sfz maps (fixed seeds) are read, written, looked up and copied without crashing,
// hanging or reading outside what they own.
#include "samples/SfzFile.h"

#include "SfzTestLibrary.h"
#include "foundation/Stream.h"
#include "foundation/TextBuffer.h"
#include "testsupport/TestFolders.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace
{
// Each base stresses another part of the reader: the first holds well-formed groups with switches,
// sequences and loops. The second has a comment, an include, a file name with a space, headers
// sharing a line and slice opcodes. The third has values out of range or not numbers, such as
// tune=5000 and pitch_keycenter=X9. The test picks one by seed % 3.
const char* const kBases[] = {
    "<control> default_path=samples\\ sw_lokey=24 sw_hikey=30 sw_default=25\r\n"
    "<global> volume=-3 hibpm=200\r\n"
    "<group> group_label=A sw_last=25 cc_number=1 cc_low=10 cc_high=90 seq_length=3 off_by=B\r\n"
    "<region> sample=a.wav key=60 seq_position=1\r\n<region> sample=b.wav key=60 seq_position=2\r\n"
    "<region> sample=a.wav key=60 seq_position=3 loop_mode=loop_continuous loop_start=10 loop_end=900\r\n"
    "<group> group_label=B mute=1 solo=1 trigger=release round_robin_type=random\r\n"
    "<region> sample=b.wav lokey=c2 hikey=g#4 lovel=10 hivel=20 lorand=0.2 hirand=0.6\r\n",
    "// comment <region>\r\n#include \"x\"\r\n<region> sample=my file.wav lokey=3 hikey=90 end=500 offset=20 "
    "playback_engine=slice slice_mode=grid slice_markers=10,20,30 slice_tempo=0 disk_streaming=on\r\n"
    "<region>sample=a.wav\t<group> <region> sample=../a.wav key=127 <region> sample=..\\a.wav key=0\r\n",
    "<group> default_path=.. <region> sample=a.wav amp_velcurve=-100 amp_veltrack=-100 "
    "loop_crossfade_type=sqrt loop_crossfade_length=99999999 loop_mode=loop_sustain <master> <curve> "
    "<region> sample=b.wav pitch_keycenter=X9 tune=5000 transpose=-300 volume=1e30 pan=nan\r\n",
};

// The inner block ends the write stream's life before the same path is opened for reading, so the
// text returned is the finished file.
std::string Save(CSfzFile& map, const std::string& path)
{
    {
        CMyFileStream file(path.c_str(), kFileModeWrite);
        map.WriteToStream(&file);
    }
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Values holding "<", ">", "=", "//" or "#i" cannot be read back as written: the format has no
// quoting.
bool Rereadable(const std::string& text)
{
    // Walks the text line by line. After a last line without a line break, end + 2 lies past the
    // size, which ends the loop.
    size_t start = 0;
    while (start < text.size())
    {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 2;
        if (line.empty() || line[0] == '<')
            continue;
        // Without a "=" find gives npos, and npos + 1 wraps to 0, so the whole line is checked as
        // a value. For "sample=a=b" the value is "a=b", which counts as not rereadable.
        const std::string value = line.substr(line.find('=') + 1);
        if (value.find_first_of("<>=") != std::string::npos || value.find("//") != std::string::npos ||
            value.find("#i") != std::string::npos)
            return false;
    }
    return true;
}

const char kSpecials[] = "<>=/#i \t\r\n\\.,-0123456789";

// Makes one to eight edits on its own copy of the text. The generator is passed by reference, so
// each draw moves it on; adding or removing a draw changes what every seed produces.
std::string Mutate(std::string text, std::mt19937& random)
{
    const int edits = 1 + static_cast<int>(random() % 8);
    for (int e = 0; e < edits; ++e)
    {
        // An empty text gives position 0, which insert accepts; overwriting and erasing need a
        // character there and check for one first.
        const size_t at = text.empty() ? 0 : random() % text.size();
        switch (random() % 7)
        {
        case 0:
            if (!text.empty())
                text[at] = static_cast<char>(random() & 255);
            break;
        // The size less one keeps the terminating zero out of the draw.
        case 1: text.insert(at, 1, kSpecials[random() % (sizeof(kSpecials) - 1)]); break;
        case 2:
            if (!text.empty())
                text.erase(at, 1 + random() % 16);
            break;
        case 3:
        {
            const size_t from = text.empty() ? 0 : random() % text.size();
            text.insert(at, text.substr(from, random() % 64));
            break;
        }
        // The draw reaches 4294967295, so it is widened to 64 bits before the sign is applied;
        // many of these numbers do not fit in 32 bits.
        case 4: text.insert(at, std::to_string(static_cast<int64_t>(random()) * (random() % 3 == 0 ? -1 : 1))); break;
        case 5: text.insert(at, std::string(random() % 5000, 'x')); break;
        default: text.insert(at, random() % 2 ? "<region>" : "<group>"); break;
        }
    }
    return text;
}
} // namespace

TEST(SfzMutation, MutatedMapsNeverCrashOrHang)
{
    // Declared outside the loop so that it outlives every map bound to it.
    sfztest::SLibrary library;
    const std::string folder = testsupport::FreshTestFolder("mutated").string();
    library.AddWave(folder + "/a.wav", 3000, 1, 100, 3000);
    library.AddWave(folder + "/b.wav", 2000, 2);
    library.AddWave(folder + "/my file.wav", 500);
    const std::string mapPath = folder + "/m.sfz";
    int regions = 0;
    int unstable = 0;
    for (uint32_t seed = 1; seed <= 3000; ++seed)
    {
        // A new generator for each seed lets a reported seed be replayed without the ones before
        // it.
        std::mt19937 random(seed);
        const std::string text = Mutate(kBases[seed % 3], random);
        // The temporary stream closes at the end of this statement, before the map opens the file.
        std::ofstream(mapPath, std::ios::binary) << text;
        CSfzFile map(0, "m", "User", &library, mapPath.c_str());
        map.AddReference();
        float controllers[128] = {};
        // Controller 1 is the one the first base filters on with cc_low=10 and cc_high=90; seed 64
        // sets it to 64 / 127, about 0.5.
        controllers[1] = static_cast<float>(seed % 128) / 127.0f;
        // Steps through -1, 6, 13 and so on up to 125, so one key lies below the valid range.
        for (int key = -1; key <= 128; key += 7)
        {
            CSfzRegion* out[8] = {};
            int32_t count = 0;
            map.FindRegionsForNote(key, static_cast<int32_t>(seed % 128), controllers, out, count, true,
                                   static_cast<int32_t>(seed % 30), 120.0f);
            // A lookup gives at least one region even when nothing in the map matches, and no more
            // than the eight slots of out.
            ASSERT_GE(count, 1);
            ASSERT_LE(count, 8);
            for (int i = 0; i < count; ++i)
            {
                ASSERT_NE(out[i], nullptr);
                out[i]->GetVelocityGain(static_cast<float>(seed % 128));
                out[i]->GetLoopCrossfadeFrames();
                // A region without slices asks for slice -1 here, which must be survived too.
                out[i]->GetSliceEnd(out[i]->GetSliceCount() - 1);
            }
            regions += count;
        }
        map.GetPreviewRegion(60);
        CMyMemoryStream memory(256);
        map.WriteToStream(&memory);
        CSfzFile copy(&library, &map, false);
        copy.Differs(static_cast<CResourceObject*>(&map));
        // Once saved and read, a map saves to the same text again (the first save may still
        // settle values that depended on the order of the mutated file).
        const std::string once = Save(map, folder + "/once.sfz");
        CSfzFile reread(0, "m", "User", &library, (folder + "/once.sfz").c_str());
        const std::string twice = Save(reread, folder + "/twice.sfz");
        CSfzFile again(0, "m", "User", &library, (folder + "/twice.sfz").c_str());
        const std::string thrice = Save(again, folder + "/thrice.sfz");
        // The counter goes up only for a rereadable text that changed, and the first three such
        // seeds are printed; the rest still count towards the check after the loop.
        if (twice != thrice && Rereadable(twice) && ++unstable < 4)
            ADD_FAILURE() << "seed " << seed << ":\n" << twice << "\nsaved again:\n" << thrice;
        // The saves went to other files, so mapPath still holds the mutated text.
        if (seed % 10 == 0)
        {
            std::vector<std::unique_ptr<char[]>> folders;
            CSfzFile::CollectSampleFolders(mapPath.c_str(), folders);
            EXPECT_FALSE(folders.empty());
        }
        map.Release();
    }
    EXPECT_GT(regions, 0);
    EXPECT_EQ(unstable, 0);
}
