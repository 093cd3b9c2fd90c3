#include "gui/browser/BrowserBuilders.h"

namespace
{
// One line per element; each view declares its builder beside its class.
const SBrowserBuilderEntry kBuilders[] = {
    {nullptr, nullptr},
};
}  // namespace

const SBrowserBuilderEntry* GetPresetMenuBuilders()
{
    return kBuilders;
}
