// The digital filter's loops over a group of voices, written once over a register type.
// Included inside an unnamed namespace by one file per instruction set (no include guard), after
// the register operations V (FilterLaneRegisters*.h). Nothing here calls a function shared with
// other files, so no code built for one instruction set can stand in for another's.
// The per-frame loops over the registers are unrolled, so that each register's states stay in
// registers (left as loops, the baseline build kept them in memory and reloaded them every frame).

// Per-voice values of a group, compact (one lane per voice).
struct alignas(32) SDigitalLaneGroup
{
    static constexpr int W = V::kWidth;
    const float* in[W];
    float* out[W];
    const float* tan[W];
    alignas(32) float position[W], positionStep[W], q[W];
    alignas(32) float sigma[W], drive[W], gain[W], gainStep[W], threshold[W], attack[W], decay[W], offset[W];
    alignas(32) float fraction[W], row1[W];  // morph: the fraction, and all ones where the row is 1
    alignas(32) float tap10[W], tap20[W], tap11[W], tap21[W];
    alignas(32) uint32_t addMask[W];
    // The dual type: the second filter's cutoff, row and fraction, the routing and the weights.
    alignas(32) float position2[W], positionStep2[W], fraction2[W], row21[W];
    alignas(32) float tap210[W], tap220[W], tap211[W], tap221[W];
    alignas(32) float routing[W], weight1[W], weight2[W];
};

constexpr float kDigitalLaneTop = 8190.0f * 4096.0f;
// The dual type's loop, in the place of a response.
constexpr int kDigitalDualLane = 100;

// The tan table's pair and fraction at every voice's position P (compact), as the one-voice
// loop's prewarped gain reads them.
inline void ReadDigitalLaneTan(const SDigitalLaneGroup& grp, const float* P, float* t0, float* t1, float* f)
{
    for (int l = 0; l < V::kWidth; ++l)
    {
        float xf = P[l] * 4096.0f;
        xf = xf > 0.0f ? (xf < kDigitalLaneTop ? xf : kDigitalLaneTop) : 0.0f;
        const int32_t x = static_cast<int32_t>(xf);
        const int32_t i = x >> 12;
        t0[l] = grp.tan[l][i];
        t1[l] = grp.tan[l][i + 1];
        f[l] = static_cast<float>(x & 4095);
    }
}

// One register's section coefficients for a frame pair, doubled.
struct SDigitalLaneSection
{
    V::F beta, c1, c2, b0, b1, b2;                  // fixed responses
    V::F beta0, beta1, t10, t20, t11, t21, frac;    // morph
};

template <int Response>
struct SDigitalLaneRun
{
    static V::F Run(const SDigitalLaneSection& k, V::F u, V::F& w1, V::F& w2)
    {
        if constexpr (Response == kDigitalMorph)
        {
            const V::F w0 = V::Add(V::Add(u, V::Mul(k.c1, w1)), V::Mul(k.c2, w2));
            const V::F z0 = V::Mul(k.beta0, V::Add(V::Add(w0, V::Mul(k.t10, w1)), V::Mul(k.t20, w2)));
            const V::F z1 = V::Mul(k.beta1, V::Add(V::Add(w0, V::Mul(k.t11, w1)), V::Mul(k.t21, w2)));
            w2 = w1;
            w1 = w0;
            return V::Add(z0, V::Mul(V::Sub(z1, z0), k.frac));
        }
        else
        {
            const V::F w0 = V::Add(V::Add(V::Mul(k.beta, u), V::Mul(k.c1, w1)), V::Mul(k.c2, w2));
            const V::F y = V::Add(V::Add(V::Mul(k.b0, w0), V::Mul(k.b1, w1)), V::Mul(k.b2, w2));
            w2 = w1;
            w1 = w0;
            return y;
        }
    }
};

// One register's states: the section delays, section 1's last output and the last input, per
// lane; the limiter envelope (the same in both lanes of a voice).
struct SDigitalLaneState
{
    V::F w[2][2], section1, previousInput, E;
};

template <int R, int Response, bool Two, bool Shelving, bool AnyAdd>
void RunDigitalGroup(SDigitalLaneGroup& grp, int frames, SDigitalLaneState* st)
{
    constexpr int W = V::kWidth;
    const V::F one = V::Set1(1.0f), ten = V::Set1(10.0f);
    alignas(32) float m[W];
    for (int l = 0; l < W; ++l)
    {
        const uint32_t bits = grp.addMask[l];
        __builtin_memcpy(&m[l], &bits, sizeof(float));
    }
    V::F mask[R], sigma[R], drive[R], g0[R], gs[R], thr[R], att[R], dec[R], off[R], row1[R];
    SDigitalLaneSection k[R] = {};
    for (int r = 0; r < R; ++r)
    {
        mask[r] = V::Expand(m, r);
        sigma[r] = V::Expand(grp.sigma, r), drive[r] = V::Expand(grp.drive, r);
        g0[r] = V::Expand(grp.gain, r), gs[r] = V::Expand(grp.gainStep, r);
        thr[r] = V::Expand(grp.threshold, r), att[r] = V::Expand(grp.attack, r), dec[r] = V::Expand(grp.decay, r);
        off[r] = V::Expand(grp.offset, r);
        if constexpr (Response == kDigitalMorph)
        {
            row1[r] = V::Expand(grp.row1, r);
            k[r].t10 = V::Expand(grp.tap10, r), k[r].t20 = V::Expand(grp.tap20, r);
            k[r].t11 = V::Expand(grp.tap11, r), k[r].t21 = V::Expand(grp.tap21, r);
            k[r].frac = V::Expand(grp.fraction, r);
        }
        else if constexpr (Response == kDigitalLowPass)
            k[r].b0 = one, k[r].b1 = V::Set1(2.0f), k[r].b2 = one;
        else if constexpr (Response == kDigitalBandPass)
            k[r].b0 = one, k[r].b1 = V::Zero(), k[r].b2 = V::Set1(-1.0f);
    }
    const V::F cq = V::LoadC(grp.q), cPos = V::LoadC(grp.position), cStep = V::LoadC(grp.positionStep);
    alignas(32) float P[W], t0[W], t1[W], fr[W];
    for (int f = 0; f < frames; ++f)
    {
        if ((f & 1) == 0)
        {
            const int j = f >> 1;
            const V::F cP = j < 2 ? cPos : V::Add(cPos, V::Mul(V::Set1(static_cast<float>(j - 1)), cStep));
            V::StoreC(P, cP);
            ReadDigitalLaneTan(grp, P, t0, t1, fr);
            const V::F a = V::LoadC(t0);
            const V::F g = V::Add(a, V::Div(V::Mul(V::Sub(V::LoadC(t1), a), V::LoadC(fr)), V::Set1(4096.0f)));
            const V::F g2 = V::Mul(g, g);
            const V::F qg = V::Mul(cq, V::Add(one, g2));
            const V::F a0 = V::Add(qg, g);
            const V::F c1 = V::Div(V::Mul(V::Mul(V::Set1(2.0f), cq), V::Sub(one, g2)), a0);
            const V::F c2 = V::Div(V::Sub(g, qg), a0);
            V::F beta = one, b0 = one, b1 = one, beta1 = one, beta2 = one;
            if constexpr (Response == kDigitalLowPass || Response == kDigitalMorph)
                beta = V::Div(V::Mul(cq, g2), a0);
            if constexpr (Response == kDigitalBandPass)
                beta = V::Div(g, a0);
            if constexpr (Response == kDigitalBandReject)
            {
                b0 = V::Div(qg, a0);
                b1 = V::Div(V::Mul(V::Mul(V::Set1(-2.0f), cq), V::Sub(one, g2)), a0);
            }
            if constexpr (Response == kDigitalMorph)
            {
                beta1 = V::Div(g, a0);
                beta2 = V::Div(cq, a0);
            }
#pragma GCC unroll 2
            for (int r = 0; r < R; ++r)
            {
                k[r].c1 = V::ExpandReg(c1, r);
                k[r].c2 = V::ExpandReg(c2, r);
                if constexpr (Response == kDigitalMorph)
                {
                    const V::F r0 = V::ExpandReg(beta, r), r1 = V::ExpandReg(beta1, r), r2 = V::ExpandReg(beta2, r);
                    k[r].beta0 = V::Select(row1[r], r1, r0);
                    k[r].beta1 = V::Select(row1[r], r2, r1);
                }
                else
                {
                    k[r].beta = V::ExpandReg(beta, r);
                    if constexpr (Response == kDigitalBandReject)
                        k[r].b0 = V::ExpandReg(b0, r), k[r].b1 = V::ExpandReg(b1, r), k[r].b2 = k[r].b0;
                }
            }
        }
        const bool offsetFrame = Response == kDigitalBandReject && f > 0 && (f & 3) == 0;
        const V::F fi = V::Set1(static_cast<float>(f));
#pragma GCC unroll 2
        for (int r = 0; r < R; ++r)
        {
            SDigitalLaneState& s = st[r];
            const V::F u = V::Add(V::Mul(sigma[r], V::LoadFrames(grp.in, r, f)), offsetFrame ? off[r] : V::Zero());
            V::F y, dry;
            if constexpr (Two)
            {
                const V::F out2 = SDigitalLaneRun<Response>::Run(k[r], s.section1, s.w[1][0], s.w[1][1]);
                s.section1 = SDigitalLaneRun<Response>::Run(k[r], u, s.w[0][0], s.w[0][1]);
                y = V::Mul(drive[r], out2);
                dry = s.previousInput;
                s.previousInput = u;
            }
            else
            {
                y = V::Mul(drive[r], SDigitalLaneRun<Response>::Run(k[r], u, s.w[0][0], s.w[0][1]));
                dry = u;
            }
            // The limiter follows both channels of the voice: left plus right in each lane.
            const V::F ay = V::Abs(y);
            const V::F sum = V::Add(ay, V::SwapPairs(ay));
            const V::F decayed = V::Add(V::Mul(dec[r], s.E), V::Mul(V::Sub(one, dec[r]), sum));
            const V::F attacked = V::Add(V::Mul(att[r], s.E), V::Mul(V::Sub(one, att[r]), sum));
            s.E = V::Select(V::GreaterEqual(s.E, sum), decayed, attacked);
            const V::F lambda = V::Select(V::Greater(s.E, thr[r]), V::Div(thr[r], s.E), one);
            const V::F a = V::Add(g0[r], V::Mul(fi, gs[r]));
            V::F v = V::Mul(V::Mul(V::Mul(ten, a), lambda), y);
            if constexpr (Shelving)
                v = V::Add(v, V::Mul(ten, dry));
            if constexpr (AnyAdd)
            {
                const V::F o = V::Add(V::LoadFrames(grp.out, r, f), v);
                v = V::Select(mask[r], o, v);
            }
            V::StoreFrames(grp.out, r, f, v);
        }
    }
}

// The high-pass: the section recursion and its output in double precision, as the one-voice
// loop runs them; the coefficients, the input, section 1's stored output and the output stage in
// single precision. The delays are widened at the start and rounded back at the end of the block.
template <int R, bool Two, bool Shelving, bool AnyAdd>
void RunDigitalHighPassGroup(SDigitalLaneGroup& grp, int frames, SDigitalLaneState* st)
{
    constexpr int W = V::kWidth;
    const V::F one = V::Set1(1.0f), ten = V::Set1(10.0f);
    const V::D minusTwo = V::Widen(V::Set1(-2.0f));
    alignas(32) float m[W];
    for (int l = 0; l < W; ++l)
    {
        const uint32_t bits = grp.addMask[l];
        __builtin_memcpy(&m[l], &bits, sizeof(float));
    }
    // All set before the first frame (the coefficients at frame 0); zeroed only to tell the compiler.
    V::F mask[R] = {}, sigma[R] = {}, g0[R] = {}, gs[R] = {}, thr[R] = {}, att[R] = {}, dec[R] = {};
    V::D drive[R] = {}, w[R][2][2] = {};
    V::D beta[R] = {}, c1[R] = {}, c2[R] = {};
    for (int r = 0; r < R; ++r)
    {
        mask[r] = V::Expand(m, r);
        sigma[r] = V::Expand(grp.sigma, r), drive[r] = V::Widen(V::Expand(grp.drive, r));
        g0[r] = V::Expand(grp.gain, r), gs[r] = V::Expand(grp.gainStep, r);
        thr[r] = V::Expand(grp.threshold, r), att[r] = V::Expand(grp.attack, r), dec[r] = V::Expand(grp.decay, r);
        for (int s = 0; s < 2; ++s)
            for (int k = 0; k < 2; ++k)
                w[r][s][k] = V::Widen(st[r].w[s][k]);
    }
    // One section: w0 = beta u + c1 w1 + c2 w2, y = w0 - 2 w1 + w2 (the taps 1 and 1 leave a
    // value unchanged, so they are not multiplied).
    const auto section = [&](int r, V::D u, V::D& w1, V::D& w2) {
        const V::D w0 = V::Add(V::Add(V::Mul(beta[r], u), V::Mul(c1[r], w1)), V::Mul(c2[r], w2));
        const V::D y = V::Add(V::Add(w0, V::Mul(minusTwo, w1)), w2);
        w2 = w1;
        w1 = w0;
        return y;
    };
    const V::F cq = V::LoadC(grp.q), cPos = V::LoadC(grp.position), cStep = V::LoadC(grp.positionStep);
    alignas(32) float P[W], t0[W], t1[W], fr[W];
    for (int f = 0; f < frames; ++f)
    {
        if ((f & 1) == 0)
        {
            const int j = f >> 1;
            const V::F cP = j < 2 ? cPos : V::Add(cPos, V::Mul(V::Set1(static_cast<float>(j - 1)), cStep));
            V::StoreC(P, cP);
            ReadDigitalLaneTan(grp, P, t0, t1, fr);
            const V::F a = V::LoadC(t0);
            const V::F g = V::Add(a, V::Div(V::Mul(V::Sub(V::LoadC(t1), a), V::LoadC(fr)), V::Set1(4096.0f)));
            const V::F g2 = V::Mul(g, g);
            const V::F qg = V::Mul(cq, V::Add(one, g2));
            const V::F a0 = V::Add(qg, g);
            const V::F cc1 = V::Div(V::Mul(V::Mul(V::Set1(2.0f), cq), V::Sub(one, g2)), a0);
            const V::F cc2 = V::Div(V::Sub(g, qg), a0);
            const V::F cbeta = V::Div(cq, a0);
#pragma GCC unroll 2
            for (int r = 0; r < R; ++r)
            {
                c1[r] = V::Widen(V::ExpandReg(cc1, r));
                c2[r] = V::Widen(V::ExpandReg(cc2, r));
                beta[r] = V::Widen(V::ExpandReg(cbeta, r));
            }
        }
        const V::F fi = V::Set1(static_cast<float>(f));
#pragma GCC unroll 2
        for (int r = 0; r < R; ++r)
        {
            SDigitalLaneState& s = st[r];
            // The one-voice loop adds its (zero) offset here too: -0 becomes +0.
            const V::F u = V::Add(V::Mul(sigma[r], V::LoadFrames(grp.in, r, f)), V::Zero());
            V::F y, dry;
            if constexpr (Two)
            {
                const V::D out2 = section(r, V::Widen(s.section1), w[r][1][0], w[r][1][1]);
                s.section1 = V::Narrow(section(r, V::Widen(u), w[r][0][0], w[r][0][1]));
                y = V::Narrow(V::Mul(drive[r], out2));
                dry = s.previousInput;
                s.previousInput = u;
            }
            else
            {
                y = V::Narrow(V::Mul(drive[r], section(r, V::Widen(u), w[r][0][0], w[r][0][1])));
                dry = u;
            }
            const V::F ay = V::Abs(y);
            const V::F sum = V::Add(ay, V::SwapPairs(ay));
            const V::F decayed = V::Add(V::Mul(dec[r], s.E), V::Mul(V::Sub(one, dec[r]), sum));
            const V::F attacked = V::Add(V::Mul(att[r], s.E), V::Mul(V::Sub(one, att[r]), sum));
            s.E = V::Select(V::GreaterEqual(s.E, sum), decayed, attacked);
            const V::F lambda = V::Select(V::Greater(s.E, thr[r]), V::Div(thr[r], s.E), one);
            const V::F a = V::Add(g0[r], V::Mul(fi, gs[r]));
            V::F v = V::Mul(V::Mul(V::Mul(ten, a), lambda), y);
            if constexpr (Shelving)
                v = V::Add(v, V::Mul(ten, dry));
            if constexpr (AnyAdd)
            {
                const V::F o = V::Add(V::LoadFrames(grp.out, r, f), v);
                v = V::Select(mask[r], o, v);
            }
            V::StoreFrames(grp.out, r, f, v);
        }
    }
    for (int r = 0; r < R; ++r)
        for (int s = 0; s < 2; ++s)
            for (int k = 0; k < 2; ++k)
                st[r].w[s][k] = V::Narrow(w[r][s][k]);
}

// A morph section's recursion and its two rows' output gains at every voice's position P
// (compact), as the one-voice loop's morph coefficients give them.
inline void DigitalLaneMorphAt(const SDigitalLaneGroup& grp, V::F cq, V::F cP, V::F& c1, V::F& c2, V::F beta[3])
{
    constexpr int W = V::kWidth;
    alignas(32) float P[W], t0[W], t1[W], fr[W];
    V::StoreC(P, cP);
    ReadDigitalLaneTan(grp, P, t0, t1, fr);
    const V::F one = V::Set1(1.0f);
    const V::F a = V::LoadC(t0);
    const V::F g = V::Add(a, V::Div(V::Mul(V::Sub(V::LoadC(t1), a), V::LoadC(fr)), V::Set1(4096.0f)));
    const V::F g2 = V::Mul(g, g);
    const V::F qg = V::Mul(cq, V::Add(one, g2));
    const V::F a0 = V::Add(qg, g);
    c1 = V::Div(V::Mul(V::Mul(V::Set1(2.0f), cq), V::Sub(one, g2)), a0);
    c2 = V::Div(V::Sub(g, qg), a0);
    beta[0] = V::Div(V::Mul(cq, g2), a0);
    beta[1] = V::Div(g, a0);
    beta[2] = V::Div(cq, a0);
}

// The dual type: two morph sections, parallel to serial by the routing, one frame apart.
template <int R, bool AnyAdd>
void RunDigitalDualGroup(SDigitalLaneGroup& grp, int frames, SDigitalLaneState* st)
{
    constexpr int W = V::kWidth;
    const V::F one = V::Set1(1.0f), ten = V::Set1(10.0f);
    alignas(32) float m[W];
    for (int l = 0; l < W; ++l)
    {
        const uint32_t bits = grp.addMask[l];
        __builtin_memcpy(&m[l], &bits, sizeof(float));
    }
    V::F mask[R], sigma[R], drive[R], g0[R], gs[R], thr[R], att[R], dec[R], rho[R], omr[R], wt1[R], wt2[R];
    V::F rowA[R], rowB[R];
    SDigitalLaneSection k1[R] = {}, k2[R] = {};
    for (int r = 0; r < R; ++r)
    {
        mask[r] = V::Expand(m, r);
        sigma[r] = V::Expand(grp.sigma, r), drive[r] = V::Expand(grp.drive, r);
        g0[r] = V::Expand(grp.gain, r), gs[r] = V::Expand(grp.gainStep, r);
        thr[r] = V::Expand(grp.threshold, r), att[r] = V::Expand(grp.attack, r), dec[r] = V::Expand(grp.decay, r);
        rho[r] = V::Expand(grp.routing, r);
        omr[r] = V::Sub(one, rho[r]);
        wt1[r] = V::Expand(grp.weight1, r), wt2[r] = V::Expand(grp.weight2, r);
        rowA[r] = V::Expand(grp.row1, r), rowB[r] = V::Expand(grp.row21, r);
        k1[r].t10 = V::Expand(grp.tap10, r), k1[r].t20 = V::Expand(grp.tap20, r);
        k1[r].t11 = V::Expand(grp.tap11, r), k1[r].t21 = V::Expand(grp.tap21, r);
        k1[r].frac = V::Expand(grp.fraction, r);
        k2[r].t10 = V::Expand(grp.tap210, r), k2[r].t20 = V::Expand(grp.tap220, r);
        k2[r].t11 = V::Expand(grp.tap211, r), k2[r].t21 = V::Expand(grp.tap221, r);
        k2[r].frac = V::Expand(grp.fraction2, r);
    }
    const V::F cq = V::LoadC(grp.q);
    const V::F cPos = V::LoadC(grp.position), cStep = V::LoadC(grp.positionStep);
    const V::F cPos2 = V::LoadC(grp.position2), cStep2 = V::LoadC(grp.positionStep2);
    for (int f = 0; f < frames; ++f)
    {
        if ((f & 1) == 0)
        {
            const int j = f >> 1;
            const V::F jj = V::Set1(static_cast<float>(j - 1));
            const V::F P = j < 2 ? cPos : V::Add(cPos, V::Mul(jj, cStep));
            const V::F P2 = j < 2 ? cPos2 : V::Add(cPos2, V::Mul(jj, cStep2));
            V::F c1, c2, beta[3], d1, d2, delta[3];
            DigitalLaneMorphAt(grp, cq, P, c1, c2, beta);
            DigitalLaneMorphAt(grp, cq, P2, d1, d2, delta);
#pragma GCC unroll 2
            for (int r = 0; r < R; ++r)
            {
                k1[r].c1 = V::ExpandReg(c1, r), k1[r].c2 = V::ExpandReg(c2, r);
                const V::F b0 = V::ExpandReg(beta[0], r), b1 = V::ExpandReg(beta[1], r), b2 = V::ExpandReg(beta[2], r);
                k1[r].beta0 = V::Select(rowA[r], b1, b0);
                k1[r].beta1 = V::Select(rowA[r], b2, b1);
                k2[r].c1 = V::ExpandReg(d1, r), k2[r].c2 = V::ExpandReg(d2, r);
                const V::F e0 = V::ExpandReg(delta[0], r), e1 = V::ExpandReg(delta[1], r), e2 = V::ExpandReg(delta[2], r);
                k2[r].beta0 = V::Select(rowB[r], e1, e0);
                k2[r].beta1 = V::Select(rowB[r], e2, e1);
            }
        }
        const V::F fi = V::Set1(static_cast<float>(f));
#pragma GCC unroll 2
        for (int r = 0; r < R; ++r)
        {
            SDigitalLaneState& s = st[r];
            const V::F u = V::Mul(sigma[r], V::LoadFrames(grp.in, r, f));
            const V::F F1 = V::Mul(wt1[r], SDigitalLaneRun<kDigitalMorph>::Run(k1[r], u, s.w[0][0], s.w[0][1]));
            const V::F F1prev = s.section1;
            const V::F v = V::Add(V::Mul(omr[r], s.previousInput), V::Mul(rho[r], F1prev));
            const V::F y2 = SDigitalLaneRun<kDigitalMorph>::Run(k2[r], v, s.w[1][0], s.w[1][1]);
            const V::F y = V::Mul(drive[r], V::Add(V::Mul(wt2[r], y2), V::Mul(omr[r], F1prev)));
            s.section1 = F1;
            s.previousInput = u;
            const V::F ay = V::Abs(y);
            const V::F sum = V::Add(ay, V::SwapPairs(ay));
            const V::F decayed = V::Add(V::Mul(dec[r], s.E), V::Mul(V::Sub(one, dec[r]), sum));
            const V::F attacked = V::Add(V::Mul(att[r], s.E), V::Mul(V::Sub(one, att[r]), sum));
            s.E = V::Select(V::GreaterEqual(s.E, sum), decayed, attacked);
            const V::F lambda = V::Select(V::Greater(s.E, thr[r]), V::Div(thr[r], s.E), one);
            const V::F a = V::Add(g0[r], V::Mul(fi, gs[r]));
            V::F out = V::Mul(V::Mul(V::Mul(ten, a), lambda), y);
            if constexpr (AnyAdd)
            {
                const V::F o = V::Add(V::LoadFrames(grp.out, r, f), out);
                out = V::Select(mask[r], o, out);
            }
            V::StoreFrames(grp.out, r, f, out);
        }
    }
}

// Fills the group from the blocks (padding lanes read silence and write scratch), runs it and
// hands the channel states and envelopes back.
template <int Response, bool Two, bool Shelving>
void RunDigitalLanes(SDigitalBlock* const* blocks, const uint8_t* add, int count)
{
    constexpr int W = V::kWidth;
    constexpr int P = V::kVoices;
    static const float silence[2 * kDigitalMaxLaneFrames] = {};
    alignas(32) float scratch[2 * kDigitalMaxLaneFrames];
    static const float kTap1[3] = {2.0f, 0.0f, -2.0f};
    static const float kTap2[3] = {1.0f, -1.0f, 1.0f};
    const int frames = blocks[0]->frames & ~3;
    SDigitalLaneGroup grp;
    bool anyAdd = false;
    for (int l = 0; l < W; ++l)
    {
        const bool real = l < count;
        const SDigitalBlock& b = *blocks[real ? l : 0];
        grp.in[l] = real ? b.in : silence;
        grp.out[l] = real ? b.out : scratch;
        grp.tan[l] = b.tanTable;
        grp.position[l] = real ? b.position : 0.0f;
        grp.positionStep[l] = real ? b.positionStep : 0.0f;
        grp.q[l] = b.q;
        grp.sigma[l] = real ? b.sigma : 0.0f;
        grp.drive[l] = real ? b.drive : 1.0f;
        grp.gain[l] = real ? b.gain : 0.0f;
        grp.gainStep[l] = real ? b.gainStep : 0.0f;
        grp.threshold[l] = b.threshold;
        grp.attack[l] = b.attack;
        grp.decay[l] = b.decay;
        grp.offset[l] = real ? b.denormalOffset : 0.0f;
        const int row = b.row == 1 ? 1 : 0;
        const uint32_t ones = row == 1 ? 0xFFFFFFFFu : 0u;
        __builtin_memcpy(&grp.row1[l], &ones, sizeof(float));
        grp.fraction[l] = b.fraction;
        grp.tap10[l] = kTap1[row], grp.tap20[l] = kTap2[row];
        grp.tap11[l] = kTap1[row + 1], grp.tap21[l] = kTap2[row + 1];
        const int row2 = b.row2 == 1 ? 1 : 0;
        const uint32_t ones2 = row2 == 1 ? 0xFFFFFFFFu : 0u;
        __builtin_memcpy(&grp.row21[l], &ones2, sizeof(float));
        grp.fraction2[l] = b.fraction2;
        grp.tap210[l] = kTap1[row2], grp.tap220[l] = kTap2[row2];
        grp.tap211[l] = kTap1[row2 + 1], grp.tap221[l] = kTap2[row2 + 1];
        grp.position2[l] = real ? b.position2 : 0.0f;
        grp.positionStep2[l] = real ? b.positionStep2 : 0.0f;
        grp.routing[l] = real ? b.routing : 0.0f;
        grp.weight1[l] = real ? b.weight1 : 0.0f;
        grp.weight2[l] = real ? b.weight2 : 0.0f;
        grp.addMask[l] = real && add[l] ? 0xFFFFFFFFu : 0u;
        anyAdd = anyAdd || (real && add[l]);
    }
    // Doubled layout of the states: left and right of each voice side by side.
    alignas(32) float t[7][2 * W];
    for (int l = 0; l < W; ++l)
        for (int c = 0; c < 2; ++c)
        {
            const bool real = l < count;
            const SDigitalChannelState* q = real ? &blocks[l]->channels[c] : nullptr;
            t[0][2 * l + c] = q ? q->w[0][0] : 0.0f;
            t[1][2 * l + c] = q ? q->w[0][1] : 0.0f;
            t[2][2 * l + c] = q ? q->w[1][0] : 0.0f;
            t[3][2 * l + c] = q ? q->w[1][1] : 0.0f;
            t[4][2 * l + c] = q ? q->section1 : 0.0f;
            t[5][2 * l + c] = q ? q->previousInput : 0.0f;
            t[6][2 * l + c] = real ? *blocks[l]->envelope : 0.0f;
        }
    SDigitalLaneState st[2];
    for (int r = 0; r < 2; ++r)
    {
        const int o = 2 * P * r;
        st[r].w[0][0] = V::LoadDoubled(t[0] + o), st[r].w[0][1] = V::LoadDoubled(t[1] + o);
        st[r].w[1][0] = V::LoadDoubled(t[2] + o), st[r].w[1][1] = V::LoadDoubled(t[3] + o);
        st[r].section1 = V::LoadDoubled(t[4] + o), st[r].previousInput = V::LoadDoubled(t[5] + o);
        st[r].E = V::LoadDoubled(t[6] + o);
    }
    if constexpr (Response == kDigitalDualLane)
    {
        if (count <= P)
            anyAdd ? RunDigitalDualGroup<1, true>(grp, frames, st) : RunDigitalDualGroup<1, false>(grp, frames, st);
        else
            anyAdd ? RunDigitalDualGroup<2, true>(grp, frames, st) : RunDigitalDualGroup<2, false>(grp, frames, st);
    }
    else if constexpr (Response == kDigitalHighPass)
    {
        if (count <= P)
            anyAdd ? RunDigitalHighPassGroup<1, Two, Shelving, true>(grp, frames, st)
                   : RunDigitalHighPassGroup<1, Two, Shelving, false>(grp, frames, st);
        else
            anyAdd ? RunDigitalHighPassGroup<2, Two, Shelving, true>(grp, frames, st)
                   : RunDigitalHighPassGroup<2, Two, Shelving, false>(grp, frames, st);
    }
    else if (count <= P)
        anyAdd ? RunDigitalGroup<1, Response, Two, Shelving, true>(grp, frames, st)
               : RunDigitalGroup<1, Response, Two, Shelving, false>(grp, frames, st);
    else
        anyAdd ? RunDigitalGroup<2, Response, Two, Shelving, true>(grp, frames, st)
               : RunDigitalGroup<2, Response, Two, Shelving, false>(grp, frames, st);
    for (int r = 0; r < 2; ++r)
    {
        const int o = 2 * P * r;
        V::StoreDoubled(t[0] + o, st[r].w[0][0]), V::StoreDoubled(t[1] + o, st[r].w[0][1]);
        V::StoreDoubled(t[2] + o, st[r].w[1][0]), V::StoreDoubled(t[3] + o, st[r].w[1][1]);
        V::StoreDoubled(t[4] + o, st[r].section1), V::StoreDoubled(t[5] + o, st[r].previousInput);
        V::StoreDoubled(t[6] + o, st[r].E);
    }
    for (int l = 0; l < count; ++l)
    {
        for (int c = 0; c < 2; ++c)
        {
            SDigitalChannelState& q = blocks[l]->channels[c];
            q.w[0][0] = t[0][2 * l + c], q.w[0][1] = t[1][2 * l + c];
            q.w[1][0] = t[2][2 * l + c], q.w[1][1] = t[3][2 * l + c];
            q.section1 = t[4][2 * l + c], q.previousInput = t[5][2 * l + c];
        }
        *blocks[l]->envelope = t[6][2 * l];  // the left lane's: both lanes follow the same sum
    }
}

const SDigitalLaneKernels g_digitalKernels = {
    {RunDigitalLanes<kDigitalLowPass, false, false>, RunDigitalLanes<kDigitalLowPass, false, true>,
     RunDigitalLanes<kDigitalLowPass, true, false>, RunDigitalLanes<kDigitalLowPass, true, true>,
     RunDigitalLanes<kDigitalHighPass, false, false>, RunDigitalLanes<kDigitalHighPass, false, true>,
     RunDigitalLanes<kDigitalHighPass, true, false>, RunDigitalLanes<kDigitalHighPass, true, true>,
     RunDigitalLanes<kDigitalBandPass, false, false>, RunDigitalLanes<kDigitalBandPass, false, true>,
     RunDigitalLanes<kDigitalBandPass, true, false>, RunDigitalLanes<kDigitalBandPass, true, true>,
     RunDigitalLanes<kDigitalBandReject, false, false>, RunDigitalLanes<kDigitalBandReject, false, true>,
     RunDigitalLanes<kDigitalBandReject, true, false>, RunDigitalLanes<kDigitalBandReject, true, true>,
     RunDigitalLanes<kDigitalMorph, false, false>, RunDigitalLanes<kDigitalMorph, true, false>,
     RunDigitalLanes<kDigitalDualLane, true, false>},
    V::kWidth};
