// Small helpers that views, controls and the editor root share: hit-test geometry, double-click and
// wheel rules, dropdown menus with nested folders from a value list, text wrapping, the clipboard,
// scaled bitmap copies and the file and folder dialogs.
#pragma once
#include "platform/vstgui/vstgui.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CParameterValueList;

// 1, or -1 when the user reversed the mouse wheel; the editor root sets it from its settings.
extern float WheelDirection;

// Paths that the single-file dialogs write hold this many bytes with the terminating zero.
inline constexpr int32_t kDialogPathSize = 256;

// ---- Geometry and input

float GetPointDistance(const VSTGUI::CPoint& a, const VSTGUI::CPoint& b);
// Distance from p to the segment a-b; -1 when p lies outside the segment's horizontal extent, or
// beside a segment that is not flat. A vertical segment measures the horizontal distance |px - x|.
float GetDistanceToSegment(const VSTGUI::CPoint& p, const VSTGUI::CPoint& a, const VSTGUI::CPoint& b);
// Index of the rectangle whose centre is nearest to p, -1 when none is nearer than 1000 pixels.
// rightOfCentre is set when p lies right of that centre.
int32_t FindNearestRect(const VSTGUI::CPoint& p, const VSTGUI::CRect* rects, int32_t count, float* distance,
                        bool* rightOfCentre);
// Times are the frame's millisecond ticks; their difference is taken as signed 32-bit.
bool IsDoubleClick(uint32_t previousTime, const VSTGUI::CPoint& previousPoint, uint32_t time,
                   const VSTGUI::CPoint& point);
// -WheelDirection for a positive distance, WheelDirection for a negative one, 0 for 0.
float GetWheelDirection(float distance);
// GetWheelDirection's step as a whole number, negated on the vertical axis (1).
float GetWheelStep(float distance, int32_t axis);

// ---- Menus

// What a dropdown control offers for building its menu; the controls library's dropdown
// implements it.
class IDropdown
{
public:
    // Appends an entry; the text "-" appends a separator instead. Returns the item.
    virtual VSTGUI::CDropdownMenuItem* AddEntry(const char* text, int32_t tag) = 0;
    // Appends an item holding a new, empty sub-menu and returns the sub-menu.
    virtual IDropdown* AddSubMenu(const char* name, int32_t flags) = 0;
    virtual void AddSeparator() = 0;
    // The sub-menu of the first item of that text that holds one; null when none.
    virtual IDropdown* FindSubMenu(const char* name) = 0;

protected:
    ~IDropdown() = default;
};

// Fills a dropdown from a value list: items without a folder in list order, items with one
// ("Pads\Warm") grouped in nested sub-menus at the place of their folder's first item. Tags are
// item index + tagOffset; the selected index (-1 none) is checked. A title, when given, heads the menu.
void BuildDropdownMenu(IDropdown* dropdown, const CParameterValueList* list, int32_t selectedIndex, const char* title,
                       int32_t tagOffset);
// Splits path in place at back slashes and walks down from dropdown, adding missing sub-menus;
// the deepest one, null for an empty path.
IDropdown* FindOrAddSubMenu(IDropdown* dropdown, char* path);

// ---- Text

// Wraps text in place into at most capacity lines no wider than width in the context's font:
// each line ends with a terminating zero; lines receives the line starts. Breaks at "\r\n", "\n"
// and a back slash followed by "n". Returns the number of lines.
int32_t WrapTextLines(char* text, char** lines, int32_t capacity, VSTGUI::CDrawContext* context, int32_t unused,
                      float width);
// The text as it fits room pixels in the context's font: whole when it fits, else cut at a whole
// character and ended with an ellipsis (just the ellipsis when nothing more fits).
std::string FitTextWithEllipsis(VSTGUI::CDrawContext* context, const char* text, double room);
// Places the text on the clipboard through the frame's window; non-zero on success.
int32_t CopyTextToClipboard(const char* text, VSTGUI::CFrame* frame);

// ---- Bitmaps

// A copy of source drawn scaled into width x height at scaleFactor (0: the source's own), one
// reference for the caller; null for a null source or an empty size.
VSTGUI::CBitmap* CreateScaledBitmap(VSTGUI::CBitmap* source, int32_t width, int32_t height, VSTGUI::CFrame* frame,
                                    int32_t scaleFactor);

// ---- Dialogs
// The out path is cleared first. A null frame, a cancelled dialog or a chosen path that does not fit
// kDialogPathSize (it would name another file once cut) returns false.

bool RunSaveFileDialog(VSTGUI::CFrame* frame, const char* title, const char* initialFolder, char* outPath,
                       const char* extension, const char* description, const char* defaultName);
bool RunOpenFileDialogWithFilters(VSTGUI::CFrame* frame, const char* title, const char* initialFolder, char* outPath,
                                  const char* const* extensions, const char* const* descriptions, int32_t count);
// A null extension sets no filter.
bool RunOpenFileDialog(VSTGUI::CFrame* frame, const char* title, const char* initialFolder, char* outPath,
                       const char* extension, const char* description);
// Every chosen path that fits kDialogPathSize; false when none was chosen.
bool RunOpenFilesDialog(VSTGUI::CFrame* frame, const char* title, const char* initialFolder,
                        std::vector<std::string>& outPaths, const char* extension, const char* description);
// true when a folder was chosen and its path fits capacity bytes.
bool RunFolderDialog(char* outPath, const char* title, int32_t capacity);

// The same dialogs without holding the host's GUI thread while the dialog program runs: chosen gets
// the answer later, on the GUI thread from the owner's idle pass (CNewFileSelector::pollRunning), or
// at once when a handler answers; an empty answer is a cancel or a path that does not fit. Closing the
// owner's window ends the dialog (CNewFileSelector::cancelRunning) and chosen is never called. False
// when the owner's last dialog still runs.
// The owner under which the frame's editor polls and ends its file dialogs (null without one).
const void* FileDialogOwner(VSTGUI::CFrame* frame);
bool ChooseFolder(const void* owner, const char* title, int32_t capacity,
                  std::function<void(const std::string& path)> chosen);
bool ChooseFilesToOpen(const void* owner, VSTGUI::CFrame* frame, const char* title, const char* initialFolder,
                       const char* extension, const char* description,
                       std::function<void(const std::vector<std::string>& paths)> chosen);
bool ChooseFileToOpen(const void* owner, VSTGUI::CFrame* frame, const char* title, const char* initialFolder,
                      const char* const* extensions, const char* const* descriptions, int32_t count,
                      std::function<void(const std::string& path)> chosen);
// The path gets the extension as RunSaveFileDialog appends it.
bool ChooseFileToSave(const void* owner, VSTGUI::CFrame* frame, const char* title, const char* initialFolder,
                      const char* extension, const char* description, const char* defaultName,
                      std::function<void(const std::string& path)> chosen);
