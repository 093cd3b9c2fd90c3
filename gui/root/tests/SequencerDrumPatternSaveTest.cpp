// A sequencer module's "Save as drum pattern": the pattern the sequencer shows is the one written,
// and the file reads back as that pattern of every layer.
#include "gui/root/tests/CommandsTestSupport.h"

#include "foundation/Stream.h"
#include "gui/browser/ModulePresetMenu.h"
#include "gui/displays/StepPatternView.h"
#include "modules/modulators/DrumPattern.h"
#include "presettree/ContainerChunkInstance.h"
#include "presettree/LayerChunkInstance.h"
#include "testsupport/TestFolders.h"

#include <cstring>

using namespace roottest;

namespace
{
// Works on the first layer's sequencer and compares patterns by the raw bytes of their steps, so
// that a difference in any step of any part shows up.
class SequencerDrumPatternSaveTest : public CommandsEditorTest
{
protected:
    // Null when the layer has no sequencer or its child S is not a collection, which the test
    // asserts against before using it.
    CCollectionChunkInstance* Patterns() const
    {
        CChunkInstance* s = synth->GetRoot()->GetLayerNode(0)->GetSequencer();
        return s ? dynamic_cast<CCollectionChunkInstance*>(s->FindChild("S")) : nullptr;
    }
    static void SetStep(CChunkInstance* pattern, int step, float hit)
    {
        // The parameter key is built from the letter of the step and a t.
        const std::string key = std::string(1, steppattern::StepLetter(step)) + "t";
        pattern->FindParameter(key.c_str())->SetValue(hit, false, true);
    }
    // Joins the step blocks of the parts in order, so two patterns can be compared with a single
    // vector comparison.
    static std::vector<uint8_t> Steps(const CDrumPattern& pattern)
    {
        std::vector<uint8_t> out;
        for (int i = 0; i < pattern.GetPartCount(); ++i)
        {
            const auto* bytes = reinterpret_cast<const uint8_t*>(pattern.GetStepBlock(i));
            out.insert(out.end(), bytes, bytes + sizeof(SDrumPatternSteps));
        }
        return out;
    }
};

TEST_F(SequencerDrumPatternSaveTest, TheSequencersShownPatternIsTheOneSaved)
{
    OpenEditor();
    CChunkInstance* sequencer = synth->GetRoot()->GetLayerNode(0)->GetSequencer();
    ASSERT_NE(sequencer, nullptr);
    ASSERT_NE(Patterns(), nullptr);
    while (Patterns()->GetChildCount() < 3)
        Patterns()->AddNewItem(Patterns()->GetDefaultItemType(), -1, true, true);
    // The first pattern gets eight silent steps and the third gets hits on steps 1, 3, 5 and 7,
    // counted from zero, so the two cannot be mistaken for each other.
    for (int step = 0; step < 8; ++step)
    {
        SetStep(Patterns()->GetChild(0), step, 0.0f);
        SetStep(Patterns()->GetChild(2), step, step % 2 ? 1.0f : 0.0f);
    }
    // The sequencer shows its third pattern.
    CParameter* cs = sequencer->FindParameter("cs");
    ASSERT_NE(cs, nullptr);
    // Patterns count from zero, so 2 is the third one.
    cs->SetValue(steppattern::ControlValueOfInt(cs, 2), false, true);

    auto* d = new CPresetDropdown(CRect(200, 60, 250, 76), editor.get(), nullptr, synth->GetPreset(), sequencer,
                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 2,
                                  CPresetDropdown::kActionAll, CPresetDropdown::kActionNone,
                                  CPresetDropdown::kActionNone, "", "", "", "", "", "", nullptr, nullptr, nullptr);
    // The frame owns the view from here on, so the test does not delete it.
    editor->GetFrame()->addView(d);
    const fs::path file = testsupport::FreshTestFolder("drum-save") / "Shown.vldp";
    AnswerDialogsWith(file.string());
    d->RunMenuCommand(CPresetDropdown::kTagSaveDrumPattern);
    ASSERT_TRUE(fs::exists(file));
    CDrumPattern read;
    {
        CMyFileStream in(file.string().c_str(), kFileModeRead);
        ASSERT_TRUE(read.Read(&in));
    }
    CDrumPattern shown, first;
    shown.ReadFromLayers(synth->GetRoot(), 2);
    first.ReadFromLayers(synth->GetRoot(), 0);
    // If both patterns were equal, the last check would pass even when the wrong one had been
    // saved.
    ASSERT_NE(Steps(shown), Steps(first));
    EXPECT_EQ(Steps(read), Steps(shown));
}
}  // namespace
