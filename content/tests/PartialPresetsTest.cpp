/*
 * Builds small folder trees of partial presets, scans them with the preset manager and compares
 * the file list it keeps for each module. The parameter metadata links a module's name to the
 * folder searched for it, so it is loaded before a scan. That metadata outlives the manager's
 * calls and is freed after each test. One test renames folders in a copy of the installed metadata
 * to reach the special cases, the other uses the installed file unchanged.
 */
#include "content/tests/PresetManagerFixture.h"
#include "presettree/ParameterMetadata.h"

#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

using namespace presettest;
namespace fs = std::filesystem;

namespace
{
// One character of content is enough, because the tests look only at names and places.
void Touch(const fs::path& path)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

// A missing list gives "null" and an empty one gives "", so the two can be told apart. Each path
// must start with base; the base and one separator are cut off, and a comma follows every entry.
std::string Join(const std::vector<std::string>* list, const fs::path& base)
{
    if (!list)
        return "null";
    std::string out;
    for (const std::string& s : *list)
        out += s.substr(base.string().size() + 1) + ",";
    return out;
}

class PartialPresetsTest : public PresetManagerTest
{
protected:
    void TearDown() override
    {
        PresetManagerTest::TearDown();
        FreeParameterMetadata();
    }
    // The installed metadata with some folder names changed.
    void LoadMetadata(const std::vector<std::pair<std::string, std::string>>& paths)
    {
        // A failed ASSERT here leaves only this function: the test is marked as failed, but its
        // body goes on.
        std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/data/Resources/ParameterMetadata.xml");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (const auto& p : paths)
        {
            // The quotes are part of the search, so a longer folder name containing p.first does
            // not match.
            const std::string from = "path=\"" + p.first + "\"";
            const size_t at = text.find(from);
            ASSERT_NE(at, std::string::npos) << p.first;
            text.replace(at, from.size(), "path=\"" + p.second + "\"");
        }
        const fs::path path = root / "meta.xml";
        // The temporary stream closes at the end of the statement, so the loader reads a complete
        // file.
        std::ofstream(path) << text;
        ASSERT_TRUE(LoadParameterMetadata(path.string().c_str(), nullptr, "Velmora3"));
    }
};
} // namespace

TEST_F(PartialPresetsTest, FolderLayoutPerChunkType)
{
    // The first two descriptions share one folder.
    LoadMetadata({{"ADSR Envelope", "Envelopes"}, {"Basic Oscillator", "Envelopes"}, {"State Variable Filter", "Filters"}});
    const fs::path a = root / "factory";
    const fs::path b = root / "user";
    // Slow is created before Fast, so the expected order can't be the order of creation.
    Touch(a / "Envelopes" / "Slow.vlpp");
    Touch(a / "Envelopes" / "Fast.vlpp");
    Touch(a / "Envelopes" / "Sub" / "Mid.vlpp");
    Touch(a / "Envelopes" / "Sub" / "Deeper" / "No.vlpp");
    Touch(a / "Envelopes" / "Other.txt");
    Touch(b / "Envelopes" / "Attack.vlpp");
    Touch(a / "Filters" / "Cut.vlpp");
    Touch(a / "Easy Parameters" / "Macro.vlep");
    Touch(a / "Easy Parameters" / "Wrong.vlpp");

    CPresetManager& m = Make();
    m.AddPartialPresets(a.string().c_str());
    m.AddPartialPresets(b.string().c_str());
    // Files come sorted within a folder, then those one level down with the subfolder's name after
    // '?'. The deeper folder and the .txt file are passed over, and the second root follows the
    // first.
    EXPECT_EQ(Join(m.GetPartialPresetFiles("ADSR Envelope"), root),
              "factory/Envelopes/Fast.vlpp,factory/Envelopes/Slow.vlpp,factory/Envelopes/Sub/Mid.vlpp?Sub,"
              "user/Envelopes/Attack.vlpp,");
    // Two modules name the same folder, and only the first gets its files. A module without files
    // has no list at all, and names match by exact case.
    EXPECT_EQ(m.GetPartialPresetFiles("Basic Oscillator"), nullptr);
    EXPECT_EQ(m.GetPartialPresetFiles("adsr envelope"), nullptr);
    EXPECT_EQ(Join(m.GetPartialPresetFiles("State Variable Filter"), root), "factory/Filters/Cut.vlpp,");
    // This module takes .vlep files, so the .vlpp beside it is left out.
    EXPECT_EQ(Join(m.GetPartialPresetFiles("Easy Parameters"), root), "factory/Easy Parameters/Macro.vlep,");
    EXPECT_EQ(m.GetPartialPresetFiles("Layer"), nullptr);

    // The file does not exist on disk; it is appended as given, behind the scanned ones. The
    // unknown module below must leave this list unchanged.
    m.AddPartialPresetFile("State Variable Filter", (root / "new.vlpp").string().c_str(), "Mine");
    m.AddPartialPresetFile("Nothing", (root / "x.vlpp").string().c_str(), "");
    EXPECT_EQ(Join(m.GetPartialPresetFiles("State Variable Filter"), root), "factory/Filters/Cut.vlpp,new.vlpp?Mine,");

    // The same path is added repeatedly and each one counts, up to the limit. The one after that
    // is dropped.
    for (int i = m.GetPartialPresetSearchPathCount(); i < kMaxPartialPresetFolders; ++i)
        m.AddPartialPresetSearchPath("/some/folder");
    m.AddPartialPresetSearchPath("/one/more");
    EXPECT_EQ(m.GetPartialPresetSearchPathCount(), kMaxPartialPresetFolders);
}

// Relies on each listed module's folder in the installed metadata having the module's own name.
TEST_F(PartialPresetsTest, InstalledMetadataNamesAFolderForEveryModule)
{
    const std::string path = std::string(VELMORA_SOURCE_DIR) + "/data/Resources/ParameterMetadata.xml";
    ASSERT_TRUE(LoadParameterMetadata(path.c_str(), nullptr, "Velmora3"));
    const fs::path folder = root / "partial";
    for (const char* module : {"ADSR Envelope", "Basic Oscillator", "Additive Oscillator", "State Variable Filter",
                               "Waveshaper", "Ladder Filter", "Diode Ladder Filter", "Effect Rack", "Arpeggiator",
                               "Sequencer"})
        Touch(folder / module / "One.vlpp");
    CPresetManager& m = Make();
    m.AddPartialPresets(folder.string().c_str());
    for (const char* module : {"ADSR Envelope", "Basic Oscillator", "Additive Oscillator", "State Variable Filter",
                               "Waveshaper", "Ladder Filter", "Diode Ladder Filter", "Effect Rack", "Arpeggiator",
                               "Sequencer"})
    {
        const auto* files = m.GetPartialPresetFiles(module);
        ASSERT_NE(files, nullptr) << module;
        EXPECT_EQ(files->size(), 1u) << module;
    }
}
