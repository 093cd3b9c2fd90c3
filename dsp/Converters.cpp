/*
 * Converts blocks between float samples and packed integer formats, maps values between ranges,
 * and prepares curves for display. The device converters share a pair of clamping helpers and one
 * sign extension and handle the data byte by byte, so the result depends neither on the host's
 * byte order nor on alignment. The integer range mappings meet in one finishing step that
 * saturates and clamps. Shared state is limited to a locked table cache and one scratch buffer per
 * thread.
 */
#include "dsp/Converters.h"
#include "foundation/ThreadScratch.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace
{
// Clamping in float to the integer bounds before truncation gives the same result as
// truncating and then clamping, without undefined conversions (NaN gives the lower bound).
inline int32_t ToInt16Value(float x)
{
    // 0.5 becomes 16383.5 and truncates to 16383; -1.0 gives -32767, so -32768 is never produced.
    float y = x * 32767.0f;
    y = y > -32767.0f ? y : -32767.0f;
    y = y < 32767.0f ? y : 32767.0f;
    return static_cast<int32_t>(y);
}

inline int32_t ToInt24Value(float x)
{
    // The bound 2^23 - 1 is exact in a float, so the result always fits in 24 bits.
    float y = x * 8388607.0f;
    y = y > -8388607.0f ? y : -8388607.0f;
    y = y < 8388607.0f ? y : 8388607.0f;
    return static_cast<int32_t>(y);
}

inline int32_t SignExtend24(uint32_t v)
{
    // Moves bit 23 into the sign position, and the right shift then copies it down: 0xFFFFFF
    // becomes -1 and 0x800000 becomes -8388608. Anything above bit 23 is dropped.
    return static_cast<int32_t>(v << 8) >> 8;
}

// The two scales differ: 16-bit 32767 reads back as exactly 1.0 and -32768 as slightly less than
// -1, while 24-bit values run from exactly -1.0 to just under 1.0.
const double kScale16 = 1.0 / 32767.0;
const double kScale24 = 1.0 / 8388608.0;
}

void ConvertFloatToInt16LSB(const float* source, void* destination, uint32_t count)
{
    uint8_t* d = static_cast<uint8_t*>(destination);
    for (uint32_t i = 0; i < count; ++i, d += 2)
    {
        // Going through unsigned gives the two's complement bit pattern, from which the bytes are
        // cut. -1.0 becomes -32767, or 0x8001, stored as 01 80.
        const uint32_t v = static_cast<uint32_t>(ToInt16Value(source[i]));
        d[0] = static_cast<uint8_t>(v);
        d[1] = static_cast<uint8_t>(v >> 8);
    }
}

void ConvertFloatToInt16MSB(const float* source, void* destination, uint32_t count)
{
    uint8_t* d = static_cast<uint8_t*>(destination);
    for (uint32_t i = 0; i < count; ++i, d += 2)
    {
        // Same value with the high byte first: -1.0 is stored as 80 01.
        const uint32_t v = static_cast<uint32_t>(ToInt16Value(source[i]));
        d[0] = static_cast<uint8_t>(v >> 8);
        d[1] = static_cast<uint8_t>(v);
    }
}

// Samples are packed without padding, so the destination takes 3 * count bytes. -1.0 is 0x800001
// and is stored as 01 00 80.
void ConvertFloatToInt24LSB(const float* source, void* destination, uint32_t count)
{
    uint8_t* d = static_cast<uint8_t*>(destination);
    for (uint32_t i = 0; i < count; ++i, d += 3)
    {
        const uint32_t v = static_cast<uint32_t>(ToInt24Value(source[i]));
        d[0] = static_cast<uint8_t>(v);
        d[1] = static_cast<uint8_t>(v >> 8);
        d[2] = static_cast<uint8_t>(v >> 16);
    }
}

void ConvertFloatToInt24MSB(const float* source, void* destination, uint32_t count)
{
    uint8_t* d = static_cast<uint8_t*>(destination);
    for (uint32_t i = 0; i < count; ++i, d += 3)
    {
        const uint32_t v = static_cast<uint32_t>(ToInt24Value(source[i]));
        d[0] = static_cast<uint8_t>(v >> 16);
        d[1] = static_cast<uint8_t>(v >> 8);
        d[2] = static_cast<uint8_t>(v);
    }
}

void ConvertFloatToInt32LSB(const float* source, void* destination, uint32_t count)
{
    uint8_t* d = static_cast<uint8_t*>(destination);
    for (uint32_t i = 0; i < count; ++i, d += 4)
    {
        const uint32_t v = static_cast<uint32_t>(ToInt24Value(source[i]));
        // The 24 bits sit at the top of the 32-bit word, with the lowest byte zero: 0.5 gives
        // 0x3FFFFF, stored as 00 FF FF 3F.
        d[0] = 0;
        d[1] = static_cast<uint8_t>(v);
        d[2] = static_cast<uint8_t>(v >> 8);
        d[3] = static_cast<uint8_t>(v >> 16);
    }
}

void ConvertFloatToInt32MSB(const float* source, void* destination, uint32_t count)
{
    uint8_t* d = static_cast<uint8_t*>(destination);
    for (uint32_t i = 0; i < count; ++i, d += 4)
    {
        const uint32_t v = static_cast<uint32_t>(ToInt24Value(source[i]));
        d[0] = static_cast<uint8_t>(v >> 16);
        d[1] = static_cast<uint8_t>(v >> 8);
        d[2] = static_cast<uint8_t>(v);
        // In this byte order the unused lowest byte comes last.
        d[3] = 0;
    }
}

void ConvertInt16LSBToFloat(const void* source, float* destination, uint32_t count)
{
    const uint8_t* s = static_cast<const uint8_t*>(source);
    for (uint32_t i = 0; i < count; ++i, s += 2)
    {
        // The narrowing to int16_t restores the sign: bytes 01 80 form 0x8001, which is -32767 and
        // scales to -1.0.
        const int16_t v = static_cast<int16_t>(static_cast<uint16_t>(s[0] | (s[1] << 8)));
        destination[i] = static_cast<float>(v * kScale16);
    }
}

void ConvertInt16MSBToFloat(const void* source, float* destination, uint32_t count)
{
    const uint8_t* s = static_cast<const uint8_t*>(source);
    for (uint32_t i = 0; i < count; ++i, s += 2)
    {
        const int16_t v = static_cast<int16_t>(static_cast<uint16_t>((s[0] << 8) | s[1]));
        destination[i] = static_cast<float>(v * kScale16);
    }
}

void ConvertInt24LSBToFloat(const void* source, float* destination, uint32_t count)
{
    const uint8_t* s = static_cast<const uint8_t*>(source);
    for (uint32_t i = 0; i < count; ++i, s += 3)
    {
        // Three bytes carry no sign of their own in a 32-bit integer, so bit 23 has to be extended
        // before scaling.
        const int32_t v = SignExtend24(s[0] | (s[1] << 8) | (static_cast<uint32_t>(s[2]) << 16));
        destination[i] = static_cast<float>(v * kScale24);
    }
}

void ConvertInt24MSBToFloat(const void* source, float* destination, uint32_t count)
{
    const uint8_t* s = static_cast<const uint8_t*>(source);
    for (uint32_t i = 0; i < count; ++i, s += 3)
    {
        const int32_t v = SignExtend24((static_cast<uint32_t>(s[0]) << 16) | (s[1] << 8) | s[2]);
        destination[i] = static_cast<float>(v * kScale24);
    }
}

void ConvertInt32LSBToFloat(const void* source, float* destination, uint32_t count)
{
    const uint8_t* s = static_cast<const uint8_t*>(source);
    for (uint32_t i = 0; i < count; ++i, s += 4)
    {
        // Byte 0, the lowest of the word, is ignored; precision beyond 24 bits is dropped.
        const int32_t v = SignExtend24(s[1] | (s[2] << 8) | (static_cast<uint32_t>(s[3]) << 16));
        destination[i] = static_cast<float>(v * kScale24);
    }
}

void ConvertInt32MSBToFloat(const void* source, float* destination, uint32_t count)
{
    const uint8_t* s = static_cast<const uint8_t*>(source);
    for (uint32_t i = 0; i < count; ++i, s += 4)
    {
        const int32_t v = SignExtend24((static_cast<uint32_t>(s[0]) << 16) | (s[1] << 8) | s[2]);
        destination[i] = static_cast<float>(v * kScale24);
    }
}

// The destination needs room for 2 * count values, left before right in each pair.
void InterleaveFloatToInt16Stereo(const float* left, const float* right, int16_t* destination, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        destination[2 * i] = static_cast<int16_t>(ToInt16Value(left[i]));
        destination[2 * i + 1] = static_cast<int16_t>(ToInt16Value(right[i]));
    }
}

float MapRange(float value, float fromLow, float fromHigh, float toLow, float toHigh, bool clamp)
{
    // 5 from 0 ... 10 onto 100 ... 200 gives 150. Without clamping, values outside the source
    // range extrapolate: 15 gives 250.
    const float r = (value - fromLow) * (toHigh - toLow) / (fromHigh - fromLow) + toLow;
    if (!clamp)
        return r;
    // The target range may run downwards, so the bounds are sorted first. A NaN ends at the lower
    // one.
    const float lo = std::min(toLow, toHigh);
    const float hi = std::max(toLow, toHigh);
    if (r < lo || std::isnan(r))
        return lo;
    return std::min(hi, r);
}

namespace
{
inline int32_t TruncTowardZero(float r)
{
    // Converting a float outside the int32_t range is undefined, so such values saturate, and NaN
    // becomes 0.
    if (!(r > -2147483648.0f && r < 2147483648.0f))
        return r > 0 ? INT32_MAX : (r < 0 ? INT32_MIN : 0);
    return static_cast<int32_t>(r);
}

inline int32_t FinishIntMap(float r, int32_t toLow, int32_t toHigh, bool clamp)
{
    // r is the distance from toLow. The sum is formed in 64 bits because both parts may be near
    // the int32_t limits.
    int64_t result = static_cast<int64_t>(toLow) + TruncTowardZero(r);
    if (clamp)
    {
        const int32_t lo = std::min(toLow, toHigh);
        const int32_t hi = std::max(toLow, toHigh);
        result = std::clamp<int64_t>(result, lo, hi);
    }
    // Without clamping the sum can exceed 32 bits; only its low 32 bits are kept, so it wraps.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(result)));
}
}

int32_t MapRangeToInt(float value, float fromLow, float fromHigh, int32_t toLow, int32_t toHigh, bool clamp, bool rounding)
{
    // Added before truncation, so for positive distances 2.6 becomes 3.09 and gives 3, while an
    // exact half still goes down: 2.5 becomes 2.99 and gives 2.
    const float offset = rounding ? 0.49f : 0.0f;
    const float span = static_cast<float>(static_cast<int64_t>(toHigh) - toLow);
    const float r = span * (value - fromLow) / (fromHigh - fromLow) + offset;
    return FinishIntMap(r, toLow, toHigh, clamp);
}

int32_t MapIntRange(int32_t value, int32_t fromLow, int32_t fromHigh, int32_t toLow, int32_t toHigh, bool clamp,
                    bool rounding)
{
    const float offset = rounding ? 0.49f : 0.0f;
    // The differences are taken in 64 bits, so ranges spanning all of int32_t do not overflow.
    // They are then held as floats, which represent integers exactly only up to 2^24.
    const float r = static_cast<float>(static_cast<int64_t>(value) - fromLow) *
                        static_cast<float>(static_cast<int64_t>(toHigh) - toLow) /
                        static_cast<float>(static_cast<int64_t>(fromHigh) - fromLow) +
                    offset;
    return FinishIntMap(r, toLow, toHigh, clamp);
}

namespace
{
// counts[i] is the key of tables[i], so both vectors grow together under the lock. Each table is
// its own allocation, and pointers already handed out stay valid when the vectors grow.
struct SFrequencyGridCache
{
    std::mutex lock;
    std::vector<int32_t> counts;
    std::vector<std::unique_ptr<float[]>> tables;
};

SFrequencyGridCache& FrequencyGridCache()
{
    static SFrequencyGridCache cache;
    return cache;
}
}

const float* GetPrewarpedFrequencyTable(int32_t count)
{
    if (count < 0)
        count = 0;
    SFrequencyGridCache& cache = FrequencyGridCache();
    // Held while a table is built as well, so two threads asking for the same count cannot build
    // it twice.
    std::lock_guard<std::mutex> guard(cache.lock);
    for (size_t i = 0; i < cache.counts.size(); ++i)
        if (cache.counts[i] == count)
            return cache.tables[i].get();
    // The element after the last grid point is left unset; only indices 0 to count - 1 may be
    // read.
    std::unique_ptr<float[]> table(new float[static_cast<size_t>(count) + 1]);
    if (count > 0)
    {
        // The angle grows by a constant factor whose count-th power is the full ratio, so the grid
        // stops one step short of the upper end. For count = 2 the factor is about 40.32 and the
        // angles are 0.000295 and 0.0119.
        const double step = std::pow(1625.4986772154357, 1.0 / count);
        double angle = 0.000295293996069111;
        for (int32_t i = 0; i < count; ++i)
        {
            table[i] = static_cast<float>(std::tan(angle));
            angle *= step;
        }
    }
    cache.counts.push_back(count);
    cache.tables.push_back(std::move(table));
    return cache.tables.back().get();
}

void ZeroFloats(float* buffer, int32_t count)
{
    // A negative count would turn into a huge size in the cast.
    if (count > 0)
        std::memset(buffer, 0, static_cast<size_t>(count) * sizeof(float));
}

void SmoothMovingAverage(float* values, int32_t count, int32_t width)
{
    if (count <= 0 || width <= 1)
        return;
    // Samples before the window's centre. The first value is repeated h times in front, so
    // scratch[i] starts the window centred on values[i]. For 3, 0, 0 and width 3 the scratch
    // begins 3, 3, 0, 0, 0 and the results are 2, 1, 0.
    const int32_t h = (width - 1) / 2;
    // Sized per call from count and width, so no caller can run past it.
    thread_local std::vector<float>* scratchOfThread = nullptr;
    // Created on a thread's first call and reused afterwards, so threads smoothing at the same
    // time do not share it.
    if (!scratchOfThread)
        scratchOfThread = KeepUntilUnload(std::make_unique<std::vector<float>>());
    std::vector<float>& scratch = *scratchOfThread;
    const size_t need = static_cast<size_t>(count) + 2 * static_cast<size_t>(h) + 1 + static_cast<size_t>(width);
    // Grows only when too small, and to at least 8192 floats, so that short curves do not
    // reallocate each time. Old contents do not matter, as everything read below is written first.
    if (scratch.size() < need)
        scratch.assign(std::max<size_t>(need, 8192), 0.0f);
    size_t n = 0;
    for (int32_t i = 0; i < h; ++i)
        scratch[n++] = values[0];
    for (int32_t i = 0; i < count; ++i)
        scratch[n++] = values[i];
    for (int32_t i = 0; i <= h; ++i)
        scratch[n++] = values[count - 1];
    // Even widths reach one sample further than the padding; repeat the last value.
    while (n < static_cast<size_t>(count) + static_cast<size_t>(width))
        scratch[n++] = values[count - 1];
    const float scale = 1.0f / static_cast<float>(width);
    for (int32_t i = 0; i < count; ++i)
    {
        float sum = 0.0f;
        for (int32_t j = 0; j < width; ++j)
            sum += scratch[i + j];
        values[i] = sum * scale;
    }
}

void SmoothCyclicMovingAverage(const float* source, float* destination, int32_t count, int32_t width)
{
    if (count <= 0 || width < 1)
        return;
    // Wraps the index by masking. The window starts at i and looks forwards: with count = 4 and
    // width = 2, the last result averages source[3] and source[0]. Source and destination must
    // therefore be separate buffers, or late windows would read results already written.
    const int32_t mask = count - 1;
    const float scale = 1.0f / static_cast<float>(width);
    for (int32_t i = 0; i < count; ++i)
    {
        float sum = 0.0f;
        for (int32_t j = 0; j < width; ++j)
            sum += source[(i + j) & mask];
        destination[i] = sum * scale;
    }
}

float ComputeMinMaxEnvelope(float* source, int32_t count, bool cyclic, float* envelope, int32_t columns, float fill,
                            bool smooth)
{
    if (columns <= 0)
        return 0.0f;
    float peak = 0.0f;
    auto finishColumn = [&](int32_t column, float mn, float mx) {
        envelope[2 * column] = mn;
        envelope[2 * column + 1] = mx;
        // A column no sample fell into keeps its markers (1000, -1000), which displays read
        // as empty, and adds no peak.
        if (mn <= mx)
            peak = std::max(peak, std::max(std::fabs(mn), std::fabs(mx)));
    };
    if (!cyclic)
    {
        // Columns may receive different numbers of samples: 10 samples in 4 columns give a step of
        // 2.5 and ends at 2, 5, 7 and 10. With fewer samples than columns, some columns stay
        // empty.
        const float step = static_cast<float>(count) / static_cast<float>(columns);
        float sum = step;
        int32_t begin = 0;
        for (int32_t column = 0; column < columns; ++column)
        {
            const int32_t end = static_cast<int32_t>(sum);
            sum += step;
            // The start values are crossed so that the first sample replaces both; this relies on
            // samples staying within +-1000.
            float mn = 1000.0f, mx = -1000.0f;
            for (int32_t i = begin; i < end; ++i)
            {
                // The accumulated step can drift past count through rounding; fill then stands in
                // for a read beyond the source.
                const float x = i < count ? source[i] : fill;
                mn = std::min(mn, x);
                mx = std::max(mx, x);
            }
            finishColumn(column, mn, mx);
            begin = std::max(begin, end);
        }
    }
    else
    {
        // Samples per column, rounded up. 10 samples in 4 columns give 3, so the last column
        // covers 9 and then wraps to 0 and 1. An empty source gives 0, which skips the loops and
        // with them the modulo by zero.
        const int32_t span = count > 0 ? (count - 1) / columns + 1 : 0;
        for (int32_t column = 0; column < columns; ++column)
        {
            float mn = 1000.0f, mx = -1000.0f;
            for (int64_t i = static_cast<int64_t>(column) * span; i < static_cast<int64_t>(column + 1) * span; ++i)
            {
                const float x = source[i % count];
                mn = std::min(mn, x);
                mx = std::max(mx, x);
            }
            finishColumn(column, mn, mx);
        }
    }
    if (smooth)
    {
        // The source doubles as scratch, so its samples are lost, and it must hold at least 2 *
        // columns + 4 floats whatever count is. The envelope is copied in one column later, with
        // the edge columns repeated on both sides.
        float* s = source;
        s[0] = envelope[0];
        s[1] = envelope[1];
        std::memcpy(s + 2, envelope, sizeof(float) * 2 * static_cast<size_t>(columns));
        s[2 * columns + 2] = envelope[2 * columns - 2];
        s[2 * columns + 3] = envelope[2 * columns - 1];
        for (int32_t c = 0; c < columns; ++c)
        {
            for (int k = 0; k < 2; ++k)
            {
                // Minima (k = 0) and maxima (k = 1) are smoothed separately with weights 1/4, 1/2,
                // 1/4: maxima 0, 1, 0 become 0.25, 0.5, 0.25.
                const float prev = s[2 * c + k];
                const float cur = s[2 * c + 2 + k];
                const float next = s[2 * c + 4 + k];
                envelope[2 * c + k] = 0.25f * (prev + next) + 0.5f * cur;
            }
        }
    }
    // Taken before the smoothing, so it can be higher than anything left in the envelope.
    return peak;
}
