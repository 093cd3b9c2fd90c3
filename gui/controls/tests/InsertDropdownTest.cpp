// The insert-effect dropdown on a layer's effect rack: the effect's name and bypass binding, the
// bypass click, the drag that swaps two slots after half a second, and slot types outside the
// effect list (preset data) that show nothing and bind no bypass.
#include "gui/controls/DropdownVariants.h"
#include "gui/controls/tests/ControlsTestSupport.h"
#include "modules/effects/EffectRackChunkInstance.h"
#include "presettree/ParameterKinds.h"

using namespace VSTGUI;
using containertest::OffscreenFrame;

namespace
{
class InsertDropdownTest : public controlstest::ControlsSkinTest
{
protected:
    void SetUp() override
    {
        ControlsSkinTest::SetUp();
        rack = dynamic_cast<CEffectRackChunkInstance*>(Layer(0)->GetEffectRack());
        ASSERT_NE(rack, nullptr);
    }
    // The slot gets its effect node; the editor tree is built again so that the node has an editor,
    // as the editor root's child-added callback gives it.
    void SetType(int slot, int type)
    {
        rack->GetSlot(slot)->SetIntValue(type * 128);
        editor->SetChunk(nullptr);
        editor->SetChunk(root);
    }
    std::vector<CInsertDropdown*> BuildSlots(OffscreenFrame& f, int count)
    {
        std::string body;
        for (int i = 0; i < count; ++i)
            body += "<CInsertDropdown controlId=\"" + IdOf(rack->GetSlot(i)) + "\" top=\"" + std::to_string(i * 24) +
                    "\" right=\"120\" bottom=\"" + std::to_string(i * 24 + 20) +
                    "\" offStyle=\"Off\" onStyle=\"On\"/>";
        LoadControls("<CTemplate name=\"T\"><CViewContainer right=\"400\" bottom=\"300\">" + body +
                     "</CViewContainer></CTemplate>");
        return All<CInsertDropdown>(BuildInto(f));
    }
    CEffectRackChunkInstance* rack = nullptr;
};

TEST_F(InsertDropdownTest, FilledSlotShowsItsEffectAndAClickTogglesTheBypass)
{
    SetType(0, 1);
    SetType(1, 0);
    OffscreenFrame f(CRect(0, 0, 400, 300));
    auto slots = BuildSlots(f, 2);
    ASSERT_EQ(slots.size(), 2u);
    CInsertDropdown* d = slots[0];
    EXPECT_EQ(d->GetSlot(), 0);
    EXPECT_EQ(d->GetInsertValue(), 1);
    EXPECT_STREQ(d->GetDisplayText(), "Distortion");
    CParameter* bypass = d->GetBypassParameter();
    ASSERT_NE(bypass, nullptr);
    const float before = bypass->GetScaledValue();
    f.platform->mouseDown(CPoint(10, 10));
    f.platform->mouseUp(CPoint(10, 10));
    EXPECT_NE(bypass->GetScaledValue(), before);
    f.platform->mouseDown(CPoint(10, 10));
    f.platform->mouseUp(CPoint(10, 10));
    EXPECT_FLOAT_EQ(bypass->GetScaledValue(), before);
    // The empty slot shows nothing and has no bypass.
    EXPECT_EQ(slots[1]->GetInsertValue(), 0);
    EXPECT_STREQ(slots[1]->GetDisplayText(), "");
    EXPECT_EQ(slots[1]->GetBypassParameter(), nullptr);
}

TEST_F(InsertDropdownTest, TypesOutsideTheEffectListShowNothingAndBindNoBypass)
{
    SetType(0, 1);
    OffscreenFrame f(CRect(0, 0, 400, 300));
    CInsertDropdown* d = BuildSlots(f, 1).at(0);
    ASSERT_NE(d->GetBypassParameter(), nullptr);
    for (int bad : {14, 15, 99, -3})
    {
        d->setValue(1.0f);
        d->setValue(float(bad));
        EXPECT_STREQ(d->GetDisplayText(), "") << bad;
        EXPECT_EQ(d->GetBypassParameter(), nullptr) << bad;
        f.platform->render(true);
    }
}

TEST_F(InsertDropdownTest, HeldForHalfASecondADragSwapsTwoSlots)
{
    SetType(0, 1);
    SetType(1, 7);
    OffscreenFrame f(CRect(0, 0, 400, 300));
    auto slots = BuildSlots(f, 2);
    ASSERT_EQ(slots.size(), 2u);
    CChunkInstance* first = rack->GetSlot(0)->GetEffectChunkInstance();
    CChunkInstance* second = rack->GetSlot(1)->GetEffectChunkInstance();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // A quick press and move is a click, not a drag.
    f.platform->setTicks(1000);
    f.platform->mouseDown(CPoint(10, 10));
    f.platform->setTicks(1400);
    f.platform->mouseMove(CPoint(10, 34), kLButton);
    EXPECT_FALSE(slots[0]->IsDragging());
    f.platform->mouseUp(CPoint(10, 34));
    EXPECT_EQ(rack->GetSlot(0)->GetEffectChunkInstance(), first);

    f.platform->setTicks(2000);
    f.platform->mouseDown(CPoint(10, 10));
    f.platform->setTicks(2501);
    f.platform->mouseMove(CPoint(10, 34), kLButton);
    EXPECT_TRUE(slots[0]->IsDragging());
    EXPECT_TRUE(slots[1]->GetStateFlags() & CBaseControl::kStateDropTarget);
    f.platform->mouseUp(CPoint(10, 34));
    EXPECT_FALSE(slots[1]->GetStateFlags() & CBaseControl::kStateDropTarget);
    EXPECT_EQ(rack->GetSlot(0)->GetEffectChunkInstance(), second);
    EXPECT_EQ(rack->GetSlot(1)->GetEffectChunkInstance(), first);
    EXPECT_EQ(f.frame->getCursor(), kCursorDefault);
}
}  // namespace
