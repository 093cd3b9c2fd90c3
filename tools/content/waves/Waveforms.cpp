// The factory's single-cycle waveforms: one row per waveform, its folder, name, shape and what
// it is. "Default" holds the program's default shapes and plain geometric and additive cycles,
// "Analog" the shapes of capacitor-based oscillators that imported outside-synth patches play.
#include <cmath>
#include <functional>

#include "ContentWaves.h"
#include "foundation/Stream.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/WaveTableManager.h"

namespace content
{
namespace
{
using Cycle = std::vector<double>;

double Phase(int i) { return static_cast<double>(i) / kCycle; }

// The default triangle: four straight quarters from 0 up to 1, down to -1 and back.
Cycle Triangle()
{
    // Neighbouring branches meet at the corners: i = q gives exactly 1.0 and i = 3 * q exactly
    // -1.0. The last sample stops one step x below 0, and the next cycle supplies the 0. This
    // needs kCycle to be a multiple of 4.
    const int q = kCycle / 4;
    const double x = 1.0 / q;
    Cycle out;
    for (int i = 0; i < kCycle; ++i)
    {
        if (i < q)
            out.push_back(i * x);
        else if (i < 2 * q)
            out.push_back(1.0 - (i - q) * x);
        else if (i < 3 * q)
            out.push_back(-(i - 2 * q) * x);
        else
            out.push_back((i - 3 * q) * x - 1.0);
    }
    return out;
}

Cycle Pulse(double width)
{
    Cycle out;
    for (int i = 0; i < kCycle; ++i)
        out.push_back(Phase(i) < width ? 1.0 : -1.0);
    return out;
}

Cycle SawUp()
{
    Cycle out;
    // As a double, half keeps i / half fractional. The ramp starts at -1, crosses 0 in the middle
    // and ends 1 / half short of 1, so the wrap back to -1 falls between two samples.
    const double half = kCycle / 2;
    for (int i = 0; i < kCycle; ++i)
        out.push_back(i / half - 1.0);
    return out;
}

Cycle Map(const std::function<double(double)>& f)
{
    Cycle out;
    for (int i = 0; i < kCycle; ++i)
        out.push_back(f(Phase(i)));
    return out;
}

// Exponential charge from -1 to 1, then a linear fall back over the last few samples.
Cycle AnalogSaw(double k, int fall)
{
    Cycle out;
    // Taking the fall out of the rise makes the two loops push exactly kCycle samples, the length
    // BuildWaveforms checks for.
    const int rise = kCycle - fall;
    // Dividing by 1 - exp(-k) stretches the charge curve so that it heads for 1 whatever k is. k
    // must not be 0, which would divide zero by zero; a larger k bends the rise more.
    for (int i = 0; i < rise; ++i)
        out.push_back(2.0 * (1.0 - std::exp(-k * i / rise)) / (1.0 - std::exp(-k)) - 1.0);
    // Counting from i + 1 leaves the peak at once and lands on -1 with the last sample. A fall of
    // 6 gives about 0.67, 0.33, 0, -0.33, -0.67 and -1.
    for (int i = 0; i < fall; ++i)
        out.push_back(1.0 - 2.0 * (i + 1) / fall);
    return Normalised(out);
}

// Each part of a pulse sags toward zero through the output coupling capacitor.
Cycle AnalogPulse(double width, double droop)
{
    const int high = static_cast<int>(kCycle * width);
    // Droop is measured per half cycle, not per part, so a longer part sags further. With width
    // 0.1 and droop 0.6 the high part falls to about exp(-0.12) = 0.89, while the low part shrinks
    // to about exp(-1.08) = 0.34 in size.
    const int half = kCycle / 2;
    Cycle out;
    for (int i = 0; i < high; ++i)
        out.push_back(std::exp(-droop * i / half));
    for (int i = 0; i < kCycle - high; ++i)
        out.push_back(-std::exp(-droop * i / half));
    return Normalised(out);
}

Cycle Soft(const Cycle& in, double drive)
{
    Cycle out;
    for (double x : in)
        out.push_back(std::tanh(drive * x));
    return Normalised(out);
}

// A cycle through a one-pole low-pass, run until the cycle repeats.
Cycle Smoothed(const Cycle& in, double coefficient)
{
    // y carries over from one pass to the next, which lets the end of the cycle flow into its
    // start. Resetting it per pass would bring the start-up error from 0 back each time.
    double y = 0.0;
    Cycle out(in.size());
    // Each pass overwrites out, so only the eighth is kept. The start-up error shrinks by the
    // factor 1 - coefficient per sample; at 0.05 it is under 1 % after 100 samples.
    for (int pass = 0; pass < 8; ++pass)
        for (size_t i = 0; i < in.size(); ++i)
        {
            y += coefficient * (in[i] - y);
            out[i] = y;
        }
    return Normalised(out);
}

// The vector is indexed by harmonic number, hence count + 1 entries with entry 0 left at zero.
// Starting the loop at 1 also keeps amplitude functions such as 1.0 / h from dividing by zero.
Cycle Harmonics(int count, const std::function<double(int)>& amplitude)
{
    Cycle a(static_cast<size_t>(count + 1), 0.0);
    for (int h = 1; h <= count; ++h)
        a[static_cast<size_t>(h)] = amplitude(h);
    return Normalised(Additive(a));
}

// Harmonics of a voice at 110 Hz shaped by three formant peaks (centre Hz, width Hz, level).
Cycle Vowel(const double (&formants)[3][3])
{
    return Harmonics(60, [&formants](int h) {
        const double f = 110.0 * h;
        double level = 0.0;
        // A peak adds its full level at its centre and half of it one width away. For kAh the
        // sixth harmonic, 660 Hz, sums to about 0.91, and the division by sqrt(6) leaves 0.37.
        for (const auto& fm : formants)
            level += fm[2] / (1.0 + std::pow((f - fm[0]) / fm[1], 2.0));
        return level / std::sqrt(static_cast<double>(h));
    });
}

// The shape function runs when BuildWaveforms reaches the row, not when the table is set up.
// Folder and name go into the output path unchanged, so each pair must be unique and valid in a
// file name.
struct SWaveformRow
{
    const char* folder;
    const char* name;
    std::function<Cycle()> shape;
    const char* about;
};

const std::vector<SWaveformRow>& Rows()
{
    static const double kAh[3][3] = {{700, 110, 1.0}, {1220, 120, 0.5}, {2600, 160, 0.25}};
    static const double kOo[3][3] = {{300, 60, 1.0}, {870, 90, 0.35}, {2240, 150, 0.1}};
    static const double kEe[3][3] = {{270, 60, 1.0}, {2290, 150, 0.45}, {3010, 200, 0.3}};
    static const std::vector<SWaveformRow> rows = {
        {"Default", "Tri", Triangle, "default triangle"},
        {"Default", "Sqr", [] { return Pulse(0.5); }, "default square"},
        {"Default", "Saw", SawUp, "default rising saw"},
        {"Default", "Ramp Down", [] { Cycle c = SawUp(); for (double& x : c) x = -x; return c; },
         "falling saw"},
        {"Default", "Pulse 25", [] { return Normalised(Pulse(0.25)); }, "pulse of 25 % width"},
        {"Default", "Pulse 12", [] { return Normalised(Pulse(0.125)); }, "pulse of 12.5 % width"},
        {"Default", "Pulse 6", [] { return Normalised(Pulse(0.0625)); }, "narrow pulse of 6.25 % width"},
        {"Default", "Half Sine", [] { return Normalised(Map([](double p) { return p < 0.5 ? std::sin(2 * kPi * p) : 0.0; })); },
         "half-wave rectified sine"},
        {"Default", "Rectified Sine", [] { return Normalised(Map([](double p) { return std::fabs(std::sin(kPi * p)); })); },
         "full-wave rectified sine (one arch per cycle)"},
        {"Default", "Parabola", [] { return Normalised(Map([](double p) { return 1.0 - 8.0 * (p - 0.5) * (p - 0.5); })); },
         "parabolic arch, a soft saw-like spectrum"},
        {"Default", "Trapezoid", [] { return Normalised(Map([](double p) {
             // Here t is a triangle from -1 at p = 0 to 1 at p = 0.5. Doubling and clamping
             // flattens it wherever t is beyond 0.5 either way, so the top lasts from p = 0.375 to
             // 0.625.
             const double t = 4.0 * (p < 0.5 ? p : 1.0 - p) - 1.0;
             return std::clamp(t * 2.0, -1.0, 1.0); })); },
         "triangle clipped to a trapezoid"},
        {"Default", "Staircase 4", [] { return Normalised(Map([](double p) { return std::floor(p * 4.0) / 3.0 * 2.0 - 1.0; })); },
         "saw of four steps"},
        {"Default", "Staircase 8", [] { return Normalised(Map([](double p) { return std::floor(p * 8.0) / 7.0 * 2.0 - 1.0; })); },
         "saw of eight steps"},
        {"Default", "Saw Octaves", [] { return Normalised(Map([](double p) {
             return (2.0 * p - 1.0) + 0.5 * (2.0 * std::fmod(2.0 * p, 1.0) - 1.0); })); },
         "saw with its octave mixed in"},
        {"Default", "Organ Drawbars", [] { return Harmonics(16, [](int h) {
             switch (h) { case 1: return 1.0; case 2: return 0.8; case 3: return 0.6; case 4: return 0.5;
             case 6: return 0.3; case 8: return 0.35; case 16: return 0.2; default: return 0.0; } }); },
         "drawbar organ registration (harmonics 1 2 3 4 6 8 16)"},
        {"Default", "Organ Flute", [] { return Harmonics(8, [](int h) {
             return h == 1 ? 1.0 : (h == 2 ? 0.5 : (h == 4 ? 0.25 : (h == 8 ? 0.12 : 0.0))); }); },
         "mellow flute stop (octave harmonics)"},
        {"Default", "Vocal Ah", [] { return Vowel(kAh); }, "additive voice, vowel 'ah' formants"},
        {"Default", "Vocal Oo", [] { return Vowel(kOo); }, "additive voice, vowel 'oo' formants"},
        {"Default", "Vocal Ee", [] { return Vowel(kEe); }, "additive voice, vowel 'ee' formants"},
        {"Default", "Sine Fold", [] { return Normalised(Map([](double p) {
             // Values beyond full scale are mirrored back: the crest of 2.6 becomes 2.0 - 2.6 =
             // -0.6. One mirroring is enough up to a size of 3; the loop would repeat for larger
             // ones.
             double v = 2.6 * std::sin(2 * kPi * p);
             while (v > 1.0 || v < -1.0) v = v > 1.0 ? 2.0 - v : -2.0 - v;
             return v; })); },
         "sine wave-folded at 2.6 times full scale"},
        {"Default", "Sine Sync", [] { return Normalised(Map([](double p) {
             return std::sin(2 * kPi * 2.5 * p) * (1.0 - p); })); },
         "sine hard-synced at 2.5 times the pitch under a falling ramp"},
        {"Default", "FM 2 to 1", [] { return Normalised(Map([](double p) {
             return std::sin(2 * kPi * p + 1.5 * std::sin(4 * kPi * p)); })); },
         "phase modulation, modulator at twice the pitch"},
        {"Default", "FM 3 to 1", [] { return Normalised(Map([](double p) {
             return std::sin(2 * kPi * p + 2.0 * std::sin(6 * kPi * p)); })); },
         "phase modulation, modulator at three times the pitch"},
        {"Default", "Odd Harmonics", [] { return Harmonics(31, [](int h) { return h % 2 ? std::pow(h, -1.5) : 0.0; }); },
         "odd harmonics falling at 9 dB per octave"},
        {"Default", "Additive Saw 16", [] { return Harmonics(16, [](int h) { return 1.0 / h; }); },
         "saw from its first 16 harmonics"},
        {"Default", "Soft Square", [] { return Soft(Map([](double p) { return std::sin(2 * kPi * p); }), 4.0); },
         "sine driven into a soft limiter"},
        {"Analog", "Opx Saw", [] { return AnalogSaw(0.6, 6); }, "capacitor-charging saw with a fast reset"},
        {"Analog", "Opx Pulse", [] { return AnalogPulse(0.5, 0.35); }, "square with coupling-capacitor droop"},
        {"Analog", "Triangle", [] { return Soft(Triangle(), 1.5); }, "triangle with corners rounded by a soft limiter"},
        {"Analog", "Opx Saw Bright", [] { return AnalogSaw(1.2, 3); }, "saw with a stronger charge curve and a sharper reset"},
        {"Analog", "Opx Pulse 30", [] { return AnalogPulse(0.3, 0.5); }, "30 % pulse with droop"},
        {"Analog", "Opx Pulse 10", [] { return AnalogPulse(0.1, 0.6); }, "10 % pulse with droop"},
        {"Analog", "Ladder Saw", [] { return Smoothed(SawUp(), 0.08); }, "saw through a gentle one-pole low-pass"},
        {"Analog", "Rounded Square", [] { return Smoothed(Pulse(0.5), 0.05); }, "square with rounded edges"},
        {"Analog", "Warm Triangle", [] { return Smoothed(Soft(Triangle(), 2.5), 0.1); },
         "driven triangle, softened further"},
        {"Analog", "Saw Plus Sine", [] { return Normalised(Map([](double p) {
             return (2.0 * p - 1.0) * 0.7 + 0.6 * std::sin(2 * kPi * p); })); },
         "saw with extra fundamental, as a saw and sub mixed"},
        {"Analog", "Sync Saw", [] { return Normalised(Map([](double p) { return 2.0 * std::fmod(1.7 * p, 1.0) - 1.0; })); },
         "saw hard-synced at 1.7 times the pitch"},
    };
    return rows;
}
} // namespace

void BuildWaveforms(COutput& out, CWaveTableManager& library)
{
    for (const SWaveformRow& row : Rows())
    {
        Cycle cycle = row.shape();
        // The waveform below receives a bare pointer without a length, so a cycle of another size
        // has to be stopped here. The row is reported and the remaining rows are still built.
        if (cycle.size() != static_cast<size_t>(kCycle))
        {
            out.Fail(std::string("waveform of the wrong length: ") + row.name);
            continue;
        }
        const std::vector<float> samples = OnSixteenBitGrid(cycle);
        CSingleCycleWaveform waveform(&library, samples.data());
        const std::string relative = std::string("Resources/FactoryWaveforms/") + row.folder + "/" + row.name + ".vlwf";
        {
            // The inner block ends the stream's life before Note is called. A failed open or write
            // leaves the row out of the notes.
            CMyFileStream stream(out.Prepare(relative).c_str(), kFileModeWrite);
            if (!stream.IsOpen() || !waveform.WriteToStream(&stream))
            {
                out.Fail("cannot write " + relative);
                continue;
            }
        }
        out.Note(relative, "waveform", row.about);
    }
}
} // namespace content
