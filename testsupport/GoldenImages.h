// Golden images of the drawing tests: a rendered bitmap against a PNG checked in beside the tests.
// VELMORA_UPDATE_GOLDEN=1 writes the PNG instead (look at it before committing it).
#pragma once
#include "platform/vstgui/vstgui.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace testsupport
{
// Largest per-channel difference and the number of pixels that differ by more than 8; -1 when
// the sizes differ. Fully transparent pixels carry no colour. Pixels `skip` names (given x, y and
// the picture's width) are left out.
inline int CompareBitmaps(VSTGUI::IPlatformBitmap* a, VSTGUI::IPlatformBitmap* b, int* differingPixels,
                          bool (*skip)(int, int, int) = nullptr)
{
    if (a->getPixelWidth() != b->getPixelWidth() || a->getPixelHeight() != b->getPixelHeight())
        return -1;
    int worst = 0;
    *differingPixels = 0;
    for (int y = 0; y < a->getPixelHeight(); ++y)
        for (int x = 0; x < a->getPixelWidth(); ++x)
        {
            if (skip && skip(x, y, a->getPixelWidth()))
                continue;
            VSTGUI::CColor ca, cb;
            a->getPixel(x, y, ca);
            b->getPixel(x, y, cb);
            int d = std::abs(ca.alpha - cb.alpha);
            if (ca.alpha && cb.alpha)
                d = std::max({d, std::abs(ca.red - cb.red), std::abs(ca.green - cb.green), std::abs(ca.blue - cb.blue)});
            if (d > 8)
                ++*differingPixels;
            worst = std::max(worst, d);
        }
    return worst;
}

// Compares with <dataDir>/<name>.png.
inline void ExpectMatchesGolden(VSTGUI::CBitmap* bitmap, const std::string& dataDir, const std::string& name)
{
    const std::string path = dataDir + "/" + name + ".png";
    if (const char* update = std::getenv("VELMORA_UPDATE_GOLDEN"); update && std::string(update) == "1")
    {
        ASSERT_TRUE(bitmap->getPlatformBitmap()->writePNG(path));
        return;
    }
    auto golden = VSTGUI::SharedPointer<VSTGUI::IPlatformBitmap>::adopt(VSTGUI::IPlatformBitmap::createFromPNG(path));
    ASSERT_TRUE(golden) << "missing golden image " << path;
    int differing = 0;
    const int worst = CompareBitmaps(bitmap->getPlatformBitmap(), golden, &differing);
    ASSERT_GE(worst, 0) << "size differs from " << path;
    // Small tolerance: a few antialiased edge pixels may round differently between cairo builds.
    const int total = golden->getPixelWidth() * golden->getPixelHeight();
    EXPECT_LE(differing, total / 500 + 4) << name << ": worst channel difference " << worst;
}
} // namespace testsupport
