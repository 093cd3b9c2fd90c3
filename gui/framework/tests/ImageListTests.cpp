/*
 * Writes small PNG strips of solid-colour frames into a fresh folder, loads them as image lists
 * and checks frame counts, sizes and single pixels. The colour of a pixel tells which file was
 * loaded and which frame was drawn, so no reference pictures are needed. A strip's path goes into
 * a source description, the list is built from that, and drawing goes to an offscreen context
 * whose bitmap is read back. A context has to end its drawing before its bitmap is read.
 */
#include "gui/framework/DrawPrimitives.h"
#include "gui/framework/ImageList.h"
#include "gui/framework/tests/DrawTestSupport.h"

#include "testsupport/TestFolders.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace VSTGUI;
using drawtest::PixelAt;

namespace {

// Four different opaque colours, so a pixel read back names its frame modulo 4, and an untouched
// pixel differs by its alpha of 0.
const CColor kFrameColours[4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 0, 255}};

// A strip of frames, frame i filled with colour i % 4.
std::string WriteStrip(const std::filesystem::path& dir, const std::string& name, int width, int frameHeight,
                       int frames, int colourShift = 0)
{
    auto ctx = COffscreenContext::create(nullptr, width, frameHeight * frames, 1.0);
    for (int i = 0; i < frames; ++i)
    {
        // A shift of 2 starts the strip at blue: frame 0 takes index 2 and frame 3 takes (3 + 2) %
        // 4 = 1, green.
        ctx->setFillColor(kFrameColours[(i + colourShift) % 4]);
        ctx->drawRect(CRect(0, float(i * frameHeight), float(width), float((i + 1) * frameHeight)), kDrawFilled);
    }
    ctx->endDraw();
    const std::string path = (dir / name).string();
    // A failed write is reported but does not stop the test; the path is returned all the same, so
    // the loading checks after it are likely to fail too.
    EXPECT_TRUE(ctx->getBitmap()->getPlatformBitmap()->writePNG(path));
    return path;
}

// The declared height is that of the whole strip, not of one frame: four frames of 48 give 192. An
// empty high-resolution path also clears the flag for it.
SImageListSource Source(const std::string& path, const std::string& highPath, int frames, int declaredHeight)
{
    SImageListSource s;
    s.imageCount = frames;
    s.declaredHeight = declaredHeight;
    s.path = path;
    s.highResolutionPath = highPath;
    s.hasHighResolution = !highPath.empty();
    return s;
}

} // namespace

TEST(ImageList, ChoosesTheHighResolutionFileAndSizesFramesToTheScale)
{
    const auto dir = testsupport::FreshTestFolder("images");
    // Plain frames start red, "@2x" frames start blue: the first frame's colour tells the file used.
    const std::string plain = WriteStrip(dir, "knob.png", 48, 48, 4);
    const std::string high = WriteStrip(dir, "knob@2x.png", 96, 96, 4, 2);
    struct Case
    {
        int scale;
        // Decides only at 100 %: the rows for 120 and 200 % expect the high-resolution file with
        // this flag off.
        bool hiRes;
        int declaredHeight;
        bool expectHigh;
        // Expected edge of a square frame in pixels after scaling. At 150 % the plain file gives
        // (48 * 150 + 49) / 100 = 72; at 100 % the 96 pixel frames are halved to 48.
        int frameSize;
    } cases[] = {
        {100, false, 192, false, 48},
        {100, true, 192, true, 48},
        {120, false, 230, true, 58},  // ((96 * 120) / 2 + 49) / 100
        {150, false, 20000, false, 72}, // too tall for the high-resolution file between 101 and 199 %
        {200, false, 20000, true, 96},
    };
    for (const auto& c : cases)
    {
        SImageListSource source = Source(plain, high, 4, c.declaredHeight);
        auto list = makeOwned<CMyImageList>("knob", source, c.scale, c.hiRes, nullptr);
        EXPECT_TRUE(source.used);
        // Fatal, because the pixel check below needs a bitmap, and a list that loaded nothing has
        // none.
        ASSERT_EQ(list->GetFrameCount(), 4) << c.scale;
        EXPECT_EQ(list->GetFrameWidth(), c.frameSize) << c.scale;
        EXPECT_EQ(list->GetFrameHeight(), c.frameSize) << c.scale;
        // Frames are whole pixels, so the strip is a multiple of the rounded frame: 4 * 58 = 232
        // at 120 %, not 192 * 1.2 = 230.4.
        EXPECT_EQ(list->GetBitmap()->getHeight(), 4 * c.frameSize);
        // The middle of the first frame, away from the edges where scaling could mix neighbouring
        // colours.
        const CColor first = PixelAt(list->GetBitmap(), c.frameSize / 2, c.frameSize / 2);
        EXPECT_EQ(first, c.expectHigh ? kFrameColours[2] : kFrameColours[0]) << c.scale;
    }
    // Without "@2x": 48 pixels at 120 % become (48 x 120 + 49) / 100 = 58.
    SImageListSource source = Source(plain, "", 4, 230);
    auto list = makeOwned<CMyImageList>("knob", source, 120, true, nullptr);
    EXPECT_EQ(list->GetFrameWidth(), 58);
}

TEST(ImageList, HundredFramesOfADoubleSizeFileAtFullScale)
{
    const auto dir = testsupport::FreshTestFolder("images");
    const std::string plain = WriteStrip(dir, "led.png", 32, 32, 100);
    // A strip 6400 pixels tall, against a declared height of 3200; its 64 pixel frames must come
    // out at 32 without losing any of the hundred.
    const std::string high = WriteStrip(dir, "led@2x.png", 64, 64, 100);
    SImageListSource source = Source(plain, high, 100, 3200);
    auto list = makeOwned<CMyImageList>("led", source, 100, true, nullptr);
    EXPECT_EQ(list->GetFrameCount(), 100);
    EXPECT_EQ(list->GetFrameWidth(), 32);
    EXPECT_EQ(list->GetFrameHeight(), 32);
}

TEST(ImageList, MissingFilesAndFramelessSkinsAreHarmless)
{
    const auto dir = testsupport::FreshTestFolder("images");
    SImageListSource missing = Source((dir / "none.png").string(), "", 4, 100);
    auto empty = makeOwned<CMyImageList>("none", missing, 100, false, nullptr);
    // The mark says that a list was built from the source, not that its file was found.
    EXPECT_TRUE(missing.used);
    EXPECT_EQ(empty->GetFrameCount(), 0);
    EXPECT_EQ(empty->GetBitmap(), nullptr);
    empty->SetCurrentFrame(0);
    // With no frames there is no index to clamp to, so the current frame stays at -1.
    EXPECT_EQ(empty->GetCurrentFrame(), -1);
    auto ctx = COffscreenContext::create(nullptr, 10, 10);
    std::vector<std::string> log;
    // Collects what the context records; the log staying empty shows that none of the three calls
    // below drew anything.
    ctx->setRecorder([&log](const std::string& s) { log.push_back(s); });
    empty->Draw(ctx, CPoint(0, 0), -1, 1);
    DrawImageCentered(ctx, CRect(0, 0, 10, 10), empty, -1);
    DrawImageCentered(ctx, CRect(0, 0, 10, 10), nullptr, 0);
    EXPECT_TRUE(log.empty());

    // A file that is not a PNG counts as missing.
    {
        std::FILE* f = std::fopen((dir / "bad.png").string().c_str(), "wb");
        std::fputs("not an image", f);
        // Closing flushes the text to disk before the loader opens the file.
        std::fclose(f);
    }
    SImageListSource bad = Source((dir / "bad.png").string(), "", 1, 10);
    EXPECT_EQ(makeOwned<CMyImageList>("bad", bad, 100, false, nullptr)->GetFrameCount(), 0);

    // A skin entry that declares no frames still shows its picture as one frame.
    const std::string one = WriteStrip(dir, "one.png", 16, 16, 1);
    SImageListSource noFrames = Source(one, "", 0, 16);
    auto list = makeOwned<CMyImageList>("one", noFrames, 100, false, nullptr);
    EXPECT_EQ(list->GetFrameCount(), 1);
    EXPECT_EQ(list->GetFrameHeight(), 16);
}

TEST(ImageList, DrawsOneFrameAndCentresIt)
{
    const auto dir = testsupport::FreshTestFolder("images");
    const std::string plain = WriteStrip(dir, "button.png", 8, 8, 4);
    SImageListSource source = Source(plain, "", 4, 32);
    auto list = makeOwned<CMyImageList>("button", source, 100, false, nullptr);
    list->SetCurrentFrame(7);
    // Setting the current frame clamps to 0..3, so 7 becomes 3 and -3 becomes 0, whereas asking
    // for the bitmap of frame 4 gives null.
    EXPECT_EQ(list->GetCurrentFrame(), 3);
    list->SetCurrentFrame(-3);
    EXPECT_EQ(list->GetCurrentFrame(), 0);
    EXPECT_EQ(list->GetBitmapForFrame(4), nullptr);
    EXPECT_NE(list->GetBitmapForFrame(3), nullptr);
    // Frame 1 is green, so drawing with -1, which means the current frame, can be told from the
    // blue frame 2 drawn explicitly.
    list->SetCurrentFrame(1);

    for (double scale : {1.0, 2.0})
    {
        auto ctx = COffscreenContext::create(nullptr, 20, 20, scale);
        // Set beforehand to show that the centring helper leaves the caller's draw mode as it was.
        ctx->setDrawMode(kAntiAliasing);
        // An 8 x 8 frame in a 20 x 20 rectangle starts at (20 - 8) / 2 = 6 and ends at 14, so 10
        // and 13 are inside and 16 is outside.
        DrawImageCentered(ctx, CRect(0, 0, 20, 20), list, 2);
        EXPECT_EQ(ctx->getDrawMode(), CDrawMode(kAntiAliasing));
        list->Draw(ctx, CPoint(0, 0), -1, 1.0f);
        list->Draw(ctx, CPoint(14, 14), 9, 1.0f); // beyond the strip: nothing
        ctx->endDraw();
        // Drawing is in units but pixels are read in bitmap coordinates: at scale 2 unit 13 is
        // pixel 26.
        const int s = int(scale);
        EXPECT_EQ(PixelAt(ctx->getBitmap(), 10 * s, 10 * s), kFrameColours[2]);
        EXPECT_EQ(PixelAt(ctx->getBitmap(), 13 * s, 13 * s), kFrameColours[2]);
        // Frame 9 drawn at 14 would have covered this point, so transparency here also proves that
        // it was skipped.
        EXPECT_EQ(PixelAt(ctx->getBitmap(), 16 * s, 16 * s).alpha, 0);
        EXPECT_EQ(PixelAt(ctx->getBitmap(), 4 * s, 12 * s).alpha, 0);
        EXPECT_EQ(PixelAt(ctx->getBitmap(), 1 * s, 1 * s), kFrameColours[1]);
    }

    // A resized copy keeps the frames and their order.
    auto copy = makeOwned<CMyImageList>(*list, 4, 4, nullptr);
    EXPECT_EQ(copy->GetFrameCount(), 4);
    EXPECT_EQ(copy->GetFrameWidth(), 4);
    // The copy starts at frame 0 although the list it was made from stands at frame 1.
    EXPECT_EQ(copy->GetCurrentFrame(), 0);
    auto ctx = COffscreenContext::create(nullptr, 4, 4);
    copy->Draw(ctx, CPoint(0, 0), 3, 1.0f);
    ctx->endDraw();
    EXPECT_EQ(PixelAt(ctx->getBitmap(), 2, 2), kFrameColours[3]);
    // The inner list is a temporary that lives until the end of the statement, long enough for the
    // copy to read it.
    auto emptyCopy = makeOwned<CMyImageList>(*makeOwned<CMyImageList>(nullptr), 4, 4, nullptr);
    EXPECT_EQ(emptyCopy->GetFrameCount(), 0);

    // From a bitmap: one frame of its size.
    auto bitmap = new CBitmap(CPoint(12, 6), 1.0);
    auto single = makeOwned<CMyImageList>(bitmap);
    EXPECT_EQ(single->GetFrameCount(), 1);
    EXPECT_EQ(single->GetFrameWidth(), 12);
    EXPECT_EQ(single->GetFrameHeight(), 6);
}
