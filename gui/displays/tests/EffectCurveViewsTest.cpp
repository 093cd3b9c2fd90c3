// The effects' transfer displays built by the skin factory: the lo-fi staircase against the
// effect's own tables, the compressor curve at its ratios and knees, the drive curve's segments,
// handles and drags, the vocoder's painted bands, and golden images at 100 % and 200 %.
#include "gui/displays/EffectCurveViews.h"
#include "gui/displays/DisplayBuilders.h"
#include "gui/displays/tests/DisplayPanelFixture.h"

#include "dsp/DspTables.h"
#include "gui/framework/CommandHistory.h"
#include "modules/effects/LoFi.h"

#include <cmath>

using namespace displaystest;

namespace
{
// Tests the four effect displays against the numbers they should show, and drives the two editable
// ones with mouse events. SetUp puts each effect in its own rack slot and loads a skin made from
// this panel; Build then creates a view on the matching node and adds it to a frame. Setting a
// parameter changes only the tree, so the tests call Reload to carry the values into an existing
// view. After that they call Draw before reading columns, or UpdateGraph before reading the drive
// curve and its handles.
const SPanelItem kEffectPanel[] = {
    {"CLoFiView", CRect(8, 8, 152, 88), ""},
    {"CCompressionView", CRect(160, 8, 272, 120), ""},
    {"CDriveView", CRect(280, 8, 424, 120), R"(pointForeColor="Highlight")"},
    {"CVocoderAnalysisView", CRect(8, 96, 152, 160),
     R"(foreColorName="52B6E6FF" backColorName="212939FF" frameColorName="Outline")"},
};

class EffectCurveViewsTest : public DisplaysTest
{
protected:
    void SetUp() override
    {
        DisplaysTest::SetUp();
        RegisterDisplayBuilders();
        std::string templates;
        for (const SPanelItem& item : kEffectPanel)
            templates += Element(item.element, item.rect, item.extra);
        skin = std::make_unique<skintest::STestSkin>("effects", "Effects",
                                                     "<Interfaces>" + templates + "</Interfaces>" + kSections);
        loaded = std::make_unique<skintest::SLoadedSkin>(skin->folder, 100);
        // The four effects need different slots, because setting a slot's kind replaces the effect
        // it held.
        lofi = AddEffect(2, 0);
        compressor = AddEffect(11, 1);
        distortion = AddEffect(1, 2);
        vocoder = AddEffect(6, 3);
        ASSERT_NE(lofi, nullptr);
        ASSERT_NE(compressor, nullptr);
        ASSERT_NE(distortion, nullptr);
        ASSERT_NE(vocoder, nullptr);
        // The drive curve is a node below the distortion effect, so it is searched for in that
        // subtree; its view binds to this node and not to the effect.
        drive = FindType(distortion, CT_DRIVE_CURVE);
        ASSERT_NE(drive, nullptr);
    }
    // The views in the shared frame are closed by DisplaysTest::TearDown, which calls CloseViews
    // before it drops the synth.
    void TearDown() override
    {
        loaded.reset();
        UnregisterDisplayBuilders();
        DisplaysTest::TearDown();
    }
    void CloseViews() override { Close(frame); }
    // The drive curve keeps levels, lengths and shapes as cells of 0..16384.
    void SetCell(const char* key, float unit) { Set(drive, key, unit * 16384.0f); }
    // Any name other than the three tested gives the vocoder, so a new element in the panel needs
    // a branch here.
    CChunkInstance* NodeOf(const std::string& element) const
    {
        if (element == "CLoFiView")
            return lofi;
        if (element == "CCompressionView")
            return compressor;
        if (element == "CDriveView")
            return drive;
        return vocoder;
    }
    // Adds the view to the given frame, or to the fixture's own when none is given. The cast comes
    // after that, so asking for the wrong class returns null while the view stays in the frame.
    template <class View>
    View* Build(const char* element, CFrame* into = nullptr, bool hiRes = false)
    {
        CViewTemplateImpl* t = loaded->skin->GetCurrentInterface()->FindTemplate(element);
        EXPECT_NE(t, nullptr) << element;
        if (!t)
            return nullptr;
        CChunkInstance* node = NodeOf(element);
        t->SetCurrentChunkInstance(node);
        CFrame* f = into ? into : frame.frame;
        CView* v = t->InstantiateElement(f, nullptr, fixture->editor.get(), node, Preset(), hiRes, t->GetElement());
        EXPECT_NE(v, nullptr) << element;
        if (!v)
            return nullptr;
        f->addView(v);
        return dynamic_cast<View*>(v);
    }
    int HistoryCount() const
    {
        CCommandHistory* h = fixture->editor->GetHistory();
        return h ? h->GetCount() : 0;
    }
    void Draw() { frame.platform->render(true); }

    std::unique_ptr<skintest::STestSkin> skin;
    std::unique_ptr<skintest::SLoadedSkin> loaded;
    CChunkInstance *lofi = nullptr, *compressor = nullptr, *distortion = nullptr, *vocoder = nullptr;
    CChunkInstance* drive = nullptr;
    // Wide enough for the test that stretches two views to 1300 pixels.
    SOffscreenFrame frame {CRect(0, 0, 1400, 200)};
};
}  // namespace

TEST_F(EffectCurveViewsTest, EachElementBuildsItsClassBoundToItsKeys)
{
    // For two elements the name differs from the class built: CDriveView gives a CDriveCurveView
    // and CVocoderAnalysisView a CVocoderAnalyserView.
    const struct
    {
        const char* element;
        const char* type;
        std::vector<std::string> keys;
    } cases[] = {
        {"CLoFiView", "CLoFiView", {"bd", "sh", "am"}},
        {"CCompressionView", "CCompressionView", {"kn", "th", "rt"}},
        {"CDriveView", "CDriveCurveView",
         {"il", "0l", "0f", "0s", "1l", "1f", "1s", "2l", "2f", "2s", "3l", "3f", "3s"}},
        {"CVocoderAnalysisView", "CVocoderAnalyserView",
         {"0v", "1v", "2v", "3v", "4v", "5v", "6v", "7v", "8v", "9v", "Av", "Bv", "Cv", "Dv", "Ev", "Fv"}},
    };
    for (const auto& c : cases)
    {
        auto* view = Build<CBaseControl>(c.element);
        ASSERT_NE(view, nullptr) << c.element;
        EXPECT_TRUE(view->isTypeOf(c.type)) << c.element;
        EXPECT_TRUE(view->isTypeOf("CBaseView")) << c.element;
        EXPECT_FALSE(view->isTypeOf("CAntialiasedControl")) << c.element;
        // The key list is indexed by the view's own count below, so a mismatch has to stop the
        // test here.
        ASSERT_EQ(view->GetParameterCount(), int(c.keys.size())) << c.element;
        for (int k = 0; k < view->GetParameterCount(); ++k)
        {
            CParameter* p = view->GetParameterAt(k);
            EXPECT_EQ(p ? std::string(p->GetId()) : std::string(), c.keys[size_t(k)]) << c.element << " " << k;
        }
        // A copy and its original go in either order.
        CView* copy = view->newCopy();
        ASSERT_NE(copy, nullptr);
        copy->forget();
    }
}

TEST_F(EffectCurveViewsTest, TheLoFiStaircaseQuantisesAndHoldsAsTheEffectReadsItsTables)
{
    auto* view = Build<CLoFiView>("CLoFiView");
    ASSERT_NE(view, nullptr);
    // The cast is unchecked and relies on SetUp having created the effect of kind 2 in this slot.
    auto& node = *static_cast<CLoFiChunkInstance*>(lofi);
    // Returns the columns by value, so the result of one run can be compared with those of later
    // runs after the view has been redrawn.
    auto run = [&](float bits, float hold, float amount) {
        Set(lofi, "bd", bits);
        Set(lofi, "sh", hold);
        Set(lofi, "am", amount);
        Reload(view);
        Draw();
        return view->GetColumns();
    };
    // The view's levels and hold are the effect's own readings of its parameters.
    for (float v : {0.0f, 0.3f, 0.77f, 1.0f})
    {
        Set(lofi, "bd", v);
        Set(lofi, "sh", v);
        EXPECT_EQ(LoFiLevels(node.Bits().GetScaledValue()), node.Bits().GetModulatedTableValue(nullptr, WideBitLevelCurve));
        EXPECT_EQ(LoFiHold(node.SampleHold().GetScaledValue()),
                  node.SampleHold().GetModulatedTableValue(nullptr, SampleHoldCurve));
    }
    // The first and last pixel columns belong to no sample. At a width of 144 there are 142
    // columns, and the ramp runs from -1 to 2 * 141 / 144 - 1, about 0.958.
    const int w = int(view->GetOffscreenRect().getWidth());
    // No amount: the straight ramp.
    const std::vector<float> ramp = run(0.2f, 0.8f, 0.0f);
    ASSERT_EQ(int(ramp.size()), w - 2);
    for (int i = 0; i < int(ramp.size()); ++i)
        EXPECT_FLOAT_EQ(ramp[size_t(i)], 2.0f * float(i) / float(w) - 1.0f) << i;
    // Full amount: every column a truncated level of its held input.
    auto steps = [](const std::vector<float>& v) {
        int n = 0;
        for (size_t i = 1; i < v.size(); ++i)
            n += v[i] != v[i - 1];
        return n;
    };
    // The shortest hold takes each column's input for the next column.
    const std::vector<float> fine = run(1.0f, 0.0f, 1.0f);
    const float levels = LoFiLevels(1.0f);
    // Column i shows the input of column i - 1, hence the shifted index. Truncation can lose up to
    // one level, so the tolerance is 1 / levels plus a little for rounding.
    for (int i = 1; i < int(fine.size()); ++i)
        ASSERT_NEAR(fine[size_t(i)], ramp[size_t(i - 1)], 1.0f / levels + 1e-6f) << i;
    // Held differs from fine only in its hold and coarse only in its bits, so each comparison
    // below tests one cause of a coarser staircase.
    const std::vector<float> held = run(1.0f, 0.6f, 1.0f);
    const std::vector<float> coarse = run(0.0f, 0.0f, 1.0f);
    EXPECT_LT(steps(held), steps(fine));
    EXPECT_LT(steps(coarse), steps(fine));
    const float hold = LoFiHold(0.6f);
    // With a hold of one column or less the held run would not differ from the fine one, and the
    // loop below would prove nothing about holding.
    ASSERT_GT(hold, 1.0f);
    for (int i = 1; i < int(held.size()); ++i)
    {
        // Columns inside a hold repeat their neighbour and are passed over; a change marks the
        // point where a new input was taken.
        if (held[size_t(i)] != held[size_t(i - 1)])
        {
            // The truncation is towards zero. With 4 levels, an input of -0.6 would give
            // trunc(-2.4) / 4 = -0.5, not -0.75.
            EXPECT_EQ(held[size_t(i)], std::trunc(ramp[size_t(i - 1)] * levels) / levels) << i;
        }
    }
}

TEST_F(EffectCurveViewsTest, TheLoFiAndCompressionColumnsFollowAViewWiderThanAThousandPixels)
{
    auto* lofiView = Build<CLoFiView>("CLoFiView");
    auto* compression = Build<CCompressionView>("CCompressionView");
    ASSERT_NE(lofiView, nullptr);
    ASSERT_NE(compression, nullptr);
    // The views are resized after they were built, so their columns have to follow the new width:
    // 1300 - 2 = 1298.
    lofiView->setViewSize(CRect(0, 0, 1300, 60));
    compression->setViewSize(CRect(0, 100, 1300, 180));
    Set(lofi, "am", 1.0f);
    Reload(lofiView);
    Draw();
    EXPECT_EQ(int(lofiView->GetColumns().size()), 1298);
    EXPECT_EQ(int(compression->GetColumns().size()), 1298);
    // The straight ramp would end at 2 * 1297 / 1300 - 1, about 0.995. A last column between 0.9
    // and 1 shows that the ramp is spread over the full width and does not reach 1 early.
    EXPECT_LT(lofiView->GetColumns().back(), 1.0f);
    EXPECT_GT(lofiView->GetColumns().back(), 0.9f);
}

TEST_F(EffectCurveViewsTest, TheCompressionCurveBendsAtItsThresholdByItsRatioAndKnee)
{
    // The table has 1281 entries, and ComputeCompressionTable is handed a bare pointer, so the
    // vector must already have that size.
    std::vector<float> table(1281);
    // Gives the input level in dB of a table entry: -42 at index 0 and 12 at index 1280, in steps
    // of about 0.042 dB.
    auto input = [](int i) { return -42.0 + 54.0 * i / 1280.0; };
    // 1:1 lies on the diagonal.
    ComputeCompressionTable(0.0f, 0.5f, 0.0f, table.data());
    for (int i = 0; i <= 1280; ++i)
        EXPECT_NEAR(table[size_t(i)], input(i), 0.03) << i;
    // 20:1 at a threshold of -20 dB, hard knee: a twentieth of the rise above it.
    ComputeCompressionTable(0.0f, 0.0f, 1.0f, table.data());
    for (int i : {0, 300, 400, 600, 900, 1280})
    {
        const double x = input(i);
        // Below the threshold the output equals the input. Index 600 is about -16.69 dB and gives
        // -20 + 3.31 / 20 = -19.83; index 1280 is 12 dB and gives -20 + 32 / 20 = -18.4.
        EXPECT_NEAR(table[size_t(i)], x < -20.0 ? x : -20.0 + (x - -20.0) / 20.0, 0.05) << x;
    }
    // The widest knee rounds the bend over about 21 dB: 511 points of the table's 1281.
    std::vector<float> soft(1281);
    ComputeCompressionTable(1.0f, 0.0f, 1.0f, soft.data());
    // The entry nearest below the threshold: 22 * 1280 / 54 = 521.5, truncated to 521. The bend
    // reaches about 255 entries to each side, so 260 away the soft and hard curves agree again,
    // while 200 away they still differ.
    const int knee = int((-20.0 + 42.0) * 1280.0 / 54.0);
    EXPECT_LT(soft[size_t(knee)], -20.0f - 2.0f);
    EXPECT_NEAR(soft[size_t(knee - 260)], table[size_t(knee - 260)], 1e-3);
    EXPECT_NEAR(soft[size_t(knee + 260)], table[size_t(knee + 260)], 1e-3);
    EXPECT_GT(std::abs(soft[size_t(knee - 200)] - table[size_t(knee - 200)]), 0.05);
    // The view draws the curve it computes, one column a pixel between the table's rows.
    auto* view = Build<CCompressionView>("CCompressionView");
    ASSERT_NE(view, nullptr);
    Set(compressor, "kn", 0.0f);
    Set(compressor, "th", 0.0f);
    Set(compressor, "rt", 1.0f);
    Reload(view);
    Draw();
    const std::vector<float>& columns = view->GetColumns();
    ASSERT_EQ(int(columns.size()), int(view->GetOffscreenRect().getWidth()) - 2);
    EXPECT_NEAR(columns.front(), -42.0f, 0.03f);
    // The last column lies about one table step short of 12 dB, which gives -20 + 31.96 / 20,
    // about -18.4.
    EXPECT_NEAR(columns.back(), -20.0f + (12.0f - 54.0f / 1280.0f * 1.0f + 20.0f) / 20.0f, 0.05f);
}

TEST_F(EffectCurveViewsTest, TheDriveCurveRunsThroughItsLevelsAndItsHandlesDragOneParameterEach)
{
    auto* view = Build<CDriveCurveView>("CDriveView");
    ASSERT_NE(view, nullptr);
    // All levels equal: one flat line at 2v - 1 and every handle at its height.
    for (const char* key : {"il", "0f", "1f", "2f", "3f"})
        SetCell(key, 0.75f);
    Reload(view);
    view->UpdateGraph(0);
    // Read after UpdateGraph, as the width belongs to the computed graph and bounds the loops over
    // the curve values.
    const int W = view->GetGraphWidth();
    ASSERT_GT(W, 0);
    for (int j = 0; j < W; ++j)
        ASSERT_NEAR(view->GetCurveValues()[j], 0.5f, 1e-5f) << j;
    // One handle for the start level, then a shape handle and a level handle for each of the four
    // segments. Even numbers are therefore levels and odd numbers shapes.
    ASSERT_EQ(view->GetPointCount(), 9);
    for (int i = 1; i < 9; ++i)
        EXPECT_EQ(view->GetPointRect(i).getCenter().y, view->GetPointRect(0).getCenter().y) << i;
    // A rising curve through the four quarters; the lengths change nothing.
    SetCell("il", 0.0f);
    SetCell("0f", 0.25f);
    SetCell("1f", 0.5f);
    SetCell("2f", 0.75f);
    SetCell("3f", 1.0f);
    Reload(view);
    view->UpdateGraph(0);
    // A copy is needed, because the view's array is read again after the next update and compared
    // with this one.
    const std::vector<float> before(view->GetCurveValues(), view->GetCurveValues() + W);
    EXPECT_NEAR(before.front(), -1.0f, 1e-5f);
    EXPECT_NEAR(before.back(), 1.0f, 1e-5f);
    // The graph leaves a lead of 8/127 of the curve's span at both ends. At a width of 143 the
    // span would be 127 and the lead 8, so the level handles would stand at 8, 39.75, 71.5, 103.25
    // and 135.
    const float lead = float(W) / (1.0f + 16.0f / 127.0f) * 8.0f / 127.0f;
    EXPECT_EQ(view->GetPointColumn(0), int(lead));
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(view->GetPointColumn(2 * k + 2), lead + float(W) / (1.0f + 16.0f / 127.0f) * 0.25f * float(k + 1),
                    1.0f)
            << k;
    SetCell("0l", 0.9f);
    Reload(view);
    view->UpdateGraph(0);
    EXPECT_EQ(std::vector<float>(view->GetCurveValues(), view->GetCurveValues() + W), before);

    // Drags: a level handle moves its end level up, a shape handle its shape; one undo entry each.
    const struct
    {
        int point;
        const char* key;
        float dy;
        int sign;
    } drags[] = {{2, "0f", -20.0f, +1}, {0, "il", -20.0f, +1}, {3, "1s", -20.0f, -1}, {8, "3f", 20.0f, -1}};
    for (const auto& d : drags)
    {
        const float start = drive->FindParameter(d.key)->GetScaledValue();
        const int history = HistoryCount();
        CPoint inside(view->getViewSize().left + 2, view->getViewSize().top + 2);
        // A press takes hold of the hovered handle, so the pointer first enters the view and then
        // moves onto the handle. The graph is updated in between, since the previous drag has
        // moved the handles.
        view->onMouseEntered(inside, CButtonState());
        view->UpdateGraph(0);
        CPoint at = view->OffscreenToView(view->GetPointRect(d.point).getCenter());
        view->onMouseMoved(at, CButtonState());
        ASSERT_EQ(view->GetHoveredPoint(), d.point) << d.key;
        view->onMouseDown(at, Left());
        CPoint to(at.x, at.y + d.dy);
        view->onMouseMoved(to, Left());
        view->onMouseUp(to, Left());
        view->onMouseExited(to, CButtonState());
        const float moved = drive->FindParameter(d.key)->GetScaledValue() - start;
        EXPECT_GT(moved * float(d.sign), 0.0f) << d.key;
        EXPECT_EQ(HistoryCount(), history + 1) << d.key;
        Reload(view);
    }
}

TEST_F(EffectCurveViewsTest, VocoderBandsArePaintedByPressAndDrag)
{
    auto* view = Build<CVocoderAnalyserView>("CVocoderAnalysisView");
    ASSERT_NE(view, nullptr);
    const CRect& r0 = view->GetBarRect(0);
    // At a view width of 144 this is ceil(142 / 16) = ceil(8.875) = 9 pixels a bar.
    const float step = std::ceil(std::trunc(float(view->getViewSize().getWidth()) - 2.0f) / 16.0f);
    EXPECT_EQ(r0.getWidth(), step);
    // A press sets the band under it at once.
    CPoint press(r0.left + 3, r0.top + r0.getHeight() * 0.25);
    view->onMouseDown(press, Left());
    view->onMouseUp(press, Left());
    EXPECT_NEAR(vocoder->FindParameter("0v")->GetScaledValue(), 0.75f, 0.02f);
    // Along the bottom edge every crossed band falls to about 0; along the top to 1.
    auto sweep = [&](float y) {
        CPoint start(view->GetBarRect(0).left + 1, y);
        view->onMouseDown(start, Left());
        // Steps of 2 pixels are narrower than a bar, so the sweep cannot jump over a band.
        for (float x = view->GetBarRect(0).left + 1; x < view->GetBarRect(15).right; x += 2)
        {
            CPoint p(x, y);
            view->onMouseMoved(p, Left());
        }
        view->onMouseUp(start, Left());
    };
    // One pixel above the bottom edge keeps the pointer inside the bars, which is why the values
    // come out near 0 and not exactly at it.
    sweep(float(r0.bottom) - 1.0f);
    for (const char* key : {"0v", "5v", "Fv"})
        EXPECT_NEAR(vocoder->FindParameter(key)->GetScaledValue(), 0.0f, 0.03f) << key;
    sweep(float(r0.top));
    for (const char* key : {"0v", "7v", "Fv"})
        EXPECT_NEAR(vocoder->FindParameter(key)->GetScaledValue(), 1.0f, 0.001f) << key;
    // Above the bars (the frame margin) a press sets nothing.
    Set(vocoder, "3v", 0.5f);
    CPoint above(view->GetBarRect(3).left + 2, view->getViewSize().top);
    view->onMouseDown(above, Left());
    view->onMouseUp(above, Left());
    EXPECT_FLOAT_EQ(vocoder->FindParameter("3v")->GetScaledValue(), 0.5f);
}

TEST_F(EffectCurveViewsTest, GoldenEffectPanel)
{
    for (double scale : {1.0, 2.0})
    {
        // The panel's views end at 424 and 160, so this size leaves the same 8-pixel margin on the
        // right and at the bottom as on the other sides.
        SOffscreenFrame f(CRect(0, 0, 432, 168), scale);
        f.frame->setBackgroundColor(drawtest::kBackground);
        // The parameters are set before the views are built, because no Reload follows that would
        // carry later changes into them.
        Set(lofi, "bd", 0.15f);
        Set(lofi, "sh", 0.5f);
        Set(lofi, "am", 0.8f);
        Set(compressor, "kn", 0.4f);
        Set(compressor, "th", 0.3f);
        Set(compressor, "rt", 0.6f);
        SetCell("il", 0.1f);
        SetCell("0f", 0.55f);
        SetCell("1f", 0.35f);
        SetCell("2f", 0.8f);
        SetCell("3f", 0.95f);
        SetCell("1s", 0.85f);
        for (int i = 0; i < 16; ++i)
        {
            const char keys[] = "0123456789ABCDEF";
            const std::string key = std::string(1, keys[i]) + "v";
            // The sine keeps the sixteen bands within 0.05..0.95, so no bar is clipped at either
            // end; band 0 gets 0.5 and band 2 about 0.94.
            Set(vocoder, key.c_str(), 0.5f + 0.45f * std::sin(float(i) * 0.7f));
        }
        for (const SPanelItem& item : kEffectPanel)
            Build<CView>(item.element, f.frame, scale > 1);
        f.platform->render(true);
        drawtest::ExpectMatchesGolden(f.platform->getBitmap(), scale > 1 ? "effect_displays@2x" : "effect_displays");
    }
}
