// RIFF and AIFF containers, through memory and file streams (which skip by seeking).
#include "FuzzSupport.h"

#include "foundation/Stream.h"
#include "samples/RiffFile.h"
#include "waves/WaveTableManager.h"
#include "waves/WaveformFile.h"
#include "waves/SingleCycleWaveform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CWaveTableManager* library = new CWaveTableManager();
    if (size > 0x7FFFFFFF)
        return 0;
    {
        CMyMemoryStream stream(data, int32_t(size));
        CRiffFile file(0);
        file.Read(&stream, false, true);
    }
    const std::string path = fuzzsupport::WriteInput("input.riff", data, size);
    {
        CMyFileStream stream(path.c_str(), kFileModeRead);
        CRiffFile file(0);
        file.Read(&stream, true, true);
    }
    {
        // A waveform file over a file stream, as the library reads one.
        CMyFileStream stream(path.c_str(), kFileModeRead);
        CSingleCycleWaveform w(library, static_cast<CSingleCycleWaveform*>(nullptr));
        CWaveformFile file(&w, true);
        file.Read(&stream, true, false);
    }
    return 0;
}
