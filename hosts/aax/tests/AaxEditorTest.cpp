// The GUI object over a real X11 window of the test's own on a virtual X server: it opens as a
// child of the host's window, idles on timer wake-ups, reports gestures with the slot's
// identifier, follows the host's parameter updates and reloads its skin in the same container.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>

#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "foundation/Folders.h"
#include "foundation/Platform.h"
#include "gui/framework/BaseControl.h"
#include "gui/framework/ControlGroup.h"
#include "gui/root/Velmora3Editor.h"
#include "gui/root/tests/RootTestSupport.h"
#include "gui/skins/SkinList.h"
#include "gui/skins/tests/SkinTestSupport.h"
#include "hosts/aax/Velmora3AAXEditor.h"
#include "hosts/aax/tests/AaxTestHost.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/HostParameters.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/Parameter.h"
#include "testsupport/VirtualX11Server.h"
#include "hosts/aax/VelmoraContinuousParameter.h"

// Last: its macros would rename words of the headers above.
#include <X11/Xlib.h>
#include "testsupport/X11Pointer.h"

using namespace aaxtest;
namespace fs = std::filesystem;

namespace
{
// Two knobs on the first macro (host slot 0) and one on the second, in a 320 x 200 window.
const char* const kInterface = R"(
<CDialog name="Main Dialog" dataChunk="Master">
  <CFrame left="0" top="0" right="320" bottom="200" backgroundStyle="Back" highlightColor="HighlightColor">
    <CViewContainer left="8" top="48" right="312" bottom="192" backgroundStyle="Panel">
      <CMultiKnob controlId="EAS1" left="16" top="16" right="64" bottom="64" backgroundImageId="Knob"/>
      <CMultiKnob controlId="EAS1" left="80" top="16" right="128" bottom="64" backgroundImageId="Knob"/>
      <CMultiKnob controlId="EAS2" left="144" top="16" right="192" bottom="64" backgroundImageId="Knob"/>
    </CViewContainer>
  </CFrame>
</CDialog>
)";

class AaxEditorTest : public AaxFixture
{
protected:
    void SetUp() override
    {
        AaxFixture::SetUp();
        char user[1024] = {};
        GetFolderPath(user, sizeof(user), kFolderUserFiles);
        const fs::path folder = fs::path(user) / "Skins" / "Aurora";
        skintest::WriteFile(folder / "interface.xml",
                            skintest::InterfaceXml("Aurora", std::string("<Interfaces>") + kInterface +
                                                                 "</Interfaces>" + roottest::kSections));
        skintest::WriteStrip(folder / "knob.png", 48, 48, 5);
        CSkinList::ReleaseInstance();
        const int index = CSkinList::GetInstance()->IndexOfSkin("Aurora");
        ASSERT_GE(index, 0);
        Root()->FindParameter("SSEL")->SetValue(float(index), false, true);
        guiHost.parameters = parameters;
        gui = static_cast<CVelmora3AAXEditor*>(CVelmora3AAXEditor::Create());
        ASSERT_EQ(gui->Initialize(&guiHost), AAX_SUCCESS);
        gui->SetMonitorSize(800, 600);
    }
    void TearDown() override
    {
        if (gui)
        {
            gui->Uninitialize();
            EXPECT_EQ(gui->Release(), 0u);
        }
        gui = nullptr;
        CSkinList::ReleaseInstance();
        AaxFixture::TearDown();
    }
    CMasterChunkInstance* Root() { return parameters->GetSynthInstance()->GetRoot(); }
    CControlGroup* MacroGroup(int k)
    {
        CVelmora3Editor* root = gui->GetEditorRoot();
        CParameter* macro = Root()->GetMacro(k);
        return root ? root->FindControlGroup(macro->GetIndex()) : nullptr;
    }
    // Wake-ups until the condition holds (bounded for a condition that never comes).
    template <class F>
    bool WakeUntil(F condition)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline)
        {
            gui->TimerWakeup();
            if (condition())
                return true;
            ::usleep(2000);
        }
        return false;
    }

    CTestController guiHost;
    CTestContainer container;
    CVelmora3AAXEditor* gui = nullptr;
};

}  // namespace

TEST_F(AaxEditorTest, OpensInTheHostWindowReportsGesturesWithTheSlotIdentifierAndReloadsInPlace)
{
    if (!IsProgramOnPath("Xvfb"))
        GTEST_SKIP() << "Xvfb is not installed";
    std::unique_ptr<testsupport::CVirtualX11Server> server;
    Display* display = nullptr;
    for (int attempt = 0; attempt < 4 && !display; ++attempt)
    {
        server = std::make_unique<testsupport::CVirtualX11Server>();
        if (server->start())
            display = XOpenDisplay(nullptr);
    }
    ASSERT_NE(display, nullptr);
    const Window host = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 640, 480, 0, 0, 0);
    XMapWindow(display, host);
    XSync(display, False);
    container.window = reinterpret_cast<void*>(uintptr_t(host));

    ASSERT_EQ(gui->SetViewContainer(&container), AAX_SUCCESS);
    CVelmora3Editor* root = gui->GetEditorRoot();
    ASSERT_NE(root, nullptr);
    ASSERT_NE(root->GetFrame(), nullptr);
    EXPECT_EQ(gui->GetSdkFrame(), root->GetFrame());
    // A child of the host's window, sized through the container.
    const Window child = Window(uintptr_t(root->GetFrame()->getPlatformFrame()->getPlatformRepresentation()));
    Window rootWindow = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    ASSERT_TRUE(XQueryTree(display, child, &rootWindow, &parent, &children, &count));
    if (children)
        XFree(children);
    EXPECT_EQ(parent, host);
    ASSERT_FALSE(container.sizes.empty());
    EXPECT_EQ(container.sizes.back().horz, 320.0f);
    EXPECT_EQ(container.sizes.back().vert, 200.0f);
    AAX_Point size;
    ASSERT_EQ(gui->GetViewSize(&size), AAX_SUCCESS);
    EXPECT_EQ(size.horz, 320.0f);

    // A drag on the first macro's knob: touch, set and release, all with the slot's identifier.
    ASSERT_TRUE(WakeUntil([&] { return true; }));
    controller.Take();
    testsupport::SendPointerEvent(display, child, ButtonPress, 48, 88, 0);
    testsupport::SendPointerEvent(display, child, MotionNotify, 48, 70, Button1Mask);
    testsupport::SendPointerEvent(display, child, MotionNotify, 48, 50, Button1Mask);
    testsupport::SendPointerEvent(display, child, ButtonRelease, 48, 50, Button1Mask);
    std::vector<SDelegateCall> calls;
    auto has = [&](const char* kind) {
        for (const SDelegateCall& c : calls)
            if (c.kind == kind)
                return true;
        return false;
    };
    ASSERT_TRUE(WakeUntil([&] {
        for (const SDelegateCall& c : controller.Take())
            calls.push_back(c);
        return has("touch") && has("set") && calls.back().kind == "release";
    }));
    EXPECT_EQ(calls.front().kind, "touch");
    for (const SDelegateCall& c : calls)
        EXPECT_EQ(c.id, "HPhp1") << c.kind;
    EXPECT_GT(parameters->GetSlotParameter(0)->GetNormalizedValue(), 0.0);

    // The host's update moves only the knob that shows another value.
    CControlGroup* group = MacroGroup(0);
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(group->GetCount(), 2);
    auto* first = dynamic_cast<CBaseControl*>(group->GetControl(0));
    auto* second = dynamic_cast<CBaseControl*>(group->GetControl(1));
    ASSERT_TRUE(first && second);
    ASSERT_EQ(parameters->UpdateParameterNormalizedValue("HPhp1", 0.25, AAX_eUpdateSource_Parameter), AAX_SUCCESS);
    CParameter* macro = Root()->GetMacro(0);
    const float shown = macro->NormalizedToScaled(0.25f);
    first->setValue(shown);
    second->setValue(macro->NormalizedToScaled(0.9f));
    CControlGroup* otherGroup = MacroGroup(1);
    ASSERT_TRUE(otherGroup && otherGroup->GetCount() == 1);
    auto* third = dynamic_cast<CBaseControl*>(otherGroup->GetControl(0));
    ASSERT_NE(third, nullptr);
    const float other = third->getValue();
    EXPECT_EQ(gui->ParameterUpdated("HPhp1"), AAX_SUCCESS);
    EXPECT_FLOAT_EQ(first->getValue(), shown);
    EXPECT_FLOAT_EQ(second->getValue(), shown);
    // The knob of another slot's target stays where it was.
    EXPECT_EQ(third->getValue(), other);
    // Names the host does not know, or no name, change nothing: the macro's own identifier is
    // not one of the host's.
    second->setValue(macro->NormalizedToScaled(0.9f));
    EXPECT_EQ(gui->ParameterUpdated("EAS1"), AAX_SUCCESS);
    EXPECT_FLOAT_EQ(second->getValue(), macro->NormalizedToScaled(0.9f));
    EXPECT_EQ(gui->ParameterUpdated(nullptr), AAX_SUCCESS);
    EXPECT_EQ(gui->ParameterUpdated("MasterBypassID"), AAX_SUCCESS);

    // A skin reload closes the window and opens it again in the same container, on the same root.
    const size_t sizesBefore = container.sizes.size();
    root->ReloadSkin();
    ASSERT_TRUE(WakeUntil([&] { return root->GetFrame() != nullptr; }));
    EXPECT_EQ(gui->GetEditorRoot(), root);
    EXPECT_EQ(gui->GetBindCount(), 1);
    EXPECT_GT(container.sizes.size(), sizesBefore);
    const Window reopened = Window(uintptr_t(root->GetFrame()->getPlatformFrame()->getPlatformRepresentation()));
    ASSERT_TRUE(XQueryTree(display, reopened, &rootWindow, &parent, &children, &count));
    if (children)
        XFree(children);
    EXPECT_EQ(parent, host);
    EXPECT_EQ(EditorOf(Root()), static_cast<CBaseEditor*>(root));
    // Closing and opening the container again binds nothing new either.
    ASSERT_EQ(gui->SetViewContainer(nullptr), AAX_SUCCESS);
    EXPECT_EQ(root->GetFrame(), nullptr);
    EXPECT_EQ(gui->GetSdkFrame(), nullptr);
    ASSERT_EQ(gui->SetViewContainer(&container), AAX_SUCCESS);
    EXPECT_NE(root->GetFrame(), nullptr);
    EXPECT_EQ(gui->GetBindCount(), 1);
    ASSERT_EQ(gui->SetViewContainer(nullptr), AAX_SUCCESS);
    XDestroyWindow(display, host);
    XCloseDisplay(display);
}

TEST_F(AaxEditorTest, HooksWithoutAnEffectOrAMappedParameterDoNothing)
{
    gui->SetPlatformType(VSTGUI::PlatformType::kOffscreen, 1.0);
    container.window = nullptr;
    ASSERT_EQ(gui->SetViewContainer(&container), AAX_SUCCESS);
    CVelmora3Editor* root = gui->GetEditorRoot();
    ASSERT_NE(root, nullptr);
    controller.Take();
    // A parameter that no slot maps, and a null one: the host hears nothing.
    CParameter* unmapped = Root()->GetMacro(7);
    ASSERT_NE(unmapped, nullptr);
    unmapped->SetHostSlot(-1);
    root->NotifyHostBeginEdit(unmapped);
    root->NotifyHostParameterChanged(unmapped, 0.5f);
    root->NotifyHostEndEdit(unmapped);
    root->NotifyHostBeginEdit(nullptr);
    EXPECT_TRUE(controller.Take().empty());
    // The mapped one: its slot's identifier, not the parameter's own.
    CParameter* mapped = Root()->GetMacro(0);
    ASSERT_EQ(mapped->GetHostSlot(), 0);
    root->NotifyHostBeginEdit(mapped);
    root->NotifyHostEndEdit(mapped);
    const std::vector<SDelegateCall> calls = controller.Take();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, "touch");
    EXPECT_EQ(calls[0].id, "HPhp1");
    EXPECT_EQ(calls[1].kind, "release");
    ASSERT_EQ(gui->SetViewContainer(nullptr), AAX_SUCCESS);

    // A GUI without an effect-parameters object never binds.
    CTestController empty;
    auto* lone = static_cast<CVelmora3AAXEditor*>(CVelmora3AAXEditor::Create());
    lone->SetPlatformType(VSTGUI::PlatformType::kOffscreen, 1.0);
    ASSERT_EQ(lone->Initialize(&empty), AAX_SUCCESS);
    EXPECT_FALSE(lone->open(nullptr));
    EXPECT_EQ(lone->GetEditorRoot(), nullptr);
    EXPECT_EQ(lone->TimerWakeup(), AAX_SUCCESS);
    EXPECT_EQ(lone->ParameterUpdated("HPhp1"), AAX_SUCCESS);
    lone->Uninitialize();
    EXPECT_EQ(lone->Release(), 0u);
}
