/*
 * Models a module as a box with up to two ports on each side, and keeps three forms of its place
 * in step: the pixel rectangle, the fraction of the range its centre may travel, and the port
 * squares. SetRect works from pixels to fraction, the SetNormalised methods from fraction to
 * pixels, and both lay out the ports again. Connections come in as comma-separated module keys,
 * which a port resolves through its owner's view, so a node must be given its view and the view
 * its nodes before port texts are set.
 */
#include "gui/modviews/RoutingGraph.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "dsp/Converters.h"
#include "foundation/Text.h"
#include "gui/modviews/RoutingView.h"
#include "presettree/ChunkInstance.h"
#include "presettree/ChunkTypes.h"
#include "presettree/ParameterKinds.h"
#include "presettree/SynthModule.h"

using namespace VSTGUI;

void SGraphModulePort::SetRect(int left, int top, int right, int bottom)
{
    rect = CRect(left, top, right, bottom);
}

// The text is kept even when there is no view or a key has no node yet, so the same text can be
// resolved again later. The split gets a copy, which leaves connectionText whole. Lengths of 63
// leave room for the terminator in 64 bytes.
void SGraphModulePort::SetConnectionText(const char* text)
{
    StrCopy(connectionText, text ? text : "", 63);
    connections.clear();
    CRoutingView* view = owner ? owner->GetView() : nullptr;
    if (!view)
        return;
    char work[64];
    StrCopy(work, connectionText, 63);
    char* tokens[32];
    const int count = SplitString(work, ',', tokens, 32);
    for (int i = 0; i < count; ++i)
        if (CGraphModule* node = view->FindNodeByKey(tokens[i]))
            connections.push_back(node);
}

// Nodes without a module add neither a key nor a comma.
void SGraphModulePort::WriteConnectionText(char* out, int size) const
{
    if (!out || size <= 0)
        return;
    out[0] = 0;
    std::string text;
    for (const CGraphModule* node : connections)
    {
        const CSynthModule* m = node ? node->GetModule() : nullptr;
        if (!m)
            continue;
        if (!text.empty())
            text += ",";
        text += m->GetKey();
    }
    StrCopy(out, text.c_str(), size - 1);
}

CGraphModule::CGraphModule(CSynthModule* module, const CRect& rect, int portSize, int parameterBase, int previewWidth,
                           int previewHeight)
    : m_module(module), m_rect(rect), m_portSize(portSize), m_previewWidth(std::max(0, previewWidth)),
      m_previewHeight(std::max(0, previewHeight))
{
    m_inputCount = module ? std::min(2, module->GetInputCount()) : 0;
    m_outputCount = module ? std::min(2, module->GetOutputCount()) : 0;
    for (int i = 0; i < m_inputCount; ++i)
    {
        auto port = std::make_unique<SGraphModulePort>();
        port->index = i;
        port->direction = 0;
        StrCopy(port->name, module->GetInputName(i), 63);
        if (CModulePortParameter* p = module->GetInputPort(i))
            port->kind = p->GetKind();
        port->owner = this;
        m_inputs[i] = std::move(port);
    }
    for (int i = 0; i < m_outputCount; ++i)
    {
        auto port = std::make_unique<SGraphModulePort>();
        port->index = i;
        port->direction = 1;
        StrCopy(port->name, module->GetOutputName(i == 1), 63);
        if (CModulePortParameter* p = module->GetOutputPort(i == 1))
            port->kind = p->GetKind();
        port->owner = this;
        m_outputs[i] = std::move(port);
    }
    // Both calls need the ports to exist: the first gives them their places in the parameter list,
    // the second their squares.
    SetParameterBase(parameterBase);
    LayoutPorts();
}

CGraphModule::~CGraphModule() = default;

// Orders by render order for the view's sort; a node without a module counts as -1 and so comes
// first. The view takes the last one as the root of its automatic layout.
int CGraphModule::Compare(const CSortable* other) const
{
    const auto* o = dynamic_cast<const CGraphModule*>(other);
    const int mine = m_module ? m_module->GetRenderOrder() : -1;
    const int theirs = o && o->m_module ? o->m_module->GetRenderOrder() : -1;
    return mine < theirs ? -1 : (mine > theirs ? 1 : 0);
}

int CGraphModule::GetChunkType() const
{
    CChunkInstance* node = m_module ? m_module->GetNode() : nullptr;
    return node ? node->GetChunkType() : -1;
}

int CGraphModule::GetModuleFamily() const
{
    return m_module ? m_module->GetModuleType() : 0;
}

const char* CGraphModule::GetName() const
{
    if (m_outputCount == 0)
        return "FX";
    CChunkInstance* node = m_module ? m_module->GetNode() : nullptr;
    if (!node)
        return "";
    // A module the user never named shows the name it was made with ("Osc 1"), as its panel does.
    const char* named = node->GetName(true);
    return named && *named ? named : node->GetName(false);
}

const char* CGraphModule::GetLabel() const
{
    const int type = GetChunkType();
    if (type == CT_EFFECT_RACK)
        return "FX";
    if (type == CT_OPERATOR)
    {
        static const char* const kModes[] = {"+", "X", ">", "<"};
        return kModes[std::clamp(m_operatorMode, 0, 3)];
    }
    return GetName();
}

bool CGraphModule::HasLabelStrip() const
{
    const int type = GetChunkType();
    return type != CT_OPERATOR && type != CT_EFFECT_RACK;
}

CRect CGraphModule::GetPreviewRect() const
{
    const float dx = std::trunc(float(m_rect.getWidth() - m_previewWidth) * 0.5f);
    const float dy = std::trunc(float(m_rect.getHeight() - m_previewHeight) * 0.5f);
    return CRect(m_rect.left + dx, m_rect.top + dy, m_rect.right - dx, m_rect.bottom - dy);
}

// For a box 20 high the strip starts 2 below it and is 16 high, so it ends 18 below, the same
// reach GetReach reports.
CRect CGraphModule::GetLabelRect() const
{
    const double h = m_rect.getHeight();
    return CRect(m_rect.left, m_rect.bottom + 2, m_rect.right, m_rect.bottom + 2 + (h - 4));
}

void CGraphModule::GetReach(float& left, float& right, float& below) const
{
    // The same for every node, with or without ports and name: nodes of one size share their
    // centre bounds, so a normalised place is the same pixel place for each (a node centred on its
    // sources lines up with them).
    left = right = float(m_portSize);
    below = float(m_rect.getHeight()) - 2.0f;
}

void CGraphModule::SetArea(const CRect& area)
{
    // The centre keeps the whole node inside the area: its box, the ports beside it and the name
    // below it.
    float left = 0.0f, right = 0.0f, below = 0.0f;
    // In an area of 400 by 300 at the origin, a box of 40 by 20 with ports of 5 may have its
    // centre at x 25 to 375 and y 10 to 272. The box does not move here; its fraction is worked
    // out again from where it stands.
    GetReach(left, right, below);
    const float hw = float(m_rect.getWidth()) * 0.5f, hh = float(m_rect.getHeight()) * 0.5f;
    m_bounds[0] = float(area.left) + hw + left;
    m_bounds[1] = float(area.top) + hh;
    m_bounds[2] = float(area.right) - hw - right;
    m_bounds[3] = float(area.bottom) - hh - below;
    NormaliseFromCentre();
}

void CGraphModule::NormaliseFromCentre()
{
    const CPoint c = m_rect.getCenter();
    m_normalised[0] = MapRange(float(c.x), m_bounds[0], m_bounds[2], 0.0f, 1.0f, false);
    m_normalised[1] = MapRange(float(c.y), m_bounds[1], m_bounds[3], 0.0f, 1.0f, false);
    // Bounds of one point (a node as wide as the area) have no fraction to give.
    for (float& v : m_normalised)
        if (!std::isfinite(v))
            v = 0.0f;
}

void CGraphModule::SetRect(float left, float top, float right, float bottom)
{
    m_rect = CRect(left, top, right, bottom);
    LayoutPorts();
    NormaliseFromCentre();
}

// The inverse of NormaliseFromCentre. It leaves m_normalised as given, so storing a place and
// setting it again does not drift through pixel rounding.
void CGraphModule::PlaceCentre()
{
    const double hw = m_rect.getWidth() * 0.5, hh = m_rect.getHeight() * 0.5;
    const double cx = m_bounds[0] + m_normalised[0] * (m_bounds[2] - m_bounds[0]);
    const double cy = m_bounds[1] + m_normalised[1] * (m_bounds[3] - m_bounds[1]);
    m_rect = CRect(cx - hw, cy - hh, cx + hw, cy + hh);
    LayoutPorts();
}

void CGraphModule::SetNormalisedPosition(float x, float y)
{
    m_normalised[0] = x;
    m_normalised[1] = y;
    PlaceCentre();
}

void CGraphModule::SetNormalisedX(float x)
{
    m_normalised[0] = x;
    PlaceCentre();
}

void CGraphModule::SetNormalisedY(float y)
{
    m_normalised[1] = y;
    PlaceCentre();
}

void CGraphModule::SetParameterBase(int base)
{
    m_parameterBase = base;
    for (int i = 0; i < 2; ++i)
    {
        // The third node has base 22, so its second input port has entry 22 + 4 + 1 = 27. The base
        // must be set again whenever the node's rank in the view changes.
        if (m_inputs[i])
            m_inputs[i]->parameterIndex = base + kEntryInput0 + i;
        if (m_outputs[i])
            m_outputs[i]->parameterIndex = base + kEntryOutput0 + i;
    }
}

void CGraphModule::LayoutPorts()
{
    const int h = int(std::trunc(m_rect.getHeight()));
    const int s = m_portSize;
    if (m_inputCount > 0)
    {
        // Each port is centred in an equal slice of the side. With a height of 20, ports of 5 and
        // two inputs, a slice is 10 and the ports start 2 and 12 below the top; a lone port starts
        // 7 below.
        const int slice = h / m_inputCount;
        int y = int(std::trunc(m_rect.top)) + (slice - s) / 2;
        const int x = int(std::trunc(m_rect.left - s));
        for (int i = 0; i < m_inputCount; ++i, y += slice)
            m_inputs[i]->SetRect(x, y, x + s, y + s);
    }
    if (m_outputCount > 0)
    {
        const int slice = h / m_outputCount;
        int y = int(std::trunc(m_rect.top)) + (slice - s) / 2;
        const int x = int(std::trunc(m_rect.right));
        for (int i = 0; i < m_outputCount; ++i, y += slice)
            m_outputs[i]->SetRect(x, y, x + s, y + s);
    }
}

void CGraphModule::RefreshConnections()
{
    // Output ports are not refreshed here: the lines are drawn from the inputs' lists.
    for (int i = 0; i < m_inputCount; ++i)
    {
        char text[64] = {};
        if (CModulePortParameter* port = m_module ? m_module->GetInputPort(i) : nullptr)
            port->GetValueText(text, 63, 0);
        m_inputs[i]->SetConnectionText(text);
    }
}

void CGraphModule::UpdatePreview()
{
    CChunkInstance* node = m_module ? m_module->GetNode() : nullptr;
    m_previewCount = 0;
    if (!node || m_previewWidth <= 0)
        return;
    // Filters fill one float a pixel, the others a pair: the buffer bounds both.
    const bool filter = GetModuleFamily() == CT_FILTER;
    // A width of 38 gives 38 floats for a filter and 76 for the others; a width of 200 gives 200
    // and, held to 128 pairs, 256.
    const int count = std::min(m_previewWidth, filter ? kPreviewFloats : kPreviewFloats / 2);
    std::fill(std::begin(m_preview), std::end(m_preview), 0.0f);
    node->GetDisplayWaveform(m_preview, count);
    m_previewCount = filter ? count : 2 * count;
}
