/*
 * Checks how stored settings text becomes numbered settings in the engine and how those are
 * written back. Most tests restart the engine with a few given lines and then compare two results:
 * the value under a numeric id and the text in the user file. The two can differ in form, because
 * many ids hold the index of a list entry while the file holds its name or number. Other tests
 * cover the setters, the timing of auto-saves and what happens when the file cannot be read or
 * written.
 */
#include <gtest/gtest.h>

#include "engine/MidiSynthEngine.h"
#include "engine/tests/EngineTestSupport.h"
#include "foundation/Log.h"
#include "foundation/MessageBox.h"
#include "foundation/Settings.h"
#include "foundation/Text.h"

#include <cmath>

using namespace enginetest;

// The settings that name value list entries are checked against the tests' own metadata.
class EngineSettings : public EngineFixture
{
protected:
    void SetUp() override
    {
        // The base set-up runs first and the fixture metadata is put in place after it. Both must
        // be done before a test starts the engine, because construction reads the metadata.
        EngineFixture::SetUp();
        UseFixtureMetadata();
    }
};

namespace
{
// Position of a key line in a settings text; npos when absent.
size_t KeyPosition(const std::string& text, const std::string& key)
{
    // The first line has no line break before it, so it is compared separately. The comparison
    // includes the "=", so a longer key with the same beginning does not match.
    if (text.compare(0, key.size() + 1, key + "=") == 0)
        return 0;
    // The line break in front keeps a key from matching inside a longer one: "Sample Rate" is not
    // found in "Hardware Sample Rate=44100". The position returned is that of the line break,
    // which is good enough for comparing order.
    return text.find("\n" + key + "=");
}
} // namespace

TEST_F(EngineSettings, FactoryFileIsReadWithDefaultsAndWrittenToTheUserFile)
{
    CMidiSynthEngine* engine = StartEngine();
    const std::string text = ReadText(UserSettingsPath());
    // Many of these values are list positions and not the stored quantities. Setting 5 counts up
    // from 420 Hz, so 20 is 440, and setting 29 counts through the buffer sizes from 256, so 1 is
    // 512.
    EXPECT_EQ(engine->GetGlobalSetting(2), 2);
    EXPECT_EQ(engine->GetGlobalSetting(3), 1);
    EXPECT_EQ(engine->GetGlobalSetting(5), 20);     // 440 Hz
    EXPECT_EQ(engine->GetGlobalSetting(29), 1);     // 512
    EXPECT_EQ(engine->GetGlobalSetting(23), 17);    // no channel stored: the last entry
    EXPECT_EQ(engine->GetGlobalSetting(60), 1);     // start octave -1
    EXPECT_EQ(engine->GetGlobalSetting(62), 3);     // preview level 0 dB
    EXPECT_EQ(engine->GetGlobalSetting(10), 1);     // "VL 3.5 Tranquil Blue-100%"
    EXPECT_FLOAT_EQ(engine->GetGlobalSettingFloat(31), 120.0f);
    EXPECT_FLOAT_EQ(engine->GetGlobalSettingFloat(30), 0.0f);
    // Searching backwards from position 0 can match only at the very start, so this requires the
    // type line to be the first line of the file.
    EXPECT_EQ(text.rfind("Type=Velmora General Settings\n", 0), 0u);
    EXPECT_EQ(ValueOf(text, "Application Name"), "Velmora 3");
    EXPECT_EQ(ValueOf(text, "Hardware Buffer Size"), "512");
    EXPECT_EQ(ValueOf(text, "Default Skin Name"), "VL 3.5 Tranquil Blue-100%");
    EXPECT_EQ(ValueOf(text, "MIDI Input Channel"), "Omni");
    EXPECT_EQ(ValueOf(text, "Normalize Level dB"), "-12");
    // Defaults of keys other parts read are present too.
    EXPECT_EQ(ValueOf(text, "Default Square Wavetable"), "163447");
    EXPECT_EQ(ValueOf(text, "Plug-in Presets Folder"), "Default");
}

TEST_F(EngineSettings, SavedKeysKeepTheirPlaceAndNewKeysFollowInTheFixedOrder)
{
    StartEngine();
    const std::string text = ReadText(UserSettingsPath());
    // Keys of the factory file keep their place ahead of everything the load added.
    EXPECT_LT(KeyPosition(text, "Engine Buffer Size"), KeyPosition(text, "Internal Buffer Size"));
    // Keys that only the save adds come in the save's order.
    const char* const order[] = {"Application Name", "Last Version Check Time", "Tie notes in Mono mode",
                                 "Global Scale Root Note", "Global Scale Keyboard Mapping"};
    // Neighbouring keys are compared in pairs, which fixes the order of the whole list without
    // requiring the keys to be adjacent in the file.
    for (size_t i = 0; i + 1 < sizeof(order) / sizeof(order[0]); ++i)
    {
        ASSERT_NE(KeyPosition(text, order[i]), std::string::npos) << order[i];
        EXPECT_LT(KeyPosition(text, order[i]), KeyPosition(text, order[i + 1])) << order[i];
    }
    // Saving again changes nothing.
    CMidiSynthEngine::PeekInstance()->SaveSettings();
    // Loading and saving must settle after one pass: with no change in between, a second save
    // gives exactly the same text.
    EXPECT_EQ(ReadText(UserSettingsPath()), text);
}

TEST_F(EngineSettings, HardwareSizesAreIndexesOrTableValues)
{
    struct SCase
    {
        const char* stored;
        int index;
        const char* written;
    };
    // A small number such as 3 is taken as a table index, and a larger one as a size. A size
    // between two entries goes up, so 300 becomes 512 although 256 is nearer. Values beyond the
    // table end at its last entry and negative ones at its first.
    const SCase cases[] = {
        {"3", 3, "2048"}, {"2048", 3, "2048"}, {"300", 1, "512"}, {"100000", 5, "8192"}, {"-7", 0, "256"},
    };
    for (const SCase& c : cases)
    {
        const std::string text = RestartWith(std::string("Hardware Buffer Size=") + c.stored + "\n");
        EXPECT_EQ(CMidiSynthEngine::PeekInstance()->GetGlobalSetting(29), c.index) << c.stored;
        EXPECT_EQ(ValueOf(text, "Hardware Buffer Size"), c.written) << c.stored;
    }
    // Sample rates are not rounded like buffer sizes: 50000 is not in the table, so the first
    // entry, 44100, is used.
    const std::string text = RestartWith("Hardware Sample Rate=50000\n");
    EXPECT_EQ(CMidiSynthEngine::PeekInstance()->GetGlobalSetting(30), 0);
    EXPECT_EQ(ValueOf(text, "Hardware Sample Rate"), "44100");
    RestartWith("Hardware Sample Rate=96000\n");
    EXPECT_EQ(CMidiSynthEngine::PeekInstance()->GetGlobalSetting(30), 3);
}

TEST_F(EngineSettings, ClampsAndNameTables)
{
    // A case holds the line to load, the id to query and its expected value, then the key to look
    // up and the text expected in the saved file.
    struct SCase
    {
        const char* line;
        int id;
        int value;
        const char* key;
        const char* written;
    };
    // Out-of-range numbers are mostly clamped: 500 Hz becomes 460, which is index 460 - 420 = 40.
    // Others fall back to a fixed entry: channel 99 becomes "Omni", and start octave 3 becomes -1
    // while -5 becomes -2. Unknown names take a default, so "11 dB" gives "Preset" and log level
    // "off" gives "normal". The last case stands apart: controller 20 has no list entry and reads
    // as 0, yet the file keeps 20.
    const SCase cases[] = {
        {"A4 Reference Frequency=500", 5, 40, "A4 Reference Frequency", "460"},
        {"A4 Reference Frequency=100", 5, 0, "A4 Reference Frequency", "420"},
        {"Master Limiter=12 dB", 51, 6, "Master Limiter", "12 dB"},
        {"Master Limiter=11 dB", 51, 0, "Master Limiter", "Preset"},
        {"Log Level=none", 58, 3, "Log Level", "none"},
        {"Log Level=disabled", 58, 3, "Log Level", "none"},
        {"Log Level=off", 58, 1, "Log Level", "normal"},
        {"Log Level=verbose", 58, 0, "Log Level", "verbose"},
        {"Global Pitch Bend Range=preset", 9, 0, "Global Pitch Bend Range", "Preset"},
        {"Global Pitch Bend Range=2", 9, 3, "Global Pitch Bend Range", "2"},
        {"Global Number of Voices=40", 0, 17, "Global Number of Voices", "17"},
        {"MIDI Start Octave=-5", 60, 0, "MIDI Start Octave", "-2"},
        {"MIDI Start Octave=3", 60, 1, "MIDI Start Octave", "-1"},
        {"Normalize Level dB=-5", 61, 1, "Normalize Level dB", "-8"},
        {"Preview Level dB=9", 62, 3, "Preview Level dB", "0"},
        {"User Interface Size Older Versions=9", 70, 3, "User Interface Size Older Versions", "3"},
        {"Skin Width=-4", 69, 0, "Skin Width", "0"},
        {"Preset List View Type=5", 66, 1, "Preset List View Type", "1"},
        {"Tempo Source=MIDI Clock", 32, 2, "Tempo Source", "MIDI Clock"},
        {"Tempo Source=Tape", 32, 0, "Tempo Source", "DAW"},
        {"Text Font Size=Large", 67, 2, "Text Font Size", "Large"},
        {"MIDI Input Channel=3", 23, 3, "MIDI Input Channel", "3"},
        {"MIDI Input Channel=99", 23, 17, "MIDI Input Channel", "Omni"},
        {"Auto save preset edits=Always", 49, 1, "Auto save preset edits", "Always"},
        {"Global Scale Root Note=13", 7, 0, "Global Scale Root Note", "0"},
        {"Enable tooltips=TRUE", 36, 1, "Enable tooltips", "yes"},
        {"Enable tooltips=maybe", 36, 0, "Enable tooltips", "no"},
        {"MIDI CC74 Input=11", 45, 5, "MIDI CC74 Input", "11"},
        {"MIDI CC74 Input=20", 45, 0, "MIDI CC74 Input", "20"},
    };
    for (const SCase& c : cases)
    {
        const std::string text = RestartWith(std::string(c.line) + "\n");
        // Value and text are checked separately, since a wrong index and a wrong conversion back
        // to text are different errors.
        EXPECT_EQ(CMidiSynthEngine::PeekInstance()->GetGlobalSetting(c.id), c.value) << c.line;
        EXPECT_EQ(ValueOf(text, c.key), c.written) << c.line;
    }
}

TEST_F(EngineSettings, MasterLimiterSurvivesARestart)
{
    RestartWith("Master Limiter=12 dB\n");
    StopEngine();
    // This start reads the file the engine wrote itself and not the line given by the test, so the
    // written "12 dB" must be understood again as entry 6.
    CMidiSynthEngine* engine = StartEngine();
    EXPECT_EQ(engine->GetGlobalSetting(51), 6);
}

TEST_F(EngineSettings, OldVersionsGetTheDefaultSkin)
{
    // "Preset", the dark skin at six scales (entries 1 to 6), then "VL3 Default" (7 to 12).
    RestartWith("Default Skin Name=VL 3.5 Tranquil Blue\n");
    // A name without a scale selects that skin's 100% entry, which is entry 1 for the dark skin.
    EXPECT_EQ(CMidiSynthEngine::PeekInstance()->GetGlobalSetting(10), 1);
    // Settings of builds before 14886 knew only "VL3 Default".
    RestartWith("Default Skin Name=VL 3.5 Tranquil Blue\nLast Version Number=14000\n");
    EXPECT_EQ(CMidiSynthEngine::PeekInstance()->GetGlobalSetting(10), 7);
    // A known name with a scale keeps its entry.
    RestartWith("Default Skin Name=VL3 Default-140%\n");
    // 140% is the third scale, two steps after 100%, so the entry is 7 + 2 = 9.
    EXPECT_EQ(CMidiSynthEngine::PeekInstance()->GetGlobalSetting(10), 9);
    // An unknown name falls back to "VL3 Default" at 100 %.
    RestartWith("Default Skin Name=No Such Skin\n");
    EXPECT_EQ(CMidiSynthEngine::PeekInstance()->GetGlobalSetting(10), 7);
    // Before build 14886 the stored name is not used at all.
    const std::string text = RestartWith("Default Skin Name=VL3 Default-140%\nLast Version Number=14000\n");
    EXPECT_EQ(CMidiSynthEngine::PeekInstance()->GetGlobalSetting(10), 7);
    EXPECT_EQ(ValueOf(text, "Default Skin Name"), "VL3 Default-100%");
    // The save stores the current build number, so the rule for old builds applies once and the
    // next start uses the stored skin name again.
    EXPECT_EQ(ValueOf(text, "Last Version Number"), "17701");
}

TEST_F(EngineSettings, GlobalScaleByNameAndChromaticForTheOldName)
{
    RestartWith("Global Scale Definition=EqualTempered\n");
    EXPECT_EQ(CMidiSynthEngine::PeekInstance()->GetGlobalSetting(6), 1);   // "Chromatic"
    RestartWith("Global Scale Definition=Slendro\n");
    CMidiSynthEngine* engine = CMidiSynthEngine::PeekInstance();
    // The setting counts from 1 for the first scale, so 1 is subtracted to get the engine's index.
    // This needs a setting of at least 1.
    EXPECT_STREQ(engine->GetScaleName(engine->GetGlobalSetting(6) - 1), "Slendro");
    const std::string text = RestartWith("Global Scale Definition=No Such Scale\n");
    // An unknown scale reads as -1, but its name goes back into the file unchanged, so loading and
    // saving do not lose the user's choice.
    EXPECT_EQ(CMidiSynthEngine::PeekInstance()->GetGlobalSetting(6), -1);
    EXPECT_EQ(ValueOf(text, "Global Scale Definition"), "No Such Scale");
}

TEST_F(EngineSettings, VersionCheckTypes)
{
    struct SCase
    {
        const char* stored;
        int type;
        int days;
    };
    // A stored -1 is turned into type 3. Types 2 and 3 both give an interval of 7 days, type 1
    // gives one day, and type 0 gives 0.
    const SCase cases[] = {{"-1", 3, 7}, {"0", 0, 0}, {"1", 1, 1}, {"2", 2, 7}, {"3", 3, 7}};
    for (const SCase& c : cases)
    {
        RestartWith(std::string("Version Check Type=") + c.stored + "\nLast Version Check Time=1234\n");
        CMidiSynthEngine* engine = CMidiSynthEngine::PeekInstance();
        EXPECT_EQ(engine->GetGlobalSetting(20), c.type) << c.stored;
        EXPECT_EQ(engine->GetVersionCheckIntervalDays(), c.days) << c.stored;
        const std::string text = ReadText(UserSettingsPath());
        // With type 0 the time of the last check is reset to 0. The other types keep the stored
        // 1234.
        EXPECT_EQ(ValueOf(text, "Last Version Check Time"), c.type == 0 ? "0" : "1234") << c.stored;
    }
}

TEST_F(EngineSettings, SettersFollowTheIdRules)
{
    CMidiSynthEngine* engine = StartEngine();
    // Setting 13 is limited to 0 or 1, so 5 becomes 1 and -1 becomes 0. Setting 36 treats a
    // negative value differently: there -1 counts as on.
    engine->SetGlobalSetting(13, 5);
    EXPECT_EQ(engine->GetGlobalSetting(13), 1);
    engine->SetGlobalSetting(13, -1);
    EXPECT_EQ(engine->GetGlobalSetting(13), 0);
    engine->SetGlobalSetting(36, -1);
    EXPECT_EQ(engine->GetGlobalSetting(36), 1);
    engine->SetGlobalSetting(5, 20);
    EXPECT_EQ(engine->GetA4Reference(), 440);
    EXPECT_EQ(GetA4PitchOffset(), 0);
    engine->SetGlobalSetting(5, 40);
    EXPECT_EQ(engine->GetA4Reference(), 460);
    // The offset uses 1536 units per octave, or 128 per semitone. For 460 Hz this is 1536 *
    // log2(460 / 440), about 98.5, and the cast cuts it to 98.
    EXPECT_EQ(GetA4PitchOffset(), static_cast<int>(1536.0 * std::log2(460.0 / 440.0)));
    engine->SetGlobalSetting(5, 500);
    EXPECT_EQ(engine->GetA4Reference(), 460);
    engine->SetGlobalSetting(41, 6);   // controller 4 fed by controller 74
    EXPECT_EQ(engine->GetMidiControllerSource(4), 74);
    EXPECT_EQ(engine->GetGlobalSetting(41), 6);
    // A selection outside the list is ignored and not clamped, so controller 4 keeps controller 74
    // as its source.
    engine->SetGlobalSetting(41, 99);
    EXPECT_EQ(engine->GetMidiControllerSource(4), 74);
    // These ids cannot be set as integers and keep reading 0. Id 31 takes its value through the
    // float setter and id 24 through the text setter, as shown below.
    for (int id : {16, 24, 25, 31, 33, 34, 35, 47, 48})
    {
        engine->SetGlobalSetting(id, 7);
        EXPECT_EQ(engine->GetGlobalSetting(id), 0) << id;
    }
    // Ids outside the known range are accepted without effect, and reading id 99 gives 0.
    engine->SetGlobalSetting(99, 1);
    engine->SetGlobalSetting(-1, 1);
    EXPECT_EQ(engine->GetGlobalSetting(99), 0);
    engine->SetGlobalSettingFloat(31, 98.5f);
    EXPECT_FLOAT_EQ(engine->GetGlobalSettingFloat(31), 98.5f);
    engine->SetGlobalSettingText(24, "Port A");
    EXPECT_STREQ(engine->GetMidiInputDevices(), "Port A");

    // Index 0 means an octave offset of -2. Note 60 lies in octave 60 / 12 = 5, and 5 - 2 = 3
    // gives "C3". Index 1 means -1, which would make the same note C4.
    engine->SetGlobalSetting(60, 0);
    EXPECT_EQ(NoteOctaveOffset.load(), -2);
    char name[8];
    NoteNumberToName(60, name, 7);
    EXPECT_STREQ(name, "C3");
    engine->SetGlobalSetting(60, 1);
    EXPECT_EQ(NoteOctaveOffset.load(), -1);

    // At first the value passed in, 5, comes back unchanged. Once setting 0 holds 9 it takes
    // precedence, and the result is 9 - 1 = 8.
    EXPECT_EQ(engine->GetGlobalSettingIndex(0, 5), 5);
    engine->SetGlobalSetting(0, 9);
    EXPECT_EQ(engine->GetGlobalSettingIndex(0, 5), 8);
}

TEST_F(EngineSettings, AutoSaveRunsAtMostEveryTenSecondsUnlessForced)
{
    CMidiSynthEngine* engine = StartEngine();
    EXPECT_FALSE(engine->AreSettingsChanged());
    // Nothing changed: nothing saved, even when forced.
    EXPECT_FALSE(engine->AutoSaveConfig(true));
    engine->SetGlobalSetting(11, 5);
    EXPECT_TRUE(engine->AreSettingsChanged());
    EXPECT_FALSE(engine->AutoSaveConfig(false));   // within 10 s of the forced run
    EXPECT_TRUE(engine->AutoSaveConfig(true));
    EXPECT_FALSE(engine->AreSettingsChanged());
    EXPECT_EQ(ValueOf(ReadText(UserSettingsPath()), "MIDI CC Filter Size"), "5");
    engine->SetGlobalSetting(11, 6);
    engine->SetGlobalSetting(12, 6);
    // The forced save just above restarted the interval, so these two changes stay in memory and
    // the file still holds 5.
    EXPECT_FALSE(engine->AutoSaveConfig(false));
    EXPECT_EQ(ValueOf(ReadText(UserSettingsPath()), "MIDI CC Filter Size"), "5");
}

TEST_F(EngineSettings, WebServicesFlagIsWrittenWithTheNextSave)
{
    CMidiSynthEngine* engine = StartEngine();
    EXPECT_TRUE(engine->AreWebServicesEnabled());
    engine->SetWebServicesEnabled(false);
    EXPECT_FALSE(engine->AreWebServicesEnabled());
    // The setter changes the settings object in memory at once. The file follows only with
    // SaveSettings.
    EXPECT_STREQ(GetEngineSettings()->GetString("Enable Web Services"), "no");
    engine->SaveSettings();
    EXPECT_EQ(ValueOf(ReadText(UserSettingsPath()), "Enable Web Services"), "no");
}

TEST_F(EngineSettings, ASettingsFileThatCannotBeReadGivesDefaults)
{
    // A folder where the file should be: nothing can be read, and every key takes its default.
    fs::create_directories(UserSettingsPath());
    CMidiSynthEngine* engine = StartEngine();
    ASSERT_TRUE(engine->IsInitialised());
    EXPECT_EQ(engine->GetGlobalSetting(2), 2);
    // A save returns 1 when it fails, as it does here because a folder occupies the file's path.
    EXPECT_EQ(engine->SaveSettings(), 1);
}

TEST_F(EngineSettings, EnvelopeTimeRangeComesFromTheSettings)
{
    RestartWith("Min Envelope Duration=5\nMax Envelope Duration=10000\n");
    CMidiSynthEngine* engine = CMidiSynthEngine::PeekInstance();
    EXPECT_FLOAT_EQ(engine->GetEnvelopeTimeMin(), 5.0f);
    EXPECT_FLOAT_EQ(engine->GetEnvelopeTimeMax(), 10000.0f);
    // A range the exponential tables cannot span keeps the built-in one.
    RestartWith("Min Envelope Duration=0\nMax Envelope Duration=-3\n");
    engine = CMidiSynthEngine::PeekInstance();
    // Both limits go back to the built-in 3 and 20000 together, so the range cannot end up half
    // from the file and half built in.
    EXPECT_FLOAT_EQ(engine->GetEnvelopeTimeMin(), 3.0f);
    EXPECT_FLOAT_EQ(engine->GetEnvelopeTimeMax(), 20000.0f);
}

TEST_F(EngineSettings, VocabulariesAreReadFromPercentLists)
{
    // Splitting at the percent signs gives "Bright", "Dark", an empty part and "Bright" again. The
    // empty part and the repeat are dropped, which leaves two names.
    RestartWith("Preset Attributes New=Bright%Dark%%Bright\nPreset Styles New=Ambient\n");
    CMidiSynthEngine* engine = CMidiSynthEngine::PeekInstance();
    // The two names first, then the built-in attributes not yet held.
    ASSERT_EQ(engine->GetPresetAttributes().GetCount(), 45);
    EXPECT_STREQ(engine->GetPresetAttributes().GetText(1), "Dark");
    EXPECT_STREQ(engine->GetPresetAttributes().GetText(2), "808");
    // The styles are not filled up with built-in names the way the attributes are, so the single
    // stored style is the whole list.
    EXPECT_EQ(engine->GetPresetStyles().GetCount(), 1);
}

TEST_F(EngineSettings, ClearBuffersOnPresetLoadHasNoIdButIsKept)
{
    CMidiSynthEngine* engine = StartEngine();
    // The flag is on unless the file says "no". It is read through its own getter, since
    // GetGlobalSetting has no number for it.
    EXPECT_TRUE(engine->GetClearBuffersOnPresetLoad());
    const std::string text = RestartWith("Clear Buffers On Preset Load=no\nPreset List View Type=1\n");
    EXPECT_FALSE(CMidiSynthEngine::PeekInstance()->GetClearBuffersOnPresetLoad());
    EXPECT_EQ(ValueOf(text, "Clear Buffers On Preset Load"), "no");
}

namespace
{
// Collects the texts of message boxes in place of showing them. The constructor registers the
// object's own address as the handler's context, so the object must stay where it is until the
// destructor removes the handler.
struct SSaveFailureBoxes
{
    SSaveFailureBoxes() { SetMessageBoxHandler(&SSaveFailureBoxes::Show, this); }
    ~SSaveFailureBoxes() { SetMessageBoxHandler(nullptr, nullptr); }
    static int Show(const SMessageBoxRequest& request, void* context)
    {
        // The handler is a static function, so the object comes in through the context pointer. A
        // null text is stored as an empty string, because a std::string must not be built from
        // null. The OK result lets the caller go on without a user.
        static_cast<SSaveFailureBoxes*>(context)->texts.push_back(request.text ? request.text : "");
        return kMessageBoxResultOk;
    }
    std::vector<std::string> texts;
};
} // namespace

// A settings file that cannot be replaced (here a folder stands in its place) is reported once a
// run of failures; the change stays marked for the next auto-save and reaches the file once the
// save can be made again.
TEST_F(EngineSettings, FailedSaveIsReportedOnceAndTheChangeKept)
{
    CMidiSynthEngine* engine = StartEngine();
    SSaveFailureBoxes boxes;
    // The file must go first, as a folder cannot be created over it. The inner folder keeps the
    // outer one from being empty, so the outer one cannot simply be replaced or deleted by a save.
    fs::remove(UserSettingsPath());
    fs::create_directories(UserSettingsPath() / "blocked");
    engine->SetGlobalSetting(11, 7);
    engine->SaveAllSettings();
    ASSERT_EQ(1u, boxes.texts.size());
    EXPECT_NE(std::string::npos, boxes.texts[0].find("settings could not be saved")) << boxes.texts[0];
    // True means that a save was attempted and not that it worked. The setting is still marked as
    // changed, and that is what shows the failure.
    EXPECT_TRUE(engine->AutoSaveConfig(true));
    EXPECT_TRUE(engine->AreSettingsChanged());
    engine->SaveAllSettings();
    // Three saves have failed by now, but only the first opened a box.
    EXPECT_EQ(1u, boxes.texts.size());

    // The folder has content, so it takes remove_all; a plain remove fails on a folder that is not
    // empty.
    fs::remove_all(UserSettingsPath());
    EXPECT_TRUE(engine->AutoSaveConfig(true));
    EXPECT_FALSE(engine->AreSettingsChanged());
    EXPECT_EQ(ValueOf(ReadText(UserSettingsPath()), "MIDI CC Filter Size"), "7");
    EXPECT_EQ(1u, boxes.texts.size());
    // A later failure is told again.
    fs::remove(UserSettingsPath());
    fs::create_directories(UserSettingsPath() / "blocked");
    // The successful save above ended the run of failures, so this one is reported again. No
    // setting is marked as changed here, which shows that SaveAllSettings tries to write
    // regardless.
    engine->SaveAllSettings();
    EXPECT_EQ(2u, boxes.texts.size());
    fs::remove_all(UserSettingsPath());
}
