// One page per child of a layer's module or modulation-source collection, each built from the
// skin template for the child's chunk type; the pages follow the collection's structure changes.
// The module and source views are the same view with their own template table and filter.
#pragma once
#include <cstdint>
#include <vector>

#include "gui/framework/ChunkListener.h"
#include "gui/framework/MultiView.h"

class CComplexMidiSynthPreset;
class CViewTemplate;

class CCollectionMultiView : public CMultiView, public CChunkListener
{
public:
    // Which children get a page: every one, or the module kinds of the generator or effect side.
    enum EFilter
    {
        kAllChildren = 0,
        kGenerators = 1,
        kEffects = 2,
    };
    struct SConfig
    {
        const char* className = "CSynthModulesMultiView";
        int filter = kAllChildren;
        // Pages added later go where their name sorts (sources) instead of after the accepted
        // children before them (modules).
        bool sortedInsert = false;
        std::vector<CViewTemplate*> templates;
        std::vector<int32_t> chunkTypes;
        CComplexMidiSynthPreset* preset = nullptr;
    };

    CCollectionMultiView(const VSTGUI::CRect& size, VSTGUI::CFrame* frame, CBaseEditor* editor, CChunkInstance* node,
                         bool hiRes, int32_t anchors, int32_t horizontalScaling, int32_t verticalScaling,
                         const char* name, const SConfig& config);
    ~CCollectionMultiView() override;
    CCollectionMultiView(const CCollectionMultiView&) = delete;
    CCollectionMultiView& operator=(const CCollectionMultiView&) = delete;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return nullptr; }
    void beforeDelete() override;
    void ReplaceChunkInstance(CChunkInstance* oldChunk, CChunkInstance* newChunk) override;
    void RemoveAllViews() override;
    virtual void BuildViews();

    void OnChildAdded(CChunkInstance* child) override;
    void OnChildRemoved(CChunkInstance* child) override;

    bool Accepts(const CChunkInstance* child) const;
    CChunkInstance* GetBoundNode() const { return m_bound; }

private:
    CViewTemplate* TemplateFor(int chunkType) const;
    VSTGUI::CView* MakePage(CChunkInstance* child);

    SConfig m_config;
    CChunkInstance* m_bound = nullptr;
};

void RegisterCollectionMultiViewBuilders();
