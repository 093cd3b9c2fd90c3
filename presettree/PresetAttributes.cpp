// Metadata the preset object fills without the user: categories and attributes from a code at
// the start of the preset name, attributes from what the tree holds (oscillator kinds, voice
// modes, sequencers), and a description of what the performance controllers modulate. Only the
// root's text parameters change; nothing reaches the sound.
#include "presettree/ComplexMidiSynthPreset.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/Text.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/ModulationMatrix.h"
#include "presettree/ParameterKinds.h"
#include "presettree/ParameterMetadata.h"
#include "presettree/ParameterValueList.h"
#include "presettree/SynthModuleCollection.h"

namespace
{
// Lists take at most this much of one entry; the descriptions at most these lengths in all.
constexpr size_t kEntryChars = 1023;
constexpr size_t kModulationDescriptionChars = 4095;
constexpr size_t kDrumDescriptionChars = 2047;
constexpr int kMaxNameTokens = 7;
// Sizes the two flag arrays in AssignAutomaticAttributes as well as bounding its loops, so both
// have to change together.
constexpr int kMaxExaminedLayers = 16;

// An empty attribute adds nothing. AddCategoryCodeToName compares a category with a backslash in
// full, but one without a backslash only as the beginning of the preset's category.
struct SCategoryCode
{
    const char* code;
    const char* category;
    const char* attribute;
};

// Searched from the first row; several codes share a row's category.
const SCategoryCode kCategoryCodes[] = {
    {"ARP", "Synth Misc\\Melodic Sequences", "Arpeggiated"},
    {"AR", "Synth Misc\\Melodic Sequences", "Arpeggiated"},
    {"BAS", "Bass\\Synth", ""},
    {"BA", "Bass\\Synth", ""},
    {"BEL", "Mallet Instruments\\Bell", ""},
    {"BE", "Mallet Instruments\\Bell", ""},
    {"BRA", "Brass\\Synth", ""},
    {"BR", "Brass\\Synth", ""},
    {"CHD", "Synth Misc", "Chord"},
    {"CH", "Synth Misc", "Chord"},
    {"DRM", "Drums", ""},
    {"DR", "Drums", ""},
    {"GTR", "Guitar", ""},
    {"GT", "Guitar", ""},
    {"FX", "Synth Misc\\FX", ""},
    {"FXP", "Synth Misc\\FX", ""},
    {"SFX", "Synth Misc\\FX", ""},
    {"FLT", "Flute\\Synth", ""},
    {"FL", "Flute\\Synth", ""},
    {"KEY", "Piano/Keys", ""},
    {"KY", "Piano/Keys", ""},
    {"LED", "Synth Lead", ""},
    {"LD", "Synth Lead", ""},
    {"ORG", "Organ\\Synth", ""},
    {"OR", "Organ\\Synth", ""},
    {"PAD", "Synth Pad", ""},
    {"PA", "Synth Pad", ""},
    {"PNO", "Piano/Keys", ""},
    {"PN", "Piano/Keys", ""},
    {"PLK", "Synth Misc", "Stabs & Hits"},
    {"PL", "Synth Misc", "Stabs & Hits"},
    {"RED", "Reed Instruments\\Synth", ""},
    {"RD", "Reed Instruments\\Synth", ""},
    {"PRC", "Percussion", ""},
    {"PC", "Percussion", ""},
    {"STR", "Bowed Strings\\Synthetic", ""},
    {"ST", "Bowed Strings\\Synthetic", ""},
    {"SEQ", "Synth Misc\\Melodic Sequences", "Sequence/Loop"},
    {"SQ", "Synth Misc\\Melodic Sequences", "Sequence/Loop"},
    {"SYN", "Synth Lead", ""},
    {"SY", "Synth Lead", ""},
    {"VOC", "Vocal\\Synth Choir", ""},
    {"VO", "Vocal\\Synth Choir", ""},
};
static_assert(sizeof(kCategoryCodes) / sizeof(kCategoryCodes[0]) == 43, "one row per code");

// Tags an earlier pass may have written that this pass decides anew.
const char* const kRecomputedTags[] = {"Version 2.5", "VelmoraKT", "VelmoraRW", "Monophonic", "Legato",
                                       "Unison", "Additive", "Vector", "Wavetable", "Sampled",
                                       "Phase Mod", "Frequenchy Mod", "Ring Mod"};

// The rows of the codes in the first word of the name, in token order.
int FindNameCodes(const char* presetName, const SCategoryCode** rows)
{
    char name[64];
    StrCopy(name, presetName ? presetName : "", 63);
    // Only a first word ended by a blank can hold codes, so a name with no blank in its first 63
    // characters yields none. "BAS_SEQ Deep" splits into BAS and SEQ and gives their two rows in
    // that order.
    char* blank = std::strchr(name, ' ');
    if (!blank)
        return 0;
    *blank = 0;
    char* tokens[kMaxNameTokens + 1] = {};
    const int count = SplitString(name, '_', tokens, kMaxNameTokens + 1);
    int found = 0;
    for (int i = 0; i < count; ++i)
    {
        if (!tokens[i])
            continue;
        for (const SCategoryCode& row : kCategoryCodes)
        {
            // The match is exact, case included, so "bas" and "BASS" find no row.
            if (std::strcmp(tokens[i], row.code) == 0)
            {
                rows[found++] = &row;
                break;
            }
        }
    }
    return found;
}

// Appends at most `room` characters of text while the whole stays within `limit`.
void AppendBounded(std::string& out, const char* text, size_t limit)
{
    // Also keeps the subtraction below from wrapping round when the text is already longer than
    // the limit; such a text is left as it is. With 4090 characters present and a limit of 4095, 5
    // more fit.
    if (!text || out.size() >= limit)
        return;
    out.append(text, std::min(std::strlen(text), limit - out.size()));
}

// Shape 6 and numbers outside 0 to 7 have no tag and give null, which AddAttribute ignores.
const char* WaveShapeTag(int shape)
{
    static const char* const kTags[8] = {"Sine", "Triangle", "Square", "Saw", "Pulse", "Noisy", nullptr,
                                         "Sample-based"};
    return shape >= 0 && shape < 8 ? kTags[shape] : nullptr;
}

// Parameters of a node read by key; a missing one reads as off, zero and unconnected.
struct SNodeReader
{
    CChunkInstance* node;

    CParameter* Get(const char* key) const { return node ? node->FindParameter(key) : nullptr; }
    // Builds keys such as "t1". The index becomes one character, so k has to be a single digit.
    CParameter* Get(char letter, int k) const
    {
        char key[4] = {letter, char('0' + k), 0, 0};
        return Get(key);
    }
    int Step(const char* key) const
    {
        CParameter* p = Get(key);
        return p ? p->GetIntValue() : 0;
    }
    bool On(const char* key) const
    {
        CParameter* p = Get(key);
        return p && p->IsOn();
    }
    // The cast yields null both for a missing parameter and for one of a kind that takes no
    // modulation, so either reads as unmodulated.
    static bool Modulated(CParameter* p)
    {
        auto* m = dynamic_cast<CModulateableParameter*>(p);
        return m && m->GetModulationCount() > 0;
    }
    bool Modulated(const char* key) const { return Modulated(Get(key)); }
    bool Connected(const char* key) const
    {
        auto* port = dynamic_cast<CModulePortParameter*>(Get(key));
        return port && !port->GetConnectedModules().empty();
    }
};
}  // namespace

// ---- Lists ------------------------------------------------------------------------------------------

void CComplexMidiSynthPreset::AddCategory(const char* category)
{
    if (!category || !*category)
        return;
    std::string list = Text("PCT1");
    // Present anywhere in the list text counts ("Synth Misc" in "Synth Misc\FX%").
    if (list.find(category) != std::string::npos)
        return;
    // Each entry is closed with "%", as in "Bass\Synth%Drums%". Because the test above finds the
    // text anywhere, order matters: "Synth Misc" followed by "Synth Misc\FX" stores both, the
    // reverse order only the longer one.
    list.append(category, std::min(std::strlen(category), kEntryChars));
    list += "%";
    SetText("PCT1", list.c_str());
}

// Works like AddCategory, on the list in PATT. The empty attributes of kCategoryCodes and the null
// from WaveShapeTag end at the first test, so callers can pass them on unchecked.
void CComplexMidiSynthPreset::AddAttribute(const char* attribute)
{
    if (!attribute || !*attribute)
        return;
    std::string list = Text("PATT");
    if (list.find(attribute) != std::string::npos)
        return;
    list.append(attribute, std::min(std::strlen(attribute), kEntryChars));
    list += "%";
    SetText("PATT", list.c_str());
}

// Searches on until a match is bounded by "%" or an end of the list, removes that one entry and
// stops. Taking "Legato" out of "Layered%Legato%Saw%" erases 7 characters from position 8 and
// leaves "Layered%Saw%". Without a whole entry to remove, PATT is not written.
void CComplexMidiSynthPreset::RemoveAttribute(const char* attribute)
{
    if (!attribute || !*attribute)
        return;
    std::string list = Text("PATT");
    const size_t length = std::strlen(attribute);
    // Whole entries only: "Mono" must not cut into "Monophonic".
    for (size_t at = list.find(attribute); at != std::string::npos; at = list.find(attribute, at + 1))
    {
        const bool starts = at == 0 || list[at - 1] == '%';
        const bool ends = at + length == list.size() || list[at + length] == '%';
        if (!starts || !ends)
            continue;
        // The entry's "%" goes with it.
        list.erase(at, std::min(length + 1, list.size() - at));
        SetText("PATT", list.c_str());
        return;
    }
}

// ---- Name codes --------------------------------------------------------------------------------------

bool CComplexMidiSynthPreset::AssignCategoriesFromName()
{
    // AddCategory and AddAttribute drop what is already listed, so two codes of one category, or a
    // second run, add nothing twice.
    const SCategoryCode* rows[kMaxNameTokens] = {};
    const int count = FindNameCodes(Text("PNAM"), rows);
    for (int i = 0; i < count; ++i)
    {
        AddCategory(rows[i]->category);
        AddAttribute(rows[i]->attribute);
    }
    // True means a code was recognised, even when both lists already held its entries.
    return count > 0;
}

// Reads the texts and writes none. The result is true when the name carries no code yet and the
// first category in PCT1 corresponds to a row of kCategoryCodes.
bool CComplexMidiSynthPreset::AddCategoryCodeToName()
{
    const SCategoryCode* rows[kMaxNameTokens] = {};
    if (FindNameCodes(Text("PNAM"), rows) > 0)
        return false;
    char first[2048];
    StrCopy(first, Text("PCT1"), sizeof(first) - 1);
    if (char* end = std::strchr(first, '%'))
        *end = 0;
    const char* category = TrimText(first);
    if (!category || !*category)
        return false;
    const std::string attributes = Text("PATT");
    for (const SCategoryCode& row : kCategoryCodes)
    {
        // "Drums\Drum Pattern" equals no row but begins with the plain "Drums", so it is accepted.
        // "Bass\Acoustic" is not, since the table has that group only as "Bass\Synth", which has
        // to match in full.
        if (std::strchr(row.category, '\\'))
        {
            if (std::strcmp(category, row.category) == 0 &&
                (!*row.attribute || attributes.find(row.attribute) != std::string::npos))
                return true;
        }
        else if (StartsWithNoCase(category, row.category))
        {
            return true;
        }
    }
    return false;
}

// ---- Modulation descriptions -------------------------------------------------------------------------

int CComplexMidiSynthPreset::CountSourceModulations(int source, int layer)
{
    CChunkInstance* node = m_root;
    // Layer -1 searches the whole tree, another number only what lies below that layer. A layer
    // without a node gives 0.
    if (layer != -1)
        node = m_root->GetLayerNode(layer);
    CModMatrixChunkInstance* matrix = m_root->GetModMatrix();
    if (!node || !matrix)
        return 0;
    int count = 0;
    for (int i = 0; i < matrix->GetEntryCount(); ++i)
    {
        CModMatrixEntryChunkInstance* entry = matrix->GetEntry(i);
        CParameter* target = entry ? entry->GetTargetParameter() : nullptr;
        if (!target || !target->GetOwner() || !target->GetOwner()->IsDescendantOf(node))
            continue;
        const int s = entry->GetSourceNumber();
        // An entry counts once even when the source feeds it both ways. A via source counts only
        // beside a main source, that is, one numbered 0 or higher.
        if (s == source || (s >= 0 && entry->GetViaNumber() == source))
            ++count;
    }
    return count;
}

// Appends a block to the text already in PDES, so calls for several controllers follow one
// another. The limit covers the whole text, and a block that reaches it is cut off where it
// stands.
void CComplexMidiSynthPreset::AddModulationDescription(const char* heading, int source)
{
    std::string text = Text("PDES");
    AppendBounded(text, heading, kModulationDescriptionChars);
    AppendBounded(text, " modulates:\r\n", kModulationDescriptionChars);
    CModMatrixChunkInstance* matrix = m_root->GetModMatrix();
    CParameterMetadata* set = GetParameterMetadata("Velmora3");
    CParameterValueList* sources = set ? set->FindValueList("VoiceModulationSources") : nullptr;
    // The listing starts at entry 2 while CountSourceModulations counts from 0, so a controller
    // used only by the first two entries gets a heading with no lines under it.
    for (int i = 2; matrix && i < matrix->GetEntryCount(); ++i)
    {
        CModMatrixEntryChunkInstance* entry = matrix->GetEntry(i);
        CParameter* target = entry ? entry->GetTargetParameter() : nullptr;
        if (!target)
            continue;
        char name[32] = {};
        target->GetFullName(name, m_root, 31, ':', false);
        // The direct source is tested first, so an entry with the controller as both source and
        // via gives a single line.
        if (entry->GetSourceNumber() == source)
        {
            AppendBounded(text, entry->ModeParameter().GetIntValue() == 1 ? "(+) " : "(x) ",
                          kModulationDescriptionChars);
            AppendBounded(text, name, kModulationDescriptionChars);
            AppendBounded(text, "\r\n", kModulationDescriptionChars);
            continue;
        }
        const int via = entry->GetViaNumber();
        if (via < 0 || via != source)
            continue;
        // The via index comes from the preset: one beyond the source list has no name to give.
        const SValueListItem* item = sources ? sources->GetItem(via + 1) : nullptr;
        // Source number 0 sits at position 1 of the list, hence the via + 1 above. If the metadata
        // or its source list is missing, via entries are passed over as well.
        if (!item)
            continue;
        AppendBounded(text, name, kModulationDescriptionChars);
        AppendBounded(text, " (via) ", kModulationDescriptionChars);
        AppendBounded(text, item->displayText, kModulationDescriptionChars);
        AppendBounded(text, "\r\n", kModulationDescriptionChars);
    }
    AppendBounded(text, "\r\n", kModulationDescriptionChars);
    SetText("PDES", text.c_str());
}

// ---- Attributes from the content -----------------------------------------------------------------------

bool CComplexMidiSynthPreset::AssignAutomaticAttributes()
{
    // 1. Layers: which play, which are drum layers.
    const int layerCount = std::min(m_root->GetLayerCount(), kMaxExaminedLayers);
    bool active[kMaxExaminedLayers] = {};
    bool drum[kMaxExaminedLayers] = {};
    int activeCount = 0;
    int firstDrum = -1;
    for (int i = 0; i < layerCount; ++i)
    {
        CLayerChunkInstance* layer = m_root->GetLayerNode(i);
        if (!layer)
            continue;
        // A layer without a "bp" parameter reads as off and so counts as active. The drum flag
        // does not depend on this: an inactive layer can become firstDrum too.
        active[i] = !SNodeReader{layer}.On("bp");
        drum[i] = layer->GetSequencer() && SNodeReader{layer->GetSequencer()}.Step("md") == 3;
        activeCount += active[i];
        if (drum[i] && firstDrum < 0)
            firstDrum = i;
    }

    // 2. Tags this pass decides anew.
    for (const char* tag : kRecomputedTags)
        RemoveAttribute(tag);

    // 3.
    AddAttribute("Velmora 3");
    // A tag outside kRecomputedTags, such as this one, is only added by this pass, so it stays in
    // PATT from one run to the next. A tag that has to follow the current content must be listed
    // there as well.
    if (activeCount >= 2)
        AddAttribute("Layered");

    // 4. What each playing layer holds.
    for (int i = 0; i < layerCount; ++i)
    {
        CLayerChunkInstance* layer = m_root->GetLayerNode(i);
        if (!layer || !active[i])
            continue;
        const SNodeReader voice{layer};
        if (layer->GetArpeggiator() && !SNodeReader{layer->GetArpeggiator()}.On("bp"))
            AddAttribute("Arpeggiated");
        if (layer->GetSequencer() && !SNodeReader{layer->GetSequencer()}.On("bp"))
        {
            AddAttribute("Sequence/Loop");
            AddCategory(drum[i] ? "Drums\\Drum Pattern" : "Synth Misc\\Melodic Sequences");
        }
        if (voice.Step("vcun") > 0)
            AddAttribute("Unison");
        if (voice.On("plmd"))
        {
            AddAttribute("Monophonic");
            // "lega" matters only while "plmd" is on; otherwise its value adds no tag.
            if (voice.Step("lega") == 2)
                AddAttribute("Legato");
        }
        CSynthModuleCollectionChunkInstance* modules = layer->GetModules();
        for (int m = 0; modules && m < modules->GetChildCount(); ++m)
        {
            CChunkInstance* node = modules->GetChildAt(m);
            if (!node)
                continue;
            CParameter* enable = node->GetEnableParameter();
            // A module is passed over when this parameter is on. One that has no such parameter is
            // examined.
            if (enable && enable->IsOn())
                continue;
            const SNodeReader osc{node};
            const int type = node->GetChunkType();
            auto inputs = [&]() {
                if (osc.Connected("in1"))
                    AddAttribute("FM");
                // A missing "vt" reads as 0, so an oscillator without it also gets the tag from a
                // connected second input.
                if (osc.Connected("in2") && osc.Step("vt") == 0)
                    AddAttribute("Ring Mod");
            };
            // Shape tag and PWM of one wave (t, g, p parameters of index k).
            auto wave = [&](int k) {
                CParameter* t = osc.Get('t', k);
                CParameter* g = osc.Get('g', k);
                const int shape = t ? t->GetIntValue() : 0;
                const int kind = g ? g->GetIntValue() : 0;
                // Shape 4 is "Pulse" in WaveShapeTag. With its p parameter modulated it gives
                // "PWM" alone, otherwise "Pulse" alone. Shape 3 with kind 14 and p modulated gives
                // both "PWM" and "Saw".
                const bool pwm = SNodeReader::Modulated(osc.Get('p', k)) && (shape == 4 || kind == 14 || kind == 15);
                if (pwm)
                    AddAttribute("PWM");
                if (shape != 4 || !pwm)
                    AddAttribute(WaveShapeTag(shape));
            };
            auto partials = [&](int count) {
                for (int k = 1; k <= count; ++k)
                {
                    CParameter* level = osc.Get('v', k);
                    // A partial counts from level 128 upward: 127 adds no tag, and neither does a
                    // partial without a level parameter.
                    if (level && level->GetValue() >= 128)
                        wave(k);
                }
            };
            switch (type)
            {
            case CT_BASIC_OSCILLATOR:
            {
                inputs();
                if (osc.Step("nv") >= 4)
                    AddAttribute("SuperSaw");
                const int kind = osc.Step("g1");
                // Kinds 9 to 13 bring the tag even when "sn" is off.
                if (osc.On("sn") || (kind >= 9 && kind <= 13))
                    AddAttribute("HardSync");
                wave(1);
                break;
            }
            case CT_ADDITIVE_OSCILLATOR:
            case CT_VECTOR_OSCILLATOR:
                AddAttribute(type == CT_ADDITIVE_OSCILLATOR ? "Additive" : "Vector");
                inputs();
                if (osc.On("sn"))
                    AddAttribute("HardSync");
                // The count decides which keys are read: v1 to v8 for the additive kind, v1 to v4
                // for the vector kind.
                partials(type == CT_ADDITIVE_OSCILLATOR ? 8 : 4);
                break;
            case CT_WAVETABLE_OSCILLATOR:
                inputs();
                if (osc.Step("nv") >= 4)
                    AddAttribute("SuperSaw");
                // The tag depends on modulation, so an oscillator of this type with an unmodulated
                // "wi" does not add it.
                if (osc.Modulated("wi"))
                    AddAttribute("Wavetable");
                break;
            case CT_VA_OSCILLATOR:
                AddAttribute("Analog");
                inputs();
                if (osc.On("sn"))
                    AddAttribute("HardSync");
                if (osc.Step("nv") >= 4)
                    AddAttribute("SuperSaw");
                // Modulation of either parameter is enough. As wave is not called for this type,
                // it adds no shape tag.
                if (osc.Modulated("p1") || osc.Modulated("wi"))
                    AddAttribute("PWM");
                break;
            default:
                break;
            }
        }
    }

    // 5. A description the user wrote stays.
    const bool describe = !*Text("PDES");

    // One drum layer is enough to leave out the controller tags for the whole preset; its patterns
    // are described instead.
    if (firstDrum < 0)
    {
        // 6. Performance controllers.
        struct SController
        {
            int source;
            const char* tag;
            const char* heading;
        };
        // The row order is also the order of the blocks in the description. The tag goes to PATT,
        // the heading to PDES.
        static const SController kControllers[] = {{2, "ModWheel", "Mod Wheel"},
                                                   {1, "Pitch Wheel", "Pitch Wheel"},
                                                   {0, "Aftertouch", "Channel Aftertouch"},
                                                   {26, "Velocity Mod", "Velocity "}};
        for (const SController& c : kControllers)
        {
            if (CountSourceModulations(c.source, -1) <= 0)
                continue;
            AddAttribute(c.tag);
            // The flag was read once before the loop because the first description fills PDES;
            // testing the text again here would silence the controllers that follow. A description
            // generated by an earlier run also counts as present and is not renewed.
            if (describe)
                AddModulationDescription(c.heading, c.source);
        }
    }
    else if (describe)
    {
        // 7. The drum layer's patterns and their note ranges.
        std::string text = "This preset has drum parts with the following sequences:\n\n";
        // Needs no null tests, since firstDrum is set only for a layer that exists and has a
        // sequencer.
        CChunkInstance* sequencer = m_root->GetLayerNode(firstDrum)->GetSequencer();
        CChunkInstance* patterns = GetSequencerPatterns(sequencer);
        for (int p = 0; patterns && p < patterns->GetChildCount(); ++p)
        {
            const SNodeReader pattern{patterns->GetChild(p)};
            if (!pattern.node)
                continue;
            const int start = pattern.Step("sn");
            const int end = pattern.Step("en");
            char note[20] = {};
            NoteNumberToName(start, note, 16);
            AppendBounded(text, note, kDrumDescriptionChars);
            // An end equal to or below the start gives a single note, otherwise a range such as
            // "C1-D1: ". The start has to be appended before this point, because the same buffer
            // then receives the end.
            if (start < end)
            {
                NoteNumberToName(end, note, 16);
                AppendBounded(text, "-", kDrumDescriptionChars);
                AppendBounded(text, note, kDrumDescriptionChars);
            }
            AppendBounded(text, ": ", kDrumDescriptionChars);
            // A missing name, or a parameter of another kind under that key, leaves the line with
            // its notes only.
            auto* name = dynamic_cast<CStringParameter*>(pattern.Get("name"));
            AppendBounded(text, name ? name->GetText() : "", kDrumDescriptionChars);
            AppendBounded(text, "\n", kDrumDescriptionChars);
        }
        // Replacing the text loses nothing here, because describe means that PDES was empty.
        SetText("PDES", text.c_str());
    }

    // 8.
    return AutoAssignMacros();
}
