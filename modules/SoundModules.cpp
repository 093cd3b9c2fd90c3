/*
 * Fills the registries by calling one registration function per module family in a fixed sequence,
 * starting with the preset tree's node classes, all inside a single one-time block.
 */
#include "modules/SoundModules.h"

#include <mutex>

#include "modules/effects/EffectRackChunkInstance.h"
#include "modules/filters/BaseFilterChunkInstance.h"
#include "modules/modulators/ADSREnvelopeChunkInstance.h"
#include "modules/modulators/ArpeggiatorChunkInstance.h"
#include "modules/modulators/ModulatorChunkInstance.h"
#include "modules/modulators/SequencePatternChunkInstance.h"
#include "modules/oscillators/BasicOscillatorChunkInstance.h"
#include "modules/vawavetable/VAOscillatorChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "waves/SegmentedWaveformChunkInstance.h"

void RegisterSoundModules()
{
    static std::once_flag once;
    // A concurrent caller waits here until the first has finished, so nobody returns to
    // half-filled registries. Should a registration throw, the flag stays unset and the next call
    // runs the list again.
    std::call_once(once, [] {
        RegisterPresetTreeNodeClasses();
        RegisterEffectRackCreator();
        RegisterModulatorCreators();
        RegisterModulatorModuleCreators();
        RegisterSequencerCreators();
        RegisterPatternCreators();
        RegisterOscillatorCreators();
        RegisterFilterCreators();
        RegisterSegmentedWaveformCreator();
        RegisterVAWavetableCreators();
    });
}
