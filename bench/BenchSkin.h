// The editor benches' shared set-up: a temporary home (removed at the end) whose user folder holds
// one skin of the bench's own, the parameter metadata and sound modules, one synth instance and an
// editor root that opens offscreen windows.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

#include "engine/EngineFolders.h"
#include "engine/MidiSynthPlugin.h"
#include "gui/root/Velmora3Editor.h"
#include "gui/skins/SkinList.h"
#include "modules/SoundModules.h"
#include "presettree/ParameterMetadata.h"

namespace benchsupport
{
// A skin file named `name` whose main window (`width` x `height`, with `frameAttributes`) holds
// `views`; `resources` (named colours, styles) go before the interfaces.
inline std::string BenchSkinText(const std::string& name, int width, int height, const std::string& views,
                                 const std::string& resources = std::string(),
                                 const std::string& frameAttributes = std::string())
{
    return "<?xml version=\"1.0\"?><!-- name=\"" + name + "\" application=\"Velmora3\" scaleFactor=\"100\" "
           "chunkVersion=\"75\" -->\n<Skin name=\"" + name + "\" author=\"Bench\" shortdescription=\"Bench\" "
           "presetname=\"Init\" versionMajor=\"3\" versionMinor=\"2\">" + resources +
           "<Interfaces><CDialog name=\"Main Dialog\" dataChunk=\"Master\"><CFrame right=\"" + std::to_string(width) +
           "\" bottom=\"" + std::to_string(height) + "\"" + (frameAttributes.empty() ? "" : " " + frameAttributes) +
           ">" + views + "</CFrame></CDialog></Interfaces></Skin>\n";
}

class CBenchSkinEditor
{
public:
    // `tag` names the temporary home; the skin is installed as `skinName` in its user folder.
    CBenchSkinEditor(const char* tag, const std::string& skinName, const std::string& skinText)
    {
        std::string pattern = std::string("/tmp/velmora-bench-") + tag + "-XXXXXX";
        if (char* made = mkdtemp(pattern.data()))
            m_home = made;
        setenv("VELMORA3_HOME", m_home.c_str(), 1);
        if (!std::getenv("VELMORA3_DATA_DIR"))
            setenv("VELMORA3_DATA_DIR", "data", 1);
        const std::string metadata = std::string(std::getenv("VELMORA3_DATA_DIR")) + "/Resources/ParameterMetadata.xml";
        LoadParameterMetadata(metadata.c_str(), nullptr, "Velmora3");
        RegisterSoundModules();
        ResolveFolders();
        char user[1024] = {};
        GetFolderPath(user, sizeof(user), kFolderUserFiles);
        const std::filesystem::path skin = std::filesystem::path(user) / "Skins" / skinName;
        std::filesystem::create_directories(skin);
        std::ofstream(skin / "interface.xml", std::ios::binary) << skinText;
        CSkinList::ReleaseInstance();
        synth = std::make_unique<CMidiSynthPlugin>(nullptr, 44100, 0);
        editor = std::make_unique<CVelmora3Editor>(synth.get());
        editor->SetPlatformType(VSTGUI::PlatformType::kOffscreen);
    }
    ~CBenchSkinEditor()
    {
        editor.reset();
        synth.reset();
        CSkinList::ReleaseInstance();
        std::error_code ignored;
        if (!m_home.empty())
            std::filesystem::remove_all(m_home, ignored);
    }
    CBenchSkinEditor(const CBenchSkinEditor&) = delete;
    CBenchSkinEditor& operator=(const CBenchSkinEditor&) = delete;

    std::unique_ptr<CMidiSynthPlugin> synth;
    std::unique_ptr<CVelmora3Editor> editor;

private:
    std::string m_home;
};
} // namespace benchsupport
