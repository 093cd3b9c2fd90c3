/*
 * Holds two function pointers through which a layer gets its step sequencer and arpeggiator
 * without this code knowing their classes. The owner of those classes stores the pointers first;
 * until then both create calls return null.
 */
#include "engine/LayerNoteStages.h"
#include "foundation/RegistrationHooks.h"

#include <atomic>

namespace
{
std::atomic<LayerSequencerCreator> g_sequencerCreator{nullptr};
std::atomic<LayerArpeggiatorCreator> g_arpeggiatorCreator{nullptr};
}  // namespace

void SetLayerNoteStageCreators(LayerSequencerCreator sequencer, LayerArpeggiatorCreator arpeggiator)
{
    g_sequencerCreator.store(sequencer);
    g_arpeggiatorCreator.store(arpeggiator);
    NoteRegistrationHook(kHookLayerNoteStageCreators, sequencer != nullptr || arpeggiator != nullptr);
}

ILayerSequencer* CreateLayerSequencer(CChunkInstance* node, int rate, CMidiLayer* layer, IRenderContext* context,
                                      CMidiSynthEngine* engine)
{
    // Loaded once into a local, so the pointer tested is the one called, even if another thread
    // stores a different one in between.
    const LayerSequencerCreator create = g_sequencerCreator.load();
    return (create && node) ? create(node, rate, layer, context, engine) : nullptr;
}

ILayerArpeggiator* CreateLayerArpeggiator(CChunkInstance* node, int rate, CMidiLayer* layer,
                                          IRenderContext* context, CMidiSynthEngine* engine)
{
    const LayerArpeggiatorCreator create = g_arpeggiatorCreator.load();
    return (create && node) ? create(node, rate, layer, context, engine) : nullptr;
}
