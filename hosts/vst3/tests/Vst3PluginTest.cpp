// The plug-in object on a running engine, driven as a host drives it: parameters and MIDI
// mapping, the host-block FIFO, renders against a direct render of the instance, state round
// trips in every wrapping, and the audio path's freedom from allocation.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>
#include <atomic>
#include <filesystem>
#include <thread>

#include "content/PresetManager.h"
#include "dsp/Fft.h"
#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "testsupport/AllocationCounter.h"
#include "engine/tests/EngineTestSupport.h"
#include "foundation/Random.h"
#include "hosts/vst3/Velmora3Vst3.h"
#include "hosts/vst3/Vst3Conversions.h"
#include "platform/vst3/MemoryStream.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/GlobalSettingIds.h"
#include "presettree/HostParameters.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/Parameter.h"
#include "modules/tests/RealtimeStress.h"
#include "testsupport/RealtimeGuard.h"
#include "modules/effects/tests/EveryInsertPreset.h"

using namespace Steinberg;
using namespace Steinberg::Vst;
using CorvaneAudio::Velmora3Vst3;
using Bytes = std::vector<uint8_t>;

namespace
{
// Serves as a block's event input and, in other tests, as the place the plug-in writes its output
// events. The list lives on the test's stack, so its reference counting does nothing and a caller
// must not keep the pointer after the process call.
class CEventList final : public IEventList
{
public:
    // No interface is ever handed out and the result pointer is cleared, so a caller can use only
    // the pointer it was given. The other fakes below answer the same way.
    tresult queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    // The count is a constant because the test's scope decides the lifetime; a release that
    // deleted would free a stack object.
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
    int32 getEventCount() override { return int32(events.size()); }
    tresult getEvent(int32 index, Event& e) override
    {
        // A negative index has to be refused before the cast to size_t, which would turn it into a
        // huge offset.
        if (index < 0 || index >= getEventCount())
            return kResultFalse;
        e = events[size_t(index)];
        return kResultOk;
    }
    tresult addEvent(Event& e) override
    {
        // The event is copied and the vector may grow here. A test that counts allocations must
        // reserve room first, or this growth would be counted against the plug-in.
        events.push_back(e);
        return kResultOk;
    }
    // Appends in call order without sorting by offset and without checking pitch or channel, so a
    // test can also send values a host should not, such as pitch 200 or channel 16.
    void Note(bool on, int pitch, int offset, int channel = 0, float velocity = 0.8f)
    {
        Event e{};
        e.sampleOffset = offset;
        e.type = on ? Event::kNoteOnEvent : Event::kNoteOffEvent;
        // Both braces follow the SDK's field order, which differs: a note-on has tuning before
        // velocity and then length, a note-off has velocity and note id before tuning. The -1 is
        // the note id, meaning that the host gives none.
        if (on)
            e.noteOn = NoteOnEvent{int16(channel), int16(pitch), 0.0f, velocity, 0, -1};
        else
            e.noteOff = NoteOffEvent{int16(channel), int16(pitch), velocity, -1, 0.0f};
        events.push_back(e);
    }
    std::vector<Event> events;
};

// The points of one parameter for one block. Each value sits at the frame of its own index, so the
// position in the vector is also the time.
class CValueQueue final : public IParamValueQueue
{
public:
    CValueQueue(ParamID id, std::vector<double> values) : m_id(id), m_values(std::move(values)) {}
    tresult queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
    ParamID getParameterId() override { return m_id; }
    int32 getPointCount() override { return int32(m_values.size()); }
    tresult getPoint(int32 index, int32& offset, ParamValue& value) override
    {
        if (index < 0 || index >= getPointCount())
            return kResultFalse;
        // Offset equals index: {0.8, 0.0} is 0.8 at frame 0 and 0.0 at frame 1. The last value is
        // the one the block ends on.
        offset = index;
        value = m_values[size_t(index)];
        return kResultOk;
    }
    // The queue is input only, so a point offered by the plug-in is refused and the test's values
    // stay as written.
    tresult addPoint(int32, ParamValue, int32&) override { return kResultFalse; }

private:
    ParamID m_id;
    std::vector<double> m_values;
};

// Holds the queues by value and hands out pointers into the vector. Adding or clearing queues
// moves or destroys them, so that must happen between process calls, never during one.
class CParameterChanges final : public IParameterChanges
{
public:
    tresult queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
    int32 getParameterCount() override { return int32(queues.size()); }
    IParamValueQueue* getParameterData(int32 index) override
    {
        // An index out of range gives null instead of a queue, the way the SDK interface reports a
        // missing one.
        return index >= 0 && index < getParameterCount() ? &queues[size_t(index)] : nullptr;
    }
    IParamValueQueue* addParameterData(const ParamID&, int32&) override { return nullptr; }
    std::vector<CValueQueue> queues;
};

// Accepts edits without recording them and keeps only the restart flags, in call order. One
// handler serves every plug-in the fixture makes, so a test that counts restarts must clear the
// list after making its objects.
class CHandler final : public IComponentHandler
{
public:
    tresult queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
    tresult beginEdit(ParamID) override { return kResultOk; }
    tresult performEdit(ParamID, ParamValue) override { return kResultOk; }
    tresult endEdit(ParamID) override { return kResultOk; }
    tresult restartComponent(int32 flags) override
    {
        restarts.push_back(flags);
        return kResultOk;
    }
    std::vector<int32> restarts;
};

// A stream that takes only the first `room` bytes written to it, as a full disk would.
class CFullStream : public MemoryStream
{
public:
    explicit CFullStream(int32 room) : m_room(room) {}
    // Clips the request to what is left and passes on only that much. With a room of 100, a write
    // of 60 leaves 40, a second write of 60 passes 40 bytes, and later ones pass none.
    tresult write(void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        const int32 n = std::min(numBytes, m_room);
        m_room -= n;
        return MemoryStream::write(buffer, n, numBytesWritten);
    }

private:
    // Bytes still accepted. It cannot fall below zero for non-negative requests, since no more
    // than the remainder is ever taken off.
    int32 m_room;
};

// Turns the host's UTF-16 strings into UTF-8, so they compare directly with the char texts of the
// tree.
std::string Text(const TChar* s)
{
    return String128ToUtf8(s);
}

// Gives each test a started engine at 48 kHz and one active plug-in. Tests that need more objects
// call Make and must pass each to Finish themselves; TearDown ends only the main one.
class Vst3PluginTest : public enginetest::EngineFixture
{
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        // The generator is seeded before the engine and the plug-in exist, so whatever they draw
        // from it while being set up begins from the same seed in every test.
        VelmoraSeedRandom(11);
        engine = StartEngine(48000);
        plugin = Make();
    }

    void TearDown() override
    {
        // The plug-in goes first, because its synth instance belongs to the engine that the base
        // fixture set up.
        Finish(plugin);
        EngineFixture::TearDown();
    }

    // Takes an object through the host's order: create, initialize, handler, processing setup,
    // activate. The checks are EXPECT and not ASSERT because an ASSERT needs a function that
    // returns void. The caller owns the one reference.
    Velmora3Vst3* Make()
    {
        FUnknown* object = Velmora3Vst3::CreateInstance(nullptr);
        // The cast goes by way of IComponent, since the plug-in implements several interfaces that
        // each derive from FUnknown and a direct downcast from FUnknown would be ambiguous.
        auto* p = static_cast<Velmora3Vst3*>(static_cast<IComponent*>(object));
        EXPECT_EQ(p->initialize(nullptr), kResultOk);
        p->setComponentHandler(&handler);
        ProcessSetup setup{kRealtime, kSample32, 1024, 48000.0};
        EXPECT_EQ(p->setupProcessing(setup), kResultOk);
        EXPECT_EQ(p->setActive(true), kResultOk);
        return p;
    }

    // Undoes Make in reverse: deactivate, terminate, release. The last release must return 0, so a
    // reference leaked by a test or by the object itself shows up here. The pointer is cleared,
    // which makes a second call do nothing.
    static void Finish(Velmora3Vst3*& p)
    {
        if (!p)
            return;
        p->setActive(false);
        p->terminate();
        EXPECT_EQ(static_cast<IComponent*>(p)->release(), 0u);
        p = nullptr;
    }

    // One call: stereo out, a silent stereo input bus, a stopped transport at 120 bpm.
    void Run(Velmora3Vst3* p, int frames, float* left, float* right, IEventList* events = nullptr,
             IParameterChanges* changes = nullptr, IEventList* out = nullptr)
    {
        float* outs[2] = {left, right};
        AudioBusBuffers output{};
        output.numChannels = 2;
        output.channelBuffers32 = outs;
        // Grows to the longest block seen and never shrinks, so a repeated size allocates nothing.
        // The extra sample keeps data() usable for a block of 0 frames. The buffer is shared by
        // all calls, so two threads must not be in Run at once.
        silence.resize(std::max<size_t>(silence.size(), size_t(frames) + 1));
        float* ins[2] = {silence.data(), silence.data()};
        AudioBusBuffers input{};
        input.numChannels = 2;
        input.channelBuffers32 = ins;
        ProcessContext context{};
        // Tempo and time signature are flagged valid and the playing flag is left out, which is
        // what makes the transport stopped.
        context.state = ProcessContext::kTempoValid | ProcessContext::kTimeSigValid;
        context.tempo = 120.0;
        context.timeSigNumerator = 4;
        context.timeSigDenominator = 4;
        ProcessData data{};
        data.numSamples = frames;
        data.numInputs = 1;
        data.numOutputs = 1;
        data.inputs = &input;
        data.outputs = &output;
        data.inputEvents = events;
        data.inputParameterChanges = changes;
        data.outputEvents = out;
        data.processContext = &context;
        EXPECT_EQ(p->process(data), kResultOk);
    }

    // Renders `sizes` host blocks with A4 at frame 0 of the first non-empty one.
    std::vector<float> RenderBlocks(Velmora3Vst3* p, const std::vector<int>& sizes, std::vector<float>* right = nullptr)
    {
        // Collects the blocks end to end, so the result is as long as the sum of the sizes and a
        // frame's index does not depend on how the blocks were cut. Each call to this method sends
        // its own note.
        std::vector<float> all, allRight;
        bool sent = false;
        for (int n : sizes)
        {
            // One sample more than the block, so that a block of 0 frames still has valid channel
            // pointers; the spare one is left out when the block is appended.
            std::vector<float> l(size_t(n) + 1), r(size_t(n) + 1);
            CEventList notes;
            if (!sent && n > 0)
            {
                notes.Note(true, 69, 0);
                sent = true;
            }
            Run(p, n, l.data(), r.data(), &notes);
            all.insert(all.end(), l.begin(), l.begin() + n);
            allRight.insert(allRight.end(), r.begin(), r.begin() + n);
        }
        if (right)
            *right = allRight;
        return all;
    }

    // The bytes are copied out before the stream is released, because the release may destroy the
    // stream. The stream is on the heap since it is reference counted.
    Bytes GetState(Velmora3Vst3* p)
    {
        MemoryStream* stream = new MemoryStream();
        EXPECT_EQ(p->getState(stream), kResultOk);
        Bytes bytes = stream->getData();
        stream->release();
        return bytes;
    }

    // Hands the result back unchecked, unlike GetState, because some tests expect the state to be
    // refused.
    tresult SetState(Velmora3Vst3* p, const Bytes& bytes)
    {
        MemoryStream* stream = new MemoryStream(bytes.data(), int64(bytes.size()));
        const tresult result = p->setState(stream);
        stream->release();
        return result;
    }

    // Looks in the tree of the fixture's main plug-in only. The result is checked against null by
    // the tests before they use it.
    CParameter* TreeParameter(const char* path) { return plugin->GetSynthInstance()->GetRoot()->FindParameter(path); }

    CMidiSynthEngine* engine = nullptr;
    Velmora3Vst3* plugin = nullptr;
    // A member, so it outlives every plug-in that was given its address: TearDown finishes the
    // main one before the members are destroyed.
    CHandler handler;
    std::vector<float> silence;
};

// Appends the word with its high byte first whatever the machine's byte order: 0x00000102 becomes
// 00 00 01 02.
void Word(Bytes& out, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(uint8_t(v >> s));
}

// Wraps a chunk as a VST2 bank or program record, with all words big-endian. Version 0 puts the
// chunk at byte 32, version 1 at byte 160 because of 128 reserved bytes, and the optional outer
// wrapper moves everything 16 bytes further on.
Bytes Bank(const Bytes& chunk, uint32_t version, const char* magic, uint32_t plugin, bool wrapped)
{
    Bytes b;
    if (wrapped)
    {
        b.insert(b.end(), {'V', 's', 't', 'W'});
        Word(b, 8);
        Word(b, 1);
        Word(b, 0);
    }
    b.insert(b.end(), {'C', 'c', 'n', 'K'});
    Word(b, uint32_t(chunk.size() + 160));
    // Exactly four characters are read, so the magic must have at least that many; it is what
    // tells a bank chunk (FBCh) from a program chunk (FPCh).
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(magic[i]));
    Word(b, version);
    Word(b, plugin);
    Word(b, 1);
    Word(b, 1);
    // Only version 1 and later have the reserved block. A reader that skipped it for version 0, or
    // forgot it for version 1, would take the chunk size from the wrong place: byte 28 against
    // byte 156.
    if (version >= 1)
        b.insert(b.end(), 128, 0);
    Word(b, uint32_t(chunk.size()));
    b.insert(b.end(), chunk.begin(), chunk.end());
    return b;
}
}  // namespace

// Pins the numbering that hosts store in projects: 64 automation slots, the program parameter at
// 64, then 130 controllers for each of 16 channels. A controller's id is 65 + 130 x channel +
// controller, so controller 7 on channel 1 is 65 + 130 + 7 = 202.
TEST_F(Vst3PluginTest, ParametersUnitsAndControllerMapping)
{
    // 64 slots + 1 program + 16 x 130 controllers = 2145.
    ASSERT_EQ(plugin->getParameterCount(), 2145);
    struct SCase
    {
        ParamID id;
        const char* title;
        int32 flags;
    };
    // Numbers 128 and 129 of each group are aftertouch and pitch bend. Channel 0 has no suffix in
    // its title; the others carry the zero-based channel, so the last id, 65 + 15 x 130 + 129 =
    // 2144, is "midi.pb.15".
    const SCase cases[] = {
        {64, "Bank 1", ParameterInfo::kIsList | ParameterInfo::kIsProgramChange},
        {65, "midi.cc0", 0},
        {72, "midi.cc7", 0},
        {202, "midi.cc7.1", 0},
        {193, "midi.at", 0},
        {194, "midi.pb", 0},
        {323, "midi.at.1", 0},
        {2144, "midi.pb.15", 0},
    };
    for (const SCase& c : cases)
    {
        ParameterInfo info{};
        // The id is passed as the index on purpose: the two are the same number throughout, and
        // the id check that follows holds the plug-in to it.
        ASSERT_EQ(plugin->getParameterInfo(int32(c.id), info), kResultTrue) << c.title;
        EXPECT_EQ(info.id, c.id);
        EXPECT_EQ(Text(info.title), c.title);
        EXPECT_EQ(info.flags, c.flags) << c.title;
    }
    CComplexMidiSynthPreset* preset = plugin->GetSynthInstance()->GetPreset();
    for (int i = 0; i < 64; ++i)
    {
        ParameterInfo info{};
        ASSERT_EQ(plugin->getParameterInfo(i, info), kResultTrue);
        char name[32] = {};
        preset->GetHostParameter(i)->GetDisplayName(name, 32);
        EXPECT_EQ(Text(info.title), name);
        EXPECT_EQ(info.flags, ParameterInfo::kCanAutomate);
    }

    struct SAssignment
    {
        int32 bus;
        int16 channel, controller;
        tresult result;
        ParamID id;
    };
    // Only bus 0, channels 0 to 15 and controllers 0 to 129 are mapped. The refused rows step just
    // past each end that is tested: bus 1, channels 16 and -1, controller 130.
    const SAssignment assignments[] = {
        {0, 1, 7, kResultOk, 202}, {0, 0, 128, kResultOk, 193}, {0, 0, 129, kResultOk, 194},
        {1, 0, 7, kResultFalse, 0}, {0, 16, 7, kResultFalse, 0}, {0, -1, 7, kResultFalse, 0},
        {0, 0, 130, kResultFalse, 0}, {0, 15, 129, kResultOk, 2144},
    };
    for (const SAssignment& a : assignments)
    {
        ParamID id = 0;
        EXPECT_EQ(plugin->getMidiControllerAssignment(a.bus, a.channel, a.controller, id), a.result)
            << a.bus << " " << a.channel << " " << a.controller;
        // After a refusal the id is not looked at, since a host may not use it either.
        if (a.result == kResultOk)
        {
            EXPECT_EQ(id, a.id);
        }
    }
    // Starts at a value no unit has, so the 0 expected next must have been written by the call.
    UnitID unit = -5;
    EXPECT_EQ(plugin->getUnitByBus(kEvent, kInput, 0, 0, unit), kResultOk);
    EXPECT_EQ(unit, 0);
    EXPECT_EQ(plugin->getUnitByBus(kAudio, kOutput, 0, 0, unit), kResultFalse);
    EXPECT_EQ(plugin->getUnitByBus(kEvent, kInput, 1, 0, unit), kResultFalse);
    EXPECT_TRUE(plugin->isTypeOf("Velmora3Vst3"));
    EXPECT_TRUE(plugin->isTypeOf("FObject"));
    // With base classes left out, the name must match the object's own class, so the base's name
    // no longer does.
    EXPECT_FALSE(plugin->isTypeOf("FObject", false));
    // Only "editor" names a view; the host's reference is given back here.
    IPlugView* view = plugin->createView("editor");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->release(), 1u);
    EXPECT_EQ(plugin->createView("other"), nullptr);
    EXPECT_EQ(plugin->createView(nullptr), nullptr);
    // Make has initialized the object already; a second call must be refused and not set it up
    // twice.
    EXPECT_EQ(plugin->initialize(nullptr), kResultFalse);
    String128 text;
    // Program 5 of MIDI bank 0 (the factory programs of the installed data) names the entry: the
    // list holds as many programs as the bank does.
    const double last = std::max(1, plugin->GetProgramCount() - 1);
    // Program n is the normalized value n / (count - 1), so with 128 programs number 5 is 5/127.
    // The lower bound of 1 on the divisor avoids a division by zero in a bank of one program.
    EXPECT_EQ(plugin->getParamStringByValue(64, 5.0 / last, text), kResultTrue);
    const CPresetManager* manager = GetPresetManager();
    // Without a manager or an entry the text falls back to a numbered name, so the test holds with
    // or without installed programs.
    const SPresetInfo* program = manager ? manager->GetMidiProgram(0, 5) : nullptr;
    EXPECT_EQ(Text(text), program ? std::string(program->name) : std::string("MIDI Program 5"));
}

// The host's generic controls read each automation slot's value as the editor shows it, units
// included, at the value the slot holds and at the ends of its range.
TEST_F(Vst3PluginTest, TheHostReadsEachValueAsTheEditorShowsIt)
{
    CComplexMidiSynthPreset* preset = plugin->GetSynthInstance()->GetPreset();
    int compared = 0;
    for (int i = 0; i < 64; ++i)
    {
        CHostParameter* slot = preset->GetHostParameter(i);
        CParameter* target = slot ? slot->GetTarget() : nullptr;
        // A slot with no target has no editor text to compare with. The count at the end makes
        // sure that not every slot was skipped this way.
        if (!target)
            continue;
        const int32_t held = target->GetValue();
        // The -1 stands for the value the slot holds now. It comes first because the two others
        // move the target.
        for (double x : {-1.0, 0.0, 1.0})
        {
            const double normalized = x < 0.0 ? plugin->getParamNormalized(ParamID(i)) : x;
            // The editor's text comes from the parameter as it stands, so the target has to be
            // moved to x. The host's text is asked for by value.
            if (x >= 0.0)
                target->SetNormalizedValue(float(x), false);
            char shown[64] = {};
            target->GetValueText(shown, 31, 0);
            String128 text{};
            ASSERT_EQ(plugin->getParamStringByValue(ParamID(i), normalized, text), kResultOk);
            EXPECT_EQ(Text(text), shown) << i << " " << target->GetId() << " at " << normalized;
            ++compared;
        }
        // Puts back the exact integer value, so that the following slots are compared on an
        // unchanged preset.
        target->SetIntValue(held);
    }
    EXPECT_GT(compared, 0);
}

// Measures the pitch of note 69 by spectrum at each rate. The list returns to 44100 at the end, so
// a rate-dependent table left over from 96000 would show as a wrong frequency.
TEST_F(Vst3PluginTest, A4IsInTuneAtEveryRateAcrossSetupChanges)
{
    constexpr int kSize = 65536;
    CFFT fft(kSize, 0);
    std::vector<float> windowed(kSize), spectrum(2 * kSize), l(1000), r(1000);
    for (double rate : {44100.0, 48000.0, 96000.0, 44100.0})
    {
        // VST3 allows setupProcessing only while the component is inactive, hence the off and on
        // around it.
        plugin->setActive(false);
        ProcessSetup setup{kRealtime, kSample32, 1000, rate};
        ASSERT_EQ(plugin->setupProcessing(setup), kResultOk);
        plugin->setActive(true);
        CEventList notes;
        notes.Note(true, 69, 0);
        std::vector<float> all;
        // Renders a quarter of a second more than is analysed, so the attack stays outside the
        // window. At 44100 that is 77 blocks, 77000 frames, and the analysis starts at frame
        // 11464.
        for (int b = 0; b * 1000 < kSize + int(rate) / 4; ++b)
        {
            Run(plugin, 1000, l.data(), r.data(), b == 0 ? &notes : nullptr);
            all.insert(all.end(), l.begin(), l.end());
        }
        // Hann window; the peak bin refined by a parabola through the log magnitudes.
        const float* x = all.data() + all.size() - kSize;
        for (int i = 0; i < kSize; ++i)
            windowed[size_t(i)] = float(x[i] * (0.5 - 0.5 * std::cos(2.0 * M_PI * i / kSize)));
        fft.Forward(windowed.data(), spectrum.data());
        // The spectrum holds real and imaginary parts in pairs. The tiny offset keeps the
        // logarithm finite for an empty bin.
        auto magnitude = [&](int k) {
            return std::log(1e-30 + std::hypot(double(spectrum[size_t(2 * k)]), double(spectrum[size_t(2 * k + 1)])));
        };
        // The search leaves out bin 0 and the last bins, so that both neighbours of the peak exist
        // for the parabola.
        int peak = 1;
        for (int k = 2; k < kSize / 2 - 1; ++k)
            if (magnitude(k) > magnitude(peak))
                peak = k;
        const double a = magnitude(peak - 1), b = magnitude(peak), c = magnitude(peak + 1);
        // A bin is 0.73 Hz wide at 48 kHz and 1.46 Hz at 96 kHz, too coarse alone for a tolerance
        // of 1 Hz. At 48 kHz 440 Hz falls on bin 600.75: the peak is 601, its left neighbour is
        // the larger one, and the correction is about -0.25.
        const double frequency = (peak + 0.5 * (a - c) / (a - 2.0 * b + c)) * rate / kSize;
        EXPECT_NEAR(frequency, 440.0, 1.0) << rate;
    }
}

// Follows the fill of the FIFO through four calls. Rendering goes in whole sub-blocks, so a call
// makes at least what it needs and the rest waits for the next call.
TEST_F(Vst3PluginTest, FifoKeepsWhatARenderMakesBeyondTheHostBlock)
{
    engine->SetGlobalSetting(kSettingEngineBufferSize, 3); // 64-frame sub-blocks at 48 kHz
    std::vector<float> l(100), r(100);
    Run(plugin, 100, l.data(), r.data());
    // 100 frames need two sub-blocks of 64, so 128 are made and 28 stay.
    EXPECT_EQ(plugin->GetFifo().GetFill(), 28);
    Run(plugin, 100, l.data(), r.data());
    // 28 are there and 72 are missing, so two more sub-blocks are made: 28 + 128 - 100 = 56.
    EXPECT_EQ(plugin->GetFifo().GetFill(), 56);
    // A block no longer than the fill renders nothing and keeps its events for the next render.
    CEventList notes;
    notes.Note(true, 60, 30);
    Run(plugin, 50, l.data(), r.data(), &notes);
    // 56 frames cover the 50 asked for, which leaves 6 and gives the note no render to go into.
    EXPECT_EQ(plugin->GetFifo().GetFill(), 6);
    EXPECT_EQ(plugin->GetQueuedEventCount(), 1);
    Run(plugin, 50, l.data(), r.data());
    // Only 6 of the 50 frames are there, so this call must render, and the waiting note goes with
    // it.
    EXPECT_EQ(plugin->GetQueuedEventCount(), 0);
}

// Feeds a ramp whose values name their host frame, then reads the instance's input pointer after
// the call to see which frames the last sub-block was given.
TEST_F(Vst3PluginTest, RenderSeesTheInputAlignedToItsFirstFrameAndSilenceBeyondTheBlock)
{
    engine->SetGlobalSetting(kSettingEngineBufferSize, 3); // 64-frame sub-blocks at 48 kHz
    std::vector<float> l(100), r(100), in(100);
    float* outs[2] = {l.data(), r.data()};
    float* ins[2] = {in.data(), in.data()};
    AudioBusBuffers output{}, input{};
    output.numChannels = input.numChannels = 2;
    output.channelBuffers32 = outs;
    input.channelBuffers32 = ins;
    ProcessContext context{};
    ProcessData data{};
    data.numSamples = 100;
    data.numInputs = data.numOutputs = 1;
    data.inputs = &input;
    data.outputs = &output;
    data.processContext = &context;
    CMidiSynthPlugin* synth = plugin->GetSynthInstance();
    // Each call renders 128 frames in two sub-blocks; the instance's input pointer is left at the
    // second one, render frame 64.
    struct SCall
    {
        float base;
        int renderStart; // host frame of render frame 0
    };
    // The first call starts with an empty FIFO, the second with 28 frames left, so its render
    // frame 0 is host frame 28. The different bases would expose input left over from the first
    // call.
    for (const SCall& call : {SCall{1000.0f, 0}, SCall{2000.0f, 28}})
    {
        for (int i = 0; i < 100; ++i)
            in[size_t(i)] = call.base + float(i);
        ASSERT_EQ(plugin->process(data), kResultOk);
        const float* seen = synth->GetLayerInput(false);
        // In the second call this is 28 + 64 = 92, so entries 0 to 7 are host frames 92 to 99 and
        // entry 8 is silence. In the first call it is 64, and silence begins at entry 36.
        const int hostFrame = call.renderStart + 64;
        EXPECT_EQ(seen[0], call.base + float(hostFrame));
        EXPECT_EQ(seen[99 - hostFrame], call.base + 99.0f);
        EXPECT_EQ(seen[100 - hostFrame], 0.0f); // not given by the host yet
        EXPECT_EQ(seen[63], 0.0f);
    }
}

TEST_F(Vst3PluginTest, AnyBlockSizesGiveTheDirectRenderBitForBit)
{
    // The same instance kind, prepared as initialize prepares it, rendered in whole blocks.
    CMidiSynthPlugin* direct = engine->CreateSynthInstance(1);
    // The tree is changed between lock and unlock, the layers are matched to it after that, and
    // only then does playback start.
    direct->LockPresetTree();
    direct->GetPreset()->ResetToInitPreset(false);
    direct->SyncGlobalParametersFromEngine();
    direct->GetPreset()->ApplyPendingChanges();
    direct->UnlockPresetTree();
    direct->SyncLayersWithTree();
    direct->StartPlayback(true, true, true);
    // The output of mt19937 for a given seed is fixed by the standard, and the plain remainder
    // avoids the library's distributions, which are not. Every platform therefore gets the same
    // sizes.
    std::mt19937 random(5);
    // Empty blocks, one at the very start where the note must wait, sizes that fit no sub-block,
    // and two far beyond the 1024 frames announced in the setup.
    std::vector<int> sizes = {0, 1, 2, 3, 7, 13, 101, 509, 0, 1021, 8192, 16384};
    for (int i = 0; i < 40; ++i)
        sizes.push_back(int(random() % 3000));
    int total = 0;
    for (int n : sizes)
        total += n;
    std::vector<float> viaRight;
    const std::vector<float> via = RenderBlocks(plugin, sizes, &viaRight);
    std::vector<float> expected, expectedRight, l(8192), r(8192);
    SMidiEvent on = MakeMidiEvent(0x90, 69, 101);
    on.data3 = 76; // 0.8 x 16256 + 0.49 = 13005: 101 << 7 | 76
    bool sent = false;
    // Renders whole blocks until the total is covered, so the expected buffers may run past it;
    // only the first `total` frames are compared.
    while (int(expected.size()) < total)
    {
        int length = 0, subBlock = 0;
        direct->GetHostBlockLayout(512, &length, &subBlock);
        direct->SetBlockSize(length, subBlock);
        // The same transport that Run describes: 120 bpm, 4/4, stopped, with -1 as the position. A
        // difference here could change anything synced to tempo.
        direct->SetTransportInfo(120.0f, -1.0f, 4, 4);
        ASSERT_TRUE(direct->ProcessBlock(&on, sent ? 0 : 1, nullptr, nullptr, l.data(), r.data(), length));
        sent = true;
        expected.insert(expected.end(), l.begin(), l.begin() + length);
        expectedRight.insert(expectedRight.end(), r.begin(), r.begin() + length);
    }
    ASSERT_EQ(int(via.size()), total);
    double energy = 0.0;
    int mismatches = 0, firstMismatch = -1;
    for (int i = 0; i < total; ++i)
    {
        energy += double(via[size_t(i)]) * via[size_t(i)];
        // Compares the bits and not the values: 0.0 and -0.0 count as different, and a NaN with
        // the same bits counts as equal.
        if (std::memcmp(&via[size_t(i)], &expected[size_t(i)], 4) != 0 ||
            std::memcmp(&viaRight[size_t(i)], &expectedRight[size_t(i)], 4) != 0)
        {
            if (firstMismatch < 0)
                firstMismatch = i;
            ++mismatches;
        }
    }
    // Two silent renders would match as well, so the sound itself has to be shown.
    EXPECT_GT(energy, 1.0);
    EXPECT_EQ(mismatches, 0) << "first at " << firstMismatch;
    // The engine made this instance outside any plug-in object, so the test gives it back itself.
    engine->RemoveSynthInstance(direct);
}

// Checks the audio path with notes, slot values, a program change, pitch bend and a controller in
// every block. Run's own locals are on the stack, so a counted allocation is not the helper's.
TEST_F(Vst3PluginTest, ProcessAllocatesNothing)
{
    std::vector<float> l(4096), r(4096);
    CEventList notes;
    notes.Note(true, 69, 3);
    notes.Note(true, 72, 40, 2);
    CParameterChanges changes;
    changes.queues.emplace_back(0, std::vector<double>{0.3, 0.7});
    changes.queues.emplace_back(64, std::vector<double>{0.5});
    changes.queues.emplace_back(194, std::vector<double>{0.9});
    changes.queues.emplace_back(72, std::vector<double>{0.4});
    CEventList out;
    // Room is taken now because addEvent pushes into this vector while allocations are being
    // counted.
    out.events.reserve(4096);
    // A round before counting, with the longest block included: it grows the fixture's silence
    // buffer to 4097 samples and lets one-time allocations happen.
    for (int n : {512, 100, 4096})
        Run(plugin, n, l.data(), r.data(), &notes, &changes, &out);
    ResetAllocationCount();
    SetAllocationCounting(true);
    for (int n : {512, 100, 1, 4096, 333})
        Run(plugin, n, l.data(), r.data(), &notes, &changes, &out);
    // Switched off before the check, since a failing assertion allocates for its message.
    SetAllocationCounting(false);
    EXPECT_EQ(GetAllocationCount(), 0);
}

// Saves a changed instance, restores it bare and in each outer form, and compares the bytes that
// the restored object saves again. A refused form must leave the object as it was.
TEST_F(Vst3PluginTest, StateRoundTripsInEveryWrapping)
{
    CMidiSynthPlugin* synth = plugin->GetSynthInstance();
    synth->SetPresetName("A preset name well over thirty-one characters long");
    CParameter* gain = TreeParameter("L1.lygn");
    ASSERT_NE(gain, nullptr);
    synth->GetRoot()->GetHostParameters()->AssignParameter(gain, -1, true);
    ASSERT_TRUE(synth->BindMidiController("L1.lygn", 20, 0));
    ASSERT_EQ(plugin->setParamNormalized(0, 0.25), kResultOk);
    const Bytes saved = GetState(plugin);
    ASSERT_GT(saved.size(), 56u);

    // A stream that cannot take the whole chunk: the host is told, not handed half a project.
    CFullStream* full = new CFullStream(100);
    EXPECT_EQ(plugin->getState(full), kResultFalse);
    full->release();

    Velmora3Vst3* other = Make();
    // The handler is shared and setting up the second object may have recorded restarts, so the
    // list is emptied to count only those that setState causes.
    handler.restarts.clear();
    ASSERT_EQ(SetState(other, saved), kResultOk);
    // Equality of the bytes covers everything the state holds, including the long name and the
    // controller binding, without a check for each.
    EXPECT_EQ(GetState(other), saved);
    ASSERT_EQ(handler.restarts.size(), 1u);
    EXPECT_EQ(handler.restarts[0], kParamValuesChanged | kParamTitlesChanged);
    ParameterInfo info{};
    ASSERT_EQ(other->getParameterInfo(0, info), kResultTrue);
    char name[32] = {};
    other->GetSynthInstance()->GetPreset()->GetHostParameter(0)->GetDisplayName(name, 32);
    EXPECT_NE(std::string(name), "");
    EXPECT_EQ(Text(info.title), name);
    // The host's value ramps in with the next renders: the state holds the value as it stands.
    EXPECT_NEAR(other->getParamNormalized(0), gain->GetNormalizedValue(), 1e-6);

    struct SForm
    {
        const char* what;
        Bytes bytes;
        tresult result;
    };
    // Both bank versions pass, with the outer wrapper tried on version 1. A program record, a bank
    // with another plug-in's id, a state one byte short and one with changed bits at byte 8 are
    // refused.
    const SForm forms[] = {
        {"bank v0", Bank(saved, 0, "FBCh", kVst2UniqueIdFull, false), kResultOk},
        {"bank v1", Bank(saved, 1, "FBCh", kVst2UniqueIdFull, false), kResultOk},
        {"wrapped bank v1", Bank(saved, 1, "FBCh", kVst2UniqueIdFull, true), kResultOk},
        {"program record", Bank(saved, 1, "FPCh", kVst2UniqueIdFull, true), kResultFalse},
        {"another plug-in", Bank(saved, 1, "FBCh", kVst2UniqueIdFree, false), kResultFalse},
        {"truncated", Bytes(saved.begin(), saved.end() - 1), kResultFalse},
        {"bad magic", [&] { Bytes b = saved; b[8] ^= 0x55; return b; }(), kResultFalse},
    };
    for (const SForm& form : forms)
    {
        // A new object for each form: had one been reused, an accepted state would already be
        // loaded and a later form that did nothing would look like a success.
        Velmora3Vst3* fresh = Make();
        const Bytes before = GetState(fresh);
        EXPECT_EQ(SetState(fresh, form.bytes), form.result) << form.what;
        // After a refusal the state must equal the one taken before the call, so a load that
        // failed halfway and left a part behind is caught.
        EXPECT_EQ(GetState(fresh), form.result == kResultOk ? saved : before) << form.what;
        Finish(fresh);
    }
    Finish(other);
}

// Checks timing and silence on one sounding note: when it starts, how a host change of volume
// takes hold, and that switching the component off and on clears notes and buffered frames.
TEST_F(Vst3PluginTest, NotesParametersAndActivation)
{
    std::vector<float> l(512), r(512);
    // A note sounds within one sub-block of its offset.
    CEventList notes;
    notes.Note(true, 69, 300);
    Run(plugin, 512, l.data(), r.data(), &notes);
    // The engine keeps a denormal guard noise far below anything audible.
    int first = -1;
    for (int i = 0; i < 512 && first < 0; ++i)
        if (std::fabs(l[size_t(i)]) > 1e-5f)
            first = i;
    int length = 0, subBlock = 0;
    // Called for the sub-block length alone; the block length it also gives is not used.
    plugin->GetSynthInstance()->GetHostBlockLayout(1, &length, &subBlock);
    EXPECT_GE(first, 300 - subBlock);
    // The start may be off by less than a sub-block either way. With sub-blocks of 64, for
    // example, frames 236 to 363 would pass.
    EXPECT_LT(first, 300 + subBlock);
    // About a fifth of a second, so the note is past its attack when the reference energy is
    // taken.
    for (int b = 0; b < 20; ++b)
        Run(plugin, 512, l.data(), r.data());

    // The master volume on host slot 0, set to 0 by the host: the change starts in its own
    // block (its ramp moves there) and the sound is gone two blocks later.
    CParameter* volume = TreeParameter("mvlm");
    ASSERT_NE(volume, nullptr);
    plugin->GetSynthInstance()->GetRoot()->GetHostParameters()->AssignParameter(volume, 0, true);
    // Energies of the last 128 frames of a block: steady before the change, falling with it.
    auto tailEnergy = [&] {
        double e = 0.0;
        for (int i = 384; i < 512; ++i)
            e += double(l[size_t(i)]) * l[size_t(i)];
        return e;
    };
    const double before = tailEnergy();
    const float startValue = volume->GetNormalizedValue();
    // The test needs a volume well above zero, or the fall expected below would prove little.
    ASSERT_GT(startValue, 0.5f);
    CParameterChanges changes;
    // 0.8 at frame 0 and 0.0 at frame 1, so two changes in one block must end on the later one.
    changes.queues.emplace_back(0, std::vector<double>{0.8, 0.0});
    Run(plugin, 512, l.data(), r.data(), nullptr, &changes);
    EXPECT_LT(volume->GetNormalizedValue(), 0.6f * startValue);
    Run(plugin, 512, l.data(), r.data());
    Run(plugin, 512, l.data(), r.data());
    EXPECT_GT(before, 1.0);
    // A millionth of the energy is 60 dB down. The check before it, that the note was loud, gives
    // this ratio its meaning.
    EXPECT_LT(tailEnergy(), before * 1e-6);

    // Deactivating and activating again leaves no note and no sample behind.
    plugin->setActive(false);
    plugin->setActive(true);
    EXPECT_EQ(plugin->GetSynthInstance()->GetHeldNoteCount(), 0);
    EXPECT_EQ(plugin->GetFifo().GetFill(), 0);
    changes.queues.clear();
    // The volume goes back up, so the silence that follows comes from the cleared note and not
    // from the slot still at 0.
    changes.queues.emplace_back(0, std::vector<double>{1.0});
    Run(plugin, 512, l.data(), r.data(), nullptr, &changes);
    for (int b = 0; b < 4; ++b)
    {
        Run(plugin, 512, l.data(), r.data());
        for (float x : l)
            ASSERT_LT(std::fabs(x), 1e-9f);
    }
}

TEST_F(Vst3PluginTest, TransportValuesCountOnlyWhenFlaggedValid)
{
    std::vector<float> l(256), r(256);
    float* outs[2] = {l.data(), r.data()};
    AudioBusBuffers output{};
    output.numChannels = 2;
    output.channelBuffers32 = outs;
    ProcessContext context{};
    ProcessData data{};
    data.numSamples = 256;
    data.numOutputs = 1;
    data.outputs = &output;
    data.processContext = &context;
    CMidiSynthPlugin* synth = plugin->GetSynthInstance();
    struct SCase
    {
        uint32 state;
        double tempo, music;
        float beatsPerSecond, position;
    };
    // The rows run in order on one instance and depend on each other. The 90 bpm of the second
    // row, 1.5 beats per second, must still hold in the third, which flags no tempo, and in the
    // fourth, where -5 is flagged valid but ignored. The position is -1 unless the host both plays
    // and flags the musical time.
    const SCase cases[] = {
        {0, 0.0, 3.0, 2.0f, -1.0f},                                   // nothing valid: 120 bpm, stopped
        {ProcessContext::kTempoValid, 90.0, 3.0, 1.5f, -1.0f},        // tempo only
        {ProcessContext::kPlaying, 0.0, 3.0, 1.5f, -1.0f},            // playing without a position
        {ProcessContext::kPlaying | ProcessContext::kProjectTimeMusicValid | ProcessContext::kTempoValid, -5.0, 3.0,
         1.5f, 3.0f},                                                  // a negative tempo is no tempo
    };
    for (const SCase& c : cases)
    {
        context.state = c.state;
        context.tempo = c.tempo;
        context.projectTimeMusic = c.music;
        EXPECT_EQ(plugin->process(data), kResultOk);
        EXPECT_FLOAT_EQ(synth->GetBeatsPerSecond(), c.beatsPerSecond) << c.state;
        EXPECT_FLOAT_EQ(synth->GetSongPosition(), c.position) << c.state;
    }
}

// Sends more events than the queue of 1024 takes in one block. The surplus is dropped and counted,
// and nothing is left over for the next block.
TEST_F(Vst3PluginTest, FullEventListsDropAndCount)
{
    std::vector<float> l(512), r(512);
    CEventList notes;
    for (int i = 0; i < 1100; ++i)
        notes.Note(i % 2 == 0, 40 + i % 40, i % 512);
    notes.Note(true, 200, 0);  // no such pitch
    notes.Note(true, 60, 0, 16); // no such channel
    Run(plugin, 512, l.data(), r.data(), &notes);
    // 1102 events were sent, but the two with an impossible pitch or channel are not in the count:
    // it is 1100 - 1024 = 76.
    EXPECT_EQ(plugin->GetDroppedEventCount(), 1100u - 1024u);
    EXPECT_EQ(plugin->GetQueuedEventCount(), 0);
}

// Covers a mono output, an input bus with null channels and a block far longer than the setup
// announced, then setups with extreme values.
TEST_F(Vst3PluginTest, OddBusesAndLongBlocks)
{
    // Filled with 5.0 so that frames the plug-in did not write stand out: each would add 25 to the
    // energy, which must stay under 1 per frame on average.
    std::vector<float> mono(20000, 5.0f);
    float* outs[1] = {mono.data()};
    AudioBusBuffers output{};
    output.numChannels = 1;
    output.channelBuffers32 = outs;
    float* nulls[2] = {nullptr, nullptr};
    AudioBusBuffers input{};
    input.numChannels = 2;
    input.channelBuffers32 = nulls; // an inactive input bus
    ProcessContext context{};
    ProcessData data{};
    data.numSamples = 20000; // beyond the buffers: served in pieces
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &input;
    data.outputs = &output;
    data.processContext = &context;
    CEventList notes;
    notes.Note(true, 69, 0);
    data.inputEvents = &notes;
    EXPECT_EQ(plugin->process(data), kResultOk);
    EXPECT_NE(mono[19999], 5.0f);
    double energy = 0.0;
    for (float x : mono)
        energy += double(x) * x;
    EXPECT_GT(energy, 1.0);
    EXPECT_LT(energy, 20000.0);

    // A rate that is not a number and 64-bit samples are refused. A block size of 16 million is
    // accepted, but the buffers stay at 65536 frames or fewer, since longer blocks are served in
    // pieces.
    ProcessSetup bad{kRealtime, kSample32, 512, std::nan("")};
    EXPECT_EQ(plugin->setupProcessing(bad), kResultFalse);
    ProcessSetup doubles{kRealtime, kSample64, 512, 48000.0};
    EXPECT_EQ(plugin->setupProcessing(doubles), kResultFalse);
    ProcessSetup huge{kRealtime, kSample32, 1 << 24, 48000.0};
    EXPECT_EQ(plugin->setupProcessing(huge), kResultOk);
    EXPECT_LE(plugin->GetProcessingCapacity(), 1 << 16);
}

// Plays a note with MIDI output off and then on. The off pass must leave the host's list empty,
// the on pass must deliver a note-on inside the block.
TEST_F(Vst3PluginTest, MidiOutputFollowsTheSetting)
{
    CParameter* channel = TreeParameter("L1.mout");
    ASSERT_NE(channel, nullptr);
    channel->SetIntValue(1);
    std::vector<float> l(512), r(512);
    for (int enabled : {0, 1})
    {
        engine->SetGlobalSetting(kSettingMidiOutput, enabled);
        CEventList notes, out;
        // The pitch differs between the passes, 64 and then 65, so a note held back from the
        // silent pass and sent late would be seen as the wrong first event.
        notes.Note(true, 64 + enabled, 10);
        Run(plugin, 512, l.data(), r.data(), &notes, nullptr, &out);
        // A second block without input, for output that comes out one call after the note went in.
        Run(plugin, 512, l.data(), r.data(), nullptr, nullptr, &out);
        if (!enabled)
        {
            EXPECT_TRUE(out.events.empty());
            continue;
        }
        ASSERT_FALSE(out.events.empty());
        EXPECT_EQ(out.events[0].type, Event::kNoteOnEvent);
        EXPECT_EQ(out.events[0].noteOn.pitch, 65);
        EXPECT_GE(out.events[0].sampleOffset, 0);
        EXPECT_LT(out.events[0].sampleOffset, 512);
    }
}

// The 64 host parameters on the start-up sound: each has a title of its own (none unassigned), and
// a value the host sets reaches the parameter its slot names and reads back.
TEST_F(Vst3PluginTest, HostParametersAreNamedAndReachTheirParameters)
{
    CComplexMidiSynthPreset* preset = plugin->GetSynthInstance()->GetPreset();
    ASSERT_NE(preset, nullptr);
    std::set<std::string> titles;
    std::vector<float> left(512), right(512);
    for (ParamID id = 0; id < 64; ++id)
    {
        SCOPED_TRACE(id);
        ParameterInfo info{};
        ASSERT_EQ(plugin->getParameterInfo(static_cast<int32>(id), info), kResultOk);
        const std::string title = Text(info.title);
        EXPECT_NE(title, "(Unassigned)");
        EXPECT_FALSE(title.empty());
        // insert reports false for a title that is already in the set, which is how a duplicate is
        // found.
        EXPECT_TRUE(titles.insert(title).second) << title << " twice";
        EXPECT_NE(info.flags & ParameterInfo::kCanAutomate, 0);
        CHostParameter* slot = preset->GetHostParameter(static_cast<int>(id));
        CParameter* target = slot ? slot->GetTarget() : nullptr;
        ASSERT_NE(target, nullptr) << (slot ? slot->GetKeyPathText() : "");
        float read[2] = {};
        // Two values far apart. The slot must read back exactly what was set, while the target may
        // round: with four even steps 0.2 lands on 0.333 and 0.8 on 0.667, both 0.133 off and
        // within the tolerance of 0.17.
        const double written[2] = {0.2, 0.8};
        for (int k = 0; k < 2; ++k)
        {
            EXPECT_EQ(plugin->setParamNormalized(id, written[k]), kResultOk);
            // Four blocks, 2048 frames, let the change travel through the render and finish its
            // ramp before the target is read.
            for (int b = 0; b < 4; ++b)
                Run(plugin, 512, left.data(), right.data());
            read[k] = target->GetNormalizedValue();
            EXPECT_NEAR(plugin->getParamNormalized(id), written[k], 1e-9);
            // Stepped parameters land on their nearest step.
            EXPECT_NEAR(read[k], written[k], 0.17) << title;
        }
        EXPECT_LT(read[0], read[1]) << title;
    }
}

namespace
{
// The VST3 process call under the real-time guard while other threads load presets, set host
// parameters through the controller and edit the tree: nothing waits, allocates or touches a
// file on the audio thread, and the last load asked for stays.
TEST_F(Vst3PluginTest, ProcessNeverWaitsWhileOtherThreadsLoadAutomateAndEdit)
{
    CMidiSynthPlugin* synth = plugin->GetSynthInstance();
    // Presets of every module kind and every effect kind.
    ASSERT_EQ(18, realtimestress::FillWithEveryKind(*synth)) << "modules in the render list";
    const std::filesystem::path folder = Root() / "vst3-stress";
    std::filesystem::create_directories(folder);
    std::vector<std::string> files;
    for (int k = 0; k < 3; ++k)
    {
        // Each file gets its own value, 0.2, 0.5 and 0.8, and one block is run so that the value
        // reaches the tree before the save.
        plugin->setParamNormalized(16, 0.2 + 0.3 * k);
        std::vector<float> l(512), r(512);
        Run(plugin, 512, l.data(), r.data());
        files.push_back((folder / ("Take " + std::to_string(k) + ".vlpr")).string());
        ASSERT_TRUE(synth->SavePresetFile(files.back().c_str()));
    }
    // The call's buffers and structures are built once, outside the guard. Run is not used here
    // because it may resize the silence buffer and makes a check inside the guarded stretch.
    std::vector<float> l(512), r(512), zeros(513);
    float* outs[2] = {l.data(), r.data()};
    float* ins[2] = {zeros.data(), zeros.data()};
    AudioBusBuffers output{};
    output.numChannels = 2;
    output.channelBuffers32 = outs;
    AudioBusBuffers input{};
    input.numChannels = 2;
    input.channelBuffers32 = ins;
    ProcessContext context{};
    context.state = ProcessContext::kTempoValid | ProcessContext::kTimeSigValid;
    context.tempo = 120.0;
    context.timeSigNumerator = 4;
    context.timeSigDenominator = 4;
    CParameterChanges changes;
    changes.queues.emplace_back(3, std::vector<double>{0.3, 0.7});
    ProcessData data{};
    data.numSamples = 512;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &input;
    data.outputs = &output;
    data.inputParameterChanges = &changes;
    data.processContext = &context;

    // The loader ends the test: it sets stop after its last load, and the other two threads and
    // the render loop watch for it. The block count lets the editor keep pace with the audio.
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread loader([&] {
        // Twelve loads over three files; the last has i = 11, and 11 % 3 = 2, which is why the
        // name at the end must be "Take 2".
        for (int i = 0; i < 12; ++i)
            synth->LoadPresetFile(files[size_t(i % 3)].c_str(), -1, nullptr, 0, false);
        stop.store(true);
    });
    std::thread automation([&] {
        for (int step = 0; !stop.load(); ++step)
            for (ParamID id = 0; id < 64; ++id)
                plugin->setParamNormalized(id, double((step + id) % 100) / 100.0);
    });
    std::thread editor([&] {
        while (!stop.load())
        {
            // The instance lock is taken before the tree lock and held for the whole pass,
            // including the wait at its end.
            CLockScope instance(synth->GetInstanceLock());
            synth->LockPresetTree();
            synth->GetRoot()->GetLayerNode(0)->FindParameter("vovl")->SetNormalizedValue(0.5f, false);
            synth->UnlockPresetTree();
            synth->SyncLayersWithTree();
            // The lock stays held until four more blocks are done, so renders are sure to happen
            // while it is taken. A process call that waited for it would stop the count and hold
            // up this loop.
            const int seen = blocks.load();
            while (!stop.load() && blocks.load() < seen + 4)
                std::this_thread::yield();
        }
    });
    // Reset here so that violations from the preparation, which may allocate and write files, are
    // not counted.
    testsupport::ResetRealtimeViolations();
    {
        // The test's own thread plays the audio thread; the inner scope marks each process call.
        testsupport::CAudioThreadScope audio;
        while (!stop.load())
        {
            testsupport::CProcessCallScope call;
            plugin->process(data);
            blocks.fetch_add(1);
        }
    }
    loader.join();
    automation.join();
    editor.join();
    EXPECT_EQ(0, testsupport::GetRealtimeViolationTotal()) << testsupport::DescribeRealtimeViolations();
    EXPECT_STREQ("Take 2", synth->GetPresetName());
}
} // namespace

// A host that turns a MIDI program change into the program parameter on a process thread other
// than the one that rendered last (Ardour runs a track on whichever of its threads is free) is
// not held up by the load: the call returns while another load holds the instance, and the
// engine's worker loads the program beside the blocks that follow.
TEST_F(Vst3PluginTest, AProgramSetOnAnotherRenderThreadLoadsOnTheWorker)
{
    CMidiSynthPlugin* synth = plugin->GetSynthInstance();
    const CPresetManager* manager = GetPresetManager();
    const SPresetInfo* program = manager ? manager->GetMidiProgram(0, 5) : nullptr;
    ASSERT_NE(program, nullptr) << "no program 5 in MIDI bank 0";
    const std::string wanted = program->name;
    // The program must differ from the current preset, or the name check at the end would pass
    // without a load.
    ASSERT_NE(wanted, synth->GetPresetName());
    const double value = 5.0 / std::max(1, plugin->GetProgramCount() - 1);
    // Taken before the change, so any later difference means that a load has finished.
    const uint32_t loads = synth->GetFinishedLoadCount();
    std::vector<float> l(512), r(512);
    // The first render thread stays, as a host's do: a thread that ended may hand its id on.
    std::atomic<bool> rendered{false}, done{false};
    std::thread first([&] {
        Run(plugin, 512, l.data(), r.data());
        rendered.store(true);
        while (!done.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!rendered.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::atomic<bool> returned{false};
    // Declared outside the lock's scope so that it is joined after the lock is free. Joined
    // inside, a call that does wait for the lock would hang the test for good.
    std::thread second;
    {
        // Held as a save or another load holds it: a load on the calling thread would wait here.
        CLockScope instance(synth->GetInstanceLock());
        second = std::thread([&] {
            plugin->setParamNormalized(vst3conv::kProgramChangeId, value);
            returned.store(true);
        });
        // The limit turns a blocked call into a failed check; a call that does not wait returns
        // long before it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!returned.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(returned.load()) << "the render thread waited for the program's load";
    }
    second.join();
    done.store(true);
    first.join();
    // The worker's load ends beside the blocks that follow; the name is read once no load holds
    // the instance.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Blocks keep running during the wait, as a host's would. The first thread has been joined by
    // now, so only this one uses Run.
    while (synth->GetFinishedLoadCount() == loads && std::chrono::steady_clock::now() < deadline)
    {
        Run(plugin, 512, l.data(), r.data());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_NE(synth->GetFinishedLoadCount(), loads) << "the program never loaded";
    CLockScope instance(synth->GetInstanceLock());
    EXPECT_EQ(wanted, synth->GetPresetName());
}

// A host's GUI thread redraws its parameter strips (every slot's text and value, and its titles
// after a load) while a process thread turns the track's program changes into the program
// parameter: each loads on the engine's worker and replaces the nodes the slots name, beside a
// render that plays on. The strips read the slots as they stand, never a node the load freed.
TEST_F(Vst3PluginTest, SlotTextsReadOnTheGuiThreadWhileProgramsLoadOnTheWorker)
{
    CMidiSynthPlugin* synth = plugin->GetSynthInstance();
    // The loop alternates between programs 1 and 2, so there must be at least three.
    ASSERT_GE(plugin->GetProgramCount(), 3);
    const double step = 1.0 / std::max(1, plugin->GetProgramCount() - 1);
    std::vector<float> l(512), r(512);
    std::atomic<bool> done{false};
    std::thread audio([&] {
        while (!done.load())
            Run(plugin, 512, l.data(), r.data());
    });
    constexpr int kLoads = 16;
    std::atomic<int> loaded{0};
    std::atomic<bool> changing{true};
    std::thread track([&] {
        for (int k = 0; k < kLoads; ++k)
        {
            const uint32_t loads = synth->GetFinishedLoadCount();
            // k % 2 switches between the two programs, so each value differs from the one before
            // and asks for a real change.
            plugin->setParamNormalized(vst3conv::kProgramChangeId, (1 + k % 2) * step);
            // A guard against a load that never ends, not a measure.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (synth->GetFinishedLoadCount() == loads && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            // Giving up leaves the count below kLoads, and the check at the end reports it.
            if (synth->GetFinishedLoadCount() == loads)
                break;
            loaded.fetch_add(1);
        }
        changing.store(false);
    });
    int passes = 0;
    bool shown = true;
    // At least one full pass is made even if all loads end before this thread gets going.
    while (changing.load() || passes == 0)
    {
        for (ParamID id = 0; id < static_cast<ParamID>(Velmora3Vst3::kHostParameterCount); ++id)
        {
            String128 text{};
            // Results are gathered in one flag. After the first failure the calls are skipped, and
            // the flag stays false to the end.
            shown = shown && plugin->getParamStringByValue(id, 0.5, text) == kResultOk;
            const ParamValue value = plugin->getParamNormalized(id);
            shown = shown && value >= 0.0 && value <= 1.0;
            ParameterInfo info{};
            shown = shown && plugin->getParameterInfo(static_cast<int32>(id), info) == kResultOk && info.title[0] != 0;
        }
        ++passes;
    }
    // The loads finish first and only then is the audio thread stopped, so every load has a render
    // running beside it.
    track.join();
    done.store(true);
    audio.join();
    EXPECT_EQ(loaded.load(), kLoads) << "a program never loaded";
    EXPECT_TRUE(shown);
}

// A host automating slot 0 (Easy 1) through the process call's parameter changes moves what the
// macro drives: here the layer's gain, which is silent on its own and opened by Easy 1 alone.
TEST_F(Vst3PluginTest, AutomatingTheFirstMacroMovesWhatItDrives)
{
    CMasterChunkInstance* root = plugin->GetSynthInstance()->GetRoot();
    ASSERT_EQ(root->GetHostParameters()->GetSlot(0)->GetTarget(), root->GetMacro(0));
    CParameter* gain = TreeParameter("L1.lygn");
    ASSERT_NE(gain, nullptr);
    gain->SetNormalizedValue(0.0f, false);
    SRoutingValues easy1;
    // The source is stored as its index plus one, in steps of 128: 9 gives 1280.
    easy1.source = (9 + 1) * 128; // source 9: "Easy 1"
    easy1.mode = 128;
    easy1.depth = 16383;
    ASSERT_GE(root->AddModulation(gain, easy1, false, true), 0);

    std::vector<float> l(512), r(512);
    // Sets the macro and optionally starts a note in the first block, then returns the RMS of the
    // left channel over blocks 24 to 47, which is 12288 samples. The note is not ended, so it goes
    // on sounding into the next call.
    auto level = [&](double macro, bool note) {
        CParameterChanges changes;
        changes.queues.emplace_back(0, std::vector<double>{macro});
        CEventList notes;
        if (note)
            notes.Note(true, 69, 0);
        double sum = 0.0;
        int counted = 0;
        for (int b = 0; b < 48; ++b)
        {
            Run(plugin, 512, l.data(), r.data(), b == 0 ? &notes : nullptr, b == 0 ? &changes : nullptr);
            // The second half of the stretch, past any ramp.
            if (b >= 24)
                for (float x : l)
                {
                    sum += double(x) * x;
                    ++counted;
                }
        }
        return std::sqrt(sum / counted);
    };
    const double closed = level(0.0, true);
    // No new note: the one started with the macro closed is still held, so the difference in level
    // comes from the macro alone.
    const double open = level(1.0, false);
    EXPECT_NEAR(root->GetMacro(0)->GetNormalizedValue(), 1.0f, 1e-6f);
    EXPECT_GT(open, 0.01);
    // At least 20 dB more than closed. The small constant keeps the comparison strict when the
    // closed level is exactly zero.
    EXPECT_GT(open, 10.0 * closed + 1e-6) << "closed " << closed << " open " << open;
}

TEST_F(Vst3PluginTest, AStateWhoseAddedLayersHaveEveryInsertWithRoutingsPlays)
{
    // The inserts of the layers the state adds are made before those layers run; the first block
    // after setState reads their routings.
    ASSERT_TRUE(everyinsert::AddLayersWithEveryInsert(*plugin->GetSynthInstance(), true));
    const Bytes saved = GetState(plugin);
    ASSERT_GT(saved.size(), 56u);
    Velmora3Vst3* other = Make();
    // One block before the state arrives, so the added layers join an instance that has already
    // rendered.
    RenderBlocks(other, {512});
    ASSERT_EQ(SetState(other, saved), kResultOk);
    ASSERT_EQ(other->GetSynthInstance()->GetLayerCount(), 3);
    // Sends a note in the first block after setState and goes on for 8192 frames. One NaN or
    // infinity anywhere in them fails the test.
    const std::vector<float> out = RenderBlocks(other, std::vector<int>(16, 512));
    for (float x : out)
        ASSERT_TRUE(std::isfinite(x));
    Finish(other);
}
