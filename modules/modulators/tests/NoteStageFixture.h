// A layer of the initial preset with its intake stages, driven block by block with events at
// absolute sample times; what the stages write comes back with absolute times too.
#pragma once
#include "presettree/tests/TreeFixture.h"

#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/LayerNoteStages.h"
#include "foundation/Random.h"
#include "engine/MidiLayer.h"
#include "engine/MidiSynthPlugin.h"
#include "modules/modulators/Arpeggiator.h"
#include "modules/modulators/ArpeggiatorChunkInstance.h"
#include "modules/modulators/Sequencer.h"
#include "presettree/ModulateableParameter.h"

namespace notestagetest
{
// One note message, used both for what a test sends in and for what the stages put out, so
// expected and actual lists compare directly.
struct SEvent
{
    // Samples counted from the first block of one Run call. A further call counts from 0 again,
    // although it drives the same layer.
    int64_t time;
    int status;
    int note;
    int velocity;
    int arpeggiatorStep = -1;
    // Leaves arpeggiatorStep out, so an event built with On or Off, where it stays -1, can equal
    // an output event that carries a step. A test that cares about the step has to check it
    // separately.
    bool operator==(const SEvent& o) const
    {
        return time == o.time && status == o.status && note == o.note && velocity == o.velocity;
    }
};

// The channel, 0 to 15, goes in the low four bits of the status: channel 2 gives 0x92.
inline SEvent On(int64_t time, int note, int velocity = 100, int channel = 0)
{
    return SEvent{time, 0x90 | channel, note, velocity};
}
// Velocity is fixed at 0, so an output note-off with another release velocity does not compare
// equal.
inline SEvent Off(int64_t time, int note, int channel = 0) { return SEvent{time, 0x80 | channel, note, 0}; }

// GoogleTest finds this through argument-dependent lookup and uses it in failure messages.
// std::dec is restored so that note and velocity are not printed in hex.
inline void PrintTo(const SEvent& e, std::ostream* os)
{
    *os << "{t=" << e.time << " s=0x" << std::hex << e.status << std::dec << " n=" << e.note << " v=" << e.velocity
        << "}";
}

// Tests first set the nodes with PlainArp or PlainSeq, then change single keys, then call Run and
// compare the events it returns. The nodes belong to the preset tree, while the layer and the
// plugin instance are made anew for each test.
class NoteStageTest : public treetest::TreeTest
{
protected:
    static constexpr int kRate = 48000;

    void SetUp() override
    {
        treetest::TreeTest::SetUp();
        // A fixed seed makes random choices repeat from run to run.
        VelmoraSeedRandom(1);
        instance = std::make_unique<CMidiSynthPlugin>(nullptr, kRate, 0);
        instance->SetTransportInfo(120.0f, -1.0f, 4, 4); // 24000 samples per beat
        layer = new CMidiLayer(0, kRate, Layer(), instance.get(), nullptr);
        arpNode = dynamic_cast<CArpeggiatorChunkInstance*>(Layer()->GetArpeggiator());
        // A fatal failure here ends SetUp and GoogleTest skips the test body, so tests can use
        // both node pointers without checking them.
        ASSERT_NE(nullptr, arpNode);
        seqNode = dynamic_cast<CSequencerChunkInstance*>(Layer()->GetSequencer());
        ASSERT_NE(nullptr, seqNode);
        // Modulations that come with the initial preset would move the values a test sets, so they
        // are removed from both nodes. The cast skips parameters that cannot be modulated.
        for (CChunkInstance* node : {Layer()->GetArpeggiator(), Layer()->GetSequencer()})
            for (int i = 0; node && i < node->GetParameterCount(); ++i)
                if (auto* m = dynamic_cast<CModulateableParameter*>(node->GetParameter(i)))
                    m->ClearModulations();
        SetGeometry(512, 32);
    }
    // The layer was built with a raw pointer to the instance, so it is released first.
    void TearDown() override
    {
        if (layer)
            layer->Release();
        instance.reset();
        treetest::TreeTest::TearDown();
    }

    // blockLength has to equal the block size given to the layer, because Run uses it to cut
    // absolute time into blocks. Changing the size on the layer alone would shift the event times.
    void SetGeometry(int block, int subBlock)
    {
        blockLength = block;
        layer->SetSampleRate(kRate);
        layer->SetBlockSize(block, subBlock);
    }
    // The overload without arguments returns the running stage; the one with a key writes a
    // parameter of the node.
    CArpeggiator* Arp() const { return static_cast<CArpeggiator*>(layer->GetArpeggiator()); }
    CSequencer* Seq() const { return static_cast<CSequencer*>(layer->GetSequencer()); }

    // Applies the value at once instead of leaving it pending. A null parameter fails the test,
    // but the assertion only returns from this helper, so the caller carries on.
    static void SetRaw(CParameter* p, int32_t raw)
    {
        ASSERT_NE(nullptr, p);
        p->SetPendingValue(raw);
        p->ApplyPendingValue();
    }
    // Maps 0 to 1 onto the raw range. Adding 0.5 before the truncating cast rounds to the nearest
    // raw value for x from 0 up.
    static void SetUnit(CParameter* p, double x) { SetRaw(p, static_cast<int32_t>(x * kParameterFullScale + 0.5)); }
    static void SetStep(CParameter* p, int step)
    {
        ASSERT_NE(nullptr, p);
        p->SetIntValue(step);
    }
    void Arp(const char* key, int step) { SetStep(arpNode->FindParameter(key), step); }
    void ArpUnit(const char* key, double x) { SetUnit(arpNode->FindParameter(key), x); }
    CChunkInstance* ArpPattern() const { return arpNode->GetPatterns()->GetChildAt(0); }
    // Builds a key of two characters and a terminator: the character for the step, then the letter
    // of the row.
    static CParameter* StepKey(CChunkInstance* pattern, int step, char letter)
    {
        char key[3] = {GetPatternStepCharacter(step), letter, 0};
        return pattern->FindParameter(key);
    }
    // Every step: full velocity, one slot, no slide, never held, always triggered.
    void PlainArpPattern(int steps)
    {
        CChunkInstance* p = ArpPattern();
        // The key holds the index of the last step, so 16 steps are stored as 15.
        SetStep(p->FindParameter("ns"), steps - 1);
        // All 32 steps are written whatever the count, so a test that raises "ns" later still
        // meets plain steps.
        for (int s = 0; s < 32; ++s)
        {
            SetUnit(StepKey(p, s, 'v'), 1.0);
            SetStep(StepKey(p, s, 'l'), 3);
            SetStep(StepKey(p, s, 'd'), 0);
            SetStep(StepKey(p, s, 's'), 0);
            SetUnit(StepKey(p, s, 'h'), 0.0);
            SetUnit(StepKey(p, s, 't'), 1.0);
        }
    }
    // Arpeggiator on, 1/16 steps (6000 samples), gate 0.5, full velocity amount, no swing or strum.
    void PlainArp(int mode, int octaves, int steps)
    {
        Arp("bp", 0);
        Arp("md", mode);
        Arp("oc", octaves);
        Arp("bt", 5);
        Arp("vm", 0);
        ArpUnit("dr", 0.5);
        ArpUnit("gr", 0.0);
        ArpUnit("vl", 1.0);
        ArpUnit("vr", 0.0);
        ArpUnit("sw", 0.0);
        ArpUnit("sr", 0.0);
        ArpUnit("st", 0.0);
        ArpUnit("tr", 0.0);
        PlainArpPattern(steps);
    }

    void Seq(const char* key, int step) { SetStep(seqNode->FindParameter(key), step); }
    void SeqUnit(const char* key, double x) { SetUnit(seqNode->FindParameter(key), x); }
    CChunkInstance* SeqPattern(int i = 0) const { return seqNode->GetPatterns()->GetChildAt(i); }
    // Every step: full velocity, one slot, no slide, never held, always triggered, no notes.
    void PlainSeqPattern(int i)
    {
        CChunkInstance* p = SeqPattern(i);
        SetStep(p->FindParameter("bp"), 0);
        SetStep(p->FindParameter("sn"), 0);
        SetStep(p->FindParameter("en"), 127);
        for (int s = 0; s < 32; ++s)
        {
            SetUnit(StepKey(p, s, 'v'), 1.0);
            SetStep(StepKey(p, s, 'l'), 3);
            SetStep(StepKey(p, s, 's'), 0);
            SetUnit(StepKey(p, s, 'h'), 0.0);
            SetUnit(StepKey(p, s, 't'), 1.0);
            // Raw 0 in these rows is what leaves the steps without notes; Row fills them in
            // afterwards.
            for (char row : {'n', 'm', 'p', 'q', 'r', 'u', 'b'})
                SetRaw(StepKey(p, s, row), 0);
        }
    }
    // Sequencer on with `patterns` plain patterns, 1/16 steps, gate 0.5, full velocity amount.
    void PlainSeq(int mode, int octaves, int steps, int patterns = 1)
    {
        Seq("bp", 0);
        Seq("md", mode);
        Seq("oc", octaves);
        Seq("bt", 5);
        Seq("vm", 0);
        // Here the step count sits on the sequencer node itself, whereas the arpeggiator keeps it
        // in its pattern.
        Seq("ns", steps - 1);
        for (const char* key : {"rn", "cn", "ls", "sp", "pm", "dk"})
            Seq(key, 0);
        SeqUnit("dr", 0.5);
        SeqUnit("vl", 1.0);
        for (const char* key : {"gr", "vr", "sw", "sr"})
            SeqUnit(key, 0.0);
        // The patterns have to exist before the loop below can reach them by index.
        seqNode->GetPatterns()->SetItemCount(patterns, false, false);
        for (int i = 0; i < patterns; ++i)
            PlainSeqPattern(i);
    }
    // Raw values run at 128 per whole unit, so a value of 3 is stored as 384. Call it after
    // PlainSeq, which clears the rows again.
    void Row(int pattern, int step, char row, int value) { SetRaw(StepKey(SeqPattern(pattern), step, row), value * 128); }

    // Runs the layer's intake over `blocks` blocks; inputs are host events at absolute times.
    std::vector<SEvent> Run(const std::vector<SEvent>& inputs, int blocks)
    {
        std::vector<SEvent> out;
        size_t next = 0;
        for (int b = 0; b < blocks; ++b)
        {
            const int64_t start = int64_t(b) * blockLength;
            std::vector<SMidiEvent> list;
            // The index only moves forward, so inputs must be sorted by time. A block owns its
            // start but not its end: with blocks of 512, an event at 512 goes into block 1 at
            // offset 0 and one at 700 at offset 188. Events past the last block are not sent.
            while (next < inputs.size() && inputs[next].time < start + blockLength)
            {
                const SEvent& e = inputs[next++];
                list.push_back(MakeMidiEvent(uint8_t(e.status), uint8_t(e.note), uint8_t(e.velocity),
                                             uint32_t(e.time - start)));
            }
            // Called for blocks without input too, since this call is what moves the stages on
            // through time.
            layer->HandleMidiInput(list.data(), int(list.size()));
            const SNoteEvent* events = nullptr;
            const int n = layer->GetOutputEvents(&events);
            for (int i = 0; i < n; ++i)
            {
                // Offsets within the block become absolute again by adding the block's start.
                SEvent e{start + events[i].time, events[i].status, events[i].data1, events[i].data2,
                         events[i].arpeggiatorStep};
                out.push_back(e);
            }
        }
        return out;
    }
    // A note-on with velocity 0 is a note-off in MIDI, so it is left out. The mask drops the
    // channel.
    static std::vector<SEvent> NoteOns(const std::vector<SEvent>& events)
    {
        std::vector<SEvent> ons;
        for (const SEvent& e : events)
            if ((e.status & 0xF0) == 0x90 && e.velocity > 0)
                ons.push_back(e);
        return ons;
    }
    // Pitches of the note-ons in output order, for tests that check the sequence but not the
    // timing.
    static std::vector<int> Notes(const std::vector<SEvent>& events)
    {
        std::vector<int> notes;
        for (const SEvent& e : NoteOns(events))
            notes.push_back(e.note);
        return notes;
    }

    std::unique_ptr<CMidiSynthPlugin> instance;
    CMidiLayer* layer = nullptr;
    CArpeggiatorChunkInstance* arpNode = nullptr;
    CSequencerChunkInstance* seqNode = nullptr;
    int blockLength = 512;
};
}  // namespace notestagetest
