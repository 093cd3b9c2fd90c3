// Editors that the editor factory makes for some chunk types: each ties parameters of its node
// together, offers a GUI service or drives a dialog.
#pragma once
#include <memory>
#include <cstdint>
#include <vector>

#include "gui/framework/BaseEditor.h"

class IListBox;
struct SControlEvent;

// Snaps a time value (0..1) to the last 1/127 step of its cell in the step grid g (1..5: 4, 8,
// 16, 32 or 64 steps); any other g leaves the value.
float SnapToStepGrid(float value, int g);

// Where the about dialog sends its news links: the maker's site address and the referrer text.
void SetNewsPageSettings(const char* siteAddress, const char* referrer);

class CADSREnvelopeEditor : public CBaseEditor
{
public:
    CADSREnvelopeEditor(CBaseEditor* parent, CChunkInstance* node) : CBaseEditor(parent, node) {}
    bool ValidateValue(int index, float& value) override;
};

class CLFOEditor : public CBaseEditor
{
public:
    CLFOEditor(CBaseEditor* parent, CChunkInstance* node) : CBaseEditor(parent, node) {}
    void valueChanged(VSTGUI::CControl* control) override;
};

class CFilterEditor : public CBaseEditor
{
public:
    CFilterEditor(CBaseEditor* parent, CChunkInstance* node) : CBaseEditor(parent, node) {}
    void valueChanged(VSTGUI::CControl* control) override;
};

// The arpeggiator and the sequencer hand their step count to every pattern.
class CArpeggiatorEditor : public CBaseEditor
{
public:
    CArpeggiatorEditor(CBaseEditor* parent, CChunkInstance* node) : CBaseEditor(parent, node) {}
    void valueChanged(VSTGUI::CControl* control) override;
};

class CSequencerEditor : public CBaseEditor
{
public:
    CSequencerEditor(CBaseEditor* parent, CChunkInstance* node) : CBaseEditor(parent, node) {}
    void valueChanged(VSTGUI::CControl* control) override;
};

// Highlights the targets of one modulation source in its layer with value labels.
class CLayerEditor : public CBaseEditor
{
public:
    static constexpr int kMaxTargets = 256;

    CLayerEditor(CBaseEditor* parent, CChunkInstance* node);
    void ShowModulationSource(const char* name);
    const char* GetSelectedModulationSource() const { return m_highlightedSource; }
    int GetTargetCount() const { return int(m_targets.size()); }
    // Forgets the highlight without touching any control.
    void ClearHighlight();

private:
    char m_highlightedSource[16] = {};
    // Targets are remembered by their key-path hash, so a target whose module has gone since is
    // simply not found when the labels are cleared.
    std::vector<uint32_t> m_targets;
    std::vector<int32_t> m_entries;
};

struct SProductRefresh;

class CAboutDialogEditor : public CBaseEditor
{
public:
    CAboutDialogEditor(CBaseEditor* parent, CChunkInstance* node) : CBaseEditor(parent, node) {}
    using CBaseEditor::Open;
    // Opened by the editor root when it shows the about dialog.
    void Open(CMasterEditor* root);
    void LookUpControls() override;
    void SetCallbacks() override;
    bool WasProductDataRefreshed() const { return m_refreshed; }
    // The products file's download that the opening queued, while it runs (null: none).
    const std::shared_ptr<SProductRefresh>& GetProductRefresh() const { return m_refresh; }
    // The editor root's idle pass: once the download has ended, the news of the new file show.
    void PollProductRefresh();
    void FillNewsList();
    void ShowSelectedNews();
    void OpenSelectedNews();
    // The address OpenSelectedNews opens for a news id; empty when the settings give no page.
    static bool BuildNewsAddress(int newsId, char* out, int size);

private:
    IListBox* m_newsList = nullptr;
    CMasterEditor* m_root = nullptr;
    bool m_refreshed = false;
    std::shared_ptr<SProductRefresh> m_refresh;
};
