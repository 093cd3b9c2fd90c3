// The sequencer editors' draw costs: the step sequencer's pattern view with 32 steps over a piano
// roll of all 50 rows, and the master sequencer's drum grid with 16 drum layers of 32 steps.
#include "bench/BenchEngine.h"
#include "bench/BenchSynth.h"
#include "engine/MidiSynthPlugin.h"
#include "gui/displays/StepPatternView.h"
#include "gui/modviews/MasterSequencer.h"
#include "gui/modviews/SeqPatternView.h"
#include "modules/SoundModules.h"
#include "platform/vstgui/vstgui.h"
#include "presettree/ContainerChunkInstance.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/Parameter.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

using namespace VSTGUI;

namespace
{
// Both benchmarks check the result for null and skip when there is no engine.
CMidiSynthPlugin* Synth() { return benchsupport::BenchSynth(); }

// Does nothing when the node is null or has no parameter of that key. The integer is first turned
// into the parameter's control value, since SetValue isn't given the plain integer.
void SetInt(CChunkInstance* node, const char* key, int value)
{
    if (CParameter* p = node ? node->FindParameter(key) : nullptr)
        p->SetValue(steppattern::ControlValueOfInt(p, value), false, true);
}

// These live at namespace scope because SStepPatternColours keeps pointers to its colours, which
// must stay valid as long as the view. SMasterSequenceColours takes them by value.
const CColor kGrid(120, 140, 170, 255), kFore(82, 182, 230, 255), kBack(33, 41, 57, 255), kRaised(44, 54, 74, 255);

void BM_SeqPatternViewDraw(benchmark::State& state)
{
    CMidiSynthPlugin* synth = Synth();
    if (!synth)
    {
        state.SkipWithError("no engine");
        return;
    }
    CChunkInstance* seq = synth->GetRoot()->GetLayerNode(0)->GetSequencer();
    SetInt(seq, "md", 1);
    SetInt(seq, "ns", 31);
    SetInt(seq, "yp", 32);
    SetInt(seq, "xp", 50);
    SetInt(seq, "xf", 0);
    SetInt(seq, "vt", 2);
    CChunkInstance* pattern = seq->FindChild("S")->GetChild(0);
    for (int s = 0; s < 32; ++s)
    {
        // Each key is the step's letter followed by n or m, with a closing zero so that it can be
        // passed as a string.
        const char n[3] = {steppattern::StepLetter(s), 'n', 0}, m[3] = {steppattern::StepLetter(s), 'm', 0};
        // One value climbs while the other falls: step 0 gets 1 and 49, step 31 gets 32 and 18.
        // The steps therefore differ from each other instead of repeating one row.
        SetInt(pattern, n, 1 + s);
        SetInt(pattern, m, 49 - s);
    }
    SStepPatternColours c;
    c.whiteKey = &kRaised;
    c.blackKey = &kBack;
    c.stepGrid = &kGrid;
    c.volumeFore = c.volumeFrame = c.noteFore = &kFore;
    c.volumeBack = &kRaised;
    c.back = &kBack;
    c.frame = &kGrid;
    SStepPatternSettings settings;
    settings.stepsPerPage = 32;
    settings.textHeight = 10;
    settings.velocityHeight = 40;
    // The view expects kParameterCount slots; all are null here, as it is drawn without bound
    // controls.
    std::vector<CParameter*> none(CSeqPatternView::kParameterCount, nullptr);
    auto view = std::make_unique<CSeqPatternView>(CRect(0, 0, 960, 640), nullptr, none.data(), int(none.size()),
                                                  synth->GetPreset(), seq, c, settings, nullptr, nullptr, nullptr);
    // Made once, at the view's own size, so that creating the bitmap stays out of the timing.
    // beginDraw and endDraw are inside it.
    auto context = COffscreenContext::create(nullptr, 960, 640, 1.0);
    for (auto _ : state)
    {
        context->beginDraw();
        view->draw(context);
        context->endDraw();
    }
    // Taken from the view itself, so a change in its layout that alters the amount of work shows
    // up next to the time.
    state.counters["rows"] = double(view->GetVisibleRows());
    state.counters["steps"] = double(view->GetStepCount());
}

void BM_DrumGridDraw(benchmark::State& state)
{
    CMidiSynthPlugin* synth = Synth();
    if (!synth)
    {
        state.SkipWithError("no engine");
        return;
    }
    CMasterChunkInstance* root = synth->GetRoot();
    // Only the missing layers are added, whatever number the synth already has. The break ends the
    // loop when a layer can't be added, which would otherwise never reach 16; the rows counter
    // then shows what was drawn.
    while (root->GetLayerCount() < 16)
        if (!root->GetLayers()->AddNewItem(CT_LAYER, -1, false, true))
            break;
    for (int i = 0; i < root->GetLayerCount(); ++i)
    {
        CChunkInstance* s = root->GetLayerNode(i)->GetSequencer();
        SetInt(s, "md", 3);
        SetInt(s, "ns", 31);
        // Every layer gets a different value, its own index.
        SetInt(s, "cn", i);
    }
    CChunkInstance* dialog = root->FindChildOfType(CT_MASTER_SEQUENCE_EDITOR);
    SMasterSequenceColours c;
    c.stepGrid = kGrid;
    c.volumeFore = c.noteFore = c.volumeFrame = kFore;
    c.volumeBack = kRaised;
    c.back = kBack;
    c.frame = kGrid;
    SMasterSequenceSettings settings;
    settings.stepsPerPage = 32;
    // The height is 20 * 17 + 80 = 420, and the offscreen context below must be kept at the same
    // size.
    auto grid = std::make_unique<CMasterSequenceView>(CRect(0, 0, 1100, 20 * 17 + 80), nullptr,
                                                      dialog->GetParameter(0), synth->GetPreset(), dialog, c, settings,
                                                      nullptr, nullptr, nullptr);
    auto context = COffscreenContext::create(nullptr, 1100, 20 * 17 + 80, 1.0);
    for (auto _ : state)
    {
        context->beginDraw();
        grid->draw(context);
        context->endDraw();
    }
    state.counters["rows"] = double(grid->GetVisibleRows());
    state.counters["steps"] = double(grid->GetStepCount());
}
} // namespace

BENCHMARK(BM_SeqPatternViewDraw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrumGridDraw)->Unit(benchmark::kMillisecond);
