// Waveform files (".vlwf", also the bytes a preset embeds): read into a waveform whose band
// tables are then built; the oscillator plays these tables, so every value must be a number.
#include "FuzzSupport.h"

#include "foundation/Stream.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/WaveTableManager.h"

#include <cmath>

namespace
{
void CheckTables(CSingleCycleWaveform& w)
{
    for (int version : {48, 71})
    {
        const float* set = w.GetBandTables(version);
        for (int32_t i = 0; i < CWaveTableManager::GetBandTableSize(); ++i)
            if (!std::isfinite(set[i]))
                fuzzsupport::Fail("a band table holds a value that is not finite");
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CWaveTableManager* library = new CWaveTableManager();
    if (size > 0x7FFFFFFF)
        return 0;
    // A waveform reading itself (the library's load of a file, and a preset's embedded
    // waveform). The reading form of the file is the RIFF target's.
    CSingleCycleWaveform w(library, static_cast<CSingleCycleWaveform*>(nullptr));
    CMyMemoryStream stream(data, int32_t(size));
    w.ReadFromStream(&stream);
    w.AddReference();
    CheckTables(w);
    w.Release();
    return 0;
}
