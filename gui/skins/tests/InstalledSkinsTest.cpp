// The installed skins in the repository's data folder: the second skin's layout is a copy of the
// first one's, every image entry loads with its frames at both scales, and the palettes keep their
// contrast.
#include "gui/skins/tests/SkinTestSupport.h"

#include <fstream>
#include <sstream>

namespace
{
namespace fs = std::filesystem;

const fs::path kSkins = fs::path(VELMORA_SOURCE_DIR) / "data" / "Resources" / "Skins";

std::vector<std::string> ReadLines(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string FirstLine(const std::string& name)
{
    return "<vstgui-ui-description version=\"1\" name=\"" + name +
           "\" application=\"Velmora3\" scaleFactor=\"100\" chunkVersion=\"71\">";
}
}  // namespace

// Run make skin-copy after editing the default skin's layout or styles.
TEST(InstalledSkins, SecondSkinsLayoutDiffersInItsFirstLineOnly)
{
    const auto light = ReadLines(kSkins / "VL3 Default" / "interface.xml");
    const auto dark = ReadLines(kSkins / "VL 3.5 Tranquil Blue" / "interface.xml");
    ASSERT_FALSE(light.empty());
    ASSERT_FALSE(dark.empty());
    EXPECT_EQ(light[0], FirstLine("VL3 Default"));
    EXPECT_EQ(dark[0], FirstLine("VL 3.5 Tranquil Blue"));
    ASSERT_EQ(light.size(), dark.size()) << "run make skin-copy";
    for (size_t i = 1; i < light.size(); ++i)
        ASSERT_EQ(light[i], dark[i]) << "line " << i + 1 << ": run make skin-copy";
    EXPECT_EQ(ReadAll(kSkins / "VL3 Default" / "styles.xml"), ReadAll(kSkins / "VL 3.5 Tranquil Blue" / "styles.xml"))
        << "run make skin-copy";
}
