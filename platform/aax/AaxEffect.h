// The plug-in side bases of AAX objects: the effect-parameters object with its parameter
// manager, the instrument variant with its render callback, and the effect GUI with its view
// container. The adapter derives from these and overrides what it needs.
#pragma once
#include <atomic>

#include "platform/aax/AaxInterfaces.h"
#include "platform/aax/AaxParameter.h"

// The reference counting of the objects a host creates: the last Release deletes.
template <class Interface>
class AAX_CUnknown : public Interface
{
public:
    // The atomic operations return the count before the change, hence the correction by one: the
    // first AddRef on a new object returns 2.
    uint32_t AddRef() override { return m_references.fetch_add(1) + 1; }
    uint32_t Release() override
    {
        const uint32_t left = m_references.fetch_sub(1) - 1;
        if (left == 0)
            delete this;
        // The count was copied to a local, so nothing of the deleted object is read here.
        return left;
    }
    // Virtual because Release deletes through this class and the derived destructors must run.
    virtual ~AAX_CUnknown() = default;

private:
    // Starts at 1: the creator owns that reference and ends it with Release, without an AddRef
    // first. Objects must come from new, since Release deletes them.
    std::atomic<uint32_t> m_references{1};
};

// Serves the host's parameter calls from a manager held by value. A derived class can fill the
// manager in EffectInit, and overrides the chunk calls if it has state to store.
class AAX_CEffectParameters : public AAX_CUnknown<AAX_IEffectParameters>
{
public:
    AAX_CEffectParameters() = default;
    ~AAX_CEffectParameters() override;

    ACFRESULT QueryInterface(const acfIID& iid, void** out) override;

    // Keeps the controller (one reference) and its services, then runs EffectInit.
    AAX_Result Initialize(IACFUnknown* controller) override;
    AAX_Result Uninitialize() override;

    AAX_Result GetNumberOfParameters(int32_t* count) const override;
    AAX_Result GetMasterBypassParameter(char* id, int32_t size) const override;
    AAX_Result GetParameterIDFromIndex(int32_t index, char* id, int32_t size) const override;
    AAX_Result GetParameterIndex(AAX_CParamID id, int32_t* index) const override;
    AAX_Result GetParameterName(AAX_CParamID id, char* name, int32_t size) const override;
    AAX_Result GetParameterNumberOfSteps(AAX_CParamID id, int32_t* steps) const override;
    AAX_Result GetParameterIsAutomatable(AAX_CParamID id, AAX_CBoolean* automatable) const override;
    AAX_Result GetParameterValueString(AAX_CParamID id, char* text, int32_t size) const override;
    AAX_Result GetParameterNormalizedValue(AAX_CParamID id, double* value) const override;
    AAX_Result SetParameterNormalizedValue(AAX_CParamID id, double value) override;
    AAX_Result UpdateParameterNormalizedValue(AAX_CParamID id, double value, AAX_EUpdateSource source) override;
    AAX_Result TouchParameter(AAX_CParamID id) override;
    AAX_Result ReleaseParameter(AAX_CParamID id) override;

    AAX_Result GetNumberOfChunks(int32_t* count) const override;
    AAX_Result GetChunkIDFromIndex(int32_t index, AAX_CTypeID* id) const override;
    AAX_Result GetChunkSize(AAX_CTypeID id, uint32_t* size) const override;
    AAX_Result GetChunk(AAX_CTypeID id, AAX_SPlugInChunk* chunk) const override;
    AAX_Result SetChunk(AAX_CTypeID id, const AAX_SPlugInChunk* chunk) override;
    AAX_Result CompareActiveChunk(const AAX_SPlugInChunk* chunk, AAX_CBoolean* equal) const override;
    AAX_Result NotificationReceived(AAX_CTypeID, const void*, uint32_t) override { return AAX_SUCCESS; }

    // Null before Initialize, after Uninitialize, or when the controller does not offer the
    // service.
    AAX_IController* Controller() const { return m_controller; }
    AAX_IAutomationDelegate* AutomationDelegate() const { return m_automation; }
    AAX_CParameterManager& ParameterManager() { return m_parameters; }
    const AAX_CParameterManager& ParameterManager() const { return m_parameters; }

protected:
    // Runs at the end of Initialize, with the services and the manager set up; its result becomes
    // that of Initialize.
    virtual AAX_Result EffectInit() { return AAX_SUCCESS; }
    // The identifier GetMasterBypassParameter answers (empty: none).
    virtual const char* MasterBypassID() const { return ""; }

private:
    // The one counted pointer here; the two services below are borrowed from it and must not be
    // used once it is released.
    IACFUnknown* m_controllerObject = nullptr;
    AAX_IController* m_controller = nullptr;
    AAX_IAutomationDelegate* m_automation = nullptr;
    AAX_CParameterManager m_parameters;
};

// Joins the static callback that the host knows to a virtual call on the instance. The callback
// casts without a check, so the registered creation procedure must make objects of this class.
class AAX_CInstrumentParameters : public AAX_CEffectParameters
{
public:
    // Describes the instrument component with the set-up record and this class's render callback.
    static AAX_Result StaticDescribe(AAX_IEffectDescriptor* descriptor, const AAX_SInstrumentSetupInfo& info);
    static void StaticRenderAudio(AAX_SInstrumentRenderInfo* info);

    // StaticRenderAudio calls this with a non-null record, but the other pointers in it are passed
    // on unchecked.
    virtual void RenderAudio(AAX_SInstrumentRenderInfo* info) = 0;
};

// Tracks the controller and one view container at a time; the window itself is left to the three
// hooks, which do nothing here.
class AAX_CEffectGUI : public AAX_CUnknown<AAX_IEffectGUI>
{
public:
    AAX_CEffectGUI() = default;
    ~AAX_CEffectGUI() override;

    ACFRESULT QueryInterface(const acfIID& iid, void** out) override;
    AAX_Result Initialize(IACFUnknown* controller) override;
    AAX_Result Uninitialize() override;
    AAX_Result SetViewContainer(IACFUnknown* container) override;
    AAX_Result GetViewSize(AAX_Point* size) const override;
    AAX_Result TimerWakeup() override { return AAX_SUCCESS; }
    AAX_Result ParameterUpdated(AAX_CParamID) override { return AAX_SUCCESS; }

    AAX_IEffectParameters* GetEffectParameters() const { return m_effectParameters; }
    AAX_IController* GetController() const { return m_controller; }
    AAX_IViewContainer* GetViewContainer() const { return m_viewContainer; }

protected:
    // CreateViewContents runs in Initialize, CreateViewContainer after a container is accepted,
    // and DeleteViewContainer before an open one is let go, also in Uninitialize.
    virtual void CreateViewContents() {}
    virtual void CreateViewContainer() {}
    virtual void DeleteViewContainer() {}

private:
    // This and the container object are counted; the service pointers below are borrowed,
    // m_viewContainer from the container and the other two from the controller.
    IACFUnknown* m_controllerObject = nullptr;
    IACFUnknown* m_containerObject = nullptr;
    AAX_IController* m_controller = nullptr;
    AAX_IEffectParameters* m_effectParameters = nullptr;
    AAX_IViewContainer* m_viewContainer = nullptr;
};
