// Records the property changes the sample editor makes to sample-map objects (regions, groups,
// the global level) while a gesture runs, so that they can be undone and redone.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gui/framework/CommandHistory.h"

class CDynamicObject;
class CLock;

class CDynamicObjectUpdateCommand : public CBaseCommand
{
public:
    // The lock every apply runs under (the preset-tree lock of the instance); none allowed.
    explicit CDynamicObjectUpdateCommand(CLock* lock);
    ~CDynamicObjectUpdateCommand() override;

    bool Execute() override;
    bool Undo() override;
    virtual bool RecordTextChange(CDynamicObject* object, int property, const char* text);
    virtual bool RecordFloatChange(CDynamicObject* object, int property, float value);
    virtual bool RecordIntChange(CDynamicObject* object, int property, int32_t value);
    virtual bool RecordArrayChange(CDynamicObject* object, int property, int operation, int element, int32_t value);

    enum { kArrayInsert = 1, kArrayRemove = 2, kArraySet = 3 };

    // Each record holds a reference on its object.
    struct SPropertyChange
    {
        SPropertyChange() = default;
        SPropertyChange(const SPropertyChange&) = delete;
        SPropertyChange& operator=(const SPropertyChange&) = delete;
        ~SPropertyChange();
        CDynamicObject* object = nullptr;
        int32_t kind = 0;
        int32_t operation = 0;
        int32_t property = 0;
        int32_t element = 0;
        int64_t oldInt = 0, newInt = 0;
        float oldFloat = 0.0f, newFloat = 0.0f;
        bool hasOldText = false;
        std::string oldText, newText;
    };
    int GetRecordCount() const { return int(m_records.size()); }
    const SPropertyChange& GetRecord(int i) const { return *m_records[size_t(i)]; }

private:
    enum EValue { kText, kFloat, kInt, kArray };
    struct SValue
    {
        EValue type;
        const char* text;
        float f;
        int32_t i;
        int operation;
        int element;
    };
    void RecordOne(CDynamicObject* object, int property, const SValue& value);
    void RecordWithChildren(CDynamicObject* object, int property, const SValue& value);
    void Apply(bool forward);
    void RebuildKeyMaps();

    CLock* m_lock;
    std::vector<std::unique_ptr<SPropertyChange>> m_records;
};
