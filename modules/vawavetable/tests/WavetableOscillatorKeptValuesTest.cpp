// The wavetable oscillator keeps what its unison voices' queries give between blocks. Checked
// bit for bit against an uncached render that asks the oscillator base voice by voice, every
// block, while parameters, the unison count, the chord mode, the curves, the wavetable, the
// sample rate and modulation (with smoothing) change between blocks, and across retriggers
// and idle blocks.
#include "modules/vawavetable/WavetableOscillator.h"
#include "modules/vawavetable/WavetableOscillatorChunkInstance.h"
#include "modules/vawavetable/WavetableRender.h"
#include "modules/vawavetable/tests/WavetableTestSupport.h"

#include "dsp/DspTables.h"
#include "dsp/SimdDispatch.h"
#include "engine/MidiEvents.h"
#include "foundation/Numeric.h"
#include "modules/oscillators/OscillatorMath.h"
#include "modules/oscillators/OscillatorTables.h"
#include "presettree/ChunkFactory.h"
#include "presettree/ParameterMetadata.h"
#include "presettree/tests/TreeFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
using W = CWavetableOscillatorChunkInstance;
using N = CBaseOscillatorChunkInstance;
using namespace wttest;

constexpr int kRate = 48000;

// Deriving gives the test access to the protected state and queries of the oscillator. Both sides
// of a comparison are probes: one runs the oscillator's own callback, the other RenderUncached or
// AdvanceIdleUncached, which write out the same arithmetic with no kept values.
class CProbe : public CWavetableOscillator
{
public:
    using CWavetableOscillator::CWavetableOscillator;

    // Only the pointer is stored, so the values must outlive the probe. The test rewrites the
    // floats behind it between blocks, and both sides then read the same new numbers.
    void UseSources(SModulationValues* values) { m_modulationValues = values; }
    // Sets the size together with its reciprocal, because the render reads both and they must
    // agree. n must not be zero.
    void SetBlock(int n)
    {
        m_blockSize = n;
        m_reciprocalBlockSize = 1.0f / static_cast<float>(n);
    }
    // Everything that runs on from block to block and was drawn at random.
    void CopyRunningState(const CProbe& o)
    {
        // Each probe is constructed separately, so its random draws differ. Without this copy the
        // two sides would start from different state and no bitwise comparison could hold. The
        // generator is copied too, so that later draws also match.
        m_unison = o.m_unison;
        for (int i = 0; i < kMaxUnisonVoices; ++i)
            m_driftGenerators[i] = o.m_driftGenerators[i];
        m_ownRandom = o.m_ownRandom;
    }

    // The plain render with every value asked of the oscillator base, voice by voice.
    void RenderUncached(bool add)
    {
        // Pitch and drift are brought up to date once per block, ahead of the queries below. Drift
        // carries state from block to block, so a second call, or one per voice, would part the
        // two sides.
        UpdatePitch();
        UpdateDrift();
        N* node = GetOscillatorNode();
        const bool bypassed = node->GetParameter(N::kBypass)->IsOn();
        // A bypassed block takes a volume of 0 without asking for the modulated value.
        const float volume = bypassed ? 0.0f : ModulatedValue(node->GetModulateable(N::kVolume));
        const float multiplier = GetPitchMultiplier();
        const float depth = ModulatedValue(node->GetModulateable(N::kDriftAmount)) * m_driftScale;
        CVelmoraWavetable* table = GetWavetable();
        // The list stays empty when there is no table or it has no frames, and the input then gets
        // a null pointer. Otherwise the input points into this vector, so it has to live until the
        // voice loop ends.
        const std::vector<const float*> frames =
            table && GetFrameCount() > 0 ? FrameList(*table) : std::vector<const float*>();
        SWavetableVoiceInput in;
        in.frameCount = GetFrameCount();
        in.frameTables = frames.empty() ? nullptr : frames.data();
        in.bypassedOrIdle = bypassed;
        in.frames = m_blockSize;
        in.inverseFrames = m_reciprocalBlockSize;
        // m_unisonCount holds one less than the number of voices: a stored 15 means 16 voices,
        // which is why the loop below runs up to and including it.
        in.unisonCount = m_unisonCount + 1;
        for (int j = 0; j <= m_unisonCount; ++j)
        {
            // Level and shape are looked up by this source index, while pan, detune, tone and
            // frame position are asked by the voice number itself.
            const int src = GetSourceIndex(j);
            // With add false, voice 0 replaces what the buffer holds and the voices after it are
            // summed on top. With add true, voice 0 is summed as well.
            in.add = j > 0 || add;
            // The brackets matter: float products round differently when grouped differently, and
            // the result is compared bit for bit.
            in.gain = GetVoiceUnisonGain(j) * (GetVoiceLevel(src) * volume);
            in.pan = GetVoicePan(j);
            // The mask keeps the index within 0 to 127, so 130 would read entry 2. This product
            // stays in float. At 48000 Hz a table entry of 1 gives about 0.91875.
            const float base =
                HarmonicRatioTable[node->GetChordRatioIndex(j) & 127] * m_reciprocalSampleRate * 44100.0f;
            // The factors are multiplied in double and narrowed to float once at the end.
            // Narrowing earlier or reordering them could change the last bit and fail the
            // comparison.
            in.ratio = static_cast<float>(static_cast<double>(base) * GetVoicePitchRatio(j) *
                                          static_cast<double>(GetVoiceDetune(j, depth)) *
                                          static_cast<double>(multiplier));
            in.tone = GetVoiceN1(j);
            in.amount = GetVoiceR1(j);
            in.shapeType = node->GetShapeType(src);
            in.framePosition = GetFramePosition(j);
            RenderWavetableVoice<kWavetableFreePhase, kWavetablePlainRead, false>(in, m_unison, j, m_output);
        }
    }

    // The idle advance with every value asked voice by voice.
    void AdvanceIdleUncached()
    {
        // The qualified call runs the base class version and skips any override, so the reference
        // does not go through the idle advance it is meant to check. The block size is read after
        // it.
        CMIDISynth::UpdateBlockSize();
        N* node = GetOscillatorNode();
        const int32_t n = m_blockSize;
        const int count = GetUnisonVoiceCount();
        const float depth = ModulatedValue(node->GetModulateable(N::kDriftAmount)) * m_driftScale;
        UpdateDrift();
        for (int u = 0; u < count; ++u)
        {
            const float a = HarmonicRatioTable[node->GetChordRatioIndex(u) & 127] * m_reciprocalSampleRate * 44100.0f;
            const double b =
                static_cast<double>(a) * GetVoicePitchRatio(u) * static_cast<double>(GetVoiceDetune(u, depth));
            // The factor 65536 gives a phase step with 16 fractional bits, and truncation drops
            // the rest: a ratio of 0.91875 becomes 60211.2 and then 60211. Unlike the render, this
            // product has no pitch multiplier.
            AdvanceIdlePhase(m_unison, u, TruncToInt(static_cast<float>(b) * 65536.0f), n);
        }
    }
};

// One oscillator on its own node for each render: modulation smoothing lives in the node's
// parameters, so the two must not share them.
struct SSide
{
    // A plain pointer that DropSides releases by hand. It has to stay valid for as long as osc
    // exists, since the probe is built on it.
    W* node = nullptr;
    std::unique_ptr<CProbe> osc;
    // The oscillator writes here through a raw pointer given in Make, so the vector must not be
    // resized while osc is in use.
    std::vector<float> out;
};

class WavetableOscillatorKeptValuesTest : public treetest::TreeTest
{
public:
    void SetUp() override
    {
        treetest::TreeTest::SetUp();
        BuildStaticTables();
        SetWaveTableManager(&library);
        // Seven frames here against three in the second table, so swapping them changes the frame
        // count as well as the contents.
        first = MakeWavetable(library, {Saw(), Sine(1), Sine(3, 0.5), Sine(2), Saw(), Sine(5, 0.3), Sine(1)});
        second = MakeWavetable(library, {Sine(2), Saw(), Sine(7, 0.4)});
        // Every slot first points at source 0, so none is left null. The next loop then gives the
        // first kSources slots a value of their own.
        for (float*& p : sources.values)
            p = &sourceValues[0];
        for (int i = 0; i < kSources; ++i)
            sources.values[i] = &sourceValues[i];
    }
    // Takes things down in reverse order of use: the sides that hold the wavetables, then the
    // wavetables, then the global pointer to the library, which is a member and still exists here.
    void TearDown() override
    {
        DropSides();
        first.reset();
        second.reset();
        SetWaveTableManager(nullptr);
        treetest::TreeTest::TearDown();
    }
    // Two nodes as the preset holds them, each with the first wavetable.
    void BuildSides()
    {
        // The previous case may have left its moving source values behind, and each case has to
        // start from the same state.
        for (float& v : sourceValues)
            v = 0.0f;
        for (SSide* s : {&cached, &reference})
        {
            CParameterChunk* d = GetParameterMetadata("Velmora3")->FindChunk("Wavetable Oscillator");
            ASSERT_NE(nullptr, d);
            s->node = dynamic_cast<W*>(
                CreateChunkInstanceOfType(CT_WAVETABLE_OSCILLATOR, d, nullptr, "ow1", "Wavetable 1", "WT1", 0, nullptr));
            ASSERT_NE(nullptr, s->node);
            s->node->ResetToDefaults(true);
            s->node->SetSmoothingTable(smoothing);
            s->node->GetWavetableParameter()->SetResource(first.get(), true);
        }
    }
    // The oscillator goes before the node it was built on, and the node gives up its wavetable
    // before being released. Clearing the pointer makes a repeated call harmless, which the tests
    // rely on as they call this before every case and again in TearDown.
    void DropSides()
    {
        for (SSide* s : {&cached, &reference})
        {
            s->osc.reset();
            if (s->node)
            {
                s->node->GetWavetableParameter()->SetResource(nullptr, true);
                s->node->Release();
                s->node = nullptr;
            }
        }
    }
    // The value is set as pending and applied at once, on both nodes, so it is in place before the
    // UpdateParameters call of the next block.
    void SetRaw(const char* key, int32_t raw)
    {
        for (SSide* s : {&cached, &reference})
        {
            CParameter* p = s->node->FindParameter(key);
            ASSERT_NE(nullptr, p) << key;
            p->SetPendingValue(raw);
            p->ApplyPendingValue();
        }
    }
    // Full scale is 16256, which is 127 shifted left by 7. So 1.0 gives 16256, 0.5 gives 8128, and
    // 0.3 gives 4876.8, rounded to 4877.
    void SetUnit(const char* key, float v) { SetRaw(key, static_cast<int32_t>(std::lround(v * 16256.0f))); }
    // A step sits seven bits up in the raw value: step 15 becomes 1920.
    void SetStep(const char* key, int32_t step) { SetRaw(key, step << 7); }
    // An additive routing from source `source` with smoothing entry 1.
    void Modulate(const char* key, int source)
    {
        for (SSide* s : {&cached, &reference})
        {
            auto* p = dynamic_cast<CModulateableParameter*>(s->node->FindParameter(key));
            ASSERT_NE(nullptr, p) << key;
            // The source is passed one up and in the same shifted form as a step, so source 0
            // becomes 128 and source 7 becomes 1024.
            ASSERT_TRUE(p->InsertModulation(p->GetModulationCount(), 8192 + 3000, (source + 1) * 128, 0, 8 * 1024,
                                            128, 0, 128));
        }
    }
    void Hold(CVelmoraWavetable* t)
    {
        for (SSide* s : {&cached, &reference})
            s->node->GetWavetableParameter()->SetResource(t, true);
    }
    // Needs the nodes from BuildSides. The buffer has two floats per frame. The running state is
    // copied last, once both probes exist and before a note or block can move either of them on.
    void Make(int block)
    {
        for (SSide* s : {&cached, &reference})
        {
            s->osc = std::make_unique<CProbe>(s->node, kRate, nullptr, nullptr, nullptr, nullptr);
            s->out.assign(2 * static_cast<size_t>(block), 0.0f);
            s->osc->SetOutputBuffer(s->out.data(), false);
            s->osc->SetBlock(block);
            s->osc->UseSources(&sources);
        }
        reference.osc->CopyRunningState(*cached.osc);
    }
    void NoteOn(int16_t note)
    {
        cached.osc->NoteOn(note, 100);
        reference.osc->NoteOn(note, 100);
    }
    // One block as a voice runs it: parameters, then the render (or the idle advance).
    void Block(bool idle)
    {
        cached.osc->UpdateParameters();
        reference.osc->UpdateParameters();
        if (idle)
        {
            // Neither path writes the output buffer in this branch, so after an idle block the
            // caller compares the render state instead.
            cached.osc->UpdateBlockSize();
            reference.osc->AdvanceIdleUncached();
            return;
        }
        cached.osc->RunRenderCallback(false);
        reference.osc->RenderUncached(false);
    }

    static constexpr int kSources = 8;
    // Declared before the wavetables made from it, so it is destroyed after them.
    CWaveTableManager library;
    Wavetable first, second;
    float sourceValues[kSources] = {};
    SModulationValues sources{};
    // The nodes are handed this array by pointer. Modulate picks entry 1, the 0.75.
    const float smoothing[4] = {0.0f, 0.75f, 0.9f, 0.5f};
    SSide cached, reference;
};

struct SCase
{
    // Not just a label: the first test runs idle blocks for a case whose name contains "idle", so
    // renaming a case can change what it covers.
    const char* name;
    // The number of voices. The parameter is set to one less.
    int unison;
    int block;
    // Changes made before block b (both sides).
    std::function<void(WavetableOscillatorKeptValuesTest&, int)> change;
};

} // namespace

// Each case builds a fresh pair of sides, applies the same changes to both before a block, runs
// that block both ways and compares bytes. A kept value that outlives the change that should have
// replaced it shows up as a difference in that block.
TEST_F(WavetableOscillatorKeptValuesTest, KeptValuesRenderAsTheVoiceByVoiceQueries)
{
    using T = WavetableOscillatorKeptValuesTest;
    // Gives each source its own sine over the block number, between -1 and 1, so the sources move
    // in every block and differ from one another.
    auto sourcesMove = [](T& t, int b) {
        for (int i = 0; i < kSources; ++i)
            t.sourceValues[i] = static_cast<float>(std::sin(0.7 * b + 1.3 * i));
    };
    const SCase cases[] = {
        {"steady", 16, 32, [](T&, int) {}},
        {"level, pan and spreads move between blocks", 16, 32,
         [](T& t, int b) {
             // The changes come in groups a few blocks apart, so the block number in a failure
             // points to the group whose kept values went stale.
             if (b == 5)
             {
                 t.SetUnit("mx", 0.3f);
                 t.SetUnit("a1", 0.2f);
                 t.SetUnit("ps", 0.8f);
             }
             if (b == 9)
             {
                 t.SetUnit("n1", 0.7f);
                 t.SetUnit("ts", 0.4f);
                 t.SetUnit("r1", 0.9f);
                 t.SetUnit("pr", 0.3f);
                 t.SetStep("g1", 15);
             }
             if (b == 13)
             {
                 t.SetUnit("ns", 0.9f);
                 t.SetUnit("wi", 0.2f);
                 t.SetUnit("xs", 0.5f);
                 t.SetStep("xt", 1);
             }
             if (b == 17)
             {
                 t.SetStep("um", 3);
                 t.SetUnit("dr", 0.6f);
             }
             if (b == 21)
             {
                 t.SetRaw("sc", 7 << 10);
                 t.SetRaw("pc", 3 << 10);
                 t.SetRaw("mc", 12 << 10);
                 t.SetStep("ut", 1);
                 t.SetStep("xt", 0);
             }
             if (b == 25)
                 t.SetUnit("wi", 0.95f);
         }},
        {"unison count changes", 16, 16,
         [](T& t, int b) {
             // Steps 3, 0, 8 and 15 give 4, 1, 9 and 16 voices. Shrinking and then growing brings
             // back voices that sat out for several blocks, whose kept values may no longer be
             // right.
             if (b == 6)
                 t.SetStep("nv", 3);
             if (b == 12)
                 t.SetStep("nv", 0);
             if (b == 18)
                 t.SetStep("nv", 8);
             if (b == 24)
                 t.SetStep("nv", 15);
         }},
        {"retriggered notes", 16, 32,
         [](T& t, int b) {
             if (b == 10)
                 t.NoteOn(64);
             if (b == 12)
                 t.SetUnit("p1", 0.4f);
             if (b == 20)
                 t.NoteOn(45);
         }},
        {"wavetable and sample rate change", 8, 64,
         [](T& t, int b) {
             if (b == 8)
                 t.Hold(t.second.get());
             // The rate belongs to the oscillator and not to the node's parameters, so it changes
             // without any parameter moving. The ratio base for a table entry of 1 goes from
             // 0.91875 to 1.
             if (b == 14)
                 for (SSide* s : {&t.cached, &t.reference})
                     s->osc->SetSampleRate(44100);
             if (b == 20)
                 t.Hold(t.first.get());
         }},
        {"modulated with smoothing", 16, 32,
         [sourcesMove](T& t, int b) {
             // The routings arrive while the note is sounding. The source comes from the key's two
             // characters, which spreads the keys over the sources: "mx" gives (109 + 120) % 8 =
             // 5.
             if (b == 3)
                 for (const char* key : {"mx", "a1", "ps", "ns", "n1", "ts", "r1", "pr", "wi", "xs"})
                     t.Modulate(key, (key[0] + key[1]) % kSources);
             sourcesMove(t, b);
         }},
        {"modulated in part, unison and idle blocks", 12, 32,
         [sourcesMove](T& t, int b) {
             // Only two parameters are modulated, so values that move in every block sit beside
             // values that stay put. The later step of 5 cuts the voices from 12 to 6.
             if (b == 4)
             {
                 t.Modulate("wi", 1);
                 t.Modulate("a1", 2);
             }
             if (b == 15)
                 t.SetStep("nv", 5);
             sourcesMove(t, b);
         }},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // BuildSides overwrites the node pointers, so the last case's sides have to be released
        // first.
        DropSides();
        BuildSides();
        SetStep("nv", c.unison - 1);
        SetUnit("ns", 0.4f);
        SetUnit("xs", 0.3f);
        SetUnit("wi", 0.45f);
        SetUnit("dr", 0.3f);
        SetStep("xt", 1);
        Make(c.block);
        NoteOn(57);
        for (int b = 0; b < 30; ++b)
        {
            c.change(*this, b);
            // Blocks 6, 13, 20 and 27 are idle. The last block, 29, is not, so the peak check
            // below looks at a rendered block.
            const bool idle = std::string(c.name).find("idle") != std::string::npos && b % 7 == 6;
            Block(idle);
            if (idle)
            {
                ASSERT_EQ(0, std::memcmp(&cached.osc->GetRenderState(), &reference.osc->GetRenderState(),
                                         sizeof(SUnisonRenderState)))
                    << "idle block " << b;
                continue;
            }
            ASSERT_EQ(0, std::memcmp(cached.out.data(), reference.out.data(), sizeof(float) * cached.out.size()))
                << "block " << b;
        }
        // Two silent buffers would also compare equal, so this makes sure there was sound to
        // compare.
        float peak = 0.0f;
        for (float v : cached.out)
            peak = std::max(peak, std::fabs(v));
        EXPECT_GT(peak, 0.0f) << "the last block sounds";
    }
}

// Whole frames read side by side against the one-voice render, on both instruction sets, while
// the stack's inputs move block by block: the detune spread, drift, the pitch, the tone (band
// glides), the frame (the voices that move read two frames on their own), a shape the
// side-by-side loop does not take, the unison count, and bypassed blocks.
TEST_F(WavetableOscillatorKeptValuesTest, WholeFramesSideBySideRenderAsTheOneVoiceRender)
{
    using T = WavetableOscillatorKeptValuesTest;
    const SCase cases[] = {
        {"steady", 16, 32, [](T&, int) {}},
        {"two voices", 2, 32, [](T&, int) {}},
        {"detune spread and pitch every block", 16, 32,
         [](T& t, int b) {
             t.SetUnit("ns", 0.1f + 0.05f * static_cast<float>(b));
             t.SetUnit("ct", 0.5f + 0.003f * static_cast<float>(b));
         }},
        {"drift and tone", 11, 48,
         [](T& t, int b) {
             t.SetUnit("dr", 0.9f);
             t.SetUnit("ds", 1.0f);
             t.SetUnit("n1", 0.3f + 0.02f * static_cast<float>(b));
         }},
        {"frames move, a shape of its own, bypass", 16, 32,
         [](T& t, int b) {
             // Runs at blocks 2, 8, 14 and 20, giving 0.2, 0.8, 0.5 and 0.2. Block 14 is also
             // bypassed, so one frame move falls within the bypass.
             if (b % 6 == 2)
                 t.SetUnit("wi", 0.1f * static_cast<float>(b % 9));
             // The other shape lasts for block 9 alone, so the render has to switch away and back
             // with phases intact.
             t.SetStep("g1", b == 9 ? 15 : 0);
             t.SetStep("bp", b == 13 || b == 14 ? 1 : 0);
         }},
        {"unison count changes", 16, 16,
         [](T& t, int b) {
             if (b == 6)
                 t.SetStep("nv", 4);
             if (b == 12)
                 t.SetStep("nv", 0);
             if (b == 18)
                 t.SetStep("nv", 9);
         }},
    };
    // The level is shared by the whole process, so it is saved here and put back at the end for
    // the tests that follow.
    const ESimdLevel before = GetSimdLevel();
    std::vector<ESimdLevel> levels{ESimdLevel::Sse2};
    // The AVX2 pass is added only where the processor has it. Elsewhere the test covers SSE2
    // alone.
    if (IsAvx2Available())
        levels.push_back(ESimdLevel::Avx2);
    for (ESimdLevel level : levels)
    {
        // Set before the sides are built, so both renders of a pair run at the same level.
        SetSimdLevelForTesting(level);
        for (const SCase& c : cases)
        {
            SCOPED_TRACE(std::string(c.name) + " " + GetSimdLevelName(level));
            DropSides();
            BuildSides();
            SetStep("nv", c.unison - 1);
            SetUnit("ns", 0.4f);
            SetUnit("xs", 0.6f);
            SetUnit("wi", 0.45f);
            SetStep("xt", 0);
            Make(c.block);
            NoteOn(57);
            for (int b = 0; b < 24; ++b)
            {
                c.change(*this, b);
                Block(false);
                ASSERT_EQ(0, std::memcmp(cached.out.data(), reference.out.data(), sizeof(float) * cached.out.size()))
                    << "block " << b;
                // The running state is compared after every block as well as the output. In a
                // bypassed block the volume is 0, so a wrong phase would hardly show in the
                // samples but does show here.
                ASSERT_EQ(0, std::memcmp(&cached.osc->GetRenderState(), &reference.osc->GetRenderState(),
                                         sizeof(SUnisonRenderState)))
                    << "block " << b;
            }
            float peak = 0.0f;
            for (float v : cached.out)
                peak = std::max(peak, std::fabs(v));
            EXPECT_GT(peak, 0.0f) << "the last block sounds";
        }
    }
    SetSimdLevelForTesting(before);
}
