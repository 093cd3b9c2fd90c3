// The regions map inside the sample editor dialog: it shows the dialog's current group, a drag is
// one entry of the dialog's own history and is heard where the region now lies, a played note
// selects its region when the dialog follows MIDI, and a drop reaches the dialog's import.
#include "gui/editors/SampleRegionsView.h"

#include "engine/MidiSynthPlugin.h"
#include "foundation/Lock.h"
#include "gui/editors/tests/SampleEditorDialogTestFixture.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/SynthModuleCollection.h"

using namespace sampleeditortest;

namespace
{
class SampleRegionsDialogTest : public SampleEditorDialogFixture
{
protected:
    // The frame takes over the view, so callers keep a borrowed pointer and must not delete it.
    // The view is made before the dialog is bound, which is why the tests call Refresh after Bind.
    CSampleRegionsView* MakeView()
    {
        std::vector<CParameter*> p;
        for (int i : {SE::kRegionsView, SE::kLowKey, SE::kHighKey, SE::kRootKey, SE::kLowVelocity, SE::kHighVelocity})
            p.push_back(node->GetParameter(i));
        auto* view = new CSampleRegionsView(VSTGUI::CRect(0, 0, 600, 316), dialog, p.data(), int(p.size()), Preset(),
                                            node, SSampleRegionsLook(), 24, nullptr, nullptr, nullptr);
        view->Init();
        view->setListener(dialog);
        frame.frame->addView(view);
        return view;
    }
    // Gives -1 for a region the view doesn't show. Callers pass the result straight to GetItem, so
    // the region must be in the shown group.
    int IndexOf(CSampleRegionsView* view, CSfzRegion* region) const
    {
        for (int i = 0; i < view->GetRegionCount(); ++i)
            if (view->GetRegion(i) == region)
                return i;
        return -1;
    }
    // Sends two gestures: a click that selects the region, then a press, move and release that
    // shift it by the given number of keys. With 50 keys across 600 pixels, 3 keys are 36 pixels.
    void Drag(CSampleRegionsView* view, CSfzRegion* region, int keys)
    {
        view->LayOut();
        const VSTGUI::CRect& r = view->GetItem(IndexOf(view, region)).rect;
        // Both points are worked out before the first mouse event, because the rectangle belongs
        // to the view and may change once the events arrive.
        VSTGUI::CPoint from(std::floor((r.left + r.right) / 2), std::floor((r.top + r.bottom) / 2));
        VSTGUI::CPoint to(from.x + keys * view->GetMapArea().getWidth() / view->GetVisibleKeyCount(), from.y);
        frame.platform->setTicks(1000);
        view->onMouseDown(from, Left());
        frame.platform->setTicks(1100);
        view->onMouseUp(from, VSTGUI::CButtonState(kLButton));
        // The long gap after the click keeps the second press a gesture of its own.
        frame.platform->setTicks(5000);
        view->onMouseDown(from, Left());
        view->onMouseMoved(to, Left());
        frame.platform->setTicks(6000);
        view->onMouseUp(to, VSTGUI::CButtonState(kLButton));
    }
    // The loudest sample of a note held a tenth of a second, rendered out after its release.
    float PeakOf(int note)
    {
        // The note is held for 70 blocks of 64 samples, 4480 in all, which is about a tenth of a
        // second at 44100 Hz.
        CMidiSynthPlugin* synth = fixture->synth.get();
        std::vector<float> l(64), r(64);
        SMidiEvent on {};
        on.status = 0x90;
        on.data1 = uint8_t(note);
        on.data2 = 110;
        float peak = 0.0f;
        for (int b = 0; b < 70; ++b)
        {
            // The note-on goes in with the first block only; later blocks get no events and just
            // render on.
            synth->ProcessBlock(b == 0 ? &on : nullptr, b == 0 ? 1 : 0, nullptr, nullptr, l.data(), r.data(), 64);
            for (int i = 0; i < 64; ++i)
                peak = std::max({peak, std::fabs(l[size_t(i)]), std::fabs(r[size_t(i)])});
        }
        SMidiEvent off = on;
        off.status = 0x80;
        off.data2 = 0;
        // These blocks don't count towards the peak. They let the release die away, so that the
        // next call doesn't hear this note.
        for (int b = 0; b < 400; ++b)
            synth->ProcessBlock(b == 0 ? &off : nullptr, b == 0 ? 1 : 0, nullptr, nullptr, l.data(), r.data(), 64);
        return peak;
    }
};
}  // namespace

// Only the oscillator the map is given to sounds: the layer's own one is muted by routing the
// new one alone to the output.
TEST_F(SampleRegionsDialogTest, ADragInTheDialogIsOneHistoryEntryAndSoundsWhereTheRegionLies)
{
    // The second region is there so that key 60 has a bound to test: a map of one region would
    // play it on every key, and key 63 could not be silent.
    const int index = AddLibraryMap("drag", "<region> sample=tone.wav lokey=60 hikey=60 pitch_keycenter=60\r\n"
                                            "<region> sample=tone.wav lokey=90 hikey=90 pitch_keycenter=90\r\n",
                                    {{"tone.wav", 44100}});
    PlayMap(index);
    {
        auto* modules = dynamic_cast<CSynthModuleCollectionChunkInstance*>(Collection(Layer(), CT_SYNTH_MODULES));
        ASSERT_NE(modules, nullptr);
        // The tree lock is held while the modules are rewired, and the enclosing block gives it
        // back before the view and the dialog are used.
        CLockScope scope(*RootNode()->GetTreeLock());
        CSynthModule* output = modules->GetOutputModule();
        ASSERT_NE(output, nullptr);
        // The output hears the map's oscillator alone.
        for (int port = 0; port < output->GetInputCount(); ++port)
            for (int i = 0; i < modules->GetChildCount(); ++i)
                modules->DisconnectModules(modules->GetModule(i), output, port, false, false);
        ASSERT_TRUE(modules->ConnectModules(GetSynthModule(osc), output, 0, true, false));
    }
    CSampleRegionsView* view = MakeView();
    ASSERT_TRUE(dialog->Bind(Wave()));
    ASSERT_NE(Edited(), nullptr);
    view->Refresh();
    ASSERT_EQ(view->GetShownGroup(), dialog->GetCurrentGroup());
    ASSERT_EQ(view->GetRegionCount(), 2);
    // The region is found by its low key, since its place in the group's order is not something to
    // rely on.
    CSfzRegion* region = nullptr;
    for (int i = 0; i < 2; ++i)
        if (view->GetRegion(i)->GetLoKey() == 60)
            region = view->GetRegion(i);
    ASSERT_NE(region, nullptr);
    // The block size matches the 64 samples that PeakOf renders at a time.
    fixture->synth->SetBlockSize(64, 32);
    fixture->synth->StartPlayback(false, false, true);
    // The state before the drag is checked first: without it, silence at 60 or sound at 63
    // afterwards would prove nothing.
    ASSERT_GT(PeakOf(60), 0.01f);
    ASSERT_LT(PeakOf(63), 1e-6f);

    // The count is compared with its earlier value, so entries made before the drag don't matter.
    const int before = HistoryCount();
    Drag(view, region, 3);
    EXPECT_EQ(region->GetLoKey(), 63);
    EXPECT_EQ(region->GetHiKey(), 63);
    EXPECT_EQ(region->GetPitchKeycenter(), 63);
    EXPECT_EQ(HistoryCount(), before + 1);
    EXPECT_EQ(dialog->GetCurrentObject(), region);
    // The test rebuilds no key map itself, so the drag alone must have changed what the synth
    // plays.
    EXPECT_LT(PeakOf(60), 1e-6f);
    EXPECT_GT(PeakOf(63), 0.01f);
    // The dialog's undo puts it back, and the map shows it there.
    ASSERT_TRUE(dialog->Undo());
    EXPECT_EQ(region->GetLoKey(), 60);
    // Items hold copies of the region's values, so the undone key shows up in them after a
    // refresh.
    view->Refresh();
    EXPECT_EQ(view->GetItem(IndexOf(view, region)).values[CSampleRegionsView::kLoKey], 60);
    EXPECT_GT(PeakOf(60), 0.01f);
    EXPECT_LT(PeakOf(63), 1e-6f);
}

TEST_F(SampleRegionsDialogTest, FollowingMidiSelectsThePlayedRegionAndDropsReachTheImport)
{
    PlayMap(AddStandardMap());
    CSampleRegionsView* view = MakeView();
    ASSERT_TRUE(dialog->Bind(Wave()));
    view->Refresh();
    ASSERT_EQ(view->GetRegionCount(), 3);
    // The dialog's own layer index is used for the events, as the view ignores notes of other
    // layers.
    const int layer = dialog->GetLayerIndex();
    EXPECT_TRUE(view->ListensToLayer(layer));
    EXPECT_FALSE(view->ListensToLayer(layer + 1));
    // Without "mi" a note lights its region only.
    CDynamicObject* current = dialog->GetCurrentObject();
    // The first argument is the upper half of the MIDI status byte: 9 is a note-on and 8 a
    // note-off. Here key 70 is played at velocity 100.
    view->OnMidiEvent(9, 0, 70, 100, layer, 0, 0, 0.0);
    EXPECT_EQ(dialog->GetCurrentObject(), current);
    view->OnMidiEvent(8, 0, 70, 0, layer, 0, 0, 0.0);
    // The first note has been released by now, so the next note-on starts afresh with following
    // switched on.
    node->GetParameter(SE::kFollowMidi)->SetValue(1.0f, false, true);
    view->OnMidiEvent(9, 0, 70, 100, layer, 0, 0, 0.0);
    // Key and velocity both decide which region sounds, so the expected one is looked up with the
    // same pair, 70 and 100.
    CSfzRegion* played = nullptr;
    for (int i = 0; i < view->GetRegionCount(); ++i)
        if (view->GetRegion(i)->Contains(70, 100))
            played = view->GetRegion(i);
    ASSERT_NE(played, nullptr);
    EXPECT_EQ(dialog->GetCurrentObject(), played);
    EXPECT_EQ(view->GetSelectedCount(), 1);
    EXPECT_TRUE(played->IsSelected());
    view->OnMidiEvent(8, 0, 70, 0, layer, 0, 0, 0.0);

    // A drop of samples starts the dialog's import batch with the drop's key.
    const fs::path folder = Folder("regions drop");
    WriteWav(folder / "Bell_C4.wav", 2000);
    WriteWav(folder / "Bell_G4.wav", 2000);
    VSTGUI::CDropSource drag(std::vector<std::string> {(folder / "Bell_C4.wav").string(),
                                                       (folder / "Bell_G4.wav").string()});
    // Two pixels into key 48 and just above the lower edge of the map, clear of the keyboard
    // strip.
    const VSTGUI::CPoint at(view->KeyX(48) + 2, view->GetMapArea().bottom - 4);
    view->onDragEnter(&drag, at);
    ASSERT_FALSE(view->GetPreviewItems().empty());
    // Counted before the drop, because the import adds to this same group.
    const int regions = Edited()->GetGroup(0)->GetRegionCount();
    EXPECT_FALSE(view->onDrop(&drag, at));
    // The import runs on after onDrop has returned, so the new regions can be counted only once it
    // has been waited for.
    ASSERT_TRUE(Await());
    EXPECT_EQ(Edited()->GetGroup(0)->GetRegionCount(), regions + 2);
}
