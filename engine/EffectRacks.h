// The runtime of an effect rack as the engine runs it: a layer's insert rack and the synth
// instance's two FX buses. The effects library implements it and enters a creator at start-up;
// the engine knows no effect class.
#pragma once

#include "presettree/ChunkInstance.h"

class IRenderContext;

class IEffectRack : public CChunkObject
{
public:
    using CChunkObject::CChunkObject;

    // Runs the active effects in slot order; a copy when none is active.
    virtual void Process(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                         int frames) = 0;
    virtual void SetSampleRate(int rate) = 0;
    // Each active effect's reset, on a host transport jump or a restart.
    virtual void Reset() = 0;
    virtual void ClearBuffers() = 0;
    // Rebuilds the active list from the slots, the rack bypass and the effects' bypass.
    virtual void UpdateEffectList() = 0;
    // True while an effect is active (its tail may still ring out).
    virtual bool HasEffects() const = 0;
};

// Builds the runtime of a rack node, retaining the node; the context is given by an FX bus owner.
using EffectRackCreator = IEffectRack* (*)(CChunkInstance* node, IRenderContext* context);

void SetEffectRackCreator(EffectRackCreator creator);
EffectRackCreator GetEffectRackCreator();
// The rack runtime of a rack node (reference count 1), or null when no creator is entered.
IEffectRack* CreateEffectRack(CChunkInstance* node, IRenderContext* context);
