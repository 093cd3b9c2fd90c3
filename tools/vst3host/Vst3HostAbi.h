// The VST3 binary interface as a host sees it, written down for this test host on its own from
// the published facts (identifier words, method order, record layouts), independent of the
// plug-in's declarations: every interface is a pointer to a table of plain functions whose first
// argument is the object. x86-64 Linux, natural alignment.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace hostabi
{
typedef int32_t tresult;
typedef uint8_t Tuid[16];

// Success is a comparison with kOk. Since kOk is zero and kFalse is positive, both a plain truth
// test and a test for "not negative" would misread a kFalse answer.
constexpr tresult kOk = 0;
constexpr tresult kFalse = 1;
constexpr tresult kNoInterface = -1;

// Four words, each most significant byte first.
struct Iid
{
    uint8_t b[16];
};
// Bytes are written by shifting, so the result doesn't depend on the machine's byte order. For
// byte i, i / 4 picks the word and 24 - 8 * (i % 4) the shift: with a = 0x7A4D811C, bytes 0 to 3
// become 7A, 4D, 81, 1C. Copying the words with memcpy on x86-64 would reverse the bytes inside
// each word, and the identifiers would no longer match.
constexpr Iid MakeIid(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    Iid id{};
    const uint32_t w[4] = {a, b, c, d};
    for (int i = 0; i < 16; ++i)
        id.b[i] = static_cast<uint8_t>(w[i / 4] >> (24 - 8 * (i % 4)));
    return id;
}
// Traced through MakeIid, the third word puts C0 at byte 8 and the fourth puts 46 at byte 15; the
// other bytes are zero.
constexpr Iid kFUnknown = MakeIid(0x00000000, 0x00000000, 0xC0000000, 0x00000046);
constexpr Iid kIPluginFactory = MakeIid(0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F);
constexpr Iid kIPluginFactory2 = MakeIid(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);
constexpr Iid kIPluginFactory3 = MakeIid(0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931);
constexpr Iid kIComponent = MakeIid(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);
constexpr Iid kIAudioProcessor = MakeIid(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);
constexpr Iid kIEditController = MakeIid(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E);
constexpr Iid kIUnitInfo = MakeIid(0x3D4BD6B5, 0x913A4FD2, 0xA886E768, 0xA5EB92C1);
constexpr Iid kIConnectionPoint = MakeIid(0x70A4156F, 0x6E6E4026, 0x989148BF, 0xAA60D8D1);
constexpr Iid kIMidiMapping = MakeIid(0xDF0FF9F7, 0x49B74669, 0xB63AB732, 0x7ADBF5E5);
constexpr Iid kIProcessContextRequirements = MakeIid(0x2A654303, 0xEF764E3D, 0x95B5FE83, 0x730EF6D0);
constexpr Iid kIComponentHandler = MakeIid(0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6);
constexpr Iid kIHostApplication = MakeIid(0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5);
constexpr Iid kIBStream = MakeIid(0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B);
constexpr Iid kIEventList = MakeIid(0x3A2C4214, 0x346349FE, 0xB2C4F397, 0xB9695A44);
constexpr Iid kIParameterChanges = MakeIid(0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D);
constexpr Iid kIParamValueQueue = MakeIid(0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA);

constexpr Iid kIPlugView = MakeIid(0x5BC32507, 0xD06049EA, 0xA6151B52, 0x2B755B29);
constexpr Iid kIPlugFrame = MakeIid(0x367FAF01, 0xAFA94693, 0x8D4DA2A0, 0xED0882A3);
constexpr Iid kIRunLoop = MakeIid(0x18C35366, 0x97764F1A, 0x9C5B8385, 0x7A871389);
constexpr Iid kIEventHandler = MakeIid(0x561E65C9, 0x13A0496F, 0x813A2C35, 0x654D7983);
constexpr Iid kITimerHandler = MakeIid(0x10BDD94F, 0x41424774, 0x821FAD8F, 0xECA72CA9);

// Compares raw bytes, so a may be unaligned but must point at 16 readable bytes; null is not
// handled. It fits the iid argument that a queryInterface implementation receives.
inline bool SameIid(const void* a, const Iid& b)
{
    return std::memcmp(a, b.b, 16) == 0;
}

// The three slots that open each table below, at byte offsets 0, 8 and 16, so a table's own first
// method sits at offset 24. The last declaration has no semicolon because the place of use
// supplies it. A successful queryInterface hands its caller a reference, which has to be given
// back with release.
#define HOSTABI_UNKNOWN                                                   \
    tresult (*queryInterface)(void* self, const uint8_t* iid, void** obj); \
    uint32_t (*addRef)(void* self);                                         \
    uint32_t (*release)(void* self)

struct FactoryInfo
{
    char vendor[64];
    char url[256];
    char email[128];
    int32_t flags;
};
struct ClassInfo2
{
    uint8_t cid[16];
    int32_t cardinality;
    char category[32];
    char name[64];
    uint32_t classFlags;
    char subCategories[128];
    char vendor[64];
    char version[64];
    char sdkVersion[64];
};
// Same fields as ClassInfo2, but name, vendor, version and sdkVersion hold 16-bit characters.
// Category and subCategories stay 8-bit, so the two records can't be converted by widening every
// string.
struct ClassInfoW
{
    uint8_t cid[16];
    int32_t cardinality;
    char category[32];
    char16_t name[64];
    uint32_t classFlags;
    char subCategories[128];
    char16_t vendor[64];
    char16_t version[64];
    char16_t sdkVersion[64];
};
// One table serves three interface generations, each extending the one before. The slots from
// getClassInfo2 on belong to kIPluginFactory2 and the ones from getClassInfoUnicode on to
// kIPluginFactory3; query for that identifier before calling them, because an older factory's
// table ends earlier.
struct FactoryVtbl
{
    HOSTABI_UNKNOWN;
    tresult (*getFactoryInfo)(void* self, FactoryInfo* info);
    int32_t (*countClasses)(void* self);
    // The record is untyped here. It is the shorter first-generation one, so neither ClassInfo2
    // nor ClassInfoW describes what gets filled in.
    tresult (*getClassInfo)(void* self, int32_t index, void* info);
    tresult (*createInstance)(void* self, const uint8_t* cid, const uint8_t* iid, void** obj);
    tresult (*getClassInfo2)(void* self, int32_t index, ClassInfo2* info);
    tresult (*getClassInfoUnicode)(void* self, int32_t index, ClassInfoW* info);
    tresult (*setHostContext)(void* self, void* context);
};

struct BusInfo
{
    int32_t mediaType;
    int32_t direction;
    int32_t channelCount;
    char16_t name[128];
    int32_t busType;
    uint32_t flags;
};
// Slot order is the contract, and equal names don't mean equal slots. Counting from zero, setState
// is slot 12 here but slot 6 in ControllerVtbl, so reading a component through the controller's
// table would call setIoMode with a stream pointer as its mode.
struct ComponentVtbl
{
    HOSTABI_UNKNOWN;
    tresult (*initialize)(void* self, void* context);
    tresult (*terminate)(void* self);
    tresult (*getControllerClassId)(void* self, uint8_t* classId);
    tresult (*setIoMode)(void* self, int32_t mode);
    int32_t (*getBusCount)(void* self, int32_t type, int32_t dir);
    tresult (*getBusInfo)(void* self, int32_t type, int32_t dir, int32_t index, BusInfo* bus);
    tresult (*getRoutingInfo)(void* self, void* in, void* out);
    tresult (*activateBus)(void* self, int32_t type, int32_t dir, int32_t index, uint8_t state);
    tresult (*setActive)(void* self, uint8_t state);
    tresult (*setState)(void* self, void* stream);
    tresult (*getState)(void* self, void* stream);
};

// The three integers take 12 bytes and sampleRate needs 8-byte alignment, so 4 bytes of padding
// put it at offset 16 and the size is 24.
struct ProcessSetup
{
    int32_t processMode;
    int32_t symbolicSampleSize;
    int32_t maxSamplesPerBlock;
    double sampleRate;
};
struct AudioBusBuffers
{
    int32_t numChannels;
    uint64_t silenceFlags;
    // Points to an array of numChannels channel pointers. This is the view for 32-bit samples;
    // with 64-bit samples the same eight bytes hold a pointer to double channels.
    float** channelBuffers32;
};
struct ProcessContext
{
    uint32_t state;
    double sampleRate;
    int64_t projectTimeSamples;
    int64_t systemTime;
    int64_t continousTimeSamples;
    double projectTimeMusic;
    double barPositionMusic;
    double cycleStartMusic;
    double cycleEndMusic;
    double tempo;
    int32_t timeSigNumerator;
    int32_t timeSigDenominator;
    // Held as one 32-bit value because just its size and place matter here: it keeps
    // smpteOffsetSubframes at offset 92.
    int32_t chord;
    int32_t smpteOffsetSubframes;
    uint32_t frameRate[2];
    int32_t samplesToNextClock;
};
// Five integers fill 20 bytes, and padding puts inputs at offset 24. The inputs and outputs arrays
// must have at least numInputs and numOutputs entries, as no other length is passed along.
struct ProcessData
{
    int32_t processMode;
    int32_t symbolicSampleSize;
    int32_t numSamples;
    int32_t numInputs;
    int32_t numOutputs;
    AudioBusBuffers* inputs;
    AudioBusBuffers* outputs;
    // The four untyped pointers are interface objects, not plain records: the first two are
    // parameter changes and the next two event lists, each starting with a pointer to its own
    // table.
    void* inputParameterChanges;
    void* outputParameterChanges;
    void* inputEvents;
    void* outputEvents;
    ProcessContext* processContext;
};
struct ProcessorVtbl
{
    HOSTABI_UNKNOWN;
    tresult (*setBusArrangements)(void* self, uint64_t* inputs, int32_t numIns, uint64_t* outputs, int32_t numOuts);
    tresult (*getBusArrangement)(void* self, int32_t dir, int32_t index, uint64_t* arrangement);
    tresult (*canProcessSampleSize)(void* self, int32_t size);
    uint32_t (*getLatencySamples)(void* self);
    tresult (*setupProcessing)(void* self, ProcessSetup* setup);
    tresult (*setProcessing)(void* self, uint8_t state);
    tresult (*process)(void* self, ProcessData* data);
    uint32_t (*getTailSamples)(void* self);
};

struct ParameterInfo
{
    uint32_t id;
    char16_t title[128];
    char16_t shortTitle[128];
    char16_t units[128];
    int32_t stepCount;
    double defaultNormalizedValue;
    int32_t unitId;
    int32_t flags;
};
struct ControllerVtbl
{
    HOSTABI_UNKNOWN;
    tresult (*initialize)(void* self, void* context);
    tresult (*terminate)(void* self);
    tresult (*setComponentState)(void* self, void* stream);
    tresult (*setState)(void* self, void* stream);
    tresult (*getState)(void* self, void* stream);
    int32_t (*getParameterCount)(void* self);
    tresult (*getParameterInfo)(void* self, int32_t index, ParameterInfo* info);
    // No buffer length is passed, so text must have room for the interface's fixed 128 characters
    // of 16 bits. The name buffers in UnitInfoVtbl follow the same rule.
    tresult (*getParamStringByValue)(void* self, uint32_t id, double value, char16_t* text);
    tresult (*getParamValueByString)(void* self, uint32_t id, char16_t* text, double* value);
    double (*normalizedParamToPlain)(void* self, uint32_t id, double value);
    double (*plainParamToNormalized)(void* self, uint32_t id, double value);
    double (*getParamNormalized)(void* self, uint32_t id);
    tresult (*setParamNormalized)(void* self, uint32_t id, double value);
    tresult (*setComponentHandler)(void* self, void* handler);
    void* (*createView)(void* self, const char* name);
};

struct UnitInfo
{
    int32_t id;
    int32_t parentUnitId;
    char16_t name[128];
    int32_t programListId;
};
struct ProgramListInfo
{
    int32_t id;
    char16_t name[128];
    int32_t programCount;
};
struct UnitInfoVtbl
{
    HOSTABI_UNKNOWN;
    int32_t (*getUnitCount)(void* self);
    tresult (*getUnitInfo)(void* self, int32_t index, UnitInfo* info);
    int32_t (*getProgramListCount)(void* self);
    tresult (*getProgramListInfo)(void* self, int32_t index, ProgramListInfo* info);
    tresult (*getProgramName)(void* self, int32_t listId, int32_t index, char16_t* name);
    tresult (*getProgramInfo)(void* self, int32_t listId, int32_t index, const char* attribute, char16_t* value);
    tresult (*hasProgramPitchNames)(void* self, int32_t listId, int32_t index);
    tresult (*getProgramPitchName)(void* self, int32_t listId, int32_t index, int16_t pitch, char16_t* name);
    int32_t (*getSelectedUnit)(void* self);
    tresult (*selectUnit)(void* self, int32_t unit);
    tresult (*getUnitByBus)(void* self, int32_t type, int32_t dir, int32_t bus, int32_t channel, int32_t* unit);
    tresult (*setUnitProgramData)(void* self, int32_t listOrUnit, int32_t index, void* stream);
};

struct ConnectionPointVtbl
{
    HOSTABI_UNKNOWN;
    tresult (*connect)(void* self, void* other);
    tresult (*disconnect)(void* self, void* other);
    tresult (*notify)(void* self, void* message);
};

struct MidiMappingVtbl
{
    HOSTABI_UNKNOWN;
    // The parameter id comes back through the pointer, so it is meaningful only when the call
    // returned kOk.
    tresult (*getMidiControllerAssignment)(void* self, int32_t bus, int16_t channel, int16_t controller,
                                           uint32_t* id);
};

struct ContextRequirementsVtbl
{
    HOSTABI_UNKNOWN;
    uint32_t (*getProcessContextRequirements)(void* self);
};

// Events: 24 bytes of head, then the 24-byte union of the event kinds.
struct Event
{
    int32_t busIndex;
    int32_t sampleOffset;
    double ppqPosition;
    uint16_t flags;
    uint16_t type;
    // Written out because no union member declared here needs 8-byte alignment. Without it the
    // union would start at offset 20, while sizeof would still round 44 up to 48; the offsetof
    // check at the end is what would catch that.
    uint32_t pad;
    union
    {
        struct
        {
            int16_t channel;
            int16_t pitch;
            float tuning;
            float velocity;
            int32_t length;
            int32_t noteId;
        } noteOn;
        // Not a prefix of noteOn. At union offset 4 this has velocity where noteOn has tuning, and
        // noteId is at 8 instead of 16, so look at type before choosing a member.
        struct
        {
            int16_t channel;
            int16_t pitch;
            float velocity;
            int32_t noteId;
            float tuning;
        } noteOff;
        // Fixes the union at 24 bytes, as noteOn takes 20 and noteOff 16, and gives byte access to
        // event kinds that have no struct here.
        uint8_t raw[24];
    };
};

// The editor's view, the host's frame around it and the Linux host's run loop.
struct ViewRect
{
    int32_t left, top, right, bottom;
};
struct PlugViewVtbl
{
    HOSTABI_UNKNOWN;
    tresult (*isPlatformTypeSupported)(void* self, const char* type);
    tresult (*attached)(void* self, void* parent, const char* type);
    tresult (*removed)(void* self);
    tresult (*onWheel)(void* self, float distance);
    tresult (*onKeyDown)(void* self, char16_t key, int16_t keyCode, int16_t modifiers);
    tresult (*onKeyUp)(void* self, char16_t key, int16_t keyCode, int16_t modifiers);
    tresult (*getSize)(void* self, ViewRect* size);
    tresult (*onSize)(void* self, ViewRect* size);
    tresult (*onFocus)(void* self, uint8_t state);
    tresult (*setFrame)(void* self, void* frame);
    tresult (*canResize)(void* self);
    tresult (*checkSizeConstraint)(void* self, ViewRect* rect);
};
// Here the direction is reversed: the plug-in supplies the object and the host calls it when the
// descriptor is ready. It returns nothing, so a failure can't be reported back. TimerHandlerVtbl
// works the same way.
struct EventHandlerVtbl
{
    HOSTABI_UNKNOWN;
    void (*onFDIsSet)(void* self, int fd);
};
struct TimerHandlerVtbl
{
    HOSTABI_UNKNOWN;
    void (*onTimer)(void* self);
};

// Calls through an interface pointer: the object's first word is its table.
template <typename Vtbl>
inline const Vtbl& V(void* object)
{
    return **static_cast<const Vtbl* const*>(object);
}

// A wrong field type or order that shifts a layout stops the build here instead of corrupting
// memory across the binary boundary. FactoryInfo, for example, is 64 + 256 + 128 + 4 = 452.
static_assert(sizeof(FactoryInfo) == 452 && sizeof(ClassInfo2) == 440 && sizeof(ClassInfoW) == 696, "factory");
static_assert(sizeof(BusInfo) == 276 && sizeof(ParameterInfo) == 792 && sizeof(UnitInfo) == 268, "records");
static_assert(sizeof(ProgramListInfo) == 264 && sizeof(ProcessSetup) == 24 && sizeof(AudioBusBuffers) == 24,
              "records");
static_assert(sizeof(ProcessContext) == 112 && sizeof(ProcessData) == 80 && sizeof(Event) == 48, "records");
// Sizes alone can hide a shifted field behind padding, so three offsets are pinned too. For
// defaultNormalizedValue that is 4 + 3 * 256 + 4 = 776; for tempo, 8 bytes for state and its
// padding plus eight 8-byte fields make 72.
static_assert(offsetof(ParameterInfo, defaultNormalizedValue) == 776 && offsetof(ProcessContext, tempo) == 72 &&
                  offsetof(Event, noteOn) == 24,
              "fields");
}  // namespace hostabi
