/*
 * Supplies the add and delete menus of the two containers that show a layer's sound modules and
 * modulation sources, and the builders that create these containers from skin records. A button
 * handler builds a menu, presents it and passes the resulting tag to Choose, which maps ranges of
 * tags to commands run by the master editor. The subclasses decide which entries are offered and
 * which items a view mode shows. The sound module container also places an optional routing panel
 * ahead of its items, switched by a parameter of the layer.
 */
#include "gui/modviews/ModuleContainers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "foundation/Log.h"
#include "foundation/Text.h"
#include "gui/framework/ChunkCommands.h"
#include "gui/framework/LayerCommands.h"
#include "gui/framework/MasterEditor.h"
#include "gui/framework/ModuleCommands.h"
#include "gui/modviews/MenuBuilder.h"
#include "gui/skins/SkinStyle.h"
#include "gui/skins/ViewTemplate.h"
#include "presettree/ChunkTypes.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ModulationSource.h"
#include "presettree/Parameter.h"
#include "presettree/SynthModuleCollection.h"

using namespace VSTGUI;

namespace
{
// These are indices of parameters in the layer's node, which is the parent of the collection. Each
// container passes its own category index to the base constructor; the routing index is read only
// by the sound module container.
constexpr int kModuleCategory = 64;   // the layer's "scat"
constexpr int kSourceCategory = 63;   // the layer's "mcat"
constexpr int kShowRouting = 65;      // the layer's "shrt"

CComplexMidiSynthPreset* PresetOf(CChunkInstance* node)
{
    // Climbs to the topmost node, which has a preset only if it is a master chunk. A null node or
    // a tree with another kind of root gives null.
    CChunkInstance* root = node;
    while (root && root->GetParent())
        root = root->GetParent();
    auto* master = dynamic_cast<CMasterChunkInstance*>(root);
    return master ? master->GetPreset() : nullptr;
}

// Takes over the command in either case: it is deleted here if the editor has no master editor at
// its root, otherwise it is handed to DoCommand. Callers can therefore pass a fresh object and
// must not touch it afterwards.
bool RunCommand(CBaseEditor* editor, CBaseCommand* command)
{
    CMasterEditor* root = editor ? editor->GetRootEditor()->AsMasterEditor() : nullptr;
    if (!root)
    {
        delete command;
        return false;
    }
    return root->DoCommand(command);
}
}  // namespace

// ---- Shared menus ------------------------------------------------------------------------------

bool CLayerCollectionContainer::CanAdd() const
{
    // The comparison is strict because one more child must still fit: with a limit of 8, a
    // collection of 7 can grow and one of 8 cannot.
    return m_collection && m_collection->GetChildCount() < ChildLimit();
}

CRect CLayerCollectionContainer::MenuRect(int32_t button) const
{
    // Leaves a gap of 2 below the button and is 10 high, so a button ending at 20 gives 22 to 32.
    // The button handlers use only the top left corner, as the point where the menu opens.
    const CRect& b = GetButtonRect(button);
    return CRect(b.left, b.bottom + 2, b.right, b.bottom + 12);
}

void CLayerCollectionContainer::BuildAddMenu(CMenuBuilder& menu) const
{
    // A full collection leaves the menu without entries, which blocks duplicating as well as
    // adding, since both create a child.
    if (!CanAdd())
        return;
    menu.BeginSubMenu("Duplicate");
    // The predicate returns true for a child that is to be held back. Duplicating holds back none,
    // whereas the delete menu passes the negated OffersRemoval.
    menu.AddChildren(m_collection, MenuGroups(), kTagDuplicate, "", [](int, CChunkInstance*) { return false; });
    menu.EndSubMenu();
    menu.AddSeparator();
    AddNewEntries(menu);
}

void CLayerCollectionContainer::BuildDeleteMenu(CMenuBuilder& menu) const
{
    if (!CanDelete())
        return;
    AddDeleteHeader(menu);
    menu.AddChildren(m_collection, MenuGroups(), kTagRemoveChild, "Remove ",
                     [this](int index, CChunkInstance* child) { return !OffersRemoval(index, child); });
}

// Each kind of command owns a block of 100 tags, and the offset in the block says which child or
// type is meant. A tag outside the three blocks goes to ChooseOther. A negative tag or a missing
// collection ends here without a command.
void CLayerCollectionContainer::Choose(const CMenuBuilder& menu, int32_t tag)
{
    if (tag < 0 || !m_collection)
        return;
    if (tag >= kTagDuplicate && tag < kTagDuplicate + 100)
    {
        // The child the entry names, not whichever stands at that index now.
        CChunkInstance* child = menu.ChildOfTag(m_collection, tag);
        if (!child)
            return;
        LogText(LogPrefix(), 1);
        LogText("duplicate: ", 1);
        LogLine(child->GetName(true), 1);
        RunCommand(m_editor, new CChunkDuplicateCommand(PresetOf(m_collection), child));
    }
    else if (tag >= kTagRemoveChild && tag < kTagRemoveChild + 100)
    {
        CChunkInstance* child = menu.ChildOfTag(m_collection, tag);
        if (!child)
            return;
        // The class name decides which family of commands applies, and the static_cast to the
        // sound module collection relies on this check. A new subclass of this container would
        // fall into the modulation source branch.
        if (isTypeOf("CSynthModulesContainer"))
        {
            LogText("Synth modules container remove module from layer: ", 1);
            LogLine(child->GetName(true), 1);
            RunCommand(m_editor, new CRemoveSynthModuleCommand(
                                     static_cast<CSynthModuleCollectionChunkInstance*>(m_collection), child, nullptr));
        }
        else
        {
            LogText("Modulation sources collection remove modulation source from layer: ", 1);
            LogLine(child->GetName(true), 1);
            // The command needs the master editor itself. If there is none, root is null here, but
            // RunCommand looks it up the same way, fails too and deletes the command without
            // running it.
            CMasterEditor* root = m_editor ? m_editor->GetRootEditor()->AsMasterEditor() : nullptr;
            RunCommand(m_editor, new CRemoveModulationSourceCommand(root, child));
        }
    }
    else if (tag >= kTagAddChild && tag < kTagAddChild + 100)
    {
        // Adding needs no lookup through the menu: the tag less kTagAddChild is passed on directly
        // as the number of what to create.
        if (isTypeOf("CSynthModulesContainer"))
            RunCommand(m_editor, new CAddSynthModuleCommand(
                                     static_cast<CSynthModuleCollectionChunkInstance*>(m_collection), tag - kTagAddChild));
        else
        {
            LogLine("Modulation sources collection add new modulation source to layer", 1);
            RunCommand(m_editor, new CAddModulationSourceCommand(
                                     static_cast<CModulationSourceCollectionChunkInstance*>(m_collection),
                                     tag - kTagAddChild));
        }
    }
    else
        ChooseOther(tag);
}

CMouseEventResult CLayerCollectionContainer::OnAddButton()
{
    // The builder has to outlive the presentation, because Choose asks this same object which
    // child a tag stood for.
    CMenuBuilder menu;
    BuildAddMenu(menu);
    const CRect r = MenuRect(kAddButton);
    Choose(menu, menu.Present(this, r.getTopLeft()));
    return kMouseEventHandled;
}

CMouseEventResult CLayerCollectionContainer::OnDeleteButton()
{
    CMenuBuilder menu;
    BuildDeleteMenu(menu);
    const CRect r = MenuRect(kDeleteButton);
    Choose(menu, menu.Present(this, r.getTopLeft()));
    return kMouseEventHandled;
}

// ---- Sound modules -----------------------------------------------------------------------------

CSynthModulesContainer::CSynthModulesContainer(const CRect& size, CFrame* frame, CBaseEditor* editor,
                                               CChunkInstance* collection, bool hiRes, int32_t anchors,
                                               int32_t horizontalScaling, int32_t verticalScaling,
                                               int32_t templateCount, CViewTemplate* const* templates,
                                               const int32_t* chunkTypes, const int32_t* modes,
                                               CMyImageList* const* buttonImages, CSkinStyle* backgroundStyle,
                                               CSkinStyle* scrollbarStyle, int32_t scrollbarWidth,
                                               int32_t scrollbarHeight, int32_t scrollbarPosition, int32_t spacing,
                                               CViewTemplate* routingTemplate)
    : CLayerCollectionContainer(size, frame, editor, collection, hiRes, anchors, horizontalScaling, verticalScaling,
                                templateCount, templates, chunkTypes, modes, buttonImages, backgroundStyle,
                                scrollbarStyle, scrollbarWidth, scrollbarHeight, scrollbarPosition, spacing,
                                kModuleCategory),
      m_routingTemplate(routingTemplate)
{
}

CSynthModulesContainer::~CSynthModulesContainer()
{
    // DestroyItemViews clears the pointer after its own forget, so the container's reference is
    // given up once, whichever of the two comes first.
    if (m_routingItem)
        m_routingItem->forget();
}

bool CSynthModulesContainer::isTypeOf(IdStringPtr className) const
{
    return (className && std::strcmp(className, "CSynthModulesContainer") == 0) ||
           CBaseCollectionContainer::isTypeOf(className);
}

bool CSynthModulesContainer::IsItemShown(int32_t chunkType) const
{
    // Modes 1 to 3 each show a part of the groups, and any other mode shows all items. Modulators
    // appear with the oscillators, and operators with the waveshapers.
    const int group = ModuleGroupOf(chunkType);
    switch (m_viewMode)
    {
    case 1: return group == kGroupOscillators || group == kGroupModulators;
    case 2: return group == kGroupFilters;
    case 3: return group == kGroupWaveshapers || group == kGroupOperators;
    default: return true;
    }
}

bool CSynthModulesContainer::OffersRemoval(int index, const CChunkInstance* child) const
{
    // Holds back an oscillator at index 0 and filters at index 0 and 1. A filter at index 2 is
    // offered, and so is a waveshaper at index 0.
    const int group = child ? ModuleGroupOf(child->GetChunkType()) : -1;
    if (group == kGroupOscillators && index == 0)
        return false;
    if (group == kGroupFilters && (index == 0 || index == 1))
        return false;
    return true;
}

const std::vector<std::vector<int>>& CSynthModulesContainer::MenuGroups() const
{
    return ModuleGroupTypes();
}

void CSynthModulesContainer::AddNewEntries(CMenuBuilder& menu) const
{
    // The tags are written out with the base already added, and Choose subtracts kTagAddChild
    // again. They must stay within that block of 100, and a change of the base means changing
    // these numbers too.
    menu.AddEntry("Add new Basic Osc", 113);
    menu.AddEntry("Add new Additive Osc", 114);
    menu.AddEntry("Add new Vector Osc", 115);
    menu.AddEntry("Add new Wavetable Osc", 116);
    menu.AddEntry("Add new VAnalog Osc", 117);
    menu.AddEntry("Add new Granular Osc", 175);
    menu.AddSeparator();
    menu.AddEntry("Add new Modulator", 129);
    menu.AddSeparator();
    menu.AddEntry("Add new State Variable Filter", 123);
    menu.AddEntry("Add new Ladder Filter", 121);
    menu.AddEntry("Add new Diode Ladder Filter", 122);
    menu.AddEntry("Add new Bite Filter", 124);
    menu.AddEntry("Add new VAnalog Filter", 120);
    menu.AddEntry("Add new Digital Filter", 119);
    menu.AddEntry("Add new Comb Filter", 125);
    menu.AddEntry("Add new Formant Filter", 126);
    menu.AddEntry("Add new Phaser Filter", 127);
    menu.AddSeparator();
    menu.AddEntry("Add new Waveshaper", 128);
    menu.AddSeparator();
    menu.AddEntry("Add new Operator", 130);
}

void CSynthModulesContainer::UpdateRoutingShown()
{
    // The routing panel counts as shown only if it exists, the layer has the parameter and that
    // parameter is on. Call this after creating the panel, since without one the flag stays false.
    CChunkInstance* layer = m_collection ? m_collection->GetParent() : nullptr;
    CParameter* shown = layer ? layer->GetParameter(kShowRouting) : nullptr;
    m_routingShown = m_routingItem && shown && shown->IsOn();
}

void CSynthModulesContainer::CreateItemViews()
{
    CBaseCollectionContainer::CreateItemViews();
    CChunkInstance* layer = m_collection ? m_collection->GetParent() : nullptr;
    // The panel belongs to the layer, not to the collection, so it gets the layer's editor and
    // node. A view has no frame until it is attached, hence the fallback to m_frame. An existing
    // panel is kept rather than replaced.
    if (m_routingTemplate && layer && !m_routingItem)
        m_routingItem = m_routingTemplate->Instantiate(getFrame() ? getFrame() : m_frame, this, EditorOf(layer), layer,
                                                       PresetOf(layer), IsHiRes(), nullptr);
    UpdateRoutingShown();
}

void CSynthModulesContainer::DestroyItemViews()
{
    CBaseCollectionContainer::DestroyItemViews();
    if (m_routingItem)
    {
        // A hidden panel is not among the child views, so it is removed only if it is there.
        // Removal with true drops the child list's reference, and the forget below drops the one
        // this container holds.
        if (isChild(m_routingItem))
            removeView(m_routingItem, true);
        m_routingItem->forget();
    }
    m_routingItem = nullptr;
    m_routingShown = false;
}

void CSynthModulesContainer::LayoutItems()
{
    if (!m_routingShown || !m_routingItem)
    {
        // Only the child list lets go of the panel here; m_routingItem stays valid so that the
        // panel can be shown again without being rebuilt.
        if (m_routingItem && isChild(m_routingItem))
            removeView(m_routingItem, true);
        CBaseCollectionContainer::LayoutItems();
        return;
    }
    // The routing item first, then the base lays the panels out after it.
    CBaseCollectionContainer::LayoutItems();
    // Positions are relative to this container and move against the scrolling: a viewport 10 to
    // the right of the container's left edge, scrolled by 30, starts at -20.
    const float start = std::trunc(float(m_viewport.left - getViewSize().left) - float(m_scrollPosition));
    const float top = std::trunc(float(m_viewport.top - getViewSize().top));
    const CRect s = m_routingItem->getViewSize();
    const CRect r(start, top, start + s.getWidth(), top + s.getHeight());
    // The base has placed the items as if there were no panel, so all of them move right by its
    // width and the spacing. A panel 200 wide with a spacing of 2 moves them by 202.
    const double shift = s.getWidth() + m_spacing;
    for (uint32_t i = 0; i < getNbViews(); ++i)
        if (CView* v = getView(i))
        {
            CRect moved = v->getViewSize();
            moved.offset(shift, 0);
            v->setViewSize(moved, true);
            // Resizing a view does not move the area in which it takes the mouse, so that area has
            // to follow explicitly; otherwise clicks would land at the old place.
            v->setMouseableArea(moved);
        }
    if (auto* c = dynamic_cast<CBaseViewContainer*>(m_routingItem.get()))
        c->SetName("Routing");
    // Set after the loop, so the panel ends up at the start of the strip even if it was already a
    // child and got shifted with the others.
    m_routingItem->setViewSize(r, true);
    m_routingItem->setMouseableArea(r);
    m_routingItem->setVisible(true);
    AddChildView(m_routingItem);
    // The strip grows by the same shift as the items, and this must happen before LayoutBar so
    // that the bar is laid out for the full width.
    m_stripWidth += int32_t(shift);
    LayoutBar();
    invalid();
}

void CSynthModulesContainer::OnParameterChanged(CParameter* parameter)
{
    CBaseCollectionContainer::OnParameterChanged(parameter);
    // The index alone is not enough, because other nodes can have a parameter with the same
    // number; the owner must be this collection's layer.
    if (parameter && parameter->GetIndex() == kShowRouting && parameter->GetOwner() == (m_collection ? m_collection->GetParent() : nullptr))
    {
        UpdateRoutingShown();
        // Showing or hiding the panel changes the strip's length, so the old scroll offset no
        // longer points at the same items and the view returns to the start.
        m_scrollPosition = 0;
        RemoveChildViews();
        LayoutItems();
    }
}

void CSynthModulesContainer::onMessage(UTF8StringPtr message)
{
    // The flag is refreshed before the base sees the message, so a layout made while the base
    // handles it already follows the loaded preset's setting.
    if (message && std::strcmp(message, "preset loaded") == 0)
        UpdateRoutingShown();
    CBaseCollectionContainer::onMessage(message);
}

// ---- Modulation sources ------------------------------------------------------------------------

CModulationSourcesContainer::CModulationSourcesContainer(
    const CRect& size, CFrame* frame, CBaseEditor* editor, CChunkInstance* collection, bool hiRes, int32_t anchors,
    int32_t horizontalScaling, int32_t verticalScaling, int32_t templateCount, CViewTemplate* const* templates,
    const int32_t* chunkTypes, const int32_t* modes, CMyImageList* const* buttonImages, CSkinStyle* backgroundStyle,
    CSkinStyle* scrollbarStyle, int32_t scrollbarWidth, int32_t scrollbarHeight, int32_t scrollbarPosition,
    int32_t spacing)
    : CLayerCollectionContainer(size, frame, editor, collection, hiRes, anchors, horizontalScaling, verticalScaling,
                                templateCount, templates, chunkTypes, modes, buttonImages, backgroundStyle,
                                scrollbarStyle, scrollbarWidth, scrollbarHeight, scrollbarPosition, spacing,
                                kSourceCategory)
{
}

bool CModulationSourcesContainer::isTypeOf(IdStringPtr className) const
{
    return (className && std::strcmp(className, "CModulationSourcesContainer") == 0) ||
           CBaseCollectionContainer::isTypeOf(className);
}

bool CModulationSourcesContainer::IsItemShown(int32_t chunkType) const
{
    // Mode 1 shows envelopes, mode 2 the LFOs, including the noise and step kinds, and mode 3 the
    // key scalers. Any other value shows everything.
    switch (m_viewMode)
    {
    case 1: return chunkType == CT_ADSR_ENVELOPE || chunkType == CT_MULTISTAGE_ENVELOPE;
    case 2: return chunkType == CT_LFO || chunkType == CT_NOISE_LFO || chunkType == CT_SEQUENCER_LFO;
    case 3: return chunkType == CT_KEY_SCALER;
    default: return true;
    }
}

bool CModulationSourcesContainer::OffersRemoval(int index, const CChunkInstance*) const
{
    // The source at index 0 is held back whatever its type.
    return index != 0;
}

const std::vector<std::vector<int>>& CModulationSourcesContainer::MenuGroups() const
{
    // Each inner list is one menu group of chunk types, here a single type each. The list is
    // static because a reference to it is returned and must stay valid after the call.
    static const std::vector<std::vector<int>> groups = {{3}, {4}, {9}, {10}, {11}, {6}};
    return groups;
}

void CModulationSourcesContainer::AddNewEntries(CMenuBuilder& menu) const
{
    menu.AddEntry("Add new ADSR Envelope", 103);
    menu.AddEntry("Add new Multistage Envelope", 104);
    menu.AddSeparator();
    menu.AddEntry("Add new LFO", 109);
    menu.AddEntry("Add new Noise LFO", 110);
    menu.AddEntry("Add new Step LFO", 111);
    menu.AddSeparator();
    menu.AddEntry("Add new Scaler", 106);
}

void CModulationSourcesContainer::AddDeleteHeader(CMenuBuilder& menu) const
{
    // This tag has to lie outside the three blocks of 100 that Choose tests first, or the entry
    // would never reach ChooseOther.
    menu.AddEntry("Remove all unused sources", kTagRemoveUnused);
    menu.AddSeparator();
}

void CModulationSourcesContainer::ChooseOther(int32_t tag)
{
    if (tag != kTagRemoveUnused || !m_collection)
        return;
    CMasterEditor* root = m_editor ? m_editor->GetRootEditor()->AsMasterEditor() : nullptr;
    // Works on the whole layer, the collection's parent, rather than on one child.
    RunCommand(m_editor, new CRemoveUnusedModulationSourcesCommand(root, m_collection->GetParent()));
}

// ---- Builders ----------------------------------------------------------------------------------

namespace
{
// Builds either container from a skin record; a list missing from the record simply stays empty.
template <class T>
CView* BuildContainer(const SElementRecord& r)
{
    std::vector<CViewTemplate*> templates;
    std::vector<int32_t> types, modes;
    if (const SSkinValue* v = r.Find("templates"))
        for (const void* t : v->list)
            templates.push_back(static_cast<CViewTemplateImpl*>(const_cast<void*>(t)));
    if (const SSkinValue* v = r.Find("templateChunkTypes"))
        types = v->ints;
    if (const SSkinValue* v = r.Find("templateModes"))
        modes = v->ints;
    // The three lists are parallel, one entry each per template. Cutting to the shortest keeps
    // every index valid in all of them: 5 templates, 4 types and 6 modes give 4. Only this list is
    // cut, as its size is the count passed on.
    templates.resize(std::min(templates.size(), std::min(types.size(), modes.size())));
    // The container receives a bare array, so an image's position alone tells which button it
    // belongs to.
    CMyImageList* images[5] = {r.Pointer<CMyImageList>("addImage"), r.Pointer<CMyImageList>("deleteImage"),
                               r.Pointer<CMyImageList>("showImage"), r.Pointer<CMyImageList>("nextImage"),
                               r.Pointer<CMyImageList>("prevImage")};
    T* view = nullptr;
    // Only the branch for T is compiled. An ordinary if would not build, because each branch
    // assigns a different class to a T pointer. The sound module branch has the routing template
    // as an extra argument.
    if constexpr (std::is_same_v<T, CSynthModulesContainer>)
        view = new (std::nothrow) CSynthModulesContainer(
            r.rect, r.Pointer<CFrame>("frame"), r.editor, r.node, r.Bool("hiRes"), r.anchor, r.horizontalScaling,
            r.verticalScaling, int32_t(templates.size()), templates.data(), types.data(), modes.data(), images,
            r.Pointer<CSkinStyleImpl>("backgroundStyle"), r.Pointer<CSkinStyleImpl>("scrollbarStyle"),
            r.Int("scrollbarWidth"), r.Int("scrollbarHeight"), r.Int("scrollbarPosition"), r.Int("itemSpacing", 2),
            r.Pointer<CViewTemplateImpl>("routingViewTemplate"));
    else
        view = new (std::nothrow) CModulationSourcesContainer(
            r.rect, r.Pointer<CFrame>("frame"), r.editor, r.node, r.Bool("hiRes"), r.anchor, r.horizontalScaling,
            r.verticalScaling, int32_t(templates.size()), templates.data(), types.data(), modes.data(), images,
            r.Pointer<CSkinStyleImpl>("backgroundStyle"), r.Pointer<CSkinStyleImpl>("scrollbarStyle"),
            r.Int("scrollbarWidth"), r.Int("scrollbarHeight"), r.Int("scrollbarPosition"), r.Int("itemSpacing", 2));
    // The non-throwing new returns null when memory runs out, and the caller then gets no view.
    if (!view)
        return nullptr;
    if (const char* id = r.Text("id"); id && id[0])
        view->SetName(id);
    // Runs after the name is set, so initialisation can already rely on it.
    view->Init();
    return view;
}
}  // namespace

void RegisterModuleContainerBuilders()
{
    // The names registered here are the same strings that isTypeOf answers to.
    RegisterElementBuilder("CSynthModulesContainer", SElementBuilder {BuildContainer<CSynthModulesContainer>, nullptr});
    RegisterElementBuilder("CModulationSourcesContainer",
                           SElementBuilder {BuildContainer<CModulationSourcesContainer>, nullptr});
}
