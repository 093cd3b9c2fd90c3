// The layer's routing page, in both installed skins and the three hosts: every module box is
// labelled with its module's name, drawn in the strip below the box.
#include "tools/walkthrough/RoutingWalkthrough.h"

using namespace walkthrough;

namespace
{
class RoutingLabels : public CRoutingWalkthrough
{
};
}  // namespace

TEST_P(RoutingLabels, EveryModuleBoxNamesItsModule)
{
    for (const char* skin : kInstalledSkins)
    {
        SCOPED_TRACE(skin);
        host.reset();
        ASSERT_TRUE(OpenEditor(skin));
        Click(Tab("Routing"));
        CRoutingView* routing = Routing();
        ASSERT_NE(routing, nullptr);
        int strips = 0;
        for (CGraphModule* node : routing->GetSortedNodes())
        {
            const std::string label = node->GetLabel() ? node->GetLabel() : "";
            EXPECT_FALSE(label.empty()) << "a module box without a name";
            if (!node->HasLabelStrip())
                continue;
            ++strips;
            // The strip below the box holds the drawn name: more than the background's colour.
            const VSTGUI::CRect strip = node->GetLabelRect();
            const testsupport::SScreenImage picture = Picture(routing);
            testsupport::SScreenImage part;
            part.width = int(strip.getWidth());
            part.height = int(strip.getHeight());
            for (int y = 0; y < part.height; ++y)
                for (int x = 0; x < part.width; ++x)
                    part.pixels.push_back(picture.At(int(strip.left - routing->getViewSize().left) + x,
                                                     int(strip.top - routing->getViewSize().top) + y));
            EXPECT_GT(testsupport::CountColours(part, 4), 1) << label << " is not written below its box";
        }
        EXPECT_GT(strips, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, RoutingLabels, kAllHosts, HostParamName);
