// What the step sequencer's MIDI import reads of a MIDI file: its steps and their measures.
// The engine's MIDI file reader provides it.
#pragma once
#include <cstdint>

struct SMidiFileStep
{
    int32_t noteCount = 1;
    int32_t start = 0;
    int32_t end = 0;
    int32_t length = 1;
    uint8_t tiedFromPrevious = 0;
    uint8_t tiedToNext = 0;
    float gate = 1.0f;
    uint8_t notes[6] = {};
    uint8_t velocity = 0;
};

class IMidiFileSteps
{
public:
    // The number of steps without the closing rest.
    virtual int GetStepCount() const = 0;
    virtual SMidiFileStep* GetStep(int index) const = 0;
    virtual int GetDivision() const = 0;
    virtual int GetGrid() const = 0;
    virtual int GetLowestNote() const = 0;
    virtual int GetHighestNote() const = 0;
    virtual float GetAverageGate() const = 0;

protected:
    ~IMidiFileSteps() = default;
};
