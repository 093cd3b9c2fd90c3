#include "waves/VelmoraWavetable.h"

// No frames or tables exist yet, so there is nothing to rebuild.
void CVelmoraWavetable::RebuildFrames(int, int) {}
