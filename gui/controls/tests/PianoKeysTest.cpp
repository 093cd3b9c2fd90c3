// The on-screen keyboard on a real synth instance: a click on A4 renders 440 Hz offline, MPE
// channels, hold, notes arriving from MIDI, note bytes past the tables, the scale it shows; and
// built from its skin element with key images or drawn keys, velocity from the press height,
// octave scrolling and labels, with golden images at 100 % and 200 %.
#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "gui/controls/DropdownVariants.h"
#include "gui/controls/Listbox.h"
#include "gui/controls/PianoKeyView.h"
#include "gui/controls/tests/ControlsTestSupport.h"
#include "gui/framework/tests/ControlsTestSupport.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/MasterChunkInstance.h"
#include "samples/Scale.h"
#include "testsupport/WindowedSpectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace VSTGUI;

namespace
{
// The position in this list is the parameter's index in the view: SetUp fills the array handed to
// the constructor in this order, and the skin test compares the view's bindings with it.
// Reordering it would bind controls to the wrong parameters.
const char* const kKeyParameterNames[CPianoKeyView::kParameterCount] = {
    "UI.KYBD", "GP.KYBH", "GP.MPEM", "GP.KYBX", "GP.KYBY", "GP.KYBO", "psrn", "PSCL", "GP.GSRN", "GP.GSCL"};

// ---- On a real instance

class PianoKeysSynthTest : public controls_test::ControlsFixture
{
protected:
    // The parameters are looked up in the preset of the running instance, so setting a value
    // through the view changes what that instance uses.
    void SetUp() override
    {
        ControlsFixture::SetUp();
        preset = synth->Root()->GetPreset();
        for (int i = 0; i < CPianoKeyView::kParameterCount; ++i)
            parameters[i] = preset->FindParameter(kKeyParameterNames[i]);
    }
    // A drawn keyboard of 600 x 60 at the default octave, bound to the instance's parameters.
    CPianoKeyView* AddKeyboard(framework_test::SOffscreenFrame& f, bool bound = true)
    {
        // Unbound, the view gets neither the parameters nor the root but still has the editor,
        // through which its notes are sent.
        auto* keys = new CPianoKeyView(CRect(0, 0, 600, 60), synth->editor.get(), nullptr,
                                       bound ? parameters : nullptr, preset, bound ? synth->Root() : nullptr, f.frame,
                                       nullptr, nullptr, nullptr, nullptr, 0, 100, 2, 0, false);
        f.frame->addView(keys);
        keys->Init();
        return keys;
    }
    void Set(CPianoKeyView* keys, int index, float value)
    {
        // Writes go to the selected parameter, and the selection stays after the call, so each
        // write selects its own first.
        keys->SelectParameter(index);
        keys->setValue(value);
    }
    void Click(framework_test::SOffscreenFrame& f, CPianoKeyView* keys, int note)
    {
        // The position comes from the current layout, so the note must be visible at the current
        // octave. Press and release share one point, so no drag is involved.
        const CPoint at = keys->GetKeyRect(note).getCenter();
        f.platform->mouseDown(at);
        f.platform->mouseUp(at);
    }
    std::vector<SMidiEventPayload> Sent()
    {
        // Reading empties the queue, and messages of other types are dropped. Tests therefore also
        // call this just to discard what earlier steps sent, so that the next call returns only
        // new events.
        std::vector<SMidiEventPayload> out;
        while (SQueueMessage* m = synth->synth->GetMidiInputQueue()->Read())
            if (m->type == kMsgMidiEvent)
            {
                SMidiEventPayload e;
                std::memcpy(&e, m->payload, sizeof(e));
                out.push_back(e);
            }
        return out;
    }
    // The note-ons and note-offs among them.
    std::vector<SMidiEventPayload> Notes()
    {
        // The mask keeps status 0x80 to 0x9F on any channel: 0x93 & 0xE0 is 0x80, while a bend,
        // 0xE3 & 0xE0, gives 0xE0 and is left out. This empties the queue too, so the events left
        // out cannot be read afterwards.
        std::vector<SMidiEventPayload> out;
        for (const auto& e : Sent())
            if ((e.status & 0xE0) == 0x80)
                out.push_back(e);
        return out;
    }
    // Keeps the order and the channel bits, so a test can compare a whole sequence at once.
    static std::vector<int> Statuses(const std::vector<SMidiEventPayload>& events)
    {
        std::vector<int> out;
        for (const auto& e : events)
            out.push_back(e.status);
        return out;
    }

    CComplexMidiSynthPreset* preset = nullptr;
    CParameter* parameters[CPianoKeyView::kParameterCount] = {};
};

TEST_F(PianoKeysSynthTest, TheKeyboardIsBoundToItsTenParameters)
{
    for (int i = 1; i < CPianoKeyView::kParameterCount; ++i)
        EXPECT_NE(parameters[i], nullptr) << kKeyParameterNames[i];
}

TEST_F(PianoKeysSynthTest, ClickingA4RendersA440HzToneOffline)
{
    framework_test::SOffscreenFrame f(CRect(0, 0, 600, 60));
    // Unbound, so the tone does not depend on the keyboard's parameters. The button stays down
    // until the analysis is finished, which keeps the note sounding through the render.
    CPianoKeyView* keys = AddKeyboard(f, false);
    const CPoint at = keys->GetKeyRect(69).getCenter();
    f.platform->mouseDown(at);
    ASSERT_EQ(keys->GetHeldNotes().size(), 1u);
    EXPECT_EQ(keys->GetHeldNotes()[0].note, 69);

    // The note reaches the engine only through the editor's ring, read by the block process.
    synth->synth->SetOfflineRendering(true);
    const int frames = synth->synth->GetHostBlockSize();
    std::vector<float> left(static_cast<size_t>(frames)), right(static_cast<size_t>(frames)), out;
    // Whole blocks are appended, so the buffer can end up longer than the 20480 samples needed.
    // Only the left channel is analysed.
    while (out.size() < 16384 + 4096)
    {
        synth->synth->ProcessBlock(nullptr, 0, nullptr, nullptr, left.data(), right.data(), frames);
        out.insert(out.end(), left.begin(), left.end());
    }
    // The first 4096 samples, about 93 ms at 44.1 kHz, are left out so that the start of the note
    // does not blur the spectrum.
    const std::vector<float> tail(out.begin() + 4096, out.begin() + 4096 + 16384);
    const auto spectrum = testsupport::WindowedTransform(tail);
    size_t peak = 1;
    // Bin 0 is skipped because it holds the constant part, and because the interpolation below
    // needs a neighbour on the left. The upper half only mirrors the lower one for a real signal.
    for (size_t k = 1; k < spectrum.size() / 2; ++k)
        if (std::abs(spectrum[k]) > std::abs(spectrum[peak]))
            peak = k;
    // Silence would otherwise leave the peak at bin 1 and feed zeros to the logarithms.
    ASSERT_GT(std::abs(spectrum[peak]), 1.0);
    // Parabolic interpolation over the log magnitudes of the peak and its neighbours.
    const double a = std::log(std::abs(spectrum[peak - 1])), b = std::log(std::abs(spectrum[peak])),
                 c = std::log(std::abs(spectrum[peak + 1]));
    // Bins are 44100 / 16384 = 2.69 Hz apart, so the nearest one is too coarse for a tolerance of
    // 1 Hz: 440 Hz falls at bin 163.47, and bin 163 alone would read 438.7 Hz.
    const double bin = double(peak) + 0.5 * (a - c) / (a - 2 * b + c);
    EXPECT_NEAR(bin * 44100.0 / 16384.0, 440.0, 1.0);

    f.platform->mouseUp(at);
    EXPECT_TRUE(keys->GetHeldNotes().empty());
}

TEST_F(PianoKeysSynthTest, MpeGivesEachMouseNoteTheNextChannelFrom1To10)
{
    framework_test::SOffscreenFrame f(CRect(0, 0, 600, 60));
    CPianoKeyView* keys = AddKeyboard(f);
    Set(keys, CPianoKeyView::kMpeParameter, 1.0f);
    Set(keys, CPianoKeyView::kExpressionXParameter, 1.0f);
    // Discards anything the two settings may have queued, so the lists below start with the first
    // click.
    Sent();
    std::vector<int> noteOns, bends;
    // Eleven clicks are one more than the ten channels, so the last note shows the wrap from
    // channel 10 back to 1.
    for (int i = 0; i < 11; ++i)
    {
        Click(f, keys, 48 + i);
        for (const auto& e : Sent())
        {
            // The high four bits tell the kind of event, the low four the channel; the whole byte
            // is stored so that the channel can be compared.
            if ((e.status & 0xF0) == 0x90)
                noteOns.push_back(e.status);
            if ((e.status & 0xF0) == 0xE0)
            {
                bends.push_back(e.status);
                // Low byte 0x00 and high byte 0x40 make 0x40 * 128 = 8192, the centre of the
                // 14-bit bend range: a click without movement bends nothing.
                EXPECT_EQ(e.data1, 0x00);
                EXPECT_EQ(e.data2, 0x40);
            }
        }
    }
    const std::vector<int> expected = {0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0x91};
    EXPECT_EQ(noteOns, expected);
    ASSERT_EQ(bends.size(), 11u);
    // The bend goes out on the channel of its own note; the tenth note is on channel 10, hence
    // 0xEA.
    EXPECT_EQ(bends[9], 0xEA);

    // Switching MPE on again starts over at channel 1; off, every note is on channel 0.
    Set(keys, CPianoKeyView::kMpeParameter, 1.0f);
    // After eleven notes the next channel would be 2, so a result of 1 shows that writing the
    // value restarts the count even though MPE was already on.
    EXPECT_EQ(keys->NextMpeChannel(), 1);
    Set(keys, CPianoKeyView::kMpeParameter, 0.0f);
    EXPECT_EQ(keys->NextMpeChannel(), 0);
    Click(f, keys, 60);
    // Expression on X is still switched on, so the click sends a bend between its note-on and
    // note-off, now on channel 0.
    EXPECT_EQ(Statuses(Sent()), (std::vector<int> {0x90, 0xE0, 0x80}));
}

TEST_F(PianoKeysSynthTest, HoldKeepsMouseNotesUntilClickedAgainOrSwitchedOff)
{
    framework_test::SOffscreenFrame f(CRect(0, 0, 600, 60));
    CPianoKeyView* keys = AddKeyboard(f);
    Set(keys, CPianoKeyView::kHoldParameter, 1.0f);
    ASSERT_TRUE(keys->IsHold());
    Sent();
    // The click includes the release of the button, yet only a note-on follows: with hold on,
    // letting go does not end the note.
    Click(f, keys, 60);
    auto sent = Notes();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].status, 0x90);
    EXPECT_TRUE(keys->IsKeyPressed(60));
    // A second click on the held key ends it.
    Click(f, keys, 60);
    sent = Notes();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].status, 0x80);
    EXPECT_EQ(sent[0].data1, 60);
    EXPECT_FALSE(keys->IsKeyPressed(60));

    Click(f, keys, 62);
    Click(f, keys, 64);
    // Drops the two note-ons, so that what is read next comes from switching hold off alone.
    Sent();
    Set(keys, CPianoKeyView::kHoldParameter, 0.0f);
    sent = Notes();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].data1, 64);  // newest first
    EXPECT_EQ(sent[1].data1, 62);
    EXPECT_TRUE(keys->GetHeldNotes().empty());
}

TEST_F(PianoKeysSynthTest, DraggingAcrossKeysMovesTheNoteOneEventLater)
{
    framework_test::SOffscreenFrame f(CRect(0, 0, 600, 60));
    CPianoKeyView* keys = AddKeyboard(f);
    Sent();
    const CPoint c = keys->GetKeyRect(60).getCenter(), d = keys->GetKeyRect(62).getCenter();
    f.platform->mouseDown(c);
    // The first move onto D still leaves C sounding. The change is made by the following move
    // event, so the same position is sent twice.
    f.platform->mouseMove(d, kLButton);
    EXPECT_TRUE(keys->IsKeyPressed(60));
    f.platform->mouseMove(d, kLButton);
    EXPECT_FALSE(keys->IsKeyPressed(60));
    EXPECT_TRUE(keys->IsKeyPressed(62));
    f.platform->mouseUp(d);
    const auto sent = Notes();
    ASSERT_EQ(sent.size(), 4u);
    // The old note ends before the new one starts, and letting go ends the new one: C on, C off, D
    // on, D off.
    EXPECT_EQ(Statuses(sent), (std::vector<int> {0x90, 0x80, 0x90, 0x80}));
    EXPECT_EQ(sent[3].data1, 62);
    // The note-off repeats the note-on's velocity.
    EXPECT_EQ(sent[1].data2, sent[0].data2);
}

TEST_F(PianoKeysSynthTest, MidiNotesShowWithoutSendingAndNotesPastTheTablesAreIgnored)
{
    framework_test::SOffscreenFrame f(CRect(0, 0, 600, 60));
    CPianoKeyView* keys = AddKeyboard(f);
    // Adding the view is enough to register it with the editor for incoming MIDI.
    EXPECT_EQ(synth->editor->GetMidiViewCount(), 1);
    Sent();
    // The first argument is the high half of the status byte (9 note-on, 8 note-off), the second
    // the channel. The result tells whether the view took the event.
    EXPECT_TRUE(keys->OnMidiEvent(9, 3, 64, 90, 0, 0, 0, 0.0));
    EXPECT_TRUE(keys->IsKeyPressed(64));
    // Marks a note that the view did not send itself. The click below takes it off the display
    // without a note-off, since the note belongs to whoever played it.
    EXPECT_FALSE(keys->GetHeldNotes()[0].sent);
    Click(f, keys, 64);
    EXPECT_TRUE(Notes().empty());
    EXPECT_FALSE(keys->IsKeyPressed(64));

    // Valid notes run from 0 to 127. Each entry point has to turn away 128, the largest byte and a
    // negative value by itself, because each can be called directly.
    for (int note : {128, 200, 255, -1})
    {
        EXPECT_FALSE(keys->OnMidiEvent(9, 0, note, 100, 0, 0, 0, 0.0)) << note;
        EXPECT_FALSE(keys->OnMidiEvent(8, 0, note, 0, 0, 0, 0, 0.0)) << note;
        keys->PressKey(note, CPoint(10, 10));
        keys->ReleaseKey(note);
        keys->AddExternalNote(note, 100, 0);
        EXPECT_EQ(keys->GetNoteSlot(note), -1);
    }
    EXPECT_TRUE(keys->GetHeldNotes().empty());
    EXPECT_TRUE(Sent().empty());

    // While the mouse is down on the view, MIDI is not shown.
    const CPoint at = keys->GetKeyRect(60).getCenter();
    f.platform->mouseDown(at);
    EXPECT_FALSE(keys->OnMidiEvent(9, 0, 67, 100, 0, 0, 0, 0.0));
    f.platform->mouseUp(at);
    EXPECT_FALSE(keys->IsKeyPressed(67));
    // Status 11 is a control change, which the keyboard has no key for.
    EXPECT_FALSE(keys->OnMidiEvent(11, 0, 1, 100, 0, 0, 0, 0.0));
}

TEST_F(PianoKeysSynthTest, RemovingTheViewEndsItsMouseNotes)
{
    framework_test::SOffscreenFrame f(CRect(0, 0, 600, 60));
    CPianoKeyView* keys = AddKeyboard(f);
    // Pressed through the view directly, so no button release is due that could end the note
    // instead of the removal.
    keys->PressKey(60, keys->GetKeyRect(60).getCenter());
    Sent();
    // Removing the view gives up the frame's reference to it, so the pointer must not be used
    // afterwards. The queue belongs to the synth, so the note-off can still be read; without it
    // the note would go on sounding.
    f.frame->removeView(keys);
    const auto sent = Notes();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].status, 0x80);
}

TEST_F(PianoKeysSynthTest, TheKeyboardShowsACopyOfTheScaleAndNeverMovesTheSharedRoot)
{
    // A scale of twelve notes marks no keys, so the test needs a shorter one. The last match in
    // the list is used.
    int pentatonic = -1;
    for (int i = 0; i < engine->GetScaleCount(); ++i)
        if (engine->GetScale(i)->GetNoteCount() < 12)
            pentatonic = i;
    ASSERT_GE(pentatonic, 0);
    CScale* shared = engine->GetScale(pentatonic);
    // Gives the shared scale a root that the view never shows, so any change the view made to it
    // would be seen in the later checks for 50.
    shared->BuildKeyTables(50);

    framework_test::SOffscreenFrame f(CRect(0, 0, 600, 60));
    CPianoKeyView* keys = AddKeyboard(f);
    // Zero in a global parameter means that none is chosen, which lets the preset's values
    // through.
    Set(keys, CPianoKeyView::kGlobalScaleParameter, 0.0f);
    Set(keys, CPianoKeyView::kGlobalRootParameter, 0.0f);
    Set(keys, CPianoKeyView::kPresetScaleParameter, float(pentatonic));
    Set(keys, CPianoKeyView::kPresetRootParameter, 5.0f);
    keys->UpdateScale();
    ASSERT_TRUE(keys->HasScale());
    EXPECT_EQ(keys->GetShownRoot(), 5);
    EXPECT_EQ(shared->GetRootKey(), 50);
    int inScale = 0;
    for (int n = 0; n < 128; ++n)
    {
        // The expected flag is worked out from the shared scale with root 53, which is the same
        // step of the octave as the shown root: 53 = 4 * 12 + 5.
        EXPECT_EQ(keys->IsKeyInScale(n), shared->GetMappedKey(n, 1, 53) >= 0) << n;
        inScale += keys->IsKeyInScale(n);
    }
    // Without these two checks the loop would also pass if every key, or no key, were marked on
    // both sides.
    EXPECT_GT(inScale, 0);
    EXPECT_LT(inScale, 128);

    // The global scale and root win over the preset's (both one above the index).
    Set(keys, CPianoKeyView::kGlobalScaleParameter, 1.0f);
    Set(keys, CPianoKeyView::kGlobalRootParameter, 3.0f);
    keys->UpdateScale();
    EXPECT_EQ(keys->GetShownScale(), 0);
    EXPECT_EQ(keys->GetShownRoot(), 2);
    EXPECT_EQ(engine->GetScale(0)->GetNoteCount(), 12);
    EXPECT_FALSE(keys->IsKeyInScale(60));  // twelve degrees mark nothing

    // Preset values past the engine's scales or the octave show no scale and the first root.
    struct SCase
    {
        // Scale and root are judged separately. In the second case the scale is far out of range
        // but root 4 is still shown; in the last two the scale is valid, and roots 400 and -3,
        // outside 0 to 11, fall back to 0.
        float scale, root;
        bool hasScale;
        int shownRoot;
    };
    const SCase cases[] = {{float(engine->GetScaleCount()) + 1.0f, 0.0f, false, 0},
                           {1e9f, 4.0f, false, 4},
                           {std::nanf(""), std::nanf(""), false, 0},
                           {1.0f, 400.0f, true, 0},
                           {1.0f, -3.0f, true, 0}};
    // The global values set above would otherwise hide the preset values under test.
    Set(keys, CPianoKeyView::kGlobalScaleParameter, 0.0f);
    Set(keys, CPianoKeyView::kGlobalRootParameter, 0.0f);
    for (const SCase& c : cases)
    {
        Set(keys, CPianoKeyView::kPresetScaleParameter, c.scale);
        Set(keys, CPianoKeyView::kPresetRootParameter, c.root);
        keys->UpdateScale();
        EXPECT_EQ(keys->HasScale(), c.hasScale) << c.scale;
        EXPECT_EQ(keys->GetShownRoot(), c.shownRoot) << c.root;
    }
    EXPECT_EQ(shared->GetRootKey(), 50);
}

// ---- From the skin

// Key strips drawn by the tests' image program: a light white key and a dark black key, each
// with its pressed frame in the accent.
void WriteKeyStrip(const std::filesystem::path& path, int w, int h, double scale, bool black)
{
    using namespace controlstest;
    // The two frames lie one above the other, hence the doubled height. The context itself stays
    // at 1.0 and the sizes are multiplied instead, so the file for 200 % really has twice the
    // pixels each way.
    auto ctx = COffscreenContext::create(nullptr, w * scale, h * 2 * scale, 1.0);
    ctx->beginDraw();
    ctx->setDrawMode(kAntiAliasing);
    for (int frame = 0; frame < 2; ++frame)
    {
        const double top = h * frame * scale;
        // The outline is one unit wide and centred on the edge, so an inset of half a unit keeps
        // it inside its frame and off the neighbouring one.
        const CRect r(0.5 * scale, top + 0.5 * scale, (w - 0.5) * scale, top + (h - 0.5) * scale);
        const CColor face = black ? (frame ? CColor(58, 141, 181, 255) : CColor(16, 21, 31, 255))
                                  : (frame ? kAccent : CColor(200, 208, 222, 255));
        const float radius = float(2 * scale);
        DrawRoundRect(ctx, r, 0, 0, radius, radius, kDrawFilledAndStroked, float(scale), &kOutline, &face);
    }
    ctx->endDraw();
    // A failed ASSERT leaves only this function; the test that called it goes on.
    ASSERT_TRUE(ctx->getBitmap()->getPlatformBitmap()->writePNG(path.string()));
}

// White keys are 16 px apart. Each black key is 8 px wide and starts 4 px before the border it
// covers, such as 12 for the border at 16. c2Left closes the octave at 7 * 16 = 112.
const char* const kKeyAttributes =
    " keyCImage=\"WhiteKey\" keyDImage=\"WhiteKey\" keyEImage=\"WhiteKey\" keyFImage=\"WhiteKey\""
    " keyGImage=\"WhiteKey\" keyAImage=\"WhiteKey\" keyBImage=\"WhiteKey\" blackKeysImage=\"BlackKey\""
    " cLeft=\"0\" cSharpLeft=\"12\" dLeft=\"16\" dSharpLeft=\"28\" eLeft=\"32\" fLeft=\"48\" fSharpLeft=\"60\""
    " gLeft=\"64\" gSharpLeft=\"76\" aLeft=\"80\" aSharpLeft=\"92\" bLeft=\"96\" c2Left=\"112\"";

// With no key images given, the view draws the keys itself in these colours. The names must match
// those LoadKeys adds; Back comes from the shared sections.
const char* const kDrawnColors =
    " whiteKeyColor=\"KeyWhite\" blackKeyColor=\"KeyBlack\" pressedKeyColor=\"KeyPressed\" backColor=\"Back\""
    " highlightColor=\"KeyHighlight\" disabledColor=\"KeyDisabled\"";

// Builds a skin of one template around the given elements and adds the key images, colours and
// label style they refer to, so each test writes only its own keyboard elements.
class PianoKeysSkinTest : public controlstest::ControlsSkinTest
{
protected:
    void LoadKeys(const std::string& body, int width, int height, int percent = 100)
    {
        std::string sections = controlstest::kSkinSections;
        // Puts the text in front of a closing tag that must exist in the shared sections: if it
        // were not found, the insert would throw std::out_of_range.
        auto insert = [&sections](const char* before, const char* text) {
            sections.insert(sections.find(before), text);
        };
        insert("</Images>", "<Image index=\"WhiteKey\" name=\"white.png\" numberOfImages=\"2\" width=\"16\" height=\"64\"/>"
                            "<Image index=\"BlackKey\" name=\"black.png\" numberOfImages=\"2\" width=\"8\" height=\"40\"/>");
        insert("</NamedColors>", "<Color name=\"KeyWhite\" color=\"C8D0DEFF\"/><Color name=\"KeyBlack\" color=\"10151FFF\"/>"
                                 "<Color name=\"KeyPressed\" color=\"52B6E6FF\"/>"
                                 "<Color name=\"KeyHighlight\" color=\"96D6FF1C\"/>"
                                 "<Color name=\"KeyDisabled\" color=\"181E2AA0\"/>");
        insert("</Styles>", "<Style name=\"KeyLabel\" foreColor=\"Outline\" fontFamily=\"DejaVu Sans\" fontSize=\"10\""
                            " textAlign=\"Center\" transparent=\"true\"/>");
        // Runs before the strips are written because they go into the skin's folder.
        LoadSkin("<CTemplate name=\"T\"><CViewContainer right=\"" + std::to_string(width) + "\" bottom=\"" +
                     std::to_string(height) + "\" backgroundStyle=\"Panel\">" + body + "</CViewContainer></CTemplate>",
                 percent, sections);
        WriteStrips();
        WriteKeyStrip(folder->folder / "white.png", 16, 64, 1.0, false);
        WriteKeyStrip(folder->folder / "white@2x.png", 16, 64, 2.0, false);
        WriteKeyStrip(folder->folder / "black.png", 8, 40, 1.0, true);
        WriteKeyStrip(folder->folder / "black@2x.png", 8, 40, 2.0, true);
        // The skin is loaded again from the folder now that the key strips are in it.
        loaded = std::make_unique<skintest::SLoadedSkin>(folder->folder, percent);
    }
};

TEST_F(PianoKeysSkinTest, ElementBuildsImageAndDrawnKeyboardsBoundToTheirParameters)
{
    // One keyboard gets images, the other only colours. The second starts at y 80, so its key
    // rectangles below also show that they include the view's own offset.
    LoadKeys(std::string("<CPianoKeyView left=\"0\" top=\"0\" right=\"240\" bottom=\"64\""
                         " imageDrawing=\"StretchImageHeight\"") + kKeyAttributes +
                 "/><CPianoKeyView left=\"0\" top=\"80\" right=\"400\" bottom=\"140\"" + kDrawnColors + "/>",
             400, 140);
    controlstest::OffscreenFrame f(CRect(0, 0, 400, 140));
    CViewContainer* c = BuildInto(f);
    auto keyboards = All<CPianoKeyView>(c);
    ASSERT_EQ(keyboards.size(), 2u);
    CPianoKeyView* images = keyboards[0];
    CPianoKeyView* drawn = keyboards[1];
    for (CPianoKeyView* k : keyboards)
    {
        EXPECT_TRUE(k->isTypeOf("CPianoKeyView"));
        EXPECT_TRUE(k->isTypeOf("CBaseControl"));
        ASSERT_EQ(k->GetParameterCount(), CPianoKeyView::kParameterCount);
        for (int i = 0; i < CPianoKeyView::kParameterCount; ++i)
            EXPECT_EQ(k->GetParameterAt(i), root->GetPreset()->FindParameter(kKeyParameterNames[i])) << i;
        EXPECT_FALSE(k->IsDialogKeyboard());
    }

    // Images: the two C slots and the five black slots share one copy each; the octave is 112 px.
    EXPECT_EQ(images->GetDrawMode(), 0);
    // Slots 0 and 12 are the two C keys, slots 1 and 10 two of the black ones; equal pointers show
    // that the bitmap is shared.
    EXPECT_EQ(images->GetKeyImage(0), images->GetKeyImage(12));
    EXPECT_EQ(images->GetKeyImage(1), images->GetKeyImage(10));
    EXPECT_EQ(images->GetOctaveWidth(), 112);
    EXPECT_EQ(images->GetWhiteKeyLength(), 64);
    EXPECT_EQ(images->GetBlackKeyLength(), 40);
    const int p = images->GetOctavePosition();
    // The octave position times twelve is the note of the leftmost C, so the checks do not depend
    // on which octave the preset starts with.
    const int c0 = 12 * p;
    EXPECT_EQ(images->GetKeyRect(c0), CRect(0, 0, 16, 64));
    EXPECT_EQ(images->GetKeyRect(c0 + 1), CRect(12, 0, 20, 40));
    EXPECT_EQ(images->GetKeyRect(c0 + 12).left, 112);
    // C9, note 120, is the last key with a place, so the one after it gets an empty rectangle.
    EXPECT_EQ(images->GetKeyRect(121).getWidth(), 0);  // not laid out
    EXPECT_EQ(images->GetFirstKey(), c0 - 1);
    // A black key is found before the white key under it.
    EXPECT_EQ(images->KeyAtPoint(CPoint(14, 10)), c0 + 1 - 24);
    EXPECT_EQ(images->KeyAtPoint(CPoint(14, 50)), c0 - 24);

    // Drawn keys: height 60 gives a 12 px pitch; the octave steps by 81 px.
    EXPECT_EQ(drawn->GetDrawMode(), 1);
    EXPECT_EQ(drawn->GetWhiteKeyLength(), 60);
    EXPECT_EQ(drawn->GetBlackKeyLength(), 36);
    // Seven white keys of 12 px make 84, while the C keys below are 81 px apart; the two numbers
    // are not interchangeable.
    EXPECT_EQ(drawn->GetOctaveWidth(), 84);
    const int q = drawn->GetOctavePosition();
    // White keys are set in by 2 px at the top and bottom of the view, which runs from 80 to 140;
    // black keys start right at the top and are 36 px long.
    EXPECT_EQ(drawn->GetKeyRect(12 * q), CRect(0, 82, 10, 138));
    EXPECT_EQ(drawn->GetKeyRect(12 * q + 2), CRect(11, 82, 22, 138));
    EXPECT_EQ(drawn->GetKeyRect(12 * q + 1), CRect(7, 80, 15, 116));
    EXPECT_EQ(drawn->GetKeyRect(12 * q + 12).left, 81);
}

TEST_F(PianoKeysSkinTest, VelocityRunsFromOneOnTheTopRowTo127OnTheLast)
{
    LoadKeys(std::string("<CPianoKeyView left=\"0\" top=\"8\" right=\"240\" bottom=\"72\""
                         " imageDrawing=\"StretchImageHeight\"") + kKeyAttributes + "/>",
             240, 80);
    controlstest::OffscreenFrame f(CRect(0, 0, 240, 80));
    CPianoKeyView* keys = All<CPianoKeyView>(BuildInto(f)).at(0);
    // The second visible octave, so that the keys have neighbours on both sides and lie inside the
    // 240 px view.
    const int c = 12 * keys->GetOctavePosition() + 12;
    const CRect white = keys->GetKeyRect(c + 2), black = keys->GetKeyRect(c + 3);
    struct SCase
    {
        CPoint at;
        int velocity;
    };
    // The bottom edge no longer belongs to the key, so its last row is bottom - 1. The view starts
    // at y 8, so a velocity taken from the frame's y instead of the key's would miss these values.
    // The black key reaches 127 within its own, shorter length.
    const SCase cases[] = {{CPoint(white.getCenter().x, white.top), 1},
                           {CPoint(white.getCenter().x, white.bottom - 1), 127},
                           {CPoint(black.getCenter().x, black.top), 1},
                           {CPoint(black.getCenter().x, black.bottom - 1), 127},
                           {CPoint(white.getCenter().x, white.top + 32), 64}};
    for (const SCase& k : cases)
    {
        f.platform->mouseDown(k.at);
        ASSERT_EQ(keys->GetHeldNotes().size(), 1u);
        EXPECT_EQ(keys->GetHeldNotes()[0].velocity, k.velocity) << k.at.y;
        // Hold is off, so the release ends the note and the next case again finds its own note at
        // index 0.
        f.platform->mouseUp(k.at);
        EXPECT_TRUE(keys->GetHeldNotes().empty());
    }
}

TEST_F(PianoKeysSkinTest, RightDragScrollsByOctavesAndAResizeLeavesNoGap)
{
    LoadKeys(std::string("<CPianoKeyView left=\"0\" top=\"0\" right=\"240\" bottom=\"64\"") + kKeyAttributes + "/>",
             1400, 64);
    controlstest::OffscreenFrame f(CRect(0, 0, 1400, 64));
    CPianoKeyView* keys = All<CPianoKeyView>(BuildInto(f)).at(0);
    // The selection stays for the whole test, so the later setValue calls also write the octave.
    // The position is one above the value: 2 gives 3.
    keys->SelectParameter(CPianoKeyView::kOctaveParameter);
    keys->setValue(2.0f);
    ASSERT_EQ(keys->GetOctavePosition(), 3);
    // 2.5 key-image widths to the left: two octaves up; the button press plays nothing.
    f.platform->mouseDown(CPoint(100, 50), kRButton);
    // A movement of 40 px is 40 / 16 = 2.5 key widths, and only the whole steps count: position 3
    // becomes 5, which puts note 5 * 12 = 60 at the left edge.
    f.platform->mouseMove(CPoint(60, 50), kRButton);
    EXPECT_EQ(keys->GetOctavePosition(), 5);
    EXPECT_EQ(keys->GetKeyRect(60).left, 0);
    f.platform->mouseUp(CPoint(60, 50), kRButton);
    EXPECT_TRUE(keys->GetHeldNotes().empty());
    // Far to the right stops at the first octave.
    f.platform->mouseDown(CPoint(10, 50), kRButton);
    // 990 px would be dozens of octaves; the position is held at 1 instead.
    f.platform->mouseMove(CPoint(1000, 50), kRButton);
    f.platform->mouseUp(CPoint(1000, 50), kRButton);
    EXPECT_EQ(keys->GetOctavePosition(), 1);

    // Widened past the last laid-out key (C9 ends at 352 px), the keyboard scrolls back by the
    // whole octaves of the gap: 248 px are 26 keys, two octaves.
    keys->setValue(6.0f);
    ASSERT_EQ(keys->GetOctavePosition(), 7);
    // At position 7 the first key is 84, so C9 lies three octaves on and ends at 3 * 112 + 16 =
    // 352, leaving 600 - 352 = 248 px. At twelve keys to 112 px that is 26 keys, or two octaves,
    // and the parameter follows the view from 6 to 4.
    keys->setViewSize(CRect(0, 0, 600, 64));
    EXPECT_EQ(keys->GetOctavePosition(), 5);
    EXPECT_FLOAT_EQ(keys->getValue(), 4.0f);
    // A gap narrower than a key leaves it where it is.
    keys->setValue(6.0f);
    // Here the gap is 360 - 352 = 8 px.
    keys->setViewSize(CRect(0, 0, 360, 64));
    EXPECT_EQ(keys->GetOctavePosition(), 7);
}

TEST_F(PianoKeysSkinTest, LabelsNameTheCKeysAndTheComputerKeyboardLetters)
{
    LoadKeys(std::string("<CPianoKeyView left=\"0\" top=\"0\" right=\"240\" bottom=\"64\" textStyle=\"KeyLabel\"") +
                 kKeyAttributes + "/>",
             240, 64);
    controlstest::OffscreenFrame f(CRect(0, 0, 240, 64));
    CPianoKeyView* keys = All<CPianoKeyView>(BuildInto(f)).at(0);
    // The octave number is note / 12 - 1, so 60 gives 4 and 0 gives -1. Notes other than C have no
    // label.
    EXPECT_EQ(CPianoKeyView::GetOctaveLabel(60), "C4");
    EXPECT_EQ(CPianoKeyView::GetOctaveLabel(0), "C-1");
    EXPECT_EQ(CPianoKeyView::GetOctaveLabel(61), "");
    EXPECT_EQ(keys->GetKeyLetter(48), "");
    keys->SetComputerKeyboardBase(48);
    // With 48 as the base, Z is the base note and Q lies an octave above. The row ends at 79, 31
    // above the base, so 81 is past it, 47 is below it, and 49 is a black key without a letter.
    const std::pair<int, const char*> letters[] = {{48, "Z"}, {50, "X"}, {60, "Q"}, {77, "-"}, {79, "="},
                                                   {49, ""},  {47, ""},  {81, ""}};
    for (const auto& [note, letter] : letters)
        EXPECT_EQ(keys->GetKeyLetter(note), letter) << note;
    // A base of 0 switches the letters off again, as they were before the first call.
    keys->SetComputerKeyboardBase(0);
    EXPECT_EQ(keys->GetKeyLetter(48), "");
}

TEST_F(PianoKeysSkinTest, KeyRangeDisablesKeysOutsideIt)
{
    LoadKeys(std::string("<CPianoKeyView left=\"0\" top=\"0\" right=\"400\" bottom=\"60\"") + kDrawnColors + "/>",
             400, 60);
    controlstest::OffscreenFrame f(CRect(0, 0, 400, 60));
    CPianoKeyView* keys = All<CPianoKeyView>(BuildInto(f)).at(0);
    // The layer's key zone plays every key.
    for (int n : {0, 60, 127})
        EXPECT_FALSE(keys->IsKeyDisabled(n)) << n;
    // Both ends belong to the range, as the checks on each side of 36 and 96 show.
    keys->SetKeyRange(36, 96);
    EXPECT_TRUE(keys->IsKeyDisabled(35));
    EXPECT_FALSE(keys->IsKeyDisabled(36));
    EXPECT_FALSE(keys->IsKeyDisabled(96));
    EXPECT_TRUE(keys->IsKeyDisabled(97));
    // Keys beyond every layer's zone are disabled (the tree has two layers).
    for (int i = 0; i < root->GetLayerCount(); ++i)
        Layer(i)->FindParameter("kzhe")->SetValue(72.0f / 127.0f, false, false);
    // The flags are worked out ahead of use, so a changed zone needs this call. Key 73 still lies
    // within 36 to 96, so only the zones can have disabled it.
    keys->RefreshKeyFlags();
    EXPECT_TRUE(keys->IsKeyDisabled(73));
    EXPECT_FALSE(keys->IsKeyDisabled(72));
}

// The remaining list, menu and button elements built through the factory.
TEST_F(PianoKeysSkinTest, DialogButtonScaleDropdownAndBankListBuildFromTheirElements)
{
    // The first button sets every attribute; the second leaves most of them out to show the
    // defaults.
    LoadKeys("<CPopupDialogButton left=\"0\" top=\"0\" right=\"40\" bottom=\"16\" text=\"FX\" dialogName=\"Effects\""
             " popupLeft=\"12\" popupTop=\"20\" popupWidth=\"200\" popupHeight=\"120\" modalDialog=\"false\""
             " normalStyle=\"Off\" selectedStyle=\"On\"/>"
             "<CPopupDialogButton left=\"44\" top=\"0\" right=\"84\" bottom=\"16\" dialogName=\"Settings\"/>"
             "<CScaleDropdown controlId=\"PSCL\" left=\"0\" top=\"20\" right=\"120\" bottom=\"36\" textStyle=\"Label\""
             " isGlobal=\"true\"/>"
             "<CBankListbox left=\"0\" top=\"40\" right=\"200\" bottom=\"140\" playImage=\"Handle\" columns=\"2\""
             " itemStyle=\"Dim\" selectedItemStyle=\"Selected\"/>",
             200, 140);
    controlstest::OffscreenFrame f(CRect(0, 0, 200, 140));
    CViewContainer* c = BuildInto(f);
    auto buttons = All<CPopupDialogButton>(c);
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_STREQ(buttons[0]->GetDialogName(), "Effects");
    EXPECT_STREQ(buttons[0]->GetTitle(), "FX");
    EXPECT_FALSE(buttons[0]->IsModal());
    EXPECT_EQ(buttons[0]->GetPopupPosition(), CPoint(12, 20));
    EXPECT_EQ(buttons[0]->GetPopupSize(), CPoint(200, 120));
    EXPECT_TRUE(buttons[1]->IsModal());
    // A popup without a given position reports -1 for both coordinates.
    EXPECT_EQ(buttons[1]->GetPopupPosition(), CPoint(-1, -1));
    auto scales = All<CScaleDropdown>(c);
    ASSERT_EQ(scales.size(), 1u);
    EXPECT_TRUE(scales[0]->IsGlobal());
    // The lookup by controlId must give the very parameter object of the tree, not merely one of
    // the same name.
    EXPECT_EQ(scales[0]->GetParameter(), root->FindParameter("PSCL"));
    auto banks = All<CBankListbox>(c);
    ASSERT_EQ(banks.size(), 1u);
    EXPECT_EQ(banks[0]->GetColumns(), 2);
    EXPECT_TRUE(banks[0]->isTypeOf("CBankListbox"));
}

TEST_F(PianoKeysSkinTest, KeyboardsMatchTheirGoldenImages)
{
    const std::string body = std::string("<CPianoKeyView left=\"8\" top=\"8\" right=\"328\" bottom=\"72\""
                                         " textStyle=\"KeyLabel\" imageDrawing=\"StretchImageHeight\"") +
                             kKeyAttributes + "/><CPianoKeyView left=\"8\" top=\"80\" right=\"328\" bottom=\"140\"" +
                             kDrawnColors + "/>";
    // The skin is loaded anew at each size. The frame is local to the pass, so its views are gone
    // before the next LoadKeys replaces the skin they were built from.
    for (int percent : {100, 200})
    {
        LoadKeys(body, 336, 148, percent);
        const double k = percent / 100.0;
        // The frame is sized in pixels, 672 x 296 at 200 %, and its own scale stays 1.0.
        controlstest::OffscreenFrame f(CRect(0, 0, 336 * k, 148 * k), 1.0, controlstest::kBack);
        auto keyboards = All<CPianoKeyView>(BuildInto(f));
        ASSERT_EQ(keyboards.size(), 2u);
        for (CPianoKeyView* keys : keyboards)
        {
            // A fixed octave, so that the images do not depend on the one the preset holds.
            keys->SetOctave(3);
            // Note 64 is a white key and 66 a black one, so both pressed looks are in the picture.
            // They are added as outside notes, which needs no mouse.
            keys->AddExternalNote(64, 100, 0);
            keys->AddExternalNote(66, 100, 0);
            keys->SetKeyRange(0, 84);
        }
        // Only the first keyboard has a text style, so the letters are switched on for that one
        // alone.
        keyboards[0]->SetComputerKeyboardBase(48);
        f.platform->render(true);
        // Each size has an image of its own, because the 200 % picture is rendered from the larger
        // strips and not scaled up.
        containertest::ExpectMatchesGolden(f.platform->getBitmap(), percent == 100 ? "pianokeys" : "pianokeys@2x");
    }
}
}  // namespace
