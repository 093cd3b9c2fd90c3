// Sound modules reach the synth instance only through its render context: no source of a module
// library (tests aside) includes the instance's header.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "testsupport/TestFolders.h"

namespace fs = std::filesystem;

namespace
{
// The sources below root (folders named "tests" skipped) that include engine/MidiSynthPlugin.h,
// as paths relative to root.
std::vector<std::string> FilesIncludingInstance(const fs::path& root)
{
    static const std::regex include(R"(^\s*#\s*include\s*[<"]engine/MidiSynthPlugin\.h[">])");
    std::vector<std::string> found;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    {
        if (it->is_directory())
        {
            if (it->path().filename() == "tests")
                it.disable_recursion_pending();
            continue;
        }
        const std::string ext = it->path().extension().string();
        if (ext != ".h" && ext != ".cpp")
            continue;
        std::ifstream in(it->path());
        std::string line;
        while (std::getline(in, line))
            if (std::regex_search(line, include))
            {
                found.push_back(fs::relative(it->path(), root).generic_string());
                break;
            }
    }
    return found;
}

void Write(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}
} // namespace

TEST(RenderContextIncludes, NoSoundModuleIncludesTheInstance)
{
    const fs::path modules = fs::path(VELMORA_SOURCE_DIR) / "modules";
    ASSERT_TRUE(fs::is_directory(modules / "filters"));
    EXPECT_EQ(std::vector<std::string>{}, FilesIncludingInstance(modules));
}

// The check finds a planted include in a module folder, header or source, and leaves tests and
// the render context's own header alone.
TEST(RenderContextIncludes, PlantedIncludeIsFound)
{
    const fs::path root = testsupport::FreshTestFolder("modules");
    Write(root / "filters/Clean.cpp", "#include \"engine/RenderContext.h\"\n");
    Write(root / "filters/tests/UsesInstance.cpp", "#include \"engine/MidiSynthPlugin.h\"\n");
    Write(root / "effects/Planted.h", "#pragma once\n  # include <engine/MidiSynthPlugin.h>\n");
    Write(root / "Planted.cpp", "// engine/MidiSynthPlugin.h named in a comment only\n#include \"engine/MidiSynthPlugin.h\"\n");
    std::vector<std::string> found = FilesIncludingInstance(root);
    std::sort(found.begin(), found.end());
    EXPECT_EQ((std::vector<std::string>{"Planted.cpp", "effects/Planted.h"}), found);
}
