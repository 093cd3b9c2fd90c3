// A Standard MIDI File read into a list of steps for a step pattern.
// Only what the preset tree's MIDI import reads is declared so far.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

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

class CMidiFile
{
public:
    CMidiFile() = default;
    virtual ~CMidiFile() = default;

    // 0 on success; negative when the file cannot be read (the reader is not built yet: -1).
    int Read(const char* path, bool analyse);
    // The number of steps without the closing rest.
    int GetStepCount() const { return m_steps.empty() ? 0 : int(m_steps.size()) - 1; }
    SMidiFileStep* GetStep(int index) const { return m_steps[size_t(index)].get(); }
    int GetDivision() const { return m_division; }
    int GetGrid() const { return m_grid; }
    int GetLowestNote() const { return m_lowestNote; }
    int GetHighestNote() const { return m_highestNote; }
    float GetAverageGate() const { return m_averageGate; }

protected:
    int32_t m_division = 0;
    int32_t m_grid = 0;
    int32_t m_lowestNote = 127;
    int32_t m_highestNote = 0;
    float m_averageGate = 0.0f;
    std::vector<std::unique_ptr<SMidiFileStep>> m_steps;
};
