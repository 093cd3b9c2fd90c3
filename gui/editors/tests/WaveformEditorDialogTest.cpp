// The waveform editor dialog and its large view over an oscillator of the engine's library:
// binding plays an edit copy and closing it unedited hands back the library's waveform; grid
// painting, spectrum magnitudes and phases measured by FFT of what the oscillator's renderer
// plays; one gesture one history entry; writes cut at both ends; line modes, random lines,
// filter undo; saving (and a save that fails) and files that come back to the same bytes;
// dropped waveform and audio files, damaged ones changing nothing; the view at both scales.
#include "gui/editors/WaveformEditorDialog.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "dsp/Fft.h"
#include "dsp/AudioBuffer.h"
#include "engine/MidiEvents.h"
#include "engine/MidiSynthPlugin.h"
#include "foundation/Stream.h"
#include "gui/controls/Buttons.h"
#include "gui/displays/tests/DisplaysTestSupport.h"
#include "gui/editors/EditorBuilders.h"
#include "gui/editors/WaveformEditorView.h"
#include "gui/editors/tests/MutatedFiles.h"
#include "gui/framework/CommandHistory.h"
#include "gui/framework/TaskManager.h"
#include "gui/framework/tests/TaskTestSupport.h"
#include "gui/framework/WaveformCommands.h"
#include "gui/skins/Skin.h"
#include "gui/skins/SkinStyle.h"
#include "gui/skins/tests/SkinTestSupport.h"
#include "presettree/ContainerChunkInstance.h"
#include "samples/WaveFile.h"
#include "testsupport/GoldenImages.h"
#include "waves/Line.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/WaveTableManager.h"
#include "waves/Waveform.h"
#include "waves/WaveformFile.h"
#include "waves/WaveformParameter.h"
#include "waves/WaveformRenderers.h"

#include "testsupport/FileSizeLimit.h"

using namespace displaystest;
namespace fs = std::filesystem;

namespace
{
// The samples in one cycle. The literal indexes in the tests follow from it: 1023 and 1024 are the
// two sides of the middle, 2047 is the last sample.
constexpr int kN = 2048;

// A file that cannot be opened reads as empty, so a caller should make sure that at least one side
// of a comparison is not.
std::vector<char> RawBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Magnitudes of harmonics 0..1023 of one cycle (unwindowed; a unit cosine reads 0.5).
std::vector<double> Harmonics(const float* cycle)
{
    // The spectrum comes back as pairs of real and imaginary parts, bin k at 2k and 2k + 1. The
    // magnitude is the length of that pair, so the phase has no influence on it.
    CFFT fft(kN, 0, 0);
    std::vector<float> spectrum(2 * kN, 0.0f);
    fft.Forward(cycle, spectrum.data());
    std::vector<double> h(1024);
    for (int k = 0; k < 1024; ++k)
        h[size_t(k)] = std::hypot(spectrum[size_t(2 * k)], spectrum[size_t(2 * k + 1)]);
    return h;
}

// The floor keeps a silent bin finite: 0 reads as -240 dB instead of minus infinity. An amplitude
// of 0.5 reads as -6.02 dB.
double Db(double x)
{
    return 20.0 * std::log10(std::max(x, 1e-12));
}

// The setup leaves the oscillator on a library waveform that the dialog has not opened yet. Tests
// begin with EditWaveformParameter, which puts the dialog's copy on the parameter, and then
// compare the dialog's samples, the history and what the oscillator renders.
class WaveformEditorDialogTest : public DisplaysTest
{
protected:
    // A fatal assertion here also keeps the test body from running, so the bodies may use the
    // library, oscillator, node and dialog without checking them again.
    void SetUp() override
    {
        // The dialog's editor class is entered before the tree's editors are made.
        RegisterEditorBuilders();
        DisplaysTest::SetUp();
        library = GetWaveTableManager();
        ASSERT_NE(library, nullptr);
        osc = AddModule(CT_BASIC_OSCILLATOR);
        ASSERT_NE(osc, nullptr);
        node = RootNode()->FindChildOfType(CT_WAVEFORM_EDITOR);
        ASSERT_NE(node, nullptr);
        dialog = dynamic_cast<CWaveformEditorDialogEditor*>(EditorOf(node));
        ASSERT_NE(dialog, nullptr);
        // A library waveform on the oscillator: the first of the offered single frames.
        library->GetSingleCycleWaveformCount();
        // A waveform with several frames is passed over. Without a match the index stays -1 and
        // the setup fails at the assertion below.
        for (int i = 0; i < library->GetSingleCycleWaveformCount(); ++i)
            if (library->GetSingleCycleWaveform(i)->GetFrameCount() <= 1)
            {
                first = i;
                break;
            }
        ASSERT_GE(first, 0);
        // Parameter 39 is set to 6 before parameter 40 is given the library index as its value.
        // The assertion then shows that the index led to that very waveform object and not to a
        // copy.
        osc->GetParameter(39)->SetValue(6.0f, false, true);
        Wave()->SetValue(float(first), false, true);
        ASSERT_EQ(Wave()->GetResource(), library->GetSingleCycleWaveform(first));
    }
    // Views made by MakeView hold the dialog as their listener, so the frame with the views is
    // closed first. The dialog is null when the setup stopped early.
    void CloseViews() override
    {
        Close(frame);
        if (dialog)
            dialog->Close();
    }
    CWaveformParameter* Wave() const { return dynamic_cast<CWaveformParameter*>(osc->GetParameter(40)); }
    void Set(int index, float value) { node->GetParameter(index)->SetValue(value, false, true); }
    // Binds the view to the dialog's parameters in the order the view expects and makes the dialog
    // its listener before Init. From addView on the frame owns the view, so a test neither deletes
    // it nor uses it once the frame has closed.
    CWaveformEditorView* MakeView(SOffscreenFrame& f, const CRect& rect, const SWaveformEditorLook& look = {})
    {
        std::vector<CParameter*> p = Bind(node, {2, 1, 14, 15, 3, 5});
        auto* view = new CWaveformEditorView(rect, dialog, p.data(), int(p.size()), Preset(), node, look, nullptr,
                                             nullptr, nullptr);
        view->setListener(dialog);
        view->Init();
        f.frame->addView(view);
        return view;
    }
    // What the oscillator plays of the edited waveform: one cycle through its renderer.
    std::vector<float> Played() const
    {
        // The cycle goes through the oscillator's own renderer, so the tests measure what is heard
        // and not what the dialog has stored. EXPECT is used because ASSERT cannot return from a
        // function with a result; without a waveform the cycle stays silent.
        std::vector<float> out(kN, 0.0f);
        auto* w = dynamic_cast<CSingleCycleWaveform*>(Wave()->GetResource());
        EXPECT_NE(w, nullptr);
        if (w)
            // The lowest band level: every harmonic the cycle holds.
            RenderOscillatorCycle(1.0f, 0.0f, 0.0f, 0.0f, 0, 6, w, out.data(), 1.0f, 1.0f, 0.0f, kN);
        return out;
    }
    // A copy, so that samples taken before an edit can still be compared after the dialog has
    // changed its own.
    std::vector<float> Samples() const { return std::vector<float>(dialog->GetSamples(), dialog->GetSamples() + kN); }
    // Presses at the first point, moves through the others and releases at the last. The list must
    // not be empty; a single point gives a click without a move. The handlers take the point by
    // reference, hence the local copies.
    static void Drag(CWaveformEditorView* view, const std::vector<CPoint>& points)
    {
        CPoint p = points.front();
        view->onMouseDown(p, Left());
        for (size_t i = 1; i < points.size(); ++i)
        {
            CPoint q = points[i];
            view->onMouseMoved(q, Left());
        }
        CPoint last = points.back();
        view->onMouseUp(last, Left());
    }

    CWaveTableManager* library = nullptr;
    CChunkInstance* osc = nullptr;
    CChunkInstance* node = nullptr;
    CWaveformEditorDialogEditor* dialog = nullptr;
    // The library index of the waveform chosen in the setup, -1 until one is found.
    int first = -1;
    // The shared frame for tests that need one view. The golden test makes its own, since it draws
    // at two scales.
    SOffscreenFrame frame {CRect(0, 0, 300, 200)};
};
}  // namespace

TEST_F(WaveformEditorDialogTest, ClosingUneditedHandsBackTheLibraryWaveformAndAnEditKeepsTheCopy)
{
    CSingleCycleWaveform* original = library->GetSingleCycleWaveform(first);
    ASSERT_TRUE(dialog->EditWaveformParameter(Wave()));
    // The parameter leaves the library's object as soon as the dialog opens, before a sample is
    // changed, so editing has its own copy to work on.
    EXPECT_NE(Wave()->GetResource(), original);
    EXPECT_EQ(Wave()->GetResource(), dialog->GetWaveform());
    EXPECT_FALSE(dialog->GetWaveform()->IsStoredInLibrary());
    dialog->Close();
    EXPECT_EQ(Wave()->GetResource(), original);

    // A copy of the library's samples, compared at the end to show that the edit did not write
    // through to the original.
    const std::vector<float> before(original->GetFrame(0)->GetCycle(0), original->GetFrame(0)->GetCycle(0) + kN);
    ASSERT_TRUE(dialog->EditWaveformParameter(Wave()));
    CSingleCycleWaveform* copy = dialog->GetWaveform();
    const float value = 0.125f;
    // One changed sample is enough to count as an edit: this time the close leaves the copy on the
    // parameter, outside the library and without a link to its source.
    dialog->WriteSamples(&value, 100, 1);
    dialog->Close();
    EXPECT_EQ(Wave()->GetResource(), copy);
    EXPECT_FALSE(copy->IsStoredInLibrary());
    EXPECT_EQ(copy->GetSource(), nullptr);
    EXPECT_EQ(std::vector<float>(original->GetFrame(0)->GetCycle(0), original->GetFrame(0)->GetCycle(0) + kN), before);
}

TEST_F(WaveformEditorDialogTest, AGridPaintedSquarePlaysOddHarmonicsOnlyAndIsOneHistoryEntry)
{
    ASSERT_TRUE(dialog->EditWaveformParameter(Wave()));
    CWaveformEditorView* view = MakeView(frame, CRect(0, 0, 256, 128));
    // The frame is set to the sampled shape, so the brush writes samples and does not move the
    // handles of a line.
    dialog->GetCurrentFrame()->SetShapeType(0, false);
    Set(CWaveformEditorDialogEditor::kQuantizeX, 1.0f);
    Set(CWaveformEditorDialogEditor::kQuantizeY, 1.0f);
    ASSERT_TRUE(view->IsGridOn());
    const int entries = dialog->GetHistory()->GetCount();
    // The top brush over the upper left cell, the bottom brush over the lower right one.
    Set(CWaveformEditorDialogEditor::kBrush, 1.0f);
    // 256 pixels for 2048 samples make 8 samples a pixel, so this stroke covers only samples 80 to
    // 480. The checks below find samples 0 and 1023 set as well, because the brush fills the whole
    // cell it touches.
    Drag(view, {CPoint(10, 10), CPoint(60, 20)});
    Set(CWaveformEditorDialogEditor::kBrush, 3.0f);
    Drag(view, {CPoint(200, 100), CPoint(240, 110)});
    // Each drag is one entry, however many mouse moves it held.
    EXPECT_EQ(dialog->GetHistory()->GetCount(), entries + 2);
    const std::vector<float> s = Samples();
    EXPECT_FLOAT_EQ(s[0], 1.0f);
    EXPECT_FLOAT_EQ(s[1023], 1.0f);
    EXPECT_FLOAT_EQ(s[1024], -1.0f);
    EXPECT_FLOAT_EQ(s[2047], -1.0f);
    const std::vector<double> h = Harmonics(Played().data());
    // The checks below divide by the fundamental, so it has to be clearly there first.
    ASSERT_GT(h[1], 0.01);
    // The two halves of a square mirror each other with the sign turned, which cancels the even
    // harmonics. -80 dB allows a ten-thousandth of the fundamental.
    for (int k = 2; k <= 64; k += 2)
        EXPECT_LT(Db(h[size_t(k)] / h[1]), -80.0) << "harmonic " << k;
    // The odd harmonics of a square fall as 1/k: a third of the fundamental at 3, a fifth at 5.
    // The tolerance leaves room for sampling and the renderer.
    for (int k = 3; k <= 15; k += 2)
        EXPECT_NEAR(h[size_t(k)] / h[1], 1.0 / k, 0.02) << "harmonic " << k;
    // Undo takes the whole second gesture back at once.
    ASSERT_TRUE(dialog->Undo());
    // The right half is back to what it was before the second stroke, while the first stroke on
    // the left still stands.
    EXPECT_NE(Samples()[2047], -1.0f);
    EXPECT_FLOAT_EQ(Samples()[0], 1.0f);
}

TEST_F(WaveformEditorDialogTest, MagnitudeAndPhaseEditsReadBackByFft)
{
    ASSERT_TRUE(dialog->EditWaveformParameter(Wave()));
    // A plain cosine as the start.
    std::vector<float> cosine(kN);
    for (int i = 0; i < kN; ++i)
        cosine[size_t(i)] = float(std::cos(6.283185307179586 * i / kN));
    dialog->WriteSamples(cosine.data(), 0, kN);
    // The rebuild comes after the write and before the magnitudes are read, which should then
    // describe the cosine and not the waveform before it.
    dialog->Rebuild();
    // Levels relative to the fundamental, whose bin reads 0.5 (-6.02 dB).
    const double reference = Db(dialog->GetMagnitude(1));
    ASSERT_NEAR(reference, Db(0.5), 0.01);
    // Levels in dB against the fundamental. For bin 5 at -12 the value set is -6.02 - 12 = -18.02
    // dB, a magnitude of about 0.126.
    const struct
    {
        int bin;
        float relative;
    } cases[] = {{5, -12.0f}, {17, -24.0f}, {3, 0.0f}, {2, -3.0f}};
    for (const auto& c : cases)
    {
        const float db = float(reference) + c.relative;
        dialog->SetSpectrumMagnitudes(&db, c.bin, 1);
        // The dialog's own number has to match closely. The rendered cycle below is given half a
        // decibel, since it has also passed through the oscillator's renderer.
        EXPECT_NEAR(Db(dialog->GetMagnitude(c.bin)), db, 0.01) << c.bin;
        const std::vector<double> h = Harmonics(Played().data());
        EXPECT_NEAR(Db(h[size_t(c.bin)] / h[1]), c.relative, 0.5) << c.bin;
    }
    // Three phases for bins 1 to 3, in radians and within half a turn either way, so they read
    // back as the same numbers without wrapping.
    const float phases[] = {1.0f, -2.0f, 0.5f};
    dialog->SetSpectrumPhases(phases, 1, 3);
    // The spectrum is computed afresh before the phases are read, so the check does not rest on
    // the values that were just set.
    dialog->RecomputeSpectrum();
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(dialog->GetPhase(1 + i), phases[i], 1e-3) << 1 + i;
    // The magnitudes stay as they were set.
    EXPECT_NEAR(Db(dialog->GetMagnitude(3)), reference, 0.01);
    EXPECT_NEAR(Db(dialog->GetMagnitude(5)), reference - 12.0, 0.01);
}

TEST_F(WaveformEditorDialogTest, WritesAreCutAtBothEnds)
{
    ASSERT_TRUE(dialog->EditWaveformParameter(Wave()));
    std::vector<float> zero(kN, 0.0f);
    dialog->WriteSamples(zero.data(), 0, kN);
    std::vector<float> ones(64, 1.0f);
    // A start of -10 with 20 values covers -10 to 9, so samples 0 to 9 are set. From 2040 only
    // eight of the twenty fit. The last three cases lie past the end, before the start, or hold
    // nothing, and -1 stands for no sample set.
    const struct
    {
        int start, count, firstSet, lastSet;
    } cases[] = {{-10, 20, 0, 9}, {2040, 20, 2040, 2047}, {2048, 5, -1, -1}, {-100, 50, -1, -1}, {5, 0, -1, -1}};
    for (const auto& c : cases)
    {
        dialog->WriteSamples(zero.data(), 0, kN);
        // The source values are all 1, so this checks which samples are written, not which source
        // value lands on which sample. The 64 values cover the largest count used, 50.
        dialog->WriteSamples(ones.data(), c.start, c.count);
        const std::vector<float> s = Samples();
        for (int i = 0; i < kN; ++i)
        {
            const bool set = c.firstSet >= 0 && i >= c.firstSet && i <= c.lastSet;
            ASSERT_EQ(s[size_t(i)], set ? 1.0f : 0.0f) << c.start << " " << c.count << " at " << i;
        }
    }
    // A freehand stroke begun left of the plot starts at sample 0 and ends at the pointer.
    CWaveformEditorView* view = MakeView(frame, CRect(20, 20, 276, 148));
    ASSERT_EQ(dialog->GetCurrentFrame()->GetShapeType(), 0);
    dialog->WriteSamples(zero.data(), 0, kN);
    // The plot begins at x = 20 with 8 samples a pixel, so the stroke ends at (84 - 20) * 8 =
    // sample 512: 500 is set and 600 is not. The top edge, y = 20, stands for +1.
    Drag(view, {CPoint(0, 20), CPoint(84, 20)});
    const std::vector<float> s = Samples();
    EXPECT_FLOAT_EQ(s[0], 1.0f);
    EXPECT_GT(s[500], 0.99f);
    EXPECT_FLOAT_EQ(s[600], 0.0f);
    // One right of the plot ends at the last sample.
    dialog->WriteSamples(zero.data(), 0, kN);
    // The plot's right edge is at 276 and the pointer goes on to 299, still inside the 300-pixel
    // frame. The bottom edge, y = 148, stands for -1.
    Drag(view, {CPoint(250, 148), CPoint(299, 148)});
    EXPECT_FLOAT_EQ(Samples()[2047], -1.0f);
}

TEST_F(WaveformEditorDialogTest, LineModesRandomLinesAndTheirUndo)
{
    ASSERT_TRUE(dialog->EditWaveformParameter(Wave()));
    CWaveform* frame0 = dialog->GetCurrentFrame();
    // The line starts in mode 2, so the dialog's change to mode 4 has something to convert.
    frame0->SetShapeType(kShapeLine, true);
    frame0->SetLineMode(2);
    frame0->Render();
    dialog->SetLineMode(4);
    const CLine* line = dialog->GetLine();
    ASSERT_NE(line, nullptr);
    // Mode 4 puts the first control value two thirds of the way along its segment: from 0 to 900
    // it would be 600.
    for (const SLinePoint& p : line->GetPoints())
        EXPECT_EQ(p.control1, p.startValue + (p.endValue - p.startValue) * 2 / 3);
    EXPECT_EQ(node->GetParameter(CWaveformEditorDialogEditor::kLineMode)->GetIntValue(), 4);

    const std::vector<float> before = Samples();
    // Copied before the random line replaces the points. After the undo the line is asked for
    // again instead of using the old pointer.
    std::vector<SLinePoint> points = line->GetPoints();
    dialog->CreateRandom();
    EXPECT_NE(Samples(), before);
    ASSERT_TRUE(dialog->GetHistory()->CanUndo());
    EXPECT_STREQ(dialog->GetHistory()->GetUndoCommand()->name, "Update Waveform");
    ASSERT_TRUE(dialog->Undo());
    EXPECT_EQ(Samples(), before);
    EXPECT_EQ(dialog->GetLine()->GetPointCount(), int(points.size()));
}

TEST_F(WaveformEditorDialogTest, FilterUndoInCurveModeLeavesTheCurveMode)
{
    ASSERT_TRUE(dialog->EditWaveformParameter(Wave()));
    // The mode is set on the waveform itself, behind the parameters' back, so RefreshControls has
    // to bring the controls into step.
    dialog->GetWaveform()->SetFilterMode(0);
    dialog->RefreshControls();
    // The command is made before the edit and CaptureAfter is called once it is done, so undo has
    // both states. Handing it to RecordCommand gives it to the history; the test does not delete
    // it.
    auto* command = new CWaveformFilterUpdateCommand(dialog, CWaveformEditorDialogEditor::kFilterView);
    const float lift[4] = {-10.0f, -10.0f, -10.0f, -10.0f};
    // Four values from index -2 fall on -2, -1, 0 and 1. The two before the start are dropped, so
    // index 0 gets -10 and index 2 keeps its 0.
    dialog->SetFilterCurveValues(lift, -2, 4);
    EXPECT_EQ(dialog->GetWaveform()->GetFilterCurve()[0], -10.0f);
    EXPECT_EQ(dialog->GetWaveform()->GetFilterCurve()[2], 0.0f);
    command->CaptureAfter();
    dialog->RecordCommand(command);
    ASSERT_TRUE(dialog->Undo());
    // Undo brings back the curve's value, and the mode parameter still reads 0: the step must not
    // switch the filter to another mode.
    EXPECT_EQ(dialog->GetWaveform()->GetFilterCurve()[0], 0.0f);
    EXPECT_EQ(node->GetParameter(CWaveformEditorDialogEditor::kFilterMode)->GetIntValue(), 0);
}

TEST_F(WaveformEditorDialogTest, SteppingWrapsThroughTheOfferedWaveformsAndClearsTheHistory)
{
    ASSERT_TRUE(dialog->EditWaveformParameter(Wave()));
    const std::vector<int>& offered = dialog->GetOfferedWaveforms();
    ASSERT_GE(offered.size(), 2u);
    ASSERT_TRUE(dialog->LoadLibraryWaveform(offered.front()));
    const float value = 0.5f;
    // An edit with an entry of its own gives the history something to lose when the next waveform
    // is loaded.
    dialog->WriteSamples(&value, 0, 1);
    dialog->RecordCommand(new CWaveformDataUpdateCommand(dialog, 2));
    // One step back from the first offered waveform wraps to the last, and the step forward wraps
    // to the first again.
    ASSERT_TRUE(dialog->StepWaveform(-1));
    EXPECT_EQ(dialog->GetLibraryIndex(), offered.back());
    EXPECT_FALSE(dialog->GetHistory()->CanUndo());
    ASSERT_TRUE(dialog->StepWaveform(1));
    EXPECT_EQ(dialog->GetLibraryIndex(), offered.front());
    // The parameter still plays the dialog's copy, which now holds the loaded one.
    EXPECT_EQ(Wave()->GetResource(), dialog->GetWaveform());
    dialog->Close();
    // Loading replaced the earlier edit, so the dialog counts as unedited and the close hands over
    // the library's own object.
    EXPECT_EQ(Wave()->GetResource(), library->GetSingleCycleWaveform(offered.front()));
}

TEST_F(WaveformEditorDialogTest, SavedWaveformsReloadToTheSameBytesAndAFailedSaveChangesNothing)
{
    ASSERT_TRUE(dialog->EditWaveformParameter(Wave()));
    std::vector<float> ramp(kN);
    // Runs from -1 up to 1 - 2/2048, about 0.999, so nearly every sample has a value of its own
    // and a shifted or swapped one would show.
    for (int i = 0; i < kN; ++i)
        ramp[size_t(i)] = -1.0f + 2.0f * float(i) / kN;
    dialog->WriteSamples(ramp.data(), 0, kN);
    const fs::path folder = Root() / "saved";
    fs::create_directories(folder);
    const int count = library->GetSingleCycleWaveformCount();
    // The folder is missing, so the file cannot be made. Neither the library's count nor the
    // copy's state outside the library may change.
    EXPECT_FALSE(dialog->SaveWaveform((Root() / "no such folder" / "x.vlwf").c_str()));
    EXPECT_EQ(library->GetSingleCycleWaveformCount(), count);
    EXPECT_FALSE(dialog->GetWaveform()->IsStoredInLibrary());

    const fs::path a = folder / "Ramp.vlwf", b = folder / "Again.vlwf";
    ASSERT_TRUE(dialog->SaveWaveform(a.c_str()));
    EXPECT_EQ(library->GetSingleCycleWaveformCount(), count + 1);
    // The saved waveform goes to the end of the library, so its index is the count from before the
    // save. Its name is the file name without the extension.
    EXPECT_EQ(dialog->GetLibraryIndex(), count);
    EXPECT_STREQ(library->GetSingleCycleWaveform(count)->GetName(), "Ramp");
    // Read back into a waveform of its own and written again: the same bytes.
    CSingleCycleWaveform* read = nullptr;
    {
        // The waveform read here outlives the file object that made it, so the test has to dispose
        // of it.
        CMyFileStream stream(a.c_str(), kFileModeRead);
        CWaveformFile file(library);
        file.Read(&stream, true, false);
        read = file.GetWaveform();
    }
    ASSERT_NE(read, nullptr);
    {
        // The block closes the stream, so the second file is complete before its bytes are
        // compared.
        CMyFileStream out(b.c_str(), kFileModeWrite);
        read->WriteToStream(&out);
    }
    read->Release();
    delete read;
    EXPECT_EQ(RawBytes(a), RawBytes(b));
    // A saved waveform is what the parameter takes at the close.
    dialog->Close();
    EXPECT_EQ(Wave()->GetResource(), library->GetSingleCycleWaveform(count));
}

TEST_F(WaveformEditorDialogTest, DroppedFilesTakeTheirFrameAndDamagedOnesChangeNothing)
{
    ASSERT_TRUE(dialog->EditWaveformParameter(Wave()));
    CWaveformEditorView* view = MakeView(frame, CRect(0, 0, 256, 128));
    dialog->GetCurrentFrame()->SetShapeType(0, false);
    const fs::path folder = Root() / "dropped";
    fs::create_directories(folder);
    // A waveform file of a square with a line filter of its own.
    std::vector<float> square(kN);
    for (int i = 0; i < kN; ++i)
        square[size_t(i)] = i < kN / 2 ? 0.75f : -0.75f;
    {
        // The block ends the source waveform and closes its stream before the file is dropped. The
        // filter amount of 0.25 marks a setting that must come along with the samples.
        CSingleCycleWaveform source(library, square.data());
        source.SetFilterAmount(0.25f);
        CMyFileStream out((folder / "square.vlwf").c_str(), kFileModeWrite);
        source.WriteToStream(&out);
    }
    const std::vector<float> before = Samples();
    const float amount = dialog->GetWaveform()->GetFilterAmount();
    ASSERT_TRUE(view->DropPath((folder / "square.vlwf").c_str()));
    // Exact equality: the samples pass through the file without being rounded.
    EXPECT_EQ(Samples(), square);
    EXPECT_FLOAT_EQ(dialog->GetWaveform()->GetFilterAmount(), 0.25f);
    // Undo takes the frame back, not the filter settings taken from the file.
    ASSERT_TRUE(dialog->Undo());
    EXPECT_EQ(Samples(), before);
    EXPECT_FLOAT_EQ(dialog->GetWaveform()->GetFilterAmount(), 0.25f);
    (void)amount;

    // Mutated copies of the file: never a crash, and a refused one leaves the frame.
    const std::vector<char> good = RawBytes(folder / "square.vlwf");
    // The seed is fixed, so the round number in a failure message is enough to repeat the same
    // damage.
    std::mt19937 random(7);
    for (int round = 0; round < 150; ++round)
    {
        std::vector<char> bad = good;
        // Every third round cuts the file to a random length, which may be 0. The others overwrite
        // one to seven bytes; in round 4 it is five. A random byte can equal the one it replaces,
        // so a copy may come out undamaged.
        if (round % 3 == 0)
            bad.resize(size_t(random() % good.size()));
        else
            for (int flips = 0; flips < 1 + round % 7; ++flips)
                bad[size_t(random() % bad.size())] = char(random());
        const fs::path path = folder / "bad.vlwf";
        // The temporary stream is closed at the end of this statement, so the view finds a
        // complete file.
        std::ofstream(path, std::ios::binary).write(bad.data(), std::streamsize(bad.size()));
        const std::vector<float> prior = Samples();
        const bool taken = view->DropPath(path.c_str());
        ASSERT_NE(dialog->GetSamples(), nullptr);
        // Damage to sample bytes can still leave a readable file, so being taken is no failure.
        // Only a refusal promises that the frame is unchanged.
        if (!taken)
        {
            ASSERT_EQ(Samples(), prior) << round;
        }
    }
    // Neither file has been written, so both drops must be refused.
    EXPECT_FALSE(view->DropPath((folder / "missing.vlwf").c_str()));
    EXPECT_FALSE(view->DropPath((folder / "notes.txt").c_str()));
}

TEST_F(WaveformEditorDialogTest, GoldenViewsAtBothScales)
{
    ASSERT_TRUE(dialog->EditWaveformParameter(Wave()));
    // A box whose corner radius holds the end handles, hovered ones too, inside the view.
    skintest::STestSkin skin("waveform editor golden", "Waveform", R"(
<NamedColors><Color name="Panel" color="161C28FF"/><Color name="Outline" color="46546EFF"/></NamedColors>
<Styles><Style name="Box" backColor="Panel" frameColor="Outline" lineWidth="1" topLeftRadius="8" topRightRadius="8"
 bottomLeftRadius="8" bottomRightRadius="8"/></Styles>)");
    // The skin owns the style that the look points to, so it has to live until the last view has
    // been drawn.
    skintest::SLoadedSkin loaded(skin.folder, 100);
    SWaveformEditorLook look;
    look.backStyle = const_cast<CSkinStyleImpl*>(loaded.skin->FindStyle("Box"));
    ASSERT_NE(look.backStyle, nullptr);
    std::vector<float> shape(kN);
    for (int i = 0; i < kN; ++i)
        shape[size_t(i)] = float(0.8 * std::sin(6.283185307179586 * i / kN) + 0.15 * std::sin(6.283185307179586 * 3 * i / kN));
    dialog->WriteSamples(shape.data(), 0, kN);
    Set(CWaveformEditorDialogEditor::kQuantizeX, 7.0f);
    Set(CWaveformEditorDialogEditor::kQuantizeY, 3.0f);
    // Each scale has its own frame and view and its own golden image; the larger one carries the
    // @2x suffix.
    for (double scale : {1.0, 2.0})
    {
        SOffscreenFrame f(CRect(0, 0, 280, 140), scale);
        f.frame->setBackgroundColor(CColor(24, 30, 42, 255));
        // A sampled cycle on its grid with the hovered cell.
        CWaveformEditorView* view = MakeView(f, CRect(8, 8, 272, 132), look);
        CPoint over(150, 40);
        // The pointer is inside before the first drawing, so the image includes the hovered state.
        view->onMouseEntered(over, CButtonState());
        view->onMouseMoved(over, CButtonState());
        f.platform->render(true);
        testsupport::ExpectMatchesGolden(f.platform->getBitmap(), VELMORA_SOURCE_DIR "/gui/editors/tests/data",
                                         scale > 1 ? "waveform_editor_sampled@2x" : "waveform_editor_sampled");
        f.frame->close();
        // The frame is gone after close, and its view with it, so the pointer is cleared to keep
        // it from being closed a second time.
        f.frame = nullptr;
    }
    // A line cycle in mode 4 with its handles, one of them hovered.
    CWaveform* frame0 = dialog->GetCurrentFrame();
    frame0->SetShapeType(kShapeLine, true);
    dialog->InsertLinePoint(700, 5000);
    dialog->InsertLinePoint(1400, -3000);
    dialog->SetLineMode(4);
    Set(CWaveformEditorDialogEditor::kQuantizeY, 0.0f);
    for (double scale : {1.0, 2.0})
    {
        SOffscreenFrame f(CRect(0, 0, 280, 140), scale);
        f.frame->setBackgroundColor(CColor(24, 30, 42, 255));
        CWaveformEditorView* view = MakeView(f, CRect(8, 8, 272, 132), look);
        // The handles are worked out by UpdateCurve. Nothing has been drawn yet, so the test asks
        // for them before it picks one.
        view->UpdateCurve();
        ASSERT_FALSE(view->GetHandles().empty());
        CPoint over = view->GetHandles()[3].rect.getCenter();
        view->onMouseEntered(over, CButtonState());
        view->onMouseMoved(over, CButtonState());
        // Checked before the image is compared, so a failed hit test shows as such and not only as
        // differing pixels.
        EXPECT_EQ(view->GetHoveredHandle(), 3);
        f.platform->render(true);
        testsupport::ExpectMatchesGolden(f.platform->getBitmap(), VELMORA_SOURCE_DIR "/gui/editors/tests/data",
                                         scale > 1 ? "waveform_editor_line@2x" : "waveform_editor_line");
        f.frame->close();
        f.frame = nullptr;
    }
}

TEST_F(WaveformEditorDialogTest, APresetWithAnEditedWaveformSavesReloadsAndSavesTheSameBytes)
{
    // The chunk is copied out at once, so the first state can still be compared after the synth
    // has written the second.
    auto state = [&] {
        void* data = nullptr;
        int size = 0;
        EXPECT_TRUE(fixture->synth->GetStateChunk(&data, &size));
        return std::vector<uint8_t>(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    };
    ASSERT_TRUE(dialog->EditWaveformParameter(Wave()));
    std::vector<float> ramp(kN);
    for (int i = 0; i < kN; ++i)
        ramp[size_t(i)] = 0.9f - 1.8f * float(i) / kN;
    dialog->WriteSamples(ramp.data(), 0, kN);
    dialog->Rebuild();
    dialog->Close();
    // The edited copy is outside the library, so the preset has to carry its samples and not just
    // a reference.
    ASSERT_FALSE(Wave()->GetResource()->IsStoredInLibrary());
    const std::vector<uint8_t> first = state();
    // Loading builds the preset from the bytes, so the oscillator is looked up anew below and not
    // taken from the fixture's pointer. 0 means success.
    ASSERT_EQ(fixture->synth->LoadPresetFromHostChunk(first.data(), int(first.size())), 0);
    CChunkInstance* reloaded = nullptr;
    // The oscillator lies two levels down, among the modules of a container under the layer. Empty
    // places are skipped, and the first match ends the search.
    for (int i = 0; i < Layer()->GetChildCount() && !reloaded; ++i)
        if (auto* modules = dynamic_cast<CContainerChunkInstance*>(Layer()->GetChild(i)))
            for (int j = 0; j < modules->GetChildCount(); ++j)
                if (modules->GetChild(j) && modules->GetChild(j)->GetChunkType() == CT_BASIC_OSCILLATOR)
                    reloaded = modules->GetChild(j);
    ASSERT_NE(reloaded, nullptr);
    auto* wave = dynamic_cast<CWaveformParameter*>(reloaded->GetParameter(40));
    auto* w = wave ? dynamic_cast<CSingleCycleWaveform*>(wave->GetResource()) : nullptr;
    ASSERT_NE(w, nullptr);
    ASSERT_GT(w->GetFrameCount(), 0);
    EXPECT_NEAR(w->GetFrame(0)->GetCycle(0)[0], 0.9f, 1e-3);
    // A second save of the reloaded preset must give the same bytes, which also covers what the
    // sample check above leaves out.
    EXPECT_EQ(state(), first);
}

TEST_F(WaveformEditorDialogTest, LineHandlesSnapInsertAndDeleteAsOneEntryEach)
{
    ASSERT_TRUE(dialog->EditWaveformParameter(Wave()));
    CWaveform* frame0 = dialog->GetCurrentFrame();
    frame0->SetShapeType(kShapeLine, true);
    // A ramp of two segments: the long rise and the short fall back.
    SLinePoint rise, fall;
    // Positions and widths count in 1024ths of a sample. 2044 and 4 samples together make the 2048
    // of a cycle, and the second segment begins where the first ends, so there is no gap.
    rise.width = 2044 * 1024;
    rise.startValue = -8191;
    rise.endValue = 8191;
    fall.position = 2044 * 1024;
    fall.width = 4 * 1024;
    fall.startValue = 8191;
    fall.endValue = -8191;
    frame0->GetLine()->SetPoints({rise, fall});
    // Steps: one handle per segment, at its start, so no two handles share a place.
    frame0->SetLineMode(1);
    frame0->Render();
    // Four columns: a grid line every 64 pixels of the 256-pixel plot.
    Set(CWaveformEditorDialogEditor::kQuantizeX, 3.0f);
    CWaveformEditorView* view = MakeView(frame, CRect(0, 0, 256, 128));
    ASSERT_TRUE(view->GetDialog() == dialog);
    const int entries = dialog->GetHistory()->GetCount();
    // A double click away from the handles inserts a point: one entry.
    CPoint empty(100, 100);
    // A press acts on the hovered handle if there is one, so the pointer must first be shown to be
    // over none of them.
    view->onMouseMoved(empty, CButtonState());
    ASSERT_EQ(view->GetHoveredHandle(), -1);
    view->onMouseDown(empty, CButtonState(kLButton | kDoubleClick));
    // At 8 samples a pixel, x = 100 is sample 800, inside the long rise, which is split in two:
    // three segments with the fall.
    ASSERT_EQ(dialog->GetLine()->GetPointCount(), 3);
    EXPECT_EQ(dialog->GetHistory()->GetCount(), entries + 1);
    view->UpdateCurve();
    // The new point's start handle dragged to 10 pixels past a column line snaps onto it (a
    // quarter column is 16 pixels); 32 pixels past it, it stays where it is dropped.
    const struct
    {
        double x;
        int sample;
    } drags[] = {{138.0, 1024}, {160.0, 1280}};
    // Pixel 138 is 10 past the column line at 128 and snaps to 128 * 8 = 1024. Pixel 160 is out of
    // reach of a line and stays at 160 * 8 = 1280.
    for (const auto& d : drags)
    {
        // The handles have moved since the last change, so their places are worked out again
        // before one is looked up.
        view->UpdateCurve();
        int handle = -1;
        for (int i = 0; i < int(view->GetHandles().size()); ++i)
            if (view->GetHandles()[size_t(i)].segment == 1 && view->GetHandles()[size_t(i)].kind == 0)
                handle = i;
        ASSERT_GE(handle, 0);
        CPoint at = view->GetHandles()[size_t(handle)].rect.getCenter();
        view->onMouseMoved(at, CButtonState());
        ASSERT_EQ(view->GetHoveredHandle(), handle);
        view->onMouseDown(at, Left());
        // The pointer keeps its height, so the drag changes only the position in time.
        CPoint to(d.x, at.y);
        view->onMouseMoved(to, Left());
        view->onMouseUp(to, Left());
        EXPECT_NEAR(dialog->GetLine()->GetPoints()[1].position / 1024.0, d.sample, 1.0) << d.x;
    }
    // One entry for the inserted point and one for each of the two drags.
    EXPECT_EQ(dialog->GetHistory()->GetCount(), entries + 3);
    // A right click on the first segment's start deletes nothing; on the second one's it does.
    view->UpdateCurve();
    // The first segment is tried first, while there are still three points. Its start must
    // survive; the second one's goes, which leaves two.
    for (int segment : {0, 1})
    {
        view->UpdateCurve();
        int handle = -1;
        for (int i = 0; i < int(view->GetHandles().size()); ++i)
            if (view->GetHandles()[size_t(i)].segment == segment && view->GetHandles()[size_t(i)].kind == 0)
                handle = i;
        ASSERT_GE(handle, 0);
        CPoint at = view->GetHandles()[size_t(handle)].rect.getCenter();
        view->onMouseMoved(at, CButtonState());
        view->onMouseDown(at, CButtonState(kRButton));
        CPoint up = at;
        view->onMouseUp(up, CButtonState(kRButton));
        EXPECT_EQ(dialog->GetLine()->GetPointCount(), segment == 0 ? 3 : 2) << segment;
    }
}

namespace
{
// Answers the next menus the toolkit shows: the row reached through the given texts (sub-menu
// names, then the row), -1 when there is none; the top rows of the last menu are kept.
struct SMenuAnswer
{
    explicit SMenuAnswer(std::vector<std::string> texts) : path(std::move(texts))
    {
        // The handler is global and captures this object, so only one answer may be installed at a
        // time and it must not be moved or copied while it is.
        PlatformHooks::menuHandler() = [this](const CNativeMenu& menu) {
            ++shown;
            top.clear();
            for (const auto& row : menu.rows)
                top.push_back(row.separator ? std::string("-") : row.text);
            const std::vector<CNativeMenu::Row>* rows = &menu.rows;
            for (size_t i = 0; i < path.size(); ++i)
            {
                // The first row with the wanted text is taken. A text that is not found answers
                // -1, which the caller sees as a dismissed menu.
                auto it = std::find_if(rows->begin(), rows->end(), [&](const auto& r) { return r.text == path[i]; });
                if (it == rows->end())
                    return -1;
                if (i + 1 == path.size())
                    return it->id;
                rows = &it->submenu;
            }
            // Reached only with an empty path, which also counts as dismissing the menu.
            return -1;
        };
    }
    // Takes the handler away before the object it points to is gone.
    ~SMenuAnswer() { PlatformHooks::menuHandler() = nullptr; }
    std::vector<std::string> path;
    std::vector<std::string> top;
    int shown = 0;
};

// The folder parts of a library waveform's folder text, then its name.
std::vector<std::string> MenuPathOf(const CSingleCycleWaveform* w)
{
    std::vector<std::string> path;
    std::string folder = w->GetFolder();
    size_t begin = 0;
    while (begin < folder.size())
    {
        // Without a further separator the end becomes the text's length, which ends the loop. A
        // folder of A\B and the name C give A, B, C; empty parts from doubled or leading
        // separators are left out.
        const size_t end = std::min(folder.find('\\', begin), folder.size());
        if (end > begin)
            path.push_back(folder.substr(begin, end - begin));
        begin = end + 1;
    }
    path.emplace_back(w->GetName());
    return path;
}
}  // namespace

// The name and the save button as a user meets them: a click shows the menu through the toolkit
// and the row picked there runs; a dismissed menu or a cancelled save changes nothing.
TEST_F(WaveformEditorDialogTest, TheNameAndSaveButtonsShowTheirMenusAndRunThePickedRow)
{
    auto button = [&](int index, const CRect& rect) {
        auto* b = new CPushButton(rect, dialog, node->GetParameter(index), Preset(), node, nullptr, "", nullptr,
                                  nullptr, 1.0f, false, 0, nullptr, nullptr, nullptr);
        b->setListener(dialog);
        b->Init();
        frame.frame->addView(b);
        return b;
    };
    CPushButton* name = button(CWaveformEditorDialogEditor::kName, CRect(0, 0, 100, 16));
    CPushButton* save = button(CWaveformEditorDialogEditor::kSave, CRect(100, 0, 140, 16));
    dialog->Open();
    ASSERT_TRUE(dialog->EditWaveformParameter(Wave()));
    auto click = [](CPushButton* b) {
        CPoint p = b->getViewSize().getCenter();
        b->onMouseDown(p, Left());
        b->onMouseUp(p, Left());
    };
    // A copy, because a save later in the test adds to the library.
    const std::vector<int> offered = dialog->GetOfferedWaveforms();
    ASSERT_GE(offered.size(), 2u);
    const int last = offered.back();
    {
        // The answer lives only in this block, so the next click cannot meet a leftover handler.
        SMenuAnswer answer(MenuPathOf(library->GetSingleCycleWaveform(last)));
        click(name);
        EXPECT_EQ(answer.shown, 1);
        ASSERT_GE(answer.top.size(), 4u);
        EXPECT_EQ(answer.top[0], "Create Random");
        EXPECT_EQ(answer.top[1], "Load Random");
        EXPECT_EQ(answer.top[2], "-");
    }
    EXPECT_EQ(dialog->GetLibraryIndex(), last);
    // Loading a waveform is not an edit: it leaves nothing to undo.
    EXPECT_FALSE(dialog->GetHistory()->CanUndo());
    {
        // No row has this text, so the answer is -1, just as when the user closes the menu.
        SMenuAnswer dismissed({"no such row"});
        click(name);
        EXPECT_EQ(dismissed.shown, 1);
    }
    EXPECT_EQ(dialog->GetLibraryIndex(), last);
    EXPECT_FALSE(dialog->GetHistory()->CanUndo());
    const std::vector<float> before = Samples();
    {
        SMenuAnswer random({"Create Random"});
        click(name);
    }
    EXPECT_NE(Samples(), before);
    // The history was empty after the load, so the random waveform is its only entry.
    EXPECT_EQ(dialog->GetHistory()->GetCount(), 1);
    ASSERT_TRUE(dialog->Undo());
    EXPECT_EQ(Samples(), before);

    // The save: its one row, then the file dialog with the title, extension and proposed name.
    const fs::path target = Root() / "menu save" / "Picked.vlwf";
    fs::create_directories(target.parent_path());
    std::string title, proposed;
    bool answerSave = false;
    // The handler refers to locals of this test and has to be removed before they go. The checks
    // up to that point are EXPECTs, so a failure does not leave the test with the handler still in
    // place.
    CNewFileSelector::setHandler([&](const CNewFileSelector& s, std::vector<std::string>& chosen) {
        title = s.getTitle();
        proposed = s.getDefaultSaveName();
        if (!answerSave)
            return false;
        chosen.push_back(target.string());
        return true;
    });
    const int count = library->GetSingleCycleWaveformCount();
    {
        SMenuAnswer answer({"Save waveform"});
        click(save);
        EXPECT_EQ(answer.top, std::vector<std::string>{"Save waveform"});
    }
    EXPECT_EQ(title, "Save waveform");
    EXPECT_EQ(proposed, std::string(dialog->GetWaveform()->GetName()) + ".vlwf");
    // The first pass cancels the file dialog: the menu and the proposed name have been seen, but
    // no file and no library entry may result.
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(library->GetSingleCycleWaveformCount(), count);
    answerSave = true;
    {
        SMenuAnswer answer({"Save waveform"});
        click(save);
    }
    CNewFileSelector::setHandler(nullptr);
    EXPECT_TRUE(fs::exists(target));
    ASSERT_EQ(library->GetSingleCycleWaveformCount(), count + 1);
    EXPECT_EQ(dialog->GetLibraryIndex(), count);
    EXPECT_STREQ(library->GetSingleCycleWaveform(count)->GetName(), "Picked");
}

// A dropped folder is imported by a batch; at its end the new waveforms join the library and the
// offered list, and the first of them is loaded.
TEST_F(WaveformEditorDialogTest, AnImportedFolderLoadsItsFirstNewWaveformWhenTheBatchEnds)
{
    ASSERT_TRUE(dialog->EditWaveformParameter(Wave()));
    CTaskManager* manager = fixture->editor->GetTaskManager();
    ASSERT_NE(manager, nullptr);
    const fs::path folder = Root() / "import" / "cycles";
    fs::create_directories(folder);
    for (const char* name : {"a ramp.wav", "b ramp.wav"})
    {
        std::vector<float> cycle(kN);
        // The first file rises from -0.5 and the second falls from 0.5, so the two waveforms
        // differ.
        for (int i = 0; i < kN; ++i)
            cycle[size_t(i)] = (name[0] == 'a' ? 0.5f : -0.5f) * (-1.0f + 2.0f * float(i) / kN);
        auto* audio = new CAudioBuffer(kN, 1, 44100, false);
        std::copy(cycle.begin(), cycle.end(), audio->GetSamples());
        CWaveFile file(audio, 16, 1);
        // The test gives up its own reference here, while the file object still has the audio to
        // write.
        audio->Release();
        CMyFileStream stream((folder / name).c_str(), kFileModeWrite);
        file.Write(&stream, false, false);
    }
    const int count = library->GetSingleCycleWaveformCount();
    const size_t offered = dialog->GetOfferedWaveforms().size();
    dialog->ImportWaveforms(folder.c_str());
    // The library is changed at the end of the batch, so the counts are read only once its tasks
    // are done.
    ASSERT_TRUE(tasks_test::PollUntilEnded(*manager));
    ASSERT_EQ(library->GetSingleCycleWaveformCount(), count + 2);
    EXPECT_EQ(dialog->GetOfferedWaveforms().size(), offered + 2);
    const int loaded = dialog->GetLibraryIndex();
    // Which of the two files comes first is left open; the loaded one must be new and must come
    // from the imported folder.
    ASSERT_GE(loaded, count);
    EXPECT_EQ(fs::path(library->GetSingleCycleWaveform(loaded)->GetPath()).parent_path(), folder);
    EXPECT_FALSE(dialog->GetHistory()->CanUndo());
    // A folder with nothing new changes nothing.
    dialog->ImportWaveforms(folder.c_str());
    ASSERT_TRUE(tasks_test::PollUntilEnded(*manager));
    EXPECT_EQ(library->GetSingleCycleWaveformCount(), count + 2);
    EXPECT_EQ(dialog->GetLibraryIndex(), loaded);
}

// Damaged WAV files dropped on the view: never a crash, and one refused leaves the frame alone.
TEST_F(WaveformEditorDialogTest, MutatedWaveFilesDroppedNeverCrash)
{
    ASSERT_TRUE(dialog->EditWaveformParameter(Wave()));
    CWaveformEditorView* view = MakeView(frame, CRect(0, 0, 256, 128));
    const fs::path folder = Root() / "mutated wav";
    fs::create_directories(folder);
    std::mt19937 random(13);
    // One length that has to be fitted to the cycle and one that matches it sample for sample.
    for (int frames : {600, 2048})
    {
        {
            auto* audio = new CAudioBuffer(frames, 1, 44100, false);
            for (int i = 0; i < frames; ++i)
                audio->GetSamples()[i] = std::sin(6.2831853f * float(i) / float(frames));
            CWaveFile file(audio, 16, 1);
            audio->Release();
            CMyFileStream stream((folder / "good.wav").c_str(), kFileModeWrite);
            file.Write(&stream, false, false);
        }
        const std::vector<char> good = editorstest::ReadBytes(folder / "good.wav");
        // A plain WAV header takes 44 bytes, so a longer file shows that samples were written and
        // can be damaged.
        ASSERT_GT(good.size(), 44u);
        for (int round = 0; round < 60; ++round)
        {
            const fs::path path = editorstest::WriteMutated(folder, "m" + std::to_string(round) + ".wav",
                                                            editorstest::Mutated(good, round, random));
            const std::vector<float> prior = Samples();
            const bool taken = view->DropPath(path.c_str());
            ASSERT_NE(dialog->GetSamples(), nullptr);
            if (!taken)
            {
                ASSERT_EQ(Samples(), prior) << round;
            }
            // A damaged file may still be accepted, but what it leaves in the frame has to be
            // finite numbers.
            for (float v : Samples())
                ASSERT_TRUE(std::isfinite(v)) << round;
        }
    }
}

// The oscillator plays the edited waveform on another thread while the dialog writes samples,
// bins, lines and filter values and loads library waveforms.
TEST_F(WaveformEditorDialogTest, EditsAndRebuildsWhileAnotherThreadRenders)
{
    ASSERT_TRUE(dialog->EditWaveformParameter(Wave()));
    CMidiSynthPlugin* synth = fixture->synth.get();
    std::atomic<bool> stop {false};
    std::atomic<int> blocks {0};
    std::atomic<bool> finite {true};
    // The thread refers to locals and has to be joined before the test returns. No ASSERT stands
    // between here and the join, since its early return would destroy a running thread and end the
    // program.
    std::thread render([&] {
        std::vector<float> left(256), right(256);
        // A note-on for key 60 goes in with the first block only. No note-off follows, so the
        // oscillator is meant to keep sounding during the edits.
        SMidiEvent on {};
        on.status = 0x90;
        on.data1 = 60;
        on.data2 = 100;
        bool first = true;
        while (!stop.load())
        {
            synth->ProcessBlock(first ? &on : nullptr, first ? 1 : 0, nullptr, nullptr, left.data(), right.data(), 256);
            first = false;
            for (float v : left)
                if (!std::isfinite(v))
                    finite = false;
            blocks.fetch_add(1);
        }
    });
    // The edits begin only once four blocks have been rendered, so they really do meet a playing
    // voice.
    while (blocks.load() < 4)
        std::this_thread::yield();
    const std::vector<int> offered = dialog->GetOfferedWaveforms();
    std::vector<float> ramp(kN), bins(64, -6.0f), curve(1025, 0.5f);
    for (int i = 0; i < kN; ++i)
        ramp[size_t(i)] = -1.0f + 2.0f * float(i) / kN;
    for (int round = 0; round < 24; ++round)
    {
        // From the second round the write runs past the end of the cycle and is cut; in the last
        // it starts at 23 * 37 = 851.
        dialog->WriteSamples(ramp.data(), round * 37, kN);
        dialog->Rebuild();
        dialog->SetSpectrumMagnitudes(bins.data(), 1 + round, int(bins.size()));
        // The last round covers 253 to 452, well inside the 1025 values of the curve.
        dialog->SetFilterCurveValues(curve.data(), round * 11, 200);
        dialog->InsertLinePoint(100 + round * 50, (round % 7) * 1000 - 3000);
        dialog->SetLineMode(round % 5);
        // Rounds 5, 11, 17 and 23 also replace the whole waveform while it is being played.
        if (round % 6 == 5 && !offered.empty())
            dialog->LoadLibraryWaveform(offered[size_t(round) % offered.size()]);
    }
    // Four more blocks are awaited after the last edit, so that the final state has been rendered
    // too before the thread stops.
    const int seen = blocks.load();
    while (blocks.load() < seen + 4)
        std::this_thread::yield();
    stop = true;
    render.join();
    EXPECT_TRUE(finite.load());
    EXPECT_EQ(Wave()->GetResource(), dialog->GetWaveform());
}

// A save that the disk cuts short (no room past 100 bytes) is reported and leaves the file that was
// there whole: the new bytes go beside it and replace it only once they are all written.
TEST_F(WaveformEditorDialogTest, ASaveCutShortByAFullDiskLeavesTheOldFileWhole)
{
    ASSERT_TRUE(dialog->EditWaveformParameter(Wave()));
    const fs::path folder = Root() / "full";
    fs::create_directories(folder);
    const fs::path path = folder / "Old.vlwf";
    ASSERT_TRUE(dialog->SaveWaveform(path.c_str()));
    const auto before = RawBytes(path);
    // The old file must be longer than the limit, or the second save would fit and nothing would
    // be cut short.
    ASSERT_GT(before.size(), 100u);
    std::vector<float> ramp(kN);
    for (int i = 0; i < kN; ++i)
        ramp[size_t(i)] = -1.0f + 2.0f * float(i) / kN;
    // Other samples than in the saved file, so a partly overwritten file could not pass for the
    // old one.
    dialog->WriteSamples(ramp.data(), 0, kN);
    {
        // The limit applies only within this block, so the later save runs without it.
        testsupport::CFileSizeLimit full(100);
        ASSERT_TRUE(full.IsHeld());
        EXPECT_FALSE(dialog->SaveWaveform(path.c_str()));
    }
    EXPECT_EQ(RawBytes(path), before);
    // The bytes written beside the old file have to be cleared away as well when the save fails.
    for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_EQ(entry.path().filename(), "Old.vlwf") << "a temporary was left";
    // With room again the same save goes through and replaces the old bytes, so the failure has
    // not left the dialog stuck.
    ASSERT_TRUE(dialog->SaveWaveform(path.c_str()));
    EXPECT_NE(RawBytes(path), before);
}
