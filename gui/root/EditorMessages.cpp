// The editor's message boxes. The standalone program shows them in a window of its own and waits;
// inside a host nobody may hold the host's GUI thread, so the box is drawn in the editor's window
// and its answer continues the command later.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "content/WebService.h"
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

// How long a worker waits for a person's answer before it takes No.
constexpr auto kWorkerQuestionLimit = std::chrono::minutes(5);
// How often the waiting worker looks whether it should give up.
constexpr auto kWorkerQuestionCheck = std::chrono::milliseconds(20);

// The answer a worker waits for: given once, by the box or as the refusal.
struct SWorkerAnswer
{
    std::mutex lock;
    std::condition_variable given;
    int answer = 0;
    bool settled = false;
    std::atomic<bool> withdrawn {false};

    void Give(int value)
    {
        std::lock_guard<std::mutex> hold(lock);
        if (settled)
            return;
        answer = value;
        settled = true;
        given.notify_all();
    }
    bool IsSettled()
    {
        std::lock_guard<std::mutex> hold(lock);
        return settled;
    }
};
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

int CVelmora3Editor::AskFromWorker(const char* text, int buttons, int icon)
{
    const int refusal = GetMessageBoxRefusalResult(buttons);
    if (!text || !text[0] || !m_windowOpen.load(std::memory_order_acquire))
        return refusal;
    auto answer = std::make_shared<SWorkerAnswer>();
    // The question dropped unanswered (the window closed, the editor went) is a No.
    std::shared_ptr<void> unanswered(nullptr, [answer, refusal](void*) { answer->Give(refusal); });
    std::shared_ptr<const std::atomic<bool>> withdrawn(answer, &answer->withdrawn);
    PostGuiJob([this, answer, unanswered, withdrawn, said = std::string(text), buttons, icon] {
        if (answer->IsSettled())
            return;
        const size_t before = m_messages.size();
        AskMessage(said.c_str(), buttons, icon, [answer, unanswered](int given) { answer->Give(given); });
        if (m_messages.size() > before)
            m_messages.back().withdrawn = withdrawn;
    });
    unanswered.reset();
    const auto deadline = std::chrono::steady_clock::now() + kWorkerQuestionLimit;
    std::unique_lock<std::mutex> hold(answer->lock);
    while (!answer->settled)
    {
        answer->given.wait_for(hold, kWorkerQuestionCheck);
        if (answer->settled)
            break;
        if (CWebService::IsRunningJobCancelled() || !m_windowOpen.load(std::memory_order_acquire) ||
            std::chrono::steady_clock::now() >= deadline)
        {
            LogBox("Plugin editor took No for a question nobody answered: ", text);
            answer->answer = refusal;
            answer->settled = true;
            answer->withdrawn = true;
        }
    }
    return answer->answer;
}

void CVelmora3Editor::DropWithdrawnMessages()
{
    bool dropped = false;
    for (auto it = m_messages.begin(); it != m_messages.end();)
    {
        if (!it->withdrawn || !it->withdrawn->load())
        {
            ++it;
            continue;
        }
        // The front one is the box shown.
        if (it == m_messages.begin())
            RemoveMessageView();
        it = m_messages.erase(it);
        dropped = true;
    }
    if (dropped)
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
