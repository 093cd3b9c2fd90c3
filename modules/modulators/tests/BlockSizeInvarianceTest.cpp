// What the intake generates must not depend on how the host slices time: the same keys, run
// with host blocks of 16 to 8192 frames and sub-blocks of 16 to 128, give the same notes and
// velocities at the same absolute sample times, random spreads and choices included.
#include "modules/modulators/tests/NoteStageFixture.h"

using namespace notestagetest;

namespace
{

class BlockSizeInvarianceTest : public NoteStageTest
{
protected:
    // A fresh instance and layer (same generator seeds) for each geometry.
    std::vector<SEvent> RunWith(int block, int subBlock, const std::vector<SEvent>& in, int64_t length)
    {
        layer->Release();
        instance = std::make_unique<CMidiSynthPlugin>(nullptr, kRate, 0);
        instance->SetTransportInfo(120.0f, -1.0f, 4, 4);
        layer = new CMidiLayer(0, kRate, Layer(), instance.get(), nullptr);
        SetGeometry(block, subBlock);
        VelmoraSeedRandom(7);
        auto out = Run(in, int((length + block - 1) / block));
        std::vector<SEvent> kept;
        for (const SEvent& e : out)
            if (e.time < length)
                kept.push_back(e);
        return kept;
    }
    void ExpectSameEverywhere(const std::vector<SEvent>& in, int64_t length)
    {
        const std::vector<SEvent> reference = RunWith(512, 32, in, length);
        ASSERT_GT(NoteOns(reference).size(), 12u);
        for (int block = 16; block <= 8192; block *= 2)
            for (int sub = 16; sub <= 128 && sub <= block; sub *= 2)
            {
                SCOPED_TRACE(testing::Message() << "block " << block << " sub-block " << sub);
                const auto out = RunWith(block, sub, in, length);
                ASSERT_EQ(reference.size(), out.size());
                for (size_t i = 0; i < out.size(); ++i)
                    ASSERT_EQ(reference[i], out[i]) << i;
            }
    }
    // Keys a chord at a time, each change far enough from the last to fall in a pass of its own.
    static std::vector<SEvent> Playing()
    {
        return {On(300, 60, 90),   On(300, 64, 70),  On(300, 67, 110), On(9000, 72, 80),  Off(20000, 64),
                On(26000, 62, 60), Off(41000, 72),   Off(50000, 60),   Off(50000, 62),    Off(50000, 67),
                On(61000, 55, 127), On(61000, 59, 100), Off(90000, 55), Off(90000, 59)};
    }
    void Spreads(CChunkInstance* node)
    {
        // Swing stays below a quarter step: a longer push would shorten a step to the sub-block.
        SetUnit(node->FindParameter("sw"), 0.15);
        SetUnit(node->FindParameter("sr"), 0.5);
        SetUnit(node->FindParameter("gr"), 0.5);
        SetUnit(node->FindParameter("vr"), 0.5);
    }
};

TEST_F(BlockSizeInvarianceTest, ArpeggiatorModes)
{
    for (int mode : {0, 1, 5, 7})
    {
        SCOPED_TRACE(mode);
        PlainArp(mode, 2, 7);
        Spreads(arpNode);
        ArpUnit("st", 0.3);
        ArpUnit("tr", 0.5);
        CChunkInstance* p = ArpPattern();
        for (int s = 0; s < 7; ++s)
        {
            SetStep(StepKey(p, s, 'd'), (s * 3) % 10); // random keys and octaves on some steps
            SetStep(StepKey(p, s, 'l'), s % 3 == 1 ? 0 : 3 + s % 2);
            SetUnit(StepKey(p, s, 'h'), 0.3);
            SetUnit(StepKey(p, s, 't'), 0.8);
            SetStep(StepKey(p, s, 's'), s % 2);
        }
        ExpectSameEverywhere(Playing(), 100000);
    }
}

TEST_F(BlockSizeInvarianceTest, SequencerIntoArpeggiator)
{
    PlainSeq(0, 1, 5, 2);
    Spreads(seqNode);
    Seq("pm", 2);
    for (int p = 0; p < 2; ++p)
        for (int s = 0; s < 5; ++s)
        {
            Row(p, s, 'n', 25);
            Row(p, s, 'p', 28 + p + s % 3);
            SetStep(StepKey(SeqPattern(p), s, 'l'), 3 + s % 2);
            SetUnit(StepKey(SeqPattern(p), s, 't'), 0.9);
        }
    SeqUnit("dr", 0.95);
    PlainArp(4, 1, 3);
    Arp("bt", 6); // twice as fast as the sequencer
    Spreads(arpNode);
    ExpectSameEverywhere(Playing(), 100000);
}
}  // namespace
