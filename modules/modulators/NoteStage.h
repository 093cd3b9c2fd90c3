// What the step sequencer and the arpeggiator share: the rate and step-length tables, the
// random draws, swing, gate, velocity modes, the lock-to-beat delay and the note-position wrap,
// over one base that holds their references and block geometry.
#pragma once
#include <cstdint>

#include "engine/MidiEvents.h"
#include "presettree/ChunkInstance.h"

class CModulateableParameter;
class CParameter;
class CMidiLayer;
class CMidiSynthEngine;
class IRenderContext;

namespace notesteps
{
constexpr int kMaxSteps = 32;
constexpr int kRateCount = 21;
constexpr int kLengthCount = 11;
constexpr int kNoteRuleCount = 10;

struct SStepLength
{
    double factor; // share of a step
    int repeats;   // notes played in a row for a step shorter than one slot
    int slots;     // positions of the swing grid the step covers
};

// Beats (quarter notes) per step of a rate index; indexes outside 0-20 are clamped.
double BeatsPerStep(int rateIndex);
// The length of a step's length index; indexes outside 0-10 are clamped.
const SStepLength& StepLength(int lengthIndex);
int ClampNoteRule(int rule);
// Steps a pattern plays for its stored "ns": ns + 1, kept in 1-32.
int StepCount(int ns);
// Whether ns + 1 went past the 32 steps.
bool IsStepCountCapped(int ns);
// Brings a note index into 0..heldCount-1, moving the octave with it (wrapping in 0..octaveRange).
void WrapNotePosition(int* index, int* octave, int heldCount, int octaveRange);
// Velocity mode 0 the pattern's, 1 the played one, 2 their sum, 3 their product; 0-127.
int CombineVelocity(int mode, int played, int pattern);
// Random in [(1 - spread) x value, value] at the draw r in [0, 1).
inline double RandomIn(double value, double spread, double r)
{
    const double low = (1.0 - spread) * value;
    return low + r * (value - low);
}
}  // namespace notesteps

class CNoteStage : public CChunkObject
{
public:
    CNoteStage(CChunkInstance* node, CMidiLayer* layer, IRenderContext* context, CMidiSynthEngine* engine);

    void SetStageSampleRate(int rate) { m_sampleRate = rate > 0 ? rate : 44100; }
    // Both in samples at the internal rate.
    void SetStageBlockSizes(int subBlockLength, int blockLength);
    int GetSampleRate() const { return m_sampleRate; }
    int GetSubBlockLength() const { return m_subBlockLength; }
    int GetBlockLength() const { return m_blockLength; }

protected:
    struct SStepTiming
    {
        int64_t stepDuration;
        int64_t noteDuration;
    };

    // One draw in [0, 1) from the stage's generator (x' = x * 196314165 + 907633515).
    double Draw();
    // Starts the stage's generator from the layer index and a value of the stage's own.
    void SeedDraws(uint32_t salt);
    // Random in [(1 - spread) x value, value] of two modulated parameters (one draw).
    double DrawIn(CModulateableParameter* value, CModulateableParameter* spread);
    float Modulated(CModulateableParameter* parameter) const;
    static int IntValue(const CParameter* parameter);
    static bool IsOn(const CParameter* parameter);
    static float UnitValue(const CParameter* parameter);

    double GetSamplesPerBeat() const;
    // Lock-to-beat holds for a block when the engine's setting is on and the song position is known.
    bool IsLockToBeatOn() const;
    // Samples from a first key to the next step boundary of the song (0 when close behind one).
    int64_t LockToBeatDelay(int64_t eventTime, double samplesPerStep, double beatsPerStep) const;
    // Swing, hold chance and gate of one step, drawn in that order.
    SStepTiming ComputeStepTiming(int lengthIndex, int slotStart, int slotEnd, double samplesPerStep,
                                  float holdChance, CModulateableParameter* swing, CModulateableParameter* swingSpread,
                                  CModulateableParameter* gate, CModulateableParameter* gateSpread);
    // The trigger chance draw, the velocity amount draw, then the velocity mode; 0 = silent step.
    int ComputeStepVelocity(int mode, int played, float patternVelocity, float triggerChance,
                            CModulateableParameter* amount, CModulateableParameter* spread);
    int ApplyVelocityCurve(int velocity) const;
    int GetLayerIndex() const;
    uint8_t GetLegatoFlag() const;
    // Appends one event; false when the list is full.
    bool Write(SNoteEvent* out, int* count, uint8_t status, uint8_t data1, uint8_t data2, uint8_t data3, int64_t time,
               int16_t arpeggiatorStep, int16_t sequencerStep, int16_t sequencerPattern, uint8_t slide) const;

    // The block in time order, to the sample (an input event first at equal times), so that the
    // stream does not depend on the host block and sub-block sizes: the stage's own steps up to
    // each event, the event, then the steps to the end of the block's sub-blocks. An event out
    // of time order or past the block ends the list.
    template <class Event, class TimeOf, class RunUntil, class Handle>
    void RunBlockInTimeOrder(const Event* input, int inputCount, TimeOf timeOf, RunUntil runUntil, Handle handle)
    {
        m_cursor = m_blockStartClock;
        int64_t previous = 0;
        for (int i = 0; i < inputCount; ++i)
        {
            const int64_t t = timeOf(input[i]);
            if (t < previous || t >= m_blockLength)
                break;
            previous = t;
            runUntil(m_blockStartClock + t);
            handle(input[i]);
        }
        const int64_t passes = (m_blockLength + m_subBlockLength - 1) / m_subBlockLength;
        m_clock = m_blockStartClock + passes * m_subBlockLength;
        runUntil(m_clock);
    }

    CMidiLayer* m_layer;
    IRenderContext* m_context;
    CMidiSynthEngine* m_engine;
    int32_t m_sampleRate = 44100;
    int32_t m_subBlockLength = 32;
    int32_t m_blockLength = 0;
    uint32_t m_random = 0x2545F491u;
    int64_t m_clock = 0;
    int64_t m_blockStartClock = 0;
    int64_t m_cursor = 0; // what lies before it is done
};
