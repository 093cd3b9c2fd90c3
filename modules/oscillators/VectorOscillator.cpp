/*
 * Ties the four sources of a vector node to the per-source slots that the inherited render loops
 * read. A note copies each source's kind and resource from the node, starts the sample maps,
 * restarts the phases if asked to, and selects the render callbacks last. While the note sounds,
 * UpdateParameters compares the node with those cached slots and applies what differs.
 * m_sourceKind is shared by these steps, so SetUpSource has to run before anything that branches
 * on it.
 */
#include "modules/oscillators/VectorOscillator.h"

#include "foundation/Numeric.h"
#include "modules/oscillators/VectorOscillatorChunkInstance.h"

using V = CVectorOscillatorChunkInstance;

CVectorOscillator::CVectorOscillator(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine,
                                     IRenderContext* context, CMidiLayer* layer, CComplexMidiSynth* voice)
    : CBasicOscillator(node, sampleRate, engine, context, layer, voice, kKindVector)
{
    ClearUnison();
}

CVectorOscillator::~CVectorOscillator() = default;

CVectorOscillatorChunkInstance* CVectorOscillator::GetVectorNode() const
{
    return static_cast<CVectorOscillatorChunkInstance*>(m_node);
}

// The inverse is set by hand because a count of 0 has no finite reciprocal; 1 leaves a product
// unchanged.
void CVectorOscillator::ClearUnison()
{
    m_unisonCount = 0;
    m_unisonCountInverse = 1.0f;
    m_noUnison = true;
    m_spreadDetune = false;
}

void CVectorOscillator::SetUpSource(int j, int16_t type)
{
    CWaveformParameter* w = GetVectorNode()->GetWaveformParameter(j);
    m_sourceKind[j] = type;
    if (type == kSourceNoise)
    {
        m_noiseType[j] = static_cast<int16_t>(w->GetValue());
        SetResource(j, w->GetResource());
        // Values from 5 up select recorded noises, counted from 0: a value of 6 starts recorded
        // noise 1. Values below 5 need no start here.
        if (m_noiseType[j] >= 5)
            StartRecordedNoise(j, m_noiseType[j] - 5);
    }
    else
    {
        m_noiseType[j] = 0;
        SetResource(j, w->GetResource());
    }
}

void CVectorOscillator::RestartSourcePhases()
{
    V* node = GetVectorNode();
    if (m_fullRandomPhase)
    {
        m_phaseMask = static_cast<int32_t>(kOscillatorPhaseMask);
        const int32_t r = static_cast<int32_t>(NextLayerRandom() & kOscillatorPhaseMask);
        // All entries share one random phase, while each source below draws its own.
        for (int32_t& p : m_subclassPhase)
            p = r;
        for (int j = 0; j < V::kSourceCount; ++j)
        {
            // A map source plays through its sample player, so its phase slots stay untouched.
            if (m_sourceKind[j] == kSourceSampleMap)
                continue;
            const uint32_t phase = NextLayerRandom() & kOscillatorPhaseMask;
            m_unison.phase[j] = m_unison.syncPhase[j] = static_cast<int32_t>(phase);
            m_unison.startPhase[j] = static_cast<float>(phase) / static_cast<float>(kOscillatorPhaseMask);
        }
        return;
    }
    for (int32_t& p : m_subclassPhase)
        p = 0;
    m_started = 1;
    const uint32_t mask = static_cast<uint32_t>(m_phaseMask);
    for (int j = 0; j < V::kSourceCount; ++j)
    {
        if (m_sourceKind[j] == kSourceSampleMap)
            continue;
        const int32_t shape = node->GetShapeType(j);
        // Only shape types 0 and 1 start at the phase control; other shapes start at 0. With u =
        // 0.25 the product is 33554432, a quarter of the 2^27 units in a cycle.
        const float u = shape == 0 || shape == 1 ? GetVoiceP1(j) : 0.0f;
        // A start phase of 1 is the cycle start: unmasked it would sit one past the cycle, which
        // the sync loops take for a master wrap.
        const uint32_t phase = static_cast<uint32_t>(TruncToInt(u * 134217728.0f)) & mask;
        m_unison.phase[j] = m_unison.syncPhase[j] = static_cast<int32_t>(phase);
        // Keeps the unmasked control value, so a control at 1 is stored as 1 even where the masked
        // phase is 0.
        m_unison.startPhase[j] = u;
    }
}

void CVectorOscillator::NoteOn(int16_t note, int16_t velocity)
{
    CBaseOscillator::NoteOn(note, velocity);
    // Runs after the base note-on so that these values win over whatever it left in the unison
    // fields.
    ClearUnison();
    V* node = GetVectorNode();
    for (int j = 0; j < V::kSourceCount; ++j)
        SetUpSource(j, static_cast<int16_t>(node->GetWaveTypeParameter(j)->GetIntValue()));
    for (int j = 0; j < V::kSourceCount; ++j)
        if (m_sourceKind[j] == kSourceSampleMap)
            StartSamplePlayer(j, AsSampleMap(m_resources[j]), m_phaseRestart, m_retrigger != 0, true);
    // Without a restart the phases carry on from where the slots stand.
    if (m_phaseRestart)
        RestartSourcePhases();
    m_previousNoteState = kNoteHeld;
    SelectRenderCallbacks();
}

void CVectorOscillator::NoteOff(int16_t velocity)
{
    CBaseOscillator::NoteOff(velocity);
    // There may be fewer players than sources, so both limits apply.
    for (int j = 0; j < V::kSourceCount && j < GetSamplePlayerCount(); ++j)
        if (m_sourceKind[j] == kSourceSampleMap)
            SamplePlayers[j]->NoteOff();
}

void CVectorOscillator::UpdateParameters()
{
    ClearUnison();
    V* node = GetVectorNode();
    for (int j = 0; j < V::kSourceCount; ++j)
    {
        const int16_t type = static_cast<int16_t>(node->GetWaveTypeParameter(j)->GetIntValue());
        CWaveformParameter* w = node->GetWaveformParameter(j);
        if (type != m_sourceKind[j])
        {
            SetUpSource(j, type);
            // A source turned into a map starts the held note in it.
            if (type == kSourceSampleMap)
                StartSamplePlayer(j, AsSampleMap(m_resources[j]), true, true, true);
        }
        else if (type == kSourceNoise)
        {
            // The value is narrowed just as SetUpSource stored it, so an unchanged noise compares
            // equal and is not started again.
            if (static_cast<int16_t>(w->GetValue()) != m_noiseType[j])
                SetUpSource(j, type);
        }
        else if (w->GetResource() != m_resources[j])
        {
            SetResource(j, w->GetResource());
            // A map source keeps playing until its map changes.
            if (type == kSourceSampleMap && j < GetSamplePlayerCount())
                SamplePlayers[j]->SetMap(AsSampleMap(m_resources[j]));
        }
    }
    // The vintage amount and the sync master, as every oscillator.
    CBaseOscillator::UpdateParameters();
}
