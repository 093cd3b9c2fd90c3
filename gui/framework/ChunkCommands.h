// Commands that replace the settings of one node (partial preset load, paste, reset, MIDI import,
// duplicate) or of the whole preset, and go back by reading a snapshot taken before.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "gui/framework/CommandHistory.h"
#include "gui/framework/CommandTools.h"

class CChunkObject;
class CModMatrixEntryChunkInstance;
class CComplexMidiSynthPreset;
class CMasterEditor;
class CMidiFile;
class CMidiSynthPlugin;
class QVChunkDataParser;
struct SPresetInfo;

// The base of the node commands: the node (held), the preset and the node's state when built.
class CChunkSnapshotCommand : public CBaseCommand
{
public:
    CChunkSnapshotCommand(CComplexMidiSynthPreset* preset, CChunkInstance* node, const char* verb, int kind);
    ~CChunkSnapshotCommand() override;

protected:
    // Reads a content into the node; the node's modulations are those of the content with the flag.
    // A content of another chunk type or an old version fails first and changes nothing.
    bool ReadContent(QVChunkDataParser* content, bool withModulations);
    // The node's values from the snapshot; with the flag its modulations become the very entries
    // it had when the command was built, each back in its place.
    bool RestoreSnapshot(bool withModulations);

    CComplexMidiSynthPreset* m_preset;
    CHeld<CChunkInstance> m_node;
    std::unique_ptr<QVChunkDataParser> m_snapshot;
    std::vector<CModMatrixEntryChunkInstance*> m_entries;  // each with a reference
    std::vector<std::string> m_entryKeys;
};

class CChunkLoadCommand : public CChunkSnapshotCommand
{
public:
    CChunkLoadCommand(CComplexMidiSynthPreset* preset, CChunkInstance* node, const char* path, bool withModulations);
    bool Execute() override;
    bool Undo() override;

private:
    std::string m_path;
    bool m_withModulations;
};

class CChunkPasteCommand : public CChunkSnapshotCommand
{
public:
    CChunkPasteCommand(CComplexMidiSynthPreset* preset, CChunkInstance* node, bool withModulations);
    bool Execute() override;
    bool Undo() override;

private:
    bool m_withModulations;
};

class CChunkResetCommand : public CChunkSnapshotCommand
{
public:
    CChunkResetCommand(CComplexMidiSynthPreset* preset, CChunkInstance* node, bool withModulations);
    bool Execute() override;
    bool Undo() override;

private:
    bool m_withModulations;
};

class CImportMidiFileCommand : public CChunkSnapshotCommand
{
public:
    // Takes the parsed file over and deletes it with itself.
    CImportMidiFileCommand(CComplexMidiSynthPreset* preset, CChunkInstance* sequencer, CMidiFile* file);
    ~CImportMidiFileCommand() override;
    bool Execute() override;
    bool Undo() override;

private:
    CMidiFile* m_file;
};

class CChunkDuplicateCommand : public CBaseCommand
{
public:
    CChunkDuplicateCommand(CComplexMidiSynthPreset* preset, CChunkInstance* node);
    bool Execute() override;
    bool Undo() override;
    CChunkInstance* GetDuplicate() const { return m_duplicate; }

private:
    CComplexMidiSynthPreset* m_preset;
    CHeld<CChunkInstance> m_node;
    CHeld<CContainerChunkInstance> m_collection;
    CHeld<CChunkInstance> m_duplicate;
    CHeld<CChunkObject> m_runtime;
};

class CPresetLoadCommand : public CBaseCommand
{
public:
    // Without a preset record the command initialises the preset.
    CPresetLoadCommand(CMasterEditor* editor, CMidiSynthPlugin* synth, const SPresetInfo* preset);
    bool Execute() override;
    bool Undo() override;

private:
    CMasterEditor* m_editor;
    std::vector<char> m_state;
    int m_stateSize = 0;
    std::string m_bankPath;
    std::string m_filePath;
    std::string m_presetName;
    std::string m_previousName;
};
