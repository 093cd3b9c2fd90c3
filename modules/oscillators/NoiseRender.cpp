/*
 * Renders one block of noise for a voice by pulling a sample from a colour source, passing it
 * through a tone filter, combining it with an optional amplitude input and handing it to a sink
 * that writes or adds it. The run-time settings are resolved in steps, colour first, then tone,
 * then output form, so the innermost loop is a template without those branches. Generator and
 * filter memory is copied from the voice state before the loop and stored back after it, which
 * makes consecutive blocks join without a break. Oscillator and modulator share this path and
 * differ by a template flag and their sink.
 */
#include "modules/oscillators/NoiseRender.h"
#include "dsp/SampledNoise.h"
#include "foundation/Numeric.h"
#include "foundation/Random.h"
#include "modules/oscillators/BasicOscillatorKernels.h"
#include "modules/oscillators/OscillatorMath.h"
#include <cmath>
#include <type_traits>

int32_t NoiseTanEntry(float v)
{
    // Written as a negated comparison so that not-a-number lands here too, along with zero and
    // negative values.
    if (!(v > 0.0f))
        return 0;
    if (v >= 1.0f)
        return 8192;
    // A control of 0.5 gives entry 4096, and the largest value below 1 still gives 8191, so the
    // result stays inside the 8193 entries.
    return TruncToInt(v * 8192.0f);
}

float RecordedNoiseStep(int32_t internalRate)
{
    // Whole division: 96000 gives 2 and a step of 0.5, 48000 gives 1 and a step of 1, and 22050
    // gives 0, which the next line turns into a step of 1.
    const int32_t d = internalRate / 44100;
    return d >= 1 ? 1.0f / static_cast<float>(d) : 1.0f;
}

namespace
{
// Bilinear one-pole section: a = (1 - g)/(1 + g); v = x + a s; low-pass (v + s) g/(1 + g),
// high-pass (v - s)/(1 + g); then s = v.
struct SOnePole
{
    float a, lowGain, highGain;
    // With g = 1 the pole a is 0 and both gains are 0.5, so the low-pass averages the last two
    // inputs and the high-pass takes half their difference.
    explicit SOnePole(float g) : a((1.0f - g) / (1.0f + g)), lowGain(g / (1.0f + g)), highGain(1.0f / (1.0f + g)) {}
    SOnePole(float a_, float low, float high) : a(a_), lowGain(low), highGain(high) {}
    // The modulator forms its coefficients in double precision.
    static SOnePole Double(float g)
    {
        const double k = g;
        return SOnePole(static_cast<float>((1.0 - k) / (1.0 + k)), static_cast<float>(k / (1.0 + k)),
                        static_cast<float>(1.0 / (1.0 + k)));
    }
    float LowPass(float x, float& s) const
    {
        const float v = x + a * s;
        // The output needs both the new v and the previous s, so s may be replaced only
        // afterwards.
        const float y = (v + s) * lowGain;
        s = v;
        return y;
    }
    float HighPass(float x, float& s) const
    {
        const float v = x + a * s;
        const float y = (v - s) * highGain;
        s = v;
        return y;
    }
};

inline float NextWhite(uint32_t& x)
{
    x = NextRandomState(x);
    // Keeps the upper 16 bits as a signed number, -32768 to 32767; the low bits of such a
    // generator repeat with short periods.
    return static_cast<float>(static_cast<int32_t>(x) >> 16);
}

// Colours.
struct SWhite
{
    uint32_t x;
    float Next() { return NextWhite(x) * (1.0f / 32768.0f); }
};

template <bool Blue>
struct SBank
{
    static constexpr bool kBlue = Blue;
    uint32_t x;
    float s[6];
    float a[6], b[6];
    float u = 0.0f; // the white value before the bank, for the modulator's blue band-reject
    float Next()
    {
        // Stored in a member because the modulator's blue band-reject reads this same frame's
        // white value after the bank has run.
        u = NextWhite(x) * (1.0f / 16384.0f);
        float c = 0.0f;
        for (int k = 0; k < 6; ++k)
        {
            const float next = s[k] * a[k] + u;
            // The sum of old and new state forms a low-pass section, the difference a high-pass
            // one, as in SOnePole; the section gain is already inside b.
            c += (Blue ? next - s[k] : s[k] + next) * b[k];
            s[k] = next;
        }
        return c;
    }
};

template <bool High>
struct SColourFilter
{
    uint32_t x;
    SOnePole f;
    float s;
    float Next()
    {
        if constexpr (High)
            return f.HighPass(NextWhite(x) * (1.0f / 16384.0f), s);
        else
            return f.LowPass(NextWhite(x) * (1.0f / 8192.0f), s);
    }
};

// The oscillators read a new segment when the position meets the segment end exactly, the
// modulator when it reaches or passes it.
template <bool AtOrPastEnd>
struct SRecorded
{
    SSampledNoise* definition;
    const float* t;
    int32_t length;
    float q, end, step;
    uint32_t random;
    // Not-a-number fails both comparisons and becomes 0 as well, so a position that passed through
    // here can index the table.
    float Sane(float p) const { return p >= 0.0f && p < static_cast<float>(length) ? p : 0.0f; }
    float Next()
    {
        // Position in 1/256 sample: q = 10.75 gives i = 2752, sample k = 10 and a fraction of
        // 192/256 = 0.75 towards sample 11.
        const int32_t i = TruncToInt(q * 256.0f);
        const int32_t k = i >> 8;
        // The last sample's successor is the first.
        const int32_t k1 = k + 1 < length ? k + 1 : 0;
        const float c = t[k] + (t[k1] - t[k]) * (static_cast<float>(i & 255) * (1.0f / 256.0f));
        q += step;
        if (AtOrPastEnd ? q >= end : q == end)
        {
            ReadNoisePair(definition, random, q, end);
            // The new position indexes the table on the next call, so it is checked against the
            // length first.
            q = Sane(q);
        }
        else if (q >= static_cast<float>(length))
        {
            // Catches an oscillator position that passed its segment end without meeting it
            // exactly: at the end of the table it goes back to the first crossing.
            q = Sane(static_cast<float>(definition->crossings[0]));
        }
        return c;
    }
};

// Still runs through the tone filter and output form, so filter memory rings out and a mixed-in
// amplitude input stays audible.
struct SSilentColour
{
    static float Next() { return 0.0f; }
};

// Tone filters.
struct SLowPassTone
{
    SOnePole n;
    float Apply(float c, float& s1, float&) const { return n.LowPass(c, s1); }
};
struct SHighPassTone
{
    SOnePole n;
    float Apply(float c, float& s1, float&) const { return n.HighPass(c, s1); }
};
struct SLowShelfTone
{
    SOnePole n;
    float dm1;
    // Adding dm1 times the low-pass gives lows a gain of 1 + dm1 and leaves highs near 1; the high
    // shelf mirrors this.
    float Apply(float c, float& s1, float&) const { return c + dm1 * n.LowPass(c, s1); }
};
struct SHighShelfTone
{
    SOnePole n;
    float dm1;
    float Apply(float c, float& s1, float&) const { return c + dm1 * n.HighPass(c, s1); }
};
struct SBandPassTone
{
    SOnePole n, r;
    // Two sections in series: s1 belongs to the pole set by the tone, s2 to the one set by the
    // amount.
    float Apply(float c, float& s1, float& s2) const { return r.HighPass(n.LowPass(c, s1), s2); }
};
struct SBandRejectTone
{
    SOnePole n, r;
    float Apply(float c, float& s1, float& s2) const
    {
        // The sections run side by side on the same input and are summed, which leaves the gap
        // between them.
        const float h = n.HighPass(c, s1);
        return h + r.LowPass(c, s2);
    }
};
// The modulator's white band-reject: high-pass at the amount, low-pass at the tone.
struct SBandRejectSwappedTone
{
    SOnePole n, r;
    float Apply(float c, float& s1, float& s2) const
    {
        const float h = r.HighPass(c, s2);
        return h + n.LowPass(c, s1);
    }
};
// The modulator's blue band-reject: its high-pass takes the white value before the bank.
struct SBandRejectWhiteHighTone
{
    SOnePole n, r;
    const float* white;
    float Apply(float c, float& s1, float& s2) const
    {
        // The loop calls the colour's Next before this, so the pointer yields the current frame's
        // value.
        const float h = n.HighPass(*white, s1);
        return h + r.LowPass(c, s2);
    }
};

// Output forms.
struct SPlainOutput
{
    static float Apply(float y, const float*) { return y; }
    void Advance() {}
};
struct SRingOutput
{
    // Channels of 0.5 and 0.25 scale y by 0.375.
    static float Apply(float y, const float* a) { return y * (a[0] + a[1]) * 0.5f; }
    void Advance() {}
};
struct SMixOutput
{
    float level, step, scale;
    float Apply(float y, const float* a) const { return y * level + (a[0] + a[1]) * scale; }
    void Advance() { level += step; }
};

// Sink: the oscillators' stereo gains or the modulator's level and offset (the table path's forms).
template <bool Add, class Colour, class Tone, class Output, class Sink>
void Loop(Colour& colour, const Tone& tone, Output& output, const float* input, SNoiseVoiceState& st, float* out,
          int32_t frames, Sink sink)
{
    // Local copies for the loop; they must be stored back below or the filters would restart from
    // old memory in the next block.
    float s1 = st.filter1, s2 = st.filter2;
    for (int32_t i = 0; i < frames; ++i)
    {
        // The plain form has no input, and the test avoids offsetting a null pointer.
        const float z = output.Apply(tone.Apply(colour.Next(), s1, s2), input ? input + 2 * i : nullptr);
        output.Advance();
        sink.template Write<Add>(out + 2 * i, z);
    }
    st.filter1 = s1;
    st.filter2 = s2;
}

template <class Colour, class Tone, class Sink>
void ChooseOutput(Colour& colour, const Tone& tone, SNoiseVoiceState& st, float* out, int32_t frames, bool add,
                  const Sink& g, const SNoiseAmplitudeInput* am)
{
    // Turns the run-time add flag into a template argument once per block; the sink goes to the
    // loop by value, so the caller's copy stays unchanged.
    auto run = [&](auto& output, const float* input) {
        if (add)
            Loop<true>(colour, tone, output, input, st, out, frames, g);
        else
            Loop<false>(colour, tone, output, input, st, out, frames, g);
    };
    if (!am || !am->input)
    {
        SPlainOutput o;
        run(o, nullptr);
    }
    else if (am->ring)
    {
        SRingOutput o;
        run(o, am->input);
    }
    else
    {
        SMixOutput o{am->level, am->levelStep, am->mixScale};
        run(o, am->input);
    }
}

template <bool Modulator, class Colour, class Sink>
void ChooseTone(Colour& colour, const SNoiseSetup& s, SNoiseVoiceState& st, float* out, int32_t frames, bool add,
                const Sink& g, const SNoiseAmplitudeInput* am)
{
    // A value unequal to itself is not a number; it is replaced by 0 here because the shelf gain
    // below uses the amount directly, without the table lookup's own check.
    const float tone = s.tone == s.tone ? s.tone : 0.0f;
    const float amount = s.amount == s.amount ? s.amount : 0.0f;
    auto pole = [](float k) { return Modulator ? SOnePole::Double(k) : SOnePole(k); };
    const SOnePole n = pole(s.tanTable[NoiseTanEntry(tone)]);
    const SOnePole r = pole(s.tanTable[NoiseTanEntry(amount)]);
    // Shelf gain minus one, from -20 to +20 dB: amount 0 gives 0.1 - 1 = -0.9, 0.5 gives 0 and
    // leaves the sound flat, 1 gives 9.
    const float dm1 = std::pow(10.0f, 2.0f * amount - 1.0f) - 1.0f;
    switch (s.shapeType)
    {
    case 1: ChooseOutput(colour, SHighPassTone{n}, st, out, frames, add, g, am); break;
    case 2: ChooseOutput(colour, SLowShelfTone{n, dm1}, st, out, frames, add, g, am); break;
    case 3: ChooseOutput(colour, SHighShelfTone{n, dm1}, st, out, frames, add, g, am); break;
    case 4: ChooseOutput(colour, SBandPassTone{n, r}, st, out, frames, add, g, am); break;
    case 5:
        // These choices must be made at compile time, since only the bank colours have the member
        // u.
        if constexpr (Modulator && std::is_same_v<Colour, SWhite>)
            ChooseOutput(colour, SBandRejectSwappedTone{n, r}, st, out, frames, add, g, am);
        else if constexpr (Modulator && std::is_same_v<Colour, SBank<true>>)
            ChooseOutput(colour, SBandRejectWhiteHighTone{n, r, &colour.u}, st, out, frames, add, g, am);
        else
            ChooseOutput(colour, SBandRejectTone{n, r}, st, out, frames, add, g, am);
        break;
    // Shape 0 and any unlisted number use the low-pass.
    default: ChooseOutput(colour, SLowPassTone{n}, st, out, frames, add, g, am); break;
    }
}
} // namespace

namespace
{
template <bool Modulator, class Sink>
void RenderNoise(const SNoiseSetup& s, SNoiseVoiceState& st, float* out, int32_t frames, bool add, const Sink& g,
                 const SNoiseAmplitudeInput* am)
{
    if (frames <= 0 || !out)
        return;
    if (!s.tanTable)
    {
        SSilentColour c;
        SNoiseSetup flat = s;
        // All entries zero make g = 0, so with silent input the low-pass and high-pass outputs are
        // 0 and their states keep their values. It covers the 8193 entries a lookup can reach.
        static const float kZero[8193] = {};
        flat.tanTable = kZero;
        ChooseTone<Modulator>(c, flat, st, out, frames, add, g, am);
        return;
    }
    auto bank = [&](auto& c, const float* poles, const float* gains) {
        for (int k = 0; k < 6; ++k)
        {
            // Absent state, poles or gains count as zero, so a bank without gains is silent.
            c.s[k] = st.bank ? st.bank[k] : 0.0f;
            c.a[k] = poles ? poles[k] : 0.0f;
            // For blue, a pole of 0.5 then triples the weight, (1 + 0.5)/(1 - 0.5), while a pole
            // of 1 or more gets weight 0 to avoid the division.
            c.b[k] = gains ? gains[k] : 0.0f;
            // The bank's gains carry g/(1 + g) per section; a blue section is a high-pass,
            // whose gain is 1/(1 + g), so its weight is divided by g = (1 - a)/(1 + a).
            if (c.kBlue)
                c.b[k] = 1.0f - c.a[k] > 0.0f ? c.b[k] * ((1.0f + c.a[k]) / (1.0f - c.a[k])) : 0.0f;
        }
        ChooseTone<Modulator>(c, s, st, out, frames, add, g, am);
        // The render worked on copies, so the six states return to the voice only now, if it has a
        // bank.
        if (st.bank)
            for (int k = 0; k < 6; ++k)
                st.bank[k] = c.s[k];
        st.random = c.x;
    };
    switch (s.noiseType)
    {
    case 0:
    {
        SWhite c{st.random};
        ChooseTone<Modulator>(c, s, st, out, frames, add, g, am);
        st.random = c.x;
        break;
    }
    case 1:
    {
        SBank<false> c{st.random, {}, {}, {}};
        bank(c, s.pinkPoles, s.pinkGains);
        break;
    }
    case 4:
    {
        SBank<true> c{st.random, {}, {}, {}};
        bank(c, s.bluePoles, s.blueGains);
        break;
    }
    case 2:
    case 3:
    {
        // Fixed table entries, independent of the tone controls: at 1/64 semitone per entry, 384
        // lies 6 semitones above the first entry and 8064 lies 126.
        const int32_t entry = s.noiseType == 2 ? 384 : 8064;
        auto pole = [](float k) { return Modulator ? SOnePole::Double(k) : SOnePole(k); };
        auto colour = [&](auto& c) {
            ChooseTone<Modulator>(c, s, st, out, frames, add, g, am);
            // The colour filter has its own memory, apart from the two states of the tone filter
            // that follows it.
            st.colour = c.s;
            st.random = c.x;
        };
        if (s.noiseType == 2)
        {
            SColourFilter<false> c{st.random, pole(s.tanTable[entry]), st.colour};
            colour(c);
        }
        else
        {
            SColourFilter<true> c{st.random, pole(s.tanTable[entry]), st.colour};
            colour(c);
        }
        break;
    }
    default:
    {
        SSampledNoise* d = st.definition;
        // Without a recording the voice renders silence and keeps its position and segment end for
        // later.
        if (!d || !d->samples || d->sampleCount <= 0)
        {
            SSilentColour c;
            ChooseTone<Modulator>(c, s, st, out, frames, add, g, am);
            break;
        }
        SRecorded<Modulator> c{d, d->samples, d->sampleCount, 0.0f, st.segmentEnd, s.recordedStep, st.noiseRandom};
        // Set after construction because the check needs the length held in c; a stored position
        // beyond a shorter recording starts at 0.
        c.q = c.Sane(st.position);
        ChooseTone<Modulator>(c, s, st, out, frames, add, g, am);
        st.position = c.q;
        st.segmentEnd = c.end;
        st.noiseRandom = c.random;
        break;
    }
    }
}
} // namespace

void RenderNoiseVoice(const SNoiseSetup& s, SNoiseVoiceState& st, float* out, int32_t frames, bool add,
                      const SNoiseGains& g, const SNoiseAmplitudeInput* am)
{
    const OscillatorKernels::SStereoGainOutput gains{g.left, g.stepLeft, g.right, g.stepRight};
    RenderNoise<false>(s, st, out, frames, add, gains, am);
}

void RenderModulatorNoise(const SNoiseSetup& s, SNoiseVoiceState& st, float* out, int32_t frames, bool add,
                          const SNoiseMonoOutput& o)
{
    // The modulator has no amplitude input, so the null selects the plain output form.
    RenderNoise<true>(s, st, out, frames, add,
                      OscillatorKernels::SMonoOffsetOutput{o.level, o.levelStep, o.offset, o.offsetStep}, nullptr);
}
