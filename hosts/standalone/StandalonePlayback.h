// The playback core of the standalone program's main dialog, without a window: the device table and
// choices, starting and stopping the output device and the MIDI input and output, the render of one device block
// (MIDI, effect, level, CPU load, recording, output ports) and the WAV recording. The main dialog and
// the tests drive it; the user is asked through the callbacks it is given.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Lock.h"
#include "hosts/standalone/DeviceTable.h"
#include "hosts/standalone/MidiInputQueues.h"
#include "hosts/standalone/MidiOutputSender.h"
#include "hosts/standalone/StandaloneEffect.h"
#include "hosts/standalone/StandaloneSettings.h"
#include "hosts/standalone/WavFileWriter.h"
#include "platform/audio/AudioDevices.h"

class CSettingsFile;

class CStandalonePlayback : public IAudioRenderer, public IMidiInputHandler
{
public:
    CStandalonePlayback(IAudioSystem& audio, IMidiSystem& midi);
    ~CStandalonePlayback() override;

    // ---- Set-up ----
    void SetEffect(IStandaloneEffect* effect) { m_effect = effect; }
    // Asked when the driver-clocked device is not available: shows the I/O setup dialog; false for Cancel.
    void SetDeviceUnavailableHandler(std::function<bool()> handler) { m_onDeviceUnavailable = std::move(handler); }
    // Lists the devices (with the scan-state guard) and the MIDI ports.
    void BuildDeviceTable(const SScanStateAccess& scan);
    // Lists the MIDI inputs and outputs again (ports come and go); the chosen ones keep their place
    // by name, and one that is gone becomes "PC Keyboard" or "No Output".
    void RefreshMidiPorts();
    // Reads the settings into the choices; on a first start (no "Midi Input Device" key) asks firstRun
    // (the I/O setup dialog) before and saves the choices. Returns whether it was a first start.
    bool LoadSettings(CSettingsFile& settings, const std::function<void()>& firstRun);
    void SaveSettings(CSettingsFile& settings) const;

    CDeviceTable& GetDeviceTable() { return m_table; }
    const SMidiDeviceNames& GetMidiNames() const { return m_midiNames; }
    SStandaloneChoices& GetChoices() { return m_choices; }
    SStandaloneValues& GetValues() { return m_values; }
    SStandaloneTimeInfo& GetTimeInfo() { return m_time; }

    // ---- Playback ----
    // The running rate: the engine's, which a changed choice only replaces at the next program start.
    void SetRunningSampleRate(int rate) { m_sampleRate = rate; }
    int GetRunningSampleRate() const { return m_sampleRate; }
    bool StartPlayback();
    // lockAudio false: the caller cannot take the audio lock (the device is stopped without it, and
    // nothing is freed before the device stop has returned).
    bool StopPlayback(bool lockAudio);
    bool IsRunning() const { return m_running.load(std::memory_order_acquire); }
    int GetBlockSize() const { return m_blockSize; }
    double GetBlocksPerSecond() const { return m_blocksPerSecond; }
    // The tempo control: only the time information's tempo; the render hands it on every block.
    void SetTempo(float tempo) { m_time.tempo.store(tempo, std::memory_order_relaxed); }

    // ---- Render (device thread) ----
    void RenderAudio(float* const* channels, int channelCount, int frames) override;
    // The device's own MIDI input (JACK's port) joins the block's messages.
    void RenderAudioWithMidi(float* const* channels, int channelCount, int frames, const SDeviceMidiMessage* midi,
                             int midiCount) override;
    // ---- MIDI (input thread) ----
    void OnMidiMessage(const uint8_t* bytes, size_t length) override;
    CMidiInputQueues& GetMidiQueues() { return m_midi; }
    // Messages the MIDI input has delivered since the program started.
    uint32_t GetMidiMessageCount() const { return m_midiMessages.load(std::memory_order_relaxed); }
    // The effect's outgoing MIDI, open on the chosen output while playback runs.
    CMidiOutputSender& GetMidiOutput() { return m_midiOutput; }
    // The running audio device's own MIDI input port (JACK: "<client>:<port>"), or empty.
    std::string GetDeviceMidiInputPort() const { return m_stream ? m_stream->GetMidiInputPort() : std::string(); }

    // ---- Status ----
    float GetCpuLoad() const { return m_cpuLoad.load(std::memory_order_relaxed); }
    float GetLevel() const { return m_level.load(std::memory_order_relaxed); }
    bool HasError() const { return m_error.load(); }
    bool IsTerminateRequested() const { return m_terminate.load(); }
    int GetActiveVoiceCount() { return m_effect ? m_effect->GetActiveVoiceCount() : 0; }

    // ---- Recording ----
    // Opens the file for 16-bit stereo at the running rate and starts the writer thread; a close
    // still pending from the last recording is finished first. False when the file cannot be
    // created (nothing is recorded).
    bool StartRecording(const char* path);
    // The render keeps its current block, then the writer writes what is left and closes.
    void StopRecording();
    bool IsRecording() const { return m_recording.load(std::memory_order_acquire); }
    // Returns once a recording that has ended (stopped, or full) is written and closed.
    void WaitForRecordingWritten();
    // Blocks the render could not hand to the writer because its ring was full (dropped).
    uint32_t GetRecordingOverflows() const { return m_recordOverflows.load(std::memory_order_relaxed); }
    // Samples the render has handed over that the writer has not written yet, and the ring's size.
    uint64_t GetRecordingBacklog() const
    {
        return m_ringWritten.load(std::memory_order_acquire) - m_ringTaken.load(std::memory_order_acquire);
    }
    size_t GetRecordingRingSize() const { return m_recordRing.size(); }
    // Samples the render has handed to this recording so far (two a frame).
    uint64_t GetRecordedSampleCount() const { return m_ringWritten.load(std::memory_order_acquire); }
    CWavFileWriter& GetWavWriter() { return m_wav; }

    // ---- Names ----
    std::string GetMidiInputName() const;
    // The chosen MIDI output's name, or "No Output".
    std::string GetMidiOutputName() const;
    std::string GetOutputDeviceName() const;

private:
    // A stored device that is not there now is said once, with the chance to choose another.
    void ReportMissingOutputDevice();
    bool OpenDevice(const SDeviceEntry& device, std::string& error);
    void ReleaseDevice();
    void OpenMidiInput();
    void CloseMidiInput();
    void OpenMidiOutput();
    void CloseMidiOutput();
    void Render(float* const* channels, int channelCount, int frames, const SDeviceMidiMessage* midi, int midiCount);

    IAudioSystem& m_audio;
    IMidiSystem& m_midiSystem;
    IStandaloneEffect* m_effect {nullptr};
    std::function<bool()> m_onDeviceUnavailable;

    CDeviceTable m_table;
    SMidiDeviceNames m_midiNames;
    SStandaloneChoices m_choices;
    SStandaloneValues m_values;
    bool m_missingOutputReported {false};
    SStandaloneTimeInfo m_time;

    CLock m_audioLock;
    CMidiInputQueues m_midi;
    std::unique_ptr<IAudioStream> m_stream;
    std::unique_ptr<IMidiInputPort> m_midiPort;
    // A JACK source connected to the audio device's own MIDI input instead of opened apart.
    std::string m_deviceMidiSource;
    CMidiOutputSender m_midiOutput;
    std::atomic<bool> m_running {false};
    std::atomic<bool> m_error {false};
    std::atomic<bool> m_terminate {false};
    int m_sampleRate {44100};
    int m_blockSize {512};
    double m_blocksPerSecond {0.0};
    int m_left {0};
    int m_right {1};
    int m_deviceChannels {2};
    int m_channelSetting {1};

    // Render buffers, made by StartPlayback and freed only once the device has stopped.
    std::vector<float> m_leftBuffer, m_rightBuffer;
    std::vector<int16_t> m_staging;
    std::vector<SMidiEvent> m_events;

    std::atomic<uint32_t> m_midiMessages {0};
    std::atomic<float> m_cpuLoad {0.0f};
    std::atomic<float> m_level {0.0f};

    // The recording: the render copies each block into the ring, the writer thread writes it.
    void RunRecordingWriter();
    void EndRecordingWriter();
    size_t DrainRecordingRing();

    CWavFileWriter m_wav;
    std::atomic<bool> m_recording {false};
    std::atomic<bool> m_stopRequest {false};
    // Set by the render while it may copy a block into the ring.
    std::atomic<bool> m_recordCopying {false};
    std::vector<int16_t> m_recordRing;
    // Samples written into and taken out of the ring since the recording started.
    std::atomic<uint64_t> m_ringWritten {0};
    std::atomic<uint64_t> m_ringTaken {0};
    std::atomic<uint32_t> m_recordOverflows {0};
    std::atomic<bool> m_writerEnd {false};
    std::thread m_writer;
};
