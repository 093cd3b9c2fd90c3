// Shared set-up of the engine tests: a copy of the installation data folder (with a small
// parameter metadata file when the installation has none yet), fresh user and public
// folders under the test home, and engine start and stop.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "engine/MidiSynthEngine.h"
#include "foundation/Folders.h"
#include "testsupport/TestFolders.h"

namespace enginetest
{
namespace fs = std::filesystem;

inline std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces a file (never writing through a link into the repository's data).
inline void WriteText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    fs::remove(path);
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Each test runs in a folder of its own:
// its user and public folders, and a data folder that mirrors the repository's data
// through links, with a small parameter metadata file when the installation has none.
class EngineFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An engine an earlier test of the program left behind (a node asks for one on its
        // own) was started on other folders.
        CMidiSynthEngine::ReleaseInstance();
        for (int i = 0; i < 3; ++i)
        {
            const char* value = std::getenv(kFolderVariables[i]);
            m_saved[i] = value ? std::optional<std::string>(value) : std::nullopt;
        }
        m_root = testsupport::FreshTestFolder("engine");
        const char* source = std::getenv("VELMORA3_DATA_DIR");
        if (!s_source)
            s_source = new std::string(source ? source : VELMORA_SOURCE_DIR "/data");
        m_data = m_root / "data";
        for (const auto& entry : fs::recursive_directory_iterator(*s_source))
        {
            const fs::path target = m_data / fs::relative(entry.path(), *s_source);
            if (entry.is_directory())
                fs::create_directories(target);
            else
                fs::create_symlink(fs::absolute(entry.path()), target);
        }
        const fs::path metadata = m_data / "Resources" / "ParameterMetadata.xml";
        fs::create_directories(m_data / "Resources");
        if (!fs::exists(metadata))
            fs::copy_file(fs::path(VELMORA_SOURCE_DIR) / "engine/tests/data/ParameterMetadata.xml", metadata);
        setenv("VELMORA3_DATA_DIR", m_data.c_str(), 1);
        setenv("VELMORA3_USER_DIR", (m_root / "user").c_str(), 1);
        setenv("VELMORA3_SHARED_DIR", (m_root / "shared").c_str(), 1);
    }

    void TearDown() override
    {
        CMidiSynthEngine::ReleaseInstance();
        fs::remove_all(m_root);
        // Later tests of the program find the folders as they were.
        for (int i = 0; i < 3; ++i)
        {
            if (m_saved[i])
                setenv(kFolderVariables[i], m_saved[i]->c_str(), 1);
            else
                unsetenv(kFolderVariables[i]);
        }
    }

    fs::path DataFolder() const { return m_data; }
    fs::path UserFolder() const { return m_root / "user"; }
    fs::path PublicFolder() const { return m_root / "shared"; }
    fs::path Root() const { return m_root; }

    CMidiSynthEngine* StartEngine(int sampleRate = 44100)
    {
        CMidiSynthEngine* engine = CMidiSynthEngine::GetInstance(0, 1, 0, 0, sampleRate, nullptr);
        engine->Release();
        return engine;
    }

    void StopEngine() { CMidiSynthEngine::ReleaseInstance(); }

    // Runs on the tests' own small metadata file, whose value lists the tests know.
    void UseFixtureMetadata() const
    {
        const fs::path metadata = m_data / "Resources" / "ParameterMetadata.xml";
        fs::remove(metadata);
        fs::copy_file(fs::path(VELMORA_SOURCE_DIR) / "engine/tests/data/ParameterMetadata.xml", metadata);
    }

    fs::path UserSettingsPath() const { return UserFolder() / "Config" / "Velmora3Config.txt"; }

    // A user settings file holding the given key lines, read by the next engine start.
    void WriteUserSettings(const std::string& lines) const
    {
        WriteText(UserSettingsPath(), "Type=Velmora General Settings\nVersion=1.0\n" + lines);
    }

    // Starts an engine on a user settings file and returns the file it wrote back.
    std::string RestartWith(const std::string& lines)
    {
        StopEngine();
        WriteUserSettings(lines);
        StartEngine();
        return ReadText(UserSettingsPath());
    }

private:
    static constexpr const char* kFolderVariables[3] = {"VELMORA3_DATA_DIR", "VELMORA3_USER_DIR", "VELMORA3_SHARED_DIR"};
    static inline std::string* s_source = nullptr;
    std::optional<std::string> m_saved[3];
    fs::path m_root;
    fs::path m_data;
};

// The value of a key line in a settings file text; "" when absent.
inline std::string ValueOf(const std::string& text, const std::string& key)
{
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, key.size() + 1, key + "=") == 0)
            return line.substr(key.size() + 1);
    return std::string();
}
} // namespace enginetest
