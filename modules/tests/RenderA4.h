// Plays A4 (velocity 100) through a synth instance, as the tests that render real sound do.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "engine/MidiEvents.h"
#include "engine/MidiSynthPlugin.h"

namespace rendertest
{
// Renders `blocks` host blocks with the note-on at frame 0 and the note-off at frame
// `noteOffFrame` (none when negative); `afterBlock` sees each block's two channels. Returns the
// left channel.
inline std::vector<float> RenderA4(CMidiSynthPlugin& synth, int hostBlock, int blocks, int noteOffFrame,
                                   const std::function<void(int, const std::vector<float>&, const std::vector<float>&)>&
                                       afterBlock = nullptr)
{
    std::vector<float> left, l(static_cast<size_t>(hostBlock)), r(static_cast<size_t>(hostBlock));
    SMidiEvent on{};
    on.status = 0x90;
    on.data1 = 69;
    on.data2 = 100;
    SMidiEvent off = on;
    off.status = 0x80;
    off.data2 = 0;
    const int offBlock = noteOffFrame >= 0 ? noteOffFrame / hostBlock : -1;
    if (noteOffFrame >= 0)
        off.sampleOffset = noteOffFrame - offBlock * hostBlock;
    for (int b = 0; b < blocks; ++b)
    {
        SMidiEvent* e = b == 0 ? &on : (b == offBlock ? &off : nullptr);
        EXPECT_TRUE(synth.ProcessBlock(e, e ? 1 : 0, nullptr, nullptr, l.data(), r.data(), hostBlock));
        if (afterBlock)
            afterBlock(b, l, r);
        left.insert(left.end(), l.begin(), l.end());
    }
    return left;
}
}  // namespace rendertest
