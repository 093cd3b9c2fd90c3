// Every oscillator node kind, as the node factory makes it, turned into a wavetable: the keys the
// conversion reads are the keys these nodes register, so each kind gets its source processor,
// its frame count and, where frames are rendered, a loudest sample of 1.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "content/VL2OscillatorChunkInstance.h"
#include "dsp/AudioBuffer.h"
#include "dsp/DspTables.h"
#include "modules/vawavetable/VAOscillatorChunkInstance.h"
#include "presettree/ChunkFactory.h"
#include "presettree/ParameterMetadata.h"
#include "presettree/tests/TreeFixture.h"
#include "waves/FileSourceProcessor.h"
#include "waves/LineSourceProcessor.h"
#include "waves/SegmentedWaveformChunkInstance.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/VelmoraWavetable.h"
#include "waves/WaveSourceProcessor.h"
#include "waves/Waveform.h"
#include "waves/WaveTableManager.h"
#include "waves/WavetableConversion.h"

namespace
{
// Stores the value 128 times the step, so step 5 is held as 640, and applies it at once because
// the conversion is run straight afterwards. A missing key fails with its name, but the fatal
// check leaves this helper only and the calling test runs on.
void SetStep(CChunkInstance* node, const char* key, int32_t step)
{
    CParameter* p = node->FindParameter(key);
    ASSERT_NE(nullptr, p) << key;
    p->SetPendingValue(step << 7);
    p->ApplyPendingValue();
}

class OscillatorConversionTest : public treetest::TreeTest
{
protected:
    void SetUp() override
    {
        treetest::TreeTest::SetUp();
        // The static initialiser runs the table build once per process, however many tests use the
        // fixture. The comma expression only turns the call into a value that can initialise the
        // bool.
        static const bool tables = (BuildStaticTables(), true);
        (void)tables;
        // The library's first four single-cycle waveforms: sines of harmonics 1 ... 4.
        for (int h = 1; h <= 4; ++h)
        {
            std::vector<float> s(2048);
            // One buffer holds h whole periods, so wave h is a pure harmonic h. At an amplitude of
            // 0.3, a loudest sample of exactly 1 in the rendered cases speaks for scaling by the
            // conversion, not for the level of the source.
            for (int i = 0; i < 2048; ++i)
                s[size_t(i)] = static_cast<float>(0.3 * std::sin(6.283185307179586 * h * i / 2048));
            auto* w = new CSingleCycleWaveform(&library, s.data());
            w->BuildBandTables(49);
            library.AddSingleCycleWaveform(w);
        }
        // This setting is global, not part of the fixture. The 16 frames expected in the table of
        // cases come from here, so both numbers have to change together.
        SetWavetableConversionKeyframes(16);
    }
    void TearDown() override
    {
        // The keyframe setting outlives the fixture, so it is set to 64 again here and the 16 of
        // these tests does not carry over into later ones.
        SetWavetableConversionKeyframes(64);
        treetest::TreeTest::TearDown();
    }
    // Builds the node from the current generation's description through the factory and gives it
    // default values. The caller owns the result and must release it. The checks are non-fatal
    // because a function that returns a value cannot use the fatal ones, so callers test for null
    // themselves.
    CChunkInstance* Make(int type, const char* chunk)
    {
        CParameterChunk* d = GetParameterMetadata("Velmora3")->FindChunk(chunk);
        EXPECT_NE(nullptr, d) << chunk;
        CChunkInstance* node = CreateChunkInstanceOfType(type, d, nullptr, "o1", "Osc 1", "Osc1", 0, nullptr);
        EXPECT_NE(nullptr, node) << chunk;
        if (node)
            node->ResetToDefaults(true);
        return node;
    }

    // As a fixture member the library outlives the nodes and wavetables that a test body creates
    // from it.
    CWaveTableManager library;
};
} // namespace

// Each row makes a node, changes a few keys and converts it. The list of processor types shows
// which source was chosen, and the last processor, type 10 in these rows, must be there but
// bypassed.
TEST_F(OscillatorConversionTest, EveryOscillatorKindConvertsFromTheKeysItRegisters)
{
    const struct
    {
        int type;
        const char* chunk;
        // Runs after the defaults are in place, so a row states only what differs from a default
        // node.
        std::function<void(CChunkInstance*)> set;
        // Expected processor types in table order, the source first. The order matters, because
        // the checks below take processor 0 as the source and the last one as the bypassed one.
        std::vector<int> types;
        int frames;
        // True where the source must be a file processor holding rendered audio, which is then
        // scanned for its peak.
        bool rendered;
    } cases[] = {
        {CT_BASIC_OSCILLATOR, "Basic Oscillator", [](CChunkInstance* n) { SetStep(n, "t1", 2); }, {1, 10}, 16, false},
        {CT_BASIC_OSCILLATOR, "Basic Oscillator", [](CChunkInstance* n) { SetStep(n, "t1", 5); }, {0, 10}, 16, false},
        {CT_BASIC_OSCILLATOR, "Basic Oscillator", [](CChunkInstance* n) { SetStep(n, "t1", 7); }, {1, 10}, 16, false},
        {CT_ADDITIVE_OSCILLATOR, "Additive Oscillator",
         [](CChunkInstance* n) {
             // Two sources get different type steps, and v2 is raised to 90 steps, stored as
             // 11520, so the frames are rendered from more than one source setting.
             SetStep(n, "t1", 1);
             SetStep(n, "t2", 4);
             SetStep(n, "v2", 90);
         },
         {2, 10}, 16, true},
        {CT_VECTOR_OSCILLATOR, "Vector Oscillator",
         [](CChunkInstance* n) {
             for (const char* k : {"v1", "v2", "v3", "v4"})
                 SetStep(n, k, 100);
         },
         {2, 10}, 16, true},
        {CT_VA_OSCILLATOR, "VA Oscillator", [](CChunkInstance*) {}, {1, 10}, 16, false},
        {CT_GRANULAR_OSCILLATOR, "Granular Oscillator", [](CChunkInstance*) {}, {1, 10}, 16, false},
    };
    for (const auto& c : cases)
    {
        CChunkInstance* node = Make(c.type, c.chunk);
        ASSERT_NE(nullptr, node);
        c.set(node);
        CVelmoraWavetable table(&library, node);
        std::vector<int> types;
        for (int i = 0; i < table.GetProcessorCount(); ++i)
            types.push_back(table.GetProcessor(i)->GetType());
        EXPECT_EQ(c.types, types) << c.chunk;
        EXPECT_EQ(c.frames, table.GetFrameCount()) << c.chunk;
        EXPECT_TRUE(table.GetProcessor(table.GetProcessorCount() - 1)->IsBypassed()) << c.chunk;
        if (c.rendered)
        {
            // The cast doubles as a check: type 2 in the expected list has to be a file processor,
            // and a null result ends the test before its audio is read.
            auto* file = dynamic_cast<CFileSourceProcessor*>(table.GetProcessor(0));
            ASSERT_NE(nullptr, file) << c.chunk;
            const CAudioBuffer* audio = file->GetSourceAudio();
            ASSERT_NE(nullptr, audio) << c.chunk;
            float peak = 0.0f;
            for (int i = 0; i < audio->GetLength(true); ++i)
                peak = std::max(peak, std::fabs(audio->GetSamples()[i]));
            // The comparison is exact, so the scaling has to put the loudest sample on 1 itself,
            // not merely close to it.
            EXPECT_EQ(1.0f, peak) << c.chunk;
        }
        if (c.type == CT_VA_OSCILLATOR)
        {
            // The node's two main waves, one keyframe each.
            auto* va = static_cast<CVAOscillatorChunkInstance*>(node);
            CSegmentedWaveformChunkInstance* waves[2] = {va->GetWave(CVAOscillatorChunkInstance::kWave1),
                                                         va->GetWave(CVAOscillatorChunkInstance::kWave2)};
            // A second line processor, filled directly from the two wave nodes, serves as the
            // expected result. If the conversion took other waves, or took them in another order,
            // the two processors should differ. It is created by hand here and so released by
            // hand.
            auto* reference = static_cast<CLineSourceProcessor*>(CreateWaveformProcessor(1, &table, true));
            reference->InitFromSegmentNodes(waves, 2);
            EXPECT_FALSE(table.GetProcessor(0)->Differs(reference));
            reference->Release();
        }
        node->Release();
    }
}

// The frame count is the stored value plus 2, held to 256: 3 gives 5, 0 gives 2, and 600 would
// give 602 but stops at 256. The stored value is a plain number here, not a step times 128.
TEST_F(OscillatorConversionTest, SecondGenerationNodeConvertsFromItsWaveCount)
{
    const struct
    {
        int32_t stored, frames;
    } cases[] = {{3, 5}, {0, 2}, {600, 256}};
    for (const auto& c : cases)
    {
        auto* node = new CVL2OscillatorChunkInstance(nullptr, nullptr, "o1", "Osc 1");
        node->GetWaveCountParameter()->SetPendingValue(c.stored);
        node->GetWaveCountParameter()->ApplyPendingValue();
        node->GetWaveformParameter(0)->SetResource(library.GetSingleCycleWaveform(1));
        CVelmoraWavetable table(&library, node);
        // Fatal, because the checks that follow index processor 0.
        ASSERT_EQ(2, table.GetProcessorCount()) << c.stored;
        EXPECT_EQ(0, table.GetProcessor(0)->GetType());
        EXPECT_EQ(c.frames, table.GetFrameCount()) << c.stored;
        EXPECT_EQ(c.frames, table.GetProcessor(0)->GetKeyframeCount()) << c.stored;
        node->GetWaveformParameter(0)->SetResource(nullptr);
        node->Release();
    }
}

TEST_F(OscillatorConversionTest, SecondGenerationFrameNumbersStayWithinTheWavetablesAudio)
{
    // A wavetable made from a one-cycle wave: every frame number reads that cycle.
    std::vector<float> cycle(2048);
    for (int i = 0; i < 2048; ++i)
        cycle[size_t(i)] = static_cast<float>(std::sin(6.283185307179586 * 3 * i / 2048));
    CWaveform wave(&library, cycle.data());
    CVelmoraWavetable source(0, "Wave", "User", &library, "/w/Wave.wav", &wave);
    // The wave has a single cycle, so 1, 7 and 255 lie past its end and -3 before its start. All
    // of them must fall back to the one cycle there is.
    for (int32_t frame : {0, 1, 7, 255, -3})
    {
        auto* node = new CVL2OscillatorChunkInstance(nullptr, nullptr, "o1", "Osc 1");
        CParameter* related = node->FindParameter("t1");
        ASSERT_NE(nullptr, related);
        related->SetPendingValue(frame << 7);
        related->ApplyPendingValue();
        node->GetWaveformParameter(0)->SetResource(&source);
        CVelmoraWavetable table(&library, node);
        // The wave count is left untouched, which gives the same two frames as a stored count of 0
        // in the test above.
        ASSERT_EQ(2, table.GetFrameCount());
        auto* waves = dynamic_cast<CWaveSourceProcessor*>(table.GetProcessor(0));
        ASSERT_NE(nullptr, waves);
        // Compares 2048 samples exactly, so the cycle must arrive without scaling, resampling or a
        // shift.
        EXPECT_EQ(cycle, std::vector<float>(waves->GetKeyframeWave(0), waves->GetKeyframeWave(0) + 2048)) << frame;
        // The wavetable is a local object shared by the passes of this loop, so the node gives it
        // up before it is released.
        node->GetWaveformParameter(0)->SetResource(nullptr);
        node->Release();
    }
}
