/*
 * Brings up one shared engine when the host starts the module, hands out factories for the
 * parameters object and the GUI, and takes the engine down at shut-down. Start-up and shut-down
 * work on the same host and engine pointers under one lock. The object count stands apart from
 * that lock: constructors and destructors move it, and it alone answers whether the module may
 * unload. The entry points that do larger work catch C++ exceptions and return an error code, so
 * that none crosses into the host.
 */
#include "hosts/aax/AaxModule.h"
#include "foundation/Platform.h"

#include <atomic>
#include <exception>
#include <mutex>

#include "engine/MidiSynthEngine.h"
#include "foundation/Folders.h"
#include "foundation/Log.h"
#include "gui/skins/SkinList.h"
#include "hosts/aax/AaxIdentity.h"
#include "hosts/aax/Velmora3AAXEditor.h"
#include "hosts/aax/VelmoraParameters.h"
#include "modules/SoundModules.h"
#include "platform/aax/AaxEffect.h"

namespace
{
// Guards g_host and g_engine, which start-up and shut-down both test and replace.
std::mutex g_moduleLock;
IACFUnknown* g_host = nullptr;
CMidiSynthEngine* g_engine = nullptr;
std::atomic<int> g_objects{0};

// Makes the parameters object or the GUI by class identifier.
class CAaxClassFactory : public AAX_CUnknown<IACFClassFactory>
{
public:
    // A factory counts as a live object too, so the module stays loaded while the host holds one.
    explicit CAaxClassFactory(const acfCLSID& clsid) : m_clsid(clsid) { NoteAaxObjectCreated(); }
    ~CAaxClassFactory() override { NoteAaxObjectDestroyed(); }

    ACFRESULT QueryInterface(const acfIID& iid, void** out) override
    {
        if (!out)
            return ACF_E_POINTER;
        if (iid == IID_IACFUnknown || iid == IID_IACFClassFactory)
        {
            AddRef();
            *out = static_cast<IACFClassFactory*>(this);
            return ACF_OK;
        }
        *out = nullptr;
        return ACF_E_NOINTERFACE;
    }

    ACFRESULT CreateInstance(IACFUnknown* outer, const acfIID& iid, void** out) override
    {
        if (!out)
            return ACF_E_POINTER;
        *out = nullptr;
        // Aggregation into an outer object is refused.
        if (outer)
            return ACF_E_INVALIDARG;
        IACFUnknown* object = nullptr;
        // AaxGetClassFactory refuses identifiers other than these two, so the else branch can only
        // mean the GUI.
        if (m_clsid == kAaxParametersClassId)
            object = Velmora_Parameters::Create();
        else
            object = CVelmora3AAXEditor::Create();
        // The answer holds its own reference.
        const ACFRESULT result = object->QueryInterface(iid, out);
        // Drops the creation reference. If the query failed, nothing else holds the object and
        // this destroys it.
        object->Release();
        return result;
    }

private:
    acfCLSID m_clsid;
};
}  // namespace

void NoteAaxObjectCreated()
{
    g_objects.fetch_add(1);
}

void NoteAaxObjectDestroyed()
{
    g_objects.fetch_sub(1);
}

int GetAaxObjectCount()
{
    return g_objects.load();
}

ACFRESULT AaxModuleStartup(IACFUnknown* host)
{
    try
    {
        std::lock_guard<std::mutex> guard(g_moduleLock);
        if (host && host != g_host)
        {
            // The new host is referenced before the old one is released and replaced; the same
            // host passed again takes no second reference.
            host->AddRef();
            if (g_host)
                g_host->Release();
            g_host = host;
        }
        // A repeated start-up finds the engine and skips this one-time setup.
        if (!g_engine)
        {
            SetDeliverableNames("Velmora3.aaxplugin", "AAX");
            RegisterSoundModules();
            g_engine = CMidiSynthEngine::GetInstance(0, 1, 0, 0, 44100, nullptr);
            LogLine("AAX plugin startup", LOG_NORMAL);
        }
        // Start-up still answers success here; without an initialised engine it is EffectInit that
        // later fails with AAX_ERROR_NULL_OBJECT.
        if ((!g_engine || !g_engine->IsInitialised()) && GetInstallDataFolder().empty())
            ReportMissingInstallData();
        return ACF_OK;
    }
    catch (...)
    {
        return ACF_E_UNEXPECTED;
    }
}

ACFRESULT AaxModuleShutdown(IACFUnknown*)
{
    try
    {
        std::lock_guard<std::mutex> guard(g_moduleLock);
        // The host reference goes even when the engine stays. g_engine then remains set, so a
        // later start-up reuses that engine.
        if (g_host)
            g_host->Release();
        g_host = nullptr;
        if (!g_engine)
            return ACF_OK;
        // A host that left instances alive would have them read a freed engine: it stays.
        if (g_engine->GetSynthInstanceCount() != 0)
        {
            LogLine("AAX plugin shutdown keeps the engine: synth instances remain", LOG_ERROR);
            return ACF_OK;
        }
        LogLine("AAX plugin shutdown releasing engine", LOG_NORMAL);
        CSkinList::ReleaseInstance();
        CMidiSynthEngine::ReleaseInstance();
        g_engine = nullptr;
        return ACF_OK;
    }
    catch (...)
    {
        return ACF_E_UNEXPECTED;
    }
}

ACFRESULT AaxRegisterPlugin(IACFUnknown* host, IACFUnknown** definition)
{
    try
    {
        if (definition)
            *definition = nullptr;
        void* collection = nullptr;
        if (!host || host->QueryInterface(IID_AAX_ICollection, &collection) != ACF_OK || !collection)
            return AAX_ERROR_NULL_OBJECT;
        return GetEffectDescriptions(static_cast<AAX_ICollection*>(collection));
    }
    catch (...)
    {
        return ACF_E_UNEXPECTED;
    }
}

ACFRESULT AaxRegisterComponent(IACFUnknown*, uint32_t, IACFUnknown** definition)
{
    // Every component comes with the effect's description: there are none to list apart.
    if (definition)
        *definition = nullptr;
    return ACF_E_INVALIDARG;
}

ACFRESULT AaxGetClassFactory(IACFUnknown*, const acfCLSID& clsid, const acfIID& iid, void** out)
{
    if (!out)
        return ACF_E_POINTER;
    *out = nullptr;
    if (!(clsid == kAaxParametersClassId) && !(clsid == kAaxGuiClassId))
        return ACF_E_CLASSNOTREG;
    try
    {
        auto* factory = new CAaxClassFactory(clsid);
        const ACFRESULT result = factory->QueryInterface(iid, out);
        factory->Release();
        return result;
    }
    catch (...)
    {
        return ACF_E_UNEXPECTED;
    }
}

ACFRESULT AaxCanUnloadNow(IACFUnknown*)
{
    return GetAaxObjectCount() == 0 ? ACF_OK : ACF_FALSE;
}

ACFRESULT AaxGetSdkVersion(uint64_t* version)
{
    if (!version)
        return ACF_E_POINTER;
    *version = kAaxSdkVersion;
    return ACF_OK;
}
