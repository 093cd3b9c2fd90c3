#include "engine/MidiSynthPlugin.h"

#include "foundation/Random.h"

namespace
{
struct SDenormalNoiseTable
{
    float values[16384];
    SDenormalNoiseTable()
    {
        for (float& v : values)
            v = (1.0f + static_cast<float>(VelmoraRand())) * 1e-18f;
    }
};
}

CMidiSynthPlugin::CMidiSynthPlugin(CMidiSynthEngine* engine, int sampleRate, int kind)
    : m_engine(engine), m_sampleRate(sampleRate > 0 ? sampleRate : 44100), m_kind(kind)
{
}

void CMidiSynthPlugin::SetSampleRate(int rate, int)
{
    if (rate > 0)
        m_sampleRate = rate;
}

const float* CMidiSynthPlugin::GetDenormalNoiseBlock()
{
    static const SDenormalNoiseTable table;
    return table.values;
}

// No MIDI program banks exist yet, so no program maps to a preset.
int CMidiSynthPlugin::LoadPresetFromMidiProgram(int, int) { return 0; }

// No preview player exists yet; nothing starts.
void CMidiSynthPlugin::StartPreviewFromFile(const char*) {}

void CMidiSynthPlugin::StartPreviewFromObject(CAudioBuffer*) {}
