// Tuning-file and drum-map records, and the pitch, frequency, crossfade and table lookups
// that many parts of the engine share.
#pragma once
#include <cstdint>

#include "samples/Scale.h"

constexpr int kMaxDrumMapEntries = 16;

// A drum kit's note names, read from a text file.
struct SDrumMap
{
    SDrumMap();
    ~SDrumMap();
    SDrumMap(const SDrumMap&) = delete;
    SDrumMap& operator=(const SDrumMap&) = delete;

    char name[64] = {};
    char category[128] = {};
    int32_t count = 0;
    char* entryNames[32] = {};   // owned 64-byte buffers; the first 16 used
    int32_t entryNotes[32] = {};

    // The first pad whose note is the given one, -1 when none.
    int FindPadByNote(int note) const;
};

// Frequency ratio of a pitch offset in 1/2048 semitone.
float PitchOffsetToRatio(int32_t offset);
// Nearest MIDI note of a frequency and the remainder in cents.
void FrequencyToNote(double frequency, int16_t* note, int16_t* cents);
// 220 * 2^((note - 57) / 12 + cents / 1200).
void NoteToFrequency(double* frequency, int16_t note, int16_t cents);
// Gains of two crossfaded signals at position 0..1: curve 2 equal power, 3 square root,
// otherwise linear; both doubled.
void GetCrossfadeGains(float position, int curve, float* first, float* second);
// Kind 0 the short time table, 1 the envelope time table, other kinds the fade time table
// (of the current rate tables; null before the engine built them).
const float* GetTimeTable(int kind);
const float* GetEnvelopeTimeTable(bool envelope);
// Voice pool size of this machine's performance class.
int GetMaxVoiceCount();
