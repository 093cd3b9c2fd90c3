/*
 * Answers the host's calls on a plug-in instance. Parameter calls look the parameter up in the
 * manager and pass the request on, and text answers go through one bounded copy. The parameters
 * object and the GUI each hold one counted reference to the controller from Initialize to
 * Uninitialize or destruction, and the service pointers queried from it are borrowed under that
 * reference. Audio blocks reach a static callback that forwards to the instance's RenderAudio. The
 * GUI also counts its view container, and closes the old view before it opens another.
 */
#include "platform/aax/AaxEffect.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace
{
// Cuts the text to fit and terminates it, so "Cutoff" into a size of 4 becomes "Cut". With a null
// buffer or a size of zero or less nothing is written.
void CopyOut(const std::string& text, char* out, int32_t size)
{
    if (!out || size <= 0)
        return;
    std::snprintf(out, size_t(size), "%s", text.c_str());
}

// Services answer without a reference of their own: they live as long as the object given.
template <class T>
T* Query(IACFUnknown* object, const acfIID& iid)
{
    void* out = nullptr;
    if (!object || object->QueryInterface(iid, &out) != ACF_OK)
        return nullptr;
    // The void pointer is cast straight to T, so iid must be the identifier of T itself.
    return static_cast<T*>(out);
}
}  // namespace

// ---- Effect parameters ----

AAX_CEffectParameters::~AAX_CEffectParameters()
{
    // Inside a destructor this call reaches this class's Uninitialize, not an override in a
    // derived class.
    Uninitialize();
}

ACFRESULT AAX_CEffectParameters::QueryInterface(const acfIID& iid, void** out)
{
    if (!out)
        return ACF_E_POINTER;
    if (iid == IID_IACFUnknown || iid == IID_AAX_IEffectParameters)
    {
        // The answer carries a reference that the caller must release.
        AddRef();
        *out = static_cast<AAX_IEffectParameters*>(this);
        return ACF_OK;
    }
    *out = nullptr;
    return ACF_E_NOINTERFACE;
}

AAX_Result AAX_CEffectParameters::Initialize(IACFUnknown* controller)
{
    if (!controller)
        return AAX_ERROR_NULL_OBJECT;
    // A second Initialize is refused until Uninitialize clears the pointer, or the first
    // controller's reference would be overwritten and lost.
    if (m_controllerObject)
        return AAX_ERROR_PLUGIN_REFUSED;
    controller->AddRef();
    m_controllerObject = controller;
    m_controller = Query<AAX_IController>(controller, IID_AAX_IController);
    m_automation = Query<AAX_IAutomationDelegate>(controller, IID_AAX_IAutomationDelegate);
    // The manager gets the delegate before EffectInit runs; it is null if the controller offers no
    // automation.
    m_parameters.Initialize(m_automation);
    // A failing EffectInit is reported as it is, and the controller stays held until Uninitialize
    // or the destructor.
    return EffectInit();
}

AAX_Result AAX_CEffectParameters::Uninitialize()
{
    // The parameters go first, while the manager still has its delegate and the controller behind
    // it is still referenced.
    m_parameters.RemoveAllParameters();
    m_parameters.Initialize(nullptr);
    m_controller = nullptr;
    m_automation = nullptr;
    if (m_controllerObject)
        m_controllerObject->Release();
    // Clearing the pointer keeps a repeated call, such as the destructor's, from releasing twice,
    // and allows a new Initialize.
    m_controllerObject = nullptr;
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::GetNumberOfParameters(int32_t* count) const
{
    if (!count)
        return AAX_ERROR_NULL_OBJECT;
    *count = m_parameters.NumParameters();
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::GetMasterBypassParameter(char* id, int32_t size) const
{
    CopyOut(MasterBypassID(), id, size);
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::GetParameterIDFromIndex(int32_t index, char* id, int32_t size) const
{
    const AAX_IParameter* p = m_parameters.GetParameter(index);
    if (!p)
        return AAX_ERROR_INVALID_PARAMETER_ID;
    CopyOut(p->Identifier(), id, size);
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::GetParameterIndex(AAX_CParamID id, int32_t* index) const
{
    if (!index)
        return AAX_ERROR_NULL_OBJECT;
    *index = m_parameters.GetParameterIndex(id);
    // The output is written even for an unknown identifier: the caller then gets the manager's
    // negative index along with the error.
    return *index < 0 ? AAX_ERROR_INVALID_PARAMETER_ID : AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::GetParameterName(AAX_CParamID id, char* name, int32_t size) const
{
    const AAX_IParameter* p = m_parameters.GetParameterByID(id);
    if (!p)
        return AAX_ERROR_INVALID_PARAMETER_ID;
    CopyOut(p->Name(), name, size);
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::GetParameterNumberOfSteps(AAX_CParamID id, int32_t* steps) const
{
    const AAX_IParameter* p = m_parameters.GetParameterByID(id);
    if (!p || !steps)
        return AAX_ERROR_INVALID_PARAMETER_ID;
    *steps = int32_t(p->GetNumberOfSteps());
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::GetParameterIsAutomatable(AAX_CParamID id, AAX_CBoolean* automatable) const
{
    const AAX_IParameter* p = m_parameters.GetParameterByID(id);
    if (!p || !automatable)
        return AAX_ERROR_INVALID_PARAMETER_ID;
    *automatable = p->Automatable() ? 1 : 0;
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::GetParameterValueString(AAX_CParamID id, char* text, int32_t size) const
{
    const AAX_IParameter* p = m_parameters.GetParameterByID(id);
    if (!p)
        return AAX_ERROR_INVALID_PARAMETER_ID;
    std::string value;
    // One place is kept for the terminator: a size of 32 passes 31, and a size of 0 passes 0
    // rather than -1.
    p->GetValueString(size > 0 ? size - 1 : 0, value);
    CopyOut(value, text, size);
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::GetParameterNormalizedValue(AAX_CParamID id, double* value) const
{
    const AAX_IParameter* p = m_parameters.GetParameterByID(id);
    if (!p || !value)
        return AAX_ERROR_INVALID_PARAMETER_ID;
    *value = p->GetNormalizedValue();
    return AAX_SUCCESS;
}

// Reports success once the parameter is found; unlike UpdateParameterNormalizedValue, it passes on
// no result from the parameter itself.
AAX_Result AAX_CEffectParameters::SetParameterNormalizedValue(AAX_CParamID id, double value)
{
    AAX_IParameter* p = m_parameters.GetParameterByID(id);
    if (!p)
        return AAX_ERROR_INVALID_PARAMETER_ID;
    p->SetNormalizedValue(value);
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::UpdateParameterNormalizedValue(AAX_CParamID id, double value, AAX_EUpdateSource)
{
    AAX_IParameter* p = m_parameters.GetParameterByID(id);
    if (!p)
        return AAX_ERROR_INVALID_PARAMETER_ID;
    return p->UpdateNormalizedValue(value);
}

AAX_Result AAX_CEffectParameters::TouchParameter(AAX_CParamID id)
{
    AAX_IParameter* p = m_parameters.GetParameterByID(id);
    if (!p)
        return AAX_ERROR_INVALID_PARAMETER_ID;
    p->Touch();
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::ReleaseParameter(AAX_CParamID id)
{
    AAX_IParameter* p = m_parameters.GetParameterByID(id);
    if (!p)
        return AAX_ERROR_INVALID_PARAMETER_ID;
    p->Release();
    return AAX_SUCCESS;
}

// The base keeps no chunks: the count is 0, and the calls below that take a chunk index or
// identifier refuse it without writing their outputs. A class that stores state must override them
// together so that their answers agree.
AAX_Result AAX_CEffectParameters::GetNumberOfChunks(int32_t* count) const
{
    if (!count)
        return AAX_ERROR_NULL_OBJECT;
    *count = 0;
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::GetChunkIDFromIndex(int32_t, AAX_CTypeID*) const
{
    return AAX_ERROR_INVALID_CHUNK_ID;
}

AAX_Result AAX_CEffectParameters::GetChunkSize(AAX_CTypeID, uint32_t*) const
{
    return AAX_ERROR_INVALID_CHUNK_ID;
}

AAX_Result AAX_CEffectParameters::GetChunk(AAX_CTypeID, AAX_SPlugInChunk*) const
{
    return AAX_ERROR_INVALID_CHUNK_ID;
}

AAX_Result AAX_CEffectParameters::SetChunk(AAX_CTypeID, const AAX_SPlugInChunk*)
{
    return AAX_ERROR_INVALID_CHUNK_ID;
}

AAX_Result AAX_CEffectParameters::CompareActiveChunk(const AAX_SPlugInChunk*, AAX_CBoolean* equal) const
{
    if (equal)
        *equal = 1;
    return AAX_SUCCESS;
}

// ---- Instrument ----

AAX_Result AAX_CInstrumentParameters::StaticDescribe(AAX_IEffectDescriptor* descriptor,
                                                     const AAX_SInstrumentSetupInfo& info)
{
    if (!descriptor)
        return AAX_ERROR_NULL_OBJECT;
    // The callback is a plain function pointer with no object, so a static function is registered
    // and finds the instance in the render record.
    return descriptor->AddInstrumentComponent(info, &AAX_CInstrumentParameters::StaticRenderAudio);
}

void AAX_CInstrumentParameters::StaticRenderAudio(AAX_SInstrumentRenderInfo* info)
{
    // The host hands back the object its creation procedure made: no type check per block.
    if (info && info->fEffectParameters)
        static_cast<AAX_CInstrumentParameters*>(info->fEffectParameters)->RenderAudio(info);
}

// ---- GUI ----

AAX_CEffectGUI::~AAX_CEffectGUI()
{
    // After Uninitialize both pointers are null and nothing is released here.
    if (m_containerObject)
        m_containerObject->Release();
    if (m_controllerObject)
        m_controllerObject->Release();
}

ACFRESULT AAX_CEffectGUI::QueryInterface(const acfIID& iid, void** out)
{
    if (!out)
        return ACF_E_POINTER;
    if (iid == IID_IACFUnknown || iid == IID_AAX_IEffectGUI)
    {
        AddRef();
        *out = static_cast<AAX_IEffectGUI*>(this);
        return ACF_OK;
    }
    *out = nullptr;
    return ACF_E_NOINTERFACE;
}

AAX_Result AAX_CEffectGUI::Initialize(IACFUnknown* controller)
{
    if (!controller)
        return AAX_ERROR_NULL_OBJECT;
    if (m_controllerObject)
        return AAX_ERROR_PLUGIN_REFUSED;
    controller->AddRef();
    m_controllerObject = controller;
    m_controller = Query<AAX_IController>(controller, IID_AAX_IController);
    m_effectParameters = Query<AAX_IEffectParameters>(controller, IID_AAX_IEffectParameters);
    // Runs once the controller and parameters are stored, so an override can use both getters.
    CreateViewContents();
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectGUI::Uninitialize()
{
    // The view closes first, so DeleteViewContainer can still reach the controller and the
    // parameters.
    SetViewContainer(nullptr);
    m_effectParameters = nullptr;
    m_controller = nullptr;
    if (m_controllerObject)
        m_controllerObject->Release();
    m_controllerObject = nullptr;
    return AAX_SUCCESS;
}

// An open view is closed before the new container is queried, so a refused container leaves the
// GUI without a view. To pass the current container again, the caller needs its own reference,
// because the held one is released before a new one is taken.
AAX_Result AAX_CEffectGUI::SetViewContainer(IACFUnknown* container)
{
    if (m_viewContainer)
        DeleteViewContainer();
    m_viewContainer = nullptr;
    if (m_containerObject)
        m_containerObject->Release();
    m_containerObject = nullptr;
    if (!container)
        return AAX_SUCCESS;
    AAX_IViewContainer* view = Query<AAX_IViewContainer>(container, IID_AAX_IViewContainer);
    if (!view)
        return AAX_ERROR_NULL_OBJECT;
    container->AddRef();
    m_containerObject = container;
    m_viewContainer = view;
    // Comes last so that the hook finds the new view through GetViewContainer.
    CreateViewContainer();
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectGUI::GetViewSize(AAX_Point* size) const
{
    if (!size)
        return AAX_ERROR_NULL_OBJECT;
    *size = AAX_Point{};
    return AAX_SUCCESS;
}
