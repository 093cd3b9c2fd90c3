// The module panels of the installed skins: each kind's Default and Maximized panels build for a
// node of that kind with every look-up found and every element built, in both skins at 100 % and
// 200 %; the strips pick each panel for its chunk type and size; and each panel looks as recorded.
#include "gui/browser/BrowserBuilders.h"
#include "gui/controls/ControlBuilders.h"
#include "gui/displays/DisplayBuilders.h"
#include "gui/displays/tests/DisplaysTestSupport.h"
#include "gui/editors/EditorBuilders.h"
#include "gui/framework/CollectionContainer.h"
#include "gui/framework/EffectContainers.h"
#include "gui/framework/EffectMultiView.h"
#include "gui/modviews/ModViewBuilders.h"
#include "gui/root/tests/DefaultSkinSupport.h"
#include "gui/root/tests/SkinVisualChecks.h"
#include "gui/skins/tests/SkinTestSupport.h"
#include "presettree/ParameterMetadata.h"
#include "testsupport/GoldenImages.h"

#include <tinyxml2.h>

#include <deque>
#include <set>
#include <string>
#include <vector>

using namespace displaystest;

namespace
{
// The installed skins, dark first, and the words their images are named by.
using SSkinCase = defaultskin::SInstalledSkin;
const auto& kSkins = defaultskin::kInstalledSkins;

using defaultskin::EStrip;
using defaultskin::kEffects;
using defaultskin::kKinds;
using defaultskin::kModules;
using defaultskin::kSources;
using defaultskin::SKind;

// Every panel of a strip has one height; the insert pages have one size.
int StripHeight(EStrip strip)
{
    return strip == kSources ? 212 : 216;
}

// The names a strip's template table reads, in its order (kind prefixes by sizes).
std::string TableAttributes(EStrip strip)
{
    std::vector<const char*> modes = {"Narrow", "Default", "Maximized"};
    if (strip == kSources)
        modes.insert(modes.begin(), "Minimized");
    std::string out;
    for (const SKind& k : kKinds)
        if (k.strip == strip)
            for (const char* mode : modes)
            {
                const std::string name = std::string(k.prefix) + mode + "Template";
                out += " " + name + "=\"" + name + "\"";
            }
    return out;
}

std::string Join(const std::vector<std::string>& entries)
{
    std::string out;
    for (const std::string& e : entries)
        out += (out.empty() ? "" : ", ") + e;
    return out;
}

int ChildElementCount(const tinyxml2::XMLElement* e)
{
    int n = 0;
    for (auto* c = e ? e->FirstChildElement() : nullptr; c; c = c->NextSiblingElement())
        ++n;
    return n;
}

// Each test starts a synth with the editor libraries' builders and its editor tree.
class DefaultSkinTemplatesTest : public DisplaysTest, public ::testing::WithParamInterface<SKind>
{
protected:
    void SetUp() override
    {
        RegisterControlBuilders();
        RegisterDisplayBuilders();
        RegisterModViewBuilders();
        RegisterEditorBuilders();
        RegisterBrowserBuilders();
        DisplaysTest::SetUp();
    }
    void TearDown() override
    {
        frames.clear();
        skins.clear();
        DisplaysTest::TearDown();
    }
    void CloseViews() override
    {
        for (auto& f : frames)
            Close(*f);
    }
    CSkin* Load(const SSkinCase& s, int percent)
    {
        skins.push_back(std::make_unique<skintest::SLoadedSkin>(defaultskin::InstalledSkinFolder(s.name), percent));
        return skins.back()->skin;
    }
    // Closes the frames built so far: their views leave the nodes a later case replaces.
    void CloseFrames()
    {
        CloseViews();
        frames.clear();
    }
    // An effect of a rack kind in a slot of any rack (the layer's or a bus's), its editor told as
    // the editor root tells it.
    CChunkInstance* EffectIn(CChunkInstance* rackNode, int kind, int slot)
    {
        auto* rack = dynamic_cast<CEffectRackChunkInstance*>(rackNode);
        if (!rack)
            return nullptr;
        CEffectParameter* p = rack->GetSlot(slot);
        CChunkInstance* old = p->GetEffectChunkInstance();
        if (old)
            old->AddRef();
        p->SetIntValue(kind * 128);
        CBaseEditor* editor = EditorOf(rack);
        CChunkInstance* node = p->GetEffectChunkInstance();
        if (old && editor && node != old)
            editor->OnChildRemoved(old);
        if (node && editor && node != old)
            editor->OnChildAdded(node);
        if (old)
            old->Release();
        return node;
    }
    SOffscreenFrame* NewFrame(int w, int h)
    {
        frames.push_back(std::make_unique<SOffscreenFrame>(CRect(0, 0, w, h), 1.0));
        return frames.back().get();
    }
    // Builds the template for the node in a frame of its size and checks the build: no failed
    // look-up, every element made (one that declines leaves a gap without a failed look-up), and
    // nothing overlapping, cut, unreadable or unnamed. The panel built goes to built when asked.
    void ExpectCleanBuild(CViewTemplateImpl* t, CChunkInstance* node, int percent, CView** built = nullptr)
    {
        SOffscreenFrame* f = NewFrame(t->GetWidthInt(), t->GetHeightInt());
        skintest::CAuditRecorder audit;
        CView* panel = t->Instantiate(f->frame, nullptr, EditorOf(node), node, Preset(), percent > 100, nullptr);
        ASSERT_NE(panel, nullptr);
        if (built)
            *built = panel;
        f->frame->addView(panel);
        EXPECT_TRUE(audit.entries.empty()) << Join(audit.entries);
        auto* container = dynamic_cast<CViewContainer*>(panel);
        ASSERT_NE(container, nullptr);
        EXPECT_EQ(int(container->getNbViews()), ChildElementCount(t->GetElement()));
        skinchecks::SOptions options;
        options.scale = percent / 100.0;
        const std::vector<skinchecks::SFinding> findings = skinchecks::CheckViewTree(panel, options);
        EXPECT_TRUE(findings.empty()) << skinchecks::Describe(findings);
    }
    // A node of the kind, in the first layer's strips or in its rack's first slot.
    CChunkInstance* NodeOf(const SKind& k)
    {
        switch (k.strip)
        {
        case kModules:
            return AddModule(k.chunkType);
        case kEffects:
            return EffectIn(Layer()->GetEffectRack(), k.effect, 0);
        case kSources:
            return Collection(Layer(), CT_MODULATION_SOURCES)->AddNewItem(k.chunkType, -1, true, true);
        }
        return nullptr;
    }
    CChunkInstance* StripNode(const SKind& k)
    {
        switch (k.strip)
        {
        case kModules:
            return Collection(Layer(), CT_SYNTH_MODULES);
        case kEffects:
            return Layer()->GetEffectRack();
        case kSources:
            return Collection(Layer(), CT_MODULATION_SOURCES);
        }
        return nullptr;
    }
    static std::string TemplateName(const SKind& k, const char* mode = "Default")
    {
        return std::string(k.prefix) + mode + "Template";
    }

    std::vector<std::unique_ptr<skintest::SLoadedSkin>> skins;
    std::vector<std::unique_ptr<SOffscreenFrame>> frames;
};

TEST_P(DefaultSkinTemplatesTest, ThePanelBuildsWithEveryLookupFound)
{
    const SKind& k = GetParam();
    CChunkInstance* node = NodeOf(k);
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(node->GetChunkType(), k.chunkType);
    for (const SSkinCase& s : kSkins)
        for (int percent : {100, 200})
            for (const char* mode : {"Default", "Maximized"})
            {
                SCOPED_TRACE(std::string(s.name) + " at " + std::to_string(percent) + " %, " + mode);
                CSkin* skin = Load(s, percent);
                CSkinLayout* layout = skin->GetCurrentInterface();
                ASSERT_NE(layout, nullptr);
                const std::string name = TemplateName(k, mode);
                CViewTemplateImpl* t = layout->FindTemplate(name.c_str());
                ASSERT_NE(t, nullptr) << name;
                // The panel is for the kind's description: the preset menu and the editor key on it.
                ASSERT_NE(t->GetDataChunk(), nullptr) << t->GetDataChunkName();
                EXPECT_EQ(t->GetDataChunk(), node->GetParameterChunk()) << t->GetDataChunkName();

                CView* panel = nullptr;
                ExpectCleanBuild(t, node, percent, &panel);
                ASSERT_NE(panel, nullptr);
                // One height for every panel of a strip, doubled exactly at 200 %.
                EXPECT_EQ(t->GetHeightInt(), StripHeight(k.strip) * percent / 100);
                EXPECT_EQ(panel->getViewSize().getHeight(), StripHeight(k.strip) * percent / 100);
            }
}

// The controls of a template's root container, by control id.
std::set<std::string> ControlIds(const tinyxml2::XMLElement* e)
{
    std::set<std::string> ids;
    for (auto* c = e ? e->FirstChildElement() : nullptr; c; c = c->NextSiblingElement())
        if (const char* id = c->Attribute("controlId"))
            ids.insert(id);
    return ids;
}

// A Default panel keeps to the strip that shows it and leaves to the Maximized one what does not
// fit there: the Maximized panel holds every control of the Default one, and is at least as wide.
TEST_P(DefaultSkinTemplatesTest, TheMaximizedPanelHoldsEveryControlOfTheDefaultOne)
{
    const SKind& k = GetParam();
    for (const SSkinCase& s : kSkins)
    {
        SCOPED_TRACE(s.name);
        CSkinLayout* layout = Load(s, 100)->GetCurrentInterface();
        ASSERT_NE(layout, nullptr);
        CViewTemplateImpl* normal = layout->FindTemplate(TemplateName(k).c_str());
        CViewTemplateImpl* maximized = layout->FindTemplate(TemplateName(k, "Maximized").c_str());
        ASSERT_NE(normal, nullptr);
        ASSERT_NE(maximized, nullptr);
        EXPECT_STREQ(maximized->GetDataChunkName(), normal->GetDataChunkName());
        EXPECT_GE(maximized->GetWidthInt(), normal->GetWidthInt());
        const std::set<std::string> shown = ControlIds(maximized->GetElement());
        for (const std::string& id : ControlIds(normal->GetElement()))
            EXPECT_EQ(shown.count(id), 1u) << id;
    }
}

// The strips' template tables name the panels: a strip over a node of the kind shows it with the
// kind's panel in every size mode, the Default one standing in for the sizes the skin leaves.
TEST_P(DefaultSkinTemplatesTest, TheStripFindsThePanelForItsChunkType)
{
    const SKind& k = GetParam();
    CChunkInstance* node = NodeOf(k);
    ASSERT_NE(node, nullptr);
    // Shown at the Default size, as the user chose it.
    ASSERT_NE(node->GetInterfaceParameter(), nullptr);
    node->GetInterfaceParameter()->SetValue(float(CBaseCollectionContainer::kDefault), false, false);
    static const char* const kStrip[] = {"CSynthModulesContainer", "CEffectModulesContainer",
                                         "CModulationSourcesContainer"};
    const std::string name = TemplateName(k);
    // The strip as a layer panel names it: every size of every kind of its table.
    const std::string xml = std::string("<CTemplate name=\"Strip\"><") + kStrip[k.strip] +
                            " left=\"0\" top=\"0\" right=\"1600\" bottom=\"" +
                            std::to_string(StripHeight(k.strip) + 40) + "\" itemSpacing=\"4\" addImage=\"iconAdd\"" +
                            TableAttributes(k.strip) + "/></CTemplate>";
    for (const SSkinCase& s : kSkins)
    {
        SCOPED_TRACE(s.name);
        CSkin* skin = Load(s, 100);
        CSkinLayout* layout = skin->GetCurrentInterface();
        ASSERT_NE(layout, nullptr);
        CViewTemplateImpl* panelTemplate = layout->FindTemplate(name.c_str());
        ASSERT_NE(panelTemplate, nullptr) << name;
        tinyxml2::XMLDocument doc;
        ASSERT_EQ(doc.Parse(xml.c_str()), tinyxml2::XML_SUCCESS);
        CViewTemplateImpl strip(layout, doc.FirstChildElement(), true);
        SOffscreenFrame* f = NewFrame(1600, StripHeight(k.strip) + 40);
        skintest::CAuditRecorder audit;
        CView* view =
            strip.Instantiate(f->frame, nullptr, EditorOf(StripNode(k)), StripNode(k), Preset(), false, nullptr);
        ASSERT_NE(view, nullptr);
        f->frame->addView(view);
        // The sizes the skin leaves out (the sources' Minimized panels but the envelope's, the key
        // scaler's Narrow one) are the only look-ups that find nothing.
        for (const std::string& entry : audit.entries)
            EXPECT_TRUE(entry.rfind("template:", 0) == 0 && entry.find("DefaultTemplate") == std::string::npos &&
                        entry.find("MaximizedTemplate") == std::string::npos &&
                        entry != "template:basicOscNarrowTemplate" && entry != "template:delayNarrowTemplate" &&
                        entry != "template:adsrEnvelopeMinimizedTemplate")
                << entry;
        auto* container = dynamic_cast<CBaseCollectionContainer*>(view);
        ASSERT_NE(container, nullptr);
        CViewTemplateImpl* narrow = layout->FindTemplate((std::string(k.prefix) + "NarrowTemplate").c_str());
        EXPECT_EQ(container->FindTemplate(k.chunkType, CBaseCollectionContainer::kNarrow, false),
                  narrow ? narrow : panelTemplate);
        EXPECT_EQ(container->FindTemplate(k.chunkType, CBaseCollectionContainer::kDefault, false), panelTemplate);
        CViewTemplateImpl* maximized = layout->FindTemplate(TemplateName(k, "Maximized").c_str());
        ASSERT_NE(maximized, nullptr);
        EXPECT_EQ(container->FindTemplate(k.chunkType, CBaseCollectionContainer::kWide, false), maximized);
        // The node's item is that panel, as wide as the template.
        int found = -1;
        for (int i = 0; i < container->GetItemCount(); ++i)
            if (std::string(container->GetItemKey(i)) == node->GetKey())
                found = i;
        ASSERT_GE(found, 0) << node->GetKey();
        CView* item = container->GetItemView(found);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->getViewSize().getWidth(), panelTemplate->GetWidthInt());
        // The strip's first template sets the height of its panel row: the panel lies inside.
        EXPECT_GE(item->getViewSize().top, 0);
        EXPECT_LE(item->getViewSize().bottom, container->getViewSize().getHeight());
        EXPECT_EQ(item->getViewSize().getHeight(), StripHeight(k.strip));
        EXPECT_EQ(container->GetItemMode(found), CBaseCollectionContainer::kDefault);
    }
}

// What each panel looks like: both skins at 100 %, the dark one (the factory default) also at 200 %,
// and its Maximized panel in the dark skin.
TEST_P(DefaultSkinTemplatesTest, ThePanelLooksAsRecorded)
{
    const SKind& k = GetParam();
    CChunkInstance* node = NodeOf(k);
    ASSERT_NE(node, nullptr);
    struct SShot
    {
        const SSkinCase& skin;
        int percent;
        const char* mode;
    };
    const SShot shots[] = {{kSkins[0], 100, "Default"},
                           {kSkins[1], 100, "Default"},
                           {kSkins[0], 200, "Default"},
                           {kSkins[0], 100, "Maximized"}};
    for (const SShot& shot : shots)
    {
        SCOPED_TRACE(std::string(shot.skin.name) + " at " + std::to_string(shot.percent) + " %, " + shot.mode);
        CSkin* skin = Load(shot.skin, shot.percent);
        CViewTemplateImpl* t = skin->GetCurrentInterface()->FindTemplate(TemplateName(k, shot.mode).c_str());
        ASSERT_NE(t, nullptr);
        SOffscreenFrame* f = NewFrame(t->GetWidthInt(), t->GetHeightInt());
        if (SSkinColor* back = skin->FindColor("Background"))
            f->frame->setBackgroundColor(CColor(back->red, back->green, back->blue, back->alpha));
        CView* panel = t->Instantiate(f->frame, nullptr, EditorOf(node), node, Preset(), shot.percent > 100, nullptr);
        ASSERT_NE(panel, nullptr);
        f->frame->addView(panel);
        f->platform->render(true);
        const std::string size = std::string(shot.mode) == "Maximized" ? "maximized_" : "";
        testsupport::ExpectMatchesGolden(f->platform->getBitmap(), VELMORA_TEST_DATA_DIR,
                                         std::string("skin_") + shot.skin.tag + "_module_" + k.prefix + "_" + size +
                                             std::to_string(shot.percent));
    }
}

INSTANTIATE_TEST_SUITE_P(EveryModuleKind, DefaultSkinTemplatesTest, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<SKind>& info) { return std::string(info.param.prefix); });
// The smaller panels: the strips' first sizes (which set each strip's panel row) and the insert
// slots' pages, one per effect type.
struct SPage
{
    const char* name;
    SKind kind;
    int width, height;
};

// The Narrow panel of every kind but the key scaler's (which has no main knobs and keeps its
// Default panel), the envelope's Minimized one and the twelve insert pages.
std::vector<SPage> Pages()
{
    static std::deque<std::string> names;  // the pages keep pointers to them
    std::vector<SPage> pages;
    for (const SKind& k : kKinds)
        if (std::string(k.prefix) != "keyscaler")
        {
            names.push_back(std::string(k.prefix) + "NarrowTemplate");
            pages.push_back({names.back().c_str(), k, 288, StripHeight(k.strip)});
        }
    pages.push_back({"adsrEnvelopeMinimizedTemplate", {"adsrEnvelope", 3, kSources, 0}, 288, StripHeight(kSources)});
    const std::pair<const char*, const char*> inserts[] = {{"delay", "delayFXTemplate"},
                                                           {"tremolo", "tremoloTemplate"},
                                                           {"reverb", "reverbFXTemplate"},
                                                           {"compressor", "compressorFXTemplate"},
                                                           {"filterbank", "filterbankFXTemplate"},
                                                           {"distortion", "distortionFXTemplate"},
                                                           {"loFi", "loFiFXTemplate"},
                                                           {"eq", "eqFXTemplate"},
                                                           {"ensemble", "ensembleFXTemplate"},
                                                           {"phaser", "phaserFXTemplate"},
                                                           {"vocoder", "vocoderFXTemplate"},
                                                           {"chorus", "chorusFXTemplate"}};
    for (const auto& [prefix, name] : inserts)
        for (const SKind& k : kKinds)
            if (std::string(k.prefix) == prefix)
                pages.push_back({name, k, 236, 100});
    return pages;
}
const std::vector<SPage> kPages = Pages();

class DefaultSkinPagesTest : public DefaultSkinTemplatesTest
{
};

TEST_F(DefaultSkinPagesTest, EverySmallPanelBuildsWithEveryLookupFound)
{
    for (const SPage& page : kPages)
    {
        SCOPED_TRACE(page.name);
        CloseFrames();
        CChunkInstance* node = NodeOf(page.kind);
        ASSERT_NE(node, nullptr);
        for (const SSkinCase& s : kSkins)
            for (int percent : {100, 200})
            {
                SCOPED_TRACE(std::string(s.name) + " at " + std::to_string(percent) + " %");
                CSkin* skin = Load(s, percent);
                CViewTemplateImpl* t = skin->GetCurrentInterface()->FindTemplate(page.name);
                ASSERT_NE(t, nullptr);
                EXPECT_EQ(t->GetDataChunk(), node->GetParameterChunk()) << t->GetDataChunkName();
                EXPECT_EQ(t->GetWidthInt(), page.width * percent / 100);
                EXPECT_EQ(t->GetHeightInt(), page.height * percent / 100);
                ExpectCleanBuild(t, node, percent);
            }
    }
}

// An insert slot's page follows the slot's effect type through the insert multi view's table.
TEST_F(DefaultSkinPagesTest, TheInsertPagesFollowTheSlotsEffectTypes)
{
    std::string attributes;
    for (const SPage& page : kPages)
        if (page.height == 100)
            attributes += std::string(" ") + page.name + "=\"" + page.name + "\"";
    const std::string xml = "<CTemplate name=\"Pages\"><CFXMultiView left=\"0\" "
                            "top=\"0\" right=\"236\" "
                            "bottom=\"100\" id=\"pages\"" +
                            attributes + "/></CTemplate>";
    for (const SSkinCase& s : kSkins)
    {
        SCOPED_TRACE(s.name);
        CSkin* skin = Load(s, 100);
        CSkinLayout* layout = skin->GetCurrentInterface();
        tinyxml2::XMLDocument doc;
        ASSERT_EQ(doc.Parse(xml.c_str()), tinyxml2::XML_SUCCESS);
        CViewTemplateImpl pagesTemplate(layout, doc.FirstChildElement(), true);
        for (const SPage& page : kPages)
        {
            if (page.height != 100)
                continue;
            SCOPED_TRACE(page.name);
            CloseFrames();
            CChunkInstance* node = NodeOf(page.kind);
            ASSERT_NE(node, nullptr);
            CChunkInstance* rack = Layer()->GetEffectRack();
            SOffscreenFrame* f = NewFrame(236, 100);
            skintest::CAuditRecorder audit;
            CView* view = pagesTemplate.Instantiate(f->frame, nullptr, EditorOf(rack), rack, Preset(), false, nullptr);
            ASSERT_NE(view, nullptr);
            f->frame->addView(view);
            EXPECT_TRUE(audit.entries.empty()) << Join(audit.entries);
            auto* pages = dynamic_cast<CFXMultiView*>(view);
            ASSERT_NE(pages, nullptr);
            auto* shown = dynamic_cast<CViewContainer*>(pages->GetPage(0));
            ASSERT_NE(shown, nullptr);
            CViewTemplateImpl* t = layout->FindTemplate(page.name);
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(int(shown->getNbViews()), ChildElementCount(t->GetElement()));
            EXPECT_EQ(shown->getViewSize().getWidth(), 236);
        }
    }
}

// The twelve insert pages side by side: both skins at 100 %, the dark one (the factory default) also at 200 %.
TEST_F(DefaultSkinPagesTest, TheInsertPagesLookAsRecorded)
{
    const std::pair<int, int> shots[] = {{0, 100}, {1, 100}, {0, 200}};
    for (const auto& [skinIndex, percent] : shots)
    {
        const SSkinCase& s = kSkins[skinIndex];
        SCOPED_TRACE(std::string(s.name) + " at " + std::to_string(percent) + " %");
        CloseFrames();
        CSkin* skin = Load(s, percent);
        const int k = percent / 100;
        // Twelve effects at once: the layer's rack and the first bus's hold six each.
        CChunkInstance* racks[2] = {Layer()->GetEffectRack(), RootNode()->FindChild("gfx1")};
        ASSERT_NE(racks[1], nullptr);
        // Three columns of pages, 8 px apart.
        SOffscreenFrame* f = NewFrame((8 + 3 * 244) * k, (8 + 4 * 108) * k);
        if (SSkinColor* back = skin->FindColor("Background"))
            f->frame->setBackgroundColor(back->ToColor());
        int i = 0;
        for (const SPage& page : kPages)
        {
            if (page.height != 100)
                continue;
            CChunkInstance* node = EffectIn(racks[i / 6], page.kind.effect, i % 6);
            ASSERT_NE(node, nullptr);
            CViewTemplateImpl* t = skin->GetCurrentInterface()->FindTemplate(page.name);
            ASSERT_NE(t, nullptr);
            CView* v = t->Instantiate(f->frame, nullptr, EditorOf(node), node, Preset(), percent > 100, nullptr);
            ASSERT_NE(v, nullptr);
            const CCoord x = (8 + (i % 3) * 244) * k, y = (8 + (i / 3) * 108) * k;
            CRect r = v->getViewSize();
            r.offset(x, y);
            v->setViewSize(r);
            v->setMouseableArea(r);
            f->frame->addView(v);
            ++i;
        }
        f->platform->render(true);
        testsupport::ExpectMatchesGolden(f->platform->getBitmap(), VELMORA_TEST_DATA_DIR,
                                         std::string("skin_") + s.tag + "_insert_pages_" + std::to_string(percent));
    }
}
}  // namespace
