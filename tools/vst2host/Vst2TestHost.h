// A small VST2 host for tests: loads a plug-in library with dlopen, drives it only through the
// entry's effect record (dispatcher, parameters, render), renders on an audio thread of its own
// and records every call the plug-in makes back. It declares the few parts of the binary
// interface it uses itself, from the interface's published values, so that it checks the
// plug-in's declarations rather than sharing them.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vst2host
{
struct AEffect;
typedef intptr_t (*HostCallback)(AEffect*, int32_t, int32_t, intptr_t, void*, float);
typedef AEffect* (*EntryProc)(HostCallback);

struct AEffect
{
    int32_t magic;
    intptr_t (*dispatcher)(AEffect*, int32_t, int32_t, intptr_t, void*, float);
    void (*process)(AEffect*, float**, float**, int32_t);
    void (*setParameter)(AEffect*, int32_t, float);
    float (*getParameter)(AEffect*, int32_t);
    int32_t numPrograms, numParams, numInputs, numOutputs, flags;
    intptr_t resvd1, resvd2;
    int32_t initialDelay, realQualities, offQualities;
    float ioRatio;
    void* object;
    void* user;
    int32_t uniqueID, version;
    void (*processReplacing)(AEffect*, float**, float**, int32_t);
    void (*processDoubleReplacing)(AEffect*, double**, double**, int32_t);
    char future[56];
};
static_assert(sizeof(AEffect) == 192);

// Opcodes, flags and records used here.
enum : int32_t
{
    kEffOpen = 0, kEffClose = 1, kEffSetProgram = 2, kEffGetProgram = 3, kEffGetProgramName = 5,
    kEffGetParamLabel = 6, kEffGetParamDisplay = 7, kEffGetParamName = 8, kEffSetSampleRate = 10,
    kEffSetBlockSize = 11, kEffMainsChanged = 12, kEffEditGetRect = 13, kEffEditOpen = 14, kEffGetChunk = 23,
    kEffSetChunk = 24, kEffProcessEvents = 25, kEffCanBeAutomated = 26, kEffGetProgramNameIndexed = 29,
    kEffGetPlugCategory = 35, kEffGetEffectName = 45, kEffGetVendorString = 47, kEffGetProductString = 48,
    kEffGetVendorVersion = 49, kEffVendorSpecific = 50, kEffCanDo = 51, kEffGetTailSize = 52,
    kEffGetVstVersion = 58, kEffStartProcess = 71, kEffStopProcess = 72, kEffSetProcessPrecision = 77,
    kEffGetNumMidiInputChannels = 78,
};
enum : int32_t
{
    kMasterAutomate = 0, kMasterVersion = 1, kMasterWantMidi = 6, kMasterGetTime = 7, kMasterProcessEvents = 8,
    kMasterGetCurrentProcessLevel = 23, kMasterGetProductString = 33, kMasterCanDo = 37,
};
constexpr int32_t kMagic = 0x56737450; // 'VstP'
constexpr int32_t kFlagHasEditor = 1, kFlagCanReplacing = 16, kFlagProgramChunks = 32, kFlagIsSynth = 256;

struct MidiEvent
{
    int32_t type, byteSize, deltaFrames, flags, noteLength, noteOffset;
    char midiData[4];
    char detune, noteOffVelocity, reserved1, reserved2;
};
struct Events
{
    int32_t numEvents;
    intptr_t reserved;
    void* events[64];
};
struct TimeInfo
{
    double samplePos, sampleRate, nanoSeconds, ppqPos, tempo, barStartPos, cycleStartPos, cycleEndPos;
    int32_t timeSigNumerator, timeSigDenominator, smpteOffset, smpteFrameRate, samplesToNextClock, flags;
};
static_assert(sizeof(MidiEvent) == 32 && sizeof(TimeInfo) == 88);

// One call the plug-in made to its host.
struct SHostCall
{
    AEffect* effect;
    int32_t opcode, index;
    intptr_t value;
    float opt;
    std::thread::id thread;
};

class CLibrary
{
public:
    explicit CLibrary(const std::string& path);
    ~CLibrary();
    void Close();
    bool IsLoaded() const { return m_handle != nullptr; }
    EntryProc Entry() const { return m_entry; }
    EntryProc MainEntry() const { return m_main; }
    std::string Error() const { return m_error; }

private:
    void* m_handle = nullptr;
    EntryProc m_entry = nullptr;
    EntryProc m_main = nullptr;
    std::string m_error;
};

// The host side of plug-in instances: one callback for all, a recorded call list and the time
// information it hands out.
class CHost
{
public:
    CHost();
    ~CHost();
    static intptr_t Callback(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);

    std::vector<SHostCall> Calls();
    void ClearCalls();
    int Count(int32_t opcode, AEffect* effect = nullptr);
    TimeInfo& Time() { return m_time; }
    void SetProcessLevel(int level) { m_processLevel = level; }
    void SetVersion(int version) { m_version = version; }
    // Output MIDI the plug-in sent: (delta, status) pairs.
    std::vector<std::pair<int, int>> SentMidi();

private:
    intptr_t Handle(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);
    std::mutex m_lock;
    std::vector<SHostCall> m_calls;
    std::vector<std::pair<int, int>> m_sentMidi;
    TimeInfo m_time{};
    std::atomic<int> m_processLevel{2};
    std::atomic<int> m_version{2400};
};

// Dispatcher helpers with text buffers guarded on both sides: a write beyond `limit` characters
// and its zero, or before the buffer, is reported as an overrun.
struct SText
{
    std::string text;
    intptr_t result = 0;
    bool overrun = false;
};
SText GetText(AEffect* effect, int32_t opcode, int32_t index = 0, intptr_t value = 0, int limit = 64);
intptr_t Dispatch(AEffect* effect, int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                  float opt = 0.0f);

// Renders on a thread of its own: each block is given its events first, then processed.
class CAudioThread
{
public:
    // blockFrames for each block in turn, then more blocks of the last size while more(block)
    // answers true; events(block) gives the MIDI of that block. Both are called on the audio
    // thread, before the block.
    void Run(AEffect* effect, const std::vector<int>& blocks,
             const std::function<std::vector<MidiEvent>(int block)>& events, std::vector<float>* left,
             std::vector<float>* right, const std::function<bool(int block)>& more = nullptr);
    std::thread::id Id() const { return m_id; }

private:
    std::thread::id m_id;
};

MidiEvent NoteEvent(int status, int note, int velocity, int delta);
// The frequency of the strongest component by a zero-padded FFT with parabolic interpolation.
double PeakFrequency(const std::vector<float>& samples, double sampleRate);
}  // namespace vst2host
