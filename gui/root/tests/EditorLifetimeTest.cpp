// What the editor's views and editors point at across the loads and rebuilds that replace it: the
// installed default skin over a synth of a started engine, factory presets loaded one after the
// other, the initial preset after each, damaged preset files, the programs a worker loads while
// the window is closed and open, and the skin changed under the undo button. Each step is drawn
// and idled as the window would be; the address sanitizer run shows any read of a freed node,
// parameter or view.
#include "gui/root/tests/DefaultSkinSupport.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "engine/EngineServices.h"
#include "engine/MidiSynthEngine.h"
#include "gui/framework/BaseControl.h"
#include "gui/framework/ModulateableControl.h"
#include "presettree/ChunkTypes.h"
#include "presettree/GlobalSettingIds.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/ParameterMetadata.h"
#include "presettree/ParameterValueList.h"
#include "testsupport/TestFolders.h"

using namespace defaultskin;

namespace
{
std::vector<fs::path> FactoryPresetFiles()
{
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(fs::path(VELMORA_SOURCE_DIR) / "data" / "Presets"))
        if (e.path().extension() == ".vlpr")
            files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<uint8_t> ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void StoreSize(std::vector<uint8_t>& bytes)
{
    const uint32_t size = uint32_t(bytes.size());
    for (int i = 0; i < 4; ++i)
        bytes[size_t(i)] = uint8_t(size >> (8 * i));
}

// Every control of the window that shows a modulateable parameter: its parameter is alive and
// readable (the sanitizer checks the read).
int ReadEveryKnob(CView* root)
{
    std::vector<CModulateableControl*> knobs;
    CollectViews<CModulateableControl>(root, knobs);
    int read = 0;
    for (CModulateableControl* k : knobs)
        if (CParameter* p = k->GetMainParameter())
        {
            (void)k->ReadRouting();
            read += p->GetOwner() ? 1 : 0;
        }
    return read;
}

class EditorLifetimeTest : public DefaultSkinTest
{
protected:
    void SetUp() override
    {
        DefaultSkinTest::SetUp();
        engine = CMidiSynthEngine::GetInstance(0, 1, 0, 0, 44100, nullptr);
        ASSERT_NE(engine, nullptr);
        engine->Release();
        engine->SetGlobalSetting(kSettingSkin, 0);
        if (CParameterMetadata* set = GetParameterMetadata("Velmora3"))
            for (int i = 0; i < set->GetNumberOfValueLists(); ++i)
                if (CParameterValueList* list = set->GetValueList(i); list && list->IsDynamic())
                {
                    list->SetEngine(GetEngineMetadataLists());
                    list->FillDynamic();
                }
        synth = std::make_unique<CMidiSynthPlugin>(engine, 44100, 0);
        ASSERT_NE(synth->GetRoot(), nullptr);
        files = FactoryPresetFiles();
        ASSERT_GT(files.size(), 12u);
    }
    void TearDown() override
    {
        editor.reset();
        synth.reset();
        CMidiSynthEngine::ReleaseInstance();
        DefaultSkinTest::TearDown();
    }
    // What the window does between two user actions: the idle pass, then a drawing.
    void IdleAndDraw()
    {
        editor->Idle();
        ASSERT_NE(Render(), nullptr);
        ReadEveryKnob(editor->GetFrame());
    }
    CMidiSynthEngine* engine = nullptr;
    std::vector<fs::path> files;
};
}  // namespace

// "Init" after a load: the initial preset replaces the loaded one's matrix entries, which the
// matrix's editors and the depth of every knob bound to a routing pointed at.
TEST_F(EditorLifetimeTest, TheInitialPresetAfterEachLoadLeavesNothingPointingAtTheLoadedOne)
{
    ASSERT_TRUE(OpenWith("VL3 Default", 100));
    for (size_t i = 0; i < files.size(); i += 5)
    {
        ASSERT_TRUE(editor->LoadPresetFile(files[i].string().c_str())) << files[i];
        IdleAndDraw();
        ASSERT_TRUE(editor->InitPreset()) << files[i];
        IdleAndDraw();
    }
}

// A damaged preset file whose header is whole and whose body is an empty chunk, and others cut
// short, loaded by path as a drop does, after a multi-layer preset: the load may refuse them or
// give the initial sound, and the window goes on drawing what the tree holds.
TEST_F(EditorLifetimeTest, DamagedPresetFilesLoadedByPathLeaveNoFreedLayerToDraw)
{
    ASSERT_TRUE(OpenWith("VL3 Default", 100));
    const fs::path folder = testsupport::FreshTestFolder("damaged");
    const std::vector<uint8_t> whole = ReadBytes(files[files.size() / 2]);
    ASSERT_GT(whole.size(), 80u);
    std::vector<std::vector<uint8_t>> damaged;
    // The header alone, its size naming only itself.
    damaged.emplace_back(whole.begin(), whole.begin() + 56);
    // The header and an empty chunk: a chunk header of zeros, and one naming the first chunk's
    // type with no content.
    damaged.push_back(damaged[0]);
    damaged.back().resize(64, 0);
    damaged.emplace_back(whole.begin(), whole.begin() + 64);
    for (size_t k = 4; k < 8; ++k)
        damaged.back()[60 + k - 4] = 0;
    // Cut in the middle of the body.
    damaged.emplace_back(whole.begin(), whole.begin() + long(whole.size() / 2));
    for (auto& bytes : damaged)
        StoreSize(bytes);
    int index = 0;
    for (const auto& bytes : damaged)
    {
        // A preset of several layers first, so that there is a layer to lose.
        bool loaded = false;
        for (const fs::path& f : files)
            if (f.filename().string().find("Layer") != std::string::npos ||
                f.filename().string().find("Split") != std::string::npos)
            {
                loaded = editor->LoadPresetFile(f.string().c_str());
                break;
            }
        if (!loaded)
            ASSERT_TRUE(editor->LoadPresetFile(files[3].string().c_str()));
        IdleAndDraw();
        const fs::path file = folder / ("Damaged " + std::to_string(index++) + ".vlpr");
        WriteBytes(file, bytes);
        editor->LoadPresetFromPath(file.string().c_str());
        IdleAndDraw();
        IdleAndDraw();
    }
}

// The skin changed while an edit is in the history: the undo button the root editor drives is
// the window's new one (or none), never the button the rebuild freed.
TEST_F(EditorLifetimeTest, AfterASkinChangeTheUndoButtonIsTheNewWindowsOwn)
{
    ASSERT_TRUE(OpenWith("VL3 Default", 100));
    CBaseControl* before = editor->GetUndoButton();
    ASSERT_NE(before, nullptr);
    CSkinList* list = CSkinList::GetInstance();
    const int other = list->IndexOfSkin(DisplayName("VL 3.5 Tranquil Blue", 100).c_str());
    ASSERT_GE(other, 0);
    // As the skin menu does: the engine's setting names the list's entry, and the window is built again.
    editor->ChangeSkin(other + 1);
    IdleAndDraw();
    ASSERT_NE(editor->GetFrame(), nullptr);
    editor->RefreshUndoRedo();
    std::vector<CBaseControl*> controls;
    CollectViews<CBaseControl>(editor->GetFrame(), controls);
    if (CBaseControl* now = editor->GetUndoButton())
        EXPECT_NE(std::find(controls.begin(), controls.end(), now), controls.end());
}
