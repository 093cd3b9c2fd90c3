// The wavetable twins of the spectrum and spectral filter views over the wavetable editor dialog:
// the spectrum edits the source keyframe only while the Wave Source is selected (read back by a
// plain DFT), keeps its first bin when the bin width changes; the filter view edits the current
// keyframe of the selected Spectral Filter, its line handles and its freehand curve, one history
// entry per gesture.
#include "gui/editors/SpectralViews.h"

#include <cmath>
#include <complex>

#include "foundation/Lock.h"
#include "gui/displays/tests/DisplaysTestSupport.h"
#include "gui/editors/WavetableEditorDialog.h"
#include "gui/framework/CommandHistory.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/DialogStates.h"
#include "presettree/MasterChunkInstance.h"
#include "waves/Line.h"
#include "waves/SpectralFilterProcessor.h"
#include "waves/VelmoraWavetable.h"
#include "waves/WaveSourceProcessor.h"
#include "waves/WaveTableManager.h"
#include "waves/WaveformParameter.h"

using namespace displaystest;
using WE = CWavetableEditorChunkInstance;

namespace
{
constexpr int kN = 2048;
constexpr double kPi = 3.14159265358979323846;

// One DFT bin of a cycle in dB, with the sum divided by kN, so a sine of amplitude 1 reads about
// -6 dB (0.5). The 1e-12 floor turns an absent harmonic into -240 dB instead of minus infinity.
double HarmonicDb(const float* cycle, int k)
{
    std::complex<double> sum = 0.0;
    for (int n = 0; n < kN; ++n)
        sum += double(cycle[n]) * std::polar(1.0, -2.0 * kPi * double(k) * double(n) / double(kN));
    return 20.0 * std::log10(std::max(std::abs(sum) / double(kN), 1e-12));
}

// Opens the dialog on a 16-frame wavetable whose source keyframe holds a square wave. Views from
// Make live in the shared offscreen frame and edit through the dialog, so a test can act on a view
// and read the result back from the processors.
class WavetableSpectralViewsTest : public DisplaysTest
{
protected:
    void SetUp() override
    {
        RegisterWavetableEditorDialog();
        DisplaysTest::SetUp();
        library = GetWaveTableManager();
        {
            // The library's lock comes before the tree's, because adding the oscillator loads its
            // wavetable under the tree lock. The order has to match the swap below, or two threads
            // could wait on each other.
            CWaveLibraryScope order;
            osc = AddModule(CT_WAVETABLE_OSCILLATOR);
        }
        ASSERT_NE(osc, nullptr);
        wave = dynamic_cast<CWaveformParameter*>(osc->GetParameter(43));
        auto* root = dynamic_cast<CContainerChunkInstance*>(RootNode());
        node = root->FindChildOfType(CT_WAVETABLE_EDITOR);
        dialog = dynamic_cast<CWavetableEditorDialogEditor*>(EditorOf(node));
        ASSERT_NE(dialog, nullptr);
        auto* t = new CVelmoraWavetable(library, 0, 0);
        t->SetFrameCount(16);
        CWaveformParameter::KeepUnlistedResource(t);
        {
            // Library first, then tree, as above. Both locks are released before the dialog is
            // pointed at the parameter.
            CWaveLibraryScope scope(library);
            CLockScope lock(*Preset()->GetMasterChunkInstance()->GetTreeLock());
            wave->SetResource(t, true);
        }
        dialog->EditWaveformParameter(wave);
        ASSERT_EQ(dialog->GetWavetable(), t);
        // A square cycle in the source keyframe: odd harmonics at 1/k.
        std::vector<float> square(kN);
        // The first 1024 samples are +0.5 and the rest -0.5. Harmonic 1 then has amplitude 2/pi,
        // about 0.64, and harmonic 5 a fifth of that, about 14 dB lower; even harmonics are
        // absent.
        for (int k = 0; k < kN; ++k)
            square[size_t(k)] = k < kN / 2 ? 0.5f : -0.5f;
        dialog->SetKeyframeWave(-1, square.data(), 0, kN);
        dialog->Rebuild();
    }
    void CloseViews() override
    {
        // The views hold the dialog pointer, so their frame goes first. The dialog is still null
        // when SetUp stopped at an earlier assertion.
        Close(frame);
        if (dialog)
            dialog->Close();
    }
    template <class View>
    View* Make(const std::vector<int>& positions, const CRect& rect)
    {
        // The order of positions becomes the order of the view's parameters, and SelectParameter
        // counts in that order.
        std::vector<CParameter*> p = Bind(node, positions);
        SSpectralViewLook look;
        auto* view = new View(rect, dialog, p.data(), int(p.size()), Preset(), node, look);
        view->setListener(dialog);
        view->Init();
        // The frame takes ownership of the view here, so tests use the returned pointer without
        // deleting it.
        frame.frame->addView(view);
        return view;
    }
    CWavetableSpectrumEditorView* Spectrum()
    {
        return Make<CWavetableSpectrumEditorView>({WE::kSv, WE::kSz, WE::kWt, WE::kBt, WE::kPh}, CRect(0, 0, 400, 200));
    }
    CWavetableSpectralFilterEditorView* Filter()
    {
        return Make<CWavetableSpectralFilterEditorView>({WE::kFv, WE::kFx, WE::kFy}, CRect(0, 0, 400, 160));
    }
    // Counts up to the current history position, not the stored total: index -1 gives 0. Tests
    // compare it before and after a gesture.
    int Entries() const { return dialog->GetHistory()->GetIndex() + 1; }
    const float* SourceWave() const
    {
        // The cast is unchecked and relies on the table being built with source type 0. The result
        // points into the processor's own data, so copy it before an edit when the old samples are
        // needed.
        return static_cast<CWaveSourceProcessor*>(dialog->GetSourceProcessor())->GetKeyframeWave(0);
    }
    CSpectralFilterProcessor* SelectFilter()
    {
        dialog->InsertProcessor(9, -1);
        // The new processor is looked up by its type, so its place in the chain does not matter.
        // Selecting its keyframe 0 also makes it the current processor, which the filter view
        // edits.
        for (int i = 0; i < dialog->GetWavetable()->GetProcessorCount(); ++i)
            if (dialog->GetWavetable()->GetProcessor(i)->GetType() == 9)
                dialog->SelectKeyframe(i, 0);
        return dynamic_cast<CSpectralFilterProcessor*>(dialog->GetCurrentProcessor());
    }
    static void Stroke(CControl* view, const std::vector<CPoint>& points)
    {
        // Points are copied because the mouse handlers take a non-const reference. A one-point
        // stroke is a press and release with no move between.
        CPoint p = points.front();
        view->onMouseDown(p, CButtonState(kLButton));
        for (size_t i = 1; i < points.size(); ++i)
        {
            CPoint q = points[i];
            view->onMouseMoved(q, CButtonState(kLButton));
        }
        CPoint last = points.back();
        view->onMouseUp(last, CButtonState(kLButton));
    }

    CWaveTableManager* library = nullptr;
    CChunkInstance* osc = nullptr;
    CWaveformParameter* wave = nullptr;
    CChunkInstance* node = nullptr;
    CWavetableEditorDialogEditor* dialog = nullptr;
    SOffscreenFrame frame {CRect(0, 0, 420, 220)};
};
}  // namespace

TEST_F(WavetableSpectralViewsTest, TheSpectrumEditsTheSourceKeyframeOnlyWhileTheWaveSourceIsSelected)
{
    CWavetableSpectrumEditorView* view = Spectrum();
    EXPECT_TRUE(view->isTypeOf("CWavetableSpectrumEditorView"));
    EXPECT_TRUE(view->isTypeOf("CSpectrumEditorView"));
    dialog->SelectKeyframe(0, 0);
    ASSERT_EQ(dialog->GetCurrentProcessor(), dialog->GetSourceProcessor());
    const CRect area = view->GetMagnitudeArea();
    auto at = [&](int bin, float decibels) {
        // Half a pixel inside the bin's left edge, so the point does not fall on the border with
        // the bin before it. Vertically the area spans -100 dB at the bottom to 0 dB at the top:
        // -30 dB lies 70% of the way up.
        const float x = float(area.left) + float((bin - view->GetFirstBin()) * view->GetStep()) + 0.5f;
        return CPoint(x, float(area.bottom) - (decibels + 100.0f) / 100.0f * float(area.getHeight()));
    };
    const double fundamental = HarmonicDb(SourceWave(), 1);
    view->UpdateBins();
    const float shownFundamental = view->GetMagnitude(1);
    const int entries = Entries();
    Stroke(view, {at(5, -30.0f)});
    EXPECT_EQ(Entries(), entries + 1);
    // The view's dB scale may be offset from HarmonicDb's, so levels are compared relative to the
    // fundamental. If the view shows it at -10 dB, a bar drawn at -30 must measure 20 dB below it.
    // The fundamental was measured before the stroke, so a rescaling of the whole cycle would fail
    // here too.
    EXPECT_NEAR(HarmonicDb(SourceWave(), 5) - fundamental, -30.0 - double(shownFundamental), 0.5);
    // Another processor selected: the same drag changes nothing.
    SelectFilter();
    ASSERT_NE(dialog->GetCurrentProcessor(), dialog->GetSourceProcessor());
    // A copy, since comparing the live samples with themselves would pass whatever the stroke did.
    const std::vector<float> before(SourceWave(), SourceWave() + kN);
    Stroke(view, {at(3, -50.0f), at(9, -50.0f)});
    EXPECT_EQ(std::vector<float>(SourceWave(), SourceWave() + kN), before);
}

TEST_F(WavetableSpectralViewsTest, AWiderBinKeepsTheWindowsFirstBin)
{
    CWavetableSpectrumEditorView* view = Spectrum();
    view->SelectParameter(1);
    view->setValue(0.0f);
    ASSERT_EQ(view->GetBinWidth(), 1);
    // Scroll half way, then widen the bars: the window keeps its first bin.
    CPoint grab = view->GetThumb().getCenter();
    view->onMouseDown(grab, CButtonState(kLButton));
    // A quarter of the scrollbar's width moves the window off bin 0 but should leave room before
    // the end.
    CPoint to(grab.x + view->GetScrollbarArea().getWidth() / 4, grab.y);
    view->onMouseMoved(to, CButtonState(kLButton));
    view->onMouseUp(to, CButtonState(kLButton));
    const int first = view->GetFirstBin();
    // At bin 0 the check below would also pass for a view that resets its window.
    ASSERT_GT(first, 0);
    view->SelectParameter(1);
    view->setValue(3.0f);
    // The parameter is the width minus one: 0 gives 1 pixel and 3 gives 4. Wider bars fit fewer
    // bins, so the same first bin remains possible.
    EXPECT_EQ(view->GetBinWidth(), 4);
    EXPECT_EQ(view->GetFirstBin(), first);
    // 2048 samples give bins up to 1023, the last one below half the sample count.
    EXPECT_LE(view->GetLastBin(), 1023);
}

TEST_F(WavetableSpectralViewsTest, TheFilterViewEditsTheSelectedSpectralFiltersCurrentKeyframe)
{
    CSpectralFilterProcessor* filter = SelectFilter();
    ASSERT_NE(filter, nullptr);
    CWavetableSpectralFilterEditorView* view = Filter();
    EXPECT_TRUE(view->isTypeOf("CWavetableSpectralFilterEditorView"));
    // Line mode: the current keyframe's line, its handles and a drag as one history entry.
    filter->SetCurveMode(0);
    CLine* line = filter->GetCurrentLine();
    ASSERT_NE(line, nullptr);
    view->UpdateCurve();
    ASSERT_FALSE(view->GetHandles().empty());
    const CRect g = view->GetGraphRect();
    int entries = Entries();
    CPoint free(g.left + g.getWidth() * 0.4, g.top + 20);
    view->onMouseDown(free, CButtonState(kLButton | kDoubleClick));
    view->onMouseUp(free, CButtonState(kLButton));
    // Fetched again after the insertion instead of trusting the earlier pointer. Point 1 is read
    // below, hence the check for two points.
    line = filter->GetCurrentLine();
    ASSERT_GE(line->GetPointCount(), 2);
    EXPECT_EQ(Entries(), entries + 1);
    // Rebuilds the handles so that the inserted point has its own before the search below.
    view->UpdateCurve();
    entries = Entries();
    const int startValue = line->GetPoints()[1].startValue;
    CPoint start;
    for (const auto& h : view->GetHandles())
        if (h.point == 1 && h.kind == CSpectralFilterEditorView::kHandleStart)
            start = h.rect.getCenter();
    // A move without a button hovers the handle first. The assertion then confirms that a handle
    // lies under the press, also catching a search that found none and left start at the origin.
    view->onMouseMoved(start, CButtonState());
    ASSERT_GE(view->GetHoveredHandle(), 0);
    Stroke(view, {start, CPoint(start.x, start.y + 15), CPoint(start.x, start.y + 30)});
    EXPECT_EQ(Entries(), entries + 1);
    EXPECT_LT(filter->GetCurrentLine()->GetPoints()[1].startValue, startValue);

    // Curve mode: a freehand stroke at -40 dB across the graph writes the keyframe's curve.
    filter->SetCurveMode(1);
    ASSERT_NE(filter->GetCurrentCurve(), nullptr);
    view->UpdateCurve();
    entries = Entries();
    // The graph spans 120 dB, from -100 at the bottom to +20 at the top, so 60 dB up from the
    // bottom is -40 dB, half the height.
    const float y = float(g.bottom) - 60.0f / 120.0f * float(g.getHeight());
    // Starting and ending 10 pixels outside the graph makes the stroke cover its full width, so
    // the first and last bins are written as well.
    Stroke(view, {CPoint(g.left - 10, y), CPoint(g.right + 10, y)});
    EXPECT_EQ(Entries(), entries + 1);
    const float* curve = filter->GetCurrentCurve();
    for (int i : {0, 100, 512, 1000})
        EXPECT_NEAR(curve[i], -40.0f, 0.5f) << i;
}

// A bin with nothing in it has no phase to draw: a silent keyframe (an empty table) shows an empty
// spectrum, not a band of half-height phase bars; a bin that sounds still shows its phase.
TEST_F(WavetableSpectralViewsTest, SilentBinsDrawNoPhaseBars)
{
    const struct
    {
        const char* what;
        // The square must come first: the silent case overwrites the source keyframe and nothing
        // restores it.
        bool silent;
    } cases[] = {{"square", false}, {"silent keyframe", true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        if (c.silent)
        {
            const std::vector<float> zero(kN, 0.0f);
            dialog->SetKeyframeWave(-1, zero.data(), 0, kN);
            // The frames here and now, not on the worker.
            dialog->GetWavetable()->Prepare(false);
        }
        // A fresh frame and bitmap per case, so bars from the square cannot be counted in the
        // silent one.
        SOffscreenFrame f {CRect(0, 0, 420, 220)};
        SSpectralViewLook look;
        look.evenBin = CColor(255, 0, 0, 255);
        look.oddBin = CColor(0, 255, 0, 255);
        look.waveIndex = CColor(0, 0, 255, 255);
        // No octave or hover columns: only bars colour the phase area.
        look.octaveBin = CColor(0, 0, 0, 0);
        look.selectedBin = CColor(0, 0, 0, 0);
        std::vector<CParameter*> p = Bind(node, {WE::kSv, WE::kSz, WE::kWt, WE::kBt, WE::kPh});
        auto* view = new CWavetableSpectrumEditorView(CRect(0, 0, 400, 200), dialog, p.data(), int(p.size()),
                                                      Preset(), node, look);
        view->setListener(dialog);
        view->Init();
        f.frame->addView(view);
        f.platform->render(true);
        IPlatformBitmap* pixels = f.platform->getBitmap()->getPlatformBitmap();
        const CRect area = view->GetPhaseArea();
        // An area without height would hold no coloured pixels, and the silent case would pass
        // without testing anything.
        ASSERT_GT(area.getHeight(), 4.0);
        // Coloured pixels in the phase column of bin 1 and in the whole phase area.
        auto coloured = [&](double left, double right) {
            int n = 0;
            for (int x = int(left); x < int(right); ++x)
                for (int y = int(area.top); y < int(area.bottom); ++y)
                {
                    CColor px;
                    pixels->getPixel(x, y, px);
                    // The bar colours are pure red, green and blue, so one channel above half with
                    // some alpha marks a bar pixel; a dark background is not counted.
                    n += px.alpha > 0 && (px.red > 128 || px.green > 128 || px.blue > 128);
                }
            return n;
        };
        const double x1 = area.left + double((1 - view->GetFirstBin()) * view->GetStep());
        if (c.silent)
            EXPECT_EQ(coloured(area.left, area.right), 0);
        else
            EXPECT_GT(coloured(x1, x1 + view->GetBinWidth()), 0);
        // close() releases the frame in VSTGUI, so the pointer is cleared before f is destroyed.
        // This also removes the view while the dialog is still open.
        f.frame->close();
        f.frame = nullptr;
    }
}
