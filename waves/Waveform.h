// One wave of the waveform library: a 2048-sample cycle (or a run of cycles) read from a
// wave file, generated from a basic shape, or drawn as a line. The raw material of
// single-cycle waveforms and wavetables.
#pragma once
#include <cstdint>

class CAudioBuffer;
class CLine;
class CMyStreamReader;
class CWaveTableManager;
struct SArchiveEntry;

enum EWaveShapeType : int32_t
{
    kShapeSampled = 0,
    kShapeLine = 1,
};

enum EGeneratorShape : int32_t
{
    kGeneratorNone = -1,
    kGeneratorSine = 0,
    kGeneratorTriangle = 1,
    kGeneratorSquare = 2,
    kGeneratorSawUp = 3,
    kGeneratorSawDown = 4,
};

// Fills samples 0 .. n - 1 with a generator shape and sample n (a guard) with sample 0.
void GenerateShape(int32_t shape, float* out, int32_t n);

class CWaveform
{
public:
    // A wave file of the library, not yet loaded.
    CWaveform(const char* name, const char* folder, CWaveTableManager* library, const char* path, uint64_t key,
              int32_t length, int32_t sampleRate, int32_t channelCount);
    // An archive member, not yet loaded.
    CWaveform(const char* name, const char* folder, CWaveTableManager* library, SArchiveEntry* entry, uint64_t key,
              int32_t length, int32_t sampleRate, int32_t channelCount);
    // A generated shape; excluded waves are rendered at once.
    CWaveform(const char* name, const char* folder, CWaveTableManager* library, int32_t shapeType,
              int32_t generatorShape, int32_t length, bool excluded);
    // A loaded 2048-sample copy of another wave (no name, folder or path).
    explicit CWaveform(const CWaveform& other);
    // A loaded sampled wave holding a copy of 2048 samples (silence for null).
    CWaveform(CWaveTableManager* library, const float* samples);
    // The editor's random drawn wave (not rendered yet).
    CWaveform(int32_t minimumCount, int32_t maximumCount, int32_t minimumShape, int32_t maximumShape, bool tied,
              int32_t lineMode, int32_t quantizeX, int32_t quantizeY, CAudioBuffer* buffer);
    ~CWaveform();
    CWaveform& operator=(const CWaveform&) = delete;

    void Load();
    void Render();
    bool Differs(const CWaveform& other) const;
    // Takes a mono cycle of at most 4095 samples, resampled to 2048 when needed.
    void SetFromBuffer(CAudioBuffer* buffer);
    void SetSamples(const float* samples);
    // 2048 16-bit samples from a stream.
    void ReadSamples(CMyStreamReader* reader);
    void SetShapeType(int32_t type, bool withDefaultLine);
    void UpdateLineHash();

    const char* GetName() const { return m_Name; }
    const char* GetFolder() const { return m_Folder; }
    uint64_t GetContentHash() const { return m_ContentHash; }
    int32_t GetShapeType() const { return m_ShapeType; }
    int32_t GetGeneratorShape() const { return m_GeneratorShape; }
    int32_t GetCategory() const { return m_Category; }
    int32_t GetSampleRate() const { return m_SampleRate; }
    int32_t GetLength() const { return m_Length; }
    int32_t GetChannelCount() const { return m_ChannelCount; }
    int32_t GetBandStep() const { return m_BandStep; }
    CAudioBuffer* GetAudioBuffer() const { return m_Audio; }
    CLine* GetLine() const { return m_Line; }
    const char* GetPath() const { return m_Path; }
    SArchiveEntry* GetArchiveEntry() const { return m_ArchiveEntry; }
    bool IsExcluded() const { return m_Excluded != 0; }
    bool IsFactory() const { return m_Factory != 0; }
    bool IsAutomaticCycle() const { return m_AutomaticCycle != 0; }
    bool IsLoaded() const { return m_Loaded != 0; }
    int32_t GetRootNote(bool preferName) const;
    // Whole 2048-sample cycles held (counted in frames, whatever the channel count).
    int32_t GetFrameCount() const;
    // Start of cycle i (clamped to the cycles held); null without audio.
    float* GetCycle(int32_t index) const;
    void SetLineMode(int32_t mode);
    int32_t GetLineMode() const;

private:
    void InitFromName(const char* name, const char* folder);
    void ReadSoundFile(CAudioBuffer* fileBuffer);
    void CreateBuffer(int32_t length);
    void SetBuffer(CAudioBuffer* buffer);
    void ResampleCycleInto(const float* source, int32_t count);

    char m_Name[64] = {};
    char m_Folder[256] = {};
    int32_t m_BandStep = 3;
    uint64_t m_ContentHash = 0;
    int32_t m_ShapeType = kShapeSampled;
    int32_t m_GeneratorShape = kGeneratorNone;
    int32_t m_Category = -1;
    int32_t m_Length = 2048;
    int32_t m_ChannelCount = 1;
    int32_t m_SampleRate = 44100;
    int32_t m_RootNote = 0;
    int32_t m_SecondRootNote = 0;
    uint8_t m_AutomaticCycle = 0;
    uint8_t m_Loaded = 0;
    uint8_t m_Excluded = 0;
    uint8_t m_Factory = 0;
    char m_Path[512] = {};
    CAudioBuffer* m_Audio = nullptr;
    SArchiveEntry* m_ArchiveEntry = nullptr;
    CLine* m_Line = nullptr;
    CWaveTableManager* m_Library = nullptr;
};
