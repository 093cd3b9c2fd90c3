/*
 * Connects the lower layers to the engine: it implements the interfaces through which presets,
 * metadata, the preset manager and the wave library ask for settings, folders and content lists.
 * StartEngineServices registers static objects and functions, and EndEngineServices takes them out
 * again. Most answers look up the running engine or the settings file at the moment of the call
 * and fall back to a neutral value when there is none. The wave library host is the exception, as
 * it is given its engine explicitly. Access to the product catalogue is made under the catalogue's
 * lock.
 */
#include "engine/EngineServices.h"

#include "content/ExpansionInstaller.h"
#include "content/PresetManager.h"
#include "content/ProductCatalogue.h"
#include "content/SkinDefinition.h"
#include "engine/EngineFolders.h"
#include "engine/MidiSynthEngine.h"
#include "engine/Tuning.h"
#include "foundation/Files.h"
#include "foundation/Lock.h"
#include "foundation/Settings.h"
#include "foundation/Text.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/ParameterMetadata.h"
#include "presettree/PresetCategoryConversion.h"
#include "presettree/SynthServices.h"
#include "waves/WaveformInformation.h"
#include "waves/WaveTableManager.h"

namespace
{
// Each answer comes from the engine that runs now, so a caller that kept the services pointer
// never reaches an engine that has ended.
class CEngineServices final : public ISynthServices, public IMetadataLists
{
public:
    // Looked up again for each answer instead of being stored, and null when no engine runs.
    // Callers in this class have to test it.
    static CMidiSynthEngine* Engine() { return CMidiSynthEngine::PeekInstance(); }

    // Without an engine the rate is 44100 rather than 0, so a caller that divides by it still gets
    // a usable number.
    int GetSampleRate() const override { return Engine() ? Engine()->GetSampleRate() : 44100; }
    int GetGlobalSetting(int id) const override { return Engine() ? Engine()->GetGlobalSetting(id) : 0; }
    float GetGlobalSettingFloat(int id) const override
    {
        return Engine() ? Engine()->GetGlobalSettingFloat(id) : 0.0f;
    }
    // The value is dropped silently when no engine runs; the same holds for the float and text
    // setters.
    void SetGlobalSetting(int id, int value) override
    {
        if (CMidiSynthEngine* e = Engine())
            e->SetGlobalSetting(id, value);
    }
    void SetGlobalSettingFloat(int id, float value) override
    {
        if (CMidiSynthEngine* e = Engine())
            e->SetGlobalSettingFloat(id, value);
    }
    void SetGlobalSettingText(int id, const char* text) override
    {
        if (CMidiSynthEngine* e = Engine())
            e->SetGlobalSettingText(id, text);
    }
    int GetGlobalMidiMappingCount() const override { return Engine() ? Engine()->GetGlobalMidiMappingCount() : 0; }
    // Without an engine the outputs are left untouched. A caller that loops up to
    // GetGlobalMidiMappingCount does not get here in that case, as the count is 0.
    void GetGlobalMidiMapping(int index, char* keyPath, int16_t* controller, int16_t* channel) const override
    {
        if (CMidiSynthEngine* e = Engine())
            e->GetGlobalMidiMapping(index, keyPath, controller, channel);
    }
    // The leading :: selects the free function; without it the name would find this member again
    // and recurse without end. Folder paths need no running engine.
    void GetFolderPath(char* dest, int length, int number) const override { ::GetFolderPath(dest, length, number); }

    int GetDrumMapCount() const override { return Engine() ? Engine()->GetDrumMapCount() : 0; }
    const char* GetDrumMapName(int index) const override { return Engine() ? Engine()->GetDrumMapName(index) : ""; }
    int GetNoiseDefinitionCount() const override { return Engine() ? Engine()->GetNoiseDefinitionCount() : 0; }
    const char* GetNoiseDefinitionName(int index) const override
    {
        return Engine() ? Engine()->GetNoiseDefinitionName(index) : "";
    }
    int GetScaleCount() const override { return Engine() ? Engine()->GetScaleCount() : 0; }
    const char* GetScaleName(int index) const override { return Engine() ? Engine()->GetScaleName(index) : ""; }
    const char* GetScaleGroup(int index) const override { return Engine() ? Engine()->GetScaleGroup(index) : ""; }
    int GetFormantCount() const override { return Engine() ? Engine()->GetFormantCount() : 0; }
    const char* GetFormantName(int index) const override { return Engine() ? Engine()->GetFormantName(index) : ""; }
    const char* GetFormantGroup(int index) const override
    {
        return Engine() ? Engine()->GetFormantGroup(index) : "";
    }
    // Entries follow the engine's skin index. With no engine the loop condition fails at once and
    // the list comes back empty.
    std::vector<SSkinListEntry> GetSkins() const override
    {
        std::vector<SSkinListEntry> skins;
        CMidiSynthEngine* e = Engine();
        for (int i = 0; e && i < e->GetSkinDefinitionCount(); ++i)
            if (const CSkinDefinition* skin = e->GetSkinDefinition(i))
                skins.push_back({skin->GetName(), skin->GetDisplayName(), skin->GetScaleFactor()});
        return skins;
    }
    std::vector<std::string> GetProductTags() const override
    {
        std::vector<std::string> tags;
        // The lock is taken before the catalogue is fetched and held until the function returns,
        // so the catalogue is not read outside it. The tags are copied into strings, which the
        // caller can keep after the lock is gone.
        CLockScope scope(CProductCatalogue::GetLock());
        if (CProductCatalogue* catalogue = Engine() ? Engine()->GetProductCatalogue(false) : nullptr)
            for (int i = 0; i < catalogue->GetProductTagCount(); ++i)
                if (const char* tag = catalogue->GetProductTag(i))
                    tags.emplace_back(tag);
        return tags;
    }
    // Appends copies of the links of the engine's own product to the list and does not clear it
    // first. Without a catalogue or that product the list stays as it was.
    void FindProductLinks(std::vector<SProductLinkCopy>& list, const char* text, const char* author,
                          const char* linkType) const override
    {
        CLockScope scope(CProductCatalogue::GetLock());
        CProductCatalogue* catalogue = Engine() ? Engine()->GetProductCatalogue(false) : nullptr;
        CProduct* product = catalogue ? catalogue->FindProduct(kOwnProductCode) : nullptr;
        if (!product)
            return;
        // These pointers lead into the catalogue and are good only while the lock is held, which
        // is why the loop below copies their texts.
        std::vector<const SProductLink*> tags;
        product->FindLinks(tags, text, author, linkType);
        // A text that is not set becomes an empty string, since building a std::string from null
        // is not allowed.
        auto text_of = [](const CProductText& t) { return std::string(t.Get() ? t.Get() : ""); };
        for (const SProductLink* tag : tags)
        {
            SProductLinkCopy copy;
            // The owner and the link are optional; their fields in the copy stay at their initial
            // values when they are absent.
            if (tag->owner && tag->owner->GetName())
                copy.ownerName = tag->owner->GetName();
            if (tag->link)
            {
                copy.linkUrl = text_of(tag->link->url);
                copy.linkDescription = text_of(tag->link->description);
            }
            copy.tagName = text_of(tag->tagName);
            copy.tagDescription = text_of(tag->tagDescription);
            copy.anchorUrl = text_of(tag->anchorUrl);
            list.push_back(std::move(copy));
        }
    }
};

// The engine's settings and product facts the preset manager asks for.
// Earlier presets' category and attribute texts, converted by the running engine.
void ConvertWithEngine(char* categories, char* attributes, int version, int subVersion, int length)
{
    // Serves both the registered converter function and the preset manager host. With no engine
    // the two texts stay unconverted.
    if (CMidiSynthEngine* engine = CMidiSynthEngine::PeekInstance())
        engine->ConvertPresetCategories(categories, attributes, version, subVersion, length);
}

class CPresetManagerHost final : public IPresetManagerHost
{
public:
    // The key is looked up first so that a stored 0 can be told from a missing key; the fallback
    // is used just for a missing key or when no settings are loaded.
    int GetSettingInt(const char* key, int fallback) override
    {
        CSettingsFile* s = GetEngineSettings();
        return s && s->FindKey(key) >= 0 ? s->GetInt(key) : fallback;
    }
    void SetSettingInt(const char* key, int value) override
    {
        if (CSettingsFile* s = GetEngineSettings())
            s->SetInt(key, value);
    }
    // On failure it returns false and leaves out unchanged. On success it copies at most size - 1
    // characters, so a long text is cut short.
    bool GetSettingText(const char* key, char* out, int size) override
    {
        CSettingsFile* s = GetEngineSettings();
        const char* value = s ? s->GetString(key) : nullptr;
        if (!value || !out || size <= 0)
            return false;
        StrCopy(out, value, size - 1);
        return true;
    }
    void SetSettingText(const char* key, const char* text) override
    {
        if (CSettingsFile* s = GetEngineSettings())
            s->SetString(key, text);
    }
    // The engine stores the running version before the presets load.
    int GetLastVersionNumber() override { return kEngineBuildNumber; }
    // Answers for generations 1 and 2 and only when that product is installed. In other cases it
    // returns false without writing to out.
    bool GetEarlierProductFolder(int generation, char* out, int size) override
    {
        CMidiSynthEngine* engine = CMidiSynthEngine::PeekInstance();
        if (!engine || !out || size <= 0)
            return false;
        if (generation == 1 && engine->IsGen1ProductInstalled())
            engine->GetGen1ProductFolder(out, size - 1);
        else if (generation == 2 && engine->IsGen2ProductInstalled())
            engine->GetGen2ProductFolder(out, size - 1);
        else
            return false;
        return true;
    }
    // Hands back an empty name, so the buffer holds a valid string after the call.
    void GetUserName(char* out, int size) override
    {
        if (out && size > 0)
            out[0] = 0;
    }
    void ConvertPresetCategories(char* categories, char* attributes, int version, int subVersion,
                                 int length) override
    {
        ConvertWithEngine(categories, attributes, version, subVersion, length);
    }
};

// Holds the engine it answers for, set by GetEngineWaveLibraryHost. A look-up of the running
// engine would find nothing while the constructor is still at work.
class CWaveLibraryHost final : public IWaveLibraryHost
{
public:
    // The engine asks while it is still being built, before it is the process's engine.
    CMidiSynthEngine* m_engine = nullptr;
    CMidiSynthEngine* Engine() const { return m_engine; }
    void GetFolderPath(char* out, int size, int kind) override { ::GetFolderPath(out, size, kind); }
    // A missing settings file reads as 0; unlike the preset manager host there is no fallback to
    // choose.
    int GetSettingInt(const char* key) override
    {
        CSettingsFile* s = GetEngineSettings();
        return s ? s->GetInt(key) : 0;
    }
    void SetSettingInt(const char* key, int value) override
    {
        if (CSettingsFile* s = GetEngineSettings())
            s->SetInt(key, value);
    }
    // Answers with the engine's stored version number, while the preset manager host answers with
    // the running build number. It is -1 when no engine is set.
    int GetLastVersionNumber() override { return Engine() ? Engine()->GetStoredVersionNumber() : -1; }
    bool IsGen1ProductLookupEnabled() override { return Engine() && Engine()->IsGen1ProductLookupEnabled(); }
    bool IsGen1ProductInstalled() override { return Engine() && Engine()->IsGen1ProductInstalled(); }
    bool IsGen2ProductInstalled() override { return Engine() && Engine()->IsGen2ProductInstalled(); }
    bool GetGen2ProductFolder(char* out, int size) override
    {
        if (!out || size <= 0)
            return false;
        // Emptied first, so a product that is not installed leaves an empty path and not the
        // caller's old text. An empty path after the look-up also counts as failure.
        out[0] = 0;
        if (!Engine() || !Engine()->IsGen2ProductInstalled())
            return false;
        Engine()->GetGen2ProductFolder(out, size - 1);
        return out[0] != 0;
    }
};

// These objects have static storage because the lower layers are handed their addresses in
// StartEngineServices.
CEngineServices g_services;
CPresetManagerHost g_presetManagerHost;
// The reader passes maps around as void*, so the second function casts back to SDrumMap before
// deleting; deleting through void* would be undefined and run no destructor.
const SDrumKitMapReader g_drumKitReader = {
    [](const char* path) -> void* { return CMidiSynthEngine::ReadDrumMapFile(path, nullptr); },
    [](void* map) { delete static_cast<SDrumMap*>(map); }};
CWaveLibraryHost g_waveLibraryHost;

bool ReadFromInstalledBank(const char* bank, const char* presetName, std::vector<uint8_t>* out)
{
    CPresetManager* manager = GetPresetManager();
    return manager && manager->ReadBankPreset(bank, presetName, out);
}

}  // namespace

// The general services go in first and are the last to be cleared in EndEngineServices, so they
// are present whenever one of the other hooks is.
void StartEngineServices()
{
    SetSynthServices(&g_services);
    SetPresetManagerHost(&g_presetManagerHost);
    SetPresetCategoryConverter(ConvertWithEngine);
    SetDrumKitMapReader(&g_drumKitReader);
    SetBankPresetReader(ReadFromInstalledBank);
}

// Setting the hooks to null keeps the lower layers from calling into an engine that has ended.
void EndEngineServices()
{
    SetBankPresetReader(nullptr);
    SetDrumKitMapReader(nullptr);
    SetPresetManagerHost(nullptr);
    SetPresetCategoryConverter(nullptr);
    SetSynthServices(nullptr);
}

IMetadataLists* GetEngineMetadataLists() { return &g_services; }

// There is one host for the process, so a second call redirects earlier holders of the pointer to
// the new engine as well.
IWaveLibraryHost* GetEngineWaveLibraryHost(CMidiSynthEngine* engine)
{
    g_waveLibraryHost.m_engine = engine;
    return &g_waveLibraryHost;
}

// The two folder paths are fixed at the time of this call. The functions capture nothing and look
// up the manager, library or engine whenever they run, so they can be kept longer than the engine
// that was running here.
SExpansionServices MakeEngineExpansionServices()
{
    SExpansionServices services;
    char folder[kMaxPath] = {};
    ::GetFolderPath(folder, sizeof(folder), kFolderDownloads);
    services.downloadsFolder = folder;
    ::GetFolderPath(folder, sizeof(folder), kFolderPresets);
    services.presetsFolder = folder;
    services.findProduct = [](const char* name, SExpansionProduct& product) {
        CLockScope scope(CProductCatalogue::GetLock());
        const CProductCatalogue* catalogue = GetProductCatalogue(false);
        return catalogue && FindExpansionProduct(*catalogue, name, product);
    };
    // Returns false when there is no preset manager or the bank could not be saved; in that case
    // the bank list is not touched.
    services.saveDesktopBank = [](const char* bankFile, const char* productCode, const char* targetPath) {
        CPresetManager* presets = GetPresetManager();
        if (!presets || !presets->SaveDesktopBank(bankFile, productCode, targetPath))
            return false;
        // Listed at once, without a rescan of every preset folder.
        presets->GetBank(targetPath);
        // Sorting comes after GetBank has brought in the new bank, so the new entry is sorted with
        // the rest.
        presets->SortPresets(true, nullptr);
        return true;
    };
    services.addArchiveContents = [](const char* archivePath) {
        // Under the library lock, as presets being loaded resolve their resources under it.
        if (CWaveTableManager* library = GetWaveTableManager())
        {
            CLockScope scope(library->GetLock());
            library->AddArchiveContents(archivePath);
        }
    };
    services.recordNksInstalled = [](const char* productCode) {
        CLockScope scope(CProductCatalogue::GetLock());
        if (CProductCatalogue* catalogue = GetProductCatalogue(false))
            RecordNksInstalled(*catalogue, productCode);
    };
    // Looks up again the earlier product of generation 1 or 2. Other numbers, or no running
    // engine, do nothing.
    services.refreshGeneration = [](int generation) {
        CMidiSynthEngine* engine = CMidiSynthEngine::PeekInstance();
        if (engine && generation == 1)
            engine->LookUpGen1Product();
        else if (engine && generation == 2)
            engine->LookUpGen2Product();
    };
    return services;
}
