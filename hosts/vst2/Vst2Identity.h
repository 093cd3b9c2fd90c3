// The product identity a VST2 build presents to hosts: the full edition or the free one. The
// plug-in entry of each library sets it before the first effect is made.
#pragma once
#include <cstdint>

struct SVst2Identity
{
    const char* productName; // effect and product name
    int32_t uniqueId;
};

enum class EVst2Edition
{
    kFull,
    kFree,
};

void SetVst2Edition(EVst2Edition edition);
const SVst2Identity& GetVst2Identity();
