// What the sample-map commands ask of the sample-map editor dialog (built above the framework):
// the group and region edits of the edited map, each made under the map's lock and followed by a
// refresh of the dialog's views.
#pragma once
#include <cstdint>
#include <vector>

class CSfzFile;
class CSfzGroup;
class CSfzRegion;

class ISampleMapEditor
{
public:
    virtual ~ISampleMapEditor() = default;

    // Adds the group at the end of the edited map (the index is not used) and selects it.
    virtual void InsertGroup(CSfzGroup* group, int32_t index) = 0;
    // Removes the group, selects the last group; returns the group's former index.
    virtual int32_t RemoveGroup(CSfzGroup* group) = 0;
    // Add to or remove from the current group; the group is sorted and its key map rebuilt.
    virtual void AddRegionsToCurrentGroup(const std::vector<CSfzRegion*>& regions) = 0;
    virtual void RemoveRegionsFromCurrentGroup(const std::vector<CSfzRegion*>& regions) = 0;
    // The same for a named group, whichever group is current: what a command recorded while
    // another group was current undoes and redoes.
    virtual void AddRegionsToGroup(const std::vector<CSfzRegion*>& regions, CSfzGroup* group) = 0;
    virtual void RemoveRegionsFromGroup(const std::vector<CSfzRegion*>& regions, CSfzGroup* group) = 0;
    // Moves the regions into the group; rebuilds the key maps of both groups; selects the target.
    virtual void MoveRegionsToGroup(const std::vector<CSfzRegion*>& regions, CSfzGroup* group) = 0;
    virtual CSfzFile* GetSfzFile() = 0;
    virtual CSfzGroup* GetCurrentGroup() = 0;
};
