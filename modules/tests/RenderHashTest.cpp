// Output of the real path fingerprinted: a table of renders through a synth instance whose
// hashes were recorded on a known-good build. Restructuring and speed work must keep every
// bit; a change of sound shows here as a changed hash, with the case that moved.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/MidiLayer.h"
#include "engine/MidiSynthPlugin.h"
#include "presettree/ChunkInstance.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/Parameter.h"
#include "presettree/SynthModuleCollection.h"
#include "engine/tests/EngineTestSupport.h"

namespace
{
struct SRenderCase
{
    const char* name;
    int rate;
    int hostBlock;
    int subBlock;
    std::vector<int> notes;
    bool fromHostChunk;
    uint64_t hash;
};

// FNV-1a over the bytes of both channels, frame by frame.
uint64_t HashFrames(uint64_t h, const float* l, const float* r, int frames)
{
    for (int i = 0; i < frames; ++i)
        for (const float* x : {l + i, r + i})
        {
            uint32_t bits;
            std::memcpy(&bits, x, 4);
            for (int b = 0; b < 4; ++b)
            {
                h ^= (bits >> (8 * b)) & 0xFF;
                h *= 0x100000001B3ull;
            }
        }
    return h;
}

// An edited sound handed over as a host state: cutoff, filter cutoff moved and the steal mode
// changed, so the loaded tree differs from the initial one.
std::vector<uint8_t> EditedState(int rate)
{
    CMidiSynthPlugin source(nullptr, rate, 0);
    CLayerChunkInstance* layer = source.GetRoot()->GetLayerNode(0);
    CSynthModule* filter = layer->GetModules()->FindModule("fs1");
    EXPECT_NE(filter, nullptr);
    if (filter)
        if (CParameter* cutoff = filter->GetNode()->FindParameter("cf"))
            cutoff->SetIntValue(6000);
    if (CParameter* steal = layer->FindParameter("vsmd"))
        steal->SetIntValue(4);
    void* data = nullptr;
    int size = 0;
    EXPECT_TRUE(source.GetStateChunk(&data, &size));
    return std::vector<uint8_t>(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

// Notes on at frame 0, off a little after 0.4 s (inside a sub-block), then 0.3 s of release;
// returns the hash of the output. The instance takes whole sub-blocks: an adapter buffers
// other host block sizes.
uint64_t Render(const SRenderCase& c, float* peak)
{
    CMidiSynthPlugin synth(nullptr, c.rate, 0);
    if (c.fromHostChunk)
    {
        const std::vector<uint8_t> state = EditedState(c.rate);
        EXPECT_EQ(synth.LoadPresetFromHostChunk(state.data(), int(state.size())), 0);
    }
    synth.SetBlockSize(c.hostBlock, c.subBlock);
    synth.StartPlayback(false, false, false);
    const int total = c.rate * 7 / 10, offAt = c.rate * 4 / 10 + 37;
    std::vector<float> l(size_t(c.hostBlock)), r(size_t(c.hostBlock));
    uint64_t h = 0xCBF29CE484222325ull;
    for (int start = 0; start < total; start += c.hostBlock)
    {
        std::vector<SMidiEvent> events;
        for (int note : c.notes)
            for (int edge : {0, offAt})
                if (edge >= start && edge < start + c.hostBlock)
                {
                    SMidiEvent e{};
                    e.sampleOffset = edge - start;
                    e.status = edge == 0 ? 0x90 : 0x80;
                    e.data1 = uint8_t(note);
                    e.data2 = edge == 0 ? 100 : 0;
                    events.push_back(e);
                }
        EXPECT_TRUE(synth.ProcessBlock(events.empty() ? nullptr : events.data(), int(events.size()), nullptr,
                                       nullptr, l.data(), r.data(), c.hostBlock));
        h = HashFrames(h, l.data(), r.data(), c.hostBlock);
        for (int i = 0; i < c.hostBlock; ++i)
            *peak = std::max({*peak, std::fabs(l[size_t(i)]), std::fabs(r[size_t(i)])});
    }
    return h;
}

class RenderHashTest : public enginetest::EngineFixture
{
};

TEST_F(RenderHashTest, RealPathRendersAreBitIdenticalToTheRecordedOnes)
{
    const std::vector<SRenderCase> cases = {
        {"A4 at 44.1 kHz", 44100, 512, 32, {69}, false, 0x194992B31C3C7885ull},
        {"A4 at 48 kHz", 48000, 512, 32, {69}, false, 0xE341BBC5C18D9AD1ull},
        {"A4 at 96 kHz", 96000, 512, 32, {69}, false, 0xF741DBCA8CE13045ull},
        {"host blocks of one sub-block", 48000, 32, 32, {69}, false, 0x271EDD1B59D00EA5ull},
        {"host blocks of 4096", 48000, 4096, 32, {69}, false, 0x5751D1A646D5F0C9ull},
        {"sub-blocks of 16", 48000, 512, 16, {69}, false, 0xDEAEA861D85E4511ull},
        {"sub-blocks of 128", 48000, 512, 128, {69}, false, 0xB420BFE07FB465C1ull},
        {"held chord", 48000, 512, 32, {48, 55, 60, 64, 67, 71, 74}, false, 0xF6C13AD83CC7C149ull},
        {"preset from a host chunk", 48000, 512, 32, {57, 64}, true, 0x715A1DE697B5BBF1ull},
    };
    for (const SRenderCase& c : cases)
    {
        StopEngine();
        ASSERT_NE(nullptr, StartEngine(c.rate));
        float peak = 0.0f;
        const uint64_t h = Render(c, &peak);
        EXPECT_GT(peak, 0.01f) << c.name << " is silent";
        char text[32];
        std::snprintf(text, sizeof(text), "0x%016llX", static_cast<unsigned long long>(h));
        EXPECT_EQ(h, c.hash) << c.name << ": " << text;
    }
}
} // namespace
