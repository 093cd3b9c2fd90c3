// The spectrum and spectral filter views over the waveform editor dialog of an oscillator: a bar
// dragged on a harmonic plays that harmonic at the drawn level and a drawn filter curve
// attenuates as drawn, both measured by a plain DFT of what the oscillator's renderer plays; one
// gesture one history entry; drags either way, outside their area, on a drawn-line cycle; the
// bin window and its bounds for views of any width; line handles of every mode, a table sized by
// the line; the 21 ms refresh and its posted rebuilds; golden images of both views.
#include "gui/editors/SpectralViews.h"

#include <algorithm>
#include <cmath>
#include <chrono>
#include <complex>
#include <thread>

#include "gui/displays/tests/DisplaysTestSupport.h"
#include "gui/skins/Skin.h"
#include "gui/skins/SkinStyle.h"
#include "gui/skins/tests/SkinTestSupport.h"
#include "gui/editors/EditorBuilders.h"
#include "gui/editors/WaveformEditorDialog.h"
#include "gui/framework/CommandHistory.h"
#include "waves/Line.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/WaveTableManager.h"
#include "waves/Waveform.h"
#include "waves/WaveformParameter.h"
#include "waves/WaveformRenderers.h"

using namespace displaystest;

namespace
{
// Samples in one cycle, for the dialog's buffer and for the rendered output alike, so bin k of a
// transform over kN samples is exactly harmonic k and no window is needed. Half of it gives the
// 1024 bins, 0 to 1023, that the spectrum tests count on.
constexpr int kN = 2048;
constexpr double kPi = 3.14159265358979323846;

// Box and Thumb are what Look() hands to the views. EditorBox differs in its corner radius, 8
// instead of 4, and is used by the golden test alone.
const char* const kSkinSections = R"(
<NamedColors><Color name="Text" color="D6DEEBFF"/><Color name="Panel" color="212939FF"/>
<Color name="Outline" color="46546EFF"/><Color name="Thumb" color="52B6E6FF"/></NamedColors>
<Styles><Style name="Box" backColor="Panel" frameColor="Outline" lineWidth="1" topLeftRadius="4" topRightRadius="4"
 bottomLeftRadius="4" bottomRightRadius="4" foreColor="Text" fontFamily="DejaVu Sans" fontSize="11"/>
<Style name="EditorBox" backColor="Panel" frameColor="Outline" lineWidth="1" topLeftRadius="8" topRightRadius="8"
 bottomLeftRadius="8" bottomRightRadius="8"/>
<Style name="Thumb" backColor="Panel" frameColor="Thumb" foreColor="Thumb" lineWidth="1" topLeftRadius="3"
 topRightRadius="3" bottomLeftRadius="3" bottomRightRadius="3"/></Styles>)";

// |X_k| of one cycle by direct summation, 1/N scaled: independent of the dialog's transform.
double Harmonic(const std::vector<float>& cycle, int k)
{
    // Costs one pass over the cycle per harmonic, so the tests sample a few harmonics instead of
    // the whole spectrum. A sine of amplitude A comes out as A/2; the tests compare ratios of two
    // results, where that factor cancels.
    std::complex<double> sum = 0.0;
    for (int n = 0; n < kN; ++n)
        sum += double(cycle[size_t(n)]) * std::polar(1.0, -2.0 * kPi * double(k) * double(n) / double(kN));
    return std::abs(sum) / double(kN);
}

// The floor of 1e-12 turns a silent harmonic into -240 dB, so a failed comparison prints a finite
// number instead of minus infinity.
double Db(double x)
{
    return 20.0 * std::log10(std::max(x, 1e-12));
}

class SpectralViewsTest : public DisplaysTest
{
protected:
    // Sets up one oscillator whose waveform parameter is open in the dialog, with a known sawtooth
    // as its cycle. Each assertion returns from here at once, so members further down may still be
    // null when the fixture is torn down.
    void SetUp() override
    {
        RegisterEditorBuilders();
        DisplaysTest::SetUp();
        library = GetWaveTableManager();
        ASSERT_NE(library, nullptr);
        osc = AddModule(CT_BASIC_OSCILLATOR);
        ASSERT_NE(osc, nullptr);
        node = RootNode()->FindChildOfType(CT_WAVEFORM_EDITOR);
        ASSERT_NE(node, nullptr);
        dialog = dynamic_cast<CWaveformEditorDialogEditor*>(EditorOf(node));
        ASSERT_NE(dialog, nullptr);
        // Looks for a library waveform of at most one frame. Its index doubles as the value of the
        // waveform parameter, which is how the oscillator is made to select it.
        int first = -1;
        for (int i = 0; i < library->GetSingleCycleWaveformCount(); ++i)
            if (library->GetSingleCycleWaveform(i)->GetFrameCount() <= 1)
            {
                first = i;
                break;
            }
        ASSERT_GE(first, 0);
        // The renderer call in Played() passes the same 6, so the two have to change together.
        osc->GetParameter(39)->SetValue(6.0f, false, true);
        Wave()->SetValue(float(first), false, true);
        ASSERT_TRUE(dialog->EditWaveformParameter(Wave()));
        // A sawtooth of 1/k harmonics: every band of the filter has something to attenuate.
        std::vector<float> saw(kN);
        // Harmonic k gets amplitude 0.5/k in sine phase. Stopping at 600 keeps energy in the
        // highest harmonic the tests measure, 512, and the factor 0.5 holds the peak, overshoot
        // included, to about 0.93, inside the range of -1 to 1.
        for (int n = 0; n < kN; ++n)
        {
            double v = 0.0;
            for (int k = 1; k <= 600; ++k)
                v += std::sin(2.0 * kPi * double(k) * double(n) / double(kN)) / double(k);
            saw[size_t(n)] = float(0.5 * v);
        }
        dialog->WriteSamples(saw.data(), 0, kN);
        dialog->Rebuild();
        // Clearing comes after the sawtooth is written and built, so an undo in a test cannot
        // reach back past it.
        dialog->GetHistory()->Clear();
        skin = std::make_unique<skintest::STestSkin>("spectral", "Spectral", kSkinSections);
        loaded = std::make_unique<skintest::SLoadedSkin>(skin->folder, 100);
    }
    void TearDown() override
    {
        // The base teardown has to come first: the views' looks hold plain pointers to styles
        // owned by the loaded skin, so the skin must outlive the views.
        DisplaysTest::TearDown();
        loaded.reset();
    }
    void CloseViews() override
    {
        Close(frame);
        // The dialog is null if SetUp stopped at an earlier assertion.
        if (dialog)
            dialog->Close();
    }
    CWaveformParameter* Wave() const { return dynamic_cast<CWaveformParameter*>(osc->GetParameter(40)); }
    // Renders the cycle from the waveform resource that the oscillator's parameter refers to, not
    // from the dialog's samples, so an edit that stays inside the dialog would not show up here.
    // Without a resource it records a failure and returns silence; EXPECT is used because ASSERT
    // cannot leave a function that returns a value.
    std::vector<float> Played() const
    {
        std::vector<float> out(kN, 0.0f);
        auto* w = dynamic_cast<CSingleCycleWaveform*>(Wave()->GetResource());
        EXPECT_NE(w, nullptr);
        if (w)
            RenderOscillatorCycle(1.0f, 0.0f, 0.0f, 0.0f, 0, 6, w, out.data(), 1.0f, 1.0f, 0.0f, kN);
        return out;
    }
    SSpectralViewLook Look() const
    {
        SSpectralViewLook look;
        // The look stores non-const style pointers while the skin hands out const ones, hence the
        // casts. The look borrows the styles; they live as long as the fixture's loaded skin.
        look.backStyle = const_cast<CSkinStyleImpl*>(loaded->skin->FindStyle("Box"));
        look.scrollbarStyle = const_cast<CSkinStyleImpl*>(loaded->skin->FindStyle("Thumb"));
        look.lineWidth = 1.5f;
        look.evenBin = CColor(82, 182, 230, 255);
        look.oddBin = CColor(64, 150, 200, 255);
        look.octaveBin = CColor(242, 164, 64, 110);
        look.selectedBin = CColor(150, 214, 255, 255);
        look.line = CColor(82, 182, 230, 255);
        look.line2 = CColor(82, 182, 230, 140);
        look.grid = CColor(120, 140, 170, 90);
        return look;
    }
    template <class View>
    View* Make(SOffscreenFrame& f, const std::vector<int>& positions, const CRect& rect)
    {
        return Make<View>(f, positions, rect, Look());
    }
    // Builds a view the way the dialog's own controls are wired: parameters bound to the node, the
    // dialog as listener, then Init and insertion into the frame. The order of positions fixes the
    // indices for SelectParameter, so in Spectrum() index 1 is kSize. The frame takes over the
    // view, and the returned pointer is good until that frame is closed.
    template <class View>
    View* Make(SOffscreenFrame& f, const std::vector<int>& positions, const CRect& rect, const SSpectralViewLook& look)
    {
        std::vector<CParameter*> p = Bind(node, positions);
        auto* view = new View(rect, dialog, p.data(), int(p.size()), Preset(), node, look);
        view->setListener(dialog);
        view->Init();
        f.frame->addView(view);
        return view;
    }
    CSpectrumEditorView* Spectrum(SOffscreenFrame& f, const CRect& rect = CRect(0, 0, 400, 200))
    {
        return Make<CSpectrumEditorView>(f, {CWaveformEditorDialogEditor::kSpectrumView,
                                             CWaveformEditorDialogEditor::kSize,
                                             CWaveformEditorDialogEditor::kShapeType},
                                         rect);
    }
    CSpectralFilterEditorView* Filter(SOffscreenFrame& f, const CRect& rect = CRect(0, 0, 400, 160))
    {
        return Make<CSpectralFilterEditorView>(
            f, {CWaveformEditorDialogEditor::kFilterView, CWaveformEditorDialogEditor::kFilterMode}, rect);
    }
    // The point of a bin's bar at a level (dB or radians) in an area.
    static CPoint At(const CSpectrumEditorView* v, const CRect& area, int bin, float t)
    {
        // t is a fraction of the area's height measured from its bottom, so callers convert first:
        // -30 dB on the 100 dB scale is 0.7. The half pixel puts x inside the bar's first column
        // even when bars are one pixel apart; with a step of 4 and first bin 0, bin 5 lands at
        // left + 20.5.
        const float x = float(area.left) + float((bin - v->GetFirstBin()) * v->GetStep()) + 0.5f;
        return CPoint(x, float(area.bottom) - t * float(area.getHeight()));
    }
    // Plays a whole gesture: press at the first point, a move to each further point, release at
    // the last. One point gives a press and release with no move; an empty list is not allowed.
    // The points are copied because the mouse handlers take a non-const reference.
    static void Stroke(CControl* view, const std::vector<CPoint>& points, int buttons = kLButton)
    {
        CPoint p = points.front();
        view->onMouseDown(p, CButtonState(buttons));
        for (size_t i = 1; i < points.size(); ++i)
        {
            CPoint q = points[i];
            view->onMouseMoved(q, CButtonState(buttons));
        }
        CPoint last = points.back();
        view->onMouseUp(last, CButtonState(buttons));
    }
    // The entries an undo can take back.
    int Entries() const { return dialog->GetHistory()->GetIndex() + 1; }
    // Edits the waveform directly instead of through the dialog, so it rebuilds nothing itself,
    // and callers run UpdateCurve() on the view before reading its handles. A failed assertion in
    // here returns from this helper, not from the calling test.
    void UseFilterLine(int mode, const std::vector<SLinePoint>& points)
    {
        CSingleCycleWaveform* w = dialog->GetWaveform();
        w->SetFilterMode(1);
        ASSERT_NE(w->GetFilterLine(), nullptr);
        w->GetFilterLine()->SetMode(mode);
        w->GetFilterLine()->SetPoints(points);
    }

    // These four are borrowed from the host and its module tree. The skin is declared before its
    // loaded form, so default destruction releases the loaded styles before the folder they were
    // read from.
    CWaveTableManager* library = nullptr;
    CChunkInstance* osc = nullptr;
    CChunkInstance* node = nullptr;
    CWaveformEditorDialogEditor* dialog = nullptr;
    std::unique_ptr<skintest::STestSkin> skin;
    std::unique_ptr<skintest::SLoadedSkin> loaded;
    SOffscreenFrame frame {CRect(0, 0, 420, 220)};
};
}  // namespace

// ---- Spectrum ------------------------------------------------------------------------------------

TEST_F(SpectralViewsTest, ABarDraggedOnAHarmonicPlaysItAtTheDrawnLevelInOneHistoryEntry)
{
    CSpectrumEditorView* view = Spectrum(frame);
    const CRect area = view->GetMagnitudeArea();
    const std::vector<float> before = Played();
    const struct
    {
        int bin;
        float decibels;
    } cases[] = {{3, -30.0f}, {5, -12.0f}, {7, -60.0f}, {2, -6.0f}};
    for (const auto& c : cases)
    {
        // Refreshes the view from the dialog first, because the fundamental read next is the
        // reference for the expected level.
        view->UpdateBins();
        const float fundamental = view->GetMagnitude(1);
        const int entries = Entries();
        const CPoint p = At(view, area, c.bin, (c.decibels + 100.0f) / 100.0f);
        // The second point, one pixel on, adds a move between press and release, so three mouse
        // events have to end up as a single history entry.
        Stroke(view, {p, CPoint(p.x + 1, p.y)});
        EXPECT_EQ(Entries(), entries + 1) << c.bin;
        const std::vector<float> played = Played();
        // Relative to the fundamental, which the drag left alone: the transform's scale cancels.
        const double expected = double(c.decibels - fundamental);
        // With a fundamental shown at -6 dB, for example, a bar drawn at -30 dB has to measure 24
        // dB below the played fundamental. The next check makes sure the fundamental itself did
        // not move, since the ratio alone would hide that.
        EXPECT_NEAR(Db(Harmonic(played, c.bin) / Harmonic(played, 1)), expected, 0.5) << c.bin;
        EXPECT_NEAR(Db(Harmonic(played, 1) / Harmonic(before, 1)), 0.0, 0.1);
    }
    // Undo takes the last gesture back whole.
    ASSERT_TRUE(dialog->Undo());
    // Bin 2 was the last case drawn, so it is the one that a single undo returns to its level in
    // the sawtooth.
    EXPECT_NEAR(Db(Harmonic(Played(), 2) / Harmonic(before, 2)), 0.0, 0.5);
}

TEST_F(SpectralViewsTest, DragsDrawOneLineEitherWayAndKeepToTheirAreaAndItsBins)
{
    SOffscreenFrame other {CRect(0, 0, 420, 220)};
    CSpectrumEditorView* a = Spectrum(frame);
    // The second view sits in a frame of its own but shares the dialog, so both drags start from
    // the same kind of view with the same scaling.
    CSpectrumEditorView* b = Spectrum(other);
    const CRect area = a->GetMagnitudeArea();
    // Bins 2 to 12 from -80 to -20 dB, once left to right and once right to left.
    const CPoint low = At(a, area, 2, 0.2f), high = At(a, area, 12, 0.8f);
    // Leaves the button down, so each view still shows its own drag when the bins are compared. A
    // single move spans ten bins, which forces the view to fill in the bins between the two
    // events.
    auto drawOnly = [](CSpectrumEditorView* v, CPoint from, CPoint to) {
        v->onMouseDown(from, CButtonState(kLButton));
        v->onMouseMoved(to, CButtonState(kLButton));
    };
    drawOnly(a, low, high);
    drawOnly(b, high, low);
    for (int bin = 2; bin <= 12; ++bin)
    {
        EXPECT_NEAR(a->GetMagnitude(bin), b->GetMagnitude(bin), 1e-4f) << bin;
        // The drawn line is linear in dB over the bins: bin 7, half way, is expected at -80 + 60 *
        // 5 / 10 = -50 dB. The tolerance allows for the half pixel offset and for whole bins.
        EXPECT_NEAR(a->GetMagnitude(bin), -80.0f + 60.0f * float(bin - 2) / 10.0f, 1.5f) << bin;
    }
    CPoint up = low;
    // Both gestures are ended before the entries are counted, so the next drag starts from a
    // closed one.
    a->onMouseUp(up, CButtonState(kLButton));
    b->onMouseUp(up, CButtonState(kLButton));
    // Leaving the magnitude area upwards and past its right edge keeps editing its nearest bin.
    const int entries = Entries();
    CPoint inside = At(a, area, 4, 0.5f);
    CPoint outside(area.right + 50, area.top - 40);
    a->onMouseDown(inside, CButtonState(kLButton));
    a->onMouseMoved(outside, CButtonState(kLButton));
    // Each coordinate is clamped on its own: x beyond the right edge gives the last visible bin, y
    // above the top gives the top of the scale, 0 dB.
    EXPECT_FLOAT_EQ(a->GetMagnitude(a->GetLastBin()), 0.0f);
    a->onMouseUp(outside, CButtonState(kLButton));
    EXPECT_EQ(Entries(), entries + 1);
    // A phase drag hands phases over, not magnitudes.
    const CRect phases = a->GetPhaseArea();
    const float magnitude = a->GetMagnitude(6);
    // The phase area runs from -pi at the bottom to pi at the top, so 0.75 of its height is -pi +
    // 0.75 * 2 pi = pi / 2. UpdateBins then reads the value back from the dialog, so the check
    // covers the stored phase and not just the drawn one.
    Stroke(a, {At(a, phases, 6, 0.75f)});
    a->UpdateBins();
    EXPECT_NEAR(a->GetPhase(6), float(kPi) / 2.0f, 0.05f);
    EXPECT_NEAR(a->GetMagnitude(6), magnitude, 0.05f);
}

TEST_F(SpectralViewsTest, ADrawnLineCycleTakesNoSpectrumEdit)
{
    CSpectrumEditorView* view = Spectrum(frame);
    // Value 1 makes the cycle come from a drawn line. The view is bound to this parameter too, as
    // the third position in Spectrum().
    node->GetParameter(CWaveformEditorDialogEditor::kShapeType)->SetValue(1.0f, false, true);
    // A copy is needed: GetSamples() points into the dialog's own buffer, which would compare
    // equal to itself after any edit.
    const std::vector<float> before(dialog->GetSamples(), dialog->GetSamples() + kN);
    const int entries = Entries();
    const CRect area = view->GetMagnitudeArea();
    view->UpdateBins();
    const float shown = view->GetMagnitude(3);
    Stroke(view, {At(view, area, 3, 0.1f), At(view, area, 9, 0.1f)});
    EXPECT_EQ(Entries(), entries);
    EXPECT_EQ(std::vector<float>(dialog->GetSamples(), dialog->GetSamples() + kN), before);
    EXPECT_FLOAT_EQ(view->GetMagnitude(3), shown);
}

TEST_F(SpectralViewsTest, TheBinWindowStaysWithinTheSpectrumForViewsOfAnyWidth)
{
    const struct
    {
        int width;     // view width
        int binWidth;  // value of the size parameter + 1
        // Expected distance between bars. A width of 1 stays 1, while wider bars add one pixel: 3
        // gives 4 and 16 gives 17.
        int step;
    } cases[] = {{400, 16, 17}, {400, 1, 1}, {400, 3, 4}, {3000, 1, 1}, {2, 16, 17}, {30, 1, 1}};
    for (const auto& c : cases)
    {
        SOffscreenFrame f {CRect(0, 0, 3100, 220)};
        CSpectrumEditorView* view = Spectrum(f, CRect(0, 0, c.width, 200));
        // Selects the size parameter, so that the setValue that follows changes the bar width
        // instead of the view's main parameter. The value counts from 0, one less than the width.
        view->SelectParameter(1);
        view->setValue(float(c.binWidth - 1));
        EXPECT_EQ(view->GetStep(), c.step) << c.width;
        const int n = view->GetBinsPerView();
        EXPECT_EQ(view->GetFirstBin(), 0);
        // With the first bin at 0, a narrow view ends at its bins per view, while the 3000 pixel
        // view has room for more bins than exist and must stop at 1023.
        EXPECT_EQ(view->GetLastBin(), std::min(n, 1023)) << c.width;
        // Scrolling far right stops at the last bin, far left at the first, whatever the width.
        const CRect thumb = view->GetThumb();
        // A view too small for a scrollbar has an empty thumb, so there is nothing to grab and the
        // scrolling checks are skipped.
        if (thumb.getWidth() >= 1 && thumb.getHeight() >= 1)
        {
            CPoint grab = thumb.getCenter();
            view->onMouseDown(grab, CButtonState(kLButton));
            // The distance is far beyond any view width in the table, so the clamping at both ends
            // is what decides the first bin.
            CPoint right(grab.x + 100000, grab.y);
            view->onMouseMoved(right, CButtonState(kLButton));
            EXPECT_GE(view->GetFirstBin(), 0);
            EXPECT_LE(view->GetLastBin(), 1023);
            CPoint left(grab.x - 100000, grab.y);
            view->onMouseMoved(left, CButtonState(kLButton));
            EXPECT_EQ(view->GetFirstBin(), 0);
            view->onMouseUp(left, CButtonState(kLButton));
        }
        // Drawing and a press anywhere stay safe, even with nothing to draw.
        f.platform->render(true);
        CPoint corner(1, 1);
        view->onMouseDown(corner, CButtonState(kLButton));
        view->onMouseUp(corner, CButtonState(kLButton));
        // Each case closes its own frame and then clears the pointer, because the frame and its
        // views are gone after close().
        f.frame->close();
        f.frame = nullptr;
    }
}

TEST_F(SpectralViewsTest, OctaveBinsAndTheRefreshThrottle)
{
    CSpectrumEditorView* view = Spectrum(frame);
    // Exactly the ten powers of two from 1 to 512 count as octaves; bin 0, the constant part, does
    // not.
    for (int bin = 0; bin < 1024; ++bin)
        ASSERT_EQ(view->IsOctaveBin(bin), bin == 1 || bin == 2 || bin == 4 || bin == 8 || bin == 16 || bin == 32 ||
                                              bin == 64 || bin == 128 || bin == 256 || bin == 512)
            << bin;
    frame.platform->setTicks(1000);
    frame.platform->render(true);
    view->UpdateBins();
    const float shown = view->GetMagnitude(4);
    const float quiet = -40.0f;
    // Changes bin 4 through the dialog, behind the view's back, so the view can learn of it only
    // by recomputing its bins on a refresh.
    dialog->SetSpectrumMagnitudes(&quiet, 4, 1);
    // 10 ms after the last computation the view keeps its old bins, though it is asked to refresh
    // and drawn; at 1040, 40 ms after, the same calls pick up the new level.
    frame.platform->setTicks(1010);
    view->Refresh();
    frame.platform->render(true);
    EXPECT_FLOAT_EQ(view->GetMagnitude(4), shown);
    frame.platform->setTicks(1040);
    view->Refresh();
    frame.platform->render(true);
    EXPECT_NEAR(view->GetMagnitude(4), quiet, 0.1f);
}

// ---- Spectral filter -----------------------------------------------------------------------------

TEST_F(SpectralViewsTest, AFreehandFilterCurveAttenuatesAsDrawnInOneHistoryEntry)
{
    CSingleCycleWaveform* w = dialog->GetWaveform();
    // Mode 0 is the freehand curve. With bypass off and the amount at 1, the drawn dB values
    // should arrive in the sound undiminished.
    w->SetFilterMode(0);
    w->SetFilterBypass(false);
    w->SetFilterAmount(1.0f);
    // The curve has 1025 points, 0 to 1024, both ends included. A flat 0 dB curve makes the cycle
    // played next the unfiltered reference.
    std::vector<float> flat(1025, 0.0f);
    dialog->SetFilterCurveValues(flat.data(), 0, 1025);
    dialog->Rebuild();
    dialog->GetHistory()->Clear();
    const std::vector<float> before = Played();
    CSpectralFilterEditorView* view = Filter(frame);
    const CRect g = view->GetGraphRect();
    // From the left edge (outside the graph) to the middle at -20 dB, then flat to the right edge.
    const float y = float(g.bottom) - 80.0f / 120.0f * float(g.getHeight());
    const int entries = Entries();
    Stroke(view, {CPoint(g.left - 30, y), CPoint(g.getCenter().x, y), CPoint(g.right + 30, y)});
    EXPECT_EQ(Entries(), entries + 1);
    // A stroke begun left of the graph writes from point 0.
    EXPECT_NEAR(w->GetFilterCurve()[0], -20.0f, 0.5f);
    EXPECT_NEAR(w->GetFilterCurve()[1024], -20.0f, 0.5f);
    const std::vector<float> after = Played();
    for (int k : {1, 2, 5, 17, 64, 200, 500})
        EXPECT_NEAR(Db(Harmonic(after, k) / Harmonic(before, k)), -20.0, 1.0) << "harmonic " << k;

    // Now only the upper five octaves at -40 dB: the lower ones pass as they are.
    dialog->SetFilterCurveValues(flat.data(), 0, 1025);
    dialog->Rebuild();
    // The graph's horizontal axis is logarithmic with ten octaves from harmonic 1 to 1024, so its
    // middle is harmonic 32. The height of 60/120 is -40 dB.
    const float deep = float(g.bottom) - 60.0f / 120.0f * float(g.getHeight());
    Stroke(view, {CPoint(g.getCenter().x + 2, deep), CPoint(g.right + 10, deep)});
    const std::vector<float> upper = Played();
    // Harmonic 32 is left out on purpose of neither group being clear there: the step in the curve
    // falls next to it. 16 and 64 are each an octave away. The comparison with the first reference
    // holds because the curve was flattened again before the stroke.
    for (int k : {1, 2, 4, 8, 16})
        EXPECT_NEAR(Db(Harmonic(upper, k) / Harmonic(before, k)), 0.0, 1.0) << "harmonic " << k;
    for (int k : {64, 128, 256, 512})
        EXPECT_NEAR(Db(Harmonic(upper, k) / Harmonic(before, k)), -40.0, 1.0) << "harmonic " << k;
    // A stroke wholly right of the graph changes nothing.
    const std::vector<float> curve(w->GetFilterCurve(), w->GetFilterCurve() + 1025);
    // Unlike a start left of the graph, which is clamped to point 0, a press to the right of it
    // begins no drawing at all.
    Stroke(view, {CPoint(g.right + 5, y), CPoint(g.right + 60, y)});
    EXPECT_EQ(std::vector<float>(w->GetFilterCurve(), w->GetFilterCurve() + 1025), curve);
}

TEST_F(SpectralViewsTest, LineHandlesFollowTheModeAndTheTableHoldsLongLines)
{
    CSpectralFilterEditorView* view = Filter(frame);
    SLinePoint a, b;
    a.position = 0;
    // Positions and widths are fixed point with 10 fractional bits over 1024 units, so 512 << 10
    // is half the graph and the two segments together fill it.
    a.width = 512 << 10;
    a.startValue = -2560;
    a.endValue = 0;
    a.control1 = -5000;
    a.control2 = -1000;
    b = a;
    b.position = 512 << 10;
    b.startValue = 0;
    b.endValue = -12800;
    const struct
    {
        int mode;
        // Handles are listed segment by segment, each beginning with its start (0). Apart from
        // steps, the end (1) follows, then the curve handle (2) for shaped lines, or one control
        // (3) for quadratic and two (3, 4) for cubic ones.
        std::vector<int> kinds;
    } cases[] = {{kLineModeShaped, {0, 1, 2, 0, 1, 2}},
                 {kLineModeSteps, {0, 0}},
                 {kLineModeStraight, {0, 1, 0, 1}},
                 {kLineModeQuadratic, {0, 1, 3, 0, 1, 3}},
                 {kLineModeCubic, {0, 1, 3, 4, 0, 1, 3, 4}}};
    for (const auto& c : cases)
    {
        UseFilterLine(c.mode, {a, b});
        view->UpdateCurve();
        ASSERT_EQ(view->GetHandles().size(), c.kinds.size()) << c.mode;
        for (size_t i = 0; i < c.kinds.size(); ++i)
            EXPECT_EQ(view->GetHandles()[i].kind, c.kinds[i]) << c.mode << " " << i;
    }
    // The second segment's start sits half way across at 0 dB.
    UseFilterLine(kLineModeStraight, {a, b});
    view->UpdateCurve();
    const CRect g = view->GetGraphRect();
    // In straight mode each segment has two handles, so index 2 is the start of the second one. On
    // the scale from -100 to +20 dB, 0 dB is 100/120 of the height up.
    const CPoint centre = view->GetHandles()[2].rect.getCenter();
    EXPECT_NEAR(centre.x, g.left + g.getWidth() / 2, 0.5);
    EXPECT_NEAR(centre.y, g.bottom - 100.0 / 120.0 * g.getHeight(), 0.5);
    // Three hundred segments: more handles than any fixed table of 256 would hold.
    std::vector<SLinePoint> many;
    for (int i = 0; i < 300; ++i)
    {
        SLinePoint p;
        p.position = (i * 1024 / 300) << 10;
        // Each width is the difference of two rounded starts, so the segments meet without gaps or
        // overlap and end at exactly 1024. Segment 1 starts at 3 and segment 2 at 6, giving a
        // width of 3; segment 2 runs to 10, giving 4.
        p.width = ((i + 1) * 1024 / 300 - i * 1024 / 300) << 10;
        p.startValue = -2560 * (i % 4);
        p.endValue = -2560 * ((i + 1) % 4);
        many.push_back(p);
    }
    UseFilterLine(kLineModeShaped, many);
    view->UpdateCurve();
    EXPECT_EQ(view->GetHandles().size(), size_t(900));
    frame.platform->render(true);
    CPoint last = view->GetHandles().back().rect.getCenter();
    view->onMouseMoved(last, CButtonState());
    // Segments are little more than a pixel wide here, so handles lie on top of each other; the
    // test asks that some handle is hit, not that it is the last one.
    EXPECT_GE(view->GetHoveredHandle(), 0);
}

TEST_F(SpectralViewsTest, HandleDragsInsertsAndDeletesAreOneHistoryEntryEach)
{
    CSpectralFilterEditorView* view = Filter(frame);
    SLinePoint a;
    a.position = 0;
    a.width = 1024 << 10;
    a.startValue = -2560;
    a.endValue = -2560;
    UseFilterLine(kLineModeShaped, {a});
    CLine* line = dialog->GetWaveform()->GetFilterLine();
    view->UpdateCurve();
    const CRect g = view->GetGraphRect();
    // A double click on a handle inserts nothing; on the free graph it splits the segment.
    int entries = Entries();
    CPoint onHandle = view->GetHandles()[0].rect.getCenter();
    view->onMouseDown(onHandle, CButtonState(kLButton | kDoubleClick));
    view->onMouseUp(onHandle, CButtonState(kLButton));
    EXPECT_EQ(line->GetPointCount(), 1);
    CPoint free(g.left + g.getWidth() / 2, g.top + 10);
    view->onMouseDown(free, CButtonState(kLButton | kDoubleClick));
    view->onMouseUp(free, CButtonState(kLButton));
    ASSERT_EQ(line->GetPointCount(), 2);
    EXPECT_EQ(Entries(), entries + 1);
    // A flat segment's curve handle changes nothing when dragged.
    view->UpdateCurve();
    const int shape = line->GetPoints()[0].shape;
    // The split put the shared point near the top of the graph, so the first segment now slopes.
    // Moving its end back to the start's level makes it flat again; the shift turns the stored
    // width into whole units.
    line->MovePointEnd(0, line->GetPoints()[0].width >> 10, -2560, true);
    view->UpdateCurve();
    CPoint curve;
    for (const auto& h : view->GetHandles())
        if (h.kind == CSpectralFilterEditorView::kHandleCurve && h.point == 0)
            curve = h.rect.getCenter();
    Stroke(view, {curve, CPoint(curve.x, curve.y - 30)});
    EXPECT_EQ(line->GetPoints()[0].shape, shape);
    // A right click on an end point deletes the following point; on a curve handle it deletes nothing.
    view->UpdateCurve();
    entries = Entries();
    CPoint handle;
    for (const auto& h : view->GetHandles())
        if (h.kind == CSpectralFilterEditorView::kHandleCurve && h.point == 0)
            handle = h.rect.getCenter();
    // Deleting happens on the press, so no release is sent. The entry count compared below covers
    // both right clicks, which shows that this one added nothing.
    view->onMouseDown(handle, CButtonState(kRButton));
    EXPECT_EQ(line->GetPointCount(), 2);
    view->UpdateCurve();
    CPoint endPoint = view->GetHandles()[1].rect.getCenter();
    view->onMouseDown(endPoint, CButtonState(kRButton));
    EXPECT_EQ(line->GetPointCount(), 1);
    EXPECT_EQ(Entries(), entries + 1);
    ASSERT_TRUE(dialog->Undo());
    // The line is fetched again after each undo, so the test does not depend on the old object
    // surviving it.
    line = dialog->GetWaveform()->GetFilterLine();
    ASSERT_EQ(line->GetPointCount(), 2);
    // The end handle of the first segment dragged down: a drag is one entry, and undo takes it back.
    view->UpdateCurve();
    entries = Entries();
    const int endValue = line->GetPoints()[0].endValue;
    CPoint end = view->GetHandles()[1].rect.getCenter();
    view->onMouseMoved(end, CButtonState());
    // Makes sure the press that follows grabs the end of the first segment and not a neighbouring
    // handle close to it.
    ASSERT_EQ(view->GetHoveredHandle(), 1);
    Stroke(view, {end, CPoint(end.x, end.y + 10), CPoint(end.x, end.y + 30)});
    EXPECT_EQ(Entries(), entries + 1);
    EXPECT_LT(line->GetPoints()[0].endValue, endValue);
    ASSERT_TRUE(dialog->Undo());
    line = dialog->GetWaveform()->GetFilterLine();
    EXPECT_EQ(line->GetPoints()[0].endValue, endValue);
}

TEST_F(SpectralViewsTest, RefreshesWithin21MsPostNoSecondRebuild)
{
    CSpectralFilterEditorView* view = Filter(frame);
    frame.platform->setTicks(5000);
    frame.platform->render(true);
    const int posted = view->GetPostedRebuilds();
    frame.platform->setTicks(5005);
    view->Refresh();
    frame.platform->setTicks(5015);
    view->Refresh();
    EXPECT_EQ(view->GetPostedRebuilds(), posted);
    // This is 15 ms after the last refused call but 30 ms after the render at 5000. A rebuild is
    // expected, so refused refreshes must not restart the 21 ms window.
    frame.platform->setTicks(5030);
    view->Refresh();
    EXPECT_EQ(view->GetPostedRebuilds(), posted + 1);
}

TEST_F(SpectralViewsTest, TheWorkerRebuildsFromACopyWhileHandlesAreDragged)
{
    SLinePoint a;
    a.position = 0;
    a.width = 1024 << 10;
    a.startValue = -2560;
    a.endValue = -2560;
    UseFilterLine(kLineModeStraight, {a});
    CSingleCycleWaveform* w = dialog->GetWaveform();
    w->SetFilterBypass(false);
    CSpectralFilterEditorView* view = Filter(frame);
    uint32_t ticks = 1000;
    // Each step passes the refresh throttle, so every drag posts a rebuild to the engine's worker,
    // which builds on its own thread while the next drag moves the line here.
    for (int step = 0; step < 40; ++step)
    {
        // The clock moves on by 30 ms before the render and again before the drag, both longer
        // than the throttle's 21 ms.
        frame.platform->setTicks(ticks += 30);
        frame.platform->render(true);
        view->UpdateCurve();
        CPoint end = view->GetHandles()[1].rect.getCenter();
        view->onMouseMoved(end, CButtonState());
        ASSERT_EQ(view->GetHoveredHandle(), 1);
        view->onMouseDown(end, CButtonState(kLButton));
        frame.platform->setTicks(ticks += 30);
        // Even steps move the end 7 pixels down and odd ones 9 up, so each drag changes the line
        // and the end drifts 2 pixels up per pair instead of returning to where it was.
        CPoint to(end.x, end.y + float(step % 2 ? -9 : 7));
        view->onMouseMoved(to, CButtonState(kLButton));
        view->onMouseUp(to, CButtonState(kLButton));
    }
    EXPECT_GE(view->GetPostedRebuilds(), 40);
    // Every posted job gives the waveform back when it has run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The hold count falls to zero once no job uses the waveform any more. The deadline turns a
    // job that never finishes into a failed assertion instead of a hanging test.
    while (w->GetJobHoldCount() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_EQ(w->GetJobHoldCount(), 0);
    // What the worker left playing is what a build from the final line gives.
    const std::vector<float> played = Played();
    dialog->Rebuild();
    EXPECT_EQ(Played(), played);
}

TEST_F(SpectralViewsTest, ViewsSmallerThanTheirMarginsDrawAndHitNothing)
{
    SSpectralViewLook look = Look();
    // One view too small both ways, one too low and one too narrow, so each dimension is tried on
    // its own as well.
    for (const CRect& r : {CRect(0, 0, 3, 3), CRect(0, 0, 40, 2), CRect(0, 0, 1, 300)})
    {
        SOffscreenFrame f {CRect(0, 0, 400, 400)};
        auto* filter = Make<CSpectralFilterEditorView>(f, {CWaveformEditorDialogEditor::kFilterView}, r, look);
        auto* spectrum = Make<CSpectrumEditorView>(
            f, {CWaveformEditorDialogEditor::kSpectrumView, CWaveformEditorDialogEditor::kSize,
                CWaveformEditorDialogEditor::kShapeType},
            r, look);
        filter->UpdateCurve();
        EXPECT_TRUE(filter->GetHandles().empty());
        f.platform->render(true);
        // Taken after the drawing and shared by both views, so a stroke on either that alters the
        // cycle fails the comparison.
        const std::vector<float> before(dialog->GetSamples(), dialog->GetSamples() + kN);
        for (CControl* v : {static_cast<CControl*>(filter), static_cast<CControl*>(spectrum)})
        {
            Stroke(v, {CPoint(0, 0), CPoint(2, 1)});
            EXPECT_EQ(std::vector<float>(dialog->GetSamples(), dialog->GetSamples() + kN), before)
                << v->getViewSize().getWidth() << " " << (v == filter);
        }
        f.frame->close();
        f.frame = nullptr;
    }
}

TEST_F(SpectralViewsTest, GoldenViewsAtBothScales)
{
    CSingleCycleWaveform* w = dialog->GetWaveform();
    SLinePoint a, b, c;
    a.position = 0;
    // The three widths, 400 + 350 + 274, add up to 1024, so the line covers the graph, and each
    // start value repeats the end before it. The middle segment alone is given a shape, so a bent
    // piece is drawn too.
    a.width = 400 << 10;
    a.startValue = -1280;
    a.endValue = 0;
    b.position = 400 << 10;
    b.width = 350 << 10;
    b.startValue = 0;
    b.endValue = -7680;
    b.shape = 2600;
    c.position = 750 << 10;
    c.width = 274 << 10;
    c.startValue = -7680;
    c.endValue = -20480;
    UseFilterLine(kLineModeShaped, {a, b, c});
    w->SetFilterBypass(false);
    for (double scale : {1.0, 2.0})
    {
        // Both views keep 8 pixels from the frame and from each other: the spectrum takes rows 8
        // to 168, the filter 176 to 304 of 312.
        SOffscreenFrame f(CRect(0, 0, 416, 312), scale);
        f.frame->setBackgroundColor(drawtest::kBackground);
        CSpectrumEditorView* spectrum = Spectrum(f, CRect(8, 8, 408, 168));
        // The filter's box holds the end handles inside the view with its corner radius.
        SSpectralViewLook filterLook = Look();
        filterLook.backStyle = const_cast<CSkinStyleImpl*>(loaded->skin->FindStyle("EditorBox"));
        auto* filter = Make<CSpectralFilterEditorView>(
            f, {CWaveformEditorDialogEditor::kFilterView, CWaveformEditorDialogEditor::kFilterMode},
            CRect(8, 176, 408, 304), filterLook);
        // Hovering bin 3 and, below, the first segment's curve handle (index 2 in shaped mode)
        // puts the highlighted states into the image.
        CPoint hover = At(spectrum, spectrum->GetMagnitudeArea(), 3, 0.5f);
        spectrum->onMouseEntered(hover, CButtonState());
        filter->UpdateCurve();
        CPoint handle = filter->GetHandles()[2].rect.getCenter();
        filter->onMouseEntered(handle, CButtonState());
        filter->onMouseMoved(handle, CButtonState());
        f.platform->render(true);
        // The larger scale has its own reference image, so the two renderings are checked
        // separately.
        drawtest::ExpectMatchesGolden(f.platform->getBitmap(), scale > 1 ? "spectral_views@2x" : "spectral_views");
        f.frame->close();
        f.frame = nullptr;
    }
}
