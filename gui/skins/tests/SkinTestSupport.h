// Small test skins written by the tests into their own folders: an interface file with a first
// line the library validates, optional section files and drawn PNG strips.
#pragma once
#include "gui/skins/Skin.h"
#include "gui/skins/SkinList.h"
#include "gui/skins/SkinStyle.h"
#include "gui/skins/ViewTemplate.h"
#include "platform/vstgui/vstgui.h"
#include "testsupport/TestFolders.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace skintest
{
namespace fs = std::filesystem;
using namespace VSTGUI;

inline void WriteFile(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// The first line the library checks, then the root element with its content.
inline std::string InterfaceXml(const std::string& name, const std::string& body, int scaleFactor = 100,
                                int chunkVersion = 75, const std::string& application = "Velmora3")
{
    return "<?xml version=\"1.0\"?><!-- name=\"" + name + "\" application=\"" + application + "\" scaleFactor=\"" +
           std::to_string(scaleFactor) + "\" chunkVersion=\"" + std::to_string(chunkVersion) + "\" -->\n" +
           "<Skin name=\"" + name + "\" author=\"Tests\" shortdescription=\"A test skin\" presetname=\"Init\" " +
           "versionMajor=\"3\" versionMinor=\"2\">\n" + body + "\n</Skin>\n";
}

// A vertical strip of frames, each w x h, frame i filled with a grey of 40 + 40 i.
inline void WriteStrip(const fs::path& path, int w, int h, int frames, double scale = 1.0)
{
    fs::create_directories(path.parent_path());
    auto ctx = COffscreenContext::create(nullptr, w, h * frames, scale);
    ctx->beginDraw();
    for (int i = 0; i < frames; ++i)
    {
        const uint8_t g = static_cast<uint8_t>(40 + 40 * i);
        ctx->setFillColor(CColor(g, g, g, 255));
        ctx->drawRect(CRect(0, h * i, w, h * (i + 1)), kDrawFilled);
    }
    ctx->endDraw();
    ASSERT_TRUE(ctx->getBitmap()->getPlatformBitmap()->writePNG(path.string()));
}

// A skin folder of the running test.
struct STestSkin
{
    fs::path folder;
    explicit STestSkin(const std::string& sub, const std::string& name, const std::string& body)
        : folder(testsupport::FreshTestFolder(sub) / name)
    {
        WriteFile(folder / "interface.xml", InterfaceXml(name, body));
    }
    void Write(const std::string& file, const std::string& text) const { WriteFile(folder / file, text); }
};

// A skin loaded at a percentage, made the way the library makes them.
struct SLoadedSkin
{
    std::unique_ptr<CSkin> base;
    std::unique_ptr<CSkin> scaled;
    CSkin* skin = nullptr;
    SLoadedSkin(const fs::path& folder, int percent)
    {
        base = std::make_unique<CSkin>(nullptr, folder.string().c_str());
        if (percent != 100)
        {
            scaled = std::make_unique<CSkin>(base.get(), percent);
            skin = scaled.get();
        }
        else
            skin = base.get();
        skin->Load(nullptr);
    }
};

// Collects every failed look-up of the builds while it lives.
class CAuditRecorder : public ISkinAuditListener
{
public:
    CAuditRecorder() { CViewTemplateImpl::SetAuditListener(this); }
    ~CAuditRecorder() override { CViewTemplateImpl::SetAuditListener(nullptr); }
    void OnMissing(const char* kind, const char* name, const tinyxml2::XMLElement*) override
    {
        entries.push_back(std::string(kind) + ":" + name);
    }
    bool Has(const std::string& entry) const
    {
        return std::find(entries.begin(), entries.end(), entry) != entries.end();
    }
    std::vector<std::string> entries;
};
}  // namespace skintest
