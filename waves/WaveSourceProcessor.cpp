/*
 * Produces one 2048-sample cycle for a wavetable position, either by morphing waves stored per
 * keyframe or by bending an incoming cycle through a waveshape curve. The wave source keeps a
 * wave, a level and a phase buffer per keyframe in three lists that run in step with the base
 * class's keyframes, so adding or removing a keyframe changes both sides. Bulk fills add keyframes
 * first, then write the waves and analyse them into levels and phases. Process finds the two
 * keyframes around the position and passes them to MorphKeyframes, with the modes read from
 * keyframe 0.
 */
#include "waves/WaveSourceProcessor.h"
#include <algorithm>
#include <cmath>
#include <new>
#include "dsp/CycleResampling.h"
#include "dsp/Fft.h"
#include "dsp/WaveshaperCurves.h"
#include "waves/VelmoraWavetable.h"
#include "waves/WaveTableManager.h"
#include "waves/Waveform.h"

namespace
{
// Aligned operator new[] has to be paired with the aligned operator delete[] and the same
// alignment, so NewWave and DeleteWave share this constant. Freeing a wave with a plain delete[]
// would be undefined behaviour.
constexpr std::align_val_t kWaveAlignment{64};

float* NewWave()
{
    float* wave = static_cast<float*>(::operator new[](sizeof(float) * kProcessorCycleLength, kWaveAlignment));
    std::fill(wave, wave + kProcessorCycleLength, 0.0f);
    return wave;
}

void DeleteWave(float* wave) { ::operator delete[](wave, kWaveAlignment); }
} // namespace

CWaveSourceProcessor::CWaveSourceProcessor(const char* name, int32_t frameCount, CVelmoraWavetable* owner)
    : CWaveformProcessor(name, 0, 0, 5, frameCount, owner)
{
}

CWaveSourceProcessor::~CWaveSourceProcessor()
{
    // Frees from the last keyframe down, so each erase takes the end of the lists and the
    // remaining indexes stay valid. With three waves it frees 2, 1, 0; with none the loop ends at
    // once.
    for (size_t i = m_waves.size(); i-- > 0;)
        FreeKeyframeData(i);
}

void CWaveSourceProcessor::SetDefaultParameters(float* parameters)
{
    // Index 2 is the interpolation mode, here 1 for linear. Index 4 is the phase mode, which
    // MorphKeyframes passes on only when index 2 holds 2.
    const float defaults[5] = {0.0f, 0.0f, 1.0f, 0.0f, 1.0f};
    std::copy(defaults, defaults + 5, parameters);
}

// Inserts the three buffers at the same index, so entry k of each list belongs to keyframe k.
// Later entries move by pointer and their samples stay where they are. The new keyframe is silent,
// with its levels at the -120 dB floor that AnalyseKeyframe uses. An index equal to the list size
// appends.
void CWaveSourceProcessor::AddKeyframeData(size_t at)
{
    m_waves.insert(m_waves.begin() + static_cast<std::ptrdiff_t>(at), NewWave());
    float* levels = new float[kProcessorBinCount];
    float* phases = new float[kProcessorBinCount];
    std::fill(levels, levels + kProcessorBinCount, -120.0f);
    std::fill(phases, phases + kProcessorBinCount, 0.0f);
    m_levels.insert(m_levels.begin() + static_cast<std::ptrdiff_t>(at), levels);
    m_phases.insert(m_phases.begin() + static_cast<std::ptrdiff_t>(at), phases);
}

// Releases the buffers while their pointers are still in the lists, then closes the gap. Pointers
// to this keyframe's data end here; those of later keyframes stay valid but are found one index
// lower.
void CWaveSourceProcessor::FreeKeyframeData(size_t at)
{
    DeleteWave(m_waves[at]);
    delete[] m_levels[at];
    delete[] m_phases[at];
    m_waves.erase(m_waves.begin() + static_cast<std::ptrdiff_t>(at));
    m_levels.erase(m_levels.begin() + static_cast<std::ptrdiff_t>(at));
    m_phases.erase(m_phases.begin() + static_cast<std::ptrdiff_t>(at));
}

void CWaveSourceProcessor::AnalyseKeyframe(int32_t index)
{
    SProcessorAnalysisScope state;
    float* spectrum = state->spectrum.data();
    state->fft->Forward(m_waves[static_cast<size_t>(index)], spectrum);
    float* levels = m_levels[static_cast<size_t>(index)];
    float* phases = m_phases[static_cast<size_t>(index)];
    for (int32_t k = 0; k < kProcessorBinCount; ++k)
    {
        const float re = spectrum[2 * k];
        const float im = spectrum[2 * k + 1];
        // Ten times the logarithm of the power equals twenty times that of the magnitude: re 0.1
        // and im 0 give power 0.01 and -20 dB. An empty bin gives minus infinity, which the next
        // line raises to -120.
        const float level = 10.0f * std::log10(re * re + im * im);
        levels[k] = level < -120.0f ? -120.0f : level;
        phases[k] = std::atan2(im, re);
    }
}

int32_t CWaveSourceProcessor::InsertKeyframe(float position, float value, const float* parameters, int32_t count,
                                             const void* data)
{
    const int32_t before = GetKeyframeCount();
    const int32_t r = CWaveformProcessor::InsertKeyframe(position, value, parameters, count, nullptr);
    if (GetKeyframeCount() == before)
        return r; // an existing keyframe answered: its wave stays
    // The wave list must grow at the index the base chose before it is read by keyframe index, or
    // it would be one entry out of step with the keyframes.
    AddKeyframeData(static_cast<size_t>(r));
    float* wave = m_waves[static_cast<size_t>(r)];
    if (data)
        std::copy(static_cast<const float*>(data), static_cast<const float*>(data) + kProcessorCycleLength, wave);
    else if (GetKeyframeCount() > 1)
    {
        const int32_t g = std::max(r - 1, 0);
        const int32_t h = std::min(GetKeyframeCount() - 1, r + 1);
        const float gap = GetKeyframePosition(h) - GetKeyframePosition(g);
        // The new position as a fraction of the way between its neighbours: with neighbours at 0.2
        // and 0.6, a keyframe at 0.3 gives 0.1 / 0.4 = 0.25. Neighbours at the same position give
        // 0 instead of a division by zero.
        const float t = gap > 0.0f ? (GetKeyframePosition(r) - GetKeyframePosition(g)) / gap : 0.0f;
        const float* parametersOf0 = GetKeyframe(0).parameters;
        MorphKeyframes(g, h, t, ReadProcessorChoice(parametersOf0[2], 0, 2),
                       ReadProcessorChoice(parametersOf0[4], 0, 3), wave);
    }
    NotifyOwner();
    return r;
}

void CWaveSourceProcessor::InitKeyframes(int32_t n)
{
    CWaveformProcessor::InitKeyframes(n);
    // Adds silent buffers from the end of the wave list up to the keyframe count and leaves
    // earlier waves alone. With two waves and five keyframes it creates entries 2, 3 and 4, which
    // is why callers note the count beforehand and fill from there.
    for (size_t i = m_waves.size(); i < static_cast<size_t>(GetKeyframeCount()); ++i)
        AddKeyframeData(i);
}

void CWaveSourceProcessor::DeleteKeyframe(int32_t index)
{
    // Keyframe 0 is kept because the shared modes and the wave handed to SpectralMorph as its
    // extra input are read from it.
    if (index <= 0 || index >= GetKeyframeCount())
        return;
    // The keyframe and its buffers both go before the owner is notified, so whatever the owner
    // then does finds lists of equal length.
    CWaveformProcessor::DeleteKeyframe(index);
    FreeKeyframeData(static_cast<size_t>(index));
    NotifyOwner();
}

void CWaveSourceProcessor::MorphKeyframes(int32_t k0, int32_t k1, float t, int32_t interpolationMode,
                                          int32_t phaseMode, float* output)
{
    const float* a = m_waves[static_cast<size_t>(k0)];
    const float* b = m_waves[static_cast<size_t>(k1)];
    if (interpolationMode == 2)
    {
        CWaveformProcessor::SpectralMorph(a, b, t, phaseMode, m_waves[0], output);
        return;
    }
    // Step mode holds the earlier keyframe until the next one is reached, so the fraction is
    // dropped and the copy below is taken.
    if (interpolationMode == 0)
        t = 0.0f;
    // Linear crossfade per sample: values 0.8 and 0.4 at t 0.25 give 0.6 + 0.1 = 0.7. A zero
    // fraction or a single keyframe needs no mixing and copies the first wave.
    if (t != 0.0f && k1 != k0)
        for (int32_t i = 0; i < kProcessorCycleLength; ++i)
            output[i] = a[i] * (1.0f - t) + b[i] * t;
    else
        std::copy(a, a + kProcessorCycleLength, output);
}

void CWaveSourceProcessor::Process(float position, const float*, float* output)
{
    // GetKeyframe(0) below needs at least one keyframe, so a source without waves writes silence
    // and returns first.
    if (m_waves.empty())
    {
        std::fill(output, output + kProcessorCycleLength, 0.0f);
        return;
    }
    int32_t k0, k1;
    float t;
    LocateKeyframes(position, k0, k1, t);
    const float* parameters = GetKeyframe(0).parameters;
    MorphKeyframes(k0, k1, t, ReadProcessorChoice(parameters[2], 0, 2), ReadProcessorChoice(parameters[4], 0, 3),
                   output);
}

void CWaveSourceProcessor::InitFromWaveformFrame(int32_t frame)
{
    // The frame count follows the owner, so the processor agrees with the wavetable it is about to
    // serve.
    if (m_owner)
        m_frameCount = m_owner->GetFrameCount();
    const int32_t first = GetKeyframeCount();
    InitKeyframes(2);
    CWaveTableManager* library = m_owner ? static_cast<CWaveTableManager*>(m_owner->GetManager()) : nullptr;
    CWaveform* waveform = library ? library->GetWaveformFrame(frame) : nullptr;
    const float* cycle = waveform ? waveform->GetCycle(0) : nullptr;
    // Without a library frame the waves stay silent.
    for (int32_t k = first; k < GetKeyframeCount(); ++k)
    {
        if (cycle)
            std::copy(cycle, cycle + kProcessorCycleLength, m_waves[static_cast<size_t>(k)]);
        // Runs for silent waves too, which leaves their levels at -120 dB.
        AnalyseKeyframe(k);
    }
}

void CWaveSourceProcessor::SetWavesFromBuffer(const float* samples, int32_t length, int32_t period)
{
    if (!samples || period <= 0 || length < period)
        return;
    // Integer division leaves out an incomplete last cycle: 5000 samples with a period of 2048
    // give two keyframes, and the last 904 samples are not used.
    const int32_t n = length / period;
    const int32_t first = GetKeyframeCount();
    InitKeyframes(n);
    // One more than the period: the resampler closes the cycle with a copy of its first value.
    std::vector<float> cycle(static_cast<size_t>(period) + 1);
    for (int32_t i = 0; i < n && first + i < GetKeyframeCount(); ++i)
    {
        float* wave = m_waves[static_cast<size_t>(first + i)];
        const float* from = samples + static_cast<size_t>(i) * static_cast<size_t>(period);
        if (period == kProcessorCycleLength)
            std::copy(from, from + kProcessorCycleLength, wave);
        else
        {
            std::copy(from, from + period, cycle.begin());
            ResampleCycleLinear(cycle.data(), wave, period, kProcessorCycleLength);
        }
        AnalyseKeyframe(first + i);
    }
}

// Samples the other processor at evenly spaced positions and stores each result as a keyframe. It
// is called without input, so it suits sources; a waveshaper, for instance, writes silence when
// its input is null.
void CWaveSourceProcessor::ConvertFromProcessor(CWaveformProcessor* source)
{
    if (!source)
        return;
    const int32_t frames = std::max(m_frameCount, 1);
    const int32_t first = GetKeyframeCount();
    InitKeyframes(frames);
    // Spreads the keyframes over 0 to 1 inclusive: five frames give a step of 0.25 and positions
    // 0, 0.25, 0.5, 0.75 and 1. The inner maximum avoids dividing by zero for one frame, which is
    // taken at position 0.
    const float step = 1.0f / static_cast<float>(std::max(frames - 1, 1));
    for (int32_t i = 0; i < frames && first + i < GetKeyframeCount(); ++i)
    {
        source->Process(static_cast<float>(i) * step, nullptr, m_waves[static_cast<size_t>(first + i)]);
        AnalyseKeyframe(first + i);
    }
}

void CWaveSourceProcessor::RenderFromWavetable(CVelmoraWavetable* wavetable)
{
    if (!wavetable || wavetable->GetFrameCount() <= 0)
        return;
    // Read once into a local, so the buffer size, the new frame count and the loop use the same
    // number.
    const int32_t frames = wavetable->GetFrameCount();
    std::vector<float> normalised(static_cast<size_t>(frames) * kProcessorCycleLength);
    wavetable->GetNormalizedFrames(normalised.data(), true);
    m_frameCount = frames;
    const int32_t first = GetKeyframeCount();
    InitKeyframes(frames);
    for (int32_t i = 0; i < frames && first + i < GetKeyframeCount(); ++i)
    {
        const float* frame = normalised.data() + static_cast<size_t>(i) * kProcessorCycleLength;
        std::copy(frame, frame + kProcessorCycleLength, m_waves[static_cast<size_t>(first + i)]);
        AnalyseKeyframe(first + i);
    }
}

void CWaveSourceProcessor::WriteKeyframeWave(int32_t start, int32_t count, const float* samples)
{
    if (m_waves.empty() || !samples || start < 0 || count <= 0 || start >= kProcessorCycleLength)
        return;
    // Cuts the write at the end of the cycle: start 2000 with 100 samples writes 48. The analysis
    // that follows keeps levels and phases in line with the edited wave.
    count = std::min(count, kProcessorCycleLength - start);
    const int32_t k = CurrentIndex();
    std::copy(samples, samples + count, m_waves[static_cast<size_t>(k)] + start);
    AnalyseKeyframe(k);
    NotifyOwner();
}

// Changes the stored levels of the current keyframe and not its wave. The next AnalyseKeyframe of
// that keyframe replaces them. A range past the last bin is cut: start 1020 with 10 values writes
// 5.
void CWaveSourceProcessor::SetKeyframeLevels(int32_t start, int32_t count, const float* values)
{
    if (m_levels.empty() || !values || start < 0 || count <= 0 || start >= kProcessorBinCount)
        return;
    count = std::min(count, kProcessorBinCount - start);
    std::copy(values, values + count, m_levels[static_cast<size_t>(CurrentIndex())] + start);
    NotifyOwner();
}

void CWaveSourceProcessor::SetKeyframePhases(int32_t start, int32_t count, const float* values)
{
    if (m_phases.empty() || !values || start < 0 || count <= 0 || start >= kProcessorBinCount)
        return;
    count = std::min(count, kProcessorBinCount - start);
    std::copy(values, values + count, m_phases[static_cast<size_t>(CurrentIndex())] + start);
    NotifyOwner();
}

bool CWaveSourceProcessor::Differs(CWaveformProcessor* other)
{
    if (CWaveformProcessor::Differs(other))
        return true;
    // The cast and the loop rely on the base comparison having returned true for a processor of
    // another kind or with another number of keyframes. Levels and phases are not compared, just
    // the waves, sample by sample.
    auto* source = static_cast<CWaveSourceProcessor*>(other);
    for (size_t k = 0; k < m_waves.size(); ++k)
        if (!std::equal(m_waves[k], m_waves[k] + kProcessorCycleLength, source->m_waves[k]))
            return true;
    return false;
}

CWaveformProcessor* CWaveSourceProcessor::Clone(CVelmoraWavetable* newOwner)
{
    auto* clone = static_cast<CWaveSourceProcessor*>(CWaveformProcessor::Clone(newOwner));
    // The base clone is expected to arrive with keyframes but no wave buffers. Each pass adds a
    // set of its own and copies the contents, so the two processors share no memory and can be
    // freed in either order.
    for (size_t k = 0; k < m_waves.size(); ++k)
    {
        clone->AddKeyframeData(k);
        std::copy(m_waves[k], m_waves[k] + kProcessorCycleLength, clone->m_waves[k]);
        std::copy(m_levels[k], m_levels[k] + kProcessorBinCount, clone->m_levels[k]);
        std::copy(m_phases[k], m_phases[k] + kProcessorBinCount, clone->m_phases[k]);
    }
    return clone;
}

void CWaveshaperProcessor::SetDefaultParameters(float* parameters)
{
    const float defaults[7] = {0.0f, 0.0f, 1.0f, 1.0f, 0.5f, 1.0f, 0.0f};
    std::copy(defaults, defaults + 7, parameters);
}

void CWaveshaperProcessor::Process(float position, const float* input, float* output)
{
    if (GetKeyframeCount() == 0 || !input)
    {
        std::fill(output, output + kProcessorCycleLength, 0.0f);
        return;
    }
    int32_t k0, k1;
    float t;
    LocateKeyframes(position, k0, k1, t);
    const float drive = InterpolateParameter(0, k0, k1, t);
    const float bias = InterpolateParameter(1, k0, k1, t);
    const float mix = InterpolateParameter(2, k0, k1, t);
    const float gain = InterpolateParameter(3, k0, k1, t);
    const float asymmetry = InterpolateParameter(4, k0, k1, t);
    // The shape is a shared parameter, so it comes from keyframe 0 and doesn't glide, while the
    // five values above are interpolated between keyframes.
    const int32_t shape = ReadProcessorChoice(GetKeyframe(0).parameters[6], 0, 10);
    // A quarter of the bias reaches the curve, so a setting of 1 shifts it by 0.25.
    ApplyWaveshape(input, output, kProcessorCycleLength, shape, drive, bias * 0.25f, asymmetry, mix, gain,
                   kProcessorCycleLength);
}
