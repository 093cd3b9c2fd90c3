/*
 * Renders a chain of processors into single-cycle frames, then turns those frames into
 * band-limited tables for playback. Prepare drives the path: it allocates frames, runs RenderAll,
 * copies the Master Filter and calls BuildBandTables here or posts it to the worker, which
 * publishes a finished set per frame. The last slot of the chain is left out of rendering, because
 * a Master Filter there is applied to the spectrum during the build. Frames, chain and build copy
 * are guarded by the library lock, while table readers take the published pointers under a read
 * scope. Nothing is rendered or built until Load has marked the wavetable as loaded.
 */
#include "waves/VelmoraWavetable.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "dsp/AudioBuffer.h"
#include "dsp/BandLevels.h"
#include "dsp/CyclicResampler.h"
#include "dsp/Fft.h"
#include "foundation/Files.h"
#include "foundation/MessageQueue.h"
#include "foundation/Numeric.h"
#include "foundation/Stream.h"
#include "samples/SampleData.h"
#include "samples/WaveFile.h"
#include "waves/BandTableSet.h"
#include "waves/FileSourceProcessor.h"
#include "waves/LineSourceProcessor.h"
#include "waves/SpectralFilterProcessor.h"
#include "waves/WaveSourceProcessor.h"
#include "waves/WavetableConversion.h"
#include "waves/WaveTableManager.h"
#include "waves/WavetableFile.h"
#include "waves/Waveform.h"
#include "waves/WaveformProcessor.h"

// The downcast is unchecked; it holds because the constructors accept only a CWaveTableManager as
// manager.
CWaveTableManager* CVelmoraWavetable::Library() const { return static_cast<CWaveTableManager*>(GetManager()); }

namespace
{
constexpr int32_t kLevels = CWaveTableManager::kBandLevelCount;
// Has to equal what GetType returns for the Master Filter, since MasterFilterOf relies on it
// before it casts.
constexpr int32_t kMasterFilterType = 10;

// Handed out for a frame whose tables are not built.
alignas(64) const float g_SilentTables[kBandTableSetSize] = {};

// The two cycles processors pass between them while frames render; process-wide.
std::mutex g_RenderLock;
alignas(64) float g_WorkBuffers[2][CVelmoraWavetable::kFrameLength];

// The Master Filter's per-level curves while tables build; process-wide.
std::mutex g_CurveLock;
// Allocated on first use, with room for one curve of kProcessorBinCount gains per band level. The
// buffer is shared, so g_CurveLock must be held for as long as the curves are in use.
std::vector<float>& LevelCurves()
{
    static std::vector<float> curves(static_cast<size_t>(kLevels) * kProcessorBinCount);
    return curves;
}

// Where frame j sits on the frame axis; a single frame sits at 0.
float FramePosition(int32_t j, int32_t count)
{
    // With 5 frames, frame 2 sits at 0.5 and frame 4 at 1. The test on count also avoids dividing
    // by zero for a single frame.
    return count > 1 ? static_cast<float>(j) * (1.0f / static_cast<float>(count - 1)) : 0.0f;
}

// Looks only at the last slot, so a filter of this type elsewhere in the chain is not found. An
// empty chain gives null.
CMasterFilterProcessor* MasterFilterOf(const std::vector<CWaveformProcessor*>& processors)
{
    if (processors.empty() || processors.back()->GetType() != kMasterFilterType)
        return nullptr;
    return static_cast<CMasterFilterProcessor*>(processors.back());
}

// Clears the whole field first, so the result is terminated and no bytes of a longer old name
// remain. At most size - 1 characters are copied and a null source gives an empty name. The source
// must not lie inside the target, which is wiped before it is read.
void CopyName(char* to, size_t size, const char* from)
{
    std::memset(to, 0, size);
    if (from)
        std::memcpy(to, from, strnlen(from, size - 1));
}
} // namespace

// ---- Construction ---------------------------------------------------------------------------

CVelmoraWavetable::CVelmoraWavetable(int32_t index, const char* name, const char* folder, CWaveTableManager* manager,
                                     const char* path, CWaveform* sourceWaveform)
    : CResourceObject(index, name, folder, manager, kResourceWavetable, path), m_sourceWaveform(sourceWaveform)
{
    // The chain stays empty here. Load fills it later from the source waveform, the archive entry
    // or the path.
    UpdateCategory();
    UpdateHash();
}

CVelmoraWavetable::CVelmoraWavetable(int32_t index, const char* name, const char* folder, CWaveTableManager* manager,
                                     SArchiveEntry* entry, CWaveform* sourceWaveform)
    : CResourceObject(index, name, folder, manager, kResourceWavetable, entry), m_sourceWaveform(sourceWaveform)
{
    UpdateCategory();
    UpdateHash();
}

// CopyFrom brings over the settings, the chain and the name. A null other ends as an empty
// wavetable with no frames.
CVelmoraWavetable::CVelmoraWavetable(CWaveTableManager* library, CVelmoraWavetable* other)
    : CResourceObject(library, other, 0)
{
    m_Kind = kResourceWavetable;
    CopyFrom(other);
}

CVelmoraWavetable::CVelmoraWavetable(CWaveTableManager* library, int32_t sourceType, int32_t shape)
    : CResourceObject(library, nullptr, 0)
{
    m_Kind = kResourceWavetable;
    std::strncpy(m_Name, "Custom Wavetable", sizeof(m_Name) - 1);
    m_frameCount = 16;
    // The source goes in first and the Master Filter last, the order RenderAll and MasterFilterOf
    // depend on. The type also decides which cast below is valid: 0 is the wave source, 1 the line
    // source, and other types keep their default keyframes.
    CWaveformProcessor* source = InsertProcessor(sourceType, -1, true);
    CWaveformProcessor* master = InsertProcessor(kMasterFilterType, -1, true);
    if (source && sourceType == 1)
        static_cast<CLineSourceProcessor*>(source)->InitShape(shape, 0.0f);
    else if (source && sourceType == 0)
        static_cast<CWaveSourceProcessor*>(source)->InitFromWaveformFrame(shape);
    // A bypassed filter gives TakeBuildCopy nothing to clone, so the tables get the band limiting
    // alone.
    if (master)
        master->SetBypass(true, false);
    m_ContentHash = 0;
    m_sourceKey = 0;
}

CVelmoraWavetable::CVelmoraWavetable(CWaveTableManager* library, CChunkInstance* oscillatorNode)
    : CResourceObject(library, nullptr, 0)
{
    m_Kind = kResourceWavetable;
    std::strncpy(m_Name, "Custom Wavetable", sizeof(m_Name) - 1);
    m_frameCount = 16;
    ConvertOscillatorToWavetable(this, oscillatorNode, library, GetWavetableConversionKeyframes());
}

CVelmoraWavetable::~CVelmoraWavetable()
{
    {
        // Taking the lock waits for a build in progress, which reads these frames and the filter
        // copy.
        CWaveLibraryScope guard(Library());
        // The range includes slot kMaxFrames, which lies one past the highest index a frame count
        // can reach.
        FreeFrames(0, kMaxFrames + 1);
        m_allocatedFrames = 0;
        if (m_buildMaster)
            m_buildMaster->Release();
        m_buildMaster = nullptr;
    }
    ReleaseProcessors();
}

// ---- Frames ---------------------------------------------------------------------------------

void CVelmoraWavetable::FreeFrames(int32_t first, int32_t last)
{
    // Frees first up to but not including last. The bounds are clamped, so a range that reaches
    // outside the arrays, or an empty one, does no harm.
    for (int32_t i = std::max(first, 0); i < std::min(last, kMaxFrames + 1); ++i)
    {
        // The oscillator may still hold the old set: it is retired, not freed.
        if (m_bandTables[i].load(std::memory_order_relaxed))
            PublishBandTableSet(m_bandTables[i], nullptr);
        // The rendered frame came from the same allocator as the tables, so it goes back the same
        // way.
        FreeBandTableSet(m_frames[i]);
        m_frames[i] = nullptr;
        m_frameDC[i] = m_framePeak[i] = 0.0f;
    }
}

bool CVelmoraWavetable::AllocateFrames(int32_t count)
{
    // Frames that already exist are kept with their contents. On failure the ones allocated so far
    // stay in m_frames while m_allocatedFrames is not raised; Unload, Reload and the destructor
    // still reach them because they free the full range.
    count = std::clamp(count, 0, kMaxFrames);
    for (int32_t i = 0; i < count; ++i)
    {
        if (!m_frames[i])
            m_frames[i] = AllocateBandTableSet(kFrameLength);
        if (!m_frames[i])
            return false;
    }
    // A high-water mark: asking for fewer frames does not lower it, only the freeing methods do.
    m_allocatedFrames = std::max(m_allocatedFrames, count);
    return true;
}

void CVelmoraWavetable::SetFrameCount(int32_t count)
{
    count = std::clamp(count, 0, kMaxFrames);
    if (count == GetFrameCount())
        return;
    // Unloaded, only the number is recorded; Prepare allocates the frames for it after a load.
    if (!m_Loaded)
    {
        m_frameCount.store(count, std::memory_order_release);
        return;
    }
    {
        // The builder reads the count and the frames under the library lock, which goes before
        // the owner's tree lock: a load takes them in that order.
        CWaveLibraryScope guard(Library());
        Lock();
        // Frames are allocated before the new count is stored, so whoever sees the count can
        // expect them. If memory runs out the count is stored anyway, and RenderAll and
        // BuildBandTables skip the null frames. Going from 16 to 8 keeps all 16 allocated until
        // ReleaseUnusedFrames.
        if (m_allocatedFrames < count)
            AllocateFrames(count);
        m_frameCount.store(count, std::memory_order_release);
        Unlock();
    }
    for (CWaveformProcessor* processor : m_processors)
        processor->SetFrameCount(count);
}

const float* CVelmoraWavetable::GetFrame(int32_t i) const
{
    return i >= 0 && i <= kMaxFrames ? m_frames[i] : nullptr;
}

const float* CVelmoraWavetable::GetFrameBandTables(int32_t i) const
{
    // An index out of range or a frame without tables yields the silent set, so callers need no
    // null check. They should open a CBandTableReadScope before calling and keep it while they
    // read, since a rebuild may swap the set out at any time.
    const float* set = i >= 0 && i <= kMaxFrames ? m_bandTables[i].load(std::memory_order_acquire) : nullptr;
    return set ? set : g_SilentTables;
}

void CVelmoraWavetable::ReleaseUnusedFrames()
{
    CWaveLibraryScope guard(Library());
    const int32_t count = GetFrameCount();
    // With 8 frames in use and 16 allocated this frees 8 to 15. With fewer allocated than counted,
    // the max makes the range empty.
    FreeFrames(count, std::max(m_allocatedFrames, count));
    m_allocatedFrames = std::min(m_allocatedFrames, count);
}

// ---- Settings -------------------------------------------------------------------------------

float CVelmoraWavetable::GetSetting(int32_t which) const
{
    // The numbering is shared with SetSetting: 0 is the frame count, 1 normalising, 2 DC removal.
    // Other numbers read as 0 and are ignored when set.
    switch (which)
    {
    case 0:
        return static_cast<float>(GetFrameCount());
    case 1:
        return m_normalize ? 1.0f : 0.0f;
    case 2:
        return m_removeDC ? 1.0f : 0.0f;
    default:
        return 0.0f;
    }
}

bool CVelmoraWavetable::SetSetting(int32_t which, float value)
{
    switch (which)
    {
    case 0:
    {
        // Compared before the call below, which would otherwise have already moved the count to
        // the new value.
        const bool changed = value != static_cast<float>(GetFrameCount());
        SetFrameCount(TruncToInt(value));
        return changed;
    }
    case 1:
    {
        const bool old = m_normalize;
        m_normalize = value > 0.0f;
        return old != m_normalize;
    }
    case 2:
    {
        const bool old = m_removeDC;
        m_removeDC = value > 0.0f;
        return old != m_removeDC;
    }
    default:
        return false;
    }
}

// ---- Rendering ------------------------------------------------------------------------------

void CVelmoraWavetable::RenderAll(float* output)
{
    // Works in three passes: run the chain for each frame, measure peak and mean, then correct the
    // frames. A null output renders into m_frames, otherwise the frames are written back to back,
    // kFrameLength samples apart. Callers hold the library lock.
    const int32_t count = GetFrameCount();
    const int32_t processors = GetProcessorCount();
    // The last processor that runs: the Master Filter is applied while tables build.
    int32_t last = -1;
    // Starts one before the last slot, whatever is in it. With four processors and index 2
    // bypassed, last becomes 1.
    for (int32_t i = processors - 2; i >= 0; --i)
        if (!m_processors[static_cast<size_t>(i)]->IsBypassed())
        {
            last = i;
            break;
        }

    std::lock_guard<std::mutex> guard(g_RenderLock);
    for (int32_t j = 0; j < count; ++j)
    {
        float* frame = output ? output + static_cast<size_t>(j) * kFrameLength : m_frames[j];
        if (!frame)
            continue;
        // No processor before the last slot runs, so the frame is cleared rather than left with
        // its earlier content.
        if (last < 0)
        {
            std::fill(frame, frame + kFrameLength, 0.0f);
            continue;
        }
        const float position = FramePosition(j, count);
        // A bypassed source leaves silence for the first processor that runs.
        std::fill(g_WorkBuffers[0], g_WorkBuffers[0] + kFrameLength, 0.0f);
        int32_t in = 0;
        for (int32_t i = 0; i <= last; ++i)
        {
            CWaveformProcessor* processor = m_processors[static_cast<size_t>(i)];
            if (processor->IsBypassed())
                continue;
            // The last running processor writes straight into the frame, which saves a copy. With
            // three running, the data goes from buffer 0 to buffer 1, back to buffer 0, then to
            // the frame. A bypassed processor does not flip the buffers, so its successor reads
            // the same input.
            float* target = i == last ? frame : g_WorkBuffers[1 - in];
            processor->Process(position, g_WorkBuffers[in], target);
            in = 1 - in;
        }
    }

    for (int32_t j = 0; j < count; ++j)
    {
        const float* frame = output ? output + static_cast<size_t>(j) * kFrameLength : m_frames[j];
        float peak = 0.0f;
        float sum = 0.0f;
        if (frame)
            for (int32_t k = 0; k < kFrameLength; ++k)
            {
                peak = std::max(peak, std::fabs(frame[k]));
                sum += frame[k];
            }
        m_framePeak[j] = peak;
        // The factor is 1/2048, which turns the sum over a 2048-sample cycle into its mean.
        m_frameDC[j] = sum * 0.00048828125f;
    }

    float scale = 1.0f;
    if (m_removeDC)
        for (int32_t j = 0; j < count; ++j)
            m_framePeak[j] -= m_frameDC[j];
    // One gain serves all frames, so their levels relative to each other survive. For zero-mean
    // frames with peaks 0.5 and 0.25 the gain is 1.9998, giving 0.9999 and 0.49995. A silent
    // wavetable keeps a gain of 1 instead of dividing by zero.
    if (m_normalize)
    {
        float largest = -1000.0f;
        for (int32_t j = 0; j < count; ++j)
            largest = std::max(largest, std::fabs(m_framePeak[j]));
        m_peak = largest;
        scale = largest == 0.0f ? 1.0f : 0.9999f / largest;
    }
    if (!m_normalize && !m_removeDC)
        return;
    for (int32_t j = 0; j < count; ++j)
    {
        float* frame = output ? output + static_cast<size_t>(j) * kFrameLength : m_frames[j];
        if (!frame)
            continue;
        const float dc = m_frameDC[j];
        for (int32_t k = 0; k < kFrameLength; ++k)
            frame[k] = (frame[k] - dc) * scale;
    }
}

void CVelmoraWavetable::RenderFrames(float* output)
{
    // The buffer needs room for the frame count times kFrameLength floats. The stored frames are
    // left alone, but the per-frame peak and mean values are overwritten by this render.
    if (!output)
        return;
    CWaveLibraryScope guard(Library());
    RenderAll(output);
}

void CVelmoraWavetable::Prepare(bool inBackground)
{
    // Processors ask for a rebuild after every edit; an unloaded wavetable has nothing to show.
    if (!m_Loaded)
        return;
    {
        // The builder never reads a half-rendered frame.
        CWaveLibraryScope guard(Library());
        // If memory runs out, the tables published earlier stay in place and keep playing.
        if (!AllocateFrames(GetFrameCount()))
            return;
        RenderAll(nullptr);
        // Taken under the same lock as the render, so a build finds frames and filter from the
        // same state of the chain.
        TakeBuildCopy();
    }
    if (inBackground)
    {
        CMessageQueue* queue = Library() ? Library()->GetWorkerQueue() : nullptr;
        // The message holds the wavetable until its job has run (a dropped one gives it back).
        HoldForJob();
        if (queue && queue->PostWavetableRebuild(this, [](void* t) {
                static_cast<CVelmoraWavetable*>(t)->ReleaseJobHold();
            }))
            return;
        // With a queue, a failed post has already given the hold back through the callback, so
        // releasing it here too would drop it twice. In both cases the build then runs on this
        // thread.
        if (!queue)
            ReleaseJobHold();
    }
    BuildBandTables();
}

// The job's entry point; both arguments are ignored and the whole wavetable is rebuilt.
void CVelmoraWavetable::RebuildFrames(int, int) { BuildBandTables(); }

// On the thread that edits the chain, under the library lock: the build on the worker reads this
// copy of the Master Filter, never the keyframes the editor may be changing meanwhile.
void CVelmoraWavetable::TakeBuildCopy()
{
    CMasterFilterProcessor* live = MasterFilterOf(m_processors);
    // A bypassed filter shapes nothing: no copy.
    CWaveformProcessor* copy = live && !live->IsBypassed() ? live->Clone(nullptr) : nullptr;
    if (m_buildMaster)
        m_buildMaster->Release();
    m_buildMaster = static_cast<CMasterFilterProcessor*>(copy);
    // Kept apart from the filter copy because a null copy has two meanings: no chain, where the
    // build stops, or a chain without an active Master Filter, where it goes on unshaped.
    m_buildHasChain = !m_processors.empty();
    m_buildCopyTaken = true;
}

void CVelmoraWavetable::BuildBandTables()
{
    // Transforms each frame once, derives a band-limited cycle per level from that spectrum, packs
    // the levels into one set and publishes it. Without a library, FFT or resampler the existing
    // tables stay as they are.
    if (!Library() || !Library()->GetFFT() || !Library()->GetCyclicResampler())
        return;
    // One builder at a time uses the library's work buffers; frames are not freed meanwhile.
    CWaveLibraryScope guard(Library());
    // Checked again under the lock, since an Unload may have come between posting the job and
    // running it.
    if (!m_Loaded)
        return;
    // Covers a build that was not preceded by Prepare; once a copy exists, Prepare is what
    // refreshes it.
    if (!m_buildCopyTaken)
        TakeBuildCopy();
    CMasterFilterProcessor* master = m_buildMaster;
    // Without a chain there is nothing to build from: the tables stay silent.
    if (!m_buildHasChain)
        return;

    const bool active = master && !master->IsBypassed() && master->GetKeyframeCount() > 0;
    // Only the first keyframe's value counts, for the whole wavetable. Clamping to exactly 1 is
    // what makes the equality test further down reliable.
    float keyFollow = active ? master->GetKeyframe(0).parameters[1] : 1.0f;
    if (!(keyFollow < 1.0f))
        keyFollow = 1.0f; // above the range (or not a number) counts as full key follow

    // The version picks one of two sets of band-limit figures and is also handed to
    // ApplyBandLimit, so changing this threshold alters how stored wavetables of the affected
    // versions sound.
    const bool current = m_version > 48;
    const float factor = current ? 0.85f : 0.9f;
    const float slopeStep = current ? -0.75f : 0.0f;
    const float floor = current ? -130.0f : -120.0f;

    CFFT& fft = *Library()->GetFFT();
    CCyclicResampler& resampler = *Library()->GetCyclicResampler();
    float* spectrum = Library()->GetSpectrumBuffer();
    float** bands = Library()->GetBandBuffers();

    std::lock_guard<std::mutex> curveGuard(g_CurveLock);
    float* curves = LevelCurves().data();

    const int32_t count = GetFrameCount();
    for (int32_t j = 0; j < count; ++j)
    {
        const float* frame = m_frames[j];
        if (!frame)
            continue;
        // Each frame gets a new set rather than having its old one overwritten, because the
        // oscillator may be reading that one.
        float* set = AllocateBandTableSet(kBandTableSetSize);
        // Frames before this one already have their new tables; this one and the rest keep the
        // tables they had.
        if (!set)
            return;
        const float position = FramePosition(j, count);
        fft.Forward(frame, spectrum);

        bool perLevel = false;
        // With full key follow one curve serves all levels. Below that each level needs its own,
        // and the step of 3 passed along equals the one in the cutoff formula.
        if (active && keyFollow == 1.0f)
            master->ComputeFilterCurve(position, curves);
        else if (active)
        {
            master->ComputeLevelCurves(position, curves, kLevels, 3.0f);
            perLevel = true;
        }

        for (int32_t i = 0; i < kLevels; ++i)
        {
            // Neighbouring levels lie a quarter octave apart. Level 4 gives 2^-1, so with a factor
            // of 0.85 its cutoff is 0.425, and level 8 halves that to 0.2125.
            const float cutoff = std::pow(2.0f, -3.0f * static_cast<float>(i) / 12.0f) * factor;
            const float slope = -6.0f + static_cast<float>(i) * slopeStep;
            const float* gains = !active ? nullptr : perLevel ? curves + static_cast<size_t>(i) * kProcessorBinCount
                                                              : curves;
            fft.ApplyBandLimit(spectrum, bands[i], cutoff, slope, floor, gains, current);
            // Repeats the first four samples after the end, so a read slightly past the cycle
            // continues at its start. The band buffers must therefore hold kFrameLength + 4
            // floats.
            std::memcpy(bands[i] + kFrameLength, bands[i], 4 * sizeof(float));
        }

        // A separate loop, because packing a level also reads the band of the level after it,
        // which must be finished by then.
        for (int32_t i = 0; i < kLevels; ++i)
        {
            const int32_t n = BandLevelLength[i];
            float* level = set + BandLevelOffset[i];
            // The last level has no successor and is paired with itself, which makes its
            // differences zero.
            const int32_t next = i < kLevels - 1 ? i + 1 : i;
            resampler.Resample(bands[i], level, kFrameLength, n, 2);
            resampler.Resample(bands[next], level + 1, kFrameLength, n, 2);
            // Wraps four pairs past the end. It runs before the subtraction, which is why the loop
            // below goes on to n + 4 and converts the copied pairs as well.
            std::memcpy(level + 2 * n, level, 8 * sizeof(float));
            for (int32_t k = 0; k < n + 4; ++k)
                level[2 * k + 1] -= level[2 * k];
        }
        // Published only when complete, so a reader never meets a half-filled set.
        PublishBandTableSet(m_bandTables[j], set);
    }
}

void CVelmoraWavetable::GetNormalizedFrames(float* output, bool normalize) const
{
    if (!output)
        return;
    // Reads back the published tables, so the Master Filter and band limit are included, unlike in
    // RenderFrames. Frames not yet built come out silent. The even slots of level 0 are the
    // samples themselves, and the loop relies on that level being kFrameLength long.
    const int32_t count = GetFrameCount();
    const size_t total = static_cast<size_t>(count) * kFrameLength;
    {
        CBandTableReadScope scope;
        for (int32_t j = 0; j < count; ++j)
        {
            const float* level = GetFrameBandTables(j) + BandLevelOffset[0];
            float* out = output + static_cast<size_t>(j) * kFrameLength;
            for (int32_t k = 0; k < kFrameLength; ++k)
                out[k] = level[2 * k];
        }
    }
    if (normalize)
    {
        float peak = 0.0f;
        for (size_t k = 0; k < total; ++k)
            peak = std::max(peak, std::fabs(output[k]));
        // Only ever turns down: a peak of 1.25 gives a scale of 0.7992, while a quiet wavetable
        // passes unchanged.
        if (peak > 0.9999f)
        {
            const float scale = 0.999f / peak;
            for (size_t k = 0; k < total; ++k)
                output[k] *= scale;
        }
        return;
    }
    // Without normalising, samples beyond the range are clipped one by one and the rest keep their
    // level.
    for (size_t k = 0; k < total; ++k)
        output[k] = std::clamp(output[k], -0.9999f, 0.9999f);
}

bool CVelmoraWavetable::ExportWav(const char* path, int32_t sampleRate, int32_t bits, int32_t formatTag) const
{
    CMyWholeFileStream stream(path);
    if (!stream.IsOpen())
        return false;
    const int32_t count = GetFrameCount();
    // The frames are laid end to end in a single mono channel.
    auto* audio = new CAudioBuffer(count * kFrameLength, 1, sampleRate, false);
    float* samples = audio->GetSamples();
    {
        CBandTableReadScope scope;
        float peak = 0.0f;
        for (int32_t j = 0; j < count; ++j)
        {
            const float* level = GetFrameBandTables(j) + BandLevelOffset[0];
            for (int32_t k = 0; k < kFrameLength; ++k)
                peak = std::max(peak, std::fabs(level[2 * k]));
        }
        // One gain for the whole file, applied only when the peak would exceed full scale.
        const float scale = peak > 0.9999f ? 0.999f / peak : 1.0f;
        for (int32_t j = 0; j < count; ++j)
        {
            const float* level = GetFrameBandTables(j) + BandLevelOffset[0];
            for (int32_t k = 0; k < kFrameLength; ++k)
                samples[static_cast<size_t>(j) * kFrameLength + static_cast<size_t>(k)] = level[2 * k] * scale;
        }
    }
    CWaveFile file(audio, bits, formatTag);
    audio->Release();
    CWaveMetadataChunk* metadata = file.AddMetadataChunk();
    metadata->SetText(static_cast<uint32_t>(MakeChunkId('I', 'C', 'M', 'T')), "Created with Velmora 3");
    metadata->SetText(static_cast<uint32_t>(MakeChunkId('I', 'P', 'R', 'D')), "Velmora 3");
    metadata->SetText(static_cast<uint32_t>(MakeChunkId('I', 'C', 'O', 'P')), "Corvane Audio");
    // Adds up the size the finished file should have: 12 bytes of RIFF header, then 8 bytes of
    // header per chunk plus its data padded to an even length, so a 5-byte chunk counts 14. A
    // chunk kind added to the export must join this list, or the sizes will not match and the
    // export reports failure.
    int64_t expected = 12;
    for (int32_t id : {kFormatChunkId, MakeChunkId('f', 'a', 'c', 't'), kDataChunkId, kListChunkId})
        if (CRiffChunk* chunk = file.FindChunk(id))
            expected += RoundUpEven(chunk->GetSize()) + 8;
    file.Write(&stream, false, false);
    // In place only when the stream took every byte; a failed export leaves the old file.
    return stream.GetPosition() == expected && stream.Commit() && GetFileSizeBytes(path) == expected;
}

// ---- Resource life ----------------------------------------------------------------------------

bool CVelmoraWavetable::WriteToStream(CMyStream* stream)
{
    // A file stream is closed after writing, so its bytes are on disk before the checksum is
    // stamped over them.
    CWavetableFile file(this, false);
    file.Write(stream, stream && stream->GetKind() == kStreamKindFile, true);
    return true;
}

bool CVelmoraWavetable::ReadFromStream(CMyStream* stream)
{
    CWavetableFile file(this, true);
    file.Read(stream, false, false);
    return false;
}

void CVelmoraWavetable::Load()
{
    if (m_Loaded)
        return;
    CWaveLibraryScope guard(Library());
    // Content is read only for a library wavetable whose chain is empty. Unload keeps the chain,
    // so loading again after it does not go back to the source.
    if (m_StoredInLibrary && m_processors.empty())
    {
        if (m_sourceWaveform)
        {
            m_sourceWaveform->Load();
            const int32_t frames = std::clamp(m_sourceWaveform->GetFrameCount(), 1, kMaxFrames);
            m_frameCount.store(frames, std::memory_order_release);
            CWaveformProcessor* source = InsertProcessor(2, -1, true);
            CWaveformProcessor* master = InsertProcessor(kMasterFilterType, -1, true);
            if (source)
                static_cast<CFileSourceProcessor*>(source)->SetSourceWaveform(m_sourceWaveform, true);
            if (master)
                master->SetBypass(true, false);
            // Computed again now that the waveform is loaded, as both values depend on its frame
            // count and hash.
            UpdateHash();
        }
        else if (m_ArchiveEntry)
        {
            CMyArchiveFileStream stream(m_ArchiveEntry);
            ReadFromStream(&stream);
        }
        else if (m_Path[0])
        {
            CMyFileStream stream(m_Path, kFileModeRead);
            if (stream.IsOpen())
                ReadFromStream(&stream);
        }
    }
    // Attached processors ask for a rebuild when they are edited.
    for (CWaveformProcessor* processor : m_processors)
        processor->Invalidate();
    // Set last, so a rebuild requested by the loop above ends at Prepare's check. Loading renders
    // nothing itself; the tables read as silence until Prepare runs.
    m_Loaded = 1;
}

void CVelmoraWavetable::Unload()
{
    if (!m_Loaded)
        return;
    // The chain and settings stay for the next Load. Clearing m_Loaded under the lock makes a
    // build that is still queued return without touching the freed frames.
    CWaveLibraryScope guard(Library());
    FreeFrames(0, kMaxFrames + 1);
    m_allocatedFrames = 0;
    m_Loaded = 0;
}

void CVelmoraWavetable::Reload()
{
    {
        // A build on the worker finishes before the frames and the chain go.
        CWaveLibraryScope guard(Library());
        // The lock is held throughout and taken again inside ReleaseProcessors and Load, so it has
        // to be re-entrant. Load would do nothing unless the chain were emptied and m_Loaded
        // cleared first.
        FreeFrames(0, kMaxFrames + 1);
        m_allocatedFrames = 0;
        ReleaseProcessors();
        m_Loaded = 0;
        Load();
    }
    if (m_ReferenceCount > 0)
        Prepare(false);
}

void CVelmoraWavetable::UpdateHash()
{
    // Both values stay 0 without a source waveform. Otherwise each frame index is mixed in with
    // shifts that stay below 64 bits, and sums may wrap. A waveform hash of 1 with two frames
    // gives 1 + 4100 = 4101 for the content hash and 1 + 4 = 5 for the key.
    m_ContentHash = 0;
    m_sourceKey = 0;
    if (!m_sourceWaveform)
        return;
    const int32_t n = m_sourceWaveform->GetFrameCount();
    const uint64_t s = m_sourceWaveform->GetContentHash();
    for (int32_t i = 0; i < n; ++i)
    {
        const uint32_t k = static_cast<uint32_t>(i % 32);
        m_ContentHash += (static_cast<uint64_t>(i) * 2048u + (s << k)) << k;
        m_sourceKey += (s << static_cast<uint32_t>(i % 64)) << k;
    }
}

void CVelmoraWavetable::CopyFrom(CResourceObject* source)
{
    // With no source, or itself, only the settings, frame count and name are reset; the chain is
    // not touched.
    if (!source || source == this)
    {
        m_normalize = m_removeDC = false;
        SetFrameCount(0);
        CopyName(m_Name, sizeof(m_Name), "Custom Wavetable");
        return;
    }
    if (source->GetKind() == kResourceWavetable)
    {
        auto* other = static_cast<CVelmoraWavetable*>(source);
        m_normalize = other->m_normalize;
        m_removeDC = other->m_removeDC;
        SetFrameCount(other->GetFrameCount());
        const auto& theirs = other->m_processors;
        // Recognises a waveform-based wavetable whose chain is just a source and a bypassed filter
        // with two keyframes, the first spanning the full range. Then only the source is taken
        // over, and this wavetable's later processors stay in place, bypassed.
        const bool unedited = other->m_sourceWaveform && theirs.size() == 2 && theirs[1]->IsBypassed() &&
                              theirs[1]->GetKeyframeCount() == 2 && theirs[1]->GetKeyframe(0).span == 1.0f;
        CWaveLibraryScope guard(Library());
        if (unedited && m_processors.size() >= 2)
        {
            CWaveformProcessor* clone = theirs[0]->Clone(this);
            if (clone)
            {
                ReplaceProcessor(0, clone);
                // ReplaceProcessor took its own reference, so the one that came with the clone is
                // given up.
                clone->Release();
            }
            for (size_t i = 1; i < m_processors.size(); ++i)
                m_processors[i]->SetBypass(true, false);
        }
        else
        {
            // The source is known to be another object here, so emptying this chain cannot empty
            // the list being cloned. The clones' initial references pass to the chain, hence no
            // Release.
            ReleaseProcessors();
            for (CWaveformProcessor* processor : theirs)
                if (CWaveformProcessor* clone = processor->Clone(this))
                {
                    clone->Invalidate();
                    m_processors.push_back(clone);
                }
        }
    }
    else if (source->GetKind() == kResourceSample)
    {
        auto* sample = static_cast<CSampleData*>(source);
        // Runs only when the sample has no period markers, so existing ones are kept.
        if (sample->GetPeriodMarkerCount() == 0)
            sample->DetectPeriodMarkers(0);
        auto* fileSource = static_cast<CFileSourceProcessor*>(CreateWaveformProcessor(2, this, false));
        if (fileSource)
        {
            fileSource->SetSourceSample(sample, true);
            CWaveLibraryScope guard(Library());
            // Pushing hands the creation reference to the chain; replacing adds a second one,
            // which is why only that branch releases.
            if (m_processors.empty())
                m_processors.push_back(fileSource);
            else
            {
                ReplaceProcessor(0, fileSource);
                fileSource->Release();
            }
            for (size_t i = 1; i < m_processors.size(); ++i)
                m_processors[i]->SetBypass(true, false);
        }
    }
    char name[sizeof(m_Name)];
    CopyName(name, sizeof(name), source->GetName());
    if (!m_StoredInLibrary)
    {
        const size_t length = std::strlen(name);
        // The bound leaves the terminator in place. A name near the field's length gets a
        // shortened suffix or none.
        std::strncpy(name + length, "-Edit", sizeof(name) - 1 - length);
    }
    CopyName(m_Name, sizeof(m_Name), name);
}

bool CVelmoraWavetable::Differs(CResourceObject* other)
{
    if (!other || other->GetKind() != kResourceWavetable)
        return true;
    auto* theirs = static_cast<CVelmoraWavetable*>(other);
    if (theirs == this)
        return false;
    // Name and hashes play no part. Comparing the chain lengths here also keeps the loop's index
    // valid for both lists.
    if (GetFrameCount() != theirs->GetFrameCount() || m_normalize != theirs->m_normalize ||
        m_removeDC != theirs->m_removeDC || m_processors.size() != theirs->m_processors.size())
        return true;
    for (size_t i = 0; i < m_processors.size(); ++i)
        if (m_processors[i]->Differs(theirs->m_processors[i]))
            return true;
    return false;
}

// ---- Processors -------------------------------------------------------------------------------
// The chain changes under the library lock: the builder on the worker reads it.

CWaveformProcessor* CVelmoraWavetable::GetProcessor(int32_t index) const
{
    if (index < 0 || index >= GetProcessorCount())
        return nullptr;
    return m_processors[static_cast<size_t>(index)];
}

int32_t CVelmoraWavetable::FindProcessorIndex(const CWaveformProcessor* processor) const
{
    for (size_t i = 0; i < m_processors.size(); ++i)
        if (m_processors[i] == processor)
            return static_cast<int32_t>(i);
    return -1;
}

CWaveformProcessor* CVelmoraWavetable::InsertProcessor(int32_t type, int32_t index, bool withDefaultKeyframes)
{
    // The chain owns the new processor's reference, so the returned pointer is borrowed and must
    // not be released by the caller. A negative index, or one past the end, appends.
    CWaveformProcessor* processor = CreateWaveformProcessor(type, this, withDefaultKeyframes);
    if (!processor)
        return nullptr;
    CWaveLibraryScope guard(Library());
    if (index < 0 || index > GetProcessorCount())
        m_processors.push_back(processor);
    else
        m_processors.insert(m_processors.begin() + index, processor);
    return processor;
}

void CVelmoraWavetable::InsertProcessorObject(CWaveformProcessor* processor, int32_t index)
{
    if (!processor)
        return;
    processor->Invalidate();
    // The chain takes a reference of its own here; the caller keeps the one it had.
    processor->AddRef();
    CWaveLibraryScope guard(Library());
    if (index < 0 || index > GetProcessorCount())
        m_processors.push_back(processor);
    else
        m_processors.insert(m_processors.begin() + index, processor);
}

void CVelmoraWavetable::RemoveProcessor(int32_t index)
{
    if (index < 0 || index >= GetProcessorCount())
        return;
    CWaveLibraryScope guard(Library());
    CWaveformProcessor* processor = m_processors[static_cast<size_t>(index)];
    // Taken out of the list before it is released, so the chain never holds a pointer to a
    // destroyed processor.
    m_processors.erase(m_processors.begin() + index);
    processor->Release();
}

void CVelmoraWavetable::MoveProcessorUp(int32_t index)
{
    // The first and last slots stay fixed: the source has to lead and the Master Filter has to end
    // the chain. With five processors, only indices 2 and 3 can move up.
    if (index < 2 || index > GetProcessorCount() - 2)
        return;
    CWaveLibraryScope guard(Library());
    std::swap(m_processors[static_cast<size_t>(index)], m_processors[static_cast<size_t>(index - 1)]);
}

void CVelmoraWavetable::MoveProcessorDown(int32_t index)
{
    // The mirror of moving up: with five processors, only indices 1 and 2 can move down.
    if (index < 1 || index > GetProcessorCount() - 3)
        return;
    CWaveLibraryScope guard(Library());
    std::swap(m_processors[static_cast<size_t>(index)], m_processors[static_cast<size_t>(index + 1)]);
}

void CVelmoraWavetable::ReplaceProcessor(int32_t index, CWaveformProcessor* processor)
{
    if (!processor || index < 0 || index >= GetProcessorCount())
        return;
    // Added before the old one is released, so putting a processor back into its own slot does not
    // destroy it.
    processor->AddRef();
    CWaveLibraryScope guard(Library());
    m_processors[static_cast<size_t>(index)]->Release();
    m_processors[static_cast<size_t>(index)] = processor;
}

void CVelmoraWavetable::SetProcessors(const std::vector<CWaveformProcessor*>& processors)
{
    // References are taken before the old chain is released, because a processor may be in both
    // and would otherwise be destroyed in between. Null entries are left out. The list must be a
    // separate vector, as the member list is cleared before it is read.
    for (CWaveformProcessor* processor : processors)
        if (processor)
            processor->AddRef();
    CWaveLibraryScope guard(Library());
    ReleaseProcessors();
    for (CWaveformProcessor* processor : processors)
        if (processor)
            m_processors.push_back(processor);
}

void CVelmoraWavetable::ReleaseProcessors()
{
    // Gives up the chain's references; a processor held elsewhere lives on.
    CWaveLibraryScope guard(Library());
    for (CWaveformProcessor* processor : m_processors)
        processor->Release();
    m_processors.clear();
}
