// The factory's wavetables: one row per wavetable, its folder (the category the browser shows),
// name, frame count and the chain of wavetable processors that renders it. The files hold the
// chains, never frames: the library renders them when a preset first uses them.
#include <cmath>
#include <functional>
#include <memory>

#include "ContentWaves.h"
#include "foundation/Stream.h"
#include "waves/Line.h"
#include "waves/LineSourceProcessor.h"
#include "waves/SpectralFilterProcessor.h"
#include "waves/VelmoraWavetable.h"
#include "waves/WaveSourceProcessor.h"
#include "waves/WaveTableManager.h"
#include "waves/WaveformProcessor.h"

namespace content
{
namespace
{
using Wave = std::vector<double>;

// The numbers go straight to InsertProcessor as the processor type, so they have to agree with the
// library's own and cannot be renumbered here alone. No entry has the value 2.
enum EProcessor
{
    kWaveSource = 0,
    kLineSource = 1,
    kWaveshaper = 3,
    kLoFi = 4,
    kShifter = 5,
    kModulator = 6,
    kSync = 7,
    kBender = 8,
    kSpectralFilter = 9,
    kMasterFilter = 10,
};

// Wave Source interpolation modes and spectral-morph phase modes.
constexpr float kStep = 0, kLinear = 1, kSpectral = 2;
// WaveSource writes one of these into parameter 4 of its keyframes. Rows built from Harmonics or
// Vowel cycles use kZeroPhase, the other Wave Source rows kMorphedPhase.
constexpr float kZeroPhase = 0, kMorphedPhase = 1;

// One piece of a drawn cycle, running from the start level to the end level. The widths in each
// shape below add up to 2048, and a jump arises where a segment starts at another level than the
// one before it ended.
struct SSegment
{
    int32_t width, start, end, curve;
};
using LineShape = std::vector<SSegment>;
constexpr int32_t kTop = 8191;
// Other values bend the segment: SineLine uses 3071 for the quarters leaving zero and 5119 for
// those returning, each 1024 away from straight.
constexpr int32_t kStraight = 4095;

// ---- Cycles -------------------------------------------------------------------------------------

Wave Map(const std::function<double(double)>& f)
{
    Wave w;
    for (int i = 0; i < kCycle; ++i)
        w.push_back(f(static_cast<double>(i) / kCycle));
    return w;
}

Wave Sine() { return Map([](double p) { return std::sin(2 * kPi * p); }); }
Wave Saw() { return Map([](double p) { return 2.0 * p - 1.0; }); }
Wave Square() { return Map([](double p) { return p < 0.5 ? 1.0 : -1.0; }); }
Wave Triangle() { return Map([](double p) { return p < 0.25 ? 4 * p : (p < 0.75 ? 2 - 4 * p : 4 * p - 4); }); }

Wave Harmonics(int count, const std::function<double(int)>& amplitude)
{
    std::vector<double> a(static_cast<size_t>(count + 1), 0.0);
    for (int h = 1; h <= count; ++h)
        a[static_cast<size_t>(h)] = amplitude(h);
    return Normalised(Additive(a));
}

// The arguments are the formant centres in Hz; widths and levels are fixed, so vowels differ by
// their centres alone. The 64 harmonics of 110 Hz reach 7040 Hz.
Wave Vowel(double f1, double f2, double f3)
{
    return Harmonics(64, [=](int h) {
        const double f = 110.0 * h;
        auto peak = [f](double centre, double width) { return 1.0 / (1.0 + std::pow((f - centre) / width, 2.0)); };
        // Each peak gives 1 at its centre and a half one width away. For Vowel(300, 870, 2240) the
        // third harmonic, 330 Hz, sums to about 0.93, and the division by sqrt(3) leaves 0.53.
        return (peak(f1, 90) + 0.5 * peak(f2, 120) + 0.25 * peak(f3, 170)) / std::sqrt(static_cast<double>(h));
    });
}

// The generator is local to the call, so a cycle depends on its seed and not on which waves were
// built before it.
Wave Noise(uint32_t seed)
{
    CNoise noise(seed);
    Wave w;
    for (int i = 0; i < kCycle; ++i)
        w.push_back(noise.Bipolar());
    return Normalised(w);
}

// ---- Line shapes (levels -8191 ... 8191, curve 4095 straight) -----------------------------------

LineShape SineLine() { return {{512, 0, kTop, 3071}, {512, kTop, 0, 5119}, {512, 0, -kTop, 3071}, {512, -kTop, 0, 5119}}; }
// Widths and levels equal those of SineLine, so in the morph between the two only the curve values
// move.
LineShape TriangleLine()
{
    return {{512, 0, kTop, kStraight}, {512, kTop, 0, kStraight}, {512, 0, -kTop, kStraight}, {512, -kTop, 0, kStraight}};
}
// A saw laid over the triangle's four segments, so the two morph point by point.
LineShape SawLine()
{
    // The cycle starts at 0 in mid-rise, as the triangle does, and drops from top to bottom over 4
    // steps in the middle. The last rise is split at -4096 to reach four segments; all three
    // rising pieces climb about 8 levels per step, so the split does not show as a kink.
    return {{1022, 0, kTop, kStraight}, {4, kTop, -kTop, kStraight}, {511, -kTop, -4096, kStraight},
            {511, -4096, 0, kStraight}};
}
// The ramp needs a second, 4 wide segment for its drop, which also gives it the two segments that
// SquareLine has. Morphing then moves the boundary from 2044 to 1024 while the levels level out.
LineShape RampLine() { return {{2044, -kTop, kTop, kStraight}, {4, kTop, -kTop, kStraight}}; }
LineShape SquareLine() { return {{1024, kTop, kTop, kStraight}, {1024, -kTop, -kTop, kStraight}}; }
// The argument is the high part's width out of 2048, so 1024 is 50 %, 80 about 4 % and 24 about 1
// %. It has to stay between 0 and 2048, both excluded, or one of the two segments loses its width.
LineShape PulseLine(int32_t high) { return {{high, kTop, kTop, kStraight}, {2048 - high, -kTop, -kTop, kStraight}}; }

// ---- Spectral filter curves (1025 points in dB over a logarithmic axis: point j is harmonic
// 2^(j * 10 / 1024)) ------------------------------------------------------------------------------

double HarmonicOfPoint(int j) { return std::pow(2.0, j * 10.0 / 1024.0); }

std::vector<float> Curve(const std::function<double(double)>& dbOfHarmonic)
{
    // The extra point closes the axis: point 0 is harmonic 1, point 512 harmonic 32 and point 1024
    // harmonic 1024. Steep slopes stop at -100 dB; LowPass(1.5, 24) would otherwise reach about
    // -226 dB at the top end.
    std::vector<float> c(1025);
    for (int j = 0; j < 1025; ++j)
        c[static_cast<size_t>(j)] = static_cast<float>(std::max(-100.0, dbOfHarmonic(HarmonicOfPoint(j))));
    return c;
}

// A low-pass: flat to the corner harmonic, then falling by the slope in dB per octave.
std::vector<float> LowPass(double corner, double slope)
{
    // LowPass(6, 24) gives 0 dB up to harmonic 6, -24 dB at 12 and -48 dB at 24. A slope of 0
    // makes the whole curve flat, which the rows use for a filter keyframe that cuts nothing.
    return Curve([=](double h) { return h <= corner ? 0.0 : -slope * std::log2(h / corner); });
}

// Formant peaks over a floor: (harmonic, level dB) pairs, each a third of an octave wide.
std::vector<float> Formants(const std::vector<std::pair<double, double>>& peaks, double floor)
{
    return Curve([=](double h) {
        double level = floor;
        for (const auto& [centre, db] : peaks)
        {
            const double d = std::log2(h / centre) / 0.33;
            // The strongest peak wins instead of being added to the others, so overlapping peaks
            // do not rise above their own levels. A peak is 12 dB down at 0.33 octave from its
            // centre. With peaks {4, 0} and {11, -6} over -30, harmonic 8 gets about -29.3 dB from
            // the second peak.
            level = std::max(level, db - 12.0 * d * d);
        }
        return level;
    });
}

// ---- Chains -------------------------------------------------------------------------------------

class CChain
{
public:
    CChain(CWaveTableManager& library, int32_t frames)
        : m_table(std::make_unique<CVelmoraWavetable>(&library, static_cast<CVelmoraWavetable*>(nullptr)))
    {
        // Settings are floats, so the frame count is converted. They are in place before a row's
        // build function adds the first processor.
        m_table->SetSetting(0, static_cast<float>(frames));
        m_table->SetSetting(1, 1); // normalise
        m_table->SetSetting(2, 1); // remove DC
    }

    // Keyframe waves spread evenly over the frames.
    void WaveSource(const std::vector<Wave>& waves, float mode, float phaseMode)
    {
        auto* source = static_cast<CWaveSourceProcessor*>(m_table->InsertProcessor(kWaveSource, -1, false));
        const size_t n = waves.size();
        for (size_t i = 0; i < n; ++i)
        {
            std::vector<float> w(waves[i].begin(), waves[i].end());
            // Six waves land at 0, 0.2, 0.4, 0.6, 0.8 and 1. A single wave is placed at 0, since
            // the division would otherwise be 0 / 0. Only a pointer to the samples is passed, so
            // each wave must be a full cycle.
            source->InsertKeyframe(n > 1 ? static_cast<float>(i) / static_cast<float>(n - 1) : 0.0f, 0.5f, nullptr, 0,
                                   w.data());
        }
        // These values go into existing keyframes, so this has to follow the loop that inserts
        // them; a keyframe added later would not receive them.
        SetShared(source, 2, mode);
        SetShared(source, 4, phaseMode);
    }

    // Keyframe lines spread evenly over the frames; each needs the same segment structure to morph.
    void LineSource(const std::vector<LineShape>& lines)
    {
        auto* source = static_cast<CLineSourceProcessor*>(m_table->InsertProcessor(kLineSource, -1, false));
        // The keyframes have to exist before GetKeyframeLine can fetch their lines. Segments are
        // then appended from left to right, in the order of the shape's list.
        source->InitKeyframes(static_cast<int32_t>(lines.size()));
        for (size_t k = 0; k < lines.size(); ++k)
            for (const SSegment& s : lines[k])
                source->GetKeyframeLine(static_cast<int32_t>(k))->AppendSegment(s.width, s.start, s.end, s.curve);
    }

    // A transform with keyframes at the positions, each with its parameter values (the rest at
    // their defaults).
    CWaveformProcessor* Transform(int32_t type, const std::vector<std::pair<float, std::vector<float>>>& keyframes)
    {
        CWaveformProcessor* p = m_table->InsertProcessor(type, -1, false);
        for (const auto& [position, parameters] : keyframes)
            p->InsertKeyframe(position, 0.5f, parameters.data(), static_cast<int32_t>(parameters.size()), nullptr);
        return p;
    }

    // A Spectral Filter in curve mode with one curve per keyframe and the given shift (parameter 2)
    // and balance (parameter 4) per keyframe.
    void SpectralCurves(const std::vector<std::vector<float>>& curves, const std::vector<float>& shifts,
                        const std::vector<float>& balances)
    {
        const size_t n = curves.size();
        std::vector<std::pair<float, std::vector<float>>> keyframes;
        // The curves get the same even spacing as the waves in WaveSource: four curves sit at 0,
        // 1/3, 2/3 and 1. Shift and balance lists may be shorter than the curves or empty, and 0.5
        // stands in for a missing entry.
        for (size_t k = 0; k < n; ++k)
            keyframes.push_back({n > 1 ? static_cast<float>(k) / static_cast<float>(n - 1) : 0.0f,
                                 {0.0f, 1.0f, k < shifts.size() ? shifts[k] : 0.5f, 0.5f,
                                  k < balances.size() ? balances[k] : 0.5f, 1.0f}});
        // The cast is not checked at run time and relies on kSpectralFilter creating this class.
        // Transform comes first because the curves are stored in the keyframes it inserts.
        auto* filter = static_cast<CSpectralFilterProcessor*>(Transform(kSpectralFilter, keyframes));
        // Curve k must meet keyframe k, which holds because the positions were inserted in rising
        // order. The copy has no bounds check and writes all 1025 points that Curve produces.
        for (size_t k = 0; k < n; ++k)
            std::copy(curves[k].begin(), curves[k].end(), filter->GetKeyframeCurve(static_cast<int32_t>(k)));
    }

    // The Master Filter every chain ends with, bypassed: the frames are as the chain renders them.
    CVelmoraWavetable& Finish()
    {
        // Call this once, after the row has added its source and transforms, since a processor
        // inserted later would follow the Master Filter. The returned reference points into the
        // table this chain owns and ends with the chain.
        m_table->InsertProcessor(kMasterFilter, -1, true)->SetBypass(true, false);
        return *m_table;
    }

private:
    static void SetShared(CWaveformProcessor* p, int32_t index, float value)
    {
        for (int32_t k = 0; k < p->GetKeyframeCount(); ++k)
            p->GetKeyframe(k).parameters[index] = value;
    }

    std::unique_ptr<CVelmoraWavetable> m_table;
};

using Keyframes = std::vector<std::pair<float, std::vector<float>>>;

// The build function receives a fresh chain and adds a source, then any transforms. It leaves
// Finish to BuildWavetables. The frame count serves both the table's setting and the text of the
// note.
struct SWavetableRow
{
    const char* folder;
    const char* name;
    int32_t frames;
    std::function<void(CChain&)> build;
    const char* about;
};

const std::vector<SWavetableRow>& Rows()
{
    static const std::vector<SWavetableRow> rows = {
        // Basic-shape morphs.
        {"Morph", "Sine to Saw", 64, [](CChain& c) { c.WaveSource({Sine(), Saw()}, kSpectral, kMorphedPhase); },
         "spectral morph from a sine to a saw"},
        {"Morph", "Sine to Square", 64, [](CChain& c) { c.WaveSource({Sine(), Square()}, kSpectral, kMorphedPhase); },
         "spectral morph from a sine to a square"},
        {"Morph", "Four Shapes", 64,
         [](CChain& c) { c.WaveSource({Sine(), Triangle(), Square(), Saw()}, kLinear, kMorphedPhase); },
         "crossfades sine, triangle, square and saw in turn"},
        {"Morph", "Triangle to Saw", 64, [](CChain& c) { c.LineSource({TriangleLine(), SawLine()}); },
         "drawn triangle whose corners move into a saw"},
        {"Morph", "Sine to Triangle", 32, [](CChain& c) { c.LineSource({SineLine(), TriangleLine()}); },
         "drawn sine straightening into a triangle"},
        {"Morph", "Saw to Square", 64, [](CChain& c) { c.LineSource({RampLine(), SquareLine()}); },
         "drawn ramp whose slope flattens into a square"},
        // Pulse-width sweeps.
        {"Pulse Width", "PWM Square to Narrow", 64, [](CChain& c) { c.LineSource({PulseLine(1024), PulseLine(80)}); },
         "pulse from 50 % down to 4 % width"},
        {"Pulse Width", "PWM Full Sweep", 64,
         [](CChain& c) { c.LineSource({PulseLine(24), PulseLine(1024), PulseLine(2024)}); },
         "pulse from 1 % through square to 99 % width"},
        {"Pulse Width", "PWM Soft", 64,
         [](CChain& c) {
             c.LineSource({PulseLine(1024), PulseLine(160)});
             c.Transform(kLoFi, {{0.0f, {0.02f, 1, 0.02f, 1, 0, 0, 1}}});
         },
         "pulse-width sweep with rounded edges (LoFi smoothing)"},
        {"Pulse Width", "Saw Phase Sweep", 64,
         [](CChain& c) {
             c.LineSource({RampLine()});
             // The keyframes differ in their first parameter alone, 0.5 against 0.98, so the sweep
             // comes from that value.
             c.Transform(kShifter, {{0.0f, {0.5f, 0, 0.5f, 0, 0, 0.5f}}, {1.0f, {0.98f, 0, 0.5f, 0, 0, 0.5f}}});
         },
         "a saw mixed with itself shifted by a growing phase, the saw's pulse-width sweep"},
        // Additive spectra.
        {"Additive", "Harmonic Sweep", 64,
         [](CChain& c) {
             std::vector<Wave> waves;
             // Six harmonic counts give keyframes 0.2 apart, from a lone fundamental at 0 to 48
             // harmonics at 1. Each count doubles the last up to 16, then triples.
             for (int count : {1, 2, 4, 8, 16, 48})
                 waves.push_back(Harmonics(count, [](int h) { return 1.0 / h; }));
             c.WaveSource(waves, kSpectral, kZeroPhase);
         },
         "saw spectrum growing from 1 to 48 harmonics"},
        {"Additive", "Odd to Even", 64,
         [](CChain& c) {
             // Harmonic 1 is let through in both sets, so the fundamental stays while the others
             // change from 3, 5, 7 and so on to 2, 4, 6 up to 32.
             c.WaveSource({Harmonics(31, [](int h) { return h % 2 ? 1.0 / h : 0.0; }),
                           Harmonics(32, [](int h) { return h == 1 || h % 2 == 0 ? 1.0 / h : 0.0; })},
                          kSpectral, kZeroPhase);
         },
         "odd harmonics fading into even ones over the fundamental"},
        {"Additive", "Drawbar Sweep", 64,
         [](CChain& c) {
             // Builds a cycle from (harmonic, level) pairs. Harmonics not listed get 0, the first
             // match counts if one is listed twice, and a bar above 16 would be ignored because
             // Harmonics stops there.
             auto organ = [](std::vector<std::pair<int, double>> bars) {
                 return Harmonics(16, [bars](int h) {
                     for (const auto& [harmonic, level] : bars)
                         if (harmonic == h)
                             return level;
                     return 0.0;
                 });
             };
             c.WaveSource({organ({{1, 1.0}, {2, 0.3}}), organ({{1, 1.0}, {2, 0.7}, {3, 0.6}, {4, 0.4}}),
                           organ({{1, 1.0}, {2, 0.8}, {3, 0.8}, {4, 0.6}, {6, 0.5}, {8, 0.5}}),
                           organ({{1, 0.8}, {2, 0.8}, {3, 0.8}, {4, 0.8}, {6, 0.8}, {8, 0.8}, {10, 0.6}, {12, 0.6}, {16, 0.6}})},
                          kSpectral, kZeroPhase);
         },
         "organ registrations pulled out one drawbar set after another"},
        {"Additive", "Bell Partials", 64,
         [](CChain& c) {
             c.WaveSource({Harmonics(24, [](int h) { return h == 1 ? 1.0 : (h == 3 ? 0.6 : (h == 7 ? 0.4 : (h == 11 ? 0.3 : 0.0))); }),
                           Harmonics(24, [](int h) { return h == 2 ? 0.7 : (h == 5 ? 0.8 : (h == 9 ? 0.5 : (h == 17 ? 0.4 : (h == 1 ? 0.3 : 0.0)))); })},
                          kSpectral, kZeroPhase);
         },
         "sparse bell-like partial sets morphing into each other"},
        {"Additive", "Saw Spectral Sweep", 64,
         [](CChain& c) {
             // One wave means one keyframe, so the source stays the same over the frames and the
             // movement comes from the four filter curves.
             c.WaveSource({Saw()}, kLinear, kMorphedPhase);
             c.SpectralCurves({LowPass(1.5, 24), LowPass(6, 24), LowPass(40, 18), LowPass(400, 12)}, {}, {});
         },
         "saw under a spectral low-pass opening from the fundamental to harmonic 400"},
        {"Additive", "Harmonic Balance", 64,
         [](CChain& c) {
             c.WaveSource({Saw()}, kLinear, kMorphedPhase);
             // Both curves are flat and identical; there are two because each curve makes a
             // keyframe, and the balance needs two to travel from 0 to 1.
             c.SpectralCurves({LowPass(1024, 0), LowPass(1024, 0)}, {}, {0.0f, 1.0f});
         },
         "saw going from odd harmonics only to the fundamental and even harmonics only (spectral balance)"},
        // Formant sweeps.
        {"Formant", "Vowels", 64,
         [](CChain& c) {
             c.WaveSource({Vowel(700, 1220, 2600), Vowel(530, 1840, 2480), Vowel(270, 2290, 3010), Vowel(570, 840, 2410),
                           Vowel(300, 870, 2240)},
                          kSpectral, kZeroPhase);
         },
         "additive voice through the vowels a, e, i, o, u"},
        {"Formant", "Formant Sweep Saw", 64,
         [](CChain& c) {
             c.WaveSource({Saw()}, kLinear, kMorphedPhase);
             const std::vector<float> curve = Formants({{4, 0}, {11, -6}}, -30);
             c.SpectralCurves({curve, curve}, {0.35f, 0.72f}, {});
         },
         "saw through two formant peaks that sweep up by three octaves"},
        {"Formant", "Formant Sweep Pulse", 64,
         [](CChain& c) {
             c.LineSource({PulseLine(512)});
             const std::vector<float> curve = Formants({{3, 0}, {8, -3}, {20, -9}}, -36);
             // The same curve sits in both keyframes, so the peaks keep their shape while the
             // falling shift, 0.6 to 0.3, moves them.
             c.SpectralCurves({curve, curve}, {0.6f, 0.3f}, {});
         },
         "25 % pulse through three formant peaks sweeping down"},
        {"Formant", "Ah to Oo", 32,
         [](CChain& c) { c.WaveSource({Vowel(700, 1220, 2600), Vowel(300, 870, 2240)}, kSpectral, kZeroPhase); },
         "additive voice closing from 'ah' to 'oo'"},
        // Sync sweeps: the cycle read as a hard-synced slave whose speed rises over the frames.
        {"Sync", "Sync Saw", 64,
         [](CChain& c) {
             c.LineSource({RampLine()});
             c.Transform(kSync, {{0.0f, {0, 0, 0.5f, 0.5f, 1}}, {1.0f, {0, 0, 0.92f, 0.5f, 1}}});
         },
         "hard-synced saw, slave rising from unison to five times the pitch"},
        {"Sync", "Sync Square", 64,
         [](CChain& c) {
             c.LineSource({SquareLine()});
             c.Transform(kSync, {{0.0f, {0, 0, 0.5f, 0.5f, 1}}, {1.0f, {0, 0, 0.85f, 0.5f, 1}}});
         },
         "hard-synced square, slave rising to four times the pitch"},
        {"Sync", "Sync Sine Window", 64,
         [](CChain& c) {
             c.LineSource({SineLine()});
             c.Transform(kSync, {{0.0f, {2, 0.5f, 0.5f, 0.5f, 1}}, {1.0f, {2, 0.5f, 1.0f, 0.5f, 1}}});
         },
         "synced sine under a cosine window, slave rising to six times the pitch"},
        {"Sync", "Sync Triangle", 64,
         [](CChain& c) {
             c.LineSource({TriangleLine()});
             // Two parameters move here, the second from 0.2 to 0.8 and the third from 0.5 to
             // 0.95, where the other sync rows move the third alone.
             c.Transform(kSync, {{0.0f, {1, 0.2f, 0.5f, 0.5f, 1}}, {1.0f, {1, 0.8f, 0.95f, 0.5f, 1}}});
         },
         "synced triangle under a triangle window that narrows"},
        // Noise-built tables (seeded: the same noise every time).
        {"Noise", "Noise Cycles", 32,
         [](CChain& c) {
             std::vector<Wave> waves;
             // Multiplying by 7919 gives eight different seeds, 7919 to 63352. Changing a seed or
             // the factor changes the stored waves.
             for (uint32_t seed = 1; seed <= 8; ++seed)
                 waves.push_back(Noise(seed * 7919u));
             c.WaveSource(waves, kLinear, kMorphedPhase);
         },
         "eight cycles of white noise crossfaded in turn"},
        {"Noise", "Noise Filtered", 64,
         [](CChain& c) {
             c.WaveSource({Noise(4242)}, kLinear, kMorphedPhase);
             c.SpectralCurves({LowPass(2, 18), LowPass(16, 18), LowPass(128, 12), LowPass(1024, 0)}, {}, {});
         },
         "one noise cycle under a low-pass opening from dark to bright"},
        {"Noise", "Noise Steps", 64,
         [](CChain& c) {
             c.WaveSource({Noise(977)}, kLinear, kMorphedPhase);
             c.Transform(kLoFi, {{0.0f, {0, 1, 0, 1, 0, 0, 1}}, {1.0f, {0.05f, 1, 0.05f, 1, 0.12f, 0.6f, 1}}});
         },
         "noise cycle held into ever longer steps and quantised"},
        {"Noise", "Noise Spectra", 64,
         [](CChain& c) {
             c.WaveSource({Noise(31), Noise(62), Noise(93), Noise(124)}, kSpectral, kMorphedPhase);
         },
         "spectral morph through four noise spectra"},
        // Shaped by the transform processors.
        {"Shaped", "Drive Sine", 64,
         [](CChain& c) {
             c.LineSource({SineLine()});
             c.Transform(kWaveshaper, {{0.0f, {0, 0, 1, 1, 0.5f, 1, 0}}, {1.0f, {1, 0, 1, 1, 0.5f, 1, 0}}});
         },
         "sine driven harder and harder into saturation"},
        {"Shaped", "Fold Triangle", 64,
         [](CChain& c) {
             c.LineSource({TriangleLine()});
             c.Transform(kWaveshaper, {{0.0f, {0, 0, 1, 1, 0.5f, 1, 6}}, {1.0f, {0.25f, 0, 1, 1, 0.5f, 1, 6}}});
         },
         "triangle wave-folded with growing drive"},
        {"Shaped", "Bend Saw", 64,
         [](CChain& c) {
             c.LineSource({RampLine()});
             c.Transform(kBender, {{0.0f, {0.0f, 0.5f, 0.5f, 1}}, {1.0f, {1.0f, 0.5f, 0.5f, 1}}});
         },
         "saw read through ever more bent phase curves"},
        {"Shaped", "Phase Mod", 64,
         [](CChain& c) {
             c.LineSource({SineLine()});
             // Modulated by the library's first waveform frame, the factory sine.
             c.Transform(kModulator, {{0.0f, {2, 0, 0.5f, 0.6875f, 0.5f, 0.5f, 1}}, {1.0f, {2, 0, 0.9f, 0.6875f, 0.5f, 0.5f, 1}}});
         },
         "sine phase-modulated by a sine at twice its pitch, depth rising"},
    };
    return rows;
}
} // namespace

void BuildWavetables(COutput& out, CWaveTableManager& library)
{
    for (const SWavetableRow& row : Rows())
    {
        // Every row gets its own chain, so no processor or setting carries over from the row
        // before. The chain has to outlive the write below, because table refers to what it owns.
        CChain chain(library, row.frames);
        row.build(chain);
        CVelmoraWavetable& table = chain.Finish();
        const std::string relative = std::string("Resources/FactoryWaveforms/") + row.folder + "/" + row.name + ".vlwt";
        CMyFileStream stream(out.Prepare(relative).c_str(), kFileModeWrite);
        // Nothing is written if the stream did not open. Either failure is reported with the path,
        // the row gets no note, and the loop goes on with the next wavetable.
        if (!stream.IsOpen() || !table.WriteToStream(&stream))
        {
            out.Fail("cannot write " + relative);
            continue;
        }
        out.Note(relative, "wavetable",
                 std::string(row.about) + " (" + std::to_string(row.frames) + " frames)");
    }
}
} // namespace content
