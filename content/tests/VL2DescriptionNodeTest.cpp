// Every second-generation module and source node against its description in the installed
// second-generation metadata: parameters bound by position under their ids, of classes that hold
// the described types, in the order the format stores them.
#include <gtest/gtest.h>

#include <functional>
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
#include "presettree/DriveCurveChunkInstance.h"
#include "presettree/MetadataCheck.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/QVChunkDataParser.h"
#include "presettree/ResourceParameter.h"

using vl2test::LegacyNodeTest;

namespace
{
// The kinds exclude one another because KindOf stops at its first match: a vintage parameter is
// also modulateable by class, but counts only as kVintage.
enum EKind { kPlain, kModulateable, kVintage, kWaveform };

// A checkpoint in a node's parameter list. The main test fetches the parameter by position,
// compares its id, looks the key up again expecting the same object, and sorts it by class through
// KindOf.
struct SKeyAt
{
    int position;
    const char* key;
    EKind kind;
};

// One row of expectations for a node class. In each row the first checkpoint is at position 0 and
// the last at parameterCount - 1, so a parameter added or lost before the end shifts a known key.
// Keep both ends when changing a row.
struct SNodeCase
{
    const char* description;
    // Builds a new node from its description. The caller has to call Release on the result.
    std::function<CChunkInstance*(CParameterChunk*)> make;
    int chunkType;
    int category;
    int parameterCount;
    const char* enableKey;  // null: no on/off parameter
    // The version from which the node counts as obsolete, or 0 when it has no such limit. The two
    // rows with 61 are the nodes that the named-value test expects to be skipped at version 61.
    int obsoleteFrom;
    // Keys hand-written from the format's lists, at the turns of each list.
    std::vector<SKeyAt> keys;
};

// Wraps the constructor of T in one common function type, so that rows for different classes fit
// in one vector. The node gets no parent, and its key and names are the same for every T, so they
// play no part in the expectations.
template <class T>
std::function<CChunkInstance*(CParameterChunk*)> Maker()
{
    return [](CParameterChunk* d) -> CChunkInstance* { return new T(d, nullptr, "x1", "X 1", "X1", 0); };
}

// Sorts a parameter by its run-time class. The resource test comes first, so a class that was both
// a resource and modulateable would count as kWaveform; whatever matches neither cast is kPlain.
EKind KindOf(CParameter* p)
{
    if (dynamic_cast<CResourceParameter*>(p))
        return kWaveform;
    if (auto* m = dynamic_cast<CModulateableParameter*>(p))
        return m->IsVintage() ? kVintage : kModulateable;
    return kPlain;
}

// The Oscillator's waveform keys run from position 77 to 332, which is 256 places. The first
// sixteen have one character after the w, from w1 to wG at 92; two characters start with w11 at
// 93, and 15 * 16 = 240 of these end with wFG at 332. Voice LFO and Synth LFO have equal counts
// but part at position 83, where one has rf and the other qt, so mixing up the two classes fails.
std::vector<SNodeCase> NodeCases()
{
    // Checkpoints in repeated groups follow start + group * size + field, with groups numbered 0
    // to 9 and then by letter, A being 10 and V being 31. In the Multistage Envelope, Al is 18 +
    // 10 * 3 = 48 and Fs is 18 + 15 * 3 + 2 = 65. In the Key Scaler, YL is 2 + 21 * 2 + 1 = 45. In
    // the Sequencer, Vv is 25 + 31 * 9 = 304, and in the Arpeggiator, Vq is 11 + 31 * 10 + 9 =
    // 330.
    return {
        {"Oscillator", Maker<CVL2OscillatorChunkInstance>(), CT_OSCILLATOR, kCategorySynthModule, 358, "bp", 0,
         {{0, "bp", kPlain}, {1, "tp", kPlain}, {3, "pb", kModulateable}, {9, "h1", kPlain}, {25, "v1", kModulateable},
          {65, "rf", kPlain}, {76, "nw", kPlain}, {77, "w1", kWaveform}, {92, "wG", kWaveform},
          {93, "w11", kWaveform}, {332, "wFG", kWaveform}, {333, "dr", kModulateable}, {336, "ve", kPlain},
          {357, "pq", kPlain}}},
        {"Filter", Maker<CVL2FilterChunkInstance>(), CT_FILTER, kCategorySynthModule, 26, "bp", 0,
         {{0, "bp", kPlain}, {1, "re", kModulateable}, {4, "fc", kPlain}, {5, "ft", kPlain}, {9, "gn", kModulateable},
          {17, "fp", kModulateable}, {18, "at", kPlain}, {21, "pg", kModulateable}, {24, "am", kPlain},
          {25, "cm", kPlain}}},
        {"Modulator", Maker<CVL2ModulatorChunkInstance>(), CT_MODULATOR, kCategorySynthModule, 18, nullptr, 0,
         {{0, "wt", kPlain}, {1, "wf", kWaveform}, {2, "pb", kModulateable}, {5, "hn", kPlain},
          {13, "ds", kModulateable}, {14, "al", kPlain}, {17, "pq", kPlain}}},
        {"ADSR Envelope", Maker<CVL2ADSREnvelopeChunkInstance>(), CT_ADSR_ENVELOPE, kCategoryModulationSource, 22,
         nullptr, 0,
         {{0, "il", kModulateable}, {1, "at", kVintage}, {2, "al", kVintage}, {3, "as", kModulateable},
          {4, "dt", kVintage}, {5, "sl", kVintage}, {6, "ds", kModulateable}, {7, "rt", kVintage}, {8, "fl", kVintage},
          {9, "rs", kModulateable}, {10, "ks", kPlain}, {12, "ea", kModulateable}, {15, "bp", kPlain},
          {20, "tr", kPlain}, {21, "lg", kModulateable}}},
        {"Multistage Envelope", Maker<CVL2MultistageEnvelopeChunkInstance>(), CT_MULTISTAGE_ENVELOPE,
         kCategoryModulationSource, 66, nullptr, 0,
         {{0, "il", kPlain}, {5, "ea", kModulateable}, {11, "el", kModulateable}, {16, "lg", kModulateable},
          {17, "ns", kPlain}, {18, "0l", kPlain}, {19, "0f", kPlain}, {20, "0s", kPlain}, {48, "Al", kPlain},
          {65, "Fs", kPlain}}},
        {"Key Scaler", Maker<CVL2KeyScalerChunkInstance>(), CT_KEY_SCALER, kCategoryModulationSource, 46, nullptr, 0,
         {{0, "bp", kPlain}, {1, "NP", kPlain}, {2, "X0", kPlain}, {3, "Y0", kPlain}, {22, "XA", kPlain},
          {45, "YL", kPlain}}},
        {"Voice LFO", Maker<CVL2VoiceLFOChunkInstance>(), CT_VOICE_LFO, kCategoryModulationSource, 91, nullptr, 61,
         {{0, "wt", kPlain}, {2, "fq", kModulateable}, {7, "nc", kModulateable}, {12, "ls", kPlain},
          {13, "0v", kPlain}, {14, "0s", kPlain}, {76, "Vs", kPlain}, {77, "dt", kModulateable},
          {82, "fl", kModulateable}, {83, "rf", kPlain}, {84, "qt", kPlain}, {85, "n1", kModulateable},
          {89, "w1", kWaveform}, {90, "w2", kWaveform}}},
        {"Synth LFO", Maker<CVL2SynthLFOChunkInstance>(), CT_SYNTH_LFO, kCategoryModulationSource, 91, nullptr, 61,
         {{0, "wt", kPlain}, {13, "0v", kPlain}, {82, "fl", kModulateable}, {83, "qt", kPlain}, {84, "trig", kPlain},
          {88, "sh", kModulateable}, {90, "w2", kWaveform}}},
        {"LFO", Maker<CVL2LFOChunkInstance>(), CT_LFO, kCategoryModulationSource, 24, nullptr, 0,
         {{0, "st", kPlain}, {1, "md", kPlain}, {2, "fq", kModulateable}, {7, "sm", kPlain}, {10, "dt", kVintage},
          {11, "at", kVintage}, {12, "as", kModulateable}, {13, "rt", kVintage}, {14, "rs", kModulateable},
          {15, "fl", kVintage}, {16, "tr", kPlain}, {21, "gt", kModulateable}, {22, "w1", kWaveform},
          {23, "w2", kWaveform}}},
        {"Sequencer", Maker<CVL2SequencerChunkInstance>(), CT_SEQUENCER, kCategoryModulationSource, 313, nullptr, 0,
         {{0, "st", kPlain}, {4, "dc", kModulateable}, {10, "dt", kVintage}, {15, "fl", kVintage}, {16, "tr", kPlain},
          {17, "qt", kPlain}, {21, "gt", kModulateable}, {22, "em", kPlain}, {24, "ns", kPlain}, {25, "0v", kPlain},
          {26, "0f", kPlain}, {27, "0s", kPlain}, {28, "0w", kWaveform}, {29, "0v2", kPlain}, {30, "0f2", kPlain},
          {31, "0s2", kPlain}, {32, "0w2", kWaveform}, {33, "0l", kPlain}, {34, "1v", kPlain}, {304, "Vv", kPlain},
          {312, "Vl", kPlain}}},
        {"Arpeggiator", Maker<CVL2ArpeggiatorChunkInstance>(), CT_ARPEGGIATOR, kCategorySynthModule, 331, "bp", 0,
         {{0, "bp", kPlain}, {5, "md", kPlain}, {6, "dr", kModulateable}, {8, "sw", kModulateable}, {9, "dk", kPlain},
          {10, "ns", kPlain}, {11, "0v", kPlain}, {14, "0n", kPlain}, {20, "0q", kPlain}, {21, "1v", kPlain},
          {111, "Av", kPlain}, {330, "Vq", kPlain}}},
    };
}
}  // namespace

// Checks each node twice over: against the installed metadata through CheckNodeMatchesMetadata,
// and against the hand-written rows, which depend on neither the node nor the metadata. An error
// shared by those two would still show up against the rows.
TEST_F(LegacyNodeTest, EveryNodeMatchesItsDescriptionInTheStoredOrder)
{
    for (const SNodeCase& c : NodeCases())
    {
        SCOPED_TRACE(c.description);
        CParameterChunk* d = Description(c.description);
        // The description goes straight into the constructor, so a missing one has to stop the
        // test here. A failed ASSERT leaves the whole test function, and the rows after it do not
        // run.
        ASSERT_NE(nullptr, d);
        CChunkInstance* node = c.make(d);
        // Declared inside the loop so that text about one node cannot appear in the message for
        // the next.
        std::string problems;
        EXPECT_TRUE(CheckNodeMatchesMetadata(node, problems)) << problems;
        EXPECT_EQ(c.parameterCount, node->GetParameterCount());
        EXPECT_EQ(c.chunkType, node->GetChunkType());
        EXPECT_EQ(c.category, node->GetCategory());
        EXPECT_EQ(CChunkInstance::kSecondGeneration, node->GetMetadataGeneration());
        EXPECT_EQ(c.obsoleteFrom, node->GetObsoleteFrom());
        // A null key is an expectation too: the node must then report no enable parameter at all,
        // rather than one with some other id.
        if (c.enableKey)
        {
            ASSERT_NE(nullptr, node->GetEnableParameter());
            EXPECT_STREQ(c.enableKey, node->GetEnableParameter()->GetId());
        }
        else
        {
            EXPECT_EQ(nullptr, node->GetEnableParameter());
        }
        // Position and key must lead to the same parameter. The pointer comparison also catches a
        // key used twice, where the lookup would return the other holder of that key.
        for (const SKeyAt& k : c.keys)
        {
            CParameter* p = node->GetParameter(k.position);
            // Checked before the id is read, since a position beyond the node's list has no
            // parameter to ask.
            ASSERT_NE(nullptr, p) << k.key;
            EXPECT_STREQ(k.key, p->GetId()) << k.position;
            EXPECT_EQ(p, node->FindParameter(k.key)) << k.key;
            EXPECT_EQ(k.kind, KindOf(p)) << k.key;
        }
        // Registering again adds nothing.
        node->RegisterParameters();
        // A second registration that appended duplicates would leave the checks above untouched
        // and show only in this count.
        EXPECT_EQ(c.parameterCount, node->GetParameterCount());
        node->Release();
    }
}

// The test adds no child itself, so the one it finds must have been made by the filter. It
// releases only the filter, as the curve belongs to it.
TEST_F(LegacyNodeTest, FilterOwnsItsDriveCurve)
{
    auto* filter = Make<CVL2FilterChunkInstance>("Filter", "f1");
    ASSERT_EQ(1, filter->GetChildCount());
    CChunkInstance* curve = filter->FindChild("cv");
    ASSERT_NE(nullptr, curve);
    // Compares addresses: the accessor and the lookup by key must give one object, not two alike.
    EXPECT_EQ(curve, static_cast<CChunkInstance*>(filter->GetCurve()));
    EXPECT_EQ(CT_DRIVE_CURVE, curve->GetChunkType());
    EXPECT_STREQ("Curve", curve->GetName());
    EXPECT_STREQ("Dist", curve->GetShortName());
    // The curve is a node of the current set.
    EXPECT_EQ(CChunkInstance::kCurrentGeneration, curve->GetMetadataGeneration());
    std::string problems;
    // The filter must still pass the metadata check with a child of another generation attached.
    EXPECT_TRUE(CheckNodeMatchesMetadata(filter, problems)) << problems;
    filter->Release();
}

// The Voice LFO has a wt parameter of its own, yet its waveforms must not be linked to it. The
// Modulator is the counterexample, where wf does point to wt.
TEST_F(LegacyNodeTest, WaveformsOfTheLfosTakeNoWaveType)
{
    auto* voice = Make<CVL2VoiceLFOChunkInstance>("Voice LFO");
    auto* lfo = Make<CVL2LFOChunkInstance>("LFO");
    auto* modulator = Make<CVL2ModulatorChunkInstance>("Modulator");
    // The casts give both list elements one type; without them the loop's element type could not
    // be deduced from two different pointer types.
    for (CChunkInstance* node : {static_cast<CChunkInstance*>(voice), static_cast<CChunkInstance*>(lfo)})
        for (const char* key : {"w1", "w2"})
        {
            // The cast gives null for a missing key as well as for a parameter of another class,
            // so the assertion below covers both.
            auto* w = dynamic_cast<CWaveformParameter*>(node->FindParameter(key));
            ASSERT_NE(nullptr, w) << key;
            EXPECT_EQ(nullptr, w->GetWaveTypeParameter()) << key;
        }
    auto* wf = dynamic_cast<CWaveformParameter*>(modulator->FindParameter("wf"));
    ASSERT_NE(nullptr, wf);
    // The link must be to this node's own wt object, so addresses are compared.
    EXPECT_EQ(modulator->FindParameter("wt"), wf->GetWaveTypeParameter());
    modulator->Release();
    lfo->Release();
    voice->Release();
}

// Each case gives the parser a single stored name and reads the node under its path at a given
// version. The value must arrive unchanged at the key, or not at all where the version is too new
// for the node.
TEST_F(LegacyNodeTest, NamedValuesOfBothVersionBandsReachTheirKeys)
{
    // Names as presets of each band store them: joined without '.' up to 60, with '.' from 61.
    const struct
    {
        const char* description;
        std::function<CChunkInstance*(CParameterChunk*)> make;
        // The node's own prefix, written as that version writes it: L1o1 up to 60, L1.o1 from 61.
        const char* path;
        int version;
        // Path and key joined, spelled out instead of computed so that the expectation does not
        // repeat the joining rule. For path s3 and key trig, it is s3trig at 60 and s3.trig at 61.
        const char* name;
        const char* key;
        // False where the node is passed over and keeps the value it had before the read.
        bool read;
    } cases[] = {
        {"Oscillator", Maker<CVL2OscillatorChunkInstance>(), "L1o1", 60, "L1o1tp", "tp", true},
        {"Oscillator", Maker<CVL2OscillatorChunkInstance>(), "L1.o1", 61, "L1.o1.tp", "tp", true},
        {"Oscillator", Maker<CVL2OscillatorChunkInstance>(), "L2.o2", 65, "L2.o2.g8", "g8", true},
        {"Filter", Maker<CVL2FilterChunkInstance>(), "L1f2", 48, "L1f2fc", "fc", true},
        {"Modulator", Maker<CVL2ModulatorChunkInstance>(), "L1.m3", 71, "L1.m3.hn", "hn", true},
        {"Arpeggiator", Maker<CVL2ArpeggiatorChunkInstance>(), "L1ar", 53, "L1arVq", "Vq", true},
        {"ADSR Envelope", Maker<CVL2ADSREnvelopeChunkInstance>(), "L2.e4", 61, "L2.e4.fl", "fl", true},
        {"Multistage Envelope", Maker<CVL2MultistageEnvelopeChunkInstance>(), "L1ea", 40, "L1eaFs", "Fs", true},
        {"Key Scaler", Maker<CVL2KeyScalerChunkInstance>(), "L1.k2", 64, "L1.k2.NP", "NP", true},
        {"Key Scaler", Maker<CVL2KeyScalerChunkInstance>(), "L1k2", 50, "L1k2YL", "YL", true},
        {"LFO", Maker<CVL2LFOChunkInstance>(), "L1.l6", 65, "L1.l6.gt", "gt", true},
        {"Sequencer", Maker<CVL2SequencerChunkInstance>(), "L2.s6", 61, "L2.s6.Kv2", "Kv2", true},
        {"Voice LFO", Maker<CVL2VoiceLFOChunkInstance>(), "L1v2", 60, "L1v2rf", "rf", true},
        {"Synth LFO", Maker<CVL2SynthLFOChunkInstance>(), "s3", 60, "s3trig", "trig", true},
        {"Synth LFO", Maker<CVL2SynthLFOChunkInstance>(), "s3", 60, "s3Vs", "Vs", true},
        // Presets from 61 on no longer hold voice and global LFOs: the node is skipped.
        {"Voice LFO", Maker<CVL2VoiceLFOChunkInstance>(), "L1.v2", 61, "L1.v2.rf", "rf", false},
        {"Synth LFO", Maker<CVL2SynthLFOChunkInstance>(), "s3", 61, "s3.trig", "trig", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CChunkInstance* node = c.make(Description(c.description));
        // Gives the node a known state before the read. The skipped cases rely on the pending
        // value not being 1234 already.
        node->ResetToDefaults(true);
        QVChunkDataParser parser;
        parser.SetShort(c.name, 1234);
        // Must be true for skipped nodes as well: passing over an obsolete node, or finding no
        // data for its other parameters, is not a read failure.
        ASSERT_TRUE(node->ReadFromParser(&parser, c.version, 1, c.path));
        if (c.read)
        {
            EXPECT_EQ(1234, Pending(node, c.key));
        }
        else
        {
            EXPECT_NE(1234, Pending(node, c.key));
        }
        node->Release();
    }
}
