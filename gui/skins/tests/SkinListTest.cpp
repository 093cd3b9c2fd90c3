// The skin library: the scan of the three Skins folders with validation and shadowing, the six
// scales of every skin, and the choice of the copy that fits a monitor.
#include "gui/skins/tests/SkinTestSupport.h"

#include "foundation/MessageBox.h"

#include <sys/inotify.h>
#include <unistd.h>

using namespace skintest;

namespace
{
std::string Main(int w, int h)
{
    return "<Interfaces><CDialog name=\"Main Dialog\"><CFrame right=\"" + std::to_string(w) + "\" bottom=\"" +
           std::to_string(h) + "\"/></CDialog></Interfaces>";
}

struct SkinListTest : ::testing::Test
{
    void SetUp() override
    {
        root = testsupport::FreshTestFolder("skins");
        for (const char* sub : {"resources", "public", "user"})
            fs::create_directories(root / sub);
    }
    void Add(const char* where, const std::string& folder, const std::string& name, int w, int h, int scale = 100,
             int version = 75, const std::string& application = "Velmora3")
    {
        WriteFile(root / where / folder / "interface.xml", InterfaceXml(name, Main(w, h), scale, version, application));
    }
    std::unique_ptr<CSkinList> Scan()
    {
        return CSkinList::CreateForFolders((root / "resources").string().c_str(), (root / "public").string().c_str(),
                                           (root / "user").string().c_str());
    }
    fs::path root;
};

TEST_F(SkinListTest, EveryValidSkinComesAtSixScalesSortedByNameThenPercent)
{
    Add("resources", "b", "Beta", 800, 600);
    Add("resources", "a", "Alpha", 640, 480);
    Add("resources", "x", "Doubled", 640, 480, 200);
    Add("resources", "old", "Old", 640, 480, 100, 70);
    Add("resources", "new", "Newish", 640, 480, 100, 71);
    Add("resources", "other", "Other", 640, 480, 100, 75, "Velmora2");
    fs::create_directories(root / "resources" / "empty");
    auto list = Scan();
    ASSERT_EQ(list->GetSkinCount(), 18);
    const char* names[] = {"Alpha", "Beta", "Newish"};
    for (int i = 0; i < 18; ++i)
    {
        EXPECT_STREQ(list->GetSkin(i)->GetName(), names[i / 6]);
        EXPECT_EQ(list->GetSkin(i)->GetScalePercent(), 100 + 20 * (i % 6));
        EXPECT_EQ(list->IndexOf(list->GetSkin(i)), i);
    }
    EXPECT_EQ(list->IndexOfSkin("Beta-140%"), 8);
    EXPECT_EQ(list->IndexOfSkin("Beta"), 6);
    EXPECT_EQ(list->IndexOfSkin("Gamma"), -1);
    EXPECT_EQ(list->GetFolderCount(), 7);
}

TEST_F(SkinListTest, UserSkinsHidePublicOnesWhichHideInstalledOnes)
{
    Add("resources", "s", "Shared", 800, 600);
    Add("public", "s", "Shared", 900, 600);
    Add("user", "s", "Shared", 1000, 600);
    Add("public", "p", "OnlyPublic", 800, 600);
    auto list = Scan();
    ASSERT_EQ(list->GetSkinCount(), 12);
    const int shared = list->IndexOfSkin("Shared");
    for (int i = 0; i < 6; ++i)
    {
        int w = 0, h = 0;
        list->GetSkin(shared + i)->GetWindowSize(&w, &h);
        EXPECT_EQ(w, (1000 * (100 + 20 * i) + 49) / 100);
        EXPECT_NE(std::string(list->GetSkin(shared + i)->GetFolder()).find("/user/"), std::string::npos);
    }
}

// The scan reads each skin's file once for all six scales (its first line aside): the opens of
// the file are counted by the kernel's file events.
TEST_F(SkinListTest, TheScanReadsEachSkinFileOnceForAllItsScales)
{
    Add("resources", "a", "Alpha", 640, 480);
    const fs::path folder = root / "resources" / "a";
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, folder.c_str(), IN_OPEN), 0);
    auto list = Scan();
    ASSERT_EQ(list->GetSkinCount(), 6);
    int opens = 0;
    alignas(struct inotify_event) char buffer[8192];
    for (ssize_t n; (n = read(watch, buffer, sizeof(buffer))) > 0;)
        for (char* p = buffer; p < buffer + n;)
        {
            auto* event = reinterpret_cast<struct inotify_event*>(p);
            if (event->len && std::string(event->name) == "interface.xml" && (event->mask & IN_OPEN))
                ++opens;
            p += sizeof(struct inotify_event) + event->len;
        }
    close(watch);
    // The first line for the name and kind, then the whole file once.
    EXPECT_LE(opens, 2);
    int w = 0, h = 0;
    list->GetSkin(5)->GetWindowSize(&w, &h);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 960);
    EXPECT_STREQ(list->GetSkin(5)->GetDisplayName(), "Alpha-200%");
}

TEST_F(SkinListTest, DisplayNamesNameTheSkinAndItsPercentage)
{
    Add("resources", "a", "Alpha", 640, 480);
    Add("resources", "b", "Beta", 640, 480);
    Add("resources", "d", "Dash-", 640, 480);
    Add("resources", "n", "Numbered-3", 640, 480);
    auto list = Scan();
    const struct
    {
        const char* request;
        const char* found;
    } cases[] = {
        {"Beta-140%", "Beta-140%"}, {"Beta", "Beta"},           {"Beta-120", "Beta-120%"},
        {"Dash-", "Dash-"},         {"Gamma-140%", "Alpha-140%"}, {"Gamma", "Alpha"},
        {"Beta-abc", "Alpha"},      {"Numbered-3", "Alpha"}, {"Beta-150%", "Beta"},
        {"", "Alpha"},              {nullptr, "Alpha"},
    };
    for (const auto& c : cases)
    {
        CSkin* skin = list->FindSkin(c.request, 0, 0, 0);
        ASSERT_NE(skin, nullptr) << (c.request ? c.request : "(null)");
        EXPECT_STREQ(skin->GetDisplayName(), c.found) << (c.request ? c.request : "(null)");
    }
}

TEST_F(SkinListTest, TheMonitorPicksTheCopyThatFits)
{
    Add("resources", "a", "Alpha", 800, 600);
    Add("resources", "s", "Single", 800, 600);
    auto list = Scan();
    const struct
    {
        const char* request;
        int height, width, strict;
        const char* found;
    } cases[] = {
        // Fits: kept.
        {"Alpha", 1080, 1920, 1, "Alpha"},
        {"Alpha-140%", 1440, 2560, 0, "Alpha-140%"},
        // Below a quarter of a large monitor (strict): the copy whose area is nearest a quarter.
        {"Alpha", 2160, 3840, 1, "Alpha-200%"},
        // Taller than the monitor: a smaller copy below its height, nearest its area.
        {"Alpha-200%", 1080, 1920, 0, "Alpha-160%"},
        {"Alpha-120%", 700, 1000, 0, "Alpha"},
        // Nothing is lower than the monitor: the nearest area of any height.
        {"Alpha-200%", 500, 700, 0, "Alpha"},
        // No monitor, one monitor side 0, or a skin in one size only: the requested one.
        {"Alpha-160%", 0, 0, 1, "Alpha-160%"},
        {"Alpha-160%", 0, 1920, 1, "Alpha-160%"},
        {"Alpha-160%", 1080, 0, 1, "Alpha-160%"},
    };
    for (const auto& c : cases)
    {
        CSkin* skin = list->FindSkin(c.request, c.height, c.width, c.strict);
        ASSERT_NE(skin, nullptr) << c.request;
        EXPECT_STREQ(skin->GetDisplayName(), c.found) << c.request << " on " << c.width << "x" << c.height;
    }
    std::vector<CSkin*> fitting;
    EXPECT_TRUE(list->FindSkinsFittingScreen(list->GetSkin(0), fitting, 1080, 1920, 0));
    EXPECT_EQ(fitting.size(), 6u);
    EXPECT_FALSE(list->FindSkinsFittingScreen(list->GetSkin(0), fitting, 100, 100, 1));
    EXPECT_TRUE(fitting.empty());
}

int CountBoxes(const SMessageBoxRequest&, void* context)
{
    ++*static_cast<int*>(context);
    return 0;
}

TEST_F(SkinListTest, WithoutTheInstalledSkinsFolderTheLibraryIsEmpty)
{
    int boxes = 0;
    SetMessageBoxHandler(CountBoxes, &boxes);
    Add("user", "u", "User", 800, 600);
    auto list = CSkinList::CreateForFolders((root / "absent").string().c_str(), (root / "public").string().c_str(),
                                            (root / "user").string().c_str());
    SetMessageBoxHandler(nullptr, nullptr);
    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(list->GetSkinCount(), 0);
    EXPECT_EQ(list->FindSkin("User", 1080, 1920, 0), nullptr);
}
}  // namespace

// A skin the user added opens no file through a link that leads out of its folder (its images,
// their companions, its section files, its interface file); links that stay inside, and a skin
// folder that is itself a link, work. An installed skin whose files are all links into the
// package's store keeps every image.
TEST_F(SkinListTest, AUserSkinsLinksStayInsideItsFolderWhileAnInstalledSkinMayBeLinks)
{
    const std::string images = "<Images><Image index=\"Knob\" name=\"knob.png\" numberOfImages=\"2\" width=\"10\" "
                               "height=\"10\"/><Image index=\"In\" name=\"in.png\"/><Image index=\"Out\" "
                               "name=\"out.png\"/></Images><NamedColors><Color name=\"Inline\" color=\"010203FF\"/>"
                               "</NamedColors>";
    const fs::path elsewhere = root / "elsewhere";
    WriteStrip(elsewhere / "strip.png", 10, 10, 1);
    WriteStrip(elsewhere / "strip@2x.png", 20, 20, 1);
    WriteFile(elsewhere / "colors.xml", "<Skin><NamedColors><Color name=\"Taken\" color=\"FF0000FF\"/></NamedColors></Skin>");
    WriteFile(elsewhere / "interface.xml", InterfaceXml("Borrowed", Main(800, 600) + images));

    // Installed, as a link-farm install makes it: every file a link into the store.
    const fs::path store = root / "store" / "linked";
    WriteFile(store / "interface.xml", InterfaceXml("Linked", Main(800, 600) + images));
    WriteStrip(store / "knob.png", 10, 10, 2);
    WriteStrip(store / "knob@2x.png", 20, 20, 2);
    WriteStrip(store / "in.png", 10, 10, 1);
    WriteStrip(store / "out.png", 10, 10, 1);
    fs::create_directories(root / "resources" / "linked");
    for (const auto& e : fs::directory_iterator(store))
        fs::create_symlink(e.path(), root / "resources" / "linked" / e.path().filename());

    const fs::path mine = root / "user" / "mine";
    WriteFile(mine / "interface.xml", InterfaceXml("Mine", Main(800, 600) + images));
    WriteStrip(mine / "knob.png", 10, 10, 2);
    fs::create_symlink(elsewhere / "strip@2x.png", mine / "knob@2x.png");
    fs::create_symlink(mine / "knob.png", mine / "in.png");
    fs::create_symlink(elsewhere / "strip.png", mine / "out.png");
    fs::create_symlink(elsewhere / "colors.xml", mine / "colors.xml");
    // A skin whose interface file leads out of its folder is none.
    fs::create_directories(root / "user" / "borrowed");
    fs::create_symlink(elsewhere / "interface.xml", root / "user" / "borrowed" / "interface.xml");
    // A skin folder that is a link: its files lie inside the folder it leads to.
    WriteFile(root / "aliased" / "interface.xml", InterfaceXml("Aliased", Main(800, 600) + images));
    WriteStrip(root / "aliased" / "knob.png", 10, 10, 2);
    fs::create_directory_symlink(root / "aliased", root / "public" / "aliased");

    auto list = Scan();
    EXPECT_EQ(list->IndexOfSkin("Borrowed"), -1);
    struct SCase
    {
        const char* skin;
        bool in, out, high;
    };
    for (const SCase& c : {SCase{"Linked", true, true, true}, SCase{"Linked-140%", true, true, true},
                           SCase{"Mine", true, false, false}, SCase{"Mine-200%", true, false, false},
                           SCase{"Aliased", false, false, false}})
    {
        SCOPED_TRACE(c.skin);
        const int index = list->IndexOfSkin(c.skin);
        ASSERT_GE(index, 0);
        CSkin* skin = list->GetSkin(index);
        skin->Load(nullptr);
        ASSERT_NE(skin->FindImageEntry("Knob"), nullptr);
        EXPECT_FALSE(skin->FindImageEntry("Knob")->missing);
        EXPECT_EQ(skin->FindImage("Knob", false)->GetFrameCount(), 2);
        EXPECT_EQ(skin->FindImageEntry("Knob")->hasHighResolution, c.high);
        EXPECT_EQ(!skin->FindImageEntry("In")->missing, c.in);
        EXPECT_EQ(!skin->FindImageEntry("Out")->missing, c.out);
        if (!c.out)
            EXPECT_EQ(skin->FindImage("Out", false)->GetFrameCount(), 0);
    }
    CSkin* own = list->GetSkin(list->IndexOfSkin("Mine"));
    EXPECT_EQ(own->FindColor("Taken"), nullptr);
}
