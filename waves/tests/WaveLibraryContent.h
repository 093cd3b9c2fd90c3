// A content tree for library start-up tests: a host with its folders inside the test's own
// folder (which also stands in for the home folder while the test runs), and writers of wave
// files, sfz maps, archives and second-generation waveform maps.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Archive.h"
#include "presettree/FolderIds.h"
#include "testsupport/TestFolders.h"
#include "waves/WaveTableManager.h"

namespace wavecontent
{
namespace fs = std::filesystem;

class CTestHost final : public IWaveLibraryHost
{
public:
    explicit CTestHost(const fs::path& root) : m_root(root) {}
    fs::path Folder(int kind) const
    {
        switch (kind)
        {
        case kFolderPresets: return m_root / "data" / "Presets";
        case kFolderData: return m_root / "data";
        case kFolderResources: return m_root / "data" / "Resources";
        case kFolderFactoryWaveforms: return m_root / "data" / "Resources" / "FactoryWaveforms";
        case kFolderUserWaveforms: return m_root / "data" / "Resources" / "UserWaveforms";
        case kFolderPublicFiles: return m_root / "public";
        case kFolderUserFiles: return m_root / "user";
        case kFolderOnlineLibrary: return m_root / "public" / "OnlineLibrary";
        default: return m_root / ("kind" + std::to_string(kind));
        }
    }
    void GetFolderPath(char* out, int size, int kind) override
    {
        std::snprintf(out, static_cast<size_t>(size), "%s", Folder(kind).c_str());
    }
    int GetSettingInt(const char* key) override
    {
        ++reads[key];
        return settings[key];
    }
    void SetSettingInt(const char* key, int value) override { settings[key] = value; }
    int GetLastVersionNumber() override { return lastVersion; }
    bool IsGen1ProductLookupEnabled() override { return gen1Lookup; }
    bool IsGen1ProductInstalled() override { return gen1; }
    bool IsGen2ProductInstalled() override { return gen2; }
    bool GetGen2ProductFolder(char* out, int size) override
    {
        std::snprintf(out, static_cast<size_t>(size), "%s", gen2 ? (m_root / "gen2").c_str() : "");
        return gen2;
    }

    std::map<std::string, int> settings;
    std::map<std::string, int> reads;
    int lastVersion = 17701;
    bool gen1Lookup = false;
    bool gen1 = false;
    bool gen2 = false;

private:
    fs::path m_root;
};

inline void WriteBytes(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

template <class T> void Put(std::string& bytes, T value)
{
    bytes.append(reinterpret_cast<const char*>(&value), sizeof(T));
}

// A 16-bit PCM wave file of `frames` frames per channel holding a rising ramp.
inline std::string WaveBytes(int frames, int channels, int rate = 44100)
{
    std::string data;
    for (int i = 0; i < frames * channels; ++i)
        Put<int16_t>(data, static_cast<int16_t>((i * 37) % 20000 - 10000));
    std::string bytes = "RIFF";
    Put<uint32_t>(bytes, static_cast<uint32_t>(36 + data.size()));
    bytes += "WAVEfmt ";
    Put<uint32_t>(bytes, 16);
    Put<uint16_t>(bytes, 1);
    Put<uint16_t>(bytes, static_cast<uint16_t>(channels));
    Put<uint32_t>(bytes, static_cast<uint32_t>(rate));
    Put<uint32_t>(bytes, static_cast<uint32_t>(rate * channels * 2));
    Put<uint16_t>(bytes, static_cast<uint16_t>(channels * 2));
    Put<uint16_t>(bytes, 16);
    bytes += "data";
    Put<uint32_t>(bytes, static_cast<uint32_t>(data.size()));
    return bytes + data;
}

inline void WriteWave(const fs::path& path, int frames, int channels = 1)
{
    WriteBytes(path, WaveBytes(frames, channels));
}

// One record of the second generation's waveform map; name and folder are copied raw into
// their fields (a text filling its field has no terminator).
struct SLegacyRecord
{
    std::string name;
    std::string folder;
    uint64_t key;
    int32_t kind;
};

inline std::string LegacyMapBytes(const std::vector<SLegacyRecord>& records, int32_t storedCount)
{
    std::string bytes(12, '\0');
    std::memcpy(bytes.data() + 4, &storedCount, 4);
    for (const SLegacyRecord& r : records)
    {
        std::string record(720, '\0');
        std::memcpy(record.data() + 512, r.name.data(), std::min<size_t>(r.name.size(), 64));
        std::memcpy(record.data() + 576, r.folder.data(), std::min<size_t>(r.folder.size(), 128));
        std::memcpy(record.data() + 704, &r.key, 8);
        std::memcpy(record.data() + 716, &r.kind, 4);
        bytes += record;
    }
    return bytes;
}

// Saves an archive of the given files (path, kind, folder inside the archive).
struct SArchiveMember
{
    fs::path file;
    int32_t kind;
    const char* folder;
};

inline bool WriteArchive(const fs::path& path, const std::vector<SArchiveMember>& members)
{
    fs::create_directories(path.parent_path());
    CMyArchive archive(path.c_str(), 0);
    for (const SArchiveMember& m : members)
        if (!archive.AddFile(m.file.c_str(), m.kind, m.folder, 0))
            return false;
    return archive.Save();
}

// Runs a test with the home folder inside its own folder, so that the documents folders the
// library reads lie there too.
class CHomeScope
{
public:
    explicit CHomeScope(const fs::path& home)
    {
        const char* old = std::getenv("VELMORA3_HOME");
        if (old)
            m_saved = old;
        setenv("VELMORA3_HOME", home.c_str(), 1);
    }
    ~CHomeScope()
    {
        if (m_saved)
            setenv("VELMORA3_HOME", m_saved->c_str(), 1);
        else
            unsetenv("VELMORA3_HOME");
    }

private:
    std::optional<std::string> m_saved;
};
} // namespace wavecontent
