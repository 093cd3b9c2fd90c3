// Message boxes go through one process-wide handler that the standalone program installs.
// Without a handler (inside a host) a box is logged and nobody sees it: a question then answers
// with its refusing button, so nothing is deleted, replaced or sent out unasked.
#pragma once
#include <string>

// Button sets (the low four bits of the type) and the default-button choice.
constexpr int kMessageBoxOk = 0;
constexpr int kMessageBoxOkCancel = 1;
constexpr int kMessageBoxAbortRetryIgnore = 2;
constexpr int kMessageBoxYesNoCancel = 3;
constexpr int kMessageBoxYesNo = 4;
constexpr int kMessageBoxRetryCancel = 5;
constexpr int kMessageBoxCancelTryContinue = 6;
constexpr int kMessageBoxDefaultButton2 = 0x100;
constexpr int kMessageBoxDefaultButton3 = 0x200;

// Icons.
constexpr int kMessageBoxIconError = 1;
constexpr int kMessageBoxIconQuestion = 2;
constexpr int kMessageBoxIconWarning = 3;
constexpr int kMessageBoxIconInformation = 4;

// Answers: the code of the pressed button.
constexpr int kMessageBoxResultOk = 1;
constexpr int kMessageBoxResultCancel = 2;
constexpr int kMessageBoxResultAbort = 3;
constexpr int kMessageBoxResultRetry = 4;
constexpr int kMessageBoxResultIgnore = 5;
constexpr int kMessageBoxResultYes = 6;
constexpr int kMessageBoxResultNo = 7;
constexpr int kMessageBoxResultTryAgain = 10;
constexpr int kMessageBoxResultContinue = 11;

struct SMessageBoxRequest
{
    void* parent;      // the owner window, null for none
    const char* title;
    const char* text;  // at most 255 characters
    int type;          // button set and default button
    int icon;          // 1 error, 2 question, 3 warning, 4 information
    bool topmost;      // set when there is no owner window
};

// Shows the box and returns the pressed button's code.
using MessageBoxHandler = int (*)(const SMessageBoxRequest& request, void* context);

// Installs the handler (null removes it).
void SetMessageBoxHandler(MessageBoxHandler handler, void* context);

// An empty or null text shows nothing and returns 1. The text is cut to 255 characters.
int ShowMessageBox(void* parent, const char* title, const char* text, int type, int icon);

// The box's default button (what Return presses).
int GetMessageBoxDefaultResult(int type);

// The answer of a question nobody sees, or one closed without a choice: No, Cancel or Abort
// (OK for a box with only OK).
int GetMessageBoxRefusalResult(int type);

// Whether a handler shows the boxes.
bool HasMessageBoxHandler();

// The oldest notice (a box with only OK) shown while no handler was installed, which nobody saw:
// an open editor takes them at its idle pass and shows them in its window. False when none waits.
bool TakeUnseenMessage(std::string& text, int& icon);
