/*
 * Pins down the lookup tables for chunk types: names to ids and back, the family of a type, the
 * short names of modulators and the default display order. Many checks use bare numbers instead of
 * the constants, so renumbering a type makes them fail.
 */
#include "presettree/ChunkTypes.h"

#include <gtest/gtest.h>

TEST(ChunkTypes, NameLookups)
{
    EXPECT_EQ(CT_MASTER, GetChunkTypeByName(""));
    EXPECT_EQ(CT_UNKNOWN, GetChunkTypeByName(nullptr));
    EXPECT_EQ(CT_UNKNOWN, GetChunkTypeByName("Insert FX"));
    EXPECT_EQ(CT_UNKNOWN, GetChunkTypeByName("layer"));  // case-sensitive
    // The round trip also proves that no two ids in this range share a name, since the lookup
    // could return only one of them.
    for (int id = 1; id < CT_COUNT; ++id)
    {
        if (id == CT_RESERVED_55)
            continue;
        EXPECT_EQ(id, GetChunkTypeByName(GetChunkTypeName(id))) << id;
    }
    EXPECT_STREQ("Layer", GetChunkTypeName(62));
    EXPECT_STREQ("Master Sequence Editor", GetChunkTypeName(78));
    EXPECT_STREQ("FilterBank", GetChunkTypeName(44));
}

TEST(ChunkTypes, Families)
{
    // 75 belongs to family 12 although it lies outside the block 13 to 17. A type without a family
    // of its own, such as 62, is returned unchanged.
    EXPECT_EQ(12, GetChunkTypeFamily(75));
    EXPECT_EQ(18, GetChunkTypeFamily(22));
    for (int t = 13; t <= 17; ++t)
        EXPECT_EQ(12, GetChunkTypeFamily(t));
    for (int t = 19; t <= 27; ++t)
        EXPECT_EQ(18, GetChunkTypeFamily(t));
    EXPECT_EQ(12, GetChunkTypeFamily(12));
    EXPECT_EQ(28, GetChunkTypeFamily(28));
    EXPECT_EQ(62, GetChunkTypeFamily(62));
}

TEST(ChunkTypes, ModulatorShortNames)
{
    EXPECT_STREQ("ADSR Env", GetModulatorShortName(3));
    EXPECT_STREQ("Multi Env", GetModulatorShortName(4));
    EXPECT_STREQ("Keyscaler", GetModulatorShortName(6));
    EXPECT_STREQ("LFO", GetModulatorShortName(9));
    EXPECT_STREQ("Noise", GetModulatorShortName(10));
    EXPECT_STREQ("Sequencer", GetModulatorShortName(72));
    // An id that is no modulator gives a printable text, not null.
    EXPECT_STREQ("Unknown", GetModulatorShortName(11));
}

TEST(ChunkTypes, DisplayOrdersOfEveryModuleKindComeFromOneTable)
{
    struct SCase
    {
        int type;
        const char* key;
        int order;
    };
    // The order is a base for the type plus the number at the end of the key: fs12 is 300 + 12, w3
    // is 400 + 3. Without a number or a key the base remains. Types without a base give 0 even for
    // env1.
    const SCase cases[] = {
        {CT_LADDER_FILTER, "fs1", 301}, {CT_DIGITAL_FILTER, "fs12", 312}, {CT_WAVESHAPER, "w3", 403},
        {CT_OPERATOR, "o2", 502},       {CT_LFO, "lfo4", 304},          {CT_NOISE_LFO, "nlfo2", 502},
        {CT_KEY_SCALER, "ks1", 601},    {CT_LFO, "lfo", 300},           {CT_LFO, nullptr, 300},
        {CT_ADSR_ENVELOPE, "env1", 0},  {CT_MOD_MATRIX, "mm", 0},
    };
    // The message replaces a null key by an empty text, because a null character pointer must not
    // be streamed.
    for (const SCase& c : cases)
        EXPECT_EQ(GetDefaultDisplayOrder(c.type, c.key), c.order) << GetChunkTypeName(c.type) << " " << (c.key ? c.key : "");
}
