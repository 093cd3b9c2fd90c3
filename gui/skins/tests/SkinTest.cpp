// One skin: its header, scaling at 100, 140 and 200 %, sections in their own files or inline,
// images and their companions, layouts and the layout chosen, reloading in place.
#include "gui/skins/tests/SkinTestSupport.h"
#include "testsupport/FifoTrap.h"

using namespace skintest;

namespace
{
// Settings comes before Main Dialog and is smaller, so a size taken from the first dialog would
// show up as 300 by 200. The sections stand inline here so that tests can replace them with files,
// and the image entries cover one good strip and four kinds of unusual names.
const char* const kMain = R"(
<Interfaces>
  <CDialog name="Settings" dataChunk="Master"><CViewContainer left="0" top="0" right="300" bottom="200"/></CDialog>
  <CDialog name="Main Dialog" dataChunk="Master"><CFrame left="0" top="0" right="800" bottom="600"/></CDialog>
  <CTemplate name="Knob Row" dataChunk="Master"><CViewContainer left="0" top="0" right="120" bottom="40"/></CTemplate>
</Interfaces>
<NamedColors><Color name="Inline" color="010203FF"/></NamedColors>
<MacroVariables><Macro name="LineWidth" value="1"/><Macro name="Big" value="3.2"/>
  <Macro name="ModulationColorAlpha" value="40"/></MacroVariables>
<NamedFonts><Font name="Label" fontFamily="DejaVu Sans" fontSize="6" fontStyle="Italic"/></NamedFonts>
<Images>
  <Image index="KnobStrip" name="knob.png" numberOfImages="3" width="20" height="20"/>
  <Image index="Missing" name="nothere.png"/>
  <Image index="Outside" name="../outside.png"/>
  <Image index="Absolute" name="/etc/hostname"/>
  <Image index="NoPoint" name="plain"/>
</Images>
)";

// Each test starts with a freshly written folder. The file outside.png really exists beside the
// skin folder, so an entry that reports it missing has refused the path and not just failed to
// find a file. No file is written for nothere.png.
struct SkinTest : ::testing::Test
{
    void SetUp() override
    {
        skin = std::make_unique<STestSkin>("skin", "Test Skin", kMain);
        WriteStrip(skin->folder / "knob.png", 20, 20, 3);
        WriteStrip(skin->folder / "knob@2x.png", 40, 40, 3);
        WriteStrip(skin->folder.parent_path() / "outside.png", 10, 10, 1);
        WriteStrip(skin->folder / "plain", 10, 10, 1);
        WriteStrip(skin->folder / "plain@2x.png", 20, 20, 1);
    }
    std::unique_ptr<STestSkin> skin;
};

// A name as long as names get keeps its whole scale suffix: the list finds scaled skins by it.
TEST(SkinDisplayName, ALongestNameKeepsItsWholeScaleSuffix)
{
    // With 63 characters of name and five of "-200%", the display name has 68, so it needs more
    // room than the name alone.
    const std::string name(63, 'N');
    STestSkin longNamed("long", name, kMain);
    SLoadedSkin loaded(longNamed.folder, 200);
    EXPECT_STREQ(loaded.skin->GetName(), name.c_str());
    EXPECT_EQ(std::string(loaded.skin->GetDisplayName()), name + "-200%");
}

TEST_F(SkinTest, HeaderNamesTheSkinAndItsMainDialogSize)
{
    for (int percent : {100, 160})
    {
        SLoadedSkin loaded(skin->folder, percent);
        EXPECT_STREQ(loaded.skin->GetName(), "Test Skin");
        EXPECT_STREQ(loaded.skin->GetDisplayName(), percent == 100 ? "Test Skin" : "Test Skin-160%");
        EXPECT_STREQ(loaded.skin->GetAuthor(), "Tests");
        EXPECT_STREQ(loaded.skin->GetShortDescription(), "A test skin");
        EXPECT_STREQ(loaded.skin->GetPresetName(), "Init");
        // The version, author, description and preset come from the header that the test support
        // puts around kMain, and the percentage leaves them alone.
        EXPECT_EQ(loaded.skin->GetVersion(), 32);
        int w = 0, h = 0;
        loaded.skin->GetWindowSize(&w, &h);
        // 800 and 600 times 1.6 give 1280 and 960. The layout must report the same scaled width as
        // the skin.
        EXPECT_EQ(w, percent == 100 ? 800 : 1280);
        EXPECT_EQ(h, percent == 100 ? 600 : 960);
        CSkinLayout* layout = loaded.skin->GetCurrentInterface();
        ASSERT_NE(layout, nullptr);
        EXPECT_EQ(layout->GetWidth(), w);
        EXPECT_EQ(layout->GetDialogCount(), 2);
        EXPECT_EQ(layout->GetTemplateCount(), 1);
        EXPECT_NE(layout->FindDialog("Main Dialog"), nullptr);
        EXPECT_NE(layout->FindTemplate("Knob Row"), nullptr);
        // Template names respect case, unlike those of styles, colours and images. Dialogs and
        // templates are also searched apart, so a template's name finds no dialog.
        EXPECT_EQ(layout->FindTemplate("knob row"), nullptr);
        EXPECT_EQ(layout->FindTemplate(""), nullptr);
        EXPECT_EQ(layout->FindDialog("Knob Row"), nullptr);
    }
}

TEST_F(SkinTest, ScalingFollowsThePercentageWithItsRoundingAndMinimums)
{
    SLoadedSkin at100(skin->folder, 100), at140(skin->folder, 140), at200(skin->folder, 200);
    // At 140 %, 5 gives 7 and 1 gives 1.4 and so 1. Zero stays 0 in spite of the minimum, so that
    // "none" does not turn into one pixel, and -3 passes through unscaled. At 100 % the minimum is
    // not applied either: 3 with a minimum of 8 stays 3.
    struct IntCase
    {
        CSkin* skin;
        int32_t value, minimum, expected;
    } ints[] = {{at140.skin, 5, 1, 7}, {at140.skin, 1, 1, 1}, {at140.skin, 0, 1, 0}, {at100.skin, 0, 1, 0},
                {at100.skin, 3, 8, 3}, {at200.skin, 7, 1, 14}, {at140.skin, -3, 1, -3}};
    for (const auto& c : ints)
        EXPECT_EQ(c.skin->ScaleInt(c.value, true, c.minimum), c.expected)
            << c.skin->GetScalePercent() << " " << c.value;
    EXPECT_EQ(at140.skin->ScaleInt(5, false, 1), 7);
    // Coordinates do scale below zero, unlike ScaleInt. The results fit (value * 140 + 49) / 100
    // cut towards zero: -1351 / 100 gives -13 and 1449 / 100 gives 14, so the two directions are
    // not mirror images.
    EXPECT_EQ(at140.skin->ScaleCoordinate(-10, true), -13);
    EXPECT_EQ(at140.skin->ScaleCoordinate(10, true), 14);
    EXPECT_EQ(at100.skin->ScaleCoordinate(-10, true), -10);
    // Results go to the nearest half and then up to the minimum: 1.5 gives 2.1 and so 2, and 0.3
    // at 200 % gives 0.6, which the minimum lifts to 1. Zero again stays zero.
    EXPECT_FLOAT_EQ(at140.skin->ScaleFloat(1.5f, true, 1.f), 2.f);
    EXPECT_FLOAT_EQ(at140.skin->ScaleFloat(0.f, true, 1.f), 0.f);
    EXPECT_FLOAT_EQ(at200.skin->ScaleFloat(0.3f, true, 1.f), 1.f);
    // Macros and fonts.
    EXPECT_FLOAT_EQ(at140.skin->FindMacro("linewidth")->GetValue(true), 1.5f);
    // With false the macro gives the value as written, here in a skin loaded at 140 %.
    EXPECT_FLOAT_EQ(at140.skin->FindMacro("LineWidth")->GetValue(false), 1.f);
    // 3.2 grows to 4.48, and the whole number taken from it is 4.
    EXPECT_EQ(at140.skin->FindMacro("Big")->GetInt(true), 4);
    // Without a macro the caller's default comes back as it is.
    EXPECT_FLOAT_EQ(GetSkinMacroValue(nullptr, 7.f, true), 7.f);
    EXPECT_EQ(at140.skin->FindFont("Label")->GetSize(true), 8);
    EXPECT_EQ(at100.skin->FindFont("Label")->GetSize(true), 6);
    EXPECT_EQ(at140.skin->FindFont("Label")->GetStyleBits(), 4);
    // Image entries are scaled when read.
    EXPECT_EQ(at140.skin->FindImageEntry("KnobStrip")->width, 28);
    // The factors belong to the class and not to one skin. The macro's 40 is read as a percentage,
    // and it is not scaled although skins at 140 and 200 % are loaded. No macro here sets the
    // intensity, so 0.75 is the default.
    EXPECT_FLOAT_EQ(CSkin::GetDrawingFactors().modulationAlpha, 0.4f);
    EXPECT_FLOAT_EQ(CSkin::GetDrawingFactors().modulationIntensity, 0.75f);
}

TEST_F(SkinTest, SectionFilesReplaceTheirInlineSections)
{
    {
        SLoadedSkin inlineOnly(skin->folder, 100);
        EXPECT_NE(inlineOnly.skin->FindColor("Inline"), nullptr);
    }
    // Written only after the first skin has gone out of scope. The file takes the place of the
    // whole inline section and is not merged with it, which is why the colour "Inline" can no
    // longer be found.
    skin->Write("colors.xml", R"(<Skin><NamedColors><Color name="FromFile" color="0A0B0CFF"/></NamedColors></Skin>)");
    SLoadedSkin withFile(skin->folder, 100);
    EXPECT_EQ(withFile.skin->FindColor("Inline"), nullptr);
    ASSERT_NE(withFile.skin->FindColor("fromfile"), nullptr);
    EXPECT_EQ(withFile.skin->FindColor("FromFile")->ToColor(), CColor(10, 11, 12, 255));
    // Literals give shared custom colours, once per value, never entered by name.
    SSkinColor* literal = withFile.skin->FindColor("FF000080");
    ASSERT_NE(literal, nullptr);
    EXPECT_STREQ(literal->name, "Custom Color");
    // Both spellings mean red 255 and alpha 0x80 = 128, so they must lead to the very same object.
    // Callers can therefore compare literal colours by pointer.
    EXPECT_EQ(literal, withFile.skin->FindColor("255,0,0,128"));
    EXPECT_EQ(withFile.skin->FindColor(nullptr), nullptr);
    EXPECT_EQ(withFile.skin->FindColor("Nowhere"), nullptr);
}

TEST_F(SkinTest, ImagesAreFoundByIndexAndStayInsideTheSkinFolder)
{
    SLoadedSkin loaded(skin->folder, 100);
    CSkin* s = loaded.skin;
    // The index is found whatever its case. The decorated form below reaches the same list: the
    // leading "Rendered_" and the trailing size are ignored, even though 100x20 is not the size of
    // this strip.
    CMyImageList* knob = s->FindImage("KNOBSTRIP", false);
    ASSERT_NE(knob, nullptr);
    EXPECT_EQ(knob->GetFrameCount(), 3);
    EXPECT_EQ(knob->GetFrameWidth(), 20);
    EXPECT_EQ(s->FindImage("Rendered_knobstrip_100x20", false), knob);
    // The first request fixes the list for both flags.
    EXPECT_EQ(s->FindImage("KnobStrip", true), knob);
    EXPECT_TRUE(s->FindImageEntry("KnobStrip")->hasHighResolution);
    // A missing file gives an empty list that is not cached.
    EXPECT_TRUE(s->FindImageEntry("Missing")->missing);
    CMyImageList* missing = s->FindImage("Missing", false);
    // A known index whose file is missing gives an empty list, so callers may ask it for its
    // frames. Null is kept for an index that is not declared at all, as "Nowhere" shows at the
    // end.
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->GetFrameCount(), 0);
    EXPECT_EQ(s->FindImageEntry("Missing")->GetImageList(), nullptr);
    // Names that reach outside the folder are missing, whatever lies there.
    for (const char* index : {"Outside", "Absolute"})
    {
        EXPECT_TRUE(s->FindImageEntry(index)->missing) << index;
        EXPECT_EQ(s->FindImage(index, false)->GetFrameCount(), 0) << index;
    }
    // A name without a point gets the companion's suffix on the whole name.
    EXPECT_TRUE(s->FindImageEntry("NoPoint")->hasHighResolution);
    EXPECT_EQ(s->FindImage("Nowhere", false), nullptr);
}

TEST_F(SkinTest, ScaledCopiesDrawTheirImagesFromTheBaseSkinsFiles)
{
    for (int percent : {140, 200})
    {
        SLoadedSkin loaded(skin->folder, percent);
        CMyImageList* knob = loaded.skin->FindImage("KnobStrip", false);
        ASSERT_NE(knob, nullptr);
        // The same rounding as for other lengths: (20 * 140 + 49) / 100 = 28, and 40 at 200 %.
        EXPECT_EQ(knob->GetFrameWidth(), (20 * percent + 49) / 100);
        // The scaled copy relies on the base skin for its pictures, so the base must be loaded as
        // well.
        EXPECT_TRUE(loaded.base->IsLoaded());
    }
}

std::string LayoutsXml(const std::string& layouts)
{
    return "<Layouts>" + layouts + "</Layouts>";
}

// Only right and bottom are given, so they are also the width and height. The extra text goes into
// the Layout tag as it stands and has to be complete attributes.
std::string Layout(const std::string& name, int w, int h, const std::string& extra = "")
{
    return "<Layout name=\"" + name + "\" " + extra + "><Interfaces><CDialog name=\"Main Dialog\"><CFrame right=\"" +
           std::to_string(w) + "\" bottom=\"" + std::to_string(h) + "\"/></CDialog></Interfaces></Layout>";
}

TEST_F(SkinTest, TheLayoutNearestFourToThreeIsCurrentUnlessOneIsForTheDesktop)
{
    // 1920 by 1080 has a ratio of 1.78 and 800 by 600 one of 1.33. The second and third case swap
    // the order, which shows that position does not decide between them. Small and Large are both
    // exactly 4:3, and Large wins. Desk is chosen against a better ratio because of its attribute,
    // whose upper-case "TRUE" is accepted. A lone layout is taken whatever its shape.
    const struct
    {
        std::string layouts;
        const char* current;
    } cases[] = {
        {Layout("Small", 800, 600) + Layout("Large", 1024, 768), "Large"},
        {Layout("Wide", 1920, 1080) + Layout("Square", 800, 600), "Square"},
        {Layout("Square", 800, 600) + Layout("Wide", 1920, 1080), "Square"},
        {Layout("Wide", 1920, 1080) + Layout("Desk", 1280, 720, "isDesktopSkin=\"TRUE\"") + Layout("Sq", 800, 600),
         "Desk"},
        {Layout("Only", 1920, 1080), "Only"},
    };
    for (const auto& c : cases)
    {
        // Declared before the loaded skin, so the skin is released before its folder object.
        STestSkin folder("layouts", "Layouts", LayoutsXml(c.layouts));
        SLoadedSkin loaded(folder.folder, 100);
        ASSERT_NE(loaded.skin->GetCurrentInterface(), nullptr) << c.current;
        EXPECT_STREQ(loaded.skin->GetCurrentInterface()->GetName(), c.current);
        int w = 0, h = 0;
        loaded.skin->GetWindowSize(&w, &h);
        EXPECT_EQ(w, loaded.skin->GetCurrentInterface()->GetWidth()) << c.current;
        EXPECT_EQ(h, loaded.skin->GetCurrentInterface()->GetHeight()) << c.current;
    }
}

TEST_F(SkinTest, ASingleInterfaceIsOneMainDialogAndNoLayoutGivesNoSize)
{
    // A bare Interface element has neither a dialog nor a data chunk name, so the skin supplies
    // both: "Main Dialog" and "Master".
    STestSkin single("single", "Single", "<Interface><CFrame right=\"640\" bottom=\"480\"/></Interface>");
    SLoadedSkin loaded(single.folder, 100);
    ASSERT_EQ(loaded.skin->GetLayoutCount(), 1);
    CViewTemplateImpl* main = loaded.skin->GetCurrentInterface()->FindDialog("Main Dialog");
    ASSERT_NE(main, nullptr);
    EXPECT_STREQ(main->GetDataChunkName(), "Master");
    EXPECT_EQ(main->GetWidthInt(), 640);
    STestSkin none("none", "None", "<Nothing/>");
    SLoadedSkin empty(none.folder, 100);
    EXPECT_EQ(empty.skin->GetLayoutCount(), 0);
    EXPECT_EQ(empty.skin->GetCurrentInterface(), nullptr);
    // Starting from -1 shows that GetWindowSize() really writes zeros when there is no layout.
    int w = -1, h = -1;
    empty.skin->GetWindowSize(&w, &h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
}

TEST_F(SkinTest, ReloadReadsSectionsInPlaceAndKeepsTheTemplatesOfTheFirstLoad)
{
    skin->Write("styles.xml", R"(<S><Styles><Style name="Panel" lineWidth="1"/></Styles></S>)");
    SLoadedSkin loaded(skin->folder, 100);
    // These pointers are taken before the reload and compared after it, because holders of a style
    // or macro must see the new values through the pointer they already have.
    CSkinStyleImpl* panel = loaded.skin->FindStyle("Panel");
    SSkinMacro* big = loaded.skin->FindMacro("Big");
    CViewTemplateImpl* row = loaded.skin->GetCurrentInterface()->FindTemplate("Knob Row");
    ASSERT_TRUE(panel && big && row);
    // The element belongs to the XML document of the first load, so it stays readable only as long
    // as the skin keeps that document.
    const tinyxml2::XMLElement* element = row->GetElement();
    skin->Write("styles.xml", R"(<S><Styles><Style name="Panel" lineWidth="3"/><Style name="New"/></Styles></S>)");
    // The new interface has no Interfaces section at all, so the template found after the reload
    // can only be the one from the first load.
    skin->Write("interface.xml", InterfaceXml("Test Skin", "<MacroVariables><Macro name=\"Big\" value=\"5\"/></MacroVariables>"));
    loaded.skin->Reload();
    // Same object, new content: the line width behind the old pointer is now 3, while the style
    // New is added beside it.
    EXPECT_EQ(loaded.skin->FindStyle("Panel"), panel);
    EXPECT_FLOAT_EQ(panel->GetLineWidth(), 3.f);
    EXPECT_NE(loaded.skin->FindStyle("New"), nullptr);
    EXPECT_EQ(loaded.skin->FindMacro("Big"), big);
    EXPECT_FLOAT_EQ(big->value, 5.f);
    // The template still reads the document of the first load (the sanitizer builds check it).
    EXPECT_EQ(loaded.skin->GetCurrentInterface()->FindTemplate("Knob Row"), row);
    EXPECT_STREQ(element->Name(), "CViewContainer");
    EXPECT_EQ(element->IntAttribute("right"), 120);
}
}  // namespace

// A skin folder whose interface file is a FIFO, or far larger than any interface, is read no
// further: no wait for a writer, no allocation of its size; an image name whose path does not fit
// names no image, and one that fits is found whole (it used to be cut at 255 characters).
TEST_F(SkinTest, SpecialOrHugeInterfaceFilesAndLongImagePathsAreRefused)
{
    {
        const fs::path folder = testsupport::FreshTestFolder("fifo skin") / "Fifo";
        fs::create_directories(folder);
        testsupport::CFifoTrap fifo(folder / "interface.xml");
        ASSERT_TRUE(fifo.Made());
        // Armed before the load and disarmed after it, with five seconds as the limit, so a skin
        // that does wait fails the test with the message below.
        fifo.Arm(std::chrono::seconds(5));
        SLoadedSkin loaded(folder, 100);
        EXPECT_TRUE(fifo.Disarm()) << "the skin waited on the FIFO";
        CSkinLayout* layout = loaded.skin->GetCurrentInterface();
        // Having no layout and having an empty one are both accepted; what counts is that nothing
        // was read from the FIFO.
        EXPECT_TRUE(!layout || layout->GetDialogCount() + layout->GetTemplateCount() == 0);
    }
    {
        const fs::path folder = testsupport::FreshTestFolder("huge skin") / "Huge";
        WriteFile(folder / "interface.xml", InterfaceXml("Huge", "<Interfaces><CTemplate name=\"T\"><CViewContainer/></CTemplate></Interfaces>"));
        // Grows the file to 17 MiB. The sound XML with the template T still stands at the front,
        // so finding T would mean that the file was read in spite of its size.
        fs::resize_file(folder / "interface.xml", uintmax_t(17) << 20);
        SLoadedSkin loaded(folder, 100);
        CSkinLayout* layout = loaded.skin->GetCurrentInterface();
        EXPECT_TRUE(!layout || !layout->FindTemplate("T"));
    }
    // A path past what single-file operations take is refused whole, never cut to another name
    // (a cut one would name the strip planted where the cut ends).
    const std::string deep(120, 'd');
    // Each folder name has 120 characters, which file systems usually allow for one part; only the
    // path as a whole is too long. The name alone has 120 + 1 + 120 + 1 + 9 = 251 characters, and
    // the skin folder in front takes it past 255.
    const std::string name = deep + "/" + deep + "/strip.png";
    const fs::path folder = testsupport::FreshTestFolder("long names") / "Long";
    WriteFile(folder / "interface.xml",
              InterfaceXml("Long", "<Images><Image index=\"Long\" name=\"" + name + "\" numberOfImages=\"1\"/></Images>"));
    const std::string whole = (folder / name).string();
    ASSERT_GT(whole.size(), 255u);
    // The strip is put where a path cut to 255 characters would lead, and none is written at the
    // full path. One loaded frame would therefore prove that the path had been cut.
    const fs::path planted = whole.substr(0, 255);
    WriteStrip(planted, 10, 10, 1);
    SLoadedSkin loaded(folder, 100);
    const SSkinImage* entry = loaded.skin->FindImageEntry("Long");
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->missing);
    // The refused entry still keeps the full path, so it names what the skin asked for.
    EXPECT_EQ(entry->path, whole);
    EXPECT_EQ(loaded.skin->FindImage("Long", false)->GetFrameCount(), 0);
}
