// The computer keyboard heard in the rendered sound: key presses given to the editor's window (the
// offscreen frame's injected keys and a real X11 window on a virtual X server) start the notes the
// keys map to, measured by the pitch of the instance's output, and their releases end them.
#include "gui/root/tests/RootTestSupport.h"

#include <cmath>

#include "dsp/Fft.h"
#include "engine/MidiSynthEngine.h"
#include "foundation/Archive.h"
#include "foundation/Platform.h"
#include "gui/framework/BaseControl.h"
#include "presettree/ChunkTypes.h"
#include "gui/root/tests/X11Keys.h"

using namespace roottest;

namespace
{
constexpr int kRate = 44100;
constexpr int kBlock = 512;
constexpr int kFftSize = 32768;

double NoteFrequency(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

class EditorKeyboardSoundTest : public RootEditorTest
{
protected:
    // An instance of a started engine on the initial sound, playing, as a host runs one.
    void SetUp() override
    {
        RootEditorTest::SetUp();
        engine = CMidiSynthEngine::GetInstance(0, 1, 0, 0, kRate, nullptr);
        ASSERT_NE(engine, nullptr);
        engine->Release();
        synth = std::make_unique<CMidiSynthPlugin>(engine, kRate, 0);
        ASSERT_NE(synth->GetRoot(), nullptr);
        char author[32] = {};
        GetDefaultPresetAuthor(author, sizeof(author));
        synth->LockPresetTree();
        synth->GetPreset()->InitPreset("Aurora", author);
        synth->GetPreset()->ApplyPendingChanges();
        synth->SyncLayersWithTree();
        synth->UnlockPresetTree();
        synth->SyncGlobalParametersFromEngine();
        synth->StartPlayback(true, true, false);
        InstallSkin();
        CVelmora3Editor::SetOctaveOffsetForTests(24);
    }
    void TearDown() override
    {
        editor.reset();
        synth.reset();
        CMidiSynthEngine::ReleaseInstance();
        RootEditorTest::TearDown();
    }
    // The left channel of frames rendered as the host's audio thread would render them.
    std::vector<float> Render(int frames)
    {
        std::vector<float> out, l(kBlock), r(kBlock);
        for (int done = 0; done < frames; done += kBlock)
        {
            synth->ProcessBlock(nullptr, 0, nullptr, nullptr, l.data(), r.data(), kBlock);
            out.insert(out.end(), l.begin(), l.end());
        }
        return out;
    }
    static double Rms(const std::vector<float>& x, size_t from)
    {
        double sum = 0.0;
        for (size_t i = from; i < x.size(); ++i)
            sum += double(x[i]) * x[i];
        return x.size() > from ? std::sqrt(sum / double(x.size() - from)) : 0.0;
    }
    // The strongest partial of the last FFT-size samples, refined between its bins.
    static double PeakFrequency(const std::vector<float>& all)
    {
        CFFT fft(kFftSize, 0);
        std::vector<float> windowed(kFftSize), spectrum(2 * kFftSize);
        const float* x = all.data() + all.size() - kFftSize;
        for (int i = 0; i < kFftSize; ++i)
            windowed[size_t(i)] = float(x[i] * (0.5 - 0.5 * std::cos(2.0 * M_PI * i / kFftSize)));
        fft.Forward(windowed.data(), spectrum.data());
        auto magnitude = [&](int k) {
            return std::log(1e-30 + std::hypot(double(spectrum[size_t(2 * k)]), double(spectrum[size_t(2 * k + 1)])));
        };
        int peak = 1;
        for (int k = 2; k < kFftSize / 2 - 1; ++k)
            if (magnitude(k) > magnitude(peak))
                peak = k;
        const double a = magnitude(peak - 1), b = magnitude(peak), c = magnitude(peak + 1);
        return (peak + 0.5 * (a - c) / (a - 2.0 * b + c)) * kRate / kFftSize;
    }
    // What a key does to the sound: the pitch while it is held, and silence two seconds after it
    // is released, from the keys given by press and release.
    void ExpectKeyPlays(int note, const std::function<void()>& press, const std::function<void()>& release)
    {
        const std::vector<float> before = Render(kRate / 4);
        EXPECT_LT(Rms(before, 0), 1e-5) << "sound before any key";
        press();
        const std::vector<float> held = Render(kFftSize + kRate / 4);
        ASSERT_GT(Rms(held, held.size() - kFftSize), 1e-3) << "no sound from note " << note;
        EXPECT_NEAR(PeakFrequency(held) / NoteFrequency(note), 1.0, 0.005) << note;
        release();
        const std::vector<float> after = Render(2 * kRate);
        EXPECT_LT(Rms(after, after.size() - kRate / 4), 1e-4) << "note " << note << " still sounds";
    }

    CMidiSynthEngine* engine = nullptr;
};
}  // namespace

TEST_F(EditorKeyboardSoundTest, KeysGivenToTheOffscreenWindowStartAndStopTheirNotes)
{
    ASSERT_TRUE(Open());
    editor->SetKeyboardPlaying(true);
    COffscreenPlatformFrame* frame = Platform();
    // 'z' is note 48 at the starting octave, 'q' an octave above; the right arrow moves 'z' up to 60.
    ExpectKeyPlays(48, [&] { frame->keyDown('z'); }, [&] { frame->keyUp('z'); });
    ExpectKeyPlays(64, [&] { frame->keyDown('e'); }, [&] { frame->keyUp('e'); });
    frame->keyDown(0, 13);
    ExpectKeyPlays(60, [&] { frame->keyDown('z'); }, [&] { frame->keyUp('z'); });
    // Closing the window ends a note whose key is still down.
    ExpectKeyPlays(60, [&] { frame->keyDown('z'); }, [&] { editor->CloseEditorWindow(); });
    CVelmora3Editor::SetOctaveOffsetForTests(24);
}

TEST_F(EditorKeyboardSoundTest, KeysSentToTheX11WindowStartAndStopTheirNotes)
{
    if (!IsProgramOnPath("Xvfb"))
        GTEST_SKIP() << "Xvfb is not installed";
    std::unique_ptr<testsupport::CVirtualX11Server> server;
    ASSERT_TRUE(OpenOnVirtualX11(server, [&] {
        editor = std::make_unique<CRecordingAdapter>(synth.get());
        editor->SetMonitorSize(800, 600);
        return editor.get();
    }));
    editor->SetKeyboardPlaying(true);
    const Window window = WindowOf(editor.get());
    ASSERT_NE(window, 0u);
    // Each event is rendered once the window has taken it.
    auto send = [&](KeySym key, bool down, int heldAfter) {
        SendKey(window, key, down);
        ASSERT_TRUE(testsupport::RunUntil([&] { return editor->GetHeldKeyCount() == heldAfter; }));
    };
    ExpectKeyPlays(48, [&] { send(XK_z, true, 1); }, [&] { send(XK_z, false, 0); });
    ExpectKeyPlays(53 + 24, [&] { send(XK_bracketleft, true, 1); }, [&] { send(XK_bracketleft, false, 0); });
    ExpectKeyPlays(40 + 24, [&] { send(XK_e, true, 1); }, [&] { editor->CloseEditorWindow(); });
}

TEST_F(EditorKeyboardSoundTest, TheAllNotesOffButtonSilencesANoteWhoseKeyIsStillDown)
{
    CChunkInstance* main = synth->GetRoot()->FindChildOfType(CT_MAIN_DIALOG);
    ASSERT_NE(main, nullptr);
    CParameter* allOff = main->GetParameter(17);
    ASSERT_NE(allOff, nullptr);
    std::string interfaces = kInterfaces;
    const size_t at = interfaces.find("<CResizeView");
    ASSERT_NE(at, std::string::npos);
    interfaces.insert(at, std::string("<COnOffButton controlId=\"$MD.") + allOff->GetId() +
                              "\" left=\"220\" top=\"60\" right=\"300\" bottom=\"80\" text=\"Panic\" offStyle=\"Off\" "
                              "onStyle=\"On\"/>");
    InstallSkin(interfaces);
    ASSERT_TRUE(Open());
    editor->SetKeyboardPlaying(true);
    COffscreenPlatformFrame* frame = Platform();
    CBaseControl* button = editor->MainDialogControlAt(17);
    ASSERT_NE(button, nullptr);
    ExpectKeyPlays(48, [&] { frame->keyDown('z'); },
                   [&] {
                       button->setValue(1.0f);
                       button->NotifyValueChanged();
                   });
    EXPECT_EQ(editor->GetHeldKeyCount(), 1);
    frame->keyUp('z');
}
