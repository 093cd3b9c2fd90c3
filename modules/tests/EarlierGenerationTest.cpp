// Arpeggiator and sequencer nodes of the two earlier generations converted into the current ones.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/tests/FilesTestSupport.h"
#include "presettree/tests/TreeFixture.h"

#include "modules/modulators/ArpeggiatorChunkInstance.h"
#include "presettree/tests/KeyListNode.h"

using treetest::TreeTest;

namespace
{
// Keys of an earlier-generation arpeggiator: its settings and 32 steps of v, l, d, s, h, n, m, p, q, b.
struct SOldKeys
{
    // Builds 10 global ids plus 32 steps times 10 letters, 330 names in all. A step id is the step
    // character followed by its letter, as in 0l or Vv in the tests below.
    SOldKeys()
    {
        for (const char* k : {"bp", "oc", "md", "ns", "rp", "dr", "vl", "sw", "vm", "bt"})
            names.emplace_back(k);
        for (int i = 0; i < 32; ++i)
            for (char letter : std::string("vldshnmpqb"))
                names.push_back(std::string(1, GetPatternStepCharacter(i)) + letter);
        // Runs only once names is complete: a growing vector relocates its strings, which would
        // invalidate c_str pointers taken earlier.
        for (const std::string& n : names)
            keys.push_back({n.c_str(), 'P'});
    }
    // Must stay unchanged while keys is in use. Declared before keys, so it is also destroyed
    // after it.
    std::vector<std::string> names;
    std::vector<SNodeParameterKey> keys;
};

// Built on the first call and kept until exit, so the key array handed to the nodes outlives them.
const SOldKeys& OldKeys()
{
    static const SOldKeys keys;
    return keys;
}

class EarlierGenerationTest : public TreeTest
{
protected:
    void SetUp() override
    {
        TreeTest::SetUp();
        // Each test its own folder: tests run in parallel processes and write the same set names.
        folder = testsupport::MakeTestFolder();
        // Both sets get identical parameter lists and differ only in name, so the same key list
        // serves nodes of either generation.
        for (const char* set : {"Velmora", "VelmoraOne"})
        {
            const std::string path = (folder / (std::string(set) + ".xml")).string();
            std::ofstream xml(path);
            xml << "<?xml version=\"1.0\"?>\n<ParameterMetadata version=\"70\">\n<ParameterDisplayTypes/>\n"
                   "<ParameterValueLists/>\n<ParameterChunks>\n<ParameterChunk name=\"Arpeggiator\">\n";
            for (const std::string& n : OldKeys().names)
                xml << "<Parameter id=\"" << n << "\" name=\"" << n << "\" type=\"continuous\"/>\n";
            xml << "</ParameterChunk>\n</ParameterChunks>\n<Parameters/>\n</ParameterMetadata>\n";
            // Flushes the text to disk before the loader opens the same path.
            xml.close();
            // A fatal failure in SetUp makes googletest skip the test body, so no test looks up a
            // set that failed to load.
            ASSERT_TRUE(LoadParameterMetadata(path.c_str(), nullptr, set)) << set;
        }
    }
    // Creates a node outside the layer's tree, bound to the named set's Arpeggiator chunk. The
    // caller ends its use with Release.
    CChunkInstance* OldArpeggiator(const char* set)
    {
        CParameterChunk* d = GetParameterMetadata(set)->FindChunk("Arpeggiator");
        return new CTestKeyListNode(d, CT_ARPEGGIATOR, nullptr, "ar", "Arp", nullptr, 0,
                                           OldKeys().keys.data(), int(OldKeys().keys.size()));
    }
    // The id must exist in the node, as the lookup result is used directly.
    static void Set(CChunkInstance* node, const char* id, int32_t value)
    {
        node->FindParameter(id)->SetPendingValue(value);
    }
    static int32_t Pending(CChunkInstance* node, const char* id)
    {
        return node->FindParameter(id)->GetPendingValue();
    }
    std::filesystem::path folder;
};
}  // namespace

TEST_F(EarlierGenerationTest, ArpeggiatorModesAndStepsConvert)
{
    CChunkInstance* old = OldArpeggiator("VelmoraOne");
    // Choices are written as index times 128, so mode 4 is 512 here and is expected to arrive as
    // mode 3, 384.
    Set(old, "md", 4 * 128);
    Set(old, "oc", 2 * 128);
    Set(old, "bp", 0);
    Set(old, "0l", 0);
    Set(old, "0s", 5);
    Set(old, "0h", 0);
    Set(old, "Vv", 9000);
    CArpeggiatorChunkInstance* arp = static_cast<CArpeggiatorChunkInstance*>(Layer()->GetArpeggiator());
    ASSERT_TRUE(arp->CopyFrom(old));
    EXPECT_EQ(3 * 128, Pending(arp, "md"));
    EXPECT_EQ(2 * 128, Pending(arp, "oc"));
    EXPECT_EQ(0, Pending(arp, "bp"));
    CChunkInstance* pattern = arp->GetPatterns()->GetChildAt(0);
    // Fatal, because the checks below read through this pointer.
    ASSERT_NE(nullptr, pattern);
    EXPECT_EQ(1, arp->GetPatterns()->GetChildCount());
    EXPECT_EQ(3 * 128, Pending(pattern, "0l"));  // a step of length index 0 becomes one step
    // The raw 5 set on the old step is expected as 128, not copied through.
    EXPECT_EQ(128, Pending(pattern, "0s"));
    EXPECT_EQ(0, Pending(pattern, "0h"));
    // The old key list has no t letter, so this value cannot be a plain copy of an old parameter.
    EXPECT_EQ(kParameterFullScale, Pending(pattern, "0t"));
    EXPECT_EQ(9000, Pending(pattern, "Vv"));
    // A lower bound only, so further renames do not break the test.
    EXPECT_GE(root->GetRenameCount(), 3);
    old->Release();
}

TEST_F(EarlierGenerationTest, ArpeggiatorInSequenceModeIsSwitchedOffAndTheSequencerTakesIt)
{
    CChunkInstance* old = OldArpeggiator("VelmoraOne");
    Set(old, "md", 2 * 128);
    Set(old, "oc", 3 * 128);
    Set(old, "0n", 40 * 128);
    CArpeggiatorChunkInstance* arp = static_cast<CArpeggiatorChunkInstance*>(Layer()->GetArpeggiator());
    // Read before the conversion, to show that the old octave of 3 * 128 does not replace the
    // arpeggiator's own.
    const int32_t octave = arp->FindParameter("oc")->GetValue();
    ASSERT_TRUE(arp->CopyFrom(old));
    EXPECT_EQ(128, Pending(arp, "bp"));
    EXPECT_EQ(octave, arp->FindParameter("oc")->GetValue());
    CSequencerChunkInstance* seq = static_cast<CSequencerChunkInstance*>(Layer()->GetSequencer());
    // The same old node feeds both conversions, so it is released only at the end.
    ASSERT_TRUE(seq->CopyFrom(old));
    EXPECT_EQ(0, Pending(seq, "bp"));
    EXPECT_EQ(3 * 128, Pending(seq, "oc"));
    CChunkInstance* pattern = seq->GetPatterns()->GetChildAt(0);
    EXPECT_EQ(40 * 128, Pending(pattern, "0n"));
    EXPECT_EQ(127 * 128, Pending(pattern, "en"));
    EXPECT_EQ(0, Pending(pattern, "0b"));
    old->Release();
}

TEST_F(EarlierGenerationTest, SecondGenerationDrumModeBecomesDrumMapSequencer)
{
    CChunkInstance* old = OldArpeggiator("Velmora");
    // In this set mode index 10 (1280) selects the drum case, expected as sequencer mode 2 (256).
    Set(old, "md", 10 * 128);
    Set(old, "3b", 128);
    CSequencerChunkInstance* seq = static_cast<CSequencerChunkInstance*>(Layer()->GetSequencer());
    ASSERT_TRUE(seq->CopyFrom(old));
    EXPECT_EQ(2 * 128, Pending(seq, "md"));
    EXPECT_EQ(128, Pending(seq->GetPatterns()->GetChildAt(0), "3b"));
    // A first-generation arpeggiator that is not in sequence mode gives a bypassed sequencer.
    CChunkInstance* plain = OldArpeggiator("VelmoraOne");
    Set(plain, "md", 5 * 128);
    // Reuses the sequencer converted above. The copy still reports success, and only the bypass
    // value shows that there was no sequence to take.
    ASSERT_TRUE(seq->CopyFrom(plain));
    EXPECT_EQ(128, Pending(seq, "bp"));
    old->Release();
    plain->Release();
}

TEST_F(EarlierGenerationTest, NodesOfOtherSetsAreRefused)
{
    // Belongs to the layer's tree and was not created here, so the test does not release it.
    CChunkInstance* other = Layer()->GetModules()->GetChildAt(0);
    EXPECT_FALSE(Layer()->GetArpeggiator()->CopyFrom(other));
    EXPECT_FALSE(Layer()->GetSequencer()->CopyFrom(other));
}
