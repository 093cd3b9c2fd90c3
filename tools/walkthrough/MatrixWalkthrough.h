// What the walkthroughs of the Matrix page share: its list, and a preset loaded from its file with
// the page then opened by its tab.
#pragma once

#include <string>

#include "gui/modviews/ModMatrixView.h"
#include "tools/walkthrough/WalkthroughFixture.h"

namespace walkthrough
{
class CMatrixWalkthrough : public CWalkthroughTest
{
protected:
    CModMatrixViewContainer* List() const
    {
        auto found = Shown([](CView* v) { return dynamic_cast<CModMatrixViewContainer*>(v) != nullptr; });
        return found.empty() ? nullptr : dynamic_cast<CModMatrixViewContainer*>(found.front());
    }
    // The preset file loaded, the Matrix tab clicked: the page's list once its rows show.
    CModMatrixViewContainer* LoadAndOpenMatrix(const std::string& preset)
    {
        if (Synth()->LoadPresetFile(preset.c_str(), -1, nullptr, 0, false) != 0)
            return nullptr;
        Settle();
        Click(Tab("Matrix"));
        CModMatrixViewContainer* list = nullptr;
        if (!Until([&] { return (list = List()) != nullptr && !OfClass("CModMatrixParameterDropdown").empty(); }))
            return nullptr;
        Settle();
        return list;
    }
};
}  // namespace walkthrough
