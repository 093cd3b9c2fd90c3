/*
 * Shows message box requests as modal dialogs and returns the code of the chosen button.
 * InstallStandaloneMessageBoxes records the window thread and registers ShowStandaloneMessageBox,
 * which opens a dialog for requests from that thread and logs those from others. The constructor
 * picks the buttons, OnInitDialog lays out text and buttons, and the handlers store the answer in
 * m_answer before ending the dialog. The modal result tells only whether a window could be opened;
 * the answer itself comes from GetAnswer.
 */
#include "hosts/standalone/MessageBoxDialog.h"

#include <thread>

#include "foundation/Log.h"

using namespace mfc;

namespace
{
constexpr size_t kLineWidth = 60;
// Holds no thread's id until installation, so a request made before that would take the logging
// path.
std::thread::id g_windowThread;
}

CMessageBoxDialog::CMessageBoxDialog(const SMessageBoxRequest& request)
    : CDialog(IDD), m_text(request.text ? request.text : ""), m_type(request.type)
{
    SetOpenCaption(request.title && *request.title ? request.title : "Velmora");
    // The low four bits select the button set, and unknown values get a lone OK.
    switch (request.type & 0x0F)
    {
    case kMessageBoxOkCancel:
        m_buttons = {{"OK", kMessageBoxResultOk}, {"Cancel", kMessageBoxResultCancel}};
        break;
    case kMessageBoxAbortRetryIgnore:
        m_buttons = {{"Abort", kMessageBoxResultAbort}, {"Retry", kMessageBoxResultRetry},
                     {"Ignore", kMessageBoxResultIgnore}};
        break;
    case kMessageBoxYesNoCancel:
        m_buttons = {{"Yes", kMessageBoxResultYes}, {"No", kMessageBoxResultNo}, {"Cancel", kMessageBoxResultCancel}};
        break;
    case kMessageBoxYesNo:
        m_buttons = {{"Yes", kMessageBoxResultYes}, {"No", kMessageBoxResultNo}};
        break;
    case kMessageBoxRetryCancel:
        m_buttons = {{"Retry", kMessageBoxResultRetry}, {"Cancel", kMessageBoxResultCancel}};
        break;
    case kMessageBoxCancelTryContinue:
        m_buttons = {{"Cancel", kMessageBoxResultCancel}, {"Try Again", kMessageBoxResultTryAgain},
                     {"Continue", kMessageBoxResultContinue}};
        break;
    default:
        m_buttons = {{"OK", kMessageBoxResultOk}};
        break;
    }
    m_answer = GetMessageBoxDefaultResult(request.type);
}

std::vector<std::string> CMessageBoxDialog::WrapText(const std::string& text, size_t width)
{
    std::vector<std::string> lines;
    std::string line, word;
    // Moves the collected word into the line, breaking first if it would not fit: at width 10,
    // "hello" and "world" need 5 + 1 + 5 = 11, so "world" starts a new line. A word longer than
    // the width is not split. Sizes are in bytes, so multi-byte characters wrap earlier.
    auto flushWord = [&] {
        if (word.empty())
            return;
        if (!line.empty() && line.size() + 1 + word.size() > width)
        {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        word.clear();
    };
    for (char c : text)
    {
        if (c == '\n')
        {
            // The pending word belongs to the line that ends here, so it goes in first. Two
            // newlines in a row give an empty line.
            flushWord();
            lines.push_back(line);
            line.clear();
        }
        else if (c == ' ' || c == '\t' || c == '\r')
            flushWord();
        else
            word += c;
    }
    flushWord();
    if (!line.empty())
        lines.push_back(line);
    // What does not fit stays in the last line, which the control cuts where it must.
    while (lines.size() > kLineCount)
    {
        // Six lines become four: the fifth is joined to the fourth and removed, then the sixth
        // likewise.
        lines[kLineCount - 1] += " " + lines[kLineCount];
        lines.erase(lines.begin() + kLineCount);
    }
    return lines;
}

bool CMessageBoxDialog::OnInitDialog()
{
    const std::vector<std::string> lines = WrapText(m_text, kLineWidth);
    for (int i = 0; i < kLineCount; ++i)
        SetDlgItemText(kFirstLine + i, i < static_cast<int>(lines.size()) ? lines[size_t(i)] : std::string());
    // The buttons fill the slots from the right.
    const int first = kButtonCount - static_cast<int>(m_buttons.size());
    for (int slot = 0; slot < kButtonCount; ++slot)
    {
        CWnd* w = GetDlgItem(kFirstButton + slot);
        if (!w)
            continue;
        const bool used = slot >= first;
        w->ShowWindow(used);
        w->EnableWindow(used);
        if (used)
            w->SetWindowText(m_buttons[size_t(slot - first)].text);
    }
    return true;
}

bool CMessageBoxDialog::OnCommand(int id, int code)
{
    const int slot = id - kFirstButton;
    // Must match the layout in OnInitDialog, or a click would return another button's result.
    const int first = kButtonCount - static_cast<int>(m_buttons.size());
    if (slot >= first && slot < kButtonCount)
    {
        m_answer = m_buttons[size_t(slot - first)].result;
        EndDialog(IDOK);
        return true;
    }
    return CDialog::OnCommand(id, code);
}

void CMessageBoxDialog::OnOK()
{
    m_answer = GetMessageBoxDefaultResult(m_type);
    EndDialog(IDOK);
}

void CMessageBoxDialog::OnCancel()
{
    m_answer = GetMessageBoxDefaultResult(m_type);
    // A set without Cancel, such as Yes and No, keeps the default answer.
    for (const SButton& b : m_buttons)
        if (b.result == kMessageBoxResultCancel)
            m_answer = kMessageBoxResultCancel;
    EndDialog(IDCANCEL);
}

int ShowStandaloneMessageBox(const SMessageBoxRequest& request, void*)
{
    // Windows belong to the thread that runs the window loop; a box asked for elsewhere is logged.
    if (std::this_thread::get_id() != g_windowThread)
    {
        LogText("Message box: ", LOG_NORMAL);
        LogText(request.title ? request.title : "", LOG_NORMAL);
        LogText(": ", LOG_NORMAL);
        LogLine(request.text ? request.text : "", LOG_NORMAL);
        return GetMessageBoxDefaultResult(request.type);
    }
    CMessageBoxDialog box(request);
    // Owned by the window that is up front, so that it stays above it.
    if (box.DoModal(CDialog::GetTopWindow()) < 0)
        return GetMessageBoxDefaultResult(request.type);
    return box.GetAnswer();
}

void InstallStandaloneMessageBoxes()
{
    // Call this on the thread that runs the window loop. The id is set before the handler, so the
    // first request already has it to compare with.
    g_windowThread = std::this_thread::get_id();
    SetMessageBoxHandler(&ShowStandaloneMessageBox, nullptr);
}
