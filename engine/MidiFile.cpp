#include "engine/MidiFile.h"

// The file reader belongs to the engine's MIDI import; until it exists nothing is read.
int CMidiFile::Read(const char*, bool)
{
    m_steps.clear();
    return -1;
}
