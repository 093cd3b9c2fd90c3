// "Set waveform" and "Set multisample" on a module of a running synth, checked on the state chunk
// before, after the run, after undo and after redo; and the waveform editor's gesture commands
// over a real single-cycle waveform and a small stand-in for its dialog.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Files.h"
#include "foundation/Stream.h"
#include "gui/framework/WaveformCommands.h"
#include "gui/framework/WaveformEditing.h"
#include "gui/framework/tests/FrameworkTestSupport.h"
#include "modules/oscillators/BasicOscillatorChunkInstance.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/SynthModule.h"
#include "presettree/SynthModuleCollection.h"
#include "samples/SampleData.h"
#include "samples/SfzFile.h"
#include "samples/WaveFile.h"
#include "testsupport/TestFolders.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/VelmoraWavetable.h"
#include "waves/WaveTableManager.h"
#include "waves/Waveform.h"
#include "waves/WaveformParameter.h"

using namespace framework_test;

namespace
{
constexpr double kPi = 3.14159265358979323846;
using Bytes = std::vector<uint8_t>;

// Copies the chunk out of the synth into a vector of its own, so that a state taken before a
// command can still be compared byte for byte after later calls have produced other chunks.
Bytes StateChunk(CMidiSynthPlugin& synth)
{
    void* data = nullptr;
    int size = 0;
    EXPECT_TRUE(synth.GetStateChunk(&data, &size));
    return Bytes(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

// Writes a sine of amplitude 0.5 that repeats every 100 frames: frame 25 holds 0.5, frame 75 holds
// -0.5, and the 4000 frames used here make 40 whole cycles.
void WriteTone(const std::string& path, int frames)
{
    CWaveFile wave(44100, 16, frames, 1, 1);
    float* s = wave.GetDataChunk()->GetSamples();
    for (int i = 0; i < frames; ++i)
        s[i] = 0.5f * static_cast<float>(std::sin(2 * kPi * i / 100.0));
    CMyFileStream out(path.c_str(), kFileModeWrite);
    wave.Write(&out, true, false);
}

// A synth whose first oscillator's waveform the commands change, and library items of each kind
// added for the test.
class WaveformUpdate : public ::testing::Test
{
protected:
    // The order matters: the library must be in place before items are added to it, and the items
    // before the synth is built. Items are not taken out again in TearDown, so a library that was
    // already there may hold those of earlier tests; indexes are therefore read from the counts
    // and never written as constants.
    void SetUp() override
    {
        folder = testsupport::FreshTestFolder("waveform").string();
        // The process's wave library, as a running engine has one.
        previous = GetWaveTableManager();
        // Only when the process has no library does the fixture install one. In that case previous
        // is null, and TearDown puts that null back.
        if (!previous)
        {
            own = std::make_unique<CWaveTableManager>();
            SetWaveTableManager(own.get());
        }
        library = GetWaveTableManager();

        // The count before the add is the index of the item about to be added: with three
        // waveforms present, the new one becomes number 3.
        waveformIndex = library->GetSingleCycleWaveformCount();
        library->AddSingleCycleWaveform(
            new CSingleCycleWaveform(waveformIndex, "Command Sine", "Tests", library, library->GetBasicShape(0)));
        const std::string table = folder + "/Command Table.vlwt";
        {
            // The inner block destroys the stream and the temporary wavetable before the file's
            // path is handed to the library's wavetable below.
            CVelmoraWavetable made(library, 1, 2);
            CMyFileStream out(table.c_str(), kFileModeWrite);
            made.WriteToStream(&out);
        }
        wavetableIndex = library->GetWavetableCount();
        library->AddWavetable(new CVelmoraWavetable(wavetableIndex, "Command Table", "Tests", library, table.c_str()));
        for (const char* name : {"Piano_C5.wav", "Pad.wav"})
        {
            const std::string path = folder + "/" + name;
            WriteTone(path, 4000);
            // The count is read afresh on each pass, so sampleIndexes[0] is the piano sample, with
            // a note in its name, and sampleIndexes[1] is the pad, without one.
            sampleIndexes.push_back(library->GetSampleCount());
            library->AddSample(new CSampleData(library->GetSampleCount(), name, "Tests", library, path.c_str()));
        }
        // Built after the library items, so that its oscillator starts on one of them.
        f = std::make_unique<SSynthFixture>();
        CSynthModule* module = f->Root()->GetLayerNode(0)->GetModules()->FindModule("ob1");
        ASSERT_NE(module, nullptr);
        node = module->GetNode();
        ASSERT_NE(node, nullptr);
        // The cast is unchecked: it relies on kWaveform naming a waveform parameter in the chunk
        // of this module.
        parameter = static_cast<CWaveformParameter*>(node->GetParameter(CBasicOscillatorChunkInstance::kWaveform));
        ASSERT_NE(parameter->GetWaveTypeParameter(), nullptr);
    }
    // Takes things down from user to used. The history goes first, because its commands hold
    // references on module nodes, then the synth and editor, then embedded resources that no
    // longer have a user, and the library last, since the resources were built with a pointer to
    // it.
    void TearDown() override
    {
        if (f)
            f->editor->GetHistory()->Clear();
        f.reset();
        CWaveformParameter::DeleteUnusedEmbeddedResources();
        if (own)
        {
            // The global pointer is put back before the manager is destroyed, so that it never
            // points at a dead object.
            SetWaveTableManager(previous);
            own.reset();
        }
    }
    // Run through the root editor, undo, redo: the state chunk before, A, before, A.
    void ExpectUndoRedo(CBaseCommand* command)
    {
        // On success the history keeps the command, so callers may go on reading it afterwards.
        // The helper ends with a redo: the change is in force when it returns, with one undo step
        // ready.
        const Bytes before = StateChunk(*f->synth);
        ASSERT_TRUE(f->editor->DoCommand(command));
        const Bytes after = StateChunk(*f->synth);
        // Without this check a command that did nothing would pass all the undo and redo
        // comparisons below.
        EXPECT_NE(after, before);
        EXPECT_EQ(CompareEditorTree(f->Root(), f->editor.get()), "");
        CCommandHistory* history = f->editor->GetHistory();
        ASSERT_TRUE(history->Undo());
        EXPECT_EQ(StateChunk(*f->synth), before);
        ASSERT_TRUE(history->Redo());
        EXPECT_EQ(StateChunk(*f->synth), after);
        ASSERT_TRUE(history->Undo());
        EXPECT_EQ(StateChunk(*f->synth), before);
        EXPECT_EQ(CompareEditorTree(f->Root(), f->editor.get()), "");
        history->Redo();
    }

    std::string folder;
    // Set only when this fixture created the library; otherwise the library belongs to someone
    // else and must not be destroyed here.
    std::unique_ptr<CWaveTableManager> own;
    CWaveTableManager* previous = nullptr;
    std::unique_ptr<SSynthFixture> f;
    CWaveTableManager* library = nullptr;
    // Node and parameter are borrowed from the synth's tree and are usable only while f is alive.
    CChunkInstance* node = nullptr;
    CWaveformParameter* parameter = nullptr;
    int waveformIndex = 0, wavetableIndex = 0;
    std::vector<int> sampleIndexes;
};
}  // namespace

TEST_F(WaveformUpdate, EveryKindOfResourceIsSetAndTakenBack)
{
    // Each row holds a function instead of a finished command, so that the command is built when
    // its turn comes and sees the parameter as the row before left it. For types 6, 7 and 8 an
    // index of -1 asks for a new object. A library sample is requested as type 9 but ends up as
    // type 7, because it gets wrapped in a multisample map.
    const struct
    {
        const char* what;
        std::function<CWaveformUpdateCommand*()> make;
        int type;
    } rows[] = {
        {"library waveform", [&] { return new CWaveformUpdateCommand(parameter, 6, waveformIndex); }, 6},
        {"library wavetable", [&] { return new CWaveformUpdateCommand(parameter, 8, wavetableIndex); }, 8},
        {"new waveform", [&] { return new CWaveformUpdateCommand(parameter, 6, -1); }, 6},
        {"new wavetable", [&] { return new CWaveformUpdateCommand(parameter, 8, -1); }, 8},
        {"new multisample", [&] { return new CWaveformUpdateCommand(parameter, 7, -1); }, 7},
        {"library sample", [&] { return new CWaveformUpdateCommand(parameter, 9, sampleIndexes[0]); }, 7},
    };
    ASSERT_NE(parameter->GetResource(), nullptr);
    EXPECT_TRUE(parameter->GetResource()->IsStoredInLibrary());
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        // The rows build on each other. For "library wavetable" the resource found here is the
        // library waveform of the first row and the type is 6; undo must return to exactly those,
        // and redo to type 8.
        CResourceObject* was = parameter->GetResource();
        const int typeWas = parameter->GetWaveTypeParameter()->GetIntValue();
        CWaveformUpdateCommand* command = row.make();
        EXPECT_STREQ(command->name, "Set waveform");
        EXPECT_EQ(command->kind, 0);
        EXPECT_EQ(command->GetNewType(), row.type);
        ExpectUndoRedo(command);
        // Compares addresses, which the state chunk cannot show: the parameter must hold the very
        // object the command reports.
        EXPECT_EQ(parameter->GetResource(), command->GetNewResource());
        EXPECT_EQ(parameter->GetWaveTypeParameter()->GetIntValue(), row.type);
        f->editor->GetHistory()->Undo();
        EXPECT_EQ(parameter->GetResource(), was);
        EXPECT_EQ(parameter->GetWaveTypeParameter()->GetIntValue(), typeWas);
        // Leaves the row's change in force as the starting point of the next row.
        f->editor->GetHistory()->Redo();
    }
}

// Undo and redo switch between the same two objects: the new wavetable is made once.
TEST_F(WaveformUpdate, ANewWavetableIsTheSameObjectEveryRedo)
{
    auto* command = new CWaveformUpdateCommand(parameter, 8, -1);
    ASSERT_TRUE(f->editor->DoCommand(command));
    CResourceObject* made = parameter->GetResource();
    ASSERT_NE(made, nullptr);
    // The new wavetable is not listed in the library, so it can't be found again there by index;
    // undo and redo have to keep hold of the object itself.
    EXPECT_FALSE(made->IsStoredInLibrary());
    for (int i = 0; i < 3; ++i)
    {
        f->editor->GetHistory()->Undo();
        EXPECT_NE(parameter->GetResource(), made);
        f->editor->GetHistory()->Redo();
        EXPECT_EQ(parameter->GetResource(), made);
    }
}

TEST_F(WaveformUpdate, ASampleBecomesAOneSampleMapAtTheNoteOfItsName)
{
    for (size_t i = 0; i < sampleIndexes.size(); ++i)
    {
        // The command is never run: its constructor alone builds the map, and the command goes out
        // of scope at the end of each pass.
        CWaveformUpdateCommand command(parameter, 9, sampleIndexes[i]);
        auto* map = dynamic_cast<CSfzFile*>(command.GetNewResource());
        ASSERT_NE(map, nullptr);
        CSfzRegion* region = map->GetFirstRegion(nullptr);
        ASSERT_NE(region, nullptr);
        char base[64], suffix[64];
        bool isFile = false;
        int note = -1, lo = -1, hi = -1, tempo = 0;
        float velocity = -1;
        // The expected note comes from the file name parser itself, so the test does not fix a
        // numbering of octaves. The starting value of -1 makes a parse that finds no note visible.
        ParseSampleFileName(library->GetSample(sampleIndexes[i])->GetName(), 0, base, suffix, nullptr, &isFile, &note,
                            &velocity, &lo, &hi, &tempo, false, false);
        // The first name must yield a note, and the region's key centre must match it. "Pad" names
        // no note, so its region falls back to key centre 48.
        if (i == 0)
        {
            ASSERT_GT(note, 0);
            EXPECT_EQ(region->GetPitchKeycenter(), note);
        }
        else
            EXPECT_EQ(region->GetPitchKeycenter(), 48);
        // The region must point at the library's own sample object, not at a copy of it.
        EXPECT_EQ(region->GetSampleData(), library->GetSample(sampleIndexes[i]));
    }
}

// An index outside the library names nothing: the command fails with the preset as it was,
// where a sample index used to be read unchecked.
TEST_F(WaveformUpdate, IndexesOutsideTheLibraryFailTheCommand)
{
    const Bytes before = StateChunk(*f->synth);
    // A count is the first index past the end: with five wavetables, 0 to 4 are valid and 5 must
    // fail.
    const int counts[] = {library->GetSingleCycleWaveformCount(), library->GetSfzFileCount(),
                          library->GetWavetableCount(), library->GetSampleCount()};
    const struct
    {
        // The last row shows that -1 means "make a new one" only for types 6, 7 and 8. There is no
        // new sample to make, so type 9 with -1 fails like an index that is too large.
        int type;
        int index;
    } rows[] = {{6, counts[0]}, {7, counts[1]}, {8, counts[2]}, {9, counts[3]}, {9, counts[3] + 1000}, {9, -1}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(std::to_string(row.type) + " " + std::to_string(row.index));
        auto* command = new CWaveformUpdateCommand(parameter, row.type, row.index);
        EXPECT_EQ(command->GetNewResource(), nullptr);
        EXPECT_FALSE(f->editor->DoCommand(command));  // deleted by the root editor
        EXPECT_EQ(StateChunk(*f->synth), before);
        // A failed command must not enter the history, or the user would get an undo step that
        // does nothing.
        EXPECT_FALSE(f->editor->GetHistory()->CanUndo());
    }
}

// The command keeps a reference on the module node: the node outlives its removal from the tree
// for as long as the command can still reach its parameter.
TEST_F(WaveformUpdate, TheCommandHoldsTheNodeOfItsParameter)
{
    // Only the difference is checked, because the tree and others hold references of their own.
    // Exactly one is added while the command lives and given back when it is destroyed.
    const int references = node->GetRefCount();
    {
        CWaveformUpdateCommand command(parameter, 6, waveformIndex);
        EXPECT_EQ(node->GetRefCount(), references + 1);
    }
    EXPECT_EQ(node->GetRefCount(), references);
}

TEST_F(WaveformUpdate, SetMultisampleTakesTheGivenMap)
{
    // This form of the command takes a finished map in place of an index. The type passed is -1,
    // yet the command must report 7 and set this same map object, as the last check compares
    // addresses.
    auto* map = new CSfzFile(library, library->GetSample(sampleIndexes[1]), 60);
    CWaveformParameter::KeepUnlistedResource(map);
    map->AddReference();
    auto* command = new CWaveformUpdateCommand(parameter, -1, map);
    EXPECT_STREQ(command->name, "Set multisample");
    EXPECT_EQ(command->GetNewType(), 7);
    ExpectUndoRedo(command);
    EXPECT_EQ(parameter->GetResource(), map);
}

// Waveform changes while a render thread plays the oscillator.
TEST_F(WaveformUpdate, CommandsRunWhileTheSynthPlays)
{
    f->synth->SetBlockSize(64, 32);
    f->synth->StartPlayback(false, false, true);
    // Both are shared between the test and the render thread, hence atomic: done ends the loop,
    // and blocks lets the test see that rendering moves on.
    std::atomic<bool> done{false};
    std::atomic<int> blocks{0};
    std::thread render([&] {
        std::vector<float> l(64), r(64);
        SMidiEventPayload note{};
        // A note-on for key 60 with velocity 100, posted before the first block, so that the
        // commands meet a played note and not an idle synth.
        note.status = 0x90;
        note.data1 = 60;
        note.data2 = 100;
        f->synth->GetMidiInputQueue()->PostMidiEvent(note);
        while (!done)
        {
            f->synth->ProcessBlock(nullptr, 0, nullptr, nullptr, l.data(), r.data(), 64);
            ++blocks;
        }
    });
    // The first command must not run before the render loop is turning.
    while (blocks < 2)
        std::this_thread::yield();
    // Read in pairs with the indexes below: a library waveform, a new wavetable, a new multisample
    // and a library sample.
    const int types[] = {6, 8, 7, 9};
    const int indexes[] = {waveformIndex, -1, -1, sampleIndexes[0]};
    for (int i = 0; i < 4; ++i)
    {
        ASSERT_TRUE(f->editor->DoCommand(new CWaveformUpdateCommand(parameter, types[i], indexes[i])));
        // Two blocks are needed, not one. If seen is 5, the sixth block may have begun before the
        // command finished, but the seventh surely began after it and so was rendered with the new
        // resource.
        const int seen = blocks;
        while (blocks < seen + 2)
            std::this_thread::yield();
    }
    // Here there is no waiting between steps, so the resources are switched back and forth as fast
    // as the history allows while blocks are being rendered.
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(f->editor->GetHistory()->Undo());
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(f->editor->GetHistory()->Redo());
    done = true;
    render.join();
    // At least ten blocks must have passed: two before the first command and two after each of the
    // four.
    EXPECT_GT(blocks.load(), 8);
}

// ---- Waveform dialog gestures ------------------------------------------------------------------

namespace
{
// Stands in for the dialog by writing what it is given straight into the waveform, without any
// window. It works on frame 0 only and does not own the waveform, which must outlive it.
class CFakeWaveformEditor : public IWaveformEditor
{
public:
    explicit CFakeWaveformEditor(CSingleCycleWaveform* w) : waveform(w) {}
    CSingleCycleWaveform* GetWaveform() override { return waveform; }
    CWaveform* GetCurrentWave() override { return waveform->GetFrame(0); }
    void SetWaveData(const float* samples, const std::vector<SLinePoint>& points, int32_t shapeType,
                     int32_t lineMode) override
    {
        CWaveform* wave = GetCurrentWave();
        wave->SetSamples(samples);
        wave->SetShapeType(shapeType, false);
        // A wave may have no line, in which case the mode and points are dropped and only samples
        // and shape type are set.
        if (CLine* line = wave->GetLine())
        {
            line->SetMode(lineMode);
            line->SetPoints(points);
        }
    }
    void SetFilterLine(const std::vector<SLinePoint>& points, int32_t lineMode, float amount, float shift, float gain,
                       float balance, bool bypass) override
    {
        // Mode 1 makes the line the active filter shape, mode 0 in SetFilterCurve the table.
        // Neither call clears the other shape's data.
        waveform->SetFilterMode(1);
        Values(amount, shift, gain, balance, bypass);
        waveform->GetFilterLine()->SetMode(lineMode);
        waveform->GetFilterLine()->SetPoints(points);
    }
    void SetFilterCurve(const float* curve, float amount, float shift, float gain, float balance,
                        bool bypass) override
    {
        waveform->SetFilterMode(0);
        Values(amount, shift, gain, balance, bypass);
        // A null curve changes the mode and the values but leaves the stored table as it is.
        // Otherwise the caller must supply 1025 floats.
        if (curve)
            std::memcpy(waveform->GetFilterCurve(), curve, 1025 * sizeof(float));
    }
    void Values(float amount, float shift, float gain, float balance, bool bypass)
    {
        waveform->SetFilterAmount(amount);
        waveform->SetFilterShift(shift);
        waveform->SetFilterGain(gain);
        waveform->SetHarmonicBalance(balance);
        waveform->SetFilterBypass(bypass);
    }
    CSingleCycleWaveform* waveform;
};

// The waveform's stored bytes and its wave's samples.
Bytes WaveformBytes(CSingleCycleWaveform& w)
{
    CMyMemoryStream stream(1024);
    w.WriteToStream(&stream);
    Bytes b(stream.GetData(), stream.GetData() + stream.GetSize());
    // The samples are added as raw floats, so a comparison is exact to the bit: undo has to
    // restore the same values, not merely close ones.
    const float* s = w.GetFrame(0)->GetCycle(0);
    const auto* raw = reinterpret_cast<const uint8_t*>(s);
    b.insert(b.end(), raw, raw + 2048 * sizeof(float));
    return b;
}

// Tests commands that record an edit instead of making it. A command takes the old state when it
// is built, the test then edits the waveform through the dialog, and CaptureAfter takes the new
// state.
class WaveformGestures : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::vector<float> sine(2048);
        for (int i = 0; i < 2048; ++i)
            sine[i] = 0.7f * static_cast<float>(std::sin(2 * kPi * i / 2048));
        waveform = std::make_unique<CSingleCycleWaveform>(&library, sine.data());
        dialog = std::make_unique<CFakeWaveformEditor>(waveform.get());
    }
    // The gesture's before, after (as the edit left it), undo, redo and undo bytes.
    void ExpectUndoRedo(CBaseCommand* command, const Bytes& before, bool changes = true)
    {
        // The edit is already on the waveform, so the state after it is read before the command
        // enters the history. Unlike the helper of the other fixture, this one ends with an undo,
        // and callers that want the edit in force must redo it.
        const Bytes after = WaveformBytes(*waveform);
        EXPECT_EQ(after != before, changes);
        ASSERT_TRUE(history.DoCommand(command, false));
        ASSERT_TRUE(history.Undo());
        EXPECT_EQ(WaveformBytes(*waveform), before);
        ASSERT_TRUE(history.Redo());
        EXPECT_EQ(WaveformBytes(*waveform), after);
        ASSERT_TRUE(history.Undo());
        EXPECT_EQ(WaveformBytes(*waveform), before);
    }

    // The order of these members matters, as they are destroyed from last to first: the history
    // with its commands, then the dialog they point to, then the waveform the dialog points to,
    // and finally the library.
    CWaveTableManager library;
    std::unique_ptr<CSingleCycleWaveform> waveform;
    std::unique_ptr<CFakeWaveformEditor> dialog;
    CCommandHistory history;
};
}  // namespace

TEST_F(WaveformGestures, DrawnWavesAndLines)
{
    const Bytes before = WaveformBytes(*waveform);
    // Built before the first stroke, because this is when the state to return to is captured.
    auto* draw = new CWaveformDataUpdateCommand(dialog.get(), 1);
    EXPECT_STREQ(draw->name, "Update Waveform");
    EXPECT_EQ(draw->kind, 0);
    // Two strokes, captured after each, then a switch to a drawn line.
    std::vector<float> s(dialog->GetCurrentWave()->GetCycle(0), dialog->GetCurrentWave()->GetCycle(0) + 2048);
    // Flattens samples 100 to 399 to 0.2. The sine runs there from about 0.21 up to 0.7, so the
    // stored wave clearly changes.
    std::fill(s.begin() + 100, s.begin() + 400, 0.2f);
    dialog->SetWaveData(s.data(), {}, 0, 0);
    draw->CaptureAfter();
    dialog->GetCurrentWave()->SetShapeType(kShapeLine, true);
    dialog->GetCurrentWave()->GetLine()->SplitAt(1000, 4000);
    // The second capture replaces the first, so both strokes form one undo step: undo goes back to
    // the sine, past the flattened wave, and redo goes straight to the line.
    draw->CaptureAfter();
    ExpectUndoRedo(draw, before);
    EXPECT_EQ(dialog->GetCurrentWave()->GetShapeType(), kShapeSampled);
    history.Redo();
    EXPECT_EQ(dialog->GetCurrentWave()->GetShapeType(), kShapeLine);

    // A gesture that changed nothing.
    const Bytes now = WaveformBytes(*waveform);
    // No CaptureAfter is called here, so the after state is still the one taken at construction,
    // and undo and redo must leave every byte alone. The redo above has left the line shape in
    // force, so this also covers a line as the starting state.
    ExpectUndoRedo(new CWaveformDataUpdateCommand(dialog.get(), 2), now, false);
}

TEST_F(WaveformGestures, FilterFromCurveToLineAndBack)
{
    // The null curve selects table mode and sets the values; the table itself is filled by the
    // loop below.
    dialog->SetFilterCurve(nullptr, 0.8f, 0.4f, 0.6f, 0.3f, false);
    for (int i = 0; i < 1025; ++i)
        waveform->GetFilterCurve()[i] = -0.01f * static_cast<float>(i);
    const Bytes before = WaveformBytes(*waveform);
    auto* filter = new CWaveformFilterUpdateCommand(dialog.get(), 16);
    EXPECT_STREQ(filter->name, "Update Spectral Filter");
    dialog->SetFilterLine({}, 2, 0.5f, 0.5f, 0.5f, 0.5f, true);
    // The segment goes in before the capture, since the command only knows the line as it was when
    // CaptureAfter ran.
    waveform->GetFilterLine()->AppendSegment(1024, -100, 200, 4096);
    filter->CaptureAfter();
    ExpectUndoRedo(filter, before);
    EXPECT_EQ(waveform->GetFilterMode(), 0);
    // The loop stored -0.01 times the index, so entry 1000 must again be -10 after the undo.
    EXPECT_FLOAT_EQ(waveform->GetFilterCurve()[1000], -10.0f);
    EXPECT_FLOAT_EQ(waveform->GetFilterAmount(), 0.8f);
    history.Redo();
    EXPECT_EQ(waveform->GetFilterMode(), 1);
    EXPECT_TRUE(waveform->IsFilterBypassed());
}
