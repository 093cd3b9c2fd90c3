// The synth instance of one plug-in instance.
#pragma once

class CMidiSynthPlugin
{
public:
    // Next window of the shared table of tiny positive values that keeps
    // recursive filters and unconnected inputs away from denormal numbers.
    const float* GetDenormalNoiseBlock();
};
