/*
 * Inspects a tree of views for visual faults: siblings that overlap, texts that do not fit, poor
 * contrast and controls without a label. Build walks the visible views once and draws each one
 * alone into a recording context, which yields the texts it shows. The checks then work on that
 * snapshot in frame coordinates and append findings to one list. For contrast the root is also
 * drawn as a whole, so the pixels behind a text can be sampled. The views must not change or go
 * away while a check runs, because the snapshot keeps plain pointers to them.
 */
#include "gui/root/tests/SkinVisualChecks.h"

#include "gui/controls/Labels.h"
#include "gui/controls/TextBox.h"
#include "gui/framework/BaseControl.h"
#include "gui/framework/BaseView.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterValueList.h"

#include <cxxabi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <typeinfo>

using namespace VSTGUI;

namespace skinchecks
{
namespace
{
// 'layr': the mark of a declared background or overlay.
constexpr CViewAttributeID kLayerAttribute = 0x6c617972;

// One text a view drew, in its parent's coordinates.
struct SText
{
    // Filled by ParseTextLine from the recorded line; font, colour and alpha are added by
    // RecordTexts from the state of the context.
    std::string text;
    bool atPoint = false;
    CRect rect;     // the box it was drawn in (rect form)
    CPoint point;   // the baseline's left end (point form)
    // Zero is horizontal. Any other value is treated as vertical, and text drawn under a rotated
    // transform is given 1.
    int direction = 0;
    int align = kCenterText;
    SharedPointer<CFontDesc> font;
    CColor color;
    float alpha = 1.f;
};

// What the checks need to know about one visible view, gathered once so that no check has to draw
// it again.
struct SViewInfo
{
    CView* view = nullptr;
    CRect frameRect;     // the view's rectangle in frame coordinates
    CPoint parentOrigin; // its parent's origin in frame coordinates
    // Texts the view drew itself. Those of a container's children are stored with the children.
    std::vector<SText> texts;
    bool interactive = false;
};

std::string Number(double v)
{
    // Rounds to one decimal and lets %g drop trailing zeros: 12.34 becomes 12.3 and 12.0 becomes
    // 12.
    char b[32];
    std::snprintf(b, sizeof(b), "%g", std::round(v * 10) / 10);
    return b;
}

std::string RectText(const CRect& r)
{
    return Number(r.left) + "," + Number(r.top) + "," + Number(r.right) + "," + Number(r.bottom);
}

// Rectangles that merely touch do not intersect, since both sides must be greater than zero. The
// result is written even when the answer is false, so callers look at it only after true.
bool Intersect(const CRect& a, const CRect& b, CRect& out)
{
    out = CRect(std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                std::min(a.bottom, b.bottom));
    return out.right > out.left && out.bottom > out.top;
}

// The origin of the view's parent in frame coordinates (a container's own converter takes its
// local coordinates, a plain view's its parent's).
CPoint ParentOrigin(const CView* v)
{
    CPoint origin(0, 0);
    if (CView* parent = v->getParentView())
        parent->localToFrame(origin);
    return origin;
}

bool IsContainer(const CView* v) { return dynamic_cast<const CViewContainer*>(v) != nullptr; }

// Views that only show: labels and indicators; their mouse handling (a hover scroll, a click that
// passes through) does not make them a control a user must be told about.
bool IsDisplayOnly(const CView* v)
{
    for (const char* kind : {"CLabelView", "CMultiLabel", "CMultiLineLabel", "CProgressLabelView", "CTooltipText"})
        if (v->isTypeOf(kind))
            return true;
    // A view that takes no mouse input cannot be operated, so it needs no label either.
    return !const_cast<CView*>(v)->getMouseEnabled();
}

bool HasTooltip(const CView* v)
{
    uint32_t size = 0;
    if (!v->getAttributeSize(kCViewTooltipAttribute, size) || size == 0)
        return false;
    // One byte more than the attribute's size keeps the text terminated whatever was stored.
    std::vector<char> buffer(size + 1, 0);
    uint32_t written = 0;
    if (!v->getAttribute(kCViewTooltipAttribute, size, buffer.data(), written))
        return false;
    // A tooltip made of nothing but spaces and line breaks would show the user nothing, so it
    // counts as none.
    for (char c : buffer)
        if (c && c != '\n' && c != ' ')
            return true;
    return false;
}

// Parses a text line of the primitive recorder: "text l,t,r,b align a dir d 'string'" or
// "text at x,y 'string'".
bool ParseTextLine(const std::string& line, SText& out)
{
    if (line.rfind("text ", 0) != 0)
        return false;
    const size_t open = line.find('\'');
    // Searching from the end keeps apostrophes inside the text: 'Player's Pad' gives Player's Pad.
    // A line with a single quote mark has both positions equal and is refused.
    const size_t close = line.rfind('\'');
    if (open == std::string::npos || close <= open)
        return false;
    out.text = line.substr(open + 1, close - open - 1);
    double a = 0, b = 0, c = 0, d = 0, align = 1, dir = 0;
    // Tested before the rectangle form, because both kinds of line begin with the same word.
    if (line.rfind("text at ", 0) == 0)
    {
        if (std::sscanf(line.c_str(), "text at %lf,%lf", &a, &b) != 2)
            return false;
        out.atPoint = true;
        out.point = CPoint(a, b);
        return true;
    }
    if (std::sscanf(line.c_str(), "text %lf,%lf,%lf,%lf align %lf dir %lf", &a, &b, &c, &d, &align, &dir) != 6)
        return false;
    out.rect = CRect(a, b, c, d);
    out.align = int(align);
    out.direction = int(dir);
    return true;
}

// Transforms the four corners and takes the box around them, as under a rotation two corners alone
// would not bound the result. The start values are inverted so that the first corner replaces
// them.
CRect TransformRect(const CGraphicsTransform& t, const CRect& r)
{
    CPoint p[4] = {r.getTopLeft(), CPoint(r.right, r.top), CPoint(r.left, r.bottom), r.getBottomRight()};
    CRect out(1e9, 1e9, -1e9, -1e9);
    for (CPoint& q : p)
    {
        t.transform(q);
        out.left = std::min(out.left, q.x);
        out.top = std::min(out.top, q.y);
        out.right = std::max(out.right, q.x);
        out.bottom = std::max(out.bottom, q.y);
    }
    return out;
}

// Draws the view alone (a container only its own background and title) and keeps every text it drew.
std::vector<SText> RecordTexts(CView* view)
{
    // The surface is at least 1 by 1, even for a view smaller than that.
    const CRect r = view->getViewSize();
    auto ctx = COffscreenContext::create(nullptr, std::max<CCoord>(1, r.getWidth()), std::max<CCoord>(1, r.getHeight()));
    std::vector<SText> texts;
    CDrawContext* c = ctx;
    // The recorder is called while the view draws, so the transform, font, colour and alpha read
    // here are those in force for this very text.
    ctx->setRecorder([&texts, c, r](const std::string& line) {
        SText t;
        if (!ParseTextLine(line, t) || t.text.empty())
            return;
        const CGraphicsTransform& m = c->getCurrentTransform();
        // The context maps the view's drawing to the surface at the view's top left.
        if (t.atPoint)
        {
            m.transform(t.point);
            t.point.offset(r.left, r.top);
        }
        else
            t.rect = TransformRect(m, t.rect).offset(r.left, r.top);
        // Off-diagonal terms mean the drawing is rotated or skewed. Such text is marked vertical
        // even if it was drawn with direction 0, and Measure then swaps width and height.
        if (std::abs(m.m12) > 1e-6 || std::abs(m.m21) > 1e-6)
            t.direction = t.direction == 0 ? 1 : t.direction;
        t.font = c->getFont();
        t.color = c->getFontColor();
        t.alpha = c->getGlobalAlpha();
        texts.push_back(std::move(t));
    });
    ctx->beginDraw();
    // Drawing a container in full would draw its children too and credit their texts to it. They
    // are recorded when Collect reaches them.
    if (auto* container = dynamic_cast<CViewContainer*>(view))
        container->drawBackgroundRect(ctx, CRect(0, 0, r.getWidth(), r.getHeight()));
    else
    {
        // The view draws in its parent's coordinates. Shifting by its top left brings that corner
        // to 0,0 of the small surface, and the recorder adds the offset back.
        CDrawContext::Transform t(*ctx, CGraphicsTransform().translate(-r.left, -r.top));
        view->draw(ctx);
    }
    ctx->endDraw();
    // The recorder refers to the local list of texts, so it is removed before that list goes out
    // of scope.
    ctx->setRecorder(nullptr);
    return texts;
}

void AddText(std::vector<std::string>& out, const char* text)
{
    // Skips null, empty and repeated texts, which keeps the later measuring to one pass per
    // distinct text.
    if (text && *text && std::find(out.begin(), out.end(), text) == out.end())
        out.emplace_back(text);
}

// Every text the parameter's value can show.
std::vector<std::string> ParameterTexts(CParameter* p)
{
    std::vector<std::string> out;
    char text[128];
    if (p->IsListType())
    {
        // Limits the work for very long lists; values from index 1024 on are not formatted here.
        const int count = std::min(p->GetValueCount(), 1024);
        for (int i = 0; i < count; ++i)
        {
            // Cleared each time so that a call that writes nothing does not repeat the previous
            // text.
            text[0] = 0;
            p->FormatValueText(p->ToInternal(float(i)), text, 127, 0);
            AddText(out, text);
        }
        // The display texts of the list are added as well, since they may differ from what the
        // formatter returns.
        if (CParameterValueList* list = p->GetValueList())
            for (int i = 0; i < list->GetItemCount(); ++i)
                if (const SValueListItem* item = list->GetItem(i))
                    AddText(out, item->displayText);
        return out;
    }
    // A continuous parameter is sampled at 65 evenly spaced points from 0 to 1, both ends
    // included; step 16 is 0.25. The ends matter most, as extreme values tend to give the longest
    // texts.
    for (int i = 0; i <= 64; ++i)
    {
        text[0] = 0;
        p->FormatValueText(p->ToInternal(p->NormalizedToScaled(float(i) / 64.f)), text, 127, 0);
        AddText(out, text);
    }
    return out;
}

// The texts a view can show where it drew drawn: every value when drawn is a value text, else drawn.
std::vector<std::string> ShowableTexts(CView* view, const std::string& drawn)
{
    std::vector<std::string> out {drawn};
    if (auto* multi = dynamic_cast<CMultiLabel*>(view))
    {
        std::vector<std::string> all;
        bool isOne = false;
        for (int i = 0; i < multi->GetTextCount(); ++i)
        {
            AddText(all, multi->GetTextAt(i));
            isOne = isOne || drawn == multi->GetTextAt(i);
        }
        // A multi label may also draw something that is not in its list. In that case the list
        // says nothing about the space that text has.
        if (isOne)
            out.insert(out.end(), all.begin(), all.end());
        return out;
    }
    auto* control = dynamic_cast<CBaseControl*>(view);
    CParameter* p = control ? control->GetParameter() : nullptr;
    // A string parameter holds free text, so there is no set of values to try.
    if (!p || p->IsString())
        return out;
    char value[128] = {}, edit[128] = {};
    p->GetValueText(value, 127, 0);
    p->GetEditText(edit, 127);
    // A control may draw a fixed caption instead of its value. Trying the values in the caption's
    // place would report faults that cannot occur.
    if (drawn != value && drawn != edit)
        return out;
    const std::vector<std::string> all = ParameterTexts(p);
    out.insert(out.end(), all.begin(), all.end());
    return out;
}

// Visits a view before its children and stores it at the next index. Hidden or empty views are
// left out together with everything below them. The caller's list of siblings receives the index,
// and a container builds a fresh list for its own children, so a family holds direct children
// only.
void Collect(CView* view, std::vector<SViewInfo>& out, std::vector<std::vector<size_t>>& families,
             std::vector<size_t>* siblings)
{
    if (!view->isVisible() || view->getWidth() <= 0 || view->getHeight() <= 0)
        return;
    SViewInfo info;
    info.view = view;
    CRect r = view->getViewSize();
    const CPoint origin = ParentOrigin(view);
    info.parentOrigin = origin;
    info.frameRect = r.offset(origin.x, origin.y);
    info.texts = RecordTexts(view);
    info.interactive = !IsContainer(view) && !IsDisplayOnly(view);
    // Taken before the entry is moved into the list. Indices are kept instead of references
    // because the list may reallocate while the children are added.
    const size_t index = out.size();
    out.push_back(std::move(info));
    if (siblings)
        siblings->push_back(index);
    if (auto* container = dynamic_cast<CViewContainer*>(view))
    {
        std::vector<size_t> children;
        for (CView* child : container->getChildren())
            Collect(child, out, families, &children);
        if (!children.empty())
            families.push_back(std::move(children));
    }
}

// Families hold indices into views. The root belongs to no family, as Build passes no list of
// siblings for it.
struct STree
{
    std::vector<SViewInfo> views;
    std::vector<std::vector<size_t>> families;  // the visible children of each container
    CView* root = nullptr;
};

STree Build(CView* root)
{
    STree tree;
    tree.root = root;
    Collect(root, tree.views, tree.families, nullptr);
    return tree;
}

// The extent of a drawn text, in frame coordinates, and its width and height.
struct SExtent
{
    CRect box;      // where the glyphs lie
    CRect room;     // the box the text was given (rect form), else the box itself
    double width = 0, height = 0;
};

// Computes where the glyphs fall from the font's metrics. In rectangle form the text is centred,
// or set left or right when horizontal: 40 wide in a box from 0 to 100 it lies at 30 to 70 centred
// and 60 to 100 at the right. In point form, with baseline 20, ascent 10 and descent 3, it spans
// 10 to 23.
SExtent Measure(CDrawContext* ctx, const SText& t, const std::string& text, const CPoint& origin)
{
    ctx->setFont(t.font);
    SExtent e;
    e.width = ctx->getStringWidth(text.c_str());
    CCoord ascent = 0, descent = 0;
    ctx->getFontMetrics(ascent, descent);
    e.height = ascent + descent;
    if (t.atPoint)
    {
        e.box = CRect(t.point.x, t.point.y - ascent, t.point.x + e.width, t.point.y + descent);
        e.room = e.box;
    }
    else
    {
        // Vertical text takes its string width as height and its line height as width. The swap
        // further down makes the reported width and height match the box on screen.
        const bool vertical = t.direction != 0;
        const double w = vertical ? e.height : e.width, h = vertical ? e.width : e.height;
        const CRect& r = t.rect;
        double x = r.left + (r.getWidth() - w) / 2;
        double y = r.top + (r.getHeight() - h) / 2;
        if (!vertical && t.align == kLeftText)
            x = r.left;
        else if (!vertical && t.align == kRightText)
            x = r.right - w;
        e.box = CRect(x, y, x + w, y + h);
        e.room = r;
        if (vertical)
            std::swap(e.width, e.height);
    }
    e.box.offset(origin.x, origin.y);
    e.room.offset(origin.x, origin.y);
    return e;
}

// Relative luminance from sRGB: each channel is made linear first and then weighted, green most
// and blue least. Black gives 0 and white 1.
double Luminance(const CColor& c)
{
    auto channel = [](uint8_t v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red) + 0.7152 * channel(c.green) + 0.0722 * channel(c.blue);
}

// Blends one colour over an opaque one. The drawing alpha multiplies the colour's own alpha: white
// at 0.5 over black gives 127.5, rounded to 128. The result is opaque.
CColor Over(const CColor& top, double alpha, const CColor& below)
{
    const double a = std::clamp(alpha * top.alpha / 255.0, 0.0, 1.0);
    auto mix = [a](uint8_t t, uint8_t b) { return uint8_t(std::lround(a * t + (1 - a) * b)); };
    return CColor(mix(top.red, below.red), mix(top.green, below.green), mix(top.blue, below.blue), 255);
}

// The root drawn once over the nearest opaque background above it; pixels in root coordinates.
struct SBackdrop
{
    SharedPointer<COffscreenContext> ctx;
    CPoint origin;  // the root's top left in frame coordinates
    explicit SBackdrop(CView* root)
    {
        const CRect r = root->getViewSize();
        origin = ParentOrigin(root);
        origin.offset(r.left, r.top);
        // Black stands in when no container above the root has an opaque background.
        CColor under(0, 0, 0, 255);
        // The root may be partly transparent, so what lies behind it decides the colours seen. The
        // nearest opaque container wins and the search stops there.
        for (CView* v = root->getParentView(); v; v = v->getParentView())
            if (auto* c = dynamic_cast<CViewContainer*>(v); c && c->getBackgroundColor().alpha == 255 && !c->getTransparency())
            {
                under = c->getBackgroundColor();
                break;
            }
        ctx = COffscreenContext::create(nullptr, std::max<CCoord>(1, r.getWidth()), std::max<CCoord>(1, r.getHeight()));
        if (!ctx)
            return;
        ctx->beginDraw();
        ctx->setFillColor(under);
        ctx->drawRect(CRect(0, 0, r.getWidth(), r.getHeight()), kDrawFilled);
        {
            CDrawContext::Transform t(*ctx, CGraphicsTransform().translate(-r.left, -r.top));
            root->draw(ctx);
        }
        ctx->endDraw();
    }
    // The most common colour inside box (frame coordinates), quantised so antialiased glyph edges
    // never outvote the plain background; false when the box holds no pixel.
    bool Dominant(const CRect& box, CColor& out) const
    {
        if (!ctx)
            return false;
        IPlatformBitmap* bitmap = ctx->getBitmap()->getPlatformBitmap();
        // The bitmap may have more pixels than the context has units. At a factor of 2, a box edge
        // at 10 with the origin at 4 falls on pixel 12.
        const double s = bitmap->getPixelWidth() / std::max<CCoord>(1, ctx->getWidth());
        // Rounded outwards so that partly covered pixels count, and clamped to the bitmap. A box
        // wholly outside leaves an empty range, and the function returns false.
        const int x0 = std::max(0, int(std::floor((box.left - origin.x) * s)));
        const int y0 = std::max(0, int(std::floor((box.top - origin.y) * s)));
        const int x1 = std::min(bitmap->getPixelWidth(), int(std::ceil((box.right - origin.x) * s)));
        const int y1 = std::min(bitmap->getPixelHeight(), int(std::ceil((box.bottom - origin.y) * s)));
        std::map<uint32_t, std::pair<int, CColor>> bins;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
            {
                CColor c;
                bitmap->getPixel(x, y, c);
                // Five bits per channel, so reds from 200 to 207 share a bin and slight shading
                // does not split the background into many small groups.
                const uint32_t key = uint32_t(c.red >> 3) << 10 | uint32_t(c.green >> 3) << 5 | uint32_t(c.blue >> 3);
                auto& bin = bins[key];
                // The first pixel of a bin lends it its exact colour, so the contrast is computed
                // with a colour that is really on screen and not with a rounded one.
                if (bin.first++ == 0)
                    bin.second = c;
            }
        if (bins.empty())
            return false;
        auto best = std::max_element(bins.begin(), bins.end(),
                                     [](const auto& a, const auto& b) { return a.second.first < b.second.first; });
        out = best->second.second;
        return true;
    }
};

// Two views are near when they share a row or a column and the gap along it is within reach. Views
// placed diagonally are not near, however close. Overlapping views have a negative gap and count
// as near.
bool Near(const CRect& a, const CRect& b, double reach)
{
    const bool rows = a.top < b.bottom && b.top < a.bottom;
    const bool columns = a.left < b.right && b.left < a.right;
    const double dx = std::max(b.left - a.right, a.left - b.right);
    const double dy = std::max(b.top - a.bottom, a.top - b.bottom);
    return (rows && dx <= reach) || (columns && dy <= reach);
}

void CheckOverlaps(const STree& tree, const SOptions& o, std::vector<SFinding>& out)
{
    // The tolerance grows with the scale: 1 at scale 2 allows an overlap of 2.
    const double slack = o.tolerance * o.scale;
    for (const auto& family : tree.families)
        for (size_t i = 0; i < family.size(); ++i)
            for (size_t j = i + 1; j < family.size(); ++j)
            {
                // Only children of the same container are compared. A child always lies over its
                // parent, which is no fault.
                const SViewInfo& a = tree.views[family[i]];
                const SViewInfo& b = tree.views[family[j]];
                if (IsDeclaredLayer(a.view, o) || IsDeclaredLayer(b.view, o))
                    continue;
                CRect both;
                // The shared area must exceed the slack in both directions, so a long but thin
                // overlap along a common border passes.
                if (!Intersect(a.frameRect, b.frameRect, both) || both.getWidth() <= slack || both.getHeight() <= slack)
                    continue;
                out.push_back({"overlap", DescribeView(a.view), "overlaps " + DescribeView(b.view) + " by " + RectText(both)});
            }
}

void CheckTexts(const STree& tree, const SOptions& o, bool fit, bool contrast, std::vector<SFinding>& out)
{
    // A tiny surface is enough, as it serves only to measure strings.
    auto measure = COffscreenContext::create(nullptr, 1, 1);
    std::unique_ptr<SBackdrop> backdrop;
    if (contrast)
        backdrop = std::make_unique<SBackdrop>(tree.root);
    const double slack = o.tolerance * o.scale;
    for (const SViewInfo& info : tree.views)
    {
        // The visible part is used, not the full size, so a text cut off by a parent is found as
        // well. It is moved to frame coordinates to match the boxes from Measure.
        CRect visible = info.view->getVisibleViewSize();
        visible.offset(info.parentOrigin.x, info.parentOrigin.y);
        // A block of lines that scrolls while hovered may run below its view.
        auto* lines = dynamic_cast<CMultiLineLabel*>(info.view);
        const bool scrolls = lines && lines->IsScrollable();
        for (const SText& t : info.texts)
        {
            if (fit)
            {
                std::string longest = t.text;
                // Starts with the text as drawn and replaces it by a wider one the view could
                // show, so a knob that now reads 5 is judged by its longest value.
                SExtent worst = Measure(measure, t, t.text, info.parentOrigin);
                for (const std::string& candidate : ShowableTexts(info.view, t.text))
                    if (SExtent e = Measure(measure, t, candidate, info.parentOrigin); e.width > worst.width)
                    {
                        worst = e;
                        longest = candidate;
                    }
                std::string problem;
                // At most one problem is reported per text, the first that applies. The width test
                // needs a real box: in point form the room is the text's own extent and could
                // never be exceeded.
                if (!t.atPoint && worst.width > worst.room.getWidth() + slack && t.direction == 0)
                    problem = "is " + Number(worst.width) + " wide in a box of " + Number(worst.room.getWidth());
                else if (worst.box.left < visible.left - slack || worst.box.right > visible.right + slack)
                    problem = "runs out of the view sideways (" + RectText(worst.box) + " in " + RectText(visible) + ")";
                else if (!scrolls && (worst.box.top < visible.top - slack || worst.box.bottom > visible.bottom + slack))
                    problem = "is " + Number(worst.box.getHeight()) + " high and runs out of the view (" +
                              RectText(worst.box) + " in " + RectText(visible) + ")";
                if (!problem.empty())
                    out.push_back({"text fit", DescribeView(info.view), "'" + longest + "' " + problem});
            }
            if (contrast)
            {
                const SExtent e = Measure(measure, t, t.text, info.parentOrigin);
                CRect box;
                CColor back;
                // A text wholly outside the visible part has no pixels behind it and no contrast
                // to judge.
                if (!Intersect(e.box, visible, box) || !backdrop->Dominant(box, back))
                    continue;
                // Translucent text is judged by the colour the eye gets: faint white on dark grey
                // counts as the grey it blends to.
                const CColor ink = Over(t.color, t.alpha, back);
                const double ratio = ContrastRatio(ink, back);
                // The tiny margin keeps a ratio that equals the minimum from failing through
                // rounding.
                if (ratio + 1e-9 < o.minimumContrast)
                {
                    char detail[160];
                    std::snprintf(detail, sizeof(detail), "'%s' has contrast %.2f:1 (text %02X%02X%02X on %02X%02X%02X)",
                                  t.text.c_str(), ratio, ink.red, ink.green, ink.blue, back.red, back.green, back.blue);
                    out.push_back({"contrast", DescribeView(info.view), detail});
                }
            }
        }
    }
}

// A control passes if it has a tooltip, draws a text itself, or has a sibling near it that shows a
// text and is not a control. The text of another control does not count, as it names that one.
void CheckLabels(const STree& tree, const SOptions& o, std::vector<SFinding>& out)
{
    const double reach = o.labelReach * o.scale;
    // Points into the tree's families, which stay unchanged for the length of the check. The root
    // has no entry, so it can pass only by its own tooltip or text.
    std::map<size_t, const std::vector<size_t>*> familyOf;
    for (const auto& family : tree.families)
        for (size_t i : family)
            familyOf[i] = &family;
    for (size_t i = 0; i < tree.views.size(); ++i)
    {
        const SViewInfo& info = tree.views[i];
        if (!info.interactive || HasTooltip(info.view) || !info.texts.empty())
            continue;
        bool labelled = false;
        if (auto f = familyOf.find(i); f != familyOf.end())
            for (size_t j : *f->second)
            {
                const SViewInfo& other = tree.views[j];
                if (j != i && !other.interactive && !other.texts.empty() && Near(info.frameRect, other.frameRect, reach))
                {
                    labelled = true;
                    break;
                }
            }
        if (!labelled)
            out.push_back({"label", DescribeView(info.view), "has neither a tooltip nor a visible label"});
    }
}
}  // namespace

void DeclareLayer(CView* view)
{
    const uint8_t mark = 1;
    // Calls the base class's function by name, so an override in a derived view cannot swallow the
    // mark. IsDeclaredLayer reads it back the same way.
    if (view)
        view->CView::setAttribute(kLayerAttribute, 1, &mark);
}

// A view counts as a layer by any of three ways: the mark set by DeclareLayer, a name listed in
// the options, or the callback in the options. The first match decides, and an unset callback is
// skipped.
bool IsDeclaredLayer(const CView* view, const SOptions& options)
{
    uint32_t size = 0;
    if (view->CView::getAttributeSize(kLayerAttribute, size) && size > 0)
        return true;
    if (auto* base = dynamic_cast<const CBaseView*>(view); base && options.layerNames.count(base->GetName()))
        return true;
    return options.isLayer && options.isLayer(view);
}

// An empty check name runs everything, otherwise just the named check runs. A name that matches
// none gives an empty list, the same as a tree without findings, so a misspelt name would pass
// unnoticed.
std::vector<SFinding> CheckViewTree(CView* root, const std::string& check, const SOptions& options)
{
    std::vector<SFinding> out;
    if (!root)
        return out;
    const STree tree = Build(root);
    if (check.empty() || check == "overlap")
        CheckOverlaps(tree, options, out);
    // Fit and contrast share one walk over the texts, so they run together and two flags select
    // which of them report.
    if (check.empty() || check == "text fit" || check == "contrast")
        CheckTexts(tree, options, check.empty() || check == "text fit", check.empty() || check == "contrast", out);
    if (check.empty() || check == "label")
        CheckLabels(tree, options, out);
    return out;
}

std::vector<SFinding> CheckViewTree(CView* root, const SOptions& options) { return CheckViewTree(root, "", options); }

std::vector<SFinding> CheckFitsScreen(const CView* window, double screenWidth, double screenHeight)
{
    std::vector<SFinding> out;
    // A window exactly as large as the screen fits, and a null window gives no findings.
    if (window && (window->getWidth() > screenWidth || window->getHeight() > screenHeight))
        out.push_back({"screen", DescribeView(window),
                       "is " + Number(window->getWidth()) + " x " + Number(window->getHeight()) + ", the screen " +
                           Number(screenWidth) + " x " + Number(screenHeight)});
    return out;
}

// The order of the colours does not matter, as the lighter one is always divided by the darker.
// Black and white give 1.05 / 0.05 = 21, equal colours give 1.
double ContrastRatio(const CColor& a, const CColor& b)
{
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

std::string DescribeView(const CView* view)
{
    if (!view)
        return "(none)";
    int status = 0;
    const char* mangled = typeid(*view).name();
    // The demangled name is allocated with malloc and must be released with free. If demangling
    // fails the mangled name is used, and freeing null does nothing.
    char* plain = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string text = status == 0 && plain ? plain : mangled;
    std::free(plain);
    if (auto* base = dynamic_cast<const CBaseView*>(view); base && base->GetName()[0])
        text += " '" + std::string(base->GetName()) + "'";
    // The position is given in frame coordinates, so views from different containers can be
    // compared in a report.
    CRect r = view->getViewSize();
    const CPoint origin = ParentOrigin(view);
    r.offset(origin.x, origin.y);
    return text + " at " + RectText(r);
}

std::string Describe(const std::vector<SFinding>& findings)
{
    std::ostringstream s;
    for (const SFinding& f : findings)
        s << f.check << ": " << f.view << " " << f.detail << "\n";
    return s.str();
}
}  // namespace skinchecks
