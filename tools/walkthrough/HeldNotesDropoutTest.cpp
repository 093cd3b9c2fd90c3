// Held notes while a musician works the editor, in each host: a chord held, the editor's window
// idling and the filter's cutoff knob dragged up and down through the X server the whole time
// the host's audio thread renders. A run of exact zeros as long as a host block inside a held
// note is an audible dropout: the render never gives up a block because the editor looked at or
// changed the sound.
#include "tools/walkthrough/WalkthroughFixture.h"

#include "gui/controls/Knobs.h"

#include <atomic>
#include <thread>

using namespace walkthrough;

namespace
{
// The shortest silence that counts: a quarter of the smallest block any of the hosts renders.
constexpr int kDropoutFrames = 128;

// The longest run of exact zeros in the signal.
int LongestSilence(const std::vector<float>& x)
{
    int longest = 0, run = 0;
    for (float v : x)
    {
        run = v == 0.0f ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

class HeldNotesDropouts : public CWalkthroughTest
{
};
}  // namespace

TEST_P(HeldNotesDropouts, AHeldChordNeverFallsSilentWhileTheCutoffKnobIsDragged)
{
    ASSERT_TRUE(OpenEditor("VL3 Default"));
    CView* knob = ControlOf("cf", "CMultiKnob");
    ASSERT_NE(knob, nullptr) << "no cutoff knob shows";
    CParameter* cutoff = dynamic_cast<CBaseControl*>(knob)->GetParameter();
    ASSERT_NE(cutoff, nullptr);
    for (int note : {48, 55, 60, 64})
        host->Note(note, 100);
    // The chord sounds (its attack behind it) before the listening starts.
    ASSERT_TRUE(Until([&] { return Rms(Hear(4096), 2048) > 1e-3; })) << "the held chord never sounded";

    // Six seconds of the host's output heard while the knob goes up and down without a pause.
    std::atomic<bool> heard {false};
    std::vector<float> output;
    std::thread listener([&] {
        output = Hear(6 * host->SampleRate());
        heard = true;
    });
    const float before = cutoff->GetNormalizedValue();
    int drags = 0;
    bool moved = false;
    while (!heard)
    {
        DragBy(knob, 0, drags % 2 ? 60 : -60);
        moved = moved || cutoff->GetNormalizedValue() != before;
        ++drags;
    }
    listener.join();
    for (int note : {48, 55, 60, 64})
        host->Note(note, 0);

    EXPECT_TRUE(moved) << "the drags did not move the cutoff";
    EXPECT_GE(drags, 2);
    ASSERT_GE(int(output.size()), 6 * host->SampleRate());
    EXPECT_GT(Rms(output), 1e-3);
    EXPECT_LT(LongestSilence(output), kDropoutFrames)
        << "the held chord fell silent for " << LongestSilence(output) << " frames while the knob was dragged "
        << drags << " times";
}

INSTANTIATE_TEST_SUITE_P(Hosts, HeldNotesDropouts, kAllHosts, HostParamName);
