// Views that wait for a picture download. The web-service worker's completion callback names a
// view by a handle, never by its address: it posts the handle on the editor's ring while the view
// still holds it, a view withdraws its handle when it is destroyed, and the idle pass redraws the
// views whose handles are still live. A download that ends after its editor closed finds nothing.
#pragma once
#include <cstdint>

#include "platform/vstgui/vstgui.h"

class CMessageQueue;
struct SQueueMessage;

namespace browserviews
{
// First value of the ring's value-pair message that carries a view handle.
constexpr int32_t kRedrawViewMarker = 0x56574452;

// A new handle for the view and the ring its redraws go to (0 when there is no ring).
uint32_t RegisterView(VSTGUI::CView* view, CMessageQueue* ring);
// After this the handle names nothing; a callback running at the same time has posted or not.
void WithdrawView(uint32_t handle);
// Every handle whose redraws go to the ring (its editor is going, whatever views remain).
void WithdrawRing(CMessageQueue* ring);
// The live view of a handle, on the GUI thread; null when withdrawn.
VSTGUI::CView* FindView(uint32_t handle);
// The download's completion callback (argument: the handle): on a download in place (the
// client's state 5) posts the handle on the view's ring.
void OnPictureDownloaded(void* argument);
// The idle pass's part: true when the message carried a view handle (the view, when live, is
// redrawn).
bool HandleRingMessage(const SQueueMessage& message);
// Live handles (tests).
int GetLiveViewCount();
}  // namespace browserviews
