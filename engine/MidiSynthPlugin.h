// The synth instance of one plug-in instance.
#pragma once
#include "foundation/Lock.h"
#include "presettree/ReferenceObject.h"

class CAudioBuffer;
class CMidiSynthEngine;

class CMidiSynthPlugin : public CReferenceObject
{
public:
    CMidiSynthPlugin() = default;
    // kind: 0 VST2 and standalone, 1 VST3, 4 AAX.
    CMidiSynthPlugin(CMidiSynthEngine* engine, int sampleRate, int kind);
    ~CMidiSynthPlugin() override = default;

    CMidiSynthEngine* GetEngine() const { return m_engine; }
    int GetKind() const { return m_kind; }
    int GetSampleRate() const { return m_sampleRate; }
    // Sets the host rate (oversampling -1: keep the current factor).
    void SetSampleRate(int rate, int oversampling);
    // The preset tree's lock, held by the audio thread for a whole block.
    void LockPresetTree() { m_treeLock.Enter(); }
    void UnlockPresetTree() { m_treeLock.Leave(); }

    // Next window of the shared table of tiny positive values that keeps
    // recursive filters and unconnected inputs away from denormal numbers.
    const float* GetDenormalNoiseBlock();

    // Loads the preset that the MIDI program banks map to (bank, program); negative on failure.
    int LoadPresetFromMidiProgram(int bank, int program);
    // Starts previewing an Ogg Vorbis file; a file that does not decode changes nothing.
    void StartPreviewFromFile(const char* path);
    // Starts previewing an audio object's samples.
    void StartPreviewFromObject(CAudioBuffer* object);

private:
    CMidiSynthEngine* m_engine = nullptr;
    int m_sampleRate = 44100;
    int m_kind = 0;
    CLock m_treeLock;
};
