// Runs the blocks the filters of a group of voices parked, in the voices' order: up to `width`
// of them at a time through a voice-group loop, a lone one through the one-voice loop (the same
// for less), and one of another length (the block size changed between voices) on its own.
#pragma once
#include <cstdint>

class IVoiceLaneModule;

// parked(module, add) gives a module's parked block and sets add to its output mode;
// runLanes(blocks, add, n) runs n blocks side by side; runOne(block, add) runs one.
template <class Block, int MaxLanes, class Parked, class RunLanes, class RunOne>
void RunParkedFilterBlocks(IVoiceLaneModule* const* modules, int count, int width, Parked parked,
                           RunLanes runLanes, RunOne runOne)
{
    Block* blocks[MaxLanes];
    uint8_t add[MaxLanes];
    int n = 0;
    auto run = [&]() {
        if (n == 1)
            runOne(*blocks[0], add[0] != 0);
        else if (n > 1)
            runLanes(blocks, add, n);
        n = 0;
    };
    for (int k = 0; k < count; ++k)
    {
        uint8_t blockAdd = 0;
        Block& b = parked(modules[k], blockAdd);
        if (n > 0 && b.frames != blocks[0]->frames)
        {
            runOne(b, blockAdd != 0);
            continue;
        }
        blocks[n] = &b;
        add[n] = blockAdd;
        if (++n == width)
            run();
    }
    run();
}
