// What the standalone program's playback needs of the effect it hosts: an event list and a block render,
// suspend and resume, the preset-tree lock around the render and the voice count for the status bar.
#pragma once
#include <atomic>
#include <cstdint>

#include "engine/MidiEvents.h"

class CMidiSynthPlugin;

// The standalone program's transport: what the host callback reports as the time information.
struct SStandaloneTimeInfo
{
    double samplePos {0.0};
    double sampleRate {44100.0};
    // Set by the GUI thread's tempo control, read by the render.
    std::atomic<float> tempo {120.0f};
    int numerator {4};
    int denominator {4};
    bool playing {true};
};

class IStandaloneEffect
{
public:
    virtual ~IStandaloneEffect() = default;
    // The events of the next block; the list stays valid until the block is rendered.
    virtual void SetEventList(SMidiEvent* events, int count) = 0;
    virtual void ProcessReplacing(float** inputs, float** outputs, int frames) = 0;
    // Clears what the effect holds of earlier blocks and restarts the instance for blocks of this size.
    virtual void Resume(int sampleRate, int blockFrames) = 0;
    virtual void Suspend() = 0;
    virtual void LockPresetTree() = 0;
    virtual void UnlockPresetTree() = 0;
    virtual int GetActiveVoiceCount() = 0;
};

// The voices that sound: the layers' occupied voice slots, counted between blocks (GUI thread).
int CountSoundingVoices(CMidiSynthPlugin* synth);
