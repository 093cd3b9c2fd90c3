// The compressor: the tabulated curve against a slow rebuild in double precision, static gains
// for constant levels, 60 dB of follower movement in the attack and release times, side-chain
// detectors, non-finite input, stability, upgrade, imports and the rack round trip.
#include "modules/effects/Compressor.h"
#include "modules/effects/EffectRack.h"
#include "modules/effects/EffectRackChunkInstance.h"
#include "modules/effects/tests/EffectFixture.h"
#include "presettree/tests/TreeFixture.h"

#include "dsp/DspTables.h"
#include "dsp/SampleRateTables.h"
#include "engine/MidiLayer.h"
#include "engine/MidiSynthPlugin.h"
#include "testsupport/AllocationCounter.h"
#include "presettree/EarlierGenerationImport.h"
#include "presettree/MetadataCheck.h"
#include "presettree/ParameterKinds.h"
#include "presettree/ParameterMetadata.h"
#include "testsupport/TestFolders.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace
{
// Equals 127 * 128, so a raw value splits into a step (value >> 7, here 127) and a rest (value &
// 127, here 0). The rack tests below also use it as a modulus, which keeps their raw values
// between 0 and 16255.
constexpr int kFull = 16256;
using N = CCompressorChunkInstance;

class CompressorTest : public effecttest::TEffectKindTest<CStereoCompressor, N>
{
protected:
    CompressorTest() : TEffectKindTest(kEffectCompressor) {}

    // The follower's level after a constant detector level, the gain the block applied.
    float SettledGain(float amplitude)
    {
        // Runs 40 blocks of 256 frames, 10240 in all, and divides the last left output by the
        // input. The follower goes on from whatever envelope it holds, so callers reset the state
        // first. The amplitude must not be zero, because it is the divisor.
        std::vector<float> in(256, amplitude), l(256), r(256);
        for (int b = 0; b < 40; ++b)
            fx->Process(in.data(), in.data(), l.data(), r.data(), 256);
        return l[255] / amplitude;
    }
};

// ---- slow rebuild of the curve, in double precision from the steps ----

struct SSlowCurve
{
    // Index k stands for the level -60 + k / 16 dB, so 1281 points include both ends and index 960
    // is 0 dB.
    std::vector<double> gain; // linear gains over -60 .. +20 dB in 1/16 dB

    // Works in three passes: the static curve in dB, its moving average, and the difference to the
    // input level turned into a gain. Each level comes from its index and each window is summed
    // afresh, so no rounding error builds up along the curve.
    SSlowCurve(int knee, int threshold, int ratio) : gain(1281)
    {
        // Threshold 0 gives -20 dB, 8192 about -9.92 dB and 16256 about 0 dB. Ratio 0 gives 1,
        // which leaves the curve straight, and 16256 gives about 20.
        const double t = threshold * 0.001230315 - 20.0, r = 1.0 + ratio * 0.0011687992;
        std::vector<double> c(1281), s(1281);
        for (int i = 0; i < 1281; ++i)
        {
            const double d = -60.0 + i / 16.0;
            // Only the part above the threshold is divided by the ratio. With t = -20 and r = 20
            // an input level of 0 dB becomes 20 / 20 - 20 = -19 dB.
            c[i] = d < t ? d : (d - t) / r + t;
        }
        // Half the width of the averaging window in points. Knee 0 gives 1, so three points are
        // still averaged; knee 2048 gives 33 and a window of 67; knee 16256 gives 255 and a window
        // of 511.
        const int hw = (knee >> 6) + 1;
        // The copy lets points too close to either end keep their unsmoothed level, since a full
        // window there would read outside the array. The sums below read c and not s, so a
        // smoothed point never enters a later window.
        s = c;
        for (int k = hw; k < 1280 - hw; ++k)
        {
            double sum = 0.0;
            for (int j = k - hw; j <= k + hw; ++j)
                sum += c[j];
            s[k] = sum / (2 * hw + 1);
        }
        // The gain is output level minus input level, converted from dB to linear. Where the curve
        // is still the identity the difference is 0 and the gain 1.
        for (int k = 0; k < 1281; ++k)
            gain[k] = std::pow(10.0, (s[k] - (-60.0 + k / 16.0)) * 0.05);
    }
    // Gain at a linear amplitude, read by level as the table is.
    double At(double amplitude) const
    {
        // Sixteen points per dB turn 20 * log10(a) + 60 into 320 * log10(a) + 960, so amplitude 1
        // reads index 960. The amplitude has to stay below 10, where j + 1 would pass the last
        // point. At -60 dB a tiny negative x from rounding still truncates to index 0.
        const double x = std::log10(amplitude) * 320.0 + 960.0;
        const int j = int(x);
        return gain[j] + (gain[j + 1] - gain[j]) * (x - j);
    }
};

// Takes a linear amplitude or gain, which must be above zero to give a finite result; 2 gives
// about 6.02.
double Db(double x) { return 20.0 * std::log10(x); }

TEST_F(CompressorTest, TableFollowsASlowRebuildOfTheCurve)
{
    // The first case has ratio 1 and so an identity curve. The two cases with full knee and full
    // ratio put the widest window at both ends of the threshold range.
    const struct
    {
        int knee, threshold, ratio;
    } cases[] = {{0, 0, 0}, {0, 8192, 4096}, {2048, 8192, 8192}, {kFull, kFull, kFull}, {kFull, 0, kFull},
                 {640, 12000, 1000}};
    for (const auto& c : cases)
    {
        fx->ResetState(true);
        fx->BuildGainCurve(c.knee, c.threshold, c.ratio);
        const SSlowCurve slow(c.knee, c.threshold, c.ratio);
        // Entry l belongs to amplitude (l + 1) / 256: entry 0 is 1/256 or about -48.2 dB, entry
        // 255 is 0 dB and entry 511 is +6.02 dB.
        for (int l = 0; l < CStereoCompressor::kTableSize; ++l)
            ASSERT_NEAR(Db(slow.At((l + 1) / 256.0)), Db(fx->GetTableGain(l)), 0.01)
                << l << " knee " << c.knee << " threshold " << c.threshold << " ratio " << c.ratio;
        // Index -1 stands for amplitude 0, which has no level in dB, so the slow curve cannot be
        // read there and the gain is checked as exactly 1.
        EXPECT_EQ(1.0f, fx->GetTableGain(-1));
    }
}

TEST_F(CompressorTest, ConstantLevelsSettleAtTheStaticGain)
{
    // The shortest attack and release let the follower settle within the 10240 frames that
    // SettledGain plays.
    Set(N::kAttack, 0);
    Set(N::kRelease, 0);
    Set(N::kGain, 8192); // make-up 1
    const struct
    {
        int knee, threshold, ratio;
    } cases[] = {{0, 4096, 8192}, {4096, 8192, kFull}, {kFull, 12000, 2000}};
    for (const auto& c : cases)
    {
        Set(N::kKnee, c.knee);
        Set(N::kThreshold, c.threshold);
        Set(N::kRatio, c.ratio);
        const SSlowCurve slow(c.knee, c.threshold, c.ratio);
        // Thirteen levels, below and above each threshold. The two lowest, -60 and -54 dB, lie
        // under the first table entry at -48.2 dB, and +12 dB is amplitude 3.98, just under 4.
        for (double level = -60.0; level <= 12.0; level += 6.0)
        {
            // Without the reset each level would start from the envelope that the level before it
            // left behind.
            fx->ResetState(true);
            const double amplitude = std::pow(10.0, level / 20.0);
            // The envelope sits a hair above the level by the anti-denormal noise.
            EXPECT_NEAR(Db(slow.At(amplitude)), Db(SettledGain(float(amplitude))), 0.05)
                << level << " dB, knee " << c.knee << " threshold " << c.threshold << " ratio " << c.ratio;
        }
    }
}

TEST_F(CompressorTest, CurveEdges)
{
    // Ratio 1: the identity, every gain 1.
    fx->BuildGainCurve(4096, 8192, 0);
    // Starts at -1 so that the entry below the table is checked together with the table itself.
    for (int l = -1; l < CStereoCompressor::kTableSize; ++l)
        ASSERT_NEAR(1.0f, fx->GetTableGain(l), 2e-5f) << l;
    // 0 dB threshold, ratio about 20: +6 dB comes down by about 5.7 dB.
    fx->BuildGainCurve(0, kFull, kFull);
    // Entry 511 is amplitude 2, or +6.02 dB. Above a 0 dB threshold a ratio of 20 leaves 6.02 / 20
    // = 0.30 dB, so the gain is 0.30 - 6.02 = -5.72 dB.
    EXPECT_NEAR(-5.72, Db(fx->GetTableGain(511)), 0.05);
    // Below the threshold nothing changes.
    EXPECT_NEAR(1.0f, fx->GetTableGain(100), 1e-5f);
}

TEST_F(CompressorTest, EnvelopesOffTheTableReadItsEnds)
{
    Set(N::kGain, 8192);
    Set(N::kThreshold, 0);
    Set(N::kRatio, kFull);
    Set(N::kKnee, 0);
    std::vector<float> in(16, 0.0f), l(16), r(16);
    fx->Process(in.data(), in.data(), l.data(), r.data(), 16); // builds the table
    // Entry 1022 belongs to amplitude 1023 / 256 = 3.99609375, which is also the first envelope
    // tried below. The larger ones have to read this same gain, up to 3e38, where an index
    // computed without a limit would not fit an integer.
    const float top = fx->GetTableGain(1022);
    std::vector<float> four(16, 4.0f), one(16, 1.0f);
    Set(N::kRelease, kFull);
    for (float envelope : {3.9960938f, 4.0f, 10.0f, 1e9f, 3e38f})
    {
        fx->SetEnvelope(envelope);
        // A detector at 4 keeps the follower at or above the top of the table.
        fx->Process(four.data(), four.data(), l.data(), r.data(), 1);
        // Dividing by the input 4 and by the make-up factor, entry 64 for the raw gain 8192 = 64
        // << 7, leaves only the gain read from the table.
        EXPECT_FLOAT_EQ(top, l[0] / (4.0f * GainCurve[64])) << envelope;
    }
    // At 0 the gain lies between the entry below the table (1) and the first entry.
    fx->SetEnvelope(0.0f);
    fx->Process(in.data(), in.data(), l.data(), r.data(), 1);
    // The left input is 1 and the make-up is 1, so the left output is the applied gain itself.
    fx->Process(one.data(), in.data(), l.data(), r.data(), 1);
    // The first entry may lie on either side of 1 by rounding, hence the min here and the max
    // below.
    EXPECT_LE(std::min(1.0f, fx->GetTableGain(0)), l[0]);
    EXPECT_GE(std::max(1.0f, fx->GetTableGain(0)), l[0]);
}

TEST_F(CompressorTest, FollowerMoves60DbInTheAttackAndReleaseTimes)
{
    for (int factor : {1, 2})
    {
        // The instance switches first, because the rate tables read two lines further on come from
        // it.
        instance->SetSampleRate(48000, factor);
        fx->SetSampleRate(48000 * factor);
        const float* times = instance->GetRateTables()->EnvelopeTimeSamplesCurve;
        for (int32_t value : {0, 4096, 6000})
        {
            // The table holds 128 base times followed by 128 slopes. Value 6000 is step 46 with
            // rest 112, so it reads times[46] + 112 * times[174]. The result is in frames at the
            // host rate and is scaled by the factor to internal frames.
            const int samples = int(std::lround((times[value >> 7] + (value & 127) * times[128 + (value >> 7)]) * factor));
            Set(N::kAttack, value);
            Set(N::kRelease, value);
            fx->ResetState(true);
            std::vector<float> one(samples, 1.0f), zero(samples, 0.0f), l(samples), r(samples);
            fx->Process(one.data(), one.data(), l.data(), r.data(), samples);
            // The attack runs from 0 towards 1, so the distance still to go is 1 - envelope, and
            // after the attack time it should be 0.001, or -60 dB.
            EXPECT_NEAR(-60.0, Db(1.0 - fx->GetEnvelope()), 0.5) << "attack " << value << " x" << factor;
            // Planting exactly 1 starts the release from full level instead of from the remainder
            // the attack left.
            fx->SetEnvelope(1.0f);
            fx->Process(zero.data(), zero.data(), l.data(), r.data(), samples);
            EXPECT_NEAR(-60.0, Db(fx->GetEnvelope()), 0.5) << "release " << value << " x" << factor;
        }
    }
}

TEST_F(CompressorTest, DetectorFromTheHostInputOrALayer)
{
    ASSERT_TRUE(instance->SetBlockSize(128, 128));
    std::vector<float> host(128, 1.0f), quiet(128, 0.001f), l(128), r(128), outL(128), outR(128);
    // Played once so that the instance holds a full-scale host input for source 1. The effect
    // itself is then run directly on a quiet signal of 0.001, which makes the two detectors easy
    // to tell apart.
    instance->ProcessBlock(nullptr, 0, host.data(), host.data(), outL.data(), outR.data(), 128);
    Set(N::kAttack, 0);
    Set(N::kRelease, 0);
    const struct
    {
        int source;
        float envelope;
    } cases[] = {{0, 0.001f}, {1, 1.0f}};
    for (const auto& c : cases)
    {
        Set(N::kSource, c.source << 7);
        fx->ResetState(true);
        fx->Process(quiet.data(), quiet.data(), l.data(), r.data(), 128);
        EXPECT_NEAR(c.envelope, fx->GetEnvelope(), c.envelope * 0.01f) << c.source;
    }
    // A layer's signal before its inserts: the layer's own buffer, filled here by hand.
    ASSERT_GT(instance->GetLayerCount(), 0);
    float* layerLeft = const_cast<float*>(instance->GetLayer(0)->GetSaturatedBuffer(false));
    float* layerRight = const_cast<float*>(instance->GetLayer(0)->GetSaturatedBuffer(true));
    // The two channels differ on purpose. The expected envelope, 0.375, is their mean (0.5 + 0.25)
    // / 2, so a detector that read only one side would fail.
    std::fill(layerLeft, layerLeft + 128, 0.5f);
    std::fill(layerRight, layerRight + 128, 0.25f);
    Set(N::kSource, 2 << 7);
    fx->ResetState(true);
    fx->Process(quiet.data(), quiet.data(), l.data(), r.data(), 128);
    EXPECT_NEAR(0.375f, fx->GetEnvelope(), 0.004f);
    // Sources past the instance's read silence.
    Set(N::kSource, 100 << 7);
    // The input played here is at full scale, so a source number past the end that fell back to
    // the effect's own input would push the envelope to about 1.
    fx->ResetState(true);
    fx->Process(host.data(), host.data(), l.data(), r.data(), 128);
    EXPECT_LT(fx->GetEnvelope(), 1e-3f);
}

// Accepts zero and normal numbers up to and including the bound; NaN, infinities and subnormals
// fail.
bool Healthy(const std::vector<float>& v, float bound)
{
    for (float x : v)
        if (!std::isfinite(x) || std::fpclassify(x) == FP_SUBNORMAL || std::fabs(x) > bound)
            return false;
    return true;
}

TEST_F(CompressorTest, NonFiniteInputRestartsTheFollower)
{
    std::vector<float> l(64), r(64), good(64, 0.5f);
    for (float bad : {NAN, INFINITY, -INFINITY})
    {
        std::vector<float> in(64, 0.5f);
        in[10] = bad;
        fx->Process(in.data(), in.data(), l.data(), r.data(), 64);
        EXPECT_TRUE(std::isfinite(fx->GetEnvelope())) << bad;
        // The second block is ordinary input. A NaN kept in the follower's recursion would spoil
        // every later gain, so this block shows whether the state recovered.
        fx->Process(good.data(), good.data(), l.data(), r.data(), 64);
        EXPECT_TRUE(Healthy(l, 10.0f) && Healthy(r, 10.0f)) << bad;
    }
}

TEST_F(CompressorTest, SilenceAndLoudNoiseStayFiniteNormalAndBounded)
{
    // Raw values far outside 0 to 16256 on both sides, then the ends of the range with a negative
    // source, so the effect has to limit its own cells.
    const std::vector<std::vector<std::pair<int, int32_t>>> settings = {
        {{N::kAttack, -5}, {N::kRelease, 1 << 30}, {N::kGain, 1 << 24}, {N::kThreshold, -(1 << 20)},
         {N::kRatio, 1 << 28}, {N::kKnee, INT32_MIN}, {N::kSource, 1 << 20}},
        {{N::kAttack, kFull}, {N::kRelease, 0}, {N::kGain, kFull}, {N::kThreshold, kFull}, {N::kRatio, 0},
         {N::kKnee, kFull}, {N::kSource, -128}},
    };
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> d(-10.0f, 10.0f);
    std::vector<float> loudL(128 * 16), loudR(128 * 16);
    for (size_t i = 0; i < loudL.size(); ++i)
    {
        loudL[i] = d(rng);
        loudR[i] = d(rng);
    }
    for (const auto& cells : settings)
        for (int factor : {1, 2})
        {
            instance->SetSampleRate(48000, factor);
            fx->SetSampleRate(48000 * factor);
            fx->ResetState(true);
            for (auto [index, raw] : cells)
                Set(index, raw);
            // Ten seconds of audio: 3750 blocks at factor 1 and 7500 at factor 2. The noise is
            // prepared as 16 blocks that repeat.
            const int frames = 128, blocks = 10 * 48000 * factor / frames;
            std::vector<float> silence(frames, 0.0f), l(frames), r(frames);
            // Stops both loops at the first bad block, so a failure in silence also reports the
            // noise part, which is then not played.
            bool ok = true;
            for (int i = 0; i < blocks && ok; ++i)
            {
                fx->Process(silence.data(), silence.data(), l.data(), r.data(), frames);
                ok = Healthy(l, 1e3f) && Healthy(r, 1e3f);
            }
            EXPECT_TRUE(ok) << "silence x" << factor;
            for (int i = 0; i < blocks && ok; ++i)
            {
                const size_t at = size_t(i % 16) * frames;
                fx->Process(loudL.data() + at, loudR.data() + at, l.data(), r.data(), frames);
                ok = Healthy(l, 1e3f) && Healthy(r, 1e3f);
            }
            EXPECT_TRUE(ok) << "noise x" << factor;
        }
}

TEST_F(CompressorTest, NodeMatchesItsMetadataAndUpgrades)
{
    std::string problems;
    EXPECT_TRUE(CheckNodeMatchesMetadata(node, problems)) << problems;
    const char* labels[8] = {};
    CParameter* parameters[8] = {};
    ASSERT_EQ(4, node->GetMainParameters(8, labels, parameters));
    const char* want[4] = {"Ratio", "Threshold", "Attack", "Release"};
    for (int i = 0; i < 4; ++i)
        EXPECT_STREQ(want[i], labels[i]);
    // The returned pointers are the node's own cells and not copies.
    EXPECT_EQ(&node->Ratio(), parameters[0]);

    // Before version 56 the knee is read as a signed 16-bit number and halved: 0xFFFE is -2 and
    // gives -1, 0x18000 keeps its low half 0x8000 = -32768 and gives -16384. Version 56 keeps the
    // value as stored.
    const struct
    {
        int version;
        int32_t stored, read;
    } cases[] = {{55, 8000, 4000}, {56, 8000, 8000}, {20, 0xFFFE, -1}, {55, 0x18000, -16384}};
    for (const auto& c : cases)
    {
        node->Knee().SetPendingValue(c.stored);
        node->UpgradeFromVersion(c.version);
        EXPECT_EQ(c.read, node->Knee().GetPendingValue()) << c.version << " " << c.stored;
    }
}

// A parent that notes each rename as old key, ">", new key, so the test can see what an import
// reported to it. The set drops repeats from copying the same node twice.
class CImporter : public CContainerChunkInstance, public IParameterRenameRecord
{
public:
    explicit CImporter(CParameterChunk* description)
        : CContainerChunkInstance(description, CT_LAYER, kCategoryOther, nullptr, "imp", "imp", "imp", 0, -1, -1, 0,
                                  nullptr)
    {
    }
    void AddParameterRename(CParameter* legacy, CParameter* current) override
    {
        renames.insert(std::string(legacy->GetId()) + ">" + current->GetId());
    }
    std::set<std::string> renames;
};

// A source node with eight cells under the keys of the metadata written in the test below, so that
// CopyFrom sees a compressor of an earlier generation.
class CLegacyCompressor : public CChunkInstance
{
public:
    CLegacyCompressor(CParameterChunk* description, CContainerChunkInstance* parent)
        : CChunkInstance(description, CT_COMPRESSOR, kCategoryEffect, parent, "fx", "FX", "FX", 0, 0, -1, 0, nullptr)
    {
        static const char* const keys[] = {"bp", "at", "rl", "gn", "th", "rt", "kn", "sc"};
        for (size_t i = 0; i < std::size(keys); ++i)
            AddParameter(&m_cells[i], keys[i]);
        m_registeredParameters = GetParameterCount();
    }

private:
    CParameter m_cells[8];
};

TEST_F(CompressorTest, EarlierGenerationsImportWithOrWithoutImporter)
{
    const std::filesystem::path folder = testsupport::FreshTestFolder("legacy");
    for (const char* set : {"Velmora", "VelmoraOne"})
    {
        const std::string path = (folder / (std::string(set) + ".xml")).string();
        std::ofstream xml(path);
        xml << "<?xml version=\"1.0\"?>\n<ParameterMetadata version=\"70\">\n<ParameterDisplayTypes/>\n"
               "<ParameterValueLists/>\n<ParameterChunks>\n<ParameterChunk name=\"Compressor\">\n";
        for (const char* k : {"bp", "at", "rl", "gn", "th", "rt", "kn", "sc"})
            xml << "<Parameter id=\"" << k << "\" name=\"" << k << "\" type=\"continuous\"/>\n";
        xml << "</ParameterChunk>\n<ParameterChunk name=\"Layer\"/>\n</ParameterChunks>\n<Parameters/>\n"
               "</ParameterMetadata>\n";
        // The stream is still in scope, so it has to be closed here for the loader to find the
        // whole text on disk.
        xml.close();
        ASSERT_TRUE(LoadParameterMetadata(path.c_str(), nullptr, set)) << set;
    }
    for (bool withImporter : {true, false})
        for (const char* set : {"Velmora", "VelmoraOne"})
        {
            const bool second = std::string(set) == "Velmora";
            auto* importer = new CImporter(GetParameterMetadata(set)->FindChunk("Layer"));
            auto* legacy =
                new CLegacyCompressor(GetParameterMetadata(set)->FindChunk("Compressor"), withImporter ? importer : nullptr);
            if (withImporter)
                legacy->SetParent(importer);
            // Any value but 0 counts as bypassed in the old cell, so 3 has to arrive as 128.
            for (int bypass : {0, 3})
            {
                legacy->FindParameter("bp")->SetPendingValue(bypass);
                legacy->FindParameter("sc")->SetPendingValue(3 << 7);
                ASSERT_TRUE(node->CopyFrom(legacy)) << set;
                EXPECT_EQ(bypass ? 128 : 0, node->FindParameter("bp")->GetPendingValue()) << set;
                // Only the set "Velmora" carries its side-chain source over; the copy from
                // "VelmoraOne" leaves the cell at 0.
                EXPECT_EQ(second ? 3 << 7 : 0, node->FindParameter("sc")->GetPendingValue()) << set;
            }
            if (withImporter)
            {
                for (const char* key : {"gn", "th", "rt", "kn", "at", "rl"})
                    EXPECT_TRUE(importer->renames.count(std::string(key) + ">" + key)) << set << " " << key;
            }
            EXPECT_TRUE(withImporter || importer->renames.empty());
            // The node goes before the importer that may be its parent.
            legacy->Release();
            importer->Release();
        }
}

class CompressorRackTest : public effecttest::CEffectRackTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(CEffectRackTest::SetUp());
        for (int i = 0; i < 3; ++i)
        {
            CEffectParameter* slot = Node()->GetSlot(i);
            slot->SetPendingValue(kEffectCompressor << 7);
            slot->ApplyPendingValue();
            CChunkInstance* n = slot->GetEffectChunkInstance();
            ASSERT_NE(nullptr, n) << i;
            // Skips cell 0, the bypass, and gives every other cell before the source a value that
            // depends on cell and slot, such as 3154 for cell 3 in slot 2. A swap between slots
            // would then show up.
            for (int p = 1; p < N::kSource; ++p)
            {
                n->GetParameter(p)->SetPendingValue((1000 * p + 77 * i) % kFull);
                n->GetParameter(p)->ApplyPendingValue();
            }
            n->GetParameter(N::kSource)->SetIntValue(i);
        }
    }
};

TEST_F(CompressorRackTest, SavesReloadsAndSavesTheSameBytes)
{
    const std::vector<uint8_t> first = Save();
    ASSERT_FALSE(first.empty());
    // Changed after saving, so the last comparison passes only if Load really puts the old ratio
    // back.
    Node()->GetSlot(1)->GetEffectChunkInstance()->GetParameter(N::kRatio)->SetIntValue(3);
    ASSERT_EQ(0, Load(first));
    CChunkInstance* reloaded = Node()->GetSlot(2)->GetEffectChunkInstance();
    ASSERT_NE(nullptr, reloaded);
    EXPECT_EQ(CT_COMPRESSOR, reloaded->GetChunkType());
    EXPECT_EQ(2, reloaded->GetParameter(N::kSource)->GetIntValue());
    EXPECT_EQ(first, Save());
}

TEST_F(CompressorRackTest, MutatedChunksNeverCrash)
{
    ExpectMutatedChunksPlayFinite(32, 200);
}

TEST_F(CompressorRackTest, ThousandBlocksWithChangesAllocateNothing)
{
    rack->Restart(true);
    std::vector<float> in(512), l(512), r(512);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = 0.3f * float((i * 7919) % 200) / 200.0f - 0.15f;
    CChunkInstance* first = Node()->GetSlot(0)->GetEffectChunkInstance();
    CChunkInstance* second = Node()->GetSlot(1)->GetEffectChunkInstance();
    ResetAllocationCount();
    SetAllocationCounting(true);
    for (int b = 0; b < 1000; ++b)
    {
        if (b == 500)
        {
            instance->SetSampleRate(48000, 2);
            rack->SetSampleRate(96000);
        }
        first->GetParameter(N::kThreshold)->SetPendingValue((b * 131) % kFull);
        first->GetParameter(N::kThreshold)->ApplyPendingValue();
        first->GetParameter(N::kSource)->SetIntValue(b % 5);
        second->GetParameter(N::kKnee)->SetPendingValue((b * 37) % kFull);
        second->GetParameter(N::kKnee)->ApplyPendingValue();
        second->GetParameter(N::kBypass)->SetPendingValue(b % 100 < 50 ? 0 : 128);
        second->GetParameter(N::kBypass)->ApplyPendingValue();
        // The list is refreshed after the bypass cells change and before the block plays, so each
        // block sees the current set of active effects.
        rack->UpdateEffectList();
        // Even block lengths from 2 to 512, the size of the buffers: block 0 plays 2 frames, block
        // 1 plays 2 * 54 = 108.
        const int frames = 2 * (1 + (b * 53) % 256);
        rack->Process(in.data(), in.data(), l.data(), r.data(), frames);
    }
    // Counting ends before the check, so nothing the test framework allocates is counted.
    SetAllocationCounting(false);
    EXPECT_EQ(0, GetAllocationCount());
}
}  // namespace
