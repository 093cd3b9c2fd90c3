// Property changes of sample-map objects recorded while the sample editor edits them: group-wide
// key and velocity ranges, slice markers, children of the level that changed, key maps of every
// group touched, and records that keep their objects.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "foundation/Lock.h"
#include "gui/framework/ParameterCommands.h"
#include "samples/SfzFile.h"
#include "samples/SfzGroup.h"
#include "samples/SfzOpcodes.h"
#include "samples/tests/SfzTestLibrary.h"
#include "testsupport/TestFolders.h"

namespace
{
// Runs property-change commands against a real two-group map loaded from disk and compares region
// values, key maps and reference counts after Execute and Undo. Each test builds its own SMap,
// records changes on a command that is given the fixture's lock, and then executes it. The first
// group covers keys 60-64 and 65-70, the second 40-44 and 45-50, and the key numbers expected in
// the tests follow from these ranges.
struct SMap
{
    SMap()
    {
        const std::string folder = testsupport::FreshTestFolder("property-commands").string();
        library.AddWave(folder + "/a.wav", 4000);
        const std::string path = folder + "/m.sfz";
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before Load reads the file.
        std::ofstream(path, std::ios::binary)
            << "<group> group_label=A\r\n<region> sample=a.wav lokey=60 hikey=64\r\n"
               "<region> sample=a.wav lokey=65 hikey=70\r\n"
               "<group> group_label=B\r\n<region> sample=a.wav lokey=40 hikey=44\r\n"
               "<region> sample=a.wav lokey=45 hikey=50\r\n";
        map = std::make_unique<CSfzFile>(0, "m", "User", &library, path.c_str());
        map->AddReference();
        map->Load();
    }
    CSfzGroup* Group(int i) { return map->GetGroup(i); }
    CSfzRegion* Region(int group, int i) { return Group(group)->GetRegion(i); }

    // Declared before the map, so it is destroyed after it: the map is given a pointer to this
    // library.
    sfztest::SLibrary library;
    std::unique_ptr<CSfzFile> map;
    CLock lock;
};
}  // namespace

TEST(PropertyCommand, GroupWideRangesAreRecordedForEveryRegionAndUndoRestoresEach)
{
    SMap m;
    ASSERT_EQ(m.map->GetGroupCount(), 2);
    CSfzRegion* first = m.Region(0, 0);
    CSfzRegion* second = m.Region(0, 1);
    CDynamicObjectUpdateCommand command(&m.lock);
    EXPECT_STREQ(command.name, "Property change");
    EXPECT_FALSE(command.Execute());  // nothing recorded yet

    // One call on the first region makes two records, one per region of the group: low keys 60 and
    // 65 both become 55.
    command.RecordIntChange(first, kSfzLoKey, 55);
    EXPECT_EQ(command.GetRecordCount(), 2);
    EXPECT_TRUE(command.Execute());
    EXPECT_EQ(first->GetIntValue(kSfzLoKey), 55);
    EXPECT_EQ(second->GetIntValue(kSfzLoKey), 55);
    EXPECT_TRUE(command.Undo());
    EXPECT_EQ(first->GetIntValue(kSfzLoKey), 60);
    EXPECT_EQ(second->GetIntValue(kSfzLoKey), 65);
    EXPECT_FALSE(command.Undo());
    // The other group was not touched.
    EXPECT_EQ(m.Region(1, 0)->GetIntValue(kSfzLoKey), 40);
}

TEST(PropertyCommand, EveryGroupATouchedRegionBelongsToRebuildsItsKeyMap)
{
    SMap m;
    m.Group(0)->RebuildKeyMap(true);
    m.Group(1)->RebuildKeyMap(true);
    CDynamicObjectUpdateCommand command(&m.lock);
    // Each group's regions move their low key down; both groups' maps must follow.
    command.RecordIntChange(m.Region(0, 0), kSfzLoKey, 58);
    command.RecordIntChange(m.Region(1, 0), kSfzLoKey, 35);
    // Recording alone leaves the key map as it was: the second group still starts at key 40, so
    // key 36 has no region until Execute.
    EXPECT_EQ(m.Group(1)->GetKeyMapEntry(36), -1);
    ASSERT_TRUE(command.Execute());
    // An entry is the region's index in its group, or -1 for a free key. Both regions now start at
    // 58, and the first one wins key 59.
    EXPECT_EQ(m.Group(0)->GetKeyMapEntry(59), 0);
    EXPECT_EQ(m.Group(1)->GetKeyMapEntry(36), 0);
    ASSERT_TRUE(command.Undo());
    EXPECT_EQ(m.Group(0)->GetKeyMapEntry(59), -1);
    EXPECT_EQ(m.Group(1)->GetKeyMapEntry(36), -1);
    EXPECT_EQ(m.Group(1)->GetKeyMapEntry(46), 1);
}

TEST(PropertyCommand, SliceMarkersGoBackWhereTheyWere)
{
    SMap m;
    CSfzRegion* region = m.Region(0, 0);
    const int property = kSfzSliceMarkers;
    // Both markers go in at index 0, yet the list reads 100, 300: markers end up in ascending
    // order whatever index was asked for. Undo of the insert below must therefore take out 200
    // from where it landed, not whatever sits at index 0.
    for (int32_t frame : {100, 300})
        region->InsertListItem(property, 0, frame, false);
    CDynamicObjectUpdateCommand insert(&m.lock);
    insert.RecordArrayChange(region, property, CDynamicObjectUpdateCommand::kArrayInsert, 0, 200);
    ASSERT_TRUE(insert.Execute());
    EXPECT_EQ(region->GetSliceMarkers(), (std::vector<int32_t> {100, 200, 300}));
    ASSERT_TRUE(insert.Undo());
    EXPECT_EQ(region->GetSliceMarkers(), (std::vector<int32_t> {100, 300}));

    CDynamicObjectUpdateCommand remove(&m.lock);
    // Removal goes by index, here that of 300. The value passed is 0, so Undo has to bring back a
    // value the command kept itself.
    remove.RecordArrayChange(region, property, CDynamicObjectUpdateCommand::kArrayRemove, 1, 0);
    ASSERT_TRUE(remove.Execute());
    EXPECT_EQ(region->GetSliceMarkers(), (std::vector<int32_t> {100}));
    ASSERT_TRUE(remove.Undo());
    EXPECT_EQ(region->GetSliceMarkers(), (std::vector<int32_t> {100, 300}));
}

TEST(PropertyCommand, GroupLevelChangesReachTheRegionsAndRecordsKeepTheirObjects)
{
    SMap m;
    CSfzGroup* group = m.Group(1);
    CSfzRegion* region = m.Region(1, 0);
    const float before = region->GetFloatValue(kSfzVolume);
    const int refs = region->GetRefCount();
    auto command = std::make_unique<CDynamicObjectUpdateCommand>(&m.lock);
    command->RecordFloatChange(group, kSfzVolume, -6.0f);
    // Three records: the group itself and its two regions.
    EXPECT_EQ(command->GetRecordCount(), 3);
    EXPECT_EQ(region->GetRefCount(), refs + 1);
    // A property past the objects' schemas is recorded for none of them.
    command->RecordIntChange(group, 100000, 1);
    EXPECT_EQ(command->GetRecordCount(), 3);
    ASSERT_TRUE(command->Execute());
    EXPECT_FLOAT_EQ(region->GetFloatValue(kSfzVolume), -6.0f);
    ASSERT_TRUE(command->Undo());
    EXPECT_FLOAT_EQ(region->GetFloatValue(kSfzVolume), before);
    command.reset();
    // The reference taken at recording is given back once the command is gone.
    EXPECT_EQ(region->GetRefCount(), refs);
}
