// The standalone program with the installed skin, used with the keyboard as a person uses it:
// clicks and keys go through the X server's test extension to wherever the server sends them
// (the main window holds the focus, as a window manager gives it), and what they did is read back
// from the editor's views, the parameters and the rendered sound. Typing into the preset search,
// the typed parameter value, the output file path, and a computer key held with auto-repeat.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "engine/tests/EngineTestSupport.h"
#include "foundation/MessageBox.h"
#include "foundation/Platform.h"
#include "gui/browser/PresetListbox.h"
#include "gui/controls/Knobs.h"
#include "gui/controls/TextBox.h"
#include "gui/framework/DialogContainer.h"
#include "gui/skins/SkinList.h"
#include "hosts/standalone/Mfc.h"
#include "hosts/standalone/VelmoraStandAloneMFCDlg.h"
#include "hosts/standalone/tests/FakeDevices.h"
#include "hosts/vst2/VelmoraVst2Editor.h"
#include "hosts/vst2/VelmoraVst2Effect.h"
#include "modules/SoundModules.h"
#include "presettree/ChunkTypes.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/Parameter.h"
#include "testsupport/TestFolders.h"
#include "testsupport/VirtualX11Server.h"

// Last: Xlib's macros would clash with the toolkit's names.
#include "testsupport/X11KeyboardInput.h"

using namespace standalonetest;
using namespace mfc;
namespace fs = std::filesystem;

namespace
{
constexpr int kRate = 44100;
constexpr int kSearchText = 26;
constexpr int kValueText = 83;

int IgnoreXError(Display*, XErrorEvent*)
{
    return 0;
}

Window WindowOf(VSTGUI::CFrame* frame)
{
    return frame && frame->getPlatformFrame()
               ? Window(reinterpret_cast<uintptr_t>(frame->getPlatformFrame()->getPlatformRepresentation()))
               : 0;
}

std::string Lower(std::string s)
{
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

class StandaloneTyping : public enginetest::EngineFixture
{
protected:
    void SetUp() override
    {
        if (!IsProgramOnPath("Xvfb"))
            GTEST_SKIP() << "Xvfb is not installed";
        enginetest::EngineFixture::SetUp();
        RegisterSoundModules();
        for (int attempt = 0; attempt < 4 && !display; ++attempt)
        {
            server = std::make_unique<testsupport::CVirtualX11Server>();
            if (!server->start("1280x1024x24"))
                continue;
            for (int i = 0; i < 100 && !display; ++i)
                if (!(display = XOpenDisplay(nullptr)))
                    usleep(20000);
        }
        ASSERT_NE(display, nullptr);
        int event = 0, error = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(display, &event, &error, &major, &minor))
            GTEST_SKIP() << "the X server has no test extension";
        previousXErrors = XSetErrorHandler(IgnoreXError);
        CDialog::SetOffscreen(false);
        SetMessageBoxHandler([](const SMessageBoxRequest& r, void*) { return GetMessageBoxDefaultResult(r.type); },
                             nullptr);
        audio.devices[EAudioApi::kAlsa] = {Device(EAudioApi::kAlsa, 0, "hw:Card,0", {44100, 48000})};
        CSkinList::ReleaseInstance();
        WriteUserSettings("Midi Input Device=PC Keyboard\nAudio Output Device=ALSA: hw:Card,0\nSampling Rate=44100\n"
                          "Enable QWERT keyboard=yes\nLast Version Number=17701\nDefault Skin Name=VL3 Default-100%\n");
        CVelmora3Editor::SetOctaveOffsetForTests(24);
    }
    void TearDown() override
    {
        dialog.reset();
        CDialog::SetModalHook(nullptr);
        SetMessageBoxHandler(nullptr, nullptr);
        CSkinList::ReleaseInstance();
        if (display)
        {
            XCloseDisplay(display);
            XSetErrorHandler(previousXErrors);
        }
        server.reset();
        CVelmora3Editor::SetOctaveOffsetForTests(24);
        if (!IsSkipped())
            enginetest::EngineFixture::TearDown();
    }
    // The program started, the greeting closed, and the main window given the keyboard focus as a
    // window manager gives it to the window the user works in.
    void OpenMain()
    {
        CDialog::SetModalHook([&](CDialog& d) { d.OnOK(); });
        dialog = std::make_unique<CVelmoraStandAloneMFCDlg>(audio, midi);
        ASSERT_TRUE(dialog->Create(nullptr));
        CDialog::SetModalHook(nullptr);
        ASSERT_NE(Editor(), nullptr);
        ASSERT_TRUE(Editor()->IsOpen());
        // The first drawing in the process brings the greeting; a few frames' time shows whether it comes.
        int turns = 0;
        testsupport::RunUntil([&] { return Editor()->GetCurrentDialog() != nullptr || ++turns > 20; });
        testsupport::RunUntil([&] { return Editor()->GetPendingGuiJobCount() == 0; });
        Editor()->CloseCurrentDialog();
        mainWindow = WindowOf(dialog->GetFrame());
        editorWindow = WindowOf(Editor()->GetFrame());
        ASSERT_NE(mainWindow, 0u);
        ASSERT_NE(editorWindow, 0u);
        XSetInputFocus(display, mainWindow, RevertToParent, CurrentTime);
        XSync(display, False);
    }
    CVelmoraVST2Editor* Editor() const
    {
        return dialog && dialog->GetEffectAdapter() ? dialog->GetEffectAdapter()->GetEffect()->GetVst2Editor() : nullptr;
    }
    CBaseEditor* MainEditor() const
    {
        CChunkInstance* main = Editor()->GetSynth()->GetRoot()->FindChildOfType(CT_MAIN_DIALOG);
        return main ? EditorOf(main) : nullptr;
    }
    template <typename T>
    T* Find(int index, const char* className) const
    {
        CBaseEditor* e = MainEditor();
        return e ? dynamic_cast<T*>(e->FindControl(index, className)) : nullptr;
    }
    // The middle of a view, in its frame's window.
    static VSTGUI::CPoint Middle(const VSTGUI::CView* view)
    {
        VSTGUI::CRect r = view->getViewSize();
        if (view->getParentView())
            view->getParentView()->localToFrame(r);
        return r.getCenter();
    }
    void Click(Window window, VSTGUI::CPoint p, std::initializer_list<KeySym> modifiers = {})
    {
        testsupport::MovePointer(display, window, int(p.x), int(p.y));
        for (KeySym m : modifiers)
            testsupport::PressKey(display, m, true);
        testsupport::PressButton(display, 1, true);
        testsupport::PressButton(display, 1, false);
        for (KeySym m : modifiers)
            testsupport::PressKey(display, m, false);
        Serve();
    }
    // Serves the program's loop a few times: what the server sent has been handled.
    static void Serve()
    {
        int turns = 0;
        testsupport::RunUntil([&] { return ++turns > 4; });
    }
    std::vector<std::string> ListedPresets() const
    {
        std::vector<std::string> out;
        if (auto* list = Find<CPresetListbox>(0, "CPresetListbox"))
            for (int i = 0; i < list->GetItemCount(); ++i)
                out.push_back(list->GetItem(i)->text);
        return out;
    }
    // The shown knob of a parameter of that name (the first oscillator's "Tone").
    CMultiKnob* KnobNamed(const char* name) const
    {
        std::vector<VSTGUI::CView*> views;
        std::function<void(VSTGUI::CView*)> walk = [&](VSTGUI::CView* v) {
            if (auto* c = dynamic_cast<VSTGUI::CViewContainer*>(v))
                for (VSTGUI::CView* child : c->getChildren())
                    if (child->isVisible())
                        walk(child);
            views.push_back(v);
        };
        walk(Editor()->GetFrame());
        for (VSTGUI::CView* v : views)
            if (auto* knob = dynamic_cast<CMultiKnob*>(v);
                knob && knob->GetParameter() && std::string(knob->GetParameter()->GetName()) == name &&
                Editor()->GetFrame()->getViewAt(Middle(knob), true) == knob)
                return knob;
        return nullptr;
    }
    std::vector<float> Render(int frames)
    {
        std::vector<float> out;
        while (int(out.size()) < frames)
        {
            const auto block = audio.lastStream->Pump();
            out.insert(out.end(), block[0].begin(), block[0].end());
        }
        return out;
    }
    static std::string EditText(CParameter* p)
    {
        char text[64] = {};
        p->GetEditText(text, 63);
        return text;
    }

    std::unique_ptr<testsupport::CVirtualX11Server> server;
    Display* display = nullptr;
    int (*previousXErrors)(Display*, XErrorEvent*) = nullptr;
    CFakeAudio audio;
    CFakeMidi midi;
    std::unique_ptr<CVelmoraStandAloneMFCDlg> dialog;
    Window mainWindow = 0, editorWindow = 0;
};
}  // namespace

// A click into the preset search and "pad" typed: the field shows it and the list holds only
// presets whose names have it, fewer than before.
TEST_F(StandaloneTyping, TheSearchFieldTakesTypedTextAndFiltersThePresetList)
{
    OpenMain();
    ASSERT_TRUE(testsupport::RunUntil([&] { return ListedPresets().size() > 10; }));
    const size_t before = ListedPresets().size();
    auto* search = Find<CTextboxControl>(kSearchText, "CTextboxControl");
    ASSERT_NE(search, nullptr);
    Click(editorWindow, Middle(search));
    ASSERT_TRUE(search->IsEditing()) << "the click opened no entry";
    testsupport::TypeText(display, "pad");
    ASSERT_TRUE(testsupport::RunUntil([&] { return std::string(search->GetText()) == "pad"; }))
        << "the field shows \"" << search->GetText() << "\"";
    ASSERT_TRUE(testsupport::RunUntil([&] {
        const auto names = ListedPresets();
        return !names.empty() && names.size() < before &&
               std::all_of(names.begin(), names.end(), [](const std::string& n) { return Lower(n).find("pad") != std::string::npos; });
    })) << ListedPresets().size() << " of " << before << " presets listed";
    testsupport::Tap(display, XK_Return);
    EXPECT_TRUE(testsupport::RunUntil([&] { return !search->IsEditing(); }));
    dialog->Exit();
}

// Ctrl and a click on the oscillator's tone knob opens "Edit Parameter Value"; its field emptied with
// Backspace takes "440" and Enter applies it: the tone is at its top, the dialog is gone and a
// held note sounds different.
TEST_F(StandaloneTyping, TheValueTypedIntoEditParameterValueIsAppliedByEnter)
{
    OpenMain();
    CMultiKnob* knob = KnobNamed("Tone");
    ASSERT_NE(knob, nullptr) << "no tone knob is shown";
    CParameter* parameter = knob->GetParameter();
    const std::string shown = EditText(parameter);
    ASSERT_NE(shown, "1.000");

    // The sound before: a held computer key.
    Click(editorWindow, VSTGUI::CPoint(4, 4));
    testsupport::PressKey(display, XK_q, true);
    ASSERT_TRUE(testsupport::RunUntil([&] { return Editor()->GetHeldKeyCount() == 1; }));
    Render(kRate / 2);
    const std::vector<float> before = Render(kRate / 4);

    Click(editorWindow, Middle(knob), {XK_Control_L});
    ASSERT_TRUE(testsupport::RunUntil([&] {
        const CDialogViewContainer* shown = Editor()->GetCurrentDialog();
        return shown && std::string(shown->GetDialogName()) == "Edit Parameter Value";
    }));
    auto* field = Find<CTextboxControl>(kValueText, "CTextboxControl");
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(testsupport::RunUntil([&] { return field->IsEditing(); })) << "the value field has no entry open";
    for (int i = 0; i < 12; ++i)
        testsupport::Tap(display, XK_BackSpace);
    testsupport::TypeText(display, "440");
    ASSERT_TRUE(testsupport::RunUntil([&] { return std::string(field->GetText()) == "440"; }))
        << "the field shows \"" << field->GetText() << "\"";
    testsupport::Tap(display, XK_Return);
    ASSERT_TRUE(testsupport::RunUntil([&] { return Editor()->GetCurrentDialog() == nullptr; }))
        << "Enter left the dialog open";
    // The tone is typed on its own scale, 0 to 1: 440 is its top.
    EXPECT_EQ("1.000", EditText(parameter)) << "was " << shown;

    Render(kRate / 2);
    const std::vector<float> after = Render(kRate / 4);
    double difference = 0, level = 0;
    for (size_t i = 0; i < before.size(); ++i)
    {
        difference += std::fabs(double(after[i]) - before[i]);
        level += std::fabs(double(before[i]));
    }
    EXPECT_GT(level, 1.0) << "the key sounds nothing";
    EXPECT_GT(difference, 0.1 * level) << "the sound did not change";
    testsupport::PressKey(display, XK_q, false);
    dialog->Exit();
}

// The main window's "Output File" takes a typed path; Enter ends the entry and "Rec" can record to it.
TEST_F(StandaloneTyping, TheOutputFileFieldTakesATypedPath)
{
    OpenMain();
    const std::string path = (testsupport::FreshTestFolder("typed") / "take.wav").string();
    auto* field = dialog->GetItem<CEdit>(CVelmoraStandAloneMFCDlg::kOutputFile);
    ASSERT_NE(field, nullptr);
    Click(mainWindow, Middle(field));
    ASSERT_TRUE(field->IsEditing()) << "the click opened no entry";
    testsupport::TypeText(display, path);
    testsupport::Tap(display, XK_Return);
    ASSERT_TRUE(testsupport::RunUntil([&] { return !field->IsEditing(); }));
    EXPECT_EQ(path, dialog->GetDlgItemText(CVelmoraStandAloneMFCDlg::kOutputFile));
    EXPECT_EQ(path, dialog->GetOutputFileName());
    auto* record = dialog->GetDlgItem(CVelmoraStandAloneMFCDlg::kRecord);
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(record->IsWindowEnabled());
    // Its hint about choosing a file goes with it.
    uint32_t hint = 0;
    EXPECT_FALSE(record->getAttributeSize(VSTGUI::kCViewTooltipAttribute, hint) && hint > 0);
    dialog->Exit();
}

// A computer key held for 3 s while the server repeats it (its 660 ms delay and 25 Hz), in both
// forms a client can get the repeats in: one note, started once and stopped at the release. The
// sound rises once (no new attack after the first 200 ms) and never clips.
TEST_F(StandaloneTyping, AComputerKeyHeldWithAutoRepeatPlaysOneNote)
{
    OpenMain();
    Click(editorWindow, VSTGUI::CPoint(4, 4));
    for (bool detectable : {false, true})
    {
        SCOPED_TRACE(detectable ? "presses alone" : "releases and presses");
        Render(kRate);
        std::vector<float> sound;
        int rendered = 0;
        const Window target = testsupport::KeyboardTarget(display);
        ASSERT_EQ(editorWindow, target);
        testsupport::HoldKeyWithAutoRepeat(display, target, XK_q, detectable, 3000, [&](int ms) {
            Serve();
            const int frames = ms * kRate / 1000 - rendered;
            const std::vector<float> part = Render(frames);
            sound.insert(sound.end(), part.begin(), part.end());
            rendered += int(part.size());
        });
        ASSERT_TRUE(testsupport::RunUntil([&] { return Editor()->GetHeldKeyCount() == 0; }));
        // Envelope in 10 ms steps.
        std::vector<double> envelope;
        const size_t step = kRate / 100;
        for (size_t at = 0; at + step <= sound.size(); at += step)
        {
            double peak = 0;
            for (size_t i = at; i < at + step; ++i)
                peak = std::max(peak, double(std::fabs(sound[i])));
            envelope.push_back(peak);
        }
        ASSERT_GT(envelope.size(), 250u);
        const double loudest = *std::max_element(envelope.begin(), envelope.end());
        EXPECT_GT(loudest, 0.01) << "the key sounds nothing";
        EXPECT_LT(loudest, 1.0) << "the output clips";
        // After the attack the level holds (or falls): no block rises far over the one before the
        // first repeat.
        const double held = envelope[60];
        for (size_t i = 66; i < envelope.size(); ++i)
            ASSERT_LT(envelope[i], held * 1.25 + 1e-3) << "a new attack at " << i * 10 << " ms";
    }
    dialog->Exit();
}
