// Objects with named, typed properties read and written as text (the sample-map objects):
// the property schemas, their process-wide registry and the object base.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "foundation/ReferenceObject.h"

// The kind selects the accessor: integers, enumerations and notes go through GetIntValue and
// SetIntValue, while the other three each have their own pair. A new kind needs a case in
// GetPropertyText, SetPropertyFromText and Differs, whose default branches do nothing with the
// value.
enum EPropertyKind : int
{
    kPropertyInteger = 0,
    kPropertyFloat = 1,
    kPropertyEnumeration = 2,
    kPropertyText = 3,
    kPropertyNote = 4,
    kPropertyIntegerList = 5,
};

// One record serves every kind, so a field that a kind does not use stays 0 or null.
struct SPropertyDefinition
{
    int32_t kind = 0;
    char name[32] = {};
    char group[32] = {};
    // Both limits are inclusive. Enumerations use 0 to entryCount - 1, and float limits are kept
    // as whole numbers.
    int32_t minimum = 0;
    int32_t maximum = 0;
    int32_t defaultValue = 0;
    // Used by float properties in place of defaultValue.
    float floatDefault = 0.0f;
    int32_t maxLength = 0;
    int32_t entryCount = 0;
    const char* const* names = nullptr;  // not owned
};

// An ordered set of definitions. An index given out stays valid, because definitions are only
// appended.
class CPropertySchema
{
public:
    explicit CPropertySchema(const char* name);

    void AddIntProperty(const char* name, const char* group, int kind, int minimum, int maximum, int defaultValue);
    void AddFloatProperty(const char* name, const char* group, float minimum, float maximum, float defaultValue);
    void AddTextProperty(const char* name, const char* group, int maxLength);
    void AddEnumProperty(const char* name, const char* group, const char* const* names, int defaultIndex);
    void AddProperty(std::unique_ptr<SPropertyDefinition> definition);

    const char* GetName() const { return m_name; }
    int GetPropertyCount() const { return int(m_definitions.size()); }
    // The index is not checked; it must lie between 0 and GetPropertyCount() - 1.
    const SPropertyDefinition* GetProperty(int index) const { return m_definitions[size_t(index)].get(); }
    int FindPropertyIndex(const char* name) const;
    const SPropertyDefinition* FindProperty(const char* name) const;

private:
    char m_name[32] = {};
    // Held by pointer, so a definition keeps its address when the vector grows.
    std::vector<std::unique_ptr<SPropertyDefinition>> m_definitions;
    // From the case-insensitive hash of a name to its index. The names themselves are not
    // compared, so two names with the same hash would share one entry.
    std::map<uint32_t, int> m_map;
};

// Owns schemas and finds them by the hash of their name.
class CPropertySchemaRegistry
{
public:
    void RegisterSchema(CPropertySchema* schema);
    CPropertySchema* FindSchema(const char* name) const;
    int GetSchemaCount() const { return int(m_schemas.size()); }

private:
    std::vector<std::unique_ptr<CPropertySchema>> m_schemas;
    // Points into m_schemas and owns nothing.
    std::map<uint32_t, CPropertySchema*> m_map;
};

CPropertySchemaRegistry* GetPropertySchemaRegistry();
void FreePropertySchemaRegistry();

class CDynamicObject;

// Receives the object and the property index after a change; the default ignores both.
class CDynamicObjectListener
{
public:
    virtual ~CDynamicObjectListener() = default;
    virtual void OnPropertyChanged(CDynamicObject*, int) {}
};

// Base of objects whose properties are described by a schema. Derived classes supply the values by
// index; the index is the property's position in the schema, so a derived class must use the order
// in which its properties were added.
class CDynamicObject : public CReferenceObject
{
public:
    explicit CDynamicObject(CPropertySchema* schema) : m_schema(schema) {}
    ~CDynamicObject() override = default;

    virtual bool GetPropertyText(const char* name, char* out, int maxLength);
    virtual bool SetPropertyFromText(const char* name, const char* text, bool notify);
    virtual const char* GetTextValue(int index) = 0;
    virtual std::vector<int32_t>* GetListValue(int) { return nullptr; }
    virtual int32_t GetIntValue(int index) = 0;
    virtual float GetFloatValue(int index) = 0;
    // The default setters and list editors refuse by returning false, so a derived class overrides
    // just the ones for kinds it can change.
    virtual bool SetTextValue(int, const char*, bool) { return false; }
    virtual bool SetListValue(int, const std::vector<int32_t>&, bool) { return false; }
    virtual bool SetIntValue(int, int32_t, bool) { return false; }
    virtual bool SetFloatValue(int, float, bool) { return false; }
    virtual bool Differs(CDynamicObject* other);
    virtual bool SetListItem(int, int, int32_t, bool) { return false; }
    virtual bool InsertListItem(int, int, int32_t, bool) { return false; }
    virtual bool RemoveListItem(int, int, bool) { return false; }
    // Children are visited by SetStateRecursive. A class that holds children overrides both
    // functions together; GetChild may return null for a gap.
    virtual int GetChildCount() { return 0; }
    virtual CDynamicObject* GetChild(int) { return nullptr; }
    virtual void NotifyPropertyChanged(bool notify, int index);

    CPropertySchema* GetSchema() const { return m_schema; }
    int GetPropertyCount() const { return m_schema ? m_schema->GetPropertyCount() : 0; }
    // Needs a schema, unlike GetPropertyCount, which reports 0 without one.
    const SPropertyDefinition* GetPropertyDefinition(int index) const { return m_schema->GetProperty(index); }
    // The listener is not owned. It must outlive the object or be removed by passing null.
    void SetListener(CDynamicObjectListener* listener) { m_listener = listener; }
    int GetState() const { return m_state; }
    void SetStateRecursive(int value);
    void SetSelected(bool selected) { m_selected = selected; }
    bool IsSelected() const { return m_selected; }

protected:
    // Changes this object alone, whereas SetStateRecursive also reaches the children.
    void SetState(int value) { m_state = value; }

private:
    // Not owned; registered schemas belong to the registry.
    CPropertySchema* m_schema;
    CDynamicObjectListener* m_listener = nullptr;
    int m_state = 0;
    bool m_selected = false;
};
