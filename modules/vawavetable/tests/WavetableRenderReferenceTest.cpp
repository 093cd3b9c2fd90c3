// The wavetable voice render against a slow reference written straight from the render steps:
// one frame at a time, every ramp recomputed from its start, every read written out from the
// table layout. Output and stored state must agree bit for bit over a table of configurations
// (shape types, frame counts, frame positions, second-input modes, first-input modes and
// inputs, sync master increments, glides, silence, writing and adding, block sizes).
#include "modules/vawavetable/WavetableRender.h"

#include "dsp/DspTables.h"
#include "dsp/WaveShape.h"
#include "foundation/Numeric.h"
#include "waves/WaveTableManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// A cycle is 2^27 phase steps, so the mask wraps a phase. Shifting it right by 11 gives the 16-bit
// read position, and by 16 an index of 0 to 2047.
constexpr uint32_t kMask = 0x7FFFFFF;

enum EDriver { kFree, kSync, kRate };
enum ERead { kPlainRead, kOffsetRead };

// Eight distinct random band-table sets; frame i uses set i % 8.
struct SFrameSets
{
    // Sizes each set to the end of level 44. ReadAt touches up to two floats past a level's pairs,
    // which the 8 spare floats cover. The fixed seed repeats the same values on each run.
    SFrameSets()
    {
        BuildStaticTables();
        const int32_t size = BandLevelOffset[44] + 2 * BandLevelLength[44] + 8;
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        for (auto& s : sets)
        {
            s.resize(static_cast<size_t>(size));
            for (float& x : s)
                x = u(rng);
        }
    }
    std::vector<float> sets[8];
};

// Built once on the first call and shared by all cases. RunCase calls it before Reference, so
// BuildStaticTables has run by then.
const SFrameSets& Sets()
{
    static const SFrameSets s;
    return s;
}

struct SConfig
{
    EDriver driver = kFree;
    ERead read = kPlainRead;
    bool second = false;
};

// ---- The reference ----------------------------------------------------------------------

int32_t Wrap(int64_t x) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(x))); }

float FastLog2(float x)
{
    uint32_t bits;
    std::memcpy(&bits, &x, 4);
    const int32_t e = static_cast<int32_t>((bits >> 23) & 0xFF);
    const uint32_t mb = (bits & 0x7FFFFF) | (127u << 23);
    float m;
    std::memcpy(&m, &mb, 4);
    return ((2.0246658f - 0.34484842f * m) * m + static_cast<float>(e - 128)) - 0.6748776f;
}

// W12: the read at a 16-bit cycle position, band position B and frame position F.
float ReadAt(const float* const* tables, uint32_t pos16, int32_t B, int32_t F)
{
    // The high 16 bits of B choose the level and the low 16 bits a fraction towards the next.
    // Entries are pairs of a value and a delta, so 0x28000 reads level 2 and adds half of each
    // delta.
    const int32_t L = B >> 16;
    const float bf = static_cast<float>(B & 0xFFFF) * (1.0f / 65536.0f);
    const uint32_t len = static_cast<uint32_t>(BandLevelLength[L]);
    const int32_t base = BandLevelOffset[L];
    // The product has 16 fraction bits, of which only the top 8 weight the two neighbouring
    // samples. With a length of 2048 and position 32784, x >> 16 is 1024 and i is 128, an even mix
    // of samples 1024 and 1025.
    const uint32_t x = pos16 * len;
    const int32_t k = base + 2 * static_cast<int32_t>(x >> 16);
    const int32_t i = static_cast<int32_t>((x >> 8) & 255);
    const float w0 = 1.0f - static_cast<float>(i) / 256.0f;
    const float w1 = static_cast<float>(i) / 256.0f;
    auto V = [&](const float* t) { return (t[k] + bf * t[k + 1]) * w0 + (t[k + 2] + bf * t[k + 3]) * w1; };
    // F has 14 fraction bits. The next frame is read even when the fraction is 0, so the pointer
    // list needs one entry past the last frame; RunCase repeats the last frame there.
    const float ff = static_cast<float>(F & 0x3FFF) * (1.0f / 16384.0f);
    return V(tables[F >> 14]) * (1.0f - ff) + V(tables[(F >> 14) + 1]) * ff;
}

// NaN fails the first comparison and becomes 0, which is how the NaN amount of block 4 is handled.
float Unit(float x) { return x >= 0.0f ? (x <= 1.0f ? x : 1.0f) : 0.0f; }
int32_t ClampPosition(int32_t p) { return p < 0 ? 0 : (p > (44 << 16) ? (44 << 16) : p); }

// Derives start and step of each ramp from the stored state and the new targets, then either
// advances the phases silently or writes and reads frame by frame. Finally it stores the targets,
// not the ramp ends, so rounding in the steps never builds up across blocks.
void Reference(const SConfig& cfg, const SWavetableVoiceInput& in, SUnisonRenderState& s, int j, float* out)
{
    const int32_t N = in.frames;
    const float inv = in.inverseFrames;
    const float G = in.gain;
    // A negative stored level or pan means there is nothing to glide from, so the ramp starts at
    // its target.
    const float G0 = s.previousLevel[j] >= 0.0f ? s.previousLevel[j] : G;
    const float P = in.pan;
    const float P0 = s.previousPan[j] >= 0.0f ? s.previousPan[j] : P;
    const int32_t mode = cfg.second ? in.secondInputMode : 1;
    // Modes 0 and 1 fold the gain into the left and right ramps, so it scales the second input as
    // well. Other modes pan only; mode 2 then applies the gain to the voice alone through its own
    // ramp.
    const bool panOnly = cfg.second && mode != 0 && mode != 1;
    float L = panOnly ? 1.0f - P0 : (1.0f - P0) * G0;
    const float Ls = ((panOnly ? 1.0f - P : (1.0f - P) * G) - L) * inv;
    float R = panOnly ? P0 : P0 * G0;
    const float Rs = ((panOnly ? P : P * G) - R) * inv;
    float through = G0;
    const float throughStep = (G - G0) * inv;

    int32_t target = 0, start = 0, step = 0;
    float rate = 0.0f, rateStep = 0.0f;
    if (cfg.driver == kRate)
    {
        // The two input channels are summed, hence half of the 65536 scale. With ratio 2 and both
        // channels at 1, the advance is 2 * 65536 = 131072, the same as the free driver's
        // increment.
        const float tf = in.ratio * 32768.0f;
        rate = s.previousIncrement[j] >= 0 ? static_cast<float>(s.previousIncrement[j]) : tf;
        rateStep = (tf - rate) * inv;
        target = TruncToInt(tf);
    }
    else
    {
        target = TruncToInt(in.ratio * 65536.0f);
        // A negative stored increment counts as no history. The backwards block 3 stores about
        // -0.7 * 65536 = -45875, so block 4 starts directly at its own target instead of gliding.
        start = s.previousIncrement[j] >= 0 ? s.previousIncrement[j] : target;
        step = TruncToInt(static_cast<float>(Wrap(static_cast<int64_t>(target) - start)) * inv);
    }
    const float a = Unit(in.tone), b = Unit(in.amount);
    // An amount of 1 is a full cycle of 2^27 steps; 0.25 gives 33554432, a quarter cycle.
    const int32_t offT = TruncToInt(2048.0f * 65536.0f * b);
    const int32_t offS = s.previousPhaseOffset[j] >= 0 ? s.previousPhaseOffset[j] : offT;
    const int32_t offStep = TruncToInt(static_cast<float>(Wrap(static_cast<int64_t>(offT) - offS)) * inv);

    const int32_t FC = in.frameCount > 256 ? 256 : in.frameCount;
    const int32_t last = FC > 1 ? (FC - 1) * 16384 : 0;
    auto clampF = [&](int64_t x) { return static_cast<int32_t>(x < 0 ? 0 : (x > last ? last : x)); };
    const int32_t FT = clampF(in.framePosition);
    const int32_t stored = s.wavetableState[j];
    // The stored frame position is normalised to 0..16384 over the table and is scaled back by the
    // number of frame gaps. With 11 frames, 100005 is stored as 10000 and returns as 100000, so
    // even an unchanged target can leave a small difference to glide over.
    const int32_t FS = stored >= 0 ? clampF(static_cast<int64_t>(stored) * (FC > 1 ? FC - 1 : 0)) : FT;
    const bool frameConstant = stored < 0 || FS == FT;
    const int32_t fstep = frameConstant ? 0 : (FT - FS) / N;

    uint32_t phase = static_cast<uint32_t>(s.phase[j]) & kMask;
    int32_t sync = s.syncPhase[j] & static_cast<int32_t>(kMask);
    // A master increment of 0 makes this infinite, but the sync position then never falls, so the
    // restart branch that uses it is not reached.
    const float r = 1.0f / static_cast<float>(in.masterIncrement);
    // Must run once for each frame, in order, because phase, sync and rate carry over from call to
    // call. The increment is computed unsigned so that overflow wraps instead of being undefined.
    auto advance = [&](int32_t k) {
        const uint32_t inc = static_cast<uint32_t>(start) + static_cast<uint32_t>(k) * static_cast<uint32_t>(step);
        if (cfg.driver == kRate)
        {
            const float sum = in.firstInput[2 * k] + in.firstInput[2 * k + 1];
            const float product = sum * rate;
            // Converting NaN or a magnitude of 2^31 or more to int32_t is undefined, so such
            // frames leave the phase in place. The rate ramp still takes its step.
            const bool valid = product == product && std::fabs(product) < 2147483648.0f;
            const int32_t adv = valid ? static_cast<int32_t>(product) : 0;
            phase = (phase + static_cast<uint32_t>(adv)) & kMask;
            rate = rate + rateStep;
        }
        else if (cfg.driver == kSync)
        {
            const int32_t next = static_cast<int32_t>((static_cast<uint32_t>(sync) +
                                                       static_cast<uint32_t>(in.masterIncrement)) & kMask);
            // A smaller sync position means the master has wrapped, and the phase restarts at the
            // distance covered since then. With a master of 93000, a new position of 46500 and an
            // increment of 186000, it becomes about 93000.
            if (next < sync)
                phase = static_cast<uint32_t>(TruncToInt(static_cast<float>(next) *
                                                          static_cast<float>(static_cast<int32_t>(inc)) * r)) & kMask;
            else
                phase = (phase + inc) & kMask;
            sync = next;
        }
        else
            phase = (phase + inc) & kMask;
    };

    // Both ends of the gain ramp must be 0; a fade in or out still has to be rendered.
    const bool zero = G == 0.0f && G0 == 0.0f;
    // In mode 2 the second input is passed on even at zero gain, so the silent path also needs
    // bypassedOrIdle there.
    const bool silent = !in.frameTables || FC < 1 ||
                        (cfg.second && in.secondInputMode == 2 ? zero && in.bypassedOrIdle : zero);
    int32_t bands[3] = {0, 0, 0};
    if (silent)
    {
        // Pitch and sync keep running through silence so the voice resumes at the right phase.
        // When adding, the output is left untouched; otherwise both channels get the noise sample
        // or 0.
        for (int32_t k = 0; k < N; ++k)
        {
            advance(k);
            if (!in.add)
                out[2 * k] = out[2 * k + 1] = in.denormalNoise ? in.denormalNoise[k] : 0.0f;
        }
    }
    else
    {
        // Turns pitch into band levels at four to the octave, so a level spans 3 semitones. The
        // two multiplications stay separate because merging the constants could change the
        // rounding.
        const float c = FastLog2(in.ratio) * 0.33333334f * 12.0f;
        int32_t kind = 0;
        float d[3] = {1.0f, 0.0f, 0.0f};
        // bands: 0 the main ("Band"), 1 "Band2", 2 "Band3"; d: d1 (Band2), d2 (Band), d3 (Band3).
        ComputeWavetableShapeParams(in.shapeType, a, b, c, &kind, &bands[1], &bands[0], &bands[2], &d[0], &d[1],
                                    &d[2], in.oversamplingOffset);
        for (int32_t& x : bands)
            x = ClampPosition(x);
        // The main band can glide in any kind, Band2 only in kind 2 and Band3 only in kind 3. A
        // band that doesn't glide jumps to its new value at frame 0.
        const bool glides[3] = {true, kind == 2, kind == 3};
        // Bands glide only if the frame position moves or a gliding band has changed from a
        // nonzero stored value. A silent block stores 0, so that alone doesn't end the hold.
        bool hold = frameConstant;
        for (int k = 0; k < 3; ++k)
            if (glides[k] && s.previousShapePosition[k][j] != 0 && s.previousShapePosition[k][j] != bands[k])
                hold = false;
        int32_t bStart[3], bStep[3];
        for (int k = 0; k < 3; ++k)
        {
            bStart[k] = bands[k];
            bStep[k] = 0;
            if (!hold && glides[k])
            {
                bStart[k] = s.previousShapePosition[k][j];
                // Integer division truncates: a change of 100 over 64 frames steps by 1 and
                // reaches 63 at the last frame. The next block still starts from the exact stored
                // target.
                bStep[k] = (bands[k] - bStart[k]) / N;
            }
        }
        float scaleStart = 0.0f, scaleStep = 0.0f;
        const float* window = nullptr;
        int32_t warpStart = 0, warpStep = 0;
        float q = 0.0f, qStep = 0.0f, qr = 0.0f;
        // The factor 1/2048 brings the 27-bit phase down to a 16-bit position. The power of two
        // speeds up the read, by 1 to 16 times in kind 5 and 1 to 64 times in kind 6.
        if (kind == 5 || kind == 6)
        {
            const float t = std::pow(2.0f, (kind == 5 ? 4.0f : 6.0f) * b) * (1.0f / 2048.0f);
            // A stored 0 means no earlier value. Kind 8 keeps its level count in this same field.
            scaleStart = s.previousP1Value[j] != 0.0f ? s.previousP1Value[j] : t;
            scaleStep = (t - scaleStart) / static_cast<float>(N);
            if (kind == 5)
                window = WindowShapeTables[in.shapeType - 9];
            s.previousP1Value[j] = t;
        }
        if (kind == 7)
        {
            int32_t t = ShapeAmountToFixed(in.shapeType, b);
            // The cap keeps the whole part at 0 or 1, so the blend below uses curves 0 to 2 at
            // most.
            t = t < 0 ? 0 : (t > 0x1FFFF ? 0x1FFFF : t);
            warpStart = s.previousWarpAmount[j] != -1 ? s.previousWarpAmount[j] : t;
            // The amount moves once per two frames, hence the doubled step. A change of 6400 over
            // 64 frames steps by 200 and reaches 31 * 200 = 6200 in the last pair.
            warpStep = 2 * (t - warpStart) / N;
            s.previousWarpAmount[j] = t;
        }
        if (kind == 8)
        {
            const int32_t v = TruncToInt(b * 16256.0f);
            // The ends are fixed at 4 and 65536. Between them the top bits of v pick an entry and
            // the low 7 bits scale its slope, kept 128 places on: b = 0.5 gives v = 8128, which is
            // entry 63 plus 64 times entry 191.
            const float t = v <= 0 ? 4.0f
                            : v >= 16256 ? 65536.0f
                                         : BitLevelCurve[v >> 7] + static_cast<float>(v & 127) * BitLevelCurve[128 + (v >> 7)];
            q = s.previousP1Value[j] != 0.0f ? s.previousP1Value[j] : t;
            qStep = 2.0f * (t - q) / static_cast<float>(N);
            s.previousP1Value[j] = t;
        }
        // Output lags the table read by one frame. Frame 0 writes the last read of the previous
        // block, and the final read here waits in the state for the next one.
        float pendA = s.pendingSampleA[j], pendB = s.pendingSampleB[j];
        for (int32_t k = 0; k < N; ++k)
        {
            // W14, W15: the pending value is written.
            float v = kind == 4 ? pendA - pendB : pendA;
            if (cfg.second)
            {
                const float sum = in.secondInput[2 * k] + in.secondInput[2 * k + 1];
                if (mode == 0)
                    v = 0.5f * sum * v;
                else if (mode == 2)
                {
                    // Each voice adds its share of the second input: with 4 voices, 0.125 of the
                    // sum each, so together they add half of it once.
                    v = through * v + 0.5f / static_cast<float>(in.unisonCount) * sum;
                    through += throughStep;
                }
                else
                    v = v + 0.5f * sum;
            }
            if (in.add)
            {
                out[2 * k] = v * L + out[2 * k];
                out[2 * k + 1] = v * R + out[2 * k + 1];
            }
            else
            {
                out[2 * k] = v * L;
                out[2 * k + 1] = v * R;
            }
            // The pan ramps step after the write, so frame 0 plays at the start value and the last
            // frame is one step short of the target.
            L += Ls;
            R += Rs;
            // W13 at the frame's phase.
            const int32_t F = FS + k * fstep;
            int32_t B[3];
            for (int i = 0; i < 3; ++i)
                B[i] = bStart[i] + k * bStep[i];
            int32_t inputOffset = 0;
            if (cfg.read == kOffsetRead)
            {
                // The scale is 2^26 because two channels are summed: 0.25 on both gives 33554432,
                // a quarter cycle. NaN and values outside the int32_t range leave the offset at 0.
                const float product = (in.firstInput[2 * k] + in.firstInput[2 * k + 1]) * 67108864.0f;
                if (product == product && std::fabs(product) < 2147483648.0f)
                    inputOffset = static_cast<int32_t>(product);
            }
            const int32_t p = static_cast<int32_t>(phase);
            // The signed shift and mask wrap negative offsets: phase 0 with offset -2048 gives -1,
            // which reads position 65535.
            const uint32_t pos = static_cast<uint32_t>((Wrap(static_cast<int64_t>(p) + inputOffset) >> 11) & 0xFFFF);
            const float* const* T = in.frameTables;
            switch (kind)
            {
            case 1:
            case 2: pendA = d[0] * ReadAt(T, pos, B[1], F) + d[1] * ReadAt(T, pos, B[0], F); break;
            case 3:
                pendA = (d[0] * ReadAt(T, pos, B[1], F) + d[1] * ReadAt(T, pos, B[0], F)) + d[2] * ReadAt(T, pos, B[2], F);
                break;
            case 4:
            {
                const int32_t off = Wrap(static_cast<int64_t>(offS) + static_cast<int64_t>(k) * offStep);
                // Only the second read takes the shape offset and the input offset; the write
                // subtracts it from the first. With both offsets at 0 the two reads coincide and
                // cancel.
                pendA = ReadAt(T, static_cast<uint32_t>(p >> 11), B[0], F);
                const int32_t shifted = Wrap(static_cast<int64_t>(p) + off + inputOffset);
                pendB = ReadAt(T, static_cast<uint32_t>((shifted >> 11) & 0xFFFF), B[0], F);
                break;
            }
            case 5:
            case 6:
            {
                const float scale = scaleStart + static_cast<float>(k) * scaleStep;
                // Kind 5 wraps the sped-up position, so the wave repeats within the cycle under a
                // window. Kind 6 plays it once and then stays on position 0.
                const int32_t y = TruncToInt(static_cast<float>(p) * scale);
                if (kind == 5)
                {
                    const int32_t i = p >> 16;
                    const float f = static_cast<float>(p & 0xFFFF) * (1.0f / 65536.0f);
                    const float w = window[i] + (window[i + 1] - window[i]) * f;
                    pendA = ReadAt(T, static_cast<uint32_t>(y & 0xFFFF), B[0], F) * w;
                }
                else
                    pendA = ReadAt(T, y >= 0 && y < 65536 ? static_cast<uint32_t>(y) : 0u, B[0], F);
                break;
            }
            case 7:
            {
                const int32_t amount = warpStart + (k / 2) * warpStep;
                const int32_t n = amount >> 16;
                const float g = static_cast<float>(amount & 0xFFFF) * (1.0f / 65536.0f);
                const int32_t i = p >> 16;
                const float f = static_cast<float>(p & 0xFFFF) * (1.0f / 65536.0f);
                auto C = [&](const float* t) { return t[i] + (t[i + 1] - t[i]) * f; };
                // Blends two neighbouring curves at the current phase by the fraction of the
                // amount. The result is itself the read position, which bends the wave's timing
                // rather than its level.
                const float cn = C(PhaseShapeCurves[n]);
                const float bent = cn + (C(PhaseShapeCurves[n + 1]) - cn) * g;
                pendA = ReadAt(T, static_cast<uint32_t>(TruncToInt(bent)), B[0], F);
                break;
            }
            case 8:
                if ((k & 1) == 0)
                {
                    // The reciprocal is taken before q moves, so both frames of a pair multiply by
                    // the stepped q and scale back by the earlier one. Swapping these two lines
                    // changes the output bits.
                    qr = 1.0f / q;
                    q = q + qStep;
                }
                pendA = static_cast<float>(TruncToInt(ReadAt(T, pos, B[0], F) * q)) * qr;
                break;
            default: pendA = ReadAt(T, pos, B[0], F); break;
            }
            // Comes after the read, so the value pending for the next write belongs to the phase
            // before this step.
            advance(k);
        }
        s.pendingSampleA[j] = pendA;
        s.pendingSampleB[j] = pendB;
    }
    s.phase[j] = static_cast<int32_t>(phase & kMask);
    if (cfg.driver == kSync)
        s.syncPhase[j] = sync;
    s.previousIncrement[j] = target;
    for (int k = 0; k < 3; ++k)
        s.previousShapePosition[k][j] = bands[k];
    // Stored relative to the table length; a single-frame table has no range and stores 0.
    s.wavetableState[j] = FC > 1 ? FT / (FC - 1) : 0;
    s.previousPhaseOffset[j] = offT;
    s.previousLevel[j] = G;
    s.previousPan[j] = P;
}

// ---- The render under test ----------------------------------------------------------------

void Render(const SConfig& c, const SWavetableVoiceInput& in, SUnisonRenderState& s, int j, float* out)
{
// The driver, read and second-input choices are template arguments, so each runtime configuration
// must name its own instance. The offset read is instantiated with the free driver only; the sync
// and rate branches ignore cfg.read's counterpart here.
#define VELMORA_CASE(D, R, S) RenderWavetableVoice<D, R, S>(in, s, j, out)
    if (c.driver == kSync)
        c.second ? VELMORA_CASE(kWavetableSyncPhase, kWavetablePlainRead, true)
                 : VELMORA_CASE(kWavetableSyncPhase, kWavetablePlainRead, false);
    else if (c.driver == kRate)
        c.second ? VELMORA_CASE(kWavetableRatePhase, kWavetablePlainRead, true)
                 : VELMORA_CASE(kWavetableRatePhase, kWavetablePlainRead, false);
    else if (c.read == kOffsetRead)
        c.second ? VELMORA_CASE(kWavetableFreePhase, kWavetableOffsetRead, true)
                 : VELMORA_CASE(kWavetableFreePhase, kWavetableOffsetRead, false);
    else
        c.second ? VELMORA_CASE(kWavetableFreePhase, kWavetablePlainRead, true)
                 : VELMORA_CASE(kWavetableFreePhase, kWavetablePlainRead, false);
#undef VELMORA_CASE
}

// Equal bits; the sign of a zero may differ where a constant form skips a term multiplied by 0.
bool Same(float a, float b)
{
    if (a == 0.0f && b == 0.0f)
        return true;
    // NaN matches NaN whatever its payload bits.
    if (a != a && b != b)
        return true;
    return std::memcmp(&a, &b, 4) == 0;
}

::testing::AssertionResult SameState(const SUnisonRenderState& a, const SUnisonRenderState& b, int j)
{
    auto fail = [](const char* what, double x, double y) {
        return ::testing::AssertionFailure() << what << ": " << x << " vs " << y;
    };
    if (a.phase[j] != b.phase[j])
        return fail("phase", a.phase[j], b.phase[j]);
    // Compared for all drivers: the reference changes it only under sync, so this also catches a
    // render that touches it elsewhere.
    if (a.syncPhase[j] != b.syncPhase[j])
        return fail("sync phase", a.syncPhase[j], b.syncPhase[j]);
    if (a.previousIncrement[j] != b.previousIncrement[j])
        return fail("increment", a.previousIncrement[j], b.previousIncrement[j]);
    if (a.previousPhaseOffset[j] != b.previousPhaseOffset[j])
        return fail("shape offset", a.previousPhaseOffset[j], b.previousPhaseOffset[j]);
    if (a.wavetableState[j] != b.wavetableState[j])
        return fail("frame position", a.wavetableState[j], b.wavetableState[j]);
    if (a.previousWarpAmount[j] != b.previousWarpAmount[j])
        return fail("bend amount", a.previousWarpAmount[j], b.previousWarpAmount[j]);
    for (int k = 0; k < 3; ++k)
        if (a.previousShapePosition[k][j] != b.previousShapePosition[k][j])
            return fail("band", a.previousShapePosition[k][j], b.previousShapePosition[k][j]);
    if (!Same(a.pendingSampleA[j], b.pendingSampleA[j]) || !Same(a.pendingSampleB[j], b.pendingSampleB[j]))
        return fail("pending", a.pendingSampleA[j], b.pendingSampleA[j]);
    if (!Same(a.previousP1Value[j], b.previousP1Value[j]))
        return fail("shape scale", a.previousP1Value[j], b.previousP1Value[j]);
    if (!Same(a.previousLevel[j], b.previousLevel[j]) || !Same(a.previousPan[j], b.previousPan[j]))
        return fail("gain or pan", a.previousLevel[j], b.previousLevel[j]);
    return ::testing::AssertionSuccess();
}

struct SInputKind
{
    const char* name;
    float (*value)(int frame, int channel);
};
// The NaN input hits channel 0 at frames 3, 10, 17 and so on. In the huge input, frame 1 of each
// five cancels to a sum of 0 and frame 2 overflows the integer range.
const SInputKind kInputs[] = {
    {"sine", [](int f, int ch) { return 0.6f * std::sin(0.05f * static_cast<float>(f) + 0.3f * ch); }},
    {"ramp", [](int f, int ch) { return -1.2f + 0.01f * static_cast<float>(f + 3 * ch); }},
    {"NaN", [](int f, int ch) { return (f % 7 == 3 && ch == 0) ? kNaN : 0.3f; }},
    {"huge", [](int f, int ch) { return (f % 5 == 1) ? (ch ? 1e30f : -1e30f) : (f % 5 == 2 ? 1e30f : 0.1f); }},
    {"zeros", [](int, int) { return 0.0f; }},
};

// One case: a voice rendered through several blocks by both, with the parameters moving
// between blocks so every ramp glides.
struct SCase
{
    SConfig config;
    int32_t shapeType;
    int32_t frameCount;
    bool wholeFrames;
    int32_t secondMode;
    // Index into kInputs for the first input; the second input uses the next entry, with its
    // channels swapped.
    int input;
    int32_t master;
    int32_t frames;
    bool add;
    bool silentBlocks;
    // Also picks the voice slot, the unison count and the oversampling offset, so a failing case
    // can be repeated from its fields.
    uint32_t seed;
};

void RunCase(const SCase& c)
{
    const SFrameSets& sets = Sets();
    std::vector<const float*> tables(static_cast<size_t>(c.frameCount) + 1);
    for (int32_t i = 0; i <= c.frameCount; ++i)
        tables[static_cast<size_t>(i)] = sets.sets[(i < c.frameCount ? i : c.frameCount - 1) % 8].data();
    std::mt19937 rng(c.seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    SUnisonRenderState a{}, b{};
    const int j = static_cast<int>(c.seed % 16);
    a.ResetVoice(j);
    a.phase[j] = a.syncPhase[j] = static_cast<int32_t>(rng() & kMask);
    // Copied after the random phases are set, so both renders start from identical state. From
    // here each one carries its own state through the blocks.
    b = a;
    const int32_t n = c.frames;
    std::vector<float> first(2 * static_cast<size_t>(n)), second(2 * static_cast<size_t>(n)), noise(n);
    for (int32_t f = 0; f < n; ++f)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            first[2 * f + ch] = kInputs[c.input].value(f, ch);
            second[2 * f + ch] = kInputs[(c.input + 1) % 5].value(f, 1 - ch);
        }
        // A different value for each frame, so noise taken from the wrong index shows up.
        noise[f] = 1e-20f * static_cast<float>(f + 1);
    }
    // Blocks share one evolving state. Block 3 runs backwards, block 4 has a NaN amount and block
    // 5 a NaN position, each reached from the state that ordinary blocks left.
    for (int block = 0; block < 6; ++block)
    {
        SWavetableVoiceInput in;
        in.frameTables = tables.data();
        in.frameCount = c.frameCount;
        in.shapeType = c.shapeType;
        in.tone = unit(rng);
        in.amount = block == 4 ? kNaN : unit(rng);
        // Pitches from far below the table rate to well above; one block runs backwards.
        in.ratio = block == 3 ? -0.7f : std::exp2(unit(rng) * 9.0f - 4.0f);
        in.oversamplingOffset = (c.seed & 1) ? 1.0f / 9.0f : 0.0f;
        // Block 1 fades from the gain of block 0 down to 0. Block 2 then has 0 at both ends of its
        // ramp and takes the silent path, and block 3 fades back in.
        const bool quiet = c.silentBlocks && (block == 1 || block == 2);
        in.gain = quiet ? 0.0f : unit(rng);
        in.pan = unit(rng);
        in.bypassedOrIdle = quiet && block == 2;
        // Runs from -0.05 to 1.05 so that positions beyond both ends of the table test the clamp.
        const float position = block == 5 ? kNaN : unit(rng) * 1.1f - 0.05f;
        int32_t x = TruncToInt(static_cast<float>(c.frameCount - 1) * 16384.0f * position);
        if (c.wholeFrames)
            x &= ~0x3FFF;
        in.framePosition = x;
        in.add = c.add;
        in.denormalNoise = noise.data();
        in.frames = n;
        in.inverseFrames = 1.0f / static_cast<float>(n);
        in.masterIncrement = c.master;
        in.firstInput = first.data();
        in.secondInput = second.data();
        in.secondInputMode = c.secondMode;
        in.unisonCount = 1 + static_cast<int32_t>(c.seed % 16);
        std::vector<float> outA(2 * static_cast<size_t>(n)), outB;
        // A nonzero starting buffer lets the comparison tell adding from overwriting, and shows
        // output that should have been left alone.
        for (size_t i = 0; i < outA.size(); ++i)
            outA[i] = 0.25f * std::sin(static_cast<float>(i));
        outB = outA;
        Reference(c.config, in, a, j, outA.data());
        Render(c.config, in, b, j, outB.data());
        for (size_t i = 0; i < outA.size(); ++i)
            ASSERT_TRUE(Same(outA[i], outB[i]))
                << "block " << block << " sample " << i << ": " << outA[i] << " vs " << outB[i];
        ASSERT_TRUE(SameState(a, b, j)) << "block " << block;
    }
}
} // namespace

TEST(WavetableRender, MatchesTheReferenceBitForBitOverTheConfigurationTable)
{
    const SConfig configs[] = {
        {kFree, kPlainRead, false}, {kFree, kPlainRead, true}, {kSync, kPlainRead, false},
        {kSync, kPlainRead, true},  {kRate, kPlainRead, false}, {kRate, kPlainRead, true},
        {kFree, kOffsetRead, false}, {kFree, kOffsetRead, true},
    };
    const int32_t frameCounts[] = {1, 2, 11, 256};
    // 0, INT32_MIN and 1 << 27 are multiples of the cycle and leave the sync position still. 93000
    // restarts at each upward wrap, while -71000 moves backwards and so restarts on nearly all
    // frames.
    const int32_t masters[] = {0, INT32_MIN, 93000, -71000, 1 << 27};
    const int32_t blockSizes[] = {16, 32, 64, 128, 256};
    int cases = 0;
    uint32_t seed = 1;
    for (const SConfig& config : configs)
        for (int32_t type = 0; type <= 17; ++type)
            for (int32_t frames : frameCounts)
            {
                SCase c;
                c.config = config;
                c.shapeType = type;
                c.frameCount = frames;
                c.wholeFrames = (seed & 2) != 0;
                c.secondMode = static_cast<int32_t>(seed % 4);
                c.input = static_cast<int>(seed % 5);
                c.master = masters[seed % 5];
                c.frames = blockSizes[(seed / 3) % 5];
                c.add = (seed & 4) != 0;
                c.silentBlocks = (seed % 3) == 0;
                c.seed = seed;
                SCOPED_TRACE(::testing::Message() << "driver " << config.driver << " read " << config.read
                                                  << " second " << config.second << " type " << type << " frames "
                                                  << frames << " seed " << seed);
                RunCase(c);
                // A fatal assertion only leaves RunCase, so the loop has to check for it and stop.
                if (HasFatalFailure())
                    return;
                ++cases;
                seed = seed * 1103515245u + 12345u;
                // The low bits of such a generator repeat quickly, and the choices above use them,
                // so four are dropped. Setting bit 0 keeps the seed from becoming 0.
                seed = (seed >> 4) | 1u;
            }
    // Guards against a loop that quietly skips combinations: 576 cases are expected.
    EXPECT_EQ(8 * 18 * 4, cases);
}

TEST(WavetableRender, EverySecondInputModeAndInputMatchesTheReference)
{
    // The second-input modes and inputs crossed exhaustively on the free and synced drivers.
    const SConfig configs[] = {{kFree, kPlainRead, true}, {kSync, kPlainRead, true}, {kRate, kPlainRead, true},
                               {kFree, kOffsetRead, true}};
    uint32_t seed = 77;
    for (const SConfig& config : configs)
        for (int32_t mode = 0; mode <= 4; ++mode)
            for (int input = 0; input < 5; ++input)
                for (bool add : {false, true})
                {
                    // Fixed here are 11 frames, fractional frame positions, a master increment of
                    // 40000, 32-frame blocks and the quiet blocks; only the shape type and seed
                    // vary beside the loops.
                    SCase c{config, static_cast<int32_t>(seed % 17), 11, false, mode, input, 40000, 32, add,
                            true, seed};
                    SCOPED_TRACE(::testing::Message() << "mode " << mode << " input " << input << " add " << add);
                    RunCase(c);
                    if (HasFatalFailure())
                        return;
                    seed = seed * 69069u + 1u;
                }
}
