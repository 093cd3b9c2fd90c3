// Wavetable files (".vlwt", also the bytes a preset embeds): a wavetable read from any bytes
// writes a file that reads back to the same chain and the same bytes. (Rendering and table
// building are left out: under coverage they make each input take a second.)
#include "FuzzSupport.h"

#include "foundation/Stream.h"
#include "waves/VelmoraWavetable.h"
#include "waves/WaveTableManager.h"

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
    static CWaveTableManager* library = new CWaveTableManager();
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
    return 0;
}
