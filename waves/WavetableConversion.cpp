#include "waves/WavetableConversion.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "dsp/AudioBuffer.h"
#include "dsp/WaveShape.h"
#include "foundation/RegistrationHooks.h"
#include "presettree/ChunkInstance.h"
#include "presettree/ChunkTypes.h"
#include "presettree/Parameter.h"
#include "samples/SampleData.h"
#include "samples/SfzFile.h"
#include "samples/SfzRegion.h"
#include "waves/FileSourceProcessor.h"
#include "waves/LineSourceProcessor.h"
#include "waves/SegmentedWaveformChunkInstance.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/VelmoraWavetable.h"
#include "waves/WaveSourceProcessor.h"
#include "waves/WaveTableManager.h"
#include "waves/Waveform.h"
#include "waves/WaveformParameter.h"
#include "waves/WaveformProcessor.h"
#include "waves/WaveformRenderers.h"

namespace
{
constexpr int32_t kCycle = kProcessorCycleLength;
constexpr int32_t kWaveSourceType = 0, kLineSourceType = 1, kFileSourceType = 2, kMasterFilterType = 10;

std::atomic<int32_t> g_conversionKeyframes{64};
std::atomic<ConversionNoteReader> g_noteReader{nullptr};
constexpr int32_t kMaxSampleFrames = 128;

int32_t ClampKeyframes(int32_t count) { return std::clamp(count, kMinConversionKeyframes, kMaxConversionKeyframes); }

// ---- the old node, read by key ----

CParameter* Find(CChunkInstance* node, const char* key) { return node ? node->FindParameter(key) : nullptr; }
int32_t StepOf(CChunkInstance* node, const char* key)
{
    CParameter* p = Find(node, key);
    return p ? p->GetIntValue() : 0;
}
float UnitOf(CChunkInstance* node, const char* key)
{
    CParameter* p = Find(node, key);
    return p ? p->GetUnitValue() : 0.0f;
}
CWaveformParameter* WaveformOf(CChunkInstance* node, const char* key)
{
    return dynamic_cast<CWaveformParameter*>(Find(node, key));
}
const CSingleCycleWaveform* SingleCycleOf(CWaveformParameter* p)
{
    return p ? dynamic_cast<const CSingleCycleWaveform*>(p->GetResource()) : nullptr;
}
// The noise kind a noise source stores in its waveform parameter.
int32_t NoiseKindOf(CWaveformParameter* p) { return p ? p->GetValue() : 0; }

// The keys of one source (or partial group) k = 1 ... 8: wave type, shape type, tone, shape
// amount, phase, level and waveform.
struct SSourceKeys
{
    char type[4], shape[4], tone[4], amount[4], phase[4], level[4], wave[4];
    explicit SSourceKeys(int k)
    {
        const char digit = static_cast<char>('0' + std::clamp(k, 1, 9));
        const char letters[7] = {'t', 'g', 'n', 'r', 'p', 'v', 'w'};
        char* out[7] = {type, shape, tone, amount, phase, level, wave};
        for (int i = 0; i < 7; ++i)
        {
            out[i][0] = letters[i];
            out[i][1] = digit;
            out[i][2] = 0;
        }
    }
};

// Adds one cycle of source k of an additive or vector node into frame, at gain, with the shape
// amount given (the sources' position argument).
void AddSourceCycle(CChunkInstance* node, CWaveTableManager* library, int k, float amount, float gain, float* frame)
{
    const SSourceKeys keys(k);
    int32_t type = StepOf(node, keys.type);
    const float tone = UnitOf(node, keys.tone);
    const int32_t shape = StepOf(node, keys.shape);
    if (type == 5)
    {
        ApplyToneFilterToCycle(tone, UnitOf(node, keys.amount), 0.0f, shape, NoiseKindOf(WaveformOf(node, keys.wave)),
                               frame, gain, 1.0f, kCycle);
        return;
    }
    if (type == 7)
        type = 0;
    const CSingleCycleWaveform* waveform = nullptr;
    int32_t shapeType = shape;
    if (type >= 0 && type <= 3)
        waveform = library ? library->GetSingleCycleWaveform(type) : nullptr;
    else if (type == 4)
    {
        waveform = library ? library->GetSingleCycleWaveform(3) : nullptr;
        shapeType = 15;
    }
    else if (type == 6)
        waveform = SingleCycleOf(WaveformOf(node, keys.wave));
    if (!waveform)
        return;
    RenderOscillatorCycle(tone, amount, UnitOf(node, keys.phase), 0.0f, shapeType, type, waveform, frame, 1.0f, gain,
                          1.0f, kCycle);
}

// ---- building the chain ----

// Set before the source is made, so that the source is made with the wavetable's frame count.
void SetFrameCount(CVelmoraWavetable* wavetable, int32_t count) { wavetable->SetFrameCount(count); }

CLineSourceProcessor* AddLineSource(CVelmoraWavetable* wavetable)
{
    return static_cast<CLineSourceProcessor*>(wavetable->InsertProcessor(kLineSourceType, -1, true));
}
CWaveSourceProcessor* AddWaveSource(CVelmoraWavetable* wavetable)
{
    return static_cast<CWaveSourceProcessor*>(wavetable->InsertProcessor(kWaveSourceType, -1, true));
}

// A new File Source over the rendered audio.
void AttachRenderedAudio(CVelmoraWavetable* wavetable, CAudioBuffer* buffer)
{
    auto* source = static_cast<CFileSourceProcessor*>(wavetable->InsertProcessor(kFileSourceType, -1, true));
    if (source)
        source->SetSourceAudio(buffer, true);
}

// Renders n frames with render(i, frame) into one mono buffer of n × 2048 samples at 44100 Hz,
// scaled so that its loudest sample is 1 (a silent buffer stays silent), and gives it to a new
// File Source. frame arrives zeroed.
template <class Render>
void AddRenderedFrames(CVelmoraWavetable* wavetable, int32_t n, Render render)
{
    auto* buffer = new CAudioBuffer(n * kCycle, 1, 44100, false);
    float* samples = buffer->GetSamples();
    std::fill(samples, samples + static_cast<size_t>(n) * kCycle, 0.0f);
    for (int32_t i = 0; i < n; ++i)
        render(i, samples + static_cast<size_t>(i) * kCycle);
    float peak = 0.0f;
    for (int32_t j = 0; j < n * kCycle; ++j)
        peak = std::max(peak, std::fabs(samples[j]));
    if (peak > 0.0f && std::isfinite(peak))
    {
        const float scale = 1.0f / peak;
        for (int32_t j = 0; j < n * kCycle; ++j)
            samples[j] *= scale;
    }
    SetFrameCount(wavetable, n);
    AttachRenderedAudio(wavetable, buffer);
    buffer->Release();
}
} // namespace

namespace
{
// ---- the branches by chunk type ----

// A sample map's region for the node's note and velocity: its sample's periods, at most 128
// frames; the library's placeholder region, or a sample with under two period markers (nothing
// to cut frames from), gives a plain sine of n frames instead.
void ConvertSampleMap(CVelmoraWavetable* wavetable, CChunkInstance* node, CWaveTableManager* library,
                      const char* mapKey, int32_t n)
{
    int32_t note = 0, velocity = 0;
    if (ConversionNoteReader reader = g_noteReader.load())
        reader(node, &note, &velocity);
    if (note < 1)
        note = 60;
    if (velocity < 1)
        velocity = 127;
    CWaveformParameter* parameter = WaveformOf(node, mapKey);
    auto* map = parameter ? dynamic_cast<CSfzFile*>(parameter->GetResource()) : nullptr;
    CSfzRegion* regions[8] = {};
    int32_t found = 0;
    if (map)
        map->FindRegionsForNote(note, velocity, nullptr, regions, found, false, map->GetSwDefault(), 120.0f);
    CSfzRegion* region = found > 0 ? regions[0] : nullptr;
    const bool placeholder = !region || (library && region == library->GetSfzPlaceholderRegion());
    CSampleData* sample = placeholder ? nullptr : region->GetSampleData();
    if (sample && sample->GetPeriodMarkerCount() == 0)
        sample->DetectPeriodMarkers(0);
    if (!sample || sample->GetPeriodMarkerCount() < 2)
    {
        SetFrameCount(wavetable, n);
        if (CLineSourceProcessor* line = AddLineSource(wavetable))
            line->InitShape(0, 0.0f);
        return;
    }
    SetFrameCount(wavetable, std::min(sample->GetPeriodMarkerCount(), kMaxSampleFrames));
    auto* source = static_cast<CFileSourceProcessor*>(wavetable->InsertProcessor(kFileSourceType, -1, true));
    if (source)
        source->SetSourceSample(sample, true);
}

void ConvertBasicOscillator(CVelmoraWavetable* wavetable, CChunkInstance* node, CWaveTableManager* library,
                            int32_t n)
{
    const int32_t wave = StepOf(node, "t1");
    const int32_t shape = StepOf(node, "g1");
    const float tone = UnitOf(node, "n1");
    const float amount = UnitOf(node, "r1");
    const float phase = UnitOf(node, "p1");
    CWaveformParameter* waveformParameter = WaveformOf(node, "w1");
    const CSingleCycleWaveform* waveform = SingleCycleOf(waveformParameter);
    if (wave >= 0 && wave <= 3)
    {
        if (CLineSourceProcessor* line = AddLineSource(wavetable))
            line->InitShape(wave, 0.0f);
        return;
    }
    if (wave == 4 || (wave == 6 && shape >= 6 && shape <= 16))
    {
        // The shape amount sweeps across the frames.
        const int32_t shapeType = wave == 4 ? 15 : shape;
        AddRenderedFrames(wavetable, n, [&](int32_t i, float* frame) {
            if (waveform)
                RenderOscillatorCycle(tone, ConversionWavePosition(i, n), phase, 0.0f, shapeType, wave, waveform,
                                      frame, 1.0f, 1.0f, 0.0f, kCycle);
        });
        return;
    }
    if (wave == 5 || wave == 6)
    {
        // Two keyframes: two fresh cycles of noise, or the waveform's cycle twice.
        std::vector<float> cycles(2 * kCycle, 0.0f);
        for (int c = 0; c < 2; ++c)
        {
            float* cycle = cycles.data() + c * kCycle;
            if (wave == 5)
                ApplyToneFilterToCycle(tone, amount, 0.0f, shape, NoiseKindOf(waveformParameter), cycle, 1.0f, 0.0f,
                                       kCycle);
            else if (waveform)
                RenderOscillatorCycle(tone, amount, phase, 0.0f, shape, wave, waveform, cycle, 1.0f, 1.0f, 0.0f,
                                      kCycle);
        }
        if (CWaveSourceProcessor* source = AddWaveSource(wavetable))
            source->SetWavesFromBuffer(cycles.data(), 2 * kCycle, kCycle);
        return;
    }
    if (wave == 7)
        ConvertSampleMap(wavetable, node, library, "w1", n);
    // Wave types above 7 have no source.
}

void ConvertAdditiveOscillator(CVelmoraWavetable* wavetable, CChunkInstance* node, CWaveTableManager* library,
                               int32_t n)
{
    AddRenderedFrames(wavetable, n, [&](int32_t j, float* frame) {
        const float t = static_cast<float>(j + 1) / static_cast<float>(n);
        for (int k = 1; k <= 8; ++k)
        {
            const SSourceKeys keys(k);
            const float o = UnitOf(node, keys.level);
            const float v = std::min(1.0f / static_cast<float>(k * k), o);
            AddSourceCycle(node, library, k, t * UnitOf(node, keys.amount), (v + (o - v) * t) * o, frame);
        }
    });
}

void ConvertVectorOscillator(CVelmoraWavetable* wavetable, CChunkInstance* node, CWaveTableManager* library, int32_t n)
{
    const bool pairs = StepOf(node, "ve") == 0;
    AddRenderedFrames(wavetable, n, [&](int32_t i, float* frame) {
        const double theta = M_PI - static_cast<double>(i) * 2.0 * M_PI / static_cast<double>(n);
        const float l = static_cast<float>((std::cos(theta) + 1.0) / 2.0);
        const float m = static_cast<float>((std::sin(theta) + 1.0) / 2.0);
        const float weights[4] = {pairs ? 1.0f - l : m * (1.0f - l), pairs ? l : m * l,
                                  pairs ? m : l * (1.0f - m), pairs ? 1.0f - m : (1.0f - m) * (1.0f - l)};
        for (int k = 1; k <= 4; ++k)
        {
            const SSourceKeys keys(k);
            AddSourceCycle(node, library, k, UnitOf(node, keys.amount), weights[k - 1] * UnitOf(node, keys.level),
                           frame);
        }
    });
}

void ConvertVAOscillator(CVelmoraWavetable* wavetable, CChunkInstance* node, int32_t n)
{
    // The two main waves, one keyframe each; the sub wave plays no part.
    CSegmentedWaveformChunkInstance* waves[2] = {};
    int32_t count = 0;
    for (const char* key : {"w2", "w3"})
        if (auto* wave = dynamic_cast<CSegmentedWaveformChunkInstance*>(node->FindChild(key)))
            waves[count++] = wave;
    SetFrameCount(wavetable, n);
    CLineSourceProcessor* line = AddLineSource(wavetable);
    if (line && count > 0)
        line->InitFromSegmentNodes(waves, count);
    else if (line)
        line->InitShape(0, 0.0f);
}

// The 2048 samples of one wave of a second-generation oscillator into wave (left silent when
// the resource holds none).
void ReadSecondGenerationWave(CWaveformParameter* parameter, float* wave)
{
    CResourceObject* resource = parameter ? parameter->GetResource() : nullptr;
    if (auto* single = dynamic_cast<CSingleCycleWaveform*>(resource))
    {
        CWaveform* frame = single->GetFrameCount() > 0 ? single->GetFrame(0) : nullptr;
        const float* cycle = frame ? frame->GetCycle(0) : nullptr;
        if (cycle)
            std::copy(cycle, cycle + kCycle, wave);
        return;
    }
    auto* table = dynamic_cast<CVelmoraWavetable*>(resource);
    CWaveform* source = table ? table->GetSourceWaveform() : nullptr;
    CAudioBuffer* audio = source ? source->GetAudioBuffer() : nullptr;
    if (!audio)
        return;
    // The frame number of the parameter, kept within the source's audio.
    CParameter* related = parameter->GetSecondReference();
    const int32_t length = audio->GetLength(true);
    const int32_t frames = std::max(1, length / kCycle);
    const int32_t frame = std::clamp(related ? related->GetIntValue() : 0, 0, frames - 1);
    const int32_t start = frame * kCycle;
    const int32_t count = std::clamp(length - start, 0, kCycle);
    if (count > 0)
        audio->GetChannelSamples(wave, static_cast<uint32_t>(count), start, 0);
}

void ConvertSecondGenerationOscillator(CVelmoraWavetable* wavetable, CChunkInstance* node)
{
    // Its waveform parameters in order: the waves the wave count names.
    std::vector<CWaveformParameter*> waveforms;
    for (int i = 0; i < node->GetParameterCount(); ++i)
        if (auto* w = dynamic_cast<CWaveformParameter*>(node->GetParameter(i)))
            waveforms.push_back(w);
    // The wave count is read from the preset; two more waves than it, within the waves the node has.
    CParameter* countParameter = Find(node, "nw");
    const int32_t stored = countParameter ? countParameter->GetValue() : 0;
    const int32_t most = std::max(2, static_cast<int32_t>(waveforms.size()));
    const int32_t waves = std::clamp(stored, 0, most - 2) + 2;
    std::vector<float> samples(static_cast<size_t>(waves) * kCycle, 0.0f);
    for (int32_t i = 0; i < waves && i < static_cast<int32_t>(waveforms.size()); ++i)
        ReadSecondGenerationWave(waveforms[static_cast<size_t>(i)], samples.data() + static_cast<size_t>(i) * kCycle);
    SetFrameCount(wavetable, waves);
    if (CWaveSourceProcessor* source = AddWaveSource(wavetable))
        source->SetWavesFromBuffer(samples.data(), waves * kCycle, kCycle);
}
} // namespace

void SetWavetableConversionKeyframes(int32_t count) { g_conversionKeyframes.store(ClampKeyframes(count)); }

int32_t GetWavetableConversionKeyframes() { return g_conversionKeyframes.load(); }

void SetConversionNoteReader(ConversionNoteReader reader)
{
    g_noteReader.store(reader);
    NoteRegistrationHook(kHookConversionNoteReader, reader != nullptr);
}

void ConvertOscillatorToWavetable(CVelmoraWavetable* wavetable, CChunkInstance* node, CWaveTableManager* library,
                                  int32_t keyframes)
{
    if (!wavetable)
        return;
    const int32_t n = ClampKeyframes(keyframes);
    switch (node ? node->GetChunkType() : CT_UNKNOWN)
    {
    case CT_OSCILLATOR: ConvertSecondGenerationOscillator(wavetable, node); break;
    case CT_BASIC_OSCILLATOR: ConvertBasicOscillator(wavetable, node, library, n); break;
    case CT_ADDITIVE_OSCILLATOR: ConvertAdditiveOscillator(wavetable, node, library, n); break;
    case CT_VECTOR_OSCILLATOR: ConvertVectorOscillator(wavetable, node, library, n); break;
    case CT_VA_OSCILLATOR: ConvertVAOscillator(wavetable, node, n); break;
    case CT_GRANULAR_OSCILLATOR: ConvertSampleMap(wavetable, node, library, "wf", n); break;
    default: break; // no source of its own
    }
    // Every chain ends in the Master Filter, which the table build reads.
    if (CWaveformProcessor* master = wavetable->InsertProcessor(kMasterFilterType, -1, true))
        master->SetBypass(true, false);
}
