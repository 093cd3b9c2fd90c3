/*
 * Keeps two tables of creator functions indexed by chunk type and builds a node's voice module or
 * modulation source through them. Setters store with release and getters load with acquire, so a
 * thread that sees a creator also sees what was written before it was registered. A null node, a
 * type out of range and an empty slot all end in a null result.
 */
#include "engine/VoiceModules.h"

#include <atomic>

#include "engine/MIDISynth.h"
#include "engine/RenderContext.h"
#include "presettree/ChunkInstance.h"

namespace
{
// Read when voices are built, possibly while another thread registers: each slot is atomic.
std::atomic<VoiceModuleCreator> g_creators[CT_COUNT] = {};
std::atomic<VoiceSourceCreator> g_voiceSourceCreators[CT_COUNT] = {};
}  // namespace

void SetVoiceModuleCreator(int chunkType, VoiceModuleCreator creator)
{
    if (chunkType >= 0 && chunkType < CT_COUNT)
        g_creators[chunkType].store(creator, std::memory_order_release);
}

VoiceModuleCreator GetVoiceModuleCreator(int chunkType)
{
    return (chunkType >= 0 && chunkType < CT_COUNT) ? g_creators[chunkType].load(std::memory_order_acquire) : nullptr;
}

CMIDISynth* CreateVoiceModule(CChunkInstance* node, IRenderContext* context, CMidiLayer* layer,
                              CComplexMidiSynth* voice, bool prime)
{
    VoiceModuleCreator create = node ? GetVoiceModuleCreator(node->GetChunkType()) : nullptr;
    if (!create)
        return nullptr;
    // Without a context the module is still built, for 44100 Hz and with no engine.
    const int32_t rate = context ? context->GetInternalSampleRate() : 44100;
    CMidiSynthEngine* engine = context ? context->GetEngine() : nullptr;
    CMIDISynth* module = create(node, rate, engine, context, layer, voice);
    // The creator's result is passed on untested; PrimeVoiceModule does the null check.
    if (prime)
        PrimeVoiceModule(module);
    return module;
}

void PrimeVoiceModule(CMIDISynth* module)
{
    if (module)
    {
        // The order matters: the stop has to meet a started note, so that the module is left
        // stopped.
        module->NoteOn(60, 127);
        module->Stop(true);
    }
}

void SetVoiceSourceCreator(int chunkType, VoiceSourceCreator creator)
{
    if (chunkType >= 0 && chunkType < CT_COUNT)
        g_voiceSourceCreators[chunkType].store(creator, std::memory_order_release);
}

VoiceSourceCreator GetVoiceSourceCreator(int chunkType)
{
    return (chunkType >= 0 && chunkType < CT_COUNT) ? g_voiceSourceCreators[chunkType].load(std::memory_order_acquire)
                                                    : nullptr;
}

CModulationSource* CreateVoiceSource(CChunkInstance* node, IRenderContext* context, CMidiLayer* layer,
                                     CComplexMidiSynth* voice)
{
    // Kinds whose generator class is not registered have none.
    VoiceSourceCreator create = node ? GetVoiceSourceCreator(node->GetChunkType()) : nullptr;
    return create ? create(node, context, layer, voice) : nullptr;
}
