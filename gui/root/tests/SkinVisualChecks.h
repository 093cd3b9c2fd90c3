// Visual checks of a built view tree (a dialog, a template, the main window): an audit of the
// views themselves, not a comparison of pixels.
//  - sibling views never overlap unless one is declared a background or an overlay;
//  - every text a view draws fits the view, for the longest value the view can show (widths
//    and heights measured with the toolkit's own text metrics);
//  - drawn text has a contrast of at least 4.5:1 against the background drawn behind it;
//  - every interactive view has a tooltip or a visible label (its own text or a label beside it);
//  - the main window fits a 1366 x 768 screen at 100 %.
// Texts are found by drawing each view alone with the context's primitive recorder on; the
// background behind a text is read from one drawing of the whole tree.
#pragma once
#include "platform/vstgui/vstgui.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace skinchecks
{
struct SFinding
{
    std::string check;   // "overlap", "text fit", "contrast", "label", "screen"
    std::string view;    // class, name and rectangle in frame coordinates
    std::string detail;
};

struct SOptions
{
    double minimumContrast = 4.5;
    // Slack for rounding of text extents and edges, in pixels of the built tree.
    double tolerance = 1.0;
    // How far from an interactive view a label may sit and still name it, at 100 %.
    double labelReach = 8.0;
    // The skin's scale (2 for a 200 % skin): reach and slack grow with it.
    double scale = 1.0;
    // Names (the skin ids views register under) of views declared a background or overlay.
    std::set<std::string> layerNames;
    // Further declared backgrounds or overlays; DeclareLayer's mark always counts.
    std::function<bool(const VSTGUI::CView*)> isLayer;
};

// Marks a view as a declared background or overlay (an attribute on the view).
void DeclareLayer(VSTGUI::CView* view);
bool IsDeclaredLayer(const VSTGUI::CView* view, const SOptions& options);

// Overlap, text fit, contrast and labels of every visible view below root (root included).
std::vector<SFinding> CheckViewTree(VSTGUI::CView* root, const SOptions& options = {});
// One check only: "overlap", "text fit", "contrast" or "label".
std::vector<SFinding> CheckViewTree(VSTGUI::CView* root, const std::string& check, const SOptions& options);
// The main window's size against a screen (1366 x 768 unless told).
std::vector<SFinding> CheckFitsScreen(const VSTGUI::CView* window, double screenWidth = 1366,
                                      double screenHeight = 768);

// The WCAG contrast ratio of two opaque colours (1 ... 21).
double ContrastRatio(const VSTGUI::CColor& a, const VSTGUI::CColor& b);
// One finding a line, for test output.
std::string Describe(const std::vector<SFinding>& findings);
std::string DescribeView(const VSTGUI::CView* view);
}  // namespace skinchecks
