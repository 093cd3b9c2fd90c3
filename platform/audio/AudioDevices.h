// The standalone program's device layer: audio outputs, MIDI inputs and outputs behind small interfaces.
// RtAudio (ALSA, PulseAudio), a JACK client of our own (its audio outputs and a MIDI input, on one
// client), RtMidi (ALSA sequencer, JACK) and a null output stand behind them; tests put fakes in their place. No exception leaves this layer: failures come back as
// false, null or an empty list with a message.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum class EAudioApi
{
    kAlsa,
    kPulse,
    kJack,
    kNull,
};

// Rates the program offers; a device's flags follow this order.
inline constexpr int kAudioRates[4] = {44100, 48000, 88200, 96000};

struct SAudioDeviceInfo
{
    std::string name;
    EAudioApi api {EAudioApi::kNull};
    // The device's number within its API.
    uint32_t id {0};
    std::vector<int> sampleRates;
    int inputChannels {0};
    int outputChannels {0};
    // Port names (JACK); empty where the system names no channels.
    std::vector<std::string> inputNames;
    std::vector<std::string> outputNames;
    // The server's period in frames (JACK); 0 where the device has none.
    int periodFrames {0};

    bool SupportsRate(int rate) const;
};

// One message a device's own MIDI input took in (JACK's MIDI port): a channel message of up to three bytes.
struct SDeviceMidiMessage
{
    uint8_t bytes[3] {};
    uint8_t length {0};
};

// Called on the device's thread once per block with one float buffer per channel.
class IAudioRenderer
{
public:
    virtual ~IAudioRenderer() = default;
    virtual void RenderAudio(float* const* channels, int channelCount, int frames) = 0;
    // A device with a MIDI input of its own renders through this, with the messages that came in
    // for the block (valid until it returns); a renderer that takes no MIDI this way drops them.
    virtual void RenderAudioWithMidi(float* const* channels, int channelCount, int frames, const SDeviceMidiMessage*, int)
    {
        RenderAudio(channels, channelCount, frames);
    }
};

struct SAudioStreamRequest
{
    EAudioApi api {EAudioApi::kNull};
    uint32_t device {0};
    int sampleRate {44100};
    // Frames per block asked for; the device may give another size (JACK gives its period).
    int blockFrames {512};
    // Buffers of the device's own queue, where the API takes a count (ALSA, PulseAudio).
    int bufferCount {4};
    int channels {2};
    // JACK: the ports output channel i is connected to when the stream starts (none: left alone).
    std::vector<std::string> connectTo;
};

class IAudioStream
{
public:
    virtual ~IAudioStream() = default;
    // The block size the device settled on.
    virtual int GetBlockFrames() const = 0;
    virtual bool Start(std::string& error) = 0;
    // Returns once no render runs and none will follow.
    virtual void Stop() = 0;
    // The device's own MIDI input (JACK: the client's MIDI port, there from the open on), or empty
    // where it has none. Its messages reach the renderer with each block.
    virtual std::string GetMidiInputPort() const { return {}; }
    // Connects a source to that input while the stream runs; false with a message where the device
    // has no input or the source does not connect. Called from the thread that started the stream.
    virtual bool ConnectMidiInput(const std::string& source, std::string& error)
    {
        (void)source;
        error = "The audio device has no MIDI input";
        return false;
    }
    virtual void DisconnectMidiInput(const std::string&) {}
};

class IAudioSystem
{
public:
    virtual ~IAudioSystem() = default;
    // The output devices of one API; JACK asks the running server (no server: an empty list).
    virtual std::vector<SAudioDeviceInfo> ListOutputDevices(EAudioApi api) = 0;
    // Null with a message when the device does not open. The stream renders only after Start.
    virtual std::unique_ptr<IAudioStream> OpenOutput(const SAudioStreamRequest& request, IAudioRenderer* renderer,
                                                     std::string& error) = 0;
};

// Called on the MIDI system's thread for every message, at its own length.
class IMidiInputHandler
{
public:
    virtual ~IMidiInputHandler() = default;
    virtual void OnMidiMessage(const uint8_t* bytes, size_t length) = 0;
};

// An open input; closing (or destroying) it returns once no callback runs.
class IMidiInputPort
{
public:
    virtual ~IMidiInputPort() = default;
    virtual void Close() = 0;
};

// An open output. Send hands one message to the system and may allocate or wait: it is called
// from a thread of the caller's own, never from an audio callback. Closing returns once the port
// is gone.
class IMidiOutputPort
{
public:
    virtual ~IMidiOutputPort() = default;
    // False when the system refused the message.
    virtual bool Send(const uint8_t* bytes, size_t length) = 0;
    virtual void Close() = 0;
};

class IMidiSystem
{
public:
    virtual ~IMidiSystem() = default;
    // Input port names: the ALSA sequencer's, then JACK's, each prefixed by its API ("ALSA: ", "JACK: ").
    virtual std::vector<std::string> ListInputs() = 0;
    // Opens the port of that name and starts delivering; null with a message when it does not open.
    virtual std::unique_ptr<IMidiInputPort> OpenInput(const std::string& name, IMidiInputHandler* handler,
                                                      std::string& error) = 0;
    // Output port names (where messages can be sent), listed and prefixed as the inputs are.
    virtual std::vector<std::string> ListOutputs() = 0;
    // Opens the output of that name; null with a message when it does not open.
    virtual std::unique_ptr<IMidiOutputPort> OpenOutput(const std::string& name, std::string& error) = 0;
};

// The system's devices: RtAudio, our JACK client and RtMidi, with the null output appended to the audio side.
std::unique_ptr<IAudioSystem> CreateSystemAudio();
std::unique_ptr<IMidiSystem> CreateSystemMidi();

// The null output: renders at block pace on a thread of its own and drops the sound.
const char* GetNullOutputName();
SAudioDeviceInfo GetNullOutputInfo();
std::unique_ptr<IAudioStream> OpenNullOutput(const SAudioStreamRequest& request, IAudioRenderer* renderer);

// The JACK output: one client ("Velmora 3") with the output ports and a MIDI input port, opened on a
// running server (never one started for it) at the server's rate; null with a message otherwise.
std::unique_ptr<IAudioStream> OpenJackOutput(const SAudioStreamRequest& request, IAudioRenderer* renderer,
                                             std::string& error);
// The name of that client's MIDI input port (without the client's name).
const char* GetJackMidiInputPortName();
