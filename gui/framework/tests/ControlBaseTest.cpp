// The control base over a real preset tree: range, default and value taken from each kind of
// parameter, the array form's selection and list editing with its control groups, rebinding,
// notes of the control's layer, clicks, resource keys and popup placement beside the control.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gui/framework/tests/FrameworkTestSupport.h"
#include "presettree/ContainerChunkInstance.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterKinds.h"
#include "presettree/ParameterValueList.h"

using namespace framework_test;

namespace
{
// The first unlocked parameter of the given type that its own node owns, below the node.
CParameter* FindOwnParameter(CChunkInstance* node, int type, CParameter* besides = nullptr)
{
    // The node's own parameters come before those of its children, so the result is the first
    // match of a depth-first walk.
    for (int i = 0; i < node->GetParameterCount(); ++i)
    {
        CParameter* p = node->GetParameter(i);
        // The owner check drops a parameter the node lists but another node owns. The editor check
        // matters to GroupCount, which finds groups through the owner's editor and would report 0
        // without one.
        if (p && p != besides && p->GetType() == type && !p->IsLocked() && p->GetDefinition() &&
            p->GetOwner() == node && node->GetEditor())
            return p;
    }
    for (int i = 0; i < node->GetChildCount(); ++i)
        if (CChunkInstance* child = node->GetChild(i); child && child->GetParent() == node)
            if (CParameter* p = FindOwnParameter(child, type, besides))
                return p;
    return nullptr;
}

// Finds the group by the same tag a bound control carries. A result of 0 covers three cases: no
// editor, no group for the tag, or a group without members.
int GroupCount(CParameter* p)
{
    CBaseEditor* editor = EditorOf(p->GetOwner());
    CControlGroup* group = editor ? editor->FindControlGroupByTag(ControlTagOf(p)) : nullptr;
    return group ? group->GetCount() : 0;
}

class CRedrawCounter : public CBaseControl
{
public:
    using CBaseControl::CBaseControl;
    void invalid() override
    {
        ++redraws;
        CBaseControl::invalid();
    }
    int redraws = 0;
};
}  // namespace

TEST(ControlBase, RangeDefaultAndValueFollowTheParametersKind)
{
    SSynthFixture f;
    CParameter* continuous = FindOwnParameter(f.Root(), PT_CONTINUOUS);
    CParameter* list = FindOwnParameter(f.Root(), PT_DISCRETE);
    CParameter* integer = FindOwnParameter(f.Root(), PT_INTEGER);
    ASSERT_NE(continuous, nullptr);
    ASSERT_NE(list, nullptr);

    continuous->SetValue(0.5f, false, true);
    CTestKnob knob(CRect(0, 0, 10, 10), continuous, continuous->GetOwner());
    knob.Init();
    EXPECT_FLOAT_EQ(knob.getValue(), 0.5f);
    EXPECT_FLOAT_EQ(knob.getMax(), 1.0f);
    EXPECT_FLOAT_EQ(knob.getMin(), 0.0f);
    // One wheel step is 1/127 of the 0 to 1 range, about 0.00787, so 127 steps cross it.
    EXPECT_NEAR(knob.getWheelInc(), 1.0f / 127.0f, 1e-7f);
    EXPECT_FLOAT_EQ(knob.getDefaultValue(), continuous->GetDefaultScaledValue());
    EXPECT_EQ(knob.getTag(), ControlTagOf(continuous));
    EXPECT_EQ(GroupCount(continuous), 1);

    CTestKnob dropdown(CRect(0, 0, 10, 10), list, list->GetOwner());
    dropdown.Init();
    ASSERT_NE(dropdown.GetValueList(), nullptr);
    // Values are item indices here: a list of 5 items would give a maximum of 4, and a wheel step
    // of 1 moves by one item.
    EXPECT_FLOAT_EQ(dropdown.getMax(), float(dropdown.GetValueList()->GetItemCount() - 1));
    EXPECT_FLOAT_EQ(dropdown.getWheelInc(), 1.0f);
    EXPECT_FLOAT_EQ(dropdown.getValue(), float(list->GetSelectedIndex()));

    // The tree may hold no integer parameter of its own.
    if (integer)
    {
        CTestKnob number(CRect(0, 0, 10, 10), integer, integer->GetOwner());
        number.Init();
        if (!number.GetValueList())
        {
            // 16777215 is 2^24 - 1, and a float holds whole numbers up to 2^24 exactly, so values
            // in this range lose nothing as floats.
            EXPECT_FLOAT_EQ(number.getMax(), 16777215.0f);
        }
        EXPECT_FLOAT_EQ(number.getValue(), float(integer->GetIntValue()));
        number.Detach();
    }

    // Without a parameter: 0 of 127, no tag, no group.
    CCountingControl bare(f.editor.get());
    bare.Init();
    EXPECT_FLOAT_EQ(bare.getValue(), 0.0f);
    EXPECT_FLOAT_EQ(bare.getMax(), 127.0f);
    EXPECT_EQ(bare.getTag(), -1);

    // Leaving: every group lets the control go.
    knob.Detach();
    EXPECT_EQ(GroupCount(continuous), 0);
    EXPECT_FALSE(knob.IsBound());
    knob.Detach();  // twice is harmless
    dropdown.Detach();
}

TEST(ControlBase, ArrayFormSelectsByTagAndEditsItsList)
{
    SSynthFixture f;
    CParameter* a = FindOwnParameter(f.Root(), PT_CONTINUOUS);
    ASSERT_NE(a, nullptr);
    CParameter* b = FindOwnParameter(f.Root(), PT_CONTINUOUS, a);
    CParameter* c = FindOwnParameter(f.Root(), PT_DISCRETE);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(c, nullptr);
    a->SetValue(0.25f, false, true);
    b->SetValue(0.75f, false, true);

    // The empty entry in the middle keeps its place: b is found at index 2, not 1, and index 1
    // answers with tag -1.
    CParameter* parameters[3] = {a, nullptr, b};
    CRedrawCounter control(CRect(0, 0, 10, 10), f.editor.get(), nullptr, parameters, 3, nullptr, a->GetOwner(),
                           nullptr, nullptr, nullptr, false, 0);
    EXPECT_EQ(control.GetCurrentIndex(), -1);
    EXPECT_EQ(control.GetTagAt(1), -1);
    control.Init();
    EXPECT_EQ(GroupCount(a), 1);
    EXPECT_EQ(GroupCount(b), 1);

    control.SelectParameterByTag(ControlTagOf(b));
    EXPECT_EQ(control.GetCurrentIndex(), 2);
    EXPECT_EQ(control.GetParameter(), b);
    EXPECT_NEAR(control.getValue(), 0.75f, 1e-4f);
    control.SelectParameter(0);
    EXPECT_NEAR(control.getValue(), 0.25f, 1e-4f);
    // A value set while a parameter is selected is that parameter's cached value.
    control.setValue(0.5f);
    // Going to b and back makes the control reload a's value; 0.5 instead of the earlier 0.25
    // shows that setValue updated the stored copy.
    control.SelectParameter(2);
    control.SelectParameter(0);
    EXPECT_FLOAT_EQ(control.getValue(), 0.5f);
    // A tag no parameter has: the control takes the tag and selects nothing.
    control.SelectParameterByTag(12345);
    EXPECT_EQ(control.getTag(), 12345);
    EXPECT_EQ(control.GetCurrentIndex(), -1);
    EXPECT_EQ(control.FindParameterIndexByTag(ControlTagOf(b)), 2);
    EXPECT_EQ(control.FindParameterIndexByTag(12345), -1);

    // Adding selects the new entry, loads its value and joins its group; removing leaves it.
    EXPECT_EQ(control.AddParameter(c), 4);
    // AddParameter returned the new count, 4, while the entry itself sits at index 3: the list is
    // now a, null, b, c.
    EXPECT_EQ(control.GetCurrentIndex(), 3);
    EXPECT_EQ(control.GetParameter(), c);
    EXPECT_FLOAT_EQ(control.getValue(), float(c->GetSelectedIndex()));
    EXPECT_EQ(GroupCount(c), 1);
    // The new count comes back again. The null entry stays, so null, b, c remain and b and c move
    // down to 1 and 2.
    EXPECT_EQ(control.RemoveParameter(a), 3);
    EXPECT_EQ(GroupCount(a), 0);
    EXPECT_EQ(control.FindParameterIndex(b), 1);
    EXPECT_EQ(control.FindParameterIndex(c), 2);
    CParameter* two[2] = {a, a};
    EXPECT_EQ(control.InsertParameters(two, 2, 0), 5);
    EXPECT_EQ(control.GetParameterAt(0), a);
    EXPECT_EQ(control.GetParameterAt(4), c);
    // The second argument is the last index, not a count: of a, a, null, b, c the entries 0 and 1
    // go and 5 - 2 = 3 are left. The group of a is empty although a was listed twice.
    EXPECT_EQ(control.RemoveParameters(0, 1), 3);
    EXPECT_EQ(GroupCount(a), 0);
    EXPECT_EQ(control.RemoveParameterAt(2), 2);
    EXPECT_EQ(GroupCount(c), 0);
    EXPECT_EQ(control.GetParameterAt(1), b);

    // The same value again draws nothing.
    control.SelectParameter(1);
    const int redraws = control.redraws;
    control.setValue(control.getValue());
    EXPECT_EQ(control.redraws, redraws);
    control.Detach();
    EXPECT_EQ(GroupCount(b), 0);
}

TEST(ControlBase, RebindingFollowsTheParameterAtTheSameIndexOfTheNewNode)
{
    SSynthFixture f;
    CChunkInstance* first = f.Root()->GetLayerNode(0);
    CCollectionChunkInstance* layers = f.Root()->GetLayers();
    CChunkInstance* second = layers->GetChildCount() > 1 ? layers->GetChild(1) : layers->AddNewItem(CT_LAYER, -1, true, true);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    CParameter* p = nullptr;
    // Unlike FindOwnParameter, this looks at the layer's own list alone, because the index found
    // here is used again in the second layer's list.
    for (int i = 0; i < first->GetParameterCount() && !p; ++i)
        if (first->GetParameter(i) && first->GetParameter(i)->GetType() == PT_CONTINUOUS)
            p = first->GetParameter(i);
    ASSERT_NE(p, nullptr);
    CParameter* q = second->GetParameter(p->GetIndex());
    ASSERT_NE(q, nullptr);
    q->SetValue(0.125f, false, true);

    CTestKnob knob(CRect(0, 0, 10, 10), p, first);
    knob.Init();
    knob.SetChunkInstance(first);  // the current node: nothing changes
    EXPECT_EQ(knob.GetParameter(), p);
    knob.SetChunkInstance(second);
    EXPECT_EQ(knob.GetParameter(), q);
    EXPECT_EQ(knob.getTag(), ControlTagOf(q));
    EXPECT_NEAR(knob.getValue(), 0.125f, 1e-4f);
    // The knob must leave the old group as well as join the new one; as a member of both it would
    // still receive values mirrored for p.
    EXPECT_EQ(GroupCount(p), 0);
    EXPECT_EQ(GroupCount(q), 1);
    // A null node unbinds the knob and takes it out of q's group, so no Detach follows.
    knob.SetChunkInstance(nullptr);
    EXPECT_FALSE(knob.IsBound());
    EXPECT_EQ(GroupCount(q), 0);
    EXPECT_EQ(knob.GetChunkInstance(), nullptr);
}

TEST(ControlBase, NotesOfItsLayerOnly)
{
    SSynthFixture f;
    CChunkInstance* layer = f.Root()->GetLayerNode(0);
    // keys and deaf differ in one argument, the flag before the last, which decides whether a
    // control takes notes at all.
    CBaseControl keys(CRect(0, 0, 10, 10), EditorOf(layer), nullptr, nullptr, nullptr, layer, nullptr, nullptr,
                      nullptr, true, 0);
    CBaseControl deaf(CRect(0, 0, 10, 10), EditorOf(layer), nullptr, nullptr, nullptr, layer, nullptr, nullptr,
                      nullptr, false, 0);
    EXPECT_TRUE(keys.ListensToLayer(keys.GetLayerIndex()));
    EXPECT_FALSE(keys.ListensToLayer(keys.GetLayerIndex() + 1));
    EXPECT_FALSE(deaf.ListensToLayer(deaf.GetLayerIndex()));
    const int layerIndex = keys.GetLayerIndex();
    struct SStep
    {
        int type, key, velocity, layer, step;
        bool handled;
        int note, lastVelocity, lastStep;
    };
    // The rows run in order on one control, so each starts from the state the previous one left.
    // Types 9 and 8 are note on and note off. After the first row the state stays 60, 100, 3
    // through three refused events. The off of key 60 on the same layer then sets note and
    // velocity to -1 and records its own step, 7.
    const SStep steps[] = {
        {9, 60, 100, layerIndex, 3, true, 60, 100, 3},
        {9, 62, 90, layerIndex + 1, 4, false, 60, 100, 3},  // another layer
        {8, 64, 0, layerIndex, 5, false, 60, 100, 3},       // off of another key
        {11, 1, 64, layerIndex, 6, false, 60, 100, 3},      // a controller
        {8, 60, 0, layerIndex, 7, true, -1, -1, 7},
    };
    for (const SStep& s : steps)
    {
        EXPECT_EQ(keys.OnMidiEvent(s.type, 0, s.key, s.velocity, s.layer, 0, s.step, 0.0), s.handled) << s.type;
        EXPECT_EQ(keys.GetLastNote(), s.note);
        EXPECT_EQ(keys.GetLastVelocity(), s.lastVelocity);
        EXPECT_EQ(keys.GetLastStep(), s.lastStep);
    }
    EXPECT_FALSE(deaf.OnMidiEvent(9, 0, 60, 100, layerIndex, 0, 0, 0.0));
    keys.Detach();
    deaf.Detach();
}

TEST(ControlBase, ClicksReachTheListenerAndTheCallback)
{
    SSynthFixture f;
    struct SClickEditor : CBaseEditor
    {
        SClickEditor() : CBaseEditor(nullptr, nullptr) {}
        int32_t controlModifierClicked(CControl*, CButtonState buttons) override
        {
            modifiers.push_back(int(buttons.getButtonState()));
            return 0;
        }
        std::vector<int> modifiers;
    } editor;
    CBaseControl button(CRect(0, 0, 10, 10), &editor, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                        false, 0);
    std::vector<SControlEvent> events;
    // The lambda captures nothing, so the vector reaches it as the context pointer. Each event is
    // copied, which keeps the record usable after the callback returns.
    button.SetClickCallback(&events, [](void* context, SControlEvent* event) {
        static_cast<std::vector<SControlEvent>*>(context)->push_back(*event);
        return true;
    });
    int data = 7;
    button.NotifyClick(kLButton, &data);
    button.NotifyClick(kRButton, nullptr, CPoint(3, 4));
    ASSERT_EQ(editor.modifiers, (std::vector<int> {kLButton, kRButton}));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, SControlEvent::kClick);
    EXPECT_EQ(events[0].control, &button);
    EXPECT_EQ(events[0].context, &events);
    EXPECT_EQ(events[0].data, &data);
    EXPECT_EQ(events[0].buttons, kLButton);
    EXPECT_FLOAT_EQ(events[1].where[0], 3.0f);
    EXPECT_FLOAT_EQ(events[1].where[1], 4.0f);
    // Without a parameter a value change reaches only the callback.
    bool changed = false;
    // The flag becomes true for a value change alone; an event of another kind would leave it
    // false.
    button.SetValueChangedCallback(&changed, [](void* context, SControlEvent* event) {
        *static_cast<bool*>(context) = event->kind == SControlEvent::kValueChanged;
        return true;
    });
    EXPECT_TRUE(button.NotifyValueChanged());
    EXPECT_TRUE(changed);
}

TEST(ControlBase, ResourceKeyComesFromTheParameterOrAHashTitle)
{
    SSynthFixture f;
    CParameter* p = FindOwnParameter(f.Root(), PT_CONTINUOUS);
    ASSERT_NE(p, nullptr);
    CTestKnob knob(CRect(0, 0, 10, 10), p, p->GetOwner());
    char key[128] = {};
    ASSERT_TRUE(knob.GetResourceKey(key, 127));
    const std::string expected = std::string(".") + p->GetId();
    // Something must stand before the dot. The check also guards the next line, where a shorter
    // key would make the subtraction wrap around and substr throw.
    ASSERT_GT(std::strlen(key), expected.size());
    EXPECT_EQ(std::string(key).substr(std::strlen(key) - expected.size()), expected);

    CBaseControl titled(CRect(0, 0, 10, 10), nullptr, nullptr, nullptr, nullptr, nullptr, "#DialogCloseButton", nullptr,
                        nullptr, false, 0);
    ASSERT_TRUE(titled.GetResourceKey(key, 127));
    // The # marks the rest of the title as the key and is itself left out.
    EXPECT_STREQ(key, "DialogCloseButton");
    CBaseControl plain(CRect(0, 0, 10, 10), nullptr, nullptr, nullptr, nullptr, nullptr, "Plain", nullptr, nullptr, false,
                       0);
    EXPECT_FALSE(plain.GetResourceKey(key, 127));
    knob.Detach();
}

TEST(ControlBase, PopupsStandBesideTheControlInsideTheFrame)
{
    SOffscreenFrame frame(CRect(0, 0, 300, 200));
    // The frame takes over the reference made by new, so the test does not release the control.
    auto* control = new CCountingControl();
    control->setViewSize(CRect(10, 90, 40, 110));
    frame.frame->addView(control);
    const CPoint size(100, 60);
    struct SCase
    {
        // 1 is left, 2 above, 3 right and 4 below; 5 names no side and gives an empty rectangle.
        // With a gap of 5, a popup on the left ends at 10 - 5 = 5 and starts at -95, unshifted.
        // Above, it ends at 90 - 5 = 85; centring on x = 25 would start it at -25, so it moves to
        // 4.
        int side;
        CRect expected;
    };
    // Left would start before the frame; above and below are centred on the control and shifted to
    // keep 4 pixels from the frame's edge.
    for (const SCase& c : {SCase {1, CRect(-95, 70, 5, 130)}, SCase {3, CRect(45, 70, 145, 130)},
                           SCase {2, CRect(4, 25, 104, 85)}, SCase {4, CRect(4, 115, 104, 175)},
                           SCase {5, CRect(0, 0, 0, 0)}})
        EXPECT_EQ(control->GetPopupRect(size, 5, c.side), c.expected) << c.side;
    // Vertical shift near the frame's bottom.
    control->setViewSize(CRect(150, 170, 180, 190));
    // Centred on y = 180 the popup would span 150 to 210; the frame ends at 200, so the bottom
    // moves to 196 and the top to 136.
    EXPECT_EQ(control->GetPopupRect(size, 5, 3), CRect(185, 136, 285, 196));

    control->setViewSize(CRect(10, 90, 40, 110));
    CRect r;
    CPoint anchor;
    // Preferred left does not fit: the preferred vertical side (below) comes next.
    EXPECT_EQ(control->FindPopupPlacement(r, anchor, size, 5, 1, 4), 4);
    EXPECT_EQ(r, CRect(4, 115, 104, 175));
    // The anchor is the middle of the control's edge that faces the popup: x = (10 + 40) / 2 = 25
    // on the bottom edge at 110.
    EXPECT_EQ(anchor, CPoint(25, 110));
    // Neither left nor a too tall popup above or below fits: the right side.
    EXPECT_EQ(control->FindPopupPlacement(r, anchor, CPoint(100, 120), 5, 1, 2), 3);
    // At height 120, above would start at 85 - 120 = -35 and below would end at 115 + 120 = 235,
    // past the frame's 200. On the right, 45 to 145 fits, and the anchor is the middle of the
    // right edge.
    EXPECT_EQ(anchor, CPoint(40, 100));
    // Nothing fits at all.
    EXPECT_EQ(control->FindPopupPlacement(r, anchor, CPoint(400, 400), 5, 1, 2), 0);
}
