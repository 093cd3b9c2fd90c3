// Audio outputs over RtAudio (ALSA, PulseAudio) and the lists of JACK's devices; the JACK server's
// period and port names come from libjack, as RtAudio does not report them, and a JACK stream is our
// own client (JackAudioStream.cpp). RtAudio's exceptions stop here.
#include "platform/audio/AudioDevices.h"

#include "foundation/Log.h"

#include <jack/jack.h>
#include <rtaudio/RtAudio.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cstring>

namespace
{
// Lists output devices and opens streams, choosing the back end by API: the null output and JACK
// streams are handed to their own openers, the rest goes through an RtAudio stream. A stream is
// opened, started, stopped and closed in that order, and the renderer is called from RtAudio's
// callback in between. That callback and Stop share two atomics, a flag that permits rendering and
// a count of callbacks under way, so that the renderer is left alone once Stop has returned.
// Failures come back as an error text, a shorter list or a log line.
RtAudio::Api ToRtApi(EAudioApi api)
{
    switch (api)
    {
    case EAudioApi::kAlsa: return RtAudio::LINUX_ALSA;
    case EAudioApi::kPulse: return RtAudio::LINUX_PULSE;
    case EAudioApi::kJack: return RtAudio::UNIX_JACK;
    // The null API would land here, but both callers deal with it before they map.
    default: return RtAudio::RTAUDIO_DUMMY;
    }
}

// Asked before an RtAudio object is made: given an API its build lacks, RtAudio warns and picks
// another one, and the devices would then be listed under the wrong API.
bool IsCompiled(RtAudio::Api api)
{
    std::vector<RtAudio::Api> apis;
    RtAudio::getCompiledApi(apis);
    return std::find(apis.begin(), apis.end(), api) != apis.end();
}

// What the running JACK server tells of one client's ports: names, period, rate.
struct SJackFacts
{
    // Period and rate mean something only when this is true; otherwise they stay 0.
    bool ok {false};
    int period {0};
    int rate {0};
    std::vector<std::string> allInputPorts;  // ports we may play into (their input side)
    std::vector<std::string> allOutputPorts; // ports we may record from
};

std::vector<std::string> JackPorts(jack_client_t* client, unsigned long flags)
{
    std::vector<std::string> names;
    // JACK returns null when no port matches, else an array ended by a null pointer. The names are
    // copied out before the array goes back through jack_free, which has to release it.
    const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, flags);
    if (!ports)
        return names;
    for (int i = 0; ports[i]; ++i)
        names.emplace_back(ports[i]);
    jack_free(ports);
    return names;
}

void SilentJackError(const char*) {}

// Opens a client just long enough to copy the facts, so the result stays usable after the client
// is closed. It is a snapshot: ports that come or go later are not seen.
SJackFacts ReadJackFacts()
{
    SJackFacts facts;
    // Never starts a server; without one the list stays empty.
    jack_set_error_function(SilentJackError);
    jack_set_info_function(SilentJackError);
    jack_status_t status {};
    jack_client_t* client = jack_client_open("Velmora 3 probe", JackNoStartServer, &status);
    if (!client)
        return facts;
    facts.ok = true;
    facts.period = static_cast<int>(jack_get_buffer_size(client));
    facts.rate = static_cast<int>(jack_get_sample_rate(client));
    facts.allInputPorts = JackPorts(client, JackPortIsInput);
    facts.allOutputPorts = JackPorts(client, JackPortIsOutput);
    jack_client_close(client);
    return facts;
}

std::vector<std::string> PortsOfClient(const std::vector<std::string>& ports, const std::string& client)
{
    std::vector<std::string> names;
    // The colon ends the client's name, so "system" matches "system:playback_1" but not
    // "system2:playback_1". The full port names are kept, prefix included.
    const std::string prefix = client + ":";
    for (const auto& p : ports)
        if (p.compare(0, prefix.size(), prefix) == 0)
            names.push_back(p);
    return names;
}

class CRtAudioStream : public IAudioStream
{
public:
    explicit CRtAudioStream(IAudioRenderer* renderer) : m_renderer(renderer) {}

    bool Open(RtAudio::Api api, const SAudioStreamRequest& request, std::string& error)
    {
        try
        {
            // Made here and not in the constructor, so that an exception from RtAudio turns into
            // the error text.
            m_audio = std::make_unique<RtAudio>(api);
            m_audio->showWarnings(false);
            RtAudio::StreamParameters out;
            out.deviceId = request.device;
            out.nChannels = static_cast<unsigned int>(std::clamp(request.channels, 1, 64));
            out.firstChannel = 0;
            RtAudio::StreamOptions options;
            // Asks for each channel as one contiguous run; the pointer arithmetic in Callback
            // depends on it.
            options.flags = RTAUDIO_NONINTERLEAVED;
            options.numberOfBuffers = static_cast<unsigned int>(std::max(2, request.bufferCount));
            options.streamName = "Velmora 3";
            // Passed by address because RtAudio may settle on another size; the value it leaves
            // there is what GetBlockFrames reports.
            unsigned int frames = static_cast<unsigned int>(std::clamp(request.blockFrames, 16, 8192));
            m_channels = static_cast<int>(out.nChannels);
            // Sized before the stream opens, so that the callback only overwrites entries and
            // never allocates.
            m_pointers.assign(out.nChannels, nullptr);
            m_audio->openStream(&out, nullptr, RTAUDIO_FLOAT32, static_cast<unsigned int>(request.sampleRate), &frames,
                                &CRtAudioStream::Callback, this, &options);
            m_frames = static_cast<int>(frames);
            return true;
        }
        catch (const std::exception& e)
        {
            error = e.what();
            return false;
        }
    }

    ~CRtAudioStream() override
    {
        // Rendering has to end before the stream is closed and the members go, as the callback
        // works on this object. It also copes with a stream whose Open failed.
        Stop();
        try
        {
            if (m_audio && m_audio->isStreamOpen())
                m_audio->closeStream();
        }
        catch (const std::exception& e)
        {
            LogLine((std::string("Audio device close failed: ") + e.what()).c_str(), 2);
        }
    }

    int GetBlockFrames() const override { return m_frames; }

    bool Start(std::string& error) override
    {
        try
        {
            if (!m_audio || !m_audio->isStreamOpen())
            {
                error = "The audio device is not open";
                return false;
            }
            // Raised before the stream starts, because the callback may run before startStream
            // returns and would then write silence.
            m_active.store(true);
            m_audio->startStream();
            return true;
        }
        catch (const std::exception& e)
        {
            error = e.what();
            return false;
        }
    }

    void Stop() override
    {
        // From here the callback renders nothing; a render already under way is waited for, as not every
        // back end's stop waits for its callback.
        m_active.store(false);
        try
        {
            // Abort, not stop: the queued blocks need not drain, and RtAudio 5.2's JACK drain waits on its
            // condition without holding the mutex that goes with it.
            if (m_audio && m_audio->isStreamRunning())
                m_audio->abortStream();
        }
        catch (const std::exception& e)
        {
            LogLine((std::string("Audio device stop failed: ") + e.what()).c_str(), 2);
        }
        // Works with the callback's order: it counts itself first and reads the flag second, while
        // here the flag falls first and the count is read second. Once the count is seen at 0, a
        // later callback finds the flag down. Called from inside the renderer this would wait for
        // itself forever.
        while (m_inCallback.load() > 0)
            std::this_thread::yield();
    }

    static int Callback(void* output, void*, unsigned int frames, double, RtAudioStreamStatus, void* user)
    {
        auto* self = static_cast<CRtAudioStream*>(user);
        float* out = static_cast<float*>(output);
        // Counted before the flag is read, so that Stop either sees this render or this render sees Stop.
        self->m_inCallback.fetch_add(1);
        if (self->m_renderer && self->m_active.load())
        {
            // The offsets use the frame count of this very call, not m_frames: with 256 frames,
            // channel 1 starts at sample 256 and channel 2 at 512.
            for (int c = 0; c < self->m_channels; ++c)
                self->m_pointers[static_cast<size_t>(c)] = out + static_cast<size_t>(c) * frames;
            self->m_renderer->RenderAudio(self->m_pointers.data(), self->m_channels, static_cast<int>(frames));
        }
        else
        {
            // The buffer is sent to the device whatever it holds, so silence has to be written.
            std::memset(out, 0, sizeof(float) * frames * static_cast<size_t>(self->m_channels));
        }
        self->m_inCallback.fetch_sub(1);
        return 0;
    }

private:
    std::unique_ptr<RtAudio> m_audio;
    int m_frames {0};
    int m_channels {0};
    IAudioRenderer* m_renderer;
    std::vector<float*> m_pointers;
    std::atomic<bool> m_active {false};
    std::atomic<int> m_inCallback {0};
};

class CSystemAudio : public IAudioSystem
{
public:
    std::vector<SAudioDeviceInfo> ListOutputDevices(EAudioApi api) override
    {
        std::vector<SAudioDeviceInfo> list;
        if (api == EAudioApi::kNull)
        {
            list.push_back(GetNullOutputInfo());
            return list;
        }
        const RtAudio::Api rtApi = ToRtApi(api);
        if (!IsCompiled(rtApi))
            return list;
        SJackFacts jack;
        if (api == EAudioApi::kJack)
        {
            // Read before RtAudio is asked, so that without a server the list ends here and
            // RtAudio does not try JACK itself.
            jack = ReadJackFacts();
            if (!jack.ok)
                return list;
        }
        try
        {
            RtAudio audio(rtApi);
            audio.showWarnings(false);
            const unsigned int count = audio.getDeviceCount();
            for (unsigned int i = 0; i < count; ++i)
            {
                RtAudio::DeviceInfo rt;
                // A device that cannot be queried is skipped alone. The outer handler is for
                // failures of the whole API and keeps the devices gathered so far.
                try
                {
                    rt = audio.getDeviceInfo(i);
                }
                catch (const std::exception&)
                {
                    continue;
                }
                if (!rt.probed || rt.outputChannels == 0)
                    continue;
                SAudioDeviceInfo info;
                info.name = rt.name;
                info.api = api;
                // RtAudio's own index, not the place in this list: if device 1 is skipped, the ids
                // are 0 and 2. Open hands request.device back to RtAudio as such an index, so it
                // holds only while the set of devices is unchanged.
                info.id = i;
                for (unsigned int r : rt.sampleRates)
                    info.sampleRates.push_back(static_cast<int>(r));
                info.inputChannels = static_cast<int>(rt.inputChannels);
                info.outputChannels = static_cast<int>(rt.outputChannels);
                if (api == EAudioApi::kJack)
                {
                    info.periodFrames = jack.period;
                    // A JACK server runs at one rate, which replaces whatever RtAudio listed.
                    info.sampleRates.assign(1, jack.rate);
                    // The sides cross over: what JACK calls an input port is one we play into, so
                    // it is an output for the program.
                    info.outputNames = PortsOfClient(jack.allInputPorts, rt.name);
                    info.inputNames = PortsOfClient(jack.allOutputPorts, rt.name);
                }
                list.push_back(std::move(info));
            }
        }
        catch (const std::exception& e)
        {
            LogLine((std::string("Audio device list failed: ") + e.what()).c_str(), 2);
        }
        return list;
    }

    std::unique_ptr<IAudioStream> OpenOutput(const SAudioStreamRequest& request, IAudioRenderer* renderer,
                                             std::string& error) override
    {
        if (request.api == EAudioApi::kNull)
            return OpenNullOutput(request, renderer);
        // Returns before the check below, so opening a JACK stream does not depend on RtAudio
        // being built with JACK.
        if (request.api == EAudioApi::kJack)
            return OpenJackOutput(request, renderer, error);
        const RtAudio::Api rtApi = ToRtApi(request.api);
        if (!IsCompiled(rtApi))
        {
            error = "This audio system is not available";
            return nullptr;
        }
        auto stream = std::make_unique<CRtAudioStream>(renderer);
        // On failure the half-made stream is destroyed here, and its destructor closes whatever
        // was opened.
        if (!stream->Open(rtApi, request, error))
            return nullptr;
        return stream;
    }
};
} // namespace

std::unique_ptr<IAudioSystem> CreateSystemAudio()
{
    return std::make_unique<CSystemAudio>();
}
