/*
 * Implements the control through which a module's wave is shown, stepped, drawn at random,
 * browsed, edited or replaced by a dropped file. Each family of chunk types shares one cached list
 * of kind and index pairs, rebuilt when the library's stamp changes. Choices go through SetWave,
 * which either applies an undoable command at once or, for a multisample whose samples are not
 * loaded, starts a task batch that OnTasksEnded completes. Dropped sfz files take the same batch
 * route, while audio files are first read for length and channels. Drawing reads the wave type
 * from the control's own entries, so these are updated together with each command.
 */
#include "gui/editors/WaveformChooser.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <map>
#include <new>

#include "dsp/Converters.h"
#include "dsp/SampledNoise.h"
#include "dsp/WaveShape.h"
#include "foundation/Log.h"
#include "foundation/MessageBox.h"
#include "foundation/Platform.h"
#include "foundation/Numeric.h"
#include "foundation/Random.h"
#include "foundation/SearchPath.h"
#include "foundation/Text.h"
#include "gui/editors/EditorBuilders.h"
#include "gui/editors/SampleChooser.h"
#include "gui/framework/DrawPrimitives.h"
#include "gui/framework/FileTasks.h"
#include "gui/framework/GraphDrawing.h"
#include "gui/framework/GuiUtilities.h"
#include "gui/framework/MasterEditor.h"
#include "gui/framework/SfzTasks.h"
#include "gui/framework/WaveformCommands.h"
#include "gui/skins/Skin.h"
#include "gui/skins/SkinStyle.h"
#include "gui/skins/ViewTemplate.h"
#include "gui/displays/DisplayBuilders.h"
#include "gui/displays/StepPatternView.h"
#include "presettree/ChunkInstance.h"
#include "presettree/ChunkTypes.h"
#include "presettree/Parameter.h"
#include "samples/SampleData.h"
#include "samples/SampleFileReader.h"
#include "samples/SfzFile.h"
#include "samples/SfzRegion.h"
#include "waves/ResourceFile.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/WaveTableManager.h"
#include "waves/WaveformInformation.h"
#include "waves/WaveformParameter.h"
#include "waves/WaveformRenderers.h"

using namespace VSTGUI;

namespace
{
// Frames in one rendered cycle. RenderCycle fills exactly this many floats, so a buffer handed to
// it must hold at least 2048 of them.
constexpr int kCycle = 2048;

// The families that share one list: what BuildWaveList takes for each chunk type.
int FamilyOf(int chunkType)
{
    switch (chunkType)
    {
    case CT_LFO: return CT_LFO;
    case CT_BASIC_OSCILLATOR:
    case CT_ADDITIVE_OSCILLATOR:
    case CT_VECTOR_OSCILLATOR:
    case CT_MODULATOR: return CT_BASIC_OSCILLATOR;
    case CT_WAVETABLE_OSCILLATOR: return CT_WAVETABLE_OSCILLATOR;
    case CT_GRANULAR_OSCILLATOR: return CT_GRANULAR_OSCILLATOR;
    // A chunk type without a family gets the shared empty list from ForNodeType, and nothing is
    // built or cached for it.
    default: return -1;
    }
}

// Holds one list per family, built on first use. Map nodes do not move when another family is
// added, so references handed out by ForNodeType survive that, but not Reset.
std::map<int, CWaveList>& Lists()
{
    static std::map<int, CWaveList> lists;
    return lists;
}

// Indexed by the wave index of type 5. Indexes from 5 upward refer to the sampled noises instead,
// so the length of this table and the offset in GetWaveName must change together.
const char* const kNoiseNames[5] = {"White Noise", "Pink Noise", "Brown Noise", "Violet Noise", "Blue Noise"};

CColor Colour(const SSkinColor* colour, CColor fallback)
{
    if (!colour)
        return fallback;
    CColor c(0, 0, 0, 0);
    ShadeColor(&c, colour, 1.0f, 1.0f);
    return c;
}

bool HasExtension(const std::string& path, const char* text)
{
    return path.find(text) != std::string::npos;
}
}  // namespace

// ---- The shared wave lists -------------------------------------------------------------------

uint64_t CWaveList::LibraryStamp(CWaveTableManager* library)
{
    // Zero stands for having no library. Build stores the same value in that case, so an empty
    // list is not rebuilt on each lookup until a library appears.
    if (!library)
        return 0;
    // Any list that grows or is rebuilt moves one of these.
    uint64_t h = 1469598103934665603ull;
    // Each value is xored in and the result multiplied, so the order of the calls below matters as
    // well as the values. Two counts that swap their numbers still give another stamp.
    auto mix = [&](uint64_t v) { h = (h ^ v) * 1099511628211ull; };
    mix(library->GetSerial());
    mix(uint64_t(uint32_t(library->GetSingleCycleWaveformsChangeTime())));
    mix(uint64_t(uint32_t(library->GetWavetablesChangeTime())));
    mix(uint64_t(uint32_t(library->GetSfzFilesChangeTime())));
    mix(uint64_t(library->GetSingleCycleWaveformCount()));
    mix(uint64_t(library->GetWavetableCount()));
    mix(uint64_t(library->GetSfzFileCount()));
    mix(uint64_t(library->GetSampleCount()));
    mix(uint64_t(library->GetResourceFiles().size()));
    mix(library->AreResourceFilesStale() ? 1 : 0);
    // The address is mixed in so that a library object at another address does not pass for the
    // old one when its counts and times happen to agree.
    mix(reinterpret_cast<uintptr_t>(library));
    return h;
}

// Refills the list from scratch. The list is marked as built even without a library, because the
// stamp alone then decides when ForNodeType has to build it again.
void CWaveList::Build(CWaveTableManager* library, int chunkType)
{
    m_entries.clear();
    std::fill(std::begin(m_first), std::end(m_first), -1);
    std::fill(std::begin(m_last), std::end(m_last), -1);
    m_built = true;
    if (!library)
    {
        m_stamp = 0;
        return;
    }
    // Listing brings a stale entry list up to date first.
    std::vector<CResourceFile*> all;
    library->FilterResourceFiles(all, "", "", false, true, true, true, true, true);
    std::vector<CResourceFile*> taken;
    library->GetResourceFilesForChunkType(taken, chunkType);
    for (const CResourceFile* e : taken)
    {
        if (!e)
            continue;
        const int position = int(m_entries.size());
        m_entries.push_back({e->GetType(), e->GetIndex()});
        const int k = e->GetType();
        // Kinds 5 to 9 use slots 0 to 4 for their first and last positions. If kind 6 appears at
        // positions 12, 13 and 20, slot 1 ends with first 12 and last 20. Lower kinds are listed
        // but have no range.
        if (k >= 5 && k <= 9)
        {
            if (m_first[k - 5] < 0)
                m_first[k - 5] = position;
            m_last[k - 5] = position;
        }
    }
    // Taken after the listing, since bringing stale entries up to date can change the values that
    // go into the stamp. A stamp taken earlier would make the next lookup rebuild the list for
    // nothing.
    m_stamp = LibraryStamp(library);
}

// Gives the list for a chunk type, rebuilding it first when the library has changed. The reference
// points into the shared cache and a later call may refill the same list, so callers copy an entry
// before doing anything that can alter the library.
const CWaveList& CWaveList::ForNodeType(int chunkType)
{
    static const CWaveList empty;
    const int family = FamilyOf(chunkType);
    if (family < 0)
        return empty;
    CWaveList& list = Lists()[family];
    CWaveTableManager* library = GetWaveTableManager();
    if (!list.m_built || list.m_stamp != LibraryStamp(library))
        list.Build(library, family);
    return list;
}

// Destroys the cached lists, which ends the life of references obtained from ForNodeType. The next
// lookup builds its family again.
void CWaveList::Reset()
{
    Lists().clear();
}

// Gives the first position that matches, or -1. Kinds up to 4 match by kind alone: type 2 is found
// whatever index comes with it, while type 6 with index 30 needs an entry holding both numbers.
int CWaveList::Find(int type, int index) const
{
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].kind == type && (type <= 4 || m_entries[i].index == index))
            return int(i);
    return -1;
}

// ---- The chooser ---------------------------------------------------------------------------

CWaveformDropdown2::CWaveformDropdown2(const CRect& rect, CBaseEditor* editor, CParameter** parameters, int count,
                                       CComplexMidiSynthPreset* preset, CChunkInstance* node,
                                       CSkinStyleImpl* textStyle, int32_t horizontalAlignment, bool hiRes, int margin,
                                       const SSkinColor* modulatorColor, const SWaveChooserIcons& icons,
                                       int32_t arrowPadding, int32_t arrowSpacing, const SColours& colours,
                                       const char* tooltipTitle, const char* tooltipText, const char* name)
    : CWaveChooser(rect, editor, parameters, count, preset, node, textStyle, horizontalAlignment, hiRes, margin,
                   modulatorColor, icons, arrowPadding, arrowSpacing, tooltipTitle, tooltipText, name),
      m_colours(colours),
      m_cycle(kCycle, 0.0f)
{
    SetDragPositions(kPhase, kShape);
    // Position 13 exists only when there are at least 14 parameters, hence the test for more than
    // 13 before the six unison positions are named.
    if (count > 13 && GetParameterAt(kUnisonCount))
        SetUnisonPositions({8, 9, 10, 11, 12, 13});
    SetUnisonLook(colours.graphFill, colours.graphLineWidth);
    // The first chooser of its family builds the family's list.
    if (node)
        CWaveList::ForNodeType(node->GetChunkType());
}

// Copies the look and the last note but not the listener registration, the held map or the drop
// list. Those belong to one chooser, and sharing them would release or delete the same object
// twice.
CWaveformDropdown2::CWaveformDropdown2(const CWaveformDropdown2& other)
    : CWaveChooser(other), CTaskManagerListener(), m_colours(other.m_colours), m_cycle(kCycle, 0.0f),
      m_note(other.m_note), m_velocity(other.m_velocity)
{
}

// The task manager keeps a pointer to this listener while a batch runs, so the registration has to
// end before the object does. After beforeDelete this call finds nothing left to undo.
CWaveformDropdown2::~CWaveformDropdown2()
{
    StopListening();
    delete m_dropList;
}

bool CWaveformDropdown2::isTypeOf(IdStringPtr className) const
{
    return (className && (std::strcmp(className, "CWaveformDropdown2") == 0 ||
                          std::strcmp(className, "CWaveformDropdown") == 0)) ||
           CWaveChooser::isTypeOf(className);
}

CWaveTableManager* CWaveformDropdown2::Library() const
{
    return GetWaveTableManager();
}

CMasterEditor* CWaveformDropdown2::Root() const
{
    return GetMasterEditor();
}

// Registers the view for MIDI events, which bring the notes that select the drawn region.
// beforeDelete takes the registration back.
void CWaveformDropdown2::Init()
{
    CWaveChooser::Init();
    if (CMasterEditor* root = Root())
        root->AddMidiView(this);
}

void CWaveformDropdown2::beforeDelete()
{
    StopListening();
    if (CMasterEditor* root = Root())
        root->RemoveMidiView(this);
    CWaveChooser::beforeDelete();
}

// Ends the wait for a batch: leaves the manager it registered with, releases the map held for the
// load and forgets the pending names and numbers. Repeated calls do no harm, but it must run
// before new pending values are set, as it clears them.
void CWaveformDropdown2::StopListening()
{
    if (m_listening && m_manager)
        m_manager->RemoveListener(this);
    m_listening = false;
    m_manager = nullptr;
    if (m_pendingSfz)
        m_pendingSfz->Release();
    m_pendingSfz = nullptr;
    m_pendingType = -1;
    m_pendingIndex = -1;
    m_pendingBatch.clear();
}

int CWaveformDropdown2::GetWaveType() const
{
    return TruncToInt(EntryValue(kType));
}

// The parameter's integer value has priority, and the entry's float serves only when there is no
// parameter. The two can differ: after a single sample is chosen, SetWave puts -1 in the entry.
int CWaveformDropdown2::GetWaveIndex() const
{
    CParameter* p = GetParameterAt(kWave);
    return p ? p->GetValue() : TruncToInt(EntryValue(kWave));
}

bool CWaveformDropdown2::IsMultisampleType() const
{
    const int t = GetWaveType();
    return t == 7 || t == 9;
}

// Keeps the wave entry in step when the type is the value being set. Type 0 gives index 0, types 1
// to 3 ask the library for their default shape, and type 4 gives 3. Types from 5 upward leave the
// index alone, since the type does not determine it.
void CWaveformDropdown2::setValue(float value)
{
    CWaveChooser::setValue(value);
    // The wave type set from outside takes the index the basic shapes stand for.
    if (CBaseControl::GetCurrentIndex() == kType && kWave < int(m_entries.size()))
    {
        const int type = TruncToInt(value);
        CWaveTableManager* library = Library();
        if (type == 0)
            m_entries[kWave].value = 0.0f;
        else if (type >= 1 && type <= 3)
            m_entries[kWave].value = float(library ? library->GetDefaultShapeIndex(type) : 0);
        else if (type == 4)
            m_entries[kWave].value = 3.0f;
    }
    // Set for whichever value arrived, because shape, phase and offset change the drawn cycle just
    // as the type does.
    m_offscreenDirty = true;
}

void CWaveformDropdown2::GetWaveName(char* out, int size) const
{
    if (!out || size <= 0)
        return;
    // Ending the string here lets the later early returns, such as the one for a missing resource,
    // leave an empty name instead of old buffer contents.
    out[0] = 0;
    // One place is kept for the terminator and long buffers are capped: a size of 64 or 200 gives
    // 63, a size of 16 gives 15.
    const int max = std::min(size - 1, 63);
    static const char* const kBasic[5] = {"Sine", "Triangle", "Square", "Sawtooth", "Pulse"};
    const int type = GetWaveType();
    if (type >= 0 && type <= 4)
    {
        StrCopy(out, kBasic[type], max);
        return;
    }
    if (type == 5)
    {
        // A negative index counts as 0 and so reads White Noise.
        const int index = std::max(0, GetWaveIndex());
        if (index < 5)
            StrCopy(out, kNoiseNames[index], max);
        else
        {
            const std::vector<SSampledNoise*>& noises = GetSampledNoises();
            if (!noises.empty())
            {
                // Sampled noises start at index 5, so index 7 names the third one. An index past
                // the end takes the last, and with an empty list the name stays empty.
                const SSampledNoise* n = noises[size_t(std::min(index - 5, int(noises.size()) - 1))];
                StrCopy(out, n ? n->name : "", max);
            }
        }
        return;
    }
    auto* parameter = dynamic_cast<CWaveformParameter*>(GetParameterAt(kWave));
    CResourceObject* resource = parameter ? parameter->GetResource() : nullptr;
    if (!resource)
        return;
    // A waveform that belongs to the module and not to the library is shown under this fixed text
    // instead of its own name.
    if (type == 6 && !resource->IsStoredInLibrary())
        StrCopy(out, "Custom waveform", max);
    else
        StrCopy(out, resource->GetName(), max);
}

// Gives -1 only when the list is empty. A wave that is not listed, such as a custom one, counts as
// position 0, so stepping always has a place to start from.
int CWaveformDropdown2::CurrentListPosition() const
{
    const CWaveList& list = CWaveList::ForNodeType(m_node ? m_node->GetChunkType() : -1);
    if (list.Count() == 0)
        return -1;
    int type = GetWaveType();
    int index = GetWaveIndex();
    if (type == 7)
    {
        // A map of one sample stands for that sample's own entry.
        auto* parameter = dynamic_cast<CWaveformParameter*>(GetParameterAt(kWave));
        auto* map = parameter ? dynamic_cast<CSfzFile*>(parameter->GetResource()) : nullptr;
        bool only = false;
        CSfzRegion* region = map ? map->GetFirstRegion(&only) : nullptr;
        CSampleData* sample = region ? region->GetSampleData() : nullptr;
        // When these conditions do not all hold, the map keeps its own kind and index for the
        // search below.
        if (only && sample && sample->IsStoredInLibrary())
        {
            type = 9;
            index = sample->GetIndex();
        }
    }
    const int found = list.Find(type, index);
    return found < 0 ? 0 : found;
}

bool CWaveformDropdown2::StepWave(int step)
{
    const CWaveList& list = CWaveList::ForNodeType(m_node ? m_node->GetChunkType() : -1);
    const int current = CurrentListPosition();
    const int next = StepWrapped(current, step, list.Count());
    if (next < 0)
        return false;
    // Copied by value, since SetWave runs a command and the shared list may be refilled before the
    // entry is used again.
    const SWaveListEntry entry = list.At(next);
    SetWave(entry.index, entry.kind);
    return true;
}

// Draws within the current kind for multisamples and samples. The remaining types, basic shapes
// and noises included, draw from kind 6. Returns false and leaves the wave alone if the list has
// no entry of that kind.
bool CWaveformDropdown2::ChooseRandom()
{
    const CWaveList& list = CWaveList::ForNodeType(m_node ? m_node->GetChunkType() : -1);
    const int type = GetWaveType();
    const int kind = type == 9 ? 9 : (type == 7 ? 7 : 6);
    const int first = list.FirstOf(kind), last = list.LastOf(kind);
    if (first < 0 || last < first)
        return false;
    std::vector<int> positions;
    // The range between first and last may contain other kinds, so each position is checked. With
    // kind 7 at 3 and 5 and kind 9 at 4, the candidates are 3 and 5.
    for (int i = first; i <= last; ++i)
        if (list.At(i).kind == kind)
            positions.push_back(i);
    if (positions.empty())
        return false;
    VelmoraSeedRandom(uint32_t(std::time(nullptr)));
    const SWaveListEntry entry = list.At(positions[size_t(VelmoraRand()) % positions.size()]);
    SetWave(entry.index, entry.kind);
    return true;
}

// Takes over the caller's reference to each task and releases it on both paths, so callers pass
// new tasks and must not use them afterwards. Without a task manager nothing is run: the pending
// state is dropped and the cursor restored.
void CWaveformDropdown2::StartBatch(const char* name, const char* title, const std::vector<CAsyncTask*>& tasks)
{
    CMasterEditor* root = Root();
    CTaskManager* manager = root ? root->GetTaskManager() : nullptr;
    if (!manager)
    {
        for (CAsyncTask* task : tasks)
            task->Release();
        StopListening();
        SetWaitCursor(false);
        return;
    }
    // Registration, manager and batch name are all in place before the dialog gets the tasks,
    // because OnTasksEnded needs the three of them even if the batch ends before ShowTaskDialog
    // returns.
    manager->AddListener(this);
    m_listening = true;
    m_manager = manager;
    manager->SetBatchName(name);
    m_pendingBatch = name;
    root->ShowTaskDialog(title, tasks);
    for (CAsyncTask* task : tasks)
        task->Release();
}

// Takes ownership of the command, which passes to the master editor or is deleted here when there
// is none. Type and index are what the control should show, and may differ from what the command
// was given.
void CWaveformDropdown2::ApplyCommand(CBaseCommand* command, int type, int index)
{
    CMasterEditor* root = Root();
    if (root)
        root->DoCommand(command);
    else
        delete command;
    // GetWaveType reads this entry, so writing it here lets the name, icons and drawing follow the
    // new type at once.
    if (kType < int(m_entries.size()))
        m_entries[kType].value = float(type);
    if (kWave < int(m_entries.size()))
        m_entries[kWave].value = float(index);
    m_offscreenDirty = true;
    invalid();
}

// Applies a wave by kind and index, where a negative index names no library entry. It may return
// before the wave has changed: a multisample that still needs its samples is loaded first, and its
// command follows in OnTasksEnded.
void CWaveformDropdown2::SetWave(int index, int type)
{
    auto* parameter = dynamic_cast<CWaveformParameter*>(GetParameterAt(kWave));
    if (!parameter)
        return;
    SetWaitCursor(true);
    CWaveTableManager* library = Library();
    if (type == 7 && index >= 0 && library && index < library->GetSfzFileCount())
    {
        CSfzFile* map = library->GetSfzFile(index);
        if (map && map->NeedsSampleLoad())
        {
            // Must come before the assignments below, since it resets these same fields. It also
            // drops an earlier load still being waited for, so the latest choice wins.
            StopListening();
            m_pendingIndex = index;
            m_pendingType = 7;
            m_pendingSfz = map;
            // Keeps the map alive while its samples load, even if the library lets it go
            // meanwhile. The reference ends in StopListening or passes to the command.
            map->AddReference();
            CMasterEditor* root = Root();
            CTaskManager* manager = root ? root->GetTaskManager() : nullptr;
            // The wait cursor stays on beyond this return. OnTasksEnded turns it off, or
            // StartBatch does when there is no manager.
            StartBatch("LoadSfz", "Loading sfz file", {new CLoadSfzTask(map, manager)});
            return;
        }
    }
    // Compared before ApplyCommand overwrites the type entry. A single sample counts as type 7
    // here, so going from a multisample to a sample does not mark the menu.
    if ((type == 9 ? 7 : type) != GetWaveType())
        SetMenuDirty(true);
    ApplyCommand(new CWaveformUpdateCommand(parameter, type, index), type == 9 ? 7 : type, index < 0 ? -1 : index);
    // ApplyCommand stored the sample's index, but the control now shows type 7, whose indexes
    // count sfz files. Choosing sample 12 therefore sends 9 and 12 to the command and leaves 7 and
    // -1 in the entries.
    if (type == 9)
        m_entries[kWave].value = -1.0f;
    SetWaitCursor(false);
}

// Completes what SetWave or StartSfzImport began. The manager's batch name must equal the one
// stored by StartBatch, and that name then decides which command is made.
void CWaveformDropdown2::OnTasksEnded()
{
    CTaskManagerListener::OnTasksEnded();
    const char* batch = m_manager ? m_manager->GetBatchName() : "";
    auto* parameter = dynamic_cast<CWaveformParameter*>(GetParameterAt(kWave));
    // A batch this chooser did not start (or one that outlived its wait) changes nothing.
    const std::string pending = m_pendingBatch;
    if (parameter && batch && pending == batch && pending == "ImportSfz")
    {
        CWaveTableManager* library = Library();
        // The library index of a newly imported map is not known when the batch starts, so the map
        // is found by its path once the tasks are done.
        const int index = library ? library->FindSfzFileIndexByPath(m_droppedPath.c_str(), false) : -1;
        ApplyCommand(new CWaveformUpdateCommand(parameter, CWaveformUpdateCommand::kTypeMultisample, index), 7,
                     index);
    }
    else if (parameter && batch && pending == batch && pending == "LoadSfz" && m_pendingSfz)
    {
        CSfzFile* map = m_pendingSfz;
        // Cleared before the wait is ended below, otherwise StopListening would release a
        // reference that now belongs to the command.
        m_pendingSfz = nullptr;
        // The command takes over the reference the wait held.
        ApplyCommand(new CWaveformUpdateCommand(parameter, m_pendingIndex, map), 7, m_pendingIndex);
    }
    // Runs last because it clears the pending index and batch name that the branches above still
    // read.
    StopListening();
    SetWaitCursor(false);
}

// An index of -1 skips the sample loading in SetWave, so the command has been handed on before the
// editor dialog opens on the wave parameter.
void CWaveformDropdown2::OnNewMenu(int id)
{
    CMasterEditor* root = Root();
    if (id == kMenuNewWaveform)
    {
        SetWave(-1, 6);
        if (root)
            root->ShowWaveformEditorDialog(GetWaveParameter());
    }
    else if (id == kMenuNewMultisample)
    {
        SetWave(-1, 7);
        if (root)
            root->ShowSampleEditorDialog(GetWaveParameter());
    }
}

void CWaveformDropdown2::OnIconClicked(EIcon icon, const CPoint& where)
{
    CMasterEditor* root = Root();
    const int type = GetWaveType();
    switch (icon)
    {
    case kIconEdit:
        if (!root)
            return;
        if (type == 7 || type == 9)
            root->ShowSampleEditorDialog(GetWaveParameter());
        else
        {
            // Basic shapes and noises are switched to a waveform of type 6 before the editor
            // opens. Type 6 and wavetables open as they are.
            if (type <= 5)
                SetWave(-1, 6);
            root->ShowWaveformEditorDialog(GetWaveParameter());
        }
        return;
    case kIconRandom: ChooseRandom(); return;
    case kIconNew:
    {
        const int id = RunViewContextMenu(
            this, where,
            [](CPopupMenu* menu, void*) {
                menu->AddEntry("New Single Cycle Waveform", kMenuNewWaveform);
                menu->AddEntry("New Multi-Sample", kMenuNewMultisample);
            },
            nullptr);
        if (id > 0)
            OnNewMenu(id);
        return;
    }
    // A click that hits none of the icons opens the browser, with this chooser passed along.
    case kIconNone:
        if (root)
            root->ShowWaveformBrowserDialog(GetWaveParameter(), this);
        return;
    default: return;
    }
}

bool CWaveformDropdown2::OnMidiEvent(int type, int channel, int key, int velocity, int layer, int eventValue,
                                     int stepValue, double time)
{
    const bool handled = CWaveChooser::OnMidiEvent(type, channel, key, velocity, layer, eventValue, stepValue, time);
    // The mask drops the channel, so 0x90 and 0x93 both count as note-on. A note-on with velocity
    // 0 means note-off in MIDI and is ignored. The note kept here selects the region drawn by
    // DrawSample and named by DrawIdleLabel.
    if ((type & 0xF0) == 0x90 && velocity > 0 && GetWaveType() == 7)
    {
        m_note = key;
        m_velocity = velocity;
        m_noteReceived = true;
        m_offscreenDirty = true;
        invalid();
    }
    return handled;
}

// Renders one cycle into a buffer of kCycle floats, with plain values for the graph or modulated
// ones for the overlay. False means there is nothing to draw, and where no waveform is found the
// buffer is left all zero.
bool CWaveformDropdown2::RenderCycle(float* out, bool modulated) const
{
    std::fill(out, out + kCycle, 0.0f);
    const int type = GetWaveType();
    // A position without a parameter reads as 0, so a chooser built with a shorter parameter list
    // can still be rendered.
    auto value = [&](int position) {
        if (position >= int(m_entries.size()) || !GetParameterAt(position))
            return 0.0f;
        return modulated ? GetModulatedValue(position) : EntryValue(position);
    };
    const int mode = TruncToInt(EntryValue(kShapeMode));
    auto* parameter = dynamic_cast<CWaveformParameter*>(GetParameterAt(kWave));
    // Noise is made from its index and needs no resource, so it is handled before the waveform
    // check. The basic shapes do go through that check and need a loaded waveform.
    if (type == 5)
        return ApplyToneFilterToCycle(value(kShape), value(kShape2), value(kOffset), mode, GetWaveIndex(), out, 1.0f,
                                      0.0f, kCycle);
    const auto* waveform = parameter ? dynamic_cast<const CSingleCycleWaveform*>(parameter->GetResource()) : nullptr;
    if (!waveform || waveform->GetFrameCount() < 1)
    {
        if (parameter && parameter->GetResource())
        {
            LogText("Wavetable not loaded: ", LOG_NORMAL);
            LogLine(parameter->GetResource()->GetName(), LOG_NORMAL);
        }
        return false;
    }
    return RenderOscillatorCycle(value(kShape), value(kShape2), value(kPhase), value(kOffset), mode, type, waveform,
                                 out, 1.0f, 1.0f, 0.0f, kCycle);
}

void CWaveformDropdown2::DrawSample(CDrawContext* context, const CRect& graph)
{
    auto* parameter = dynamic_cast<CWaveformParameter*>(GetParameterAt(kWave));
    auto* map = parameter ? dynamic_cast<CSfzFile*>(parameter->GetResource()) : nullptr;
    if (!map)
        return;
    CSfzRegion* regions[8] = {};
    int32_t found = 0;
    // The last note received goes first, then the map's own default if it is above 0, then key 60.
    // A map with default 36 thus shows the region of key 36 until a note arrives.
    const int key = m_noteReceived ? m_note : map->GetSwDefault() > 0 ? map->GetSwDefault() : 60;
    map->FindRegionsForNote(key, m_velocity, nullptr, regions, found, false, map->GetSwDefault(), 120.0f);
    CSampleData* sample = found > 0 && regions[0] ? regions[0]->GetSampleData() : nullptr;
    const int columns = std::min(TruncToInt(graph.getWidth()), 4096);
    const float* overview = sample && columns > 0 ? sample->GetOverview(columns, 0) : nullptr;
    if (!overview)
        return;
    // The overview holds two floats per column, so 300 columns copy 600 values. Columns are capped
    // at 4096 above, which bounds this copy.
    m_envelope.assign(overview, overview + 2 * columns);
    const CColor line = Colour(m_colours.graphLine, CColor(200, 200, 200, 255));
    const CColor fill = Colour(m_colours.graphFill, CColor(120, 120, 120, 160));
    DrawGradientGraph(context, graph, m_envelope.data(), 2, -2.0f, 2.0f, 0.0f, &fill, nullptr, &line,
                      m_colours.graphLineWidth);
}

void CWaveformDropdown2::DrawWave(CDrawContext* context, const CRect& graph)
{
    // Emptied first, so that a return without drawing does not leave the outline of an earlier
    // wave behind.
    m_envelope.clear();
    if (IsMultisampleType())
    {
        DrawSample(context, graph);
        return;
    }
    const int columns = TruncToInt(graph.getWidth());
    if (columns < 1 || !RenderCycle(m_cycle.data(), false))
        return;
    // Two floats per column, the lowest and highest value of the frames it covers. With 128
    // columns each one stands for 16 of the 2048 frames, so narrow peaks still show.
    m_envelope.assign(size_t(columns) * 2, 0.0f);
    ComputeMinMaxEnvelope(m_cycle.data(), kCycle, true, m_envelope.data(), columns, 0.0f, false);
    const CColor line = Colour(m_colours.graphLine, CColor(200, 200, 200, 255));
    const CColor fill = Colour(m_colours.graphFill, CColor(120, 120, 120, 160));
    DrawGradientGraph(context, graph, m_envelope.data(), 2, -2.0f, 2.0f, 0.0f, &fill, nullptr, &line,
                      m_colours.graphLineWidth);
}

void CWaveformDropdown2::DrawOverlay(CDrawContext* context)
{
    if (ShowsUnison() || IsMultisampleType())
        return;
    CRect box = getViewSize();
    box.inset(m_lineWidth, m_lineWidth);
    const int columns = TruncToInt(box.getWidth());
    if (columns < 1 || box.getHeight() < 1)
        return;
    // Uses buffers of its own, so that the modulated cycle does not overwrite the plain cycle and
    // envelope kept by DrawWave.
    std::vector<float> cycle(kCycle, 0.0f), envelope(size_t(columns) * 2, 0.0f);
    if (!RenderCycle(cycle.data(), true))
        return;
    ComputeMinMaxEnvelope(cycle.data(), kCycle, true, envelope.data(), columns, 0.0f, false);
    const CColor modulated = GetModulatorColor(1.0f, 1.0f);
    DrawGraph(context, box, envelope.data(), 2, -2.0f, 2.0f, 0.0f, nullptr, &modulated, m_colours.graphLineWidth);
}

void CWaveformDropdown2::DrawIdleLabel(CDrawContext* context)
{
    if (GetWaveType() != 7 || !m_textStyle)
        return;
    auto* parameter = dynamic_cast<CWaveformParameter*>(GetParameterAt(kWave));
    auto* map = parameter ? dynamic_cast<CSfzFile*>(parameter->GetResource()) : nullptr;
    if (!map)
        return;
    CSfzRegion* regions[8] = {};
    int32_t found = 0;
    const int key = m_noteReceived ? m_note : 60;
    map->FindRegionsForNote(key, m_velocity, nullptr, regions, found, false, map->GetSwDefault(), 120.0f);
    // A region is named after the sample it plays.
    CSampleData* sample = found > 0 && regions[0] ? regions[0]->GetSampleData() : nullptr;
    const char* regionName = sample ? sample->GetName() : nullptr;
    const CRect box = getViewSize();
    // The region name is shown only in a box more than twice as wide as it is high: 200 by 100 is
    // refused, 201 by 100 passes.
    if (!regionName || !regionName[0] || box.getWidth() <= 2.0 * box.getHeight())
        return;
    char name[64] = {};
    GetWaveName(name, sizeof(name));
    context->setFont(m_textStyle->GetFont());
    const double w = context->getStringWidth(regionName);
    // Both names share one row, so the label is left out unless their widths together stay below
    // the width of the box.
    if (context->getStringWidth(name) + w >= box.getWidth())
        return;
    // Keeps the text clear of the frame and its rounded corner. With the right edge at 200, a
    // radius of 4 and a line of 1, a text 60 wide runs from 135 to 195.
    const double right = box.right - m_cornerRadius - m_lineWidth;
    const CRect label(right - w, box.top, right, box.top + m_textStyle->GetFontSize() + 2);
    m_textStyle->DrawText(context, label, regionName, 2, 1.0f, 0);
}

// ---- Drops ---------------------------------------------------------------------------------

namespace
{
// The single file path of a package, or empty.
std::string SinglePath(IDataPackage* drag)
{
    // More than one dropped item gives an empty path, which the callers treat like an unsupported
    // file.
    if (!drag || drag->getCount() != 1)
        return {};
    const void* data = nullptr;
    IDataPackage::Type type = IDataPackage::kError;
    const uint32_t size = drag->getData(0, data, type);
    if (type != IDataPackage::kFilePath || !data || size == 0)
        return {};
    // Built from the reported size, so the package data need not end with a zero.
    return std::string(static_cast<const char*>(data), size);
}

bool Acceptable(const std::string& path)
{
    return HasExtension(path, ".wav") || HasExtension(path, ".aif") || HasExtension(path, ".flac") ||
           HasExtension(path, ".sfz");
}
}  // namespace

void CWaveformDropdown2::onDragEnter(IDataPackage* drag, const CPoint&)
{
    // A list from an earlier drag is freed first, so entering twice without a leave or drop
    // between does not leak it.
    delete m_dropList;
    m_dropList = nullptr;
    const std::string path = SinglePath(drag);
    if (Acceptable(path))
        m_dropList = new (std::nothrow) CWaveformInformationList(std::vector<std::string>{path}, false, false);
}

void CWaveformDropdown2::onDragLeave(IDataPackage*, const CPoint&)
{
    delete m_dropList;
    m_dropList = nullptr;
    invalid();
}

bool CWaveformDropdown2::onDrop(IDataPackage* drag, const CPoint&)
{
    const std::string path = SinglePath(drag);
    if (Acceptable(path))
        ImportFile(path.c_str());
    delete m_dropList;
    m_dropList = nullptr;
    invalid();
    return false;
}

// Starts the batch that reads an sfz file into the library. The folders passed in are the ones to
// scan for its samples, so the caller has to settle the question about outside folders beforehand.
void CWaveformDropdown2::StartSfzImport(const std::string& file, const std::vector<std::string>& folders)
{
    CWaveTableManager* library = Library();
    if (!library)
        return;
    SetWaitCursor(true);
    CMasterEditor* root = Root();
    CTaskManager* manager = root ? root->GetTaskManager() : nullptr;
    // Ends an earlier wait before the new path and type are stored, and keeps this chooser from
    // being registered twice.
    StopListening();
    m_droppedPath = file.substr(0, 511);
    m_pendingType = 7;
    std::vector<CAsyncTask*> tasks;
    // The folder scan is queued ahead of the load, as the map's samples are to be found among its
    // results. Without folders only the load is queued.
    if (!folders.empty())
        tasks.push_back(new CRefreshFilesTask(library->GetSampleSearchPaths(), folders, manager, true));
    tasks.push_back(new CLoadSfzTask(file.c_str(), library, manager));
    StartBatch("ImportSfz", "Importing sfz file", tasks);
}

// Takes a file into the library and makes it the module's wave. For an sfz file, true means that
// the import was started or its question asked, since the wave is set later. For audio files it
// means that the file was taken.
bool CWaveformDropdown2::ImportFile(const char* path)
{
    CWaveTableManager* library = Library();
    if (!path || !path[0] || !library || !GetParameterAt(kWave))
        return false;
    SetWaitCursor(true);
    const std::string file = path;
    if (HasExtension(file, ".sfz"))
    {
        CMasterEditor* root = Root();
        std::vector<std::unique_ptr<char[]>> folders;
        std::vector<std::string> outside;
        CSfzFile::CollectSampleFolders(path, folders, &outside);
        std::vector<std::string> list;
        for (const auto& f : folders)
            if (f)
                list.emplace_back(f.get());
        // A map naming folders outside its own (absolute, or climbing with "..") makes them
        // scanned only when the user says so; No leaves them out. Inside a host the question is
        // drawn in the editor's window and the import goes on with its answer.
        if (!outside.empty())
        {
            // Names the first folder and counts the others: three outside folders give the first
            // path and "and 2 more folder(s)".
            std::string text = "The sfz file names samples outside its own folder, in\n" + outside.front();
            if (outside.size() > 1)
                text += "\nand " + std::to_string(outside.size() - 1) + " more folder(s)";
            text += ".\nSearch those folders for its samples too?";
            // The normal cursor is needed while the user answers. StartSfzImport turns the wait
            // cursor on again.
            SetWaitCursor(false);
            constexpr int kButtons = kMessageBoxYesNo | kMessageBoxDefaultButton2;
            if (!root)
            {
                if (ShowMessageBox(nullptr, GetProductCaption(), text.c_str(), kButtons, kMessageBoxIconQuestion) ==
                    kMessageBoxResultYes)
                    list.insert(list.end(), outside.begin(), outside.end());
                StartSfzImport(file, list);
                return true;
            }
            // Holds a reference to the view until the answer has been handled, so the callback
            // never runs on a destroyed chooser. Being alive is not enough, though, hence its
            // check that the view is still attached.
            VSTGUI::SharedPointer<CWaveformDropdown2> self(this);
            root->AskMessage(text.c_str(), kButtons, kMessageBoxIconQuestion,
                             [self, file, list, outside](int answer) mutable {
                                 // The chooser left its window meanwhile: nothing to import into.
                                 if (!self->isAttached() || !self->Library())
                                     return;
                                 if (answer == kMessageBoxResultYes)
                                     list.insert(list.end(), outside.begin(), outside.end());
                                 self->StartSfzImport(file, list);
                             });
            return true;
        }
        StartSfzImport(file, list);
        return true;
    }
    // Headers only: the frame count and channels decide what the file becomes.
    CSampleFileReader* reader = library->GetSampleFileReader();
    if (!reader)
    {
        SetWaitCursor(false);
        return false;
    }
    int channels = 0, frames = 0;
    {
        // The library's reader is shared, so the lock covers the read and the format fields taken
        // from it. The block ends before the file is added, so that code reached from there can
        // take the same lock.
        std::lock_guard<std::mutex> hold(reader->GetLock());
        if (!reader->Read(path, false) || !reader->IsUsable())
        {
            SetWaitCursor(false);
            return false;
        }
        // At least 1, as it is the divisor on the next line. A count of 88200 samples in 2
        // channels gives 44100 frames.
        channels = std::max<int>(1, reader->format.channels);
        frames = reader->GetSampleCount() / channels;
    }
    if (frames < 1)
    {
        SetWaitCursor(false);
        return false;
    }
    bool taken = false;
    // Only a mono file of up to 4096 frames becomes a single-cycle waveform. A mono file of 4097
    // frames or a stereo one of 2048 is taken as a sample.
    if (frames > 4096 || channels != 1)
    {
        CSearchPathList* paths = library->GetSampleSearchPaths();
        bool folderAdded = false, isNew = false;
        SFileSearchResult* result = paths ? paths->AddResultForFile(path, "User", &folderAdded, &isNew) : nullptr;
        CSampleData* sample = result ? library->GetSampleForSearchResult(result, true) : nullptr;
        if (sample)
        {
            SetWave(sample->GetIndex(), 9);
            taken = true;
        }
    }
    else
    {
        CSearchPathList* paths = library->GetWaveformSearchPaths();
        bool folderAdded = false, isNew = false;
        SFileSearchResult* result = paths ? paths->AddResultForFile(path, "User", &folderAdded, &isNew) : nullptr;
        if (result)
        {
            int index = library->AddWaveFilesAsSingleCycleWaveforms({result});
            // A result of 0 or below is settled by looking the file up by its path. Index 0 is
            // valid there, and only a negative answer counts as failure.
            if (index <= 0)
                index = library->FindSingleCycleWaveformIndexByPath(path, false);
            if (index >= 0)
            {
                SetWave(index, 6);
                taken = true;
            }
        }
    }
    // Reached on success and failure alike, so the cursor is also restored when the library did
    // not take the file and SetWave never ran.
    SetWaitCursor(false);
    return taken;
}

// ---- Builder -------------------------------------------------------------------------------

CView* BuildWaveformDropdown(const SElementRecord& r)
{
    // Granular oscillators get the sample dropdown, so the parameter list below is not read for
    // them.
    if (r.node && r.node->GetChunkType() == CT_GRANULAR_OSCILLATOR)
        return BuildSampleDropdownView(r);
    std::vector<CParameter*> p;
    // The order of this list fixes the positions, such as kType and kWave, by which the chooser
    // finds its parameters. The skin therefore has to name them in that order.
    if (const SSkinValue* v = r.Find("parameters"))
        for (const void* x : v->list)
            p.push_back(static_cast<CParameter*>(const_cast<void*>(x)));
    if (p.empty())
        return nullptr;
    CWaveformDropdown2::SColours colours;
    colours.graphLine = r.Pointer<SSkinColor>("graphLineColor");
    colours.graphFill = r.Pointer<SSkinColor>("graphFillColor");
    const SSkinMacro* width = r.Pointer<SSkinMacro>("graphLineWidth");
    // A missing macro gives a width of 1, and smaller values are raised to it: 0.5 becomes 1,
    // while 2.5 stays.
    colours.graphLineWidth = std::max(1.0f, width ? width->GetValue(true) : 1.0f);
    auto* view = new (std::nothrow) CWaveformDropdown2(
        r.rect, r.editor, p.data(), int(p.size()), r.Pointer<CComplexMidiSynthPreset>("preset"),
        r.Pointer<CChunkInstance>("node"), r.Pointer<CSkinStyleImpl>("textStyle"), r.Int("horizontalAlignment"),
        r.Bool("hiRes"), r.Int("margin"), r.Pointer<SSkinColor>("modulatorColor"), ChooserIcons(r),
        r.Int("arrowPadding"), r.Int("arrowSpacing"), colours, r.Text("tooltipTitle"), r.Text("tooltipText"),
        r.Text("name"));
    // The allocation above yields null on failure instead of throwing, so the caller gets null
    // just as it does for an empty parameter list.
    return view ? FinishDisplay(view, r) : nullptr;
}
