// A small single-component effect base: one object that is component, audio processor and edit
// controller at once, with the parameter list, units, program lists and buses the host reads.
// A plug-in class derives from it and overrides what it does differently.
#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/vst3/Vst3Interfaces.h"

namespace Steinberg
{
namespace Vst
{
// Text into a host string: UTF-8 in, at most `maxChars` characters and a terminating zero out.
void CopyToString128(String128 out, const char* utf8, int maxChars = 127);
// A host string as UTF-8 (unpaired surrogates become '?').
std::string String128ToUtf8(const TChar* text, int maxChars = 128);

// One parameter as the controller lists it: its description and its normalised value.
class Parameter
{
public:
    explicit Parameter(const ParameterInfo& info);
    virtual ~Parameter() = default;

    const ParameterInfo& getInfo() const { return m_info; }
    ParameterInfo& getInfo() { return m_info; }
    ParamValue getNormalized() const { return m_value.load(std::memory_order_relaxed); }
    // Clamps into 0..1 (NaN gives 0); false when the value did not change.
    virtual bool setNormalized(ParamValue value);
    virtual void toString(ParamValue valueNormalized, String128 out) const;
    virtual bool fromString(const TChar* text, ParamValue& valueNormalized) const;
    virtual ParamValue toPlain(ParamValue valueNormalized) const;
    virtual ParamValue toNormalized(ParamValue plain) const;

private:
    ParameterInfo m_info;
    // Hosts set and read values from their GUI and their process threads alike.
    std::atomic<ParamValue> m_value{0.0};
};

// A parameter whose steps are named entries of a list.
class StringListParameter : public Parameter
{
public:
    StringListParameter(const ParameterInfo& info, std::vector<std::string> entries);
    void toString(ParamValue valueNormalized, String128 out) const override;
    bool fromString(const TChar* text, ParamValue& valueNormalized) const override;

private:
    std::vector<std::string> m_entries;
};

// The parameters of a controller by identifier and by index.
class ParameterContainer
{
public:
    // Takes ownership; null when the identifier is already in use.
    Parameter* addParameter(std::unique_ptr<Parameter> parameter);
    Parameter* getParameter(ParamID id) const;
    Parameter* getParameterByIndex(int32 index) const;
    int32 getParameterCount() const { return static_cast<int32>(m_parameters.size()); }
    void removeAll();

private:
    std::vector<std::unique_ptr<Parameter>> m_parameters;
    std::vector<int32> m_indexById; // dense identifiers map straight to their index
};

// A list of named programs and the program-change parameter that selects one.
class ProgramList
{
public:
    ProgramList(const char* name, ProgramListID id, UnitID unitId);
    int32 addProgram(const char* name);
    const ProgramListInfo& getInfo() const { return m_info; }
    ProgramListID getID() const { return m_info.id; }
    bool getProgramName(int32 index, String128 out) const;
    int32 getCount() const { return static_cast<int32>(m_names.size()); }
    // A list parameter with one step per program, flagged as the program change of its unit.
    std::unique_ptr<Parameter> makeParameter() const;

private:
    ProgramListInfo m_info;
    std::string m_name;
    UnitID m_unitId;
    std::vector<std::string> m_names;
};

struct SBus
{
    BusInfo info;
    SpeakerArrangement arrangement = SpeakerArr::kEmpty;
    bool active = false;
};

class SingleComponentEffect : public IComponent,
                              public IAudioProcessor,
                              public IEditController,
                              public IEditController2,
                              public IUnitInfo,
                              public IConnectionPoint,
                              public IProcessContextRequirements
{
public:
    SingleComponentEffect();
    virtual ~SingleComponentEffect();
    SingleComponentEffect(const SingleComponentEffect&) = delete;
    SingleComponentEffect& operator=(const SingleComponentEffect&) = delete;

    // The class-name test of the object model: the class's own name, then (when asked) its bases.
    virtual bool isTypeOf(const char* name, bool askBaseClass = true) const;
    virtual const char* isA() const { return "SingleComponentEffect"; }

    // FUnknown
    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override;
    uint32 release() override;

    // IPluginBase
    tresult initialize(FUnknown* context) override;
    tresult terminate() override;

    // IComponent (getState and setState also serve the controller)
    tresult getControllerClassId(TUID classId) override;
    tresult setIoMode(IoMode mode) override;
    int32 getBusCount(MediaType type, BusDirection dir) override;
    tresult getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) override;
    tresult getRoutingInfo(RoutingInfo& inInfo, RoutingInfo& outInfo) override;
    tresult activateBus(MediaType type, BusDirection dir, int32 index, TBool state) override;
    tresult setActive(TBool state) override;
    tresult setState(IBStream* state) override;
    tresult getState(IBStream* state) override;

    // IAudioProcessor
    tresult setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                               int32 numOuts) override;
    tresult getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) override;
    tresult canProcessSampleSize(int32 symbolicSampleSize) override;
    uint32 getLatencySamples() override;
    tresult setupProcessing(ProcessSetup& setup) override;
    tresult setProcessing(TBool state) override;
    tresult process(ProcessData& data) override;
    uint32 getTailSamples() override;

    // IProcessContextRequirements
    uint32 getProcessContextRequirements() override;

    // IEditController
    tresult setComponentState(IBStream* state) override;
    int32 getParameterCount() override;
    tresult getParameterInfo(int32 paramIndex, ParameterInfo& info) override;
    tresult getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) override;
    tresult getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) override;
    ParamValue normalizedParamToPlain(ParamID id, ParamValue valueNormalized) override;
    ParamValue plainParamToNormalized(ParamID id, ParamValue plainValue) override;
    ParamValue getParamNormalized(ParamID id) override;
    tresult setParamNormalized(ParamID id, ParamValue value) override;
    tresult setComponentHandler(IComponentHandler* handler) override;
    IPlugView* createView(FIDString name) override;

    // IEditController2
    tresult setKnobMode(KnobMode mode) override;
    tresult openHelp(TBool onlyCheck) override;
    tresult openAboutBox(TBool onlyCheck) override;

    // IUnitInfo
    int32 getUnitCount() override;
    tresult getUnitInfo(int32 unitIndex, UnitInfo& info) override;
    int32 getProgramListCount() override;
    tresult getProgramListInfo(int32 listIndex, ProgramListInfo& info) override;
    tresult getProgramName(ProgramListID listId, int32 programIndex, String128 name) override;
    tresult getProgramInfo(ProgramListID listId, int32 programIndex, CString attributeId,
                           String128 attributeValue) override;
    tresult hasProgramPitchNames(ProgramListID listId, int32 programIndex) override;
    tresult getProgramPitchName(ProgramListID listId, int32 programIndex, int16 midiPitch, String128 name) override;
    UnitID getSelectedUnit() override;
    tresult selectUnit(UnitID unitId) override;
    tresult getUnitByBus(MediaType type, BusDirection dir, int32 busIndex, int32 channel, UnitID& unitId) override;
    tresult setUnitProgramData(int32 listOrUnitId, int32 programIndex, IBStream* data) override;

    // IConnectionPoint
    tresult connect(IConnectionPoint* other) override;
    tresult disconnect(IConnectionPoint* other) override;
    tresult notify(IMessage* message) override;

    // What an editor of the controller calls: each gesture and value goes to the host's handler.
    tresult beginEdit(ParamID id);
    tresult performEdit(ParamID id, ParamValue valueNormalized);
    tresult endEdit(ParamID id);
    Parameter* getParameterObject(ParamID id) const { return parameters.getParameter(id); }

    uint32 getReferenceCount() const { return m_references.load(); }
    bool isInitialized() const { return m_initialized; }

protected:
    SBus* addAudioInput(const char* name, SpeakerArrangement arrangement, BusType type = kMain,
                        uint32 flags = BusInfo::kDefaultActive);
    SBus* addAudioOutput(const char* name, SpeakerArrangement arrangement, BusType type = kMain,
                         uint32 flags = BusInfo::kDefaultActive);
    SBus* addEventInput(const char* name, int32 channels = 16, BusType type = kMain,
                        uint32 flags = BusInfo::kDefaultActive);
    SBus* addEventOutput(const char* name, int32 channels = 16, BusType type = kMain,
                         uint32 flags = BusInfo::kDefaultActive);
    std::vector<SBus>* getBusList(MediaType type, BusDirection dir);
    void addUnit(const UnitInfo& info);
    ProgramList* addProgramList(std::unique_ptr<ProgramList> list);
    ProgramList* getProgramList(ProgramListID id) const;
    tresult restartComponent(int32 flags);

    FUnknown* getHostContext() const { return m_hostContext; }
    IComponentHandler* getComponentHandler() const { return m_componentHandler; }
    const ProcessSetup& getProcessSetup() const { return m_processSetup; }

    ParameterContainer parameters;

private:
    std::atomic<uint32> m_references{1};
    bool m_initialized = false;
    FUnknown* m_hostContext = nullptr;
    IComponentHandler* m_componentHandler = nullptr;
    IConnectionPoint* m_peer = nullptr;
    ProcessSetup m_processSetup{kRealtime, kSample32, 1024, 44100.0};
    std::vector<SBus> m_audioInputs, m_audioOutputs, m_eventInputs, m_eventOutputs;
    std::vector<UnitInfo> m_units;
    std::vector<std::unique_ptr<ProgramList>> m_programLists;
    UnitID m_selectedUnit = kRootUnitId;
};
}  // namespace Vst
}  // namespace Steinberg
