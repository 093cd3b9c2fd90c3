// What the sample editor dialog's tests share: an instance with its tree and root editor, an
// oscillator playing an sfz map of WAV files the test writes into its own folder and takes into
// the engine's library, the dialog's editor, plain controls bound to the dialog's parameters, a
// file selector that answers for the user, and batches awaited until their end is handled.
#pragma once
#include "foundation/MessageBox.h"
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "gui/displays/tests/DisplaysTestSupport.h"
#include "gui/editors/EditorBuilders.h"
#include "gui/editors/SampleEditorDialog.h"
#include "gui/framework/BaseControl.h"
#include "gui/framework/CommandHistory.h"
#include "gui/framework/FileTasks.h"
#include "gui/framework/TaskManager.h"
#include "gui/framework/tests/TaskTestSupport.h"
#include "platform/vstgui/CNewFileSelector.h"
#include "presettree/ChunkTypes.h"
#include "samples/SfzFile.h"
#include "samples/SfzGroup.h"
#include "samples/SfzOpcodes.h"
#include "samples/SfzRegion.h"
#include "testsupport/TestFolders.h"
#include "waves/WaveTableManager.h"
#include "waves/WaveformParameter.h"

namespace sampleeditortest
{
namespace fs = std::filesystem;
using namespace displaystest;
using SE = CSampleEditorDialogEditor;

// A 16-bit PCM WAV of a sine of the given period (frames), level 0..1.
inline void WriteWav(const fs::path& path, int frames, int channels = 1, double level = 0.5, double period = 64.0)
{
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const uint32_t data = uint32_t(frames) * uint32_t(channels) * 2;
    out.write("RIFF", 4);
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
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            u16(uint16_t(int16_t(32767.0 * level * std::sin(6.283185307179586 * i / period))));
}

// Answers the file selector with the given paths (nothing: a cancel) and records what it was asked.
struct SFileSelectorAnswer
{
    explicit SFileSelectorAnswer(std::vector<std::string> answer) : paths(std::move(answer))
    {
        VSTGUI::CNewFileSelector::setHandler(
            [this](const VSTGUI::CNewFileSelector& selector, std::vector<std::string>& chosen) {
                ++asked;
                title = selector.getTitle();
                folder = selector.getInitialDirectory();
                multiple = selector.getAllowMultiFileSelection();
                extensions.clear();
                for (const auto& e : selector.getFileExtensions())
                    extensions.push_back(e.getExtension());
                chosen = paths;
                return !paths.empty();
            });
    }
    ~SFileSelectorAnswer() { VSTGUI::CNewFileSelector::setHandler(nullptr); }
    std::vector<std::string> paths;
    std::vector<std::string> extensions;
    std::string title, folder;
    bool multiple = false;
    int asked = 0;
};

class SampleEditorDialogFixture : public DisplaysTest
{
protected:
    // The person at the questions: answers the set answer and keeps what was asked.
    static int AnswerQuestion(const SMessageBoxRequest& request, void* context)
    {
        auto* self = static_cast<SampleEditorDialogFixture*>(context);
        self->questions.push_back(request.text ? request.text : "");
        return (request.type & 0x0F) == kMessageBoxOk ? kMessageBoxResultOk : self->answer;
    }
    void SetUp() override
    {
        SetMessageBoxHandler(&AnswerQuestion, this);
        RegisterEditorBuilders();
        DisplaysTest::SetUp();
        library = GetWaveTableManager();
        ASSERT_NE(library, nullptr);
        manager = fixture->editor->GetTaskManager();
        ASSERT_NE(manager, nullptr);
        osc = AddModule(CT_BASIC_OSCILLATOR);
        ASSERT_NE(osc, nullptr);
        node = RootNode()->FindChildOfType(CT_SAMPLE_EDITOR);
        ASSERT_NE(node, nullptr);
        dialog = dynamic_cast<SE*>(EditorOf(node));
        ASSERT_NE(dialog, nullptr);
    }
    void CloseViews() override
    {
        if (dialog)
            dialog->Close();
        Close(frame);
    }
    void TearDown() override
    {
        DisplaysTest::TearDown();
        SetMessageBoxHandler(nullptr, nullptr);
    }
    std::vector<std::string> questions;
    int answer = kMessageBoxResultYes;

    CWaveformParameter* Wave() const { return dynamic_cast<CWaveformParameter*>(osc->GetParameter(40)); }
    fs::path Folder(const std::string& name) const { return testsupport::FreshTestFolder(name); }

    // Writes the WAV files (name, frames) and the map text into a fresh folder, lets a refresh
    // batch take the folder into the library and returns the map's library index.
    int AddLibraryMap(const std::string& folderName, const std::string& text,
                      const std::vector<std::pair<std::string, int>>& wavs)
    {
        const fs::path folder = Folder(folderName);
        for (const auto& w : wavs)
            WriteWav(folder / w.first, w.second);
        const fs::path map = folder / (folderName + ".sfz");
        std::ofstream(map) << text;
        auto* task = new CRefreshFilesTask(library->GetSampleSearchPaths(), folder.string().c_str(), manager, true);
        task->SetLibrary(library);
        EXPECT_TRUE(tasks_test::RunBatch(*manager, {task}));
        return library->FindSfzFileIndexByPath(map.string().c_str(), false);
    }
    // The standard map: three regions in one group, a second group with one region.
    int AddStandardMap()
    {
        return AddLibraryMap("kit",
                             "<group> group_label=Main\r\n"
                             "<region> sample=a.wav lokey=36 hikey=41 pitch_keycenter=38 lovel=1 hivel=100\r\n"
                             "<region> sample=b.wav lokey=42 hikey=60 pitch_keycenter=48\r\n"
                             "<region> sample=c.wav lokey=61 hikey=80 pitch_keycenter=70\r\n"
                             "<group> group_label=Other\r\n"
                             "<region> sample=a.wav lokey=90 hikey=100 pitch_keycenter=95\r\n",
                             {{"a.wav", 4000}, {"b.wav", 6000}, {"c.wav", 3000}});
    }
    void PlayMap(int index)
    {
        ASSERT_GE(index, 0);
        osc->GetParameter(39)->SetValue(7.0f, false, true);
        Wave()->SetValue(float(index), false, true);
        ASSERT_EQ(Wave()->GetResource(), library->GetSfzFile(index));
    }
    // A plain control bound to a dialog parameter, shown in the test's frame, listened to by the
    // dialog; made before Bind so the dialog finds it.
    CBaseControl* MakeControl(int index)
    {
        auto* c = new CBaseControl(VSTGUI::CRect(0, 0, 20, 20), dialog, nullptr, node->GetParameter(index), Preset(),
                                   node, "", "", "", false, 0);
        c->Init();
        c->setListener(dialog);
        frame.frame->addView(c);
        controls[index] = c;
        return c;
    }
    // One gesture on a control: begin, each value through the dialog, end.
    void Gesture(CBaseControl* c, const std::vector<float>& values)
    {
        c->beginEdit();
        for (float v : values)
        {
            c->setValue(v);
            dialog->valueChanged(c);
        }
        c->endEdit();
    }
    void Edit(int index, float value)
    {
        CBaseControl* c = controls.count(index) ? controls[index] : MakeControl(index);
        Gesture(c, {value});
    }
    CSfzFile* Edited() const { return dialog->GetEditedFile(); }
    CSfzRegion* Region(int group, int index) const
    {
        CSfzFile* map = Edited();
        CSfzGroup* g = map && group < map->GetGroupCount() ? map->GetGroup(group) : nullptr;
        return g ? g->GetRegion(index) : nullptr;
    }
    int HistoryCount() const { return dialog->GetHistory() ? dialog->GetHistory()->GetCount() : -1; }
    bool Await() { return tasks_test::PollUntilEnded(*manager); }

    CWaveTableManager* library = nullptr;
    CTaskManager* manager = nullptr;
    CChunkInstance* osc = nullptr;
    CChunkInstance* node = nullptr;
    SE* dialog = nullptr;
    std::map<int, CBaseControl*> controls;
    SOffscreenFrame frame {VSTGUI::CRect(0, 0, 400, 300)};
};
}  // namespace sampleeditortest
