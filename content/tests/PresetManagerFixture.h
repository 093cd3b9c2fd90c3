// A preset manager over a test folder: folder numbers map to sub-folders, settings live in
// memory, and preset files are written through the chunk codec.
#pragma once
#include "content/PresetManager.h"
#include "presettree/QVChunkDataParser.h"
#include "presettree/SynthServices.h"
#include "testsupport/TestFolders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace presettest
{
// Settings read as zero and writes are dropped, so nothing a test does through this interface
// carries over. Only folder lookups depend on state: root must be set before the first
// GetFolderPath call.
class CFakeServices final : public ISynthServices
{
public:
    std::string root;
    int GetSampleRate() const override { return 44100; }
    int GetGlobalSetting(int) const override { return 0; }
    float GetGlobalSettingFloat(int) const override { return 0.0f; }
    void SetGlobalSetting(int, int) override {}
    void SetGlobalSettingFloat(int, float) override {}
    void SetGlobalSettingText(int, const char*) override {}
    int GetGlobalMidiMappingCount() const override { return 0; }
    void GetGlobalMidiMapping(int, char*, int16_t*, int16_t*) const override {}
    // With root "/tmp/pm", number 22 gives "/tmp/pm/folder22"; snprintf cuts the path to length
    // and ends it with a zero. The folder is not created here. PresetManagerTest::Folder spells
    // the same name and has to change together with it.
    void GetFolderPath(char* dest, int length, int number) const override
    {
        const std::string path = root + "/folder" + std::to_string(number);
        std::snprintf(dest, size_t(length), "%s", path.c_str());
    }
};

class CFakeHost final : public IPresetManagerHost
{
public:
    std::map<std::string, int> ints;
    std::map<std::string, std::string> texts;
    int version = 17701;
    std::string user;
    // Looks up with find instead of operator[], so reading an absent key returns the fallback
    // without storing an entry.
    int GetSettingInt(const char* key, int fallback) override
    {
        auto it = ints.find(key);
        return it == ints.end() ? fallback : it->second;
    }
    void SetSettingInt(const char* key, int value) override { ints[key] = value; }
    // An absent key returns false and leaves out untouched.
    bool GetSettingText(const char* key, char* out, int size) override
    {
        auto it = texts.find(key);
        if (it == texts.end())
            return false;
        std::snprintf(out, size_t(size), "%s", it->second.c_str());
        return true;
    }
    void SetSettingText(const char* key, const char* text) override { texts[key] = text; }
    int GetLastVersionNumber() override { return version; }
    bool GetEarlierProductFolder(int, char*, int) override { return false; }
    void GetUserName(char* out, int size) override { std::snprintf(out, size_t(size), "%s", user.c_str()); }
    void ConvertPresetCategories(char*, char*, int, int, int) override {}
};

// The defaults describe a preset the scan accepts, so a test changes just the field it is about.
// The tag lists end each value with '%'.
struct SPresetFile
{
    int version = 71;
    std::string categories = "Bass%";
    std::string styles = "Modern%";
    std::string attributes = "Warm%";
    std::string author = "Some Author";
    std::string company = "Some Company";
    std::string bank;
    std::string id;
    int64_t hash = 42;
    const char* product = "vl3t";
    const char* type = "vl3r";
};

// ASSERT_GE requires a void function. A failed save therefore ends only this helper and marks the
// test as failed; the calling test runs on.
inline void WritePresetFile(const std::filesystem::path& path, const SPresetFile& f = {})
{
    std::filesystem::create_directories(path.parent_path());
    QVChunkDataParser p;
    p.SetShort("VERS", int16_t(f.version));
    p.SetShort("NKSV", 15);
    p.SetString("PCT1", f.categories.c_str());
    p.SetString("PCT2", f.styles.c_str());
    p.SetString("PATT", f.attributes.c_str());
    p.SetString("PAUT", f.author.c_str());
    p.SetString("PCMP", f.company.c_str());
    p.SetString("PBNK", f.bank.c_str());
    p.SetString("PRID", f.id.c_str());
    p.SetInt64("HASH", f.hash);
    // Five bytes hold the four characters of a code and the terminator; a longer code is cut to
    // its first four.
    char product[5], type[5];
    std::snprintf(product, 5, "%s", f.product);
    std::snprintf(type, 5, "%s", f.type);
    ASSERT_GE(p.SaveFile(path.string().c_str(), MakeFourCC(product), MakeFourCC(type)), 0);
}

class CCountingListener final : public CPresetManagerListener
{
public:
    int calls = 0;
    void OnPresetsChanged() override { ++calls; }
};

class PresetManagerTest : public ::testing::Test
{
protected:
    // Registers the fakes before any manager exists, but builds no manager, so that a test can
    // first write files or change the host.
    void SetUp() override
    {
        root = testsupport::FreshTestFolder("pm");
        services.root = root.string();
        SetSynthServices(&services);
        SetPresetManagerHost(&host);
        std::filesystem::create_directories(Folder(22));
    }
    // The manager goes first, while services and host are still registered for its destructor. The
    // global pointers are then cleared because they point into this fixture object.
    void TearDown() override
    {
        manager.reset();
        SetPresetManagerHost(nullptr);
        SetSynthServices(nullptr);
    }
    std::filesystem::path Folder(int number) const { return root / ("folder" + std::to_string(number)); }
    // Where the manager's own user preset folder lies.
    std::filesystem::path UserPresets() const { return Folder(22) / "Presets"; }
    // The explicit reset destroys the old manager before the new one is constructed; assignment
    // alone would let both exist for a moment. References and records from an earlier call are
    // invalid afterwards.
    CPresetManager& Make()
    {
        manager.reset();
        manager = std::make_unique<CPresetManager>();
        return *manager;
    }
    // Preset files must be on disk before this call, since it scans at once.
    CPresetManager& Load()
    {
        Make().LoadPresets();
        return *manager;
    }

    std::filesystem::path root;
    CFakeServices services;
    CFakeHost host;
    std::unique_ptr<CPresetManager> manager;
};
} // namespace presettest
