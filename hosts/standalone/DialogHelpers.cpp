/*
 * Small wrappers over dialogs and their controls that take null pointers and, apart from
 * SetFocusTo, report failure in their result.
 */
#include "hosts/standalone/DialogHelpers.h"

#include <cstring>

mfc::CWnd* GetDialogItem(mfc::CDialog* dialog, int id)
{
    return dialog ? dialog->GetDlgItem(id) : nullptr;
}

bool SetFocusTo(mfc::CWnd* window)
{
    if (window)
        window->SetFocus();
    return true;
}

bool SetDialogText(mfc::CWnd* window, const char* text)
{
    if (!window || !window->AcceptsText())
        return false;
    // A null text clears the control.
    window->SetWindowText(text ? text : "");
    return true;
}

bool GetDialogText(mfc::CWnd* window, char* out, int size)
{
    if (!out || size <= 0)
        return false;
    // Emptied before the checks below, so a failed call leaves an empty string.
    out[0] = '\0';
    if (!window)
        return false;
    const std::string text = window->GetWindowText();
    // With size 64, a text of 63 bytes fits and one of 64 is refused.
    const long long length = static_cast<long long>(text.size());
    // The text and its terminating zero must fit.
    if (length < 0 || length >= size)
        return false;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

bool CloseDialog(mfc::CDialog* dialog)
{
    if (!dialog || !dialog->IsModalRunning())
        return false;
    dialog->EndDialog(0);
    return true;
}
