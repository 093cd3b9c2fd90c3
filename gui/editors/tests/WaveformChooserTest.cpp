// The oscillator's waveform chooser over the engine's library: one list per family of nodes,
// built again when the library grows; stepping and random choice through one undoable command
// each; the icons and the box reaching the root's dialogs; the wave type set from outside; the
// drops of audio files by their frame count and channels, damaged files changing nothing; the
// cycle drawn at both scales.
#include "gui/editors/WaveformChooser.h"

#include <filesystem>
#include <fstream>
#include <random>

#include "foundation/Files.h"
#include "foundation/MessageBox.h"
#include "foundation/SearchPath.h"
#include "gui/displays/tests/DisplaysTestSupport.h"
#include "gui/framework/CommandHistory.h"
#include "gui/editors/tests/MutatedFiles.h"
#include "gui/framework/ImageList.h"
#include "gui/framework/TaskManager.h"
#include "gui/framework/tests/TaskTestSupport.h"
#include "gui/skins/Skin.h"
#include "gui/skins/SkinStyle.h"
#include "gui/skins/tests/SkinTestSupport.h"
#include "samples/SfzFile.h"
#include "testsupport/GoldenImages.h"
#include "waves/ResourceFile.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/VelmoraWavetable.h"
#include "waves/WaveTableManager.h"
#include "waves/WaveformParameter.h"

using namespace displaystest;
namespace fs = std::filesystem;

namespace
{
// The Box style names its colours by the entries of NamedColors, so those names must match.
// GoldenChooserAtBothScales draws the chooser with this style, so a changed colour, radius or font
// size here reaches both golden images.
const char* const kSkinSections = R"(
<NamedColors><Color name="Text" color="D6DEEBFF"/><Color name="Panel" color="212939FF"/>
<Color name="Outline" color="46546EFF"/></NamedColors>
<Styles><Style name="Box" backColor="Panel" frameColor="Outline" lineWidth="1" topLeftRadius="4" topRightRadius="4"
 bottomLeftRadius="4" bottomRightRadius="4" foreColor="Text" fontFamily="DejaVu Sans" fontSize="11"/></Styles>)";

// A 16-bit PCM WAV of frames x channels of a sine.
void WriteWav(const fs::path& path, int frames, int channels)
{
    // Integers are written as they lie in memory, which gives the little-endian fields of a WAV
    // only on a little-endian machine.
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    // Two bytes per sample. 600 mono frames give 1200 data bytes; 0 frames give a valid header of
    // 44 bytes with an empty data chunk.
    const uint32_t data = uint32_t(frames) * uint32_t(channels) * 2;
    out.write("RIFF", 4);
    // The RIFF size leaves out its own 8 bytes and counts the rest: 4 for WAVE, 24 for the format
    // chunk, 8 for the data chunk's header, then the data. For 600 mono frames that is 1236, in a
    // file of 1244 bytes.
    u32(36 + data);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(uint16_t(channels));
    u32(44100);
    u32(44100u * uint32_t(channels) * 2);
    u16(uint16_t(channels * 2));
    u16(16);
    out.write("data", 4);
    u32(data);
    // One sine period spans 64 frames, so 2048 frames hold 32 periods. Channels carry the same
    // value, and the step through int16_t keeps the sign bits of negative samples when they are
    // written as unsigned.
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            u16(uint16_t(int16_t(12000.0 * std::sin(6.283185307179586 * i / 64.0))));
}

// Fixture with one basic oscillator whose parameters the choosers edit. Type() and Wave() read the
// result from the oscillator's own parameters, so a test checks what reached the module and not
// just what the view shows. The type numbers used below are 0 to 5 for basic shapes and noise, 6
// for a single-cycle waveform, 7 for a sample and 8 for a wavetable.
class WaveformChooserTest : public DisplaysTest
{
protected:
    void SetUp() override
    {
        DisplaysTest::SetUp();
        // The lists are shared by all choosers of a family and outlive a single view, so they are
        // dropped before and after each test; otherwise a test could start with entries listed by
        // an earlier one.
        CWaveList::Reset();
        osc = AddModule(CT_BASIC_OSCILLATOR);
        ASSERT_NE(osc, nullptr);
        library = GetWaveTableManager();
        ASSERT_NE(library, nullptr);
    }
    void TearDown() override
    {
        // The views go first: they were built with pointers to the editor, the colours and the
        // oscillator's parameters, which the base class and the fixture still own here.
        Close(frame);
        CWaveList::Reset();
        DisplaysTest::TearDown();
    }
    // Builds a chooser in the given frame. The parameters are those of osc whatever node is
    // passed; the node decides which list the chooser serves. A chooser on another module would
    // therefore show an unwanted change in Type().
    CWaveformDropdown2* Make(SOffscreenFrame& f, CChunkInstance* node, bool icons, bool hiRes = false,
                             CSkinStyleImpl* style = nullptr)
    {
        // The position in this list is the chooser's parameter slot, the number is the
        // oscillator's parameter index. The wave (40) and its type (39) come first, the same two
        // that Wave() and Type() read.
        std::vector<CParameter*> p = Bind(osc, {40, 39, -1, 24, 25, -1, 26, 42, 27, 33, 29, 34, 30, 44});
        SWaveChooserIcons set;
        if (icons)
            for (CMyImageList** image : {&set.edit, &set.create, &set.random, &set.previous, &set.next})
            {
                // The icon set holds bare pointers, so the fixture's vector keeps the images
                // alive. Growing the vector moves the shared pointers but not the images, and
                // pointers already handed out stay valid.
                images.push_back(makeOwned<CMyImageList>(new CBitmap(CPoint(10, 8), 1.0)));
                *image = images.back().get();
            }
        CWaveformDropdown2::SColours colours;
        // Addresses of fixture members, not copies: line and fill must outlive every view made
        // here.
        colours.graphLine = &line;
        colours.graphFill = &fill;
        colours.graphLineWidth = 1.5f;
        auto* view = new CWaveformDropdown2(kRect, fixture->editor.get(), p.data(), int(p.size()), Preset(), node,
                                            style, 0, hiRes, 0, nullptr, set, 2, 3, colours, nullptr, nullptr,
                                            nullptr);
        view->Init();
        f.frame->addView(view);
        Reload(view);
        return view;
    }
    CWaveformParameter* Wave() const { return dynamic_cast<CWaveformParameter*>(osc->GetParameter(40)); }
    int Type() const { return osc->GetParameter(39)->GetIntValue(); }
    CCommandHistory* History() const { return fixture->editor->GetHistory(); }
    const CWaveList& OscList() const { return CWaveList::ForNodeType(CT_BASIC_OSCILLATOR); }

    // The box inside the 200 by 80 frame. The points the tests click and drop on, (20, 20) and
    // (40, 30), must stay inside it.
    inline static const CRect kRect {10, 10, 170, 50};
    CChunkInstance* osc = nullptr;
    CWaveTableManager* library = nullptr;
    std::vector<SharedPointer<CMyImageList>> images;
    SSkinColor line = [] {
        SSkinColor c;
        c.red = 82, c.green = 182, c.blue = 230, c.alpha = 255;
        return c;
    }();
    SSkinColor fill = [] {
        SSkinColor c;
        c.red = 82, c.green = 182, c.blue = 230, c.alpha = 110;
        return c;
    }();
    // Declared last so that it is destroyed first, before the colours and images its views point
    // to.
    SOffscreenFrame frame {CRect(0, 0, 200, 80)};
};
}  // namespace

TEST_F(WaveformChooserTest, EachFamilyHasItsOwnListWhicheverChooserCameFirst)
{
    // The LFO's list is asked for first: the oscillators still get their basic shapes and samples.
    const CWaveList& lfo = CWaveList::ForNodeType(CT_LFO);
    const CWaveList& oscillators = CWaveList::ForNodeType(CT_MODULATOR);
    const CWaveList& wavetables = CWaveList::ForNodeType(CT_WAVETABLE_OSCILLATOR);
    ASSERT_GT(lfo.Count(), 0);
    for (const SWaveListEntry& e : lfo.Entries())
        EXPECT_EQ(e.kind, 6);
    // Indexed by entry kind, which runs up to 9 in the oscillators' list; a larger kind needs a
    // larger array.
    bool kinds[10] = {};
    for (const SWaveListEntry& e : oscillators.Entries())
        kinds[e.kind] = true;
    for (int k : {0, 1, 2, 3, 4, 5, 6})
        EXPECT_TRUE(kinds[k]) << k;
    EXPECT_FALSE(kinds[8]);
    for (const SWaveListEntry& e : wavetables.Entries())
        EXPECT_EQ(e.kind, 8);
    // The same family shares one list.
    EXPECT_EQ(&CWaveList::ForNodeType(CT_BASIC_OSCILLATOR), &oscillators);
    // A node type without a family still gets a list to refer to, an empty one, so callers need no
    // null check.
    EXPECT_EQ(CWaveList::ForNodeType(CT_WAVESHAPER).Count(), 0);
}

TEST_F(WaveformChooserTest, ListsFollowTheLibraryWhenItGrows)
{
    // Asking for both counts now makes sure the lists exist before the library grows, so the test
    // covers a list built again and not one built for the first time.
    const int before = OscList().Count();
    const int lfoBefore = CWaveList::ForNodeType(CT_LFO).Count();
    std::vector<float> cycle(2048, 0.25f);
    auto* added = new CSingleCycleWaveform(library, cycle.data());
    library->AddSingleCycleWaveform(added);
    EXPECT_EQ(OscList().Count(), before + 1);
    EXPECT_EQ(CWaveList::ForNodeType(CT_LFO).Count(), lfoBefore + 1);
    // The new waveform is the library's last, so its index is the count minus one. Finding it
    // shows that the rebuilt list holds this entry, not merely one more entry.
    EXPECT_GE(OscList().Find(6, library->GetSingleCycleWaveformCount() - 1), 0);
}

TEST_F(WaveformChooserTest, StepsWrapAndEachStepIsOneUndoableEntry)
{
    CWaveformDropdown2* view = Make(frame, osc, false);
    const CWaveList& list = OscList();
    ASSERT_GT(list.Count(), 2);
    // Copies, so the expected values do not depend on the list staying as it is while the chooser
    // steps.
    const SWaveListEntry first = list.At(0), last = list.At(list.Count() - 1);
    view->SetWave(first.index, first.kind);
    ASSERT_EQ(view->CurrentListPosition(), 0);
    // Counted after SetWave, so only the two steps below are measured.
    const int entries = History()->GetCount();
    // From position 0 a step of -1 lands on the last entry: with 10 entries, on position 9. The
    // step of +1 then returns to 0.
    EXPECT_TRUE(view->StepWave(-1));
    EXPECT_EQ(view->CurrentListPosition(), list.Count() - 1);
    // An entry of kind 9 is stored in the oscillator as type 7; the other kinds are stored under
    // their own number.
    EXPECT_EQ(Type(), last.kind == 9 ? 7 : last.kind);
    EXPECT_TRUE(view->StepWave(1));
    EXPECT_EQ(view->CurrentListPosition(), 0);
    EXPECT_EQ(Type(), first.kind);
    EXPECT_EQ(History()->GetCount(), entries + 2);
    // One undo takes back just the second step, which leaves the oscillator on the last entry
    // again.
    ASSERT_TRUE(History()->Undo());
    EXPECT_EQ(Type(), last.kind == 9 ? 7 : last.kind);
}

TEST_F(WaveformChooserTest, BasicShapesAndWaveformsStepThroughTheirOwnIndexes)
{
    CWaveformDropdown2* view = Make(frame, osc, false);
    const CWaveList& list = OscList();
    // Every basic shape and the first single-cycle waveform, as listed.
    for (int position = 0; position < list.Count(); ++position)
    {
        const SWaveListEntry e = list.At(position);
        // Kinds above 6 are skipped, and the loop ends after the first entry of kind 6, so large
        // sample and waveform libraries do not slow the test.
        if (e.kind > 6)
            continue;
        view->SetWave(e.index, e.kind);
        EXPECT_EQ(Type(), e.kind) << position;
        // For kinds 0 to 4 only the type and the list position are compared; from kind 5 on the
        // wave parameter must also hold the entry's index.
        if (e.kind >= 5)
        {
            EXPECT_EQ(Wave()->GetValue(), e.index) << position;
        }
        // Compared with what Find returns instead of the loop's position, because the chooser
        // knows its wave only by kind and index.
        EXPECT_EQ(view->CurrentListPosition(), list.Find(e.kind, e.index)) << position;
        if (e.kind == 6)
            break;
    }
}

TEST_F(WaveformChooserTest, RandomKeepsToSingleCycleWaveformsAndAnEmptyListDoesNothing)
{
    CWaveformDropdown2* view = Make(frame, osc, false);
    // Starts on a basic shape, so the first random choice has to change the type to 6.
    view->SetWave(0, 2);
    for (int i = 0; i < 5; ++i)
    {
        ASSERT_TRUE(view->ChooseRandom());
        EXPECT_EQ(Type(), 6);
        EXPECT_TRUE(Wave()->GetResource() && Wave()->GetResource()->IsStoredInLibrary());
    }
    // A chooser whose node has no family: nothing to step to, nothing to draw from.
    SOffscreenFrame other(CRect(0, 0, 200, 80));
    CChunkInstance* filter = AddModule(CT_WAVESHAPER);
    ASSERT_NE(filter, nullptr);
    CWaveformDropdown2* stray = Make(other, filter, false);
    // Taken after the second module was added, so adding it cannot be mistaken for a step of the
    // stray chooser.
    const int entries = History()->GetCount();
    const int type = Type();
    EXPECT_FALSE(stray->StepWave(1));
    EXPECT_FALSE(stray->StepWave(-1));
    EXPECT_FALSE(stray->ChooseRandom());
    EXPECT_EQ(stray->CurrentListPosition(), -1);
    EXPECT_EQ(History()->GetCount(), entries);
    EXPECT_EQ(Type(), type);
    // TearDown closes only the fixture's own frame, so this local one is closed here while the
    // module and the editor still exist.
    Close(other);
}

TEST_F(WaveformChooserTest, TheTypeSetFromOutsideTakesTheBasicShapesIndex)
{
    CWaveformDropdown2* view = Make(frame, osc, false);
    const struct
    {
        // Type 0 expects index 0, types 1 to 3 the library's default index for that shape, and
        // type 4 expects index 3.
        int type;
        int index;
    } cases[] = {{0, 0}, {1, library->GetDefaultShapeIndex(1)}, {2, library->GetDefaultShapeIndex(2)},
                 {3, library->GetDefaultShapeIndex(3)}, {4, 3}};
    for (const auto& c : cases)
    {
        // The wave is first set to 17, a value no case expects, so the index found afterwards must
        // come from the type change. SelectParameter decides which slot the next setValue writes,
        // so each pair has to stay in this order.
        view->SelectParameter(CWaveformDropdown2::kWave);
        view->setValue(17.0f);
        view->SelectParameter(CWaveformDropdown2::kType);
        view->setValue(float(c.type));
        EXPECT_EQ(TruncToInt(view->ValueAt(CWaveformDropdown2::kWave)), c.index) << c.type;
    }
    // Other types leave it.
    view->SelectParameter(CWaveformDropdown2::kType);
    view->setValue(6.0f);
    // The 3 is left over from the last case, type 4. Adding or reordering cases changes this
    // expected value.
    EXPECT_EQ(TruncToInt(view->ValueAt(CWaveformDropdown2::kWave)), 3);
}

TEST_F(WaveformChooserTest, IconsAndTheBoxReachTheRootsDialogs)
{
    CWaveformDropdown2* view = Make(frame, osc, true);
    auto& calls = fixture->editor->calls;
    auto click = [&](CWaveChooser::EIcon icon) {
        // Cleared before each click, so comparing the whole vector also shows that no second
        // dialog was asked for.
        calls.clear();
        view->OnIconClicked(icon, CPoint(20, 20));
    };
    view->SetWave(0, 0);
    // No icon means a click on the box itself. The first opens the browser for this chooser and
    // the second closes it again, so the editor then names no chooser.
    click(CWaveChooser::kIconNone);
    EXPECT_EQ(calls, std::vector<std::string>{"browser w1"});
    EXPECT_EQ(fixture->editor->GetWaveformBrowserChooser(), view);
    click(CWaveChooser::kIconNone);
    EXPECT_EQ(fixture->editor->GetWaveformBrowserChooser(), nullptr);
    // Editing a basic shape makes a waveform of the node's own first.
    click(CWaveChooser::kIconEdit);
    EXPECT_EQ(calls, std::vector<std::string>{"waveform editor w1"});
    // The oscillator was on type 0. Its new waveform belongs to the node and not to the library,
    // so edits cannot alter a shape that other modules use.
    EXPECT_EQ(Type(), 6);
    ASSERT_NE(Wave()->GetResource(), nullptr);
    EXPECT_FALSE(Wave()->GetResource()->IsStoredInLibrary());
    char name[64];
    view->GetWaveName(name, sizeof(name));
    EXPECT_STREQ(name, "Custom waveform");
    calls.clear();
    // The new multisample switches the type to 7 and opens its editor at once; the edit icon then
    // opens that same editor because it follows the current type.
    view->OnNewMenu(CWaveformDropdown2::kMenuNewMultisample);
    EXPECT_EQ(calls, std::vector<std::string>{"sample editor w1"});
    EXPECT_EQ(Type(), 7);
    click(CWaveChooser::kIconEdit);
    EXPECT_EQ(calls, std::vector<std::string>{"sample editor w1"});
}

TEST_F(WaveformChooserTest, DroppedAudioBecomesAWaveformOrASampleByItsLength)
{
    CWaveformDropdown2* view = Make(frame, osc, false);
    const fs::path folder = Root() / "drops";
    fs::create_directories(folder);
    const struct
    {
        const char* name;
        int frames, channels;
        int type;  // -1: nothing changes
    } cases[] = {{"cycle 2048.wav", 2048, 1, 6},
                 // The library reads two whole cycles as a wavetable of two frames: no waveform.
                 {"cycles 4096.wav", 4096, 1, -1},
                 {"long 4097.wav", 4097, 1, 7},
                 {"stereo 600.wav", 600, 2, 7},
                 {"short 600.wav", 600, 1, 6},
                 {"empty.wav", 0, 1, -1}};
    for (const auto& c : cases)
    {
        // Back to type 0 before each file, so a refused file is recognised by the type still being
        // 0.
        view->SetWave(0, 0);
        WriteWav(folder / c.name, c.frames, c.channels);
        const int wavetables = library->GetWavetableCount();
        const bool taken = view->ImportFile((folder / c.name).c_str());
        EXPECT_EQ(taken, c.type >= 0) << c.name;
        EXPECT_EQ(Type(), c.type >= 0 ? c.type : 0) << c.name;
        // Whole cycles past one are the library's wavetable, of as many frames.
        const int table = library->FindWavetableIndexByPath((folder / c.name).string().c_str(), false);
        // Only 4096 frames make a wavetable: 4096 / 2048 = 2 frames. One frame more, 4097, is no
        // whole number of cycles and becomes a sample. For the other files the lookup by path must
        // find no wavetable.
        if (c.frames == 4096)
        {
            EXPECT_EQ(library->GetWavetableCount(), wavetables + 1);
            ASSERT_GE(table, 0);
            CVelmoraWavetable* wavetable = library->GetWavetable(table);
            // The wavetable is held by a reference while its frame count is read, and the
            // reference is given back right after.
            wavetable->AddReference();
            EXPECT_EQ(wavetable->GetFrameCount(), 2);
            wavetable->Release();
        }
        else
            EXPECT_LT(table, 0) << c.name;
    }
    // Damaged files: bytes that are no WAV, a header cut short, a folder.
    std::ofstream(folder / "noise.wav", std::ios::binary) << "not a riff file at all";
    {
        WriteWav(folder / "cut.wav", 600, 1);
        // 30 bytes end inside the format chunk, before the data chunk begins.
        fs::resize_file(folder / "cut.wav", 30);
    }
    // The last name was never written, so it covers a path with no file behind it.
    for (const char* name : {"noise.wav", "cut.wav", "missing.wav"})
    {
        view->SetWave(0, 0);
        EXPECT_FALSE(view->ImportFile((folder / name).c_str())) << name;
        EXPECT_EQ(Type(), 0) << name;
    }
    // Drops carry exactly one file of a known kind.
    CDropSource two(std::vector<std::string>{(folder / "short 600.wav").string(), (folder / "long 4097.wav").string()});
    CDropSource text(std::vector<std::string>{(folder / "notes.txt").string()});
    view->SetWave(0, 0);
    EXPECT_FALSE(view->onDrop(&two, CPoint(20, 20)));
    EXPECT_FALSE(view->onDrop(&text, CPoint(20, 20)));
    EXPECT_EQ(Type(), 0);
    CDropSource one(std::vector<std::string>{(folder / "short 600.wav").string()});
    // The return value of this drop is not checked; the type shows that the file was taken.
    view->onDragEnter(&one, CPoint(20, 20));
    view->onDrop(&one, CPoint(20, 20));
    EXPECT_EQ(Type(), 6);
}

TEST_F(WaveformChooserTest, GoldenChooserAtBothScales)
{
    skintest::STestSkin skin("chooser", "Chooser", kSkinSections);
    skintest::SLoadedSkin loaded(skin.folder, 100);
    // The style comes from the loaded skin, so loaded has to live as long as the views that draw
    // with it.
    CSkinStyleImpl* box = const_cast<CSkinStyleImpl*>(loaded.skin->FindStyle("Box"));
    ASSERT_NE(box, nullptr);
    for (double scale : {1.0, 2.0})
    {
        SOffscreenFrame f(CRect(0, 0, 180, 60), scale);
        f.frame->setBackgroundColor(CColor(24, 30, 42, 255));
        // The high-resolution flag follows the frame's scale, and each scale compares with its own
        // golden image.
        CWaveformDropdown2* view = Make(f, osc, false, scale > 1, box);
        view->SetBoxGeometry(1.0f, 4.0f);
        view->SetWave(0, 3);
        // The mouse over the box shows the wave's name.
        CPoint inside(40, 30);
        view->onMouseEntered(inside, CButtonState());
        f.platform->render(true);
        testsupport::ExpectMatchesGolden(f.platform->getBitmap(), VELMORA_SOURCE_DIR "/gui/editors/tests/data",
                                         scale > 1 ? "waveform_chooser@2x" : "waveform_chooser");
        // One cycle of the sawtooth across the graph, one envelope pair per column.
        EXPECT_EQ(view->GetEnvelope().size(), size_t(2 * TruncToInt(view->GetGraphRect().getWidth())));
        // Closing a VSTGUI frame gives up its reference, so the pointer is cleared to keep
        // anything from using it afterwards.
        f.frame->close();
        f.frame = nullptr;
    }
}

// A dropped sfz file is read by a batch (its sample folders refreshed, the map loaded) and chosen
// when the batch ends, as one undoable change; a map the library already holds with samples still
// to load is chosen after its load batch.
TEST_F(WaveformChooserTest, ADroppedSfzIsChosenWhenItsImportBatchEnds)
{
    CWaveformDropdown2* view = Make(frame, osc, false);
    CTaskManager* manager = fixture->editor->GetTaskManager();
    ASSERT_NE(manager, nullptr);
    const fs::path folder = Root() / "sfz drop";
    fs::create_directories(folder / "samples");
    WriteWav(folder / "samples" / "tone.wav", 600, 1);
    const fs::path map = folder / "kit.sfz";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the drop reads it. The sample path is relative to the map's folder.
    std::ofstream(map) << "<region> sample=samples/tone.wav lokey=0 hikey=127\r\n";
    const int history = History()->GetCount();
    CDropSource drop(std::vector<std::string>{map.string()});
    view->onDragEnter(&drop, CPoint(20, 20));
    // False even though the file is accepted, since the choice is made later. The return value
    // cannot tell a refused drop from a pending import.
    EXPECT_FALSE(view->onDrop(&drop, CPoint(20, 20)));
    // Nothing changes before the batch ends.
    EXPECT_EQ(Type(), 0);
    ASSERT_TRUE(tasks_test::PollUntilEnded(*manager));
    EXPECT_EQ(Type(), 7);
    const int index = library->FindSfzFileIndexByPath(map.string().c_str(), false);
    ASSERT_GE(index, 0);
    EXPECT_EQ(Wave()->GetValue(), index);
    EXPECT_EQ(Wave()->GetResource(), library->GetSfzFile(index));
    EXPECT_EQ(History()->GetCount(), history + 1);
    ASSERT_TRUE(History()->Undo());
    EXPECT_EQ(Type(), 0);

    // The map's samples let go: choosing it again loads them first.
    CSfzFile* held = library->GetSfzFile(index);
    ASSERT_NE(held, nullptr);
    // Whether the samples are still loaded after the undo decides the path. If they are not,
    // SetWave leaves the type at 0 until the load batch ends; if they are, the map is chosen at
    // once. Both paths must end on the same map.
    if (held->NeedsSampleLoad())
    {
        view->SetWave(index, 7);
        EXPECT_EQ(Type(), 0);
        ASSERT_TRUE(tasks_test::PollUntilEnded(*manager));
    }
    else
        view->SetWave(index, 7);
    EXPECT_EQ(Type(), 7);
    EXPECT_EQ(Wave()->GetResource(), held);

    // A damaged map: the batch ends and the chooser takes an empty map of its own, never a crash.
    std::ofstream(folder / "bad.sfz") << "<region> sample=\xff\xfe<<<<\r\n<group";
    view->SetWave(0, 0);
    CDropSource bad(std::vector<std::string>{(folder / "bad.sfz").string()});
    view->onDrop(&bad, CPoint(20, 20));
    ASSERT_TRUE(tasks_test::PollUntilEnded(*manager));
    EXPECT_EQ(Type(), 7);
}

// Damaged WAV files dropped on the chooser: never a crash; a file taken is a waveform or a sample.
TEST_F(WaveformChooserTest, MutatedWaveFilesDroppedNeverCrash)
{
    CWaveformDropdown2* view = Make(frame, osc, false);
    const fs::path folder = Root() / "mutated drops";
    fs::create_directories(folder);
    // The fixed seed makes the generator give the same numbers on each run, so a failing round can
    // be repeated.
    std::mt19937 random(11);
    for (const auto& [frames, channels] : {std::pair{600, 1}, std::pair{2048, 1}, std::pair{5000, 2}})
    {
        WriteWav(folder / "good.wav", frames, channels);
        const std::vector<char> good = editorstest::ReadBytes(folder / "good.wav");
        for (int round = 0; round < 60; ++round)
        {
            view->SetWave(0, 0);
            // Each file gets its own name, such as m600_0.wav. The library looks files up by path,
            // so a reused name could meet an entry from an earlier round.
            const fs::path path = editorstest::WriteMutated(
                folder, "m" + std::to_string(frames) + "_" + std::to_string(round) + ".wav",
                editorstest::Mutated(good, round, random));
            CDropSource drop(std::vector<std::string>{path.string()});
            view->onDragEnter(&drop, CPoint(20, 20));
            view->onDrop(&drop, CPoint(20, 20));
            const int type = Type();
            // Type 0 means the file was refused or left the oscillator alone. The path in the
            // message names the file that broke the rule.
            ASSERT_TRUE(type == 0 || type == 6 || type == 7) << path << " " << type;
        }
    }
}

namespace
{
// True when a search path of the list names the folder or one of its parents.
bool Searched(const CSearchPathList* paths, const fs::path& folder)
{
    for (int i = 0; i < paths->GetSearchPathCount(); ++i)
        if (const SSearchPath* p = paths->GetSearchPath(i))
        {
            const std::string root = ToSystemPath(p->folder);
            const std::string f = folder.string();
            // A plain prefix is not enough: /a/pack is a prefix of /a/packs too. The match counts
            // only if the strings are equal or the next character is a slash, so /a/pack covers
            // /a/pack/samples but not /a/packs.
            if (f.rfind(root, 0) == 0 && (f.size() == root.size() || f[root.size()] == '/'))
                return true;
        }
    return false;
}

// Stands in for the user. It records each question and returns the answer held at that moment, so
// a test can change the answer between drops. Answer is static because the handler is a plain
// function with a context pointer; the object must outlive its registration.
struct SAskedQuestions
{
    std::vector<std::string> texts;
    int answer = kMessageBoxResultNo;
    static int Answer(const SMessageBoxRequest& request, void* context)
    {
        auto* self = static_cast<SAskedQuestions*>(context);
        // A null text is stored as an empty string, because a std::string must not be built from a
        // null pointer.
        self->texts.emplace_back(request.text ? request.text : "");
        EXPECT_TRUE(request.type & kMessageBoxDefaultButton2) << "No is the safe default";
        return self->answer;
    }
};
} // namespace

// A dropped sfz whose lines reach outside its folder (an absolute default_path, a sample climbing
// with "..") makes the chooser ask before those folders are scanned; No keeps the import to the
// map's own folder, and the outside folder never becomes a search path.
TEST_F(WaveformChooserTest, ADroppedSfzReachingOutsideItsFolderAsksFirst)
{
    CWaveformDropdown2* view = Make(frame, osc, false);
    CTaskManager* manager = fixture->editor->GetTaskManager();
    ASSERT_NE(manager, nullptr);
    const fs::path pack = Root() / "pack", elsewhere = Root() / "elsewhere";
    fs::create_directories(pack / "samples");
    fs::create_directories(elsewhere);
    WriteWav(pack / "samples" / "tone.wav", 600, 1);
    WriteWav(elsewhere / "far.wav", 600, 1);
    const fs::path map = pack / "kit.sfz";
    // The first region stays in the pack, the second climbs out with "..", and the last reaches
    // the same outside folder through the absolute default_path. The path is written through
    // string() because streaming an fs::path would put quotes around it.
    std::ofstream(map) << "<region> sample=samples/tone.wav lokey=0 hikey=60\r\n<region> sample=../elsewhere/far.wav "
                          "lokey=61 hikey=127\r\n<control> default_path="
                       << elsewhere.string() << "/\r\n<region> sample=far.wav\r\n";
    CSearchPathList* paths = library->GetSampleSearchPaths();
    ASSERT_NE(paths, nullptr);
    SAskedQuestions asked;
    SetMessageBoxHandler(&SAskedQuestions::Answer, &asked);
    CDropSource drop(std::vector<std::string>{map.string()});
    EXPECT_FALSE(view->onDrop(&drop, CPoint(20, 20)));
    ASSERT_TRUE(tasks_test::PollUntilEnded(*manager));
    // Removed as soon as the batch has ended, since the handler points at a local object and the
    // assertion below may leave the test early.
    SetMessageBoxHandler(nullptr, nullptr);
    // Two lines of the map reach outside, yet the user is asked once for the whole drop.
    ASSERT_EQ(asked.texts.size(), 1u);
    EXPECT_NE(asked.texts[0].find("outside"), std::string::npos) << asked.texts[0];
    EXPECT_FALSE(Searched(paths, elsewhere));
    EXPECT_EQ(library->FindSample((elsewhere / "far.wav").string().c_str()), nullptr);
    // The map itself is still imported.
    EXPECT_EQ(Type(), 7);

    // Yes: the named folder is searched too.
    asked.texts.clear();
    asked.answer = kMessageBoxResultYes;
    SetMessageBoxHandler(&SAskedQuestions::Answer, &asked);
    // Type 0 again, then the same map is dropped a second time. The earlier No is not remembered:
    // the question is asked anew, and this time the outside folder joins the search paths.
    view->SetWave(0, 0);
    EXPECT_FALSE(view->onDrop(&drop, CPoint(20, 20)));
    ASSERT_TRUE(tasks_test::PollUntilEnded(*manager));
    SetMessageBoxHandler(nullptr, nullptr);
    EXPECT_EQ(asked.texts.size(), 1u);
    EXPECT_TRUE(Searched(paths, elsewhere));
}
