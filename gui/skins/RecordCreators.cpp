// The reading halves of the elements whose classes live in the libraries above: each element's
// attributes, node, parameters and defaults become one record, which the builder registered for
// the element name constructs. Most elements are described by a list of value readers in the
// order their constructor takes them; the few with steps of their own have a hook.
#include "foundation/Hash.h"
#include "foundation/Log.h"
#include "foundation/Text.h"
#include "gui/framework/BaseEditor.h"
#include "gui/framework/ImageList.h"
#include "gui/skins/ElementCreators.h"
#include "gui/skins/Skin.h"
#include "gui/skins/SkinStyle.h"
#include "gui/skins/RecordSpecs.h"
#include "presettree/ChunkInstance.h"
#include "presettree/ContainerChunkInstance.h"
#include "presettree/ModulationSource.h"
#include "presettree/Parameter.h"

#include <tinyxml2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <map>
#include <set>

using namespace VSTGUI;
using tinyxml2::XMLElement;

namespace skincreators
{
namespace
{
// Hashes of the element names already reported, shared by all calls for the life of the program.
// Two names with the same hash would count as one and give a single log line.
std::set<uint32_t>& LoggedNames()
{
    static std::set<uint32_t> names;
    return names;
}

// "a-b,c,x" into indexes; "x" is an empty slot.
std::vector<int32_t> ParseIndexList(const char* text)
{
    // Traced for 0-12,x,15: thirteen entries for the range, then -1, then 15, so fifteen in all.
    // Positions matter to the receiving view, which is why an empty slot is kept as an entry.
    std::vector<int32_t> out;
    const char* p = text;
    while (p && *p)
    {
        if (*p == 'x')
        {
            // ReadValue turns -1 into a null parameter at the same position.
            out.push_back(-1);
            ++p;
        }
        else
        {
            char* end = nullptr;
            const long first = std::strtol(p, &end, 10);
            // A lone number is treated as a range of one. For 4-6 the second strtol moves end past
            // the 6, and 4, 5 and 6 are added; a range written backwards, such as 6-4, adds
            // nothing.
            long last = first;
            if (end && *end == '-')
                last = std::strtol(end + 1, &end, 10);
            for (long i = first; i <= last; ++i)
                out.push_back(static_cast<int32_t>(i));
            p = end;
        }
        if (p && *p == ',')
            ++p;
    }
    return out;
}

// Takes apart kind, kind:attribute, kind=argument and kind:attribute=argument. For example
// x:title=31 gives x, title and 31, and const=rows,4 gives const, no attribute and the argument
// rows,4.
void SplitSpec(const char* spec, std::string& kind, std::string& attribute, std::string& argument)
{
    const char* colon = std::strchr(spec, ':');
    const char* equals = std::strchr(spec, '=');
    // A colon after the equals sign belongs to the argument, so it must not be taken for the
    // attribute separator.
    if (!colon || (equals && equals < colon))
    {
        kind = spec;
        attribute.clear();
        argument.clear();
        if (equals)
        {
            kind.assign(spec, size_t(equals - spec));
            argument = equals + 1;
        }
        return;
    }
    kind.assign(spec, size_t(colon - spec));
    // With an attribute but no equals sign, argument keeps what the caller passed in. ReadValue
    // relies on this by handing in a fresh empty string for each spec.
    if (equals)
    {
        attribute.assign(colon + 1, size_t(equals - colon - 1));
        argument = equals + 1;
    }
    else
        attribute = colon + 1;
}

// Returns the number at a zero-based position in a comma list. From 8,2 index 1 gives 2; from 8
// alone it gives the fallback, because the search for a comma ends in null.
int32_t FirstInt(const std::string& argument, int index, int32_t fallback)
{
    const char* p = argument.c_str();
    for (int i = 0; i < index && p; ++i)
    {
        p = std::strchr(p, ',');
        if (p)
            ++p;
    }
    // Covers a missing field and an empty one at the end of the text. An empty field in front of a
    // comma is not caught here; strtol reads it as 0.
    if (!p || !*p)
        return fallback;
    return static_cast<int32_t>(std::strtol(p, nullptr, 10));
}

// Same walk as FirstInt. strtof follows the decimal point of the current C locale, so the
// fractions in the specs depend on it.
float FirstFloat(const std::string& argument, int index, float fallback)
{
    const char* p = argument.c_str();
    for (int i = 0; i < index && p; ++i)
    {
        p = std::strchr(p, ',');
        if (p)
            ++p;
    }
    if (!p || !*p)
        return fallback;
    return std::strtof(p, nullptr);
}
}  // namespace

// Gives 0, 1 or 2, the position in the caller's three words. A present attribute outranks the
// style even when its word is unknown, which gives 0; an absent one takes the style's alignment,
// or 1 when there is no style.
int32_t ReadAlignment(const XMLElement* e, const char* attribute, const char* const* words, const CSkinStyleImpl* style)
{
    const char* text = e ? e->Attribute(attribute) : nullptr;
    if (!text)
        return style ? style->GetTextAlignment() : 1;
    for (int32_t i = 0; i < 3; ++i)
        if (std::strcmp(text, words[i]) == 0)
            return i;
    return 0;
}

// Fills the record's own fields and parks the rest under names that start with @. These parked
// values have to be in the record before ReadValue runs, because it copies them out when a spec
// asks for them.
void ReadCommonView(CViewTemplateImpl* owner, const XMLElement* e, SElementRecord& r)
{
    int32_t margin = 0;
    owner->ReadAnchors(e, r.anchor, r.horizontalScaling, r.verticalScaling);
    owner->ReadRect(e, r.rect, &margin);
    std::string title, text;
    owner->ReadTooltips(e, title, text);
    std::string id = CViewTemplateImpl::ReadText(e, "id");
    if (id.size() > 31)
        id.resize(31);
    CMyImageList* image = owner->ReadBackgroundImage(e);
    bool transparent = false, render = false;
    CViewTemplateImpl::ReadBool(e, "transparentBackground", transparent);
    CViewTemplateImpl::ReadBool(e, "renderBackground", render);
    r.transparent = transparent;
    // Looked up later by the sr kind, which leaves out a style when the element renders its
    // background.
    r.Add("@render", SSkinValue::kBool).b = render;
    // Kept aside; the element's value list names which of them reach the view.
    r.Add("@margin", SSkinValue::kInt).i = margin;
    r.Add("@tooltipTitle", SSkinValue::kText).text = title;
    r.Add("@tooltipText", SSkinValue::kText).text = text;
    r.Add("@id", SSkinValue::kText).text = id;
    r.Add("@image", SSkinValue::kImage).pointer = image;
}

// Reads one value of an element's list into the record.
void ReadValue(CViewTemplateImpl* owner, const XMLElement* e, SElementRecord& r, const char* spec)
{
    // Each known kind appends its value under a name, and the order of the specs becomes the order
    // in the record, which has to fit what the element's constructor takes. An unknown kind is
    // logged and appends nothing, so a typing error in a spec also shifts the values behind it.
    std::string kind, attribute, argument;
    SplitSpec(spec, kind, attribute, argument);
    CSkin* skin = owner ? owner->GetSkin() : nullptr;
    // The skin attribute and the record value share this name. A kind written without an attribute
    // lends its own name.
    const char* name = attribute.empty() ? kind.c_str() : attribute.c_str();
    // Copies a parked value to the current position under its visible name and leaves the original
    // in place. When nothing was parked, a default value is still appended so that the following
    // ones keep their positions.
    auto copyHidden = [&](const char* hidden, const char* as) {
        const SSkinValue* v = r.Find(hidden);
        SSkinValue copy = v ? *v : SSkinValue();
        copy.name = as;
        r.values.push_back(copy);
    };
    if (kind == "@parameters" || kind == "@cparameters")
    {
        // The two kinds differ in where the count goes: before the list for @cparameters, after it
        // for @parameters.
        const bool countFirst = kind == "@cparameters";
        // A hook's list when one made it, else places a later hook fills.
        if (const SSkinValue* made = r.Find("@params"))
        {
            // Copied before the record grows, since made points into the record, and renamed as a
            // copy so that the parked @params stays available.
            SSkinValue copy = *made;
            copy.name = "parameters";
            if (countFirst)
                r.Add("count", SSkinValue::kInt).i = static_cast<int32_t>(copy.list.size());
            r.values.push_back(copy);
            if (!countFirst)
                r.Add("count", SSkinValue::kInt).i = static_cast<int32_t>(copy.list.size());
        }
        else
        {
            r.Add("@parameters", SSkinValue::kParameters);
            r.Add("@count", SSkinValue::kInt);
        }
    }
    else if (kind[0] == '@')
        copyHidden(kind.c_str(), kind.c_str() + 1);
    else if (kind == "elementSourceIndex")
    {
        // Uses the node the element was created with, even if ReadRecord has since moved r.node to
        // a group or a parameter's owner. A node that is not a modulation source gives 0.
        auto* source = dynamic_cast<CModulationSourceChunkInstance*>(r.Pointer<CChunkInstance>("@elementNode"));
        r.Add("sourceIndex", SSkinValue::kInt).i = source ? source->GetSourceIndex() : 0;
    }
    else if (kind == "editor")
        r.Add("editor", SSkinValue::kEditor).pointer = r.editor;
    else if (kind == "parameter")
        r.Add("parameter", SSkinValue::kParameter).pointer = r.parameter;
    else if (kind == "preset")
        r.Add("preset", SSkinValue::kPreset).pointer = owner->GetPreset();
    else if (kind == "node")
        r.Add("node", SSkinValue::kNode).pointer = r.node;
    else if (kind == "currentNode")
        r.Add("currentNode", SSkinValue::kNode).pointer = owner->GetCurrentChunkInstance();
    else if (kind == "hiRes")
        r.Add("hiRes", SSkinValue::kBool).b = owner->IsHiRes();
    else if (kind == "skin")
        r.Add("skin", SSkinValue::kSkin).pointer = skin;
    else if (kind == "frame")
        r.Add("frame", SSkinValue::kView).pointer = r.frame;
    else if (kind == "template")
        r.Add("template", SSkinValue::kTemplate).pointer = owner;
    else if (kind == "image")
        copyHidden("@image", "image");
    else if (kind == "margin")
        copyHidden("@margin", "margin");
    else if (kind == "tooltipTitle")
        copyHidden("@tooltipTitle", "tooltipTitle");
    else if (kind == "tooltipText")
        copyHidden("@tooltipText", "tooltipText");
    else if (kind == "name")
        copyHidden("@id", "name");
    else if (kind == "transparent")
        r.Add("transparent", SSkinValue::kBool).b = r.transparent;
    else if (kind == "modulatorColor")
        r.Add("modulatorColor", SSkinValue::kColorReference).pointer = skin->FindColor("ModulatorColor");
    else if (kind == "highlightSkinColor")
        r.Add("highlightSkinColor", SSkinValue::kColorReference).pointer = skin->FindColor("HighlightColor");
    else if (kind == "markerSize")
        r.Add("markerSize", SSkinValue::kInt).i = skin->ScaleInt(4, true, 3);
    else if (kind == "textSpacing")
        r.Add("textSpacing", SSkinValue::kInt).i = skin->ScaleInt(10, true, 0);
    else if (kind == "sourceIndex")
    {
        // In contrast to elementSourceIndex, this asks the node the record ended up with after the
        // group and control lookups.
        auto* source = dynamic_cast<CModulationSourceChunkInstance*>(r.node);
        r.Add("sourceIndex", SSkinValue::kInt).i = source ? source->GetSourceIndex() : 0;
    }
    else if (kind == "scaled")  // scaled=name,value,minimum
    {
        // For scaled=gap,4,1 the label is gap, 4 is the size to scale and 1 the least result.
        // Missing numbers count as 0.
        const size_t comma = argument.find(',');
        const std::string label = argument.substr(0, comma);
        const std::string rest = comma == std::string::npos ? "" : argument.substr(comma + 1);
        r.Add(label.c_str(), SSkinValue::kInt).i = skin->ScaleInt(FirstInt(rest, 0, 0), true, FirstInt(rest, 1, 0));
    }
    else if (kind == "const")  // const=name,value
    {
        // const=rows,4 stores the integer 4 as rows without reading the skin element. With no
        // comma the whole argument is the name and the value is 0.
        const size_t comma = argument.find(',');
        r.Add(argument.substr(0, comma).c_str(), SSkinValue::kInt).i =
            comma == std::string::npos ? 0 : std::atoi(argument.c_str() + comma + 1);
    }
    else if (kind == "constf")
    {
        const size_t comma = argument.find(',');
        r.Add(argument.substr(0, comma).c_str(), SSkinValue::kFloat).f =
            comma == std::string::npos ? 0.f : std::strtof(argument.c_str() + comma + 1, nullptr);
    }
    else if (kind == "constb")
    {
        // Anything but the exact word true gives false, including a missing value.
        const size_t comma = argument.find(',');
        r.Add(argument.substr(0, comma).c_str(), SSkinValue::kBool).b =
            comma != std::string::npos && argument.compare(comma + 1, std::string::npos, "true") == 0;
    }
    else if (kind == "params" || kind == "cparams")  // params=0-12,x,15; cparams hands the count first
    {
        // The indexes come from the spec, not from the skin, so the element's class and its list
        // of parameter numbers have to be changed together.
        const std::vector<int32_t> indexes = ParseIndexList(argument.c_str());
        if (kind == "cparams")
            r.Add("count", SSkinValue::kInt).i = static_cast<int32_t>(indexes.size());
        SSkinValue& v = r.Add("parameters", SSkinValue::kParameters);
        // Keeps the raw indexes next to the resolved parameters, entry for entry, with -1 for an
        // empty slot.
        v.ints = indexes;
        // An empty slot, a missing node or an index beyond the node's parameters gives null
        // instead of being dropped, so the list stays as long as the index list and later entries
        // do not move up.
        for (int32_t index : indexes)
            v.list.push_back(r.node && index >= 0 && index < r.node->GetParameterCount() ? r.node->GetParameter(index)
                                                                                         : nullptr);
        if (kind == "params")
            r.Add("count", SSkinValue::kInt).i = static_cast<int32_t>(indexes.size());
    }
    else if (kind == "pe")  // a parameter of the element's own node
        r.Add(name, SSkinValue::kParameter).pointer =
            owner->ReadParameter(e, name, r.Pointer<CChunkInstance>("@elementNode"));
    else if (kind == "cr")
        r.Add(name, SSkinValue::kColorReference).pointer = owner->ReadColorByName(e, name);
    else if (kind == "cv")
        r.Add(name, SSkinValue::kColorValue).color = owner->ReadColorValue(e, name);
    else if (kind == "m")
        r.Add(name, SSkinValue::kMacro).pointer = owner->ReadMacro(e, name, argument.empty() ? nullptr : argument.c_str());
    else if (kind == "s" || kind == "s2")
        r.Add(name, SSkinValue::kStyle).pointer = owner->ReadStyle(e, name, kind == "s2");
    else if (kind == "sr")  // a style the element drops when it renders its background
        r.Add(name, SSkinValue::kStyle).pointer = r.Bool("@render") ? nullptr : owner->ReadStyle(e, name, false);
    else if (kind == "cls")  // "class", else "textStyle"; a name that finds nothing counts as absent
    {
        // The presence of the class attribute decides which one is read; a class that is not found
        // does not fall back to textStyle. The result is stored as textStyle either way, which is
        // where sfs and ha look for it.
        CSkinStyleImpl* style = e->Attribute("class") ? owner->ReadStyle(e, "class", false)
                                                      : owner->ReadStyle(e, "textStyle", false);
        r.Add("textStyle", SSkinValue::kStyle).pointer = style;
    }
    else if (kind == "sfs")  // style flags, replaced by the text style's own word when there is one
    {
        // Finds the style only if the spec that stores textStyle stands earlier in the list.
        // Otherwise the element's own attribute is parsed.
        const CSkinStyleImpl* style = r.Pointer<CSkinStyleImpl>("textStyle");
        r.Add(name, SSkinValue::kInt).i = style ? style->GetStyleFlags() : ParseStyleFlags(e->Attribute(name));
    }
    else if (kind == "nf")  // an integer handed over as a float
    {
        int32_t value = FirstInt(argument, 0, 0);
        CViewTemplateImpl::ReadInt(e, name, value);
        r.Add(name, SSkinValue::kFloat).f = static_cast<float>(value);
    }
    else if (kind == "bi")  // a boolean compared with "true" in any letter case
    {
        // An absent attribute gives false, and this kind takes no default from the spec. The b
        // kind differs on both points: it leaves the comparison to ReadBool and can start from
        // true.
        const char* text = e->Attribute(name);
        r.Add(name, SSkinValue::kBool).b = text && strcasecmp(text, "true") == 0;
    }
    else if (kind == "multiView")
        r.Add("multiView", SSkinValue::kView).pointer = r.multiView;
    else if (kind == "fontEntry")
        r.Add(name, SSkinValue::kText).pointer = skin->FindFont(e->Attribute(name));
    else if (kind == "i")
        r.Add(name, SSkinValue::kImage).pointer = owner->ReadImage(e, name);
    else if (kind == "t")
    {
        CViewTemplateImpl* t = owner->ReadTemplate(e, name);
        r.Add(name, SSkinValue::kTemplate).pointer = t;
    }
    else if (kind == "te")  // a template's root element
    {
        CViewTemplateImpl* t = owner->ReadTemplate(e, name);
        r.Add(name, SSkinValue::kElement).pointer = t ? t->GetElement() : nullptr;
    }
    else if (kind == "z")  // z:attr=default,minimum
    {
        // For z:gap=6,2 the value starts at 6 and scaling keeps at least 2. Left out, the default
        // is 0 and the minimum 1.
        int32_t value = FirstInt(argument, 0, 0);
        owner->ReadScaledInt(e, name, value, FirstInt(argument, 1, 1));
        r.Add(name, SSkinValue::kInt).i = value;
    }
    else if (kind == "z1")  // a scaled size that must stay at least 1 (a grid step)
    {
        int32_t value = FirstInt(argument, 0, 0);
        owner->ReadScaledInt(e, name, value, FirstInt(argument, 1, 1));
        // Applied after the reading so that it also covers a default of 0, which the minimum
        // passed to ReadScaledInt may not touch when the attribute is absent.
        r.Add(name, SSkinValue::kInt).i = std::max(1, value);
    }
    else if (kind == "n")
    {
        int32_t value = FirstInt(argument, 0, 0);
        CViewTemplateImpl::ReadInt(e, name, value);
        r.Add(name, SSkinValue::kInt).i = value;
    }
    else if (kind == "n1")  // an unscaled count or step that must stay at least 1
    {
        int32_t value = FirstInt(argument, 0, 0);
        CViewTemplateImpl::ReadInt(e, name, value);
        // Holds for the spec's default as well as for a zero or negative number in the skin.
        r.Add(name, SSkinValue::kInt).i = std::max(1, value);
    }
    else if (kind == "f")
    {
        float value = FirstFloat(argument, 0, 0.f);
        CViewTemplateImpl::ReadFloat(e, name, value);
        r.Add(name, SSkinValue::kFloat).f = value;
    }
    else if (kind == "fs")  // fs:attr=default,minimum
    {
        float value = FirstFloat(argument, 0, 0.f);
        owner->ReadScaledFloat(e, name, value, FirstFloat(argument, 1, 1.f));
        r.Add(name, SSkinValue::kFloat).f = value;
    }
    else if (kind == "b")
    {
        // The spec's argument is the value for an element without the attribute; leaving it out
        // means false.
        bool value = argument == "true";
        CViewTemplateImpl::ReadBool(e, name, value);
        r.Add(name, SSkinValue::kBool).b = value;
    }
    else if (kind == "x")  // x:attr=length
    {
        std::string text = CViewTemplateImpl::ReadText(e, name);
        // Longest text kept, 63 when the spec names no length. With x:title=31 a text of 40
        // characters loses its last 9.
        const int32_t length = FirstInt(argument, 0, 63);
        if (static_cast<int32_t>(text.size()) > length)
            text.resize(size_t(length));
        r.Add(name, SSkinValue::kText).text = text;
    }
    else if (kind == "e")  // e:attr=Word0|Word1|...
    {
        // Absent and unknown words both give 0, the same as the first word, so that word should be
        // the element's default.
        int32_t index = 0;
        if (const char* text = e->Attribute(name))
        {
            int32_t i = 0;
            size_t start = 0;
            // The test includes the end of the argument so that an empty last word is still looked
            // at. After the last word start is one past the size and the loop ends.
            while (start <= argument.size())
            {
                size_t bar = argument.find('|', start);
                if (bar == std::string::npos)
                    bar = argument.size();
                // Whole words are compared. With Off|On|Auto the text Auto is tried at positions
                // 0, 4 and 7 and matches the third, giving index 2.
                if (argument.compare(start, bar - start, text) == 0 && std::strlen(text) == bar - start)
                {
                    index = i;
                    break;
                }
                ++i;
                start = bar + 1;
            }
        }
        r.Add(name, SSkinValue::kInt).i = index;
    }
    else if (kind == "p")
        r.Add(name, SSkinValue::kParameter).pointer = owner->ReadParameter(e, name, r.node);
    else if (kind == "sf")
        r.Add(name, SSkinValue::kInt).i = ParseStyleFlags(e->Attribute(name));
    else if (kind == "ha")
    {
        // The argument can name another style value in the record to take the alignment from;
        // without one it is textStyle. That style has to come earlier in the spec list, or the
        // result for an absent attribute is 1.
        static const char* const kWords[3] = {"kLeftText", "kCenterText", "kRightText"};
        const CSkinStyleImpl* style = r.Pointer<CSkinStyleImpl>(argument.empty() ? "textStyle" : argument.c_str());
        r.Add(name, SSkinValue::kInt).i = ReadAlignment(e, name, kWords, style);
    }
    else if (kind == "va")
    {
        // No style is asked here: an absent attribute means 1, the vertical centre, and an unknown
        // word means 0, the top.
        static const char* const kWords[3] = {"kTopText", "kCenterTextVertical", "kBottomText"};
        const char* text = e->Attribute(name);
        int32_t value = 1;
        if (text)
        {
            value = 0;
            for (int32_t i = 0; i < 3; ++i)
                if (std::strcmp(text, kWords[i]) == 0)
                    value = i;
        }
        r.Add(name, SSkinValue::kInt).i = value;
    }
    else if (kind == "view")  // a view registered in the element's editor
    {
        // The named view must already be registered, so it has to be created before this element.
        // The search uses r.editor, which the group and control lookups may have replaced. A miss
        // is audited and stored as null.
        const char* text = e->Attribute(name);
        CView* view = r.editor && text && *text ? r.editor->FindView(text) : nullptr;
        if (text && *text && !view)
            owner->Audit("view", text, e);
        r.Add(name, SSkinValue::kView).pointer = view;
    }
    else
        LogLine((std::string("Skin element reader does not know ") + spec).c_str(), LOG_ERROR);
}

// The second half of an element's creation: picks the builder by the record's element name and
// lets it construct the view. The record has to be complete by now.
CView* BuildFromRecord(SElementRecord& record)
{
    const SElementBuilder* builder = FindElementBuilder(record.element.c_str());
    if (!builder)
    {
        // insert reports true for a hash it has not seen, which limits the log to the first time.
        // The audit below is not limited and is told about each element.
        if (LoggedNames().insert(HashString(record.element.c_str())).second)
            LogLine((std::string("No view builder for skin element ") + record.element).c_str(), LOG_NORMAL);
        if (record.owner)
            record.owner->Audit("builder", record.element.c_str(), record.xml);
        return nullptr;
    }
    return builder->build(record);
}

// Fills a record for one element in a fixed order: common attributes, flags, group, control, multi
// view, the before hook, the listed values, the after hook. Each step may rely on the earlier
// ones. False means that no view is to be built, and the record may then be half filled.
bool ReadRecord(CViewTemplateImpl* owner, const XMLElement* e, CViewContainer* parent, CFrame* frame,
                CBaseEditor* editor, CChunkInstance* node, SElementRecord& r)
{
    // One function serves all record elements, so the tag name is what selects the description.
    const SRecordSpec* spec = FindRecordSpec(e->Name());
    if (!spec)
        return false;
    r.element = spec->element;
    r.owner = owner;
    r.xml = e;
    r.parent = parent;
    r.frame = frame;
    r.editor = editor;
    r.node = node;
    ReadCommonView(owner, e, r);
    // Saved before the steps below can replace r.node and r.editor. The kinds pe and
    // elementSourceIndex depend on this original node.
    r.Add("@elementNode", SSkinValue::kNode).pointer = node;
    r.Add("@elementEditor", SSkinValue::kEditor).pointer = editor;
    r.Add("@elementNodeType", SSkinValue::kInt).i = node ? node->GetChunkType() : -1;
    const uint32_t f = spec->flags;
    // The flags name the exceptions: without them the anchors are applied before Init, and Init is
    // called.
    r.anchorsBeforeInit = !(f & kAnchorsAfterInit);
    r.callInit = !(f & kNoInit);
    // Either transparency flag switches the setting on; the second line then tells whether it
    // waits until after Init.
    r.setTransparency = (f & (kTransparencyBeforeInit | kTransparencyAfterInit)) != 0;
    r.transparencyAfterInit = (f & kTransparencyAfterInit) != 0;
    // Without the flag r.id is left alone, although the id stays parked as @id for a spec that
    // wants it as a name.
    if (f & kRegisterId)
        r.id = r.Text("@id");
    CMyImageList* image = r.Pointer<CMyImageList>("@image");
    if ((f & kNeedImage) && !image)
        return false;
    if ((f & kImageCentered) && image)
    {
        // Replaces the rectangle by one of the image's size around the same centre. A 30 by 20
        // image in a rectangle from 0,0 to 100,40 ends up from 35,10 to 65,30. A larger image
        // sticks out on both sides.
        const int32_t w = image->GetFrameWidth(), h = image->GetFrameHeight();
        CRect& rect = r.rect;
        const CCoord left = rect.left + (static_cast<int32_t>(rect.right - rect.left) - w) / 2;
        const CCoord top = rect.top + (static_cast<int32_t>(rect.bottom - rect.top) - h) / 2;
        rect = CRect(left, top, left + w, top + h);
    }
    // The group is searched from the node passed in. Its editor replaces the record's if it has
    // one; otherwise the editor passed in stays.
    if (f & kNodeGroup)
    {
        bool found = true;
        CChunkInstance* group = owner->ReadParameterGroup(e, node, &found);
        if (!found || !group)
            return false;
        r.node = group;
        if (EditorOf(group))
            r.editor = EditorOf(group);
    }
    // The same with the template's current chunk instance as starting point. With both flags set
    // this later result is the one that stays.
    if (f & kTemplateGroup)
    {
        bool found = true;
        CChunkInstance* group = owner->ReadParameterGroup(e, owner->GetCurrentChunkInstance(), &found);
        if (!found || !group)
            return false;
        r.node = group;
        if (EditorOf(group))
            r.editor = EditorOf(group);
    }
    if (f & (kControl | kControlRequired))
    {
        // controlId is resolved from the original node, not from a group found above.
        r.parameter = owner->ReadParameter(e, "controlId", node);
        if (!r.parameter && (f & kControlRequired))
            return false;
        // The record moves to the parameter's owner, so later kinds such as params, p and
        // sourceIndex read from the node the control really edits. This overrides a group found
        // above.
        if (r.parameter && r.parameter->GetOwner())
        {
            r.node = r.parameter->GetOwner();
            if (EditorOf(r.node))
                r.editor = EditorOf(r.node);
        }
    }
    if (f & kMultiViewId)
    {
        // Uses the editor argument, not r.editor, so a change of editor by the steps above does
        // not affect where the multi view is searched. A miss is audited but does not stop the
        // element.
        const char* text = e->Attribute("MultiViewId");
        r.multiViewName = text ? text : "";
        r.multiView = editor && text && *text ? editor->FindView(text) : nullptr;
        if (text && *text && !r.multiView)
            owner->Audit("view", text, e);
    }
    // Runs ahead of the value list, so the hook can still change the node or put a @params list
    // into the record for the @parameters kind to pick up.
    if (spec->before && !spec->before(owner, e, r))
        return false;
    for (const char* value : spec->values)
        ReadValue(owner, e, r, value);
    // Sees the complete list and can fill the @parameters and @count places left open there. It
    // can still turn the element down, since no view exists yet.
    if (spec->after && !spec->after(owner, e, r))
        return false;
    return true;
}

// The creator registered for each record element. The record lives on the stack and ends with this
// call, so a builder must not keep a pointer to it.
CView* CreateFromRecord(CViewTemplateImpl* owner, const XMLElement* e, CViewContainer* parent, CFrame* frame,
                        CBaseEditor* editor, CChunkInstance* node)
{
    SElementRecord record;
    if (!ReadRecord(owner, e, parent, frame, editor, node, record))
        return nullptr;
    return BuildFromRecord(record);
}

void AddRecordCreators(std::vector<SCreatorEntry>& table)
{
    // The entry holds the name as a bare pointer, so the text behind spec.element has to outlive
    // the table.
    for (const SRecordSpec& spec : GetRecordSpecs())
        table.push_back({spec.element, CreateFromRecord});
}

const std::vector<SCreatorEntry>& GetCreatorTable()
{
    // Built on the first call and kept for the rest of the program; C++ makes the initialisation
    // of a local static happen once even with several threads. Creators cannot be added
    // afterwards, because callers get a const reference.
    static const std::vector<SCreatorEntry> table = [] {
        std::vector<SCreatorEntry> t;
        AddFrameworkCreators(t);
        AddRecordCreators(t);
        return t;
    }();
    return table;
}
}  // namespace skincreators
