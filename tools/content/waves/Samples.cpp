// The factory's samples, synthesised here: drum and percussion hits, plucked strings and a
// multisampled electric piano with its sfz map. Each row names the file, the sound's recipe
// and what it is; every file is 16-bit mono FLAC at 44.1 kHz.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

#include "ContentWaves.h"
#include "FlacWriter.h"
#include "engine/MidiSynthEngine.h"
#include "engine/Tuning.h"

namespace content
{
namespace
{
// Renders every factory sample from a formula and writes it as FLAC, along with the sfz maps that
// play them. Recipes return a Signal of doubles at kRate with no fixed level; Finish brings it to
// level and 16 bits, and WriteSample encodes, writes and lists it. BuildSamples runs the table of
// single sounds, then the piano's roots and layers, then the kit maps, which take their notes from
// drum map files and refer to the single sounds by path. Noise comes from a generator seeded by a
// number in the table, so each sound can be repeated on its own.
constexpr double kRate = 44100.0;
using Signal = std::vector<double>;

// Rounds down to whole frames: Frames(0.01) is 441.
size_t Frames(double seconds) { return static_cast<size_t>(seconds * kRate); }
double Time(size_t i) { return static_cast<double>(i) / kRate; }
// Falls to about 0.37 after tau seconds and to a thousandth, or -60 dB, after about 6.9 tau.
double Decay(double t, double tau) { return std::exp(-t / tau); }

// A one-pole low-pass and high-pass with their corner in Hz.
class COnePole
{
public:
    // The coefficient is the share of the remaining distance covered per sample; a corner of 2000
    // Hz gives about 0.25.
    explicit COnePole(double hz) : m_a(1.0 - std::exp(-2.0 * kPi * hz / kRate)) {}
    double LowPass(double x) { return m_y += m_a * (x - m_y); }
    // Runs the low-pass and subtracts it, so it moves the same state on. Call just one of the two
    // methods, once per sample, on a given object.
    double HighPass(double x) { return x - LowPass(x); }

private:
    double m_a;
    double m_y = 0.0;
};

// A state-variable band-pass.
class CBandPass
{
public:
    // Stores the tuning step and the inverse of q, which acts as damping: a q of 1.4 becomes about
    // 0.71, and a larger q rings longer in a narrower band.
    CBandPass(double hz, double q) : m_f(2.0 * std::sin(kPi * hz / kRate)), m_q(1.0 / q) {}
    double Process(double x)
    {
        // The order matters: the low state uses the band value of the previous sample, high uses
        // the new low, and only then is band updated.
        m_low += m_f * m_band;
        const double high = x - m_low - m_q * m_band;
        m_band += m_f * high;
        return m_band;
    }

private:
    double m_f, m_q, m_low = 0.0, m_band = 0.0;
};

// A sine whose frequency follows f(t).
Signal Sweep(double seconds, const std::function<double(double)>& hz, const std::function<double(double)>& amp)
{
    Signal s(Frames(seconds));
    // Phase counts cycles and is summed step by step. With a moving frequency, sin(2 pi f(t) t)
    // would give the wrong pitch, because it applies the current frequency to all the time already
    // passed.
    double phase = 0.0;
    for (size_t i = 0; i < s.size(); ++i)
    {
        const double t = Time(i);
        s[i] = std::sin(2.0 * kPi * phase) * amp(t);
        phase += hz(t) / kRate;
        // Keeping the phase in 0 to 1 holds its precision over long sounds and does not alter the
        // sine.
        phase -= std::floor(phase);
    }
    return s;
}

// Six detuned squares, the metallic source of hats and cymbals.
double Metal(double t, double scale)
{
    // The frequencies have no common simple ratio, so the mix has no clear pitch. Scale multiplies
    // them all: 1.7 moves the lowest from 205.3 to about 349 Hz. Each square is 1 or -1, so after
    // the division by six the result stays within -1 to 1.
    static const double kHz[6] = {205.3, 304.4, 369.6, 522.7, 540.0, 800.0};
    double sum = 0.0;
    for (double hz : kHz)
        sum += std::fmod(t * hz * scale, 1.0) < 0.5 ? 1.0 : -1.0;
    return sum / 6.0;
}

// The pitch starts at high and falls towards low with time constant drop: the deep kick goes from
// 150 Hz to about 84 Hz after 45 ms. A burst of high-passed noise, gone within a few milliseconds,
// adds the click. Both pass through tanh together, which rounds the peaks and thickens the body.
Signal Kick(double seconds, double low, double high, double drop, double decay, double click, uint32_t seed)
{
    Signal s = Sweep(seconds, [=](double t) { return low + (high - low) * Decay(t, drop); },
                     [=](double t) { return std::min(1.0, t / 0.001) * Decay(t, decay); });
    CNoise noise(seed);
    COnePole hp(2000);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = std::tanh(1.5 * (s[i] + click * hp.HighPass(noise.Bipolar()) * Decay(Time(i), 0.003)));
    return s;
}

// Two sines make the drum's body, the second at 1.78 times the tone (185 and about 329 Hz) and
// dying sooner. Noise held roughly between 1.2 and 9 kHz makes the rattle, with its own decay, so
// tone and rattle lengths can be set apart.
Signal Snare(double seconds, double tone, double toneDecay, double noiseDecay, uint32_t seed)
{
    Signal s(Frames(seconds));
    CNoise noise(seed);
    COnePole hp(1200), lp(9000);
    for (size_t i = 0; i < s.size(); ++i)
    {
        const double t = Time(i);
        const double body = 0.6 * std::sin(2 * kPi * tone * t) * Decay(t, toneDecay) +
                            0.3 * std::sin(2 * kPi * tone * 1.78 * t) * Decay(t, toneDecay * 0.7);
        s[i] = body + 0.8 * lp.LowPass(hp.HighPass(noise.Bipolar())) * Decay(t, noiseDecay);
    }
    return s;
}

// Two high-passes in series give a steeper slope than one and take out the low part of the
// squares. They need separate objects because each holds its own state.
Signal Hat(double seconds, double decay, double scale, double noiseLevel, uint32_t seed)
{
    Signal s(Frames(seconds));
    CNoise noise(seed);
    COnePole hp1(6500), hp2(6500);
    for (size_t i = 0; i < s.size(); ++i)
    {
        const double t = Time(i);
        const double x = Metal(t, scale) + noiseLevel * noise.Bipolar();
        // The ramp of 0.5 ms avoids a click at the start yet is short enough to keep the attack
        // sharp.
        s[i] = hp2.HighPass(hp1.HighPass(x)) * std::min(1.0, t / 0.0005) * Decay(t, decay);
    }
    return s;
}

// Works like Hat with a lower corner, a slower ramp and a fixed noise share. The ping is a 3150 Hz
// sine added after the filters and fading sooner than the wash; a ping of 0, as for the crash,
// leaves it out.
Signal Cymbal(double seconds, double decay, double scale, double corner, double ping, uint32_t seed)
{
    Signal s(Frames(seconds));
    CNoise noise(seed);
    COnePole hp1(corner), hp2(corner);
    for (size_t i = 0; i < s.size(); ++i)
    {
        const double t = Time(i);
        const double x = Metal(t, scale) * 0.7 + 0.6 * noise.Bipolar();
        s[i] = hp2.HighPass(hp1.HighPass(x)) * std::min(1.0, t / 0.002) * Decay(t, decay) +
               ping * std::sin(2 * kPi * 3150 * t) * Decay(t, decay * 0.6);
    }
    return s;
}

// Band-passed noise under an envelope that restarts at 0, 11 and 23 ms and ends in a slower tail
// from 34 ms.
Signal Clap(uint32_t seed)
{
    Signal s(Frames(0.5));
    CNoise noise(seed);
    CBandPass bp(1150, 1.4);
    for (size_t i = 0; i < s.size(); ++i)
    {
        const double t = Time(i);
        double env = 0.0;
        for (double start : {0.0, 0.011, 0.023})
            if (t >= start)
                env = std::max(env, Decay(t - start, 0.005));
        if (t >= 0.034)
            env = std::max(env, Decay(t - 0.034, 0.14));
        s[i] = bp.Process(noise.Bipolar()) * env;
    }
    return s;
}

// The pitch begins 45 percent above hz and settles within a few times 50 ms: a tom of 95 Hz starts
// near 138 Hz. Low-passed noise with a decay of 20 ms adds the stroke of the stick.
Signal Tom(double hz, double seconds, uint32_t seed)
{
    Signal s = Sweep(seconds, [=](double t) { return hz * (1.0 + 0.45 * Decay(t, 0.05)); },
                     [=](double t) { return std::min(1.0, t / 0.001) * Decay(t, 0.22); });
    CNoise noise(seed);
    COnePole lp(3000);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] += 0.25 * lp.LowPass(noise.Bipolar()) * Decay(Time(i), 0.02);
    return s;
}

// Adds sines that each have their own level and decay under one shared linear attack in seconds,
// which must be above zero because it divides the time. Levels matter only relative to each other,
// since Finish rescales the sum.
Signal Tones(double seconds, const std::vector<std::array<double, 3>>& partials, double attack)
{
    Signal s(Frames(seconds));
    for (size_t i = 0; i < s.size(); ++i)
    {
        const double t = Time(i);
        for (const auto& p : partials) // frequency, level, decay
            s[i] += p[1] * std::sin(2 * kPi * p[0] * t) * Decay(t, p[2]);
        s[i] *= std::min(1.0, t / attack);
    }
    return s;
}

Signal Cowbell()
{
    Signal s(Frames(0.45));
    // The band-pass sits just above the higher of the two square waves, 540 and 800 Hz, and dulls
    // their upper harmonics.
    CBandPass bp(820, 1.8);
    for (size_t i = 0; i < s.size(); ++i)
    {
        const double t = Time(i);
        const double x = (std::fmod(540 * t, 1.0) < 0.5 ? 0.5 : -0.5) + (std::fmod(800 * t, 1.0) < 0.5 ? 0.5 : -0.5);
        // The two decays add up to 1 at the start: a quick one for the stroke, a longer, quieter
        // one for the ring.
        s[i] = bp.Process(x) * (0.6 * Decay(t, 0.015) + 0.4 * Decay(t, 0.12));
    }
    return s;
}

// Differs from Hat in having noise alone as its source and in taking the attack as a parameter: 15
// ms makes a soft swell instead of a hit.
Signal Shaker(double seconds, double attack, double decay, double corner, uint32_t seed)
{
    Signal s(Frames(seconds));
    CNoise noise(seed);
    COnePole hp1(corner), hp2(corner);
    for (size_t i = 0; i < s.size(); ++i)
    {
        const double t = Time(i);
        s[i] = hp2.HighPass(hp1.HighPass(noise.Bipolar())) * std::min(1.0, t / attack) * Decay(t, decay);
    }
    return s;
}

Signal Tambourine(uint32_t seed)
{
    Signal s(Frames(0.4));
    CNoise noise(seed);
    COnePole hp(4000);
    for (size_t i = 0; i < s.size(); ++i)
    {
        const double t = Time(i);
        // Four steady high sines stand for the jingles. Multiplying them by shifted noise below
        // roughens them, so they are not heard as a chord.
        double jingle = 0.0;
        for (double hz : {5200.0, 6700.0, 8100.0, 9400.0})
            jingle += std::sin(2 * kPi * hz * t);
        s[i] = (0.25 * jingle * (0.5 + 0.5 * noise.Bipolar()) + 0.4 * hp.HighPass(noise.Bipolar())) *
               std::min(1.0, t / 0.002) * Decay(t, 0.11);
    }
    return s;
}

// A plucked string: a delay line of one period fed with a filtered noise burst, averaged and
// damped on every pass.
Signal Pluck(double hz, double seconds, double brightness, double damping, uint32_t seed)
{
    // At 130.8128 Hz the period is about 337.12 samples: a whole delay of 337 and a fraction of
    // 0.12. The fraction is needed for pitch, as whole delays alone would put high notes audibly
    // out of tune.
    const double period = kRate / hz;
    const size_t length = static_cast<size_t>(period) + 2;
    std::vector<double> line(length, 0.0);
    CNoise noise(seed);
    // Filters only the first burst: a brightness of 0.8 gives a corner of 7700 Hz, 0.25 gives 2750
    // Hz.
    COnePole colour(500.0 + 9000.0 * brightness);
    for (size_t i = 0; i < length; ++i)
        line[i] = colour.LowPass(noise.Bipolar());
    const double fraction = period - std::floor(period);
    const size_t delay = static_cast<size_t>(std::floor(period));
    Signal s(Frames(seconds));
    size_t write = 0;
    double previous = 0.0;
    for (size_t i = 0; i < s.size(); ++i)
    {
        // Adding length before subtracting keeps the unsigned index from wrapping below zero. Slot
        // b is one sample older than a, and the weights blend the two at the fractional delay.
        const size_t a = (write + length - delay) % length;
        const size_t b = (write + length - delay - 1) % length;
        const double x = line[a] * (1.0 - fraction) + line[b] * fraction;
        // The average of two neighbouring samples takes more from high partials than from low
        // ones, so the tone darkens as it rings. Damping applies once per period: 0.998 at about
        // 131 periods a second leaves roughly 77 percent after one second, before the averaging
        // loss.
        const double y = damping * (0.5 * x + 0.5 * previous);
        // Keeps the value read from the line, not the damped y, or the average would turn into a
        // recursive filter.
        previous = x;
        line[write] = y;
        write = (write + 1) % length;
        s[i] = y;
    }
    return s;
}

// The filter is written out here because COnePole has a fixed corner, while this one moves with
// every sample, from 6200 Hz towards 200 Hz. Two equal stages in a row give the steeper slope.
Signal SynthPluck(double hz, double seconds)
{
    Signal s(Frames(seconds));
    double phase = 0.0, y1 = 0.0, y2 = 0.0;
    for (size_t i = 0; i < s.size(); ++i)
    {
        const double t = Time(i);
        const double saw = 2.0 * phase - 1.0;
        const double cutoff = 200.0 + 6000.0 * Decay(t, 0.12);
        const double a = 1.0 - std::exp(-2.0 * kPi * cutoff / kRate);
        y1 += a * (saw - y1);
        y2 += a * (y1 - y2);
        s[i] = y2 * std::min(1.0, t / 0.002) * Decay(t, 0.45);
        phase += hz / kRate;
        phase -= std::floor(phase);
    }
    return s;
}

// The electric piano: a sine phase-modulated by itself with a decaying index, and a short tine
// partial at fourteen times the pitch; louder layers have the brighter attack.
Signal Keys(int note, double index)
{
    const double hz = 440.0 * std::pow(2.0, (note - 69) / 12.0);
    // The decay time halves every two octaves, as high notes ring shorter: 2.6 s at note 36, 1.3 s
    // at 60 and 0.65 s at 84.
    const double decay = 2.6 * std::pow(0.5, (note - 36) / 24.0);
    Signal s(Frames(1.6));
    for (size_t i = 0; i < s.size(); ++i)
    {
        const double t = Time(i);
        // The modulator has the carrier's own frequency, so the added partials are harmonic. As
        // its depth fades, the tone moves from bright to nearly a plain sine.
        const double mod = index * Decay(t, 0.35) * std::sin(2 * kPi * hz * t);
        double x = std::sin(2 * kPi * hz * t + mod) * Decay(t, decay);
        // Leaves the tine out before it nears half the sample rate, where it would fold back. All
        // roots in use pass, the highest at about 14.7 kHz; from note 88 up it would be dropped.
        if (hz * 14.0 < 18000.0)
            x += 0.12 * index * std::sin(2 * kPi * hz * 14.0 * t) * Decay(t, 0.015);
        s[i] = x * std::min(1.0, t / 0.0015);
    }
    return s;
}

// Peak at -1 dBFS, the last 10 ms faded out, on the 16-bit grid.
std::vector<int16_t> Finish(Signal s)
{
    double peak = 0.0;
    for (double x : s)
        peak = std::max(peak, std::fabs(x));
    // A silent signal gets a gain of 0 instead of a division by zero.
    const double gain = peak > 0.0 ? 0.891 / peak : 0.0;
    // Limited to the signal's length so that s.size() - fade cannot wrap below zero for a very
    // short sound.
    const size_t fade = std::min(s.size(), Frames(0.01));
    std::vector<int16_t> out(s.size());
    for (size_t i = 0; i < s.size(); ++i)
    {
        double x = s[i] * gain;
        if (i >= s.size() - fade)
            x *= static_cast<double>(s.size() - i) / static_cast<double>(fade);
        // The conversion to int16_t is defined only for values in range, hence the clamp before
        // the cast. The peak itself lands near 29195.
        out[i] = static_cast<int16_t>(std::clamp(std::nearbyint(x * 32767.0), -32768.0, 32767.0));
    }
    return out;
}

// One file of the single sounds. The recipe is a function, so setting up the table renders
// nothing; BuildSamples calls it when the file is due.
struct SSampleRow
{
    const char* path; // below Resources/FactorySamples
    std::function<Signal()> sound;
    int unityNote;    // -1: a hit without a pitch of its own
    const char* about;
};

// Built on the first call and kept, so the reference stays valid. The kit rows name these files by
// the same path strings, so a renamed path must be changed there too. For the plucks, pitch and
// unity note must agree: 130.8128 Hz is note 48 and 261.6256 Hz is note 60.
const std::vector<SSampleRow>& Rows()
{
    static const std::vector<SSampleRow> rows = {
        {"Drums/Kick Deep.flac", [] { return Kick(0.6, 45, 150, 0.045, 0.35, 0.3, 11); }, -1, "long, low kick"},
        {"Drums/Kick Punch.flac", [] { return Kick(0.4, 55, 230, 0.025, 0.17, 0.5, 12); }, -1, "short kick with a click"},
        {"Drums/Snare.flac", [] { return Snare(0.4, 185, 0.06, 0.12, 21); }, -1, "snare, tone and rattle"},
        {"Drums/Snare Tight.flac", [] { return Snare(0.25, 225, 0.04, 0.06, 22); }, -1, "short, high snare"},
        {"Drums/Side Stick.flac", [] { return Tones(0.12, {{1700, 1.0, 0.008}, {520, 0.6, 0.015}}, 0.0003); }, -1,
         "rim click"},
        {"Drums/Clap.flac", [] { return Clap(31); }, -1, "hand clap, three bursts and a tail"},
        {"Drums/Closed Hat.flac", [] { return Hat(0.15, 0.025, 1.7, 0.3, 41); }, -1, "closed hi-hat"},
        {"Drums/Pedal Hat.flac", [] { return Hat(0.2, 0.045, 1.6, 0.2, 42); }, -1, "pedal hi-hat"},
        {"Drums/Open Hat.flac", [] { return Hat(0.9, 0.3, 1.7, 0.3, 43); }, -1, "open hi-hat"},
        {"Drums/Crash.flac", [] { return Cymbal(2.0, 0.7, 2.3, 4000, 0.0, 51); }, -1, "crash cymbal"},
        {"Drums/Ride.flac", [] { return Cymbal(2.0, 0.9, 3.1, 3000, 0.2, 52); }, -1, "ride cymbal with its ping"},
        {"Drums/Tom Low.flac", [] { return Tom(95, 0.6, 61); }, -1, "low tom"},
        {"Drums/Tom Mid.flac", [] { return Tom(135, 0.55, 62); }, -1, "mid tom"},
        {"Drums/Tom High.flac", [] { return Tom(190, 0.5, 63); }, -1, "high tom"},
        {"Percussion/Cowbell.flac", Cowbell, -1, "cowbell"},
        {"Percussion/Claves.flac", [] { return Tones(0.15, {{2500, 1.0, 0.025}}, 0.0002); }, -1, "claves"},
        {"Percussion/Conga Low.flac", [] { return Tones(0.4, {{200, 1.0, 0.12}, {410, 0.2, 0.03}}, 0.0008); }, -1,
         "low conga"},
        {"Percussion/Conga High.flac", [] { return Tones(0.35, {{300, 1.0, 0.1}, {620, 0.2, 0.025}}, 0.0008); }, -1,
         "high conga"},
        {"Percussion/Shaker.flac", [] { return Shaker(0.15, 0.015, 0.05, 5000, 71); }, -1, "shaker"},
        {"Percussion/Tambourine.flac", [] { return Tambourine(72); }, -1, "tambourine"},
        {"Percussion/Woodblock.flac", [] { return Tones(0.2, {{900, 1.0, 0.03}, {1450, 0.5, 0.02}}, 0.0003); }, -1,
         "woodblock"},
        {"Percussion/Triangle.flac", [] { return Tones(1.5, {{4200, 1.0, 0.8}, {6100, 0.5, 0.5}, {9800, 0.3, 0.3}}, 0.0005); },
         -1, "orchestral triangle"},
        {"Plucks/Pluck String C3.flac", [] { return Pluck(130.8128, 2.0, 0.8, 0.998, 81); }, 48,
         "plucked steel string, C3"},
        {"Plucks/Pluck String C4.flac", [] { return Pluck(261.6256, 1.6, 0.8, 0.997, 82); }, 60,
         "plucked steel string, C4"},
        {"Plucks/Pluck Nylon C3.flac", [] { return Pluck(130.8128, 1.6, 0.25, 0.996, 83); }, 48,
         "soft nylon-like pluck, C3"},
        {"Plucks/Pluck Synth C3.flac", [] { return SynthPluck(130.8128, 1.2); }, 48,
         "saw pluck through a closing two-pole low-pass, C3"},
    };
    return rows;
}

// The electric piano's roots and velocity layers (low velocity, high velocity, modulation index).
constexpr int kKeyRoots[] = {36, 48, 60, 72, 84};
// The name goes into file names and descriptions, the velocities into the sfz groups, and the
// index into Keys as the modulation depth.
struct SLayer
{
    const char* name;
    int lowVelocity, highVelocity;
    double index;
};
// The ranges meet without gap or overlap over 1 to 127, so each velocity finds exactly one layer.
// The same numbers stand as plain text in the manifest note at the end of BuildSamples and must be
// changed with these.
constexpr SLayer kKeyLayers[] = {{"p", 1, 50, 0.5}, {"mf", 51, 95, 1.2}, {"f", 96, 127, 2.2}};

// Counts octaves so that note 60 is C4: 60 / 12 - 1 is 4, and 36 gives C2. The note must not be
// negative, as it indexes the table.
std::string NoteName(int note)
{
    static const char* const kNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    return std::string(kNames[note % 12]) + std::to_string(note / 12 - 1);
}

// Kit maps: every entry of a drum map played by one of the hits above at the entry's note, a
// few pitched up or down (semitones) to stand in for drums of their kind.
struct SKitDrum
{
    // Must match the entry's name in the map file exactly, including case; a name not found there
    // is reported as a failure.
    const char* drum;   // the drum map entry
    const char* sample; // below Resources/FactorySamples
    // Positive plays the sample higher, negative lower.
    int semitones;
};

// One sfz map to write. The folder in its path also decides how samples are referred to, so moving
// a map to another folder changes its sample lines.
struct SKitRow
{
    const char* map;  // the drum map file, without ".txt"
    const char* path; // below Resources/FactorySamples
    std::vector<SKitDrum> drums;
    const char* about;
};

const std::vector<SKitRow>& KitRows()
{
    static const std::vector<SKitRow> rows = {
        {"General MIDI", "Drums/Velmora Kit.sfz",
         {{"Kick", "Drums/Kick Deep.flac", 0}, {"Side Stick", "Drums/Side Stick.flac", 0},
          {"Snare", "Drums/Snare.flac", 0}, {"Clap", "Drums/Clap.flac", 0},
          {"Snare 2", "Drums/Snare Tight.flac", 0}, {"Low Tom", "Drums/Tom Low.flac", -2},
          {"Closed Hat", "Drums/Closed Hat.flac", 0}, {"Low Tom 2", "Drums/Tom Low.flac", 0},
          {"Pedal Hat", "Drums/Pedal Hat.flac", 0}, {"Mid Tom", "Drums/Tom Mid.flac", 0},
          {"Open Hat", "Drums/Open Hat.flac", 0}, {"Mid Tom 2", "Drums/Tom Mid.flac", 2},
          {"High Tom", "Drums/Tom High.flac", 0}, {"Crash", "Drums/Crash.flac", 0},
          {"High Tom 2", "Drums/Tom High.flac", 2}, {"Ride", "Drums/Ride.flac", 0}},
         "drum kit on the notes of the General MIDI drum map"},
        {"Analog Kit", "Drums/Velmora Analog Kit.sfz",
         {{"Bass Drum", "Drums/Kick Punch.flac", 0}, {"Rim Shot", "Drums/Side Stick.flac", 0},
          {"Snare Drum", "Drums/Snare Tight.flac", 0}, {"Hand Clap", "Drums/Clap.flac", 0},
          {"Snare Drum 2", "Drums/Snare.flac", 0}, {"Low Tom", "Drums/Tom Low.flac", 0},
          {"Closed Hi-Hat", "Drums/Closed Hat.flac", 0}, {"Low Conga", "Percussion/Conga Low.flac", 0},
          {"Cowbell", "Percussion/Cowbell.flac", 0}, {"Mid Tom", "Drums/Tom Mid.flac", 0},
          {"Open Hi-Hat", "Drums/Open Hat.flac", 0}, {"Mid Conga", "Percussion/Conga Low.flac", 4},
          {"High Tom", "Drums/Tom High.flac", 0}, {"Cymbal", "Drums/Crash.flac", 0},
          {"High Conga", "Percussion/Conga High.flac", 0}, {"Claves", "Percussion/Claves.flac", 0}},
         "drum kit on the notes of the Analog Kit drum map"},
        {"Percussion", "Percussion/Velmora Percussion.sfz",
         {{"Shaker", "Percussion/Shaker.flac", 0}, {"Tambourine", "Percussion/Tambourine.flac", 0},
          {"Bongo Low", "Percussion/Conga High.flac", 5}, {"Bongo High", "Percussion/Conga High.flac", 9},
          {"Conga Low", "Percussion/Conga Low.flac", 0}, {"Conga High", "Percussion/Conga High.flac", 0},
          {"Timbale Low", "Drums/Tom High.flac", 7}, {"Timbale High", "Drums/Tom High.flac", 11},
          {"Agogo Low", "Percussion/Cowbell.flac", 3}, {"Agogo High", "Percussion/Cowbell.flac", 8},
          {"Cabasa", "Percussion/Shaker.flac", 4}, {"Maracas", "Percussion/Shaker.flac", -3},
          {"Guiro", "Percussion/Shaker.flac", -8}, {"Triangle", "Percussion/Triangle.flac", 0},
          {"Woodblock", "Percussion/Woodblock.flac", 0}, {"Vibraslap", "Percussion/Tambourine.flac", -7}},
         "percussion on the notes of the Percussion drum map"},
    };
    return rows;
}

// Renders nothing itself: it takes the finished signal, and the rate and channel count stay at the
// defaults of SFlacOptions, which fit the mono signals made at kRate. A file is listed only if it
// was written.
void WriteSample(COutput& out, const std::string& relative, const Signal& sound, int unityNote, const std::string& about)
{
    SFlacOptions options;
    options.unityNote = unityNote;
    if (out.WriteBytes(relative, EncodeFlac(Finish(sound), options)))
        out.Note(relative, "sample", about);
}
} // namespace

// A kit that cannot be built, or a drum that is not found, is reported through out, and the work
// goes on with the next one, so a single run shows all such problems.
void BuildSamples(COutput& out, const fs::path& drumMaps)
{
    const std::string root = "Resources/FactorySamples/";
    for (const SSampleRow& row : Rows())
        WriteSample(out, root + row.path, row.sound(), row.unityNote, row.about);

    // The text grows alongside the files made in the loops below, so sample names in the map and
    // on disk come from the same string.
    std::string sfz = "// Velmora Keys: an FM electric piano, five roots an octave apart, three velocity layers.\n"
                      "<global> ampeg_release=0.35\n";
    for (const SLayer& layer : kKeyLayers)
    {
        sfz += "<group> lovel=" + std::to_string(layer.lowVelocity) + " hivel=" + std::to_string(layer.highVelocity) + "\n";
        for (size_t r = 0; r < std::size(kKeyRoots); ++r)
        {
            const int note = kKeyRoots[r];
            const std::string file = std::string("Keys-") + layer.name + "-" + NoteName(note) + ".flac";
            WriteSample(out, root + "Keys/Velmora Keys/" + file, Keys(note, layer.index), note,
                        std::string("Velmora Keys, ") + layer.name + " layer, root " + NoteName(note));
            // Each root covers the twelve keys from six below to five above, so neighbours meet
            // exactly: 48 takes 42 to 53 and 60 takes 54 to 65. The outer roots stretch to the
            // ends of the keyboard, 36 down to 21 and 84 up to 108.
            const int low = r == 0 ? 21 : note - 6;
            const int high = r + 1 == std::size(kKeyRoots) ? 108 : note + 5;
            // The sample path is relative to the map, which lies one folder above the files.
            sfz += "<region> sample=Velmora Keys\\" + file + " lokey=" + std::to_string(low) +
                   " hikey=" + std::to_string(high) + " pitch_keycenter=" + std::to_string(note) + "\n";
        }
    }
    for (const SKitRow& kit : KitRows())
    {
        const fs::path mapPath = drumMaps / (std::string(kit.map) + ".txt");
        // The unique_ptr takes over the map that the reader returns and deletes it at the end of
        // this kit.
        std::unique_ptr<SDrumMap> drumMap(CMidiSynthEngine::ReadDrumMapFile(mapPath.c_str(), nullptr));
        if (!drumMap)
        {
            out.Fail("cannot read the drum map " + mapPath.string());
            continue;
        }
        // With 100 cents per key, the distance between a region's key and its pitch_keycenter
        // becomes a shift in semitones, which the regions below rely on for transposing.
        std::string text = std::string("// ") + kit.about + ".\n<group> pitch_keytrack=100\n";
        const std::string folder = fs::path(kit.path).parent_path().string();
        for (const SKitDrum& drum : kit.drums)
        {
            int note = -1;
            // Entries without a name are skipped. The search does not stop at a match, so if a
            // name occurs twice the last entry gives the note.
            for (int e = 0; e < drumMap->count; ++e)
                if (drumMap->entryNames[e] && std::strcmp(drumMap->entryNames[e], drum.drum) == 0)
                    note = drumMap->entryNotes[e];
            if (note < 0)
            {
                out.Fail(std::string(kit.path) + ": no drum " + drum.drum + " in " + kit.map);
                continue;
            }
            // Samples beside the map by their own name, the others from the folder above.
            std::string sample = drum.sample;
            // For a map in Drums, "Drums/Snare.flac" becomes "Snare.flac", while
            // "Percussion/Cowbell.flac" becomes "..\Percussion\Cowbell.flac".
            if (fs::path(sample).parent_path().string() == folder)
                sample = fs::path(sample).filename().string();
            else
            {
                std::replace(sample.begin(), sample.end(), '/', '\\');
                sample = "..\\" + sample;
            }
            // One key per region. The centre moves against the wanted shift: a drum on note 41
            // with -2 semitones gets centre 43, so key 41 sounds two semitones below the
            // recording.
            text += "<region> sample=" + sample + " lokey=" + std::to_string(note) + " hikey=" + std::to_string(note) +
                    " pitch_keycenter=" + std::to_string(note - drum.semitones) + "\n";
        }
        const std::string relative = root + kit.path;
        if (out.WriteBytes(relative, std::vector<uint8_t>(text.begin(), text.end())))
            out.Note(relative, "sfz map", std::string(kit.about) + " (" + std::to_string(kit.drums.size()) + " drums)");
    }

    // The map goes beside the "Velmora Keys" folder, where its relative sample paths hold.
    const std::string map = root + "Keys/Velmora Keys.sfz";
    if (out.WriteBytes(map, std::vector<uint8_t>(sfz.begin(), sfz.end())))
        out.Note(map, "sfz map",
                 "Velmora Keys: FM electric piano, roots C2 to C6, velocity layers p (1-50), mf (51-95), f (96-127), keys 21-108");
}
} // namespace content
