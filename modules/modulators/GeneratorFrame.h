// Pieces shared by the layer's control-rate generators: the curve-shape interpolation of the
// envelopes, the envelope stage block of the LFO nodes, and the frame of the three LFOs
// (layer-wide copying, noise, envelope driving, range and display values).
#pragma once
#include <cstdint>
#include <memory>

#include "engine/MIDISynth.h"
#include "foundation/Random.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/ModulationSource.h"
#include "presettree/ParameterTable.h"

class CAREnvelopeGenerator;

// Value between l0 and l1 at index i (0 .. 262144, 2^18 steps over the stage) of curve c
// (0 .. 16256) of the envelope curve set; each envelope forms i in its own way.
float CurveShapeAt(float l0, float l1, int32_t i, int32_t c);

// A level, a time and a curve.
struct SEnvelopeStage
{
    CVintageParameter level;
    CVintageParameter time;
    CModulateableParameter curve;
};

// The delay-attack-release block of an LFO node: stage 0 delay, 1 attack, 2 release, 3 end.
// The node registers stage 0's time, stage 1's time and curve and all of stage 2; the
// envelope reads fixed values for the others.
struct SEnvelopeStageBlock
{
    // Positions of the registered parameters, counted from the node's delay time.
    enum
    {
        kDelayTime,
        kAttackTime,
        kAttackCurve,
        kReleaseTime,
        kReleaseCurve,
        kFinalLevel,
        kParameterCount
    };

    CParameter leading;
    SEnvelopeStage stages[4];
};

namespace envelopestages
{
template <int Stage>
CVintageParameter* Time(SEnvelopeStageBlock& block)
{
    return &block.stages[Stage].time;
}
template <int Stage>
CModulateableParameter* Curve(SEnvelopeStageBlock& block)
{
    return &block.stages[Stage].curve;
}
template <int Stage>
CVintageParameter* Level(SEnvelopeStageBlock& block)
{
    return &block.stages[Stage].level;
}
}  // namespace envelopestages

// The six parameters every LFO node registers from its stage block, in its list from the node's
// delay time on (TableRow); vintage offsets from version 68, a quarter of the amount.
inline constexpr SParameterRow<SEnvelopeStageBlock> kEnvelopeStageRows[] = {
    VintageRow<&envelopestages::Time<0>>(SEnvelopeStageBlock::kDelayTime, "dt", 68, 0.25f),
    VintageRow<&envelopestages::Time<1>>(SEnvelopeStageBlock::kAttackTime, "at", 68, 0.25f),
    Row<&envelopestages::Curve<1>>(SEnvelopeStageBlock::kAttackCurve, "as"),
    VintageRow<&envelopestages::Time<2>>(SEnvelopeStageBlock::kReleaseTime, "rt", 68, 0.25f),
    Row<&envelopestages::Curve<2>>(SEnvelopeStageBlock::kReleaseCurve, "rs"),
    VintageRow<&envelopestages::Level<2>>(SEnvelopeStageBlock::kFinalLevel, "fl", 68, 0.25f),
};
static_assert(ParameterRowsInOrder(kEnvelopeStageRows, SEnvelopeStageBlock::kParameterCount));

// Whether a node's positions of the stage parameters follow the block's order from its delay time.
template <class Node>
constexpr bool EnvelopeStagesInPlace()
{
    using B = SEnvelopeStageBlock;
    const int d = Node::kDelayTime;
    return int(Node::kAttackTime) == d + B::kAttackTime && int(Node::kAttackCurve) == d + B::kAttackCurve &&
           int(Node::kReleaseTime) == d + B::kReleaseTime && int(Node::kReleaseCurve) == d + B::kReleaseCurve &&
           int(Node::kFinalLevel) == d + B::kFinalLevel;
}

// Nodes that own a stage block answer it here (LFO, noise and sequencer LFO nodes).
class CEnvelopeStageOwner
{
public:
    virtual ~CEnvelopeStageOwner() = default;
    virtual SEnvelopeStageBlock* GetEnvelopeStages() = 0;
};

// Base of the LFO, noise LFO and sequencer LFO generators.
// Free rate in Hz of a 0 .. 16256 value: 255 rates 0.01 .. 100 Hz, half a step of slope per
// 64 values so each segment rises half way and then steps up.
float LfoRateHz(int32_t value);

class CControlGenerator : public CMIDISynth, public CModulationSource
{
public:
    CControlGenerator(CModulationSourceChunkInstance* node, const char* category, int kind, int32_t sampleRate,
                      CMidiSynthEngine* engine, IRenderContext* context, CMidiLayer* layer,
                      CComplexMidiSynth* voice);
    ~CControlGenerator() override;

    void NoteOn(int16_t note, int16_t velocity) override;
    void NoteOff(int16_t velocity) override;
    void Stop(bool hard) override;
    float SetSampleRate(int32_t rate) override;
    void SelectRenderCallbacks() override {}
    void GetRange(float* minimum, float* maximum) const override;

    float GetDisplayValue(int i) const { return (i >= 0 && i < 2) ? m_display[i] : 0.0f; }
    float GetRangeMinimum() const { return m_rangeMinimum; }
    float GetRangeMaximum() const { return m_rangeMaximum; }
    CAREnvelopeGenerator* GetEnvelope() const { return m_envelope.get(); }
    uint32_t GetNoiseSeed() const { return m_noiseSeed; }
    void SetNoiseSeed(uint32_t seed) { m_noiseSeed = seed; }

    // One control block.
    virtual void RenderBlock() = 0;
    static void Render(CMIDISynth* module);

protected:
    // Trigger modes 0 and 1 on a voice: takes over the layer-wide instance's value (or 0
    // without one) and answers true; the caller then does nothing else this block.
    bool FollowLayerWide(int trigger);
    // The envelope's value of the previous block, then one envelope block; 0 when bypassed,
    // 1 without an envelope.
    float DriveEnvelope(bool bypass);
    SourceValueTable Sources() const;
    // Rate in Hz of the LFO kinds for their attack and release times: synced, from the tempo
    // and the rate's step; free, from the rate table.
    float RateHz(int32_t rateValue, bool sync, int32_t multiplier, int32_t modifier) const;
    // The free or synced rate in Hz (RateHz) of a node with the LFO's rate and sync keys.
    template <class Node>
    float NodeRateHz(Node* node) const
    {
        return RateHz(node->GetPlain(Node::kRate)->GetValue(), node->GetPlain(Node::kSync)->IsOn(),
                      node->GetPlain(Node::kSyncMultiplier)->GetIntValue(),
                      node->GetPlain(Node::kSyncModifier)->GetIntValue());
    }
    // The envelope's attack or release time, or the given seconds when longer.
    float EnvelopeTimeAtLeast(bool attack, float seconds);
    // The last steps of a note-on and a stop: the envelope follows, and a started note counts as held.
    void StartEnvelope(int16_t note, int16_t velocity);
    void StopEnvelope(bool hard);
    int32_t InternalBlockSize() const;
    // The range of an output mode ("md") for a peak of the given amplitude; a mode outside the
    // three keeps the range last set.
    enum EOutputMode
    {
        kOutputUnipolar = 0,  // 0 .. amplitude
        kOutputBipolar = 1,   // -amplitude .. amplitude
        kOutputUnit = 2,      // 0 .. 1
    };
    void RangeOfMode(int mode, float amplitude, float* minimum, float* maximum) const;
    float NoiseValue() const { return static_cast<float>(static_cast<int32_t>(m_noiseSeed & 0x3FFF) - 8192) / 16384.0f; }
    void AdvanceNoise() { m_noiseSeed = NextRandomState(m_noiseSeed); }
    void ReseedNoise();

    CModulationSourceChunkInstance* m_sourceNode;
    std::unique_ptr<CAREnvelopeGenerator> m_envelope;
    float m_display[2] = {1.0f, 0.0f};
    float m_rangeMinimum = 0.0f;
    float m_rangeMaximum = 1.0f;
    uint32_t m_noiseSeed = 0x2545F491u;
};

// The rate and engine a generator is built with from a render context (44100 Hz without one).
int32_t ControlGeneratorRate(IRenderContext* context);
CMidiSynthEngine* ControlGeneratorEngine(IRenderContext* context);

// Builds generator G for a node of kind Node; nullptr for a node of another kind.
template <class G, class Node>
G* CreateControlGenerator(CChunkInstance* node, IRenderContext* context, CMidiLayer* layer, CComplexMidiSynth* voice)
{
    auto* typed = dynamic_cast<Node*>(node);
    if (!typed)
        return nullptr;
    return new G(typed, ControlGeneratorRate(context), ControlGeneratorEngine(context), context, layer, voice);
}

// The same, in the shape of a voice source creator.
template <class G, class Node>
CModulationSource* MakeControlGenerator(CChunkInstance* node, IRenderContext* context, CMidiLayer* layer,
                                        CComplexMidiSynth* voice)
{
    return CreateControlGenerator<G, Node>(node, context, layer, voice);
}
