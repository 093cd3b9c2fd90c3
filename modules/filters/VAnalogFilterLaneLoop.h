// The virtual-analog filter's loops over a group of voices, written once over a
// register type. Included inside an unnamed namespace by one file per instruction set (no
// include guard), after the register operations V (FilterLaneRegisters*.h). Nothing here calls
// a function shared with other files, so no code built for one instruction set can stand in for
// another's.

// Per-voice values of a group, compact (one lane per voice).
struct alignas(32) SVaLaneGroup
{
    // Number of compact lanes, and so the most voices one group can hold. In the doubled layout
    // each voice needs a left and a right lane, so the same voices fill two registers.
    static constexpr int W = V::kWidth;
    const float* in[W];
    const float* noise[W];
    float* out[W];
    const SVaBlock* block[W];  // the tables; padding lanes read the first block's
    // Plain scalar loops read and advance these two, while the aligned arrays below are loaded as
    // whole registers.
    float position[W], step[W];
    alignas(32) float w[W], A[W], phi[W], inputGain[W], drive[W], dcGain[W], dcPole[W];
    alignas(32) float taps[5][W], tapSteps[5][W];
    // All ones for a voice that adds to its output, zero for one that replaces it. The loops use
    // it as a bit mask, so no other value is valid.
    alignas(32) uint32_t addMask[W];
    // The dual configuration: the second cutoff, the second mixer and the routing.
    float position2[W], step2[W];
    alignas(32) float taps2[5][W], tapSteps2[5][W], routing[W];
};

// The one-voice loop's truncation (out of range and NaN give the lowest integer).
inline int32_t VaLaneTrunc(float x)
{
    // Both limits are exact as doubles, whereas a float cannot hold -2147483649. The negated test
    // also catches NaN, since every comparison with it is false. The look-ups then clamp INT32_MIN
    // to entry 0, so a position of 3e9 reads entry 0 while 9000 reads entry 8190.
    const double d = static_cast<double>(x);
    if (!(d > -2147483649.0 && d < 2147483648.0))
        return INT32_MIN;
    return static_cast<int32_t>(d);
}

// What a model reads besides the signal and the coefficients, doubled.
struct SVaLaneModel
{
    // Constant for the whole block. The shaper table is shared by all voices of the group, so it
    // is a plain pointer and not a lane value.
    V::F drive, dcGain, dcPole;
    const float* shaper;
};

// One register's per-pair coefficients and taps, doubled.
struct SVaLaneCoefficients
{
    // Replaced at each frame pair. The dual loop leaves v unset, because it scales the input with
    // its own K1 and K2.
    V::F E, F, G, v;
    // Unlike the coefficients above, the taps carry over from pair to pair and grow by their
    // steps.
    V::F c[5];
};

// One register's states: four stages, the last fourth-stage output and the DC blocker.
struct SVaLaneState
{
    V::F s[4], y4, h;
};

// The output needs the old state, so y is formed before s is overwritten. With E = 0.5, F = 0.25,
// s = 1 and u = 2, n is 1, y is 2 and the new state is 1 + d; d thus reaches the signal one frame
// later.
inline V::F VaLaneStage(V::F u, V::F& s, V::F E, V::F F, V::F d)
{
    const V::F n = V::Add(V::Mul(E, s), V::Mul(F, u));
    const V::F y = V::Add(n, s);
    s = V::Add(n, d);
    return y;
}

// Sums from tap 0 upwards like va::Mix. Float addition is not associative, so another grouping
// could change the last bits against the one-voice loop.
inline V::F VaLaneMix(const V::F* c, V::F t0, V::F y1, V::F y2, V::F y3, V::F y4)
{
    return V::Add(V::Add(V::Add(V::Add(V::Mul(c[0], t0), V::Mul(c[1], y1)), V::Mul(c[2], y2)), V::Mul(c[3], y3)),
                  V::Mul(c[4], y4));
}

// Weights for the single-cascade models. The dual input saturation calls V::Shaper with 4096
// itself, so the two must not be merged.
inline V::F VaLaneTanh(const float* shaper, V::F x) { return V::Shaper<4095>(shaper, x); }

// (|u + 1| - |u - 1|) / 2
inline V::F VaLaneClamp1(V::F u)
{
    // Clamps without a branch, which lanes with different signals need: u = 3 gives (4 - 2) / 2 =
    // 1, u = 0.5 gives (1.5 - 0.5) / 2 = 0.5, and u = -3 gives (2 - 4) / 2 = -1.
    const V::F one = V::Set1(1.0f);
    return V::Mul(V::Sub(V::Abs(V::Add(u, one)), V::Abs(V::Sub(u, one))), V::Set1(0.5f));
}

// The curve has slope 1 - q * q, so it is flat at q = 1, where it reaches 2/3, and meets the
// clamp's limit without a corner when q is the clamped value itself.
inline V::F VaLaneCubic(V::F q) { return V::Sub(q, V::Mul(V::Mul(V::Mul(q, q), q), V::Set1(1.0f / 3.0f))); }

// One shaper ahead of four linear stages. The input x already has the feedback subtracted, so the
// shaper limits the resonance as well as the signal.
struct SVaLaneInputSaturation
{
    static V::F Run(const SVaLaneModel& m, const SVaLaneCoefficients& k, V::F x, V::F d, SVaLaneState& q)
    {
        const V::F V0 = VaLaneTanh(m.shaper, V::Mul(m.drive, x));
        const V::F y1 = VaLaneStage(V0, q.s[0], k.E, k.F, d);
        const V::F y2 = VaLaneStage(y1, q.s[1], k.E, k.F, d);
        const V::F y3 = VaLaneStage(y2, q.s[2], k.E, k.F, d);
        // Kept in the state because the loop subtracts G times this value from the next frame's
        // input, which gives the feedback path its delay of one frame.
        q.y4 = VaLaneStage(y3, q.s[3], k.E, k.F, d);
        return VaLaneMix(k.c, V0, y1, y2, y3, q.y4);
    }
};

struct SVaLaneStageClip
{
    static V::F Run(const SVaLaneModel& m, const SVaLaneCoefficients& k, V::F x, V::F d, SVaLaneState& q)
    {
        // DC blocker. The difference needs the old h, so h is stored last. For a constant x = 1
        // with pole 0.5 and gain 1, h runs 1, 1.5, 1.75 and the output 1, 0.5, 0.25, falling
        // towards zero.
        const V::F n = V::Add(x, V::Mul(m.dcPole, q.h));
        const V::F xdc = V::Mul(m.dcGain, V::Sub(n, q.h));
        q.h = n;
        const V::F D = m.drive;
        // The first stage applies the drive before and after the clamp, the later ones after it.
        // With D = 0.5, an xdc of 1 enters the cubic as 0.25, but a y1 of 1 enters the second
        // stage's cubic as 0.5.
        const V::F y1 = VaLaneStage(VaLaneCubic(V::Mul(D, VaLaneClamp1(V::Mul(D, xdc)))), q.s[0], k.E, k.F, d);
        const V::F y2 = VaLaneStage(VaLaneCubic(V::Mul(D, VaLaneClamp1(y1))), q.s[1], k.E, k.F, d);
        const V::F y3 = VaLaneStage(VaLaneCubic(V::Mul(D, VaLaneClamp1(y2))), q.s[2], k.E, k.F, d);
        q.y4 = VaLaneStage(VaLaneCubic(V::Mul(D, VaLaneClamp1(y3))), q.s[3], k.E, k.F, d);
        return VaLaneMix(k.c, xdc, y1, y2, y3, q.y4);
    }
};

// Shapes the input of every stage, so the drive acts four times along the cascade. Tap 0 takes x
// before any shaping.
struct SVaLaneStageSaturation
{
    static V::F Run(const SVaLaneModel& m, const SVaLaneCoefficients& k, V::F x, V::F d, SVaLaneState& q)
    {
        const V::F D = m.drive;
        const V::F y1 = VaLaneStage(VaLaneTanh(m.shaper, V::Mul(D, x)), q.s[0], k.E, k.F, d);
        const V::F y2 = VaLaneStage(VaLaneTanh(m.shaper, V::Mul(D, y1)), q.s[1], k.E, k.F, d);
        const V::F y3 = VaLaneStage(VaLaneTanh(m.shaper, V::Mul(D, y2)), q.s[2], k.E, k.F, d);
        q.y4 = VaLaneStage(VaLaneTanh(m.shaper, V::Mul(D, y3)), q.s[3], k.E, k.F, d);
        return VaLaneMix(k.c, x, y1, y2, y3, q.y4);
    }
};

// Dual models: tanh (weights 4096 - f and f) in front of linear stages, tap 0 the shaped value
// in the first filter and the unshaped sum in the second; or the DC-blocked input with the cubic
// clip in every stage (drive is not read).
struct SVaLaneDualInputSaturation
{
    // Second selects the source of tap 0 at compile time; the cascade is the same for both
    // filters.
    template <bool Second>
    static V::F Run(const SVaLaneModel& m, const SVaLaneCoefficients& k, V::F x, V::F d, SVaLaneState& q)
    {
        const V::F V0 = V::Shaper<4096>(m.shaper, V::Mul(m.drive, x));
        const V::F y1 = VaLaneStage(V0, q.s[0], k.E, k.F, d);
        const V::F y2 = VaLaneStage(y1, q.s[1], k.E, k.F, d);
        const V::F y3 = VaLaneStage(y2, q.s[2], k.E, k.F, d);
        q.y4 = VaLaneStage(y3, q.s[3], k.E, k.F, d);
        return VaLaneMix(k.c, Second ? x : V0, y1, y2, y3, q.y4);
    }
};

struct SVaLaneDualStageClip
{
    // Both filters take the same path here. The parameter lets the dual loop call either model in
    // the same way.
    template <bool Second>
    static V::F Run(const SVaLaneModel& m, const SVaLaneCoefficients& k, V::F x, V::F d, SVaLaneState& q)
    {
        const V::F n = V::Add(x, V::Mul(m.dcPole, q.h));
        const V::F xdc = V::Mul(m.dcGain, V::Sub(n, q.h));
        q.h = n;
        // Without drive the cubic's argument stays within -1 to 1, so no stage is fed more than
        // 2/3 in magnitude.
        const V::F y1 = VaLaneStage(VaLaneCubic(VaLaneClamp1(xdc)), q.s[0], k.E, k.F, d);
        const V::F y2 = VaLaneStage(VaLaneCubic(VaLaneClamp1(y1)), q.s[1], k.E, k.F, d);
        const V::F y3 = VaLaneStage(VaLaneCubic(VaLaneClamp1(y2)), q.s[2], k.E, k.F, d);
        q.y4 = VaLaneStage(VaLaneCubic(VaLaneClamp1(y3)), q.s[3], k.E, k.F, d);
        return VaLaneMix(k.c, xdc, y1, y2, y3, q.y4);
    }
};

// Pole, gain and feedback gain of every voice at its cutoff position (compact), as the
// one-voice loop's coefficient look-up gives them.
inline void VaLaneCoefficientsAt(const SVaLaneGroup& grp, const float* position, V::F cw, V::F cA, V::F cphi,
                                 V::F& cE, V::F& cF, V::F& cG)
{
    constexpr int W = V::kWidth;
    // Each voice may have its own tables and rate offset, so the entries are collected one by one
    // and then loaded as registers.
    alignas(32) float E[W], F[W], c0[W], c1[W], tr[W];
    for (int l = 0; l < W; ++l)
    {
        const SVaBlock& b = *grp.block[l];
        int32_t c = VaLaneTrunc(position[l]);
        c = c < 0 ? 0 : (c > 8190 ? 8190 : c);
        // The rate offset is added after the clamp and capped at the last entry: c = 8190 with an
        // offset of 64 asks for 8254. The sum must not be negative, as only its upper end is
        // limited here.
        int32_t e = c + b.rateOffset;
        e = b.lastEntry < e ? b.lastEntry : e;
        E[l] = b.pole[e];
        F[l] = b.gain[e];
        c0[l] = b.comp0[e];
        c1[l] = b.comp1[e];
        // Trim is indexed by c, the position before the rate offset, unlike the other four tables.
        tr[l] = b.trim[c];
    }
    const V::F one = V::Set1(1.0f);
    const V::F comp0 = V::LoadC(c0);
    // Blends the two compensation tables by phi, then applies resonance and trim. With w = 2,
    // entries 1 and 1.5, phi = 0.5, A = 0.5 and trim 0.2, G is 2 * 1.25 * 1.1 = 2.75.
    cG = V::Mul(V::Mul(cw, V::Add(comp0, V::Mul(V::Sub(V::LoadC(c1), comp0), cphi))),
                V::Add(one, V::Mul(cA, V::LoadC(tr))));
    cE = V::LoadC(E);
    cF = V::LoadC(F);
}

// Two cascades, parallel to serial, one frame late (the one-voice dual loop, lane by lane).
template <int R, class Model, bool AnyAdd>
void RunVaDualGroup(SVaLaneGroup& grp, int frames, const float* shaper, SVaLaneState* st1, SVaLaneState* st2,
                    V::F* lastMix, V::F* lastInput)
{
    constexpr int W = V::kWidth;
    const V::F one = V::Set1(1.0f);
    // The mask bits are copied, not converted: 0xFFFFFFFF as a number would become 4294967296.0
    // and lose the pattern. The all-ones pattern is a NaN, so it may go through bit operations but
    // not arithmetic.
    alignas(32) float m[W];
    for (int l = 0; l < W; ++l)
    {
        const uint32_t bits = grp.addMask[l];
        __builtin_memcpy(&m[l], &bits, sizeof(float));
    }
    const V::F cw = V::LoadC(grp.w), cA = V::LoadC(grp.A), cphi = V::LoadC(grp.phi);
    const V::F cOnePlusW = V::Add(one, cw);
    SVaLaneModel model[R];
    V::F mask[R], ig[R], fp[R], omf[R];
    SVaLaneCoefficients k1[R], k2[R];
    V::F tapStep1[R][5], tapStep2[R][5];
    // Spreads the compact values over R doubled registers, each voice's value going to both its
    // left and right lane.
    for (int r = 0; r < R; ++r)
    {
        model[r] = {V::Expand(grp.drive, r), V::Expand(grp.dcGain, r), V::Expand(grp.dcPole, r), shaper};
        mask[r] = V::Expand(m, r);
        ig[r] = V::Expand(grp.inputGain, r);
        fp[r] = V::Expand(grp.routing, r);
        omf[r] = V::Sub(one, fp[r]);
        for (int t = 0; t < 5; ++t)
        {
            // Working copies: the ramp runs on these, and the group's taps keep the block's start
            // values.
            k1[r].c[t] = V::Expand(grp.taps[t], r);
            tapStep1[r][t] = V::Expand(grp.tapSteps[t], r);
            k2[r].c[t] = V::Expand(grp.taps2[t], r);
            tapStep2[r][t] = V::Expand(grp.tapSteps2[t], r);
        }
    }
    // Coefficients hold for two frames. With an odd count the last pair renders one frame but
    // still advances by a full step, so 5 frames move the positions three steps.
    for (int f = 0; f < frames; f += 2)
    {
        V::F cE1, cF1, cG1, cE2, cF2, cG2;
        // Both filters share resonance, trim share, compensation fraction and tables; they differ
        // in cutoff position and taps.
        VaLaneCoefficientsAt(grp, grp.position, cw, cA, cphi, cE1, cF1, cG1);
        VaLaneCoefficientsAt(grp, grp.position2, cw, cA, cphi, cE2, cF2, cG2);
        // Input gain that follows the feedback: G = 1 with w = 3 gives 2 / 4 = 0.5, and no
        // resonance gives 1. Dividing in compact form takes one division per filter for the whole
        // group.
        const V::F cK1 = V::Div(V::Add(one, cG1), cOnePlusW), cK2 = V::Div(V::Add(one, cG2), cOnePlusW);
        V::F K1[R], K2[R];
        for (int r = 0; r < R; ++r)
        {
            k1[r].E = V::ExpandReg(cE1, r), k1[r].F = V::ExpandReg(cF1, r), k1[r].G = V::ExpandReg(cG1, r);
            k2[r].E = V::ExpandReg(cE2, r), k2[r].F = V::ExpandReg(cF2, r), k2[r].G = V::ExpandReg(cG2, r);
            K1[r] = V::ExpandReg(cK1, r), K2[r] = V::ExpandReg(cK2, r);
        }
        const int end = f + 2 < frames ? f + 2 : frames;
        for (int i = f; i < end; ++i)
            for (int r = 0; r < R; ++r)
            {
                const V::F d = V::LoadFrames(grp.noise, r, i);
                // Filter 2 on the previous frame's filter-1 output and input.
                const V::F o1 = lastMix[r];
                // Routing 0 feeds filter 2 the previous input, routing 1 filter 1's previous
                // output. At 0.25, with o1 = 0.8 and a last input of 0.4, the sum is 0.2 + 0.3 =
                // 0.5 before K2.
                const V::F x2 = V::Sub(V::Mul(K2[r], V::Add(V::Mul(fp[r], o1), V::Mul(omf[r], lastInput[r]))),
                                       V::Mul(k2[r].G, st2[r].y4));
                const V::F o2 = Model::template Run<true>(model[r], k2[r], x2, d, st2[r]);
                // Filter 1 is heard directly by the parallel share alone; at routing 1 it reaches
                // the output just through filter 2.
                V::F value = V::Add(o2, V::Mul(omf[r], o1));
                if constexpr (AnyAdd)
                {
                    // Adding and replacing voices can share a register: the sum is computed for
                    // every lane and the mask keeps it or the plain value.
                    const V::F sum = V::Add(V::LoadFrames(grp.out, r, i), value);
                    value = V::Or(V::And(mask[r], sum), V::AndNot(mask[r], value));
                }
                // Frame i is written before its input is read below. If a voice's in and out were
                // the same buffer, filter 1 would take the new output as its input.
                V::StoreFrames(grp.out, r, i, value);
                // Filter 1 on this frame.
                const V::F scaled = V::Mul(ig[r], V::LoadFrames(grp.in, r, i));
                const V::F x1 = V::Sub(V::Mul(K1[r], scaled), V::Mul(k1[r].G, st1[r].y4));
                // Must follow filter 2's step, which still needs the previous frame's mix and
                // input.
                lastMix[r] = Model::template Run<false>(model[r], k1[r], x1, d, st1[r]);
                // Stored with the input gain but without K1, because filter 2 applies its own K2
                // to it on the next frame.
                lastInput[r] = scaled;
            }
        for (int l = 0; l < W; ++l)
        {
            grp.position[l] += grp.step[l];
            grp.position2[l] += grp.step2[l];
        }
        for (int r = 0; r < R; ++r)
            for (int t = 0; t < 5; ++t)
            {
                k1[r].c[t] = V::Add(k1[r].c[t], tapStep1[r][t]);
                k2[r].c[t] = V::Add(k2[r].c[t], tapStep2[r][t]);
            }
    }
}

// One cascade per voice, the lane-by-lane counterpart of RenderVaBlock. R is the number of doubled
// registers in use; AnyAdd compiles in the reading of the output buffers.
template <int R, class Model, bool AnyAdd>
void RunVaGroup(SVaLaneGroup& grp, int frames, const float* shaper, SVaLaneState* st)
{
    constexpr int W = V::kWidth;
    const V::F one = V::Set1(1.0f);
    alignas(32) float m[W];
    for (int l = 0; l < W; ++l)
    {
        const uint32_t bits = grp.addMask[l];
        __builtin_memcpy(&m[l], &bits, sizeof(float));
    }
    const V::F cw = V::LoadC(grp.w), cA = V::LoadC(grp.A), cphi = V::LoadC(grp.phi), cig = V::LoadC(grp.inputGain);
    const V::F cOnePlusW = V::Add(one, cw);
    SVaLaneModel model[R];
    V::F mask[R];
    SVaLaneCoefficients k[R];
    V::F tapStep[R][5];
    for (int r = 0; r < R; ++r)
    {
        model[r] = {V::Expand(grp.drive, r), V::Expand(grp.dcGain, r), V::Expand(grp.dcPole, r), shaper};
        mask[r] = V::Expand(m, r);
        for (int t = 0; t < 5; ++t)
        {
            k[r].c[t] = V::Expand(grp.taps[t], r);
            tapStep[r][t] = V::Expand(grp.tapSteps[t], r);
        }
    }
    // Same look-up as VaLaneCoefficientsAt, written out in this loop; a change to the indexing or
    // to G belongs in both.
    alignas(32) float E[W], F[W], c0[W], c1[W], tr[W];
    for (int f = 0; f < frames; f += 2)
    {
        for (int l = 0; l < W; ++l)
        {
            const SVaBlock& b = *grp.block[l];
            // A position of 100.9 with a rate offset of 64 gives c = 100 and e = 164, so trim is
            // read at 100 and the other tables at 164.
            int32_t c = VaLaneTrunc(grp.position[l]);
            c = c < 0 ? 0 : (c > 8190 ? 8190 : c);
            int32_t e = c + b.rateOffset;
            e = b.lastEntry < e ? b.lastEntry : e;
            E[l] = b.pole[e];
            F[l] = b.gain[e];
            c0[l] = b.comp0[e];
            c1[l] = b.comp1[e];
            tr[l] = b.trim[c];
        }
        const V::F comp0 = V::LoadC(c0);
        const V::F cG = V::Mul(V::Mul(cw, V::Add(comp0, V::Mul(V::Sub(V::LoadC(c1), comp0), cphi))),
                               V::Add(one, V::Mul(cA, V::LoadC(tr))));
        // Input gain and feedback make-up in one factor: gain 0.1 with G = 3 and w = 1 gives 0.1 *
        // 4 / 2 = 0.2.
        const V::F cv = V::Div(V::Mul(cig, V::Add(one, cG)), cOnePlusW);
        const V::F cE = V::LoadC(E), cF = V::LoadC(F);
        for (int r = 0; r < R; ++r)
        {
            k[r].E = V::ExpandReg(cE, r), k[r].F = V::ExpandReg(cF, r);
            k[r].G = V::ExpandReg(cG, r), k[r].v = V::ExpandReg(cv, r);
        }
        const int end = f + 2 < frames ? f + 2 : frames;
        for (int i = f; i < end; ++i)
            for (int r = 0; r < R; ++r)
            {
                SVaLaneState& q = st[r];
                const V::F d = V::LoadFrames(grp.noise, r, i);
                // Reads y4 before the model overwrites it, so the feedback comes from the frame
                // before.
                const V::F x = V::Sub(V::Mul(k[r].v, V::LoadFrames(grp.in, r, i)), V::Mul(k[r].G, q.y4));
                V::F value = Model::Run(model[r], k[r], x, d, q);
                // Left out when no voice adds, which saves loading the output buffers.
                if constexpr (AnyAdd)
                {
                    const V::F sum = V::Add(V::LoadFrames(grp.out, r, i), value);
                    value = V::Or(V::And(mask[r], sum), V::AndNot(mask[r], value));
                }
                V::StoreFrames(grp.out, r, i, value);
            }
        // Advanced in the group itself, so the final positions are there for RunVaLanes to hand
        // back.
        for (int l = 0; l < W; ++l)
            grp.position[l] += grp.step[l];
        for (int r = 0; r < R; ++r)
            for (int t = 0; t < 5; ++t)
                k[r].c[t] = V::Add(k[r].c[t], tapStep[r][t]);
    }
}

// Fills the group from the blocks (padding lanes read silence and write scratch), runs it and
// hands the states and cutoff positions back.
template <class Model, bool Dual>
void RunVaLanes(SVaBlock* const* blocks, const uint8_t* add, int count, const float* shaper)
{
    constexpr int W = V::kWidth;
    constexpr int P = V::kVoices;
    // Also stands in for the noise of voices that have none, so the loops need no null test.
    static const float silence[2 * kVaMaxLaneFrames] = {};
    // Shared by all padding lanes and left unset: what they may load from it is discarded by their
    // zero add mask.
    alignas(32) float scratch[2 * kVaMaxLaneFrames];
    // The first block sets the length for the whole group, so all blocks must have the same frame
    // count, at most kVaMaxLaneFrames, and count must be from 1 to the lane width.
    const int frames = blocks[0]->frames;
    SVaLaneGroup grp;
    bool anyAdd = false;
    for (int l = 0; l < W; ++l)
    {
        const bool real = l < count;
        // Padding lanes still perform the table look-ups, so they borrow the first block's
        // pointers, at position 0.
        const SVaBlock& b = *blocks[real ? l : 0];
        grp.in[l] = real ? b.in : silence;
        grp.noise[l] = real && b.noise ? b.noise : silence;
        grp.out[l] = real ? b.out : scratch;
        grp.block[l] = &b;
        grp.position[l] = real ? b.cutoff[0].position : 0.0f;
        grp.step[l] = real ? b.cutoff[0].positionStep : 0.0f;
        grp.position2[l] = real ? b.cutoff[1].position : 0.0f;
        grp.step2[l] = real ? b.cutoff[1].positionStep : 0.0f;
        // Zero resonance also keeps the divisor 1 + w at 1 in padding lanes.
        grp.w[l] = real ? b.w : 0.0f;
        grp.A[l] = real ? b.A : 0.0f;
        grp.phi[l] = real ? b.phi : 0.0f;
        grp.inputGain[l] = real ? b.inputGain : 0.0f;
        grp.drive[l] = real ? b.drive : 1.0f;
        grp.dcGain[l] = real ? b.dcGain : 1.0f;
        grp.dcPole[l] = real ? b.dcPole : 0.0f;
        grp.routing[l] = real ? b.routing : 0.0f;
        for (int t = 0; t < 5; ++t)
        {
            grp.taps[t][l] = real ? b.taps[0][t] : 0.0f;
            grp.tapSteps[t][l] = real ? b.tapSteps[0][t] : 0.0f;
            grp.taps2[t][l] = real ? b.taps[1][t] : 0.0f;
            grp.tapSteps2[t][l] = real ? b.tapSteps[1][t] : 0.0f;
        }
        grp.addMask[l] = real && add[l] ? 0xFFFFFFFFu : 0u;
        anyAdd = anyAdd || (real && add[l]);
    }
    // Doubled layout of the states: left and right of each voice side by side; per filter four
    // stages, y4 and the DC blocker, then the dual loop's last mix and last input.
    constexpr int kFilters = Dual ? 2 : 1;
    // Indexed by filter, value and 2 * voice + channel, so the right channel of voice 3 is at 7.
    alignas(32) float t[2][6][2 * W];
    alignas(32) float carried[2][2 * W];
    for (int l = 0; l < W; ++l)
        for (int c = 0; c < 2; ++c)
        {
            const bool real = l < count;
            for (int q = 0; q < kFilters; ++q)
            {
                const SVaCascade* s = real ? &blocks[l]->cascade[q][c] : nullptr;
                for (int k = 0; k < 4; ++k)
                    t[q][k][2 * l + c] = s ? s->s[k] : 0.0f;
                t[q][4][2 * l + c] = s ? s->y4 : 0.0f;
                t[q][5][2 * l + c] = s ? s->h : 0.0f;
            }
            // Loaded in either configuration, but used and handed back just in the dual one.
            carried[0][2 * l + c] = real ? blocks[l]->lastMix[c] : 0.0f;
            carried[1][2 * l + c] = real ? blocks[l]->lastInput[c] : 0.0f;
        }
    SVaLaneState st[2][2];
    V::F lastMix[2], lastInput[2];
    // Register r takes P voices from voice P * r on. With 8 lanes and P = 4, register 1 starts at
    // float 8, the left channel of voice 4.
    for (int r = 0; r < 2; ++r)
    {
        for (int q = 0; q < kFilters; ++q)
        {
            for (int k = 0; k < 4; ++k)
                st[q][r].s[k] = V::LoadDoubled(t[q][k] + 2 * P * r);
            st[q][r].y4 = V::LoadDoubled(t[q][4] + 2 * P * r);
            st[q][r].h = V::LoadDoubled(t[q][5] + 2 * P * r);
        }
        lastMix[r] = V::LoadDoubled(carried[0] + 2 * P * r);
        lastInput[r] = V::LoadDoubled(carried[1] + 2 * P * r);
    }
    if constexpr (Dual)
    {
        // Up to P voices fit in the first register, so the second is not run.
        if (count <= P)
            anyAdd ? RunVaDualGroup<1, Model, true>(grp, frames, shaper, st[0], st[1], lastMix, lastInput)
                   : RunVaDualGroup<1, Model, false>(grp, frames, shaper, st[0], st[1], lastMix, lastInput);
        else
            anyAdd ? RunVaDualGroup<2, Model, true>(grp, frames, shaper, st[0], st[1], lastMix, lastInput)
                   : RunVaDualGroup<2, Model, false>(grp, frames, shaper, st[0], st[1], lastMix, lastInput);
    }
    else
    {
        if (count <= P)
            anyAdd ? RunVaGroup<1, Model, true>(grp, frames, shaper, st[0]) : RunVaGroup<1, Model, false>(grp, frames, shaper, st[0]);
        else
            anyAdd ? RunVaGroup<2, Model, true>(grp, frames, shaper, st[0]) : RunVaGroup<2, Model, false>(grp, frames, shaper, st[0]);
    }
    // Both registers are written back even if one was run; the idle one returns the values it was
    // loaded with.
    for (int r = 0; r < 2; ++r)
    {
        for (int q = 0; q < kFilters; ++q)
        {
            for (int k = 0; k < 4; ++k)
                V::StoreDoubled(t[q][k] + 2 * P * r, st[q][r].s[k]);
            V::StoreDoubled(t[q][4] + 2 * P * r, st[q][r].y4);
            V::StoreDoubled(t[q][5] + 2 * P * r, st[q][r].h);
        }
        V::StoreDoubled(carried[0] + 2 * P * r, lastMix[r]);
        V::StoreDoubled(carried[1] + 2 * P * r, lastInput[r]);
    }
    // Stops at count, so the padding lanes' results are dropped and the first block is not
    // overwritten by them.
    for (int l = 0; l < count; ++l)
    {
        SVaBlock& b = *blocks[l];
        for (int c = 0; c < 2; ++c)
        {
            for (int q = 0; q < kFilters; ++q)
            {
                SVaCascade& s = b.cascade[q][c];
                for (int k = 0; k < 4; ++k)
                    s.s[k] = t[q][k][2 * l + c];
                s.y4 = t[q][4][2 * l + c];
                s.h = t[q][5][2 * l + c];
            }
            if constexpr (Dual)
            {
                b.lastMix[c] = carried[0][2 * l + c];
                b.lastInput[c] = carried[1][2 * l + c];
            }
        }
        // The position continues from where the ramp ended. The taps are not handed back, as in
        // the one-voice loop, which also ramps a local copy.
        b.cutoff[0].position = grp.position[l];
        if constexpr (Dual)
            b.cutoff[1].position = grp.position2[l];
    }
}

// Entries are matched by position: three single-cascade models, then the two dual ones. The lane
// width goes with them as the limit on a group's voice count.
const SVaLaneKernels g_vaKernels = {
    {RunVaLanes<SVaLaneInputSaturation, false>, RunVaLanes<SVaLaneStageClip, false>,
     RunVaLanes<SVaLaneStageSaturation, false>, RunVaLanes<SVaLaneDualInputSaturation, true>,
     RunVaLanes<SVaLaneDualStageClip, true>},
    V::kWidth};
