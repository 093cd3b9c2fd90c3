// The XY pad sets its two parameters from the point (x from the left, y from the bottom, limited
// to 0..1) and resets both to the centre on a Control-click; the volume meter maps a linear level
// from -60 dB to +12 dB onto its strip's frames and redraws only when the frame changes.
#include "gui/controls/XYView.h"
#include "gui/controls/tests/ControlsTestSupport.h"

using namespace VSTGUI;
using containertest::OffscreenFrame;

namespace
{
class XYMeterTest : public controlstest::ControlsSkinTest
{
protected:
    void SetUp() override
    {
        ControlsSkinTest::SetUp();
        for (int i = 0; i < Layer(0)->GetParameterCount() && (!x || !y); ++i)
            if (CParameter* p = Layer(0)->GetParameter(i); p && p->GetOwner() == Layer(0) && p->IsModulateable())
                (x ? y : x) = p;
        ASSERT_NE(x, nullptr);
        ASSERT_NE(y, nullptr);
    }
    CParameter* x = nullptr;
    CParameter* y = nullptr;
};

TEST_F(XYMeterTest, PadSetsBothParametersFromThePoint)
{
    LoadControls("<CTemplate name=\"T\"><CViewContainer right=\"400\" bottom=\"300\"><CXYView xAxisParameter=\"" +
                 IdOf(x) + "\" yAxisParameter=\"" + IdOf(y) +
                 "\" left=\"10\" top=\"10\" right=\"110\" bottom=\"110\" margin=\"4\" lineWidth=\"LineWidth\""
                 " showAxis=\"true\" backColor=\"Panel\" frameColor=\"Outline\" gridColor=\"Accent\""
                 " pointBackColor=\"Accent\" pointFrameColor=\"Text\"/></CViewContainer></CTemplate>");
    OffscreenFrame f(CRect(0, 0, 400, 300));
    auto pads = All<CXYView>(BuildInto(f));
    ASSERT_EQ(pads.size(), 1u);
    CXYView* pad = pads[0];
    EXPECT_EQ(pad->GetPlotRect(), CRect(15, 15, 105, 105));  // margin 4, line width 1
    const struct
    {
        CPoint at;
        float x, y;
    } clicks[] = {{CPoint(15, 105), 0.0f, 0.0f},
                  {CPoint(105, 15), 1.0f, 1.0f},
                  {CPoint(60, 60), 0.5f, 0.5f},
                  {CPoint(12, 108), 0.0f, 0.0f}};  // in the margin: the nearest edge
    for (const auto& c : clicks)
    {
        f.platform->mouseDown(c.at);
        f.platform->mouseUp(c.at);
        EXPECT_NEAR(x->GetScaledValue(), c.x, 2e-3f) << c.at.x << "," << c.at.y;
        EXPECT_NEAR(y->GetScaledValue(), c.y, 2e-3f) << c.at.x << "," << c.at.y;
    }
    f.platform->mouseDown(CPoint(20, 20), kLButton | kControl);
    EXPECT_FALSE(pad->IsDragging());
    EXPECT_NEAR(x->GetScaledValue(), 64.0f / 127.0f, 2e-3f);
    EXPECT_NEAR(y->GetScaledValue(), 64.0f / 127.0f, 2e-3f);
    f.platform->mouseUp(CPoint(20, 20));
    // A drag follows the pointer.
    f.platform->mouseDown(CPoint(15, 105));
    EXPECT_TRUE(pad->IsDragging());
    f.platform->mouseMove(CPoint(105, 60), kLButton);
    f.platform->mouseUp(CPoint(105, 60));
    EXPECT_NEAR(x->GetScaledValue(), 1.0f, 2e-3f);
    EXPECT_NEAR(y->GetScaledValue(), 0.5f, 2e-3f);
    EXPECT_FALSE(pad->IsDragging());
}

TEST_F(XYMeterTest, MeterMapsTheLevelOntoItsFrames)
{
    LoadControls("<CTemplate name=\"T\"><CViewContainer right=\"400\" bottom=\"300\"><CVolumeMeterView right=\"8\""
                 " bottom=\"40\" backgroundImageId=\"Meter\"/></CViewContainer></CTemplate>");
    OffscreenFrame f(CRect(0, 0, 400, 300));
    auto meters = All<CVolumeMeterView>(BuildInto(f));
    ASSERT_EQ(meters.size(), 1u);
    CVolumeMeterView* m = meters[0];
    const std::pair<float, int> levels[] = {{1.0f, 59}, {0.0005f, 0}, {0.001f, 0}, {8.0f, 71}, {4.0f, 71}};
    for (auto [level, frame] : levels)
    {
        m->setValue(level);
        EXPECT_EQ(m->GetFrameIndex(), frame) << level;
    }
    EXPECT_FLOAT_EQ(m->getValue(), 4.0f);
    // Only a change of frame asks for drawing.
    f.platform->render(true);
    ASSERT_TRUE(f.platform->getDirtyRect().isEmpty());
    m->setValue(3.99f);
    EXPECT_TRUE(f.platform->getDirtyRect().isEmpty());
    m->setValue(0.5f);
    EXPECT_FALSE(f.platform->getDirtyRect().isEmpty());
}
}  // namespace
