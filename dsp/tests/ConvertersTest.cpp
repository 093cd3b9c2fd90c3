/*
 * Tests the conversions between float samples and packed integers, then range mapping, the
 * frequency table, smoothing and the min/max envelope. The integer formats share one table of
 * function pointers, so a single loop can drive a writer and let Decode rebuild the number from
 * its bytes independently of the reader under test. Expected values pin down scaling, clamping,
 * truncation and byte order, and prefilled buffers reveal writes that should not happen.
 */
#include "dsp/Converters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
typedef void (*ToIntFn)(const float*, void*, uint32_t);
typedef void (*ToFloatFn)(const void*, float*, uint32_t);

// One row per wire format, pairing a writer with its reader. msb means the most significant byte
// comes first. The 32-bit formats carry a 24-bit value in their upper three bytes, hence the same
// full value as the 24-bit ones.
struct SFormat
{
    const char* name;
    ToIntFn write;
    ToFloatFn read;
    int bytes;
    bool msb;
    int32_t full; // largest value written
};

const SFormat kFormats[] = {
    {"Int16LSB", ConvertFloatToInt16LSB, ConvertInt16LSBToFloat, 2, false, 32767},
    {"Int16MSB", ConvertFloatToInt16MSB, ConvertInt16MSBToFloat, 2, true, 32767},
    {"Int24LSB", ConvertFloatToInt24LSB, ConvertInt24LSBToFloat, 3, false, 8388607},
    {"Int24MSB", ConvertFloatToInt24MSB, ConvertInt24MSBToFloat, 3, true, 8388607},
    {"Int32LSB", ConvertFloatToInt32LSB, ConvertInt32LSBToFloat, 4, false, 8388607},
    {"Int32MSB", ConvertFloatToInt32MSB, ConvertInt32MSBToFloat, 4, true, 8388607},
};

// Decodes one written sample back to its integer value (the 24-bit value for 32-bit words).
int32_t Decode(const SFormat& f, const uint8_t* b)
{
    // Bytes are gathered from the most significant down, whichever way they are stored. The sign
    // is restored afterwards: bytes 01 80 of Int16LSB give 0x8001, which the cast turns into
    // -32767.
    uint32_t v = 0;
    for (int i = 0; i < f.bytes; ++i)
        v = (v << 8) | b[f.msb ? i : f.bytes - 1 - i];
    if (f.bytes == 2)
        return static_cast<int16_t>(v);
    // Moving bit 23 up to bit 31 and shifting back as a signed value spreads the sign: 0x800001
    // becomes -8388607.
    if (f.bytes == 3)
        return static_cast<int32_t>(v << 8) >> 8;
    return static_cast<int32_t>(v) >> 8;
}
}

TEST(Converters, FullScaleAndOneStepBeyondInEveryFormat)
{
    for (const SFormat& f : kFormats)
    {
        // The nearest overshoot: for 24 bits it is 1 + 2^-23, the next float above 1. Without
        // clamping this would be the first value to wrap to the negative end.
        const float beyond = 1.0f + 1.0f / static_cast<float>(f.full);
        const float in[] = {1.0f, -1.0f, beyond, -beyond, 1.5f, -1.5f, 0.0f};
        // The range is symmetric: -1 maps to -full, and the one lower code the integer type offers
        // is not produced.
        const int32_t want[] = {f.full, -f.full, f.full, -f.full, f.full, -f.full, 0};
        uint8_t out[7 * 4];
        std::memset(out, 0xAA, sizeof(out));
        f.write(in, out, 7);
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(Decode(f, out + i * f.bytes), want[i]) << f.name << " sample " << i;
        if (f.bytes == 4)
        {
            // The spare byte of a 32-bit word must be cleared; the 0xAA prefill would show if it
            // were skipped.
            for (int i = 0; i < 7; ++i)
                EXPECT_EQ(out[i * 4 + (f.msb ? 3 : 0)], 0) << f.name << " low byte";
        }
    }
}

TEST(Converters, KnownBytes)
{
    uint8_t b[8];
    const float in16[] = {1.0f, -1.0f, 1.5f, 0.99999f};
    ConvertFloatToInt16LSB(in16, b, 4);
    EXPECT_EQ(b[0], 0xFF);
    EXPECT_EQ(b[1], 0x7F);
    EXPECT_EQ(b[2], 0x01);
    EXPECT_EQ(b[3], 0x80);
    EXPECT_EQ(b[4], 0xFF);
    EXPECT_EQ(b[5], 0x7F);
    // 0.99999 * 32767 is 32766.67, so 32766 shows that writing truncates instead of rounding.
    EXPECT_EQ(static_cast<int16_t>(b[6] | (b[7] << 8)), 32766);

    const float one = 1.0f;
    ConvertFloatToInt32MSB(&one, b, 1);
    EXPECT_EQ(b[0], 0x7F);
    EXPECT_EQ(b[1], 0xFF);
    EXPECT_EQ(b[2], 0xFF);
    EXPECT_EQ(b[3], 0x00);

    // Two words that differ in the low byte, 0x80000000 and 0x800000FF, must both read as exactly
    // -1, so the low byte does not count.
    const uint8_t minusOne[] = {0x00, 0x00, 0x00, 0x80, 0xFF, 0x00, 0x00, 0x80};
    float r[2];
    ConvertInt32LSBToFloat(minusOne, r, 2);
    EXPECT_EQ(r[0], -1.0f);
    EXPECT_EQ(r[1], -1.0f);
}

TEST(Converters, ReadingScales)
{
    const uint8_t min16[] = {0x00, 0x80};
    float r;
    ConvertInt16LSBToFloat(min16, &r, 1);
    // 16-bit reading divides by 32767, which puts the lowest code slightly below -1.
    EXPECT_FLOAT_EQ(r, static_cast<float>(-32768.0 / 32767.0));
    const uint8_t max24[] = {0xFF, 0xFF, 0x7F};
    ConvertInt24LSBToFloat(max24, &r, 1);
    // 24-bit reading divides by 8388608 while writing multiplies by 8388607. The round trip
    // therefore loses a step at the top: 8388607 comes back as 8388606.
    EXPECT_EQ(r, static_cast<float>(8388607.0 / 8388608.0));
    uint8_t back[3];
    ConvertFloatToInt24LSB(&r, back, 1);
    EXPECT_EQ(back[0] | (back[1] << 8) | (back[2] << 16), 8388606);
    const uint8_t msb24[] = {0x80, 0x00, 0x00};
    ConvertInt24MSBToFloat(msb24, &r, 1);
    EXPECT_EQ(r, -1.0f);
    const uint8_t msb16[] = {0x40, 0x00};
    ConvertInt16MSBToFloat(msb16, &r, 1);
    EXPECT_FLOAT_EQ(r, static_cast<float>(16384.0 / 32767.0));
}

TEST(Converters, CountZeroWritesNothing)
{
    for (const SFormat& f : kFormats)
    {
        uint8_t b[4] = {1, 2, 3, 4};
        const float x = 0.5f;
        f.write(&x, b, 0);
        EXPECT_EQ(b[0], 1);
        float y = 7.0f;
        f.read(b, &y, 0);
        EXPECT_EQ(y, 7.0f);
    }
}

TEST(Converters, InterleaveStereo)
{
    const float l[] = {1.0f, -2.0f, 0.5f};
    const float r[] = {-1.0f, 0.0f, 0.25f};
    int16_t out[6];
    InterleaveFloatToInt16Stereo(l, r, out, 3);
    // -2 is clamped to -32767, and halves are cut off: 0.5 * 32767 = 16383.5 gives 16383.
    const int16_t want[] = {32767, -32767, -32767, 0, 16383, 8191};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(out[i], want[i]) << i;
}

TEST(MapRangeTest, Cases)
{
    // The target range may run downwards: a quarter of the way from 10 to 0 is 7.5. The last flag
    // clamps to the target range; without it the line is extended, so 2 gives -10.
    EXPECT_FLOAT_EQ(MapRange(0.25f, 0, 1, 10, 0, true), 7.5f);
    EXPECT_FLOAT_EQ(MapRange(2, 0, 1, 10, 0, true), 0.0f);
    EXPECT_FLOAT_EQ(MapRange(2, 0, 1, 10, 0, false), -10.0f);
    EXPECT_FLOAT_EQ(MapRange(-1, 0, 1, 0, 16256, false), -16256.0f);
    // With clamping on, NaN lands on the start of the target range instead of passing through.
    EXPECT_FLOAT_EQ(MapRange(NAN, 0, 1, 3, 5, true), 3.0f);
    EXPECT_FLOAT_EQ(MapRange(9, 0, 1, 3, 5, true), 5.0f);

    // The first flag clamps, the second rounds. Without rounding the fraction is dropped: 0.999
    // maps to 3.992 and yields 3.
    EXPECT_EQ(MapRangeToInt(0.5f, 0, 1, 0, 60, true, true), 30);
    EXPECT_EQ(MapRangeToInt(1, 0, 1, 1, 32, true, true), 32);
    EXPECT_EQ(MapRangeToInt(0.999f, 0, 1, -4, 4, false, false), 3);
    EXPECT_EQ(MapRangeToInt(2, 0, 1, 10, 0, true, false), 0);
    EXPECT_EQ(MapRangeToInt(2, 0, 1, 10, 0, false, false), -10);
    // rounding by 0.49: halves go down
    EXPECT_EQ(MapRangeToInt(2.5f, 0, 10, 0, 10, false, true), 2);
    // 2.6 + 0.49 = 3.09 truncates to 3, while 2.5 + 0.49 = 2.99 stays at 2.
    EXPECT_EQ(MapRangeToInt(2.6f, 0, 10, 0, 10, false, true), 3);

    EXPECT_EQ(MapIntRange(32, 1, 32, 0, 16252, true, true), 16252);
    EXPECT_EQ(MapIntRange(1, 1, 32, 0, 16252, true, true), 0);
    EXPECT_EQ(MapIntRange(64, 1, 32, 0, 16252, true, true), 16252);
    EXPECT_EQ(MapIntRange(5, 0, 10, 100, 0, false, false), 50);
}

TEST(FrequencyGrid, CachedAndExact)
{
    const float* a = GetPrewarpedFrequencyTable(512);
    const float* b = GetPrewarpedFrequencyTable(512);
    // Equal sizes must return the same pointer, so callers share one table per size.
    EXPECT_EQ(a, b);
    EXPECT_EQ(a[0], static_cast<float>(std::tan(0.000295293996069111)));
    // The grid spans 32/3 octaves up to 0.48, and its last entry sits one step below that end. Its
    // first is 0.48 / 2^(32/3) = 0.000295.
    EXPECT_NEAR(a[511], std::tan(0.48 * std::pow(2.0, -(32.0 / 3.0) / 512)), 1e-6);
    EXPECT_NE(GetPrewarpedFrequencyTable(256), a);
    EXPECT_NE(GetPrewarpedFrequencyTable(0), nullptr);
}

TEST(BlockUtilities, ZeroAndMovingAverages)
{
    float v[5] = {0, 0, 3, 0, 0};
    SmoothMovingAverage(v, 5, 3);
    const float want[5] = {0, 1, 1, 1, 0};
    for (int i = 0; i < 5; ++i)
        EXPECT_FLOAT_EQ(v[i], want[i]);

    // Larger than the old fixed scratch of 8192 floats: still smoothed, nothing overrun.
    std::vector<float> big(20000, 2.0f);
    big[10000] = 32.0f;
    SmoothMovingAverage(big.data(), 20000, 31);
    EXPECT_FLOAT_EQ(big[0], 2.0f);
    // The window of 31 holds thirty samples of 2 and one of 32, which add up to 92.
    EXPECT_NEAR(big[10000], 92.0f / 31.0f, 1e-5f);
    EXPECT_FLOAT_EQ(big[19999], 2.0f);

    // even width reaches one sample further ahead
    float e[4] = {0, 0, 0, 4};
    SmoothMovingAverage(e, 4, 2);
    // The neighbour missing past the end does not count as zero, or this would be 2.
    EXPECT_FLOAT_EQ(e[2], 2.0f);
    EXPECT_FLOAT_EQ(e[3], 4.0f);

    const float src[4] = {4, 0, 0, 0};
    float dst[4];
    SmoothCyclicMovingAverage(src, dst, 4, 2);
    EXPECT_FLOAT_EQ(dst[0], 2.0f);
    // The window covers a sample and its successor, so the last position wraps round: (0 + 4) / 2
    // = 2.
    EXPECT_FLOAT_EQ(dst[3], 2.0f);
    EXPECT_FLOAT_EQ(dst[1], 0.0f);

    float z[3] = {1, 2, 3};
    ZeroFloats(z, 2);
    EXPECT_EQ(z[0], 0.0f);
    EXPECT_EQ(z[2], 3.0f);
    // A negative count does nothing.
    ZeroFloats(z, -1);
    EXPECT_EQ(z[2], 3.0f);
}

TEST(BlockUtilities, MinMaxEnvelope)
{
    // 3 samples in 6 columns: columns 0, 2 and 4 get no sample, keep the markers and report
    // no peak.
    float s[16] = {0.5f, -0.25f, 0.75f};
    float env[12];
    // Each column takes two floats, minimum then maximum. Sample i falls into column 2i + 1, and
    // the 1000 and -1000 markers of empty columns must not leak into the returned peak.
    const float peak = ComputeMinMaxEnvelope(s, 3, false, env, 6, 0.0f, false);
    EXPECT_FLOAT_EQ(peak, 0.75f);
    for (int column : {0, 2, 4})
    {
        EXPECT_EQ(env[2 * column], 1000.0f) << column;
        EXPECT_EQ(env[2 * column + 1], -1000.0f) << column;
    }
    EXPECT_EQ(env[2], 0.5f);
    EXPECT_EQ(env[3], 0.5f);
    EXPECT_EQ(env[6], -0.25f);
    EXPECT_EQ(env[10], 0.75f);

    // cyclic: the last column continues with the first samples
    float c[32] = {1, -1, 2, -2, 3};
    float envC[4];
    EXPECT_FLOAT_EQ(ComputeMinMaxEnvelope(c, 5, true, envC, 2, 0.0f, false), 3.0f);
    EXPECT_EQ(envC[0], -1.0f); // column 0: 1, -1, 2
    EXPECT_EQ(envC[1], 2.0f);
    EXPECT_EQ(envC[2], -2.0f); // column 1: -2, 3, 1
    EXPECT_EQ(envC[3], 3.0f);

    // fill value past the end, and smoothing with repeated edges
    float f[16] = {1, 1, 1, 1};
    float envF[8];
    // None of the -1 fill may show up here, and smoothing a flat envelope must leave it flat up to
    // both edges.
    ComputeMinMaxEnvelope(f, 4, false, envF, 4, -1.0f, true);
    for (int i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ(envF[i], 1.0f);
}
