// The plug-in's editor view in a host's X11 window on a virtual X server: one editor per
// createView (the one before given up), host widths held to the monitor, the host's answer to our
// own resize not taken as a new size, parameter hooks by host index only, host values shown by
// the controls, and titles re-read after an editor preset load.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "engine/tests/EngineTestSupport.h"
#include "foundation/Hash.h"
#include "gui/skins/SkinList.h"
#include "gui/skins/tests/SkinTestSupport.h"
#include "hosts/vst3/Velmora3Vst3.h"
#include "hosts/vst3/VelmoraVst3Editor.h"
#include "platform/vst3/MemoryStream.h"
#include "platform/vstgui/CFrame.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/HostParameters.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/Parameter.h"
#include "testsupport/VirtualX11Server.h"

// Last: the window system's macros would clash with names above.
#include <X11/Xlib.h>

using namespace Steinberg;
using namespace Steinberg::Vst;
using CorvaneAudio::Velmora3Vst3;
namespace fs = std::filesystem;

namespace
{
// Records the edit calls the plug-in makes to its host as text such as "begin 0", so a test can
// compare order and parameter index at once. It is a fixture member and not a heap object, so the
// reference calls return a fixed 1 and release deletes nothing.
class CRecordingHandler final : public IComponentHandler
{
public:
    tresult queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
    tresult beginEdit(ParamID id) override
    {
        calls.push_back("begin " + std::to_string(id));
        return kResultOk;
    }
    // The value is dropped, so tests that care about it have to ask the plug-in.
    tresult performEdit(ParamID id, ParamValue) override
    {
        calls.push_back("perform " + std::to_string(id));
        return kResultOk;
    }
    tresult endEdit(ParamID id) override
    {
        calls.push_back("end " + std::to_string(id));
        return kResultOk;
    }
    tresult restartComponent(int32 flags) override
    {
        restarts.push_back(flags);
        return kResultOk;
    }
    std::vector<std::string> calls;
    std::vector<int32> restarts;
};

// A host frame that answers a resize with onSize of its own choosing.
class CAnsweringFrame final : public IPlugFrame
{
public:
    tresult queryInterface(const TUID iid, void** obj) override
    {
        if (IPlugFrame::iid.Equals(iid))
        {
            *obj = static_cast<IPlugFrame*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
    // Calls onSize before returning, so the view receives the host's answer while its own request
    // is still running. The request is recorded before the extra width is added, which keeps what
    // the view asked for apart from what it was given.
    tresult resizeView(IPlugView* view, ViewRect* size) override
    {
        requests.push_back(*size);
        ViewRect answer = *size;
        answer.right += extraWidth;
        return view->onSize(&answer);
    }
    int extraWidth = 0;
    std::vector<ViewRect> requests;
};

// The frame is 320 pixels wide, the width the resize test starts from. The controlId values name
// the parameters that the tests look up with FindParameter, so a renamed control here also needs a
// change there.
const char* const kSkin =
    "<Skin name=\"VL 3.5 Tranquil Blue\" application=\"Velmora3\" scaleFactor=\"100\" chunkVersion=\"75\">\n"
    "<Images><Image index=\"Knob\" name=\"knob.png\" numberOfImages=\"5\" width=\"48\" height=\"48\"/></Images>"
    "<Interfaces><CDialog name=\"Main Dialog\" dataChunk=\"Master\">"
    "<CFrame left=\"0\" top=\"0\" right=\"320\" bottom=\"200\">"
    "<CMultiKnob controlId=\"EAS1\" left=\"16\" top=\"16\" right=\"64\" bottom=\"64\" backgroundImageId=\"Knob\"/>"
    "<COnOffButton controlId=\"UI.FAVB\" left=\"80\" top=\"8\" right=\"150\" bottom=\"28\" text=\"Favourites\"/>"
    "<COnOffButton controlId=\"UI.HIDB\" left=\"160\" top=\"8\" right=\"230\" bottom=\"28\" text=\"Hidden\"/>"
    "<CMultiKnob controlId=\"UI.CTAB\" left=\"80\" top=\"40\" right=\"128\" bottom=\"88\" backgroundImageId=\"Knob\"/>"
    "</CFrame></CDialog></Interfaces></Skin>\n";

// Runs a plug-in instance with a real editor window for each test. The order of the setup matters:
// the X server comes first, then the skin files, then the engine and the plug-in, and last the
// parent window that the editor is embedded in.
class Vst3EditorTest : public enginetest::EngineFixture
{
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        // GoogleTest still calls TearDown after a skip or a failed assertion in here, which is why
        // plugin and display start as null and are tested there.
        if (!server.start())
            GTEST_SKIP() << "Xvfb is not available";
        // The skin is written below this folder, so a missing or empty variable ends the setup.
        const char* user = std::getenv("VELMORA3_USER_DIR");
        ASSERT_TRUE(user && *user);
        fs::create_directories(fs::path(user) / "Skins" / "Editor Test");
        std::ofstream(fs::path(user) / "Skins" / "Editor Test" / "interface.xml") << kSkin;
        skintest::WriteStrip(fs::path(user) / "Skins" / "Editor Test" / "knob.png", 48, 48, 5);
        // Comes after the skin files are written and before the engine starts, so that a skin list
        // built from here on can find them.
        CSkinList::ReleaseInstance();
        StartEngine(48000);
        FUnknown* object = Velmora3Vst3::CreateInstance(nullptr);
        // The plug-in has more than one FUnknown base, so the cast goes through IComponent to
        // choose one. This relies on CreateInstance returning that same base.
        plugin = static_cast<Velmora3Vst3*>(static_cast<IComponent*>(object));
        ASSERT_EQ(plugin->initialize(nullptr), kResultOk);
        plugin->setComponentHandler(&handler);
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 600, 400, 0, 0, 0);
        XMapWindow(display, parent);
        // Waits until the server has handled the requests, so the parent window exists before its
        // id is passed to the editor.
        XSync(display, False);
    }
    void TearDown() override
    {
        if (plugin)
        {
            plugin->terminate();
            // A result of 0 shows that neither the test nor an editor has kept a reference to the
            // plug-in.
            EXPECT_EQ(static_cast<IComponent*>(plugin)->release(), 0u);
        }
        if (display)
        {
            XDestroyWindow(display, parent);
            XCloseDisplay(display);
        }
        CSkinList::ReleaseInstance();
        EngineFixture::TearDown();
    }
    // The returned view carries a reference for the caller, so each test has to release the editor
    // it gets.
    CVelmoraVST3Editor* Create()
    {
        return static_cast<CVelmoraVST3Editor*>(plugin->createView("editor"));
    }
    // The frame has to be set before attaching, because the editor asks it for a resize while it
    // is being attached.
    bool Attach(CVelmoraVST3Editor* editor)
    {
        editor->setFrame(&frame);
        return editor->attached(reinterpret_cast<void*>(parent), kPlatformTypeX11EmbedWindowID) == kResultOk;
    }
    int FrameWidth(CVelmoraVST3Editor* editor)
    {
        // Without a frame the result is -1, which cannot be mistaken for a real width.
        return editor->GetFrame() ? int(editor->GetFrame()->getViewSize().getWidth()) : -1;
    }
    // Searches depth first and returns the first control whose tag equals the parameter's hash, or
    // null. The tag is converted to unsigned because a hash with its top bit set would appear as a
    // negative tag.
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

    testsupport::CVirtualX11Server server;
    Display* display = nullptr;
    Window parent = 0;
    Velmora3Vst3* plugin = nullptr;
    // The handler and the frame ignore reference counts, so they must outlive the plug-in; as
    // members they are destroyed only after TearDown has released it.
    CRecordingHandler handler;
    CAnsweringFrame frame;
};
}  // namespace

TEST_F(Vst3EditorTest, EachCreateViewGivesUpTheEditorMadeBefore)
{
    CVelmoraVST3Editor* first = Create();
    ASSERT_NE(first, nullptr);
    // One reference is the plug-in's and one the caller's. The extra addRef makes three, the
    // second createView takes the plug-in's away, and the two releases below bring the count from
    // 2 to 0.
    EXPECT_EQ(first->GetReferenceCount(), 2u);
    first->addRef();
    CVelmoraVST3Editor* second = Create();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(plugin->GetEditor(), second);
    EXPECT_EQ(first->GetController(), nullptr);
    // Only the host's two references are left on the first: it goes with them.
    first->release();
    EXPECT_EQ(first->release(), 0u);
    // The remaining reference is the one the plug-in holds on its current editor.
    EXPECT_EQ(second->release(), 1u);
}

TEST_F(Vst3EditorTest, HostWidthsAreHeldToTheMonitorAndOurOwnResizeIsNotHandedBack)
{
    CVelmoraVST3Editor* editor = Create();
    ASSERT_NE(editor, nullptr);
    // The host widens whatever we ask for by 80 pixels: that answer is not a new width.
    frame.extraWidth = 80;
    ASSERT_TRUE(Attach(editor));
    // The host answered 320 with 400 during the attach; the frame keeping 320 shows that this
    // answer was not taken as a new size.
    EXPECT_EQ(FrameWidth(editor), 320);
    ASSERT_FALSE(frame.requests.empty());
    EXPECT_EQ(frame.requests.back().right, 320);

    // From here on a resize requested by the view is answered with exactly the size it asked for.
    frame.extraWidth = 0;
    const struct
    {
        int asked, width;
    } cases[] = {{400, 400}, {5000, 640}, {100, 320}, {641, 640}};
    // The accepted widths run from 320 to 640: 400 passes unchanged, 100 is raised, 5000 is
    // lowered, and 641 tests one pixel past the upper end. The view's own rectangle has to agree
    // with the frame.
    for (const auto& c : cases)
    {
        ViewRect r{0, 0, c.asked, 200};
        EXPECT_EQ(editor->onSize(&r), kResultOk);
        EXPECT_EQ(FrameWidth(editor), c.width) << c.asked;
        EXPECT_EQ(editor->GetViewRect().right, c.width) << c.asked;
    }
    EXPECT_EQ(editor->removed(), kResultOk);
    editor->release();
}

TEST_F(Vst3EditorTest, HooksGoByHostIndexHostValuesMoveTheControlsAndLoadsRetitle)
{
    CVelmoraVST3Editor* editor = Create();
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(Attach(editor));
    CMasterChunkInstance* root = plugin->GetSynthInstance()->GetRoot();
    CParameter* macro = root->FindParameter("EAS1");
    CParameter* unassigned = root->FindParameter("ovrs");
    ASSERT_NE(macro, nullptr);
    ASSERT_NE(unassigned, nullptr);
    // The cases below depend on this: the first parameter is reported to the host as index 0,
    // while the second has no index to report.
    ASSERT_EQ(macro->GetHostSlot(), 0);
    ASSERT_EQ(unassigned->GetHostSlot(), -1);

    handler.calls.clear();
    const struct
    {
        const char* name;
        std::function<void()> hook;
        std::vector<std::string> expected;
    } cases[] = {
        {"begin", [&] { editor->NotifyHostBeginEdit(macro); }, {"begin 0"}},
        {"changed", [&] { editor->NotifyHostParameterChanged(macro, 0.25f); }, {"perform 0"}},
        {"end", [&] { editor->NotifyHostEndEdit(macro); }, {"end 0"}},
        {"no slot", [&] {
             // A parameter outside the host's slots has no index the host could understand, so
             // none of the three hooks may reach the handler. The null cases below expect the same
             // silence.
             editor->NotifyHostBeginEdit(unassigned);
             editor->NotifyHostParameterChanged(unassigned, 0.5f);
             editor->NotifyHostEndEdit(unassigned);
         }, {}},
        {"no parameter", [&] {
             editor->NotifyHostBeginEdit(nullptr);
             editor->NotifyHostParameterChanged(nullptr, 0.5f);
             editor->NotifyHostEndEdit(nullptr);
         }, {}},
    };
    for (const auto& c : cases)
    {
        handler.calls.clear();
        c.hook();
        EXPECT_EQ(handler.calls, c.expected) << c.name;
    }
    // The recording handler keeps no value, so the 0.25 given to the hook is checked through the
    // plug-in instead.
    EXPECT_DOUBLE_EQ(plugin->getParamNormalized(0), 0.25);

    // A host value shows on the control bound to the slot's parameter at once.
    VSTGUI::CControl* knob = ControlOf(macro, editor->GetFrame());
    ASSERT_NE(knob, nullptr);
    EXPECT_EQ(plugin->setParamNormalized(0, 0.75), kResultOk);
    EXPECT_NEAR(knob->getValueNormalized(), 0.75f, 1e-3f);

    // After a load from the editor every title is read again.
    handler.restarts.clear();
    root->GetHostParameters()->AssignParameter(unassigned, 5, true);
    editor->NotifyHostPresetLoad();
    ASSERT_EQ(handler.restarts.size(), 1u);
    // The VST3 flags add up to 20: kParamValuesChanged is 4 and kParamTitlesChanged is 16.
    EXPECT_EQ(handler.restarts[0], 20);
    ParameterInfo info{};
    ASSERT_EQ(plugin->getParameterInfo(5, info), kResultOk);
    char name[32] = {};
    root->GetHostParameters()->GetSlot(5)->GetDisplayName(name, 32);
    EXPECT_EQ(String128ToUtf8(info.title), std::string(name));
    // The comparison above would also hold if slot 5 were still empty and both sides showed the
    // placeholder.
    EXPECT_STRNE(name, "(Unassigned)");

    EXPECT_EQ(editor->removed(), kResultOk);
    editor->release();
}

TEST_F(Vst3EditorTest, BrowserStateSurvivesAProjectSaveAndShowsInTheReopenedEditor)
{
    CMasterChunkInstance* root = plugin->GetSynthInstance()->GetRoot();
    const struct
    {
        const char* key;
        const char* text;
    } texts[] = {{"UI.SERT", "warm strings"}, {"UI.PBAF", "Author A"}, {"UI.PBSF", "Ambient"}};
    const struct
    {
        const char* key;
        // The values are all non-zero, because the last check on the reopened editor could not
        // tell a restored 0 from a control that was never set.
        float value;
    } values[] = {{"UI.CTAB", 2.0f}, {"UI.FAVB", 1.0f}, {"UI.HIDB", 1.0f}};
    for (const auto& t : texts)
        ASSERT_TRUE(root->FindParameter(t.key)->SetValueFromText(t.text, false)) << t.key;
    for (const auto& v : values)
        root->FindParameter(v.key)->SetValue(v.value, false, false);
    CVelmoraVST3Editor* editor = Create();
    ASSERT_TRUE(Attach(editor));
    MemoryStream saved;
    // Saves while the editor is still open, so the state is taken with the browser controls alive.
    ASSERT_EQ(plugin->getState(&saved), kResultOk);
    editor->removed();
    editor->release();

    FUnknown* object = Velmora3Vst3::CreateInstance(nullptr);
    // TearDown knows only the fixture's own plug-in, so this second instance is terminated and
    // released at the end of the test.
    auto* fresh = static_cast<Velmora3Vst3*>(static_cast<IComponent*>(object));
    ASSERT_EQ(fresh->initialize(nullptr), kResultOk);
    // A second stream over the same bytes starts reading at the beginning, whereas the first one
    // was left where the writing ended.
    MemoryStream restored(saved.getData().data(), int64(saved.getData().size()));
    ASSERT_EQ(fresh->setState(&restored), kResultOk);
    CMasterChunkInstance* freshRoot = fresh->GetSynthInstance()->GetRoot();
    for (const auto& t : texts)
    {
        char text[256] = {};
        freshRoot->FindParameter(t.key)->GetValueText(text, 255, 0);
        EXPECT_STREQ(text, t.text) << t.key;
    }
    auto* reopened = static_cast<CVelmoraVST3Editor*>(fresh->createView("editor"));
    ASSERT_NE(reopened, nullptr);
    reopened->setFrame(&frame);
    ASSERT_EQ(reopened->attached(reinterpret_cast<void*>(parent), kPlatformTypeX11EmbedWindowID), kResultOk);
    for (const auto& v : values)
    {
        CParameter* p = freshRoot->FindParameter(v.key);
        EXPECT_FLOAT_EQ(p->GetScaledValue(), v.value) << v.key;
        // Checks the control as well as the parameter: the state could be restored correctly and
        // still not reach a newly opened window.
        VSTGUI::CControl* control = ControlOf(p, reopened->GetFrame());
        ASSERT_NE(control, nullptr) << v.key;
        EXPECT_NEAR(control->getValueNormalized(), p->GetNormalizedValue(), 1e-4) << v.key;
        EXPECT_GT(control->getValueNormalized(), 0.0f) << v.key;
    }
    reopened->removed();
    reopened->release();
    fresh->terminate();
    EXPECT_EQ(static_cast<IComponent*>(fresh)->release(), 0u);
}

// Opening the window is no preset load the host should hear of: whatever load came before, the
// host is not asked to re-read the parameters, and the preset counts as the host's own.
TEST_F(Vst3EditorTest, OpeningTheWindowAfterAnyLoadAsksTheHostForNoRestart)
{
    CMidiSynthPlugin* synth = plugin->GetSynthInstance();
    const fs::path file = DataFolder() / "Presets" / "Bass" / "Rubber Saw Bass.vlpr";
    ASSERT_TRUE(fs::exists(file));
    const struct
    {
        const char* name;
        int origin;
    } loads[] = {{"file from the editor", 0}, {"preset by name", 4}, {"host project", 1}};
    for (const auto& load : loads)
    {
        SCOPED_TRACE(load.name);
        ASSERT_EQ(synth->LoadPresetFile(file.string().c_str(), -1, nullptr, load.origin, false), 0);
        // Makes sure the load really left the kind under test behind; otherwise the check after
        // opening would prove nothing for the rows with 0 and 4.
        ASSERT_EQ(synth->GetPreset()->GetLoadKind(), load.origin);
        CVelmoraVST3Editor* editor = Create();
        ASSERT_NE(editor, nullptr);
        // Cleared after the load and just before attaching, so only a restart caused by opening
        // the window can make the check fail.
        handler.restarts.clear();
        ASSERT_TRUE(Attach(editor));
        EXPECT_TRUE(handler.restarts.empty());
        // The kind becomes 1, the same value the "host project" row loads with, whichever kind was
        // there before.
        EXPECT_EQ(synth->GetPreset()->GetLoadKind(), 1);
        EXPECT_EQ(editor->removed(), kResultOk);
        editor->release();
    }
}
