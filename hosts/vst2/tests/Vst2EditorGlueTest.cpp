// The editor glue's host hooks make exactly the host calls they stand for, and none for a
// parameter without a host slot.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "engine/EngineFolders.h"
#include "gui/skins/SkinList.h"
#include "hosts/vst2/VelmoraVst2Editor.h"
#include "presettree/FolderIds.h"
#include "presettree/GlobalSettingIds.h"
#include "hosts/vst2/tests/Vst2TestSupport.h"
#include "platform/vstgui/CFrame.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/HostParameters.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/Parameter.h"

using namespace vst2test;

namespace
{
// Gives each test a fresh effect with its editor glue and two parameters: volume sits in host slot
// 7, the other has no slot, so a hook can be tried with and without one.
class Vst2EditorGlueTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ResetHost();
        effect = MakeEffect();
        ASSERT_NE(effect, nullptr);
        glue = effect->GetVst2Editor();
        ASSERT_NE(glue, nullptr);
        root = effect->GetSynthInstance()->GetRoot();
        volume = root->FindParameter("mvlm");
        unassigned = root->FindParameter("ovrs");
        // A slot other than 0 lets the later index check tell a real slot number from a zero
        // default.
        root->GetHostParameters()->AssignParameter(volume, 7, true);
        ASSERT_EQ(volume->GetHostSlot(), 7);
        ASSERT_EQ(unassigned->GetHostSlot(), -1);
        // Clears the record again, so that host calls made while the effect was built do not count
        // in a test.
        ResetHost();
    }
    // Returns the recorded opcodes in call order. Event output is left out, so that only the calls
    // the hooks are tested for are compared.
    std::vector<VstInt32> Opcodes()
    {
        std::vector<VstInt32> out;
        for (const SCall& c : Host().calls)
            if (c.opcode != audioMasterProcessEvents)
                out.push_back(c.opcode);
        return out;
    }
    // The pointers below are taken from this effect and must not be used after it is gone.
    EffectPtr effect;
    CVelmoraVST2Editor* glue = nullptr;
    CMasterChunkInstance* root = nullptr;
    CParameter* volume = nullptr;
    CParameter* unassigned = nullptr;
};
}  // namespace

TEST_F(Vst2EditorGlueTest, HooksMakeTheirHostCallsAndNoneWithoutASlot)
{
    using Calls = std::vector<VstInt32>;
    // Each row pairs a hook with the exact opcodes it may cause; an empty list means that the host
    // must hear nothing.
    const struct
    {
        const char* name;
        std::function<void()> hook;
        Calls expected;
    } cases[] = {
        {"parameter changed", [&] { glue->NotifyHostParameterChanged(volume, 0.4f); }, {audioMasterAutomate}},
        {"begin edit", [&] { glue->NotifyHostBeginEdit(volume); }, {audioMasterBeginEdit}},
        {"end edit", [&] { glue->NotifyHostEndEdit(volume); }, {audioMasterEndEdit}},
        {"no slot: changed", [&] { glue->NotifyHostParameterChanged(unassigned, 0.4f); }, {}},
        {"no slot: begin", [&] { glue->NotifyHostBeginEdit(unassigned); }, {}},
        {"no slot: end", [&] { glue->NotifyHostEndEdit(unassigned); }, {}},
        {"no parameter", [&] {
             glue->NotifyHostParameterChanged(nullptr, 0.4f);
             glue->NotifyHostBeginEdit(nullptr);
             glue->NotifyHostEndEdit(nullptr);
         }, {}},
        {"size change", [&] { glue->NotifyHostEditorSizeChange(800, 600); },
         {audioMasterCanDo, audioMasterSizeWindow, audioMasterUpdateDisplay}},
        {"preset load", [&] { glue->NotifyHostPresetLoad(); }, {audioMasterUpdateDisplay}},
        {"automation change", [&] { glue->NotifyHostAutomationChange(); }, {}},
        {"frame change to none", [&] { glue->NotifyHostFrameChange(nullptr); }, {}},
        {"value from the host", [&] { glue->SetParameterFromHost(volume, 0.5f, 0); }, {}},
    };
    // Only the host record is reset between rows. The effect and its parameters carry over, so a
    // row starts from the values the earlier ones left. Comparing whole vectors checks order and
    // count as well as the opcodes.
    for (const auto& c : cases)
    {
        ResetHost();
        c.hook();
        EXPECT_EQ(Opcodes(), c.expected) << c.name;
    }

    // The table's last row passed 0.5 for the same parameter, so ending at 0.4 shows that this
    // later change took effect. The call must carry slot 7 as its index and the value in opt.
    ResetHost();
    glue->NotifyHostParameterChanged(volume, 0.4f);
    ASSERT_EQ(Host().calls.size(), 1u);
    EXPECT_EQ(Host().calls[0].index, 7);
    EXPECT_FLOAT_EQ(Host().calls[0].opt, 0.4f);
    // The change glides there over the next blocks.
    effect->dispatcher(effMainsChanged, 0, 1, nullptr, 0.0f);
    // 50 blocks of 512 are 25600 frames, time for the glide to end; the check below still allows a
    // rest of 0.001.
    for (int i = 0; i < 50; ++i)
        Render(*effect, 512, nullptr);
    EXPECT_NEAR(volume->GetNormalizedValue(), 0.4f, 1e-3f);

    ResetHost();
    glue->NotifyHostEditorSizeChange(800, 600);
    // The capability query comes first and names "sizeWindow"; the resize follows with the width
    // in index and the height in value, and the display update comes last.
    ASSERT_EQ(Host().calls.size(), 3u);
    EXPECT_EQ(Host().calls[0].text, "sizeWindow");
    EXPECT_EQ(Host().calls[1].index, 800);
    EXPECT_EQ(Host().calls[1].value, 600);
}

TEST_F(Vst2EditorGlueTest, PresetLoadNamesTheProgramAfterThePreset)
{
    // The rename must precede the hook, since the name is expected to reach the program through
    // it. The result is then read as a host would, through the dispatcher.
    effect->GetSynthInstance()->GetPreset()->SetPresetName("Glass Pad");
    glue->NotifyHostPresetLoad();
    char name[64];
    effect->dispatcher(effGetProgramName, 0, 0, name, 0.0f);
    EXPECT_STREQ(name, "Glass Pad");
}

TEST_F(Vst2EditorGlueTest, ClosedEditorSizesWithoutASkinAndNeverOpens)
{
    // User skins of the installed skins' names hide them; these have no window to build.
    char user[1024] = {};
    GetFolderPath(user, sizeof(user), kFolderUserFiles);
    const char* home = std::getenv("VELMORA3_HOME");
    // The user folder must start with the test home's path. Otherwise the test stops here, before
    // it creates or removes any folder.
    ASSERT_TRUE(home && *home && std::string(user).rfind(home, 0) == 0) << user;
    for (const char* name : {"VL3 Default", "VL 3.5 Tranquil Blue"})
    {
        const std::filesystem::path folder = std::filesystem::path(user) / "Skins" / (std::string(name) + " hidden");
        std::filesystem::create_directories(folder);
        // The stream is a temporary, closed at the end of the statement, so the file is complete
        // before the skin list is read again.
        std::ofstream(folder / "interface.xml") << "<Skin name=\"" << name
                                                << "\" application=\"Velmora3\" scaleFactor=\"100\" "
                                                   "chunkVersion=\"75\">\n</Skin>\n";
    }
    // Drops a list that may have been built before these files existed; the next use has to look
    // at the folders anew.
    CSkinList::ReleaseInstance();
    EXPECT_FALSE(glue->IsOpen());
    ERect* rect = nullptr;
    // The size query succeeds even without a skin, so a host gets a usable rectangle rather than a
    // null one.
    EXPECT_TRUE(glue->getRect(&rect));
    ASSERT_NE(rect, nullptr);
    // No skin can be loaded yet: the no-skin size.
    EXPECT_EQ(rect->right - rect->left, 100);
    EXPECT_EQ(rect->bottom - rect->top, 100);
    // Reporting no frame must leave the fallback size of 100 in place.
    glue->NotifyHostFrameChange(nullptr);
    EXPECT_EQ(glue->GetRectangle().right, 100);
    EXPECT_FALSE(glue->open(nullptr));
    EXPECT_FALSE(glue->IsOpen());
    // Idle and close are called after a refused open, so both must cope with an editor that has no
    // window.
    glue->idle();
    glue->close();
    // The host is told of the editor: it sizes it and is refused the open that cannot succeed.
    EXPECT_EQ(effect->getAeffect()->flags & effFlagsHasEditor, effFlagsHasEditor);
    // Cleared so that the dispatcher has to fill it; the pointer from the direct call above could
    // otherwise satisfy the check.
    rect = nullptr;
    EXPECT_EQ(effect->dispatcher(effEditGetRect, 0, 0, &rect, 0.0f), 1);
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->right - rect->left, 100);
    EXPECT_EQ(effect->dispatcher(effEditOpen, 0, 0, nullptr, 0.0f), 0);
    effect->dispatcher(effEditIdle, 0, 0, nullptr, 0.0f);
    effect->dispatcher(effEditClose, 0, 0, nullptr, 0.0f);
    for (const char* name : {"VL3 Default", "VL 3.5 Tranquil Blue"})
        std::filesystem::remove_all(std::filesystem::path(user) / "Skins" / (std::string(name) + " hidden"));
    // Released after the folders are removed, so that a later test in this process does not reuse
    // a list holding the hidden skins.
    CSkinList::ReleaseInstance();
}

TEST_F(Vst2EditorGlueTest, ClosedEditorSizesFromTheSkinTheLibraryFinds)
{
    // A user skin of the installed skin's name hides it and gives its main dialog's size.
    char user[1024] = {};
    GetFolderPath(user, sizeof(user), kFolderUserFiles);
    ASSERT_NE(user[0], 0);
    // Only ever inside the test program's own home.
    const char* home = std::getenv("VELMORA3_HOME");
    ASSERT_TRUE(home && *home && std::string(user).rfind(home, 0) == 0) << user;
    const std::filesystem::path folder = std::filesystem::path(user) / "Skins" / "Glue Test Skin";
    std::filesystem::create_directories(folder);
    // The frame gives only right and bottom, and the size expected from them is 640 by 400.
    std::ofstream(folder / "interface.xml")
        << "<Skin name=\"VL 3.5 Tranquil Blue\" application=\"Velmora3\" scaleFactor=\"100\" chunkVersion=\"75\">\n"
           "<Interfaces><CDialog name=\"Main Dialog\"><CFrame right=\"640\" bottom=\"400\"/></CDialog></Interfaces>"
           "</Skin>\n";
    CSkinList::ReleaseInstance();
    ERect* rect = nullptr;
    EXPECT_TRUE(glue->getRect(&rect));
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->right - rect->left, 640);
    EXPECT_EQ(rect->bottom - rect->top, 400);

    // A width stored by an earlier resize counts, within the skin's width and the monitor's; the
    // window then opens at the size the host was told.
    glue->SetMonitorSize(1000, 800);
    // With the offscreen platform, the opens below build a frame although they get no parent
    // window.
    glue->SetPlatformType(VSTGUI::PlatformType::kOffscreen);
    CParameter* stored = root->GetGlobalParameters()->GetParameter(kSettingSkinWidth);
    ASSERT_NE(stored, nullptr);
    // The result is the stored width held between the skin's 640 and the monitor's 1000: 0 and 300
    // rise to 640, 700 and 1000 stay, and 5000 drops to 1000.
    const struct
    {
        int stored, width;
    } cases[] = {{0, 640}, {300, 640}, {700, 700}, {1000, 1000}, {5000, 1000}};
    for (const auto& c : cases)
    {
        // The raw value carries the width above kParameterStepShift low bits, and GetIntValue
        // gives it back without them, so 700 goes in shifted and reads as 700.
        stored->SetIntValue(c.stored << kParameterStepShift);
        ASSERT_EQ(stored->GetIntValue(), c.stored);
        rect = nullptr;
        EXPECT_TRUE(glue->getRect(&rect));
        ASSERT_NE(rect, nullptr);
        EXPECT_EQ(rect->right - rect->left, c.width) << c.stored;
        // Only the width follows the setting; the height stays at the skin's 400 in every row.
        EXPECT_EQ(rect->bottom - rect->top, 400) << c.stored;
        // Opened after the size query, in the order a host uses, so the frame can be compared with
        // the size already reported.
        ASSERT_TRUE(glue->open(nullptr)) << c.stored;
        ASSERT_NE(glue->GetFrame(), nullptr);
        EXPECT_EQ(int(glue->GetFrame()->getViewSize().getWidth()), c.width) << c.stored;
        EXPECT_EQ(int(glue->GetFrame()->getViewSize().getHeight()), 400) << c.stored;
        // Asked again while the window is open: the answer must agree with the frame.
        rect = nullptr;
        EXPECT_TRUE(glue->getRect(&rect));
        EXPECT_EQ(rect->right - rect->left, c.width) << c.stored;
        glue->close();
        // The closed window keeps the width it had.
        rect = nullptr;
        EXPECT_TRUE(glue->getRect(&rect));
        EXPECT_EQ(rect->right - rect->left, c.width) << c.stored;
    }
    // The folder goes first and the list after it, so that the next list is built without this
    // skin.
    std::filesystem::remove_all(folder);
    CSkinList::ReleaseInstance();
}
