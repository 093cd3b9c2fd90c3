/*
 * Shows one region's sample as a waveform and lets the user edit its playback range, fades, loop
 * and slices by dragging handles. SetRegion picks the region and resets the view; SetVisibleRange
 * reduces the visible frames to one minimum and maximum per pixel column in m_display, which draw
 * paints. PlaceHandles turns the region's values into pixels and boxes, the shared tables that
 * HitTest, DrawHandle and draw read, so a layout has to come before a hit test. Dragged handles
 * write bound parameters between beginEdit and endEdit, while slice changes and the menu's region
 * edits run as commands handed to the host for undo. An idle poll moves the play cursor.
 */
#include "gui/editors/SampleWaveformView.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include <tinyxml2.h>

#include "dsp/DisplayCurves.h"
#include "engine/Tuning.h"
#include "foundation/Lock.h"
#include "foundation/Numeric.h"
#include "gui/controls/DropdownVariants.h"
#include "gui/displays/DisplayBuilders.h"
#include "gui/displays/StepPatternView.h"
#include "gui/framework/DrawPrimitives.h"
#include "gui/framework/EditorFrame.h"
#include "gui/framework/GuiUtilities.h"
#include "gui/framework/ParameterCommands.h"
#include "gui/skins/SkinStyle.h"
#include "gui/skins/ViewTemplate.h"
#include "presettree/Parameter.h"
#include "samples/SampleData.h"
#include "samples/SfzOpcodes.h"
#include "samples/SfzRegion.h"
#include "waves/WaveTableManager.h"

using namespace VSTGUI;

namespace
{
// Handle slots of the marker tables, by zone.
int SlotOf(int zone)
{
    // The zone number is itself the index into m_pixels and m_boxes, so the zones from
    // kZoneLoopStart to kZoneFadeOut must stay contiguous and fit those arrays. Other zones give
    // -1, which sends GetBox and GetMarkerPixel on to the slice tables.
    return zone >= CSampleWaveformView::kZoneLoopStart && zone <= CSampleWaveformView::kZoneFadeOut ? zone : -1;
}

constexpr int32_t kButtonBits = 0x30e;
// (numerator, denominator) of the slice time signatures.
constexpr int kSignatures[8][2] = {{2, 4}, {3, 4}, {4, 4}, {5, 4}, {6, 8}, {7, 8}, {8, 8}, {9, 8}};
constexpr int kGridDivisions[3] = {16, 8, 4};
// More grid lines than this in one view are not drawn: the beats would lie under a pixel apart anyway.
constexpr double kMinimumGridPixels = 1.0;

// The right and bottom edges do not belong to the rectangle, so two adjoining rectangles never
// both claim a point. One collapsed below a pixel in either direction contains nothing, which
// keeps an empty track or waveform from catching clicks.
bool Inside(const CRect& r, const CPoint& p)
{
    return r.getWidth() >= 1 && r.getHeight() >= 1 && p.x >= r.left && p.x < r.right && p.y >= r.top &&
           p.y < r.bottom;
}

// Leaves its colour and width set on the context, so code that strokes something else afterwards
// has to set its own.
void Line(CDrawContext* context, float x1, float y1, float x2, float y2, const CColor& colour, float width)
{
    context->setFrameColor(colour);
    context->setLineWidth(width);
    context->drawLine(CPoint(x1, y1), CPoint(x2, y2));
}

bool IsMissing(CSfzRegion* region)
{
    // Missing means that the region names a file but has no data for it. A region with an empty
    // sample name does not count, so draw shows no message for it.
    return region && region->GetSampleName()[0] && !region->HasSample();
}

// The fundamental of frames [start, end) of the first channel, 0 when none stands out: the
// normalised difference function's first clear dip between 40 Hz and 2 kHz, refined between
// frames.
double DetectFrequency(const CSampleData& sample, int32_t start, int32_t end)
{
    const float* x = sample.GetSamples();
    const int32_t frames = sample.GetFrameCount(), channels = std::max(1, sample.GetChannelCount());
    const double rate = double(std::max(1, sample.GetSampleRate()));
    start = std::clamp(start, 0, frames);
    end = std::clamp(end, start, frames);
    // The period limits are in frames and follow from the pitch limits: at 44100 Hz the shortest
    // is 44100 / 2000 = 22 frames and the longest 44100 / 40 = 1102.
    const int32_t minPeriod = std::max(2, int32_t(rate / 2000.0));
    int32_t maxPeriod = int32_t(rate / 40.0);
    const int32_t length = end - start;
    if (!x || length < 2 * minPeriod + 2)
        return 0.0;
    // Each lag compares a window with the same window shifted, so the longest lag may take at most
    // half the range. With 2000 frames at 44100 Hz the lag limit drops from 1102 to 1000 and the
    // window is the remaining 1000 frames. The cap of 16384 bounds the work on long selections.
    maxPeriod = std::min(maxPeriod, length / 2);
    const int32_t window = std::min(length - maxPeriod, 16384);
    if (maxPeriod <= minPeriod || window < minPeriod)
        return 0.0;
    // Samples are interleaved, so stepping by the channel count reads the first channel alone. The
    // index counts from the start of the analysed range.
    auto at = [&](int32_t i) { return double(x[size_t(start + i) * size_t(channels)]); };
    std::vector<double> d(size_t(maxPeriod + 2), 0.0);
    double running = 0.0;
    d[0] = 1.0;
    // Lags below the shortest period are computed too, because the running sum needs them for its
    // mean. The second condition keeps at(i + tau) inside the range.
    for (int32_t tau = 1; tau <= maxPeriod + 1 && tau + window <= length; ++tau)
    {
        double sum = 0.0;
        for (int32_t i = 0; i < window; ++i)
        {
            const double diff = at(i) - at(i + tau);
            sum += diff * diff;
        }
        running += sum;
        // Each difference is divided by the mean of the differences up to this lag, which makes
        // the thresholds below independent of loudness. Sums of 4 and 2 give 4 * 1 / 4 = 1 and 2 *
        // 2 / 6 = 0.67. Silence keeps the sum at 0 and yields 1, which reads as no match.
        d[size_t(tau)] = running > 0.0 ? sum * double(tau) / running : 1.0;
    }
    int32_t best = -1;
    for (int32_t tau = minPeriod; tau <= maxPeriod; ++tau)
        if (d[size_t(tau)] < 0.15)
        {
            // The first lag under the threshold lies on the slope of a dip, so the search walks
            // down to its bottom. It then stops there: twice the period would match about as well
            // and give a note an octave too low.
            while (tau + 1 <= maxPeriod && d[size_t(tau + 1)] < d[size_t(tau)])
                ++tau;
            best = tau;
            break;
        }
    // Without a clear dip the lowest value in the range is taken, but one above 0.5 counts as no
    // pitch. This still catches noisy tones whose dip never goes below 0.15.
    if (best < 0)
    {
        double lowest = 1e300;
        for (int32_t tau = minPeriod; tau <= maxPeriod; ++tau)
            if (d[size_t(tau)] < lowest)
            {
                lowest = d[size_t(tau)];
                best = tau;
            }
        if (lowest > 0.5)
            return 0.0;
    }
    double period = double(best);
    if (best > 1 && best + 1 < int32_t(d.size()))
    {
        // A parabola through the lag and its two neighbours places the minimum between frames.
        // With a = 0.3, b = 0.1 and c = 0.2 the shift is 0.5 * 0.1 / 0.3 = 0.17, so a period of
        // 100 becomes 100.17. A denominator of 0 or less means the points do not curve upwards,
        // and the whole lag is kept.
        const double a = d[size_t(best - 1)], b = d[size_t(best)], c = d[size_t(best + 1)];
        const double denominator = a - 2.0 * b + c;
        if (denominator > 0.0)
            period += 0.5 * (a - c) / denominator;
    }
    return period > 0.0 ? rate / period : 0.0;
}
}  // namespace

CSampleWaveformView::CSampleWaveformView(const CRect& rect, CBaseEditor* editor, CParameter** parameters, int count,
                                         CComplexMidiSynthPreset* preset, CChunkInstance* node,
                                         const SSampleWaveformLook& look, const char* tooltipTitle,
                                         const char* tooltipText, const char* name)
    : CBaseControl(rect, editor, nullptr, parameters, count, preset, node, tooltipTitle, tooltipText, name, false, 0),
      m_look(look)
{
}

CSampleWaveformView::CSampleWaveformView(const CSampleWaveformView& other)
    : CBaseControl(other), m_look(other.m_look), m_levels(other.m_levels), m_region(other.m_region),
      m_shownSample(other.m_shownSample), m_viewStart(other.m_viewStart), m_viewEnd(other.m_viewEnd),
      m_samplesPerPixel(other.m_samplesPerPixel), m_maxSamplesPerPixel(other.m_maxSamplesPerPixel),
      m_verticalZoom(other.m_verticalZoom), m_display(other.m_display), m_frameRect(other.m_frameRect),
      m_waveRect(other.m_waveRect), m_track(other.m_track), m_selectionStart(other.m_selectionStart),
      m_selectionEnd(other.m_selectionEnd), m_selectionStartPixel(other.m_selectionStartPixel),
      m_selectionEndPixel(other.m_selectionEndPixel), m_showSlices(other.m_showSlices),
      m_slicePixels(other.m_slicePixels), m_sliceBoxes(other.m_sliceBoxes), m_periodPixels(other.m_periodPixels),
      m_playPixel(other.m_playPixel)
{
    // The arrays cannot be copied in the initialiser list. The drag, hover and edit state is
    // deliberately absent from that list, so a copy does not take over a gesture in progress.
    std::copy(std::begin(other.m_pixels), std::end(other.m_pixels), std::begin(m_pixels));
    std::copy(std::begin(other.m_boxes), std::end(other.m_boxes), std::begin(m_boxes));
    // The copy holds a reference of its own, because its destructor releases one. Without this the
    // region would be released once too often.
    if (m_region)
        m_region->AddRef();
}

CSampleWaveformView::~CSampleWaveformView()
{
    if (m_region)
        m_region->Release();
}

bool CSampleWaveformView::isTypeOf(IdStringPtr className) const
{
    return (className && std::strcmp(className, "CSampleWaveformView") == 0) || CBaseControl::isTypeOf(className);
}

bool CSampleWaveformView::attached(CView* parent)
{
    const bool result = CBaseControl::attached(parent);
    StartIdleUpdates();
    return result;
}

void CSampleWaveformView::Init()
{
    CBaseControl::Init();
}

void CSampleWaveformView::SelectParameter(int index)
{
    CBaseControl::SelectParameter(index);
}

void CSampleWaveformView::setViewSize(const CRect& rect, bool invalidate)
{
    // The layout follows at once, so that handle boxes and the column count already match the new
    // size before the next draw.
    CBaseControl::setViewSize(rect, invalidate);
    OnSizeChanged();
}

CLock* CSampleWaveformView::HostLock() const
{
    // The lock comes from the listener, and only if that is a sample map host. With another
    // listener, or none, the result is null and commands are created with a null lock.
    auto* host = dynamic_cast<ISampleMapHost*>(getListener());
    return host ? host->GetTreeLock() : nullptr;
}

bool CSampleWaveformView::HostRecord(CBaseCommand* command) const
{
    // True means that the host has taken the command over, and Record does not touch it again.
    // False leaves the command with the caller, who has to undo and delete it.
    if (auto* host = dynamic_cast<ISampleMapHost*>(getListener()))
    {
        host->RecordCommand(command);
        return true;
    }
    return false;
}

CSampleData* CSampleWaveformView::GetSample() const
{
    // The sample is asked of the region each time rather than cached, so a sample replaced inside
    // the region is seen at once. The result may be null even with a region set, and the callers
    // test for that.
    return m_region ? m_region->GetSampleData() : nullptr;
}

float CSampleWaveformView::ParameterValue(int position) const
{
    CParameter* p = GetParameterAt(position);
    return p ? p->GetScaledValue() : 0.0f;
}

bool CSampleWaveformView::Looped() const
{
    const int32_t mode = m_region ? m_region->GetLoopMode() : 0;
    // Slice display overrides the loop, so while slices are shown DragHandle does not hold the
    // start and end handles back at the loop points.
    return (mode == kSfzLoopContinuous || mode == kSfzLoopSustain) && !m_showSlices;
}

bool CSampleWaveformView::IsZoomed() const
{
    // This is an exact comparison of floats. It works because the places that return to the whole
    // sample assign m_maxSamplesPerPixel itself; a value that only came close would leave the
    // scrollbar and its hit zone on.
    return m_samplesPerPixel != m_maxSamplesPerPixel;
}

uint32_t CSampleWaveformView::Ticks() const
{
    const CFrame* frame = getFrame();
    return frame ? frame->getTicks() : 0;
}

int32_t CSampleWaveformView::FrameAt(float x) const
{
    const double width = m_waveRect.getWidth();
    if (width <= 0.0 || m_viewEnd <= m_viewStart)
        return m_viewStart;
    // The result is not clamped: a point left of the waveform gives a frame before the view, and
    // floor keeps that consistent below zero. With frames 1000 to 3000 over 500 pixels, a point 10
    // pixels in gives 1000 + 10 * 2000 / 500 = 1040. Callers that index the sample clamp it
    // themselves.
    return int32_t(
        std::floor(double(m_viewStart) + (double(x) - m_waveRect.left) * double(m_viewEnd - m_viewStart) / width));
}

float CSampleWaveformView::PixelOf(double frame) const
{
    if (m_viewEnd <= m_viewStart)
        return float(m_waveRect.left);
    // The inverse of FrameAt without its rounding. Frames outside the view give pixels outside
    // m_waveRect, which the drawing code has to test for.
    return float(m_waveRect.left +
                 (frame - double(m_viewStart)) * m_waveRect.getWidth() / double(m_viewEnd - m_viewStart));
}

CRect CSampleWaveformView::GetThumb() const
{
    const CSampleData* sample = GetSample();
    // At least one frame is assumed, so an empty sample does not divide by zero. With 10000
    // frames, a view of 2500 to 5000 and a track 400 pixels wide, the thumb reaches from 100 to
    // 200 pixels into the track.
    const double frames = sample ? std::max(1, sample->GetFrameCount()) : 1;
    const double w = m_track.getWidth();
    return CRect(m_track.left + w * double(m_viewStart) / frames, m_track.top,
                 m_track.left + w * double(m_viewEnd) / frames, m_track.bottom);
}

CSampleWaveformView::SBox CSampleWaveformView::GetBox(int zone) const
{
    if (const int slot = SlotOf(zone); slot >= 0)
        return m_boxes[slot];
    const int slice = zone - kZoneSlice;
    if (slice >= 0 && slice < int(m_sliceBoxes.size()))
        return m_sliceBoxes[size_t(slice)];
    // A box that was never placed; DrawHandle checks that flag before drawing.
    return SBox();
}

float CSampleWaveformView::GetMarkerPixel(int zone) const
{
    if (const int slot = SlotOf(zone); slot >= 0)
        return m_pixels[slot];
    const int slice = zone - kZoneSlice;
    return slice >= 0 && slice < int(m_slicePixels.size()) ? m_slicePixels[size_t(slice)] : -1.0f;
}

void CSampleWaveformView::SetSelection(int32_t start, int32_t end)
{
    m_selectionStart = start;
    m_selectionEnd = end;
    // The pixels are cached beside the frames for draw, and PlaceHandles computes them again for
    // an existing selection whenever the view or the size changes.
    if (HasSelection())
    {
        m_selectionStartPixel = PixelOf(start);
        m_selectionEndPixel = PixelOf(end);
    }
    else
        m_selectionStartPixel = m_selectionEndPixel = -1.0f;
    invalid();
}

// ---- Layout -------------------------------------------------------------------------------------

void CSampleWaveformView::OnSizeChanged()
{
    const CRect v = getViewSize();
    const float m = m_look.markerSize, s = m_look.scrollbarSize;
    const float w = m_look.backStyle ? m_look.backStyle->GetLineWidth() : 0.0f;
    const float r = m_look.backStyle ? m_look.backStyle->GetTopLeftRadius() : 0.0f;
    // The inset is the larger of corner radius and line width, cut to whole pixels, which keeps
    // the waveform clear of the rounded frame.
    const float f = float(int(std::max(r, w)));
    // Rectangles narrower or lower than nothing are empty, never inverted.
    auto ordered = [](CRect rect) {
        rect.right = std::max(rect.right, rect.left);
        rect.bottom = std::max(rect.bottom, rect.top);
        return rect;
    };
    // The frame is inset by the marker size because the handles sit outside it, above and below.
    // With markers of 20, a view of 500 by 200 pixels leaves a frame from 21 to 479 across and
    // from 20 to 180 down.
    m_frameRect = ordered(CRect(v.left + m + 1, v.top + m, v.right - m - 1, v.bottom - m));
    m_waveRect =
        ordered(CRect(m_frameRect.left + f, m_frameRect.top + w, m_frameRect.right - f, m_frameRect.bottom - w));
    // The scroll track lies over the bottom of the waveform rather than below it, which is why
    // HitTest asks for the thumb before the waveform.
    m_track = ordered(CRect(m_frameRect.left + f + 1, m_waveRect.bottom - s + 1, m_frameRect.right - f - 1,
                            m_waveRect.bottom + 1));
    const size_t columns = size_t(std::max(0.0, std::floor(double(m_waveRect.getWidth()))));
    // The layout runs on each draw and mouse press, so the costly refill happens only when the
    // number of columns has changed. Each column takes two floats: a width of 500.7 gives 500
    // columns and 1000 values.
    if (m_display.size() != 2 * columns)
    {
        m_display.assign(2 * columns, 0.0f);
        const int32_t start = m_viewStart, end = m_viewEnd;
        // Force the refill at the new width.
        m_viewStart = m_viewEnd = -1;
        SetVisibleRange(start, end);
    }
    // The handles are placed even when the size is unchanged, because the region's values may have
    // moved since the last layout, for example through an undo.
    PlaceHandles();
}

void CSampleWaveformView::PlaceHandles()
{
    // The tables are cleared before the early returns, so a region without a sample, or an empty
    // view, leaves no old handle to be drawn or hit.
    std::fill(std::begin(m_pixels), std::end(m_pixels), -1.0f);
    std::fill(std::begin(m_boxes), std::end(m_boxes), SBox());
    m_slicePixels.clear();
    m_sliceBoxes.clear();
    m_periodPixels.clear();
    // Read ahead of the early returns since Looped, HitTest and the mouse handlers rely on this
    // flag, which is as recent as the last layout.
    m_showSlices = ParameterValue(kAl) > 0.0f;
    CSampleData* sample = GetSample();
    if (!m_region || !sample)
        return;
    // An empty visible range or waveform places nothing: no frame maps to a pixel.
    if (m_viewEnd <= m_viewStart || m_waveRect.getWidth() < 1.0)
        return;
    const float m = m_look.markerSize;
    const float topY0 = float(m_frameRect.top) - m - 1.0f, topY1 = float(m_frameRect.top) - 1.0f;
    const float bottomY0 = float(m_frameRect.bottom) + 1.0f, bottomY1 = float(m_frameRect.bottom) + 1.0f + m;
    // The two offsets place the box relative to the frame's pixel, and the flag chooses the strip
    // above or below the waveform. The zone indexes the tables directly, so only zones accepted by
    // SlotOf may be passed.
    auto place = [&](int zone, double frame, float x0, float x1, bool top) {
        const float px = PixelOf(frame);
        m_pixels[zone] = px;
        SBox& b = m_boxes[zone];
        b.x0 = px + x0;
        b.x1 = px + x1;
        b.y0 = top ? topY0 : bottomY0;
        b.y1 = top ? topY1 : bottomY1;
        b.placed = true;
    };
    const int32_t o = m_region->GetOffset(), e = m_region->GetEnd();
    // The start box ends at its pixel and the end box begins at its pixel. Both can therefore
    // still be grabbed when they stand on the same frame.
    place(kZoneStart, o, -m, 0.0f, false);
    place(kZoneEnd, e, 0.0f, m, false);
    // Fades are stored as lengths, counted forward from the offset and back from the end. An
    // offset of 1000 with a fade-in of 500 puts the handle at frame 1500.
    place(kZoneFadeIn, double(o) + m_region->GetFadeIn(), -m, 0.0f, true);
    place(kZoneFadeOut, double(e) - m_region->GetFadeOut(), 0.0f, m, true);
    const int32_t mode = m_region->GetLoopMode();
    if (mode == kSfzLoopContinuous || mode == kSfzLoopSustain)
    {
        place(kZoneLoopStart, m_region->GetLoopStart(), -m, 0.0f, true);
        place(kZoneLoopEnd, m_region->GetLoopEnd(), 0.0f, m, true);
        // The crossfade too is a length, counted back from the loop end: a loop end of 9000 and a
        // length of 1000 give 8000. Its box is centred on the pixel and sits below the waveform,
        // away from the loop handles above.
        if (m_region->GetLoopCrossfadeType() != 0)
            place(kZoneCrossfade, double(m_region->GetLoopEnd()) - m_region->GetLoopCrossfadeLength(), -m / 2.0f,
                  m / 2.0f, false);
    }
    if (HasSelection())
    {
        m_selectionStartPixel = PixelOf(m_selectionStart);
        m_selectionEndPixel = PixelOf(m_selectionEnd);
    }
    if (m_showSlices)
    {
        const std::vector<int32_t>& markers = m_region->GetSliceMarkers();
        // Slices beyond the limit get no handle. The position in these lists equals the index in
        // the region's marker list, which ChangeSlice and the slice zones depend on.
        const size_t n = std::min(markers.size(), size_t(kMaxSlices));
        for (size_t i = 0; i < n; ++i)
        {
            const float px = PixelOf(markers[i]);
            m_slicePixels.push_back(px);
            SBox b;
            b.x0 = px - m;
            b.x1 = px;
            b.y0 = topY0;
            b.y1 = topY1;
            b.placed = true;
            m_sliceBoxes.push_back(b);
        }
    }
    else
    {
        const int32_t n = std::min(sample->GetPeriodMarkerCount(), kMaxPeriodMarkers);
        m_periodPixels.reserve(size_t(std::max(n, 0)));
        for (int32_t i = 0; i < n; ++i)
            m_periodPixels.push_back(PixelOf(sample->GetPeriodMarker(i)));
    }
}

// ---- Region and range ---------------------------------------------------------------------------

void CSampleWaveformView::SetRegion(CSfzRegion* region)
{
    if (!region)
    {
        // No region means the library's placeholder region, so the view normally has something to
        // show. Without a library m_region becomes null, which the other methods allow for.
        CWaveTableManager* library = GetWaveTableManager();
        region = library ? library->GetSfzPlaceholderRegion() : nullptr;
    }
    const CSampleData* sample = region ? region->GetSampleData() : nullptr;
    // The sample is compared as well as the region, because a region can receive another sample
    // while its pointer stays the same. In that case the view has to be reset too.
    if (region == m_region && sample == m_shownSample)
        return;
    // The new reference is taken before the old one is released. When the same region returns with
    // another sample, the reverse order could destroy it in between.
    if (region)
        region->AddRef();
    if (m_region)
        m_region->Release();
    m_region = region;
    m_shownSample = sample;
    m_selectionStart = m_selectionEnd = 0;
    m_selectionStartPixel = m_selectionEndPixel = -1.0f;
    // An empty range is set before the layout, so a changed column count does not fill columns
    // from the previous region's range.
    m_viewStart = m_viewEnd = 0;
    m_verticalZoom = 1.0f;
    OnSizeChanged();
    const int32_t frames = sample ? sample->GetFrameCount() : 0;
    const double width = std::max(1.0, std::floor(double(m_waveRect.getWidth())));
    // Frames per pixel with the whole sample in view. It is the limit for zooming out and the
    // value IsZoomed compares with.
    m_maxSamplesPerPixel = float(double(std::max(frames, 1)) / width);
    // Force the refill.
    m_viewStart = m_viewEnd = -1;
    SetVisibleRange(0, frames);
    // Without a sample there is nothing to scroll, so the two values are made equal and the
    // scrollbar stays hidden.
    if (!sample)
        m_samplesPerPixel = m_maxSamplesPerPixel;
    PlaceHandles();
    invalid();
}

void CSampleWaveformView::SetVisibleRange(int32_t start, int32_t end)
{
    // An unchanged range costs nothing. Callers that need the columns computed again, after a
    // change of width or sample, first set both ends to -1, which no caller asks for as a range.
    if (start == m_viewStart && end == m_viewEnd)
        return;
    const CSampleData* sample = GetSample();
    const int32_t frames = sample ? sample->GetFrameCount() : 0;
    start = std::max(start, 0);
    end = std::min(end, frames);
    m_viewStart = start;
    m_viewEnd = end;
    const int32_t columns = int32_t(m_display.size() / 2);
    const float* samples = sample ? sample->GetSamples() : nullptr;
    // With no data or an empty range the columns are cleared to a flat line. Handles are not
    // placed on this path, so callers that need them do that afterwards.
    if (!samples || columns <= 0 || end <= start)
    {
        std::fill(m_display.begin(), m_display.end(), 0.0f);
        if (columns > 0 && end > start)
            m_samplesPerPixel = float(end - start) / float(columns);
        return;
    }
    FillColumns(*sample, start, end);
    PlaceHandles();
}

void CSampleWaveformView::FillColumns(const CSampleData& sample, int32_t start, int32_t end)
{
    const float* samples = sample.GetSamples();
    const int32_t frames = sample.GetFrameCount(), stride = std::max(1, sample.GetChannelCount());
    const int32_t columns = int32_t(m_display.size() / 2);
    const float step = float(end - start) / float(columns);
    // Short columns: every frame is read anyway.
    if (step < float(4 * kFineBlock))
    {
        m_samplesPerPixel =
            ComputeWaveformDisplayPoints(samples, frames, stride, start, end, m_display.data(), columns);
        return;
    }
    // Wide columns use a summary of minimum and maximum per block, in two sizes, built once and
    // kept until the sample pointer or the frame count changes. Scrolling and zooming a long
    // sample then read mostly blocks instead of frames.
    if (m_levels.samples != samples || m_levels.frames != frames)
    {
        m_levels.samples = samples;
        m_levels.frames = frames;
        // The division rounds up so that a last, partial block has an entry: 130 frames in blocks
        // of 64 would need three.
        m_levels.fine.assign(2 * size_t((frames + kFineBlock - 1) / kFineBlock), 0.0f);
        for (int32_t b = 0; b * kFineBlock < frames; ++b)
        {
            float lo = 1000000.0f, hi = -1000000.0f;
            const int32_t to = std::min(frames, (b + 1) * kFineBlock);
            for (int32_t j = b * kFineBlock; j < to; ++j)
            {
                const float v = samples[size_t(j) * size_t(stride)];
                lo = v < lo ? v : lo;
                hi = v > hi ? v : hi;
            }
            m_levels.fine[2 * size_t(b)] = lo;
            m_levels.fine[2 * size_t(b) + 1] = hi;
        }
        // Coarse blocks are combined from fine ones without reading the samples again. This
        // requires kCoarseBlock to be a whole multiple of kFineBlock; otherwise the coarse entries
        // would cover other frames than the loop below assumes.
        constexpr int32_t ratio = kCoarseBlock / kFineBlock;
        const size_t fineBlocks = m_levels.fine.size() / 2;
        m_levels.coarse.assign(2 * ((fineBlocks + ratio - 1) / ratio), 0.0f);
        for (size_t c = 0; c < m_levels.coarse.size() / 2; ++c)
        {
            float lo = 1000000.0f, hi = -1000000.0f;
            for (size_t f = c * ratio; f < std::min(fineBlocks, (c + 1) * ratio); ++f)
            {
                lo = m_levels.fine[2 * f] < lo ? m_levels.fine[2 * f] : lo;
                hi = m_levels.fine[2 * f + 1] > hi ? m_levels.fine[2 * f + 1] : hi;
            }
            m_levels.coarse[2 * c] = lo;
            m_levels.coarse[2 * c + 1] = hi;
        }
    }
    // The same columns as ComputeWaveformDisplayPoints: frames [int(p), int(p + step)) with p
    // stepping in floats, frames past the sample read as 0.
    float p = float(start);
    for (int32_t c = 0; c < columns; ++c)
    {
        float lo = 1000000.0f, hi = -1000000.0f;
        // The column's end is computed from the same float sum that becomes the next column's
        // start, so neighbouring columns neither overlap nor leave out a frame.
        const int64_t from = int64_t(p), to = int64_t(p + step);
        auto take = [&](float v) {
            lo = v < lo ? v : lo;
            hi = v > hi ? v : hi;
        };
        const int64_t inside = std::min<int64_t>(to, frames);
        int64_t j = std::max<int64_t>(from, 0);
        if (from < std::min<int64_t>(to, 0))
            take(0.0f);
        while (j < inside)
        {
            // A block is used only if it starts exactly here and ends within the column; otherwise
            // single frames are read up to the next boundary. If blocks were 64 and 1024 frames, a
            // column from 1000 to 3100 would read 24 frames, two coarse blocks and 28 more frames.
            // The result is the same as from reading each frame.
            if (j % kCoarseBlock == 0 && j + kCoarseBlock <= inside)
            {
                const size_t b = size_t(j / kCoarseBlock);
                take(m_levels.coarse[2 * b]);
                take(m_levels.coarse[2 * b + 1]);
                j += kCoarseBlock;
            }
            else if (j % kFineBlock == 0 && j + kFineBlock <= inside)
            {
                const size_t b = size_t(j / kFineBlock);
                take(m_levels.fine[2 * b]);
                take(m_levels.fine[2 * b + 1]);
                j += kFineBlock;
            }
            else
            {
                take(samples[size_t(j) * size_t(stride)]);
                ++j;
            }
        }
        if (std::max<int64_t>(from, frames) < to)
            take(0.0f);
        m_display[2 * size_t(c)] = lo;
        m_display[2 * size_t(c) + 1] = hi;
        p += step;
    }
    m_samplesPerPixel = step;
}

void CSampleWaveformView::ZoomHorizontally(bool in, float x)
{
    const CSampleData* sample = GetSample();
    if (!sample || m_waveRect.getWidth() < 1.0)
        return;
    // The frame under the pointer is taken before the scale changes, since it is the one that
    // should stay in place.
    const int32_t under = FrameAt(x);
    // Zooming in stops at one frame per pixel and zooming out at the whole sample.
    float perPixel = in ? std::max(1.0f, m_samplesPerPixel * 0.6666667f)
                        : std::min(m_maxSamplesPerPixel, m_samplesPerPixel * 1.5f);
    const double length = std::floor(double(m_waveRect.getWidth())) * double(perPixel);
    // The start is chosen so that the remembered frame lands under the pointer again. With frame
    // 5000 under a pointer 100 pixels in and 10 frames per pixel, the view starts at 4000.
    double start = std::floor(double(under) - (double(x) - m_waveRect.left) * double(perPixel));
    // The range keeps its length inside the sample, so zooming out ends on the whole sample
    // rather than on a clamped piece of it.
    start = std::max(0.0, std::min(start, double(sample->GetFrameCount()) - length));
    SetVisibleRange(int32_t(start), int32_t(start + length));
    // The limit is assigned exactly, because the value from SetVisibleRange comes from a range
    // rounded to whole frames and could differ slightly, leaving IsZoomed true.
    if (!in && perPixel >= m_maxSamplesPerPixel)
        m_samplesPerPixel = m_maxSamplesPerPixel;
    invalid();
}

void CSampleWaveformView::ZoomVertically(bool in)
{
    // Only the drawing is scaled, so m_display stays valid. At 1 a full-scale sample reaches the
    // edge of the waveform; above that draw clamps the peaks.
    m_verticalZoom = in ? std::min(10.0f, m_verticalZoom * 1.5f) : std::max(1.0f, m_verticalZoom * 0.6666667f);
    invalid();
}

// ---- Hit test and mouse -------------------------------------------------------------------------

int CSampleWaveformView::HitTest(const CPoint& where) const
{
    // The order decides which handle wins where boxes overlap: start, end and fades first, then
    // slices, then loop and crossfade. The thumb and the waveform come last, as the larger areas.
    for (int zone : {kZoneStart, kZoneEnd, kZoneFadeIn, kZoneFadeOut})
        if (m_boxes[zone].Contains(where))
            return zone;
    // Slice handles react only while slices are shown and the bound value at kSd truncates to 1.
    // Otherwise a click there falls through to the zones below.
    if (m_showSlices && TruncToInt(ParameterValue(kSd)) == 1)
        for (size_t i = 0; i < m_sliceBoxes.size(); ++i)
            if (m_sliceBoxes[i].Contains(where))
                return kZoneSlice + int(i);
    for (int zone : {kZoneLoopStart, kZoneLoopEnd, kZoneCrossfade})
        if (m_boxes[zone].Contains(where))
            return zone;
    if (IsZoomed() && Inside(GetThumb(), where))
        return kZoneThumb;
    if (Inside(m_waveRect, where))
        return kZoneWaveform;
    return kZoneNone;
}

void CSampleWaveformView::UpdateHover(const CPoint& where)
{
    const int zone = HitTest(where);
    if (zone != m_hoverZone)
    {
        m_hoverZone = zone;
        invalid();
    }
}

void CSampleWaveformView::Record(CBaseCommand* command)
{
    // Takes ownership of the command, so the caller must not use it afterwards. A command that
    // fails to execute is deleted and never reaches the undo history.
    if (!command->Execute())
    {
        delete command;
        return;
    }
    // Nowhere to keep the step: the change is taken back rather than left without an undo.
    if (!HostRecord(command))
    {
        command->Undo();
        delete command;
    }
}

void CSampleWaveformView::ChangeSlice(bool insert, int32_t frame, int index)
{
    auto* command = new (std::nothrow) CDynamicObjectUpdateCommand(HostLock());
    if (!command)
        return;
    // An insertion is given the frame as value with index 0, a removal the index with value 0. The
    // handles are placed again afterwards because slice zones are indices, and those shift when
    // the list changes.
    if (insert)
        command->RecordArrayChange(m_region, kSfzSliceMarkers, CDynamicObjectUpdateCommand::kArrayInsert, 0, frame);
    else
        command->RecordArrayChange(m_region, kSfzSliceMarkers, CDynamicObjectUpdateCommand::kArrayRemove, index, 0);
    Record(command);
    PlaceHandles();
    invalid();
}

CMouseEventResult CSampleWaveformView::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    CSampleData* sample = GetSample();
    if (!m_region || !sample)
        return kMouseEventNotHandled;
    // The boxes are rebuilt from the region's current values before the hit test, so the click
    // meets the handles where they belong now.
    OnSizeChanged();
    m_hoverZone = HitTest(where);
    if (m_hoverZone == kZoneNone)
        return kMouseEventNotHandled;
    // Modifier bits are masked out before the comparison, so a right click with Shift or another
    // key held is still a right click.
    const int32_t pressed = int32_t(buttons) & kButtonBits;
    if (buttons.isDoubleClick() && m_showSlices)
    {
        // At the slice limit nothing is inserted, but the double click still counts as handled. A
        // click left of the sample's first frame is taken as frame 0.
        if (int(m_region->GetSliceMarkers().size()) < kMaxSlices)
            ChangeSlice(true, std::max(0, FrameAt(float(where.x))), 0);
        return kMouseEventHandled;
    }
    if (pressed == kRButton)
    {
        if (m_showSlices && m_hoverZone >= kZoneSlice)
            ChangeSlice(false, 0, m_hoverZone - kZoneSlice);
        else
            ShowContextMenu(where);
        return kMouseEventHandled;
    }
    m_clickPoint = where;
    m_mouseInside = true;
    m_dragging = true;
    m_scrolling = false;
    m_dragZone = m_hoverZone;
    m_editing = false;
    const bool shift = (int32_t(buttons) & kShift) != 0;
    // The parameter is selected before beginEdit, so that the edit opens on the one being dragged.
    // The flag makes onMouseUp close it with endEdit.
    auto begin = [&](int position) {
        SelectParameter(position);
        beginEdit();
        m_editing = true;
    };
    switch (m_hoverZone)
    {
    case kZoneLoopStart: begin(kLs); break;
    case kZoneLoopEnd: begin(kLe); break;
    case kZoneCrossfade: begin(kCl); break;
    case kZoneStart: begin(kSs); break;
    case kZoneEnd: begin(kSe); break;
    case kZoneFadeIn: begin(kFi); break;
    case kZoneFadeOut: begin(kFo); break;
    case kZoneThumb:
    {
        // The thumb's edges at the press are kept, and each move is measured from the click point.
        // Rounding to whole frames therefore does not add up during a drag.
        m_scrolling = true;
        const CRect thumb = GetThumb();
        m_thumbLeft = float(thumb.left);
        m_thumbRight = float(thumb.right);
        break;
    }
    case kZoneWaveform:
    {
        int32_t frame = std::clamp(FrameAt(float(where.x)), 0, std::max(0, sample->GetFrameCount() - 1));
        if (shift)
            frame = sample->FindNearestZeroCrossing(frame);
        // The selection starts empty at the clicked frame, which stays its left end while
        // onMouseMoved extends it.
        m_selecting = true;
        m_selectionStart = m_selectionEnd = frame;
        m_selectionStartPixel = m_selectionEndPixel = PixelOf(frame);
        break;
    }
    default:
        if (m_hoverZone >= kZoneSlice)
        {
            // The pressed slice's index is written to kCi at once; the drag that follows writes
            // the frame to kCp.
            begin(kCi);
            setValue(float(m_hoverZone - kZoneSlice));
            NotifyValueChanged();
        }
        break;
    }
    invalid();
    return kMouseEventHandled;
}

void CSampleWaveformView::WriteParameter(int position, float value)
{
    // The selection is changed only when needed. A slice drag needs it, since the press selected
    // kCi and the drag writes kCp.
    if (GetCurrentIndex() != position)
        SelectParameter(position);
    setValue(value);
    NotifyValueChanged();
}

void CSampleWaveformView::DragHandle(const CPoint& where, bool shift)
{
    CSampleData* sample = GetSample();
    const int32_t n = sample->GetFrameCount();
    const int32_t o = m_region->GetOffset(), e = m_region->GetEnd();
    const int32_t ls = m_region->GetLoopStart(), le = m_region->GetLoopEnd();
    // Each fade is limited to its half of the playback range, so the two cannot cross. With an
    // offset of 1000 and an end of 9000 the middle is 5000 and either fade reaches at most 4000
    // frames.
    const int32_t mid = o + (e - o) / 2;
    const bool looped = Looped();
    int32_t p = FrameAt(float(where.x));
    const int zone = m_dragZone;
    const bool loopHandle = zone == kZoneLoopStart || zone == kZoneLoopEnd || zone == kZoneCrossfade;
    // Loop and crossfade handles snap to a zero crossing on each move, the others only with Shift.
    if (loopHandle || shift)
        p = sample->FindNearestZeroCrossing(std::clamp(p, 0, n));
    // Shift on a loop end also looks for a frame that matches the opposite end, using one period
    // of the region's pitch. At 44100 Hz a pitch of 440 Hz gives 100 frames. A period under two
    // frames or as long as the sample is not used.
    if (shift && (zone == kZoneLoopStart || zone == kZoneLoopEnd))
    {
        double frequency = 0.0;
        NoteToFrequency(&frequency, int16_t(m_region->GetPitchKeycenter()), int16_t(m_region->GetTune()));
        // A pitch of 0 Hz has no period to match: the zero crossing stays.
        if (std::isfinite(frequency) && frequency > 0.0)
        {
            const double period = double(sample->GetSampleRate()) / frequency;
            if (period >= 2.0 && period < double(n))
                p = zone == kZoneLoopEnd ? sample->FindLoopMatch(p, ls, int32_t(period))
                                         : sample->FindLoopMatch(p, le, int32_t(period));
        }
    }
    // If the limits cross, the lower one wins; std::clamp is undefined when its low bound exceeds
    // the high one. A loop end at 5 with an offset of 0 gives the loop start the limits 0 and -3,
    // and the result is 0.
    auto clamp = [&](int32_t lo, int32_t hi) { p = lo <= hi ? std::clamp(p, lo, hi) : lo; };
    switch (zone)
    {
    case kZoneFadeIn: clamp(o, mid); WriteParameter(kFi, float(p - o)); break;
    case kZoneFadeOut: clamp(mid, e); WriteParameter(kFo, float(e - p)); break;
    // In a looped region the start may not pass the loop start, nor the end fall below the loop
    // end, so the loop stays inside the playback range. Without a loop they only limit each other.
    case kZoneStart: clamp(0, looped ? ls : e); WriteParameter(kSs, float(p)); break;
    case kZoneEnd: clamp(looped ? le : o, n - 1); WriteParameter(kSe, float(p)); break;
    // Each loop point keeps at least 8 frames from the other, so a drag cannot close the loop to
    // nothing.
    case kZoneLoopStart: clamp(o, le - 8); WriteParameter(kLs, float(p)); break;
    case kZoneLoopEnd: clamp(ls + 8, n); WriteParameter(kLe, float(p)); break;
    // The crossfade may be no longer than the loop or than the frames between offset and loop
    // start, whichever is shorter. With offset 0 and a loop of 1000 to 5000 the handle stops at
    // 4000, a length of 1000; with a loop of 4000 to 5000 it stops at the loop start, again 1000.
    case kZoneCrossfade: clamp(ls - o < le - ls ? le - (ls - o) : ls, le); WriteParameter(kCl, float(le - p)); break;
    default:
        if (zone >= kZoneSlice)
        {
            clamp(o, e);
            WriteParameter(kCp, float(p));
        }
        break;
    }
    // Only the handle's pixel is corrected here; its box follows with the layout at the start of
    // the next draw.
    if (const int slot = SlotOf(zone); slot >= 0)
        m_pixels[slot] = PixelOf(p);
    else if (zone >= kZoneSlice && zone - kZoneSlice < int(m_slicePixels.size()))
        m_slicePixels[size_t(zone - kZoneSlice)] = PixelOf(p);
    invalid();
}

CMouseEventResult CSampleWaveformView::onMouseMoved(CPoint& where, const CButtonState& buttons)
{
    CSampleData* sample = GetSample();
    if (!m_region || !sample)
        return kMouseEventNotHandled;
    const bool shift = (int32_t(buttons) & kShift) != 0;
    if (!m_dragging)
    {
        UpdateHover(where);
        return kMouseEventHandled;
    }
    if (m_scrolling)
    {
        const float width = m_thumbRight - m_thumbLeft;
        const float trackWidth = float(m_track.getWidth());
        if (trackWidth >= 1.0f)
        {
            // The thumb keeps its width and stops at the ends of the track. With 10000 frames on a
            // track of 400 pixels, moving it by 50 pixels scrolls 1250 frames.
            const float left = std::clamp(m_thumbLeft + float(where.x - m_clickPoint.x), float(m_track.left),
                                          float(m_track.right) - width);
            const double frames = sample->GetFrameCount();
            const float keep = m_samplesPerPixel;
            SetVisibleRange(int32_t(double(left - m_track.left) * frames / trackWidth),
                            int32_t(double(left + width - m_track.left) * frames / trackWidth));
            // Scrolling keeps the zoom: a range cut by rounding is still zoomed.
            if (IsZoomed() || keep != m_maxSamplesPerPixel)
                m_samplesPerPixel = keep;
            invalid();
        }
    }
    else if (m_selecting)
    {
        // The selection grows only to the right of the pressed point. A pointer to the left is
        // treated as being at the start, so the selection shrinks to nothing there.
        const float x = std::max(m_selectionStartPixel, float(where.x));
        int32_t frame = std::clamp(FrameAt(x), 0, std::max(0, sample->GetFrameCount() - 1));
        if (shift)
            frame = sample->FindNearestZeroCrossing(frame);
        m_selectionEnd = std::max(frame, m_selectionStart);
        m_selectionEndPixel = std::max(PixelOf(m_selectionEnd), m_selectionStartPixel);
        invalid();
    }
    else if (m_editing && m_dragZone != kZoneNone)
        DragHandle(where, shift);
    return kMouseEventHandled;
}

CMouseEventResult CSampleWaveformView::onMouseUp(CPoint&, const CButtonState&)
{
    if (!m_region || !GetSample() || m_hoverZone == kZoneNone)
        return kMouseEventNotHandled;
    if (m_selectionEndPixel + 1.0f <= m_selectionStartPixel && m_selectionEnd < m_selectionStart)
        std::swap(m_selectionStart, m_selectionEnd);
    // Closes the edit that onMouseDown opened. Thumb and selection drags opened none, so they must
    // not end one.
    if (m_editing)
        endEdit();
    m_editing = false;
    m_dragging = m_scrolling = m_selecting = false;
    m_dragZone = kZoneNone;
    SetSelection(m_selectionStart, m_selectionEnd);
    invalid();
    return kMouseEventHandled;
}

CMouseEventResult CSampleWaveformView::onMouseEntered(CPoint& where, const CButtonState&)
{
    m_hoverZone = HitTest(where);
    m_mouseInside = true;
    invalid();
    return kMouseEventHandled;
}

CMouseEventResult CSampleWaveformView::onMouseExited(CPoint&, const CButtonState&)
{
    m_mouseInside = false;
    invalid();
    return kMouseEventHandled;
}

bool CSampleWaveformView::onWheel(const CPoint& where, const CMouseWheelAxis& axis, const float& distance,
                                  const CButtonState& buttons)
{
    if (!Inside(m_waveRect, where))
        return false;
    const float direction = GetWheelDirection(distance);
    if (direction == 0.0f)
        return false;
    // A horizontal wheel, or Shift with a vertical one, zooms in time around the pointer;
    // otherwise the amplitude is zoomed.
    if (axis == kMouseWheelAxisX || (int32_t(buttons) & kShift))
        ZoomHorizontally(direction > 0.0f, float(where.x));
    else
        ZoomVertically(direction > 0.0f);
    return false;
}

// ---- Context menu -------------------------------------------------------------------------------

std::vector<int32_t> CSampleWaveformView::GetMenuEntries() const
{
    std::vector<int32_t> out;
    const CSampleData* sample = GetSample();
    if (!m_region || !sample)
        return out;
    // Decided by the loop points, not by the loop mode. Removing the loop sets the end to 0, which
    // takes this entry out of the next menu.
    const bool loop = m_region->GetLoopStart() >= 0 && m_region->GetLoopEnd() >= 1;
    const bool crossfade = loop && m_region->GetLoopCrossfadeLength() > 0;
    const bool periods = sample->GetPeriodMarkerCount() > 0;
    // These three entries are added together, which is why FillWaveformMenu tests only for the
    // first of them.
    if (HasSelection())
        out.insert(out.end(), {kMenuRootNote, kMenuLoopPoints, kMenuRemoveSelection});
    if (loop)
        out.push_back(kMenuRemoveLoop);
    if (crossfade)
        out.push_back(kMenuRemoveCrossfade);
    if (!periods)
        out.push_back(kMenuShowPeriods);
    return out;
}

namespace
{
struct SMenuFill
{
    std::vector<int32_t> entries;
};

// Runs as a callback that receives the entry list through the context pointer. It offers just the
// listed entries, and the separator appears only together with the period entry below it.
void FillWaveformMenu(CPopupMenu* menu, void* context)
{
    const auto* fill = static_cast<const SMenuFill*>(context);
    auto has = [&](int32_t id)
    { return std::find(fill->entries.begin(), fill->entries.end(), id) != fill->entries.end(); };
    if (has(CSampleWaveformView::kMenuRootNote))
    {
        if (CDropdown* sub = menu->AddSubMenu("Set selection as", 0))
        {
            sub->AddEntry("Root Note", CSampleWaveformView::kMenuRootNote);
            sub->AddEntry("Loop Points", CSampleWaveformView::kMenuLoopPoints);
        }
        menu->AddEntry("Remove selection", CSampleWaveformView::kMenuRemoveSelection);
    }
    if (has(CSampleWaveformView::kMenuRemoveLoop))
        menu->AddEntry("Remove loop points", CSampleWaveformView::kMenuRemoveLoop);
    if (has(CSampleWaveformView::kMenuRemoveCrossfade))
        menu->AddEntry("Remove crossfade", CSampleWaveformView::kMenuRemoveCrossfade);
    if (has(CSampleWaveformView::kMenuShowPeriods))
    {
        menu->AddSeparator();
        menu->AddEntry("Show period markers", CSampleWaveformView::kMenuShowPeriods);
    }
}
}  // namespace

void CSampleWaveformView::ShowContextMenu(const CPoint& where)
{
    // The list lives on this stack frame and is used twice: to fill the menu and to check the
    // answer. A result that was not offered, such as that of a dismissed menu, runs nothing.
    SMenuFill fill {GetMenuEntries()};
    if (fill.entries.empty())
        return;
    const int32_t choice = RunViewContextMenu(this, where, FillWaveformMenu, &fill);
    if (std::find(fill.entries.begin(), fill.entries.end(), choice) != fill.entries.end())
        RunMenuChoice(choice);
    invalid();
}

void CSampleWaveformView::DetectRootNote()
{
    CSampleData* sample = GetSample();
    // The selection, within the region's playback range.
    const int32_t start = std::max(m_selectionStart, m_region->GetOffset());
    // An end of 0 or less stands for the end of the sample here. If the selection lies wholly
    // outside the playback range, the range comes out empty and no pitch is found.
    const int32_t end = std::min(m_selectionEnd, m_region->GetEnd() > 0 ? m_region->GetEnd() : sample->GetFrameCount());
    const double frequency = DetectFrequency(*sample, start, end);
    // No pitch found: nothing is recorded.
    if (!(frequency > 0.0) || !std::isfinite(frequency))
        return;
    int16_t note = 0, cents = 0;
    FrequencyToNote(frequency, &note, &cents);
    int32_t key = note, tune = cents;
    const float rootKey = float(key) + float(tune) / 100.0f;
    // The tune is stored as cents above the key, so negative cents borrow from the note below.
    // Note 60 with -30 cents becomes key 59 with 70, and the root key is 59.7 either way.
    if (tune < 0)
    {
        tune += 100;
        key -= 1;
    }
    if (key < 0 || key > 127)
        return;
    auto* command = new (std::nothrow) CDynamicObjectUpdateCommand(HostLock());
    if (!command)
        return;
    // The three values describe one pitch and go into a single command, so that one undo restores
    // them together.
    command->RecordFloatChange(m_region, kSfzRootKey, rootKey);
    command->RecordIntChange(m_region, kSfzPitchKeycenter, key);
    command->RecordIntChange(m_region, kSfzTune, tune);
    Record(command);
}

void CSampleWaveformView::RunMenuChoice(int32_t choice)
{
    CSampleData* sample = GetSample();
    if (!m_region || !sample)
        return;
    CLock* lock = HostLock();
    switch (choice)
    {
    case kMenuRootNote:
        if (HasSelection())
            DetectRootNote();
        break;
    case kMenuLoopPoints:
        if (HasSelection())
            if (auto* c = new (std::nothrow) CDynamicObjectUpdateCommand(lock))
            {
                // The lower frame becomes the loop start whichever way the selection was made. The
                // mode is changed in the same command, since PlaceHandles shows loop handles only
                // in a looping mode.
                c->RecordIntChange(m_region, kSfzLoopStart, std::min(m_selectionStart, m_selectionEnd));
                c->RecordIntChange(m_region, kSfzLoopEnd, std::max(m_selectionStart, m_selectionEnd));
                c->RecordIntChange(m_region, kSfzLoopMode, kSfzLoopContinuous);
                Record(c);
            }
        break;
    case kMenuRemoveSelection: SetSelection(0, 0); break;
    case kMenuRemoveLoop:
        if (auto* c = new (std::nothrow) CDynamicObjectUpdateCommand(lock))
        {
            c->RecordIntChange(m_region, kSfzLoopStart, 0);
            c->RecordIntChange(m_region, kSfzLoopEnd, 0);
            c->RecordIntChange(m_region, kSfzLoopMode, kSfzNoLoop);
            Record(c);
        }
        break;
    case kMenuRemoveCrossfade:
        if (auto* c = new (std::nothrow) CDynamicObjectUpdateCommand(lock))
        {
            c->RecordIntChange(m_region, kSfzLoopCrossfadeLength, 0);
            c->RecordIntChange(m_region, kSfzLoopCrossfadeType, 0);
            Record(c);
        }
        break;
    case kMenuShowPeriods:
    {
        // The tune is added as a fraction of a semitone and then cut off: key 60 with a tune of 70
        // gives 60.7 and passes 60. The markers are found on the sample itself and no command is
        // recorded for them.
        const float pitch = float(m_region->GetPitchKeycenter()) + float(m_region->GetTune()) / 100.0f;
        sample->DetectPeriodMarkers(TruncToInt(pitch));
        break;
    }
    default: break;
    }
    // Placed again for each choice, since loop, crossfade and period markers may all have changed.
    PlaceHandles();
    invalid();
}

// ---- Idle ---------------------------------------------------------------------------------------

bool CSampleWaveformView::UpdateOnIdle()
{
    const CSampleData* sample = GetSample();
    // The value -1 means that no cursor is drawn: nothing is playing, or the position lies outside
    // the visible range.
    float pixel = -1.0f;
    // The region's playing mark and the sample's cursor are what the audio thread publishes.
    if (m_region && sample && m_region->IsActive() && m_viewEnd > m_viewStart)
    {
        const float x = PixelOf(sample->GetPlayPosition());
        if (x >= m_waveRect.left && x <= m_waveRect.right)
            pixel = x;
    }
    // A cursor that has not moved on screen causes no repaint, so an idle view costs almost
    // nothing.
    if (pixel == m_playPixel)
        return false;
    m_playPixel = pixel;
    invalid();
    return true;
}

// ---- Drawing ------------------------------------------------------------------------------------

void CSampleWaveformView::DrawHandle(CDrawContext* context, int zone, const char* letter) const
{
    const CSkinStyleImpl* style = m_look.markerStyle;
    const SBox b = GetBox(zone);
    if (!style || !b.placed)
        return;
    const float px = GetMarkerPixel(zone);
    // The handle is judged by the pixel of its frame, not by its box, with half a pixel of
    // tolerance for rounding at the edges. Its box may therefore reach past the waveform.
    if (px < m_waveRect.left - 0.5 || px > m_waveRect.right + 0.5)
        return;
    const bool hovered = m_hoverZone == zone;
    const float alpha = (m_dragging && m_dragZone == zone) ? 1.0f : (hovered ? 0.75f : 0.5f);
    const float r = style->GetTopLeftRadius();
    const CColor back = style->GetBackColor(1.0f, alpha), frame = style->GetFrameColor(1.0f, alpha);
    DrawRoundRect(context, CRect(b.x0, b.y0, b.x1, b.y1), r, r, r, r, kDrawFilledAndStroked,
                  style->GetLineWidth() + (hovered ? 1.0f : 0.0f), &frame, &back);
    if (letter && letter[0])
        style->DrawText(context, CRect(b.x0, b.y0, b.x1, b.y1), letter, kCenterText, 1.0f, 0);
}

void CSampleWaveformView::DrawBeatGrid(CDrawContext* context)
{
    m_drawnGridLines = 0;
    const CSampleData* sample = GetSample();
    const float tempo = m_region->GetSliceTempo();
    const int signature = m_region->GetSliceTimeSignature();
    const int grid = m_region->GetSliceGrid();
    // A tempo, signature or grid outside their lists draws no grid.
    if (!m_look.backStyle || !std::isfinite(tempo) || tempo <= 0.0f || signature < 0 || signature > 7)
        return;
    // Frames per quarter note: 44100 Hz at a tempo of 120 gives 22050. A beat is scaled by the
    // signature's lower number, so in 6/8 it is 4 / 8 of that, 11025 frames.
    const double quarter = double(sample->GetSampleRate()) * 60.0 / double(tempo);
    const double beat = 4.0 / kSignatures[signature][1] * quarter;
    const double perPixel = double(m_viewEnd - m_viewStart) / std::max(1.0, double(m_waveRect.getWidth()));
    const double from = m_region->GetOffset(), to = m_region->GetEnd();
    const CRect v = getViewSize();
    const float lineWidth = m_look.backStyle->GetLineWidth();
    // Beats under a pixel apart draw nothing rather than a line per frame.
    if (beat / perPixel >= kMinimumGridPixels)
    {
        // Lines count from the region's offset, and those well before the view are skipped. With
        // offset 0, beats of 22050 and a view from 100000, the search starts at 77950 and the
        // first index is 4, frame 88200. Each position is multiplied out from its index, so no
        // rounding error builds up along the sample.
        const double first = std::max(from, double(m_viewStart) - beat);
        int64_t index = int64_t(std::ceil((first - from) / beat));
        for (double f = from + double(index) * beat; f <= to && f <= double(m_viewEnd);
             f = from + double(++index) * beat)
        {
            // The index counts beats from the offset, so a bar begins at each multiple of the
            // signature's upper number. Those lines are drawn a little brighter and more opaque.
            const bool barStart = index % kSignatures[signature][0] == 0;
            const CColor c = m_look.backStyle->GetFrameColor(barStart ? 1.1f : 1.0f, barStart ? 1.0f : 0.9f);
            const float x = PixelOf(f);
            Line(context, x, float(v.top), x, float(v.bottom), c, lineWidth);
            ++m_drawnGridLines;
        }
    }
    if (grid < 0 || grid > 2)
        return;
    // The finer grid divides a whole note: a division of 16 at 22050 frames per quarter gives
    // 5512.5 frames. The step stays fractional, as rounding it would make the lines drift off the
    // beat.
    const double step = 4.0 / kGridDivisions[grid] * quarter;
    if (step / perPixel < kMinimumGridPixels)
        return;
    const CColor c = m_look.backStyle->GetFrameColor(1.0f, 0.5f);
    const double first = std::max(from, double(m_viewStart) - step);
    int64_t index = int64_t(std::ceil((first - from) / step));
    for (double f = from + double(index) * step; f <= to && f <= double(m_viewEnd); f = from + double(++index) * step)
    {
        const float x = PixelOf(f);
        Line(context, x, float(v.top), x, float(v.bottom), c, 1.0f);
        ++m_drawnGridLines;
    }
}

void CSampleWaveformView::draw(CDrawContext* context)
{
    // Laying out on each draw keeps the handles on the region's current values, even when these
    // were changed by something other than this view.
    OnSizeChanged();
    context->setDrawMode(CDrawMode(kAntiAliasing | kNonIntegralMode));
    const CRect& w = m_waveRect;
    const float mid = float(std::floor((w.top + w.bottom) / 2.0));
    if (m_look.backStyle)
    {
        DrawSkinStyle(context, m_look.backStyle, m_frameRect, nullptr);
        if (w.getWidth() >= 1.0)
            Line(context, float(w.left), mid, float(w.right), mid, m_look.backStyle->GetFrameColor(1.0f, 1.0f),
                 m_look.backStyle->GetLineWidth());
    }
    m_drawnGridLines = 0;
    CSampleData* sample = GetSample();
    const int32_t columns = int32_t(m_display.size() / 2);
    if (m_region && IsMissing(m_region))
    {
        // This exit comes before the graphics state is saved, so there is nothing to restore.
        if (m_look.markerStyle && w.getWidth() >= 1.0 && w.getHeight() >= 1.0)
        {
            const std::string text = std::string("Missing sample file: ") + m_region->GetSampleName();
            m_look.markerStyle->DrawText(context, w, text.c_str(), kCenterText, 1.0f, 0);
        }
        setDirty(false);
        return;
    }
    if (!m_region || !sample || columns <= 0 || w.getHeight() < 1.0)
    {
        setDirty(false);
        return;
    }
    // The clip set below must not outlast this view's drawing; the matching restore stands at the
    // end of the method.
    context->saveGlobalState();
    CRect clip = getViewSize();
    context->setClipRect(clip);
    // 4. The waveform: one bar per column from the centre line, then the line along the maxima.
    const float top = float(w.top), bottom = float(w.bottom), half = (bottom - top) / 2.0f;
    auto y = [&](float value) {
        // A value of 0 lies in the middle, and peaks beyond the edges after zooming are cut there.
        // With a top of 0, a bottom of 200 and a zoom of 1.5, a value of 0.5 is drawn at 100 - 75
        // = 25.
        return std::clamp(float(top + half) - value * m_verticalZoom * half, top, bottom);
    };
    context->setFrameColor(m_look.waveform);
    context->setLineWidth(1.0);
    for (int32_t c = 0; c < columns; ++c)
    {
        const float lo = m_display[size_t(2 * c)], hi = m_display[size_t(2 * c + 1)];
        const float x = float(w.left) + float(c) + 0.5f;
        // A column whose values are all on one side of zero is filled from the centre line to its
        // extreme. Only a column that crosses zero spans from minimum to maximum, so the shape
        // stays solid when zoomed in far.
        if (lo >= 0.0f && hi >= 0.0f)
            context->drawLine(CPoint(x, mid), CPoint(x, y(hi)));
        else if (lo < 0.0f && hi < 0.0f)
            context->drawLine(CPoint(x, mid), CPoint(x, y(lo)));
        else
            context->drawLine(CPoint(x, y(lo)), CPoint(x, y(hi)));
    }
    if (columns > 1)
    {
        CGraphicsPath path;
        for (int32_t c = 0; c < columns; ++c)
        {
            const CPoint p(float(w.left) + float(c) + 0.5f, y(m_display[size_t(2 * c + 1)]));
            if (c == 0)
                path.beginSubpath(p);
            else
                path.addLine(p);
        }
        context->setLineWidth(2.0);
        context->drawGraphicsPath(&path, CDrawContext::kPathStroked);
    }
    // 5. The range outside start and end, the start and end handles and lines.
    context->setFillColor(m_look.disabled);
    // The shaded parts are cut to the waveform, so a start beyond the right edge shades the whole
    // view.
    const float startX = m_pixels[kZoneStart], endX = m_pixels[kZoneEnd];
    if (startX > w.left)
        context->drawRect(CRect(w.left, w.top, std::min(startX, w.right), w.bottom), kDrawFilled);
    if (endX < w.right && endX >= 0.0f)
        context->drawRect(CRect(std::max(endX, w.left), w.top, w.right, w.bottom), kDrawFilled);
    const CSkinStyleImpl* marker = m_look.markerStyle;
    const float markerLine = marker ? marker->GetLineWidth() : 1.0f;
    const CColor markerColour = marker ? marker->GetFrameColor(1.0f, 1.0f) : m_look.waveform;
    DrawHandle(context, kZoneStart, "S");
    DrawHandle(context, kZoneEnd, "E");
    if (startX >= w.left && startX <= w.right)
        Line(context, startX - 1.0f, top, startX - 1.0f, float(m_boxes[kZoneStart].y1), markerColour, markerLine);
    if (endX >= w.left && endX <= w.right)
        Line(context, endX + 1.0f, top, endX + 1.0f, float(m_boxes[kZoneEnd].y1), markerColour, markerLine);
    if (m_showSlices)
    {
        // 6. Slices and the beat grid.
        for (size_t i = 0; i < m_slicePixels.size(); ++i)
        {
            const float px = m_slicePixels[i];
            if (px < w.left || px > w.right)
                continue;
            DrawHandle(context, kZoneSlice + int(i), nullptr);
            Line(context, px - 1.0f, float(m_sliceBoxes[i].y1), px - 1.0f, bottom, markerColour, markerLine);
        }
        DrawBeatGrid(context);
    }
    else
    {
        // 7. Period markers, fades, loop and crossfade.
        if (marker && m_periodPixels.size() > 2 && m_periodPixels[1] - m_periodPixels[0] > 3.0f)
        {
            // Period markers are drawn only when there are more than two and the first two are
            // over 3 pixels apart; closer lines would cover the waveform.
            const CColor c = marker->GetFrameColor(1.0f, 1.0f);
            for (float px : m_periodPixels)
                if (px >= w.left && px <= w.right)
                    Line(context, px, top, px, bottom, c, 1.0f);
        }
        const struct
        {
            int zone;
            const char* letter;
        } handles[] = {{kZoneFadeIn, "/"}, {kZoneFadeOut, "\\"}, {kZoneLoopStart, "<"}, {kZoneLoopEnd, ">"}};
        for (const auto& h : handles)
        {
            if (!m_boxes[h.zone].placed)
                continue;
            DrawHandle(context, h.zone, h.letter);
            const float px = m_pixels[h.zone];
            if (px >= w.left && px <= w.right)
                Line(context, px - 1.0f, float(m_boxes[h.zone].y0), px - 1.0f, bottom, markerColour, markerLine);
        }
        if (m_boxes[kZoneLoopStart].placed && m_boxes[kZoneLoopEnd].placed)
        {
            // Cut to the visible part, so the loop is still shaded when one or both of its ends
            // are scrolled out of view.
            const double a = std::max(double(m_pixels[kZoneLoopStart]), double(w.left));
            const double b = std::min(double(m_pixels[kZoneLoopEnd]), double(w.right));
            if (b > a)
            {
                context->setFillColor(m_look.loop);
                context->drawRect(CRect(a, w.top, b, w.bottom), kDrawFilled);
            }
        }
        if (m_boxes[kZoneCrossfade].placed)
        {
            DrawHandle(context, kZoneCrossfade, "X");
            const float px = m_pixels[kZoneCrossfade];
            if (px >= w.left && px <= w.right)
                Line(context, px, top, px, bottom, markerColour, markerLine);
        }
    }
    // 8. Play position.
    if (m_playPixel >= 0.0f && marker)
        Line(context, m_playPixel, top, m_playPixel, bottom, marker->GetFrameColor(0.5f, 0.75f), markerLine + 1.0f);
    // 9. Selection.
    if (HasSelection())
    {
        const double a = std::max(double(std::min(m_selectionStartPixel, m_selectionEndPixel)), double(w.left));
        const double b = std::min(double(std::max(m_selectionStartPixel, m_selectionEndPixel)), double(w.right));
        if (b > a)
        {
            context->setFillColor(m_look.selection);
            context->drawRect(CRect(a, w.top, b, w.bottom), kDrawFilled);
        }
    }
    // 10. Scrollbar.
    if (IsZoomed() && m_look.scrollbarStyle && m_track.getWidth() >= 1.0)
    {
        const CSkinStyleImpl* s = m_look.scrollbarStyle;
        // The scrollbar is strongest while dragged, then under the pointer, then with the mouse
        // anywhere in the view, and faint otherwise.
        const float alpha = m_scrolling ? 1.0f : (m_hoverZone == kZoneThumb ? 0.75f : (m_mouseInside ? 0.5f : 0.25f));
        const float r = s->GetTopLeftRadius();
        const CColor fore = s->GetForeColor(1.0f, alpha), frame = s->GetFrameColor(1.0f, alpha);
        DrawRoundRect(context, GetThumb(), r, r, r, r, kDrawFilledAndStroked, s->GetLineWidth(), &frame, &fore);
    }
    context->restoreGlobalState();
    setDirty(false);
}

// ---- Builder ------------------------------------------------------------------------------------

CView* BuildSampleWaveformView(const SElementRecord& r)
{
    std::vector<CParameter*> p;
    // The order of this list is the order of the positions that ParameterValue and WriteParameter
    // use, so the skin must list the parameters in that order.
    if (const SSkinValue* v = r.Find("parameters"))
        for (const void* x : v->list)
            p.push_back(static_cast<CParameter*>(const_cast<void*>(x)));
    SSampleWaveformLook look;
    look.scrollbarSize = float(r.Int("scrollbarSize", 20));
    look.markerSize = float(r.Int("markerSize", 20));
    auto colour = [&](const char* name, CColor& out) {
        // A colour is taken only if the XML element itself has the attribute. Otherwise the look
        // keeps its default.
        if (const SSkinValue* v = r.Find(name); v && r.xml && r.xml->Attribute(name))
            out = v->color;
    };
    colour("waveformColor", look.waveform);
    colour("loopColor", look.loop);
    colour("disabledColor", look.disabled);
    colour("selectionColor", look.selection);
    // Styles the skin does not name may be null; the layout and the drawing test each one before
    // use.
    look.backStyle = r.Pointer<CSkinStyleImpl>("backStyle");
    look.markerStyle = r.Pointer<CSkinStyleImpl>("markerStyle");
    look.scrollbarStyle = r.Pointer<CSkinStyleImpl>("scrollbarStyle");
    auto* view = new (std::nothrow)
        CSampleWaveformView(r.rect, r.editor, p.data(), int(p.size()), r.Pointer<CComplexMidiSynthPreset>("preset"),
                            r.Pointer<CChunkInstance>("node"), look, r.Text("tooltipTitle"), r.Text("tooltipText"),
                            r.Text("name"));
    return view ? FinishDisplay(view, r) : nullptr;
}
