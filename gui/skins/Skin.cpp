/*
 * Reads a skin folder's XML into named entries and view layouts, and answers look-ups with lengths
 * scaled by the skin's percentage. Constructing a skin takes only its header, enough to list and
 * sort it; Load then parses the interface document, fills the five sections and builds the layouts
 * once. A section comes from its own file when that exists, else from the interface document.
 * Entries are owned by a vector and indexed by name hash, and reading one again updates it in
 * place, so pointers handed out stay valid across Reload. A scaled skin copies its header from its
 * base skin and takes its image sources from there too.
 */
#include "gui/skins/Skin.h"

#include "foundation/Files.h"
#include "foundation/Hash.h"
#include "foundation/Text.h"
#include "gui/skins/SkinList.h"
#include "gui/skins/SkinStyle.h"
#include "gui/skins/ViewTemplate.h"

#include <tinyxml2.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

using namespace VSTGUI;

namespace
{
// Shared by all skins: each Load overwrites it, so the values are those of whichever skin was
// loaded last.
CSkin::SDrawingFactors g_drawingFactors;

// Reads the leading integer of the attribute, so "12px" gives 12. A null element, a missing
// attribute or text that does not start with a number gives the fallback, which lets callers pass
// an element without checking it.
int32_t IntAttribute(const tinyxml2::XMLElement* e, const char* name, int32_t fallback)
{
    int value = fallback;
    if (const char* text = e ? e->Attribute(name) : nullptr)
        if (std::sscanf(text, "%d", &value) != 1)
            value = fallback;
    return value;
}

// Gives an empty text instead of null, so that the result can go straight into strcmp or StrCopy.
// The text belongs to the document and lives only as long as it does.
const char* TextAttribute(const tinyxml2::XMLElement* e, const char* name)
{
    const char* text = e ? e->Attribute(name) : nullptr;
    return text ? text : "";
}

// False when folder/name does not fit limit characters (out then holds a cut text to be refused).
bool JoinPath(char* out, int limit, const char* folder, const char* name)
{
    // limit counts characters without the terminator, so the callers' 512-byte buffers are passed
    // with 511.
    StrCopy(out, folder, limit);
    StrAppend(out, "/", limit);
    StrAppend(out, name, limit);
    return std::strlen(folder ? folder : "") + 1 + std::strlen(name ? name : "") <= size_t(limit);
}

// A skin's XML file is a few hundred kilobytes; a larger one, or one that is no regular file, is
// not read.
constexpr int64_t kMaxSkinFileBytes = int64_t(16) << 20;

// Gives a document only when it parsed and has a root element, so callers may use RootElement() of
// a non-null result without a check. A null path, an empty file and a failed read all give null.
std::unique_ptr<tinyxml2::XMLDocument> ParseFile(const char* path)
{
    auto doc = std::make_unique<tinyxml2::XMLDocument>();
    const int64_t size = path ? GetFileSizeBytes(path) : -1;
    if (size <= 0 || size > kMaxSkinFileBytes)
        return nullptr;
    char* bytes = nullptr;
    int64_t length = 0;
    if (!ReadWholeFile(path, &bytes, &length))
        return nullptr;
    // The length is checked again because the file may have changed since its size was asked.
    // Parse copies the text into the document, so the buffer can be deleted right after it.
    const bool ok = length <= kMaxSkinFileBytes && doc->Parse(bytes, size_t(length)) == tinyxml2::XML_SUCCESS &&
                    doc->RootElement();
    delete[] bytes;
    return ok ? std::move(doc) : nullptr;
}

// A file name that stays inside the skin folder: not absolute, never climbing with "..".
bool IsSafeImageName(const char* name)
{
    // The colon is refused anywhere in the name, which rules out Windows drive prefixes such as
    // "C:".
    if (!name || !*name || name[0] == '/' || name[0] == '\\' || std::strchr(name, ':'))
        return false;
    const char* p = name;
    while (*p)
    {
        const char* end = p;
        while (*end && *end != '/' && *end != '\\')
            ++end;
        // Only a whole path component of two dots is refused: "a/../b.png" fails, while "a..b.png"
        // passes.
        if (end - p == 2 && p[0] == '.' && p[1] == '.')
            return false;
        p = *end ? end + 1 : end;
    }
    return true;
}

// Size of a dialog's view tree: the first child element of the dialog named "Main Dialog" among
// the "CDialog" children, else of the first of them.
const tinyxml2::XMLElement* MainDialogRoot(const tinyxml2::XMLElement* interfaces)
{
    const tinyxml2::XMLElement* first = nullptr;
    for (auto* d = interfaces ? interfaces->FirstChildElement("CDialog") : nullptr; d;
         d = d->NextSiblingElement("CDialog"))
    {
        if (!first)
            first = d;
        // The named dialog ends the search even when it has no child element; the result is then
        // null and not the first dialog's child.
        if (std::strcmp(TextAttribute(d, "name"), "Main Dialog") == 0)
            return d->FirstChildElement();
    }
    return first ? first->FirstChildElement() : nullptr;
}

// The layout whose aspect is nearest 4:3, the larger area winning a near tie.
template <typename SizeOf>
int32_t ChooseByAspect(int32_t count, SizeOf sizeOf)
{
    // With a single layout there is nothing to compare, so its size is not even asked. -1 means
    // there is no layout at all.
    if (count < 2)
        return count > 0 ? 0 : -1;
    int32_t best = -1;
    double bestDifference = 1000.0;
    int64_t bestArea = 0;
    for (int32_t i = 0; i < count; ++i)
    {
        int32_t w = 0, h = 0;
        sizeOf(i, &w, &h);
        // A layout without a height has no aspect and would divide by zero.
        if (h <= 0)
            continue;
        const double difference = std::fabs(static_cast<double>(w) / h - 1.333);
        const int64_t area = static_cast<int64_t>(w) * h;
        // Differences within 0.001 count as equal, and then the area decides. 800x600 and 1024x768
        // both lie about 0.0003 from 1.333, so 1024x768 wins in either order; 1280x720 lies about
        // 0.445 away and loses to both.
        if (best < 0 || difference < bestDifference - 0.001 ||
            (std::fabs(difference - bestDifference) <= 0.001 && area > bestArea))
        {
            best = i;
            bestDifference = difference;
            bestArea = area;
        }
    }
    // When every layout was skipped for its height, the first is taken, so a count above zero
    // always yields a valid index.
    return best < 0 ? 0 : best;
}
}  // namespace

// ---- Entries

float SSkinMacro::GetValue(bool scaled) const
{
    // An entry without a skin counts as unscaled.
    const int32_t p = skin ? skin->GetScalePercent() : 100;
    if (!scaled || p == 100 || value <= 0)
        return value;
    // Scaled values are rounded to half steps and never drop below 1. At 150 percent a value of 3
    // gives floor(9.49) / 2 = 4.5; at 125 percent 5 gives floor(12.99) / 2 = 6, as 0.49 sends an
    // exact quarter down. Zero and negative values were returned unscaled above.
    return std::max(1.f, std::floor(2.f * value * p * 0.01f + 0.49f) / 2.f);
}

int32_t SSkinMacro::GetInt(bool scaled) const
{
    const float v = GetValue(scaled);
    // Converting a float outside the int range is undefined, so such values are clamped first. The
    // test is written as a negation so that NaN, which fails every comparison, also lands here and
    // gives 0.
    if (!(v > -2147483520.f && v < 2147483520.f))
        return v > 0 ? INT32_MAX : v < 0 ? INT32_MIN : 0;
    // Truncates towards zero: a macro scaled to 4.5 gives 4.
    return static_cast<int32_t>(v);
}

float GetSkinMacroValue(const SSkinMacro* macro, float defaultValue, bool scaled)
{
    // The default is returned as it is, even when scaled is set; a caller that needs a scaled
    // default has to scale it beforehand.
    return macro ? macro->GetValue(scaled) : defaultValue;
}

int32_t GetSkinMacroInt(const SSkinMacro* macro, int32_t defaultValue, bool scaled)
{
    return macro ? macro->GetInt(scaled) : defaultValue;
}

int32_t SSkinFont::GetSize(bool scaled) const
{
    const int32_t p = skin ? skin->GetScalePercent() : 100;
    if (!scaled || p == 100 || size <= 0)
        return size;
    // Scaled fonts do not go below 8: size 10 at 75 percent gives (750 + 49) / 100 = 7 and is
    // raised to 8. An exact half goes down, so 11 at 150 percent gives 16. At 100 percent a
    // smaller declared size is kept.
    return static_cast<int32_t>(std::max<int64_t>(8, (int64_t(size) * p + 49) / 100));
}

SSkinImage::~SSkinImage()
{
    SetImageList(nullptr);
}

// Takes a reference of its own, so the caller keeps and must still release the one it holds. Null
// just drops the current list.
void SSkinImage::SetImageList(CMyImageList* list)
{
    // The new list is remembered before the old one is forgotten; if both are the same list, the
    // other order could free it in between.
    if (list)
        list->remember();
    if (imageList)
        imageList->forget();
    imageList = list;
}

// ---- Layouts

CSkinLayout::CSkinLayout(CSkin* skin, const tinyxml2::XMLElement* element) : m_skin(skin)
{
    // Three element shapes are accepted: a "Layout" with its own name and an "Interfaces" child, a
    // bare "Interfaces", and any other element, whose first child becomes the view tree of a
    // single dialog. A null element leaves an empty layout of size 0.
    if (!element)
        return;
    if (std::strcmp(element->Name(), "Layout") == 0)
    {
        StrCopy(m_name, element->Attribute("name") ? element->Attribute("name") : "Default", 63);
        // The query leaves m_desktop untouched, and so false, when the attribute is missing or is
        // no boolean.
        element->QueryBoolAttribute("isDesktopSkin", &m_desktop);
        ReadTemplates(element->FirstChildElement("Interfaces"));
    }
    else if (std::strcmp(element->Name(), "Interfaces") == 0)
        ReadTemplates(element);
    else if (const tinyxml2::XMLElement* root = element->FirstChildElement())
    {
        // This form has no dialog name in the file, so the dialog is registered as "Main Dialog"
        // and FindDialog works the same for all three shapes.
        auto dialog = std::make_unique<CViewTemplateImpl>(this, "Main Dialog", "Master", root);
        m_width = dialog->GetWidthInt();
        m_height = dialog->GetHeightInt();
        m_dialogMap[HashString("Main Dialog")] = dialog.get();
        m_dialogs.push_back(std::move(dialog));
    }
}

// Defined here because the owning vectors need the complete CViewTemplateImpl to delete it, and
// the header only declares that class.
CSkinLayout::~CSkinLayout() = default;

// Sorts each child into templates ("CTemplate") or dialogs (everything else) and takes the
// layout's size from the one named "Main Dialog".
void CSkinLayout::ReadTemplates(const tinyxml2::XMLElement* interfaces)
{
    for (auto* e = interfaces ? interfaces->FirstChildElement() : nullptr; e; e = e->NextSiblingElement())
    {
        const bool reusable = std::strcmp(e->Name(), "CTemplate") == 0;
        auto t = std::make_unique<CViewTemplateImpl>(this, e, reusable);
        if (std::strcmp(t->GetName(), "Main Dialog") == 0)
        {
            m_width = t->GetWidthInt();
            m_height = t->GetHeightInt();
        }
        auto& map = reusable ? m_templateMap : m_dialogMap;
        // The raw pointer is taken before ownership moves into the vector; the object itself does
        // not move, so the map entry stays good. When a name repeats, the map finds the later one
        // while both remain reachable by index.
        map[HashString(t->GetName())] = t.get();
        (reusable ? m_templates : m_dialogs).push_back(std::move(t));
    }
    // Without a size from a "Main Dialog", the first dialog in file order gives it.
    if (m_width == 0 && m_height == 0 && !m_dialogs.empty())
    {
        m_width = m_dialogs.front()->GetWidthInt();
        m_height = m_dialogs.front()->GetHeightInt();
    }
}

CViewTemplateImpl* CSkinLayout::FindDialog(const char* name) const
{
    if (!name)
        return nullptr;
    auto it = m_dialogMap.find(HashString(name));
    return it == m_dialogMap.end() ? nullptr : it->second;
}

CViewTemplateImpl* CSkinLayout::FindTemplate(const char* name) const
{
    if (!name || !*name)
        return nullptr;
    auto it = m_templateMap.find(HashString(name));
    return it == m_templateMap.end() ? nullptr : it->second;
}

CViewTemplateImpl* CSkinLayout::GetDialog(int32_t index) const
{
    return index >= 0 && index < GetDialogCount() ? m_dialogs[size_t(index)].get() : nullptr;
}

CViewTemplateImpl* CSkinLayout::GetTemplate(int32_t index) const
{
    return index >= 0 && index < GetTemplateCount() ? m_templates[size_t(index)].get() : nullptr;
}

// ---- Skin

CSkin::CSkin(CSkinList* list, const char* folder, bool confined) : m_list(list), m_confined(confined)
{
    // ReadHeader calls MayOpen, so m_confined must already be set, as the initialiser list does.
    ReadHeader(folder);
}

bool CSkin::MayOpen(const char* path) const
{
    // The folder is the reference for the test, so m_folder has to be filled before a confined
    // skin opens anything.
    return !m_confined || IsPathInside(m_folder, path);
}

CSkin::CSkin(CSkin* base, int32_t percent) : m_list(base ? base->m_list : nullptr), m_base(base), m_percent(percent)
{
    // Only the header is taken over here. Colours, fonts, layouts and the rest are read by this
    // skin's own Load, at its own percentage.
    if (!base)
    {
        ReadHeader("");
        return;
    }
    // The base read the file: its header at this scale, without parsing the file again.
    m_confined = base->m_confined;
    std::memcpy(m_folder, base->m_folder, sizeof(m_folder));
    std::memcpy(m_interfaceFile, base->m_interfaceFile, sizeof(m_interfaceFile));
    std::memcpy(m_name, base->m_name, sizeof(m_name));
    std::memcpy(m_author, base->m_author, sizeof(m_author));
    std::memcpy(m_description, base->m_description, sizeof(m_description));
    std::memcpy(m_presetName, base->m_presetName, sizeof(m_presetName));
    m_version = base->m_version;
    if (m_percent == 100)
        StrCopy(m_displayName, m_name, 63);
    else
        std::snprintf(m_displayName, sizeof(m_displayName), "%s-%d%%", m_name, m_percent);
    // Same arithmetic as in GetInterfaceSize, so the window size matches what the file would give:
    // 801 at 150 percent becomes (120150 + 49) / 100 = 1201.
    auto scale = [this](int32_t v) {
        if (m_percent == 100 || v <= 0)
            return v;
        return std::max<int32_t>(0, static_cast<int32_t>((int64_t(v) * m_percent + 49) / 100));
    };
    // The percentage is applied to the base's own window size, so it is relative to the file's
    // lengths only when the base stands at 100 percent.
    m_windowWidth = scale(base->m_windowWidth);
    m_windowHeight = scale(base->m_windowHeight);
}

CSkin::~CSkin()
{
    // Templates and styles point at entries; the layouts go first, the entries after them.
    m_layouts.clear();
    m_styles.entries.clear();
}

// Orders by name, byte by byte, and then by percentage, so the scaled versions of a skin follow
// each other from small to large. The other object must be a CSkin, as the cast does not check it.
int CSkin::Compare(const CSortable* other) const
{
    const auto* o = static_cast<const CSkin*>(other);
    if (int c = std::strcmp(m_name, o->m_name))
        return c;
    return m_percent - o->m_percent;
}

// The minimum holds only for values that are really scaled: 1 at 50 percent gives (50 + 49) / 100
// = 0 and is raised to a minimum of 1, but at 100 percent, or for zero and negative values, v
// comes back unchanged even if it is below the minimum. With rounding 3 at 125 percent gives 4,
// without it 3.
int32_t CSkin::ScaleInt(int32_t v, bool rounding, int32_t minimum) const
{
    if (m_percent == 100 || v <= 0)
        return v;
    const int64_t scaled = rounding ? (int64_t(v) * m_percent + 49) / 100 : int64_t(v) * m_percent / 100;
    return std::max<int32_t>(static_cast<int32_t>(scaled), minimum);
}

// Unlike ScaleInt this scales negative values too and has no minimum, because a position may lie
// left of or above its origin: -10 at 150 percent without rounding gives -15.
int32_t CSkin::ScaleCoordinate(int32_t v, bool rounding) const
{
    if (m_percent == 100)
        return v;
    return static_cast<int32_t>(rounding ? (int64_t(v) * m_percent + 49) / 100 : int64_t(v) * m_percent / 100);
}

float CSkin::ScaleFloat(float v, bool rounding, float minimum) const
{
    // Written as a negation so that NaN is returned untouched along with zero and negative values.
    if (m_percent == 100 || !(v > 0))
        return v;
    float x = v * m_percent * 0.01f;
    // Rounds to half steps like SSkinMacro::GetValue: 2.3 at 150 percent is 3.45, which becomes
    // floor(7.39) / 2 = 3.5.
    if (rounding)
        x = std::floor(2.f * x + 0.49f) / 2.f;
    return std::max(x, minimum);
}

void CSkin::GetInterfaceSize(const tinyxml2::XMLElement* e, int32_t* width, int32_t* height) const
{
    auto scale = [this](int32_t v) {
        if (m_percent == 100 || v <= 0)
            return v;
        return std::max<int32_t>(0, static_cast<int32_t>((int64_t(v) * m_percent + 49) / 100));
    };
    // The edges are subtracted in 64 bits and clamped, since two int attributes from a file can
    // lie further apart than an int32_t holds. A null element or missing edges count as 0.
    auto difference = [e](const char* a, const char* b) {
        return static_cast<int32_t>(
            std::clamp<int64_t>(int64_t(IntAttribute(e, a, 0)) - IntAttribute(e, b, 0), INT32_MIN, INT32_MAX));
    };
    *width = scale(difference("right", "left"));
    *height = scale(difference("bottom", "top"));
}

void CSkin::GetWindowSize(int* width, int* height) const
{
    *width = m_windowWidth;
    *height = m_windowHeight;
}

// Fills the header fields from a document that is dropped on return, which is why every text is
// copied. If the file cannot be opened or parsed, the texts are empty, the window size is 0 and
// the version is 21.
void CSkin::ReadHeader(const char* folder)
{
    StrCopy(m_folder, folder ? folder : "", 511);
    JoinPath(m_interfaceFile, 511, m_folder, "interface.xml");
    m_name[0] = m_author[0] = m_description[0] = m_presetName[0] = 0;
    m_windowWidth = m_windowHeight = 0;
    // m_folder was set above, as MayOpen measures the path against it.
    auto doc = MayOpen(m_interfaceFile) ? ParseFile(m_interfaceFile) : nullptr;
    const tinyxml2::XMLElement* root = doc ? doc->RootElement() : nullptr;
    StrCopy(m_name, TextAttribute(root, "name"), 63);
    StrCopy(m_author, TextAttribute(root, "author"), 63);
    StrCopy(m_description, TextAttribute(root, "shortdescription"), 255);
    StrCopy(m_presetName, TextAttribute(root, "presetname"), 63);
    // Packs both numbers into one: major 3 and minor 0 give 30, and missing attributes give 10 * 2
    // + 1 = 21.
    m_version = 10 * IntAttribute(root, "versionMajor", 2) + IntAttribute(root, "versionMinor", 1);
    if (m_percent == 100)
        StrCopy(m_displayName, m_name, 63);
    else
        std::snprintf(m_displayName, sizeof(m_displayName), "%s-%d%%", m_name, m_percent);
    if (!root)
        return;
    // The three forms are tried in the same order as in Load, so the size announced here belongs
    // to the form that Load will build.
    if (auto* single = root->FirstChildElement("Interface"))
        GetInterfaceSize(single->FirstChildElement(), &m_windowWidth, &m_windowHeight);
    else if (auto* interfaces = root->FirstChildElement("Interfaces"))
    {
        if (auto* main = MainDialogRoot(interfaces))
            GetInterfaceSize(main, &m_windowWidth, &m_windowHeight);
    }
    else if (auto* layouts = root->FirstChildElement("Layouts"))
    {
        std::vector<std::pair<int32_t, int32_t>> sizes;
        int32_t desktop = -1;
        for (auto* l = layouts->FirstChildElement(); l; l = l->NextSiblingElement())
        {
            int32_t w = 0, h = 0;
            if (auto* main = MainDialogRoot(l->FirstChildElement()))
                GetInterfaceSize(main, &w, &h);
            bool isDesktop = false;
            l->QueryBoolAttribute("isDesktopSkin", &isDesktop);
            // The first layout marked as desktop wins, as in Load; later marks are ignored.
            if (isDesktop && desktop < 0)
                desktop = static_cast<int32_t>(sizes.size());
            sizes.emplace_back(w, h);
        }
        // Without a desktop layout the choice falls to the same rule that ChooseLayout uses on the
        // loaded layouts.
        if (desktop < 0)
            desktop = ChooseByAspect(static_cast<int32_t>(sizes.size()), [&](int32_t i, int32_t* w, int32_t* h) {
                *w = sizes[size_t(i)].first;
                *h = sizes[size_t(i)].second;
            });
        // Still negative only when the "Layouts" element has no children; the window size then
        // stays 0.
        if (desktop >= 0)
        {
            m_windowWidth = sizes[size_t(desktop)].first;
            m_windowHeight = sizes[size_t(desktop)].second;
        }
    }
}

const tinyxml2::XMLElement* CSkin::SectionRoot(const char* path, const char* section,
                                               std::unique_ptr<tinyxml2::XMLDocument>& file) const
{
    // The returned element lives inside a document: the one placed in file, which the caller must
    // hold while it walks the section, or m_interface. An own file that exists but cannot be
    // opened or parsed gives null; the interface document is not used in its place.
    if (path && FileExists(path))
    {
        file = MayOpen(path) ? ParseFile(path) : nullptr;
        return file ? file->RootElement()->FirstChildElement(section) : nullptr;
    }
    return m_interface && m_interface->RootElement() ? m_interface->RootElement()->FirstChildElement(section)
                                                      : nullptr;
}

// Returns whether the section was found, not whether it held entries. Passing the element makes
// FindColor create the entry or overwrite it in place, so a reload changes colours under pointers
// already handed out; entries no longer in the file stay. The other section readers work the same
// way.
bool CSkin::ReadColors(const char* path)
{
    std::unique_ptr<tinyxml2::XMLDocument> file;
    const tinyxml2::XMLElement* s = SectionRoot(path, "NamedColors", file);
    for (auto* e = s ? s->FirstChildElement() : nullptr; e; e = e->NextSiblingElement())
        if (e->Attribute("name"))
            FindColor(e->Attribute("name"), e);
    return s != nullptr;
}

bool CSkin::ReadMacros(const char* path)
{
    std::unique_ptr<tinyxml2::XMLDocument> file;
    const tinyxml2::XMLElement* s = SectionRoot(path, "MacroVariables", file);
    for (auto* e = s ? s->FirstChildElement() : nullptr; e; e = e->NextSiblingElement())
        if (e->Attribute("name"))
            FindMacro(e->Attribute("name"), e);
    return s != nullptr;
}

bool CSkin::ReadFonts(const char* path)
{
    std::unique_ptr<tinyxml2::XMLDocument> file;
    const tinyxml2::XMLElement* s = SectionRoot(path, "NamedFonts", file);
    for (auto* e = s ? s->FirstChildElement() : nullptr; e; e = e->NextSiblingElement())
        if (e->Attribute("name"))
            FindFont(e->Attribute("name"), e);
    return s != nullptr;
}

bool CSkin::ReadImages(const char* path)
{
    std::unique_ptr<tinyxml2::XMLDocument> file;
    const tinyxml2::XMLElement* s = SectionRoot(path, "Images", file);
    for (auto* e = s ? s->FirstChildElement() : nullptr; e; e = e->NextSiblingElement())
        if (e->Attribute("index"))
            FindImageEntry(e->Attribute("index"), e);
    return s != nullptr;
}

bool CSkin::ReadStyles(const char* path)
{
    std::unique_ptr<tinyxml2::XMLDocument> file;
    const tinyxml2::XMLElement* s = SectionRoot(path, "Styles", file);
    for (auto* e = s ? s->FirstChildElement() : nullptr; e; e = e->NextSiblingElement())
    {
        const char* name = e->Attribute("name");
        if (!name)
            continue;
        // Each style is registered twice, under its name with factor 1 and under the name plus
        // ".2" with factor 2: "Knob" is found as "Knob" and as "Knob.2".
        char doubled[64];
        StrCopy(doubled, name, 63);
        StrAppend(doubled, ".2", 63);
        FindStyle(name, e, 1);
        FindStyle(doubled, e, 2);
    }
    return s != nullptr;
}

SSkinColor* CSkin::FindColor(const char* name, const tinyxml2::XMLElement* element)
{
    if (!name)
        return nullptr;
    uint8_t rgba[4] = {};
    // A look-up first tries the name as a colour literal, and only then as a named colour. When
    // reading a section the element is given and the name is always taken as a name.
    if (!element && ParseColor(name, rgba))
    {
        // The four bytes packed into one key: 255, 128, 0, 255 gives 0xFF8000FF. Different
        // spellings of one colour therefore share an entry, whose address stays fixed as the map
        // owns it by pointer.
        const uint32_t key = uint32_t(rgba[0]) << 24 | uint32_t(rgba[1]) << 16 | uint32_t(rgba[2]) << 8 | rgba[3];
        auto& slot = m_customColors[key];
        if (!slot)
        {
            slot = std::make_unique<SSkinColor>();
            slot->red = rgba[0];
            slot->green = rgba[1];
            slot->blue = rgba[2];
            slot->alpha = rgba[3];
            StrCopy(slot->name, "Custom Color", 63);
        }
        return slot.get();
    }
    const uint32_t key = HashStringNoCase(name);
    auto it = m_colors.map.find(key);
    SSkinColor* entry = it == m_colors.map.end() ? nullptr : it->second;
    if (!element)
        return entry;
    if (!entry)
    {
        // The vector owns the entry through a pointer, so growing it does not move entries that
        // the map or a view refers to.
        m_colors.entries.push_back(std::make_unique<SSkinColor>());
        entry = m_colors.entries.back().get();
        m_colors.map[key] = entry;
    }
    StrCopy(entry->name, name, 63);
    uint8_t c[4] = {};
    const char* text = element->Attribute("color");
    // A missing or unreadable colour gives fully transparent black; the bytes are cleared again so
    // that nothing from a failed parse reaches the entry.
    if (!text || !ParseColor(text, c))
        c[0] = c[1] = c[2] = c[3] = 0;
    entry->red = c[0];
    entry->green = c[1];
    entry->blue = c[2];
    entry->alpha = c[3];
    return entry;
}

SSkinMacro* CSkin::FindMacro(const char* name, const tinyxml2::XMLElement* element)
{
    if (!name)
        return nullptr;
    const uint32_t key = HashStringNoCase(name);
    auto it = m_macros.map.find(key);
    SSkinMacro* entry = it == m_macros.map.end() ? nullptr : it->second;
    if (!element)
        return entry;
    if (!entry)
    {
        m_macros.entries.push_back(std::make_unique<SSkinMacro>());
        entry = m_macros.entries.back().get();
        m_macros.map[key] = entry;
    }
    // Only the stored text is cut to 31 characters; the key was made from the whole name, so
    // look-ups of longer names still match.
    StrCopy(entry->name, name, 31);
    // GetValue asks this skin for the percentage; the value itself is stored unscaled.
    entry->skin = this;
    // A missing or unreadable value counts as 1, not 0.
    entry->value = 1.f;
    if (const char* text = element->Attribute("value"))
        if (std::sscanf(text, "%f", &entry->value) != 1)
            entry->value = 1.f;
    return entry;
}

SSkinFont* CSkin::FindFont(const char* name, const tinyxml2::XMLElement* element)
{
    if (!name)
        return nullptr;
    const uint32_t key = HashStringNoCase(name);
    auto it = m_fonts.map.find(key);
    SSkinFont* entry = it == m_fonts.map.end() ? nullptr : it->second;
    if (!element)
        return entry;
    if (!entry)
    {
        m_fonts.entries.push_back(std::make_unique<SSkinFont>());
        entry = m_fonts.entries.back().get();
        m_fonts.map[key] = entry;
    }
    StrCopy(entry->name, name, 63);
    StrCopy(entry->family, TextAttribute(element, "fontFamily"), 63);
    // Kept as declared; GetSize applies the percentage when asked.
    entry->size = IntAttribute(element, "fontSize", 10);
    entry->styleBits = element->Attribute("fontStyle") ? GetFontStyleBits(element->Attribute("fontStyle")) : 0;
    entry->skin = this;
    return entry;
}

SSkinImage* CSkin::FindImageEntry(const char* index, const tinyxml2::XMLElement* element)
{
    if (!index)
        return nullptr;
    char key[128];
    // Cut to 127 characters before hashing, just as FindImage cuts the names it is given, so that
    // long names lead to the same key.
    StrCopy(key, index, 127);
    const uint32_t hash = HashStringNoCase(key);
    auto it = m_images.map.find(hash);
    SSkinImage* entry = it == m_images.map.end() ? nullptr : it->second;
    if (!element)
        return entry;
    if (!entry)
    {
        m_images.entries.push_back(std::make_unique<SSkinImage>());
        entry = m_images.entries.back().get();
        m_images.map[hash] = entry;
    }
    ReadImageEntry(entry, element);
    return entry;
}

// Fills the entry from its element and settles which files it stands for. An image list already
// attached is left alone, so reading the entry again does not replace pictures that were created
// before.
void CSkin::ReadImageEntry(SSkinImage* image, const tinyxml2::XMLElement* e)
{
    image->skin = this;
    image->folder = m_folder;
    image->imageCount = IntAttribute(e, "numberOfImages", 1);
    auto scale = [this](int32_t v) {
        return v > 0 && m_percent != 100 ? std::max<int32_t>(0, static_cast<int32_t>((int64_t(v) * m_percent + 49) / 100))
                                         : v;
    };
    image->width = scale(IntAttribute(e, "width", 0));
    image->height = scale(IntAttribute(e, "height", 0));
    // The declared sizes carry the scaled lengths, not the raw numbers of the file.
    image->declaredHeight = image->height;
    image->declaredWidth = image->width;
    image->hasHighResolution = false;
    image->highResolutionPath.clear();
    const char* name = e->Attribute("name");
    // User skins lie outside the installed content: a name may only reach into its own folder.
    if (!IsSafeImageName(name))
    {
        image->missing = true;
        image->path.clear();
        return;
    }
    // A path that does not fit names no image (cut, it could name another file).
    char path[512];
    if (!JoinPath(path, 511, m_folder, name))
    {
        image->missing = true;
        image->path.clear();
        return;
    }
    // Nor does a link in a user's skin that leads out of its folder.
    if (FileExists(path) && !MayOpen(path))
    {
        image->missing = true;
        image->path.clear();
        return;
    }
    // From here on the path is kept even when the file does not exist; only the missing flag tells
    // the difference.
    image->path = path;
    image->missing = !FileExists(path);
    if (image->missing)
        return;
    std::string stem = name;
    // A name without a point gets the companion's suffix on the whole name.
    if (const size_t dot = stem.rfind('.'); dot != std::string::npos)
        stem.resize(dot);
    char high[512];
    if (JoinPath(high, 511, m_folder, (stem + "@2x.png").c_str()) && FileExists(high) && MayOpen(high))
    {
        image->hasHighResolution = true;
        image->highResolutionPath = high;
    }
}

CSkinStyleImpl* CSkin::FindStyle(const char* name, const tinyxml2::XMLElement* element, int32_t factor)
{
    if (!name)
        return nullptr;
    const uint32_t key = HashStringNoCase(name);
    auto it = m_styles.map.find(key);
    CSkinStyleImpl* entry = it == m_styles.map.end() ? nullptr : it->second;
    if (!element)
        return entry;
    // An existing style is read again in place, so pointers to it survive a reload. The factor
    // counts only when the style is first created.
    if (entry)
        entry->Read(element);
    else
    {
        m_styles.entries.push_back(std::make_unique<CSkinStyleImpl>(this, element, factor));
        entry = m_styles.entries.back().get();
        m_styles.map[key] = entry;
    }
    return entry;
}

// Returns a borrowed list: the skin keeps the reference, so a caller that stores it beyond the
// skin's life must remember it. Null means that no entry or no source skin was found.
CMyImageList* CSkin::FindImage(const char* name, bool highResolution)
{
    if (!name)
        return nullptr;
    char key[128];
    StrCopy(key, name, 127);
    // Reduces a "Rendered_" name to the index inside it: "Rendered_knob_64" becomes "knob". The
    // cut is at the first underscore after the prefix. Names without the prefix keep their
    // underscores.
    if (std::strncmp(key, "Rendered_", 9) == 0)
    {
        // The ranges overlap, hence memmove; the extra byte carries the terminator along.
        std::memmove(key, key + 9, std::strlen(key + 9) + 1);
        if (char* end = std::strchr(key, '_'))
            *end = 0;
    }
    SSkinImage* entry = FindImageEntry(key);
    if (!entry)
        return nullptr;
    // The first list created successfully serves all later calls, so highResolution matters only
    // until then.
    if (entry->imageList)
        return entry->imageList;
    CSkin* source = this;
    // A scaled skin creates its list from the source skin's entry and passes its own percentage
    // along. Without a base the skin list is asked by name.
    if (m_percent != 100)
    {
        source = m_base;
        if (!source && m_list)
            source = m_list->FindSkin(m_name, 0, 0, 0);
        if (!source)
            return nullptr;
        // The base may so far have read only its header, and its image entries exist only after a
        // load. If it is loaded already, this does nothing.
        source->Load(m_frame);
    }
    SSkinImage* sourceEntry = source->FindImageEntry(key);
    if (!sourceEntry)
        return nullptr;
    auto* list = new CMyImageList(key, *sourceEntry, m_percent, highResolution, m_frame);
    if (list->GetFrameCount() >= 1)
    {
        // The entry takes its own reference, and the forget that follows drops the one from
        // creation, leaving the entry as the holder.
        entry->SetImageList(list);
        list->forget();
        return list;
    }
    // Not cached; kept with the skin so that whoever asked never holds a freed list.
    m_failedImages.push_back(SharedPointer<CMyImageList>::adopt(list));
    return list;
}

CFontRef CSkin::CreateFont(const char* family, int32_t size, int32_t styleBits) const
{
    // Names that stand for the kit's shared fonts; for these, size and styleBits are ignored. The
    // table holds the addresses of the font variables, so each call reads their current value.
    static const struct
    {
        const char* name;
        const CFontRef* font;
    } kStandard[] = {{"System Font", &kSystemFont},           {"Normal Font", &kNormalFont},
                     {"Normal Font Very Big", &kNormalFontVeryBig}, {"Normal Font Big", &kNormalFontBig},
                     {"Normal Font Small", &kNormalFontSmall},  {"Normal Font Smaller", &kNormalFontSmaller},
                     {"Normal Font Very Small", &kNormalFontVerySmall}, {"Symbol Font", &kSymbolFont}};
    // A null family falls under "Normal Font" and so gets the shared font, whatever size was
    // asked.
    const char* f = family ? family : "Normal Font";
    for (const auto& s : kStandard)
        if (std::strcmp(f, s.name) == 0)
        {
            (*s.font)->remember();
            // The shared font was remembered first, so the caller releases it exactly as it would
            // a newly created one.
            return *s.font;
        }
    return new CFontDesc(f, size, styleBits);
}

CFontRef CSkin::CreateNamedFont(const SSkinFont* font) const
{
    if (!font)
        return CreateFont("Normal Font", 10, 0);
    // The size is passed at this font's skin scale, so callers must not scale it again.
    return CreateFont(font->GetFamily(), font->GetSize(true), font->GetStyleBits());
}

// Matches one whole word, case included. A combination such as "Bold Italic" matches none and
// gives 0, the same as "Normal" or null.
int32_t CSkin::GetFontStyleBits(const char* word) const
{
    static const struct
    {
        const char* word;
        int32_t bits;
    } kWords[] = {{"Bold", 2}, {"Italic", 4}, {"Underline", 8}, {"Normal", 0}};
    for (const auto& w : kWords)
        if (word && std::strcmp(word, w.word) == 0)
            return w.bits;
    return 0;
}

// Only "Left" and "Right" are recognised, case included; every other word, and null, gives 1.
int32_t CSkin::GetTextAlignment(const char* word) const
{
    if (word && std::strcmp(word, "Left") == 0)
        return 0;
    if (word && std::strcmp(word, "Right") == 0)
        return 2;
    return 1;
}

CSkinLayout* CSkin::GetLayout(int32_t index) const
{
    return index >= 0 && index < GetLayoutCount() ? m_layouts[size_t(index)].get() : nullptr;
}

// Reaches only the layouts that exist now; those built later get their frame in Load.
void CSkin::SetFrame(CFrame* frame)
{
    m_frame = frame;
    for (auto& layout : m_layouts)
        layout->SetFrame(frame);
}

void CSkin::ChooseLayout()
{
    // A desktop layout picked during Load stays the choice. With no layouts the index remains -1,
    // and GetCurrentInterface then gives null.
    if (m_currentLayout >= 0)
        return;
    m_currentLayout = ChooseByAspect(GetLayoutCount(), [this](int32_t i, int32_t* w, int32_t* h) {
        *w = m_layouts[size_t(i)]->GetWidth();
        *h = m_layouts[size_t(i)]->GetHeight();
    });
}

const CSkin::SDrawingFactors& CSkin::GetDrawingFactors()
{
    return g_drawingFactors;
}

// Does its work once; later calls return at once, and their frame is ignored. Reload clears the
// flag to run it again.
void CSkin::Load(CFrame* frame)
{
    if (m_loaded)
        return;
    m_frame = frame;
    auto doc = MayOpen(m_interfaceFile) ? ParseFile(m_interfaceFile) : nullptr;
    // The raw pointer stays good after the move below, as only ownership changes hands. It must be
    // set before the sections are read, because SectionRoot falls back to it, and it is null when
    // the document could not be parsed.
    m_interface = doc.get();
    if (doc)
        m_documents.push_back(std::move(doc));
    char path[512];
    JoinPath(path, 511, m_folder, "colors.xml");
    ReadColors(path);
    JoinPath(path, 511, m_folder, "macros.xml");
    ReadMacros(path);
    JoinPath(path, 511, m_folder, "fonts.xml");
    ReadFonts(path);
    JoinPath(path, 511, m_folder, "images.xml");
    ReadImages(path);
    JoinPath(path, 511, m_folder, "styles.xml");
    ReadStyles(path);
    // Layouts and templates are those of the first load; they keep pointing into its document.
    if (!m_layoutsRead && m_interface)
    {
        // Set only once an interface document was there, so a skin whose first load found none can
        // still build its layouts on a later Reload.
        m_layoutsRead = true;
        const tinyxml2::XMLElement* root = m_interface->RootElement();
        if (auto* single = root->FirstChildElement("Interface"))
            m_layouts.push_back(std::make_unique<CSkinLayout>(this, single));
        else if (auto* interfaces = root->FirstChildElement("Interfaces"))
            m_layouts.push_back(std::make_unique<CSkinLayout>(this, interfaces));
        else if (auto* layouts = root->FirstChildElement("Layouts"))
            for (auto* l = layouts->FirstChildElement(); l; l = l->NextSiblingElement())
            {
                m_layouts.push_back(std::make_unique<CSkinLayout>(this, l));
                // The first desktop layout becomes current, and ChooseLayout below then leaves it
                // alone.
                if (m_currentLayout < 0 && m_layouts.back()->IsDesktop())
                    m_currentLayout = GetLayoutCount() - 1;
            }
        ChooseLayout();
        for (auto& layout : m_layouts)
            layout->SetFrame(frame);
    }
    auto factor = [this](const char* name, float fallback) {
        // These macros are percentages, not lengths, so they are read unscaled at any skin size:
        // 75 becomes 0.75. The macros must have been read before this point.
        const SSkinMacro* m = FindMacro(name);
        return (m ? m->GetValue(false) : fallback) / 100.f;
    };
    g_drawingFactors.modulationAlpha = factor("ModulationColorAlpha", 50.f);
    g_drawingFactors.modulationIntensity = factor("ModulationColorIntensity", 75.f);
    g_drawingFactors.gradientStartIntensity = factor("GraphGradientStartIntensity", 75.f);
    g_drawingFactors.gradientStartAlpha = factor("GraphGradientStartAlpha", 50.f);
    // Set even when files were missing or unreadable, so a failed skin is not parsed again at
    // every call.
    m_loaded = true;
}

// Reads the files again over the existing entries, with the frame of the last load or SetFrame.
// Layouts and templates are not rebuilt.
void CSkin::Reload()
{
    m_loaded = false;
    Load(m_frame);
}
