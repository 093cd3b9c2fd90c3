// The distortion: block values and frame loop against a slow reference written from the steps (bit
// for bit over settings, block lengths, changes between blocks and oversampling), the straight
// curve at drive 1 giving a quarter of the input, clamped time constants, stability, imports and
// the rack round trip.
#include "modules/effects/Distortion.h"
#include "modules/effects/EffectRack.h"
#include "modules/effects/EffectRackChunkInstance.h"
#include "modules/effects/tests/EffectFixture.h"
#include "presettree/tests/TreeFixture.h"

#include "dsp/DspTables.h"
#include "dsp/SampleRateTables.h"
#include "engine/MidiSynthPlugin.h"
#include "presettree/DialogStates.h"
#include "presettree/DriveCurveChunkInstance.h"
#include "presettree/EarlierGenerationImport.h"
#include "presettree/MetadataCheck.h"
#include "presettree/ParameterKinds.h"
#include "presettree/ParameterMetadata.h"
#include "testsupport/TestFolders.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace
{
// Equals 127 << 7, so a raw cell at this value lands on entry 127 of a 128-entry table with
// nothing left over to interpolate. RefTimeConstant clamps to it.
constexpr int kFull = 16256;
using N = CDistortionChunkInstance;

// Hands the effect kind to the shared fixture, whose fx and node the tests below work on.
class DistortionTest : public effecttest::TEffectKindTest<CDistortionEffect, N>
{
protected:
    DistortionTest() : TEffectKindTest(kEffectDistortion) {}

    // Takes out all that would colour the signal except the drive curve.
    // StraightCurveAtDriveOneGivesAQuarterOfTheInput needs this, because its expected gain of 0.25
    // leaves no room for a shelf, a bias or a dry share.
    void Flat()
    {
        for (int i : {N::kPreLowType, N::kPreHighType, N::kBassType, N::kTrebleType})
            Set(i, 0);
        for (int i : {N::kPreLowGain, N::kPreHighGain, N::kBassGain, N::kTrebleGain})
            Set(i, 8192);
        Set(N::kDrive, 0);
        // With bias 0 the level in the loop is multiplied by 0, so a follower that starts at 0
        // stays there and adds no offset before the curve.
        Set(N::kBias, 0);
        // Full mix makes wet 1 and dry 0, so the output holds the shaped path alone.
        Set(N::kMix, kFull);
    }
};

std::vector<float> Noise(size_t n, float level, unsigned seed)
{
    // A fixed seed repeats the same samples on each run, so a mismatch found at some frame can be
    // reproduced. Different seeds keep left and right unrelated.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-level, level);
    std::vector<float> v(n);
    for (float& x : v)
        x = d(rng);
    return v;
}

// Compares the bits, not the values: +0 and -0 count as different, and two NaNs with the same bits
// count as equal, which == would judge the other way round.
bool Same(float a, float b) { return std::memcmp(&a, &b, sizeof(float)) == 0; }

// ---- reference, from the steps ----

struct SRef
{
    // A wet or dry of -1 marks that no block has run yet. In s, each channel keeps its two
    // pre-filter sections at 0 and 1 and its two post-filter sections at 2 and 3. dc is the DC
    // blocker's memory per channel, while env is one follower shared by both channels.
    float wet = -1.0f, dry = -1.0f, s[2][4] = {}, dc[2] = {}, env = 0.0f;
};

// Interpolates in a straight line between entries 128 raw steps apart. Raw 5000 gives k = 39 (39 *
// 128 = 4992) and a rest of 8, so the result lies 8/128 of the way from entry 39 to entry 40.
float RefTimeConstant(const float* table, int32_t v)
{
    v = v < 0 ? 0 : (v > kFull ? kFull : v);
    const int k = v >> 7;
    // Entry 127 has no right-hand neighbour among the values, so its slope is 0. The clamp above
    // leaves a rest of 0 there anyway, and entry 128 must not be read as a value.
    const float slope = k < 127 ? (table[k + 1] - table[k]) / 128.0f : 0.0f;
    return table[k] + float(v & 127) * slope;
}

float RefCurve(const float* table, float position)
{
    // p = clamp(position, 0, 2097151) truncated; entry p >> 12, weight p & 4095.
    long p = std::isnan(position) ? 1048576 : (position <= 0.0f ? 0 : (position >= 2097151.0f ? 2097151 : long(position)));
    // The table is read in pairs, and the two weights add up to 4096, not 1. Position 1048576, an
    // input of zero, gives k = 256 and t = 0, so entry 512 alone counts. The highest position,
    // 2097151, gives k = 511 and t = 4095, so reads end at entry 1023.
    const long k = p >> 12, t = p & 4095;
    return float(4096 - t) * table[2 * k] + float(t) * table[2 * k + 1];
}

// Builds the block values a second time from the node's cells, for comparison with ReadBlock. The
// cells must already hold the block's settings, and the curve pointer is borrowed from the node,
// which has to outlive the block.
SDistortionBlock RefBlock(N& n, CMidiSynthPlugin& synth, float rateOffset, int rate)
{
    SDistortionBlock b;
    b.wet = n.Mix().GetModulatedNormalizedValue(nullptr);
    b.dry = 1.0f - b.wet;
    b.drive = n.Drive().GetModulatedTableValue(nullptr, ExpOneToHundredCurve);
    // The loop multiplies this by |left| + |right|. The half turns that sum into a mean, so a full
    // bias cell follows the average level of the two channels.
    b.bias = n.Bias().GetModulatedNormalizedValue(nullptr) * 0.5f;
    b.attack = RefTimeConstant(synth.GetRateTables()->SmoothingCoefficientTable, n.Attack().GetValue());
    b.decay = RefTimeConstant(synth.GetRateTables()->SmoothingCoefficientTable, n.Decay().GetValue());
    const float* tan = synth.GetRateTables()->CutoffTables64[0].data();
    for (auto [group, target, quarter] : {std::tuple{&n.PreGroup(), &b.pre, true}, {&n.PostGroup(), &b.post, false}})
    {
        const SToneFilterSettings t = ReadToneFilter(*group, nullptr, rateOffset);
        *target = ComputeToneFilter(tan, t.lowIndex, t.lowGain, t.lowShelf, t.highIndex, t.highGain, t.highShelf);
        // Only the pre-filter is scaled. Multiplying both feedforward terms of its last section
        // divides the whole filter output by 4 and leaves the poles alone. The curve covers -1 to
        // 1, so at drive 1 an input up to 4 fits before it reaches the ends.
        if (quarter)
        {
            target->highA *= 0.25f;
            target->highD *= 0.25f;
        }
    }
    b.dc = ComputeDcBlocker(rate);
    b.curve = n.GetDriveCurve()->GetCurveTable();
    return b;
}

// Runs one frame at a time through pre-filter, follower, curve, DC blocker, post-filter and mix.
// The state in r carries over, so blocks of one case must be run in order with the same SRef.
void RefRun(const SDistortionBlock& b, SRef& r, const float* const in[2], float* const out[2], const float* noise,
            int frames)
{
    // A negative stored value means a first block, which starts on its target and does not glide.
    // Later blocks glide from the previous block's target.
    const float w0 = r.wet < 0.0f ? b.wet : r.wet, d0 = r.dry < 0.0f ? b.dry : r.dry;
    // The step is multiplied by the reciprocal and not divided by the frame count. The two can
    // round differently, and the comparison is bit for bit.
    const float wi = (b.wet - w0) * (1.0f / float(frames)), di = (b.dry - d0) * (1.0f / float(frames));
    float wet = w0, dry = d0;
    for (int f = 0; f < frames; ++f)
    {
        // The gains move before they are used, so the first frame is already one step along and
        // the last one arrives at the block's target, up to rounding.
        wet += wi;
        dry += di;
        // One noise sample per frame is added in each recursive filter section below, which keeps
        // decaying memories from sinking into subnormal numbers.
        const float z = noise[f];
        float y2[2];
        for (int c = 0; c < 2; ++c)
        {
            float* s = r.s[c];
            const float w1 = in[c][f] + b.pre.lowPole * s[0] + z;
            const float y1 = b.pre.lowC * w1 + b.pre.lowB * s[0];
            s[0] = w1;
            const float w2 = y1 + b.pre.highPole * s[1] + z;
            y2[c] = b.pre.highA * w2 + b.pre.highD * s[1];
            s[1] = w2;
        }
        // The follower needs both filtered channels of the frame, so the channel work is split
        // into one loop before it and one after it.
        const float level = (std::fabs(y2[0]) + std::fabs(y2[1])) * b.bias;
        // A level at or below the envelope takes the decay coefficient, a higher one the attack. A
        // coefficient near 1 keeps most of the old envelope, so it moves slowly.
        if (r.env >= level)
            r.env = b.decay * r.env + (1.0f - b.decay) * level;
        else
            r.env = b.attack * r.env + (1.0f - b.attack) * level;
        for (int c = 0; c < 2; ++c)
        {
            // Maps -1..1 to 0..2097152: a sum of 0 reads the middle of the curve, and anything
            // beyond the ends is held there by RefCurve's clamp. The envelope is added before the
            // drive, so drive multiplies the offset too.
            const float zc = RefCurve(b.curve, ((y2[c] + r.env) * b.drive + 1.0f) * 1048576.0f);
            // The blocker takes the difference of successive memories, which cancels a constant
            // offset such as the one the follower brings into the curve.
            const float wdc = zc + b.dc.f * r.dc[c] + z;
            const float h = b.dc.e * (wdc - r.dc[c]);
            r.dc[c] = wdc;
            float* s = r.s[c];
            const float w1 = h + b.post.lowPole * s[2] + z;
            const float y1 = b.post.lowC * w1 + b.post.lowB * s[2];
            s[2] = w1;
            const float w2 = y1 + b.post.highPole * s[3] + z;
            const float y = b.post.highA * w2 + b.post.highD * s[3];
            s[3] = w2;
            // The dry share is the untouched input, taken before the pre-filter.
            out[c][f] = dry * in[c][f] + wet * y;
        }
    }
    // Stores the targets and not the accumulated ramp, so rounding in wet and dry does not carry
    // from block to block.
    r.wet = b.wet;
    r.dry = b.dry;
}

// Runs four settings for twelve blocks each. Effect state and reference state both live through a
// whole case, so an error in one block's memory also shows in later blocks.
TEST_F(DistortionTest, BlocksAndLoopEqualTheReferenceBitForBit)
{
    const struct
    {
        // Raw cells for mix, drive, bias, attack, decay, the low and high pre-filter types and
        // cutoffs, then the oversampling factor. The post-filter reuses the two types crosswise:
        // bass takes ht and treble takes lt.
        int am, dr, bs, at, de, lt, ht, lc, hc, factor;
    } cases[] = {
        {kFull, 0, 0, 0, 0, 0, 0, 0, kFull, 1},
        {12000, 9000, 16256, 0, 16256, 128, 128, 3000, 12000, 2},
        {kFull, 16256, 8000, 5000, 700, 0, 128, 6000, 9000, 1},
        {4000, 3000, 12000, 16256, 0, 128, 0, 100, 16000, 2},
    };
    const int lengths[] = {2, 4, 32, 64, 200, 256, 512};
    const std::vector<float> inL = Noise(512, 1.2f, 1), inR = Noise(512, 0.8f, 2);
    for (const auto& c : cases)
    {
        SetOversampling(c.factor);
        fx->ResetState(true);
        SDistortionState state;
        SRef ref;
        std::vector<float> a(1024), b(1024);
        for (int block = 0; block < 12; ++block)
        {
            // Cycles through 0, 1, 2, so neighbouring blocks differ in mix, cutoffs and gains. The
            // mix cell of the first case runs 16256, 15756, 15256 and back.
            const int m = block % 3;
            Set(N::kMix, c.am - 500 * m);
            Set(N::kDrive, c.dr);
            Set(N::kBias, c.bs);
            Set(N::kAttack, c.at);
            Set(N::kDecay, c.de);
            Set(N::kPreLowType, c.lt);
            Set(N::kPreHighType, c.ht);
            Set(N::kBassType, c.ht);
            Set(N::kTrebleType, c.lt);
            Set(N::kPreLowCutoff, c.lc + 400 * m);
            Set(N::kPreHighCutoff, c.hc - 400 * m);
            Set(N::kBassGain, 3000 + 2000 * m);
            Set(N::kTrebleGain, 12000 - 2000 * m);
            // Drive offsets the starting length: 0 begins at 2 frames, while 9000 % 7 = 5 begins
            // at 256. Twelve blocks pass through all seven lengths, and the longest fills one
            // channel's half of the buffers.
            const int frames = lengths[(block + c.dr) % 7];
            const SDistortionBlock got = fx->ReadBlock();
            const SDistortionBlock want = RefBlock(*node, *instance, fx->GetRateTableOffset(), fx->GetSampleRate());
            // The block values are compared before the loop runs, so a wrong coefficient fails
            // here by name and not later as an unexplained sample.
            for (auto [x, y] : {std::pair{want.wet, got.wet}, {want.drive, got.drive}, {want.bias, got.bias},
                                {want.attack, got.attack}, {want.decay, got.decay}, {want.pre.highA, got.pre.highA},
                                {want.pre.highD, got.pre.highD}, {want.post.lowC, got.post.lowC},
                                {want.dc.e, got.dc.e}, {want.dc.f, got.dc.f}})
                ASSERT_TRUE(Same(x, y)) << x << " " << y;
            // Fetched once and given to both loops, because the noise enters the output and two
            // different blocks would break the bit comparison.
            const float* noise = instance->GetDenormalNoiseBlock();
            RunDistortion(got, state, inL.data(), inR.data(), a.data(), a.data() + 512, frames, noise);
            const float* in[2] = {inL.data(), inR.data()};
            float* out[2] = {b.data(), b.data() + 512};
            RefRun(want, ref, in, out, noise, frames);
            for (int f = 0; f < frames; ++f)
            {
                ASSERT_TRUE(Same(b[size_t(f)], a[size_t(f)])) << "block " << block << " frame " << f;
                ASSERT_TRUE(Same(b[512 + size_t(f)], a[512 + size_t(f)])) << "block " << block << " frame " << f;
            }
        }
    }
}

// Measures the gain at 1 kHz. The quarter comes from the scaling of the pre-filter and nothing
// later makes it up.
TEST_F(DistortionTest, StraightCurveAtDriveOneGivesAQuarterOfTheInput)
{
    Flat();
    // The straight line through the curve's ends.
    CDriveCurveChunkInstance* curve = node->GetDriveCurve();
    curve->GetInitialLevelParameter()->SetPendingValue(0);
    for (int k = 0; k < 4; ++k)
    {
        // Four segments of 4096 span 16384, and each ends 4096 higher than the last, so the curve
        // rises evenly. The middle shape value keeps each segment unbent.
        curve->GetSegment(k).length.SetPendingValue(4096);
        curve->GetSegment(k).finalLevel.SetPendingValue(4096 * (k + 1));
        curve->GetSegment(k).shape.SetPendingValue(8192);
    }
    curve->ApplyPendingValues();
    for (int factor : {1, 2})
    {
        SetOversampling(factor);
        fx->ResetState(true);
        // One second holds 375 blocks of 128 frames at 48 kHz and 750 at 96 kHz, so no frames are
        // left unprocessed at the end.
        const int rate = 48000 * factor, total = rate, frames = 128;
        const size_t n = static_cast<size_t>(total);
        std::vector<float> x(n), l(n), r(n);
        for (int i = 0; i < total; ++i)
            x[size_t(i)] = 0.5f * float(std::sin(2.0 * M_PI * 1000.0 * i / rate));
        for (int i = 0; i < total; i += frames)
            fx->Process(x.data() + i, x.data() + i, l.data() + i, r.data() + i, frames);
        // Correlates the output with a cosine and a sine, which finds the amplitude whatever phase
        // shift the filters add. The first half is skipped to let them settle.
        double sc = 0.0, ss = 0.0;
        const int start = total / 2, count = total / 2;  // whole cycles of 1 kHz
        for (int i = start; i < start + count; ++i)
        {
            sc += l[size_t(i)] * std::cos(2.0 * M_PI * 1000.0 * i / rate);
            ss += l[size_t(i)] * std::sin(2.0 * M_PI * 1000.0 * i / rate);
        }
        // Twice the magnitude over the count is the output amplitude, and dividing by the input's
        // 0.5 gives the gain.
        const double gain = 2.0 * std::hypot(sc, ss) / count / 0.5;
        EXPECT_NEAR(0.0, 20.0 * std::log10(gain / 0.25), 0.1) << "x" << factor;
    }
}

// Cells can hold raw values outside 0..16256, and an unclamped index would then leave the table.
// Both time cells must stop at the end entries.
TEST_F(DistortionTest, RawTimeValuesStayOnTheTable)
{
    const float* table = instance->GetRateTables()->SmoothingCoefficientTable;
    for (int32_t raw : {-1 << 20, -1, 0, 8192, kFull, kFull + 1, 1 << 24, INT32_MAX, INT32_MIN})
    {
        Set(N::kAttack, raw);
        Set(N::kDecay, raw);
        const SDistortionBlock b = fx->ReadBlock();
        // Only 8192 in the list reaches the last branch, where it must match the shared lookup.
        // The others end on entry 0 or entry 127.
        const float want = raw <= 0 ? table[0] : (raw >= kFull ? table[127] : DistortionTimeConstant(table, raw));
        EXPECT_EQ(want, b.attack) << raw;
        EXPECT_EQ(want, b.decay) << raw;
    }
    // 3 ms follows almost at once, 20 s barely moves.
    EXPECT_LT(table[0], 0.96f);
    EXPECT_GT(table[127], 0.99999f);
}

// Exact zeros pass, since they are not classed as subnormal. The bound catches a filter that grows
// without yet overflowing.
bool Healthy(const std::vector<float>& v, float bound)
{
    for (float x : v)
        if (!std::isfinite(x) || std::fpclassify(x) == FP_SUBNORMAL || std::fabs(x) > bound)
            return false;
    return true;
}

TEST_F(DistortionTest, SilenceAndLoudNoiseStayFiniteNormalAndBounded)
{
    const std::vector<std::vector<std::pair<int, int32_t>>> settings = {
        {{N::kDrive, 1 << 24}, {N::kBias, 1 << 24}, {N::kAttack, -5}, {N::kDecay, 1 << 30}, {N::kMix, kFull},
         {N::kBassGain, 1 << 22}, {N::kTrebleGain, 1 << 22}, {N::kPreLowCutoff, -(1 << 22)}},
        {{N::kDrive, -(1 << 24)}, {N::kBias, kFull}, {N::kPreHighType, 1 << 20}, {N::kPreHighCutoff, 1 << 28},
         {N::kBassType, -128}, {N::kMix, 1 << 30}},
    };
    for (const auto& cells : settings)
        for (int factor : {1, 2})
        {
            SetOversampling(factor);
            fx->ResetState(true);
            for (auto [index, raw] : cells)
                Set(index, raw);
            // Ten seconds: 3750 blocks at factor 1 and 7500 at factor 2, long enough for slow
            // growth or decay to show.
            const int frames = 128, blocks = 10 * 48000 * factor / frames;
            std::vector<float> silence(frames, 0.0f), l(frames), r(frames);
            // Sixteen blocks of noise are cycled through. At an amplitude of 10 the input goes far
            // past the ends of the curve.
            const std::vector<float> loudL = Noise(frames * 16, 10.0f, 11), loudR = Noise(frames * 16, 10.0f, 12);
            bool ok = true;
            for (int i = 0; i < blocks && ok; ++i)
            {
                fx->Process(silence.data(), silence.data(), l.data(), r.data(), frames);
                ok = Healthy(l, 1e3f) && Healthy(r, 1e3f);
            }
            EXPECT_TRUE(ok) << "silence x" << factor;
            // If the silent part already failed, this loop is skipped and the expectation below
            // fails as well, so the first message is the one to read.
            for (int i = 0; i < blocks && ok; ++i)
            {
                const size_t at = size_t(i % 16) * frames;
                fx->Process(loudL.data() + at, loudR.data() + at, l.data(), r.data(), frames);
                ok = Healthy(l, 1e4f) && Healthy(r, 1e4f);
            }
            EXPECT_TRUE(ok) << "noise x" << factor;
        }
}

TEST_F(DistortionTest, NodeMatchesItsMetadataAndHoldsItsCurve)
{
    std::string problems;
    EXPECT_TRUE(CheckNodeMatchesMetadata(node, problems)) << problems;
    // Fatal, because the next lines read child 0.
    ASSERT_EQ(1, node->GetChildCount());
    EXPECT_EQ(node->GetDriveCurve(), node->GetChild(0));
    EXPECT_STREQ("cv", node->GetDriveCurve()->GetKey());
    EXPECT_STREQ("Crv", node->GetDriveCurve()->GetShortName());
    const char* labels[8] = {};
    CParameter* parameters[8] = {};
    // The arrays have room for eight, but the node must report exactly four, in this order.
    ASSERT_EQ(4, node->GetMainParameters(8, labels, parameters));
    EXPECT_STREQ("Mix", labels[0]);
    EXPECT_STREQ("Drive", labels[1]);
    EXPECT_STREQ("Bass", labels[2]);
    EXPECT_STREQ("Treble", labels[3]);
}

// Stands in as the parent of a legacy node and keeps each rename reported during an import as
// "old>new". A set is used, so a repeated report leaves one entry.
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

// A legacy distortion: its parameters and, when asked, a curve child.
class CLegacyDistortion : public CContainerChunkInstance
{
public:
    CLegacyDistortion(CParameterChunk* description, CContainerChunkInstance* parent, bool withCurve)
        : CContainerChunkInstance(description, CT_DISTORTION, kCategoryEffect, parent, "fx", "FX", "FX", 0, 0, -1, 0,
                                  nullptr)
    {
        static const char* const keys[] = {"bp", "am", "lc", "lt", "lg", "hc", "ht", "hg", "1c", "1t",
                                           "1g", "2c", "2t", "2g", "dr", "bs", "at", "de"};
        for (size_t i = 0; i < std::size(keys); ++i)
            AddParameter(&m_cells[i], keys[i]);
        // Taken after the loop, so the count covers the 18 keys just added.
        m_registeredParameters = GetParameterCount();
        if (withCurve)
        {
            // The curve description comes from the "Velmora3" metadata, because the small legacy
            // files this test writes contain no curve chunk.
            CParameterMetadata* set = GetParameterMetadata("Velmora3");
            m_curve = new CDriveCurveChunkInstance(set->FindChunk("Drive Curve"), this, "cv", "Curve", "Crv", 0);
            AddChild(m_curve, false, -1);
        }
    }
    ~CLegacyDistortion() override
    {
        // The node holds its own pointer to the curve and releases it here. It stays null when the
        // node was built without one.
        if (m_curve)
            m_curve->Release();
    }
    CDriveCurveChunkInstance* m_curve = nullptr;

private:
    CParameter m_cells[18];
};

// Eight imports run into the same node, so values left by one run are still there when the next
// begins.
TEST_F(DistortionTest, EarlierGenerationsImportWithOrWithoutImporterAndCurve)
{
    const std::filesystem::path folder = testsupport::FreshTestFolder("legacy");
    for (const char* set : {"Velmora", "VelmoraOne"})
    {
        const std::string path = (folder / (std::string(set) + ".xml")).string();
        std::ofstream xml(path);
        xml << "<?xml version=\"1.0\"?>\n<ParameterMetadata version=\"70\">\n<ParameterDisplayTypes/>\n"
               "<ParameterValueLists/>\n<ParameterChunks>\n<ParameterChunk name=\"Distortion\">\n";
        for (const char* k : {"bp", "am", "lc", "lt", "lg", "hc", "ht", "hg", "1c", "1t", "1g", "2c", "2t", "2g",
                              "dr", "bs", "at", "de"})
            xml << "<Parameter id=\"" << k << "\" name=\"" << k << "\" type=\"continuous\"/>\n";
        xml << "</ParameterChunk>\n<ParameterChunk name=\"Layer\"/>\n</ParameterChunks>\n<Parameters/>\n"
               "</ParameterMetadata>\n";
        // Closed before loading, so the whole text has left the stream buffer when the loader
        // opens the path.
        xml.close();
        ASSERT_TRUE(LoadParameterMetadata(path.c_str(), nullptr, set)) << set;
    }
    for (bool withImporter : {true, false})
        for (bool withCurve : {true, false})
            for (const char* set : {"Velmora", "VelmoraOne"})
            {
                const bool second = std::string(set) == "Velmora";
                // Created even when it is not made the parent, so the check further down can show
                // that such an import reports nothing to it.
                auto* importer = new CImporter(GetParameterMetadata(set)->FindChunk("Layer"));
                auto* legacy = new CLegacyDistortion(GetParameterMetadata(set)->FindChunk("Distortion"),
                                                     withImporter ? importer : nullptr, withCurve);
                if (withImporter)
                    legacy->SetParent(importer);
                // A legacy bypass may hold any small number. The import must turn 3 into 128, the
                // raw form of "on" in the current cells.
                legacy->FindParameter("bp")->SetPendingValue(3);
                legacy->FindParameter("at")->SetPendingValue(5000);
                legacy->FindParameter("ht")->SetPendingValue(128);
                if (withCurve)
                    legacy->m_curve->GetSegment(1).finalLevel.SetPendingValue(1234);
                CParameter& mine = node->GetDriveCurve()->GetSegment(1).finalLevel;
                // A marker value: it survives only if the import leaves the node's curve alone,
                // which is what a legacy node without a curve must cause.
                mine.SetPendingValue(777);
                ASSERT_TRUE(node->CopyFrom(legacy)) << set;
                EXPECT_EQ(128, node->FindParameter("bp")->GetPendingValue());
                EXPECT_EQ(128, node->FindParameter("ht")->GetPendingValue());
                // The run with "Velmora" comes first and leaves 5000 in the node, so the 0
                // expected for "VelmoraOne" has to be written by the import and is no leftover.
                EXPECT_EQ(second ? 5000 : 0, node->FindParameter("at")->GetPendingValue()) << set;
                // A missing curve child keeps ours.
                EXPECT_EQ(withCurve ? 1234 : 777, mine.GetPendingValue()) << set << withCurve;
                if (withImporter)
                {
                    EXPECT_TRUE(importer->renames.count("dr>dr")) << set;
                }
                EXPECT_TRUE(withImporter || importer->renames.empty());
                legacy->Release();
                importer->Release();
            }
}

TEST_F(DistortionTest, RackWithDistortionsSavesReloadsAndSavesTheSameBytes)
{
    // The rack takes over from the fixture's single effect. Clearing the pointer keeps the
    // released effect from being used again.
    fx->Release();
    fx = nullptr;
    auto* rackNode = static_cast<CEffectRackChunkInstance*>(root->GetFxBus(1));
    for (int i = 0; i < 2; ++i)
    {
        // The slot cell stores the effect kind in steps of 128, hence the shift.
        rackNode->GetSlot(i)->SetPendingValue(kEffectDistortion << 7);
        rackNode->GetSlot(i)->ApplyPendingValue();
        CChunkInstance* n = rackNode->GetSlot(i)->GetEffectChunkInstance();
        ASSERT_NE(nullptr, n);
        for (int p = 1; p < n->GetParameterCount(); ++p)
        {
            // Gives each cell its own value so that a swap would show. Values past the top wrap: p
            // = 19 in the first slot gives 17100 % 16256 = 844.
            n->GetParameter(p)->SetPendingValue((900 * p + 55 * i) % kFull);
            n->GetParameter(p)->ApplyPendingValue();
        }
        auto* curve = static_cast<CDistortionChunkInstance*>(n)->GetDriveCurve();
        curve->GetSegment(2).shape.SetPendingValue(3000 + i);
        curve->ApplyPendingValues();
    }
    const std::vector<uint8_t> first = Save();
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(0, Load(first));
    // Fetched again from the slot, because loading may replace the effect's node and leave the
    // earlier pointer stale.
    auto* reloaded = rackNode->GetSlot(0)->GetEffectChunkInstance();
    ASSERT_NE(nullptr, reloaded);
    EXPECT_EQ(3000, static_cast<CDistortionChunkInstance*>(reloaded)->GetDriveCurve()->GetSegment(2).shape.GetValue());
    EXPECT_EQ(first, Save());
}
}  // namespace
