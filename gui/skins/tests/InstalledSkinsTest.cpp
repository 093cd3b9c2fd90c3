// The installed skins in the repository's data folder: the second skin's layout is a copy of the
// first one's, every image entry loads with its frames at both scales, and the palettes keep their
// contrast.
#include "gui/skins/tests/SkinTestSupport.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

namespace
{
namespace fs = std::filesystem;
using VSTGUI::CColor;

// Built on the source directory given at compile time, so the tests read the repository's own
// skins whatever directory they are started from.
const fs::path kSkins = fs::path(VELMORA_SOURCE_DIR) / "data" / "Resources" / "Skins";
// Each string serves both as a folder name under kSkins and as the skin's name. The order matters
// too: the list sorts by name, and the space after "VL" sorts before the "3", which is why the
// Tranquil Blue skin comes first here.
const char* const kSkinNames[] = {"VL 3.5 Tranquil Blue", "VL3 Default"};

// Binary mode keeps carriage returns in the lines, so a difference in line endings counts as a
// difference. A file that can't be opened gives an empty vector, which the caller has to check
// before it indexes.
std::vector<std::string> ReadLines(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// Returns the bytes as one string, so a comparison also covers the line endings and the end of the
// file.
std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The whole expected line, with the name as its only variable part. A change to any other
// attribute in the skins' interface.xml has to be repeated here.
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
    // These have to stop the test, because the first element of both vectors is read right after.
    ASSERT_FALSE(light.empty());
    ASSERT_FALSE(dark.empty());
    EXPECT_EQ(light[0], FirstLine("VL3 Default"));
    EXPECT_EQ(dark[0], FirstLine("VL 3.5 Tranquil Blue"));
    // Equal sizes are a precondition of the loop, which indexes dark by light's size.
    ASSERT_EQ(light.size(), dark.size()) << "run make skin-copy";
    // Starts at 1 because the first lines differ by the skin's name and were checked above. The
    // assertion ends the test at the first difference, so one missed copy doesn't report every
    // later line; i + 1 turns the index into an editor's line number.
    for (size_t i = 1; i < light.size(); ++i)
        ASSERT_EQ(light[i], dark[i]) << "line " << i + 1 << ": run make skin-copy";
    // The styles carry no skin name, so here no line is exempt.
    EXPECT_EQ(ReadAll(kSkins / "VL3 Default" / "styles.xml"), ReadAll(kSkins / "VL 3.5 Tranquil Blue" / "styles.xml"))
        << "run make skin-copy";
}

namespace
{
// Every image entry of the installed skins: index, frame size at 100 % and frame count.
struct SImageCase
{
    const char* index;
    int width, height, frames;
};
// Has to hold exactly one row per entry of each skin's images.xml: the test below looks up every
// row and then compares the counts, so an image added to the skins needs a row here.
const SImageCase kImages[] = {
    {"knob48", 48, 48, 101},     {"knob32", 32, 32, 101},         {"knob48Bi", 48, 48, 101},
    {"knob32Bi", 32, 32, 101},   {"knobMatrix24", 24, 24, 101},   {"knobMatrixUni24", 24, 24, 101},
    {"sliderHandleV", 10, 20, 1}, {"sliderHandleH", 20, 10, 1},   {"wheel", 20, 100, 1},
    {"wheelHandle", 20, 12, 1},  {"toggle16", 16, 16, 2},         {"toggle12", 12, 12, 2},
    {"meter", 10, 100, 72},      {"keyWhite", 16, 72, 4},         {"keyBlack", 10, 44, 4},
    {"iconAdd", 16, 16, 1},      {"iconDelete", 16, 16, 1},       {"iconShow", 16, 16, 1},
    {"iconNext", 16, 16, 1},     {"iconPrev", 16, 16, 1},         {"iconTab", 16, 16, 1},
    {"iconEdit", 16, 16, 1},     {"iconNew", 16, 16, 1},          {"iconRandom", 16, 16, 1},
    {"iconArrows", 16, 16, 1},   {"iconSettings", 16, 16, 1},     {"iconLock", 16, 16, 1},
    {"iconHelp", 16, 16, 1},     {"iconLoad", 16, 16, 1},         {"iconLoadRandom", 16, 16, 1},
    {"iconView", 16, 16, 1},     {"iconZoom", 16, 16, 1},         {"iconAddEffect", 16, 16, 1},
    {"iconGrip", 16, 16, 1},     {"iconBypass", 16, 16, 2},       {"iconSolo", 16, 16, 2},
    {"iconMute", 16, 16, 2},     {"iconFavourite", 16, 16, 2},    {"iconPlay", 16, 16, 2},
    {"iconHidden", 16, 16, 2},   {"product", 100, 100, 1},
};

// The caller has to keep the returned list while it uses the raw skin pointers taken from it.
std::unique_ptr<CSkinList> InstalledSkins()
{
    return CSkinList::CreateForFolders(kSkins.string().c_str(), "", "");
}

// Relative luminance and contrast as the accessibility guidelines define them.
double Luminance(const CColor& c)
{
    // Turns an 8-bit sRGB channel into linear light. Dark values lie on a straight segment: 10
    // gives 0.0392 and is divided by 12.92 to about 0.003, while 11 gives 0.0431 and already takes
    // the power curve.
    auto channel = [](uint8_t v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    // The weights add up to 1, so black gives 0 and white 1. Alpha plays no part, so the result
    // only means something for opaque colours.
    return 0.2126 * channel(c.red) + 0.7152 * channel(c.green) + 0.0722 * channel(c.blue);
}

// The lighter colour goes on top, so the order of the arguments doesn't matter. The result runs
// from 1 for equal colours to 1.05 / 0.05 = 21 for black on white.
double Contrast(const CColor& a, const CColor& b)
{
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Lightness of the HSL model, in percent.
double Lightness(const CColor& c)
{
    // The sum is made in int, so two bytes can't overflow. For the channels 51, 102 and 153 it is
    // 204, halved to 102, which is 40 percent.
    return (std::max({c.red, c.green, c.blue}) + std::min({c.red, c.green, c.blue})) / 2.0 / 255.0 * 100.0;
}
}  // namespace

TEST(InstalledSkins, BothSkinsLoadAtSixScalesTheDarkOneFirst)
{
    auto list = InstalledSkins();
    // Two skins at six scales each. It has to hold before the loop asks for indices up to 11.
    ASSERT_EQ(list->GetSkinCount(), 12);
    const int scales[] = {100, 120, 140, 160, 180, 200};
    for (int i = 0; i < 12; ++i)
    {
        CSkin* skin = list->GetSkin(i);
        // The six scales of a skin lie together in ascending order: index 8 is the second skin (8
        // / 6 = 1) at 140 percent (8 % 6 = 2).
        EXPECT_STREQ(skin->GetName(), kSkinNames[i / 6]);
        EXPECT_EQ(skin->GetScalePercent(), scales[i % 6]);
        skin->Load(nullptr);
        EXPECT_TRUE(skin->IsLoaded());
        EXPECT_NE(skin->FindColor("Text"), nullptr) << skin->GetDisplayName();
        EXPECT_NE(skin->FindFont("Label"), nullptr) << skin->GetDisplayName();
        EXPECT_NE(skin->FindImageEntry("knob48"), nullptr) << skin->GetDisplayName();
    }
}

TEST(InstalledSkins, EveryImageLoadsWithItsFramesAtBothScales)
{
    auto list = InstalledSkins();
    for (const char* name : kSkinNames)
        for (int percent : {100, 200})
        {
            // The copy at 100 percent goes by the bare skin name; the others add a dash and their
            // percentage.
            const std::string display = percent == 100 ? name : std::string(name) + "-200%";
            CSkin* skin = list->GetSkin(list->IndexOfSkin(display.c_str()));
            ASSERT_NE(skin, nullptr) << display;
            // Makes sure the lookup found this very copy, since a wrong scale would make all the
            // sizes below misleading.
            ASSERT_STREQ(skin->GetDisplayName(), display.c_str());
            skin->Load(nullptr);
            for (const SImageCase& c : kImages)
            {
                SCOPED_TRACE(display + " " + c.index);
                const SSkinImage* entry = skin->FindImageEntry(c.index);
                ASSERT_NE(entry, nullptr);
                EXPECT_FALSE(entry->missing);
                // The division is exact for 100 and 200 percent: the meter's 10 by 100 becomes 20
                // by 200.
                EXPECT_EQ(entry->width, c.width * percent / 100);
                EXPECT_EQ(entry->height, c.height * percent / 100);
                CMyImageList* image = skin->FindImage(c.index, percent == 200);
                ASSERT_NE(image, nullptr);
                // Scaling changes a frame's size but not the number of frames.
                EXPECT_EQ(image->GetFrameCount(), c.frames);
                EXPECT_EQ(image->GetFrameWidth(), c.width * percent / 100);
                EXPECT_EQ(image->GetFrameHeight(), c.height * percent / 100);
                // At 200 % the drawn "@2x" file serves, never an upscaled one.
                const SSkinImage* base = list->GetSkin(list->IndexOfSkin(name))->FindImageEntry(c.index);
                ASSERT_NE(base, nullptr);
                EXPECT_TRUE(base->hasHighResolution);
            }
            // Nothing more is listed than the images above.
            int entries = 0;
            // Lookups by index can't reveal an entry that kImages lacks, so the entries are
            // counted in the XML itself.
            tinyxml2::XMLDocument doc;
            ASSERT_EQ(doc.LoadFile((kSkins / name / "images.xml").string().c_str()), tinyxml2::XML_SUCCESS);
            for (auto* e = doc.RootElement()->FirstChildElement("Images")->FirstChildElement(); e;
                 e = e->NextSiblingElement())
                ++entries;
            EXPECT_EQ(entries, static_cast<int>(std::size(kImages)));
        }
}

TEST(InstalledSkins, DefaultMacrosFactorsAndFontsAreNamed)
{
    // The macros are looked up exactly as spelled here, so a rename in the skins has to be made in
    // this table too.
    const char* const macros[] = {"LineWidth",         "RoundRectRadius",       "GraphLineWidth",
                                  "GraphAxisLineWidth", "PointRectSize",        "GraphTextHeight",
                                  "GraphWaveformSize",  "GraphPadding",         "GraphArrowPadding",
                                  "GraphArrowSpacing",  "MultilineTextHeight",  "ListboxItemHeight",
                                  "ListboxItemSpacing", "ListboxScrollbaSize",  "ListboxScrollbarSpacing",
                                  "ModulationRingSize", "ModulationRingLineWidth"};
    struct SFactor
    {
        const char* name;
        // A pointer to member lets one loop compare each macro with the factor it feeds.
        float CSkin::SDrawingFactors::*field;
    };
    const SFactor factors[] = {{"ModulationColorAlpha", &CSkin::SDrawingFactors::modulationAlpha},
                               {"ModulationColorIntensity", &CSkin::SDrawingFactors::modulationIntensity},
                               {"GraphGradientStartIntensity", &CSkin::SDrawingFactors::gradientStartIntensity},
                               {"GraphGradientStartAlpha", &CSkin::SDrawingFactors::gradientStartAlpha}};
    struct SFont
    {
        const char* name;
        int size;
    };
    const SFont fonts[] = {{"Label", 11}, {"Value", 11}, {"Title", 12}, {"PresetName", 14}, {"Small", 10}};
    const char* const colours[] = {"Background", "Panel",      "Raised",    "Outline",        "Text",
                                   "TextSecondary", "TextDisabled", "Accent", "AccentText",  "ModulatorColor",
                                   "HighlightColor", "Clip",    "MeterSafe", "MeterWarn",      "Display",
                                   "Grid",       "GraphLine",  "GraphFill", "Selection",      "KeyWhite",
                                   "KeyBlack",   "Shadow",     "Transparent"};
    for (const char* name : kSkinNames)
    {
        SCOPED_TRACE(name);
        // Loaded anew for each name and released at the end of the round. The drawing factors are
        // read through the class and not through a skin, so they have to be compared while this
        // one is loaded.
        skintest::SLoadedSkin loaded(kSkins / name, 100);
        for (const char* m : macros)
            EXPECT_NE(loaded.skin->FindMacro(m), nullptr) << m;
        // The factors are read from the skin's own macros, not left at the defaults.
        for (const SFactor& f : factors)
        {
            const SSkinMacro* macro = loaded.skin->FindMacro(f.name);
            ASSERT_NE(macro, nullptr) << f.name;
            // Macros hold percentages and factors hold fractions: a macro of 40 has to arrive as
            // 0.4.
            EXPECT_FLOAT_EQ(CSkin::GetDrawingFactors().*f.field, macro->GetValue(false) / 100.f) << f.name;
            // With the upper limit below, this keeps every factor above 0 and at most 1.
            EXPECT_GT(macro->GetValue(false), 0.f) << f.name;
            EXPECT_LE(macro->GetValue(false), 100.f) << f.name;
        }
        for (const SFont& f : fonts)
        {
            const SSkinFont* font = loaded.skin->FindFont(f.name);
            ASSERT_NE(font, nullptr) << f.name;
            EXPECT_STREQ(font->GetFamily(), "DejaVu Sans") << f.name;
            EXPECT_EQ(font->GetSize(false), f.size) << f.name;
        }
        for (const char* c : colours)
            EXPECT_NE(loaded.skin->FindColor(c), nullptr) << c;
    }
}

TEST(InstalledSkins, PalettesKeepTheirStepsAndContrast)
{
    struct SCase
    {
        const char* fore;
        const char* back;
        double least;
    };
    // The third number is the least contrast ratio: 7 for main text on the surfaces, 4.5 for
    // secondary, selected and accent text, 3 for disabled text, accents and meter colours. A new
    // surface or text colour needs its own rows to be covered.
    const SCase cases[] = {
        {"Text", "Background", 7.0},          {"Text", "Panel", 7.0},
        {"Text", "Raised", 7.0},              {"Text", "Display", 7.0},
        {"Text", "Selection", 4.5},           {"TextSecondary", "Background", 4.5},
        {"TextSecondary", "Panel", 4.5},      {"TextSecondary", "Raised", 4.5},
        {"TextSecondary", "Display", 4.5},    {"TextDisabled", "Background", 3.0},
        {"TextDisabled", "Panel", 3.0},       {"TextDisabled", "Raised", 3.0},
        {"AccentText", "Accent", 4.5},
        {"Accent", "Background", 3.0},        {"Accent", "Panel", 3.0},
        {"Accent", "Raised", 3.0},            {"ModulatorColor", "Background", 3.0},
        {"ModulatorColor", "Panel", 3.0},     {"ModulatorColor", "Raised", 3.0},
        {"HighlightColor", "Background", 3.0}, {"HighlightColor", "Panel", 3.0},
        {"HighlightColor", "Raised", 3.0},    {"Clip", "Background", 3.0},
        {"Clip", "Panel", 3.0},
        {"Clip", "Raised", 3.0},              {"MeterSafe", "Display", 3.0},
        {"MeterWarn", "Display", 3.0},        {"Clip", "Display", 3.0},
        {"KeyBlack", "KeyWhite", 7.0},
    };
    for (const char* name : kSkinNames)
    {
        SCOPED_TRACE(name);
        skintest::SLoadedSkin loaded(kSkins / name, 100);
        // A missing colour is reported and replaced by a fully transparent one, so the test goes
        // on without a null access and the alpha check fails as well. ASSERT_NE can't be used here
        // because the lambda returns a value.
        auto colour = [&](const char* n) {
            const SSkinColor* c = loaded.skin->FindColor(n);
            EXPECT_NE(c, nullptr) << n;
            return c ? c->ToColor() : CColor(0, 0, 0, 0);
        };
        for (const SCase& c : cases)
        {
            // Contrast ignores alpha, so a translucent colour would be measured as something other
            // than what appears on screen.
            EXPECT_EQ(colour(c.fore).alpha, 255) << c.fore;
            EXPECT_EQ(colour(c.back).alpha, 255) << c.back;
            EXPECT_GE(Contrast(colour(c.fore), colour(c.back)), c.least) << c.fore << " on " << c.back;
        }
        // Three steps of one surface, each 6 to 8 % lighter than the one below it.
        const double back = Lightness(colour("Background")), panel = Lightness(colour("Panel")),
                     raised = Lightness(colour("Raised"));
        // The differences are signed, so a panel darker than the background gives a negative step
        // and fails, in the dark palette as in the light one.
        for (double step : {panel - back, raised - panel})
        {
            // Lightness moves in units of 1/510, about 0.196 percent, so a step seldom hits a
            // whole percentage. The margin of 0.05 admits 31 units (6.08) up to 41 units (8.04);
            // 30 units (5.88) and 42 (8.24) fail.
            EXPECT_GE(step, 5.95);
            EXPECT_LE(step, 8.05);
        }
    }
}
