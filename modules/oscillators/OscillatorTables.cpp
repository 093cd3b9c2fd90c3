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
