// The 64 host parameters as a host meets them on the initial preset: each slot is bound through
// the metadata's default key path, has a name of its own, and a host write reaches its parameter
// and reads back; automating the first macro changes what the macro drives.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hosts/vst2/tests/Vst2TestSupport.h"
#include "presettree/HostParameters.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ModulationMatrix.h"
#include "presettree/Parameter.h"

using namespace vst2test;

namespace
{
double Rms(const std::vector<float>& x, size_t from)
{
    double sum = 0.0;
    for (size_t i = from; i < x.size(); ++i)
        sum += double(x[i]) * x[i];
    return x.size() > from ? std::sqrt(sum / double(x.size() - from)) : 0.0;
}
}  // namespace

TEST(Vst2HostSlots, EverySlotNamesADistinctParameterAndHostWritesReachIt)
{
    ResetHost();
    EffectPtr effect = MakeEffect();
    ASSERT_NE(effect, nullptr);
    CMasterChunkInstance* root = effect->GetSynthInstance()->GetRoot();
    effect->dispatcher(effMainsChanged, 0, 1, nullptr, 0.0f);
    std::set<std::string> names;
    for (int i = 0; i < 64; ++i)
    {
        SCOPED_TRACE(i);
        char name[64] = {};
        effect->dispatcher(effGetParamName, i, 0, name, 0.0f);
        EXPECT_STRNE(name, "(Unassigned)");
        EXPECT_GT(std::strlen(name), 0u);
        EXPECT_TRUE(names.insert(name).second) << name << " twice";
        CHostParameter* slot = root->GetHostParameters()->GetSlot(i);
        ASSERT_NE(slot, nullptr);
        CParameter* target = slot->GetTarget();
        ASSERT_NE(target, nullptr) << slot->GetKeyPathText();
        EXPECT_TRUE(effect->canParameterBeAutomated(i));

        // Both ways, so that a value that happened to be there already proves nothing.
        float read[2] = {};
        const float written[2] = {0.2f, 0.8f};
        for (int k = 0; k < 2; ++k)
        {
            effect->setParameter(i, written[k]);
            for (int b = 0; b < 4; ++b)
                Render(*effect, 512, nullptr);
            read[k] = effect->getParameter(i);
            EXPECT_FLOAT_EQ(read[k], target->IsEnableParameter() ? 1.0f - target->GetNormalizedValue()
                                                                  : target->GetNormalizedValue());
            // Stepped parameters land on their nearest step.
            EXPECT_NEAR(read[k], written[k], 0.17f) << name;
        }
        EXPECT_LT(read[0], read[1]) << name;
    }
    EXPECT_EQ(names.size(), 64u);
}

TEST(Vst2HostSlots, AutomatingTheFirstMacroMovesWhatItDrives)
{
    ResetHost();
    EffectPtr effect = MakeEffect(48000.0f);
    ASSERT_NE(effect, nullptr);
    CMasterChunkInstance* root = effect->GetSynthInstance()->GetRoot();
    ASSERT_EQ(root->GetHostParameters()->GetSlot(0)->GetTarget(), root->GetMacro(0));
    // The layer is silent on its own and Easy 1 opens it: the macro's value is all that moves.
    CParameter* gain = root->FindParameter("L1.lygn");
    ASSERT_NE(gain, nullptr);
    gain->SetNormalizedValue(0.0f, false);
    SRoutingValues easy1;
    easy1.source = (9 + 1) * 128; // source 9: "Easy 1"
    easy1.mode = 128;
    easy1.depth = 16383;
    ASSERT_GE(root->AddModulation(gain, easy1, false, true), 0);
    effect->setParameter(0, 0.0f);
    effect->dispatcher(effMainsChanged, 0, 1, nullptr, 0.0f);

    std::vector<VstMidiEvent> on = {Midi(0x90, 69, 100, 0)};
    SendEvents(*effect, on);
    std::vector<float> closed, open;
    for (int b = 0; b < 48; ++b)
        Render(*effect, 512, &closed);
    effect->setParameter(0, 1.0f);
    for (int b = 0; b < 48; ++b)
        Render(*effect, 512, &open);
    // The second half of each stretch, past any ramp.
    const double quiet = Rms(closed, closed.size() / 2);
    const double loud = Rms(open, open.size() / 2);
    EXPECT_GT(loud, 0.01);
    EXPECT_GT(loud, 10.0 * quiet + 1e-6) << "quiet " << quiet << " loud " << loud;
}

// A host's GUI thread redraws its parameter strips (every slot's name, text and label) while the
// track's program changes reach the render: each loads on the engine's worker and replaces the
// nodes the slots name. The strips read the slots as they stand, never a node the load freed.
TEST(Vst2HostSlots, NamesAndTextsReadWhileProgramChangesLoadOnTheWorker)
{
    ResetHost();
    EffectPtr effect = MakeEffect();
    ASSERT_NE(effect, nullptr);
    CMidiSynthPlugin* synth = effect->GetSynthInstance();
    ASSERT_GE(effect->getAeffect()->numPrograms, 3);
    effect->dispatcher(effMainsChanged, 0, 1, nullptr, 0.0f);
    const uint32_t before = synth->GetFinishedLoadCount();
    constexpr int kLoads = 16;
    std::atomic<bool> done{false};
    std::atomic<int> loaded{0};
    std::thread audio([&] {
        for (int k = 0; k < kLoads; ++k)
        {
            const uint32_t loads = synth->GetFinishedLoadCount();
            effect->dispatcher(effSetProgram, 0, 1 + k % 2, nullptr, 0.0f);
            // A guard against a load that never ends, not a measure.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (synth->GetFinishedLoadCount() == loads && std::chrono::steady_clock::now() < deadline)
                Render(*effect, 512, nullptr);
            if (synth->GetFinishedLoadCount() == loads)
                break;
            loaded.fetch_add(1);
        }
        done.store(true);
    });
    int passes = 0;
    bool named = true;
    while (!done.load() || passes == 0)
    {
        for (int i = 0; i < CVelmoraVst2Effect::kHostParameterCount; ++i)
        {
            char name[64] = {}, display[64] = {}, label[64] = {};
            effect->dispatcher(effGetParamName, i, 0, name, 0.0f);
            effect->dispatcher(effGetParamDisplay, i, 0, display, 0.0f);
            effect->dispatcher(effGetParamLabel, i, 0, label, 0.0f);
            effect->canParameterBeAutomated(i);
            if (named && !(name[0] != 0 && std::strlen(name) < 32 && std::strlen(display) < 32))
            {
                named = false;
                ADD_FAILURE() << "slot " << i << " '" << name << "' '" << display << "'";
            }
        }
        ++passes;
    }
    audio.join();
    EXPECT_EQ(loaded.load(), kLoads) << "a program never loaded";
    EXPECT_NE(synth->GetFinishedLoadCount(), before);
    EXPECT_TRUE(named);
}
