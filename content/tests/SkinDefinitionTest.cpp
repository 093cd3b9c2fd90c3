/*
 * Checks how CSkinDefinition takes a skin's name, application, scale and chunk version from the
 * first line of a file. The fixture writes each wanted line to disk, and the tests build
 * definitions from the resulting path and compare what the getters return. Further tests cover
 * copies at another scale, sorting through CSortable, and what absent files and malformed or
 * overlong lines give.
 */
#include "content/SkinDefinition.h"

#include "testsupport/TestFolders.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

struct SkinDefinitionFiles : ::testing::Test
{
    std::filesystem::path dir = testsupport::FreshTestFolder("skins");
    int count = 0;

    // Writes an "interface.xml" of its own folder whose first line is the given text.
    std::string Write(const std::string& firstLine, const std::string& rest = "\n<views/>\n")
    {
        // The counter gives each file its own folder (skin0, skin1 and so on), so several
        // definitions in one test do not overwrite each other's interface.xml.
        const auto folder = dir / ("skin" + std::to_string(count++));
        std::filesystem::create_directories(folder);
        const auto path = folder / "interface.xml";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // its path is returned. Binary mode keeps line ends as given, and streaming a std::string
        // also writes embedded zero bytes.
        std::ofstream(path, std::ios::binary) << firstLine << rest;
        return path.string();
    }

    std::string Line(const char* name, const char* scale, const char* version = "57")
    {
        return std::string("<skin name=\"") + name + "\" application=\"Velmora3\" scaleFactor=\"" + scale +
               "\" chunkVersion=\"" + version + "\">";
    }
};

} // namespace

TEST_F(SkinDefinitionFiles, ReadsTheFirstLineAndItsScaledCopy)
{
    const CSkinDefinition dark(Write(Line("Dark", "100", "61").c_str()).c_str());
    EXPECT_STREQ("Dark", dark.GetName());
    EXPECT_STREQ("Velmora3", dark.GetApplication());
    EXPECT_STREQ("Dark-100%", dark.GetDisplayName());
    EXPECT_EQ(100, dark.GetScaleFactor());
    EXPECT_EQ(61, dark.GetChunkVersion());

    // A scaled copy changes only the scale and the display name. The source has version 61, not
    // the default 57, so the copy must have taken it over.
    const CSkinDefinition scaled(dark, 140);
    EXPECT_STREQ("Dark", scaled.GetName());
    EXPECT_STREQ("Velmora3", scaled.GetApplication());
    EXPECT_STREQ("Dark-140%", scaled.GetDisplayName());
    EXPECT_EQ(140, scaled.GetScaleFactor());
    EXPECT_EQ(61, scaled.GetChunkVersion());
}

TEST_F(SkinDefinitionFiles, OnlyTheFirstLineAndTheFirstOccurrenceCount)
{
    // The display name keeps the scale text as written; later lines and repeats are ignored.
    const CSkinDefinition skin(
        Write("<skin name=\"Blue\" scaleFactor=\"0120\" name=\"Other\">", "\n<skin chunkVersion=\"60\"/>\n").c_str());
    EXPECT_STREQ("Blue", skin.GetName());
    EXPECT_STREQ("Blue-0120%", skin.GetDisplayName());
    // The leading zero does not make the number octal: "0120" gives 120, not 80.
    EXPECT_EQ(120, skin.GetScaleFactor());
    // A readable file without a version on its first line gives 0; the default of 57 is for a file
    // that cannot be opened.
    EXPECT_EQ(0, skin.GetChunkVersion());
    EXPECT_STREQ("", skin.GetApplication());
}

TEST_F(SkinDefinitionFiles, MissingFileGivesTheDefaults)
{
    const std::string absent = (dir / "absent" / "interface.xml").string();
    const CSkinDefinition missing(absent.c_str());
    const CSkinDefinition unnamed(nullptr);
    for (const CSkinDefinition* skin : {&missing, &unnamed})
    {
        EXPECT_STREQ("", skin->GetName());
        EXPECT_STREQ("", skin->GetDisplayName());
        EXPECT_STREQ("", skin->GetApplication());
        EXPECT_EQ(100, skin->GetScaleFactor());
        EXPECT_EQ(57, skin->GetChunkVersion());
    }
}

TEST_F(SkinDefinitionFiles, SortsByNameThenScaleAscending)
{
    const CSkinDefinition light100(Write(Line("Light", "100").c_str()).c_str());
    const CSkinDefinition dark100(Write(Line("Dark", "100").c_str()).c_str());
    std::vector<std::unique_ptr<CSkinDefinition>> owned;
    owned.push_back(std::make_unique<CSkinDefinition>(light100, 140));
    owned.push_back(std::make_unique<CSkinDefinition>(dark100, 120));
    owned.push_back(std::make_unique<CSkinDefinition>(light100, 100));
    owned.push_back(std::make_unique<CSkinDefinition>(dark100, 140));
    owned.push_back(std::make_unique<CSkinDefinition>(light100, 120));
    owned.push_back(std::make_unique<CSkinDefinition>(dark100, 100));
    std::vector<CSortable*> list;
    for (auto& skin : owned)
        list.push_back(skin.get());
    // Sorting reorders only the raw pointers in list. The objects keep their places in owned, so
    // the indexes used below still name the same skins.
    SortSortables(list);
    std::vector<std::string> names;
    for (const CSortable* entry : list)
        names.push_back(static_cast<const CSkinDefinition*>(entry)->GetDisplayName());
    EXPECT_EQ((std::vector<std::string>{"Dark-100%", "Dark-120%", "Dark-140%", "Light-100%", "Light-120%",
                                        "Light-140%"}),
              names);

    EXPECT_EQ(0, owned[0]->Compare(owned[0].get()));
    // Equal names leave the scale to decide: Dark 100 against Dark 120 gives -1.
    EXPECT_EQ(-1, owned[5]->Compare(owned[1].get()));
    EXPECT_EQ(1, owned[0]->Compare(owned[4].get()));
    // Byte-wise unsigned: a name with a byte above 127 sorts after plain letters.
    const CSkinDefinition high(Write(Line("\xC3\x9C" "ber", "100").c_str()).c_str());
    // The first byte, 0xC3, counts as 195 against 76 for 'L'; as a signed char it would be -61 and
    // sort first.
    EXPECT_EQ(-1, light100.Compare(&high));
    EXPECT_EQ(1, high.Compare(&light100));
}

TEST_F(SkinDefinitionFiles, MutatedFirstLinesStayBounded)
{
    const std::string longValue(300, 'x');
    const std::string longLine(5000, 'a');
    struct Case
    {
        std::string line;
        // Null marks the 300-character name, which must come back cut to 63.
        const char* name;
        // With -1 the scale is not compared; the case whose number is too large for an int uses
        // it.
        int scale;
    };
    // An unclosed quote takes in the rest of the line with its newline, a space before the quote
    // leaves the name empty, a zero byte ends the text, and "1e3" stops at the 'e' and gives 1.
    const std::vector<Case> cases = {
        {"", "", 0},
        {"<skin name=\"Open", "Open\n", 0},
        {"<skin name=\"" + longValue + "\" scaleFactor=\"" + longValue + "\">", nullptr, 0},
        {"<skin name= \"Spaced\" scaleFactor=\"-50\">", "", -50},
        {"<skin scaleFactor=\"99999999999999999999\" name=\"\">", "", -1},
        {longLine + " name=\"Late\"", "", 0},
        {std::string("<skin name=\"A\0B\" scaleFactor=\"100\">", 35), "A", 0},
        {"\xFF\xFE<\0s\0k\0i\0n", "", 0},
        {"<skin name=\"Tab\tName\" scaleFactor=\"1e3\">", "Tab\tName", 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line.substr(0, 60));
        const CSkinDefinition skin(Write(c.line).c_str());
        // The display name has the same limit, although a 63-character name plus dash and scale
        // would be longer.
        EXPECT_LE(std::strlen(skin.GetName()), 63u);
        EXPECT_LE(std::strlen(skin.GetDisplayName()), 63u);
        EXPECT_LE(std::strlen(skin.GetApplication()), 63u);
        if (c.name)
        {
            EXPECT_STREQ(c.name, skin.GetName());
        }
        else
        {
            EXPECT_EQ(std::string(63, 'x'), skin.GetName());
        }
        if (c.scale != -1)
        {
            EXPECT_EQ(c.scale, skin.GetScaleFactor());
        }
    }
}
