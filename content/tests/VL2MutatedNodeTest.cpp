// Second-generation module and source nodes reading seeded, mutated named-value chunks of every
// version band, then running the upgrade and the decisions and take-overs the import asks of
// them: nothing may read or write outside the nodes, and every answer stays within its bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "content/VL2ADSREnvelopeChunkInstance.h"
#include "content/VL2ArpeggiatorChunkInstance.h"
#include "content/VL2FilterChunkInstance.h"
#include "content/VL2KeyScalerChunkInstance.h"
#include "content/VL2LFOChunkInstance.h"
#include "content/VL2ModulatorChunkInstance.h"
#include "content/VL2MultistageEnvelopeChunkInstance.h"
#include "content/VL2OscillatorChunkInstance.h"
#include "content/VL2SequencerChunkInstance.h"
#include "content/VL2SynthLFOChunkInstance.h"
#include "content/VL2VoiceLFOChunkInstance.h"
#include "content/tests/VL2NodeFixture.h"
#include "presettree/ContainerChunkInstance.h"
#include "presettree/QVChunkDataParser.h"
#include "presettree/ResourceParameter.h"

using vl2test::LegacyNodeTest;
using vl2test::CTestLayer;
using vl2test::Position;

namespace
{
// Damaged chunks are read into one layer holding a node of each tested class, which is then
// upgraded and questioned. Serialize turns the named values into bytes and returns an empty vector
// on failure, which the test rejects before it mutates anything. Each mutation starts from a copy
// of the intact bytes, but the nodes live through all rounds and keep whatever the last read or
// upgrade left. Their answers are checked for termination, known prefixes and range, and the LFO
// and sequencer then copy from the two older LFO kinds.
std::vector<uint8_t> Serialize(QVChunkDataParser& parser)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(parser.GetChunkSize()) + 64);
    const int n = parser.Serialize(bytes.data(), bytes.size(), false);
    bytes.resize(n >= 0 ? static_cast<size_t>(parser.GetChunkSize()) : 0);
    return bytes;
}
}  // namespace

TEST_F(LegacyNodeTest, MutatedChunksOfEveryVersionStayInBounds)
{
    // The layer holds the nodes, since Add gives up its own reference once the child is attached;
    // the pointers kept below stay valid until the layer is released.
    CTestLayer* layer = new CTestLayer();
    auto* osc = layer->Add<CVL2OscillatorChunkInstance>("Oscillator", "o1");
    auto* filter = layer->Add<CVL2FilterChunkInstance>("Filter", "f1");
    layer->Add<CVL2ModulatorChunkInstance>("Modulator", "m1");
    layer->Add<CVL2ArpeggiatorChunkInstance>("Arpeggiator", "ar");
    layer->Add<CVL2ADSREnvelopeChunkInstance>("ADSR Envelope", "e1");
    layer->Add<CVL2MultistageEnvelopeChunkInstance>("Multistage Envelope", "e5");
    layer->Add<CVL2KeyScalerChunkInstance>("Key Scaler", "k1");
    auto* lfo = layer->Add<CVL2LFOChunkInstance>("LFO", "l1");
    auto* seq = layer->Add<CVL2SequencerChunkInstance>("Sequencer", "s1");
    auto* voice = layer->Add<CVL2VoiceLFOChunkInstance>("Voice LFO", "v1");
    auto* global = layer->Add<CVL2SynthLFOChunkInstance>("Synth LFO", "s2");

    std::mt19937 random(20261218);
    auto any = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    // Values a file may hold: steps near the edges of every list, and any 16-bit number.
    auto value = [&]() -> int16_t {
        // Whole steps from -2 to 40, any 16-bit number, small raw values that mostly fall between
        // steps, and the two extremes.
        switch (any(0, 3))
        {
        case 0: return int16_t(any(-2, 40) * 128);
        case 1: return int16_t(any(-32768, 32767));
        case 2: return int16_t(any(-3, 300));
        default: return int16_t(any(0, 1) ? 32767 : -32768);
        }
    };
    // The first two characters a target key may have, whatever index is asked for.
    std::set<std::string> oscillatorPrefixes{"oa", "ow", "ov", "ob"};
    std::set<std::string> filterPrefixes{"fc", "fd", "fv", "fl", "fo", "fs", "fb"};

    for (int round = 0; round < 100; ++round)
    {
        // Both namings, so that every version band finds values.
        QVChunkDataParser writer;
        for (int i = 0; i < layer->GetChildCount(); ++i)
        {
            CChunkInstance* node = layer->GetChild(i);
            for (int k = 0; k < node->GetParameterCount(); ++k)
            {
                const std::string key = node->GetParameter(k)->GetId();
                const int16_t v = value();
                // The same value goes under both names, such as L1o1 and L1.o1 followed by the
                // parameter key.
                writer.SetShort((std::string("L1") + node->GetKey() + key).c_str(), v);
                writer.SetShort((std::string("L1.") + node->GetKey() + "." + key).c_str(), v);
            }
        }
        const std::vector<uint8_t> clean = Serialize(writer);
        ASSERT_FALSE(clean.empty());
        for (int mutation = 0; mutation < 20; ++mutation)
        {
            std::vector<uint8_t> bytes = clean;
            const int flips = any(0, 12);
            // Flipping comes before cutting: the bytes are not empty yet, so the upper index size
            // - 1 is valid. Cutting may leave nothing at all.
            for (int f = 0; f < flips; ++f)
                bytes[size_t(any(0, int(bytes.size()) - 1))] ^= uint8_t(any(1, 255));
            if (any(0, 4) == 0)
                bytes.resize(size_t(any(0, int(bytes.size()))));
            QVChunkDataParser parser;
            // A refused chunk does not end the pass; the nodes keep their earlier values and still
            // go through the upgrade under a new version.
            const bool parsed = parser.Parse(bytes.data(), bytes.size(), false, false) >= 0;
            const int version = any(0, 200);
            for (int i = 0; i < layer->GetChildCount(); ++i)
            {
                CChunkInstance* node = layer->GetChild(i);
                // The path must match the names written above: version 60 reads L1o1, version 61
                // reads L1.o1.
                const std::string path = std::string(version > 60 ? "L1." : "L1") + node->GetKey();
                if (parsed)
                    node->ReadFromParser(&parser, version, 1, path.c_str());
            }
            // Only the child nodes read from the chunk, so the layer's own parameter gets its odd
            // value here, before the upgrade runs.
            layer->Model()->SetPendingValue(value());
            layer->UpgradeFromVersion(version);

            char key[40];
            // Filling with x means that a missing terminator cannot be hidden by zeros already in
            // the buffer.
            std::memset(key, 'x', sizeof(key));
            // The index runs far outside any list on both sides; even then a terminated key with a
            // known prefix must come back.
            osc->GetTargetKey(key, any(-100, 100000));
            ASSERT_LT(std::strlen(key), 32u);
            EXPECT_EQ(1u, oscillatorPrefixes.count(std::string(key, 2))) << key;
            // Filled again so that the oscillator's key cannot pass for the filter's answer.
            std::memset(key, 'x', sizeof(key));
            filter->GetTargetKey(key, any(-100, 100000));
            ASSERT_LT(std::strlen(key), 16u);
            EXPECT_EQ(1u, filterPrefixes.count(std::string(key, 2))) << key;
            const int mode = filter->GetTargetFilterMode();
            const int type = filter->FindParameter("ft")->GetPendingIntValue();
            // The stored type may itself be out of range, so handing it back unchanged is
            // accepted; a different answer must lie within 0 to 8.
            EXPECT_TRUE(mode == type || (mode >= 0 && mode <= 8)) << mode << " " << type;

            // The casts give both list elements one type, which the loop needs to deduce its list.
            for (CChunkInstance* source : {static_cast<CChunkInstance*>(voice), static_cast<CChunkInstance*>(global)})
            {
                lfo->CopyFrom(source);
                // Glides are compared only when the sequencer reports that it took the source
                // over; otherwise it may still hold values read from the chunk.
                if (seq->CopyFrom(source))
                {
                    // Every glide is 0 or the value of one of the source's steps.
                    std::set<int32_t> values{0};
                    // Position gives 0 to 9 and then A to V for the 32 steps, so step 10 is read
                    // from Av and its glide from Af.
                    for (int s = 0; s < 32; ++s)
                        values.insert(source->FindParameter((Position(s) + "v").c_str())->GetPendingValue());
                    for (int s = 0; s < 32; ++s)
                        EXPECT_EQ(1u, values.count(Pending(seq, Position(s) + "f"))) << s;
                }
            }
        }
    }
    layer->Release();
}
