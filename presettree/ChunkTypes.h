// Chunk types of the preset tree's nodes: ids, names (those of the metadata descriptions)
// and the lookups over them.
#pragma once

enum EChunkType : int
{
    CT_UNKNOWN = 0,
    CT_DRIVE_CURVE = 1,
    CT_SEGMENTED_WAVEFORM = 2,
    CT_ADSR_ENVELOPE = 3,
    CT_MULTISTAGE_ENVELOPE = 4,
    CT_2D_ENVELOPE = 5,
    CT_KEY_SCALER = 6,
    CT_VOICE_LFO = 7,
    CT_SYNTH_LFO = 8,
    CT_LFO = 9,
    CT_NOISE_LFO = 10,
    CT_SEQUENCER_LFO = 11,
    CT_OSCILLATOR = 12,
    CT_BASIC_OSCILLATOR = 13,
    CT_ADDITIVE_OSCILLATOR = 14,
    CT_VECTOR_OSCILLATOR = 15,
    CT_WAVETABLE_OSCILLATOR = 16,
    CT_VA_OSCILLATOR = 17,
    CT_FILTER = 18,
    CT_DIGITAL_FILTER = 19,
    CT_VANALOG_FILTER = 20,
    CT_LADDER_FILTER = 21,
    CT_DIODE_LADDER_FILTER = 22,
    CT_STATE_VARIABLE_FILTER = 23,
    CT_BITE_FILTER = 24,
    CT_COMB_FILTER = 25,
    CT_FORMANT_FILTER = 26,
    CT_PHASER_FILTER = 27,
    CT_WAVESHAPER = 28,
    CT_MODULATOR = 29,
    CT_OPERATOR = 30,
    CT_ARPEGGIATOR = 31,
    CT_COMPRESSOR = 32,
    CT_MICROTUNE = 33,
    CT_ECHO = 34,
    CT_REVERB = 35,
    CT_CHORUS = 36,
    CT_PHASER = 37,
    CT_ENSEMBLE = 38,
    CT_LOFI = 39,
    CT_DISTORTION = 40,
    CT_EQ = 41,
    CT_TREMOLO = 42,
    CT_VOCODER = 43,
    CT_FILTER_BANK = 44,
    CT_MOD_MATRIX_ENTRY = 45,
    CT_MOD_MATRIX = 46,
    CT_CONTROLLER_MAPPING = 47,
    CT_CONTROLLER_MAPPINGS = 48,
    CT_EFFECT_RACK = 49,
    CT_GLOBAL_PARAMETERS = 50,
    CT_MAIN_DIALOG = 51,
    CT_FILE_DIALOG = 52,
    CT_IMPORT_DIALOG = 53,
    CT_MIDI_BANKS_DIALOG = 54,
    CT_RESERVED_55 = 55,
    CT_TASK_DIALOG = 56,
    CT_SAMPLE_EDITOR = 57,
    CT_WAVEFORM_EDITOR = 58,
    CT_WAVETABLE_EDITOR = 59,
    CT_MODULATION_SOURCES = 60,
    CT_SYNTH_MODULES = 61,
    CT_LAYER = 62,
    CT_LAYERS = 63,
    CT_HARMONIC_EXCITER = 64,
    CT_GUITAR_CABIN = 65,
    CT_OVERDRIVE = 66,
    CT_MASTER = 67,
    CT_ARP_PATTERN = 68,
    CT_ARP_PATTERNS = 69,
    CT_SEQ_PATTERN = 70,
    CT_SEQ_PATTERNS = 71,
    CT_SEQUENCER = 72,
    CT_HOST_PARAMETERS = 73,
    CT_ABOUT_DIALOG = 74,
    CT_GRANULAR_OSCILLATOR = 75,
    CT_WAVEFORM_BROWSER = 76,
    CT_VOICE_MODIFIERS_EDITOR = 77,
    CT_MASTER_SEQUENCE_EDITOR = 78,
    CT_COUNT = 79
};

// null gives 0, the empty text 67 (Master), an unknown name 0.
int GetChunkTypeByName(const char* name);
// The caller keeps the id within 0..78; ids outside give "Unknown".
const char* GetChunkTypeName(int id);
// The place of a node in its collection's panel lists: a base per module kind plus the number in
// its key after the kind's prefix (filters 300, waveshaper 400, operator 500; LFO 300, noise LFO
// 500, key scaler 600). Kinds without a base keep 0.
int GetDefaultDisplayOrder(int chunkType, const char* key);
// Oscillator kinds give 12, filter kinds 18, every other type itself.
int GetChunkTypeFamily(int type);
const char* GetModulatorShortName(int type);
