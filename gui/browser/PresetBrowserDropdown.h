// The control at the top of the editor showing the current preset's name: its star marks the
// preset as a favourite, a click elsewhere opens the preset menu (initialise, the default preset,
// a file from disk, the recent presets, NKS content), and a preset file dropped on it is loaded.
// The menu is built anew at every pop-up, since every load changes the recent list.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "gui/controls/Dropdown.h"

class CPresetManager;
struct SPresetInfo;

class CPresetBrowserDropdown : public CDropdown
{
public:
    enum ETag : int32_t
    {
        kTagInit = 1,
        kTagDefault = 2,
        kTagNksContent = 8,
        kTagFromDisk = 9,
        kTagRecent = 1000,
    };

    CPresetBrowserDropdown(const VSTGUI::CRect& rect, CBaseEditor* editor, CParameter* parameter,
                           CComplexMidiSynthPreset* preset, CChunkInstance* node, CMyImageList* image,
                           CSkinStyleImpl* textStyle, int32_t horizontalAlignment, int margin, int32_t styleFlags,
                           CMyImageList* favouriteImage, const char* tooltipTitle, const char* tooltipText);
    CPresetBrowserDropdown(const CPresetBrowserDropdown& other);

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new CPresetBrowserDropdown(*this); }
    void draw(VSTGUI::CDrawContext* context) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    bool onWheel(const VSTGUI::CPoint&, const VSTGUI::CMouseWheelAxis&, const float&,
                 const VSTGUI::CButtonState&) override
    {
        return false;
    }
    bool onDrop(VSTGUI::IDataPackage* drag, const VSTGUI::CPoint& where) override;
    void onDragEnter(VSTGUI::IDataPackage* drag, const VSTGUI::CPoint& where) override;
    void onDragLeave(VSTGUI::IDataPackage* drag, const VSTGUI::CPoint& where) override;
    void BuildMenu() override;
    // A loaded preset (the editor's "preset loaded" message) becomes the current one.
    VSTGUI::CMessageResult notify(VSTGUI::CBaseObject* sender, VSTGUI::IdStringPtr message) override;

    void SetCurrentPreset(SPresetInfo* preset);
    SPresetInfo* GetCurrentPreset() const { return m_currentPreset; }
    void SetPresetList(const std::vector<SPresetInfo*>& list) { m_presetList = list; }
    const std::vector<SPresetInfo*>& GetPresetList() const { return m_presetList; }
    const char* GetLabel() const { return m_label; }
    const VSTGUI::CRect& GetStarRect() const { return m_starRect; }
    bool IsDragAccepted() const { return m_dragAccepted; }
    const char* GetDraggedPath() const { return m_draggedPath.c_str(); }
    // Runs a chosen entry (the menu hook and tests reach it through the pop-up).
    void RunMenuTag(int32_t tag);

private:
    CPresetManager* Presets() const;
    void Layout();

    SPresetInfo* m_currentPreset = nullptr;
    char m_label[64] = {};
    CMyImageList* m_favouriteImage = nullptr;
    VSTGUI::CRect m_starRect, m_textRect;
    std::vector<SPresetInfo*> m_presetList;
    // The recent list the shown menu was built from, newest first.
    std::vector<SPresetInfo*> m_menuRecent;
    bool m_dragAccepted = false;
    // Entered with no files yet (X11 hands them over only with the drop): the drop decides.
    bool m_dragDeferred = false;
    std::string m_draggedPath;
};
