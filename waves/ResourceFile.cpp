/*
 * Describes the sounds a user can browse, makes short previews of them and keeps the list of
 * entries with its favourites. A CResourceFile ties a name and category to a library resource or a
 * noise index; its preview buffer is made on first request, cached, and turned into a faded stereo
 * clip by RenderPreview. The CWaveTableManager methods build, sort, filter and search the entries.
 * Favourites are matched by the hash of category and name, so marks survive a rebuild of the list
 * as long as they are saved before the entries are deleted and loaded after the new ones exist.
 */
#include "waves/ResourceFile.h"

#include "dsp/AudioBuffer.h"
#include "dsp/SampledNoise.h"
#include "dsp/WaveShape.h"
#include "foundation/Files.h"
#include "foundation/Folders.h"
#include "foundation/Hash.h"
#include "foundation/Log.h"
#include "foundation/Numeric.h"
#include "foundation/Text.h"
#include "presettree/SynthServices.h"
#include "samples/ResourceObject.h"
#include "samples/SampleData.h"
#include "samples/SfzFile.h"
#include "samples/SfzRegion.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/VelmoraWavetable.h"
#include "waves/WaveTableManager.h"
#include "waves/Waveform.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace
{
constexpr int32_t kCycle = 2048;
constexpr int32_t kPreviewNote = 48;

// Equal temperament with note 57 at 220 Hz, so note 69 gives 440 Hz and note 48 about 130.8 Hz.
double NoteFrequency(int32_t note)
{
    return 220.0 * std::pow(2.0, (note - 57) / 12.0);
}

// Width of the moving average that takes the cycle's harmonics above the note's Nyquist-like
// limit out of the picture: 7 at note 48.
int32_t PreviewSmoothingWidth()
{
    // At note 48, 130.8 * 2048 / 44100 is about 6.07, which rounds to 6; adding 1 gives the 7.
    return static_cast<int32_t>(std::floor(NoteFrequency(kPreviewNote) * kCycle / 44100.0 + 0.5)) + 1;
}

// A frame's first cycle, loading the frame when needed; null when it has no audio.
const float* LoadFirstCycle(CSingleCycleWaveform* waveform)
{
    // The returned pointer refers to the frame's own memory, so it must not be freed or kept
    // beyond the waveform's life. A frame shorter than 2048 samples is refused because callers
    // read a whole cycle.
    if (!waveform)
        return nullptr;
    if (waveform->GetFrameCount() == 0)
        waveform->LoadFrames();
    if (waveform->GetFrameCount() == 0)
        return nullptr;
    CWaveform* frame = waveform->GetFrame(0);
    if (!frame)
        return nullptr;
    frame->Load();
    if (frame->GetLength() < kCycle)
        return nullptr;
    return frame->GetCycle(0);
}

// Applies the gain with a rise over the first tenth of a second and a fall over the last fifth: at
// 44100 Hz, 4410 and 8820 samples. The ramp carries over from sample to sample, and while the rise
// lasts it takes precedence over the fall, so in a short clip the fall starts only once the rise
// is done. The clamp at 0 keeps rounding from turning the tail negative.
void ApplyFades(float* left, float* right, int32_t length, int32_t rate, float gain)
{
    const int32_t fadeIn = rate / 10;
    const int32_t fadeOut = rate / 5;
    const float rise = fadeIn > 0 ? 1.0f / static_cast<float>(fadeIn) : 0.0f;
    const float fall = fadeOut > 0 ? 1.0f / static_cast<float>(fadeOut) : 0.0f;
    float ramp = fadeIn > 0 ? 0.0f : 1.0f;
    for (int32_t i = 0; i < length; ++i)
    {
        const float factor = gain * ramp;
        left[i] *= factor;
        right[i] *= factor;
        if (i < fadeIn)
            ramp += rise;
        else if (i >= length - fadeOut)
            ramp = std::max(0.0f, ramp - fall);
    }
}
} // namespace

// Each output sample is the mean of width source samples starting at its own position, wrapping at
// the end of the cycle. The window only looks forward, so width 7 moves the shape three samples
// earlier. The two buffers must be different: the last positions wrap round to the first source
// samples, which an in-place run would already have replaced.
void SmoothCycle(const float* source, float* destination, int32_t count, int32_t width)
{
    if (!source || !destination || count <= 0 || width <= 0)
        return;
    // Wrapping by mask works only when count is a power of two, as 2048 is.
    const int32_t mask = count - 1;
    const float scale = 1.0f / static_cast<float>(width);
    for (int32_t j = 0; j < count; ++j)
    {
        float sum = 0.0f;
        for (int32_t k = 0; k < width; ++k)
            sum += source[(j + k) & mask];
        destination[j] = sum * scale;
    }
}

// Builds the texts and the key, then looks up the resource the entry stands for. Types with a
// fixed shape choose it by type and ignore the index; the others use the index as a position in
// the library's list for their type. Noise has no case here, as the index alone selects it. The
// resource is borrowed from the library, with no reference taken.
CResourceFile::CResourceFile(CWaveTableManager* library, const char* entryName, const char* entryCategory,
                             int32_t entryType, int32_t entryIndex)
    : type(entryType), index(entryIndex)
{
    StrCopy(name, entryName ? entryName : "", 63);
    StrCopy(category, entryCategory ? entryCategory : "", 255);
    StrCopy(categoryPath, category, 255);
    StrAppend(categoryPath, "\\", 255);
    StrAppend(categoryPath, name, 255);
    // The key covers category and name together and ignores case. FindResourceFile and the
    // favourites compare this hash alone, so a change to either text, or to the separator, makes
    // saved marks miss their entry.
    key = HashStringNoCase64(categoryPath);

    if (library)
        switch (type)
        {
        case kResourceFileSine: resource = library->GetSingleCycleWaveform(0); break;
        case kResourceFileDefaultTriangle:
        case kResourceFileDefaultSquare:
        case kResourceFileDefaultSaw:
            resource = library->GetSingleCycleWaveform(library->GetDefaultShapeIndex(type));
            break;
        // Waveform 3 is the one listed as Saw Up; MakeCyclePreview turns it into a pulse.
        case kResourceFilePulse: resource = library->GetSingleCycleWaveform(3); break;
        case kResourceFileWaveform: resource = library->GetSingleCycleWaveform(index); break;
        case kResourceFileSfz:
            if (CSfzFile* sfz = library->GetSfzFile(index))
                resource = static_cast<CResourceObject*>(sfz);
            break;
        case kResourceFileWavetable: resource = library->GetWavetable(index); break;
        case kResourceFileSample:
            // A sample index outside the list stands for nothing rather than being read past.
            if (index >= 0 && index < library->GetSampleCount())
                resource = library->GetSample(index);
            break;
        default: break;
        }
    if (resource)
    {
        // This path starts with the resource's folder, without the category prefix, and is what
        // Compare sorts by.
        StrCopy(resourcePath, resource->GetFolder(), 255);
        StrAppend(resourcePath, "\\", 255);
        StrAppend(resourcePath, name, 255);
    }
}

// Only the preview is given back; the resource belongs to the library.
CResourceFile::~CResourceFile()
{
    if (preview)
        preview->Release();
}

// Orders by type first, then noises by index and the rest by path. Noise indexes put the five
// computed noises ahead of the sampled ones.
int CResourceFile::Compare(const CSortable* otherSortable) const
{
    const auto* other = static_cast<const CResourceFile*>(otherSortable);
    if (type != other->type)
        return type < other->type ? -1 : 1;
    if (type == kResourceFileNoise && other->type == kResourceFileNoise)
        return index < other->index ? -1 : (index > other->index ? 1 : 0);
    // Factory entries before expansion entries.
    if (resourcePath[0] == 'F' && other->resourcePath[0] == 'E')
        return -1;
    if (resourcePath[0] == 'E' && other->resourcePath[0] == 'F')
        return 1;
    const int r = std::strcmp(resourcePath, other->resourcePath);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// The buffer stays owned by the entry, and the caller gets no reference of its own. Null means
// that a wavetable was requested without waiting while the library was busy; nothing is cached
// then, so a later call tries again.
CAudioBuffer* CResourceFile::GetPreviewBuffer(bool waitForLibrary)
{
    // The browser draws and the worker auditions the same entry: one buffer is made.
    std::lock_guard<std::mutex> guard(m_PreviewLock);
    if (!preview)
        preview = MakePreviewBuffer(waitForLibrary);
    return preview;
}

// Called by GetPreviewBuffer with the preview lock held, so it runs for one caller at a time. The
// cases yield one cycle of 2048 samples, a row of such cycles for a wavetable, or a stretch of
// recorded sound for samples and SFZ files. RenderPreview relies on these layouts when it reads
// the buffer.
CAudioBuffer* CResourceFile::MakePreviewBuffer(bool waitForLibrary)
{
    switch (type)
    {
    case kResourceFileNoise:
    {
        auto* buffer = new CAudioBuffer(kCycle, 1, 44100, false);
        ApplyToneFilterToCycle(1.0f, 0.0f, 0.0f, 0, index, buffer->GetSamples(), 1.0f, 0.0f, kCycle);
        return buffer;
    }
    case kResourceFilePulse: return MakeCyclePreview(true);
    case kResourceFileWavetable: return MakeWavetablePreview(waitForLibrary);
    case kResourceFileSample:
    case kResourceFileSfz: return MakeSamplePreview();
    default: return MakeCyclePreview(false);
    }
}

CAudioBuffer* CResourceFile::MakeCyclePreview(bool pulse)
{
    auto* buffer = new CAudioBuffer(kCycle, 1, 44100, false);
    auto* waveform = dynamic_cast<CSingleCycleWaveform*>(resource);
    const float* cycle = LoadFirstCycle(waveform);
    // A buffer is returned even without a cycle, so it gets cached and the load is not attempted
    // again on each request.
    if (!cycle)
        return buffer;
    float* out = buffer->GetSamples();
    if (!pulse)
    {
        SmoothCycle(cycle, out, kCycle, PreviewSmoothingWidth());
        return buffer;
    }
    // A saw minus itself a quarter cycle later is a pulse.
    std::vector<float> smooth(kCycle);
    SmoothCycle(cycle, smooth.data(), kCycle, PreviewSmoothingWidth());
    // Adding 1536 modulo 2048 reads 512 samples back without a negative index. For a saw rising
    // from -1 to 1 the difference is 0.5 over three quarters of the cycle and -1.5 over the first
    // quarter, with the edges softened by the smoothing.
    for (int32_t i = 0; i < kCycle; ++i)
        out[i] = smooth[static_cast<size_t>(i)] - smooth[static_cast<size_t>((i + 1536) % kCycle)];
    return buffer;
}

CAudioBuffer* CResourceFile::MakeWavetablePreview(bool waitForLibrary)
{
    auto* wavetable = dynamic_cast<CVelmoraWavetable*>(resource);
    if (!wavetable)
        return new CAudioBuffer(kCycle, 1, 44100, false);
    // The frame count cannot change between sizing the output and rendering into it. A load
    // holds the library and then the editor's drawing lock: a drawing view only tries it.
    CWaveTableManager* library = static_cast<CWaveTableManager*>(wavetable->GetManager());
    if (library)
    {
        // A caller that may not wait gets null here, before anything has been loaded or allocated.
        if (waitForLibrary)
            library->Lock();
        else if (!library->TryLock())
            return nullptr;
    }
    wavetable->Load();
    const int32_t count = wavetable->GetFrameCount();
    // An empty table still gives one cycle of zeros. Above 256 frames count and frames differ, so
    // RenderFrames is skipped, as it would write past the 256 cycles reserved, and the preview
    // stays zero.
    const int32_t frames = std::clamp(count, 1, 256);
    std::vector<float> rendered(static_cast<size_t>(frames) * kCycle, 0.0f);
    if (count == frames)
        wavetable->RenderFrames(rendered.data());
    // Smoothing needs no lock, since it works on the local copy.
    if (library)
        library->Unlock();
    auto* buffer = new CAudioBuffer(frames * kCycle, 1, 44100, false);
    const int32_t width = PreviewSmoothingWidth();
    // Frames are smoothed one at a time so that the window wraps within its own cycle and does not
    // run into the next frame.
    for (int32_t f = 0; f < frames; ++f)
        SmoothCycle(rendered.data() + static_cast<size_t>(f) * kCycle, buffer->GetSamples() + static_cast<size_t>(f) * kCycle,
                    kCycle, width);
    return buffer;
}

// Copies the start of a sample, or of the region an SFZ file gives for note 48, at the sample's
// own rate and channel count. Without sample data it still returns a one-second buffer, which is
// then cached.
CAudioBuffer* CResourceFile::MakeSamplePreview()
{
    CSampleData* sample = nullptr;
    if (type == kResourceFileSample)
        sample = dynamic_cast<CSampleData*>(resource);
    else if (auto* sfz = dynamic_cast<CSfzFile*>(resource))
        if (CSfzRegion* region = sfz->GetPreviewRegion(kPreviewNote))
            sample = region->GetSampleData();
    if (!sample)
        return new CAudioBuffer(44100, 1, 44100, false);

    // The reference keeps the sample alive during the copy and is given back before returning.
    sample->AddReference();
    const int32_t channels = std::max(1, sample->GetChannelCount());
    const int32_t rate = sample->GetSampleRate() > 0 ? sample->GetSampleRate() : 44100;
    const int32_t frames = std::max(0, sample->GetFrameCount());
    // One second, or up to two of a longer sample; a clip never uses more than the audition
    // buffers hold, so a header's absurd rate cannot ask for gigabytes.
    const int64_t wanted = frames < rate ? rate : std::min<int64_t>(2LL * rate, frames);
    const int32_t length = static_cast<int32_t>(std::min<int64_t>(wanted, kPreviewClipCapacity));
    auto* buffer = new CAudioBuffer(length, channels, rate, false);
    const float* source = sample->GetSamples();
    float* out = buffer->GetSamples();
    if (source && frames > 0)
    {
        const int32_t loopStart = sample->GetLoopStart();
        const int32_t loopEnd = sample->GetLoopEnd();
        // A loop that does not lie inside the sample plays as no loop.
        const bool looped = sample->HasLoop() && loopStart >= 0 && loopStart < loopEnd && loopEnd <= frames;
        int32_t position = 0;
        for (int32_t i = 0; i < length; ++i)
        {
            // The loop end is exclusive: with a loop of 1000 .. 3000, frame 2999 is followed by
            // frame 1000. An unlooped sample leaves the copy at its last frame, even if the buffer
            // is longer.
            if (looped && position >= loopEnd)
                position = loopStart;
            if (position >= frames)
                break;
            // Samples are interleaved, so one frame of all channels moves at once.
            std::memcpy(out + static_cast<size_t>(i) * channels, source + static_cast<size_t>(position) * channels,
                        sizeof(float) * static_cast<size_t>(channels));
            ++position;
        }
    }
    sample->Release();
    return buffer;
}

// Fills left and right with an audition clip and returns false, writing nothing, when an argument
// is unusable or no preview can be had. Both buffers need room for kPreviewClipCapacity samples.
// sampleRate goes in as the playback rate and comes back as the clip's rate, which differs only
// for samples and SFZ files; those also ignore the note, as they play at their recorded pitch.
bool CResourceFile::RenderPreview(float* left, float* right, int32_t* channelCount, int32_t* length,
                                  int32_t* sampleRate, int32_t note, float gain)
{
    if (!left || !right || !channelCount || !length || !sampleRate || *sampleRate <= 0)
        return false;
    const int32_t instanceRate = *sampleRate;
    // Two seconds, cut to the buffers (above 192 kHz two seconds no longer fit).
    const int32_t twoSeconds = static_cast<int32_t>(std::min<int64_t>(2LL * instanceRate, kPreviewClipCapacity));
    // Generated waves and noise play at half the gain; recorded material gets the full gain
    // further down.
    float clipGain = gain * 0.5f;
    int32_t count = 0;
    int32_t channels = 1;

    if (type == kResourceFileNoise)
    {
        count = twoSeconds;
        ApplyToneFilterToCycle(1.0f, 0.0f, 0.0f, 0, index, left, 1.0f, 0.0f, count);
    }
    else
    {
        CAudioBuffer* buffer = GetPreviewBuffer();
        if (!buffer)
            return false;
        const float* samples = buffer->GetSamples();
        const float f = static_cast<float>(NoteFrequency(note));
        // The step is the number of cycle samples per output sample in 16.16 fixed point. Note 48
        // at 44100 Hz moves about 6.07 samples each time, and at 88200 Hz half of that, so the
        // pitch does not depend on the rate.
        const float step = f * (44100.0f / static_cast<float>(instanceRate)) * (2048.0f / 44100.0f) * 65536.0f;
        const uint32_t increment = static_cast<uint32_t>(TruncToInt(step));
        // The phase has 11 bits of sample index above 16 bits of fraction, so this mask wraps it
        // at exactly 2048 samples and the index in read stays within the cycle.
        constexpr uint32_t kPhaseMask = (static_cast<uint32_t>(kCycle) << 16) - 1;
        auto read = [](const float* cycle, uint32_t phase) {
            const uint32_t i = phase >> 16;
            const float fraction = static_cast<float>(phase & 0xFFFF) * (1.0f / 65536.0f);
            const float a = cycle[i];
            // Sample 2047 interpolates towards sample 0, which keeps the repeated cycle
            // continuous.
            const float b = cycle[(i + 1) & (kCycle - 1)];
            return a + (b - a) * fraction;
        };

        if (type == kResourceFileWavetable)
        {
            // The clip sweeps once through the table in blocks of 64 samples, with the position
            // counted in 1/4096 of a frame. At 44100 Hz there are 1378 blocks, or 88192 samples,
            // and 256 frames advance by 757 per block, ending about halfway between the last two
            // frames. A single frame gives an advance of 0.
            const int32_t frames = std::max(1, buffer->GetLength(true) / kCycle);
            const int32_t blocks = twoSeconds / 64;
            count = blocks * 64;
            const int32_t advance =
                blocks > 0 ? TruncToInt(4096.0f / static_cast<float>(blocks) * static_cast<float>(frames - 1)) : 0;
            uint32_t phase = 0;
            int32_t position = 0;
            for (int32_t b = 0; b < blocks; ++b)
            {
                // Both indexes are held at the last frame, so the blend never reads beyond the
                // buffer.
                const int32_t frame = std::min(position / 4096, frames - 1);
                const int32_t next = std::min(frame + 1, frames - 1);
                const float weight = static_cast<float>(position % 4096) / 4096.0f;
                const float* a = samples + static_cast<size_t>(frame) * kCycle;
                const float* c = samples + static_cast<size_t>(next) * kCycle;
                // The blend weight is fixed within a block, while the phase runs on across blocks
                // so that the wave does not jump at their borders.
                for (int32_t i = 0; i < 64; ++i)
                {
                    const float x = read(a, phase);
                    const float y = read(c, phase);
                    left[b * 64 + i] = x + (y - x) * weight;
                    phase = (phase + increment) & kPhaseMask;
                }
                position += std::max(0, advance);
            }
        }
        else if (type == kResourceFileSample || type == kResourceFileSfz)
        {
            channels = std::max(1, buffer->GetChannelCount());
            *sampleRate = buffer->GetSampleRate();
            // The buffer already holds the sample at its own rate, so it is copied one to one.
            // Mono is doubled into the right channel, and channels after the second are dropped.
            count = std::min(twoSeconds, buffer->GetLength(true));
            for (int32_t i = 0; i < count; ++i)
            {
                left[i] = samples[static_cast<size_t>(i) * channels];
                right[i] = channels > 1 ? samples[static_cast<size_t>(i) * channels + 1] : left[i];
            }
            channels = std::min(channels, 2);
            clipGain = gain;
        }
        else
        {
            count = twoSeconds;
            uint32_t phase = 0;
            for (int32_t i = 0; i < count; ++i)
            {
                left[i] = read(samples, phase);
                phase = (phase + increment) & kPhaseMask;
            }
        }
    }
    // The other types have written only the left channel so far.
    if (type != kResourceFileSample && type != kResourceFileSfz)
        std::memcpy(right, left, sizeof(float) * static_cast<size_t>(count));
    // By this point sampleRate holds the clip's own rate, so the fades last the same time for
    // recorded samples as for generated waves.
    ApplyFades(left, right, count, *sampleRate, clipGain);
    *channelCount = channels;
    *length = count;
    return true;
}

// ---- The library's entry list -----------------------------------------------------------

namespace
{
bool StartsWith(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}
} // namespace

// The list owns the new entry until DeleteResourceFiles. It is added at the end, outside the
// sorted order, and gets its favourite mark only when LoadFavourites runs.
CResourceFile* CWaveTableManager::AddResourceFile(const char* name, const char* category, int32_t type,
                                                  int32_t index)
{
    auto* entry = new CResourceFile(this, name, category, type, index);
    m_ResourceFiles.push_back(entry);
    return entry;
}

// Adds an entry for a resource that joins the library later. During start-up it does nothing,
// since PopulateResourceFiles lists the whole library itself. The prefix has to match the one used
// there for the same type, or the key would change at the next rebuild.
void CWaveTableManager::AddResourceFileFor(const CResourceObject* resource, int32_t type, const char* prefix,
                                           int index)
{
    if (m_StartingUp || !resource)
        return;
    char category[256];
    StrCopy(category, prefix, 127);
    StrAppend(category, resource->GetFolder(), 127);
    AddResourceFile(resource->GetName(), category, type, index);
}

// Appends to the list without clearing it, so a rebuild must call DeleteResourceFiles first.
// Indexes are positions in the library's own lists, which the entry's constructor uses to find the
// resource again.
void CWaveTableManager::PopulateResourceFiles()
{
    LogLine("Populate resource files", LOG_NORMAL);
    static const char* const kBuiltIn[] = {"Sine", "Default Triangle", "Default Square", "Default Saw", "Pulse"};
    static const int32_t kBuiltInIndex[] = {0, 1, 2, 3, 3};
    // The loop counter doubles as the type, so the names must stay in the order of the first five
    // types.
    for (int32_t type = 0; type < 5; ++type)
        AddResourceFile(kBuiltIn[type], "Basic Shapes", type, kBuiltInIndex[type]);
    static const char* const kShapes[] = {"Triangle", "Square", "Saw Up", "Saw Down"};
    // Waveform 0 is the sine, already listed above, so these four start at 1.
    for (int32_t i = 0; i < 4; ++i)
        AddResourceFile(kShapes[i], "Basic Shapes", kResourceFileWaveform, i + 1);
    static const char* const kNoises[] = {"White Noise", "Pink Noise", "Brown Noise", "Violet Noise", "Blue Noise"};
    for (int32_t i = 0; i < 5; ++i)
        AddResourceFile(kNoises[i], "Noise Types", kResourceFileNoise, i);
    const std::vector<SSampledNoise*>& noises = GetSampledNoises();
    // Sampled noises follow the five computed ones, so the first has index 5. A null one is still
    // listed, with an empty name.
    for (size_t i = 0; i < noises.size(); ++i)
        AddResourceFile(noises[i] ? noises[i]->name : "", "Noise Types", kResourceFileNoise,
                        5 + static_cast<int32_t>(i));

    auto addAll = [this](const auto& list, int32_t type, const char* prefix) {
        // Dropped resources are left out, but i still counts them, so the indexes of those after
        // them stay right.
        for (size_t i = 0; i < list.size(); ++i)
            if (const CResourceObject* r = list[i].get();
                r && m_DroppedResources.find(r) == m_DroppedResources.end())
            {
                char category[256];
                StrCopy(category, prefix, 127);
                StrAppend(category, r->GetFolder(), 127);
                AddResourceFile(r->GetName(), category, type, static_cast<int32_t>(i));
            }
    };
    addAll(m_SingleCycleWaveforms, kResourceFileWaveform, "Waveforms\\");
    addAll(m_SfzFiles, kResourceFileSfz, "Multi Samples\\");
    addAll(m_Samples, kResourceFileSample, "Single Samples\\");
    addAll(m_Wavetables, kResourceFileWavetable, "Wavetables\\");

    // The sort works on base-class pointers, so the list is copied out, ordered by Compare and
    // written back.
    std::vector<CSortable*> sortable(m_ResourceFiles.begin(), m_ResourceFiles.end());
    SortSortables(sortable, 0, -999);
    for (size_t i = 0; i < sortable.size(); ++i)
        m_ResourceFiles[i] = static_cast<CResourceFile*>(sortable[i]);
}

// Pointers handed out earlier by the filter and search methods are dangling after this.
void CWaveTableManager::DeleteResourceFiles()
{
    for (CResourceFile* entry : m_ResourceFiles)
        delete entry;
    m_ResourceFiles.clear();
}

// Fills out with borrowed entries in list order. The flags choose by type; the category prefix and
// the name text narrow the choice further, both case-sensitive, and a null or empty text does not
// filter. A stale list is rebuilt first, which invalidates entries returned by earlier calls.
void CWaveTableManager::FilterResourceFiles(std::vector<CResourceFile*>& out, const char* categoryPrefix,
                                            const char* nameText, bool favouritesOnly, bool shapes,
                                            bool singleCycleWaveforms, bool wavetables, bool noises,
                                            bool samplesAndMaps)
{
    if (m_ResourceFilesStale)
    {
        // The order matters: marks live in the entries, so they are saved before the entries go
        // and read back once the new ones exist.
        SaveFavourites();
        DeleteResourceFiles();
        PopulateResourceFiles();
        LoadFavourites();
        m_ResourceFilesStale = 0;
    }
    out.clear();
    const bool byCategory = categoryPrefix && *categoryPrefix;
    const bool byName = nameText && *nameText;
    for (CResourceFile* entry : m_ResourceFiles)
    {
        const int32_t t = entry->type;
        const bool selected = (t <= kResourceFilePulse && shapes) || (t == kResourceFileWaveform && singleCycleWaveforms) ||
                              (t == kResourceFileNoise && noises) || (t == kResourceFileWavetable && wavetables) ||
                              ((t == kResourceFileSfz || t == kResourceFileSample) && samplesAndMaps);
        if (!selected || (favouritesOnly && !entry->favourite))
            continue;
        if (byCategory && !StartsWith(entry->categoryPath, categoryPrefix))
            continue;
        if (byName && !std::strstr(entry->name, nameText))
            continue;
        out.push_back(entry);
    }
}

// An unlisted chunk type gives an empty result. Unlike FilterResourceFiles, this does not rebuild
// a stale list.
void CWaveTableManager::GetResourceFilesForChunkType(std::vector<CResourceFile*>& out, int32_t chunkType) const
{
    out.clear();
    for (CResourceFile* entry : m_ResourceFiles)
    {
        const int32_t t = entry->type;
        bool take = false;
        switch (chunkType)
        {
        case 9: take = t == kResourceFileWaveform; break;
        case 13:
        case 14:
        case 15:
        case 29: take = t != kResourceFileWavetable; break;
        case 16: take = t == kResourceFileWavetable; break;
        case 75: take = t == kResourceFileSfz || t == kResourceFileSample; break;
        default: break;
        }
        if (take)
            out.push_back(entry);
    }
}

// Appends one copy of each run of equal categories; the caller must free them with delete[]. Only
// neighbours are compared, so it depends on the sorted list, and a category whose entries are
// split up appears more than once.
void CWaveTableManager::GetResourceFileFolders(std::vector<char*>& out) const
{
    const char* last = nullptr;
    for (const CResourceFile* entry : m_ResourceFiles)
    {
        if (entry->type == kResourceFileWaveform && std::strstr(entry->category, "Basic Shapes"))
            continue;
        if (last && std::strcmp(last, entry->category) == 0)
            continue;
        char* copy = new char[256];
        StrCopy(copy, entry->category, 255);
        out.push_back(copy);
        last = entry->category;
    }
}

// The text has to be the full category, backslash and name, in any case. The first entry with the
// same hash wins.
CResourceFile* CWaveTableManager::FindResourceFile(const std::vector<CResourceFile*>& entries, const char* text)
{
    const uint64_t key = HashStringNoCase64(text);
    for (CResourceFile* entry : entries)
        if (entry && entry->key == key)
            return entry;
    return nullptr;
}

// The folder from the synth services comes first and the general user folder is the fallback. If
// both are empty the result is a bare file name, relative to the working directory.
std::string CWaveTableManager::GetFavouritesPath() const
{
    std::string folder;
    if (const ISynthServices* services = GetSynthServices())
    {
        char path[kMaxPath] = {};
        services->GetFolderPath(path, kMaxPath, kFolderUserFiles);
        folder = path;
    }
    if (folder.empty())
        folder = GetUserFilesFolder();
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\')
        folder += '/';
    return folder + "FavouriteWaveFiles.txt";
}

namespace
{
// The favourites file's lines (at most 255 characters each, empty ones left out); false when
// the file does not open.
bool ReadFavouriteLines(const std::string& path, std::vector<std::string>& lines)
{
    FILE* file = OpenStdioFile(path.c_str(), "rb");
    if (!file)
        return false;
    char line[512];
    while (std::fgets(line, sizeof(line), file))
    {
        size_t n = std::strlen(line);
        // A line with fewer than two characters, counting its line break, is skipped.
        if (n < 2)
            continue;
        // The file is opened in binary mode, so a line may end in both a carriage return and a
        // line feed; two passes remove them.
        for (int strip = 0; strip < 2 && n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r'); ++strip)
            line[--n] = 0;
        line[255] = 0;
        if (line[0])
            lines.emplace_back(line);
    }
    std::fclose(file);
    return true;
}
} // namespace

// Sets marks but does not clear any, so it expects fresh entries. It also records the keys in the
// file as the baseline from which SaveFavourites later tells what this copy changed. Without a
// file the baseline is empty and the result is false.
bool CWaveTableManager::LoadFavourites()
{
    const std::string path = GetFavouritesPath();
    LogText("Load favourite resources from file:", LOG_NORMAL);
    LogLine(path.c_str(), LOG_NORMAL);
    std::vector<std::string> lines;
    m_FavouritesBaseline.clear();
    if (!ReadFavouriteLines(path, lines))
        return false;
    // The first entry of each key, as a line marks the first entry it matches.
    std::unordered_map<uint64_t, CResourceFile*> byKey;
    byKey.reserve(m_ResourceFiles.size());
    for (CResourceFile* entry : m_ResourceFiles)
        byKey.emplace(entry->key, entry);
    for (const std::string& line : lines)
    {
        const uint64_t key = HashStringNoCase64(line.c_str());
        // Keys without a matching entry are recorded too, since the baseline mirrors the file and
        // not the list.
        m_FavouritesBaseline.insert(key);
        if (auto it = byKey.find(key); it != byKey.end())
            it->second->favourite = 1;
    }
    return true;
}

bool CWaveTableManager::SaveFavourites()
{
    if (!m_FavouritesChanged)
        return false;
    // Cleared ahead of the work and set again below if the write fails.
    m_FavouritesChanged = 0;
    const std::string path = GetFavouritesPath();
    // Another running copy (the standalone, a plug-in in another host) may have saved since this
    // one read the file: under a lock between them, its marks are read again and only the marks
    // this copy changed since are applied on top.
    CFileLock lock(path.c_str());
    std::vector<std::string> lines;
    // No file: nothing another copy said (clearing every mark never removes the file).
    const bool merge = ReadFavouriteLines(path, lines);
    std::unordered_set<uint64_t> onDisk;
    for (const std::string& line : lines)
        onDisk.insert(HashStringNoCase64(line.c_str()));
    std::unordered_set<uint64_t> known;
    std::unordered_set<uint64_t> result;
    std::string text;
    for (CResourceFile* entry : m_ResourceFiles)
    {
        const bool own = entry->favourite != 0;
        const bool base = m_FavouritesBaseline.count(entry->key) != 0;
        // A mark that differs from the baseline was changed here and wins. Otherwise the file
        // decides: with own and base both 1 but the line gone from the file, another copy removed
        // the mark, so it is dropped here too. Without a file, the own marks stand.
        const bool marked = !merge || own != base ? own : onDisk.count(entry->key) != 0;
        entry->favourite = marked ? 1 : 0;
        known.insert(entry->key);
        // Entries that share a key write only one line.
        if (marked && result.insert(entry->key).second)
        {
            text += entry->categoryPath;
            text += '\n';
        }
    }
    // Lines of resources this copy does not know stay as the file has them.
    for (const std::string& line : lines)
    {
        // The result set also stops a line that appears twice in the file from being written
        // twice.
        const uint64_t key = HashStringNoCase64(line.c_str());
        if (!known.count(key) && result.insert(key).second)
        {
            text += line;
            text += '\n';
        }
    }
    // Clearing the last mark leaves the file as it was.
    if (text.empty())
        return false;
    // Written whole beside the file and renamed over it, replacing the earlier file.
    const bool written = WriteWholeFile(path.c_str(), text.data(), int64_t(text.size()));
    // Marks that could not be written are kept for the next save.
    if (!written)
        m_FavouritesChanged = 1;
    else
        m_FavouritesBaseline = std::move(result);
    return written;
}
