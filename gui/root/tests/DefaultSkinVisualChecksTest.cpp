// The visual checks on made-up trees: each fault planted alone is reported under its own check,
// and the clean form of the same tree reports nothing.
#include "gui/root/tests/RootTestSupport.h"
#include "gui/root/tests/SkinVisualChecks.h"

#include "gui/framework/BaseControl.h"
#include "presettree/Parameter.h"

#include <functional>
#include <set>

using namespace roottest;

namespace
{
// The three colours carry the contrast cases. By the standard ratio kText on kPanel comes to more
// than 10:1, while kDim on kPanel reaches only about 1.5:1, so a change to one of them can turn a
// clean case into a fault or the reverse.
const CColor kPanel(0x21, 0x29, 0x39, 0xFF);
const CColor kText(0xD6, 0xDE, 0xEB, 0xFF);
const CColor kDim(0x3A, 0x44, 0x58, 0xFF);

// The static map owns the fonts, so callers get a borrowed pointer and must not release it. The
// key is the size cut to a whole number: 11 and 11.5 share whichever font was asked for first.
CFontDesc* Font(CCoord size)
{
    static std::map<int, SharedPointer<CFontDesc>> fonts;
    // Asking the map for a new size inserts an empty pointer, which the null test below then fills
    // once.
    auto& f = fonts[int(size)];
    if (!f)
        f = makeOwned<CFontDesc>("DejaVu Sans", size);
    return f;
}

// A text that shows, drawn the way the skin's labels draw.
class CPlainLabel : public CControl
{
public:
    CPlainLabel(const CRect& r, std::string text, CColor color = kText, CCoord size = 11)
        : CControl(r), m_text(std::move(text)), m_color(color), m_size11(size)
    {
        setMouseEnabled(false);
    }
    void draw(CDrawContext* c) override
    {
        // drawString uses the font and colour the context holds at that moment, so both are set
        // first.
        c->setFont(Font(m_size11));
        c->setFontColor(m_color);
        c->drawString(m_text.c_str(), getViewSize(), kLeftText);
    }

private:
    std::string m_text;
    CColor m_color;
    // Holds whatever size the case passed; 11 is only the default, and the too-low label passes
    // 12.
    CCoord m_size11;
};

// A control without text: a round knob face.
class CPlainKnob : public CControl
{
public:
    explicit CPlainKnob(const CRect& r, const char* tooltip = nullptr) : CControl(r)
    {
        // Without a tooltip text none is set at all, which is the state the label cases need.
        if (tooltip)
            setTooltipText(tooltip);
    }
    void draw(CDrawContext* c) override
    {
        c->setFillColor(kDim);
        c->drawEllipse(getViewSize(), kDrawFilled);
    }
};

// A control that shows its parameter's value text.
class CValueText : public CBaseControl
{
public:
    // The control reads p again at each draw, so p has to outlive it.
    CValueText(const CRect& r, CParameter* p)
        : CBaseControl(r, nullptr, nullptr, p, nullptr, nullptr, "Value", "The value", "value", false, 0)
    {
    }
    void draw(CDrawContext* c) override
    {
        char text[64] = {};
        // The limit is one less than the zeroed buffer's size, which leaves the last byte as the
        // terminator for a text cut at 63 characters.
        GetParameter()->GetValueText(text, 63, 0);
        c->setFont(Font(11));
        c->setFontColor(kText);
        c->drawString(text, getViewSize(), kLeftText);
    }
};

// Measures at size 11, the size CValueText draws with, so these widths can be compared with that
// control's. The 1 x 1 context only gives access to the font metrics; nothing is drawn on it.
CCoord Width(const std::string& text)
{
    auto ctx = COffscreenContext::create(nullptr, 1, 1);
    ctx->setFont(Font(11));
    return ctx->getStringWidth(text.c_str());
}

// A made-up panel owning its views while the case runs.
struct SPanel
{
    SharedPointer<CViewContainer> root;
    SPanel(CCoord w = 300, CCoord h = 200)
    {
        root = makeOwned<CViewContainer>(CRect(0, 0, w, h));
        root->setBackgroundColor(kPanel);
    }
    // The container takes over the view's reference, so callers pass a fresh view and do not
    // release it. The same pointer comes back so that a case can wrap the call, as DeclareLayer
    // does.
    CView* Add(CView* v)
    {
        root->addView(v);
        return v;
    }
    // The tree is attached without a parent just for the check and removed again before the
    // findings are returned, so the panel can be dropped afterwards.
    std::vector<skinchecks::SFinding> Check(const skinchecks::SOptions& o = {})
    {
        root->attached(nullptr);
        auto findings = skinchecks::CheckViewTree(root, o);
        root->removed(nullptr);
        return findings;
    }
};

// Folds the findings into the set of check names: two findings of one check count once, their
// order does not matter, and a clean tree gives the empty set.
std::set<std::string> Kinds(const std::vector<skinchecks::SFinding>& findings)
{
    std::set<std::string> out;
    for (const auto& f : findings)
        out.insert(f.check);
    return out;
}

TEST(SkinVisualChecks, EachPlantedFaultIsReportedUnderItsOwnCheck)
{
    struct SCase
    {
        const char* what;
        std::function<void(SPanel&)> build;
        // Compared as a whole set, so a case also fails when a second, unplanned check reports
        // something.
        std::set<std::string> expected;
    };
    const SCase cases[] = {
        {"a clean panel",
         [](SPanel& p) {
             p.Add(new CPlainLabel(CRect(8, 8, 100, 24), "Cutoff"));
             // This knob has no tooltip; the label ending at y 24, 4 px above its top at 28, names
             // it.
             p.Add(new CPlainKnob(CRect(8, 28, 56, 76)));
             p.Add(new CPlainKnob(CRect(64, 28, 112, 76), "Resonance"));
         },
         {}},
        {"two knobs on top of each other",
         [](SPanel& p) {
             // The knobs share the strip from x 40 to 56. Both have tooltips, so the label check
             // has nothing to add.
             p.Add(new CPlainKnob(CRect(8, 8, 56, 56), "A"));
             p.Add(new CPlainKnob(CRect(40, 8, 88, 56), "B"));
         },
         {"overlap"}},
        {"a knob over a declared background",
         [](SPanel& p) {
             // The second knob lies wholly inside this one, a larger overlap than in the case
             // before; only the declaration keeps it from being reported.
             skinchecks::DeclareLayer(p.Add(new CPlainKnob(CRect(0, 0, 200, 100), "Back")));
             p.Add(new CPlainKnob(CRect(40, 8, 88, 56), "B"));
         },
         {}},
        {"views that only touch",
         [](SPanel& p) {
             // The first ends at x 56 and the second starts there, so the shared area has no
             // width.
             p.Add(new CPlainKnob(CRect(8, 8, 56, 56), "A"));
             p.Add(new CPlainKnob(CRect(56, 8, 104, 56), "B"));
         },
         {}},
        {"a label too narrow for its text",
         [](SPanel& p) { p.Add(new CPlainLabel(CRect(8, 8, 40, 24), "Filter Envelope Amount")); }, {"text fit"}},
        {"a label too low for its font",
         [](SPanel& p) { p.Add(new CPlainLabel(CRect(8, 8, 200, 16), "Cutoff", kText, 12)); }, {"text fit"}},
        {"a label cut by its container",
         [](SPanel& p) {
             // The label is 200 px wide and fits its own text, but the box shows only 52 px of it
             // (8 to 60). The fault can be seen only by measuring against the container.
             auto* box = new CViewContainer(CRect(8, 8, 60, 40));
             box->setBackgroundColor(kPanel);
             box->addView(new CPlainLabel(CRect(0, 0, 200, 16), "Cutoff frequency"));
             p.Add(box);
         },
         {"text fit"}},
        {"dim text on the panel",
         [](SPanel& p) { p.Add(new CPlainLabel(CRect(8, 8, 200, 24), "Cutoff", kDim)); }, {"contrast"}},
        {"a knob without tooltip or label",
         [](SPanel& p) { p.Add(new CPlainKnob(CRect(8, 8, 56, 56))); }, {"label"}},
        {"a knob with a label below it",
         [](SPanel& p) {
             p.Add(new CPlainKnob(CRect(8, 8, 56, 56)));
             p.Add(new CPlainLabel(CRect(8, 60, 56, 76), "Drive"));
         },
         {}},
        {"a knob whose label sits far away",
         [](SPanel& p) {
             // The gap is 64 px (56 to 120) against 4 px in the case before.
             p.Add(new CPlainKnob(CRect(8, 8, 56, 56)));
             p.Add(new CPlainLabel(CRect(8, 120, 56, 136), "Drive"));
         },
         {"label"}},
    };
    for (const SCase& c : cases)
    {
        // A new panel for each case keeps one case's views out of the next.
        SPanel panel;
        c.build(panel);
        const auto findings = panel.Check();
        EXPECT_EQ(Kinds(findings), c.expected) << c.what << "\n" << skinchecks::Describe(findings);
    }
}

TEST(SkinVisualChecks, ReachAndSlackGrowWithTheScale)
{
    // At 200 % a label 12 px below its knob still names it; at 100 % it does not.
    struct SCase
    {
        double scale;
        std::set<std::string> expected;
    };
    for (const SCase& c : {SCase {1.0, {"label"}}, SCase {2.0, {}}})
    {
        SPanel panel;
        panel.Add(new CPlainKnob(CRect(8, 8, 56, 56)));
        panel.Add(new CPlainLabel(CRect(8, 68, 56, 84), "Drive"));
        skinchecks::SOptions o;
        // Positions stay the same in both passes, with the knob ending at 56 and the label
        // starting at 68; only the scale differs.
        o.scale = c.scale;
        EXPECT_EQ(Kinds(panel.Check(o)), c.expected) << c.scale;
    }
}

TEST(SkinVisualChecks, TheContrastRatioFollowsTheStandardFormula)
{
    struct SCase
    {
        CColor a, b;
        double ratio;
    };
    // The ratio is (lighter + 0.05) / (darker + 0.05) of the luminances: black and white give 1.05
    // / 0.05 = 21, equal colours give 1. The darker colour comes first in two rows, so the result
    // must not depend on the order.
    const SCase cases[] = {
        {CColor(0, 0, 0, 255), CColor(255, 255, 255, 255), 21.0},
        {CColor(255, 255, 255, 255), CColor(255, 255, 255, 255), 1.0},
        // #767676 on white is the lightest grey that passes 4.5:1.
        {CColor(0x76, 0x76, 0x76, 255), CColor(255, 255, 255, 255), 4.54},
    };
    for (const SCase& c : cases)
        EXPECT_NEAR(skinchecks::ContrastRatio(c.a, c.b), c.ratio, 0.01);
}

TEST(SkinVisualChecks, TheMainWindowMustFitTheSmallScreen)
{
    struct SCase
    {
        CCoord w, h;
        bool fits;
    };
    // 1366 x 768 itself still fits, so the limit is inclusive. The two failing sizes each exceed
    // it in one direction only, which tests width and height apart.
    for (const SCase& c : {SCase {1040, 720, true}, SCase {1366, 768, true}, SCase {1400, 720, false},
                           SCase {1040, 800, false}})
    {
        SPanel panel(c.w, c.h);
        EXPECT_EQ(skinchecks::CheckFitsScreen(panel.root).empty(), c.fits) << c.w << "x" << c.h;
    }
}

// A control bound to a list parameter is measured for its longest value, not the one it shows now.
TEST_F(RootEditorTest, ATextIsMeasuredForTheLongestValueItsControlCanShow)
{
    CParameter* list = nullptr;
    std::string shown, longest;
    // A depth-first search that stops at the first hit. It is a std::function because the lambda
    // calls itself, and the null test in the loop conditions lets it take a missing node.
    std::function<void(CChunkInstance*)> find = [&](CChunkInstance* node) {
        for (int i = 0; node && !list && i < node->GetParameterCount(); ++i)
        {
            CParameter* p = node->GetParameter(i);
            if (!p || !p->IsListType() || p->GetValueCount() < 3 || p->IsString())
                continue;
            char now[64] = {};
            p->GetValueText(now, 63, 0);
            std::string widest;
            for (int v = 0; v < p->GetValueCount(); ++v)
            {
                char t[64] = {};
                // Formats each value without setting it, so the parameter keeps the value it shows
                // now.
                p->FormatValueText(p->ToInternal(float(v)), t, 63, 0);
                if (Width(t) > Width(widest))
                    widest = t;
            }
            // The margin of 12 px keeps the two widths tried below apart: with 40 px shown and 53
            // px longest, the narrow control gets 44 px and the wide one 57 px.
            if (now[0] && Width(widest) > Width(now) + 12)
            {
                list = p;
                shown = now;
                longest = widest;
            }
        }
        for (int i = 0; node && !list && i < node->GetChildCount(); ++i)
            find(node->GetChild(i));
    };
    find(synth->GetRoot());
    ASSERT_NE(list, nullptr);
    struct SCase
    {
        CCoord width;
        bool fits;
    };
    // Both controls have room for the text shown now; only the second has room for the longest
    // one.
    for (const SCase& c : {SCase {Width(shown) + 4, false}, SCase {Width(longest) + 4, true}})
    {
        SPanel panel;
        panel.Add(new CValueText(CRect(8, 8, 8 + c.width, 28), list));
        const auto findings = panel.Check();
        EXPECT_EQ(findings.empty(), c.fits) << shown << " / " << longest << "\n" << skinchecks::Describe(findings);
        if (!c.fits)
        {
            ASSERT_EQ(findings.size(), 1u);
            // Finding the longest text in the detail proves that it was measured, not the shown
            // one.
            EXPECT_NE(findings[0].detail.find(longest), std::string::npos) << findings[0].detail;
        }
    }
}
}  // namespace
