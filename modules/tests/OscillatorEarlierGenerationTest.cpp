// Oscillator nodes of the two earlier generations taken over by the current oscillator nodes:
// which values come over, which renames are recorded, the fixed settings, the phase/shape rule by
// wave and shape type, the tuning and level folds, the wave type and waveform, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "content/VL1ChunkInstances.h"
#include "content/VL2OscillatorChunkInstance.h"
#include "modules/oscillators/AdditiveOscillatorChunkInstance.h"
#include "modules/oscillators/BasicOscillatorChunkInstance.h"
#include "modules/oscillators/VectorOscillatorChunkInstance.h"
#include "modules/vawavetable/WavetableOscillatorChunkInstance.h"
#include "presettree/ChunkFactory.h"
#include "presettree/EarlierGenerationImport.h"
#include "presettree/FirstGenerationImport.h"
#include "presettree/ParameterMetadata.h"
#include "presettree/tests/TreeFixture.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/WaveTableManager.h"

namespace
{
// A non-empty VELMORA3_DATA_DIR takes precedence over the data directory of the source tree. A
// variable that is set but empty counts as not set.
std::string Resource(const char* file)
{
    const char* data = std::getenv("VELMORA3_DATA_DIR");
    std::string dir = data && *data ? data : std::string(VELMORA_SOURCE_DIR) + "/data";
    return dir + "/Resources/" + file;
}

// Stands in for a legacy layer or master: records each rename as "legacy id>current id".
class CRenameRecorder : public CContainerChunkInstance, public IParameterRenameRecord
{
public:
    // Built as a container node so that legacy nodes can have it as their parent. The interface it
    // also implements is how an import reports its renames.
    CRenameRecorder()
        : CContainerChunkInstance(nullptr, CT_UNKNOWN, 0, nullptr, "imp", "Import", "Import", 0, -1, -1, 0, nullptr)
    {
    }
    void AddParameterRename(CParameter* legacy, CParameter* current) override
    {
        renames.insert(std::string(legacy->GetId()) + ">" + current->GetId());
    }
    // A set, so neither the order of the reports nor a repeated report shows. Tests that run
    // several cases clear it at the start of each one.
    std::set<std::string> renames;
};

// The pitch of ratio index k in 1/128 semitone, from its meaning: harmonic k up to 32, then
// k - 32 semitones.
int32_t RatioPitch(int k)
{
    // Index 0 and indices above 127 have no ratio and raise nothing, which is why harmonic 200 in
    // the cases leaves the coarse tune alone.
    if (k <= 0 || k > 127)
        return 0;
    // An octave is 12 * 128 = 1536 units, so harmonic 2 gives 1536, harmonic 3 gives 2434 after
    // truncation and harmonic 32 gives 7680.
    if (k <= 32)
        return static_cast<int32_t>(1536.0 * std::log2(static_cast<double>(k)));
    // The scale starts afresh above 32: index 33 is one semitone, 128, far below the 7680 of index
    // 32. Index 39 gives 7 * 128 = 896.
    return (k - 32) * 128;
}

class OscillatorEarlierGenerationTest : public treetest::TreeTest
{
protected:
    void SetUp() override
    {
        TreeTest::SetUp();
        // Both earlier generations' descriptions are needed because Legacy1 and Legacy2 look up
        // their oscillator chunk by these product names.
        ASSERT_TRUE(LoadParameterMetadata(Resource("ParameterMetadata-VL1.xml").c_str(), nullptr, "VelmoraOne"));
        ASSERT_TRUE(LoadParameterMetadata(Resource("ParameterMetadata-VL2.xml").c_str(), nullptr, "Velmora"));
        // Makes the fixture's library the global one while the test runs.
        SetWaveTableManager(&library);
        std::vector<float> s(2048);
        for (int i = 0; i < 2048; ++i)
            s[size_t(i)] = static_cast<float>(0.5 * std::sin(6.283185307179586 * i / 2048));
        // The pointer is kept after the library has taken the waveform in, because the tests
        // compare its reference count before and after an import.
        wave = new CSingleCycleWaveform(&library, s.data());
        library.AddSingleCycleWaveform(wave);
        importer = new CRenameRecorder();
    }
    void TearDown() override
    {
        importer->Release();
        // The global pointer must not outlive the library, which is a fixture member and is
        // destroyed after this method has run.
        SetWaveTableManager(nullptr);
        TreeTest::TearDown();
    }

    // Makes a first-generation oscillator with default values under the rename recorder. Of the
    // two nodes in an import only this one is tied to the recorder, since Current gives its node
    // no parent. The caller releases the node.
    CChunkInstance* Legacy1(CParameterChunk** description = nullptr)
    {
        CParameterChunk* d = GetParameterMetadata("VelmoraOne")->FindChunk("Oscillator");
        EXPECT_NE(nullptr, d);
        if (description)
            *description = d;
        auto* node = new CVL1OscillatorChunkInstance(d, importer, "o1", "Osc 1", "Osc1", 0);
        node->SetParent(importer);
        node->ResetToDefaults(true);
        // Confirms that the description gave the node the intended generation, so a mix-up in the
        // metadata shows here and not as a puzzling import result.
        EXPECT_EQ(CChunkInstance::kFirstGeneration, node->GetMetadataGeneration());
        return node;
    }
    // The second-generation counterpart of Legacy1. It returns the concrete type because the tests
    // reach the waveforms of the sources by index.
    CVL2OscillatorChunkInstance* Legacy2()
    {
        CParameterChunk* d = GetParameterMetadata("Velmora")->FindChunk("Oscillator");
        EXPECT_NE(nullptr, d);
        auto* node = new CVL2OscillatorChunkInstance(d, importer, "o1", "Osc 1", "Osc1", 0);
        node->SetParent(importer);
        node->ResetToDefaults(true);
        EXPECT_EQ(CChunkInstance::kSecondGeneration, node->GetMetadataGeneration());
        return node;
    }
    // Makes the receiving node as the factory would, with defaults and without a parent. The key
    // is passed in because it differs by kind, such as ob1 or ow1. The caller releases the node.
    static CChunkInstance* Current(int type, const char* chunk, const char* key)
    {
        CParameterChunk* d = GetParameterMetadata("Velmora3")->FindChunk(chunk);
        EXPECT_NE(nullptr, d) << chunk;
        CChunkInstance* node = CreateChunkInstanceOfType(type, d, nullptr, key, "Osc 1", "Osc1", 0, nullptr);
        EXPECT_NE(nullptr, node) << chunk;
        if (node)
            node->ResetToDefaults(true);
        return node;
    }
    // Sets the pending value and does not apply it. The import tests work on pending values on
    // both sides, so Pending has to be used to read a result.
    static void Pend(CChunkInstance* node, const char* key, int32_t v)
    {
        CParameter* p = node->FindParameter(key);
        ASSERT_NE(nullptr, p) << key;
        p->SetPendingValue(v);
    }
    // A missing key gives INT32_MIN, which no test expects, so the comparison fails with its
    // message instead of dereferencing null.
    static int32_t Pending(CChunkInstance* node, const char* key)
    {
        CParameter* p = node->FindParameter(key);
        return p ? p->GetPendingValue() : INT32_MIN;
    }
    // Takes the pending values in index order, so two snapshots compare only when they come from
    // the same node. Vintage offsets are not part of it.
    static std::vector<int32_t> Snapshot(CChunkInstance* node)
    {
        std::vector<int32_t> v;
        for (int i = 0; i < node->GetParameterCount(); ++i)
            v.push_back(node->GetParameter(i)->GetPendingValue());
        return v;
    }
    // Settings the import must overwrite, and vintage offsets it must clear.
    static void Disturb(CChunkInstance* node)
    {
        // 4321 is none of the fixed results the tests expect, so a setting the import forgets to
        // write stands out. Keys that a kind of node lacks are skipped, which lets one list serve
        // every kind.
        for (const char* key : {"oc", "sm", "st", "px", "py", "sn", "va", "mc", "pc", "pv", "cp", "um", "pg"})
            if (CParameter* p = node->FindParameter(key))
                p->SetPendingValue(4321);
        // Slot 3 is the one Offset reads back. The value 0.25 is neither the 0 of a cleared offset
        // nor the -1 that marks a missing parameter.
        for (const char* key : {"vl", "ft", "r1", "p1", "a1"})
            if (auto* v = dynamic_cast<CVintageParameter*>(node->FindParameter(key)))
                v->SetOffset(3, 0.25f);
    }
    // Gives -1 when the key is missing or is not a vintage parameter, so a check for 0 cannot pass
    // by accident.
    static float Offset(CChunkInstance* node, const char* key)
    {
        auto* v = dynamic_cast<CVintageParameter*>(node->FindParameter(key));
        return v ? v->GetOffset(3) : -1.0f;
    }

    CWaveTableManager library;
    CSingleCycleWaveform* wave = nullptr;
    CRenameRecorder* importer = nullptr;
};

// A distinct value per carried key, so that a value landing under the wrong key shows.
int32_t ValueOf(const std::string& key)
{
    // For "vl" the steps are 700 * 3 + 118 = 2218, then 2218 * 3 + 108 = 6762, and the result is
    // 7062. Results lie between 300 and 15299, below the 16256 at which the tuning folds saturate.
    int32_t v = 700;
    for (char c : key)
        v = v * 3 + c;
    return v % 15000 + 300;
}
}  // namespace

// Runs the import for several wave and shape types and checks where the phase lands, what the wave
// type becomes, which settings are forced and that the waveform's reference count comes out even.
TEST_F(OscillatorEarlierGenerationTest, FirstGenerationBasicOscillatorTakesItsValuesOver)
{
    // These keys have the same name in both generations and their values must arrive unchanged.
    // The phase, wave type, shape and switches follow rules of their own and are checked
    // separately.
    const std::vector<std::string> carried = {"vl", "ct", "ft", "ds", "dr", "mx", "pt", "pb",
                                              "ps", "ts", "pr", "ns", "sc", "n1", "a1"};
    // The phase counts as the shape amount from shape step 2 on, so raw 255 is still step 1 and
    // raw 256 is the first that switches. Type 4 does so even at shape 0. Type 4 keeps its wave
    // type, 4 * 128 = 512, while the other types listed become 6 * 128 = 768.
    const struct
    {
        int typeStep;
        int32_t shapeRaw;
        bool phaseIsShape;
        int32_t waveType;
    } cases[] = {
        {0, 0, false, 768},  {3, 255, false, 768}, {3, 256, true, 768}, {4, 0, true, 512},
        {6, 128, false, 768}, {6, 16 * 128, true, 768}, {2, 511, true, 768},
    };
    for (const auto& c : cases)
    {
        const std::string at = "type " + std::to_string(c.typeStep) + " shape " + std::to_string(c.shapeRaw);
        importer->renames.clear();
        // Taken before either node exists, so the count at the end of the pass shows whether both
        // gave back what they held.
        const int32_t baseline = wave->GetReferenceCount();
        CChunkInstance* legacy = Legacy1();
        for (const std::string& key : carried)
            Pend(legacy, key.c_str(), ValueOf(key));
        Pend(legacy, "t1", c.typeStep << 7);
        // Written raw, not as a step, so that values just below and at a step boundary can be
        // tried.
        Pend(legacy, "g1", c.shapeRaw);
        Pend(legacy, "p1", 3333);
        Pend(legacy, "nv", 5 << 7);
        // The switches are stored here as small numbers, 1 and 3. The import has to turn them into
        // the current full values, 128 and 16256, not copy them.
        Pend(legacy, "bp", 1);
        Pend(legacy, "rf", 3);
        static_cast<CWaveformParameter*>(legacy->FindParameter("w1"))->SetPendingResource(wave, true);

        CChunkInstance* node = Current(CT_BASIC_OSCILLATOR, "Basic Oscillator", "ob1");
        ASSERT_NE(nullptr, node);
        Disturb(node);
        // Set after Disturb, which does not write these two values. They show what happens to the
        // target that does not receive the phase: r1 keeps its 1111, whereas p1 must lose its
        // 2222.
        Pend(node, "r1", 1111);
        Pend(node, "p1", 2222);
        ASSERT_TRUE(node->CopyFrom(legacy)) << at;

        for (const std::string& key : carried)
            EXPECT_EQ(ValueOf(key), Pending(node, key.c_str())) << at << " " << key;
        // With the phase as shape amount, 3333 goes to r1 and p1 becomes 0. Otherwise 3333 goes to
        // p1 and r1 is left as it was.
        EXPECT_EQ(3333, Pending(node, c.phaseIsShape ? "r1" : "p1")) << at;
        EXPECT_EQ(c.phaseIsShape ? 0 : 1111, Pending(node, c.phaseIsShape ? "p1" : "r1")) << at;
        EXPECT_EQ(c.waveType, Pending(node, "t1")) << at;
        // The shape is copied raw, so 255 or 511 is not rounded to a whole step even though the
        // phase rule looks at steps.
        EXPECT_EQ(c.shapeRaw, Pending(node, "g1")) << at;
        EXPECT_EQ(5 << 7, Pending(node, "nv")) << at;
        const struct
        {
            const char* key;
            int32_t value;
        } fixed[] = {{"bp", 128}, {"rf", 16256}, {"px", 0}, {"py", 0}, {"sn", 0},
                     {"va", 0},   {"oc", 8192},  {"sm", 0}, {"st", 0}};
        // Apart from the two switches, these values do not depend on the legacy node. Disturb set
        // most of them to 4321 beforehand, so finding the expected value means the import wrote
        // it.
        for (const auto& f : fixed)
            EXPECT_EQ(f.value, Pending(node, f.key)) << at << " " << f.key;
        for (const char* key : {"vl", "ft", "r1", "p1", "a1"})
            EXPECT_EQ(0.0f, Offset(node, key)) << at << " " << key;

        std::set<std::string> renames = {c.phaseIsShape ? "p1>r1" : "p1>p1"};
        for (const std::string& key : carried)
            renames.insert(key + ">" + key);
        // Compares the whole set, so a surplus rename fails as much as a missing one. The wave
        // type, shape, unison and switches are taken over without a rename.
        EXPECT_EQ(renames, importer->renames) << at;

        // The waveform is held by the new node as well; the legacy tree going leaves it held.
        auto* w1 = static_cast<CWaveformParameter*>(node->FindParameter("w1"));
        EXPECT_EQ(wave, w1->GetPendingResource()) << at;
        legacy->Release();
        EXPECT_GT(wave->GetReferenceCount(), baseline) << at;
        node->Release();
        // With both nodes gone the count must be back where it started: higher means a reference
        // was kept, lower means one was given back twice.
        EXPECT_EQ(baseline, wave->GetReferenceCount()) << at;
    }
}

// The counterpart of the non-zero switches above. The node starts with both switched on, so a zero
// has to be written and not skipped as if nothing were stored.
TEST_F(OscillatorEarlierGenerationTest, FirstGenerationSwitchesAreOffAtZero)
{
    CChunkInstance* legacy = Legacy1();
    Pend(legacy, "bp", 0);
    Pend(legacy, "rf", 0);
    CChunkInstance* node = Current(CT_BASIC_OSCILLATOR, "Basic Oscillator", "ob1");
    Pend(node, "bp", 128);
    Pend(node, "rf", 9000);
    ASSERT_TRUE(node->CopyFrom(legacy));
    EXPECT_EQ(0, Pending(node, "bp"));
    EXPECT_EQ(0, Pending(node, "rf"));
    node->Release();
    legacy->Release();
}

// The second generation splits tuning and level between the oscillator and its first source, while
// the basic oscillator has one of each. The test checks the sums, their limits and that both
// legacy parameters of a folded value are recorded.
TEST_F(OscillatorEarlierGenerationTest, SecondGenerationBasicOscillatorFoldsTheFirstSourceIn)
{
    // Coarse tune, fine tune and level are left out because the import computes them. They are
    // checked against the folds further down.
    const std::vector<std::string> carried = {"a1", "n1", "mx", "ts", "pr", "ns", "sc", "ps", "pt", "pb", "dr", "ds"};
    const struct
    {
        // Type and shape are raw values, whereas unison and harmonic are plain numbers that the
        // loop multiplies by 128. The fine tune comes in two parts, that of the oscillator and
        // that of the source.
        int32_t typeRaw, shapeRaw;
        int unison, harmonic;
        int32_t coarse, fine, fineOfSource;
        bool phaseIsShape;
        int32_t waveType;
        bool noise;
    } cases[] = {
        // Plain shapes become single-cycle waves; the harmonic raises the coarse tune.
        {0, 0, 0, 1, 8192, 8192, 8192, false, 768, false},
        {3 << 7, 255, 2, 2, 8192, 8000, 8292, false, 768, false},
        {4 << 7, 0, 0, 3, 7000, 8192, 8000, true, 512, false},
        {6 << 7, 256, 1, 39, 8192, 8192, 8192, true, 768, false},
        {5 << 7, 0, 0, 32, 8192, 8192, 8192, false, 640, true},
        {7 << 7, 2 << 7, 0, 0, 8192, 8192, 8192, true, 896, false},
        // Out of range: the coarse tune saturates, a ratio beyond the table raises nothing.
        {0, 0, 0, 32, 16000, 16200, 16000, false, 768, false},
        {0, 0, 0, 200, 100, 100, 0, false, 768, false},
    };
    for (const auto& c : cases)
    {
        const std::string at = "type " + std::to_string(c.typeRaw) + " harmonic " + std::to_string(c.harmonic);
        importer->renames.clear();
        const int32_t baseline = wave->GetReferenceCount();
        CVL2OscillatorChunkInstance* legacy = Legacy2();
        for (const std::string& key : carried)
            Pend(legacy, key.c_str(), ValueOf(key));
        Pend(legacy, "t1", c.typeRaw);
        Pend(legacy, "g1", c.shapeRaw);
        Pend(legacy, "nv", c.unison << 7);
        Pend(legacy, "h1", c.harmonic << 7);
        Pend(legacy, "ct", c.coarse);
        Pend(legacy, "ft", c.fine);
        Pend(legacy, "f1", c.fineOfSource);
        Pend(legacy, "vl", 12000);
        Pend(legacy, "v1", 10000);
        Pend(legacy, "p1", 3333);
        // The legacy switch is off while the node's is set to 128 below, so the 0 has to come
        // over. The rf value of 1 must grow to 16256.
        Pend(legacy, "bp", 0);
        Pend(legacy, "rf", 1);
        // These four must arrive with the raw values given here. For sn this also means replacing
        // the 4321 that Disturb writes.
        Pend(legacy, "pq", 3 << 7);
        Pend(legacy, "sn", 1 << 7);
        Pend(legacy, "fo", 1 << 7);
        Pend(legacy, "vt", 2 << 7);
        legacy->GetWaveformParameter(0)->SetPendingResource(wave, true);

        CChunkInstance* node = Current(CT_BASIC_OSCILLATOR, "Basic Oscillator", "ob1");
        ASSERT_NE(nullptr, node);
        Disturb(node);
        Pend(node, "bp", 128);
        ASSERT_TRUE(node->CopyFrom(legacy)) << at;

        for (const std::string& key : carried)
            EXPECT_EQ(ValueOf(key), Pending(node, key.c_str())) << at << " " << key;
        EXPECT_EQ(3333, Pending(node, c.phaseIsShape ? "r1" : "p1")) << at;
        if (c.phaseIsShape)
        {
            EXPECT_EQ(0, Pending(node, "p1")) << at;
        }
        // Harmonic 2 on 8192 gives 9728. Harmonic 32 on 16000 would give 23680 and saturates at
        // 16256, while harmonic 200 adds nothing and leaves 100.
        const int32_t coarse = std::clamp(c.coarse + RatioPitch(c.harmonic), 0, 16256);
        EXPECT_EQ(coarse, Pending(node, "ct")) << at;
        // The two fine tunes are offsets around 8192, so the centre is subtracted once: 8000 and
        // 8292 give 8100. The last two rows reach the limits, 24008 being held to 16256 and -8092
        // to 0.
        EXPECT_EQ(std::clamp(c.fine + c.fineOfSource - 8192, 0, 16256), Pending(node, "ft")) << at;
        // The source's level is multiplied in only at unison 0, where 12000 * 10000 / 16384 gives
        // 7324. At any other unison setting in the table the oscillator's 12000 stands alone.
        EXPECT_EQ(c.unison == 0 ? (12000 * 10000) >> 14 : 12000, Pending(node, "vl")) << at;
        EXPECT_EQ(c.waveType, Pending(node, "t1")) << at;
        EXPECT_EQ(c.shapeRaw, Pending(node, "g1")) << at;
        EXPECT_EQ(c.unison << 7, Pending(node, "nv")) << at;
        const struct
        {
            const char* key;
            int32_t value;
        } fixed[] = {{"bp", 0},   {"rf", 16256}, {"px", 0},      {"py", 0},      {"pq", 3 << 7},
                     {"sn", 128}, {"fo", 128},   {"vt", 2 << 7}, {"mc", 16256},  {"pc", 8192},
                     {"pv", 0},   {"cp", 0},     {"um", 0},      {"va", 0},      {"oc", 8192},
                     {"sm", 0},   {"st", 0}};
        for (const auto& f : fixed)
            EXPECT_EQ(f.value, Pending(node, f.key)) << at << " " << f.key;
        for (const char* key : {"vl", "ft", "r1", "p1", "a1"})
            EXPECT_EQ(0.0f, Offset(node, key)) << at << " " << key;

        // Here v1 and f1 point to vl and ft, next to those keys' own entries, so a routing aimed
        // at either legacy parameter has somewhere to go. The entry for v1 is expected even in
        // rows where its level is not multiplied in.
        std::set<std::string> renames = {c.phaseIsShape ? "p1>r1" : "p1>p1", "vl>vl", "ct>ct", "ft>ft", "v1>vl",
                                         "f1>ft"};
        for (const std::string& key : carried)
            renames.insert(key + ">" + key);
        EXPECT_EQ(renames, importer->renames) << at;

        auto* w1 = static_cast<CWaveformParameter*>(node->FindParameter("w1"));
        // A noise source must not take the waveform over, although the legacy node holds one in
        // this row too.
        if (c.noise)
        {
            EXPECT_EQ(0, w1->GetPendingValue()) << at;
        }
        else
        {
            EXPECT_EQ(wave, w1->GetPendingResource()) << at;
        }
        legacy->Release();
        node->Release();
        // Holds for the noise row as well, where only the legacy node had a reference to give
        // back.
        EXPECT_EQ(baseline, wave->GetReferenceCount()) << at;
    }
}

// Unlike the basic oscillator, this node has eight sources of its own. Wave types and harmonics
// therefore stay with their source and are not folded into the shared tuning.
TEST_F(OscillatorEarlierGenerationTest, SecondGenerationAdditiveOscillatorTakesAllEightSources)
{
    const int32_t baseline = wave->GetReferenceCount();
    CVL2OscillatorChunkInstance* legacy = Legacy2();
    // Source i: type, shape step, and whether its phase is the shape amount.
    const struct
    {
        // The rows cover both ways into the shape amount: type 4 at shape 0, and types 1, 3 and 5
        // at shape step 2 or above. Types 0, 5, 6 and 7 below step 2 keep the phase as a phase.
        int type, shape;
        bool phaseIsShape;
    } sources[8] = {{0, 0, false}, {4, 0, true}, {1, 2, true}, {5, 0, false},
                    {6, 1, false}, {3, 16, true}, {7, 0, false}, {5, 3, true}};
    for (int i = 0; i < 8; ++i)
    {
        // Keys count the sources from 1, while the waveform parameters are indexed from 0.
        const std::string n = std::to_string(i + 1);
        Pend(legacy, ("t" + n).c_str(), sources[i].type << 7);
        Pend(legacy, ("g" + n).c_str(), sources[i].shape << 7);
        // Harmonics 1 to 8, a different one per source, so a harmonic that ends up at the wrong
        // source shows.
        Pend(legacy, ("h" + n).c_str(), (i + 1) << 7);
        for (const char* letter : {"p", "v", "f", "a", "n"})
            Pend(legacy, (letter + n).c_str(), ValueOf(letter + n));
        legacy->GetWaveformParameter(i)->SetPendingResource(wave, true);
    }
    Pend(legacy, "ct", 9000);
    Pend(legacy, "rf", 0);
    CChunkInstance* node = Current(CT_ADDITIVE_OSCILLATOR, "Additive Oscillator", "oa1");
    ASSERT_NE(nullptr, node);
    Disturb(node);
    // A non-zero start makes the legacy 0 visible, since the import has to write it over the 5000.
    Pend(node, "rf", 5000);
    ASSERT_TRUE(node->CopyFrom(legacy));

    for (int i = 0; i < 8; ++i)
    {
        const std::string n = std::to_string(i + 1);
        const std::string at = "source " + n;
        EXPECT_EQ(ValueOf("p" + n), Pending(node, ((sources[i].phaseIsShape ? "r" : "p") + n).c_str())) << at;
        if (sources[i].phaseIsShape)
        {
            EXPECT_EQ(0, Pending(node, ("p" + n).c_str())) << at;
        }
        for (const char* letter : {"v", "f", "a", "n"})
        {
            EXPECT_EQ(ValueOf(letter + n), Pending(node, (letter + n).c_str())) << at << letter;
            // Looks for single entries instead of comparing the whole set, because the shared
            // oscillator values record their renames in the same set.
            EXPECT_EQ(1u, importer->renames.count(letter + n + ">" + letter + n)) << at << letter;
        }
        EXPECT_EQ(1u, importer->renames.count("p" + n + ">" + (sources[i].phaseIsShape ? "r" : "p") + n)) << at;
        // The type comes over unchanged. The basic oscillator, by contrast, turns types 0, 2, 3
        // and 6 into 6.
        EXPECT_EQ(sources[i].type << 7, Pending(node, ("t" + n).c_str())) << at;
        EXPECT_EQ(sources[i].shape << 7, Pending(node, ("g" + n).c_str())) << at;
        EXPECT_EQ((i + 1) << 7, Pending(node, ("h" + n).c_str())) << at;
        auto* w = static_cast<CWaveformParameter*>(node->FindParameter(("w" + n).c_str()));
        // Sources 4 and 8 have type 5 and must come out without a waveform, although every legacy
        // source was given one.
        if (sources[i].type == 5)
        {
            EXPECT_EQ(0, w->GetPendingValue()) << at;
        }
        else
        {
            EXPECT_EQ(wave, w->GetPendingResource()) << at;
        }
    }
    // The shared values through the oscillator base.
    EXPECT_EQ(9000, Pending(node, "ct"));
    EXPECT_EQ(1u, importer->renames.count("ct>ct"));
    EXPECT_EQ(0, Pending(node, "rf"));
    EXPECT_EQ(0, Pending(node, "pg"));
    EXPECT_EQ(8192, Pending(node, "oc"));
    EXPECT_EQ(0, Offset(node, "vl"));
    EXPECT_EQ(0, Offset(node, "ft"));
    legacy->Release();
    node->Release();
    // Eight legacy references and those of the new node must all be gone, including those of the
    // two sources whose waveform was not taken over.
    EXPECT_EQ(baseline, wave->GetReferenceCount());
}

// One import has to deliver two groups of values: those of this node, such as the source levels
// and positions, and the shared ones, such as tuning and switches. A sample of both is enough, as
// the per-source rules are tried out above.
TEST_F(OscillatorEarlierGenerationTest, SecondGenerationVectorOscillatorTakesTheSharedValuesThroughTheBase)
{
    CVL2OscillatorChunkInstance* legacy = Legacy2();
    // Type 4 makes the phase of source 2 a shape amount, so the 2500 must appear in r2 and leave
    // p2 at 0.
    Pend(legacy, "t2", 4 << 7);
    Pend(legacy, "p2", 2500);
    Pend(legacy, "v3", 7000);
    Pend(legacy, "ve", 128);
    Pend(legacy, "wi", 4000);
    Pend(legacy, "zi", 5000);
    Pend(legacy, "ct", 9100);
    // Any non-zero value counts as on, so 3 becomes 128.
    Pend(legacy, "bp", 3);
    CChunkInstance* node = Current(CT_VECTOR_OSCILLATOR, "Vector Oscillator", "ov1");
    ASSERT_NE(nullptr, node);
    Disturb(node);
    ASSERT_TRUE(node->CopyFrom(legacy));
    EXPECT_EQ(2500, Pending(node, "r2"));
    EXPECT_EQ(0, Pending(node, "p2"));
    EXPECT_EQ(7000, Pending(node, "v3"));
    EXPECT_EQ(128, Pending(node, "ve"));
    EXPECT_EQ(4000, Pending(node, "wi"));
    EXPECT_EQ(5000, Pending(node, "zi"));
    EXPECT_EQ(9100, Pending(node, "ct"));
    EXPECT_EQ(128, Pending(node, "bp"));
    EXPECT_EQ(0, Pending(node, "px"));
    EXPECT_EQ(8192, Pending(node, "oc"));
    EXPECT_EQ(0, Pending(node, "st"));
    // The list mixes renames of shared values with those of the node's own, including the
    // redirected phase, to show that both groups reach the recorder.
    for (const char* r : {"ct>ct", "vl>vl", "p2>r2", "v3>v3", "wi>wi", "zi>zi"})
        EXPECT_EQ(1u, importer->renames.count(r)) << r;
    node->Release();
    legacy->Release();
}

// Follows the same plan as the basic oscillator, with two keys that change their names and a
// waveform that arrives as a wavetable.
TEST_F(OscillatorEarlierGenerationTest, FirstGenerationWavetableOscillatorTakesItsValuesOver)
{
    // Legacy key first, current key second. Only id and is change their names, to wi and xs. The
    // value is derived from the legacy key, so the check shows which parameter it came from.
    const std::vector<std::pair<std::string, std::string>> carried = {
        {"vl", "vl"}, {"ct", "ct"}, {"ft", "ft"}, {"ds", "ds"}, {"dr", "dr"}, {"mx", "mx"},
        {"pt", "pt"}, {"pb", "pb"}, {"ps", "ps"}, {"ts", "ts"}, {"pr", "pr"}, {"ns", "ns"},
        {"sc", "sc"}, {"n1", "n1"}, {"a1", "a1"}, {"id", "wi"}, {"is", "xs"}};
    const struct
    {
        // Type 8 follows the step 2 rule, with steps 1 and 2 on either side of the limit. Type 4
        // sends the phase to the shape amount even at step 0.
        int typeStep, shapeStep;
        bool phaseIsShape;
    } cases[] = {{8, 0, false}, {8, 1, false}, {8, 2, true}, {4, 0, true}};
    for (const auto& c : cases)
    {
        const std::string at = "type " + std::to_string(c.typeStep) + " shape " + std::to_string(c.shapeStep);
        importer->renames.clear();
        const int32_t baseline = wave->GetReferenceCount();
        CChunkInstance* legacy = Legacy1();
        for (const auto& [from, to] : carried)
            Pend(legacy, from.c_str(), ValueOf(from));
        Pend(legacy, "t1", c.typeStep << 7);
        Pend(legacy, "g1", c.shapeStep << 7);
        Pend(legacy, "p1", 3333);
        Pend(legacy, "nv", 7 << 7);
        Pend(legacy, "bp", 0);
        Pend(legacy, "rf", 1);
        static_cast<CWaveformParameter*>(legacy->FindParameter("w1"))->SetPendingResource(wave, true);
        CChunkInstance* node = Current(CT_WAVETABLE_OSCILLATOR, "Wavetable Oscillator", "ow1");
        ASSERT_NE(nullptr, node);
        Disturb(node);
        // Starts switched on so that the legacy 0 must be written.
        Pend(node, "bp", 128);
        ASSERT_TRUE(node->CopyFrom(legacy)) << at;
        for (const auto& [from, to] : carried)
            EXPECT_EQ(ValueOf(from), Pending(node, to.c_str())) << at << " " << to;
        EXPECT_EQ(3333, Pending(node, c.phaseIsShape ? "r1" : "p1")) << at;
        if (c.phaseIsShape)
        {
            EXPECT_EQ(0, Pending(node, "p1")) << at;
        }
        // Unison and shape are the legacy node's own values, and rf grows from 1 to 16256. The
        // rest are settings that the import fixes whatever the legacy node holds.
        const struct
        {
            const char* key;
            int32_t value;
        } fixed[] = {{"bp", 0}, {"nv", 7 << 7}, {"rf", 16256}, {"g1", c.shapeStep << 7}, {"px", 0}, {"py", 0},
                     {"oc", 8192}, {"sm", 0}, {"st", 0}};
        for (const auto& f : fixed)
            EXPECT_EQ(f.value, Pending(node, f.key)) << at << " " << f.key;
        EXPECT_EQ(0.0f, Offset(node, "vl")) << at;
        EXPECT_EQ(0.0f, Offset(node, "ft")) << at;
        std::set<std::string> renames = {c.phaseIsShape ? "p1>r1" : "p1>p1"};
        for (const auto& [from, to] : carried)
            renames.insert(from + ">" + to);
        EXPECT_EQ(renames, importer->renames) << at;
        auto* w1 = static_cast<CWaveformParameter*>(node->FindParameter("w1"));
        EXPECT_EQ(wave, w1->GetWavetable()) << at;
        legacy->Release();
        // The legacy node's reference is already gone here, so a higher count than at the start
        // must come from the new node.
        EXPECT_GT(wave->GetReferenceCount(), baseline) << at;
        node->Release();
        EXPECT_EQ(baseline, wave->GetReferenceCount()) << at;
    }
}

TEST_F(OscillatorEarlierGenerationTest, BaseImportServesOscillatorsWithoutTheirOwn)
{
    // The granular oscillator has no import of its own: the shared values come over.
    const struct
    {
        // The legacy value acts as a switch and not as an amount: 1, 2 and 9000 all give 16256,
        // and 0 stays 0.
        bool first;
        int32_t randomPhase, expectedRandomPhase;
    } cases[] = {{false, 0, 0}, {false, 1, 16256}, {false, 9000, 16256}, {true, 0, 0}, {true, 2, 16256}};
    for (const auto& c : cases)
    {
        const std::string at = std::string(c.first ? "first" : "second") + " rf " + std::to_string(c.randomPhase);
        importer->renames.clear();
        CChunkInstance* legacy = c.first ? Legacy1() : static_cast<CChunkInstance*>(Legacy2());
        Pend(legacy, "rf", c.randomPhase);
        Pend(legacy, "ct", 8500);
        Pend(legacy, "ds", 1234);
        // These two are set for the second generation only, as the expectations for the first
        // generation do not come from a stored value.
        if (!c.first)
        {
            Pend(legacy, "pq", 2 << 7);
            Pend(legacy, "sn", 1 << 7);
        }
        CChunkInstance* node = Current(CT_GRANULAR_OSCILLATOR, "Granular Oscillator", "og1");
        ASSERT_NE(nullptr, node);
        Disturb(node);
        // A value other than the 2 * 128 of the legacy node, so that keeping it and taking the
        // legacy one over can be told apart.
        Pend(node, "pq", 5 << 7);
        ASSERT_TRUE(node->CopyFrom(legacy)) << at;
        EXPECT_EQ(c.expectedRandomPhase, Pending(node, "rf")) << at;
        EXPECT_EQ(8500, Pending(node, "ct")) << at;
        EXPECT_EQ(1234, Pending(node, "ds")) << at;
        // For the first generation the import must write 0 over the 4321 left by Disturb, not
        // leave the setting alone.
        EXPECT_EQ(c.first ? 0 : 128, Pending(node, "sn")) << at;
        // The first generation had no tuning scales: the node keeps its own.
        EXPECT_EQ(c.first ? 5 << 7 : 2 << 7, Pending(node, "pq")) << at;
        EXPECT_EQ(8192, Pending(node, "oc")) << at;
        EXPECT_EQ(0, Pending(node, "sm")) << at;
        // The shared import records five renames for the first generation and two more, pt and pb,
        // for the second. The sets are compared whole, so pt or pb turning up for the first
        // generation would fail.
        std::set<std::string> renames = {"vl>vl", "ct>ct", "ft>ft", "ds>ds", "dr>dr"};
        if (!c.first)
            renames.insert({"pt>pt", "pb>pb"});
        EXPECT_EQ(renames, importer->renames) << at;
        node->Release();
        legacy->Release();
    }
}

// Offers each kind a filter, a null pointer, itself and a first-generation oscillator. A refusal
// must return false and record no rename, and snapshots check that the filter and a refused
// oscillator leave the values alone.
TEST_F(OscillatorEarlierGenerationTest, RefusedNodesChangeNothing)
{
    CParameterChunk* filter = GetParameterMetadata("VelmoraOne")->FindChunk("Filter");
    ASSERT_NE(nullptr, filter);
    const struct
    {
        int type;
        const char* chunk;
        const char* key;
        bool takesFirstGeneration;
    } nodes[] = {
        {CT_BASIC_OSCILLATOR, "Basic Oscillator", "ob1", true},
        {CT_ADDITIVE_OSCILLATOR, "Additive Oscillator", "oa1", false},
        {CT_VECTOR_OSCILLATOR, "Vector Oscillator", "ov1", false},
        {CT_WAVETABLE_OSCILLATOR, "Wavetable Oscillator", "ow1", true},
        {CT_GRANULAR_OSCILLATOR, "Granular Oscillator", "og1", true},
    };
    for (const auto& n : nodes)
    {
        CChunkInstance* node = Current(n.type, n.chunk, n.key);
        ASSERT_NE(nullptr, node) << n.chunk;
        // Disturbed before the snapshot, so an import that writes its fixed settings first and
        // refuses afterwards would change the snapshot.
        Disturb(node);
        const std::vector<int32_t> before = Snapshot(node);
        importer->renames.clear();

        // Not an oscillator.
        auto* notOscillator = new CVL1FilterChunkInstance(filter, importer, "f1", "Filter 1", "Filter1", 0);
        // The filter hangs under the recorder as well, so a rename reported during the refusal
        // would show in the check at the end of the pass.
        notOscillator->SetParent(importer);
        notOscillator->ResetToDefaults(true);
        EXPECT_FALSE(node->CopyFrom(notOscillator)) << n.chunk;
        EXPECT_EQ(before, Snapshot(node)) << n.chunk;
        notOscillator->Release();
        EXPECT_FALSE(node->CopyFrom(nullptr)) << n.chunk;
        EXPECT_FALSE(node->CopyFrom(node)) << n.chunk;

        // A first-generation oscillator where this kind takes none.
        CChunkInstance* legacy = Legacy1();
        // The legacy oscillator is valid and carries a changed coarse tune, so a kind that takes
        // none of the first generation has to refuse it because of its generation.
        Pend(legacy, "ct", 555);
        EXPECT_EQ(n.takesFirstGeneration, node->CopyFrom(legacy)) << n.chunk;
        if (!n.takesFirstGeneration)
        {
            EXPECT_EQ(before, Snapshot(node)) << n.chunk;
        }
        legacy->Release();
        // The set was cleared before the refusals, so for kinds that refuse the first generation
        // it must still be empty after all four attempts.
        EXPECT_EQ(n.takesFirstGeneration, !importer->renames.empty()) << n.chunk;
        node->Release();
    }
}

// Whole presets of both generations through the layer imports: the oscillators the layers create
// take their legacy values over, and a routing aimed at a legacy phase reaches the shape amount.
namespace
{
// A routing as a stored preset describes it. The first generation's format ignores the source
// given here, since StoredPreset always writes the velocity for it.
struct SStoredRouting
{
    const char* target;
    const char* source;
    int amount;
};

// A chunk file of raw named values; the first generation stores its routings as packed numbers,
// the second as items.
std::vector<uint8_t> StoredPreset(uint32_t product, uint32_t type, int version,
                                  const std::map<std::string, int>& values, const std::vector<SStoredRouting>& routings)
{
    QVChunkDataParser out;
    out.SetShort("VERS", int16_t(version));
    out.SetString("PNAM", "Old");
    for (const auto& [key, value] : values)
        out.SetShort(key.c_str(), int16_t(value));
    // The product code alone decides the format of the routings. Any product other than vl1p is
    // written in the second generation's layout.
    const bool first = product == MakeFourCC("vl1p");
    out.SetShort(first ? "NMod" : "MMitems", int16_t(routings.size()));
    for (size_t i = 0; i < routings.size(); ++i)
    {
        char key[32];
        if (first)
        {
            // Source 11 is the velocity; no via, mode 0, curve 0.
            const uint64_t packed = (uint64_t(uint16_t(11 << 7)) << 48) | (uint64_t(uint16_t(routings[i].amount)) << 16);
            // The first generation numbers its routings from 0 in two hex digits, so the first is
            // MO00 with its target in MP00. The second generation below counts from 1 in decimal,
            // as in MM.1.p.
            std::snprintf(key, sizeof(key), "MO%02X", unsigned(i));
            out.SetInt64(key, int64_t(packed));
            std::snprintf(key, sizeof(key), "MP%02X", unsigned(i));
            out.SetString(key, routings[i].target);
            continue;
        }
        std::snprintf(key, sizeof(key), "MM.%zu.p", i + 1);
        out.SetString(key, routings[i].target);
        std::snprintf(key, sizeof(key), "MM.%zu.s", i + 1);
        out.SetString(key, routings[i].source);
        std::snprintf(key, sizeof(key), "MM.%zu.a", i + 1);
        out.SetShort(key, int16_t(routings[i].amount));
    }
    // The buffer gets 64 spare bytes for serialising and is cut to header plus body afterwards,
    // when the size actually written is known.
    std::vector<uint8_t> bytes(size_t(out.GetChunkSize()) + 64);
    SChunkFileHeader header;
    header.productCode = product;
    header.typeCode = type;
    header.WriteTo(bytes.data());
    EXPECT_EQ(0, out.Serialize(bytes.data(), bytes.size(), true));
    bytes.resize(size_t(out.GetLastBodySize()) + kChunkHeaderSize);
    return bytes;
}

class OscillatorLayerImportTest : public OscillatorEarlierGenerationTest
{
protected:
    // Clears the container first, because a test may read several presets in turn. A parse failure
    // gives -100 and anything else is the preset reader's own result, with 0 being what the tests
    // expect.
    int Read(const std::vector<uint8_t>& bytes)
    {
        container.Clear();
        if (container.Parse(bytes.data(), bytes.size(), false, true) != 0)
            return -100;
        return preset->ReadPresetChunk(0, -1, nullptr, false);
    }
    // Finds a module of the first layer by its key, such as ob1 or ow2, and returns null if the
    // layer created none. The collection keeps ownership, so callers do not release the result.
    CChunkInstance* Module(const char* key) const
    {
        CSynthModuleCollectionChunkInstance* modules = Layer(0)->GetModules();
        const int i = modules ? modules->FindChildIndex(key) : -1;
        return i >= 0 ? modules->GetChild(i) : nullptr;
    }
    static std::string PathOf(CParameter* p)
    {
        // The limit of 63 passed below leaves the last byte of the zeroed buffer as terminator. A
        // null parameter gives an empty path.
        char path[64] = {};
        if (p)
            p->GetKeyPath(path, nullptr, 63, '.');
        return path;
    }
    // Lists the matrix entries that found a target, in matrix order, and passes over those without
    // one. Callers sort both sides, so the order of the routings does not matter to them.
    std::vector<std::string> Targets() const
    {
        std::vector<std::string> targets;
        CModMatrixChunkInstance* m = Matrix();
        for (int i = 0; i < m->GetEntryCount(); ++i)
            if (CModulateableParameter* t = m->GetEntry(i)->GetTarget())
                targets.push_back(PathOf(t));
        return targets;
    }
};
}  // namespace

TEST_F(OscillatorLayerImportTest, FirstGenerationLayerOscillatorsTakeTheirValues)
{
    // The importer must exist before the preset is read, and it is asked afterwards for the path
    // that each legacy key was given.
    root->CreateFirstGenerationImporter();
    auto* importer1 = dynamic_cast<IFirstGenerationImporter*>(root->GetFirstGenerationImporter());
    ASSERT_NE(nullptr, importer1);
    // Type 4 makes oscillator 1 a basic oscillator, ob1, and type 8 makes oscillator 2 a wavetable
    // oscillator, ow2. Type 4, and shape step 2 for the second one, make both phases shape
    // amounts, so 3000 and 2500 are expected in r1.
    const std::map<std::string, int> values = {
        {"o1t1", 4 << 7}, {"o1p1", 3000}, {"o1ct", 9000}, {"o1n1", 7000}, {"o2t1", 8 << 7}, {"o2g1", 2 << 7},
        {"o2p1", 2500},   {"o2id", 4000}, {"o2ct", 7500}, {"f1ft", 6 << 7}, {"f2ft", 2 << 7}};
    ASSERT_EQ(0, Read(StoredPreset(MakeFourCC("vl1p"), MakeFourCC("vl1t"), 60, values,
                                   {{"o1p1", "", 9000}, {"o2id", "", 8000}})));
    CChunkInstance* basic = Module("ob1");
    CChunkInstance* wavetable = Module("ow2");
    ASSERT_NE(nullptr, basic);
    ASSERT_NE(nullptr, wavetable);
    const struct
    {
        CChunkInstance* node;
        const char* key;
        int32_t value;
    } expected[] = {{basic, "r1", 3000},     {basic, "p1", 0},     {basic, "t1", 512},      {basic, "ct", 9000},
                    {basic, "n1", 7000},     {basic, "oc", 8192},  {wavetable, "r1", 2500}, {wavetable, "p1", 0},
                    {wavetable, "wi", 4000}, {wavetable, "ct", 7500}};
    for (const auto& e : expected)
        EXPECT_EQ(e.value, Pending(e.node, e.key)) << e.node->GetKey() << " " << e.key;
    const struct
    {
        const char* legacy;
        CParameter* current;
    } renames[] = {{"o1p1", basic->FindParameter("r1")},
                   {"o1ct", basic->FindParameter("ct")},
                   {"o2id", wavetable->FindParameter("wi")},
                   {"o2p1", wavetable->FindParameter("r1")}};
    // The legacy key must lead to the full path of the current parameter, including where the name
    // changed, as from o2id to wi.
    for (const auto& r : renames)
    {
        const char* path = importer1->GetRenamedParameterPath(r.legacy);
        ASSERT_NE(nullptr, path) << r.legacy;
        EXPECT_EQ(PathOf(r.current), path) << r.legacy;
    }
    // The matrix is examined only after the pending values have been applied. The two routings,
    // stored for o1p1 and o2id, must then point to r1 of ob1 and wi of ow2.
    ASSERT_TRUE(preset->ApplyPendingChanges());
    std::vector<std::string> targets = Targets();
    std::sort(targets.begin(), targets.end());
    std::vector<std::string> wanted = {PathOf(basic->FindParameter("r1")), PathOf(wavetable->FindParameter("wi"))};
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(wanted, targets);
}

// The same stored oscillator is read four times with a different kind. The key of the module that
// appears shows which node the layer chose, and its values show that the import ran.
TEST_F(OscillatorLayerImportTest, SecondGenerationLayerOscillatorsOfEveryKindTakeTheirValues)
{
    const struct
    {
        int kind;
        const char* key;
    } kinds[] = {{0, "ob1"}, {1, "oa1"}, {2, "ow1"}, {3, "ov1"}};
    for (const auto& k : kinds)
    {
        const std::string at = k.key;
        // Made anew for every pass, so that the renames of one kind do not serve the next.
        root->CreateSecondGenerationImporter();
        ASSERT_NE(nullptr, root->GetSecondGenerationImporter());
        // The kind number goes into tp, and type 4 makes the phase a shape amount for all four
        // kinds. That is why the checks can expect 3000 in r1 and 0 in p1 whichever node was
        // created.
        const std::map<std::string, int> values = {
            {"L1.o1.tp", k.kind << 7}, {"L1.o1.t1", 4 << 7}, {"L1.o1.p1", 3000}, {"L1.o1.ct", 9000},
            {"L1.o1.rf", 1},           {"L1.o2.bp", 128},    {"L2.bp", 128},     {"L1.vfst", 0}};
        ASSERT_EQ(0, Read(StoredPreset(MakeFourCC("vlst"), MakeFourCC("vlrt"), 65, values,
                                       {{"L1.o1.p1", "velo", 5000}, {"L1.o1.ct", "velo", 4000}})))
            << at;
        CChunkInstance* oscillator = Module(k.key);
        ASSERT_NE(nullptr, oscillator) << at;
        EXPECT_EQ(3000, Pending(oscillator, "r1")) << at;
        EXPECT_EQ(0, Pending(oscillator, "p1")) << at;
        EXPECT_EQ(9000, Pending(oscillator, "ct")) << at;
        EXPECT_EQ(16256, Pending(oscillator, "rf")) << at;
        EXPECT_EQ(8192, Pending(oscillator, "oc")) << at;
        ASSERT_TRUE(preset->ApplyPendingChanges()) << at;
        std::vector<std::string> targets = Targets();
        std::sort(targets.begin(), targets.end());
        // The routing stored for p1 must arrive at r1, while the one for ct keeps its name.
        // Comparing complete lists also rules out a lost or an additional routing target.
        std::vector<std::string> wanted = {PathOf(oscillator->FindParameter("ct")),
                                           PathOf(oscillator->FindParameter("r1"))};
        std::sort(wanted.begin(), wanted.end());
        EXPECT_EQ(wanted, targets) << at;
    }
}
