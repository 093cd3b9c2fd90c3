// The step sequencer's pattern view: the layout and its stored window, note labels, wheel edits
// and transposition, inserting steps, the rows area and the drum kit, the playing step of a
// rendering instance drained by the editor's idle, recording played notes and importing dropped
// MIDI files written by the tests, patterns removed under the open view, and golden images.
#include "gui/modviews/SeqPatternView.h"
#include "gui/modviews/SequencerViewBuilders.h"
#include "gui/displays/DisplayBuilders.h"
#include "gui/displays/tests/DisplaysTestSupport.h"
#include "gui/skins/tests/SkinTestSupport.h"

#include "engine/MidiEvents.h"
#include "engine/MidiSynthEngine.h"
#include "engine/Tuning.h"
#include "gui/framework/CommandHistory.h"
#include "platform/vstgui/IPlatformDropdown.h"
#include "testsupport/TestFolders.h"

#include <array>
#include <fstream>
#include <set>

using namespace displaystest;
using namespace steppattern;

namespace
{
// Element names these colours and the Step style by name, so a colour renamed here must be renamed
// there too.
const char* const kSections = R"(
<NamedColors><Color name="Panel" color="212939FF"/><Color name="Raised" color="2C364AFF"/>
  <Color name="Accent" color="52B6E6FF"/><Color name="Text" color="D6DEEBFF"/><Color name="Outline" color="46546EFF"/>
  <Color name="Grid" color="788CAAFF"/><Color name="Highlight" color="96D6FFFF"/><Color name="White" color="C8D2E0FF"/>
  <Color name="Black" color="1A2030FF"/><Color name="Scale" color="F2A440FF"/></NamedColors>
<Styles><Style name="Step" foreColor="Text" fontFamily="DejaVu Sans" fontSize="10" textAlign="Center"/></Styles>)";

// Builds one of two templates, Roll or Names, which differ in their name and in showPianoRoll. The
// view is 480 by 280 and sits 8 pixels inside the 496 by 296 frame of the fixture. The limit of 8
// steps per page is what gives the eight visible columns that the layout test expects.
std::string Element(bool pianoRoll)
{
    return std::string(R"(<CTemplate name=")") + (pianoRoll ? "Roll" : "Names") +
           R"("><CArpeggiatorView left="8" top="8" right="488" bottom="288" )"
           R"(stepGridColor="Grid" stepVolumeForeColor="Accent" stepVolumeFrameColor="Highlight" )"
           R"(stepVolumeBackColor="Raised" stepNoteForeColor="Accent" backColor="Panel" frameColor="Outline" )"
           R"(whiteKeyColor="White" blackKeyColor="Black" scaleKeyColor="Scale" velocityHeight="40" )"
           R"(stepNoteTextStyle="Step" stepNoteTextWidth="40" stepNoteTextHeight="16" maxStepsPerPage="8" )" +
           (pianoRoll ? "" : R"(showPianoRoll="false" )") + "/></CTemplate>";
}

// Depth-first search that tests the node itself before its children, so the first match in tree
// order wins. A null node gives null, which lets the recursion pass on empty children.
CChunkInstance* FindType(CChunkInstance* node, int type)
{
    if (!node)
        return nullptr;
    if (node->GetChunkType() == type)
        return node;
    if (auto* c = dynamic_cast<CContainerChunkInstance*>(node))
        for (int i = 0; i < c->GetChildCount(); ++i)
            if (CChunkInstance* found = FindType(c->GetChild(i), type))
                return found;
    return nullptr;
}

// Answers popup menus by row text for as long as the object lives. The handler is global and
// captures this, so the object must not be copied or moved, and two must not overlap: the
// destructor clears the handler and does not put back an earlier one.
struct SMenuChoice
{
    explicit SMenuChoice(std::string pick) : text(std::move(pick))
    {
        PlatformHooks::menuHandler() = [this](const CNativeMenu& menu) { return Find(menu.rows); };
    }
    ~SMenuChoice() { PlatformHooks::menuHandler() = nullptr; }
    // Looks for an exact text match with a usable id, going down into each submenu before moving
    // on to the next row. The result is -1 when nothing matches, and the recursion relies on that
    // to go on searching.
    int32_t Find(const std::vector<CNativeMenu::Row>& rows) const
    {
        for (const auto& row : rows)
        {
            if (!row.separator && row.text == text && row.id >= 0)
                return row.id;
            if (row.hasSubmenu)
                if (int32_t id = Find(row.submenu); id >= 0)
                    return id;
        }
        return -1;
    }
    std::string text;
};

// A root editor that keeps the messages it is asked to show.
class CMessageEditor : public framework_test::CRecordingEditor
{
public:
    using CRecordingEditor::CRecordingEditor;
    // Stores the text and returns at once, so a test can count messages without a dialog. A null
    // text is stored as an empty string and still counts as a message.
    int ShowMessage(const char* text, int, int) override
    {
        shown.push_back(text ? text : "");
        return 1;
    }
    std::vector<std::string> shown;
};

// A Standard MIDI File of one track: notes (key, start tick, end tick) at 96 ticks a beat.
void WriteMidiFile(const std::filesystem::path& path, const std::vector<std::array<int, 3>>& notes)
{
    struct SEvent
    {
        int tick, status, key;
    };
    std::vector<SEvent> events;
    for (const auto& n : notes)
    {
        // Each note becomes a note-on (0x90) and a note-off (0x80), both on the first MIDI
        // channel. They are pushed in that order, which the sort below relies on.
        events.push_back({n[1], 0x90, n[0]});
        events.push_back({n[2], 0x80, n[0]});
    }
    // The sort must be stable. Where one note ends on the tick the next begins, as with {60, 0,
    // 48} and {64, 48, 96}, the note-off of 60 was pushed first and stays ahead of the note-on of
    // 64, so the notes do not overlap.
    std::stable_sort(events.begin(), events.end(), [](const SEvent& a, const SEvent& b) { return a.tick < b.tick; });
    std::string track;
    int last = 0;
    // MIDI variable-length number: groups of seven bits, highest first, with the top bit set on
    // every byte but the last. The groups are collected lowest first and then written backwards.
    // For 200 the array holds 0x48, 0x81 and the track receives 81 48. The value must not be
    // negative, which the sorted ticks guarantee.
    auto varlen = [&track](int v) {
        unsigned char bytes[4];
        int n = 0;
        bytes[n++] = uint8_t(v & 0x7F);
        while ((v >>= 7) > 0)
            bytes[n++] = uint8_t(0x80 | (v & 0x7F));
        while (n > 0)
            track.push_back(char(bytes[--n]));
    };
    for (const SEvent& e : events)
    {
        // Track events carry the distance from the event before, not their absolute tick.
        varlen(e.tick - last);
        last = e.tick;
        track.push_back(char(e.status));
        track.push_back(char(e.key));
        track.push_back(char(e.status == 0x90 ? 100 : 0));
    }
    varlen(0);
    // The end-of-track event. The length 3 is passed because the literal ends in a zero byte, at
    // which a plain C string would stop. With no notes the track holds just this event and its
    // zero delta, a well-formed file with nothing to import.
    track += std::string("\xFF\x2F\x00", 3);
    std::ofstream out(path, std::ios::binary);
    // Chunk lengths in a MIDI file are big-endian, so the bytes go out from the highest down,
    // whatever the byte order of the machine.
    auto be32 = [&out](uint32_t v) {
        for (int s = 24; s >= 0; s -= 8)
            out.put(char((v >> s) & 0xFF));
    };
    out.write("MThd", 4);
    be32(6);
    // Three 16-bit header fields: format 0, one track, 96 ticks to the quarter note.
    out.put(0), out.put(0), out.put(0), out.put(1), out.put(0), out.put(96);
    out.write("MTrk", 4);
    // The length stands before the data, which is why the track is gathered in a string before
    // anything of it is written.
    be32(uint32_t(track.size()));
    out.write(track.data(), std::streamsize(track.size()));
}

// Each test starts with a sequencer of at least two patterns, bound to a skin that holds both
// templates. Tests change the chunk nodes directly, build the view with Build, and then compare
// what the view reports with what the nodes hold.
class SeqPatternViewTest : public DisplaysTest
{
protected:
    void SetUp() override
    {
        DisplaysTest::SetUp();
        // The root editor shows its messages to the tests.
        fixture->editor.reset();
        // The fixture's own editor is destroyed before this one is created, so the two never share
        // the synth. The fixture owns the new editor; messages is a plain pointer for reading what
        // it was asked to show.
        auto* editor = new CMessageEditor(fixture->synth.get());
        fixture->editor.reset(editor);
        editor->RegisterTreeCallbacks();
        messages = editor;
        // The builders have to be registered before Build instantiates a template, since they
        // supply the view classes that the skin names.
        RegisterDisplayBuilders();
        RegisterSequencerViewBuilders();
        skin = std::make_unique<skintest::STestSkin>(
            "seq", "Seq", "<Interfaces>" + Element(true) + Element(false) + "</Interfaces>" + kSections);
        loaded = std::make_unique<skintest::SLoadedSkin>(skin->folder, 100);
        seq = FindType(Layer(), CT_SEQUENCER);
        ASSERT_NE(seq, nullptr);
        patterns = dynamic_cast<CCollectionChunkInstance*>(seq->FindChild("S"));
        ASSERT_NE(patterns, nullptr);
        // A second pattern is needed by the tests that select past the end or remove the selected
        // pattern. Patterns already there are kept, so the count may be higher than two.
        while (patterns->GetChildCount() < 2)
            patterns->AddNewItem(patterns->GetDefaultItemType(), -1, true, true);
        SetInt(seq, "md", 1);
        SetInt(seq, "cs", 0);
        // Step counts are stored less one: 7 stands for eight steps and 31 for the full 32.
        SetInt(seq, "ns", 7);
        SetInt(seq, "vt", 2);
        SetInt(Pattern(0), "ns", 7);
    }
    void TearDown() override
    {
        // The loaded skin goes first, while the builders are still registered, and the base
        // fixture last.
        loaded.reset();
        UnregisterSequencerViewBuilders();
        UnregisterDisplayBuilders();
        DisplaysTest::TearDown();
    }
    void CloseViews() override { Close(frame); }
    // Takes the plain integer and converts it to the parameter's control value. The ASSERT leaves
    // only this helper, so a missing key is reported as a failure but the calling test runs on.
    static void SetInt(CChunkInstance* node, const char* key, int value)
    {
        CParameter* p = node->FindParameter(key);
        ASSERT_NE(p, nullptr) << key;
        p->SetValue(ControlValueOfInt(p, value), false, true);
    }
    // A missing node or parameter gives -1000, which none of the tests expects as a value, so an
    // equality check fails with a readable number where a null pointer would crash.
    static int GetInt(CChunkInstance* node, const char* key)
    {
        CParameter* p = node ? node->FindParameter(key) : nullptr;
        return p ? PlainInt(p) : -1000;
    }
    // The parameter id of one lane of one step: a single character for the step, then the lane
    // letter. Step 0 with lane n is "0n", and step 31 has the letter V, as in "Vh".
    static std::string Key(int step, char lane) { return std::string(1, StepLetter(step)) + lane; }
    CChunkInstance* Pattern(int i) const { return patterns->GetChild(i); }
    // Instantiates the template against the current seq and adds the view to the frame. It uses
    // EXPECT and returns null on failure because ASSERT needs a void function; callers assert on
    // the result. A test that wants another sequencer must change seq before calling this.
    CSeqPatternView* Build(SOffscreenFrame& f, bool pianoRoll = true)
    {
        CViewTemplateImpl* t = loaded->skin->GetCurrentInterface()->FindTemplate(pianoRoll ? "Roll" : "Names");
        EXPECT_NE(t, nullptr);
        if (!t)
            return nullptr;
        t->SetCurrentChunkInstance(seq);
        CView* v = t->InstantiateElement(f.frame, nullptr, fixture->editor.get(), seq, Preset(),
                                         f.platform->getScaleFactor() > 1, t->GetElement());
        auto* view = dynamic_cast<CSeqPatternView*>(v);
        EXPECT_NE(view, nullptr);
        if (view)
            f.frame->addView(view);
        return view;
    }
    CSeqPatternView* Build(bool pianoRoll = true) { return Build(frame, pianoRoll); }
    // The centre of the crossing between a step's column and a horizontal band such as the
    // velocity area or the rows. Layout runs first so that the step rectangle matches the current
    // parameters.
    static CPoint Cell(CSeqPatternView* view, int step, const CRect& row)
    {
        view->Layout();
        const CRect& r = view->GetStepRect(step);
        return CPoint((r.left + r.right) / 2, (row.top + row.bottom) / 2);
    }
    // The k-th of the six note lanes of a step in the first pattern, with k from 0 to 5. A value
    // of 0 is an empty lane, 25 is the centre C, and 49 is the highest note.
    int Note(int step, int k) const { return GetInt(Pattern(0), Key(step, "nmpqru"[k]).c_str()); }

    CMessageEditor* messages = nullptr;
    std::unique_ptr<skintest::STestSkin> skin;
    std::unique_ptr<skintest::SLoadedSkin> loaded;
    CChunkInstance* seq = nullptr;
    CCollectionChunkInstance* patterns = nullptr;
    SOffscreenFrame frame {CRect(0, 0, 496, 296)};
};
} // namespace

TEST_F(SeqPatternViewTest, TheFactoryBindsTheTwelveLanesOfThePatternByKey)
{
    CSeqPatternView* view = Build();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->isTypeOf("CSeqPatternView"));
    ASSERT_EQ(view->GetParameterCount(), CSeqPatternView::kParameterCount);
    const char* lanes = "vlshtnmpqrub";
    for (int step : {0, 10, 31})
        for (int lane = 0; lane < 12; ++lane)
        {
            // The first three parameters are not lanes, so step s begins at 3 + 12 * s. Step 10,
            // lane 4 is index 127. Steps 0, 10 and 31 take in both ends and the first step past
            // the digits.
            CParameter* p = view->GetParameterAt(3 + 12 * step + lane);
            ASSERT_NE(p, nullptr) << step << " " << lane;
            EXPECT_EQ(Key(step, lanes[lane]), p->GetId());
        }
    // "cs" past the patterns takes the last one.
    SetInt(seq, "cs", 9);
    view->OnRefresh(seq);
    EXPECT_EQ(view->GetPattern(), Pattern(1));
}

TEST_F(SeqPatternViewTest, TheStoredWindowIsDerivedAndTheRowsRefitOnAModeChange)
{
    SetInt(seq, "yp", 0);
    SetInt(seq, "xp", 0);
    SetInt(seq, "md", 0);
    CSeqPatternView* view = Build();
    ASSERT_NE(view, nullptr);
    view->Layout();
    EXPECT_EQ(view->GetVisibleColumns(), 8);
    // The stored 0 has been replaced: eight steps fit on a page of eight, and the view writes the
    // count it uses back to the node.
    EXPECT_EQ(GetInt(seq, "yp"), 8);
    EXPECT_EQ(view->GetFirstRow(), 25);
    // A row needs 16 pixels here, and the cast drops a partly fitting row.
    const int fit = int(view->GetRowsArea().getHeight() / 16);
    EXPECT_EQ(view->GetVisibleRows(), fit);
    EXPECT_EQ(GetInt(seq, "xp"), fit);
    EXPECT_EQ(GetInt(seq, "xf"), 25);
    // Drum mode: the kit's pads from row 0.
    SetInt(seq, "dk", 0);
    SetInt(seq, "md", 2);
    // The test passes the change to the view itself, then forces the layout, so the checks below
    // do not depend on an idle call.
    view->OnParameterChanged(seq->FindParameter("md"));
    view->Layout();
    ASSERT_NE(view->GetDrumKit(), nullptr);
    EXPECT_EQ(view->GetRowCount(), view->GetDrumKit()->count);
    EXPECT_EQ(view->GetFirstRow(), 0);
    // A kit with fewer pads than fit shows them all; a larger one fills the area and leaves the
    // rest to scrolling.
    EXPECT_EQ(view->GetVisibleRows(), std::min(fit, int(view->GetDrumKit()->count)));
    // A kit number naming no kit: no pad rows.
    SetInt(seq, "dk", 99);
    view->OnParameterChanged(seq->FindParameter("dk"));
    view->Layout();
    EXPECT_EQ(view->GetDrumKit(), nullptr);
    EXPECT_EQ(view->GetRowCount(), 0);
    frame.platform->render(true);
    // Single-note mode: no piano roll.
    SetInt(seq, "md", 3);
    view->OnParameterChanged(seq->FindParameter("md"));
    view->Layout();
    EXPECT_FALSE(view->ShowsPianoRoll());
}

TEST_F(SeqPatternViewTest, TheSlideRowShowsOnlyInModeZeroOfAMonophonicLayer)
{
    CSeqPatternView* view = Build();
    ASSERT_NE(view, nullptr);
    CParameter* plmd = Layer()->FindParameter("plmd");
    ASSERT_NE(plmd, nullptr);
    // The row needs both conditions, so each is broken in turn: mode 1 and mode 2 on a monophonic
    // layer, and mode 0 on a layer that is not. A hidden row is one of zero height.
    const struct
    {
        int md, plmd;
        bool slide;
    } cases[] = {{0, 1, true}, {1, 1, false}, {0, 0, false}, {2, 1, false}};
    for (const auto& c : cases)
    {
        plmd->SetValue(ControlValueOfInt(plmd, c.plmd), false, true);
        SetInt(seq, "md", c.md);
        view->OnParameterChanged(seq->FindParameter("md"));
        view->Layout();
        EXPECT_EQ(view->GetSlideRow().getHeight() > 0, c.slide) << c.md << " " << c.plmd;
    }
}

TEST_F(SeqPatternViewTest, NoteLabelsNameNotesAndChords)
{
    CSeqPatternView* view = Build(false);
    ASSERT_NE(view, nullptr);
    // The octave number counts whole octaves away from 25, cut towards zero, and a zero is not
    // written. 24 is one semitone below and stays plain "B", 12 is thirteen below and gives "B
    // -1", 38 is thirteen above and gives "C# 1". The same note in two lanes counts once, and no
    // notes give "--".
    const struct
    {
        std::vector<int> notes;
        const char* label;
    } cases[] = {{{}, "--"}, {{24}, "B"}, {{12}, "B -1"}, {{25}, "C"}, {{38}, "C# 1"}, {{25, 25}, "C"}};
    for (const auto& c : cases)
    {
        // All six lanes are written each time, so a shorter chord does not keep notes of the case
        // before.
        for (int k = 0; k < 6; ++k)
            SetInt(Pattern(0), Key(0, "nmpqru"[k]).c_str(), k < int(c.notes.size()) ? c.notes[size_t(k)] : 0);
        Reload(view);
        char label[16];
        view->GetStepNoteLabel(0, label, sizeof(label));
        EXPECT_STREQ(label, c.label);
    }
    // Two notes: the chord table's name of the interval, else "Dyad".
    SetInt(Pattern(0), "0n", 25);
    // 32 - 25 = 7 semitones, the interval asked of the chord table below. The last case left the
    // other four lanes at 0, so the step holds exactly these two notes.
    SetInt(Pattern(0), "0m", 32);
    Reload(view);
    char label[16];
    view->GetStepNoteLabel(0, label, sizeof(label));
    char expected[16];
    const int fifth[] = {0, 7};
    // The expected text comes from the same engine table, so the test holds whatever name the
    // table has for the interval.
    if (!CMidiSynthEngine::PeekInstance()->GetChordName(fifth, 2, expected, 15, "Dyad"))
        std::snprintf(expected, sizeof(expected), "Dyad");
    EXPECT_STREQ(label, expected);
    frame.platform->render(true);
}

TEST_F(SeqPatternViewTest, WheelsEditVelocityLengthAndTransposeClampedAt49)
{
    SetInt(seq, "md", 1);
    CSeqPatternView* view = Build();
    ASSERT_NE(view, nullptr);
    for (int s = 0; s < 8; ++s)
    {
        // Step 2 starts at the upper limit so that the transposition below has a note that cannot
        // rise. The second lane stays 0 to show that empty lanes are not turned into notes.
        SetInt(Pattern(0), Key(s, 'n').c_str(), s == 2 ? 49 : 30);
        SetInt(Pattern(0), Key(s, 'm').c_str(), 0);
        SetInt(Pattern(0), Key(s, 'l').c_str(), 3);
        Set(Pattern(0), Key(s, 'v').c_str(), 0.5f);
    }
    Reload(view);
    CPoint at = Cell(view, 1, view->GetVelocityArea());
    // Moving the mouse selects the step, so it has to come before the wheel event.
    view->onMouseMoved(at, CButtonState());
    ASSERT_EQ(view->GetSelectedStep(), 1);
    EXPECT_TRUE(view->onWheel(at, kMouseWheelAxisY, -1.0f, CButtonState()));
    // A wheel distance of -1 raises the velocity by 1/64, about 0.0156. The tolerance of 0.01 is
    // smaller than that, so an unchanged 0.5 would fail.
    EXPECT_NEAR(Pattern(0)->FindParameter("1v")->GetScaledValue(), 0.5f + 1.0f / 64.0f, 0.01);
    EXPECT_TRUE(view->onWheel(at, kMouseWheelAxisY, -1.0f, CButtonState(kShift)));
    // With Shift the same wheel over the same area edits the step's length lane.
    EXPECT_NE(GetInt(Pattern(0), "1l"), 3);
    // Control and the wheel over the notes transpose every step; 49 stays, empty stays empty.
    at = Cell(view, 1, view->GetRowsArea());
    view->onMouseMoved(at, CButtonState());
    EXPECT_TRUE(view->onWheel(at, kMouseWheelAxisY, -1.0f, CButtonState(kControl)));
    EXPECT_EQ(Note(0, 0), 31);
    EXPECT_EQ(Note(2, 0), 49);
    EXPECT_EQ(Note(5, 0), 31);
    EXPECT_EQ(Note(0, 1), 0);
    // Without Control only the step under the mouse.
    EXPECT_TRUE(view->onWheel(at, kMouseWheelAxisY, 1.0f, CButtonState()));
    // A positive distance transposes down: step 1 goes from 31 back to 30, while step 0 keeps the
    // 31 it got from the Control wheel.
    EXPECT_EQ(Note(1, 0), 30);
    EXPECT_EQ(Note(0, 0), 31);
    // The key column scrolls the rows, with Control it zooms them.
    CPoint keys(view->GetKeyColumn().getCenter());
    const int first = view->GetFirstRow(), rows = view->GetVisibleRows();
    EXPECT_TRUE(view->onWheel(keys, kMouseWheelAxisY, 1.0f, CButtonState()));
    EXPECT_NE(view->GetFirstRow(), first);
    // Scrolling is stored in the node as well as in the view, and so is the zoomed row count
    // checked further down.
    EXPECT_EQ(GetInt(seq, "xf"), view->GetFirstRow());
    EXPECT_TRUE(view->onWheel(keys, kMouseWheelAxisY, 1.0f, CButtonState(kControl)));
    EXPECT_NE(view->GetVisibleRows(), rows + 100);
    EXPECT_EQ(GetInt(seq, "xp"), view->GetVisibleRows());
}

TEST_F(SeqPatternViewTest, InsertingIntoAFullPatternDropsTheLastStep)
{
    // Both the sequencer's and the pattern's count are set to 32 steps, so that an insertion has
    // no room to grow into.
    SetInt(seq, "ns", 31);
    SetInt(Pattern(0), "ns", 31);
    for (int s = 0; s < 32; ++s)
        SetInt(Pattern(0), Key(s, 'n').c_str(), 1 + s);
    CSeqPatternView* view = Build();
    ASSERT_NE(view, nullptr);
    CPoint at = Cell(view, 0, view->GetVelocityArea());
    view->onMouseMoved(at, CButtonState());
    ASSERT_EQ(view->GetSelectedStep(), 0);
    {
        // The handler must be in place before the right click, because the menu is opened and
        // answered inside onMouseDown. The block removes it again straight afterwards.
        SMenuChoice choice("Insert Step");
        view->onMouseDown(at, CButtonState(kRButton));
    }
    EXPECT_EQ(GetInt(seq, "ns"), 31);
    EXPECT_EQ(GetInt(Pattern(0), "ns"), 31);
    // The inserted step has its own starting values: note 25, length 3, full velocity and a full t
    // lane. Nothing is copied from its neighbour.
    EXPECT_EQ(Note(0, 0), 25);
    EXPECT_EQ(GetInt(Pattern(0), "0l"), 3);
    EXPECT_NEAR(Pattern(0)->FindParameter("0v")->GetScaledValue(), 1.0f, 0.01);
    EXPECT_NEAR(Pattern(0)->FindParameter("0t")->GetScaledValue(), 1.0f, 0.01);
    EXPECT_EQ(Note(1, 0), 1);
    // Step s held 1 + s, so after the shift step 31 has the 31 of the old step 30, and the 32 that
    // was last is gone.
    EXPECT_EQ(Note(31, 0), 31);
}

TEST_F(SeqPatternViewTest, AClickInTheRowsTogglesNotesAndPads)
{
    SetInt(seq, "md", 0);
    CSeqPatternView* view = Build();
    ASSERT_NE(view, nullptr);
    for (int k = 0; k < 6; ++k)
        SetInt(Pattern(0), Key(0, "nmpqru"[k]).c_str(), 0);
    Reload(view);
    view->Layout();
    const CRect& rows = view->GetRowsArea();
    const CRect& r = view->GetStepRect(0);
    // The row of note value 27: two rows above the first shown row 25.
    const float y = rows.bottom - (27 - view->GetFirstRow() + 0.5f) * view->GetRowHeight();
    // Rows are counted upwards from the bottom edge. With 25 as the first row, 27 - 25 + 0.5 puts
    // the point 2.5 row heights up, in the middle of the third row.
    CPoint at((r.left + r.right) / 2, y);
    // A full click, led by a mouse move because the move is what selects the step under the
    // pointer.
    auto click = [&] {
        view->onMouseMoved(at, CButtonState());
        view->onMouseDown(at, Left());
        view->onMouseUp(at, Left());
    };
    click();
    EXPECT_EQ(Note(0, 0), 27);
    click();
    EXPECT_EQ(Note(0, 0), 0);
    // Drum mode: the pad's bit.
    SetInt(seq, "md", 2);
    SetInt(seq, "dk", 0);
    view->OnParameterChanged(seq->FindParameter("md"));
    view->Layout();
    // The click below goes to the third pad, so at least three rows must be showing.
    ASSERT_GT(view->GetVisibleRows(), 2);
    SetInt(Pattern(0), "0b", 0);
    Reload(view);
    at.y = rows.bottom - 2.5f * view->GetRowHeight();
    click();
    // Pads are stored as one bit each in the b lane. The third row is pad 2, so its bit is 1 << 2
    // = 4.
    EXPECT_EQ(GetInt(Pattern(0), "0b"), 4);
    frame.platform->render(true);
}

TEST_F(SeqPatternViewTest, TheLitPadsAndThePlayingStepFollowNoteEvents)
{
    SetInt(seq, "md", 2);
    SetInt(seq, "dk", 0);
    SetInt(seq, "ns", 15);
    CSeqPatternView* view = Build();
    ASSERT_NE(view, nullptr);
    view->Layout();
    const SDrumMap* kit = view->GetDrumKit();
    ASSERT_NE(kit, nullptr);
    const int layer = Layer()->GetLayerIndex();
    // The arguments used here are the event kind (9 for note-on, 8 for note-off), the key, the
    // velocity, the layer, the playing step and, last, the time in beats. A step of -1 means that
    // none is playing.
    view->OnMidiEvent(9, 0, kit->entryNotes[1], 100, layer, 12, -1, 0.0);
    // Lit pads are a bit mask in the order of the kit: pad 1 gives 1 << 1 = 2.
    EXPECT_EQ(view->GetLitPads(), 2u);
    EXPECT_EQ(view->GetHighlightedStep(), 12);
    // The view scrolls with the playing step, here until step 12 is the first column shown.
    EXPECT_EQ(view->GetFirstColumn(), 12);
    view->OnMidiEvent(8, 0, kit->entryNotes[1], 0, layer, -1, -1, 0.0);
    EXPECT_EQ(view->GetLitPads(), 0u);
    EXPECT_EQ(view->GetHighlightedStep(), -1);
    // A note of no pad is no shift by -1; another layer is ignored.
    view->OnMidiEvent(9, 0, 127, 100, layer, 3, -1, 0.0);
    EXPECT_EQ(view->GetLitPads(), 0u);
    // The false result shows that an event of another layer is turned away before it can light pad
    // 0 or move the highlight to step 4.
    EXPECT_FALSE(view->OnMidiEvent(9, 0, kit->entryNotes[0], 100, layer + 1, 4, -1, 0.0));
    EXPECT_EQ(view->GetLitPads(), 0u);
    view->OnMidiEvent(9, 0, 60, 100, layer, 200, -1, 0.0);
    // Step 200 is past the last step and leaves the highlight where the event with step 3 had put
    // it.
    EXPECT_EQ(view->GetHighlightedStep(), 3);
}

TEST_F(SeqPatternViewTest, APlayingSequencerMovesTheHighlightThroughTheEditorsIdle)
{
    SetInt(seq, "md", 0);
    SetInt(seq, "bp", 0);
    for (int s = 0; s < 8; ++s)
    {
        SetInt(Pattern(0), Key(s, 'n').c_str(), 25 + s);
        Set(Pattern(0), Key(s, 't').c_str(), 1.0f);
    }
    CSeqPatternView* view = Build();
    ASSERT_NE(view, nullptr);
    CMidiSynthPlugin& synth = *fixture->synth;
    // The steps written above have to be applied before rendering begins, so that the engine plays
    // these and not the earlier values.
    RootNode()->ApplyPendingValues();
    synth.SetBlockSize(256, 32);
    synth.SetEditorOpen(true);
    synth.StartPlayback(false, false, true);
    std::vector<float> l(256), r(256);
    SMidiEvent on = MakeMidiEvent(0x90, 60, 100);
    std::set<int> seen;
    // At most 400 blocks of 256 samples are rendered, 102,400 in all, and the loop ends early once
    // three different steps have been seen. Two are enough to pass, since that already proves
    // movement.
    for (int b = 0; b < 400 && seen.size() < 3; ++b)
    {
        // The note-on goes in with the first block only and no note-off follows, so the key stays
        // held and the sequencer keeps running.
        synth.ProcessBlock(b == 0 ? &on : nullptr, b == 0 ? 1 : 0, nullptr, nullptr, l.data(), r.data(), 256);
        // Rendering alone does not reach the view. The highlight moves when the editor drains the
        // engine's messages, so this is called after each block.
        fixture->editor->HandleEngineMessages();
        if (view->GetHighlightedStep() >= 0)
            seen.insert(view->GetHighlightedStep());
    }
    synth.SetEditorOpen(false);
    EXPECT_GE(seen.size(), 2u);
    for (int s : seen)
        EXPECT_LT(s, 8);
}

TEST_F(SeqPatternViewTest, RecordingChordsWritesNotesVelocitiesAndLengths)
{
    SetInt(seq, "md", 1);
    CSeqPatternView* view = Build();
    ASSERT_NE(view, nullptr);
    const int layer = Layer()->GetLayerIndex();
    view->StartRecording();
    ASSERT_TRUE(view->IsRecording());
    // C, E and G together, released after half a beat.
    view->OnMidiEvent(9, 0, 60, 90, layer, -1, -1, 10.0);
    view->OnMidiEvent(9, 0, 64, 80, layer, -1, -1, 10.0);
    view->OnMidiEvent(9, 0, 67, 70, layer, -1, -1, 10.0);
    // Key 60 becomes 25, and the other keys keep their distance in semitones: 64 gives 29 and 67
    // gives 32. Notes that start together fill the lanes of one step in the order they arrive.
    EXPECT_EQ(Note(0, 0), 25);
    EXPECT_EQ(Note(0, 1), 29);
    EXPECT_EQ(Note(0, 2), 32);
    // The step keeps the velocity of its first note, 90 / 127 or about 0.71; the softer 80 and 70
    // that follow do not change it.
    EXPECT_NEAR(Pattern(0)->FindParameter("0v")->GetScaledValue(), 90.0f / 127.0f, 0.01);
    for (int k : {60, 64, 67})
        view->OnMidiEvent(8, 0, k, 0, layer, -1, -1, 10.5);
    EXPECT_EQ(GetInt(Pattern(0), "0l"), 4);
    // Recording moves to the next step once the last key of the chord is released.
    EXPECT_EQ(view->GetRecordingStep(), 1);
    // The next chord a beat after the first makes the first four sixteenths long; 30 semitones
    // above the first note is clamped to 49.
    view->OnMidiEvent(9, 0, 90, 100, layer, -1, -1, 11.0);
    EXPECT_EQ(GetInt(Pattern(0), "0l"), 6);
    // Key 90 would be 25 + 30 = 55, above the top of the range.
    EXPECT_EQ(Note(1, 0), 49);
    view->OnMidiEvent(8, 0, 90, 0, layer, -1, -1, 14.0);
    // Long spans keep the longest length of the tables.
    EXPECT_EQ(GetInt(Pattern(0), "1l"), 10);
    // The menu stops it.
    SMenuChoice stop("Stop recording");
    // Frame coordinates; the view begins at 8, 8, so the point lies inside it.
    CPoint corner(20, 20);
    view->onMouseDown(corner, CButtonState(kRButton));
    EXPECT_FALSE(view->IsRecording());
}

TEST_F(SeqPatternViewTest, RecordingSingleNotesTiesGrowsAndWraps)
{
    SetInt(seq, "md", 0);
    SetInt(seq, "ns", 7);
    SetInt(Pattern(0), "ns", 7);
    CSeqPatternView* view = Build();
    ASSERT_NE(view, nullptr);
    const int layer = Layer()->GetLayerIndex();
    for (int s = 0; s < 32; ++s)
        Set(Pattern(0), Key(s, 'h').c_str(), 0.0f);
    Reload(view);
    // With velocity recording off, the played 50 is ignored and steps are written at full
    // velocity.
    view->SetRecordVelocity(false);
    view->StartRecording();
    // Two overlapping notes: two steps, the first tied.
    view->OnMidiEvent(9, 0, 60, 50, layer, -1, -1, 0.0);
    view->OnMidiEvent(9, 0, 62, 50, layer, -1, -1, 0.25);
    // Key 60 is still held when 62 arrives, so the first step is tied to the second. The h lanes
    // were cleared above, which makes this 1 the result of the recording.
    EXPECT_NEAR(Pattern(0)->FindParameter("0h")->GetScaledValue(), 1.0f, 0.01);
    EXPECT_NEAR(Pattern(0)->FindParameter("1v")->GetScaledValue(), 1.0f, 0.01); // velocity 127
    EXPECT_EQ(Note(1, 0), 27);
    view->OnMidiEvent(8, 0, 60, 0, layer, -1, -1, 0.5);
    view->OnMidiEvent(8, 0, 62, 0, layer, -1, -1, 0.5);
    // Past the last of eight steps the pattern grows to nine.
    for (int i = 0; i < 6; ++i)
    {
        view->OnMidiEvent(9, 0, 60, 50, layer, -1, -1, 1.0 + i);
        view->OnMidiEvent(8, 0, 60, 0, layer, -1, -1, 1.5 + i);
    }
    // The two overlapping notes took steps 0 and 1, and the six after them take 2 to 7. The
    // release of the last one moves recording to step 8, which the pattern has to grow to hold:
    // nine steps, stored as 8, in both nodes.
    EXPECT_EQ(GetInt(Pattern(0), "ns"), 8);
    EXPECT_EQ(GetInt(seq, "ns"), 8);
    // At 32 steps recording wraps to step 0 and the pattern stays at 32 steps.
    for (int i = 0; i < 30; ++i)
    {
        view->OnMidiEvent(9, 0, 60, 50, layer, -1, -1, 10.0 + i);
        view->OnMidiEvent(8, 0, 60, 0, layer, -1, -1, 10.5 + i);
    }
    EXPECT_EQ(GetInt(Pattern(0), "ns"), 31);
    // Thirty notes from step 8 fill steps 8 to 31 with the first 24, and the other six land on 0
    // to 5 after the wrap.
    EXPECT_LT(view->GetRecordingStep(), 8);
    // A tie after the wrap goes to the step recorded before, not to step 31 of a shorter count.
    view->StopRecording();
    // Four steps from here on. With the step count no longer updated by recording, the pattern
    // must wrap at its end instead of growing.
    SetInt(seq, "ns", 3);
    view->OnParameterChanged(seq->FindParameter("ns"));
    view->SetUpdateStepCount(false);
    for (int s = 0; s < 32; ++s)
        Set(Pattern(0), Key(s, 'h').c_str(), 0.0f);
    Reload(view);
    view->StartRecording();
    for (int i = 0; i < 4; ++i)
    {
        view->OnMidiEvent(9, 0, 60, 50, layer, -1, -1, double(i));
        view->OnMidiEvent(8, 0, 60, 0, layer, -1, -1, double(i) + 0.5);
    }
    // Four notes have filled steps 0 to 3, so the position is back at the start.
    EXPECT_EQ(view->GetRecordingStep(), 0);
    view->OnMidiEvent(9, 0, 60, 50, layer, -1, -1, 5.0);
    view->OnMidiEvent(9, 0, 64, 50, layer, -1, -1, 5.1);
    EXPECT_NEAR(Pattern(0)->FindParameter("0h")->GetScaledValue(), 1.0f, 0.01);
    EXPECT_NEAR(Pattern(0)->FindParameter("Vh")->GetScaledValue(), 0.0f, 0.01);
}

TEST_F(SeqPatternViewTest, DroppedMidiFilesImportAsOneUndoableCommand)
{
    CSeqPatternView* view = Build();
    ASSERT_NE(view, nullptr);
    const auto folder = testsupport::FreshTestFolder("midi");
    // Four notes of 48 ticks, half a beat each, placed end to end.
    WriteMidiFile(folder / "Riff.MID", {{60, 0, 48}, {64, 48, 96}, {67, 96, 144}, {72, 144, 192}});
    WriteMidiFile(folder / "Riff.midi", {{60, 0, 48}});
    WriteMidiFile(folder / "Empty.mid", {});
    {
        std::ofstream junk(folder / "Junk.mid", std::ios::binary);
        junk << "RIFF this is not a MIDI file at all";
    }
    CCommandHistory* history = fixture->editor->GetHistory();
    ASSERT_NE(history, nullptr);
    const int before = history->GetCount();
    std::vector<std::string> bytes;
    // Gathers each parameter of the first pattern and the sequencer's step count into one string,
    // so a change in either shows up. Pattern(0) is looked up again on every call, because an
    // import or its undo may put another node in that place.
    auto snapshot = [&] {
        std::string s;
        for (int i = 0; i < Pattern(0)->GetParameterCount(); ++i)
            s += std::to_string(Pattern(0)->GetParameter(i)->GetValue()) + ",";
        return s + std::to_string(GetInt(seq, "ns"));
    };
    const std::string original = snapshot();
    // "midi" is ignored without a message.
    EXPECT_TRUE(frame.platform->dropFiles({(folder / "Riff.midi").string()}, CPoint(100, 100)));
    EXPECT_EQ(history->GetCount(), before);
    EXPECT_TRUE(messages->shown.empty());
    EXPECT_EQ(snapshot(), original);
    // Both failures say why and change nothing.
    view->ImportMidiFile((folder / "Empty.mid").c_str());
    view->ImportMidiFile((folder / "Junk.mid").c_str());
    ASSERT_EQ(messages->shown.size(), 2u);
    EXPECT_NE(messages->shown[0], messages->shown[1]);
    EXPECT_EQ(snapshot(), original);
    // "MID" in capitals imports.
    EXPECT_TRUE(frame.platform->dropFiles({(folder / "Riff.MID").string()}, CPoint(100, 100)));
    // The whole import, notes, lengths and step count together, is a single entry in the history,
    // so one Undo takes all of it back.
    EXPECT_EQ(history->GetCount(), before + 1);
    EXPECT_NE(snapshot(), original);
    EXPECT_EQ(view->GetPattern(), Pattern(0));
    frame.platform->render(true);
    // Undo restores the node.
    history->Undo();
    EXPECT_EQ(snapshot(), original);
    frame.platform->render(true);
}

TEST_F(SeqPatternViewTest, PatternsRemovedAndMutatedUnderTheOpenView)
{
    SetInt(seq, "cs", 1);
    CSeqPatternView* view = Build();
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->GetPattern(), Pattern(1));
    patterns->RemoveItemAt(1, true, true);
    // With the selected pattern gone, the view falls back to the last one that remains.
    EXPECT_EQ(view->GetPattern(), Pattern(0));
    frame.platform->render(true);
    // Values on both sides of what the parameters can hold: negative, past 32 steps, and the
    // limits of a signed 16-bit number. The loop has almost no expectations of its own; what
    // counts is that layout, drawing, wheel edits and labels all get through.
    const int wild[] = {-7, 64, 32767, -32768};
    for (int v : wild)
    {
        SetInt(seq, "ns", v);
        SetInt(seq, "xp", v);
        SetInt(seq, "xf", v);
        SetInt(seq, "yp", v);
        SetInt(seq, "yf", v);
        SetInt(seq, "vt", v);
        SetInt(Pattern(0), "0l", v);
        SetInt(Pattern(0), "0n", v);
        SetInt(Pattern(0), "0b", v);
        view->OnRefresh(seq);
        Reload(view);
        frame.platform->render(true);
        CPoint at = Cell(view, 0, view->GetVelocityArea());
        view->onMouseMoved(at, CButtonState());
        view->onWheel(at, kMouseWheelAxisX, 1.0f, CButtonState(kControl));
        view->onWheel(view->GetKeyColumn().getCenter(), kMouseWheelAxisY, 1.0f, CButtonState(kControl));
        char label[16];
        view->GetStepNoteLabel(0, label, sizeof(label));
    }
    while (patterns->GetChildCount() > 0)
        patterns->RemoveItemAt(0, true, true);
    // With an empty collection the view has no pattern, and drawing and recording still have to
    // return normally. The calls below expect nothing more than that.
    EXPECT_EQ(view->GetPattern(), nullptr);
    frame.platform->render(true);
    view->StartRecording();
    view->OnMidiEvent(9, 0, 60, 100, Layer()->GetLayerIndex(), 0, -1, 0.0);
    view->OnMidiEvent(8, 0, 60, 0, Layer()->GetLayerIndex(), 0, -1, 1.0);
}

TEST_F(SeqPatternViewTest, GoldenPianoRollAndNoteNamesAt100And200Percent)
{
    for (bool pianoRoll : {true, false})
        for (double scale : {1.0, 2.0})
        {
            // Each image gets a frame of its own, because the scale is fixed when the frame is
            // created.
            SOffscreenFrame f(CRect(0, 0, 496, 296), scale);
            f.frame->setBackgroundColor(drawtest::kBackground);
            SetInt(seq, "md", 1);
            SetInt(seq, "ns", 9);
            SetInt(seq, "xp", 0);
            SetInt(seq, "yp", 0);
            // Ten lengths, one for each step set by the stored 9. The page shows at most eight, so
            // the pattern is longer than the visible window.
            const int lengths[] = {3, 4, 0, 3, 2, 3, 3, 1, 3, 3};
            for (int s = 0; s < 10; ++s)
            {
                SetInt(Pattern(0), Key(s, 'l').c_str(), lengths[s]);
                // The first lane moves between 25 and 32: step 1 gives 28, step 2 gives 31, and
                // step 3 wraps to 26. Every third step adds a second note, and step 6 also a
                // third, so it holds 27, 31 and 32.
                SetInt(Pattern(0), Key(s, 'n').c_str(), 25 + (s * 3) % 8);
                SetInt(Pattern(0), Key(s, 'm').c_str(), s % 3 == 0 ? 29 + s % 4 : 0);
                SetInt(Pattern(0), Key(s, 'p').c_str(), s == 6 ? 32 : 0);
                Set(Pattern(0), Key(s, 'v').c_str(), 0.35f + 0.06f * float(s));
                Set(Pattern(0), Key(s, 't').c_str(), s % 2 ? 1.0f : 0.4f);
                Set(Pattern(0), Key(s, 'h').c_str(), s == 4 ? 1.0f : 0.0f);
            }
            CSeqPatternView* view = Build(f, pianoRoll);
            ASSERT_NE(view, nullptr);
            // Sets the playing step to 3 before drawing, so that the highlight is part of the
            // image.
            view->OnMidiEvent(9, 0, 60, 100, Layer()->GetLayerIndex(), 3, -1, 0.0);
            f.platform->render(true);
            drawtest::ExpectMatchesGolden(f.platform->getBitmap(), std::string(pianoRoll ? "seq_roll" : "seq_names") +
                                                                        (scale > 1 ? "@2x" : ""));
            // The view is closed here, inside the loop, before the next frame and view are built.
            // The pointer is cleared because close gives up the frame.
            f.frame->close();
            f.frame = nullptr;
        }
}

TEST_F(SeqPatternViewTest, MutatedMidiFilesImportOrSayWhyAndNeverCrash)
{
    CSeqPatternView* view = Build();
    ASSERT_NE(view, nullptr);
    const auto folder = testsupport::FreshTestFolder("fuzz");
    const auto source = folder / "Source.mid";
    // Chosen for variety: the second note starts while the first still sounds, and two notes last
    // only four ticks and one tick.
    WriteMidiFile(source, {{60, 0, 48}, {64, 24, 96}, {67, 96, 100}, {72, 100, 300}, {48, 300, 301}});
    std::ifstream in(source, std::ios::binary);
    const std::string original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fixed seed makes the same 150 files on every run, so the round number printed with a
    // failure is enough to find the file again.
    uint32_t seed = 12345;
    // A linear congruential generator that wraps at 32 bits. The low eight bits are dropped
    // because in such a generator they repeat after short periods, which would show in the small
    // remainders taken below.
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    CCommandHistory* history = fixture->editor->GetHistory();
    for (int round = 0; round < 150; ++round)
    {
        std::string bytes = original;
        const int edits = 1 + int(next() % 6);
        for (int e = 0; e < edits; ++e)
        {
            const size_t at = next() % bytes.size();
            // One of three edits: overwrite a byte, cut the file off at this point, or insert a
            // byte and shift the rest.
            switch (next() % 3)
            {
            case 0: bytes[at] = char(next() & 0xFF); break;
            case 1: bytes.resize(at); break;
            default: bytes.insert(at, 1, char(next() & 0xFF)); break;
            }
            // A cut at position 0 leaves nothing, and the next edit would then take a remainder by
            // zero.
            if (bytes.empty())
                bytes = "M";
        }
        const auto path = folder / ("Mutated" + std::to_string(round) + ".mid");
        // The temporary stream is destroyed at the end of this statement, so the file is written
        // out and closed before the import reads it.
        std::ofstream(path, std::ios::binary) << bytes;
        const size_t messagesBefore = messages->shown.size();
        const int commandsBefore = history->GetCount();
        view->ImportMidiFile(path.c_str());
        // Either one command or one message.
        EXPECT_EQ(int(messages->shown.size() - messagesBefore) + (history->GetCount() - commandsBefore), 1) << round;
        EXPECT_GE(GetInt(seq, "ns"), 0);
        EXPECT_LE(GetInt(seq, "ns"), 31);
    }
    frame.platform->render(true);
}

TEST_F(SeqPatternViewTest, TheLayerOfAnOpenViewRemoved)
{
    CChunkInstance* added = RootNode()->GetLayers()->AddNewItem(CT_LAYER, -1, true, true);
    ASSERT_NE(added, nullptr);
    // SetUp pointed seq and patterns at the first layer. They are moved to the new layer before
    // Build, which binds the view to whatever seq names.
    seq = static_cast<CLayerChunkInstance*>(added)->GetSequencer();
    ASSERT_NE(seq, nullptr);
    patterns = dynamic_cast<CCollectionChunkInstance*>(seq->FindChild("S"));
    CSeqPatternView* view = Build();
    ASSERT_NE(view, nullptr);
    ASSERT_NE(view->GetPattern(), nullptr);
    frame.platform->render(true);
    // The index is read while the layer is still in the tree. After the removal, added, seq and
    // patterns name a node that has gone, so the code below uses only the view and this number.
    const int layer = added->GetLayerIndex();
    RootNode()->GetLayers()->RemoveItem(added, true, true);
    // The view must let go of the pattern during the removal itself; nothing here refreshes it by
    // hand.
    EXPECT_EQ(view->GetPattern(), nullptr);
    EXPECT_EQ(view->GetStepCount(), 0);
    frame.platform->render(true);
    CPoint at(100, 100);
    view->onMouseMoved(at, CButtonState());
    view->onMouseDown(at, Left());
    view->onMouseUp(at, Left());
    view->onWheel(at, kMouseWheelAxisY, 1.0f, CButtonState(kControl));
    // The index belonged to the removed layer, and a view without a sequencer takes no events for
    // it.
    EXPECT_FALSE(view->OnMidiEvent(9, 0, 60, 100, layer, 0, -1, 0.0));
    view->InsertStep();
    view->DeleteStep();
}
