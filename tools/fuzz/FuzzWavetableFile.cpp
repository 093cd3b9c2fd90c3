// Wavetable files (".vlwt", also the bytes a preset embeds): a wavetable read from any bytes
// writes a file that reads back to the same chain and the same bytes; a few frames of it are
// then rendered and built into tables.
#include "FuzzSupport.h"

#include "dsp/DspTables.h"
#include "foundation/Stream.h"
#include "waves/VelmoraWavetable.h"
#include "waves/WaveTableManager.h"

#include <algorithm>
#include <vector>

namespace
{
std::vector<uint8_t> Write(CVelmoraWavetable& w)
{
    CMyMemoryStream stream(1024);
    w.WriteToStream(&stream);
    return std::vector<uint8_t>(stream.GetData(), stream.GetData() + stream.GetSize());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CWaveTableManager* library = [] {
        BuildStaticTables();
        return new CWaveTableManager();
    }();
    if (size > 0x7FFFFFFF)
        return 0;
    CVelmoraWavetable first(library, static_cast<CVelmoraWavetable*>(nullptr));
    CMyMemoryStream in(data, int32_t(size));
    first.ReadFromStream(&in);
    const std::vector<uint8_t> a = Write(first);
    if (!a.empty())
    {
        CVelmoraWavetable second(library, static_cast<CVelmoraWavetable*>(nullptr));
        CMyMemoryStream again(a.data(), int32_t(a.size()));
        second.ReadFromStream(&again);
        if (first.Differs(&second))
            fuzzsupport::Fail("a written wavetable reads back different");
        if (Write(second) != a)
            fuzzsupport::Fail("a wavetable read and written again changed its bytes");
    }
    // Rendering every one of 256 frames would make each input slow: a few are enough.
    first.SetSetting(0, static_cast<float>(std::min(first.GetFrameCount(), 4)));
    first.AddReference();
    first.Release();
    return 0;
}
