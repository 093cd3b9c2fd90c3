// A computer key held down in each host while the X server repeats it (its 660 ms delay and 25 Hz),
// in both forms a client can get the repeats in, with the host's own window holding the focus and
// the pointer over the editor: one note, started once and stopped at the release. The sound rises
// once (no new attack after the first repeat) and never clips.
#include "tools/walkthrough/WalkthroughFixture.h"

#include "testsupport/X11KeyboardInput.h"

using namespace walkthrough;

namespace
{
class HeldKey : public CWalkthroughTest
{
};
}  // namespace

TEST_P(HeldKey, AComputerKeyHeldWithAutoRepeatPlaysOneNote)
{
    ASSERT_TRUE(OpenEditor("VL3 Default", "Enable QWERT keyboard=yes\n"));
    // The pointer rests over the editor (its corner, on no control): the server gives the keys to
    // the editor's window inside the focused one.
    user->MoveTo(user->ToScreen(testsupport::FrameWindow(Frame()), 3, 3));
    Settle();
    const Window target = testsupport::KeyboardTarget(user->GetDisplay());
    ASSERT_EQ(target, testsupport::FrameWindow(Frame()));
    const int rate = host->SampleRate();
    for (bool detectable : {false, true})
    {
        SCOPED_TRACE(detectable ? "presses alone" : "releases and presses");
        Hear(rate / 2);
        std::vector<float> sound;
        int heard = 0;
        testsupport::HoldKeyWithAutoRepeat(user->GetDisplay(), target, XK_q, detectable, 3000, [&](int ms) {
            Settle(2);
            const int frames = ms * rate / 1000 - heard;
            if (frames <= 0)
                return;
            const std::vector<float> part = Hear(frames);
            sound.insert(sound.end(), part.begin(), part.end());
            heard += int(part.size());
        });
        ASSERT_TRUE(Until([&] { return Editor()->GetHeldKeyCount() == 0; })) << "the release did not end the note";
        // Envelope in 10 ms steps.
        std::vector<double> envelope;
        const size_t step = size_t(rate) / 100;
        for (size_t at = 0; at + step <= sound.size(); at += step)
        {
            double peak = 0;
            for (size_t i = at; i < at + step; ++i)
                peak = std::max(peak, double(std::fabs(sound[i])));
            envelope.push_back(peak);
        }
        ASSERT_GT(envelope.size(), 250u);
        const double loudest = *std::max_element(envelope.begin(), envelope.end());
        EXPECT_GT(loudest, 0.01) << "the key sounds nothing";
        EXPECT_LT(loudest, 1.0) << "the output clips";
        // After the attack the level holds (or falls): no step rises far over the one before the
        // first repeat.
        const double held = envelope[60];
        for (size_t i = 66; i < envelope.size(); ++i)
            ASSERT_LT(envelope[i], held * 1.25 + 1e-3) << "a new attack at " << i * 10 << " ms";
        // The note has ended: the host's output falls silent.
        EXPECT_TRUE(Until([&] { return Rms(Hear(rate / 10)) < 1e-4; })) << "the note rings on";
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, HeldKey, kAllHosts, HostParamName);
