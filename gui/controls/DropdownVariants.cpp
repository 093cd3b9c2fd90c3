/*
 * Implements specialised choosers on top of CDropdown, and a push button that opens a dialog. One
 * chooser keeps an offscreen picture and polls modulated values when idle; another is an effect
 * slot that can be dragged, switched and refilled; a third is a menu opened by a right click. The
 * effect slot serves two parameters, so its current tag must be right before a value is set or an
 * edit begins. The base class builds and shows the menus, while the code here decides what a pick,
 * press or drag does.
 */
#include "gui/controls/DropdownVariants.h"

#include "foundation/Text.h"

#include <algorithm>
#include "foundation/Hash.h"
#include "gui/framework/BaseEditor.h"
#include "gui/framework/AntialiasedControl.h"
#include "gui/framework/DrawPrimitives.h"
#include "gui/framework/ImageList.h"
#include "gui/framework/MasterEditor.h"
#include "gui/framework/MultiView.h"
#include "gui/skins/Skin.h"
#include "gui/skins/SkinStyle.h"
#include "modules/effects/EffectRackChunkInstance.h"
#include "presettree/ParameterKinds.h"
#include "presettree/ParameterValueList.h"
#include "presettree/ChunkInstance.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/Parameter.h"

#include <cmath>
#include <cstring>

using namespace VSTGUI;

namespace
{
// Chunk type for which CPopupMenu::onMouseDown leaves some parameter indices out.
constexpr int32_t kMainDialogType = 51;
}

// ---- CScaleDropdown

CScaleDropdown::CScaleDropdown(const CRect& rect, CBaseEditor* editor, CParameter* parameter,
                               CComplexMidiSynthPreset* preset, CChunkInstance* node, CSkinStyleImpl* textStyle,
                               int32_t horizontalAlignment, int margin, CMyImageList* image, CBitmap* pressedBitmap,
                               int32_t styleFlags, bool global)
    : CDropdown(rect, editor, parameter, preset, node, textStyle, horizontalAlignment, margin, nullptr, image,
                pressedBitmap, styleFlags, nullptr, false, 1, 2, 4, nullptr, nullptr, nullptr, nullptr),
      m_global(global)
{
}

// Tests its own name first and then asks the base, so the object also answers to the names of its
// ancestors. A null name skips strcmp and goes on to the base.
bool CScaleDropdown::isTypeOf(IdStringPtr className) const
{
    return (className && std::strcmp(className, "CScaleDropdown") == 0) || CDropdown::isTypeOf(className);
}

// ---- CAntialiasedDropdown

CAntialiasedDropdown::CAntialiasedDropdown(const CRect& rect, CBaseEditor* editor, CMyImageList* background,
                                           CParameter** parameters, int count, CComplexMidiSynthPreset* preset,
                                           CChunkInstance* node, CSkinStyleImpl* textStyle,
                                           int32_t horizontalAlignment, bool hiRes, bool, int margin,
                                           const SSkinColor* modulatorColor, int32_t arrowLineWidth,
                                           int32_t arrowPadding, int32_t arrowSpacing, const char* tooltipTitle,
                                           const char* tooltipText, const char* name)
    : CDropdown(rect, editor, parameters, count, preset, node, textStyle, horizontalAlignment, margin, background,
                nullptr, 0, nullptr, true, arrowLineWidth, arrowPadding, arrowSpacing, nullptr, tooltipTitle,
                tooltipText, name),
      m_hiRes(hiRes),
      m_modulatorColor(modulatorColor),
      m_offscreenRect(0, 0, m_contentRect.getWidth(), m_contentRect.getHeight())
{
}

// The offscreen context is not taken over: the copy creates its own on its first draw, so two
// controls never render into one bitmap. The parameter pointers are shared with the source.
CAntialiasedDropdown::CAntialiasedDropdown(const CAntialiasedDropdown& other)
    : CDropdown(other),
      m_hiRes(other.m_hiRes),
      m_modulatorColor(other.m_modulatorColor),
      m_offscreenRect(other.m_offscreenRect),
      m_modulateable(other.m_modulateable),
      m_modulatedValues(other.m_modulatedValues),
      m_shownValues(other.m_shownValues),
      m_sourceFound(other.m_sourceFound)
{
}

CAntialiasedDropdown::~CAntialiasedDropdown() = default;

bool CAntialiasedDropdown::isTypeOf(IdStringPtr className) const
{
    return (className && std::strcmp(className, "CAntialiasedDropdown") == 0) || CDropdown::isTypeOf(className);
}

// Without a skin colour the result is fully transparent black, so a caller can draw with it and
// leave no mark.
CColor CAntialiasedDropdown::GetModulatorColor(float intensity, float alpha) const
{
    CColor out(0, 0, 0, 0);
    if (m_modulatorColor)
        ShadeColor(&out, m_modulatorColor, intensity, alpha);
    return out;
}

// In the single form the index is ignored and m_value is the answer. In the array form an index
// outside 0 to m_count - 1 gives 0 instead of reading past the entries.
float CAntialiasedDropdown::EntryValue(int index) const
{
    if (!IsArrayForm())
        return m_value;
    return index >= 0 && index < m_count ? m_entries[size_t(index)].value : 0.0f;
}

// Falls back to the unmodulated value for an index the vector does not cover, as is the case
// before Init has sized it.
float CAntialiasedDropdown::GetModulatedValue(int index) const
{
    if (index >= 0 && index < int(m_modulatedValues.size()))
        return m_modulatedValues[size_t(index)];
    return EntryValue(index);
}

// Antialiasing is off for the clear so that the edges are wiped completely and not blended.
// Afterwards the mode that draw sets on a new context is restored, ready for curves and lines.
void CAntialiasedDropdown::ClearOffscreen(CDrawContext* context)
{
    context->setDrawMode(kAliasing);
    context->clearRect(m_offscreenRect);
    context->setDrawMode(CDrawMode(kAntiAliasing | kNonIntegralMode));
}

// Builds the picture in layers: the base control, the cached offscreen bitmap, then the overlay
// while modulation is shown. It calls CBaseControl::draw and skips CDropdown::draw, so the menu's
// own text is not painted.
void CAntialiasedDropdown::draw(CDrawContext* context)
{
    context->setDrawMode(kAliasing);
    CBaseControl::draw(context);
    m_offscreenRect = CRect(0, 0, m_contentRect.getWidth(), m_contentRect.getHeight());
    if (m_offscreenDirty || !m_offscreen)
    {
        // Whole numbers are used both to create the context and to compare it later. A content
        // area of 50.6 by 20.2 gives 50 by 20, and an existing context of another size is dropped
        // first.
        const CCoord w = std::trunc(m_contentRect.getWidth()), h = std::trunc(m_contentRect.getHeight());
        if (m_offscreen && (m_offscreen->getWidth() != w || m_offscreen->getHeight() != h))
            m_offscreen = nullptr;
        // A control squeezed to nothing has nothing to render.
        if (!m_offscreen && w >= 1 && h >= 1)
        {
            // With m_hiRes the scale is 2, so a 50 by 20 area is backed by 100 by 40 pixels while
            // drawing coordinates stay the same.
            m_offscreen = COffscreenContext::create(getFrame(), w, h, m_hiRes ? 2.0 : 1.0);
            if (m_offscreen)
                m_offscreen->setDrawMode(CDrawMode(kAntiAliasing | kNonIntegralMode));
        }
        if (m_offscreen)
        {
            m_offscreen->beginDraw();
            ClearOffscreen(m_offscreen.get());
            m_offscreen->endDraw();
            m_offscreenDirty = false;
        }
    }
    if (m_offscreen)
    {
        const CRect view = getViewSize();
        CBitmap* bitmap = m_offscreen->getBitmap();
        context->drawBitmap(bitmap, CRect(view.left, view.top, view.left + bitmap->getWidth(),
                                          view.top + bitmap->getHeight()),
                            CPoint(0, 0), 1.0f);
    }
    if (IsModulationShown())
        DrawOverlay(context);
    setDirty(false);
}

// Forwards to CDropdown only when the shown number changes, and then marks the offscreen picture
// stale so that the next draw renders it again.
void CAntialiasedDropdown::setValue(float value)
{
    // The current index keeps its own value even when the control shows the same number: a load
    // of several parameters of one value fills every entry.
    const int index = CBaseControl::m_currentIndex;
    if (m_count > 1 && index >= 0 && index < m_count)
        m_entries[size_t(index)].value = value;
    if (value == m_value)
        return;
    CDropdown::setValue(value);
    m_offscreenDirty = true;
    if (isAttached())
        invalid();
}

void CAntialiasedDropdown::onMessage(UTF8StringPtr message)
{
    CDropdown::onMessage(message);
    if (message && std::strcmp(message, "preset loaded") == 0)
    {
        m_offscreenDirty = true;
        // With no parameter selected, a setValue that arrives before the next selection cannot
        // overwrite an entry: the index test in setValue fails for -1.
        CBaseControl::m_currentIndex = -1;
        invalid();
    }
}

// Keeps m_modulateable parallel to m_entries, with null where a parameter cannot be modulated;
// IsModulateable is what permits the static_cast. Both value vectors start from the plain values,
// so the first idle pass reports a change only where modulation moves something.
void CAntialiasedDropdown::Init()
{
    CDropdown::Init();
    m_modulateable.assign(size_t(m_count), nullptr);
    for (int i = 0; i < m_count; ++i)
    {
        CParameter* p = m_entries[size_t(i)].parameter;
        if (p && p->IsModulateable())
            m_modulateable[size_t(i)] = static_cast<CModulateableParameter*>(p);
    }
    m_modulatedValues.resize(size_t(m_count));
    m_shownValues.resize(size_t(m_count));
    for (int i = 0; i < m_count; ++i)
        m_shownValues[size_t(i)] = m_modulatedValues[size_t(i)] = EntryValue(i);
}

// Looks up the voice table once and reads each value from it. Without a table, or for a parameter
// that cannot be modulated, the plain value is used. A control without a node reads layer 0.
void CAntialiasedDropdown::ReadModulatedValues()
{
    CChunkInstance* node = GetChunkInstance();
    SourceValueTable table = FindLatestVoiceTable(m_preset, node ? node->GetLayerIndex() : 0);
    m_sourceFound = table != nullptr;
    m_modulatedValues.resize(size_t(m_count));
    for (int i = 0; i < m_count; ++i)
    {
        CModulateableParameter* p = i < int(m_modulateable.size()) ? m_modulateable[size_t(i)] : nullptr;
        m_modulatedValues[size_t(i)] = table && p ? p->GetDisplayedModulatedValue(table) : EntryValue(i);
    }
}

bool CAntialiasedDropdown::UpdateOnIdle()
{
    const int setting = GetGlobalAnimationSetting();
    bool changed = false;
    if (setting == 2)
    {
        ReadModulatedValues();
        m_shownValues.resize(m_modulatedValues.size());
        for (size_t i = 0; i < m_modulatedValues.size(); ++i)
            if (m_modulatedValues[i] != m_shownValues[i])
            {
                m_shownValues[i] = m_modulatedValues[i];
                changed = true;
            }
    }
    if (setting != m_animationSetting)
    {
        m_animationSetting = setting;
        changed = true;
    }
    CChunkInstance* node = GetChunkInstance();
    // The setting is tested here too because m_sourceFound keeps its last result once polling
    // stops. Without that test the overlay would stay on after animation is switched off.
    const bool shown = setting == 2 && m_sourceFound &&
                       FindLatestVoiceTable(m_preset, node ? node->GetLayerIndex() : 0) != nullptr;
    if (shown != IsModulationShown())
    {
        SetModulationShown(shown);
        invalid();
    }
    else if (changed)
    {
        invalid();
    }
    return true;
}

// ---- CInsertDropdown

namespace
{
// Lets the constructor and SetChunkInstance pass a null parameter, which gets tag 0.
int32_t TagOf(const CParameter* p)
{
    return p ? ControlTagOf(p) : 0;
}
}  // namespace

CInsertDropdown::CInsertDropdown(const CRect& rect, CBaseEditor* editor, CParameter* insertParameter,
                                 CComplexMidiSynthPreset* preset, CChunkInstance* rack,
                                 const SSkinColor* highlightColor, CSkinStyleImpl* offStyle, CSkinStyleImpl* onStyle,
                                 CMyImageList* addEffectImage, int margin, CMultiView* multiView, int32_t styleFlags)
    : CDropdown(rect, editor, insertParameter, preset, rack, offStyle, 1, margin, nullptr, nullptr, nullptr, styleFlags,
                multiView, false, 1, 2, 4, nullptr, nullptr, nullptr, nullptr),
      m_insertParameter(insertParameter),
      m_insertTag(TagOf(insertParameter)),
      m_offStyle(offStyle),
      m_onStyle(onStyle),
      m_addEffectImage(addEffectImage),
      m_highlightColor(highlightColor)
{
}

// The bypass binding is left out on purpose: the registration with the editor names one particular
// control. The copy gets its own when Init forces setValue to run through.
CInsertDropdown::CInsertDropdown(const CInsertDropdown& other)
    : CDropdown(other),
      m_insertParameter(other.m_insertParameter),
      m_insertTag(other.m_insertTag),
      m_offStyle(other.m_offStyle),
      m_onStyle(other.m_onStyle),
      m_addEffectImage(other.m_addEffectImage),
      m_highlightColor(other.m_highlightColor)
{
}

// The editor was given this pointer for the bypass tag, so the entry has to go before the control
// does.
CInsertDropdown::~CInsertDropdown()
{
    UnregisterBypass();
}

// onMouseMoved relies on this answer before it casts the view under the mouse to CInsertDropdown.
bool CInsertDropdown::isTypeOf(IdStringPtr className) const
{
    return (className && std::strcmp(className, "CInsertDropdown") == 0) || CDropdown::isTypeOf(className);
}

// The slot is counted from 0 and comes from the second character of the id: '3' - '1' = 2. An id
// shorter than two characters, or no parameter, gives -1. A single digit is read, so the scheme
// ends at '9'.
int32_t CInsertDropdown::GetSlot() const
{
    const char* id = m_insertParameter ? m_insertParameter->GetId() : "";
    return id[0] && id[1] ? id[1] - '1' : -1;
}

void CInsertDropdown::Init()
{
    if (m_multiView && m_insertParameter)
        m_multiView->BindControl(this, GetSlot(), GetSlot());
    // The base dropdown binds no multi view pages of its own: the slot is the page.
    CMultiView* multiView = m_multiView;
    m_multiView = nullptr;
    CDropdown::Init();
    m_multiView = multiView;
    // A value that no parameter type has, so the setValue below sees a change even for an empty
    // slot of type 0 and builds the text and the binding.
    m_insertValue = -1;
    if (m_insertParameter)
        setValue(float(m_insertParameter->GetIntValue()));
}

// Adds the owners of both parameters, each once. The bypass belongs to the effect's own node and
// not to the rack, so the base cannot know about it.
void CInsertDropdown::CollectBoundNodes(std::vector<CChunkInstance*>& out) const
{
    CDropdown::CollectBoundNodes(out);
    for (const CParameter* p : {m_insertParameter, m_bypassParameter})
    {
        CChunkInstance* node = p ? p->GetOwner() : nullptr;
        if (node && std::find(out.begin(), out.end(), node) == out.end())
            out.push_back(node);
    }
}

// Rebound to another rack (a layer tab, a load that replaced the layers): the slot and its
// effect's bypass are the new rack's, never the old one's, which may go once it is let go.
void CInsertDropdown::SetChunkInstance(CChunkInstance* node)
{
    UnregisterBypass();
    // Cleared before the base rebinds: should a setValue arrive during that call, it finds no
    // value list and binds nothing from the old rack.
    m_insertParameter = nullptr;
    m_insertValue = -1;
    CDropdown::SetChunkInstance(node);
    m_insertParameter = GetParameter();
    m_insertTag = TagOf(m_insertParameter);
    if (m_insertParameter)
    {
        // setValue chooses its branch by m_tag, so the tag must name the insert parameter before
        // the value is set.
        m_tag = m_insertTag;
        setValue(float(m_insertParameter->GetIntValue()));
    }
    HoldBoundNodes();
    invalid();
}

// May be called at any time and more than once. The editor is remembered from the registration so
// that removal reaches the same one, and RemoveControl has to run before the tag is cleared.
void CInsertDropdown::UnregisterBypass()
{
    if (m_bypassEditor && m_bypassParameter)
        m_bypassEditor->RemoveControl(m_bypassTag, this);
    m_bypassEditor = nullptr;
    m_bypassParameter = nullptr;
    m_bypassTag = 0;
    m_bypassValue = -1;
}

// Makes one of the two parameters current and loads its remembered value, so getValue, the edit
// calls and the notification all refer to the same one. The listener moves along, because the
// effect's editor can differ from the rack's.
void CInsertDropdown::SelectParameterByTag(int32_t tag)
{
    m_tag = tag;
    if (tag == m_insertTag && m_insertParameter)
    {
        m_current = m_insertParameter;
        m_value = float(m_insertValue);
    }
    else if (tag == m_bypassTag && m_bypassParameter)
    {
        m_current = m_bypassParameter;
        m_value = float(m_bypassValue);
    }
    if (m_current && m_current->GetOwner())
        setListener(EditorOf(m_current->GetOwner()));
}

// Serves both parameters, told apart by m_tag. A changed type, say from 3 to 5, drops the old
// bypass, rebuilds the text and binds the new effect's bypass; a changed bypass only stores the
// number and redraws. An unchanged number updates m_value alone.
void CInsertDropdown::setValue(float value)
{
    const int32_t e = static_cast<int32_t>(value);
    m_value = value;
    if (m_tag == m_insertTag && e != m_insertValue)
    {
        // Has to come first: the lines below overwrite the tag and parameter that are needed to
        // remove the old registration.
        UnregisterBypass();
        m_insertValue = e;
        m_displayText[0] = 0;
        CParameterValueList* list = m_insertParameter ? m_insertParameter->GetValueList() : nullptr;
        // Types past the list's end (preset data, types 14 and 15) and slots without an effect
        // show nothing and bind no bypass.
        const SValueListItem* item = list && e > 0 && e < list->GetItemCount() ? list->GetItem(e) : nullptr;
        auto* slot = dynamic_cast<CEffectParameter*>(m_insertParameter);
        CChunkInstance* effect = item && slot ? slot->GetEffectChunkInstance() : nullptr;
        CParameter* bypass = effect ? effect->GetEnableParameter() : nullptr;
        if (item)
        {
            // Both texts are joined by a backslash and a percent sign: "Reverb" and "Rev" become
            // "Reverb\%Rev". Without a short text the separator is left out.
            if (item->shortText[0])
                std::snprintf(m_displayText, sizeof(m_displayText), "%s\\%%%s", item->displayText, item->shortText);
            else
                StrCopy(m_displayText, item->displayText, 63);
        }
        if (bypass)
        {
            m_bypassParameter = bypass;
            m_bypassTag = ControlTagOf(bypass);
            m_bypassValue = static_cast<int32_t>(bypass->GetScaledValue());
            if (CBaseEditor* editor = EditorOf(effect))
            {
                char path[64];
                GetParameterIdPath(bypass, path, sizeof(path));
                // Registered under the effect's editor, so changes of the bypass made elsewhere
                // can reach this control under m_bypassTag.
                editor->AddControl(m_bypassTag, path, this);
                m_bypassEditor = editor;
            }
        }
        HoldBoundNodes();
        invalid();
    }
    else if (m_tag == m_bypassTag && m_bypassParameter && e != m_bypassValue)
    {
        m_bypassValue = e;
        invalid();
    }
}

// Tag 0 detaches both parameters. The bypass tag is handled here alone, since the base did not
// make that registration.
void CInsertDropdown::Detach(int32_t tag)
{
    if (tag == 0 || tag == m_bypassTag)
        UnregisterBypass();
    if (tag == 0 || tag == m_insertTag)
        CDropdown::Detach(tag);
}

void CInsertDropdown::draw(CDrawContext* context)
{
    // A bound value of 0 draws the slot as on, with frame 1 and the on style; a positive value, or
    // no binding at all, draws it as off.
    const bool on = m_bypassParameter && m_bypassValue <= 0;
    CSkinStyleImpl* style = on ? m_onStyle : m_offStyle;
    if (CMyImageList* image = GetBackgroundImageList())
        image->Draw(context, m_contentRect.getTopLeft(), on ? 1 : 0, 1.0f);
    if (style)
        DrawSkinStyle(context, style, m_contentRect, m_displayText, false, 0, 0.f, 0.f, GetBackgroundImageList() != nullptr,
                      true);
    // The add image appears only for type 0, not for a type past the list's end. It is centred on
    // whole pixels: a width of 61 and a frame of 16 give trunc(22.5) = 22.
    if (m_insertValue == 0 && m_addEffectImage)
    {
        const double x = std::trunc((m_contentRect.getWidth() - m_addEffectImage->GetFrameWidth()) * 0.5);
        const double y = std::trunc((m_contentRect.getHeight() - m_addEffectImage->GetFrameHeight()) * 0.5);
        m_addEffectImage->Draw(context, CPoint(m_contentRect.left + x, m_contentRect.top + y), -1,
                               m_mouseInside ? 1.0f : 0.5f);
    }
    CColor c;
    if (m_stateFlags & kStateShownPage)
    {
        context->setFillColor(*ShadeColor(&c, m_highlightColor, 1.0f, 0.5f));
        context->drawRect(m_size, kDrawFilled);
    }
    if (m_stateFlags & kStateDropTarget)
    {
        context->setFrameColor(*ShadeColor(&c, m_highlightColor, 1.0f, 1.0f));
        context->setLineWidth(2);
        context->drawRect(m_size, kDrawStroked);
    }
    setDirty(false);
}

// Only records the press. What it means is settled on release, since the same press may turn into
// a drag of the effect.
CMouseEventResult CInsertDropdown::onMouseDown(CPoint&, const CButtonState& buttons)
{
    m_buttonDown = true;
    m_dragging = false;
    m_dropTarget = nullptr;
    m_hadEffect = m_insertParameter && m_insertParameter->GetScaledValue() > 0.0f;
    m_lastButtons = buttons;
    m_mouseDownTime = getFrame() ? getFrame()->getTicks() : 0;
    return kMouseEventHandled;
}

CMouseEventResult CInsertDropdown::onMouseMoved(CPoint& where, const CButtonState& buttons)
{
    if (!m_buttonDown)
        return CDropdown::onMouseMoved(where, buttons);
    CFrame* frame = getFrame();
    if (!frame)
        return kMouseEventHandled;
    m_lastMoveTime = frame->getTicks();
    // A drag needs a filled slot and a press held for more than 500 ms, and it starts with a move
    // event: after a press at 1000, a move at 1400 does nothing and one at 1501 begins it.
    if (!m_dragging && m_hadEffect && m_lastMoveTime - m_mouseDownTime > 500)
    {
        m_dragging = true;
        frame->setCursor(kCursorSizeAll);
    }
    if (!m_dragging)
        return kMouseEventHandled;
    CPoint p = where;
    // The position arrives in the parent's coordinates, while getViewAt on the frame expects frame
    // coordinates.
    if (getParentView())
        getParentView()->localToFrame(p);
    CView* view = frame->getViewAt(p, true);
    // The previous target loses its mark before a new one is chosen, so the drag marks one slot at
    // a time.
    if (m_dropTarget && m_dropTarget != view)
    {
        m_dropTarget->SetStateFlags(m_dropTarget->GetStateFlags() & ~kStateDropTarget);
        m_dropTarget = nullptr;
    }
    if (view && view->isTypeOf("CInsertDropdown") && view != m_dropTarget)
    {
        m_dropTarget = static_cast<CInsertDropdown*>(view);
        m_dropTarget->SetStateFlags(m_dropTarget->GetStateFlags() | kStateDropTarget);
    }
    return kMouseEventHandled;
}

// The whole edit runs with the bypass as the current parameter. Selecting the insert tag again at
// the end matters: otherwise the next value set or menu pick would go to the bypass.
void CInsertDropdown::ToggleBypass()
{
    SelectParameterByTag(m_bypassTag);
    beginEdit();
    setValue(getValue() > 0.0f ? 0.0f : 1.0f);
    NotifyValueChanged();
    invalid();
    endEdit();
    SelectParameterByTag(m_insertTag);
}

CMouseEventResult CInsertDropdown::onMouseUp(CPoint&, const CButtonState&)
{
    m_buttonDown = false;
    if (m_dragging)
    {
        if (m_dropTarget && m_dropTarget != this)
        {
            // The cast yields null when the node is not an effect rack, and the drop then swaps
            // nothing.
            auto* rack = dynamic_cast<CEffectRackChunkInstance*>(m_node);
            if (rack)
                rack->SwapEffects(GetSlot(), m_dropTarget->GetSlot(), true);
            m_dropTarget->SetStateFlags(m_dropTarget->GetStateFlags() & ~kStateDropTarget);
        }
        m_dropTarget = nullptr;
        if (CFrame* frame = getFrame())
            frame->setCursor(kCursorDefault);
        m_dragging = false;
        return kMouseEventHandled;
    }
    // Uses the buttons of the press, not those passed with the release.
    const int32_t pressed = m_lastButtons & kButtonMask;
    // On a filled slot a left click shows its page if there is a multi view, and toggles the
    // bypass if there is none. A left click on an empty slot, or a right click on any slot, falls
    // through to the menu.
    if (pressed == kLButton && m_insertValue > 0)
    {
        if (m_multiView)
            m_multiView->valueChanged(this);
        else if (m_bypassParameter)
            ToggleBypass();
        return kMouseEventHandled;
    }
    if (pressed == kLButton || pressed == kRButton)
        return PopupInsertMenu();
    return kMouseEventHandled;
}

// The edit opened here must be closed on each way out, including a menu that fails to open or is
// dismissed.
CMouseEventResult CInsertDropdown::PopupInsertMenu()
{
    SelectParameterByTag(m_insertTag);
    beginEdit();
    if (m_pressedBitmap)
        invalid();
    BuildMenu();
    if (!PopupMenu())
    {
        endEdit();
        return kMouseEventNotHandled;
    }
    invalid();
    if (m_lastResult < 0 || !m_lastItem)
    {
        endEdit();
        return kMouseEventNotHandled;
    }
    const int32_t tag = m_lastItem->getTag();
    float value = getValue();
    if (tag >= 0 && AcceptsValue(float(tag)))
    {
        setOldValue(value);
        value = float(tag);
        // Written directly and not through setValue, which would look up the effect of the new
        // type before the listener has heard of the change.
        m_value = value;
        NotifyValueChanged();
    }
    // The menu picked the type: the value shown follows it (and moves the bypass binding).
    m_insertValue = -1;
    // Reads the type back from the parameter instead of trusting the picked tag, so the slot shows
    // what the parameter really holds. A negative MIDI tag also ends here, with the type
    // unchanged.
    setValue(m_insertParameter ? float(m_insertParameter->GetIntValue()) : value);
    endEdit();
    return kMouseEventHandled;
}

// Each wheel event flips the bypass, whatever its direction or distance. Without a bypass it
// returns false, which leaves the event unhandled.
bool CInsertDropdown::onWheel(const CPoint&, const CMouseWheelAxis&, const float&, const CButtonState&)
{
    if (!m_bypassParameter)
        return false;
    ToggleBypass();
    return true;
}

// ---- CPopupMenu

CPopupMenu::CPopupMenu(const CRect& rect, CBaseEditor* editor, CParameter* parameter, CComplexMidiSynthPreset* preset,
                       CChunkInstance* node)
    : CDropdown(rect, editor, parameter, preset, node, nullptr, 1, 0, nullptr, nullptr, nullptr, 512, nullptr, false,
                1, 2, 4, nullptr, nullptr, nullptr, nullptr)
{
    CDropdown::setVisible(false);
}

bool CPopupMenu::isTypeOf(IdStringPtr className) const
{
    return (className && std::strcmp(className, "CPopupMenu") == 0) || CDropdown::isTypeOf(className);
}

CMouseEventResult CPopupMenu::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    // Shrinks the control to a 1 by 1 spot at the click, so its own position follows the mouse.
    setViewSize(CRect(where.x, where.y, where.x + 1, where.y + 1), false);
    m_clicked = nullptr;
    if (CFrame* frame = getFrame())
    {
        CPoint p = where;
        if (getParentView())
            getParentView()->localToFrame(p);
        auto* control = dynamic_cast<CBaseControl*>(frame->getViewAt(p, true));
        CParameter* parameter = control ? control->GetParameter() : nullptr;
        if (parameter && parameter->GetIndex() >= 0)
        {
            const int index = parameter->GetIndex();
            CChunkInstance* owner = parameter->GetOwner();
            // These indices are ruled out only when the owner is of the main dialog's type; the
            // same index in another node is accepted. m_clicked then stays null, though the menu
            // can still open.
            const bool excluded = owner && owner->GetChunkType() == kMainDialogType &&
                                  (index == 1 || index == 5 || index == 6 || index == 38 || index == 39);
            if (!excluded)
                m_clicked = control;
        }
    }
    // Cleared before the menu opens, so a dismissed menu does not leave the previous choice
    // behind.
    m_value = -1.0f;
    if (!(buttons & kRButton))
        return kMouseEventNotHandled;
    if (!PopupMenu() || m_lastResult < 0 || !m_lastItem)
        return kMouseEventNotHandled;
    const int32_t tag = m_lastItem->getTag();
    if (tag < 0)
        return kMouseEventNotHandled;
    m_value = float(tag);
    invalid();
    NotifyValueChanged();
    // The menu has already dealt with the click, so the frame is told not to send the move and
    // release events that would normally follow.
    return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
}

// ---- CPopupDialogButton

CPopupDialogButton::CPopupDialogButton(const CRect& rect, CBaseEditor* editor, CParameter* parameter,
                                       CComplexMidiSynthPreset* preset, CChunkInstance* node, CMyImageList* image,
                                       const char* title, CSkinStyleImpl* normalStyle, CSkinStyleImpl* selectedStyle,
                                       const char* dialogName, const CPoint& position, const CPoint& size, bool modal,
                                       const char* tooltipTitle, const char* tooltipText, const char* name)
    : CPushButton(rect, editor, parameter, preset, node, image, title, normalStyle, selectedStyle, 0.5f, false, 0,
                  tooltipTitle, tooltipText, name),
      m_modal(modal),
      m_position(position),
      m_popupSize(size)
{
    // A null name is stored as an empty string.
    StrCopy(m_dialogName, dialogName ? dialogName : "", 31);
}

// The dialog pointer is not copied and the state goes back to 0: the copy has opened no dialog,
// even if its source is shown as pressed.
CPopupDialogButton::CPopupDialogButton(const CPopupDialogButton& other)
    : CPushButton(other), m_modal(other.m_modal), m_position(other.m_position), m_popupSize(other.m_popupSize)
{
    std::memcpy(m_dialogName, other.m_dialogName, sizeof(m_dialogName));
    m_state = 0;
}

CPopupDialogButton::~CPopupDialogButton()
{
    ReleaseDialog();
}

void CPopupDialogButton::ReleaseDialog()
{
    if (!m_dialog)
        return;
    // A dialog that stays open after its panel went must not reset a freed button on close.
    if (auto* dialog = dynamic_cast<CDialogViewContainer*>(m_dialog.get()))
        dialog->ForgetOpeningButton(this);
    // Gives back the reference that onMouseUp took with remember; the two must stay paired.
    m_dialog->forget();
    m_dialog = nullptr;
}

bool CPopupDialogButton::isTypeOf(IdStringPtr className) const
{
    return (className && std::strcmp(className, "CPopupDialogButton") == 0) || CPushButton::isTypeOf(className);
}

CMouseEventResult CPopupDialogButton::onMouseUp(CPoint&, const CButtonState&)
{
    CMasterEditor* root = GetMasterEditor();
    if (!root)
        return kMouseEventHandled;
    // A button for a non-modal dialog works as a toggle, so a second click while it is lit closes
    // the dialog. A modal one goes straight to opening.
    if (!m_modal && m_state)
    {
        SetState(0);
        if (CViewContainer* dialog = m_dialog)
        {
            // ReleaseDialog gives up the button's reference, which could be the last one, so a
            // temporary one keeps the dialog alive until CloseDialog has returned.
            dialog->remember();
            ReleaseDialog();
            root->CloseDialog(dialog);
            dialog->forget();
        }
        return kMouseEventHandled;
    }
    SetState(1);
    // A dialog closed by other means is still referenced here; it is let go before m_dialog is
    // overwritten, or that reference would leak.
    ReleaseDialog();
    if (CViewContainer* dialog = root->ShowDialog(m_dialogName, GetChunkInstance(), m_position, m_popupSize, m_modal,
                                                  this))
    {
        dialog->remember();
        m_dialog = dialog;
    }
    return kMouseEventHandled;
}

// Resets only the button's look. The reference to the closed dialog stays until the next opening
// or the destructor releases it.
void CPopupDialogButton::OnDialogClosed()
{
    SetState(0);
}
