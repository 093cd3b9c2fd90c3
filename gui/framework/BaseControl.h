// The base of every control and display that shows or edits parameters of the preset tree. A
// bound control carries the control tag of its parameter, joins that tag's control group in the
// editor of the parameter's node, takes range, default and value from the parameter, and reports
// user edits to its listener (the editor), which writes the parameter and records undo.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "gui/framework/BaseView.h"
#include "gui/framework/ControlGroup.h"

class CChunkInstance;
class CComplexMidiSynthPreset;
class CParameter;
class CParameterValueList;

// What a control passes to its click and value-changed callbacks.
struct SControlEvent
{
    enum EKind : int32_t
    {
        kClick = 0,
        kValueChanged = 2,
    };
    int32_t kind = kClick;
    CBaseControl* control = nullptr;
    void* context = nullptr;
    void* data = nullptr;
    int32_t buttons = 0;
    float where[2] = {0.0f, 0.0f};
};

// The control tag of a parameter: the hash of its key path from the root (node path cut to 15
// characters, ".", id); -1 without a parameter.
int32_t ControlTagOf(const CParameter* parameter);

class CBaseControl : public CBaseView
{
public:
    // State flag bits set by the views that use them.
    enum EStateFlag : int32_t
    {
        kStateShownPage = 1,
        kStateDragHighlight = 2,
        kStateDropTarget = 4,
    };

    // Single form: one parameter (or none).
    CBaseControl(const VSTGUI::CRect& rect, CBaseEditor* editor, CMyImageList* background, CParameter* parameter,
                 CComplexMidiSynthPreset* preset, CChunkInstance* node, const char* tooltipTitle,
                 const char* tooltipText, const char* name, bool showsMidi, int inset);
    // Array form: several parameters, entries may be null; none is selected at first.
    CBaseControl(const VSTGUI::CRect& rect, CBaseEditor* editor, CMyImageList* background, CParameter** parameters,
                 int count, CComplexMidiSynthPreset* preset, CChunkInstance* node, const char* tooltipTitle,
                 const char* tooltipText, const char* name, bool showsMidi, int inset);
    CBaseControl(const CBaseControl& other);
    ~CBaseControl() override;

    // CView / CControl
    void beforeDelete() override;
    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new CBaseControl(*this); }
    void draw(VSTGUI::CDrawContext* context) override;
    void onMessage(VSTGUI::UTF8StringPtr message) override;
    void setViewSize(const VSTGUI::CRect& rect, bool invalid = true) override;
    void setValue(float value) override;
    void beginEdit() override;
    void endEdit() override;
    bool GetResourceKey(char* out, int max) const override;
    void GetTooltip(char* title, char* text, int max) const override;
    // The second line of the tooltip when no resource string describes the control: the
    // parameter's value as text.
    virtual void GetTooltipValueText(char* out, int max) const;

    virtual void Init();
    virtual bool IsUndoable() const;
    virtual void RefreshAfterEdit() { invalid(); }
    virtual void Refresh() { invalid(); }
    virtual int FindParameterIndexByTag(int32_t tag) const;
    virtual void SelectParameter(int index);
    virtual int AddParameter(CParameter* parameter);
    virtual int InsertParameters(CParameter** parameters, int count, int position);
    virtual int RemoveParameterAt(int index);
    virtual int RemoveParameter(CParameter* parameter);
    virtual int RemoveParameters(int first, int last);
    virtual void SelectParameterByTag(int32_t tag);
    virtual void SetText(const char* text);
    virtual const char* GetText() const { return nullptr; }
    virtual void GetParameterText(char* out, int max) const;
    virtual void SetValueLabel(const char* text);
    virtual bool ListensToLayer(int layer) const;
    virtual void StartMidiUpdates();
    virtual void StopMidiUpdates();
    virtual bool OnMidiEvent(int type, int channel, int key, int velocity, int layer, int eventValue, int stepValue,
                             double time);
    virtual void SetChunkInstance(CChunkInstance* node);
    CChunkInstance* GetChunkInstance() const { return m_node; }
    virtual void Detach(int32_t tag = 0);
    virtual void Attach();
    // The control group of the tag is deleted while the control is still in it.
    virtual void OnGroupRemoved(int32_t tag);
    virtual void OnChunkInstanceChanged() { invalid(); }
    virtual void OnContentRectChanged(const VSTGUI::CRect&) {}

    bool NotifyValueChanged();
    void NotifyClick(int32_t buttons, void* data);
    void NotifyClick(int32_t buttons, void* data, const VSTGUI::CPoint& where);
    void SetClickCallback(void* context, ControlCallback function);
    void SetValueChangedCallback(void* context, ControlCallback function);

    // Popup placement beside the control, in frame coordinates. Sides: 1 left, 2 above, 3 right,
    // 4 below.
    VSTGUI::CRect GetPopupRect(const VSTGUI::CPoint& size, float gap, int side) const;
    int FindPopupPlacement(VSTGUI::CRect& outRect, VSTGUI::CPoint& outPoint, const VSTGUI::CPoint& size, float gap,
                           int horizontalSide, int verticalSide) const;

    CParameter* GetParameter() const { return m_current; }
    CParameter* GetParameterAt(int index) const;
    int GetParameterCount() const { return m_count; }
    int GetCurrentIndex() const { return m_currentIndex; }
    int32_t GetTagAt(int index) const;
    int FindParameterIndex(const CParameter* parameter) const;
    CComplexMidiSynthPreset* GetPreset() const { return m_preset; }
    bool ShowsMidi() const { return m_showsMidi; }
    bool IsInitialised() const { return m_initialised; }
    bool IsBound() const { return m_bound; }
    int32_t GetStateFlags() const { return m_stateFlags; }
    void SetStateFlags(int32_t flags);
    const char* GetValueLabel() const { return m_valueLabel; }
    const char* GetControlText() const { return m_text; }
    const VSTGUI::CRect& GetContentRect() const { return m_contentRect; }
    CParameterValueList* GetValueList() const { return m_valueList; }
    void SetOwnsValueList(bool owns) { m_ownsValueList = owns; }
    int GetLayerIndex() const { return m_layerIndex; }
    int GetLastNote() const { return m_lastNote; }
    int GetLastVelocity() const { return m_lastVelocity; }
    int GetLastStep() const { return m_lastStep; }

protected:
    // A button's tooltip says what the button does, never a bare number: the value's name when
    // its parameter has a list, else the skin's own text, else the on/off state of a toggle
    // (onState 0 or 1; -1 for a button without one).
    bool ValueTextIsAWord() const;
    void GetButtonTooltipValueText(char* out, int max, int onState) const;

    struct SEntry
    {
        CParameter* parameter = nullptr;
        int32_t tag = -1;
        float value = -1.0f;
        bool hasText = false;
        std::array<char, 64> text{};
        // The editor whose group the entry joined; null when none (or the group went).
        CBaseEditor* groupEditor = nullptr;
    };

    bool IsArrayForm() const { return m_arrayForm; }
    void FillEntry(SEntry& entry, CParameter* parameter);
    // Range, default and value of the current parameter (continuous test by the given type).
    void LoadRangeAndValue(CParameter* parameter, int typeForRange);
    void LoadEntryValue(int index);
    void JoinGroup(SEntry& entry, const char* keyPath);
    void LeaveGroup(SEntry& entry);
    void Redraw();
    // The control holds a reference on the node of every parameter it points at (and on its own
    // node), so that a load, a program change or a layer removal that takes those nodes out of
    // the tree never leaves it pointing at freed ones; called wherever the pointers change.
    void HoldBoundNodes();
    // The nodes to hold; subclasses with parameter pointers of their own add those parameters' nodes.
    virtual void CollectBoundNodes(std::vector<CChunkInstance*>& out) const;

    int32_t m_stateFlags = 0;
    CChunkInstance* m_node = nullptr;
    CParameterValueList* m_valueList = nullptr;
    VSTGUI::CRect m_contentRect;
    int m_inset = 0;
    char m_valueLabel[16] = {};
    bool m_inEdit = false;
    bool m_ownsValueList = false;
    bool m_showsMidi = false;
    bool m_initialised = false;
    bool m_bound = false;
    bool m_arrayForm = false;
    int m_layerIndex = 0;
    int16_t m_lastStep = -1;
    int16_t m_lastNote = -1;
    int16_t m_lastVelocity = -1;
    std::vector<SEntry> m_entries;
    char m_text[64] = {};
    CParameter* m_current = nullptr;
    int m_count = 1;
    int m_currentIndex = 0;
    CComplexMidiSynthPreset* m_preset = nullptr;
    void* m_clickContext = nullptr;
    ControlCallback m_clickCallback = nullptr;
    void* m_changedContext = nullptr;
    ControlCallback m_changedCallback = nullptr;

private:
    std::vector<CChunkInstance*> m_heldNodes;
};
