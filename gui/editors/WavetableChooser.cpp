/*
 * Draws the oscillator's wavetable as a slanted stack of frames and lets the user step, randomise,
 * create, edit or drop in another one. A draw call works out the stack's geometry, then for each
 * slice renders one cycle through the oscillator's own voice code, reduces it to one value per
 * column and strokes the result. Every slice shares the same cycle and column buffers, so a slice
 * has to be drawn before the next one is rendered. Wavetable changes made by stepping, random
 * choice, the new icon or a drop meet in SelectWavetable, which hands a command to the master
 * editor. The builder at the end reads the look and the parameters from the skin record.
 */
#include "gui/editors/WavetableChooser.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "dsp/WaveShape.h"
#include "foundation/Log.h"
#include "foundation/Numeric.h"
#include "foundation/Random.h"
#include "foundation/SearchPath.h"
#include "gui/displays/DisplayBuilders.h"
#include "gui/editors/EditorBuilders.h"
#include "gui/framework/DrawPrimitives.h"
#include "gui/framework/MasterEditor.h"
#include "gui/framework/SkinServices.h"
#include "gui/framework/WaveformCommands.h"
#include "gui/skins/Skin.h"
#include "gui/skins/ViewTemplate.h"
#include "modules/oscillators/OscillatorRenderState.h"
#include "modules/vawavetable/WavetableRender.h"
#include "waves/BandTableSet.h"
#include "waves/VelmoraWavetable.h"
#include "waves/WaveTableManager.h"
#include "waves/WaveformInformation.h"
#include "waves/WaveformParameter.h"

using namespace VSTGUI;

namespace
{
constexpr int32_t kCycle = CVelmoraWavetable::kFrameLength;
constexpr float kPi = 3.14159265358979f;

// A path that names a WAV or AIFF file, as the drop takes it.
bool IsWaveFilePath(const std::string& path)
{
    // The match is case sensitive and looks anywhere in the path, so ".aif" also accepts ".aiff".
    // An empty path gives false, which is how a package without a single file is turned down.
    return path.find(".wav") != std::string::npos || path.find(".aif") != std::string::npos;
}

// The one file path a package holds; empty unless it holds exactly one.
std::string SingleFilePath(IDataPackage* drag)
{
    if (!drag || drag->getCount() != 1)
        return {};
    const void* data = nullptr;
    IDataPackage::Type type = IDataPackage::kError;
    const uint32_t size = drag->getData(0, data, type);
    if (type != IDataPackage::kFilePath || !data || size == 0)
        return {};
    const char* text = static_cast<const char*>(data);
    // The length is bounded by the package size, so the data needs no closing zero, and one that
    // is there stays out of the string.
    return std::string(text, strnlen(text, size));
}

CColor Shaded(const SSkinColor* colour, float intensity, float alpha)
{
    // A colour the skin doesn't define comes out fully transparent, so its strokes and fills leave
    // no mark.
    CColor out(0, 0, 0, 0);
    if (colour)
        ShadeColor(&out, colour, intensity, alpha);
    return out;
}
}  // namespace

// ---- Geometry and rendering ------------------------------------------------------------------

SWavetableStackGeometry ComputeWavetableStack(const CRect& content, const SWavetableChooserLook& look)
{
    SWavetableStackGeometry g;
    const float r = look.cornerRadius;
    const float s = float(std::max(1, look.scale));
    g.x0 = float(content.left) + r;
    // A negative yMin lifts the front baseline off the bottom edge: -15 at scale 1 puts it 15
    // points higher. The height h below also sets aside one amplitude at the top, so a peak of 1
    // on the rearmost slice still fits.
    g.y0 = float(content.bottom) - r + s * float(look.yMin);
    g.amplitude = s * float(look.yMax);
    const float w = float(content.right) - r - g.x0;
    const float h = g.y0 - (float(content.top) + r + g.amplitude);
    const float ax = float(look.xAxisAngle) * kPi / 180.0f;
    const float az = float(look.zAxisAngle) * kPi / 180.0f;
    g.cosX = std::cos(ax);
    g.sinX = std::sin(ax);
    g.cosZ = std::cos(az);
    g.sinZ = std::sin(az);
    // W = L cos ax + D cos az, H = L sin ax + D sin az; equal angles leave no solution.
    const float det = g.cosX * g.sinZ - g.sinX * g.cosZ;
    // The comparisons are negated so that NaN from odd sizes or angles fails them too and leaves
    // here.
    if (!(std::fabs(det) > 1e-6f) || !(w >= 1.0f) || !(h >= 0.0f))
        return g;
    // Solves the two equations by Cramer's rule. With angles 5 and 40, w = 200 and h = 60, det is
    // about 0.574, giving a length of about 144 and a depth of about 73.8; put back, 143.4 + 56.5
    // is the width again.
    g.length = (w * g.sinZ - h * g.cosZ) / det;
    // A content too flat for the x axis slope would give a negative depth. It becomes 0, all
    // slices then share one baseline, and Draw3D guards its divisions by depth for this case.
    g.depth = std::max(0.0f, (h * g.cosX - w * g.sinX) / det);
    if (!(g.length >= 1.0f) || !std::isfinite(g.depth))
    {
        g.length = g.depth = 0.0f;
        return g;
    }
    // One column per unit of length, so 144.7 gives 144. The cap of 16384 bounds the column buffer
    // for very large views.
    g.points = std::min(TruncToInt(g.length), 1 << 14);
    return g;
}

// Fills samples with one cycle at the given table position, 0 the first frame and 1 the last. The
// buffer must hold kCycle values. It is cleared first, so a missing or unloaded wavetable returns
// false and leaves a flat line instead of old data.
bool RenderWavetableCycle(CVelmoraWavetable* wavetable, float position, float startPhase, float tone, float amount,
                          int32_t shapeType, float* samples)
{
    std::fill(samples, samples + kCycle, 0.0f);
    const int32_t frames = wavetable && wavetable->IsLoaded() ? std::min(wavetable->GetFrameCount(), kWavetableMaxFrames)
                                                              : 0;
    if (frames < 1)
    {
        LogText("Wavetable not loaded: ", LOG_NORMAL);
        LogLine(wavetable ? wavetable->GetName() : "", LOG_NORMAL);
        return false;
    }
    const float x = std::isfinite(position) ? std::clamp(position, 0.0f, 1.0f) : 0.0f;
    // Only the fraction counts: 1.25 becomes 0.25 and -0.25 becomes 0.75. A value that isn't
    // finite falls back to 0.
    const float phase = std::isfinite(startPhase) ? startPhase - std::floor(startPhase) : 0.0f;

    // The oscillator's own voice render at one table point per sample: its shape kernels read
    // the frame pair; the first output is the pending value of the frame before the first read.
    const float* tables[kWavetableMaxFrames + 1];
    SWavetableVoiceInput in;
    SUnisonRenderState state {};
    state.ResetVoice(0);
    state.previousIncrement[0] = -1;
    state.previousLevel[0] = 1.0f;
    state.previousPan[0] = 0.0f;
    // The phase is fixed point with 27 bits for a full cycle, so 0.25 becomes 33554432. The mask
    // is needed because a start phase just below zero can round up to exactly 1.0 above, and that
    // has to wrap to 0.
    state.phase[0] = TruncToInt(phase * 134217728.0f) & 0x7FFFFFF;
    in.frameTables = tables;
    in.frameCount = frames;
    in.shapeType = shapeType;
    in.tone = tone;
    in.amount = amount;
    in.ratio = 1.0f;
    in.gain = 1.0f;
    in.pan = 0.0f;
    // Frame number with 14 fraction bits. With 5 frames and x = 0.5 this is 4 * 16384 * 0.5 =
    // 32768, exactly frame 2. At x = 1 it lands on the last frame with no fraction.
    in.framePosition = TruncToInt(float(frames - 1) * 16384.0f * x);
    in.frames = kCycle + 2;
    in.inverseFrames = 1.0f / float(in.frames);
    float stereo[2 * (kCycle + 2)];
    {
        // The scope covers both the fetching of the table pointers and the render that reads
        // through them; keep the two inside it together.
        CBandTableReadScope scope;
        // One entry more than there are frames, the last frame repeated, so that the frame pair at
        // the end position still has a valid second table.
        for (int32_t i = 0; i <= frames; ++i)
            tables[i] = wavetable->GetFrameBandTables(std::min(i, frames - 1));
        RenderWavetableVoice<kWavetableFreePhase, kWavetablePlainRead, false>(in, state, 0, stereo);
    }
    // Takes the first channel of the interleaved output and skips the first output pair, the
    // pending value, so samples[0] is the first real read.
    for (int32_t k = 0; k < kCycle; ++k)
        samples[k] = stereo[2 * (k + 1)];
    return true;
}

// Reduces a cycle to count columns, each the highest value of its group. The maximum is signed,
// not a magnitude: a group of -0.5 and -0.2 gives -0.2.
void ReduceCycleToColumns(const float* samples, float* columns, int32_t count)
{
    if (count <= 0)
        return;
    // Rounds 2048 / count up, so a group has at least one sample: 512 columns take 4 each, and
    // more than 2048 columns take 1.
    const int32_t group = 2047 / count + 1;
    for (int32_t j = 0; j < count; ++j)
    {
        float m = -100.0f;
        // Start and reads wrap at the cycle's end to stay inside the buffer: with 1000 columns of
        // 3 samples, column 683 starts at 2049, which becomes 1. The 64-bit product can't overflow
        // for large counts.
        const int32_t first = int32_t((int64_t(j) * group) % kCycle);
        for (int32_t k = 0; k < group; ++k)
            m = std::max(m, samples[(first + k) % kCycle]);
        columns[j] = m;
    }
}

// ---- The chooser -----------------------------------------------------------------------------

CWavetableDropdown::CWavetableDropdown(const CRect& rect, CBaseEditor* editor, CParameter** parameters, int count,
                                       CComplexMidiSynthPreset* preset, CChunkInstance* node,
                                       CSkinStyleImpl* textStyle, int32_t horizontalAlignment, bool hiRes, int margin,
                                       const SSkinColor* modulatorColor, const SWaveChooserIcons& icons,
                                       int32_t arrowPadding, int32_t arrowSpacing, const SWavetableChooserLook& look,
                                       const char* tooltipTitle, const char* tooltipText, const char* name)
    : CWaveChooser(rect, editor, parameters, count, preset, node, textStyle, horizontalAlignment, hiRes, margin,
                   modulatorColor, icons, arrowPadding, arrowSpacing, tooltipTitle, tooltipText, name),
      m_look(look), m_cycle(size_t(kCycle), 0.0f)
{
    SetDragPositions(kStartPhase, kPosition);
    // The unison positions are set only when the parameter list is long enough to hold them.
    if (count >= kPositionCount)
        SetUnisonPositions({kUnisonCount, kUnisonDetune, kUnisonLevelFloor, kUnisonDetuneCurve, kUnisonLevelCurve,
                            kUnisonDetuneMode});
    SetBoxGeometry(look.lineWidth, look.cornerRadius);
    SetUnisonLook(look.line, look.graphLineWidth);
    // The arrows step as the wheel does, following its direction setting.
    SetArrowsFollowWheel(true);
}

// A copy gets its own cycle and column buffers, so drawing one view doesn't overwrite what the
// other has rendered.
CWavetableDropdown::CWavetableDropdown(const CWavetableDropdown& other)
    : CWaveChooser(other), m_look(other.m_look), m_cycle(other.m_cycle), m_columns(other.m_columns)
{
}

CWavetableDropdown::~CWavetableDropdown() = default;

bool CWavetableDropdown::isTypeOf(IdStringPtr className) const
{
    return (className && std::strcmp(className, "CWavetableDropdown") == 0) || CWaveChooser::isTypeOf(className);
}

CParameter* CWavetableDropdown::GetWaveParameter() const
{
    return GetParameterAt(kWavetable);
}

// Null when the parameter is absent, is no waveform parameter, or holds a resource of another
// kind. The kind is checked before the static cast, which would otherwise be invalid. The callers
// here all handle null.
CVelmoraWavetable* CWavetableDropdown::GetWavetable() const
{
    auto* parameter = dynamic_cast<CWaveformParameter*>(GetParameterAt(kWavetable));
    CResourceObject* resource = parameter ? parameter->GetResource() : nullptr;
    return resource && resource->GetKind() == kResourceWavetable ? static_cast<CVelmoraWavetable*>(resource)
                                                                 : nullptr;
}

int CWavetableDropdown::LibraryWavetableCount()
{
    CWaveTableManager* library = GetWaveTableManager();
    return library ? library->GetWavetableCount() : 0;
}

void CWavetableDropdown::GetWaveName(char* out, int size) const
{
    if (!out || size <= 0)
        return;
    const CVelmoraWavetable* table = GetWavetable();
    std::snprintf(out, size_t(size), "%s", table && table->GetName()[0] ? table->GetName() : "Custom wavetable");
}

// A position outside the parameter list reads as 0, so a view built with a short list can still
// draw.
float CWavetableDropdown::Value(int position, bool modulated) const
{
    if (position < 0 || position >= GetParameterCount())
        return 0.0f;
    return modulated ? GetModulatedValue(position) : EntryValue(position);
}

// Takes a library index, or -1 as the new icon does. Without a waveform parameter or a master
// editor nothing happens.
void CWavetableDropdown::SelectWavetable(int index)
{
    auto* parameter = dynamic_cast<CWaveformParameter*>(GetParameterAt(kWavetable));
    CMasterEditor* root = GetMasterEditor();
    if (!parameter || !root)
        return;
    SetWaitCursor(true);
    root->DoCommand(new CWaveformUpdateCommand(parameter, CWaveformUpdateCommand::kTypeWavetable, index));
    SetWaitCursor(false);
    // A repaint alone isn't enough: the stack is kept in an offscreen, which has to be marked
    // stale as well.
    m_offscreenDirty = true;
    invalid();
}

bool CWavetableDropdown::StepWave(int step)
{
    auto* parameter = dynamic_cast<CWaveformParameter*>(GetParameterAt(kWavetable));
    const int count = LibraryWavetableCount();
    if (!parameter || count <= 0)
        return false;
    // An own wavetable (-1) steps to the first library one forwards, to the last backwards.
    const CVelmoraWavetable* table = GetWavetable();
    // The index is brought back into range below, in case it lies past the library's present
    // count.
    int current = table && table->IsStoredInLibrary() ? table->GetIndex() : -1;
    if (current >= count)
        current = count - 1;
    const int next = StepWrapped(current, step, count);
    if (next < 0)
        return false;
    SelectWavetable(next);
    return true;
}

void CWavetableDropdown::OnIconClicked(EIcon icon, const CPoint&)
{
    CMasterEditor* root = GetMasterEditor();
    switch (icon)
    {
    case kIconRandom:
    {
        // The count is tested before the modulo, which would divide by zero on an empty library.
        // The draw may pick the wavetable already in use.
        const int count = LibraryWavetableCount();
        if (count > 0)
            SelectWavetable(VelmoraRand() % count);
        break;
    }
    case kIconEdit:
        if (root)
            root->ShowWavetableEditorDialog(GetWaveParameter());
        break;
    case kIconNew:
        // The switch comes before the dialog opens, so the dialog is shown for the parameter after
        // its wavetable has changed.
        SelectWavetable(-1);
        if (root)
            root->ShowWavetableEditorDialog(GetWaveParameter());
        break;
    case kIconNone:
        if (root)
            root->ShowWaveformBrowserDialog(GetWaveParameter(), this);
        break;
    default: break;
    }
}

// The table position is passed in by the caller while phase, tone, shape and amount come from the
// parameters; that lets the stack show every depth with the current settings. With no loaded
// wavetable the columns all become 0.
void CWavetableDropdown::RenderFramePreview(float position, float* columns, int32_t count, bool modulated)
{
    if (!columns || count <= 0)
        return;
    const int32_t shape = TruncToInt(Value(kShapeType, modulated));
    RenderWavetableCycle(GetWavetable(), position, Value(kStartPhase, modulated), Value(kToneAmount, modulated),
                         Value(kShapeAmount, modulated), shape, m_cycle.data());
    ReduceCycleToColumns(m_cycle.data(), columns, count);
}

void CWavetableDropdown::DrawWave(CDrawContext* context, const CRect&)
{
    Draw3D(context, false);
}

void CWavetableDropdown::DrawOverlay(CDrawContext* context)
{
    // The modulated frame is left out while the unison display is showing.
    if (!ShowsUnison())
        Draw3D(context, true);
}

// Draws either the whole stack in offscreen coordinates or, when modulated, just the one frame at
// the modulated position, offset to the view. Both use the same geometry, so the overlay lines up
// with the stack beneath it.
void CWavetableDropdown::Draw3D(CDrawContext* context, bool modulated)
{
    if (!context)
        return;
    // Before the first draw the offscreen takes the content's size.
    const CRect content = m_offscreenRect.getWidth() > 0 ? m_offscreenRect
                                                         : CRect(0, 0, m_contentRect.getWidth(), m_contentRect.getHeight());
    const SWavetableStackGeometry g = ComputeWavetableStack(content, m_look);
    if (g.points < 1)
        return;
    const int32_t n = g.points;
    // The buffer only grows. It isn't resized again during the draw, so the pointer taken next
    // stays valid through every slice.
    if (int32_t(m_columns.size()) < n)
        m_columns.assign(size_t(n), 0.0f);
    float* v = m_columns.data();
    const float s = float(std::max(1, m_look.scale));
    const CRect view = getViewSize();

    if (modulated)
    {
        // The frame at the modulated position, one line every s points, on the view itself.
        const float position = std::clamp(GetModulatedValue(kPosition), 0.0f, 1.0f);
        RenderFramePreview(position, v, n, true);
        const float d = position * g.depth;
        CGraphicsPath lines;
        // The scale is at least 1, which keeps this step from being 0 and the loop from running
        // forever.
        for (int32_t j = 0; j < n; j += int32_t(s))
        {
            const float x = g.X(j, d) + float(view.left), base = g.Baseline(j, d) + float(view.top);
            lines.beginSubpath(CPoint(x, base));
            lines.addLine(CPoint(x, base - g.amplitude * v[j]));
        }
        context->setDrawMode(CDrawMode(kAntiAliasing | kNonIntegralMode));
        context->setFrameColor(GetModulatorColor(1.0f, 1.0f));
        context->setLineWidth(1.0);
        context->drawGraphicsPath(&lines, CDrawContext::kPathStroked);
        return;
    }

    context->setDrawMode(CDrawMode(kAntiAliasing | kNonIntegralMode));
    const float step = 8.0f * s;
    float intensity = 0.5f, alpha = 0.25f;
    // Brightness and opacity grow towards the front. With a depth of 80 at scale 1 the step is 8,
    // so dF is 0.05 and dG 0.075: ten steps take intensity from 0.5 to 1 and alpha from 0.25 to 1.
    const float dF = g.depth > 0.0f ? 0.5f * step / g.depth : 0.0f;
    const float dG = g.depth > 0.0f ? 0.75f * step / g.depth : 0.0f;
    // Each slice's fill lines and its curve go out as one path each: one stroke per path.
    auto curveAt = [&](float d) {
        // Reads the columns as they stand at the call, so RenderFramePreview for the same frame
        // has to run first.
        CGraphicsPath curve;
        for (int32_t j = 0; j < n; ++j)
        {
            const CPoint top(g.X(j, d), g.Baseline(j, d) - g.amplitude * v[j]);
            if (j == 0)
                curve.beginSubpath(top);
            else
                curve.addLine(top);
        }
        return curve;
    };
    // Goes from the rear to the front, so nearer slices paint over farther ones. A depth of 73.8
    // gives slices at 73, 65 and so on down to 1; a depth of 0 gives a single slice showing the
    // first frame.
    for (float d = std::trunc(g.depth); d >= 0.0f; d -= step)
    {
        RenderFramePreview(g.depth > 0.0f ? d / g.depth : 0.0f, v, n, false);
        // The vertical lines from the baseline to the curve lie closer than their width: the
        // area between the two is filled in one go, lobes on both sides of the baseline alike.
        CGraphicsPath fills;
        fills.beginSubpath(CPoint(g.X(0, d), g.Baseline(0, d)));
        fills.addLine(CPoint(g.X(n - 1, d), g.Baseline(n - 1, d)));
        // Runs backwards from the last column, where the baseline ended, so the outline closes at
        // its start without crossing itself from corner to corner.
        for (int32_t j = n - 1; j >= 0; --j)
            fills.addLine(CPoint(g.X(j, d), g.Baseline(j, d) - g.amplitude * v[j]));
        fills.closeSubpath();
        CGraphicsPath curve = curveAt(d);
        context->setLineWidth(s);
        // The fill goes down before the curve so the line stays visible on top. For the rearmost
        // slice, alpha 0.25 makes the fill 0.1 and the curve 0.125.
        context->setFillColor(Shaded(m_look.fill, intensity, alpha * 0.4f));
        context->drawGraphicsPath(&fills, CDrawContext::kPathFilled);
        context->setFrameColor(Shaded(m_look.line, intensity, alpha * 0.5f));
        context->drawGraphicsPath(&curve, CDrawContext::kPathStroked);
        intensity = std::min(1.0f, intensity + dF);
        alpha = std::min(1.0f, alpha + dG);
    }

    // The frame the oscillator plays, on top at its depth.
    const float position = std::clamp(EntryValue(kPosition), 0.0f, 1.0f);
    // The columns still hold the last slice, so the played frame is rendered afresh. It uses the
    // unmodulated position; the modulated one belongs to the overlay.
    RenderFramePreview(position, v, n, false);
    CGraphicsPath current = curveAt(position * g.depth);
    context->setLineWidth(m_look.graphLineWidth);
    context->setFrameColor(Shaded(m_look.waveIndex, 1.0f, 1.0f));
    context->drawGraphicsPath(&current, CDrawContext::kPathStroked);
}

// ---- Dropped files ---------------------------------------------------------------------------

void CWavetableDropdown::onDragEnter(IDataPackage* drag, const CPoint&)
{
    const std::string path = SingleFilePath(drag);
    m_draggedFile = IsWaveFilePath(path) ? path : std::string();
    // An earlier drag's list goes first, so a file of another type leaves none behind. If the
    // allocation fails the list stays null.
    m_dropList.reset();
    if (!m_draggedFile.empty())
        m_dropList.reset(new (std::nothrow) CWaveformInformationList(std::vector<std::string>{m_draggedFile}, false, false));
}

void CWavetableDropdown::onDragLeave(IDataPackage*, const CPoint&)
{
    m_draggedFile.clear();
    m_dropList.reset();
    invalid();
}

bool CWavetableDropdown::onDrop(IDataPackage* drag, const CPoint&)
{
    std::string path = SingleFilePath(drag);
    if (!IsWaveFilePath(path))
        path.clear();
    // The drag state is cleared before the early return, so a refused drop ends the drag as well.
    m_draggedFile.clear();
    m_dropList.reset();
    CWaveTableManager* library = GetWaveTableManager();
    CSearchPathList* paths = library ? library->GetWaveformSearchPaths() : nullptr;
    if (path.empty() || !paths)
        return false;
    SetWaitCursor(true);
    bool folderAdded = false, newResult = false;
    // Enters the file in the search results and reports what was new. With 2048 samples a frame,
    // 4096 and 6144 pass the length test below as 2 and 3 frames, while 2048 and 5000 don't.
    SFileSearchResult* result = paths->AddResultForFile(path.c_str(), "User", &folderAdded, &newResult);
    // Only a whole number of frames, two at least, makes a wavetable.
    if (result && result->frameCount > 4095 && result->frameCount % kCycle == 0)
        if (CVelmoraWavetable* table = library->GetWavetableForSearchResult(result, true))
            if (table->IsStoredInLibrary() && table->GetIndex() >= 0)
                SelectWavetable(table->GetIndex());
    // Each store is written only if it changed, and also when the file was no wavetable, since its
    // folder or result has been entered all the same.
    if (folderAdded)
        paths->SaveSearchPaths(nullptr);
    if (newResult)
        paths->SaveDatabase();
    SetWaitCursor(false);
    invalid();
    return false;
}

// ---- Builder ---------------------------------------------------------------------------------

namespace
{
float MacroValue(const SElementRecord& r, const char* name, float fallback)
{
    const auto* macro = r.Pointer<SSkinMacro>(name);
    return macro ? macro->GetFloat() : fallback;
}
}  // namespace

CView* BuildWavetableDropdown(const SElementRecord& r)
{
    // The order of the list matters: the view finds each parameter by its position in it. Without
    // a list the view gets a count of 0.
    std::vector<CParameter*> p;
    if (const SSkinValue* v = r.Find("parameters"))
        for (const void* q : v->list)
            p.push_back(static_cast<CParameter*>(const_cast<void*>(q)));
    SWavetableChooserLook look;
    look.line = r.Pointer<SSkinColor>("lineColor");
    look.fill = r.Pointer<SSkinColor>("lineColor2");
    look.waveIndex = r.Pointer<SSkinColor>("waveIndexColor");
    look.lineWidth = MacroValue(r, "lineWidth", 1.0f);
    look.graphLineWidth = MacroValue(r, "graphLineWidth", 1.0f);
    look.cornerRadius = MacroValue(r, "roundRectRadius", 4.0f);
    look.yMin = r.Int("Waveform3DYMin", -15);
    look.yMax = r.Int("Waveform3DYMax", 15);
    // The two angles must differ, or ComputeWavetableStack finds no solution for the stack.
    look.xAxisAngle = r.Int("Waveform3DXAxisAngle", 5);
    look.zAxisAngle = r.Int("Waveform3DZAxisAngle", 40);
    const CSkin* skin = r.owner ? r.owner->GetSkin() : nullptr;
    // Whole-number scale: 200 percent gives 2 and 150 gives 1. Skins below 100 percent, and
    // records without an owner or skin, use 1.
    look.scale = skin ? std::max(1, skin->GetScalePercent() / 100) : 1;
    auto* view = new (std::nothrow) CWavetableDropdown(
        r.rect, r.editor, p.data(), int(p.size()), r.Pointer<CComplexMidiSynthPreset>("preset"),
        r.Pointer<CChunkInstance>("node"), r.Pointer<CSkinStyleImpl>("textStyle"), r.Int("horizontalAlignment", 1),
        r.Bool("hiRes"), r.Int("margin"), r.Pointer<SSkinColor>("modulatorColor"), ChooserIcons(r),
        r.Int("arrowPadding", 6), r.Int("arrowSpacing", 4), look, r.Text("tooltipTitle"), r.Text("tooltipText"),
        r.Text("name"));
    return view ? FinishDisplay(view, r) : nullptr;
}
