/*
 * Writes a small wave and an sfz map to disk, then checks how the library resolves the map's
 * sample paths and which region a note without a match receives. The sample is added to the
 * library before the map, so the map can find it by path; a path that leads nowhere gets the
 * placeholder sample. Libraries share the opcode schemas, so the inner block must end before their
 * removal is tested.
 */
#include "waves/WaveTableManager.h"

#include "foundation/Stream.h"
#include "samples/DynamicObject.h"
#include "samples/SampleData.h"
#include "samples/SampleFileReader.h"
#include "samples/SfzFile.h"
#include "samples/WaveFile.h"
#include "testsupport/TestFolders.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

// The library's start-up registers the sfz opcode tables and makes the placeholder sample and the
// default region every unplayable note gets; maps find the library's samples by their paths.
TEST(WaveTableManagerSfz, PlaceholderRegionSchemasAndSampleLookup)
{
    const std::string folder = testsupport::FreshTestFolder("sfz").string();
    {
        // The block closes the stream, so the wave is complete on disk before the library looks at
        // it.
        CWaveFile wave(44100, 16, 500, 1, 1);
        CMyFileStream out((folder + "/hit.wav").c_str(), kFileModeWrite);
        wave.Write(&out, true, false);
    }
    // gone.wav is left unwritten so that the second region has nothing to resolve to.
    std::ofstream(folder + "/kit.sfz") << "<region> sample=hit.wav key=36 <region> sample=gone.wav key=38\r\n";
    {
        CWaveTableManager library;
        EXPECT_EQ(GetPropertySchemaRegistry()->FindSchema("global")->GetPropertyCount(), 69);
        CSampleData* placeholder = library.GetSfzPlaceholderSample();
        ASSERT_NE(placeholder, nullptr);
        EXPECT_EQ(placeholder->GetFrameCount(), 256);
        CSfzRegion* region = library.GetSfzPlaceholderRegion();
        ASSERT_NE(region, nullptr);
        EXPECT_EQ(region->GetSampleData(), placeholder);
        EXPECT_EQ(library.GetSampleFileReader(), &GetSharedSampleFileReader());

        auto* hit = new CSampleData(0, "hit", "User", &library, (folder + "/hit.wav").c_str());
        library.AddSample(hit);
        auto* map = new CSfzFile(0, "kit", "User", &library, (folder + "/kit.sfz").c_str());
        library.AddSfzFile(map);
        ASSERT_EQ(map->GetGroupCount(), 1);
        EXPECT_EQ(map->GetGroup(0)->GetRegion(0)->GetSampleData(), hit);
        EXPECT_EQ(map->GetGroup(0)->GetRegion(1)->GetSampleData(), placeholder);
        CSfzRegion* out[8] = {};
        int32_t count = 0;
        // Note 40 matches neither key 36 nor key 38, so the search yields one region, the
        // placeholder.
        map->FindRegionsForNote(40, 100, nullptr, out, count, true, 0, 120.0f);
        ASSERT_EQ(count, 1);
        EXPECT_EQ(out[0], region);
        // A second library shares the tables; they go with the last one.
        CWaveTableManager other;
        // Placeholders belong to one library, unlike the schemas.
        EXPECT_NE(other.GetSfzPlaceholderRegion(), region);
    }
    EXPECT_EQ(GetPropertySchemaRegistry()->FindSchema("region"), nullptr);
}
