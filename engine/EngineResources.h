// Records of the read-only resources the engine builds at start-up: formant definitions,
// analog envelope models and window shapes.
#pragma once
#include <cstdint>

// One vowel of one voice type, for the formant filter and its display.
struct SFormantDefinition
{
    char voice[16] = {};
    char vowel[16] = {};
    float frequency[5] = {};
    float bandwidth[5] = {};
    float gainDb[5] = {};
    // 1/64-semitone pitch of formant 1 and of each formant relative to it; rewritten with the
    // sample-rate tables.
    float basePitch = 0.0f;
    float relativePitch[5] = {};
    float gain[5] = {};
    float q[5] = {};
};

// The time and level curves of one vintage envelope circuit.
struct SAnalogEnvelopeModel
{
    SAnalogEnvelopeModel();
    ~SAnalogEnvelopeModel();
    SAnalogEnvelopeModel(const SAnalogEnvelopeModel&) = delete;
    SAnalogEnvelopeModel& operator=(const SAnalogEnvelopeModel&) = delete;

    char name[64] = {};
    int32_t tableSize = 256;
    int32_t attackPointCount = 0, decayPointCount = 0, releasePointCount = 0, sustainPointCount = 0;
    float curveFactor = 0.0f;
    float attackShaping = 0.0f;
    float attackPoints[16] = {};
    float decayShaping = 0.0f;
    float decayPoints[16] = {};
    float releaseShaping = 0.0f;
    float releasePoints[16] = {};
    float sustainPoints[16] = {};
    // tableSize + 1 entries each, owned.
    float* attackTable = nullptr;
    float* decayTable = nullptr;
    float* releaseTable = nullptr;
    float* sustainTable = nullptr;
    float* levelTable = nullptr;
    float* logTable = nullptr;
};

// One half of a symmetric window of 2 * size steps, with its lead, hold and fall parts.
struct SWindowShape
{
    SWindowShape(const char* name, int32_t size);
    ~SWindowShape();
    SWindowShape(const SWindowShape&) = delete;
    SWindowShape& operator=(const SWindowShape&) = delete;

    char name[32] = {};
    int32_t size = 0;
    // size + 1 entries each, owned.
    float* lead = nullptr;
    float* rise = nullptr;
    float* hold = nullptr;
    float* fall = nullptr;
};
