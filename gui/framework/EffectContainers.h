// Two views of an effect rack: a strip of effect panels in slot order with the panel sizes of the
// module strips, and a column of fixed-size slot views, one per occupied slot.
#pragma once
#include "gui/framework/CollectionContainer.h"

// Its fixed answers leave no editing to the user here: nothing can be added or deleted through the
// container, and no index is filtered out. The class adds no data members, so newCopy relies
// wholly on the copying done by its bases.
class CEffectModulesContainer : public CBaseCollectionContainer
{
public:
    static constexpr int32_t kTemplates = 36;

    // The template, chunk type, mode and button image arrays arrive as bare pointers with no count
    // beside them, so the caller has to know the expected lengths.
    CEffectModulesContainer(const VSTGUI::CRect& size, VSTGUI::CFrame* frame, CBaseEditor* editor,
                            CChunkInstance* rack, bool hiRes, int32_t anchors, int32_t horizontalScaling,
                            int32_t verticalScaling, CViewTemplate* const* templates, const int32_t* templateChunkTypes,
                            const int32_t* templateModes, CMyImageList* const* buttonImages,
                            CSkinStyle* backgroundStyle, CSkinStyle* scrollbarStyle, int32_t scrollbarWidth,
                            int32_t scrollbarHeight, int32_t scrollbarPosition, int32_t spacing);

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new CEffectModulesContainer(*this); }
    bool CanAdd() const override { return false; }
    bool CanDelete() const override { return false; }
    bool IsItemShown(int32_t) const override { return true; }
    void LayoutItems() override;
    void OnNotify(int32_t a, int32_t b) override;
};

// The container is its own chunk listener, unlike CFXMultiView, which holds one as a member; child
// events therefore arrive directly at its overrides.
class CInsertFXContainer : public CBaseViewContainer, public CChunkListener
{
public:
    static constexpr int32_t kEffectTypes = 16;
    // Sizes m_slotViews and bounds GetSlotView, so valid slots run from 0 to 5.
    static constexpr int32_t kSlots = 6;

    CInsertFXContainer(const VSTGUI::CRect& size, VSTGUI::CFrame* frame, CBaseEditor* editor, CMyImageList* background,
                       CSkinStyle* backgroundStyle, CChunkInstance* rack, CViewTemplate* creator,
                       const CSkinElement* const* effectElements, int32_t totalWidth, int32_t totalHeight, bool hiRes,
                       int32_t fixedSlotHeight, int32_t spacing, int32_t effectsPerPage, int32_t anchors,
                       int32_t horizontalScaling, int32_t verticalScaling);
    // A memberwise copy would leave two containers pointing at the same slot views, because
    // m_slotViews holds raw pointers.
    CInsertFXContainer(const CInsertFXContainer& other);
    ~CInsertFXContainer() override;

    void BuildSlotView(int32_t slot);
    void LayoutSlots();
    // Looks the node up as a member of the rack; for a node that may already be out of its slot,
    // FindSlotOfView goes by the views instead.
    int32_t FindSlot(CChunkInstance* node) const;

    // Out-of-range slots give null instead of reading past the array: 5 is the last valid slot,
    // while -1 and 6 both give null. A valid slot may give null as well, so callers have to test
    // the result either way.
    VSTGUI::CView* GetSlotView(int32_t slot) const { return slot >= 0 && slot < kSlots ? m_slotViews[slot] : nullptr; }
    int32_t GetSlotWidth() const { return m_slotWidth; }
    int32_t GetSlotHeight() const { return m_slotHeight; }
    int32_t GetEffectsPerPage() const { return m_effectsPerPage; }

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new CInsertFXContainer(*this); }
    void SetChunkInstance(CChunkInstance* rack) override;
    void OnChildAdded(CChunkInstance* child) override;
    void OnChildRemoved(CChunkInstance* child) override;

private:
    void ReleaseSlotView(int32_t slot);
    // The slot whose view shows the node (the node may already have left its slot).
    int32_t FindSlotOfView(CChunkInstance* node) const;

    CViewTemplate* m_creator;
    const CSkinElement* m_effectElements[kEffectTypes] {};
    // All entries start null, which is how a slot without a view reads.
    VSTGUI::CView* m_slotViews[kSlots] {};
    int32_t m_slotWidth;
    int32_t m_slotHeight;
    int32_t m_spacing;
    int32_t m_effectsPerPage;
};
