/*
 * Builds the property schemas that give each sfz opcode its name, group, range and default, and
 * writes opcode values back as lines of sfz text. Each builder adds the shared definitions first,
 * then those of its own level, so an opcode sits at the same position in every schema that has it.
 * Those positions are the ESfzOpcode values, so the order of the Add calls must match that
 * enumeration. RegisterSfzSchemas has to run before an object looks up its schema by name in the
 * registry. The writers skip a value equal to the one it is compared with, so only differences
 * reach the text.
 */
#include "samples/SfzOpcodes.h"

#include <cstring>

#include "foundation/Text.h"
#include "foundation/TextBuffer.h"
#include "samples/DynamicObject.h"

// A name's place in its list is the number the opcode holds: index 1 of the quality names is
// "normal", and 1 is that opcode's default below. Playback code also tests such numbers directly,
// as with 2 for "random" round robin, so a list can't be reordered without changing behaviour.
const char* const kSfzDiskStreamingNames[] = {"off", "on", nullptr};
const char* const kSfzQualityNames[] = {"low", "normal", "high", nullptr};
const char* const kSfzDirectionNames[] = {"forward", "reverse", nullptr};
const char* const kSfzTriggerNames[] = {"attack", "release", "first", "legato", "release_key", nullptr};
const char* const kSfzRoundRobinTypeNames[] = {"off", "round_robin", "random", nullptr};
const char* const kSfzLoopCrossfadeTypeNames[] = {"off", "linear", "exponential", "cosine", "sqrt", nullptr};
// The names cover 0 to 3. kSfzLoopUnset is 4, the index of the closing null, so it must be
// range-checked before it is used as an index here.
const char* const kSfzLoopModeNames[] = {"no_loop", "one_shot", "loop_continuous", "loop_sustain", nullptr};
const char* const kSfzLoopTypeNames[] = {"forward", "backward", "alternate", nullptr};
const char* const kSfzCurveNames[] = {"gain", "power", nullptr};
const char* const kSfzPlaybackEngineNames[] = {"sample", "slice", nullptr};
const char* const kSfzSliceSyncNames[] = {"off", "tempo", nullptr};
const char* const kSfzSliceGridNames[] = {"16th", "8th", "4th", nullptr};
const char* const kSfzSliceModeNames[] = {"file", "user", "grid", nullptr};
const char* const kSfzSliceSensitivityNames[] = {"lowest", "low", "medium", "high", "highest", nullptr};
const char* const kSfzTimeSignatureNames[] = {"2/4", "3/4", "4/4", "5/4", "6/8", "7/8", "8/8", "9/8", nullptr};
const char* const kSfzOffModeNames[] = {"fast", "normal", "time", nullptr};
// Indexed by ESfzLevel and, unlike the lists above, not ended by null, so CountStringList can't be
// used on it.
const char* const kSfzHeaderNames[3] = {"region", "group", "global"};

namespace
{
// 2 to the 24th, the upper limit of the opcodes that hold a frame position or a length in frames.
constexpr int32_t kMaxFrames = 16777216;

// The 56 definitions every level shares.
void AddSharedOpcodes(CPropertySchema* s, int level)
{
    // Both tables are indexed by level without a check, so level must be 0, 1 or 2 in the order of
    // ESfzLevel.
    static const char* const labels[3] = {"region_label", "group_label", "global_label"};
    static const char* const labelGroups[3] = {"Region", "Group", "File"};
    const int seqMaximum = level == kSfzLevelGlobal ? 100 : 10;
    const char* playback = "Sample Playback";
    // The label's name depends on the level but its position is 0 in all three schemas, so
    // kSfzLabel finds it at any level.
    s->AddTextProperty(labels[level], labelGroups[level], 32);
    s->AddTextProperty("sample", playback, 256);
    s->AddEnumProperty("disk_streaming", playback, kSfzDiskStreamingNames, 0);
    s->AddEnumProperty("quality", playback, kSfzQualityNames, 1);
    s->AddEnumProperty("direction", playback, kSfzDirectionNames, 0);
    s->AddEnumProperty("trigger", "Trigger", kSfzTriggerNames, 0);
    s->AddIntProperty("offset", playback, kPropertyInteger, 0, kMaxFrames, 0);
    // The default 0 does not mean an empty range: when a region with a real sample is given 0, it
    // stores the sample's frame count.
    s->AddIntProperty("end", playback, kPropertyInteger, 0, kMaxFrames, 0);
    s->AddIntProperty("fadein", playback, kPropertyInteger, 0, kMaxFrames, 0);
    s->AddIntProperty("fadeout", playback, kPropertyInteger, 0, kMaxFrames, 0);
    s->AddIntProperty("pitch_keycenter", "Pitch", kPropertyNote, 0, 127, 60);
    s->AddIntProperty("pitch_keytrack", "Pitch", kPropertyInteger, -1200, 1200, 100);
    s->AddIntProperty("rootkey", "Pitch", kPropertyInteger, 0, 127, 0);
    // A region keeps no separate value for "key": setting it writes lokey, hikey and
    // pitch_keycenter together, and reading it returns pitch_keycenter, whose default is also 60.
    s->AddIntProperty("key", "Key Mapping", kPropertyNote, 0, 127, 60);
    s->AddIntProperty("lokey", "Key Mapping", kPropertyNote, 0, 127, 0);
    s->AddIntProperty("hikey", "Key Mapping", kPropertyNote, 0, 127, 127);
    s->AddIntProperty("lovel", "Key Mapping", kPropertyInteger, 0, 127, 1);
    s->AddIntProperty("hivel", "Key Mapping", kPropertyInteger, 0, 127, 127);
    s->AddIntProperty("seq_position", "Round Robin", kPropertyInteger, 1, seqMaximum, 1);
    s->AddIntProperty("seq_length", "Round Robin", kPropertyInteger, 1, seqMaximum, 1);
    s->AddEnumProperty("round_robin_type", "Round Robin", kSfzRoundRobinTypeNames, 0);
    s->AddIntProperty("tune", "Pitch", kPropertyInteger, -100, 100, 0);
    s->AddIntProperty("transpose", "Pitch", kPropertyInteger, -127, 127, 0);
    s->AddFloatProperty("pan", "Amplifier", -100.0f, 100.0f, 0.0f);
    s->AddFloatProperty("volume", "Amplifier", -144.0f, 24.0f, 0.0f);
    s->AddEnumProperty("loop_crossfade_type", playback, kSfzLoopCrossfadeTypeNames, 0);
    s->AddIntProperty("loop_crossfade_length", playback, kPropertyInteger, 0, kMaxFrames, 0);
    // A region starts as unset so that the sample's own loop can decide; groups and the global
    // level start at "no_loop".
    s->AddEnumProperty("loop_mode", playback, kSfzLoopModeNames, level == kSfzLevelRegion ? kSfzLoopUnset : 0);
    s->AddEnumProperty("loop_type", playback, kSfzLoopTypeNames, 0);
    s->AddIntProperty("loop_start", playback, kPropertyInteger, 0, kMaxFrames, 0);
    s->AddIntProperty("loop_end", playback, kPropertyInteger, 0, kMaxFrames, 0);
    s->AddIntProperty("loop_count", playback, kPropertyInteger, -1, 100, -1);
    s->AddEnumProperty("xf_keycurve", "Amplifier", kSfzCurveNames, 0);
    s->AddIntProperty("xfin_lokey", "Amplifier", kPropertyNote, 0, 127, 0);
    s->AddIntProperty("xfin_hikey", "Amplifier", kPropertyNote, 0, 127, 0);
    s->AddIntProperty("xfout_lokey", "Amplifier", kPropertyNote, 0, 127, 0);
    s->AddIntProperty("xfout_hikey", "Amplifier", kPropertyNote, 0, 127, 0);
    s->AddEnumProperty("xf_velcurve", "Amplifier", kSfzCurveNames, 0);
    s->AddIntProperty("xfin_lovel", "Amplifier", kPropertyInteger, 0, 127, 0);
    s->AddIntProperty("xfin_hivel", "Amplifier", kPropertyInteger, 0, 127, 0);
    s->AddIntProperty("xfout_lovel", "Amplifier", kPropertyInteger, 0, 127, 0);
    s->AddIntProperty("xfout_hivel", "Amplifier", kPropertyInteger, 0, 127, 0);
    s->AddEnumProperty("playback_engine", playback, kSfzPlaybackEngineNames, 0);
    s->AddFloatProperty("slice_tempo", playback, 0.0f, 240.0f, 120.0f);
    s->AddEnumProperty("slice_sync", playback, kSfzSliceSyncNames, 0);
    s->AddEnumProperty("slice_grid", playback, kSfzSliceGridNames, 2);
    s->AddEnumProperty("slice_mode", playback, kSfzSliceModeNames, 0);
    s->AddEnumProperty("slice_sensitivity", playback, kSfzSliceSensitivityNames, 2);
    s->AddEnumProperty("slice_time_signature", playback, kSfzTimeSignatureNames, 2);
    // The zero range is no limit on the markers: a region splits the text at commas and stores the
    // numbers without clamping them.
    s->AddIntProperty("slice_markers", playback, kPropertyIntegerList, 0, 0, 0);
    s->AddIntProperty("amp_veltrack", "Amplifier", kPropertyInteger, -100, 100, 100);
    s->AddIntProperty("amp_velcurve", "Amplifier", kPropertyInteger, -100, 100, 0);
    // The random and tempo limits default to their whole range, so a region that sets none of them
    // excludes nothing.
    s->AddFloatProperty("lorand", "Key Mapping", 0.0f, 1.0f, 0.0f);
    s->AddFloatProperty("hirand", "Key Mapping", 0.0f, 1.0f, 1.0f);
    s->AddFloatProperty("lobpm", "Key Mapping", 0.0f, 500.0f, 0.0f);
    s->AddFloatProperty("hibpm", "Key Mapping", 0.0f, 500.0f, 500.0f);
}

void AddGroupOpcodes(CPropertySchema* s)
{
    // Must directly follow the shared opcodes, because off_by has to land on position 56.
    s->AddTextProperty("off_by", "Group", 32);
    s->AddEnumProperty("off_mode", "Group", kSfzOffModeNames, 1);
    s->AddFloatProperty("off_time", "Group", 0.0f, 1.0f, 0.005f);
    s->AddIntProperty("sw_last", "Keyswitch", kPropertyNote, 0, 24, 0);
    s->AddTextProperty("default_path", "Group", 512);
    s->AddIntProperty("cc_number", "Group", kPropertyInteger, 0, 127, 0);
    s->AddIntProperty("cc_low", "Group", kPropertyInteger, 0, 127, 0);
    s->AddIntProperty("cc_high", "Group", kPropertyInteger, 0, 127, 127);
    s->AddIntProperty("mute", "Group", kPropertyInteger, 0, 1, 0);
    s->AddIntProperty("solo", "Group", kPropertyInteger, 0, 1, 0);
}

CPropertySchema* Register(CPropertySchema* schema)
{
    // The schema is registered only once it is complete, so a lookup by name doesn't find it half
    // filled.
    GetPropertySchemaRegistry()->RegisterSchema(schema);
    return schema;
}
} // namespace

CPropertySchema* BuildGlobalSchema()
{
    auto* s = new CPropertySchema("global");
    AddSharedOpcodes(s, kSfzLevelGlobal);
    AddGroupOpcodes(s);
    // These take positions 66 to 68, which is why they come after the group opcodes.
    s->AddIntProperty("sw_lokey", "Keyswitch", kPropertyNote, 0, 127, 0);
    s->AddIntProperty("sw_hikey", "Keyswitch", kPropertyNote, 0, 127, 0);
    s->AddIntProperty("sw_default", "Keyswitch", kPropertyNote, 0, 127, 0);
    return Register(s);
}

CPropertySchema* BuildGroupSchema()
{
    auto* s = new CPropertySchema("group");
    AddSharedOpcodes(s, kSfzLevelGroup);
    AddGroupOpcodes(s);
    return Register(s);
}

CPropertySchema* BuildRegionSchema()
{
    auto* s = new CPropertySchema("region");
    AddSharedOpcodes(s, kSfzLevelRegion);
    return Register(s);
}

void RegisterSfzSchemas()
{
    // Each name is tested separately, so a second call adds nothing and a partly filled registry
    // is completed. The Build functions make no such test themselves.
    CPropertySchemaRegistry* registry = GetPropertySchemaRegistry();
    if (!registry->FindSchema("region"))
        BuildRegionSchema();
    if (!registry->FindSchema("group"))
        BuildGroupSchema();
    if (!registry->FindSchema("global"))
        BuildGlobalSchema();
}

namespace
{
void WriteLine(CTextBuffer* text, const char* name, const char* value)
{
    // The value is written as it is, without quoting or escaping.
    text->Append(name);
    text->Append("=");
    text->Append(value);
    text->Append("\r\n");
}
} // namespace

void WriteSfzText(CTextBuffer* text, const char* name, const char* value, const char* compared)
{
    // Null and empty text count as equal on both sides. An empty value against a non-empty one
    // still writes "name=", which is how an inherited text is cleared.
    if (!value)
        value = "";
    if (std::strcmp(value, compared ? compared : "") != 0)
        WriteLine(text, name, value);
}

void WriteSfzInt(CTextBuffer* text, const char* name, int32_t value, int32_t compared)
{
    if (value == compared)
        return;
    // The longest value, -2147483648, needs 11 characters and a terminator.
    char number[16];
    IntToText(value, number);
    WriteLine(text, name, number);
}

void WriteSfzNote(CTextBuffer* text, const char* name, int32_t value, int32_t compared)
{
    // The note is written as its number, so 60 gives "60" and not a note name.
    WriteSfzInt(text, name, value, compared);
}

void WriteSfzFloat(CTextBuffer* text, const char* name, float value, float compared)
{
    // A NaN on either side compares neither less nor greater, so it writes nothing. The test uses
    // the full values, so a difference too small for the printed decimals still makes a line.
    if (!(value < compared || value > compared))
        return;
    char number[32];
    FormatValue(value, number, nullptr, 3, 0, 31, false, true);
    WriteLine(text, name, number);
}

void WriteSfzEnum(CTextBuffer* text, const char* name, const char* const* names, int32_t value, int32_t compared)
{
    // The range test comes before the lookup and also drops kSfzLoopUnset: 4 is not below the
    // count of four loop modes.
    if (value == compared || value < 0 || value >= CountStringList(names))
        return;
    WriteLine(text, name, names[value]);
}
