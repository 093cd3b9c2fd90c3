// The dialog-control helpers through which the program reaches its dialogs' controls.
#pragma once
#include "hosts/standalone/Mfc.h"

// The control of that id, null when the dialog has none.
mfc::CWnd* GetDialogItem(mfc::CDialog* dialog, int id);
// Gives the control the keyboard focus; true.
bool SetFocusTo(mfc::CWnd* window);
// Sets the control's text; true when the control took it.
bool SetDialogText(mfc::CWnd* window, const char* text);
// Copies the control's text into out (size bytes with the terminating zero); false when it does not fit
// (out then holds nothing) or there is no control.
bool GetDialogText(mfc::CWnd* window, char* out, int size);
// Ends a modal dialog with the result 0; false when the dialog is not running modally.
bool CloseDialog(mfc::CDialog* dialog);
