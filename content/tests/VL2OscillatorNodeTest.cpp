// The second-generation oscillator node: its 358 parameters against a second-generation
// description, the 256 waveform keys, the corrections of older versions, the target keys and
// its save, reload and save round trip.
#include "content/VL2OscillatorChunkInstance.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "presettree/MetadataCheck.h"
#include "presettree/ParameterMetadata.h"
#include "presettree/QVChunkDataParser.h"
#include "testsupport/TestFolders.h"

namespace
{
// The kind picks the type a key gets in the description that SetUp writes: kPlain becomes
// "continuous", kModulateable "modulateable", and kWaveform "waveform" with "tp" as its
// waveTypeParameter. The round trip also uses it to leave waveforms out of its value changes.
enum EKind { kPlain, kModulateable, kWaveform };
struct SKey
{
    std::string id;
    EKind kind;
};

// The parameter list a second-generation preset stores for an oscillator, in order.
std::vector<SKey> SecondGenerationOscillatorKeys()
{
    std::vector<SKey> keys;
    // Appending order is the rule here: the first test compares this list with the node's
    // parameters index by index, so a key moved between two calls fails there. The calls add up to
    // 358 keys: 77 before the waveforms, 256 waveforms and 25 after them.
    auto add = [&](std::initializer_list<const char*> ids, EKind kind) {
        for (const char* id : ids)
            keys.push_back({id, kind});
    };
    auto eight = [&](char letter, EKind kind) {
        for (int i = 1; i <= 8; ++i)
            keys.push_back({std::string(1, letter) + char('0' + i), kind});
    };
    add({"bp", "tp", "nv"}, kPlain);
    add({"pb", "pt", "ps", "vl", "ct"}, kModulateable);
    add({"sn"}, kPlain);
    eight('h', kPlain);
    eight('t', kPlain);
    eight('v', kModulateable);
    eight('a', kModulateable);
    eight('p', kModulateable);
    eight('o', kPlain);
    eight('n', kModulateable);
    add({"rf"}, kPlain);
    eight('f', kModulateable);
    add({"wi", "zi"}, kModulateable);
    add({"nw"}, kPlain);
    // Positions in upper-case hexadecimal digits, 16 written "G" and 256 written "FG".
    const char* digits = "0123456789ABCDEF";
    // 16 and 256 need their own branches. By the last branch 16 would become "w10", and 256 would
    // read digits[16], the terminating zero of the string. The others follow plain hexadecimal: 10
    // gives "wA", 31 gives 31 / 16 = 1 and 31 % 16 = 15, so "w1F", and 255 gives "wFF".
    for (int p = 1; p <= 256; ++p)
    {
        std::string k = "w";
        if (p == 16)
            k += "G";
        else if (p == 256)
            k += "FG";
        else if (p < 16)
            k += digits[p];
        else
            k += std::string{digits[p / 16], digits[p % 16]};
        keys.push_back({k, kWaveform});
    }
    add({"dr", "ds", "ft"}, kModulateable);
    add({"ve"}, kPlain);
    eight('g', kPlain);
    add({"ts", "pr", "ns", "xs", "mx", "sc"}, kModulateable);
    add({"vm", "vt", "fm", "fo", "pg", "vp", "pq"}, kPlain);
    return keys;
}

class VL2OscillatorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = testsupport::FreshTestFolder("metadata");
        const std::string path = (folder / "Velmora.xml").string();
        std::ofstream xml(path);
        xml << "<?xml version=\"1.0\"?>\n<ParameterMetadata version=\"70\">\n<ParameterDisplayTypes/>\n"
               "<ParameterValueLists/>\n<ParameterChunks>\n<ParameterChunk name=\"Oscillator\">\n";
        for (const SKey& k : keys)
        {
            xml << "<Parameter id=\"" << k.id << "\" name=\"" << k.id << "\" type=\"";
            if (k.kind == kWaveform)
                xml << "waveform\" waveTypeParameter=\"tp\"";
            else
                xml << (k.kind == kModulateable ? "modulateable\"" : "continuous\"");
            xml << " defaultValue=\"" << (k.id == "vl" ? 100 : 0) << "\"/>\n";
        }
        xml << "</ParameterChunk>\n</ParameterChunks>\n<Parameters/>\n</ParameterMetadata>\n";
        // Closed before loading, because text still in the stream's buffer would be missing from
        // the file the loader opens.
        xml.close();
        // A fatal failure in SetUp keeps the test body from running, so no test builds a node on a
        // null description.
        ASSERT_TRUE(LoadParameterMetadata(path.c_str(), nullptr, "Velmora"));
        description = GetParameterMetadata("Velmora")->FindChunk("Oscillator");
        ASSERT_NE(nullptr, description);
    }
    void TearDown() override { FreeParameterMetadata(); }

    // The caller owns the node and ends its use with Release, since neither the fixture nor
    // TearDown keeps track of it.
    CVL2OscillatorChunkInstance* Make()
    {
        auto* node = new CVL2OscillatorChunkInstance(description, nullptr, "o1", "Osc 1", "Osc1", 0);
        node->ResetToDefaults(true);
        return node;
    }
    // The key must be registered: FindParameter answers null for an unknown one, as the first test
    // shows with "w10", and the result is used unchecked.
    int32_t Pending(CChunkInstance* node, const char* key) { return node->FindParameter(key)->GetPendingValue(); }
    void SetPending(CChunkInstance* node, const char* key, int32_t v) { node->FindParameter(key)->SetPendingValue(v); }

    std::filesystem::path folder;
    std::vector<SKey> keys = SecondGenerationOscillatorKeys();
    CParameterChunk* description = nullptr;
};

std::vector<uint8_t> Bytes(CChunkInstance* node)
{
    QVChunkDataParser parser;
    EXPECT_TRUE(node->WriteToParser(&parser, "o1"));
    // The buffer gets 64 bytes more than the chunk size and is cut back to that size afterwards,
    // so a comparison of two results never sees the spare bytes. The checks are EXPECT because
    // ASSERT cannot be used in a function that returns a value.
    std::vector<uint8_t> bytes(static_cast<size_t>(parser.GetChunkSize()) + 64);
    EXPECT_GE(parser.Serialize(bytes.data(), bytes.size(), false), 0);
    bytes.resize(static_cast<size_t>(parser.GetChunkSize()));
    return bytes;
}
} // namespace

TEST_F(VL2OscillatorTest, RegistersEveryStoredKeyInOrder)
{
    CVL2OscillatorChunkInstance* node = Make();
    // Both counts are fatal, as the loop below indexes the key list and the node up to 357.
    ASSERT_EQ(358u, keys.size());
    ASSERT_EQ(358, node->GetParameterCount());
    for (int i = 0; i < 358; ++i)
        EXPECT_STREQ(keys[size_t(i)].id.c_str(), node->GetParameter(i)->GetId()) << i;
    std::string problems;
    EXPECT_TRUE(CheckNodeMatchesMetadata(node, problems)) << problems;
    EXPECT_EQ(CT_OSCILLATOR, node->GetChunkType());
    EXPECT_EQ(CChunkInstance::kSecondGeneration, node->GetMetadataGeneration());
    EXPECT_STREQ("bp", node->GetEnableParameter()->GetId());

    // Waveform keys at the turns of the digit scheme, each of the kind type "tp"; the first eight
    // are related to "t1" ... "t8", the others to nothing.
    const struct
    {
        int position;
        const char* key;
    } turns[] = {{1, "w1"}, {9, "w9"}, {10, "wA"}, {15, "wF"}, {16, "wG"}, {17, "w11"},
                 {31, "w1F"}, {32, "w20"}, {255, "wFF"}, {256, "wFG"}};
    for (const auto& t : turns)
    {
        // Positions count from 1 and GetWaveformParameter from 0: position 16 is index 15 and must
        // be the same object as the parameter found under "wG".
        CWaveformParameter* w = node->GetWaveformParameter(t.position - 1);
        ASSERT_NE(nullptr, w) << t.key;
        EXPECT_EQ(w, node->FindParameter(t.key)) << t.key;
        EXPECT_EQ(node->GetKindParameter(), w->GetWaveTypeParameter()) << t.key;
        const std::string related = t.position <= 8 ? "t" + std::to_string(t.position) : "";
        if (related.empty())
            EXPECT_EQ(nullptr, w->GetSecondReference()) << t.key;
        else
            EXPECT_EQ(node->FindParameter(related.c_str()), w->GetSecondReference()) << t.key;
    }
    // "w10" and "w100" are what plain hexadecimal would call 16 and 256; neither may exist beside
    // "wG" and "wFG".
    EXPECT_EQ(nullptr, node->FindParameter("w10"));
    EXPECT_EQ(nullptr, node->FindParameter("w100"));
    EXPECT_EQ(nullptr, node->GetWaveformParameter(256));
    EXPECT_EQ(nullptr, node->GetWaveformParameter(-1));
    node->RegisterParameters();
    EXPECT_EQ(358, node->GetParameterCount());
    node->Release();
}

TEST_F(VL2OscillatorTest, UpgradeCorrectsOlderVersions)
{
    const struct
    {
        int version;
        // tpStep and nvStep are steps, stored as step << 7 (3 becomes 384), while nwStored and the
        // expected values are stored numbers. The wave count shows both of its rules: 20 << 7 is
        // 2560, which gives 14 below version 58, 20 at 58, where only the shift by 7 applies, and
        // stays 2560 at 59. The -3 ends at 0.
        int32_t tpStep, nvStep, nwStored;
        int32_t tpAfter, sc, ns, f1, nw;
    } cases[] = {
        // kind 3 becomes 1 below 38 only
        {37, 3, 0, 20 << 7, 1 << 7, 8192, 111, 5000, 14},
        {38, 3, 0, 20 << 7, 3 << 7, 8192, 111, 5000, 14},
        // unison moves the fine tune into the detune spread below 49
        {48, 0, 1, 3 << 7, 0, 8192, 5000, 8192, 3},
        {49, 0, 1, 3 << 7, 0, 222, 111, 5000, 3},
        // the wave count is clamped below 58 and shifted below 59
        {50, 2, 0, 20 << 7, 2 << 7, 222, 111, 5000, 14},
        {57, 2, 0, -3 << 7, 2 << 7, 222, 111, 5000, 0},
        {58, 2, 0, 20 << 7, 2 << 7, 222, 111, 5000, 20},
        {59, 2, 0, 20 << 7, 2 << 7, 222, 111, 5000, 20 << 7},
    };
    for (const auto& c : cases)
    {
        CVL2OscillatorChunkInstance* node = Make();
        SetPending(node, "tp", c.tpStep << 7);
        SetPending(node, "nv", c.nvStep << 7);
        SetPending(node, "nw", c.nwStored);
        // Three different numbers make it visible which value went where: with unison at version
        // 48, "ns" ends with the 5000 of "f1", and "f1" and "sc" end at 8192.
        SetPending(node, "sc", 222);
        SetPending(node, "ns", 111);
        SetPending(node, "f1", 5000);
        node->UpgradeFromVersion(c.version);
        const int v = c.version;
        EXPECT_EQ(c.tpAfter, Pending(node, "tp")) << v;
        EXPECT_EQ(c.sc, Pending(node, "sc")) << v;
        EXPECT_EQ(c.ns, Pending(node, "ns")) << v;
        EXPECT_EQ(c.f1, Pending(node, "f1")) << v;
        EXPECT_EQ(c.nw, Pending(node, "nw")) << v;
        node->Release();
    }
}

TEST_F(VL2OscillatorTest, TargetKeyFollowsTheKind)
{
    const struct
    {
        // Kinds 1, 2 and 3 give "oa", "ow" and "ov"; the others tried, 0, 7 and -1, fall back to
        // "ob". The number follows in decimal, so 12 gives "ob12".
        int kind, number;
        const char* key;
    } cases[] = {{1, 2, "oa2"}, {2, 1, "ow1"}, {3, 2, "ov2"}, {0, 1, "ob1"}, {7, 12, "ob12"}, {-1, 3, "ob3"}};
    for (const auto& c : cases)
    {
        CVL2OscillatorChunkInstance* node = Make();
        SetPending(node, "tp", c.kind << 7);
        char key[32] = "";
        node->GetTargetKey(key, c.number);
        EXPECT_STREQ(c.key, key) << c.kind;
        node->Release();
    }
    // Version 37 turns kind 3 into 1 before the key is asked for.
    CVL2OscillatorChunkInstance* node = Make();
    SetPending(node, "tp", 3 << 7);
    node->UpgradeFromVersion(37);
    char key[32] = "";
    node->GetTargetKey(key, 2);
    EXPECT_STREQ("oa2", key);
    node->Release();
}

TEST_F(VL2OscillatorTest, SavesReloadsAndSavesTheSameBytes)
{
    CVL2OscillatorChunkInstance* first = Make();
    // Multiplying by 11 modulo 120 gives neighbours different values, all from 0 to 119: index 10
    // gets 110 and index 11 gets 1. A value stored under a neighbour's key would therefore show.
    // Waveforms keep their reset state.
    for (int i = 0; i < first->GetParameterCount(); ++i)
        if (keys[size_t(i)].kind != kWaveform)
            first->GetParameter(i)->SetIntValue((i * 11) % 120);
    const std::vector<uint8_t> saved = Bytes(first);

    QVChunkDataParser parser;
    // The parser reads from saved, which is declared earlier and stays unchanged, so the bytes
    // outlive it.
    ASSERT_GE(parser.Parse(saved.data(), saved.size(), false, false), 0);
    CVL2OscillatorChunkInstance* second = Make();
    ASSERT_TRUE(second->ReadFromParser(&parser, kCurrentPresetVersion, 2, "o1"));
    second->ApplyPendingValues();
    // Waveforms name no resource here (no library runs): their bytes are compared below.
    for (int i = 0; i < first->GetParameterCount(); ++i)
    {
        if (keys[size_t(i)].kind != kWaveform)
        {
            EXPECT_EQ(first->GetParameter(i)->GetValue(), second->GetParameter(i)->GetValue()) << keys[size_t(i)].id;
        }
    }
    EXPECT_EQ(saved, Bytes(second));
    second->Release();
    first->Release();
}
