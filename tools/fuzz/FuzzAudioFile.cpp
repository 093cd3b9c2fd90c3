// Audio files as the wave library takes them in: WAV, AIFF, AIFF-C and FLAC through the one
// sample file reader, Ogg Vorbis through its decoder, then cycles of the first channel through
// the cycle resamplers (windowed sinc and linear) to the library's 2048 points. A resampled
// cycle of finite samples is finite.
#include "FuzzSupport.h"

#include "dsp/CycleResampling.h"
#include "dsp/CyclicResampler.h"
#include "samples/OggVorbisFile.h"
#include "samples/SampleFileReader.h"
#include "foundation/Stream.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
constexpr int32_t kCycle = 2048;

// Takes the first channel of interleaved samples; the buffer must hold frames * channels floats.
// At most four whole cycles, back to back, go through both resamplers.
void ResampleCycles(const float* samples, int64_t frames, int32_t channels, int32_t period)
{
    static CCyclicResampler* resampler = new CCyclicResampler(32);
    if (!samples || frames <= 0 || channels <= 0)
        return;
    // An unusable period becomes the whole length, at most 4096. With 10000 frames and period 0,
    // cycles start at 0 and 4096; a third would end at 12288, past the data.
    if (period <= 1 || period > frames)
        period = int32_t(std::min<int64_t>(frames, 4096));
    if (period <= 1)
        return;
    period = std::min(period, 32767);
    std::vector<float> source(size_t(period) + 17), out(kCycle), linear(size_t(period) + 1), out2(kCycle);
    for (int64_t start = 0, n = 0; start + period <= frames && n < 4; start += period, ++n)
    {
        bool finite = true;
        for (int32_t i = 0; i < period; ++i)
        {
            source[size_t(i)] = samples[(start + i) * channels];
            // Values of 1e30 and above count as not finite, since sums of them could overflow a
            // float. Such a cycle is still resampled, but its output is not checked.
            finite = finite && std::isfinite(source[size_t(i)]) && std::fabs(source[size_t(i)]) < 1e30f;
        }
        // Copied before the first resampler runs, so the linear one gets the untouched cycle.
        std::copy(source.begin(), source.begin() + period, linear.begin());
        resampler->Resample(source.data(), out.data(), period, kCycle, 1);
        ResampleCycleLinear(linear.data(), out2.data(), period, kCycle);
        if (!finite)
            continue;
        for (int32_t i = 0; i < kCycle; ++i)
            if (!std::isfinite(out[size_t(i)]) || !std::isfinite(out2[size_t(i)]))
                fuzzsupport::Fail("a cycle of finite samples resampled to a sample that is not finite");
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CSampleFileReader* reader = new CSampleFileReader();
    if (size > 0x7FFFFFFF)
        return 0;
    const std::string path = fuzzsupport::WriteInput("input.wav", data, size);
    {
        // Held until the block ends, because ResampleCycles reads straight from the reader's own
        // buffer.
        std::lock_guard<std::mutex> lock(reader->GetLock());
        reader->Read(path.c_str(), true);
        const int32_t channels = reader->format.channels;
        const int32_t count = reader->GetSampleCount();
        if (reader->IsUsable() && channels > 0 && count > 0)
        {
            // 1000 samples need a capacity of at least 1016. The sum is 64-bit so that a count
            // near the int32 limit cannot wrap.
            if (int64_t(count) + 16 > reader->sampleCapacity)
                fuzzsupport::Fail("samples and guard past the reader's buffer");
            ResampleCycles(reader->samples, count / channels, channels, reader->frameLength);
        }
    }
    COggVorbisFile ogg;
    if (ogg.Open(CreateMemoryStreamOnData(data, int32_t(size))) && ogg.GetChannels() > 0)
    {
        const int32_t channels = ogg.GetChannels();
        std::vector<int16_t> pcm(size_t(channels) * 8192);
        int32_t got = 0;
        // A read may return less than asked, so reading goes on until the buffer is full, nothing
        // more comes or 64 reads are done. The position is in bytes, two per sample.
        for (int reads = 0; reads < 64 && got < int32_t(pcm.size() * 2); ++reads)
        {
            const int32_t n = ogg.Read(reinterpret_cast<uint8_t*>(pcm.data()) + got, int32_t(pcm.size() * 2) - got);
            if (n <= 0)
                break;
            got += n;
        }
        std::vector<float> samples(size_t(got / 2));
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = pcm[i] / 32768.0f;
        // Period 0 lets ResampleCycles choose: a full buffer of 8192 frames gives two cycles of
        // 4096.
        ResampleCycles(samples.data(), int64_t(samples.size()) / channels, channels, 0);
    }
    return 0;
}
