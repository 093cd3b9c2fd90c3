/*
 * Turns up to 32 frames of 2048 samples into sets of band-limited tables, and manages the frames,
 * filter and settings those tables are built from. The constructors and CopyFrom fill in the
 * settings and finish with UpdateFromFrames, while LoadFrames reads a stored waveform that has no
 * frames yet. Prepare copies what a build needs under the library lock, then posts a job or builds
 * at once; either way BuildFromCopy does the work. It fills a new set aside and publishes it
 * through an atomic pointer, from which GetBandTables serves readers.
 */
#include "waves/SingleCycleWaveform.h"

#include "dsp/CyclicResampler.h"
#include "dsp/Fft.h"
#include "dsp/ParameterScale.h"
#include "foundation/Archive.h"
#include "foundation/Hash.h"
#include "foundation/MessageQueue.h"
#include "foundation/Stream.h"
#include "foundation/Text.h"
#include "waves/BandTableSet.h"
#include "waves/Line.h"
#include "waves/WaveTableManager.h"
#include "waves/Waveform.h"
#include "waves/WaveformFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <strings.h>

// The default constructor passes no library, so callers test the result for null.
CWaveTableManager* CSingleCycleWaveform::Library() const { return static_cast<CWaveTableManager*>(GetManager()); }

namespace
{
// Handed out for a table set that is not built.
const float g_ZeroTable[65536] = {};

// A flat line at 0 dB over the whole axis. Line values are in 1/256 dB: -25600 to 5120 here is the
// -100 to 20 dB that FillFilterCurve hands to Render. The caller owns the line.
CLine* NewFilterLine()
{
    auto* line = new CLine(1024, kLineModeShaped, -25600, 5120);
    line->AppendSegment(1024, 0, 0, 4096);
    return line;
}
} // namespace

// ---- Construction ---------------------------------------------------------------------------

void CSingleCycleWaveform::SetDefaults()
{
    m_Kind = kResourceSingleCycleWaveform;
    m_CycleLength = 2048;
    m_BandStep = 3.0f;
    m_InverseBandStep = 1.0f / 3.0f;
    m_LevelCount = 44.0f;
    m_LevelCountInt = 44;
    m_SampleRate = 44100.0f;
    m_InverseSampleRate = 1.0f / 44100.0f;
    m_FilterAmount = 1.0f;
    m_FilterShift = m_FilterGain = m_HarmonicBalance = 0.5f;
    m_QuantizeX = m_QuantizeY = 0;
    m_EditorSize = 3;
    m_FilterBypass = 1;
    m_TiedSegments = 1;
    SetFilterMode(1);
    // Reads the sample rate and the cycle length, so both have to be set before this.
    ComputeBaseNote();
}

// Expresses the pitch of one cycle in 1/128 semitones. The factor is 12 x 128 / ln 2, 7296 is 57 x
// 128 (the note of 220 Hz), and the extra 0.5 rounds. At 44100 Hz and 2048 samples f is 21.53 Hz
// and n is 2146, which is 16 semitones and 98/128.
void CSingleCycleWaveform::ComputeBaseNote()
{
    const double f = static_cast<double>(m_SampleRate) / m_CycleLength;
    m_BaseFrequency = static_cast<float>(f);
    m_BasePeriod = static_cast<float>(1.0 / f);
    const int32_t n = static_cast<int32_t>(std::log(f / 220.0) * 2215.979582805449 + 7296.5);
    m_BaseNote = static_cast<int16_t>(n >> kParameterStepShift);
    m_BaseNoteFraction = static_cast<int16_t>(n & 127);
}

CSingleCycleWaveform::CSingleCycleWaveform() : CResourceObject(nullptr, nullptr, 0)
{
    SetDefaults();
    // A null source selects the default branch of CopyFrom, which also sets the name and the hash.
    CopyFrom(nullptr);
}

CSingleCycleWaveform::CSingleCycleWaveform(CWaveTableManager* library, const float* samples)
    : CResourceObject(library, nullptr, 0)
{
    SetDefaults();
    // The waveform made here belongs to this object and goes with it, unlike the library frames
    // taken by the constructors below.
    SetOwnedFrame(new CWaveform(library, samples));
    UpdateFromFrames();
}

CSingleCycleWaveform::CSingleCycleWaveform(CWaveTableManager* library, CSingleCycleWaveform* source)
    : CResourceObject(library, source, 0)
{
    SetDefaults();
    CopyFrom(source);
}

// The frame is borrowed: its m_OwnsFrame entry stays false, so the destructor leaves it alone.
// Sample rate and band step are taken over from it.
CSingleCycleWaveform::CSingleCycleWaveform(int32_t index, const char* name, const char* folder,
                                           CWaveTableManager* library, CWaveform* frame)
    : CResourceObject(index, name, folder, library, kResourceSingleCycleWaveform,
                      frame && !frame->GetArchiveEntry() ? frame->GetPath() : "")
{
    SetDefaults();
    if (frame)
    {
        if (frame->GetArchiveEntry())
        {
            // An archived frame gave the base constructor an empty path, so the entry and an
            // identity taken from its archive key are filled in here.
            m_ArchiveEntry = frame->GetArchiveEntry();
            m_Path[0] = 0;
            char key[1024];
            MakeArchiveKey(m_ArchiveEntry, key, sizeof(key));
            m_IdentityHash = HashStringNoCase64(key);
        }
        m_Frames[0] = frame;
        m_FrameSpans[0] = 128;
        m_FrameCount = 1;
        m_SampleRate = static_cast<float>(frame->GetSampleRate());
        m_InverseSampleRate = 1.0f / m_SampleRate;
        m_BandStep = static_cast<float>(frame->GetBandStep());
        m_InverseBandStep = 1.0f / m_BandStep;
        // This is the index of the top level, as the build loop includes it: a step of 3 semitones
        // gives 132 / 3 = 44 and so 45 levels.
        m_LevelCountInt = static_cast<int32_t>(132.0f / m_BandStep);
        m_LevelCount = static_cast<float>(m_LevelCountInt);
    }
    UpdateFromFrames();
    // A waveform made from an excluded frame is pinned and holds one reference on itself, so its
    // count does not reach zero when its users let go.
    if (frame && frame->IsExcluded())
    {
        Pin();
        AddReference();
    }
}

// The frames are borrowed, and those past kMaxFrames are dropped. A null entry is tolerated and
// counts as root note 0.
CSingleCycleWaveform::CSingleCycleWaveform(int32_t index, const char* name, const char* folder,
                                           CWaveTableManager* library, const std::vector<CWaveform*>& frames)
    : CResourceObject(index, name, folder, library, kResourceSingleCycleWaveform, "")
{
    SetDefaults();
    m_FrameCount = static_cast<int32_t>(std::min<size_t>(frames.size(), kMaxFrames));
    for (int32_t i = 0; i < m_FrameCount; ++i)
        m_Frames[i] = frames[static_cast<size_t>(i)];
    for (int32_t i = 0; i < m_FrameCount; ++i)
    {
        const int32_t note = m_Frames[i] ? m_Frames[i]->GetRootNote(true) : 0;
        if (i == m_FrameCount - 1)
            m_FrameSpans[i] = 128 - note;
        else if (i == 0)
            m_FrameSpans[i] = note;
        else
            m_FrameSpans[i] = note - (m_Frames[i - 1] ? m_Frames[i - 1]->GetRootNote(true) : 0);
    }
    // The loop treats a lone frame as the last one and gives it 128 minus its root, such as 68 for
    // root 60; it has to cover all 128 notes instead.
    if (m_FrameCount == 1)
        m_FrameSpans[0] = 128;
    // Frame 0 speaks for the whole multisample: its sample rate and band step are used for every
    // frame.
    if (m_FrameCount > 0 && m_Frames[0])
    {
        m_SampleRate = static_cast<float>(m_Frames[0]->GetSampleRate());
        m_InverseSampleRate = 1.0f / m_SampleRate;
        m_BandStep = static_cast<float>(m_Frames[0]->GetBandStep());
        m_InverseBandStep = 1.0f / m_BandStep;
    }
    UpdateFromFrames();
}

CSingleCycleWaveform::CSingleCycleWaveform(int32_t index, const char* name, const char* folder,
                                           CWaveTableManager* library, const char* path, uint64_t contentHash)
    : CResourceObject(index, name, folder, library, kResourceSingleCycleWaveform, path)
{
    SetDefaults();
    m_FrameSpans[0] = 128;
    UpdateFromFrames();
    // Has to follow UpdateFromFrames, which computes a hash of 0 while there are no frames and
    // would overwrite the stored one.
    m_ContentHash = contentHash;
}

CSingleCycleWaveform::CSingleCycleWaveform(int32_t index, const char* name, const char* folder,
                                           CWaveTableManager* library, SArchiveEntry* entry, uint64_t contentHash)
    : CResourceObject(index, name, folder, library, kResourceSingleCycleWaveform, entry)
{
    SetDefaults();
    m_FrameSpans[0] = 128;
    UpdateFromFrames();
    // Set last for the same reason as in the constructor above.
    m_ContentHash = contentHash;
}

// Both table sets are withdrawn first, then the filter storage goes, then the frames this object
// owns.
CSingleCycleWaveform::~CSingleCycleWaveform()
{
    RetireTables();
    delete m_FilterLine;
    delete[] m_FilterCurve;
    FreeOwnedFrames();
}

// Empties every slot. Owned frames are deleted, borrowed ones are just forgotten, and clearing the
// flag keeps a later borrowed frame in the same slot from being deleted.
void CSingleCycleWaveform::FreeOwnedFrames()
{
    for (int32_t i = 0; i < kMaxFrames; ++i)
    {
        if (m_OwnsFrame[i])
            delete m_Frames[i];
        m_OwnsFrame[i] = false;
        m_Frames[i] = nullptr;
    }
    m_FrameCount = 0;
}

// Takes ownership of the frame and makes it the only one. The old frames are deleted first, so the
// argument must not be one this object already owns.
void CSingleCycleWaveform::SetOwnedFrame(CWaveform* frame)
{
    FreeOwnedFrames();
    m_Frames[0] = frame;
    m_OwnsFrame[0] = true;
    m_FrameSpans[0] = 128;
    m_FrameCount = 1;
}

// Withdraws the sets by the same route a rebuild uses to replace them; from then on GetBandTables
// answers with the zero table.
void CSingleCycleWaveform::RetireTables()
{
    PublishBandTableSet(m_CurrentTables, nullptr);
    PublishBandTableSet(m_EarlierTables, nullptr);
}

// ---- Settings and frames ----------------------------------------------------------------------

void CSingleCycleWaveform::SetFilterMode(int32_t mode)
{
    // Mode 1 keeps its filter in a line and mode 0 in an array of 1025 dB values. A change of mode
    // deletes the storage of the mode being left, and the drawn shape with it.
    if (mode != m_FilterMode)
    {
        if (mode == 1)
        {
            delete[] m_FilterCurve;
            m_FilterCurve = nullptr;
        }
        else
        {
            delete m_FilterLine;
            m_FilterLine = nullptr;
        }
    }
    m_FilterMode = mode;
    // These null tests stand outside the change test because a new object already has mode 1 but
    // no line: SetDefaults asks for mode 1, which is no change, and still has to get its line. A
    // new curve is all zeros, which is 0 dB.
    if (mode == 0 && !m_FilterCurve)
        m_FilterCurve = new float[1025]();
    if (mode == 1 && !m_FilterLine)
        m_FilterLine = NewFilterLine();
}

void CSingleCycleWaveform::CopyFrom(CResourceObject* sourceObject)
{
    // A resource of another kind is treated like null and gives the default waveform.
    auto* source = sourceObject && sourceObject->GetKind() == kResourceSingleCycleWaveform
                       ? static_cast<CSingleCycleWaveform*>(sourceObject)
                       : nullptr;
    m_Source = source;
    // Copying onto itself would delete the very frames it is about to copy.
    if (source == this)
        return;
    if (source)
    {
        // Just the first frame is taken, so a copied multisample becomes a single cycle. It is
        // duplicated before the old frames are freed, in case the source borrows one of them.
        CWaveform* copy = source->m_FrameCount > 0 && source->m_Frames[0] ? new CWaveform(*source->m_Frames[0]) : nullptr;
        FreeOwnedFrames();
        if (copy)
            SetOwnedFrame(copy);
        m_HarmonicBalance = source->m_HarmonicBalance;
        m_FilterAmount = source->m_FilterAmount;
        m_FilterShift = source->m_FilterShift;
        m_FilterGain = source->m_FilterGain;
        m_FilterBypass = source->m_FilterBypass;
        m_EditorSize = source->m_EditorSize;
        m_TiedSegments = source->m_TiedSegments;
        m_QuantizeX = source->m_QuantizeX;
        m_QuantizeY = source->m_QuantizeY;
        m_SampleRate = source->m_SampleRate;
        m_BandStep = source->m_BandStep;
        m_InverseSampleRate = 1.0f / m_SampleRate;
        m_InverseBandStep = 1.0f / m_BandStep;
        m_CycleLength = 2048;
        m_LevelCount = 132.0f / m_BandStep;
        m_LevelCountInt = static_cast<int32_t>(m_LevelCount);
        StrCopy(m_Name, source->m_Name, 63);
        if (!m_StoredInLibrary)
            StrAppend(m_Name, "-Edit", 63);
        // Comes before the filter data is copied, because it creates the line or curve that the
        // data goes into.
        SetFilterMode(source->m_FilterMode);
        if (m_FilterMode == 1 && m_FilterLine && source->m_FilterLine)
        {
            m_FilterLine->SetPoints(source->m_FilterLine->GetPoints());
            m_FilterLine->SetMode(source->m_FilterLine->GetMode());
        }
        else if (m_FilterMode == 0 && m_FilterCurve && source->m_FilterCurve)
            std::memcpy(m_FilterCurve, source->m_FilterCurve, 1025 * sizeof(float));
    }
    else
    {
        // Without a source everything that shapes the sound returns to its default and no frame is
        // left; EnsureFrame or LoadFrames can supply one.
        FreeOwnedFrames();
        m_HarmonicBalance = 0.5f;
        m_FilterAmount = 1.0f;
        m_FilterShift = 0.5f;
        m_FilterGain = 0.5f;
        m_EditorSize = 3;
        m_FilterBypass = 1;
        m_TiedSegments = 1;
        m_SampleRate = 44100.0f;
        m_InverseSampleRate = 1.0f / 44100.0f;
        m_BandStep = 3.0f;
        m_InverseBandStep = 1.0f / 3.0f;
        m_CycleLength = 2048;
        m_LevelCount = 44.0f;
        m_LevelCountInt = 44;
        StrCopy(m_Name, "Custom Waveform", 63);
        SetFilterMode(1);
    }
    UpdateFromFrames();
}

// Compares frames, spans and filter settings. The name and the editor's grid, size and tie
// settings are left out, so changing one of those does not count as a difference.
bool CSingleCycleWaveform::Differs(CResourceObject* otherObject)
{
    if (!otherObject || otherObject->GetKind() != m_Kind)
        return true;
    auto* other = static_cast<CSingleCycleWaveform*>(otherObject);
    if (other->m_FrameCount != m_FrameCount || other->m_HarmonicBalance != m_HarmonicBalance ||
        other->m_FilterAmount != m_FilterAmount || other->m_FilterShift != m_FilterShift ||
        other->m_FilterGain != m_FilterGain || other->m_FilterBypass != m_FilterBypass)
        return true;
    if (m_FilterLine && other->m_FilterLine && m_FilterLine->Differs(*other->m_FilterLine))
        return true;
    for (int32_t i = 0; i < m_FrameCount; ++i)
    {
        if (m_FrameSpans[i] != other->m_FrameSpans[i])
            return true;
        const CWaveform* a = m_Frames[i];
        const CWaveform* b = other->m_Frames[i];
        // The null comparison comes first, so b is known to be non-null when a is dereferenced.
        if ((a == nullptr) != (b == nullptr) || (a && a->Differs(*b)))
            return true;
    }
    return false;
}

// Adds up the frame hashes, each mixed with index times span and shifted by the index, so the
// order of frames matters. Frame 0 contributes its hash unchanged, which makes the hash of a
// one-frame waveform equal to that of its frame. Frame 1 with span 24 adds (h + 24) << 1.
void CSingleCycleWaveform::UpdateHash()
{
    uint64_t hash = 0;
    for (int32_t i = 0; i < m_FrameCount; ++i)
    {
        const uint64_t h = m_Frames[i] ? m_Frames[i]->GetContentHash() : 0;
        hash += (h + static_cast<uint64_t>(static_cast<int64_t>(i) * m_FrameSpans[i])) << (i % 32);
    }
    m_ContentHash = hash;
}

// Refreshes the values derived from frames, sample rate and folder; those have to be final when it
// is called. The tables are not rebuilt here.
void CSingleCycleWaveform::UpdateFromFrames()
{
    ComputeBaseNote();
    m_Category = Library() ? Library()->GetWaveformFolderIndex(m_Folder) : -1;
    UpdateHash();
}

void CSingleCycleWaveform::EnsureFrame()
{
    if (m_FrameCount == 0)
        SetOwnedFrame(new CWaveform(Library(), nullptr));
}

// With no frame yet it takes a full copy; otherwise it replaces the audio of frame 0 and leaves
// further frames alone. The waveform's hash and tables stay as they were until UpdateFromFrames
// and a build run.
void CSingleCycleWaveform::SetFrameFromWaveform(CWaveform* frame)
{
    if (!frame)
        return;
    if (m_FrameCount == 0)
        SetOwnedFrame(new CWaveform(*frame));
    else if (m_Frames[0])
        m_Frames[0]->SetFromBuffer(frame->GetAudioBuffer());
}

// ---- Life cycle -------------------------------------------------------------------------------

void CSingleCycleWaveform::LoadFrames()
{
    // The file is read just while there are no frames, so a second call does not replace edited
    // ones. A path has priority over an archive entry, and a stream that fails to open leaves the
    // waveform without frames.
    if (m_FrameCount == 0)
    {
        std::unique_ptr<CMyStream> stream;
        if (m_Path[0])
            stream.reset(OpenFileStreamForReading(m_Path));
        else if (m_ArchiveEntry)
            stream.reset(OpenArchiveEntryStream(m_ArchiveEntry));
        if (stream && stream->IsOpen())
            ReadFromStream(stream.get());
    }
    for (int32_t i = 0; i < m_FrameCount; ++i)
        if (m_Frames[i])
            m_Frames[i]->Load();
}

// Brings in the frames but builds no tables; that is left to Prepare.
void CSingleCycleWaveform::Load()
{
    if (m_Loaded)
        return;
    LoadFrames();
    m_Loaded = 1;
}

void CSingleCycleWaveform::Prepare(bool inBackground)
{
    if (inBackground)
    {
        // The worker builds from what this thread has just made of the waveform.
        if (Library())
        {
            // m_BuildCopy may be in use by a worker, so it is replaced under the lock.
            CLockScope guard(Library()->GetLock());
            TakeBuildCopy();
        }
        CMessageQueue* queue = Library() ? Library()->GetWorkerQueue() : nullptr;
        // The message holds the waveform until its job has run (a dropped one gives it back).
        HoldForJob();
        if (queue && queue->PostWaveformRebuild(this, [](void* w) {
                static_cast<CSingleCycleWaveform*>(w)->ReleaseJobHold();
            }))
            return;
        // A queue that does not take the job gives the hold back through the callback above.
        // Releasing it here as well would drop it twice, so this covers just the case without a
        // queue.
        if (!queue)
            ReleaseJobHold();
        // No worker to take the job: build the current set here.
        RebuildTables(71);
        return;
    }
    // The versions stand for the two sides of the limit at 48: the first call builds the earlier
    // set, the second the current one.
    BuildBandTables(48);
    BuildBandTables(71);
}

// Drops the tables and keeps the frames, so a later Load is cheap. Prepare has to run again before
// the waveform sounds.
void CSingleCycleWaveform::Unload()
{
    if (!m_Loaded)
        return;
    RetireTables();
    m_Loaded = 0;
}

void CSingleCycleWaveform::Reload()
{
    Unload();
    Load();
    // Tables are rebuilt at once just for a waveform somebody holds; others wait for their next
    // Prepare.
    if (m_ReferenceCount > 0)
        Prepare(false);
}

bool CSingleCycleWaveform::WriteToStream(CMyStream* stream)
{
    // A file stream is closed after writing, so its bytes are on disk before the checksum
    // is stamped over them.
    CWaveformFile file(this, false);
    file.Write(stream, stream && stream->GetKind() == kStreamKindFile, true);
    return true;
}

bool CSingleCycleWaveform::ReadFromStream(CMyStream* stream)
{
    CWaveformFile file(this, true);
    file.Read(stream, false, false);
    return true;
}

// ---- Tables -----------------------------------------------------------------------------------

const float* CSingleCycleWaveform::GetBandTables(int32_t presetVersion) const
{
    // Acquire ordering lets the reader see the finished table contents along with the pointer.
    const float* set = presetVersion <= 48 ? m_EarlierTables.load(std::memory_order_acquire)
                                           : m_CurrentTables.load(std::memory_order_acquire);
    return set ? set : g_ZeroTable;
}

float CSingleCycleWaveform::GetOutputGain(bool unity) const
{
    // Indices up to 4 play at 0.707, about 3 dB lower, unless unity is asked for.
    return unity || m_Index > 4 ? 1.0f : 0.707f;
}

void CSingleCycleWaveform::FillFilterCurve(float* out, float shift, float gain) const
{
    FillFilterCurve(m_FilterMode, m_FilterLine, m_FilterCurve, out, shift, gain);
}

// Writes 1025 linear gains, one per bin from 0 to 1024. It works on its arguments alone, so a
// build can pass its copies while the member version passes the live filter. A missing line or
// curve gives a gain of 1 everywhere.
void CSingleCycleWaveform::FillFilterCurve(int32_t mode, const CLine* line, const float* curve, float* out,
                                           float shift, float gain)
{
    if (mode == 1)
    {
        if (line)
            line->Render(out, 1025, -100.0f, 20.0f, true, true, shift, gain);
        else
            std::fill(out, out + 1025, 1.0f);
        return;
    }
    if (!curve)
    {
        std::fill(out, out + 1025, 1.0f);
        return;
    }
    const int32_t offset = CLine::LogShiftOffset(1024, shift);
    const int32_t* P = CLine::LogPositions(1024);
    for (int32_t i = 1; i <= 1024; ++i)
    {
        // Positions have ten fractional bits: e = 1536 gives j = 1 and t = 512, halfway between
        // curve[1] and curve[2]. The clamp holds shifted positions on the curve.
        const int32_t e = std::clamp(P[i - 1] + offset, 0, 1048576);
        const int32_t j = e >> 10;
        const int32_t t = e & 1023;
        // At the upper clamp j is 1024, and reading curve[j + 1] would pass the end of the array.
        // Interpolation is done in dB and converted afterwards, so -20 dB becomes 0.1.
        const float dB = j >= 1024 ? curve[1024] : curve[j] + (curve[j + 1] - curve[j]) * t / 1024.0f;
        out[i] = std::pow(10.0f, dB / 20.0f);
    }
    // Bin 0 has no place on a logarithmic axis and takes the gain of bin 1.
    out[0] = out[1];
}

// The caller holds the library lock. The copy is filled in a local object and moved into place at
// the end, replacing any earlier one.
void CSingleCycleWaveform::TakeBuildCopy()
{
    auto copy = std::make_unique<SBuildCopy>();
    copy->filterMode = m_FilterMode;
    if (m_FilterLine)
        copy->filterLine = std::make_unique<CLine>(*m_FilterLine);
    if (m_FilterCurve)
        copy->filterCurve.assign(m_FilterCurve, m_FilterCurve + 1025);
    copy->amount = m_FilterAmount;
    copy->shift = m_FilterShift;
    copy->gain = m_FilterGain;
    copy->balance = m_HarmonicBalance;
    copy->bypass = m_FilterBypass != 0;
    copy->fixedNote = m_Index == 0 && strcasecmp(m_Name, "Sine") == 0;
    copy->bandStep = m_BandStep;
    copy->levelCount = m_LevelCount;
    // One spectrum buffer is kept back, because BuildFromCopy uses number 0 as scratch and puts
    // frame i into number i + 1.
    copy->frameCount = std::min(m_FrameCount, CWaveTableManager::kSpectrumBufferCount - 1);
    std::copy(m_FrameSpans, m_FrameSpans + kMaxFrames, copy->frameSpans);
    // Filled with zeros, so a null frame or one without a cycle is built as silence.
    copy->cycles.assign(size_t(copy->frameCount) * 2048, 0.0f);
    for (int32_t i = 0; i < copy->frameCount; ++i)
        if (m_Frames[i])
        {
            m_Frames[i]->Render();
            if (const float* c = m_Frames[i]->GetCycle(0))
                std::copy(c, c + 2048, copy->cycles.begin() + std::ptrdiff_t(i) * 2048);
        }
    m_BuildCopy = std::move(copy);
}

// Takes a fresh copy each time. BuildFromCopy takes the same lock again, so the lock must allow
// nested locking by one thread.
void CSingleCycleWaveform::BuildBandTables(int32_t presetVersion)
{
    if (!Library())
        return;
    CLockScope guard(Library()->GetLock());
    TakeBuildCopy();
    BuildFromCopy(presetVersion);
}

void CSingleCycleWaveform::RebuildTables(int presetVersion)
{
    if (!Library())
        return;
    CLockScope guard(Library()->GetLock());
    // Normally Prepare has left a copy; one is made here just when none was ever taken.
    if (!m_BuildCopy)
        TakeBuildCopy();
    BuildFromCopy(presetVersion);
}

void CSingleCycleWaveform::BuildFromCopy(int32_t presetVersion)
{
    if (!Library() || !Library()->GetFFT() || !Library()->GetCyclicResampler() || !m_BuildCopy)
        return;
    // One builder at a time uses the library's work buffers, FFT and resampler.
    CLockScope guard(Library()->GetLock());
    const SBuildCopy& c = *m_BuildCopy;
    const float* filterCurve = c.filterCurve.empty() ? nullptr : c.filterCurve.data();

    // The two sets differ in cutoff factor, in the K passed to the band limiter and in how the
    // slope changes per level. The current slope goes from -6 at level 0 to -39 at level 44, while
    // the earlier one stays at -6.
    const bool current = presetVersion > 48;
    const float J = current ? 0.85f : 0.9f;
    const float K = current ? -130.0f : -120.0f;
    const float L = current ? -0.75f : 0.0f;
    float* set = AllocateBandTableSet(Library()->GetBandTableSize());
    if (!set)
        return;

    const int32_t step = static_cast<int32_t>(c.bandStep);
    // N is the last level, not a count; the clamp keeps it inside the band buffers and level
    // tables.
    const int32_t N = std::clamp(static_cast<int32_t>(c.levelCount), 0, CWaveTableManager::kBandLevelCount - 1);
    // Settings from 0 to 1 become a shift of -64 to 63 and, below, a gain of -20 to 20 dB with 0.5
    // as 0 dB.
    const float S = c.shift * 127.0f - 64.0f;
    const float G = c.gain * 40.0f - 20.0f;
    const float A = c.amount;
    const float B = c.balance;
    const bool bypass = c.bypass;
    const bool fixedNote = c.fixedNote;

    CFFT& fft = *Library()->GetFFT();
    float** spectra = Library()->GetSpectrumBuffers();
    float** bands = Library()->GetBandBuffers();
    CCyclicResampler& resampler = *Library()->GetCyclicResampler();
    float filterGains[1025];

    const float* gains = nullptr;
    // At full amount the filter is the same for every level, so its gains are computed once. Null
    // gains mean no filter, which is also the case for multisamples.
    if (c.frameCount == 1 && !bypass && A == 1.0f)
    {
        FillFilterCurve(c.filterMode, c.filterLine.get(), filterCurve, filterGains, S, G);
        gains = filterGains;
    }

    const int32_t frames = c.frameCount;
    for (int32_t i = 0; i < frames; ++i)
    {
        const float* cycle = c.cycles.data() + std::ptrdiff_t(i) * 2048;
        float* spectrum = spectra[i + 1];
        fft.Forward(cycle, spectrum);
        // A balance of 0.5 changes nothing; 0.75 gives even harmonics 1.5 and odd ones 0.5. The
        // loop starts at 2, so the fundamental keeps its level.
        if (2.0f * B != 1.0f)
        {
            const float even = 2.0f * B, odd = 2.0f * (1.0f - B);
            for (int32_t k = 2; k <= 1023; ++k)
            {
                const float g = (k & 1) ? odd : even;
                spectrum[2 * k] *= g;
                spectrum[2 * k + 1] *= g;
            }
        }
    }

    float* scratch = spectra[0];
    if (frames > 1)
    {
        // Every frame takes frame 0's phases, so crossfaded frames never cancel.
        const float* first = spectra[1];
        for (int32_t k = 0; k < 1024; ++k)
        {
            // Keeps just the direction of each bin: (3, 4) becomes (0.6, 0.8), and a frame with
            // magnitude 10 there becomes (6, 8). A bin that is nearly zero has no usable phase and
            // is set to zero.
            const float re = first[2 * k], im = first[2 * k + 1];
            const float magnitude = std::sqrt(re * re + im * im);
            scratch[2 * k] = magnitude > 1e-10f ? re / magnitude : 0.0f;
            scratch[2 * k + 1] = magnitude > 1e-10f ? im / magnitude : 0.0f;
        }
        for (int32_t i = 1; i < frames; ++i)
        {
            float* s = spectra[i + 1];
            for (int32_t k = 0; k < 1024; ++k)
            {
                const float magnitude = std::sqrt(s[2 * k] * s[2 * k] + s[2 * k + 1] * s[2 * k + 1]);
                s[2 * k] = magnitude * scratch[2 * k];
                s[2 * k + 1] = magnitude * scratch[2 * k + 1];
            }
        }
    }

    int32_t note = 0;
    float slope = -6.0f;
    for (int32_t l = 0; l <= N; ++l)
    {
        // Each octave halves the cutoff: with a step of 3, level 4 has half the cutoff of level 0.
        const float cutoff = std::pow(2.0f, -static_cast<float>(l * step) / 12.0f) * J;
        int32_t a = 0, b = 0;
        float wa = 0.0f, wb = 0.0f;
        if (frames > 0)
            GetFrameSegment(note, frames, c.frameSpans, &a, &b, &wa, &wb);
        const float* spectrum;
        // A level that falls wholly on one frame uses that spectrum directly. Otherwise the two
        // frames are mixed in scratch, whose phase data is no longer needed by now.
        if (wa == 1.0f && wb == 0.0f)
            spectrum = spectra[a + 1];
        else
        {
            const float* sa = spectra[a + 1];
            const float* sb = spectra[b + 1];
            for (int32_t k = 0; k < 2048; ++k)
                scratch[k] = wa * sa[k] + wb * sb[k];
            scratch[2048] = scratch[2049] = 0.0f;
            spectra[a + 1][2048] = spectra[a + 1][2049] = 0.0f;
            spectra[b + 1][2048] = spectra[b + 1][2049] = 0.0f;
            spectrum = scratch;
        }
        if (c.frameCount == 1 && !bypass && A < 1.0f)
        {
            // Below full amount the shift falls with the level. With amount 0.5, step 3 and S =
            // 10, level 8 gets 10 - 0.5 x 24 = -2.
            const float t = S - (1.0f - A) * static_cast<float>(l * step);
            if (t != 0.0f)
            {
                FillFilterCurve(c.filterMode, c.filterLine.get(), filterCurve, filterGains, t, G);
                gains = filterGains;
            }
        }
        fft.ApplyBandLimit(spectrum, bands[l], cutoff, slope, K, gains, current);
        // Repeats the start of the cycle after its end, so reads slightly past sample 2047
        // continue smoothly.
        std::memcpy(bands[l] + 2048, bands[l], 4 * sizeof(float));
        slope += L;
        // With fixedNote every level takes its frames as for note 0.
        if (!fixedNote)
            note += step;
    }

    // A second pass, because level l also needs the finished cycle of level l + 1. The top level
    // is paired with itself, so its slopes are zero.
    for (int32_t l = 0; l <= N; ++l)
    {
        const int32_t n = BandLevelLength[l];
        float* level = set + BandLevelOffset[l];
        const int32_t next = l < N ? l + 1 : N;
        resampler.Resample(bands[l], level, 2048, n, 2);
        resampler.Resample(bands[next], level + 1, 2048, n, 2);
        // Four wrapped pairs follow the n pairs of a level. They are copied before the
        // subtraction, which then covers them too.
        std::memcpy(level + 2 * n, level, 8 * sizeof(float));
        // Turns the next level's value into a difference: 0.5 here and 0.3 above are stored as 0.5
        // and -0.2, so halfway between levels a reader gets 0.5 - 0.1 = 0.4.
        for (int32_t k = 0; k < n + 4; ++k)
            level[2 * k + 1] -= level[2 * k];
    }

    // Done last, when the set is complete; until then readers keep the previous one.
    PublishBandTableSet(current ? m_CurrentTables : m_EarlierTables, set);
}
