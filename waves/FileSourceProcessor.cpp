/*
 * Cuts single cycles of 2048 points out of a longer mono buffer and renders them as wavetable
 * frames. A source setter installs the audio, then period markers divide it; Process turns a frame
 * position into a source position through keyframe parameter 4, finds the period there by
 * searching the markers, and blends it with the next one. The markers therefore have to ascend,
 * and a period needs both its own marker and the one after it. Changes to source, markers or
 * parameters go through DropCache, so that the spectral morph takes a fresh reference period at
 * its next render.
 */
#include "waves/FileSourceProcessor.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include "dsp/AudioBuffer.h"
#include "foundation/Numeric.h"
#include "samples/SampleData.h"
#include "waves/VelmoraWavetable.h"
#include "waves/Waveform.h"

namespace
{
// As the code reads them, index 0 is the blend mode, 1 the phase mode, 2 the period length in
// samples and 4 the keyframe's position in the source.
constexpr float kDefaults[5] = {1.0f, 1.0f, 2048.0f, 0.0f, 0.0f};

// A mode read from a parameter: truncated; -1 for anything that is not one of 0 .. last.
int32_t ReadMode(float value, int32_t last)
{
    // Truncation goes toward zero, so 1.9 reads as mode 1 and -0.5 still reads as mode 0, while
    // 3.0 with last 2 gives -1.
    const int32_t mode = TruncToInt(value);
    return mode >= 0 && mode <= last ? mode : -1;
}
} // namespace

// The empty parentheses zero the three buffers, which live as long as the processor and are reused
// by each render.
CFileSourceProcessor::CFileSourceProcessor(const char* name, int32_t frameCount, CVelmoraWavetable* owner)
    : CWaveformProcessor(name, 0, 2, 5, frameCount, owner),
      m_periodA(new float[kProcessorCycleLength]()),
      m_periodB(new float[kProcessorCycleLength]()),
      m_referencePeriod(new float[kProcessorCycleLength]())
{
}

CFileSourceProcessor::~CFileSourceProcessor()
{
    // Only the audio and the sample hold counted references here; the waveform pointer is
    // borrowed, so nothing is released for it.
    ReplaceAudio(nullptr);
    ReleaseSample();
    delete[] m_periodA;
    delete[] m_periodB;
    delete[] m_referencePeriod;
}

void CFileSourceProcessor::SetDefaultParameters(float* parameters) { std::copy(kDefaults, kDefaults + 5, parameters); }

int32_t CFileSourceProcessor::GetSourceLength() const { return m_sourceAudio ? m_sourceAudio->GetLength(true) : 0; }

void CFileSourceProcessor::SetSourceText(const char* text)
{
    // Clearing the whole array first leaves the last byte zero after strncpy, so a text of 600
    // characters is cut to 511 and still terminated. For the same reason text must not point into
    // m_sourceText itself.
    std::memset(m_sourceText, 0, sizeof(m_sourceText));
    if (text)
        std::strncpy(m_sourceText, text, sizeof(m_sourceText) - 1);
}

void CFileSourceProcessor::ReplaceAudio(CAudioBuffer* buffer)
{
    // The new reference is taken before the old one is dropped, so passing the buffer already held
    // does not free it.
    if (buffer)
        buffer->AddRef();
    if (m_sourceAudio)
        m_sourceAudio->Release();
    m_sourceAudio = buffer;
}

void CFileSourceProcessor::ReleaseSample()
{
    if (m_sourceSample)
        m_sourceSample->Release();
    m_sourceSample = nullptr;
}

// Key and text name where the audio came from, and every source setter clears them; a caller that
// wants them must set them after the source.
void CFileSourceProcessor::ClearSourceIdentity()
{
    m_sourceKey = 0;
    std::memset(m_sourceText, 0, sizeof(m_sourceText));
}

// Only the sign of m_cachedPeriod is tested: -1 makes the next spectral render copy its first
// period into m_referencePeriod.
void CFileSourceProcessor::DropCache() { m_cachedPeriod = -1; }

void CFileSourceProcessor::SetEvenMarkers(int32_t period)
{
    // A length of zero or less keeps the existing markers; the loop below could not advance with
    // it.
    if (period <= 0)
        return;
    const int64_t length = GetSourceLength();
    m_markerCount = 0;
    // The end is included so that the last full period gets its closing marker: 4096 samples at
    // period 2048 give 0, 2048 and 4096, two periods. With 5000 samples the markers are the same
    // and the last 904 samples belong to no period.
    for (int64_t at = 0; at <= length && m_markerCount < kMaxPeriodMarkers; at += period)
        m_markers[m_markerCount++] = static_cast<float>(at);
}

void CFileSourceProcessor::LayOutEvenly()
{
    ClearKeyframes();
    InitKeyframes(2);
    const float period = GetKeyframe(0).parameters[2];
    // The second keyframe points at the start of the last period, not at the end of the audio:
    // 20480 samples with period 2048 give 18432.
    GetKeyframe(1).parameters[4] = static_cast<float>(GetSourceLength()) - period;
    SetEvenMarkers(TruncToInt(period));
    DropCache();
}

void CFileSourceProcessor::SetSourceSample(CSampleData* sample, bool withKeyframes)
{
    // Referenced before ReleaseSample, so setting the same sample again does not destroy it in
    // between.
    if (sample)
        sample->AddReference();
    ReleaseSample();
    m_sourceSample = sample;
    m_sourceWaveform = nullptr;
    ClearSourceIdentity();

    // Without a sample an empty buffer is still installed, so the source length becomes 0.
    const int32_t frames = sample ? std::max(sample->GetFrameCount(), 0) : 0;
    auto* audio = new CAudioBuffer(frames, 1, sample ? sample->GetSampleRate() : 44100, false);
    const float* samples = sample ? sample->GetSamples() : nullptr;
    if (samples && frames > 0)
    {
        const int32_t channels = std::max(sample->GetChannelCount(), 1);
        const float peak = sample->GetPeak();
        // A peak of 0.5 gives a factor of 1.9; a silent sample keeps factor 1 instead of dividing
        // by zero.
        const float scale = peak > 0.0f ? 0.95f / peak : 1.0f;
        float* out = audio->GetSamples();
        // Samples are interleaved, so stepping by the channel count picks the first channel; the
        // index is 64-bit because frames times channels can pass the 32-bit range.
        for (int32_t i = 0; i < frames; ++i)
            out[i] = samples[static_cast<int64_t>(i) * channels] * scale;
    }
    // ReplaceAudio takes its own reference, after which the one from creation is given back.
    ReplaceAudio(audio);
    audio->Release();
    DropCache();
    if (!withKeyframes)
        return;

    const int32_t m = sample ? sample->GetPeriodMarkerCount() : 0;
    const float c = m >= 2 ? static_cast<float>(TruncToInt(sample->GetPeriodMarker(0))) : 0.0f;
    // The last marker only closes a period, so the last period starts at m - 2: markers 0, 100,
    // 200, 300 place the keyframes at 0 and 200. Under two markers both stand at 0.
    const float d = m >= 2 ? static_cast<float>(TruncToInt(sample->GetPeriodMarker(m - 2))) : 0.0f;
    ClearKeyframes();
    InitKeyframes(2);
    m_markerCount = 0;
    for (int32_t i = 0; i < m && m_markerCount < kMaxPeriodMarkers; ++i)
        m_markers[m_markerCount++] = sample->GetPeriodMarker(i);
    const float positions[2] = {c, d};
    for (int32_t k = 0; k < 2; ++k)
    {
        float* p = GetKeyframe(k).parameters;
        p[0] = 2.0f;
        p[1] = 2.0f;
        // Period length 0 stands for markers that are not evenly spaced; SetEvenMarkers ignores
        // it, so Invalidate lays no even grid over a sample without markers.
        p[2] = 0.0f;
        p[4] = positions[k];
    }
}

void CFileSourceProcessor::SetSourceWaveform(CWaveform* waveform, bool withKeyframes)
{
    // The waveform has to be loaded before its audio buffer is asked for below.
    if (waveform)
        waveform->Load();
    ReleaseSample();
    m_sourceWaveform = waveform;
    ReplaceAudio(waveform ? waveform->GetAudioBuffer() : nullptr);
    ClearSourceIdentity();
    // With no markers left, a caller that brings its own keyframes can add markers itself, or let
    // Invalidate lay them out from keyframe 0's period length.
    m_markerCount = 0;
    DropCache();
    if (withKeyframes)
        LayOutEvenly();
}

void CFileSourceProcessor::SetSourceAudio(CAudioBuffer* buffer, bool withKeyframes)
{
    ReleaseSample();
    m_sourceWaveform = nullptr;
    ReplaceAudio(buffer);
    ClearSourceIdentity();
    m_markerCount = 0;
    DropCache();
    if (withKeyframes)
        LayOutEvenly();
}

void CFileSourceProcessor::RenderFromWavetable(CVelmoraWavetable* wavetable)
{
    if (!wavetable || wavetable->GetFrameCount() <= 0)
        return;
    const int32_t frames = wavetable->GetFrameCount();
    auto* audio = new CAudioBuffer(frames * kProcessorCycleLength, 1, 44100, false);
    // The frames are rendered before the old source is let go; if this processor belongs to that
    // wavetable, its audio is still needed here.
    wavetable->GetNormalizedFrames(audio->GetSamples(), true);
    // A library wave file's wavetable keeps naming the file its audio came from.
    CWaveformProcessor* first = wavetable->GetProcessor(0);
    CWaveform* waveform = wavetable->GetProcessorCount() == 2 && first && first->GetType() == 2
                              ? wavetable->GetSourceWaveform()
                              : nullptr;
    ReleaseSample();
    ReplaceAudio(audio);
    audio->Release();
    m_sourceWaveform = waveform;
    ClearSourceIdentity();
    m_frameCount = frames;
    m_markerCount = 0;
    // Comes last because it reads the new audio length. At a period length of 2048 each frame
    // becomes one period: four frames give markers 0 to 8192 and a last keyframe at 6144.
    LayOutEvenly();
}

// Markers must be added in ascending order, since Process searches them by halving. Past 4096
// markers further ones are ignored.
void CFileSourceProcessor::AddPeriodMarker(float position)
{
    if (m_markerCount < kMaxPeriodMarkers)
        m_markers[m_markerCount++] = position;
}

void CFileSourceProcessor::SetPeriodMarker(int32_t index, float position)
{
    if (index < 0 || index >= m_markerCount)
        return;
    m_markers[index] = position;
    DropCache();
    NotifyOwner();
}

void CFileSourceProcessor::SetPeriodMarkers(const float* markers, int32_t count)
{
    // One marker has no mean distance to give the period length.
    if (!markers || count < 2)
        return;
    // The mean uses the full count, even if fewer markers are stored: 0, 100, 210, 300 give 300 /
    // 3 = 100.
    const int32_t period = TruncToInt((markers[count - 1] - markers[0]) / static_cast<float>(count - 1));
    // Written straight into the keyframes, because SetParameter would replace the given markers
    // with an even grid.
    for (SProcessorKeyframe& keyframe : m_keyframes)
        keyframe.parameters[2] = static_cast<float>(period);
    m_markerCount = std::min(count, kMaxPeriodMarkers);
    std::copy(markers, markers + m_markerCount, m_markers);
    DropCache();
    NotifyOwner();
}

int32_t CFileSourceProcessor::FindPeriod(float position) const
{
    // A period includes its start and excludes its end, so a position on the last marker gives -1.
    // Process differs: it takes the nearest end period for positions outside.
    for (int32_t i = 0; i + 1 < m_markerCount; ++i)
        if (m_markers[i] <= position && position < m_markers[i + 1])
            return i;
    return -1;
}

int32_t CFileSourceProcessor::InsertKeyframe(float position, float value, const float* parameters, int32_t count,
                                             const void*)
{
    // The base class may answer with an existing keyframe; only a grown count shows that a new one
    // needs a source position.
    const int32_t before = GetKeyframeCount();
    const int32_t r = CWaveformProcessor::InsertKeyframe(position, value, parameters, count, nullptr);
    if (GetKeyframeCount() == before)
        return r; // an existing keyframe answered
    // A keyframe read with its parameters keeps its stored source position.
    const bool positionGiven = parameters && (count <= 0 || count > 4);
    if (!positionGiven)
    {
        // The keyframe's position is spread over the starts a period can have: 20480 samples,
        // period 2048 and position 0.5 give 18432 * 0.5 = 9216.
        const float span = static_cast<float>(GetSourceLength()) - GetKeyframe(0).parameters[2];
        GetKeyframe(r).parameters[4] = static_cast<float>(TruncToInt(span * GetKeyframePosition(r)));
    }
    DropCache();
    NotifyOwner();
    return r;
}

void CFileSourceProcessor::SetParameter(int32_t index, float value)
{
    if (index < 0 || index >= m_parameterCount)
        return;
    // Read before the write below, which would otherwise make the old and new length look equal.
    const float oldPeriod = m_keyframes.empty() ? 0.0f : GetKeyframe(0).parameters[2];
    if (IsSharedParameter(index))
        for (SProcessorKeyframe& keyframe : m_keyframes)
            keyframe.parameters[index] = value;
    else if (!m_keyframes.empty())
        m_keyframes[static_cast<size_t>(CurrentIndex())].parameters[index] = value;
    DropCache();
    // Entering the same length again keeps hand-placed markers; a new nonzero length replaces them
    // with an even grid before the owner prepares.
    if (index == 2 && value != oldPeriod && value != 0.0f)
        SetEvenMarkers(TruncToInt(value));
    if (m_owner)
        m_owner->Prepare(true);
}

void CFileSourceProcessor::Invalidate()
{
    CWaveformProcessor::Invalidate();
    DropCache();
    // Existing markers are kept; only an empty list is filled from the period length.
    if (m_markerCount == 0 && !m_keyframes.empty())
        SetEvenMarkers(TruncToInt(GetKeyframe(0).parameters[2]));
}

// Needs index + 1 to be a stored marker; Process keeps to this by never going past period n - 2.
void CFileSourceProcessor::ReadPeriod(int32_t index, float* destination) const
{
    const int64_t audioLength = GetSourceLength();
    const float* audio = m_sourceAudio ? m_sourceAudio->GetSamples() : nullptr;
    const int64_t start = TruncToInt(m_markers[index]);
    const int64_t length = static_cast<int64_t>(TruncToInt(m_markers[index + 1])) - start;
    auto read = [&](int64_t at) { return at >= 0 && at < audioLength ? audio[at] : 0.0f; };
    if (length <= 0 || !audio)
    {
        std::fill(destination, destination + kProcessorCycleLength, 0.0f);
        return;
    }
    if (length == kProcessorCycleLength)
    {
        for (int32_t i = 0; i < kProcessorCycleLength; ++i)
            destination[i] = read(start + i);
        return;
    }
    // 16.16 fixed point, L / 2048 per point; the point after the last sample is the first.
    const int64_t step = 32 * length;
    int64_t phase = 0;
    for (int32_t i = 0; i < kProcessorCycleLength; ++i, phase += step)
    {
        const int64_t j = phase >> 16;
        const float u = static_cast<float>(phase & 0xFFFF) / 65536.0f;
        const float a = read(start + j);
        // Wrapping to the first sample closes the cycle, so it repeats without a jump at the seam.
        const float b = j + 1 < length ? read(start + j + 1) : read(start);
        destination[i] = a + (b - a) * u;
    }
}

void CFileSourceProcessor::Process(float position, const float*, float* output)
{
    const int32_t n = m_markerCount;
    const int32_t mode = m_keyframes.empty() ? -1 : ReadMode(GetKeyframe(0).parameters[0], 2);
    const int32_t phaseMode = m_keyframes.empty() ? -1 : ReadMode(GetKeyframe(0).parameters[1], 3);
    // Under two markers there is no period; unknown modes have nothing to render.
    if (n < 2 || !m_sourceAudio || mode < 0 || (mode == 2 && phaseMode < 0))
    {
        std::fill(output, output + kProcessorCycleLength, 0.0f);
        return;
    }
    int32_t k0, k1;
    float t;
    LocateKeyframes(position, k0, k1, t);
    const float d = InterpolateParameter(4, k0, k1, t);

    int32_t f;
    int32_t e;
    float g = 0.0f;
    // Written as a negated comparison so that NaN also lands on the first period.
    if (!(d >= m_markers[0]))
        f = e = 0;
    else if (d >= m_markers[n - 2])
        f = e = n - 2;
    else
    {
        // Throughout the search d is at or after marker lo and before marker hi. With markers 0,
        // 100, 200, 300 and d = 150 it ends at lo = 1, giving periods 1 and 2 and g = 0.5.
        int32_t lo = 0;
        int32_t hi = n - 2;
        while (hi - lo > 1)
        {
            const int32_t mid = lo + (hi - lo) / 2;
            if (d >= m_markers[mid])
                lo = mid;
            else
                hi = mid;
        }
        f = lo;
        e = f + 1;
        const float width = m_markers[e] - m_markers[f];
        // Mode 0 leaves g at 0, so frames switch from period to period without blending.
        if (mode != 0 && width > 0.0f)
            g = std::clamp((d - m_markers[f]) / width, 0.0f, 1.0f);
    }

    std::lock_guard<std::mutex> lock(m_renderLock);
    ReadPeriod(f, m_periodA);
    ReadPeriod(e, m_periodB);
    if (mode == 2)
    {
        // The reference must be filled before the morph reads it, and it stays in use for later
        // frames until DropCache.
        if (m_cachedPeriod < 0)
            std::copy(m_periodA, m_periodA + kProcessorCycleLength, m_referencePeriod);
        m_cachedPeriod = f;
        SpectralMorph(m_periodA, m_periodB, g, phaseMode, m_referencePeriod, output);
        return;
    }
    for (int32_t i = 0; i < kProcessorCycleLength; ++i)
        output[i] = (1.0f - g) * m_periodA[i] + g * m_periodB[i];
}

bool CFileSourceProcessor::Differs(CWaveformProcessor* other)
{
    // The cast below holds only for another file source; a difference found by the base class
    // returns before it.
    if (CWaveformProcessor::Differs(other))
        return true;
    auto* source = static_cast<CFileSourceProcessor*>(other);
    return source->m_sourceWaveform != m_sourceWaveform || source->GetSourceLength() != GetSourceLength() ||
           source->m_sourceSample != m_sourceSample;
}

CWaveformProcessor* CFileSourceProcessor::Clone(CVelmoraWavetable* newOwner)
{
    auto* clone = static_cast<CFileSourceProcessor*>(CWaveformProcessor::Clone(newOwner));
    if (!clone)
        return nullptr;
    clone->m_sourceWaveform = m_sourceWaveform;
    clone->m_sourceKey = m_sourceKey;
    std::memcpy(clone->m_sourceText, m_sourceText, sizeof(m_sourceText));
    // The clone shares the audio buffer through a counted reference instead of copying the
    // samples.
    clone->ReplaceAudio(m_sourceAudio);
    clone->m_markerCount = m_markerCount;
    std::copy(m_markers, m_markers + m_markerCount, clone->m_markers);
    return clone;
}
