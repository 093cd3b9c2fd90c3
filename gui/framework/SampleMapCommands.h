// The sample-map editor's structural edits as undoable commands: groups added and removed,
// regions added, removed and moved, slice-playback regions split into one region per slice. The
// dialog builds a command, calls Perform (which makes the change) and records it unexecuted; every
// command keeps a reference on each group and region it may have to put back.
#pragma once
#include <vector>

#include "gui/framework/CommandHistory.h"

class CSfzGroup;
class CSfzRegion;
class ISampleMapEditor;

class CSfzCommandBase : public CBaseCommand
{
public:
    explicit CSfzCommandBase(ISampleMapEditor* editor) : m_editor(editor) {}
    ~CSfzCommandBase() override;

protected:
    // Keeps the regions in order, one reference each.
    void HoldRegions(std::vector<CSfzRegion*>& into, const std::vector<CSfzRegion*>& regions);
    void HoldGroup(CSfzGroup*& into, CSfzGroup* group);

    ISampleMapEditor* m_editor;
    std::vector<CSfzRegion*> m_held;  // every reference the command holds, released at the end
};

// A group put into the map at its index, or taken out of it.
class CSfzGroupSetCommand : public CSfzCommandBase
{
public:
    bool Execute() override;
    bool Undo() override;
    int32_t GetIndex() const { return m_index; }

protected:
    CSfzGroupSetCommand(ISampleMapEditor* editor, bool adds) : CSfzCommandBase(editor), m_adds(adds) {}
    // Puts the group in at its index, or takes it out.
    void Put(bool into);

    bool m_adds;
    CSfzGroup* m_group = nullptr;
    int32_t m_index = -1;
};

class CAddSfzGroupCommand : public CSfzGroupSetCommand
{
public:
    explicit CAddSfzGroupCommand(ISampleMapEditor* editor);
    virtual bool Perform(CSfzGroup* group, int32_t index);
};

class CRemoveSfzGroupCommand : public CSfzGroupSetCommand
{
public:
    explicit CRemoveSfzGroupCommand(ISampleMapEditor* editor);
    virtual bool Perform(CSfzGroup* group);
};

// Regions added to or removed from the group that was current when the command was made; undo
// and redo act on that group whichever is current then.
class CSfzRegionSetCommand : public CSfzCommandBase
{
public:
    virtual bool Perform(const std::vector<CSfzRegion*>& regions);
    bool Execute() override;
    bool Undo() override;
    CSfzGroup* GetGroup() const { return m_group; }

protected:
    CSfzRegionSetCommand(ISampleMapEditor* editor, bool adds) : CSfzCommandBase(editor), m_adds(adds) {}

private:
    // Puts the regions into the group, or takes them out.
    void Put(bool into);

    bool m_adds;
    CSfzGroup* m_group = nullptr;
    std::vector<CSfzRegion*> m_regions;
};

class CAddSfzRegionsCommand : public CSfzRegionSetCommand
{
public:
    explicit CAddSfzRegionsCommand(ISampleMapEditor* editor) : CSfzRegionSetCommand(editor, true) {}
};

class CRemoveSfzRegionsCommand : public CSfzRegionSetCommand
{
public:
    explicit CRemoveSfzRegionsCommand(ISampleMapEditor* editor) : CSfzRegionSetCommand(editor, false) {}
};

class CMoveSfzRegionsCommand : public CSfzCommandBase
{
public:
    explicit CMoveSfzRegionsCommand(ISampleMapEditor* editor);
    virtual bool Perform(const std::vector<CSfzRegion*>& regions, CSfzGroup* target);
    bool Execute() override;
    bool Undo() override;
    bool CreatesGroup() const { return m_createsGroup != 0; }

private:
    CSfzGroup* m_source = nullptr;
    CSfzGroup* m_target = nullptr;
    std::vector<CSfzRegion*> m_regions;
    uint8_t m_createsGroup = 0;
};

// Splits slice-playback regions into one sampler region per slice, spread over the keys from 36
// up or over the velocities. More slices than keys or velocities left are refused.
class CSeparateSliceRegionsCommand : public CSfzCommandBase
{
public:
    static constexpr int32_t kFirstKey = 36;
    static constexpr int32_t kMaxSlicesByKey = 127 - kFirstKey + 1;
    static constexpr int32_t kMaxSlicesByVelocity = 127;

    explicit CSeparateSliceRegionsCommand(ISampleMapEditor* editor);
    ~CSeparateSliceRegionsCommand() override;
    virtual bool Perform(const std::vector<CSfzRegion*>& regions, bool byVelocity);
    bool Execute() override;
    bool Undo() override;
    const std::vector<CSfzRegion*>& GetNewRegions() const { return m_newRegions; }

private:
    CSfzGroup* m_group = nullptr;
    std::vector<CSfzRegion*> m_sourceRegions;
    std::vector<CSfzRegion*> m_newRegions;  // one reference each, from their construction
};
