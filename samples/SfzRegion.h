// One level of an sfz sample map: a region that plays one sample over a range of keys and
// velocities. Groups and the map's global level extend it, so every level stores the same
// opcode values the same way and a child starts from its parent's values.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "foundation/Sortable.h"
#include "samples/DynamicObject.h"
#include "samples/SfzOpcodes.h"

class CMyArchive;
class CSampleData;
class CSearchPathList;
class CSfzFile;
class CSfzGroup;
class CSfzRegion;
class CStreamingFile;
class CTextBuffer;
class IResourceLibrary;
struct SArchiveEntry;

// What a sample map needs from the wave-resource library above it; the library implements it.
class ISfzSampleLibrary
{
public:
    virtual ~ISfzSampleLibrary() = default;
    // The library the map's resources belong to.
    virtual IResourceLibrary* GetSfzWaveTableManager() = 0;
    // The silent sample a region plays when its own is missing; never referenced or released.
    virtual CSampleData* GetSfzPlaceholderSample() = 0;
    // The region a note gets when no region of a map plays it.
    virtual CSfzRegion* GetSfzPlaceholderRegion() = 0;
    // The library's sample of a file path; null when it has none.
    virtual CSampleData* FindSfzSample(const char* path) = 0;
    // The library's sample of an archive member; null when none.
    virtual CSampleData* FindSfzArchiveSample(const SArchiveEntry* entry) = 0;
    virtual CSearchPathList* GetSfzSampleSearchPaths() = 0;
};

// The regions of a map that take turns: one set per set key.
class CSfzRoundRobinSet
{
public:
    CSfzRoundRobinSet(int32_t type, uint32_t key, uint32_t seed);

    void Add(CSfzRegion* region);
    void Remove(CSfzRegion* region);
    // Length = the largest member position; every member's "seq_length" follows it.
    void UpdateLength();
    // The next position: the next in turn, or for random sets a different random one.
    void Advance();

    int32_t GetType() const { return m_type; }
    void SetType(int32_t type) { m_type = type; }
    int32_t GetPosition() const { return m_position.load(std::memory_order_relaxed); }
    int32_t GetLength() const { return m_length; }
    uint32_t GetKey() const { return m_key; }
    int32_t GetMemberCount() const { return static_cast<int32_t>(m_members.size()); }
    CSfzRegion* GetMember(int32_t index) const { return m_members[static_cast<size_t>(index)]; }

private:
    int32_t m_type;
    std::atomic<int32_t> m_position {1};
    uint32_t m_state;
    uint32_t m_key;
    int32_t m_length = 1;
    std::vector<CSfzRegion*> m_members;
};

class CSfzRegion : public CDynamicObject, public CSortable
{
public:
    // Streaming geometry: frames per block and blocks per reader.
    static int32_t s_StreamingBlockFrames;
    static int32_t s_StreamingBufferCount;

    // No parent, no source: loop points -1.
    CSfzRegion();
    // A copy of a region, its markers included; no streaming, not active, ready.
    CSfzRegion(const CSfzRegion& source);
    // Under a parent of a named schema ("region", "group", "global"), inheriting its values.
    CSfzRegion(CSfzRegion* parent, const char* schemaName);
    ~CSfzRegion() override;
    CSfzRegion& operator=(const CSfzRegion&) = delete;

    // Text entry of the parser and the editor; integer lists replace the old list.
    bool SetPropertyFromText(const char* name, const char* text, bool notify) override;
    const char* GetTextValue(int index) override;
    std::vector<int32_t>* GetListValue(int index) override;
    int32_t GetIntValue(int index) override;
    float GetFloatValue(int index) override;
    bool SetTextValue(int index, const char* text, bool notify) override;
    bool SetListValue(int index, const std::vector<int32_t>& list, bool notify) override;
    bool SetIntValue(int index, int32_t value, bool notify) override;
    bool SetFloatValue(int index, float value, bool notify) override;
    bool SetListItem(int index, int item, int32_t value, bool notify) override;
    // Inserts a marker in order; the position is given by InsertSliceMarker.
    bool InsertListItem(int index, int item, int32_t value, bool notify) override;
    bool RemoveListItem(int index, int item, bool notify) override;
    int Compare(const CSortable* other) const override;

    virtual void Prepare();
    virtual const char* GetMapPath();
    virtual CMyArchive* GetMapArchive();
    // The playing mark: set by the audio thread, read by the editor without a lock.
    virtual bool IsActive() { return m_active.load(std::memory_order_relaxed) != 0; }
    virtual void SetActive(bool active, bool /*recurse*/) { m_active.store(active ? 1 : 0, std::memory_order_relaxed); }
    virtual void SetParent(CSfzRegion* parent, bool inherit);
    virtual void Write(CTextBuffer* text);
    virtual void WriteOpcodes(CTextBuffer* text);
    virtual void WriteChildren(CTextBuffer*) {}
    virtual void PropagateText(int, const char*) {}
    virtual void PropagateInt(int, int32_t) {}
    virtual void PropagateFloat(int, float) {}

    // Binding of the sample: by name against the group's default path, or directly.
    void SetSampleName(const char* name);
    void BindSample(CSampleData* sample);
    // Binds a sample the caller already holds, as found under its own path.
    void BindFoundSample(CSampleData* sample);
    bool HasSample() const;
    void AcquireSample();
    void ReleaseSample();

    void MoveToGroup(CSfzGroup* group);
    // The region's sample as a WAV file; false when nothing was written.
    bool ExportSampleAsWav(const char* path, bool crop, bool halveRate, bool limitBits, bool writeLoop,
                           bool writeSliceCues, bool writeInfo);

    // Position of a new marker (see InsertListItem).
    int32_t InsertSliceMarker(int32_t frame, bool notify);
    void RecomputeSliceMarkers();
    void UpdateGain();

    // Values.
    int32_t GetLevel() const { return m_level; }
    CSampleData* GetSampleData() const { return m_sample; }
    bool IsSampleFound() const { return m_sampleFound != 0; }
    bool IsPrepared() const { return m_prepared != 0; }
    CSfzRegion* GetParent() const { return m_parent; }
    const char* GetLabel() const { return m_label; }
    const char* GetSampleName() const { return m_sampleName; }
    const char* GetResolvedSamplePath() const { return m_resolvedPath; }
    float GetSampleRate() const { return m_sampleRate; }
    int32_t GetGroupOffMode() const { return m_groupOffMode; }
    CSfzRoundRobinSet* GetRoundRobinSet() const { return m_roundRobinSet; }
    void SetRoundRobinSet(CSfzRoundRobinSet* set) { m_roundRobinSet = set; }
    const std::vector<int32_t>& GetSliceMarkers() const { return m_sliceMarkers; }
    bool IsStreaming() const { return m_readerCount > 0; }
    CSfzRegion* GetOwningGroup() { return m_level == kSfzLevelRegion ? m_parent : this; }
    // The nearest global level above or at this one; null when none.
    CSfzFile* GetRoot();

    int32_t GetDiskStreaming() const { return m_i[kSfzDiskStreaming]; }
    int32_t GetQuality() const { return m_i[kSfzQuality]; }
    int32_t GetDirection() const { return m_readerCount > 0 ? 0 : m_i[kSfzDirection]; }
    int32_t GetTrigger() const { return m_i[kSfzTrigger]; }
    int32_t GetOffset() const { return m_i[kSfzOffset]; }
    int32_t GetEnd() const { return m_i[kSfzEnd]; }
    int32_t GetFadeIn() const { return m_i[kSfzFadeIn]; }
    int32_t GetFadeOut() const { return m_i[kSfzFadeOut]; }
    int32_t GetPitchKeycenter() const { return m_i[kSfzPitchKeycenter]; }
    int32_t GetPitchKeytrack() const { return m_i[kSfzPitchKeytrack]; }
    float GetRootKey() const { return m_f[kSfzRootKey]; }
    int32_t GetLoKey() const { return m_i[kSfzLoKey]; }
    int32_t GetHiKey() const { return m_i[kSfzHiKey]; }
    int32_t GetSwPrevious() const { return m_swPrevious; }
    int32_t GetLoVel() const { return m_i[kSfzLoVel]; }
    int32_t GetHiVel() const { return m_i[kSfzHiVel]; }
    int32_t GetSeqPosition() const { return m_i[kSfzSeqPosition]; }
    int32_t GetSeqLength() const { return m_i[kSfzSeqLength]; }
    int32_t GetRoundRobinType() const { return m_i[kSfzRoundRobinType]; }
    int32_t GetTune() const { return m_i[kSfzTune]; }
    int32_t GetTranspose() const { return m_i[kSfzTranspose]; }
    float GetPan() const { return m_f[kSfzPan]; }
    float GetVolume() const { return m_f[kSfzVolume]; }
    float GetGain() const { return m_gain; }
    float GetLowVelocityGain() const { return m_lowGain; }
    float GetHighVelocityGain() const { return m_highGain; }
    int32_t GetLoopCrossfadeType() const { return m_i[kSfzLoopCrossfadeType]; }
    int32_t GetLoopCrossfadeLength() const { return m_i[kSfzLoopCrossfadeLength]; }
    int32_t GetLoopMode() const { return m_i[kSfzLoopMode]; }
    int32_t GetLoopType() const { return m_i[kSfzLoopType]; }
    int32_t GetLoopStart() const { return m_i[kSfzLoopStart]; }
    int32_t GetLoopEnd() const { return m_i[kSfzLoopEnd]; }
    int32_t GetLoopCount() const { return m_i[kSfzLoopCount]; }
    int32_t GetCrossfadeValue(int index) const { return m_i[index]; } // kSfzXfKeycurve ... kSfzXfoutHivel
    int32_t GetPlaybackEngine() const { return m_i[kSfzPlaybackEngine]; }
    float GetSliceTempo() const { return m_f[kSfzSliceTempo]; }
    int32_t GetSliceSync() const { return m_i[kSfzSliceSync]; }
    int32_t GetSliceGrid() const { return m_i[kSfzSliceGrid]; }
    int32_t GetSliceMode() const { return m_i[kSfzSliceMode]; }
    int32_t GetSliceSensitivity() const { return m_i[kSfzSliceSensitivity]; }
    int32_t GetSliceTimeSignature() const { return m_i[kSfzSliceTimeSignature]; }
    int32_t GetAmpVeltrack() const { return m_i[kSfzAmpVeltrack]; }
    int32_t GetAmpVelcurve() const { return m_i[kSfzAmpVelcurve]; }
    float GetLoRand() const { return m_f[kSfzLoRand]; }
    float GetHiRand() const { return m_f[kSfzHiRand]; }
    float GetLoBpm() const { return m_f[kSfzLoBpm]; }
    float GetHiBpm() const { return m_f[kSfzHiBpm]; }

    void SetLoKey(int32_t value);
    void SetHiKey(int32_t value);
    void SetKey(int32_t note);
    void SetLoVel(int32_t value);
    void SetHiVel(int32_t value);
    void SetVolume(float value);
    void SetPan(float value) { m_f[kSfzPan] = value; }
    void SetPitchKeycenter(int32_t note);
    void SetRootKey(float value) { m_f[kSfzRootKey] = value; }
    void SetLoopMode(int32_t value) { m_i[kSfzLoopMode] = value; }
    void SetLoopStart(int32_t value) { m_i[kSfzLoopStart] = value; }
    void SetLoopEnd(int32_t value) { m_i[kSfzLoopEnd] = value; }
    void SetLoopCount(int32_t value) { m_i[kSfzLoopCount] = value; }
    void SetOffset(int32_t value) { m_i[kSfzOffset] = value; }
    void SetEnd(int32_t value) { m_i[kSfzEnd] = value; }
    void SetSeqPosition(int32_t value);
    void SetSeqLength(int32_t value) { m_i[kSfzSeqLength] = value; }
    void SetRoundRobinType(int32_t value);
    void SetPlaybackEngine(int32_t value);
    void SetSliceMode(int32_t value);
    void SetSliceTempo(float value);
    void SetSliceGrid(int32_t value);
    void SetSliceSensitivity(int32_t value);
    void SetDiskStreaming(int32_t value);
    void SetAmpVelcurveNormalized(float value);

    // Playback.
    int32_t GetEffectiveLoopMode() const;
    int32_t GetEffectiveFadeIn(float minimumMs) const;
    int32_t GetEffectiveFadeOut(float minimumMs) const;
    int32_t GetLoopCrossfadeFrames() const;
    float GetVelcurveAmount() const { return static_cast<float>(m_i[kSfzAmpVelcurve] + 100) / 200.0f; }
    float GetVelocityGain(float velocity) const;
    float GetKeyRangeCentre() const { return static_cast<float>(m_i[kSfzLoKey] + m_i[kSfzHiKey]) * 0.5f; }
    float GetVelocityRangeCentre() const { return static_cast<float>(m_i[kSfzLoVel] + m_i[kSfzHiVel]) * 0.5f; }
    bool Contains(int32_t key, int32_t velocity) const
    {
        return m_i[kSfzLoKey] <= key && key <= m_i[kSfzHiKey] && m_i[kSfzLoVel] <= velocity &&
               velocity <= m_i[kSfzHiVel];
    }
    int32_t GetSliceCount() const { return static_cast<int32_t>(m_sliceMarkers.size()) + 1; }
    int32_t GetSliceStart(int32_t slice) const;
    int32_t GetSliceEnd(int32_t slice) const;
    // The block the voice of a key plays while streaming, else the sample's frames.
    const float* GetCurrentBlock(int32_t key, const void* voice);
    CStreamingFile* GetStreamingReader(int32_t key) const;
    // A streamed region's loop, kept in memory while it streams (read on the thread that sets the
    // region up): frames [GetStreamedLoopFirst, + GetStreamedLoopFrameCount) of the sample with
    // the crossfade before the loop and some frames after its end, interleaved, followed by
    // zero guard frames; null when the region does not loop or its loop cannot be read.
    // A loop too long to keep whole keeps only its seam: the first GetStreamedLoopSplit frames
    // are the sample's from GetStreamedLoopFirst (the crossfade, the loop start and a few blocks
    // after it), the rest the sample's from GetStreamedLoopSecond (a few blocks and the
    // crossfade before the loop end, then the frames after it); the loop's middle streams.
    const float* GetStreamedLoopFrames() const { return m_streamedLoop.empty() ? nullptr : m_streamedLoop.data(); }
    int32_t GetStreamedLoopFirst() const { return m_streamedLoopFirst; }
    int32_t GetStreamedLoopFrameCount() const { return m_streamedLoopCount; }
    // 0 when the whole loop is kept.
    int32_t GetStreamedLoopSplit() const { return m_streamedLoopSplit; }
    int32_t GetStreamedLoopSecond() const { return m_streamedLoopSecond; }
    // Streamed blocks kept at each side of a seam, beyond the crossfade.
    static constexpr int32_t kStreamedSeamBlocks = 3;
    static constexpr int32_t kStreamedLoopTail = 256;
    static constexpr int32_t kStreamedLoopGuard = 64;
    // The longest span of a streamed loop kept whole in memory (frames); a longer loop keeps its
    // seam and streams the rest.
    static int32_t s_StreamedLoopMaxFrames;
    float GetKeyCentreFrequency() const { return m_keyFrequency; }
    float GetInverseKeyCentreFrequency() const { return m_inverseKeyFrequency; }
    float GetInverseSampleRate() const { return m_inverseSampleRate; }

    // The 32-bit key of the round-robin set this region belongs to (wrapping arithmetic).
    uint32_t GetRoundRobinSetKey();
    // Load state: 1 while the parser fills the object, 2 ready.
    void SetLoadState(int state) { SetState(state); }

protected:
    void InitialiseValues();
    void MarkParentKeyMapStale();
    void StartStreaming();
    void StopStreaming();
    // Reads the loop of a streamed region into memory again (after its loop points changed).
    void LoadStreamedLoop();
    // Loop fix-ups against the bound sample (part of Prepare).
    void FixLoopFromSample();
    void CopyValuesFrom(const CSfzRegion& source);
    bool IsReady() const { return GetState() == 2; }
    // The ancestor (or this) that is a group or the global level and holds the default path.
    CSfzGroup* GetDefaultPathOwner();
    void WriteRegionPart(CTextBuffer* text);

    char m_label[32] = {};
    char m_sampleName[512] = {};
    char m_resolvedPath[512] = {};
    CSfzRegion* m_parent = nullptr;
    CSfzRoundRobinSet* m_roundRobinSet = nullptr;
    CSampleData* m_sample = nullptr;
    uint8_t m_sampleFound = 0;
    uint8_t m_prepared = 0;
    std::atomic<uint8_t> m_active{0};
    float m_keyFrequency = 0.0f;
    float m_inverseKeyFrequency = 0.0f;
    float m_sampleRate = 44100.0f;
    float m_inverseSampleRate = 1.0f / 44100.0f;
    CStreamingFile** m_readers = nullptr;
    int32_t m_readerCount = 0;
    int32_t m_groupOffMode = 1;
    int32_t m_level = kSfzLevelRegion;
    int32_t m_swPrevious = 0;
    float m_gain = 1.0f;
    float m_lowGain = 0.0f;
    float m_highGain = 1.0f;
    // Integer, enumeration and note values by schema position (below 56).
    int32_t m_i[kSfzRegionOpcodeCount] = {};
    // Float values by schema position: rootkey, pan, volume, slice_tempo, lorand ... hibpm.
    float m_f[kSfzRegionOpcodeCount] = {};
    std::vector<int32_t> m_sliceMarkers;
    std::vector<float> m_streamedLoop;
    int32_t m_streamedLoopFirst = 0;
    int32_t m_streamedLoopCount = 0;
    int32_t m_streamedLoopSplit = 0;
    int32_t m_streamedLoopSecond = 0;
};
