/*
 * Keeps a table from numeric handles to views, so that a download finishing on a worker thread can
 * ask for a redraw without holding a view pointer. RegisterView hands out a handle,
 * OnPictureDownloaded looks it up and posts it on the entry's ring, and HandleRingMessage turns
 * the posted handle back into a view and invalidates it. One mutex guards the table and the handle
 * counter. A handle withdrawn between post and redraw is simply not found.
 */
#include "gui/browser/ViewHandles.h"

#include <cstring>
#include <mutex>
#include <unordered_map>

#include "content/WebService.h"
#include "engine/MidiSynthEngine.h"
#include "foundation/MessageQueue.h"

namespace browserviews
{
namespace
{
struct SEntry
{
    VSTGUI::CView* view;
    CMessageQueue* ring;
};

// The worker posts under the same lock as the GUI thread withdraws: a view is never posted for
// after its destructor has left WithdrawView, and its ring (the editor's) outlives its views.
std::mutex& Lock()
{
    static std::mutex lock;
    return lock;
}

std::unordered_map<uint32_t, SEntry>& Entries()
{
    static std::unordered_map<uint32_t, SEntry> entries;
    return entries;
}

uint32_t g_next = 0;
}  // namespace

uint32_t RegisterView(VSTGUI::CView* view, CMessageQueue* ring)
{
    if (!view || !ring)
        return 0;
    std::lock_guard<std::mutex> hold(Lock());
    uint32_t handle = ++g_next;
    // Handles stay within 1 to 0x7FFFFFFF: 0 is kept for "no view", and the value survives the
    // trip through int32_t in the ring message. The handle after 0x7FFFFFFF is 1.
    if (handle == 0 || handle > 0x7FFFFFFF)
        handle = g_next = 1;
    Entries()[handle] = SEntry {view, ring};
    return handle;
}

void WithdrawView(uint32_t handle)
{
    if (!handle)
        return;
    std::lock_guard<std::mutex> hold(Lock());
    Entries().erase(handle);
}

void WithdrawRing(CMessageQueue* ring)
{
    std::lock_guard<std::mutex> hold(Lock());
    for (auto it = Entries().begin(); it != Entries().end();)
        it = it->second.ring == ring ? Entries().erase(it) : std::next(it);
}

VSTGUI::CView* FindView(uint32_t handle)
{
    std::lock_guard<std::mutex> hold(Lock());
    auto it = Entries().find(handle);
    return it == Entries().end() ? nullptr : it->second.view;
}

void OnPictureDownloaded(void* argument)
{
    const auto handle = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(argument));
    CWebService* client = GetWebService();
    if (!client || client->GetTransferState() != kTransferPlaced)
        return;
    std::lock_guard<std::mutex> hold(Lock());
    auto it = Entries().find(handle);
    if (it != Entries().end())
        it->second.ring->PostValuePair(kRedrawViewMarker, int32_t(handle));
}

bool HandleRingMessage(const SQueueMessage& message)
{
    if (message.type != kMsgNotice24)
        return false;
    SValuePairPayload pair;
    std::memcpy(&pair, message.payload, sizeof(pair));
    if (pair.first != kRedrawViewMarker)
        return false;
    // The marker alone makes the message ours, so it counts as handled even when the view is gone.
    if (VSTGUI::CView* view = FindView(uint32_t(pair.second)))
        view->invalid();
    return true;
}

int GetLiveViewCount()
{
    std::lock_guard<std::mutex> hold(Lock());
    return int(Entries().size());
}
}  // namespace browserviews
