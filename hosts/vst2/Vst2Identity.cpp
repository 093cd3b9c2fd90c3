/*
 * Keeps one edition index, read and written atomically, and hands out the matching constant name
 * and id; the full edition applies until a setter call changes it.
 */
#include "hosts/vst2/Vst2Identity.h"

#include <atomic>

#include "platform/vst2/VstInterface.h"

namespace
{
constexpr SVst2Identity kIdentities[2] = {
    {"Velmora 3", VstMakeFourCC('V', 'l', '3', 'i')},
    {"Velmora 3 Free", VstMakeFourCC('V', 'l', '3', 'f')},
};
std::atomic<int> g_edition{0};
}  // namespace

void SetVst2Edition(EVst2Edition edition)
{
    g_edition.store(edition == EVst2Edition::kFree ? 1 : 0, std::memory_order_release);
}

const SVst2Identity& GetVst2Identity()
{
    return kIdentities[g_edition.load(std::memory_order_acquire)];
}
