// Wavetable files rendered through their processor chains: the file read, its frame count cut
// to a few, every frame rendered; every output sample is finite.
#include "FuzzSupport.h"

#include "foundation/Stream.h"
#include "waves/VelmoraWavetable.h"
#include "waves/WaveTableManager.h"

#include <algorithm>
#include <cmath>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CWaveTableManager* library = new CWaveTableManager();
    if (size > 0x7FFFFFFF)
        return 0;
    CVelmoraWavetable table(library, static_cast<CChunkInstance*>(nullptr));
    CMyMemoryStream in(data, int32_t(size));
    if (!table.ReadFromStream(&in))
        return 0;
    table.SetFrameCount(std::clamp(table.GetFrameCount(), 1, 3));
    const int32_t frames = table.GetFrameCount();
    std::vector<float> out(size_t(std::max(frames, 1)) * 2048, 0.0f);
    table.RenderFrames(out.data());
    for (size_t i = 0; i < size_t(frames) * 2048; ++i)
        if (!std::isfinite(out[i]))
            fuzzsupport::Fail("a wavetable frame rendered a sample that is not finite");
    return 0;
}
