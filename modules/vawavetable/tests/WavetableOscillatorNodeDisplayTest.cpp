// The wavetable oscillator node's picture of one cycle: every shape type against a slow reference
// written from the table read and the shape kinds, bit for bit; a plain sine frame against the
// sine itself; whole frames with interpolation off; and zeros where there is nothing to read.
#include "modules/vawavetable/WavetableOscillatorChunkInstance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dsp/BandLevels.h"
#include "dsp/Converters.h"
#include "dsp/DspTables.h"
#include "dsp/WaveShape.h"
#include "presettree/ChunkFactory.h"
#include "presettree/ParameterMetadata.h"
#include "presettree/tests/TreeFixture.h"
#include "waves/VelmoraWavetable.h"
#include "waves/WaveSourceProcessor.h"
#include "waves/WaveTableManager.h"

namespace
{
using W = CWavetableOscillatorChunkInstance;
// A cycle spans 2^27 position units in the reference, so neighbouring points lie 2^27 / 512 =
// 262144 apart.
constexpr int kPoints = 512;

// ---- Slow reference, step by step ----

// The band-limited read of one frame's table set at a 16-bit cycle position.
float ReadOne(const float* t, int32_t pos, int32_t band)
{
    // The band is 16.16 fixed point: the high half picks a level, the low half weighs the second
    // value stored with each point. 0x00028000 is level 2 with bf 0.5.
    const int32_t level = band >> 16;
    const float bf = static_cast<float>(band & 0xFFFF) * (1.0f / 65536.0f);
    const int32_t len = BandLevelLength[level];
    const int32_t base = BandLevelOffset[level];
    const int32_t x = pos * len;
    // Points are stored as pairs, hence the factor 2. In a level of 2048 points, pos 32768 gives x
    // = 2^26, which is point 1024 with fraction index 0.
    const int32_t k = base + 2 * (x >> 16);
    const int32_t i = (x >> 8) & 255;
    const float w0 = LinearXfadePairs[2 * i];
    const float w1 = LinearXfadePairs[2 * i + 1];
    // The blend reaches into the following pair, so a level needs one pair past its last point: at
    // pos 65535, point len - 1 is mixed with point len.
    return (t[k] + bf * t[k + 1]) * w0 + (t[k + 2] + bf * t[k + 3]) * w1;
}

// Two neighbouring frames and their weights. Both are read even where a weight is 0, so both
// pointers must be valid; they are borrowed from the table.
struct SReference
{
    const float* a;
    const float* b;
    float wa, wb;
    float Read(int32_t pos, int32_t band) const { return ReadOne(a, pos, band) * wa + ReadOne(b, pos, band) * wb; }
};

struct SSettings
{
    float position, tone, amount, phase;
    int shape;
    bool interpolate;
};

// Works in three stages: choose the two frames, get the kind with its bands and weights, then
// evaluate that kind's formula at each point. The points are not scaled here; ReferenceColumns
// does that.
std::vector<float> ReferencePoints(const CVelmoraWavetable& table, const SSettings& s, int* kindOut = nullptr)
{
    const int32_t frames = table.GetFrameCount();
    // The position becomes a frame number with 14 fraction bits. With 11 frames, 0.37 gives x =
    // 60620: frame 3 and f = 11468 / 16384, about 0.7.
    const int32_t x = static_cast<int32_t>(static_cast<float>(frames - 1) * 16384.0f * s.position);
    const int32_t a = x >> 14;
    // The last frame is paired with itself, as position 1 would otherwise ask for a frame past the
    // end. This also covers a table of one frame.
    const int32_t b = a + 1 == frames ? frames - 1 : a + 1;
    const float f = static_cast<float>(x & 0x3FFF) / 16384.0f;
    const SReference r{table.GetFrameBandTables(a), table.GetFrameBandTables(b), s.interpolate ? 1.0f - f : 1.0f,
                       s.interpolate ? f : 0.0f};
    int32_t kind = 0, band2 = 0, band = 0, band3 = 0;
    float d1 = 1.0f, d2 = 0.0f, d3 = 0.0f;
    // The kind returned here selects the formula below; the shape type itself is used again only
    // in kinds 5 and 7.
    ComputeWavetableShapeParams(s.shape, s.tone, s.amount, 0.0f, &kind, &band2, &band, &band3, &d1, &d2, &d3, 0.0f);
    if (kindOut)
        *kindOut = kind;
    const float bv = s.amount;
    std::vector<float> out(kPoints);
    for (int k = 0; k < kPoints; ++k)
    {
        int32_t P = k * 262144;
        // The start phase shifts kind 0 alone; the other kinds begin at cycle position 0. The mask
        // wraps at 2^27: phase 0.5 at k = 256 adds 2^26 to 2^26 and lands on 0.
        if (kind == 0)
            P = (static_cast<int32_t>(s.phase * 134217728.0f) + P) & 0x7FFFFFF;
        const int32_t pos16 = P >> 11;
        float value = 0.0f;
        if (kind == 0)
            value = r.Read(pos16, band);
        else if (kind == 1 || kind == 2)
            value = d1 * r.Read(pos16, band2) + d2 * r.Read(pos16, band);
        else if (kind == 3)
            value = (d1 * r.Read(pos16, band2) + d2 * r.Read(pos16, band)) + d3 * r.Read(pos16, band3);
        else if (kind == 4)
        {
            // The wave minus itself, shifted by the amount as a fraction of the cycle: 0.5 moves
            // the second read by 32768. At amount 0 or 1 both reads hit the same position and the
            // value is 0.
            const int32_t off = static_cast<int32_t>(2048.0f * 65536.0f * bv);
            const int32_t mask = 2048 * 65536 - 1;
            value = r.Read(pos16, band) - r.Read(((P + off) >> 11) & (mask >> 11), band);
        }
        else if (kind == 5)
        {
            // The wave runs 2^(4 * amount) times per cycle, from 1 to 16, and the mask on q
            // restarts it. One window spans the whole cycle: amount 0.5 gives 4 runs under it.
            const float scale = std::pow(2.0f, 4.0f * bv) * std::pow(2.0f, -11.0f);
            const int32_t q = static_cast<int32_t>(static_cast<float>(P) * scale);
            const float* t = WindowShapeTables[s.shape - 9];
            const int32_t i = P >> 16;
            const float fr = static_cast<float>(P & 0xFFFF) * std::pow(2.0f, -16.0f);
            const float w = t[i] + (t[i + 1] - t[i]) * fr;
            value = r.Read(q & 0xFFFF, band) * w;
        }
        else if (kind == 6)
        {
            // Up to 64 times as fast, but run once: after that the read stays at position 0.
            // Amount 0.5 gives factor 8, so points from k = 64 on hold the wave's first value.
            const float scale = std::pow(2.0f, 6.0f * bv) * std::pow(2.0f, -11.0f);
            const int32_t y = static_cast<int32_t>(static_cast<float>(P) * scale);
            value = r.Read(y < 65536 ? y : 0, band);
        }
        else if (kind == 7)
        {
            // The amount is a curve number in 16.16 form. Curve n and the next one are blended by
            // g, and the result replaces the read position, so curve n + 1 must exist for the
            // largest amount.
            const int32_t amount = ShapeAmountToFixed(s.shape, bv);
            const int32_t n = amount >> 16;
            const float g = static_cast<float>(amount & 0xFFFF) * std::pow(2.0f, -16.0f);
            const int32_t i = P >> 16;
            const float fr = static_cast<float>(P & 0xFFFF) * std::pow(2.0f, -16.0f);
            auto curve = [&](const float* C) { return C[i] + (C[i + 1] - C[i]) * fr; };
            const float cn = curve(PhaseShapeCurves[n]);
            const float bent = cn + (curve(PhaseShapeCurves[n + 1]) - cn) * g;
            value = r.Read(static_cast<int32_t>(bent), band);
        }
        else if (kind == 8)
        {
            // The first 128 entries of the curve are values, the next 128 are slopes. Amount 0.5
            // gives v = 8128, so q = BitLevelCurve[63] + 64 * BitLevelCurve[191]. Both ends of the
            // range bypass the table.
            const int32_t v = static_cast<int32_t>(bv * 16256.0f);
            const float q = v <= 0 ? 4.0f
                                   : v >= 16256 ? 65536.0f
                                                : BitLevelCurve[v >> 7] +
                                                      static_cast<float>(v & 127) * BitLevelCurve[128 + (v >> 7)];
            const float rq = 1.0f / q;
            // The cast cuts towards zero: with q = 4, 0.6 becomes 0.5 and -0.6 becomes -0.5.
            value = static_cast<float>(static_cast<int32_t>(r.Read(pos16, band) * q)) * rq;
        }
        out[size_t(k)] = value;
    }
    return out;
}

// Folds the points into two values per column and scales down only when the peak passes 1: a peak
// of 1.25 multiplies by 0.8, while a quieter wave keeps its level.
std::vector<float> ReferenceColumns(std::vector<float> points, int columns)
{
    std::vector<float> out(size_t(2 * columns), 0.0f);
    const float peak = ComputeMinMaxEnvelope(points.data(), kPoints, true, out.data(), columns, 0.0f, false);
    if (peak > 1.0f)
        for (float& v : out)
            v *= 1.0f / peak;
    return out;
}

// Stricter than comparing floats: 0.0 and -0.0 count as different, and a NaN matches one with the
// same bits.
bool SameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// A wave library and a wavetable oscillator node whose wavetable has frames of known shape.
class WavetableDisplayTest : public treetest::TreeTest
{
protected:
    void SetUp() override
    {
        treetest::TreeTest::SetUp();
        SetWaveTableManager(&library);
        CParameterChunk* d = GetParameterMetadata("Velmora3")->FindChunk("Wavetable Oscillator");
        ASSERT_NE(nullptr, d);
        node = dynamic_cast<W*>(
            CreateChunkInstanceOfType(CT_WAVETABLE_OSCILLATOR, d, nullptr, "ow1", "Wavetable 1", "WT1", 0, nullptr));
        ASSERT_NE(nullptr, node);
        node->ResetToDefaults(true);
    }
    void TearDown() override
    {
        // SetUp can stop at an assert before the node exists, and TearDown still runs. The node
        // goes first, since its wavetable parameter can hold a reference on a table that the next
        // step destroys.
        if (node)
            node->Release();
        tables.clear();
        SetWaveTableManager(nullptr);
        treetest::TreeTest::TearDown();
    }

    // Frame j: a sine of harmonic h at amplitude (j + 1) / (frames + 1), plus a third of its
    // fifth harmonic in odd frames, so that neighbouring frames differ in level and shape.
    CVelmoraWavetable* MakeTable(int frames, int harmonic = 1)
    {
        // The fixture owns the table; the plain pointer handed back is good until TearDown.
        tables.push_back(std::make_unique<CVelmoraWavetable>(&library, 0, 0));
        CVelmoraWavetable* t = tables.back().get();
        std::vector<float> waves(size_t(frames) * 2048);
        for (int j = 0; j < frames; ++j)
            for (int i = 0; i < 2048; ++i)
            {
                const double x = 6.283185307179586 * i / 2048.0;
                const double level = (j + 1.0) / (frames + 1.0);
                waves[size_t(j) * 2048 + size_t(i)] = static_cast<float>(
                    level * (std::sin(harmonic * x) + ((j & 1) ? std::sin(5 * harmonic * x) / 3.0 : 0.0)));
            }
        auto* source = dynamic_cast<CWaveSourceProcessor*>(t->GetProcessor(0));
        // An assert cannot be used in a function that returns a value, so the failure is recorded
        // and a null source is skipped by hand.
        EXPECT_NE(nullptr, source);
        if (source)
            source->SetWavesFromBuffer(waves.data(), frames * 2048, 2048);
        t->SetFrameCount(frames);
        return t;
    }
    void Hold(CVelmoraWavetable* t) { node->GetWavetableParameter()->SetResource(t, true); }
    void Apply(const SSettings& s)
    {
        auto set = [&](const char* key, float v) {
            CParameter* p = node->FindParameter(key);
            // Rounds to a whole step: 0.37 becomes 6015, which is about 0.37002 when read back.
            p->SetPendingValue(static_cast<int32_t>(std::lround(v * 16256.0f)));
            p->ApplyPendingValue();
        };
        set("wi", s.position);
        set("n1", s.tone);
        set("r1", s.amount);
        set("p1", s.phase);
        // Stepped parameters hold the step number times 128, so type 9 is stored as 1152 and a
        // switch that is on as 128.
        node->FindParameter("g1")->SetPendingValue(s.shape << 7);
        node->FindParameter("g1")->ApplyPendingValue();
        node->FindParameter("xt")->SetPendingValue(s.interpolate ? 128 : 0);
        node->FindParameter("xt")->ApplyPendingValue();
    }
    // The settings as the node holds them (parameter steps of 1/16256).
    SSettings Held(const SSettings& s) const
    {
        // Shape and interpolation are whole steps and can be copied. The four fractions are read
        // back, because a reference fed with the values before rounding would differ in its last
        // bits.
        SSettings h = s;
        h.position = node->FindParameter("wi")->GetScaledValue();
        h.tone = node->FindParameter("n1")->GetScaledValue();
        h.amount = node->FindParameter("r1")->GetScaledValue();
        h.phase = node->FindParameter("p1")->GetScaledValue();
        return h;
    }
    std::vector<float> Display(int columns)
    {
        // The fill value 7 lies outside what a scaled wave can reach, so a column left unwritten
        // shows up.
        std::vector<float> out(size_t(2 * columns), 7.0f);
        node->GetDisplayWaveform(out.data(), columns);
        return out;
    }

    // Declared before the tables, which are built with its address, so that it is destroyed after
    // them.
    CWaveTableManager library;
    W* node = nullptr;
    std::vector<std::unique_ptr<CVelmoraWavetable>> tables;
};
} // namespace

TEST_F(WavetableDisplayTest, EveryShapeTypeMatchesTheSlowReferenceBitForBit)
{
    const int frameCounts[] = {1, 2, 11};
    const struct
    {
        float position, tone, amount, phase;
        bool interpolate;
    } settings[] = {
        {0.0f, 1.0f, 0.0f, 0.0f, true},   {0.37f, 0.6f, 0.3f, 0.25f, true}, {0.37f, 0.6f, 0.3f, 0.25f, false},
        {1.0f, 0.2f, 0.77f, 0.9f, true},  {0.5f, 0.0f, 1.0f, 0.5f, true},   {0.81f, 0.85f, 0.5f, 0.0f, false},
    };
    // Notes which kinds the 18 shape types reach; the loop at the end fails if a formula of the
    // reference was left unused.
    bool kindSeen[9] = {};
    for (int frames : frameCounts)
    {
        CVelmoraWavetable* table = MakeTable(frames);
        Hold(table);
        ASSERT_EQ(frames, table->GetFrameCount());
        for (int shape = 0; shape <= 17; ++shape)
            for (const auto& c : settings)
            {
                const SSettings wanted{c.position, c.tone, c.amount, c.phase, shape, c.interpolate};
                Apply(wanted);
                int kind = -1;
                const std::vector<float> points = ReferencePoints(*table, Held(wanted), &kind);
                kindSeen[kind] = true;
                // 512 columns hold one point each, 64 hold 8 points each, and a single column
                // takes in the whole cycle.
                for (int columns : {kPoints, 64, 1})
                    EXPECT_TRUE(SameBits(ReferenceColumns(points, columns), Display(columns)))
                        << frames << " frames, type " << shape << ", columns " << columns << ", position "
                        << c.position << ", amount " << c.amount;
            }
    }
    for (int k = 0; k <= 8; ++k)
        EXPECT_TRUE(kindSeen[k]) << "kind " << k;
}

TEST_F(WavetableDisplayTest, APlainSineFrameShowsTheSine)
{
    // Full band, shape type 0, one point per column: the columns are the sine's points, the
    // first one at the start phase.
    CVelmoraWavetable* table = MakeTable(3, 2);
    Hold(table);
    // Three frames have levels 0.25, 0.5 and 0.75, and position 0.5 falls exactly on the middle
    // one. The highest peak is 0.75, so no scaling enters the comparison.
    const struct
    {
        float phase;
        float position;
        double level;
    } cases[] = {{0.0f, 0.0f, 0.25}, {0.25f, 0.0f, 0.25}, {0.0f, 1.0f, 0.75}, {0.5f, 0.5f, 0.5}};
    for (const auto& c : cases)
    {
        Apply({c.position, 1.0f, 0.0f, c.phase, 0, true});
        const float phase = node->FindParameter("p1")->GetScaledValue();
        const std::vector<float> out = Display(kPoints);
        double worst = 0.0;
        for (int k = 0; k < kPoints; ++k)
        {
            // The middle frame (odd) also holds a fifth harmonic.
            const double x = 6.283185307179586 * (phase + k / 512.0);
            const double want = c.level * (std::sin(2 * x) + (c.position == 0.5f ? std::sin(10 * x) / 3.0 : 0.0));
            worst = std::max(worst, std::fabs(out[size_t(2 * k)] - want));
            worst = std::max(worst, std::fabs(out[size_t(2 * k + 1)] - want));
        }
        EXPECT_LT(worst, 2e-3) << c.phase << " " << c.position;
    }
}

TEST_F(WavetableDisplayTest, InterpolationOffShowsTheFrameBelowTheLastOfElevenFrames)
{
    CVelmoraWavetable* table = MakeTable(11);
    Hold(table);
    // 11380 / 16256 is just above 0.7: ten frame steps reach frame 7 with a small fraction.
    SSettings s{0.0f, 1.0f, 0.0f, 0.0f, 0, false};
    Apply(s);
    // Set raw, because Apply would round 0.7 to 11379, just under frame 7, and frame 6 would show.
    // 11380 gives x = 114696: frame 7 with a fraction of 8 / 16384.
    node->FindParameter("wi")->SetPendingValue(11380);
    node->FindParameter("wi")->ApplyPendingValue();
    const std::vector<float> shown = Display(kPoints);
    // Frame 7 alone: level 8 / 12, and odd, so with a third of the fifth harmonic (peak 4 / 3).
    SSettings frame7 = s;
    frame7.position = 0.7f;  // exactly frame 7 in single precision
    // The fraction is 0 at this position, so the weights are 1 and 0, the same as with
    // interpolation off.
    frame7.interpolate = true;
    EXPECT_TRUE(SameBits(ReferenceColumns(ReferencePoints(*table, frame7), kPoints), shown));
    const auto [lo, hi] = std::minmax_element(shown.begin(), shown.end());
    EXPECT_NEAR(8.0 / 12.0 * 4.0 / 3.0, *hi, 0.01);
    EXPECT_LT(*lo, -0.5f);
    // With interpolation on, frame 8 takes its small share.
    node->FindParameter("xt")->SetPendingValue(128);
    node->FindParameter("xt")->ApplyPendingValue();
    // The share of frame 8 is about 0.0005, little to look at but enough to change the bits.
    EXPECT_FALSE(SameBits(shown, Display(kPoints)));
}

TEST_F(WavetableDisplayTest, NothingToReadGivesZeros)
{
    // Display fills its buffer with 7 first, so zeros prove that the node wrote all of it. 33
    // columns do not divide the 512 points evenly.
    auto zeros = [&](const char* what) {
        for (int columns : {kPoints, 33})
        {
            const std::vector<float> out = Display(columns);
            EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; })) << what;
        }
    };
    // No wavetable at all.
    node->GetWavetableParameter()->SetResource(nullptr, true);
    zeros("none");
    // A wavetable that nothing holds a reference on.
    CVelmoraWavetable* table = MakeTable(4);
    // The table is alive, owned by the fixture, but its count stays 0: a pointer alone must not be
    // enough to read from.
    node->GetWavetableParameter()->SetResource(table, false);
    ASSERT_EQ(0, table->GetReferenceCount());
    zeros("unreferenced");
    // A held wavetable without frames (its file went missing).
    node->GetWavetableParameter()->SetResource(nullptr, true);
    Hold(table);
    ASSERT_GT(table->GetReferenceCount(), 0);
    // Emptied once the reference is held, so the frame count is the one thing left that rules out
    // a read.
    table->SetFrameCount(0);
    ASSERT_EQ(0, table->GetFrameCount());
    zeros("no frames");
    // A null buffer or no columns is left alone.
    node->GetDisplayWaveform(nullptr, 8);
    std::vector<float> untouched(4, 7.0f);
    node->GetDisplayWaveform(untouched.data(), 0);
    EXPECT_EQ(7.0f, untouched[0]);
}

TEST_F(WavetableDisplayTest, PositionsOutsideTheRangeStayOnTheFirstOrLastFrame)
{
    CVelmoraWavetable* table = MakeTable(5);
    Hold(table);
    SSettings s{0.0f, 1.0f, 0.0f, 0.0f, 0, true};
    Apply(s);
    // Raw values at and beyond the ends of 0 to 16256, out to the 32-bit limits. With 5 frames,
    // position 1 gives x = 65536: frame 4, paired with itself.
    const struct
    {
        int32_t raw;
        float frame;  // the position that shows the same frame
    } cases[] = {{40000, 1.0f}, {16256, 1.0f}, {-3000, 0.0f}, {INT32_MIN + 1, 0.0f}, {INT32_MAX, 1.0f}};
    for (const auto& c : cases)
    {
        node->FindParameter("wi")->SetPendingValue(c.raw);
        node->FindParameter("wi")->ApplyPendingValue();
        SSettings at = s;
        at.position = c.frame;
        EXPECT_TRUE(SameBits(ReferenceColumns(ReferencePoints(*table, at), 64), Display(64))) << c.raw;
    }
}
