/*
 * Keeps up to 32 controller bindings in one shared table and carries changes to it into the synth
 * instances a caller passes. Table edits run under m_lock, which is not held while Apply works
 * through the instances' tree locks. Learn captures skip that mutex: they wait in a message ring
 * until ApplyQueuedCaptures feeds them to Add. Settings and exported text hold one numbered row
 * per entry. The engine methods at the end wrap changes in the instance-list lock and raise
 * m_mappingsChanged.
 */
#include "engine/GlobalMidiMappings.h"

#include <string>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/MidiSynthPlugin.h"
#include "foundation/Files.h"
#include "foundation/Settings.h"
#include "foundation/Text.h"

namespace
{
enum EOperation
{
    kBind,
    kUnbind,
    kClearAll,
};

// Index 7 gives "Global Midi Mapping 07". Save, Load and RemoveSettingsKeys share this form, so
// changing it would orphan the rows already stored in settings.
void KeyName(char* key, int size, int index)
{
    std::snprintf(key, static_cast<size_t>(size), "Global Midi Mapping %02d", index);
}
}

CGlobalMidiMappings& CGlobalMidiMappings::Get()
{
    // Built on the first call; C++ makes that initialisation happen once even when threads race to
    // it.
    static CGlobalMidiMappings table;
    return table;
}

// The count may be out of date as soon as the lock is released, which is why GetMapping checks its
// index again.
int CGlobalMidiMappings::GetCount() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_count;
}

// The name buffer must hold 32 bytes, and none of the three destinations may be null for a valid
// index.
void CGlobalMidiMappings::GetMapping(int index, char* name, int16_t* controller, int16_t* channel) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (index < 0 || index >= m_count)
        return;
    std::snprintf(name, 32, "%s", m_entries[index].name);
    *controller = m_entries[index].controller;
    *channel = m_entries[index].channel;
}

// Each instance is bound under its own tree lock, one at a time; the caller holds no tree lock
// of another instance, so no two threads wait for each other's locks.
void CGlobalMidiMappings::Apply(const std::vector<CMidiSynthPlugin*>* instances, int operation, const char* name,
                                int controller, int channel)
{
    // A null list means the change concerns the table alone, as when Load calls Add.
    if (!instances)
        return;
    for (CMidiSynthPlugin* instance : *instances)
    {
        if (!instance)
            continue;
        instance->LockPresetTree();
        if (operation == kBind)
            instance->BindMidiController(name, controller, channel);
        else if (operation == kUnbind)
            instance->UnbindMidiController(name);
        else
            instance->ClearMidiBindings();
        instance->UnlockPresetTree();
    }
}

void CGlobalMidiMappings::Add(const char* name, int controller, int channel,
                              const std::vector<CMidiSynthPlugin*>* instances)
{
    if (!name)
        return;
    // Cut to 31 characters before the search, so a long name finds the row it was stored under
    // earlier, and the instances get the same text as the table.
    char stored[32];
    std::snprintf(stored, sizeof(stored), "%s", name);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_count >= kMaxMappings)
            return;
        int index = -1;
        // A row is identified by name and channel together: learning controller 10 for a name
        // already on controller 7 of the same channel overwrites that row, while another channel
        // gets a row of its own.
        for (int i = 0; i < m_count && index < 0; ++i)
            if (std::strcmp(m_entries[i].name, stored) == 0 && m_entries[i].channel == channel)
                index = i;
        if (index < 0)
            index = m_count++;
        std::memcpy(m_entries[index].name, stored, sizeof(stored));
        m_entries[index].controller = static_cast<int16_t>(controller);
        m_entries[index].channel = static_cast<int16_t>(channel);
        m_changed = true;
    }
    Apply(instances, kBind, stored, controller, channel);
}

void CGlobalMidiMappings::Remove(const char* name, const std::vector<CMidiSynthPlugin*>* instances)
{
    if (!name)
        return;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        int index = -1;
        for (int i = 0; i < m_count && index < 0; ++i)
            if (std::strcmp(m_entries[i].name, name) == 0)
                index = i;
        // An unknown name ends here, before Apply, so the instances are not touched either.
        if (index < 0)
            return;
        // Closes the gap so that rows stay contiguous and in order: of four rows, removing row 1
        // moves 2 to 1 and 3 to 2, leaving three. Save numbers its keys by position and Load stops
        // at the first missing one, so a hole would hide the rows behind it.
        for (int i = index; i + 1 < m_count; ++i)
            m_entries[i] = m_entries[i + 1];
        --m_count;
        m_changed = true;
    }
    Apply(instances, kUnbind, name, 0, 0);
}

// Goes through all 32 possible keys, not just m_count of them, because an earlier save may have
// written more rows than the table holds now.
void CGlobalMidiMappings::RemoveSettingsKeys(CSettingsFile* settings)
{
    if (!settings)
        return;
    char key[48];
    for (int i = 0; i < kMaxMappings; ++i)
    {
        KeyName(key, sizeof(key), i);
        settings->RemoveKey(key);
    }
}

// The instances are unbound before m_lock is taken, so the table lock is not held together with a
// tree lock. Settings keys go at once, without waiting for Save; null arguments limit the call to
// the table.
void CGlobalMidiMappings::Clear(const std::vector<CMidiSynthPlugin*>* instances, CSettingsFile* settings)
{
    Apply(instances, kClearAll, nullptr, 0, 0);
    RemoveSettingsKeys(settings);
    std::lock_guard<std::mutex> guard(m_lock);
    m_count = 0;
    m_changed = true;
}

void CGlobalMidiMappings::Save(CSettingsFile* settings)
{
    // Old keys go first, otherwise a table that shrank would leave its former last rows to be
    // loaded again.
    RemoveSettingsKeys(settings);
    std::lock_guard<std::mutex> guard(m_lock);
    if (settings)
    {
        char key[48];
        // The longest row is 31 name characters, two commas and two 16-bit numbers of six
        // characters, 45 in all.
        char value[96];
        for (int i = 0; i < m_count; ++i)
        {
            KeyName(key, sizeof(key), i);
            std::snprintf(value, sizeof(value), "%s,%d,%d", m_entries[i].name, m_entries[i].controller,
                          m_entries[i].channel);
            settings->SetString(key, value);
        }
    }
    m_changed = false;
}

// Adds to whatever the table holds, so a caller that wants only the stored rows clears it first.
void CGlobalMidiMappings::Load(CSettingsFile* settings)
{
    if (!settings)
        return;
    char key[48];
    bool added = false;
    for (int i = 0; i < kMaxMappings; ++i)
    {
        KeyName(key, sizeof(key), i);
        const char* name = settings->GetColumn(key, 0);
        const char* controller = settings->GetColumn(key, 1);
        // Save numbers rows without gaps, so the first incomplete key marks the end.
        if (!name || !controller)
            break;
        const char* channel = settings->GetColumn(key, 2);
        const int number = std::atoi(controller);
        // atoi returns 0 for text that is no number, so such a row is skipped along with
        // controller 0, and reading goes on.
        if (number <= 0)
            continue;
        Add(name, number, channel ? std::atoi(channel) : 0, nullptr);
        added = true;
    }
    m_changed = added;
}

bool CGlobalMidiMappings::Export(const char* path) const
{
    if (!path || !*path)
        return false;
    std::string text = "Velmora Midi Learn\n";
    {
        // The lock covers only the building of the text; the file is written after its release, so
        // a slow disk holds up no other user of the table.
        std::lock_guard<std::mutex> guard(m_lock);
        char line[512];
        for (int i = 0; i < m_count; ++i)
        {
            std::snprintf(line, sizeof(line), "Global Midi Mapping %02d:%s,%d,%d\n", i, m_entries[i].name,
                          m_entries[i].controller, m_entries[i].channel);
            text += line;
        }
    }
    // Whole or not at all, and a failed write is reported.
    return WriteWholeFile(path, text.data(), int64_t(text.size()));
}

bool CGlobalMidiMappings::Import(const char* path, const std::vector<CMidiSynthPlugin*>* instances,
                                 CSettingsFile* settings)
{
    // A FIFO or device under the chosen name never holds the GUI thread.
    FILE* file = path ? OpenStdioFile(path, "r") : nullptr;
    if (!file)
        return false;
    char line[1024];
    // Strips the newline and any carriage returns before it, so files with Windows line ends read
    // the same. A line longer than 1022 characters arrives in pieces over several calls.
    auto readLine = [&]() -> bool {
        if (!std::fgets(line, 1023, file))
            return false;
        size_t n = std::strlen(line);
        if (n > 0 && line[n - 1] == '\n')
            line[--n] = 0;
        while (n > 0 && line[n - 1] == '\r')
            line[--n] = 0;
        return true;
    };
    // Compares just the 18 characters of the title that Export writes; text after them on the line
    // is accepted.
    if (!readLine() || std::strncmp(line, "Velmora Midi Learn", 18) != 0)
    {
        std::fclose(file);
        return false;
    }
    bool cleared = false;
    static const char kPrefix[] = "Global Midi Mapping ";
    while (readLine())
    {
        char* colon = std::strchr(line, ':');
        // A line without the prefix or a colon, even a blank one, ends the import with false; rows
        // added before it stay in the table.
        if (std::strncmp(line, kPrefix, sizeof(kPrefix) - 1) != 0 || !colon)
        {
            std::fclose(file);
            return false;
        }
        char* fields[4] = {};
        const int count = SplitString(colon + 1, ',', fields, 4);
        // A row that does not split into exactly three fields is passed over and does not fail the
        // import.
        if (count != 3)
            continue;
        // Clearing waits for the first well-formed row, so a file with a wrong title or no usable
        // row leaves the present bindings alone.
        if (!cleared)
        {
            Clear(instances, settings);
            cleared = true;
        }
        // The number in the key is not read: rows are added in file order.
        Add(fields[0], std::atoi(fields[1]), std::atoi(fields[2]), instances);
    }
    std::fclose(file);
    m_changed = true;
    return true;
}

bool CGlobalMidiMappings::QueueCapture(const char* name, int controller, int channel)
{
    // The payload holds the key path and, after it, the controller and channel.
    const int slot = m_captures.ReserveSlot();
    if (slot < 0)
        return false;
    SQueueMessage* message = m_captures.GetSlot(slot);
    message->type = kMsgParameterChange;
    SParameterChangePayload payload{};
    std::snprintf(payload.keyPath, sizeof(payload.keyPath), "%s", name ? name : "");
    // Both numbers share one float: controller 74 on channel 3 becomes 74 * 16 + 3 = 1187. A float
    // holds integers of this size exactly, so nothing is lost on the way.
    payload.value = static_cast<float>(controller * 16 + (channel & 15));
    std::memcpy(message->payload, &payload, sizeof(payload));
    // Published only once the payload is complete, since the reader may take the message from here
    // on.
    m_captures.PublishSlot(slot);
    return true;
}

// Empties the ring and returns how many captures it took out, whether or not the table had room
// for each.
int CGlobalMidiMappings::ApplyQueuedCaptures(const std::vector<CMidiSynthPlugin*>& instances)
{
    int applied = 0;
    while (SQueueMessage* message = m_captures.Read())
    {
        SParameterChangePayload payload;
        std::memcpy(&payload, message->payload, sizeof(payload));
        // Forces an end to the string within the 32 bytes a table name can have.
        payload.keyPath[31] = 0;
        // Undoes the packing of QueueCapture: 1187 / 16 = 74 and 1187 % 16 = 3.
        const int packed = static_cast<int>(payload.value);
        Add(payload.keyPath, packed / 16, packed % 16, &instances);
        ++applied;
    }
    return applied;
}

bool QueueGlobalMidiLearn(const char* name, int controller, int channel)
{
    return CGlobalMidiMappings::Get().QueueCapture(name, controller, channel);
}

// ---------------------------------------------------------------------------------------------
// The engine's operations on the table. "Apply" takes the instance-list lock, then each
// instance's tree lock in turn (never the other way round).

#include "engine/MidiSynthEngine.h"
#include "foundation/Lock.h"

namespace
{
// Holds the list lock from collecting the instances until the operation returns. Without apply the
// lock is still taken, but the operation gets null and changes the table only.
template <typename F>
void WithInstances(CMidiSynthEngine* engine, CLock& lock, bool apply, F&& operation)
{
    std::vector<CMidiSynthPlugin*> instances;
    CLockScope scope(lock);
    if (apply)
        for (int i = 0; i < engine->GetSynthInstanceCount(); ++i)
            if (CMidiSynthPlugin* instance = engine->GetSynthInstance(i))
                instances.push_back(instance);
    operation(apply ? &instances : nullptr);
}
}

int CMidiSynthEngine::GetGlobalMidiMappingCount() const { return CGlobalMidiMappings::Get().GetCount(); }

void CMidiSynthEngine::GetGlobalMidiMapping(int index, char* keyPath, int16_t* controller, int16_t* channel) const
{
    // Locals let the caller pass null for outputs it does not want. If the row disappears between
    // the check and the read, they stay empty and zero. A keyPath buffer needs 32 bytes, as the
    // whole array is copied.
    char name[32] = {};
    int16_t c = 0, ch = 0;
    if (index < 0 || index >= GetGlobalMidiMappingCount())
        return;
    CGlobalMidiMappings::Get().GetMapping(index, name, &c, &ch);
    if (keyPath)
        std::memcpy(keyPath, name, sizeof(name));
    if (controller)
        *controller = c;
    if (channel)
        *channel = ch;
}

void CMidiSynthEngine::LoadGlobalMidiMappings()
{
    CGlobalMidiMappings& table = CGlobalMidiMappings::Get();
    // Load only adds, so the table is emptied first; the null arguments leave the instances and
    // the stored keys as they are.
    table.Clear(nullptr, nullptr);
    table.Load(GetEngineSettings());
    m_mappingsChanged = table.IsChanged();
}

void CMidiSynthEngine::SaveGlobalMidiMappings()
{
    CGlobalMidiMappings::Get().Save(GetEngineSettings());
    m_mappingsChanged = false;
}

void CMidiSynthEngine::AddGlobalMidiMapping(const char* keyPath, int controller, int channel, bool apply)
{
    WithInstances(this, m_instanceLock, apply, [&](const std::vector<CMidiSynthPlugin*>* instances) {
        CGlobalMidiMappings::Get().Add(keyPath, controller, channel, instances);
    });
    m_mappingsChanged = true;
}

void CMidiSynthEngine::RemoveGlobalMidiMapping(const char* keyPath, bool apply)
{
    WithInstances(this, m_instanceLock, apply, [&](const std::vector<CMidiSynthPlugin*>* instances) {
        CGlobalMidiMappings::Get().Remove(keyPath, instances);
    });
    m_mappingsChanged = true;
}

void CMidiSynthEngine::ClearGlobalMidiMappings(bool apply)
{
    WithInstances(this, m_instanceLock, apply, [&](const std::vector<CMidiSynthPlugin*>* instances) {
        CGlobalMidiMappings::Get().Clear(instances, GetEngineSettings());
    });
    m_mappingsChanged = true;
}

bool CMidiSynthEngine::ExportGlobalMidiMappings(const char* path) { return CGlobalMidiMappings::Get().Export(path); }

bool CMidiSynthEngine::ImportGlobalMidiMappings(const char* path)
{
    bool result = false;
    WithInstances(this, m_instanceLock, true, [&](const std::vector<CMidiSynthPlugin*>* instances) {
        result = CGlobalMidiMappings::Get().Import(path, instances, GetEngineSettings());
    });
    // Raised on failure too, because a bad line can follow rows that have already replaced the
    // table.
    m_mappingsChanged = true;
    return result;
}

int CMidiSynthEngine::ApplyQueuedMidiLearn()
{
    int applied = 0;
    // Passing true for apply guarantees a non-null list, which the lambda dereferences.
    WithInstances(this, m_instanceLock, true, [&](const std::vector<CMidiSynthPlugin*>* instances) {
        applied = CGlobalMidiMappings::Get().ApplyQueuedCaptures(*instances);
    });
    // A call that finds the ring empty does not mark the mappings as changed.
    if (applied > 0)
        m_mappingsChanged = true;
    return applied;
}
