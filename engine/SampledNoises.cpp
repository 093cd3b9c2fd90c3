/*
 * Builds the engine's noise samples, analog envelope models and window shapes, and hands them out.
 * Three independent CMidiSynthEngine methods do the building: LoadSampledNoises turns each source
 * row into an SSampledNoise, BuildEnvelopeModels turns text breakpoints into lookup tables, and
 * BuildWindowShapes computes curves from formulas. The engine's containers own the results, while
 * callers and registered lists get plain pointers into them. Each build appends to its container,
 * so a second call would add duplicates behind the first set. The getters answer null for an index
 * outside what has been built so far.
 */
#include "engine/SampledNoises.h"

#include "dsp/SampleAnalysis.h"
#include "dsp/TableBuilders.h"
#include "engine/EngineFolders.h"
#include "engine/EngineResources.h"
#include "engine/MidiSynthEngine.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/Random.h"
#include "foundation/Text.h"
#include "waves/TransformProcessors.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

// The sample count must match the file exactly, at four bytes a sample: 176400 samples need a file
// of 705600 bytes. LoadRecording gives silence for any other size.
const SSampledNoiseSource kSampledNoiseSources[8] = {
    {"Sampled White", 1, 0.707f, 176400, "White.f32"},
    {"Sampled Pink", 1, 0.707f, 176400, "Pink.f32"},
    {"Sampled Brown", 1, 0.707f, 176400, "Brown.f32"},
    {"Sampled Rurada", 1, 0.707f, 88839, "Rurada.f32"},
    {"Sampled DizUrudir", 1, 0.707f, 88257, "DizUrudir.f32"},
    {"Sampled Vuza20", 1, 0.707f, 88249, "Vuza20.f32"},
    {"Sampled S01", 1, 0.707f, 88496, "S01.f32"},
    {"Sampled RiduRUV", 1, 0.707f, 88346, "RiduRUV.f32"},
};

// "Off" has no file, so MakeNoise generates its samples. It stands first and so takes index 0 of
// the hiss list, in front of the recordings.
const SSampledNoiseSource kHissNoiseSources[6] = {
    {"Off", 0, 0.707f, 88200, nullptr},
    {"Sampled Fatee Hiss", 2, 0.5f, 88200, "FateeHiss.f32"},
    {"Sampled DizUrudir Hiss", 2, 1.0f, 88398, "DizUrudirHiss.f32"},
    {"Sampled Vuza20 Hiss", 2, 0.3f, 88303, "Vuza20Hiss.f32"},
    {"Sampled S01 Hiss", 2, 1.0f, 88473, "S01Hiss.f32"},
    {"Sampled RiduRUV Hiss", 2, 0.707f, 88259, "RiduRUVHiss.f32"},
};

namespace
{
// Little-endian 32-bit floats of exactly the expected length; zeros (and an error line)
// when the recording is missing or of another size, so players never meet a null buffer.
float* LoadRecording(const char* fileName, int32_t count)
{
    // The caller owns this array; for a noise it is freed by SSampledNoiseDeleter.
    auto* samples = new float[static_cast<size_t>(count)]();
    char path[kMaxPath];
    GetFolderPath(path, sizeof(path), kFolderResources);
    StrAppend(path, "/Noises/", kMaxPath - 1);
    StrAppend(path, fileName, kMaxPath - 1);
    const int64_t expected = static_cast<int64_t>(count) * 4;
    // The size is compared before reading, so a longer file is refused rather than cut to the
    // buffer.
    if (GetFileSizeBytes(path) != expected || !ReadFileInto(path, samples, expected, false))
    {
        // A read that fails midway may have left part of the recording behind, so the buffer is
        // cleared again although it was allocated as zeros.
        std::memset(samples, 0, static_cast<size_t>(expected));
        LogText("Could not read noise recording: ", LOG_ERROR);
        LogLine(path, LOG_ERROR);
        return samples;
    }
    // A NaN or infinity in the data would spread through whatever is computed from it, so such
    // samples become 0.
    for (int32_t i = 0; i < count; ++i)
        if (!std::isfinite(samples[i]))
            samples[i] = 0.0f;
    return samples;
}

// Copies the row's figures, gets the samples from the file or the generator, then looks up the
// rising crossings. The samples must be in place before that search.
SSampledNoise* MakeNoise(const SSampledNoiseSource& source)
{
    auto* noise = new SSampledNoise;
    StrCopy(noise->name, source.name, 63);
    noise->kind = source.kind;
    noise->gain = source.gain;
    noise->sampleCount = source.sampleCount;
    if (source.fileName)
        noise->samples = LoadRecording(source.fileName, source.sampleCount);
    else
    {
        // A generated near-silence: within +-1e-7.
        noise->samples = new float[static_cast<size_t>(source.sampleCount)];
        for (int32_t i = 0; i < source.sampleCount; ++i)
            noise->samples[i] = static_cast<float>((VelmoraRand() % 32768) - 16384) * 6.1035157e-12f;
    }
    // The search is given the length less 512 samples. Its fifth argument goes in as 256 and is
    // read back as the number found. The spacing argument follows the length: 176400 samples give
    // 175888 / 257 = 684, and 88200 give 87688 / 257 = 341.
    const int32_t span = noise->sampleCount - 512;
    int32_t found = 256;
    FindRisingCrossingList(noise->samples, span, noise->crossings, found, span / 257, 1);
    noise->crossingCount = found;
    // With no crossing found there is no last element to read, so 0 stands in.
    noise->lastCrossing = found > 0 ? noise->crossings[found - 1] : 0;
    // A random value from 0 to 127, drawn once for each noise when it is made.
    noise->startIndex = (VelmoraRand() >> 8) & 127;
    return noise;
}

// Comma-separated decimals into points (at most 16).
int ParsePoints(const char* text, float* points)
{
    // Splitting needs writable text, hence the copy. Empty fields are skipped without using up a
    // point, and strtod passes over the blanks that follow some commas.
    char buffer[512];
    StrCopy(buffer, text, 511);
    char* tokens[18] = {};
    const int n = SplitString(buffer, ',', tokens, 18);
    int count = 0;
    for (int i = 0; i < n && count < 16; ++i)
        if (tokens[i] && tokens[i][0])
            points[count++] = static_cast<float>(std::strtod(tokens[i], nullptr));
    return count;
}

struct SModelRow
{
    const char* name;
    // Chooses the units of the row's texts. True means times in samples at 44100 Hz and sustain as
    // linear levels; false means times in milliseconds and sustain in decibels.
    bool rurada;
    float curveFactor;
    float shaping;
    const char* attack;
    const char* decay;
    const char* release;
    const char* sustain;
};

constexpr const char* kRuradaAttack = "45,85,185,370,790,1700,3550,7150,15600,33400,72900,182000,348000,435000";
constexpr const char* kRuradaDecay = "60,105,175,360,780,1500,3000,6600,15000,34000,68000,160000,336000,374000";
constexpr const char* kRuvovoAttack = "1,10,96,233,603,1000,2020,4470,10480, 17500, 20320";
constexpr const char* kRuvovoDecay = "1,3,23,70,137,267,564,1316,3040,4800, 5720";
constexpr const char* kRuvovoRelease = "1,3,35,150,280,520,1250,2650,5450, 10900, 13600";
constexpr const char* kRuvovoSustain = "-120,-91.2,-66.2,-46.2,-29.2,-19,-11.3,-6.2, 2.2,-0.2,0";
constexpr const char* kZavazAttack = "3,30,70,160,300,580,1300,2800,6000,9000,10600";
constexpr const char* kZavazDecay = "3,25,50,110,240,590,1400,2900,4900,7000,8100";
constexpr const char* kZavazRelease = "13,110,280,370,480,950,2700,6200,10200,14400,16800";
constexpr const char* kZavazSustain = "-120,-75,-49.3,-34.2,-21.9,-13.8,-6.9,-3.2,-0.8,-0.4,0";

// The first index is the list, 0 for A and 1 for B. The lists differ only in the first three
// sustain levels of "Rurada", whose release also reuses its decay times.
const SModelRow kModels[2][3] = {
    {{"Rurada", true, 0.9f, 0.1f, kRuradaAttack, kRuradaDecay, kRuradaDecay,
      "0.00001,0.041,0.168,0.285,0.395,0.499,0.608,0.711,0.85,0.95,0.99"},
     {"Ruvovo", false, 0.99f, 0.1f, kRuvovoAttack, kRuvovoDecay, kRuvovoRelease, kRuvovoSustain},
     {"Zavaz", false, 0.99f, 0.2f, kZavazAttack, kZavazDecay, kZavazRelease, kZavazSustain}},
    {{"Rurada", true, 0.9f, 0.1f, kRuradaAttack, kRuradaDecay, kRuradaDecay,
      "0.000001,0.015,0.15,0.285,0.395,0.499,0.608,0.711,0.85,0.95,0.99"},
     {"Ruvovo", false, 0.99f, 0.1f, kRuvovoAttack, kRuvovoDecay, kRuvovoRelease, kRuvovoSustain},
     {"Zavaz", false, 0.99f, 0.2f, kZavazAttack, kZavazDecay, kZavazRelease, kZavazSustain}},
};

// Parses the four texts, converts the points in place to seconds and linear levels, and only then
// resamples them into the tables. The caller owns the result.
SAnalogEnvelopeModel* BuildModel(const SModelRow& row, bool listA)
{
    auto* model = new SAnalogEnvelopeModel;
    StrCopy(model->name, row.name, 63);
    model->curveFactor = row.curveFactor;
    model->attackShaping = model->decayShaping = model->releaseShaping = row.shaping;
    model->attackPointCount = ParsePoints(row.attack, model->attackPoints);
    model->decayPointCount = ParsePoints(row.decay, model->decayPoints);
    model->releasePointCount = ParsePoints(row.release, model->releasePoints);
    model->sustainPointCount = ParsePoints(row.sustain, model->sustainPoints);
    // Attack times are converted plainly: 45 samples become 45 / 44100 = 1.02 ms, and 10 ms
    // becomes 0.01 s.
    for (int k = 0; k < model->attackPointCount; ++k)
        model->attackPoints[k] = row.rurada ? model->attackPoints[k] / 44100.0f : model->attackPoints[k] * 0.001f;
    // Decay and release times given in samples are also stretched by 1% for each point index. The
    // last decay point, k = 13, becomes 374000 / 44100 * 1.13 = 9.58 s instead of 8.48 s.
    auto convertTimes = [&row](float* points, int count) {
        for (int k = 0; k < count; ++k)
            points[k] = row.rurada ? points[k] / 44100.0f * (1.0f + 0.01f * static_cast<float>(k))
                                   : points[k] * 0.001f;
    };
    convertTimes(model->decayPoints, model->decayPointCount);
    convertTimes(model->releasePoints, model->releasePointCount);
    // Dividing by 0.99 brings the last linear level, 0.99, to 1. Decibels become amplitudes: -120
    // gives 0.000001 and 0 gives 1.
    for (int k = 0; k < model->sustainPointCount; ++k)
        model->sustainPoints[k] = row.rurada ? model->sustainPoints[k] * (1.0f / 0.99f)
                                             : std::pow(10.0f, model->sustainPoints[k] * 0.05f);

    const int32_t n = model->tableSize + 1;
    ResampleBreakpoints(model->attackPoints, model->attackPointCount, model->attackTable, n, 16);
    ResampleBreakpoints(model->decayPoints, model->decayPointCount, model->decayTable, n, 16);
    ResampleBreakpoints(model->releasePoints, model->releasePointCount, model->releaseTable, n, 16);
    ResampleBreakpoints(model->sustainPoints, model->sustainPointCount, model->sustainTable, n, 8);
    // In list A the table starts exactly on the first breakpoint, 0.00001 / 0.99. List B keeps
    // what the resampling put there.
    if (row.rurada && listA)
        model->sustainTable[0] = model->sustainPoints[0];
    // The levels form a geometric series: 256 steps of this factor multiply by 9900, which leads
    // from 0.0001 to 0.99. The running value stays a double so that rounding does not build up.
    // The log table holds ln(v / (v + 1)), about -9.21 for the first level.
    double level = 0.0001;
    for (int32_t i = 0; i < n; ++i)
    {
        model->levelTable[i] = static_cast<float>(level);
        model->logTable[i] = std::log(model->levelTable[i] / (model->levelTable[i] + 1.0f));
        level *= 1.0365922319354344;
    }
    return model;
}
} // namespace

// Each table has tableSize + 1 entries. BuildModel fills them by the same formula, so tableSize
// must not change after construction.
SAnalogEnvelopeModel::SAnalogEnvelopeModel()
{
    const size_t n = static_cast<size_t>(tableSize + 1);
    attackTable = new float[n]();
    decayTable = new float[n]();
    releaseTable = new float[n]();
    sustainTable = new float[n]();
    levelTable = new float[n]();
    logTable = new float[n]();
}

SAnalogEnvelopeModel::~SAnalogEnvelopeModel()
{
    delete[] attackTable;
    delete[] decayTable;
    delete[] releaseTable;
    delete[] sustainTable;
    delete[] levelTable;
    delete[] logTable;
}

// A negative size counts as 0, which still leaves one entry in each curve. A null name becomes an
// empty one.
SWindowShape::SWindowShape(const char* shapeName, int32_t shapeSize) : size(shapeSize < 0 ? 0 : shapeSize)
{
    StrCopy(name, shapeName ? shapeName : "", 31);
    const size_t n = static_cast<size_t>(size) + 1;
    lead = new float[n]();
    rise = new float[n]();
    hold = new float[n]();
    fall = new float[n]();
}

SWindowShape::~SWindowShape()
{
    delete[] lead;
    delete[] rise;
    delete[] hold;
    delete[] fall;
}

void CMidiSynthEngine::LoadSampledNoises()
{
    for (const SSampledNoiseSource& source : kSampledNoiseSources)
    {
        // The store owns the noise and the list keeps its address. That address stays valid when
        // the store grows, because the store moves its pointers and not the noises.
        m_noiseStore.emplace_back(MakeNoise(source));
        m_noises.push_back(m_noiseStore.back().get());
    }
    for (const SSampledNoiseSource& source : kHissNoiseSources)
    {
        m_noiseStore.emplace_back(MakeNoise(source));
        m_hissNoises.push_back(m_noiseStore.back().get());
    }
    // The addresses of the member vectors themselves are handed over, after both have been filled.
    SetSampledNoiseLists(&m_noises, &m_hissNoises);
}

void CMidiSynthEngine::BuildEnvelopeModels()
{
    for (int list = 0; list < 2; ++list)
        for (const SModelRow& row : kModels[list])
            m_envelopeModels[list].emplace_back(BuildModel(row, list == 0));
}

void CMidiSynthEngine::BuildWindowShapes()
{
    static const char* const kNames[6] = {"Rectangle", "Triangle", "Cosine", "Sine", "Gaussian", "Flat Top"};
    const double pi = 3.14159265358979323846;
    // The shape number is the index both in m_windows and for SetProcessorWindow, so the names and
    // the cases below must keep the same order.
    for (int shape = 0; shape < 6; ++shape)
    {
        auto window = std::make_unique<SWindowShape>(kNames[shape], 1024);
        for (int j = 0; j <= 1024; ++j)
        {
            const double x = pi * j / 1024.0;
            double v;
            // Each formula gives only the rising half, with its peak at j = 1024. Halfway, at j =
            // 512, the triangle and the cosine give 0.5 and the sine 0.707.
            switch (shape)
            {
            case 0: v = 1.0; break;
            case 1: v = j / 1024.0; break;
            case 2: v = 0.5 - 0.5 * std::cos(x); break;
            case 3: v = std::sin(pi * j / 2048.0); break;
            // The deviation is 102.4 steps, a tenth of the length, so the curve starts at
            // exp(-50), practically 0.
            case 4: v = std::exp(-0.5 * ((j - 1024) / 102.4) * ((j - 1024) / 102.4)); break;
            default:
                // The five terms add up to 1 at the peak, but to about -0.0004 at j = 0, so this
                // curve starts slightly below zero.
                v = 0.21557894 - 0.41663158 * std::cos(x) + 0.27726316 * std::cos(2.0 * x) -
                    0.083578944 * std::cos(3.0 * x) + 0.006947368 * std::cos(4.0 * x);
                break;
            }
            window->rise[j] = static_cast<float>(v);
            window->lead[j] = 0.0f;
            window->hold[j] = 1.0f;
        }
        // The fall mirrors the finished rise, which is why it needs a loop of its own.
        for (int j = 0; j <= 1024; ++j)
            window->fall[j] = window->rise[1024 - j];
        // Moving the window into m_windows afterwards moves only its pointer; the curves stay at
        // the addresses given here.
        SetProcessorWindow(shape, window->rise, window->fall);
        m_windows.push_back(std::move(window));
    }
}

int CMidiSynthEngine::GetEnvelopeModelCount(bool listB) const
{
    return static_cast<int>(m_envelopeModels[listB ? 1 : 0].size());
}

const SAnalogEnvelopeModel* CMidiSynthEngine::GetEnvelopeModel(bool listB, int index) const
{
    const auto& list = m_envelopeModels[listB ? 1 : 0];
    return index >= 0 && index < static_cast<int>(list.size()) ? list[static_cast<size_t>(index)].get() : nullptr;
}

const SWindowShape* CMidiSynthEngine::GetWindowShape(int index) const
{
    return index >= 0 && index < GetWindowShapeCount() ? m_windows[static_cast<size_t>(index)].get() : nullptr;
}

// The sample array is a separate allocation, so it has to go before the noise that points to it.
void CMidiSynthEngine::SSampledNoiseDeleter::operator()(SSampledNoise* noise) const
{
    if (!noise)
        return;
    delete[] noise->samples;
    delete noise;
}
