/*
 * Lets the user save the node a panel button is bound to as a partial preset file. A left press
 * opens the save dialog, and the chosen path comes back in a callback. The callback asks before
 * replacing an existing file, has the preset write the node, and then reports a newly created file
 * to the preset manager. A button without a node still draws but saves nothing.
 */
#include "gui/browser/PartialPresetSaveButton.h"
#include "foundation/Platform.h"

#include <cstring>
#include <memory>
#include <string>

#include "content/PresetManager.h"
#include "engine/MidiSynthEngine.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/MessageBox.h"
#include "gui/editors/PartialPresetFiles.h"
#include "gui/framework/GuiUtilities.h"
#include "gui/framework/ImageList.h"
#include "gui/framework/MasterEditor.h"
#include "gui/framework/NodeReference.h"
#include "gui/skins/SkinStyle.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/ParameterMetadata.h"

using namespace VSTGUI;

// Whether node is null settles the file extension and its description for the button's whole life.
// A longer caption is cut to its first 63 characters.
CPresetButton::CPresetButton(const CRect& rect, CBaseEditor* editor, CParameter* parameter,
                             CComplexMidiSynthPreset* preset, CChunkInstance* node, CMyImageList* background,
                             const char* caption, CSkinStyleImpl* normalStyle, CSkinStyleImpl* selectedStyle,
                             const char* tooltipTitle, const char* tooltipText, const char* name)
    : CBaseControl(rect, editor, background, parameter, preset, node, tooltipTitle, tooltipText, name, false, 0),
      m_extension(node ? "vlpp" : "vlep"),
      m_filterDescription(node ? "Velmora Partial Presets" : "Velmora Easy Parameter Presets"),
      m_caption(caption ? std::string(caption).substr(0, 63) : std::string()),
      m_normalStyle(normalStyle),
      m_selectedStyle(selectedStyle)
{
}

bool CPresetButton::isTypeOf(IdStringPtr className) const
{
    return (className && std::strcmp(className, "CPresetButton") == 0) || CBaseControl::isTypeOf(className);
}

void CPresetButton::draw(CDrawContext* context)
{
    if (CMyImageList* image = GetBackgroundImageList())
        image->Draw(context, getViewSize().getTopLeft(), 0, 1.0f);
    if (!m_caption.empty() && m_normalStyle)
        m_normalStyle->DrawText(context, getViewSize(), m_caption.c_str(), 1.0f);
    setDirty(false);
}

bool CPresetButton::SaveNodeAsPartialPreset()
{
    CChunkInstance* node = GetChunkInstance();
    CComplexMidiSynthPreset* preset = GetPreset();
    if (!node || !preset)
    {
        // The partial preset writer needs a node: a button bound to none has nothing to save.
        LogLine("Preset button without a module: nothing to save", LOG_NORMAL);
        // Stops before the dialog opens, so the user is not asked for a path that could not be
        // used.
        return false;
    }
    char start[kMaxPath] = {};
    preset->GetPartialPresetFolder(node, start, sizeof(start), true);
    // The answer comes from a later idle pass, when this button may be gone: it holds the node and
    // asks through the root, which ends the dialog when its window closes.
    CMasterEditor* root = GetMasterEditor();
    // The folder is copied into a string because start is a local array that is gone once this
    // method returns.
    auto chosenPath = [held = THeldPointer<CChunkInstance>(node), preset, root,
                       folder = std::string(start)](const std::string& path) {
        // An empty path means no file was chosen, so nothing is written or registered.
        if (path.empty())
            return;
        // Must be read before the write: afterwards the file exists in either case and a new one
        // could no longer be told from a replaced one.
        const bool existed = FileExists(path.c_str());
        // Captures by value, since the answer to the question can arrive after chosenPath has
        // returned.
        auto write = [held, preset, path, folder, existed](int answer) {
            if (answer != kMessageBoxResultYes || !preset->SavePartialPresetFile(held, path.c_str()))
                return;
            // A replaced file ends here, so saving over it does not add it to the manager a second
            // time.
            if (existed)
                return;
            const std::string sub = SubfolderOf(path.c_str(), folder.c_str());
            const CParameterChunk* d = held->GetParameterChunk();
            // The file is registered under its node's chunk name. Without a manager or a chunk it
            // stays saved but unregistered.
            if (CPresetManager* manager = GetPresetManager(); manager && d)
                manager->AddPartialPresetFile(d->GetName(), path.c_str(), sub.c_str());
        };
        // A new file needs no question and goes straight through as a yes. With a root the answer
        // is delivered to write later; without one the message box returns it directly.
        if (!existed)
            write(kMessageBoxResultYes);
        else if (root)
            root->AskMessage("Are you sure you want to overwrite this preset?", kMessageBoxYesNo,
                             kMessageBoxIconQuestion, write);
        else
            write(ShowMessageBox(nullptr, GetProductCaption(), "Are you sure you want to overwrite this preset?",
                                 kMessageBoxYesNo, kMessageBoxIconQuestion));
    };
    return ChooseFileToSave(FileDialogOwner(getFrame()), getFrame(), "Save Partial Preset", start,
                            m_extension.c_str(), m_filterDescription.c_str(), nullptr, chosenPath);
}

CMouseEventResult CPresetButton::onMouseDown(CPoint&, const CButtonState& buttons)
{
    if (!(buttons & kLButton))
        return kMouseEventNotHandled;
    // The save's result is not looked at, so endEdit follows beginEdit whether or not a file was
    // chosen.
    beginEdit();
    SaveNodeAsPartialPreset();
    endEdit();
    return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
}
