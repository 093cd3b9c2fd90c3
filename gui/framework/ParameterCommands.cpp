/*
 * Records property changes on dynamic objects, each with its old and new value, and plays them
 * forward or back as one undoable step. The Record methods pass a value through RecordWithChildren
 * to RecordOne, which keeps one record per object and property; integer properties shared by an
 * sfz group also spread to the group's other regions. Execute and Undo both go through Apply,
 * which writes the values and rebuilds the affected key maps under one lock. Old values are read
 * while recording, so a change must be recorded before it is made.
 */
#include "gui/framework/ParameterCommands.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "foundation/Lock.h"
#include "foundation/Text.h"
#include "samples/DynamicObject.h"
#include "samples/SfzGroup.h"
#include "samples/SfzRegion.h"

namespace
{
// Goes by the schema's name; a null object or one without a schema is not a region.
bool IsRegion(CDynamicObject* object)
{
    CPropertySchema* schema = object ? object->GetSchema() : nullptr;
    return schema && std::strcmp(schema->GetName(), "region") == 0;
}

// The group of a region object; null for other objects.
CSfzGroup* GroupOf(CDynamicObject* object)
{
    if (!IsRegion(object))
        return nullptr;
    // Both casts may fail, so a region without a group as its parent also gives null.
    auto* region = dynamic_cast<CSfzRegion*>(object);
    return region ? dynamic_cast<CSfzGroup*>(region->GetParent()) : nullptr;
}

// Properties whose value every region of a group shares: trigger, key and velocity range,
// round-robin type.
bool IsSharedByGroup(int property)
{
    // These are indices into the region's schema, so a change to the order there has to be
    // repeated here.
    return property == 5 || property == 14 || property == 15 || property == 16 || property == 17 || property == 20;
}
}  // namespace

// Gives back the reference RecordOne took, which keeps the object alive for as long as the command
// may write to it.
CDynamicObjectUpdateCommand::SPropertyChange::~SPropertyChange()
{
    if (object)
        object->Release();
}

// The lock may be null; Apply then runs without one.
CDynamicObjectUpdateCommand::CDynamicObjectUpdateCommand(CLock* lock) : m_lock(lock)
{
    StrCopy(name, "Property change", 63);
    undoable = true;
}

CDynamicObjectUpdateCommand::~CDynamicObjectUpdateCommand() = default;

void CDynamicObjectUpdateCommand::RecordOne(CDynamicObject* object, int property, const SValue& value)
{
    // A null object or an index outside its schema is skipped silently, which lets one value be
    // offered to children of differing kinds.
    if (!object || property < 0 || property >= object->GetPropertyCount())
        return;
    SPropertyChange* r = nullptr;
    // A repeated change updates the existing record and leaves its old value alone. A control
    // dragged from 10 over 20 to 30 ends as one record of 10 and 30, and a single undo returns to
    // 10.
    for (const auto& existing : m_records)
        if (existing->object == object && existing->property == property)
            r = existing.get();
    const SPropertyDefinition* definition = object->GetPropertyDefinition(property);
    if (!r)
    {
        m_records.push_back(std::make_unique<SPropertyChange>());
        r = m_records.back().get();
        object->AddRef();
        r->object = object;
        r->property = property;
        // A float change is kept as a float even where the schema says integer: a property
        // such as an sfz root key stores a float that only its float setter takes.
        r->kind = value.type == kFloat ? kPropertyFloat : (definition ? definition->kind : kPropertyInteger);
        switch (r->kind)
        {
        case kPropertyFloat: r->oldFloat = object->GetFloatValue(property); break;
        case kPropertyText:
            if (const char* t = object->GetTextValue(property))
            {
                r->oldText = t;
                r->hasOldText = true;
            }
            break;
        case kPropertyIntegerList:
        {
            r->operation = value.operation;
            r->element = value.element;
            const std::vector<int32_t>* list = object->GetListValue(property);
            // -1 stands for no old value: an insert replaces nothing, and an index outside the
            // list has nothing to read.
            r->oldInt = (value.operation == kArrayInsert || !list || value.element < 0 ||
                         value.element >= int(list->size()))
                            ? -1
                            : (*list)[size_t(value.element)];
            break;
        }
        default: r->oldInt = object->GetIntValue(property); break;
        }
    }
    switch (value.type)
    {
    case kText:
    {
        // One character is left for the terminator, so a maximum length of 32 keeps 31 characters.
        // Without a length in the schema the limit is 255.
        const int limit = definition && definition->maxLength > 0 ? definition->maxLength - 1 : 255;
        r->newText = std::string(value.text ? value.text : "").substr(0, size_t(std::max(limit, 0)));
        break;
    }
    case kFloat: r->newFloat = value.f; break;
    case kArray: r->newInt = value.operation == kArrayRemove ? -1 : value.i; break;
    default: r->newInt = value.i; break;
    }
    // Marks the change as done, so Undo works right after recording without a call to Execute.
    executed = true;
}

// Reaches the object and its direct children, not deeper levels.
void CDynamicObjectUpdateCommand::RecordWithChildren(CDynamicObject* object, int property, const SValue& value)
{
    if (!object)
        return;
    RecordOne(object, property, value);
    for (int i = 0; i < object->GetChildCount(); ++i)
        RecordOne(object->GetChild(i), property, value);
    executed = true;
}

bool CDynamicObjectUpdateCommand::RecordTextChange(CDynamicObject* object, int property, const char* text)
{
    RecordWithChildren(object, property, {kText, text, 0.0f, 0, 0, 0});
    return true;
}

bool CDynamicObjectUpdateCommand::RecordFloatChange(CDynamicObject* object, int property, float value)
{
    RecordWithChildren(object, property, {kFloat, nullptr, value, 0, 0, 0});
    return true;
}

// For a shared property the same value is also recorded for every other region in the groups
// concerned, so that one undo restores the whole group.
bool CDynamicObjectUpdateCommand::RecordIntChange(CDynamicObject* object, int property, int32_t value)
{
    const SValue v {kInt, nullptr, 0.0f, value, 0, 0};
    RecordWithChildren(object, property, v);
    if (!object || !IsSharedByGroup(property))
        return true;
    // The object and its children are collected first, as any of them may be a region with a group
    // of its own. Regions reached twice do no harm, because RecordOne finds their existing record.
    std::vector<CDynamicObject*> touched {object};
    for (int i = 0; i < object->GetChildCount(); ++i)
        touched.push_back(object->GetChild(i));
    for (CDynamicObject* o : touched)
        if (CSfzGroup* group = GroupOf(o))
            for (int i = 0; i < group->GetChildCount(); ++i)
                if (CDynamicObject* other = group->GetChild(i); other && other != o)
                    RecordOne(other, property, v);
    return true;
}

bool CDynamicObjectUpdateCommand::RecordArrayChange(CDynamicObject* object, int property, int operation, int element,
                                                    int32_t value)
{
    RecordWithChildren(object, property, {kArray, nullptr, 0.0f, value, operation, element});
    return true;
}

// The set makes each group rebuild once, however many of its regions were changed.
void CDynamicObjectUpdateCommand::RebuildKeyMaps()
{
    // Every group a record touched, not only the first record's.
    std::set<CSfzGroup*> groups;
    for (const auto& r : m_records)
        if (CSfzGroup* group = GroupOf(r->object))
            groups.insert(group);
    for (CSfzGroup* group : groups)
        group->RebuildKeyMap(false);
}

// Writes the new values when forward is true and the old ones otherwise. The lock is released by
// hand, so an early return added in between would leave it held.
void CDynamicObjectUpdateCommand::Apply(bool forward)
{
    if (m_lock)
        m_lock->Enter();
    auto apply = [forward](SPropertyChange& r) {
        CDynamicObject* o = r.object;
        switch (r.kind)
        {
        case kPropertyFloat: o->SetFloatValue(r.property, forward ? r.newFloat : r.oldFloat, true); break;
        case kPropertyText:
            o->SetTextValue(r.property, forward ? r.newText.c_str() : r.oldText.c_str(), true);
            break;
        case kPropertyIntegerList:
            if (r.operation == kArrayInsert)
            {
                if (forward)
                {
                    o->InsertListItem(r.property, r.element, int32_t(r.newInt), true);
                    // Where the new element went, for the undo.
                    if (const std::vector<int32_t>* list = o->GetListValue(r.property))
                        for (size_t i = list->size(); i-- > 0;)
                            if ((*list)[i] == int32_t(r.newInt))
                            {
                                r.element = int32_t(i);
                                break;
                            }
                }
                else
                    o->RemoveListItem(r.property, r.element, true);
            }
            else if (r.operation == kArrayRemove)
            {
                // Undoing a removal inserts the value saved in oldInt, since newInt holds only -1
                // for this operation.
                if (forward)
                    o->RemoveListItem(r.property, r.element, true);
                else
                    o->InsertListItem(r.property, r.element, int32_t(r.oldInt), true);
            }
            else
                o->SetListItem(r.property, r.element, int32_t(forward ? r.newInt : r.oldInt), true);
            break;
        default: o->SetIntValue(r.property, int32_t(forward ? r.newInt : r.oldInt), true); break;
        }
    };
    for (auto& r : m_records)
        apply(*r);
    // The key maps depend on the regions' values, so they are rebuilt after all records are
    // written and still inside the lock.
    RebuildKeyMaps();
    if (m_lock)
        m_lock->Leave();
}

// Also serves as redo, as it writes the recorded new values again. Returns false when nothing was
// recorded.
bool CDynamicObjectUpdateCommand::Execute()
{
    if (m_records.empty())
        return false;
    Apply(true);
    executed = true;
    return true;
}

// Returns false unless the change is currently applied, so a second undo in a row does nothing.
bool CDynamicObjectUpdateCommand::Undo()
{
    if (!executed)
        return false;
    Apply(false);
    executed = false;
    return true;
}
