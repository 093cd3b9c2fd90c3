// Host automation as a host sends it: a value set on the host's audio thread while the plug-in
// renders is smoothed over a few sub-blocks and must end on the very step the value names, the
// step an immediate set of the same value gives.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/vst2host/Vst2TestHost.h"

using namespace vst2host;

namespace
{
constexpr float kFullScale = 16256.0f;

// One automation run: the slot starts on `start` (set before the render), then the host sends
// `first` before block 2 and, when not -1, `second` before block 4, while the first still ramps.
struct SAutomation
{
    float rate;
    int slot;
    int start, first, second;
};

// Steps an earlier render ended one short of, steps of every size, whole sweeps and sweeps down,
// a change of one step, and a second value before the first arrived, at three rates so that the
// ramps run over different numbers of sub-blocks.
const SAutomation kCases[] = {
    {44100.0f, 26, 0, 4096, -1},         {44100.0f, 26, 0, 9830, -1},     {44100.0f, 26, 16256, 4096, -1},
    {44100.0f, 26, 8128, 8129, -1},      {44100.0f, 26, 1000, 12345, -1}, {44100.0f, 26, 0, 16256, -1},
    {44100.0f, 26, 16256, 0, -1},        {44100.0f, 26, 3000, 9830, 4096}, {48000.0f, 33, 0, 4096, -1},
    {48000.0f, 33, 12000, 9830, -1},     {48000.0f, 33, 777, 5555, -1},   {48000.0f, 33, 2000, 15000, 7001},
    {96000.0f, 46, 0, 4096, -1},         {96000.0f, 46, 16000, 9830, -1}, {96000.0f, 46, 5000, 11111, -1},
    {96000.0f, 19, 8192, 3333, 12987},   {22050.0f, 19, 100, 10001, -1},  {22050.0f, 26, 9830, 4096, -1},
};

int StepOf(float value) { return static_cast<int>(std::lround(value * kFullScale)); }

std::string Describe(const SAutomation& c)
{
    return "rate " + std::to_string(static_cast<int>(c.rate)) + ", slot " + std::to_string(c.slot) + ", " +
           std::to_string(c.start) + " -> " + std::to_string(c.first) +
           (c.second >= 0 ? " -> " + std::to_string(c.second) : std::string());
}
}  // namespace

TEST(Vst2Automation, AValueTheHostAutomatesEndsOnTheStepItNames)
{
    CHost host;
    CLibrary library(VELMORA3_VST2_PATH);
    ASSERT_TRUE(library.IsLoaded()) << library.Error();
    ASSERT_NE(library.Entry(), nullptr);
    AEffect* effect = library.Entry()(&CHost::Callback);
    ASSERT_NE(effect, nullptr);
    Dispatch(effect, kEffOpen);
    const int block = 256;
    Dispatch(effect, kEffSetBlockSize, 0, block);
    for (const SAutomation& c : kCases)
    {
        SCOPED_TRACE(Describe(c));
        Dispatch(effect, kEffSetSampleRate, 0, 0, nullptr, c.rate);
        // Suspended, the value is set at once: the reference for what a value names.
        effect->setParameter(effect, c.slot, static_cast<float>(c.start) / kFullScale);
        ASSERT_EQ(StepOf(effect->getParameter(effect, c.slot)), c.start);
        Dispatch(effect, kEffMainsChanged, 0, 1);
        Dispatch(effect, kEffStartProcess);
        CAudioThread audio;
        // A second and a half: far longer than the longest smoothing.
        const int blocks = static_cast<int>(1.5f * c.rate) / block;
        audio.Run(
            effect, std::vector<int>(static_cast<size_t>(blocks), block),
            [&](int b) {
                if (b == 2)
                    effect->setParameter(effect, c.slot, static_cast<float>(c.first) / kFullScale);
                if (b == 4 && c.second >= 0)
                    effect->setParameter(effect, c.slot, static_cast<float>(c.second) / kFullScale);
                return std::vector<MidiEvent>{};
            },
            nullptr, nullptr);
        Dispatch(effect, kEffStopProcess);
        Dispatch(effect, kEffMainsChanged, 0, 0);
        // Suspended again, the host reads the parameter's own value back.
        const int wanted = c.second >= 0 ? c.second : c.first;
        EXPECT_EQ(StepOf(effect->getParameter(effect, c.slot)), wanted);
        // The same value set at once leaves it where the ramp ended.
        effect->setParameter(effect, c.slot, static_cast<float>(wanted) / kFullScale);
        EXPECT_EQ(StepOf(effect->getParameter(effect, c.slot)), wanted);
    }
    Dispatch(effect, kEffClose);
}
