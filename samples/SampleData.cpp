/*
 * Turns what the shared file reader has parsed into a sample resource and answers questions about
 * its frames. Construction from a file or archive member reads the header, and ApplyFileInfo
 * settles frame count, channels, rate and loop from it. Load reads again with the sample data, and
 * FillFromReader fits that data into a buffer sized by the header's numbers, adds the guard frames
 * and measures peaks and level. Both steps hold the reader's lock, because its fields belong to
 * whichever read came last. The searches, overviews and period markers then work on m_samples
 * within m_frames, until Unload empties it and leaves the header fields standing.
 */
#include "samples/SampleData.h"

#include "dsp/LevelEnvelopes.h"
#include "dsp/SampleAnalysis.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/Random.h"
#include "samples/SampleFileReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

namespace
{
// Frames given to a file that cannot be read, about 0.37 s at the 44100 Hz set along with it, so
// that later code has a length to work with.
constexpr int32_t kUnreadableFrames = 16384;
// Limits the width of an overview and sizes the shared silent one, which must hold two floats for
// the widest display allowed.
constexpr int32_t kMaxOverviewWidth = 65536;

// Stored bytes of one sample by its ESampleFormat code; the default covers both 32-bit integer
// codes and the float code.
int32_t BytesPerSample(int32_t format)
{
    switch (format)
    {
    case 0:
    case kSampleFormat8: return 1;
    case kSampleFormat16LE:
    case kSampleFormat16BE: return 2;
    case kSampleFormat24LE:
    case kSampleFormat24BE: return 3;
    default: return 4;
    }
}
} // namespace

// A negative count gives an empty sample that still has its 64 guard frames. The count is clamped
// twice because m_samples is declared before m_frames and so is initialised first: m_frames cannot
// be used to size it.
CSampleData::CSampleData(IResourceLibrary* manager, int32_t frames)
    : CResourceObject(manager, nullptr, 0), m_manager(manager),
      m_samples(static_cast<size_t>(frames > 0 ? frames : 0) + kGuardFrames, 0.0f),
      m_frames(frames > 0 ? frames : 0)
{
    m_Kind = kResourceSample;
    m_Length = m_frames;
    // Four bytes a frame, since the sample is mono and its format stays at the float default.
    m_dataBytes = m_frames * 4;
    // Marked as loaded, so Load returns at once and does not replace the buffer by a read of a
    // file that this sample does not have.
    m_Loaded = 1;
}

CSampleData::CSampleData(int32_t index, const char* name, const char* folder, IResourceLibrary* manager,
                         const char* path)
    : CResourceObject(index, name, folder, manager, kResourceSample, path), m_manager(manager)
{
    CSampleFileReader& reader = GetSharedSampleFileReader();
    // Held until ApplyFileInfo has returned: another thread's read would replace the reader's
    // fields while they are being copied.
    std::lock_guard<std::mutex> lock(reader.GetLock());
    // Read runs before the body of ApplyFileInfo, which gets the reader by reference and therefore
    // finds the fields of this file.
    ApplyFileInfo(reader, reader.Read(path, false));
}

CSampleData::CSampleData(int32_t index, const char* name, const char* folder, IResourceLibrary* manager,
                         SArchiveEntry* entry)
    : CResourceObject(index, name, folder, manager, kResourceSample, entry), m_manager(manager)
{
    // Members are listed under the library's sample folder of their folder, as files are.
    UpdateCategory();
    CSampleFileReader& reader = GetSharedSampleFileReader();
    std::lock_guard<std::mutex> lock(reader.GetLock());
    ApplyFileInfo(reader, reader.ReadArchiveEntry(entry, false));
}

CSampleData::~CSampleData() = default;

bool CSampleData::ApplyFileInfo(const CSampleFileReader& reader, bool read)
{
    // Everything optional is cleared first, because the code below sets loop, sampler and cue
    // fields just when the file has them.
    m_cueMarkerCount = 0;
    m_hasLoop = m_hasSamplerData = 0;
    m_loopPlayCount = m_loopType = m_loopStart = m_loopEnd = m_loopFraction = 0;
    m_unityNote = m_pitchFraction = 0;
    m_pitchFractionInCents = 0;
    // Zero channels, block align 0, rate 0 or under 8 bits cannot be divided by: unusable.
    if (!read || !reader.IsUsable())
    {
        m_frames = m_Length = kUnreadableFrames;
        m_channels = 1;
        m_sampleRate = 44100;
        m_bits = 16;
        m_sampleFormat = kSampleFormat16LE;
        m_dataBytes = m_frames * 2;
        m_dataOffset = 0;
        return false;
    }
    const SSampleFileFormat& f = reader.format;
    // A block is one sample for each channel, and a cut block at the end is dropped: 1002 bytes at
    // 4 bytes a block give 250 frames.
    m_frames = m_Length = static_cast<int32_t>(static_cast<int64_t>(reader.dataSize) / f.blockAlign);
    const bool aiff = reader.isAiff != 0;
    // Float samples by their format, whatever their tag says (extensible), and doubles. Big-endian
    // AIFC floats keep their 32-bit big-endian code: readers of the file take code 8 as
    // little-endian floats.
    if ((reader.floatSamples && !aiff) || f.blockAlign / f.channels == 8)
        m_sampleFormat = kSampleFormatFloat;
    else if (f.bitsPerSample == 8)
        m_sampleFormat = kSampleFormat8;
    else if (f.bitsPerSample == 16)
        m_sampleFormat = aiff ? kSampleFormat16BE : kSampleFormat16LE;
    else if (f.bitsPerSample == 24)
        m_sampleFormat = aiff ? kSampleFormat24BE : kSampleFormat24LE;
    else
        m_sampleFormat = aiff ? kSampleFormat32BE : kSampleFormat32LE;
    m_channels = f.channels;
    m_bits = f.bitsPerSample;
    // The reader keeps the rate unsigned; values past INT32_MAX are cut, as the cast would
    // otherwise turn them negative.
    m_sampleRate = static_cast<int32_t>(std::min<uint32_t>(f.sampleRate, INT32_MAX));
    // Multiplied in 64 bits and then cut to the field's range. Two channels of 24 bits and 1000
    // frames give 2 × 3 × 1000 = 6000 bytes.
    m_dataBytes = static_cast<int32_t>(
        std::min<int64_t>(static_cast<int64_t>(m_channels) * BytesPerSample(m_sampleFormat) * m_frames, INT32_MAX));
    m_dataOffset = reader.dataOffset;
    m_hasSamplerData = reader.hasSamplerData;
    if (m_hasSamplerData)
    {
        // The reader stores both values unsigned. An AIFF detune of -50 was sign-extended there,
        // so the cast brings back -50; a "smpl" fraction keeps its bit pattern and is turned back
        // to unsigned in DetectPeriodMarkers.
        m_unityNote = static_cast<int32_t>(reader.samplerHeader.unityNote);
        m_pitchFraction = static_cast<int32_t>(reader.samplerHeader.pitchFraction);
        m_pitchFractionInCents = reader.isAiff;
    }
    if (reader.hasLoop)
    {
        // A loop outside the frames would have its guard copied from outside: cut to the
        // frames, dropped when nothing is left of it.
        const int64_t start = reader.firstLoop.start;
        // The end is exclusive. With 1000 frames a loop 200 ... 1200 becomes 200 ... 1000, while
        // 1000 ... 1200 has nothing left and is dropped. Past the test below both values lie
        // within m_frames, so the casts to 32 bits lose nothing.
        const int64_t end = std::min<int64_t>(reader.firstLoop.end, m_frames);
        if (start < end)
        {
            m_hasLoop = 1;
            m_loopPlayCount = static_cast<int32_t>(reader.firstLoop.playCount);
            m_loopType = static_cast<int32_t>(reader.firstLoop.type);
            m_loopStart = static_cast<int32_t>(start);
            m_loopEnd = static_cast<int32_t>(end);
            m_loopFraction = static_cast<int32_t>(reader.firstLoop.fraction);
        }
    }
    if (!m_hasLoop)
        for (const SCuePoint& point : reader.cuePoints)
        {
            // Cue points count just for a sample without a loop, and those beyond the array's 64
            // places are left out.
            if (m_cueMarkerCount >= kMaxCueMarkers)
                break;
            m_cueMarkers[m_cueMarkerCount++] = static_cast<int32_t>(std::min<uint32_t>(point.sampleOffset, INT32_MAX));
        }
    return true;
}

void CSampleData::Load()
{
    // A second call must not refill the buffer, since callers may hold pointers into it.
    if (m_Loaded)
        return;
    CSampleFileReader& reader = GetSharedSampleFileReader();
    std::lock_guard<std::mutex> lock(reader.GetLock());
    const bool read = m_ArchiveEntry ? reader.ReadArchiveEntry(m_ArchiveEntry, true) : reader.Read(m_Path, true);
    // Set even when the read failed: the sample then plays the quiet noise, and the file is not
    // tried again until Unload has cleared the flag.
    m_Loaded = 1;
    // A file that changed its channels since its header was read cannot be copied frame by frame.
    const bool usable = read && reader.IsUsable() && reader.format.channels == m_channels;
    // Still under the lock, because the frames are copied straight out of the reader's own buffer.
    // A null reader asks for the noise.
    FillFromReader(usable ? &reader : nullptr);
}

void CSampleData::FillFromReader(const CSampleFileReader* reader)
{
    // Sized by the header's frame count and not by what the reader holds now, so m_frames stays
    // true for those who have already asked for it. 1000 stereo frames take (1000 + 64) × 2 = 2128
    // floats, of which the first 2000 are the sample.
    const size_t total = static_cast<size_t>(m_frames + kGuardFrames) * static_cast<size_t>(m_channels);
    m_samples.assign(total, 0.0f);
    const size_t count = static_cast<size_t>(m_frames) * static_cast<size_t>(m_channels);
    if (reader)
    {
        // What was read, never more: a file cut since its header was read leaves silence.
        const size_t read = std::min(count, static_cast<size_t>(std::max(reader->GetSampleCount(), 0)));
        // The rest of the buffer keeps the zeros from assign. The count was raised to at least 0
        // before its cast to size_t, where a negative one would become huge.
        std::memcpy(m_samples.data(), reader->samples, read * sizeof(float));
    }
    else
    {
        // Quiet noise, so that an unreadable file still plays as something.
        uint32_t x = static_cast<uint32_t>(VelmoraRand() & 32767);
        for (size_t i = 0; i < count; ++i)
        {
            // The low 16 bits are scaled to at most about 6.6e-6, far below hearing but not zero.
            x = NextRandomState(x);
            m_samples[i] = static_cast<float>(x % 65536u) * 1e-10f;
        }
    }
    // Guard frames: the loop's continuation when it ends at the last frame, else silence.
    if (m_hasLoop && m_loopEnd == m_frames && m_loopStart < m_loopEnd)
    {
        const int32_t length = m_loopEnd - m_loopStart;
        // The modulo repeats a loop shorter than the guard. With 1000 frames and a loop 990 ...
        // 1000, guard frame 1000 copies frame 990, and guard frame 1010 copies 990 again.
        for (int32_t i = 0; i < kGuardFrames; ++i)
        {
            const size_t from = static_cast<size_t>(m_loopStart + i % length) * static_cast<size_t>(m_channels);
            const size_t to = static_cast<size_t>(m_frames + i) * static_cast<size_t>(m_channels);
            std::memcpy(&m_samples[to], &m_samples[from], static_cast<size_t>(m_channels) * sizeof(float));
        }
    }
    // Statistics: extremes, and the loudest root mean square over windows of 1/16 second.
    m_minimum = 1.0f;
    // The extremes start crossed over, so the first value within -1 ... 1 sets both.
    m_maximum = -1.0f;
    m_level = 0.0f;
    // Counted in interleaved values: 2756 of them at 44100 Hz. The lower bound of 1 keeps the loop
    // below moving when the rate is under 16.
    const size_t window = static_cast<size_t>(std::max(m_sampleRate / 16, 1));
    for (size_t from = 0; from < count; from += window)
    {
        const size_t to = std::min(count, from + window);
        double sum = 0.0;
        for (size_t i = from; i < to; ++i)
        {
            const float v = m_samples[i];
            m_minimum = std::min(m_minimum, v);
            m_maximum = std::max(m_maximum, v);
            sum += static_cast<double>(v) * v;
        }
        // The last window may be shorter and is divided by its own length, which is at least 1
        // because from is below count.
        m_level = std::max(m_level, static_cast<float>(std::sqrt(sum / static_cast<double>(to - from))));
    }
}

void CSampleData::Unload()
{
    if (!m_Loaded)
        return;
    // clear alone would keep the memory, hence shrink_to_fit. The cached overviews go too, so
    // pointers from GetSamples and GetOverview end here; the header fields and period markers
    // stay.
    m_samples.clear();
    m_samples.shrink_to_fit();
    m_overviews.clear();
    m_Loaded = 0;
}

// Splits the interleaved values into width equal columns and keeps the lowest and highest of each,
// stored as low, high, low, high. The result holds 2 × width floats of the clamped width and
// belongs to the sample, so the caller must not free it.
const float* CSampleData::GetOverview(int32_t width, int32_t channel)
{
    static const std::vector<float> silence(2 * kMaxOverviewWidth, 0.0f);
    width = std::clamp(width, 1, kMaxOverviewWidth);
    channel = m_channels == 1 ? 0 : std::clamp(channel, 0, m_channels - 1);
    // Looked up before the reference check, so an overview made earlier is still handed out until
    // Unload clears the cache.
    for (const SOverview& o : m_overviews)
        if (o.width == width && o.channel == channel)
            return o.pairs.data();
    if (m_ReferenceCount == 0 || m_samples.empty())
    {
        LogText("Sample not loaded: ", LOG_ERROR);
        LogLine(m_Name, LOG_ERROR);
        return silence.data();
    }
    SOverview o{width, channel, std::vector<float>(static_cast<size_t>(2 * width), 0.0f)};
    const int64_t d = static_cast<int64_t>(m_frames) * m_channels;
    // Values per column are e + 1, the total divided by width and rounded up. 1000 mono frames on
    // 300 columns give e = 999 / 300 = 3, so 4 values each; columns 0 to 249 cover the sample and
    // the last 50 keep their zeros.
    const int64_t e = d > 0 ? (d - 1) / width : 0;
    const int64_t step = m_channels;
    for (int64_t i = 0; i < width; ++i)
    {
        const int64_t from = channel + i * (e + 1);
        const int64_t to = channel + (i + 1) * (e + 1);
        if (from >= d)
            continue;
        // Start values outside the usual sample range, replaced at the first step: from is below d
        // here, so at least one value is looked at.
        float low = 100.0f, high = -100.0f;
        for (int64_t k = from; k < to; k += step)
        {
            // The last column can reach past the frames, where zeros are taken and not the guard
            // frames.
            const float v = k < d ? m_samples[static_cast<size_t>(k)] : 0.0f;
            low = std::min(low, v);
            high = std::max(high, v);
        }
        o.pairs[static_cast<size_t>(2 * i)] = low;
        o.pairs[static_cast<size_t>(2 * i + 1)] = high;
    }
    // A growing m_overviews moves its entries but not the heap buffers of their pairs, so pointers
    // returned earlier stay valid.
    m_overviews.push_back(std::move(o));
    return m_overviews.back().pairs.data();
}

// Takes 64 bits so that callers can add offsets to a position without overflow. Guard frames count
// as outside.
float CSampleData::FirstChannel(int64_t frame) const
{
    if (frame < 0 || frame >= m_frames || m_samples.empty())
        return 0.0f;
    return m_samples[static_cast<size_t>(frame * m_channels)];
}

// Tries the starts from position - window / 2 up to, not including, position + window / 2, and
// takes the one with the smallest root mean square difference. Position 100 with window 4 tries 98
// to 101. The work grows with the square of window. On equal differences the earliest start wins.
int32_t CSampleData::FindLoopMatch(int32_t position, int32_t reference, int32_t window) const
{
    window = std::max(window, 0);
    double referenceSum = 0.0;
    for (int32_t i = 0; i < window; ++i)
    {
        const double v = FirstChannel(static_cast<int64_t>(reference) + i);
        referenceSum += v * v;
    }
    const double referenceLevel = window > 0 ? std::sqrt(referenceSum / window) : 0.0;
    double best = 1000.0;
    int32_t bestCandidate = 0;
    bool found = false;
    const int64_t first = static_cast<int64_t>(position) - window / 2;
    const int64_t last = static_cast<int64_t>(position) + window / 2;
    for (int64_t candidate = first; candidate < last; ++candidate)
    {
        double sum = 0.0;
        for (int32_t i = 0; i < window; ++i)
        {
            const double diff = FirstChannel(candidate + i) - FirstChannel(static_cast<int64_t>(reference) + i);
            sum += diff * diff;
        }
        const double difference = std::sqrt(sum / window);
        if (difference < best)
        {
            best = difference;
            bestCandidate = static_cast<int32_t>(candidate);
            found = true;
        }
    }
    // Reached with a window of 0 or 1, which leaves no candidates, or when no difference was below
    // 1000.
    if (!found)
        return 1000.0 > referenceLevel ? position : 0;
    // A match is taken only if its difference is no larger than the reference's own level; beyond
    // that it fits no better than silence would, and position is kept.
    return best > referenceLevel ? position : bestCandidate;
}

float CSampleData::GetPeriodFrequency() const
{
    const size_t n = m_periodMarkers.size();
    if (n < 2)
        return 0.0f;
    // n markers enclose n - 1 periods. Markers at 0, 100 and 200 at 44100 Hz give 44100 × 2 / 200
    // = 441 Hz.
    const float span = m_periodMarkers.back() - m_periodMarkers.front();
    return span > 0.0f ? static_cast<float>(m_sampleRate) * static_cast<float>(n - 1) / span : 0.0f;
}

// Frames asked for past the end are taken at the end: the searches read one frame beyond the
// frame they look at, and only the guard frames lie behind the last one.
int32_t CSampleData::FindNearestZeroCrossing(int32_t frame) const
{
    // m_frames itself is allowed as a position. Without loaded frames the clamped position comes
    // back unchanged, here and in the three searches below.
    frame = std::clamp(frame, 0, m_frames);
    return m_samples.empty() ? frame : FindNearestRisingCrossing(m_samples.data(), m_frames, m_channels, frame);
}

int32_t CSampleData::FindPreviousZeroCrossing(int32_t frame) const
{
    frame = std::clamp(frame, 0, m_frames);
    return m_samples.empty() ? frame : FindPreviousRisingCrossing(m_samples.data(), m_frames, m_channels, frame);
}

int32_t CSampleData::FindNextZeroCrossing(int32_t frame) const
{
    frame = std::clamp(frame, 0, m_frames);
    return m_samples.empty() ? frame : FindNextRisingCrossing(m_samples.data(), m_frames, m_channels, frame);
}

float CSampleData::FindNearestZeroCrossingFraction(int32_t frame) const
{
    frame = std::clamp(frame, 0, m_frames);
    return m_samples.empty() ? static_cast<float>(frame)
                             : FindNearestRisingCrossingFraction(m_samples.data(), m_frames, m_channels, frame);
}

namespace
{
// Largest absolute value of values[from, from + count) within the first frames values.
float LargestMagnitude(const float* values, int32_t frames, int64_t from, int64_t count)
{
    float largest = 0.0f;
    const int64_t to = std::min<int64_t>(from + count, frames);
    for (int64_t i = std::max<int64_t>(from, 0); i < to; ++i)
        largest = std::max(largest, std::fabs(values[i]));
    return largest;
}

// The period length near the last one (within 5 %) at a position; 0 when none can be measured.
int32_t NextPeriod(const float* band, int32_t frames, int32_t position, int32_t last)
{
    // A last period of 200 frames is searched between 190 and 210. A length of 1 makes the lower
    // bound 0, which ends the caller's walk.
    const int32_t shortest = static_cast<int32_t>(0.95 * last);
    const int32_t longest = static_cast<int32_t>(1.05 * last);
    if (shortest < 1)
        return 0;
    return FindPeriodByAmdf(band, frames, position, shortest, longest);
}
} // namespace

// Settles a pitch, filters the first band around it, skips the quiet beginning and then walks from
// a rising zero crossing, one measured period at a time. The search range stays tied to the
// nominal period, unlike in DetectPeriodMarkersBetween, where it follows the last one measured.
void CSampleData::DetectPeriodMarkers(int32_t note)
{
    m_periodMarkers.clear();
    if (m_samples.empty() || m_frames < 2 || m_sampleRate <= 0)
        return;
    double pitch = note;
    if (note == 0)
    {
        int32_t base = m_unityNote;
        if (base == 0)
        {
            char name[64] = {}, suffix[64] = {};
            bool fromFile = true;
            int rootNote = -1, velocityLow = -1, velocityHigh = -1, tempo = 0;
            float velocity = -1.0f;
            ParseSampleFileName(m_Name, static_cast<int>(sizeof(m_Name)), name, suffix, nullptr, &fromFile, &rootNote,
                                &velocity, &velocityLow, &velocityHigh, &tempo, false, false);
            // A name without a note leaves -1 and gives 48; other negative notes are raised to 0.
            base = rootNote == -1 ? 48 : std::max(rootNote, 0);
        }
        // The fraction in cents: AIFF detunes are cents already, "smpl" fractions 2^-32 semitone.
        double cents = m_pitchFractionInCents
                           ? static_cast<double>(m_pitchFraction)
                           : static_cast<double>(static_cast<uint32_t>(m_pitchFraction)) * 100.0 / 4294967296.0;
        // Brings a negative detune into 0 ... 100: note 60 with -30 cents becomes 59 and 70 cents,
        // pitch 59.7. "smpl" fractions are never negative here; 0x80000000 is 50 cents.
        if (cents < 0.0)
        {
            base -= 1;
            cents += 100.0;
        }
        pitch = base + cents / 100.0;
        if (pitch == 0.0)
            pitch = 48.0;
    }
    // Whole notes and cents of trunc(note × 100); a note far outside any key has no period.
    const int64_t hundredths = static_cast<int64_t>(std::clamp(pitch, -1000.0, 1000.0) * 100.0);
    // Note 57 is 220 Hz, and each 12 notes double it: note 69 gives 440 Hz, about 100.2 frames at
    // 44100 Hz. For negative notes quotient and remainder are both negative, so their sum still
    // fits.
    const double frequency =
        220.0 * std::pow(2.0, static_cast<double>(hundredths / 100 - 57) / 12.0 + static_cast<double>(hundredths % 100) / 1200.0);
    const double periodFrames = static_cast<double>(m_sampleRate) / frequency;
    // A period under 2 frames cannot be stepped through.
    if (!(periodFrames >= 2.0) || periodFrames > static_cast<double>(m_frames))
        return;
    const int32_t n = static_cast<int32_t>(periodFrames);
    const std::unique_ptr<float[]> band =
        BandPassAroundFrequency(m_samples.data(), m_frames, m_channels, m_sampleRate, static_cast<float>(frequency));
    const float peak = LargestMagnitude(band.get(), m_frames, 0, m_frames);
    // Moves on in steps of one period until a window reaches a tenth of the band's peak, so that
    // noise before the tone gets no markers.
    int64_t start = 0;
    while (start < m_frames && LargestMagnitude(band.get(), m_frames, start, n) < 0.1f * peak)
        start += n;
    if (start >= m_frames)
        return;
    // 60 dB below the band's peak; the walk ends at the first window quieter than this.
    const float threshold = 0.001f * peak;
    const int32_t shortest = static_cast<int32_t>(0.95 * n);
    const int32_t longest = static_cast<int32_t>(1.05 * n);
    const int32_t span = (shortest + longest) / 2;
    int64_t position = FindNextZeroCrossing(static_cast<int32_t>(start));
    // Ends one nominal period before the last frame, so a marker always has that many frames after
    // it.
    while (position < static_cast<int64_t>(m_frames) - n)
    {
        if (LargestMagnitude(band.get(), m_frames, position, span) < threshold)
            break;
        m_periodMarkers.push_back(static_cast<float>(position));
        const int32_t step = FindPeriodByAmdf(band.get(), m_frames, static_cast<int32_t>(position), shortest, longest);
        // A step of 0 would set the same marker forever.
        if (step <= 0)
            break;
        position += step;
    }
}

// Walks backwards from first and forwards from second, each time measuring the next period near
// the last one. The two given markers are themselves kept if they are in range and loud enough.
void CSampleData::DetectPeriodMarkersBetween(int32_t first, int32_t second, int32_t rangeStart, int32_t rangeEnd)
{
    m_periodMarkers.clear();
    // Markers the wrong way round or under 2 frames apart give no period to step by.
    const int64_t period = static_cast<int64_t>(second) - first;
    if (m_samples.empty() || m_sampleRate <= 0 || period < 2 || period > m_frames)
        return;
    const std::unique_ptr<float[]> band = BandPassAroundFrequency(
        m_samples.data(), m_frames, m_channels, m_sampleRate, static_cast<float>(m_sampleRate) / static_cast<float>(period));
    // Measured against the peak of the whole sample, while DetectPeriodMarkers uses the peak of
    // the filtered band.
    const float threshold = 0.001f * GetPeak();
    const int32_t span = (static_cast<int32_t>(0.95 * period) + static_cast<int32_t>(1.05 * period)) / 2;
    const int64_t low = std::max<int64_t>(rangeStart, 0);
    const int64_t high = std::min<int64_t>(rangeEnd, m_frames);
    std::vector<float> before;
    int64_t position = first;
    // Markers stay within the frames, whatever the two given.
    for (int32_t last = static_cast<int32_t>(period); position > low && position < m_frames;)
    {
        if (LargestMagnitude(band.get(), m_frames, position, span) < threshold)
            break;
        before.push_back(static_cast<float>(position));
        // Each result centres the next search, so the markers can follow a drifting pitch: after
        // 200 comes 190 to 210, and after a measured 210 comes 199 to 220.
        last = NextPeriod(band.get(), m_frames, static_cast<int32_t>(position), last);
        if (last <= 0)
            break;
        position -= last;
    }
    // The backward walk collected its markers from late to early. Reversed, they make the list
    // ascend, which GetPeriodFrequency needs when it subtracts the first from the last.
    m_periodMarkers.assign(before.rbegin(), before.rend());
    position = second;
    // Stops one given period before the end of the range; second may be negative, hence the lower
    // check.
    for (int32_t last = static_cast<int32_t>(period); position >= 0 && position < high - period;)
    {
        if (LargestMagnitude(band.get(), m_frames, position, span) < threshold)
            break;
        m_periodMarkers.push_back(static_cast<float>(position));
        last = NextPeriod(band.get(), m_frames, static_cast<int32_t>(position), last);
        if (last <= 0)
            break;
        position += last;
    }
}

int32_t CSampleData::ComputeLevelEnvelope(int32_t startFrame, int32_t endFrame, float* envelope, int32_t& peakStep,
                                          float& peakLevel, int32_t stepMs, int32_t attackMs, int32_t releaseMs,
                                          int32_t holdMs, int32_t envelopeCapacity) const
{
    return ComputeFramesLevelEnvelope(m_samples.data(), m_frames, m_channels, m_sampleRate, startFrame, endFrame,
                                      envelope, envelopeCapacity, peakStep, peakLevel, stepMs, attackMs, releaseMs,
                                      holdMs);
}

// The source points into m_samples and does not copy it, so it must not be used after Unload.
// frameCount comes from the header and is set whether or not frames are loaded.
SSliceSource CSampleData::GetSliceSource() const
{
    SSliceSource source;
    source.frames = m_samples.data();
    source.frameCount = m_frames;
    source.channels = m_channels;
    source.sampleRate = m_sampleRate;
    source.cueMarkers = m_cueMarkers;
    source.cueMarkerCount = m_cueMarkerCount;
    return source;
}

void DetectSlicePoints(const CSampleData& sample, int32_t startFrame, int32_t endFrame, int32_t mode,
                       int32_t sensitivity, float tempo, float sliceLength, std::vector<int32_t>& slices)
{
    // The SSliceSource argument picks the other overload, so this does not call itself.
    DetectSlicePoints(sample.GetSliceSource(), startFrame, endFrame, mode, sensitivity, tempo, sliceLength, slices);
}
