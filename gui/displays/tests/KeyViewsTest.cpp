// The key zone and key scaler displays built by the skin factory: zone shapes and drag limits,
// keys out of range, the played key; the scaler's curve, grid, snapping, breakpoints inserted and
// deleted, linking with Control, a damaged segment count; golden images at 100 % and 200 %.
#include "gui/displays/KeyViews.h"
#include "gui/displays/DisplayBuilders.h"
#include "gui/displays/tests/DisplayPanelFixture.h"

#include "engine/MidiEvents.h"
#include "gui/framework/CommandHistory.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/GlobalSettingIds.h"

#include <cmath>

using namespace displaystest;

namespace
{
const SPanelItem kKeyPanel[] = {
    {"CKeyboardZoneView", CRect(8, 8, 296, 88), R"(textStyle="Label")"},
    {"CKeyScalerView", CRect(8, 96, 296, 192), ""},
};

class KeyViewsTest : public DisplaysTest
{
protected:
    void SetUp() override
    {
        DisplaysTest::SetUp();
        RegisterDisplayBuilders();
        std::string templates;
        for (const SPanelItem& item : kKeyPanel)
            templates += Element(item.element, item.rect, item.extra);
        skin = std::make_unique<skintest::STestSkin>("keys", "Keys",
                                                     "<Interfaces>" + templates + "</Interfaces>" + kSections);
        loaded = std::make_unique<skintest::SLoadedSkin>(skin->folder, 100);
        scaler = Collection(Layer(), CT_MODULATION_SOURCES)->AddNewItem(CT_KEY_SCALER, -1, true, true);
        ASSERT_NE(scaler, nullptr);
    }
    void TearDown() override
    {
        loaded.reset();
        UnregisterDisplayBuilders();
        DisplaysTest::TearDown();
    }
    void CloseViews() override { Close(frame); }
    template <class View>
    View* Build(const char* element, CFrame* into = nullptr, bool hiRes = false)
    {
        CViewTemplateImpl* t = loaded->skin->GetCurrentInterface()->FindTemplate(element);
        EXPECT_NE(t, nullptr) << element;
        if (!t)
            return nullptr;
        CChunkInstance* node = std::string(element) == "CKeyScalerView" ? scaler : Layer();
        t->SetCurrentChunkInstance(node);
        CFrame* f = into ? into : frame.frame;
        CView* v = t->InstantiateElement(f, nullptr, fixture->editor.get(), node, Preset(), hiRes, t->GetElement());
        EXPECT_NE(v, nullptr) << element;
        if (!v)
            return nullptr;
        f->addView(v);
        return dynamic_cast<View*>(v);
    }
    int HistoryCount() const
    {
        CCommandHistory* h = fixture->editor->GetHistory();
        return h ? h->GetCount() : 0;
    }
    // A press, a move by (dx, dy) and a release on a point, as the mouse does it.
    void Drag(CBaseDisplay* view, int point, float dx, float dy, int modifiers = 0)
    {
        CPoint inside(view->getViewSize().left + 2, view->getViewSize().top + 2);
        view->onMouseEntered(inside, CButtonState());
        view->UpdateGraph(0);
        CPoint at = view->OffscreenToView(view->GetPointRect(point).getCenter());
        view->onMouseMoved(at, CButtonState());
        ASSERT_EQ(view->GetHoveredPoint(), point);
        view->onMouseDown(at, Left(modifiers));
        CPoint to(at.x + dx, at.y + dy);
        view->onMouseMoved(to, Left(modifiers));
        view->onMouseUp(to, Left(modifiers));
        view->onMouseExited(to, CButtonState());
        Reload(view);
    }
    // The layer keeps a zone key as 0..1 in 128 steps; the engine reads the step.
    void SetKey(const char* key, float note) { Set(Layer(), key, note / 127.0f); }
    int KeyValue(const char* key) { return Layer()->FindParameter(key)->GetIntValue(); }
    float Value(CChunkInstance* node, const char* key) const { return node->FindParameter(key)->GetScaledValue(); }
    static std::string SegmentKey(int k, char field) { return std::to_string(k + 1) + field; }
    // A scaler chain of lengths, start and end levels and shapes.
    void SetChain(const std::vector<std::array<float, 4>>& chain)
    {
        Set(scaler, "ns", float(chain.size() - 1) / 127.0f);
        for (size_t k = 0; k < chain.size(); ++k)
        {
            Set(scaler, SegmentKey(int(k), 'l').c_str(), chain[k][0]);
            Set(scaler, SegmentKey(int(k), 'i').c_str(), chain[k][1]);
            Set(scaler, SegmentKey(int(k), 'f').c_str(), chain[k][2]);
            Set(scaler, SegmentKey(int(k), 's').c_str(), chain[k][3]);
        }
    }

    std::unique_ptr<skintest::STestSkin> skin;
    std::unique_ptr<skintest::SLoadedSkin> loaded;
    CChunkInstance* scaler = nullptr;
    SOffscreenFrame frame {CRect(0, 0, 400, 200)};
};
}  // namespace

TEST_F(KeyViewsTest, EachElementBuildsItsClassBoundToItsKeys)
{
    auto* zone = Build<CKeyboardZoneView>("CKeyboardZoneView");
    auto* keys = Build<CKeyScalerView>("CKeyScalerView");
    ASSERT_NE(zone, nullptr);
    ASSERT_NE(keys, nullptr);
    const char* zoneKeys[] = {"kzls", "kzle", "kzlo", "kzhs", "kzhe", "kzho"};
    ASSERT_EQ(zone->GetParameterCount(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_STREQ(zone->GetParameterAt(i) ? zone->GetParameterAt(i)->GetId() : "", zoneKeys[i]) << i;
    std::vector<std::string> expected = {"bp", "it", "xq", "yq", "sg", "ns"};
    for (int k = 0; k < 32; ++k)
        for (char f : {'l', 'i', 'f', 's'})
            expected.push_back(SegmentKey(k, f));
    ASSERT_EQ(keys->GetParameterCount(), 134);
    for (int i = 0; i < 134; ++i)
        EXPECT_EQ(keys->GetParameterAt(i) ? std::string(keys->GetParameterAt(i)->GetId()) : "", expected[size_t(i)]) << i;
    EXPECT_EQ(keys->GetSourceNumber(), dynamic_cast<CModulationSourceChunkInstance*>(scaler)->GetSourceIndex());
    for (CBaseDisplay* v : {static_cast<CBaseDisplay*>(zone), static_cast<CBaseDisplay*>(keys)})
    {
        EXPECT_TRUE(v->isTypeOf("CBaseDisplay"));
        EXPECT_FALSE(v->isTypeOf("CAntialiasedControl"));
        CView* copy = v->newCopy();
        ASSERT_NE(copy, nullptr);
        copy->forget();
    }
}

TEST_F(KeyViewsTest, KeyZoneGainsFadesAndKeysOutOfRange)
{
    float g[128];
    // The whole keyboard at full level.
    ComputeKeyZoneGains(0, 0, 0.5f, 127, 127, 0.5f, g);
    for (int k = 0; k < 128; ++k)
        ASSERT_EQ(g[k], 1.0f) << k;
    // A plateau from 36 to 84 with vertical edges.
    ComputeKeyZoneGains(36, 36, 0.5f, 84, 84, 0.5f, g);
    for (int k = 0; k < 128; ++k)
        ASSERT_EQ(g[k], k >= 36 && k <= 84 ? 1.0f : 0.0f) << k;
    // Straight fades (the middle shape) reach half way at their middles.
    ComputeKeyZoneGains(20, 40, 0.5f, 80, 100, 0.5f, g);
    EXPECT_NEAR(g[30], 0.5f, 0.01f);
    EXPECT_NEAR(g[90], 0.5f, 0.01f);
    EXPECT_EQ(g[19], 0.0f);
    EXPECT_EQ(g[101], 0.0f);
    // Keys a preset or an automation put outside the keyboard read as its ends.
    float wild[128], clamped[128];
    const struct
    {
        float s, e, hs, he;
    } cases[] = {{-40, -3, 500, 1e9f}, {NAN, 200, -1, 130}, {127.9f, 128, 128, 255}};
    for (const auto& c : cases)
    {
        ComputeKeyZoneGains(c.s, c.e, 0.3f, c.hs, c.he, 0.7f, wild);
        auto key = [](float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 127.0f) : 0.0f; };
        ComputeKeyZoneGains(key(c.s), key(c.e), 0.3f, key(c.hs), key(c.he), 0.7f, clamped);
        for (int k = 0; k < 128; ++k)
            ASSERT_EQ(wild[k], clamped[k]) << c.s << " " << k;
    }
}

TEST_F(KeyViewsTest, KeyZoneHandlesAndDragLimits)
{
    auto* zone = Build<CKeyboardZoneView>("CKeyboardZoneView");
    ASSERT_NE(zone, nullptr);
    CChunkInstance* layer = Layer();
    for (auto [key, value] : {std::pair {"kzls", 0.0f}, {"kzle", 0.0f}, {"kzhs", 127.0f}, {"kzhe", 127.0f}})
        SetKey(key, value);
    Reload(zone);
    zone->UpdateGraph(0);
    ASSERT_EQ(zone->GetPointCount(), 6);
    // Empty fades put their handles half way up.
    const float mid = (float(zone->GetTextRect().top) - 1.0f + std::trunc(float(zone->GetGraphRect().top))) / 2.0f;
    EXPECT_NEAR(zone->GetPointRect(1).getCenter().y, mid, 0.01);
    EXPECT_NEAR(zone->GetPointRect(4).getCenter().y, mid, 0.01);
    // A zone 30..50..70..90: the low end stops at the high start, the high start at the low end.
    for (auto [key, value] : {std::pair {"kzls", 30.0f}, {"kzle", 50.0f}, {"kzhs", 70.0f}, {"kzhe", 90.0f}})
        SetKey(key, value);
    Reload(zone);
    const int history = HistoryCount();
    Drag(zone, 2, 250.0f, 0.0f);
    EXPECT_EQ(KeyValue("kzle"), 70);
    EXPECT_EQ(HistoryCount(), history + 1);
    SetKey("kzle", 50.0f);
    Reload(zone);
    Drag(zone, 3, -250.0f, 0.0f);
    EXPECT_EQ(KeyValue("kzhs"), 50);
    // The fade handles move their shapes vertically, in opposite senses.
    const float lo = Value(layer, "kzlo"), ho = Value(layer, "kzho");
    SetKey("kzhs", 70.0f);
    Reload(zone);
    Drag(zone, 1, 0.0f, -10.0f);
    Drag(zone, 4, 0.0f, -10.0f);
    EXPECT_LT(Value(layer, "kzlo"), lo);
    EXPECT_GT(Value(layer, "kzho"), ho);
}

TEST_F(KeyViewsTest, TheMarkerStandsAtThePlayedKeyWhileAVoiceSounds)
{
    ASSERT_NE(engine, nullptr);
    const int saved = engine->GetGlobalSetting(kSettingAnimations);
    auto* zone = Build<CKeyboardZoneView>("CKeyboardZoneView");
    auto* keys = Build<CKeyScalerView>("CKeyScalerView");
    ASSERT_NE(zone, nullptr);
    CMidiSynthPlugin& synth = *fixture->synth;
    synth.SetBlockSize(64, 32);
    synth.StartPlayback(false, false, true);
    std::vector<float> l(64), r(64);
    auto tick = [&] {
        Preset()->GetMasterChunkInstance()->LockTree();
        zone->UpdateOnIdle();
        keys->UpdateOnIdle();
        Preset()->GetMasterChunkInstance()->UnlockTree();
    };
    engine->SetGlobalSetting(kSettingAnimations, 2);
    tick();
    EXPECT_EQ(zone->GetPlayedColumn(), -1);
    EXPECT_EQ(keys->GetInputColumn(), -1);
    SMidiEvent on = MakeMidiEvent(0x90, 96, 100);
    synth.ProcessBlock(&on, 1, nullptr, nullptr, l.data(), r.data(), 64);
    for (int b = 0; b < 4; ++b)
        synth.ProcessBlock(nullptr, 0, nullptr, nullptr, l.data(), r.data(), 64);
    tick();
    const int width = int(zone->GetGraphRect().getWidth());
    EXPECT_EQ(zone->GetPlayedColumn(), int(96.0f * float(width) / 127.0f));
    // The scaler's generator of the voice shows its input's column.
    EXPECT_GE(keys->GetInputColumn(), 0);
    frame.platform->render(true);
    engine->SetGlobalSetting(kSettingAnimations, 0);
    tick();
    EXPECT_EQ(zone->GetPlayedColumn(), -1);
    EXPECT_EQ(keys->GetInputColumn(), -1);
    engine->SetGlobalSetting(kSettingAnimations, saved);
}

TEST_F(KeyViewsTest, TheScalerCurveFollowsItsSegmentsAndADamagedCountStaysInItsRecords)
{
    auto* keys = Build<CKeyScalerView>("CKeyScalerView");
    ASSERT_NE(keys, nullptr);
    // One segment over half the range, rising straight; the rest repeats its last value.
    SetChain({{0.5f, 0.0f, 1.0f, 0.5f}});
    Reload(keys);
    keys->UpdateGraph(0);
    const int W = keys->GetGraphWidth();
    ASSERT_GT(W, 0);
    const float* curve = keys->GetCurveValues();
    EXPECT_NEAR(curve[W / 4], 0.5f, 0.02f);
    EXPECT_NEAR(curve[W - 1], curve[W / 2 + 2], 1e-6f);
    EXPECT_EQ(keys->GetPointCount(), 3);
    // Bipolar: levels 0..1 drawn from -1 to 1.
    Set(scaler, "bp", 1.0f);
    Reload(keys);
    keys->UpdateGraph(0);
    EXPECT_NEAR(curve[0], -1.0f, 1e-5f);
    EXPECT_NEAR(curve[W / 4], 0.0f, 0.04f);
    Set(scaler, "bp", 0.0f);
    // Counts past the records, from a damaged preset or an automation, read the 32 records only.
    for (float ns : {31.0f, 200.0f, 1e9f, -7.0f, NAN})
    {
        auto* p = scaler->FindParameter("ns");
        p->SetValue(ns, false, true);
        keys->SelectParameter(5);
        keys->setValue(ns);
        keys->UpdateGraph(0);
        EXPECT_LE(keys->GetSegmentCount(), 32);
        EXPECT_GE(keys->GetSegmentCount(), 1);
        EXPECT_LE(keys->GetPointCount(), 96);
        frame.platform->render(true);
    }
}

TEST_F(KeyViewsTest, BreakpointsAreInsertedDeletedSnappedAndLinked)
{
    auto* keys = Build<CKeyScalerView>("CKeyScalerView");
    ASSERT_NE(keys, nullptr);
    SetChain({{0.4f, 0.0f, 0.5f, 0.5f}, {0.6f, 0.5f, 1.0f, 0.5f}});
    Reload(keys);
    keys->UpdateGraph(0);
    // A double-click in the middle of the first segment splits it in two halves.
    const CRect& start = keys->GetPointRect(0);
    const CRect& end = keys->GetPointRect(2);
    CPoint middle = keys->OffscreenToView(CPoint((start.getCenter().x + end.getCenter().x) / 2, keys->GetGraphRect().top + 20));
    keys->onMouseEntered(middle, CButtonState());
    keys->onMouseMoved(middle, CButtonState());
    const int history = HistoryCount();
    keys->onMouseDown(middle, CButtonState(kLButton | kDoubleClick));
    keys->onMouseUp(middle, Left());
    Reload(keys);
    EXPECT_EQ(scaler->FindParameter("ns")->GetIntValue(), 2);
    EXPECT_NEAR(Value(scaler, "1l"), 0.2f, 0.01f);
    EXPECT_NEAR(Value(scaler, "2l"), 0.2f, 0.01f);
    EXPECT_EQ(Value(scaler, "1s"), 0.5f);
    EXPECT_NEAR(Value(scaler, "3l"), 0.6f, 1e-4f);
    EXPECT_EQ(HistoryCount(), history + 1);
    // The first start and the last end are not deleted; the new breakpoint is.
    keys->UpdateGraph(0);
    for (int point : {0, 8})
        EXPECT_FALSE(keys->DeletePoint(point, CPoint())) << point;
    EXPECT_TRUE(keys->DeletePoint(2, CPoint()));
    Reload(keys);
    EXPECT_EQ(scaler->FindParameter("ns")->GetIntValue(), 1);
    EXPECT_NEAR(Value(scaler, "1l"), 0.4f, 0.01f);
    EXPECT_NEAR(Value(scaler, "2l"), 0.6f, 1e-4f);
    // With 32 segments a double-click inserts nothing.
    std::vector<std::array<float, 4>> full(32, {1.0f / 32.0f, 0.0f, 1.0f, 0.5f});
    SetChain(full);
    Reload(keys);
    keys->UpdateGraph(0);
    EXPECT_FALSE(keys->InsertPoint(0, keys->GetPointRect(1).getCenter()));
    EXPECT_EQ(scaler->FindParameter("ns")->GetIntValue(), 31);

    // Quarters: with "xq" 3 a boundary dragged near a quarter lands on it.
    SetChain({{0.5f, 0.0f, 0.5f, 0.5f}, {0.5f, 0.5f, 1.0f, 0.5f}});
    Set(scaler, "xq", 3.0f / 127.0f);
    Reload(keys);
    const float W = float(keys->GetGraphRect().getWidth());
    Drag(keys, 2, std::round(0.27f * W), 0.0f);
    EXPECT_FLOAT_EQ(Value(scaler, "1l"), 0.75f);
    EXPECT_NEAR(Value(scaler, "2l"), 0.25f, 1e-4f);
    // Half way between quarters it follows the mouse.
    Drag(keys, 2, -std::round(0.125f * W), 0.0f);
    EXPECT_GT(Value(scaler, "1l"), 0.6f);
    EXPECT_LT(Value(scaler, "1l"), 0.7f);
    // The first point moves only its level; Control turns linking on and moves the last end too.
    const float firstLength = Value(scaler, "1l");
    Set(scaler, "sg", 0.0f);
    Reload(keys);
    Drag(keys, 0, 30.0f, -20.0f, kControl);
    EXPECT_EQ(Value(scaler, "sg"), 1.0f);
    EXPECT_EQ(Value(scaler, "1l"), firstLength);
    EXPECT_GT(Value(scaler, "1i"), 0.0f);
    EXPECT_EQ(Value(scaler, "2f"), Value(scaler, "1i"));
}

TEST_F(KeyViewsTest, GoldenKeyPanel)
{
    CChunkInstance* layer = Layer();
    for (auto [key, value] : {std::pair {"kzls", 24.0f}, {"kzle", 48.0f}, {"kzhs", 84.0f}, {"kzhe", 108.0f}})
        SetKey(key, value);
    Set(layer, "kzlo", 0.3f);
    Set(layer, "kzho", 0.7f);
    SetChain({{0.3f, 0.1f, 0.7f, 0.2f}, {0.3f, 0.7f, 0.4f, 0.8f}, {0.4f, 0.4f, 0.95f, 0.5f}});
    Set(scaler, "xq", 3.0f / 127.0f);
    Set(scaler, "yq", 1.0f / 127.0f);
    for (double scale : {1.0, 2.0})
    {
        SOffscreenFrame f(CRect(0, 0, 304, 200), scale);
        f.frame->setBackgroundColor(drawtest::kBackground);
        for (const SPanelItem& item : kKeyPanel)
            Build<CView>(item.element, f.frame, scale > 1);
        f.platform->render(true);
        drawtest::ExpectMatchesGolden(f.platform->getBitmap(), scale > 1 ? "key_displays@2x" : "key_displays");
    }
}
