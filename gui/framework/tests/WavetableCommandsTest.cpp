// The wavetable editor's commands over real wavetables and a small stand-in for the editor
// dialog. Every step is compared bit for bit: the processor objects of the chain, the stored
// chain with its keyframes, and the frames the chain renders.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dsp/AudioBuffer.h"
#include "dsp/DspTables.h"
#include "foundation/Stream.h"
#include "gui/framework/CommandHistory.h"
#include "gui/framework/WavetableCommands.h"
#include "gui/framework/WavetableEditing.h"
#include "presettree/Parameter.h"
#include "samples/WaveFile.h"
#include "testsupport/TestFolders.h"
#include "waves/FileSourceProcessor.h"
#include "waves/LineSourceProcessor.h"
#include "waves/SpectralFilterProcessor.h"
#include "waves/VelmoraWavetable.h"
#include "waves/WaveSourceProcessor.h"
#include "waves/WaveTableManager.h"
#include "waves/WaveformParameter.h"

namespace
{
// Samples in one frame. Take reserves frame count times N floats, so the 8 frames of the fixture
// need 16384, and SetKeyframeWave cuts a stroke that would run past N.
constexpr int N = 2048;
constexpr double kPi = 3.14159265358979323846;

// The dialog's operations as the editor dialog does them, over the wavetable it edits.
class CFakeWavetableEditor : public IWavetableEditor
{
public:
    // The pointer is borrowed: no reference is taken here. The fixture therefore destroys the
    // editor before it lets go of the table.
    explicit CFakeWavetableEditor(CVelmoraWavetable* t) : table(t) {}

    CVelmoraWavetable* GetWavetable() override { return table; }
    // Swaps the pointer and nothing else. No reference is taken or dropped, and the selection
    // stays as it was, so a command that may put the old wavetable back has to see to it that both
    // stay alive.
    void SetWavetable(CVelmoraWavetable* t, bool) override
    {
        table = t;
        ++wavetableSets;
    }
    int32_t GetCurrentProcessor() override { return processor; }
    int32_t GetCurrentKeyframe() override { return keyframe; }
    int32_t GetCurrentFrame() override { return frame; }
    // The pair is stored even when it names no keyframe; in that case the current frame stays
    // where it was. A command that restores a selection gets its exact numbers back this way.
    void SelectKeyframe(int32_t p, int32_t k) override
    {
        processor = p;
        keyframe = k;
        CWaveformProcessor* q = table->GetProcessor(p);
        if (q && k >= 0 && k < q->GetKeyframeCount())
        {
            q->SetCurrentKeyframe(k);
            // Turns the position into a frame number, with halves going down. With 8 frames,
            // position 1.0 gives 7 + 0.49, cut to 7, and position 0.5 gives 3.5 + 0.49 = 3.99, cut
            // to 3.
            frame = static_cast<int32_t>(q->GetKeyframePosition(k) * float(table->GetFrameCount() - 1) + 0.49f);
        }
    }
    void SetCurrentFrame(int32_t f, bool) override { frame = f; }
    // Writes the value twice: into the parameter object, and into slot parameterSlot of the
    // selected processor. The second write is what makes the edit show in a snapshot. Tests have
    // to set processor and parameterSlot first and leave them alone until the undo.
    void SetProcessorParameter(CParameter* parameter, float value, bool) override
    {
        parameter->SetValue(value, false, true);
        if (CWaveformProcessor* q = table->GetProcessor(processor))
            q->SetParameter(parameterSlot, value);
        Changed();
    }
    // Has no effect unless the source is a file source, and does not go through Changed, so marker
    // edits do not raise the change count.
    void SetPeriodMarker(int32_t index, float position) override
    {
        if (CFileSourceProcessor* f = File())
            f->SetPeriodMarker(index, position);
    }
    void SetPeriodMarkers(const std::vector<float>& positions) override
    {
        if (CFileSourceProcessor* f = File())
            f->SetPeriodMarkers(positions);
    }
    int32_t InsertKeyframe(int32_t p, float position, float value, const float* parameters,
                           const void* data) override
    {
        CWaveformProcessor* q = table->GetProcessor(p);
        if (!q)
            return -1;
        // A line source takes a line over for its first keyframe and drops it when a keyframe
        // answers; otherwise it copies.
        CLine* copy = q->GetType() == 1 && data ? new CLine(*static_cast<const CLine*>(data)) : nullptr;
        // The count before and after tells whether a keyframe was really added. If the source had
        // keyframes already, it copied the line, and the copy made above is still this function's
        // to delete. With none before, the source owns it and deleting it would leave a dangling
        // line.
        const int32_t before = q->GetKeyframeCount();
        const int32_t r = q->InsertKeyframe(position, value, parameters, 0, copy ? copy : data);
        if (copy && before > 0 && q->GetKeyframeCount() != before)
            delete copy;
        SelectKeyframe(p, r);
        Changed();
        return r;
    }
    void DeleteKeyframe(int32_t p, int32_t k) override
    {
        CWaveformProcessor* q = table->GetProcessor(p);
        if (!q)
            return;
        q->DeleteKeyframe(k);
        Changed();
        // Selects last, because the new count is needed: the same index if a keyframe is still
        // there, else the last one. Deleting keyframe 2 of 3 leaves 2 keyframes, so min(2, 1)
        // selects keyframe 1.
        SelectKeyframe(p, std::min(k, q->GetKeyframeCount() - 1));
    }
    // A negative position means just before the last processor. In a chain of 3 the new one
    // becomes index 2 and the former last one moves to index 3.
    void AddProcessor(int32_t type, int32_t position) override
    {
        table->InsertProcessor(type, position < 0 ? table->GetProcessorCount() - 1 : position, true);
        Changed();
    }
    // Takes an existing object instead of a type number. Undoing a deletion needs this, since
    // snapshots compare processor addresses and a newly built equal processor would not match.
    void InsertProcessorAt(CWaveformProcessor* q, int32_t index) override
    {
        table->InsertProcessorObject(q, index);
        Changed();
    }
    void RemoveProcessor(int32_t index) override
    {
        table->RemoveProcessor(index);
        Changed();
    }
    void SetSourceProcessor(CWaveformProcessor* q) override { ReplaceProcessor(0, q); }
    // The selection falls back to keyframe 0 of the new processor. A command that must return to
    // an earlier selection has to select it again after this call, as DroppedFiles checks.
    void ReplaceProcessor(int32_t index, CWaveformProcessor* q) override
    {
        table->ReplaceProcessor(index, q);
        Changed();
        SelectKeyframe(index, 0);
    }
    void SetProcessors(const std::vector<CWaveformProcessor*>& list) override
    {
        table->SetProcessors(list);
        Changed();
        SelectKeyframe(0, 0);
    }
    void SetProcessorBypass(int32_t index, bool bypass) override
    {
        if (CWaveformProcessor* q = table->GetProcessor(index))
            q->SetBypass(bypass, false);
        Changed();
    }
    void SetKeyframePosition(int32_t p, int32_t k, float position) override
    {
        if (CWaveformProcessor* q = table->GetProcessor(p))
            q->MoveKeyframe(k, position, false);
        Changed();
    }
    // A negative k means the keyframe selected in the editor. Anything but a wave source (type 0)
    // in slot 0 is left alone, which is also what permits the cast below.
    void SetKeyframeWave(int32_t k, const float* samples, int32_t start, int32_t count) override
    {
        auto* q = table->GetProcessor(0);
        if (!q || q->GetType() != 0)
            return;
        // WriteKeyframeWave takes no keyframe index and works on the processor's current one, so
        // that has to be set first.
        q->SetCurrentKeyframe(k < 0 ? keyframe : k);
        // A stroke is cut at the end of the wave: start 2000 with 64 samples writes 2048 - 2000 =
        // 48.
        static_cast<CWaveSourceProcessor*>(q)->WriteKeyframeWave(start, std::min(count, N - start), samples);
        // Each stroke has the open gesture capture its end state again, so after several strokes
        // redo gives the last one. The kind is checked before the cast because pending can be a
        // command of another class.
        if (pending && pending->kind == kWavetableWaveformDataUpdateKind)
            static_cast<CWavetableWaveformDataUpdateCommand*>(pending)->CaptureAfter();
    }
    // Changes the keyframe's own line object in place; unlike the wave and curve setters it does
    // not move the processor's current keyframe.
    void SetKeyframeLine(int32_t k, const std::vector<SLinePoint>& points) override
    {
        auto* q = table->GetProcessor(0);
        if (!q || q->GetType() != 1)
            return;
        static_cast<CLineSourceProcessor*>(q)->GetKeyframeLine(k < 0 ? keyframe : k)->SetPoints(points);
        if (pending && pending->kind == kWavetableWaveformDataUpdateKind)
            static_cast<CWavetableWaveformDataUpdateCommand*>(pending)->CaptureAfter();
    }
    // Works on the selected processor, not on slot 0, and returns without a write when that is
    // neither type 9 nor type 10. An undo made while a source is selected therefore cannot go
    // through here by the selection alone.
    void SetKeyframeCurve(int32_t k, const float* values, int32_t start, int32_t count) override
    {
        auto* q = table->GetProcessor(processor);
        if (!q || (q->GetType() != 9 && q->GetType() != 10))
            return;
        q->SetCurrentKeyframe(k < 0 ? keyframe : k);
        static_cast<CSpectralFilterProcessor*>(q)->WriteCurve(values, start, count);
        if (pending && pending->kind == kWavetableSpectralFilterUpdateKind)
            static_cast<CWavetableSpectralFilterUpdateCommand*>(pending)->CaptureAfter();
    }
    // Expects a command that has already done its work and hands it to the history. If the history
    // does not take it, it is deleted here, so the caller gives up the pointer either way.
    void RecordCommand(CBaseCommand* command) override
    {
        if (!history.DoCommand(command, false))
            delete command;
    }
    void MarkWavetableChanged() override { Changed(); }

    // Checks the type number before the cast and gives null for any other source, so callers need
    // just a null test.
    CFileSourceProcessor* File()
    {
        CWaveformProcessor* q = table->GetProcessor(0);
        return q && q->GetType() == 2 ? static_cast<CFileSourceProcessor*>(q) : nullptr;
    }
    // Called by most operations after an edit. The table is prepared again only if a test has set
    // rebuild and the table is loaded; otherwise the call just counts.
    void Changed()
    {
        ++changes;
        if (rebuild && table->IsLoaded())
            table->Prepare(false);
    }

    CVelmoraWavetable* table;
    int32_t processor = 0, keyframe = 0, frame = 0;
    // Index of the processor parameter that SetProcessorParameter writes; the command itself knows
    // only the CParameter object.
    int32_t parameterSlot = 0;
    // Lets a test prove that no edit was even attempted, which equal snapshots alone would not
    // show.
    int changes = 0, wavetableSets = 0;
    bool rebuild = false;
    // The gesture being drawn, not owned. Tests clear it before they record the command: while it
    // is set, each wave, line or curve write captures the end state anew, and a write made by an
    // undo would overwrite what redo needs.
    CBaseCommand* pending = nullptr;
    // Declared last, so it is destroyed first, while the other members that its commands can reach
    // through the editor are still there.
    CCommandHistory history;
};

// What the commands must put back exactly.
struct SSnapshot
{
    CVelmoraWavetable* table = nullptr;
    // Addresses for comparison only. No reference is held, so a snapshot does not keep a processor
    // alive and its pointers must not be followed later.
    std::vector<CWaveformProcessor*> processors;
    std::vector<uint8_t> chain;
    std::vector<float> frames;
    bool operator==(const SSnapshot& o) const
    {
        // The sizes are compared before memcmp, which would otherwise read past the shorter
        // buffer. Comparing bytes is stricter than comparing floats: 0.0 and -0.0 count as
        // different, while a NaN equals the same NaN.
        return table == o.table && processors == o.processors && chain == o.chain &&
               frames.size() == o.frames.size() &&
               std::memcmp(frames.data(), o.frames.data(), frames.size() * sizeof(float)) == 0;
    }
};

SSnapshot Take(CVelmoraWavetable* table)
{
    SSnapshot s;
    s.table = table;
    for (int i = 0; i < table->GetProcessorCount(); ++i)
        s.processors.push_back(table->GetProcessor(i));
    // The 1024 is a starting size, not the length of the result; only the GetSize() bytes written
    // are kept.
    CMyMemoryStream stream(1024);
    table->WriteToStream(&stream);
    s.chain.assign(stream.GetData(), stream.GetData() + stream.GetSize());
    // The buffer must have its full size before rendering, since RenderFrames gets a bare pointer
    // and no length.
    s.frames.assign(static_cast<size_t>(table->GetFrameCount()) * N, 0.0f);
    table->RenderFrames(s.frames.data());
    return s;
}

std::vector<float> Sine(int harmonic, float amplitude, int length = N)
{
    std::vector<float> v(static_cast<size_t>(length));
    // The phase runs over N and not over length, so harmonic 3 makes 3 whole cycles in 2048
    // samples whatever length is asked for.
    for (int i = 0; i < length; ++i)
        v[i] = amplitude * static_cast<float>(std::sin(2 * kPi * harmonic * i / N));
    return v;
}

// A WAV of a periodic tone of the given period, written by the library's own writer.
void WriteWave(const std::string& path, int frames, int period = 200)
{
    CWaveFile wave(44100, 16, frames, 1, 1);
    // With no frames the samples are not touched, and a WAV without audio is still written.
    // EmptyOrUnreadableWavesChangeNothing relies on that.
    if (frames > 0)
    {
        float* s = wave.GetDataChunk()->GetSamples();
        for (int i = 0; i < frames; ++i)
            s[i] = 0.5f * static_cast<float>(std::sin(2 * kPi * i / period));
    }
    CMyFileStream out(path.c_str(), kFileModeWrite);
    wave.Write(&out, true, false);
}

// Fixture for the command tests: a wavetable with a two-keyframe wave source in slot 0 and a type
// 9 spectral filter in slot 1, edited through the fake editor. Some tests call TearDown and SetUp
// themselves to start afresh, so the two must stay an exact pair that can be repeated.
class WavetableCommands : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = testsupport::FreshTestFolder("wtcommands").string();
        // The transforms render through the toolkit's shaper tables.
        BuildStaticTables();
        // The process-wide manager is remembered before the fixture's own library takes its place;
        // TearDown puts it back so that later tests do not see a library that no longer exists.
        previous = GetWaveTableManager();
        SetWaveTableManager(&library);
        table = new CVelmoraWavetable(&library, 0, 0);
        // The fixture's own reference, given back in TearDown. It keeps the table in use while
        // commands swap it out of the editor and in again.
        table->AddReference();
        // Two different keyframe waves, so that every frame tells the keyframes apart.
        auto* source = static_cast<CWaveSourceProcessor*>(CreateWaveformProcessor(0, table, false));
        std::vector<float> joined = Sine(1, 0.8f);
        const std::vector<float> second = Sine(3, 0.4f);
        joined.insert(joined.end(), second.begin(), second.end());
        // 4096 samples in waves of 2048 make two keyframes, harmonic 1 and harmonic 3.
        source->SetWavesFromBuffer(joined.data(), 2 * N, N);
        table->ReplaceProcessor(0, source);
        // The chain holds the source from here on, so the reference from its creation is dropped.
        // Releasing before ReplaceProcessor would hand the chain an object that nothing holds.
        source->Release();
        table->InsertProcessor(9, 1, true);
        // Few frames keep the many snapshots cheap. The highest frame index is then 7, the number
        // the selection test expects.
        table->SetFrameCount(8);
        // Each processor has a frame count of its own, and it is set to agree with the table's.
        for (int i = 0; i < table->GetProcessorCount(); ++i)
            table->GetProcessor(i)->SetFrameCount(8);
        editor = std::make_unique<CFakeWavetableEditor>(table);
    }
    void TearDown() override
    {
        // The editor goes first: its history holds commands that refer to the table and to
        // processors taken out of it. Only then is the reference from SetUp given back, and the
        // table is deleted explicitly after that.
        editor.reset();
        table->Release();
        CWaveformParameter::DeleteUnusedEmbeddedResources();
        delete table;
        SetWaveTableManager(previous);
    }
    // A file source of a tone with period markers every period.
    CFileSourceProcessor* UseFileSource(int frames, int period = 200, bool withMarkers = true)
    {
        auto* file = static_cast<CFileSourceProcessor*>(CreateWaveformProcessor(2, table, false));
        auto* audio = new CAudioBuffer(frames, 1, 44100, false);
        for (int i = 0; i < frames; ++i)
            audio->GetSamples()[i] = 0.5f * static_cast<float>(std::sin(2 * kPi * i / period));
        file->SetSourceAudio(audio, withMarkers);
        audio->Release();
        std::vector<float> markers;
        // Markers lie at 0, period, 2 * period and so on, below the end of the audio. 20000
        // samples with period 200 give 100 markers, the last at 19800. Without markers the loop
        // does not run.
        for (int m = 0; withMarkers && m * period < frames; ++m)
            markers.push_back(static_cast<float>(m * period));
        if (withMarkers)
            file->SetPeriodMarkers(markers);
        table->ReplaceProcessor(0, file);
        // The chain now holds the source, so the returned pointer is borrowed and lasts as long as
        // the source stays in the chain or a command keeps it.
        file->Release();
        return file;
    }
    // First run made, then recorded; undo gives before, redo after, bit for bit.
    void ExpectUndoRedo(CBaseCommand* command, const SSnapshot& before, bool changes = true)
    {
        // The command must have run already, and before must have been taken ahead of that run.
        // The snapshot goes through editor->table because a command may have swapped the
        // wavetable. The check ends on an undo, so the caller finds the wavetable in its before
        // state.
        const SSnapshot after = Take(editor->table);
        if (changes)
            EXPECT_FALSE(after == before);
        else
            EXPECT_TRUE(after == before);
        editor->RecordCommand(command);
        ASSERT_TRUE(editor->history.Undo());
        EXPECT_TRUE(Take(editor->table) == before);
        ASSERT_TRUE(editor->history.Redo());
        EXPECT_TRUE(Take(editor->table) == after);
        ASSERT_TRUE(editor->history.Undo());
        EXPECT_TRUE(Take(editor->table) == before);
    }

    CWaveTableManager library;
    // The manager that was in force before SetUp, null if there was none.
    CWaveTableManager* previous = nullptr;
    CVelmoraWavetable* table = nullptr;
    std::unique_ptr<CFakeWavetableEditor> editor;
    std::string folder;
};
}  // namespace

// Each one-shot command: its first run, then undo, redo and undo again, compared bit for bit.
TEST_F(WavetableCommands, OneShotCommandsUndoAndRedoExactly)
{
    // Shared by all rows, so its value is set back to 0 for each row in the loop below.
    CParameter parameter;
    const struct
    {
        const char* what;
        // Creates the command, performs its first run and returns it unrecorded; recording is left
        // to ExpectUndoRedo.
        std::function<CBaseCommand*(CFakeWavetableEditor*)> run;
        const char* name;
        int kind;
        // Optional extra setup, run before the first snapshot. A null entry makes an empty
        // std::function, which tests as false and is skipped.
        std::function<void(CVelmoraWavetable*)> prepare;
    } rows[] = {
        {"insert keyframe",
         [](CFakeWavetableEditor* e) {
             auto* c = new CWavetableInsertKeyframeCommand(e);
             EXPECT_TRUE(c->InsertKeyframe(0, 0.5f));
             return c;
         },
         "Insert keyframe", 26, nullptr},
        {"delete keyframe of a wave source",
         [](CFakeWavetableEditor* e) {
             auto* c = new CWavetableDeleteKeyframeCommand(e);
             EXPECT_TRUE(c->DeleteKeyframe(0, 1));
             return c;
         },
         "Delete keyframe", 27, nullptr},
        {"delete keyframe of a spectral filter",
         [](CFakeWavetableEditor* e) {
             auto* c = new CWavetableDeleteKeyframeCommand(e);
             EXPECT_TRUE(c->DeleteKeyframe(1, 1));
             return c;
         },
         "Delete keyframe", 27, nullptr},
        {"delete keyframe of a spectral filter in curve mode",
         [](CFakeWavetableEditor* e) {
             auto* c = new CWavetableDeleteKeyframeCommand(e);
             EXPECT_TRUE(c->DeleteKeyframe(1, 1));
             return c;
         },
         "Delete keyframe", 27,
         [](CVelmoraWavetable* t) {
             // Gives keyframe 1 a curve of its own, -30 in bins 300 to 399. An undo that brought
             // the keyframe back without its curve would then fail the comparison.
             auto* filter = static_cast<CSpectralFilterProcessor*>(t->GetProcessor(1));
             filter->SetCurveMode(1);
             filter->SetCurrentKeyframe(1);
             std::vector<float> dip(100, -30.0f);
             filter->WriteCurve(dip.data(), 300, 100);
         }},
        {"convert source",
         [](CFakeWavetableEditor* e) {
             auto* c = new CWavetableConvertSourceToWaveCommand(e);
             EXPECT_TRUE(c->Convert(e->table->GetProcessor(0)));
             return c;
         },
         "Convert Source To Wave", 37, nullptr},
        {"init line source",
         [](CFakeWavetableEditor* e) {
             auto* c = new CWavetableInitSourceCommand(e);
             EXPECT_TRUE(c->InitSource(true, 3));
             return c;
         },
         "Init Source", 45, nullptr},
        {"delete processor",
         [](CFakeWavetableEditor* e) {
             auto* c = new CWavetableDeleteProcessorCommand(e);
             EXPECT_TRUE(c->DeleteProcessor(1));
             return c;
         },
         "", 30, nullptr},
        {"insert processor",
         [](CFakeWavetableEditor* e) {
             auto* c = new CWavetableInsertProcessorCommand(e);
             EXPECT_TRUE(c->InsertProcessor(4));
             // The new processor goes just before the last one: the chain had 3 processors, so it
             // takes index 2.
             EXPECT_EQ(c->GetIndex(), 2);
             return c;
         },
         "Insert keyframe", 29, nullptr},
        {"bypass",
         [](CFakeWavetableEditor* e) {
             auto* c = new CWavetableSetProcessorBypassCommand(e);
             EXPECT_TRUE(c->SetBypass(1, true));
             return c;
         },
         "", 0, nullptr},
        {"keyframe position",
         [](CFakeWavetableEditor* e) {
             auto* c = new CWavetableUpdateKeyframePositionCommand(e);
             // The command is told the old position by its caller. Here that is 0.5, from the
             // keyframe inserted in the loop below, and undo must return to it from 0.75.
             const float was = e->table->GetProcessor(1)->GetKeyframePosition(1);
             EXPECT_TRUE(c->SetPosition(1, 1, was, 0.75f));
             return c;
         },
         "", 0, nullptr},
        {"parameter",
         [&parameter](CFakeWavetableEditor* e) {
             // Points the fake editor at slot 1 of the filter, the place where both the edit and
             // its undo write.
             e->processor = 1;
             e->parameterSlot = 1;
             auto* c = new CWavetableParameterUpdateCommand(e, &parameter);
             // Two values in one command make one undo step: undo goes back to 0, and redo goes to
             // 5, not to the 2 in between.
             c->SetValue(2.0f, true);
             c->SetValue(5.0f, true);
             return c;
         },
         "Update wavetable", 24, nullptr},
    };
    bool first = true;
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        // The first row uses the fixture that the test framework has set up; each later row gets a
        // new one, so no row sees the edits of another.
        if (!first)
        {
            TearDown();
            SetUp();
        }
        first = false;
        // A keyframe to move, and a filter parameter the bare test parameter mirrors.
        table->GetProcessor(1)->InsertKeyframe(0.5f, 0.5f, nullptr, 0, nullptr);
        // Slot and parameter both start at 0. The snapshot sees only the slot, so if the two began
        // apart, undoing the parameter to its old value would not give the old chain.
        table->GetProcessor(1)->SetParameter(1, 0.0f);
        parameter.SetValue(0.0f, false, true);
        if (row.prepare)
            row.prepare(table);
        // Taken after all preparation, because undo has to return to exactly this state.
        const SSnapshot before = Take(table);
        CBaseCommand* command = row.run(editor.get());
        EXPECT_STREQ(command->name, row.name);
        EXPECT_EQ(command->kind, row.kind);
        ExpectUndoRedo(command, before);
    }
}

TEST_F(WavetableCommands, InsertedKeyframesComeBackWhereTheyWere)
{
    auto* insert = new CWavetableInsertKeyframeCommand(editor.get());
    ASSERT_TRUE(insert->InsertKeyframe(0, 0.3f));
    const int k = insert->GetKeyframe();
    // Position 0.3 lies between the keyframes at the two ends, so the new one takes index 1 and
    // the old second keyframe moves to index 2.
    ASSERT_EQ(k, 1);
    editor->RecordCommand(insert);
    editor->history.Undo();
    EXPECT_EQ(table->GetProcessor(0)->GetKeyframeCount(), 2);
    editor->history.Redo();
    ASSERT_EQ(table->GetProcessor(0)->GetKeyframeCount(), 3);
    EXPECT_FLOAT_EQ(table->GetProcessor(0)->GetKeyframePosition(1), 0.3f);
    // Redo must restore the value along with the position; 0.5 is the value the command inserts
    // with.
    EXPECT_FLOAT_EQ(table->GetProcessor(0)->GetKeyframe(1).value, 0.5f);
}

TEST_F(WavetableCommands, DeletedLineKeyframesComeBackWithTheirLine)
{
    auto* init = new CWavetableInitSourceCommand(editor.get());
    ASSERT_TRUE(init->InitSource(true, 0));
    editor->RecordCommand(init);
    auto* line = static_cast<CLineSourceProcessor*>(table->GetProcessor(0));
    ASSERT_EQ(line->GetType(), 1);
    // Makes the line of keyframe 1 differ from the one InitSource gave it. Without this point, an
    // undo that merely made a default line would pass.
    line->GetKeyframeLine(1)->SplitAt(700, 2000);
    const SSnapshot before = Take(table);
    auto* remove = new CWavetableDeleteKeyframeCommand(editor.get());
    ASSERT_TRUE(remove->DeleteKeyframe(0, 1));
    EXPECT_EQ(line->GetKeyframeCount(), 1);
    ExpectUndoRedo(remove, before);
    // The first keyframe is never deleted; an index past the end is refused.
    CWavetableDeleteKeyframeCommand first(editor.get());
    EXPECT_FALSE(first.DeleteKeyframe(0, 0));
    EXPECT_FALSE(first.DeleteKeyframe(0, 9));
    EXPECT_FALSE(first.DeleteKeyframe(7, 1));
}

// Several strokes in one gesture: undo gives the wave before the gesture, redo the last drawing.
TEST_F(WavetableCommands, DrawingGesturesAreOneRecord)
{
    // The keyframe has to be selected before the gesture is created: the command takes its before
    // state from the selection, and strokes with index -1 go to the selected keyframe.
    editor->SelectKeyframe(0, 1);
    const SSnapshot before = Take(table);
    auto* gesture = new CWavetableWaveformDataUpdateCommand(editor.get());
    EXPECT_STREQ(gesture->name, "Update Wavetable Waveform");
    EXPECT_EQ(gesture->kind, 33);
    editor->pending = gesture;
    const std::vector<float> stroke(300, 0.25f);
    // The strokes cover samples 100 to 399 and 900 to 1199. Samples 150 and 1000, read at the end,
    // lie one in each, so a redo that kept just one stroke would fail.
    editor->SetKeyframeWave(-1, stroke.data(), 100, 300);
    editor->SetKeyframeWave(-1, stroke.data(), 900, 300);
    editor->pending = nullptr;
    ExpectUndoRedo(gesture, before);
    // ExpectUndoRedo left the gesture undone, so it is redone before the wave is read.
    editor->history.Redo();
    const float* wave = static_cast<CWaveSourceProcessor*>(table->GetProcessor(0))->GetKeyframeWave(1);
    EXPECT_EQ(wave[150], 0.25f);
    EXPECT_EQ(wave[1000], 0.25f);

    // A gesture that changed nothing: undo and redo leave the data as it was.
    const SSnapshot now = Take(table);
    // No stroke follows, so CaptureAfter is not called and the command has no drawn end state. Its
    // redo must cope with that and write nothing new.
    auto* idle = new CWavetableWaveformDataUpdateCommand(editor.get());
    editor->RecordCommand(idle);
    editor->history.Undo();
    EXPECT_TRUE(Take(table) == now);
    editor->history.Redo();
    EXPECT_TRUE(Take(table) == now);
}

TEST_F(WavetableCommands, SpectralFilterGesturesRestoreTheCurve)
{
    auto* filter = static_cast<CSpectralFilterProcessor*>(table->GetProcessor(1));
    // Switched before the snapshot, so that the mode change is not taken for part of the gesture.
    filter->SetCurveMode(1);
    // SetKeyframeCurve writes to the selected processor, so the filter must be selected while the
    // gesture is drawn.
    editor->SelectKeyframe(1, 0);
    const SSnapshot before = Take(table);
    auto* gesture = new CWavetableSpectralFilterUpdateCommand(editor.get());
    EXPECT_EQ(gesture->kind, 36);
    EXPECT_STREQ(gesture->name, "Update Spectral Filter");
    editor->pending = gesture;
    std::vector<float> dip(200, -24.0f);
    editor->SetKeyframeCurve(0, dip.data(), 10, 200);
    editor->pending = nullptr;
    // Undone while another processor is selected: the filter's own keyframe takes the old curve.
    editor->SelectKeyframe(0, 1);
    ExpectUndoRedo(gesture, before);
}

TEST_F(WavetableCommands, PeriodMarkersComeBack)
{
    CFileSourceProcessor* file = UseFileSource(20000, 200);
    // A copy, because the array belongs to the file source and detection replaces its contents.
    const std::vector<float> original(file->GetPeriodMarkers(), file->GetPeriodMarkers() + file->GetPeriodMarkerCount());
    const SSnapshot before = Take(table);
    auto* detect = new CWavetableDetectPeriodMarkersCommand(editor.get());
    ASSERT_TRUE(detect->Detect(4000, 4190));
    EXPECT_FALSE(detect->GetMarkersAfter().empty());
    editor->RecordCommand(detect);
    editor->history.Undo();
    EXPECT_EQ(std::vector<float>(file->GetPeriodMarkers(), file->GetPeriodMarkers() + file->GetPeriodMarkerCount()),
              original);
    EXPECT_TRUE(Take(table) == before);
    editor->history.Redo();
    EXPECT_EQ(std::vector<float>(file->GetPeriodMarkers(), file->GetPeriodMarkers() + file->GetPeriodMarkerCount()),
              detect->GetMarkersAfter());

    // One marker moved and undone: back, and redo is offered.
    editor->history.Clear();
    const float was = file->GetPeriodMarkers()[3];
    auto* move = new CWavetableUpdatePeriodMarkerCommand(editor.get());
    ASSERT_TRUE(move->SetMarker(3, was, was + 40.0f));
    EXPECT_FLOAT_EQ(file->GetPeriodMarkers()[3], was + 40.0f);
    editor->RecordCommand(move);
    ASSERT_TRUE(editor->history.Undo());
    EXPECT_FLOAT_EQ(file->GetPeriodMarkers()[3], was);
    EXPECT_TRUE(editor->history.CanRedo());
    // -1 is the history's index when nothing is done; the first command done has index 0.
    EXPECT_EQ(editor->history.GetIndex(), -1);
}

TEST_F(WavetableCommands, BypassToggledTwiceAndUndoneOnce)
{
    table->InsertProcessor(4, 1, true);  // processor 2 is the spectral filter now
    const bool initially = table->GetProcessor(2)->IsBypassed();
    for (int i = 0; i < 2; ++i)
    {
        auto* toggle = new CWavetableSetProcessorBypassCommand(editor.get());
        // Each command stores the opposite of the state it finds, so the second one brings the
        // flag back to its start. Undoing just that one must give the state after the first
        // toggle, not the initial one.
        ASSERT_TRUE(toggle->SetBypass(2, !table->GetProcessor(2)->IsBypassed()));
        editor->RecordCommand(toggle);
    }
    EXPECT_EQ(table->GetProcessor(2)->IsBypassed(), initially);
    editor->history.Undo();
    EXPECT_EQ(table->GetProcessor(2)->IsBypassed(), !initially);
}

TEST_F(WavetableCommands, SelectionCommandsRestoreProcessorKeyframeAndFrame)
{
    editor->SelectKeyframe(0, 0);
    // Set by hand to a frame that is not keyframe 0's own, which would be 0. Undo therefore has to
    // restore the stored frame number; working it out from the keyframe would give 0 and fail.
    editor->frame = 2;
    auto* select = new CWavetableSetCurrentKeyframeCommand(editor.get());
    EXPECT_EQ(select->kind, 25);
    ASSERT_TRUE(select->SelectKeyframe(0, 1));
    // Keyframe 1 sits at position 1.0, and 1.0 * 7 + 0.49 is cut to frame 7.
    EXPECT_EQ(editor->frame, 7);
    editor->RecordCommand(select);
    editor->history.Undo();
    EXPECT_EQ(editor->keyframe, 0);
    EXPECT_EQ(editor->frame, 2);
    editor->history.Redo();
    EXPECT_EQ(editor->keyframe, 1);
    EXPECT_EQ(editor->frame, 7);
}

// Rendering replaces the chain by a new source and Master Filter; undo brings back the same
// processor objects.
TEST_F(WavetableCommands, RenderingToASourceIsUndoneWithTheSameProcessors)
{
    // Makes each Changed call prepare the table again, so the chain is also rebuilt after undo and
    // redo. Setting the flag prepares nothing by itself, hence the explicit call that follows.
    editor->rebuild = true;
    table->Prepare(false);
    // The second pass can use the same table because ExpectUndoRedo ends with the rendering undone
    // and the original chain back in place.
    for (bool toFile : {false, true})
    {
        SCOPED_TRACE(toFile ? "file source" : "wave source");
        editor->history.Clear();
        const SSnapshot before = Take(table);
        auto* render = new CWavetableRenderWavetableToWaveCommand(editor.get());
        EXPECT_EQ(render->kind, 38);
        ASSERT_TRUE(render->Render(toFile));
        ASSERT_EQ(table->GetProcessorCount(), 2);
        EXPECT_EQ(table->GetProcessor(0)->GetType(), toFile ? 2 : 0);
        EXPECT_EQ(table->GetProcessor(1)->GetType(), 10);
        ExpectUndoRedo(render, before);
        // Equal addresses are possible only if the command keeps the removed processors alive for
        // as long as it is done.
        EXPECT_EQ(Take(table).processors, before.processors);
    }
}

TEST_F(WavetableCommands, DroppedFiles)
{
    const SSnapshot before = Take(table);
    // Selects something other than processor 0, keyframe 0, where replacing the source puts the
    // selection. The checks after the undo can then tell a restored selection from that default.
    editor->SelectKeyframe(1, 1);
    const std::string longWave = folder + "/long.wav";
    WriteWave(longWave, 8192);
    {
        auto* drop = new CDropFileOnWavetableCommand(editor.get());
        ASSERT_TRUE(drop->DropFile(longWave.c_str()));
        // The case number tells which way the drop was handled; 1 is a new file source in slot 0.
        EXPECT_EQ(drop->GetCase(), 1);
        EXPECT_EQ(table->GetProcessor(0)->GetType(), 2);
        EXPECT_EQ(editor->processor, 0);
        EXPECT_EQ(editor->keyframe, 0);
        ExpectUndoRedo(drop, before);
        EXPECT_EQ(editor->processor, 1);
        EXPECT_EQ(editor->keyframe, 1);
    }
    // A short cycle on a wave source goes into the current keyframe's wave, back and forth.
    editor->history.Clear();
    editor->SelectKeyframe(0, 1);
    const std::string shortWave = folder + "/short.wav";
    // 1000 frames with period 1000 hold exactly one cycle.
    WriteWave(shortWave, 1000, 1000);
    {
        auto* drop = new CDropFileOnWavetableCommand(editor.get());
        ASSERT_TRUE(drop->DropFile(shortWave.c_str()));
        EXPECT_EQ(drop->GetCase(), 3);
        // Case 3 writes into the existing source, so the processor objects stay the same and only
        // the wave changes.
        EXPECT_TRUE(Take(table).processors == before.processors);
        ExpectUndoRedo(drop, before);
    }
    // A short cycle on another source becomes a one-keyframe wave source, swapped back and forth.
    editor->history.Clear();
    UseFileSource(10000);
    const SSnapshot withFile = Take(table);
    {
        auto* drop = new CDropFileOnWavetableCommand(editor.get());
        ASSERT_TRUE(drop->DropFile(shortWave.c_str()));
        EXPECT_EQ(drop->GetCase(), 2);
        EXPECT_EQ(table->GetProcessor(0)->GetType(), 0);
        EXPECT_EQ(table->GetProcessor(0)->GetKeyframeCount(), 1);
        ExpectUndoRedo(drop, withFile);
    }
    // A waveform file or any other type: recorded, nothing changes either way.
    editor->history.Clear();
    // Neither file is ever written: the result has to follow from the file name alone or from the
    // failure to open it. DropFile returns false, yet the command must still pass undo and redo
    // without effect.
    for (const char* name : {"shape.vlwf", "notes.txt"})
    {
        auto* drop = new CDropFileOnWavetableCommand(editor.get());
        EXPECT_FALSE(drop->DropFile((folder + "/" + name).c_str()));
        ExpectUndoRedo(drop, withFile, false);
    }
}

// A WAV of no frames, or bytes that are no WAV, change nothing: no source is made of them.
TEST_F(WavetableCommands, EmptyOrUnreadableWavesChangeNothing)
{
    const std::string empty = folder + "/empty.wav";
    WriteWave(empty, 0);
    const std::string junk = folder + "/junk.wav";
    {
        CMyFileStream out(junk.c_str(), kFileModeWrite);
        // 15 is the length of the text without its terminating zero. The enclosing block closes
        // the stream, so the bytes are in the file before it is read.
        out.Write("not a wave file", 15);
    }
    for (const std::string& path : {empty, junk, folder + "/missing.wav"})
    {
        SCOPED_TRACE(path);
        for (int source : {0, 2})
        {
            if (source == 2)
                UseFileSource(10000);
            const SSnapshot before = Take(table);
            // The count must not move either: an edit that was made and taken back would leave
            // equal snapshots but a higher count.
            const int changes = editor->changes;
            CDropFileOnWavetableCommand drop(editor.get());
            EXPECT_FALSE(drop.DropFile(path.c_str()));
            EXPECT_EQ(drop.GetCase(), 0);
            EXPECT_TRUE(Take(table) == before);
            EXPECT_EQ(editor->changes, changes);
            // Running a command whose drop failed must be harmless too, since it has no new source
            // to put in place.
            drop.Execute();
            EXPECT_TRUE(Take(table) == before);
        }
    }
}

TEST_F(WavetableCommands, DroppedAndChosenWavetablesBecomeTheEditedOne)
{
    const std::string path = folder + "/table.vlwt";
    {
        // The block ends before the drop, so the file is closed and this wavetable is gone.
        // Whatever the editor shows afterwards was read from the file.
        CVelmoraWavetable other(&library, 1, 2);
        CMyFileStream out(path.c_str(), kFileModeWrite);
        other.WriteToStream(&out);
    }
    auto* drop = new CDropFileOnWavetableCommand(editor.get());
    ASSERT_TRUE(drop->DropFile(path.c_str()));
    EXPECT_EQ(drop->GetCase(), 5);
    CVelmoraWavetable* dropped = editor->table;
    ASSERT_NE(dropped, table);
    EXPECT_EQ(dropped->GetProcessor(0)->GetType(), 1);
    editor->RecordCommand(drop);
    editor->history.Undo();
    EXPECT_EQ(editor->table, table);
    editor->history.Redo();
    EXPECT_EQ(editor->table, dropped);
    // Brings the fixture's own table back into the editor, which the second half of the test
    // compares with.
    editor->history.Undo();

    // A library wavetable: an edit copy becomes the edited one; an index the library does not
    // hold is refused.
    auto* listed = new CVelmoraWavetable(&library, 1, 4);
    library.AddWavetable(listed);
    CLoadWavetableCommand refused(editor.get());
    // The library holds one wavetable, at index 0, so 1 is the first index past the end.
    EXPECT_FALSE(refused.Load(1));
    EXPECT_FALSE(refused.Load(-1));
    EXPECT_EQ(editor->table, table);
    auto* load = new CLoadWavetableCommand(editor.get());
    ASSERT_TRUE(load->Load(0));
    ASSERT_NE(editor->table, table);
    // Another object with equal content: edits must not reach the wavetable kept in the library.
    EXPECT_NE(editor->table, listed);
    EXPECT_FALSE(editor->table->Differs(listed));
    editor->RecordCommand(load);
    // Undone before the history is cleared, so that the editor points at the fixture's table when
    // the command holding the loaded copy goes away.
    editor->history.Undo();
    EXPECT_EQ(editor->table, table);
    editor->history.Clear();
}

// Envelopes of the file source's periods into a new filter in the target's place; short sources
// fail first and positions outside every period take the nearest one.
TEST_F(WavetableCommands, SpectralEnvelopes)
{
    CFileSourceProcessor* file = UseFileSource(30000, 200);
    CWaveformProcessor* target = table->GetProcessor(1);
    const SSnapshot before = Take(table);
    // The last argument is the number of keyframes to make. The samples 1000 to 29000 of the file
    // source are the range examined.
    auto* envelope = new CWavetableSpectralEnvelopeCommand(editor.get(), file, 1000, 29000, target, 1, 4);
    EXPECT_EQ(envelope->kind, 39);
    ASSERT_TRUE(envelope->Execute());
    auto* made = static_cast<CSpectralFilterProcessor*>(envelope->GetNewProcessor());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(table->GetProcessor(1), made);
    ASSERT_EQ(made->GetKeyframeCount(), 4);
    EXPECT_EQ(made->GetCurveMode(), 1);
    float loudest = -1000.0f;
    for (int k = 0; k < 4; ++k)
    {
        // Four keyframes are spread evenly from end to end: 0, 1/3, 2/3 and 1.
        EXPECT_FLOAT_EQ(made->GetKeyframePosition(k), k / 3.0f);
        const float* curve = made->GetKeyframeCurve(k);
        for (int i = 0; i < 1024; ++i)
            loudest = std::max(loudest, curve[i]);
    }
    // The curves share one level scale: the highest bin over all four is 0, so a quieter keyframe
    // keeps its lower level instead of being raised to 0 by itself.
    EXPECT_FLOAT_EQ(loudest, 0.0f);
    ExpectUndoRedo(envelope, before);
    // The undo has put the target back in slot 1, which the next command needs, as it replaces the
    // same processor.
    EXPECT_EQ(table->GetProcessor(1), target);

    // Markers only from sample 20000 on: earlier positions take the first period.
    std::vector<float> late;
    // From m = 100 to 149 this gives 50 markers, 20000 to 29800, so the start of the range at
    // sample 0 lies before every period.
    for (int m = 100; m * 200 < 30000; ++m)
        late.push_back(static_cast<float>(m * 200));
    file->SetPeriodMarkers(late);
    CWavetableSpectralEnvelopeCommand nearest(editor.get(), file, 0, 29000, target, 1, 3);
    ASSERT_TRUE(nearest.Execute());
    auto* near = static_cast<CSpectralFilterProcessor*>(nearest.GetNewProcessor());
    ASSERT_EQ(near->GetKeyframeCount(), 3);
    // A position without a period could end in a logarithm or division of nothing; one infinite or
    // NaN bin is enough to fail. All 1025 bins are read, N / 2 + 1.
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 1025; ++i)
            ASSERT_TRUE(std::isfinite(near->GetKeyframeCurve(k)[i])) << k << " " << i;
    // This command was not recorded, so no history undoes it. It is undone by hand to have the
    // target back in the chain before the command is destroyed.
    nearest.Undo();

    // Under 4096 samples, or no period of positive length: fails with nothing changed.
    CFileSourceProcessor* shortFile = UseFileSource(4000, 200);
    const SSnapshot shortBefore = Take(table);
    CWavetableSpectralEnvelopeCommand tooShort(editor.get(), shortFile, 0, 3000, target, 1, 4);
    EXPECT_FALSE(tooShort.Execute());
    EXPECT_TRUE(Take(table) == shortBefore);
    // Long enough, with the same range as the first command, so the missing markers are the one
    // reason left for the failure.
    CFileSourceProcessor* unmarked = UseFileSource(30000, 200, false);
    ASSERT_EQ(unmarked->GetPeriodMarkerCount(), 0);
    const SSnapshot unmarkedBefore = Take(table);
    CWavetableSpectralEnvelopeCommand noPeriod(editor.get(), unmarked, 0, 29000, target, 1, 4);
    EXPECT_FALSE(noPeriod.Execute());
    EXPECT_TRUE(Take(table) == unmarkedBefore);
}

namespace
{
// Folds a snapshot into one number, xor and multiply per byte, so that a run can keep many states
// cheaply. With withObjects the processor addresses count too, which suits comparisons within a
// run; without it only content counts, as two runs have different objects.
uint64_t Hash(const SSnapshot& s, bool withObjects = true)
{
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](const void* data, size_t n) {
        const auto* b = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < n; ++i)
            h = (h ^ b[i]) * 1099511628211ull;
    };
    if (withObjects)
        for (CWaveformProcessor* p : s.processors)
            mix(&p, sizeof(p));
    mix(s.chain.data(), s.chain.size());
    mix(s.frames.data(), s.frames.size() * sizeof(float));
    return h;
}
}  // namespace

// A seeded run of commands, undos and redos: whenever the history is back at a position, the
// wavetable is what it was when the history was there before, bit for bit; the same seed gives the
// same run.
TEST_F(WavetableCommands, SeededRunsReplayTheirRecordedStates)
{
    auto run = [this](uint32_t seed) -> std::vector<uint64_t> {
        uint32_t state = seed;
        // A linear congruential generator giving 0 to n - 1. The lowest 8 bits are dropped because
        // they repeat with short periods in such a generator. n must not be 0, so callers guard
        // their counts.
        auto next = [&state](uint32_t n) {
            state = state * 1664525u + 1013904223u;
            return (state >> 8) % n;
        };
        // Indexed by the history's index plus one: entry 0 is the start, where the index is -1,
        // and the state after the first command, index 0, is entry 1.
        std::vector<uint64_t> trail;  // hash per history position, 0 = nothing done
        std::vector<uint64_t> sequence;
        trail.push_back(Hash(Take(table)));
        CCommandHistory& history = editor->history;
        for (int step = 0; step < 60; ++step)
        {
            const uint32_t choice = next(10);
            if (choice == 0 && history.CanUndo())
            {
                EXPECT_TRUE(history.Undo());
                EXPECT_EQ(Hash(Take(table)), trail[size_t(history.GetIndex() + 1)]) << "undo at step " << step;
            }
            else if (choice == 1 && history.CanRedo())
            {
                EXPECT_TRUE(history.Redo());
                EXPECT_EQ(Hash(Take(table)), trail[size_t(history.GetIndex() + 1)]) << "redo at step " << step;
            }
            else
            {
                CBaseCommand* command = nullptr;
                const int count = table->GetProcessorCount();
                // Drawn at each step that makes a command, even for cases that do not use it. The
                // numbers a seed gives depend on the order of these calls, so moving one changes
                // the whole run.
                const int p = int(next(uint32_t(count)));
                CWaveformProcessor* q = table->GetProcessor(p);
                switch (next(8))
                {
                case 0:
                {
                    auto* c = new CWavetableInsertKeyframeCommand(editor.get());
                    c->InsertKeyframe(p, float(next(1000)) / 1000.0f);
                    command = c;
                    break;
                }
                case 1:
                    // Skips file sources and processors with a single keyframe. This also keeps
                    // the argument of next below above 0.
                    if (q->GetKeyframeCount() > 1 && q->GetType() != 2)
                    {
                        auto* c = new CWavetableDeleteKeyframeCommand(editor.get());
                        // Picks 1 to count - 1, since the first keyframe cannot be deleted: with 3
                        // keyframes next(2) gives 0 or 1, so index 1 or 2.
                        c->DeleteKeyframe(p, 1 + int(next(uint32_t(q->GetKeyframeCount() - 1))));
                        command = c;
                    }
                    break;
                case 2:
                    if (p > 0)
                    {
                        auto* c = new CWavetableSetProcessorBypassCommand(editor.get());
                        c->SetBypass(p, !q->IsBypassed());
                        command = c;
                    }
                    break;
                case 3:
                {
                    auto* c = new CWavetableInsertProcessorCommand(editor.get());
                    // Types 3 to 9, so no source type (0 to 2) ends up in the middle of the chain.
                    c->InsertProcessor(3 + int(next(7)));
                    command = c;
                    break;
                }
                case 4:
                    // Leaves the source at the front and the last processor in place.
                    if (count > 2 && p > 0 && p < count - 1)
                    {
                        auto* c = new CWavetableDeleteProcessorCommand(editor.get());
                        c->DeleteProcessor(p);
                        command = c;
                    }
                    break;
                case 5:
                    if (table->GetProcessor(0)->GetType() == 0)
                    {
                        // The selection itself is not recorded. It has to come before the command
                        // is created, because the gesture belongs to the keyframe selected at that
                        // time.
                        editor->SelectKeyframe(0, int(next(uint32_t(table->GetProcessor(0)->GetKeyframeCount()))));
                        auto* c = new CWavetableWaveformDataUpdateCommand(editor.get());
                        editor->pending = c;
                        std::vector<float> stroke(64, float(next(100)) / 100.0f - 0.5f);
                        // Starts lie between 0 and 1899, so a stroke ends at sample 1962 at the
                        // latest and is not cut.
                        editor->SetKeyframeWave(-1, stroke.data(), int(next(1900)), 64);
                        editor->pending = nullptr;
                        command = c;
                    }
                    break;
                case 6:
                {
                    auto* c = new CWavetableInitSourceCommand(editor.get());
                    c->InitSource(next(2) == 1, int(next(5)));
                    command = c;
                    break;
                }
                default:
                {
                    auto* c = new CWavetableConvertSourceToWaveCommand(editor.get());
                    c->Convert(table->GetProcessor(0));
                    command = c;
                    break;
                }
                }
                // Null when the drawn case does not apply to the chosen processor. Nothing is
                // recorded then, and the step just repeats the last content hash in the sequence.
                if (command)
                {
                    editor->RecordCommand(command);
                    // A new command after undos drops the steps that could be redone, and the
                    // trail must drop them too. With three done and two undone the index is 0;
                    // recording makes it 1, resize(2) keeps entries 0 and 1, and the new state
                    // becomes entry 2.
                    trail.resize(size_t(history.GetIndex() + 1));
                    trail.push_back(Hash(Take(table)));
                }
            }
            // Without addresses, because this list is compared with that of another run.
            sequence.push_back(Hash(Take(table), false));
        }
        // All the way back, and forward again.
        while (history.CanUndo())
            history.Undo();
        EXPECT_EQ(Hash(Take(table)), trail[0]);
        while (history.CanRedo())
            history.Redo();
        // The last entry is the furthest state that can still be redone, even if the run ended
        // after some undos.
        EXPECT_EQ(Hash(Take(table)), trail.back());
        return sequence;
    };
    for (uint32_t seed : {7u, 1234u})
    {
        SCOPED_TRACE(seed);
        // Processor objects differ between runs; the states they reach are compared by content.
        const std::vector<uint64_t> first = run(seed);
        // The lambda reaches table and editor through this, so the second run works on the rebuilt
        // fixture with an empty history.
        TearDown();
        SetUp();
        const std::vector<uint64_t> second = run(seed);
        EXPECT_EQ(first, second);
        EXPECT_EQ(first.size(), 60u);
        // Leaves a fresh fixture for the next seed, and after the last one for the TearDown that
        // the framework calls itself.
        TearDown();
        SetUp();
    }
}
