/*
 * Keeps the table of chunk type names and answers questions about a type from it and from fixed id
 * ranges: name to id and back, family, short modulator label and default display order. The
 * functions share only constant tables, so they can be called in any order. Table position and id
 * ranges both depend on the numbering of the type enum, so renumbering a type means revisiting the
 * table and the ranges together.
 */
#include "presettree/ChunkTypes.h"

#include <cstdlib>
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
    // Has to come before the loop, which skips empty entries and would let an empty name end as
    // CT_UNKNOWN.
    if (!*name)
        return CT_MASTER;
    for (int i = 0; i < CT_COUNT; ++i)
        if (kChunkTypeNames[i][0] && std::strcmp(kChunkTypeNames[i], name) == 0)
            return i;
    return CT_UNKNOWN;
}

const char* GetChunkTypeName(int id)
{
    // An id outside the table falls back to the "Unknown" entry instead of indexing past the
    // array.
    if (id < 0 || id >= CT_COUNT)
        return kChunkTypeNames[CT_UNKNOWN];
    return kChunkTypeNames[id];
}

int GetChunkTypeFamily(int type)
{
    // The granular type is tested separately because its id lies outside the contiguous oscillator
    // run.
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

namespace
{
struct SDisplayOrderBase
{
    int firstType, lastType;
    int base;
    // With 2, a key "ab7" yields 7; with -1, "abc7" does too.
    int prefixLength;  // characters before the number; -1: every leading letter
};
// Type ranges are inclusive and the first matching row wins. Filters and LFOs share base 300, so
// equal numbers give equal orders.
const SDisplayOrderBase kDisplayOrderBases[] = {
    {CT_FILTER, CT_PHASER_FILTER, 300, 2}, {CT_WAVESHAPER, CT_WAVESHAPER, 400, 1},
    {CT_OPERATOR, CT_OPERATOR, 500, 1},    {CT_LFO, CT_LFO, 300, -1},
    {CT_NOISE_LFO, CT_NOISE_LFO, 500, -1}, {CT_KEY_SCALER, CT_KEY_SCALER, 600, -1},
};
}  // namespace

int GetDefaultDisplayOrder(int chunkType, const char* key)
{
    for (const SDisplayOrderBase& b : kDisplayOrderBases)
    {
        if (chunkType < b.firstType || chunkType > b.lastType)
            continue;
        if (!key)
            return b.base;
        const size_t length = std::strlen(key);
        size_t skip = 0;
        if (b.prefixLength < 0)
            while (skip < length && ((key[skip] >= 'a' && key[skip] <= 'z') || (key[skip] >= 'A' && key[skip] <= 'Z')))
                ++skip;
        else
            skip = size_t(b.prefixLength);
        // The length test keeps a key shorter than its prefix from being read past its end. A
        // filter key "ab12" gives 300 + 12 = 312; text without leading digits adds 0.
        return skip < length ? b.base + std::atoi(key + skip) : b.base;
    }
    return 0;
}
