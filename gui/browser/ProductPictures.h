// The picture files of the catalogue's news items and products: shipped with the content
// ("Resources") or downloaded once into the "Downloads" folder, each in its "News" or "Products"
// sub-folder. A product code from the downloaded catalogue names the file, so only a plain file
// name (no separators, no "." or "..") gets a picture or a download.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/vstgui/vstgui.h"

namespace productpictures
{
// The files tried, in order: the shipped one, then the downloaded one (for a product also both
// with the code in lower case). Empty for a code that is not a plain file name.
std::vector<std::string> NewsPictureFiles(int id);
std::vector<std::string> ProductPictureFiles(const char* code);
// Where a download goes (the code unchanged); empty when the code is not a plain file name.
std::string NewsDownloadTarget(int id);
std::string ProductDownloadTarget(const char* code);

// Pixels a catalogue picture may declare: the files come from the network, and a small PNG can
// declare gigabytes of pixels.
constexpr int64_t kMaxPicturePixels = int64_t(4) << 20;
// The first of the files that exists and reads as a PNG of at most kMaxPicturePixels, at that scale
// factor; null when none does (an unreadable file is no picture). The caller owns the reference.
VSTGUI::CBitmap* LoadPicture(const std::vector<std::string>& files, double scaleFactor);
// Sizes and times of those of the files that exist, folded into one number (0: none exists), so a
// failed picture is tried again only when a file changed.
uint64_t FilesSignature(const std::vector<std::string>& files);
// The picture drawn once into a bitmap of that size (logical units at the scale factor).
VSTGUI::CBitmap* RenderPicture(VSTGUI::CBitmap* picture, VSTGUI::CFrame* frame, double width, double height,
                               double scaleFactor);

// Queues the download of a picture for the view behind the handle (its redraw follows through
// the editor's ring); false when the client refuses it or there is nothing to fetch.
bool QueuePictureDownload(const char* link, const std::string& target, uint32_t viewHandle);
// True while the web-service client has jobs queued or running: a picture waits then.
bool TransfersPending();

// Tests place the two folders themselves (empty texts: the engine's folders again).
void SetPictureFoldersForTests(const char* shipped, const char* downloads);
}  // namespace productpictures
