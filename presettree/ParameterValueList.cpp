/*
 * Turns a metadata element or a known list name into an ordered row of items, then serves lookups
 * and edits on it. An element marked dynamic goes to FillDynamic, which picks its entries by the
 * list's name and mostly asks the engine for them; other elements are read child by child. The
 * lookups return positions, not values, and GetItem turns a position into an item. Items are held
 * singly on the heap, so a pointer to one survives insertions beside it, but not its removal or a
 * refill.
 */
#include "presettree/ParameterValueList.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <tinyxml2.h>

#include "presettree/SynthServices.h"
#include "foundation/Hash.h"
#include "foundation/Lock.h"
#include "foundation/Platform.h"
#include "foundation/Text.h"

namespace
{
template <size_t N> void Copy(char (&dst)[N], const char* src, int limit = int(N) - 1)
{
    // Clips the limit to the array and leaves room for the terminator: asking for 63 in a char[16]
    // gives 15.
    StrCopy(dst, src, limit < int(N) - 1 ? limit : int(N) - 1);
}

const char* const kNoteNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
}  // namespace

CParameterValueList::CParameterValueList() = default;

// CopyFrom leaves out the index and the engine, so they are taken over here. It also marks its
// target dynamic, so a copy of a static list answers true to IsDynamic.
CParameterValueList::CParameterValueList(const CParameterValueList& other)
{
    CopyFrom(other);
    m_index = other.m_index;
    m_engine = other.m_engine;
}

CParameterValueList::CParameterValueList(const tinyxml2::XMLElement* element, IMetadataLists* engine)
    : m_engine(engine)
{
    m_dynamic = 0;
    if (!element)
        return;
    m_index = element->IntAttribute("index", 0);
    Copy(m_name, element->Attribute("id"), 63);
    const char* dynamic = element->Attribute("dynamic");
    if (dynamic && std::strcmp(dynamic, "true") == 0)
    {
        m_dynamic = 1;
        FillDynamic();
        // The note lists leave FillDynamic before its own Touch, so the time is set here for every
        // dynamic list.
        Touch();
        return;
    }
    int count = 0;
    for (const tinyxml2::XMLElement* c = element->FirstChildElement(); c; c = c->NextSiblingElement())
        ++count;
    // For the two voice lists the device class replaces the number of children: with 20 children
    // and class 3, SynthNumberOfVoices keeps the first 7. Other classes keep the number found.
    const int performanceClass = GetDevicePerformanceClass();
    if (std::strcmp(m_name, "SynthNumberOfVoices") == 0)
        count = performanceClass == 2 ? 15 : performanceClass == 3 ? 7 : count;
    else if (std::strcmp(m_name, "GlobalNumberOfVoices") == 0)
        count = performanceClass == 2 ? 16 : performanceClass == 3 ? 8 : count;
    AddEmptyItems(count);
    const tinyxml2::XMLElement* c = element->FirstChildElement();
    // Stops at whichever runs out first. If count exceeds the number of children, the surplus
    // items stay as AddEmptyItems made them, with value 0 and not visible.
    for (int i = 0; i < count && c; ++i, c = c->NextSiblingElement())
    {
        SValueListItem& item = *m_items[size_t(i)];
        const char* visible = c->Attribute("visible");
        item.visible = !(visible && std::strcmp(visible, "false") == 0);
        const char* id = c->Attribute("id");
        Copy(item.id, id, 15);
        // The hash covers the id as stored, cut to 15 characters, just as in InsertItem. An item
        // without an id gets 0.
        item.idHash = (id && *id) ? HashStringNoCase(item.id) : 0;
        item.value = c->IntAttribute("index", 0);
        item.multiViewIndex = c->IntAttribute("multiViewIndex", item.value);
        if (const char* text = c->Attribute("text"))
        {
            Copy(item.storedName, text);
            // A backslash and a percent sign divide the long text from the short one:
            // "Sawtooth\%Saw" gives the display text "Sawtooth" and the short text "Saw".
            // storedName keeps the undivided text, so an exact FindItemByText needs that form.
            const char* split = std::strstr(text, "\\%");
            if (split)
            {
                const int before = int(split - text);
                Copy(item.displayText, text, before < 31 ? before : 31);
                Copy(item.shortText, split + 2, 15);
            }
            else
            {
                Copy(item.displayText, text, 31);
            }
        }
        const char* separator = c->Attribute("separator");
        item.separator = separator && std::strcmp(separator, "true") == 0;
        Copy(item.menuGroup, c->Attribute("menu"), 31);
    }
    Touch();
}

void CParameterValueList::SetName(const char* name) { Copy(m_name, name, 63); }

void CParameterValueList::Touch() { m_changeTime = uint32_t(std::time(nullptr)); }

const SValueListItem* CParameterValueList::GetItem(int i) const
{
    return (i >= 0 && i < int(m_items.size())) ? m_items[size_t(i)].get() : nullptr;
}

SValueListItem* CParameterValueList::GetItem(int i)
{
    return (i >= 0 && i < int(m_items.size())) ? m_items[size_t(i)].get() : nullptr;
}

// Returns the position of the first match. With exact false the text need only begin a stored
// name, so an empty text matches item 0 of a filled list. A null text yields -1, not notFound.
int CParameterValueList::FindItemByText(const char* text, bool exact, int notFound) const
{
    if (!text)
        return -1;
    const size_t n = std::strlen(text);
    for (size_t i = 0; i < m_items.size(); ++i)
    {
        const char* stored = m_items[i]->storedName;
        if (exact ? std::strcmp(stored, text) == 0 : std::strncmp(stored, text, n) == 0)
            return int(i);
    }
    return notFound;
}

int CParameterValueList::FindItemById(uint32_t hash) const
{
    for (size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i]->idHash == hash)
            return int(i);
    return -1;
}

int CParameterValueList::FindItemByValue(int value) const
{
    for (size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i]->value == value)
            return int(i);
    return -1;
}

// A negative value means append, with the current count as the value. A value already in use
// pushes its holder and the items after it up by one: with values 0, 1, 2 and a new value 1, the
// old 1 and 2 become 2 and 3 and the new item lands at position 1.
void CParameterValueList::InsertItem(const char* text, const char* shortText, const char* menuGroup, const char* id,
                                     bool separator, int value, int multiViewIndex)
{
    auto item = std::make_unique<SValueListItem>();
    Copy(item->storedName, text, 31);
    Copy(item->displayText, text, 31);
    Copy(item->shortText, shortText, 31);
    Copy(item->menuGroup, menuGroup, 31);
    if (id)
    {
        Copy(item->id, id, 15);
        item->idHash = HashStringNoCase(item->id);
    }
    item->separator = separator;
    item->visible = true;
    const int count = int(m_items.size());
    item->value = value >= 0 ? value : count;
    item->multiViewIndex = multiViewIndex >= 0 ? multiViewIndex : (value >= 0 ? value : count);

    int at = -1;
    // The emptiness test has to stand before back(), which needs at least one item.
    if (value >= 0 && count > 0 && m_items.back()->value >= value)
        at = FindItemByValue(value);
    if (at >= 0)
    {
        for (int i = at; i < count; ++i)
        {
            m_items[size_t(i)]->value += 1;
            m_items[size_t(i)]->multiViewIndex += 1;
        }
        const int position = value < count ? value : count;
        m_items.insert(m_items.begin() + position, std::move(item));
    }
    else
    {
        m_items.push_back(std::move(item));
    }
    Touch();
}

// Closes the gap in the numbering: removing position 1 from values 0, 1, 2 turns the last value
// into 1. A position outside the list changes nothing, not even the time.
void CParameterValueList::RemoveItem(int position)
{
    if (position < 0 || position >= int(m_items.size()))
        return;
    m_items.erase(m_items.begin() + position);
    for (size_t i = size_t(position); i < m_items.size(); ++i)
    {
        m_items[i]->value -= 1;
        m_items[i]->multiViewIndex -= 1;
    }
    Touch();
}

void CParameterValueList::Clear() { m_items.clear(); }

void CParameterValueList::AddEmptyItems(int count)
{
    for (int i = 0; i < count; ++i)
        m_items.push_back(std::make_unique<SValueListItem>());
}

void CParameterValueList::CopyFrom(const CParameterValueList& other)
{
    // Without this test, copying a list onto itself would clear the items before they are read.
    if (&other == this)
        return;
    m_items.clear();
    for (const auto& item : other.m_items)
        m_items.push_back(std::make_unique<SValueListItem>(*item));
    Copy(m_name, other.m_name);
    m_dynamic = 1;
    Touch();
}

// The size includes the terminator, and what does not fit is cut off: "Sine" and "Saw" joined by a
// comma in 7 bytes give "Sine,S".
void CParameterValueList::JoinDisplayTexts(char* buffer, int size, char separator) const
{
    if (!buffer || size <= 0)
        return;
    buffer[0] = 0;
    int length = 0;
    for (size_t i = 0; i < m_items.size(); ++i)
    {
        if (i > 0)
        {
            if (length + 1 >= size)
                break;
            buffer[length++] = separator;
            buffer[length] = 0;
        }
        for (const char* t = m_items[i]->displayText; *t && length + 1 < size; ++t)
            buffer[length++] = *t;
        buffer[length] = 0;
    }
}

// The value is the position at the time of appending; multiViewIndex stays 0 and the id empty.
// Callers use the returned reference to set the separator afterwards.
SValueListItem& CParameterValueList::AppendPlain(const char* stored, const char* display, const char* shortText,
                                                 const char* menuGroup)
{
    auto item = std::make_unique<SValueListItem>();
    Copy(item->storedName, stored);
    Copy(item->displayText, display);
    Copy(item->shortText, shortText);
    Copy(item->menuGroup, menuGroup);
    item->visible = true;
    item->value = int(m_items.size());
    m_items.push_back(std::move(item));
    return *m_items.back();
}

// The octave is n / 12 plus the offset and the name is n % 12: with an offset of -2, note 61 gives
// octave 5 - 2 = 3 and entry 1, "C#3". A keyswitch list uses the bare offset for all its notes and
// has no menu groups.
void CParameterValueList::FillNotes(int count, bool dashFirst, bool keyswitch)
{
    const int startOctave = NoteOctaveOffset.load();
    for (int n = 0; n < count; ++n)
    {
        char octave[16];
        IntToText(keyswitch ? startOctave : startOctave + n / 12, octave, 10);
        char name[32];
        StrCopy(name, kNoteNames[n % 12], 31);
        StrAppend(name, octave, 31);
        char group[32] = "";
        if (!keyswitch)
        {
            StrCopy(group, "Octave ", 31);
            StrAppend(group, octave, 31);
        }
        // The dash takes the place of note 0 instead of preceding it, so item n keeps value n.
        if (dashFirst && n == 0)
            AppendPlain("--", "--", "--", "");
        else
            AppendPlain(name, name, name, group);
    }
}

// The name selects the entries, so the name and the engine must be set first. Without an engine
// the note lists and fixed first rows still appear. An unknown name leaves the list empty and its
// change time untouched.
void CParameterValueList::FillDynamic()
{
    m_items.clear();
    const IMetadataLists* e = m_engine;
    if (std::strcmp(m_name, "MidiNotes") == 0)
    {
        FillNotes(128, false, false);
        return;
    }
    if (std::strcmp(m_name, "MidiNotes2") == 0)
    {
        FillNotes(128, true, false);
        return;
    }
    if (std::strcmp(m_name, "KeyswitchNotes") == 0)
    {
        FillNotes(12, false, true);
        return;
    }
    const bool global = std::strcmp(m_name, "GlobalSkin") == 0;
    const bool globalScale = std::strcmp(m_name, "GlobalScale") == 0;
    const bool quantized = std::strcmp(m_name, "QuantizedPitch") == 0;
    if (std::strcmp(m_name, "DrumKit") == 0)
    {
        for (int i = 0; e && i < e->GetDrumMapCount(); ++i)
            AppendPlain(e->GetDrumMapName(i), e->GetDrumMapName(i), nullptr, nullptr);
    }
    else if (std::strcmp(m_name, "ProductTag") == 0)
    {
        AppendPlain("(Show all)", "(Show all)", nullptr, nullptr).separator = true;
        if (e)
            for (const std::string& tag : e->GetProductTags())
                AppendPlain(tag.c_str(), tag.c_str(), nullptr, nullptr);
    }
    else if (std::strcmp(m_name, "HissNoiseType") == 0)
    {
        for (int i = 0; e && i < e->GetNoiseDefinitionCount(); ++i)
            AppendPlain(e->GetNoiseDefinitionName(i), e->GetNoiseDefinitionName(i), nullptr, nullptr);
    }
    else if (global || std::strcmp(m_name, "PresetSkin") == 0)
    {
        if (global)
            AppendPlain("Preset", "Preset", nullptr, nullptr).separator = true;
        for (const SSkinListEntry& skin : e ? e->GetSkins() : std::vector<SSkinListEntry>())
        {
            char shortText[64];
            StrCopy(shortText, skin.name.c_str(), 63);
            // From " Skin" onward the short text is overwritten with the scale: "Dark Skin" with
            // factor 150 becomes "Dark-150%". The size passed is what remains of the buffer from
            // that point.
            if (char* at = std::strstr(shortText, " Skin"))
                std::snprintf(at, size_t(sizeof(shortText) - size_t(at - shortText)), "-%d%%", skin.scaleFactor);
            AppendPlain(skin.displayName.c_str(), skin.displayName.c_str(), shortText, skin.name.c_str());
        }
    }
    else if (globalScale || quantized || std::strcmp(m_name, "PresetScale") == 0)
    {
        if (globalScale)
            AppendPlain("Preset", "Preset", nullptr, nullptr).separator = true;
        if (quantized)
            AppendPlain("Off", "Off", nullptr, nullptr).separator = true;
        // After a fixed first row, scale i gets value i + 1; in PresetScale, which has no such
        // row, it gets value i.
        for (int i = 0; e && i < e->GetScaleCount(); ++i)
            AppendPlain(e->GetScaleName(i), e->GetScaleName(i), nullptr, e->GetScaleGroup(i));
    }
    else if (std::strcmp(m_name, "FormantTypes") == 0)
    {
        for (int i = 0; e && i < e->GetFormantCount(); ++i)
        {
            char text[32];
            StrCopy(text, e->GetFormantGroup(i), 31);
            StrAppend(text, " ", 31);
            StrAppend(text, e->GetFormantName(i), 31);
            AppendPlain(text, text, e->GetFormantName(i), e->GetFormantGroup(i));
        }
    }
    else
    {
        return;
    }
    Touch();
}
