// A fake device layer for the standalone program's tests: devices listed as the test says, streams the
// test renders block by block on its own thread, MIDI ports the test feeds, and an effect that records
// what it is given.
#pragma once
#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "hosts/standalone/StandaloneEffect.h"
#include "platform/audio/AudioDevices.h"

namespace standalonetest
{
class CFakeAudio;

// Renders when the test calls Pump; it has no thread of its own. It keeps a reference to the
// CFakeAudio that opened it and writes to it on destruction, so that object must outlive the
// stream.
class CFakeStream : public IAudioStream
{
public:
    CFakeStream(CFakeAudio& owner, const SAudioStreamRequest& request, IAudioRenderer* renderer);
    ~CFakeStream() override;
    int GetBlockFrames() const override { return m_frames; }
    bool Start(std::string& error) override;
    void Stop() override;

    // Renders one block as the device's thread would; returns the channels. A JACK stream hands
    // the messages its own MIDI input took in (deviceMidi) with the block and empties the list.
    std::vector<std::vector<float>> Pump();
    SAudioStreamRequest request;
    std::vector<std::vector<uint8_t>> deviceMidi;
    // JACK: the sources connected to the stream's own MIDI input.
    std::vector<std::string> midiSources;
    std::string GetMidiInputPort() const override
    {
        // An empty name tells the caller that this stream has no MIDI input of its own.
        return request.api == EAudioApi::kJack ? "Velmora 3:Velmora 3 MIDI In" : std::string();
    }
    bool ConnectMidiInput(const std::string& source, std::string& error) override
    {
        // A source whose name starts with "gone:" stands for one that has vanished: "gone:keys" is
        // refused, "keys" connects.
        if (request.api != EAudioApi::kJack || source.rfind("gone:", 0) == 0)
        {
            error = "fake source does not connect";
            return false;
        }
        midiSources.push_back(source);
        return true;
    }
    void DisconnectMidiInput(const std::string& source) override
    {
        // Removes each entry equal to the source, so one connected twice goes in a single call; an
        // unknown source changes nothing.
        midiSources.erase(std::remove(midiSources.begin(), midiSources.end(), source), midiSources.end());
    }
    // Called when the stop begins, before it waits for a render in progress.
    std::function<void()> beforeStop;

private:
    CFakeAudio& m_owner;
    IAudioRenderer* m_renderer;
    int m_frames;
    bool m_started {false};
    std::mutex m_renderMutex; // Stop waits for a render in progress, as a device does
};

class CFakeAudio : public IAudioSystem
{
public:
    std::map<EAudioApi, std::vector<SAudioDeviceInfo>> devices;
    // Devices (by API and number) that do not open, and streams whose Start fails.
    std::vector<std::pair<EAudioApi, uint32_t>> failOpen;
    bool failStart {false};
    // Indexed by the API's enum value, which must lie within 0 to 3.
    int listCalls[4] {};
    // Counts streams that exist, started or not; back at 0, each opened stream has been destroyed.
    int liveStreams {0};
    // Not owned: the caller of OpenOutput holds the stream, and this turns null when the stream it
    // points to is destroyed.
    CFakeStream* lastStream {nullptr};

    std::vector<SAudioDeviceInfo> ListOutputDevices(EAudioApi api) override
    {
        ++listCalls[static_cast<int>(api)];
        // The null output is listed without an entry in devices; another API missing from the map
        // gives an empty list.
        if (api == EAudioApi::kNull)
            return {GetNullOutputInfo()};
        auto it = devices.find(api);
        return it == devices.end() ? std::vector<SAudioDeviceInfo>() : it->second;
    }

    std::unique_ptr<IAudioStream> OpenOutput(const SAudioStreamRequest& request, IAudioRenderer* renderer,
                                             std::string& error) override
    {
        // A refused device returns before a stream is made, so liveStreams and lastStream stay as
        // they were.
        for (const auto& f : failOpen)
            if (f.first == request.api && f.second == request.device)
            {
                error = "fake device does not open";
                return nullptr;
            }
        auto stream = std::make_unique<CFakeStream>(*this, request, renderer);
        lastStream = stream.get();
        return stream;
    }
};

inline CFakeStream::CFakeStream(CFakeAudio& owner, const SAudioStreamRequest& r, IAudioRenderer* renderer)
    : request(r), m_owner(owner), m_renderer(renderer), m_frames(r.blockFrames)
{
    ++m_owner.liveStreams;
}

inline CFakeStream::~CFakeStream()
{
    --m_owner.liveStreams;
    // With stream A replaced by B before A is destroyed, lastStream already points to B and must
    // stay.
    if (m_owner.lastStream == this)
        m_owner.lastStream = nullptr;
}

inline bool CFakeStream::Start(std::string& error)
{
    if (m_owner.failStart)
    {
        error = "fake start failure";
        return false;
    }
    m_started = true;
    return true;
}

inline void CFakeStream::Stop()
{
    // Runs before the mutex is taken, so the hook can release a render that is being held up;
    // under the lock, Stop would already be waiting for that render.
    if (beforeStop)
        beforeStop();
    // Once this lock is held no Pump is under way, and later ones see m_started false and leave
    // the renderer alone.
    std::lock_guard<std::mutex> hold(m_renderMutex);
    m_started = false;
}

inline std::vector<std::vector<float>> CFakeStream::Pump()
{
    // Held for the whole block, so a renderer that called Stop on this stream from the same thread
    // would lock up.
    std::lock_guard<std::mutex> hold(m_renderMutex);
    // The fill of -9 lies outside the normal sample range of -1 to 1, so samples the renderer did
    // not write stand out; a stream that is not started returns nothing else.
    std::vector<std::vector<float>> channels(static_cast<size_t>(request.channels),
                                             std::vector<float>(static_cast<size_t>(m_frames), -9.0f));
    std::vector<float*> pointers;
    for (auto& c : channels)
        pointers.push_back(c.data());
    std::vector<SDeviceMidiMessage> messages;
    for (const auto& bytes : deviceMidi)
    {
        SDeviceMidiMessage m;
        // At most three bytes are handed on: a 5-byte message arrives as its first three with
        // length 3, an empty one with length 0.
        m.length = static_cast<uint8_t>(std::min<size_t>(bytes.size(), 3));
        std::copy(bytes.begin(), bytes.begin() + m.length, m.bytes);
        messages.push_back(m);
    }
    // Emptied even if the stream is stopped or not JACK, in which case the messages reach no one.
    deviceMidi.clear();
    if (m_started && request.api == EAudioApi::kJack)
        m_renderer->RenderAudioWithMidi(pointers.data(), request.channels, m_frames, messages.data(), int(messages.size()));
    else if (m_started)
        m_renderer->RenderAudio(pointers.data(), request.channels, m_frames);
    return channels;
}

// A device entry of the given API.
inline SAudioDeviceInfo Device(EAudioApi api, uint32_t id, const std::string& name, std::vector<int> rates,
                               int outputs = 2, int period = 0)
{
    SAudioDeviceInfo d;
    d.api = api;
    d.id = id;
    d.name = name;
    d.sampleRates = std::move(rates);
    d.outputChannels = outputs;
    d.inputChannels = api == EAudioApi::kJack ? 2 : 0;
    d.periodFrames = period;
    // Two outputs on "system" give "system:playback_1" and "system:playback_2", numbered from 1.
    if (api == EAudioApi::kJack)
        for (int i = 0; i < outputs; ++i)
            d.outputNames.push_back(name + ":playback_" + std::to_string(i + 1));
    return d;
}

// Ports open by exact name and write back to this object when they close, so it must outlive them.
// There is one handler for all inputs: opening another input replaces it, and closing an input
// clears it.
class CFakeMidi : public IMidiSystem
{
public:
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    // What the open output was sent, and by which thread (not the audio thread).
    std::mutex sentMutex;
    // Guarded by sentMutex, as the sending thread may append while the test looks; Sent returns a
    // copy taken under the lock.
    std::vector<std::vector<uint8_t>> sent;
    std::string openOutputName;
    int openOutputs {0};
    IMidiInputHandler* handler {nullptr};
    std::string openName;
    int openPorts {0};

    class CPort : public IMidiInputPort
    {
    public:
        explicit CPort(CFakeMidi& owner) : m_owner(owner) { ++m_owner.openPorts; }
        ~CPort() override { Close(); }
        void Close() override
        {
            // Makes a second Close harmless: an explicit close followed by the destructor lowers
            // the count once.
            if (m_open)
            {
                m_open = false;
                --m_owner.openPorts;
                m_owner.handler = nullptr;
            }
        }

    private:
        CFakeMidi& m_owner;
        bool m_open {true};
    };

    class COutput : public IMidiOutputPort
    {
    public:
        explicit COutput(CFakeMidi& owner) : m_owner(owner) { ++m_owner.openOutputs; }
        ~COutput() override { Close(); }
        bool Send(const uint8_t* bytes, size_t length) override
        {
            std::lock_guard<std::mutex> hold(m_owner.sentMutex);
            // Recorded even after Close; the return value tells whether the port was still open.
            m_owner.sent.emplace_back(bytes, bytes + length);
            return m_open;
        }
        void Close() override
        {
            if (m_open)
            {
                m_open = false;
                --m_owner.openOutputs;
            }
        }

    private:
        CFakeMidi& m_owner;
        bool m_open {true};
    };

    std::vector<std::string> ListInputs() override { return inputs; }
    std::vector<std::string> ListOutputs() override { return outputs; }
    std::unique_ptr<IMidiOutputPort> OpenOutput(const std::string& name, std::string& error) override
    {
        for (const auto& n : outputs)
            if (n == name)
            {
                // Stays after the port closes, so openOutputs is what tells whether one is open.
                openOutputName = name;
                return std::make_unique<COutput>(*this);
            }
        error = "no such port";
        return nullptr;
    }
    std::vector<std::vector<uint8_t>> Sent()
    {
        std::lock_guard<std::mutex> hold(sentMutex);
        return sent;
    }
    std::unique_ptr<IMidiInputPort> OpenInput(const std::string& name, IMidiInputHandler* h, std::string& error) override
    {
        for (const auto& n : inputs)
            if (n == name)
            {
                handler = h;
                openName = name;
                return std::make_unique<CPort>(*this);
            }
        error = "no such port";
        return nullptr;
    }
    void Send(std::vector<uint8_t> bytes)
    {
        // Delivers on the calling thread, and drops the message when no input is open.
        if (handler)
            handler->OnMidiMessage(bytes.data(), bytes.size());
    }
};

// An effect that writes a constant (left) and its negative (right) and records its calls.
class CFakeEffect : public IStandaloneEffect
{
public:
    explicit CFakeEffect(const SStandaloneTimeInfo* time = nullptr) : m_time(time) {}
    float value {0.5f};
    bool throwInRender {false};
    std::function<void()> duringRender;
    std::vector<SMidiEvent> lastEvents;
    int blocks {0};
    int resumes {0};
    int suspends {0};
    // Changed while treeLock is held; 0 means that each lock has been matched by an unlock.
    int lockDepth {0};
    int resumedBlock {0};
    float lastTempo {0.0f};
    // Recursive, so a thread that holds the tree may lock it again; lockDepth then reads 2.
    std::recursive_mutex treeLock;

    // Copies the events, so a test can read them after the caller reuses its array; each call
    // replaces the previous list.
    void SetEventList(SMidiEvent* events, int count) override { lastEvents.assign(events, events + count); }
    void ProcessReplacing(float**, float** outputs, int frames) override
    {
        // Counted first, so a block that throws is included although its outputs stay unwritten.
        ++blocks;
        if (m_time)
            lastTempo = m_time->tempo.load();
        // Lets a test act in the middle of a block, before the exception or the output.
        if (duringRender)
            duringRender();
        if (throwInRender)
            throw std::runtime_error("render failure");
        for (int i = 0; i < frames; ++i)
        {
            // Writes two channels without asking how many there are, so the caller must supply at
            // least two.
            outputs[0][i] = value;
            outputs[1][i] = -value;
        }
    }
    void Resume(int, int blockFrames) override
    {
        ++resumes;
        resumedBlock = blockFrames;
    }
    void Suspend() override { ++suspends; }
    void LockPresetTree() override
    {
        treeLock.lock();
        ++lockDepth;
    }
    void UnlockPresetTree() override
    {
        // Lowered before the unlock, so the count is not touched outside the lock.
        --lockDepth;
        treeLock.unlock();
    }
    int GetActiveVoiceCount() override { return 0; }

private:
    // May be null, in which case lastTempo stays 0; otherwise it must outlive the renders.
    const SStandaloneTimeInfo* m_time;
};
} // namespace standalonetest
