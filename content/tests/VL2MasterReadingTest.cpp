// The second generation's legacy master: its tree against the installed metadata, the value
// lists the upgrade relies on, the reading of both stored forms of its modulation list, and the
// rename record the current nodes fill while taking the values over.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "content/VL2EffectRackChunkInstance.h"
#include "content/VL2LayerChunkInstance.h"
#include "content/VL2MasterChunkInstance.h"
#include "content/tests/VL2NodeFixture.h"
#include "foundation/Hash.h"
#include "presettree/MetadataCheck.h"
#include "presettree/ParameterValueList.h"
#include "presettree/QVChunkDataParser.h"

using vl2test::LegacyNodeTest;

namespace
{
class MasterTest : public vl2test::LegacyMasterTest
{
protected:
    CChunkInstance* Node(const char* path) { return master->FindChild(path); }
    // Collects the target paths in list order, so one comparison covers count, content and order.
    std::vector<std::string> Targets() const
    {
        std::vector<std::string> out;
        for (int i = 0; i < master->GetMatrixEntryCount(); ++i)
            out.emplace_back(master->GetMatrixEntry(i).targetPath);
        return out;
    }
};

// Builds an entry from list positions. Values are positions times 128, so position 10 becomes
// 1280; 255 is the last position that fits in 16 bits, as 32640.
SModMatrixEntry Entry(const char* target, int source, int via = 0)
{
    SModMatrixEntry e;
    std::strncpy(e.targetPath, target, 31);
    e.sourceValue = int16_t(source * 128);
    e.viaValue = int16_t(via * 128);
    return e;
}

// Packs four 16-bit fields into one stored number, lowest first: code, mode, amount, fourth. With
// code 21 << 7 = 0x0A80, mode 3, amount 100 and fourth 7, the result is 0x0007006400030A80.
int64_t Packed(int code, int mode, int amount, int fourth)
{
    // The casts to uint16_t keep a negative field inside its own 16 bits: -5 becomes 0xFFFB, where
    // a sign-extended value would set all the bits of the fields above it.
    return int64_t(uint64_t(uint16_t(code)) | uint64_t(uint16_t(mode)) << 16 | uint64_t(uint16_t(amount)) << 32 |
                   uint64_t(uint16_t(fourth)) << 48);
}
}  // namespace

// Child order is checked by position because lookups by key would succeed in any order.
TEST_F(MasterTest, TreeMatchesTheInstalledDescriptions)
{
    std::string problems;
    EXPECT_TRUE(CheckNodeMatchesMetadata(master.get(), problems)) << problems;
    EXPECT_EQ(CVL2MasterChunkInstance::kParameterCount, master->GetParameterCount());
    // Children in the order the format adds them (effect nodes need the effect classes).
    const char* const order[] = {"s1", "s2", "s3", "s4", "gfx1", "gfx2"};
    // Only the first six children and the last one are pinned; those in between are left open.
    for (int i = 0; i < 6; ++i)
        EXPECT_STREQ(order[i], master->GetChild(i)->GetKey());
    EXPECT_STREQ("L2", master->GetChild(master->GetChildCount() - 1)->GetKey());
    CVL2LayerChunkInstance* layer = master->GetLegacyLayer(0);
    ASSERT_NE(nullptr, layer);
    EXPECT_EQ(CVL2LayerChunkInstance::kParameterCount, layer->GetParameterCount());
    // Thirty-six keys, the number the loop below runs to. Note that they jump from e6 to e9 and
    // then go on to ea, so they cannot be generated by counting.
    const char* const layerOrder[] = {"ar", "lfx", "o1", "o2", "f1", "f2", "m1", "m2", "m3", "m4", "e1", "e2",
                                      "e3", "e4", "e5", "e6", "e9", "ea", "l1", "l2", "l3", "l4", "l5", "l6",
                                      "s1", "s2", "s3", "s4", "s5", "s6", "k1", "k2", "k3", "k4", "v1", "v2"};
    for (int i = 0; i < 36; ++i)
        EXPECT_STREQ(layerOrder[i], layer->GetChild(i)->GetKey()) << i;
    EXPECT_STREQ("MultiEnv 4", layer->FindChild("ea")->GetName());
    // Layer indices start at 0 while names and keys start at 1, so index 1 is Layer 2.
    EXPECT_STREQ("Layer 2", master->GetLegacyLayer(1)->GetName());
    // Macros answer as the sources they stand for.
    auto* easy = dynamic_cast<CEasyParameter*>(master->FindParameter("XP2Y"));
    ASSERT_NE(nullptr, easy);
    // The parameter's own key is XP2Y, but as a source it must answer with the hash of xy2y.
    EXPECT_EQ(HashString("xy2y"), easy->GetSourceIdHash());
    EXPECT_EQ(master->FindParameter("EZBC"), easy->GetCompanion());
}

// Stored modulation sources are positions in these lists, so an item that moves changes what a
// preset means. Position 10 is gl01 in the old list and ez01 in the current one, and vl01 sits at
// 33 in the old list but at 29 in the current one; a position therefore cannot be carried over
// unmapped.
TEST_F(MasterTest, ValueListsHoldThePositionsTheUpgradeRelyOn)
{
    CParameterMetadata* set = GetParameterMetadata("Velmora");
    CParameterValueList* old = set->FindValueList("VoiceModulationSourcesV60");
    CParameterValueList* now = set->FindValueList("VoiceModulationSources");
    ASSERT_NE(nullptr, old);
    ASSERT_NE(nullptr, now);
    // The loop below reads items 0 to 48, so a shorter list has to stop the test first.
    ASSERT_EQ(49, old->GetItemCount());
    for (int i = 0; i < 49; ++i)
        EXPECT_STREQ(vl2::SourceName(i), old->GetItem(i)->id) << i;
    struct SAt
    {
        CParameterValueList* list;
        int position;
        const char* id;
    };
    const SAt cases[] = {{old, 10, "gl01"}, {old, 13, "gl04"}, {old, 33, "vl01"}, {old, 34, "vl02"},
                         {now, 0, "none"},  {now, 9, "cc74"},  {now, 10, "ez01"}, {now, 28, "ks04"},
                         {now, 29, "vl01"}, {now, 34, "vl06"}, {now, 35, "vs01"}, {now, 40, "vs06"},
                         {now, 41, "ae01"}, {now, 54, "urnd"}};
    for (const SAt& c : cases)
    {
        // Guards the item access on the next line.
        ASSERT_LT(c.position, c.list->GetItemCount());
        EXPECT_STREQ(c.id, c.list->GetItem(c.position)->id) << c.position;
    }
    EXPECT_EQ(55, now->GetItemCount());
    // Lookups of absent ids must give -1. The id vl02x has a trailing character to tell a whole-id
    // match from a prefix match.
    for (const char* gone : {"gl01", "gl04", "vl02x"})
        EXPECT_EQ(-1, now->FindItemById(HashStringNoCase(gone))) << gone;
}

// Uses plain TEST because the three functions work on strings and numbers alone and need no
// master.
TEST(VL2ModulationListTest, ZeroRuleTargetConversionAndNaming)
{
    struct SZero
    {
        const char* in;
        const char* out;
    };
    // The rows that change have a zero as third character, which is dropped: ae01 becomes ae1 and
    // va0 becomes va. ez01 keeps its zero, and a0 is too short to have a third character.
    for (const SZero& c : std::vector<SZero>{{"ae01", "ae1"},
                                             {"ks02", "ks2"},
                                             {"vl01", "vl1"},
                                             {"me01", "me1"},
                                             {"vs06", "vs6"},
                                             {"ez01", "ez01"},
                                             {"a0", "a0"},
                                             {"v", "v"},
                                             {"", ""},
                                             {"va0", "va"}})
    {
        char name[16] = {};
        // The rule edits its argument in place, so it needs a writable copy. Copying at most 15
        // characters into a zeroed array of 16 leaves a terminator.
        std::strncpy(name, c.in, 15);
        vl2::ApplyZeroRule(name, 16);
        EXPECT_STREQ(c.out, name) << c.in;
    }
    // Dots go in after the layer and after the node: L1o1tp becomes L1.o1.tp, while L2vol has no
    // node part and gets one dot. s3fq is split but s5fq is not, as the master's own nodes of that
    // kind end at s4. The long row has 30 characters and needs 33 with two dots and a terminator,
    // so the 32-byte result is emptied instead of cut short.
    for (const SZero& c : std::vector<SZero>{{"L1o1tp", "L1.o1.tp"},
                                             {"L2vol", "L2.vol"},
                                             {"s3fq", "s3.fq"},
                                             {"L1eqg1", "L1.eq.g1"},
                                             {"L2e6at", "L2.e6.at"},
                                             {"ecfb", "ec.fb"},
                                             {"c2th", "c2.th"},
                                             {"mvlm", "mvlm"},
                                             {"L", "L"},
                                             {"L1", "L1."},
                                             {"L1o", "L1.o"},
                                             {"s5fq", "s5fq"},
                                             {"", ""},
                                             {"L1o1abcdefghijklmnopqrstuvwxyz", ""}})
    {
        char out[32];
        // Makes sure that an empty result was really written by the function.
        std::memset(out, 'x', sizeof(out));
        vl2::ConvertOldTarget(c.in, out, sizeof(out));
        EXPECT_STREQ(c.out, out) << c.in;
    }
    struct SName
    {
        int number;
        int version;
        const char* name;
    };
    // The same number can change its meaning with the version: 53 is gl01 at 28 but none at 40. At
    // version 60 the names end with urnd at 48, so 49 gives none, as do negative numbers.
    for (const SName& c : std::vector<SName>{{21, 53, "ez08"},
                                             {53, 28, "gl01"},
                                             {53, 40, "none"},
                                             {57, 30, "gl01"},
                                             {17, 28, "none"},
                                             {17, 51, "none"},
                                             {0, 20, "none"},
                                             {29, 45, "cc74"},
                                             {96, 45, "cnst"},
                                             {97, 45, "none"},
                                             {98, 45, "none"},
                                             {255, 45, "none"},
                                             {-1, 45, "none"},
                                             {-256, 60, "none"},
                                             {48, 60, "urnd"},
                                             {49, 60, "none"},
                                             {255, 60, "none"}})
        EXPECT_STREQ(c.name, vl2::SourceNameForVersion(c.number * 128, c.version)) << c.number << "@" << c.version;
}

// The same master reads every row, so a count of 3 after one of 64 also shows that the list is
// rebuilt on each read.
TEST_F(MasterTest, ItemsFormReadsDottedKeysAndBoundsTheCount)
{
    struct SCase
    {
        int stored;  // -1: no "MMitems"
        int written;
        // Without a stored count 64 entries are read, although 70 are there. A negative count
        // reads as 0, and 30000 is held to 128.
        int expected;
    };
    for (const SCase& c : std::vector<SCase>{{-1, 70, 64}, {3, 70, 3}, {0, 5, 0}, {-5, 5, 0}, {30000, 300, 128}})
    {
        QVChunkDataParser parser;
        if (c.stored != -1)
            parser.SetShort("MMitems", int16_t(c.stored));
        for (int n = 1; n <= c.written; ++n)
        {
            // Stored entries count from 1 and the list from 0, so MM.3. becomes entry 2.
            const std::string k = "MM." + std::to_string(n) + ".";
            parser.SetString((k + "p").c_str(), ("L1.o1.p" + std::to_string(n)).c_str());
            parser.SetString((k + "s").c_str(), "ae01xxxxxx");
            parser.SetShort((k + "a").c_str(), int16_t(n));
        }
        // An ordinary parameter in the same data must be read whatever the list's count is.
        parser.SetShort("L1.o1.tp", 5 * 128);
        ASSERT_TRUE(master->ReadLegacyTree(&parser, 61));
        EXPECT_EQ(5 * 128, master->GetLegacyLayer(0)->FindChild("o1")->FindParameter("tp")->GetPendingValue());
        ASSERT_EQ(c.expected, master->GetMatrixEntryCount()) << c.stored;
        // With no entries, the index c.expected - 1 below would be -1.
        if (c.expected == 0)
            continue;
        const SModMatrixEntry& e = master->GetMatrixEntry(c.expected - 1);
        EXPECT_EQ("L1.o1.p" + std::to_string(c.expected), std::string(e.targetPath));
        EXPECT_STREQ("ae1", e.sourceName);  // seven characters kept, then the zero rule
        EXPECT_STREQ("none", e.viaName);
        EXPECT_EQ(c.expected, e.a);
        EXPECT_EQ(0, e.c);
        // This form stores sources by name, and reading it leaves the numeric value at 0.
        EXPECT_EQ(0, e.sourceValue);
    }
    // Entries without a target are skipped.
    QVChunkDataParser parser;
    parser.SetShort("MMitems", 3);
    parser.SetString("MM.1.p", "L1.o1.pt");
    // The empty target still uses up one of the three counted slots, so MM.3 is read and becomes
    // entry 1.
    parser.SetString("MM.2.p", "");
    parser.SetString("MM.3.p", "L2.f1.cf");
    parser.SetString("MM.3.v", "ks02");
    parser.SetShort("MM.3.c", 100);
    parser.SetShort("MM.3.t", 2);
    ASSERT_TRUE(master->ReadLegacyTree(&parser, 65));
    EXPECT_EQ((std::vector<std::string>{"L1.o1.pt", "L2.f1.cf"}), Targets());
    EXPECT_STREQ("ks2", master->GetMatrixEntry(1).viaName);
    EXPECT_EQ(100, master->GetMatrixEntry(1).c);
    EXPECT_EQ(2, master->GetMatrixEntry(1).t);
    EXPECT_EQ(65, master->GetPresetVersion());
}

// Each row packs one entry, reads it at its version and checks the names, the amounts and the mode
// that come out.
TEST_F(MasterTest, NumberedFormNamesBySourceVersionAndClampsAmounts)
{
    struct SCase
    {
        int version;
        // The source number is in the bits from 7 up and the via number in the low seven: (21 <<
        // 7) | 3 is source 21 with via 3.
        int code;
        int amount;
        int fourth;
        const char* source;
        const char* via;
        int c;
        int a;
    };
    // In the rows up to version 53, c is 8192 whatever the fourth field holds; in those from 55
    // on, it is the fourth field. Amounts are held between 0 and 16256, which is 127 * 128, so
    // 20000 becomes 16256 and -5 becomes 0.
    const SCase cases[] = {
        {53, 21 << 7, 100, 7, "ez08", "none", 8192, 100},
        {55, (21 << 7) | 3, 100, 7, "ez08", "cc01", 7, 100},
        {55, (35 << 7) | 33, 20000, 1, "ae1", "vl1", 1, 16256},
        {60, (48 << 7) | 127, -5, 0, "urnd", "none", 0, 0},
        {28, 53 << 7, 1, 0, "gl01", "none", 8192, 1},
        {40, 53 << 7, 1, 0, "none", "none", 8192, 1},
        {30, 57 << 7, 1, 0, "gl01", "none", 8192, 1},
        {45, 80 << 7, 1, 0, "vl1", "none", 8192, 1},
        {45, -1, 1, 0, "none", "none", 8192, 1},
        {60, int16_t(0x8000), 1, 0, "none", "none", 0, 1},
    };
    for (const SCase& c : cases)
    {
        QVChunkDataParser parser;
        // Entries in this form are numbered from 0 with two hexadecimal digits, so a single one is
        // MO00 for the values and MP00 for the target.
        parser.SetShort("NMod", 1);
        parser.SetInt64("MO00", Packed(c.code, 3, c.amount, c.fourth));
        parser.SetString("MP00", "L1o1tp");
        ASSERT_TRUE(master->ReadLegacyTree(&parser, c.version));
        ASSERT_EQ(1, master->GetMatrixEntryCount()) << c.version;
        const SModMatrixEntry& e = master->GetMatrixEntry(0);
        EXPECT_STREQ("L1.o1.tp", e.targetPath);
        EXPECT_STREQ(c.source, e.sourceName) << c.version << " " << c.code;
        EXPECT_STREQ(c.via, e.viaName) << c.version << " " << c.code;
        EXPECT_EQ(c.c, e.c);
        EXPECT_EQ(c.a, e.a);
        EXPECT_EQ(3, e.t);
    }
    // The values are positions in the old list, -1 for names it lacks.
    QVChunkDataParser parser;
    parser.SetShort("NMod", 2);
    // Source 10 and via 34 share one code and must come apart as 1280 and 4352.
    parser.SetInt64("MO00", Packed((10 << 7) | 34, 0, 0, 0));
    parser.SetString("MP00", "s1fq");
    parser.SetInt64("MO01", Packed(41 << 7, 0, 0, 0));
    parser.SetString("MP01", "L2vol");
    ASSERT_TRUE(master->ReadLegacyTree(&parser, 58));
    ASSERT_EQ(2, master->GetMatrixEntryCount());
    EXPECT_EQ(10 * 128, master->GetMatrixEntry(0).sourceValue);
    EXPECT_EQ(34 * 128, master->GetMatrixEntry(0).viaValue);
    EXPECT_STREQ("s1.fq", master->GetMatrixEntry(0).targetPath);
    // Position -1 is scaled like any other, hence -128.
    EXPECT_EQ(-128, master->GetMatrixEntry(1).sourceValue);  // an empty name is in no list
}

TEST_F(MasterTest, NumberedFormSkipsGapsAndBoundsHugeCounts)
{
    QVChunkDataParser parser;
    // Far more than two hexadecimal digits can number, and more than the 256 slots filled below.
    parser.SetShort("NMod", 32000);
    for (int n = 0; n < 256; ++n)
    {
        char key[8];
        std::snprintf(key, sizeof(key), "MO%02X", n);
        // Slot 5 lacks its values and slot 7 its target. Both are dropped and later entries close
        // up, so the amounts at indices 4, 5 and 6 are 4, 6 and 8.
        if (n != 5)  // a target without values is skipped
            parser.SetInt64(key, Packed(1 << 7, 0, n, 0));
        std::snprintf(key, sizeof(key), "MP%02X", n);
        parser.SetString(key, n == 7 ? "" : "L1o1tp");
    }
    ASSERT_TRUE(master->ReadLegacyTree(&parser, 60));
    // The limit applies to entries kept, not to slots visited: slots 0 to 129 less the two gaps
    // make 128.
    ASSERT_EQ(128, master->GetMatrixEntryCount());
    EXPECT_EQ(4, master->GetMatrixEntry(4).a);
    EXPECT_EQ(6, master->GetMatrixEntry(5).a);
    EXPECT_EQ(8, master->GetMatrixEntry(6).a);
    // A second read starts its list afresh.
    QVChunkDataParser empty;
    ASSERT_TRUE(master->ReadLegacyTree(&empty, 60));
    EXPECT_EQ(0, master->GetMatrixEntryCount());
}

// The record maps an old dotted path to the path of the parameter that takes over. Registering the
// same old parameter again replaces its target.
TEST_F(MasterTest, RenameRecordKeepsTheLaterRegistration)
{
    CParameter* old = master->GetLegacyLayer(0)->FindChild("o1")->FindParameter("tp");
    CParameter* first = master->GetLegacyLayer(1)->FindChild("o2")->FindParameter("vl");
    CParameter* second = master->FindChild("s2")->GetParameter(0);
    old->SetPendingValue(777);
    master->AddParameterRename(old, first, false);
    EXPECT_STREQ("L2.o2.vl", master->FindRenamedPath("L1.o1.tp"));
    // With false as the last argument only the path is recorded and the value stays behind; the
    // second call passes true, and 777 is copied.
    EXPECT_NE(777, first->GetPendingValue());
    master->AddParameterRename(old, second, true);
    char expected[40];
    // The expected path is taken from the parameter itself, because position 0 of s2 is used
    // without stating its key.
    second->GetKeyPath(expected, nullptr, 32, '.');
    EXPECT_STREQ(expected, master->FindRenamedPath("L1.o1.tp"));
    EXPECT_EQ(777, second->GetPendingValue());
    // An unrecorded path and a null path must both give null.
    EXPECT_EQ(nullptr, master->FindRenamedPath("L1.o1.pt"));
    EXPECT_EQ(nullptr, master->FindRenamedPath(nullptr));
    master->ClearParameterRenames();
    EXPECT_EQ(nullptr, master->FindRenamedPath("L1.o1.tp"));
}

// The target's layer number decides by default, but an effect placed in a slot of layer 2 takes
// precedence: L1.dt.dr with slot code 1 belongs to index 1. Targets without a usable layer number,
// such as L9.o1.tp or an empty one, fall back to index 0.
TEST_F(MasterTest, EntryLayerFollowsTargetsAndSlots)
{
    struct SCase
    {
        const char* target;
        int slotCode;  // placed in layer 2's "i3" when not 0
        int layer;
    };
    const SCase cases[] = {
        {"L1.o1.tp", 0, 0}, {"L2.o1.tp", 0, 1}, {"L2.dt.dr", 0, 1}, {"L1.dt.dr", 1, 1}, {"L2.eq.g1", 10, 1},
        {"L1.eq.g1", 0, 0}, {"ec.fb", 0, 0},    {"ec.fb", 12, 1},   {"rv.sz", 15, 1},   {"L9.o1.tp", 0, 0},
        {"L0.dt.dr", 0, 0}, {"Lx.dt.dr", 6, 1}, {"L", 0, 0},        {"L2", 0, 1},       {"", 0, 0},
        {"mvlm", 0, 0},     {"s1.fq", 0, 0},
    };
    for (const SCase& c : cases)
    {
        // Written for every row, including 0, so that a slot filled by the previous row does not
        // decide this one.
        master->GetLegacyLayer(1)->FindParameter("i3")->SetPendingValue(c.slotCode * 128);
        EXPECT_EQ(c.layer, master->GetMatrixEntryLayer(Entry(c.target, 0))) << c.target << " " << c.slotCode;
    }
}
