// The effect's answers to its host: MIDI intake, host parameters with the on/off inversion,
// programs, capabilities, the vendor requests, sample rates and the state chunk, also when
// the host hands it damaged chunks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/MidiSynthEngine.h"
#include "foundation/Settings.h"
#include "hosts/vst2/tests/Vst2TestSupport.h"
#include "presettree/ChunkInstance.h"
#include "presettree/HostParameters.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/Parameter.h"
#include "presettree/SynthModule.h"
#include "presettree/SynthModuleCollection.h"
#include "modules/effects/tests/EveryInsertPreset.h"

using namespace vst2test;

namespace
{
class Vst2EffectTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ResetHost();
        effect = MakeEffect();
        ASSERT_NE(effect, nullptr);
        root = effect->GetSynthInstance()->GetRoot();
        ASSERT_NE(root, nullptr);
    }
    // Puts a parameter on a host slot, as the editor's automation assignment does.
    void Assign(CParameter* parameter, int slot) { root->GetHostParameters()->AssignParameter(parameter, slot, true); }
    CParameter* OscillatorSwitch()
    {
        CLayerChunkInstance* layer = root->GetLayerNode(0);
        CSynthModule* osc = layer ? layer->GetModules()->FindModule("ob1") : nullptr;
        return osc ? osc->GetNode()->GetEnableParameter() : nullptr;
    }
    EffectPtr effect;
    CMasterChunkInstance* root = nullptr;
};
}  // namespace

TEST_F(Vst2EffectTest, MidiIntakeTurnsBareNotesIntoNotesAndSkipsWhatIsNotMidi)
{
    std::vector<VstMidiEvent> events = {Midi(0x00, 60, 100, 5), Midi(0x00, 60, 0, 6), Midi(0x00, 0, 9, 7),
                                        Midi(0xB0, 7, 90, -20), Midi(0x90, 61, 1, 3)};
    VstEvent sysex{};
    sysex.type = kVstSysExType;
    std::vector<unsigned char> block(sizeof(VstEvents) + 8 * sizeof(VstEvent*));
    auto* list = reinterpret_cast<VstEvents*>(block.data());
    list->numEvents = 8;
    // The list's entries run on past the two the declaration shows.
    auto** entries = reinterpret_cast<VstEvent**>(block.data() + offsetof(VstEvents, events));
    for (int i = 0; i < 5; ++i)
        entries[i] = reinterpret_cast<VstEvent*>(&events[static_cast<size_t>(i)]);
    entries[5] = &sysex;
    entries[6] = nullptr;
    entries[7] = reinterpret_cast<VstEvent*>(&events[4]);
    EXPECT_EQ(effect->dispatcher(effProcessEvents, 0, 0, list, 0.0f), 1);
    ASSERT_EQ(effect->GetPendingEventCount(), 6);

    // Bare notes become notes on channel 1; a bare byte pair without a note stays as it came;
    // an offset before the block becomes 0.
    const struct
    {
        uint8_t status, data1, data2;
        uint32_t offset;
    } expected[] = {{0x90, 60, 100, 5}, {0x80, 60, 0, 6}, {0x00, 0, 9, 7},
                    {0xB0, 7, 90, 0},   {0x90, 61, 1, 3}, {0x90, 61, 1, 3}};
    for (int i = 0; i < 6; ++i)
    {
        const SMidiEvent& e = effect->GetPendingEvents()[i];
        EXPECT_EQ(e.status, expected[i].status) << i;
        EXPECT_EQ(e.data1, expected[i].data1) << i;
        EXPECT_EQ(e.data2, expected[i].data2) << i;
        EXPECT_EQ(static_cast<uint32_t>(e.sampleOffset), expected[i].offset) << i;
    }
    effect->SetEventList(nullptr, 0);
    EXPECT_EQ(effect->GetPendingEventCount(), 0);

    // A negative count reads nothing.
    list->numEvents = -3;
    effect->dispatcher(effProcessEvents, 0, 0, list, 0.0f);
    EXPECT_EQ(effect->GetPendingEventCount(), 0);
    EXPECT_EQ(effect->dispatcher(effProcessEvents, 0, 0, nullptr, 0.0f), 0);

    // Beyond 4096 pending events the rest are dropped and counted.
    std::vector<VstMidiEvent> many(5000, Midi(0x90, 64, 10, 0));
    SendEvents(*effect, many);
    EXPECT_EQ(effect->GetPendingEventCount(), 4096);
    EXPECT_EQ(effect->GetDroppedEventCount(), 5000 - 4096);
}

TEST_F(Vst2EffectTest, OnOffParametersAreSeenInvertedAndOthersAsTheyAre)
{
    CParameter* onOff = OscillatorSwitch();
    ASSERT_NE(onOff, nullptr);
    ASSERT_TRUE(onOff->IsEnableParameter());
    CParameter* volume = root->FindParameter("mvlm");
    ASSERT_NE(volume, nullptr);
    Assign(onOff, 0);
    Assign(volume, 1);

    // Before processing the writes apply at once.
    effect->setParameter(0, 1.0f);
    EXPECT_EQ(onOff->GetValue(), 0); // module on
    EXPECT_FLOAT_EQ(effect->getParameter(0), 1.0f);
    effect->setParameter(0, 0.0f);
    EXPECT_TRUE(onOff->IsOn()); // bypassed
    EXPECT_FLOAT_EQ(effect->getParameter(0), 0.0f);

    effect->setParameter(1, 0.25f);
    EXPECT_NEAR(volume->GetNormalizedValue(), 0.25f, 1e-3f);
    EXPECT_NEAR(effect->getParameter(1), 0.25f, 1e-3f);
    // Out-of-range and not-a-number host values.
    effect->setParameter(1, 7.0f);
    EXPECT_NEAR(volume->GetNormalizedValue(), 1.0f, 1e-3f);
    effect->setParameter(1, std::numeric_limits<float>::quiet_NaN());
    EXPECT_NEAR(volume->GetNormalizedValue(), 1.0f, 1e-3f);

    // Slots without a target (every slot has a default one: these two are emptied), and indexes
    // outside the 64.
    Assign(nullptr, 5);
    Assign(nullptr, 63);
    for (int index : {5, 63, 64, -1, 1000})
    {
        effect->setParameter(index, 0.5f);
        EXPECT_EQ(effect->getParameter(index), 0.0f) << index;
        EXPECT_FALSE(effect->canParameterBeAutomated(index)) << index;
    }
    char text[64];
    std::memset(text, 'x', sizeof(text));
    effect->dispatcher(effGetParamDisplay, 5, 0, text, 0.0f);
    EXPECT_STREQ(text, "");
    effect->dispatcher(effGetParamName, 1, 0, text, 0.0f);
    EXPECT_GT(std::strlen(text), 0u);
    EXPECT_LE(std::strlen(text), 31u);

    // The editor's own change goes to the host as the host sees it.
    ResetHost();
    effect->setParameterAutomated(0, 0.0f); // the switch's own value 0: module on
    const auto automate = CallsOf({audioMasterAutomate});
    ASSERT_EQ(automate.size(), 1u);
    EXPECT_EQ(automate[0].index, 0);
    EXPECT_FLOAT_EQ(automate[0].opt, 1.0f);
}

TEST_F(Vst2EffectTest, AutomatableAreContinuousModulateableDiscreteAndEasyTargets)
{
    struct
    {
        CParameter* parameter;
        bool automatable;
    } cases[] = {{root->FindParameter("mvlm"), true},  // modulateable
                 {root->FindParameter("ovrs"), true},  // continuous
                 {root->FindParameter("EAS1"), true},  // easy
                 {OscillatorSwitch(), true},           // discrete on/off
                 {root->FindParameter("PNAM"), false}}; // text
    int slot = 10;
    for (const auto& c : cases)
    {
        ASSERT_NE(c.parameter, nullptr) << slot;
        Assign(c.parameter, slot);
        EXPECT_EQ(effect->canParameterBeAutomated(slot), c.automatable) << c.parameter->GetId();
        EXPECT_EQ(effect->dispatcher(effCanBeAutomated, slot, 0, nullptr, 0.0f), c.automatable ? 1 : 0);
        ++slot;
    }
}

TEST_F(Vst2EffectTest, ParameterWritesFromAnotherThreadWhileRendering)
{
    CParameter* volume = root->FindParameter("mvlm");
    Assign(volume, 3);
    effect->dispatcher(effMainsChanged, 0, 1, nullptr, 0.0f);
    Render(*effect, 64, nullptr); // processing started: writes are smoothed from now on
    std::atomic<bool> done{false};
    std::thread gui([&] {
        float v = 0.0f;
        while (!done.load())
        {
            effect->setParameter(3, v);
            v = v > 0.9f ? 0.0f : v + 0.1f;
        }
    });
    for (int i = 0; i < 400; ++i)
        Render(*effect, 128, nullptr);
    done = true;
    gui.join();
    EXPECT_LE(effect->GetSynthInstance()->GetSmoothedParameterCount(), CMidiSynthPlugin::kMaxSmoothed);
}

// The editor assigns or frees a slot between blocks: the host reads the new state at once, not
// after the next block; a host that writes back what it reads would otherwise set the new target
// to the slot's stale value.
TEST_F(Vst2EffectTest, ASlotAssignedOrFreedBetweenBlocksReadsBackAtOnce)
{
    CParameter* volume = root->FindParameter("mvlm");
    ASSERT_NE(volume, nullptr);
    ASSERT_GT(volume->GetNormalizedValue(), 0.0f);
    Assign(nullptr, 40);
    effect->dispatcher(effMainsChanged, 0, 1, nullptr, 0.0f);
    Render(*effect, 64, nullptr);
    EXPECT_EQ(effect->getParameter(40), 0.0f);
    Assign(volume, 40);
    EXPECT_NEAR(effect->getParameter(40), volume->GetNormalizedValue(), 1e-6f);
    Assign(nullptr, 40);
    EXPECT_EQ(effect->getParameter(40), 0.0f);
}

// A host writes every slot back as it reads it. Read before the first block and written after
// it (the interleaving of an automation thread and the first process call), or in any order
// around it, the write changes nothing: the instance sounds as it does untouched.
TEST_F(Vst2EffectTest, SlotsWrittenBackAcrossTheFirstBlockLeaveEveryValueAndTheSound)
{
    auto energy = [](const std::vector<float>& v) {
        double e = 0.0;
        for (size_t i = v.size() / 2; i < v.size(); ++i)
            e += double(v[i]) * v[i];
        return e;
    };
    auto play = [&](CVelmoraVst2Effect& e, const std::vector<float>* writeBack) {
        e.dispatcher(effMainsChanged, 0, 1, nullptr, 0.0f);
        std::vector<VstMidiEvent> on = {Midi(0x90, 69, 100, 0)};
        SendEvents(e, on);
        std::vector<float> left;
        Render(e, 512, &left);
        if (writeBack)
            for (int i = 0; i < CVelmoraVst2Effect::kHostParameterCount; ++i)
                e.setParameter(i, (*writeBack)[size_t(i)]);
        for (int b = 0; b < 60; ++b)
        {
            if (writeBack)
                for (int i = 0; i < CVelmoraVst2Effect::kHostParameterCount; ++i)
                    e.setParameter(i, e.getParameter(i));
            Render(e, 512, &left);
        }
        return left;
    };
    EffectPtr untouched = MakeEffect();
    const double reference = energy(play(*untouched, nullptr));
    ASSERT_GT(reference, 1.0);

    std::vector<float> before(CVelmoraVst2Effect::kHostParameterCount);
    for (int i = 0; i < CVelmoraVst2Effect::kHostParameterCount; ++i)
        before[size_t(i)] = effect->getParameter(i);
    const std::vector<float> left = play(*effect, &before);
    for (int i = 0; i < CVelmoraVst2Effect::kHostParameterCount; ++i)
        EXPECT_NEAR(effect->getParameter(i), before[size_t(i)], 1e-6f) << "slot " << i;
    EXPECT_NEAR(energy(left), reference, reference * 1e-3);
}

// Another thread holds the tree (a host write that began before the first block, an editor
// edit) while the first blocks render: they are silent, never late; host writes made meanwhile
// go to the render's queue without waiting for the tree; once it is free the note given in the
// first block sounds and the written values are there.
TEST_F(Vst2EffectTest, ATreeHeldAcrossTheFirstBlocksSilencesThemAndTheirNoteSoundsAfter)
{
    CParameter* volume = root->FindParameter("mvlm");
    ASSERT_NE(volume, nullptr);
    Assign(volume, 3);
    CMidiSynthPlugin* synth = effect->GetSynthInstance();
    // The host reads the new slot's value as a block's end publishes it.
    synth->PublishHostParameters();
    const float level = effect->getParameter(3);
    effect->dispatcher(effMainsChanged, 0, 1, nullptr, 0.0f);

    std::promise<void> held, release;
    std::future<void> isHeld = held.get_future();
    std::thread holder([&, released = release.get_future()]() mutable {
        synth->LockPresetTree();
        held.set_value();
        released.wait();
        synth->UnlockPresetTree();
    });
    isHeld.wait();
    const uint32_t silencedBefore = synth->GetSilencedBlockCount();
    std::vector<VstMidiEvent> on = {Midi(0x90, 69, 100, 0)};
    SendEvents(*effect, on);
    std::vector<float> left;
    for (int b = 0; b < 4; ++b)
        Render(*effect, 512, &left);
    // The render ran: writes from another thread return while the tree is still held.
    std::future<void> written = std::async(std::launch::async, [&] {
        for (int i = 0; i < CVelmoraVst2Effect::kHostParameterCount; ++i)
            effect->setParameter(i, effect->getParameter(i));
    });
    const bool returned = written.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    release.set_value();
    holder.join();
    ASSERT_TRUE(returned) << "a host write waited for the tree while the render ran";
    written.get();
    EXPECT_EQ(synth->GetSilencedBlockCount() - silencedBefore, 4u);
    for (float v : left)
        ASSERT_EQ(v, 0.0f);

    left.clear();
    for (int b = 0; b < 60; ++b)
        Render(*effect, 512, &left);
    float peak = 0.0f;
    for (float v : left)
        peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.05f);
    EXPECT_NEAR(effect->getParameter(3), level, 1e-6f);
    EXPECT_NEAR(volume->GetNormalizedValue(), level, 1e-3f);
}

// A host thread writes every slot back from before the first block on, while a real audio thread
// starts rendering: whichever of the two reaches the tree first, every run sounds.
TEST(Vst2EffectStart, AutomationFromBeforeTheFirstBlockLeavesEveryRunSounding)
{
    for (int run = 0; run < 20; ++run)
    {
        SCOPED_TRACE(run);
        ResetHost();
        EffectPtr effect = MakeEffect();
        effect->dispatcher(effMainsChanged, 0, 1, nullptr, 0.0f);
        std::atomic<bool> rendering{true};
        std::promise<void> writing;
        std::future<void> isWriting = writing.get_future();
        std::thread automation([&] {
            bool first = true;
            while (rendering.load())
                for (int i = 0; i < CVelmoraVst2Effect::kHostParameterCount; ++i)
                {
                    effect->setParameter(i, effect->getParameter(i));
                    if (std::exchange(first, false))
                        writing.set_value();
                }
        });
        isWriting.wait();
        std::vector<float> left;
        std::thread audio([&] {
            std::vector<VstMidiEvent> on = {Midi(0x90, 69, 100, 0)};
            SendEvents(*effect, on);
            // Blocks come faster than a device gives them: before the note sounds, the next one
            // comes once the tree is free again, as it would a period later. A busy tree keeps
            // the note for a later block; it must sound within the first blocks the tree allows.
            CMidiSynthPlugin* synth = effect->GetSynthInstance();
            for (int b = 0, sounding = -1; b < 40 && (sounding < 0 || b < sounding + 20); ++b)
            {
                if (sounding < 0 && b > 0)
                {
                    synth->LockPresetTree();
                    synth->UnlockPresetTree();
                }
                const size_t start = left.size();
                Render(*effect, 512, &left);
                for (size_t i = start; sounding < 0 && i < left.size(); ++i)
                    if (std::fabs(left[i]) > 1e-3f)
                        sounding = b;
            }
        });
        audio.join();
        rendering = false;
        automation.join();
        float peak = 0.0f;
        for (float v : left)
            peak = std::max(peak, std::fabs(v));
        EXPECT_GT(peak, 0.05f);
    }
}

TEST_F(Vst2EffectTest, ProgramsNameNothingWhileVstProgramsAreOff)
{
    // The installed settings switch them on: this instance is made with them off.
    CSettingsFile* settings = GetEngineSettings();
    ASSERT_NE(settings, nullptr);
    const char* was = settings->GetString("Enable Vst Programs");
    const std::string previous = was ? was : "";
    settings->SetString("Enable Vst Programs", "no");
    effect = MakeEffect();
    settings->SetString("Enable Vst Programs", previous.c_str());
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->getAeffect()->numPrograms, 0);
    char text[64] = "stale";
    EXPECT_EQ(effect->dispatcher(effGetProgramNameIndexed, 0, 0, text, 0.0f), 0);
    EXPECT_STREQ(text, "");
    effect->dispatcher(effSetProgram, 0, 0, nullptr, 0.0f);
    effect->dispatcher(effGetProgramName, 0, 0, text, 0.0f);
    EXPECT_STREQ(text, "New Preset");
    char longName[] = "A program name that is much longer than thirty-one characters";
    effect->dispatcher(effSetProgramName, 0, 0, longName, 0.0f);
    effect->dispatcher(effGetProgramName, 0, 0, text, 0.0f);
    EXPECT_EQ(std::string(text), std::string(longName, 31));
    EXPECT_EQ(effect->dispatcher(effBeginSetProgram, 0, 0, nullptr, 0.0f), 0);
    EXPECT_EQ(effect->dispatcher(effEndSetProgram, 0, 0, nullptr, 0.0f), 0);
}

TEST_F(Vst2EffectTest, CapabilitiesAndIdentity)
{
    const struct
    {
        const char* text;
        int answer;
    } cases[] = {{"receiveVstEvents", 1}, {"receiveVstMidiEvent", 1}, {"receiveVstTimeInfo", 1},
                 {"sendVstEvents", 1},    {"sendVstMidiEvent", 1},    {"NKSCallbacks", 1},
                 {"offline", 0},          {"sendVstMidiEvents", 0},   {"receivevstevents", 0}};
    for (const auto& c : cases)
    {
        std::string text = c.text;
        EXPECT_EQ(effect->dispatcher(effCanDo, 0, 0, text.data(), 0.0f), c.answer) << c.text;
    }
    char text[64];
    EXPECT_EQ(effect->dispatcher(effGetEffectName, 0, 0, text, 0.0f), 1);
    EXPECT_STREQ(text, "Velmora 3");
    EXPECT_EQ(effect->dispatcher(effGetVendorString, 0, 0, text, 0.0f), 1);
    EXPECT_STREQ(text, "Corvane Audio");
    EXPECT_EQ(effect->dispatcher(effGetVendorVersion, 0, 0, nullptr, 0.0f), 35200);
    EXPECT_EQ(effect->dispatcher(effGetPlugCategory, 0, 0, nullptr, 0.0f), kPlugCategSynth);
    EXPECT_EQ(effect->getAeffect()->uniqueID, VstMakeFourCC('V', 'l', '3', 'i'));
    EXPECT_EQ(effect->getAeffect()->initialDelay, 0);
}

TEST_F(Vst2EffectTest, VendorRequestsAnswerTheTable)
{
    auto call = [&](uint16_t family, uint16_t selector, VstIntPtr value, void* ptr) {
        return effect->dispatcher(effVendorSpecific, static_cast<VstInt32>((family << 16) | selector), value, ptr,
                                  0.0f);
    };
    EXPECT_EQ(effect->dispatcher(effVendorSpecific, VstMakeFourCC('s', 'y', 'n', 't'), 0, nullptr, 0.0f),
              reinterpret_cast<VstIntPtr>(effect->GetSynthInstance()));
    const struct
    {
        uint16_t family, selector;
        VstIntPtr value;
        VstIntPtr withPtr, withoutPtr;
        uint64_t word;
        int flag; // byte at ptr + 8, -1 when not written
        int size; // bytes written at ptr
    } cases[] = {
        {0x4E49, 12, 0, 1, 0, 0, -1, 4}, {0x4E49, 13, 0, 1, 0, 0, -1, 4}, {0x4E49, 28, 0, 1, 0, 1, -1, 1},
        {0x4E49, 32, 0, 1, 0, 1, -1, 8}, {0x4E49, 14, 0, 0, 0, 0, -1, 0}, {0x4E69, 12, 0, 1, 1, 4, 0, 9},
        {0x4E69, 13, 0, 1, 1, 4, 1, 9},  {0x4E69, 28, 0, 1, 1, 1, 0, 9},  {0x4E69, 32, 0, 1, 1, 8, 1, 9},
        {0x4E69, 99, 0, 0, 0, 0, -1, 0}, {0x6E69, 13, 4, 1, 0, 0, -1, 0}, {0x6E69, 13, 5, 0, 0, 0, -1, 0},
        {0x6E69, 32, 8, 1, 0, 0, -1, 0}, {0x6E69, 32, 4, 0, 0, 0, -1, 0}, {0x1234, 12, 0, 0, 0, 0, -1, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << std::hex << c.family << " " << std::dec << c.selector);
        unsigned char bytes[16];
        std::memset(bytes, 0xEE, sizeof(bytes));
        EXPECT_EQ(call(c.family, c.selector, c.value, bytes), c.withPtr);
        EXPECT_EQ(call(c.family, c.selector, c.value, nullptr), c.withoutPtr);
        if (c.size >= 4)
        {
            uint64_t word = 0;
            std::memcpy(&word, bytes, c.size == 4 ? 4 : 8);
            EXPECT_EQ(word, c.word);
        }
        else if (c.size == 1)
        {
            EXPECT_EQ(bytes[0], c.word);
        }
        if (c.flag >= 0)
        {
            EXPECT_EQ(bytes[8], c.flag);
        }
        for (int i = c.size; i < 16; ++i)
            ASSERT_EQ(bytes[i], 0xEE) << "byte " << i;
    }
}

TEST_F(Vst2EffectTest, SampleRatesThatAreNoRateAreRefused)
{
    CMidiSynthPlugin* synth = effect->GetSynthInstance();
    effect->dispatcher(effSetSampleRate, 0, 0, nullptr, 48000.0f);
    EXPECT_EQ(synth->GetSampleRate(), 48000);
    for (float bad : {0.0f, -44100.0f, std::numeric_limits<float>::quiet_NaN(), 1e30f, 0.5f})
    {
        effect->dispatcher(effSetSampleRate, 0, 0, nullptr, bad);
        EXPECT_EQ(synth->GetSampleRate(), 48000) << bad;
        EXPECT_EQ(effect->getSampleRate(), 48000.0f);
    }
    effect->dispatcher(effSetSampleRate, 0, 0, nullptr, 96000.0f);
    EXPECT_EQ(synth->GetSampleRate(), 96000);
    EXPECT_EQ(effect->GetEngine()->GetSampleRate(), 96000);
}

TEST_F(Vst2EffectTest, StateRestoresIntoAFreshInstanceAndSavesTheSameBytes)
{
    root->FindParameter("mvlm")->SetNormalizedValue(0.3f, false);
    // The next free slot, as the editor assigns it (the slots in use are counted).
    Assign(root->FindParameter("mvlm"), -1);
    const int slot = root->FindParameter("mvlm")->GetHostSlot();
    ASSERT_GE(slot, 0);
    // Saved as a host saves a playing instance: after it has started (a load restarts playback,
    // which resets the sequencers' run state that the tree also stores).
    effect->dispatcher(effMainsChanged, 0, 1, nullptr, 0.0f);
    Render(*effect, 512, nullptr);
    const std::vector<uint8_t> saved = StateOf(*effect);
    ASSERT_GT(saved.size(), 56u);

    EffectPtr fresh = MakeEffect();
    std::vector<uint8_t> copy = saved;
    EXPECT_EQ(fresh->dispatcher(effSetChunk, 1, static_cast<VstIntPtr>(copy.size()), copy.data(), 0.0f),
              static_cast<VstIntPtr>(copy.size()));
    EXPECT_EQ(StateOf(*fresh), saved);
    EXPECT_NEAR(fresh->GetSynthInstance()->GetRoot()->FindParameter("mvlm")->GetNormalizedValue(), 0.3f, 1e-3f);
    EXPECT_NEAR(fresh->getParameter(slot), 0.3f, 1e-3f);

    // The program name comes from the header: length byte 24, text from 25.
    char name[64];
    fresh->dispatcher(effGetProgramName, 0, 0, name, 0.0f);
    const std::string stored(reinterpret_cast<const char*>(&saved[25]), saved[24] < 32 ? saved[24] : 31);
    EXPECT_EQ(std::string(name), stored.empty() ? "Unknown" : stored);
}

TEST_F(Vst2EffectTest, ChunkNamesFromTheHeader)
{
    const std::vector<uint8_t> saved = StateOf(*effect);
    const struct
    {
        int length;
        std::string expected;
    } cases[] = {{0, "Unknown"}, {40, std::string(31, 'N')}, {200, "Unknown"}, {5, "NNNNN"}};
    for (const auto& c : cases)
    {
        std::vector<uint8_t> copy = saved;
        copy[24] = static_cast<uint8_t>(c.length);
        std::memset(&copy[25], 'N', 31);
        const VstIntPtr result = effect->dispatcher(effSetChunk, 1, static_cast<VstIntPtr>(copy.size()), copy.data(), 0.0f);
        char name[64];
        effect->dispatcher(effGetProgramName, 0, 0, name, 0.0f);
        if (result != 0)
        {
            EXPECT_EQ(std::string(name), c.expected) << c.length;
        }
    }
    // Shorter than the header, or none: nothing loads.
    std::vector<uint8_t> copy = saved;
    EXPECT_EQ(effect->dispatcher(effSetChunk, 1, 55, copy.data(), 0.0f), 0);
    EXPECT_EQ(effect->dispatcher(effSetChunk, 1, 0, copy.data(), 0.0f), 0);
    EXPECT_EQ(effect->dispatcher(effSetChunk, 1, 100, nullptr, 0.0f), 0);
    EXPECT_EQ(effect->dispatcher(effSetChunk, 1, -5, copy.data(), 0.0f), 0);
}

TEST_F(Vst2EffectTest, MutatedChunksNeverCrashAndAFailedRestoreKeepsTheSound)
{
    root->FindParameter("mvlm")->SetNormalizedValue(0.6f, false);
    const std::vector<uint8_t> original = StateOf(*effect);
    ASSERT_GT(original.size(), 56u);
    std::mt19937 random(2024);
    std::vector<uint8_t> current = original;
    int refused = 0;
    for (int round = 0; round < 2000; ++round)
    {
        std::vector<uint8_t> chunk = original;
        switch (round % 4)
        {
        case 0: // flipped bytes anywhere
            for (int k = 0; k < 1 + round % 7; ++k)
                chunk[std::uniform_int_distribution<size_t>(0, chunk.size() - 1)(random)] ^=
                    static_cast<uint8_t>(1 + random() % 255);
            break;
        case 1: // cut short
            chunk.resize(std::uniform_int_distribution<size_t>(0, chunk.size() - 1)(random));
            break;
        case 2: // a header field or a length in the body replaced
        {
            const size_t at = std::uniform_int_distribution<size_t>(0, std::min<size_t>(chunk.size() - 4, 200))(random);
            const uint32_t value = static_cast<uint32_t>(random());
            std::memcpy(&chunk[at], &value, 4);
            break;
        }
        default: // bytes of noise appended or inserted
            chunk.insert(chunk.begin() + static_cast<long>(std::uniform_int_distribution<size_t>(56, chunk.size())(random)),
                         static_cast<size_t>(1 + random() % 64), static_cast<uint8_t>(random()));
            break;
        }
        const VstIntPtr size = static_cast<VstIntPtr>(chunk.size());
        const VstIntPtr result = effect->dispatcher(effSetChunk, 1, size, chunk.empty() ? nullptr : chunk.data(), 0.0f);
        if (result == 0)
        {
            ++refused;
            // The sound that was there stays.
            ASSERT_EQ(StateOf(*effect), current) << "round " << round;
        }
        else
        {
            EXPECT_EQ(result, size);
            current = StateOf(*effect);
        }
    }
    EXPECT_GT(refused, 100);
    // The instance still renders.
    effect->dispatcher(effMainsChanged, 0, 1, nullptr, 0.0f);
    std::vector<VstMidiEvent> on = {Midi(0x90, 60, 100, 0)};
    SendEvents(*effect, on);
    std::vector<float> left;
    for (int i = 0; i < 20; ++i)
        Render(*effect, 256, &left);
    for (float v : left)
        ASSERT_TRUE(std::isfinite(v));
}

TEST_F(Vst2EffectTest, AChunkWhoseAddedLayersHaveEveryInsertWithRoutingsPlays)
{
    // The inserts of the layers the chunk adds are made before those layers run; the first block
    // after the load reads their routings.
    EffectPtr source = MakeEffect();
    ASSERT_TRUE(everyinsert::AddLayersWithEveryInsert(*source->GetSynthInstance(), true));
    for (int isPreset : {0, 1})
    {
        void* data = nullptr;
        const VstIntPtr size = source->dispatcher(effGetChunk, isPreset, 0, &data, 0.0f);
        ASSERT_GT(size, 56) << isPreset;
        std::vector<uint8_t> chunk(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
        EffectPtr fresh = MakeEffect();
        fresh->dispatcher(effMainsChanged, 0, 1, nullptr, 0.0f);
        Render(*fresh, 512, nullptr);
        ASSERT_EQ(fresh->dispatcher(effSetChunk, isPreset, static_cast<VstIntPtr>(chunk.size()), chunk.data(), 0.0f),
                  static_cast<VstIntPtr>(chunk.size()));
        ASSERT_EQ(fresh->GetSynthInstance()->GetLayerCount(), 3) << isPreset;
        std::vector<VstMidiEvent> on = {Midi(0x90, 60, 100, 0)};
        SendEvents(*fresh, on);
        std::vector<float> left;
        for (int b = 0; b < 16; ++b)
            Render(*fresh, 512, &left);
        for (float x : left)
            ASSERT_TRUE(std::isfinite(x)) << isPreset;
    }
}
