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
#include "presettree/ChunkInstance.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/ParameterMetadata.h"

namespace
{
PartialPresetLoadMarker g_marker = nullptr;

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

std::string SubfolderOf(const char* path, const char* start)
{
    std::string folder = Plain(path);
    const size_t slash = folder.find_last_of('/');
    folder = slash == std::string::npos ? std::string() : folder.substr(0, slash);
    const std::string root = Plain(start);
    if (root.empty() || folder.size() <= root.size() || folder.compare(0, root.size(), root) != 0 ||
        folder[root.size()] != '/')
        return std::string();
    return folder.substr(root.size() + 1);
}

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

EPartialPresetSave SavePartialPresetWithDialog(const SPartialPresetSaveRequest& request, std::string* chosenOut)
{
    CChunkInstance* node = request.node;
    CComplexMidiSynthPreset* preset = request.preset;
    if (chosenOut)
        chosenOut->clear();
    if (!node || !preset)
        return EPartialPresetSave::kCancelled;
    char start[kMaxPath] = {};
    preset->GetPartialPresetFolder(node, start, sizeof(start), true);
    char chosen[kDialogPathSize] = {};
    if (!RunSaveFileDialog(request.frame, request.title, start, chosen, "vlpp", "Velmora Partial Presets", nullptr))
        return EPartialPresetSave::kCancelled;
    if (chosenOut)
        *chosenOut = chosen;
    LogText("Partial preset save to file: ", LOG_NORMAL);
    LogLine(chosen, LOG_NORMAL);
    const bool existed = FileExists(chosen);
    if (existed && request.confirmOverwrite &&
        ShowMessageBox(nullptr, GetProductCaption(), "Are you sure you want to overwrite this preset?", kMessageBoxYesNo,
                       kMessageBoxIconQuestion) != kMessageBoxResultYes)
        return EPartialPresetSave::kCancelled;
    // Written beside the file and renamed over it: a failed write keeps the old one, and a file
    // that was never written is not offered for loading.
    if (!preset->SavePartialPresetFile(node, chosen))
    {
        LogText("Partial preset could not be written: ", LOG_NORMAL);
        LogLine(chosen, LOG_NORMAL);
        ShowMessageBox(nullptr, GetProductCaption(), "The preset file could not be written.", kMessageBoxOk,
                       kMessageBoxIconError);
        return EPartialPresetSave::kFailed;
    }
    if (existed)
        return EPartialPresetSave::kReplaced;
    const CParameterChunk* d = node->GetParameterChunk();
    const std::string category = SubfolderOf(chosen, start);
    if (CPresetManager* manager = GetPresetManager(); manager && d)
        manager->AddPartialPresetFile(d->GetName(), chosen, category.c_str());
    return EPartialPresetSave::kAdded;
}

void SetPartialPresetLoadMarker(PartialPresetLoadMarker marker)
{
    g_marker = marker;
}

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
