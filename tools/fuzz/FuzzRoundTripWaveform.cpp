// The waveform file's writer: a waveform read from any bytes writes a file that reads back
// and writes again to the same bytes.
#include "FuzzSupport.h"

#include "foundation/Stream.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/WaveTableManager.h"

#include <vector>

namespace
{
std::vector<uint8_t> Write(CSingleCycleWaveform& w)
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
    CSingleCycleWaveform first(library, static_cast<CSingleCycleWaveform*>(nullptr));
    CMyMemoryStream in(data, int32_t(size));
    first.ReadFromStream(&in);
    const std::vector<uint8_t> a = Write(first);
    if (a.empty())
        return 0;
    CSingleCycleWaveform second(library, static_cast<CSingleCycleWaveform*>(nullptr));
    CMyMemoryStream again(a.data(), int32_t(a.size()));
    second.ReadFromStream(&again);
    if (first.Differs(&second))
        fuzzsupport::Fail("a written waveform reads back different");
    if (Write(second) != a)
        fuzzsupport::Fail("a waveform read and written again changed its bytes");
    return 0;
}
