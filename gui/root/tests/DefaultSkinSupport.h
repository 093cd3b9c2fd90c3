// What the tests of the installed skins share: the two skins the program ships (read from the
// repository's data folder, as the installed program reads its own), the editor opened with one
// of them at a scale for a synth instance with the initial preset, and builds of the main
// window, a template or a dialog for a node while an audit recorder lists every failed look-up.
#pragma once
#include "gui/root/tests/RootTestSupport.h"

#include <algorithm>
#include <sstream>

#include "gui/framework/BaseEditor.h"
#include "gui/skins/Skin.h"
#include "gui/skins/ViewTemplate.h"
#include "presettree/ChunkInstance.h"
#include "presettree/ContainerChunkInstance.h"

namespace defaultskin
{
using namespace roottest;

// The two installed skins and the word their golden images are named by.
struct SInstalledSkin
{
    const char* name;
    const char* tag;
};
inline constexpr SInstalledSkin kInstalledSkins[] = {{"VL 3.5 Tranquil Blue", "tranquil"}, {"VL3 Default", "default"}};
inline constexpr int kScales[] = {100, 120, 140, 160, 180, 200};

// The module kinds with a panel of their own: the prefix of their template names, their chunk
// type, the strip that shows them (the effects are shown on the layer's insert page) and, for an
// effect, its type in a rack's slot.
enum EStrip
{
    kModules,
    kEffects,
    kSources
};

struct SKind
{
    const char* prefix;  // of the template names
    int chunkType;
    EStrip strip;
    int effect;  // the rack's effect type of an effect module
};

inline constexpr SKind kKinds[] = {
    {"basicOsc", 13, kModules, 0},
    {"wavetableOsc", 16, kModules, 0},
    {"vaOsc", 17, kModules, 0},
    {"modulatorOsc", 29, kModules, 0},
    {"granularOsc", 75, kModules, 0},
    {"additiveOsc", 14, kModules, 0},
    {"vectorOsc", 15, kModules, 0},
    {"digitalFilter", 19, kModules, 0},
    {"vanalogFilter", 20, kModules, 0},
    {"ladderFilter", 21, kModules, 0},
    {"diodeLadderFilter", 22, kModules, 0},
    {"stateVariableFilter", 23, kModules, 0},
    {"combFilter", 25, kModules, 0},
    {"phaserFilter", 27, kModules, 0},
    {"biteFilter", 24, kModules, 0},
    {"formantFilter", 26, kModules, 0},
    {"waveshaper", 28, kModules, 0},
    {"operator", 30, kModules, 0},
    {"delay", 34, kEffects, 7},
    {"tremolo", 42, kEffects, 9},
    {"reverb", 35, kEffects, 10},
    {"compressor", 32, kEffects, 11},
    {"filterbank", 44, kEffects, 12},
    {"distortion", 40, kEffects, 1},
    {"loFi", 39, kEffects, 2},
    {"eq", 41, kEffects, 5},
    {"ensemble", 38, kEffects, 3},
    {"phaser", 37, kEffects, 4},
    {"vocoder", 43, kEffects, 6},
    {"chorus", 36, kEffects, 8},
    {"adsrEnvelope", 3, kSources, 0},
    {"multistageEnvelope", 4, kSources, 0},
    {"lfo", 9, kSources, 0},
    {"noise", 10, kSources, 0},
    {"sequencer", 11, kSources, 0},
    {"keyscaler", 6, kSources, 0},
};

// Failure messages name the kind.
inline void PrintTo(const SKind& k, std::ostream* os)
{
    *os << k.prefix;
}

inline fs::path InstalledSkinFolder(const char* name)
{
    return fs::path(VELMORA_SOURCE_DIR) / "data" / "Resources" / "Skins" / name;
}

// "VL3 Default" at 100 %, "VL3 Default-200%" at 200 %: the names the skin library lists.
inline std::string DisplayName(const char* name, int percent)
{
    return percent == 100 ? std::string(name) : std::string(name) + "-" + std::to_string(percent) + "%";
}

// Every failed look-up in one line each, for a failure message.
inline std::string Listed(const std::vector<std::string>& entries)
{
    std::ostringstream out;
    for (const std::string& e : entries)
        out << "\n  " << e;
    return out.str();
}

class DefaultSkinTest : public RootEditorTest
{
protected:
    // Opens the editor with the installed skin at the percentage on a monitor it fits well, so
    // the library hands out the requested scale; the audit recorder sees the whole build.
    bool OpenWith(const char* name, int percent)
    {
        editor.reset();
        CSkinList* list = CSkinList::GetInstance();
        const std::string display = DisplayName(name, percent);
        const int index = list ? list->IndexOfSkin(display.c_str()) : -1;
        if (index < 0)
        {
            ADD_FAILURE() << "the skin library does not list " << display;
            return false;
        }
        CSkin* skin = list->GetSkin(index);
        synth->GetRoot()->FindParameter("SSEL")->SetValue(float(index), false, true);
        MakeEditor();
        // A monitor a quarter larger than the window each way: neither too small nor too large.
        int width = 0, height = 0;
        skin->GetWindowSize(&width, &height);
        editor->SetMonitorSize(width * 5 / 4 + 1, height * 5 / 4 + 1);
        return Open();
    }
    CSkin* Skin() const { return editor ? editor->GetSkin() : nullptr; }
    CSkinLayout* Layout() const { return Skin() ? Skin()->GetCurrentInterface() : nullptr; }
    CChunkInstance* MainDialogNode() const { return synth->GetRoot()->FindChildOfType(CT_MAIN_DIALOG); }
    bool HiRes() const { return Skin() && Skin()->GetScalePercent() > 100; }

    // Builds a reusable template for a node of the open editor; the caller owns the view.
    CView* BuildTemplate(const char* templateName, CChunkInstance* node)
    {
        CViewTemplateImpl* t = Layout() ? Layout()->FindTemplate(templateName) : nullptr;
        if (!t)
        {
            ADD_FAILURE() << "no template " << templateName;
            return nullptr;
        }
        return t->Instantiate(editor->GetFrame(), nullptr, EditorOf(node), node, synth->GetPreset(), HiRes(),
                              nullptr);
    }
    // Builds a dialog for a node of the open editor; the caller owns the dialog container.
    CView* BuildDialog(const char* dialogName, CChunkInstance* node)
    {
        CViewTemplateImpl* t = Layout() ? Layout()->FindDialog(dialogName) : nullptr;
        if (!t)
        {
            ADD_FAILURE() << "no dialog " << dialogName;
            return nullptr;
        }
        return t->CreatePopupDialog(editor->GetFrame(), EditorOf(node), synth->GetPreset(), HiRes(), node, 0,
                                    nullptr);
    }
    // The offscreen pixels of the open window, drawn now.
    CBitmap* Render()
    {
        COffscreenPlatformFrame* platform = Platform();
        if (!platform)
            return nullptr;
        platform->render(true);
        return platform->getBitmap();
    }
    // The golden image, and with VELMORA_UPDATE_GOLDEN=1 a copy for the README under docs/images/.
    static void ExpectGoldenAndDocument(CBitmap* bitmap, const std::string& name)
    {
        ASSERT_NE(bitmap, nullptr);
        ExpectGolden(bitmap, name);
        if (const char* update = std::getenv("VELMORA_UPDATE_GOLDEN"); update && std::string(update) == "1")
        {
            const fs::path docs = fs::path(VELMORA_SOURCE_DIR) / "docs" / "images";
            fs::create_directories(docs);
            ASSERT_TRUE(bitmap->getPlatformBitmap()->writePNG((docs / (name + ".png")).string()));
        }
    }
};

// Every view of a tree that is a T, depth first.
template <typename T>
void CollectViews(CView* view, std::vector<T*>& out)
{
    if (!view)
        return;
    if (auto* t = dynamic_cast<T*>(view))
        out.push_back(t);
    if (auto* container = dynamic_cast<CViewContainer*>(view))
        container->forEachChild([&](CView* child) { CollectViews<T>(child, out); });
}
}  // namespace defaultskin
