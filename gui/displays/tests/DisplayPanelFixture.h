// A test skin's panel of every module display, built through the skin factory on nodes of the
// first layer of a synth instance: the factory, golden and live-display tests share it.
#pragma once
#include "gui/displays/CurveView.h"
#include "gui/displays/DisplayBuilders.h"
#include "gui/displays/EnvelopeViews.h"
#include "gui/displays/ResponseViews.h"
#include "gui/displays/tests/DisplaysTestSupport.h"
#include "gui/skins/tests/SkinTestSupport.h"

#include "presettree/ModulationSource.h"

#include <map>

namespace displaystest
{
// Supplies a small skin in which every display element has a template of its own, and a fixture
// that turns those templates into live views. Element writes the template text from kPanel, SetUp
// loads it and prepares the nodes, and Build instantiates one template on one node. BuildPanel
// does so for the whole panel, and RenderPanel draws the result into a bitmap. The element name
// ties it all together: it names the template, the view to create and the entry in the nodes map.
// SetUp must have run before anything is built.
inline const char* const kSections = R"(
<NamedColors><Color name="Panel" color="212939FF"/><Color name="Raised" color="2C364AFF"/>
  <Color name="Accent" color="52B6E6FF"/><Color name="Fill" color="52B6E696"/><Color name="ModulatorColor" color="F2A440FF"/>
  <Color name="Text" color="D6DEEBFF"/><Color name="Outline" color="46546EFF"/><Color name="Grid" color="788CAAFF"/>
  <Color name="Highlight" color="96D6FFFF"/></NamedColors>
<MacroVariables><Macro name="LineWidth" value="1"/><Macro name="GraphLineWidth" value="1.5"/>
  <Macro name="RoundRectRadius" value="4"/><Macro name="PointRectSize" value="3"/>
  <Macro name="GraphTextHeight" value="12"/></MacroVariables>
<Styles><Style name="Label" foreColor="Text" fontFamily="DejaVu Sans" fontSize="11"/>
  <Style name="Axis" foreColor="Text" fontFamily="DejaVu Sans" fontSize="10" textAlign="Right"/></Styles>)";

// The colours refer to names defined in kSections. The trailing space matters, because Element
// appends further attributes directly after this text.
inline const char* const kColours =
    R"(lineColor="Accent" lineColor2="Fill" backColor="Panel" frameColor="Outline" gridColor="Grid" axisColor="Text" )"
    R"(pointBackColor="Raised" pointFrameColor="Highlight" segmentColor="Grid" octaveSeparatorColor="Grid" )";

// The template takes the same name as the element inside it, which lets Build find it by element
// name.
inline std::string Element(const std::string& name, const CRect& r, const std::string& extra = "")
{
    // The fixed text takes 34 characters and a 32-bit integer at most 11, so four of them need 78
    // with the terminator left out, well within 96.
    char rect[96];
    std::snprintf(rect, sizeof(rect), R"(left="%d" top="%d" right="%d" bottom="%d" )", int(r.left), int(r.top),
                  int(r.right), int(r.bottom));
    return "<CTemplate name=\"" + name + "\"><" + name + " " + rect + kColours + extra + "/></CTemplate>";
}

// Searches depth first and tests the node before its children, so the first match in tree order
// wins. A null node or a tree without the type gives null.
inline CChunkInstance* FindType(CChunkInstance* node, int type)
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

// The rectangle is written into the skin and also serves as the expected view size in the tests;
// extra holds attributes that this element needs beyond the shared ones.
struct SPanelItem
{
    const char* element;
    CRect rect;
    const char* extra;
};
// The panel of the golden images: a 4-pixel grid, 8 pixels between the views.
inline const SPanelItem kPanel[] = {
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

class DisplayPanelTest : public DisplaysTest
{
protected:
    // The builders are registered and the skin loaded before any view is asked for. The parameter
    // values set here show in the golden images, so changing one means new images.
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
        // The curve view shares the envelope's node; its controlId in kPanel picks out the "as"
        // parameter.
        nodes["CCurveView"] = nodes["CADSREnvelopeView"];
        nodes["CGrainEnvelopeView"] = AddModule(CT_GRANULAR_OSCILLATOR);
        // Effects share the rack's first slot: these two go to their own layers' racks below.
        nodes["CEQ2View"] = nullptr;
        // These entries stay null until BuildPanel fills slots 1 to 3 of the layer's rack; slot 0
        // already holds the effect for CEQ4View.
        nodes["CChorusSpectrumView"] = nullptr;
        nodes["CPhaserSpectrumView"] = nullptr;
    }
    // The loaded skin goes before the builders are unregistered, and the synth goes last. Frames
    // made by a test must be gone by then, as this fixture closes none.
    void TearDown() override
    {
        loaded.reset();
        UnregisterDisplayBuilders();
        DisplaysTest::TearDown();
    }
    // Takes the slot first and the kind second, the reverse of AddEffect.
    CChunkInstance* EffectInSlot(int slot, int kind) { return AddEffect(kind, slot); }
    // Points the template at the node before instantiating it, and returns the view without adding
    // it to the frame. A missing template fails the test and gives null.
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
        // Every call sets the slots again and stores the nodes they now hold, so the map cannot
        // keep a node from an earlier call that has been replaced.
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
            // A failed view is skipped, so the result can be shorter than kPanel.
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
                // The point rectangles depend on the graph, so it is brought up to date before
                // point 4 is read. That rectangle is in offscreen coordinates and has to be
                // converted for the mouse.
                adsr->UpdateGraph(0);
                f.platform->mouseMove(adsr->OffscreenToView(adsr->GetPointRect(4).getCenter()));
            }
        f.platform->render(true);
        // The shared pointer takes its own reference, so the bitmap outlives the frame that is
        // destroyed on return.
        return SharedPointer<CBitmap>(f.platform->getBitmap());
    }

    std::unique_ptr<skintest::STestSkin> skin;
    std::unique_ptr<skintest::SLoadedSkin> loaded;
    std::map<std::string, CChunkInstance*> nodes;
    CChunkInstance* lfo = nullptr;
};
}  // namespace displaystest
