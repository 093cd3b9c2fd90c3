// A Standard MIDI File read into a list of steps for a step pattern: notes, chords of up to
// six notes and rests on a detected rhythmic grid.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "presettree/MidiFileSteps.h"

class CMidiFile : public IMidiFileSteps
{
public:
    // Results of Read.
    enum
    {
        kOk = 0,
        kCannotOpen = -1,
        kShortHeader = -2,
        kBadFormat = -3, // not "MThd"/"MTrk", time-code or too fine a division, no running status
        kShortTrack = -4,
        kNoNotes = -5,
    };

    CMidiFile() = default;
    virtual ~CMidiFile() = default;

    // Steps read before a failure stay in the reader.
    int Read(const char* path, bool analyse);
    // The number of steps without the closing rest.
    int GetStepCount() const override { return m_steps.empty() ? 0 : int(m_steps.size()) - 1; }
    SMidiFileStep* GetStep(int index) const override { return m_steps[size_t(index)].get(); }
    int GetDivision() const override { return m_division; }
    int GetGrid() const override { return m_grid; }
    int GetLowestNote() const override { return m_lowestNote; }
    int GetHighestNote() const override { return m_highestNote; }
    float GetAverageGate() const override { return m_averageGate; }

    // The header as read, numbers converted from big-endian.
    struct SHeader
    {
        char id[4] = {};
        uint32_t length = 0;
        uint16_t format = 0;
        uint16_t trackCount = 0;
        uint16_t division = 0;
    };
    const SHeader& GetHeader() const { return m_header; }

protected:
    int32_t m_division = 0;
    int32_t m_grid = 0;
    int32_t m_lowestNote = 127;
    int32_t m_highestNote = 0;
    float m_averageGate = 0.0f;
    SHeader m_header;
    std::vector<std::unique_ptr<SMidiFileStep>> m_steps;

private:
    struct STrackState;
    int ReadTrack(const uint8_t* data, size_t size, int64_t* lastTime);
    void Analyse();
};
