// Idle voices at rest (counting their blocks and handing them to their modules when they wake)
// against idle voices that run every block whole: each idle state of the table is played twice
// through an instance on the initial preset, once with resting allowed and once without, while
// what the rest depends on moves under it (the oscillator's drift rate, unison count and detune
// spread, the sub-block size, a waveform switch). Every block must give the same bits, and so
// must the chord that finally wakes every voice: with the voice mode "vall" off its phases run
// on from wherever the idle blocks left them, so a phase stepped wrongly while resting is heard.
// Factory sounds on the additive and vector oscillators (eight or four sources, each its own
// waveform, harmonic and detune) are played the same way, with edits of their own.
// Drift is off (its generators' seeds come from the process-wide sequence, which the wave
// library's worker also draws from), as in the envelopes' steady-path test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/ComplexMidiSynth.h"
#include "engine/MidiLayer.h"
#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "engine/tests/EngineTestSupport.h"
#include "foundation/Random.h"
#include "modules/modulators/ADSREnvelopeChunkInstance.h"
#include "modules/modulators/ADSREnvelopeGenerator.h"
#include "modules/modulators/LFOChunkInstance.h"
#include "modules/modulators/ModulatorOscillator.h"
#include "modules/oscillators/AdditiveOscillatorChunkInstance.h"
#include "modules/oscillators/BasicOscillator.h"
#include "modules/oscillators/BasicOscillatorChunkInstance.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ModulationMatrix.h"
#include "testsupport/AllocationCounter.h"

namespace
{
using E = CADSREnvelopeChunkInstance;
using B = CBasicOscillatorChunkInstance;

constexpr int kRate = 48000;
constexpr int kHostBlock = 256;
constexpr int kSubBlock = 32;
constexpr int kBlocks = 260;
constexpr int kWakeBlock = 230;

uint32_t Bits(float x)
{
    uint32_t b;
    std::memcpy(&b, &x, 4);
    return b;
}

SMidiEvent Midi(uint8_t status, uint8_t data1, uint8_t data2)
{
    SMidiEvent e{};
    e.status = status;
    e.data1 = data1;
    e.data2 = data2;
    return e;
}

struct SPlay
{
    CMidiSynthPlugin* synth;
    CMasterChunkInstance* root;
    std::vector<SMidiEvent>* events;
    void Chord(uint8_t status, uint8_t first, int count, uint8_t velocity)
    {
        for (int n = 0; n < count; ++n)
            events->push_back(Midi(status, static_cast<uint8_t>(first + 3 * n), velocity));
    }
    void Step(const char* path, int32_t step)
    {
        CParameter* p = root->FindParameter(path);
        ASSERT_NE(nullptr, p) << path;
        p->SetIntValue(step);
    }
    void Unit(const char* path, float unit)
    {
        CParameter* p = root->FindParameter(path);
        ASSERT_NE(nullptr, p) << path;
        p->SetValue(unit, false, true);
    }
};

struct SAction
{
    int block;
    std::function<void(SPlay&)> run;
};

struct SIdleCase
{
    const char* name;
    // Before playback starts (under the tree lock).
    std::function<void(SPlay&)> setUp;
    // How the voices came to be idle (notes before the edits below).
    std::vector<SAction> notes;
    // Whether the unplayed voices or the ended ones must have rested.
    bool rests;
    // Whether every voice rests at once for long stretches, so that the layer counts for all.
    bool allRest = false;
};

// What moves under the idle voices, the same for every case, then the chord that wakes them all.
std::vector<SAction> Edits()
{
    return {
        {70, [](SPlay& p) { p.Unit("L1.M.ob1.ds", 0.8f); }},
        {95, [](SPlay& p) { p.Step("L1.M.ob1.nv", 3); }},
        {120, [](SPlay& p) { p.Unit("L1.M.ob1.ns", 0.6f); }},
        {140, [](SPlay& p) { p.Unit("L1.M.ob1.pb", 0.4f); }},
        {160, [](SPlay& p) { p.synth->SetBlockSize(kHostBlock, 16); }},
        {185, [](SPlay& p) { p.Step("L1.M.ob1.um", 2); }},
        // Controllers after many still blocks: pitch bend up, then the modulation wheel.
        {200, [](SPlay& p) { p.events->push_back(Midi(0xE0, 0, 100)); }},
        {210, [](SPlay& p) { p.events->push_back(Midi(0xB0, 1, 90)); }},
        {kWakeBlock, [](SPlay& p) { p.Chord(0x90, 40, 16, 90); }},
    };
}

const std::vector<SIdleCase>& Cases()
{
    static const std::vector<SIdleCase> cases = {
        {"never played", nullptr, {}, true, true},
        {"released and decayed",
         nullptr,
         {{5, [](SPlay& p) { p.Chord(0x90, 48, 6, 100); }}, {20, [](SPlay& p) { p.Chord(0x80, 48, 6, 0); }}},
         true, true},
        {"sustain held at zero level",
         [](SPlay& p) {
             auto* amp = dynamic_cast<E*>(p.root->GetLayerNode(0)->GetSources()->FindChild("ae1"));
             ASSERT_NE(nullptr, amp);
             amp->GetParameter(E::kSustainLevel)->SetIntValue(0);
         },
         // Held throughout: these voices sound (silently) and never rest; the others do.
         {{5, [](SPlay& p) { p.Chord(0x90, 48, 4, 100); }}},
         true},
        {"one voice sounding among resting ones",
         nullptr,
         {{5, [](SPlay& p) { p.Chord(0x90, 60, 1, 100); }}, {80, [](SPlay& p) { p.Chord(0x80, 60, 1, 0); }}},
         true},
        {"modulation wheel on the oscillator's pitch",
         [](SPlay& p) {
             CParameter* tune = p.root->FindParameter("L1.M.ob1.ct");
             ASSERT_NE(nullptr, tune);
             SRoutingValues routing;
             routing.source = (2 + 1) * 128; // controller 1 in a layer's numbering
             routing.depth = 8192 + 4000;
             ASSERT_GE(p.root->AddModulation(tune, routing, false, false), 0);
         },
         {{5, [](SPlay& p) { p.Chord(0x90, 48, 3, 100); }}, {20, [](SPlay& p) { p.Chord(0x80, 48, 3, 0); }}},
         true},
        {"free-running LFO on the idle voices",
         [](SPlay& p) {
             CLayerChunkInstance* layer = p.root->GetLayerNode(0);
             layer->GetSources()->SetItemsFromKeyList("ae1,ae2,vl1", false);
             layer->GetSources()->ApplyPendingValues();
             auto* lfo = dynamic_cast<CLFOChunkInstance*>(layer->GetSources()->FindChild("vl1"));
             ASSERT_NE(nullptr, lfo);
             lfo->ResetToDefaults(true);
             lfo->GetParameter(CLFOChunkInstance::kTrigger)->SetIntValue(2);
             lfo->GetParameter(CLFOChunkInstance::kRate)->SetIntValue(90);
             CParameter* cutoff = p.root->FindParameter("L1.M.fs1.cf");
             ASSERT_NE(nullptr, cutoff);
             SRoutingValues routing;
             routing.source = (lfo->GetSourceIndex() + 1) * 128;
             routing.depth = 8192 + 3000;
             ASSERT_GE(p.root->AddModulation(cutoff, routing, false, false), 0);
         },
         {{5, [](SPlay& p) { p.Chord(0x90, 48, 6, 100); }}, {20, [](SPlay& p) { p.Chord(0x80, 48, 6, 0); }}},
         true},
    };
    return cases;
}

struct SRun
{
    std::vector<std::vector<uint32_t>> blocks;
    int64_t restingVoiceBlocks = 0;
    int64_t allocations = 0;
    uint64_t sharedRestBlocks = 0;
};

SRun Play(const SIdleCase& c, bool restAllowed)
{
    CComplexMidiSynth::SetIdleRestAllowed(restAllowed);
    VelmoraSeedRandom(1);
    SRun run;
    CMidiSynthPlugin synth(nullptr, kRate, 0);
    std::vector<SMidiEvent> events;
    SPlay play{&synth, synth.GetRoot(), &events};
    if (!play.root || !play.root->GetLayerNode(0))
    {
        ADD_FAILURE() << "no layer";
        return run;
    }
    synth.SetBlockSize(kHostBlock, kSubBlock);
    if (CParameter* mode = play.root->GetLayerNode(0)->FindParameter("vall"))
        mode->SetIntValue(0);
    play.Unit("L1.M.ob1.dr", 0.0f);
    if (c.setUp)
    {
        synth.LockPresetTree();
        c.setUp(play);
        synth.UnlockPresetTree();
    }
    synth.StartPlayback(false, false, false);
    std::vector<float> l(kHostBlock), r(kHostBlock);
    std::vector<SAction> actions = c.notes;
    for (const SAction& a : Edits())
        actions.push_back(a);
    for (int b = 0; b < kBlocks; ++b)
    {
        events.clear();
        for (const SAction& a : actions)
            if (a.block == b)
                a.run(play);
        // Past the first blocks the render allocates nothing, resting, waking or in between.
        ResetAllocationCount();
        SetAllocationCounting(b >= 2);
        EXPECT_TRUE(synth.ProcessBlock(events.empty() ? nullptr : events.data(), int(events.size()), nullptr, nullptr,
                                       l.data(), r.data(), kHostBlock));
        SetAllocationCounting(false);
        run.allocations += GetAllocationCount();
        std::vector<uint32_t> record;
        for (int i = 0; i < kHostBlock; ++i)
        {
            record.push_back(Bits(l[size_t(i)]));
            record.push_back(Bits(r[size_t(i)]));
        }
        CMidiLayer* layer = synth.GetLayer(0);
        for (int v = 0; v < layer->GetVoiceCount(); ++v)
        {
            CComplexMidiSynth* voice = layer->GetVoice(v);
            if (voice->IsResting())
                ++run.restingVoiceBlocks;
            // A sounding voice shows its modules' own state (a resting one would show the
            // state it rested from).
            if (voice->IsVoiceIdle())
                continue;
            for (int m = 0; m < voice->GetModuleCount(); ++m)
                if (auto* osc = dynamic_cast<CBasicOscillator*>(voice->GetModule(m)))
                    for (int u = 0; u < kMaxUnisonVoices; ++u)
                    {
                        record.push_back(uint32_t(osc->GetRenderState().phase[u]));
                        record.push_back(uint32_t(osc->GetRenderState().previousIncrement[u]));
                    }
        }
        run.blocks.push_back(std::move(record));
    }
    run.sharedRestBlocks = synth.GetLayer(0)->GetSharedRestBlocks();
    return run;
}

class IdleVoiceRestTest : public enginetest::EngineFixture
{
protected:
    void TearDown() override
    {
        CComplexMidiSynth::SetIdleRestAllowed(true);
        enginetest::EngineFixture::TearDown();
    }
};

TEST_F(IdleVoiceRestTest, RestingIdleVoicesGiveTheBitsOfWholeIdleBlocks)
{
    for (const SIdleCase& c : Cases())
    {
        SCOPED_TRACE(c.name);
        StopEngine();
        ASSERT_NE(nullptr, StartEngine(kRate));
        const SRun whole = Play(c, false);
        StopEngine();
        ASSERT_NE(nullptr, StartEngine(kRate));
        const SRun rested = Play(c, true);
        ASSERT_EQ(size_t(kBlocks), whole.blocks.size());
        ASSERT_EQ(size_t(kBlocks), rested.blocks.size());
        EXPECT_EQ(0, whole.restingVoiceBlocks);
        EXPECT_EQ(0u, whole.sharedRestBlocks);
        EXPECT_EQ(0, rested.allocations);
        if (c.allRest)
        {
            EXPECT_GT(rested.sharedRestBlocks, uint64_t(kBlocks)) << "the layer counts for all its voices at once";
        }
        if (c.rests)
        {
            EXPECT_GT(rested.restingVoiceBlocks, int64_t(kBlocks) * 4) << "idle voices rest";
        }
        for (int b = 0; b < kBlocks; ++b)
        {
            ASSERT_EQ(whole.blocks[size_t(b)], rested.blocks[size_t(b)]) << "block " << b;
        }
    }
}
// The additive or vector oscillator node of a loaded sound's first layer, or null.
CBaseOscillatorChunkInstance* SourcesNode(CMidiSynthPlugin& synth)
{
    CMidiLayer* layer = synth.GetLayer(0);
    CComplexMidiSynth* voice = layer && layer->GetVoiceCount() > 0 ? layer->GetVoice(0) : nullptr;
    for (int m = 0; voice && m < voice->GetModuleCount(); ++m)
        if (CMIDISynth* module = voice->GetModule(m))
            if (auto* node = dynamic_cast<CBaseOscillatorChunkInstance*>(module->GetChunkInstance()))
                if (node->GetChunkType() == CT_ADDITIVE_OSCILLATOR || node->GetChunkType() == CT_VECTOR_OSCILLATOR)
                    return node;
    return nullptr;
}

SRun PlaySound(CMidiSynthEngine* engine, const std::string& file, bool restAllowed)
{
    using A = CAdditiveOscillatorChunkInstance;
    CComplexMidiSynth::SetIdleRestAllowed(restAllowed);
    VelmoraSeedRandom(1);
    SRun run;
    CMidiSynthPlugin synth(engine, kRate, 0);
    synth.SetLoadFadeWaitScale(0.0f);
    if (synth.LoadPresetFile(file.c_str(), -1, nullptr, 1, false) != 0)
    {
        ADD_FAILURE() << "does not load: " << file;
        return run;
    }
    synth.SetBlockSize(kHostBlock, kSubBlock);
    synth.StartPlayback(false, false, false);
    CBaseOscillatorChunkInstance* base = SourcesNode(synth);
    if (!base)
    {
        ADD_FAILURE() << "no additive or vector oscillator";
        return run;
    }
    // The source edits below are the additive node's; a vector node takes the others.
    A* node = dynamic_cast<A*>(base);
    auto edit = [&](int index, auto&& change) {
        if (node)
            change(node->GetParameter(index));
    };
    if (CParameter* mode = synth.GetRoot()->GetLayerNode(0)->FindParameter("vall"))
        mode->SetIntValue(0);
    // Random start phases draw from the process-wide sequence, as drift seeds do.
    base->GetParameter(CBaseOscillatorChunkInstance::kRandomPhase)->SetIntValue(0);
    std::vector<SMidiEvent> events;
    auto chord = [&](uint8_t status, uint8_t velocity) {
        for (int n = 0; n < 4; ++n)
            events.push_back(Midi(status, static_cast<uint8_t>(48 + 5 * n), velocity));
    };
    // What moves under the idle voices: each source input the key holds, the sub-block size,
    // a source's wave type, the controllers; then the chord that wakes them all.
    const std::vector<SAction> actions = {
        {5, [&](SPlay&) { chord(0x90, 100); }},
        {20, [&](SPlay&) { chord(0x80, 0); }},
        {90, [&](SPlay&) { edit(A::kRatio + 2, [](CParameter* p) { p->SetIntValue(p->GetIntValue() + 3); }); }},
        {110, [&](SPlay&) { edit(A::kSourceFine + 0, [](CParameter* p) { p->SetValue(0.7f, false, true); }); }},
        {120, [&](SPlay&) { edit(A::kRatio + 0, [](CParameter* p) { p->SetIntValue(p->GetIntValue() + 12); }); }},
        {130, [&](SPlay&) { base->GetParameter(CBaseOscillatorChunkInstance::kDriftRate)->SetValue(0.8f, false, true); }},
        {140, [&](SPlay&) { base->GetParameter(CBaseOscillatorChunkInstance::kCoarse)->SetValue(0.6f, false, true); }},
        {150, [&](SPlay&) { synth.SetBlockSize(kHostBlock, 16); }},
        {170, [&](SPlay&) { edit(A::kSourceWaveType + 1, [](CParameter* p) { p->SetIntValue(2); }); }},
        {190, [&](SPlay&) { edit(A::kRatio + 5, [](CParameter* p) { p->SetIntValue(1); }); }},
        {200, [&](SPlay&) { events.push_back(Midi(0xE0, 0, 100)); }},
        {210, [&](SPlay&) { events.push_back(Midi(0xB0, 1, 90)); }},
        {kWakeBlock, [&](SPlay&) { chord(0x90, 90); }},
    };
    SPlay play{&synth, synth.GetRoot(), &events};
    std::vector<float> l(kHostBlock), r(kHostBlock);
    for (int b = 0; b < kBlocks; ++b)
    {
        events.clear();
        for (const SAction& a : actions)
            if (a.block == b)
                a.run(play);
        ResetAllocationCount();
        SetAllocationCounting(b >= 2);
        synth.ProcessBlock(events.empty() ? nullptr : events.data(), int(events.size()), nullptr, nullptr, l.data(),
                           r.data(), kHostBlock);
        SetAllocationCounting(false);
        run.allocations += GetAllocationCount();
        std::vector<uint32_t> record;
        for (int i = 0; i < kHostBlock; ++i)
        {
            record.push_back(Bits(l[size_t(i)]));
            record.push_back(Bits(r[size_t(i)]));
        }
        CMidiLayer* layer = synth.GetLayer(0);
        for (int v = 0; v < layer->GetVoiceCount(); ++v)
        {
            CComplexMidiSynth* voice = layer->GetVoice(v);
            if (voice->IsResting())
                ++run.restingVoiceBlocks;
            if (voice->IsVoiceIdle())
                continue;
            for (int m = 0; m < voice->GetModuleCount(); ++m)
                if (auto* osc = dynamic_cast<CBasicOscillator*>(voice->GetModule(m)))
                    for (int u = 0; u < kMaxUnisonVoices; ++u)
                    {
                        record.push_back(uint32_t(osc->GetRenderState().phase[u]));
                        record.push_back(uint32_t(osc->GetRenderState().previousIncrement[u]));
                    }
        }
        run.blocks.push_back(std::move(record));
    }
    return run;
}

TEST_F(IdleVoiceRestTest, AdditiveAndVectorSoundsRestingGiveTheBitsOfWholeIdleBlocks)
{
    // Sounds whose renders repeat bit for bit from one play to the next in every build.
    for (const char* sound : {"Piano Keys/Drawbar Organ.vlpr", "Piano Keys/Percussive Organ.vlpr",
                              "Synth Lead/Vector Morph Lead.vlpr", "Plucks/Vector Chime Pluck.vlpr"})
    {
        SCOPED_TRACE(sound);
        const std::string file = (DataFolder() / "Presets" / sound).string();
        StopEngine();
        CMidiSynthEngine* engine = StartEngine(kRate);
        ASSERT_NE(nullptr, engine);
        const SRun whole = PlaySound(engine, file, false);
        StopEngine();
        engine = StartEngine(kRate);
        ASSERT_NE(nullptr, engine);
        const SRun rested = PlaySound(engine, file, true);
        ASSERT_EQ(size_t(kBlocks), whole.blocks.size());
        ASSERT_EQ(size_t(kBlocks), rested.blocks.size());
        EXPECT_EQ(0, whole.restingVoiceBlocks);
        EXPECT_EQ(0, rested.allocations);
        EXPECT_GT(rested.restingVoiceBlocks, int64_t(kBlocks) * 4) << "idle voices rest";
        for (int b = 0; b < kBlocks; ++b)
        {
            ASSERT_EQ(whole.blocks[size_t(b)], rested.blocks[size_t(b)]) << "block " << b;
        }
    }
}

// A factory sound on the granular oscillator, played on one engine (a warm-up play first, so
// both compared plays meet the same engine state): its idle voices rest instead of advancing
// their silent grains, and every block, through edits and the chord that wakes them, keeps its bits.
SRun PlayGranular(CMidiSynthEngine* engine, const std::string& file, bool restAllowed)
{
    CComplexMidiSynth::SetIdleRestAllowed(restAllowed);
    VelmoraSeedRandom(1);
    SRun run;
    CMidiSynthPlugin synth(engine, kRate, 0);
    synth.SetLoadFadeWaitScale(0.0f);
    if (synth.LoadPresetFile(file.c_str(), -1, nullptr, 1, false) != 0)
    {
        ADD_FAILURE() << "does not load: " << file;
        return run;
    }
    synth.SetBlockSize(kHostBlock, kSubBlock);
    synth.StartPlayback(false, false, false);
    // The load's apply step seeds the process-wide sequence from the clock, and the reverb's
    // line drift took its seeds from it: the reverb is bypassed, and the grains' seeds (drawn at
    // every note) come from a sequence both plays start alike here.
    std::vector<SMidiEvent> events;
    SPlay play{&synth, synth.GetRoot(), &events};
    synth.LockPresetTree();
    play.Step("L1.lfx.i1.bp", 1);
    synth.UnlockPresetTree();
    VelmoraSeedRandom(1);
    auto chord = [&](uint8_t status, uint8_t first, uint8_t velocity) {
        for (int n = 0; n < 4; ++n)
            events.push_back(Midi(status, static_cast<uint8_t>(first + 5 * n), velocity));
    };
    const std::vector<SAction> actions = {
        {5, [&](SPlay&) { chord(0x90, 48, 100); }},
        {12, [&](SPlay&) { chord(0x80, 48, 0); }},
        // A second chord on other voices while the first ones rest.
        {60, [&](SPlay&) { chord(0x90, 50, 90); }},
        {64, [&](SPlay&) { chord(0x80, 50, 0); }},
        {120, [&](SPlay& p) { p.Unit("L1.M.og1.gl", 0.3f); }},
        {150, [&](SPlay&) { synth.SetBlockSize(kHostBlock, 16); }},
        {170, [&](SPlay& p) { p.Unit("L1.M.og1.nv", 0.5f); }},
        {200, [&](SPlay&) { events.push_back(Midi(0xE0, 0, 100)); }},
        {210, [&](SPlay&) { events.push_back(Midi(0xB0, 1, 90)); }},
        {kWakeBlock, [&](SPlay&) { chord(0x90, 47, 110); }},
    };
    std::vector<float> l(kHostBlock), r(kHostBlock);
    for (int b = 0; b < kBlocks; ++b)
    {
        events.clear();
        for (const SAction& a : actions)
            if (a.block == b)
                a.run(play);
        ResetAllocationCount();
        SetAllocationCounting(b >= 2);
        synth.ProcessBlock(events.empty() ? nullptr : events.data(), int(events.size()), nullptr, nullptr, l.data(),
                           r.data(), kHostBlock);
        SetAllocationCounting(false);
        run.allocations += GetAllocationCount();
        std::vector<uint32_t> record;
        for (int i = 0; i < kHostBlock; ++i)
        {
            record.push_back(Bits(l[size_t(i)]));
            record.push_back(Bits(r[size_t(i)]));
        }
        CMidiLayer* layer = synth.GetLayer(0);
        for (int v = 0; v < layer->GetVoiceCount(); ++v)
            if (layer->GetVoice(v)->IsResting())
                ++run.restingVoiceBlocks;
        run.blocks.push_back(std::move(record));
    }
    return run;
}

TEST_F(IdleVoiceRestTest, GranularSoundRestingGivesTheBitsOfWholeIdleBlocks)
{
    const std::string file = (DataFolder() / "Presets" / "Synth Pad" / "Granular Drift Pad.vlpr").string();
    StopEngine();
    CMidiSynthEngine* engine = StartEngine(kRate);
    ASSERT_NE(nullptr, engine);
    PlayGranular(engine, file, false);
    const SRun whole = PlayGranular(engine, file, false);
    const SRun rested = PlayGranular(engine, file, true);
    ASSERT_EQ(size_t(kBlocks), whole.blocks.size());
    ASSERT_EQ(size_t(kBlocks), rested.blocks.size());
    EXPECT_EQ(0, whole.restingVoiceBlocks);
    EXPECT_EQ(0, rested.allocations);
    EXPECT_GT(rested.restingVoiceBlocks, int64_t(kBlocks) * 4) << "idle voices rest";
    // The chord that wakes the voices must be heard (silence, or the denormal noise floor, would
    // match itself): its grains start on the clock the note restarts.
    bool wokeSounding = false;
    for (int b = 0; b < kBlocks; ++b)
    {
        if (b >= kWakeBlock)
            for (uint32_t bits : whole.blocks[size_t(b)])
            {
                float x;
                std::memcpy(&x, &bits, sizeof(x));
                wokeSounding = wokeSounding || std::fabs(x) > 1e-3f;
            }
        ASSERT_EQ(whole.blocks[size_t(b)], rested.blocks[size_t(b)]) << "block " << b;
    }
    EXPECT_TRUE(wokeSounding);
}

// A factory sound played on one engine, as the granular one is, with what its idle voices'
// modules read moving under them. Besides the sound, the modulators' phases of every voice are
// kept at a few blocks, each resting voice woken there to hand its blocks over: a note from
// idle restarts a modulator's phase, so only these show a phase the rest stepped wrongly.
struct SSoundPlay
{
    std::vector<SAction> actions;
    std::vector<int> probes;
    // Before playback (under the tree lock): whatever makes the two plays alike.
    std::function<void(SPlay&)> setUp;
};

SRun PlayFactorySound(CMidiSynthEngine* engine, const std::string& file, const SSoundPlay& script, bool restAllowed,
                      std::vector<uint32_t>* probed)
{
    CComplexMidiSynth::SetIdleRestAllowed(restAllowed);
    VelmoraSeedRandom(1);
    SRun run;
    CMidiSynthPlugin synth(engine, kRate, 0);
    synth.SetLoadFadeWaitScale(0.0f);
    if (synth.LoadPresetFile(file.c_str(), -1, nullptr, 1, false) != 0)
    {
        ADD_FAILURE() << "does not load: " << file;
        return run;
    }
    synth.SetBlockSize(kHostBlock, kSubBlock);
    synth.StartPlayback(false, false, false);
    std::vector<SMidiEvent> events;
    SPlay play{&synth, synth.GetRoot(), &events};
    if (script.setUp)
    {
        synth.LockPresetTree();
        script.setUp(play);
        synth.UnlockPresetTree();
    }
    VelmoraSeedRandom(1);
    std::vector<float> l(kHostBlock), r(kHostBlock);
    for (int b = 0; b < kBlocks; ++b)
    {
        events.clear();
        for (const SAction& a : script.actions)
            if (a.block == b)
                a.run(play);
        ResetAllocationCount();
        SetAllocationCounting(b >= 2);
        synth.ProcessBlock(events.empty() ? nullptr : events.data(), int(events.size()), nullptr, nullptr, l.data(),
                           r.data(), kHostBlock);
        SetAllocationCounting(false);
        run.allocations += GetAllocationCount();
        std::vector<uint32_t> record;
        for (int i = 0; i < kHostBlock; ++i)
        {
            record.push_back(Bits(l[size_t(i)]));
            record.push_back(Bits(r[size_t(i)]));
        }
        CMidiLayer* layer = synth.GetLayer(0);
        const bool probe = std::find(script.probes.begin(), script.probes.end(), b) != script.probes.end();
        for (int v = 0; v < layer->GetVoiceCount(); ++v)
        {
            CComplexMidiSynth* voice = layer->GetVoice(v);
            if (voice->IsResting())
                ++run.restingVoiceBlocks;
            if (!probe)
                continue;
            // Setting its own index wakes a resting voice and changes nothing else: it hands
            // the blocks it counted to its modules.
            voice->SetVoiceIndex(voice->GetVoiceIndex());
            for (int m = 0; m < voice->GetModuleCount(); ++m)
                if (auto* mod = dynamic_cast<CModulatorOscillator*>(voice->GetModule(m)))
                    probed->push_back(uint32_t(mod->GetRenderState().phase));
        }
        run.blocks.push_back(std::move(record));
    }
    return run;
}

void CompareRestingWithWhole(CMidiSynthEngine* engine, const std::string& file, const SSoundPlay& script)
{
    std::vector<uint32_t> warm, wholeProbes, restedProbes;
    ASSERT_NE(nullptr, engine);
    PlayFactorySound(engine, file, script, false, &warm);
    const SRun whole = PlayFactorySound(engine, file, script, false, &wholeProbes);
    const SRun rested = PlayFactorySound(engine, file, script, true, &restedProbes);
    ASSERT_EQ(size_t(kBlocks), whole.blocks.size());
    ASSERT_EQ(size_t(kBlocks), rested.blocks.size());
    EXPECT_EQ(0, whole.restingVoiceBlocks);
    EXPECT_EQ(0, rested.allocations);
    EXPECT_GT(rested.restingVoiceBlocks, int64_t(kBlocks) * 4) << "idle voices rest";
    EXPECT_FALSE(wholeProbes.empty());
    EXPECT_EQ(wholeProbes, restedProbes) << "the modulators' phases where every voice was woken";
    bool wokeSounding = false;
    for (int b = 0; b < kBlocks; ++b)
    {
        if (b >= kWakeBlock)
            for (uint32_t bits : whole.blocks[size_t(b)])
            {
                float x;
                std::memcpy(&x, &bits, sizeof(x));
                wokeSounding = wokeSounding || std::fabs(x) > 1e-3f;
            }
        ASSERT_EQ(whole.blocks[size_t(b)], rested.blocks[size_t(b)]) << "block " << b;
    }
    EXPECT_TRUE(wokeSounding) << "the chord that wakes the voices sounds";
}

TEST_F(IdleVoiceRestTest, ModulatorSoundsRestingGiveTheBitsOfWholeIdleBlocks)
{
    auto chord = [](SPlay& p, uint8_t status, uint8_t first, uint8_t velocity) {
        for (int n = 0; n < 4; ++n)
            p.events->push_back(Midi(status, static_cast<uint8_t>(first + 5 * n), velocity));
    };
    SSoundPlay script;
    // The reverb's line drift takes its seeds from the sequence each load's apply step reseeds
    // from the clock: effects are bypassed.
    script.setUp = [](SPlay& p) {
        for (const char* path : {"L1.lfx.i1.bp", "L1.lfx.i2.bp"})
            if (CParameter* bypass = p.root->FindParameter(path))
                bypass->SetIntValue(1);
    };
    script.actions = {
        {5, [&](SPlay& p) { chord(p, 0x90, 48, 100); }},
        {12, [&](SPlay& p) { chord(p, 0x80, 48, 0); }},
        {60, [&](SPlay& p) { chord(p, 0x90, 50, 90); }},
        {64, [&](SPlay& p) { chord(p, 0x80, 50, 0); }},
        // Each pitch input of the modulator, the sub-block size and the bend. (Its drift, which
        // does not rest, draws its seeds from a sequence each load reseeds from the clock.)
        {110, [](SPlay& p) { p.Unit("L1.M.m1.ct", 0.55f); }},
        {125, [](SPlay& p) { p.Step("L1.M.m1.hn", 3); }},
        {140, [](SPlay& p) { p.events->push_back(Midi(0xE0, 0, 100)); }},
        // A bend inside the host block, after the block's start has looked at every voice.
        {142, [](SPlay& p) {
             SMidiEvent e = Midi(0xE0, 0, 30);
             e.sampleOffset = 100;
             p.events->push_back(e);
         }},
        {150, [](SPlay& p) { p.synth->SetBlockSize(kHostBlock, 16); }},
        {165, [](SPlay& p) { p.Unit("L1.M.m1.ft", 0.6f); }},
        {185, [](SPlay& p) { p.Step("L1.M.m1.hn", 1); }},
        {205, [](SPlay& p) { p.Unit("L1.M.m1.ft", 0.3f); }},
        {212, [](SPlay& p) { p.events->push_back(Midi(0xB0, 1, 90)); }},
        {kWakeBlock, [&](SPlay& p) { chord(p, 0x90, 47, 110); }},
    };
    script.probes = {40, 100, 118, 135, 145, 160, 178, 188, 200, 220};
    for (const char* sound : {"Piano Keys/Electric Tine Keys.vlpr", "Mallet Instruments/FM Bell.vlpr",
                              "Piano Keys/Digital FM Piano.vlpr"})
    {
        SCOPED_TRACE(sound);
        StopEngine();
        CompareRestingWithWhole(StartEngine(kRate), (DataFolder() / "Presets" / sound).string(), script);
    }
}
} // namespace
