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
