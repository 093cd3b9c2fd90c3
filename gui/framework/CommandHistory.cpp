/*
 * Runs edits as command objects, keeps the ones that can be undone, and steps back and forth
 * through them. DoCommand, Undo and Redo wrap a command's run in a structure edit scope and
 * CCommandLocks, and move m_index only after success. m_index is the position of the last command
 * in effect, -1 for none; entries above it are those Redo can still run. CParameterUpdateCommand
 * keeps one record per parameter, filled by the Record calls during a gesture, and Apply writes
 * either side of a record back.
 */
#include "gui/framework/CommandHistory.h"

#include <optional>

#include "engine/MidiSynthPlugin.h"
#include "engine/StructureEdit.h"
#include "foundation/Lock.h"
#include "foundation/Log.h"
#include "foundation/Text.h"
#include "presettree/ChunkInstance.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterKinds.h"
#include "waves/WaveTableManager.h"

CCommandHistory::~CCommandHistory()
{
    Clear();
}

// Commands run with the instance's lock and then the wave library's lock held, the order every
// load takes them in: a command may load a preset (which takes the instance's lock), and an
// edit that makes a module or changes a wave under the tree may load or drop a library item,
// whose lock comes before the tree's. The modules and layers a run adds are built when its edit
// scope ends, after the command let the tree go and both locks were given back.
namespace
{
class CCommandLocks
{
public:
    // Without a synth there is no instance lock to take, and only the wave library's lock is held.
    explicit CCommandLocks(CMidiSynthPlugin* synth) : m_instance(synth ? &synth->GetInstanceLock() : nullptr)
    {
        if (m_instance)
            m_instance->Enter();
        m_library.emplace();
    }
    ~CCommandLocks()
    {
        // Given back by hand because members are destroyed after the destructor body: the library
        // lock would otherwise outlive the instance lock, breaking the nesting.
        m_library.reset();
        if (m_instance)
            m_instance->Leave();
    }
    CCommandLocks(const CCommandLocks&) = delete;
    CCommandLocks& operator=(const CCommandLocks&) = delete;

private:
    CLock* m_instance;
    std::optional<CWaveLibraryScope> m_library;
};
} // namespace

bool CCommandHistory::DoCommand(CBaseCommand* command, bool execute)
{
    if (!command)
        return false;
    bool result = true;
    if (execute)
    {
        // Declared before the locks on purpose: locals are destroyed in reverse order, so the
        // locks go first and the scope ends last. Undo and Redo keep the same order.
        CStructureEditScope structure(m_synth);
        LogText("Command manager do command: ", LOG_NORMAL);
        LogLine(command->name, LOG_NORMAL);
        CCommandLocks locks(m_synth);
        result = command->Execute();
    }
    // With execute false the result is still true, so an undoable command that was already carried
    // out is recorded without running.
    if (!command->undoable || !result)
        return result;
    // A new command makes the undone ones unreachable, so they are deleted first. With five
    // commands and m_index 2, entries 4 and 3 go, the new one lands at 3 and m_index becomes 3.
    while (int(m_commands.size()) > m_index + 1)
    {
        delete m_commands.back();
        m_commands.pop_back();
    }
    // From here the history owns the command and deletes it in Clear or when a later command
    // replaces the redo tail.
    m_commands.push_back(command);
    m_index = int(m_commands.size()) - 1;
    return result;
}

bool CCommandHistory::Undo()
{
    CBaseCommand* command = GetUndoCommand();
    if (!command)
        return false;
    LogText("Command manager undo command: ", LOG_NORMAL);
    LogLine(command->name, LOG_NORMAL);
    CStructureEditScope structure(m_synth);
    CCommandLocks locks(m_synth);
    const bool r = command->Undo();
    // A failed undo leaves the position alone, so the same command stays next in line; Redo treats
    // a failed Execute likewise.
    if (r)
        --m_index;
    return r;
}

bool CCommandHistory::Redo()
{
    CBaseCommand* command = GetRedoCommand();
    if (!command)
        return false;
    LogText("Command manager redo command: ", LOG_NORMAL);
    LogLine(command->name, LOG_NORMAL);
    CStructureEditScope structure(m_synth);
    CCommandLocks locks(m_synth);
    const bool r = command->Execute();
    if (r)
        ++m_index;
    return r;
}

bool CCommandHistory::CanUndo() const
{
    return GetUndoCommand() != nullptr;
}

bool CCommandHistory::CanRedo() const
{
    return GetRedoCommand() != nullptr;
}

CBaseCommand* CCommandHistory::GetUndoCommand() const
{
    return m_index >= 0 && m_index < int(m_commands.size()) ? m_commands[size_t(m_index)] : nullptr;
}

CBaseCommand* CCommandHistory::GetRedoCommand() const
{
    // With an empty history m_index is -1 and the test reads 0 < 0, so the result is null.
    return m_index + 1 < int(m_commands.size()) ? m_commands[size_t(m_index + 1)] : nullptr;
}

void CCommandHistory::Clear()
{
    m_index = -1;
    for (CBaseCommand* c : m_commands)
        delete c;
    m_commands.clear();
}

// The parameter only supplies the command's name here; nothing is recorded until one of the Record
// calls. A null parameter leaves the name empty.
CParameterUpdateCommand::CParameterUpdateCommand(CParameter* parameter)
{
    undoable = true;
    if (!parameter)
        return;
    char full[64] = {};
    parameter->GetFullName(full, nullptr, 31, ':', false);
    StrCopy(name, "Parameter change: ", 63);
    StrAppend(name, full, 63);
}

CParameterUpdateCommand::~CParameterUpdateCommand() = default;

CParameterUpdateCommand::SParameterChange::~SParameterChange()
{
    // Gives back the reference FindOrAppend took; a parameter without an owner has none.
    if (owner)
        owner->Release();
}

CParameterUpdateCommand::SParameterChange* CParameterUpdateCommand::Find(CParameter* parameter) const
{
    for (const auto& r : m_records)
        if (r->parameter == parameter)
            return r.get();
    return nullptr;
}

// Sets appended only when the record is new, which tells the callers to capture the old state just
// once per parameter.
CParameterUpdateCommand::SParameterChange* CParameterUpdateCommand::FindOrAppend(CParameter* parameter,
                                                                                  bool* appended)
{
    *appended = false;
    if (SParameterChange* r = Find(parameter))
        return r;
    // Records are held by pointer, so the returned address stays valid when the vector grows.
    m_records.push_back(std::make_unique<SParameterChange>());
    m_records.back()->parameter = parameter;
    if (CChunkInstance* owner = parameter->GetOwner())
    {
        owner->AddRef();
        m_records.back()->owner = owner;
    }
    *appended = true;
    return m_records.back().get();
}

void CParameterUpdateCommand::UpdateName()
{
    if (m_records.size() >= 2)
        StrCopy(name, "Parameter change: (Multiple parameters)", 127);
}

bool CParameterUpdateCommand::RecordValueChange(CParameter* parameter, float value)
{
    // Reads the present value as the old one, so call this before the parameter is changed; use
    // RecordValueChangeFrom when the old value is known separately.
    return RecordValueChangeFrom(parameter, parameter ? parameter->GetScaledValue() : 0.0f, value);
}

bool CParameterUpdateCommand::RecordValueChangeFrom(CParameter* parameter, float oldValue, float newValue)
{
    if (!parameter)
        return true;
    bool appended;
    SParameterChange* r = FindOrAppend(parameter, &appended);
    // Only the first call sets the old value. A drag from 0.2 through 0.5 to 0.7 leaves one
    // record, 0.2 to 0.7, and a single undo returns to 0.2.
    if (appended)
        r->oldValue = oldValue;
    r->newValue = newValue;
    UpdateName();
    // The gesture has already made the change, so Undo must be accepted without an Execute before
    // it.
    executed = true;
    return true;
}

bool CParameterUpdateCommand::RecordTextChange(CParameter* parameter, const char* text)
{
    if (!parameter)
        return true;
    bool appended;
    SParameterChange* r = FindOrAppend(parameter, &appended);
    const int type = parameter->GetType();
    // The old text is read from the parameter itself, so this must run before the new text is set.
    if (appended && type == PT_STRING)
    {
        r->oldText = static_cast<CStringParameter*>(parameter)->GetText();
        r->hasOldText = true;
    }
    else if (appended && type == PT_MODULATION_TARGET)
    {
        // A modulation target is kept as the id path of the parameter it points to; with no target
        // the old text stays empty.
        if (CParameter* target = static_cast<CModulationTargetParameter*>(parameter)->GetTarget())
        {
            char path[32];
            GetParameterIdPath(target, path, sizeof(path));
            r->oldText = path;
        }
        r->hasOldText = true;
    }
    if (type == PT_STRING)
        r->newText = text ? std::string(text).substr(0, size_t(static_cast<CStringParameter*>(parameter)->GetMaxLength()))
                          : std::string();
    else if (type == PT_MODULATION_TARGET)
        r->newText = text ? std::string(text).substr(0, 31) : std::string();
    executed = true;
    return true;
}

void CParameterUpdateCommand::Apply(const SParameterChange& r, bool toNew)
{
    CParameter* p = r.parameter;
    const int type = p->GetType();
    if (type == PT_STRING || type == PT_MODULATION_TARGET)
    {
        // Both kinds are restored from text, never from the float values.
        p->SetValueFromText((toNew ? r.newText : r.oldText).c_str(), true);
        return;
    }
    // List-type values (an effect slot's type) create and drop nodes: the same lock as a control edit.
    CLock* lock = p->IsListType() && r.owner ? r.owner->GetTopmost()->GetTreeLock() : nullptr;
    if (lock)
        lock->Enter();
    p->SetValue(toNew ? r.newValue : r.oldValue, true, false);
    if (lock)
        lock->Leave();
}

bool CParameterUpdateCommand::Execute()
{
    // Undo walks the records in this same order; each parameter has a single record, so neither
    // loop applies one twice.
    for (const auto& r : m_records)
        Apply(*r, true);
    executed = true;
    return true;
}

bool CParameterUpdateCommand::Undo()
{
    // Refuses a second undo without an Execute in between.
    if (!executed)
        return false;
    for (const auto& r : m_records)
        Apply(*r, false);
    executed = false;
    return true;
}

// The texts can point into a command's own name, so they are valid only while that command lives.
// A null history shows both buttons as unavailable.
void GetUndoRedoState(const CCommandHistory* history, SUndoRedoState out[2])
{
    const bool undo = history && history->CanUndo(), redo = history && history->CanRedo();
    const CBaseCommand* undoCommand = history ? history->GetUndoCommand() : nullptr;
    const CBaseCommand* redoCommand = history ? history->GetRedoCommand() : nullptr;
    out[0] = {undo, "Undo Last Edit", undo && undoCommand ? undoCommand->GetName() : "Nothing to undo"};
    out[1] = {redo, "Redo Last Edit", redo && redoCommand ? redoCommand->GetName() : "Nothing to redo"};
}
