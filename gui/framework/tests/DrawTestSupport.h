// Shared by the drawing tests: golden image comparison, a recording context, the curve tables and a
// small dark palette that the golden images use.
#pragma once
#include "dsp/DspTables.h"
#include "platform/vstgui/vstgui.h"
#include "testsupport/GoldenImages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace drawtest {

using namespace VSTGUI;

inline void EnsureCurveTables()
{
    static const bool built = (BuildModulationCurveSet(), BuildShapeCurveSets(), true);
    (void)built;
}

// The dark skin's steps: background, panel, raised panel; accent, modulation, highlight, text.
inline constexpr CColor kBackground {24, 30, 42, 255};
inline constexpr CColor kPanel {33, 41, 57, 255};
inline constexpr CColor kRaised {44, 54, 74, 255};
inline constexpr CColor kOutline {70, 84, 110, 255};
inline constexpr CColor kAccent {82, 182, 230, 255};
inline constexpr CColor kModulator {242, 164, 64, 255};
inline constexpr CColor kHighlight {150, 214, 255, 255};
inline constexpr CColor kText {214, 222, 235, 255};

inline CColor PixelAt(CBitmap* bitmap, int x, int y)
{
    CColor c(0, 0, 0, 0);
    EXPECT_TRUE(bitmap->getPlatformBitmap()->getPixel(x, y, c)) << x << "," << y;
    return c;
}

inline void ExpectMatchesGolden(CBitmap* bitmap, const std::string& name)
{
    testsupport::ExpectMatchesGolden(bitmap, VELMORA_TEST_DATA_DIR, name);
}

// Renders draw into a width x height offscreen image at a scale factor on the dark background.
inline SharedPointer<CBitmap> Render(CCoord width, CCoord height, double scale,
                                     const std::function<void(CDrawContext*)>& draw)
{
    auto ctx = COffscreenContext::create(nullptr, width, height, scale);
    ctx->setFillColor(kBackground);
    ctx->drawRect(CRect(0, 0, width, height), kDrawFilled);
    draw(ctx);
    ctx->endDraw();
    return SharedPointer<CBitmap>(ctx->getBitmap());
}

// Records the primitives one call draws.
struct SRecording
{
    SharedPointer<COffscreenContext> context;
    std::vector<std::string> log;

    explicit SRecording(CCoord width = 200, CCoord height = 120)
    {
        context = COffscreenContext::create(nullptr, width, height, 1.0);
        context->setRecorder([this](const std::string& s) { log.push_back(s); });
    }
    // Lines that start with prefix.
    std::vector<std::string> Lines(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const auto& l : log)
            if (l.rfind(prefix, 0) == 0)
                out.push_back(l);
        return out;
    }
};

} // namespace drawtest
