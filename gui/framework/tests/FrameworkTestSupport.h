// What the framework's tests share: an offscreen frame, counting and knob controls, a container
// member double, a root editor that records its host calls, and a synth instance with every
// sound module and a root editor bound to it.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/MidiSynthPlugin.h"
#include "gui/framework/BaseControl.h"
#include "gui/framework/BaseEditor.h"
#include "gui/framework/ControlGroup.h"
#include "gui/framework/MasterEditor.h"
#include "modules/SoundModules.h"
#include "platform/vstgui/CFrame.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/tests/MetadataRelease.h"

namespace framework_test
{
using namespace VSTGUI;

struct SOffscreenFrame
{
    // EXPECT is used because a constructor can't contain ASSERT; if opening fails, the test goes
    // on with the failure recorded.
    explicit SOffscreenFrame(CRect size = CRect(0, 0, 200, 100), double scale = 1.0)
    {
        frame = new CFrame(size, nullptr);
        IPlatformFrameConfig config;
        config.scaleFactor = scale;
        EXPECT_TRUE(frame->open(nullptr, PlatformType::kOffscreen, &config));
        // The cast is valid only because the frame was opened with kOffscreen just above. The
        // pointer is borrowed from the frame and must not be used once that is closed.
        platform = static_cast<COffscreenPlatformFrame*>(frame->getPlatformFrame());
    }
    ~SOffscreenFrame()
    {
        // A test that closes the frame itself must set the pointer to null, or it would be closed
        // a second time here.
        if (frame)
            frame->close();
    }
    CFrame* frame;
    COffscreenPlatformFrame* platform;
};

// A control without a parameter that counts what reaches it.
class CCountingControl : public CBaseControl
{
public:
    CCountingControl(CBaseEditor* editor = nullptr, const char* name = nullptr)
        : CBaseControl(CRect(0, 0, 10, 10), editor, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, name,
                       false, 0)
    {
    }
    // Counts calls, not changes: setting the same value twice adds two. The counter goes up before
    // the base runs, as in the other counting overrides.
    void setValue(float v) override
    {
        ++setCount;
        CBaseControl::setValue(v);
    }
    void SetText(const char* t) override
    {
        ++textCount;
        CBaseControl::SetText(t);
    }
    // Returns null for empty text. The string is what a test puts into currentText; SetText only
    // counts and passes the text to the base, without storing it here.
    const char* GetText() const override { return currentText.empty() ? nullptr : currentText.c_str(); }
    void invalid() override
    {
        ++invalidCount;
        CBaseControl::invalid();
    }
    void Refresh() override
    {
        ++refreshCount;
        CBaseControl::Refresh();
    }
    // Counts the call and returns false without asking the base, so the control reports no update
    // whatever its state.
    bool UpdateOnIdle() override
    {
        ++idleCount;
        return false;
    }
    void OnGroupRemoved(int32_t tag) override
    {
        // With logName "a" and tag 5 the entry is "a:5". Controls and containers can share one
        // vector, which then shows the order in which they were told.
        if (log)
            log->push_back(logName + ":" + std::to_string(tag));
        // Calls back into the group from inside its own notice, to prove that it can bear this.
        // The count must be 0 by then, so a group still holding other members while it notifies
        // would fail here.
        if (groupOnRemoval)
        {
            groupOnRemoval->RemoveControl(this);
            EXPECT_EQ(groupOnRemoval->GetCount(), 0);
        }
        CBaseControl::OnGroupRemoved(tag);
    }
    bool HasCallbacks() const { return m_clickCallback || m_changedCallback; }

    int setCount = 0, textCount = 0, invalidCount = 0, refreshCount = 0, idleCount = 0;
    std::string currentText;
    std::vector<std::string>* log = nullptr;
    std::string logName;
    CControlGroup* groupOnRemoval = nullptr;
};

// A control container member standing in for the container bases.
class CTestContainer : public IControlContainer
{
public:
    // The view is borrowed: nothing in this class releases it, so it has to outlive the container.
    explicit CTestContainer(CView* view) : m_view(view) {}
    CView* GetControlView() override { return m_view; }
    void SetTag(int32_t t) override { tag = t; }
    float GetValue() override { return value; }
    void SetValue(float v) override { value = v; }
    // A null text is stored as an empty string, because building a std::string from null is
    // undefined.
    void SetText(const char* t) override { text = t ? t : ""; }
    const char* GetText() override { return text.c_str(); }
    void SetValueLabel(const char* t) override { label = t ? t : ""; }
    void OnControlGroupDeleted(int32_t t) override
    {
        if (log)
            log->push_back("container:" + std::to_string(t));
    }

    int32_t tag = 0;
    // Starts at -1, so that even a value of 0 passed to SetValue shows as a change.
    float value = -1.0f;
    std::string text, label;
    std::vector<std::string>* log = nullptr;

private:
    CView* m_view;
};

// A knob bound to one parameter: press, vertical drag, release, as one edit gesture.
class CTestKnob : public CBaseControl
{
public:
    // A null node gives a knob without an editor; otherwise the editor is looked up from the node.
    CTestKnob(const CRect& r, CParameter* parameter, CChunkInstance* node)
        : CBaseControl(r, node ? EditorOf(node) : nullptr, nullptr, parameter, nullptr, node, nullptr, nullptr,
                       nullptr, false, 0)
    {
    }
    CMouseEventResult onMouseDown(CPoint& where, const CButtonState& buttons) override
    {
        if (!buttons.isLeftButton())
            return kMouseEventNotHandled;
        // The drag is measured from this point and value, not from the previous move, so rounding
        // and clamping don't add up along the way.
        m_startY = where.y;
        m_startValue = getValue();
        beginEdit();
        return kMouseEventHandled;
    }
    CMouseEventResult onMouseMoved(CPoint& where, const CButtonState& buttons) override
    {
        // Moves count only between beginEdit and endEdit and with the left button held, so a move
        // without a press changes nothing.
        if (!isEditing() || !buttons.isLeftButton())
            return kMouseEventNotHandled;
        // 100 pixels are worth 1.0, and y grows downwards, so dragging up raises the value. From
        // 0.25 at y 80, a move to y 30 gives 0.25 + 50 / 100 = 0.75. The next line holds the
        // result within the control's range.
        float v = m_startValue + (m_startY - where.y) / 100.0f;
        v = std::max(getMin(), std::min(getMax(), v));
        // The value is set before the notification, so whoever is notified finds the new one.
        setValue(v);
        NotifyValueChanged();
        return kMouseEventHandled;
    }
    CMouseEventResult onMouseUp(CPoint&, const CButtonState&) override
    {
        endEdit();
        return kMouseEventHandled;
    }

private:
    float m_startY = 0.0f;
    float m_startValue = 0.0f;
};

// A root editor whose host hooks record what they are told.
class CRecordingEditor : public CMasterEditor
{
public:
    using CMasterEditor::CMasterEditor;
    void NotifyHostParameterChanged(CParameter* p, float value) override
    {
        // std::to_string writes six decimals, so a value of 0.5 is recorded as "0.500000" and
        // expected strings must be spelled that way.
        calls.push_back("change " + std::string(p->GetId()) + " " + std::to_string(value));
    }
    void NotifyHostBeginEdit(CParameter* p) override { calls.push_back("begin " + std::string(p->GetId())); }
    void NotifyHostEndEdit(CParameter* p) override { calls.push_back("end " + std::string(p->GetId())); }
    void SendViewMessage(const char* message) override { messages.push_back(message); }
    // The waveform dialogs: which opened for which parameter; a second browser call for the same
    // chooser closes it.
    void ShowWaveformBrowserDialog(CParameter* p, VSTGUI::CControl* chooser) override
    {
        calls.push_back("browser " + std::string(p ? p->GetId() : ""));
        // With chooser A open, a call for A sets null, while a call for B replaces A without a
        // close in between.
        browserChooser = browserChooser == chooser ? nullptr : chooser;
    }
    void ShowWaveformEditorDialog(CParameter* p) override
    {
        calls.push_back("waveform editor " + std::string(p ? p->GetId() : ""));
    }
    void ShowSampleEditorDialog(CParameter* p) override
    {
        calls.push_back("sample editor " + std::string(p ? p->GetId() : ""));
    }
    VSTGUI::CControl* GetWaveformBrowserChooser() const override { return browserChooser; }
    void CloseDialog(VSTGUI::CViewContainer*) override { ++closedDialogs; }
    // The matrix-entry hooks: which one ran, for which entry.
    void OnModMatrixTargetChanged(int entry) override
    {
        // Recorded before the base runs, here and in the hooks below, so if the base triggers
        // another hook, that one appears after its cause.
        Hook("target", entry);
        CMasterEditor::OnModMatrixTargetChanged(entry);
    }
    void OnModMatrixSourceChanged(int entry, int source) override
    {
        // The source number comes before the entry: source 5 on entry 2 is recorded as "source 5
        // 2".
        Hook("source " + std::to_string(source), entry);
        CMasterEditor::OnModMatrixSourceChanged(entry, source);
    }
    void OnModMatrixViaChanged(int entry) override
    {
        Hook("via", entry);
        CMasterEditor::OnModMatrixViaChanged(entry);
    }
    void OnModMatrixTypeChanged(int entry) override
    {
        Hook("type", entry);
        CMasterEditor::OnModMatrixTypeChanged(entry);
    }
    void OnModMatrixAmountChanged(int entry) override
    {
        Hook("amount", entry);
        CMasterEditor::OnModMatrixAmountChanged(entry);
    }
    void OnModMatrixCurveChanged(int entry) override
    {
        Hook("curve", entry);
        CMasterEditor::OnModMatrixCurveChanged(entry);
    }
    void ShowSourceModulationsDialog(CBaseControl* control) override { sourceDialogOpeners.push_back(control); }
    void Hook(const std::string& what, int entry) { hooks.push_back(what + " " + std::to_string(entry)); }
    std::vector<CBaseControl*> sourceDialogOpeners;
    std::vector<std::string> hooks;
    VSTGUI::CControl* browserChooser = nullptr;
    int closedDialogs = 0;
    std::vector<std::string> calls;
    std::vector<std::string> messages;
};

// A synth instance with every sound module, and a recording root editor on its tree.
struct SSynthFixture
{
    SSynthFixture()
    {
        // The modules are registered before the synth is built, and the synth must exist before
        // the editor, which is constructed on it.
        RegisterSoundModules();
        synth = std::make_unique<CMidiSynthPlugin>(nullptr, 44100, 0);
        editor = std::make_unique<CRecordingEditor>(synth.get());
        editor->RegisterTreeCallbacks();
        // The editor shows: the render publishes what its controls read.
        synth->SetEditorOpen(true);
    }
    ~SSynthFixture()
    {
        // The editor goes first, because it was given a plain pointer to the synth.
        editor.reset();
        synth.reset();
    }
    CMasterChunkInstance* Root() const { return synth->GetRoot(); }

    // Declared first, so it is set up before the constructor's body runs and is destroyed after
    // the synth and the editor.
    testfolders::SInstalledMetadata metadata;
    std::unique_ptr<CMidiSynthPlugin> synth;
    std::unique_ptr<CRecordingEditor> editor;
};

// Walks the editor tree beside the preset tree; empty when they agree, else where they differ.
inline std::string CompareEditorTree(CChunkInstance* node, CBaseEditor* editor, const std::string& path = "")
{
    const std::string here = path + "/" + (node ? node->GetKey() : "?");
    if (!node || !editor)
        return here + ": missing node or editor";
    // The link is checked from both ends, here and below, since either pointer could be stale
    // while the other is right.
    if (node->GetEditor() != editor)
        return here + ": the node is bound to another editor";
    if (editor->GetChunkInstance() != node)
        return here + ": the editor serves another node";
    int children = 0;
    for (int i = 0; i < node->GetChildCount(); ++i)
    {
        CChunkInstance* child = node->GetChild(i);
        // Empty slots and children whose parent is another node have no editor here. Editors are
        // therefore matched by the separate counter, not by i: if the second of three children is
        // skipped, the third is compared with child editor 1.
        if (!child || static_cast<CChunkInstance*>(child->GetParent()) != node)
            continue;
        // Checked before the editor is fetched, so the index stays in range.
        if (children >= editor->GetChildEditorCount())
            return here + ": too few child editors";
        std::string d = CompareEditorTree(child, editor->GetChildEditor(children), here);
        if (!d.empty())
            return d;
        ++children;
    }
    // Too few editors were caught inside the loop, so a difference here means that editors are
    // left over without a child.
    if (children != editor->GetChildEditorCount())
        return here + ": " + std::to_string(editor->GetChildEditorCount()) + " child editors for " +
               std::to_string(children) + " children";
    return {};
}
}  // namespace framework_test
