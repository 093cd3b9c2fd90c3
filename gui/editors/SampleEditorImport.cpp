// The sample editor's imports (file selector and drops), the batches they run and what their end
// does with the results, the library of maps with its menu and buttons, and the sample list of
// the map's folder with its menu and buttons.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/SearchPath.h"
#include "foundation/Text.h"
#include "gui/controls/DropdownVariants.h"
#include "gui/editors/SampleEditorDialog.h"
#include "gui/framework/BaseControl.h"
#include "gui/framework/CommandHistory.h"
#include "gui/framework/FileTasks.h"
#include "gui/framework/GuiUtilities.h"
#include "foundation/MessageBox.h"
#include "gui/framework/MasterEditor.h"
#include "gui/framework/ParameterCommands.h"
#include "gui/framework/SampleMapCommands.h"
#include "gui/framework/SfzTasks.h"
#include "platform/vstgui/CFrame.h"
#include "platform/vstgui/CNewFileSelector.h"
#include "presettree/ChunkInstance.h"
#include "presettree/FolderIds.h"
#include "presettree/SynthServices.h"
#include "samples/SampleData.h"
#include "samples/SfzFile.h"
#include "samples/SfzGroup.h"
#include "samples/SfzOpcodes.h"
#include "samples/SfzRegion.h"
#include "waves/WaveTableManager.h"
#include "waves/WaveformParameter.h"

using namespace VSTGUI;
namespace fs = std::filesystem;

namespace
{
// The length test comes first because size() - 3 would wrap around on a shorter path and substr
// would then throw. Only the last three characters are compared, so the dot is not part of the
// test.
bool EndsWithSfz(const std::string& path)
{
    if (path.size() < 3)
        return false;
    const std::string tail = path.substr(path.size() - 3);
    return StrEquals(tail.c_str(), "sfz", true);
}

std::string ParentOf(const std::string& path)
{
    char folder[kMaxPath] = {};
    GetParentPath(path.c_str(), folder, true);
    return folder;
}

// Two folders are the same when their normalised components are; a trailing separator or a
// "." step does not make them differ, and a folder whose name merely contains the other's does
// not make them equal.
bool SameFolder(const std::string& a, const std::string& b)
{
    // An empty folder equals nothing, not even another empty one.
    if (a.empty() || b.empty())
        return false;
    // The error_code overloads report failure instead of throwing. A path that cannot be resolved
    // on disk is then normalised by its text alone, each side for itself.
    std::error_code error;
    fs::path pa = fs::weakly_canonical(fs::path(a), error);
    if (error)
        pa = fs::path(a).lexically_normal();
    fs::path pb = fs::weakly_canonical(fs::path(b), error);
    if (error)
        pb = fs::path(b).lexically_normal();
    // A trailing separator adds an empty last component to a path, so "/kit/" and "/kit" would
    // compare unequal without this. Stopping at one character keeps the root "/" from becoming
    // empty.
    auto strip = [](fs::path p) {
        std::string s = p.string();
        while (s.size() > 1 && (s.back() == '/' || s.back() == '\\'))
            s.pop_back();
        return fs::path(s);
    };
    return strip(pa) == strip(pb);
}

// Null when there is no editor, no root, or a root that is not a master editor; callers test for
// it before they use the task manager or ask a question.
CMasterEditor* RootOf(CBaseEditor* editor)
{
    CBaseEditor* root = editor ? editor->GetRootEditor() : nullptr;
    return root ? root->AsMasterEditor() : nullptr;
}

// Finds or makes the submenu path of a library folder ("a\b\c") below the menu.
CDropdown* SubmenuFor(CDropdown* menu, const std::string& folder)
{
    CDropdown* at = menu;
    size_t begin = 0;
    while (at && begin < folder.size())
    {
        // Without a further backslash find returns npos, which min turns into the text's length.
        // For "a\b" the parts are [0,1) and [2,3), and begin then becomes 4 and ends the loop.
        const size_t end = std::min(folder.find('\\', begin), folder.size());
        const std::string part = folder.substr(begin, end - begin);
        // Leading or doubled backslashes give empty parts, which are skipped so that they make no
        // untitled submenu. An empty folder returns the menu itself.
        if (!part.empty())
        {
            CDropdown* sub = at->FindSubMenu(part.c_str());
            at = sub ? sub : at->AddSubMenu(part.c_str(), 0);
        }
        begin = end + 1;
    }
    return at;
}
}  // namespace

// Drops the batch's own references to the task and the group. Every way a batch ends comes through
// here: finished, refused, or never started.
CSampleEditorDialogEditor::SImportBatch::~SImportBatch()
{
    if (create)
        create->Release();
    if (group)
        group->Release();
}

std::string CSampleEditorDialogEditor::GetSampleFolder() const
{
    if (!m_file)
        return {};
    const char* folder = m_file->GetResolvedSampleFolder();
    return folder ? folder : "";
}

const std::vector<std::string>& CSampleEditorDialogEditor::GetImportedPaths() const
{
    // The static list gives the returned reference something lasting to point at when no batch
    // runs. A reference into a real batch is good only until that batch is taken or replaced.
    static const std::vector<std::string> kNone;
    return m_batch ? m_batch->paths : kNone;
}

int CSampleEditorDialogEditor::GetSfzIndex() const
{
    return m_batch ? m_batch->sfzIndex : -1;
}

bool CSampleEditorDialogEditor::IsDropImport() const
{
    return m_batch && m_batch->drop;
}

CTaskManager* CSampleEditorDialogEditor::RootTaskManager() const
{
    CMasterEditor* root = RootOf(const_cast<CSampleEditorDialogEditor*>(this));
    return root ? root->GetTaskManager() : nullptr;
}

// ---- Imports ---------------------------------------------------------------------------------

void CSampleEditorDialogEditor::SetMapFolder(const std::string& folder)
{
    if (!m_file)
        return;
    UnderTreeLock([&] { m_file->SetDefaultPath(folder.c_str()); });
}

// Takes over the batch and one reference to each task, whether or not the import starts, so a
// caller must not release the tasks afterwards. A refused batch is destroyed on return, together
// with its references.
bool CSampleEditorDialogEditor::StartImportBatch(std::unique_ptr<SImportBatch> batch, const char* title,
                                                 const std::vector<CAsyncTask*>& tasks)
{
    CMasterEditor* root = RootOf(this);
    CTaskManager* manager = root ? root->GetTaskManager() : nullptr;
    bool started = false;
    // A batch that has run through is ended first, so its results land with its own data; one
    // still running refuses the new import, which then changes nothing.
    if (manager && manager->IsBatchActive() && manager->Stop() != 0)
        LogLine("Plugin editor sample import refused: a batch is still running", LOG_NORMAL);
    else if (manager && !tasks.empty())
    {
        // The name has to be set before the move on the next line, which leaves batch null.
        // OnTasksEnded later reads this name to choose how the results are finished.
        manager->SetBatchName(batch->name.c_str());
        m_batch = std::move(batch);
        root->ShowTaskDialog(title, tasks);
        // The dialog may come back without a running batch. Only a running one gets the listener;
        // otherwise the batch is dropped at once, so the getters report no import.
        started = manager->IsBatchActive();
        if (started)
            manager->AddListener(this);
        else
            m_batch.reset();
    }
    // Runs on all paths, refusal included, and gives back the references the caller handed over.
    for (CAsyncTask* task : tasks)
        task->Release();
    return started;
}

bool CSampleEditorDialogEditor::ImportPaths(const std::vector<std::string>& chosen, bool drop, int mode,
                                            int firstKey, int keyStep)
{
    CWaveTableManager* library = Library();
    CTaskManager* manager = RootTaskManager();
    if (chosen.empty() || !m_file || !library || !manager)
        return false;
    auto batch = std::make_unique<SImportBatch>();
    batch->drop = drop;
    batch->paths = chosen;
    // Only files from the selector are searched for an sfz, and the first one found wins. Choosing
    // "a.wav" and "kit.sfz" sets the index to 1, and then only kit.sfz is loaded. Dropped sfz
    // files arrive through ImportDroppedSfz instead.
    for (size_t i = 0; i < chosen.size() && !drop; ++i)
        if (EndsWithSfz(chosen[i]))
        {
            batch->sfzIndex = int(i);
            break;
        }
    if (batch->sfzIndex >= 0)
    {
        const std::string sfz = chosen[size_t(batch->sfzIndex)];
        // The flag is shared because the answer can come after this method has returned, when a
        // plain local would be gone. A false result can therefore also mean that the question is
        // still open.
        auto started = std::make_shared<bool>(false);
        // The batch is built anew inside the callback: std::function needs a copyable callable,
        // and a captured unique_ptr would not be one.
        AskToAddSfzFolder(sfz, [this, sfz, drop, started, paths = chosen, index = batch->sfzIndex] {
            auto asked = std::make_unique<SImportBatch>();
            asked->drop = drop;
            asked->paths = paths;
            asked->sfzIndex = index;
            *started = StartSfzImport(std::move(asked), sfz);
        });
        return *started;
    }
    // An empty map adopts the folder of the first file. This has to happen before the target is
    // read below, so that files which already lie in the map's new folder need no copying.
    const std::string first = ParentOf(chosen.front());
    if (m_file->IsEmpty() && batch->sfzIndex < 0)
        SetMapFolder(first);
    std::vector<CAsyncTask*> tasks;
    if (batch->sfzIndex < 0)
    {
        // Samples are copied into the map's own folder unless they lie there already.
        const std::string target = GetSampleFolder().empty() ? first : GetSampleFolder();
        if (!SameFolder(first, target))
            tasks.push_back(new CCopyFilesTask(chosen, target.c_str(), manager, false));
        // The tasks are queued in the order they depend on each other: copy the files, refresh the
        // library's view of the target folder, then create regions from what is there.
        auto* refresh = new CRefreshFilesTask(library->GetSampleSearchPaths(), target.c_str(), manager, false);
        refresh->SetLibrary(library);
        tasks.push_back(refresh);
        if (!m_group)
        {
            // A map read without any group (an empty or damaged file) gets the group a new map
            // has, so the samples have somewhere to go.
            auto* group = new CSfzGroup(m_file, m_file->GetGroupCount(), "group");
            // InsertGroup is expected to make the new group current, which the next test checks.
            // The reference from the constructor is given back straight after the insertion.
            InsertGroup(group, -1);
            group->Release();
        }
        if (!m_group)
        {
            // StartImportBatch is not reached on this path, so the tasks gathered so far have to
            // be released here.
            for (CAsyncTask* t : tasks)
                t->Release();
            return false;
        }
        // The batch holds its own reference, so the group outlives the tasks even if it is removed
        // from the map while they run.
        batch->group = m_group;
        m_group->AddRef();
        batch->create =
            new CCreateSfzRegionsTask(m_group, target.c_str(), chosen, manager, mode, firstKey, keyStep, library);
        // The task now has two references. The one from its creation goes with the task list and
        // is released by StartImportBatch; this one keeps the task alive until FinishSampleImport
        // has taken its regions.
        batch->create->AddRef();
        tasks.push_back(batch->create);
        batch->name = "ImportSamples";
    }
    return StartImportBatch(std::move(batch), "Importing samples", tasks);
}

bool CSampleEditorDialogEditor::StartSfzImport(std::unique_ptr<SImportBatch> batch, const std::string& sfz)
{
    CWaveTableManager* library = Library();
    CTaskManager* manager = RootTaskManager();
    // Tested again here because this can run long after the import was asked for, once the
    // question about the folder has been answered.
    if (!library || !manager || !m_file)
        return false;
    auto* refresh = new CRefreshFilesTask(library->GetSampleSearchPaths(), ParentOf(sfz).c_str(), manager, true);
    refresh->SetLibrary(library);
    // The name picks the ending in OnTasksEnded. A dropped sfz goes to FinishSfzImport, which
    // takes the first path; a chosen one goes to FinishSampleImport, which takes the path at
    // sfzIndex.
    batch->name = batch->drop ? "ImportSfz" : "ImportSamples";
    const char* title = batch->drop ? "Importing sfz file" : "Importing samples";
    return StartImportBatch(std::move(batch), title, {refresh, new CLoadSfzTask(sfz.c_str(), library, manager)});
}

void CSampleEditorDialogEditor::AskToAddSfzFolder(const std::string& sfz, std::function<void()> then)
{
    // Without a library, its search paths or a master editor to ask through, the import is given
    // up silently and "then" is not called.
    CWaveTableManager* library = Library();
    CSearchPathList* paths = library ? library->GetSampleSearchPaths() : nullptr;
    if (!paths)
        return;
    // A folder the sample folders hold already is read as it is.
    if (paths->FindSearchPathFor(ParentOf(sfz).c_str()))
        return then();
    // The import keeps the sfz's folder as a sample folder: only when the user says so.
    CBaseEditor* root = GetRootEditor();
    CMasterEditor* master = root ? root->AsMasterEditor() : nullptr;
    if (!master)
        return;
    // "then" is moved into the callback because it must outlive this call. It holds a plain
    // pointer to the editor, so the weak pointer is tested before it is run.
    master->AskMessage("The folder of this sfz file is not one of your sample folders. Add it to your sample folders "
                       "and import the sfz file?",
                       kMessageBoxYesNo | kMessageBoxDefaultButton2, kMessageBoxIconQuestion,
                       [alive = std::weak_ptr<int>(m_alive), then = std::move(then)](int answer) {
                           if (answer == kMessageBoxResultYes && !alive.expired())
                               then();
                       });
}

void CSampleEditorDialogEditor::ImportFiles(const char* initialFolder)
{
    // The anchor serves only to find the frame that owns the dialog; the sample field stands in
    // when there is no regions view.
    CBaseControl* anchor = m_controls[kRegionsView] ? m_controls[kRegionsView] : m_controls[kSampleField];
    CFrame* frame = anchor ? anchor->getFrame() : nullptr;
    auto selector = SharedPointer<CNewFileSelector>::adopt(CNewFileSelector::create(frame, CNewFileSelector::kSelectFile));
    if (!selector)
        return;
    selector->addFileExtension(CFileExtension("Wave file", "wav"));
    selector->addFileExtension(CFileExtension("Aiff file", "aif"));
    selector->addFileExtension(CFileExtension("SFZ Definition file", "sfz"));
    selector->addFileExtension(CFileExtension("Flac file", "flac"));
    if (initialFolder)
        selector->setInitialDirectory(initialFolder);
    selector->setTitle("Select wav/aif/sfz file(s) to import");
    selector->setAllowMultiFileSelection(true);
    // The answer comes from a later idle pass; it imports only while this editor lives.
    selector->start(FileDialogOwner(frame), [this, alive = std::weak_ptr<int>(m_alive)](
                                                bool ok, const std::vector<std::string>& paths) {
        // The expiry test must come before any use of "this", which would dangle once the editor
        // is closed.
        if (!ok || alive.expired())
            return;
        // Empty paths and those of 512 characters or more are left out; the remaining files are
        // still imported.
        std::vector<std::string> chosen;
        for (const std::string& path : paths)
            if (!path.empty() && path.size() < 512)
                chosen.push_back(path);
        // These are the mode, first key and key step. A selector gives no position on the
        // keyboard, so they are fixed here, while a drop brings its own.
        if (!chosen.empty())
            ImportPaths(chosen, false, 1, 36, 1);
    });
}

void CSampleEditorDialogEditor::ImportDroppedSamples(const std::vector<std::string>& files, int importMode,
                                                     int firstKey, int keyStep)
{
    std::vector<std::string> kept;
    for (const std::string& f : files)
        if (!f.empty() && f.size() < 512)
            kept.push_back(f);
    // The first key is held within the MIDI range: -5 becomes 0 and 140 becomes 127. If the filter
    // left no files, ImportPaths refuses the empty list.
    ImportPaths(kept, true, importMode, std::clamp(firstKey, 0, 127), keyStep);
}

void CSampleEditorDialogEditor::ImportDroppedSfz(const char* path)
{
    // All conditions are tested before the question about the folder, so the user is not asked
    // about an import that could not run.
    if (!path || !path[0] || std::strlen(path) >= 512 || !Library() || !RootTaskManager() || !m_file)
        return;
    const std::string sfz = path;
    AskToAddSfzFolder(sfz, [this, sfz] {
        auto batch = std::make_unique<SImportBatch>();
        batch->drop = true;
        batch->paths.push_back(sfz);
        batch->sfzIndex = 0;
        StartSfzImport(std::move(batch), sfz);
    });
}

void CSampleEditorDialogEditor::OnTasksEnded()
{
    CTaskManagerListener::OnTasksEnded();
    CTaskManager* manager = RootTaskManager();
    const char* name = manager ? manager->GetBatchName() : nullptr;
    // Balances the AddListener made when the batch started. It comes before the early return, so
    // the listener is removed even when the map has gone.
    if (manager)
        manager->RemoveListener(this);
    if (!name || !m_file)
        return;
    // These strings must match the names given to SetBatchName; a batch with another name ends
    // here without any effect on the map.
    if (std::strcmp(name, "ImportSfz") == 0)
        FinishSfzImport();
    else if (std::strcmp(name, "ImportSamples") == 0)
        FinishSampleImport();
    else if (std::strcmp(name, "DetectStartEndPoints") == 0)
        FinishDetection();
}

void CSampleEditorDialogEditor::FinishDetection()
{
    // The command now belongs to this method. ExecuteCommand takes it over when it holds changes;
    // an empty one is deleted, and deleting null does nothing.
    CDynamicObjectUpdateCommand* command = TakeDetectionCommand();
    if (command && command->GetRecordCount() > 0)
        ExecuteCommand(command);
    else
        delete command;
    UpdateUndoRedoButtons();
}

bool CSampleEditorDialogEditor::TakeLibraryMap(const std::string& path)
{
    CWaveTableManager* library = Library();
    // The sfz is looked up by path because its index is known only after the batch has refreshed
    // the folder and loaded the file.
    const int index = library ? library->FindSfzFileIndex(path.c_str()) : -1;
    if (index < 0)
        return false;
    return LoadLibraryMap(index);
}

void CSampleEditorDialogEditor::FinishSampleImport()
{
    // Taking the batch out first leaves m_batch empty, so anything called from here on sees no
    // import under way.
    std::unique_ptr<SImportBatch> batch = std::move(m_batch);
    if (!batch)
        return;
    if (batch->sfzIndex < 0)
    {
        LogLine("Populate samples list", LOG_NORMAL);
        PopulateSampleList(GetSampleFolder().c_str());
        LogLine("Add sfz regions", LOG_NORMAL);
        // The created regions come with references that this method must give back, which the loop
        // below does whether or not a group was there to receive them.
        std::vector<CSfzRegion*> created = batch->create ? batch->create->TakeCreatedRegions()
                                                         : std::vector<CSfzRegion*>();
        if (!created.empty() && m_group)
        {
            auto* command = new CAddSfzRegionsCommand(this);
            // Perform applies the command, and RecordCommand then only appends it to the history.
            // Running it through ExecuteCommand as well would add the regions twice.
            command->Perform(created);
            RecordCommand(command);
        }
        LogLine("Release references for imported regions", LOG_NORMAL);
        for (CSfzRegion* r : created)
            r->Release();
        LogLine("Update piano view", LOG_NORMAL);
        UpdateKeyboard();
    }
    else
        TakeLibraryMap(batch->paths[size_t(batch->sfzIndex)]);
    LogLine("Delete imported samples", LOG_NORMAL);
    batch.reset();
    LogLine("Set selected group", LOG_NORMAL);
    // m_group is read only now because loading an sfz above may have replaced the map and its
    // groups.
    SelectGroup(m_group, nullptr);
}

void CSampleEditorDialogEditor::FinishSfzImport()
{
    std::unique_ptr<SImportBatch> batch = std::move(m_batch);
    if (!batch || batch->paths.empty())
        return;
    TakeLibraryMap(batch->paths.front());
    batch.reset();
    SelectGroup(m_group, nullptr);
}

// ---- Library ---------------------------------------------------------------------------------

bool CSampleEditorDialogEditor::LoadLibraryMap(int index)
{
    CWaveTableManager* library = Library();
    // Everything that can refuse the load is tested before the first change, so a false result
    // leaves the current map, history and clipboard as they were.
    if (!library || !m_parameter || index < 0 || index >= library->GetSfzFileCount())
        return false;
    CSfzFile* map = library->GetSfzFile(index);
    if (!map)
        return false;
    // The history holds regions of the map being replaced and points at its groups: it goes
    // first, and the old map is let go by the parameter under the tree lock, never deleted here
    // while a voice may play it.
    m_openCommand.reset();
    m_editedControl = nullptr;
    delete m_detectionCommand;
    m_detectionCommand = nullptr;
    if (m_history)
        m_history->Clear();
    // The clipboard holds a reference to each region and is emptied with the map, so nothing
    // copied earlier can be pasted into the new one.
    for (CSfzRegion* r : m_clipboard)
        r->Release();
    m_clipboard.clear();
    // This reference belongs to m_source. It is taken before the old source is released, so
    // loading the same map again cannot drop its count to zero in between.
    map->AddReference();
    // Edits go to a copy, which leaves the library's own map unchanged.
    auto* copy = new CSfzFile(library, map, false);
    CWaveformParameter::KeepUnlistedResource(copy);
    CSfzFile* oldSource = m_source;
    m_source = map;
    m_libraryIndex = index;
    SetEditedFile(copy, true);
    // Released only after SetEditedFile has switched to the new copy, so the old source stays
    // valid during the change.
    if (oldSource)
        oldSource->Release();
    SetDialogValue(kUndo, 0.0f);
    SetDialogValue(kRedo, 0.0f);
    UpdateUndoRedoButtons();
    return true;
}

bool CSampleEditorDialogEditor::StepLibraryMap(int step)
{
    CWaveTableManager* library = Library();
    const int count = library ? library->GetSfzFileCount() : 0;
    if (count <= 0 || step == 0)
        return false;
    // Only the sign of step counts. With five maps, index 4 and +1 gives 5, which wraps to 0. With
    // no map loaded yet the index is -1: forward reaches 0, and backward gives -2 and so the last
    // map.
    int next = m_libraryIndex + (step > 0 ? 1 : -1);
    if (next < 0)
        next = count - 1;
    else if (next >= count)
        next = 0;
    return LoadLibraryMap(next);
}

void CSampleEditorDialogEditor::SeedRandom(uint32_t seed)
{
    // Zero must be replaced, because shifting and xoring zero yields zero again and the sequence
    // would never leave it.
    m_random = seed ? seed : 0x9e3779b9u;
    m_randomSeeded = true;
}

uint32_t CSampleEditorDialogEditor::NextRandom()
{
    if (!m_randomSeeded)
        SeedRandom(uint32_t(std::time(nullptr)));
    // xorshift32: enough for picking a map.
    uint32_t x = m_random;
    // Seed 1 becomes 8193 after the first step, stays 8193 after the second and ends as 270369.
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    m_random = x;
    return x;
}

bool CSampleEditorDialogEditor::LoadRandomMap()
{
    CWaveTableManager* library = Library();
    const int count = library ? library->GetSfzFileCount() : 0;
    if (count <= 0)
        return false;
    // The remainder is taken unsigned, so it cannot be negative: 270369 with ten maps picks index
    // 9.
    return LoadLibraryMap(int(NextRandom() % uint32_t(count)));
}

void CSampleEditorDialogEditor::BuildLibraryMenu(CPopupMenu* menu)
{
    CWaveTableManager* library = Library();
    menu->RemoveAllEntries();
    menu->AddEntry("Load Random", kMenuLoadRandom);
    menu->AddSeparator();
    if (!library)
        return;
    // Walking the folders outside and the maps inside groups the entries by sample folder while
    // keeping the library's order within each. A map whose category matches no folder index is not
    // listed.
    for (int folder = 0; folder < library->GetSampleFolderCount(); ++folder)
        for (int i = 0; i < library->GetSfzFileCount(); ++i)
        {
            CSfzFile* map = library->GetSfzFile(i);
            if (!map || map->GetCategory() != folder)
                continue;
            // The id is the map's position plus 21, so map 4 gets 25 and OnLibraryMenu takes the
            // 21 off again. Ids go stale when the library's list changes, which is why
            // ShowLibraryMenu compares change times.
            if (CDropdown* at = SubmenuFor(menu, map->GetFolder()))
                at->AddEntry(map->GetName(), kMenuFirstMap + i);
        }
}

void CSampleEditorDialogEditor::BuildSampleMenu(CPopupMenu* menu)
{
    menu->RemoveAllEntries();
    menu->AddEntry("Import File(s)", kMenuImportFiles);
    menu->AddSeparator();
    // The entry's id is its place in the list plus 10, which OnSampleMenu subtracts again; the
    // list and the menu must therefore be rebuilt together.
    for (size_t i = 0; i < m_sampleList.size(); ++i)
        menu->AddEntry(m_sampleList[i].c_str(), kMenuFirstSample + int(i));
}

int CSampleEditorDialogEditor::PopUp(CPopupMenu* menu, CBaseControl* control)
{
    CFrame* frame = control ? control->getFrame() : nullptr;
    if (!menu || !frame)
        return -1;
    // The control's value is kept and put back at the end, so showing the menu does not count as a
    // change of the control.
    const float value = control->getValue();
    CRect r = control->getViewSize();
    r.setWidth(16);
    r.setHeight(16);
    // The menu is added to the frame, not to the control's parent, so its position has to be in
    // frame coordinates.
    if (control->getParentView())
        control->getParentView()->localToFrame(r);
    menu->setViewSize(r);
    frame->addView(menu);
    CPoint p(r.left, r.top);
    menu->onMouseDown(p, CButtonState(kRButton));
    // The result is read as soon as the call returns. Without a choice the id is -1, which matches
    // no entry in the menu handlers.
    const int id = menu->GetLastItem() && menu->GetLastResult() >= 0 ? menu->GetLastItem()->getTag() : -1;
    // The menu stays ours for the next time.
    frame->removeView(menu, false);
    control->setValue(value);
    control->invalid();
    return id;
}

CPopupMenu* CSampleEditorDialogEditor::MakeMenu(CBaseControl* control)
{
    CRect r = control->getViewSize();
    r.setWidth(16);
    r.setHeight(16);
    return new CPopupMenu(r, nullptr, nullptr, control->GetPreset(), m_node);
}

void CSampleEditorDialogEditor::ShowLibraryMenu(CBaseControl* control)
{
    CWaveTableManager* library = Library();
    if (!control || !library)
        return;
    if (!m_libraryMenu)
    {
        m_libraryMenu = MakeMenu(control);
        m_rebuildLibraryMenu = true;
    }
    // The menu is kept between clicks and refilled only when it is new or the library's sfz list
    // has changed since the last filling.
    if (m_rebuildLibraryMenu || library->GetSfzFilesChangeTime() > m_libraryChangesSeen)
    {
        BuildLibraryMenu(m_libraryMenu);
        m_libraryChangesSeen = library->GetSfzFilesChangeTime();
        m_rebuildLibraryMenu = false;
    }
    OnLibraryMenu(PopUp(m_libraryMenu, control));
}

void CSampleEditorDialogEditor::OnLibraryMenu(int id)
{
    if (id == kMenuLoadRandom)
        LoadRandomMap();
    else if (id >= kMenuFirstMap)
        LoadLibraryMap(id - kMenuFirstMap);
}

void CSampleEditorDialogEditor::ShowSampleMenu(CBaseControl* control)
{
    if (!control)
        return;
    if (!m_sampleMenu)
    {
        m_sampleMenu = MakeMenu(control);
        m_rebuildSampleMenu = true;
    }
    // The list follows the map's folder, which every rebuild of the list marks.
    if (m_rebuildSampleMenu)
    {
        BuildSampleMenu(m_sampleMenu);
        m_rebuildSampleMenu = false;
    }
    OnSampleMenu(PopUp(m_sampleMenu, control));
}

void CSampleEditorDialogEditor::OnSampleMenu(int id)
{
    if (id == kMenuImportFiles)
    {
        const std::string folder = GetSampleFolder();
        // Null rather than an empty string tells ImportFiles to set no initial directory.
        ImportFiles(folder.empty() ? nullptr : folder.c_str());
    }
    else if (id >= kMenuFirstSample)
        SetRegionSample(id - kMenuFirstSample);
}

// ---- Sample list -----------------------------------------------------------------------------

void CSampleEditorDialogEditor::PopulateSampleList(const char* folder)
{
    // The old list is dropped before the folder is tested, so an empty folder leaves an empty list
    // and the menu is still marked for rebuilding.
    m_sampleList.clear();
    m_rebuildSampleMenu = true;
    if (!folder || !folder[0])
        return;
    if (!IsAbsolutePath(folder))
    {
        // A library folder: the library's samples below it.
        if (CWaveTableManager* library = Library())
        {
            std::vector<char*> names;
            library->GetSampleNamesUnderFolder(folder, names);
            for (char* n : names)
            {
                // Each name is an array this method owns and must delete. Entries are cut to 255
                // characters here as in the branch for absolute folders.
                m_sampleList.emplace_back(std::string(n).substr(0, 255));
                delete[] n;
            }
        }
        return;
    }
    std::vector<char*> folders;
    ListFoldersRecursive(folder, folders, kMaxPath, 0, 8);
    std::vector<char*> files;
    for (const char* f : std::vector<const char*> {folder})
    {
        ListFiles(f, "wav", files);
        ListFiles(f, "aif", files);
    }
    for (char* f : folders)
    {
        ListFiles(f, "wav", files);
        ListFiles(f, "aif", files);
    }
    FreeTextVector(folders);
    // Sorting is done on the full paths, before the common folder is cut off.
    SortStrings(files);
    const size_t prefix = std::strlen(folder);
    for (char* f : files)
    {
        std::string rest = f;
        // With the folder "/s/kit", the file "/s/kit/a/x.wav" first becomes "/a/x.wav" and then
        // "a/x.wav". A path that does not start with the folder's text is kept whole.
        if (rest.compare(0, prefix, folder) == 0)
        {
            rest = rest.substr(prefix);
            if (!rest.empty() && (rest.front() == '/' || rest.front() == '\\'))
                rest.erase(0, 1);
        }
        m_sampleList.emplace_back(rest.substr(0, 255));
    }
    FreeTextVector(files);
}

bool CSampleEditorDialogEditor::StepSample(int step)
{
    if (m_sampleList.empty() || step == 0)
        return false;
    const int n = int(m_sampleList.size());
    // The index can stem from an earlier, longer list. The tests below catch that too: index 9 in
    // a list of four goes to 0 in either direction.
    int next = m_sampleIndex + (step > 0 ? 1 : -1);
    if (next < 0)
        next = n - 1;
    else if (next >= n)
        next = 0;
    SetRegionSample(next);
    return true;
}

void CSampleEditorDialogEditor::SetRegionSample(int index)
{
    if (index < 0 || index >= int(m_sampleList.size()) || !m_object || !m_file)
        return;
    m_sampleIndex = index;
    const std::string& name = m_sampleList[size_t(index)];
    // The sample, its range, its loop and the engine are one entry: undo gives all of them back.
    const bool ownCommand = !m_openCommand;
    // When a gesture already has a command open, the changes join it and whoever opened it records
    // it. Otherwise this method opens, records and closes its own.
    if (ownCommand)
        m_openCommand = std::make_unique<CDynamicObjectUpdateCommand>(m_treeLock);
    std::vector<CDynamicObject*> targets;
    // With a region current, the sample goes to all selected regions, or to the current one when
    // none is selected. With the group current, only the group is changed.
    if (dynamic_cast<CSfzRegion*>(m_object) && m_object != m_group)
    {
        for (CSfzRegion* r : GetSelectedRegions())
            targets.push_back(r);
        if (targets.empty())
            targets.push_back(m_object);
    }
    else if (m_group)
        targets.push_back(m_group);
    for (CDynamicObject* t : targets)
        m_openCommand->RecordTextChange(t, kSfzSample, name.c_str());
    // The change must be applied now, because the sample data read below supplies the length and
    // loop points for the remaining records.
    m_openCommand->Execute();
    SetDialogText(kSampleField, name.c_str());
    if (auto* current = dynamic_cast<CSfzRegion*>(m_object))
        if (CSampleData* sample = current->GetSampleData())
        {
            const int frames = sample->GetFrameCount();
            m_openCommand->RecordIntChange(current, kSfzOffset, 0);
            m_openCommand->RecordIntChange(current, kSfzEnd, frames);
            // The number of cue markers decides the engine. Up to two markers select engine 0 with
            // the sample's loop, or no loop over its full length; three or more select engine 1
            // with a tempo of 120.
            if (sample->GetCueMarkerCount() < 3)
            {
                m_openCommand->RecordIntChange(current, kSfzPlaybackEngine, 0);
                if (sample->HasLoop())
                {
                    m_openCommand->RecordIntChange(current, kSfzLoopMode, kSfzLoopContinuous);
                    m_openCommand->RecordIntChange(current, kSfzLoopStart, sample->GetLoopStart());
                    m_openCommand->RecordIntChange(current, kSfzLoopEnd, sample->GetLoopEnd());
                }
                else
                {
                    m_openCommand->RecordIntChange(current, kSfzLoopMode, kSfzNoLoop);
                    m_openCommand->RecordIntChange(current, kSfzLoopStart, 0);
                    m_openCommand->RecordIntChange(current, kSfzLoopEnd, frames);
                }
            }
            else
            {
                m_openCommand->RecordFloatChange(current, kSfzSliceTempo, 120.0f);
                m_openCommand->RecordIntChange(current, kSfzPlaybackEngine, 1);
            }
            m_openCommand->Execute();
        }
    if (ownCommand)
    {
        // release() hands the command to the history, which appends it without running it again. A
        // command without records is destroyed by the reset instead.
        if (m_openCommand->GetRecordCount() > 0)
            RecordCommand(m_openCommand.release());
        m_openCommand.reset();
    }
    RefreshFields();
    // The selection shrinks to the current region only now, after the targets were read from it.
    // With the group current no region matches, so all are deselected.
    for (CSfzRegion* r : GetMapRegions())
        r->SetSelected(r == m_object);
    if (m_controls[kRegionsView])
        m_controls[kRegionsView]->Refresh();
    RefreshRegionList();
}
