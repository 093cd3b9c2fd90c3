// The dialog application framework of the standalone program, built on our GUI toolkit layer in the
// shape of the one the program was written for: an application object with its run loop, dialogs made
// from resource templates (modeless or modal with a nested loop), the controls those templates use, a
// status bar and a menu bar. A dialog is a toolkit frame: an X11 window, or an offscreen image in tests.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/vstgui/vstgui.h"

namespace mfc {

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

// Notification codes passed with a control's command.
constexpr int BN_CLICKED = 0;
constexpr int CBN_SELCHANGE = 1;
constexpr int EN_CHANGE = 0x300;

// ---- Resources ----

enum class EControlKind
{
    kStatic,
    kGroup,
    kEdit,
    kSpin,
    kCheck,
    kRadio,
    kButton,
    kDefButton,
    kCombo,
};

struct SControlTemplate
{
    EControlKind kind {EControlKind::kStatic};
    int id {-1};
    std::string text;
    VSTGUI::CRect rect;
    bool readOnly {false};
    bool disabled {false};
    bool groupStart {false};
};

struct SDialogTemplate
{
    int id {0};
    std::string caption;
    int width {0};
    int height {0};
    int menu {0};
    std::vector<SControlTemplate> controls;
};

struct SMenuItem
{
    std::string text;
    int id {0}; // 0 for a separator
    std::vector<SMenuItem> items; // a popup's items
    bool IsSeparator() const { return id == 0 && items.empty(); }
};

struct SMenuTemplate
{
    int id {0};
    std::vector<SMenuItem> popups;
};

// Parses resource text; false with a message naming the line when it is malformed.
bool ParseResources(const std::string& text, std::vector<SDialogTemplate>& dialogs, std::vector<SMenuTemplate>& menus,
                    std::map<int, std::string>& strings, std::string& error);
// The program's own resources (resources/Standalone.rc, built in); null or empty when the id is unknown.
const SDialogTemplate* FindDialogTemplate(int id);
const SMenuTemplate* FindMenuTemplate(int id);
std::string LoadResourceString(int id);
// "&File" shows as "File".
std::string StripMnemonic(const std::string& text);

class CDialog;

// ---- Controls ----

// Base of every control: a toolkit control with an id, a text, an enabled state and its dialog.
class CWnd : public VSTGUI::CControl
{
public:
    CWnd(CDialog* dialog, const SControlTemplate& t);
    int GetDlgCtrlID() const { return m_id; }
    CDialog* GetDialog() const { return m_dialog; }
    virtual void SetWindowText(const std::string& text);
    virtual std::string GetWindowText() const { return m_text; }
    void EnableWindow(bool enable);
    bool IsWindowEnabled() const { return m_enabled; }
    void ShowWindow(bool show) { setVisible(show); }
    void SetFocus();
    bool HasFocus() const { return m_focused; }
    void looseFocus() override { m_focused = false; invalid(); }
    void takeFocus() override { m_focused = true; invalid(); }
    // Answers whether the control accepted the text (some do not, as a static does not refuse).
    virtual bool AcceptsText() const { return true; }

protected:
    void DrawText(VSTGUI::CDrawContext* context, const std::string& text, const VSTGUI::CRect& rect,
                  VSTGUI::CHoriTxtAlign align) const;
    void Notify(int code);
    CDialog* m_dialog;
    int m_id;
    std::string m_text;
    bool m_enabled {true};
    bool m_focused {false};
};

class CStatic : public CWnd
{
public:
    CStatic(CDialog* dialog, const SControlTemplate& t, bool group) : CWnd(dialog, t), m_group(group) { setMouseEnabled(false); }
    void draw(VSTGUI::CDrawContext* context) override;

private:
    bool m_group;
};

class CEdit : public CWnd, public VSTGUI::IPlatformTextEditCallback
{
public:
    CEdit(CDialog* dialog, const SControlTemplate& t) : CWnd(dialog, t), m_readOnly(t.readOnly) {}
    ~CEdit() override;
    void draw(VSTGUI::CDrawContext* context) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    void SetReadOnly(bool readOnly) { m_readOnly = readOnly; }
    bool IsReadOnly() const { return m_readOnly; }
    bool IsEditing() const { return m_edit != nullptr; }
    void EndEditing();

    // The text entry.
    VSTGUI::CColor platformGetBackColor() const override { return VSTGUI::CColor(255, 255, 255); }
    VSTGUI::CColor platformGetFontColor() const override { return VSTGUI::CColor(0, 0, 0); }
    VSTGUI::CFontRef platformGetFont() const override { return VSTGUI::kNormalFont; }
    VSTGUI::CHoriTxtAlign platformGetHoriTxtAlign() const override { return VSTGUI::kLeftText; }
    VSTGUI::UTF8StringPtr platformGetText() const override { return m_text.c_str(); }
    VSTGUI::CRect platformGetSize() const override;
    VSTGUI::CRect platformGetVisibleSize() const override { return platformGetSize(); }
    VSTGUI::CPoint platformGetTextInset() const override { return {4, 2}; }
    void platformLooseFocus(bool returnPressed) override;
    bool platformOnKeyDown(const VSTGUI::VstKeyCode& key) override;
    void platformTextDidChange() override {}

private:
    bool m_readOnly;
    VSTGUI::IPlatformTextEdit* m_edit {nullptr};
};

// The up-down control: a click on its upper half asks for +1, on its lower half for -1; the dialog
// hears the change first (OnSpinDelta) and the position then moves within the range, shown in the buddy.
class CSpinButtonCtrl : public CWnd
{
public:
    CSpinButtonCtrl(CDialog* dialog, const SControlTemplate& t) : CWnd(dialog, t) {}
    void draw(VSTGUI::CDrawContext* context) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    void SetRange(int lower, int upper)
    {
        m_lower = lower;
        m_upper = upper;
    }
    void SetBuddy(CWnd* buddy) { m_buddy = buddy; }
    void SetPos(int pos);
    int GetPos() const { return m_pos; }
    // The buddy's text read as the position (what typing into it gives), within the range.
    int GetPosFromBuddy() const;
    int GetLower() const { return m_lower; }
    int GetUpper() const { return m_upper; }

private:
    int m_lower {0};
    int m_upper {100};
    int m_pos {0};
    CWnd* m_buddy {nullptr};
};

class CButton : public CWnd
{
public:
    CButton(CDialog* dialog, const SControlTemplate& t) : CWnd(dialog, t), m_kind(t.kind), m_groupStart(t.groupStart) {}
    void draw(VSTGUI::CDrawContext* context) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    int GetCheck() const { return m_checked ? 1 : 0; }
    void SetCheck(int check);
    EControlKind GetKind() const { return m_kind; }
    bool IsGroupStart() const { return m_groupStart; }
    // What a click does: toggles a check box, checks a radio button (clearing its group), then notifies.
    void Click();

private:
    EControlKind m_kind;
    bool m_groupStart;
    bool m_checked {false};
};

// A drop-down list: the current entry and an arrow; a click opens the list as a menu.
class CComboBox : public CWnd
{
public:
    CComboBox(CDialog* dialog, const SControlTemplate& t) : CWnd(dialog, t) {}
    void draw(VSTGUI::CDrawContext* context) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    void ResetContent();
    int AddString(const std::string& text);
    int GetCount() const { return static_cast<int>(m_items.size()); }
    std::string GetLBText(int index) const;
    int GetCurSel() const { return m_current; }
    // -1 clears the selection; an index outside the list is refused (-1 returned).
    int SetCurSel(int index);
    std::string GetWindowText() const override { return GetLBText(m_current); }
    // The user's choice of an entry, as a click and a menu choice make it.
    void SelectByUser(int index);

private:
    std::vector<std::string> m_items;
    int m_current {-1};
};

class CStatusBar : public CWnd
{
public:
    CStatusBar(CDialog* dialog, const SControlTemplate& t) : CWnd(dialog, t) { setMouseEnabled(false); }
    void draw(VSTGUI::CDrawContext* context) override;
    // Widths of the panes; -1 stretches.
    void SetPanes(const std::vector<int>& widths);
    void SetPaneText(int pane, const std::string& text);
    std::string GetPaneText(int pane) const;
    int GetPaneCount() const { return static_cast<int>(m_widths.size()); }

private:
    std::vector<int> m_widths;
    std::vector<std::string> m_texts;
};

// The menu bar of a dialog: its popups' titles; a click opens the popup and its choice becomes a command.
class CMenuBar : public CWnd
{
public:
    CMenuBar(CDialog* dialog, const SControlTemplate& t, SMenuTemplate menu);
    void draw(VSTGUI::CDrawContext* context) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    SMenuTemplate& GetMenu() { return m_menu; }
    // Opens popup index as a click on its title does; returns the command chosen (0 for none).
    int OpenPopup(int index);
    VSTGUI::CRect GetTitleRect(int index) const;

private:
    SMenuTemplate m_menu;
};

// ---- Dialogs ----

class CDialog
{
public:
    explicit CDialog(int templateId);
    virtual ~CDialog();
    CDialog(const CDialog&) = delete;
    CDialog& operator=(const CDialog&) = delete;

    // Opens the window modeless; false when the template is unknown or no window can be made.
    bool Create(CDialog* parent = nullptr);
    // Opens the window and runs a loop of its own until EndDialog; returns the result, -1 when no
    // window could be made.
    int DoModal(CDialog* parent = nullptr);
    void EndDialog(int result);
    bool IsModalRunning() const { return m_modalRunning; }
    void DestroyWindow();
    bool IsWindowOpen() const { return m_frame != nullptr; }

    // ---- Controls ----
    CWnd* GetDlgItem(int id) const;
    template <class T> T* GetItem(int id) const { return dynamic_cast<T*>(GetDlgItem(id)); }
    void SetDlgItemText(int id, const std::string& text);
    std::string GetDlgItemText(int id) const;
    void CheckDlgButton(int id, int check);
    int IsDlgButtonChecked(int id) const;
    void EnableDlgItem(int id, bool enable);
    CStatusBar* CreateStatusBar(int id, const std::vector<int>& widths);
    CStatusBar* GetStatusBar() const { return m_statusBar; }
    CMenuBar* GetMenuBar() const { return m_menuBar; }
    // Adds a control of the program's own (the editor's host view) at a place of the client area.
    void AddView(VSTGUI::CView* view);
    // Checks a radio button and clears the others of its group (template order, from a GROUPSTART).
    void CheckRadioInGroup(CButton* radio);
    // A control's handler threw: the application is told and the program goes on.
    void ReportHandlerException();

    // ---- Window ----
    const std::string& GetCaption() const { return m_caption; }
    void SetWindowText(const std::string& text);
    // Client size, the menu bar included and the status bar included.
    VSTGUI::CPoint GetClientSize() const;
    void SetClientSize(int width, int height);
    // Pixels the menu bar takes above the template's controls.
    int GetMenuBarHeight() const { return m_menuBar ? kMenuBarHeight : 0; }
    // The bottom of the template's controls in client coordinates.
    int GetControlRowBottom() const;
    VSTGUI::CFrame* GetFrame() const { return m_frame; }
    VSTGUI::COffscreenPlatformFrame* GetOffscreenFrame() const;
    // Renders the offscreen window and writes it as a PNG.
    bool WritePNG(const std::string& path) const;
    void Invalidate();

    // ---- Timers ----
    void SetTimer(int id, uint32_t ms);
    void KillTimer(int id);
    bool HasTimer(int id) const { return m_timers.count(id) != 0; }
    // Runs a timer's handler as its period would (tests).
    void FireTimer(int id) { OnTimer(id); }

    // ---- What the dialog answers ----
    virtual bool OnInitDialog() { return true; }
    virtual void OnOK() { EndDialog(IDOK); }
    virtual void OnCancel() { EndDialog(IDCANCEL); }
    // A control's notification or a menu command; true when handled.
    virtual bool OnCommand(int id, int code);
    // The up-down control asks to move by delta; false lets it move.
    virtual bool OnSpinDelta(int id, int position, int delta);
    virtual void OnTimer(int id) { (void)id; }
    // The window manager's close box.
    virtual void OnClose() { OnCancel(); }
    // Keys the controls leave: Return is OK, Escape is Cancel; true when used.
    virtual bool OnKeyDown(const VSTGUI::VstKeyCode& key);

    // ---- Process-wide ----
    // Tests: every dialog opens offscreen.
    static void SetOffscreen(bool offscreen);
    static bool IsOffscreen();
    // Tests: called with each modal dialog once its window is up; it should end the dialog.
    static void SetModalHook(std::function<void(CDialog&)> hook);
    // The running modal dialog, else the last window opened; null when none is open.
    static CDialog* GetTopWindow();

    static constexpr int kMenuBarHeight = 24;

protected:
    // A caption in place of the template's, for windows whose title depends on their use.
    void SetOpenCaption(const std::string& caption) { m_openCaption = caption; }
    int m_templateId;

private:
    class CDialogFrame;
    bool OpenWindow(CDialog* parent);
    void BuildControls(const SDialogTemplate& t);

    std::string m_caption;
    std::string m_openCaption;
    VSTGUI::CFrame* m_frame {nullptr};
    std::map<int, CWnd*> m_controls;
    std::vector<CWnd*> m_order;
    CStatusBar* m_statusBar {nullptr};
    CMenuBar* m_menuBar {nullptr};
    int m_templateWidth {0};
    int m_templateHeight {0};
    std::map<int, std::unique_ptr<VSTGUI::CVSTGUITimer>> m_timers;
    // Killed timers wait here: a timer may be killed from its own handler.
    std::vector<std::unique_ptr<VSTGUI::CVSTGUITimer>> m_deadTimers;
    VSTGUI::IPlatformFrameConfig m_config;
    bool m_modalRunning {false};
    bool m_ended {false};
    int m_result {0};
};

// Runs a task at the run loop's next turn (work that would take down the window whose event is being handled).
void PostTask(std::function<void()> task);

// The application: one per process; runs the run loop until the main window asks it to quit.
class CWinApp
{
public:
    CWinApp();
    virtual ~CWinApp();
    virtual bool InitInstance() { return true; }
    virtual int ExitInstance() { return 0; }
    // Runs the loop; returns the exit code.
    virtual int Run();
    // An exception thrown by a window's handler; the default swallows it.
    virtual int ProcessWndProcException() { return 0; }
    CDialog* m_pMainWnd {nullptr};

    static CWinApp* GetApp();
    // Ends Run at its next turn.
    static void PostQuit();
};

} // namespace mfc
