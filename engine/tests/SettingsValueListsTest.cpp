// The settings stored as names of value list entries, against the installed parameter metadata:
// the lists the engine looks names up in, the fall-backs for unknown names, the names written
// back, and the global settings node showing the same entries.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "engine/MidiLayer.h"
#include "engine/MidiSynthEngine.h"
#include "engine/tests/EngineTestSupport.h"
#include "foundation/Settings.h"
#include "presettree/GlobalSettings.h"
#include "presettree/ParameterMetadata.h"
#include "presettree/ParameterValueList.h"

using namespace enginetest;

namespace
{
// These ids serve twice: GetGlobalSetting and SetGlobalSetting take them, and in the global
// settings node each is also the position of the matching parameter, so renumbering one side
// without the other breaks the lookup by position in GlobalNodeShowsTheSameEntries.
constexpr int kChannelId = 23;
constexpr int kAutosaveId = 49;
constexpr int kSkinId = 10;
constexpr int kScaleId = 6;

// A null list gives an empty vector, so a missing list shows up as a failed comparison instead of
// a crash. The index in the result is the entry number that the settings hold.
std::vector<std::string> StoredNames(const CParameterValueList* list)
{
    std::vector<std::string> names;
    for (int i = 0; list && i < list->GetItemCount(); ++i)
        names.push_back(list->GetItem(i)->storedName);
    return names;
}

// The result is null both when the metadata set is not found and when the set has no list of that
// name. The tests call this after StartEngine, because they look at the metadata as the running
// engine has it.
const CParameterValueList* InstalledList(const char* name)
{
    CParameterMetadata* set = GetParameterMetadata("Velmora3");
    return set ? set->FindValueList(name) : nullptr;
}

// Finds a key only at the start of a line, so a key that is the tail of a longer one does not
// match. For the first line the result is 0, for later lines it is the offset of the newline
// before the key, and for a missing key it is npos. The results are good for comparing order, not
// for cutting out text.
size_t KeyPosition(const std::string& text, const std::string& key)
{
    // Comparing key and "=" together keeps a longer key with the same beginning from matching. A
    // text shorter than that simply compares unequal, so an empty file is no special case.
    if (text.compare(0, key.size() + 1, key + "=") == 0)
        return 0;
    return text.find("\n" + key + "=");
}
}  // namespace

class SettingsValueLists : public EngineFixture
{
};

TEST_F(SettingsValueLists, InstalledListsHoldTheEntriesTheEngineUses)
{
    StartEngine();
    // Entry 0 leaves the choice to each preset; entry e > 0 is the layer channel setting e - 1,
    // which runs 0 to 15 (one channel), 16 (omni) and 17 (every channel on its own).
    const CParameterValueList* channels = InstalledList("GlobalMidiChannelNumber");
    ASSERT_NE(channels, nullptr);
    EXPECT_FALSE(channels->IsDynamic());
    // The list comes to 19 entries: "Preset" at 0, the channels "1" to "16" at their own numbers,
    // "Omni" at 17 and "MPE" at 18. The whole list is compared because an entry inserted anywhere
    // would shift the numbers that the layers turn into channels.
    std::vector<std::string> expected = {"Preset"};
    for (int channel = 1; channel <= 16; ++channel)
        expected.push_back(std::to_string(channel));
    expected.push_back("Omni");
    expected.push_back("MPE");
    EXPECT_EQ(StoredNames(channels), expected);

    // The preset auto-save reads 0 as off, 2 and 3 as 60 s and 300 s, anything else as every call.
    const CParameterValueList* autosave = InstalledList("Autosave");
    ASSERT_NE(autosave, nullptr);
    EXPECT_FALSE(autosave->IsDynamic());
    EXPECT_EQ(StoredNames(autosave),
              (std::vector<std::string>{"Never", "Always", "Every Minute", "Every 5 Minutes"}));

    // Skins and scales are filled from the engine's own data, "Preset" first.
    const CParameterValueList* skins = InstalledList("GlobalSkin");
    ASSERT_NE(skins, nullptr);
    EXPECT_TRUE(skins->IsDynamic());
    // Two entries are the least that prove the list was filled: "Preset" itself and one item from
    // the engine's data. Without this check the lookups below could fail for a reason that is hard
    // to see.
    ASSERT_GE(skins->GetItemCount(), 2);
    EXPECT_STREQ(skins->GetItem(0)->storedName, "Preset");
    EXPECT_EQ(skins->FindItemByText("VL 3.5 Tranquil Blue-100%", true, -1), 1);
    EXPECT_EQ(skins->FindItemByText("VL3 Default-100%", true, -1), 7);
    const CParameterValueList* scales = InstalledList("GlobalScale");
    ASSERT_NE(scales, nullptr);
    EXPECT_TRUE(scales->IsDynamic());
    ASSERT_GE(scales->GetItemCount(), 2);
    EXPECT_STREQ(scales->GetItem(0)->storedName, "Preset");
    EXPECT_EQ(scales->FindItemByText("Chromatic", true, -1), 1);
}

TEST_F(SettingsValueLists, NamesAreReadExactlyAndUnknownNamesFallBack)
{
    StartEngine();
    // The factory settings name the dark skin; unknown and old settings fall back to "VL3 Default".
    const int defaultSkin = InstalledList("GlobalSkin")->FindItemByText("VL 3.5 Tranquil Blue-100%", true, -1);
    const int fallbackSkin = InstalledList("GlobalSkin")->FindItemByText("VL3 Default-100%", true, -1);
    const int largeSkin = InstalledList("GlobalSkin")->FindItemByText("VL3 Default-140%", true, -1);
    ASSERT_GE(defaultSkin, 1);
    // The three positions must differ, or the table below could not tell the cases apart. If the
    // fall-back were the same entry as the factory default, the row for an unknown skin would pass
    // whichever of the two was chosen.
    ASSERT_GT(fallbackSkin, defaultSkin);
    ASSERT_GT(largeSkin, fallbackSkin);
    // One row is one start of the engine: the settings lines it finds, the entry number it must
    // then hold for the id, and the name that must stand under the key in the text RestartWith
    // returns.
    struct SCase
    {
        std::string lines;
        int id;
        int value;
        const char* key;
        const char* written;
    };
    // Matching ignores case ("omni" gives 17) but wants the whole name: "Every" does not select
    // "Every Minute". A skin name without a size finds its 100% entry. With version 14000 in the
    // file, even the valid "VL3 Default-140%" gives the fall-back skin. An unknown scale differs
    // from the rest: the setting becomes -1 and the unknown name stays in the text.
    const std::vector<SCase> cases = {
        {"", kChannelId, 17, "MIDI Input Channel", "Omni"},    // the factory default "0" names no entry
        {"MIDI Input Channel=Preset", kChannelId, 0, "MIDI Input Channel", "Preset"},
        {"MIDI Input Channel=1", kChannelId, 1, "MIDI Input Channel", "1"},
        {"MIDI Input Channel=10", kChannelId, 10, "MIDI Input Channel", "10"},  // not entry 1 by prefix
        {"MIDI Input Channel=16", kChannelId, 16, "MIDI Input Channel", "16"},
        {"MIDI Input Channel=Omni", kChannelId, 17, "MIDI Input Channel", "Omni"},
        {"MIDI Input Channel=MPE", kChannelId, 18, "MIDI Input Channel", "MPE"},
        {"MIDI Input Channel=omni", kChannelId, 17, "MIDI Input Channel", "Omni"},
        {"MIDI Input Channel=17", kChannelId, 17, "MIDI Input Channel", "Omni"},
        {"", kAutosaveId, 0, "Auto save preset edits", "Never"},
        {"Auto save preset edits=Always", kAutosaveId, 1, "Auto save preset edits", "Always"},
        {"Auto save preset edits=Every Minute", kAutosaveId, 2, "Auto save preset edits", "Every Minute"},
        {"Auto save preset edits=Every 5 Minutes", kAutosaveId, 3, "Auto save preset edits", "Every 5 Minutes"},
        {"Auto save preset edits=Every", kAutosaveId, 0, "Auto save preset edits", "Never"},
        {"Auto save preset edits=Hourly", kAutosaveId, 0, "Auto save preset edits", "Never"},
        {"", kSkinId, defaultSkin, "Default Skin Name", "VL 3.5 Tranquil Blue-100%"},
        {"Default Skin Name=Preset", kSkinId, 0, "Default Skin Name", "Preset"},
        {"Default Skin Name=VL 3.5 Tranquil Blue", kSkinId, defaultSkin, "Default Skin Name",
         "VL 3.5 Tranquil Blue-100%"},
        {"Default Skin Name=VL3 Default", kSkinId, fallbackSkin, "Default Skin Name", "VL3 Default-100%"},
        {"Default Skin Name=VL3 Default-140%", kSkinId, largeSkin, "Default Skin Name", "VL3 Default-140%"},
        {"Default Skin Name=No Such Skin", kSkinId, fallbackSkin, "Default Skin Name", "VL3 Default-100%"},
        {"Default Skin Name=VL 3.5 Tranquil Blue\nLast Version Number=14000", kSkinId, fallbackSkin,
         "Default Skin Name", "VL3 Default-100%"},
        {"Default Skin Name=VL3 Default-140%\nLast Version Number=14000", kSkinId, fallbackSkin, "Default Skin Name",
         "VL3 Default-100%"},
        {"", kScaleId, 0, "Global Scale Definition", "Preset"},
        {"Global Scale Definition=Chromatic", kScaleId, 1, "Global Scale Definition", "Chromatic"},
        {"Global Scale Definition=EqualTempered", kScaleId, 1, "Global Scale Definition", "Chromatic"},
        {"Global Scale Definition=No Such Scale", kScaleId, -1, "Global Scale Definition", "No Such Scale"},
    };
    for (const SCase& c : cases)
    {
        // The added newline ends the last line of a row, and rows with two settings carry their
        // own newline between them. Each row gets a fresh start, so no entry chosen by one row
        // leaks into the next.
        const std::string text = RestartWith(c.lines + "\n");
        EXPECT_EQ(CMidiSynthEngine::PeekInstance()->GetGlobalSetting(c.id), c.value) << c.lines;
        EXPECT_EQ(ValueOf(text, c.key), c.written) << c.lines;
    }
}

TEST_F(SettingsValueLists, ChangedEntriesAreWrittenBackAsNamesInTheFixedOrder)
{
    CMidiSynthEngine* engine = StartEngine();
    const int largeSkin = InstalledList("GlobalSkin")->FindItemByText("VL3 Default-140%", true, -1);
    ASSERT_GT(largeSkin, 0);
    // The numbers are list entries, not channel settings: 18 is "MPE" here, while a layer would
    // hold 17 for the same choice. Likewise 3 is "Every 5 Minutes".
    engine->SetGlobalSetting(kChannelId, 18);
    engine->SetGlobalSetting(kAutosaveId, 3);
    engine->SetGlobalSetting(kSkinId, largeSkin);
    engine->SetGlobalSetting(kScaleId, 1);
    // An empty object shows the save's own order, with nothing kept from the file read.
    CSettingsFile* settings = GetEngineSettings();
    ASSERT_NE(settings, nullptr);
    while (settings->GetEntryCount() > 0)
    {
        // The key is copied into a string before the removal, so the argument does not depend on
        // storage that belongs to the entry being deleted. Taking the last entry each time lets
        // the count run down to 0 without an index to correct.
        const std::string key = settings->GetKeyAt(settings->GetEntryCount() - 1);
        settings->RemoveKey(key.c_str());
    }
    ASSERT_EQ(engine->SaveSettings(), 0);
    const std::string text = ReadText(UserSettingsPath());
    EXPECT_EQ(ValueOf(text, "MIDI Input Channel"), "MPE");
    EXPECT_EQ(ValueOf(text, "Auto save preset edits"), "Every 5 Minutes");
    EXPECT_EQ(ValueOf(text, "Default Skin Name"), "VL3 Default-140%");
    EXPECT_EQ(ValueOf(text, "Global Scale Definition"), "Chromatic");
    // The array fixes relative order only, so other keys may stand between these. Comparing
    // neighbours is enough, since each key placed before the next one places it before all later
    // ones too.
    const char* const order[] = {"Last Crash Report Date", "MIDI Input Channel", "Auto save preset edits",
                                 "MIDI Input Devices",     "Default Preset",     "Default Skin Name",
                                 "Global Scale Definition", "Engine Buffer Size"};
    for (size_t i = 0; i + 1 < std::size(order); ++i)
    {
        ASSERT_NE(KeyPosition(text, order[i]), std::string::npos) << order[i];
        EXPECT_LT(KeyPosition(text, order[i]), KeyPosition(text, order[i + 1])) << order[i];
    }

    // The next start reads the same entries back.
    StopEngine();
    // The pointer is taken anew because the earlier engine was stopped. The numbers checked below
    // have gone through the file as names, so this catches a name that is written one way and
    // looked up another.
    engine = StartEngine();
    EXPECT_EQ(engine->GetGlobalSetting(kChannelId), 18);
    EXPECT_EQ(engine->GetGlobalSetting(kAutosaveId), 3);
    EXPECT_EQ(engine->GetGlobalSetting(kSkinId), largeSkin);
    EXPECT_EQ(engine->GetGlobalSetting(kScaleId), 1);
}

TEST_F(SettingsValueLists, GlobalNodeShowsTheSameEntries)
{
    CMidiSynthEngine* engine = StartEngine();
    engine->SetGlobalSetting(kAutosaveId, 2);
    CParameterMetadata* set = GetParameterMetadata("Velmora3");
    ASSERT_NE(set, nullptr);
    CParameterChunk* description = set->FindChunk("Global Parameters");
    ASSERT_NE(description, nullptr);
    // The node is built by hand from the installed description and is given back with Release at
    // the end of the test, not with delete.
    CGlobalChunkInstance* node = new CGlobalChunkInstance(description, nullptr, "GP", "Global");

    struct SCase
    {
        const char* key;
        int id;
        const char* list;
        const char* shown;  // the engine's current entry
    };
    // Only the auto-save was changed above, to entry 2. The other rows show what a start without
    // settings lines gives, the same entries as the rows with empty lines in the test of names.
    const SCase cases[] = {
        {"MICN", kChannelId, "GlobalMidiChannelNumber", "Omni"},
        {"ASAV", kAutosaveId, "Autosave", "Every Minute"},
        {"SKIN", kSkinId, "GlobalSkin", "VL 3.5 Tranquil Blue-100%"},
        {"GSCL", kScaleId, "GlobalScale", "Preset"},
    };
    for (const SCase& c : cases)
    {
        CParameter* parameter = node->FindParameter(c.key);
        ASSERT_NE(parameter, nullptr) << c.key;
        EXPECT_EQ(parameter, node->GetParameter(c.id)) << c.key;  // position = setting id
        ASSERT_NE(parameter->GetDefinition(), nullptr) << c.key;
        const CParameterValueList* list = set->FindValueList(c.list);
        ASSERT_NE(list, nullptr) << c.list;
        // The pointers themselves are compared: the parameter must use the very list the engine
        // looks names up in, not another list with equal entries.
        EXPECT_EQ(parameter->GetDefinition()->valueList, list) << c.key;
        EXPECT_EQ(parameter->GetValueCount(), list->GetItemCount()) << c.key;
        char text[64];
        parameter->GetValueText(text, sizeof(text), 0);
        EXPECT_STREQ(text, c.shown) << c.key;
    }

    // Choosing the last entry in the editor reaches the engine and the file as that entry.
    CParameter* channel = node->FindParameter("MICN");
    // The parameter's value is the entry number as a float, so 18 picks the last of the 19 channel
    // entries. The engine has the new value straight after the call, before anything is saved.
    channel->SetValue(18.0f, false, false);
    EXPECT_EQ(engine->GetGlobalSetting(kChannelId), 18);
    char text[64];
    channel->GetValueText(text, sizeof(text), 0);
    EXPECT_STREQ(text, "MPE");
    CParameter* autosave = node->FindParameter("ASAV");
    autosave->SetValue(0.0f, false, false);
    EXPECT_EQ(engine->GetGlobalSetting(kAutosaveId), 0);
    ASSERT_EQ(engine->SaveSettings(), 0);
    const std::string saved = ReadText(UserSettingsPath());
    EXPECT_EQ(ValueOf(saved, "MIDI Input Channel"), "MPE");
    EXPECT_EQ(ValueOf(saved, "Auto save preset edits"), "Never");
    node->Release();
}

// A layer takes the global entry less one as its channel setting, and its own when the entry is "Preset".
TEST_F(SettingsValueLists, LayersTakeTheGlobalChannelEntryLessOne)
{
    CMidiSynthEngine* engine = StartEngine();
    CMidiLayer layer(0, 44100, nullptr, nullptr, engine);
    // 5 is a value that none of the other cases produce (they give 0, 15, 16 and 17), so reading 5
    // proves that the layer's own setting was used.
    layer.GetSettings().midiChannel = 5;
    const CParameterValueList* channels = InstalledList("GlobalMidiChannelNumber");
    ASSERT_NE(channels, nullptr);
    struct SCase
    {
        const char* name;
        int setting;  // 0-15 one channel, 16 omni, 17 every channel on its own
    };
    // Traced through the list: "Preset" is entry 0 and leaves the layer's 5, "1" is entry 1 and
    // gives 0, "16" is entry 16 and gives 15, "Omni" is entry 17 and gives 16, "MPE" is entry 18
    // and gives 17.
    const SCase cases[] = {{"Preset", 5}, {"1", 0}, {"16", 15}, {"Omni", 16}, {"MPE", 17}};
    for (const SCase& c : cases)
    {
        const int entry = channels->FindItemByText(c.name, true, -1);
        ASSERT_GE(entry, 0) << c.name;
        // The same layer object is used for all cases and nothing is restarted between them, so
        // the layer has to follow the engine's current entry whenever it is asked.
        engine->SetGlobalSetting(kChannelId, entry);
        EXPECT_EQ(layer.GetMidiChannelSetting(), c.setting) << c.name;
    }
}
