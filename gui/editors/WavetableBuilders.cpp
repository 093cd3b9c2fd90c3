#include "gui/editors/WavetableBuilders.h"

namespace
{
// One line per element; each view declares its builder beside its class.
const SWavetableBuilderEntry kWavetableBuilders[] = {
    {nullptr, nullptr},
};
}  // namespace

const SWavetableBuilderEntry* GetWavetableEditorBuilders()
{
    return kWavetableBuilders;
}
