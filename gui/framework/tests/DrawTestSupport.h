// Shared by the drawing tests: golden image comparison, a recording context, the curve tables and a
// small dark palette that the golden images use.
#pragma once
#include "dsp/DspTables.h"
#include "platform/vstgui/vstgui.h"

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

// Compares with tests/data/<name>.png; VELMORA_UPDATE_GOLDEN=1 writes the file instead.
inline void ExpectMatchesGolden(CBitmap* bitmap, const std::string& name)
{
    const std::string path = std::string(VELMORA_TEST_DATA_DIR) + "/" + name + ".png";
    if (const char* update = std::getenv("VELMORA_UPDATE_GOLDEN"); update && std::string(update) == "1")
    {
        ASSERT_TRUE(bitmap->getPlatformBitmap()->writePNG(path));
        return;
    }
    auto golden = SharedPointer<IPlatformBitmap>::adopt(IPlatformBitmap::createFromPNG(path));
    ASSERT_TRUE(golden) << "missing golden image " << path;
    IPlatformBitmap* a = bitmap->getPlatformBitmap();
    ASSERT_EQ(a->getPixelWidth(), golden->getPixelWidth()) << name;
    ASSERT_EQ(a->getPixelHeight(), golden->getPixelHeight()) << name;
    int differing = 0, worst = 0;
    for (int y = 0; y < a->getPixelHeight(); ++y)
        for (int x = 0; x < a->getPixelWidth(); ++x)
        {
            CColor ca, cb;
            a->getPixel(x, y, ca);
            golden->getPixel(x, y, cb);
            int d = std::abs(ca.alpha - cb.alpha);
            if (ca.alpha && cb.alpha)
                d = std::max({d, std::abs(ca.red - cb.red), std::abs(ca.green - cb.green), std::abs(ca.blue - cb.blue)});
            if (d > 8)
                ++differing;
            worst = std::max(worst, d);
        }
    // A few antialiased edge pixels may round differently between cairo builds.
    const int total = golden->getPixelWidth() * golden->getPixelHeight();
    EXPECT_LE(differing, total / 500 + 4) << name << ": worst channel difference " << worst;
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
