/*
 * Moves interleaved float audio to and from byte streams in blocks of up to 1024 samples. Incoming
 * bytes are put into little-endian order, converted to floats and added to a checksum and, where
 * wanted, to running statistics. Loading a stream and scanning one without storing it share these
 * helpers, so both give the same figures for the same data and format. Decoded integers can
 * instead be appended in chunks. Two searches over the stored samples find rising zero crossings
 * and cycle starts.
 */
#include "dsp/AudioBuffer.h"

#include "dsp/SampleAnalysis.h"
#include "dsp/TableBuilders.h"
#include "foundation/Log.h"
#include "foundation/Stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace
{
// A block at the largest width, 1024 samples of 4 bytes, fills kScratchBytes exactly, so raising
// this count means raising that size too.
constexpr int32_t kBlockSamples = 1024;
constexpr int32_t kScratchBytes = 4096;
constexpr int32_t kEmptyKindSize = 2048;
// Close to 1 / 8388479, the reciprocal of the full scale StoreSample uses for 24 bits; change the
// two together, or a read followed by a write shifts the level.
constexpr float kScale24Read = 1.1921111e-7f;

inline bool ValidWidth(int32_t bytes)
{
    return bytes >= 1 && bytes <= 4;
}

// Integer a sample's bytes stand for in the checksum (bytes already little-endian).
inline int32_t ChecksumValue(const uint8_t* b, int32_t width, bool signedBytes)
{
    // Above width 1 each byte is sign-extended before it is added, the low ones too: the bytes FF
    // 00 give 0 * 256 - 1 = -1. An ordinary integer load would change the checksums.
    switch (width)
    {
    case 1:
        return signedBytes ? static_cast<int8_t>(b[0]) : b[0];
    case 2:
        return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int8_t>(b[1])) * 256u +
                                    static_cast<uint32_t>(static_cast<int8_t>(b[0])));
    case 3:
    {
        uint32_t v = static_cast<uint32_t>(static_cast<int8_t>(b[2]));
        v = v * 256u + static_cast<uint32_t>(static_cast<int8_t>(b[1]));
        v = v * 256u + static_cast<uint32_t>(static_cast<int8_t>(b[0]));
        return static_cast<int32_t>(v);
    }
    default:
    {
        uint32_t v = static_cast<uint32_t>(static_cast<int8_t>(b[3]));
        v = v * 256u + static_cast<uint32_t>(static_cast<int8_t>(b[2]));
        v = v * 256u + static_cast<uint32_t>(static_cast<int8_t>(b[1]));
        v = v * 256u + static_cast<uint32_t>(static_cast<int8_t>(b[0]));
        return static_cast<int32_t>(v);
    }
    }
}

inline void AddToChecksum(int64_t& checksum, int32_t v, int32_t k)
{
    // The shift repeats every 16 samples: value 3 at index 17 is shifted by 1 and adds 6. Shift
    // and sum go through unsigned types so that they wrap instead of overflowing.
    const int32_t shifted = static_cast<int32_t>(static_cast<uint32_t>(v) << (k & 15));
    checksum = static_cast<int64_t>(static_cast<uint64_t>(checksum) + static_cast<uint64_t>(static_cast<int64_t>(shifted)));
}

inline float SampleValue(const uint8_t* b, int32_t width, bool signedBytes)
{
    switch (width)
    {
    case 1:
        // Unsigned bytes have their silence at 128, so 128 gives 0.0 and 0 gives -1.0; signed
        // bytes need no offset.
        return signedBytes ? static_cast<float>(static_cast<int8_t>(b[0])) / 128.0f
                           : static_cast<float>(static_cast<int32_t>(b[0]) - 128) / 128.0f;
    case 2:
        return static_cast<float>(static_cast<int16_t>(static_cast<uint16_t>(b[0] | (b[1] << 8)))) * (1.0f / 32768.0f);
    case 3:
    {
        // The bytes are moved to the top of the word and shifted back down, which copies the sign
        // into the upper byte: FF FF FF becomes -1, not 16777215.
        const int32_t v = static_cast<int32_t>((static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                                                (static_cast<uint32_t>(b[2]) << 16))
                                               << 8) >>
                          8;
        return static_cast<float>(v) * kScale24Read;
    }
    default:
    {
        float f;
        std::memcpy(&f, b, 4);
        return f;
    }
    }
}

// Clipped to full scale so that a sample beyond +-1 never wraps around.
inline int32_t ScaleClipped(float x, float full)
{
    // Only NaN differs from itself. It becomes silence here, because the clamp would let it
    // through and converting NaN to an integer is undefined.
    if (!(x == x))
        return 0;
    x = std::clamp(x, -1.0f, 1.0f);
    return static_cast<int32_t>(x * full);
}

inline void StoreSample(uint8_t* b, float x, int32_t width, bool clearLowBits)
{
    switch (width)
    {
    case 1:
        // The reader divides by 128: the same scale here makes a read and a write give back the
        // same bytes; full scale +1.0 stays at the top code.
        b[0] = static_cast<uint8_t>(std::min(ScaleClipped(x, 128.0f), 127) + 128);
        break;
    case 2:
    {
        int32_t v = ScaleClipped(x, 32767.0f);
        // Clearing the bits rounds down to a multiple of 8, for negative values too: 13 becomes 8
        // and -3 becomes -8.
        if (clearLowBits)
            v &= ~7;
        b[0] = static_cast<uint8_t>(v);
        b[1] = static_cast<uint8_t>(v >> 8);
        break;
    }
    case 3:
    {
        const int32_t v = ScaleClipped(x, 8388479.0f);
        b[0] = static_cast<uint8_t>(v);
        b[1] = static_cast<uint8_t>(v >> 8);
        b[2] = static_cast<uint8_t>(v >> 16);
        break;
    }
    default:
        std::memcpy(b, &x, 4);
        break;
    }
}

inline void ReverseSamples(uint8_t* bytes, int32_t count, int32_t width)
{
    if (width < 2)
        return;
    for (int32_t i = 0; i < count; ++i)
        std::reverse(bytes + i * width, bytes + (i + 1) * width);
}

inline int32_t WindowFrames(int32_t sampleRate)
{
    return static_cast<int32_t>(static_cast<int64_t>(sampleRate) * 300 / 1000);
}

// Continues a pass that may be split at any sample: s carries an unfinished pair or window into
// the next call, so one pass needs one s and unchanged channels and window. Mono uses slot 0;
// otherwise samples alternate between slots 0 and 1.
void UpdateStatistics(CAudioBuffer::SStatistics& s, const float* x, int32_t count, int32_t channels, int32_t window)
{
    const float w = window > 0 ? 1.0f / static_cast<float>(window) : 0.0f;
    for (int32_t i = 0; i < count; ++i)
    {
        const float v = x[i];
        const int c = channels == 1 ? 0 : s.phase;
        s.peak[c] = std::max(s.peak[c], std::fabs(v));
        s.sum[c] += v * v;
        if (channels != 1)
        {
            s.phase ^= 1;
            if (s.phase)
                continue; // the pair is not complete yet
        }
        // Counts mono samples or complete pairs. A window still open when the data ends has added
        // to the peaks but not to the levels.
        if (window > 0 && ++s.counter >= window)
        {
            const int n = channels == 1 ? 1 : 2;
            for (int k = 0; k < n; ++k)
            {
                // The factor is about the square root of 2, so a full-scale sine, whose RMS is
                // 0.7071, gives a level near 1.0. The loudest window wins.
                s.level[k] = std::max(s.level[k], std::sqrt(s.sum[k] * w) * 1.4142f);
                s.sum[k] = 0.0f;
            }
            s.counter = 0;
        }
    }
}

void FinishStatistics(const CAudioBuffer::SStatistics& s, int32_t channels, float peaks[2], float levels[2])
{
    peaks[0] = s.peak[0];
    levels[0] = s.level[0];
    peaks[1] = channels == 1 ? s.peak[0] : s.peak[1];
    levels[1] = channels == 1 ? s.level[0] : s.level[1];
}

// Reads up to count samples of width bytes into scratch, reversing big-endian
// data; returns the number of whole samples read.
int32_t ReadBlock(CMyStreamReader* reader, uint8_t* scratch, int32_t count, int32_t width)
{
    CMyStream* stream = reader ? reader->GetStream() : nullptr;
    const int32_t wanted = count * width;
    const int32_t got = stream ? std::clamp(stream->Read(scratch, wanted), 0, wanted) : 0;
    const int32_t whole = got / width;
    if (reader && reader->GetByteOrder() == 1)
        ReverseSamples(scratch, whole, width);
    return whole;
}

void ReportShortRead(int32_t expected, int32_t got)
{
    LogText("Audio buffer: stream ended after ", 2);
    LogInt(got, 2);
    LogText(" of ", 2);
    LogInt(expected, 2);
    LogLine(" samples", 2);
}

// Checksum (and statistics when stats is given) of sampleCount samples of a stream.
int64_t ScanSamples(CMyStreamReader* reader, int32_t width, int32_t sampleCount, int32_t channels, int32_t window,
                    CAudioBuffer::SStatistics* stats, bool* shortRead)
{
    int64_t checksum = 0;
    if (shortRead)
        *shortRead = false;
    if (!ValidWidth(width) || sampleCount <= 0)
        return 0;
    const bool signedBytes = reader && reader->GetByteOrder() == 1;
    uint8_t scratch[kScratchBytes];
    float converted[kBlockSamples];
    int32_t done = 0;
    while (done < sampleCount)
    {
        const int32_t n = std::min(kBlockSamples, sampleCount - done);
        const int32_t got = ReadBlock(reader, scratch, n, width);
        for (int32_t i = 0; i < got; ++i)
        {
            AddToChecksum(checksum, ChecksumValue(scratch + i * width, width, signedBytes), done + i);
            if (stats)
                converted[i] = SampleValue(scratch + i * width, width, signedBytes);
        }
        if (stats)
            UpdateStatistics(*stats, converted, got, channels, window);
        done += got;
        if (got < n)
        {
            if (shortRead)
                *shortRead = true;
            ReportShortRead(sampleCount, done);
            break;
        }
    }
    return checksum;
}
}

CAudioBuffer::CAudioBuffer(int32_t frames, int32_t channels, int32_t sampleRate, bool statisticsWanted)
    : m_channelCount(std::max(channels, 1)), m_sampleRate(sampleRate), m_statisticsWanted(statisticsWanted)
{
    frames = std::max(frames, 0);
    const int64_t length = static_cast<int64_t>(frames) * m_channelCount;
    // The margin keeps the padding that Allocate adds within 32 bits. The product is formed in 64
    // bits, so a huge request throws instead of wrapping to a small buffer.
    if (length > INT32_MAX - 64)
        throw std::bad_alloc();
    m_emptyKind = frames == 0;
    Allocate(m_emptyKind ? kEmptyKindSize : static_cast<int32_t>(length));
    m_length = static_cast<int32_t>(length);
}

// Makes a deep copy of the format and samples. The base is default-constructed instead of copied,
// and the checksum, peaks, levels and append state start at their defaults.
CAudioBuffer::CAudioBuffer(const CAudioBuffer& other)
    : CReferenceObject(), m_channelCount(other.m_channelCount), m_length(other.m_length),
      m_sampleRate(other.m_sampleRate), m_statisticsWanted(other.m_statisticsWanted), m_emptyKind(other.m_emptyKind)
{
    Allocate(std::max(m_emptyKind ? kEmptyKindSize : 0, other.m_length));
    if (m_length > 0)
        std::memcpy(m_samples, other.m_samples, sizeof(float) * static_cast<size_t>(m_length));
}

CAudioBuffer::~CAudioBuffer()
{
    FreeAligned(m_storage);
}

// Replaces the storage but leaves m_length to the caller. The new block is obtained before the old
// one is freed, so an exception from the allocation leaves the old storage in place. Pointers from
// GetSamples are invalid afterwards.
void CAudioBuffer::Allocate(int32_t size)
{
    void* raw = nullptr;
    float* samples = AllocAlignedFloats(size + 16, &raw, 4);
    FreeAligned(m_storage);
    m_storage = raw;
    m_samples = samples;
    m_capacity = size;
}

// Compares format and samples exactly; checksum and statistics play no part. A position where
// either side holds NaN counts as equal, so NaN against 0.5 is no difference.
bool CAudioBuffer::IsDifferent(const CAudioBuffer& other) const
{
    if (m_length != other.m_length || m_channelCount != other.m_channelCount || m_sampleRate != other.m_sampleRate)
        return true;
    for (int32_t i = 0; i < m_length; ++i)
    {
        const float a = m_samples[i], b = other.m_samples[i];
        if (a != b && !std::isnan(a) && !std::isnan(b))
            return true;
    }
    return false;
}

void CAudioBuffer::GetChannelSamples(float* destination, uint32_t count, int32_t startFrame, int32_t channel) const
{
    const bool validChannel = channel >= 0 && channel < m_channelCount;
    for (uint32_t i = 0; i < count; ++i)
    {
        // Stereo frame 10 of channel 1 is sample 10 * 2 + 1 = 21. A negative start gives zeros
        // throughout.
        const int64_t index = (static_cast<int64_t>(startFrame) + i) * m_channelCount + channel;
        destination[i] = validChannel && startFrame >= 0 && index < m_length ? m_samples[index] : 0.0f;
    }
}

void CAudioBuffer::SetLength(uint32_t length)
{
    const int64_t n = std::min<int64_t>(length, INT32_MAX - 64);
    // The empty kind keeps at least its 2048 samples, and never less than its length.
    const int64_t wanted = m_emptyKind ? std::max<int64_t>(kEmptyKindSize, n) : n;
    if (wanted == m_length)
        return;
    Allocate(static_cast<int32_t>(wanted));
    m_length = static_cast<int32_t>(n);
}

void CAudioBuffer::StoreStatistics(const SStatistics& stats)
{
    FinishStatistics(stats, m_channelCount, m_peak, m_level);
}

// A newLength of 0 or less keeps the present length. Old results are cleared before the checks, so
// a failed call leaves no figures from an earlier read. The empty kind succeeds without touching
// the reader, even when newLength is given, because SetLength does not change the kind.
bool CAudioBuffer::ReadFromStream(CMyStreamReader* reader, int32_t bytesPerSample, int32_t newLength)
{
    if (newLength > 0)
        SetLength(static_cast<uint32_t>(newLength));
    m_checksum = 0;
    m_peak[0] = m_peak[1] = 0.0f;
    m_level[0] = m_level[1] = 0.0f;
    if (m_emptyKind)
        return true;
    if (!ValidWidth(bytesPerSample))
        return false;
    const bool signedBytes = reader && reader->GetByteOrder() == 1;
    const int32_t window = WindowFrames(m_sampleRate);
    SStatistics stats;
    uint8_t scratch[kScratchBytes];
    int32_t done = 0;
    while (done < m_length)
    {
        const int32_t n = std::min(kBlockSamples, m_length - done);
        const int32_t got = ReadBlock(reader, scratch, n, bytesPerSample);
        float* out = m_samples + done;
        for (int32_t i = 0; i < got; ++i)
        {
            const uint8_t* b = scratch + i * bytesPerSample;
            out[i] = SampleValue(b, bytesPerSample, signedBytes);
            AddToChecksum(m_checksum, ChecksumValue(b, bytesPerSample, signedBytes), done + i);
        }
        if (m_statisticsWanted)
        {
            UpdateStatistics(stats, out, got, m_channelCount, window);
            StoreStatistics(stats);
        }
        done += got;
        if (got < n)
        {
            // Nothing stale: what the stream did not deliver is silence.
            std::fill(m_samples + done, m_samples + m_length, 0.0f);
            ReportShortRead(m_length, done);
            return false;
        }
    }
    return true;
}

bool CAudioBuffer::AppendSamples(const int32_t* samples, int32_t count, int32_t bitsPerSample, int32_t& writePosition)
{
    // Position 0 starts a new pass and resets the running state; later chunks continue it by
    // passing back the position advanced here.
    if (writePosition == 0)
    {
        m_checksum = 0;
        m_peak[0] = m_peak[1] = 0.0f;
        m_level[0] = m_level[1] = 0.0f;
        m_append = SStatistics();
    }
    if (m_emptyKind)
        return true;
    if (count <= 0)
        return count == 0;
    if (writePosition < 0 || writePosition >= m_length)
        return false;
    const int32_t fits = std::min(count, m_length - writePosition);
    // These match the scales in SampleValue, so a 16-bit 16384 becomes 0.5. 8-bit input is taken
    // as signed: -128 becomes -1.0, with no offset of 128.
    float scale = 1.0f;
    switch (bitsPerSample / 8)
    {
    case 1:
        scale = 1.0f / 128.0f;
        break;
    case 2:
        scale = 1.0f / 32768.0f;
        break;
    case 3:
        scale = kScale24Read;
        break;
    default:
        break;
    }
    float* out = m_samples + writePosition;
    for (int32_t i = 0; i < fits; ++i)
    {
        out[i] = static_cast<float>(samples[i]) * scale;
        AddToChecksum(m_checksum, samples[i], i);
    }
    if (m_statisticsWanted)
    {
        // m_append outlives the call because a pair or a 300 ms window can be left open by one
        // chunk and closed by the next.
        UpdateStatistics(m_append, out, fits, m_channelCount, WindowFrames(m_sampleRate));
        StoreStatistics(m_append);
    }
    writePosition += fits;
    return fits == count;
}

bool CAudioBuffer::WriteToStream(CMyStreamWriter* writer, int32_t bytesPerSample, int32_t /*ignored*/,
                                 bool clearLowBits)
{
    if (!ValidWidth(bytesPerSample))
        return false;
    uint8_t scratch[kScratchBytes];
    bool complete = true;
    for (int32_t done = 0; done < m_length;)
    {
        const int32_t n = std::min(kBlockSamples, m_length - done);
        for (int32_t i = 0; i < n; ++i)
            StoreSample(scratch + i * bytesPerSample, m_samples[done + i], bytesPerSample,
                        clearLowBits && bytesPerSample == 2);
        const int32_t bytes = n * bytesPerSample;
        // A failed block does not stop the loop: the remaining blocks are still offered to the
        // writer, and the result stays false.
        if (!writer || writer->Write(scratch, bytes) != bytes)
            complete = false;
        done += n;
    }
    return complete;
}

int64_t CAudioBuffer::ComputeStreamChecksum(CMyStreamReader* reader, int32_t bytesPerSample, int32_t sampleCount,
                                            bool* shortRead)
{
    return ScanSamples(reader, bytesPerSample, sampleCount, 1, 0, nullptr, shortRead);
}

int64_t CAudioBuffer::ScanStream(CMyStreamReader* reader, int32_t bytesPerSample, int32_t frames, int32_t channels,
                                 int32_t sampleRate, float peaks[2], float levels[2], bool* shortRead)
{
    channels = std::max(channels, 1);
    SStatistics stats;
    const int64_t count = static_cast<int64_t>(std::max(frames, 0)) * channels;
    const int64_t checksum = ScanSamples(reader, bytesPerSample, static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX)),
                                         channels, WindowFrames(sampleRate), &stats, shortRead);
    FinishStatistics(stats, channels, peaks, levels);
    return checksum;
}

// Looks at the first channel only and returns the frame just before the sign change. With rising
// crossings at 40 and 58 and a = 50, the distances are 10 and 8, so the result is 58. Where a
// search finds nothing, its end point competes instead, so the result need not be a crossing.
int32_t CAudioBuffer::FindNearestZeroCrossing(int32_t a) const
{
    const int32_t frames = m_channelCount == 1 ? m_length : m_length / m_channelCount;
    const float* s = m_samples;
    // Both values must be non-zero, so -0.1, 0.0, 0.1 is not found. Frame j + 1 is read too, so j
    // has to stay below last.
    auto rising = [&](int32_t j) { return s[j * m_channelCount] < 0.0f && s[(j + 1) * m_channelCount] > 0.0f; };
    const int32_t last = m_channelCount == 1 ? m_length - 1 : frames - 1;
    // Backward search from a - 1 down to 2 (j = 1 when nothing is found).
    int32_t j;
    if (a - 1 <= 1)
        j = a - 1;
    else
    {
        j = 1;
        for (int32_t i = std::min(a - 1, last - 1); i >= 2; --i)
            if (rising(i))
            {
                j = i;
                break;
            }
    }
    // Forward search (from a + 1 for mono, from a otherwise) while below the last frame.
    const int32_t from = m_channelCount == 1 ? a + 1 : a;
    int32_t k;
    if (m_channelCount == 1 && from >= last)
        k = std::min(from, std::max(last, 0)); // never a frame past the end
    else
    {
        k = last;
        for (int32_t i = std::max(from, 0); i < last; ++i)
            if (rising(i))
            {
                k = i;
                break;
            }
    }
    // A tie goes to the later frame, and a negative j, as a = 0 gives, is not returned.
    if (j < 0 || std::abs(j - a) >= std::abs(k - a))
        return k;
    return j;
}

void CAudioBuffer::FindCycleStarts(int32_t a, int32_t b, std::vector<float>& starts) const
{
    starts.clear();
    const int32_t length = m_length;
    const int32_t period = b - a;
    if (period <= 0 || a < 0 || b >= length || m_sampleRate <= 0)
        return;
    std::unique_ptr<float[]> filtered = BandPassAroundFrequency(m_samples, length, 1, m_sampleRate,
                                                                static_cast<float>(m_sampleRate) / period);
    if (!filtered)
        return;
    // Looks for a period within 5 percent of p, so 400 allows 380 to 420. A p of 0 from a failed
    // search gives 0 again, which ends the walk.
    auto search = [&](int32_t at, int32_t p) {
        if (p <= 0)
            return 0;
        return FindPeriodByAmdf(filtered.get(), length, at, static_cast<int32_t>(0.95 * p),
                                static_cast<int32_t>(1.05 * p));
    };
    const int32_t forward = search(b, period);
    const int32_t backward = search(a, period);

    std::vector<float> before;
    // Each period found becomes the centre of the next search, so the walk follows a slowly
    // changing pitch. The start is stored before searching, so a is kept even when the search
    // fails.
    for (int32_t p = backward; a > 0;)
    {
        before.push_back(static_cast<float>(a));
        const int32_t next = search(a, p);
        if (next <= 0)
            break;
        a -= next;
        p = next;
    }
    // The starts were collected in falling order; reversed, they let the forward walk append b and
    // later starts to an ascending list.
    starts.assign(before.rbegin(), before.rend());
    // A start is listed only while one original period still fits after it.
    for (int32_t p = forward; b < length - period;)
    {
        starts.push_back(static_cast<float>(b));
        const int32_t next = search(b, p);
        if (next <= 0)
            break;
        b += next;
        p = next;
    }
}
