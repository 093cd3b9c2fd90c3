/*
 * Gathers the separate registration functions of the modulation views behind one entry point, so
 * its caller need not know the single views.
 */
#include "gui/modviews/ModViewBuilders.h"

#include <mutex>

#include "gui/modviews/CollectionMultiView.h"
#include "gui/modviews/ModMatrixControls.h"
#include "gui/modviews/ModMatrixView.h"
#include "gui/modviews/ModuleContainers.h"
#include "gui/modviews/ModulationSourceButton.h"
#include "gui/modviews/ModulatorEditors.h"
#include "gui/modviews/RoutingView.h"
#include "gui/modviews/SequencerViewBuilders.h"
#include "gui/modviews/SynthModulesTabView.h"

void RegisterModViewBuilders()
{
    static std::once_flag once;
    // call_once lets a second call return without registering again; a caller on another thread
    // waits until the first run is done.
    std::call_once(once, [] {
        RegisterModViewEditors();
        RegisterRoutingViewBuilder();
        RegisterModMatrixViewBuilder();
        RegisterModMatrixControlBuilders();
        RegisterCollectionMultiViewBuilders();
        RegisterModuleContainerBuilders();
        RegisterTabViewBuilder();
        RegisterSourceButtonBuilder();
        RegisterSequencerViewBuilders();
    });
}
