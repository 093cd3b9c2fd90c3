// The second generation's master upgrade: each step across the versions it depends on, and the
// move of global LFOs, voice LFOs and fixed effects into the layers with the modulation list
// following them; then seeded mutated chunks of every version band through reading and upgrade.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "content/VL2LayerChunkInstance.h"
#include "content/VL2MasterChunkInstance.h"
#include "content/tests/VL2NodeFixture.h"
#include "presettree/QVChunkDataParser.h"

using vl2test::LegacyNodeTest;

namespace
{
// Each test puts old values into one legacy master, calls UpgradeFromVersion with a chosen stored
// version and checks the pending values and modulation list left behind. Most tests set pending
// values directly, a step being 128 units, and pass list entries in through Add and back out as
// text through Entries. The fixture makes a fresh master for each test, but loops inside a test
// reuse it, so whatever a row depends on must be stored again before its upgrade. The mutation
// test goes through chunk bytes and ReadLegacyTree instead.
class UpgradeTest : public vl2test::LegacyMasterTest
{
protected:
    CChunkInstance* L(int i) { return master->GetLegacyLayer(i); }
    CChunkInstance* Child(int layer, const char* key) { return master->GetLegacyLayer(layer)->FindChild(key); }
    // Source and via are steps of the old numbering, stored times 128, so 27 becomes 3456. The
    // assertion fails the test when the list refuses an entry, but it returns from this helper
    // alone and the test body goes on.
    void Add(const char* target, int source, int via = 0)
    {
        SModMatrixEntry e;
        std::strncpy(e.targetPath, target, 31);
        e.sourceValue = int16_t(source * 128);
        e.viaValue = int16_t(via * 128);
        ASSERT_TRUE(master->AppendMatrixEntry(e));
    }
    // Writes each entry as target, source name and source step, for instance L1.o1.tp<velo/23; the
    // shift undoes the factor of 128. Via is left out, so a test that depends on it must read the
    // entry itself. Comparing the result also checks the order of the list.
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> out;
        for (int i = 0; i < master->GetMatrixEntryCount(); ++i)
        {
            const SModMatrixEntry& e = master->GetMatrixEntry(i);
            out.push_back(std::string(e.targetPath) + "<" + e.sourceName + "/" + std::to_string(e.sourceValue >> 7));
        }
        return out;
    }
};
}  // namespace

TEST_F(UpgradeTest, MacroFlagsLegatoAndVoiceModeByVersion)
{
    struct SCase
    {
        int version;
        int flags;     // -1: as read (5)
        int lega;      // step after the upgrade of a stored step 3
        int vsmd;      // step after the upgrade with "plmd" 0 and "vsmd" 0
        int clip;      // stored 9 * 128
        int lfoMode;   // "md" of "l1" after the upgrade of a stored step 0
    };
    // Rows stand on both sides of each version where a rule changes: 44, 45 and 46 for the flags,
    // 60 and 61 for legato, 62 and 63 for clip, 63 and 64 for vsmd, 64 and 65 for the LFO mode. A
    // boundary moved by one version fails at least one row.
    const SCase cases[] = {
        {44, 0, 2, 4, 0, 2},   {45, 1, 2, 4, 0, 2},    {46, -1, 2, 4, 0, 2},     {60, -1, 2, 4, 0, 2},
        {61, -1, 3, 4, 0, 2},  {62, -1, 3, 4, 0, 2},   {63, -1, 3, 4, 9 * 128, 2}, {64, -1, 3, 0, 9 * 128, 2},
        {65, -1, 3, 0, 9 * 128, 0},
    };
    for (const SCase& c : cases)
    {
        // The upgrade changes these values in place, so without this the second row would start
        // from the 0 that version 44 leaves, not from 5.
        for (const char* k : {"EZB1", "EZB8", "EZBC"})
            SetStep(master.get(), k, 5);
        for (int i = 0; i < 2; ++i)
        {
            SetStep(L(i), "lega", 3);
            SetStep(L(i), "plmd", 0);
            SetStep(L(i), "vsmd", 0);
            SetPending(L(i), "clip", 9 * 128);
            SetPending(L(i), "amhd", 0);
            SetStep(Child(i, "l1"), "md", 0);
        }
        // A raw value that is no whole step, so the check below also shows that it arrives in
        // layer 2 unrounded.
        SetPending(master.get(), "fx1l2", 1000);
        master->UpgradeFromVersion(c.version);
        for (const char* k : {"EZB1", "EZB8", "EZBC"})
            EXPECT_EQ(c.flags < 0 ? 5 * 128 : c.flags * 128, Pending(master.get(), k)) << c.version;
        for (int i = 0; i < 2; ++i)
        {
            EXPECT_EQ(c.lega * 128, Pending(L(i), "lega")) << c.version;
            EXPECT_EQ(c.vsmd * 128, Pending(L(i), "vsmd")) << c.version;
            EXPECT_EQ(c.clip, Pending(L(i), "clip")) << c.version;
            // 16256 is 127 * 128; from version 63 on the stored 0 has to survive.
            EXPECT_EQ(c.version < 63 ? 16256 : 0, Pending(L(i), "amhd")) << c.version;
            EXPECT_EQ(c.lfoMode * 128, Pending(Child(i, "l1"), "md")) << c.version;
        }
        if (c.version < 63)
        {
            EXPECT_EQ(1000, Pending(L(1), "fx1"));
        }
    }
    // Legato: step 0 becomes 1 below version 61.
    SetStep(L(0), "lega", 0);
    master->UpgradeFromVersion(60);
    EXPECT_EQ(128, Pending(L(0), "lega"));
}

TEST_F(UpgradeTest, PolyphonyIsRaisedToWhatTheLayersNeed)
{
    struct SCase
    {
        int version, b1, b2, p1, p2, u1, u2, vcpl, expected;
    };
    // A layer counts when its bp is 0. The rows fit a vcpl step n allowing 4 * (n + 1) voices:
    // step 2 gives 12, so a need of 24 raises it to step 5, while a need of 8 changes nothing
    // because the upgrade never lowers the value here.
    const SCase cases[] = {
        {48, 0, 1, 0, 0, 3, 0, 2, 5},   // need 24 > 12
        {48, 0, 1, 1, 0, 5, 0, 2, 2},   // need 8: stays
        {48, 0, 1, 1, 0, 13, 0, 0, 3},  // (13 & ~3) + 4 = 16
        {48, 1, 0, 0, 0, 0, 7, 0, 7},   // layer 2 alone: 32 voices
        {48, 0, 0, 0, 0, 0, 7, 0, 7},   // both on: layer 2's table
        {48, 0, 0, 1, 0, 0, 7, 0, 0},   // both on with a poly mode: nothing needed
        {48, 0, 1, 0, 0, 8, 0, 0, 0},   // outside the table
        {48, 0, 1, 0, 0, -3, 0, 0, 0},
        {49, 0, 1, 0, 0, 3, 0, 2, 2},   // version 49 keeps it
    };
    for (const SCase& c : cases)
    {
        SetStep(L(0), "bp", c.b1);
        SetStep(L(1), "bp", c.b2);
        SetStep(L(0), "plmd", c.p1);
        SetStep(L(1), "plmd", c.p2);
        SetStep(L(0), "vcun", c.u1);
        SetStep(L(1), "vcun", c.u2);
        SetStep(master.get(), "vcpl", c.vcpl);
        master->UpgradeFromVersion(c.version);
        EXPECT_EQ(c.expected * 128, Pending(master.get(), "vcpl")) << c.u1 << " " << c.u2;
    }
}

TEST_F(UpgradeTest, GlobalLFOUsedInBothLayersIsCopiedIntoEach)
{
    SetStep(master->FindChild("s1"), "wt", 0);
    Add("L1.o1.tp", 10);
    Add("L2.f1.cf", 10);
    Add("s1.fq", 27);  // velocity on the global LFO's rate
    master->UpgradeFromVersion(60);
    // Three entries become four: both layers name their own copy as vl1, and the single entry on
    // the global LFO's rate is doubled, one for each copy. Velocity moves from old step 27 to 23.
    const std::vector<std::string> expected = {"L1.o1.tp<vl1/29", "L2.f1.cf<vl1/29", "L1.l1.fq<velo/23",
                                               "L2.l1.fq<velo/23"};
    EXPECT_EQ(expected, Entries());
}

TEST_F(UpgradeTest, VoiceLFOWithStepShapeBecomesASequencer)
{
    // Only v1 has the step shape, so it leaves the LFOs and v2 takes layer 2's first LFO place.
    // That is why old step 34 is expected as vl1 below and not as a second LFO.
    SetStep(Child(1, "v1"), "wt", 4);
    SetStep(Child(1, "v2"), "wt", 0);
    Add("L2.o1.tp", 33);
    Add("L2.v1.fq", 2);
    // No source, only a via, which shows that the via is renumbered on its own.
    Add("L2.o2.tp", 0, 34);
    Add("L1.o1.pt", 33);  // layer 1's own first voice LFO, of the default shape
    master->UpgradeFromVersion(60);
    const std::vector<std::string> expected = {"L2.o1.tp<vs1/35", "L2.s1.fq<pbnd/2", "L2.o2.tp<none/0",
                                               "L1.o1.pt<vl1/29"};
    EXPECT_EQ(expected, Entries());
    EXPECT_STREQ("vl1", master->GetMatrixEntry(2).viaName);
    EXPECT_EQ(29 * 128, master->GetMatrixEntry(2).viaValue);
}

TEST_F(UpgradeTest, EffectSlotCodesBecomeRackTypes)
{
    struct SCase
    {
        int code, type;
    };
    // Codes 1 to 5 keep their number and 6 to 16 lose 5, so 6 meets 1 again and 16 gives 11. Code
    // 17 shares type 11, and codes outside 0 to 17 give 0, an empty slot's value.
    for (const SCase& c : std::vector<SCase>{{0, 0}, {1, 1}, {5, 5}, {6, 1}, {10, 5}, {11, 6}, {12, 7}, {15, 10},
                                             {16, 11}, {17, 11}, {18, 0}, {-1, 0}, {200, 0}})
    {
        // The code is stored flat on the layer and on the master, but read back from the child
        // racks lfx and gfx2, so both the move and the translation are checked.
        SetStep(L(0), "i2", c.code);
        SetStep(master.get(), "fx2i5", c.code);
        master->UpgradeFromVersion(60);
        EXPECT_EQ(c.type * 128, Pending(Child(0, "lfx"), "i2")) << c.code;
        EXPECT_EQ(c.type * 128, Pending(master->FindChild("gfx2"), "i5")) << c.code;
        EXPECT_EQ(c.type, CVL2MasterChunkInstance::EffectTypeOfSlotCode(c.code));
    }
}

TEST_F(UpgradeTest, SourcesAreRenumberedAndUnnamedEntriesDropped)
{
    Add("L1.o1.tp", 27, 35);  // velo via ae01
    Add("L1.o1.pt", 41);      // an empty name: in no list
    Add("L1.o1.vl", 200);     // past the old list: stays, then has no name
    Add("L1.o1.ct", -3);
    Add("s4.fq", 12);         // a global LFO only driving one no layer uses: placeholder, dropped
    Add("L2.f1.cf", 48, 9);
    master->UpgradeFromVersion(55);
    // Six entries go in and three remain in their old order. The negative source is kept as none,
    // unlike the steps that end up without a name.
    const std::vector<std::string> expected = {"L1.o1.tp<velo/23", "L1.o1.ct<none/0", "L2.f1.cf<urnd/54"};
    EXPECT_EQ(expected, Entries());
    EXPECT_STREQ("ae1", master->GetMatrixEntry(0).viaName);
    EXPECT_STREQ("cc74", master->GetMatrixEntry(2).viaName);
    // Version 61: the list is left as read.
    master->ReadLegacyTree(nullptr, 61);
    Add("L1.o1.tp", 12);
    master->UpgradeFromVersion(61);
    // The source name is still empty and the step still 12, so neither naming nor renumbering ran.
    // The single entry also shows that reading with a null parser emptied the earlier list.
    EXPECT_EQ((std::vector<std::string>{"L1.o1.tp</12"}), Entries());
}

TEST_F(UpgradeTest, GlobalLFOChainsAndLongPathsStayBounded)
{
    // s1 drives s2's rate, s2 drives s1's: the count stops at its depth limit.
    Add("s2.fq", 10);
    Add("s1.fq", 11);
    Add("L1.o1.tp", 11);
    // Forty-one entries fill layer 1's six LFO slots at most.
    for (int k = 10; k <= 13; ++k)
        Add("L1.o2.tp", k);
    Add("L1.v1.fq", 33);
    Add("L1.o1.vl", 33);
    Add("L1.o1.pt", 34);
    // The path has 30 characters; replacing s1. with L1.l1. would make it 33.
    Add("s1.abcdefghijklmnopqrstuvwxyz0", 27);  // re-targeted, it would outgrow 31 characters
    master->UpgradeFromVersion(60);
    for (const std::string& e : Entries())
    {
        // The position of the separator is the length of the target path.
        EXPECT_LE(e.find('<'), 31u) << e;
        // A path still starting with s would point at a global LFO, which the upgrade has to move
        // into a layer or drop.
        EXPECT_NE('s', e[0]) << e;
    }
    EXPECT_GE(master->GetMatrixEntryCount(), 7);
    EXPECT_LE(master->GetMatrixEntryCount(), 128);
}

TEST_F(UpgradeTest, DuplicatesNeverPassTheListSize)
{
    SetStep(master->FindChild("s1"), "wt", 0);
    Add("L1.o1.tp", 10);
    Add("L2.o1.tp", 10);
    // With the two entries above this fills the list to 128. Copying each rate entry for both
    // layers would need 2 + 252 = 254 places, so the duplicates must stop at the limit.
    for (int i = 0; i < 126; ++i)
        Add("s1.fq", 27);
    master->UpgradeFromVersion(60);
    EXPECT_EQ(128, master->GetMatrixEntryCount());
}

TEST_F(UpgradeTest, MutatedChunksOfEveryVersionStayInBounds)
{
    // The fixed seed repeats the same draws on each run with the same library, so a failing round
    // can be reproduced.
    std::mt19937 random(35);
    auto any = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    const char* const targets[] = {"L1o1tp", "L2f1cf", "s1fq", "s4wt", "ecfb", "L1dtdr", "L2eqg1", "L3xx",
                                   "",       "L",      "s",    "Lx",   "c2",   "L1.lfx.i2.am", "s1.fq", "L2.v1.fq"};
    for (int round = 0; round < 1500; ++round)
    {
        QVChunkDataParser writer;
        const int version = any(0, 200);
        // The stored counts are drawn apart from the entries written below, so the reader meets
        // negative counts, counts above 128 and counts that promise absent entries.
        writer.SetShort("NMod", int16_t(any(-5, 400)));
        writer.SetShort("MMitems", int16_t(any(-5, 400)));
        for (int n = 0; n < any(0, 140); ++n)
        {
            char key[16];
            // The packed names count from 0 in hexadecimal, the dotted MM names from 1 in decimal;
            // writing both gives old and new versions something to read.
            std::snprintf(key, sizeof(key), "MO%02X", n & 0xFF);
            writer.SetInt64(key, (int64_t(random()) << 32) ^ int64_t(random()));
            std::snprintf(key, sizeof(key), "MP%02X", n & 0xFF);
            // Up to 40 added characters push a path past the 31 that an entry can hold.
            const std::string t = targets[any(0, 15)] + std::string(size_t(any(0, 1) ? any(0, 40) : 0), 'q');
            writer.SetString(key, t.c_str());
            const std::string m = "MM." + std::to_string(n + 1) + ".";
            writer.SetString((m + "p").c_str(), t.c_str());
            writer.SetString((m + "s").c_str(), any(0, 1) ? "vs06" : std::string(size_t(any(0, 30)), 'v').c_str());
            writer.SetShort((m + "a").c_str(), int16_t(any(-32768, 32767)));
        }
        // Three draws in four give a whole step from -3 to 20, near the ends of the lists; the
        // rest give any 16-bit value.
        for (const char* k : {"L1i1", "L1i2", "L2i5", "fx1i1", "fx2i3", "L1.i1", "L2.lfx.i2", "L1bp", "L2bp",
                              "L1vcun", "L2plmd", "vcpl", "s1wt", "s2wt", "L1v1wt", "L2v2wt"})
            writer.SetShort(k, int16_t(any(0, 3) ? any(-3, 20) * 128 : any(-32768, 32767)));
        std::vector<uint8_t> bytes(size_t(writer.GetChunkSize()) + 64);
        const int n = writer.Serialize(bytes.data(), bytes.size(), false);
        ASSERT_GE(n, 0);
        bytes.resize(size_t(writer.GetChunkSize()));
        // The XOR value is never 0, so each flip changes its byte; with no flips the chunk stays
        // intact.
        for (int f = any(0, 6); f > 0; --f)
            bytes[size_t(any(0, int(bytes.size()) - 1))] ^= uint8_t(any(1, 255));
        QVChunkDataParser parser;
        // A chunk refused here or by ReadLegacyTree ends the round, since only a tree that was
        // read is upgraded.
        if (parser.Parse(bytes.data(), bytes.size(), false, false) < 0)
            continue;
        if (!master->ReadLegacyTree(&parser, version))
            continue;
        master->UpgradeFromVersion(version);
        ASSERT_LE(master->GetMatrixEntryCount(), 128);
        for (int i = 0; i < master->GetMatrixEntryCount(); ++i)
        {
            const SModMatrixEntry& e = master->GetMatrixEntry(i);
            // A length below 32 proves that the terminator lies inside the path's 32 bytes; names
            // may have at most 7 characters.
            ASSERT_LT(strnlen(e.targetPath, 32), 32u);
            ASSERT_LT(strnlen(e.sourceName, 16), 8u);
            ASSERT_LT(strnlen(e.viaName, 16), 8u);
        }
    }
}
