/*
 * Keeps the state of the VST3 module behind one mutex: a use count, the engine and a single
 * factory. Starts and ends are meant to pair up; the first start fetches the engine and the last
 * end releases it once no synth instance remains. The factory has its own reference count,
 * separate from the use count, and is created, handed out and freed under the same mutex. It
 * describes one class, whose identifier it computes at construction, and creates the plug-in
 * objects.
 */
#include "hosts/vst3/Vst3Module.h"
#include "foundation/Platform.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "engine/MidiSynthEngine.h"
#include "foundation/Folders.h"
#include "foundation/Log.h"
#include "gui/skins/SkinList.h"
#include "hosts/vst3/Velmora3Vst3.h"
#include "modules/SoundModules.h"
#include "platform/vst3/SingleComponentEffect.h"

using namespace Steinberg;

namespace
{
std::mutex g_moduleLock;
int g_useCount = 0;
// Can stay set after the last module end while synth instances are alive; the next first start
// then skips the setup and keeps this engine.
CMidiSynthEngine* g_engine = nullptr;

// Zeroes the whole field and copies at most size - 1 bytes, so the result is terminated and
// over-long text is cut. Null gives an empty field. A size of 0 is not allowed, since size - 1
// would wrap.
void CopyText(char* out, size_t size, const char* text)
{
    std::memset(out, 0, size);
    std::strncpy(out, text ? text : "", size - 1);
}

class CVelmoraVst3Factory : public IPluginFactory3
{
public:
    explicit CVelmoraVst3Factory(const SVst3Identity& identity) : m_identity(identity)
    {
        MakeVst3ClassId(identity.uniqueId, identity.productName, m_classId);
    }
    virtual ~CVelmoraVst3Factory() = default;

    tresult queryInterface(const TUID iid, void** obj) override
    {
        if (!obj)
            return kInvalidArgument;
        if (FUnknown::iid.Equals(iid) || IPluginFactory::iid.Equals(iid) || IPluginFactory2::iid.Equals(iid) ||
            IPluginFactory3::iid.Equals(iid))
        {
            addRef();
            *obj = static_cast<IPluginFactory3*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    // Must not take g_moduleLock: Vst3GetPluginFactory calls this with the lock held, and the
    // mutex is not recursive.
    uint32 addRef() override { return m_references.fetch_add(1) + 1; }
    uint32 release() override;

    tresult getFactoryInfo(PFactoryInfo* info) override
    {
        if (!info)
            return kInvalidArgument;
        CopyText(info->vendor, sizeof(info->vendor), kVst3Vendor);
        CopyText(info->url, sizeof(info->url), kVst3VendorUrl);
        CopyText(info->email, sizeof(info->email), kVst3VendorEmail);
        info->flags = PFactoryInfo::kUnicode;
        return kResultOk;
    }
    int32 countClasses() override { return 1; }
    tresult getClassInfo(int32 index, PClassInfo* info) override
    {
        if (index != 0 || !info)
            return kInvalidArgument;
        std::memcpy(info->cid, m_classId, 16);
        info->cardinality = PClassInfo::kManyInstances;
        CopyText(info->category, sizeof(info->category), kVst3Category);
        CopyText(info->name, sizeof(info->name), m_identity.className);
        return kResultOk;
    }
    tresult getClassInfo2(int32 index, PClassInfo2* info) override
    {
        if (index != 0 || !info)
            return kInvalidArgument;
        std::memcpy(info->cid, m_classId, 16);
        info->cardinality = PClassInfo::kManyInstances;
        CopyText(info->category, sizeof(info->category), kVst3Category);
        CopyText(info->name, sizeof(info->name), m_identity.className);
        info->classFlags = 0;
        CopyText(info->subCategories, sizeof(info->subCategories), kVst3SubCategories);
        // An empty class vendor leaves the one from getFactoryInfo in force.
        CopyText(info->vendor, sizeof(info->vendor), "");
        CopyText(info->version, sizeof(info->version), kVst3Version);
        CopyText(info->sdkVersion, sizeof(info->sdkVersion), kVst3SdkVersion);
        return kResultOk;
    }
    tresult getClassInfoUnicode(int32 index, PClassInfoW* info) override
    {
        if (index != 0 || !info)
            return kInvalidArgument;
        std::memcpy(info->cid, m_classId, 16);
        info->cardinality = PClassInfo::kManyInstances;
        CopyText(info->category, sizeof(info->category), kVst3Category);
        Vst::CopyToString128(info->name, m_identity.className, 63);
        info->classFlags = 0;
        CopyText(info->subCategories, sizeof(info->subCategories), kVst3SubCategories);
        Vst::CopyToString128(info->vendor, "", 63);
        Vst::CopyToString128(info->version, kVst3Version, 63);
        Vst::CopyToString128(info->sdkVersion, kVst3SdkVersion, 63);
        return kResultOk;
    }
    tresult createInstance(FIDString cid, FIDString iid, void** obj) override
    {
        if (!obj)
            return kInvalidArgument;
        *obj = nullptr;
        // Although FIDString is a character pointer, cid holds 16 raw bytes that may include
        // zeros, so a string comparison would stop too early.
        if (!cid || !iid || std::memcmp(cid, m_classId, 16) != 0)
            return kNoInterface;
        FUnknown* object = CorvaneAudio::Velmora3Vst3::CreateInstance(const_cast<SVst3Identity*>(&m_identity));
        if (!object)
            return kResultFalse;
        // The answer holds its own reference; an interface the object lacks ends it here.
        const tresult result = object->queryInterface(iid, obj);
        object->release();
        return result;
    }
    tresult setHostContext(FUnknown*) override { return kNotImplemented; }

private:
    // The initial reference belongs to the caller of Vst3GetPluginFactory; g_factory itself holds
    // none, which is why release has to clear it.
    std::atomic<uint32> m_references{1};
    // Copies the struct but not its strings, so the names passed in must outlive the factory.
    SVst3Identity m_identity;
    char m_classId[16];
};

CVelmoraVst3Factory* g_factory = nullptr;

// Counts down under the lock that Vst3GetPluginFactory holds while it tests g_factory and adds a
// reference. Without it, a factory whose count has just reached 0 could be handed out while it is
// being deleted. The caller must not hold the lock.
uint32 CVelmoraVst3Factory::release()
{
    std::lock_guard<std::mutex> guard(g_moduleLock);
    const uint32 left = m_references.fetch_sub(1) - 1;
    if (left == 0)
    {
        // The next GetPluginFactory makes a new factory instead of handing out a freed one.
        if (g_factory == this)
            g_factory = nullptr;
        delete this;
    }
    return left;
}
}  // namespace

bool Vst3ModuleStart(const SVst3Identity& identity)
{
    std::lock_guard<std::mutex> guard(g_moduleLock);
    if (g_useCount++ > 0)
        return true;
    if (!g_engine)
    {
        // The log and the editor name this module's own format and edition.
        SetDeliverableNames((std::string(identity.uniqueId == kVst2UniqueIdFree ? "Velmora3Free" : "Velmora3") + ".vst3").c_str(),
                            "VST3");
        SetProductCaption(identity.productName);
        RegisterSoundModules();
        g_engine = CMidiSynthEngine::GetInstance(0, 1, 0, 0, 44100, nullptr);
    }
    // The module loads without its data, and says why: the host can then tell the user.
    if ((!g_engine || !g_engine->IsInitialised()) && GetInstallDataFolder().empty())
        ReportMissingInstallData();
    return true;
}

// Start, start, end, end takes the count through 1, 2, 1, 0, and only the final end reaches the
// release.
bool Vst3ModuleEnd()
{
    std::lock_guard<std::mutex> guard(g_moduleLock);
    --g_useCount;
    if (g_useCount < 0)
    {
        // An end without a start: the count stays at 0 so that the next start is a first one.
        g_useCount = 0;
        return false;
    }
    if (g_useCount != 0)
        return true;
    // While instances remain the engine is kept and the end still succeeds; it is looked at again
    // when the count next returns to 0.
    if (g_engine && g_engine->GetSynthInstanceCount() == 0)
    {
        CSkinList::ReleaseInstance();
        CMidiSynthEngine::ReleaseInstance();
        g_engine = nullptr;
    }
    return true;
}

int Vst3GetModuleUseCount()
{
    std::lock_guard<std::mutex> guard(g_moduleLock);
    return g_useCount;
}

// The identity counts only when a factory is made. While one exists it is returned whatever
// identity is passed.
IPluginFactory* Vst3GetPluginFactory(const SVst3Identity& identity)
{
    std::lock_guard<std::mutex> guard(g_moduleLock);
    if (g_factory)
    {
        g_factory->addRef();
        return g_factory;
    }
    g_factory = new CVelmoraVst3Factory(identity);
    return g_factory;
}
