/*
 * Turns toolkit events, draws and resize drags of one window into calls on the editor root. Mouse
 * and key handlers raise a depth counter while they run, as does a draw, and the root reads it to
 * put off a skin reload that would free views still on the call stack. A resize drag runs begin,
 * drag, end over shared state: begin records the start and collects candidate skins, drag picks
 * one, end clears the state and hands the choice to the root. The root pointer turns null on
 * detach, so it is tested before use.
 */
#include "gui/root/Velmora2Frame.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>

#include "gui/framework/BaseView.h"
#include "gui/framework/BaseViewContainer.h"
#include "gui/framework/DialogContainer.h"
#include "gui/framework/MultiView.h"
#include "gui/root/Velmora3Editor.h"
#include "gui/skins/Skin.h"
#include "gui/skins/SkinList.h"

using namespace VSTGUI;

namespace
{
// One flag for the whole process, not one per frame: drawRect claims it with a single atomic
// exchange, so just one draw sees it unset.
std::atomic<bool> g_mainFrameDrawn {false};
}  // namespace

CVelmora2Frame::CVelmora2Frame(const CRect& size, CVelmora3Editor* editor) : CFrame(size, editor), m_root(editor) {}

CVelmora2Frame::~CVelmora2Frame() = default;

bool CVelmora2Frame::HasDrawnMainFrame()
{
    return g_mainFrameDrawn.load();
}

void CVelmora2Frame::ResetFirstDrawForTests()
{
    g_mainFrameDrawn.store(false);
}

bool CVelmora2Frame::OpenAsPopupWindow(void* parent, PlatformType type, bool captioned, IPlatformFrameConfig* config)
{
    if (isOpen())
        return false;
    IPlatformFrameConfig own;
    IPlatformFrameConfig* c = config ? config : &own;
    // Written into the caller's config when one is passed, replacing the popupWindow value it came
    // with.
    c->popupWindow = captioned;
    // The size stays and the position moves to 0,0, since view coordinates start at the window's
    // own corner.
    CRect r = getViewSize();
    r.originize();
    setViewSize(r, false);
    return open(parent, type, c);
}

bool CVelmora2Frame::isTypeOf(IdStringPtr className) const
{
    // The null test comes first because building a std::string from a null pointer is undefined.
    if (className && std::string(className) == "CVelmora2Frame")
        return true;
    return CFrame::isTypeOf(className);
}

void CVelmora2Frame::SetSkinColors(const CColor& modulator, const CColor& knobModulator, const CColor& sliderModulator,
                                   const CColor& highlight, const CColor& disabled)
{
    m_modulatorColor = modulator;
    m_knobModulatorColor = knobModulator;
    m_sliderModulatorColor = sliderModulator;
    m_highlightColor = highlight;
    m_disabledColor = disabled;
}

void CVelmora2Frame::SetSkin(CSkin* skin)
{
    m_skin = skin;
    if (skin)
        skin->SetFrame(this);
}

// Without a skin the value snaps to half steps: 1.3 gives floor(3.1) / 2 = 1.5 with rounding and
// floor(2.6) / 2 = 1.0 without.
float CVelmora2Frame::ScaleValue(float value, bool rounding) const
{
    if (m_skin)
        return m_skin->ScaleFloat(value, rounding, 0.0f);
    return rounding ? std::floor(2.0f * value + 0.5f) / 2.0f : std::floor(2.0f * value) / 2.0f;
}

void CVelmora2Frame::ResizeKeepingLayout(int width, int height)
{
    const CRect old = getViewSize();
    if (int(old.getWidth()) == width && int(old.getHeight()) == height)
        return;
    CRect r = old;
    r.right = r.left + width;
    r.bottom = r.top + height;
    setViewSize(r, true);
    const int dRight = width - int(old.getWidth());
    const int dBottom = height - int(old.getHeight());
    // Iterates over a copy, so a handler that changes the frame's child list does not invalidate
    // the loop.
    std::vector<CView*> children(getChildren().begin(), getChildren().end());
    for (CView* child : children)
    {
        // Left and top pass 0 because the frame grows from its fixed top left corner; only the
        // right and bottom edges moved.
        if (auto* container = dynamic_cast<CBaseViewContainer*>(child))
            container->OnParentSizeChanged(0, 0, dRight, dBottom, this);
        else if (auto* view = dynamic_cast<CBaseView*>(child))
            view->OnParentSizeChanged(0, 0, dRight, dBottom, this);
    }
    invalid();
}

// ---- Resize drag -----------------------------------------------------------------------------

bool CVelmora2Frame::BeginSkinResize(const CPoint& start, int mode)
{
    m_resizing = true;
    m_resizeStart = start;
    m_resizeMode = mode;
    m_startWidth = int(getViewSize().getWidth());
    m_startHeight = int(getViewSize().getHeight());
    // These sizes stand when no root is attached; otherwise ReadMonitorSize overwrites them, less
    // the screen reserve.
    m_monitorWidth = 1920;
    m_monitorHeight = 1080;
    if (m_root)
        m_root->ReadMonitorSize(getPlatformFrame() ? getPlatformFrame()->getPlatformRepresentation() : nullptr,
                                m_monitorWidth, m_monitorHeight);
    if (mode == kResizeScale)
    {
        m_variants.clear();
        m_chosenVariant = nullptr;
        if (CSkinList* list = CSkinList::GetInstance())
            list->FindSkinsFittingScreen(m_skin, m_variants, m_monitorWidth, m_monitorHeight, 0);
        // With fewer than two fitting skins there is nothing to choose. The call still returns
        // true, but the drag stays inactive and DragSkinResize then returns false.
        if (m_variants.size() > 1)
        {
            // Starting from the current skin means a release without movement asks for no other
            // variant.
            m_chosenVariant = m_skin;
            m_scaleChangeActive = true;
            setCursor(kCursorNWSESize);
            invalid();
        }
        else
            setCursor(kCursorDefault);
        return true;
    }
    return mode == kResizeWidth;
}

bool CVelmora2Frame::DragSkinResize(const CPoint& where)
{
    // A width drag only repaints here; the new width is worked out once, in EndSkinResize.
    if (m_resizeMode == kResizeWidth)
    {
        invalid();
        return true;
    }
    if (m_resizeMode != kResizeScale || !m_scaleChangeActive || m_variants.empty())
        return false;
    // Only horizontal travel counts: a window 1000 wide, dragged from x 990 to x 1190, aims at
    // 1200.
    const int target = int(where.x - m_resizeStart.x + m_startWidth);
    auto widthOf = [](CSkin* s) {
        int w = 0, h = 0;
        s->GetWindowSize(&w, &h);
        return w;
    };
    // Takes the last variant in list order that is no wider than the target, or the first one if
    // the target is narrower than that. With widths 800, 1000 and 1200, a target of 1100 picks
    // 1000 and a target of 700 picks 800.
    CSkin* chosen = m_variants.front();
    if (target >= widthOf(chosen))
        for (CSkin* s : m_variants)
            if (widthOf(s) <= target)
                chosen = s;
    int w = 0, h = 0;
    chosen->GetWindowSize(&w, &h);
    if (w != int(getViewSize().getWidth()))
    {
        m_chosenVariant = chosen;
        CRect r = getViewSize();
        r.right = r.left + w;
        r.bottom = r.top + h;
        setViewSize(r, true);
        if (m_root)
            m_root->NotifyHostEditorSizeChange(w, h);
        invalid();
    }
    return true;
}

bool CVelmora2Frame::EndSkinResize(const CPoint& where)
{
    if (m_scaleChangeActive)
    {
        // All drag state is cleared before the root is called: ChangeSkinVariant leads to a skin
        // reload, which outside an event closes this frame at once.
        m_scaleChangeActive = false;
        m_resizeMode = kResizeNone;
        setCursor(kCursorDefault);
        invalid();
        CSkin* chosen = m_chosenVariant;
        m_chosenVariant = nullptr;
        if (chosen && m_root)
        {
            // Ending on the current skin needs no reload. ChangeSkinWidth raises the 0 to the root
            // template's width.
            if (chosen == m_skin)
                m_root->ChangeSkinWidth(0);
            else
                m_root->ChangeSkinVariant(chosen);
        }
        return true;
    }
    if (m_resizeMode == kResizeWidth)
    {
        m_resizeMode = kResizeNone;
        setCursor(kCursorDefault);
        invalid();
        int width = int(where.x - m_resizeStart.x + m_startWidth);
        int own = 0, ownHeight = 0;
        if (m_skin)
            m_skin->GetWindowSize(&own, &ownHeight);
        // The template's width wins over the skin's, the same lower limit that ChangeSkinWidth
        // applies.
        if (m_root && m_root->GetRootTemplate())
            own = m_root->GetRootTemplate()->GetWidthInt();
        // With an own width of 1000 and a monitor of 1920, 700 becomes 1000 and 2500 becomes 1920.
        // ChangeSkinWidth then makes the result even.
        width = width < own ? own : std::min(width, m_monitorWidth);
        if (m_root)
            m_root->ChangeSkinWidth(width);
        return true;
    }
    // A scale drag that never became active ends here too, so its mode does not linger.
    m_resizeMode = kResizeNone;
    return false;
}

// ---- Events ----------------------------------------------------------------------------------

void CVelmora2Frame::idle()
{
    // Once the root is detached, a late timer tick stops here instead of reaching the editor.
    if (m_root)
        m_root->Idle();
}

CMouseEventResult CVelmora2Frame::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    if (!getPlatformFrame())
        return kMouseEventHandled;
    // A handler may close the window, so this reference keeps the frame alive until the event is
    // over. It must be declared before the scope: locals are destroyed in reverse order, and the
    // scope's destructor still writes to the frame's depth counter.
    SharedPointer<CFrame> guard(this);
    SEventScope scope(this);
    const CButtonState masked(buttons.getButtonState() | buttons.getModifierState());
    if (masked.isRightButton() && m_root && m_root->OnContextClick(where, masked))
        return kMouseEventHandled;
    m_lastMousePosition = where;
    if (CView* modal = getModalView())
    {
        // A click beside the modal view closes it only if it is a dialog that allows this, and the
        // click is then used up. With other modal views it goes on to the toolkit.
        if (!modal->isVisible() || !modal->hitTest(where, buttons))
        {
            auto* dialog = dynamic_cast<CDialogViewContainer*>(modal);
            if (dialog && dialog->GetCloseOnOutsideClick() && m_root)
            {
                m_root->CloseDialog(dialog);
                return kMouseEventHandled;
            }
        }
    }
    return CFrame::onMouseDown(where, masked);
}

CMouseEventResult CVelmora2Frame::onMouseUp(CPoint& where, const CButtonState& buttons)
{
    // Cleared ahead of the platform frame test, so the flag also drops when the window is already
    // gone.
    m_resizing = false;
    if (!getPlatformFrame())
        return kMouseEventHandled;
    SharedPointer<CFrame> guard(this);
    SEventScope scope(this);
    return CFrame::onMouseUp(where, buttons);
}

CMouseEventResult CVelmora2Frame::onMouseMoved(CPoint& where, const CButtonState& buttons)
{
    if (!getPlatformFrame())
        return kMouseEventHandled;
    SEventScope scope(this);
    m_lastMousePosition = where;
    return CFrame::onMouseMoved(where, buttons);
}

int32_t CVelmora2Frame::onKeyDown(VstKeyCode& keyCode)
{
    if (!getPlatformFrame())
        return 1;
    SharedPointer<CFrame> guard(this);
    SEventScope scope(this);
    // Commands hold wherever the focus is, except inside a text entry, which has keys of its own.
    if (!getActiveTextEdit() && m_root && m_root->OnCommandKey(keyCode))
        return 1;
    // Plain keys reach the root only while no view has the focus; a focused control gets them
    // through the toolkit instead.
    if (!getFocusView() && !getActiveTextEdit() && m_root && m_root->OnKeyDown(keyCode))
        return 1;
    // Read beforehand, because the toolkit receives keyCode by non-const reference and may change
    // it.
    const bool escape = keyCode.virt == VKEY_ESCAPE;
    const int32_t result = CFrame::onKeyDown(keyCode);
    // Escape leaves a popup that a click beside it would close (the value entry): a text entry in
    // it has cancelled itself first, so nothing typed is taken.
    if (escape && m_root)
        if (auto* dialog = dynamic_cast<CDialogViewContainer*>(getModalView()); dialog && dialog->GetCloseOnOutsideClick())
        {
            m_root->CloseDialog(dialog);
            return 1;
        }
    return result;
}

int32_t CVelmora2Frame::onKeyUp(VstKeyCode& keyCode)
{
    if (!getPlatformFrame())
        return 1;
    SharedPointer<CFrame> guard(this);
    SEventScope scope(this);
    if (!getFocusView() && !getActiveTextEdit() && m_root && m_root->OnKeyUp(keyCode))
        return 1;
    return CFrame::onKeyUp(keyCode);
}

// ---- Drawing ---------------------------------------------------------------------------------

void CVelmora2Frame::drawRect(CDrawContext* context, const CRect& updateRect)
{
    if (!context || updateRect.getWidth() <= 0 || updateRect.getHeight() <= 0)
        return;
    {
        // The editor holds this same lock while it adds, removes or rebuilds views, so a draw
        // never walks a half-changed tree. The block ends before the About job is posted.
        CLockScope lock(m_drawingLock);
        SEventScope scope(this);
        CFrame::drawRect(context, updateRect);
        if (!isPopupWindow())
            DrawResizeOverlay(context);
    }
    // The About dialog opens after the first draw, never inside it, and only when the engine says
    // it is due (a day since it was last shown, or newer news): a host user opens the editor every
    // session and is not greeted each time.
    if (!isPopupWindow() && m_root && !g_mainFrameDrawn.exchange(true))
    {
        CVelmora3Editor* root = m_root;
        // The job captures the root, not this frame, which may be closed by the time the job runs;
        // hence the fresh look at the root frame and the current dialog.
        root->PostGuiJob([root] {
            if (root->GetRootFrame() && !root->GetCurrentDialog())
                root->ShowAboutDialog(false);
        });
    }
}

void CVelmora2Frame::DrawResizeOverlay(CDrawContext* context)
{
    std::string text;
    // The scale text needs an active drag with a chosen variant. The width text also needs
    // m_resizing, which a mouse release clears.
    if (m_scaleChangeActive && m_chosenVariant)
        text = std::string("Resizing skin ") + m_chosenVariant->GetDisplayName() + ", scale = " +
               std::to_string(m_chosenVariant->GetScalePercent());
    else if (m_resizeMode == kResizeWidth && m_resizing)
        text = "Resizing skin width";
    else
        return;
    const CRect whole(0, 0, getWidth(), getHeight());
    context->setFillColor(CColor(128, 128, 128, 127));
    context->setFrameColor(CColor(128, 128, 128, 127));
    context->setLineWidth(3);
    context->drawRect(whole, kDrawFilledAndStroked);
    context->setFont(kSystemFont);
    const CCoord textWidth = context->getStringWidth(text.c_str());
    const CCoord textHeight = kSystemFont ? kSystemFont->getSize() : 12;
    const int x = int((getWidth() - textWidth) / 2);
    const int y = int((getHeight() - textHeight) / 2);
    // The dark shadow is drawn first, one pixel right and down, then the light text over it. In a
    // window 800 wide, a text of 200 has its shadow at x 301 and itself at 300.
    CRect at(x + 1, y + 1, x + 1 + textWidth + 2, y + 1 + textHeight + 4);
    context->setFontColor(CColor(32, 32, 32, 144));
    context->drawString(text.c_str(), at, kLeftText, true);
    at.offset(-1, -1);
    context->setFontColor(CColor(255, 255, 255, 192));
    context->drawString(text.c_str(), at, kLeftText, true);
}
