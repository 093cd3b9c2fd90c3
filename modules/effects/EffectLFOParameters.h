// The ten parameter cells from which an effect LFO (chorus, phaser, tremolo) takes its settings.
// The owning node constructs the group in place and gives the cells their keys.
#pragma once
#include "presettree/ModulateableParameter.h"
#include "presettree/Parameter.h"

struct SEffectLFOParameters
{
    CParameter sync;                           // 0 tempo sync on/off
    CModulateableParameter rate;               // 1 free rate, 0.1 ... 10 Hz
    CModulateableParameter depth;              // 2 depth, 0 ... 1
    CModulateableParameter spare;              // 3 registered by no current effect
    CParameter waveform;                       // 4 basic shape: sine, triangle, square, sawtooth
    CModulateableParameter stereoOffset;       // 5 right phase offset, value / 16384 of a cycle
    CModulateableParameter ratio;              // 6 right rate ratio, 0.25 ... 1 ... 4
    CParameter division;                       // 7 synchronised rate multiplier index
    CParameter modifier;                       // 8 synchronised variant index
    CParameter off;                            // 9 LFO off: depth 0 while on
};
