/*
 * Holds the engine's global settings: it sets their defaults, loads them from the settings file,
 * answers reads and writes by id, and saves them. SetDefaults gives the values at construction,
 * LoadSettings replaces them from the file, and the setters then change memory and mark the
 * settings as changed. AutoSaveConfig looks at that mark and writes through SaveSettings, which
 * turns the ids back into the file's texts and numbers. The table kSettingKeys drives both the
 * file defaults and the simple conversions; keys with their own rules are read one by one in
 * LoadSettings. One settings file object is shared by the whole process.
 */
#include "engine/MidiSynthEngine.h"

#include "content/PresetManager.h"
#include "content/ProductCatalogue.h"
#include "dsp/TableBuilders.h"
#include "engine/EngineFolders.h"
#include "engine/GlobalMidiMappings.h"
#include "engine/MidiEvents.h"
#include "engine/PresetVocabulary.h"
#include "foundation/Archive.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/MessageBox.h"
#include "foundation/Settings.h"
#include "foundation/Text.h"
#include "presettree/ParameterMetadata.h"
#include "presettree/ParameterValueList.h"
#include "samples/Scale.h"
#include "waves/WaveTableManager.h"
#include "waves/WavetableConversion.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace
{
// Created by LoadSettings and freed by DeleteSettingsFile. Null before and after that, which
// GetEngineSettings passes on to its callers.
CSettingsFile* g_settings = nullptr;
// Atomic so that it can be read on another thread while a setting changes it.
std::atomic<int> g_a4PitchOffset{0};
char g_ffmpegPath[512] = {};
int g_mouseControllerX = 29;
int g_mouseControllerY = 30;
int g_textFontSize = 0;
int g_asioScanState = 0;
// Time of the last auto-save attempt in seconds. It starts at 0, so the first call is not held
// back by the ten-second limit.
int64_t g_lastAutoSave = 0;

// In these tables the position is the value held in memory and the text is what the file stores.
// Reordering changes the meaning of the values, and a changed spelling makes older files fall back
// to the default entry.
const char* const kTempoSources[] = {"DAW", "Internal", "MIDI Clock"};
const char* const kFontSizes[] = {"Small", "Normal", "Large"};
const char* const kLimiters[] = {"Preset", "Off", "0 dB", "3 dB", "6 dB", "9 dB", "12 dB", "15 dB"};
const char* const kLogLevels[] = {"verbose", "normal", "errors", "none"};
const char* const kAsioStates[] = {"Not Scanned Yet", "Scanning", "Scanned"};
const char* const kProgramOptions[] = {"Disabled", "Use CC0", "Use CC32"};
// The setting holds the index into this table while the file holds the size, so index 1 is saved
// as 512.
const int kHardwareBufferSizes[] = {256, 512, 1024, 2048, 4096, 8192};
const int kHardwareSampleRates[] = {44100, 48000, 88200, 96000};
// Runs parallel to RemappableController: entry i names the key that holds the source of controller
// i. Both lists must keep the same order and length.
const char* const kControllerKeys[] = {"MIDI CC1 Input", "MIDI CC2 Input", "MIDI CC4 Input", "MIDI CC7 Input",
                                       "MIDI CC10 Input", "MIDI CC11 Input", "MIDI CC74 Input"};
// Beginnings of the key names; " Controller Index" or " Controller Value" is added to them on load
// and save.
const char* const kNavigationNames[] = {"Previous Preset", "Next Preset", "Previous Instrument", "Next Instrument",
                                        "Previous Style", "Next Style", "Previous Author", "Next Author"};

// Matches exactly, including upper and lower case. A missing text gives notFound in the same way
// as an unknown one.
template <size_t N>
int IndexIn(const char* const (&table)[N], const char* text, int notFound)
{
    if (!text)
        return notFound;
    for (size_t i = 0; i < N; ++i)
        if (std::strcmp(table[i], text) == 0)
            return static_cast<int>(i);
    return notFound;
}

// An index outside the table gives entry 0, so a damaged setting is saved as the table's first
// name instead of reading past the end.
template <size_t N>
const char* NameIn(const char* const (&table)[N], int index)
{
    return table[index >= 0 && static_cast<size_t>(index) < N ? index : 0];
}

int Clamp(int value, int low, int high)
{
    return value < low ? low : (value > high ? high : value);
}

// Null when the metadata set or the list is not there, which the two helpers below turn into
// notFound or null.
CParameterValueList* FindList(const char* name)
{
    CParameterMetadata* set = GetParameterMetadata("Velmora3");
    return set ? set->FindValueList(name) : nullptr;
}

int ListIndex(const char* list, const char* name, int notFound)
{
    CParameterValueList* values = FindList(list);
    return values && name ? values->FindItemByText(name, true, notFound) : notFound;
}

// Null tells SaveSettings to leave the key as it is, so an entry that is not in the list does not
// overwrite the stored name.
const char* ListName(const char* list, int index)
{
    CParameterValueList* values = FindList(list);
    const SValueListItem* item = values ? values->GetItem(index) : nullptr;
    return item ? item->storedName : nullptr;
}

// Tries LOGNAME, then USER, then a fixed name. An empty variable counts as missing.
const char* DefaultAuthor()
{
    const char* name = std::getenv("LOGNAME");
    if (!name || !name[0])
        name = std::getenv("USER");
    return name && name[0] ? name : "Velmora User";
}

// Construction values of the setting ids (the file's defaults, as the engine holds them).
struct SIdDefault
{
    int id;
    int value;
};
// Ids not listed here start at 0, as SetDefaults clears the array first. The values are in the
// form used in memory: the preview level 3 is step 3, which is 0 dB, and the hardware buffer size
// 1 is the index of 512.
const SIdDefault kIdDefaults[] = {
    {kSettingEngineBufferSize, 2},   {kSettingOfflineQuality, 1},       {kSettingOfflineBufferSize, 1},
    {kSettingSkin, 1},               {kSettingControllerSmoothing, 2},  {kSettingMouseSmoothing, 2},
    {kSettingKeyboardOctave, 3},     {kSettingKeyboardXController, 3},  {kSettingVelocitySensitive, 1},
    {kSettingVersionCheck, 3},       {kSettingAnimations, 2},           {kSettingMidiChannel, 17},
    {kSettingBackgroundAudio, 1},    {kSettingHardwareBufferSize, 1},   {kSettingTooltips, 1},
    {kSettingMidiToMutedLayers, 1},  {kSettingWavetableEngine, 1},      {kSettingPresetPreview, 1},
    {kSettingWaveformBrowserX, -1},  {kSettingWaveformBrowserY, -1},    {kSettingLogLevel, 3},
    {kSettingResetControllersOnStart, 1}, {kSettingMidiStartOctave, 1}, {kSettingPreviewLevel, 3},
    {kSettingPresetListView, 1},     {kSettingFadeOutOnLoad, 1},        {kSettingOldInterfaceSize, 2},
};

// How the load turns a key's stored text into the value of its setting id.
enum class ERead
{
    kNone,        // the key has no id, or the load reads it by its own rule
    kInt,
    kFlag,        // "yes", "true", ... as 1, else 0
    kClamped,     // an integer held to low ... high
    kAtLeastZero,
    kLevelStep,   // a level in dB as a step 0 ... 3
    kListEntry,   // the entry of a metadata value list (list), low when absent
    kNameEntry,   // the index in a table of names (names, count), low when absent
};

// An id of -1 means that the key feeds no setting id, and the load skips it. For list and name
// entries the field low carries the value to use when the text is not found, not a lower limit.
struct SIdRead
{
    int id = -1;
    ERead how = ERead::kNone;
    int low = 0;
    int high = 0;
    const char* list = nullptr;
    const char* const* names = nullptr;
    int count = 0;
};

constexpr SIdRead Plain(int id) { return {id, ERead::kInt}; }
constexpr SIdRead Flag(int id) { return {id, ERead::kFlag}; }
constexpr SIdRead Clamped(int id, int low, int high) { return {id, ERead::kClamped, low, high}; }
constexpr SIdRead AtLeastZero(int id) { return {id, ERead::kAtLeastZero}; }
constexpr SIdRead LevelStepOf(int id) { return {id, ERead::kLevelStep}; }
constexpr SIdRead ListEntry(int id, const char* list, int notFound)
{
    return {id, ERead::kListEntry, notFound, 0, list};
}
// Taking the table by reference lets the compiler supply its length, so the count cannot disagree
// with the table.
template <size_t N>
constexpr SIdRead NameEntry(int id, const char* const (&names)[N], int notFound)
{
    return {id, ERead::kNameEntry, notFound, 0, nullptr, names, static_cast<int>(N)};
}

// A key of the general settings file: the default the load enters when the file lacks it (in
// this order, which is the order new keys take in the file) and the setting id it feeds.
enum class EDefault
{
    kNone,
    kInt,
    kFloat,
    kText,
};

// The field kind chooses which of intValue, floatValue and text is the default; the other two are
// fillers. The read rule is independent of it.
struct SSettingKey
{
    const char* key;
    EDefault kind;
    int intValue;
    float floatValue;
    const char* text;
    SIdRead read;
};

// Without a read rule the key just gets its default in the file. Its value is then read by name
// where it is needed.
constexpr SSettingKey IntKey(const char* key, int value, SIdRead read = {})
{
    return {key, EDefault::kInt, value, 0.0f, nullptr, read};
}
constexpr SSettingKey FloatKey(const char* key, float value) { return {key, EDefault::kFloat, 0, value, nullptr, {}}; }
constexpr SSettingKey TextKey(const char* key, const char* text, SIdRead read = {})
{
    return {key, EDefault::kText, 0, 0.0f, text, read};
}
// Enters no default, so the key stays absent from the file until it is saved, and a missing key
// reads as its rule's not-found value.
constexpr SSettingKey ReadOnlyKey(const char* key, SIdRead read)
{
    return {key, EDefault::kNone, 0, 0.0f, nullptr, read};
}

// LoadSettings goes through this table twice, first to enter defaults and then to fill the setting
// ids. A default is given in the file's form and not in the form in memory: "Normalize Level dB"
// is -12 here and becomes step 0. A new key that needs no special handling wants one row here and
// a line in SaveSettings.
const SSettingKey kSettingKeys[] = {
    IntKey("Engine Buffer Size", 2, Plain(kSettingEngineBufferSize)),
    IntKey("Engine Quality", 0, Plain(kSettingEngineQuality)),
    IntKey("Offline Engine Buffer Size", 1, Plain(kSettingOfflineBufferSize)),
    IntKey("Offline Engine Quality", 1, Plain(kSettingOfflineQuality)),
    IntKey("Internal Buffer Size", 64),
    IntKey("Hardware Buffer Size", 512),
    IntKey("Hardware Sample Rate", 44100),
    IntKey("A4 Reference Frequency", 440),
    IntKey("Global Number of Voices", 0, Clamped(kSettingVoiceCount, 0, 17)),
    IntKey("Filter Limiter Attack", 0),
    IntKey("Filter Limiter Decay", 64),
    IntKey("Filter Keyfollow Offset", 16),
    IntKey("Wavetable Engine Version", 1, Plain(kSettingWavetableEngine)),
    IntKey("Wavetable Conversion Keyframes", 64),
    IntKey("Default Wavetable Size", 2048),
    IntKey("Default Wavetable Interval", 3),
    IntKey("Default Sawtooth Wavetable", -10437),
    IntKey("Default Square Wavetable", 163447),
    IntKey("Default Triangle Wavetable", 14123),
    IntKey("MIDI Input Channel", 0, ListEntry(kSettingMidiChannel, "GlobalMidiChannelNumber", 17)),
    IntKey("MIDI CC1 Input", 1),
    IntKey("MIDI CC2 Input", 2),
    IntKey("MIDI CC4 Input", 4),
    IntKey("MIDI CC7 Input", 7),
    IntKey("MIDI CC10 Input", 10),
    IntKey("MIDI CC11 Input", 11),
    IntKey("MIDI CC74 Input", 74),
    IntKey("MIDI CC Filter Size", 2, Plain(kSettingControllerSmoothing)),
    IntKey("Mouse Filter Size", 2, Plain(kSettingMouseSmoothing)),
    IntKey("Global Keyboard Octave", 3),
    IntKey("MIDI Start Octave", -1),
    IntKey("Mouse X Controller", 29),
    IntKey("Mouse Y Controller", 30),
    IntKey("Keyboard X Controller", 3, Plain(kSettingKeyboardXController)),
    IntKey("Keyboard Y Controller", 0, Plain(kSettingKeyboardYController)),
    IntKey("Skin Width", 0, AtLeastZero(kSettingSkinWidth)),
    IntKey("User Interface Size Older Versions", 2, Clamped(kSettingOldInterfaceSize, 0, 3)),
    IntKey("Floating Window X", 0, AtLeastZero(kSettingFloatingWindowX)),
    IntKey("Floating Window Y", 0, AtLeastZero(kSettingFloatingWindowY)),
    IntKey("Global Animations Setting", 2, Plain(kSettingAnimations)),
    IntKey("Velocity Region Display", 0, Plain(kSettingVelocityRegionDisplay)),
    IntKey("Waveform Browser Dialog X", -1, Plain(kSettingWaveformBrowserX)),
    IntKey("Waveform Browser Dialog Y", -1, Plain(kSettingWaveformBrowserY)),
    IntKey("Preset List View Type", 1, Clamped(kSettingPresetListView, 0, 1)),
    IntKey("GUI Refresh Interval", 50),
    IntKey("Normalize Level dB", -12, LevelStepOf(kSettingNormalizeLevel)),
    IntKey("Preview Level dB", 0, LevelStepOf(kSettingPreviewLevel)),
    IntKey("Force Rebuilding of Waveforms", 0),
    IntKey("Force Rebuilding of Samples", 0),
    IntKey("Force Rebuilding of Presets", 0),
    IntKey("Upgrade Presets", 0),
    IntKey("Version Check Type", 3),
    IntKey("Last Version Number", 264009),
    IntKey("Last Catalog Download Time", 0),
    IntKey("Last About Dialog Display Time", 0),
    IntKey("Last Crash Report Date", 0),
    IntKey("Log Stack Level", 3),
    IntKey("MME Device Buffer Size", 512),
    IntKey("MME Device Number Of Buffers", 8),

    FloatKey("Min Envelope Duration", 3.0f),
    FloatKey("Max Envelope Duration", 20000.0f),
    FloatKey("Min Filter Resonance", 0.5f),
    FloatKey("Max Filter Resonance", 200.0f),
    FloatKey("Filter Limiter Treshold", 0.5f),
    FloatKey("Internal Tempo", 120.0f),

    TextKey("Fadeout Audio During Preset Load", "yes", Flag(kSettingFadeOutOnLoad)),
    TextKey("Clear Buffers On Preset Load", "yes"),
    TextKey("Oversample", "False"),
    TextKey("Filter Table", "Exponential"),
    TextKey("AnalogAttackValues", "50,100,200,400,900,1900,4000,8000,17000,37000,80000,200000,385000,470000"),
    TextKey("AnalogDecayValues", "50,95,190,380,800,1800,3700,7000,15000,35000,75000,190000,370000,460000"),
    TextKey("AnalogSustainValues", "0.0001,0.041,0.168,0.285,0.395,0.499,0.608,0.711,0.85,0.95,0.99"),
    TextKey("AnalogReleaseValues", "50,95,190,380,800,1800,3700,7000,15000,35000,75000,190000,370000,460000"),
    TextKey("Send MIDI to muted layers", "yes", Flag(kSettingMidiToMutedLayers)),
    TextKey("MIDI Input Devices", "Network Session 1"),
    TextKey("MIDI Programs Options", "Use CC0"),
    TextKey("Enable MIDI Output", "no", Flag(kSettingMidiOutput)),
    TextKey("Enable Vst Programs", "no"),
    TextKey("Reset MIDI Controllers On Song Start", "yes", Flag(kSettingResetControllersOnStart)),
    TextKey("Tempo Source", "DAW", NameEntry(kSettingTempoSource, kTempoSources, 0)),
    TextKey("Arp Lock To Beat", "no", Flag(kSettingArpLockToBeat)),
    TextKey("Arp Shorten First Step", "no"),
    TextKey("Global Pitch Bend Range", "Preset"),
    TextKey("Global Scale Definition", "Preset"),
    TextKey("Enable Mouse As Midi Controller", "False"),
    TextKey("Keyboard MPE Enabled", "no"),
    TextKey("Keyboard Velocity Sensitive", "yes", Flag(kSettingVelocitySensitive)),
    TextKey("Enable QWERT keyboard", "no", Flag(kSettingQwertyKeyboard)),
    TextKey("Default Skin Name", "VL 3.5 Tranquil Blue"),
    TextKey("Floating Windows", "false", Flag(kSettingFloatingWindows)),
    TextKey("Text Font Size", "Small", NameEntry(kSettingTextFontSize, kFontSizes, 0)),
    TextKey("AntiAliasedDrawing", "yes"),
    TextKey("Listbox Autoscroll", "no"),
    TextKey("EnableKnobAutoMode", "no"),
    TextKey("ModMatrixAutoFiltering", "no"),
    TextKey("Bipolar Easy Knobs", "yes"),
    TextKey("Enable tooltips", "yes", Flag(kSettingTooltips)),
    TextKey("Mousewheel reversed", "no", Flag(kSettingWheelReversed)),
    TextKey("Hide Older Presets", "no"),
    TextKey("Enable Preset Preview", "yes", Flag(kSettingPresetPreview)),
    TextKey("Background Audio Enabled", "yes", Flag(kSettingBackgroundAudio)),
    TextKey("Recording Audio Enabled", "no", Flag(kSettingRecordingAudio)),
    TextKey("Plug-in Presets Folder", "Default"),
    TextKey("Midi Program Bank", "Default"),
    TextKey("Default Preset", "Init"),
    TextKey("Auto save preset edits", "Never", ListEntry(kSettingAutoSave, "Autosave", 0)),
    TextKey("Save Files With Preset", "no", Flag(kSettingSaveFilesWithPreset)),
    TextKey("Ask to download expansions", "yes"),
    TextKey("Enable Web Services", "yes"),
    TextKey("Web Service Address", "https://api.corvaneaudio.com"),
    TextKey("Cloud Storage Address", "https://storage.googleapis.com/corvane-online-library"),
    TextKey("Last News Changed", "No"),
    TextKey("Log Level", "disabled"),
    TextKey("ASIO Devices Scan State", "Not Scanned Yet"),
    TextKey("Restart Playback HostName", "Cubase VST"),
    TextKey("Restart Playback HostVersion", "6060"),
    TextKey("Last VST Host Name", "Unknown"),
    TextKey("Last VST Host Version", "0"),

    ReadOnlyKey("Master Limiter", NameEntry(kSettingMasterLimiter, kLimiters, 0)),
    ReadOnlyKey("Tie notes in Mono mode", Flag(kSettingTieMonoNotes)),
};

// Level step 0..3 of a dB value clamped to -12..0.
int LevelStep(int decibels)
{
    // Integer division rounds down to the steps -12, -8, -4 and 0 dB. For example -6 gives 6 * 3 /
    // 12 = 1, and SaveSettings writes step 1 as 1 * 4 - 12 = -8.
    return (Clamp(decibels, -12, 0) + 12) * 3 / 12;
}

// The value of a key's setting id, read by the key's rule.
int ReadSetting(const CSettingsFile& s, const SSettingKey& entry)
{
    const SIdRead& r = entry.read;
    switch (r.how)
    {
    case ERead::kInt: return s.GetInt(entry.key);
    // A missing or unreadable text counts as false, whatever default the table holds.
    case ERead::kFlag: return ParseBool(s.GetString(entry.key), false) ? 1 : 0;
    case ERead::kClamped: return Clamp(s.GetInt(entry.key), r.low, r.high);
    case ERead::kAtLeastZero:
    {
        const int value = s.GetInt(entry.key);
        return value < 0 ? 0 : value;
    }
    case ERead::kLevelStep: return LevelStep(s.GetInt(entry.key));
    // The third argument is the not-found value that ListEntry placed in low; for the MIDI channel
    // that is 17.
    case ERead::kListEntry: return ListIndex(r.list, s.GetString(entry.key), r.low);
    case ERead::kNameEntry:
    {
        const char* text = s.GetString(entry.key);
        // A missing text ends the loop at once and leads to the not-found value, in the same way
        // as a name outside the table.
        for (int i = 0; text && i < r.count; ++i)
            if (std::strcmp(r.names[i], text) == 0)
                return i;
        return r.low;
    }
    case ERead::kNone: break;
    }
    return 0;
}

// Ids without an integer value: the MIDI input devices (a text), the internal tempo (a float)
// and the ids no setting uses. They read 0 and ignore integer writes.
bool HoldsNoInteger(int id)
{
    switch (id)
    {
    case 16: case kSettingMidiInputDevices: case 25: case kSettingInternalTempo: case 33: case 34: case 35:
    case 47: case 48:
        return true;
    default:
        return false;
    }
}

// Controller i (0 ... 6) of those whose source the settings remap: 1, 2, 4, 7, 10, 11, 74.
int RemappableController(int i)
{
    // The index is not checked here. Callers keep it from 0 to kRemappableControllerCount - 1.
    return kMidiSourceControllers[kFirstRemappableSource + i];
}
} // namespace

// Relaxed order is enough because the offset is a single number and no other data is published
// along with it.
int GetA4PitchOffset()
{
    return g_a4PitchOffset.load(std::memory_order_relaxed);
}

const char* GetFFMpegPath()
{
    return g_ffmpegPath;
}

int GetMouseControllerX() { return g_mouseControllerX; }
int GetMouseControllerY() { return g_mouseControllerY; }
int GetTextFontSizeIndex() { return g_textFontSize; }
int GetAsioScanState() { return g_asioScanState; }
// Held to the three states of kAsioStates, so the index is valid when the state is saved by name.
void SetAsioScanState(int state) { g_asioScanState = Clamp(state, 0, 2); }

// The caller does not own the object and has to expect null before the load and after
// DeleteSettingsFile.
CSettingsFile* GetEngineSettings()
{
    return g_settings;
}

// Clearing the pointer matters as much as the delete: LoadSettings returns at once while it is
// set, so a later engine in the same process could not load again.
void CMidiSynthEngine::DeleteSettingsFile()
{
    delete g_settings;
    g_settings = nullptr;
}

// Puts the settings into a usable state that does not depend on the file. The array is cleared
// before the listed defaults are entered, so the order of the two loops must stay.
void CMidiSynthEngine::SetDefaults()
{
    for (CSettingValue& value : m_settings)
        value = 0;
    for (const SIdDefault& entry : kIdDefaults)
        m_settings[entry.id] = entry.value;
    m_a4Reference = 440;
    // Has to follow the assignment of the reference, as the offset is computed from it.
    RecomputeA4Offset();
    m_internalTempo = 120.0f;
    m_versionCheckDays = 7;
    // Index into kProgramOptions, so 1 is "Use CC0", the same default as in the file.
    m_midiProgramsOption = 1;
    for (int i = 0; i < 8; ++i)
    {
        // The first eight slots hold the controller numbers 1 to 8 of the navigation commands, and
        // the next eight hold the controller value 101 for the same commands.
        m_navigation[i] = i + 1;
        m_navigation[8 + i] = 101;
    }
    m_flags[kFlagAntiAliased] = m_flags[kFlagBipolarEasy] = m_flags[kFlagClearBuffers] = true;
    m_flags[kFlagAskDownload] = true;
    m_meterWindowMs = 50;
    m_meterAttackMs = 5;
    m_meterReleaseMs = 300;
    m_envelopeTimeMin = 3.0f;
    m_envelopeTimeMax = 20000.0f;
    m_shortTimeMin = 1.0f;
    m_shortTimeMax = 11000.0f;
}

// An octave is 1536 units, which makes 128 per semitone. 440 gives 0, 442 gives 10 and 420 gives
// -103, since the cast drops the fraction towards zero.
void CMidiSynthEngine::RecomputeA4Offset()
{
    g_a4PitchOffset = static_cast<int>(1536.0 * std::log2(m_a4Reference / 440.0));
}

// Entry 1 is the scale with index 0, so entry 0 asks for index -1, gets null and changes nothing.
// The key tables are built inside the shared scale object.
void CMidiSynthEngine::ApplyGlobalScale(int entry)
{
    CScale* scale = GetScale(entry - 1);
    if (!scale)
        return;
    const int root = m_settings[kSettingScaleRoot];
    // A root of 1 to 12 gives the keys 48 to 59. A root of 0, meaning none chosen, gives 48 as
    // well, the same as 1.
    scale->BuildKeyTables(root < 1 ? 48 : 47 + root);
}

// ---- Setting ids ----

int CMidiSynthEngine::GetGlobalSetting(int id) const
{
    if (HoldsNoInteger(id))
        return 0;
    // The reference is exposed as a step from 420, so 440 reads as 20. SetGlobalSetting adds the
    // 420 back.
    if (id == kSettingA4Reference)
        return m_a4Reference - 420;
    if (id >= kSettingControllerSourceFirst && id <= kSettingControllerSourceLast)
    {
        // The map holds controller numbers while the setting is an index from 0 to 6, so a source
        // of 74 reads as 6. The file may name a controller outside the seven, which then reads as
        // 0.
        const int source = m_midiControllerMap[RemappableController(id - kSettingControllerSourceFirst)];
        for (int i = 0; i < kRemappableControllerCount; ++i)
            if (RemappableController(i) == source)
                return i;
        return 0;
    }
    return id >= 0 && id < kGlobalSettingCount ? m_settings[id] : 0;
}

// For settings where 0 means that nothing is chosen and entry n stands for index n - 1: a value of
// 3 gives 2, while 0 or a negative value gives the default.
int CMidiSynthEngine::GetGlobalSettingIndex(int id, int defaultValue) const
{
    const int value = GetGlobalSetting(id);
    return value > 0 ? value - 1 : defaultValue;
}

// Stores a value after bringing it into the form its id needs, and carries out the side effects of
// the tuning, scale and octave ids. An id out of range is ignored.
void CMidiSynthEngine::SetGlobalSetting(int id, int value)
{
    // Set before the id is looked at, so an ignored id also leads to a save at the next auto-save.
    m_settingsChanged = true;
    switch (id)
    {
    case kSettingArpLockToBeat:
    case kSettingVelocitySensitive:
    case kSettingMidiOutput:
    case kSettingFurtherFlag26:
    case kSettingBackgroundAudio:
    case kSettingRecordingAudio:
    case kSettingMidiToMutedLayers:
    case kSettingTieMonoNotes:
    case kSettingResetControllersOnStart:
    case kSettingFloatingWindows:
    case kSettingFadeOutOnLoad:
        // Here a negative value counts as off, whereas the three ids in the next group treat it as
        // on.
        m_settings[id] = value > 0 ? 1 : 0;
        return;
    case kSettingTooltips: case kSettingQwertyKeyboard: case kSettingWheelReversed:
        m_settings[id] = value != 0 ? 1 : 0;
        return;
    case kSettingA4Reference:
        // The value is a step from 0 to 40, giving 420 to 460. The pitch offset follows at once.
        m_a4Reference = Clamp(value, 0, 40) + 420;
        RecomputeA4Offset();
        return;
    case kSettingScale:
        // Entry 0 and negative values are stored without building key tables. The root note has to
        // be set beforehand, as ApplyGlobalScale reads it.
        if (value > 0)
            ApplyGlobalScale(value);
        m_settings[kSettingScale] = value;
        return;
    case kSettingMidiStartOctave:
        m_settings[kSettingMidiStartOctave] = value;
        // The value is stored first because SetMidiStartOctave returns early when the octave is
        // already in use. A value of 0 means octave -2 and other values mean -1.
        SetMidiStartOctave(value == 0 ? -2 : -1);
        return;
    default:
        break;
    }
    // Placed ahead of the general store, so the ids of texts and floats do not receive an integer
    // that GetGlobalSetting would then hide.
    if (HoldsNoInteger(id))
        return;
    if (id >= kSettingControllerSourceFirst && id <= kSettingControllerSourceLast)
    {
        // Both sides go through the table of seven. With the first source id and the value 6, the
        // source of controller 1 becomes controller 74.
        m_midiControllerMap[RemappableController(id - kSettingControllerSourceFirst)] =
            RemappableController(Clamp(value, 0, kRemappableControllerCount - 1));
        return;
    }
    if (id >= 0 && id < kGlobalSettingCount)
        m_settings[id] = value;
}

float CMidiSynthEngine::GetGlobalSettingFloat(int id) const
{
    return id == kSettingInternalTempo ? m_internalTempo : 0.0f;
}

// Stores the internal tempo without a range check. Other ids change nothing but still mark the
// settings as changed.
void CMidiSynthEngine::SetGlobalSettingFloat(int id, float value)
{
    m_settingsChanged = true;
    if (id == kSettingInternalTempo)
        m_internalTempo = value;
}

void CMidiSynthEngine::SetGlobalSettingText(int id, const char* text)
{
    m_settingsChanged = true;
    if (id == kSettingMidiInputDevices)
        StrCopy(m_midiInputDevices, text ? text : "", 1023);
}

void CMidiSynthEngine::SetMidiStartOctave(int octave)
{
    // Without a change there is no need to refill the lists, and the settings are not marked as
    // changed.
    if (octave == NoteOctaveOffset.load())
        return;
    NoteOctaveOffset = octave;
    m_settings[kSettingMidiStartOctave] = octave == -2 ? 0 : 1;
    // The note lists are refilled after the new octave offset is stored, so what they build can
    // take it into account. A list that is not found is skipped.
    for (const char* name : {"MidiNotes", "MidiNotes2", "KeyswitchNotes"})
        if (CParameterValueList* list = FindList(name))
            list->FillDynamic();
    m_settingsChanged = true;
}

// SaveSettings does not write this key itself, so the text has to be entered in the settings
// object here for the next write to carry it.
void CMidiSynthEngine::SetWebServicesEnabled(bool enabled)
{
    m_webServicesEnabled = enabled;
    if (g_settings)
        g_settings->SetString("Enable Web Services", enabled ? "yes" : "no");
}

// ---- Load ----

void CMidiSynthEngine::LoadSettings()
{
    // Runs once for a settings object. A further call leaves the values in memory alone until
    // DeleteSettingsFile has been called.
    if (g_settings)
        return;
    char path[kMaxPath];
    GetFolderPath(path, sizeof(path), kFolderUserSettingsFile);
    // The factory file is used just for reading when the user has none yet. SaveSettings writes to
    // the user's file in both cases.
    if (!FileExists(path))
        GetFolderPath(path, sizeof(path), kFolderFactorySettingsFile);
    LogText("Loading global settings from file: ", LOG_NORMAL);
    LogLine(path, LOG_NORMAL);
    g_settings = new CSettingsFile("Velmora General Settings", path);
    CSettingsFile& s = *g_settings;
    // Two running copies (a standalone and a plug-in) each keep the mappings they added.
    s.MergeKeysAsList("Global Midi Mapping ", CGlobalMidiMappings::kMaxMappings);
    s.Read();

    // Comes after the read, so values from the file take precedence and the defaults fill the
    // gaps. The look-ups further down can therefore count on these keys.
    for (const SSettingKey& entry : kSettingKeys)
    {
        switch (entry.kind)
        {
        case EDefault::kInt: s.SetDefaultInt(entry.key, entry.intValue); break;
        case EDefault::kFloat: s.SetDefaultFloat(entry.key, entry.floatValue); break;
        case EDefault::kText: s.SetDefaultString(entry.key, entry.text); break;
        case EDefault::kNone: break;
        }
    }
    // Not part of the table because the name is taken from the environment at run time.
    s.SetDefaultString("Default Preset Author", DefaultAuthor());
    for (int i = 0; i < 8; ++i)
    {
        s.SetDefaultInt((std::string(kNavigationNames[i]) + " Controller Index").c_str(), i + 1);
        s.SetDefaultInt((std::string(kNavigationNames[i]) + " Controller Value").c_str(), 101);
    }

    auto flag = [&s](const char* key) { return ParseBool(s.GetString(key), false); };
    auto setId = [this](EGlobalSetting id, int value) { m_settings[id] = value; };

    for (int i = 0; i < 8; ++i)
    {
        m_navigation[i] = s.GetInt((std::string(kNavigationNames[i]) + " Controller Index").c_str());
        m_navigation[8 + i] = s.GetInt((std::string(kNavigationNames[i]) + " Controller Value").c_str());
    }
    // Keeps the source within the MIDI controller numbers 0 to 127, but not to the seven
    // remappable ones.
    for (int i = 0; i < kRemappableControllerCount; ++i)
        m_midiControllerMap[RemappableController(i)] = Clamp(s.GetInt(kControllerKeys[i]), 0, 127);
    g_asioScanState = IndexIn(kAsioStates, s.GetString("ASIO Devices Scan State"), 0);

    // This key has no default, so a new settings file also takes the branch below. SaveSettings
    // writes "Velmora 3", after which the caches are kept.
    const char* application = s.GetString("Application Name");
    if (!application || std::strcmp(application, "Velmora 3") != 0)
    {
        // Another edition or build wrote the search caches.
        char folder[kMaxPath], file[kMaxPath];
        GetFolderPath(folder, sizeof(folder), kFolderPublicFiles);
        for (const char* name : {"VelmoraWaveforms.wfdb", "VelmoraSamples.wfdb"})
        {
            StrCopy(file, folder, kMaxPath - 1);
            StrAppend(file, "/", kMaxPath - 1);
            StrAppend(file, name, kMaxPath - 1);
            if (FileExists(file))
                RemoveFile(file);
        }
    }

    // Handles the keys with a simple rule. It comes before the special cases below, so that a
    // value they work out is not overwritten.
    for (const SSettingKey& entry : kSettingKeys)
        if (entry.read.id >= 0)
            m_settings[entry.read.id] = ReadSetting(s, entry);
    g_textFontSize = m_settings[kSettingTextFontSize];

    // Accepts two forms. A number from 0 to 5 is taken as the index itself, and anything else as a
    // size: 512 gives index 1, 100 is raised to 256 and gives 0, and 300 matches no entry and
    // stays at index 1. SaveSettings writes the size.
    const int buffer = s.GetInt("Hardware Buffer Size");
    if (buffer >= 0 && buffer <= 5)
        setId(kSettingHardwareBufferSize, buffer);
    else
    {
        const int clamped = Clamp(buffer, 256, 8192);
        int index = 1;
        for (int i = 0; i < 6; ++i)
            if (kHardwareBufferSizes[i] == clamped)
                index = i;
        setId(kSettingHardwareBufferSize, index);
        m_settingsChanged = true;
    }
    // Works like the buffer size, but an unknown rate falls back to index 0: 48000 gives 1, 192000
    // is lowered to 96000 and gives 3, and 50000 gives 0.
    const int rate = s.GetInt("Hardware Sample Rate");
    if (rate >= 0 && rate <= 3)
        setId(kSettingHardwareSampleRate, rate);
    else
    {
        const int clamped = Clamp(rate, 44100, 96000);
        int index = 0;
        for (int i = 0; i < 4; ++i)
            if (kHardwareSampleRates[i] == clamped)
                index = i;
        setId(kSettingHardwareSampleRate, index);
        m_settingsChanged = true;
    }

    // The limits match the steps 0 to 40 that the setting id can express.
    m_a4Reference = Clamp(s.GetInt("A4 Reference Frequency"), 420, 460);
    RecomputeA4Offset();
    m_flags[kFlagClearBuffers] = flag("Clear Buffers On Preset Load");
    m_envelopeTimeMin = s.GetFloat("Min Envelope Duration");
    m_envelopeTimeMax = s.GetFloat("Max Envelope Duration");
    // Written as negated comparisons so that a value that is not a number also fails the test and
    // brings back both defaults.
    if (!(m_envelopeTimeMin > 0.0f) || !(m_envelopeTimeMax > m_envelopeTimeMin))
    {
        // The time tables are exponential between the two: both must be positive and ordered.
        m_envelopeTimeMin = 3.0f;
        m_envelopeTimeMax = 20000.0f;
    }
    m_wavetableKeyframes = s.GetInt("Wavetable Conversion Keyframes");
    // The converter keeps its own setting, so the value has to be passed on as well as stored.
    SetWavetableConversionKeyframes(m_wavetableKeyframes);

    const char* devices = s.GetString("MIDI Input Devices");
    StrCopy(m_midiInputDevices, devices ? devices : "", 255);
    // An unknown text selects index 1, "Use CC0", and not the disabled entry at 0.
    m_midiProgramsOption = IndexIn(kProgramOptions, s.GetString("MIDI Programs Options"), 1);
    m_internalTempo = s.GetFloat("Internal Tempo");
    m_flags[kFlagArpShorten] = flag("Arp Shorten First Step");
    const char* bend = s.GetString("Global Pitch Bend Range");
    // 0 stands for the preset's own range, so a number is stored one higher: "2" becomes 3 and "0"
    // becomes 1. SaveSettings subtracts the one again.
    setId(kSettingPitchBendRange, !bend || StrEquals(bend, "Preset", true) ? 0 : std::atoi(bend) + 1);

    const int root = s.GetInt("Global Scale Root Note");
    // The root has to be in place before the scale is applied further down. Values outside 0 to 12
    // count as none chosen.
    setId(kSettingScaleRoot, root >= 0 && root <= 12 ? root : 0);
    // Read only if the key exists, because no default is entered for it; otherwise the value from
    // before the load stays.
    if (s.GetString("Global Scale Keyboard Mapping"))
        setId(kSettingScaleMapping, s.GetInt("Global Scale Keyboard Mapping"));
    const char* scaleName = s.GetString("Global Scale Definition");
    // A missing name and the name "EqualTempered" both select the entry "Chromatic".
    if (!scaleName || std::strcmp(scaleName, "EqualTempered") == 0)
        scaleName = "Chromatic";
    // A name that is not in the list gives -1. SaveSettings skips negative values, so the stored
    // name survives while its scale file is absent.
    setId(kSettingScale, ListIndex("GlobalScale", scaleName, -1));
    // The scales must have been loaded by now, as GetScale finds nothing in an empty list and no
    // key tables would be built.
    if (m_settings[kSettingScale] > 0)
        ApplyGlobalScale(m_settings[kSettingScale]);

    int octave = s.GetInt("MIDI Start Octave");
    // Leaves just -2 and -1: values below go to -2, and 0 or more go to -1.
    octave = octave < -2 ? -2 : (octave >= 0 ? -1 : octave);
    // Stored here because SetMidiStartOctave is not called when the octave already matches.
    setId(kSettingMidiStartOctave, octave == -2 ? 0 : 1);
    if (octave != NoteOctaveOffset.load())
        SetMidiStartOctave(octave);
    g_mouseControllerX = s.GetInt("Mouse X Controller");
    g_mouseControllerY = s.GetInt("Mouse Y Controller");
    m_flags[kFlagMpe] = flag("Keyboard MPE Enabled");

    m_lastVersionNumber = s.GetInt("Last Version Number");
    char skin[80];
    const char* stored = s.GetString("Default Skin Name");
    // A file written by a version before 14886, or one without a skin name, gets the default skin.
    // The cut at 63 characters leaves room in the buffer for the size suffix.
    StrCopy(skin, m_lastVersionNumber < 14886 || !stored ? "VL3 Default" : stored, 63);
    // A name without a size gets the 100 percent one, so "VL 3.5 Tranquil Blue" is looked up as
    // "VL 3.5 Tranquil Blue-100%". The entry "Preset" has no size and stays as it is.
    if (std::strcmp(skin, "Preset") != 0 && !std::strchr(skin, '%'))
        StrAppend(skin, "-100%", 79);
    // Tries the stored skin, then the default skin, and settles on entry 1 when neither is in the
    // list.
    int skinEntry = ListIndex("GlobalSkin", skin, -1);
    if (skinEntry < 0)
        skinEntry = ListIndex("GlobalSkin", "VL3 Default-100%", -1);
    setId(kSettingSkin, skinEntry < 0 ? 1 : skinEntry);

    m_flags[kFlagAntiAliased] = flag("AntiAliasedDrawing");
    m_flags[kFlagBipolarEasy] = flag("Bipolar Easy Knobs");
    m_flags[kFlagHideOlder] = flag("Hide Older Presets");

    // Without a stored folder the one under the resources is used and entered in the settings, so
    // the next save records it.
    if (const char* sfz = s.GetString("User SFZ Folder"))
        SetUserSfzFolder(sfz);
    else
    {
        char folder[kMaxPath];
        GetFolderPath(folder, sizeof(folder), kFolderResources);
        StrAppend(folder, "/UserSamples", kMaxPath - 1);
        SetUserSfzFolder(folder);
        s.SetString("User SFZ Folder", folder);
    }
    if (const char* preset = s.GetString("Default Preset"))
        SetDefaultPresetName(preset);
    const char* author = s.GetString("Default Preset Author");
    char authorText[32];
    // Holds the author's name to 31 characters plus the terminator before it is passed on.
    StrCopy(authorText, author ? author : "", 31);
    SetDefaultPresetAuthor(authorText);
    const char* ffmpeg = s.GetString("FFMpeg Path");
    StrCopy(g_ffmpegPath, ffmpeg ? ffmpeg : "", 511);
    m_flags[kFlagAskDownload] = flag("Ask to download expansions");
    m_webServicesEnabled = flag("Enable Web Services");

    int check = s.GetInt("Version Check Type");
    // -1 is treated as choice 3. Choices 1 and 2 set one and seven days, while 3 leaves the number
    // of days as it was.
    if (check == -1)
        check = 3;
    // With checks switched off the time of the last check is cleared too, and the stored time is
    // not read back further down.
    if (check == 0)
    {
        m_lastVersionCheckTime = 0;
        m_versionCheckDays = 0;
    }
    else if (check == 1)
        m_versionCheckDays = 1;
    else if (check == 2)
        m_versionCheckDays = 7;
    if (check >= 0 && check <= 3)
        m_settingsChanged = true;
    setId(kSettingVersionCheck, check);
    if (check != 0)
        m_lastVersionCheckTime = s.GetInt("Last Version Check Time");
    m_lastCatalogTime = s.GetInt("Last Catalog Download Time");
    m_lastAboutTime = s.GetInt("Last About Dialog Display Time");
    m_newsChanged = flag("Last News Changed");

    const char* level = s.GetString("Log Level");
    // SaveSettings writes "none" for the last log level, so that text is matched here before the
    // general conversion sees the others.
    const int threshold = level && std::strcmp(level, "none") == 0 ? LOG_DISABLED : LogThresholdFromText(level);
    setId(kSettingLogLevel, threshold);
    SetLogThreshold(threshold);

    // The lists are emptied first because AddSeparated adds to what is there; a reload would
    // otherwise repeat entries.
    m_presetAttributes.Clear();
    m_presetStyles.Clear();
    m_oldPresetCategories.Clear();
    m_presetCategories.Clear();
    const struct
    {
        const char* key;
        CMyStringList* list;
        const char* fallback;
    } vocabularies[] = {{"Preset Attributes New", &m_presetAttributes, GetDefaultPresetAttributes()},
                        {"Preset Styles New", &m_presetStyles, GetDefaultPresetStyles()},
                        {"Preset Categories Old", &m_oldPresetCategories, GetDefaultOldPresetCategories()}};
    for (const auto& vocabulary : vocabularies)
    {
        const char* text = s.GetString(vocabulary.key);
        char buffer[4096];
        // Works on a copy held to 4095 characters, so a longer vocabulary is cut short. The
        // built-in vocabulary stands in when the key is missing.
        StrCopy(buffer, text ? text : vocabulary.fallback, 4095);
        vocabulary.list->AddSeparated(buffer, '%');
    }
    BuildPresetCategoryList();

    m_lastCrashReportDate = s.GetInt("Last Crash Report Date");
    LogLine("Loaded global settings", LOG_NORMAL);
}

// ---- Save ----

int CMidiSynthEngine::SaveSettings()
{
    // Returns 2 without writing when no settings are loaded, otherwise the result of the write.
    // The callers treat 0 as success.
    if (!g_settings)
        return 2;
    CSettingsFile& s = *g_settings;
    auto yesNo = [&s](const char* key, bool value) { s.SetString(key, value ? "yes" : "no"); };
    // A null text leaves the key untouched. ListName returns null for an entry it cannot find, so
    // an unknown entry keeps its stored name.
    auto name = [&s](const char* key, const char* text) {
        if (text)
            s.SetString(key, text);
    };
    char text[1024];

    name("ASIO Devices Scan State", NameIn(kAsioStates, g_asioScanState));
    s.SetString("Application Name", "Velmora 3");
    name("FFMpeg Path", g_ffmpegPath);
    s.SetInt("MIDI Start Octave", m_settings[kSettingMidiStartOctave] == 0 ? -2 : -1);
    // The reverse of LevelStep: steps 0 to 3 become -12, -8, -4 and 0 dB.
    s.SetInt("Normalize Level dB", Clamp(int(m_settings[kSettingNormalizeLevel]), 0, 3) * 4 - 12);
    s.SetInt("Preview Level dB", Clamp(int(m_settings[kSettingPreviewLevel]), 0, 3) * 4 - 12);
    s.SetInt("Preset List View Type", m_settings[kSettingPresetListView]);
    s.SetInt("Last Crash Report Date", m_lastCrashReportDate);
    name("MIDI Input Channel", ListName("GlobalMidiChannelNumber", m_settings[kSettingMidiChannel]));
    name("Auto save preset edits", ListName("Autosave", m_settings[kSettingAutoSave]));
    name("MIDI Input Devices", m_midiInputDevices);
    s.SetInt("Keyboard X Controller", m_settings[kSettingKeyboardXController]);
    s.SetInt("Keyboard Y Controller", m_settings[kSettingKeyboardYController]);
    yesNo("Keyboard MPE Enabled", m_flags[kFlagMpe]);
    yesNo("Keyboard Velocity Sensitive", m_settings[kSettingVelocitySensitive] != 0);
    yesNo("Background Audio Enabled", m_settings[kSettingBackgroundAudio] != 0);
    yesNo("Recording Audio Enabled", m_settings[kSettingRecordingAudio] != 0);
    // The setting itself is corrected before it indexes the table on the next line; an unchecked
    // value could read outside the array.
    m_settings[kSettingHardwareBufferSize] = Clamp(int(m_settings[kSettingHardwareBufferSize]), 0, 5);
    s.SetInt("Hardware Buffer Size", kHardwareBufferSizes[m_settings[kSettingHardwareBufferSize]]);
    m_settings[kSettingHardwareSampleRate] = Clamp(int(m_settings[kSettingHardwareSampleRate]), 0, 3);
    s.SetInt("Hardware Sample Rate", kHardwareSampleRates[m_settings[kSettingHardwareSampleRate]]);
    s.SetInt("Version Check Type", m_settings[kSettingVersionCheck]);
    s.SetInt("Last Version Check Time", m_lastVersionCheckTime);
    s.SetInt("Last About Dialog Display Time", m_lastAboutTime);
    CProductCatalogue* catalogue = ::GetProductCatalogue(true);
    // Yes when the catalogue holds a news entry with a higher number than the one known at the
    // start of this run.
    yesNo("Last News Changed", catalogue && catalogue->GetLatestNewsId() > m_newsIdAtStart);
    s.SetInt("Last Catalog Download Time", m_lastCatalogTime);
    // Writes the running build, not the number that was loaded, so the next start sees which build
    // saved the file last.
    s.SetInt("Last Version Number", kEngineBuildNumber);
    GetFolderPath(text, sizeof(text), kFolderUserSfz);
    name("User SFZ Folder", text);
    yesNo("Floating Windows", m_settings[kSettingFloatingWindows] != 0);
    s.SetInt("Floating Window X", m_settings[kSettingFloatingWindowX]);
    s.SetInt("Floating Window Y", m_settings[kSettingFloatingWindowY]);
    s.SetInt("Skin Width", m_settings[kSettingSkinWidth]);
    s.SetInt("User Interface Size Older Versions", m_settings[kSettingOldInterfaceSize]);
    yesNo("AntiAliasedDrawing", m_flags[kFlagAntiAliased]);
    yesNo("Hide Older Presets", m_flags[kFlagHideOlder]);
    yesNo("Bipolar Easy Knobs", m_flags[kFlagBipolarEasy]);
    yesNo("Clear Buffers On Preset Load", m_flags[kFlagClearBuffers]);
    yesNo("Fadeout Audio During Preset Load", m_settings[kSettingFadeOutOnLoad] != 0);
    yesNo("Arp Lock To Beat", m_settings[kSettingArpLockToBeat] != 0);
    yesNo("Tie notes in Mono mode", m_settings[kSettingTieMonoNotes] != 0);
    yesNo("Send MIDI to muted layers", m_settings[kSettingMidiToMutedLayers] != 0);
    yesNo("Mousewheel reversed", m_settings[kSettingWheelReversed] != 0);
    yesNo("Ask to download expansions", m_flags[kFlagAskDownload]);
    yesNo("Enable tooltips", m_settings[kSettingTooltips] != 0);
    yesNo("Enable QWERT keyboard", m_settings[kSettingQwertyKeyboard] != 0);
    yesNo("Enable MIDI Output", m_settings[kSettingMidiOutput] != 0);
    yesNo("Arp Shorten First Step", m_flags[kFlagArpShorten]);
    s.SetInt("MIDI CC Filter Size", m_settings[kSettingControllerSmoothing]);
    // Written as controller numbers and not as the indices the setting ids use, so a source
    // outside the seven is kept as it was loaded.
    for (int i = 0; i < kRemappableControllerCount; ++i)
        s.SetInt(kControllerKeys[i], m_midiControllerMap[RemappableController(i)]);
    s.SetInt("Mouse Filter Size", m_settings[kSettingMouseSmoothing]);
    char preset[64];
    GetDefaultPreset(preset);
    name("Default Preset", preset);
    name("Default Skin Name", ListName("GlobalSkin", m_settings[kSettingSkin]));
    if (m_settings[kSettingScale] >= 0)
        name("Global Scale Definition", ListName("GlobalScale", m_settings[kSettingScale]));
    s.SetInt("Engine Buffer Size", m_settings[kSettingEngineBufferSize]);
    s.SetInt("Engine Quality", m_settings[kSettingEngineQuality]);
    s.SetInt("Offline Engine Buffer Size", m_settings[kSettingOfflineBufferSize]);
    s.SetInt("Offline Engine Quality", m_settings[kSettingOfflineQuality]);
    name("Log Level", NameIn(kLogLevels, m_settings[kSettingLogLevel]));
    s.SetInt("A4 Reference Frequency", m_a4Reference);
    for (int i = 0; i < 8; ++i)
    {
        s.SetInt((std::string(kNavigationNames[i]) + " Controller Index").c_str(), m_navigation[i]);
        s.SetInt((std::string(kNavigationNames[i]) + " Controller Value").c_str(), m_navigation[8 + i]);
    }
    name("MIDI Programs Options", NameIn(kProgramOptions, m_midiProgramsOption));
    // Matches the load, where 0 is "Preset" and other values are one above the range: 3 is written
    // as 2.
    if (m_settings[kSettingPitchBendRange] == 0)
        s.SetString("Global Pitch Bend Range", "Preset");
    else
        s.SetInt("Global Pitch Bend Range", m_settings[kSettingPitchBendRange] - 1);
    s.SetInt("Wavetable Conversion Keyframes", m_wavetableKeyframes);
    s.SetInt("Wavetable Engine Version", m_settings[kSettingWavetableEngine]);
    s.SetInt("Global Animations Setting", m_settings[kSettingAnimations]);
    s.SetInt("Global Number of Voices", m_settings[kSettingVoiceCount]);
    s.SetInt("Global Scale Root Note", m_settings[kSettingScaleRoot]);
    s.SetInt("Global Scale Keyboard Mapping", m_settings[kSettingScaleMapping]);
    char author[64];
    GetDefaultPresetAuthor(author, sizeof(author));
    TrimText(author);
    name("Default Preset Author", author);
    s.SetFloat("Internal Tempo", m_internalTempo);
    name("Tempo Source", NameIn(kTempoSources, m_settings[kSettingTempoSource]));
    name("Text Font Size", NameIn(kFontSizes, m_settings[kSettingTextFontSize]));
    name("Master Limiter", NameIn(kLimiters, m_settings[kSettingMasterLimiter]));
    yesNo("Save Files With Preset", m_settings[kSettingSaveFilesWithPreset] != 0);
    yesNo("Enable Preset Preview", m_settings[kSettingPresetPreview] != 0);
    s.SetInt("Velocity Region Display", m_settings[kSettingVelocityRegionDisplay]);
    s.SetInt("Waveform Browser Dialog X", m_settings[kSettingWaveformBrowserX]);
    s.SetInt("Waveform Browser Dialog Y", m_settings[kSettingWaveformBrowserY]);
    yesNo("Reset MIDI Controllers On Song Start", m_settings[kSettingResetControllersOnStart] != 0);

    char path[kMaxPath];
    // The target is the user's file even if the values came from the factory file, which stays
    // unchanged.
    GetFolderPath(path, sizeof(path), kFolderUserSettingsFile);
    return s.Write(path);
}

// Saves the preset manager's files and the MIDI mappings first and the settings last. A failure of
// the settings write does not undo the files written before it.
void CMidiSynthEngine::SaveAllSettings()
{
    LogLine("Synth engine saving all engine settings", LOG_NORMAL);
    // The wave-resource library's search path and favourites files are written by the
    // library itself once it keeps them.
    if (CPresetManager* manager = GetPresetManager())
    {
        manager->SavePresetMetadata();
        manager->SaveMidiBanks();
        manager->SaveUserPresetsFolders();
        manager->SaveFavouritePresets(true);
        manager->SaveHiddenPresets(true);
    }
    SaveGlobalMidiMappings();
    if (SaveSettings() != 0)
    {
        ReportSettingsSaveFailure();
        return;
    }
    // A successful save ends a run of failures, so a later failure shows its message box again.
    m_settingsSaveFailureShown = false;
    LogLine("Synth engine saved all engine settings", LOG_NORMAL);
}

// Writes the log line on each call but shows the box once until a save succeeds.
void CMidiSynthEngine::ReportSettingsSaveFailure()
{
    char path[kMaxPath];
    GetFolderPath(path, sizeof(path), kFolderUserSettingsFile);
    LogText("Synth engine could not save the engine settings to ", LOG_ERROR);
    LogLine(path, LOG_ERROR);
    // One box for a run of failed saves: the idle auto-save would repeat it every few seconds.
    if (m_settingsSaveFailureShown)
        return;
    // Set before the box opens, so another failing save while the box is up does not open a second
    // one.
    m_settingsSaveFailureShown = true;
    std::string text = "The settings could not be saved to ";
    text += path;
    text += ". Please check that the disk is not full and the folder can be written.";
    ShowMessageBox(nullptr, "Velmora 3", text.c_str(), kMessageBoxOk, kMessageBoxIconWarning);
}

// Returns true when a save was tried, even if it failed, and false when it was too early or
// nothing had changed. Forcing skips the ten-second wait but not the test for changes.
bool CMidiSynthEngine::AutoSaveConfig(bool force)
{
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    if (now - g_lastAutoSave < 10 && !force)
        return false;
    // Restarts the wait even when nothing turns out to have changed.
    g_lastAutoSave = now;
    if (!m_settingsChanged && !m_mappingsChanged)
        return false;
    LogLine("Synth engine auto saving config", LOG_NORMAL);
    // The marks are cleared before writing, so a change made while the files are being saved sets
    // them again and is picked up next time.
    m_settingsChanged = false;
    m_mappingsChanged = false;
    SaveGlobalMidiMappings();
    if (SaveSettings() != 0)
    {
        // Kept for the next auto-save, so the change is not lost.
        m_settingsChanged = true;
        ReportSettingsSaveFailure();
        return true;
    }
    m_settingsSaveFailureShown = false;
    return true;
}
