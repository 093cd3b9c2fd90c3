// How the collection containers look: a module strip too narrow for its panels, with its bar,
// add, delete and view buttons and the miniature scrollbar, and a paged list of layers scrolled to
// its second page, at 100 % and 200 %.
#include "gui/framework/CollectionContainer.h"
#include "gui/framework/PagedCollectionView.h"
#include "gui/framework/tests/ContainerTestSupport.h"

#include "presettree/ModulationSource.h"
#include "presettree/ParameterKinds.h"

using namespace VSTGUI;
using namespace containertest;

namespace
{
// Pins the look of two collection views by drawing them off screen and comparing the bitmap with a
// stored image. SetUp grows the tree, rebuilds the editor over it and registers panel templates by
// node type and size mode. Render then builds fresh views over that same tree for each scale.
// Nodes have to be added before the editor is rebuilt, and the templates and styles live in the
// fixture because the views are given pointers to them.
class CollectionGoldenTest : public EditorTreeTest
{
protected:
    void SetUp() override
    {
        EditorTreeTest::SetUp();
        // A missing sources node and a node of another class both end as null here, so the one
        // assert below covers both cases.
        sources = dynamic_cast<CCollectionChunkInstance*>(static_cast<CChunkInstance*>(Layer(0)->GetSources()));
        ASSERT_NE(nullptr, sources);
        const char* sourceNames[] = {"Vibrato", "Wobble", "Pluck"};
        int n = 0;
        for (int type : {CT_LFO, CT_LFO, CT_ADSR_ENVELOPE})
        {
            CChunkInstance* node = sources->AddNewItem(type, -1, false, true);
            ASSERT_NE(nullptr, node);
            Name(node, sourceNames[n++]);
            // The LFOs at their Narrow size, the envelope at its Default one.
            if (type == CT_LFO && node->GetInterfaceParameter())
                node->GetInterfaceParameter()->SetValue(float(CBaseCollectionContainer::kNarrow), false, false);
        }
        // The assert leaves SetUp when no layer comes back, so a refused add cannot keep this loop
        // running forever.
        while (root->GetLayers()->GetChildCount() < 5)
            ASSERT_NE(nullptr, root->GetLayers()->AddNewItem(CT_LAYER, -1, false, true));
        const char* layerNames[] = {"Bass", "Pad", "Lead", "Keys", "Strings"};
        for (int i = 0; i < 5; ++i)
            Name(root->GetLayers()->GetChild(i), layerNames[i]);
        // The editor tree is built again over the grown tree.
        editor->SetChunk(nullptr);
        editor->SetChunk(root);
        // The sizes set above find their match here: Narrow for the LFOs is 80 wide, Default for
        // the envelope is 140.
        AddTemplate(CT_LFO, CBaseCollectionContainer::kNarrow, 80.f);
        AddTemplate(CT_LFO, CBaseCollectionContainer::kDefault, 140.f);
        AddTemplate(CT_ADSR_ENVELOPE, CBaseCollectionContainer::kDefault, 140.f);
    }
    static void Name(CChunkInstance* node, const char* name)
    {
        if (auto* text = dynamic_cast<CStringParameter*>(node->GetNameParameter()))
            text->SetValueFromText(name, false);
    }
    // One call appends to all four vectors, so index i describes the same template in each. The
    // raw pointer stays good when templates grows, since moving a unique_ptr leaves the object
    // where it is.
    void AddTemplate(int32_t type, int32_t mode, float width)
    {
        templates.push_back(std::make_unique<CTestTemplate>(width, 90.f, &panelStyle));
        pointers.push_back(templates.back().get());
        chunkTypes.push_back(type);
        modes.push_back(mode);
    }

    void Render(double scale, const std::string& golden)
    {
        const bool hiRes = scale > 1.0;
        OffscreenFrame f(CRect(0, 0, 440, 300), scale);
        CMyImageList* images[5] = {add.list, del.list, view.list, nullptr, nullptr};
        auto* strip = new CBaseCollectionContainer(CRect(8, 8, 432, 138), f.frame, editor.get(), sources, hiRes, 0, 0, 0,
                                                   static_cast<int32_t>(pointers.size()), pointers.data(),
                                                   chunkTypes.data(), modes.data(), images, &stripStyle, &scrollStyle, 0,
                                                   16, 0, 2, -1);
        strip->Init();
        f.frame->addView(strip);

        // The 190 and 40 repeat the size of layerTemplate, so change them together.
        auto* paged = new CCollectionViewContainer(CRect(8, 148, 232, 292), f.frame, nullptr, nullptr, root->GetLayers(),
                                                   editor.get(), &layerTemplate, nullptr, 190, 40, 4, &scrollStyle, 14, 4,
                                                   0, 0, hiRes, 0, 0, 0);
        paged->setBackgroundColor(kPanel);
        f.frame->addView(paged);
        paged->ScrollTo(100);
        paged->UpdateScrollbar();
        // Checked before drawing, so a wrong scroll position is reported as a number and not just
        // as a picture that differs.
        ASSERT_EQ(2, paged->GetFirstVisible());

        f.platform->render(true);
        ExpectMatchesGolden(f.platform->getBitmap(), golden);
        // Comes after the comparison, so it cannot alter the picture, and while the frame and the
        // tree still exist.
        strip->beforeDelete();
    }

    CCollectionChunkInstance* sources = nullptr;
    // Declared ahead of the templates that point to it, so it is destroyed after them.
    CTestStyle panelStyle {kPanel, kFrameLine, kAccent, 1.f, 4.f};
    CTestStyle stripStyle {kBackground, kFrameLine, kAccent, 1.f, 0.f};
    CTestStyle scrollStyle {kRaised, kFrameLine, kAccent, 1.f, 3.f, 9.f};
    SImage add {'+'}, del {'-'}, view {'='};
    std::vector<std::unique_ptr<CTestTemplate>> templates;
    std::vector<CViewTemplate*> pointers;
    std::vector<int32_t> chunkTypes, modes;
    CTestTemplate layerTemplate {190.f, 40.f, &panelStyle};
};

TEST_F(CollectionGoldenTest, ModuleStripAndPagedLayersMatchGoldenImages)
{
    // An assert that fails inside Render returns from Render alone, so the second scale is still
    // drawn.
    Render(1.0, "collections");
    Render(2.0, "collections@2x");
}
}  // namespace
