// For targets that drive the VST3 plug-in as a host does: one instance, initialised and active,
// for the life of the process; state streams that hand out their bytes in short reads.
#pragma once
#include "FuzzEngine.h"

#include "hosts/vst3/Velmora3Vst3.h"
#include "platform/vst3/MemoryStream.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace fuzzsupport
{
using namespace Steinberg;
using namespace Steinberg::Vst;
using CorvaneAudio::Velmora3Vst3;

// A host stream that delivers at most `piece` bytes a read (0: all asked for).
class CPieceStream : public MemoryStream
{
public:
    CPieceStream(const void* data, int64 size, int32 piece) : MemoryStream(data, size), m_piece(piece) {}
    tresult read(void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        return MemoryStream::read(buffer, m_piece > 0 ? std::min(numBytes, m_piece) : numBytes, numBytesRead);
    }

private:
    int32 m_piece;
};

inline Velmora3Vst3*& Vst3Slot()
{
    static Velmora3Vst3* plugin = nullptr;
    return plugin;
}

inline void EndVst3()
{
    if (Velmora3Vst3* p = Vst3Slot())
    {
        p->setActive(false);
        p->terminate();
        static_cast<IComponent*>(p)->release();
    }
    Vst3Slot() = nullptr;
    EndEngine();
}

inline Velmora3Vst3& Vst3Plugin()
{
    if (!Vst3Slot())
    {
        StartEngine();
        FUnknown* object = Velmora3Vst3::CreateInstance(nullptr);
        auto* p = static_cast<Velmora3Vst3*>(static_cast<IComponent*>(object));
        if (!p || p->initialize(nullptr) != kResultOk)
            Fail("the VST3 plug-in did not initialise");
        if (CMidiSynthPlugin* synth = p->GetSynthInstance())
            synth->SetLoadFadeWaitScale(0.0f);
        ProcessSetup setup{kRealtime, kSample32, 256, 44100.0};
        p->setupProcessing(setup);
        p->setActive(true);
        Vst3Slot() = p;
        // After the engine's own exit handler, so it runs first.
        std::atexit(EndVst3);
    }
    return *Vst3Slot();
}

inline tresult SetVst3State(Velmora3Vst3& p, const uint8_t* data, size_t size, int32 piece)
{
    auto* stream = new CPieceStream(data, int64(size), piece);
    const tresult result = p.setState(stream);
    stream->release();
    return result;
}

inline std::vector<uint8_t> GetVst3State(Velmora3Vst3& p)
{
    auto* stream = new MemoryStream();
    std::vector<uint8_t> bytes;
    if (p.getState(stream) == kResultOk)
        bytes.assign(stream->getData().begin(), stream->getData().end());
    stream->release();
    return bytes;
}

// The notes of one process call, as a host's list hands them over.
class CNoteList final : public IEventList
{
public:
    tresult queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
    int32 getEventCount() override { return int32(m_events.size()); }
    tresult getEvent(int32 index, Event& e) override
    {
        if (index < 0 || index >= getEventCount())
            return kResultFalse;
        e = m_events[size_t(index)];
        return kResultOk;
    }
    tresult addEvent(Event& e) override
    {
        m_events.push_back(e);
        return kResultOk;
    }
    void Note(bool on, int16 pitch, int32 offset)
    {
        Event e{};
        e.sampleOffset = offset;
        e.type = on ? Event::kNoteOnEvent : Event::kNoteOffEvent;
        if (on)
            e.noteOn = NoteOnEvent{0, pitch, 0.0f, 0.8f, 0, -1};
        else
            e.noteOff = NoteOffEvent{0, pitch, 0.8f, -1, 0.0f};
        m_events.push_back(e);
    }

private:
    std::vector<Event> m_events;
};

// One short process call with silent inputs (and the given notes, if any); every sample must be
// a number.
inline void RenderVst3(Velmora3Vst3& p, int frames, IEventList* events = nullptr)
{
    const size_t n = static_cast<size_t>(frames);
    std::vector<float> l(n), r(n), silence(n);
    float* outs[2] = {l.data(), r.data()};
    float* ins[2] = {silence.data(), silence.data()};
    AudioBusBuffers output{};
    output.numChannels = 2;
    output.channelBuffers32 = outs;
    AudioBusBuffers input{};
    input.numChannels = 2;
    input.channelBuffers32 = ins;
    ProcessData data{};
    data.numSamples = frames;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &input;
    data.outputs = &output;
    data.inputEvents = events;
    // With notes, a host's transport too: without one the plug-in stays silent.
    ProcessContext context{};
    context.state = ProcessContext::kTempoValid | ProcessContext::kTimeSigValid;
    context.sampleRate = 44100.0;
    context.tempo = 120.0;
    context.timeSigNumerator = 4;
    context.timeSigDenominator = 4;
    if (events)
        data.processContext = &context;
    p.process(data);
    for (int i = 0; i < frames; ++i)
        if (!std::isfinite(l[size_t(i)]) || !std::isfinite(r[size_t(i)]))
            Fail("the VST3 plug-in rendered a sample that is not a number");
}
} // namespace fuzzsupport
