// A layer's sound modules and its modulation sources as strips of panels, with header menus that
// add, duplicate and remove children (and, for sources, remove every unused one), category
// filtering by the layer's "scat" and "mcat", and for modules an optional "Routing" item in front.
#pragma once
#include <cstdint>

#include "gui/framework/CollectionContainer.h"
#include "gui/framework/ViewPointer.h"

class CComplexMidiSynthPreset;
class CMenuBuilder;

// What the two strips share: their menus, built and answered once.
class CLayerCollectionContainer : public CBaseCollectionContainer
{
public:
    using CBaseCollectionContainer::CBaseCollectionContainer;

    // The entry the delete menu offers for a child at an index (the layer's default content stays).
    virtual bool OffersRemoval(int index, const CChunkInstance* child) const = 0;
    virtual const std::vector<std::vector<int>>& MenuGroups() const = 0;
    virtual void AddNewEntries(CMenuBuilder& menu) const = 0;
    virtual int ChildLimit() const = 0;
    virtual const char* LogPrefix() const = 0;
    // Entries the delete menu offers before the children.
    virtual void AddDeleteHeader(CMenuBuilder&) const {}

    bool CanAdd() const override;
    bool CanDelete() const override { return GetItemCount() >= 2; }
    VSTGUI::CMouseEventResult OnAddButton() override;
    VSTGUI::CMouseEventResult OnDeleteButton() override;

    // Builds the menus without showing them (tests look at them).
    void BuildAddMenu(CMenuBuilder& menu) const;
    void BuildDeleteMenu(CMenuBuilder& menu) const;
    // Runs the command of a chosen tag of a menu.
    void Choose(const CMenuBuilder& menu, int32_t tag);

protected:
    // The strip's own answer to a chosen tag that the shared ones do not cover.
    virtual void ChooseOther(int32_t) {}
    VSTGUI::CRect MenuRect(int32_t button) const;
};

class CSynthModulesContainer : public CLayerCollectionContainer
{
public:
    static constexpr int kLimit = 16;
    CSynthModulesContainer(const VSTGUI::CRect& size, VSTGUI::CFrame* frame, CBaseEditor* editor,
                           CChunkInstance* collection, bool hiRes, int32_t anchors, int32_t horizontalScaling,
                           int32_t verticalScaling, int32_t templateCount, CViewTemplate* const* templates,
                           const int32_t* chunkTypes, const int32_t* modes, CMyImageList* const* buttonImages,
                           CSkinStyle* backgroundStyle, CSkinStyle* scrollbarStyle, int32_t scrollbarWidth,
                           int32_t scrollbarHeight, int32_t scrollbarPosition, int32_t spacing,
                           CViewTemplate* routingTemplate);
    ~CSynthModulesContainer() override;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return nullptr; }
    void onMessage(VSTGUI::UTF8StringPtr message) override;
    bool IsItemShown(int32_t chunkType) const override;
    void CreateItemViews() override;
    void DestroyItemViews() override;
    void LayoutItems() override;
    void OnParameterChanged(CParameter* parameter) override;

    bool OffersRemoval(int index, const CChunkInstance* child) const override;
    const std::vector<std::vector<int>>& MenuGroups() const override;
    void AddNewEntries(CMenuBuilder& menu) const override;
    int ChildLimit() const override { return kLimit; }
    const char* LogPrefix() const override { return "Synth modules collection "; }

    bool IsRoutingShown() const { return m_routingShown; }
    VSTGUI::CView* GetRoutingItem() const { return m_routingItem; }

private:
    void UpdateRoutingShown();
    CViewTemplate* m_routingTemplate;
    TViewPointer<VSTGUI::CView> m_routingItem;
    bool m_routingShown = false;
};

class CModulationSourcesContainer : public CLayerCollectionContainer
{
public:
    static constexpr int kLimit = 32;
    CModulationSourcesContainer(const VSTGUI::CRect& size, VSTGUI::CFrame* frame, CBaseEditor* editor,
                                CChunkInstance* collection, bool hiRes, int32_t anchors, int32_t horizontalScaling,
                                int32_t verticalScaling, int32_t templateCount, CViewTemplate* const* templates,
                                const int32_t* chunkTypes, const int32_t* modes, CMyImageList* const* buttonImages,
                                CSkinStyle* backgroundStyle, CSkinStyle* scrollbarStyle, int32_t scrollbarWidth,
                                int32_t scrollbarHeight, int32_t scrollbarPosition, int32_t spacing);

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return nullptr; }
    bool IsItemShown(int32_t chunkType) const override;

    bool OffersRemoval(int index, const CChunkInstance* child) const override;
    const std::vector<std::vector<int>>& MenuGroups() const override;
    void AddNewEntries(CMenuBuilder& menu) const override;
    int ChildLimit() const override { return kLimit; }
    const char* LogPrefix() const override { return "Modulation sources collection "; }
    void AddDeleteHeader(CMenuBuilder& menu) const override;

protected:
    void ChooseOther(int32_t tag) override;
};

void RegisterModuleContainerBuilders();
