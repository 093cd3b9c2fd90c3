// How the containers look: an effect strip with its bar, view button and miniature scrollbar, the
// insert-slot column and a dialog pointing at the knob that opened it, at 100 % and 200 %.
#include "gui/framework/DialogContainer.h"
#include "gui/framework/EffectContainers.h"
#include "gui/framework/tests/ContainerTestSupport.h"

#include "modules/effects/EffectRackChunkInstance.h"
#include "presettree/ParameterKinds.h"

#include <array>

using namespace VSTGUI;
using namespace containertest;

namespace
{
// Draws an effect strip, an insert-slot column and a dialog into one off-screen frame and compares
// the result with a stored image. SetUp fills the rack's slots first, because the size loop after
// it walks the effects the rack then holds, and finally builds the lookup tables. Render makes new
// views for each scale and reads the same rack and tables, so both images show the same scene.
class ContainerGoldenTest : public EditorTreeTest
{
protected:
    void SetUp() override
    {
        EditorTreeTest::SetUp();
        rack = dynamic_cast<CEffectRackChunkInstance*>(Layer(0)->GetEffectRack());
        ASSERT_NE(nullptr, rack);
        const int slotTypes[6] = {1, 7, 0, 8, 10, 0};  // distortion, echo, -, chorus, reverb, -
        // The factor leaves an empty slot at 0, while 1, 7, 8 and 10 become 128, 896, 1024 and
        // 1280.
        for (int slot = 0; slot < 6; ++slot)
            rack->GetSlot(slot)->SetIntValue(slotTypes[slot] * 128);
        // The strip shows its effects at their Narrow size.
        for (int i = 0; i < rack->GetChildCount(); ++i)
            if (CParameter* ui = rack->GetChild(i) ? rack->GetChild(i)->GetInterfaceParameter() : nullptr)
                ui->SetValue(float(CBaseCollectionContainer::kNarrow), false, false);
        const int types[12] = {CT_ECHO, CT_TREMOLO, CT_REVERB, CT_COMPRESSOR, CT_FILTER_BANK, CT_DISTORTION,
                               CT_LOFI, CT_EQ,      CT_ENSEMBLE, CT_PHASER,  CT_VOCODER,     CT_CHORUS};
        // Twelve types with three modes each give 36 entries, grouped by type: CT_REVERB, at index
        // 2, takes entries 6 to 8. Mode 1 is 150 wide and the other two are 200.
        for (int type : types)
            for (int mode = 1; mode <= 3; ++mode)
            {
                templates.push_back(std::make_unique<CTestTemplate>(mode == 1 ? 150.f : 200.f, 96.f, &panelStyle));
                pointers.push_back(templates.back().get());
                chunkTypes.push_back(type);
                modes.push_back(mode);
            }
        // Each entry gets its own non-null address, so the sixteen can be told apart. They are
        // markers only: no CSkinElement lives there and nothing may read through them.
        for (int i = 0; i < 16; ++i)
            elements[size_t(i)] = reinterpret_cast<const CSkinElement*>(&elementTags[size_t(i)]);
    }

    // The scene of the editor's effect page, in a frame of its own.
    void Render(double scale, const std::string& golden)
    {
        const bool hiRes = scale > 1.0;
        OffscreenFrame f(CRect(0, 0, 560, 328), scale);
        CMyImageList* images[5] = {nullptr, nullptr, viewImage.list, nullptr, nullptr};
        // No count goes along with the three template arrays, so they must hold as many entries as
        // the container reads.
        auto* strip = new CEffectModulesContainer(CRect(8, 8, 552, 148), f.frame, editor.get(), rack, hiRes, 0, 0, 0,
                                                  pointers.data(), chunkTypes.data(), modes.data(), images, &stripStyle,
                                                  &scrollStyle, 0, 16, 0, 4);
        strip->Init();
        f.frame->addView(strip);

        auto* column = new CInsertFXContainer(CRect(8, 156, 216, 320), f.frame, editor.get(), nullptr, nullptr, rack,
                                              &slotTemplate, elements.data(), 0, 0, hiRes, 0, 4, 4, 0, 0, 0);
        column->setBackgroundColor(kBackground);
        f.frame->addView(column);

        // Two views share this rectangle: the dial gives the knob its face, and this control is
        // the one the dialog is placed against. Move both together, or the dialog will point
        // beside the drawn knob.
        auto* knob = new CKindControl("CKnob", CRect(240, 220, 272, 252));
        auto* knobFace = new CTestDial(CRect(240, 220, 272, 252), 0.6f);
        f.frame->addView(knobFace);
        f.frame->addView(knob);

        const CColor content = kBackground;
        // The rectangle at the origin mainly sets the size, 232 by 136, since PlaceNextToControl
        // chooses the position later. Child views use coordinates relative to the dialog, so they
        // move along with it.
        auto* dialog = new CDialogViewContainer(CRect(0, 0, 232, 136), f.frame, editor.get(), nullptr, &dialogStyle,
                                                rack, hiRes, &content, 4, true, true, 20, "Effect Settings", true,
                                                &closeOn, &closeOff, nullptr, 0, 0, 0);
        dialog->addView(new CTestLabel(CRect(16, 40, 216, 56), "Room Size"));
        dialog->addView(new CTestDial(CRect(100, 64, 132, 96), 0.45f));
        // The room is on the right: from the knob's edge at 272 to the frame's at 560 there are
        // 288 for a width of 232. Below it, from 252 to 328, there are only 76 for a height of
        // 136.
        dialog->PlaceNextToControl(knob, 8, CDialogViewContainer::kSideRight, CDialogViewContainer::kSideBelow);
        f.frame->addView(dialog);

        f.platform->render(true);
        ExpectMatchesGolden(f.platform->getBitmap(), golden);
        strip->beforeDelete();
    }

    CEffectRackChunkInstance* rack = nullptr;
    CTestStyle panelStyle {kPanel, kFrameLine, kAccent, 1.f, 4.f};
    CTestStyle stripStyle {kBackground, kFrameLine, kAccent, 1.f, 0.f};
    CTestStyle scrollStyle {kPanel, kFrameLine, kAccent, 1.f, 3.f, 9.f};
    CTestStyle dialogStyle {kPanel, kAccent, kAccent, 1.f, 6.f, 12.f};
    CTestStyle closeOff {kRaised, kFrameLine, kText, 1.f, 3.f, 10.f};
    CTestStyle closeOn {kAccent, kFrameLine, kText, 1.f, 3.f, 10.f};
    SImage viewImage {'='};
    std::vector<std::unique_ptr<CTestTemplate>> templates;
    std::vector<CViewTemplate*> pointers;
    std::vector<int32_t> chunkTypes, modes;
    // Backing storage for the markers in elements; the addresses matter, the values stay zero.
    std::array<int, 16> elementTags {};
    std::array<const CSkinElement*, 16> elements {};
    CTestTemplate slotTemplate {200.f, 36.f, &panelStyle};
};

TEST_F(ContainerGoldenTest, EffectPageMatchesGoldenImages)
{
    Render(1.0, "containers");
    Render(2.0, "containers@2x");
}
}  // namespace
