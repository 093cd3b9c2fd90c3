// Our own declarations of the AAX interfaces that the plug-in and a host exchange: the ACF base
// interface and class factory, the description records, the host's controller, transport, MIDI
// node and automation delegate, the plug-in's effect-parameters and GUI objects, the view
// container and the chunk record. Header only: a test host includes it and links nothing of ours.
// No real AAX host runs on Linux, so the layout follows our own needs, not any host's.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

// ---- ACF base ----
typedef int32_t ACFRESULT;
typedef int32_t AAX_Result;
typedef uint32_t AAX_CTypeID;
typedef uint8_t AAX_CBoolean;
typedef const char* AAX_CParamID;
typedef float AAX_CSampleRate;

constexpr ACFRESULT ACF_OK = 0;
constexpr ACFRESULT ACF_FALSE = 1;
constexpr ACFRESULT ACF_E_UNEXPECTED = static_cast<ACFRESULT>(0x8000FFFFu);
constexpr ACFRESULT ACF_E_NOINTERFACE = static_cast<ACFRESULT>(0x80004002u);
constexpr ACFRESULT ACF_E_POINTER = static_cast<ACFRESULT>(0x80004003u);
constexpr ACFRESULT ACF_E_CLASSNOTREG = static_cast<ACFRESULT>(0x80040154u);
constexpr ACFRESULT ACF_E_INVALIDARG = static_cast<ACFRESULT>(0x80070057u);

constexpr AAX_Result AAX_SUCCESS = 0;
constexpr AAX_Result AAX_ERROR_INVALID_PARAMETER_ID = -20001;
constexpr AAX_Result AAX_ERROR_NULL_OBJECT = -20004;
constexpr AAX_Result AAX_ERROR_INVALID_CHUNK_ID = -20007;
constexpr AAX_Result AAX_ERROR_INCORRECT_CHUNK_SIZE = -20008;
constexpr AAX_Result AAX_ERROR_UNIMPLEMENTED = -20009;
constexpr AAX_Result AAX_ERROR_INVALID_ARGUMENT = -20010;
constexpr AAX_Result AAX_ERROR_PLUGIN_REFUSED = -20011;

// The longest parameter identifier, in characters.
constexpr int kAAX_ParameterIdentifierMaxSize = 31;

struct acfIID
{
    uint8_t bytes[16];
    bool operator==(const acfIID& other) const { return std::memcmp(bytes, other.bytes, 16) == 0; }
};
typedef acfIID acfCLSID;

// Our own interface identifiers ("VL3A" and a number).
constexpr acfIID MakeAaxIID(uint8_t n)
{
    return acfIID{{'V', 'L', '3', 'A', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, n}};
}
constexpr acfIID IID_IACFUnknown = MakeAaxIID(1);
constexpr acfIID IID_IACFClassFactory = MakeAaxIID(2);
constexpr acfIID IID_AAX_ICollection = MakeAaxIID(3);
constexpr acfIID IID_AAX_IController = MakeAaxIID(4);
constexpr acfIID IID_AAX_IAutomationDelegate = MakeAaxIID(5);
constexpr acfIID IID_AAX_IEffectParameters = MakeAaxIID(6);
constexpr acfIID IID_AAX_IEffectGUI = MakeAaxIID(7);
constexpr acfIID IID_AAX_IViewContainer = MakeAaxIID(8);

class IACFUnknown
{
public:
    virtual ACFRESULT QueryInterface(const acfIID& iid, void** out) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

protected:
    ~IACFUnknown() = default;
};

class IACFClassFactory : public IACFUnknown
{
public:
    virtual ACFRESULT CreateInstance(IACFUnknown* outer, const acfIID& iid, void** out) = 0;

protected:
    ~IACFClassFactory() = default;
};

// ---- Description ----
constexpr uint32_t AAX_ePlugInCategory_SWGenerators = 2048;
constexpr uint32_t AAX_eStemFormat_Stereo = 0x10002;
constexpr uint32_t AAX_eMIDINodeType_Global = 1;

constexpr AAX_CTypeID AaxFourCC(const char (&t)[5])
{
    return (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) | (uint32_t(uint8_t(t[2])) << 8) |
           uint32_t(uint8_t(t[3]));
}

// What an instrument asks of its host: nodes, stems, GUI and identifiers.
struct AAX_SInstrumentSetupInfo
{
    bool fNeedsGlobalMIDI = false;
    const char* fGlobalMIDINodeName = "GlobalMIDI";
    uint32_t fGlobalMIDIEventMask = 0;
    bool fNeedsInputMIDI = false;
    const char* fInputMIDINodeName = "InputMIDI";
    uint16_t fInputMIDIChannelMask = 0;
    int32_t fNumAdditionalInputMIDINodes = 0;
    bool fNeedsTransport = false;
    const char* fTransportMIDINodeName = "Transport";
    int32_t fNumMeters = 0;
    const AAX_CTypeID* fMeterIDs = nullptr;
    int32_t fNumAuxOutputStems = 0;
    uint32_t fInputStemFormat = AAX_eStemFormat_Stereo;
    uint32_t fOutputStemFormat = AAX_eStemFormat_Stereo;
    bool fUseHostGeneratedGUI = false;
    bool fCanBypass = false;
    AAX_CTypeID fManufacturerID = 0;
    AAX_CTypeID fProductID = 0;
    AAX_CTypeID fPluginID = 0;
};

// Creation procedures the description registers; the host calls them for each instance.
class AAX_IEffectParameters;
class AAX_IEffectGUI;
typedef AAX_IEffectParameters* (*AAX_CreateEffectParametersProc)();
typedef AAX_IEffectGUI* (*AAX_CreateEffectGUIProc)();
enum AAX_EProcPtrID : uint32_t
{
    kAAX_ProcPtrID_Create_EffectParameters = 0,
    kAAX_ProcPtrID_Create_EffectGUI = 1,
};

struct AAX_SInstrumentRenderInfo;
// The instrument's render callback: one call per host block of each instance.
typedef void (*AAX_CInstrumentRenderProc)(AAX_SInstrumentRenderInfo* info);

class AAX_IEffectDescriptor
{
public:
    virtual AAX_Result AddName(const char* name) = 0;
    virtual AAX_Result AddCategory(uint32_t category) = 0;
    // The instrument's processing component: its set-up record and render callback.
    virtual AAX_Result AddInstrumentComponent(const AAX_SInstrumentSetupInfo& info,
                                              AAX_CInstrumentRenderProc render) = 0;
    virtual AAX_Result AddProcPtr(void* proc, AAX_EProcPtrID id) = 0;

protected:
    ~AAX_IEffectDescriptor() = default;
};

// The registration's collection, which the host owns and fills from the description.
class AAX_ICollection
{
public:
    // Null when no descriptor can be made.
    virtual AAX_IEffectDescriptor* NewDescriptor() = 0;
    virtual AAX_Result AddEffect(const char* effectID, AAX_IEffectDescriptor* descriptor) = 0;
    virtual AAX_Result SetManufacturerName(const char* name) = 0;
    virtual AAX_Result AddPackageName(const char* name) = 0;
    virtual AAX_Result SetPackageVersion(uint32_t version) = 0;

protected:
    ~AAX_ICollection() = default;
};

// ---- Host services ----
class AAX_IController
{
public:
    virtual AAX_Result GetSampleRate(AAX_CSampleRate* rate) = 0;

protected:
    ~AAX_IController() = default;
};

class AAX_IAutomationDelegate
{
public:
    virtual AAX_Result RegisterParameter(AAX_CParamID id) = 0;
    virtual AAX_Result UnregisterParameter(AAX_CParamID id) = 0;
    virtual AAX_Result PostSetValueRequest(AAX_CParamID id, double value) = 0;
    virtual AAX_Result PostCurrentValue(AAX_CParamID id, double value) = 0;
    virtual AAX_Result PostTouchRequest(AAX_CParamID id) = 0;
    virtual AAX_Result PostReleaseRequest(AAX_CParamID id) = 0;

protected:
    ~AAX_IAutomationDelegate() = default;
};

class AAX_ITransport
{
public:
    virtual AAX_Result GetCurrentTempo(double* bpm) const = 0;

protected:
    ~AAX_ITransport() = default;
};

// One MIDI message of a host block: 16 bytes.
struct AAX_CMidiPacket
{
    uint32_t mTimestamp;
    uint32_t mLength;
    uint8_t mData[4];
    AAX_CBoolean mIsImmediate;
    uint8_t mReserved[3];
};
static_assert(sizeof(AAX_CMidiPacket) == 16, "a MIDI packet is 16 bytes");

struct AAX_CMidiStream
{
    uint32_t mBufferSize;
    AAX_CMidiPacket* mBuffer;
};

class AAX_IMIDINode
{
public:
    virtual AAX_CMidiStream* GetNodeBuffer() = 0;

protected:
    ~AAX_IMIDINode() = default;
};

// What the host hands the render callback for one block of one instance.
struct AAX_SInstrumentRenderInfo
{
    float** fAudioInputs = nullptr;
    float** fAudioOutputs = nullptr;
    int32_t* fNumSamples = nullptr;
    AAX_IMIDINode* fInputNode = nullptr;
    AAX_IMIDINode* fGlobalNode = nullptr;
    AAX_ITransport* fTransportNode = nullptr;
    // The effect-parameters object of the instance, as its creation procedure gave it.
    AAX_IEffectParameters* fEffectParameters = nullptr;
};

// ---- Chunks ----
// The host's chunk record: a 56-byte header (total size including the header, version, three
// codes, chunk identifier, 32-byte name) followed by the data.
struct AAX_SPlugInChunkHeader
{
    int32_t fSize;
    int32_t fVersion;
    AAX_CTypeID fManID;
    AAX_CTypeID fProdID;
    AAX_CTypeID fPlugID;
    AAX_CTypeID fChunkID;
    uint8_t fName[32];
};
static_assert(sizeof(AAX_SPlugInChunkHeader) == 56, "the chunk header is 56 bytes");
struct AAX_SPlugInChunk : AAX_SPlugInChunkHeader
{
    uint8_t fData[1];
};

enum AAX_EUpdateSource : int32_t
{
    AAX_eUpdateSource_Unspecified = 0,
    AAX_eUpdateSource_Parameter = 1,
    AAX_eUpdateSource_Chunk = 2,
    AAX_eUpdateSource_Delay = 3,
};

// Host events a data model hears. The host renders offline (a bounce) between the two events.
enum AAX_ENotificationEvent : AAX_CTypeID
{
    AAX_eNotificationEvent_EnteringOfflineMode = AaxFourCC("EnOf"),
    AAX_eNotificationEvent_ExitingOfflineMode = AaxFourCC("ExOf"),
};

// ---- Plug-in objects ----
class AAX_IEffectParameters : public IACFUnknown
{
public:
    // The controller answers IID_AAX_IController and IID_AAX_IAutomationDelegate.
    virtual AAX_Result Initialize(IACFUnknown* controller) = 0;
    virtual AAX_Result Uninitialize() = 0;

    virtual AAX_Result GetNumberOfParameters(int32_t* count) const = 0;
    virtual AAX_Result GetMasterBypassParameter(char* id, int32_t size) const = 0;
    virtual AAX_Result GetParameterIDFromIndex(int32_t index, char* id, int32_t size) const = 0;
    virtual AAX_Result GetParameterIndex(AAX_CParamID id, int32_t* index) const = 0;
    virtual AAX_Result GetParameterName(AAX_CParamID id, char* name, int32_t size) const = 0;
    virtual AAX_Result GetParameterNumberOfSteps(AAX_CParamID id, int32_t* steps) const = 0;
    virtual AAX_Result GetParameterIsAutomatable(AAX_CParamID id, AAX_CBoolean* automatable) const = 0;
    virtual AAX_Result GetParameterValueString(AAX_CParamID id, char* text, int32_t size) const = 0;
    virtual AAX_Result GetParameterNormalizedValue(AAX_CParamID id, double* value) const = 0;
    virtual AAX_Result SetParameterNormalizedValue(AAX_CParamID id, double value) = 0;
    virtual AAX_Result UpdateParameterNormalizedValue(AAX_CParamID id, double value, AAX_EUpdateSource source) = 0;
    virtual AAX_Result TouchParameter(AAX_CParamID id) = 0;
    virtual AAX_Result ReleaseParameter(AAX_CParamID id) = 0;

    virtual AAX_Result GetNumberOfChunks(int32_t* count) const = 0;
    virtual AAX_Result GetChunkIDFromIndex(int32_t index, AAX_CTypeID* id) const = 0;
    virtual AAX_Result GetChunkSize(AAX_CTypeID id, uint32_t* size) const = 0;
    virtual AAX_Result GetChunk(AAX_CTypeID id, AAX_SPlugInChunk* chunk) const = 0;
    virtual AAX_Result SetChunk(AAX_CTypeID id, const AAX_SPlugInChunk* chunk) = 0;
    virtual AAX_Result CompareActiveChunk(const AAX_SPlugInChunk* chunk, AAX_CBoolean* equal) const = 0;

    // A host event (AAX_ENotificationEvent) with its data, on the host's main thread.
    virtual AAX_Result NotificationReceived(AAX_CTypeID type, const void* data, uint32_t size) = 0;

protected:
    ~AAX_IEffectParameters() = default;
};

// Point of the view size: vertical first.
struct AAX_Point
{
    float vert = 0.0f;
    float horz = 0.0f;
};

enum AAX_EViewContainer_Type : int32_t
{
    AAX_eViewContainer_Type_NULL = 0,
    // Linux: an X11 window identifier, held in the pointer.
    AAX_eViewContainer_Type_X11Window = 3,
};

class AAX_IViewContainer
{
public:
    virtual int32_t GetType() = 0;
    virtual void* GetPtr() = 0;
    virtual AAX_Result SetViewSize(AAX_Point& size) = 0;

protected:
    ~AAX_IViewContainer() = default;
};

class AAX_IEffectGUI : public IACFUnknown
{
public:
    // The controller answers IID_AAX_IController and IID_AAX_IEffectParameters (the instance's).
    virtual AAX_Result Initialize(IACFUnknown* controller) = 0;
    virtual AAX_Result Uninitialize() = 0;
    // Null closes the view; a container answering IID_AAX_IViewContainer opens it there.
    virtual AAX_Result SetViewContainer(IACFUnknown* container) = 0;
    virtual AAX_Result GetViewSize(AAX_Point* size) const = 0;
    virtual AAX_Result TimerWakeup() = 0;
    virtual AAX_Result ParameterUpdated(AAX_CParamID id) = 0;

protected:
    ~AAX_IEffectGUI() = default;
};

// ---- Module entry points (exported by the plug-in) ----
extern "C"
{
typedef ACFRESULT (*ACFRegisterPluginProc)(IACFUnknown* host, IACFUnknown** definition);
typedef ACFRESULT (*ACFRegisterComponentProc)(IACFUnknown* host, uint32_t index, IACFUnknown** definition);
typedef ACFRESULT (*ACFGetClassFactoryProc)(IACFUnknown* host, const acfCLSID& clsid, const acfIID& iid,
                                            void** out);
typedef ACFRESULT (*ACFCanUnloadNowProc)(IACFUnknown* host);
typedef ACFRESULT (*ACFStartupProc)(IACFUnknown* host);
typedef ACFRESULT (*ACFShutdownProc)(IACFUnknown* host);
typedef ACFRESULT (*ACFGetSDKVersionProc)(uint64_t* version);
}
