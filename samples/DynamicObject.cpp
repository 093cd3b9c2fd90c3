/*
 * Gives objects named, typed properties that can be read, written and compared without knowing the
 * concrete class. A schema keeps the definitions in order with a hash map from name to index, and
 * a process-wide registry owns the schemas. The text functions look a name up in the schema,
 * choose the conversion by kind and then go through virtual accessors by index, so storing the
 * values is left to derived classes. Objects keep a plain pointer to their schema, so the registry
 * must not be freed while they are in use.
 */
#include "samples/DynamicObject.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "foundation/Hash.h"
#include "foundation/Text.h"

namespace
{
// Guards the creation and deletion of the registry pointer only; calls made on the registry itself
// do not take it.
std::mutex g_registryGuard;
CPropertySchemaRegistry* g_registry = nullptr;

// Null names and groups become empty text. The copy limit of 31 matches the 32-byte arrays of the
// definition.
std::unique_ptr<SPropertyDefinition> NewDefinition(int kind, const char* name, const char* group)
{
    auto d = std::make_unique<SPropertyDefinition>();
    d->kind = kind;
    StrCopy(d->name, name ? name : "", 31);
    StrCopy(d->group, group ? group : "", 31);
    return d;
}
}  // namespace

// ---- Schemas -------------------------------------------------------------------------------------

CPropertySchema::CPropertySchema(const char* name) { StrCopy(m_name, name ? name : "", 31); }

// The kind is passed in because notes share the integer storage and bounds; a note property is
// added here with kPropertyNote.
void CPropertySchema::AddIntProperty(const char* name, const char* group, int kind, int minimum, int maximum,
                                     int defaultValue)
{
    auto d = NewDefinition(kind, name, group);
    d->minimum = minimum;
    d->maximum = maximum;
    d->defaultValue = defaultValue;
    AddProperty(std::move(d));
}

void CPropertySchema::AddFloatProperty(const char* name, const char* group, float minimum, float maximum,
                                       float defaultValue)
{
    auto d = NewDefinition(kPropertyFloat, name, group);
    // The bounds share the integer fields, so their fractions are dropped toward zero: -1.5 to 2.5
    // is kept as -1 to 2. The default keeps its fraction in a field of its own.
    d->minimum = int32_t(std::trunc(minimum));
    d->maximum = int32_t(std::trunc(maximum));
    d->floatDefault = defaultValue;
    AddProperty(std::move(d));
}

void CPropertySchema::AddTextProperty(const char* name, const char* group, int maxLength)
{
    auto d = NewDefinition(kPropertyText, name, group);
    d->maxLength = maxLength;
    AddProperty(std::move(d));
}

void CPropertySchema::AddEnumProperty(const char* name, const char* group, const char* const* names,
                                      int defaultIndex)
{
    auto d = NewDefinition(kPropertyEnumeration, name, group);
    d->names = names;
    // The entries are counted once, here, and only the pointer to the list is kept. The list must
    // therefore outlive the schema and keep its length. A null list gives a count of 0 and a
    // maximum of -1.
    d->entryCount = names ? CountStringList(names) : 0;
    d->minimum = 0;
    d->maximum = d->entryCount - 1;
    d->defaultValue = defaultIndex;
    AddProperty(std::move(d));
}

void CPropertySchema::AddProperty(std::unique_ptr<SPropertyDefinition> definition)
{
    if (!definition)
        return;
    // The index is the size before the push, so the map must be written first. A second property
    // of the same name, in whatever case, takes over the lookup by name, while the first stays
    // reachable by index.
    m_map[HashStringNoCase(definition->name)] = int(m_definitions.size());
    m_definitions.push_back(std::move(definition));
}

int CPropertySchema::FindPropertyIndex(const char* name) const
{
    auto it = m_map.find(HashStringNoCase(name));
    return it == m_map.end() ? -1 : it->second;
}

const SPropertyDefinition* CPropertySchema::FindProperty(const char* name) const
{
    const int i = FindPropertyIndex(name);
    return i >= 0 ? m_definitions[size_t(i)].get() : nullptr;
}

void CPropertySchemaRegistry::RegisterSchema(CPropertySchema* schema)
{
    if (!schema)
        return;
    // The registry takes ownership, so the schema must come from new and be registered once. A
    // later schema of the same name replaces the earlier one in lookups, but both live until the
    // registry is freed.
    m_schemas.emplace_back(schema);
    m_map[HashString(schema->GetName())] = schema;
}

CPropertySchema* CPropertySchemaRegistry::FindSchema(const char* name) const
{
    auto it = m_map.find(HashString(name));
    return it == m_map.end() ? nullptr : it->second;
}

// Creates the registry on first use. The pointer stays valid until FreePropertySchemaRegistry,
// after which a new call starts with an empty registry.
CPropertySchemaRegistry* GetPropertySchemaRegistry()
{
    std::lock_guard<std::mutex> lock(g_registryGuard);
    if (!g_registry)
        g_registry = new CPropertySchemaRegistry();
    return g_registry;
}

// Deletes the registered schemas too, which invalidates the schema pointers still held by objects.
// Calling it without a registry does nothing, since deleting null is allowed.
void FreePropertySchemaRegistry()
{
    std::lock_guard<std::mutex> lock(g_registryGuard);
    delete g_registry;
    g_registry = nullptr;
}

// ---- Objects ---------------------------------------------------------------------------------------

bool CDynamicObject::GetPropertyText(const char* name, char* out, int maxLength)
{
    // An object without a schema is handled like an unknown name: the result is false and the
    // output is left alone.
    const int i = m_schema ? m_schema->FindPropertyIndex(name) : -1;
    if (i < 0 || !out)
        return false;
    const SPropertyDefinition* d = m_schema->GetProperty(i);
    switch (d->kind)
    {
    case kPropertyInteger:
        FormatInt(GetIntValue(i), out, nullptr, 0, maxLength, false);
        break;
    case kPropertyFloat:
        FormatValue(GetFloatValue(i), out, nullptr, 0, 0, maxLength, false, true);
        break;
    case kPropertyEnumeration:
    {
        const int index = GetIntValue(i);
        // An index outside the list has no name: the text is empty.
        StrCopy(out, (d->names && index >= 0 && index < d->entryCount) ? d->names[index] : "", maxLength);
        break;
    }
    case kPropertyText:
        StrCopy(out, GetTextValue(i) ? GetTextValue(i) : "", maxLength);
        break;
    case kPropertyNote:
        // Note names get at most 16 characters of the caller's buffer, or fewer when the buffer is
        // smaller.
        NoteNumberToName(GetIntValue(i), out, std::min(16, maxLength));
        break;
    case kPropertyIntegerList:
        // When the object has no list at this index the output is not written, although the
        // function still returns true.
        if (std::vector<int32_t>* list = GetListValue(i))
            JoinInts(*list, out, ',', maxLength);
        break;
    default:
        break;
    }
    return true;
}

// Converts the text by the property's kind, limits numbers to the allowed range and passes the
// result to the matching virtual setter. For those kinds the return value is the setter's, so an
// object that does not override the setter reports false.
bool CDynamicObject::SetPropertyFromText(const char* name, const char* text, bool notify)
{
    if (!name || !*name || !m_schema)
        return false;
    const int i = m_schema->FindPropertyIndex(name);
    if (i < 0)
        return false;
    const SPropertyDefinition* d = m_schema->GetProperty(i);
    if (!text)
        text = "";
    switch (d->kind)
    {
    case kPropertyInteger:
    {
        // Text that does not start with a number reads as 0 and is then limited: with bounds 1 to
        // 16, "abc" gives 1 and "200" gives 16.
        int v = std::atoi(text);
        v = v < d->minimum ? d->minimum : (v > d->maximum ? d->maximum : v);
        return SetIntValue(i, v, notify);
    }
    case kPropertyFloat:
    {
        float x = float(std::atof(text));
        if (x < float(d->minimum))
            x = float(d->minimum);
        else if (x > float(d->maximum))
            x = float(d->maximum);
        return SetFloatValue(i, x, notify);
    }
    case kPropertyEnumeration:
        return SetIntValue(i, FindStringInList(text, d->names, d->entryCount, d->defaultValue), notify);
    case kPropertyText:
        return SetTextValue(i, text, notify);
    case kPropertyNote:
    {
        int n = NoteNameToNumber(text, true, false);
        // A negative result becomes note 0 and anything above 127 becomes 127, whatever bounds the
        // definition states.
        n = n < 0 ? 0 : (n > 127 ? 127 : n);
        return SetIntValue(i, n, notify);
    }
    case kPropertyIntegerList:
        // The list is filled in place through the pointer, not through SetListValue. The result is
        // true even when there is no list.
        if (std::vector<int32_t>* list = GetListValue(i))
            SplitInts(text, ',', *list);
        return true;
    default:
        return true;
    }
}

// Schemas are matched by name, not by pointer. A missing object or schema counts as a difference,
// and the comparison stops at the first property that differs.
bool CDynamicObject::Differs(CDynamicObject* other)
{
    if (!other || !m_schema || !other->m_schema || std::strcmp(m_schema->GetName(), other->m_schema->GetName()) != 0)
        return true;
    for (int i = 0; i < m_schema->GetPropertyCount(); ++i)
    {
        switch (m_schema->GetProperty(i)->kind)
        {
        case kPropertyInteger:
        case kPropertyEnumeration:
        case kPropertyNote:
            if (GetIntValue(i) != other->GetIntValue(i))
                return true;
            break;
        case kPropertyFloat:
        {
            const float a = GetFloatValue(i), b = other->GetFloatValue(i);
            // Written with two orderings instead of an inequality, so a NaN on either side does
            // not count as a difference.
            if (a < b || a > b)
                return true;
            break;
        }
        case kPropertyText:
        {
            const char* a = GetTextValue(i);
            const char* b = other->GetTextValue(i);
            if (a && b && std::strcmp(a, b) != 0)
                return true;
            break;
        }
        default:
            break;
        }
    }
    return false;
}

// SetPropertyFromText only hands its notify flag on to the setter, so a listener hears of a change
// when that setter calls this function.
void CDynamicObject::NotifyPropertyChanged(bool notify, int index)
{
    if (notify && m_listener)
        m_listener->OnPropertyChanged(this, index);
}

// Sets the parent before its children and skips null children. The children must form a tree, as a
// cycle would recurse without end.
void CDynamicObject::SetStateRecursive(int value)
{
    m_state = value;
    for (int i = 0; i < GetChildCount(); ++i)
        if (CDynamicObject* child = GetChild(i))
            child->SetStateRecursive(value);
}
