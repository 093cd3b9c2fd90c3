// The state-variable filter's sample loop, written once over two small policies: the
// saturation model (cubic polynomial or shaper tables) and replace or add output.
#pragma once
#include <algorithm>
#include <cstdint>

#include "dsp/DspTables.h"
#include "foundation/Numeric.h"

// Everything one block of the loop reads, and the four integrator states it updates.
struct SSvfBlock
{
    const float* in = nullptr;  // interleaved stereo
    float* out = nullptr;       // interleaved stereo
    int frames = 0;
    float inputGain = 0.1f;     // 0.1 x pregain
    int32_t position = 0;       // cutoff position x 512, fixed point
    int32_t positionStep = 0;
    const float* zdfGain = nullptr;     // tan(pi f / rate), index 2P
    const float* highPitch = nullptr;   // high-pitch gain, index 2P
    const float* feedbackScale = nullptr;  // character or unit table, index P
    float resonanceLow = 0.0f, resonanceHigh = 0.0f;
    float drive = 0.0f;          // d
    float bandDrive = 1.0f;      // Q = 1 + d
    float outputDrive = 1.0f;    // D = 3d + 1
    float gain = 0.0f, gainStep = 0.0f;  // output gain x 10 and its per-frame step
    float wLow = 1.0f, wBand = 0.0f, wHigh = 0.0f;
    float state[4] = {};  // left s1, s2, right s1, s2
};

// Reads a pre-divided shaper table at x in -4..4.
inline float ReadShaperTable(const float* table, float x)
{
    const int32_t p = std::clamp<int32_t>(TruncToInt((x + 4.0f) * 1048576.0f), 0, 8388607);
    const int32_t e = p >> 12;
    const int32_t t = p & 4095;
    return static_cast<float>(4095 - t) * table[2 * e] + static_cast<float>(t) * table[2 * e + 1];
}

struct SSvfCubic
{
    static float Band(float x, float v)
    {
        const float c = std::clamp(x, -1.0f, 1.0f);
        return v * c * (1.0f - c * c / 3.0f);
    }
    static float Output(float x, float e)
    {
        const float z = std::clamp(x, -1.0100499f, 0.99004996f);
        return e * z * (1.0f - 0.01f * z - z * z / 3.0f);
    }
};

struct SSvfTable
{
    static float Band(float x, float v) { return v * ReadShaperTable(ShaperTables[0], x); }
    static float Output(float x, float e) { return e * ReadShaperTable(ShaperTables[2], x); }
};

struct SSvfReplace
{
    static void Write(float& out, float value) { out = value; }
};

struct SSvfAdd
{
    static void Write(float& out, float value) { out += value; }
};

template <class Saturation, class Output>
void RenderSvfBlock(SSvfBlock& b)
{
    const float* g = b.zdfGain;
    const float* h = b.highPitch;
    const float* a = b.feedbackScale;
    const float i = b.inputGain;
    const float Q = b.bandDrive, D = b.outputDrive, d = b.drive;
    const float rl = b.resonanceLow, rh = b.resonanceHigh;
    const float wl = b.wLow, wb = b.wBand, wh = b.wHigh;
    float l1 = b.state[0], l2 = b.state[1], r1 = b.state[2], r2 = b.state[3];
    int32_t position = b.position;
    float e = b.gain;

    float gj = 0.0f, kj = 0.0f, pj = 0.0f, vj = 0.0f;
    auto coefficients = [&](int32_t pos) {
        const int32_t j = pos >> 8;
        gj = g[j];
        kj = 2.0f - 1.998f * (rl + rh * h[j]) * a[j >> 1];
        pj = 1.0f / (1.0f + gj * (gj + kj));
        vj = (1.0f + d * 3.3527614e-10f * static_cast<float>(j * j)) / Q;
    };
    coefficients(position);
    for (int f = 0; f < b.frames; ++f)
    {
        {
            const float hp = (i * b.in[2 * f] - (kj + gj) * l1 - l2) * pj;
            const float v = gj * hp + l1;
            const float bp = Saturation::Band(Q * v, vj);
            l1 = gj * hp + bp;
            const float lp = gj * bp + l2;
            l2 = lp + gj * bp;
            const float y = wl * lp + wb * bp + wh * hp;
            Output::Write(b.out[2 * f], Saturation::Output(D * y, e));
        }
        {
            const float hp = (i * b.in[2 * f + 1] - (kj + gj) * r1 - r2) * pj;
            const float v = gj * hp + r1;
            const float bp = Saturation::Band(Q * v, vj);
            r1 = gj * hp + bp;
            const float lp = gj * bp + r2;
            r2 = lp + gj * bp;
            const float y = wl * lp + wb * bp + wh * hp;
            Output::Write(b.out[2 * f + 1], Saturation::Output(D * y, e));
        }
        position += b.positionStep;
        coefficients(position);
        e += b.gainStep;
    }
    b.state[0] = l1;
    b.state[1] = l2;
    b.state[2] = r1;
    b.state[3] = r2;
    b.position = position;
    b.gain = e;
}
