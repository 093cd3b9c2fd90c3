// The sfz opcodes the sample maps understand: the "global", "group" and "region" property
// schemas with their positions, the enumeration names, and the line writers of sfz text.
#pragma once
#include <cstdint>

class CPropertySchema;
class CTextBuffer;

// Positions of the opcodes in the schemas; the three schemas share 0 to 55, "group" adds 56 to
// 65 and "global" 56 to 68.
enum ESfzOpcode : int32_t
{
    kSfzLabel = 0,
    kSfzSample = 1,
    kSfzDiskStreaming = 2,
    kSfzQuality = 3,
    kSfzDirection = 4,
    kSfzTrigger = 5,
    kSfzOffset = 6,
    kSfzEnd = 7,
    kSfzFadeIn = 8,
    kSfzFadeOut = 9,
    kSfzPitchKeycenter = 10,
    kSfzPitchKeytrack = 11,
    kSfzRootKey = 12,
    kSfzKey = 13,
    kSfzLoKey = 14,
    kSfzHiKey = 15,
    kSfzLoVel = 16,
    kSfzHiVel = 17,
    kSfzSeqPosition = 18,
    kSfzSeqLength = 19,
    kSfzRoundRobinType = 20,
    kSfzTune = 21,
    kSfzTranspose = 22,
    kSfzPan = 23,
    kSfzVolume = 24,
    kSfzLoopCrossfadeType = 25,
    kSfzLoopCrossfadeLength = 26,
    kSfzLoopMode = 27,
    kSfzLoopType = 28,
    kSfzLoopStart = 29,
    kSfzLoopEnd = 30,
    kSfzLoopCount = 31,
    kSfzXfKeycurve = 32,
    kSfzXfinLokey = 33,
    kSfzXfinHikey = 34,
    kSfzXfoutLokey = 35,
    kSfzXfoutHikey = 36,
    kSfzXfVelcurve = 37,
    kSfzXfinLovel = 38,
    kSfzXfinHivel = 39,
    kSfzXfoutLovel = 40,
    kSfzXfoutHivel = 41,
    kSfzPlaybackEngine = 42,
    kSfzSliceTempo = 43,
    kSfzSliceSync = 44,
    kSfzSliceGrid = 45,
    kSfzSliceMode = 46,
    kSfzSliceSensitivity = 47,
    kSfzSliceTimeSignature = 48,
    kSfzSliceMarkers = 49,
    kSfzAmpVeltrack = 50,
    kSfzAmpVelcurve = 51,
    kSfzLoRand = 52,
    kSfzHiRand = 53,
    kSfzLoBpm = 54,
    kSfzHiBpm = 55,
    kSfzRegionOpcodeCount = 56,
    kSfzOffBy = 56,
    kSfzOffMode = 57,
    kSfzOffTime = 58,
    kSfzSwLast = 59,
    kSfzDefaultPath = 60,
    kSfzCcNumber = 61,
    kSfzCcLow = 62,
    kSfzCcHigh = 63,
    kSfzMute = 64,
    kSfzSolo = 65,
    kSfzGroupOpcodeCount = 66,
    kSfzSwLoKey = 66,
    kSfzSwHiKey = 67,
    kSfzSwDefault = 68,
    kSfzGlobalOpcodeCount = 69,
};

// Levels of a map.
enum ESfzLevel : int32_t
{
    kSfzLevelRegion = 0,
    kSfzLevelGroup = 1,
    kSfzLevelGlobal = 2,
};

enum ESfzLoopMode : int32_t
{
    kSfzNoLoop = 0,
    kSfzOneShot = 1,
    kSfzLoopContinuous = 2,
    kSfzLoopSustain = 3,
    kSfzLoopUnset = 4, // the loop comes from the sample
};

// Enumeration names, each list ended by null.
extern const char* const kSfzDiskStreamingNames[];
extern const char* const kSfzQualityNames[];
extern const char* const kSfzDirectionNames[];
extern const char* const kSfzTriggerNames[];
extern const char* const kSfzRoundRobinTypeNames[];
extern const char* const kSfzLoopCrossfadeTypeNames[];
extern const char* const kSfzLoopModeNames[];
extern const char* const kSfzLoopTypeNames[];
extern const char* const kSfzCurveNames[];
extern const char* const kSfzPlaybackEngineNames[];
extern const char* const kSfzSliceSyncNames[];
extern const char* const kSfzSliceGridNames[];
extern const char* const kSfzSliceModeNames[];
extern const char* const kSfzSliceSensitivityNames[];
extern const char* const kSfzTimeSignatureNames[];
extern const char* const kSfzOffModeNames[];
// Section header names by level.
extern const char* const kSfzHeaderNames[3];

// Each makes its schema and registers it in the process-wide registry.
CPropertySchema* BuildGlobalSchema();
CPropertySchema* BuildGroupSchema();
CPropertySchema* BuildRegionSchema();
// The three, region, group and global, unless they are registered already.
void RegisterSfzSchemas();

// Line writers: a line "name=value" and a line end, only when value differs from compared.
void WriteSfzText(CTextBuffer* text, const char* name, const char* value, const char* compared);
void WriteSfzInt(CTextBuffer* text, const char* name, int32_t value, int32_t compared);
void WriteSfzNote(CTextBuffer* text, const char* name, int32_t value, int32_t compared);
// Three decimals, one final zero dropped.
void WriteSfzFloat(CTextBuffer* text, const char* name, float value, float compared);
// By name; a value outside the list has no name and is not written.
void WriteSfzEnum(CTextBuffer* text, const char* name, const char* const* names, int32_t value, int32_t compared);
