// The ladder filters' loops over a group of voices, written once over a register type.
// Included inside an unnamed namespace by one file per instruction set (no include guard), after
// the register operations V (FilterLaneRegisters*.h). Nothing here calls a function shared with
// other files, so no code built for one instruction set can stand in for another's.
// The per-frame loops over the registers are unrolled, so that each register's states stay in
// registers (left as loops, the baseline build kept them in memory and reloaded them every frame).

// Per-voice values of a group, compact (one lane per voice).
struct alignas(32) SLadderLaneGroup
{
    // W is the number of voices in a group. A compact register holds one value for each of them,
    // while the doubled layout needs two registers for a full group.
    static constexpr int W = V::kWidth;
    const float* in[W];
    const float* noise[W];
    float* out[W];
    const SLadderBlock* block[W];  // the tables; padding lanes read the first block's
    int32_t position[W], step[W];
    alignas(32) float inputGain[W], driveGain[W], makeup[W], tapInput[W], tap2[W], tap4[W], gain[W], gainStep[W];
    alignas(32) float linear[W], excess[W];
    // All bits set for a voice that adds to its output, zero for one that replaces it.
    alignas(32) uint32_t addMask[W];
};

// The lower bound is not checked, as in ladder::HighPitchIndex.
inline int32_t LaneMinIndex(int32_t a, int32_t b) { return b < a ? b : a; }

// What a model reads besides the signal, in the doubled layout of one register.
struct SLadderLaneModel
{
    V::F driveGain, makeup;
    const float* shaper;
};

// One trapezoidal one-pole stage: returns y, keeps s' plus the anti-denormal value.
inline V::F LaneStage(V::F w, V::F& s, V::F G, V::F n)
{
    // The operations follow ladder::Stage in the same order. Regrouping them changes the rounding,
    // which the state then carries into later frames.
    const V::F d = V::Mul(V::Sub(w, s), G);
    const V::F y = V::Add(s, d);
    s = V::Add(V::Add(y, d), n);
    return y;
}

// q - 0.01 q^2 - q^3 / 3 on the monotonic range; a NaN reads as the low end, as the clamp does.
inline V::F LaneAsymmetricCubic(V::F x)
{
    // The lower limit comes first, as in ladder::AsymmetricCubic, so a NaN is settled before the
    // upper limit is applied.
    const V::F q = V::Min(V::Max(x, V::Set1(-1.0100499391555786f)), V::Set1(0.9900499582290649f));
    const V::F q2 = V::Mul(q, q);
    return V::Sub(V::Sub(q, V::Mul(V::Set1(0.01f), q2)), V::Mul(V::Mul(q2, q), V::Set1(1.0f / 3.0f)));
}

// z - z^3 / 3 with z = clamp(y, -1, 1).
inline V::F LaneSoftClip(V::F y)
{
    const V::F z = V::Min(V::Max(y, V::Set1(-1.0f)), V::Set1(1.0f));
    return V::Sub(z, V::Mul(V::Mul(V::Mul(z, z), z), V::Set1(1.0f / 3.0f)));
}

// The table arrives as a pointer from the caller. The 4095 must stay the same as in the weights
// ladder::Tanh uses, or the two loops would shape differently.
inline V::F LaneTanh(const float* shaper, V::F x) { return V::Shaper<4095>(shaper, x); }

// Lane counterpart of SLadderInputSaturation. A change to one has to be made in the other, or a
// voice would sound different depending on which loop renders it.
struct SLaneInputSaturation
{
    static V::F Run(const SLadderLaneModel& m, V::F u, V::F* s, V::F G, V::F n, V::F& y2, V::F& y4)
    {
        const V::F x1 = V::Mul(m.makeup, LaneTanh(m.shaper, V::Mul(m.driveGain, u)));
        const V::F y1 = LaneStage(x1, s[0], G, n);
        y2 = LaneStage(y1, s[1], G, n);
        const V::F y3 = LaneStage(y2, s[2], G, n);
        y4 = LaneStage(y3, s[3], G, n);
        return x1;
    }
};

struct SLaneStageClip
{
    static V::F Run(const SLadderLaneModel& m, V::F u, V::F* s, V::F G, V::F n, V::F& y2, V::F& y4)
    {
        // As in SLadderStageClip, the asymmetric curve shapes the ladder input and the symmetric
        // one the signals between stages.
        const V::F y1 = LaneStage(LaneAsymmetricCubic(V::Mul(m.driveGain, u)), s[0], G, n);
        y2 = LaneStage(LaneSoftClip(y1), s[1], G, n);
        const V::F y3 = LaneStage(LaneSoftClip(y2), s[2], G, n);
        y4 = LaneStage(V::Mul(m.makeup, LaneSoftClip(y3)), s[3], G, n);
        return u;
    }
};

struct SLaneStageSaturation
{
    static V::F Run(const SLadderLaneModel& m, V::F u, V::F* s, V::F G, V::F n, V::F& y2, V::F& y4)
    {
        const V::F y1 = LaneStage(LaneTanh(m.shaper, V::Mul(m.driveGain, u)), s[0], G, n);
        y2 = LaneStage(LaneTanh(m.shaper, y1), s[1], G, n);
        const V::F y3 = LaneStage(LaneTanh(m.shaper, y2), s[2], G, n);
        // The make-up comes after the last shaper; placed before it, it would change the amount of
        // distortion instead of the level.
        y4 = LaneStage(V::Mul(m.makeup, LaneTanh(m.shaper, y3)), s[3], G, n);
        return u;
    }
};

// The diode models shape the input alone and offer Shape instead of Run, because the coupling
// between stages is worked out in RunDiodeGroup.
struct SLaneDiodeClip
{
    static V::F Shape(const SLadderLaneModel& m, V::F u)
    {
        return V::Mul(m.makeup, LaneAsymmetricCubic(V::Mul(m.driveGain, u)));
    }
};

struct SLaneDiodeSaturation
{
    static V::F Shape(const SLadderLaneModel& m, V::F u)
    {
        return V::Mul(m.makeup, LaneTanh(m.shaper, V::Mul(m.driveGain, u)));
    }
};

// The table values of a frame pair at every voice's position (compact).
struct SLadderLaneTables
{
    // Filled anew for each frame pair. The gamma arrays are written for the diode ladder alone,
    // and RunLadderGroup does not read them.
    alignas(32) float zdf[V::kWidth], onePole[V::kWidth], high[V::kWidth], scale[V::kWidth];
    alignas(32) float gamma1[V::kWidth], gamma2[V::kWidth], gamma3[V::kWidth];
};

template <bool Diode>
inline void ReadLaneTables(const SLadderLaneGroup& grp, SLadderLaneTables& t)
{
    // The lookups go voice by voice, since each voice has its own position and may point to
    // different tables. Padding lanes look up position 0 in the first block's tables, so they need
    // no special case.
    for (int l = 0; l < V::kWidth; ++l)
    {
        const SLadderBlock& b = *grp.block[l];
        const int32_t p = grp.position[l];
        const int32_t j = p >> 8;
        t.zdf[l] = b.zdfGain[j];
        t.onePole[l] = b.onePole[j];
        t.high[l] = b.highPitch[LaneMinIndex(j + b.highPitchShift, b.highPitchLast)];
        t.scale[l] = b.feedbackScale[p >> 9];
        // A transistor block may leave the gamma pointers null, so they must not be followed for
        // that ladder.
        if constexpr (Diode)
        {
            t.gamma1[l] = b.gamma1[j];
            t.gamma2[l] = b.gamma2[j];
            t.gamma3[l] = b.gamma3[j];
        }
    }
}

// What a register's lanes of the group read every frame, doubled.
template <int R>
struct SLadderLaneFixed
{
    // These values stay constant over the block, so they are spread to the doubled layout once,
    // before the frame loop.
    V::F ig[R], tapIn[R], tap2[R], tap4[R], g0[R], gs[R], mask[R];
    SLadderLaneModel model[R];
    SLadderLaneFixed(const SLadderLaneGroup& grp, const float* shaper)
    {
        constexpr int W = V::kWidth;
        alignas(32) float m[W];
        for (int l = 0; l < W; ++l)
        {
            const uint32_t bits = grp.addMask[l];
            // Copies the mask's bit pattern. A numeric conversion would turn 0xFFFFFFFF into about
            // 4.29e9, whose bits are no longer all set, and the selection in LaneWrite would
            // break.
            __builtin_memcpy(&m[l], &bits, sizeof(float));
        }
#pragma GCC unroll 2
        for (int r = 0; r < R; ++r)
        {
            // Expand takes the voices belonging to register r and puts each value in both channel
            // lanes. With two voices to a register, {a, b, c, d} becomes {a, a, b, b} for r = 0
            // and {c, c, d, d} for r = 1.
            ig[r] = V::Expand(grp.inputGain, r);
            tapIn[r] = V::Expand(grp.tapInput, r);
            tap2[r] = V::Expand(grp.tap2, r);
            tap4[r] = V::Expand(grp.tap4, r);
            g0[r] = V::Expand(grp.gain, r);
            gs[r] = V::Expand(grp.gainStep, r);
            mask[r] = V::Expand(m, r);
            model[r] = {V::Expand(grp.driveGain, r), V::Expand(grp.makeup, r), shaper};
        }
    }
};

template <bool AnyAdd>
inline void LaneWrite(float* const* out, int r, int f, V::F value, V::F mask)
{
    // When no voice of the group adds, the old output is not loaded at all.
    if constexpr (AnyAdd)
    {
        const V::F sum = V::Add(V::LoadFrames(out, r, f), value);
        // Picks the sum where the mask is set and the plain value elsewhere. With 0.2 in the
        // buffer and a value of 0.3, an adding lane stores 0.5 and a replacing lane 0.3.
        value = V::Or(V::And(mask, sum), V::AndNot(mask, value));
    }
    V::StoreFrames(out, r, f, value);
}

inline void StepLanePositions(SLadderLaneGroup& grp)
{
    // Runs once per frame pair, also after a last pair of one frame, so that positions end where
    // the scalar loop leaves them.
    for (int l = 0; l < V::kWidth; ++l)
        grp.position[l] += grp.step[l];
}

// Lane form of RenderLadderBlock. R is the number of doubled registers in use, and s holds the
// four stage states for each of them, updated in place.
template <int R, class Model, bool AnyAdd>
void RunLadderGroup(SLadderLaneGroup& grp, int frames, const float* shaper, V::F (*s)[4])
{
    const SLadderLaneFixed<R> fx(grp, shaper);
    const V::F one = V::Set1(1.0f), ten = V::Set1(10.0f);
    const V::F cLinear = V::LoadC(grp.linear), cExcess = V::LoadC(grp.excess);
    SLadderLaneTables t;
    for (int f = 0; f < frames; f += 2)
    {
        ReadLaneTables<false>(grp, t);
        const V::F onePole = V::LoadC(t.onePole);
        const V::F cG = V::Mul(onePole, V::LoadC(t.zdf));
        // The coefficients are computed in the compact layout, so one set of operations, including
        // the costly division below, serves the whole group. They are spread to both channels
        // afterwards.
        const V::F ck = V::Mul(V::Add(V::Mul(cExcess, V::LoadC(t.high)), cLinear), V::LoadC(t.scale));
        const V::F cko = V::Mul(onePole, ck);
        const V::F cG2 = V::Mul(cG, cG);
        const V::F cG3 = V::Mul(cG2, cG);
        const V::F cNorm = V::Div(one, V::Add(one, V::Mul(ck, V::Mul(cG2, cG2))));
        const V::F cMakeup = V::Add(one, ck);
        V::F G[R], G2[R], G3[R], ko[R], norm[R], mk[R];
#pragma GCC unroll 2
        for (int r = 0; r < R; ++r)
        {
            G[r] = V::ExpandReg(cG, r), G2[r] = V::ExpandReg(cG2, r), G3[r] = V::ExpandReg(cG3, r);
            ko[r] = V::ExpandReg(cko, r), norm[r] = V::ExpandReg(cNorm, r), mk[r] = V::ExpandReg(cMakeup, r);
        }
        // Both frames of a pair share the coefficients; with an odd frame count the last pair
        // stops after one frame.
        const int end = f + 2 < frames ? f + 2 : frames;
        for (int i = f; i < end; ++i)
        {
            const V::F fi = V::Set1(static_cast<float>(i));
#pragma GCC unroll 2
            for (int r = 0; r < R; ++r)
            {
                // The gain still moves on every frame, although the make-up 1 + k changes once per
                // pair.
                const V::F e = V::Mul(V::Mul(ten, V::Add(fx.g0[r], V::Mul(fi, fx.gs[r]))), mk[r]);
                V::F* q = s[r];
                // Read before Model::Run, which replaces the states in q.
                const V::F S =
                    V::Add(V::Add(V::Add(V::Mul(G3[r], q[0]), V::Mul(G2[r], q[1])), V::Mul(G[r], q[2])), q[3]);
                // No null test is needed here: a voice without noise points to the silence buffer.
                const V::F n = V::LoadFrames(grp.noise, r, i);
                const V::F u =
                    V::Mul(V::Sub(V::Mul(fx.ig[r], V::LoadFrames(grp.in, r, i)), V::Mul(ko[r], S)), norm[r]);
                V::F y2, y4;
                const V::F tap0 = Model::Run(fx.model[r], u, q, G[r], n, y2, y4);
                const V::F value =
                    V::Mul(V::Add(V::Add(V::Mul(fx.tapIn[r], tap0), V::Mul(fx.tap2[r], y2)), V::Mul(fx.tap4[r], y4)), e);
                LaneWrite<AnyAdd>(grp.out, r, i, value, fx.mask[r]);
            }
        }
        StepLanePositions(grp);
    }
}

// Lane form of RenderDiodeLadderBlock, with the same algebra and the same order of operations. R
// and s are as in RunLadderGroup.
template <int R, class Model, bool AnyAdd>
void RunDiodeGroup(SLadderLaneGroup& grp, int frames, const float* shaper, V::F (*s)[4])
{
    const SLadderLaneFixed<R> fx(grp, shaper);
    const V::F one = V::Set1(1.0f), ten = V::Set1(10.0f), half = V::Set1(0.5f);
    const V::F cLinear = V::LoadC(grp.linear), cExcess = V::LoadC(grp.excess);
    SLadderLaneTables t;
    for (int f = 0; f < frames; f += 2)
    {
        ReadLaneTables<true>(grp, t);
        const V::F cg = V::LoadC(t.zdf);
        const V::F ce = V::Mul(half, cg);
        const V::F co = V::LoadC(t.onePole);
        const V::F cG = V::Mul(co, cg);
        const V::F cg1 = V::LoadC(t.gamma1), cg2 = V::LoadC(t.gamma2), cg3 = V::LoadC(t.gamma3);
        const V::F ca3 = V::Mul(cg3, ce), cb4 = V::Mul(ce, co), ca2 = V::Mul(cg2, ce);
        const V::F cc34 = V::Mul(ca3, cb4), cc23 = V::Mul(ca2, ca3);
        const V::F cc234 = V::Mul(cc23, cb4), cc1 = V::Mul(V::Mul(cg1, cg), ca2);
        const V::F ck = V::Mul(V::Add(V::Mul(cExcess, V::LoadC(t.high)), cLinear), V::LoadC(t.scale));
        // The product is grouped as (k * c1) * c34, the way the scalar expression is evaluated.
        const V::F cNorm = V::Div(one, V::Add(one, V::Mul(V::Mul(ck, cc1), cc34)));
        const V::F cMakeup = V::Add(one, ck);
        V::F g[R], e[R], o[R], G[R], g1[R], g2[R], g3[R], a2[R], a3[R], b4[R], c34[R], c234[R], k[R], norm[R], mk[R];
        V::F w1[R], w23[R], w34[R];
#pragma GCC unroll 2
        for (int r = 0; r < R; ++r)
        {
            g[r] = V::ExpandReg(cg, r), e[r] = V::ExpandReg(ce, r), o[r] = V::ExpandReg(co, r);
            G[r] = V::ExpandReg(cG, r), g1[r] = V::ExpandReg(cg1, r), g2[r] = V::ExpandReg(cg2, r);
            g3[r] = V::ExpandReg(cg3, r), a2[r] = V::ExpandReg(ca2, r), a3[r] = V::ExpandReg(ca3, r);
            b4[r] = V::ExpandReg(cb4, r), c34[r] = V::ExpandReg(cc34, r), c234[r] = V::ExpandReg(cc234, r);
            k[r] = V::ExpandReg(ck, r), norm[r] = V::ExpandReg(cNorm, r), mk[r] = V::ExpandReg(cMakeup, r);
            // The sums 1 + c1, 1 + c23 and 1 + c34 are formed once per pair, as they do not depend
            // on the signal.
            w1[r] = V::ExpandReg(V::Add(one, cc1), r);
            w23[r] = V::ExpandReg(V::Add(one, cc23), r);
            w34[r] = V::ExpandReg(V::Add(one, cc34), r);
        }
        const int end = f + 2 < frames ? f + 2 : frames;
        for (int i = f; i < end; ++i)
        {
            const V::F fi = V::Set1(static_cast<float>(i));
#pragma GCC unroll 2
            for (int r = 0; r < R; ++r)
            {
                const V::F gain = V::Mul(V::Mul(ten, V::Add(fx.g0[r], V::Mul(fi, fx.gs[r]))), mk[r]);
                V::F* q = s[r];
                // From the fourth stage back to the first, because each term needs the one after
                // it. The stages below use these terms, not the states, which by then are partly
                // overwritten.
                const V::F t4 = V::Mul(o[r], q[3]);
                const V::F t3 = V::Mul(g3[r], V::Add(V::Mul(e[r], t4), q[2]));
                const V::F t2 = V::Mul(g2[r], V::Add(V::Mul(e[r], t3), q[1]));
                const V::F t1 = V::Mul(g1[r], V::Add(V::Mul(g[r], t2), q[0]));
                const V::F S = V::Add(V::Add(V::Add(V::Mul(c234[r], t1), V::Mul(c34[r], t2)), V::Mul(b4[r], t3)), t4);
                const V::F n = V::LoadFrames(grp.noise, r, i);
                const V::F u =
                    V::Mul(V::Sub(V::Mul(fx.ig[r], V::LoadFrames(grp.in, r, i)), V::Mul(k[r], S)), norm[r]);
                const V::F x = Model::Shape(fx.model[r], u);
                const V::F y1 = LaneStage(V::Add(V::Add(V::Mul(w1[r], x), t2), V::Mul(a2[r], t1)), q[0], G[r], n);
                const V::F y2 = LaneStage(V::Mul(half, V::Add(V::Add(V::Mul(a3[r], t2), t3), V::Mul(w23[r], y1))),
                                          q[1], G[r], n);
                // The half averages the two neighbours: the second output and the fourth, the
                // latter written as t4 + b4 * (t3 + a3 * y2).
                const V::F y3 = LaneStage(V::Mul(half, V::Add(V::Add(V::Mul(w34[r], y2), t4), V::Mul(b4[r], t3))),
                                          q[2], G[r], n);
                // The last stage has no successor, so it takes half of the third output alone.
                const V::F y4 = LaneStage(V::Mul(half, y3), q[3], G[r], n);
                LaneWrite<AnyAdd>(grp.out, r, i, V::Mul(y4, gain), fx.mask[r]);
            }
        }
        StepLanePositions(grp);
    }
}

// Turns the run-time flag into a template argument, so the frame loops hold no test for adding.
template <int R, class Model, bool Diode>
void RunLadderGroupFor(SLadderLaneGroup& grp, int frames, const float* shaper, V::F (*s)[4], bool anyAdd)
{
    if constexpr (Diode)
        anyAdd ? RunDiodeGroup<R, Model, true>(grp, frames, shaper, s)
               : RunDiodeGroup<R, Model, false>(grp, frames, shaper, s);
    else
        anyAdd ? RunLadderGroup<R, Model, true>(grp, frames, shaper, s)
               : RunLadderGroup<R, Model, false>(grp, frames, shaper, s);
}

// Fills the group from the blocks (padding lanes read silence and write scratch), runs it and
// hands states and positions back.
template <class Model, bool Diode>
void RunLadderLanes(SLadderBlock* const* blocks, const uint8_t* add, int count, const float* shaper)
{
    // Needs count between 1 and W: the first block also serves the padding lanes, and a larger
    // count would run past the lane arrays.
    constexpr int W = V::kWidth;
    constexpr int P = V::kVoices;
    static const float silence[2 * kLadderMaxLaneFrames] = {};
    alignas(32) float scratch[2 * kLadderMaxLaneFrames];
    // The first block's frame count applies to the whole group, so the blocks must agree on it. It
    // may not exceed kLadderMaxLaneFrames, the length of the silence and scratch buffers in stereo
    // frames.
    const int frames = blocks[0]->frames;
    SLadderLaneGroup grp;
    bool anyAdd = false;
    for (int l = 0; l < W; ++l)
    {
        const bool real = l < count;
        const SLadderBlock& b = *blocks[real ? l : 0];
        grp.in[l] = real ? b.in : silence;
        grp.noise[l] = real && b.noise ? b.noise : silence;
        grp.out[l] = real ? b.out : scratch;
        grp.block[l] = &b;
        // A padding lane stays at position 0, where its lookups remain valid however long the
        // block is.
        grp.position[l] = real ? b.position : 0;
        grp.step[l] = real ? b.positionStep : 0;
        grp.inputGain[l] = real ? b.inputGain : 0.0f;
        // Padding lanes get neutral drive and make-up; their zero input, states and gain leave
        // nothing to hear.
        grp.driveGain[l] = real ? b.driveGain : 1.0f;
        grp.makeup[l] = real ? b.makeup : 1.0f;
        grp.tapInput[l] = real ? b.tapInput : 0.0f;
        grp.tap2[l] = real ? b.tap2 : 0.0f;
        grp.tap4[l] = real ? b.tap4 : 0.0f;
        grp.gain[l] = real ? b.gain : 0.0f;
        grp.gainStep[l] = real ? b.gainStep : 0.0f;
        grp.linear[l] = real ? b.resonanceLinear : 0.0f;
        grp.excess[l] = real ? b.resonanceExcess : 0.0f;
        grp.addMask[l] = real && add[l] ? 0xFFFFFFFFu : 0u;
        // One adding voice switches the whole group to the loading variant of LaneWrite; the masks
        // then keep the voices apart.
        anyAdd = anyAdd || (real && add[l]);
    }
    // Doubled layout of the states: left and right of each voice side by side.
    alignas(32) float t[4][2 * W];
    for (int l = 0; l < W; ++l)
        for (int k = 0; k < 4; ++k)
        {
            const bool real = l < count;
            // For voice 1 and the third stage (k = 2), state[2] goes to t[2][2] and state[6] to
            // t[2][3].
            t[k][2 * l] = real ? blocks[l]->state[k] : 0.0f;
            t[k][2 * l + 1] = real ? blocks[l]->state[4 + k] : 0.0f;
        }
    V::F s[2][4];
    // Both registers are loaded even if one will run. The unused one is stored back unchanged,
    // which spares a separate path.
    for (int r = 0; r < 2; ++r)
        for (int k = 0; k < 4; ++k)
            s[r][k] = V::LoadDoubled(t[k] + 2 * P * r);
    // If the real voices fit in the first register, the second would hold padding alone, so its
    // work is skipped. With P = 4, three voices run one register and five run two.
    if (count <= P)
        RunLadderGroupFor<1, Model, Diode>(grp, frames, shaper, s, anyAdd);
    else
        RunLadderGroupFor<2, Model, Diode>(grp, frames, shaper, s, anyAdd);
    for (int r = 0; r < 2; ++r)
        for (int k = 0; k < 4; ++k)
            V::StoreDoubled(t[k] + 2 * P * r, s[r][k]);
    // Copies back the real voices only. Padding lanes share the first block, and writing them back
    // would overwrite that voice's states and position.
    for (int l = 0; l < count; ++l)
    {
        SLadderBlock& b = *blocks[l];
        for (int k = 0; k < 4; ++k)
        {
            b.state[k] = t[k][2 * l];
            b.state[4 + k] = t[k][2 * l + 1];
        }
        // The position is handed back as in the scalar loops; the caller's gain and step remain
        // untouched.
        b.position = grp.position[l];
    }
}

// The entries are positional, so their order must match the loop numbers used to index them. The
// flag has to fit the model: false for those with Run, true for those with Shape. The width tells
// the caller how many voices one call can take.
const SLadderLaneKernels g_ladderKernels = {
    {RunLadderLanes<SLaneInputSaturation, false>, RunLadderLanes<SLaneStageClip, false>,
     RunLadderLanes<SLaneStageSaturation, false>, RunLadderLanes<SLaneDiodeClip, true>,
     RunLadderLanes<SLaneDiodeSaturation, true>},
    V::kWidth};
