// One drum pattern of the master sequencer in portable form: its name, step count and rate,
// and per part (a layer whose sequencer plays a drum part) the layer's identity and its 32
// steps. It is what the editor copies, pastes and duplicates, and the content of a drum
// pattern file (".vldp").
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

class CChunkInstance;
class CMasterChunkInstance;
class CMidiSynthEngine;
class CMyStream;
struct SDrumMap;

#pragma pack(push, 1)
struct SDrumPatternPart
{
    char name[31];      // the layer's name, zero-padded
    uint8_t terminator; // 0
    uint8_t mute;       // the layer's "bp"
    uint8_t solo;       // the layer's "solo"
    uint8_t velocity;   // the sequencer's "vl", 0-127
    uint8_t partIndex;  // the layer's index in the preset
    uint8_t triggerKey; // the sequencer's "cn" (key = value + 23)
    uint8_t rootNote;   // the sequencer's "rn" (note = value + 23)
};

struct SDrumPatternSteps
{
    uint8_t lowestKey;  // the pattern's "sn"
    uint8_t highestKey; // the pattern's "en"
    uint8_t hits[32];       // trigger chance x 127: 0 no hit, 127 always
    uint8_t velocities[32]; // velocity x 127
    uint8_t lengths[32];    // length index 0-10
};
#pragma pack(pop)
static_assert(sizeof(SDrumPatternPart) == 38, "part record as stored");
static_assert(sizeof(SDrumPatternSteps) == 98, "step block as stored");

class CDrumPattern
{
public:
    static constexpr int kSteps = 32;
    static constexpr uint32_t kFileVersion = 1;

    CDrumPattern();
    ~CDrumPattern();
    CDrumPattern(const CDrumPattern&) = delete;
    CDrumPattern& operator=(const CDrumPattern&) = delete;

    void Clear();
    // Pattern patternIndex of every layer (layers without it are skipped).
    void ReadFromLayers(CMasterChunkInstance* root, int patternIndex);
    // Into pattern patternIndex of the drum-part layers named by the parts, under the tree lock.
    void ApplyToLayers(CMasterChunkInstance* root, int patternIndex, bool setKeyRange);
    // A whole drum map played from one sequencer node in drum-part mode; nothing otherwise.
    // The engine's drum map is the one the node's "dk" names.
    void ReadFromDrumMap(CChunkInstance* sequencerNode, const CMidiSynthEngine* engine);
    void ReadFromDrumMap(CChunkInstance* sequencerNode, const SDrumMap* map);
    // The file form. Read fails, leaving the pattern as it was, unless the header and every record were read.
    bool Read(CMyStream* stream);
    bool Write(CMyStream* stream) const;

    void SetName(const char* text);
    const char* GetName() const { return m_name; }
    int GetLastStep() const { return m_lastStep; }
    int GetRate() const { return m_rate; }
    int GetPartCount() const { return static_cast<int>(m_parts.size()); }
    SDrumPatternPart* GetPart(int index) const;
    SDrumPatternSteps* GetStepBlock(int index) const;
    int FindPartIndex(const char* name) const;
    SDrumPatternPart* FindPart(const char* name) const;

private:
    void AppendPart(const SDrumPatternPart& part, const SDrumPatternSteps& steps);

    char m_name[32] = {};
    uint8_t m_lastStep = 7;
    uint8_t m_rate = 5;
    std::vector<std::unique_ptr<SDrumPatternPart>> m_parts;
    std::vector<std::unique_ptr<SDrumPatternSteps>> m_steps;
};

// The process-wide pattern clipboard, created on first copy and kept to the end.
bool CopyDrumPatternToClipboard(CMasterChunkInstance* root, int patternIndex);
bool PasteDrumPatternFromClipboard(CMasterChunkInstance* root, int patternIndex);
bool HasDrumPatternClipboard();
