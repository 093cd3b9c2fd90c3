/*
 * Lets the user choose the sample or sfz map that a granular oscillator plays, and draws that
 * sound with the live grains on top. StepWave, ChooseRandom, CreateNewMap and TakeFile go through
 * ChangeEntry, which puts one host gesture around SelectEntry; SelectEntry gives a command to the
 * editor root and copies the resulting values back into the control. The picture depends on the
 * last note and velocity kept by OnMidiEvent and on the grain markers read at idle, so both mark
 * the offscreen image stale. A drag is checked once on entry, and the drop works from the list
 * kept then. Init adds the view to the root's MIDI list and beforeDelete takes it out again.
 */
#include "gui/editors/SampleChooser.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <string>

#include "foundation/Numeric.h"
#include "foundation/Random.h"
#include "foundation/SearchPath.h"
#include "foundation/Text.h"
#include "gui/displays/DisplayBuilders.h"
#include "gui/editors/EditorBuilders.h"
#include "gui/editors/WaveformChooser.h"
#include "gui/framework/AntialiasedControl.h"
#include "gui/framework/DrawPrimitives.h"
#include "gui/framework/GraphDrawing.h"
#include "gui/framework/MasterEditor.h"
#include "gui/framework/WaveformCommands.h"
#include "gui/skins/Skin.h"
#include "gui/skins/SkinStyle.h"
#include "gui/skins/ViewTemplate.h"
#include "modules/oscillators/GranularOscillatorChunkInstance.h"
#include "presettree/ChunkInstance.h"
#include "presettree/ChunkTypes.h"
#include "samples/SampleData.h"
#include "samples/SampleFileReader.h"
#include "samples/SfzFile.h"
#include "samples/SfzGroup.h"
#include "samples/SfzRegion.h"
#include "waves/WaveTableManager.h"
#include "waves/WaveformInformation.h"
#include "waves/WaveformParameter.h"

using namespace VSTGUI;

namespace
{
CColor Colour(const SSkinColor* colour, CColor fallback)
{
    // A skin without this colour still draws, in the caller's fallback.
    if (!colour)
        return fallback;
    CColor c(0, 0, 0, 0);
    ShadeColor(&c, colour, 1.0f, 1.0f);
    return c;
}

bool Contains(const std::string& path, const char* text)
{
    return path.find(text) != std::string::npos;
}

// The one file path a drag holds, or empty.
std::string SinglePath(IDataPackage* drag)
{
    // A drag of several files is refused as a whole, not cut down to its first item.
    if (!drag || drag->getCount() != 1)
        return {};
    const void* data = nullptr;
    IDataPackage::Type type = IDataPackage::kError;
    const uint32_t size = drag->getData(0, data, type);
    if (type != IDataPackage::kFilePath || !data || size == 0)
        return {};
    const char* text = static_cast<const char*>(data);
    // The length is bounded by the package size and ends early at a terminator, so the copy works
    // whether or not the path data is null-terminated.
    return std::string(text, strnlen(text, size));
}

// Passes paths of 1 to 511 characters that hold one of the four extensions. onDragEnter and
// TakeFile share this test; TakeFile narrows it further.
bool Acceptable(const std::string& path)
{
    return !path.empty() && path.size() <= 511 &&
           (Contains(path, ".wav") || Contains(path, ".aif") || Contains(path, ".flac") || Contains(path, ".sfz"));
}

// Init's range, FindListPosition and StepWave all use this one list, so a position from one of
// them means the same entry in the others.
const CWaveList& GranularList()
{
    return CWaveList::ForNodeType(CT_GRANULAR_OSCILLATOR);
}
}  // namespace

CSampleDropdownView::CSampleDropdownView(const CRect& rect, CBaseEditor* editor, CParameter** parameters, int count,
                                         CComplexMidiSynthPreset* preset, CChunkInstance* node,
                                         CSkinStyleImpl* textStyle, int32_t horizontalAlignment, bool hiRes,
                                         int margin, const SSkinColor* modulatorColor, const SWaveChooserIcons& icons,
                                         int32_t arrowPadding, int32_t arrowSpacing, const SLook& look,
                                         const char* tooltipTitle, const char* tooltipText, const char* name)
    : CWaveChooser(rect, editor, parameters, count, preset, node, textStyle, horizontalAlignment, hiRes, margin,
                   modulatorColor, icons, arrowPadding, arrowSpacing, tooltipTitle, tooltipText, name),
      m_look(look)
{
    // No drag of shape values here; the arrows step as the wheel does.
    SetDragPositions(-1, -1);
    SetArrowsFollowWheel(true);
}

// The grains, the envelope and the drop list are not copied. The drop list is owned through a raw
// pointer, so a shared one would be deleted by both destructors. m_animation starts again at -1,
// which makes the copy redraw at its first idle pass under any other setting.
CSampleDropdownView::CSampleDropdownView(const CSampleDropdownView& other)
    : CWaveChooser(other),
      m_look(other.m_look),
      m_note(other.m_note),
      m_velocity(other.m_velocity),
      m_noteReceived(other.m_noteReceived),
      m_random(other.m_random),
      m_randomSeeded(other.m_randomSeeded)
{
}

CSampleDropdownView::~CSampleDropdownView()
{
    // The view can go while a drag is still over it, before a leave or a drop has freed the list.
    delete m_dropList;
}

bool CSampleDropdownView::isTypeOf(IdStringPtr className) const
{
    return (className && std::strcmp(className, "CSampleDropdownView") == 0) || CWaveChooser::isTypeOf(className);
}

void CSampleDropdownView::Init()
{
    CWaveChooser::Init();
    setMin(0.0f);
    // The control's value is a list position: 12 entries give the range 0 to 11. The lower bound
    // keeps an empty list at 0 instead of -1.
    setMax(float(std::max(0, GranularList().Count() - 1)));
    if (CMasterEditor* root = GetMasterEditor())
        root->AddMidiView(this);
}

void CSampleDropdownView::beforeDelete()
{
    if (CMasterEditor* root = GetMasterEditor())
        root->RemoveMidiView(this);
    CWaveChooser::beforeDelete();
}

int CSampleDropdownView::GetWaveType() const
{
    // The bound parameter is the authority; without one the control's own entry value, which
    // SelectEntry keeps current, is used instead.
    CParameter* p = GetParameterAt(kType);
    return p ? p->GetIntValue() : TruncToInt(EntryValue(kType));
}

CParameter* CSampleDropdownView::GetWaveParameter() const
{
    return GetParameterAt(kWave);
}

void CSampleDropdownView::GetWaveName(char* out, int size) const
{
    if (!out || size <= 0)
        return;
    // Terminated before anything is looked up, so a missing parameter, resource or name leaves an
    // empty string.
    out[0] = 0;
    auto* parameter = dynamic_cast<CWaveformParameter*>(GetParameterAt(kWave));
    CResourceObject* resource = parameter ? parameter->GetResource() : nullptr;
    if (resource && resource->GetName())
        StrCopy(out, resource->GetName(), std::min(size - 1, 63));
}

// ---- The list ----------------------------------------------------------------------------------

int CSampleDropdownView::FindListPosition() const
{
    const CWaveList& list = GranularList();
    if (list.Count() == 0)
        return 0;
    int type = GetWaveType();
    auto* parameter = dynamic_cast<CWaveformParameter*>(GetParameterAt(kWave));
    int index = parameter ? parameter->GetValue() : -1;
    if (type == kTypeMultisample)
    {
        // A map of one region stands for its sample's entry.
        auto* map = parameter ? dynamic_cast<CSfzFile*>(parameter->GetResource()) : nullptr;
        bool only = false;
        CSfzRegion* region = map ? map->GetFirstRegion(&only) : nullptr;
        CSampleData* sample = region ? region->GetSampleData() : nullptr;
        // The sample's index only means something in the list when the library stores it;
        // otherwise the map's own type and index are kept.
        if (only && sample && sample->IsStoredInLibrary())
        {
            // For example, a map whose only region plays library sample 42 is looked up as type 9,
            // index 42, instead of type 7 with the map's index.
            type = kTypeSample;
            index = sample->GetIndex();
        }
    }
    const int found = list.Find(type, index);
    // An entry missing from the list counts as position 0, so StepWave then steps from the first
    // entry.
    return found < 0 ? 0 : found;
}

void CSampleDropdownView::SelectEntry(int index, int type)
{
    auto* parameter = dynamic_cast<CWaveformParameter*>(GetParameterAt(kWave));
    if (!parameter)
        return;
    SetWaitCursor(true);
    auto* command = new CWaveformUpdateCommand(parameter, type, index);
    // The root takes the command over. Without a root it is deleted unrun, and the read-back below
    // finds the old values.
    if (CMasterEditor* root = GetMasterEditor())
        root->DoCommand(command);
    else
        delete command;
    // What the command left in the parameters.
    for (int position : {kWave, kType})
        if (CParameter* p = GetParameterAt(position); p && position < int(m_entries.size()))
            m_entries[size_t(position)].value = float(p->GetIntValue());
    // The offscreen image still shows the previous sound, so it is marked stale before the repaint
    // is asked for.
    m_offscreenDirty = true;
    invalid();
    SetWaitCursor(false);
}

// The type position is the one selected for the gesture, although SelectEntry refreshes both the
// wave and the type values.
void CSampleDropdownView::ChangeEntry(int index, int type)
{
    // One gesture around the change, begun and ended here, so the host hears both ends.
    SelectParameter(kType);
    beginEdit();
    SelectEntry(index, type);
    endEdit();
}

bool CSampleDropdownView::StepWave(int step)
{
    const CWaveList& list = GranularList();
    const int next = StepWrapped(FindListPosition(), step, list.Count());
    // A negative position means there is nothing to step to; no gesture is begun then.
    if (next < 0)
        return false;
    // The entry is copied out, so the change does not rely on the list staying as it is while the
    // command runs.
    const SWaveListEntry entry = list.At(next);
    ChangeEntry(entry.index, entry.kind);
    return true;
}

// A given seed makes the choices of ChooseRandom repeatable for the same number of samples, and
// keeps the clock from being used.
void CSampleDropdownView::SeedRandom(uint32_t seed)
{
    m_random = seed;
    m_randomSeeded = true;
}

bool CSampleDropdownView::ChooseRandom()
{
    CWaveTableManager* library = GetWaveTableManager();
    // The choice is made among the library's samples alone, not among the list's maps, so the
    // resulting type is kTypeSample.
    const int count = library ? library->GetSampleCount() : 0;
    if (count <= 0)
        return false;
    if (!m_randomSeeded)
        SeedRandom(uint32_t(std::time(nullptr)));
    m_random = NextRandomState(m_random);
    // The lowest bit of the state is dropped, and the unsigned remainder stays within 0 to count -
    // 1. With state 2001 and 300 samples, 1000 % 300 gives index 100.
    const int index = int((m_random >> 1) % uint32_t(count));
    ChangeEntry(index, kTypeSample);
    return true;
}

void CSampleDropdownView::CreateNewMap()
{
    // The change runs before the dialog opens, so the parameter handed to the dialog already
    // refers to the new map.
    ChangeEntry(-1, kTypeMultisample);
    if (CMasterEditor* root = GetMasterEditor())
        root->ShowSampleEditorDialog(GetWaveParameter());
}

void CSampleDropdownView::OnIconClicked(EIcon icon, const CPoint&)
{
    CMasterEditor* root = GetMasterEditor();
    switch (icon)
    {
    case kIconEdit:
        if (root)
            root->ShowSampleEditorDialog(GetWaveParameter());
        break;
    case kIconNew: CreateNewMap(); break;
    case kIconRandom: ChooseRandom(); break;
    case kIconPrevious: Step(-1.0f, false); break;
    case kIconNext: Step(1.0f, false); break;
    // No icon means the box itself was pressed.
    case kIconNone:
        if (root)
            root->ShowWaveformBrowserDialog(GetWaveParameter(), this);
        break;
    }
}

// ---- Mouse ---------------------------------------------------------------------------------

CMouseEventResult CSampleDropdownView::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    // The hover state and the icon layout are brought up to date first, because a press can come
    // without a mouse move before it and IconAt needs current positions.
    m_mouseOver = true;
    LayOutIcons();
    const EIcon icon = HasIcons() ? IconAt(where) : kIconNone;
    m_hoveredIcon = icon;
    if (icon == kIconPrevious || icon == kIconNext)
    {
        // The arrows step one entry as the wheel does, without needing Shift.
        Step(icon == kIconNext ? 1.0f : -1.0f, true);
        return kMouseEventHandled;
    }
    // Icons answer to any button, since they are tested before the buttons are; the box itself
    // needs the left or the right one.
    if (icon != kIconNone)
    {
        OnIconClicked(icon, where);
        return kMouseEventHandled;
    }
    if (buttons.isLeftButton() || buttons.isRightButton())
    {
        OnIconClicked(kIconNone, where);
        return kMouseEventHandled;
    }
    return kMouseEventNotHandled;
}

CMouseEventResult CSampleDropdownView::onMouseUp(CPoint&, const CButtonState&)
{
    // Everything happened at the press.
    return kMouseEventHandled;
}

// ---- Drawing -------------------------------------------------------------------------------

CSfzRegion* CSampleDropdownView::ShownRegion() const
{
    auto* parameter = dynamic_cast<CWaveformParameter*>(GetParameterAt(kWave));
    auto* map = parameter ? dynamic_cast<CSfzFile*>(parameter->GetResource()) : nullptr;
    // Without a map, or with a resource of another class, the library's placeholder region is
    // shown; without a library there is none.
    if (!map)
    {
        CWaveTableManager* library = GetWaveTableManager();
        return library ? library->GetSfzPlaceholderRegion() : nullptr;
    }
    CSfzRegion* regions[CSfzGroup::kMaxRegionsPerNote] = {};
    int32_t found = 0;
    // Until a note has arrived the map's lowest key stands in for it, with the initial velocity of
    // 127.
    const int key = m_noteReceived ? m_note : map->GetLowKey();
    map->FindRegionsForNote(key, m_velocity, nullptr, regions, found, false, map->GetSwDefault(), 120.0f);
    // Several layers can answer one note; the first one found is drawn.
    return found > 0 ? regions[0] : nullptr;
}

void CSampleDropdownView::DrawWave(CDrawContext* context, const CRect& graph)
{
    // Cleared first, so GetEnvelope returns nothing when no overview could be drawn.
    m_envelope.clear();
    CSfzRegion* region = ShownRegion();
    CSampleData* sample = region ? region->GetSampleData() : nullptr;
    // One column per whole pixel, at most 4096. A graph 300.7 wide gives 300 columns, and so 600
    // floats in the envelope.
    const int columns = std::min(TruncToInt(graph.getWidth()), 4096);
    // This is the scale for the grain positions below; 0 means no sample, and the grains are then
    // left out.
    m_grainFrames = sample ? std::max(0, sample->GetFrameCount()) : 0;
    const float* overview = sample && columns > 0 ? sample->GetOverview(columns, 0) : nullptr;
    if (overview)
    {
        m_envelope.assign(overview, overview + 2 * columns);
        const CColor line = Colour(m_look.graphLine, CColor(200, 200, 200, 255));
        const CColor fill = Colour(m_look.graphFill, CColor(120, 120, 120, 160));
        // The overview holds a minimum and a maximum per column: the band between them is the sound.
        DrawMinMaxGraph(context, graph, m_envelope.data(), -1.0f, 1.0f, &fill, &line, m_look.graphLineWidth);
    }
    // The live grains, over the sample's frames.
    if (m_grainFrames <= 0 || graph.getWidth() < 1.0)
        return;
    for (const SGrain& g : m_grains)
    {
        // Maps a frame to a pixel in floating point, since an integer division would give 0 for
        // nearly every frame. Frame 12000 of 48000, in a graph 200 wide that starts at 10, lands
        // at 10 + 0.25 * 200 = 60. The clamp keeps markers beyond the sample's end inside the
        // graph.
        const double x =
            graph.left + double(std::clamp(g.frame, 0, m_grainFrames)) / double(m_grainFrames) * graph.getWidth();
        const CColor c = GetModulatorColor(std::clamp(g.level, 0.0f, 1.0f), 1.0f);
        DrawLineXY(context, float(x), float(graph.top), float(x), float(graph.bottom), &c, 1.0f, kLineSolid);
    }
}

void CSampleDropdownView::DrawIdleLabel(CDrawContext* context)
{
    // The name shows while the pointer is away too (over the box the icon row goes with it).
    const CRect box = getViewSize();
    char name[64] = {};
    GetWaveName(name, sizeof(name));
    // The label needs a text style, a name and a box more than twice as wide as it is high.
    if (!m_textStyle || !name[0] || box.getWidth() <= 2.0 * box.getHeight())
        return;
    context->setFont(m_textStyle->GetFont());
    // A name that does not fit is left out whole, not cut off.
    if (context->getStringWidth(name) >= box.getWidth())
        return;
    // The label takes the height of the previous icon so that it lines up with the icon row;
    // without that icon the font size plus 2 is used.
    const float h = m_icons.previous ? float(m_icons.previous->GetFrameHeight())
                                     : float(m_textStyle->GetFontSize() + 2);
    const float left = float(box.left) + m_lineWidth + m_cornerRadius;
    const CRect label(left, float(box.top) + float(m_arrowPadding), float(box.right),
                      float(box.top) + float(m_arrowPadding) + h);
    m_textStyle->DrawText(context, label, name, 0, 1.0f, 0);
}

// ---- Idle and notes --------------------------------------------------------------------------

bool CSampleDropdownView::ReadGrains()
{
    auto* node = dynamic_cast<CGranularOscillatorChunkInstance*>(GetChunkInstance());
    // Read writes straight into this buffer, so it has its full capacity beforehand and is cut to
    // the real count afterwards.
    m_readGrains.resize(CGrainMarkerSnapshot::kCapacity);
    int count = 0;
    // A failed read keeps the grains drawn so far and asks for no redraw.
    if (!node || !node->GetGrainMarkers().Read(m_readGrains.data(), CGrainMarkerSnapshot::kCapacity, &count))
        return false;
    m_readGrains.resize(size_t(count));
    const bool changed = m_readGrains.size() != m_grains.size() ||
                         !std::equal(m_readGrains.begin(), m_readGrains.end(), m_grains.begin(),
                                     [](const SGrain& a, const SGrain& b) {
                                         return a.frame == b.frame && a.level == b.level;
                                     });
    // The swap hands the old buffer back for the next read, so the two vectors reuse their storage
    // instead of allocating at each idle pass.
    if (changed)
        m_grains.swap(m_readGrains);
    return changed;
}

bool CSampleDropdownView::UpdateOnIdle()
{
    bool changed = CWaveChooser::UpdateOnIdle();
    const int setting = GetGlobalAnimationSetting();
    bool grainsChanged = false;
    // Grains are followed only at setting 2. Under any other setting the ones left over are
    // cleared once, so no frozen markers stay on the picture.
    if (setting == 2)
        grainsChanged = ReadGrains();
    else if (!m_grains.empty())
    {
        m_grains.clear();
        grainsChanged = true;
    }
    // A new animation setting forces a redraw even when the grains are the same.
    if (grainsChanged || setting != m_animation)
    {
        m_animation = setting;
        m_offscreenDirty = true;
        invalid();
        changed = true;
    }
    return changed;
}

bool CSampleDropdownView::OnMidiEvent(int type, int channel, int key, int velocity, int layer, int eventValue,
                                      int stepValue, double time)
{
    const bool handled = CWaveChooser::OnMidiEvent(type, channel, key, velocity, layer, eventValue, stepValue, time);
    // Type 9 is the MIDI note-on status, and a velocity of 0 there means a release, which leaves
    // the picture alone. Repeats of the shown note are skipped, but the first note passes even if
    // it equals the initial note 0 at velocity 127.
    if (type == 9 && velocity > 0 && key >= 0 && key <= 127 && (key != m_note || velocity != m_velocity || !m_noteReceived))
    {
        m_note = key;
        m_velocity = std::clamp(velocity, 1, 127);
        m_noteReceived = true;
        m_offscreenDirty = true;
        invalid();
    }
    return handled;
}

// ---- Drops ---------------------------------------------------------------------------------

void CSampleDropdownView::onDragEnter(IDataPackage* drag, const CPoint&)
{
    // A list left by an earlier drag is freed before a new one is made.
    delete m_dropList;
    m_dropList = nullptr;
    const std::string path = SinglePath(drag);
    // If the allocation fails the pointer stays null, which onDrop treats as a drag without a
    // file.
    if (Acceptable(path))
        m_dropList = new (std::nothrow) CWaveformInformationList(std::vector<std::string> {path}, true, false);
}

void CSampleDropdownView::onDragLeave(IDataPackage*, const CPoint&)
{
    delete m_dropList;
    m_dropList = nullptr;
    invalid();
}

// The steps go from check to change: headers, search database, library sample, then the
// parameters. Each failure returns before ChangeEntry, so the current sound stays.
bool CSampleDropdownView::TakeFile(const char* path)
{
    CWaveTableManager* library = GetWaveTableManager();
    const std::string file = path ? path : "";
    // An sfz file is taken by the drag but changes nothing.
    if (!library || !Acceptable(file) || Contains(file, ".sfz"))
        return false;
    // Headers first: a file that is no usable sound is never added.
    CSampleFileReader* reader = library->GetSampleFileReader();
    if (!reader)
        return false;
    {
        // The reader belongs to the library and is shared, so the lock covers both the read and
        // the questions about its result. The block ends the lock before the database work below.
        std::lock_guard<std::mutex> hold(reader->GetLock());
        if (!reader->Read(file.c_str(), false) || !reader->IsUsable() || reader->GetSampleCount() < 1)
            return false;
    }
    CSearchPathList* paths = library->GetSampleSearchPaths();
    bool folderAdded = false, isNew = false;
    SFileSearchResult* result = paths ? paths->AddResultForFile(file.c_str(), "User", &folderAdded, &isNew) : nullptr;
    if (!result)
        return false;
    // The database is written only when the drop added a folder or a file to it.
    if (folderAdded || isNew)
        paths->SaveDatabase();
    CSampleData* sample = library->GetSampleForSearchResult(result, true);
    if (!sample)
        return false;
    ChangeEntry(sample->GetIndex(), kTypeSample);
    return true;
}

bool CSampleDropdownView::onDrop(IDataPackage*, const CPoint&)
{
    if (m_dropList && !m_dropList->GetEntries().empty())
    {
        // The path comes from the list made in onDragEnter, not from the dropped package.
        const std::string path = m_dropList->GetEntries().front()->path;
        TakeFile(path.c_str());
    }
    delete m_dropList;
    m_dropList = nullptr;
    invalid();
    return false;
}

// ---- Builder -------------------------------------------------------------------------------

CView* BuildSampleDropdownView(const SElementRecord& r)
{
    std::vector<CParameter*> p;
    // The record keeps the parameters as untyped const pointers; the casts give back the type they
    // were stored with.
    if (const SSkinValue* v = r.Find("parameters"))
        for (const void* x : v->list)
            p.push_back(static_cast<CParameter*>(const_cast<void*>(x)));
    if (p.empty())
        return nullptr;
    CSampleDropdownView::SLook look;
    look.graphLine = r.Pointer<SSkinColor>("graphLineColor");
    look.graphFill = r.Pointer<SSkinColor>("graphFillColor");
    const SSkinMacro* width = r.Pointer<SSkinMacro>("graphLineWidth");
    // The line is at least 1 wide, whether the macro gives less or is missing.
    look.graphLineWidth = std::max(1.0f, width ? width->GetValue(true) : 1.0f);
    auto* view = new (std::nothrow) CSampleDropdownView(
        r.rect, r.editor, p.data(), int(p.size()), r.Pointer<CComplexMidiSynthPreset>("preset"),
        r.Pointer<CChunkInstance>("node"), r.Pointer<CSkinStyleImpl>("textStyle"), r.Int("horizontalAlignment"),
        r.Bool("hiRes"), r.Int("margin"), r.Pointer<SSkinColor>("modulatorColor"), ChooserIcons(r),
        r.Int("arrowPadding"), r.Int("arrowSpacing"), look, r.Text("tooltipTitle"), r.Text("tooltipText"),
        r.Text("name"));
    return view ? FinishDisplay(view, r) : nullptr;
}
