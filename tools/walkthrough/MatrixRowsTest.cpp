// The Matrix page's rows in the three hosts: a preset loaded while the editor is open lists its
// routings top to bottom in the matrix's own order, as an editor opened afresh on it does, and the
// hint of each row's depth knob, read with the pointer resting on it, names the row it is on.
#include <algorithm>

#include "gui/modviews/ModMatrixControls.h"
#include "gui/modviews/ModMatrixView.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ModulationMatrix.h"
#include "tools/walkthrough/MatrixWalkthrough.h"

using namespace walkthrough;

namespace
{
struct SShownRow
{
    std::string target;  // the row's target as its menu shows it
    CView* depth = nullptr;
};

class MatrixRows : public CMatrixWalkthrough
{
protected:
    // The rows the page shows, top to bottom.
    std::vector<SShownRow> ShownRows() const
    {
        CModMatrixViewContainer* list = List();
        std::vector<std::pair<double, SShownRow>> rows;
        if (!list)
            return {};
        for (CView* v : OfClass("CModMatrixParameterDropdown"))
        {
            CView* row = v->getParentView();
            while (row && row->getParentView() != list)
                row = row->getParentView();
            if (!row)
                continue;
            SShownRow shown;
            shown.target = dynamic_cast<CModMatrixParameterDropdown*>(v)->GetShownText();
            auto depth = testsupport::FindViews(row, [](CView* c) { return ParameterIdOf(c) == "a"; });
            shown.depth = depth.empty() ? nullptr : depth.front();
            rows.emplace_back(testsupport::FrameRectOf(v).top, shown);
        }
        std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<SShownRow> out;
        for (auto& r : rows)
            out.push_back(r.second);
        return out;
    }
    // The matrix's entries' targets, in its order, as a row names them.
    std::vector<std::string> EntryTargets() const
    {
        std::vector<std::string> out;
        CModMatrixChunkInstance* matrix = Synth()->GetRoot()->GetModMatrix();
        for (int i = 0; matrix && i < matrix->GetEntryCount(); ++i)
        {
            char name[128] = {};
            if (CParameter* p = matrix->GetEntry(i)->GetTargetParameter())
                p->GetFullName(name, nullptr, 127, ':', true);
            out.push_back(name);
        }
        return out;
    }
    std::string HintTitle(CView* view)
    {
        user->MoveTo(CentreOf(view));
        EXPECT_TRUE(Until([&] { return UnderPointer() == view; }, 5.0));
        char title[256] = {}, text[256] = {};
        if (auto* base = dynamic_cast<CBaseView*>(view))
            base->GetTooltip(title, text, 255);
        return title;
    }
    bool ShowMatrix()
    {
        Click(Tab("Matrix"));
        return Until([&] { return List() && ShownRows().size() >= 4; });
    }
};
}  // namespace

TEST_P(MatrixRows, RowsFollowTheMatrixOrderAndEachHintNamesItsRow)
{
    const std::string preset = std::string(VELMORA_SOURCE_DIR) + "/data/Presets/Bass/Rubber Saw Bass.vlpr";
    ASSERT_TRUE(OpenEditor("VL 3.5 Tranquil Blue"));
    ASSERT_EQ(Synth()->LoadPresetFile(preset.c_str(), -1, nullptr, 0, false), 0);
    Settle();
    ASSERT_TRUE(ShowMatrix()) << "the Matrix page shows no rows";
    Settle();
    const std::vector<std::string> targets = EntryTargets();
    ASSERT_EQ(targets.size(), 4u);
    const std::vector<SShownRow> rows = ShownRows();
    ASSERT_EQ(rows.size(), targets.size());
    std::vector<std::string> shown;
    for (size_t k = 0; k < rows.size(); ++k)
    {
        SCOPED_TRACE(k);
        shown.push_back(rows[k].target);
        EXPECT_EQ(rows[k].target, targets[k]) << "row " << k + 1 << " is not the matrix's entry " << k + 1;
        ASSERT_NE(rows[k].depth, nullptr);
        EXPECT_EQ(HintTitle(rows[k].depth), "Modulation " + std::to_string(k + 1) + " Depth");
    }

    // An editor opened afresh on the same preset lists the rows alike.
    if (!host->CloseEditor())
        return;
    ReopenEditor();
    ASSERT_TRUE(Until([&] { return List() && ShownRows().size() >= 4; }) || ShowMatrix());
    Settle();
    std::vector<std::string> again;
    for (const SShownRow& r : ShownRows())
        again.push_back(r.target);
    EXPECT_EQ(again, shown) << "the reopened editor lists the rows in another order";
}

INSTANTIATE_TEST_SUITE_P(Hosts, MatrixRows, kAllHosts, HostParamName);
