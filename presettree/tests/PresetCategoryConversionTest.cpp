/*
 * Checks when reading a preset hands its category and attribute texts to the installed converter.
 * Reload saves the tree, parses the bytes back, overwrites product code and versions in the
 * container and reads the preset from it. RecordingConverter notes its arguments in g_call and
 * changes both texts, so a test sees the call as well as its effect on the preset. The converter
 * is set for the whole program, so TearDown removes it again.
 */
#include "presettree/PresetCategoryConversion.h"
#include "presettree/tests/TreeFixture.h"

#include <cstring>
#include <string>

namespace {

struct SCall
{
    int count = 0;
    std::string categories, attributes;
    int version = 0, subVersion = 0, length = 0;
};
// The converter is a plain function without a context argument, so its record has to be global;
// SetUp clears it for each test.
SCall g_call;

// Works in place on the caller's buffers: the categories are replaced and the attributes extended,
// so the two results can be told apart. The arguments are copied before the texts change.
void RecordingConverter(char* categories, char* attributes, int version, int subVersion, int length)
{
    ++g_call.count;
    g_call.categories = categories;
    g_call.attributes = attributes;
    g_call.version = version;
    g_call.subVersion = subVersion;
    g_call.length = length;
    std::strcpy(categories, "Converted%");
    std::strcat(attributes, "Added%");
}

class CategoryConversion : public treetest::TreeTest
{
protected:
    void SetUp() override
    {
        TreeTest::SetUp();
        g_call = SCall();
        SetPresetCategoryConverter(RecordingConverter);
    }
    void TearDown() override
    {
        SetPresetCategoryConverter(nullptr);
        TreeTest::TearDown();
    }
    // Saves the preset with these texts, then reads it back as a preset file of that product
    // and NKS version.
    int Reload(uint32_t product, int16_t nks, const char* target = nullptr)
    {
        root->GetTextParameter("PCT1")->SetValueFromText("Bass%Lead%", false);
        root->GetTextParameter("PATT")->SetValueFromText("LoFi%", false);
        const std::vector<uint8_t> bytes = Save();
        container.Clear();
        if (container.Parse(bytes.data(), bytes.size(), false, true) != 0)
            return -100;
        // These must follow Parse, which loads the container from the saved bytes.
        container.SetProductCode(product);
        container.SetShort("NKSV", nks);
        container.SetShort("VERS", 60);
        const int r = preset->ReadPresetChunk(0, -1, target, false);
        // The texts that were read reach the preset only through this call, so it is made only
        // after a successful read.
        if (r == 0)
            preset->ApplyPendingChanges();
        return r;
    }
};

} // namespace

TEST_F(CategoryConversion, EarlierPresetsHaveTheirTextsConverted)
{
    ASSERT_EQ(0, Reload(MakeFourCC("vl3f"), 10));
    ASSERT_EQ(1, g_call.count);
    EXPECT_EQ("Bass%Lead%", g_call.categories);
    EXPECT_EQ("LoFi%", g_call.attributes);
    EXPECT_EQ(60, g_call.version);
    EXPECT_EQ(10, g_call.subVersion);
    EXPECT_EQ(2047, g_call.length);
    EXPECT_STREQ("Converted%", preset->GetCategories(false));
    EXPECT_STREQ("LoFi%Added%", preset->GetAttributes());
}

TEST_F(CategoryConversion, CurrentFormsAndLayerTargetsAreLeftAlone)
{
    struct Case { const char* what; uint32_t product; int16_t nks; };
    // Each row has one property that rules the conversion out: the first two their product code,
    // the last its NKS version of 15.
    const Case cases[] = {
        {"vl3t", kProductCodeVL3, 10},
        {"vp3t", MakeFourCC("vp3t"), 10},
        {"nks 15", MakeFourCC("vl3f"), 15},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The rows share one fixture, so a call made in an earlier row would otherwise still be
        // counted.
        g_call = SCall();
        ASSERT_EQ(0, Reload(c.product, c.nks));
        EXPECT_EQ(0, g_call.count);
        EXPECT_STREQ("Bass%Lead%", preset->GetCategories(false));
    }
}

TEST_F(CategoryConversion, WithoutAConverterTheTextsStay)
{
    // SetUp has installed the recording converter; null switches conversion off, and the read
    // still succeeds.
    SetPresetCategoryConverter(nullptr);
    ASSERT_EQ(0, Reload(MakeFourCC("vl3f"), 10));
    EXPECT_STREQ("Bass%Lead%", preset->GetCategories(false));
    EXPECT_STREQ("LoFi%", preset->GetAttributes());
}

TEST_F(CategoryConversion, AddCategoryKeepsAListThatAlreadyHoldsTheText)
{
    root->GetTextParameter("PCT1")->SetValueFromText("Synth Misc\\FX%", false);
    preset->AddCategory("Synth Misc");
    EXPECT_STREQ("Synth Misc\\FX%", preset->GetCategories(false));
    preset->AddCategory("Bass\\Synth");
    EXPECT_STREQ("Synth Misc\\FX%Bass\\Synth%", preset->GetCategories(false));
    preset->AddCategory("");
    EXPECT_STREQ("Synth Misc\\FX%Bass\\Synth%", preset->GetCategories(false));
}
