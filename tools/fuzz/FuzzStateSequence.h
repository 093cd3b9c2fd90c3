// The sequence targets' driver: several states into one instance, then save, restore and save.
// After the first save the state is settled, so the two later saves are the same bytes.
#pragma once
#include "FuzzSupport.h"

#include <cstring>
#include <string>
#include <vector>

namespace fuzzsupport
{
// States are separated by this marker in the input (the seed generator writes it).
inline constexpr char kStateSeparator[] = "\n--velmora-state--\n";

// Hands each of the input's first four states to load(bytes, size), empty ones included.
template <class Load>
void ForEachState(const uint8_t* data, size_t size, Load load)
{
    const size_t marker = sizeof(kStateSeparator) - 1;
    size_t start = 0;
    for (int loads = 0; start <= size && loads < 4; ++loads)
    {
        const uint8_t* found =
            size - start >= marker
                ? static_cast<const uint8_t*>(memmem(data + start, size - start, kStateSeparator, marker))
                : nullptr;
        const size_t end = found ? size_t(found - data) : size;
        load(data + start, end - start);
        if (!found)
            break;
        start = end + marker;
    }
}

// The states of the input, each followed by a save; then save, restore, save, restore, save.
// restore answers false when the instance refuses a state; who names the instance in findings.
template <class Restore, class Save>
void RunStateSequence(const uint8_t* data, size_t size, const char* who, Restore restore, Save save)
{
    ForEachState(data, size, [&](const uint8_t* state, size_t length) {
        restore(state, length);
        save();
    });
    const std::vector<uint8_t> first = save();
    if (first.empty())
        Fail((std::string(who) + " saved no state").c_str());
    if (!restore(first.data(), first.size()))
        Fail((std::string(who) + " refuses its own saved state").c_str());
    const std::vector<uint8_t> second = save();
    restore(second.data(), second.size());
    const std::vector<uint8_t> third = save();
    if (second != third)
        Fail((std::string(who) + " save, restore and save gave different bytes").c_str());
}
} // namespace fuzzsupport
