// The JACK output: one client of our own holds the output ports and a MIDI input port from the moment
// it opens, so that a JACK user can patch a keyboard to the program before choosing anything, and a
// chosen JACK source is connected to that port instead of to a second client. The process callback
// takes the port's messages into a fixed array and renders the block with them: it allocates
// nothing and takes no lock of its own.
#include "platform/audio/AudioDevices.h"

#include "foundation/Log.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

namespace
{
constexpr const char* kClientName = "Velmora 3";
constexpr const char* kMidiPortName = "Velmora 3 MIDI In";
// Messages taken per block; more in one block are dropped (the queues behind hold 255 a channel).
constexpr int kMaxBlockMessages = 1024;

void QuietJack(const char*) {}

class CJackAudioStream : public IAudioStream
{
public:
    explicit CJackAudioStream(IAudioRenderer* renderer) : m_renderer(renderer) {}

    ~CJackAudioStream() override
    {
        Stop();
        if (m_client)
            jack_client_close(m_client);
    }

    bool Open(const SAudioStreamRequest& request, std::string& error)
    {
        jack_set_error_function(QuietJack);
        jack_set_info_function(QuietJack);
        jack_status_t status {};
        m_client = jack_client_open(kClientName, JackNoStartServer, &status);
        if (!m_client)
        {
            error = "The JACK server is not running";
            return false;
        }
        const int rate = static_cast<int>(jack_get_sample_rate(m_client));
        if (rate != request.sampleRate)
        {
            error = "The JACK server runs at " + std::to_string(rate) + " Hz, not at " + std::to_string(request.sampleRate) +
                    " Hz";
            return false;
        }
        m_channels = std::clamp(request.channels, 1, 64);
        m_outputs.assign(static_cast<size_t>(m_channels), nullptr);
        m_pointers.assign(static_cast<size_t>(m_channels), nullptr);
        for (int c = 0; c < m_channels; ++c)
        {
            // The names the program's ports have always had, so that saved connections still find them.
            const std::string name = "outport " + std::to_string(c);
            m_outputs[size_t(c)] = jack_port_register(m_client, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
            if (!m_outputs[size_t(c)])
            {
                error = "The JACK output port " + name + " could not be made";
                return false;
            }
        }
        m_midiInput = jack_port_register(m_client, kMidiPortName, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        if (!m_midiInput)
        {
            error = "The JACK MIDI input port could not be made";
            return false;
        }
        m_connectTo = request.connectTo;
        m_frames = static_cast<int>(jack_get_buffer_size(m_client));
        jack_on_shutdown(m_client, &CJackAudioStream::ServerGone, this);
        if (jack_set_process_callback(m_client, &CJackAudioStream::Process, this) != 0)
        {
            error = "The JACK client took no process callback";
            return false;
        }
        return true;
    }

    int GetBlockFrames() const override { return m_frames; }

    bool Start(std::string& error) override
    {
        if (!m_client || m_serverGone.load())
        {
            error = "The JACK server is not running";
            return false;
        }
        m_active.store(true);
        if (jack_activate(m_client) != 0)
        {
            m_active.store(false);
            error = "The JACK client could not be activated";
            return false;
        }
        m_activated = true;
        for (size_t c = 0; c < m_outputs.size() && c < m_connectTo.size(); ++c)
        {
            if (m_connectTo[c].empty())
                continue;
            const int result = jack_connect(m_client, jack_port_name(m_outputs[c]), m_connectTo[c].c_str());
            if (result != 0 && result != EEXIST)
                LogLine(("JACK output not connected to " + m_connectTo[c]).c_str(), 2);
        }
        return true;
    }

    void Stop() override
    {
        // From here the callback renders nothing; the deactivation returns once the server has
        // taken the client out of its graph, and a render already under way is waited for as well.
        m_active.store(false);
        if (m_activated && !m_serverGone.load())
            jack_deactivate(m_client);
        m_activated = false;
        while (m_inCallback.load() > 0)
            std::this_thread::yield();
    }

    std::string GetMidiInputPort() const override
    {
        return m_midiInput ? std::string(jack_port_name(m_midiInput)) : std::string();
    }

    bool ConnectMidiInput(const std::string& source, std::string& error) override
    {
        if (!m_client || !m_midiInput || m_serverGone.load())
        {
            error = "The JACK server is not running";
            return false;
        }
        jack_port_t* port = jack_port_by_name(m_client, source.c_str());
        if (!port)
        {
            error = "The MIDI input is not present: JACK: " + source;
            return false;
        }
        if (!(jack_port_flags(port) & JackPortIsOutput) || std::strcmp(jack_port_type(port), JACK_DEFAULT_MIDI_TYPE) != 0)
        {
            error = "Not a JACK MIDI source: " + source;
            return false;
        }
        const int result = jack_connect(m_client, source.c_str(), jack_port_name(m_midiInput));
        if (result != 0 && result != EEXIST)
        {
            error = "The JACK MIDI source did not connect: " + source;
            return false;
        }
        return true;
    }

    void DisconnectMidiInput(const std::string& source) override
    {
        if (m_client && m_midiInput && !m_serverGone.load())
            jack_disconnect(m_client, source.c_str(), jack_port_name(m_midiInput));
    }

private:
    static int Process(jack_nframes_t frames, void* user)
    {
        auto* self = static_cast<CJackAudioStream*>(user);
        // Counted before the flag is read, so that Stop either sees this render or this render sees Stop.
        self->m_inCallback.fetch_add(1);
        for (int c = 0; c < self->m_channels; ++c)
            self->m_pointers[size_t(c)] = static_cast<float*>(jack_port_get_buffer(self->m_outputs[size_t(c)], frames));
        int count = 0;
        if (void* midi = jack_port_get_buffer(self->m_midiInput, frames))
        {
            const uint32_t events = jack_midi_get_event_count(midi);
            for (uint32_t i = 0; i < events && count < kMaxBlockMessages; ++i)
            {
                jack_midi_event_t event;
                // Channel messages only: a system exclusive message is longer and never reaches the program.
                if (jack_midi_event_get(&event, midi, i) != 0 || event.size == 0 || event.size > 3 || !event.buffer)
                    continue;
                SDeviceMidiMessage& m = self->m_messages[count++];
                m.length = static_cast<uint8_t>(event.size);
                for (size_t b = 0; b < 3; ++b)
                    m.bytes[b] = b < event.size ? event.buffer[b] : 0;
            }
        }
        if (self->m_renderer && self->m_active.load())
        {
            self->m_renderer->RenderAudioWithMidi(self->m_pointers.data(), self->m_channels, static_cast<int>(frames),
                                                 self->m_messages, count);
        }
        else
        {
            for (int c = 0; c < self->m_channels; ++c)
                std::memset(self->m_pointers[size_t(c)], 0, sizeof(float) * frames);
        }
        self->m_inCallback.fetch_sub(1);
        return 0;
    }

    static void ServerGone(void* user)
    {
        auto* self = static_cast<CJackAudioStream*>(user);
        self->m_serverGone.store(true);
        self->m_active.store(false);
    }

    IAudioRenderer* m_renderer;
    jack_client_t* m_client {nullptr};
    std::vector<jack_port_t*> m_outputs;
    jack_port_t* m_midiInput {nullptr};
    std::vector<float*> m_pointers;
    std::vector<std::string> m_connectTo;
    SDeviceMidiMessage m_messages[kMaxBlockMessages];
    int m_channels {0};
    int m_frames {0};
    bool m_activated {false};
    std::atomic<bool> m_active {false};
    std::atomic<bool> m_serverGone {false};
    std::atomic<int> m_inCallback {0};
};
} // namespace

const char* GetJackMidiInputPortName()
{
    return kMidiPortName;
}

std::unique_ptr<IAudioStream> OpenJackOutput(const SAudioStreamRequest& request, IAudioRenderer* renderer, std::string& error)
{
    auto stream = std::make_unique<CJackAudioStream>(renderer);
    if (!stream->Open(request, error))
        return nullptr;
    return stream;
}
