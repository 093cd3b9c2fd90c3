// Undoable commands and the history that keeps them: the commands done so far, oldest first, and
// the position of the one the next undo reverses.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CChunkInstance;
class CMidiSynthPlugin;
class CParameter;

class CBaseCommand
{
public:
    CBaseCommand() = default;
    virtual ~CBaseCommand() = default;
    CBaseCommand(const CBaseCommand&) = delete;
    CBaseCommand& operator=(const CBaseCommand&) = delete;

    // Carries the edit out (first run and every redo); false on failure.
    virtual bool Execute() { return false; }
    virtual bool Undo() { return false; }

    const char* GetName() const { return name; }
    int32_t GetKind() const { return kind; }

    bool executed = false;
    bool clearsHistory = false;
    bool undoable = true;
    char name[128] = {};
    int32_t kind = 0;
};

class CCommandHistory
{
public:
    CCommandHistory() = default;
    ~CCommandHistory();
    CCommandHistory(const CCommandHistory&) = delete;
    CCommandHistory& operator=(const CCommandHistory&) = delete;

    // Runs the command when asked and records it when it is undoable and the run succeeded; a
    // command that is not recorded stays with the caller.
    bool DoCommand(CBaseCommand* command, bool execute);
    bool Undo();
    bool Redo();
    bool CanUndo() const;
    bool CanRedo() const;
    CBaseCommand* GetUndoCommand() const;
    CBaseCommand* GetRedoCommand() const;
    void Clear();
    int GetCount() const { return int(m_commands.size()); }
    int GetIndex() const { return m_index; }
    // The instance the commands edit: each run, undo and redo reaches its layers and voices when
    // it returns (none: they follow at the instance's next sync).
    void SetSynth(CMidiSynthPlugin* synth) { m_synth = synth; }

private:
    std::vector<CBaseCommand*> m_commands;
    CMidiSynthPlugin* m_synth = nullptr;
    int32_t m_index = -1;
};

// What a dialog's undo (first) and redo (second) button shows for a history: whether it can run,
// its tooltip title, and the name of the command it would run or that there is nothing to do.
struct SUndoRedoState
{
    bool can;
    const char* title;
    const char* text;
};
void GetUndoRedoState(const CCommandHistory* history, SUndoRedoState out[2]);

// Records the values and texts that one control gesture changes; recorded into the history after
// the change was made (execute false), so its first Execute is a redo.
class CParameterUpdateCommand : public CBaseCommand
{
public:
    explicit CParameterUpdateCommand(CParameter* parameter);
    ~CParameterUpdateCommand() override;

    bool Execute() override;
    bool Undo() override;
    virtual bool RecordTextChange(CParameter* parameter, const char* text);
    virtual bool RecordValueChange(CParameter* parameter, float value);
    virtual bool RecordValueChangeFrom(CParameter* parameter, float oldValue, float newValue);

    // Each record holds a reference on the parameter's node, so that a node removed from the
    // tree after the gesture still exists when the record is undone or redone.
    struct SParameterChange
    {
        SParameterChange() = default;
        SParameterChange(const SParameterChange&) = delete;
        SParameterChange& operator=(const SParameterChange&) = delete;
        ~SParameterChange();
        CParameter* parameter = nullptr;
        CChunkInstance* owner = nullptr;
        float oldValue = 0.0f;
        float newValue = 0.0f;
        bool hasOldText = false;
        std::string oldText;
        std::string newText;
    };
    int GetRecordCount() const { return int(m_records.size()); }
    const SParameterChange& GetRecord(int index) const { return *m_records[size_t(index)]; }

private:
    SParameterChange* Find(CParameter* parameter) const;
    SParameterChange* FindOrAppend(CParameter* parameter, bool* appended);
    void UpdateName();
    static void Apply(const SParameterChange& record, bool toNew);

    std::vector<std::unique_ptr<SParameterChange>> m_records;
};
