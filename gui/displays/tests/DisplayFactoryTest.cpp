// The displays built by the skin factory from a test skin's module panels: each element's builder,
// the parameter each view index binds, golden images at 100 % and 200 % and one panel in a real
// X11 window.
#include "gui/displays/CurveView.h"
#include "gui/displays/DisplayBuilders.h"
#include "gui/displays/EnvelopeViews.h"
#include "gui/displays/ResponseViews.h"
#include "gui/displays/tests/DisplaysTestSupport.h"
#include "gui/skins/tests/SkinTestSupport.h"

#include "foundation/Platform.h"
#include "gui/framework/BaseViewContainer.h"
#include "presettree/ModulationSource.h"
#include "testsupport/VirtualX11Server.h"

#include <map>

using namespace displaystest;

namespace
{
const char* const kSections = R"(
<NamedColors><Color name="Panel" color="212939FF"/><Color name="Raised" color="2C364AFF"/>
  <Color name="Accent" color="52B6E6FF"/><Color name="Fill" color="52B6E696"/><Color name="ModulatorColor" color="F2A440FF"/>
  <Color name="Text" color="D6DEEBFF"/><Color name="Outline" color="46546EFF"/><Color name="Grid" color="788CAAFF"/>
  <Color name="Highlight" color="96D6FFFF"/></NamedColors>
<MacroVariables><Macro name="LineWidth" value="1"/><Macro name="GraphLineWidth" value="1.5"/>
  <Macro name="RoundRectRadius" value="4"/><Macro name="PointRectSize" value="3"/>
  <Macro name="GraphTextHeight" value="12"/></MacroVariables>
<Styles><Style name="Label" foreColor="Text" fontFamily="DejaVu Sans" fontSize="11"/>
  <Style name="Axis" foreColor="Text" fontFamily="DejaVu Sans" fontSize="10" textAlign="Right"/></Styles>)";

const char* const kColours =
    R"(lineColor="Accent" lineColor2="Fill" backColor="Panel" frameColor="Outline" gridColor="Grid" axisColor="Text" )"
    R"(pointBackColor="Raised" pointFrameColor="Highlight" segmentColor="Grid" octaveSeparatorColor="Grid" )";

std::string Element(const std::string& name, const CRect& r, const std::string& extra = "")
{
    char rect[96];
    std::snprintf(rect, sizeof(rect), R"(left="%d" top="%d" right="%d" bottom="%d" )", int(r.left), int(r.top),
                  int(r.right), int(r.bottom));
    return "<CTemplate name=\"" + name + "\"><" + name + " " + rect + kColours + extra + "/></CTemplate>";
}

CChunkInstance* FindType(CChunkInstance* node, int type)
{
    if (!node)
        return nullptr;
    if (node->GetChunkType() == type)
        return node;
    if (auto* c = dynamic_cast<CContainerChunkInstance*>(node))
        for (int i = 0; i < c->GetChildCount(); ++i)
            if (CChunkInstance* found = FindType(c->GetChild(i), type))
                return found;
    return nullptr;
}

struct SPanelItem
{
    const char* element;
    CRect rect;
    const char* extra;
};
// The panel of the golden images: a 4-pixel grid, 8 pixels between the views.
const SPanelItem kPanel[] = {
    {"CFilterSpectrumView", CRect(8, 8, 296, 108), R"(axisTextStyle="Axis" yAxisWidth="24" ySpacing="12")"},
    {"CEQ4View", CRect(304, 8, 592, 108), R"(axisTextStyle="Axis" yAxisWidth="24")"},
    {"CChorusSpectrumView", CRect(8, 116, 296, 196), ""},
    {"CPhaserSpectrumView", CRect(304, 116, 592, 196), ""},
    {"CADSREnvelopeView", CRect(8, 204, 296, 300), R"(textStyle="Label")"},
    {"CDAREnvelopeView", CRect(304, 204, 448, 300), R"(textStyle="Label")"},
    {"CGrainEnvelopeView", CRect(456, 204, 592, 252), ""},
    {"CCurveView", CRect(456, 260, 520, 300), R"(controlId="as")"},
    {"CEQ2View", CRect(528, 260, 592, 300), ""},
};

class DisplayFactoryTest : public DisplaysTest
{
protected:
    void SetUp() override
    {
        DisplaysTest::SetUp();
        RegisterDisplayBuilders();
        std::string templates;
        for (const SPanelItem& item : kPanel)
            templates += Element(item.element, item.rect, item.extra);
        skin = std::make_unique<skintest::STestSkin>("displays", "Displays",
                                                     "<Interfaces>" + templates + "</Interfaces>" + kSections);
        loaded = std::make_unique<skintest::SLoadedSkin>(skin->folder, 100);
        nodes["CFilterSpectrumView"] = AddModule(CT_DIGITAL_FILTER);
        nodes["CEQ4View"] = AddEffect(5);
        CChunkInstance* eq4 = nodes["CEQ4View"];
        Set(eq4, "1g", 0.75f);
        Set(eq4, "2g", 0.3f);
        Set(eq4, "3g", 0.8f);
        Set(eq4, "0t", 1.0f);
        Set(nodes["CFilterSpectrumView"], "re", 0.6f);
        Set(nodes["CFilterSpectrumView"], "cf", 0.55f);
        lfo = Collection(Layer(), CT_MODULATION_SOURCES)->AddNewItem(CT_LFO, -1, true, true);
        nodes["CDAREnvelopeView"] = lfo;
        Set(lfo, "dt", 0.2f);
        Set(lfo, "at", 0.4f);
        Set(lfo, "rt", 0.5f);
        nodes["CADSREnvelopeView"] = FindType(Layer(), CT_ADSR_ENVELOPE);
        nodes["CCurveView"] = nodes["CADSREnvelopeView"];
        nodes["CGrainEnvelopeView"] = AddModule(CT_GRANULAR_OSCILLATOR);
        // Effects share the rack's first slot: these two go to their own layers' racks below.
        nodes["CEQ2View"] = nullptr;
        nodes["CChorusSpectrumView"] = nullptr;
        nodes["CPhaserSpectrumView"] = nullptr;
    }
    void TearDown() override
    {
        loaded.reset();
        UnregisterDisplayBuilders();
        DisplaysTest::TearDown();
    }
    CChunkInstance* EffectInSlot(int slot, int kind) { return AddEffect(kind, slot); }
    CView* Build(const char* element, CFrame* frame, CChunkInstance* node, bool hiRes)
    {
        CViewTemplateImpl* t = loaded->skin->GetCurrentInterface()->FindTemplate(element);
        EXPECT_NE(t, nullptr) << element;
        if (!t)
            return nullptr;
        t->SetCurrentChunkInstance(node);
        return t->InstantiateElement(frame, nullptr, fixture->editor.get(), node, Preset(), hiRes, t->GetElement());
    }
    // Every panel view in a frame; the views keep the frame's references.
    std::vector<CView*> BuildPanel(CFrame* frame, bool hiRes)
    {
        nodes["CEQ2View"] = EffectInSlot(1, 7);
        nodes["CChorusSpectrumView"] = EffectInSlot(2, 8);
        nodes["CPhaserSpectrumView"] = EffectInSlot(3, 4);
        Set(nodes["CChorusSpectrumView"], "am", 0.8f);
        Set(nodes["CPhaserSpectrumView"], "am", 0.8f);
        Set(nodes["CPhaserSpectrumView"], "fb", 0.2f);
        std::vector<CView*> views;
        for (const SPanelItem& item : kPanel)
        {
            CView* v = Build(item.element, frame, nodes[item.element], hiRes);
            EXPECT_NE(v, nullptr) << item.element;
            if (!v)
                continue;
            frame->addView(v);
            views.push_back(v);
        }
        return views;
    }
    SharedPointer<CBitmap> RenderPanel(double scale)
    {
        SOffscreenFrame f(CRect(0, 0, 600, 308), scale);
        f.frame->setBackgroundColor(drawtest::kBackground);
        const std::vector<CView*> views = BuildPanel(f.frame, scale > 1);
        // The pointer over the envelope shows its points.
        for (CView* v : views)
            if (auto* adsr = dynamic_cast<CADSREnvelopeView*>(v))
            {
                adsr->UpdateGraph(0);
                f.platform->mouseMove(adsr->OffscreenToView(adsr->GetPointRect(4).getCenter()));
            }
        f.platform->render(true);
        return SharedPointer<CBitmap>(f.platform->getBitmap());
    }

    std::unique_ptr<skintest::STestSkin> skin;
    std::unique_ptr<skintest::SLoadedSkin> loaded;
    std::map<std::string, CChunkInstance*> nodes;
    CChunkInstance* lfo = nullptr;
};
}  // namespace

TEST_F(DisplayFactoryTest, EachElementBuildsItsClassBoundToTheKeysOfItsIndexes)
{
    SOffscreenFrame f(CRect(0, 0, 600, 308));
    const std::vector<CView*> views = BuildPanel(f.frame, false);
    ASSERT_EQ(views.size(), std::size(kPanel));
    // The key each view index binds: a reorder of a table shows here, not in a user's preset.
    const std::map<std::string, std::vector<std::string>> keys = {
        {"CFilterSpectrumView", {"cf", "c2", "re", "gn", "ft", "fs", "t1", "fp", "fm", "", "", "t2", "bo", "", "", "", ""}},
        {"CEQ4View", {"1f", "1g", "4f", "4g", "2f", "2g", "2r", "3f", "3g", "3r", "0t", "0s", "0f", "5t", "5s", "5f"}},
        {"CEQ2View", {"lc", "lg", "lt", "lp", "hg", "ht"}},
        {"CChorusSpectrumView", {"dl", "fb", "am"}},
        {"CPhaserSpectrumView", {"cf", "sp", "fb", "am", "ns"}},
        {"CADSREnvelopeView",
         {"il", "at", "al", "as", "dt", "sl", "ds", "rt", "fl", "rs", "sb", "bp", "et", "ri", "st", "bd", "lg"}},
        {"CDAREnvelopeView", {"dt", "at", "as", "rt", "rs", "fl"}},
        {"CGrainEnvelopeView", {"at", "as", "rt", "rs"}},
        {"CCurveView", {"as"}},
    };
    for (size_t i = 0; i < views.size(); ++i)
    {
        const SPanelItem& item = kPanel[i];
        EXPECT_TRUE(views[i]->isTypeOf(item.element)) << item.element;
        EXPECT_TRUE(views[i]->isTypeOf("CBaseControl")) << item.element;
        EXPECT_FALSE(views[i]->isTypeOf("CAntialiasedControl")) << item.element;
        EXPECT_EQ(views[i]->getViewSize(), item.rect) << item.element;
        auto* control = dynamic_cast<CBaseControl*>(views[i]);
        ASSERT_NE(control, nullptr);
        EXPECT_TRUE(control->IsInitialised()) << item.element;
        const std::vector<std::string>& expected = keys.at(item.element);
        ASSERT_EQ(control->GetParameterCount(), int(expected.size())) << item.element;
        for (int k = 0; k < control->GetParameterCount(); ++k)
        {
            CParameter* p = control->GetParameterAt(k);
            EXPECT_EQ(p ? std::string(p->GetId()) : std::string(), expected[size_t(k)]) << item.element << " " << k;
        }
    }
    // The noise LFO's envelope sits five places later.
    CChunkInstance* noise = Collection(Layer(), CT_MODULATION_SOURCES)->AddNewItem(CT_NOISE_LFO, -1, true, true);
    ASSERT_NE(noise, nullptr);
    CView* dar = Build("CDAREnvelopeView", f.frame, noise, false);
    ASSERT_NE(dar, nullptr);
    f.frame->addView(dar);
    auto* control = dynamic_cast<CBaseControl*>(dar);
    const char* darKeys[] = {"dt", "at", "as", "rt", "rs", "fl"};
    for (int k = 0; k < 6; ++k)
        EXPECT_STREQ(control->GetParameterAt(k) ? control->GetParameterAt(k)->GetId() : "", darKeys[k]) << k;
    EXPECT_EQ(dynamic_cast<CDAREnvelopeView*>(dar)->GetSourceNumber(),
              dynamic_cast<CModulationSourceChunkInstance*>(noise)->GetSourceIndex());
    f.platform->render(true);
}

TEST_F(DisplayFactoryTest, GoldenModulePanel)
{
    drawtest::ExpectMatchesGolden(RenderPanel(1.0).get(), "module_displays");
    drawtest::ExpectMatchesGolden(RenderPanel(2.0).get(), "module_displays@2x");
}

TEST_F(DisplayFactoryTest, APanelOfDisplaysDrawsInARealWindow)
{
    if (!IsProgramOnPath("Xvfb"))
        GTEST_SKIP() << "Xvfb is not installed";
    std::unique_ptr<testsupport::CVirtualX11Server> server;
    CFrame* frame = nullptr;
    for (int attempt = 0; attempt < 4 && !frame; ++attempt)
    {
        server = std::make_unique<testsupport::CVirtualX11Server>();
        if (!server->start())
            continue;
        for (int i = 0; i < 50 && !frame; ++i)
        {
            auto* f = new CFrame(CRect(0, 0, 600, 308), nullptr);
            f->setBackgroundColor(drawtest::kBackground);
            if (f->open(nullptr, PlatformType::kDefaultNative))
                frame = f;
            else
            {
                f->forget();
                ::usleep(20000);
            }
        }
    }
    ASSERT_NE(nullptr, frame);
    BuildPanel(frame, false);
    // The filter's background panel shows inside its frame line.
    EXPECT_TRUE(testsupport::RunUntil([&] {
        CColor c;
        return X11FramePixel(frame->getPlatformFrame(), 20, 14, c) && c == drawtest::kPanel;
    }));
    frame->close();
}
