// The operator: its node against the metadata, the four operations over a table of inputs against
// a frame-by-frame reference, ramps, note-on resets, damaged operations, self-fed inputs and a
// preset round trip.
#include "modules/oscillators/Operator.h"
#include "modules/oscillators/OperatorChunkInstance.h"
#include "presettree/tests/TreeFixture.h"

#include "engine/MidiSynthPlugin.h"
#include "engine/VoiceModules.h"
#include "presettree/ChunkFactory.h"
#include "presettree/MetadataCheck.h"

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{
using N = COperatorChunkInstance;
using treetest::TreeTest;

// One block written from the steps: per frame both channels with the same ramp values, then
// each ramp advances by its step.
void ReferenceBlock(const float* x1, const float* x2, float* out, int frames, int op, bool add, const float* start,
                    const float* step)
{
    // The order offset 1, scale 1, offset 2, scale 2 is the one GetPrevious uses, so the same
    // index serves for both.
    float o1 = start[0], s1 = start[1], o2 = start[2], s2 = start[3];
    for (int f = 0; f < frames; ++f)
    {
        for (int c = 0; c < 2; ++c)
        {
            // The scale is applied before the offset, so an offset is not scaled.
            const float a = s1 * x1[2 * f + c] + o1;
            const float b = s2 * x2[2 * f + c] + o2;
            float r = 0.0f;
            if (op == 0)
                r = a + b;
            else if (op == 1)
                r = a * b;
            else if (op == 2)
                r = a > b ? 1.0f : 0.0f;
            else
                r = a < b ? 1.0f : 0.0f;
            out[2 * f + c] = add ? out[2 * f + c] + r : r;
        }
        // Advanced once per frame, after both channels. The running sum is deliberate for the
        // exact comparison: start + f * step could round differently.
        o1 += step[0];
        s1 += step[1];
        o2 += step[2];
        s2 += step[3];
    }
}

// Holds a node with default values and an instance; a test calls Make to get a module with its
// buffers. Parameters live on the node, so they stay set when Make replaces the module.
class OperatorTest : public treetest::TreeTest
{
protected:
    static constexpr int kRate = 48000;

    void SetUp() override
    {
        treetest::TreeTest::SetUp();
        description = GetParameterMetadata("Velmora3")->FindChunk("Operator");
        ASSERT_NE(nullptr, description);
        node = new N(description, nullptr, "p3", "Operator 3");
        node->ResetToDefaults(true);
        node->ApplyPendingValues();
        instance = std::make_unique<CMidiSynthPlugin>(nullptr, kRate, 0);
    }
    void TearDown() override
    {
        // The module goes first because it was built on the node and the instance. The node is
        // released rather than deleted, and before the base fixture is torn down.
        module.reset();
        instance.reset();
        node->Release();
        treetest::TreeTest::TearDown();
    }
    void Make(int block)
    {
        module = std::make_unique<COperator>(node, kRate, nullptr, instance.get(), nullptr, nullptr);
        module->SetBlockLength(block);
        // The buffers get their final size before their addresses are handed over. The module is
        // given raw pointers, so tests may change the contents afterwards but must not resize the
        // vectors.
        in1.assign(size_t(2 * block), 0.0f);
        in2.assign(size_t(2 * block), 0.0f);
        out.assign(size_t(2 * block), 0.0f);
        module->SetInputBuffer(in1.data(), 0);
        module->SetInputBuffer(in2.data(), 1);
        module->SetOutputBuffer(out.data(), false);
        // Tests usually set parameters after this call, and the first block still starts at the
        // new values, not on a ramp from the defaults.
        module->NoteOn(60, 100);
    }
    // Writes to the node only; a module picks the value up when it renders its next block.
    void Set(int index, float x) { node->GetParameter(index)->SetValue(x, false, true); }
    // What an unmodulated parameter reads on the audio thread.
    float Unit(int index)
    {
        // Read back from the stored integer instead of using the float that was set, so that the
        // expected value carries the same rounding. The exact comparisons below depend on it.
        const float x = float(node->GetParameter(index)->GetValue()) / float(kParameterFullScale);
        return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
    }

    CParameterChunk* description = nullptr;
    N* node = nullptr;
    std::unique_ptr<CMidiSynthPlugin> instance;
    std::unique_ptr<COperator> module;
    std::vector<float> in1, in2, out;
};

TEST_F(OperatorTest, NodeMatchesItsMetadataAndTheFactoryMakesBothSides)
{
    std::string problems;
    EXPECT_TRUE(CheckNodeMatchesMetadata(node, problems)) << problems;
    ASSERT_EQ(N::kParameterCount, node->GetParameterCount());
    // One key for each parameter, in index order. The loop runs to kParameterCount, so a new
    // parameter needs a new key here.
    const char* keys[] = {"bp", "name", "px", "py", "in1", "in2", "out", "tp", "of", "ui", "ot", "1v", "o2", "2v"};
    for (int i = 0; i < N::kParameterCount; ++i)
        EXPECT_STREQ(keys[i], node->GetParameter(i)->GetId()) << i;
    EXPECT_EQ(node->GetParameter(N::kInterface), node->GetInterfaceParameter());
    EXPECT_EQ(503, node->GetDisplayOrder());
    EXPECT_EQ(CT_OPERATOR, node->GetChunkType());
    EXPECT_EQ(2, node->GetInputCount());
    EXPECT_EQ(1, node->GetOutputCount());
    // The ports are the parameters themselves, seen through another type; the casts bring both
    // pointers to a common type for the comparison.
    EXPECT_EQ(node->GetParameter(N::kInput1), static_cast<CParameter*>(node->GetInputPort(0)));
    EXPECT_EQ(node->GetParameter(N::kInput2), static_cast<CParameter*>(node->GetInputPort(1)));
    EXPECT_EQ(node->GetParameter(N::kOutput), static_cast<CParameter*>(node->GetOutputPort()));
    EXPECT_EQ(node->GetParameter(N::kType), node->GetTypeParameter());
    // A second registration adds nothing.
    node->RegisterParameters();
    EXPECT_EQ(N::kParameterCount, node->GetParameterCount());

    CChunkInstance* made =
        CreateChunkInstanceOfType(CT_OPERATOR, description, nullptr, "p1", "Operator 1", "Op1", 0, nullptr);
    // A dynamic_cast of null gives null, so this one check covers both a failed creation and a
    // wrong type.
    ASSERT_NE(nullptr, dynamic_cast<N*>(made));
    VoiceModuleCreator create = GetVoiceModuleCreator(CT_OPERATOR);
    ASSERT_NE(nullptr, create);
    std::unique_ptr<CMIDISynth> m(create(made, kRate, nullptr, instance.get(), nullptr, nullptr));
    EXPECT_NE(nullptr, dynamic_cast<COperator*>(m.get()));
    // The module is destroyed before the node it was created from, in the same order as in
    // TearDown.
    m.reset();
    made->Release();
}

TEST_F(OperatorTest, EveryOperationMatchesTheReferenceOverATableOfInputs)
{
    struct SCase
    {
        int op;
        float of, s1, o2, s2;
        bool add;
    };
    // Each operation runs once with plain inputs and once with its own offsets and scales. In the
    // last case both inputs are treated alike, so equal samples stay equal until the first offset
    // changes.
    const SCase cases[] = {
        {0, 0.0f, 1.0f, 0.0f, 1.0f, false}, {0, 0.3f, 0.5f, 0.7f, 0.25f, true}, {1, 0.0f, 1.0f, 0.0f, 1.0f, false},
        {1, 0.5f, 0.2f, 0.1f, 0.9f, true},  {2, 0.0f, 1.0f, 0.0f, 1.0f, false}, {2, 0.2f, 0.6f, 0.4f, 0.3f, false},
        {3, 0.0f, 1.0f, 0.0f, 1.0f, false}, {3, 0.1f, 0.8f, 0.1f, 0.8f, true},
    };
    for (int block : {16, 64})
        for (const SCase& c : cases)
        {
            Make(block);
            node->GetTypeParameter()->SetIntValue(c.op);
            Set(N::kOffset1, c.of);
            Set(N::kScale1, c.s1);
            Set(N::kOffset2, c.o2);
            Set(N::kScale2, c.s2);
            std::vector<float> expect(out.size());
            // -1 marks that no block has been rendered yet. Real values lie between 0 and 1, so it
            // cannot be mistaken for one.
            float previous[4] = {-1.0f, -1.0f, -1.0f, -1.0f};
            // The first pass starts at its targets, the second ramps offset 1, and the third holds
            // the new value with a step of zero.
            for (int pass = 0; pass < 3; ++pass)
            {
                // f counts floats here, not frames, so the two channels of a frame get different
                // samples and a channel mix-up would show.
                for (int f = 0; f < 2 * block; ++f)
                {
                    // Equal values on some frames, so the comparisons meet a tie.
                    in1[size_t(f)] = (f % 5 == 0) ? 0.25f : std::sin(0.37f * float(f + 11 * pass));
                    in2[size_t(f)] = (f % 5 == 0) ? 0.25f : std::cos(0.23f * float(f + 7 * pass));
                    // Both outputs start from the same non-zero pattern, which adding must keep
                    // and replacing must overwrite.
                    out[size_t(f)] = expect[size_t(f)] = 0.125f * float(f % 7);
                }
                if (pass == 1)
                    Set(N::kOffset1, 1.0f - c.of);  // a ramp over the next block
                // Read after the change above and before the render, as the module sees them.
                const float target[4] = {Unit(N::kOffset1), Unit(N::kScale1), Unit(N::kOffset2), Unit(N::kScale2)};
                float start[4], step[4];
                for (int i = 0; i < 4; ++i)
                {
                    start[i] = previous[i] >= 0.0f ? previous[i] : target[i];
                    // For example, offset 1 going from 0.3 to 0.7 over 16 frames steps by about
                    // 0.025. Both block lengths are powers of two, so the reciprocal is exact.
                    step[i] = (target[i] - start[i]) * (1.0f / float(block));
                    // The next block starts from the target, not from the summed ramp, so rounding
                    // errors do not build up over the blocks.
                    previous[i] = target[i];
                }
                ReferenceBlock(in1.data(), in2.data(), expect.data(), block, c.op, c.add, start, step);
                module->RunRenderCallback(c.add);
                for (size_t i = 0; i < out.size(); ++i)
                    ASSERT_EQ(expect[i], out[i]) << "op " << c.op << " block " << block << " pass " << pass << " i " << i;
                for (int i = 0; i < 4; ++i)
                    EXPECT_EQ(target[i], module->GetPrevious(i));
            }
        }
}

TEST_F(OperatorTest, ExactResultsOfSmallInputs)
{
    // (op, x1, x2) with scales 1 and offsets 0: the plain operation.
    struct SCase
    {
        int op;
        float x1, x2, expect;
    };
    // The values are exact in binary, so the results can be compared without a tolerance. Inputs
    // such as 3 and -1 show that samples are not limited to the parameter range, and the 0.25
    // pairs are ties.
    const SCase cases[] = {
        {0, 0.5f, 0.25f, 0.75f}, {0, -1.0f, 1.0f, 0.0f}, {1, 0.5f, -0.5f, -0.25f}, {1, 3.0f, 0.0f, 0.0f},
        {2, 0.5f, 0.25f, 1.0f},  {2, 0.25f, 0.25f, 0.0f}, {2, -1.0f, 0.0f, 0.0f},  {3, -1.0f, 0.0f, 1.0f},
        {3, 0.25f, 0.25f, 0.0f}, {3, 2.0f, 1.0f, 0.0f},
    };
    Set(N::kOffset1, 0.0f);
    Set(N::kScale1, 1.0f);
    Set(N::kOffset2, 0.0f);
    Set(N::kScale2, 1.0f);
    for (const SCase& c : cases)
    {
        Make(16);
        node->GetTypeParameter()->SetIntValue(c.op);
        for (int f = 0; f < 16; ++f)
        {
            in1[size_t(2 * f)] = in1[size_t(2 * f + 1)] = c.x1;
            in2[size_t(2 * f)] = in2[size_t(2 * f + 1)] = c.x2;
        }
        module->RunRenderCallback(false);
        for (float v : out)
            ASSERT_EQ(c.expect, v) << "op " << c.op << " " << c.x1 << " " << c.x2;
    }
}

TEST_F(OperatorTest, RampsReachTheTargetAtTheNextBlockAndRetriggerStartsThere)
{
    Make(32);
    node->GetTypeParameter()->SetIntValue(0);
    Set(N::kOffset1, 0.0f);
    Set(N::kScale1, 0.0f);
    Set(N::kOffset2, 0.0f);
    Set(N::kScale2, 0.0f);
    // This block at zero gives the module a previous value. Without it the next block would start
    // at its target and there would be no ramp to see.
    module->RunRenderCallback(false);
    for (float v : out)
        ASSERT_EQ(0.0f, v);
    Set(N::kOffset1, 1.0f);
    module->RunRenderCallback(false);
    // Output = "of" alone: rises linearly from 0, both channels alike, below 1 in this block.
    for (int f = 0; f < 32; ++f)
    {
        EXPECT_EQ(out[size_t(2 * f)], out[size_t(2 * f + 1)]);
        // Frame f is at f / 32, so the last one reaches 31/32 and the target itself comes with the
        // first frame of the next block.
        EXPECT_NEAR(float(f) / 32.0f, out[size_t(2 * f)], 1e-6f);
    }
    module->RunRenderCallback(false);
    EXPECT_EQ(1.0f, out[0]);

    // A retriggered note starts at the targets; a legato one would have ramped.
    Set(N::kOffset1, 0.0f);
    module->NoteOn(62, 100);
    module->RunRenderCallback(false);
    for (float v : out)
        ASSERT_EQ(0.0f, v);
}

TEST_F(OperatorTest, DamagedOperationWritesSilenceAndAddsNothing)
{
    // Two numbers just past the last operation, one far above and one negative.
    for (int op : {4, 5, 127, -1})
    {
        Make(16);
        node->GetTypeParameter()->SetIntValue(op);
        if (node->GetTypeParameter()->GetIntValue() <= 3 && node->GetTypeParameter()->GetIntValue() >= 0)
            continue;  // the parameter kept the value inside its range
        Set(N::kOffset1, 0.5f);
        // The value 7 tells the two modes apart: replacing must clear it to 0, adding must leave
        // it untouched.
        std::fill(out.begin(), out.end(), 7.0f);
        module->RunRenderCallback(false);
        for (float v : out)
            ASSERT_EQ(0.0f, v) << op;
        std::fill(out.begin(), out.end(), 7.0f);
        module->RunRenderCallback(true);
        for (float v : out)
            ASSERT_EQ(7.0f, v) << op;
        // The ramp memory moves on even though nothing was computed, so a later valid operation
        // would continue from the current offset.
        EXPECT_EQ(0.5f, module->GetPrevious(COperator::kOffset1));
    }
}

TEST_F(OperatorTest, UnconnectedAndSelfFedInputsReadTheNoiseBlock)
{
    Make(64);
    // Multiplication makes the second input visible in every output sample: in1 * (noise + 0.5).
    node->GetTypeParameter()->SetIntValue(1);
    Set(N::kOffset1, 0.0f);
    Set(N::kScale1, 1.0f);
    Set(N::kOffset2, 0.5f);
    Set(N::kScale2, 1.0f);
    for (int f = 0; f < 128; ++f)
        in1[size_t(f)] = 0.5f + 0.001f * float(f);
    // A null buffer stands for an input with nothing connected.
    module->SetInputBuffer(nullptr, 1);
    module->RunRenderCallback(false);
    const float* noise = instance->GetDenormalNoiseBlock();
    ASSERT_NE(nullptr, noise);
    std::vector<float> unconnected = out;
    // The noise block holds one value per frame, used for both channels, while in1 is interleaved.
    // The exact check proves that the noise is read; the second check shows that it is too small
    // to matter.
    for (int f = 0; f < 64; ++f)
        for (int c = 0; c < 2; ++c)
        {
            const float expect = in1[size_t(2 * f + c)] * (noise[f] + 0.5f);
            ASSERT_EQ(expect, out[size_t(2 * f + c)]) << f;
            EXPECT_NEAR(0.5f * in1[size_t(2 * f + c)], out[size_t(2 * f + c)], 1e-6f);
        }

    // Fed by its own output: the same as unconnected, whatever the output block held.
    module->SetInputBuffer(out.data(), 1);
    // If the module read its own output, the 3 would turn the factor into 3 + 0.5 = 3.5 instead of
    // about 0.5. The result must equal the earlier one bit for bit, so the noise block has to stay
    // the same between the two renders.
    std::fill(out.begin(), out.end(), 3.0f);
    module->RunRenderCallback(false);
    EXPECT_EQ(unconnected, out);
}

// Works on the preset tree alone and renders nothing, so it uses the base fixture directly.
TEST_F(TreeTest, OperatorPresetSavesReloadsAndSavesTheSameBytes)
{
    CSynthModuleCollectionChunkInstance* modules = Layer()->GetModules();
    auto* first = dynamic_cast<N*>(modules->AddNewItem(CT_OPERATOR, -1, false, true));
    auto* second = dynamic_cast<N*>(modules->AddNewItem(CT_OPERATOR, -1, false, true));
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    EXPECT_EQ('p', first->CChunkInstance::GetKey()[0]);
    // Copied into strings because loading rebuilds the modules: first and second must not be used
    // after Load, and the keys are how the new ones are found.
    const std::string key1 = first->CChunkInstance::GetKey(), key2 = second->CChunkInstance::GetKey();
    first->GetTypeParameter()->SetIntValue(2);
    first->GetOffset1Parameter()->SetValue(0.3f, false, true);
    first->GetScale2Parameter()->SetValue(0.6f, false, true);
    second->GetTypeParameter()->SetIntValue(1);
    second->GetOffset2Parameter()->SetValue(0.8f, false, true);
    // Connects the first module to the second input (index 1) of the second, which the reloaded
    // port is checked for below.
    ASSERT_TRUE(modules->ConnectModules(first, second, 1, true, false));

    auto values = [](CChunkInstance* n) {
        std::vector<int32_t> v;
        // The raw integers are compared, so neither float conversion nor a tolerance can hide a
        // changed value.
        for (int i = 0; i < n->GetParameterCount(); ++i)
            v.push_back(n->GetParameter(i)->GetValue());
        return v;
    };
    const auto v1 = values(first), v2 = values(second);
    const std::vector<uint8_t> saved = Save();
    ASSERT_FALSE(saved.empty());
    // Changed after saving, so a load that did nothing would leave 0 here and fail the check for
    // 2.
    first->GetTypeParameter()->SetIntValue(0);
    ASSERT_EQ(0, Load(saved));

    // The collection is fetched again, since the pointer from before the load may no longer be
    // valid.
    modules = Layer()->GetModules();
    CSynthModule* a = modules->FindModule(key1.c_str());
    CSynthModule* b = modules->FindModule(key2.c_str());
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(v1, values(a->GetNode()));
    EXPECT_EQ(v2, values(b->GetNode()));
    auto* reloaded = dynamic_cast<N*>(b->GetNode());
    ASSERT_NE(nullptr, reloaded);
    EXPECT_EQ(2, dynamic_cast<N*>(a->GetNode())->GetTypeParameter()->GetIntValue());
    const std::vector<CSynthModule*> sources = reloaded->GetInputPort(1)->GetConnectedModules();
    ASSERT_EQ(1u, sources.size());
    EXPECT_EQ(a, sources[0]);
    // Saving once more catches what the value checks miss, such as a changed order or an extra
    // entry.
    EXPECT_EQ(saved, Save());
}
}  // namespace
