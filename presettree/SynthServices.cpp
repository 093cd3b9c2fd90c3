/*
 * Holds the one process-wide engine pointer: a release store pairs with an acquire load, and each
 * change is noted as a registration hook.
 */
#include "presettree/SynthServices.h"
#include "foundation/RegistrationHooks.h"

#include <atomic>

namespace
{
std::atomic<ISynthServices*> g_services{nullptr};
}  // namespace

void SetSynthServices(ISynthServices* services)
{
    g_services.store(services, std::memory_order_release);
    NoteRegistrationHook(kHookSynthServices, services != nullptr);
}

ISynthServices* GetSynthServices() { return g_services.load(std::memory_order_acquire); }
