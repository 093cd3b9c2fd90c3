// Our declarations of the VST3 binary interface that the plug-in needs: the base types, the
// module's factory, the component, processor, controller, unit, MIDI-mapping and connection
// interfaces, and the records the host passes. Written from the published interface facts;
// Linux is not COM-compatible: plain calling convention, identifiers stored most significant
// byte first, natural alignment.
#pragma once
#include <cstdint>
#include <cstring>

namespace Steinberg
{
using int8 = int8_t;
using uint8 = uint8_t;
using int16 = int16_t;
using uint16 = uint16_t;
using int32 = int32_t;
using uint32 = uint32_t;
using int64 = int64_t;
using uint64 = uint64_t;
using TSize = int64_t;
using tresult = int32_t;
using TBool = uint8_t;
using char8 = char;
using char16 = char16_t;
using TChar = char16;
using FIDString = const char8*;
using CString = const char8*;
using TUID = char[16];

// Success is 0, so a plain truth test on a tresult reads the wrong way round: compare with
// kResultOk or kResultTrue instead. Testing for a negative value misses most failures, since
// kNoInterface is the only negative code here.
enum : tresult
{
    kNoInterface = -1,
    kResultOk = 0,
    kResultTrue = 0,
    kResultFalse = 1,
    kInvalidArgument = 2,
    kNotImplemented = 3,
    kInternalError = 4,
    kNotInitialized = 5,
    kOutOfMemory = 6,
};

// An interface identifier from its four 32-bit words, each most significant byte first.
struct SInterfaceId
{
    // The sixteen bytes are the whole struct, so the identifier can be compared or copied byte for
    // byte against a TUID.
    char bytes[16];
    static constexpr SInterfaceId Make(uint32 a, uint32 b, uint32 c, uint32 d)
    {
        // The braces matter beyond tidiness: before C++20 a constexpr function may not hold an
        // uninitialised variable.
        SInterfaceId id{};
        const uint32 w[4] = {a, b, c, d};
        for (int i = 0; i < 4; ++i)
            for (int k = 0; k < 4; ++k)
                id.bytes[i * 4 + k] = static_cast<char>((w[i] >> (24 - 8 * k)) & 0xFF);
        return id;
    }
    // Null compares unequal instead of being read. Any other pointer must have 16 readable bytes
    // behind it, because the length cannot be checked here.
    bool Equals(const void* other) const { return other && std::memcmp(bytes, other, 16) == 0; }
};

// The order of the virtual methods, here and in the interfaces below, is the binary contract: both
// sides call by table slot, so inserting, reordering or removing one makes a caller run the wrong
// method. There is deliberately no virtual destructor to take up slots, so an object is given up
// through release() and not deleted through an interface pointer.
class FUnknown
{
public:
    virtual tresult queryInterface(const TUID iid, void** obj) = 0;
    virtual uint32 addRef() = 0;
    virtual uint32 release() = 0;
    // Each derived interface declares its own iid, which hides this one, so T::iid names exactly
    // T. Inside queryInterface the parameter of the same name hides it too, so an implementation
    // has to write FUnknown::iid in full.
    static constexpr SInterfaceId iid = SInterfaceId::Make(0x00000000, 0x00000000, 0xC0000000, 0x00000046);
};

class IBStream : public FUnknown
{
public:
    enum ESeekMode : int32
    {
        kIBSeekSet = 0,
        kIBSeekCur = 1,
        kIBSeekEnd = 2,
    };
    // The count pointer defaults to null here, in write and, as the result pointer, in seek, so an
    // implementation must test it before storing through it.
    virtual tresult read(void* buffer, int32 numBytes, int32* numBytesRead = nullptr) = 0;
    virtual tresult write(void* buffer, int32 numBytes, int32* numBytesWritten = nullptr) = 0;
    virtual tresult seek(int64 pos, int32 mode, int64* result = nullptr) = 0;
    virtual tresult tell(int64* pos) = 0;
    static constexpr SInterfaceId iid = SInterfaceId::Make(0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B);
};

// IComponent and IEditController both derive from this, so a class with both bases, such as
// SingleComponentEffect, contains two IPluginBase parts. One override of initialize or terminate
// fills the slots of both, while a direct cast to IPluginBase or FUnknown is ambiguous and has to
// go through one chosen base.
class IPluginBase : public FUnknown
{
public:
    virtual tresult initialize(FUnknown* context) = 0;
    virtual tresult terminate() = 0;
    static constexpr SInterfaceId iid = SInterfaceId::Make(0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625);
};

struct PFactoryInfo
{
    enum : int32
    {
        kNoFlags = 0,
        kClassesDiscardable = 1 << 0,
        kLicenseCheck = 1 << 1,
        kComponentNonDiscardable = 1 << 3,
        kUnicode = 1 << 4,
    };
    // The text fields are fixed arrays inside the record, so the terminating zero counts: vendor
    // holds at most 63 characters plus the zero.
    char8 vendor[64];
    char8 url[256];
    char8 email[128];
    int32 flags;
};

struct PClassInfo
{
    enum : int32
    {
        kManyInstances = 0x7FFFFFFF,
    };
    TUID cid;
    int32 cardinality;
    char8 category[32];
    char8 name[64];
};

// The first four fields repeat PClassInfo at the same offsets; the added ones start at byte 116
// (16 + 4 + 32 + 64).
struct PClassInfo2
{
    TUID cid;
    int32 cardinality;
    char8 category[32];
    char8 name[64];
    uint32 classFlags;
    char8 subCategories[128];
    char8 vendor[64];
    char8 version[64];
    char8 sdkVersion[64];
};

// Only some texts are wide: category and subCategories stay 8-bit. The 128-byte name moves
// classFlags from byte 116 in PClassInfo2 to byte 180, so the two records must be filled field by
// field and cannot be cast into each other.
struct PClassInfoW
{
    TUID cid;
    int32 cardinality;
    char8 category[32];
    char16 name[64];
    uint32 classFlags;
    char8 subCategories[128];
    char16 vendor[64];
    char16 version[64];
    char16 sdkVersion[64];
};

class IPluginFactory : public FUnknown
{
public:
    virtual tresult getFactoryInfo(PFactoryInfo* info) = 0;
    virtual int32 countClasses() = 0;
    virtual tresult getClassInfo(int32 index, PClassInfo* info) = 0;
    // Both identifiers are typed as C strings but carry 16 raw bytes, which may include zeros, as
    // FUnknown's own does. Compare them with SInterfaceId::Equals; string functions would stop at
    // the first zero.
    virtual tresult createInstance(FIDString cid, FIDString iid, void** obj) = 0;
    static constexpr SInterfaceId iid = SInterfaceId::Make(0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F);
};

// Single inheritance keeps the older methods in their slots, so one object can serve as all the
// factory versions. Its queryInterface still has to test each iid separately, because Equals
// matches one identifier exactly.
class IPluginFactory2 : public IPluginFactory
{
public:
    virtual tresult getClassInfo2(int32 index, PClassInfo2* info) = 0;
    static constexpr SInterfaceId iid = SInterfaceId::Make(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);
};

class IPluginFactory3 : public IPluginFactory2
{
public:
    virtual tresult getClassInfoUnicode(int32 index, PClassInfoW* info) = 0;
    virtual tresult setHostContext(FUnknown* context) = 0;
    static constexpr SInterfaceId iid = SInterfaceId::Make(0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931);
};

// ---- The editor's view and the host's window around it ----

struct ViewRect
{
    int32 left = 0, top = 0, right = 0, bottom = 0;
    // Right and bottom lie just outside the area: left 10 and right 110 give a width of 100.
    // Swapped edges give a negative size, as nothing is clamped.
    int32 getWidth() const { return right - left; }
    int32 getHeight() const { return bottom - top; }
};

// The one window type of Linux hosts: the parent is an X11 window id.
constexpr FIDString kPlatformTypeX11EmbedWindowID = "X11EmbedWindowID";

// IPlugFrame and IPlugView name each other in their methods, so one of them has to be declared
// ahead.
class IPlugView;

class IPlugFrame : public FUnknown
{
public:
    virtual tresult resizeView(IPlugView* view, ViewRect* newSize) = 0;
    static constexpr SInterfaceId iid = SInterfaceId::Make(0x367FAF01, 0xAFA94693, 0x8D4DA2A0, 0xED0882A3);
};

class IPlugView : public FUnknown
{
public:
    // Compare the type by its characters, not by its pointer: the host's string lives in another
    // module and has another address than kPlatformTypeX11EmbedWindowID.
    virtual tresult isPlatformTypeSupported(FIDString type) = 0;
    // For the X11 type the parent pointer carries the window id as its numeric value, so it must
    // be converted to an integer and not dereferenced.
    virtual tresult attached(void* parent, FIDString type) = 0;
    virtual tresult removed() = 0;
    virtual tresult onWheel(float distance) = 0;
    virtual tresult onKeyDown(char16 key, int16 keyCode, int16 modifiers) = 0;
    virtual tresult onKeyUp(char16 key, int16 keyCode, int16 modifiers) = 0;
    virtual tresult getSize(ViewRect* size) = 0;
    virtual tresult onSize(ViewRect* newSize) = 0;
    virtual tresult onFocus(TBool state) = 0;
    virtual tresult setFrame(IPlugFrame* frame) = 0;
    // Yes is kResultTrue, which is 0. Returning a C++ true would convert to 1, which is
    // kResultFalse, and so say no.
    virtual tresult canResize() = 0;
    virtual tresult checkSizeConstraint(ViewRect* rect) = 0;
    static constexpr SInterfaceId iid = SInterfaceId::Make(0x5BC32507, 0xD06049EA, 0xA6151B52, 0x2B755B29);
};

// Linux hosts lend the editor their run loop through the plug frame: descriptors and timers.
namespace Linux
{
using FileDescriptor = int;
using TimerInterval = uint64;

class IEventHandler : public FUnknown
{
public:
    virtual void onFDIsSet(FileDescriptor fd) = 0;
    static constexpr SInterfaceId iid = SInterfaceId::Make(0x561E65C9, 0x13A0496F, 0x813A2C35, 0x654D7983);
};

class ITimerHandler : public FUnknown
{
public:
    virtual void onTimer() = 0;
    static constexpr SInterfaceId iid = SInterfaceId::Make(0x10BDD94F, 0x41424774, 0x821FAD8F, 0xECA72CA9);
};

// This is an interface of its own and not a base of IPlugFrame, so an editor asks for it with
// queryInterface on the frame it got through setFrame.
class IRunLoop : public FUnknown
{
public:
    virtual tresult registerEventHandler(IEventHandler* handler, FileDescriptor fd) = 0;
    // Only the handler is named, not the descriptor, so a handler registered for several
    // descriptors cannot drop just one of them here. Separate handlers keep them independent.
    virtual tresult unregisterEventHandler(IEventHandler* handler) = 0;
    virtual tresult registerTimer(ITimerHandler* handler, TimerInterval milliseconds) = 0;
    virtual tresult unregisterTimer(ITimerHandler* handler) = 0;
    static constexpr SInterfaceId iid = SInterfaceId::Make(0x18C35366, 0x97764F1A, 0x9C5B8385, 0x7A871389);
};
}  // namespace Linux

namespace Vst
{
using String128 = TChar[128];
using ParamID = uint32;
using ParamValue = double;
using UnitID = int32;
using ProgramListID = int32;
using MediaType = int32;
using BusDirection = int32;
using BusType = int32;
using IoMode = int32;
using KnobMode = int32;
using CtrlNumber = int16;
using SpeakerArrangement = uint64;
using Sample32 = float;
using Sample64 = double;
using SampleRate = double;
using TSamples = int64;
using TQuarterNotes = double;

// MediaType, BusDirection and BusType are all aliases of int32, so the compiler accepts swapped
// arguments: getBusCount(kInput, kEvent) passes 0 and 1 and thereby asks for the audio outputs.
enum : MediaType { kAudio = 0, kEvent = 1 };
enum : BusDirection { kInput = 0, kOutput = 1 };
enum : BusType { kMain = 0, kAux = 1 };
enum : int32 { kRealtime = 0, kPrefetch = 1, kOffline = 2 };
enum : int32 { kSample32 = 0, kSample64 = 1 };
enum : UnitID { kRootUnitId = 0, kNoParentUnitId = -1 };
// No list is -1, not 0, so a zeroed UnitInfo refers to list 0 and programListId has to be set
// explicitly. A zeroed unit id, by contrast, is the root unit.
enum : ProgramListID { kNoProgramListId = -1 };
// Numbers 0 to 127 are the MIDI controllers, and the two extra sources follow them.
// kCountCtrlNumber is the size for a table of them all, with valid indexes 0 to 129; the type is
// signed, so check both ends.
enum : CtrlNumber { kAfterTouch = 128, kPitchBend = 129, kCountCtrlNumber = 130 };

namespace SpeakerArr
{
// An arrangement is a set of speaker bits, so its channel count is the number of bits set: none
// for kEmpty, one for kMono (bit 19), two for kStereo (binary 11). The numeric value itself is not
// a count.
constexpr SpeakerArrangement kEmpty = 0;
constexpr SpeakerArrangement kMono = uint64(1) << 19;
constexpr SpeakerArrangement kStereo = 3;
}  // namespace SpeakerArr

// Restart flags of IComponentHandler::restartComponent.
enum : int32
{
    // The flags are single bits and can be joined in one call: kIoChanged | kLatencyChanged is 2 |
    // 8 = 10.
    kReloadComponent = 1 << 0,
    kIoChanged = 1 << 1,
    kParamValuesChanged = 1 << 2,
    kLatencyChanged = 1 << 3,
    kParamTitlesChanged = 1 << 4,
    kMidiCCAssignmentChanged = 1 << 5,
};

struct BusInfo
{
    enum : uint32 { kDefaultActive = 1 << 0, kIsControlVoltage = 1 << 1 };
    MediaType mediaType;
    BusDirection direction;
    // SBus stores a SpeakerArrangement beside this record, so a change of arrangement has to
    // update the channel count as well, or the two will disagree.
    int32 channelCount;
    String128 name;
    BusType busType;
    uint32 flags;
};

struct RoutingInfo
{
    MediaType mediaType;
    int32 busIndex;
    int32 channel;
};

struct ParameterInfo
{
    enum : int32
    {
        kNoFlags = 0,
        kCanAutomate = 1 << 0,
        kIsReadOnly = 1 << 1,
        kIsWrapAround = 1 << 2,
        kIsList = 1 << 3,
        kIsHidden = 1 << 4,
        kIsProgramChange = 1 << 15,
        kIsBypass = 1 << 16,
    };
    ParamID id;
    String128 title;
    String128 shortTitle;
    String128 units;
    // In VST3 this counts the moves between values, not the values: 0 means continuous, and a list
    // of three entries has 2 steps, at 0, 0.5 and 1 normalised.
    int32 stepCount;
    ParamValue defaultNormalizedValue;
    UnitID unitId;
    int32 flags;
};

struct UnitInfo
{
    UnitID id;
    // Parent links make the units a tree; the root unit has kNoParentUnitId here.
    UnitID parentUnitId;
    String128 name;
    ProgramListID programListId;
};

struct ProgramListInfo
{
    ProgramListID id;
    String128 name;
    // ProgramList keeps its names in a separate vector, so this count must follow that vector's
    // size whenever a program is added.
    int32 programCount;
};

// SingleComponentEffect initialises its m_processSetup by position, so the field order matters
// there as well as to the host. Swapping two of the int32 fields would still compile and silently
// exchange their values.
struct ProcessSetup
{
    int32 processMode;
    int32 symbolicSampleSize;
    int32 maxSamplesPerBlock;
    SampleRate sampleRate;
};

struct AudioBusBuffers
{
    int32 numChannels;
    uint64 silenceFlags;
    // Both members share one pointer; the symbolicSampleSize of the ProcessData around it tells
    // which to use, kSample32 or kSample64. Reading through the other one misinterprets the
    // samples.
    union
    {
        Sample32** channelBuffers32;
        Sample64** channelBuffers64;
    };
};

struct Chord
{
    uint8 keyNote;
    uint8 rootNote;
    int16 chordMask;
};

struct FrameRate
{
    uint32 framesPerSecond;
    uint32 flags;
};

struct ProcessContext
{
    enum : uint32
    {
        // The first three bits describe the transport, while those named Valid say whether the
        // matching field below may be read: use tempo only when state & kTempoValid is nonzero.
        // sampleRate and projectTimeSamples have no such bit.
        kPlaying = 1 << 1,
        kCycleActive = 1 << 2,
        kRecording = 1 << 3,
        kSystemTimeValid = 1 << 8,
        kProjectTimeMusicValid = 1 << 9,
        kTempoValid = 1 << 10,
        kBarPositionValid = 1 << 11,
        kCycleValid = 1 << 12,
        kTimeSigValid = 1 << 13,
        kSmpteValid = 1 << 14,
        kClockValid = 1 << 15,
        kContTimeValid = 1 << 17,
        kChordValid = 1 << 18,
    };
    uint32 state;
    double sampleRate;
    TSamples projectTimeSamples;
    int64 systemTime;
    TSamples continousTimeSamples;
    TQuarterNotes projectTimeMusic;
    TQuarterNotes barPositionMusic;
    TQuarterNotes cycleStartMusic;
    TQuarterNotes cycleEndMusic;
    double tempo;
    int32 timeSigNumerator;
    int32 timeSigDenominator;
    Chord chord;
    int32 smpteOffsetSubframes;
    FrameRate frameRate;
    int32 samplesToNextClock;
};

struct NoteOnEvent
{
    int16 channel;
    int16 pitch;
    float tuning;
    float velocity;
    int32 length;
    int32 noteId;
};

// The order differs from NoteOnEvent: velocity sits at byte 4 here, where a note-on has its
// tuning. Reading the wrong union member therefore takes tuning for velocity, so check Event::type
// first.
struct NoteOffEvent
{
    int16 channel;
    int16 pitch;
    float velocity;
    int32 noteId;
    float tuning;
};

struct PolyPressureEvent
{
    int16 channel;
    int16 pitch;
    float pressure;
    int32 noteId;
};

struct DataEvent
{
    uint32 size;
    uint32 type;
    // Copying the event copies only this pointer, not the bytes behind it. Code that keeps the
    // data beyond the call has to copy size bytes itself; NoteExpressionTextEvent::text needs the
    // same care.
    const uint8* bytes;
};

struct NoteExpressionValueEvent
{
    uint32 typeId;
    int32 noteId;
    double value;
};

struct NoteExpressionTextEvent
{
    uint32 typeId;
    int32 noteId;
    uint32 textLen;
    const TChar* text;
};

struct Event
{
    enum EventFlags : uint16 { kIsLive = 1 << 0 };
    enum EventTypes : uint16
    {
        kNoteOnEvent = 0,
        kNoteOffEvent = 1,
        kDataEvent = 2,
        kPolyPressureEvent = 3,
        kNoteExpressionValueEvent = 4,
        kNoteExpressionTextEvent = 5,
        kChordEvent = 6,
        kScaleEvent = 7,
        kLegacyMIDICCOutEvent = 65535,
    };
    int32 busIndex;
    int32 sampleOffset;
    TQuarterNotes ppqPosition;
    uint16 flags;
    // Selects the union member that may be read. The chord, scale and legacy MIDI controller types
    // have no member in this union, so a reader should pass over them instead of falling through
    // to another one.
    uint16 type;
    union
    {
        NoteOnEvent noteOn;
        NoteOffEvent noteOff;
        DataEvent data;
        PolyPressureEvent polyPressure;
        NoteExpressionValueEvent noteExpressionValue;
        NoteExpressionTextEvent noteExpressionText;
    };
};

class IEventList : public FUnknown
{
public:
    virtual int32 getEventCount() = 0;
    virtual tresult getEvent(int32 index, Event& e) = 0;
    virtual tresult addEvent(Event& e) = 0;
    static constexpr SInterfaceId iid = SInterfaceId::Make(0x3A2C4214, 0x346349FE, 0xB2C4F397, 0xB9695A44);
};

// Holds the changes of one parameter within a block, as points of sample offset and normalised
// value. A processor reads the identifier once, then walks indexes 0 to getPointCount() - 1.
class IParamValueQueue : public FUnknown
{
public:
    virtual ParamID getParameterId() = 0;
    virtual int32 getPointCount() = 0;
    virtual tresult getPoint(int32 index, int32& sampleOffset, ParamValue& value) = 0;
    virtual tresult addPoint(int32 sampleOffset, ParamValue value, int32& index) = 0;
    static constexpr SInterfaceId iid = SInterfaceId::Make(0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA);
};

class IParameterChanges : public FUnknown
{
public:
    virtual int32 getParameterCount() = 0;
    // The index counts the queues in this block and is not a ParamID. Both are plain integers, so
    // a mix-up compiles; the parameter is known only from the queue's getParameterId().
    virtual IParamValueQueue* getParameterData(int32 index) = 0;
    virtual IParamValueQueue* addParameterData(const ParamID& id, int32& index) = 0;
    static constexpr SInterfaceId iid = SInterfaceId::Make(0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D);
};

struct ProcessData
{
    int32 processMode;
    int32 symbolicSampleSize;
    int32 numSamples;
    // These count buses, the lengths of the inputs and outputs arrays, not channels. The channels
    // of a bus are in its own numChannels.
    int32 numInputs;
    int32 numOutputs;
    AudioBusBuffers* inputs;
    AudioBusBuffers* outputs;
    // The change lists, event lists and context are optional in VST3, so test each pointer for
    // null before use.
    IParameterChanges* inputParameterChanges;
    IParameterChanges* outputParameterChanges;
    IEventList* inputEvents;
    IEventList* outputEvents;
    ProcessContext* processContext;
};

class IComponent : public IPluginBase
{
public:
    // An array parameter is really a pointer: the method writes 16 bytes into the caller's
    // storage, and sizeof(classId) gives the size of a pointer, not 16. String128 parameters
    // behave the same way.
    virtual tresult getControllerClassId(TUID classId) = 0;
    virtual tresult setIoMode(IoMode mode) = 0;
    virtual int32 getBusCount(MediaType type, BusDirection dir) = 0;
    virtual tresult getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) = 0;
    virtual tresult getRoutingInfo(RoutingInfo& inInfo, RoutingInfo& outInfo) = 0;
    virtual tresult activateBus(MediaType type, BusDirection dir, int32 index, TBool state) = 0;
    virtual tresult setActive(TBool state) = 0;
    virtual tresult setState(IBStream* state) = 0;
    virtual tresult getState(IBStream* state) = 0;
    static constexpr SInterfaceId iid = SInterfaceId::Make(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);
};

class IAudioProcessor : public FUnknown
{
public:
    virtual tresult setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                       int32 numOuts) = 0;
    virtual tresult getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) = 0;
    virtual tresult canProcessSampleSize(int32 symbolicSampleSize) = 0;
    virtual uint32 getLatencySamples() = 0;
    virtual tresult setupProcessing(ProcessSetup& setup) = 0;
    virtual tresult setProcessing(TBool state) = 0;
    virtual tresult process(ProcessData& data) = 0;
    virtual uint32 getTailSamples() = 0;
    static constexpr SInterfaceId iid = SInterfaceId::Make(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);
};

class IProcessContextRequirements : public FUnknown
{
public:
    // These bits are numbered differently from ProcessContext::state: kNeedTempo is bit 6,
    // kTempoValid bit 10. The two sets must not be mixed.
    enum : uint32
    {
        kNeedSystemTime = 1 << 0,
        kNeedContinousTimeSamples = 1 << 1,
        kNeedProjectTimeMusic = 1 << 2,
        kNeedBarPositionMusic = 1 << 3,
        kNeedCycleMusic = 1 << 4,
        kNeedSamplesToNextClock = 1 << 5,
        kNeedTempo = 1 << 6,
        kNeedTimeSignature = 1 << 7,
        kNeedChord = 1 << 8,
        kNeedFrameRate = 1 << 9,
        kNeedTransportState = 1 << 10,
    };
    virtual uint32 getProcessContextRequirements() = 0;
    static constexpr SInterfaceId iid = SInterfaceId::Make(0x2A654303, 0xEF764E3D, 0x95B5FE83, 0x730EF6D0);
};

class IComponentHandler : public FUnknown
{
public:
    // A gesture is bracketed: beginEdit, any number of performEdit calls, then endEdit for the
    // same id. Hosts rely on the pair to group the changes when recording automation.
    virtual tresult beginEdit(ParamID id) = 0;
    virtual tresult performEdit(ParamID id, ParamValue valueNormalized) = 0;
    virtual tresult endEdit(ParamID id) = 0;
    virtual tresult restartComponent(int32 flags) = 0;
    static constexpr SInterfaceId iid = SInterfaceId::Make(0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6);
};

class IEditController : public IPluginBase
{
public:
    virtual tresult setComponentState(IBStream* state) = 0;
    // This and getState have the same signatures as in IComponent, so a class deriving from both
    // has a single override for each and cannot tell from the call which interface was used.
    virtual tresult setState(IBStream* state) = 0;
    virtual tresult getState(IBStream* state) = 0;
    virtual int32 getParameterCount() = 0;
    // Takes a position from 0 to getParameterCount() - 1, whereas the calls below take the ParamID
    // found in the returned info. The two need not be equal.
    virtual tresult getParameterInfo(int32 paramIndex, ParameterInfo& info) = 0;
    virtual tresult getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) = 0;
    virtual tresult getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) = 0;
    // This and the next two methods return the value itself, leaving no result code to report an
    // unknown id.
    virtual ParamValue normalizedParamToPlain(ParamID id, ParamValue valueNormalized) = 0;
    virtual ParamValue plainParamToNormalized(ParamID id, ParamValue plainValue) = 0;
    virtual ParamValue getParamNormalized(ParamID id) = 0;
    virtual tresult setParamNormalized(ParamID id, ParamValue value) = 0;
    virtual tresult setComponentHandler(IComponentHandler* handler) = 0;
    virtual IPlugView* createView(FIDString name) = 0;
    static constexpr SInterfaceId iid = SInterfaceId::Make(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E);
};

// Derives from FUnknown and not from IEditController, so a host reaches it only through
// queryInterface, and an implementing class must answer this iid as well.
class IEditController2 : public FUnknown
{
public:
    virtual tresult setKnobMode(KnobMode mode) = 0;
    virtual tresult openHelp(TBool onlyCheck) = 0;
    virtual tresult openAboutBox(TBool onlyCheck) = 0;
    static constexpr SInterfaceId iid = SInterfaceId::Make(0x7F4EFE59, 0xF3204967, 0xAC27A3AE, 0xAFB63038);
};

class IUnitInfo : public FUnknown
{
public:
    virtual int32 getUnitCount() = 0;
    virtual tresult getUnitInfo(int32 unitIndex, UnitInfo& info) = 0;
    virtual int32 getProgramListCount() = 0;
    virtual tresult getProgramListInfo(int32 listIndex, ProgramListInfo& info) = 0;
    virtual tresult getProgramName(ProgramListID listId, int32 programIndex, String128 name) = 0;
    virtual tresult getProgramInfo(ProgramListID listId, int32 programIndex, CString attributeId,
                                   String128 attributeValue) = 0;
    // The answer is a tresult, so yes is kResultTrue (0) and no is kResultFalse (1).
    virtual tresult hasProgramPitchNames(ProgramListID listId, int32 programIndex) = 0;
    virtual tresult getProgramPitchName(ProgramListID listId, int32 programIndex, int16 midiPitch,
                                        String128 name) = 0;
    virtual UnitID getSelectedUnit() = 0;
    virtual tresult selectUnit(UnitID unitId) = 0;
    virtual tresult getUnitByBus(MediaType type, BusDirection dir, int32 busIndex, int32 channel,
                                 UnitID& unitId) = 0;
    virtual tresult setUnitProgramData(int32 listOrUnitId, int32 programIndex, IBStream* data) = 0;
    static constexpr SInterfaceId iid = SInterfaceId::Make(0x3D4BD6B5, 0x913A4FD2, 0xA886E768, 0xA5EB92C1);
};

// A declaration is enough for getAttributes to return a pointer; calling a method through it needs
// the full definition.
class IAttributeList;

class IMessage : public FUnknown
{
public:
    // Message ids are text, so compare the characters and not the pointers.
    virtual FIDString getMessageID() = 0;
    virtual void setMessageID(FIDString id) = 0;
    virtual IAttributeList* getAttributes() = 0;
    static constexpr SInterfaceId iid = SInterfaceId::Make(0x936F033B, 0xC6C047DB, 0xBB0882F8, 0x13C1E613);
};

class IConnectionPoint : public FUnknown
{
public:
    virtual tresult connect(IConnectionPoint* other) = 0;
    virtual tresult disconnect(IConnectionPoint* other) = 0;
    virtual tresult notify(IMessage* message) = 0;
    static constexpr SInterfaceId iid = SInterfaceId::Make(0x70A4156F, 0x6E6E4026, 0x989148BF, 0xAA60D8D1);
};

// SingleComponentEffect does not have this among its bases. A plug-in class that adds it must also
// extend queryInterface to answer this iid, or the host cannot find it.
class IMidiMapping : public FUnknown
{
public:
    virtual tresult getMidiControllerAssignment(int32 busIndex, int16 channel, CtrlNumber midiControllerNumber,
                                                ParamID& id) = 0;
    static constexpr SInterfaceId iid = SInterfaceId::Make(0xDF0FF9F7, 0x49B74669, 0xB63AB732, 0x7ADBF5E5);
};

class IHostApplication : public FUnknown
{
public:
    virtual tresult getName(String128 name) = 0;
    // The identifiers are non-const here, unlike in IPluginFactory, so the constexpr iid of an
    // interface cannot be passed directly; copy its bytes into a local TUID first.
    virtual tresult createInstance(TUID cid, TUID iid, void** obj) = 0;
    static constexpr SInterfaceId iid = SInterfaceId::Make(0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5);
};
}  // namespace Vst
}  // namespace Steinberg
