// The module displays' tests: a synth instance with its tree and root editor, module and effect
// nodes added to its first layer, a small palette, and mouse events as the frame sends them.
#pragma once
#include "gui/displays/FrequencyDisplay.h"
#include "dsp/DspTables.h"
#include "engine/MidiSynthEngine.h"
#include "engine/tests/EngineTestSupport.h"
#include "gui/framework/tests/DrawTestSupport.h"
#include "gui/framework/tests/FrameworkTestSupport.h"
#include "modules/effects/EffectRackChunkInstance.h"
#include "presettree/ChunkTypes.h"
#include "presettree/ContainerChunkInstance.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterKinds.h"
#include "waves/WaveTableManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace displaystest
{
using namespace VSTGUI;
using framework_test::SOffscreenFrame;
using framework_test::SSynthFixture;

// A skin number: already scaled.
struct SMacro : ISkinMacro
{
    explicit SMacro(float v) : value(v) {}
    float GetFloat() const override { return value; }
    float value;
};

inline const SMacro kLineWidth(1), kGraphLineWidth(1.5f), kRadius(4), kPointSize(4), kTextHeight(12);
inline const CColor kCurveFill(82, 182, 230, 150);
inline const CColor kGrid(120, 140, 170, 255);

inline SFrequencyDisplayColors FrequencyPalette()
{
    SFrequencyDisplayColors c;
    c.line = &drawtest::kAccent;
    c.line2 = &kCurveFill;
    c.back = &drawtest::kPanel;
    c.frame = &drawtest::kOutline;
    c.grid = &kGrid;
    c.axis = &drawtest::kText;
    c.pointBack = &drawtest::kRaised;
    c.pointFrame = &drawtest::kHighlight;
    c.modulator = &drawtest::kModulator;
    return c;
}

inline SFrequencyDisplaySettings FrequencySettings(int maxDb = 24, int minDb = -48, int dbSpacing = 24)
{
    SFrequencyDisplaySettings s;
    s.maxDb = maxDb;
    s.minDb = minDb;
    s.dbSpacing = dbSpacing;
    s.pointSize = &kPointSize;
    s.lineWidth = &kLineWidth;
    s.graphLineWidth = &kGraphLineWidth;
    s.cornerRadius = &kRadius;
    return s;
}

// The node's parameters at positions (-1 binds none).
inline std::vector<CParameter*> Bind(CChunkInstance* node, const std::vector<int>& positions)
{
    std::vector<CParameter*> out;
    for (int p : positions)
        out.push_back(node && p >= 0 && p < node->GetParameterCount() ? node->GetParameter(p) : nullptr);
    return out;
}

inline CCollectionChunkInstance* Collection(CChunkInstance* layer, int type)
{
    auto* container = dynamic_cast<CContainerChunkInstance*>(layer);
    return container ? dynamic_cast<CCollectionChunkInstance*>(container->FindChildOfType(type)) : nullptr;
}

// A synth with its tree and root editor; modules and effects are added to its first layer.
class DisplaysTest : public enginetest::EngineFixture
{
protected:
    void SetUp() override
    {
        enginetest::EngineFixture::SetUp();
        BuildStaticTables();
        drawtest::EnsureCurveTables();
        engine = StartEngine();
        fixture = std::make_unique<SSynthFixture>();
    }
    // The views leave their editors before the tree and its editors go.
    void TearDown() override
    {
        CloseViews();
        fixture.reset();
        enginetest::EngineFixture::TearDown();
    }
    virtual void CloseViews() {}
    static void Close(SOffscreenFrame& f)
    {
        if (f.frame)
            f.frame->close();
        f.frame = nullptr;
    }

    CMasterChunkInstance* RootNode() const { return fixture->Root(); }
    CComplexMidiSynthPreset* Preset() const { return fixture->synth->GetPreset(); }
    CLayerChunkInstance* Layer() const { return RootNode()->GetLayerNode(0); }
    // A new module may resolve its default wave resource: the library's lock comes before the
    // tree's, as the editor's commands take them.
    CChunkInstance* AddModule(int chunkType)
    {
        CCollectionChunkInstance* modules = Collection(Layer(), CT_SYNTH_MODULES);
        EXPECT_NE(modules, nullptr);
        CWaveLibraryScope library(GetWaveTableManager());
        return modules ? modules->AddNewItem(chunkType, -1, true, true) : nullptr;
    }
    // An effect of a rack kind (1 distortion .. 12 filter bank) in a slot of the layer's rack, its
    // editor told as the editor root tells it once the tree is applied.
    CChunkInstance* AddEffect(int kind, int slot = 0)
    {
        auto* rack = dynamic_cast<CEffectRackChunkInstance*>(Layer()->GetEffectRack());
        EXPECT_NE(rack, nullptr);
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
    static void Set(CChunkInstance* node, const char* key, float value)
    {
        CParameter* p = node->FindParameter(key);
        ASSERT_NE(p, nullptr) << key;
        p->SetValue(value, false, true);
    }

    CMidiSynthEngine* engine = nullptr;
    std::unique_ptr<SSynthFixture> fixture;
};

// Takes the parameters' current values into a view, as the editor's control groups do after an edit
// from elsewhere.
inline void Reload(CBaseControl* view)
{
    for (int i = 0; i < view->GetParameterCount(); ++i)
        if (CParameter* p = view->GetParameterAt(i))
        {
            view->SelectParameter(i);
            view->setValue(p->GetScaledValue());
        }
}

inline CButtonState Left(int modifiers = 0)
{
    return CButtonState(kLButton | modifiers);
}
}  // namespace displaystest
