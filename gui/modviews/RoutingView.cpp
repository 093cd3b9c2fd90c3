/*
 * Shows a layer's modules as boxes joined by lines and turns gestures on them into edits. Binding
 * a collection builds a node and a block of 11 parameter entries per module; values and texts from
 * the tree reach the nodes through setValue and SetText, and the view's own edits leave through
 * WriteEntry or as commands. Node list, key hashes and entry blocks share one index, so they
 * change together. Changes mark the layout stale, and the next draw or hover rebuilds m_sorted and
 * the connections. Hovering decides the mode that press, drag, release and menu then act on.
 */
#include "gui/modviews/RoutingView.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "dsp/Converters.h"
#include "engine/MidiSynthEngine.h"
#include "foundation/Hash.h"
#include "foundation/Text.h"
#include "gui/framework/CollectionContainer.h"
#include "gui/framework/DrawPrimitives.h"
#include "gui/framework/EditorFrame.h"
#include "gui/framework/GraphDrawing.h"
#include "gui/framework/GuiUtilities.h"
#include "gui/framework/MasterEditor.h"
#include "gui/framework/ModuleCommands.h"
#include "gui/modviews/MenuBuilder.h"
#include "gui/skins/Skin.h"
#include "gui/skins/SkinStyle.h"
#include "presettree/ChunkTypes.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterKinds.h"
#include "presettree/ParameterMetadata.h"
#include "gui/skins/ViewTemplate.h"
#include "presettree/ParameterValueList.h"
#include "presettree/SynthModuleCollection.h"

using namespace VSTGUI;

namespace
{
constexpr int kEntries = CGraphModule::kEntriesPerNode;
// Ticks a press on a box must last before moving drags it; until then the box stays where it is,
// so a shaky click does not shift it.
constexpr uint32_t kDragDelay = 250;

const SResourceString* ResourceString(const char* id)
{
    CMidiSynthEngine* engine = CMidiSynthEngine::PeekInstance();
    return engine ? engine->FindResourceString(id) : nullptr;
}
// A missing string, or a missing part of one, reads as empty.
const char* Safe(const char* text)
{
    return text ? text : "";
}

bool Overlaps(const CRect& a, const CRect& b)
{
    return a.right >= b.left && a.left <= b.right && a.bottom >= b.top && a.top <= b.bottom;
}

// Left and top edges belong to the box, right and bottom do not: a box from 10 to 50 holds 10 but
// not 50, so a point on a shared edge falls into one of two neighbours.
bool Inside(const CRect& r, const CPoint& p)
{
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

bool Contains(const std::vector<CGraphModule*>& v, const CGraphModule* n)
{
    return std::find(v.begin(), v.end(), n) != v.end();
}

// The port whose centre lies within radius of the point (inputs inclusive, outputs exclusive).
bool PortNear(const SGraphModulePort* port, const CPoint& p, float radius)
{
    const float d = GetPointDistance(port->GetCentre(), p);
    return port->IsOutput() ? d < radius : d <= radius;
}

// Modules that offer "Replace with": their own family's kinds, the filters also the waveshaper.
struct SReplaceRow
{
    const char* text;
    int type;
};
// These rows hold plain module types. The replace menu adds 100 to them, so type 19 travels as tag
// 119, and subtracts it again from the chosen tag; a type must therefore stay below 100.
const SReplaceRow kOscillatorKinds[] = {{"Basic Osc", 13},    {"Granular Osc", 75}, {"Additive Osc", 14},
                                        {"Vector Osc", 15},   {"Wavetable Osc", 16}, {"VAnalog Osc", 17}};
const SReplaceRow kFilterKinds[] = {{"Digital Filter", 19},       {"VAnalog Filter", 20}, {"Ladder Filter", 21},
                                    {"Diode Ladder Filter", 22},  {"State Variable Filter", 23},
                                    {"Bite Filter", 24},          {"Comb Filter", 25},
                                    {"Formant Filter", 26},       {"Phaser Filter", 27},
                                    {"WaveShaper", 28}};

// The menu of an empty spot: every kind, by family while the family has room.
const SReplaceRow kAddOscillators[] = {{"Basic Osc", 213},    {"Additive Osc", 214}, {"Vector Osc", 215},
                                       {"Wavetable Osc", 216}, {"VAnalog Osc", 217}, {"Granular Osc", 275}};
// The add tables hold the menu tag itself, the module type plus 200: 223 here is the same kind as
// 23 in kFilterKinds.
const SReplaceRow kAddFilters[] = {{"State Variable Filter", 223}, {"Ladder Filter", 221},
                                   {"Diode Ladder Filter", 222},   {"Bite Filter", 224},
                                   {"Digital Filter", 219},        {"VAnalog Filter", 220},
                                   {"Comb Filter", 225},           {"Formant Filter", 226},
                                   {"Phaser Filter", 227}};
// Bounds the whole collection as well as each family: at 16 children the add menu is not shown at
// all.
constexpr int kMaxModules = 16;

const char* ListText(CParameter* p, int i)
{
    CParameterValueList* list = p ? p->GetValueList() : nullptr;
    const SValueListItem* item = list ? list->GetItem(i) : nullptr;
    return item ? item->displayText : "";
}
}  // namespace

// The base starts without parameters or node, since AddNodeFor inserts the entries later. The
// derived sizes have lower limits: a height of 20 gives ports of 5, and with a width of 40 a
// spacing of 10 is raised to 20. m_spacing reads m_moduleWidth, so that member must be declared
// before it.
CRoutingView::CRoutingView(const CRect& rect, CBaseEditor* editor, CMyImageList* background,
                           CComplexMidiSynthPreset* preset, CChunkInstance* node, bool hiRes,
                           const SRoutingViewLook& look)
    : CAntialiasedControl(rect, editor, background, nullptr, 0, preset, nullptr, nullptr, nullptr, nullptr, false, 0,
                          hiRes),
      CChunkListener(nullptr, true, true),
      m_look(look),
      m_moduleHeight(std::max(4, look.moduleHeight)),
      m_moduleWidth(std::max(4, look.moduleWidth)),
      m_spacing(std::max(look.moduleSpacing, m_moduleWidth / 2)),
      m_portSize(std::max(1, look.moduleHeight / 4))
{
    m_preset = preset;
    // m_area has to be known before the nodes are built, as AddNodeFor passes it to each of them.
    OnContentRectChanged(m_contentRect);
    SetChunkInstance(node);
}

CRoutingView::~CRoutingView()
{
    // Nodes are owned by raw pointer and freed here; then the listener lets go of the collection.
    ClearNodes();
    CChunkListener::SetChunk(nullptr);
}

bool CRoutingView::isTypeOf(IdStringPtr className) const
{
    if (className && std::strcmp(className, "CRoutingView") == 0)
        return true;
    return CAntialiasedControl::isTypeOf(className);
}

// ---- Binding and nodes -------------------------------------------------------------------------

void CRoutingView::SetChunkInstance(CChunkInstance* node)
{
    // Accepts a layer, which stands for its module collection, or the collection itself; anything
    // else, null included, unbinds the view. Binding the same collection again does nothing, so
    // the nodes and a running gesture survive it.
    if (auto* layer = dynamic_cast<CLayerChunkInstance*>(node))
        node = layer->GetModules();
    auto* collection = dynamic_cast<CSynthModuleCollectionChunkInstance*>(node);
    if (collection && collection == m_collection)
        return;
    CChunkListener::SetChunk(collection);
    ClearNodes();
    Detach(0);
    m_collection = collection;
    if (!collection)
    {
        setListener(nullptr);
        CBaseControl::m_node = nullptr;
        return;
    }
    setListener(EditorOf(collection));
    CBaseControl::m_node = collection;
    m_layerIndex = collection->GetLayerIndex();
    // The title: the layer's name and the view's name.
    m_title[0] = 0;
    if (CChunkInstance* layer = collection->GetLayerChunkInstance())
        StrCopy(m_title, layer->GetName(true), 63);
    StrAppend(m_title, " ", 63);
    if (const SResourceString* s = ResourceString("LayerRoutingView"))
        StrAppend(m_title, Safe(s->GetName()), 63);
    BuildNodes();
    m_bound = true;
}

void CRoutingView::BuildNodes()
{
    if (!m_collection)
        return;
    for (int i = 0; i < m_collection->GetChildCount(); ++i)
        AddNodeFor(m_collection->GetChildAt(i));
    AddNodeFor(m_collection->GetOutputNode());
    // Port texts are resolved in a second pass: a port may name a module whose node comes later in
    // the list, and a key without a node is skipped.
    for (CGraphModule* n : m_nodes)
        n->RefreshConnections();
}

void CRoutingView::AddNodeFor(CChunkInstance* chunk)
{
    CSynthModule* module = GetSynthModule(chunk);
    if (!module)
        return;
    const float lw = m_look.moduleOnStyle ? m_look.moduleOnStyle->GetLineWidth() : 1.0f;
    const int base = kEntries * GetNodeCount();
    auto* node = new CGraphModule(module, CRect(0, 0, m_moduleWidth, m_moduleHeight), m_portSize, base,
                                  int(m_moduleWidth - 2 * lw), int(m_moduleHeight - 2 * lw));
    node->SetView(this);
    node->SetArea(m_area);
    node->UpdatePreview();
    m_nodes.push_back(node);
    m_keyHashes.push_back(HashString(module->GetKey()));
    // The order must be that of CGraphModule::EEntry, since an index divided by 11 gives the node
    // and the remainder the entry. Parameters a module lacks stay in as null to keep the blocks
    // the same length; WriteEntry and the menus test for that.
    CParameter* entries[kEntries] = {
        chunk->GetEnableParameter(),
        chunk->GetNameParameter(),
        module->GetPositionXParameter(),
        module->GetPositionYParameter(),
        module->GetInputPort(0),
        module->GetInputPort(1),
        module->GetOutputPort(false),
        module->GetOutputPort(true),
        module->GetInputLevelParameter(0),
        module->GetInputLevelParameter(1),
        chunk->GetChunkType() == CT_OPERATOR ? chunk->FindParameter("tp") : nullptr,
    };
    InsertParameters(entries, kEntries, base);
    SetDirty();
    m_layoutStale = true;
    invalid();
}

void CRoutingView::ClearNodes()
{
    if (m_count > 0)
        RemoveParameters(0, m_count - 1);
    for (CGraphModule* n : m_nodes)
        delete n;
    m_nodes.clear();
    m_keyHashes.clear();
    // Deleting the nodes leaves m_sorted, the connections and the current ports pointing at freed
    // memory, so this must follow.
    ForgetPointers();
    SetDirty();
    m_layoutStale = true;
}

// Drops everything that refers to a node by pointer or by its place in m_sorted, and with it a
// gesture in progress. Each path that removes a node has to end here. m_sorted stays empty until
// RebuildLayout fills it.
void CRoutingView::ForgetPointers()
{
    m_sorted.clear();
    m_connections.clear();
    m_currentPort = m_targetPort = nullptr;
    m_pressedNode = m_parallelTarget = m_seriesTarget = m_hoveredConnection = -1;
    m_mode = kModeNone;
    m_dragActive = false;
}

int CRoutingView::FindNodeIndex(uint32_t keyHash) const
{
    for (size_t i = 0; i < m_keyHashes.size(); ++i)
        if (m_keyHashes[i] == keyHash)
            return int(i);
    return -1;
}

// Looks a node up by the hash of its module's key; a null or empty key finds none.
CGraphModule* CRoutingView::FindNodeByKey(const char* key) const
{
    const int i = key && key[0] ? FindNodeIndex(HashString(key)) : -1;
    return i >= 0 ? m_nodes[size_t(i)] : nullptr;
}

CGraphModule* CRoutingView::FindNode(const CSynthModule* module) const
{
    for (CGraphModule* n : m_nodes)
        if (n->GetModule() == module)
            return n;
    return nullptr;
}

// A node's base is its rank times 11, so removing node 2 moves node 3 from base 33 to 22 and its
// ports' entries with it.
void CRoutingView::RebaseNodes()
{
    for (size_t i = 0; i < m_nodes.size(); ++i)
        m_nodes[i]->SetParameterBase(int(i) * kEntries);
}

// Port lists hold node pointers: after a node went, every port resolves its text again.
void CRoutingView::ResolveAllPorts()
{
    for (CGraphModule* n : m_nodes)
        for (int i = 0; i < 2; ++i)
        {
            // SetConnectionText writes into connectionText, so it must not be handed that same
            // buffer; the temporary string lives until the call returns.
            if (SGraphModulePort* p = n->GetInputPort(i))
                p->SetConnectionText(std::string(p->connectionText).c_str());
            if (SGraphModulePort* p = n->GetOutputPort(i))
                p->SetConnectionText(std::string(p->connectionText).c_str());
        }
}

// A key that already has a node is ignored, so a repeated notice adds no second box. The other
// ports are resolved again because a text kept earlier may name the new module.
void CRoutingView::OnChildAdded(CChunkInstance* child)
{
    if (!child || !GetSynthModule(child) || FindNodeIndex(HashString(child->GetKey())) >= 0)
        return;
    AddNodeFor(child);
    ResolveAllPorts();
    ForgetPointers();
}

// The entry block goes first, while i still gives its place: node 2 holds entries 22 to 32. After
// the erase the nodes behind it move up one block, and ports that listed the deleted node resolve
// their texts again before anything follows those pointers.
void CRoutingView::OnChildRemoved(CChunkInstance* child)
{
    const int i = child ? FindNodeIndex(HashString(child->GetKey())) : -1;
    if (i < 0)
        return;
    RemoveParameters(i * kEntries, i * kEntries + kEntries - 1);
    delete m_nodes[size_t(i)];
    m_nodes.erase(m_nodes.begin() + i);
    m_keyHashes.erase(m_keyHashes.begin() + i);
    RebaseNodes();
    ResolveAllPorts();
    ForgetPointers();
    SetDirty();
    m_layoutStale = true;
    invalid();
}

// The new module's node is built at the end if it has none yet, taken out of the list alive, and
// put in at the old node's index. With five nodes and node 1 replaced, the new one is made at 5,
// both 5 and 1 are dropped, and it returns at 1, so the order of boxes and entries holds.
void CRoutingView::OnChildReplaced(CChunkInstance* oldChild, CChunkInstance* newChild)
{
    const int i = oldChild ? FindNodeIndex(HashString(oldChild->GetKey())) : -1;
    if (i < 0)
        return;
    if (newChild && FindNodeIndex(HashString(newChild->GetKey())) < 0)
        AddNodeFor(newChild);
    const int j = newChild ? FindNodeIndex(HashString(newChild->GetKey())) : -1;
    // The new node takes the old one's place, entries and all.
    CGraphModule* moved = nullptr;
    uint32_t movedHash = 0;
    // Drops node k's entries, pointer and hash together so the three lists stay aligned. Without
    // destroy the node object lives on in moved.
    auto dropNode = [this](int k, bool destroy) {
        RemoveParameters(k * kEntries, k * kEntries + kEntries - 1);
        if (destroy)
            delete m_nodes[size_t(k)];
        m_nodes.erase(m_nodes.begin() + k);
        m_keyHashes.erase(m_keyHashes.begin() + k);
    };
    if (j >= 0 && j != i)
    {
        moved = m_nodes[size_t(j)];
        movedHash = m_keyHashes[size_t(j)];
        // The higher index goes first, because erasing the lower one would shift it.
        if (j > i)
        {
            dropNode(j, false);
            dropNode(i, true);
        }
        else
        {
            dropNode(i, true);
            dropNode(j, false);
        }
    }
    else
        dropNode(i, true);
    RebaseNodes();
    if (moved)
    {
        const int at = std::min(i, GetNodeCount());
        m_nodes.insert(m_nodes.begin() + at, moved);
        m_keyHashes.insert(m_keyHashes.begin() + at, movedHash);
        RebaseNodes();
        CChunkInstance* chunk = ChunkOf(moved);
        CSynthModule* module = moved->GetModule();
        // The same order as in AddNodeFor; the two tables must change together.
        CParameter* entries[kEntries] = {
            chunk->GetEnableParameter(),      chunk->GetNameParameter(),         module->GetPositionXParameter(),
            module->GetPositionYParameter(),  module->GetInputPort(0),           module->GetInputPort(1),
            module->GetOutputPort(false),     module->GetOutputPort(true),       module->GetInputLevelParameter(0),
            module->GetInputLevelParameter(1),
            chunk->GetChunkType() == CT_OPERATOR ? chunk->FindParameter("tp") : nullptr,
        };
        InsertParameters(entries, kEntries, at * kEntries);
    }
    ResolveAllPorts();
    ForgetPointers();
    SetDirty();
    m_layoutStale = true;
    invalid();
}

void CRoutingView::OnParameterChanged(CParameter* parameter)
{
    CChunkInstance* owner = parameter ? parameter->GetOwner() : nullptr;
    const int i = owner ? FindNodeIndex(HashString(owner->GetKey())) : -1;
    if (i < 0)
        return;
    m_nodes[size_t(i)]->UpdatePreview();
    SetDirty();
    invalid();
}

void CRoutingView::OnRefresh(CChunkInstance*)
{
    for (CGraphModule* n : m_nodes)
        n->UpdatePreview();
    SetDirty();
    invalid();
}

CChunkInstance* CRoutingView::ChunkOf(const CGraphModule* node) const
{
    return node && node->GetModule() ? node->GetModule()->GetNode() : nullptr;
}

void CRoutingView::InvalidateLayout()
{
    m_layoutStale = true;
    SetDirty();
    invalid();
}

// ---- Values and texts from the tree ------------------------------------------------------------

void CRoutingView::setValue(float value)
{
    // Carries a value into the node after the base has stored it. Index 24 is node 2, entry 2, its
    // x place. An unchanged value stops here, so repeated updates do not mark the layout stale.
    // WriteEntry calls the base's setValue directly and so skips this step: the node it stores
    // from already has the value.
    const int e = m_currentIndex;
    const float previous = e >= 0 && e < m_count ? m_entries[size_t(e)].value : -1.0f;
    CAntialiasedControl::setValue(value);
    CGraphModule* node = e >= 0 ? GetNode(e / kEntries) : nullptr;
    if (!node || value == previous)
        return;
    switch (e % kEntries)
    {
    case CGraphModule::kEntryBypass:
        node->SetBypassed(value != 0.0f);
        // The hint of the box under the pointer follows a switch made elsewhere (undo, the host).
        if ((m_mode == kModeNode || m_mode == kModeLabel) && m_pressedNode >= 0 &&
            m_pressedNode < int(m_sorted.size()) && m_sorted[size_t(m_pressedNode)] == node)
            SetModuleHelpText(node);
        break;
    case CGraphModule::kEntryX:
        node->SetNormalisedX(value);
        m_layoutStale = true;
        break;
    case CGraphModule::kEntryY:
        node->SetNormalisedY(value);
        m_layoutStale = true;
        break;
    case CGraphModule::kEntryType:
        node->SetOperatorMode(int(value));
        break;
    default:
        return;
    }
    SetDirty();
}

void CRoutingView::SetText(const char* text)
{
    const int e = m_currentIndex;
    CAntialiasedControl::SetText(text);
    CGraphModule* node = e >= 0 ? GetNode(e / kEntries) : nullptr;
    if (!node)
        return;
    SGraphModulePort* port = nullptr;
    switch (e % kEntries)
    {
    case CGraphModule::kEntryInput0: port = node->GetInputPort(0); break;
    case CGraphModule::kEntryInput1: port = node->GetInputPort(1); break;
    case CGraphModule::kEntryOutput0: port = node->GetOutputPort(0); break;
    case CGraphModule::kEntryOutput1: port = node->GetOutputPort(1); break;
    default: break;
    }
    if (port)
    {
        port->SetConnectionText(text);
        // Drawn connections hold ports' lists; rebuild them before they are used again.
        m_connections.clear();
    }
    SetDirty();
    m_layoutStale = true;
}

void CRoutingView::SelectParameterByTag(int32_t tag)
{
    m_tag = tag;
    // Clears the selection first, so an unknown tag leaves no parameter current and a following
    // setValue reaches no node.
    m_currentIndex = -1;
    m_current = nullptr;
    const int i = FindParameterIndexByTag(tag);
    if (i >= 0)
        SelectParameter(i);
}

void CRoutingView::GetTooltip(char* title, char* text, int max) const
{
    if (title && max > 0)
        StrCopy(title, m_title, max - 1);
    if (text && max > 0)
        StrCopy(text, m_status, max - 1);
}

void CRoutingView::OnContentRectChanged(const CRect& content)
{
    CAntialiasedControl::OnContentRectChanged(content);
    // The area lies inside the background's frame line. SetArea works out new fractions from the
    // old pixel places, and the stale mark then lets RebuildLayout put the nodes where the stored
    // values say, or lay them out anew.
    const float lw = m_look.backStyle ? std::trunc(m_look.backStyle->GetLineWidth()) : 0.0f;
    m_area = m_offscreenRect;
    m_area.inset(lw, lw);
    for (CGraphModule* n : m_nodes)
        n->SetArea(m_area);
    m_layoutStale = true;
}

// Nodes, ports and lines live in the offscreen rectangle's coordinates, which may be finer than
// the view's. With a content from 200 to 600 and an offscreen width of 800, x 300 becomes 200.
// FromGraph is the way back, for the place of a menu.
CPoint CRoutingView::ToGraph(const CPoint& where) const
{
    const CRect& v = m_contentRect;
    const CRect& o = m_offscreenRect;
    return CPoint(MapRange(float(where.x), float(v.left), float(v.right), float(o.left), float(o.right), false),
                  MapRange(float(where.y), float(v.top), float(v.bottom), float(o.top), float(o.bottom), false));
}

CPoint CRoutingView::FromGraph(const CPoint& graph) const
{
    const CRect& v = m_contentRect;
    const CRect& o = m_offscreenRect;
    return CPoint(MapRange(float(graph.x), float(o.left), float(o.right), float(v.left), float(v.right), false),
                  MapRange(float(graph.y), float(o.top), float(o.bottom), float(v.top), float(v.bottom), false));
}

// ---- Layout ------------------------------------------------------------------------------------

void CRoutingView::BuildConnections()
{
    // Each line is found from its input side, so walking the inputs' lists covers a connection
    // once; the output ports' lists are not used. A source without an output port is skipped. The
    // entries point into the nodes, so the list has to be rebuilt when nodes or port lists change.
    m_connections.clear();
    const int loopDrop = 3 * m_moduleHeight / 4;
    for (CGraphModule* a : m_sorted)
        for (int i = 0; i < a->GetInputCount(); ++i)
        {
            SGraphModulePort* p = a->GetInputPort(i);
            for (CGraphModule* g : p->GetConnections())
            {
                SGraphModulePort* out = g ? g->GetOutputPort(0) : nullptr;
                if (!out)
                    continue;
                SGraphConnection c;
                c.input = p;
                c.output = out;
                const CPoint s = out->GetCentre(), d = p->GetCentre();
                // A module feeding itself gets a loop of three segments that dips below the box:
                // with a height of 20 it drops by 15.
                if (g == a)
                {
                    c.pointCount = 4;
                    c.points[0] = s;
                    c.points[1] = CPoint(s.x, s.y + loopDrop);
                    c.points[2] = CPoint(d.x, s.y + loopDrop);
                    c.points[3] = d;
                }
                else
                {
                    c.pointCount = 2;
                    c.points[0] = s;
                    c.points[1] = d;
                }
                m_connections.push_back(c);
            }
        }
}

// Walks from the root against the signal: a node's sources stand one column further left, and each
// column counts its own rows. In an area of 400 by 300 with boxes of 40 by 20 and a spacing of 20,
// the steps are 0.15 and 0.1, so the second node of column 2 lands at x 0.69, y 0.1.
void CRoutingView::PlaceColumns(CGraphModule* node, int column, const float steps[2],
                                int counters[kColumnCounters], std::vector<CGraphModule*>& visited)
{
    // Stored texts may form a loop: each node is walked once.
    if (!node || Contains(visited, node))
        return;
    visited.push_back(node);
    // Deeper columns than the counters share the last one.
    const int k = std::min(column, kColumnCounters - 1);
    // A place near 0, 0 means not yet placed; RebuildLayout resets the nodes to that before it
    // calls.
    if (node->GetNormalisedX() < 0.0001f && node->GetNormalisedY() < 0.0001f)
    {
        node->SetNormalisedPosition(0.99f - float(column) * steps[0], float(counters[k]) * steps[1]);
        ++counters[k];
    }
    for (int i = 0; i < node->GetInputCount(); ++i)
        for (CGraphModule* f : node->GetInputPort(i)->GetConnections())
            if (f != node)
                PlaceColumns(f, column + 1, steps, counters, visited);
}

// Settles the sources before the node itself, so averages build up from the far end. Sources at
// 0.1 and 0.3 put the node at 0.2; a node without sources keeps its row. A source already visited
// in a loop contributes the height it has at that moment.
void CRoutingView::CentreOnSources(CGraphModule* node, std::vector<CGraphModule*>& visited)
{
    if (!node || Contains(visited, node))
        return;
    visited.push_back(node);
    float sum = 0.0f;
    int count = 0;
    for (int i = 0; i < node->GetInputCount(); ++i)
        for (CGraphModule* f : node->GetInputPort(i)->GetConnections())
            if (f != node)
            {
                CentreOnSources(f, visited);
                sum += f->GetNormalisedY();
                ++count;
            }
    if (count > 0)
        node->SetNormalisedY(sum / float(count));
}

// The columns grow leftwards from the right edge and the rows downwards from the top, so half the
// unused width is taken off x and half the unused height added to y. A graph 160 wide in an area
// of 400 moves 120 to the left. SetRect also renews the fractions, which may leave 0 to 1 and are
// limited by the caller.
void CRoutingView::CenterGraph()
{
    float left = 1000, right = -1, bottom = -1, top = 1000;
    for (CGraphModule* n : m_nodes)
    {
        const CRect& r = n->GetRect();
        left = std::min(left, float(r.left));
        right = std::max(right, float(r.right));
        bottom = std::max(bottom, float(r.bottom));
        top = std::min(top, float(r.top));
    }
    const float ex = (float(m_area.getWidth()) - (right - left)) * 0.5f;
    const float ey = (float(m_area.getHeight()) - (bottom - top)) * 0.5f;
    for (CGraphModule* n : m_nodes)
    {
        const CRect r = n->GetRect();
        n->SetRect(std::trunc(float(r.left) - ex), std::trunc(float(r.top) + ey), std::trunc(float(r.right) - ex),
                   std::trunc(float(r.bottom) + ey));
    }
}

// Sorts the nodes by render order, then takes one of two ways: if a module has a stored place, the
// stored values are used for all; otherwise the places are worked out from the connections and
// stored. fromDraw tells whether storing has to wait.
void CRoutingView::RebuildLayout(bool fromDraw)
{
    m_sorted.assign(m_nodes.begin(), m_nodes.end());
    {
        std::vector<CSortable*> sortable(m_sorted.begin(), m_sorted.end());
        SortSortables(sortable);
        for (size_t i = 0; i < sortable.size(); ++i)
            m_sorted[i] = static_cast<CGraphModule*>(sortable[i]);
    }
    if (m_sorted.empty())
    {
        m_connections.clear();
        m_layoutStale = false;
        return;
    }
    // One coordinate above 0.0001 on one module is enough, so a single moved box turns the
    // automatic layout off. A preset with all places at zero counts as not laid out.
    bool stored = false;
    for (CGraphModule* n : m_nodes)
    {
        CSynthModule* m = n->GetModule();
        CParameter* x = m->GetPositionXParameter();
        CParameter* y = m->GetPositionYParameter();
        stored = stored || (x && x->GetScaledValue() > 0.0001f) || (y && y->GetScaledValue() > 0.0001f);
    }
    if (stored)
    {
        for (CGraphModule* n : m_nodes)
        {
            n->RefreshConnections();
            CSynthModule* m = n->GetModule();
            CParameter* x = m->GetPositionXParameter();
            CParameter* y = m->GetPositionYParameter();
            n->SetNormalisedPosition(x ? x->GetScaledValue() : 0.0f, y ? y->GetScaledValue() : 0.0f);
        }
        BuildConnections();
        m_layoutStale = false;
        return;
    }
    // At least 1, since the steps are divided by these.
    const float width = std::max(1.0f, float(m_area.getWidth()));
    const float height = std::max(1.0f, float(m_area.getHeight()));
    const float steps[2] = {float(m_moduleWidth + m_spacing) / width,
                            float(m_moduleHeight + m_spacing) * 0.75f / height};
    int counters[kColumnCounters] = {};
    for (CGraphModule* n : m_nodes)
        n->SetNormalisedPosition(0.0f, 0.0f);
    // The node rendered last is the root; a module that does not lead to it is not reached by the
    // walk and stays at 0, 0 until the graph is centred.
    CGraphModule* root = m_sorted.back();
    std::vector<CGraphModule*> visited;
    PlaceColumns(root, 0, steps, counters, visited);
    visited.clear();
    CentreOnSources(root, visited);
    CenterGraph();
    BuildConnections();
    m_layoutStale = false;
    for (CGraphModule* n : m_nodes)
    {
        if (n->GetNormalisedX() < 0.0f || n->GetNormalisedX() > 1.0f)
            n->SetNormalisedX(std::clamp(n->GetNormalisedX(), 0.0f, 1.0f));
        if (n->GetNormalisedY() < 0.0f || n->GetNormalisedY() > 1.0f)
            n->SetNormalisedY(std::clamp(n->GetNormalisedY(), 0.0f, 1.0f));
    }
    if (!fromDraw)
    {
        StoreLayout();
        return;
    }
    // The draw holds the frame's drawing lock, which a load takes inside the tree lock.
    m_positionsUnstored = true;
    StartIdleUpdates();
}

bool CRoutingView::UpdateOnIdle()
{
    // Does the storing that a draw put off. A stale layout is left for its rebuild, since its
    // places may be about to change; UpdateHover does the same work if the pointer comes first.
    if (m_positionsUnstored && !m_layoutStale)
    {
        m_positionsUnstored = false;
        StoreLayout();
    }
    return CAntialiasedControl::UpdateOnIdle();
}

void CRoutingView::WriteEntry(int index, float value)
{
    // An entry a module lacks is skipped, and the selection is checked again because the value
    // would otherwise go to another parameter.
    if (!GetParameterAt(index))
        return;
    SelectParameter(index);
    if (m_currentIndex != index)
        return;
    CAntialiasedControl::setValue(value);
    NotifyValueChanged();
}

// Writes the nodes' places into their "px" and "py" as one edit.
void CRoutingView::StorePositions(const std::vector<CGraphModule*>& nodes)
{
    if (nodes.empty())
        return;
    beginEdit();
    for (CGraphModule* n : nodes)
    {
        WriteEntry(n->GetParameterBase() + CGraphModule::kEntryX, n->GetNormalisedX());
        WriteEntry(n->GetParameterBase() + CGraphModule::kEntryY, n->GetNormalisedY());
    }
    endEdit();
}

void CRoutingView::StoreLayout()
{
    // The places the view worked out itself go into the preset, but showing the page is no edit
    // of the user's: the history is left alone.
    m_storingLayout = true;
    StorePositions(m_nodes);
    m_storingLayout = false;
}

// False while StoreLayout runs; the flag must be reset right after it, or the user's own edits
// would be left out of the history too.
bool CRoutingView::IsUndoable() const
{
    return !m_storingLayout && CAntialiasedControl::IsUndoable();
}

void CRoutingView::SetModuleHelpText(CGraphModule* n)
{
    char help[128];
    CChunkInstance* chunk = ChunkOf(n);
    const CParameterChunk* description = chunk ? chunk->GetParameterChunk() : nullptr;
    StrCopy(help, description ? description->GetName() : "", 127);
    StrAppend(help, ", ", 127);
    // The box's own state: a switch just clicked reaches the tree's parameter only with the
    // render's next block, and the hint shows again as soon as the button is released.
    CParameter* bypass = chunk ? chunk->GetEnableParameter() : nullptr;
    StrAppend(help, bypass && n->IsBypassed() ? "Bypassed" : "Active", 127);
    SetHelpText(help);
}

void CRoutingView::ToggleBypass(CGraphModule* node)
{
    if (!node)
        return;
    // The node is switched first because WriteEntry does not come back through setValue, and the
    // hint reads the node. Without an enable parameter just the box changes.
    node->SetBypassed(!node->IsBypassed());
    SetModuleHelpText(node);
    const int index = node->GetParameterBase() + CGraphModule::kEntryBypass;
    if (GetParameterAt(index))
    {
        beginEdit();
        WriteEntry(index, node->IsBypassed() ? 1.0f : 0.0f);
        endEdit();
    }
    SetDirty();
    invalid();
}

// ---- Drawing -----------------------------------------------------------------------------------

void CRoutingView::DrawGraph(CDrawContext* context)
{
    CAntialiasedControl::DrawGraph(context);
    // SetText empties the connections, so an empty list asks for a rebuild as well as the stale
    // mark.
    if (m_layoutStale || (m_connections.empty() && !m_sorted.empty()))
        RebuildLayout(true);
    m_layoutStale = false;
    CDrawModeScope mode(context, CDrawMode(kAntiAliasing | kNonIntegralMode));
    CColor l1, l2, l3, wline, wfill;
    ShadeColor(&l1, m_look.lineColor, 1.0f, 1.0f);
    ShadeColor(&l2, m_look.lineColor, 1.1f, 1.0f);
    ShadeColor(&l3, m_look.lineColor, 1.1f, 0.25f);
    ShadeColor(&wline, m_look.waveformLineColor, 1.0f, 1.0f);
    ShadeColor(&wfill, m_look.waveformFillColor, 1.0f, 1.0f);
    if (m_look.backStyle)
        m_look.backStyle->Draw(context, m_offscreenRect, nullptr, false, 0, 0, 0, false, false);

    // Drawn from back to front: lines, boxes with names, then the ports, and the line being
    // dragged on top.
    for (size_t i = 0; i < m_connections.size(); ++i)
    {
        const SGraphConnection& c = m_connections[i];
        const bool hovered = int(i) == m_hoveredConnection;
        for (int k = 0; k + 1 < c.pointCount; ++k)
            DrawLine(context, c.points[k], c.points[k + 1], hovered ? &l2 : &l1,
                     m_look.lineWidth + (hovered ? 2.0f : 0.0f), kLineSolid);
    }

    for (size_t i = 0; i < m_sorted.size(); ++i)
    {
        CGraphModule* n = m_sorted[i];
        CSkinStyleImpl* s = n->IsBypassed() ? m_look.moduleOffStyle : m_look.moduleOnStyle;
        const char* label = n->GetLabel();
        const CRect& r = n->GetRect();
        if (s)
        {
            if (!n->HasLabelStrip())
                s->Draw(context, r, label, false, 0, 0, 0, false, false);
            else
            {
                s->Draw(context, r, nullptr, false, 0, 0, 0, false, false);
                const bool filter = n->GetModuleFamily() == CT_FILTER;
                CRect preview = n->GetPreviewRect();
                // The graph reads a value a column: never more columns than the preview holds.
                const int columns = filter ? n->GetPreviewCount() : n->GetPreviewCount() / 2;
                // A preview of 76 floats in pairs fills 38 columns; a wider rectangle is cut to
                // that.
                if (preview.getWidth() > columns)
                    preview.right = preview.left + columns;
                // Filters are scaled from -96 to 24 with one value a column, the others from -2 to
                // 2 with a pair.
                if (n->GetPreviewCount() > 0)
                    ::DrawGraph(context, preview, n->GetPreview(), filter ? 0 : 1, filter ? -96.0f : -2.0f,
                              filter ? 24.0f : 2.0f, filter ? -96.0f : 0.0f, &wfill, &wline, 1.0f);
                DrawLabel(context, *n);
            }
        }
        const float radius = s ? std::trunc(s->GetTopLeftRadius()) : 0.0f;
        // A module left out of the render order gets a cover over its finished box; the name below
        // stays uncovered.
        if (!n->GetModule()->IsInRenderOrder())
            DrawRoundRect(context, r, radius, radius, radius, radius, kDrawFilled, 0.0f, nullptr,
                          &m_look.disabledColor);
        // m_pressedNode counts in m_sorted and is set by hovering, so this also marks a box that
        // is not pressed.
        if (m_mode == kModeNode && m_pressedNode == int(i) && s)
        {
            CRect grown = r;
            grown.inset(-2, -2);
            const CColor frame = s->GetFrameColor(2.0f, 0.5f);
            DrawRoundRect(context, grown, radius, radius, radius, radius, kDrawStroked, s->GetLineWidth() + 2.0f,
                          &frame, nullptr);
        }
    }

    // A separate pass after the boxes, so no neighbouring box covers a port.
    for (CGraphModule* n : m_sorted)
        for (int side = 0; side < 2; ++side)
            for (int i = 0; i < 2; ++i)
            {
                SGraphModulePort* p = side == 0 ? n->GetInputPort(i) : n->GetOutputPort(i);
                if (!p)
                    continue;
                const bool current = p == m_currentPort;
                DrawRectangle(context, p->GetRect(), kDrawFilled, 0.0f, nullptr, current ? &l3 : &l1);
                if (current && !m_mouseDown)
                {
                    const float rad = p->IsOutput() ? 2.0f * m_portSize : float(PortRadius());
                    const CPoint c = p->GetCentre();
                    context->setFillColor(l3);
                    context->drawEllipse(CRect(c.x - rad, c.y - rad, c.x + rad, c.y + rad), kDrawFilled);
                }
            }

    if (m_mouseDown && m_mode == kModePort && m_currentPort)
    {
        DrawLine(context, m_currentPort->GetCentre(), m_dragPosition, &l1, m_look.lineWidth, kLineSolid);
        context->setFillColor(l3);
        const float rad = 2.0f * m_portSize;
        for (SGraphModulePort* p : {m_currentPort, m_targetPort})
            if (p)
            {
                const CPoint c = p->GetCentre();
                context->drawEllipse(CRect(c.x - rad, c.y - rad, c.x + rad, c.y + rad), kDrawFilled);
            }
    }
}

// The name is written on the view's background below its box: in the text style's colour, which
// the skin makes readable there (the box's fill need not be), and never cut by the view's edges.
void CRoutingView::DrawLabel(CDrawContext* context, const CGraphModule& node)
{
    const char* label = node.GetLabel();
    if (!label || !*label)
        return;
    CSkinStyleImpl* text = m_look.textStyle && m_look.textStyle->GetForeColorEntry() ? m_look.textStyle : nullptr;
    CColor font = text ? text->GetForeColor(1.0f, 1.0f)
                       : (m_look.moduleOnStyle ? m_look.moduleOnStyle->GetBackColor(1.0f, 1.0f) : CColor(255, 255, 255, 255));
    context->setFontColor(font);
    if (text && text->GetFont())
        context->setFont(text->GetFont());
    else if (m_look.moduleOnStyle && m_look.moduleOnStyle->GetFont())
        context->setFont(m_look.moduleOnStyle->GetFont());
    // The measured width is rounded up and passed on, so the strip can widen for a long name
    // before the text is centred in it.
    context->drawString(label, LabelRectOf(node, std::ceil(context->getStringWidth(label))), kCenterText, true);
}

// A strip narrower than the text widens around its centre: for a strip from 80 to 120 and a text
// of 61, the width is 65 and the strip runs from 67 to 132. It is then slid inside the view
// without changing its width; one wider than the view takes the view's full width.
CRect CRoutingView::LabelRectOf(const CGraphModule& node, double textWidth) const
{
    CRect strip = node.GetLabelRect();
    const double width = textWidth + 4.0;
    if (width > strip.getWidth())
    {
        const double centre = std::round(strip.getCenter().x);
        strip.left = centre - std::ceil(width * 0.5);
        strip.right = strip.left + std::ceil(width);
    }
    const CRect& area = m_offscreenRect;
    if (strip.getWidth() >= area.getWidth())
        strip.left = area.left, strip.right = area.right;
    else if (strip.left < area.left)
        strip.offset(area.left - strip.left, 0);
    else if (strip.right > area.right)
        strip.offset(area.right - strip.right, 0);
    return strip;
}

// ---- Hover and gestures ------------------------------------------------------------------------

void CRoutingView::UpdateHover(const CPoint& p)
{
    // Resets the hover state and tests in a fixed order: boxes and names, then ports, then lines.
    // The first hit ends the search, so a port under another box cannot be picked and the earlier
    // node in render order wins where two overlap. onMouseDown makes no test of its own; the mode,
    // node and port left here are what a press works with.
    const int entryMode = m_mode;
    const SResourceString* s = ResourceString("LayerRoutingView");
    StrCopy(m_status, s ? Safe(s->GetShortDescription()) : "", 127);
    SetHelpText(s ? Safe(s->GetLongDescription()) : "");
    m_mode = kModeNone;
    m_hoveredConnection = -1;
    m_pressedNode = -1;
    m_currentPort = m_targetPort = nullptr;
    // The tests below need current rectangles and lines, so a stale layout is rebuilt first;
    // otherwise places left over from a draw are stored now.
    if (m_layoutStale || (m_sorted.empty() && !m_nodes.empty()))
        RebuildLayout();
    else if (m_positionsUnstored)
    {
        m_positionsUnstored = false;
        StoreLayout();
    }
    for (size_t i = 0; i < m_sorted.size(); ++i)
    {
        CGraphModule* n = m_sorted[i];
        const bool body = Inside(n->GetRect(), p);
        const bool label = !body && n->HasLabelStrip() && Inside(n->GetLabelRect(), p);
        if (!body && !label)
            continue;
        m_mode = body ? kModeNode : kModeLabel;
        m_pressedNode = int(i);
        m_pressedRect = n->GetRect();
        SetDirty();
        StrCopy(m_status, n->GetLabel(), 127);
        SetModuleHelpText(n);
        invalid();
        return;
    }
    const float radius = float(PortRadius());
    for (CGraphModule* n : m_sorted)
        for (int side = 0; side < 2; ++side)
            for (int i = 0; i < 2; ++i)
            {
                SGraphModulePort* port = side == 0 ? n->GetInputPort(i) : n->GetOutputPort(i);
                if (!port || !PortNear(port, p, radius))
                    continue;
                m_mode = kModePort;
                m_currentPort = port;
                SetDirty();
                if (!port->IsOutput())
                {
                    CChunkInstance* chunk = ChunkOf(n);
                    const CParameterChunk* description = chunk ? chunk->GetParameterChunk() : nullptr;
                    StrCopy(m_status, description ? description->GetName() : "", 63);
                    StrAppend(m_status, " ", 63);
                    StrAppend(m_status, port->name, 63);
                    char help[64] = {};
                    if (CParameter* type = GetParameterAt(n->GetParameterBase() + CGraphModule::kEntryInputType0 + i))
                        type->GetValueText(help, 63, 0);
                    SetHelpText(help);
                }
                invalid();
                return;
            }
    const float d = FrameScaleValue(getFrame(), 5.0f);
    for (size_t i = 0; i < m_connections.size(); ++i)
    {
        const SGraphConnection& c = m_connections[i];
        for (int k = 0; k + 1 < c.pointCount; ++k)
        {
            const float dist = GetDistanceToSegment(p, c.points[k], c.points[k + 1]);
            if (dist >= 0.0f && dist <= d)
            {
                m_mode = kModeConnection;
                m_hoveredConnection = int(i);
                SetDirty();
                invalid();
                return;
            }
        }
    }
    // Nothing was hit: a redraw is needed just when the pointer has left something, not on every
    // move over empty ground.
    if (m_mode != entryMode)
    {
        SetDirty();
        invalid();
    }
}

// Starts a gesture without choosing its kind, which UpdateHover has done. The rectangles are
// copied in m_sorted order because a drag with Shift moves all boxes from these starting places.
CMouseEventResult CRoutingView::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    (void)buttons;
    const CPoint p = ToGraph(where);
    m_parallelTarget = m_seriesTarget = -1;
    m_dragActive = false;
    m_mouseDown = true;
    m_pressTime = getFrame() ? getFrame()->getTicks() : 0;
    m_pressPosition = p;
    m_snapshots.clear();
    for (CGraphModule* n : m_sorted)
        m_snapshots.push_back(n->GetRect());
    return kMouseEventHandled;
}

CMouseEventResult CRoutingView::onMouseMoved(CPoint& where, const CButtonState& buttons)
{
    const CPoint p = ToGraph(where);
    const int mouseButtons = buttons.getButtonState() & (kLButton | kMButton | kRButton | kButton4 | kButton5);
    // Hovering also covers a press whose button is no longer held, as when the release went
    // elsewhere. With other buttons down nothing is updated, so the mode picked by the last hover
    // lasts until the release opens the menu.
    if (!m_mouseDown || mouseButtons != kLButton)
    {
        if (!m_mouseDown || mouseButtons != 0)
            UpdateHover(p);
        return kMouseEventHandled;
    }
    m_currentTime = getFrame() ? getFrame()->getTicks() : 0;
    if (m_mode == kModeNode)
    {
        CGraphModule* dragged = GetNode(0) ? (m_pressedNode >= 0 && m_pressedNode < int(m_sorted.size())
                                                  ? m_sorted[size_t(m_pressedNode)]
                                                  : nullptr)
                                           : nullptr;
        if (!m_dragActive && dragged && m_currentTime - m_pressTime > kDragDelay)
        {
            m_dragActive = true;
            if (getFrame())
                getFrame()->setCursor(kCursorSizeAll);
        }
        if (m_dragActive && dragged)
        {
            // Offsets count from the press, not from the last move, so rounding does not add up
            // and the box finds the pointer again after it was held at an edge.
            const double dx = p.x - m_pressPosition.x, dy = p.y - m_pressPosition.y;
            if (!(buttons.getModifierState() & kShift))
            {
                CRect r = m_pressedRect;
                r.offset(dx, dy);
                // The box stops where its ports or its name would leave the area.
                float reachLeft = 0.0f, reachRight = 0.0f, reachBelow = 0.0f;
                dragged->GetReach(reachLeft, reachRight, reachBelow);
                const CRect room(m_area.left + reachLeft, m_area.top, m_area.right - reachRight, m_area.bottom - reachBelow);
                if (r.left < room.left)
                    r.offset(std::ceil(room.left - r.left), 0);
                if (r.right > room.right)
                    r.offset(std::trunc(room.right - r.right), 0);
                if (r.top < room.top)
                    r.offset(0, std::ceil(room.top - r.top));
                if (r.bottom > room.bottom)
                    r.offset(0, std::trunc(room.bottom - r.bottom));
                // A module with connections is just moved; a free one is offered a link, and
                // onMouseUp asks the same question before it runs the command.
                const bool free = !dragged->GetModule()->IsConnected();
                int parallel = -1;
                if (free)
                    for (size_t i = 0; i < m_sorted.size(); ++i)
                    {
                        CGraphModule* o = m_sorted[i];
                        if (o != dragged && o->GetModuleFamily() == dragged->GetModuleFamily() &&
                            Overlaps(r, o->GetRect()))
                        {
                            parallel = int(i);
                            break;
                        }
                    }
                // The status text is written when the target changes, not on each move. Going back
                // to -1 clears it.
                if (parallel != m_parallelTarget)
                {
                    m_parallelTarget = parallel;
                    m_status[0] = 0;
                    if (parallel >= 0)
                    {
                        StrCopy(m_status, "Connect ", 127);
                        StrAppend(m_status, dragged->GetName(), 127);
                        StrAppend(m_status, " to ", 127);
                        StrAppend(m_status, m_sorted[size_t(parallel)]->GetName(), 127);
                        StrAppend(m_status, " in parallel", 127);
                    }
                }
                dragged->SetRect(float(r.left), float(r.top), float(r.right), float(r.bottom));
                int series = -1;
                if (parallel < 0 && free)
                {
                    // A line counts when the dragged box's centre comes within 5 scaled pixels of
                    // its first segment; an overlap with a box of the same family goes first. The
                    // target is kept as an index, which outlasts BuildConnections below because
                    // the port lists, and so the order of the lines, do not change during a move.
                    const CPoint centre = dragged->GetRect().getCenter();
                    const float d = FrameScaleValue(getFrame(), 5.0f);
                    for (size_t i = 0; i < m_connections.size(); ++i)
                    {
                        const SGraphConnection& c = m_connections[i];
                        const float dist = GetDistanceToSegment(centre, c.points[0], c.points[1]);
                        if (dist > 0.0f && dist <= d)
                        {
                            series = int(i);
                            break;
                        }
                    }
                }
                if (parallel < 0 && series != m_seriesTarget)
                {
                    m_seriesTarget = series;
                    m_status[0] = 0;
                    if (series >= 0)
                    {
                        const SGraphConnection& c = m_connections[size_t(series)];
                        StrCopy(m_status, "Connect ", 127);
                        StrAppend(m_status, dragged->GetName(), 127);
                        StrAppend(m_status, " between ", 127);
                        StrAppend(m_status, c.output->GetOwner()->GetName(), 127);
                        StrAppend(m_status, " and ", 127);
                        StrAppend(m_status, c.input->GetOwner()->GetName(), 127);
                        StrAppend(m_status, " in series", 127);
                    }
                }
            }
            else
            {
                // With Shift the whole graph moves from its snapshots, without limits at the edges
                // and without link targets. The index is checked against both lists, as they may
                // differ in length after a rebuild.
                for (size_t i = 0; i < m_sorted.size() && i < m_snapshots.size(); ++i)
                {
                    CRect r = m_snapshots[i];
                    r.offset(dx, dy);
                    m_sorted[i]->SetRect(float(r.left), float(r.top), float(r.right), float(r.bottom));
                }
            }
            // The lines hold copies of the port centres, so they are rebuilt for each move.
            BuildConnections();
            SetDirty();
            SetHelpText(m_status);
            invalid();
        }
    }
    else if (m_mode == kModePort && m_currentPort)
    {
        // The line may start at an input or an output. Accepts demands the opposite direction and
        // a matching kind, and the first port in reach becomes the target; away from a port the
        // target is null and the release makes no connection.
        m_dragPosition = p;
        m_targetPort = nullptr;
        SetDirty();
        invalid();
        const float radius = float(PortRadius());
        for (CGraphModule* n : m_sorted)
        {
            for (int side = 0; side < 2 && !m_targetPort; ++side)
                for (int i = 0; i < 2 && !m_targetPort; ++i)
                {
                    SGraphModulePort* port = side == 0 ? n->GetInputPort(i) : n->GetOutputPort(i);
                    if (port && m_currentPort->Accepts(*port) && PortNear(port, p, radius))
                        m_targetPort = port;
                }
            if (m_targetPort)
                break;
        }
    }
    return kMouseEventHandled;
}

void CRoutingView::ShowModulePanel(CSynthModule* module)
{
    // The panel shows in this view's own layer: its strip picks an oscillator or a modulator by
    // one selector and every other module by the second, each by the module's key.
    CMasterEditor* root = GetMasterEditor();
    CChunkInstance* node = module ? module->GetNode() : nullptr;
    CChunkInstance* layer = m_collection ? m_collection->GetLayerChunkInstance() : nullptr;
    if (!root || !node || !layer)
        return;
    const int type = node->GetChunkType();
    if (type == CT_EFFECT_RACK)
    {
        if (CParameter* page = layer->FindParameter("lmt2"))
            root->SetParameterValue(page, 2.0f);
        return;
    }
    const bool oscillator = module->GetModuleType() == CT_OSCILLATOR || type == CT_MODULATOR;
    if (CParameter* selector = layer->FindParameter(oscillator ? "gtab" : "ftab"))
        root->SetParameterText(selector, node->GetShortName());
    // A skin that shows the modules side by side shows this one by scrolling its strip to it.
    if (CFrame* frame = getFrame())
        ScrollStripsTo(frame, node);
}

void CRoutingView::ScrollStripsTo(CViewContainer* parent, CChunkInstance* module)
{
    // Searches the whole view tree for strips bound to the same collection. It runs over a copy of
    // the child list, so a strip that alters its container while scrolling does not upset the
    // loop. A matching strip is not searched further.
    for (CView* child : std::vector<CView*>(parent->getChildren().begin(), parent->getChildren().end()))
    {
        auto* strip = dynamic_cast<CBaseCollectionContainer*>(child);
        if (strip && strip->GetCollection() == m_collection)
        {
            const int32_t item = strip->FindItem(module->GetKey());
            CView* panel = strip->GetItemView(item);
            if (panel && strip->isChild(panel))
            {
                // The panel's place in the strip, from its place in the container.
                const CRect viewport = strip->GetViewport();
                const CRect& size = strip->getViewSize();
                // For a strip at 100, its viewport at 110, a panel seen at 400 and a scroll
                // position of 50, the start is 400 - 10 + 50 = 440. With a panel 200 wide and a
                // viewport of 300, the visible part ends at 350, so the strip scrolls to 440 + 200
                // - 300 = 340, which shows the panel's right end. A panel already in full view is
                // left alone.
                const double start = panel->getViewSize().left - (viewport.left - size.left) + strip->GetScrollPosition();
                const double width = panel->getViewSize().getWidth();
                const int32_t position = strip->GetScrollPosition();
                if (start < position)
                    strip->ScrollTo(int32_t(start));
                else if (start + width > position + viewport.getWidth())
                    strip->ScrollTo(int32_t(std::ceil(start + width - viewport.getWidth())));
            }
            continue;
        }
        if (auto* container = dynamic_cast<CViewContainer*>(child))
            ScrollStripsTo(container, module);
    }
}

// Takes over the command: without a master editor it is deleted here, otherwise DoCommand gets it.
// Callers must not touch it afterwards.
bool CRoutingView::RunCommand(CBaseCommand* command)
{
    CMasterEditor* root = GetMasterEditor();
    if (!root)
    {
        delete command;
        return false;
    }
    return root->DoCommand(command);
}

CMouseEventResult CRoutingView::onMouseUp(CPoint& where, const CButtonState& buttons)
{
    const CPoint p = ToGraph(where);
    m_mouseDown = false;
    CFrame* frame = getFrame();
    m_currentTime = frame ? frame->getTicks() : 0;
    if (frame)
        frame->setCursor(kCursorDefault);
    CGraphModule* pressed =
        m_pressedNode >= 0 && m_pressedNode < int(m_sorted.size()) ? m_sorted[size_t(m_pressedNode)] : nullptr;
    // Remember what the release acts on: a command run below rebuilds the nodes.
    CSynthModule* pressedModule = pressed ? pressed->GetModule() : nullptr;
    // The press and its release are compared here, so this branch is the quick click. A release
    // that is itself marked as a double click is dropped, or the second click would undo the
    // bypass switched by the first.
    if (IsDoubleClick(m_pressTime, m_pressPosition, m_currentTime, p))
    {
        const int mouseButtons = buttons.getButtonState() & (kLButton | kMButton | kRButton | kButton4 | kButton5);
        if (buttons.isDoubleClick())
            return kMouseEventHandled;
        if (mouseButtons != kLButton)
            ShowContextMenu(p);
        else if (m_mode == kModeLabel && pressedModule)
        {
            ShowModulePanel(pressedModule);
            NotifyClick(buttons.getButtonState(), pressedModule->GetNode(), where);
        }
        else if (m_mode == kModeNode && pressed)
            ToggleBypass(pressed);
        return kMouseEventHandled;
    }
    // What is left is a slow or moved press. With Shift all boxes were moved and are stored; a
    // finished drag stores its box; a press that did not become a drag still counts as a click.
    if (m_mode == kModeNode && pressed)
    {
        if ((buttons.getModifierState() & kShift))
        {
            StorePositions(m_sorted);
        }
        else if (m_dragActive)
        {
            // Places are stored before a command runs, since the command may replace the nodes
            // they come from.
            StorePositions({pressed});
            CGraphModule* parallel = m_parallelTarget >= 0 && m_parallelTarget < int(m_sorted.size())
                                         ? m_sorted[size_t(m_parallelTarget)]
                                         : nullptr;
            const bool free = !pressedModule->IsConnected();
            // The new module is set beside the target: with S feeding T and T feeding D, it gets S
            // as source and D as destination. A target that leads nowhere has no such place and
            // nothing is run; one without input passes a null source.
            if (parallel && free)
            {
                CSynthModule* target = parallel->GetModule();
                if (CSynthModule* destination = target->GetFirstDestinationModule())
                {
                    CSynthModule* source = target->GetFirstInputModule();
                    RunCommand(new CConnectSynthModuleToModulesCommand(
                        m_collection, pressedModule->GetNode(), destination->GetNode(),
                        source ? source->GetNode() : nullptr, true));
                }
            }
            else if (m_seriesTarget >= 0 && m_seriesTarget < int(m_connections.size()) && free)
            {
                // Here the module goes into the line itself, between its output's owner and its
                // input's owner; the last argument tells the two cases apart.
                const SGraphConnection& c = m_connections[size_t(m_seriesTarget)];
                CChunkInstance* downstream = ChunkOf(c.input->GetOwner());
                CChunkInstance* upstream = ChunkOf(c.output->GetOwner());
                RunCommand(new CConnectSynthModuleToModulesCommand(m_collection, pressedModule->GetNode(), downstream,
                                                                   upstream, false));
            }
        }
        else
            ToggleBypass(pressed);
        SetDirty();
        invalid();
    }
    else if (m_mode == kModePort && m_currentPort && m_targetPort)
    {
        // The drag may have begun at either end, so the ports are sorted by direction first.
        SGraphModulePort* in = m_currentPort->IsOutput() ? m_targetPort : m_currentPort;
        SGraphModulePort* out = m_currentPort->IsOutput() ? m_currentPort : m_targetPort;
        CSynthModule* destination = in->GetOwner()->GetModule();
        CSynthModule* source = out->GetOwner()->GetModule();
        bool selfFed = false;
        // A modulator whose first input lists the modulator itself first accepts no further
        // connection.
        if (in->GetOwner()->GetChunkType() == CT_MODULATOR)
        {
            const auto& list = in->GetOwner()->GetInputPort(0) ? in->GetOwner()->GetInputPort(0)->GetConnections()
                                                               : std::vector<CGraphModule*>{};
            selfFed = !list.empty() && list.front() == in->GetOwner();
        }
        // The ports belong to nodes the command may rebuild, so index and modules are read out and
        // the pointers cleared before it runs.
        const int index = in->GetIndex();
        m_currentPort = m_targetPort = nullptr;
        if (!selfFed)
            RunCommand(new CAddSynthModuleConnectionCommand(m_collection, destination->GetNode(), index,
                                                            source->GetNode()));
    }
    return kMouseEventHandled;
}

// ---- Context menus -----------------------------------------------------------------------------

void CRoutingView::ShowContextMenu(const CPoint& graphPoint)
{
    if (!m_collection)
        return;
    const CPoint where = FromGraph(graphPoint);
    // The mode is copied and reset before the menu opens, so the view does not keep acting on a
    // hover from before. Each kind of spot uses its own tag range, and a tag outside the ranges
    // tested runs nothing.
    const int mode = m_mode;
    m_mode = kModeNone;
    if (mode == kModeNone)
    {
        if (m_collection->GetChildCount() >= kMaxModules)
            return;
        CMenuBuilder menu;
        if (m_collection->CountOscillators() < kMaxModules)
        {
            menu.BeginSubMenu("Add New Oscillator");
            for (const SReplaceRow& r : kAddOscillators)
                menu.AddEntry(r.text, r.type);
            menu.EndSubMenu();
        }
        if (m_collection->CountModulators() < kMaxModules)
            menu.AddEntry("Add New Modulator", 229);
        if (m_collection->CountFilters() < kMaxModules)
        {
            menu.BeginSubMenu("Add New Filter");
            for (const SReplaceRow& r : kAddFilters)
                menu.AddEntry(r.text, r.type);
            menu.EndSubMenu();
        }
        if (m_collection->CountWaveshapers() < kMaxModules)
            menu.AddEntry("Add New Waveshaper", 228);
        if (m_collection->CountOperators() < kMaxModules)
            menu.AddEntry("Add New Operator", 230);
        const int tag = menu.Present(this, where);
        if (tag >= 201)
            RunCommand(new CAddSynthModuleCommand(m_collection, tag - 200));
        return;
    }
    CGraphModule* pressed =
        m_pressedNode >= 0 && m_pressedNode < int(m_sorted.size()) ? m_sorted[size_t(m_pressedNode)] : nullptr;
    if ((mode == kModeNode || mode == kModeLabel) && pressed && !pressed->IsOutputNode())
    {
        CSynthModule* m = pressed->GetModule();
        CChunkInstance* chunk = m->GetNode();
        CParameter* type = chunk->GetChunkType() == CT_OPERATOR ? chunk->FindParameter("tp") : nullptr;
        const bool removable = m_collection->CanRemoveModule(m);
        CSynthModule* previous = m_collection->GetPreviousInChain(m);
        CSynthModule* next = m_collection->GetNextInChain(m);
        const bool replaceable = m_collection->CanReplaceModule(m);
        // A menu of nothing but the title is not opened.
        if (!type && !removable && !previous && !next && !replaceable)
            return;
        CMenuBuilder menu;
        menu.AddTitle(chunk->GetName(false), 0);
        if (removable)
        {
            menu.AddSeparator();
            menu.AddEntry("Remove module", 1);
        }
        if (type)
        {
            menu.AddSeparator();
            menu.BeginSubMenu("Set type");
            const int count = type->GetValueCount();
            // At most ten values, as tags 10 to 19 are read back as a type below.
            for (int i = 0; i < count && i < 10; ++i)
            {
                menu.AddEntry(ListText(type, i), 10 + i, i == type->GetIntValue());
            }
            menu.EndSubMenu();
        }
        char text[64];
        if (previous)
        {
            StrCopy(text, "Move before ", 63);
            StrAppend(text, previous->GetNode()->GetName(true), 63);
            menu.AddEntry(text, 2);
        }
        if (next && next->GetNode() && next->GetNode()->GetNameParameter())
        {
            StrCopy(text, "Move after ", 63);
            StrAppend(text, next->GetNode()->GetName(true), 63);
            menu.AddEntry(text, 3);
        }
        if (replaceable)
        {
            menu.BeginSubMenu("Replace with");
            const bool oscillator = m->GetModuleType() == CT_OSCILLATOR;
            const SReplaceRow* rows = oscillator ? kOscillatorKinds : kFilterKinds;
            const int n = oscillator ? int(std::size(kOscillatorKinds)) : int(std::size(kFilterKinds));
            for (int i = 0; i < n; ++i)
                if (rows[i].type != chunk->GetChunkType())
                    menu.AddEntry(rows[i].text, rows[i].type + 100);
            menu.EndSubMenu();
        }
        // The swap command is given the earlier module of the chain first: previous and this one,
        // or this one and next. The pointers tested along with the tag are those that decided
        // whether the entry was offered.
        const int tag = menu.Present(this, where);
        if (tag == 1)
            RunCommand(new CRemoveSynthModuleCommand(m_collection, chunk, this));
        else if (tag == 2 && previous)
            RunCommand(new CSwapSynthModulesCommand(m_collection, previous->GetNode(), chunk, this));
        else if (tag == 3 && next)
            RunCommand(new CSwapSynthModulesCommand(m_collection, chunk, next->GetNode(), this));
        else if (tag >= 10 && tag <= 19 && type)
            type->SetValue(float(tag - 10), true, true);
        else if (tag >= 100 && tag <= 199)
            RunCommand(new CReplaceSynthModuleCommand(m_collection, chunk, tag - 100, this));
        return;
    }
    if (mode == kModePort && m_currentPort && !m_currentPort->IsOutput())
    {
        CGraphModule* owner = m_currentPort->GetOwner();
        // The second input of the third node gives 22 + 8 + 1 = 31, the entry AddNodeFor filled
        // with its input level parameter.
        CParameter* type = GetParameterAt(owner->GetParameterBase() + CGraphModule::kEntryInputType0 +
                                          m_currentPort->GetIndex());
        if (!type)
            return;
        CMenuBuilder menu;
        char title[32] = {};
        type->GetFullName(title, m_collection, 31, ':', 0);
        menu.AddTitle(title, 0);
        menu.AddSeparator();
        menu.BeginSubMenu("Set type");
        // Eighty values at most, to fill tags 20 to 99.
        for (int i = 0; i < type->GetValueCount() && i < 80; ++i)
        {
            menu.AddEntry(ListText(type, i), 20 + i, i == type->GetIntValue());
        }
        menu.EndSubMenu();
        const int tag = menu.Present(this, where);
        if (tag >= 20 && tag <= 99)
            type->SetValue(float(tag - 20), true, true);
        return;
    }
    // A line has no menu: the click removes it at once.
    if (mode == kModeConnection && m_hoveredConnection >= 0 && m_hoveredConnection < int(m_connections.size()))
    {
        const SGraphConnection c = m_connections[size_t(m_hoveredConnection)];
        CGraphModule* d = c.input->GetOwner();
        CGraphModule* s = c.output->GetOwner();
        // The last line into the layer output stays.
        if (d->GetOutputCount() > 0 || c.input->GetConnections().size() >= 2)
            RunCommand(new CRemoveSynthModuleConnectionCommand(m_collection, ChunkOf(d), c.input->GetIndex(),
                                                               ChunkOf(s)));
    }
}

// ---- Builder -----------------------------------------------------------------------------------

namespace
{
CView* BuildRoutingView(const SElementRecord& r)
{
    // Reads the skin element into the look; absent numbers take the defaults here, and the
    // constructor then raises the default spacing of 10 to 20, half the default width. The view is
    // registered under its id when it has one and there is an editor to register it in.
    SRoutingViewLook look;
    look.backStyle = r.Pointer<CSkinStyleImpl>("backStyle");
    look.moduleOnStyle = r.Pointer<CSkinStyleImpl>("moduleOnStyle");
    look.moduleOffStyle = r.Pointer<CSkinStyleImpl>("moduleOffStyle");
    look.textStyle = r.Pointer<CSkinStyleImpl>("textStyle");
    look.lineColor = r.Pointer<SSkinColor>("lineColor");
    look.waveformLineColor = r.Pointer<SSkinColor>("waveformLineColor");
    look.waveformFillColor = r.Pointer<SSkinColor>("waveformFillColor");
    look.lineWidth = r.Float("lineWidth", 2.0f);
    look.moduleHeight = r.Int("moduleHeight", 20);
    look.moduleWidth = r.Int("moduleWidth", 40);
    look.moduleSpacing = r.Int("moduleSpacing", 10);
    auto* view = new (std::nothrow) CRoutingView(r.rect, r.editor, r.Pointer<CMyImageList>("image"),
                                                 r.Pointer<CComplexMidiSynthPreset>("preset"), r.node,
                                                 r.Bool("hiRes"), look);
    if (!view)
        return nullptr;
    view->SetAnchors(r.anchor, r.horizontalScaling, r.verticalScaling);
    view->Init();
    if (!r.id.empty() && r.editor)
        r.editor->RegisterView(r.id.c_str(), view);
    return view;
}
}  // namespace

// Makes the element name known to the template builder; it has to run before a template that
// contains the element is built.
void RegisterRoutingViewBuilder()
{
    RegisterElementBuilder("CRoutingView", SElementBuilder {BuildRoutingView, nullptr});
}
