// Dialogs and the application object of the dialog framework.
#include "hosts/standalone/Mfc.h"

#include <algorithm>

#include "foundation/Log.h"
#include "platform/vstgui/CDrawnTextEdit.h"

using namespace VSTGUI;

namespace mfc {

namespace {
// Read when a window opens, to choose the platform type, and in DoModal, so it has to be set
// before the dialog is opened.
bool g_offscreen = false;
std::function<void(CDialog&)> g_modalHook;
// The innermost running modal dialog is at the back; CDialogFrame::Blocked compares against that
// entry.
std::vector<CDialog*> g_modalStack;
// Open windows in the order they opened.
std::vector<CDialog*> g_openWindows;
CWinApp* g_app = nullptr;
constexpr int kStatusBarHeight = 22;
const CColor kDialogBackground(236, 236, 236);
} // namespace

// The dialog's window: keys the controls leave go to the dialog, key-ups are consumed, and while a modal
// dialog runs the windows under it take no clicks.
class CDialog::CDialogFrame : public CFrame
{
public:
    CDialogFrame(const CRect& size, CDialog* dialog) : CFrame(size, nullptr), m_dialog(dialog) {}
    // Called before the frame closes, so that keys reaching it afterwards are not passed to a
    // dialog that has let go of it.
    void forgetDialog() { m_dialog = nullptr; }

    int32_t onKeyDown(VstKeyCode& key) override
    {
        // While text is being typed, Return and Escape belong to the entry and must not trigger
        // OnOK or OnCancel. A blocked window's dialog gets no keys either.
        if (getActiveTextEdit() || Blocked())
            return CFrame::onKeyDown(key);
        const int32_t used = CFrame::onKeyDown(key);
        // The dialog pointer is checked after the toolkit call, since a control's key handling may
        // have destroyed the window meanwhile.
        if (used > 0 || !m_dialog)
            return used;
        try
        {
            return m_dialog->OnKeyDown(key) ? 1 : -1;
        }
        catch (...)
        {
            m_dialog->ReportHandlerException();
            return 1;
        }
    }
    int32_t onKeyUp(VstKeyCode& key) override
    {
        CFrame::onKeyUp(key);
        return 1;
    }
    CMouseEventResult onMouseDown(CPoint& where, const CButtonState& buttons) override
    {
        if (Blocked())
            return kMouseEventHandled;
        // A click elsewhere ends a text entry in progress.
        if (CDrawnTextEdit* edit = getActiveTextEdit())
            if (!edit->getFrameRect().pointInside(where))
                edit->endByClick();
        return CFrame::onMouseDown(where, buttons);
    }

private:
    // While a modal dialog runs, this holds for every frame but that of the innermost one,
    // including modeless windows opened after it.
    bool Blocked() const { return !g_modalStack.empty() && g_modalStack.back() != m_dialog; }
    CDialog* m_dialog;
};

CDialog::CDialog(int templateId) : m_templateId(templateId) {}

CDialog::~CDialog()
{
    DestroyWindow();
}

void CDialog::SetOffscreen(bool offscreen)
{
    g_offscreen = offscreen;
}

bool CDialog::IsOffscreen()
{
    return g_offscreen;
}

void CDialog::SetModalHook(std::function<void(CDialog&)> hook)
{
    g_modalHook = std::move(hook);
}

bool CDialog::OpenWindow(CDialog* parent)
{
    // An open dialog counts as success and its controls are not built again.
    if (m_frame)
        return true;
    const SDialogTemplate* t = FindDialogTemplate(m_templateId);
    if (!t)
    {
        LogLine(("Dialog template " + std::to_string(m_templateId) + " not found").c_str(), 2);
        return false;
    }
    m_caption = m_openCaption.empty() ? t->caption : m_openCaption;
    m_templateWidth = t->width;
    m_templateHeight = t->height;
    // Template coordinates leave out the menu bar, so the window grows by its height and
    // BuildControls moves the controls down by the same amount.
    const int menuHeight = t->menu ? kMenuBarHeight : 0;
    auto* frame = new CDialogFrame(CRect(0, 0, t->width, t->height + menuHeight), this);
    frame->setBackgroundColor(kDialogBackground);
    // Reset on each opening, so nothing is left from an earlier one. As a member it outlives this
    // call, in which its address is handed to the frame.
    m_config = IPlatformFrameConfig {};
    m_config.title = m_caption;
    m_config.popupWindow = parent != nullptr;
    m_config.onCloseRequested = [this] {
        try
        {
            OnClose();
        }
        catch (...)
        {
            ReportHandlerException();
        }
    };
    void* parentWindow = nullptr;
    if (parent && parent->m_frame && parent->m_frame->getPlatformFrame())
        parentWindow = parent->m_frame->getPlatformFrame()->getPlatformRepresentation();
    const PlatformType type = g_offscreen ? PlatformType::kOffscreen : PlatformType::kDefaultNative;
    // m_frame is assigned after a successful open, so on failure the frame is released here and
    // the dialog still looks closed to its other methods.
    if (!frame->open(parentWindow, type, &m_config))
    {
        frame->forget();
        return false;
    }
    m_frame = frame;
    g_openWindows.push_back(this);
    BuildControls(*t);
    return true;
}

// A running modal dialog comes before windows opened later, as it is the one that takes input.
// Null when nothing is open.
CDialog* CDialog::GetTopWindow()
{
    if (!g_modalStack.empty())
        return g_modalStack.back();
    return g_openWindows.empty() ? nullptr : g_openWindows.back();
}

// The frame owns the views; m_controls and m_order hold plain pointers to them, which
// DestroyWindow clears before it closes the frame. m_frame must be set before this runs.
void CDialog::BuildControls(const SDialogTemplate& t)
{
    const int menuHeight = t.menu ? kMenuBarHeight : 0;
    if (const SMenuTemplate* menu = t.menu ? FindMenuTemplate(t.menu) : nullptr)
    {
        SControlTemplate bar;
        bar.id = -2;
        bar.rect = CRect(0, 0, t.width, kMenuBarHeight);
        m_menuBar = new CMenuBar(this, bar, *menu);
        m_frame->addView(m_menuBar);
    }
    for (const auto& c : t.controls)
    {
        SControlTemplate placed = c;
        placed.rect.offset(0, menuHeight);
        CWnd* control = nullptr;
        switch (c.kind)
        {
        case EControlKind::kStatic: control = new CStatic(this, placed, false); break;
        case EControlKind::kGroup: control = new CStatic(this, placed, true); break;
        case EControlKind::kEdit: control = new CEdit(this, placed); break;
        case EControlKind::kSpin: control = new CSpinButtonCtrl(this, placed); break;
        case EControlKind::kCombo: control = new CComboBox(this, placed); break;
        // Push buttons, check boxes and radios share one class, which tells them apart by its
        // kind.
        default: control = new CButton(this, placed); break;
        }
        // Groups are drawn first, under the controls they hold.
        if (c.kind == EControlKind::kGroup)
            m_frame->addView(control, m_frame->getNbViews() ? m_frame->getView(m_menuBar ? 1 : 0) : nullptr);
        else
            m_frame->addView(control);
        // Keeps the template's order even for groups, which the frame holds further forward.
        // CheckRadioInGroup depends on it to find neighbouring radios.
        m_order.push_back(control);
        // A control with a negative id cannot be looked up. If an id repeats, GetDlgItem finds the
        // last one.
        if (c.id >= 0)
            m_controls[c.id] = control;
    }
}

bool CDialog::Create(CDialog* parent)
{
    if (!OpenWindow(parent))
        return false;
    // Runs after the controls are built, so it can already fill them.
    OnInitDialog();
    return true;
}

int CDialog::DoModal(CDialog* parent)
{
    if (!OpenWindow(parent))
        return -1;
    m_ended = false;
    // The result if the window goes away without a call to EndDialog.
    m_result = IDCANCEL;
    m_modalRunning = true;
    // Both the flags and the stack entry are set before OnInitDialog, so that method may already
    // call EndDialog, and a dialog it opens stacks on top of this one.
    g_modalStack.push_back(this);
    OnInitDialog();
    if (g_modalHook && !m_ended)
        g_modalHook(*this);
    // Offscreen nobody can answer but the hook; a dialog left open there is cancelled.
    if (g_offscreen && !m_ended)
        OnCancel();
    // Also stops when a handler has destroyed the window, since m_ended would then not be set.
    while (!m_ended && m_frame)
        CRunLoop::instance().runOnce(50);
    // Removed by value, so the right entry goes even if this dialog is not at the back.
    g_modalStack.erase(std::remove(g_modalStack.begin(), g_modalStack.end(), this), g_modalStack.end());
    m_modalRunning = false;
    DestroyWindow();
    return m_result;
}

// Records the result and no more; DoModal closes the window once its loop sees the flag, so a
// handler can go on using its controls after this call.
void CDialog::EndDialog(int result)
{
    m_result = result;
    m_ended = true;
}

// May run more than once: with the timers gone and m_frame null, a further call finds nothing to
// do.
void CDialog::DestroyWindow()
{
    for (auto& [id, timer] : m_timers)
    {
        timer->stop();
        // Stopped timers are parked, not destroyed, because this may be running inside the
        // callback of one of them, and destroying it would free the function being executed.
        m_deadTimers.push_back(std::move(timer));
    }
    m_timers.clear();
    if (m_frame)
    {
        static_cast<CDialogFrame*>(m_frame)->forgetDialog();
        CFrame* frame = m_frame;
        // Cleared before the close, so that a call back into the dialog during it finds no window
        // and no pointers to views about to be released.
        m_frame = nullptr;
        g_openWindows.erase(std::remove(g_openWindows.begin(), g_openWindows.end(), this), g_openWindows.end());
        m_controls.clear();
        m_order.clear();
        m_statusBar = nullptr;
        m_menuBar = nullptr;
        frame->close();
    }
}

CWnd* CDialog::GetDlgItem(int id) const
{
    auto it = m_controls.find(id);
    if (it != m_controls.end())
        return it->second;
    // The status bar is not in m_controls, so its id is compared separately.
    if (m_statusBar && m_statusBar->GetDlgCtrlID() == id)
        return m_statusBar;
    return nullptr;
}

// An unknown id is ignored, and GetDlgItemText answers one with an empty string, so callers cannot
// tell a missing control from a blank one.
void CDialog::SetDlgItemText(int id, const std::string& text)
{
    if (CWnd* w = GetDlgItem(id))
        w->SetWindowText(text);
}

std::string CDialog::GetDlgItemText(int id) const
{
    CWnd* w = GetDlgItem(id);
    return w ? w->GetWindowText() : std::string();
}

void CDialog::CheckDlgButton(int id, int check)
{
    if (auto* b = GetItem<CButton>(id))
        b->SetCheck(check);
}

int CDialog::IsDlgButtonChecked(int id) const
{
    auto* b = GetItem<CButton>(id);
    return b ? b->GetCheck() : 0;
}

void CDialog::EnableDlgItem(int id, bool enable)
{
    if (CWnd* w = GetDlgItem(id))
        w->EnableWindow(enable);
}

// Checks one radio and clears the rest of its group without notifications. For the order A (group
// start), B, C, edit, D, a click on C walks back to A, then forward over A, B and C, and stops at
// the edit, leaving D alone.
void CDialog::CheckRadioInGroup(CButton* radio)
{
    auto it = std::find(m_order.begin(), m_order.end(), static_cast<CWnd*>(radio));
    if (it == m_order.end())
        return;
    // The group runs from the nearest GROUPSTART radio before (or at) this one over the radios after it.
    auto first = it;
    while (first != m_order.begin())
    {
        auto* b = dynamic_cast<CButton*>(*first);
        if (b && b->IsGroupStart())
            break;
        auto* before = dynamic_cast<CButton*>(*(first - 1));
        if (!before || before->GetKind() != EControlKind::kRadio)
            break;
        --first;
    }
    for (auto i = first; i != m_order.end(); ++i)
    {
        auto* b = dynamic_cast<CButton*>(*i);
        // The group start flag ends the run except on the first radio, which usually carries it
        // itself.
        if (!b || b->GetKind() != EControlKind::kRadio || (i != first && b->IsGroupStart()))
            break;
        b->SetCheck(b == radio ? 1 : 0);
    }
}

// Makes the window taller, so the bar covers nothing: a 300 by 200 window becomes 222 high with
// the bar from 200 to 222. A second call returns the existing bar and ignores its arguments.
CStatusBar* CDialog::CreateStatusBar(int id, const std::vector<int>& widths)
{
    if (!m_frame || m_statusBar)
        return m_statusBar;
    const CPoint size = GetClientSize();
    SControlTemplate t;
    t.id = id;
    t.rect = CRect(0, size.y, size.x, size.y + kStatusBarHeight);
    m_statusBar = new CStatusBar(this, t);
    m_statusBar->SetPanes(widths);
    m_frame->setViewSize(CRect(0, 0, size.x, size.y + kStatusBarHeight));
    m_frame->addView(m_statusBar);
    return m_statusBar;
}

// Takes over the caller's reference either way; without a window the view is released at once, so
// it must not be used afterwards.
void CDialog::AddView(CView* view)
{
    if (m_frame)
        m_frame->addView(view);
    else
        view->forget();
}

void CDialog::SetWindowText(const std::string& text)
{
    m_caption = text;
}

CPoint CDialog::GetClientSize() const
{
    if (!m_frame)
        return CPoint();
    return CPoint(m_frame->getWidth(), m_frame->getHeight());
}

// The height includes the menu bar and the status bar. Those two follow the new size, while the
// other controls stay where they are.
void CDialog::SetClientSize(int width, int height)
{
    if (!m_frame)
        return;
    m_frame->setViewSize(CRect(0, 0, width, height));
    if (m_menuBar)
        m_menuBar->setViewSize(CRect(0, 0, width, kMenuBarHeight));
    if (m_statusBar)
        m_statusBar->setViewSize(CRect(0, height - kStatusBarHeight, width, height));
    m_frame->invalid();
}

// Goes over the template's controls, so the status bar and views added later do not count. Without
// controls it is the bottom of the menu bar.
int CDialog::GetControlRowBottom() const
{
    int bottom = GetMenuBarHeight();
    for (CWnd* w : m_order)
        bottom = std::max(bottom, static_cast<int>(w->getViewSize().bottom));
    return bottom;
}

COffscreenPlatformFrame* CDialog::GetOffscreenFrame() const
{
    return m_frame ? dynamic_cast<COffscreenPlatformFrame*>(m_frame->getPlatformFrame()) : nullptr;
}

bool CDialog::WritePNG(const std::string& path) const
{
    COffscreenPlatformFrame* offscreen = GetOffscreenFrame();
    if (!offscreen)
        return false;
    // Drawn first, so the file shows the current state of the controls.
    offscreen->render(true);
    return offscreen->writePNG(path);
}

void CDialog::Invalidate()
{
    if (m_frame)
        m_frame->invalid();
}

void CDialog::SetTimer(int id, uint32_t ms)
{
    // Replaces a timer with the same id. Assigning over it directly would destroy it, perhaps
    // inside its own callback; KillTimer parks it instead.
    KillTimer(id);
    m_timers[id] = std::make_unique<CVSTGUITimer>(
        [this, id](CVSTGUITimer*) {
            try
            {
                OnTimer(id);
            }
            catch (...)
            {
                ReportHandlerException();
            }
        },
        ms, true);
}

void CDialog::KillTimer(int id)
{
    auto it = m_timers.find(id);
    if (it == m_timers.end())
        return;
    it->second->stop();
    m_deadTimers.push_back(std::move(it->second));
    m_timers.erase(it);
}

// Handles OK and Cancel and returns false for other ids. An override that does not pass these two
// on loses their default handling.
bool CDialog::OnCommand(int id, int code)
{
    (void)code;
    if (id == IDOK)
    {
        OnOK();
        return true;
    }
    if (id == IDCANCEL)
    {
        OnCancel();
        return true;
    }
    return false;
}

bool CDialog::OnSpinDelta(int id, int position, int delta)
{
    (void)id;
    (void)position;
    (void)delta;
    // False lets the spin control take the step.
    return false;
}

bool CDialog::OnKeyDown(const VstKeyCode& key)
{
    if (key.virt == VKEY_RETURN || key.virt == VKEY_ENTER)
    {
        OnOK();
        return true;
    }
    if (key.virt == VKEY_ESCAPE)
    {
        OnCancel();
        return true;
    }
    return false;
}

// Called from within catch blocks, so the application object can still get at the exception being
// handled.
void CDialog::ReportHandlerException()
{
    if (CWinApp* app = CWinApp::GetApp())
        app->ProcessWndProcException();
    else
        LogLine("Unhandled exception in a dialog handler", 2);
}

void PostTask(std::function<void()> task)
{
    // The id is known once registerTimer returns, after the callback has been made, so both share
    // it through this pointer.
    auto id = std::make_shared<uint64_t>(0);
    *id = IRunLoop::get().registerTimer(0, [id, task = std::move(task)] {
        // Unregistered before the task runs, so a task that runs the loop itself, such as one
        // opening a modal dialog, is not started again.
        IRunLoop::get().unregisterTimer(*id);
        task();
    });
}

// ---- CWinApp ----

CWinApp::CWinApp()
{
    g_app = this;
}

CWinApp::~CWinApp()
{
    // A newer application object may have taken the place, which must then stay.
    if (g_app == this)
        g_app = nullptr;
}

CWinApp* CWinApp::GetApp()
{
    return g_app;
}

int CWinApp::Run()
{
    CRunLoop::instance().run();
    // Reached once the loop has ended, for instance through PostQuit; the exit code comes from
    // ExitInstance.
    return ExitInstance();
}

void CWinApp::PostQuit()
{
    CRunLoop::instance().quit();
}

} // namespace mfc
