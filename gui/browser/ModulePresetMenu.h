// The preset menu of a module panel: up to three small icons acting on the module's node. The
// main icon opens the module menu (copy, paste, reset, lock, partial presets, module models, MIDI
// import, drum pattern, tutorial videos); the others its help videos, its partial presets, its
// interface size or a full-screen dialog. Shift and the wheel step through its partial presets.
// Every change of the tree goes through the editor root's undoable commands.
#pragma once
#include <string>
#include <vector>

#include "gui/controls/Dropdown.h"

class CMasterEditor;
class CMyImageList;
struct SProductLink;

// What the module menus need of the editor root above them, entered by the root when it starts.
struct SModulePresetHooks
{
    // Marks the coming load as a partial preset's, as the root's preset callback does for a whole one.
    void (*markPartialPresetLoad)(CMasterEditor* root) = nullptr;
};
void SetModulePresetHooks(const SModulePresetHooks& hooks);

class CPresetDropdown : public CDropdown
{
public:
    enum EAction : int32_t
    {
        kActionNone,
        kActionAll,
        kActionHelp,
        kActionLoadPreset,
        kActionLoadRandom,
        kActionLock,
        kActionView,
        kActionZoom,
        kActionCount
    };
    enum ETag : int32_t
    {
        kTagResetValues = 0,
        kTagResetWithModulations = 1,
        kTagCopy = 2,
        kTagPasteValues = 3,
        kTagPasteWithModulations = 4,
        kTagLock = 7,
        kTagUnlock = 8,
        kTagImportMidi = 10,
        kTagSavePreset = 11,
        kTagSaveDrumPattern = 12,
        kTagReplaceWith = 100,
        kTagInterfaceSize = 200,
        kTagFullScreen = 204,
        kTagLoadPreset = 10000,
        kTagLink = 20000,
    };

    CPresetDropdown(const VSTGUI::CRect& rect, CBaseEditor* editor, CParameter* parameter,
                    CComplexMidiSynthPreset* preset, CChunkInstance* node, CMyImageList* background,
                    CMyImageList* lockImage, CMyImageList* helpImage, CMyImageList* loadImage,
                    CMyImageList* loadRandomImage, CMyImageList* viewImage, CMyImageList* zoomImage, int iconSpacing,
                    int defaultAction, int secondAction, int thirdAction, const char* helpTopic,
                    const char* zoomDialog, const char* zoomLeft, const char* zoomTop, const char* zoomRight,
                    const char* zoomBottom, const char* tooltipTitle, const char* tooltipText, const char* name);
    CPresetDropdown(const CPresetDropdown& other);

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new CPresetDropdown(*this); }
    void draw(VSTGUI::CDrawContext* context) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseEntered(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseExited(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    bool onWheel(const VSTGUI::CPoint& where, const VSTGUI::CMouseWheelAxis& axis, const float& distance,
                 const VSTGUI::CButtonState& buttons) override;
    void GetTooltip(char* title, char* text, int max) const override;

    bool IsMenuOpen() const { return m_menuOpen; }
    void LoadPartialPreset(int index);
    void RunMenuCommand(int tag);
    // Fills the menu of an action (what a click on its icon shows); false when it has none.
    bool BuildActionMenu(int action);
    void RunAction(int slot);

    int GetAction(int slot) const { return slot >= 0 && slot < 3 ? m_slots[slot].action : kActionNone; }
    const VSTGUI::CRect& GetHitRect(int slot) const { return m_slots[slot].hit; }
    int GetHoveredSlot() const { return m_hovered; }
    const char* GetLoadedPartialPreset() const { return m_loadedPartialPreset.c_str(); }
    const char* GetHelpTopic() const { return m_helpTopic.c_str(); }
    int GetIconSpacing() const { return m_iconSpacing; }
    const std::vector<std::string>* GetPartialPresets() const { return m_partialPresets; }
    // The zoom dialog's rectangle in frame coordinates (the named views' edges or numbers).
    VSTGUI::CRect ZoomRectangle() const;
    // The module's display path as its menus show it (31 characters).
    std::string ModuleName() const;

    // The module type's tutorial links (author "Corvane Audio", text with the type's name),
    // looked up the first time a type is asked for and kept.
    static const std::vector<std::string>& TutorialLinksOfType(const char* typeName, std::vector<std::string>* titles);
    static void ForgetTutorialLinks();

private:
    struct SSlot
    {
        int action = kActionNone;
        VSTGUI::CRect hit;
        bool present = false;
        int pressed = 0;
    };
    CMyImageList* ImageOf(int action) const;
    int SlotAt(const VSTGUI::CPoint& where) const;
    void ShowSlotTooltip(int slot);
    void AddPartialPresetEntries(CDropdown* menu);
    void FillModuleMenu();
    void FillHelpMenu();
    void FillInterfaceSizeMenu();
    void SavePartialPreset();
    void SaveDrumPattern();
    void ImportMidiSequence();
    static void ImportMidiFileInto(CMasterEditor* root, CComplexMidiSynthPreset* preset, CChunkInstance* node,
                                   const char* chosen);
    void OpenZoomDialog();
    std::string PartialPresetFolder() const;
    bool IsLayer() const;
    void Log(const char* text) const;

    SSlot m_slots[3];
    CMyImageList* m_images[kActionCount] = {};
    int m_iconSpacing = 2;
    std::string m_helpTopic;
    std::string m_zoomDialog;
    std::string m_zoomEdges[4];
    const std::vector<std::string>* m_partialPresets = nullptr;
    std::vector<std::string> m_helpLinks;
    std::vector<std::string> m_helpTitles;
    std::vector<std::string> m_menuLinks;
    std::string m_loadedPartialPreset;
    int m_hovered = -1;
    bool m_mouseInside = false;
    bool m_menuOpen = false;
    std::string m_tooltipTitle;
    std::string m_tooltipText;
};
