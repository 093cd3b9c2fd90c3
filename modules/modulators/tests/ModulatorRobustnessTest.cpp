// The modulator under settings and preset bytes that no editor writes: every routine keeps its
// reads inside its tables and never allocates while it renders.
#include "modules/modulators/tests/ModulatorFixture.h"

#include "testsupport/AllocationCounter.h"

#include <random>

namespace
{
using namespace modtest;

// Inputs the routines meet: nothing, the self marker, finite, not-a-number and huge values.
struct SInputs
{
    // Both hold 256 stereo frames, the largest block that Play is asked for. Pick hands out
    // pointers into them, so this object has to outlive the modules that use them.
    std::vector<float> finite, broken;
    SInputs() : finite(2 * 256), broken(2 * 256)
    {
        for (int i = 0; i < 2 * 256; ++i)
        {
            finite[i] = std::sin(0.05f * static_cast<float>(i)) * 3.0f;
            // The pattern is five samples long and the data is interleaved, so each value reaches
            // both channels. 3e38 is close to the largest float, and doubling it already overflows
            // to infinity.
            const float values[5] = {std::numeric_limits<float>::quiet_NaN(), 3e38f,
                                     -std::numeric_limits<float>::infinity(), 1.0f, 1.0f};
            broken[i] = values[i % 5];
        }
    }
    const float* Pick(uint32_t r) const
    {
        switch (r % 4)
        {
        case 0: return nullptr;
        case 1: return SelfMarker();
        case 2: return finite.data();
        default: return broken.data();
        }
    }
};

// Plays a few blocks of every kind of call on a module of the node.
void Play(CMidiSynthPlugin& synth, M* node, const SInputs& inputs, std::mt19937& rng, int32_t n)
{
    // A new module per call means that no render state carries over from one mutated setting to
    // the next; only the node and the random stream are shared.
    CProbe o(node, kRate, nullptr, &synth, nullptr, nullptr);
    o.SetBlock(n);
    std::vector<float> out(2 * static_cast<size_t>(n), 0.0f);
    o.SetOutputBuffer(out.data(), false);
    o.SetFmInput(inputs.Pick(rng()));
    o.NoteOn(static_cast<int16_t>(rng() % 128), 100);
    for (int b = 0; b < 3; ++b)
        o.RunRenderCallback((b & 1) != 0);
    o.UpdateParameters();
    // Selects again while the note is sounding, so the following block may run a different routine
    // on the state left by the earlier ones.
    o.SelectRenderCallbacks();
    o.UpdateBlockSize(); // takes the instance's block size: the test's comes back
    o.SetBlock(n);
    o.RunRenderCallback(false);
    o.NoteOff(0);
    o.RunRenderCallback(true);
    o.GetPitch();
}

int32_t RandomRaw(std::mt19937& rng)
{
    // The mix favours edges: any 32-bit value, the three values at each integer limit, small
    // negatives, whole steps of 128 up to 139 * 128 = 17792, which is past the normal top of
    // 16256, and ordinary values from 0 to 16256.
    switch (rng() % 6)
    {
    case 0: return static_cast<int32_t>(rng());
    case 1: return INT32_MIN + static_cast<int32_t>(rng() % 3);
    case 2: return INT32_MAX - static_cast<int32_t>(rng() % 3);
    case 3: return -static_cast<int32_t>(rng() % 2000);
    case 4: return static_cast<int32_t>(rng() % 140) * 128;
    default: return static_cast<int32_t>(rng() % 16257);
    }
}

TEST_F(ModulatorTest, MutatedSettingsPlayWithoutFault)
{
    const SInputs inputs;
    CMidiSynthPlugin synth(nullptr, kRate, 0);
    // A fixed seed makes every run draw the same settings, so a failing iteration can be repeated.
    // Adding or removing a draw changes all that follow.
    std::mt19937 rng(2126);
    const int32_t sizes[] = {16, 32, 64, 128, 256};
    int played = 0;
    for (int iteration = 0; iteration < 3000; ++iteration, ++played)
    {
        node->ResetToDefaults(true);
        UseWave(iteration % 3 == 0 ? sineWave.get() : sawWave.get());
        const int changes = 1 + static_cast<int>(rng() % 8);
        for (int k = 0; k < changes; ++k)
        {
            const int index = static_cast<int>(rng() % M::kParameterCount);
            // These four are left out of the random writes; the waveform gets its own smaller
            // range of odd values below. A skipped index is not redrawn, so an iteration may
            // change fewer settings than planned.
            if (index == M::kName || index == M::kFmInput || index == M::kOutput || index == M::kWaveform)
                continue;
            Raw(index, RandomRaw(rng));
        }
        // Noise types and wave types that the lists do not hold.
        if (rng() % 3 == 0)
        {
            Step(M::kWaveType, static_cast<int32_t>(rng() % 3) == 0 ? O::kWaveSampleMap : O::kWaveNoise);
            // The values run from -8 to 31, so they fall below the list of noises, inside it and
            // beyond it.
            node->GetParameter(M::kWaveform)->SetPendingValue(static_cast<int32_t>(rng() % 40) - 8);
            node->GetParameter(M::kWaveform)->ApplyPendingValue();
        }
        // Nothing checks the samples: the test passes when no call faults, whatever the settings
        // sound like.
        Play(synth, node, inputs, rng, sizes[rng() % 5]);
        if (HasFatalFailure())
            return;
    }
    EXPECT_EQ(3000, played);
}

TEST_F(ModulatorTest, MutatedPresetBytesLoadAndPlay)
{
    UseWave(sawWave.get());
    node->GetParameter(M::kName)->SetValueFromText("ModProbeName", false);
    Step(M::kWaveType, 6);
    Step(M::kShapeType, 14);
    Step(M::kHarmonic, 3);
    Unit(M::kOffset, 0.3f);
    const std::vector<uint8_t> original = Save();
    ASSERT_FALSE(original.empty());
    // The modulator's values follow its name in the bytes.
    const std::string probe = "ModProbeName";
    const auto at = std::search(original.begin(), original.end(), probe.begin(), probe.end());
    // Half of the mutations aim around this position. If the name is not found as plain bytes, the
    // middle of the file is used instead.
    const size_t centre = at == original.end() ? original.size() / 2 : static_cast<size_t>(at - original.begin());
    const SInputs inputs;
    CMidiSynthPlugin synth(nullptr, kRate, 0);
    std::mt19937 rng(2127);
    int loaded = 0;
    for (int iteration = 0; iteration < 2000; ++iteration)
    {
        std::vector<uint8_t> bytes = original;
        const int flips = 1 + static_cast<int>(rng() % 6);
        for (int k = 0; k < flips; ++k)
        {
            // The offset runs from -600 to +599. Should the subtraction go below zero, the
            // unsigned value wraps to a huge one, and the next line pulls it back to the last
            // byte.
            size_t pos = rng() % 2 ? centre + rng() % 1200 - 600 : rng() % bytes.size();
            pos = std::min(pos, bytes.size() - 1);
            const uint8_t flipped = static_cast<uint8_t>(bytes[pos] ^ (1u << (rng() % 8)));
            bytes[pos] = rng() % 2 ? static_cast<uint8_t>(rng()) : flipped;
        }
        // Refusing damaged bytes is a valid outcome, so such an iteration is only skipped.
        if (Load(bytes) != 0)
            continue;
        ++loaded;
        CLayerChunkInstance* layer = Layer();
        CSynthModuleCollectionChunkInstance* modules = layer ? layer->GetModules() : nullptr;
        // Bytes that load may still describe a preset without a layer, without modules or without
        // this modulator, so every step of the lookup can come back empty.
        if (auto* m = modules ? dynamic_cast<M*>(modules->FindChild("m1")) : nullptr)
            Play(synth, m, inputs, rng, 64);
        if (HasFatalFailure())
            return;
    }
    // Guards against a test that proves nothing because nearly every mutation was refused and Play
    // hardly ran.
    EXPECT_GT(loaded, 100);
    // The original still loads.
    ASSERT_EQ(0, Load(original));
    EXPECT_NE(nullptr, Layer()->GetModules()->FindChild("m1"));
}

TEST_F(ModulatorTest, RenderingAllocatesNothing)
{
    std::vector<float> in(2 * 128, 0.3f), out(2 * 128);
    const struct
    {
        int32_t wt, wf, fo;
        const float* input;
    } cases[] = {{7, 0, 0, nullptr},     {5, 0, 0, nullptr},      {5, 1, 0, nullptr}, {5, 2, 0, nullptr},
                 {5, 3, 0, nullptr},     {5, 4, 0, nullptr},      {5, 6, 0, nullptr}, {1, 0, 0, nullptr},
                 {1, 0, 0, SelfMarker()}, {1, 0, 0, in.data()}, {1, 0, 1, in.data()}};
    for (const auto& c : cases)
    {
        node->ResetToDefaults(true);
        UseWave(sawWave.get());
        Step(M::kWaveType, c.wt);
        if (c.wt == 5)
            Raw(M::kWaveform, c.wf);
        Step(M::kFmMode, c.fo);
        SModule m = Make(3u, 128);
        m.module->SetOutputBuffer(out.data(), false);
        m.module->SetFmInput(c.input);
        m.module->NoteOn(60, 100);
        m.module->RunRenderCallback(false); // band tables are built by their first reader
        ResetAllocationCount();
        SetAllocationCounting(true);
        // Changing the shape, updating the parameters and changing the block size are counted as
        // well, so none of them may allocate either.
        for (int shape : {0, 3, 4, 5, 7, 16})
        {
            Step(M::kShapeType, shape);
            m.module->UpdateParameters();
            for (int b = 0; b < 4; ++b)
                m.module->RunRenderCallback((b & 1) != 0);
            m.module->UpdateBlockSize();
            m.module->SetBlock(128);
        }
        // Counting stops before the check, whose failure message may itself allocate.
        SetAllocationCounting(false);
        EXPECT_EQ(0, GetAllocationCount()) << "routine " << m.module->GetSelectedRoutine();
    }
}
}  // namespace

namespace
{
using namespace modtest;

TEST_F(ModulatorTest, SelfMarkerArrivingAfterTheChoiceIsReadAsNoInput)
{
    node->ResetToDefaults(true);
    UseWave(sawWave.get());
    Step(M::kWaveType, 1);
    std::vector<float> in(2 * 64, 0.25f), out(2 * 64), plain(2 * 64);
    for (int fo : {0, 1})
    {
        Step(M::kFmMode, fo);
        // Module a gets an input and with it the FM or PM routine; b gets none and serves as the
        // plain reference.
        SModule a = Make(30u, 64), b = Make(30u, 64);
        a.module->SetOutputBuffer(out.data(), false);
        b.module->SetOutputBuffer(plain.data(), false);
        a.module->SetFmInput(in.data());
        a.module->NoteOn(60, 100);
        b.module->NoteOn(60, 100);
        // Copying the state gives both the same starting point, whatever each retrigger drew.
        b.module->GetRenderState() = a.module->GetRenderState();
        EXPECT_EQ(fo ? O::kRenderFm : O::kRenderPm, a.module->GetSelectedRoutine());
        // With the marker in place of the buffer, the chosen routine must neither read through the
        // pointer nor switch to feedback. Its output has to equal the plain wave bit for bit in
        // both modes.
        a.module->SetInputBuffer(SelfMarker(), 0); // the routine stays chosen
        for (int block = 0; block < 3; ++block)
        {
            a.module->RunRenderCallback(false);
            b.module->RunRenderCallback(false);
            for (int i = 0; i < 128; ++i)
                ASSERT_TRUE(SameBits(plain[i], out[i])) << fo << " " << block << " " << i;
        }
    }
}
}  // namespace
