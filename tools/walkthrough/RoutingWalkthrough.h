// The layer's routing page for walkthroughs: the shown routing view once its graph is laid out.
#pragma once
#include "gui/modviews/RoutingGraph.h"
#include "gui/modviews/RoutingView.h"
#include "tools/walkthrough/WalkthroughFixture.h"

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
};
}  // namespace walkthrough
