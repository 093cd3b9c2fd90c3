// The preset browser's filters, search, tabs and favourite and hidden flags travel with the
// host's project: saved with the editor open, restored into a fresh effect and shown by the
// controls of its reopened editor; a preset file written meanwhile holds none of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/EngineFolders.h"
#include "engine/MidiSynthPlugin.h"
#include "gui/skins/SkinList.h"
#include "gui/skins/tests/SkinTestSupport.h"
#include "hosts/vst2/VelmoraVst2Editor.h"
#include "hosts/vst2/tests/Vst2TestSupport.h"
#include "platform/vstgui/CFrame.h"
#include "presettree/FolderIds.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/Parameter.h"
#include "testsupport/TestFolders.h"

using namespace vst2test;
namespace fs = std::filesystem;

namespace
{
// The ids of the three controls are the keys that the test later looks up on screen, so each of
// them needs a view here. The image entry describes 5 pictures of 48 by 48, the same figures the
// test passes when it writes knob.png.
const char* const kSkin =
    "<Skin name=\"VL 3.5 Tranquil Blue\" application=\"Velmora3\" scaleFactor=\"100\" chunkVersion=\"75\">\n"
    "<Images><Image index=\"Knob\" name=\"knob.png\" numberOfImages=\"5\" width=\"48\" height=\"48\"/></Images>"
    "<Interfaces><CDialog name=\"Main Dialog\" dataChunk=\"Master\">"
    "<CFrame left=\"0\" top=\"0\" right=\"320\" bottom=\"200\">"
    "<COnOffButton controlId=\"UI.FAVB\" left=\"8\" top=\"8\" right=\"80\" bottom=\"28\" text=\"Favourites\"/>"
    "<COnOffButton controlId=\"UI.HIDB\" left=\"88\" top=\"8\" right=\"160\" bottom=\"28\" text=\"Hidden\"/>"
    "<CMultiKnob controlId=\"UI.CTAB\" left=\"8\" top=\"40\" right=\"56\" bottom=\"88\" backgroundImageId=\"Knob\"/>"
    "</CFrame></CDialog></Interfaces></Skin>\n";

// A null parameter gives an empty string. The buffer is zeroed and one byte longer than the limit
// passed, so the text stays terminated.
std::string TextOf(CParameter* p)
{
    char text[256] = {};
    if (p)
        p->GetValueText(text, 255, 0);
    return text;
}

// Searches depth first and returns the first control whose tag equals the parameter's id hash, or
// null when the tree holds none. The tag is cast to unsigned because it is compared with a 32-bit
// hash. The container passed in is not itself tested.
VSTGUI::CControl* ControlOf(CParameter* parameter, VSTGUI::CViewContainer* container)
{
    for (VSTGUI::CView* view : container->getChildren())
    {
        if (auto* control = dynamic_cast<VSTGUI::CControl*>(view);
            control && uint32_t(control->getTag()) == parameter->GetIdHash())
            return control;
        if (auto* inner = dynamic_cast<VSTGUI::CViewContainer*>(view))
            if (VSTGUI::CControl* found = ControlOf(parameter, inner))
                return found;
    }
    return nullptr;
}

// Compares raw bytes, so zeros inside a binary file do not end the search as they would with C
// string functions.
bool Contains(const std::vector<char>& bytes, const std::string& text)
{
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}
}  // namespace

TEST(Vst2ProjectState, BrowserStateSurvivesAProjectSaveAndShowsInTheReopenedEditor)
{
    // The engine the first effect starts gives the user folder the skin goes into.
    EffectPtr effect = MakeEffect();
    ASSERT_NE(effect, nullptr);
    char user[1024] = {};
    GetFolderPath(user, sizeof(user), kFolderUserFiles);
    ASSERT_NE(user[0], 0);
    const fs::path skin = fs::path(user) / "Skins" / "Project Test";
    fs::create_directories(skin);
    std::ofstream(skin / "interface.xml") << kSkin;
    skintest::WriteStrip(skin / "knob.png", 48, 48, 5);
    // Drops the skin list once both skin files are on disk, so the editor opened below does not
    // work from a list built before they existed.
    CSkinList::ReleaseInstance();

    const struct
    {
        const char* key;
        const char* text;
    } texts[] = {{"UI.SERT", "warm strings"}, {"UI.PBAF", "Author A"}, {"UI.PBCF", "Pads"}};
    // These are scaled values, checked later against GetScaledValue. None is zero, so a control
    // left at the bottom of its range cannot pass for a restored one.
    const struct
    {
        const char* key;
        float value;
    } values[] = {{"UI.CTAB", 2.0f}, {"UI.FAVB", 1.0f}, {"UI.HIDB", 1.0f}};

    std::vector<uint8_t> state;
    const fs::path presetFile = testsupport::FreshTestFolder("vst2-project") / "Plain.vlpr";
    {
        CMasterChunkInstance* root = effect->GetSynthInstance()->GetRoot();
        for (const auto& t : texts)
            ASSERT_TRUE(root->FindParameter(t.key)->SetValueFromText(t.text, false)) << t.key;
        for (const auto& v : values)
            root->FindParameter(v.key)->SetValue(v.value, false, false);
        // The project state and the preset file are both taken between open and close, from the
        // same parameter values, so any difference in what they hold comes from the kind of save.
        CVelmoraVST2Editor* glue = effect->GetVst2Editor();
        glue->SetPlatformType(VSTGUI::PlatformType::kOffscreen);
        ASSERT_TRUE(glue->open(nullptr));
        state = StateOf(*effect);
        ASSERT_TRUE(effect->GetSynthInstance()->SavePresetFile(presetFile.c_str()));
        glue->close();
    }
    ASSERT_FALSE(state.empty());
    // The state is already a copy in this test's own vector, so the first effect can go. It is
    // destroyed before the restore, which leaves that vector as the source for the second one.
    EffectPtr fresh = MakeEffect();
    effect.reset();

    ASSERT_NE(fresh, nullptr);
    // Index 1 asks for a program chunk and matches the index StateOf used to fetch it; 0 would
    // mean a bank.
    ASSERT_NE(fresh->dispatcher(effSetChunk, 1, VstIntPtr(state.size()), state.data(), 0.0f), 0);
    CMasterChunkInstance* root = fresh->GetSynthInstance()->GetRoot();
    for (const auto& t : texts)
        EXPECT_EQ(TextOf(root->FindParameter(t.key)), t.text) << t.key;
    CVelmoraVST2Editor* glue = fresh->GetVst2Editor();
    glue->SetPlatformType(VSTGUI::PlatformType::kOffscreen);
    ASSERT_TRUE(glue->open(nullptr));
    // Each value is followed in two steps: the parameter must hold it, then the control drawn for
    // that parameter must agree. For UI.CTAB the first step compares with 2.0, the second with its
    // normalized position.
    for (const auto& v : values)
    {
        CParameter* p = root->FindParameter(v.key);
        EXPECT_FLOAT_EQ(p->GetScaledValue(), v.value) << v.key;
        VSTGUI::CControl* control = ControlOf(p, glue->GetFrame());
        ASSERT_NE(control, nullptr) << v.key;
        EXPECT_NEAR(control->getValueNormalized(), p->GetNormalizedValue(), 1e-4) << v.key;
        EXPECT_GT(control->getValueNormalized(), 0.0f) << v.key;
    }
    glue->close();

    // The preset file is the sound alone.
    std::ifstream in(presetFile, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty());
    // Keys are searched without their "UI." prefix, and the list is wider than the six parameters
    // set above.
    for (const char* key : {"PBAF", "PBTF", "PBBF", "PBSF", "PBCF", "PBPF", "SERT", "PBTP", "CTAB", "BTAB", "STAB",
                            "FAVB", "HIDB"})
        EXPECT_FALSE(Contains(bytes, key)) << key;
    for (const auto& t : texts)
        EXPECT_FALSE(Contains(bytes, t.text)) << t.text;
    // The skin lies in the engine's user folder, so it is removed, and the list that knew it is
    // dropped, before other tests run.
    fs::remove_all(skin);
    CSkinList::ReleaseInstance();
}
