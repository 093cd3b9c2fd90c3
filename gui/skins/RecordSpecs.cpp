/*
 * Keeps a table of skin elements: for an element name it gives flags, an ordered list of value
 * specs and up to two hooks. The first hook runs before the value list is read and can replace the
 * record's node, editor or parameter, or leave entries under "@" names for the list to pick up.
 * The second hook runs afterwards and corrects or derives values from those already read. A hook
 * that returns false keeps the element from being built. The table is built once, on first use,
 * and both public functions work from that one copy, one handing out the whole table and the other
 * finding a row by the hash of its name. The value lists are positional, so the order of the specs
 * binds as much as their names do.
 */
#include "gui/skins/RecordSpecs.h"

#include <algorithm>

#include "foundation/Hash.h"
#include "foundation/Platform.h"
#include "foundation/Text.h"
#include "gui/framework/BaseEditor.h"
#include "gui/framework/ImageList.h"
#include "gui/skins/Skin.h"
#include "gui/skins/SkinStyle.h"
#include "presettree/ChunkInstance.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/ChunkTypes.h"
#include "presettree/ContainerChunkInstance.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/Parameter.h"
#include "presettree/SynthModule.h"
#include "presettree/SynthModuleCollection.h"

#include <tinyxml2.h>

#include <cstring>
#include <map>
#include <string>

using tinyxml2::XMLElement;

namespace skincreators
{
namespace
{
using V = std::vector<const char*>;

// ---- Value lists shared by several elements

const V kFrequencyDisplayColors = {"cr:lineColor", "cr:lineColor2", "cr:backColor", "cr:frameColor",
                                   "cr:gridColor", "cr:axisColor", "cr:pointBackColor", "cr:pointFrameColor",
                                   "modulatorColor"};

// The frequency displays hand their values in one order; the integers differ in defaults and in
// which the skin scales, the parameters in where they come from.
V FrequencyDisplay(const char* maxDb, const char* minDb, const char* ySpacing, const char* xSpacing,
                   const char* yAxisWidth, bool image, bool marginBeforeRadius, const char* extraAfterNode)
{
    // V stores bare pointers to the spec texts, not copies. The callers pass string literals,
    // which live as long as the program; the buffer of a temporary string would dangle once the
    // table is in use.
    V v = {"editor"};
    // Of the five displays built here, CFilterSpectrumView is the one that has an image. Leaving
    // the entry out moves the later entries up by one place, so the flag has to match what the
    // view expects.
    if (image)
        v.push_back("image");
    v.insert(v.end(), kFrequencyDisplayColors.begin(), kFrequencyDisplayColors.end());
    // Counted from zero, the upper response limit stands at place 10, or at 11 with an image: one
    // or two leading entries followed by nine colours. Inserting a colour above shifts everything
    // from here on for the five displays at once.
    v.insert(v.end(), {maxDb, minDb, ySpacing, "s:axisTextStyle", xSpacing, yAxisWidth,
                       "m:pointRectSize=PointRectSize", "b:showAxis=true", "m:lineWidth=LineWidth",
                       "m:graphLineWidth=GraphLineWidth"});
    // The same two entries are written in either order because the order itself differs between
    // the displays: the chorus display takes the margin first, the other four take the corner
    // radius first.
    if (marginBeforeRadius)
        v.insert(v.end(), {"margin", "m:roundRectRadius=RoundRectRadius"});
    else
        v.insert(v.end(), {"m:roundRectRadius=RoundRectRadius", "margin"});
    v.insert(v.end(), {"hiRes", "@parameters", "preset", "node"});
    // CFilterSpectrumView uses this for its text height. The other callers pass null, and then the
    // tooltip title follows the node directly, without an empty place.
    if (extraAfterNode)
        v.push_back(extraAfterNode);
    v.insert(v.end(), {"tooltipTitle", "tooltipText", "name"});
    return v;
}

// The parameter list of a hook is read where "@parameters" stands; the others read it in place.
V WithParameters(V values, const char* params)
{
    // The placeholder is found by its text, since equal literals need not share an address. The
    // list was taken by value, so replacing an entry leaves the caller's list alone. EQ2 and the
    // filter spectrum pass "@parameters" itself, which changes nothing here: their parameters are
    // known only once a hook has looked at the node.
    for (auto& v : values)
        if (std::string(v) == "@parameters")
            v = params;
    return values;
}

// Builds the list shared by the ADSR and DAR envelope displays, with the parameter spec put in as
// the third entry. It is a function in spite of its constant-like name, and it returns a fresh
// list on each call.
const V kEnvelopeOrder(bool textSpacing, const char* params)
{
    // This common part has 24 entries. Any change here moves places in both envelope displays,
    // while CMultistageEnvelopeView spells out its own list and is not affected.
    V v = {"editor", "image", params, "preset", "node", "sourceIndex", "markerSize", "modulatorColor",
           "cr:segmentColor", "cr:lineColor2", "cr:lineColor", "cr:backColor", "cr:frameColor",
           "cr:pointBackColor", "cr:pointFrameColor", "m:pointRectSize=PointRectSize", "m:lineWidth=LineWidth",
           "m:graphLineWidth=GraphLineWidth", "m:roundRectRadius=RoundRectRadius", "margin", "hiRes",
           "tooltipTitle", "tooltipText", "m:textHeight=GraphTextHeight"};
    // The spacing goes before the text style, so the style is entry 25 without it and entry 26
    // with it. The ADSR row asks for it, the DAR row does not.
    if (textSpacing)
        v.push_back("textSpacing");
    v.push_back("s:textStyle");
    return v;
}

// ---- Hooks

// The six band parameters of the two-band equaliser: fixed places in echo and ensemble nodes,
// named by attributes elsewhere.
bool EQ2Parameters(CViewTemplateImpl* owner, const XMLElement* e, SElementRecord& r)
{
    (void)owner->ReadParameter(e, "controlId", r.node);  // read, no effect
    // The list gets exactly six slots: frequency, gain and type of the low band, then the same for
    // the high band. A parameter that is not found still takes its slot as null, so the later ones
    // keep their places. Both ways of finding them use r.node, which is why the node is replaced
    // only after the loop.
    SSkinValue& v = r.Add("@params", SSkinValue::kParameters);
    // Without a node the type is -1, which matches neither fixed layout, so the parameters are
    // then looked up by attribute.
    const int type = r.node ? r.node->GetChunkType() : -1;
    static const char* const kKeys[6] = {"lowBandFreqParameter", "lowBandGainParameter", "lowBandTypeParameter",
                                         "highBandFreqParameter", "highBandGainParameter",
                                         "highBandTypeParameter"};
    // The slots ask for frequency, gain, type, but in these nodes the type index lies between the
    // other two. For the echo low band, slots 0, 1 and 2 therefore take indexes 3, 5 and 4.
    static const int kEcho[6] = {3, 5, 4, 6, 8, 7};
    static const int kEnsemble[6] = {18, 20, 19, 21, 23, 22};
    for (int i = 0; i < 6; ++i)
    {
        CParameter* p = nullptr;
        if (type == CT_ECHO || type == CT_ENSEMBLE)
        {
            const int index = type == CT_ECHO ? kEcho[i] : kEnsemble[i];
            // An index past the node's parameter count gives an empty slot instead of an access
            // outside its parameters.
            p = r.node && index < r.node->GetParameterCount() ? r.node->GetParameter(index) : nullptr;
        }
        else
            p = owner->ReadParameter(e, kKeys[i], r.node);
        v.list.push_back(p);
    }
    // The list holds untyped const pointers, and casting back is valid because the loop stored
    // CParameter pointers. Only the first slot, the low band frequency, decides the editor: if it
    // is empty the record keeps the editor it had, even when other slots are filled.
    auto* first = static_cast<CParameter*>(const_cast<void*>(v.list[0]));
    if (first && first->GetOwner() && EditorOf(first->GetOwner()))
        r.editor = EditorOf(first->GetOwner());
    // The view is handed the template's node, not the element's.
    r.node = owner->GetCurrentChunkInstance();
    return true;
}

// Chooses the parameter indexes of the spectrum display by filter type and leaves them as text
// under "@list". Nothing is looked up yet: ResolveList, the second hook of the same row, turns the
// text into parameters on the node that is bound by then.
bool FilterSpectrumParameters(CViewTemplateImpl* owner, const XMLElement* e, SElementRecord& r)
{
    (void)e;
    (void)owner;
    // A list has 17 comma-separated places, and an "x" holds a place for which the type has no
    // index. The position carries the meaning, not the number: counted from zero, place 12 is
    // index 23 for type 19 but index 15 for type 21. A new type needs all 17 places filled.
    static const std::map<int, const char*> kLists = {
        {19, "6,15,7,9,14,8,18,17,16,x,x,19,23,x,x,x,x"}, {20, "6,15,7,9,14,8,21,17,16,19,20,22,18,x,x,x,x"},
        {21, "6,x,7,9,14,8,x,x,x,x,x,x,15,x,x,x,x"},      {22, "6,x,7,9,14,8,x,x,x,x,x,x,15,x,x,x,x"},
        {23, "6,x,7,9,14,8,15,x,x,x,x,x,x,x,x,x,x"},      {24, "6,x,7,9,14,8,x,x,x,x,x,x,x,x,x,x,x"},
        {25, "6,x,7,9,14,x,x,x,x,x,x,x,x,15,x,x,x"},      {26, "6,x,7,9,x,x,x,x,x,x,x,x,x,16,17,14,15"},
        {27, "6,x,7,9,14,8,x,x,x,x,x,x,x,17,16,x,x"}};
    // The list follows the type of the node the template is built for, before any group.
    const int type = r.Int("@elementNodeType", -1);
    // A type that is not in the map, including the -1 of a missing type, gets 17 empty places. The
    // display is still built and its list keeps the usual length.
    auto it = kLists.find(type);
    r.Add("@list", SSkinValue::kText).text = it == kLists.end() ? "x,x,x,x,x,x,x,x,x,x,x,x,x,x,x,x,x" : it->second;
    return true;
}

// Chooses the six parameter indexes of the DAR envelope by the kind of modulator and leaves them
// as text for ResolveList, which is the second hook of that row.
bool DARParameters(CViewTemplateImpl*, const XMLElement*, SElementRecord& r)
{
    // The three outcomes have the same length: "10-15" and "15-20" are six indexes each, and the
    // fallback is six empty places. The view can count on six slots whatever the node is.
    const int type = r.Int("@elementNodeType", -1);
    r.Add("@list", SSkinValue::kText).text = (type == CT_LFO || type == CT_SEQUENCER_LFO) ? "10-15"
                                             : type == CT_NOISE_LFO                     ? "15-20"
                                                                                         : "x,x,x,x,x,x";
    return true;
}

// The arpeggiator's current pattern ("cs" indexes its patterns) or the sequencer's first one.
bool ArpeggiatorPattern(CViewTemplateImpl*, const XMLElement*, SElementRecord& r)
{
    // A missing node becomes type -1 and is turned away by the next test, so the code below may
    // use r.node without testing it again.
    const int type = r.node ? r.node->GetChunkType() : -1;
    if (type != CT_ARPEGGIATOR && type != CT_SEQUENCER)
        return false;
    // The patterns are the children of the child keyed "S". A node without that child builds
    // nothing.
    CChunkInstance* patterns = r.node->FindChild("S");
    if (!patterns)
        return false;
    // The sequencer keeps this zero and so takes its first pattern. It still passes through the
    // range test below, which turns it away when it has no patterns.
    int index = 0;
    if (type == CT_ARPEGGIATOR)
    {
        CParameter* cs = r.node->FindParameter("cs");
        // Preset data: a stored index outside the patterns builds nothing.
        index = cs ? cs->GetIntValue() : -1;
    }
    // One test covers three cases: a missing "cs" parameter, which became -1, a stored index past
    // the last pattern, and a node whose pattern container is empty.
    if (index < 0 || index >= patterns->GetChildCount())
        return false;
    CChunkInstance* pattern = patterns->GetChild(index);
    if (!pattern)
        return false;
    // The arpeggiator reads indexes 1 to 195 in their stored order. The sequencer needs its own
    // order, which is put together below.
    std::string list = "1-195";
    if (type == CT_SEQUENCER)
    {
        list = "1,2,3";
        // Step s takes nine indexes from 4 + 10s, then two from 324 + 2s, then the single one at
        // 13 + 10s. Step 0 adds "4-12,324,325,13" and step 31 adds "314-322,386,387,323". With the
        // three leading indexes that makes 3 + 32 * 12 = 387 entries, and each index from 1 to 387
        // appears once.
        for (int s = 0; s < 32; ++s)
            list += "," + std::to_string(4 + 10 * s) + "-" + std::to_string(12 + 10 * s) + "," +
                    std::to_string(324 + 2 * s) + "," + std::to_string(325 + 2 * s) + "," + std::to_string(13 + 10 * s);
    }
    // The text and the pattern go together: ResolveList takes the pattern as the node on which
    // these indexes are looked up. r.node itself stays the arpeggiator or sequencer node.
    r.Add("@list", SSkinValue::kText).text = list;
    r.Add("@pattern", SSkinValue::kNode).pointer = pattern;
    r.Add("sequencer", SSkinValue::kBool).b = type == CT_SEQUENCER;
    // The pattern's own editor replaces the record's editor when it has one, otherwise the earlier
    // editor stays.
    if (EditorOf(pattern))
        r.editor = EditorOf(pattern);
    return true;
}

// Resolves the "@list" text of a hook on a node (the pattern's when there is one).
bool ResolveList(CViewTemplateImpl*, const XMLElement*, SElementRecord& r)
{
    // ArpeggiatorPattern is the hook that stores a pattern. The filter spectrum and DAR rows store
    // none, so their lists are resolved on the record's own node.
    CChunkInstance* node = r.Pointer<CChunkInstance>("@pattern");
    if (!node)
        node = r.node;
    // The indexes are read into a separate record, so the values this adds do not end up among the
    // element's own values.
    SElementRecord scratch;
    scratch.node = node;
    // Reuse the index-list reader on the resolved node.
    const std::string spec = "params=" + std::string(r.Text("@list"));
    // The template and the element are passed as null, so only a spec form that needs neither can
    // be used here. The index list needs just the node set on the scratch record.
    ReadValue(nullptr, nullptr, scratch, spec.c_str());
    // The places reserved by "@parameters" and "@count" are overwritten where they stand, which
    // keeps the order of the view's values. This relies on ReadValue adding the parameter list
    // first and its count second; if it added anything ahead of them, the two indexes here would
    // pick the wrong values.
    for (auto& v : r.values)
        if (v.name == "@parameters")
            v = scratch.values[0];
        else if (v.name == "@count")
            v = scratch.values[1];
    return true;
}

// Splits the "texts" attribute at percent signs into the entries of a multi label, trimming spaces
// and tabs around each piece. An absent or empty attribute gives an empty list. The row that uses
// this takes its text count from the list filled here.
bool MultiLabelTexts(CViewTemplateImpl*, const XMLElement* e, SElementRecord& r)
{
    SSkinValue& v = r.Add("texts", SSkinValue::kTexts);
    const char* attribute = e->Attribute("texts");
    std::string text = attribute ? attribute : "";
    if (text.size() > 1023)
        text.resize(1023);
    size_t start = 0;
    // The limit is "less than or equal" so that a trailing separator still yields a last, empty
    // entry. "A % B" gives "A" and "B", "A%%B" gives "A", an empty entry and "B", and "A%" gives
    // "A" and an empty entry. The test for empty text keeps an empty attribute from producing one
    // empty entry.
    while (!text.empty() && start <= text.size())
    {
        size_t end = text.find('%', start);
        if (end == std::string::npos)
            end = text.size();
        std::string piece = text.substr(start, end - start);
        // A piece made up of blanks alone has no first character to find and becomes an empty
        // entry rather than being skipped, so the numbering of the later entries does not change.
        const size_t first = piece.find_first_not_of(" \t");
        const size_t last = piece.find_last_not_of(" \t");
        piece = first == std::string::npos ? "" : piece.substr(first, last - first + 1);
        // The limit of 63 applies after trimming, so surrounding blanks do not use up any of it.
        if (piece.size() > 63)
            piece.resize(63);
        // The label's list holds 31 texts: the rest are dropped, never written past its end.
        if (v.texts.size() < 31)
            v.texts.push_back(piece);
        start = end + 1;
    }
    return true;
}

// The graph nodes of a routing view: the module node's children and its layer's insert rack,
// eleven parameters each; the tables grow with the layer instead of stopping at 22 modules.
bool RoutingNodes(CViewTemplateImpl* owner, const XMLElement* e, SElementRecord& r)
{
    // When the record is bound to a layer, the graph belongs to the layer's module container, so
    // the work moves there. With another kind of node, that node is taken as the container. A
    // layer without a container builds nothing.
    CChunkInstance* moduleNode = r.node;
    if (auto* layer = dynamic_cast<CLayerChunkInstance*>(r.node))
        moduleNode = layer->GetModules();
    if (!moduleNode)
        return false;
    // The group has to be found: without it the view is not built, unlike the preset controls,
    // which fall back to the element's node. The group becomes the record's node, but the modules
    // collected below are still the children of moduleNode.
    bool found = true;
    CChunkInstance* bound = owner->ReadParameterGroup(e, moduleNode, &found);
    if (!found || !bound)
        return false;
    r.node = bound;
    if (EditorOf(bound))
        r.editor = EditorOf(bound);
    CSkinStyleImpl* on = r.Pointer<CSkinStyleImpl>("moduleOnStyle");
    // A skin without a module-on style still gets a box: line width 1.
    const float w = on ? on->GetLineWidth() : 1.f;
    const int32_t width = r.Int("moduleWidth"), height = r.Int("moduleHeight");
    // The outline is taken off on both sides, and the cast cuts fractions. A box of 40 by 20 with
    // line width 1 gives an inner size of 38 by 18 and a port size of 20 / 4 = 5. With line width
    // 1.5 the inner size is 37 by 17.
    r.Add("innerWidth", SSkinValue::kInt).i = static_cast<int32_t>(width - 2 * w);
    r.Add("innerHeight", SSkinValue::kInt).i = static_cast<int32_t>(height - 2 * w);
    r.Add("portSize", SSkinValue::kInt).i = height / 4;
    // The reference to "modules" is still used after "parameters" has been added, so the record
    // must not move its existing values when it grows. Several hooks here depend on the same
    // property.
    SSkinValue& modules = r.Add("modules", SSkinValue::kParameters);
    SSkinValue& parameters = r.Add("parameters", SSkinValue::kParameters);
    // Adds one module to both lists. The parameter part must stay at eleven entries per module, in
    // this order, and whatever is missing is stored as null instead of being left out.
    auto add = [&](CSynthModule* module) {
        modules.list.push_back(module);
        // Stores where the module's block starts, as an index and not a pointer, because the list
        // may reallocate while it grows. The first module starts at 0, the second at 11, the third
        // at 22.
        modules.ints.push_back(static_cast<int32_t>(parameters.list.size()));
        CChunkInstance* n = module->GetNode();
        // A module may have no node behind it. Its enable and name slots are then null, while the
        // remaining slots are still asked of the module itself.
        parameters.list.push_back(n ? n->GetEnableParameter() : nullptr);
        parameters.list.push_back(n ? n->GetNameParameter() : nullptr);
        parameters.list.push_back(module->GetPositionXParameter());
        parameters.list.push_back(module->GetPositionYParameter());
        parameters.list.push_back(module->GetInputPort(0));
        parameters.list.push_back(module->GetInputPort(1));
        parameters.list.push_back(module->GetOutputPort(false));
        parameters.list.push_back(module->GetOutputPort(true));
        parameters.list.push_back(module->GetInputLevelParameter(0));
        parameters.list.push_back(module->GetInputLevelParameter(1));
        parameters.list.push_back(nullptr);  // the type is the module's class code, not a parameter
    };
    // Children that are not synth modules are passed over, so a module's number in the list can be
    // lower than its child index.
    for (int i = 0; i < moduleNode->GetChildCount(); ++i)
        if (auto* module = dynamic_cast<CSynthModule*>(moduleNode->GetChild(i)))
            add(module);
    // The insert rack is not a child of the module container; it is reached through the layer
    // above it. It is added after the loop, so when there is one it is the last block. A container
    // without a layer as parent gets no rack.
    if (auto* parentLayer = dynamic_cast<CLayerChunkInstance*>(moduleNode->GetParent()))
        if (auto* rack = dynamic_cast<CSynthModule*>(parentLayer->GetEffectRack()))
            add(rack);
    // This is the length of the flat list, eleven times the node count. Both counts are taken
    // last, after the rack has been added.
    r.Add("parameterCount", SSkinValue::kInt).i = static_cast<int32_t>(parameters.list.size());
    r.Add("nodeCount", SSkinValue::kInt).i = static_cast<int32_t>(modules.list.size());
    return true;
}

// Gives a knob whose skin sets neither radius an inner radius of half an image frame: a frame 49
// wide gives 24. A skin that sets one of the two radii keeps exactly what it wrote. It must run
// after the value list is read, because it edits a value that is already in the record.
bool KnobRadii(CViewTemplateImpl*, const XMLElement*, SElementRecord& r)
{
    SSkinValue* inner = nullptr;
    for (auto& v : r.values)
        if (v.name == "innerRadius")
            inner = &v;
    auto* image = r.Pointer<CMyImageList>("@image");
    // Zero in both radii is what counts as "not set". Without an image there is no width to derive
    // a radius from, and the zero stays.
    if (inner && inner->i == 0 && r.Int("outerRadius") == 0 && image)
        inner->i = image->GetFrameWidth() / 2;
    return true;
}

// Orientation and travel of the sliders, from the rectangle after centring.
bool SliderTravel(CViewTemplateImpl*, const XMLElement*, SElementRecord& r)
{
    // The handle is optional. Without one the travel reaches the far edge of the rectangle.
    auto* handle = r.Pointer<CMyImageList>("handleImageId");
    // The test is strict, so a square slider counts as vertical. The travel, the style flags and
    // the side of the handle that is measured all follow from this one choice and have to agree.
    const bool horizontal = r.rect.getWidth() > r.rect.getHeight();
    r.Add("styleFlags", SSkinValue::kInt).i = horizontal ? 9 : 66;
    const int32_t minimum = static_cast<int32_t>(horizontal ? r.rect.left : r.rect.top);
    int32_t maximum = static_cast<int32_t>(horizontal ? r.rect.right : r.rect.bottom);
    // Positions refer to the handle's left or top edge, so its size is taken off the far end. A
    // horizontal slider from 10 to 110 with a handle 20 wide travels from 10 to 90, and at 90 the
    // handle's right edge touches 110.
    if (handle)
        maximum -= horizontal ? handle->GetFrameWidth() : handle->GetFrameHeight();
    r.Add("minimumPosition", SSkinValue::kInt).i = minimum;
    r.Add("maximumPosition", SSkinValue::kInt).i = maximum;
    r.Add("offsetX", SSkinValue::kInt).i = static_cast<int32_t>(r.rect.left);
    r.Add("offsetY", SSkinValue::kInt).i = static_cast<int32_t>(r.rect.top);
    return true;
}

// Derives the status number from the message type of the MIDI slider. The type is one of the row's
// own values, so this can run only after they are read. It does not refuse an element, which lets
// the row go on to SliderTravel.
bool MidiStatus(CViewTemplateImpl*, const XMLElement*, SElementRecord& r)
{
    r.Add("status", SSkinValue::kInt).i = r.Int("messageType") == 0 ? 11 : 14;
    return true;
}


// Shrinks or grows the rectangle to one image frame, centred on the rectangle it had. The row does
// not carry the image-centring flag, so this hook does that job. Without an image the rectangle
// stays as the skin gave it.
bool MasterSequenceRect(CViewTemplateImpl*, const XMLElement*, SElementRecord& r)
{
    if (auto* image = r.Pointer<CMyImageList>("@image"))
    {
        const int32_t w = image->GetFrameWidth(), h = image->GetFrameHeight();
        // The difference is cut to a whole number and then halved as an integer, so the shift is
        // in whole units. A frame 100 wide in a rectangle 200 wide that starts at 10 begins at 10
        // + 50 = 60. A frame larger than the rectangle gives a negative shift and sticks out on
        // both sides.
        const VSTGUI::CCoord left = r.rect.left + static_cast<int32_t>(r.rect.getWidth() - w) / 2;
        const VSTGUI::CCoord top = r.rect.top + static_cast<int32_t>(r.rect.getHeight() - h) / 2;
        r.rect = VSTGUI::CRect(left, top, left + w, top + h);
    }
    return true;
}

// A template table of a collection container: names built from module prefixes and modes.
struct STemplateRow
{
    int32_t chunkType;
    const char* prefix;
};

// Reads one template for each pair of row and mode and files it in three lists that share an
// index: template, chunk type and size mode. The view learns how many there are from the count, so
// the three lists must grow together.
void ReadTemplateTable(CViewTemplateImpl* owner, const XMLElement* e, SElementRecord& r,
                       const std::vector<STemplateRow>& rows, const std::vector<std::pair<const char*, int32_t>>& modes)
{
    // These three references are used together in the loop, after all three values have been
    // added, so adding a value must not move the earlier ones.
    SSkinValue& templates = r.Add("templates", SSkinValue::kTemplates);
    SSkinValue& types = r.Add("templateChunkTypes", SSkinValue::kInts);
    SSkinValue& sizeModes = r.Add("templateModes", SSkinValue::kInts);
    for (const auto& row : rows)
        for (const auto& mode : modes)
        {
            // The attribute name is prefix, mode and the word "Template" in one: "lfo" with
            // "Narrow" asks for "lfoNarrowTemplate". Changing a prefix or a mode name therefore
            // changes which attributes a skin has to write.
            const std::string name = std::string(row.prefix) + mode.first + "Template";
            // The result is stored even when the skin names no such template. Skipping it would
            // leave this list shorter than the two beside it.
            templates.list.push_back(owner->ReadTemplate(e, name.c_str()));
            types.ints.push_back(row.chunkType);
            sizeModes.ints.push_back(mode.second);
        }
    r.Add("templateCount", SSkinValue::kInt).i = static_cast<int32_t>(templates.list.size());
}

// Fills the template table of the synth module container: 18 module types in three sizes, 54
// entries. Unlike the modulation sources there is no "Minimized" size, and the mode numbers start
// at 1 to match.
bool SynthModuleTemplates(CViewTemplateImpl* owner, const XMLElement* e, SElementRecord& r)
{
    // The numbers are chunk types and are not in ascending order. The order of the rows only sets
    // the order in the table, as the type is stored next to each template.
    static const std::vector<STemplateRow> kRows = {
        {13, "basicOsc"},         {16, "wavetableOsc"},   {17, "vaOsc"},         {29, "modulatorOsc"},
        {75, "granularOsc"},      {14, "additiveOsc"},    {15, "vectorOsc"},     {19, "digitalFilter"},
        {20, "vanalogFilter"},    {21, "ladderFilter"},   {22, "diodeLadderFilter"}, {23, "stateVariableFilter"},
        {25, "combFilter"},       {27, "phaserFilter"},   {24, "biteFilter"},    {26, "formantFilter"},
        {28, "waveshaper"},       {30, "operator"}};
    ReadTemplateTable(owner, e, r, kRows, {{"Narrow", 1}, {"Default", 2}, {"Maximized", 3}});
    return true;
}

// Fills the template table of the modulation source container: six source types in four sizes, 24
// entries, with "Minimized" as mode 0.
bool ModulationSourceTemplates(CViewTemplateImpl* owner, const XMLElement* e, SElementRecord& r)
{
    static const std::vector<STemplateRow> kRows = {{3, "adsrEnvelope"}, {4, "multistageEnvelope"}, {9, "lfo"},
                                                    {10, "noise"},       {11, "sequencer"},         {6, "keyscaler"}};
    ReadTemplateTable(owner, e, r, kRows, {{"Minimized", 0}, {"Narrow", 1}, {"Default", 2}, {"Maximized", 3}});
    return true;
}

// The variant for views that show a source or module in one size: the attribute names are given in
// full and no mode list is written. Templates and chunk types share an index, and a template that
// is not named keeps its entry so the two stay in step.
bool PageTemplates(CViewTemplateImpl* owner, const XMLElement* e, SElementRecord& r,
                   const std::vector<std::pair<const char*, int32_t>>& table)
{
    SSkinValue& templates = r.Add("templates", SSkinValue::kTemplates);
    SSkinValue& types = r.Add("templateChunkTypes", SSkinValue::kInts);
    for (const auto& entry : table)
    {
        templates.list.push_back(owner->ReadTemplate(e, entry.first));
        types.ints.push_back(entry.second);
    }
    r.Add("templateCount", SSkinValue::kInt).i = static_cast<int32_t>(table.size());
    return true;
}

// Lists one template for each of the six source types that ModulationSourceTemplates also covers.
// A source type added to one of the two is usually needed in the other as well.
bool SourcePageTemplates(CViewTemplateImpl* owner, const XMLElement* e, SElementRecord& r)
{
    return PageTemplates(owner, e, r,
                         {{"adsrEnvelopeTemplate", 3}, {"multistageEnvelopeTemplate", 4}, {"lfoTemplate", 9},
                          {"noiseTemplate", 10}, {"sequencerTemplate", 11}, {"keyscalerTemplate", 6}});
}

// Lists one template for each of the 18 module types that SynthModuleTemplates also covers, in
// another order. The names do not follow from the prefixes there: type 29 is "modTemplate" here
// but "modulatorOsc" plus a size in the container, so the two tables cannot be derived from each
// other.
bool ModulePageTemplates(CViewTemplateImpl* owner, const XMLElement* e, SElementRecord& r)
{
    return PageTemplates(owner, e, r,
                         {{"basicOscTemplate", 13},          {"additiveOscTemplate", 14},
                          {"wavetableOscTemplate", 16},      {"vectorOscTemplate", 15},
                          {"vaOscTemplate", 17},             {"modTemplate", 29},
                          {"waveshaperTemplate", 28},        {"digitalFilterTemplate", 19},
                          {"vanalogFilterTemplate", 20},     {"ladderFilterTemplate", 21},
                          {"diodeLadderFilterTemplate", 22}, {"stateVariableFilterTemplate", 23},
                          {"biteFilterTemplate", 24},        {"combFilterTemplate", 25},
                          {"formantFilterTemplate", 26},     {"phaserFilterTemplate", 27},
                          {"granularOscTemplate", 75},       {"operatorTemplate", 30}});
}

// The item element of the matrix list: an "ItemTemplate" first child, else the named template.
bool MatrixItem(CViewTemplateImpl* owner, const XMLElement* e, SElementRecord& r)
{
    // An "ItemTemplate" child wins as soon as it is there. If it is empty the item is null, and
    // the named template is not tried. The element is stored as a pointer into the XML document,
    // which owns its nodes, so the document has to stay loaded as long as the pointer is used.
    const XMLElement* first = e->FirstChildElement();
    const XMLElement* item = nullptr;
    if (first && std::strcmp(first->Name(), "ItemTemplate") == 0)
        item = first->FirstChildElement();
    else if (CViewTemplateImpl* t = owner->ReadTemplate(e, "itemTemplate"))
        item = t->GetElement();
    // A null item is passed on and does not refuse the list.
    r.Add("itemElement", SSkinValue::kElement).pointer = item;
    return true;
}

// Decides whether the matrix list pages by rows or by columns, from values that have already been
// read. Two or more rows per page mean rows with the row padding as gap; otherwise the columns
// count and the column padding is the gap.
bool MatrixPaging(CViewTemplateImpl*, const XMLElement*, SElementRecord& r)
{
    // Counts below one would divide the list by zero.
    const int32_t rows = std::max(1, r.Int("rowsPerPage"));
    // With 4 rows per page the result is 4 entries and the row padding. With 1 row and 3 columns
    // it is 3 entries and the column padding. Zero or negative rows were raised to 1 above and so
    // also end up with columns.
    const bool byRows = rows >= 2;
    r.Add("entriesPerPage", SSkinValue::kInt).i = byRows ? rows : std::max(1, r.Int("columnsPerPage"));
    r.Add("gap", SSkinValue::kInt).i = byRows ? r.Int("rowPadding") : r.Int("columnPadding");
    return true;
}



// ---- Buttons, dropdowns, labels and modulation controls

bool GroupButton(CViewTemplateImpl*, const XMLElement* e, SElementRecord& r)
{
    // Minus one stands for "no page given" and depends on ReadInt leaving the variable alone when
    // the attribute is absent. The button's group index is then used with its fraction cut off, so
    // 2.0 becomes page 2. A skin that writes -1 gets the same result.
    int32_t page = -1;
    CViewTemplateImpl::ReadInt(e, "multiViewIndex", page);
    r.Add("multiViewIndex", SSkinValue::kInt).i = page == -1 ? static_cast<int32_t>(r.Float("groupButtonIndex")) : page;
    const char* source = r.Text("modulationSourceId");
    // A button that stands for a modulation source shows the source as its tooltip, in place of
    // the texts the skin gave. The condition looks at "modulationSourceId", while the text comes
    // from "modulationSource".
    if (*source)
    {
        std::string text = CViewTemplateImpl::ReadText(e, "modulationSource");
        if (text.size() > 63)
            text.resize(63);
        // Only entries that are already in the record are changed, so this has to run after the
        // value list has been read.
        for (auto& v : r.values)
            if (v.name == "tooltipTitle")
                v.text = "Modulation Source";
            else if (v.name == "tooltipText")
                v.text = text;
    }
    return true;
}

// The dialog button's node: its group under the bound node, else under the element's or template's.
bool PopupDialogNode(CViewTemplateImpl* owner, const XMLElement* e, SElementRecord& r)
{
    // The group is looked up under this base, and unlike GroupOrElementNode a group that is not
    // found refuses the button. The editor is left as it was, even though the node changes.
    CChunkInstance* base = r.node ? r.node : owner->GetCurrentChunkInstance();
    bool found = true;
    CChunkInstance* group = owner->ReadParameterGroup(e, base, &found);
    if (!found || !group)
        return false;
    r.node = group;
    return true;
}

// Refuses an option menu that has no "controlId" attribute. Presence is what counts: an empty
// attribute passes.
bool NeedControlIdAttribute(CViewTemplateImpl*, const XMLElement* e, SElementRecord&)
{
    return e->Attribute("controlId") != nullptr;
}

// Items written in the skin: the children of the first child element.
bool MenuItems(CViewTemplateImpl*, const XMLElement* e, SElementRecord& r)
{
    // Text, value and page of an item share an index in these three lists. An item that lacks a
    // value or a page gets 0 there, so the lists do not drift apart.
    SSkinValue& texts = r.Add("itemTexts", SSkinValue::kTexts);
    SSkinValue& values = r.Add("itemValues", SSkinValue::kInts);
    SSkinValue& pages = r.Add("itemPages", SSkinValue::kInts);
    // The first child is the wrapper whatever its name is, and its children are taken as items
    // without a look at their names. StaticItems is stricter and checks both.
    const XMLElement* wrapper = e->FirstChildElement();
    for (auto* item = wrapper ? wrapper->FirstChildElement() : nullptr; item; item = item->NextSiblingElement())
    {
        std::string text = CViewTemplateImpl::ReadText(item, "text");
        if (text.size() > 31)
            text.resize(31);
        int32_t value = 0, page = 0;
        CViewTemplateImpl::ReadInt(item, "value", value);
        CViewTemplateImpl::ReadInt(item, "multiViewIndex", page);
        texts.texts.push_back(text);
        values.ints.push_back(value);
        pages.ints.push_back(page);
    }
    // Tells a menu with items from the skin apart from one without. An empty wrapper counts as
    // having none.
    r.Add("hasItems", SSkinValue::kBool).b = !texts.texts.empty();
    return true;
}

// A control that renders its background needs its image and draws it in style 2048, without the
// named text styles; answers whether the element stands.
bool RenderOverImage(SElementRecord& r, std::initializer_list<const char*> droppedStyles)
{
    // A control that does not render its background passes unchanged, with or without an image.
    // The flag and the image are in the record under "@" names, so they need not appear in the
    // row's value list.
    if (!r.Bool("@render"))
        return true;
    if (!r.Pointer<CMyImageList>("@image"))
        return false;
    // Works on values that are already there, hence its use from second hooks. A style that the
    // row does not list is simply not found, and a dropped style becomes null while its entry
    // keeps its place.
    for (auto& v : r.values)
        if (v.name == "style")
            v.i = 2048;
        else if (std::any_of(droppedStyles.begin(), droppedStyles.end(), [&](const char* n) { return v.name == n; }))
            v.pointer = nullptr;
    return true;
}

// For a rendered insert dropdown both the off style and the on style are cleared, so neither text
// style reaches the view.
bool InsertDropdownRender(CViewTemplateImpl*, const XMLElement*, SElementRecord& r)
{
    return RenderOverImage(r, {"offStyle", "onStyle"});
}

// The plain form of the rule in RenderOverImage, for a control whose values need no change: it
// refuses a rendered element without an image and lets the rest through. It uses none of the row's
// values and therefore runs as first hook.
bool RenderNeedsImage(CViewTemplateImpl*, const XMLElement*, SElementRecord& r)
{
    return !r.Bool("@render") || r.Pointer<CMyImageList>("@image") != nullptr;
}

// "#name" and "#shortName" in a label's text become its node's full names, "#product" the edition's name.
bool LabelText(CViewTemplateImpl*, const XMLElement* e, SElementRecord& r)
{
    // A label that is to render its background is not built at all, so nothing further is read for
    // it.
    if (r.Bool("@render"))
        return false;
    std::string text = CViewTemplateImpl::ReadText(e, "text");
    // The entry is added now but filled at the end, after the replacements. The reference is still
    // used after "@separator" has been added.
    SSkinValue& v = r.Add("@text", SSkinValue::kText);
    // The first byte of the text as the skin wrote it, taken before the replacements, so a text
    // that starts with "#name" gives the code of '#'. The unsigned cast keeps bytes above 127 from
    // turning negative.
    r.Add("@separator", SSkinValue::kInt).i = text.empty() ? 0 : static_cast<unsigned char>(text[0]);
    // One skin serves both editions: "#product" is the edition's own name.
    if (const size_t at = text.find("#product"); at != std::string::npos)
    {
        // The 8 is the length of "#product". One occurrence is replaced, and the product name
        // needs no node, so this works for labels that are bound to nothing.
        text.replace(at, 8, GetProductCaption());
        if (text.size() > 63)
            text.resize(63);
    }
    // The names are fetched only when a '#' is left and there is a node. In a label without a node
    // "#name" stays in the text as written.
    if (text.find('#') != std::string::npos && r.node)
    {
        if (text.size() > 63)
            text.resize(63);
        char name[64] = {};
        // The buffer is one byte longer than the limit of 63 and starts out zeroed, so it ends in
        // a zero even if the name fills it. The same holds for the short name below.
        r.node->GetFullName(name, nullptr, 63, ' ', false);
        if (const size_t at = text.find("#name"); at != std::string::npos)
            text.replace(at, 5, name);
        if (text.size() > 63)
            text.resize(63);
        char shortName[64] = {};
        r.node->GetShortFullName(shortName, nullptr, 63, ' ');
        // The 10 is the length of "#shortName", as the 5 above is that of "#name". The text is cut
        // to 63 after each replacement, since a name can be longer than the mark it replaces.
        if (const size_t at = text.find("#shortName"); at != std::string::npos)
            text.replace(at, 10, shortName);
        if (text.size() > 63)
            text.resize(63);
    }
    v.text = text;
    return true;
}

// Looked up in the element's editor, then in the editor of the bound parameter's node.
bool FilterLabelView(CViewTemplateImpl* owner, const XMLElement* e, SElementRecord& r)
{
    // As with LabelText, a rendered filter label is not built.
    if (r.Bool("@render"))
        return false;
    const char* text = e->Attribute("MultiViewId");
    // This is the second attempt only: a view that was found earlier is kept. If this look-up also
    // fails the label is still built, without a view.
    if (text && *text && !r.multiView && r.parameter && r.editor)
        r.multiView = r.editor->FindView(text);
    (void)owner;
    return true;
}

// Continuous and modulateable parameters are edited as numbers on a double click.
bool TextboxKinds(CViewTemplateImpl*, const XMLElement*, SElementRecord& r)
{
    // For these two parameter types the three settings are forced, whatever the skin wrote. A
    // textbox with no parameter, or with another type, keeps the skin's values, which is why this
    // runs after they are read.
    if (r.parameter && (r.parameter->GetType() == 0 || r.parameter->GetType() == 1))
    {
        for (auto& v : r.values)
        {
            if (v.name == "style")
                v.i = 8192;
            else if (v.name == "roundDigits")
                v.i = 0;
            else if (v.name == "isNumber")
                v.b = true;
        }
    }
    return true;
}

// Supplies the second image of the amount knob before the value list asks for "@unipolarImage". A
// skin that names none uses the normal image for both. One that names an image which cannot be
// found builds no knob, so a wrong name does not pass as the default.
bool AmountKnobImages(CViewTemplateImpl* owner, const XMLElement* e, SElementRecord& r)
{
    auto* image = r.Pointer<CMyImageList>("@image");
    if (!image)
        return false;
    CMyImageList* unipolar = image;
    if (e->Attribute("unipolarImageId"))
    {
        unipolar = owner->ReadImage(e, "unipolarImageId");
        if (!unipolar)
            return false;
    }
    r.Add("@unipolarImage", SSkinValue::kImage).pointer = unipolar;
    return true;
}

// Applies the rule of KnobRadii to the amount knob: both radii zero and an image present gives
// half the frame width, so a frame 32 wide gives 16. AmountKnobImages has already refused the
// element without an image.
bool AmountKnobRadii(CViewTemplateImpl*, const XMLElement*, SElementRecord& r)
{
    auto* image = r.Pointer<CMyImageList>("@image");
    for (auto& v : r.values)
        if (v.name == "innerRadius" && v.i == 0 && r.Int("outerRadius") == 0 && image)
            v.i = image->GetFrameWidth() / 2;
    return true;
}

// Adds the frame's modulator colour for the list entry "@frameModulator". A missing frame, or one
// that does not implement ISkinFrame, gives a colour with zero alpha rather than a refusal.
bool FrameModulatorColor(CViewTemplateImpl*, const XMLElement*, SElementRecord& r)
{
    auto* frame = dynamic_cast<ISkinFrame*>(r.frame);
    r.Add("@frameModulator", SSkinValue::kColorValue).color = frame ? frame->GetModulatorColor() : VSTGUI::CColor(0, 0, 0, 0);
    return true;
}

// A button of a modulation source takes its names and its parameter from the source node.
bool SourceButtonNames(CViewTemplateImpl*, const XMLElement* e, SElementRecord& r)
{
    // The texts of the skin are the fallback. They are used when there is no node or when the node
    // is not of category 1.
    std::string display = CViewTemplateImpl::ReadText(e, "text");
    std::string shortName = CViewTemplateImpl::ReadText(e, "modulationSource");
    if (r.node && r.node->GetCategory() == 1)
    {
        display = r.node->GetName(true);
        shortName = r.node->GetKey();
        // The parameter changes too, not just the two names: the button is then tied to the
        // source's name parameter in place of the bound one. This happens before the value list is
        // read, so "parameter" in the list means the new one.
        r.parameter = r.node->GetNameParameter();
    }
    // The display name is cut to 31 characters and the short name to 15, whichever of the two
    // places they came from.
    if (display.size() > 31)
        display.resize(31);
    if (shortName.size() > 15)
        shortName.resize(15);
    r.Add("@shortName", SSkinValue::kText).text = shortName;
    r.Add("@displayName", SSkinValue::kText).text = display;
    return true;
}

// ---- Choosers and preset controls

// The waveform chooser's node and its parameters by the node's kind.
bool WaveformChooser(CViewTemplateImpl* owner, const XMLElement* e, SElementRecord& r)
{
    // The parameter is looked up from the element's own node, while the group fallback below
    // starts from the template's current node.
    CChunkInstance* elementNode = r.Pointer<CChunkInstance>("@elementNode");
    CParameter* bound = owner->ReadParameter(e, "controlId", elementNode);
    r.parameter = bound;
    CChunkInstance* node = nullptr;
    if (bound)
        node = bound->GetOwner();
    else
    {
        // With a bound parameter its owner is the node. Otherwise the group attribute has to lead
        // to one, and a chooser that ends up with no node is not built.
        bool found = true;
        node = owner->ReadParameterGroup(e, owner->GetCurrentChunkInstance(), &found);
        if (!found)
            node = nullptr;
    }
    if (!node)
        return false;
    r.node = node;
    if (EditorOf(node))
        r.editor = EditorOf(node);
    const int type = node->GetChunkType();
    SSkinValue& list = r.Add("@params", SSkinValue::kParameters);
    // Turns an index into a parameter, or into null if the index is outside the node. The -1
    // entries in the tables use this on purpose to keep a place empty.
    auto at = [&](int index) -> const void* {
        return index >= 0 && index < node->GetParameterCount() ? node->GetParameter(index) : nullptr;
    };
    // The position in the list says what a parameter is for, the number only where this kind of
    // node keeps it. The modulator and basic oscillator lists have 14 places, the same as the
    // sibling list below. The granular list has 3, and "sampleChooser" tells the view about that
    // case.
    std::vector<int> indexes;
    if (type == CT_MODULATOR)
        indexes = {7, 6, -1, 15, 16, 17, 20, 27, -1, -1, -1, -1, -1, -1};
    else if (type == CT_BASIC_OSCILLATOR)
        indexes = {40, 39, -1, 24, 25, -1, 26, 42, 27, 33, 29, 34, 30, 44};
    else if (type == CT_GRANULAR_OSCILLATOR)
        indexes = {57, 56, 38};
    if (!indexes.empty())
        for (int index : indexes)
            list.list.push_back(at(index));
    else
    {
        // Siblings named after the bound parameter's number: "t2", "p2" ... for a parameter "w2".
        const char* id = bound ? bound->GetId() : "";
        // The second character of the identifier is the number: "w2" gives '2', and the siblings
        // are "t2", "p2", "n2", "g2" and "r2". An identifier with fewer than two characters, or no
        // bound parameter, gives zero and so no siblings. A third character is ignored.
        const char c = id[0] && id[1] ? id[1] : 0;
        // Siblings are searched from the template's current node, not from the owner of the bound
        // parameter, though the record's node has become that owner.
        CChunkInstance* base = owner->GetCurrentChunkInstance();
        auto sibling = [&](char letter) -> const void* {
            if (!c || !base)
                return nullptr;
            const char key[3] = {letter, c, 0};
            return base->FindParameter(key);
        };
        // Fourteen places, with the bound parameter first and null where this kind has nothing to
        // offer, so that the places agree with the index tables above.
        list.list = {bound,          sibling('t'), nullptr, sibling('p'), sibling('n'), nullptr, sibling('g'),
                     sibling('r'),   nullptr,      nullptr, nullptr,      nullptr,      nullptr, nullptr};
    }
    r.Add("sampleChooser", SSkinValue::kBool).b = type == CT_GRANULAR_OSCILLATOR;
    return true;
}

// A rendered preset browser also centres its text.
bool PresetBrowserRender(CViewTemplateImpl*, const XMLElement*, SElementRecord& r)
{
    // Refuses a rendered browser without an image and clears its text style. The alignment below
    // is changed only when rendering is on, so a plain browser keeps the alignment of its skin.
    if (!RenderOverImage(r, {"textStyle"}))
        return false;
    if (r.Bool("@render"))
        for (auto& v : r.values)
            if (v.name == "horizontalAlignment")
                v.i = 1;
    return true;
}

// A group that names nothing keeps the element's node and editor.
bool GroupOrElementNode(CViewTemplateImpl* owner, const XMLElement* e, SElementRecord& r)
{
    // The look-up result is optional here: the hook returns true in either case. That lets the
    // preset dropdown chain a second step after it.
    bool found = true;
    CChunkInstance* group = owner->ReadParameterGroup(e, r.node, &found);
    if (found && group)
    {
        r.node = group;
        if (EditorOf(group))
            r.editor = EditorOf(group);
    }
    return true;
}

bool PresetDropdownActions(CViewTemplateImpl*, const XMLElement* e, SElementRecord& r)
{
    // The position in this table is the action's number, so "ModuleActionHelp" gives 2. The order
    // must not change without the code that takes these numbers.
    static const char* const kActions[] = {"ModuleActionNone",       "ModuleActionAll",      "ModuleActionHelp",
                                           "ModuleActionLoadPreset", "ModuleActionLoadRandom", "ModuleActionLock",
                                           "ModuleActionView",       "ModuleActionZoom"};
    auto action = [&](const char* attribute, int32_t fallback) {
        const char* text = e->Attribute(attribute);
        // An absent or empty attribute skips the loop, and an unknown name runs through it. Both
        // give the fallback: 1 for the default action, 0 for the second and third.
        for (int32_t i = 0; text && *text && i < 8; ++i)
            if (std::strcmp(text, kActions[i]) == 0)
                return i;
        return fallback;
    };
    r.Add("@defaultAction", SSkinValue::kInt).i = action("defaultAction", 1);
    r.Add("@secondAction", SSkinValue::kInt).i = action("secondAction", 0);
    r.Add("@thirdAction", SSkinValue::kInt).i = action("thirdAction", 0);
    // The topic is the name of the node's parameter chunk, then a colon and the "topic" attribute
    // if the skin has one: "Abc" with the topic "x" gives "Abc:x". Without a node the colon still
    // comes first, as in ":x". The cut to 63 applies before and after the addition.
    std::string topic;
    if (r.node && r.node->GetParameterChunk())
        topic = r.node->GetParameterChunk()->GetName();
    if (topic.size() > 63)
        topic.resize(63);
    if (const char* extra = e->Attribute("topic"))
        topic = topic + ":" + extra;
    if (topic.size() > 63)
        topic.resize(63);
    r.Add("@helpTopic", SSkinValue::kText).text = topic;
    return true;
}

// The oscillator's own six and the seventeen of each of its three drawn waves; a node without
// the three waves is no VA oscillator and builds nothing.
bool SegmentedWaves(CViewTemplateImpl*, const XMLElement*, SElementRecord& r)
{
    // The three waves are found by key under r.node, so a node has to be bound before this hook
    // runs.
    CChunkInstance* waves[3] = {r.node->FindChild("w1"), r.node->FindChild("w2"), r.node->FindChild("w3")};
    if (!waves[0] || !waves[1] || !waves[2])
        return false;
    SSkinValue& list = r.Add("@params", SSkinValue::kParameters);
    // Six parameters of the oscillator come first, in the order the view takes them. An index the
    // node does not have leaves a null in its place.
    for (int index : {25, 26, 24, 50, 52, 41})
        list.list.push_back(index < r.node->GetParameterCount() ? r.node->GetParameter(index) : nullptr);
    // Each wave adds indexes 0 to 16, which makes 6 + 3 * 17 = 57 entries. Parameter i of wave
    // number w, counted from zero, stands at 6 + 17 * w + i, so index 4 of "w2" is entry 27. Nulls
    // for missing parameters keep this formula true.
    for (CChunkInstance* wave : waves)
        for (int index = 0; index <= 16; ++index)
            list.list.push_back(index < wave->GetParameterCount() ? wave->GetParameter(index) : nullptr);
    return true;
}

// ---- List boxes

// Static items: only an "Items" first child counts, and only its "Item" children.
bool StaticItems(CViewTemplateImpl*, const XMLElement* e, SElementRecord& r)
{
    // Both lists are added before the first test, so a list box without static items still has
    // them, empty. Text and value of an item share an index.
    SSkinValue& texts = r.Add("itemTexts", SSkinValue::kTexts);
    SSkinValue& values = r.Add("itemValues", SSkinValue::kInts);
    const XMLElement* first = e->FirstChildElement();
    if (!first || std::strcmp(first->Name(), "Items") != 0)
        return true;
    // Children with another name are passed over without taking a place. An item without a value
    // gets 0, and the text is not shortened, unlike the items of a menu.
    for (auto* item = first->FirstChildElement(); item; item = item->NextSiblingElement())
    {
        if (std::strcmp(item->Name(), "Item") != 0)
            continue;
        int32_t value = 0;
        CViewTemplateImpl::ReadInt(item, "value", value);
        texts.texts.push_back(CViewTemplateImpl::ReadText(item, "text"));
        values.ints.push_back(value);
    }
    return true;
}

// ---- The keyboard

// Ten parameters by dotted name through the preset (the bound one first), thirteen key slots.
bool PianoKeys(CViewTemplateImpl* owner, const XMLElement* e, SElementRecord& r)
{
    // The order is the one the view receives. Most names carry a prefix and a dot, two do not, and
    // all are handed to the preset in the same way.
    static const char* const kNames[10] = {"UI.KYBD", "GP.KYBH", "GP.MPEM", "GP.KYBX", "GP.KYBY",
                                           "GP.KYBO", "psrn",    "PSCL",    "GP.GSRN", "GP.GSCL"};
    CComplexMidiSynthPreset* preset = owner->GetPreset();
    SSkinValue& parameters = r.Add("@params", SSkinValue::kParameters);
    // Without a preset the list is ten nulls, not an empty list. That is what allows slot 0 to be
    // written below without checking the length.
    for (const char* name : kNames)
        parameters.list.push_back(preset ? preset->FindParameter(name) : nullptr);
    // A parameter bound in the skin takes the place of "UI.KYBD"; the other nine do not depend on
    // the binding.
    if (r.parameter)
        parameters.list[0] = r.parameter;
    // Thirteen slots run from one C to the next, and this table and the offsets below share an
    // index. The five black keys use one image, and the last slot uses the C image again.
    static const char* const kImages[13] = {"keyCImage", "blackKeysImage", "keyDImage", "blackKeysImage",
                                            "keyEImage", "keyFImage",      "blackKeysImage", "keyGImage",
                                            "blackKeysImage", "keyAImage", "blackKeysImage", "keyBImage",
                                            "keyCImage"};
    static const char* const kOffsets[13] = {"cLeft", "cSharpLeft", "dLeft",      "dSharpLeft", "eLeft",
                                             "fLeft", "fSharpLeft", "gLeft",      "gSharpLeft", "aLeft",
                                             "aSharpLeft", "bLeft", "c2Left"};
    // The image pointers go into the same kind of untyped list as parameters. Whoever reads
    // "@keyImages" has to cast them back to images.
    SSkinValue& images = r.Add("@keyImages", SSkinValue::kParameters);
    CSkin* skin = owner->GetSkin();
    for (const char* attribute : kImages)
    {
        const char* name = e->Attribute(attribute);
        // A key without an image attribute keeps an empty slot, so the images stay matched to
        // their offsets.
        images.list.push_back(name ? skin->FindImage(name, owner->IsHiRes()) : nullptr);
    }
    SSkinValue& offsets = r.Add("@keyOffsets", SSkinValue::kInts);
    for (const char* attribute : kOffsets)
    {
        int32_t value = 0;
        // A key without an offset attribute stays at 0. The thirteenth offset has its own name,
        // "c2Left", although its image is that of the first key.
        owner->ReadScaledInt(e, attribute, value, 1);
        offsets.ints.push_back(value);
    }
    const char* drawing = e->Attribute("imageDrawing");
    // An absent attribute and an unknown word both give 0, so a misspelt mode does not refuse the
    // keyboard.
    r.Add("@imageDrawing", SSkinValue::kInt).i = !drawing                                       ? 0
                                                 : std::strcmp(drawing, "StretchImageHeight") == 0 ? 1
                                                 : std::strcmp(drawing, "StretchImageHeightAndWidth") == 0 ? 2
                                                                                                          : 0;
    const int type = r.node ? r.node->GetChunkType() : -1;
    r.Add("@dialogKeyboard", SSkinValue::kBool).b = type == 57 || type == 58 || type == 59;
    return true;
}

const std::vector<SRecordSpec>& Specs()
{
    // Built by a lambda that runs once, when Specs is first called, and not changed afterwards.
    // The first call must come after this file's own globals are set up, since FrequencyDisplay
    // copies the colour list; a call from another file's static initialiser could find that list
    // still empty.
    static const std::vector<SRecordSpec> specs = [] {
        std::vector<SRecordSpec> s;
        const char* kTip[] = {"tooltipTitle", "tooltipText", "name"};
        (void)kTip;
        // ---- Module containers, matrix, multi views
        s.push_back({"CModMatrixView",
                     kTemplateGroup | kRegisterId | kTransparencyAfterInit | kNoInit,
                     {"frame", "image", "s:backgroundStyle", "node", "editor", "template", "z:columnWidth=0,1",
                      "z:rowHeight=0,1", "n:rowsPerPage=4", "z:rowPadding=4,1", "n:columnsPerPage=1",
                      "z:columnPadding=4,1", "cv:rowSeparatorColor", "s2:scrollbarStyle", "s2:scrollbarHandleStyle",
                      "z:scrollbarSize=16,1", "z:scrollbarPadding=4,1", "z:totalHeight=0,1", "z:totalWidth=0,1",
                      "cv:backColor", "hiRes"},
                     MatrixItem, MatrixPaging});
        // The hook adds the 24 templates with their types, modes and count to the record under
        // their own names, so they do not appear in the value list.
        s.push_back({"CModulationSourcesContainer", kTemplateGroup | kNoInit,
                     {"frame", "editor", "node", "hiRes", "x:id=31", "i:addImage", "i:deleteImage", "i:showImage",
                      "i:nextImage", "i:prevImage", "preset", "s:backgroundStyle", "s:scrollbarStyle",
                      "z:scrollbarWidth=0,0", "z:scrollbarHeight=0,0", "z:scrollbarPosition=0,0", "z:itemSpacing=2,1"},
                     ModulationSourceTemplates, nullptr});
        // Has the same values as the modulation source container in the same order, plus the
        // routing view's template at the end. The other templates come from the hook.
        s.push_back({"CSynthModulesContainer", kTemplateGroup | kNoInit,
                     {"frame", "editor", "node", "hiRes", "x:id=31", "i:addImage", "i:deleteImage", "i:showImage",
                      "i:nextImage", "i:prevImage", "preset", "s:backgroundStyle", "s:scrollbarStyle",
                      "z:scrollbarWidth=0,0", "z:scrollbarHeight=0,0", "z:scrollbarPosition=0,0", "z:itemSpacing=2,1",
                      "t:routingViewTemplate"},
                     SynthModuleTemplates, nullptr});
        // The lambda takes the raw "controlId" text as the view's id, so an element without that
        // attribute gets an empty id.
        s.push_back({"CSynthModulesTabView", kTemplateGroup | kTransparencyAfterInit,
                     {"frame", "i:addImage", "i:deleteImage", "i:showImage", "i:nextImage", "i:prevImage",
                      "i:tabImage", "s:backgroundStyle", "preset", "node", "pe:controlId", "editor", "template",
                      "te:tabTemplate", "s:tabStyle", "s:selectedTabStyle", "view:multiViewId", "view:templateViewId",
                      "e:moduleFilter=SynthModuleAll|SynthModuleGenerator|SynthModuleEffect|"
                      "SynthModuleModulationSource|SynthModuleLayer",
                      "z:tabWidth=0,1", "z:tabHeight=0,1", "z:tabPadding=4,1", "z:arrowWidth=0,1", "z:arrowHeight=0,1",
                      "hiRes"},
                     nullptr, [](CViewTemplateImpl*, const XMLElement* e, SElementRecord& r) {
                         // The tab view is found under its parameter's key.
                         r.id = e->Attribute("controlId") ? e->Attribute("controlId") : "";
                         return true;
                     }});
        // SourcePageTemplates adds one template per source type. There are no size modes here, in
        // contrast to the container row above.
        s.push_back({"CModulationSourcesMultiView", kTemplateGroup | kNoInit,
                     {"frame", "editor", "node", "hiRes", "x:id=63", "preset"}, SourcePageTemplates, nullptr});
        // The filter offers three of the five choices that the tab view has: modulation sources
        // and layers are not among them, and the templates from the hook cover modules only.
        s.push_back({"CSynthModulesMultiView", kTemplateGroup | kNoInit,
                     {"frame", "editor", "node", "e:moduleFilter=SynthModuleAll|SynthModuleGenerator|SynthModuleEffect",
                      "hiRes", "x:id=63", "preset"},
                     ModulePageTemplates, nullptr});
        // ---- Image, status and pad views
        s.push_back({"CAdditiveOscView", kNodeGroup,
                     {"editor", "image", "cparams=87-94,31-38,79-86,39-46,55-62,63-70,23-30,97-104", "preset", "@elementNode",
                      "hiRes", "cr:backColor", "cr:frameColor", "cr:lineColor", "cr:lineColor2", "cr:volumeBackColor",
                      "cr:volumeFrameColor", "modulatorColor", "fs:lineWidth=2,1", "fs:roundRectRadius=4,1", "margin"},
                     nullptr, nullptr});
        // The two axis parameters are named one by one and not as an index list, so the count is
        // given by hand. It has to stay equal to the number of parameter entries in front of it.
        s.push_back({"CXYView", kTransparencyBeforeInit,
                     {"editor", "p:xAxisParameter", "p:yAxisParameter", "const:parameterCount,2", "preset", "node",
                      "cr:backColor", "cr:frameColor", "cr:axisColor", "cr:gridColor", "cr:pointBackColor",
                      "cr:pointFrameColor", "modulatorColor", "const:zero,0", "b:showAxis", "transparent",
                      "m:pointRectSize=PointRectSize", "m:lineWidth=LineWidth", "m:axisLineWidth=GraphAxisLineWidth",
                      "m:roundRectRadius=RoundRectRadius", "margin", "tooltipTitle", "tooltipText", "name"},
                     nullptr, nullptr});
        s.push_back({"CProductImageList", kControl,
                     {"editor", "parameter", "preset", "node", "image", "i:leftArrowImage", "i:rightArrowImage",
                      "z:arrowWidth=0,1", "z:arrowHeight=0,1", "fs:lineWidth=0,1", "cv:arrowBackColor",
                      "cv:arrowForeColor", "s:backStyle", "skin", "hiRes"},
                     nullptr, nullptr});
        s.push_back({"CImageView", kControl, {"editor", "parameter", "preset", "node", "skin", "hiRes"}, nullptr,
                     nullptr});
        s.push_back({"CTooltip", kControl | kAnchorsAfterInit,
                     {"editor", "parameter", "preset", "node", "image", "const:inset,0", "s:backgroundStyle",
                      "s:parameterLabelStyle", "s:parameterValueStyle", "n:textOffset=0", "name"},
                     nullptr, nullptr});
        // ---- Response and meter displays
        s.push_back({"CDriveView", kNodeGroup,
                     {"image", "editor", "cr:segmentColor", "cr:lineColor2", "cr:lineColor", "cr:backColor",
                      "cr:frameColor", "cr:axisColor", "cr:pointBackColor", "cr:pointForeColor",
                      "m:pointRectSize=PointRectSize", "m:lineWidth=LineWidth", "m:graphLineWidth=GraphLineWidth",
                      "m:roundRectRadius=RoundRectRadius", "margin", "hiRes", "cparams=0-12", "preset", "node", "name",
                      "tooltipTitle", "tooltipText"},
                     nullptr, nullptr});
        // The placeholder stays in the list and EQ2Parameters provides what stands there. The row
        // has no node group flag, because the hook works out node and editor itself.
        s.push_back({"CEQ2View", 0,
                     WithParameters(FrequencyDisplay("n:maxResponseDb=24", "n:minResponseDb=-24", "z1:ySpacing=12,1",
                                                     "z1:xSpacing=12,1", "z:yAxisWidth=16,1", false, false, nullptr),
                                    "@parameters"),
                     EQ2Parameters, nullptr});
        // Sixteen parameters in the order of the display, not of the node: the list starts at
        // index 5 and reaches index 1 as its eleventh entry.
        s.push_back({"CEQ4View", kNodeGroup,
                     WithParameters(FrequencyDisplay("n:maxResponseDb=24", "n:minResponseDb=-24", "n1:ySpacing=12",
                                                     "n1:xSpacing=12", "z:yAxisWidth=16,1", false, false, nullptr),
                                    "params=5,6,14,15,7,8,9,10,11,12,1,2,3,16,17,18"),
                     nullptr, nullptr});
        // Both hooks are needed: the first picks the index text by filter type, the second looks
        // the indexes up and puts the result where "@parameters" stands. Without the second the
        // view would get the placeholder's own result.
        s.push_back({"CFilterSpectrumView", kNodeGroup,
                     WithParameters(FrequencyDisplay("n:maxResponseDb=24", "n:minResponseDb=-48", "n1:ySpacing=24",
                                                     "n1:xSpacing=12", "n:yAxisWidth=16", true, false,
                                                     "z:textHeight=0,1"),
                                    "@parameters"),
                     FilterSpectrumParameters, ResolveList});
        s.push_back({"CCompressionView", kNodeGroup,
                     {"editor", "image", "cr:lineColor", "cr:lineColor2", "cr:backColor", "cr:frameColor",
                      "cr:segmentColor", "cr:axisColor", "hiRes", "params=6,4,5", "preset", "node", "margin",
                      "tooltipTitle", "tooltipText", "name"},
                     nullptr, nullptr});
        s.push_back({"CPhaserSpectrumView", kNodeGroup,
                     WithParameters(FrequencyDisplay("n:maxResponseDb=12", "n:minResponseDb=-36", "z1:ySpacing=12,1",
                                                     "z1:xSpacing=12,1", "z:yAxisWidth=16,1", false, false, nullptr),
                                    "params=2,3,12,7,1"),
                     nullptr, nullptr});
        // The one display of this family that takes its margin before the corner radius. The
        // phaser row has the same response range, but its list cannot be reused because of that
        // order and the different parameters.
        s.push_back({"CChorusSpectrumView", kNodeGroup,
                     WithParameters(FrequencyDisplay("n:maxResponseDb=12", "n:minResponseDb=-36", "z1:ySpacing=12,1",
                                                     "z1:xSpacing=12,1", "z:yAxisWidth=16,1", false, true, nullptr),
                                    "params=3,10,5"),
                     nullptr, nullptr});
        // Takes the sixteen parameters 8 to 23. The view has no image from the skin, and the
        // constant holds that place so the tooltip entries stay where they belong.
        s.push_back({"CVocoderAnalysisView", kNodeGroup,
                     {"editor", "params=8-23", "preset", "node", "cv:backColorName", "cv:foreColorName",
                      "cv:frameColorName", "const:noImage,0", "tooltipTitle", "tooltipText", "name"},
                     nullptr, nullptr});
        s.push_back({"CVolumeMeterView", kControl,
                     {"editor", "image", "parameter", "cv:backColorName", "cv:startColorName", "cv:endColorName",
                      "preset", "node", "tooltipTitle", "tooltipText", "name"},
                     nullptr, nullptr});
        // ---- Envelope and LFO displays
        s.push_back({"CADSREnvelopeView", kNodeGroup, kEnvelopeOrder(true, "cparams=0-9,11,15,16,18,19,14,21"), nullptr,
                     nullptr});
        // Six parameters are chosen by the node's type, so the list is built with the placeholder
        // and resolved by the second hook. The row leaves out the text spacing that the ADSR
        // display has.
        s.push_back({"CDAREnvelopeView", kNodeGroup, kEnvelopeOrder(false, "@parameters"), DARParameters, ResolveList});
        // Nine single indexes are followed by the run 20 to 115, which makes 9 + 96 = 105
        // parameters. The loop colours stand in the middle of the colours, so the list of
        // kEnvelopeOrder does not fit here.
        s.push_back({"CMultistageEnvelopeView", kNodeGroup,
                     {"editor", "image", "cparams=0,13,14,4,8,10,7,16,19,20-115", "preset", "node", "sourceIndex",
                      "markerSize", "modulatorColor", "cr:segmentColor", "cr:lineColor2", "cr:lineColor", "cr:backColor",
                      "cr:frameColor", "cr:loopLineColor", "cr:loopBackColor", "cr:pointBackColor", "cr:pointFrameColor",
                      "m:pointRectSize=PointRectSize", "m:lineWidth=LineWidth", "m:graphLineWidth=GraphLineWidth",
                      "m:roundRectRadius=RoundRectRadius", "margin", "hiRes", "tooltipTitle", "tooltipText",
                      "m:textHeight=GraphTextHeight", "textSpacing", "s:textStyle"},
                     nullptr, nullptr});
        // Ten single indexes and the run 27 to 314 make 10 + 288 = 298 parameters. The text style
        // and text height come right after the node here, while the envelope display has them at
        // the end.
        s.push_back({"CMultistageLFOView", kNodeGroup,
                     {"editor", "image", "cparams=25,0,1,17,18,21,19,20,22,26,27-314", "preset", "node", "s:textStyle",
                      "m:textHeight=GraphTextHeight", "sourceIndex", "markerSize", "margin", "modulatorColor",
                      "cr:segmentColor", "cr:lineColor2", "cr:lineColor", "cr:backColor", "cr:frameColor",
                      "cr:loopLineColor", "cr:loopBackColor", "cr:pointBackColor", "cr:pointFrameColor",
                      "m:lineWidth=LineWidth", "m:graphLineWidth=GraphLineWidth", "m:roundRectRadius=RoundRectRadius",
                      "m:pointRectSize=PointRectSize", "hiRes", "tooltipTitle", "tooltipText"},
                     nullptr, nullptr});
        // The twelve parameters are in the order of the view and jump back and forth in the node:
        // indexes 0 and 1 come last.
        s.push_back({"CLFODualWaveformView", kNodeGroup,
                     {"editor", "image", "cparams=22,23,4,18,17,19,20,5,3,21,0,1", "preset", "node", "s:textStyle",
                      "ha:horizontalAlignment", "m:waveformSize=GraphWaveformSize", "m:padding=GraphPadding",
                      "m:textHeight=GraphTextHeight", "sourceIndex", "markerSize", "modulatorColor", "cr:backColor",
                      "cr:frameColor", "cr:lineColor", "cr:lineColor2", "i:leftArrowImage", "i:rightArrowImage",
                      "i:editImage", "i:randomImage", "m:arrowPadding=GraphArrowPadding",
                      "m:arrowSpacing=GraphArrowSpacing", "m:lineWidth=LineWidth", "m:graphLineWidth=GraphLineWidth",
                      "m:roundRectRadius=RoundRectRadius", "m:pointRectSize=PointRectSize", "margin", "hiRes",
                      "tooltipTitle", "tooltipText"},
                     nullptr, nullptr});
        s.push_back({"CGrainEnvelopeView", kNodeGroup,
                     {"editor", "image", "cparams=50-53", "preset", "node", "markerSize", "modulatorColor", "cr:lineColor",
                      "cr:lineColor2", "cr:backColor", "cr:frameColor", "cr:octaveSeparatorColor", "cr:pointFrameColor",
                      "cr:pointBackColor", "m:lineWidth=LineWidth", "m:graphLineWidth=GraphLineWidth",
                      "m:roundRectRadius=RoundRectRadius", "m:pointRectSize=PointRectSize", "margin", "hiRes",
                      "tooltipTitle", "tooltipText"},
                     nullptr, nullptr});
        // ---- Keyboard, zone and sequencer displays
        s.push_back({"CKeyScalerView", kNodeGroup,
                     {"editor", "image", "cparams=0,4-136", "preset", "node", "sourceIndex", "markerSize",
                      "modulatorColor", "cr:lineColor", "cr:lineColor2", "cr:backColor", "cr:frameColor",
                      "cr:octaveSeparatorColor", "cr:pointFrameColor", "cr:pointBackColor", "m:lineWidth=LineWidth",
                      "m:graphLineWidth=GraphLineWidth", "m:roundRectRadius=RoundRectRadius",
                      "m:pointRectSize=PointRectSize", "margin", "hiRes", "tooltipTitle", "tooltipText",
                      "const:noTextHeight,0", "s:textStyle"},
                     nullptr, nullptr});
        // The two zone displays differ only in their parameters, six each: 29 to 34 for the
        // keyboard and 35 to 40 for the velocity. The text comparison runs while the table is
        // built, so a name added to this loop would get the velocity range.
        for (const char* zone : {"CKeyboardZoneView", "CVelocityZoneView"})
            s.push_back({zone, kNodeGroup,
                         {"editor", "image",
                          std::strcmp(zone, "CKeyboardZoneView") == 0 ? "cparams=29-34" : "cparams=35-40", "preset",
                          "node", "markerSize", "modulatorColor", "cr:lineColor", "cr:lineColor2", "cr:backColor",
                          "cr:frameColor", "cr:octaveSeparatorColor", "cr:pointFrameColor", "cr:pointBackColor",
                          "m:lineWidth=LineWidth", "m:graphLineWidth=GraphLineWidth",
                          "m:roundRectRadius=RoundRectRadius", "m:pointRectSize=PointRectSize", "margin", "hiRes",
                          "tooltipTitle", "tooltipText", "s:textStyle", "m:textHeight=GraphTextHeight"},
                         nullptr, nullptr});
        s.push_back({"CVoiceModifierView", kControl,
                     {"editor", "image", "parameter", "preset", "node", "cv:lineColor", "cv:lineColor2", "cv:backColor",
                      "cv:frameColor", "cv:axisColor", "fs:lineWidth=2,1", "fs:roundRectRadius=4,1", "hiRes",
                      "tooltipTitle", "tooltipText", "s:textStyle"},
                     nullptr, nullptr});
        // ArpeggiatorPattern picks the pattern and its index text, and ResolveList reads the
        // parameters from that pattern. The node in the list stays the arpeggiator or sequencer,
        // so view and parameters refer to different nodes.
        s.push_back({"CArpeggiatorView", kNodeGroup,
                     {"editor", "@parameters", "preset", "node", "cr:whiteKeyColor", "cr:blackKeyColor",
                      "cr:scaleKeyColor", "cr:highlightColor", "cr:stepGridColor", "cr:stepVolumeForeColor",
                      "cr:stepVolumeFrameColor", "cr:stepVolumeBackColor", "cr:stepNoteForeColor",
                      "cr:stepNoteFrameColor", "cr:stepNoteBackColor", "cr:backColor", "cr:frameColor",
                      "b:showPianoRoll=true", "n:maxStepsPerPage=8", "z:stepNoteTextWidth=30,1",
                      "z:stepNoteTextHeight=10,1", "z:velocityHeight=0,1", "s:stepNoteTextStyle", "const:eight,8",
                      "fs:lineWidth=2,1", "fs:roundRectRadius=4,1", "tooltipTitle", "tooltipText", "name"},
                     ArpeggiatorPattern, ResolveList});
        // The rectangle is adjusted in the first hook, from the image already in the record. None
        // of the values below depend on it.
        s.push_back({"CMasterSequenceView", kControl,
                     {"editor", "parameter", "preset", "node", "cv:highlightColor", "cv:stepGridColor",
                      "cv:stepVolumeForeColor", "cv:stepVolumeFrameColor", "cv:stepVolumeBackColor",
                      "cv:stepNoteForeColor", "cv:stepNoteFrameColor", "cv:stepNoteBackColor", "cv:backColor",
                      "cv:frameColor", "n:maxStepsPerPage=16", "z:textWidth=40,1", "z:textHeight=20,1",
                      "z:itemSpacing=4,1", "z:velocityHeight=80,1", "s:textStyle", "i:bypassImage", "i:soloImage",
                      "fs:lineWidth=2,1", "constf:cornerRadius,4", "tooltipTitle", "tooltipText", "name"},
                     MasterSequenceRect, nullptr});
        s.push_back({"CPatternKeyView", kNodeGroup,
                     {"editor", "image", "cparams=5,6", "preset", "node", "cv:blackKeyColor", "cv:whiteKeyColor",
                      "cv:highLightColor", "cv:patternColor", "hiRes", "tooltipTitle", "tooltipText", "s:textStyle",
                      "n:noteWidth=12", "n:startNote=0"},
                     nullptr, nullptr});
        // ---- Curve, waveform, noise and lo-fi displays
        s.push_back({"CCurveView", kControl,
                     {"editor", "image", "parameter", "preset", "node", "cr:lineColor2", "cr:lineColor", "cr:backColor",
                      "cr:frameColor", "b:reverseDisplay", "b:analogEnvelope", "fs:lineWidth=2,1", "margin",
                      "fs:roundedRectRadius=2,1", "hiRes", "tooltipTitle", "tooltipText", "name"},
                     nullptr, nullptr});
        s.push_back({"CWaveshaperView", kNodeGroup,
                     {"editor", "params=11,6,7,12,8,9", "preset", "node", "hiRes", "image", "cr:lineColor",
                      "cr:lineColor2", "cr:backColor", "cr:frameColor", "cr:segmentColor", "modulatorColor",
                      "fs:lineWidth=2,1", "fs:roundRectRadius=4,1", "margin", "tooltipTitle", "tooltipText", "name"},
                     nullptr, nullptr});
        // Indexes 15 to 148 give 134 parameters in one run, in the order of the node.
        s.push_back({"CWaveshaperCurveView", kNodeGroup,
                     {"editor", "image", "cparams=15-148", "preset", "node", "modulatorColor", "cr:lineColor2",
                      "cr:lineColor", "cr:backColor", "cr:frameColor", "cr:axisColor", "cr:pointBackColor",
                      "cr:pointFrameColor", "m:textHeight=GraphTextHeight", "m:lineWidth=LineWidth",
                      "m:graphLineWidth=GraphLineWidth", "m:pointRectSize=PointRectSize",
                      "m:roundRectRadius=RoundRectRadius", "margin", "hiRes", "tooltipTitle", "tooltipText"},
                     nullptr, nullptr});
        s.push_back({"CNoiseView", kNodeGroup,
                     {"editor", "params=1,11,8,3,4,5", "preset", "node", "hiRes", "image", "cr:lineColor",
                      "cr:lineColor2", "cr:backColor", "cr:frameColor", "cr:axisColor", "m:lineWidth=LineWidth",
                      "m:graphLineWidth=GraphLineWidth", "m:roundRectRadius=RoundRectRadius", "margin",
                      "elementSourceIndex", "tooltipTitle", "tooltipText", "name"},
                     nullptr, nullptr});
        s.push_back({"CLoFiView", kNodeGroup,
                     {"editor", "params=2,3,1", "preset", "node", "hiRes", "image", "margin", "cv:lineColor",
                      "cv:lineColor2", "cv:backColor", "cv:frameColor", "tooltipTitle", "tooltipText", "name"},
                     nullptr, nullptr});
        // ---- Knobs and sliders
        s.push_back({"CMultiKnob", kControlRequired | kNeedImage | kImageCentered,
                     {"editor", "parameter", "preset", "node", "image", "modulatorColor", "highlightSkinColor",
                      "constb:alwaysFine,false", "z:innerRadius=0,1", "z:outerRadius=0,1", "scaled=ringWidth,6,0",
                      "scaled=markerRadius,6,0", "b:changeValueOnMouseUp", "tooltipTitle", "tooltipText", "name"},
                     nullptr, KnobRadii});
        // The travel is computed in the second hook because it needs the handle image, which is
        // one of the values listed here.
        s.push_back({"CSlider", kControl | kImageCentered,
                     {"editor", "parameter", "preset", "node", "i:handleImageId", "image", "modulatorColor",
                      "highlightSkinColor", "scaled=barWidth,4,3", "scaled=markerSize,4,3", "scaled=cornerRadius,4,3",
                      "tooltipTitle", "tooltipText", "name"},
                     nullptr, SliderTravel});
        s.push_back({"CMidiSlider", kControl | kImageCentered,
                     {"editor", "parameter", "preset", "node", "n:channelNumber=0", "n:controllerNumber=1",
                      "n:messageType=0", "i:handleImageId", "image", "tooltipTitle", "tooltipText", "name"},
                     nullptr, [](CViewTemplateImpl* o, const XMLElement* e, SElementRecord& r) {
                         // The order does not matter for the result, as the two steps read
                         // different values, but both have to succeed for the slider to be built.
                         return MidiStatus(o, e, r) && SliderTravel(o, e, r);
                     }});
        // ---- Labels
        s.push_back({"CMultiLabel", kControl,
                     {"editor", "parameter", "preset", "node", "s:textStyle", "ha:horizontalAlignment",
                      "va:verticalAlignment", "image"},
                     nullptr,
                     [](CViewTemplateImpl* o, const XMLElement* e, SElementRecord& r) {
                         // The return value is not needed, since the splitting does not refuse an
                         // element.
                         MultiLabelTexts(o, e, r);
                         // The entry searched for was added by the line before, so the result of
                         // Find can be used without a test for null.
                         r.Add("textCount", SSkinValue::kInt).i = static_cast<int32_t>(r.Find("texts")->texts.size());
                         return true;
                     }});
        // ---- Routing
        s.push_back({"CRoutingView", kNoInit,
                     {"editor", "image", "preset", "hiRes", "s:backStyle", "s:moduleOnStyle", "s:moduleOffStyle",
                      "s:textStyle", "cr:lineColor", "cr:waveformLineColor", "cr:waveformFillColor", "fs:lineWidth=2,1",
                      "z:moduleHeight=20,1", "z:moduleWidth=40,1", "z:moduleSpacing=10,1"},
                     nullptr, RoutingNodes});
        // ---- Buttons
        s.push_back({"CTriStateButton", kControl | kImageCentered,
                     {"editor", "parameter", "preset", "node", "image", "margin", "x:firstText=63", "x:secondText=63",
                      "x:thirdText=63", "sr:firstStyle", "sr:secondStyle", "sr:thirdStyle"},
                     nullptr, nullptr});
        s.push_back({"COnOffButton", kControl | kImageCentered | kMultiViewId,
                     {"editor", "parameter", "preset", "node", "image", "multiView", "nf:offValue=0", "nf:onValue=1",
                      "x:text=63", "sr:offStyle", "sr:onStyle", "const:zero,0", "tooltipTitle", "tooltipText", "name",
                      "margin"},
                     nullptr, nullptr});
        // Two element names share one layout and one hook. The index of the group is a float here,
        // and GroupButton cuts it to a whole page number when the skin gives no page.
        for (const char* name : {"CGroupButton", "CTextButton"})
            s.push_back({name, kControl | kImageCentered | kMultiViewId,
                         {"editor", "parameter", "preset", "node", "image", "margin", "nf:groupButtonIndex=0",
                          "x:modulationSourceId=15", "x:text=63", "sr:normalStyle", "sr:selectedStyle", "multiView",
                          "tooltipTitle", "tooltipText", "name"},
                         nullptr, GroupButton});
        s.push_back({"CUpDownButton", kControl | kImageCentered | kMultiViewId,
                     {"editor", "parameter", "preset", "node", "image", "nf:increment=0", "s:backgroundStyle",
                      "s:pressedStyle", "margin", "tooltipTitle", "tooltipText", "name", "multiView"},
                     nullptr, nullptr});
        // The save dropdown is described exactly like a push button, including the two dialog
        // settings, so a change to this list affects both elements.
        for (const char* name : {"CPushButton", "CPresetSaveDropdown"})
            s.push_back({name, kControl | kImageCentered,
                         {"editor", "parameter", "preset", "node", "image", "x:text=31", "sr:offStyle", "sr:onStyle",
                          "f:alpha=1", "b:closesDialog", "n:dialogReturnValue=0", "tooltipTitle", "tooltipText", "name"},
                         nullptr, nullptr});
        // The hook replaces the node by the dialog's group before the list is read, so "node" here
        // is that group.
        s.push_back({"CPopupDialogButton", kControl | kImageCentered,
                     {"editor", "parameter", "preset", "node", "image", "x:text=31", "sr:normalStyle",
                      "sr:selectedStyle", "x:dialogName=31", "nf:popupLeft=-1", "nf:popupTop=-1", "nf:popupWidth=0",
                      "nf:popupHeight=0", "b:modalDialog=true", "tooltipTitle", "tooltipText", "name"},
                     PopupDialogNode, nullptr});
        // ---- Dropdowns
        s.push_back({"COptionMenu", kControl | kImageCentered | kMultiViewId,
                     {"editor", "parameter", "preset", "node", "cls", "ha:horizontalAlignment", "margin", "image",
                      "sfs:style", "multiView", "b:showArrows", "z:arrowLineWidth=2,1", "z:arrowPadding=2,1",
                      "z:arrowSpacing=4,1", "s:firstItemStyle", "tooltipTitle", "tooltipText", "name"},
                     NeedControlIdAttribute, MenuItems});
        s.push_back({"CScaleDropdown", kControl | kImageCentered,
                     {"editor", "parameter", "preset", "node", "cls", "ha:horizontalAlignment", "margin", "image",
                      "sfs:style", "b:isGlobal"},
                     nullptr, nullptr});
        // The image is not in the list, yet a rendered dropdown is refused without one, because
        // the hook looks at the image in the record. The style and the two text styles are listed
        // so that the hook can change them.
        s.push_back({"CInsertDropdown", kControlRequired | kMultiViewId,
                     {"editor", "parameter", "preset", "node", "highlightSkinColor", "s:offStyle", "s:onStyle",
                      "i:imageAddEffect", "margin", "multiView", "sf:style"},
                     nullptr, InsertDropdownRender});
        // ---- Labels and text
        s.push_back({"CMultiLineLabel", kControl,
                     {"editor", "parameter", "preset", "node", "x:texts=100000", "m:lineHeight=MultilineTextHeight",
                      "n:columns=1", "s:textStyle", "image", "tooltipTitle", "tooltipText", "name"},
                     nullptr, nullptr});
        // "@text" and "@separator" come from the first hook, so the label receives the text with
        // its marks already replaced.
        s.push_back({"CTextLabel", kControl | kTransparencyBeforeInit,
                     {"editor", "image", "parameter", "preset", "node", "s:textStyle", "@text", "@separator",
                      "bi:multiLine", "m:lineHeight=MultilineTextHeight", "ha:horizontalAlignment",
                      "va:verticalAlignment", "name"},
                     LabelText, nullptr});
        s.push_back({"CPresetBrowserFilterLabel", kControl | kMultiViewId,
                     {"editor", "image", "parameter", "preset", "node", "s:textStyle", "ha:horizontalAlignment",
                      "multiView"},
                     FilterLabelView, nullptr});
        s.push_back({"CProgressLabel", kControl,
                     {"editor", "image", "parameter", "preset", "node", "s:textStyle", "name"}, RenderNeedsImage,
                     nullptr});
        s.push_back({"CResizeView", kControl | kTransparencyBeforeInit,
                     {"editor", "image", "parameter", "preset", "node", "highlightSkinColor",
                      "e:resizeType=ResizeFrameSize|ResizeFrameWidth", "tooltipTitle", "tooltipText"},
                     nullptr, nullptr});
        // The style, the rounding digits and the number flag are starting values from the skin.
        // TextboxKinds overrides all three for the two parameter types it tests.
        s.push_back({"CTextbox", kControl | kTransparencyBeforeInit,
                     {"editor", "parameter", "preset", "node", "s:textStyle", "cr:valueColor", "modulatorColor",
                      "highlightSkinColor", "ha:horizontalAlignment", "bi:multiLine", "nf:minValue=0", "nf:maxValue=0",
                      "n:roundDigits=0", "b:isNumber", "image", "n:style=0", "tooltipTitle", "tooltipText", "name",
                      "margin", "scaled=markerRadius,5,4", "scaled=barHeight,4,3"},
                     nullptr, TextboxKinds});
        // ---- Modulation controls
        s.push_back({"CModMatrixAmountKnob", kControl,
                     {"editor", "parameter", "preset", "node", "image", "@unipolarImage", "constb:flag,true",
                      "n:innerRadius=0", "n:outerRadius=0"},
                     AmountKnobImages, AmountKnobRadii});
        s.push_back({"CModMatrixCurveView", kControl,
                     {"editor", "image", "parameter", "preset", "node", "cv:lineColor2", "cv:lineColor", "cv:backColor",
                      "cv:frameColor"},
                     nullptr, nullptr});
        s.push_back({"CModMatrixParameter", kControl,
                     {"editor", "parameter", "preset", "node", "const:styleFlags,512", "s:textStyle", "margin"}, nullptr,
                     nullptr});
        s.push_back({"CModMatrixModulationSource", kControl,
                     {"editor", "parameter", "preset", "node", "const:styleFlags,512", "s:textStyle",
                      "s:selectedTextStyle", "ha:horizontalAlignment", "@frameModulator", "margin"},
                     FrameModulatorColor, nullptr});
        // The first hook provides both names and may exchange the parameter, all before
        // "parameter", "@shortName" and "@displayName" are read from this list.
        s.push_back({"CModulationSourceButton", kControl,
                     {"editor", "parameter", "preset", "node", "image", "@shortName", "@displayName", "sr:normalStyle",
                      "sr:selectedStyle", "sr:dragStyle", "modulatorColor", "fontEntry:modulationTargetsFont",
                      "m:modulationRingSize=ModulationRingSize", "m:modulationRingLineWidth=ModulationRingLineWidth",
                      "z:lineHeight=0,1",
                      "e:textDirection=kTextDirectionLeftRight|kTextDirectionTopBottom|kTextDirectionBottomTop",
                      "tooltipTitle", "tooltipText", "name", "margin"},
                     SourceButtonNames, nullptr});
        // ---- Choosers and preset controls
        s.push_back({"CWaveformDropdown", kTransparencyBeforeInit,
                     {"editor", "@parameters", "preset", "node", "hiRes", "const:styleFlags,512", "cls",
                      "ha:horizontalAlignment", "margin", "i:editImage", "i:newImage", "i:randomImage",
                      "i:leftArrowImage", "i:rightArrowImage", "z:arrowWidth=0,1", "z:arrowHeight=0,1",
                      "z:arrowPadding=0,1", "z:arrowSpacing=0,1", "modulatorColor", "cr:graphFillColor",
                      "cr:graphLineColor", "m:graphLineWidth=GraphLineWidth", "const:arrowLineWidth,1", "tooltipTitle",
                      "tooltipText", "name"},
                     WaveformChooser, nullptr});
        // Twelve indexes in the order of the view, which is not ascending: 26 comes after 27, for
        // example. Sorting them would hand the view the wrong parameters.
        s.push_back({"COscWavetableView", kNodeGroup | kTransparencyBeforeInit,
                     {"editor", "cparams=24,25,27,26,43,44,28,34,30,35,31,46", "preset", "node", "z:waveformSize=24,1",
                      "z:padding=4,1", "z:scrollbarHeight=12,1", "margin", "s:textStyle", "ha:horizontalAlignment",
                      "cr:backColor", "cr:frameColor", "cr:lineColor", "cr:lineColor2", "cr:waveIndexColor",
                      "modulatorColor", "i:editImage", "i:newImage", "i:randomImage", "i:leftArrowImage",
                      "i:rightArrowImage", "z:arrowWidth=12,1", "z:arrowPadding=6,1", "z:arrowSpacing=4,1",
                      "n:Waveform3DYMax=15", "n:Waveform3DYMin=-15", "n:Waveform3DXAxisAngle=5",
                      "n:Waveform3DZAxisAngle=40", "m:lineWidth=LineWidth", "m:graphLineWidth=GraphLineWidth",
                      "m:roundRectRadius=RoundRectRadius", "hiRes", "tooltipTitle", "tooltipText", "name"},
                     nullptr, nullptr});
        // The style, the text style and the alignment have to stay in this list for
        // PresetBrowserRender to find them. If one is removed, rendering skips that change without
        // an error.
        s.push_back({"CPresetBrowserDropdown", kControlRequired,
                     {"editor", "image", "parameter", "preset", "node", "sf:style", "s:textStyle",
                      "ha:horizontalAlignment", "margin", "i:favouriteImage", "tooltipTitle", "tooltipText"},
                     nullptr, PresetBrowserRender});
        s.push_back({"CPresetDropdown", kTransparencyAfterInit,
                     {"editor", "parameter", "preset", "node", "image", "i:lockImage", "i:helpImage", "i:loadImage",
                      "i:loadRandomImage", "i:viewImage", "i:zoomImage", "n:iconSpacing=2", "@defaultAction",
                      "@secondAction", "@thirdAction", "@helpTopic", "x:zoomDialog=1023", "x:zoomDialogLeft=1023",
                      "x:zoomDialogTop=1023", "x:zoomDialogRight=1023", "x:zoomDialogBottom=1023", "tooltipTitle",
                      "tooltipText", "name"},
                     [](CViewTemplateImpl* o, const XMLElement* e, SElementRecord& r) {
                         // The group has to be settled first, because the help topic is taken from
                         // the parameter chunk of the node that results.
                         return GroupOrElementNode(o, e, r) && PresetDropdownActions(o, e, r);
                     },
                     nullptr});
        // The row needs no flags: the hook finds the node, and when no group is named the button
        // stays with the node of its element.
        s.push_back({"CPresetButton", 0,
                     {"editor", "parameter", "preset", "node", "image", "x:text=1023", "s:normalStyle",
                      "s:selectedStyle", "tooltipTitle", "tooltipText", "name"},
                     GroupOrElementNode, nullptr});
        // ---- List boxes
#define VELMORA_LISTBOX_MACROS                                                                                    \
    "m:itemHeight=ListboxItemHeight", "m:itemSpacing=ListboxItemSpacing", "m:scrollBarWidth=ListboxScrollbaSize", \
        "m:scrollBarSpacing=ListboxScrollbarSpacing"
        // The macro stands for four values, so they take places five to eight in the six list
        // boxes that use it. It is undefined after the last of them.
        s.push_back({"CListbox", kControl,
                     {"editor", "parameter", "preset", "node", VELMORA_LISTBOX_MACROS, "image",
                      "e:itemViewType=ListboxListView|ListboxGridView", "n:columns=1", "b:canEditItem",
                      "cv:separatorColor", "s:backStyle", "s:itemStyle", "s:selectedItemStyle", "s:doubleClickItemStyle",
                      "s:scrollBarStyle", "b:allowMultipleSelections", "b:sorted", "tooltipTitle", "tooltipText", "name",
                      "x:emptyText=63"},
                     nullptr, StaticItems});
        // The tree view writes its own height, spacing and scroll bar sizes instead of the shared
        // macro, and has them at other places in the list. It shares StaticItems with the plain
        // list box.
        s.push_back({"CTreeView", kControl,
                     {"editor", "parameter", "preset", "node", "image", "z:itemHeight=12,1", "z:itemSpacing=1,1",
                      "s:backStyle", "s:itemStyle", "s:selectedItemStyle", "s:scrollBarStyle",
                      "b:allowMultipleSelections", "z:scrollBarWidth=8,1", "z:scrollBarSpacing=1,1", "b:sorted",
                      "tooltipTitle", "tooltipText", "name"},
                     nullptr, StaticItems});
        s.push_back({"CProductListbox", kControl,
                     {"editor", "parameter", "preset", "node", VELMORA_LISTBOX_MACROS, "image", "n:columns=1",
                      "z:productImageSize=100,1", "z:productNameTextHeight=20,1", "z:saleTextHeight=20,1",
                      "z:priceTextHeight=20,1", "s:backStyle", "s:itemStyle", "s:scrollBarStyle", "s:selectedItemStyle",
                      "s:saleTextStyle", "cv:separatorColor", "i:itemImage", "tooltipTitle", "tooltipText", "name",
                      "x:emptyText=63"},
                     nullptr, nullptr});
        s.push_back({"CPresetListbox", kControl,
                     {"editor", "parameter", "preset", "node", VELMORA_LISTBOX_MACROS, "image", "i:favouriteImage",
                      "i:playImage", "i:hiddenImage", "cv:separatorColor", "b:showLineNumber=true", "n:columns=1",
                      "s:backStyle", "s:itemStyle", "s:selectedItemStyle", "s:doubleClickItemStyle", "s:scrollBarStyle",
                      "s:favouriteItemStyle", "b:allowMultipleSelections", "b:sorted", "tooltipTitle", "tooltipText",
                      "name"},
                     nullptr, nullptr});
        s.push_back({"CBankListbox", kControl,
                     {"editor", "parameter", "preset", "node", VELMORA_LISTBOX_MACROS, "image", "i:playImage",
                      "cv:separatorColor", "n:columns=1", "s:backStyle", "s:itemStyle", "s:selectedItemStyle",
                      "s:doubleClickItemStyle", "s:scrollBarStyle", "b:allowMultipleSelections", "b:sorted",
                      "tooltipTitle", "tooltipText", "name"},
                     nullptr, nullptr});
        s.push_back({"CWaveformListbox", kControl,
                     {"editor", "parameter", "preset", "node", VELMORA_LISTBOX_MACROS, "image", "i:favouriteImage",
                      "i:playImage", "cv:separatorColor", "b:showLineNumber=true",
                      "e:itemViewType=ListboxListView|ListboxGridView", "n:columns=1", "z:waveformWidth=72,1",
                      "z:waveformLineWidth=2,1", "cv:waveformBackColor", "cv:waveformFrameColor", "cv:waveformLineColor",
                      "cv:waveformLineColor2", "s:backStyle", "s:itemStyle", "s:selectedItemStyle",
                      "s:doubleClickItemStyle", "s:scrollBarStyle", "s:favouriteItemStyle", "b:allowMultipleSelections",
                      "b:sorted", "tooltipTitle", "tooltipText", "name"},
                     nullptr, nullptr});
        s.push_back({"CSampleGroupListbox", kControl,
                     {"editor", "parameter", "preset", "node", VELMORA_LISTBOX_MACROS, "image", "z:buttonWidth=20,1",
                      "z:buttonSpacing=2,1", "cv:playingGroupColor", "s:backStyle", "s:itemStyle", "s:scrollBarStyle",
                      "s:selectedItemStyle", "s:offButtonStyle", "s:onButtonStyle", "s:soloButtonStyle", "i:soloImage",
                      "i:muteImage", "tooltipTitle", "tooltipText", "name"},
                     nullptr, nullptr});
#undef VELMORA_LISTBOX_MACROS
        // ---- Sample, waveform and wavetable editors: fixed parameters of the editor node
        s.push_back({"CSampleRegionsView", kNodeGroup,
                     {"editor", "params=1,36,37,38,41,42", "preset", "node", "image", "n:scrollbarSize=20",
                      "n:scrollbarSpacing=2", "n:pianoKeyWidth=12", "n:pianoKeyHeight=36", "const:keys,24",
                      "cv:whiteKeyColor", "cv:blackKeyColor", "cv:disabledKeyColor", "cv:pressedKeyColor",
                      "cv:rootKeyColor", "cv:separatorColor", "cv:selectionColor", "s:backStyle", "s:itemStyle",
                      "s:selectedItemStyle", "s:textStyle", "s:scrollbarStyle", "s:importedItemStyle",
                      "s:importTextStyle", "const:zero,0"},
                     nullptr, nullptr});
        // Seventeen indexes, grouped by what the view takes and not sorted: 58, 57, 55, 59 and 60
        // come before 53 and 54.
        s.push_back({"CSampleWaveformView", kNodeGroup,
                     {"editor", "params=2,21,22,23,24,25,26,30,31,34,58,57,55,59,60,53,54", "preset", "node", "image",
                      "z:scrollbarSize=20,1", "z:scrollbarSpacing=2,1", "z:markerSize=20,1", "cv:waveformColor",
                      "cv:loopColor", "cv:crossfadeColor", "cv:disabledColor", "cv:selectionColor", "cv:pitchColor",
                      "s:backStyle", "s:markerStyle", "s:scrollbarStyle"},
                     nullptr, nullptr});
        // These eleven values end the lists of the two editors below. The wavetable editors have
        // extra entries between some of them and so spell their lists out.
        const V kCurveEditor = {"image", "fs:lineWidth=2,1", "z:pointLineWidth=2,1", "z:pointRectRadius=4,1",
                                "cv:lineColor", "cv:lineColor2", "cv:gridColor", "cv:pointBackColor",
                                "cv:pointFrameColor", "s:backStyle", "s:textStyle"};
        {
            // The parameters, preset and node differ between the two editors, the rest is appended
            // from the shared part. An entry added there reaches both of them.
            V v = {"editor", "cparams=2,1,14,15,3,5", "preset", "node"};
            v.insert(v.end(), kCurveEditor.begin(), kCurveEditor.end());
            s.push_back({"CWaveformEditorView", kNodeGroup, v, nullptr, nullptr});
            V f = {"editor", "params=16,23", "preset", "node"};
            f.insert(f.end(), kCurveEditor.begin(), kCurveEditor.end());
            // Always the build's own node: no group is read.
            s.push_back({"CSpectralFilterEditorView", 0, f, nullptr, nullptr});
        }
        s.push_back({"CSpectrumEditorView", kNodeGroup,
                     {"editor", "cparams=6,7,1", "preset", "node", "image", "z:binSpacing=1,1", "z:itemSpacing=2,1",
                      "z:scrollbarHeight=20,1", "z:phaseHeight=50,1", "cv:evenBinColor", "cv:oddBinColor",
                      "cv:octaveBinColor", "cv:selectedBinColor", "s:backStyle", "s:textStyle", "s:scrollbarStyle"},
                     nullptr, nullptr});
        // Compared with the plain waveform editor this adds a parameter at the end, index 66, and
        // puts the settings image and the wave index colour between the shared values.
        s.push_back({"CWavetableWaveformEditorView", kNodeGroup,
                     {"editor", "cparams=2,1,17,18,3,4,66", "preset", "node", "image", "fs:lineWidth=2,1",
                      "z:pointLineWidth=2,1", "z:pointRectRadius=4,1", "i:settingsImage", "n:settingsImageOffset=10",
                      "cv:lineColor", "cv:lineColor2", "cv:gridColor", "cv:pointBackColor", "cv:pointFrameColor",
                      "cv:waveIndexColor", "s:backStyle", "s:textStyle"},
                     nullptr, nullptr});
        s.push_back({"CWavetableSpectrumEditorView", kNodeGroup,
                     {"editor", "cparams=7,8,1,4,66", "preset", "node", "image", "z:binSpacing=1,1", "z:itemSpacing=2,1",
                      "z:scrollbarHeight=20,1", "z:phaseHeight=50,1", "cv:evenBinColor", "cv:oddBinColor",
                      "cv:octaveBinColor", "cv:selectedBinColor", "cv:waveIndexColor", "i:settingsImage",
                      "n:settingsImageOffset=10", "s:backStyle", "s:textStyle", "s:scrollbarStyle"},
                     nullptr, nullptr});
        s.push_back({"CWavetableKeyframeView", kNodeGroup,
                     {"editor", "cparams=9,67,68,69,70", "preset", "node", "image", "z:headerHeight=20,1",
                      "z:listboxWidth=80,1", "z:itemHeight=20,1", "z:itemSpacing=2,1", "z:scrollbarWidth=16,1",
                      "z:buttonHeight=16,1", "s:bypassOffStyle", "s:bypassOnStyle", "s:backStyle", "s:itemStyle",
                      "s:textStyle", "s:scrollBarStyle", "i:settingsImage", "i:bypassImage", "cv:keyframeColor",
                      "cv:highlightColor", "cv:gridColor"},
                     nullptr, nullptr});
        s.push_back({"CWavetableFileSourceView", kNodeGroup,
                     {"editor", "params=10,61,60,63,62", "preset", "node", "image", "z:scrollbarSize=20,1",
                      "z:scrollbarSpacing=2,1", "z:markerSize=20,1", "cv:waveformColor", "cv:selectionColor",
                      "s:backStyle", "s:markerStyle", "s:scrollbarStyle", "s:textStyle", "i:settingsImage",
                      "z:settingsImageOffset=10,1"},
                     nullptr, nullptr});
        s.push_back({"CWavetableSpectralFilterEditorView", kNodeGroup,
                     {"editor", "cparams=19,22,23", "preset", "node", "image", "fs:lineWidth=2,1",
                      "z:pointLineWidth=2,1", "z:pointRectRadius=4,1", "cv:lineColor", "cv:lineColor2", "cv:gridColor",
                      "cv:pointBackColor", "cv:pointFrameColor", "cv:waveIndexColor", "s:backStyle", "s:textStyle"},
                     nullptr, nullptr});
        // The "@" entries are filled by PianoKeys before this list is read. The row asks for
        // "currentNode" where most rows have "node".
        s.push_back({"CPianoKeyView", kControl,
                     {"editor", "image", "@parameters", "preset", "currentNode", "frame", "cr:whiteKeyColor",
                      "cr:blackKeyColor", "cr:pressedKeyColor", "cr:backColor", "cr:highlightColor", "cr:disabledColor",
                      "cr:patternColor", "cr:rootKeyColor", "@keyImages", "@keyOffsets", "s:textStyle", "@imageDrawing",
                      "n:horizontalScale=100", "scaled=labelMargin,3,2", "scaled=size,4,3", "@dialogKeyboard"},
                     PianoKeys, nullptr});
        // The 57 parameters come from the hook and not from an index list, because most of them
        // belong to the three wave nodes below the oscillator.
        s.push_back({"CSegmentedWaveformView", kNodeGroup,
                     {"editor", "image", "@cparameters", "preset", "node", "modulatorColor", "cr:lineColor2",
                      "cr:lineColor", "cr:backColor", "cr:frameColor", "cr:axisColor", "cr:pointBackColor",
                      "cr:pointFrameColor", "s:buttonOffStyle", "s:buttonOnStyle", "z:buttonWidth=20,1",
                      "z:buttonHeight=20,1", "z:buttonSpacing=2,1", "margin", "i:settingsImage",
                      "m:textHeight=GraphTextHeight", "m:lineWidth=LineWidth", "m:graphLineWidth=GraphLineWidth",
                      "m:pointRectSize=PointRectSize", "m:roundRectRadius=RoundRectRadius", "hiRes", "tooltipTitle",
                      "tooltipText"},
                     SegmentedWaves, nullptr});
        // The element is known to the table but its hook refuses it each time, so it builds
        // nothing. That differs from a name without a row, for which FindRecordSpec returns null.
        s.push_back({"CModMatrixModulationType", kNoInit, {}, [](CViewTemplateImpl*, const XMLElement*,
                                                                 SElementRecord&) { return false; },
                     nullptr});
        return s;
    }();
    return specs;
}
}  // namespace

// Hands out the shared table by reference. The rows are in the order in which they were added,
// which FindRecordSpec does not preserve.
const std::vector<SRecordSpec>& GetRecordSpecs()
{
    return Specs();
}

// Finds the row of an element name, or returns null for a null or unknown name. The result points
// into the table, which does not change once built, so it stays valid for the rest of the program
// and must not be deleted.
const SRecordSpec* FindRecordSpec(const char* elementName)
{
    // The index is built on the first call and fills the table itself if nobody has asked for it
    // yet.
    static const std::map<uint32_t, const SRecordSpec*> byHash = [] {
        std::map<uint32_t, const SRecordSpec*> m;
        // The key is the hash alone, so the element names in the table must have different hashes.
        // With two equal keys the later row replaces the earlier one without notice, and the same
        // happens if a name is listed twice.
        for (const auto& s : Specs())
            m[HashString(s.element)] = &s;
        return m;
    }();
    // The name is tested before it is hashed, so a null does not reach HashString here.
    if (!elementName)
        return nullptr;
    auto it = byHash.find(HashString(elementName));
    return it == byHash.end() ? nullptr : it->second;
}
}  // namespace skincreators
