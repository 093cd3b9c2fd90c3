#include "modules/oscillators/OscillatorTables.h"
#include <cmath>
#include <mutex>

int32_t HarmonicPitchTable[128];
float HarmonicRatioTable[128];
const float OctaveFactorTable[9] = {0.0625f, 0.125f, 0.25f, 0.5f, 1.0f, 2.0f, 4.0f, 8.0f, 16.0f};

namespace
{
void FillPitchTables()
{
    HarmonicPitchTable[0] = 0;
    HarmonicRatioTable[0] = 0.0f;
    for (int k = 1; k <= 32; ++k)
    {
        HarmonicPitchTable[k] = static_cast<int32_t>(1536.0 * std::log2(static_cast<double>(k)));
        HarmonicRatioTable[k] = static_cast<float>(k);
    }
    for (int s = 1; s <= 95; ++s)
    {
        HarmonicPitchTable[32 + s] = s * 128;
        HarmonicRatioTable[32 + s] = std::pow(2.0f, static_cast<float>(s) / 12.0f);
    }
}
std::once_flag g_pitchTablesBuilt;
} // namespace

// Oscillators are built while other instances render: the tables are filled once, not
// rewritten under a reader.
void BuildOscillatorPitchTables() { std::call_once(g_pitchTablesBuilt, FillPitchTables); }

namespace
{
struct SChordTables
{
    int32_t entries[8][17];
    SChordTables()
    {
        static const int32_t patterns[8][4] = {{0}, {0, 7}, {0, 12}, {0, 12, 24}, {0, 12, 24, 36},
                                               {0, 4, 7}, {0, 4, 7, 9}, {0, 4, 7, 11}};
        static const int lengths[8] = {1, 2, 2, 3, 4, 3, 4, 4};
        for (int m = 0; m < 8; ++m)
        {
            entries[m][0] = 0;
            for (int u = 0; u < 16; ++u)
                entries[m][u + 1] = patterns[m][u % lengths[m]];
        }
    }
};
const SChordTables g_chords;
} // namespace

const int32_t* GetUnisonChordTable(int32_t mode)
{
    return g_chords.entries[mode >= 0 && mode < 8 ? mode : 0];
}
