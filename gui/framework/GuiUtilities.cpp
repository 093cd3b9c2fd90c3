/*
 * Gathers the stateless helpers behind mouse handling, menus, text, bitmaps and file dialogs; the
 * one value kept between calls is WheelDirection. Menu building runs from the value list through
 * BuildDropdownMenu, which makes folders with FindOrAddSubMenu and fills each in one pass. The
 * dialogs come in two forms: the Run functions block until the user answers and write into the
 * caller's storage, while the Choose functions hand the answer to a callback. Both forms configure
 * a selector first, then start it, and refuse a path that is too long rather than shorten it.
 */
#include "gui/framework/GuiUtilities.h"

#include "foundation/Hash.h"
#include "foundation/Numeric.h"
#include "foundation/Text.h"
#include "presettree/ParameterValueList.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace VSTGUI;

// Read afresh at each wheel event, so a changed setting acts from the next event on.
float WheelDirection = 1.0f;

// ---- Geometry and input

float GetPointDistance(const CPoint& a, const CPoint& b)
{
    const float dx = a.x - b.x, dy = a.y - b.y;
    return std::sqrt(dx * dx + dy * dy);
}

// The result is a hit-test distance, and -1 means no hit, so callers must test for a negative
// value before comparing it with a tolerance.
float GetDistanceToSegment(const CPoint& p, const CPoint& a, const CPoint& b)
{
    // Ordering the ends by x lets one range test serve segments drawn in either direction.
    CPoint left = a, right = b;
    if (right.x < left.x)
        std::swap(left, right);
    const float x1 = left.x, y1 = left.y, x2 = right.x, y2 = right.y;
    if (p.x < x1 || p.x > x2)
        return -1;
    // A nearly flat segment counts as horizontal at its mean height: ends at y 10 and 12 give 11,
    // so a point at y 15 is 4 away. This has to come before the vertical range test, which would
    // otherwise reject points just above or below a flat line.
    if (std::fabs(y1 - y2) <= 2)
        return std::fabs(p.y - (y1 + y2) / 2);
    if (p.y < std::min(y1, y2) || p.y > std::max(y1, y2))
        return -1;
    // The line formula has no slope for a vertical segment: the point's horizontal distance is the
    // distance to it.
    if (x2 == x1)
        return std::fabs(p.x - x1);
    const float g = (y2 - y1) / (x2 - x1);
    // Perpendicular distance to the line y = y1 + g * (x - x1). For a segment from (0, 0) to (4,
    // 4), g is 1 and the point (4, 0) gives 4 / sqrt(2), about 2.83.
    return std::fabs(y1 - g * x1 + g * p.x - p.y) / std::sqrt(g * g + 1);
}

int32_t FindNearestRect(const CPoint& p, const CRect* rects, int32_t count, float* distance, bool* rightOfCentre)
{
    // The starting value is also the search limit, and it is what distance receives when no centre
    // is nearer; rightOfCentre is then true.
    float best = 1000;
    int32_t index = -1;
    bool right = true;
    for (int32_t i = 0; rects && i < count; ++i)
    {
        const CPoint c = rects[i].getCenter();
        const float dx = c.x - p.x, dy = c.y - p.y;
        const float d = std::sqrt(dx * dx + dy * dy);
        // The strict comparison keeps the earlier rectangle on a tie. With centres at x 10 and 30
        // and the point midway at x 20, index 0 wins and right is true, because dx is -10.
        if (d < best)
        {
            best = d;
            index = i;
            right = dx < 0;
        }
    }
    if (distance)
        *distance = best;
    if (rightOfCentre)
        *rightOfCentre = right;
    return index;
}

// Both limits are inclusive: up to 500 ms apart and up to one pixel of movement. Across a counter
// wrap, 0xFFFFFF00 followed by 0x64 still gives a difference of 356 ms.
bool IsDoubleClick(uint32_t previousTime, const CPoint& previousPoint, uint32_t time, const CPoint& point)
{
    // Signed difference: the tick counter may wrap between the clicks.
    if (static_cast<int32_t>(time - previousTime) > 500)
        return false;
    return GetPointDistance(previousPoint, point) <= 1;
}

float GetWheelDirection(float distance)
{
    if (distance > 0)
        return -WheelDirection;
    if (distance < 0)
        return WheelDirection;
    return 0;
}

// The size of distance plays no part, just its sign. With WheelDirection at 1, a distance of 3
// gives direction -1, hence a step of 1 on the vertical axis and -1 on the other.
float GetWheelStep(float distance, int32_t axis)
{
    const float step = static_cast<float>(TruncToInt(GetWheelDirection(distance)));
    return axis == kMouseWheelAxisY ? -step : step;
}

// ---- Menus

namespace {

// The folder text of an item as menus use it (at most 63 characters).
std::string MenuFolder(const SValueListItem* item)
{
    // The bounded length keeps the read within 63 characters even without a terminating zero
    // there. Folder names that differ only after that point count as the same folder.
    return std::string(item->menuGroup, strnlen(item->menuGroup, 63));
}

void AddListEntry(IDropdown* menu, const SValueListItem* item, int32_t selectedIndex, int32_t tagOffset)
{
    // The tag comes from the item's value, not from its position in the list, and the selection is
    // compared with that same value: value 3 with offset 100 gets tag 103 and is checked when
    // selectedIndex is 3.
    const int32_t tag = item->value + tagOffset;
    // Testing selectedIndex for a negative first keeps -1 meaning "nothing selected", even if an
    // item had the value -1.
    if (CDropdownMenuItem* entry = menu->AddEntry(item->displayText, tag))
        entry->setChecked(selectedIndex >= 0 && tag == tagOffset + selectedIndex);
    if (item->separator)
        menu->AddSeparator();
}

} // namespace

// For "Pads\Warm" the walk finds or adds "Pads" in the dropdown, then "Warm" inside it, and
// returns "Warm"; a later "Pads\Cold" reuses the same "Pads". The split writes into path, so a
// caller that still needs the text must pass a copy. A path of back slashes alone yields null.
IDropdown* FindOrAddSubMenu(IDropdown* dropdown, char* path)
{
    if (!dropdown || !path || !*path)
        return nullptr;
    // One token per back slash plus the rest, and the closing null.
    std::vector<char*> parts(static_cast<size_t>(std::count(path, path + std::strlen(path), '\\')) + 2);
    const int count = SplitString(path, '\\', parts.data(), static_cast<int>(parts.size()));
    IDropdown* menu = dropdown;
    IDropdown* deepest = nullptr;
    for (int i = 0; i < count; ++i)
    {
        if (!parts[size_t(i)] || !*parts[size_t(i)])
            continue; // "Pads\\Warm" and a trailing back slash name no extra level
        IDropdown* sub = menu->FindSubMenu(parts[size_t(i)]);
        if (!sub)
            sub = menu->AddSubMenu(parts[size_t(i)], 0);
        // Returns the level reached so far, which is null when even the first sub-menu could not
        // be made.
        if (!sub)
            return deepest;
        menu = deepest = sub;
    }
    return deepest;
}

void BuildDropdownMenu(IDropdown* dropdown, const CParameterValueList* list, int32_t selectedIndex, const char* title,
                       int32_t tagOffset)
{
    if (!dropdown)
        return;
    // The title goes in before the list is checked, so a null list still leaves a menu with its
    // heading.
    if (title)
    {
        if (CDropdownMenuItem* entry = dropdown->AddEntry(title, -1))
            entry->setIsTitle(true);
        dropdown->AddSeparator();
    }
    if (!list)
        return;
    // Folders already filled, kept as hashes. They matter when a folder comes back after other
    // items: in the order A, B, A the last item was already added with the first, and adding the
    // folder again would double its entries.
    std::vector<uint32_t> foldersMet;
    std::string previousFolder;
    const int32_t count = list->GetItemCount();
    for (int32_t i = 0; i < count; ++i)
    {
        const SValueListItem* item = list->GetItem(i);
        if (!item)
            continue;
        const std::string folder = MenuFolder(item);
        const bool sameAsPrevious = i > 0 && folder == previousFolder;
        // Updated before any of the skips below, so it describes the item just before, including
        // one without a folder.
        previousFolder = folder;
        if (folder.empty())
        {
            AddListEntry(dropdown, item, selectedIndex, tagOffset);
            continue;
        }
        if (sameAsPrevious)
            continue; // added with the folder's first item
        const uint32_t hash = HashString(folder.c_str());
        if (std::find(foldersMet.begin(), foldersMet.end(), hash) != foldersMet.end())
            continue;
        // A writable copy, because the split cuts up its argument while folder must stay whole for
        // the comparisons in the loop below.
        std::vector<char> path(folder.begin(), folder.end());
        path.push_back(0);
        IDropdown* menu = FindOrAddSubMenu(dropdown, path.data());
        if (!menu)
            continue;
        // The whole folder at once, so its items stay together wherever they sit in the list.
        for (int32_t j = i; j < count; ++j)
        {
            const SValueListItem* other = list->GetItem(j);
            // The full folder text is compared, so items of "Pads" and of "Pads\Warm" are gathered
            // separately, each into its own level.
            if (other && other->visible && MenuFolder(other) == folder)
                AddListEntry(menu, other, selectedIndex, tagOffset);
        }
        foldersMet.push_back(hash);
    }
}

// ---- Text

std::string FitTextWithEllipsis(CDrawContext* context, const char* text, double room)
{
    std::string cut = text ? text : "";
    if (!context)
        return cut;
    // The width is rounded to the nearest pixel before the test: 50.4 fits a room of 50, 50.5 does
    // not.
    auto fits = [&](const std::string& t) { return std::floor(context->getStringWidth(t.c_str()) + 0.5) <= room; };
    if (fits(cut))
        return cut;
    static const char* const kEllipsis = "\xE2\x80\xA6";
    while (!cut.empty() && !fits(cut + kEllipsis))
    {
        // Removes one whole UTF-8 character per round: first its continuation bytes (10xxxxxx),
        // then the lead byte. For an "é" stored as C3 A9, A9 goes here and C3 below, so no broken
        // sequence is left before the ellipsis.
        while (!cut.empty() && (static_cast<unsigned char>(cut.back()) & 0xC0) == 0x80)
            cut.pop_back();
        if (!cut.empty())
            cut.pop_back();
    }
    // Avoids a gap before the ellipsis: a cut at "Warm " becomes "Warm" plus the ellipsis.
    while (!cut.empty() && cut.back() == ' ')
        cut.pop_back();
    return cut + kEllipsis;
}

// The line starts point into text itself, so the buffer must be writable and outlive their use.
// Words are measured as their closing space is met, and the line is broken in front of a word that
// would overflow. Once capacity lines exist the scan stops and the last line keeps the remaining
// text.
int32_t WrapTextLines(char* text, char** lines, int32_t capacity, CDrawContext* context, int32_t unused, float width)
{
    (void)unused;
    if (lines && capacity > 0)
        lines[0] = text;
    // Nothing to wrap or no means to measure: the text counts as one line, and it is already in
    // lines[0] if there was room for it.
    if (!text || !*text || !lines || capacity <= 0 || !context)
        return 1;
    // The width of "a" stands for a space: measuring a lone space gives too little with some fonts.
    const float spaceWidth = context->getStringWidth("a");
    // Ends the string at to for the measurement and then puts the character back, which avoids a
    // copy for each word.
    auto measure = [context](char* from, char* to) {
        const char saved = *to;
        *to = 0;
        const float w = context->getStringWidth(from);
        *to = saved;
        return w;
    };
    const size_t length = std::strlen(text);
    int32_t count = 1;
    float lineWidth = 0;
    bool lineHoldsWord = false;
    char* wordStart = text;
    auto startLine = [&](char* at) {
        lines[count++] = at;
        wordStart = at;
    };
    // The last character is never a break or a space, so the last word is never measured.
    for (size_t i = 0; i + 1 < length && count < capacity; ++i)
    {
        char* p = text + i;
        const bool crlf = p[0] == '\r' && p[1] == '\n';
        const bool escaped = p[0] == '\\' && p[1] == 'n';
        if (crlf || escaped || p[0] == '\n')
        {
            *p = 0;
            // A carriage return with line feed and the written-out back slash with n take two
            // characters, a bare line feed one. The loop adds one to i itself, so only the extra
            // character is skipped here.
            const size_t breakLength = (crlf || escaped) ? 2 : 1;
            startLine(p + breakLength);
            i += breakLength - 1;
            lineWidth = 0;
            lineHoldsWord = false;
            continue;
        }
        if (*p != ' ')
            continue;
        const float wordWidth = measure(wordStart, p);
        // With a width of 100, a line at 70 and a word of 35, the sum of 105 moves the word down
        // and the new line starts at 35. Requiring an earlier word on the line lets a word wider
        // than width stay where it is instead of leaving an empty line above it.
        if (lineHoldsWord && width < lineWidth + wordWidth && wordStart > text)
        {
            // The line ends at the space before this word; the word opens the next line.
            wordStart[-1] = 0;
            startLine(wordStart);
            lineWidth = wordWidth;
        }
        else
            lineWidth += wordWidth + spaceWidth;
        lineHoldsWord = true;
        wordStart = p + 1;
    }
    char* last = lines[count - 1];
    // The scan stops before the final character, so a single line feed there is still in the text;
    // it is cut off here rather than opening an empty line.
    if (size_t n = std::strlen(last); n > 0 && last[n - 1] == '\n')
        last[n - 1] = 0;
    return count;
}

int32_t CopyTextToClipboard(const char* text, CFrame* frame)
{
    if (!text || !frame || !frame->getPlatformFrame())
        return 0;
    return frame->getPlatformFrame()->setClipboardText(text) ? 1 : 0;
}

// ---- Bitmaps

CBitmap* CreateScaledBitmap(CBitmap* source, int32_t width, int32_t height, CFrame* frame, int32_t scaleFactor)
{
    if (!source)
        return nullptr;
    int32_t scale = scaleFactor;
    // Zero takes the source's own scale, truncated to a whole number (1.5 becomes 1), or 1 without
    // a platform bitmap. Negative factors also end up as 1 below.
    if (scale == 0)
    {
        const IPlatformBitmap* pb = source->getPlatformBitmap();
        scale = pb ? static_cast<int32_t>(pb->getScaleFactor()) : 1;
    }
    if (scale <= 0)
        scale = 1;
    auto offscreen = COffscreenContext::create(frame, static_cast<CCoord>(width), static_cast<CCoord>(height), scale);
    if (!offscreen)
        return nullptr;
    offscreen->setDrawMode(kAliasing);
    offscreen->beginDraw();
    offscreen->drawBitmapScaled(source, CRect(0, 0, static_cast<CCoord>(width), static_cast<CCoord>(height)), 1.0f);
    offscreen->endDraw();
    CBitmap* bitmap = offscreen->getBitmap();
    // The offscreen context drops its own reference when it goes out of scope. This extra one
    // keeps the bitmap alive and belongs to the caller, who must release it.
    bitmap->remember();
    return bitmap;
}

// ---- Dialogs

namespace {

// Copies a chosen path whole; a path that does not fit would name another file once cut.
bool CopyWholePath(char* out, const char* path, size_t capacity)
{
    if (!path || !*path)
        return false;
    const size_t n = std::strlen(path);
    // The terminating zero counts: with 256 bytes, a path of 255 characters fits and one of 256 is
    // refused. On refusal out is left untouched, which is why the callers clear it beforehand.
    if (n + 1 > capacity)
        return false;
    std::memcpy(out, path, n + 1);
    return true;
}

bool RunOpenDialog(CFrame* frame, const char* title, const char* initialFolder, char* outPath,
                   const char* const* extensions, const char* const* descriptions, int32_t count)
{
    // Cleared ahead of every check, so each failure or cancel below leaves an empty string and not
    // an old path.
    if (outPath)
        outPath[0] = 0;
    if (!frame || !outPath)
        return false;
    auto selector = SharedPointer<CNewFileSelector>::adopt(CNewFileSelector::create(frame, CNewFileSelector::kSelectFile));
    if (!selector)
        return false;
    // Null extensions are skipped one by one, so the array may have gaps; descriptions may be null
    // as a whole.
    for (int32_t i = 0; extensions && i < count; ++i)
        if (extensions[i])
            selector->addFileExtension(CFileExtension(descriptions ? descriptions[i] : nullptr, extensions[i]));
    if (initialFolder)
        selector->setInitialDirectory(initialFolder);
    selector->setTitle(title);
    selector->setAllowMultiFileSelection(false);
    if (!selector->runModal() || selector->getNumSelectedFiles() == 0)
        return false;
    return CopyWholePath(outPath, selector->getSelectedFile(0), kDialogPathSize);
}

} // namespace

bool RunSaveFileDialog(CFrame* frame, const char* title, const char* initialFolder, char* outPath,
                       const char* extension, const char* description, const char* defaultName)
{
    if (outPath)
        outPath[0] = 0;
    if (!frame || !outPath)
        return false;
    auto selector =
        SharedPointer<CNewFileSelector>::adopt(CNewFileSelector::create(frame, CNewFileSelector::kSelectSaveFile));
    if (!selector)
        return false;
    const char* ext = extension ? extension : "";
    selector->addFileExtension(CFileExtension(description, ext));
    if (initialFolder)
        selector->setInitialDirectory(initialFolder);
    if (defaultName && *defaultName)
        selector->setDefaultSaveName(defaultName);
    selector->setTitle(title);
    if (!selector->runModal() || selector->getNumSelectedFiles() == 0)
        return false;
    std::string path = selector->getSelectedFile(0) ? selector->getSelectedFile(0) : "";
    if (path.empty())
        return false;
    // The extension is appended unless the name already ends in it exactly; "Pad.VLPR" gets it too.
    const size_t dot = path.find_last_of('.');
    // The text after the last dot must equal the extension: with "txt", "Pad.1" becomes
    // "Pad.1.txt". A dot in a folder name does no harm, since the text after it then includes the
    // rest of the path and does not match.
    if (dot == std::string::npos || path.compare(dot + 1, std::string::npos, ext) != 0)
        path += std::string(".") + ext;
    // The length is checked after the extension is added: 250 characters plus ".txt" fit, 252 plus
    // ".txt" do not.
    return CopyWholePath(outPath, path.c_str(), kDialogPathSize);
}

bool RunOpenFileDialogWithFilters(CFrame* frame, const char* title, const char* initialFolder, char* outPath,
                                  const char* const* extensions, const char* const* descriptions, int32_t count)
{
    return RunOpenDialog(frame, title, initialFolder, outPath, extensions, descriptions, count);
}

bool RunOpenFileDialog(CFrame* frame, const char* title, const char* initialFolder, char* outPath,
                       const char* extension, const char* description)
{
    // The two parameters serve as arrays of one element. That holds because the dialog is modal
    // and RunOpenDialog returns before they go out of scope.
    return RunOpenDialog(frame, title, initialFolder, outPath, &extension, &description, extension ? 1 : 0);
}

namespace
{
// A chooser of one or more files to open, with its filter, first folder and title.
SharedPointer<CNewFileSelector> MakeOpenFilesSelector(CFrame* frame, const char* title, const char* initialFolder,
                                                      const char* extension, const char* description)
{
    auto selector = SharedPointer<CNewFileSelector>::adopt(CNewFileSelector::create(frame, CNewFileSelector::kSelectFile));
    if (!selector)
        return selector;
    if (extension)
        selector->addFileExtension(CFileExtension(description, extension));
    if (initialFolder)
        selector->setInitialDirectory(initialFolder);
    selector->setTitle(title);
    selector->setAllowMultiFileSelection(true);
    return selector;
}

// A folder chooser; titles of the folder browser are short.
SharedPointer<CNewFileSelector> MakeFolderSelector(const char* title)
{
    auto selector =
        SharedPointer<CNewFileSelector>::adopt(CNewFileSelector::create(nullptr, CNewFileSelector::kSelectDirectory));
    // Only the first 127 bytes of the title are used, and a null title becomes an empty one.
    if (selector)
        selector->setTitle(title ? std::string(title, strnlen(title, 127)).c_str() : "");
    return selector;
}
}  // namespace

bool RunOpenFilesDialog(CFrame* frame, const char* title, const char* initialFolder, std::vector<std::string>& outPaths,
                        const char* extension, const char* description)
{
    outPaths.clear();
    if (!frame)
        return false;
    auto selector = MakeOpenFilesSelector(frame, title, initialFolder, extension, description);
    if (!selector)
        return false;
    if (!selector->runModal())
        return false;
    for (uint32_t i = 0; i < selector->getNumSelectedFiles(); ++i)
    {
        const char* path = selector->getSelectedFile(i);
        // Applies the same limit as CopyWholePath, but path by path: one that is too long is
        // dropped and the others are kept. If none remains the result is false, just as for a
        // cancel.
        if (path && *path && std::strlen(path) < static_cast<size_t>(kDialogPathSize))
            outPaths.emplace_back(path);
    }
    return !outPaths.empty();
}

bool RunFolderDialog(char* outPath, const char* title, int32_t capacity)
{
    if (outPath && capacity > 0)
        outPath[0] = 0;
    if (!outPath || capacity <= 0)
        return false;
    auto selector = MakeFolderSelector(title);
    if (!selector)
        return false;
    if (!selector->runModal() || selector->getNumSelectedFiles() == 0)
        return false;
    // The limit here is the caller's capacity, not kDialogPathSize.
    return CopyWholePath(outPath, selector->getSelectedFile(0), static_cast<size_t>(capacity));
}

const void* FileDialogOwner(CFrame* frame)
{
    // The editor's address serves purely as an identity, which is why it is passed on as an
    // untyped pointer.
    return frame ? static_cast<const void*>(frame->getEditor()) : nullptr;
}

bool ChooseFolder(const void* owner, const char* title, int32_t capacity,
                  std::function<void(const std::string& path)> chosen)
{
    auto selector = MakeFolderSelector(title);
    if (!selector || capacity <= 0)
        return false;
    // The callback is moved into the lambda and capacity copied, because the answer may come after
    // this function has returned. Cancel, an empty path and one that does not fit all reach chosen
    // as an empty string.
    return selector->start(owner, [capacity, chosen = std::move(chosen)](bool ok, const std::vector<std::string>& paths) {
        const bool fits = ok && !paths.empty() && !paths[0].empty() && paths[0].size() + 1 <= size_t(capacity);
        if (chosen)
            chosen(fits ? paths[0] : std::string());
    });
}

bool ChooseFilesToOpen(const void* owner, CFrame* frame, const char* title, const char* initialFolder,
                       const char* extension, const char* description,
                       std::function<void(const std::vector<std::string>& paths)> chosen)
{
    if (!frame)
        return false;
    auto selector = MakeOpenFilesSelector(frame, title, initialFolder, extension, description);
    if (!selector)
        return false;
    // A cancel gives an empty list. Otherwise paths that are too long are left out and the rest
    // keep their order, so chosen may get fewer paths than the user picked.
    return selector->start(owner, [chosen = std::move(chosen)](bool ok, const std::vector<std::string>& paths) {
        std::vector<std::string> fitting;
        for (const std::string& path : paths)
            if (ok && !path.empty() && path.size() < static_cast<size_t>(kDialogPathSize))
                fitting.push_back(path);
        if (chosen)
            chosen(fitting);
    });
}

bool ChooseFileToOpen(const void* owner, CFrame* frame, const char* title, const char* initialFolder,
                      const char* const* extensions, const char* const* descriptions, int32_t count,
                      std::function<void(const std::string& path)> chosen)
{
    if (!frame)
        return false;
    auto selector = SharedPointer<CNewFileSelector>::adopt(CNewFileSelector::create(frame, CNewFileSelector::kSelectFile));
    if (!selector)
        return false;
    for (int32_t i = 0; extensions && i < count; ++i)
        if (extensions[i])
            selector->addFileExtension(CFileExtension(descriptions ? descriptions[i] : nullptr, extensions[i]));
    if (initialFolder)
        selector->setInitialDirectory(initialFolder);
    selector->setTitle(title);
    selector->setAllowMultiFileSelection(false);
    return selector->start(owner, [chosen = std::move(chosen)](bool ok, const std::vector<std::string>& paths) {
        // The size excludes the terminating zero, so the strict comparison allows 255 characters,
        // the same limit as in RunOpenFileDialog.
        const bool fits = ok && !paths.empty() && !paths[0].empty() && paths[0].size() < size_t(kDialogPathSize);
        if (chosen)
            chosen(fits ? paths[0] : std::string());
    });
}

bool ChooseFileToSave(const void* owner, CFrame* frame, const char* title, const char* initialFolder,
                      const char* extension, const char* description, const char* defaultName,
                      std::function<void(const std::string& path)> chosen)
{
    if (!frame)
        return false;
    auto selector =
        SharedPointer<CNewFileSelector>::adopt(CNewFileSelector::create(frame, CNewFileSelector::kSelectSaveFile));
    if (!selector)
        return false;
    // An owned copy for the lambda, since the caller's extension pointer may no longer be valid
    // when the answer arrives.
    const std::string ext = extension ? extension : "";
    selector->addFileExtension(CFileExtension(description, ext.c_str()));
    if (initialFolder)
        selector->setInitialDirectory(initialFolder);
    if (defaultName && *defaultName)
        selector->setDefaultSaveName(defaultName);
    selector->setTitle(title);
    return selector->start(owner, [ext, chosen = std::move(chosen)](bool ok, const std::vector<std::string>& paths) {
        std::string path = ok && !paths.empty() ? paths[0] : std::string();
        // A cancelled dialog must stay an empty path; adding the extension to it would report a
        // name such as ".txt" as the user's choice.
        if (!path.empty())
        {
            const size_t dot = path.find_last_of('.');
            if (dot == std::string::npos || path.compare(dot + 1, std::string::npos, ext) != 0)
                path += "." + ext;
        }
        // Tested after the extension is added, so the limit holds for the final name, and a path
        // that outgrows it is reported like a cancel.
        if (path.size() >= size_t(kDialogPathSize))
            path.clear();
        if (chosen)
            chosen(path);
    });
}
