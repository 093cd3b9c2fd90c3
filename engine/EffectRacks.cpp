/*
 * Keeps one process-wide creator function, published with release and read with acquire, through
 * which rack runtimes are built.
 */
#include "engine/EffectRacks.h"
#include "foundation/RegistrationHooks.h"

#include <atomic>

namespace
{
// Entered once at start-up; instances built on any thread read it.
std::atomic<EffectRackCreator> g_rackCreator{nullptr};
}

void SetEffectRackCreator(EffectRackCreator creator)
{
    g_rackCreator.store(creator, std::memory_order_release);
    NoteRegistrationHook(kHookEffectRackCreator, creator != nullptr);
}

EffectRackCreator GetEffectRackCreator() { return g_rackCreator.load(std::memory_order_acquire); }

IEffectRack* CreateEffectRack(CChunkInstance* node, IRenderContext* context)
{
    // Loaded once, so the pointer tested is the one called even if another thread replaces it
    // meanwhile.
    const EffectRackCreator creator = g_rackCreator.load(std::memory_order_acquire);
    return node && creator ? creator(node, context) : nullptr;
}
