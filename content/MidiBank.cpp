/*
 * Keeps an ordered list of preset pointers that the editing calls replace, shift, swap or blank by
 * index. An index out of range changes nothing, and reading one gives null. A program may itself
 * be null, an empty slot, so a null from GetProgram can mean either.
 */
#include "content/MidiBank.h"

#include "foundation/Text.h"

#include <utility>

CMidiBank::CMidiBank(int bankNumber, const char* name, const char* bankFilter, const char* authorFilter,
                     const char* styleFilter, const char* attributesFilter, const char* categoryFilter)
    : m_bankNumber(bankNumber)
{
    StrCopy(m_name, name ? name : "", 63);
    StrCopy(m_bankFilter, bankFilter ? bankFilter : "", 2047);
    StrCopy(m_authorFilter, authorFilter ? authorFilter : "", 2047);
    StrCopy(m_styleFilter, styleFilter ? styleFilter : "", 2047);
    StrCopy(m_attributesFilter, attributesFilter ? attributesFilter : "", 2047);
    StrCopy(m_categoryFilter, categoryFilter ? categoryFilter : "", 2047);
}

SPresetInfo* CMidiBank::GetProgram(int index) const
{
    return index >= 0 && index < GetProgramCount() ? m_programs[size_t(index)] : nullptr;
}

void CMidiBank::SetProgram(int index, SPresetInfo* entry)
{
    if (index >= 0 && index < GetProgramCount())
        m_programs[size_t(index)] = entry;
}

// Later programs move down by one index; ClearEntry instead empties slots and leaves the others
// where they are.
void CMidiBank::RemoveProgram(int index)
{
    if (index >= 0 && index < GetProgramCount())
        m_programs.erase(m_programs.begin() + index);
}

void CMidiBank::MoveProgramUp(int index)
{
    if (index >= 1 && index < GetProgramCount())
        std::swap(m_programs[size_t(index - 1)], m_programs[size_t(index)]);
}

// The last program has nothing below it to swap with: of 3 programs, index 2 stays put.
void CMidiBank::MoveProgramDown(int index)
{
    if (index >= 0 && index < GetProgramCount() - 1)
        std::swap(m_programs[size_t(index)], m_programs[size_t(index + 1)]);
}

void CMidiBank::ClearEntry(const SPresetInfo* entry)
{
    for (SPresetInfo*& p : m_programs)
        if (p == entry)
            p = nullptr;
}

void CMidiBank::SetName(const char* name)
{
    StrCopy(m_name, name ? name : "", 63);
}
