// The synth instance of one plug-in instance.
#pragma once

class CAudioBuffer;

class CMidiSynthPlugin
{
public:
    // Next window of the shared table of tiny positive values that keeps
    // recursive filters and unconnected inputs away from denormal numbers.
    const float* GetDenormalNoiseBlock();

    // Loads the preset that the MIDI program banks map to (bank, program); negative on failure.
    int LoadPresetFromMidiProgram(int bank, int program);
    // Starts previewing an Ogg Vorbis file; a file that does not decode changes nothing.
    void StartPreviewFromFile(const char* path);
    // Starts previewing an audio object's samples.
    void StartPreviewFromObject(CAudioBuffer* object);
};
