// Creators of the frame, the framework's containers and its multi views, built whole here.
#include "foundation/Log.h"
#include "foundation/Text.h"
#include "gui/framework/BaseEditor.h"
#include "gui/framework/BaseViewContainer.h"
#include "gui/framework/DialogContainer.h"
#include "gui/framework/EffectContainers.h"
#include "gui/framework/EffectMultiView.h"
#include "gui/framework/ImageList.h"
#include "gui/framework/MultiView.h"
#include "gui/framework/PagedCollectionView.h"
#include "gui/skins/ElementCreators.h"
#include "gui/skins/Skin.h"
#include "gui/skins/SkinStyle.h"
#include "presettree/ChunkInstance.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"

#include <tinyxml2.h>

#include <algorithm>
#include <array>
#include <cstring>

using namespace VSTGUI;
using tinyxml2::XMLElement;

namespace skincreators
{
namespace
{
// The common container attributes.
struct SContainer
{
    CRect rect;
    int32_t margin {0};
    int32_t anchor {0}, horizontal {0}, vertical {0};
    CMyImageList* image {nullptr};
    CSkinStyleImpl* style {nullptr};
    CChunkInstance* node {nullptr};
    // Kept apart from node because the two mean different things: the view and module containers
    // accept a null node while this is true, the other creators that read a group also need the
    // node itself.
    bool nodeFound {true};
    bool transparent {false};
    // Extent of the scrolled content. Both stay 0 unless the element supplies a value, and are
    // then read with a minimum of 1.
    int32_t totalWidth {0}, totalHeight {0};
    // Used for elements that have neither an image nor a style.
    CColor backColor {0, 0, 0, 0};
    std::string id;
};

// Gathers what the container creators share. The parameter group is looked up from the template's
// current chunk instance, not from the node given to the creator, so a creator can hold two
// different nodes: a.node for the container itself and its own argument for the children.
SContainer ReadContainer(CViewTemplateImpl* owner, const XMLElement* e)
{
    SContainer c;
    owner->ReadRect(e, c.rect, &c.margin);
    owner->ReadAnchors(e, c.anchor, c.horizontal, c.vertical);
    c.image = owner->ReadBackgroundImage(e);
    // nodeFound has to be tested by the caller before the container is built. This function
    // returns the structure even when the group lookup fails.
    c.node = owner->ReadParameterGroup(e, owner->GetCurrentChunkInstance(), &c.nodeFound);
    c.style = owner->ReadStyle(e, "backgroundStyle", false);
    CViewTemplateImpl::ReadBool(e, "transparentBackground", c.transparent);
    owner->ReadScaledInt(e, "totalWidth", c.totalWidth, 1);
    owner->ReadScaledInt(e, "totalHeight", c.totalHeight, 1);
    c.backColor = owner->ReadColorValue(e, "backColor");
    c.id = CViewTemplateImpl::ReadText(e, "id");
    // An id of 40 characters keeps its first 31. The cut form is what SetName and RegisterView
    // get, and ReadCommonView applies the same limit to the elements built from records.
    if (c.id.size() > 31)
        c.id.resize(31);
    return c;
}

// Children, the overflow test, the scroll reset, the name.
void FinishContainer(CViewTemplateImpl* owner, const XMLElement* e, CBaseViewContainer* c, const SContainer& a,
                     CFrame* frame, CBaseEditor* editor, CChunkInstance* elementNode)
{
    c->setTransparency(a.transparent);
    // The plain colour is a fallback: an image or a style takes its place, and backColor is then
    // ignored even if the element gives one.
    if (!a.image && !a.style)
        c->setBackgroundColor(a.backColor);
    // The children get the node that was passed to the creator, not the container's own a.node.
    // They have to exist before the scroll test below, since CreateChildren reports whether they
    // overflow the container.
    const bool overflow = owner->CreateChildren(e, c, frame, editor, elementNode);
    // Children that all fit leave nothing to scroll, so scrolling is switched off again. A
    // container that was not scrollable is left as it is.
    if (c->IsScrollable() && !overflow)
        c->SetScrollable(false);
    if (!a.id.empty())
    {
        // The name is set with or without an editor, but lookups through FindView need the
        // registration that follows.
        c->SetName(a.id.c_str());
        if (editor)
            editor->RegisterView(a.id.c_str(), c);
    }
}

// Configures the frame it was given and returns that same frame, so no new view is made for this
// element. Size comes first, then colours and skin, then the background, and last the children,
// which are created with the frame as their parent.
CView* CreateFrame(CViewTemplateImpl* owner, const XMLElement* e, CViewContainer* parent, CFrame* frame,
                   CBaseEditor* editor, CChunkInstance* node)
{
    // Only the root of a main dialog configures the frame; anywhere else it would add the frame
    // into one of its own views.
    if (!frame || parent)
        return nullptr;
    CSkin* skin = owner->GetSkin();
    // Size, colours, image and children come from the template's root element when there is one.
    // The background style is still read from e, the element being created.
    const XMLElement* root = owner->GetElement() ? owner->GetElement() : e;
    CSkinStyleImpl* style = owner->ReadStyle(e, "backgroundStyle", false);
    int32_t width = 0, height = 0;
    owner->ReadScaledInt(root, "right", width, 1);
    owner->ReadScaledInt(root, "bottom", height, 1);
    // No window or drawing surface takes a side beyond this; a damaged skin gets the largest.
    constexpr int32_t kLargestSide = 16384;
    // The frame keeps its left and top; just the far sides move. A width of 20000 is held at
    // 16384, and a negative or absent one gives 0.
    CRect r = frame->getViewSize();
    r.right = r.left + std::clamp(width, 0, kLargestSide);
    r.bottom = r.top + std::clamp(height, 0, kLargestSide);
    frame->setViewSize(r, true);
    const CColor modulator = owner->ReadColorValue(root, "modulatorColor");
    const CColor knob = owner->ReadColorValue(root, "knobModulatorColor");
    const CColor slider = owner->ReadColorValue(root, "sliderModulatorColor");
    const CColor highlight = owner->ReadColorValue(root, "highlightColor");
    const CColor disabled = owner->ReadColorValue(root, "disabledColor");
    // A frame with the skin interface takes the colours first and the skin after them. Another
    // kind of frame gets no colours; the skin is just told which frame it belongs to.
    if (auto* skinFrame = dynamic_cast<ISkinFrame*>(frame))
    {
        skinFrame->SetSkinColors(modulator, knob, slider, highlight, disabled);
        skinFrame->SetSkin(skin);
    }
    else if (skin)
        skin->SetFrame(frame);
    // The test is for the attribute, not for a loaded image. When the attribute is present but no
    // image comes back, the frame's background and transparency stay untouched and the style is
    // not used as a substitute.
    if (root->Attribute("renderedImageName") || root->Attribute("backgroundImageId"))
    {
        if (CMyImageList* image = owner->ReadBackgroundImage(root))
        {
            // The frame number is chosen before GetBitmap is called, so the bitmap is fetched with
            // that choice in force. Single-frame images skip the step.
            if (image->GetFrameCount() > 1)
                image->SetCurrentFrame(1);
            frame->setBackground(image->GetBitmap());
        }
    }
    else
    {
        frame->setTransparency(false);
        if (style)
            frame->setBackgroundColor(style->GetBackColor(1.f, 1.f));
    }
    // A child whose creator returns null is skipped and the rest are still added, in document
    // order.
    for (auto* child = root->FirstChildElement(); child; child = child->NextSiblingElement())
        if (CView* view = owner->CreateView(child, frame, frame, editor, node))
            frame->addView(view);
    return frame;
}

// Builds the general container. A null node is accepted as long as the group lookup did not fail,
// and this creator hands the template itself to the container along with the margin.
CView* CreateViewContainer(CViewTemplateImpl* owner, const XMLElement* e, CViewContainer*, CFrame* frame,
                           CBaseEditor* editor, CChunkInstance* node)
{
    SContainer a = ReadContainer(owner, e);
    // The element asked for a parameter group that was not found. Nothing has been allocated yet,
    // so returning here leaves nothing to release.
    if (!a.nodeFound)
        return nullptr;
    auto* c = new CBaseViewContainer(a.rect, frame, editor, a.image, a.style, a.node, a.totalWidth, a.totalHeight,
                                     owner->IsHiRes(), a.anchor, a.horizontal, a.vertical, owner, a.margin);
    FinishContainer(owner, e, c, a, frame, editor, node);
    return c;
}

CView* CreateBypassContainer(CViewTemplateImpl* owner, const XMLElement* e, CViewContainer*, CFrame* frame,
                             CBaseEditor* editor, CChunkInstance* node)
{
    SContainer a = ReadContainer(owner, e);
    // The container reads its bypass state from its node: without one there is nothing to show.
    if (!a.nodeFound || !a.node)
        return nullptr;
    // Passed as a pointer to the skin's colour entry, unlike backColor, which is read as a plain
    // colour value.
    const SSkinColor* bypass = owner->ReadColorByName(e, "bypassColor");
    auto* c = new CBypassViewContainer(a.rect, frame, editor, a.image, a.style, a.node, a.totalWidth, a.totalHeight,
                                       owner->IsHiRes(), a.anchor, a.horizontal, a.vertical, a.margin, bypass);
    FinishContainer(owner, e, c, a, frame, editor, node);
    return c;
}

// Differs from the general container in what reaches the constructor: neither the template nor the
// margin is handed over. The shared finishing step is the same, so children, scrolling and
// registration behave alike.
CView* CreateModuleContainer(CViewTemplateImpl* owner, const XMLElement* e, CViewContainer*, CFrame* frame,
                             CBaseEditor* editor, CChunkInstance* node)
{
    SContainer a = ReadContainer(owner, e);
    if (!a.nodeFound)
        return nullptr;
    (void)owner->ReadColorValue(e, "bypassColor");  // read, not used: the container has none
    auto* c = new CModuleViewContainer(a.rect, frame, editor, a.image, a.style, a.node, a.totalWidth, a.totalHeight,
                                       owner->IsHiRes(), a.anchor, a.horizontal, a.vertical);
    FinishContainer(owner, e, c, a, frame, editor, node);
    return c;
}

// Places another template inside this one, bound to a different node. The node is found through
// parameterGroupId, the template's root is instantiated for it, and the result is moved to left
// and top. A missing template, path or node gives no view.
CView* CreateTemplateContainer(CViewTemplateImpl* owner, const XMLElement* e, CViewContainer* parent, CFrame* frame,
                               CBaseEditor* editor, CChunkInstance* node)
{
    (void)editor;
    CViewTemplateImpl* t = owner->ReadTemplate(e, "template");
    const char* path = e->Attribute("parameterGroupId");
    if (!t || !path || !*path)
        return nullptr;
    // The path is resolved from the node passed in, not from the template's current chunk instance
    // as ReadContainer does.
    CChunkInstance* target = node ? node->FindChild(path) : nullptr;
    // Second chance for a path that begins with L when the node is the master: the first layer is
    // used, whatever follows the letter. A master without layers leaves target null and ends in
    // the audit below.
    if (!target && path[0] == 'L')
        if (auto* master = dynamic_cast<CMasterChunkInstance*>(node))
            if (master->GetLayers() && master->GetLayers()->GetChildCount() > 0)
                target = master->GetLayers()->GetChild(0);
    if (!target)
    {
        // Records the unresolved path together with its element before giving up, so a wrong id in
        // a skin can be traced.
        owner->Audit("parameterGroupId", path, e);
        return nullptr;
    }
    // Read as plain integers and scaled afterwards by the skin. A missing attribute leaves 0,
    // which puts the root at the parent's edge.
    int32_t left = 0, top = 0;
    CViewTemplateImpl::ReadInt(e, "left", left);
    CViewTemplateImpl::ReadInt(e, "top", top);
    left = owner->GetSkin()->ScaleCoordinate(left, true);
    top = owner->GetSkin()->ScaleCoordinate(top, true);
    // The new views are tied to the editor of the target node, not to the editor argument, because
    // their parameters belong to that node.
    CView* root = t->InstantiateElement(frame, parent, EditorOf(target), target, owner->GetPreset(),
                                        owner->IsHiRes(), t->GetElement());
    if (!root)
        return nullptr;
    CRect r = root->getViewSize();
    // moveTo shifts the rectangle and keeps its width and height, so the inner template decides
    // the size and this element the position.
    r.moveTo(CPoint(left, top));
    root->setViewSize(r, true);
    // VSTGUI keeps the mouse area apart from the view size. Without this line clicks would still
    // be tested against the place the root had before the move.
    root->setMouseableArea(r);
    const char* id = e->Attribute("id");
    // The id goes to the target's editor when it has one, else to the editor passed in. A view
    // that refers to this id has to search the same editor to find it.
    if (id && *id && EditorOf(target))
        EditorOf(target)->RegisterView(id, root);
    else if (id && *id && editor)
        editor->RegisterView(id, root);
    return root;
}

// Each child element that yields a view becomes a page. No parameter group is read, so the multi
// view and its pages share the node passed in.
CView* CreateMultiView(CViewTemplateImpl* owner, const XMLElement* e, CViewContainer* parent, CFrame* frame,
                       CBaseEditor* editor, CChunkInstance* node)
{
    CRect rect;
    owner->ReadRect(e, rect, nullptr);
    int32_t anchor = 0, h = 0, v = 0;
    owner->ReadAnchors(e, anchor, h, v);
    std::string id = CViewTemplateImpl::ReadText(e, "id");
    auto* mv = new CMultiView(rect, frame, editor, node, owner->IsHiRes(), anchor, h, v, id.c_str());
    // Pages are created with the multi view's parent as their parent argument, not with the multi
    // view, which receives them through AddView.
    for (auto* child = e->FirstChildElement(); child; child = child->NextSiblingElement())
        if (CView* page = owner->CreateView(child, parent, frame, editor, node))
        {
            mv->AddView(page, -1, nullptr);
            // Gives up the reference the page was created with. From here on the page lives by the
            // multi view's hold on it, so it must not be used in this function after this line.
            page->forget();
        }
    // Selected after the loop, once the first page exists. Index 0 is the first child that
    // produced a view, not necessarily the first child element.
    mv->SelectView(0);
    mv->setTransparency(true);
    return mv;
}

// The position in this table is the effect's slot number and has to agree with kEffectNames: slot
// 7 is delayFXTemplate here and Echo there. A new entry needs the same place in both tables and a
// larger count in the loops that use 16.
const char* const kEffectTemplateAttributes[16] = {
    "emptyFXTemplate",      "distortionFXTemplate", "loFiFXTemplate",      "ensembleFXTemplate",
    "phaserFXTemplate",     "eqFXTemplate",         "vocoderFXTemplate",   "delayFXTemplate",
    "chorusFXTemplate",     "tremoloTemplate",      "reverbFXTemplate",    "compressorFXTemplate",
    "filterbankFXTemplate", "harmonicExciterFXTemplate", "guitarcabinFXTemplate", "overdriveFXTemplate"};
// Matched against the dataChunk attribute, case included. The search starts at 1, so slot 0 is not
// reached by name but by failing to match.
const char* const kEffectNames[16] = {"",       "Distortion", "LoFi",       "Ensemble",   "Phaser",
                                      "EQ",     "Vocoder",    "Echo",       "Chorus",     "Tremolo",
                                      "Reverb", "Compressor", "FilterBank", "HarmonicExciter", "GuitarCabin",
                                      "OverDrive"};

// Unlike the plain multi view, this one gets templates instead of finished pages, together with
// the preset. Nothing is instantiated here, and the children of the element are not read.
CView* CreateFXMultiView(CViewTemplateImpl* owner, const XMLElement* e, CViewContainer*, CFrame* frame,
                         CBaseEditor* editor, CChunkInstance*)
{
    CRect rect;
    owner->ReadRect(e, rect, nullptr);
    int32_t anchor = 0, h = 0, v = 0;
    owner->ReadAnchors(e, anchor, h, v);
    bool found = true;
    CChunkInstance* rack = owner->ReadParameterGroup(e, owner->GetCurrentChunkInstance(), &found);
    if (!found || !rack)
        return nullptr;
    // Indexed by effect slot; a slot with no template stays null. The array ends with this
    // function, so the pointer passed below is good for the constructor call alone.
    std::array<CViewTemplate*, 16> templates {};
    for (int i = 0; i < 16; ++i)
        templates[size_t(i)] = owner->ReadTemplate(e, kEffectTemplateAttributes[i]);
    std::string id = CViewTemplateImpl::ReadText(e, "id");
    auto* mv = new CFXMultiView(rect, frame, editor, rack, owner->IsHiRes(), anchor, h, v, id.c_str(),
                                templates.data(), 16, owner->GetPreset());
    mv->setTransparency(true);
    return mv;
}

// Rectangle, anchors, image, style, node, transparency, scroll size, colour and name of the
// three list containers.

SContainer ReadListContainer(CViewTemplateImpl* owner, const XMLElement* e)
{
    // Starts from the common reading and then replaces the rectangle with one read without a
    // margin, so the list containers do not depend on the margin attribute.
    SContainer c = ReadContainer(owner, e);
    c.margin = 0;  // no margin is read
    CRect r;
    owner->ReadRect(e, r, nullptr);
    c.rect = r;
    return c;
}

// The counterpart of FinishContainer for containers that get templates for their items. It creates
// no children, leaves the scroll state alone and does not set a name; registration is skipped when
// there is no editor.
void FinishListContainer(CBaseViewContainer* c, const SContainer& a, CBaseEditor* editor)
{
    c->setTransparency(a.transparent);
    if (!a.image && !a.style)
        c->setBackgroundColor(a.backColor);
    if (!a.id.empty() && editor)
        editor->RegisterView(a.id.c_str(), c);
}

CView* CreateInsertFXContainer(CViewTemplateImpl* owner, const XMLElement* e, CViewContainer*, CFrame* frame,
                               CBaseEditor*, CChunkInstance*)
{
    // The rack node is required here, because the editor used below is taken from it and not from
    // the creator's argument, which is ignored.
    SContainer a = ReadListContainer(owner, e);
    if (!a.nodeFound || !a.node)
        return nullptr;
    int32_t perPage = 5, spacing = 2;
    CViewTemplateImpl::ReadInt(e, "effectsPerPage", perPage);
    // A count below one would divide the height by zero.
    perPage = std::max(1, perPage);
    owner->ReadScaledInt(e, "effectSpacing", spacing, 1);
    std::array<const CSkinElement*, 16> elements {};
    const XMLElement* first = e->FirstChildElement();
    // Two ways to give the effect views: an EffectTemplates block as the very first child, or one
    // template attribute per effect. When the block is there the attributes are not looked at,
    // even for slots the block leaves empty.
    if (first && std::strcmp(first->Name(), "EffectTemplates") == 0)
    {
        for (auto* t = first->FirstChildElement(); t; t = t->NextSiblingElement())
        {
            // An entry with no dataChunk, or with a name not in the table, stays at slot 0. Echo
            // lands in slot 7. Two entries for the same slot leave the later one in place.
            int index = 0;
            if (const char* chunk = t->Attribute("dataChunk"))
                for (int i = 1; i < 16; ++i)
                    if (std::strcmp(chunk, kEffectNames[i]) == 0)
                        index = i;
            elements[size_t(index)] = ToSkinElement(t);
        }
    }
    else
        for (int i = 0; i < 16; ++i)
            if (CViewTemplateImpl* t = owner->ReadTemplate(e, kEffectTemplateAttributes[i]))
                elements[size_t(i)] = ToSkinElement(t->GetElement());
    CBaseEditor* editor = EditorOf(a.node);
    auto* c = new CInsertFXContainer(a.rect, frame, editor, a.image, a.style, a.node, owner, elements.data(),
                                     a.totalWidth, a.totalHeight, owner->IsHiRes(), 0, spacing, perPage, a.anchor,
                                     a.horizontal, a.vertical);
    FinishListContainer(c, a, editor);
    return c;
}

// Passes one item template on to the container along with the item size and spacing. Without an
// itemTemplate the container gets a null element; without a node it is not built.
CView* CreateCollectionView(CViewTemplateImpl* owner, const XMLElement* e, CViewContainer*, CFrame* frame,
                            CBaseEditor* editor, CChunkInstance*)
{
    SContainer a = ReadListContainer(owner, e);
    if (!a.nodeFound || !a.node)
        return nullptr;
    CViewTemplateImpl* t = owner->ReadTemplate(e, "itemTemplate");
    int32_t itemHeight = 0, itemWidth = 0, padding = 4, scrollbarSize = 16, scrollbarPadding = 4;
    owner->ReadScaledInt(e, "itemHeight", itemHeight, 1);
    owner->ReadScaledInt(e, "itemWidth", itemWidth, 1);
    owner->ReadScaledInt(e, "itemPadding", padding, 1);
    (void)owner->ReadColorValue(e, "separatorColor");
    (void)owner->ReadColorValue(e, "highlightColor");
    CSkinStyleImpl* scrollbar = owner->ReadStyle(e, "scrollbarStyle", true);
    (void)owner->ReadStyle(e, "scrollbarHandleStyle", true);
    owner->ReadScaledInt(e, "scrollbarSize", scrollbarSize, 1);
    owner->ReadScaledInt(e, "scrollbarPadding", scrollbarPadding, 1);
    // The argument order differs from the other containers: totalHeight goes before totalWidth
    // here. Both are integers, so a swap would compile without a warning.
    auto* c = new CCollectionViewContainer(a.rect, frame, a.image, a.style, a.node, editor, owner,
                                           t ? ToSkinElement(t->GetElement()) : nullptr, itemWidth, itemHeight,
                                           padding, scrollbar, scrollbarSize, scrollbarPadding, a.totalHeight,
                                           a.totalWidth, owner->IsHiRes(), a.anchor, a.horizontal, a.vertical);
    FinishListContainer(c, a, editor);
    return c;
}

// One row per effect module. Each row yields three attribute names, one per display mode, which is
// why the arrays below hold 12 times 3, or 36, entries.
const struct
{
    int32_t chunkType;
    // Start of the attribute name: delay, Narrow and Template join to delayNarrowTemplate.
    const char* prefix;
} kEffectModules[12] = {{34, "delay"},      {42, "tremolo"}, {35, "reverb"}, {32, "compressor"},
                        {44, "filterbank"}, {40, "distortion"}, {39, "loFi"}, {41, "eq"},
                        {38, "ensemble"},   {37, "phaser"},  {43, "vocoder"}, {36, "chorus"}};

CView* CreateEffectModulesContainer(CViewTemplateImpl* owner, const XMLElement* e, CViewContainer*, CFrame* frame,
                                    CBaseEditor*, CChunkInstance*)
{
    CRect rect;
    owner->ReadRect(e, rect, nullptr);
    int32_t anchor = 0, h = 0, v = 0;
    owner->ReadAnchors(e, anchor, h, v);
    bool found = true;
    CChunkInstance* node = owner->ReadParameterGroup(e, owner->GetCurrentChunkInstance(), &found);
    if (!found || !node)
        return nullptr;
    CSkinStyleImpl* background = owner->ReadStyle(e, "backgroundStyle", false);
    CSkinStyleImpl* scrollbar = owner->ReadStyle(e, "scrollbarStyle", false);
    int32_t sbWidth = 0, sbHeight = 0, sbPosition = 0, spacing = 2;
    // The scrollbar values may scale down to 0, while the item spacing keeps a minimum of 1.
    owner->ReadScaledInt(e, "scrollbarWidth", sbWidth, 0);
    owner->ReadScaledInt(e, "scrollbarHeight", sbHeight, 0);
    owner->ReadScaledInt(e, "scrollbarPosition", sbPosition, 0);
    owner->ReadScaledInt(e, "itemSpacing", spacing, 1);
    static const char* const kImages[5] = {"addImage", "deleteImage", "showImage", "nextImage", "prevImage"};
    // Handed over by position, so the order of kImages is part of the contract with the container.
    std::array<CMyImageList*, 5> images {};
    for (int i = 0; i < 5; ++i)
        images[size_t(i)] = owner->ReadImage(e, kImages[i]);
    std::array<CViewTemplate*, 36> templates {};
    std::array<int32_t, 36> types {}, modes {};
    static const char* const kModes[3] = {"Narrow", "Default", "Maximized"};
    for (int m = 0; m < 12; ++m)
        for (int s = 0; s < 3; ++s)
        {
            // Three neighbouring entries belong to one module. For m = 1 and s = 2 the index is 5,
            // the attribute is tremoloMaximizedTemplate, the type 42 and the mode 3.
            const size_t i = size_t(m * 3 + s);
            const std::string name = std::string(kEffectModules[m].prefix) + kModes[s] + "Template";
            templates[i] = owner->ReadTemplate(e, name.c_str());
            types[i] = kEffectModules[m].chunkType;
            // Modes count from 1: Narrow is 1, Default 2 and Maximized 3.
            modes[i] = s + 1;
        }
    CBaseEditor* editor = EditorOf(node);
    auto* c = new CEffectModulesContainer(rect, frame, editor, node, owner->IsHiRes(), anchor, h, v, templates.data(),
                                          types.data(), modes.data(), images.data(), background, scrollbar, sbWidth,
                                          sbHeight, sbPosition, spacing);
    // Has to follow construction. The other creators here do not call Init themselves, so moving
    // this container to their pattern would lose the call.
    c->Init();
    return c;
}
}  // namespace

// Called directly for a popup's root and not listed in the creator table, since it needs the
// opening button as well. The dialog is built first so that it can serve as parent to its
// children.
CView* CreateDialogContainer(CViewTemplateImpl* owner, const XMLElement* e, CFrame* frame, CBaseEditor* editor,
                             CChunkInstance* node, int32_t dialogOption, CControl* openingButton)
{
    (void)dialogOption;
    if (!e)
        return nullptr;
    CRect rect;
    owner->ReadRect(e, rect, nullptr);
    int32_t anchor = 0, h = 0, v = 0;
    owner->ReadAnchors(e, anchor, h, v);
    CMyImageList* image = owner->ReadBackgroundImage(e);
    CSkinStyleImpl* style = owner->ReadStyle(e, "backgroundStyle", false);
    const SSkinColor* back = owner->ReadColorByName(e, "backColor");
    std::string title = CViewTemplateImpl::ReadText(e, "dialogTitle");
    // A title of #name stands for the node's full name, written into a buffer of 32 characters.
    // Without a node the text is used as it is.
    if (title == "#name" && node)
    {
        char full[32] = {};
        node->GetFullName(full, nullptr, 32, ':', false);
        title = full;
    }
    int32_t headerHeight = 12, padding = 2;
    owner->ReadScaledInt(e, "headerHeight", headerHeight, 1);
    owner->ReadScaledInt(e, "padding", padding, 1);
    // Values for an element that says nothing: header and close box are shown, and the dialog
    // cannot be moved.
    bool showHeader = true, showCloseBox = true, canChangeSize = false, canChangePosition = false;
    CViewTemplateImpl::ReadBool(e, "showHeader", showHeader);
    CViewTemplateImpl::ReadBool(e, "showCloseBox", showCloseBox);
    CViewTemplateImpl::ReadBool(e, "canChangeSize", canChangeSize);
    CViewTemplateImpl::ReadBool(e, "canChangePosition", canChangePosition);
    CSkinStyleImpl* on = owner->ReadStyle(e, "closeBoxOnStyle", false);
    CSkinStyleImpl* off = owner->ReadStyle(e, "closeBoxOffStyle", false);
    auto* dialog = new CDialogViewContainer(rect, frame, editor, image, style, node, owner->IsHiRes(), back, padding,
                                            showHeader, canChangePosition, headerHeight, title.c_str(), showCloseBox,
                                            on, off, openingButton, anchor, h, v);
    dialog->setTransparency(false);
    // Added in document order, so a later child is drawn over an earlier one where they overlap.
    for (auto* child = e->FirstChildElement(); child; child = child->NextSiblingElement())
        if (CView* view = owner->CreateView(child, dialog, frame, editor, node))
            dialog->addView(view);
    return dialog;
}

// Appends to the table without clearing it. GetCreatorTable calls this before AddRecordCreators,
// so these names come first.
void AddFrameworkCreators(std::vector<SCreatorEntry>& table)
{
    table.push_back({"CFrame", CreateFrame});
    table.push_back({"CViewContainer", CreateViewContainer});
    table.push_back({"CBypassContainer", CreateBypassContainer});
    table.push_back({"CModuleContainer", CreateModuleContainer});
    table.push_back({"CTemplateContainer", CreateTemplateContainer});
    table.push_back({"CCollectionView", CreateCollectionView});
    table.push_back({"CEffectModulesContainer", CreateEffectModulesContainer});
    table.push_back({"CInsertFXContainer", CreateInsertFXContainer});
    table.push_back({"CMultiView", CreateMultiView});
    table.push_back({"CFXMultiView", CreateFXMultiView});
}
}  // namespace skincreators
