// The command history on its own (positions, the redo tail, what it keeps and deletes), the root
// editor's ownership of the commands it runs, and the value records of one control gesture.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "foundation/Lock.h"
#include "gui/framework/CommandHistory.h"
#include "gui/framework/tests/FrameworkTestSupport.h"
#include "presettree/ContainerChunkInstance.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/Parameter.h"

using namespace framework_test;

namespace
{
// A command that writes what happens to it into a shared log.
class CLoggedCommand : public CBaseCommand
{
public:
    CLoggedCommand(std::vector<std::string>* log, const char* id, bool executes = true, bool undoes = true)
        : m_executes(executes), m_undoes(undoes), m_log(log), m_id(id)
    {
        std::snprintf(name, sizeof(name), "%s", id);
    }
    ~CLoggedCommand() override { m_log->push_back("delete " + m_id); }
    bool Execute() override
    {
        m_log->push_back("execute " + m_id);
        return m_executes;
    }
    bool Undo() override
    {
        m_log->push_back("undo " + m_id);
        return m_undoes;
    }
    bool m_executes;
    bool m_undoes;

private:
    std::vector<std::string>* m_log;
    std::string m_id;
};

std::string Joined(std::vector<std::string>& log)
{
    std::string s;
    for (const std::string& l : log)
        s += (s.empty() ? "" : ", ") + l;
    log.clear();
    return s;
}

CParameter* FindParameterOfType(CChunkInstance* node, int type)
{
    for (int i = 0; i < node->GetParameterCount(); ++i)
    {
        CParameter* p = node->GetParameter(i);
        if (p && p->GetType() == type && !p->IsLocked() && p->GetDefinition() && p->GetOwner() == node &&
            node->GetChunkType() != CT_MAIN_DIALOG && node->GetChunkType() != CT_GLOBAL_PARAMETERS)
            return p;
    }
    for (int i = 0; i < node->GetChildCount(); ++i)
        if (CParameter* p = FindParameterOfType(node->GetChild(i), type))
            return p;
    return nullptr;
}
}  // namespace

TEST(CommandHistory, EmptyHistoryOffersNothing)
{
    CCommandHistory h;
    EXPECT_FALSE(h.CanUndo());
    EXPECT_FALSE(h.CanRedo());
    EXPECT_FALSE(h.Undo());
    EXPECT_FALSE(h.Redo());
    EXPECT_EQ(h.GetUndoCommand(), nullptr);
    EXPECT_EQ(h.GetRedoCommand(), nullptr);
    EXPECT_EQ(h.GetIndex(), -1);
}

TEST(CommandHistory, NewCommandDropsTheRedoTailLastFirst)
{
    std::vector<std::string> log;
    CCommandHistory h;
    for (const char* id : {"a", "b", "c"})
        EXPECT_TRUE(h.DoCommand(new CLoggedCommand(&log, id), true));
    EXPECT_TRUE(h.Undo());
    EXPECT_TRUE(h.Undo());
    EXPECT_TRUE(h.Undo());
    EXPECT_EQ(Joined(log), "execute a, execute b, execute c, undo c, undo b, undo a");
    EXPECT_EQ(h.GetIndex(), -1);
    EXPECT_TRUE(h.CanRedo());
    EXPECT_FALSE(h.CanUndo());
    EXPECT_STREQ(h.GetRedoCommand()->name, "a");

    EXPECT_TRUE(h.DoCommand(new CLoggedCommand(&log, "d"), true));
    EXPECT_EQ(Joined(log), "execute d, delete c, delete b, delete a");
    EXPECT_EQ(h.GetCount(), 1);
    EXPECT_EQ(h.GetIndex(), 0);
    EXPECT_STREQ(h.GetUndoCommand()->name, "d");

    // Two done, one undone: the new one follows the first and nothing is left to redo.
    EXPECT_TRUE(h.DoCommand(new CLoggedCommand(&log, "e"), true));
    EXPECT_TRUE(h.Undo());
    EXPECT_TRUE(h.DoCommand(new CLoggedCommand(&log, "f"), true));
    EXPECT_EQ(Joined(log), "execute e, undo e, execute f, delete e");
    EXPECT_FALSE(h.CanRedo());
    EXPECT_EQ(h.GetCount(), 2);
    EXPECT_STREQ(h.GetUndoCommand()->name, "f");
    h.Clear();
    EXPECT_EQ(Joined(log), "delete d, delete f");
    EXPECT_EQ(h.GetIndex(), -1);
    EXPECT_EQ(h.GetCount(), 0);
}

TEST(CommandHistory, FailedAndUnrecordedRunsKeepPositionAndRedoTail)
{
    std::vector<std::string> log;
    CCommandHistory h;
    EXPECT_TRUE(h.DoCommand(new CLoggedCommand(&log, "a"), true));
    EXPECT_TRUE(h.DoCommand(new CLoggedCommand(&log, "b"), true));
    EXPECT_TRUE(h.Undo());
    Joined(log);

    // A failing command is not taken: the caller still owns it, the tail stays.
    CLoggedCommand failing(&log, "x", false);
    EXPECT_FALSE(h.DoCommand(&failing, true));
    // A command that is never recorded runs and stays with its caller too.
    CLoggedCommand once(&log, "y");
    once.undoable = false;
    EXPECT_TRUE(h.DoCommand(&once, true));
    EXPECT_EQ(Joined(log), "execute x, execute y");
    EXPECT_EQ(h.GetIndex(), 0);
    ASSERT_TRUE(h.CanRedo());
    EXPECT_STREQ(h.GetRedoCommand()->name, "b");

    // Recording without execute does not run the command.
    EXPECT_TRUE(h.DoCommand(new CLoggedCommand(&log, "c"), false));
    EXPECT_EQ(Joined(log), "delete b");
    EXPECT_STREQ(h.GetUndoCommand()->name, "c");

    // An undo that fails stays current; a redo that fails is offered again.
    auto* stubborn = new CLoggedCommand(&log, "s", true, false);
    EXPECT_TRUE(h.DoCommand(stubborn, true));
    EXPECT_FALSE(h.Undo());
    EXPECT_EQ(h.GetUndoCommand(), stubborn);
    stubborn->m_undoes = true;
    EXPECT_TRUE(h.Undo());
    stubborn->m_executes = false;
    EXPECT_FALSE(h.Redo());
    EXPECT_EQ(h.GetRedoCommand(), stubborn);
    EXPECT_EQ(Joined(log), "execute s, undo s, undo s, execute s");
}

TEST(CommandHistory, RootEditorDeletesWhatTheHistoryDoesNotKeepAndClearsWhenAsked)
{
    // The log outlives the editor, whose history deletes the last command when it goes.
    std::vector<std::string> log;
    SSynthFixture f;
    CCommandHistory* h = f.editor->GetHistory();
    EXPECT_TRUE(f.editor->DoCommand(new CLoggedCommand(&log, "a")));
    EXPECT_FALSE(f.editor->DoCommand(new CLoggedCommand(&log, "failing", false)));
    EXPECT_EQ(Joined(log), "execute a, execute failing, delete failing");
    EXPECT_EQ(h->GetCount(), 1);

    // A one-shot command that empties the history (a module replacement): run, deleted, and the
    // history is empty afterwards although the command itself was never kept.
    auto* replace = new CLoggedCommand(&log, "replace");
    replace->undoable = false;
    replace->clearsHistory = true;
    EXPECT_TRUE(f.editor->DoCommand(replace));
    EXPECT_EQ(Joined(log), "execute replace, delete replace, delete a");
    EXPECT_EQ(h->GetCount(), 0);
    EXPECT_FALSE(h->CanUndo());

    // A failed command that would clear the history leaves it alone.
    EXPECT_TRUE(f.editor->DoCommand(new CLoggedCommand(&log, "b")));
    auto* failedLoad = new CLoggedCommand(&log, "load", false);
    failedLoad->clearsHistory = true;
    EXPECT_FALSE(f.editor->DoCommand(failedLoad));
    EXPECT_EQ(h->GetCount(), 1);
    EXPECT_EQ(Joined(log), "execute b, execute load, delete load");
}

TEST(CommandHistory, KnobGestureLeavesOneRecordThatUndoesOnce)
{
    SSynthFixture f;
    CParameter* p = FindParameterOfType(f.Root(), PT_CONTINUOUS);
    ASSERT_NE(p, nullptr);
    p->SetValue(0.2f, false, true);
    SOffscreenFrame frame(CRect(0, 0, 200, 200));
    auto* knob = new CTestKnob(CRect(10, 10, 50, 50), p, p->GetOwner());
    frame.frame->addView(knob);
    knob->Init();

    // Press at y 100, up by 50 (0.7), back down by 20 (0.5), release.
    CPoint at(20, 100);
    CButtonState left(kLButton);
    knob->onMouseDown(at, left);
    at.y = 50;
    knob->onMouseMoved(at, left);
    EXPECT_NEAR(p->GetScaledValue(), 0.7f, 1e-3f);
    at.y = 70;
    knob->onMouseMoved(at, left);
    knob->onMouseUp(at, left);

    CCommandHistory* h = f.editor->GetHistory();
    ASSERT_EQ(h->GetCount(), 1);
    auto* command = dynamic_cast<CParameterUpdateCommand*>(h->GetUndoCommand());
    ASSERT_NE(command, nullptr);
    ASSERT_EQ(command->GetRecordCount(), 1);
    EXPECT_NEAR(command->GetRecord(0).oldValue, 0.2f, 1e-4f);
    EXPECT_NEAR(command->GetRecord(0).newValue, 0.5f, 1e-3f);
    char full[64] = {};
    p->GetFullName(full, nullptr, 31, ':', false);
    EXPECT_EQ(std::string(command->name), "Parameter change: " + std::string(full));

    EXPECT_TRUE(h->Undo());
    EXPECT_NEAR(p->GetScaledValue(), 0.2f, 1e-3f);
    EXPECT_NEAR(knob->getValue(), 0.2f, 1e-3f);
    EXPECT_TRUE(h->Redo());
    EXPECT_NEAR(p->GetScaledValue(), 0.5f, 1e-3f);
    EXPECT_TRUE(h->Undo());
    // The same command undone twice in a row is refused the second time.
    EXPECT_FALSE(command->Undo());
    EXPECT_NEAR(p->GetScaledValue(), 0.2f, 1e-3f);
}

TEST(CommandHistory, ParameterRecordsRenameForSeveralAndKeepTheirNodes)
{
    SSynthFixture f;
    CChunkInstance* layer = f.Root()->GetLayerNode(0);
    auto* sources = dynamic_cast<CCollectionChunkInstance*>(
        static_cast<CContainerChunkInstance*>(layer)->FindChildOfType(CT_MODULATION_SOURCES));
    ASSERT_NE(sources, nullptr);
    CChunkInstance* lfo = sources->AddNewItem(CT_LFO, -1, true, true);
    ASSERT_NE(lfo, nullptr);
    CParameter* a = FindParameterOfType(lfo, PT_MODULATEABLE);
    CParameter* b = FindParameterOfType(f.Root()->GetLayerNode(0), PT_CONTINUOUS);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(a->GetOwner(), b->GetOwner());

    auto command = std::make_unique<CParameterUpdateCommand>(a);
    const float oldA = a->GetScaledValue(), oldB = b->GetScaledValue();
    const int refs = lfo->GetRefCount();
    command->RecordValueChange(a, 0.9f);
    a->SetValue(0.9f, false, false);
    EXPECT_EQ(lfo->GetRefCount(), refs + 1);
    command->RecordValueChange(b, 0.1f);
    b->SetValue(0.1f, false, false);
    EXPECT_STREQ(command->name, "Parameter change: (Multiple parameters)");

    // The source leaves the tree and its collection lets go: the record still holds the node.
    lfo->AddRef();
    sources->RemoveItem(lfo, true, true);
    EXPECT_EQ(lfo->GetRefCount(), 2);
    lfo->Release();
    EXPECT_TRUE(command->Undo());
    EXPECT_NEAR(a->GetScaledValue(), oldA, 1e-3f);
    EXPECT_NEAR(b->GetScaledValue(), oldB, 1e-3f);
    EXPECT_TRUE(command->Execute());
    EXPECT_NEAR(a->GetScaledValue(), 0.9f, 1e-3f);
    command.reset();
}

namespace
{
// Notes, for every tree notice while armed, whether another thread could take the tree lock.
class CLockProbeEditor : public CRecordingEditor
{
public:
    using CRecordingEditor::CRecordingEditor;
    void Probe()
    {
        if (!armed)
            return;
        CLock* lock = GetSynth()->GetRoot()->GetTreeLock();
        const bool free = std::async(std::launch::async, [lock] {
                              const bool got = lock->TryEnter();
                              if (got)
                                  lock->Leave();
                              return got;
                          }).get();
        writes.push_back(free ? "unlocked" : "locked");
    }
    void OnTreeParameterChanged(CParameter* parameter) override
    {
        Probe();
        CRecordingEditor::OnTreeParameterChanged(parameter);
    }
    void OnTreeChildAdded(CChunkInstance* node) override
    {
        Probe();
        CRecordingEditor::OnTreeChildAdded(node);
    }
    void OnTreeChildRemoved(CChunkInstance* node) override
    {
        Probe();
        CRecordingEditor::OnTreeChildRemoved(node);
    }
    bool armed = false;
    std::vector<std::string> writes;
};
}  // namespace

TEST(CommandHistory, EffectSlotTypeIsWrittenUnderTheTreeLockInBothDirections)
{
    testfolders::SInstalledMetadata metadata;
    RegisterSoundModules();
    CMidiSynthPlugin synth(nullptr, 44100, 0);
    CLockProbeEditor editor(&synth);
    editor.RegisterTreeCallbacks();
    CParameter* slot = FindParameterOfType(synth.GetRoot(), PT_FX_INSERT);
    ASSERT_NE(slot, nullptr);

    CParameterUpdateCommand command(slot);
    command.RecordValueChange(slot, 7.0f);
    editor.armed = true;
    EXPECT_TRUE(command.Execute());
    EXPECT_EQ(slot->GetIntValue(), 7);
    EXPECT_TRUE(command.Undo());
    EXPECT_EQ(slot->GetIntValue(), 0);
    editor.armed = false;
    // The effect node comes and goes, and every notice of it arrives inside the lock.
    ASSERT_GE(editor.writes.size(), 2u);
    for (const std::string& w : editor.writes)
        EXPECT_EQ(w, "locked");
}
