// The library's element builders: every name is entered and taken out again, and the spectral
// views' builders pick the twin of the dialog node they are built on.
#include "gui/editors/EditorBuilders.h"
#include "gui/editors/SpectralViews.h"

#include "gui/displays/tests/DisplaysTestSupport.h"
#include "gui/skins/ViewTemplate.h"

#include <string>

using namespace displaystest;

namespace
{
// Searches depth first and tests a node before its children, so with several matches the first in
// child order wins. Returns null for a null node or when nothing matches. The result still belongs
// to the tree.
CChunkInstance* FindNode(CChunkInstance* node, int type)
{
    if (!node)
        return nullptr;
    if (node->GetChunkType() == type)
        return node;
    // A node that is no container has no children to offer, which ends the recursion on that
    // branch.
    if (auto* c = dynamic_cast<CContainerChunkInstance*>(node))
        for (int i = 0; i < c->GetChildCount(); ++i)
            if (CChunkInstance* found = FindNode(c->GetChild(i), type))
                return found;
    return nullptr;
}

class EditorBuildersTest : public DisplaysTest
{
};
}  // namespace

TEST_F(EditorBuildersTest, EveryNameIsEnteredAndTakenOutAgain)
{
    int count = 0;
    const char* const* names = GetEditorBuilderNames(&count);
    ASSERT_GT(count, 0);
    RegisterEditorBuilders();
    for (int i = 0; i < count; ++i)
        EXPECT_NE(FindElementBuilder(names[i]), nullptr) << names[i];
    UnregisterEditorBuilders();
    // The same names are looked up a second time, so a builder that stays behind after
    // unregistering is reported by name.
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(FindElementBuilder(names[i]), nullptr) << names[i];
    // The loops above check only what the list itself names; this one fails if either spectral
    // view drops out of the list.
    for (const char* expected : {"CSpectralFilterEditorView", "CSpectrumEditorView"})
    {
        bool found = false;
        for (int i = 0; i < count; ++i)
            found = found || std::string(names[i]) == expected;
        EXPECT_TRUE(found) << expected;
    }
}

TEST_F(EditorBuildersTest, SpectralViewsAreTheTwinOfTheirDialog)
{
    RegisterEditorBuilders();
    const struct
    {
        // Each row pairs a dialog node with a requested element: own is the type name the built
        // view must answer to, and wavetable says whether it must be one of the two wavetable
        // types.
        int node;
        const char* element;
        const char* own;
        bool wavetable;
    } cases[] = {{CT_WAVEFORM_EDITOR, "CSpectralFilterEditorView", "CSpectralFilterEditorView", false},
                 {CT_WAVETABLE_EDITOR, "CSpectralFilterEditorView", "CWavetableSpectralFilterEditorView", true},
                 {CT_WAVEFORM_EDITOR, "CSpectrumEditorView", "CSpectrumEditorView", false},
                 {CT_WAVETABLE_EDITOR, "CSpectrumEditorView", "CWavetableSpectrumEditorView", true}};
    for (const auto& c : cases)
    {
        CChunkInstance* node = FindNode(RootNode(), c.node);
        ASSERT_NE(node, nullptr) << c.node;
        SElementRecord r;
        r.element = c.element;
        r.rect = CRect(0, 0, 100, 50);
        r.editor = fixture->editor.get();
        // Rows with the same element name use the same builder, so this node is what makes it pick
        // one twin or the other.
        r.Add("node", SSkinValue::kNode).pointer = node;
        const SElementBuilder* builder = FindElementBuilder(c.element);
        ASSERT_NE(builder, nullptr);
        CView* view = builder->build(r);
        ASSERT_NE(view, nullptr) << c.element;
        EXPECT_TRUE(view->isTypeOf(c.own)) << c.own;
        // A wavetable twin must also pass as the plain type, since skins ask for both by the one
        // element name.
        EXPECT_TRUE(view->isTypeOf(c.element));
        EXPECT_EQ(view->isTypeOf("CWavetableSpectralFilterEditorView") ||
                      view->isTypeOf("CWavetableSpectrumEditorView"),
                  c.wavetable);
        // Refresh changes nothing yet and must not fail.
        static_cast<CBaseControl*>(view)->Refresh();
        // The view was never added to a frame, so the test drops its own reference here.
        view->forget();
    }
    UnregisterEditorBuilders();
}
