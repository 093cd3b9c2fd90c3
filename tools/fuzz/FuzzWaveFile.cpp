// WAV, AIFF, FLAC and Ogg Vorbis sample files: the chunk classes loading and measuring (memory and file
// streams), the search list's property read, the FLAC stream reader and the one sample file
// reader of the library.
#include "FuzzSupport.h"

#include "dsp/AudioBuffer.h"
#include "foundation/Stream.h"
#include "samples/FlacDecoder.h"
#include "samples/OggVorbisFile.h"
#include "samples/SampleFileReader.h"
#include "samples/WaveFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CSampleFileReader* reader = new CSampleFileReader();
    if (size > 0x7FFFFFFF)
        return 0;
    for (bool load : {true, false})
    {
        CMyMemoryStream stream(data, int32_t(size));
        CWaveFile f(load, true);
        f.Read(&stream, false, true);
        if (const CAudioBuffer* buffer = f.GetAudioBuffer())
            if (int64_t(buffer->GetLength(false)) > int64_t(size))
                fuzzsupport::Fail("more samples than the file has bytes");
    }
    {
        CMyMemoryStream stream(data, int32_t(size));
        SSoundFileProperties properties;
        ReadSoundFileProperties(&stream, &properties);
    }
    {
        CMyMemoryStream stream(data, int32_t(size));
        CFlacStreamReader flac(true, true);
        flac.ReadStream(&stream);
    }
    {
        // Ogg Vorbis previews decoded as the worker decodes them.
        COggVorbisFile ogg;
        if (ogg.Open(CreateMemoryStreamOnData(data, int32_t(size))))
        {
            char buffer[4096];
            for (int reads = 0; reads < 4096 && ogg.Read(buffer, sizeof(buffer)) > 0; ++reads)
            {
            }
        }
    }
    const std::string path = fuzzsupport::WriteInput("input.wav", data, size);
    {
        CMyFileStream stream(path.c_str(), kFileModeRead);
        CWaveFile f(true, true);
        f.Read(&stream, true, true);
    }
    for (bool load : {true, false})
    {
        std::lock_guard<std::mutex> lock(reader->GetLock());
        reader->Read(path.c_str(), load);
        // Without samples the count is what the header states.
        if (load && int64_t(reader->GetSampleCount()) + 16 > reader->sampleCapacity)
            fuzzsupport::Fail("samples and guard past the reader's buffer");
    }
    return 0;
}
