#include "engine/MidiSynthEngine.h"

#include "content/PresetManager.h"
#include "content/ProductCatalogue.h"
#include "dsp/TableBuilders.h"
#include "engine/EngineFolders.h"
#include "foundation/Archive.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/Settings.h"
#include "foundation/Text.h"
#include "presettree/ParameterMetadata.h"
#include "presettree/ParameterValueList.h"
#include "samples/Scale.h"
#include "waves/WaveTableManager.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace
{
CSettingsFile* g_settings = nullptr;
std::atomic<int> g_a4PitchOffset{0};
char g_ffmpegPath[512] = {};
int g_mouseControllerX = 29;
int g_mouseControllerY = 30;
int g_textFontSize = 0;
int g_asioScanState = 0;
int64_t g_lastAutoSave = 0;

const char* const kTempoSources[] = {"DAW", "Internal", "MIDI Clock"};
const char* const kFontSizes[] = {"Small", "Normal", "Large"};
const char* const kLimiters[] = {"Preset", "Off", "0 dB", "3 dB", "6 dB", "9 dB", "12 dB", "15 dB"};
const char* const kLogLevels[] = {"verbose", "normal", "errors", "none"};
const char* const kAsioStates[] = {"Not Scanned Yet", "Scanning", "Scanned"};
const char* const kProgramOptions[] = {"Disabled", "Use CC0", "Use CC32"};
const int kHardwareBufferSizes[] = {256, 512, 1024, 2048, 4096, 8192};
const int kHardwareSampleRates[] = {44100, 48000, 88200, 96000};
const int kControllerNumbers[] = {1, 2, 4, 7, 10, 11, 74};
const char* const kControllerKeys[] = {"MIDI CC1 Input", "MIDI CC2 Input", "MIDI CC4 Input", "MIDI CC7 Input",
                                       "MIDI CC10 Input", "MIDI CC11 Input", "MIDI CC74 Input"};
const char* const kNavigationNames[] = {"Previous Preset", "Next Preset", "Previous Instrument", "Next Instrument",
                                        "Previous Style", "Next Style", "Previous Author", "Next Author"};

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

template <size_t N>
const char* NameIn(const char* const (&table)[N], int index)
{
    return table[index >= 0 && static_cast<size_t>(index) < N ? index : 0];
}

int Clamp(int value, int low, int high)
{
    return value < low ? low : (value > high ? high : value);
}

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

const char* ListName(const char* list, int index)
{
    CParameterValueList* values = FindList(list);
    const SValueListItem* item = values ? values->GetItem(index) : nullptr;
    return item ? item->storedName : nullptr;
}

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
const SIdDefault kIdDefaults[] = {
    {2, 2},  {3, 1},  {4, 1},  {10, 1}, {11, 2}, {12, 2}, {14, 3}, {17, 3}, {19, 1}, {20, 3}, {22, 2},
    {23, 17}, {27, 1}, {29, 1}, {36, 1}, {46, 1}, {50, 1}, {53, 1}, {56, -1}, {57, -1}, {58, 3}, {59, 1},
    {60, 1}, {62, 3}, {66, 1}, {68, 1}, {70, 2},
};

// Keys that the load only gives a default (or whose reader is another subsystem).
struct SKeyDefault
{
    const char* key;
    const char* text;
};
const SKeyDefault kTextDefaults[] = {
    {"Fadeout Audio During Preset Load", "yes"},
    {"Clear Buffers On Preset Load", "yes"},
    {"Oversample", "False"},
    {"Filter Table", "Exponential"},
    {"AnalogAttackValues", "50,100,200,400,900,1900,4000,8000,17000,37000,80000,200000,385000,470000"},
    {"AnalogDecayValues", "50,95,190,380,800,1800,3700,7000,15000,35000,75000,190000,370000,460000"},
    {"AnalogSustainValues", "0.0001,0.041,0.168,0.285,0.395,0.499,0.608,0.711,0.85,0.95,0.99"},
    {"AnalogReleaseValues", "50,95,190,380,800,1800,3700,7000,15000,35000,75000,190000,370000,460000"},
    {"Send MIDI to muted layers", "yes"},
    {"MIDI Input Devices", "Network Session 1"},
    {"MIDI Programs Options", "Use CC0"},
    {"Enable MIDI Output", "no"},
    {"Enable Vst Programs", "no"},
    {"Reset MIDI Controllers On Song Start", "yes"},
    {"Tempo Source", "DAW"},
    {"Arp Lock To Beat", "no"},
    {"Arp Shorten First Step", "no"},
    {"Global Pitch Bend Range", "Preset"},
    {"Global Scale Definition", "Preset"},
    {"Enable Mouse As Midi Controller", "False"},
    {"Keyboard MPE Enabled", "no"},
    {"Keyboard Velocity Sensitive", "yes"},
    {"Enable QWERT keyboard", "no"},
    {"Default Skin Name", "VL 3.5 Tranquil Blue"},
    {"Floating Windows", "false"},
    {"Text Font Size", "Small"},
    {"AntiAliasedDrawing", "yes"},
    {"Listbox Autoscroll", "no"},
    {"EnableKnobAutoMode", "no"},
    {"ModMatrixAutoFiltering", "no"},
    {"Bipolar Easy Knobs", "yes"},
    {"Enable tooltips", "yes"},
    {"Mousewheel reversed", "no"},
    {"Hide Older Presets", "no"},
    {"Enable Preset Preview", "yes"},
    {"Background Audio Enabled", "yes"},
    {"Recording Audio Enabled", "no"},
    {"Plug-in Presets Folder", "Default"},
    {"Midi Program Bank", "Default"},
    {"Default Preset", "Init"},
    {"Auto save preset edits", "Never"},
    {"Save Files With Preset", "no"},
    {"Ask to download expansions", "yes"},
    {"Enable Web Services", "yes"},
    {"Web Service Address", "https://api.corvaneaudio.com"},
    {"Last News Changed", "No"},
    {"Log Level", "disabled"},
    {"ASIO Devices Scan State", "Not Scanned Yet"},
    {"Restart Playback HostName", "Cubase VST"},
    {"Restart Playback HostVersion", "6060"},
    {"Last VST Host Name", "Unknown"},
    {"Last VST Host Version", "0"},
};

struct SIntKeyDefault
{
    const char* key;
    int value;
};
const SIntKeyDefault kIntDefaults[] = {
    {"Engine Buffer Size", 2},
    {"Engine Quality", 0},
    {"Offline Engine Buffer Size", 1},
    {"Offline Engine Quality", 1},
    {"Internal Buffer Size", 64},
    {"Hardware Buffer Size", 512},
    {"Hardware Sample Rate", 44100},
    {"A4 Reference Frequency", 440},
    {"Global Number of Voices", 0},
    {"Filter Limiter Attack", 0},
    {"Filter Limiter Decay", 64},
    {"Filter Keyfollow Offset", 16},
    {"Wavetable Engine Version", 1},
    {"Wavetable Conversion Keyframes", 64},
    {"Default Wavetable Size", 2048},
    {"Default Wavetable Interval", 3},
    {"Default Sawtooth Wavetable", -10437},
    {"Default Square Wavetable", 163447},
    {"Default Triangle Wavetable", 14123},
    {"MIDI Input Channel", 0},
    {"MIDI CC1 Input", 1},
    {"MIDI CC2 Input", 2},
    {"MIDI CC4 Input", 4},
    {"MIDI CC7 Input", 7},
    {"MIDI CC10 Input", 10},
    {"MIDI CC11 Input", 11},
    {"MIDI CC74 Input", 74},
    {"MIDI CC Filter Size", 2},
    {"Mouse Filter Size", 2},
    {"Global Keyboard Octave", 3},
    {"MIDI Start Octave", -1},
    {"Mouse X Controller", 29},
    {"Mouse Y Controller", 30},
    {"Keyboard X Controller", 3},
    {"Keyboard Y Controller", 0},
    {"Skin Width", 0},
    {"User Interface Size Older Versions", 2},
    {"Floating Window X", 0},
    {"Floating Window Y", 0},
    {"Global Animations Setting", 2},
    {"Velocity Region Display", 0},
    {"Waveform Browser Dialog X", -1},
    {"Waveform Browser Dialog Y", -1},
    {"Preset List View Type", 1},
    {"GUI Refresh Interval", 50},
    {"Normalize Level dB", -12},
    {"Preview Level dB", 0},
    {"Force Rebuilding of Waveforms", 0},
    {"Force Rebuilding of Samples", 0},
    {"Force Rebuilding of Presets", 0},
    {"Upgrade Presets", 0},
    {"Version Check Type", 3},
    {"Last Version Number", 264009},
    {"Last Catalog Download Time", 0},
    {"Last About Dialog Display Time", 0},
    {"Last Crash Report Date", 0},
    {"Log Stack Level", 3},
    {"MME Device Buffer Size", 512},
    {"MME Device Number Of Buffers", 8},
};

struct SFloatKeyDefault
{
    const char* key;
    float value;
};
const SFloatKeyDefault kFloatDefaults[] = {
    {"Min Envelope Duration", 3.0f},     {"Max Envelope Duration", 20000.0f}, {"Min Filter Resonance", 0.5f},
    {"Max Filter Resonance", 200.0f},    {"Filter Limiter Treshold", 0.5f},   {"Internal Tempo", 120.0f},
};

// Level step 0..3 of a dB value clamped to -12..0.
int LevelStep(int decibels)
{
    return (Clamp(decibels, -12, 0) + 12) * 3 / 12;
}
} // namespace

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
void SetAsioScanState(int state) { g_asioScanState = Clamp(state, 0, 2); }

CSettingsFile* GetEngineSettings()
{
    return g_settings;
}

void CMidiSynthEngine::DeleteSettingsFile()
{
    delete g_settings;
    g_settings = nullptr;
}

void CMidiSynthEngine::SetDefaults()
{
    std::memset(m_settings, 0, sizeof(m_settings));
    for (const SIdDefault& entry : kIdDefaults)
        m_settings[entry.id] = entry.value;
    m_a4Reference = 440;
    RecomputeA4Offset();
    m_internalTempo = 120.0f;
    m_versionCheckDays = 7;
    m_midiProgramsOption = 1;
    for (int i = 0; i < 8; ++i)
    {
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

void CMidiSynthEngine::RecomputeA4Offset()
{
    g_a4PitchOffset = static_cast<int>(1536.0 * std::log2(m_a4Reference / 440.0));
}

void CMidiSynthEngine::ApplyGlobalScale(int entry)
{
    CScale* scale = GetScale(entry - 1);
    if (!scale)
        return;
    const int root = m_settings[7];
    scale->BuildKeyTables(root < 1 ? 48 : 47 + root);
}

// ---- Setting ids ----

int CMidiSynthEngine::GetGlobalSetting(int id) const
{
    switch (id)
    {
    case 5: return m_a4Reference - 420;
    case 16: case 24: case 25: case 31: case 33: case 34: case 35: case 47: case 48: return 0;
    default: break;
    }
    if (id >= 39 && id <= 45)
    {
        const int source = m_midiControllerMap[kControllerNumbers[id - 39]];
        for (int i = 0; i < 7; ++i)
            if (kControllerNumbers[i] == source)
                return i;
        return 0;
    }
    return id >= 0 && id < kGlobalSettingCount ? m_settings[id] : 0;
}

int CMidiSynthEngine::GetGlobalSettingIndex(int id, int defaultValue) const
{
    const int value = GetGlobalSetting(id);
    return value > 0 ? value - 1 : defaultValue;
}

void CMidiSynthEngine::SetGlobalSetting(int id, int value)
{
    m_settingsChanged = true;
    switch (id)
    {
    case 13: case 19: case 21: case 26: case 27: case 28: case 46: case 55: case 59: case 63: case 68:
        m_settings[id] = value > 0 ? 1 : 0;
        return;
    case 36: case 37: case 38:
        m_settings[id] = value != 0 ? 1 : 0;
        return;
    case 5:
        m_a4Reference = Clamp(value, 0, 40) + 420;
        RecomputeA4Offset();
        return;
    case 6:
        if (value > 0)
            ApplyGlobalScale(value);
        m_settings[6] = value;
        return;
    case 60:
        m_settings[60] = value;
        SetMidiStartOctave(value == 0 ? -2 : -1);
        return;
    case 16: case 24: case 25: case 31: case 33: case 34: case 35: case 47: case 48:
        return;
    default:
        break;
    }
    if (id >= 39 && id <= 45)
    {
        m_midiControllerMap[kControllerNumbers[id - 39]] = kControllerNumbers[Clamp(value, 0, 6)];
        return;
    }
    if (id >= 0 && id < kGlobalSettingCount)
        m_settings[id] = value;
}

float CMidiSynthEngine::GetGlobalSettingFloat(int id) const
{
    return id == 31 ? m_internalTempo : 0.0f;
}

void CMidiSynthEngine::SetGlobalSettingFloat(int id, float value)
{
    m_settingsChanged = true;
    if (id == 31)
        m_internalTempo = value;
}

void CMidiSynthEngine::SetGlobalSettingText(int id, const char* text)
{
    m_settingsChanged = true;
    if (id == 24)
        StrCopy(m_midiInputDevices, text ? text : "", 1023);
}

void CMidiSynthEngine::SetMidiStartOctave(int octave)
{
    if (octave == NoteOctaveOffset.load())
        return;
    NoteOctaveOffset = octave;
    m_settings[60] = octave == -2 ? 0 : 1;
    for (const char* name : {"MidiNotes", "MidiNotes2", "KeyswitchNotes"})
        if (CParameterValueList* list = FindList(name))
            list->FillDynamic();
    m_settingsChanged = true;
}

void CMidiSynthEngine::SetWebServicesEnabled(bool enabled)
{
    m_webServicesEnabled = enabled;
    if (g_settings)
        g_settings->SetString("Enable Web Services", enabled ? "yes" : "no");
}

// ---- Load ----

void CMidiSynthEngine::LoadSettings()
{
    if (g_settings)
        return;
    char path[kMaxPath];
    GetFolderPath(path, sizeof(path), kFolderUserSettingsFile);
    if (!FileExists(path))
        GetFolderPath(path, sizeof(path), kFolderFactorySettingsFile);
    LogText("Loading global settings from file: ", LOG_NORMAL);
    LogLine(path, LOG_NORMAL);
    g_settings = new CSettingsFile("Velmora General Settings", path);
    CSettingsFile& s = *g_settings;
    s.Read();

    for (const SIntKeyDefault& entry : kIntDefaults)
        s.SetDefaultInt(entry.key, entry.value);
    for (const SFloatKeyDefault& entry : kFloatDefaults)
        s.SetDefaultFloat(entry.key, entry.value);
    for (const SKeyDefault& entry : kTextDefaults)
        s.SetDefaultString(entry.key, entry.text);
    s.SetDefaultString("Default Preset Author", DefaultAuthor());
    for (int i = 0; i < 8; ++i)
    {
        s.SetDefaultInt((std::string(kNavigationNames[i]) + " Controller Index").c_str(), i + 1);
        s.SetDefaultInt((std::string(kNavigationNames[i]) + " Controller Value").c_str(), 101);
    }

    auto flag = [&s](const char* key) { return ParseBool(s.GetString(key), false); };
    auto setId = [this](int id, int value) { m_settings[id] = value; };

    for (int i = 0; i < 8; ++i)
    {
        m_navigation[i] = s.GetInt((std::string(kNavigationNames[i]) + " Controller Index").c_str());
        m_navigation[8 + i] = s.GetInt((std::string(kNavigationNames[i]) + " Controller Value").c_str());
    }
    for (int i = 0; i < 7; ++i)
        m_midiControllerMap[kControllerNumbers[i]] = Clamp(s.GetInt(kControllerKeys[i]), 0, 127);
    g_asioScanState = IndexIn(kAsioStates, s.GetString("ASIO Devices Scan State"), 0);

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

    setId(2, s.GetInt("Engine Buffer Size"));
    setId(1, s.GetInt("Engine Quality"));
    setId(4, s.GetInt("Offline Engine Buffer Size"));
    setId(3, s.GetInt("Offline Engine Quality"));

    const int buffer = s.GetInt("Hardware Buffer Size");
    if (buffer >= 0 && buffer <= 5)
        setId(29, buffer);
    else
    {
        const int clamped = Clamp(buffer, 256, 8192);
        int index = 1;
        for (int i = 0; i < 6; ++i)
            if (kHardwareBufferSizes[i] == clamped)
                index = i;
        setId(29, index);
        m_settingsChanged = true;
    }
    const int rate = s.GetInt("Hardware Sample Rate");
    if (rate >= 0 && rate <= 3)
        setId(30, rate);
    else
    {
        const int clamped = Clamp(rate, 44100, 96000);
        int index = 0;
        for (int i = 0; i < 4; ++i)
            if (kHardwareSampleRates[i] == clamped)
                index = i;
        setId(30, index);
        m_settingsChanged = true;
    }

    m_a4Reference = Clamp(s.GetInt("A4 Reference Frequency"), 420, 460);
    RecomputeA4Offset();
    const int voices = s.GetInt("Global Number of Voices");
    setId(0, voices > 0 ? (voices > 17 ? 17 : voices) : 0);
    setId(51, IndexIn(kLimiters, s.GetString("Master Limiter"), 0));
    setId(68, flag("Fadeout Audio During Preset Load"));
    m_flags[kFlagClearBuffers] = flag("Clear Buffers On Preset Load");
    m_envelopeTimeMin = s.GetFloat("Min Envelope Duration");
    m_envelopeTimeMax = s.GetFloat("Max Envelope Duration");
    if (!(m_envelopeTimeMin > 0.0f) || !(m_envelopeTimeMax > m_envelopeTimeMin))
    {
        // The time tables are exponential between the two: both must be positive and ordered.
        m_envelopeTimeMin = 3.0f;
        m_envelopeTimeMax = 20000.0f;
    }
    setId(50, s.GetInt("Wavetable Engine Version"));
    m_wavetableKeyframes = s.GetInt("Wavetable Conversion Keyframes");
    setId(55, flag("Tie notes in Mono mode"));
    setId(46, flag("Send MIDI to muted layers"));

    setId(23, ListIndex("GlobalMidiChannelNumber", s.GetString("MIDI Input Channel"), 17));
    const char* devices = s.GetString("MIDI Input Devices");
    StrCopy(m_midiInputDevices, devices ? devices : "", 255);
    setId(11, s.GetInt("MIDI CC Filter Size"));
    setId(12, s.GetInt("Mouse Filter Size"));
    m_midiProgramsOption = IndexIn(kProgramOptions, s.GetString("MIDI Programs Options"), 1);
    setId(21, flag("Enable MIDI Output"));
    setId(32, IndexIn(kTempoSources, s.GetString("Tempo Source"), 0));
    m_internalTempo = s.GetFloat("Internal Tempo");
    setId(13, flag("Arp Lock To Beat"));
    m_flags[kFlagArpShorten] = flag("Arp Shorten First Step");
    const char* bend = s.GetString("Global Pitch Bend Range");
    setId(9, !bend || StrEquals(bend, "Preset", true) ? 0 : std::atoi(bend) + 1);

    const int root = s.GetInt("Global Scale Root Note");
    setId(7, root >= 0 && root <= 12 ? root : 0);
    if (s.GetString("Global Scale Keyboard Mapping"))
        setId(8, s.GetInt("Global Scale Keyboard Mapping"));
    const char* scaleName = s.GetString("Global Scale Definition");
    if (!scaleName || std::strcmp(scaleName, "EqualTempered") == 0)
        scaleName = "Chromatic";
    setId(6, ListIndex("GlobalScale", scaleName, -1));
    if (m_settings[6] > 0)
        ApplyGlobalScale(m_settings[6]);

    int octave = s.GetInt("MIDI Start Octave");
    octave = octave < -2 ? -2 : (octave >= 0 ? -1 : octave);
    setId(60, octave == -2 ? 0 : 1);
    if (octave != NoteOctaveOffset.load())
        SetMidiStartOctave(octave);
    g_mouseControllerX = s.GetInt("Mouse X Controller");
    g_mouseControllerY = s.GetInt("Mouse Y Controller");
    setId(17, s.GetInt("Keyboard X Controller"));
    setId(18, s.GetInt("Keyboard Y Controller"));
    m_flags[kFlagMpe] = flag("Keyboard MPE Enabled");
    setId(19, flag("Keyboard Velocity Sensitive"));
    setId(37, flag("Enable QWERT keyboard"));

    m_lastVersionNumber = s.GetInt("Last Version Number");
    char skin[80];
    const char* stored = s.GetString("Default Skin Name");
    StrCopy(skin, m_lastVersionNumber < 14886 || !stored ? "VL3 Default" : stored, 63);
    if (std::strcmp(skin, "Preset") != 0 && !std::strchr(skin, '%'))
        StrAppend(skin, "-100%", 79);
    int skinEntry = ListIndex("GlobalSkin", skin, -1);
    if (skinEntry < 0)
        skinEntry = ListIndex("GlobalSkin", "VL3 Default-100%", -1);
    setId(10, skinEntry < 0 ? 1 : skinEntry);

    const int width = s.GetInt("Skin Width");
    setId(69, width < 0 ? 0 : width);
    setId(70, Clamp(s.GetInt("User Interface Size Older Versions"), 0, 3));
    setId(63, flag("Floating Windows"));
    const int floatX = s.GetInt("Floating Window X"), floatY = s.GetInt("Floating Window Y");
    setId(64, floatX < 0 ? 0 : floatX);
    setId(65, floatY < 0 ? 0 : floatY);
    g_textFontSize = IndexIn(kFontSizes, s.GetString("Text Font Size"), 0);
    setId(67, g_textFontSize);
    setId(22, s.GetInt("Global Animations Setting"));
    m_flags[kFlagAntiAliased] = flag("AntiAliasedDrawing");
    m_flags[kFlagBipolarEasy] = flag("Bipolar Easy Knobs");
    setId(36, flag("Enable tooltips"));
    setId(38, flag("Mousewheel reversed"));
    setId(54, s.GetInt("Velocity Region Display"));
    setId(66, Clamp(s.GetInt("Preset List View Type"), 0, 1));
    m_flags[kFlagHideOlder] = flag("Hide Older Presets");
    setId(61, LevelStep(s.GetInt("Normalize Level dB")));
    setId(62, LevelStep(s.GetInt("Preview Level dB")));
    setId(53, flag("Enable Preset Preview"));
    setId(27, flag("Background Audio Enabled"));
    setId(28, flag("Recording Audio Enabled"));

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
    StrCopy(authorText, author ? author : "", 31);
    SetDefaultPresetAuthor(authorText);
    setId(49, ListIndex("Autosave", s.GetString("Auto save preset edits"), 0));
    setId(52, flag("Save Files With Preset"));
    const char* ffmpeg = s.GetString("FFMpeg Path");
    StrCopy(g_ffmpegPath, ffmpeg ? ffmpeg : "", 511);
    m_flags[kFlagAskDownload] = flag("Ask to download expansions");
    m_webServicesEnabled = flag("Enable Web Services");

    int check = s.GetInt("Version Check Type");
    if (check == -1)
        check = 3;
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
    setId(20, check);
    if (check != 0)
        m_lastVersionCheckTime = s.GetInt("Last Version Check Time");
    m_lastCatalogTime = s.GetInt("Last Catalog Download Time");
    m_lastAboutTime = s.GetInt("Last About Dialog Display Time");

    const char* level = s.GetString("Log Level");
    const int threshold = level && std::strcmp(level, "none") == 0 ? LOG_DISABLED : LogThresholdFromText(level);
    setId(58, threshold);
    SetLogThreshold(threshold);

    m_presetAttributes.Clear();
    m_presetStyles.Clear();
    m_oldPresetCategories.Clear();
    m_presetCategories.Clear();
    const std::pair<const char*, CMyStringList*> vocabularies[] = {{"Preset Attributes New", &m_presetAttributes},
                                                                  {"Preset Styles New", &m_presetStyles},
                                                                  {"Preset Categories Old", &m_oldPresetCategories}};
    for (const auto& vocabulary : vocabularies)
        if (const char* text = s.GetString(vocabulary.first))
        {
            char buffer[4096];
            StrCopy(buffer, text, 4095);
            vocabulary.second->AddSeparated(buffer, '%');
        }

    m_lastCrashReportDate = s.GetInt("Last Crash Report Date");
    setId(56, s.GetInt("Waveform Browser Dialog X"));
    setId(57, s.GetInt("Waveform Browser Dialog Y"));
    setId(59, flag("Reset MIDI Controllers On Song Start"));
    LogLine("Loaded global settings", LOG_NORMAL);
}

// ---- Save ----

int CMidiSynthEngine::SaveSettings()
{
    if (!g_settings)
        return 2;
    CSettingsFile& s = *g_settings;
    auto yesNo = [&s](const char* key, bool value) { s.SetString(key, value ? "yes" : "no"); };
    auto name = [&s](const char* key, const char* text) {
        if (text)
            s.SetString(key, text);
    };
    char text[1024];

    name("ASIO Devices Scan State", NameIn(kAsioStates, g_asioScanState));
    s.SetString("Application Name", "Velmora 3");
    name("FFMpeg Path", g_ffmpegPath);
    s.SetInt("MIDI Start Octave", m_settings[60] == 0 ? -2 : -1);
    s.SetInt("Normalize Level dB", Clamp(m_settings[61], 0, 3) * 4 - 12);
    s.SetInt("Preview Level dB", Clamp(m_settings[62], 0, 3) * 4 - 12);
    s.SetInt("Preset List View Type", m_settings[66]);
    s.SetInt("Last Crash Report Date", m_lastCrashReportDate);
    name("MIDI Input Channel", ListName("GlobalMidiChannelNumber", m_settings[23]));
    name("Auto save preset edits", ListName("Autosave", m_settings[49]));
    name("MIDI Input Devices", m_midiInputDevices);
    s.SetInt("Keyboard X Controller", m_settings[17]);
    s.SetInt("Keyboard Y Controller", m_settings[18]);
    yesNo("Keyboard MPE Enabled", m_flags[kFlagMpe]);
    yesNo("Keyboard Velocity Sensitive", m_settings[19] != 0);
    yesNo("Background Audio Enabled", m_settings[27] != 0);
    yesNo("Recording Audio Enabled", m_settings[28] != 0);
    m_settings[29] = Clamp(m_settings[29], 0, 5);
    s.SetInt("Hardware Buffer Size", kHardwareBufferSizes[m_settings[29]]);
    m_settings[30] = Clamp(m_settings[30], 0, 3);
    s.SetInt("Hardware Sample Rate", kHardwareSampleRates[m_settings[30]]);
    s.SetInt("Version Check Type", m_settings[20]);
    s.SetInt("Last Version Check Time", m_lastVersionCheckTime);
    s.SetInt("Last About Dialog Display Time", m_lastAboutTime);
    CProductCatalogue* catalogue = ::GetProductCatalogue(true);
    yesNo("Last News Changed", catalogue && catalogue->GetLatestNewsId() > m_newsIdAtStart);
    s.SetInt("Last Catalog Download Time", m_lastCatalogTime);
    s.SetInt("Last Version Number", kEngineBuildNumber);
    GetFolderPath(text, sizeof(text), kFolderUserSfz);
    name("User SFZ Folder", text);
    yesNo("Floating Windows", m_settings[63] != 0);
    s.SetInt("Floating Window X", m_settings[64]);
    s.SetInt("Floating Window Y", m_settings[65]);
    s.SetInt("Skin Width", m_settings[69]);
    s.SetInt("User Interface Size Older Versions", m_settings[70]);
    yesNo("AntiAliasedDrawing", m_flags[kFlagAntiAliased]);
    yesNo("Hide Older Presets", m_flags[kFlagHideOlder]);
    yesNo("Bipolar Easy Knobs", m_flags[kFlagBipolarEasy]);
    yesNo("Clear Buffers On Preset Load", m_flags[kFlagClearBuffers]);
    yesNo("Fadeout Audio During Preset Load", m_settings[68] != 0);
    yesNo("Arp Lock To Beat", m_settings[13] != 0);
    yesNo("Tie notes in Mono mode", m_settings[55] != 0);
    yesNo("Send MIDI to muted layers", m_settings[46] != 0);
    yesNo("Mousewheel reversed", m_settings[38] != 0);
    yesNo("Ask to download expansions", m_flags[kFlagAskDownload]);
    yesNo("Enable tooltips", m_settings[36] != 0);
    yesNo("Enable QWERT keyboard", m_settings[37] != 0);
    yesNo("Enable MIDI Output", m_settings[21] != 0);
    yesNo("Arp Shorten First Step", m_flags[kFlagArpShorten]);
    s.SetInt("MIDI CC Filter Size", m_settings[11]);
    for (int i = 0; i < 7; ++i)
        s.SetInt(kControllerKeys[i], m_midiControllerMap[kControllerNumbers[i]]);
    s.SetInt("Mouse Filter Size", m_settings[12]);
    char preset[64];
    GetDefaultPreset(preset);
    name("Default Preset", preset);
    name("Default Skin Name", ListName("GlobalSkin", m_settings[10]));
    if (m_settings[6] >= 0)
        name("Global Scale Definition", ListName("GlobalScale", m_settings[6]));
    s.SetInt("Engine Buffer Size", m_settings[2]);
    s.SetInt("Engine Quality", m_settings[1]);
    s.SetInt("Offline Engine Buffer Size", m_settings[4]);
    s.SetInt("Offline Engine Quality", m_settings[3]);
    name("Log Level", NameIn(kLogLevels, m_settings[58]));
    s.SetInt("A4 Reference Frequency", m_a4Reference);
    for (int i = 0; i < 8; ++i)
    {
        s.SetInt((std::string(kNavigationNames[i]) + " Controller Index").c_str(), m_navigation[i]);
        s.SetInt((std::string(kNavigationNames[i]) + " Controller Value").c_str(), m_navigation[8 + i]);
    }
    name("MIDI Programs Options", NameIn(kProgramOptions, m_midiProgramsOption));
    if (m_settings[9] == 0)
        s.SetString("Global Pitch Bend Range", "Preset");
    else
        s.SetInt("Global Pitch Bend Range", m_settings[9] - 1);
    s.SetInt("Wavetable Conversion Keyframes", m_wavetableKeyframes);
    s.SetInt("Wavetable Engine Version", m_settings[50]);
    s.SetInt("Global Animations Setting", m_settings[22]);
    s.SetInt("Global Number of Voices", m_settings[0]);
    s.SetInt("Global Scale Root Note", m_settings[7]);
    s.SetInt("Global Scale Keyboard Mapping", m_settings[8]);
    char author[64];
    GetDefaultPresetAuthor(author, sizeof(author));
    TrimText(author);
    name("Default Preset Author", author);
    s.SetFloat("Internal Tempo", m_internalTempo);
    name("Tempo Source", NameIn(kTempoSources, m_settings[32]));
    name("Text Font Size", NameIn(kFontSizes, m_settings[67]));
    name("Master Limiter", NameIn(kLimiters, m_settings[51]));
    yesNo("Save Files With Preset", m_settings[52] != 0);
    yesNo("Enable Preset Preview", m_settings[53] != 0);
    s.SetInt("Velocity Region Display", m_settings[54]);
    s.SetInt("Waveform Browser Dialog X", m_settings[56]);
    s.SetInt("Waveform Browser Dialog Y", m_settings[57]);
    yesNo("Reset MIDI Controllers On Song Start", m_settings[59] != 0);

    char path[kMaxPath];
    GetFolderPath(path, sizeof(path), kFolderUserSettingsFile);
    return s.Write(path);
}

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
    SaveSettings();
    LogLine("Synth engine saved all engine settings", LOG_NORMAL);
}

bool CMidiSynthEngine::AutoSaveConfig(bool force)
{
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    if (now - g_lastAutoSave < 10 && !force)
        return false;
    g_lastAutoSave = now;
    if (!m_settingsChanged && !m_mappingsChanged)
        return false;
    LogLine("Synth engine auto saving config", LOG_NORMAL);
    m_settingsChanged = false;
    m_mappingsChanged = false;
    SaveGlobalMidiMappings();
    SaveSettings();
    return true;
}
