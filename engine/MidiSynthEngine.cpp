/*
 * Runs the single synth engine that all plug-in instances in the process share. GetInstance
 * creates it in two steps: a light constructor, then Construct, which prepares folders,
 * definitions, settings, tables and presets in an order where later steps use earlier ones. The
 * instance list is guarded by m_instanceLock, and the worker threads run while that list has
 * entries. A new sample rate publishes fresh tables first, and retires the old ones once the
 * instances have let go of them. The destructor takes things down with instances and workers
 * first, then the resources they use.
 */
#include "engine/MidiSynthEngine.h"

#include "content/ContentImporters.h"
#include "content/PresetManager.h"
#include "content/ProductCatalogue.h"
#include "content/SkinDefinition.h"
#include "content/UserManager.h"
#include "content/WebService.h"
#include "dsp/DspTables.h"
#include "dsp/SampleRateTables.h"
#include "engine/ChordDefinition.h"
#include "engine/EngineFolders.h"
#include "engine/EngineWorkerJobs.h"
#include "engine/EngineResources.h"
#include "engine/EngineServices.h"
#include "engine/MidiSynthPlugin.h"
#include "engine/SampledNoises.h"
#include "engine/Tuning.h"
#include "foundation/Files.h"
#include "foundation/Folders.h"
#include "foundation/Log.h"
#include "foundation/MessageBox.h"
#include "foundation/Platform.h"
#include "foundation/RegistrationHooks.h"
#include "foundation/Settings.h"
#include "foundation/Text.h"
#include "presettree/ParameterMetadata.h"
#include "samples/Scale.h"
#include "waves/TransformProcessors.h"
#include "waves/WaveTableManager.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <ctime>
#include <string>

namespace
{
CMidiSynthEngine* g_engine = nullptr;
// Atomic because AreWorkersRunning reads it without taking the instance lock.
std::atomic<bool> g_workersRunning{false};
double g_counterFrequency = 1000000.0; // GetMicroseconds ticks
// Set by RebuildRateTables; it stays 0 until the first sample rate is known.
double g_ticksPerSample = 0.0;
int g_formatCode = 0;
int g_startFlags[3] = {};

// Replaced and deleted under the catalogue's own lock, CProductCatalogue::GetLock().
CProductCatalogue* g_catalogue = nullptr;
CUserManager* g_userManager = nullptr;
CPresetManager* g_presetManager = nullptr;
CWaveTableManager* g_waveTableManager = nullptr;
CWebService* g_webService = nullptr;

void LogPair(const char* label, const char* text)
{
    LogText(label, LOG_NORMAL);
    LogLine(text, LOG_NORMAL);
}

// dest must hold kMaxPath characters. The separator is added even when the folder already ends in
// one.
void JoinPath(char* dest, const char* folder, const char* name)
{
    StrCopy(dest, folder, kMaxPath - 1);
    StrAppend(dest, "/", kMaxPath - 1);
    StrAppend(dest, name, kMaxPath - 1);
}

// The client's addresses come from the general settings.
void ApplyWebServiceSettings(CWebService* client)
{
    // Starts from the client's present settings, so an address that is absent or empty in the file
    // leaves the present one in place.
    SWebServiceSettings settings = client->GetSettings();
    if (CSettingsFile* file = GetEngineSettings())
    {
        if (const char* address = file->GetString("Web Service Address"); address && *address)
            settings.serviceAddress = address;
        if (const char* address = file->GetString("Cloud Storage Address"); address && *address)
            settings.bucketAddress = address;
    }
    client->SetSettings(settings);
}

// A file that is absent or cannot be removed is passed over silently; only a real deletion is
// logged.
void DeleteIfPresent(int folder, const char* name)
{
    char path[kMaxPath], base[kMaxPath];
    GetFolderPath(base, sizeof(base), folder);
    JoinPath(path, base, name);
    if (FileExists(path) && RemoveFile(path))
        LogPair("Deleted file: ", path);
}
} // namespace

// ---- Process-wide accessors ----

int GetEngineSampleRate()
{
    return g_engine ? g_engine->GetSampleRate() : 0;
}

CUserManager* GetUserManager()
{
    return g_userManager;
}

CPresetManager* GetPresetManager()
{
    return g_presetManager;
}

CWebService* GetWebService()
{
    // The client can be asked for before the engine exists. Construct then finds it and uses the
    // same one.
    if (!g_webService)
        g_webService = new CWebService();
    return g_webService;
}

// With locked set, this function takes the lock itself, so the caller waits until a reload in
// progress has finished. The lock covers only the read of the pointer, but a replaced catalogue is
// retired rather than deleted, so a pointer already handed out outlives a reload.
CProductCatalogue* GetProductCatalogue(bool locked)
{
    if (!locked)
        return g_catalogue;
    CLockScope scope(CProductCatalogue::GetLock());
    return g_catalogue;
}

CProductCatalogue* CMidiSynthEngine::GetProductCatalogue(bool locked) const
{
    return ::GetProductCatalogue(locked);
}

// ---- Life cycle ----

CMidiSynthEngine* CMidiSynthEngine::GetInstance(int formatCode, int flag1, int flag2, int flag3, int sampleRate,
                                                const char* hostProduct)
{
    // The arguments matter only for the call that creates the engine. Later callers get the
    // existing one with the rate and host name it already has.
    if (!g_engine)
    {
        // The pointer is published first so that code running inside the construction
        // (value lists filled from the engine's lists) reaches this engine, not a new one.
        g_engine = new CMidiSynthEngine(formatCode, flag1, flag2, flag3, sampleRate, hostProduct);
        g_engine->Construct(sampleRate);
    }
    // Every call takes a reference, the creating one included. The engine is returned even when
    // Construct gave up early, with m_initialised still false.
    g_engine->AddRef();
    return g_engine;
}

// Adds no reference and creates nothing, so the result is null before the first GetInstance and
// after ReleaseInstance.
CMidiSynthEngine* CMidiSynthEngine::PeekInstance()
{
    return g_engine;
}

// Deletes the engine without looking at its reference count. g_engine is cleared only after the
// delete, so code reached from the destructor can still find the engine.
void CMidiSynthEngine::ReleaseInstance()
{
    if (!g_engine)
        return;
    LogLine("Synth engine releasing instance", LOG_NORMAL);
    CMidiSynthEngine* engine = g_engine;
    delete engine;
    g_engine = nullptr;
    LogLine("Synth engine released instance", LOG_NORMAL);
}

// Does only what needs no folders or settings; the rest is left to Construct. The sample rate is
// unnamed here because Construct receives it.
CMidiSynthEngine::CMidiSynthEngine(int formatCode, int flag1, int flag2, int flag3, int, const char* hostProduct)
{
    StrCopy(m_hostProduct, hostProduct ? hostProduct : "", 63);
    RegisterEngineWorkerJobs();
    RegisterContentImporters(GetMaxVoiceCount());
    PurgeOldLogs();
    // Each name is a zeroed buffer of 32 characters, which the destructor frees with delete[].
    for (char*& name : m_mappingNames)
        name = new char[32]();
    // Each controller starts out mapped to itself.
    for (int i = 0; i < 128; ++i)
        m_midiControllerMap[i] = i;
    SetDefaults();
    m_creationTime = static_cast<int32_t>(std::time(nullptr));
    g_userManager = new CUserManager();
    g_formatCode = formatCode;
    g_startFlags[0] = flag1;
    g_startFlags[1] = flag2;
    g_startFlags[2] = flag3;
    m_initialised = false;
    m_globalMappingCount = 0;
}

// Only reports, in the log and in a message box. It does not stop anything, so Construct returns
// by itself after each call. A null path adds nothing to the text.
void CMidiSynthEngine::Fail(const char* message, const char* path)
{
    std::string text = message;
    text += path ? path : "";
    LogLine(text.c_str(), LOG_ERROR);
    ShowMessageBox(nullptr, "Velmora 3", text.c_str(), kMessageBoxOk, kMessageBoxIconError);
}

// Each early return leaves m_initialised false and the later members and managers unset. The order
// matters: folders come before the files read from them, and the settings before the tables built
// from them.
void CMidiSynthEngine::Construct(int sampleRate)
{
    LogLine("Creating synth engine", LOG_NORMAL);
    StartEngineServices();

    // The public and user files folders, before the folder-locations file may move them.
    const std::string shared = GetSharedFilesFolder();
    if (!FolderExists(shared.c_str()))
    {
        LogPair("Creating folder: ", shared.c_str());
        CreateFolderRecursive(shared.c_str());
    }
    std::string user = GetUserFilesFolder();
    // The folder is looked for again after a failed creation, because it may have appeared in
    // between. Only when it is still absent does a Documents folder under the shared files take
    // its place.
    if (!FolderExists(user.c_str()) && !CreateFolderRecursive(user.c_str()) && !FolderExists(user.c_str()))
    {
        user = shared + "/Documents";
        LogPair("Creating folder: ", user.c_str());
        CreateFolderRecursive(user.c_str());
    }
    SetBaseFolders(user.c_str(), shared.c_str());
    ResolveFolders();

    char system[256], program[256], module[256], format[256], version[256];
    GetHostInfo(system, program, module, format, version, 255);
    LogPair("OS version: ", system);
    LogPair("DAW application: ", program);
    if (module[0])
        LogPair("Plugin: ", module);
    LogPair("Plugin version: ", version);
    LogPair("Plugin revision: ", "17701, built on 26/11/2026");
    LogPair("Plugin format: ", format);

    char base[kMaxPath], folder[kMaxPath];
    GetFolderPath(base, sizeof(base), kFolderPublicFiles);
    // These folders are required: if one can neither be found nor made, construction ends here. A
    // missing user folder further down is created if possible, and a failure there is ignored.
    static const char* const kPublicFolders[] = {"CloudSync", "Downloads", "Logs", "NKS Presets",
                                                 "OnlineLibrary", "Presets", "Skins"};
    for (const char* name : kPublicFolders)
    {
        JoinPath(folder, base, name);
        if (!FolderExists(folder) && !CreateFolderRecursive(folder) && !FolderExists(folder))
        {
            LogText("ERROR: ", LOG_ERROR);
            Fail("Could not create directory:\n", folder);
            return;
        }
    }
    GetFolderPath(base, sizeof(base), kFolderUserFiles);
    static const char* const kUserFolders[] = {"Config", "Presets", "Partial Presets", "Samples",
                                               "Waveforms", "Drum Patterns", "MidiLearn", "Skins"};
    for (const char* name : kUserFolders)
    {
        JoinPath(folder, base, name);
        if (!FolderExists(folder))
            CreateFolderRecursive(folder);
    }

    GetFolderPath(folder, sizeof(folder), kFolderData);
    LogPair("Data files path = ", folder);
    GetFolderPath(folder, sizeof(folder), kFolderUserFiles);
    LogPair("User files path = ", folder);
    GetFolderPath(folder, sizeof(folder), kFolderPublicFiles);
    LogPair("Public files path = ", folder);

    LoadResourceStrings();
    LoadSkinDefinitions();
    LoadScalesAndChords();
    LoadProductCatalogue();
    LoadDrumMaps();
    LoadFormantDefinitions();

    char metadata[kMaxPath];
    // From here on base holds the resources folder, and the skins check near the end still relies
    // on it. Use folder for other paths in between.
    GetFolderPath(base, sizeof(base), kFolderResources);
    JoinPath(metadata, base, "ParameterMetadata.xml");
    if (!FileExists(metadata))
    {
        Fail("Velmora could not find the following configuration file :\n", metadata);
        return;
    }
    LoadParameterMetadata(metadata, GetEngineMetadataLists(), "Velmora3");
    LoadSettings();
    // Compared only after LoadSettings. The files go before the preset manager below is created
    // and loads its presets.
    if (m_lastVersionNumber != kEngineBuildNumber)
    {
        LogLine("Version number changed, deleting temp files", LOG_NORMAL);
        DeleteIfPresent(kFolderPublicFiles, "VelmoraProducts.xml");
        DeleteIfPresent(kFolderUserFiles, "VelmoraPresets.xml");
    }

    // GetWebService may have created the client already.
    if (!g_webService)
        g_webService = new CWebService();
    g_webService->SetUserManager(g_userManager);
    ApplyWebServiceSettings(g_webService);
    LookUpGen1Product();
    LookUpGen2Product();

    BuildStaticTables();
    LoadSampledNoises();
    g_waveTableManager = new CWaveTableManager(&m_worker, GetEngineWaveLibraryHost(this));
    SetWaveTableManager(g_waveTableManager);
    BuildEnvelopeModels();
    BuildWindowShapes();
    LoadGlobalMidiMappings();
    m_settingsChanged = false;

    // The presets folders are made where the user moved them; the installation's own are
    // installed with it, and nothing writes into an installed data folder or bundle.
    char installed[kMaxPath];
    // With an empty data path the test below cannot match, and a missing presets folder is simply
    // created.
    GetFolderPath(installed, sizeof(installed), kFolderData);
    for (int kind : {kFolderPresets, kFolderPartialPresets})
    {
        GetFolderPath(folder, sizeof(folder), kind);
        const std::string parent = std::filesystem::path(folder).parent_path().string();
        if (!FolderExists(folder) && !(installed[0] && IsPathInside(installed, parent)))
            CreateFolderRecursive(folder);
    }
    g_presetManager = new CPresetManager();
    g_userManager->SetExpansionServices(MakeEngineExpansionServices);
    GetFolderPath(folder, sizeof(folder), kFolderPartialPresets);
    g_presetManager->AddPartialPresetSearchPath(folder);
    GetFolderPath(folder, sizeof(folder), kFolderUserPartialPresets);
    g_presetManager->AddPartialPresetSearchPath(folder);

    g_counterFrequency = 1000000.0;

    // base is still the resources folder set for the metadata file.
    JoinPath(folder, base, "Skins");
    if (!FolderExists(folder))
    {
        Fail("Velmora could not find the skins folder :\n", folder);
        return;
    }

    // A zero or negative rate becomes 44100. It has to be set before RebuildRateTables, which
    // builds everything from m_sampleRate.
    m_sampleRate = sampleRate > 0 ? sampleRate : 44100;
    m_initialised = true;
    m_buildNumber = kEngineBuildNumber;
    // No instance exists yet, so the previous tables can be given up without the wait that
    // SetSampleRate needs.
    ReleaseRetiredSampleRateTables(RebuildRateTables());
    BuildImportCurves();
    // Search paths first, then the load that goes through them.
    g_presetManager->AddFactoryPresetsSearchPath();
    g_presetManager->LoadUserPresetsFolders();
    g_presetManager->LoadPresets();
    SaveAllSettings();
    LogLine("Created synth engine", LOG_NORMAL);
    LogUnsetRegistrationHooks();
}

// ReloadProductCatalogue takes and gives back the lock itself; it is taken again here only to read
// the latest news id. Without a catalogue that id is 0.
void CMidiSynthEngine::LoadProductCatalogue()
{
    ReloadProductCatalogue();
    CLockScope scope(CProductCatalogue::GetLock());
    m_newsIdAtStart = g_catalogue ? g_catalogue->GetLatestNewsId() : 0;
}

// The lock is held from retiring the old catalogue until the new one is in place, so a reader that
// takes the lock does not meet the null in between.
void CMidiSynthEngine::ReloadProductCatalogue()
{
    CLockScope scope(CProductCatalogue::GetLock());
    if (g_catalogue)
    {
        LogLine("Deleting existing product metadata", LOG_NORMAL);
        // The editor may still hold its products and news items: freed when the engine ends.
        CProductCatalogue::Retire(g_catalogue);
        g_catalogue = nullptr;
    }
    LogLine("Loading product metadata", LOG_NORMAL);
    g_catalogue = new CProductCatalogue();
}

CMidiSynthEngine::~CMidiSynthEngine()
{
    CLogScope scope("CMidiSynthEngine::~CMidiSynthEngine");
    LogLine("Terminating synth engine", LOG_NORMAL);
    SaveAllSettings();

    // Instances and workers go first: nothing may run on the resources freed below.
    for (size_t i = m_instances.size(); i-- > 0;)
        RemoveSynthInstance(m_instances[i]);
    // Removing the last instance has normally stopped the workers already, in which case this
    // returns at once.
    StopWorkers();
    // Messages the worker left give back what they hold while the library still exists.
    m_worker.GetMessageQueue()->Clear();

    FreeResources();
    {
        CLockScope lock(CProductCatalogue::GetLock());
        delete g_catalogue;
        g_catalogue = nullptr;
        CProductCatalogue::FreeRetired();
    }
    DeleteSettingsFile();
    DeleteFolderLocationsFile();

    // The published pointer is cleared before the manager behind it is deleted.
    SetWaveTableManager(nullptr);
    delete g_waveTableManager;
    g_waveTableManager = nullptr;
    delete g_presetManager;
    g_presetManager = nullptr;
    CWebService::GlobalCleanup();
    delete g_webService;
    g_webService = nullptr;
    // Deleted after the web client, which was given a pointer to it in Construct.
    delete g_userManager;
    g_userManager = nullptr;

    for (char*& name : m_mappingNames)
    {
        delete[] name;
        name = nullptr;
    }
    EndEngineServices();
    LogLine("Terminated synth engine", LOG_NORMAL);
    LogLine("", LOG_NORMAL);
}

void CMidiSynthEngine::FreeResources()
{
    m_resourceStrings.reset();
    m_skins.clear();
    m_scales.clear();
    m_drumMaps.clear();
    m_formants.clear();
    // The chords are raw pointers, so clearing the list alone would leak them.
    for (CChordDefinition* chord : m_chords)
        delete chord;
    m_chords.clear();
    ReleaseSampledNoiseLists();
    m_noises.clear();
    m_hissNoises.clear();
    m_noiseStore.clear();
    for (auto& list : m_envelopeModels)
        list.clear();
    ClearProcessorWindows();
    m_windows.clear();
    FreeParameterMetadata();
    ShutdownSampleRateTables();
}

// ---- Instances and workers ----

CMidiSynthPlugin* CMidiSynthEngine::CreateSynthInstance(int kind)
{
    LogLine("Synth engine creating new synth instance", LOG_NORMAL);
    CMidiSynthPlugin* instance;
    {
        // Creating the instance, listing it and starting the workers happen in one hold. Otherwise
        // a removal on another thread could find the list empty and stop the workers just after
        // they were needed.
        CLockScope lock(m_instanceLock);
        instance = new CMidiSynthPlugin(this, m_sampleRate, kind);
        LogLine("Synth engine adding new instance to list", LOG_NORMAL);
        m_instances.push_back(instance);
        LogLine("Synth engine start worker threads if necessary", LOG_NORMAL);
        StartWorkers();
    }
    LogLine("Synth engine created new synth instance", LOG_NORMAL);
    return instance;
}

// Takes the instance off the list first, so that lookups no longer find it, then waits for its
// loads, and only then releases it. An instance that is not listed is ignored, so a second removal
// does nothing.
void CMidiSynthEngine::RemoveSynthInstance(CMidiSynthPlugin* instance)
{
    LogLine("Synth engine removing effect", LOG_NORMAL);
    {
        CLockScope lock(m_instanceLock);
        auto it = std::find(m_instances.begin(), m_instances.end(), instance);
        if (it == m_instances.end())
            return;
        m_instances.erase(it);
    }
    // A program load still queued for the instance would run on freed memory (or, once the
    // workers restart, on another instance's): let the worker finish them first, unlocked,
    // because the loads themselves may need the engine.
    instance->WaitForWorkerProgramLoads();
    CLockScope lock(m_instanceLock);
    instance->Release();
    // The list is looked at under the new hold, because another instance may have been added while
    // the lock was open.
    if (m_instances.empty())
        StopWorkers();
    LogLine("Synth engine removed effect", LOG_NORMAL);
}

// The lock keeps CreateSynthInstance from adding an instance between the test and the stop.
void CMidiSynthEngine::StopWorkerThreadsIfIdle()
{
    CLockScope lock(m_instanceLock);
    if (m_instances.empty())
        StopWorkers();
}

// CreateSynthInstance calls this with m_instanceLock held. The flag makes further calls do
// nothing, so each new instance can ask for the workers.
void CMidiSynthEngine::StartWorkers()
{
    if (g_workersRunning.load())
        return;
    LogLine("Synth engine starting worker thread", LOG_NORMAL);
    m_worker.Start();
    if (g_webService)
        g_webService->StartWorkerThread();
    LogLine("Synth engine started worker thread", LOG_NORMAL);
    g_workersRunning = true;
}

// The flag drops only after both stop calls have returned, so until then AreWorkersRunning still
// says yes.
void CMidiSynthEngine::StopWorkers()
{
    if (!g_workersRunning.load())
        return;
    LogLine("Synth engine ending worked thread", LOG_NORMAL);
    m_worker.Stop();
    if (g_webService)
        g_webService->StopWorkerThread();
    g_workersRunning = false;
    LogLine("Synth engine ended worked thread", LOG_NORMAL);
}

bool CMidiSynthEngine::AreWorkersRunning()
{
    return g_workersRunning.load();
}

int CMidiSynthEngine::GetSynthInstanceCount()
{
    CLockScope lock(m_instanceLock);
    return static_cast<int>(m_instances.size());
}

// The lock covers the lookup, not the use of the result, and no reference is added. Removing an
// instance shifts the later ones down, so an index must not be kept.
CMidiSynthPlugin* CMidiSynthEngine::GetSynthInstance(int index)
{
    CLockScope lock(m_instanceLock);
    return index >= 0 && index < static_cast<int>(m_instances.size()) ? m_instances[static_cast<size_t>(index)]
                                                                       : nullptr;
}

int CMidiSynthEngine::GetSynthInstanceIndex(const CMidiSynthPlugin* instance)
{
    CLockScope lock(m_instanceLock);
    for (size_t i = 0; i < m_instances.size(); ++i)
        if (m_instances[i] == instance)
            return static_cast<int>(i);
    return -1;
}

// ---- Sample rate ----

double CMidiSynthEngine::GetTicksPerSample()
{
    return g_ticksPerSample;
}

// Publishes a table set for m_sampleRate and returns its generation. The caller passes that to
// ReleaseRetiredSampleRateTables once nobody can still be reading the previous set.
uint64_t CMidiSynthEngine::RebuildRateTables()
{
    // At 44100 Hz this is 1000000 / 44100, about 22.68 ticks per sample.
    g_ticksPerSample = m_sampleRate > 0 ? g_counterFrequency / m_sampleRate : 0.0;
    SRateTableSettings settings;
    settings.sampleRate = m_sampleRate;
    settings.minEnvelopeMs = m_envelopeTimeMin;
    settings.maxEnvelopeMs = m_envelopeTimeMax;
    settings.shortMinMs = m_shortTimeMin;
    settings.shortMaxMs = m_shortTimeMax;
    // Without a settings file these three keep the defaults of SRateTableSettings.
    if (CSettingsFile* file = GetEngineSettings())
    {
        settings.minResonance = file->GetFloat("Min Filter Resonance");
        settings.maxResonance = file->GetFloat("Max Filter Resonance");
        settings.keyfollowOffset = file->GetInt("Filter Keyfollow Offset");
    }
    const uint64_t generation = PublishSampleRateTables(CSampleRateTables::Create(settings));
    // Has to follow the publishing, because the pitches are computed from the base frequency of
    // the current tables.
    for (const auto& formant : m_formants)
        ComputeFormantPitches(formant->frequency, GetSampleRateTables()->baseFrequency, formant->relativePitch,
                              &formant->basePitch);
    return generation;
}

void CMidiSynthEngine::SetSampleRate(int rate, bool applyToInstances)
{
    // An unchanged rate would only rebuild the same tables; zero and negative rates are ignored.
    if (rate == m_sampleRate || rate <= 0)
        return;
    m_sampleRate = rate;
    const uint64_t generation = RebuildRateTables();
    // Every instance finishes the block it may be rendering with the previous set before
    // that set is retired.
    const int count = GetSynthInstanceCount();
    for (int i = 0; i < count; ++i)
    {
        CMidiSynthPlugin* instance = GetSynthInstance(i);
        // The count was taken earlier and the list may have shrunk since, so an index can come
        // back null.
        if (!instance)
            continue;
        // Taking this lock is what waits for the running block, so it is taken even when
        // applyToInstances is false.
        instance->LockPresetTree();
        if (applyToInstances)
            instance->SetSampleRate(rate, -1);
        instance->UnlockPresetTree();
    }
    ReleaseRetiredSampleRateTables(generation);
}

// Each pointer may be null when the caller does not want that value.
void CMidiSynthEngine::GetMeterTimes(int* window, int* attack, int* release) const
{
    if (window)
        *window = m_meterWindowMs;
    if (attack)
        *attack = m_meterAttackMs;
    if (release)
        *release = m_meterReleaseMs;
}

int CMidiSynthEngine::GetMidiControllerSource(int controller) const
{
    // Numbers outside 0 to 127 are not in the map and come back unchanged: 200 gives 200.
    return controller >= 0 && controller < 128 ? m_midiControllerMap[controller] : controller;
}

// ---- Global MIDI mappings: engine/GlobalMidiMappings.cpp ----
