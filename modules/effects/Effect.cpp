#include "modules/effects/Effect.h"

// No effect kinds are built yet: the factory makes nothing.
CEffect* CreateEffect(CChunkObject*, const char*, const char*, int) { return nullptr; }
