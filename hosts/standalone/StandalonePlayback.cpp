#include "hosts/standalone/StandalonePlayback.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "dsp/Converters.h"
#include "dsp/VectorOps.h"
#include "foundation/Log.h"
#include "foundation/MessageBox.h"
#include "foundation/Settings.h"
#include "platform/audio/DeviceMessages.h"

namespace
{
constexpr const char* kDeviceMessagesPrefix = "Sound device messages: ";

void Log2(const std::string& text)
{
    LogLine(text.c_str(), 2);
}

void Silence(float* const* channels, int channelCount, int frames)
{
    for (int c = 0; c < channelCount; ++c)
        std::memset(channels[c], 0, sizeof(float) * static_cast<size_t>(frames));
}
} // namespace

CStandalonePlayback::CStandalonePlayback(IAudioSystem& audio, IMidiSystem& midi) : m_audio(audio), m_midiSystem(midi) {}

CStandalonePlayback::~CStandalonePlayback()
{
    StopPlayback(true);
    EndRecordingWriter();
    m_wav.Close();
}

void CStandalonePlayback::BuildDeviceTable(const SScanStateAccess& scan)
{
    m_table.Build(m_audio, scan);
    m_midiNames.inputs = m_midiSystem.ListInputs();
    m_midiNames.outputs = m_midiSystem.ListOutputs();
    LogDeviceMessages(kDeviceMessagesPrefix);
}

void CStandalonePlayback::RefreshMidiPorts()
{
    // A chosen port keeps its place by name in the new list.
    auto refresh = [](std::vector<std::string>& names, int& choice, std::vector<std::string> fresh) {
        const int i = choice - 1;
        const std::string chosen = i >= 0 && i < static_cast<int>(names.size()) ? names[size_t(i)] : std::string();
        names = std::move(fresh);
        if (chosen.empty())
            return;
        const auto found = std::find(names.begin(), names.end(), chosen);
        choice = found == names.end() ? 0 : static_cast<int>(found - names.begin()) + 1;
    };
    refresh(m_midiNames.inputs, m_choices.midiInputDevice, m_midiSystem.ListInputs());
    refresh(m_midiNames.outputs, m_choices.midiOutputDevice, m_midiSystem.ListOutputs());
    LogDeviceMessages(kDeviceMessagesPrefix);
}

bool CStandalonePlayback::LoadSettings(CSettingsFile& settings, const std::function<void()>& firstRun)
{
    const bool first = !HasStandaloneSettings(settings);
    if (first)
    {
        if (firstRun)
            firstRun();
        SaveStandaloneSettings(settings, m_table, m_midiNames, m_choices);
    }
    LoadStandaloneSettings(settings, m_table, m_midiNames, m_choices, m_values);
    return first;
}

void CStandalonePlayback::SaveSettings(CSettingsFile& settings) const
{
    // A device that was missing and not replaced by a choice stays stored for the next start, with
    // its ports.
    static constexpr const char* kDeviceKeys[] = {"Audio Output Device", "Side Chain Input Port", "Audio Output Port 1",
                                                  "Audio Output Port 2"};
    std::vector<std::pair<const char*, std::string>> kept;
    if (!m_values.missingOutputDevice.empty())
        for (const char* key : kDeviceKeys)
            if (const char* const* columns = settings.GetColumns(key); columns && columns[0])
            {
                std::string joined;
                for (int i = 0; columns[i]; ++i)
                    joined += (i ? "," : "") + std::string(columns[i]);
                kept.emplace_back(key, joined);
            }
    SaveStandaloneSettings(settings, m_table, m_midiNames, m_choices);
    for (const auto& [key, value] : kept)
        settings.SetString(key, value.c_str());
}

void CStandalonePlayback::ReportMissingOutputDevice()
{
    if (m_values.missingOutputDevice.empty() || m_missingOutputReported)
        return;
    m_missingOutputReported = true;
    const std::string& name = m_values.missingOutputDevice;
    Log2("Audio output device not found: " + name);
    const bool jack = name.rfind("JACK: ", 0) == 0;
    ShowMessageBox(nullptr, "Velmora",
                   jack ? "The selected JACK device is not currently available. Please select another device"
                        : ("The selected audio device \"" + name + "\" is not currently available. Please select another device")
                              .c_str(),
                   kMessageBoxOk, 0);
    // Cancel plays on the device that stands in; the stored one is kept for the next start.
    if (m_onDeviceUnavailable && m_onDeviceUnavailable())
        m_values.missingOutputDevice.clear();
}

std::string CStandalonePlayback::GetMidiInputName() const
{
    const int i = m_choices.midiInputDevice - 1;
    if (i >= 0 && i < static_cast<int>(m_midiNames.inputs.size()))
        return m_midiNames.inputs[size_t(i)];
    return "PC Keyboard";
}

std::string CStandalonePlayback::GetMidiOutputName() const
{
    const int i = m_choices.midiOutputDevice - 1;
    if (i >= 0 && i < static_cast<int>(m_midiNames.outputs.size()))
        return m_midiNames.outputs[size_t(i)];
    return "No Output";
}

std::string CStandalonePlayback::GetOutputDeviceName() const
{
    const SDeviceEntry* device = m_table.Get(m_choices.outputDevice);
    return device ? device->name : std::string();
}

bool CStandalonePlayback::OpenDevice(const SDeviceEntry& device, std::string& error)
{
    const int outputs = std::max(1, std::min(device.outputCount, SDeviceEntry::kMaxChannelNames));
    m_left = std::clamp(m_choices.leftPort, 0, outputs - 1);
    m_right = std::clamp(m_choices.rightPort, 0, outputs - 1);
    SAudioStreamRequest request;
    request.api = device.api;
    request.device = device.deviceNumber;
    request.sampleRate = m_sampleRate;
    request.blockFrames = device.kind == kDeviceKindDriver ? (device.preferredBufferSize > 0 ? device.preferredBufferSize : m_blockSize)
                                                          : m_values.bufferedBlockSize;
    request.bufferCount = m_values.bufferedBlockCount;
    // The two chosen ports and every channel before them; the others get zeros.
    request.channels = std::max(m_left, m_right) + 1;
    m_deviceChannels = request.channels;
    if (device.api == EAudioApi::kJack)
        for (int c = 0; c < request.channels && c < SDeviceEntry::kMaxChannelNames; ++c)
            request.connectTo.emplace_back(device.outputNames[c]);
    m_stream = m_audio.OpenOutput(request, this, error);
    return m_stream != nullptr;
}

void CStandalonePlayback::ReleaseDevice()
{
    if (m_stream)
    {
        // Returns once the last render has returned.
        m_stream->Stop();
        m_stream.reset();
    }
}

bool CStandalonePlayback::StartPlayback()
{
    for (;;)
    {
        m_error.store(false);
        m_terminate.store(false);
        m_running.store(false);
        Log2("StartPlayback : begin");
        ReportMissingOutputDevice();
        const SDeviceEntry* device = m_table.Get(m_choices.outputDevice);
        if (!device)
        {
            Log2("StartPlayback : end FAIL");
            return false;
        }
        const bool driver = device->kind == kDeviceKindDriver;
        std::string error;
        if (driver)
        {
            Log2(std::string("connecting to JACK device : ") + device->name);
            Log2("Opening JACK client");
            if (!OpenDevice(*device, error))
            {
                Log2("Audio device did not open: " + error);
                ShowMessageBox(nullptr, "Velmora",
                               "The selected JACK device is not currently available. Please select another device",
                               kMessageBoxOk, 0);
                // Cancel ends the attempt: playback stays stopped.
                if (!m_onDeviceUnavailable || !m_onDeviceUnavailable())
                {
                    Log2("StartPlayback : end FAIL");
                    return false;
                }
                continue;
            }
            m_blockSize = m_stream->GetBlockFrames();
            Log2("JACK period size = " + std::to_string(m_blockSize));
            Log2("JACK granularity = " + std::to_string(device->granularity));
            Log2("Setting sample rate to " + std::to_string(m_sampleRate) + " Hz");
        }
        else
        {
            Log2("Opening ALSA/PulseAudio output device");
            if (!OpenDevice(*device, error))
            {
                Log2("Audio device did not open: " + error);
                Log2("StartPlayback : end FAIL");
                return false;
            }
            m_blockSize = m_stream->GetBlockFrames();
        }

        m_blocksPerSecond = static_cast<double>(m_sampleRate) / std::max(1, m_blockSize);
        m_time.samplePos = 0.0;
        m_time.sampleRate = m_sampleRate;
        m_time.numerator = 4;
        m_time.denominator = 4;
        m_time.playing = true;
        if (m_effect)
            m_effect->Resume(m_sampleRate, m_blockSize);
        m_midi.Reset();
        m_cpuLoad.store(0.0f);
        m_level.store(0.0f);
        m_leftBuffer.assign(static_cast<size_t>(m_blockSize), 0.0f);
        m_rightBuffer.assign(static_cast<size_t>(m_blockSize), 0.0f);
        m_staging.assign(static_cast<size_t>(m_blockSize) * 2, 0);
        m_events.assign(CMidiInputQueues::kMaxEvents, SMidiEvent {});
        m_channelSetting = m_choices.midiInputChannel;

        // Open before the first render, so that its notes go out.
        OpenMidiOutput();
        // Renders that come before the flag is set play silence.
        m_running.store(true, std::memory_order_release);
        if (driver)
            Log2("Activating JACK client");
        if (!m_stream->Start(error))
        {
            m_running.store(false);
            if (driver)
            {
                ShowMessageBox(nullptr, "Velmora", "The JACK driver failed to start", kMessageBoxOk, kMessageBoxIconError);
                Log2("JACK client activation returned FAIL");
            }
            // A failed start gives back what it took.
            ReleaseDevice();
            CloseMidiOutput();
            m_leftBuffer = {};
            m_rightBuffer = {};
            m_staging = {};
            Log2("StartPlayback : end FAIL");
            return false;
        }
        if (driver)
            Log2("JACK client activation returned SUCCESS");
        OpenMidiInput();
        LogDeviceMessages(kDeviceMessagesPrefix);
        Log2("StartPlayback : end SUCCESS");
        return true;
    }
}

bool CStandalonePlayback::StopPlayback(bool lockAudio)
{
    if (!m_running.load() && !m_stream)
        return true;
    Log2("StopPlayback : begin");
    Log2("Stopping playback");
    if (m_effect)
        m_effect->Suspend();
    CloseMidiInput();
    if (lockAudio)
    {
        // No render is in the middle of a block once the lock is held; later ones see the flag.
        CLockScope hold(m_audioLock);
        m_running.store(false, std::memory_order_release);
    }
    else
    {
        m_running.store(false, std::memory_order_release);
    }
    // Not under the audio lock: the device's stop waits for a render that may be waiting for it.
    const SDeviceEntry* device = m_table.Get(m_choices.outputDevice);
    Log2(device && device->kind == kDeviceKindDriver ? "Closing JACK client" : "Closing ALSA/PulseAudio output device");
    ReleaseDevice();
    // The device has stopped: nothing renders any more, so the MIDI output, the file and the
    // buffers can go.
    CloseMidiOutput();
    if (m_recording.load() || m_writer.joinable())
    {
        Log2("Closing output file");
        m_recording.store(false);
        m_stopRequest.store(false);
        EndRecordingWriter();
    }
    m_leftBuffer = {};
    m_rightBuffer = {};
    m_staging = {};
    Log2("StopPlayback : end");
    return true;
}

void CStandalonePlayback::OpenMidiInput()
{
    const int index = m_choices.midiInputDevice - 1;
    if (index < 0 || index >= static_cast<int>(m_midiNames.inputs.size()))
        return;
    Log2("Opening midi in device");
    const std::string& name = m_midiNames.inputs[size_t(index)];
    std::string error;
    // A JACK source goes to the JACK device's own MIDI input, on the program's one client.
    static const std::string kJackPrefix = "JACK: ";
    if (m_stream && !m_stream->GetMidiInputPort().empty() && name.compare(0, kJackPrefix.size(), kJackPrefix) == 0)
    {
        const std::string source = name.substr(kJackPrefix.size());
        if (m_stream->ConnectMidiInput(source, error))
            m_deviceMidiSource = source;
        else
            Log2("MIDI input did not open: " + error);
        return;
    }
    m_midiPort = m_midiSystem.OpenInput(name, this, error);
    if (!m_midiPort)
        Log2("MIDI input did not open: " + error);
}

void CStandalonePlayback::CloseMidiInput()
{
    if (!m_deviceMidiSource.empty())
    {
        Log2("Stopping midi in device");
        Log2("Closing midi in device");
        if (m_stream)
            m_stream->DisconnectMidiInput(m_deviceMidiSource);
        m_deviceMidiSource.clear();
    }
    if (!m_midiPort)
        return;
    Log2("Stopping midi in device");
    Log2("Closing midi in device");
    m_midiPort->Close();
    m_midiPort.reset();
}

void CStandalonePlayback::OpenMidiOutput()
{
    const int index = m_choices.midiOutputDevice - 1;
    if (index < 0 || index >= static_cast<int>(m_midiNames.outputs.size()))
        return;
    Log2("Opening midi out device");
    std::string error;
    std::unique_ptr<IMidiOutputPort> port = m_midiSystem.OpenOutput(m_midiNames.outputs[size_t(index)], error);
    if (!port)
    {
        Log2("MIDI output did not open: " + error);
        return;
    }
    m_midiOutput.Start(std::move(port));
}

void CStandalonePlayback::CloseMidiOutput()
{
    if (!m_midiOutput.IsOpen())
        return;
    Log2("Closing midi out device");
    m_midiOutput.Stop();
}

void CStandalonePlayback::OnMidiMessage(const uint8_t* bytes, size_t length)
{
    m_midi.Post(bytes, length);
    m_midiMessages.fetch_add(1, std::memory_order_relaxed);
}

void CStandalonePlayback::RenderAudio(float* const* channels, int channelCount, int frames)
{
    RenderAudioWithMidi(channels, channelCount, frames, nullptr, 0);
}

void CStandalonePlayback::RenderAudioWithMidi(float* const* channels, int channelCount, int frames,
                                              const SDeviceMidiMessage* midi, int midiCount)
{
    try
    {
        Render(channels, channelCount, frames, midi, midiCount);
    }
    catch (...)
    {
        // The locks were scoped and are free again; the status timer ends the program.
        Silence(channels, channelCount, frames);
        m_error.store(true);
        m_terminate.store(true);
    }
}

void CStandalonePlayback::Render(float* const* channels, int channelCount, int frames, const SDeviceMidiMessage* midi,
                                 int midiCount)
{
    if (!m_running.load(std::memory_order_acquire))
    {
        Silence(channels, channelCount, frames);
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    m_midi.Swap();
    CLockScope audio(m_audioLock);
    if (!m_running.load(std::memory_order_acquire) || frames != m_blockSize)
    {
        // Stopped meanwhile, or a device block of another size than the one started with.
        Silence(channels, channelCount, frames);
        return;
    }
    // The device's own input came in during the block just ended, after what the other input filed.
    for (int i = 0; midi && i < midiCount; ++i)
        m_midi.PostToReadSet(midi[i].bytes, midi[i].length);
    if (midiCount > 0)
        m_midiMessages.fetch_add(static_cast<uint32_t>(midiCount), std::memory_order_relaxed);
    const int count = m_midi.Collect(m_channelSetting, m_events.data(), static_cast<int>(m_events.size()));
    float* left = m_leftBuffer.data();
    float* right = m_rightBuffer.data();
    {
        // The instance's own block takes the tree only when it is free: this callback never
        // waits for a load or an edit.
        if (m_effect)
        {
            float* outputs[2] = {left, right};
            float* inputs[2] = {nullptr, nullptr};
            m_effect->SetEventList(m_events.data(), count);
            m_effect->ProcessReplacing(inputs, outputs, frames);
        }
        else
        {
            std::memset(left, 0, sizeof(float) * static_cast<size_t>(frames));
            std::memset(right, 0, sizeof(float) * static_cast<size_t>(frames));
        }
        m_time.samplePos += frames;
    }
    m_level.store(ComputeStereoLevel(left, right, frames, 0), std::memory_order_relaxed);
    InterleaveFloatToInt16Stereo(left, right, m_staging.data(), static_cast<uint32_t>(frames));
    // Marked before the recording is read, so a new recording's start sees this block copying.
    m_recordCopying.store(true, std::memory_order_seq_cst);
    if (m_recording.load(std::memory_order_seq_cst))
    {
        // Into the ring, whole blocks only; the writer thread does the file. A full ring drops the
        // block and counts it, it never holds up the device.
        const uint64_t samples = static_cast<uint64_t>(frames) * 2;
        const uint64_t written = m_ringWritten.load(std::memory_order_relaxed);
        const uint64_t size = m_recordRing.size();
        if (size - (written - m_ringTaken.load(std::memory_order_acquire)) >= samples)
        {
            for (uint64_t i = 0; i < samples; ++i)
                m_recordRing[static_cast<size_t>((written + i) % size)] = m_staging[static_cast<size_t>(i)];
            m_ringWritten.store(written + samples, std::memory_order_release);
        }
        else
        {
            m_recordOverflows.fetch_add(1, std::memory_order_relaxed);
        }
        // A stop asked for during the block keeps the block.
        // The recording ends before the request is taken back: a start that reads the request
        // gone also reads the recording ended, and starts a new take.
        if (m_stopRequest.load(std::memory_order_acquire))
        {
            m_recording.store(false, std::memory_order_seq_cst);
            m_stopRequest.store(false, std::memory_order_seq_cst);
        }
    }
    m_recordCopying.store(false, std::memory_order_release);
    for (int c = 0; c < channelCount; ++c)
    {
        if (c == m_left)
            std::memcpy(channels[c], left, sizeof(float) * static_cast<size_t>(frames));
        else if (c == m_right)
            std::memcpy(channels[c], right, sizeof(float) * static_cast<size_t>(frames));
        else
            std::memset(channels[c], 0, sizeof(float) * static_cast<size_t>(frames));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m_cpuLoad.store(static_cast<float>(seconds * m_blocksPerSecond * 100.0), std::memory_order_relaxed);
}

bool CStandalonePlayback::StartRecording(const char* path)
{
    // The stop request first: the render clears it after it ends the recording, so a request
    // read as gone means a recording read as on is really still on.
    if (!m_stopRequest.load(std::memory_order_seq_cst) && m_recording.load(std::memory_order_seq_cst))
        return true;
    // A recording still ending (stop asked for, or full) is written and closed first.
    m_recording.store(false, std::memory_order_seq_cst);
    m_stopRequest.store(false);
    // A block that saw the last recording still running may be copying into the ring: it ends
    // before the ring and its counts are set afresh (the render never waits for this).
    while (m_recordCopying.load(std::memory_order_seq_cst))
        std::this_thread::yield();
    EndRecordingWriter();
    if (m_wav.Open(path, m_sampleRate, 16, 2) != 0)
        return false;
    // Four seconds, and at least 64 device blocks, of stereo samples, in whole blocks.
    const size_t block = static_cast<size_t>(std::max(1, m_blockSize));
    const size_t frames = std::max<size_t>((static_cast<size_t>(m_sampleRate) * 4 + block - 1) / block, 64) * block;
    m_recordRing.assign(frames * 2, 0);
    m_ringWritten.store(0);
    m_ringTaken.store(0);
    m_recordOverflows.store(0);
    m_writerEnd.store(false);
    m_recording.store(true, std::memory_order_release);
    m_writer = std::thread([this] { RunRecordingWriter(); });
    return true;
}

void CStandalonePlayback::StopRecording()
{
    if (!m_recording.load())
        return;
    if (m_running.load())
    {
        // The render keeps the block it is in, then stops handing blocks over.
        m_stopRequest.store(true, std::memory_order_release);
        return;
    }
    // No render will come: what is in the ring is written and the file closed.
    m_stopRequest.store(false);
    m_recording.store(false);
    EndRecordingWriter();
}

void CStandalonePlayback::WaitForRecordingWritten()
{
    if (!m_recording.load(std::memory_order_acquire))
        EndRecordingWriter();
}

// Writes what the ring holds; the number of samples written.
size_t CStandalonePlayback::DrainRecordingRing()
{
    const uint64_t written = m_ringWritten.load(std::memory_order_acquire);
    uint64_t taken = m_ringTaken.load(std::memory_order_relaxed);
    const uint64_t size = m_recordRing.size();
    size_t done = 0;
    while (taken < written && size > 0)
    {
        const size_t start = static_cast<size_t>(taken % size);
        // A device block at a time: a file at its size limit then ends after a whole block.
        const uint64_t block = static_cast<uint64_t>(std::max(1, m_blockSize)) * 2;
        const size_t run = static_cast<size_t>(std::min<uint64_t>({written - taken, size - start, block}));
        if (m_wav.IsOpen())
        {
            const int result = m_wav.Write(m_recordRing.data() + start, static_cast<int>(run / 2));
            // A file at its size limit ends whole: nothing more is recorded.
            if (result == CWavFileWriter::kWriteFull)
            {
                m_wav.Close();
                m_recording.store(false, std::memory_order_release);
            }
        }
        taken += run;
        done += run;
        m_ringTaken.store(taken, std::memory_order_release);
    }
    return done;
}

void CStandalonePlayback::RunRecordingWriter()
{
    for (;;)
    {
        const bool ending = m_writerEnd.load(std::memory_order_acquire) || !m_recording.load(std::memory_order_acquire);
        const size_t done = DrainRecordingRing();
        if (ending && done == 0)
            break;
        if (done == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    DrainRecordingRing();
    m_wav.Close();
}

void CStandalonePlayback::EndRecordingWriter()
{
    if (!m_writer.joinable())
        return;
    m_writerEnd.store(true, std::memory_order_release);
    m_writer.join();
}
