// The process-wide engine: folders, general settings, start-up resources, shared tables,
// the list of synth instances and the worker thread. One per process, created on first use.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "presettree/GlobalSettingIds.h"
#include "foundation/Lock.h"
#include "foundation/StringList.h"
#include "foundation/WorkerThread.h"
#include "foundation/ReferenceObject.h"
#include "presettree/SynthServices.h"

struct SProductRefresh;

class CChordDefinition;
class CMidiSynthPlugin;
class CProductCatalogue;
class CPresetManager;
class CScale;
class CSettingsFile;
class CSkinDefinition;
class CUserManager;
class CWebService;
class CResourceStrings;
struct SAnalogEnvelopeModel;
struct SDrumMap;
struct SFormantDefinition;
struct SKeyboardMapping;
struct SResourceString;
struct SSampledNoise;
struct SWindowShape;

constexpr int kEngineBuildNumber = 17701;

class CMidiSynthEngine : public CReferenceObject
{
public:
    // The engine, constructed with the first call's arguments. Each call is counted (the
    // caller may Release it), but only ReleaseInstance destroys the engine.
    static CMidiSynthEngine* GetInstance(int formatCode, int flag1 = 1, int flag2 = 0, int flag3 = 0,
                                         int sampleRate = 44100, const char* hostProduct = nullptr);
    static void ReleaseInstance();
    // The engine when one exists, without counting; null otherwise.
    static CMidiSynthEngine* PeekInstance();

    bool CanDelete() override { return false; }

    bool IsInitialised() const { return m_initialised; }
    int GetBuildNumber() const { return m_buildNumber; }
    const char* GetHostProductText() const { return m_hostProduct; }
    int32_t GetCreationTime() const { return m_creationTime; }

    // ---- Instances and workers ----
    CMidiSynthPlugin* CreateSynthInstance(int kind);
    void RemoveSynthInstance(CMidiSynthPlugin* instance);
    void StopWorkerThreadsIfIdle();
    int GetSynthInstanceCount();
    CMidiSynthPlugin* GetSynthInstance(int index);
    int GetSynthInstanceIndex(const CMidiSynthPlugin* instance);
    static bool AreWorkersRunning();
    CVelmoraWorkerThread* GetWorkerThread() { return &m_worker; }

    int GetSampleRate() const { return m_sampleRate; }
    void SetSampleRate(int rate, bool applyToInstances = false);
    static double GetTicksPerSample();

    // ---- General settings ----
    int GetGlobalSetting(int id) const;
    int GetGlobalSettingIndex(int id, int defaultValue) const;
    void SetGlobalSetting(int id, int value);
    int16_t GetA4Reference() const { return static_cast<int16_t>(m_a4Reference); }
    float GetGlobalSettingFloat(int id) const;
    void SetGlobalSettingFloat(int id, float value);
    void SetGlobalSettingText(int id, const char* text);
    const char* GetMidiInputDevices() const { return m_midiInputDevices; }
    void SetMidiStartOctave(int octave);
    void SetWebServicesEnabled(bool enabled);
    bool AreWebServicesEnabled() const { return m_webServicesEnabled; }
    void LoadSettings();
    int SaveSettings();
    void SaveAllSettings();
    // Logs a settings save that failed and tells the user once.
    void ReportSettingsSaveFailure();
    bool AutoSaveConfig(bool force);
    bool AreSettingsChanged() const { return m_settingsChanged; }
    void MarkSettingsChanged() { m_settingsChanged = true; }
    // The controller that feeds controller n (0..127).
    int GetMidiControllerSource(int controller) const;
    int GetVersionCheckIntervalDays() const { return m_versionCheckDays; }
    // "Clear Buffers On Preset Load" (a setting without an id).
    bool GetClearBuffersOnPresetLoad() const { return m_flags[kFlagClearBuffers]; }
    float GetEnvelopeTimeMin() const { return m_envelopeTimeMin; }
    float GetEnvelopeTimeMax() const { return m_envelopeTimeMax; }
    void GetMeterTimes(int* window, int* attack, int* release) const;

    // Category and attribute vocabularies read from the settings.
    CMyStringList& GetPresetAttributes() { return m_presetAttributes; }
    CMyStringList& GetPresetStyles() { return m_presetStyles; }
    CMyStringList& GetOldPresetCategories() { return m_oldPresetCategories; }
    CMyStringList& GetPresetCategories() { return m_presetCategories; }
    // Fills the category list (from "NKSCategories.txt" when installed) and adds the built-in
    // attributes; run after the settings filled the other lists.
    void BuildPresetCategoryList();
    // Names the user typed: kept sorted until the engine ends, not saved.
    bool AddPresetAttribute(const char* name);
    bool AddPresetStyle(const char* name);
    // Converts the texts of a preset written in an earlier form in place (length characters).
    void ConvertPresetCategories(char* categories, char* attributes, int version, int subVersion, int length) const;

    // ---- Global MIDI mappings (names, controllers and channels) ----
    int GetGlobalMidiMappingCount() const;
    void GetGlobalMidiMapping(int index, char* keyPath, int16_t* controller, int16_t* channel) const;
    void LoadGlobalMidiMappings();
    void SaveGlobalMidiMappings();
    void AddGlobalMidiMapping(const char* keyPath, int controller, int channel, bool apply);
    void RemoveGlobalMidiMapping(const char* keyPath, bool apply);
    void ClearGlobalMidiMappings(bool apply);
    bool ExportGlobalMidiMappings(const char* path);
    bool ImportGlobalMidiMappings(const char* path);
    // Binds the learn captures that audio threads handed over in every instance (non-audio thread).
    int ApplyQueuedMidiLearn();

    // ---- Start-up resources ----
    void LoadResourceStrings();
    void LoadSkinDefinitions();
    void LoadScalesAndChords();
    void LoadDrumMaps();
    void LoadFormantDefinitions();
    void LoadSampledNoises();
    void BuildEnvelopeModels();
    void BuildWindowShapes();

    const SResourceString* FindResourceString(const char* id) const;
    CScale* ReadScaleFile(const char* path, const char* category);
    static SKeyboardMapping* ReadKeyboardMapping(const char* path);
    static SDrumMap* ReadDrumMapFile(const char* path, const char* category);
    bool HasNksPresetsFolder() const;

    int GetDrumMapCount() const { return static_cast<int>(m_drumMaps.size()); }
    const SDrumMap* GetDrumMap(int index) const;
    const char* GetDrumMapName(int index) const;
    int GetNoiseDefinitionCount() const { return static_cast<int>(m_hissNoises.size()); }
    const char* GetNoiseDefinitionName(int index) const;
    // The recorded noise at index of the sampled-noise list: the first below 0, the last beyond
    // the list; null when no noise is installed.
    SSampledNoise* GetNoiseDefinition(int index) const;
    int GetSkinDefinitionCount() const { return static_cast<int>(m_skins.size()); }
    const CSkinDefinition* GetSkinDefinition(int index) const;
    int GetScaleCount() const { return static_cast<int>(m_scales.size()); }
    CScale* GetScale(int index) const;
    const char* GetScaleName(int index) const;
    const char* GetScaleGroup(int index) const;
    int GetFormantCount() const { return static_cast<int>(m_formants.size()); }
    const SFormantDefinition* GetFormantDefinition(int index) const;
    const char* GetFormantName(int index) const;
    const char* GetFormantGroup(int index) const;
    CProductCatalogue* GetProductCatalogue(bool locked) const;

    // ---- Product catalogue, About dialog and the earlier generations ----
    // Replaces the catalogue under its lock by one read from the products file.
    void ReloadProductCatalogue();
    // True when a new products file was downloaded and loaded; at most once a day unless forced.
    // The download runs on the calling thread: never the GUI thread's way (it queues instead).
    bool RefreshProductMetadata(bool force);
    // The same refresh with the download queued on the web service's worker: null when none is
    // due; a refresh still running is shared. Its end is seen with IsProductRefreshFinished and
    // taken on the GUI thread with FinishProductMetadataRefresh.
    std::shared_ptr<SProductRefresh> QueueProductMetadataRefresh(bool force);
    // Loads the downloaded file into the catalogue, once for all who share the refresh; true when
    // this call did and the catalogue changed. Nothing while the download runs.
    bool FinishProductMetadataRefresh(const std::shared_ptr<SProductRefresh>& refresh);
    static bool IsProductRefreshFinished(const std::shared_ptr<SProductRefresh>& refresh);
    // True at the first editor opening of a run more than a day after the last showing, or after
    // a run that saw newer news.
    bool ShouldShowAboutDialog();
    void LookUpGen1Product();
    void LookUpGen2Product();
    bool IsGen1ProductLookupEnabled() const { return m_gen[0].lookupRan; }
    bool IsGen1ProductInstalled() const { return m_gen[0].installed; }
    void GetGen1ProductFolder(char* dest, int length) const;
    bool IsGen2ProductInstalled() const { return m_gen[1].lookupRan && m_gen[1].installed; }
    void GetGen2ProductFolder(char* dest, int length) const;
    // "Last Version Number" as the last run stored it.
    int GetStoredVersionNumber() const { return m_lastVersionNumber; }
    int GetChordDefinitionCount() const { return static_cast<int>(m_chords.size()); }
    const CChordDefinition* GetChordDefinition(int index) const;
    // Names sorted notes (destination holds size + 1 bytes); false and the fallback when none fits.
    bool GetChordName(const int* notes, int count, char* dest, int size, const char* fallback) const;

    const std::vector<SSampledNoise*>& GetSampledNoises() const { return m_noises; }
    const std::vector<SSampledNoise*>& GetHissNoises() const { return m_hissNoises; }
    int GetEnvelopeModelCount(bool listB) const;
    const SAnalogEnvelopeModel* GetEnvelopeModel(bool listB, int index) const;
    int GetWindowShapeCount() const { return static_cast<int>(m_windows.size()); }
    const SWindowShape* GetWindowShape(int index) const;

    static constexpr int kGlobalSettingCount = 71;

private:
    CMidiSynthEngine(int formatCode, int flag1, int flag2, int flag3, int sampleRate, const char* hostProduct);
    ~CMidiSynthEngine() override;
    void Construct(int sampleRate);
    void Fail(const char* message, const char* path);
    void StartWorkers();
    void StopWorkers();
    void RemoveInstanceAt(size_t index);
    void SetDefaults();
    // Builds and publishes the rate tables; the generation to retire after the instances.
    uint64_t RebuildRateTables();
    void DeleteSettingsFile();
    void ApplyGlobalScale(int entry);
    void RecomputeA4Offset();
    void LoadProductCatalogue();
    void LookUpSiblingProduct(int generation);
    void FreeResources();

    // A setting value: the audio thread reads settings while the editor or a host changes them.
    class CSettingValue
    {
    public:
        CSettingValue& operator=(int value)
        {
            m_value.store(value, std::memory_order_relaxed);
            return *this;
        }
        operator int() const { return m_value.load(std::memory_order_relaxed); }

    private:
        std::atomic<int> m_value{0};
    };
    // Settings ids, A4 and other values kept with them.
    CSettingValue m_settings[kGlobalSettingCount];
    int m_a4Reference = 440;
    float m_internalTempo = 120.0f;
    char m_midiInputDevices[1024] = {};
    int m_midiControllerMap[128] = {};
    int m_versionCheckDays = 7;
    int32_t m_lastVersionCheckTime = 0;
    int32_t m_lastAboutTime = 0;
    int32_t m_lastCatalogTime = 0;
    std::shared_ptr<SProductRefresh> m_productRefresh;  // the running one, GUI thread
    int32_t m_lastCrashReportDate = 0;
    int m_lastVersionNumber = 0;
    int m_midiProgramsOption = 1;
    int m_navigation[16] = {};
    bool m_webServicesEnabled = true;
    // Stored booleans that have no setting id.
    enum EFlag { kFlagMpe, kFlagAntiAliased, kFlagHideOlder, kFlagBipolarEasy, kFlagClearBuffers, kFlagArpShorten,
                 kFlagAskDownload, kFlagCount };
    bool m_flags[kFlagCount] = {};
    int m_wavetableKeyframes = 64;
    int m_normalizeStep = 0;
    int m_previewStep = 3;
    int m_presetListViewType = 1;

    int m_sampleRate = 44100;
    int m_meterWindowMs = 50, m_meterAttackMs = 5, m_meterReleaseMs = 300;
    float m_envelopeTimeMin = 3.0f, m_envelopeTimeMax = 20000.0f;
    float m_shortTimeMin = 1.0f, m_shortTimeMax = 11000.0f;
    char m_hostProduct[64] = {};
    bool m_initialised = false;
    int m_buildNumber = 0;
    int32_t m_creationTime = 0;
    int m_newsIdAtStart = 0;
    bool m_newsChanged = false;
    // The two earlier generations: whether the lookup ran, found the product, and its data folder.
    struct SSiblingProduct
    {
        bool lookupRan = false;
        bool installed = false;
        char folder[512] = {};
    };
    SSiblingProduct m_gen[2];
    // Atomic: the render sets it too, when it applies a global setting from the editor's value ring.
    std::atomic<bool> m_settingsChanged{false};
    bool m_mappingsChanged = false;
    // A failed settings save was shown in a box; cleared by the next save that succeeds.
    bool m_settingsSaveFailureShown = false;

    char* m_mappingNames[kGlobalMidiMappingSlots] = {};
    int16_t m_mappingControllers[kGlobalMidiMappingSlots] = {};
    int16_t m_mappingChannels[kGlobalMidiMappingSlots] = {};
    int m_globalMappingCount = 0;

    // Frees a noise together with its sample block.
    struct SSampledNoiseDeleter
    {
        void operator()(SSampledNoise* noise) const;
    };

    std::unique_ptr<CResourceStrings> m_resourceStrings;
    std::vector<std::unique_ptr<CSkinDefinition>> m_skins;
    std::vector<std::unique_ptr<CScale>> m_scales;
    std::vector<std::unique_ptr<SDrumMap>> m_drumMaps;
    std::vector<std::unique_ptr<SFormantDefinition>> m_formants;
    std::vector<CChordDefinition*> m_chords;
    // Owns the noises; the two lists below are the views the process-wide accessors publish.
    std::vector<std::unique_ptr<SSampledNoise, SSampledNoiseDeleter>> m_noiseStore;
    std::vector<SSampledNoise*> m_noises;
    std::vector<SSampledNoise*> m_hissNoises;
    std::vector<std::unique_ptr<SAnalogEnvelopeModel>> m_envelopeModels[2];
    std::vector<std::unique_ptr<SWindowShape>> m_windows;
    CMyStringList m_presetAttributes, m_presetStyles, m_oldPresetCategories, m_presetCategories;

    std::vector<CMidiSynthPlugin*> m_instances;
    CLock m_instanceLock;
    CVelmoraWorkerThread m_worker;
};

// Process-wide accessors; each null (0) before the engine made the object.
int GetEngineSampleRate();
CSettingsFile* GetEngineSettings();
CUserManager* GetUserManager();
CPresetManager* GetPresetManager();
// Creates a client without an engine when there is none yet.
CWebService* GetWebService();
CProductCatalogue* GetProductCatalogue(bool locked);
// The A4 pitch offset in 1/128 semitone: trunc(1536 * log2(A4 / 440)).
int GetA4PitchOffset();
// "FFMpeg Path" (at most 511 characters).
const char* GetFFMpegPath();
// Process-wide values of the settings that the standalone program and editor read.
int GetMouseControllerX();
int GetMouseControllerY();
int GetTextFontSizeIndex();
int GetAsioScanState();
void SetAsioScanState(int state);
