#include "modules/effects/Effect.h"

#include "modules/effects/Chorus.h"
#include "modules/effects/Compressor.h"
#include "modules/effects/Distortion.h"
#include "modules/effects/EQ4Effect.h"
#include "modules/effects/Echo.h"
#include "modules/effects/Ensemble.h"
#include "modules/effects/FilterBankEffect.h"
#include "modules/effects/LoFi.h"
#include "modules/effects/PhaserEffect.h"
#include "modules/effects/Reverb.h"
#include "modules/effects/StereoVocoder.h"
#include "modules/effects/Tremolo.h"

// The insert effect of each effect type, kept apart from the effect base so that the base knows
// no kind; the effects library enters CreateEffect as the tree's effect creator.

namespace
{
using FMakeEffect = CEffect* (*)(CChunkObject*, const char*, const char*);

template <class T>
CEffect* MakeEffect(CChunkObject* owner, const char* key, const char* name)
{
    return new T(owner, key, name);
}

// The chorus takes its line length first.
CEffect* MakeChorus(CChunkObject* owner, const char* key, const char* name)
{
    return new CChorus(8192, owner, key, name);
}

// One line per effect type; a type without a class yet keeps null (its slot stays empty).
const FMakeEffect kEffectMakers[kEffectFilterBank + 1] = {
    nullptr,  // none
    MakeEffect<CDistortionEffect>,  // 1 distortion
    MakeEffect<CLoFiEffect>,  // 2 lo-fi
    MakeEffect<CEnsembleEffect>,  // 3 ensemble
    MakeEffect<CPhaserEffect>,  // 4 phaser
    MakeEffect<CEQ4Effect>,  // 5 EQ
    MakeEffect<CStereoVocoder>,  // 6 vocoder
    MakeEffect<CEcho>,  // 7 echo
    MakeChorus,  // 8 chorus
    MakeEffect<CTremolo>,  // 9 tremolo
    MakeEffect<CReverb>,  // 10 reverb
    MakeEffect<CStereoCompressor>,  // 11 compressor
    MakeEffect<CFilterBankEffect>,  // 12 filter bank
};
}  // namespace

CEffect* CreateEffect(CChunkObject* owner, const char* key, const char* name, int effectType)
{
    if (effectType < kEffectDistortion || effectType > kEffectFilterBank)
        return nullptr;
    const FMakeEffect make = kEffectMakers[effectType];
    return make ? make(owner, key, name) : nullptr;
}
