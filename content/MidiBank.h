// One MIDI program bank: a numbered, named list of presets that program changes select, with
// the browser filters it was made from. The entries belong to the preset manager.
#pragma once
#include <cstdint>
#include <vector>

struct SPresetInfo;

class CMidiBank
{
public:
    CMidiBank(int bankNumber, const char* name, const char* bankFilter, const char* authorFilter,
              const char* styleFilter, const char* attributesFilter, const char* categoryFilter);
    ~CMidiBank() = default;
    CMidiBank(const CMidiBank&) = delete;
    CMidiBank& operator=(const CMidiBank&) = delete;

    int GetBankNumber() const { return m_bankNumber; }
    void SetBankNumber(int number) { m_bankNumber = number; }
    const char* GetName() const { return m_name; }
    void SetName(const char* name);
    const char* GetBankFilter() const { return m_bankFilter; }
    const char* GetAuthorFilter() const { return m_authorFilter; }
    const char* GetStyleFilter() const { return m_styleFilter; }
    const char* GetAttributesFilter() const { return m_attributesFilter; }
    const char* GetCategoryFilter() const { return m_categoryFilter; }

    int GetProgramCount() const { return static_cast<int>(m_programs.size()); }
    SPresetInfo* GetProgram(int index) const;
    void SetProgram(int index, SPresetInfo* entry);
    void AddProgram(SPresetInfo* entry) { m_programs.push_back(entry); }
    void RemoveProgram(int index);
    void MoveProgramUp(int index);
    void MoveProgramDown(int index);
    // Every program naming entry becomes empty.
    void ClearEntry(const SPresetInfo* entry);

private:
    int32_t m_bankNumber;
    char m_name[128] = {};
    char m_bankFilter[2048] = {};
    char m_authorFilter[2048] = {};
    char m_styleFilter[2048] = {};
    char m_attributesFilter[2048] = {};
    char m_categoryFilter[2048] = {};
    std::vector<SPresetInfo*> m_programs;
};
