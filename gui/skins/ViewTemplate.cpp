/*
 * Turns the XML tree of a dialog or template into views by looking up each element's name in a
 * table of creator functions. CreateRootView, InstantiateElement and CreatePopupDialog are the
 * ways in: each stores the preset and resolution, opens a build scope and raises m_building while
 * it works. CreateView handles one element and CreateChildren runs it over an element's children.
 * Builds open on one thread share one budget, and once that is spent CreateView returns null. The
 * Read methods turn attributes into scaled numbers, skin objects and preset nodes; a name that
 * finds nothing goes to the audit listener and the build carries on.
 */
#include "gui/skins/ViewTemplate.h"

#include "foundation/Hash.h"
#include "foundation/Log.h"
#include "foundation/Text.h"
#include "gui/framework/BaseEditor.h"
#include "gui/framework/ImageList.h"
#include "gui/skins/ElementCreators.h"
#include "gui/skins/Skin.h"
#include "gui/skins/SkinStyle.h"
#include "presettree/ChunkInstance.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterMetadata.h"

#include <tinyxml2.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

using namespace VSTGUI;

namespace
{
// Borrowed pointer, null when nobody listens. Whoever installs a listener must set null again
// before destroying it, because Audit calls through this pointer.
ISkinAuditListener* g_audit = nullptr;

// One build of a dialog or template and everything it places: templates can place templates
// that place templates, so a few kilobytes of skin XML could ask for millions of views. Builds
// run on the editor's thread; an inner build (a template placed by a view) joins the outer one.
struct SBuildBudget
{
    int32_t depth {0};    // open builds on this thread
    int32_t nesting {0};  // templates placed inside one another
    // Counts elements offered to the creator table, including those whose name is unknown or whose
    // creator returns null.
    int64_t views {0};
    bool stopped {false};
};
// The values outlive the build: only the next outermost scope on this thread clears them, so the
// count and the stopped flag can still be read afterwards.
thread_local SBuildBudget g_build;

// Marks one open build for as long as it lives. Being a destructor, the decrement also runs on
// early returns, so a refused template cannot leave depth raised and keep later builds from
// resetting the budget.
class CBuildScope
{
public:
    CBuildScope()
    {
        // The old depth decides: the outermost scope sees 0 and resets the budget, while one
        // opened inside it sees 1 or more and goes on counting. Resetting there too would give
        // every nested template a fresh allowance.
        if (g_build.depth++ == 0)
        {
            g_build.views = 0;
            g_build.nesting = 0;
            g_build.stopped = false;
        }
    }
    ~CBuildScope() { --g_build.depth; }
    CBuildScope(const CBuildScope&) = delete;
    CBuildScope& operator=(const CBuildScope&) = delete;
};

// The map is constructed on first use, so a registration made from another file's static
// initialiser still finds it ready.
std::map<uint32_t, SElementBuilder>& Builders()
{
    static std::map<uint32_t, SElementBuilder> builders;
    return builders;
}

// Filled once from the creator table and constant from then on. Keys are name hashes, so if two
// entries had the same hash the later one would win.
const std::map<uint32_t, CViewTemplateImpl::Creator>& Creators()
{
    static const std::map<uint32_t, CViewTemplateImpl::Creator> creators = [] {
        std::map<uint32_t, CViewTemplateImpl::Creator> map;
        for (const auto& entry : skincreators::GetCreatorTable())
            map[HashString(entry.name)] = entry.creator;
        return map;
    }();
    return creators;
}

// Reads a leading integer, so "12px" gives 12. A missing, empty or non-numeric attribute gives the
// fallback, and so does a null element.
int32_t IntAttribute(const tinyxml2::XMLElement* e, const char* name, int32_t fallback)
{
    int value = fallback;
    if (const char* text = e ? e->Attribute(name) : nullptr)
        if (std::sscanf(text, "%d", &value) != 1)
            value = fallback;
    return value;
}

// The comparison is exact and case-sensitive, and the position in words is the result, so
// reordering a word list changes what callers receive.
int32_t WordIndex(const char* text, const char* const* words, int32_t count, int32_t fallback)
{
    if (!text)
        return fallback;
    for (int32_t i = 0; i < count; ++i)
        if (std::strcmp(text, words[i]) == 0)
            return i;
    return fallback;
}
}  // namespace

// ---- Records and builders

const SSkinValue* SElementRecord::Find(const char* name) const
{
    // The first match wins: a second value added under the same name stays in the list but is not
    // reachable by name.
    for (const auto& v : values)
        if (v.name == name)
            return &v;
    return nullptr;
}

// The fallback covers only a missing name. The kind is not checked, so asking for the int of a
// value filled as a float gives its i member, 0 by default. Float, Bool and Text work the same
// way.
int32_t SElementRecord::Int(const char* name, int32_t fallback) const
{
    const SSkinValue* v = Find(name);
    return v ? v->i : fallback;
}

float SElementRecord::Float(const char* name, float fallback) const
{
    const SSkinValue* v = Find(name);
    return v ? v->f : fallback;
}

bool SElementRecord::Bool(const char* name, bool fallback) const
{
    const SSkinValue* v = Find(name);
    return v ? v->b : fallback;
}

// Gives an empty string for a missing name, never null. The pointer belongs to the record and is
// good only while the record and that text stay unchanged.
const char* SElementRecord::Text(const char* name) const
{
    const SSkinValue* v = Find(name);
    return v ? v->text.c_str() : "";
}

// Appends a value and returns it for the caller to fill in. The container is a deque, so this
// reference survives later Add calls; a vector could move its elements and break it.
SSkinValue& SElementRecord::Add(const char* name, SSkinValue::EKind kind)
{
    values.emplace_back();
    values.back().name = name;
    values.back().kind = kind;
    return values.back();
}

// Registering a name again replaces its builder. The builder is moved into the map, and a null
// name is ignored.
void RegisterElementBuilder(const char* elementName, SElementBuilder builder)
{
    if (elementName)
        Builders()[HashString(elementName)] = std::move(builder);
}

void UnregisterElementBuilder(const char* elementName)
{
    if (elementName)
        Builders().erase(HashString(elementName));
}

// An entry without a build function counts as none, even if it has afterChildren. The returned
// pointer refers into the map: other registrations leave it valid, but unregistering this name
// ends it.
const SElementBuilder* FindElementBuilder(const char* elementName)
{
    if (!elementName)
        return nullptr;
    auto it = Builders().find(HashString(elementName));
    return it == Builders().end() || !it->second.build ? nullptr : &it->second;
}

// ---- Template

CViewTemplateImpl::CViewTemplateImpl(CSkinLayout* layout, const char* name, const char* dataChunk,
                                     const tinyxml2::XMLElement* element)
{
    RegisterCreators(layout, name, dataChunk, element);
}

// The name and data chunk come from the wrapper element, but the view tree, and with it the width
// and height, comes from its first child element. A wrapper without children leaves m_element null
// and the size 0.
CViewTemplateImpl::CViewTemplateImpl(CSkinLayout* layout, const tinyxml2::XMLElement* element, bool reusable)
    : m_reusable(reusable)
{
    RegisterCreators(layout, element ? element->Attribute("name") : nullptr,
                     element ? element->Attribute("dataChunk") : nullptr,
                     element ? element->FirstChildElement() : nullptr);
}

// Shared by both constructors. The element pointer is kept, not copied, so the XML document must
// outlive the template. The data chunk's name is kept even when the metadata has no such chunk, in
// which case m_dataChunk stays null.
void CViewTemplateImpl::RegisterCreators(CSkinLayout* layout, const char* name, const char* dataChunk,
                                         const tinyxml2::XMLElement* element)
{
    StrCopy(m_name, name ? name : "", 63);
    m_dataChunkName = dataChunk ? dataChunk : "";
    if (dataChunk)
        if (CParameterMetadata* metadata = GetParameterMetadata("Velmora3"))
            m_dataChunk = metadata->FindChunk(dataChunk);
    m_layout = layout;
    m_skin = layout ? layout->GetSkin() : nullptr;
    m_element = element;
    // Without an element or a skin to scale by, the size stays 0.
    if (element && m_skin)
    {
        // The subtraction is done in 64 bits and then limited: bottom 2000000000 and top
        // -2000000000 differ by 4000000000, which becomes 2147483647 instead of overflowing.
        auto clamp = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
        m_height = m_skin->ScaleInt(
            clamp(int64_t(IntAttribute(element, "bottom", 0)) - IntAttribute(element, "top", 0)), true, 0);
        m_width = m_skin->ScaleInt(
            clamp(int64_t(IntAttribute(element, "right", 0)) - IntAttribute(element, "left", 0)), true, 0);
    }
    (void)Creators();
}

const std::vector<const char*>& CViewTemplateImpl::GetElementNames()
{
    static const std::vector<const char*> names = [] {
        std::vector<const char*> v;
        for (const auto& entry : skincreators::GetCreatorTable())
            v.push_back(entry.name);
        return v;
    }();
    return names;
}

void CViewTemplateImpl::SetAuditListener(ISkinAuditListener* listener)
{
    g_audit = listener;
}

ISkinAuditListener* CViewTemplateImpl::GetAuditListener()
{
    return g_audit;
}

int64_t CViewTemplateImpl::GetBuildViewCount()
{
    return g_build.views;
}

bool CViewTemplateImpl::WasBuildStopped()
{
    return g_build.stopped;
}

// Only the first reason in a build is logged and audited. If nesting stopped it, the later
// refusals in CreateView pass through here silently.
bool CViewTemplateImpl::StopBuild(const char* kind, const tinyxml2::XMLElement* element)
{
    if (!g_build.stopped)
    {
        g_build.stopped = true;
        LogText("Skin build stopped: ", LOG_ERROR);
        LogLine(kind, LOG_ERROR);
        Audit(kind, m_name, element);
    }
    return false;
}

void CViewTemplateImpl::Audit(const char* kind, const char* name, const tinyxml2::XMLElement* element) const
{
    if (g_audit)
        g_audit->OnMissing(kind, name ? name : "", element);
}

// Opens no build scope itself, so the count it checks is that of the caller's scope. Null means a
// missing element, a spent budget, an unknown name or a creator that declined.
CView* CViewTemplateImpl::CreateView(const tinyxml2::XMLElement* element, CViewContainer* parent, CFrame* frame,
                                     CBaseEditor* editor, CChunkInstance* node)
{
    if (!element)
        return nullptr;
    // Past the budget nothing more is built; what was built stays and the build ends.
    if (g_build.stopped || g_build.views >= kMaxBuildViews)
    {
        StopBuild("viewBudget", element);
        return nullptr;
    }
    // Counted before the look-up, so a flood of unknown elements uses up the budget as well.
    ++g_build.views;
    const auto& creators = Creators();
    auto it = creators.find(HashString(element->Name()));
    if (it == creators.end())
    {
        Audit("element", element->Name(), element);
        return nullptr;
    }
    return it->second(this, element, parent, frame, editor, node);
}

// A child that could not be built is skipped and its siblings still follow. A child reported as
// overflowing is added all the same; the result only informs the caller.
bool CViewTemplateImpl::CreateChildren(const tinyxml2::XMLElement* element, CViewContainer* container,
                                       CFrame* frame, CBaseEditor* editor, CChunkInstance* node)
{
    bool overflow = false;
    if (!element || !container)
        return false;
    // Taken before the children are built, so each of them is measured against the same size.
    const CRect size = container->getViewSize();
    for (auto* child = element->FirstChildElement(); child; child = child->NextSiblingElement())
    {
        CView* view = CreateView(child, container, frame, editor, node);
        if (!view)
            continue;
        const CRect r = view->getViewSize();
        // Child positions are relative to the container, so they are compared with its width and
        // height, not its right and bottom. In a container 200 wide, a child with left 201
        // overflows; one at 200 does not, nor does one that starts at 150 and is 100 wide.
        if (r.left > size.getWidth() || r.top > size.getHeight())
            overflow = true;
        // The container takes over the view's reference, so nothing here releases it.
        container->addView(view);
    }
    return overflow;
}

CView* CViewTemplateImpl::CreateRootView(CFrame* frame, CBaseEditor* editor, CComplexMidiSynthPreset* preset,
                                         bool hiRes, int32_t minimumWidth)
{
    // Refused before any member changes, so a call from inside a running build leaves that build's
    // preset and current chunk intact.
    if (m_building > 0)
        return nullptr;
    m_preset = preset;
    m_current = preset ? preset->GetMasterChunkInstance() : nullptr;
    m_hiRes = hiRes;
    if (m_skin)
        m_skin->SetFrame(frame);
    CBuildScope scope;
    ++m_building;
    CView* root = CreateView(m_element, nullptr, frame, editor, m_current);
    --m_building;
    // Compares the root's width with the minimum but resizes the frame, not the root. With a root
    // 800 wide and a minimum of 1000, the frame's right edge becomes its left plus 1000.
    if (root && frame && minimumWidth > root->getViewSize().getWidth())
    {
        CRect r = frame->getViewSize();
        r.right = r.left + minimumWidth;
        frame->setViewSize(r, true);
    }
    return root;
}

CView* CViewTemplateImpl::Instantiate(CFrame* frame, CViewContainer* container, CBaseEditor* editor,
                                      CChunkInstance* node, CComplexMidiSynthPreset* preset, bool hiRes,
                                      const CSkinElement* element)
{
    return InstantiateElement(frame, container, editor, node, preset, hiRes, ToXmlElement(element));
}

// Builds either this template's own tree, when it is reusable and element is null, or an inline
// element in this template's context. It may run while the same template is already building, so
// m_current is remembered and put back for the outer build.
CView* CViewTemplateImpl::InstantiateElement(CFrame* frame, CViewContainer* container, CBaseEditor* editor,
                                             CChunkInstance* node, CComplexMidiSynthPreset* preset, bool hiRes,
                                             const tinyxml2::XMLElement* element)
{
    // A template that places itself, directly or through others, would never end; an element of
    // its own (a list's inline item) is built from inside it and ends with the XML.
    if (m_building > 0 && (!element || element == m_element))
    {
        Audit("recursion", m_name, element ? element : m_element);
        return nullptr;
    }
    CChunkInstance* remembered = m_current;
    m_hiRes = hiRes;
    m_preset = preset;
    if (m_skin)
        m_skin->SetFrame(frame);
    // Only a reusable template makes node its current chunk and falls back on its own tree. Any
    // other must be given an element, or the result is null.
    if (m_reusable)
    {
        if (node)
            m_current = node;
        if (!element)
            element = m_element;
    }
    if (!element)
        return nullptr;
    // The editor that belongs to the node takes precedence over the one passed in, so views bind
    // to the editor of the data they show.
    if (node && EditorOf(node))
        editor = EditorOf(node);
    // Opened before the nesting test, because an outermost scope first clears the nesting left by
    // an earlier build.
    CBuildScope scope;
    // The test comes before the increment, so 32 templates may be open inside one another and the
    // 33rd is refused.
    if (g_build.nesting >= kMaxTemplateNesting)
    {
        StopBuild("nesting", element);
        if (remembered)
            m_current = remembered;
        return nullptr;
    }
    ++g_build.nesting;
    ++m_building;
    CView* result = CreateView(element, container, frame, editor, node);
    --m_building;
    --g_build.nesting;
    // ReadParameterGroup falls back on m_current, so the rest of an outer build must find its own
    // chunk here again. When there was none before, the chunk set above stays current.
    if (remembered)
        m_current = remembered;
    return result;
}

// Makes node the current chunk even when it is null, and leaves it so after the build. The
// container is created directly instead of through CreateView, so the root element's name is not
// looked up in the table.
CView* CViewTemplateImpl::CreatePopupDialog(CFrame* frame, CBaseEditor* editor, CComplexMidiSynthPreset* preset,
                                            bool hiRes, CChunkInstance* node, int32_t dialogOption,
                                            CControl* openingButton)
{
    if (m_building > 0)
        return nullptr;
    m_current = node;
    m_hiRes = hiRes;
    m_preset = preset;
    if (m_skin)
        m_skin->SetFrame(frame);
    if (node && EditorOf(node))
        editor = EditorOf(node);
    CBuildScope scope;
    ++m_building;
    CView* dialog = skincreators::CreateDialogContainer(this, m_element, frame, editor, node, dialogOption,
                                                        openingButton);
    --m_building;
    return dialog;
}

// ---- Readers

void CViewTemplateImpl::ReadRect(const tinyxml2::XMLElement* e, CRect& rect, int32_t* margin) const
{
    const int64_t left = IntAttribute(e, "left", 0);
    const int64_t top = IntAttribute(e, "top", 0);
    // Differences of any two written numbers stay inside the integers the scaling takes.
    auto clamp = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    const int32_t width = m_skin->ScaleInt(clamp(IntAttribute(e, "right", 0) - left), true, 0);
    const int32_t height = m_skin->ScaleInt(clamp(IntAttribute(e, "bottom", 0) - top), true, 0);
    const CCoord l = m_skin->ScaleCoordinate(static_cast<int32_t>(left), true);
    const CCoord t = m_skin->ScaleCoordinate(static_cast<int32_t>(top), true);
    rect = CRect(l, t, l + width, t + height);
    if (margin)
        *margin = m_skin->ScaleInt(IntAttribute(e, "margin", 0), true, 0);
}

void CViewTemplateImpl::ReadAnchors(const tinyxml2::XMLElement* e, int32_t& anchor, int32_t& horizontal,
                                    int32_t& vertical) const
{
    // The order makes each index a sum of bits: left 1, right 2, top 4, bottom 8. AnchorTopRight
    // is at index 6, 4 + 2, and AnchorBottomTopLeftRight at 15. A new or moved word would break
    // this.
    static const char* const kAnchors[] = {"AnchorNone",           "AnchorLeft",
                                           "AnchorRight",          "AnchorLeftRight",
                                           "AnchorTop",            "AnchorTopLeft",
                                           "AnchorTopRight",       "AnchorTopLeftRight",
                                           "AnchorBottom",         "AnchorBottomLeft",
                                           "AnchorBottomRight",    "AnchorBottomLeftRight",
                                           "AnchorBottomTop",      "AnchorBottomTopLeft",
                                           "AnchorBottomTopRight", "AnchorBottomTopLeftRight"};
    static const char* const kScaling[] = {"ScaleOff", "ScaleCenter", "ScaleSize"};
    // A missing or unknown word gives 0, which is AnchorNone here and ScaleOff for the two
    // scalings below, and it is not audited.
    anchor = WordIndex(e ? e->Attribute("anchor") : nullptr, kAnchors, 16, 0);
    horizontal = WordIndex(e ? e->Attribute("horizontalScaling") : nullptr, kScaling, 3, 0);
    vertical = WordIndex(e ? e->Attribute("verticalScaling") : nullptr, kScaling, 3, 0);
}

void CViewTemplateImpl::ReadTooltips(const tinyxml2::XMLElement* e, std::string& title, std::string& text) const
{
    title = ReadText(e, "tooltipTitle");
    text = ReadText(e, "tooltipText");
    // Both strings are cut to at most 63 bytes.
    if (title.size() > 63)
        title.resize(63);
    if (text.size() > 63)
        text.resize(63);
}

// A missing attribute leaves value as the caller set it. One that is present always decides, and
// anything but the two accepted spellings, such as "1" or "TRUE", means false.
void CViewTemplateImpl::ReadBool(const tinyxml2::XMLElement* e, const char* attribute, bool& value)
{
    if (const char* text = e ? e->Attribute(attribute) : nullptr)
        value = std::strcmp(text, "true") == 0 || std::strcmp(text, "True") == 0;
}

void CViewTemplateImpl::ReadInt(const tinyxml2::XMLElement* e, const char* attribute, int32_t& value)
{
    value = IntAttribute(e, attribute, value);
}

// Text that does not start with a number leaves value untouched, as a missing attribute does.
void CViewTemplateImpl::ReadFloat(const tinyxml2::XMLElement* e, const char* attribute, float& value)
{
    if (const char* text = e ? e->Attribute(attribute) : nullptr)
    {
        float v = value;
        if (std::sscanf(text, "%f", &v) == 1)
            value = v;
    }
}

// The value passed in is the default in unscaled skin units, since it is scaled even when the
// attribute is missing. Passing an already scaled number would scale it twice. ReadScaledFloat
// follows the same rule.
void CViewTemplateImpl::ReadScaledInt(const tinyxml2::XMLElement* e, const char* attribute, int32_t& value,
                                      int32_t minimum) const
{
    ReadInt(e, attribute, value);
    value = m_skin->ScaleInt(value, true, minimum);
}

void CViewTemplateImpl::ReadScaledFloat(const tinyxml2::XMLElement* e, const char* attribute, float& value,
                                        float minimum) const
{
    ReadFloat(e, attribute, value);
    value = m_skin->ScaleFloat(value, true, minimum);
}

void CViewTemplateImpl::ReadColor(const tinyxml2::XMLElement* e, const char* attribute, CColor& color,
                                  const char* defaultName) const
{
    const char* text = e ? e->Attribute(attribute) : nullptr;
    SSkinColor* entry = text ? m_skin->FindColor(text) : nullptr;
    // An unknown name is reported even when the default then supplies the colour. A default that
    // is not found is not reported.
    if (text && !entry)
        Audit("color", text, e);
    if (!entry && defaultName)
        entry = m_skin->FindColor(defaultName);
    color = entry ? entry->ToColor() : CColor(0, 0, 0, 0);
}

CColor CViewTemplateImpl::ReadColorValue(const tinyxml2::XMLElement* e, const char* attribute) const
{
    const char* text = e ? e->Attribute(attribute) : nullptr;
    if (!text)
        return CColor(0, 0, 0, 0);
    // Decides between literal and name by form alone: "FF8000FF" is tried as a literal first,
    // while "ff8000ff" goes straight to the name look-up because of its lower-case digits.
    bool literal = std::strlen(text) == 8;
    for (const char* p = text; literal && *p; ++p)
        literal = (*p >= '0' && *p <= '9') || (*p >= 'A' && *p <= 'F');
    if (literal)
    {
        uint8_t rgba[4] = {};
        if (ParseColor(text, rgba))
            return CColor(rgba[0], rgba[1], rgba[2], rgba[3]);
    }
    SSkinColor* entry = m_skin->FindColor(text);
    if (!entry)
    {
        Audit("color", text, e);
        return CColor(0, 0, 0, 0);
    }
    return entry->ToColor();
}

SSkinColor* CViewTemplateImpl::ReadColorByName(const tinyxml2::XMLElement* e, const char* attribute) const
{
    const char* text = e ? e->Attribute(attribute) : nullptr;
    if (!text)
        return nullptr;
    SSkinColor* entry = m_skin->FindColor(text);
    if (!entry)
        Audit("color", text, e);
    return entry;
}

// With factor2 the look-up and any audit entry use the suffixed name, so "Knob" is sought as
// "Knob.2". There is no fallback to the plain style.
CSkinStyleImpl* CViewTemplateImpl::ReadStyle(const tinyxml2::XMLElement* e, const char* attribute,
                                             bool factor2) const
{
    const char* text = e ? e->Attribute(attribute) : nullptr;
    if (!text)
        return nullptr;
    char name[68];
    StrCopy(name, text, 63);
    if (factor2)
        StrAppend(name, ".2", 66);
    CSkinStyleImpl* style = m_skin->FindStyle(name);
    if (!style)
        Audit("style", name, e);
    return style;
}

SSkinMacro* CViewTemplateImpl::ReadMacro(const tinyxml2::XMLElement* e, const char* attribute,
                                         const char* defaultName) const
{
    const char* text = e ? e->Attribute(attribute) : nullptr;
    // An empty or numeric attribute does not count as a macro name and gives way to the default.
    // Without a default the result is null and nothing is audited.
    const char* name = (!text || !*text || IsDigits(text)) ? defaultName : text;
    if (!name)
        return nullptr;
    SSkinMacro* macro = m_skin->FindMacro(name);
    if (!macro)
        Audit("macro", name, e);
    return macro;
}

CMyImageList* CViewTemplateImpl::ReadImage(const tinyxml2::XMLElement* e, const char* attribute) const
{
    const char* text = e ? e->Attribute(attribute) : nullptr;
    if (!text)
        return nullptr;
    CMyImageList* image = m_skin->FindImage(text, m_hiRes);
    // An image with no width or height is reported and dropped like a missing one, so callers get
    // either null or an image with a real frame size.
    if (!image || image->GetFrameWidth() == 0 || image->GetFrameHeight() == 0)
    {
        Audit("image", text, e);
        return nullptr;
    }
    return image;
}

CMyImageList* CViewTemplateImpl::ReadBackgroundImage(const tinyxml2::XMLElement* e) const
{
    // The mere presence of renderedImageName decides. If its image is not found, the result is
    // null and backgroundImageId is not tried.
    if (e && e->Attribute("renderedImageName"))
        return ReadImage(e, "renderedImageName");
    return ReadImage(e, "backgroundImageId");
}

CViewTemplateImpl* CViewTemplateImpl::ReadTemplate(const tinyxml2::XMLElement* e, const char* attribute) const
{
    const char* text = e ? e->Attribute(attribute) : nullptr;
    if (!text || !m_layout)
        return nullptr;
    CViewTemplateImpl* t = m_layout->FindTemplate(text);
    if (!t)
        Audit("template", text, e);
    return t;
}

// Returns null when the attribute is missing, unlike ReadText, so a caller can tell a missing id
// from an empty one.
const char* CViewTemplateImpl::ReadControlId(const tinyxml2::XMLElement* e)
{
    return e ? e->Attribute("controlId") : nullptr;
}

const char* CViewTemplateImpl::ReadText(const tinyxml2::XMLElement* e, const char* attribute)
{
    const char* text = e ? e->Attribute(attribute) : nullptr;
    return text ? text : "";
}

// No path means the base itself, with found set to true even if that base is null. A path that
// names no node gives null instead of the base, so callers do not bind to the wrong level by
// accident.
CChunkInstance* CViewTemplateImpl::ReadParameterGroup(const tinyxml2::XMLElement* e, CChunkInstance* base,
                                                      bool* found) const
{
    if (!base)
        base = m_current;
    if (found)
        *found = true;
    const char* path = e ? e->Attribute("parameterGroupId") : nullptr;
    if (!path || !*path)
        return base;
    CChunkInstance* node = base ? base->FindChild(path) : nullptr;
    if (!node)
    {
        if (found)
            *found = false;
        Audit("parameterGroupId", path, e);
    }
    return node;
}

CParameter* CViewTemplateImpl::ReadParameter(const tinyxml2::XMLElement* e, const char* attribute,
                                             CChunkInstance* node) const
{
    const char* key = e ? e->Attribute(attribute) : nullptr;
    if (!key)
        return nullptr;
    // A null node is audited in the same way as a key the node does not know; only a missing
    // attribute stays silent.
    CParameter* parameter = node ? node->FindParameter(key) : nullptr;
    if (!parameter)
        Audit("controlId", key, e);
    return parameter;
}
