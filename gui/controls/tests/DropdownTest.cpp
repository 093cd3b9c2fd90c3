// The dropdown: its menu (title, folders as sub-menus, the MIDI-learn entries last), items picked
// through the platform menu hook, wheel and arrow stepping that wrap, pages of a multi view
// switched by the skin's items, and MIDI learn armed from the menu on a real instance.
#include "engine/GlobalMidiMappings.h"
#include "engine/MidiEvents.h"
#include "gui/controls/Dropdown.h"
#include "gui/controls/tests/ControlsTestSupport.h"
#include "gui/framework/MultiView.h"
#include "gui/framework/tests/ControlsTestSupport.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ParameterValueList.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <string>

using namespace VSTGUI;
using containertest::OffscreenFrame;

namespace
{
// Picks the first row of the shown menu (sub-menus searched too) whose text is given; records the
// texts of the top menu.
struct SMenuPicker
{
    // The hook keeps a pointer to this object, so a picker has to stay in place and be alive
    // whenever a menu can open. It must also exist before the mouse press, because the press asks
    // the hook for the choice and applies it before returning.
    explicit SMenuPicker(std::string pick) : text(std::move(pick))
    {
        PlatformHooks::menuHandler() = [this](const CNativeMenu& menu) {
            // The hook can run once per opened menu, so the texts of the menu before are dropped
            // and only the last one's remain.
            top.clear();
            for (const auto& row : menu.rows)
                top.push_back(row.separator ? std::string("-") : row.text);
            shown = menu;
            return Find(menu.rows);
        };
    }
    // Clears the hook outright instead of putting an earlier one back: after a nested picker ends,
    // an outer one is no longer asked.
    ~SMenuPicker() { PlatformHooks::menuHandler() = nullptr; }
    // Searches depth first in row order and returns the id of the match. The -1 for no match goes
    // back through the hook as the answer of a menu that was dismissed.
    int32_t Find(const std::vector<CNativeMenu::Row>& rows) const
    {
        for (const auto& row : rows)
        {
            // A row with a negative id can't be picked, since its id would read as "nothing
            // found"; the search goes on to later rows and sub-menus instead.
            if (!row.separator && row.text == text && row.id >= 0)
                return row.id;
            // A sub-menu without a match doesn't end the search; the rows after it still get their
            // turn.
            if (row.hasSubmenu)
                if (int32_t id = Find(row.submenu); id >= 0)
                    return id;
        }
        return -1;
    }
    std::string text;
    std::vector<std::string> top;
    CNativeMenu shown;
};

// Gives each test a list parameter of the first layer, set to its first entry.
class DropdownTest : public controlstest::ControlsSkinTest
{
protected:
    void SetUp() override
    {
        ControlsSkinTest::SetUp();
        list = FindList(Layer(0));
        // A fatal failure in SetUp keeps the test body from running, so the tests use the list
        // without checking it again.
        ASSERT_NE(list, nullptr);
        list->SetValue(0.0f, false, true);
    }
    // The first list parameter of at least three entries below the node.
    static CParameter* FindList(CChunkInstance* node)
    {
        // The node's own parameters are tried before its children, and one that another node owns
        // is passed over. Three entries are the least that tell a step from a wrap: with two, the
        // maximum is 1, and both stepping up from 0 and wrapping down from 0 would end on 1.
        for (int i = 0; i < node->GetParameterCount(); ++i)
            if (CParameter* p = node->GetParameter(i); p && p->GetOwner() == node && p->GetType() == PT_DISCRETE &&
                                                        p->GetValueList() && p->GetValueList()->GetItemCount() >= 3)
                return p;
        // Only children that name this node as their parent are entered, so a node that is merely
        // listed here but belongs elsewhere is not searched.
        for (int i = 0; i < node->GetChildCount(); ++i)
            if (CChunkInstance* child = node->GetChild(i); child && child->GetParent() == node)
                if (CParameter* p = FindList(child))
                    return p;
        return nullptr;
    }
    std::string Body(const std::string& body)
    {
        return "<CTemplate name=\"T\"><CViewContainer right=\"400\" bottom=\"300\">" + body +
               "</CViewContainer></CTemplate>";
    }
    CParameter* list = nullptr;
};

// The five items give eight top entries: title, separator, "Init", the folder "Pads", "Lead",
// separator and the two learn entries. A folder stands where its first item was met and gathers
// the later ones, which is why "Lead" comes right after "Pads" although "Glass" and "Soft" follow
// it in the list.
TEST_F(DropdownTest, MenuHoldsTitleItemsFoldersAndTheLearnEntriesLast)
{
    auto* items = new CParameterValueList();
    items->InsertItem("Init", "", "", "", false, 0, 0);
    items->InsertItem("Warm", "", "Pads", "", false, 1, 0);
    items->InsertItem("Lead", "", "", "", false, 2, 0);
    // The backslash nests folders: "Bright" becomes a sub-menu of "Pads", not an entry of the top
    // menu.
    items->InsertItem("Glass", "", "Pads\\Bright", "", false, 3, 0);
    items->InsertItem("Soft", "", "Pads", "", false, 4, 0);
    OffscreenFrame f(CRect(0, 0, 200, 100));
    auto* d = new CDropdown(CRect(10, 10, 110, 26), EditorOf(list->GetOwner()), list, preset.get(), list->GetOwner(),
                            nullptr, 1, 0,
items, nullptr, nullptr, 0, nullptr, false, 1, 2, 4, nullptr, nullptr, nullptr, nullptr);
    f.frame->addView(d);
    d->Init();
    // The value is set before the menu is built, so that the check mark can be expected on "Lead",
    // the item with value 2.
    d->setValue(2.0f);
    d->BuildMenu();
    ASSERT_GE(d->GetNbEntries(), 8);
    EXPECT_TRUE(d->GetEntry(0)->isTitle());
    EXPECT_TRUE(d->GetEntry(1)->isSeparator());
    EXPECT_EQ(d->GetEntry(2)->getTitle(), "Init");
    EXPECT_EQ(d->GetEntry(3)->getTitle(), "Pads");
    CDropdown* pads = d->GetSubMenu(3);
    ASSERT_NE(pads, nullptr);
    EXPECT_EQ(d->FindSubMenu("Pads"), pads);
    EXPECT_EQ(d->GetEntry(4)->getTitle(), "Lead");
    EXPECT_TRUE(d->GetEntry(4)->isChecked());
    // The tag is the item's value 2, not its position 4 in the menu; picking relies on that, since
    // the tag becomes the control's value.
    EXPECT_EQ(d->GetEntry(4)->getTag(), 2);
    // The learn entries are counted from the end, because their place from the front depends on
    // how many items and folders come before them.
    const int32_t n = d->GetNbEntries();
    EXPECT_TRUE(d->GetEntry(n - 3)->isSeparator());
    EXPECT_EQ(d->GetEntry(n - 2)->getTitle(), "MIDI Learn (Preset)");
    EXPECT_EQ(d->GetEntry(n - 2)->getTag(), CDropdown::kTagLearnPreset);
    EXPECT_EQ(d->GetEntry(n - 1)->getTitle(), "MIDI Learn (Global)");
    EXPECT_EQ(d->GetEntry(n - 1)->getTag(), CDropdown::kTagLearnGlobal);
    // One past the last entry and a negative index both give null instead of reading outside the
    // list.
    EXPECT_EQ(d->GetEntry(n), nullptr);
    EXPECT_EQ(d->GetEntry(-1), nullptr);
    // Items of one folder stay together, the nested folder inside its parent.
    ASSERT_GE(pads->GetNbEntries(), 3);
    EXPECT_EQ(pads->GetEntry(0)->getTitle(), "Warm");
    EXPECT_NE(pads->FindSubMenu("Bright"), nullptr);

    // Picked through the platform menu: the item's tag becomes the value.
    SMenuPicker picker("Soft");
    // "Soft" lies in the "Pads" sub-menu, so this also shows that a nested item's tag reaches the
    // top dropdown's value. No release is needed for the pick to count.
    f.platform->mouseDown(CPoint(20, 15));
    EXPECT_FLOAT_EQ(d->getValue(), 4.0f);
    EXPECT_EQ(picker.top.back(), "MIDI Learn (Global)");
    EXPECT_STREQ(d->GetDisplayText(), "Soft");
    // A dismissed menu changes nothing.
    SMenuPicker none("nothing of that name");
    EXPECT_EQ(f.platform->mouseDown(CPoint(20, 15)), kMouseEventNotHandled);
    EXPECT_FLOAT_EQ(d->getValue(), 4.0f);
}

// A positive distance moves towards lower values and a negative one towards higher values, so from
// 0 a distance of +1 wraps to the maximum and -1 from there wraps back to 0.
TEST_F(DropdownTest, WheelAndArrowsStepAndWrap)
{
    LoadControls(Body("<COptionMenu controlId=\"" + IdOf(list) +
                      "\" right=\"120\" bottom=\"20\" textStyle=\"Off\" showArrows=\"true\"/>"
                      "<COptionMenu controlId=\"" + IdOf(list) +
                      "\" top=\"30\" right=\"40\" bottom=\"50\" textStyle=\"Off\" showArrows=\"true\"/>"));
    OffscreenFrame f(CRect(0, 0, 400, 300));
    auto menus = All<CDropdown>(BuildInto(f));
    ASSERT_EQ(menus.size(), 2u);
    CDropdown* d = menus[0];
    const float max = float(list->GetValueList()->GetItemCount() - 1);
    EXPECT_FLOAT_EQ(d->getMax(), max);
    ASSERT_TRUE(d->ShowsArrows());
    EXPECT_FALSE(menus[1]->ShowsArrows());  // 40 wide is not more than three arrows
    d->setValue(0.0f);
    f.platform->wheel(CPoint(60, 10), 1.0f);
    EXPECT_FLOAT_EQ(d->getValue(), max);
    // The wheel step must reach the bound parameter too, not only the control's own value.
    EXPECT_EQ(list->GetIntValue(), static_cast<int>(max));
    f.platform->wheel(CPoint(60, 10), -1.0f);
    EXPECT_FLOAT_EQ(d->getValue(), 0.0f);
    // A click on an arrow steps like the wheel: the second like a distance of +1, the first like -1.
    const CPoint second = d->GetArrowRect(1).getCenter();
    f.platform->mouseMove(second);
    f.platform->mouseDown(second);
    f.platform->mouseUp(second);
    EXPECT_FLOAT_EQ(d->getValue(), max);
    const CPoint first = d->GetArrowRect(0).getCenter();
    f.platform->mouseMove(first);
    f.platform->mouseDown(first);
    f.platform->mouseUp(first);
    EXPECT_FLOAT_EQ(d->getValue(), 0.0f);
    // Checked without a release: the arrow steps on the press. From 0 the first arrow goes up to
    // 1, while above it went from the maximum round to 0.
    f.platform->mouseDown(first);
    EXPECT_FLOAT_EQ(d->getValue(), 1.0f);
}

// Values and pages are crossed on purpose: "Filter" has value 1 but page 2, "Amp" has value 2 but
// page 1. A dropdown that used its value as the page index would fail both checks.
TEST_F(DropdownTest, SkinItemsSwitchThePagesOfAMultiView)
{
    LoadControls(Body("<CMultiView id=\"Pages\" left=\"200\" right=\"400\" bottom=\"100\">"
                      "<CViewContainer right=\"200\" bottom=\"100\"/><CViewContainer right=\"200\" bottom=\"100\"/>"
                      "<CViewContainer right=\"200\" bottom=\"100\"/></CMultiView>"
                      "<COptionMenu controlId=\"" + IdOf(list) + "\" right=\"120\" bottom=\"20\" textStyle=\"Off\""
                      " MultiViewId=\"Pages\"><Items><I text=\"Osc\" value=\"0\"/><I text=\"Filter\" value=\"1\""
                      " multiViewIndex=\"2\"/><I text=\"Amp\" value=\"2\" multiViewIndex=\"1\"/></Items></COptionMenu>"
                      "<COptionMenu controlId=\"nothing\" top=\"30\" right=\"120\" bottom=\"50\"><Empty/></COptionMenu>"
                      "<COptionMenu top=\"60\" right=\"120\" bottom=\"80\"/>"));
    OffscreenFrame f(CRect(0, 0, 400, 300));
    CViewContainer* c = BuildInto(f);
    auto menus = All<CDropdown>(c);
    ASSERT_EQ(menus.size(), 2u);  // no controlId attribute builds nothing
    // The multi view is looked up by its skin id, which works only after the template has been
    // built.
    auto* pages = dynamic_cast<CMultiView*>(editor->FindView("Pages"));
    ASSERT_NE(pages, nullptr);
    CDropdown* d = menus[0];
    ASSERT_NE(d->GetMenuList(), nullptr);
    EXPECT_EQ(d->GetMenuList()->GetItemCount(), 3);
    // Every skin item adds a binding, also "Osc", which names no page index.
    EXPECT_EQ(pages->GetBindingCount(), 3);
    {
        // The block ends the picker right after the press, so the hook is empty again before the
        // next picker sets it.
        SMenuPicker picker("Filter");
        f.platform->mouseDown(CPoint(20, 10));
    }
    EXPECT_FLOAT_EQ(d->getValue(), 1.0f);
    EXPECT_EQ(pages->GetCurrentIndex(), 2);
    {
        SMenuPicker picker("Amp");
        f.platform->mouseDown(CPoint(20, 10));
    }
    EXPECT_EQ(pages->GetCurrentIndex(), 1);
    f.platform->render(true);
    EXPECT_STREQ(d->GetDisplayText(), "Amp");
    // An unbound dropdown without a list shows nothing to choose but its learn entries.
    EXPECT_EQ(menus[1]->GetParameter(), nullptr);
}

TEST_F(DropdownTest, ItemListEditsFollowTheirIndexRules)
{
    // Built without editor, parameter or frame, as the item list needs none of them. No frame
    // takes it over, so the test has to release it itself.
    auto* d = new CDropdown(CRect(0, 0, 100, 20), nullptr, nullptr, nullptr, nullptr, nullptr, 1, 0, nullptr, nullptr,
                            nullptr, 0, nullptr, false, 1, 2, 4, nullptr, nullptr, nullptr, nullptr);
    d->AddEntry("b", 1);
    d->AddItem(new CDropdownMenuItem("a", 0), 0);
    d->AddItem(new CDropdownMenuItem("d", 3), 2);   // the count itself appends
    d->AddItem(new CDropdownMenuItem("e", 4), 99);  // past the count appends too
    d->AddItem(new CDropdownMenuItem("z", 9), -5);  // other negatives go to the front
    d->AddEntry("-", 0);
    // The edits run b, ab, abd, abde, zabde, and the separator comes last.
    std::string order;
    for (int i = 0; i < d->GetNbEntries(); ++i)
        order += d->GetEntry(i)->isSeparator() ? "-" : d->GetEntry(i)->getTitle();
    EXPECT_EQ(order, "zabde-");
    d->SetPrefixNumbers(3);
    // The 5 is not taken over and leaves the 3 from the call before in place.
    d->SetPrefixNumbers(5);
    EXPECT_EQ(d->getPrefixNumbers(), 3);
    // Removing "z" leaves five entries at 0 to 4, so index 5 in the next line is the first one
    // past the end and is refused.
    EXPECT_TRUE(d->RemoveEntry(0));
    EXPECT_FALSE(d->RemoveEntry(5));
    EXPECT_TRUE(d->CheckEntryAlone(1));
    EXPECT_TRUE(d->IsCheckEntry(1));
    EXPECT_FALSE(d->IsCheckEntry(0));
    EXPECT_FALSE(d->CheckEntry(9, true));
    // The copy holds its own items: freeing the original leaves them whole.
    auto* copy = static_cast<CDropdown*>(d->newCopy());
    d->forget();
    ASSERT_EQ(copy->GetNbEntries(), 5);
    EXPECT_EQ(copy->GetEntry(0)->getTitle(), "a");
    // The copy has its own reference, held by the test, and is released separately from the
    // original.
    copy->forget();
}
}  // namespace

// ---- MIDI learn on a real instance

namespace
{
// Uses the fixture with a running synth, because learning needs a block process that receives MIDI
// events.
class DropdownLearnTest : public controls_test::ControlsFixture
{
};

TEST_F(DropdownLearnTest, LearnFromTheMenuBindsTheNextControllerThroughTheBlockProcess)
{
    CMasterChunkInstance* root = synth->Root();
    CChunkInstance* layer = root->GetLayer(0);
    CParameter* target = controls_test::FindParameter(layer, PT_DISCRETE);
    ASSERT_NE(target, nullptr);
    CGlobalMidiMappings& table = CGlobalMidiMappings::Get();
    // The mapping table is one object for the whole process, so bindings of earlier tests are
    // cleared first and this test's own at the end.
    table.Clear(nullptr, nullptr);
    framework_test::SOffscreenFrame f(CRect(0, 0, 200, 100));
    auto* d = new CDropdown(CRect(0, 0, 100, 20), EditorOf(target->GetOwner()), target, root->GetPreset(),
                            target->GetOwner(), nullptr, 1, 0, nullptr, nullptr, nullptr, 0, nullptr, false, 1, 2, 4,
                            nullptr, nullptr, nullptr, nullptr);
    f.frame->addView(d);
    d->Init();
    {
        SMenuPicker picker("MIDI Learn (Global)");
        f.platform->mouseDown(CPoint(10, 10));
    }
    // Arming marks the menu as out of date, so that its learn entries can be rebuilt for the new
    // state.
    EXPECT_TRUE(d->IsMenuDirty());
    EXPECT_TRUE(synth->synth->IsMidiLearnWaiting());
    // A control change on channel 0 with controller 21 and value 100. The block that takes it ends
    // the waiting, but the binding isn't in the table yet.
    Play({SMidiEvent {0, 0, 0xB0, 21, 100, 0, 0, 0}});
    EXPECT_FALSE(synth->synth->IsMidiLearnWaiting());
    std::vector<CMidiSynthPlugin*> instances = {synth->synth.get()};
    // Second half of the hand-over: the capture queued by the block is applied outside it. The
    // result 1 is the number of captures taken from the queue.
    EXPECT_EQ(table.ApplyQueuedCaptures(instances), 1);
    char name[32] = {}, path[64] = {};
    int controller = 0, channel = 0;
    ASSERT_TRUE(synth->synth->GetMidiBinding(0, name, &controller, &channel));
    // A binding names its parameter by id path, so the path is made from the target and compared
    // as text.
    GetParameterIdPath(target, path, sizeof(path));
    EXPECT_STREQ(name, path);
    EXPECT_EQ(controller, 21);
    EXPECT_EQ(channel, 0);
    table.Clear(&instances, nullptr);
}
}  // namespace

namespace
{
TEST_F(DropdownLearnTest, LearnRequestsReachTheAudioIntakeWhole)
{
    // The editor arms request after request while the audio thread runs its blocks: every capture
    // names one whole request, never a mix of two (a race here is what the thread sanitizer reports).
    CGlobalMidiMappings& table = CGlobalMidiMappings::Get();
    table.Clear(nullptr, nullptr);
    CMidiSynthPlugin* instance = synth->synth.get();
    CChunkInstance* layer = synth->Root()->GetLayer(0);
    char first[64] = {}, second[64] = {};
    GetParameterIdPath(controls_test::FindParameter(layer, PT_DISCRETE), first, sizeof(first));
    GetParameterIdPath(controls_test::FindParameter(layer, PT_MODULATEABLE), second, sizeof(second));
    const char* const names[2] = {first, second};
    // Written by this thread and read by the audio thread on each round, hence atomic.
    std::atomic<bool> stop {false};
    std::thread audio([&] {
        const int frames = instance->GetHostBlockSize();
        std::vector<float> l(static_cast<size_t>(frames)), r(static_cast<size_t>(frames));
        for (int i = 0; !stop; ++i)
        {
            // The mask keeps the value in the 0 to 127 of a MIDI data byte: round 128 sends 0
            // again. Every block carries an event, so an armed request can be captured by the next
            // one.
            SMidiEvent cc {0, 0, 0xB0, 21, static_cast<uint8_t>(i & 127), 0, 0, 0};
            instance->ProcessBlock(&cc, 1, nullptr, nullptr, l.data(), r.data(), frames);
        }
    });
    // Each request is armed while the audio thread runs and taken by one of its blocks.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int taken = 0;
    for (int i = 0; i < 100 && std::chrono::steady_clock::now() < deadline; ++i)
    {
        instance->ArmMidiLearn(names[i & 1], true);
        // The next request waits until this one is taken; otherwise it could replace it before a
        // block had seen it.
        while (instance->IsMidiLearnWaiting() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        // Adds nothing if the deadline ended the wait with the request still open.
        taken += instance->IsMidiLearnWaiting() ? 0 : 1;
    }
    stop = true;
    // The thread uses locals by reference and must end before they do. A thread still joinable at
    // its destruction ends the program, so no check that can leave the test early stands between
    // its start and this join.
    audio.join();
    std::vector<CMidiSynthPlugin*> instances = {instance};
    table.ApplyQueuedCaptures(instances);
    char name[32] = {};
    int controller = 0, channel = 0;
    EXPECT_EQ(taken, 100);
    // All requests learn the same controller 21, so the number of bindings left is not fixed here,
    // only that there is one at least.
    EXPECT_GE(instance->GetMidiBindingCount(), 1);
    // The call returns false past the last binding, which ends the loop. A name put together from
    // two requests would equal neither path.
    for (int i = 0; instance->GetMidiBinding(i, name, &controller, &channel); ++i)
        EXPECT_TRUE(std::strcmp(name, names[0]) == 0 || std::strcmp(name, names[1]) == 0) << name;
    table.Clear(&instances, nullptr);
}
}  // namespace
