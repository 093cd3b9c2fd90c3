// The partial-preset files of a node as the module menus and the segmented-wave view use them:
// saving a node through the save dialog (a new file is listed at once under its chunk type, a
// failed write is an error and lists nothing), and loading a listed entry into a node through
// the editor root's undoable command, telling the root first that a partial load follows.
#pragma once
#include <functional>
#include <string>

namespace VSTGUI
{
class CFrame;
}
class CChunkInstance;
class CComplexMidiSynthPreset;
class CMasterEditor;

// An entry of the partial-preset list: the path, then "?" and its category when it has one.
std::string PartialPresetEntryPath(const std::string& entry);
// The folder of path below start ("" when it lies directly in it or elsewhere), either separator.
std::string SubfolderOf(const char* path, const char* start);
std::string PartialPresetEntryCategory(const std::string& entry);

enum class EPartialPresetSave
{
    kCancelled,  // no file chosen, or the overwrite not confirmed
    kFailed,     // the write failed: an error was shown, nothing was listed
    kReplaced,   // an existing file was written over (already listed)
    kAdded,      // a new file, now listed
};

struct SPartialPresetSaveRequest
{
    VSTGUI::CFrame* frame = nullptr;
    CComplexMidiSynthPreset* preset = nullptr;
    CChunkInstance* node = nullptr;
    const char* title = "Save Partial Preset";
    // Asks before writing over an existing file, in the root's window when one is given.
    bool confirmOverwrite = false;
    CMasterEditor* root = nullptr;
};
// done (may be null) hears the outcome and the chosen path (empty before a file was chosen),
// after the question's answer when one was asked.
void SavePartialPresetWithDialog(const SPartialPresetSaveRequest& request,
                                 std::function<void(EPartialPresetSave, const std::string&)> done);

// The editor root above marks a coming partial load (its preset-load-pending flag); entered by
// the module menus' hooks, which the root fills when it starts.
using PartialPresetLoadMarker = void (*)(CMasterEditor* root);
void SetPartialPresetLoadMarker(PartialPresetLoadMarker marker);
// Loads the entry's file into the node: the root is told first, then runs the load as one
// undoable command. False without a root, a node or an entry path.
bool LoadPartialPresetEntry(CMasterEditor* root, CComplexMidiSynthPreset* preset, CChunkInstance* node,
                            const std::string& entry, bool withModulations);
