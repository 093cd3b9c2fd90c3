#include "presettree/ChunkTypes.h"

#include <cstring>

namespace
{
// Position = chunk type id. Type 55 is reserved and carries no name in use.
const char* const kChunkTypeNames[CT_COUNT] = {
    "Unknown", "Drive Curve", "Segmented Waveform", "ADSR Envelope", "Multistage Envelope",
    "2D Envelope", "Key Scaler", "Voice LFO", "Synth LFO", "LFO",
    "Noise LFO", "Sequencer LFO", "Oscillator", "Basic Oscillator", "Additive Oscillator",
    "Vector Oscillator", "Wavetable Oscillator", "VA Oscillator", "Filter", "Digital Filter",
    "VAnalog Filter", "Ladder Filter", "Diode Ladder Filter", "State Variable Filter", "Bite Filter",
    "Comb Filter", "Formant Filter", "Phaser Filter", "Waveshaper", "Modulator",
    "Operator", "Arpeggiator", "Compressor", "Microtune", "Echo",
    "Reverb", "Chorus", "Phaser", "Ensemble", "LoFi",
    "Distortion", "EQ", "Tremolo", "Vocoder", "FilterBank",
    "Mod Matrix Entry", "Mod Matrix", "Controller Mapping", "Controller Mappings", "Effect Rack",
    "Global Parameters", "Main Dialog", "File Dialog", "Import Dialog", "MIDI Banks Dialog",
    "", "Task Dialog", "Sample Editor", "Waveform Editor", "Wavetable Editor",
    "Modulation Sources", "Synth Modules", "Layer", "Layers", "HarmonicExciter",
    "GuitarCabin", "OverDrive", "Master", "Arp Pattern", "Arp Patterns",
    "Seq Pattern", "Seq Patterns", "Sequencer", "Host Parameters", "About Dialog",
    "Granular Oscillator", "Waveform Browser", "Voice Modifiers Editor", "Master Sequence Editor",
};
}  // namespace

int GetChunkTypeByName(const char* name)
{
    if (!name)
        return CT_UNKNOWN;
    if (!*name)
        return CT_MASTER;
    for (int i = 0; i < CT_COUNT; ++i)
        if (kChunkTypeNames[i][0] && std::strcmp(kChunkTypeNames[i], name) == 0)
            return i;
    return CT_UNKNOWN;
}

const char* GetChunkTypeName(int id)
{
    if (id < 0 || id >= CT_COUNT)
        return kChunkTypeNames[CT_UNKNOWN];
    return kChunkTypeNames[id];
}

int GetChunkTypeFamily(int type)
{
    if ((type >= CT_BASIC_OSCILLATOR && type <= CT_VA_OSCILLATOR) || type == CT_GRANULAR_OSCILLATOR)
        return CT_OSCILLATOR;
    if (type >= CT_DIGITAL_FILTER && type <= CT_PHASER_FILTER)
        return CT_FILTER;
    return type;
}

const char* GetModulatorShortName(int type)
{
    switch (type)
    {
    case CT_ADSR_ENVELOPE: return "ADSR Env";
    case CT_MULTISTAGE_ENVELOPE: return "Multi Env";
    case CT_KEY_SCALER: return "Keyscaler";
    case CT_LFO: return "LFO";
    case CT_NOISE_LFO: return "Noise";
    case CT_SEQUENCER: return "Sequencer";
    default: return "Unknown";
    }
}
