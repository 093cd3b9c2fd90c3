// The VST 2.4 binary interface as hosts see it: the effect record, the opcodes in both
// directions, the flags and the records that travel through them. Declared here from the
// interface's published layouts and values, so that any VST2 host can load the plug-in.
#pragma once
#include <cstdint>

typedef int32_t VstInt32;
// As wide as a pointer, so a value argument or a return value can carry an address; getTimeInfo
// depends on it.
typedef intptr_t VstIntPtr;

struct AEffect;

// The host's single entry point. Its signature matches AEffectDispatcherProc, but calls run the
// other way, and the record passed in names the calling instance.
typedef VstIntPtr (*audioMasterCallback)(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                         void* ptr, float opt);
typedef VstIntPtr (*AEffectDispatcherProc)(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                           void* ptr, float opt);
typedef void (*AEffectProcessProc)(AEffect* effect, float** inputs, float** outputs, VstInt32 sampleFrames);
typedef void (*AEffectProcessDoubleProc)(AEffect* effect, double** inputs, double** outputs,
                                         VstInt32 sampleFrames);
typedef void (*AEffectSetParameterProc)(AEffect* effect, VstInt32 index, float parameter);
typedef float (*AEffectGetParameterProc)(AEffect* effect, VstInt32 index);

// Packs four characters with the first in the highest byte, so the number does not depend on the
// machine's byte order.
constexpr VstInt32 VstMakeFourCC(char a, char b, char c, char d)
{
    // Going through uint8_t keeps a negative char from spreading its sign over the other bytes,
    // and uint32_t keeps the shift by 24 out of a signed type's sign bit. 'V','s','t','P' are
    // 0x56, 0x73, 0x74 and 0x50, giving 0x56737450.
    return static_cast<VstInt32>((static_cast<uint32_t>(static_cast<uint8_t>(a)) << 24) |
                                 (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 16) |
                                 (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 8) |
                                 static_cast<uint32_t>(static_cast<uint8_t>(d)));
}

constexpr VstInt32 kEffectMagic = VstMakeFourCC('V', 's', 't', 'P');
constexpr VstInt32 kVstVersion = 2400;

// The record the host holds for one plug-in instance.
struct AEffect
{
    // Hosts read this record by offset, so the order and types of the fields are fixed. On 64-bit
    // builds four bytes of padding follow magic, which puts dispatcher at offset 8.
    VstInt32 magic;
    AEffectDispatcherProc dispatcher;
    AEffectProcessProc process; // the accumulating process of old hosts
    AEffectSetParameterProc setParameter;
    AEffectGetParameterProc getParameter;
    VstInt32 numPrograms;
    VstInt32 numParams;
    VstInt32 numInputs;
    VstInt32 numOutputs;
    // Bits of VstAEffectFlags, changed through AudioEffect::SetFlag.
    VstInt32 flags;
    VstIntPtr resvd1;
    VstIntPtr resvd2;
    VstInt32 initialDelay;
    VstInt32 realQualities;
    VstInt32 offQualities;
    float ioRatio;
    // EffectOf casts this back to AudioEffect, so it must hold that type or null.
    void* object; // the plug-in's own object
    void* user;   // the host's
    VstInt32 uniqueID;
    VstInt32 version;
    AEffectProcessProc processReplacing;
    AEffectProcessDoubleProc processDoubleReplacing;
    // Brings the record to its full size: on 64-bit builds it starts at 136, and 136 + 56 = 192.
    // The constructor's memset leaves it zero.
    char future[56];
};

// Independent bits combined in AEffect::flags. The positions are part of the interface, gaps
// included, so effFlagsIsSynth must stay 256.
enum VstAEffectFlags
{
    effFlagsHasEditor = 1 << 0,
    effFlagsCanReplacing = 1 << 4,
    effFlagsProgramChunks = 1 << 5,
    effFlagsIsSynth = 1 << 8,
    effFlagsNoSoundInStop = 1 << 9,
    effFlagsCanDoubleReplacing = 1 << 12,
};

// Host to plug-in.
enum AEffectOpcodes
{
    // Values follow from position, so inserting, removing or moving an entry renumbers those after
    // it and hosts would trigger the wrong operation. Entries that no dispatcher handles must stay
    // for the same reason.
    effOpen = 0,
    effClose,
    effSetProgram,
    effGetProgram,
    effSetProgramName,
    effGetProgramName,
    effGetParamLabel,
    effGetParamDisplay,
    effGetParamName,
    // Holds number 9, which keeps effSetSampleRate at 10.
    effGetVu, // not used any more
    effSetSampleRate,
    effSetBlockSize,
    effMainsChanged,
    effEditGetRect,
    effEditOpen,
    effEditClose,
    effEditDraw,
    effEditMouse,
    effEditKey,
    effEditIdle,
    effEditTop,
    effEditSleep,
    effIdentify,
    effGetChunk,
    effSetChunk,
    effProcessEvents,
    effCanBeAutomated,
    effString2Parameter,
    effGetNumProgramCategories,
    effGetProgramNameIndexed,
    effCopyProgram,
    effConnectInput,
    effConnectOutput,
    effGetInputProperties,
    effGetOutputProperties,
    effGetPlugCategory,
    effGetCurrentPosition,
    effGetDestinationBuffer,
    effOfflineNotify,
    effOfflinePrepare,
    effOfflineRun,
    effProcessVarIo,
    effSetSpeakerArrangement,
    effSetBlockSizeAndSampleRate,
    effSetBypass,
    effGetEffectName,
    effGetErrorText,
    effGetVendorString,
    effGetProductString,
    effGetVendorVersion,
    effVendorSpecific,
    effCanDo,
    effGetTailSize,
    effIdle,
    effGetIcon,
    effSetViewPosition,
    effGetParameterProperties,
    effKeysRequired,
    effGetVstVersion,
    effEditKeyDown,
    effEditKeyUp,
    effSetEditKnobMode,
    effGetMidiProgramName,
    effGetCurrentMidiProgram,
    effGetMidiProgramCategory,
    effHasMidiProgramsChanged,
    effGetMidiKeyName,
    effBeginSetProgram,
    effEndSetProgram,
    effGetSpeakerArrangement,
    effShellGetNextPlugin,
    effStartProcess,
    effStopProcess,
    effSetTotalSampleToProcess,
    effSetPanLaw,
    effBeginLoadBank,
    effBeginLoadProgram,
    effSetProcessPrecision,
    effGetNumMidiInputChannels,
    effGetNumMidiOutputChannels,
};

// Plug-in to host.
enum AudioMasterOpcodes
{
    // Numbered by position like the opcodes above, from 0 again. The two sets overlap, so a number
    // has meaning only together with its direction.
    audioMasterAutomate = 0,
    audioMasterVersion,
    audioMasterCurrentId,
    audioMasterIdle,
    audioMasterPinConnected,
    // Keeps the slot for 5, so that audioMasterWantMidi stays 6.
    audioMasterUnused5,
    audioMasterWantMidi,
    audioMasterGetTime,
    audioMasterProcessEvents,
    audioMasterSetTime,
    audioMasterTempoAt,
    audioMasterGetNumAutomatableParameters,
    audioMasterGetParameterQuantization,
    audioMasterIOChanged,
    audioMasterNeedIdle,
    audioMasterSizeWindow,
    audioMasterGetSampleRate,
    audioMasterGetBlockSize,
    audioMasterGetInputLatency,
    audioMasterGetOutputLatency,
    audioMasterGetPreviousPlug,
    audioMasterGetNextPlug,
    audioMasterWillReplaceOrAccumulate,
    audioMasterGetCurrentProcessLevel,
    audioMasterGetAutomationState,
    audioMasterOfflineStart,
    audioMasterOfflineRead,
    audioMasterOfflineWrite,
    audioMasterOfflineGetCurrentPass,
    audioMasterOfflineGetCurrentMetaPass,
    audioMasterSetOutputSampleRate,
    audioMasterGetOutputSpeakerArrangement,
    audioMasterGetVendorString,
    audioMasterGetProductString,
    audioMasterGetVendorVersion,
    audioMasterVendorSpecific,
    audioMasterSetIcon,
    audioMasterCanDo,
    audioMasterGetLanguage,
    audioMasterOpenWindow,
    audioMasterCloseWindow,
    audioMasterGetDirectory,
    audioMasterUpdateDisplay,
    audioMasterBeginEdit,
    audioMasterEndEdit,
    audioMasterOpenFileSelector,
    audioMasterCloseFileSelector,
    audioMasterEditFile,
    audioMasterGetChunkFile,
    audioMasterGetInputSpeakerArrangement,
};

// Answers to effGetPlugCategory. The default getPlugCategory uses two of them, kPlugCategSynth
// when effFlagsIsSynth is set and kPlugCategUnknown otherwise.
enum VstPlugCategory
{
    kPlugCategUnknown = 0,
    kPlugCategEffect,
    kPlugCategSynth,
    kPlugCategAnalysis,
    kPlugCategMastering,
    kPlugCategSpacializer,
    kPlugCategRoomFx,
    kPlugSurroundFx,
    kPlugCategRestoration,
    kPlugCategOfflineProcess,
    kPlugCategShell,
    kPlugCategGenerator,
};

enum VstProcessLevels
{
    // Also what getCurrentProcessLevel yields without a host callback, so 0 must not be taken for
    // any particular thread.
    kVstProcessLevelUnknown = 0,
    kVstProcessLevelUser,
    kVstProcessLevelRealtime,
    kVstProcessLevelPrefetch,
    kVstProcessLevelOffline,
};

enum VstProcessPrecision
{
    // Arrives as value in effSetProcessPrecision.
    kVstProcessPrecision32 = 0,
    kVstProcessPrecision64,
};

// Text limits of the interface, counting the terminating zero where hosts size buffers by them.
enum VstStringConstants
{
    kVstMaxProgNameLen = 24,
    // The dispatcher passes a bare char* with no length, so the method that writes the text must
    // keep to the limit. Eight bytes hold seven characters and the zero, as in "-12.5dB".
    kVstMaxParamStrLen = 8,
    kVstMaxVendorStrLen = 64,
    kVstMaxProductStrLen = 64,
    kVstMaxEffectNameLen = 32,
};

// Events: a list header and records of a common 32-byte shape.
enum VstEventTypes
{
    kVstMidiType = 1,
    kVstSysExType = 6,
};

struct VstEvent
{
    // Tells which record this really is. It must be checked before the pointer is cast to a more
    // specific event type.
    VstInt32 type;
    VstInt32 byteSize; // of the record after these two fields
    // Position of the event in samples from the start of the block being processed.
    VstInt32 deltaFrames;
    VstInt32 flags;
    char data[16];
};

struct VstEvents
{
    // A list of n events needs sizeof(VstEvents) plus n - 2 further pointers when n exceeds 2. On
    // a 64-bit build five events take 32 + 3 * 8 = 56 bytes.
    VstInt32 numEvents;
    VstIntPtr reserved;
    VstEvent* events[2]; // numEvents entries in truth: use VstEventEntries
};

// The block holds numEvents entries, more than the two declared, so they are read and written
// through a pointer to the first: indexing the array itself past 2 is undefined.
inline VstEvent** VstEventEntries(VstEvents* list)
{
    return &list->events[0];
}
inline VstEvent* const* VstEventEntries(const VstEvents* list)
{
    return &list->events[0];
}

// Starts with the same four fields as VstEvent, and its remaining 16 bytes lie where VstEvent has
// data. That shared shape lets a list of VstEvent pointers carry MIDI events.
struct VstMidiEvent
{
    VstInt32 type;
    VstInt32 byteSize;
    VstInt32 deltaFrames;
    VstInt32 flags;
    VstInt32 noteLength;
    VstInt32 noteOffset;
    // Raw MIDI bytes, status byte first. char may be signed, so go through an unsigned type before
    // comparing: 0x90 would otherwise read as -112.
    char midiData[4];
    char detune;
    char noteOffVelocity;
    char reserved1;
    char reserved2;
};

enum VstMidiEventFlags
{
    kVstMidiEventIsRealtime = 1 << 0,
};

// Filled by the host and reached through getTimeInfo. The eight doubles come first, so the six
// integers follow without padding: 64 + 24 = 88 bytes.
struct VstTimeInfo
{
    double samplePos;
    double sampleRate;
    double nanoSeconds;
    double ppqPos;
    double tempo;
    double barStartPos;
    double cycleStartPos;
    double cycleEndPos;
    VstInt32 timeSigNumerator;
    VstInt32 timeSigDenominator;
    VstInt32 smpteOffset;
    VstInt32 smpteFrameRate;
    VstInt32 samplesToNextClock;
    // Says which of the optional fields above were filled in; test the matching Valid bit before
    // using one, such as kVstTempoValid for tempo.
    VstInt32 flags;
};

// Serves both ways: in the filter of getTimeInfo the Valid bits ask for fields, and in
// VstTimeInfo::flags they confirm them. Asking for musical position and tempo is 0x200 | 0x400 =
// 0x600.
enum VstTimeInfoFlags
{
    kVstTransportChanged = 1,
    kVstTransportPlaying = 1 << 1,
    kVstTransportCycleActive = 1 << 2,
    kVstTransportRecording = 1 << 3,
    kVstAutomationWriting = 1 << 6,
    kVstAutomationReading = 1 << 7,
    kVstNanosValid = 1 << 8,
    kVstPpqPosValid = 1 << 9,
    kVstTempoValid = 1 << 10,
    kVstBarsValid = 1 << 11,
    kVstCyclePosValid = 1 << 12,
    kVstTimeSigValid = 1 << 13,
    kVstSmpteValid = 1 << 14,
    kVstClockValid = 1 << 15,
};

// Sides and not sizes: the width is right - left and the height bottom - top. The order is top,
// left, bottom, right, which matters in a brace initializer.
struct ERect
{
    int16_t top;
    int16_t left;
    int16_t bottom;
    int16_t right;
};

// Compile-time guards: a changed field type or compiler packing option stops the build here and
// does not surface as corrupted data in a host.
static_assert(sizeof(VstEvent) == 32 && sizeof(VstMidiEvent) == 32, "event records are 32 bytes");
static_assert(sizeof(ERect) == 8, "editor rectangle of four 16-bit values");
static_assert(sizeof(VstTimeInfo) == 88, "time information record");
#if INTPTR_MAX == INT64_MAX
// Checked for 64-bit only, because pointers and their padding make these two records smaller on
// 32-bit builds.
static_assert(sizeof(AEffect) == 192, "effect record on 64-bit hosts");
static_assert(sizeof(VstEvents) == 32, "event list header with two entries");
#endif
