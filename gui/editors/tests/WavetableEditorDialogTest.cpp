// The wavetable editor dialog over a wavetable oscillator of a synth instance: its edit operations
// (bounds cut at both ends, the spectrum rewritten through the transform and read back, the chain
// kept with its source first and its Master Filter last, moves as undoable steps, keyframes at
// the frame axis' ends), the write mapping of the pages, one history entry per gesture, library
// loads and their wrap, saving, closing with and without an edit, the state saved and reloaded
// byte for byte, damaged wavetable files dropped, and edits while another thread renders.
#include "gui/editors/WavetableEditorDialog.h"

#include "dsp/AudioBuffer.h"
#include "dsp/Fft.h"
#include "engine/MidiEvents.h"
#include "engine/MidiSynthPlugin.h"
#include "foundation/Lock.h"
#include "foundation/Random.h"
#include "foundation/Stream.h"
#include "gui/controls/Buttons.h"
#include "gui/displays/tests/DisplaysTestSupport.h"
#include "gui/editors/EditorBuilders.h"
#include "gui/editors/tests/MutatedFiles.h"
#include "gui/framework/WavetableCommands.h"
#include "presettree/ChunkTypes.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/DialogStates.h"
#include "presettree/MasterChunkInstance.h"
#include "samples/WaveFile.h"
#include "testsupport/TestFolders.h"
#include "waves/FileSourceProcessor.h"
#include "waves/LineSourceProcessor.h"
#include "waves/SpectralFilterProcessor.h"
#include "waves/VelmoraWavetable.h"
#include "waves/WaveSourceProcessor.h"
#include "waves/WaveTableManager.h"
#include "waves/WaveformParameter.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <fstream>
#include <thread>

#include "testsupport/FileSizeLimit.h"

using namespace displaystest;
using WE = CWavetableEditorChunkInstance;

namespace
{
constexpr int kN = 2048;
constexpr float kPi = 3.14159265358979f;

class WavetableEditorDialogTest : public DisplaysTest
{
protected:
    void SetUp() override
    {
        // The dialog's editor class must be in the factory before the tree's editors are made.
        RegisterWavetableEditorDialog();
        DisplaysTest::SetUp();
        library = GetWaveTableManager();
        ASSERT_NE(library, nullptr);
        {
            // As the editor's structural edits take them: the wave library's lock before the
            // tree's (the new oscillator loads its wavetable under the tree lock).
            CWaveLibraryScope order;
            osc = AddModule(CT_WAVETABLE_OSCILLATOR);
        }
        ASSERT_NE(osc, nullptr);
        wave = dynamic_cast<CWaveformParameter*>(osc->GetParameter(43));
        ASSERT_NE(wave, nullptr);
        auto* root = dynamic_cast<CContainerChunkInstance*>(RootNode());
        CChunkInstance* node = root ? root->FindChildOfType(CT_WAVETABLE_EDITOR) : nullptr;
        ASSERT_NE(node, nullptr);
        dialog = dynamic_cast<CWavetableEditorDialogEditor*>(EditorOf(node));
        ASSERT_NE(dialog, nullptr);
    }
    void CloseViews() override
    {
        if (dialog)
            dialog->Close();
    }
    // An own wavetable of the oscillator (a sine Wave Source and a bypassed Master Filter).
    CVelmoraWavetable* OwnWavetable(int frames = 64, int sourceType = 0)
    {
        auto* t = new CVelmoraWavetable(library, sourceType, 0);
        t->SetFrameCount(frames);
        CWaveformParameter::KeepUnlistedResource(t);
        {
            // The library's lock before the tree's: the swap loads and unloads wavetables.
            CWaveLibraryScope order(library);
            CLockScope scope(*Preset()->GetMasterChunkInstance()->GetTreeLock());
            wave->SetResource(t, true);
        }
        return t;
    }
    CVelmoraWavetable* Edit(int frames = 64, int sourceType = 0)
    {
        CVelmoraWavetable* t = OwnWavetable(frames, sourceType);
        dialog->EditWaveformParameter(wave);
        EXPECT_EQ(dialog->GetWavetable(), t);
        return t;
    }
    CParameter* P(int index) const { return dialog->GetDialogParameter(index); }

    CWaveTableManager* library = nullptr;
    CChunkInstance* osc = nullptr;
    CWaveformParameter* wave = nullptr;
    CWavetableEditorDialogEditor* dialog = nullptr;
};

std::vector<float> Sine(int harmonic, float amplitude = 1.0f, float phase = 0.0f)
{
    std::vector<float> out(kN);
    for (int k = 0; k < kN; ++k)
        out[size_t(k)] = amplitude * std::sin(2.0f * kPi * float(harmonic * k) / float(kN) + phase);
    return out;
}

// Magnitude in dB and phase of harmonic k of a cycle, by a plain transform.
void Harmonic(const float* cycle, int k, float& db, float& phase)
{
    double re = 0, im = 0;
    for (int n = 0; n < kN; ++n)
    {
        const double a = 2.0 * 3.14159265358979 * double(k) * double(n) / double(kN);
        re += double(cycle[n]) * std::cos(a);
        im -= double(cycle[n]) * std::sin(a);
    }
    const double m = std::sqrt(re * re + im * im) / double(kN);
    db = float(20.0 * std::log10(std::max(m, 1e-12)));
    phase = float(std::atan2(im, re));
}
}  // namespace

TEST_F(WavetableEditorDialogTest, KeyframeWavesAreCutAtBothEndsOfTheCycle)
{
    Edit();
    auto* source = static_cast<CWaveSourceProcessor*>(dialog->GetSourceProcessor());
    ASSERT_NE(source, nullptr);
    const struct
    {
        int first, count;
        int writtenFrom, writtenTo;  // inclusive range of samples that change
    } cases[] = {{2000, 100, 2000, 2047}, {-10, 20, 0, 9}, {0, 1, 0, 0}, {2048, 5, -1, -1}, {-30, 10, -1, -1}};
    for (const auto& c : cases)
    {
        std::vector<float> before(source->GetKeyframeWave(0), source->GetKeyframeWave(0) + kN);
        std::vector<float> values(size_t(std::max(c.count, 1)), 7.0f);
        dialog->SetKeyframeWave(-1, values.data(), c.first, c.count);
        const float* after = source->GetKeyframeWave(0);
        for (int k = 0; k < kN; ++k)
        {
            const bool written = k >= c.writtenFrom && k <= c.writtenTo;
            ASSERT_EQ(after[k], written ? 7.0f : before[size_t(k)]) << c.first << "+" << c.count << " at " << k;
        }
        std::copy(before.begin(), before.end(), source->GetKeyframeWave(0));
    }
}

TEST_F(WavetableEditorDialogTest, SpectrumEditsRewriteTheKeyframeAndReadBackByTheTransform)
{
    Edit();
    auto* source = static_cast<CWaveSourceProcessor*>(dialog->GetSourceProcessor());
    std::vector<float> square(kN);
    for (int k = 0; k < kN; ++k)
        square[size_t(k)] = k < kN / 2 ? 0.5f : -0.5f;
    dialog->SetKeyframeWave(-1, square.data(), 0, kN);
    dialog->Rebuild();
    // A square cycle holds odd harmonics only.
    float db = 0, phase = 0;
    Harmonic(source->GetKeyframeWave(0), 2, db, phase);
    EXPECT_LT(db, -100.0f);
    Harmonic(source->GetKeyframeWave(0), 3, db, phase);
    EXPECT_GT(db, -20.0f);

    // The spectrum view reads the current frame's spectrum before it edits.
    dialog->ComputeFrameSpectrum();
    const float target = -12.0f;
    dialog->SetSpectrumMagnitudes(-1, &target, 5, 1);
    Harmonic(source->GetKeyframeWave(0), 5, db, phase);
    // The transform's bins are halves of the cycle's amplitudes: the edited bin reads back within
    // half a decibel of itself, measured as the transform of the keyframe.
    const float* bins = dialog->ComputeSourceSpectrum();
    ASSERT_NE(bins, nullptr);
    const float readBack = 10.0f * std::log10(bins[10] * bins[10] + bins[11] * bins[11]);
    EXPECT_NEAR(readBack, target, 0.5f);
    // A bin of magnitude 0 becomes a real bin of the magnitude asked for.
    dialog->SetKeyframeWave(-1, Sine(1).data(), 0, kN);
    dialog->Rebuild();
    dialog->ComputeFrameSpectrum();
    dialog->SetSpectrumMagnitudes(-1, &target, 8, 1);
    bins = dialog->ComputeSourceSpectrum();
    EXPECT_NEAR(10.0f * std::log10(bins[16] * bins[16] + bins[17] * bins[17]), target, 0.5f);
    EXPECT_NEAR(std::atan2(bins[17], bins[16]), 0.0f, 0.01f);

    // A phase edit reads back as drawn; bins below the first one keep their phase.
    dialog->SetKeyframeWave(-1, square.data(), 0, kN);
    dialog->Rebuild();
    const float* frame = dialog->ComputeFrameSpectrum();
    ASSERT_NE(frame, nullptr);
    const float phase1 = std::atan2(frame[3], frame[2]);
    const float drawn[3] = {1.0f, -2.0f, 0.5f};
    dialog->SetSpectrumPhases(-1, drawn, 3, 3);
    bins = dialog->ComputeSourceSpectrum();
    EXPECT_NEAR(std::atan2(bins[7], bins[6]), drawn[0], 0.01f);
    EXPECT_NEAR(std::atan2(bins[11], bins[10]), drawn[2], 0.01f);
    EXPECT_NEAR(std::atan2(bins[3], bins[2]), phase1, 0.01f);
    // Bins past the last are refused, counts past it are cut.
    std::vector<float> before(source->GetKeyframeWave(0), source->GetKeyframeWave(0) + kN);
    dialog->SetSpectrumMagnitudes(-1, &target, 1024, 1);
    EXPECT_EQ(std::vector<float>(source->GetKeyframeWave(0), source->GetKeyframeWave(0) + kN), before);
}

TEST_F(WavetableEditorDialogTest, TheChainKeepsItsSourceFirstAndItsMasterFilterLastAndMovesUndo)
{
    CVelmoraWavetable* t = Edit();
    ASSERT_EQ(t->GetProcessorCount(), 2);
    dialog->InsertProcessor(3, -1);
    dialog->InsertProcessor(4, -1);
    dialog->InsertProcessor(5, -1);
    ASSERT_EQ(t->GetProcessorCount(), 5);
    auto types = [&] {
        std::vector<int> out;
        for (int i = 0; i < t->GetProcessorCount(); ++i)
            out.push_back(t->GetProcessor(i)->GetType());
        return out;
    };
    EXPECT_EQ(types(), (std::vector<int> {0, 3, 4, 5, 10}));
    // Neither the source nor the Master Filter moves or goes; sources and filters stay in place.
    dialog->MoveProcessorUp(1);
    dialog->MoveProcessorDown(3);
    dialog->RemoveProcessor(0);
    dialog->RemoveProcessor(4);
    dialog->InsertProcessor(10, 1);
    dialog->InsertProcessor(0, 1);
    EXPECT_EQ(types(), (std::vector<int> {0, 3, 4, 5, 10}));
    // The menu's moves are steps of the history: undo puts the processor back, and a later
    // command that holds an index finds the processor it held.
    auto* up = new CWavetableMoveProcessorCommand(dialog, 3, true);
    up->Execute();
    dialog->RecordCommand(up);
    EXPECT_EQ(types(), (std::vector<int> {0, 3, 5, 4, 10}));
    auto* bypass = new CWavetableSetProcessorBypassCommand(dialog->GetCommandEditor());
    ASSERT_TRUE(bypass->SetBypass(2, true));
    dialog->RecordCommand(bypass);
    EXPECT_TRUE(t->GetProcessor(2)->IsBypassed());
    dialog->Undo();
    dialog->Undo();
    EXPECT_EQ(types(), (std::vector<int> {0, 3, 4, 5, 10}));
    for (int i = 0; i < t->GetProcessorCount(); ++i)
        EXPECT_EQ(t->GetProcessor(i)->IsBypassed(), i == 4) << i;
    dialog->Redo();
    dialog->Redo();
    EXPECT_EQ(types(), (std::vector<int> {0, 3, 5, 4, 10}));
    EXPECT_TRUE(t->GetProcessor(2)->IsBypassed());
    // Removing the selected processor selects the one before it.
    dialog->SelectKeyframe(2, 0);
    dialog->RemoveProcessor(2);
    EXPECT_EQ(dialog->GetCurrentProcessorIndex(), 1);
    // Filter edits need a filter selected.
    const float values[2] = {-3.0f, -3.0f};
    dialog->SetFilterCurveValues(-1, values, 0, 2);
    dialog->InsertFilterPoint(-1, 100, 0);
    EXPECT_EQ(types(), (std::vector<int> {0, 3, 4, 10}));
}

TEST_F(WavetableEditorDialogTest, SelectionFollowsFramesKeyframesAndTheFrameCount)
{
    CVelmoraWavetable* t = Edit(64);
    // A keyframe at the middle of 64 frames: 0.5 x 63 + 0.49, truncated.
    const int k = dialog->InsertKeyframe(0, 0.5f, 0.5f, nullptr, nullptr);
    EXPECT_EQ(k, 1);
    EXPECT_EQ(dialog->GetCurrentFrame(), 31);
    EXPECT_NEAR(osc->GetParameter(26)->GetScaledValue(), 31.0f / 63.0f, 1e-4f);
    // Deleting the last keyframe selects the new last one.
    CWaveformProcessor* source = dialog->GetSourceProcessor();
    const int count = source->GetKeyframeCount();
    ASSERT_GE(count, 2);
    dialog->SelectKeyframe(0, count - 1);
    dialog->DeleteKeyframe(0, count - 1);
    EXPECT_EQ(source->GetKeyframeCount(), count - 1);
    EXPECT_EQ(dialog->GetCurrentKeyframe(), count - 2);
    // From 64 to 128 frames the current frame 63 becomes 127.
    dialog->SetCurrentFrame(63, true);
    dialog->ApplyParameterValue(WE::kNw, 128.0f, true);
    EXPECT_EQ(t->GetFrameCount(), 128);
    EXPECT_EQ(dialog->GetCurrentFrame(), 127);
    // One frame: nothing divides by nothing.
    dialog->ApplyParameterValue(WE::kNw, 1.0f, true);
    EXPECT_EQ(t->GetFrameCount(), 1);
    EXPECT_EQ(dialog->GetCurrentFrame(), 0);
    EXPECT_FLOAT_EQ(dialog->GetCurrentFramePosition(), 0.0f);
    dialog->ApplyParameterValue(WE::kNw, 2.0f, true);
    EXPECT_EQ(dialog->GetCurrentFrame(), 0);
}

TEST(WavetableEditorPages, ProcessorParametersFollowTheSelectedType)
{
    const struct
    {
        int index, type, parameter;
    } cases[] = {{WE::kTi, 1, 3}, {WE::kTi, 0, 0}, {WE::kTi, 4, 0}, {WE::kPh, 0, 4}, {WE::kPh, 2, 1},
                 {WE::kPh, 6, 1}, {WE::kXq, 0, 0}, {WE::kWs, 2, 2}, {WE::kBt, 2, 2}, {WE::kFt, 9, 5},
                 {WE::kMo, 6, 5}, {WE::kMp, 6, 4}, {WE::kId, 0, -1}, {WE::kNw, 0, -1}, {WE::kKi, 0, -1},
                 {WE::kWf, 3, 3}, {WE::kFb, 8, 0}, {WE::kEo, 10, 4}};
    for (const auto& c : cases)
        EXPECT_EQ(WavetableProcessorParameterFor(c.index, c.type), c.parameter) << c.index << " on " << c.type;
}

TEST_F(WavetableEditorDialogTest, PagesLoadTheSelectedKeyframesValues)
{
    Edit(16, 1);
    EXPECT_FLOAT_EQ(P(WE::kWt)->GetScaledValue(), 1.0f);
    // A File Source page shows no grid.
    P(WE::kXq)->SetValue(3.0f, false, true);
    auto* file = static_cast<CFileSourceProcessor*>(CreateWaveformProcessor(2, dialog->GetWavetable(), true));
    auto* audio = new CAudioBuffer(8192, 1, 44100, false);
    file->SetSourceAudio(audio, true);
    audio->Release();
    dialog->ReplaceSource(file);
    file->Release();
    EXPECT_FLOAT_EQ(P(WE::kWt)->GetScaledValue(), 2.0f);
    EXPECT_FLOAT_EQ(P(WE::kXq)->GetScaledValue(), 0.0f);
    EXPECT_FLOAT_EQ(P(WE::kYq)->GetScaledValue(), 0.0f);
}

TEST_F(WavetableEditorDialogTest, OneGestureIsOneHistoryEntryAndUndoRestoresIt)
{
    CVelmoraWavetable* t = Edit();
    dialog->InsertProcessor(3, -1);
    dialog->SelectKeyframe(1, 0);
    CWaveformProcessor* shaper = t->GetProcessor(1);
    const float before = shaper->GetParameter(6);
    // A control of the shaper's curve type bound to the dialog's node, moved through several values.
    std::vector<CParameter*> p {P(WE::kTp)};
    auto* control = new CBaseControl(CRect(0, 0, 10, 10), dialog, nullptr, p.data(), 1, Preset(),
                                     dialog->GetChunkInstance(), nullptr, nullptr, nullptr, false, 0);
    control->Init();
    control->SelectParameter(0);
    SOffscreenFrame frame;
    frame.frame->addView(control);
    control->beginEdit();
    for (float v : {1.0f, 2.0f, 3.0f})
    {
        control->setValue(v);
        control->valueChanged();
    }
    control->endEdit();
    EXPECT_EQ(dialog->GetHistory()->GetCount(), 1);
    EXPECT_FLOAT_EQ(shaper->GetParameter(6), 3.0f);
    dialog->Undo();
    EXPECT_FLOAT_EQ(shaper->GetParameter(6), before);
    dialog->Redo();
    EXPECT_FLOAT_EQ(shaper->GetParameter(6), 3.0f);
    frame.frame->removeView(control, true);
}

TEST_F(WavetableEditorDialogTest, KeyframesAtTheFirstAndLastFramePlayAtTheEndsOfTheAxis)
{
    CVelmoraWavetable* t = Edit(64);
    auto* source = static_cast<CWaveSourceProcessor*>(dialog->GetSourceProcessor());
    // Keyframes at frames 0 and 63 of 64: a sine drawn into the first, a saw into the last.
    if (source->GetKeyframeCount() < 2 || source->GetKeyframePosition(source->GetKeyframeCount() - 1) < 1.0f)
        dialog->InsertKeyframe(0, 1.0f, 0.5f, nullptr, nullptr);
    const int last = source->GetKeyframeCount() - 1;
    ASSERT_GE(last, 1);
    ASSERT_FLOAT_EQ(source->GetKeyframePosition(last), 1.0f);
    std::vector<float> saw(kN);
    for (int k = 0; k < kN; ++k)
        saw[size_t(k)] = 1.0f - 2.0f * float(k) / float(kN);
    dialog->SelectKeyframe(0, 0);
    EXPECT_EQ(dialog->GetCurrentFrame(), 0);
    dialog->SetKeyframeWave(-1, Sine(1).data(), 0, kN);
    dialog->SelectKeyframe(0, last);
    EXPECT_EQ(dialog->GetCurrentFrame(), 63);
    EXPECT_NEAR(osc->GetParameter(26)->GetScaledValue(), 1.0f, 1e-6f);
    dialog->SetKeyframeWave(-1, saw.data(), 0, kN);
    t->Prepare(false);
    const float* first = t->GetFrame(0);
    const float* end = t->GetFrame(63);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(end, nullptr);
    float db = 0, phase = 0;
    // The first frame is the sine alone, the last the saw alone (its second harmonic at half).
    Harmonic(first, 2, db, phase);
    EXPECT_LT(db, -60.0f);
    Harmonic(end, 1, db, phase);
    const float fundamental = db;
    Harmonic(end, 2, db, phase);
    EXPECT_NEAR(db - fundamental, -6.02f, 0.2f);
}

TEST_F(WavetableEditorDialogTest, ClosingUneditedLeavesTheLibraryWavetableAndAnEditKeepsTheCopy)
{
    if (library->GetWavetableCount() == 0)
        GTEST_SKIP() << "no library wavetable";
    CVelmoraWavetable* own = library->GetWavetable(0);
    for (bool edit : {false, true})
    {
        {
            // The library's lock before the tree's: the swap loads and unloads wavetables.
            CWaveLibraryScope order(library);
            CLockScope scope(*Preset()->GetMasterChunkInstance()->GetTreeLock());
            wave->SetResource(own, true);
        }
        dialog->EditWaveformParameter(wave);
        CVelmoraWavetable* copy = dialog->GetWavetable();
        ASSERT_NE(copy, nullptr);
        EXPECT_NE(copy, own) << "the library's own wavetable is never edited";
        EXPECT_EQ(wave->GetResource(), copy);
        if (edit)
            dialog->ApplyParameterValue(WE::kNw, float(copy->GetFrameCount() + 1), true);
        dialog->Close();
        if (edit)
        {
            EXPECT_EQ(wave->GetResource(), copy);
            EXPECT_FALSE(copy->IsStoredInLibrary());
        }
        else
            EXPECT_EQ(wave->GetResource(), own);
    }
}

TEST_F(WavetableEditorDialogTest, LibraryLoadsClearTheHistoryAndWrapAtBothEnds)
{
    const int count = library->GetWavetableCount();
    Edit();
    dialog->InsertProcessor(3, -1);
    auto* command = new CWavetableInsertKeyframeCommand(dialog->GetCommandEditor());
    ASSERT_TRUE(command->InsertKeyframe(1, 0.5f));
    dialog->RecordCommand(command);
    ASSERT_TRUE(dialog->GetHistory()->CanUndo());
    if (count == 0)
    {
        // An empty library: nothing loads and nothing divides by zero.
        dialog->LoadPreviousWavetable();
        dialog->LoadNextWavetable();
        dialog->LoadRandomWavetable();
        EXPECT_TRUE(dialog->GetHistory()->CanUndo());
        return;
    }
    dialog->LoadPreviousWavetable();
    EXPECT_EQ(dialog->GetLoadedIndex(), count - 1);
    EXPECT_FALSE(dialog->GetHistory()->CanUndo());
    dialog->Undo();
    dialog->LoadNextWavetable();
    EXPECT_EQ(dialog->GetLoadedIndex(), 0);
    VelmoraSeedRandom(11);
    for (int i = 0; i < 5; ++i)
    {
        dialog->LoadRandomWavetable();
        EXPECT_EQ(dialog->GetLoadedKind(), 4);
    }
}

TEST_F(WavetableEditorDialogTest, SavingEntersTheFileInTheLibraryAndAFailedSaveLeavesItAlone)
{
    Edit();
    const int before = library->GetWavetableCount();
    const auto folder = testsupport::FreshTestFolder("wavetable_save");
    const std::string path = (folder / "Saved Table.vlwt").string();
    ASSERT_TRUE(dialog->SaveWavetable(path.c_str()));
    EXPECT_EQ(library->GetWavetableCount(), before + 1);
    EXPECT_EQ(dialog->GetLoadedIndex(), before);
    EXPECT_STREQ(library->GetWavetable(before)->GetName(), "Saved Table");
    EXPECT_STREQ(library->GetWavetable(before)->GetFolder(), "User");
    // Saved again under the same path: the entry is reloaded, not added.
    ASSERT_TRUE(dialog->SaveWavetable(path.c_str()));
    EXPECT_EQ(library->GetWavetableCount(), before + 1);
    // A path that cannot be written is reported and changes nothing.
    const std::string bad = (folder / "missing" / "x.vlwt").string();
    EXPECT_FALSE(dialog->SaveWavetable(bad.c_str()));
    EXPECT_EQ(library->GetWavetableCount(), before + 1);
}

TEST_F(WavetableEditorDialogTest, APresetWithAnEditedWavetableSavesReloadsAndSavesTheSameBytes)
{
    Edit(32);
    dialog->SetKeyframeWave(-1, Sine(3, 0.7f).data(), 0, kN);
    dialog->InsertProcessor(3, -1);
    dialog->Rebuild();
    dialog->Close();
    void* data = nullptr;
    int size = 0;
    ASSERT_TRUE(fixture->synth->GetStateChunk(&data, &size));
    std::vector<uint8_t> first(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    ASSERT_EQ(fixture->synth->LoadPresetFromHostChunk(first.data(), int(first.size())), 0);
    ASSERT_TRUE(fixture->synth->GetStateChunk(&data, &size));
    std::vector<uint8_t> second(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    EXPECT_EQ(first, second);
}

TEST_F(WavetableEditorDialogTest, DamagedWavetableFilesDroppedChangeNothingAndNeverCrash)
{
    CVelmoraWavetable* t = Edit(8);
    dialog->InsertProcessor(4, -1);
    const auto folder = testsupport::FreshTestFolder("wavetable_drop");
    const std::string good = (folder / "good.vlwt").string();
    ASSERT_TRUE(dialog->SaveWavetable(good.c_str()));
    std::ifstream in(good, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 64u);
    VelmoraSeedRandom(5);
    for (int round = 0; round < 60; ++round)
    {
        std::vector<char> mutated = bytes;
        if (round % 3 == 0)
            mutated.resize(size_t(VelmoraRand()) % mutated.size());
        else
            for (int i = 0; i < 1 + round % 7; ++i)
                mutated[size_t(VelmoraRand()) * 7919u % mutated.size()] = char(VelmoraRand());
        const std::string path = (folder / ("m" + std::to_string(round) + ".vlwt")).string();
        std::ofstream(path, std::ios::binary).write(mutated.data(), std::streamsize(mutated.size()));
        auto* command = new CDropFileOnWavetableCommand(dialog->GetCommandEditor());
        if (command->DropFile(path.c_str()))
        {
            dialog->RecordCommand(command);
            dialog->Undo();
        }
        else
            delete command;
        EXPECT_EQ(dialog->GetWavetable(), t);
    }
    // Damaged WAV files: the drop is refused or taken whole and undone, never a crash.
    {
        const std::string wav = (folder / "good.wav").string();
        auto* audio = new CAudioBuffer(4 * kN, 1, 44100, false);
        for (int k = 0; k < 4 * kN; ++k)
            audio->GetSamples()[k] = std::sin(float(k) * 0.02f);
        CWaveFile file(audio, 16, 1);
        audio->Release();
        {
            CMyFileStream stream(wav.c_str(), kFileModeWrite);
            file.Write(&stream, false, false);
        }
        const std::vector<char> good = editorstest::ReadBytes(wav);
        std::mt19937 random(19);
        for (int round = 0; round < 60; ++round)
        {
            const auto path = editorstest::WriteMutated(folder, "w" + std::to_string(round) + ".wav",
                                                        editorstest::Mutated(good, round, random));
            auto* command = new CDropFileOnWavetableCommand(dialog->GetCommandEditor());
            if (command->DropFile(path.string().c_str()))
            {
                dialog->RecordCommand(command);
                dialog->Undo();
            }
            else
                delete command;
            EXPECT_EQ(dialog->GetWavetable(), t);
        }
    }
    // A wave file of no frames and a text named like a waveform change nothing.
    const std::string empty = (folder / "empty.wav").string();
    std::ofstream(empty, std::ios::binary).write("RIFF", 4);
    auto* command = new CDropFileOnWavetableCommand(dialog->GetCommandEditor());
    EXPECT_FALSE(command->DropFile(empty.c_str()));
    delete command;
    EXPECT_EQ(t->GetProcessorCount(), 3);
}

TEST_F(WavetableEditorDialogTest, EditsAndRebuildsWhileAnotherThreadRenders)
{
    CVelmoraWavetable* t = Edit(16);
    CMidiSynthPlugin* synth = fixture->synth.get();
    std::atomic<bool> stop {false};
    std::atomic<int> blocks {0};
    std::thread render([&] {
        std::vector<float> left(256), right(256);
        SMidiEvent on {};
        on.status = 0x90;
        on.data1 = 60;
        on.data2 = 100;
        bool first = true;
        while (!stop.load())
        {
            synth->ProcessBlock(first ? &on : nullptr, first ? 1 : 0, nullptr, nullptr, left.data(), right.data(), 256);
            first = false;
            blocks.fetch_add(1);
        }
    });
    // The render must be under way before the edits begin.
    while (blocks.load() < 4)
        std::this_thread::yield();
    for (int round = 0; round < 20; ++round)
    {
        dialog->SetKeyframeWave(-1, Sine(1 + round % 5).data(), 0, kN);
        dialog->Rebuild();
        dialog->InsertProcessor(3 + round % 5, -1);
        dialog->InsertKeyframe(1, 0.5f, 0.5f, nullptr, nullptr);
        dialog->ApplyParameterValue(WE::kNw, float(8 + round % 9), true);
        dialog->RemoveProcessor(1);
    }
    const int seen = blocks.load();
    while (blocks.load() < seen + 4)
        std::this_thread::yield();
    stop = true;
    render.join();
    EXPECT_EQ(t->GetProcessorCount(), 2);
}

namespace
{
// Answers the next menus the toolkit shows with the row reached through the texts (sub-menus,
// then the row), or dismisses them; the top rows of the last menu are kept.
struct SMenuAnswer
{
    explicit SMenuAnswer(std::vector<std::string> texts) : path(std::move(texts))
    {
        PlatformHooks::menuHandler() = [this](const CNativeMenu& menu) {
            ++shown;
            top.clear();
            for (const auto& row : menu.rows)
                top.push_back(row.separator ? std::string("-") : row.text);
            const std::vector<CNativeMenu::Row>* rows = &menu.rows;
            for (size_t i = 0; i < path.size(); ++i)
            {
                auto it = std::find_if(rows->begin(), rows->end(), [&](const auto& r) { return r.text == path[i]; });
                if (it == rows->end())
                    return -1;
                if (i + 1 == path.size())
                    return it->id;
                rows = &it->submenu;
            }
            return -1;
        };
    }
    ~SMenuAnswer() { PlatformHooks::menuHandler() = nullptr; }
    std::vector<std::string> path;
    std::vector<std::string> top;
    int shown = 0;
};
}  // namespace

// The name and the save button as a user meets them: the load menu (Load Random, the library's
// wavetables and samples in their folders) and the save menu with its file dialog.
TEST_F(WavetableEditorDialogTest, TheNameAndSaveButtonsShowTheirMenusAndRunThePickedRow)
{
    SOffscreenFrame frame {CRect(0, 0, 200, 40)};
    auto button = [&](int index, const CRect& rect) {
        CChunkInstance* node = dialog->GetDialogParameter(index)->GetOwner();
        auto* b = new CPushButton(rect, dialog, dialog->GetDialogParameter(index), Preset(), node, nullptr, "",
                                  nullptr, nullptr, 1.0f, false, 0, nullptr, nullptr, nullptr);
        b->setListener(dialog);
        b->Init();
        frame.frame->addView(b);
        return b;
    };
    CPushButton* name = button(WE::kWn, CRect(0, 0, 100, 16));
    CPushButton* save = button(WE::kSb, CRect(100, 0, 140, 16));
    auto click = [](CPushButton* b) {
        CPoint p = b->getViewSize().getCenter();
        b->onMouseDown(p, Left());
        b->onMouseUp(p, Left());
    };
    CVelmoraWavetable* t = Edit(16);
    dialog->InsertProcessor(3, -1);
    const int count = library->GetWavetableCount();
    if (count > 0)
    {
        CVelmoraWavetable* last = library->GetWavetable(count - 1);
        std::vector<std::string> path {"Load wavetable"};
        std::string folder = last->GetFolder();
        for (size_t begin = 0; begin < folder.size();)
        {
            const size_t end = std::min(folder.find('\\', begin), folder.size());
            if (end > begin)
                path.push_back(folder.substr(begin, end - begin));
            begin = end + 1;
        }
        path.emplace_back(last->GetName());
        SMenuAnswer answer(path);
        click(name);
        EXPECT_EQ(answer.shown, 1);
        ASSERT_GE(answer.top.size(), 4u);
        EXPECT_EQ(answer.top[0], "Load Random");
        EXPECT_EQ(answer.top[1], "-");
        EXPECT_EQ(answer.top[2], "Load wavetable");
        EXPECT_EQ(answer.top[3], "Load sample");
        EXPECT_EQ(dialog->GetLoadedKind(), 4);
        EXPECT_EQ(dialog->GetLoadedIndex(), count - 1);
        EXPECT_FALSE(dialog->GetHistory()->CanUndo());
        VelmoraSeedRandom(3);
        for (int i = 0; i < 4; ++i)
        {
            SMenuAnswer random({"Load Random"});
            click(name);
            EXPECT_EQ(dialog->GetLoadedKind(), 4);
        }
    }
    {
        // Dismissed: nothing changes.
        SMenuAnswer dismissed({"no such row"});
        const int kind = dialog->GetLoadedKind(), index = dialog->GetLoadedIndex();
        click(name);
        EXPECT_EQ(dismissed.shown, 1);
        EXPECT_EQ(dialog->GetLoadedKind(), kind);
        EXPECT_EQ(dialog->GetLoadedIndex(), index);
    }
    EXPECT_EQ(dialog->GetWavetable(), t);

    const auto folder = testsupport::FreshTestFolder("wavetable_menu_save");
    const std::string target = (folder / "Picked.vlwt").string();
    std::string title, proposed;
    bool answerSave = false;
    CNewFileSelector::setHandler([&](const CNewFileSelector& s, std::vector<std::string>& chosen) {
        title = s.getTitle();
        proposed = s.getDefaultSaveName();
        if (!answerSave)
            return false;
        chosen.push_back(target);
        return true;
    });
    const int before = library->GetWavetableCount();
    {
        SMenuAnswer answer({"Save wavetable"});
        click(save);
        EXPECT_EQ(answer.top, std::vector<std::string>{"Save wavetable"});
    }
    EXPECT_EQ(title, "Save wavetable");
    EXPECT_EQ(proposed, std::string(t->GetName()) + ".vlwt");
    EXPECT_EQ(library->GetWavetableCount(), before);
    answerSave = true;
    {
        SMenuAnswer answer({"Save wavetable"});
        click(save);
    }
    CNewFileSelector::setHandler(nullptr);
    ASSERT_EQ(library->GetWavetableCount(), before + 1);
    EXPECT_EQ(dialog->GetLoadedIndex(), before);
    EXPECT_STREQ(library->GetWavetable(before)->GetName(), "Picked");
    // The save changes neither the history nor what is edited.
    EXPECT_EQ(dialog->GetWavetable(), t);
    frame.frame->removeAll(true);
}

// Opening the dialog on a library wavetable and closing it unedited swap the oscillator's
// wavetable under the tree lock, loading the edit copy and unloading it under the library's lock;
// a load holds the library's lock while it asks for the tree. The swaps took the tree first, so
// the dialog and a load could wait on each other for good.
TEST_F(WavetableEditorDialogTest, SwapsTakeTheLibraryLockBeforeTheTreeLock)
{
    if (library->GetWavetableCount() == 0)
        GTEST_SKIP() << "the library has no wavetable";
    CVelmoraWavetable* shipped = library->GetWavetable(0);
    CLock* tree = Preset()->GetMasterChunkInstance()->GetTreeLock();
    ASSERT_NE(tree, nullptr);
    {
        CWaveLibraryScope order(library);
        CLockScope scope(*tree);
        wave->SetResource(shipped, true);
    }
    std::atomic<bool> stop {false};
    std::atomic<int> rounds {0};
    std::thread load([&] {
        while (!stop.load())
        {
            CWaveLibraryScope held(library);
            std::this_thread::yield();
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!tree->TryEnter())
            {
                if (std::chrono::steady_clock::now() > limit)
                {
                    // The dialog holds the tree and waits for the library this thread holds.
                    std::fprintf(stderr, "wavetable swap and load deadlocked\n");
                    std::abort();
                }
                std::this_thread::yield();
            }
            tree->Leave();
            rounds.fetch_add(1);
        }
    });
    while (rounds.load() == 0)
        std::this_thread::yield();
    for (int i = 0; i < 15; ++i)
    {
        dialog->EditWaveformParameter(wave);
        ASSERT_NE(dialog->GetWavetable(), shipped);
        dialog->Close();
        ASSERT_EQ(wave->GetResource(), shipped);
    }
    stop = true;
    load.join();
}

// A save that the disk cuts short is reported and leaves the wavetable file that was there whole.
TEST_F(WavetableEditorDialogTest, ASaveCutShortByAFullDiskLeavesTheOldFileWhole)
{
    Edit(8);
    const auto folder = testsupport::FreshTestFolder("wavetable_full");
    const std::string path = (folder / "Old.vlwt").string();
    ASSERT_TRUE(dialog->SaveWavetable(path.c_str()));
    auto bytes = [&] {
        std::ifstream in(path, std::ios::binary);
        return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const std::vector<char> before = bytes();
    ASSERT_GT(before.size(), 200u);
    dialog->InsertProcessor(4, -1);
    {
        testsupport::CFileSizeLimit full(100);
        ASSERT_TRUE(full.IsHeld());
        EXPECT_FALSE(dialog->SaveWavetable(path.c_str()));
    }
    EXPECT_EQ(bytes(), before);
    ASSERT_TRUE(dialog->SaveWavetable(path.c_str()));
}
