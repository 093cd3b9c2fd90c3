/*
 * Plays the sources through the inherited render loops by filling one voice slot per source.
 * NoteOn first stores each source's kind, noise type and resource, then starts the sample players
 * and the phases from that state, and picks the render callbacks last. While the note sounds,
 * UpdateParameters compares the node's settings with the stored state and sets up again only the
 * sources that differ.
 */
#include "modules/oscillators/AdditiveOscillator.h"

#include "foundation/Numeric.h"
#include "modules/oscillators/AdditiveOscillatorChunkInstance.h"

using A = CAdditiveOscillatorChunkInstance;

CAdditiveOscillator::CAdditiveOscillator(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine,
                                         IRenderContext* context, CMidiLayer* layer, CComplexMidiSynth* voice)
    : CBasicOscillator(node, sampleRate, engine, context, layer, voice, kKindAdditive)
{
    ClearUnison();
}

CAdditiveOscillator::~CAdditiveOscillator() = default;

CAdditiveOscillatorChunkInstance* CAdditiveOscillator::GetAdditiveNode() const
{
    return static_cast<CAdditiveOscillatorChunkInstance*>(m_node);
}

// The voice slots belong to the sources, so real unison stays off: the count is 0, its inverse is
// held at 1 instead of 1/0, and no detune is spread over the slots. NoteOn calls this after the
// base NoteOn, so it overrides whatever that left in these fields.
void CAdditiveOscillator::ClearUnison()
{
    m_unisonCount = 0;
    m_unisonCountInverse = 1.0f;
    m_noUnison = true;
    m_spreadDetune = false;
}

void CAdditiveOscillator::SetUpSource(int i, int16_t type)
{
    CWaveformParameter* w = GetAdditiveNode()->GetWaveformParameter(i);
    m_sourceKind[i] = type;
    if (type == kSourceNoise)
    {
        m_noiseType[i] = static_cast<int16_t>(w->GetValue());
        SetResource(i, w->GetResource());
        // Values from 5 up select recorded noise, numbered from 0: value 7 starts recording 2.
        if (m_noiseType[i] >= 5)
            StartRecordedNoise(i, m_noiseType[i] - 5);
    }
    else
    {
        m_noiseType[i] = 0;
        SetResource(i, w->GetResource());
    }
}

void CAdditiveOscillator::RestartSourcePhases()
{
    A* node = GetAdditiveNode();
    const uint32_t mask = static_cast<uint32_t>(m_phaseMask);
    if (m_fullRandomPhase)
    {
        m_phaseMask = static_cast<int32_t>(kOscillatorPhaseMask);
        // The subclass phases share one random draw, while each source below gets its own, so the
        // sources start unrelated to each other.
        const int32_t r = static_cast<int32_t>(NextLayerRandom() & kOscillatorPhaseMask);
        for (int32_t& p : m_subclassPhase)
            p = r;
        for (int i = 0; i < A::kSourceCount; ++i)
        {
            // A map source starts through its sample player, not through a cycle phase.
            if (m_sourceKind[i] == kSourceSampleMap)
                continue;
            const uint32_t phase = NextLayerRandom() & kOscillatorPhaseMask;
            m_unison.phase[i] = m_unison.syncPhase[i] = static_cast<int32_t>(phase);
            m_unison.startPhase[i] = static_cast<float>(phase) / static_cast<float>(kOscillatorPhaseMask);
        }
        return;
    }
    for (int32_t& p : m_subclassPhase)
        p = 0;
    m_started = 1;
    for (int i = 0; i < A::kSourceCount; ++i)
    {
        if (m_sourceKind[i] == kSourceSampleMap)
            continue;
        const int32_t shape = node->GetShapeType(i);
        // Only shape types 0 and 1 read a start phase; the others begin at 0. One cycle is 2^27
        // phase units, so u = 0.25 becomes 33554432.
        const float u = shape == 0 || shape == 1 ? GetVoiceP1(i) : 0.0f;
        // Masked like the basic oscillator's: a start phase of 1 is the cycle start, not one
        // past the cycle (which the sync loops would take for a master wrap).
        const uint32_t phase = static_cast<uint32_t>(TruncToInt(u * 134217728.0f)) & mask;
        m_unison.phase[i] = m_unison.syncPhase[i] = static_cast<int32_t>(phase);
        m_unison.startPhase[i] = u;
    }
}

void CAdditiveOscillator::NoteOn(int16_t note, int16_t velocity)
{
    CBaseOscillator::NoteOn(note, velocity);
    ClearUnison();
    A* node = GetAdditiveNode();
    for (int i = 0; i < A::kSourceCount; ++i)
        SetUpSource(i, static_cast<int16_t>(node->GetWaveTypeParameter(i)->GetIntValue()));
    // Must follow the loop above, which stores the kind and resource read here.
    for (int i = 0; i < A::kSourceCount; ++i)
        if (m_sourceKind[i] == kSourceSampleMap)
            StartSamplePlayer(i, AsSampleMap(m_resources[i]), m_phaseRestart, m_retrigger != 0, true);
    if (m_phaseRestart)
        RestartSourcePhases();
    m_previousNoteState = kNoteHeld;
    SelectRenderCallbacks();
}

void CAdditiveOscillator::NoteOff(int16_t velocity)
{
    CBaseOscillator::NoteOff(velocity);
    // Bounded by the player count as well, so a source without a player is not indexed.
    for (int i = 0; i < A::kSourceCount && i < GetSamplePlayerCount(); ++i)
        if (m_sourceKind[i] == kSourceSampleMap)
            SamplePlayers[i]->NoteOff();
}

void CAdditiveOscillator::UpdateParameters()
{
    ClearUnison();
    A* node = GetAdditiveNode();
    for (int i = 0; i < A::kSourceCount; ++i)
    {
        const int16_t type = static_cast<int16_t>(node->GetWaveTypeParameter(i)->GetIntValue());
        CWaveformParameter* w = node->GetWaveformParameter(i);
        if (type != m_sourceKind[i])
        {
            SetUpSource(i, type);
            // NoteOn started players only for the sources that were maps at that time, so a source
            // that becomes one mid-note needs its start here. Cycle phases are not restarted on a
            // type change.
            if (type == kSourceSampleMap)
                StartSamplePlayer(i, AsSampleMap(m_resources[i]), true, true, true);
        }
        else if (type == kSourceNoise)
        {
            const int16_t value = static_cast<int16_t>(w->GetValue());
            if (value != m_noiseType[i])
                SetUpSource(i, type);
        }
        else if (w->GetResource() != m_resources[i])
        {
            SetResource(i, w->GetResource());
            // The existing player gets the new map directly, with no new StartSamplePlayer call.
            if (type == kSourceSampleMap && i < GetSamplePlayerCount())
                SamplePlayers[i]->SetMap(AsSampleMap(m_resources[i]));
        }
    }
    // Vintage amount (none on this node) and the sync master, as every oscillator.
    CBaseOscillator::UpdateParameters();
}
