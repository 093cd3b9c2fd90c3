/*
 * Makes edits of the sample map undoable by moving groups and regions in and out of it through the
 * editor. Perform is the first run: it takes references on the objects, notes what undo will need
 * and applies the edit. Undo and Execute then switch between the two states using those stored
 * members. The references keep groups and regions alive while they are out of the map. Perform is
 * to be called once per command and before the others, since it appends to the lists they work
 * from.
 */
#include "gui/framework/SampleMapCommands.h"

#include "foundation/Text.h"
#include "gui/framework/SampleMapEditing.h"
#include "samples/SfzFile.h"
#include "samples/SfzGroup.h"
#include "samples/SfzRegion.h"

// Groups are in this list too. An object held twice stands in it twice, so each AddRef is matched
// by one Release.
CSfzCommandBase::~CSfzCommandBase()
{
    for (CSfzRegion* r : m_held)
        r->Release();
}

// Null entries are dropped, so later loops over the list need no test. The list in "into" holds
// plain pointers; the reference belongs to m_held.
void CSfzCommandBase::HoldRegions(std::vector<CSfzRegion*>& into, const std::vector<CSfzRegion*>& regions)
{
    for (CSfzRegion* r : regions)
    {
        if (!r)
            continue;
        r->AddRef();
        m_held.push_back(r);
        into.push_back(r);
    }
}

// Stores a null group as well, which is why the commands test their group before they use it.
void CSfzCommandBase::HoldGroup(CSfzGroup*& into, CSfzGroup* group)
{
    into = group;
    if (!group)
        return;
    group->AddRef();
    m_held.push_back(group);
}

// ---- Groups ------------------------------------------------------------------------------------

void CSfzGroupSetCommand::Put(bool into)
{
    if (!m_group)
        return;
    if (into)
        m_editor->InsertGroup(m_group, m_index);
    else
        m_editor->RemoveGroup(m_group);
}

// One pair of methods serves both directions: with m_adds true Execute inserts and Undo removes,
// with false it is the other way round.
bool CSfzGroupSetCommand::Execute()
{
    Put(m_adds);
    executed = true;
    return true;
}

bool CSfzGroupSetCommand::Undo()
{
    Put(!m_adds);
    executed = false;
    return true;
}

CAddSfzGroupCommand::CAddSfzGroupCommand(ISampleMapEditor* editor) : CSfzGroupSetCommand(editor, true)
{
    StrCopy(name, "Add group", 31);
    kind = 40;
}

bool CAddSfzGroupCommand::Perform(CSfzGroup* group, int32_t index)
{
    HoldGroup(m_group, group);
    // Kept for redo, which inserts the group at the same index again.
    m_index = index;
    return Execute();
}

CRemoveSfzGroupCommand::CRemoveSfzGroupCommand(ISampleMapEditor* editor) : CSfzGroupSetCommand(editor, false)
{
    StrCopy(name, "Remove group", 31);
    kind = 41;
}

// Calls the editor directly instead of going through Execute, because Put drops the index that
// RemoveGroup returns.
bool CRemoveSfzGroupCommand::Perform(CSfzGroup* group)
{
    HoldGroup(m_group, group);
    // The map answers where the group stood, which undo puts it back to.
    if (m_group)
        m_index = m_editor->RemoveGroup(m_group);
    executed = true;
    return true;
}

// ---- Regions -----------------------------------------------------------------------------------

bool CSfzRegionSetCommand::Perform(const std::vector<CSfzRegion*>& regions)
{
    // The group current at this moment is stored, so undo and redo act on it even if another group
    // has been selected since.
    HoldGroup(m_group, m_editor->GetCurrentGroup());
    HoldRegions(m_regions, regions);
    return Execute();
}

void CSfzRegionSetCommand::Put(bool into)
{
    // Without a current group the map is left alone, though the command still reports success.
    if (!m_group)
        return;
    if (into)
        m_editor->AddRegionsToGroup(m_regions, m_group);
    else
        m_editor->RemoveRegionsFromGroup(m_regions, m_group);
}

bool CSfzRegionSetCommand::Execute()
{
    Put(m_adds);
    executed = true;
    return true;
}

bool CSfzRegionSetCommand::Undo()
{
    Put(!m_adds);
    executed = false;
    return true;
}

CMoveSfzRegionsCommand::CMoveSfzRegionsCommand(ISampleMapEditor* editor) : CSfzCommandBase(editor) {}

bool CMoveSfzRegionsCommand::Perform(const std::vector<CSfzRegion*>& regions, CSfzGroup* target)
{
    HoldRegions(m_regions, regions);
    CSfzFile* map = m_editor->GetSfzFile();
    // 1 when the target is not in the map yet, 0 when it has an index there. This must be decided
    // before InsertGroup, after which the target would be found. The stored answer also serves
    // redo, since undo takes the group out again.
    m_createsGroup = target && (!map || map->GetGroupIndex(target) < 0) ? 1 : 0;
    HoldGroup(m_source, m_editor->GetCurrentGroup());
    HoldGroup(m_target, target);
    if (!m_target)
        return true;
    if (m_createsGroup)
        m_editor->InsertGroup(m_target, -1);
    m_editor->MoveRegionsToGroup(m_regions, m_target);
    executed = true;
    return true;
}

// Repeats the second half of Perform from the stored members; the group has to be in the map
// before regions move into it.
bool CMoveSfzRegionsCommand::Execute()
{
    if (!m_target)
        return true;
    if (m_createsGroup)
        m_editor->InsertGroup(m_target, -1);
    m_editor->MoveRegionsToGroup(m_regions, m_target);
    executed = true;
    return true;
}

bool CMoveSfzRegionsCommand::Undo()
{
    if (!m_target || !m_source)
        return true;
    // The regions leave the new group before it is removed. They all go back to the one group that
    // was current at Perform, so the regions passed in should come from that group.
    m_editor->MoveRegionsToGroup(m_regions, m_source);
    if (m_createsGroup)
        m_editor->RemoveGroup(m_target);
    executed = false;
    return true;
}

// ---- Slices ------------------------------------------------------------------------------------

CSeparateSliceRegionsCommand::CSeparateSliceRegionsCommand(ISampleMapEditor* editor) : CSfzCommandBase(editor)
{
    kind = 44;
}

// The slices were created by Perform and are not in m_held, so the command's reference on them is
// dropped here.
CSeparateSliceRegionsCommand::~CSeparateSliceRegionsCommand()
{
    for (CSfzRegion* r : m_newRegions)
        r->Release();
}

bool CSeparateSliceRegionsCommand::Perform(const std::vector<CSfzRegion*>& regions, bool byVelocity)
{
    // A region of more slices than keys from 36 up (or than velocities) would give keys above
    // 127 or empty bands: the whole separation is refused before anything changes.
    const int32_t limit = byVelocity ? kMaxSlicesByVelocity : kMaxSlicesByKey;
    for (CSfzRegion* r : regions)
        if (r && r->GetSliceCount() > limit)
            return false;
    HoldGroup(m_group, m_editor->GetCurrentGroup());
    HoldRegions(m_sourceRegions, regions);
    for (CSfzRegion* source : m_sourceRegions)
    {
        const int32_t n = source->GetSliceCount();
        // Rounded down: 4 slices give 31, so the velocity bands are 0-30, 31-61, 62-92 and 93-127.
        // The last band is stretched to 127 to take up the remainder.
        const int32_t band = static_cast<int32_t>(127.0 / n);
        for (int32_t k = 0; k < n; ++k)
        {
            // Starts as a copy of the source region, after which the playback range and the key or
            // velocity range are replaced.
            CSfzRegion* slice = new CSfzRegion(*source);
            slice->SetPlaybackEngine(0);
            slice->SetOffset(source->GetSliceStart(k));
            slice->SetEnd(source->GetSliceEnd(k));
            if (byVelocity)
            {
                slice->SetLoVel(k * band);
                slice->SetHiVel(k == n - 1 ? 127 : k * band + band - 1);
            }
            else
            {
                // Key and pitch centre are the same, so each slice sounds at its original pitch on
                // its own key. k restarts for each source region, so several sliced regions share
                // the keys from kFirstKey up.
                slice->SetPitchKeycenter(kFirstKey + k);
                slice->SetKey(kFirstKey + k);
            }
            m_newRegions.push_back(slice);
        }
    }
    return Execute();
}

// Swaps the source regions for their slices. Both lists stay with the command, so undo and redo
// reuse the same objects and create no new slices.
bool CSeparateSliceRegionsCommand::Execute()
{
    if (!m_group)
        return true;
    m_editor->RemoveRegionsFromGroup(m_sourceRegions, m_group);
    m_editor->AddRegionsToGroup(m_newRegions, m_group);
    executed = true;
    return true;
}

bool CSeparateSliceRegionsCommand::Undo()
{
    if (!m_group)
        return true;
    m_editor->RemoveRegionsFromGroup(m_newRegions, m_group);
    m_editor->AddRegionsToGroup(m_sourceRegions, m_group);
    executed = false;
    return true;
}
