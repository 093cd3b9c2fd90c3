// The editor's message boxes. The standalone program shows them in a window of its own and waits;
// inside a host nobody may hold the host's GUI thread, so the box is drawn in the editor's window
// and its answer continues the command later.
#include <cstdio>
#include <string>

#include "foundation/Log.h"
#include "foundation/MessageBox.h"
#include "foundation/Platform.h"
#include "foundation/Text.h"
#include "gui/framework/MessageBoxView.h"
#include "gui/root/Velmora2Frame.h"
#include "gui/root/Velmora3Editor.h"
#include "gui/skins/Skin.h"

using namespace VSTGUI;

namespace
{
void LogBox(const char* what, const char* text)
{
    LogText(what, LOG_NORMAL);
    LogLine(text, LOG_NORMAL);
}
}  // namespace

int CVelmora3Editor::ShowMessage(const char* text, int buttons, int icon)
{
    if (!text || !text[0])
        return 1;
    char cut[256];
    StrCopy(cut, text, 255);
    if (HasMessageBoxHandler() || !m_rootFrame)
        return ShowMessageBox(m_nativeWindow, GetProductCaption(), cut, buttons, icon);
    if ((buttons & 0x0F) == kMessageBoxOk)
    {
        AskMessage(cut, buttons, icon, nullptr);
        return kMessageBoxResultOk;
    }
    LogBox("Plugin editor refused a question it could not wait for: ", cut);
    return GetMessageBoxRefusalResult(buttons);
}

void CVelmora3Editor::AskMessage(const char* text, int buttons, int icon, std::function<void(int)> answered)
{
    if (!text || !text[0])
    {
        if (answered)
            answered(1);
        return;
    }
    if (HasMessageBoxHandler() || !m_rootFrame)
    {
        // The standalone's box waits for its answer; without a window nobody is asked.
        const int answer = ShowMessage(text, buttons, icon);
        if (answered)
            answered(answer);
        return;
    }
    SWaitingMessage message;
    message.text.assign(text, 0, 255);
    message.buttons = buttons;
    message.icon = icon;
    message.answered = std::move(answered);
    LogBox("Plugin editor show message box: ", message.text.c_str());
    m_messages.push_back(std::move(message));
    ShowNextMessage();
}

void CVelmora3Editor::ShowNextMessage()
{
    // A skin reload took the box out of the window with every view: it comes back in the new one.
    if (m_messageView && !m_messageView->isAttached() && !m_messageView->IsAnswered())
    {
        m_messageView->forget();
        m_messageView = nullptr;
        m_parkedModal = nullptr;
    }
    if (m_messageView || m_messages.empty() || !m_rootFrame)
        return;
    const SWaitingMessage& next = m_messages.front();
    const float scale = m_skin && m_skin->GetScalePercent() > 0 ? float(m_skin->GetScalePercent()) / 100.0f : 1.0f;
    const CRect whole(0, 0, m_rootFrame->getWidth(), m_rootFrame->getHeight());
    const uint64_t serial = ++m_messageSerial;
    auto* view = new CMessageBoxView(whole, scale, GetProductCaption(), next.text.c_str(), next.buttons, next.icon,
                                     [this, serial](int answer) {
                                         // Pressed inside the box's own event: the box goes afterwards.
                                         PostGuiJob([this, serial, answer] { FinishMessage(serial, answer); });
                                     });
    // Ours and the frame's: the frame lets a modal view go without forgetting it.
    view->remember();
    m_messageView = view;
    m_rootFrame->setFocusView(nullptr);
    ClearHover();
    m_parkedModal = m_rootFrame->exchangeModalView(view);
    m_rootFrame->setFocusView(view);
    view->invalid();
}

CView* CVelmora3Editor::MessageBoxAsView() const
{
    return m_messageView;
}

void CVelmora3Editor::RemoveMessageView()
{
    CMessageBoxView* view = m_messageView;
    if (!view)
        return;
    m_messageView = nullptr;
    if (m_rootFrame && view->isAttached())
    {
        if (m_rootFrame->getFocusView() == view)
            m_rootFrame->setFocusView(nullptr);
        if (m_rootFrame->getModalView() == view)
            m_rootFrame->exchangeModalView(m_parkedModal);
        m_rootFrame->removeView(view, true);
        m_rootFrame->invalid();
    }
    m_parkedModal = nullptr;
    view->forget();
}

void CVelmora3Editor::FinishMessage(uint64_t serial, int answer)
{
    if (serial != m_messageSerial || !m_messageView || m_messages.empty())
        return;
    RemoveMessageView();
    std::function<void(int)> answered = std::move(m_messages.front().answered);
    m_messages.pop_front();
    char line[64];
    std::snprintf(line, sizeof(line), "Plugin editor message box answered: %d", answer);
    LogLine(line, LOG_NORMAL);
    if (answered)
        answered(answer);
    ShowNextMessage();
}
