// The preset vocabularies (categories, attributes, styles) and the conversion of category and
// attribute texts written in earlier forms.
#include "engine/MidiSynthEngine.h"
#include "engine/PresetVocabulary.h"

#include "engine/EngineFolders.h"
#include "foundation/Files.h"
#include "foundation/Settings.h"
#include "foundation/Text.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// "%" stands between the names; the last one ends with the text itself.
const char kDefaultAttributes[] =
    "Additive%Aftertouch%Analog%Amplitude Mod%Arpeggiated%AudioFX%Chord%Digital%Distorted%Dry%Expansion%Factory%"
    "FM%Gated%Glide/Pitch Mod%Granular%HardSync%Layered%Legato%LoFi%Long Release%Long/Evolving%Metallic%"
    "Mod Wheel%Monophonic%Noisy%Pitch Wheel%Percussive%Physical Model%Phase Mod%Processed%PWM%Pulse%Resonant%"
    "Ring Mod%Sample-based%Saw%Sequence/Loop%Slow Attack%SuperSaw%Sine%Square%Surround%Velmora One%Synthetic%"
    "Template%Tempo Synced%Tutorial%Triangle%Wavetable%Velocity Mod%User%Unison";

const char kDefaultStyles[] =
    "Acid%Ambient%Baroque%Blues%Bluegrass%Breakbeat%Classical%Cinematic%Chillout%Country%Disco%Dance%DnB%DubStep%"
    "Easy Listening%Ethnic%Electro%Electronica%Fsu%Future Bass%Future House%G House%Glitch%Handsup%Hardstyle%"
    "Hi Nrg%HipHop%Hip House%House%Italo%Funk%Folk%Jazz%Latin%Lounge%Metal%Minimal%Newschool Electro%New Beat%"
    "Reggae%Oldschool Electro%Pop%Rock%Soul%Synthpop%Synthwave%Techno%Trance%Trap";

// The order matters: ConvertPresetCategories takes a name's position in the old list as its row in
// kFlatRows. These 22 names match the 22 rows one for one, so a name inserted here needs a row at
// the same place.
const char kDefaultOldCategories[] =
    "Arpeggiated%Bass%Bells%Brass%Chords%Drums%Guitar%FX%Flute%Keys%Lead%Organ%Pad%Piano%Percussion%Pluck%Reed%"
    "Rhythm%Strings%Sequence%Synth%Vocal";

// Each category followed by its sub-categories, each with a leading "\".
const char kDefaultCategories[] =
    "Bass%\\Analog Bass%\\Bass Line%\\Digital Bass%\\Distorted Bass%\\Fingered Bass%\\Fretless Bass%"
    "\\Picked Bass%\\Slapped Bass%\\Sub Bass%\\Upright Bass%"
    "Bowed Strings%\\Cello%\\Double Bass%\\String Ensemble%\\Synth Strings%\\Viola%\\Violin%"
    "Brass%\\French Horn%\\Synthetic Brass%\\Trombone%\\Trumpet%\\Tuba%"
    "Drums%\\Acoustic Drum Kit%\\Analog Drum Kit%\\Closed Hihat%\\Cymbal%\\Digital Drum Kit%"
    "\\Drum Pattern%\\Kick Drum%\\Open Hihat%\\Ride%\\Sliced Drum Loop%\\Snare Drum%\\Tom%"
    "\\Urban Drum Kit%\\Vinyl Drum Kit%"
    "Flute%\\Airy Flute%\\Concert Flute%\\Didgeridoo%\\Pan Pipe%\\Synthetic Flute%\\Whistle%"
    "Guitar%\\Acoustic Guitar%\\Classical Guitar%\\Clean E-Guitar%\\Digital Guitar%\\Distorted E-Guitar%"
    "\\Jazz Guitar%"
    "Mallet Instruments%\\Bell%\\Celesta%\\Chime%\\Glockenspiel%\\Gong%\\Marimba%\\Other Mallet%"
    "\\Vibraphon%\\Xylophone%"
    "Multitrack%\\Ambient/Electronica%\\Avantgarde%\\Dance/Trance%\\Drum&Bass/Breaks%\\Ethnic/World%"
    "\\Film Music%\\Folk/Country%\\Funk/Soul%\\HipHop/Downbeat%\\House%\\Industrial%\\Jazz%"
    "\\Latin/Afr-Cuban%\\Orchestral/Classical%\\Pop%\\Reggae/Dub%\\Rock%\\Techno/Electro%"
    "Organ%\\Accordion%\\Digital Organ%\\Electric Organ%\\Other Organ%\\Pipe Organ%\\Reed Organ%"
    "Percussion%\\Acoustic Perc Kit%\\Bongo%\\Clap%\\Conga%\\Cowbell%\\Other Percussion%"
    "\\Percussion Loop%\\Shaker%\\Small Metal%\\Synthetic perc Kit%\\Timpani%\\Wooden%"
    "Piano/Keys%\\Banjo%\\Harp%\\Koto%\\Mandolin%\\Other Plucked Strings%\\Sitar%"
    "Plucked Strings%\\Banjo%\\Harp%\\Koto%\\Mandolin%\\Other Plucked Strings%\\Sitar%"
    "Reed Instruments%\\Bag Pipe%\\Bassoon%\\Clarinet%\\Harmonica%\\Melodica%\\Oboe%\\Saxophone%"
    "\\Synthetic Reed%\\Wind Ensemble%"
    "Sound Effects%\\Big & Bad%\\Machines%\\Metal%\\Nature%\\Noise%\\Orchestra%\\Other FX%\\Shots%"
    "\\Vinyl%\\Water%"
    "Soundscapes%\\Ambivalent Additive%\\Destructive Arpeggiated%\\Gloomy Chord%\\Heavenly Dry%"
    "\\Hypnotizing FM%\\Insanity Glide/Pitch Mod%\\Peaceful Granular%\\Wind & Noise%"
    "Synth Lead%\\Classic Mono Lead%\\Classic Poly Lead%\\Dirty Lead%\\Huge Lead%\\Other Lead%"
    "\\Soft Lead%\\Sync Lead%\\Vox Lead%"
    "Synth Misc%\\Classic Synth%\\FX Synth%\\Melodic Sequences%\\Other Sequences%\\Sweeps & Swells%"
    "\\Stabs & Hits%\\Percussive Synth%"
    "Synth Pad%\\Airy Pad%\\Basic Pad%\\Bright Pad%\\Chime Pad%\\Chord Pad%\\Deep Pad%\\Dirty Pad%"
    "\\Evolving Pad%\\Layered Pad%\\Other Pad%"
    "Vocal%\\Female Choir%\\Male Choir%\\Mixed Choir%\\Solo Voice%\\Synth Choir%\\Vocoded";

// Added to the attribute list by BuildPresetCategoryList whether the categories come from the file
// or from text. The current spellings of the renamed attributes are here: "FM", "Lo-Fi", "Chord"
// and "Tempo-synced".
const char* const kBuiltInAttributes[] = {
    "808", "Acoustic", "Airy", "Additive", "Analog", "Arpeggiated", "Bright", "Chord", "Clean", "Dark", "Deep",
    "Digital", "Dirty", "Distorted", "Dry", "Electric", "Evolving", "Filtered", "FM", "Glide/Pitch Mod",
    "Granular", "Huge", "Human", "Layered", "Lead", "Lick", "Lo-Fi", "Long Release", "Melodic", "Metallic",
    "Monophonic", "Percussive", "Physical Model", "Processed", "Riser", "Sample-based", "Stabs & Hits", "Sub",
    "Surround", "Synthetic", "Tempo-synced", "Top", "Vinyl", "Vocoded", "Wet"};

// Earlier attribute names and their current ones.
const char* const kRenamedAttributes[][2] = {
    {"Phase Mod%", "FM%"}, {"LoFi%", "Lo-Fi%"}, {"Chords%", "Chord%"}, {"Tempo Synced%", "Tempo-synced%"}};

// One conversion step: a category name, what takes its place, and an attribute that keeps a detail
// the new category name no longer carries.
struct SCategoryRow
{
    // In kTwoLevelRows this is the text searched for, with its closing "%" so that a longer name
    // beginning the same way does not match. In kFlatRows it only labels the row; the code never
    // reads it there.
    const char* earlier;
    // Ends with "%", because it is put into the preset's text as a complete entry.
    const char* replacement;
    // Null when the new category says enough by itself; otherwise it ends with "%" like the
    // entries it joins.
    const char* attribute;
};

// The rows are tried from top to bottom on the same text, so a row added here also sees what
// earlier rows wrote. As an example, "Guitar\Distorted E-Guitar%" becomes "Guitar\Electric%" and
// "Distorted%" joins the attributes. A replacement that equals a later row's first column would be
// converted a second time.
const SCategoryRow kTwoLevelRows[] = {
    {"Bass%", "Bass\\Synth%", nullptr},
    {"Bass\\Analog Bass%", "Bass\\Synth%", "Analog%"},
    {"Bass\\Bass Line%", "Bass\\Line%", nullptr},
    {"Bass\\Digital Bass%", "Bass\\Synth%", "Digital%"},
    {"Bass\\Distorted Bass%", "Bass\\Synth%", "Distorted%"},
    {"Bass\\Fingered Bass%", "Bass\\Fingered%", nullptr},
    {"Bass\\Fretless Bass%", "Bass\\Fretless%", nullptr},
    {"Bass\\Picked Bass%", "Bass\\Picked%", nullptr},
    {"Bass\\Slapped Bass%", "Bass\\Slapped%", nullptr},
    {"Bass\\Sub Bass%", "Bass\\Synth%", "Sub%"},
    {"Bass\\Upright Bass%", "Bass\\Upright%", nullptr},
    {"Bowed Strings%", "Bowed Strings\\Synthetic%", nullptr},
    {"Bowed Strings\\String Ensemble%", "Bowed Strings\\Ensemble%", nullptr},
    {"Bowed Strings\\Synth Strings%", "Bowed Strings\\Synthetic%", nullptr},
    {"Brass%", "Brass\\Synth%", nullptr},
    {"Brass\\Synthetic Brass%", "Brass\\Synth%", nullptr},
    {"Drums\\Acoustic Drum Kit%", "Drums\\Acustic Kit%", nullptr},
    {"Drums\\Analog Drum Kit%", "Drums\\Analog Kit%", nullptr},
    {"Drums\\Closed Hihat%", "Drums\\Hi-Hat Closed%", nullptr},
    {"Drums\\Cymbal%", "Drums\\Ride Cymbal%", nullptr},
    {"Drums\\Digital Drum Kit%", "Drums\\Digital Kit%", nullptr},
    {"Drums\\Kick Drum%", "Drums\\Kick%", nullptr},
    {"Drums\\Open Hihat%", "Drums\\Hi-Hat Open%", nullptr},
    {"Drums\\Ride%", "Drums\\Ride Bell%", nullptr},
    {"Drums\\Snare Drum%", "Drums\\Snare%", nullptr},
    {"Drums\\Vinyl Drum Kit%", "Drums\\Vinyl Kit%", nullptr},
    {"Flute%", "Flute\\Synth%", nullptr},
    {"Flute\\Airy Flute%", "Flute\\Synth%", "Airy%"},
    {"Flute\\Concert Flute%", "Flute\\Concert%", nullptr},
    {"Flute\\Synthetic Flute%", "Flute\\Synth%", nullptr},
    {"Guitar\\Acoustic Guitar%", "Guitar\\Acoustic%", nullptr},
    {"Guitar\\Classical Guitar%", "Guitar\\Classical%", nullptr},
    {"Guitar\\Clean E-Guitar%", "Guitar%", "Clean%"},
    {"Guitar\\Digital Guitar%", "Guitar%", "Digital%"},
    {"Guitar\\Distorted E-Guitar%", "Guitar\\Electric%", "Distorted%"},
    {"Guitar\\Jazz Guitar%", "Guitar\\Jazz%", nullptr},
    {"Mallet Instruments\\Other Mallet%", "Mallet Instruments\\Other%", nullptr},
    {"Mallet Instruments\\Vibraphon%", "Mallet Instruments\\Vibraphone%", nullptr},
    {"Mallet Instruments\\Xylophon%", "Mallet Instruments\\Xylophone%", nullptr},
    {"Organ%", "Organ\\Synth%", nullptr},
    {"Organ\\Digital Organ%", "Organ\\Synth%", "Digital%"},
    {"Organ\\Electric Organ%", "Organ\\Electric%", nullptr},
    {"Organ\\Other Organ%", "Organ\\Other%", nullptr},
    {"Organ\\Pipe Organ%", "Organ\\Pipe%", nullptr},
    {"Organ\\Reed Organ%", "Organ\\Reed%", nullptr},
    {"Piano / Keys%", "Piano/Keys%", nullptr},
    {"Piano/Keys\\Banjo%", "Plucked Strings\\Banjo%", nullptr},
    {"Piano/Keys\\Harp%", "Plucked Strings\\Harp%", nullptr},
    {"Piano/Keys\\Koto%", "Plucked Strings\\Koto%", nullptr},
    {"Piano/Keys\\Mandolin%", "Plucked Strings\\Mandolin%", nullptr},
    {"Piano/Keys\\Other Plucked Strings%", "Plucked Strings\\Other Plucked Strings%", nullptr},
    {"Piano/Keys\\Sitar%", "Plucked Strings\\Sitar%", nullptr},
    {"Reed Instruments%", "Reed Instruments\\Synth%", nullptr},
    {"Reed Instruments\\Bag Pipe%", "Reed Instruments\\Bagpipes%", nullptr},
    {"Reed Instruments\\Synthetic Reed%", "Reed Instruments\\Synth%", nullptr},
    {"Soundscapes\\Ambivalent Additive%", "Soundscapes\\Ambivalent%", "Additive%"},
    {"Soundscapes\\Destructive Arpeggiated%", "Soundscapes\\Destructive%", "Arpeggiated%"},
    {"Soundscapes\\Gloomy Chord%", "Soundscapes\\Gloomy%", "Chord%"},
    {"Soundscapes\\Heavenly Dry%", "Soundscapes\\Heavenly%", "Dry%"},
    {"Soundscapes\\Hypnotizing FM%", "Soundscapes\\Hypnotizing%", "FM%"},
    {"Soundscapes\\Insanity Glide/Pitch Mod%", "Soundscapes\\Insanity%", "Glide/Pitch Mod%"},
    {"Soundscapes\\Peaceful Granular%", "Soundscapes\\Peaceful%", "Granular%"},
    {"Synth Lead\\Classic Mono Lead%", "Synth Lead\\Classic Mono%", "Monophonic%"},
    {"Synth Lead\\Classic Poly Lead%", "Synth Lead\\Classic Poly%", nullptr},
    {"Synth Lead\\Dirty Lead%", "Synth Lead%", "Dirty%"},
    {"Synth Lead\\Huge Lead%", "Synth Lead%", "Huge%"},
    {"Synth Lead\\Other Lead%", "Synth Lead\\Other%", nullptr},
    {"Synth Lead\\Soft Lead%", "Synth Lead\\Soft%", nullptr},
    {"Synth Lead\\Sync Lead%", "Synth Lead\\Sync%", nullptr},
    {"Synth Lead\\Vox Lead%", "Synth Lead\\Vox%", nullptr},
    {"Melodic Sequences%", "Synth Misc\\Melodic Sequences%", nullptr},
    {"Synth Misc\\Classic Synth%", "Synth Misc\\Classic%", nullptr},
    {"Synth Misc\\FX Synth%", "Synth Misc\\FX%", nullptr},
    {"Synth Misc\\Stabs & Hits%", "Synth Misc%", "Stabs & Hits%"},
    {"Synth Misc\\Percussive Synth%", "Synth Misc\\Percussive%", nullptr},
    {"Synth Pad\\Airy Pad%", "Synth Pad%", "Airy%"},
    {"Synth Pad\\Basic Pad%", "Synth Pad\\Basic%", nullptr},
    {"Synth Pad\\Bright Pad%", "Synth Pad%", "Bright%"},
    {"Synth Pad\\Chime Pad%", "Synth Pad\\Chime%", nullptr},
    {"Synth Pad\\Chord Pad%", "Synth Pad%", "Chord%"},
    {"Synth Pad\\Deep Pad%", "Synth Pad%", "Deep%"},
    {"Synth Pad\\Dirty Pad%", "Synth Pad%", "Dirty%"},
    {"Synth Pad\\Evolving Pad%", "Synth Pad%", "Evolving%"},
    {"Synth Pad\\Layered Pad%", "Synth Pad%", "Layered%"},
    {"Synth Pad\\Other Pad%", "Synth Pad\\Other%", nullptr},
    {"Vocal\\Vocoded%", "Vocal%", "Vocoded%"},
};

// By position in the old category list (the default names in this order).
const SCategoryRow kFlatRows[] = {
    {"Arpeggiated", "Synth Misc\\Melodic Sequences%", "Arpeggiated%"},
    {"Bass", "Bass\\Synth%", nullptr},
    {"Bells", "Mallet Instruments\\Bell%", nullptr},
    {"Brass", "Brass\\Synth%", nullptr},
    {"Chords", "Synth Misc%", nullptr},
    {"Drums", "Drums%", nullptr},
    {"Guitar", "Guitar%", nullptr},
    {"FX", "Sound Effects%", nullptr},
    {"Flute", "Flute\\Synth%", nullptr},
    {"Keys", "Piano/Keys%", nullptr},
    {"Lead", "Synth Lead%", nullptr},
    {"Organ", "Organ\\Synth%", nullptr},
    {"Pad", "Synth Pad%", nullptr},
    {"Piano", "Piano/Keys%", nullptr},
    {"Percussion", "Percussion%", nullptr},
    {"Pluck", "Synth Misc%", "Stabs & Hits%"},
    {"Reed", "Reed Instruments\\Synth%", nullptr},
    {"Rhythm", "Synth Misc\\Other Sequences%", nullptr},
    {"Strings", "Bowed Strings\\Synthetic%", nullptr},
    {"Sequence", "Synth Misc\\Melodic Sequences%", nullptr},
    {"Synth", "Synth Misc%", nullptr},
    {"Vocal", "Vocal\\Synth Choir%", nullptr},
};

// Replaces the first occurrence of find when it starts the text or follows a "%"; a later
// occurrence is never looked at. The text stays within length characters.
bool ReplaceName(std::string& text, const char* find, const char* replacement, int length)
{
    const size_t at = text.find(find);
    // Without the test for "%", a main category would match the tail of a sub-category. In
    // "Bass\Sub Bass%" the text "Bass%" is found at index 9, after a space, so the "Bass%" row is
    // refused. The later row for "Bass\Sub Bass%" matches at index 0 and gives "Bass\Synth%".
    if (at == std::string::npos || (at > 0 && text[at - 1] != '%'))
        return false;
    text.replace(at, strlen(find), replacement);
    // A replacement can be longer than what it replaces: "Bass%" to "Bass\Synth%" adds six
    // characters. The limit is therefore applied after each change, and it counts characters, not
    // names.
    if (text.size() > size_t(length))
        text.resize(size_t(length));
    return true;
}

// Appends a name, which must bring its own "%", unless the text already contains it. This keeps
// the result short when several old categories share one new name: "Keys%Piano%" gives
// "Piano/Keys%" once.
void AddName(std::string& text, const char* name, int length)
{
    if (text.find(name) != std::string::npos)
        return;
    text += name;
    if (text.size() > size_t(length))
        text.resize(size_t(length));
}

} // namespace

// These four return constant text that lives as long as the program; callers must neither free it
// nor write to it.
const char* GetDefaultPresetAttributes() { return kDefaultAttributes; }
const char* GetDefaultPresetStyles() { return kDefaultStyles; }
const char* GetDefaultOldPresetCategories() { return kDefaultOldCategories; }
const char* GetDefaultPresetCategories() { return kDefaultCategories; }

// Takes the categories from the text file in the resources folder if it can be read, otherwise
// from the user's setting, otherwise from the built-in text. It adds to the lists without clearing
// them first.
void CMidiSynthEngine::BuildPresetCategoryList()
{
    char folder[kMaxPath], path[kMaxPath];
    GetFolderPath(folder, sizeof(folder), kFolderResources);
    StrCopy(path, folder, kMaxPath - 1);
    StrAppend(path, "/NKSCategories.txt", kMaxPath - 1);
    std::vector<char*> lines;
    if (FileExists(path) && ReadTextLines(path, lines))
    {
        // Sorting brings all lines that share the text before the backslash next to each other.
        // The loop relies on this, as it compares a category only with the one just before it.
        std::sort(lines.begin(), lines.end(), [](const char* a, const char* b) { return strcmp(a, b) < 0; });
        char previous[64] = {};
        for (const char* line : lines)
        {
            const char* slash = strchr(line, '\\');
            // A line without a backslash is a category of its own and goes in as it stands. It
            // does not touch the remembered category.
            if (!slash)
            {
                m_presetCategories.Add(line);
                continue;
            }
            char category[64];
            // At most 63 characters are taken, leaving the last byte of the array for the
            // terminator added below.
            const int categoryLength = int(slash - line) < 63 ? int(slash - line) : 63;
            memcpy(category, line, size_t(categoryLength));
            category[categoryLength] = 0;
            // Puts each category in front of its first sub-category. The lines "Bass\Line" and
            // "Bass\Synth" give three entries: "Bass", "Bass\Line" and "Bass\Synth".
            if (strcmp(category, previous) != 0)
            {
                m_presetCategories.Add(category);
                StrCopy(previous, category, 63);
            }
            // The whole line goes in, category included, whereas the built-in text writes a
            // sub-category with only its leading backslash.
            m_presetCategories.Add(line);
        }
        FreeTextVector(lines);
    }
    else
    {
        // Needed here too, since this branch is also reached when the file exists but reading it
        // failed. With no file the vector is simply empty.
        FreeTextVector(lines);
        // Both a missing settings object and a missing entry lead to the built-in text.
        const char* setting = GetEngineSettings() ? GetEngineSettings()->GetString("Preset Categories New") : nullptr;
        // A private copy, so whatever the split does to the characters cannot reach the setting's
        // string or the constant.
        std::string text = setting ? setting : kDefaultCategories;
        m_presetCategories.AddSeparated(text.data(), '%');
    }
    for (const char* attribute : kBuiltInAttributes)
        m_presetAttributes.Add(attribute);
    // The earlier spellings are taken out, since the list may already hold them: the default
    // attributes contain "Phase Mod", "LoFi" and "Tempo Synced". These are list entries, so they
    // have no "%", unlike the same names in kRenamedAttributes.
    for (const char* old : {"Phase Mod", "LoFi", "Chords", "Tempo Synced"})
        m_presetAttributes.Remove(old);
}

// True means that the name was not empty, not that it was new to the list. Null and empty names
// leave the list untouched.
bool CMidiSynthEngine::AddPresetAttribute(const char* name)
{
    if (!name || !name[0])
        return false;
    m_presetAttributes.Add(name);
    m_presetAttributes.Sort();
    return true;
}

bool CMidiSynthEngine::AddPresetStyle(const char* name)
{
    if (!name || !name[0])
        return false;
    m_presetStyles.Add(name);
    // Sorting after each addition keeps the list in order, so a new style does not stay at the
    // end.
    m_presetStyles.Sort();
    return true;
}

// Rewrites both texts in place. Texts with two-level categories go through search and replace,
// older flat ones are rebuilt name by name, and attribute names are updated after either way. The
// length counts characters without the terminator, so each buffer needs one byte more.
void CMidiSynthEngine::ConvertPresetCategories(char* categories, char* attributes, int version, int subVersion,
                                               int length) const
{
    // A sub-version of 15 leaves both texts exactly as they are, attribute names included.
    if (!categories || !attributes || length <= 0 || subVersion == 15)
        return;
    std::string cats = categories;
    std::string attrs = attributes;
    // A backslash shows two-level categories in any version. The version test catches texts that
    // name only main categories and so have no backslash. The choice matters: "Lead%" at version
    // 60 becomes "Synth Lead%" through the flat rows, while at 61 no two-level row matches and it
    // stays.
    if (strchr(categories, '\\') || version >= 61)
    {
        for (const SCategoryRow& row : kTwoLevelRows)
            if (ReplaceName(cats, row.earlier, row.replacement, length) && row.attribute)
                AddName(attrs, row.attribute, length);
        StrCopy(categories, cats.c_str(), length);
    }
    else
    {
        std::string converted;
        size_t start = 0;
        // Walks the names that a "%" closes; characters after the last "%" are not looked at.
        for (size_t end; (end = cats.find('%', start)) != std::string::npos; start = end + 1)
        {
            const std::string name = cats.substr(start, end - start);
            // The row is chosen by position in the engine's old list, not by the name itself. If
            // position 2 holds some other name than "Bells", that name still becomes "Mallet
            // Instruments\Bell%".
            const int position = m_oldPresetCategories.Find(name.c_str());
            // Names missing from the old list, and list entries beyond the last row, add nothing
            // to the result. The second test also keeps the index inside the table.
            if (position < 0 || position >= int(sizeof(kFlatRows) / sizeof(kFlatRows[0])))
                continue;
            // For "Bass%Pluck%" the two rounds build "Bass\Synth%Synth Misc%", and the second one
            // also adds "Stabs & Hits%" to the attributes.
            AddName(converted, kFlatRows[position].replacement, length);
            if (kFlatRows[position].attribute)
                AddName(attrs, kFlatRows[position].attribute, length);
        }
        // When no name was recognised the old text stays, so the preset keeps its categories
        // instead of losing them all.
        if (!converted.empty())
            StrCopy(categories, converted.c_str(), length);
    }
    // Done for both kinds of category text, and also when no category changed: "Analog%LoFi%"
    // becomes "Analog%Lo-Fi%".
    for (const auto& renamed : kRenamedAttributes)
        ReplaceName(attrs, renamed[0], renamed[1], length);
    StrCopy(attributes, attrs.c_str(), length);
}
