// The reverb's lines as a block kernel against the frame-by-frame pair loop: two networks in the
// same state fed the same blocks (lengths 4 to 1024, several passes round every buffer, moving
// delays) give the same bits in every output frame, every line state and every buffer, with the
// kernel of either instruction set.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "dsp/DspTables.h"
#include "dsp/SimdDispatch.h"
#include "foundation/Random.h"
#include "modules/effects/ReverbLateNetwork.h"

namespace
{
struct SLinesRig
{
    // Seeds the shared random generator before the network is set up, so two rigs built one after
    // the other draw the same numbers and start in the same state. Without the seed here, the
    // second rig would continue the sequence of the first.
    SLinesRig(int32_t lineLength, int32_t allpassLength)
    {
        VelmoraSeedRandom(31);
        network.Allocate(lineLength, allpassLength);
        network.Reset();
    }
    CReverbLateNetwork network;
};

class ReverbLinesTest : public testing::Test
{
protected:
    // Fills the shared tables once, before the first test uses a network.
    static void SetUpTestSuite() { BuildStaticTables(); }
};

TEST_F(ReverbLinesTest, BlockKernelEqualsTheFrameLoopBitForBit)
{
    struct SLinesCase
    {
        float rate;
        int32_t lineLength, allpassLength;
        float depth, speedRaw;
    };
    // Rates whose shortest delays leave the kernel its runs, and the smallest buffers that hold
    // the delays, so that the writes and reads go round the buffers' ends many times.
    const SLinesCase cases[] = {
        {48000.0f, 4096, 4096, 0.5f, 8064},
        {44100.0f, 32768, 16384, 1.0f, 16256},
        {96000.0f, 8192, 4096, 0.0f, 0},
        {22050.0f, 2048, 2048, 1.0f, 12000},
    };
    // The ratio is held at 0.49 from entry 8029 on, which keeps the angle below a quarter turn.
    // Without the limit the tangent would blow up at entry 8192 and turn negative beyond it.
    std::vector<float> tangents(8192 + 4096);
    for (size_t i = 0; i < tangents.size(); ++i)
        tangents[i] = std::tan(3.14159265f * std::min(0.49f, float(i) / 16384.0f));
    // The instruction set is a global setting, so it is remembered here and put back after the
    // loops for the tests that follow.
    const ESimdLevel before = GetSimdLevel();
    for (const ESimdLevel level : {ESimdLevel::Sse2, ESimdLevel::Avx2})
        for (const SLinesCase& c : cases)
        {
            SetSimdLevelForTesting(level);
            // The trace prints the level read back after the call, so a failure names the one in
            // force.
            SCOPED_TRACE(testing::Message() << GetSimdLevelName(GetSimdLevel()) << " " << c.rate);
            SLinesRig kernel(c.lineLength, c.allpassLength), loop(c.lineLength, c.allpassLength);
            std::mt19937 rng(7);
            std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
            std::vector<float> noiseBlocks[12];
            for (auto& n : noiseBlocks)
            {
                n.resize(1024);
                // Noise between 0 and 2e-20 is far below the signal but well above the subnormal
                // range. Each of the twelve line pairs gets its own block, so a kernel that mixed
                // up the pairs would show different bits.
                for (float& x : n)
                    x = 1e-20f * (1.0f + sample(rng));
            }
            const float* noise[12];
            for (int p = 0; p < 12; ++p)
                noise[p] = noiseBlocks[p].data();
            // All lengths are multiples of four, and 36 and 12 are no powers of two. One round is
            // 1580 frames, so 200000 frames pass about six times round the longest buffer, 32768.
            const int lengths[] = {32, 4, 8, 64, 1024, 16, 128, 256, 36, 12};
            int64_t frame = 0;
            for (int block = 0; frame < 200000; ++block)
            {
                const int n = lengths[block % 10];
                const size_t count = static_cast<size_t>(n);
                std::vector<float> in(count), kl(count), kr(count), ll(count), lr(count);
                // Eight blocks of noise are followed by 32 of silence, so both the build-up and
                // the decaying tail are compared.
                for (int i = 0; i < n; ++i)
                    in[size_t(i)] = (block % 40) < 8 ? 0.5f * sample(rng) : 0.0f;
                // Both outputs start from the same random values and not from zero. If one version
                // added to its output and the other overwrote it, the results would differ.
                for (int i = 0; i < n; ++i)
                    kl[size_t(i)] = ll[size_t(i)] = 0.25f * sample(rng);
                kr = kl;
                lr = ll;
                // The delays move with the drift and, every so often, with the density.
                const SReverbLateInputs inputs{c.rate, n,        1,          0.5f + float(block % 7) * 0.3f,
                                               0.5f,   (block / 50) % 2 ? 0.2f : 0.8f, c.depth, 9000, int32_t(c.speedRaw)};
                kernel.network.Update(inputs, tangents.data());
                loop.network.Update(inputs, tangents.data());
                kernel.network.ProcessLines(in.data(), kl.data(), kr.data(), n, noise);
                for (int p = 0; p < 12; ++p)
                    RunReverbLinePair(loop.network.GetLine(2 * p), loop.network.GetLine(2 * p + 1),
                                      loop.network.GetAllpassCoefficient(), in.data(), ll.data(), lr.data(), n, noise[p]);
                ASSERT_EQ(0, std::memcmp(kl.data(), ll.data(), sizeof(float) * size_t(n))) << "block " << block;
                ASSERT_EQ(0, std::memcmp(kr.data(), lr.data(), sizeof(float) * size_t(n))) << "block " << block;
                frame += n;
            }
            // Equal output does not prove equal state, since a wrong sample may still be waiting
            // in a buffer. Positions and whole buffers, mask + 1 floats each, are therefore
            // compared as well.
            for (int j = 0; j < kReverbLineCount; ++j)
            {
                const SReverbLine& a = kernel.network.GetLine(j);
                const SReverbLine& b = loop.network.GetLine(j);
                EXPECT_EQ(0, std::memcmp(&a.y, &b.y, sizeof(double))) << "line " << j;
                EXPECT_EQ(a.write1, b.write1) << "line " << j;
                EXPECT_EQ(a.write2, b.write2) << "line " << j;
                EXPECT_EQ(0, std::memcmp(a.buffer1, b.buffer1, sizeof(float) * (a.mask1 + 1))) << "line " << j;
                EXPECT_EQ(0, std::memcmp(a.buffer2, b.buffer2, sizeof(float) * (a.mask2 + 1))) << "line " << j;
            }
        }
    SetSimdLevelForTesting(before);
}

TEST_F(ReverbLinesTest, DiffuserRunsEqualTheFrameLoopBitForBit)
{
    // The diffuser by stage over runs against a frame loop written from its steps.
    for (int factor : {1, 4})
    {
        SCOPED_TRACE(factor);
        CReverbLateNetwork network;
        network.SetOversampling(factor);
        network.Reset();
        SReverbDiffuserStage stages[kReverbDiffuserStages];
        std::vector<float> memory[kReverbDiffuserStages];
        for (int k = 0; k < kReverbDiffuserStages; ++k)
        {
            // Copies coefficient and positions from the freshly reset network, then points the
            // copy at zeroed memory of its own. If the buffer pointer were kept, the reference and
            // the network would write into the same delay line.
            stages[k] = network.GetStage(k);
            memory[k].assign(size_t(kReverbDiffuserMask + 1), 0.0f);
            stages[k].buffer = memory[k].data();
        }
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
        std::vector<float> noise(1024, 1e-20f);
        const int lengths[] = {32, 1024, 4, 512, 100, 8};
        for (int block = 0; block < 60; ++block)
        {
            const int n = lengths[block % 6];
            const size_t count = static_cast<size_t>(n);
            std::vector<float> l(count), r(count), out(count), ref(count);
            for (int i = 0; i < n; ++i)
            {
                l[size_t(i)] = sample(rng);
                r[size_t(i)] = sample(rng);
            }
            network.ProcessDiffuser(l.data(), r.data(), out.data(), n, noise.data());
            for (int i = 0; i < n; ++i)
            {
                float x = l[size_t(i)] + r[size_t(i)];
                for (SReverbDiffuserStage& stage : stages)
                {
                    const float a = stage.coefficient;
                    // The delayed value is read before the new one is written, as in the all-pass
                    // w = x - a z, y = a w + z. The noise goes into the stored value, so it
                    // circulates in the delay line.
                    const float z = stage.buffer[stage.read];
                    const float w = x - a * z + noise[size_t(i)];
                    stage.buffer[stage.write] = w;
                    x = a * w + z;
                    // The positions wrap through the mask, which needs a power-of-two buffer
                    // length. They advance together, so the distance between them, the stage's
                    // delay, stays constant.
                    stage.read = (stage.read + 1) & kReverbDiffuserMask;
                    stage.write = (stage.write + 1) & kReverbDiffuserMask;
                }
                ref[size_t(i)] = x;
            }
            ASSERT_EQ(0, std::memcmp(out.data(), ref.data(), sizeof(float) * size_t(n))) << "block " << block;
        }
    }
}
}  // namespace
