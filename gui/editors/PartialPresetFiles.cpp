/*
 * Saves the settings of one node as a partial preset file and loads such a file back into a node.
 * A save asks for a path, asks again before overwriting if the request wants that, writes the
 * file, and tells the preset manager about it only when it is new, with the subfolder as its
 * category. The outcome arrives through a callback, possibly long after the call has returned. A
 * load takes a list entry made of a path and an optional category, and runs as a command on the
 * root editor.
 */
#include "gui/editors/PartialPresetFiles.h"

#include "content/PresetManager.h"
#include "engine/MidiSynthEngine.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/MessageBox.h"
#include "foundation/Platform.h"
#include "gui/framework/ChunkCommands.h"
#include "gui/framework/GuiUtilities.h"
#include "gui/framework/MasterEditor.h"
#include "gui/framework/NodeReference.h"
#include "presettree/ChunkInstance.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/ParameterMetadata.h"

namespace
{
// Null until one is set, and then called with the root before each load command is made.
PartialPresetLoadMarker g_marker = nullptr;

// Gives paths one form so they can be compared as text: "D:\Sets\" becomes "D:/Sets". Null becomes
// an empty string, and so does a lone "/".
std::string Plain(const char* text)
{
    std::string s = text ? text : "";
    for (char& c : s)
        if (c == '\\')
            c = '/';
    while (!s.empty() && s.back() == '/')
        s.pop_back();
    return s;
}
}  // namespace

// Drops the file name, then the start folder: "/p/Filters/Warm/a.vlpp" under "/p/Filters/" gives
// "Warm". A file directly in the start folder, or outside it, gives an empty string. The
// comparison is case-sensitive.
std::string SubfolderOf(const char* path, const char* start)
{
    std::string folder = Plain(path);
    const size_t slash = folder.find_last_of('/');
    folder = slash == std::string::npos ? std::string() : folder.substr(0, slash);
    const std::string root = Plain(start);
    // The check for a slash after the root keeps a sibling out: "/p/Filters2" begins with
    // "/p/Filters" but does not lie in it.
    if (root.empty() || folder.size() <= root.size() || folder.compare(0, root.size(), root) != 0 ||
        folder[root.size()] != '/')
        return std::string();
    return folder.substr(root.size() + 1);
}

// The first '?' parts the two halves of an entry: "a.vlpp?Warm" has the path "a.vlpp" and the
// category "Warm". Without one, the whole entry is the path and the category is empty.
std::string PartialPresetEntryPath(const std::string& entry)
{
    const size_t at = entry.find('?');
    return at == std::string::npos ? entry : entry.substr(0, at);
}

std::string PartialPresetEntryCategory(const std::string& entry)
{
    const size_t at = entry.find('?');
    return at == std::string::npos ? std::string() : entry.substr(at + 1);
}

namespace
{
EPartialPresetSave WritePartialPreset(CMasterEditor* root, CChunkInstance* node, CComplexMidiSynthPreset* preset,
                                      const std::string& chosen, const std::string& start, bool existed)
{
    // Written beside the file and renamed over it: a failed write keeps the old one, and a file
    // that was never written is not offered for loading.
    if (!preset->SavePartialPresetFile(node, chosen.c_str()))
    {
        LogText("Partial preset could not be written: ", LOG_NORMAL);
        LogLine(chosen.c_str(), LOG_NORMAL);
        if (root)
            root->AskMessage("The preset file could not be written.", kMessageBoxOk, kMessageBoxIconError, nullptr);
        else
            ShowMessageBox(nullptr, GetProductCaption(), "The preset file could not be written.", kMessageBoxOk,
                           kMessageBoxIconError);
        return EPartialPresetSave::kFailed;
    }
    // A replaced file returns here and is not added to the manager a second time.
    if (existed)
        return EPartialPresetSave::kReplaced;
    const CParameterChunk* d = node->GetParameterChunk();
    const std::string category = SubfolderOf(chosen.c_str(), start.c_str());
    if (CPresetManager* manager = GetPresetManager(); manager && d)
        manager->AddPartialPresetFile(d->GetName(), chosen.c_str(), category.c_str());
    return EPartialPresetSave::kAdded;
}
}  // namespace

void SavePartialPresetWithDialog(const SPartialPresetSaveRequest& request,
                                 std::function<void(EPartialPresetSave, const std::string&)> done)
{
    CChunkInstance* node = request.node;
    CComplexMidiSynthPreset* preset = request.preset;
    // Holds the callback by reference, so it is fit only for the calls made before this function
    // returns. The dialog's answer uses a second one, built on its own copy.
    auto finish = [&done](EPartialPresetSave result, const std::string& chosen) {
        if (done)
            done(result, chosen);
    };
    if (!node || !preset)
        return finish(EPartialPresetSave::kCancelled, {});
    char start[kMaxPath] = {};
    preset->GetPartialPresetFolder(node, start, sizeof(start), true);
    // The answer comes from a later idle pass: the node is held until then, and a window closed
    // meanwhile ends the dialog before it answers.
    auto chosenPath = [root = request.root, held = THeldPointer<CChunkInstance>(node), preset,
                       folder = std::string(start), confirm = request.confirmOverwrite,
                       done](const std::string& chosen) {
        auto finish = [&done](EPartialPresetSave result, const std::string& path) {
            if (done)
                done(result, path);
        };
        if (chosen.empty())
            return finish(EPartialPresetSave::kCancelled, {});
        LogText("Partial preset save to file: ", LOG_NORMAL);
        LogLine(chosen.c_str(), LOG_NORMAL);
        // Must be asked before the write, after which the file would exist in either case and a
        // new one would count as replaced.
        const bool existed = FileExists(chosen.c_str());
        if (!existed || !confirm)
            return finish(WritePartialPreset(root, held, preset, chosen, folder, existed), chosen);
        // Serves both kinds of message box: with a root the answer comes through this callback,
        // without one the box returns it and it is passed in directly. Any answer but yes reports
        // a cancelled save and leaves the file alone.
        auto write = [root, held, preset, chosen, folder, done](int answer) {
            const EPartialPresetSave result = answer == kMessageBoxResultYes
                                                  ? WritePartialPreset(root, held, preset, chosen, folder, true)
                                                  : EPartialPresetSave::kCancelled;
            if (done)
                done(result, chosen);
        };
        if (root)
            root->AskMessage("Are you sure you want to overwrite this preset?", kMessageBoxYesNo,
                             kMessageBoxIconQuestion, write);
        else
            write(ShowMessageBox(nullptr, GetProductCaption(), "Are you sure you want to overwrite this preset?",
                                 kMessageBoxYesNo, kMessageBoxIconQuestion));
    };
    // A false return is reported as a cancelled save, like an empty path in the callback.
    if (!ChooseFileToSave(FileDialogOwner(request.frame), request.frame, request.title, start, "vlpp",
                          "Velmora Partial Presets", nullptr, chosenPath))
        finish(EPartialPresetSave::kCancelled, {});
}

void SetPartialPresetLoadMarker(PartialPresetLoadMarker marker)
{
    g_marker = marker;
}

// Returns false without touching anything when the root, the node or the path is missing;
// otherwise the result is that of the command. The marker runs after these checks, so it sees only
// loads that are really attempted, and before the command changes the node.
bool LoadPartialPresetEntry(CMasterEditor* root, CComplexMidiSynthPreset* preset, CChunkInstance* node,
                            const std::string& entry, bool withModulations)
{
    const std::string path = PartialPresetEntryPath(entry);
    if (!root || !node || path.empty())
        return false;
    if (g_marker)
        g_marker(root);
    LogText("Partial preset load: ", LOG_NORMAL);
    LogLine(path.c_str(), LOG_NORMAL);
    return root->DoCommand(new CChunkLoadCommand(preset, node, path.c_str(), withModulations));
}
