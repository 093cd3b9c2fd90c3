// The layer's routing page for walkthroughs: the shown routing view once its graph is laid out.
#pragma once
#include "gui/modviews/RoutingGraph.h"
#include "gui/modviews/RoutingView.h"
#include "tools/walkthrough/WalkthroughFixture.h"

#include <string>

namespace walkthrough
{
class CRoutingWalkthrough : public CWalkthroughTest
{
protected:
    // The routing view shown, once it holds its modules (nullptr if none shows in time).
    CRoutingView* Routing()
    {
        CRoutingView* routing = nullptr;
        Until([&] {
            auto views = OfClass("CRoutingView");
            routing = views.empty() ? nullptr : dynamic_cast<CRoutingView*>(views.front());
            return routing && !routing->GetSortedNodes().empty();
        });
        return routing;
    }
    // A factory preset (its path under data/Presets) loaded as the sound the editor shows.
    bool LoadFactoryPreset(const char* relative)
    {
        const std::string preset = std::string(VELMORA_SOURCE_DIR) + "/data/Presets/" + relative;
        const bool loaded = Synth()->LoadPresetFile(preset.c_str(), -1, nullptr, 0, false) == 0;
        Settle();
        return loaded;
    }
    // The Routing tab clicked as a person does: the routing view, laid out and drawn.
    CRoutingView* OpenRouting()
    {
        Click(Tab("Routing"));
        CRoutingView* routing = Routing();
        if (routing)
            Settle();
        return routing;
    }
};
}  // namespace walkthrough
