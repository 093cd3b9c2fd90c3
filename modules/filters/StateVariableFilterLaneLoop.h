// The state-variable filter's loop over a group of voices, written once over a register type.
// Included inside an unnamed namespace by one file per instruction set (no include guard), after
// the definition of the register operations V:
//   F, I                      float and int registers; kVoices voices per register (two lanes each)
//   kWidth                    compact lanes (one per voice) = 2 x kVoices
//   Set1, Add, Sub, Mul, Div, Min, Max, And, AndNot, Or, Zero
//   LoadC, StoreC             a compact float register from/to kWidth floats
//   LoadCI, StoreCI, AddI, ShiftRight8, ShiftRight1, ToFloat, SameMask   compact ints
//   Gather(table, indexes)    one table read per compact lane
//   Expand(compact floats, r), ExpandReg(compact register, r)   the register r layout: each
//                             voice's value twice
//   LoadFrames(ptrs, r, f), StoreFrames(ptrs, r, f, x)   frame f of the voices of register r
//   ReadShaper(table, x)      a pre-divided shaper table read per lane
// Nothing here calls a function shared with other files, so no code built for one instruction
// set can stand in for another's.

struct SLaneCubic
{
    V::F one = V::Set1(1.0f), three = V::Set1(3.0f), hundredth = V::Set1(0.01f);
    V::F bandLow = V::Set1(-1.0f);
    V::F outLow = V::Set1(-1.0100499f), outHigh = V::Set1(0.99004996f);
    explicit SLaneCubic(const float*, const float*) {}
    V::F Band(V::F x, V::F v) const
    {
        const V::F c = V::Min(one, V::Max(bandLow, x));
        return V::Mul(V::Mul(v, c), V::Sub(one, V::Div(V::Mul(c, c), three)));
    }
    V::F Output(V::F x, V::F e) const
    {
        const V::F z = V::Min(outHigh, V::Max(outLow, x));
        const V::F poly = V::Sub(V::Sub(one, V::Mul(hundredth, z)), V::Div(V::Mul(z, z), three));
        return V::Mul(V::Mul(e, z), poly);
    }
};

struct SLaneTable
{
    const float* band;
    const float* output;
    SLaneTable(const float* b, const float* o) : band(b), output(o) {}
    V::F Band(V::F x, V::F v) const { return V::Mul(v, V::ReadShaper(band, x)); }
    V::F Output(V::F x, V::F e) const { return V::Mul(e, V::ReadShaper(output, x)); }
};

// Per-voice values of a group, compact (one lane per voice) or doubled (two lanes per voice).
struct alignas(32) SLaneGroup
{
    static constexpr int W = V::kWidth;
    const float* in[W];
    float* out[W];
    const float* zdf[W];
    const float* high[W];
    const float* scale[W];
    alignas(32) float resonanceLow[W], resonanceHigh[W], driveTerm[W], bandDrive[W];
    alignas(32) int32_t position[W], step[W];
    alignas(32) float inputGain[W], outDrive[W], wLow[W], wBand[W], wHigh[W], gain[W], gainStep[W];
    alignas(32) uint32_t addMask[W];
    V::F cResonanceLow, cResonanceHigh, cDriveTerm, cBandDrive;  // the same, in registers
};

// Coefficients of every voice at its current table index j (compact). SharedTables: every lane
// reads the same three tables (always so within one instance), read as one gather.
template <bool SharedTables>
inline void LaneCoefficients(const SLaneGroup& grp, V::I j, V::F& g, V::F& kg, V::F& p, V::F& v)
{
    constexpr int W = V::kWidth;
    V::F gz, hp, fs, jj;
    if constexpr (SharedTables)
    {
        gz = V::Gather(grp.zdf[0], j);
        hp = V::Gather(grp.high[0], j);
        fs = V::Gather(grp.scale[0], V::ShiftRight1(j));
        // j x j exactly (j < 2^24), rounded once: the same float as the integer square converted.
        const V::F jf = V::ToFloat(j);
        jj = V::Mul(jf, jf);
    }
    else
    {
        alignas(32) int32_t idx[W];
        alignas(32) float a[W], b[W], c[W], d[W];
        V::StoreCI(idx, j);
        for (int l = 0; l < W; ++l)
        {
            const int32_t k = idx[l];
            a[l] = grp.zdf[l][k];
            b[l] = grp.high[l][k];
            c[l] = grp.scale[l][k >> 1];
            d[l] = static_cast<float>(k * k);
        }
        gz = V::LoadC(a), hp = V::LoadC(b), fs = V::LoadC(c), jj = V::LoadC(d);
    }
    const V::F one = V::Set1(1.0f);
    g = gz;
    const V::F k = V::Sub(V::Set1(2.0f),
                          V::Mul(V::Mul(V::Set1(1.998f), V::Add(grp.cResonanceLow, V::Mul(grp.cResonanceHigh, hp))), fs));
    kg = V::Add(k, g);
    p = V::Div(one, V::Add(one, V::Mul(g, V::Add(g, k))));
    v = V::Div(V::Add(one, V::Mul(grp.cDriveTerm, jj)), grp.cBandDrive);
}

template <int R, class Sat, bool AnyAdd, bool SharedTables>
void RunLaneGroup(SLaneGroup& grp, int frames, const Sat& sat, V::F s1[2], V::F s2[2], V::F e[2])
{
    constexpr int W = V::kWidth;
    grp.cResonanceLow = V::LoadC(grp.resonanceLow);
    grp.cResonanceHigh = V::LoadC(grp.resonanceHigh);
    grp.cDriveTerm = V::LoadC(grp.driveTerm);
    grp.cBandDrive = V::LoadC(grp.bandDrive);
    V::F ig[R], q[R], d[R], wl[R], wb[R], wh[R], es[R], mask[R];
    for (int r = 0; r < R; ++r)
    {
        ig[r] = V::Expand(grp.inputGain, r);
        q[r] = V::Expand(grp.bandDrive, r);
        d[r] = V::Expand(grp.outDrive, r);
        wl[r] = V::Expand(grp.wLow, r);
        wb[r] = V::Expand(grp.wBand, r);
        wh[r] = V::Expand(grp.wHigh, r);
        es[r] = V::Expand(grp.gainStep, r);
        alignas(32) float m[W];
        for (int l = 0; l < W; ++l)
        {
            const uint32_t bits = grp.addMask[l];
            float f;
            __builtin_memcpy(&f, &bits, sizeof(f));
            m[l] = f;
        }
        mask[r] = V::Expand(m, r);
    }
    V::I position = V::LoadCI(grp.position);
    const V::I step = V::LoadCI(grp.step);
    V::I j = V::ShiftRight8(position);
    V::F cg, ckg, cp, cv;
    LaneCoefficients<SharedTables>(grp, j, cg, ckg, cp, cv);
    V::F g[R], kg[R], p[R], v[R];
    for (int r = 0; r < R; ++r)
        g[r] = V::ExpandReg(cg, r), kg[r] = V::ExpandReg(ckg, r), p[r] = V::ExpandReg(cp, r), v[r] = V::ExpandReg(cv, r);
    for (int f = 0; f < frames; ++f)
    {
        // Unrolled, so that the registers' states stay in registers (left as a loop, the baseline
        // build kept them in memory and reloaded them every frame).
#pragma GCC unroll 2
        for (int r = 0; r < R; ++r)
        {
            const V::F x = V::Mul(ig[r], V::LoadFrames(grp.in, r, f));
            const V::F hp = V::Mul(V::Sub(V::Sub(x, V::Mul(kg[r], s1[r])), s2[r]), p[r]);
            const V::F gh = V::Mul(g[r], hp);
            const V::F bp = sat.Band(V::Mul(q[r], V::Add(gh, s1[r])), v[r]);
            s1[r] = V::Add(gh, bp);
            const V::F gb = V::Mul(g[r], bp);
            const V::F lp = V::Add(gb, s2[r]);
            s2[r] = V::Add(lp, gb);
            const V::F y = V::Add(V::Add(V::Mul(wl[r], lp), V::Mul(wb[r], bp)), V::Mul(wh[r], hp));
            V::F value = sat.Output(V::Mul(d[r], y), e[r]);
            if constexpr (AnyAdd)
            {
                const V::F sum = V::Add(V::LoadFrames(grp.out, r, f), value);
                value = V::Or(V::And(mask[r], sum), V::AndNot(mask[r], value));
            }
            V::StoreFrames(grp.out, r, f, value);
            e[r] = V::Add(e[r], es[r]);
        }
        position = V::AddI(position, step);
        const V::I next = V::ShiftRight8(position);
        if (!V::SameMask(next, j))
        {
            j = next;
            LaneCoefficients<SharedTables>(grp, j, cg, ckg, cp, cv);
            for (int r = 0; r < R; ++r)
                g[r] = V::ExpandReg(cg, r), kg[r] = V::ExpandReg(ckg, r), p[r] = V::ExpandReg(cp, r),
                v[r] = V::ExpandReg(cv, r);
        }
    }
    V::StoreCI(grp.position, position);
}

template <int R, class Sat>
void RunLaneGroupFor(SLaneGroup& grp, int frames, const Sat& sat, V::F s1[2], V::F s2[2], V::F e[2], bool anyAdd,
                     bool shared)
{
    if (anyAdd)
        shared ? RunLaneGroup<R, Sat, true, true>(grp, frames, sat, s1, s2, e)
               : RunLaneGroup<R, Sat, true, false>(grp, frames, sat, s1, s2, e);
    else
        shared ? RunLaneGroup<R, Sat, false, true>(grp, frames, sat, s1, s2, e)
               : RunLaneGroup<R, Sat, false, false>(grp, frames, sat, s1, s2, e);
}

// Fills the group from the blocks (padding lanes read silence and write scratch), runs it and
// hands states, position and gain back.
template <class Sat>
void RunLanes(SSvfBlock* const* blocks, const uint8_t* add, int count, const float* bandTable,
              const float* outputTable)
{
    constexpr int W = V::kWidth;
    constexpr int P = V::kVoices;
    static const float silence[2 * kSvfMaxLaneFrames] = {};
    alignas(32) float scratch[2 * kSvfMaxLaneFrames];
    const int frames = blocks[0]->frames;
    SLaneGroup grp;
    bool anyAdd = false;
    for (int l = 0; l < W; ++l)
    {
        const bool real = l < count;
        const SSvfBlock& b = *blocks[real ? l : 0];
        grp.in[l] = real ? b.in : silence;
        grp.out[l] = real ? b.out : scratch;
        grp.zdf[l] = b.zdfGain;
        grp.high[l] = b.highPitch;
        grp.scale[l] = b.feedbackScale;
        grp.resonanceLow[l] = real ? b.resonanceLow : 0.0f;
        grp.resonanceHigh[l] = real ? b.resonanceHigh : 0.0f;
        grp.driveTerm[l] = real ? b.drive * 3.3527614e-10f : 0.0f;
        grp.bandDrive[l] = real ? b.bandDrive : 1.0f;
        grp.position[l] = real ? b.position : 0;
        grp.step[l] = real ? b.positionStep : 0;
        grp.inputGain[l] = real ? b.inputGain : 0.0f;
        grp.outDrive[l] = real ? b.outputDrive : 1.0f;
        grp.wLow[l] = real ? b.wLow : 0.0f;
        grp.wBand[l] = real ? b.wBand : 0.0f;
        grp.wHigh[l] = real ? b.wHigh : 0.0f;
        grp.gain[l] = real ? b.gain : 0.0f;
        grp.gainStep[l] = real ? b.gainStep : 0.0f;
        grp.addMask[l] = real && add[l] ? 0xFFFFFFFFu : 0u;
        anyAdd = anyAdd || (real && add[l]);
    }
    // Doubled layout of the states: left and right of each voice side by side.
    alignas(32) float t1[2 * W], t2[2 * W];
    for (int l = 0; l < W; ++l)
    {
        const bool real = l < count;
        t1[2 * l] = real ? blocks[l]->state[0] : 0.0f;
        t1[2 * l + 1] = real ? blocks[l]->state[2] : 0.0f;
        t2[2 * l] = real ? blocks[l]->state[1] : 0.0f;
        t2[2 * l + 1] = real ? blocks[l]->state[3] : 0.0f;
    }
    V::F s1[2], s2[2], e[2];
    for (int r = 0; r < 2; ++r)
    {
        s1[r] = V::LoadDoubled(t1 + 2 * P * r);
        s2[r] = V::LoadDoubled(t2 + 2 * P * r);
        e[r] = V::Expand(grp.gain, r);
    }
    bool shared = true;
    for (int l = 1; l < W; ++l)
        shared = shared && grp.zdf[l] == grp.zdf[0] && grp.high[l] == grp.high[0] && grp.scale[l] == grp.scale[0];
    const Sat sat(bandTable, outputTable);
    if (count <= P)
        RunLaneGroupFor<1, Sat>(grp, frames, sat, s1, s2, e, anyAdd, shared);
    else
        RunLaneGroupFor<2, Sat>(grp, frames, sat, s1, s2, e, anyAdd, shared);
    alignas(32) float ge[2 * W];
    for (int r = 0; r < 2; ++r)
    {
        V::StoreDoubled(t1 + 2 * P * r, s1[r]);
        V::StoreDoubled(t2 + 2 * P * r, s2[r]);
        V::StoreDoubled(ge + 2 * P * r, e[r]);
    }
    for (int l = 0; l < count; ++l)
    {
        SSvfBlock& b = *blocks[l];
        b.state[0] = t1[2 * l];
        b.state[2] = t1[2 * l + 1];
        b.state[1] = t2[2 * l];
        b.state[3] = t2[2 * l + 1];
        b.position = grp.position[l];
        b.gain = ge[2 * l];
    }
}

void RunCubicLanes(SSvfBlock* const* blocks, const uint8_t* add, int count, const float* band, const float* output)
{
    RunLanes<SLaneCubic>(blocks, add, count, band, output);
}

void RunTableLanes(SSvfBlock* const* blocks, const uint8_t* add, int count, const float* band, const float* output)
{
    RunLanes<SLaneTable>(blocks, add, count, band, output);
}
