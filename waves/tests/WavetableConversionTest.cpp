// Oscillator nodes turned into wavetables: the processors and frame count each kind of node
// gives, the frames rendered for the sampling conversions (measured by projection onto the
// sources' sines, and against a slow rendering of the same cycles), the clamped keyframe count
// and the bounded waves of a second-generation node. The nodes are built here from their keys,
// as the conversion reads them.
#include "waves/WavetableConversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "dsp/AudioBuffer.h"
#include "dsp/DspTables.h"
#include "presettree/ContainerChunkInstance.h"
#include "presettree/ParameterMetadata.h"
#include "presettree/tests/TreeFixture.h"
#include "samples/SampleData.h"
#include "samples/SfzFile.h"
#include "samples/SfzGroup.h"
#include "samples/SfzRegion.h"
#include "testsupport/TestFolders.h"
#include "waves/FileSourceProcessor.h"
#include "waves/LineSourceProcessor.h"
#include "waves/SegmentedWaveformChunkInstance.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/VelmoraWavetable.h"
#include "waves/WaveSourceProcessor.h"
#include "waves/WaveTableManager.h"
#include "waves/Waveform.h"
#include "waves/WaveformParameter.h"
#include "waves/WaveformRenderers.h"

namespace
{
// Samples in one wavetable frame; in a rendered buffer, frame i begins at i * kCycle.
constexpr int kCycle = 2048;
constexpr double kTwoPi = 6.283185307179586;

// A node of any chunk type holding the keys given: keys of a waveform ("w…", "wf") are
// waveform parameters typed by the key named in waveType, the rest plain parameters.
class CKeyNode : public CContainerChunkInstance
{
public:
    CKeyNode(int chunkType, const std::vector<std::string>& keys, const char* waveType = nullptr)
        : CContainerChunkInstance(nullptr, chunkType, kCategorySynthModule, nullptr, "o1", "Old", "Old", 0, -1, -1, 0,
                                  nullptr)
    {
        for (const std::string& k : keys)
        {
            // The key "wi" starts with a w as well but stays a plain parameter.
            if (k[0] == 'w' && k != "wi")
            {
                // Held by pointer, so the addresses registered with the node stay valid when the
                // vector grows.
                waveforms.push_back(std::make_unique<CWaveformParameter>());
                // Without waveType, "w1" looks for "t1". The lookup sees just the parameters added
                // so far, so a type key has to stand before its waveform key in the list.
                CParameter* type = FindParameter(waveType ? waveType : ("t" + k.substr(1)).c_str());
                AddWaveformParameter(waveforms.back().get(), k.c_str(), type);
                continue;
            }
            plain.push_back(std::make_unique<CParameter>());
            AddParameter(plain.back().get(), k.c_str());
        }
        // Set last, so that the count takes in every key of the list.
        m_registeredParameters = GetParameterCount();
    }
    ~CKeyNode() override
    {
        // Drops the resources while the parameters still exist; the member vectors are destroyed
        // after this body has run.
        for (auto& w : waveforms)
            w->SetResource(nullptr);
    }
    // Writes a value the way the node takes it: first pending, then applied. If the key is missing
    // the assertion fails and returns from this function, so there is no null access, but the
    // calling test runs on.
    void Set(const char* key, int32_t value)
    {
        CParameter* p = FindParameter(key);
        ASSERT_NE(nullptr, p) << key;
        p->SetPendingValue(value);
        p->ApplyPendingValue();
    }
    // A choice is stored in steps of 128, so wave type 6 becomes 768.
    void SetStep(const char* key, int32_t step) { Set(key, step << 7); }
    // Full scale is 16256 and the value is rounded: 0.5 gives exactly 8128, but 0.8 gives 13004.8
    // and is stored as 13005. Tests that need the exact value read it back with GetUnitValue.
    void SetUnit(const char* key, float unit) { Set(key, static_cast<int32_t>(std::lround(unit * 16256.0f))); }
    // Gives null for a missing key and for a plain parameter.
    CWaveformParameter* Wave(const char* key) { return dynamic_cast<CWaveformParameter*>(FindParameter(key)); }

    std::vector<std::unique_ptr<CParameter>> plain;
    std::vector<std::unique_ptr<CWaveformParameter>> waveforms;
};

// The keys of n sources of an additive or vector node.
std::vector<std::string> SourceKeys(int n, std::initializer_list<const char*> more)
{
    std::vector<std::string> keys;
    // The "t" keys come before the "w" keys, since CKeyNode looks up the type when it adds a
    // waveform. Source numbers are single digits, which limits n to 9; the callers use 8 and 4.
    for (char letter : std::string("tgnrpv"))
        for (int k = 1; k <= n; ++k)
            keys.push_back(std::string(1, letter) + char('0' + k));
    for (int k = 1; k <= n; ++k)
        keys.push_back("w" + std::string(1, char('0' + k)));
    for (const char* m : more)
        keys.push_back(m);
    return keys;
}

std::vector<float> Sine(int harmonic, float amplitude = 1.0f)
{
    // A whole number of periods fits the cycle, so different harmonics cancel out in the
    // projection below.
    std::vector<float> s(kCycle);
    for (int i = 0; i < kCycle; ++i)
        s[size_t(i)] = amplitude * static_cast<float>(std::sin(kTwoPi * harmonic * i / kCycle));
    return s;
}

// Amplitude of harmonic k in a cycle, by projection onto the sine.
double SineAmplitude(const float* cycle, int k)
{
    double sum = 0.0;
    for (int i = 0; i < kCycle; ++i)
        sum += cycle[i] * std::sin(kTwoPi * k * i / kCycle);
    // The squared sine sums to kCycle / 2 = 1024 over a cycle, so amplitude 0.5 gives a sum of 512
    // and 2 * 512 / 2048 = 0.5 again. The sign is kept, so an inverted sine comes out negative.
    return 2.0 * sum / kCycle;
}

// Gives each test a library with sines of harmonics 1 to 4 at full level, and four separate
// waveforms with harmonics 5 to 8 at half level. The harmonic found in a converted frame thus
// tells which waveform was used, and whether it came from the library or from the node.
class ConversionTest : public treetest::TreeTest
{
protected:
    void SetUp() override
    {
        treetest::TreeTest::SetUp();
        static const bool tables = (BuildStaticTables(), true);
        (void)tables;
        // The library's first four waveforms: sines of harmonics 1 ... 4.
        for (int h = 1; h <= 4; ++h)
        {
            const std::vector<float> s = Sine(h);
            auto* w = new CSingleCycleWaveform(&library, s.data());
            w->BuildBandTables(49);
            // The order of adding matters: position 0 holds harmonic 1, so a type step of 1
            // selects harmonic 2.
            library.AddSingleCycleWaveform(w);
        }
        for (int h = 1; h <= 4; ++h)
        {
            const std::vector<float> s = Sine(h + 4, 0.5f);
            own.push_back(std::make_unique<CSingleCycleWaveform>(&library, s.data()));
            own.back()->BuildBandTables(49);
        }
        // The keyframe count is a global setting that some tests change, so it is put back to 64
        // both before and after each test.
        SetWavetableConversionKeyframes(64);
    }
    void TearDown() override
    {
        SetWavetableConversionKeyframes(64);
        treetest::TreeTest::TearDown();
    }
    // The wavetable's constructor does the conversion. A null node is accepted too, as a later
    // test shows.
    std::unique_ptr<CVelmoraWavetable> Convert(CChunkInstance* node)
    {
        return std::make_unique<CVelmoraWavetable>(&library, node);
    }
    // Lists the processor types in chain order. In the expected lists 0 is a Wave Source, 1 a Line
    // Source, 2 a File Source and 10 the master filter that closes the chain.
    static std::vector<int> Types(CVelmoraWavetable& t)
    {
        std::vector<int> types;
        for (int i = 0; i < t.GetProcessorCount(); ++i)
            types.push_back(t.GetProcessor(i)->GetType());
        return types;
    }
    // The rendered audio of a File Source at the head of the chain.
    static const CAudioBuffer* Audio(CVelmoraWavetable& t)
    {
        // Null when the chain starts with another kind of processor, so callers check the result
        // before reading samples.
        auto* file = dynamic_cast<CFileSourceProcessor*>(t.GetProcessor(0));
        return file ? file->GetSourceAudio() : nullptr;
    }
    static float Loudest(const CAudioBuffer* audio)
    {
        // Absolute peak; a buffer scaled by its loudest sample gives exactly 1.
        float peak = 0.0f;
        for (int i = 0; i < audio->GetLength(true); ++i)
            peak = std::max(peak, std::fabs(audio->GetSamples()[i]));
        return peak;
    }

    // Declared before own, so it is destroyed after those waveforms, which were given a pointer to
    // it.
    CWaveTableManager library;
    std::vector<std::unique_ptr<CSingleCycleWaveform>> own;
};

// "t1" stands first, as the type of "w1" must be registered before it.
const std::vector<std::string> kBasicKeys = {"t1", "g1", "n1", "r1", "p1", "w1"};
} // namespace

TEST_F(ConversionTest, EachBasicWaveTypeGetsItsSourceAndFrameCount)
{
    // wave goes into "t1" and shape into "g1". Sources made of keyframes report 16 frames, while
    // audio rendered frame by frame follows the keyframe setting of 64. Wave 6 takes either way
    // depending on its shape: 10 and 16 are rendered, 0 and 5 are not. Waves 8 and -1 have no
    // source, which leaves the master filter alone.
    const struct
    {
        int wave, shape;
        std::vector<int> types;
        int frames;
    } cases[] = {
        {0, 0, {1, 10}, 16}, {1, 3, {1, 10}, 16},  {2, 0, {1, 10}, 16},  {3, 16, {1, 10}, 16},
        {4, 0, {2, 10}, 64}, {5, 0, {0, 10}, 16},  {6, 10, {2, 10}, 64}, {6, 16, {2, 10}, 64},
        {6, 0, {0, 10}, 16}, {6, 5, {0, 10}, 16},  {8, 0, {10}, 16},     {-1, 0, {10}, 16},
    };
    for (const auto& c : cases)
    {
        CKeyNode node(CT_BASIC_OSCILLATOR, kBasicKeys);
        node.SetStep("t1", c.wave);
        node.SetStep("g1", c.shape);
        node.SetUnit("n1", 1.0f);
        node.SetUnit("r1", 0.3f);
        node.Wave("w1")->SetResource(own[0].get());
        auto table = Convert(&node);
        // Names the failing case as wave/shape in the messages.
        const std::string at = std::to_string(c.wave) + "/" + std::to_string(c.shape);
        EXPECT_EQ(c.types, Types(*table)) << at;
        EXPECT_EQ(c.frames, table->GetFrameCount()) << at;
        EXPECT_STREQ("Custom Wavetable", table->GetName()) << at;
        CWaveformProcessor* master = table->GetProcessor(table->GetProcessorCount() - 1);
        ASSERT_NE(nullptr, master) << at;
        // The master filter is in every chain, but a fresh conversion leaves it bypassed.
        EXPECT_TRUE(master->IsBypassed()) << at;
        if (c.wave >= 0 && c.wave <= 3)
        {
            // The Line Source of the basic shape of that number, and of no other.
            for (int shape = 0; shape <= 3; ++shape)
            {
                // The cast holds because type 1 is the Line Source. Trying all four shapes shows
                // that Differs can tell them apart, so the match with c.wave means something.
                auto* reference = static_cast<CLineSourceProcessor*>(CreateWaveformProcessor(1, table.get(), true));
                reference->InitShape(shape, 0.0f);
                EXPECT_EQ(shape != c.wave, table->GetProcessor(0)->Differs(reference)) << at << " " << shape;
                reference->Release();
            }
        }
        if (c.types[0] == 2)
        {
            const CAudioBuffer* audio = Audio(*table);
            ASSERT_NE(nullptr, audio) << at;
            EXPECT_EQ(64 * kCycle, audio->GetLength(true)) << at;
            // The rendered buffer is scaled so that its loudest sample is exactly 1.
            EXPECT_EQ(1.0f, Loudest(audio)) << at;
        }
    }
}

TEST_F(ConversionTest, ShapedWaveformsSweepTheShapeAmountAcrossTheFrames)
{
    // Frame i is the shaped cycle at wave position 0.01 + 0.99 i / N; the buffer is scaled once.
    const struct
    {
        // renderShape is the shape number expected in the renderer: wave 4 uses 15 whatever "g1"
        // holds, here 0 or 7, while wave 6 passes its own shape on.
        int wave, shape, renderShape;
        bool ownWave;
    } cases[] = {{4, 0, 15, false}, {4, 7, 15, false}, {6, 10, 10, true}, {6, 15, 15, true}};
    // Eight frames are enough to follow the sweep: the position is 0.01 at frame 0, 0.505 at frame
    // 4 and 0.87625 at frame 7, so it stops short of 1.
    SetWavetableConversionKeyframes(8);
    for (const auto& c : cases)
    {
        CKeyNode node(CT_BASIC_OSCILLATOR, kBasicKeys);
        node.SetStep("t1", c.wave);
        node.SetStep("g1", c.shape);
        node.SetUnit("n1", 0.8f);
        node.SetUnit("p1", 0.25f);
        node.Wave("w1")->SetResource(own[1].get());
        auto table = Convert(&node);
        ASSERT_EQ(8, table->GetFrameCount());
        const CAudioBuffer* audio = Audio(*table);
        ASSERT_NE(nullptr, audio);
        std::vector<float> expected(8 * kCycle, 0.0f);
        // Read back from the node, because Set rounds to whole steps and the comparison below is
        // exact.
        const float tone = node.FindParameter("n1")->GetUnitValue(), phase = node.FindParameter("p1")->GetUnitValue();
        for (int i = 0; i < 8; ++i)
            RenderOscillatorCycle(tone, 0.01f + 0.99f * static_cast<float>(i) / 8.0f, phase, 0.0f, c.renderShape,
                                  c.wave, own[1].get(), expected.data() + i * kCycle, 1.0f, 1.0f, 0.0f, kCycle);
        // One peak over all eight frames, not one for each, so the level differences between
        // frames are kept.
        float peak = 0.0f;
        for (float v : expected)
            peak = std::max(peak, std::fabs(v));
        ASSERT_GT(peak, 0.0f);
        // Multiplies by the reciprocal instead of dividing: the two can differ in the last bit,
        // and the samples are compared for equality.
        for (int j = 0; j < 8 * kCycle; ++j)
            ASSERT_EQ(expected[size_t(j)] * (1.0f / peak), audio->GetSamples()[j]) << c.wave << " " << j;
    }
}

TEST_F(ConversionTest, NoiseAndPlainWaveformsBecomeTwoWaveKeyframes)
{
    CKeyNode noise(CT_BASIC_OSCILLATOR, kBasicKeys);
    noise.SetStep("t1", 5);
    noise.SetUnit("n1", 1.0f);
    auto table = Convert(&noise);
    auto* source = dynamic_cast<CWaveSourceProcessor*>(table->GetProcessor(0));
    ASSERT_NE(nullptr, source);
    ASSERT_EQ(2, source->GetKeyframeCount());
    // Copied out of the table, since the table is replaced further down.
    const std::vector<float> a(source->GetKeyframeWave(0), source->GetKeyframeWave(0) + kCycle);
    const std::vector<float> b(source->GetKeyframeWave(1), source->GetKeyframeWave(1) + kCycle);
    EXPECT_NE(a, b); // two fresh cycles
    // Two cycles could differ and still be nearly silent, so a level is asked for as well.
    EXPECT_GT(*std::max_element(a.begin(), a.end()), 0.01f);

    // Subtypes outside 6 ... 16: the waveform's cycle in both keyframes.
    CKeyNode plain(CT_BASIC_OSCILLATOR, kBasicKeys);
    plain.SetStep("t1", 6);
    plain.SetStep("g1", 2);
    plain.SetUnit("n1", 1.0f);
    plain.SetUnit("r1", 0.7f);
    plain.Wave("w1")->SetResource(own[2].get());
    // Assigning destroys the first table, so source must be fetched again before it is used.
    table = Convert(&plain);
    source = dynamic_cast<CWaveSourceProcessor*>(table->GetProcessor(0));
    ASSERT_NE(nullptr, source);
    ASSERT_EQ(2, source->GetKeyframeCount());
    std::vector<float> cycle(kCycle);
    // The cycle is compared unscaled: keyframes take it as rendered, without the peak scaling of
    // the swept buffers. "r1" is passed in the wave position argument.
    RenderOscillatorCycle(1.0f, plain.FindParameter("r1")->GetUnitValue(), 0.0f, 0.0f, 2, 6, own[2].get(), cycle.data(),
                          1.0f, 1.0f, 0.0f, kCycle);
    for (int k = 0; k < 2; ++k)
        EXPECT_EQ(cycle, std::vector<float>(source->GetKeyframeWave(k), source->GetKeyframeWave(k) + kCycle)) << k;
}

TEST_F(ConversionTest, AdditiveGroupsMorphFromOneOverKSquaredToTheirLevel)
{
    // Group 2 sounds library sine 2 at level o = 0.5: v = min(1/4, o) = 0.25, so frame j has the
    // level (v + (o - v) (j + 1) / N) o; group 3 sounds sine 3 at 0.8 (v = 1/9); the rest is silent.
    CKeyNode node(CT_ADDITIVE_OSCILLATOR, SourceKeys(8, {}));
    // Every group gets full tone, so the silent ones are silent for lack of level and not of tone.
    for (int k = 1; k <= 8; ++k)
        node.SetUnit(("n" + std::to_string(k)).c_str(), 1.0f);
    // Step 1 is the second library waveform, harmonic 2, and step 2 below is harmonic 3.
    node.SetStep("t2", 1);
    node.SetUnit("v2", 0.5f);
    node.SetStep("t3", 2);
    node.SetUnit("v3", 0.8f);
    auto table = Convert(&node);
    EXPECT_EQ((std::vector<int>{2, 10}), Types(*table));
    ASSERT_EQ(64, table->GetFrameCount());
    const CAudioBuffer* audio = Audio(*table);
    ASSERT_NE(nullptr, audio);
    EXPECT_EQ(1.0f, Loudest(audio));
    // For "v2", frame 0 has (0.25 + 0.25 / 64) * 0.5 = 0.127 and frame 63 has 0.5 * 0.5 = 0.25, so
    // the first ratio checked climbs from about 0.508 to 1.
    auto level = [&](const char* key, double v, int j) {
        const double o = node.FindParameter(key)->GetUnitValue();
        return (v + (o - v) * (j + 1) / 64.0) * o;
    };
    for (int j = 0; j < 64; ++j)
    {
        const float* frame = audio->GetSamples() + j * kCycle;
        // Only ratios are compared, since the whole buffer was scaled by an unknown peak that
        // cancels out: first against the last frame, then between the two groups.
        const double a2 = SineAmplitude(frame, 2), a3 = SineAmplitude(frame, 3);
        EXPECT_NEAR(level("v2", 0.25, j) / level("v2", 0.25, 63), a2 / SineAmplitude(audio->GetSamples() + 63 * kCycle, 2),
                    2e-3)
            << j;
        EXPECT_NEAR(level("v3", 1.0 / 9.0, j) / level("v2", 0.25, j), a3 / a2, 2e-3) << j;
        EXPECT_NEAR(0.0, SineAmplitude(frame, 1), 2e-3) << j;
        EXPECT_NEAR(0.0, SineAmplitude(frame, 4), 2e-3) << j;
    }
}

TEST_F(ConversionTest, VectorFramesCircleThroughTheSourceWeights)
{
    // Four sources of their own waveforms, harmonics 5 ... 8, at full level.
    const struct
    {
        // 64 frames make one circle, with frame 16 a quarter turn on. The mode 0 rows fit (1 +
        // cos) / 2, (1 - cos) / 2, (1 + sin) / 2 and (1 - sin) / 2: frame 16 has cos 0 and sin 1,
        // giving 0.5, 0.5, 1, 0. The mode 1 rows fit products of one such factor from each axis,
        // so opposite sources fall silent together.
        int mode, frame;
        double weights[4];
    } cases[] = {{0, 0, {1, 0, 0.5, 0.5}},   {0, 16, {0.5, 0.5, 1, 0}}, {0, 32, {0, 1, 0.5, 0.5}},
                 {1, 0, {0.5, 0, 0, 0.5}},   {1, 16, {0.5, 0.5, 0, 0}}, {1, 48, {0, 0, 0.5, 0.5}}};
    for (const auto& c : cases)
    {
        CKeyNode node(CT_VECTOR_OSCILLATOR, SourceKeys(4, {"ve"}));
        node.SetStep("ve", c.mode);
        for (int k = 1; k <= 4; ++k)
        {
            const std::string s = std::to_string(k);
            // Type 6 plays the waveform attached to the source. "g" is left unset, so no shape is
            // chosen here.
            node.SetStep(("t" + s).c_str(), 6);
            node.SetUnit(("n" + s).c_str(), 1.0f);
            node.SetUnit(("v" + s).c_str(), 1.0f);
            node.Wave(("w" + s).c_str())->SetResource(own[size_t(k - 1)].get());
        }
        auto table = Convert(&node);
        ASSERT_EQ(64, table->GetFrameCount());
        const CAudioBuffer* audio = Audio(*table);
        ASSERT_NE(nullptr, audio);
        EXPECT_EQ(1.0f, Loudest(audio));
        const float* frame = audio->GetSamples() + c.frame * kCycle;
        // The sources' sines have amplitude 0.5; compare the weights relative to the largest.
        double measured[4], largest = 0.0, expectedLargest = 0.0;
        for (int k = 0; k < 4; ++k)
        {
            // Source k, counted from 0, plays own[k], which holds harmonic k + 5.
            measured[k] = SineAmplitude(frame, k + 5);
            largest = std::max(largest, measured[k]);
            expectedLargest = std::max(expectedLargest, c.weights[k]);
        }
        // Stops before the division when the frame is silent.
        ASSERT_GT(largest, 0.0);
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(c.weights[k] / expectedLargest, measured[k] / largest, 2e-3)
                << "mode " << c.mode << " frame " << c.frame << " source " << k + 1;
    }
}

TEST_F(ConversionTest, VAWavesBecomeTheLineSourceKeyframes)
{
    // The segmented waves are built from the real metadata, unlike the node itself, which has just
    // its keys.
    CParameterChunk* d = GetParameterMetadata("Velmora3")->FindChunk("Segmented Waveform");
    ASSERT_NE(nullptr, d);
    CKeyNode node(CT_VA_OSCILLATOR, {"nv"});
    CSegmentedWaveformChunkInstance* waves[3];
    const char* keys[3] = {"w1", "w2", "w3"};
    for (int i = 0; i < 3; ++i)
    {
        waves[i] = new CSegmentedWaveformChunkInstance(d, &node, keys[i], keys[i], keys[i], 0);
        // Lengths 20, 50, 80 and ends 127, 87, 47 make the three waves distinct, so using the
        // wrong one shows up as a difference.
        waves[i]->GetSegment(0).length.SetIntValue(20 + 30 * i);
        waves[i]->GetSegment(0).end.SetIntValue(127 - 40 * i);
        node.AddChild(waves[i], false, -1);
        // The node now holds the child, so the creator's reference is given back; the pointers in
        // waves stay usable while the node lives.
        waves[i]->Release();
    }
    auto table = Convert(&node);
    EXPECT_EQ((std::vector<int>{1, 10}), Types(*table));
    EXPECT_EQ(64, table->GetFrameCount());
    auto* line = dynamic_cast<CLineSourceProcessor*>(table->GetProcessor(0));
    ASSERT_NE(nullptr, line);
    // Three waves but two keyframes: the first wave has no keyframe of its own.
    EXPECT_EQ(2, line->GetKeyframeCount());
    // The same as a Line Source made from the two main waves; not from the sub wave.
    const struct
    {
        // Indices into waves, where 0 is "w1", the sub wave. The pair {2, 1} must differ as well,
        // so the order of the two main waves counts.
        int first, second;
        bool differs;
    } references[] = {{1, 2, false}, {0, 1, true}, {2, 1, true}};
    for (const auto& r : references)
    {
        auto* reference = static_cast<CLineSourceProcessor*>(CreateWaveformProcessor(1, table.get(), true));
        CSegmentedWaveformChunkInstance* pair[2] = {waves[r.first], waves[r.second]};
        reference->InitFromSegmentNodes(pair, 2);
        EXPECT_EQ(r.differs, line->Differs(reference)) << r.first << r.second;
        reference->Release();
    }
}

TEST_F(ConversionTest, KeyframeSettingIsKeptWithinTheFramesAWavetableHolds)
{
    const struct
    {
        // The setting is held to 2 ... 256. Without the upper limit, 1 << 30 frames of 2048
        // samples would overflow a 32-bit length.
        int32_t setting, frames;
    } cases[] = {{64, 64}, {2, 2}, {1, 2}, {0, 2}, {-7, 2}, {256, 256}, {257, 256}, {1 << 30, 256}};
    for (const auto& c : cases)
    {
        SetWavetableConversionKeyframes(c.setting);
        EXPECT_EQ(c.frames, GetWavetableConversionKeyframes()) << c.setting;
        CKeyNode node(CT_BASIC_OSCILLATOR, kBasicKeys);
        // Wave 4 is rendered frame by frame, so its frame count follows the setting; a basic shape
        // would report 16 whatever the setting.
        node.SetStep("t1", 4);
        auto table = Convert(&node);
        EXPECT_EQ(c.frames, table->GetFrameCount()) << c.setting;
        const CAudioBuffer* audio = Audio(*table);
        ASSERT_NE(nullptr, audio);
        EXPECT_EQ(c.frames * kCycle, audio->GetLength(true)) << c.setting;
    }
}

TEST_F(ConversionTest, SecondGenerationWavesStayWithinTheNodesWaveforms)
{
    // "nw" and waveform parameters typed by "tp", as a second-generation preset stores them.
    auto keys = [](int waveforms) {
        // "tp" comes first because each waveform parameter looks it up as its type.
        std::vector<std::string> k = {"tp", "nw"};
        for (int i = 1; i <= waveforms; ++i)
            k.push_back("w" + std::to_string(i));
        return k;
    };
    const struct
    {
        // The frame count is stored + 2, held to the number of waveforms and then to at least 2.
        // So 3 gives 5, 254 gives 256 and -4 gives 2; with 3 waveforms a stored 5 would give 7 but
        // stops at 3, and with none the minimum of 2 remains.
        int waveforms, stored, frames;
    } cases[] = {{256, 3, 5}, {256, 0, 2}, {256, -4, 2}, {256, 254, 256}, {256, 1000, 256}, {3, 5, 3}, {0, 2, 2}};
    for (const auto& c : cases)
    {
        CKeyNode node(CT_OSCILLATOR, keys(c.waveforms), "tp");
        // Written with Set and not SetStep, as the count is stored as a plain number and not in
        // steps of 128.
        node.Set("nw", c.stored);
        // Without waveforms the key "w1" does not exist and Wave would return null.
        if (c.waveforms > 0)
            node.Wave("w1")->SetResource(own[0].get());
        if (c.waveforms > 2)
            node.Wave("w3")->SetResource(own[3].get());
        auto table = Convert(&node);
        const std::string at = std::to_string(c.waveforms) + "/" + std::to_string(c.stored);
        EXPECT_EQ((std::vector<int>{0, 10}), Types(*table)) << at;
        EXPECT_EQ(c.frames, table->GetFrameCount()) << at;
        auto* source = dynamic_cast<CWaveSourceProcessor*>(table->GetProcessor(0));
        ASSERT_NE(nullptr, source) << at;
        ASSERT_EQ(c.frames, source->GetKeyframeCount()) << at;
        // A single-cycle waveform gives its first frame's cycle; no resource leaves silence.
        for (int k = 0; k < std::min(3, c.frames); ++k)
        {
            // Keyframe k reads the waveform "w" + (k + 1). "w2" never gets a resource, so keyframe
            // 1 must be silent between two sounding ones.
            const float* wave = source->GetKeyframeWave(k);
            const CSingleCycleWaveform* expected = k == 0 && c.waveforms > 0 ? own[0].get()
                                                   : k == 2 && c.waveforms > 2 ? own[3].get()
                                                                               : nullptr;
            const float* cycle = expected ? expected->GetFrame(0)->GetCycle(0) : nullptr;
            for (int i = 0; i < kCycle; ++i)
                ASSERT_EQ(cycle ? cycle[i] : 0.0f, wave[i]) << at << " keyframe " << k << " sample " << i;
        }
    }
}

TEST_F(ConversionTest, NodesWithoutABranchKeepOnlyTheMasterFilter)
{
    // Neither a known type outside the converted kinds nor an unknown one is an error: the table
    // keeps 16 frames and no source.
    for (int type : {CT_LFO, CT_WAVETABLE_OSCILLATOR, CT_FILTER, CT_UNKNOWN})
    {
        CKeyNode node(type, {"t1"});
        auto table = Convert(&node);
        EXPECT_EQ((std::vector<int>{10}), Types(*table)) << type;
        EXPECT_EQ(16, table->GetFrameCount()) << type;
    }
    auto table = Convert(nullptr);
    EXPECT_EQ((std::vector<int>{10}), Types(*table));
}

namespace
{
// The reader is installed as a plain function and carries no state, so each case passes its note
// through these globals, set before the conversion runs.
int32_t g_note = 0, g_velocity = 0;
bool ReadTestNote(CChunkInstance*, int32_t* note, int32_t* velocity)
{
    *note = g_note;
    *velocity = g_velocity;
    // Reports a note in each call, even when the note is 0.
    return true;
}
} // namespace

TEST_F(ConversionTest, SampleMapsCutTheirRegionsPeriodsOrFallBackToASine)
{
    // A map whose one region plays keys 50 ... 70 from a sample of 30000 frames.
    const std::string folder = testsupport::FreshTestFolder("sfz").string();
    // The temporary stream closes at the end of the statement, so the map is complete before it is
    // opened. The sample it names is absent on purpose; the test binds its own to the region.
    std::ofstream(folder + "/map.sfz") << "<region> sample=absent.wav lokey=50 hikey=70\r\n";
    auto* map = new CSfzFile(0, "map", "User", &library, (folder + "/map.sfz").c_str());
    library.AddSfzFile(map);
    ASSERT_EQ(1, map->GetGroupCount());
    CSfzRegion* region = map->GetGroup(0)->GetRegion(0);
    ASSERT_NE(nullptr, region);
    SetConversionNoteReader(ReadTestNote);
    const struct
    {
        // The frame count is the number of markers up to 128: 300 gives 128, 5 gives 5 and 2 gives
        // 2. With fewer than 2 markers the sine takes over, as it does for notes 40 and 90, which
        // lie outside keys 50 ... 70. Note 0 lies outside as well but still finds the region.
        int chunkType;
        int32_t note, markers;
        std::vector<int> types;
        int frames;
    } cases[] = {
        {CT_BASIC_OSCILLATOR, 60, 300, {2, 10}, 128},    {CT_BASIC_OSCILLATOR, 0, 5, {2, 10}, 5},
        {CT_BASIC_OSCILLATOR, 64, 2, {2, 10}, 2},        {CT_BASIC_OSCILLATOR, 60, 1, {1, 10}, 64},
        {CT_BASIC_OSCILLATOR, 60, 0, {1, 10}, 64},       {CT_BASIC_OSCILLATOR, 40, 300, {1, 10}, 64},
        {CT_GRANULAR_OSCILLATOR, 60, 300, {2, 10}, 128}, {CT_GRANULAR_OSCILLATOR, 90, 300, {1, 10}, 64},
    };
    for (const auto& c : cases)
    {
        // A silent sample: period detection finds nothing in it.
        auto* sample = new CSampleData(&library, 30000);
        library.AddSample(sample);
        std::vector<float> markers;
        // Markers every 100 frames; the 300th lies at 29900, still inside the sample of 30000.
        for (int i = 0; i < c.markers; ++i)
            markers.push_back(static_cast<float>(i * 100));
        sample->SetPeriodMarkers(markers);
        region->BindSample(sample);
        g_note = c.note;
        g_velocity = 0;
        const bool granular = c.chunkType == CT_GRANULAR_OSCILLATOR;
        // The granular node types its waveform by "wt", so that name is passed along; the basic
        // node leaves it null and "w1" finds "t1".
        CKeyNode node(c.chunkType, granular ? std::vector<std::string>{"wt", "wf"} : kBasicKeys, granular ? "wt" : nullptr);
        // Type 7 selects the sample map. The granular node has no "t1", and Set would fail on it.
        if (!granular)
            node.SetStep("t1", 7);
        node.Wave(granular ? "wf" : "w1")->SetResource(map);
        auto table = Convert(&node);
        const std::string at = std::to_string(c.chunkType) + "/" + std::to_string(c.note) + "/" +
                               std::to_string(c.markers);
        EXPECT_EQ(c.types, Types(*table)) << at;
        EXPECT_EQ(c.frames, table->GetFrameCount()) << at;
        if (auto* file = dynamic_cast<CFileSourceProcessor*>(table->GetProcessor(0)))
        {
            // The File Source refers to the very sample bound to the region, and keeps all 300
            // markers even where the table has 128 frames.
            EXPECT_EQ(sample, file->GetSourceSample()) << at;
            EXPECT_EQ(c.markers, file->GetPeriodMarkerCount()) << at;
        }
        else if (auto* line = dynamic_cast<CLineSourceProcessor*>(table->GetProcessor(0)))
        {
            auto* sine = static_cast<CLineSourceProcessor*>(CreateWaveformProcessor(1, table.get(), true));
            // The fallback has to equal the Line Source of basic shape 0, the one that wave type 0
            // gives.
            sine->InitShape(0, 0.0f);
            EXPECT_FALSE(line->Differs(sine)) << at;
            sine->Release();
        }
        // Undone before the next case binds a fresh sample: first the node lets go of the map,
        // then the table goes with its File Source, and then the region drops the sample.
        node.Wave(granular ? "wf" : "w1")->SetResource(nullptr);
        table.reset();
        region->BindSample(nullptr);
    }
    // The reader is a global setting, so it is cleared to keep it out of other tests.
    SetConversionNoteReader(nullptr);
    // Without a map: the sine.
    CKeyNode empty(CT_BASIC_OSCILLATOR, kBasicKeys);
    // Type 7 with nothing in "w1" and no note reader: the conversion must still end in a usable
    // table of 64 frames.
    empty.SetStep("t1", 7);
    auto table = Convert(&empty);
    EXPECT_EQ((std::vector<int>{1, 10}), Types(*table));
    EXPECT_EQ(64, table->GetFrameCount());
}
