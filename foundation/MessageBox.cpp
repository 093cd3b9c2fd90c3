/*
 * Shows message boxes through an installed handler, or logs them and answers by itself when there
 * is none. ShowMessageBox shortens the text, copies the handler and its context under
 * s_handlerLock and calls the handler with the lock released. Without a handler, OK-only boxes
 * also go into s_unseen, from which TakeUnseenMessage hands them out oldest first. The handler
 * pair and the notice list have separate locks, and no function here holds both.
 */
#include "foundation/MessageBox.h"
#include "foundation/Log.h"
#include "foundation/RegistrationHooks.h"

#include <cstring>
#include <deque>
#include <mutex>
#include <string>

namespace
{
std::mutex s_handlerLock;
MessageBoxHandler s_handler = nullptr;
void* s_context = nullptr;

// Notices nobody saw yet (no handler): an open editor shows them in its window. Bounded, so a
// lower layer repeating an error while no window is open keeps only the newest few.
constexpr size_t kMaxUnseenNotices = 8;
// Owns a copy of the text, because ShowMessageBox builds it in a stack buffer. The title is not
// kept.
struct SUnseenNotice
{
    std::string text;
    int icon;
};
std::mutex s_unseenLock;
std::deque<SUnseenNotice> s_unseen;
} // namespace

// Removes the notice it returns, so each one is handed out once; text and icon stay untouched when
// the result is false.
bool TakeUnseenMessage(std::string& text, int& icon)
{
    std::lock_guard<std::mutex> guard(s_unseenLock);
    if (s_unseen.empty())
        return false;
    text = std::move(s_unseen.front().text);
    icon = s_unseen.front().icon;
    s_unseen.pop_front();
    return true;
}

// Handler and context change under one lock, so a box never pairs one with the other's
// predecessor. A box already under way keeps the pair it copied, so the old context must outlive
// it.
void SetMessageBoxHandler(MessageBoxHandler handler, void* context)
{
    std::lock_guard<std::mutex> guard(s_handlerLock);
    s_handler = handler;
    s_context = context;
    NoteRegistrationHook(kHookMessageBoxHandler, handler != nullptr);
}

// The low four bits choose the row, bits 8 to 11 the button. 0x103 is row 3, button 1: No. Short
// sets repeat their last button, and a button number above 2 falls back to the first.
int GetMessageBoxDefaultResult(int type)
{
    static const int buttons[7][3] = {
        {kMessageBoxResultOk, kMessageBoxResultOk, kMessageBoxResultOk},
        {kMessageBoxResultOk, kMessageBoxResultCancel, kMessageBoxResultCancel},
        {kMessageBoxResultAbort, kMessageBoxResultRetry, kMessageBoxResultIgnore},
        {kMessageBoxResultYes, kMessageBoxResultNo, kMessageBoxResultCancel},
        {kMessageBoxResultYes, kMessageBoxResultNo, kMessageBoxResultNo},
        {kMessageBoxResultRetry, kMessageBoxResultCancel, kMessageBoxResultCancel},
        {kMessageBoxResultCancel, kMessageBoxResultTryAgain, kMessageBoxResultContinue},
    };
    int set = type & 0xF;
    if (set > 6)
        return kMessageBoxResultOk;
    int index = (type >> 8) & 0xF;
    if (index > 2)
        index = 0;
    return buttons[set][index];
}

// Ignores the default-button bits: a plain Yes/No box has Yes as its default but is refused with
// No.
int GetMessageBoxRefusalResult(int type)
{
    switch (type & 0xF)
    {
    case kMessageBoxOkCancel:
    case kMessageBoxYesNoCancel:
    case kMessageBoxRetryCancel:
    case kMessageBoxCancelTryContinue: return kMessageBoxResultCancel;
    case kMessageBoxAbortRetryIgnore: return kMessageBoxResultAbort;
    case kMessageBoxYesNo: return kMessageBoxResultNo;
    default: return kMessageBoxResultOk;
    }
}

bool HasMessageBoxHandler()
{
    std::lock_guard<std::mutex> guard(s_handlerLock);
    return s_handler != nullptr;
}

int ShowMessageBox(void* parent, const char* title, const char* text, int type, int icon)
{
    if (!text || !*text)
        return 1;
    char cut[256];
    strncpy(cut, text, 255);
    cut[255] = 0;
    // Do not leave half of a UTF-8 character at the cut.
    size_t n = strlen(cut);
    if (n == 255 && (static_cast<unsigned char>(text[255]) & 0xC0) == 0x80)
        while (n > 0 && (static_cast<unsigned char>(cut[n - 1]) & 0xC0) == 0x80)
            cut[--n] = 0;
    if (n > 0 && n < 256 && static_cast<unsigned char>(cut[n - 1]) >= 0xC0)
        cut[--n] = 0;
    MessageBoxHandler handler;
    void* context;
    {
        std::lock_guard<std::mutex> guard(s_handlerLock);
        handler = s_handler;
        context = s_context;
    }
    // The request points at the local buffer and the caller's title, so a handler must copy
    // whatever it needs after returning.
    SMessageBoxRequest request{parent, title ? title : "", cut, type, icon, parent == nullptr};
    if (handler)
        return handler(request, context);
    int level = icon == kMessageBoxIconError ? LOG_ERROR : LOG_NORMAL;
    LogText("Message box: ", level);
    LogText(request.title, level);
    LogText(": ", level);
    LogLine(cut, level);
    // Only plain notices are kept for later; a question is answered right now, so a later reply
    // would reach nobody.
    if ((type & 0xF) == kMessageBoxOk)
    {
        std::lock_guard<std::mutex> guard(s_unseenLock);
        if (s_unseen.size() >= kMaxUnseenNotices)
            s_unseen.pop_front();
        s_unseen.push_back({cut, icon});
    }
    return GetMessageBoxRefusalResult(type);
}
