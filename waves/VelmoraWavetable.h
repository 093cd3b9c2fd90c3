// Wavetable resource: frames of single-cycle waves with their band-limited tables.
#pragma once

class CVelmoraWavetable
{
public:
    // Rebuilds the tables of frames first..last (-1: the last frame).
    void RebuildFrames(int first, int last);
};
