// The granular oscillator module: grain timing in the three modes (tempo sync at 120 BPM),
// envelopes against the shape curves sample by sample, grain pitch by FFT, seeded runs, the
// stream values, the silent advance, the editor's grain list, and the faults: 64-bit grain
// times, grains that keep their region across a rebind, untrusted region bounds, a keytrack
// product beyond 32 bits and fresh seeds per voice.
#include "modules/oscillators/GranularOscillator.h"
#include "modules/oscillators/GranularOscillatorChunkInstance.h"
#include "presettree/tests/TreeFixture.h"
#include "samples/tests/SfzTestLibrary.h"

#include "dsp/DspTables.h"
#include "engine/MidiLayer.h"
#include "engine/MidiSynthPlugin.h"
#include "engine/Tuning.h"
#include "engine/VoiceModules.h"
#include "foundation/Lock.h"
#include "foundation/Random.h"
#include "modules/oscillators/OscillatorMath.h"

#include <cmath>
#include <atomic>
#include <complex>
#include <thread>
#include <memory>
#include <vector>

namespace
{
using N = CGranularOscillatorChunkInstance;
using M = CGranularOscillator;

// Magnitude spectrum of a Hann-windowed block (power-of-two length), written for the test alone.
std::vector<double> Spectrum(const std::vector<float>& x)
{
    // The length must be a power of two: the bit reversal and the doubling butterfly lengths below
    // both depend on it. The pitch test meets this by keeping exactly 16384 samples.
    const size_t n = x.size();
    std::vector<std::complex<double>> a(n);
    for (size_t i = 0; i < n; ++i)
        a[i] = x[i] * (0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(n)));
    // Puts the values into bit-reversed order. j counts along with i but carries from the top bit
    // down, so for n = 8 the values i = 1, 2, 3 pair with j = 4, 2, 6. Swapping only when i < j
    // exchanges a pair once; without that test the second visit would undo the first.
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    // Combines transforms of half the length into transforms of length len, doubling until the
    // whole block is covered. It works in place and relies on the reordered input above.
    for (size_t len = 2; len <= n; len <<= 1)
    {
        const std::complex<double> w = std::polar(1.0, -2.0 * M_PI / double(len));
        for (size_t i = 0; i < n; i += len)
        {
            std::complex<double> v(1.0, 0.0);
            for (size_t k = 0; k < len / 2; ++k)
            {
                // v is the twiddle factor for k and has to be applied to the upper half before the
                // sum and difference. Both inputs are copied first because the next two lines
                // overwrite them.
                const std::complex<double> p = a[i + k], q = a[i + k + len / 2] * v;
                a[i + k] = p + q;
                a[i + k + len / 2] = p - q;
                v *= w;
            }
        }
    }
    // The input is real, so the upper half of the spectrum mirrors the lower one and n / 2 bins
    // hold all the information.
    std::vector<double> m(n / 2);
    for (size_t i = 0; i < n / 2; ++i)
        m[i] = std::abs(a[i]);
    return m;
}

// Bin 0 is left out, so a constant offset in the signal cannot win over the tone. Among equal
// magnitudes the lowest bin is kept. A spectrum of fewer than two bins would be read out of range.
size_t PeakBin(const std::vector<double>& m)
{
    size_t best = 1;
    for (size_t i = 1; i < m.size(); ++i)
        if (m[i] > m[best])
            best = i;
    return best;
}

// The envelope of a grain from the start of its attack, written from the segment lengths and
// the shape tables: which segment a sample falls in comes from the running sum of lengths.
float ReferenceEnvelope(int64_t t, int32_t attack, int32_t hold, int32_t release, float as, float rs)
{
    // Reads the shape as a staircase of 1024 steps without interpolation; a table holds value
    // pairs, weighted by a and b. For length 40 and e = 10 the step is 25.6, so k = 256 and
    // entries 512 and 513 are read. The truncation must match the renderer's, because results are
    // compared for exact equality.
    auto value = [](const float* shape, float a, float b, int32_t e, int32_t length) {
        const int32_t k = int32_t(float(e) * (1024.0f / float(length)));
        return shape[2 * k + 1] * b + a * shape[2 * k];
    };
    if (t < 0)
        return 0.0f;
    // Segments are half-open: sample t = attack is already the first one of the hold, read at its
    // own index 0.
    if (t < attack)
        return value(CrossfadePairTables[0], as, 1.0f - as, int32_t(t), attack);
    t -= attack;
    if (t < hold)
        return value(CrossfadePairTables[1], 1.0f, 0.0f, int32_t(t), hold);
    t -= hold;
    if (t < release)
        return value(CrossfadePairTables[2], rs, 1.0f - rs, int32_t(t), release);
    return 0.0f;
}

// Fixture around one parameter node that the modules of a test share. The usual order is to choose
// a source with Map, set the parameters, then call Make and NoteOn and render. Samples, maps,
// modules and output buffers stay alive until TearDown, so raw pointers between them remain valid
// through a test that makes several of each.
class GranularTest : public treetest::TreeTest
{
protected:
    static constexpr int kRate = 44100;

    void SetUp() override
    {
        treetest::TreeTest::SetUp();
        description = GetParameterMetadata("Velmora3")->FindChunk("Granular Oscillator");
        ASSERT_NE(nullptr, description);
        // The node is held by a raw pointer and given back with Release in TearDown, not deleted.
        // The defaults are applied before the settings below, which would otherwise be
        // overwritten.
        node = new N(description, nullptr, "og1", "Granular 1");
        node->ResetToDefaults(true);
        node->ApplyPendingValues();
        instance = std::make_unique<CMidiSynthPlugin>(nullptr, kRate, 0);
        // 120 BPM makes a beat 22050 samples at 44.1 kHz, the number behind the tempo-synced
        // expectations further down.
        instance->SetTransportInfo(120.0f, 0.0f, 0, 0);
        // Plain settings: full level, centre pan, no randomness, forward grains.
        SetUnit(N::kVolume, 1.0f);
        SetUnit(N::kDirection, 1.0f);
        SetUnit(N::kPan, 0.5f);
    }
    void TearDown() override
    {
        // Order matters here: modules go first because their streams and grains point at regions,
        // then the node drops its map, and only then are the maps destroyed, followed by the
        // samples they were built on. The node and the plugin instance outlive all modules.
        modules.clear();
        node->GetWaveformParameter()->SetResource(nullptr);
        maps.clear();
        samples.clear();
        instance.reset();
        node->Release();
        treetest::TreeTest::TearDown();
    }

    void SetUnit(int index, float x) { node->GetParameter(index)->SetValue(x, false, true); }
    // Takes the stored integer, which can differ from the quantity it stands for: kStreams 3 gives
    // four streams and kSlots 0 gives four slots per stream.
    void SetInt(int index, int v) { node->GetParameter(index)->SetIntValue(v); }

    // A loaded mono sample of frames values of f(i), 44.1 kHz.
    template <class F>
    CSampleData* Sample(int frames, F f)
    {
        // The vector owns the samples through unique_ptr, so the returned pointer stays valid when
        // later calls make the vector grow.
        samples.push_back(std::make_unique<CSampleData>(nullptr, frames));
        CSampleData* s = samples.back().get();
        for (int i = 0; i < frames; ++i)
            s->GetSamples()[i] = f(i);
        return s;
    }
    // A one-region map of the sample over every key, pitch centre at key; made the node's source.
    CSfzFile* Map(CSampleData* sample, int key = 60, bool assign = true)
    {
        maps.push_back(std::make_unique<CSfzFile>(&library, sample, key));
        CSfzFile* m = maps.back().get();
        if (assign)
            node->GetWaveformParameter()->SetResource(m);
        return m;
    }
    // Meant for the maps made by Map, which have one group with one region; a map without a group
    // or region has nothing to return here.
    CSfzRegion* RegionOf(CSfzFile* map) { return map->GetGroup(0)->GetRegion(0); }

    M* Make(int block = 64)
    {
        modules.push_back(std::make_unique<M>(node, kRate, nullptr, instance.get(), nullptr, nullptr));
        M* m = modules.back().get();
        m->SetBlockLength(block);
        // The buffer is interleaved stereo, hence two floats per frame. Growing outputs moves the
        // inner vectors but not their storage, so earlier modules keep valid pointers. Tests read
        // outputs.back() as the buffer of the module made last, which holds until the next Make.
        outputs.emplace_back(size_t(2 * block), 0.0f);
        m->SetOutputBuffer(outputs.back().data(), false);
        return m;
    }
    // Gains, pans and rates of the first block start at their targets instead of at 0.
    static void Unramp(M* m)
    {
        // Covers all 16 streams whatever the stream count is. It is called after NoteOn and before
        // the first render; without it the first block would fade in, and an exact comparison with
        // envelope times gain would fail from the first samples on.
        for (int i = 0; i < 16; ++i)
        {
            m->GetStream(i).PrevGain = -1.0f;
            m->GetStream(i).PrevPan = -1.0f;
            m->GetStream(i).PrevRate = -1.0f;
        }
    }
    // Renders blocks and returns the left (or right) channel.
    static std::vector<float> Run(M* m, int blocks, int channel = 0)
    {
        // Rendering continues from wherever the module stands. Two calls in a row therefore record
        // successive stretches of time, even when the second asks for the other channel. Block
        // size and buffer address are read once and must not change during the call.
        std::vector<float> x;
        const int n = m->GetBlockSize();
        const float* out = m->GetOutputBuffer(false);
        for (int b = 0; b < blocks; ++b)
        {
            M::RenderWrite(m);
            for (int f = 0; f < n; ++f)
                x.push_back(out[2 * f + channel]);
        }
        return x;
    }

    CParameterChunk* description = nullptr;
    // Reference counted and released in TearDown, after the modules that were built on it are
    // gone.
    N* node = nullptr;
    std::unique_ptr<CMidiSynthPlugin> instance;
    // Handed by address to the maps, so it is declared before them and outlives them.
    sfztest::SLibrary library;
    std::vector<std::unique_ptr<CSampleData>> samples;
    std::vector<std::unique_ptr<CSfzFile>> maps;
    std::vector<std::unique_ptr<M>> modules;
    std::vector<std::vector<float>> outputs;
};

TEST_F(GranularTest, FactoryMakesTheModuleWithItsAnswers)
{
    VoiceModuleCreator create = GetVoiceModuleCreator(CT_GRANULAR_OSCILLATOR);
    ASSERT_NE(nullptr, create);
    std::unique_ptr<CMIDISynth> m(create(node, kRate, nullptr, instance.get(), nullptr, nullptr));
    ASSERT_NE(nullptr, dynamic_cast<M*>(m.get()));
    EXPECT_FALSE(m->IsOscillator());
    EXPECT_EQ(0, m->GetPhaseIncrement(0));
    EXPECT_EQ(1, m->GetModuleKind());
    // A creator given no node must return null instead of a module.
    EXPECT_EQ(nullptr, create(nullptr, kRate, nullptr, instance.get(), nullptr, nullptr));
    // The gain falls with the square root of the voice count, as the summed power of unrelated
    // signals would ask: index 0 gives 1, index 3 gives 0.5 and index 15 gives 0.25.
    for (int k = 0; k < 16; ++k)
        EXPECT_FLOAT_EQ(1.0f / std::sqrt(float(k + 1)), M::UnisonGainTable()[k]);
}
}  // namespace

namespace
{
// The renderer against a slow reference written from its steps: per frame the envelope from the
// grain's age and its segment lengths, the interpolated source, the ramped gains and the 16.16
// position with its ramped increment.
struct SRefGrain
{
    // Source positions in 16.16 fixed point: frame 10 is 655360. A position may be played when lo
    // <= pos < hi.
    int64_t pos = 0, lo = 0, hi = 0;
    int64_t age = 0;  // samples since the grain was started, its delay included
    int32_t delay = 0, attack = 0, hold = 0, release = 0;
    float as = 0.5f, rs = 0.5f, rate = 1.0f, level = 1.0f, pan = 0.0f, dir = 1.0f;
    // Set once and not cleared. The reference still finishes the block in which it is set, so that
    // position and gains go on moving to the block's end.
    bool free = false;
};

// Adds one block of the grain to out and moves the grain's state on. The ramp gives gain, pan and
// rate at the start (G0, P0, E0) and at the end (G, P, E) of the block.
void ReferenceBlock(SRefGrain& g, const std::vector<float>& d, int channels, float* out, int n, const SGrainRamp& r)
{
    const float l = g.dir * g.rate;
    int32_t inc = TruncToInt(l * r.E0 * 65536.0f);
    const int32_t inc1 = TruncToInt(l * r.E * 65536.0f);
    // Integer division drops the remainder, so the increment can end slightly short of its target.
    // With rate 1.19 going from 0.5 to 0.75 over 64 frames it starts at 38993, aims at 58490,
    // steps by 304 and ends at 58449. The difference is taken in 64 bits because two increments of
    // opposite sign could overflow 32.
    const int32_t dInc = int32_t((int64_t(inc1) - inc) / n);
    // The grain's own offset is added before limiting, so a pan of 0.1 with offset -0.2 becomes 0,
    // full left, instead of a negative channel gain.
    const float p0 = Clamp01(g.pan + r.P0), p1 = Clamp01(g.pan + r.P);
    const float g0 = g.level * r.G0, g1 = g.level * r.G;
    float left = (1.0f - p0) * g0, right = p0 * g0;
    // The ramp is linear in the finished channel gains, not in gain and pan separately. Ramping
    // the two factors on their own would give different values in the middle of the block whenever
    // both change.
    const float dl = ((1.0f - p1) * g1 - left) * (1.0f / float(n)), dr = (p1 * g1 - right) * (1.0f / float(n));
    for (int f = 0; f < n; ++f)
    {
        const int64_t t = g.age - g.delay;
        const float env = ReferenceEnvelope(t, g.attack, g.hold, g.release, g.as, g.rs);
        // The grain is marked finished on its last sounding sample, not one later. With 40 + 100 +
        // 60 samples and no delay that is t = 199, which is still rendered with its envelope
        // value.
        if (t + 1 >= int64_t(g.attack) + g.hold + g.release)
            g.free = true;
        ++g.age;
        float sl = 0.0f, sr = 0.0f;
        // Outside the bounds a frame adds silence, but gains, age and position still advance. A
        // grain that turns round inside the block can therefore sound again before the block ends.
        if (g.pos < g.lo || g.pos >= g.hi)
            g.free = true;
        else
        {
            // The high part is the frame and the low 16 bits are the fraction: 3.25 is stored as
            // 212992 and gives j = 3 and fr = 0.25. Interpolation also reads frame j + 1, one
            // beyond the bounds when j is the last frame.
            const int64_t j = g.pos >> 16;
            const float fr = float(g.pos & 0xFFFF) / 65536.0f;
            if (channels == 1)
                sl = sr = (d[size_t(j)] + (d[size_t(j + 1)] - d[size_t(j)]) * fr) * env;
            else
            {
                sl = (d[size_t(2 * j)] + (d[size_t(2 * j + 2)] - d[size_t(2 * j)]) * fr) * env;
                sr = (d[size_t(2 * j + 1)] + (d[size_t(2 * j + 3)] - d[size_t(2 * j + 1)]) * fr) * env;
            }
        }
        out[2 * f] += sl * left;
        out[2 * f + 1] += sr * right;
        left += dl;
        right += dr;
        // The position moves with the old increment before the increment is changed. Swapping
        // these two lines would shift the whole pitch ramp by one frame.
        g.pos += inc;
        inc += dInc;
    }
}

TEST(GrainRenderer, MatchesTheSlowReferenceBitForBit)
{
    // These tests do not use the fixture, so the shape tables have to be built before a segment or
    // the reference reads them.
    BuildStaticTables();
    struct SCase
    {
        int channels;
        float dir;
        int32_t delay, attack, hold, release;
        float as, rs, rate, level, pan;
        float startFrame;
        int n;
        SGrainRamp first, second;  // the ramps of the first block and of every later one
    };
    // In each case the later ramp starts where the first one ends. From the third block on it
    // begins again at its own start value, which is a jump, but both renderers receive the same
    // one. Block lengths, channel counts, delays and directions vary between the cases.
    const SCase cases[] = {
        {1, 1.0f, 0, 40, 100, 60, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 10.0f, 32, {1, 1, 0.5f, 0.5f, 1, 1}, {1, 1, 0.5f, 0.5f, 1, 1}},
        {1, 1.0f, 17, 33, 20, 77, 0.7f, 0.2f, 1.19f, 0.8f, 0.1f, 3.25f, 64, {0, 0.9f, 0.2f, 0.6f, 0.5f, 0.75f}, {0.9f, 0.4f, 0.6f, 0.3f, 0.75f, 1.5f}},
        {2, 1.0f, 5, 64, 64, 64, 0.3f, 0.6f, 0.94f, 1.2f, -0.2f, 0.0f, 32, {0.5f, 1, 0.5f, 1, 1, 2}, {1, 0.7f, 1, 0.1f, 2, 2.5f}},
        {2, -1.0f, 0, 50, 10, 90, 1.0f, 0.0f, 1.06f, 1.0f, 0.3f, 900.0f, 16, {1, 1, 0.5f, 0.4f, 1, 0.5f}, {1, 1, 0.4f, 0.4f, 0.5f, 3}},
        // Runs off the sample's end part-way through a block.
        {1, 1.0f, 0, 2000, 10, 2000, 0.5f, 0.5f, 1.0f, 1.0f, 0.0f, 900.0f, 64, {1, 1, 0.5f, 0.5f, 1.3f, 1.3f}, {1, 1, 0.5f, 0.5f, 1.3f, 1.3f}},
        // Runs off the start backwards.
        {2, -1.0f, 0, 300, 300, 300, 0.5f, 0.5f, 1.0f, 1.0f, 0.0f, 40.5f, 32, {1, 1, 0.5f, 0.5f, 1, 1}, {1, 1, 0.5f, 0.5f, 1, 1}},
    };
    const int frames = 1000;
    for (const SCase& c : cases)
    {
        // The 64 zero frames after the data give the interpolation something to read at the last
        // frame, where it needs the one after it.
        std::vector<float> d(size_t((frames + 64) * c.channels), 0.0f);
        for (int i = 0; i < frames * c.channels; ++i)
            d[size_t(i)] = std::sin(0.071f * float(i)) + 0.25f * std::cos(0.013f * float(i));
        SGrainSlot slot;
        SRefGrain ref;
        // Chained assignments give the slot and the reference the very same values, so a
        // difference in the output can only come from the rendering.
        ref.lo = slot.StartBound = 0;
        ref.hi = slot.EndBound = int64_t(frames) << 16;
        ref.pos = int64_t(c.startFrame * 65536.0f);
        slot.Position.store(ref.pos);
        slot.Rate = ref.rate = c.rate;
        slot.Level = ref.level = c.level;
        slot.PanOffset = ref.pan = c.pan;
        slot.Direction = ref.dir = c.dir;
        ref.delay = c.delay;
        ref.attack = c.attack;
        ref.hold = c.hold;
        ref.release = c.release;
        ref.as = c.as;
        ref.rs = c.rs;
        // A segment holds its shape table, the two weights, the table step per sample and its
        // length. The delay uses weights of 0 and is therefore silent.
        slot.Segments[0] = {CrossfadePairTables[1], 0, 0, 0, c.delay};
        slot.Segments[1] = {CrossfadePairTables[0], c.as, 1 - c.as, 1024.0f / float(c.attack), c.attack};
        slot.Segments[2] = {CrossfadePairTables[1], 1, 0, 1024.0f / float(c.hold), c.hold};
        slot.Segments[3] = {CrossfadePairTables[2], c.rs, 1 - c.rs, 1024.0f / float(c.release), c.release};
        // The tail after the release is silent too. It lets the renderer fill the rest of a block
        // once the grain is over.
        slot.Segments[4] = {CrossfadePairTables[1], 0, 0, 1024.0f / float(c.n), c.n};
        // Without a delay the grain has to begin in the attack, because a segment that is entered
        // lasts at least one sample. Starting in an empty delay would put the whole envelope one
        // sample late.
        slot.Segment = c.delay > 0 ? 0 : 1;
        slot.State.store(SGrainSlot::kActive);
        std::vector<float> out(size_t(2 * c.n)), expect(size_t(2 * c.n));
        int block = 0;
        for (; block < 40 && slot.IsActive(); ++block)
        {
            // Both buffers start with the same non-zero pattern, so a renderer that overwrites the
            // output instead of adding to it would be noticed.
            for (int i = 0; i < 2 * c.n; ++i)
                out[size_t(i)] = expect[size_t(i)] = 0.01f * float(i % 5);
            const SGrainRamp& r = block == 0 ? c.first : c.second;
            RenderGrainSlot(slot, d.data(), c.channels, out.data(), c.n, r);
            ReferenceBlock(ref, d, c.channels, expect.data(), c.n, r);
            // Exact equality is intended. A change in the order of the float operations in either
            // renderer can break this although the sound stays the same to the ear.
            for (int i = 0; i < 2 * c.n; ++i)
                ASSERT_EQ(expect[size_t(i)], out[size_t(i)]) << "case " << &c - cases << " block " << block << " i " << i;
            // Position and state are compared after the block in which the grain ends as well, so
            // the remaining frames of that block must still move the position.
            ASSERT_EQ(ref.pos, slot.Position.load());
            ASSERT_EQ(ref.free, !slot.IsActive()) << "case " << &c - cases << " block " << block;
        }
        EXPECT_FALSE(slot.IsActive()) << "case " << &c - cases << " ends";
        // More than one block means that the later ramp was used too. The grain that runs off the
        // end starts at frame 900 with rate 1.3 and passes frame 1000 at its 77th step, inside the
        // second block of 64.
        EXPECT_GT(block, 1) << "case " << &c - cases;
    }
}

TEST(GrainRenderer, ShortSegmentsLastOneSampleAndTheAdvanceKeepsTheRendersTiming)
{
    BuildStaticTables();
    // Attack 63, hold 2, release -1 (what shares summing past 1 give a one-block grain).
    auto make = [](SGrainSlot& s) {
        s.Position.store(int64_t(10) << 16);
        s.StartBound = 0;
        s.EndBound = int64_t(500) << 16;
        s.Segments[0] = {CrossfadePairTables[1], 0, 0, 0, 0};
        s.Segments[1] = {CrossfadePairTables[0], 0.5f, 0.5f, 1024.0f / 63.0f, 63};
        s.Segments[2] = {CrossfadePairTables[1], 1, 0, 512.0f, 2};
        // A release of -1 is reached at its index 0 and left after that one sample, because any
        // count is at least -1. The negative table step has no effect, being multiplied by 0.
        s.Segments[3] = {CrossfadePairTables[2], 0.3f, 0.7f, -1024.0f, -1};
        s.Segments[4] = {CrossfadePairTables[1], 0, 0, 1024.0f / 64.0f, 64};
        s.Segment = 1;
        s.State.store(SGrainSlot::kActive);
    };
    // With a source of 1.0 everywhere, full gain and pan at the left, the left channel is the
    // envelope itself.
    std::vector<float> d(600, 1.0f);
    SGrainSlot slot, twin;
    make(slot);
    make(twin);
    std::vector<float> out(2 * 128, 0.0f);
    const SGrainRamp r{1, 1, 0, 0, 0, 0};  // rate 0: the grain stays on one frame of 1.0
    RenderGrainSlot(slot, d.data(), 1, out.data(), 64, r);
    RenderGrainSlot(slot, d.data(), 1, out.data() + 128, 64, r);
    // The twin is advanced without rendering over the same two blocks. Silent stretches must leave
    // a grain at the same point of its envelope as rendered ones.
    AdvanceGrainSlot(twin, 64, 0, 0);
    AdvanceGrainSlot(twin, 64, 0, 0);
    // The elapsed count has to agree after the negative release as well. Leaving that segment
    // subtracts -1, so the tail starts at 2 instead of 0; its 62 remaining frames bring the count
    // to 64.
    EXPECT_EQ(slot.Segment, twin.Segment);
    EXPECT_EQ(slot.Elapsed, twin.Elapsed);
    EXPECT_FALSE(slot.IsActive());
    EXPECT_FALSE(twin.IsActive());
    EXPECT_EQ(0.0f, twin.LastEnvelope.load());
    // The hold's two samples are 1, the release's single sample is its value at 0 (also 1), then silence.
    EXPECT_EQ(1.0f, out[2 * 63]);
    EXPECT_EQ(1.0f, out[2 * 64]);
    EXPECT_NEAR(1.0f, out[2 * 65], 1e-6f);
    for (int f = 66; f < 128; ++f)
        ASSERT_EQ(0.0f, out[size_t(2 * f)]) << f;
    // The attack rises from 0 to 1 along sin and 1 - cos.
    EXPECT_NEAR(0.0f, out[0], 1e-6f);
    for (int f = 1; f < 63; ++f)
        EXPECT_GT(out[size_t(2 * f)], out[size_t(2 * f - 2)]) << f;
}
}  // namespace

namespace
{
// 441 Hz at 44.1 kHz repeats after 100 samples.
float Sine441(int i) { return std::sin(2.0f * float(M_PI) * 441.0f * float(i) / 44100.0f); }

TEST_F(GranularTest, TempoSyncedStreamsStartTwoGrainsASecondAt120BpmAndSixWithModifierThree)
{
    // Modifier 0 gives one grain per beat, an interval of 22050 samples. Modifier 2 gives three
    // per beat, 7350 samples apart.
    const struct
    {
        int modifier, grains;
    } cases[] = {{0, 20}, {2, 60}};
    Map(Sample(50000, Sine441));
    SetInt(N::kTimingMode, 2);
    SetInt(N::kBeatMultiplier, 4);
    SetInt(N::kStreams, 3);
    SetUnit(N::kLength, 0.2f);
    for (const auto& c : cases)
    {
        SetInt(N::kBeatModifier, c.modifier);
        M* m = Make(64);
        m->NoteOn(60, 100);
        // The 6890 blocks make 440960 samples, 40 short of ten seconds. Counted from a first grain
        // at 0, the twentieth starts at 418950 and the next would be due at 441000, just outside.
        // One block more would raise the count.
        int started[4] = {};
        bool sounded = false;
        // Ten seconds.
        for (int b = 0; b < 6890; ++b)
        {
            int64_t before[4];
            for (int i = 0; i < 4; ++i)
                before[i] = m->GetStream(i).NextGrainTime;
            M::RenderWrite(m);
            // A start shows as a change of the stream's next start time. A block counts at most
            // one start per stream, which is enough here because the intervals are far longer than
            // 64 samples.
            for (int i = 0; i < 4; ++i)
                started[i] += m->GetStream(i).NextGrainTime != before[i];
            for (float v : outputs.back())
                sounded = sounded || std::fabs(v) > 0.01f;
        }
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(c.grains, started[i]) << "modifier " << c.modifier << " stream " << i;
        EXPECT_TRUE(sounded);
    }
}

TEST_F(GranularTest, DensityZeroWaitsAHundredGrainLengthsAndShortGrainsLastOneBlock)
{
    Map(Sample(50000, Sine441));
    SetInt(N::kTimingMode, 0);
    SetUnit(N::kTiming, 0.0f);
    // A grain is never shorter than a block, so the same 5 ms setting gives 220 samples with
    // blocks of 64 but 256 with blocks of 256.
    const struct
    {
        float length;
        int block;
        int32_t expectLength;
    } cases[] = {
        {0.0f, 64, 220},   // 5 ms at 44.1 kHz keeps its 220 samples
        {0.0f, 256, 256},  // lengthened to one block
        {0.5f, 64, -1},
    };
    for (const auto& c : cases)
    {
        SetUnit(N::kLength, c.length);
        M* m = Make(c.block);
        m->NoteOn(60, 100);
        M::RenderWrite(m);
        const SGrainSlot& g = m->GetStream(0).Grains[0];
        const int64_t len = g.EndTime - g.StartTime;
        if (c.expectLength > 0)
            EXPECT_EQ(c.expectLength, len);
        else
            EXPECT_EQ(int64_t(M::GrainLengthMs(c.length) * 44100.0f * 0.001f), len);
        // Timing 0 is a density of 0.01, so the next start is the length divided by that: 220
        // samples give 22000. The expectation repeats the float division and the truncation so
        // that both round alike.
        EXPECT_EQ(int64_t(double(float(len) / 0.01f)), m->GetStream(0).NextGrainTime);
    }
}

TEST_F(GranularTest, EnvelopesFollowTheShapeCurvesSampleBySample)
{
    // A constant source, full left: the left channel is the envelope times the stream gain.
    Map(Sample(200000, [](int) { return 1.0f; }));
    SetUnit(N::kPan, 0.0f);
    SetInt(N::kTimingMode, 2);
    SetInt(N::kBeatMultiplier, 0);  // one grain in eight seconds
    SetUnit(N::kPosition, 0.1f);
    const struct
    {
        float length, at, as, rt, rs;
        int delay;
    } cases[] = {
        {0.3f, 0.3f, 0.25f, 0.4f, 0.8f, 0},
        {0.25f, 0.0f, 1.0f, 0.0f, 0.0f, 37},
        {0.35f, 0.6f, 0.0f, 0.3f, 1.0f, 5},
        {0.2f, 0.1f, 0.5f, 0.85f, 0.5f, 63},
    };
    for (const auto& c : cases)
    {
        SetUnit(N::kLength, c.length);
        SetUnit(N::kAttack, c.at);
        SetUnit(N::kAttackShape, c.as);
        SetUnit(N::kRelease, c.rt);
        SetUnit(N::kReleaseShape, c.rs);
        M* m = Make(64);
        m->NoteOn(60, 100);
        Unramp(m);
        // Set after NoteOn, so that the first grain starts this many samples into the first block.
        // The delays 0 and 63 are the first and last frame of a 64-frame block.
        m->GetStream(0).NextGrainTime = c.delay;
        const std::vector<float> left = Run(m, 200);
        const SGrainSlot& g = m->GetStream(0).Grains[0];
        const int32_t len = int32_t(g.EndTime - g.StartTime);
        ASSERT_EQ(c.delay, g.StartTime);
        // The parameter value is read back from the node so that the expectation starts from the
        // same float as the module. It is mapped into 1/128 to 127/128 of the length, so even a
        // setting of 0 leaves a short attack: 0.3 becomes 0.303125.
        const float at = node->GetModulateable(N::kAttack)->GetUnitValue() * 0.984375f + 0.0078125f;
        const float rt = node->GetModulateable(N::kRelease)->GetUnitValue() * 0.984375f + 0.0078125f;
        // Keeps the hold from vanishing. The tightest case has an attack of 0.1 and a release of
        // 0.85, which map to shares of about 0.106 and 0.845.
        ASSERT_LT(at + rt, 1.0f);
        const int32_t attack = std::max(int32_t(float(len) * at), 2);
        const int32_t release = std::max(int32_t(float(len) * rt), 2);
        const int32_t hold = len - attack - release;
        const float as = node->GetModulateable(N::kAttackShape)->GetUnitValue();
        const float rs = node->GetModulateable(N::kReleaseShape)->GetUnitValue();
        const float gain = RegionOf(maps.back().get())->GetVelocityGain(100.0f);
        ASSERT_GT(len + c.delay + 64, 0);
        // The 200 blocks must cover the whole grain and some silence after it; otherwise the end
        // of the release would go unchecked.
        ASSERT_LT(size_t(len + c.delay), left.size());
        for (int64_t t = 0; t < int64_t(left.size()); ++t)
        {
            const int64_t age = t - c.delay;
            const float env = ReferenceEnvelope(age, attack, hold, release, as, rs);
            // Can be exact because interpolating between equal samples gives 1 and because Unramp
            // has removed the gain ramp.
            ASSERT_EQ(env * gain, left[size_t(t)]) << "case " << &c - cases << " t " << t;
            // The shape formulas themselves: a x sin + (1 - a) x (1 - cos) rising, a x cos +
            // (1 - a) x (1 - sin) falling, at the staircase's angle.
            double analytic = 0.0;
            if (age >= 0 && age < attack)
            {
                // The 1024 table steps span a quarter turn, so step 512 is an angle of 45 degrees.
                // The angle uses the truncated step, not the exact age, or the staircase itself
                // would show up as an error.
                const double th = double(int32_t(float(age) * (1024.0f / float(attack)))) * M_PI / 2048.0;
                analytic = as * std::sin(th) + (1.0 - as) * (1.0 - std::cos(th));
            }
            else if (age >= attack && age < attack + hold)
                analytic = 1.0;
            else if (age >= attack + hold && age < len)
            {
                const double th =
                    double(int32_t(float(age - attack - hold) * (1024.0f / float(release)))) * M_PI / 2048.0;
                analytic = rs * std::cos(th) + (1.0 - rs) * (1.0 - std::sin(th));
            }
            ASSERT_NEAR(analytic * gain, left[size_t(t)], 2e-6) << "case " << &c - cases << " t " << t;
        }
    }
}

TEST_F(GranularTest, GrainPitchFollowsNoteKeycentreTranspositionAndChordByFft)
{
    // Octave 0.5 is no shift and 0.125 more is one octave up; semitones count in sixtieths. Note
    // 48 lies an octave below the key centre, so with octave 0.625 the sine comes back at 441 Hz.
    const struct
    {
        int note;
        float octave, semitones;
        int streams, chord;
        double hz;
    } cases[] = {
        {72, 0.5f, 0.0f, 0, 0, 882.0},                         // an octave above the key centre
        {60, 0.5f, 7.0f / 60.0f, 0, 0, 441.0 * std::pow(2.0, 7.0 / 12.0)},
        {48, 0.625f, 0.0f, 0, 0, 441.0},                       // an octave down, one octave up
        {60, 0.5f, 0.0f, 1, 2, 882.0},                         // the octave stream, its own level
    };
    // About 2.69 Hz per bin. The expected pitch rarely falls on a bin, 441 Hz being bin 163.8, so
    // one bin of tolerance is allowed.
    const double bin = 44100.0 / 16384.0;
    for (const auto& c : cases)
    {
        Map(Sample(120000, Sine441));
        SetUnit(N::kOctave, c.octave);
        SetUnit(N::kSemitones, c.semitones);
        SetInt(N::kStreams, c.streams);
        SetInt(N::kChordMode, c.chord);
        // The longest grain with the shortest attack and release, started once in eight seconds,
        // keeps a steady tone through the measured stretch. Overlapping grains could add partials
        // of their own.
        SetUnit(N::kLength, 1.0f);
        SetUnit(N::kAttack, 0.0f);
        SetUnit(N::kRelease, 0.0f);
        SetInt(N::kTimingMode, 2);
        SetInt(N::kBeatMultiplier, 0);
        SetUnit(N::kPan, c.streams ? 0.5f : 0.5f);
        // With two streams the full spread puts them on opposite sides, so the chord note can be
        // measured without the root note. A single stream stays in the centre and is heard in the
        // left channel.
        SetUnit(N::kPanSpread, c.streams ? 1.0f : 0.0f);
        M* m = Make(64);
        m->NoteOn(int16_t(c.note), 100);
        Unramp(m);
        // Stream 1 plays into the right channel alone.
        const int channel = c.streams ? 1 : 0;
        std::vector<float> x = Run(m, (4096 + 16384) / 64, channel);
        // Drops the first 4096 samples, the attack among them, and leaves exactly 16384 for the
        // transform.
        x.erase(x.begin(), x.begin() + 4096);
        const size_t peak = PeakBin(Spectrum(x));
        EXPECT_NEAR(c.hz, double(peak) * bin, bin) << "note " << c.note;
    }
}

TEST_F(GranularTest, SeededRunsRepeatAndEveryVoiceDrawsItsOwnSeed)
{
    Map(Sample(60000, Sine441));
    SetInt(N::kStreams, 3);
    SetInt(N::kSlots, 7);
    SetUnit(N::kTiming, 1.0f);
    SetUnit(N::kLength, 0.2f);
    for (int k : {N::kPitchRandom, N::kLevelRandom, N::kPanRandom, N::kPositionRandom, N::kLengthRandom,
                  N::kStartRandom, N::kStartSpread, N::kPositionSpread})
        SetUnit(k, 0.7f);
    SetUnit(N::kDirection, 0.5f);
    SetInt(N::kPanRandomMode, 2);
    // The process generator is seeded before the voice is made and started, because the voice
    // takes its own seed from it. The result joins the left channel of the first 300 blocks to the
    // right channel of the next 300.
    auto run = [&](uint32_t seed) {
        VelmoraSeedRandom(seed);
        M* m = Make(64);
        m->NoteOn(60, 100);
        std::vector<float> a = Run(m, 300, 0), b = Run(m, 300, 1);
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<float> first = run(11), again = run(11), other = run(12);
    EXPECT_EQ(first, again);
    EXPECT_NE(first, other);
    float peak = 0.0f;
    for (float v : first)
        peak = std::max(peak, std::fabs(v));
    // Two silent runs would also be equal, so the comparison means something only if there is
    // sound.
    EXPECT_GT(peak, 0.05f);

    // Voices started together draw different seeds, and a retrigger does not restart the
    // process generator.
    VelmoraSeedRandom(99);
    M* a = Make(64);
    M* b = Make(64);
    a->NoteOn(60, 100);
    b->NoteOn(60, 100);
    EXPECT_NE(a->GetSeed(), b->GetSeed());
    EXPECT_NE(Run(a, 50), Run(b, 50));
    const uint32_t before = a->GetSeed();
    a->NoteOn(62, 100);
    EXPECT_NE(before, a->GetSeed());
    a->Stop(true);
    EXPECT_NE(b->GetSeed(), a->GetSeed());
}

TEST_F(GranularTest, SeedDrawsFollowTheGeneratorsStep)
{
    M* m = Make();
    m->SetSeed(1);
    // The draw is a linear congruential step modulo 2^32: seed 1 gives 1103947680. NextSeed
    // returns the new state.
    EXPECT_EQ(1u * 196314165u + 907633515u, m->NextSeed());
    m->SetSeed(0xFFFFFFFFu);
    // The all-ones seed acts as -1 in this arithmetic, so the wrapped result is 907633515 -
    // 196314165 = 711319350.
    EXPECT_EQ(uint32_t(0xFFFFFFFFu * 196314165u + 907633515u), m->NextSeed());
}
}  // namespace

namespace
{
// A sawtooth from -0.5 to just under 0.5 that repeats every 1000 frames.
float Ramp(int i) { return float(i % 1000) / 1000.0f - 0.5f; }

TEST_F(GranularTest, GrainTimesKeepRunningPastThirtyOneAndFortyBits)
{
    Map(Sample(50000, Sine441));
    SetInt(N::kTimingMode, 2);
    SetInt(N::kBeatMultiplier, 4);  // a grain every 22050 samples
    SetUnit(N::kLength, 0.3f);
    // The first origin passes 2^31 after 16 blocks, so the crossing happens while grains are being
    // scheduled. The second lies far beyond 32 bits from the start.
    for (int64_t origin : {(int64_t(1) << 31) - 1000, int64_t(1) << 40})
    {
        M* m = Make(64);
        m->NoteOn(60, 100);
        Unramp(m);
        // The clock is moved before the next start is set relative to it. A start time left near 0
        // would lie far in the past of the new clock.
        m->SetClock(origin);
        m->GetStream(0).NextGrainTime = origin + 10;
        std::vector<int64_t> starts;
        float loudest = 0.0f;
        for (int b = 0; b < 1400; ++b)
        {
            const int64_t before = m->GetStream(0).NextGrainTime;
            M::RenderWrite(m);
            if (m->GetStream(0).NextGrainTime != before)
                starts.push_back(before);
            // Loudness is measured only well past 2^31, so sound from before the crossing cannot
            // satisfy the check below.
            if (m->GetClock() > (int64_t(1) << 31) + 22050)
                for (float v : outputs.back())
                    loudest = std::max(loudest, std::fabs(v));
        }
        EXPECT_EQ(origin + 1400 * 64, m->GetClock());
        // 1400 blocks are 89600 samples. Starts at 10, 22060, 44110, 66160 and 88210 after the
        // origin fall inside, five in all.
        ASSERT_EQ(5u, starts.size()) << origin;
        for (size_t k = 0; k < starts.size(); ++k)
            EXPECT_EQ(origin + 10 + int64_t(k) * 22050, starts[k]) << origin;
        EXPECT_GT(loudest, 0.1f) << origin;
        // The editor's frames are the grain's source frames, whatever the clock.
        M::SActiveGrain grains[4];
        const int n = m->GetActiveGrains(grains, 4);
        // The last grain is 1390 samples old at this point and the ones before it are over, which
        // leaves a single entry.
        ASSERT_EQ(1, n);
        EXPECT_GE(grains[0].frame, 0);
        EXPECT_LT(grains[0].frame, 50000);
    }
}

TEST_F(GranularTest, AGrainKeepsItsRegionWhenTheStreamIsRebound)
{
    // The grain plays deep inside a long sample; the stream is then bound to a short one, as a
    // legato note does. The grain must go on reading its own sample.
    CSfzFile* longMap = Map(Sample(40000, Ramp));
    // The last argument keeps this map off the node, so the module goes on using the long one and
    // the test can rebind the stream by hand.
    CSfzFile* shortMap = Map(Sample(100, [](int) { return 0.9f; }), 60, false);
    SetUnit(N::kPosition, 0.5f);
    SetUnit(N::kLength, 0.5f);
    SetInt(N::kTimingMode, 2);
    // With one grain in eight seconds no second grain starts during the run. A later grain would
    // rightly take the new region and make the two recordings differ.
    SetInt(N::kBeatMultiplier, 0);
    std::vector<float> plain, rebound;
    for (bool rebind : {false, true})
    {
        // The same seed for both runs leaves the rebinding as their only difference.
        VelmoraSeedRandom(7);
        M* m = Make(64);
        m->NoteOn(60, 100);
        Unramp(m);
        std::vector<float> x = Run(m, 4);
        ASSERT_TRUE(m->GetStream(0).Grains[0].IsActive());
        EXPECT_EQ(RegionOf(longMap), m->GetStream(0).Grains[0].Region);
        if (rebind)
            m->GetStream(0).Region = RegionOf(shortMap);
        const std::vector<float> y = Run(m, 20);
        x.insert(x.end(), y.begin(), y.end());
        (rebind ? rebound : plain) = x;
    }
    EXPECT_EQ(plain, rebound);
    float peak = 0.0f;
    for (float v : plain)
        peak = std::max(peak, std::fabs(v));
    // Guards against two equal but silent recordings.
    EXPECT_GT(peak, 0.01f);
}

TEST_F(GranularTest, RegionBoundsFromTheMapAreLimitedToTheSample)
{
    CSfzFile* map = Map(Sample(1000, Ramp));
    CSfzRegion* region = RegionOf(map);
    SetInt(N::kTimingMode, 2);
    SetInt(N::kBeatMultiplier, 0);
    // The end is exclusive and both limits are held to the 1000 frames of the sample: -500 to
    // 10000000 plays 0 to 1000. If nothing remains between offset and end, no grain may start.
    const struct
    {
        int32_t offset, end;
        bool plays;
        int64_t lo, hi;
    } cases[] = {
        {-500, 10000000, true, 0, 1000},
        {100, 800, true, 100, 800},
        {700, 300, false, 0, 0},   // end before offset
        {1050, 2000, false, 0, 0}, // offset past the sample
    };
    for (const auto& c : cases)
    {
        region->SetIntValue(kSfzOffset, c.offset, false);
        region->SetIntValue(kSfzEnd, c.end, false);
        M* m = Make(64);
        m->NoteOn(60, 100);
        const int64_t before = m->GetStream(0).NextGrainTime;
        const int slot = m->StartGrain(0, before);
        // The next start is set even when no grain could be made. A stream that kept its old time
        // would stay due at the same moment again and again.
        EXPECT_GT(m->GetStream(0).NextGrainTime, before) << c.offset;  // scheduled either way
        if (!c.plays)
        {
            EXPECT_EQ(-1, slot) << c.offset;
            continue;
        }
        ASSERT_EQ(0, slot) << c.offset;
        const SGrainSlot& g = m->GetStream(0).Grains[0];
        EXPECT_EQ(c.lo << 16, g.StartBound);
        EXPECT_EQ(c.hi << 16, g.EndBound);
        EXPECT_GE(g.Position.load(), g.StartBound);
        EXPECT_LE(g.Position.load(), g.EndBound);
        // Renders the limited grain for a while with no check on the sound; it is there to
        // exercise reading between the limited bounds.
        Run(m, 100);
    }
}

TEST_F(GranularTest, KeytrackProductBeyondThirtyTwoBitsKeepsItsSign)
{
    CSfzFile* map = Map(Sample(1000, Ramp), 48);
    // 12 keys above the centre at a (damaged) keytrack of 100000 cents per key: the product
    // 100000 x 12 x 2048 does not fit 32 bits.
    const struct
    {
        int32_t keytrack;
        int note;
        bool up;
    } cases[] = {{100000, 60, true}, {-100000, 60, false}, {100, 60, true}};
    // 100000 x 12 x 2048 is 2457600000, which wrapped to 32 bits would be -1837367296 and turn a
    // large upward shift into a downward one. The last case is ordinary tracking: 12 keys at 100
    // cents are one octave, ratio 2.
    for (const auto& c : cases)
    {
        RegionOf(map)->SetIntValue(kSfzPitchKeytrack, c.keytrack, false);
        M* m = Make(64);
        m->NoteOn(int16_t(c.note), 100);
        m->UpdatePitch();
        EXPECT_EQ(c.note * 2048, m->GetPitch());
        const float r = m->StreamKeyRatio(0);
        if (c.keytrack == 100)
            EXPECT_FLOAT_EQ(2.0f, r);
        else if (c.up)
            EXPECT_GE(r, PitchOffsetToRatio(127 * 2048)) << c.keytrack;
        else
            EXPECT_LE(r, PitchOffsetToRatio(-127 * 2048)) << c.keytrack;
    }
}

TEST(GranularPitch, ScaleKeysOutsideTheTableReadItsEnds)
{
    // The granular pitch step reads the scale's 128 keys; any key index is limited to them.
    int32_t keys[128];
    // Distinct values that are not the usual 128 per key, so the result tells which key was read.
    for (int k = 0; k < 128; ++k)
        keys[k] = 100 * k + 7;
    // Note and coarse count 128 per key and fine counts 2048 per key. The last case shifts key 64
    // down by one through fine alone, reads keys[63] = 6307, adds the bend of -64 and gives 6243 x
    // 16 = 99888. The bend is added after the lookup and does not choose the key.
    const struct
    {
        int32_t note128, coarse, fine, bend;
        int key;
    } cases[] = {
        {60 * 128, 0, 0, 0, 60},       {0, -8192, 0, 0, 0},      {127 * 128, 8192, 2047, 0, 127},
        {127 * 128, 8192, 0, 300, 127}, {-5000 * 128, 0, 0, 0, 0}, {64 * 128, 0, -2048, -64, 63},
    };
    for (const auto& c : cases)
    {
        SPitchInput in;
        in.notePitch128 = c.note128;
        in.coarse = c.coarse;
        in.fine = c.fine;
        in.bend = c.bend;
        in.keyTable = keys;
        EXPECT_EQ((keys[c.key] + c.bend) * 16, ComputeOscillatorPitch(in).pitch) << c.note128 << " " << c.coarse;
    }
}

TEST_F(GranularTest, StreamLevelsPansAndSpreadsAcrossTheStreams)
{
    Map(Sample(1000, Ramp));
    SetUnit(N::kMix, 0.0f);
    // Mix 0 favours the middle streams. With 16 streams numbers 7 and 8 are at full level and the
    // outermost at 1/128; with five, stream 1 is halfway between edge and centre, about 0.504. One
    // or two streams are all in the middle.
    const struct
    {
        int streams, stream;
        float level;
    } levels[] = {{15, 0, 0.0078125f}, {15, 15, 0.0078125f}, {15, 7, 1.0f}, {15, 8, 1.0f},
                  {1, 0, 1.0f},        {1, 1, 1.0f},         {0, 0, 1.0f},  {4, 1, 0.5f * (1 - 0.0078125f) + 0.0078125f}};
    for (const auto& c : levels)
    {
        SetInt(N::kStreams, c.streams);
        M* m = Make(64);
        m->NoteOn(60, 100);
        EXPECT_NEAR(c.level, m->StreamLevel(c.stream), 1e-5f) << c.streams << " " << c.stream;
    }
    // Spread values: streams 2k and 2k + 1 agree; a single stream takes the plain value.
    SetInt(N::kStreams, 7);
    M* m = Make(64);
    m->NoteOn(60, 100);
    EXPECT_EQ(m->SpreadValue(0.2f, 0.5f, 0), m->SpreadValue(0.2f, 0.5f, 1));
    EXPECT_EQ(m->SpreadValue(0.2f, 0.5f, 4), m->SpreadValue(0.2f, 0.5f, 5));
    // Stream 6 belongs to pair 3, and the pair number is divided by 7 with eight streams: 0.2 +
    // 0.5 x 3 / 7 is about 0.414. The next line shows that the result is limited to 1.
    EXPECT_FLOAT_EQ(0.2f + 0.5f * 3.0f / 7.0f, m->SpreadValue(0.2f, 0.5f, 6));
    EXPECT_FLOAT_EQ(1.0f, m->SpreadValue(1.7f, 0.0f, 3));
    // Full pan spread: the outermost streams sit at the sides.
    SetUnit(N::kPanSpread, 1.0f);
    SetUnit(N::kPan, 0.5f);
    M* p = Make(64);
    p->NoteOn(60, 100);
    EXPECT_LT(p->StreamPan(0), 0.01f);
    EXPECT_GT(p->StreamPan(7), 0.99f);
    EXPECT_LT(p->StreamPan(3), p->StreamPan(4));
    // Without drift, no detune spread leaves every stream at its pitch.
    EXPECT_EQ(1.0f, p->StreamDetuneRatio(0, 0.0f));
    SetUnit(N::kDetuneSpread, 1.0f);
    M* d = Make(64);
    d->NoteOn(60, 100);
    EXPECT_LT(d->StreamDetuneRatio(0, 0.0f), 1.0f);
    EXPECT_GT(d->StreamDetuneRatio(7, 0.0f), 1.0f);
    // 1016 is a little under half of the 2048 units in a semitone, so full detune moves the
    // outermost stream by almost 50 cents.
    EXPECT_NEAR(PitchOffsetToRatio(1016), d->StreamDetuneRatio(7, 0.0f), 1e-4f);
}

TEST_F(GranularTest, SilentCasesKeepTheClockRunning)
{
    const struct
    {
        bool map, bypass, noRegion;
    } cases[] = {{false, false, false}, {true, true, false}, {true, false, true}};
    for (const auto& c : cases)
    {
        node->GetWaveformParameter()->SetResource(nullptr);
        CSfzFile* map = c.map ? Map(Sample(5000, Sine441)) : nullptr;
        // Note 60 lies above the lowered top key, so the map is present but has no region for the
        // note.
        if (c.noRegion)
            RegionOf(map)->SetIntValue(kSfzHiKey, 40, false);
        SetInt(N::kBypass, c.bypass ? 1 : 0);
        SetInt(N::kStreams, 3);
        SetUnit(N::kTiming, 1.0f);
        M* m = Make(64);
        m->NoteOn(60, 100);
        const std::vector<float> x = Run(m, 50, 0);
        for (float v : x)
            ASSERT_EQ(0.0f, v);
        // A voice that makes no sound must still count 3200 samples, or grain times would lag
        // behind once it sounds again.
        EXPECT_EQ(50 * 64, m->GetClock());
        // Bypassed grains still start and move; without a region none starts.
        EXPECT_EQ(c.bypass, m->GetStream(0).SlotCount.load() > 0);
    }
    SetInt(N::kBypass, 0);
}

TEST_F(GranularTest, SlotLimitBackwardGrainsAndTheEditorsGrainList)
{
    Map(Sample(20000, Sine441));
    SetInt(N::kStreams, 3);
    SetInt(N::kSlots, 0);  // four slots per stream
    SetUnit(N::kTiming, 1.0f);
    SetUnit(N::kLength, 0.4f);
    SetUnit(N::kDirection, 0.0f);  // every grain backwards
    SetUnit(N::kPosition, 0.5f);
    M* m = Make(64);
    m->NoteOn(60, 100);
    EXPECT_EQ(4, m->GetMaxSlots());
    int most = 0;
    for (int b = 0; b < 200; ++b)
    {
        M::RenderWrite(m);
        for (int i = 0; i < 4; ++i)
        {
            int active = 0;
            // Looks at all the slots a stream has, not just the first four, so a grain placed
            // beyond the limit would be counted too.
            for (const SGrainSlot& g : m->GetStream(i).Grains)
                active += g.IsActive();
            EXPECT_LE(active, 4);
            most = std::max(most, active);
            EXPECT_LE(m->GetStream(i).SlotCount.load(), 4);
        }
    }
    EXPECT_EQ(4, most);
    const SGrainSlot& g = m->GetStream(0).Grains[0];
    EXPECT_EQ(-1.0f, g.Direction);
    // Backwards from the start position plus the grain's length.
    EXPECT_LE(g.Position.load() >> 16, 10000 + (g.EndTime - g.StartTime));

    M::SActiveGrain all[M::kMaxActiveGrains];
    const int n = m->GetActiveGrains(all, M::kMaxActiveGrains);
    // Four streams with four grains each. The number relies on the starts being dense enough to
    // keep all slots filled, which the check of most above supports.
    EXPECT_EQ(16, n);
    for (int k = 0; k < n; ++k)
    {
        EXPECT_GE(all[k].frame, 0);
        EXPECT_LT(all[k].frame, 20000);
        EXPECT_GE(all[k].level, 0.0f);
        EXPECT_LE(all[k].level, 1.0f);
    }
    M::SActiveGrain few[3] = {};
    EXPECT_EQ(3, m->GetActiveGrains(few, 3));
    // A short buffer receives the first entries of the same list. No block is rendered between the
    // two calls, so their order and values can be compared.
    EXPECT_EQ(all[2].frame, few[2].frame);
    EXPECT_EQ(0, m->GetActiveGrains(few, 0));
    // No room or no buffer gives a count of 0.
    EXPECT_EQ(0, m->GetActiveGrains(nullptr, 5));
    m->Stop(true);
    EXPECT_EQ(0, m->GetActiveGrains(all, M::kMaxActiveGrains));
}

TEST_F(GranularTest, SilentAdvanceMovesClockAndGrainsWithoutOutput)
{
    Map(Sample(20000, Sine441));
    SetUnit(N::kTiming, 1.0f);
    M* m = Make(64);
    m->NoteOn(60, 100);
    M::RenderWrite(m);
    const int n = m->GetBlockSize();
    ASSERT_GT(n, 0);
    // Fills the buffer with a value the oscillator would not leave behind, so any write during the
    // silent advance shows up below.
    std::fill(outputs.back().begin(), outputs.back().end(), 3.0f);
    const int64_t clock = m->GetClock();
    const int64_t position = m->GetStream(0).Grains[0].Position.load();
    m->UpdateBlockSize();  // no voice: the module counts as not sounding
    EXPECT_EQ(clock + m->GetBlockSize(), m->GetClock());
    EXPECT_NE(position, m->GetStream(0).Grains[0].Position.load());
    // A grain that moves unheard reports an envelope of 0, though its position goes on.
    EXPECT_EQ(0.0f, m->GetStream(0).Grains[0].LastEnvelope.load());
    for (float v : outputs.back())
        ASSERT_EQ(3.0f, v);
}

TEST_F(GranularTest, NoteOnAndAMapChangeClearThePlayingMarks)
{
    CSfzFile* first = Map(Sample(2000, Sine441));
    M* m = Make(64);
    // The mark is set by hand on the region, and the map reports itself active through it.
    // Starting a note has to clear both.
    RegionOf(first)->SetActive(true, false);
    ASSERT_TRUE(first->IsActive());
    m->NoteOn(60, 100);
    EXPECT_FALSE(RegionOf(first)->IsActive());
    EXPECT_FALSE(first->IsActive());
    CSfzFile* second = Map(Sample(2000, Ramp));
    RegionOf(second)->SetActive(true, false);
    // Here no note is started: noticing that the node has another map is enough to clear the marks
    // on the new one.
    m->UpdateParameters();
    EXPECT_FALSE(RegionOf(second)->IsActive());
}

TEST_F(GranularTest, ChangingTheMapResetsTheStreamsOntoTheNewRegion)
{
    CSfzFile* first = Map(Sample(20000, Sine441));
    SetUnit(N::kTiming, 1.0f);
    M* m = Make(64);
    m->NoteOn(60, 100);
    Run(m, 10);
    EXPECT_EQ(RegionOf(first), m->GetStream(0).Region);
    EXPECT_GT(m->GetClock(), 0);
    m->UpdateParameters();  // same map: nothing changes
    // Calling UpdateParameters with an unchanged map must not reset anything, or running grains
    // would be cut off at every update.
    EXPECT_EQ(10 * 64, m->GetClock());
    CSfzFile* second = Map(Sample(20000, Ramp));
    m->UpdateParameters();
    // A new map starts the streams afresh. Keeping the old grains would leave them reading regions
    // of a map that may go away.
    EXPECT_EQ(0, m->GetClock());
    EXPECT_EQ(RegionOf(second), m->GetFirstRegion());
    EXPECT_EQ(RegionOf(second), m->GetStream(0).Region);
    EXPECT_EQ(0, m->GetStream(0).SlotCount.load());
    Run(m, 10);
    EXPECT_EQ(RegionOf(second), m->GetStream(0).Grains[0].Region);
}
}  // namespace

namespace
{
TEST_F(GranularTest, LegatoKeepsGrainsAndClockAndPlayModeKeepsTheRegions)
{
    // Two regions: keys up to 64 play a sine, keys above a ramp.
    for (const char* path : {"/low.wav", "/high.wav"})
    {
        auto s = std::make_unique<CSampleData>(nullptr, 30000);
        // The second character of the path picks the waveform: l for the low sample, h for the
        // high one.
        for (int i = 0; i < 30000; ++i)
            s->GetSamples()[i] = path[1] == 'l' ? Sine441(i) : Ramp(i);
        // The library must hold the samples under the paths that the text below names, since the
        // map looks them up there.
        library.samples[path] = std::move(s);
    }
    maps.push_back(std::make_unique<CSfzFile>(&library, nullptr, false));
    CSfzFile* map = maps.back().get();
    const std::string text = "<group>\n<region> sample=/low.wav lokey=0 hikey=64 pitch_keycenter=60\n"
                             "<region> sample=/high.wav lokey=65 hikey=127 pitch_keycenter=72\n";
    map->Parse(text.c_str(), int32_t(text.size()));
    ASSERT_EQ(1, map->GetGroupCount());
    ASSERT_EQ(2, map->GetGroup(0)->GetRegionCount());
    const CSfzRegion* low = map->GetGroup(0)->GetRegion(0);
    const CSfzRegion* high = map->GetGroup(0)->GetRegion(1);
    ASSERT_NE(nullptr, low->GetSampleData());
    node->GetWaveformParameter()->SetResource(map);
    SetUnit(N::kTiming, 1.0f);
    SetUnit(N::kLength, 0.6f);

    CMidiLayer layer(0, Layer());
    // Only legato 0 restarts grains and clock on an overlapping note. With legato and play mode 1
    // the streams also keep their region, although the module's first region still changes to that
    // of the new note.
    const struct
    {
        int legato, playMode;
        bool reset, rebind;
    } cases[] = {
        {0, 0, true, true},
        {1, 0, false, true},
        {2, 0, false, true},
        {1, 1, false, false},
    };
    for (const auto& c : cases)
    {
        layer.GetSettings().legato = c.legato;
        layer.GetSettings().playMode = c.playMode;
        // Built by hand instead of through Make, because the module needs the layer to know the
        // legato and play mode settings.
        modules.push_back(std::make_unique<M>(node, kRate, nullptr, instance.get(), &layer, nullptr));
        M* m = modules.back().get();
        m->SetBlockLength(64);
        outputs.emplace_back(128, 0.0f);
        m->SetOutputBuffer(outputs.back().data(), false);
        m->NoteOn(60, 100);
        EXPECT_EQ(low, m->GetFirstRegion());
        Run(m, 40);
        const uint32_t seed = m->GetSeed();
        const int slots = m->GetStream(0).SlotCount.load();
        ASSERT_GT(slots, 0);
        m->NoteOn(80, 100);  // while the first is held
        EXPECT_EQ(high, m->GetFirstRegion());
        EXPECT_EQ(c.reset ? 0 : 40 * 64, m->GetClock()) << c.legato << c.playMode;
        EXPECT_EQ(c.reset ? 0 : slots, m->GetStream(0).SlotCount.load()) << c.legato << c.playMode;
        // Every stream takes one draw for its first-grain time; only a retrigger takes a new seed.
        uint32_t drawn = seed;
        for (int i = 0; i < 16; ++i)
            drawn = drawn * 196314165u + 907633515u;
        // Stepping the old seed 16 times, once per stream, must land on the current seed after a
        // legato note. After a retrigger it must not, as a new seed was taken.
        EXPECT_EQ(c.reset, drawn != m->GetSeed()) << c.legato << c.playMode;
        EXPECT_EQ(c.rebind ? high : low, m->GetStream(0).Region) << c.legato << c.playMode;
        if (!c.reset)
        {
            // Even where the stream has moved to the high region, a grain already playing stays
            // with the low one.
            EXPECT_EQ(low, m->GetStream(0).Grains[0].Region);
        }
        Run(m, 40);
        // A released note is played again from a fresh start in every mode.
        m->NoteOff(0);
        // No note is held any more, so there is nothing to continue from, and the clock returns to
        // 0 in the legato modes as well. Key 62 is in the low region.
        m->NoteOn(62, 100);
        EXPECT_EQ(0, m->GetClock()) << c.legato << c.playMode;
        EXPECT_EQ(low, m->GetStream(0).Region);
    }
}
}  // namespace

namespace
{
TEST_F(GranularTest, TheEditorReadsGrainsWhileBlocksRender)
{
    Map(Sample(20000, Sine441));
    SetInt(N::kStreams, 15);
    SetInt(N::kSlots, 7);
    SetUnit(N::kTiming, 1.0f);
    M* m = Make(64);
    m->NoteOn(60, 100);
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::atomic<int> most{0};
    // The editor's side: reads the list as the sample view does, as often as it can.
    std::thread editor([&] {
        M::SActiveGrain grains[M::kMaxActiveGrains];
        // Goes on until at least one read has happened, so the test holds even if all blocks are
        // rendered before this thread gets to run.
        while (!done.load() || reads.load() == 0)
        {
            const int n = m->GetActiveGrains(grains, M::kMaxActiveGrains);
            for (int k = 0; k < n; ++k)
                if (grains[k].frame < 0 || grains[k].frame >= 20000 || grains[k].level < 0.0f || grains[k].level > 1.0f)
                    ADD_FAILURE() << grains[k].frame << " " << grains[k].level;
            // Load and store are separate steps, which is enough because this thread is the only
            // writer of most.
            most.store(std::max(most.load(), n));
            reads.fetch_add(1);
        }
    });
    // The audio side: every block under the tree lock, as the instance renders.
    for (int b = 0; b < 400; ++b)
    {
        CLockScope scope(instance->GetTreeLock());
        M::RenderWrite(m);
    }
    done.store(true);
    // The join comes before the counters are checked, so both hold their final values.
    editor.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_LE(most.load(), M::kMaxActiveGrains);
}
}  // namespace

namespace
{
TEST_F(GranularTest, RateModeAndLengthKeytrackSetIntervalAndLength)
{
    Map(Sample(50000, Sine441));
    SetUnit(N::kLength, 0.5f);
    const int32_t plain = int32_t(M::GrainLengthMs(0.5f) * 44100.0f * 0.001f);
    // Root note 0 means the region's own key centre, 60 here. With the root given as 48, note 72
    // is 24 keys up and the length is quartered; note 48 against the centre 60 doubles it.
    const struct
    {
        int mode;
        float timing;
        bool keytrack;
        int rootNote, note;
        int64_t interval;  // to the second grain; -1: the density interval of the length
        float lengthRatio;
    } cases[] = {
        {1, 1.0f, false, 0, 60, 441, 1.0f},      // 100 Hz
        {1, 0.0f, false, 0, 60, 441000, 1.0f},   // 0.01 Hz read as at least 0.1 Hz
        {0, 1.0f, true, 0, 72, -1, 0.5f},        // an octave above the region's root: half as long
        {0, 1.0f, true, 48, 72, -1, 0.25f},      // two octaves above the given root
        {0, 1.0f, true, 0, 48, -1, 2.0f},
    };
    for (const auto& c : cases)
    {
        SetInt(N::kTimingMode, c.mode);
        SetUnit(N::kTiming, c.timing);
        SetInt(N::kLengthKeytrack, c.keytrack ? 1 : 0);
        SetInt(N::kRootNote, c.rootNote);
        M* m = Make(64);
        m->NoteOn(int16_t(c.note), 100);
        M::RenderWrite(m);
        const SGrainSlot& g = m->GetStream(0).Grains[0];
        const int64_t len = g.EndTime - g.StartTime;
        EXPECT_NEAR(double(plain) * c.lengthRatio, double(len), 1.0) << c.mode << " " << c.note;
        // Never less than a block away.
        const int64_t expect = c.interval > 0 ? c.interval : std::max<int64_t>(64, int64_t(double(float(len) / 31.0f)));
        EXPECT_NEAR(double(expect), double(m->GetStream(0).NextGrainTime), 1.0) << c.mode << " " << c.note;
    }
}
}  // namespace

namespace
{
// The advance taken frame by frame from its definition: one sample counted, at most one segment
// moved on, and the position checked against the bounds, on every frame.
void AdvanceFrameByFrame(SGrainSlot& s, int n, float e0, float e1)
{
    int32_t inc = TruncToInt(s.Direction * s.Rate * e0 * 65536.0f);
    const int32_t inc1 = TruncToInt(s.Direction * s.Rate * e1 * 65536.0f);
    const int32_t dInc = static_cast<int32_t>((static_cast<int64_t>(inc1) - inc) / n);
    int64_t pos = s.Position.load();
    for (int f = 0; f < n; ++f)
    {
        ++s.Elapsed;
        // At most one segment is left per frame, so a length of 0 or less still takes one sample.
        // The surplus is carried on: leaving an empty segment at a count of 1 starts the next one
        // at 1. The tail is not left again.
        if (s.Segment < SGrainSlot::kTail && s.Elapsed >= s.Segments[s.Segment].Length)
        {
            s.Elapsed -= s.Segments[s.Segment].Length;
            if (++s.Segment >= SGrainSlot::kTail)
                s.State.store(SGrainSlot::kFree);
        }
        // The position is checked before it moves. A grain whose last step of a block carries it
        // over a bound is therefore freed on the first frame of the next block.
        if (pos < s.StartBound || pos >= s.EndBound)
            s.State.store(SGrainSlot::kFree);
        pos += inc;
        inc += dInc;
    }
    s.Position.store(pos);
}
} // namespace

TEST(GrainRenderer, AdvanceMatchesTheFrameByFrameTiming)
{
    struct SCase
    {
        float rate, direction, e0, e1;
        int64_t start, low, high;
        int32_t lengths[4];
        int32_t segment, elapsed;
    };
    const int64_t k = int64_t(1) << 16;
    // The third case turns round inside a block. With 255 frames it climbs about 127 frames from
    // 500, passes the bound at 600 and comes back near 500, so looking at the block's end position
    // alone would miss that it left its range.
    const SCase cases[] = {
        {1.0f, 1.0f, 1.0f, 1.0f, 100 * k, 0, 10000 * k, {10, 40, 30, 20}, 0, 0},
        {1.5f, -1.0f, 0.8f, 1.3f, 3000 * k, 0, 10000 * k, {0, 63, 2, -1}, 1, 0},
        {2.0f, 1.0f, 1.0f, -1.0f, 500 * k, 400 * k, 600 * k, {5, 5, 5, 5}, 0, 3},  // turns round
        {1.0f, 1.0f, 3.0f, 3.0f, 500 * k, 0, 700 * k, {1000, 1000, 1000, 1000}, 2, 999},  // runs out of bounds
        {1.0f, -1.0f, 1.0f, 1.0f, 40 * k, 50 * k, 700 * k, {1000, 1000, 1000, 1000}, 0, 0},  // starts out of bounds
        {0.0f, 1.0f, 1.0f, 1.0f, 0, 0, 1, {1, 1, 1, 1}, 0, 0},
        {0.7f, 1.0f, 0.1f, -0.05f, 200 * k + 123, 200 * k, 200 * k + 4000, {7, 0, 0, 9}, 3, 8},
    };
    for (const SCase& c : cases)
        for (int n : {1, 7, 32, 64, 255})
        {
            SGrainSlot a, b;
            for (SGrainSlot* s : {&a, &b})
            {
                s->Rate = c.rate;
                s->Direction = c.direction;
                s->Position.store(c.start);
                s->StartBound = c.low;
                s->EndBound = c.high;
                // Timing depends on the lengths alone, so shapes and weights stay unset and the
                // tables need not be built.
                for (int i = 0; i < 4; ++i)
                    s->Segments[i].Length = c.lengths[i];
                s->Segment = c.segment;
                s->Elapsed = c.elapsed;
                s->State.store(SGrainSlot::kActive);
            }
            // Twelve blocks carry on after many of the grains have ended, so the advance also has
            // to agree on slots that are already free.
            for (int block = 0; block < 12; ++block)
            {
                AdvanceGrainSlot(a, n, c.e0, c.e1);
                AdvanceFrameByFrame(b, n, c.e0, c.e1);
                const auto at = [&] { return "case " + std::to_string(&c - cases) + " n " + std::to_string(n) + " block " + std::to_string(block); };
                ASSERT_EQ(a.Position.load(), b.Position.load()) << at();
                ASSERT_EQ(a.Segment, b.Segment) << at();
                ASSERT_EQ(a.Elapsed, b.Elapsed) << at();
                ASSERT_EQ(a.IsActive(), b.IsActive()) << at();
            }
        }
}
