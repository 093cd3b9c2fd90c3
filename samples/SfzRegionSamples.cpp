// A region's sample: binding it by name or object, keeping loops within it, and streaming its
// data from disk in blocks with a loop held in memory.
#include "samples/SfzRegion.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "dsp/Decimation.h"
#include "dsp/DspTables.h"
#include "foundation/Archive.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/Numeric.h"
#include "foundation/Random.h"
#include "foundation/Stream.h"
#include "foundation/StreamingFile.h"
#include "foundation/Text.h"
#include "foundation/TextBuffer.h"
#include "samples/SampleData.h"
#include "samples/SfzFile.h"
#include "samples/SfzGroup.h"
#include "samples/WaveFile.h"

#include "samples/SfzRegionShared.h"

using sfzregion::IsPlaceholder;
using sfzregion::NoteFrequency;

namespace
{
// AcquireSample clears this many frames behind a sample's last one without asking for the buffer's
// size, so a loaded buffer must have at least that much room. For stereo this is 64 floats.
constexpr int32_t kZeroedGuardFrames = 32;

// Streamed formats of a sample's on-disk data; -1 when its data cannot be streamed.
int32_t StreamFormatOf(const CSampleData& sample)
{
    char extension[9];
    GetFileExtension(sample.GetPath(), extension, true);
    // Compressed data is no PCM at any offset: FLAC plays from memory.
    if (!sample.GetPath()[0] || std::strcmp(extension, "flac") == 0)
        return -1;
    // The prefix covers "aif", "aiff" and "aifc". It matters for 8-bit data alone, which AIFF
    // stores signed and WAVE unsigned although both report the same sample format.
    const bool aiff = std::strncmp(extension, "aif", 3) == 0;
    switch (sample.GetSampleFormat())
    {
    case kSampleFormat8: return aiff ? kStreamSigned8 : kStreamUnsigned8;
    case kSampleFormat16LE: return kStreamInt16LE;
    case kSampleFormat16BE: return kStreamInt16BE;
    case kSampleFormat24LE: return kStreamInt24LE;
    case kSampleFormat24BE: return kStreamInt24BE;
    case kSampleFormat32LE: return kStreamInt32LE;
    // Float samples of another width, such as 64-bit doubles, have no streamed format here and
    // give -1, which makes StartStreaming leave them alone.
    case kSampleFormatFloat: return sample.GetBitsPerSample() == 32 ? kStreamFloat32LE : -1;
    default: return -1;
    }
}

int32_t BytesOfFormat(int32_t format)
{
    return GetStreamSampleBytes(format);
}
}  // namespace

// ---- Streaming ----------------------------------------------------------------------------------------

void CSfzRegion::StartStreaming()
{
    // Existing readers are kept, so StopStreaming has to run before a newly bound sample can be
    // streamed.
    if (m_readerCount > 0 || !m_sample || IsPlaceholder(this, m_sample))
        return;
    const int32_t format = StreamFormatOf(*m_sample);
    if (format < 0)
        return;
    const int64_t block = s_StreamingBlockFrames, buffers = s_StreamingBufferCount;
    // Each key of the region gets its own reader. Keys 60 to 63 need 4, and a reversed range still
    // counts as one.
    const int32_t keys = std::max(1, m_i[kSfzHiKey] - m_i[kSfzLoKey] + 1);
    const int32_t channels = std::max(1, m_sample->GetChannelCount());
    // Streaming is used when the sample holds at least twice the frames that all readers buffer
    // together. With blocks of 8192 values, stereo, 4 buffers and one key, that is 2 * 4096 * 4 =
    // 32768 frames. The 64-bit operands keep a wide key range from overflowing the product.
    if (static_cast<int64_t>(m_sample->GetFrameCount()) < 2 * (block / channels) * buffers * keys)
        return;
    const int64_t frameBytes = static_cast<int64_t>(channels) * BytesOfFormat(format);
    int64_t loopStart = -1, loopEnd = -1;
    if (m_sample->HasLoop())
    {
        // Loop points go to the readers as byte positions in the file, with -1 for no loop. Frame
        // 1000 of 16-bit stereo data at offset 44 becomes 1000 * 4 + 44 = 4044. This is the
        // sample's own loop, while LoadStreamedLoop uses the region's.
        loopStart = m_sample->GetLoopStart() * frameBytes + m_sample->GetDataOffset();
        loopEnd = m_sample->GetLoopEnd() * frameBytes + m_sample->GetDataOffset();
    }
    // The array is rounded up to a multiple of four: 1 to 4 keys give 4 entries, 5 keys give 8.
    // The trailing parentheses below set the entries to null, so those beyond the last key stay
    // null.
    const int32_t entries = ((keys - 1) / 4) * 4 + 4;
    m_readers = new CStreamingFile*[static_cast<size_t>(entries)]();
    for (int32_t k = 0; k < keys; ++k)
    {
        m_readers[k] = new CStreamingFile(m_sample->GetPath(), m_sample->GetDataOffset(), m_sample->GetDataBytes(),
                                          static_cast<int32_t>(block), static_cast<int32_t>(buffers), format,
                                          loopStart, loopEnd);
        m_readers[k]->Open();
    }
    // The count must be set before the loop is loaded, because LoadStreamedLoop returns at once
    // while it is zero.
    m_readerCount = keys;
    LoadStreamedLoop();
}

// Reads the region's loop from disk into one array of interleaved floats. With a split of 0 the
// array is one run of sample frames starting at m_streamedLoopFirst. Otherwise array frames below
// the split follow that start, and those from the split on continue at sample frame
// m_streamedLoopSecond.
void CSfzRegion::LoadStreamedLoop()
{
    // The old loop goes first, so each early return below leaves an empty loop and not one that
    // belongs to earlier loop points.
    m_streamedLoop.clear();
    m_streamedLoopFirst = m_streamedLoopCount = m_streamedLoopSplit = m_streamedLoopSecond = 0;
    if (m_readerCount <= 0 || !m_sample)
        return;
    const int32_t mode = GetEffectiveLoopMode();
    if (mode != kSfzLoopContinuous && mode != kSfzLoopSustain)
        return;
    const int32_t format = StreamFormatOf(*m_sample);
    const int32_t channels = std::max(1, m_sample->GetChannelCount());
    const int64_t frames = m_sample->GetFrameCount();
    const int64_t loopStart = std::clamp<int64_t>(m_i[kSfzLoopStart], 0, frames);
    const int64_t loopEnd = std::clamp<int64_t>(m_i[kSfzLoopEnd], 0, frames);
    if (format < 0 || loopEnd <= loopStart)
        return;
    // The crossfade reads as far before the loop start as it is long, the interpolation a few
    // frames past the loop end.
    const int64_t crossfade = std::max({0, m_i[kSfzLoopCrossfadeLength], GetLoopCrossfadeFrames()});
    // The 8 extra frames are a margin ahead of the crossfade. A loop start of 10000 with a
    // crossfade of 500 reads from frame 9492, while a start near the beginning stops at frame 0.
    const int64_t first = std::max<int64_t>(0, loopStart - crossfade - 8);
    const int64_t last = std::min<int64_t>(frames, loopEnd + kStreamedLoopTail);
    // A long loop keeps its two ends, each some streamed blocks deep, and streams its middle.
    const int64_t blockFrames = std::max<int64_t>(1, s_StreamingBlockFrames / channels);
    const int64_t deep = kStreamedSeamBlocks * blockFrames;
    int64_t split = 0, second = 0;
    // The second condition leaves more than two streamed blocks between the kept ends. The gap is
    // the loop length less both deep parts, the crossfade and the margin, and a smaller one keeps
    // the loop whole even above the limit.
    if (last - first > s_StreamedLoopMaxFrames && loopEnd - loopStart > 2 * deep + crossfade + 8 + 2 * blockFrames)
    {
        // A crossfade that would fill the limit by itself leaves no loop in memory.
        if (crossfade + 8 > s_StreamedLoopMaxFrames)
            return;
        // The split is an index into the kept frames, whereas second is a frame of the sample.
        // With first 9492, loop start 10000 and 4096 deep frames, the split is 4604, so the first
        // piece ends at sample frame 14096.
        split = loopStart + deep - first;
        second = loopEnd - crossfade - 8 - deep;
    }
    const int64_t count = split > 0 ? split + (last - second) : last - first;
    const int64_t frameBytes = static_cast<int64_t>(channels) * BytesOfFormat(format);
    // Seek takes a 32-bit offset, so a loop reaching past that range is not kept. The check also
    // covers the narrowing casts inside the reading lambda.
    if (static_cast<int64_t>(m_sample->GetDataOffset()) + last * frameBytes > INT32_MAX)
        return;
    CMyFileStream file(m_sample->GetPath(), kFileModeRead);
    if (!file.IsOpen())
        return;
    // The guard frames behind the loop stay silent and are not part of the count stored below.
    std::vector<float> loop(static_cast<size_t>((count + kStreamedLoopGuard) * channels), 0.0f);
    std::vector<uint8_t> raw;
    // Reads frames [from, to) of the sample into the kept frames from frame `at`.
    auto read = [&](int64_t from, int64_t to, int64_t at) {
        const int64_t bytes = (to - from) * frameBytes;
        raw.resize(static_cast<size_t>(bytes));
        const int64_t offset = static_cast<int64_t>(m_sample->GetDataOffset()) + from * frameBytes;
        // A short read counts as failure, since the rest of the raw buffer would otherwise be
        // converted as sound.
        if (file.Seek(kSeekFromStart, static_cast<int32_t>(offset)) < 0 ||
            file.Read(raw.data(), static_cast<int32_t>(bytes)) != static_cast<int32_t>(bytes))
            return false;
        ConvertStreamSamples(raw.data(), format, loop.data() + at * channels, static_cast<int32_t>((to - from) * channels));
        return true;
    };
    // With a split both pieces have to be read. If one fails, the local array is dropped and the
    // region keeps the empty loop set at the start.
    if (split > 0 ? !read(first, first + split, 0) || !read(second, last, split) : !read(first, last, 0))
        return;
    m_streamedLoop.swap(loop);
    m_streamedLoopFirst = static_cast<int32_t>(first);
    m_streamedLoopCount = static_cast<int32_t>(count);
    m_streamedLoopSplit = static_cast<int32_t>(split);
    m_streamedLoopSecond = static_cast<int32_t>(second);
}

// Deletes the readers and forgets the kept loop. The count drops to zero before the first
// deletion, so it does not vouch for a reader already gone. A second call finds a null array and
// does nothing.
void CSfzRegion::StopStreaming()
{
    if (!m_readers)
        return;
    const int32_t count = m_readerCount;
    m_readerCount = 0;
    for (int32_t k = 0; k < count; ++k)
        delete m_readers[k];
    delete[] m_readers;
    m_readers = nullptr;
    m_streamedLoop.clear();
    m_streamedLoopFirst = m_streamedLoopCount = m_streamedLoopSplit = m_streamedLoopSecond = 0;
}

// ---- Samples ------------------------------------------------------------------------------------------

void CSfzRegion::SetSampleName(const char* name)
{
    CSfzGroup* owner = GetDefaultPathOwner();
    CSfzFile* root = GetRoot();
    ISfzSampleLibrary* library = root ? root->GetLibrary() : nullptr;
    StrCopy(m_sampleName, name ? name : "", 511);
    if (!root || !library)
        return;
    CSampleData* sample = nullptr;
    // An empty name is no error: it binds the placeholder without a log line.
    if (!m_sampleName[0])
    {
        m_sampleFound = 0;
        m_resolvedPath[0] = 0;
        BindSample(library->GetSfzPlaceholderSample());
        return;
    }
    const char* defaultPath = owner ? owner->GetDefaultPath() : "";
    if (CMyArchive* archive = root->GetMapArchive())
    {
        char subFolder[512] = {}, fileName[512] = {};
        // The name is cut at its last backslash, so "drums\kick.wav" searches for "kick.wav" in
        // the subfolder "drums".
        const int slash = LastIndexOfChar(m_sampleName, '\\');
        if (slash >= 0)
        {
            CopySubstring(m_sampleName, 0, slash, subFolder, 511);
            StrCopy(fileName, m_sampleName + slash + 1, 511);
        }
        else
            StrCopy(fileName, m_sampleName, 511);
        // Lookups go from the narrowest folder to the widest and the first hit wins. With root
        // folder "Kits", map "Rock" and subfolder "drums" they try "Kits\drums\Rock", then
        // "Kits\drums", then an empty folder.
        char folder[512];
        StrCopy(folder, root->GetFolder(), 511);
        if (subFolder[0])
        {
            StrAppend(folder, "\\", 511);
            StrAppend(folder, subFolder, 511);
        }
        char withMap[512];
        StrCopy(withMap, folder, 511);
        StrAppend(withMap, "\\", 511);
        StrAppend(withMap, root->GetName(), 511);
        int32_t entry = archive->FindEntry(fileName, withMap, false);
        const char* hitFolder = withMap;
        if (entry < 0)
        {
            entry = archive->FindEntry(fileName, folder, true);
            hitFolder = folder;
        }
        if (entry < 0)
        {
            entry = archive->FindEntry(fileName, "", true);
            hitFolder = "";
        }
        // For archive samples the resolved path is the folder that gave the hit, without the file
        // name.
        StrCopy(m_resolvedPath, entry >= 0 ? hitFolder : "", 511);
        if (entry >= 0)
            sample = library->FindSfzArchiveSample(archive->GetEntry(entry));
    }
    else if (IsAbsolutePath(m_sampleName) || !defaultPath[0])
    {
        StrCopy(m_resolvedPath, m_sampleName, 511);
        sample = library->FindSfzSample(m_resolvedPath);
    }
    else
    {
        // Only "..\" steps climb; "../" stays part of the name. The steps are taken from a copy:
        // a name cut in place would be saved pointing at another file.
        char folder[512], name[512];
        StrCopy(folder, defaultPath, 511);
        StrCopy(name, m_sampleName, 511);
        // Each step removes one folder from the end of the default path: "Kits/Rock" with
        // "..\kick.wav" becomes "Kits" and "kick.wav", resolved as "Kits\kick.wav".
        while (std::strncmp(name, "..\\", 3) == 0)
        {
            std::memmove(name, name + 3, std::strlen(name + 3) + 1);
            const int cut = LastIndexOfChar(folder, '\\');
            const int cutSlash = LastIndexOfChar(folder, '/');
            const int at = std::max(cut, cutSlash);
            // A folder with no separator left, or just a leading one, becomes empty, and further
            // steps leave it empty.
            folder[at > 0 ? at : 0] = 0;
        }
        // Slashes are turned after the climbing loop, since doing it earlier would make "../"
        // climb as well. The stored name gets backslashes too but keeps its "..\" steps.
        StrReplaceChar(m_sampleName, '/', '\\');
        StrReplaceChar(name, '/', '\\');
        StrCopy(m_resolvedPath, folder, 511);
        StrAppend(m_resolvedPath, "\\", 511);
        StrAppend(m_resolvedPath, name, 511);
        StrReplaceChar(m_resolvedPath, '/', '\\');
        sample = library->FindSfzSample(m_resolvedPath);
    }
    // This flag tells a real hit from the placeholder bound below. Failed lookups in an archive
    // and on disk both pass through here.
    m_sampleFound = sample ? 1 : 0;
    if (!sample)
    {
        char line[1200];
        StrCopy(line, "Sfz region set sample name ERROR sample does not exist: ", 1199);
        StrAppend(line, m_sampleName, 1199);
        StrAppend(line, ", file path: ", 1199);
        StrAppend(line, m_resolvedPath, 1199);
        LogLine(line, LOG_ERROR);
        // The path is cleared once the log line has used it, so an unresolved region shows no
        // path.
        m_resolvedPath[0] = 0;
        sample = library->GetSfzPlaceholderSample();
    }
    BindSample(sample);
}

// Swaps the sample pointer and the values derived from it. While the file is in use, the swap
// happens under its lock and moves the reference from the old sample to the new one; otherwise no
// reference is touched. ReleaseSample and AcquireSample both work on m_sample, so one must run
// before the assignment and the other after it.
void CSfzRegion::BindSample(CSampleData* sample)
{
    if (sample == m_sample)
        return;
    CSfzFile* root = GetRoot();
    const bool inUse = root && root->IsInUse();
    if (inUse)
    {
        root->Lock();
        ReleaseSample();
    }
    m_sample = sample;
    if (sample)
    {
        // A rate of at least 1 keeps the inverse below finite.
        m_sampleRate = static_cast<float>(std::max(1, sample->GetSampleRate()));
        m_inverseSampleRate = 1.0f / m_sampleRate;
        // Taken from the key centre as it is at binding time: note 57 gives 220 Hz, note 69 gives
        // 440 Hz.
        m_keyFrequency = NoteFrequency(m_i[kSfzPitchKeycenter]);
        m_inverseKeyFrequency = 1.0f / m_keyFrequency;
        // The placeholder's length is no sample end: a map saved while its samples are missing
        // keeps its ends.
        if (!IsPlaceholder(this, sample))
        {
            // Zero means no end was given. An end that was given stays, and is cut to the sample's
            // length later by AcquireSample or FixLoopFromSample.
            if (m_i[kSfzEnd] == 0)
                m_i[kSfzEnd] = sample->GetFrameCount();
            if (m_i[kSfzLoopEnd] == 0)
                m_i[kSfzLoopEnd] = sample->GetFrameCount();
        }
    }
    if (inUse)
    {
        AcquireSample();
        root->Unlock();
    }
}

// Binds a sample that has already been looked up, taking the path from the object. The sample name
// is left as it was. Null unbinds and marks the sample as not found.
void CSfzRegion::BindFoundSample(CSampleData* sample)
{
    BindSample(sample);
    m_sampleFound = sample ? 1 : 0;
    StrCopy(m_resolvedPath, sample ? sample->GetPath() : "", 511);
}

bool CSfzRegion::HasSample() const
{
    if (!m_sampleName[0] || !m_sample)
        return false;
    // The cast serves a helper that takes a non-const region but just reads its root and library.
    return !IsPlaceholder(const_cast<CSfzRegion*>(this), m_sample);
}

// Takes the region's reference on its sample, the counterpart of ReleaseSample. The placeholder is
// skipped in both, so its count stays out of the region's hands.
void CSfzRegion::AcquireSample()
{
    if (!m_sample || IsPlaceholder(this, m_sample))
        return;
    m_sample->AddReference();
    const int32_t frames = m_sample->GetFrameCount();
    // A loop that ends at the last frame keeps its continuation in the guard frames.
    const bool loopedToEnd = m_sample->HasLoop() && m_sample->GetLoopEnd() >= frames;
    if (float* samples = m_sample->GetSamples(); samples && !loopedToEnd)
        std::memset(samples + static_cast<size_t>(frames) * static_cast<size_t>(m_sample->GetChannelCount()), 0,
                    sizeof(float) * kZeroedGuardFrames * static_cast<size_t>(m_sample->GetChannelCount()));
    // The end is only ever shortened here, never extended to a longer sample.
    m_i[kSfzEnd] = std::min(m_i[kSfzEnd], frames);
}

void CSfzRegion::ReleaseSample()
{
    if (!m_sample || IsPlaceholder(this, m_sample))
        return;
    // The count test keeps a release without a matching acquire from taking the count below zero.
    if (m_sample->IsLoaded() && m_sample->GetReferenceCount() > 0)
        m_sample->Release();
}

// Settles the loop mode, loop points and end against the bound sample. An unset mode follows the
// sample, the modes without a loop get an empty one at the last frame, and the looping modes may
// take over the sample's points.
void CSfzRegion::FixLoopFromSample()
{
    if (!m_sample || !m_sample->GetName()[0])
        return;
    const int32_t frames = m_sample->GetFrameCount();
    int32_t& mode = m_i[kSfzLoopMode];
    int32_t& start = m_i[kSfzLoopStart];
    int32_t& end = m_i[kSfzLoopEnd];
    if (mode == kSfzLoopUnset)
        mode = m_sample->HasLoop() ? kSfzLoopContinuous : kSfzNoLoop;
    if (mode == kSfzNoLoop || mode == kSfzOneShot)
        start = end = frames;
    else if (mode == kSfzLoopContinuous || mode == kSfzLoopSustain)
    {
        if (start < 0)
            start = 0;
        if (end < 0)
            end = frames;
        if (m_sample->HasLoop())
        {
            // BindSample fills a missing loop end with the frame count, so a loop over the whole
            // sample counts as not chosen, as does an empty one. With 48000 frames, 0 to 48000
            // gives way to a sample loop of 12000 to 36000, while 100 to 48000 is kept.
            if ((start == 0 && end == frames) || start == end)
            {
                start = m_sample->GetLoopStart();
                end = m_sample->GetLoopEnd();
            }
            if (start == 0 && end == 0)
                mode = kSfzNoLoop;
        }
    }
    // "end" 0 is the sample's end.
    m_i[kSfzEnd] = m_i[kSfzEnd] == 0 ? frames : std::min(m_i[kSfzEnd], frames);
    end = std::min(end, frames);
}

// Completes the region's settings before play. Loop points are settled first because the streamed
// loop is read from them, and it is read again here since they may differ from those
// StartStreaming used.
void CSfzRegion::Prepare()
{
    FixLoopFromSample();
    if (IsStreaming())
        LoadStreamedLoop();
    // Zero means no type was chosen. A random range narrower than 0 to 1 gives type 2 and takes
    // precedence over a sequence longer than 1, which gives type 1. A type already set is kept,
    // also on a second call.
    if (m_i[kSfzRoundRobinType] == 0)
    {
        if (m_f[kSfzLoRand] > 0.0f || m_f[kSfzHiRand] < 1.0f)
            m_i[kSfzRoundRobinType] = 2;
        else if (m_i[kSfzSeqLength] > 1)
            m_i[kSfzRoundRobinType] = 1;
    }
    UpdateGain();
    m_prepared = 1;
}

// Moves the region between groups. The extra reference keeps it alive between leaving the old
// group and joining the new one, in case the old group held the last one.
void CSfzRegion::MoveToGroup(CSfzGroup* group)
{
    if (!group)
        return;
    AddRef();
    // The cast to a group holds just for parents above region level, so a parent at region level
    // is not asked to remove anything.
    if (m_parent && m_parent->GetLevel() != kSfzLevelRegion)
        static_cast<CSfzGroup*>(m_parent)->RemoveRegion(this);
    m_parent = group;
    group->AddRegion(this);
    Release();
}
