// PNG files are judged by their header before a pixel is made: a small file declaring a huge
// picture, or a FIFO under a picture's name, is refused at once; ordinary pictures decode as before.
#include "platform/vstgui/vstgui.h"

#include "testsupport/FifoTrap.h"
#include "testsupport/PngBomb.h"
#include "testsupport/TestFolders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace VSTGUI;
namespace fs = std::filesystem;

TEST(VstguiPictureDecode, ABombIsRefusedFromItsHeader)
{
    const fs::path dir = testsupport::FreshTestFolder("pictures");
    const std::string bomb = (dir / "bomb.png").string();
    // 64 megapixels in about 400 KB.
    ASSERT_TRUE(testsupport::WritePngBomb(bomb, 8000, 8000));
    EXPECT_LT(fs::file_size(bomb), 500000u);
    int32_t w = 0, h = 0;
    ASSERT_TRUE(IPlatformBitmap::readPNGSize(bomb, w, h));
    EXPECT_EQ(w, 8000);
    EXPECT_EQ(h, 8000);
    const int64_t before = IPlatformBitmap::getPNGDecodeCount();
    EXPECT_EQ(IPlatformBitmap::createFromPNG(bomb), nullptr);
    EXPECT_EQ(IPlatformBitmap::createFromPNG(bomb, 2.0, int64_t(w) * h - 1), nullptr);
    EXPECT_EQ(IPlatformBitmap::getPNGDecodeCount(), before);
    CBitmap fromSkin(CResourceDescription(bomb.c_str()));
    EXPECT_EQ(fromSkin.getPlatformBitmap(), nullptr);

    // The same kind of file within the bound decodes whole: the bound is the only refusal.
    const std::string small = (dir / "small.png").string();
    ASSERT_TRUE(testsupport::WritePngBomb(small, 300, 200));
    auto picture = SharedPointer<IPlatformBitmap>::adopt(IPlatformBitmap::createFromPNG(small, 1.0, 300 * 200));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->getPixelWidth(), 300);
    EXPECT_EQ(picture->getPixelHeight(), 200);
    CColor c;
    ASSERT_TRUE(picture->getPixel(299, 199, c));
    EXPECT_EQ(c, CColor(0, 0, 0, 255));
}

TEST(VstguiPictureDecode, NoFileThatIsNoPngOrNoRegularFile)
{
    const fs::path dir = testsupport::FreshTestFolder("pictures");
    IPlatformBitmap written(4, 3);
    written.setPixel(1, 1, CColor(10, 200, 30, 255));
    const std::string good = (dir / "good.png").string();
    ASSERT_TRUE(written.writePNG(good));
    auto read = SharedPointer<IPlatformBitmap>::adopt(IPlatformBitmap::createFromPNG(good));
    ASSERT_TRUE(read);
    CColor c;
    ASSERT_TRUE(read->getPixel(1, 1, c));
    EXPECT_EQ(c, CColor(10, 200, 30, 255));

    const std::string text = (dir / "text.png").string();
    std::ofstream(text) << "not a picture at all, long enough for a header";
    int32_t w = 0, h = 0;
    EXPECT_FALSE(IPlatformBitmap::readPNGSize(text, w, h));
    EXPECT_EQ(IPlatformBitmap::createFromPNG(text), nullptr);

    testsupport::CFifoTrap fifo(dir / "knob.png");
    ASSERT_TRUE(fifo.Made());
    fifo.Arm(std::chrono::seconds(5));
    EXPECT_EQ(IPlatformBitmap::createFromPNG(fifo.Path()), nullptr);
    EXPECT_FALSE(IPlatformBitmap::readPNGSize(fifo.Path(), w, h));
    EXPECT_TRUE(fifo.Disarm()) << "a picture decode waited on the FIFO";
}
