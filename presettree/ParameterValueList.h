// Named value lists of list-type parameters: static lists read from the parameter metadata
// and dynamic lists filled by name from the engine's data.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

namespace tinyxml2 { class XMLElement; }
class IMetadataLists;

struct SValueListItem
{
    int value = 0;
    int multiViewIndex = 0;
    uint32_t idHash = 0;
    char id[16] = {};
    char storedName[64] = {};    // written to presets, matched by FindItemByText
    char displayText[64] = {};
    char shortText[32] = {};     // shown where the display text is longer than 10 characters
    char menuGroup[64] = {};
    bool separator = false;
    bool visible = false;
};

class CParameterValueList
{
public:
    CParameterValueList();  // empty dynamic list without a name
    CParameterValueList(const CParameterValueList& other);
    CParameterValueList(const tinyxml2::XMLElement* element, IMetadataLists* engine);
    CParameterValueList& operator=(const CParameterValueList&) = delete;

    const char* GetName() const { return m_name; }
    int GetIndex() const { return m_index; }
    bool IsDynamic() const { return m_dynamic != 0; }
    uint32_t GetChangeTime() const { return m_changeTime; }
    int GetItemCount() const { return int(m_items.size()); }
    const SValueListItem* GetItem(int i) const;
    SValueListItem* GetItem(int i);

    int FindItemByText(const char* text, bool exact, int notFound) const;
    int FindItemById(uint32_t hash) const;
    int FindItemByValue(int value) const;

    void InsertItem(const char* text, const char* shortText, const char* menuGroup, const char* id,
                    bool separator, int value, int multiViewIndex);
    void RemoveItem(int position);
    void Clear();
    void AddEmptyItems(int count);
    void CopyFrom(const CParameterValueList& other);
    void JoinDisplayTexts(char* buffer, int size, char separator) const;
    void FillDynamic();
    void SetEngine(IMetadataLists* engine) { m_engine = engine; }
    void SetName(const char* name);
    // Marks the list changed (its change time), after items were edited in place.
    void Touch();

private:
    SValueListItem& AppendPlain(const char* stored, const char* display, const char* shortText,
                                const char* menuGroup);
    void FillNotes(int count, bool dashFirst, bool keyswitch);

    char m_name[64] = {};
    int m_dynamic = 1;
    uint32_t m_changeTime = 0;
    int m_index = 0;
    std::vector<std::unique_ptr<SValueListItem>> m_items;
    IMetadataLists* m_engine = nullptr;
};
