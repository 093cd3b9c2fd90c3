// The eight cells of a two-section tone filter (low shelf or cut, high shelf or cut), held by the
// echo, distortion, ensemble and reverb nodes. The owner gives the cells their keys; cells 0 and 1
// are spare and registered by none of the current nodes.
#pragma once
#include "presettree/ModulateableParameter.h"
#include "presettree/Parameter.h"

struct SToneFilterParameters
{
    SToneFilterParameters() = default;
    ~SToneFilterParameters() = default;

    CParameter spare0;                  // 0
    CParameter spare1;                  // 1
    CParameter lowType;                 // 2 0 = low shelf, else low cut
    CModulateableParameter lowCutoff;   // 3 cutoff index
    CModulateableParameter lowGain;     // 4 shelf gain
    CParameter highType;                // 5 0 = high shelf, else high cut
    CModulateableParameter highCutoff;  // 6
    CModulateableParameter highGain;    // 7
};
