// A multi view with one page per insert slot of an effect rack, each built from the template of
// the effect type in that slot; the pages follow the rack as effects come, go and swap slots.
#pragma once
#include "gui/framework/MultiView.h"

class CComplexMidiSynthPreset;

class CFXMultiView : public CMultiView
{
public:
    static constexpr int32_t kEffectTypes = 16;
    static constexpr int32_t kSlots = 6;

    CFXMultiView(const VSTGUI::CRect& size, VSTGUI::CFrame* frame, CBaseEditor* editor, CChunkInstance* rack,
                 bool hiRes, int32_t anchors, int32_t horizontalScaling, int32_t verticalScaling, const char* name,
                 CViewTemplate* const* templates, int32_t templateCount, CComplexMidiSynthPreset* preset);
    ~CFXMultiView() override;

    virtual void BuildPages();
    // Unregisters from the rack's editor and lets go of every page.
    void RemoveAllViews() override;

    CBaseEditor* GetListeningEditor() const { return m_listeningEditor; }

    void beforeDelete() override;
    void ReplaceChunkInstance(CChunkInstance* oldChunk, CChunkInstance* newChunk) override;

    // Structure events of the rack.
    void OnChildAdded(CChunkInstance* child);
    void OnChildRemoved(CChunkInstance* child);
    void OnNotify(int32_t a, int32_t b);

private:
    class CListener : public CChunkListener
    {
    public:
        CListener(CFXMultiView* owner, CChunkInstance* rack) : CChunkListener(rack, true, false), m_owner(owner) {}
        void OnChildAdded(CChunkInstance* child) override { m_owner->OnChildAdded(child); }
        void OnChildRemoved(CChunkInstance* child) override { m_owner->OnChildRemoved(child); }
        void OnNotify(int32_t a, int32_t b) override { m_owner->OnNotify(a, b); }

    private:
        CFXMultiView* m_owner;
    };

    // The page for an effect type (out-of-range types and types without a template get the
    // empty slot's), built for the node with the editor; one reference for the caller.
    VSTGUI::CView* BuildPage(int32_t effectType, CChunkInstance* node, CBaseEditor* editor);
    int32_t SlotType(int32_t slot) const;
    // Puts a new page into a slot's record, on show at once when the slot is shown.
    void ReplaceSlotPage(int32_t slot, VSTGUI::CView* page);

    CListener m_listener;
    int32_t m_templateCount;
    CViewTemplate* m_templates[kEffectTypes] {};
    CComplexMidiSynthPreset* m_preset;
    CBaseEditor* m_listeningEditor {nullptr};
};
