// A Standard MIDI File read into a list of steps for a step pattern.
// Only what the preset tree's MIDI import reads is declared so far.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "presettree/MidiFileSteps.h"

class CMidiFile : public IMidiFileSteps
{
public:
    CMidiFile() = default;
    virtual ~CMidiFile() = default;

    // 0 on success; negative when the file cannot be read (the reader is not built yet: -1).
    int Read(const char* path, bool analyse);
    // The number of steps without the closing rest.
    int GetStepCount() const override { return m_steps.empty() ? 0 : int(m_steps.size()) - 1; }
    SMidiFileStep* GetStep(int index) const override { return m_steps[size_t(index)].get(); }
    int GetDivision() const override { return m_division; }
    int GetGrid() const override { return m_grid; }
    int GetLowestNote() const override { return m_lowestNote; }
    int GetHighestNote() const override { return m_highestNote; }
    float GetAverageGate() const override { return m_averageGate; }

protected:
    int32_t m_division = 0;
    int32_t m_grid = 0;
    int32_t m_lowestNote = 127;
    int32_t m_highestNote = 0;
    float m_averageGate = 0.0f;
    std::vector<std::unique_ptr<SMidiFileStep>> m_steps;
};
