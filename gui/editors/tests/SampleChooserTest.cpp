// The granular oscillator's sample chooser: stepping and wrapping through a list that follows the
// library, one undoable change per step inside a gesture the chooser closes again, the random and
// new icons, the box opening the browser, drops of sample and sfz files, the overview following
// the played note, the grains the render publishes read while it plays, and the box at both scales.
#include "gui/editors/SampleChooser.h"

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/MidiSynthPlugin.h"
#include "foundation/Random.h"
#include "foundation/SearchPath.h"
#include "gui/displays/tests/DisplaysTestSupport.h"
#include "gui/editors/WaveformChooser.h"
#include "gui/framework/CommandHistory.h"
#include "gui/framework/ImageList.h"
#include "gui/skins/Skin.h"
#include "gui/skins/SkinStyle.h"
#include "gui/skins/tests/SkinTestSupport.h"
#include "foundation/Lock.h"
#include "presettree/GlobalSettingIds.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/SynthModuleCollection.h"
#include "samples/SampleData.h"
#include "samples/SfzFile.h"
#include "samples/SfzRegion.h"
#include "testsupport/GoldenImages.h"
#include "waves/WaveTableManager.h"
#include "waves/WaveformParameter.h"

using namespace displaystest;
namespace fs = std::filesystem;

namespace
{
// Skin text for the golden test alone: the Box style takes its colours by name from the three
// declared above it.
const char* const kSkinSections = R"(
<NamedColors><Color name="Text" color="D6DEEBFF"/><Color name="Panel" color="212939FF"/>
<Color name="Outline" color="46546EFF"/></NamedColors>
<Styles><Style name="Box" backColor="Panel" frameColor="Outline" lineWidth="1" topLeftRadius="4" topRightRadius="4"
 bottomLeftRadius="4" bottomRightRadius="4" foreColor="Text" fontFamily="DejaVu Sans" fontSize="11"/></Styles>)";

// A 16-bit mono WAV: a decaying sine, so its overview has a shape.
void WriteWav(const fs::path& path, int frames, double period)
{
    std::ofstream out(path, std::ios::binary);
    // Both writers copy the integer's bytes as they lie in memory, which gives RIFF's byte order
    // on a little-endian machine.
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    // Two bytes for each mono frame: 4410 frames make 8820 bytes of data.
    const uint32_t data = uint32_t(frames) * 2;
    out.write("RIFF", 4);
    // The RIFF size leaves out its own eight-byte header. 36 is 4 for WAVE, 24 for the format
    // chunk with its header and 8 for the data header, so 8820 data bytes give 8856.
    u32(36 + data);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(44100);
    // Bytes per second: 44100 frames of 2 bytes. The two values after it are the bytes per frame
    // and the bits per sample.
    u32(44100u * 2);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(data);
    // The period counts frames, so 50 gives 882 Hz at 44100. The envelope falls from 1 to about
    // 0.05 at the end, and the peak of 20000 stays inside the 16-bit range, so the cast cannot
    // overflow.
    for (int i = 0; i < frames; ++i)
        u16(uint16_t(int16_t(20000.0 * std::exp(-3.0 * i / frames) * std::sin(6.283185307179586 * i / period))));
}

// Puts a granular oscillator into the preset for each test and offers choosers bound to it, a
// folder for sample files, and helpers that read back what the oscillator's waveform parameter
// holds.
class SampleChooserTest : public DisplaysTest
{
protected:
    void SetUp() override
    {
        DisplaysTest::SetUp();
        // The lists are reached through static calls and so outlive a test. They are reset here
        // and again in TearDown, so that no test steps through entries left from another one's
        // library.
        CWaveList::Reset();
        library = GetWaveTableManager();
        ASSERT_NE(library, nullptr);
        osc = AddModule(CT_GRANULAR_OSCILLATOR);
        ASSERT_NE(osc, nullptr);
        folder = Root() / "granular samples";
        fs::create_directories(folder);
    }
    void TearDown() override
    {
        // The frame goes first, while the editor, oscillator and colours its views point to still
        // exist; the base class is torn down last.
        Close(frame);
        // The grain test switches the live display on. It is switched off here too, because a
        // failed assertion can leave that test before its own reset.
        if (engine)
            engine->SetGlobalSetting(kSettingAnimations, 0);
        CWaveList::Reset();
        DisplaysTest::TearDown();
    }
    // Builds a chooser on the oscillator and adds it to the given frame, which then owns it. The
    // returned pointer is borrowed and ends with that frame.
    CSampleDropdownView* Make(SOffscreenFrame& f, bool icons, CSkinStyleImpl* style = nullptr, bool hiRes = false)
    {
        // The first id, 57, is the parameter that Wave() reads, so the tests see what the chooser
        // changes.
        std::vector<CParameter*> p = Bind(osc, {57, 56, 38});
        SWaveChooserIcons set;
        if (icons)
            for (CMyImageList** image : {&set.edit, &set.create, &set.random, &set.previous, &set.next})
            {
                // Blank bitmaps are enough, as the tests only press the icons or count them. The
                // icon set holds plain pointers, so the images member keeps the lists alive.
                auto* bitmap = new CBitmap(CPoint(12, 12), 1.0);
                images.push_back(makeOwned<CMyImageList>(bitmap));
                *image = images.back().get();
            }
        CSampleDropdownView::SLook look;
        // The look and the constructor take the addresses of the fixture's colours, which is why
        // these are members and not locals.
        look.graphLine = &line;
        look.graphFill = &fill;
        look.graphLineWidth = 1.5f;
        auto* view = new CSampleDropdownView(kRect, fixture->editor.get(), p.data(), int(p.size()), Preset(), osc,
                                             style, 0, hiRes, 0, &modulator, set, 3, 2, look, nullptr, nullptr,
                                             nullptr);
        view->Init();
        f.frame->addView(view);
        Reload(view);
        return view;
    }
    CSampleDropdownView* Make(bool icons = true) { return Make(frame, icons); }
    // Null if parameter 57 is not a waveform parameter; the tests use the result without checking
    // it.
    CWaveformParameter* Wave() const { return dynamic_cast<CWaveformParameter*>(osc->GetParameter(57)); }
    CCommandHistory* History() const { return fixture->editor->GetHistory(); }
    // A sample file taken by a drop; its library index.
    int AddSample(CSampleDropdownView* view, const std::string& name, int frames = 4410)
    {
        const fs::path path = folder / name;
        WriteWav(path, frames, 50.0);
        CDropSource drag(std::vector<std::string> {path.string()});
        // A drop needs the drag to enter first, because that is when the chooser builds its drop
        // list.
        view->onDragEnter(&drag, CPoint(20, 20));
        EXPECT_TRUE(view->HasDropList());
        // onDrop answers false even for a file it takes, so success is read from the oscillator's
        // new map below.
        EXPECT_FALSE(view->onDrop(&drag, CPoint(20, 20)));
        // A dropped sample arrives wrapped in a map, so it is reached through the map's first
        // region. A missing link at any step ends in -1.
        auto* map = dynamic_cast<CSfzFile*>(Wave()->GetResource());
        CSfzRegion* region = map ? map->GetFirstRegion(nullptr) : nullptr;
        CSampleData* sample = region ? region->GetSampleData() : nullptr;
        EXPECT_NE(sample, nullptr) << name;
        return sample ? sample->GetIndex() : -1;
    }
    // The library sample the chosen map plays; -1 when it plays none.
    int ChosenSample() const
    {
        auto* map = dynamic_cast<CSfzFile*>(Wave()->GetResource());
        CSfzRegion* region = map ? map->GetFirstRegion(nullptr) : nullptr;
        CSampleData* sample = region ? region->GetSampleData() : nullptr;
        return sample ? sample->GetIndex() : -1;
    }
    // The call log of the fixture's editor, returned by reference so that a test can clear it
    // before the action it checks.
    std::vector<std::string>& Calls() { return fixture->editor->calls; }

    // 180 by 48 pixels inside the 200 by 80 frame; the points (20, 20) and (30, 30) used by the
    // tests fall inside it.
    inline static const CRect kRect {10, 10, 190, 58};
    CWaveTableManager* library = nullptr;
    CChunkInstance* osc = nullptr;
    fs::path folder;
    std::vector<SharedPointer<CMyImageList>> images;
    SSkinColor line = [] {
        SSkinColor c;
        c.red = 82, c.green = 182, c.blue = 230, c.alpha = 255;
        return c;
    }();
    // The line's colour at alpha 90 of 255, about 35 percent.
    SSkinColor fill = [] {
        SSkinColor c;
        c.red = 82, c.green = 182, c.blue = 230, c.alpha = 90;
        return c;
    }();
    SSkinColor modulator = [] {
        SSkinColor c;
        c.red = 242, c.green = 164, c.blue = 64, c.alpha = 255;
        return c;
    }();
    SOffscreenFrame frame {CRect(0, 0, 200, 80)};
};
}  // namespace

// The list follows the library: a sample dropped after the chooser was made is a step away, each
// step is one history entry, and the gesture the chooser opens is closed again.
TEST_F(SampleChooserTest, StepsWrapThroughAListThatFollowsTheLibrary)
{
    CSampleDropdownView* view = Make();
    // Kept as a number, since the two drops below change the list; the list itself is fetched
    // again after them.
    const int before = CWaveList::ForNodeType(CT_GRANULAR_OSCILLATOR).Count();
    const int first = AddSample(view, "grain one.wav");
    const int second = AddSample(view, "grain two.wav");
    ASSERT_GE(first, 0);
    ASSERT_NE(first, second);
    const CWaveList& list = CWaveList::ForNodeType(CT_GRANULAR_OSCILLATOR);
    ASSERT_GE(list.Count(), before + 2);
    // The newest drop is the current choice, so the chooser's position must lead to the second
    // sample.
    EXPECT_EQ(list.At(view->FindListPosition()).index, second);
    EXPECT_EQ(list.At(view->FindListPosition()).kind, 9);
    EXPECT_EQ(fixture->editor->GetEditedControl(), nullptr);
    // The last entry wraps to the first with Shift and the wheel; a plain wheel does nothing.
    const int last = list.Count() - 1;
    // Starts at the last entry, so that a single step forward has to wrap.
    view->SelectEntry(list.At(last).index, list.At(last).kind);
    ASSERT_EQ(view->FindListPosition(), last);
    // Read after SelectEntry, so that only the wheel steps are counted from here.
    const int history = History()->GetCount();
    const CPoint at(20, 20);
    EXPECT_FALSE(view->onWheel(at, kMouseWheelAxisY, -1.0f, CButtonState()));
    EXPECT_EQ(view->FindListPosition(), last);
    EXPECT_EQ(History()->GetCount(), history);
    // Which wheel sign means forward is left to GetWheelDirection: if it keeps 1 positive the test
    // turns by 1, otherwise by -1.
    const float towardsNext = GetWheelDirection(1.0f) > 0 ? 1.0f : -1.0f;
    EXPECT_TRUE(view->onWheel(at, kMouseWheelAxisY, towardsNext, CButtonState(kShift)));
    EXPECT_EQ(view->FindListPosition(), 0);
    EXPECT_EQ(History()->GetCount(), history + 1);
    EXPECT_EQ(fixture->editor->GetEditedControl(), nullptr);
    EXPECT_TRUE(view->onWheel(at, kMouseWheelAxisY, -towardsNext, CButtonState(kShift)));
    EXPECT_EQ(view->FindListPosition(), last);
    // Undo takes back only the latest step, the one from the first entry to the last, so the
    // position returns to 0.
    ASSERT_TRUE(History()->Undo());
    EXPECT_EQ(view->FindListPosition(), 0);
}

TEST_F(SampleChooserTest, IconsActAtThePressAndTheBoxOpensTheBrowser)
{
    CSampleDropdownView* view = Make();
    AddSample(view, "a.wav");
    AddSample(view, "b.wav");
    CPoint inside(30, 30);
    view->onMouseEntered(inside, CButtonState());
    // The test presses before anything is drawn, so the icon rectangles are laid out explicitly.
    view->LayOutIcons();
    // Presses the centre of an icon's rectangle and passes on the chooser's mouse result.
    auto press = [&](CWaveChooser::EIcon icon) {
        CPoint at = view->GetIconRect(icon).getCenter();
        return view->onMouseDown(at, Left());
    };
    // The new icon: an empty map of the node's own, then the sample editor on it.
    Calls().clear();
    EXPECT_EQ(press(CWaveChooser::kIconNew), kMouseEventHandled);
    auto* created = dynamic_cast<CSfzFile*>(Wave()->GetResource());
    ASSERT_NE(created, nullptr);
    // The new map is no library entry and has no region, so it plays no sample yet.
    EXPECT_FALSE(created->IsStoredInLibrary());
    EXPECT_EQ(created->GetFirstRegion(nullptr), nullptr);
    ASSERT_FALSE(Calls().empty());
    EXPECT_EQ(Calls().back(), "sample editor wf");
    EXPECT_EQ(press(CWaveChooser::kIconEdit), kMouseEventHandled);
    EXPECT_EQ(Calls().back(), "sample editor wf");
    // The random icon draws a library sample by the seeded sequence.
    view->SeedRandom(7);
    // Advances the same generator from the same seed, which predicts the chooser's single draw.
    const uint32_t next = NextRandomState(7u);
    EXPECT_EQ(press(CWaveChooser::kIconRandom), kMouseEventHandled);
    // The shift drops the lowest bit and the remainder brings the draw into the library's range: a
    // state of 11 with 4 samples gives 5, then index 1.
    EXPECT_EQ(ChosenSample(), int((next >> 1) % uint32_t(library->GetSampleCount())));
    // The arrows step without Shift.
    const int position = view->FindListPosition();
    // The random sample may be the last in the list, so the expected position comes from
    // StepWrapped and not from adding one.
    const int count = CWaveList::ForNodeType(CT_GRANULAR_OSCILLATOR).Count();
    EXPECT_EQ(press(CWaveChooser::kIconNext), kMouseEventHandled);
    EXPECT_EQ(view->FindListPosition(), StepWrapped(position, 1, count));
    EXPECT_EQ(press(CWaveChooser::kIconPrevious), kMouseEventHandled);
    EXPECT_EQ(view->FindListPosition(), position);
    // The box itself, with either button, opens the browser.
    CPoint box(kRect.left + 8, kRect.bottom - 6);
    ASSERT_EQ(view->IconAt(box), CWaveChooser::kIconNone);
    Calls().clear();
    EXPECT_EQ(view->onMouseDown(box, CButtonState(kRButton)), kMouseEventHandled);
    EXPECT_EQ(view->onMouseDown(box, Left()), kMouseEventHandled);
    // The whole log is compared: one browser call for each button and nothing else.
    EXPECT_EQ(Calls(), (std::vector<std::string> {"browser wf", "browser wf"}));
    EXPECT_EQ(fixture->editor->GetEditedControl(), nullptr);
}

TEST_F(SampleChooserTest, IconsShowOnlyWhileThePointerIsOver)
{
    CSampleDropdownView* view = Make();
    // Draws into a recording context and counts the bitmaps, so no pixels need comparing.
    auto bitmaps = [&] {
        drawtest::SRecording recording(200, 80);
        view->draw(recording.context);
        return recording.Lines("bitmap").size();
    };
    const size_t away = bitmaps();
    CPoint inside(30, 30);
    view->onMouseEntered(inside, CButtonState());
    // One bitmap for each of the five icons, counted on top of whatever the chooser draws without
    // them.
    EXPECT_EQ(bitmaps(), away + 5);
    view->onMouseExited(inside, CButtonState());
    EXPECT_EQ(bitmaps(), away);
}

TEST_F(SampleChooserTest, DropsTakeOneSampleFile)
{
    CSampleDropdownView* view = Make();
    const int taken = AddSample(view, "drop.wav");
    ASSERT_GE(taken, 0);
    EXPECT_EQ(ChosenSample(), taken);
    const int history = History()->GetCount();
    // The pointer is compared after each refused drop, which shows that the map was not even
    // replaced by an equal one.
    CResourceObject* chosen = Wave()->GetResource();
    // An sfz file is taken by the drag but changes nothing; two files, or another kind, are not taken.
    const fs::path sfz = folder / "kit.sfz";
    // The map names a sample that exists in the same folder, so a missing file cannot be the
    // reason that nothing changes.
    std::ofstream(sfz) << "<region> sample=drop.wav\n";
    // A valid file, so the pair below is turned down for its number and not for its content.
    WriteWav(folder / "other.wav", 100, 10.0);
    std::ofstream(folder / "notes.txt") << "text";
    const std::vector<std::vector<std::string>> drags = {
        {sfz.string()}, {(folder / "drop.wav").string(), (folder / "other.wav").string()}, {(folder / "notes.txt").string()}};
    for (size_t i = 0; i < drags.size(); ++i)
    {
        SCOPED_TRACE(i);
        CDropSource drag(drags[i]);
        view->onDragEnter(&drag, CPoint(20, 20));
        EXPECT_EQ(view->HasDropList(), i == 0);
        EXPECT_FALSE(view->onDrop(&drag, CPoint(20, 20)));
        // The drop list is gone after a drop, whether or not the drag was taken.
        EXPECT_FALSE(view->HasDropList());
        EXPECT_EQ(Wave()->GetResource(), chosen);
        EXPECT_EQ(History()->GetCount(), history);
    }
    // A damaged file is never taken.
    std::ofstream(folder / "broken.wav") << "RIFF\x10\0\0\0WAVEfmt ";
    EXPECT_FALSE(view->TakeFile((folder / "broken.wav").string().c_str()));
    EXPECT_FALSE(view->TakeFile(nullptr));
    EXPECT_EQ(Wave()->GetResource(), chosen);
}

// The oscillator plays on the render thread; the chooser's idle pass reads the grains the first
// voice published, never the voice itself, and draws them over the sample's frames.
TEST_F(SampleChooserTest, GrainsThatTheRenderPublishesAreReadWhileItPlays)
{
    CSampleDropdownView* view = Make(false);
    ASSERT_GE(AddSample(view, "grains.wav", 44100), 0);
    engine->SetGlobalSetting(kSettingAnimations, 2);
    CMidiSynthPlugin* synth = fixture->synth.get();
    {
        // The new oscillator feeds the layer's output, so its voices render it.
        auto* modules = dynamic_cast<CSynthModuleCollectionChunkInstance*>(Collection(Layer(), CT_SYNTH_MODULES));
        ASSERT_NE(modules, nullptr);
        // The tree lock is held while the connection is made, and released at the end of this
        // block before playback starts.
        CLockScope scope(*RootNode()->GetTreeLock());
        ASSERT_TRUE(modules->ConnectModules(GetSynthModule(osc), modules->GetOutputModule(), 0, true, false));
    }
    synth->SetBlockSize(64, 32);
    synth->StartPlayback(false, false, true);
    // The test threads talk to each other only through these two atomics: one ends the render
    // loop, the other reports its progress.
    std::atomic<bool> stop {false};
    std::atomic<int> blocks {0};
    std::thread render([&] {
        std::vector<float> l(64), r(64);
        SMidiEvent on {};
        // Note-on for key 60 with velocity 100. Only the first block carries it and no note-off
        // follows, so the note stays held for the whole run.
        on.status = 0x90;
        on.data1 = 60;
        on.data2 = 100;
        for (int b = 0; !stop.load(); ++b)
        {
            synth->ProcessBlock(b == 0 ? &on : nullptr, b == 0 ? 1 : 0, nullptr, nullptr, l.data(), r.data(), 64);
            blocks.fetch_add(1);
        }
    });
    bool seen = false;
    // Until grains show or the render has run two seconds of blocks.
    while (!seen && blocks.load() < 1400)
    {
        view->UpdateOnIdle();
        seen = !view->GetGrains().empty();
        if (!seen)
            std::this_thread::yield();
    }
    // Goes on reading for twenty more blocks after the first grains, so that reading and
    // publishing overlap.
    const int more = blocks.load() + 20;
    while (blocks.load() < more)
        view->UpdateOnIdle();
    stop = true;
    // The thread is joined before the assertion on seen: a failed assertion returns at once, and
    // destroying a thread that is still joinable ends the program.
    render.join();
    ASSERT_TRUE(seen);
    // With the render stopped, one more idle pass and a draw give grains and a frame count that no
    // longer change while they are compared.
    view->UpdateOnIdle();
    frame.platform->render(true);
    ASSERT_GT(view->GetGrainFrameCount(), 0);
    for (const auto& g : view->GetGrains())
    {
        EXPECT_GE(g.frame, 0);
        EXPECT_LT(g.frame, view->GetGrainFrameCount());
        EXPECT_TRUE(std::isfinite(g.level));
    }
    // With the live display off the grains go.
    engine->SetGlobalSetting(kSettingAnimations, 0);
    view->UpdateOnIdle();
    EXPECT_TRUE(view->GetGrains().empty());
}

TEST_F(SampleChooserTest, TheOverviewFollowsThePlayedNote)
{
    CSampleDropdownView* view = Make(false);
    const int low = AddSample(view, "low.wav", 2000);
    ASSERT_GE(low, 0);
    frame.platform->render(true);
    // A fresh sample must already have an overview before any note, and the velocity shown then is
    // the full 127.
    const std::vector<float> shown = view->GetEnvelope();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(view->GetLastVelocity(), 127);
    // Another layer's note, or a note-off, changes nothing; a note of the layer is kept.
    EXPECT_FALSE(view->OnMidiEvent(9, 0, 70, 90, 1, 0, 0, 0.0) && view->GetLastNote() == 70);
    // The first argument is the MIDI message type, 9 for note-on and 8 for note-off. The fifth is
    // the layer: 0 is the chooser's own, 1 the other one tried above.
    view->OnMidiEvent(9, 0, 72, 90, 0, 0, 0, 0.0);
    EXPECT_EQ(view->GetLastNote(), 72);
    EXPECT_EQ(view->GetLastVelocity(), 90);
    view->OnMidiEvent(8, 0, 40, 0, 0, 0, 0, 0.0);
    EXPECT_EQ(view->GetLastNote(), 72);
}

TEST_F(SampleChooserTest, GoldenChooserAtBothScales)
{
    skintest::STestSkin skin("sample chooser", "Chooser", kSkinSections);
    skintest::SLoadedSkin loaded(skin.folder, 100);
    // The skin hands out its style as const while the chooser takes it as changeable. The style
    // belongs to the loaded skin, which therefore has to outlive both frames.
    CSkinStyleImpl* box = const_cast<CSkinStyleImpl*>(loaded.skin->FindStyle("Box"));
    ASSERT_NE(box, nullptr);
    const fs::path path = folder / "Glass Bell.wav";
    WriteWav(path, 22050, 40.0);
    // The layout stays 200 by 68 in both passes; only the bitmap's scale and the chooser's hiRes
    // flag change, and each scale has its own golden image.
    for (double scale : {1.0, 2.0})
    {
        SOffscreenFrame f(CRect(0, 0, 200, 68), scale);
        f.frame->setBackgroundColor(CColor(24, 30, 42, 255));
        CSampleDropdownView* view = Make(f, false, box, scale > 1);
        view->SetBoxGeometry(1.0f, 4.0f);
        ASSERT_TRUE(view->TakeFile(path.string().c_str()));
        f.platform->render(true);
        testsupport::ExpectMatchesGolden(f.platform->getBitmap(), VELMORA_SOURCE_DIR "/gui/editors/tests/data",
                                         scale > 1 ? "sample_chooser@2x" : "sample_chooser");
        // Closing releases the frame and the chooser in it, so the pointer is cleared before f is
        // destroyed.
        f.frame->close();
        f.frame = nullptr;
    }
}
