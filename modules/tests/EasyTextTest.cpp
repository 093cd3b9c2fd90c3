#include <cstring>

#include "presettree/tests/TreeFixture.h"

using namespace treetest;

// A macro's text is the value its first routed target would take at the macro's position.
TEST_F(TreeTest, EasyMacroShowsItsFirstTargetsValue)
{
    CEasyParameter* macro = root->GetMacro(0);
    ASSERT_NE(nullptr, macro);
    CModulateableParameter* target = Mod("L1.M.ob1.ct");
    ASSERT_NE(nullptr, target);
    macro->SetIntValue(127);  // kParameterFullScale
    char own[64];
    macro->FormatValueText(macro->GetValue(), own, 63, 0);
    char text[64];
    macro->GetValueText(text, 63, 0);
    EXPECT_STREQ(own, text);  // no routing yet: its own value

    SRoutingValues routing;
    routing.source = (9 + 1) * 128;  // Easy 1
    routing.mode = 128;
    routing.depth = 12288;
    ASSERT_GE(root->AddModulation(target, routing, false, true), 0);
    const double h = (double(kParameterFullScale) - 8192.0) / 8192.0;
    double l = target->GetScaledValue() + (12288.0 - 8192.0) / 8192.0 * h;
    l = l < 0.0 ? 0.0 : (l > 1.0 ? 1.0 : l);
    char expected[64];
    target->FormatValueText(int32_t(l * double(kParameterFullScale)), expected, 63, 0);
    ASSERT_STRNE(own, expected) << "the fixture should tell the two texts apart";
    macro->GetValueText(text, 63, 0);
    EXPECT_STREQ(expected, text);
    macro->GetValueText(text, 63, 1);  // flag 1: the macro's own text
    EXPECT_STREQ(own, text);
}

// Copying a module keeps its settings in its description, with a note of routings to it.
TEST_F(TreeTest, CopyNodeFillsTheDescriptionBuffer)
{
    CChunkInstance* osc = root->FindChild("L1.M.ob1");
    ASSERT_NE(nullptr, osc);
    CParameterChunk* d = osc->GetParameterChunk();
    d->CopyNode(osc);
    EXPECT_TRUE(d->IsCopyBufferFilled());
    EXPECT_EQ(osc, d->GetCopySource());
    ASSERT_NE(nullptr, d->GetCopyBuffer());
    EXPECT_TRUE(d->GetCopyBuffer()->IsPartial());
    EXPECT_GE(d->GetCopyBuffer()->FindIndex("L1.M.ob1"), 0);

    SRoutingValues routing;
    routing.source = (9 + 1) * 128;
    routing.mode = 128;
    routing.depth = 12000;
    ASSERT_GE(root->AddModulation(Mod("L1.M.ob1.ct"), routing, false, true), 0);
    d->CopyNode(osc);
    EXPECT_TRUE(d->CopyIncludesModulations());
}
