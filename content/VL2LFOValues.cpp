#include "content/VL2LFOValues.h"

#include "content/VL2NodeKeys.h"

void SVL2LFOValues::Register(CChunkInstance* node, const char* trigger1Key, const char* trigger2Key)
{
    node->AddParameter(&wt, "wt");
    node->AddParameter(&md, "md");
    node->AddParameter(&fq, "fq");
    node->AddParameter(&vl, "vl");
    node->AddParameter(&dc, "dc");
    node->AddParameter(&ph, "ph");
    node->AddParameter(&nv, "nv");
    node->AddParameter(&nc, "nc");
    node->AddParameter(&sm, "sm");
    node->AddParameter(&bm, "bm");
    node->AddParameter(&b3, "b3");
    node->AddParameter(&ns, "ns");
    node->AddParameter(&ls, "ls");
    char key[8];
    for (int p = 0; p < kStepCount; ++p)
    {
        vl2::PositionKey(key, p, "v");
        node->AddParameter(&stepValue[p], key);
        vl2::PositionKey(key, p, "s");
        node->AddParameter(&stepSlope[p], key);
    }
    node->AddParameter(&dt, "dt");
    node->AddParameter(&at, "at");
    node->AddParameter(&as, "as");
    node->AddParameter(&rt, "rt");
    node->AddParameter(&rs, "rs");
    node->AddParameter(&fl, "fl");
    node->AddParameter(&trigger1, trigger1Key);
    node->AddParameter(&trigger2, trigger2Key);
    node->AddParameter(&n1, "n1");
    node->AddParameter(&wi, "wi");
    node->AddParameter(&bd, "bd");
    node->AddParameter(&sh, "sh");
    // Plain keys: these waveforms take no wave type from the node.
    node->AddParameter(&w1, "w1");
    node->AddParameter(&w2, "w2");
}
