// The three programs a musician meets the editor in, each started inside the test program on the
// tests' X server: the standalone program (its main window holds the editor), a VST2 host and a
// VST3 host that embed the editor in a top-level window of their own, as Ardour does, and keep
// the keyboard focus there. Each takes notes on its MIDI input and renders its output on an audio
// thread of its own, and turns its editor's idle as the host would.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct _XDisplay;
class CMidiSynthPlugin;
class CVelmoraStandAloneMFCDlg;
class CVelmora3Editor;

namespace walkthrough
{
enum class EHost
{
    kStandalone,
    kVst2,
    kVst3,
};
const char* HostName(EHost host);

class CEditorHost
{
public:
    virtual ~CEditorHost() = default;
    // Starts the program and opens its editor (on the display DISPLAY names).
    virtual bool Open(std::string& error) = 0;
    virtual CVelmora3Editor* Editor() const = 0;
    virtual CMidiSynthPlugin* Synth() const = 0;
    // The host's own top-level window: it holds the editor and keeps the keyboard focus.
    virtual unsigned long TopLevel() const = 0;
    // The host takes the keyboard focus to its own top-level window.
    virtual void TakeFocus() = 0;
    // One turn of the host's idle (the toolkit's run loop is turned by the caller).
    virtual void Idle() {}
    // A note on or off at the host's MIDI input (velocity 0: off); heard from the next block.
    virtual void Note(int note, int velocity) = 0;
    // The next frames of the left channel the host's audio thread renders (it runs all the time
    // the editor is open, as a host's does, at twice the real-time pace).
    std::vector<float> Render(int frames);
    virtual int SampleRate() const { return 48000; }
    // The standalone program's main window (nullptr in the plug-in hosts).
    virtual CVelmoraStandAloneMFCDlg* StandaloneDialog() const { return nullptr; }
    // The host's audio thread stops (before the program itself ends its playback).
    void StopHearing() { StopAudio(); }
    // The host closes the editor's window, and opens it again as it does for the user (false: this
    // host has no editor to close; the standalone program's window is its editor).
    virtual bool CloseEditor() { return false; }
    virtual bool OpenEditorAgain(std::string& error)
    {
        error = "this host does not reopen its editor";
        return false;
    }
    // The plug-in's state as the host keeps it in a project, and that state given back (as a
    // reopened session does).
    virtual std::vector<uint8_t> SaveState() { return {}; }
    virtual bool RestoreState(const std::vector<uint8_t>&) { return false; }
    // The host's program list picks another program (false: this host has none).
    virtual bool ChangeProgram() { return false; }

protected:
    // One block of the left channel, on the audio thread.
    virtual std::vector<float> RenderBlock() = 0;
    void StartAudio();
    // Every host stops its audio thread before it takes its plug-in down.
    void StopAudio();

private:
    std::thread m_audio;
    std::atomic<bool> m_stop {false};
    std::mutex m_heardLock;
    std::condition_variable m_heardChanged;
    std::vector<float> m_heard;
    int m_wanted = 0;
};

// display: the connection the hosts make their own windows on. The engine's folders must be set.
std::unique_ptr<CEditorHost> MakeHost(EHost host, _XDisplay* display);
}  // namespace walkthrough
