// Slow references of the table path and of the noise renderers: the render steps written out one
// by one, frame by frame, without the render policies. Tests compare the renderers against them
// bit for bit.
#pragma once
#include "modules/oscillators/BasicOscillatorRender.h"
#include "modules/oscillators/NoiseRender.h"
#include "modules/oscillators/OscillatorMath.h"
#include "dsp/DspTables.h"
#include "dsp/SampledNoise.h"
#include "dsp/WaveShape.h"
#include "foundation/Numeric.h"
#include <algorithm>
#include <cmath>
#include <cstring>

namespace osctest
{
// Adds the exponent to a quadratic in the mantissa m, which lies in 1..2. For v = 1 the exponent
// field is 127 and m is 1, giving 1.67982 - 1 - 0.67488, about 0.005 rather than exactly 0. The
// sign bit is dropped, and zero yields about -127 instead of minus infinity.
inline float RefLog2(float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    const int32_t biased = static_cast<int32_t>((bits >> 23) & 255);
    uint32_t mb = (bits & 0x7FFFFF) | (127u << 23);
    float m;
    std::memcpy(&m, &mb, 4);
    return (2.0246658f - 0.34484842f * m) * m + static_cast<float>(biased - 128) - 0.67487758f;
}

// Subtracts modulo 2^32 through unsigned, since signed overflow would be undefined behaviour.
inline int32_t Sub(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }

// The slow reference: the render steps written out one by one, frame by frame.
inline void ReferenceRender(const STableVoiceInput& in, SUnisonRenderState& st, int j, float* out)
{
    // N must be at least 1: invN divides by it, and the sounding branch also does integer
    // divisions by N.
    const int32_t N = in.frames;
    const float invN = 1.0f / static_cast<float>(N);
    const float tone = std::isnan(in.tone) ? 0.0f : in.tone;
    const float amount = std::isnan(in.amount) ? 0.0f : in.amount;
    // A cycle is 2^27 phase units, or 2048 table samples with 16 fraction bits. So phi >> 16 is a
    // sample index 0..2047 and phi >> 11 a table position 0..65535.
    const uint32_t mask = 0x7FFFFFF;

    const int32_t I1 = TruncToInt(in.increment * 65536.0f);
    // A negative stored value means no history, so the voice starts at the new increment without a
    // glide.
    const int32_t I0 = st.previousIncrement[j] < 0 ? I1 : st.previousIncrement[j];
    // The step truncates, so the ramp can stop short of I1: a rise of 100 over 64 frames steps by
    // 1 and gains 64. The next block still starts exactly, because I1 itself is stored.
    const int32_t dI = TruncToInt(static_cast<float>(Sub(I1, I0)) * invN);
    uint32_t phi = static_cast<uint32_t>(st.phase[j]) & mask;
    uint32_t inc = static_cast<uint32_t>(I0);
    // Hard sync: the tracked master phase; a wrap restarts phi at the slave's share of the
    // overshoot, masked into the cycle.
    int32_t sync = st.syncPhase[j] & static_cast<int32_t>(mask);
    // A zero master increment makes this infinite, but then next equals sync, no wrap is seen and
    // the value goes unused.
    const float inverseMaster = 1.0f / static_cast<float>(in.masterIncrement);
    // Linear FM (and sync with FM): a float increment F from F0 to the unrounded F1.
    const bool linearFm = in.fmInput && (in.linearFm || in.sync);
    const float F1 = in.increment * 65536.0f;
    float F = st.previousIncrement[j] < 0 ? F1 : static_cast<float>(st.previousIncrement[j]);
    const float dF = (F1 - F) * invN;
    auto fmValue = [&](int f) { return in.fmInput[2 * f] + in.fmInput[2 * f + 1]; };
    auto advance = [&](int f) {
        if (in.sync)
        {
            // A wrap shows as next < sync. With sync 16 units short of the end and a master
            // increment of 32, next is 16, so phi restarts at 16/32 of the current increment.
            const int32_t next = static_cast<int32_t>(
                (static_cast<uint32_t>(sync) + static_cast<uint32_t>(in.masterIncrement)) & mask);
            if (next < sync)
                phi = static_cast<uint32_t>(TruncToInt(
                          linearFm ? static_cast<float>(next) * F * inverseMaster
                                   : static_cast<float>(next) * static_cast<float>(static_cast<int32_t>(inc)) *
                                         inverseMaster)) &
                      mask;
            else if (linearFm)
                phi = (phi + static_cast<uint32_t>(TruncToInt(fmValue(f) * F))) & mask;
            else
                phi = (phi + inc) & mask;
            sync = next;
        }
        else if (linearFm)
            phi = (phi + static_cast<uint32_t>(TruncToInt(fmValue(f) * F))) & mask;
        else
            phi = (phi + inc) & mask;
        // The ramps step after the phase has moved, so the first frame uses the starting
        // increment. Unsigned addition lets a negative dI count down.
        inc += static_cast<uint32_t>(dI);
        F += dF;
    };
    const bool pm = in.fmInput && !linearFm;

    const float x = 12.0f * in.bandsPerSemitone * RefLog2(in.increment);
    int32_t kernel = 0, q1 = 0, q2 = 0, q3 = 0;
    float w1 = 0, w2 = 0, w3 = 0;
    // The outputs are passed in the order 2, 1, 3, for positions and weights alike. The kernel set
    // here selects the read in the switch below.
    ComputeWaveShapeParams(in.sourceKind, in.shapeType, tone, amount, x, &kernel, &q2, &q1, &q3, &w2, &w1, &w3,
                           in.bandOffset);
    int32_t target[3] = {q1, q2, q3};
    for (int32_t& t : target)
        t = std::clamp(t, 0, 44 << 16);

    // An amount of 1 offsets by a full cycle, 2^27; 0.5 gives 67108864, half a cycle.
    const int32_t P1 = TruncToInt(2048.0f * 65536.0f * amount);
    const int32_t P0 = st.previousPhaseOffset[j] < 0 ? P1 : st.previousPhaseOffset[j];
    const int32_t dP = TruncToInt(static_cast<float>(Sub(P1, P0)) * invN);

    float S1 = 0.0f;
    // Scales phi to table positions: amount 0 gives 1/2048, one pass of 65536 positions per cycle,
    // and amount 1 gives 16 passes.
    if (kernel == 5)
        S1 = std::pow(2.0f, 4.0f * amount) / 2048.0f;
    if (kernel == 6)
        S1 = std::pow(2.0f, 6.0f * amount) / 2048.0f;
    if (kernel == 8)
        S1 = std::isnan(in.quantizerSteps) ? 4.0f : std::clamp(in.quantizerSteps, 4.0f, 65536.0f);
    const float storedS = std::isfinite(st.previousP1Value[j]) ? st.previousP1Value[j] : 0.0f;
    // A stored zero or non-finite value counts as no history, so S starts at its target.
    const float S0 = storedS == 0.0f ? S1 : storedS;
    // The upper limit keeps A >> 16 at 0 or 1, so kernel 7 reads no curve beyond index 2.
    const int32_t A1 = std::clamp(ShapeAmountToFixed(in.shapeType, amount), 0, 0x1FFFF);
    const int32_t A0 = st.previousWarpAmount[j] < 0 ? A1 : std::clamp(st.previousWarpAmount[j], 0, 0x1FFFF);

    const bool silent = in.forceSilent || (in.levelTarget == 0.0f && in.levelStart == 0.0f) || !in.bandTables;
    // Samples are computed one frame ahead: a frame writes the pending one, then reads the next.
    // The last is carried into the next block, and a silent block passes it on unchanged.
    float pa = st.pendingSampleA[j], pb = st.pendingSampleB[j];
    // Zero marks no position history. A silent block stores it, so the next sounding block starts
    // without a band glide.
    int32_t newStored[3] = {0, 0, 0};
    if (silent)
    {
        for (int f = 0; f < N; ++f)
        {
            if (!in.add)
                out[2 * f] = out[2 * f + 1] = in.denormalNoise ? in.denormalNoise[f] : 0.0f;
            // The phase keeps running through silence, so the voice returns where it would have
            // been.
            advance(f);
        }
    }
    else
    {
        auto sane = [](float v, float d) { return std::isfinite(v) ? v : d; };
        const float a0 = sane(in.levelStart, 0), t = sane(in.levelTarget, 0);
        const float p0 = sane(in.panStart, 0.5f), p1 = sane(in.panTarget, 0.5f);
        float gL = (1.0f - p0) * a0;
        const float dL = ((1.0f - p1) * t - gL) * invN;
        float gR = p0 * a0;
        const float dR = (p1 * t - gR) * invN;

        const int32_t prev[3] = {st.previousShapePosition[0][j], st.previousShapePosition[1][j],
                                 st.previousShapePosition[2][j]};
        auto steady = [&](int k) { return prev[k] == 0 || prev[k] == target[k]; };
        // Kernel 2 glides both its positions when either moves, and kernel 3 does the same with
        // the first and third. Positions without a glide jump straight to their targets.
        bool glides[3] = {false, false, false};
        if (kernel == 2)
            glides[0] = glides[1] = !(steady(0) && steady(1));
        else if (kernel == 3)
            glides[0] = glides[2] = !(steady(0) && steady(2));
        else
            glides[0] = !steady(0);

        const float* T = in.bandTables;
        float speed = S0;
        const float speedStep = (S1 - S0) / static_cast<float>(N);
        // Quantiser steps and warp amount change once per two frames, hence the factor 2.
        const float qStep = (S1 - S0) * 2.0f / static_cast<float>(N);
        const int32_t dA = (A1 - A0) * 2 / N;
        float lambda = in.amLevelStart;
        for (int f = 0; f < N; ++f)
        {
            // Kernel 4 outputs the difference of two reads; with no phase offset and no modulation
            // they coincide and cancel.
            float y = kernel == 4 ? pa - pb : pa;
            if (in.amInput)
            {
                const float S = in.amInput[2 * f] + in.amInput[2 * f + 1];
                if (in.amMode == 0)
                    y = 0.5f * S * y;
                else if (in.amMode == 2)
                {
                    y = in.amScale * S + lambda * y;
                    lambda += in.amLevelStep;
                }
                else
                    y = 0.5f * S + y;
            }
            if (in.add)
            {
                out[2 * f] = y * gL + out[2 * f];
                out[2 * f + 1] = y * gR + out[2 * f + 1];
            }
            else
            {
                out[2 * f] = y * gL;
                out[2 * f + 1] = y * gR;
            }
            gL += dL;
            gR += dR;

            int32_t pos[3];
            // The integer quotient comes before the multiplication, and regrouping would change
            // the result: a distance of 100 over 64 frames has moved 32 at f = 32, not 50.
            for (int k = 0; k < 3; ++k)
                pos[k] = glides[k] ? prev[k] + f * ((target[k] - prev[k]) / N) : target[k];
            const uint32_t d =
                pm ? static_cast<uint32_t>(TruncToInt(fmValue(f) * (2048.0f * 65536.0f))) : 0u;
            const uint32_t u = ((phi + d) & mask) >> 11;
            const int pair = f / 2;
            switch (kernel)
            {
            case 0: pa = ReadBandTable(T, pos[0], u); break;
            case 1:
            case 2: pa = w2 * ReadBandTable(T, pos[1], u) + w1 * ReadBandTable(T, pos[0], u); break;
            case 3:
                pa = w2 * ReadBandTable(T, pos[1], u) + w1 * ReadBandTable(T, pos[0], u) +
                     w3 * ReadBandTable(T, pos[2], u);
                break;
            case 4:
            {
                // The product may wrap at 2^32 without harm, as that is a multiple of the cycle
                // and the sum is masked.
                const uint32_t o = static_cast<uint32_t>(P0) + static_cast<uint32_t>(f) * static_cast<uint32_t>(dP);
                pa = ReadBandTable(T, pos[0], phi >> 11);
                pb = ReadBandTable(T, pos[0], ((phi + o + d) & mask) >> 11);
                break;
            }
            case 5:
            {
                const uint32_t c = static_cast<uint32_t>(TruncToInt(static_cast<float>(phi) * speed)) & 0xFFFF;
                // i reaches 2047, so wnd[i + 1] needs a 2049th entry. The table index needs a
                // shape type of at least 9.
                const float* wnd = WindowShapeTables[in.shapeType - 9];
                const uint32_t i = phi >> 16;
                const float fr = static_cast<float>(phi & 0xFFFF) / 65536.0f;
                pa = ReadBandTable(T, pos[0], c) * (wnd[i] + (wnd[i + 1] - wnd[i]) * fr);
                break;
            }
            case 6:
            {
                const int32_t tt = TruncToInt(static_cast<float>(phi) * speed);
                // Once the faster read has passed the table's end, the rest of the cycle reads
                // position 0. At amount 0.5 that is after the first eighth.
                pa = ReadBandTable(T, pos[0], tt >= 0 && tt < 65536 ? static_cast<uint32_t>(tt) : 0u);
                break;
            }
            case 7:
            {
                const int32_t A = A0 + pair * dA;
                const uint32_t i = phi >> 16;
                const float fr = static_cast<float>(phi & 0xFFFF) / 65536.0f;
                const float* c0 = PhaseShapeCurves[A >> 16];
                const float* c1 = PhaseShapeCurves[(A >> 16) + 1];
                const float wc = c0[i] + (c0[i + 1] - c0[i]) * fr;
                const float wc1 = c1[i] + (c1[i + 1] - c1[i]) * fr;
                // The low 16 bits of A blend the two curves: A = 0x8000 lies halfway between
                // curves 0 and 1.
                const int32_t w = TruncToInt((wc1 - wc) * (static_cast<float>(A & 0xFFFF) / 65536.0f) + wc);
                pa = ReadBandTable(T, pos[0], static_cast<uint32_t>(std::clamp(w, 0, 65536)));
                break;
            }
            default:
            {
                // pair + 1 puts the first pair one step in already: going from 4 to 8 over 64
                // frames, q runs from 4.125 to 8.
                const float q = S0 + static_cast<float>(pair + 1) * qStep;
                // Truncation goes toward zero: with q = 4, 0.6 becomes 0.5 and -0.6 becomes -0.5.
                pa = std::trunc(ReadBandTable(T, pos[0], u) * q) / q;
                break;
            }
            }
            advance(f);
            speed += speedStep;
        }
        // Positions the kernel does not use stay stored as 0, so a later kernel that needs them
        // starts without a glide.
        const int used = kernel == 3 ? 3 : (kernel == 1 || kernel == 2 ? 2 : 1);
        for (int k = 0; k < used; ++k)
            newStored[k] = target[k];
    }
    st.phase[j] = static_cast<int32_t>(phi & mask);
    if (in.sync)
        st.syncPhase[j] = sync;
    st.previousIncrement[j] = I1;
    st.previousPhaseOffset[j] = P1;
    for (int k = 0; k < 3; ++k)
        st.previousShapePosition[k][j] = newStored[k];
    st.pendingSampleA[j] = pa;
    st.pendingSampleB[j] = pb;
    if (kernel == 5 || kernel == 6 || kernel == 8)
        st.previousP1Value[j] = S1;
    if (kernel == 7)
        st.previousWarpAmount[j] = A1;
}

// The steps written out per frame, coefficients formed once per call.
inline void ReferenceRender(const SNoiseSetup& s, SNoiseVoiceState& st, float* out, int32_t n, bool add,
                     const SNoiseGains& g, const SNoiseAmplitudeInput* am)
{
    // Maps 0..1 to a table index 0..8192, clamping outside values and taking NaN as 0; 0.5 gives
    // 4096.
    auto entry = [](float v) {
        if (v != v)
            v = 0.0f;
        int32_t e = TruncToInt(v * 8192.0f);
        return e < 0 ? 0 : (e > 8192 ? 8192 : e);
    };
    struct SCoefficients
    {
        float a, lp, hp;
    };
    auto coefficients = [](float g) {
        return SCoefficients{(1.0f - g) / (1.0f + g), g / (1.0f + g), 1.0f / (1.0f + g)};
    };
    // A constant input passes with gain 1: v settles at x * (1 + g) / (2 * g), and (v + s) * lp is
    // then x.
    auto lowPass = [](const SCoefficients& c, float x, float& s) {
        const float v = x + c.a * s;
        const float y = (v + s) * c.lp;
        s = v;
        return y;
    };
    // Same recursion as lowPass, but the difference v - s falls to 0 for a constant input.
    auto highPass = [](const SCoefficients& c, float x, float& s) {
        const float v = x + c.a * s;
        const float y = (v - s) * c.hp;
        s = v;
        return y;
    };
    const float tone = s.tone == s.tone ? s.tone : 0.0f;
    const float amount = s.amount == s.amount ? s.amount : 0.0f;
    const SCoefficients cn = coefficients(s.tanTable[entry(tone)]);
    const SCoefficients cr = coefficients(s.tanTable[entry(amount)]);
    // Shelf gain from 0.1 to 10 for amounts 0..1. At 0.5 it is 1, and the d - 1 terms below
    // vanish.
    const float d = std::pow(10.0f, 2.0f * amount - 1.0f);
    const SCoefficients c2 = coefficients(s.tanTable[384]);
    const SCoefficients c3 = coefficients(s.tanTable[8064]);
    float level = am ? am->level : 1.0f;
    float gL = g.left, gR = g.right;
    for (int32_t f = 0; f < n; ++f)
    {
        // The generator runs modulo 2^32, and its upper 16 bits, read as signed, give
        // -32768..32767.
        auto white = [&st] {
            st.random = st.random * 196314165u + 907633515u;
            return static_cast<float>(static_cast<int32_t>(st.random) >> 16);
        };
        const float w = s.noiseType <= 4 ? white() : 0.0f;
        float c = 0.0f;
        if (s.noiseType == 0)
            c = w * (1.0f / 32768.0f);
        else if (s.noiseType == 1 || s.noiseType == 4)
        {
            const bool blue = s.noiseType == 4;
            const float* a = blue ? s.bluePoles : s.pinkPoles;
            const float* b = blue ? s.blueGains : s.pinkGains;
            const float u = w * (1.0f / 16384.0f);
            for (int k = 0; k < 6; ++k)
            {
                const float next = st.bank[k] * a[k] + u;
                // Blue sections are high-passes: weight / (1 + g) in place of weight x g / (1 + g).
                const float weight = blue ? b[k] * ((1.0f + a[k]) / (1.0f - a[k])) : b[k];
                // Needs the old and the new state together, so the bank is updated afterwards. For
                // a pole of 0.5 the blue factor is 1.5 / 0.5 = 3, which is 1 / g.
                c += (blue ? next - st.bank[k] : st.bank[k] + next) * weight;
                st.bank[k] = next;
            }
        }
        else if (s.noiseType == 2)
            c = lowPass(c2, w * (1.0f / 8192.0f), st.colour);
        else if (s.noiseType == 3)
            c = highPass(c3, w * (1.0f / 16384.0f), st.colour);
        else
        {
            const SSampledNoise* def = st.definition;
            const int32_t len = def->sampleCount;
            const float q = st.position;
            // Keeps 8 fraction bits: position 10.5 gives 2688, so k is 10 and the blend 128/256.
            // The last sample blends with the first.
            const int32_t i = TruncToInt(q * 256.0f);
            const float* t = def->samples;
            const int32_t k = i >> 8;
            const int32_t k1 = k + 1 == len ? 0 : k + 1;
            c = t[k] + (t[k1] - t[k]) * (static_cast<float>(i & 255) / 256.0f);
            st.position += s.recordedStep;
            // The segment end is matched by exact equality. A position that steps over it runs on
            // to the sample's length and returns to the first crossing.
            if (st.position == st.segmentEnd)
                ReadNoisePair(st.definition, st.noiseRandom, st.position, st.segmentEnd);
            else if (st.position >= static_cast<float>(len))
                st.position = static_cast<float>(def->crossings[0]);
        }
        float y;
        switch (s.shapeType)
        {
        case 1: y = highPass(cn, c, st.filter1); break;
        case 2: y = c + (d - 1.0f) * lowPass(cn, c, st.filter1); break;
        case 3: y = c + (d - 1.0f) * highPass(cn, c, st.filter1); break;
        // In series the low-pass feeds the high-pass; case 5 instead sums both filters of the same
        // input. Each filter has its own state, so filter1 and filter2 must not be swapped.
        case 4: y = highPass(cr, lowPass(cn, c, st.filter1), st.filter2); break;
        case 5:
        {
            const float h = highPass(cn, c, st.filter1);
            y = h + lowPass(cr, c, st.filter2);
            break;
        }
        default: y = lowPass(cn, c, st.filter1); break;
        }
        float z = y;
        if (am)
        {
            const float sum = am->input[2 * f] + am->input[2 * f + 1];
            if (am->ring)
                z = y * sum * 0.5f;
            else
            {
                // The level ramp moves in this mode alone; ring modulation ignores it.
                z = y * level + sum * am->mixScale;
                level += am->levelStep;
            }
        }
        // A writing voice never reads the block's old content (as the table path).
        out[2 * f] = add ? z * gL + out[2 * f] : z * gL;
        out[2 * f + 1] = add ? z * gR + out[2 * f + 1] : z * gR;
        gL += g.stepLeft;
        gR += g.stepRight;
    }
}
} // namespace osctest
