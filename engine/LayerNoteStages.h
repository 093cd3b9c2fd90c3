// The two note generators in a layer's MIDI intake, ahead of its note scheduler: the step
// sequencer takes the layer's host events, the arpeggiator takes the sequencer's notes. Their
// classes live above the engine; they enter their creators here at start-up, and a layer
// without them passes notes straight to its scheduler.
#pragma once
#include "engine/MidiEvents.h"

class CChunkInstance;
class CMidiLayer;
class CMidiSynthEngine;
class IRenderContext;

class ILayerNoteStage
{
public:
    // Events one stage writes per processing block at most; what does not fit is dropped.
    static constexpr int kOutputCapacity = 2048;

    virtual void Reset() = 0;
    virtual void SetSampleRate(int rate) = 0;
    virtual void SetBlockSizes(int subBlockLength, int blockLength) = 0;
    // Seconds one pass through the current pattern lasts (0 without a pattern).
    virtual float GetPatternDuration() = 0;
    virtual bool IsBypassed() const = 0;
    // Ends the stage (the layer holds its only reference).
    virtual void Destroy() = 0;

protected:
    ~ILayerNoteStage() = default;
};

class ILayerSequencer : public ILayerNoteStage
{
public:
    virtual void ProcessEvents(const SMidiEvent* input, int inputCount, SNoteEvent* output, int* outputCount) = 0;

protected:
    ~ILayerSequencer() = default;
};

class ILayerArpeggiator : public ILayerNoteStage
{
public:
    virtual void ProcessEvents(const SNoteEvent* input, int inputCount, SNoteEvent* output, int* outputCount) = 0;

protected:
    ~ILayerArpeggiator() = default;
};

// node: the layer node's sequencer ("sq") or arpeggiator ("ar") node.
using LayerSequencerCreator = ILayerSequencer* (*)(CChunkInstance* node, int rate, CMidiLayer* layer,
                                                   IRenderContext* context, CMidiSynthEngine* engine);
using LayerArpeggiatorCreator = ILayerArpeggiator* (*)(CChunkInstance* node, int rate, CMidiLayer* layer,
                                                       IRenderContext* context, CMidiSynthEngine* engine);

void SetLayerNoteStageCreators(LayerSequencerCreator sequencer, LayerArpeggiatorCreator arpeggiator);
// Null when no creator is entered or the node is missing.
ILayerSequencer* CreateLayerSequencer(CChunkInstance* node, int rate, CMidiLayer* layer, IRenderContext* context,
                                      CMidiSynthEngine* engine);
ILayerArpeggiator* CreateLayerArpeggiator(CChunkInstance* node, int rate, CMidiLayer* layer,
                                          IRenderContext* context, CMidiSynthEngine* engine);
