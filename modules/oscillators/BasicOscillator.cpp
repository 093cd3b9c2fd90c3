#include "modules/oscillators/BasicOscillator.h"

#include "dsp/DspTables.h"
#include "engine/ComplexMidiSynth.h"
#include "engine/RenderContext.h"
#include "engine/Tuning.h"
#include "engine/VoiceModules.h"
#include "foundation/Numeric.h"
#include "modules/oscillators/BasicOscillatorChunkInstance.h"
#include "modules/oscillators/BasicOscillatorKernels.h"
#include "modules/oscillators/BasicOscillatorLanes.h"
#include "modules/oscillators/OscillatorMath.h"
#include "modules/oscillators/OscillatorTables.h"
#include "presettree/ModulateableParameter.h"
#include "samples/SfzFile.h"
#include "waves/BandTableSet.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/WaveformParameter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using B = CBasicOscillatorChunkInstance;

CBasicOscillator::CBasicOscillator(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine,
                                   IRenderContext* context, CMidiLayer* layer, CComplexMidiSynth* voice)
    : CBasicOscillator(node, sampleRate, engine, context, layer, voice, kKindBasic)
{
}

CBasicOscillator::CBasicOscillator(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine,
                                   IRenderContext* context, CMidiLayer* layer, CComplexMidiSynth* voice,
                                   int32_t kind)
    : CBaseOscillator(node, sampleRate, engine, context, layer, voice, kind)
{
    for (CResourceObject*& r : m_resources)
        r = nullptr;
    const int32_t type = node ? node->GetChunkType() : CT_BASIC_OSCILLATOR;
    m_samplePlayerCount = type == CT_ADDITIVE_OSCILLATOR ? 8 : (type == CT_VECTOR_OSCILLATOR ? 4 : kMaxUnisonVoices);
    for (int i = 0; i < m_samplePlayerCount; ++i)
        SamplePlayers[i] = new CSamplePlayer(engine, this, i);
    if (type == CT_BASIC_OSCILLATOR && kind == kKindBasic && node)
    {
        B* basic = GetBasicNode();
        m_idleInputs.pivot = basic->GetModulateable(B::kPivot);
        m_idleInputs.track = basic->GetModulateable(B::kKeytrack);
        m_idleInputs.drift = basic->GetModulateable(B::kDriftAmount);
        m_idleInputs.spread = basic->GetDetuneSpreadParameter();
        m_idleInputs.chordMode = basic->GetParameter(B::kChordMode);
        m_idleInputs.unisonCount = basic->GetParameter(B::kUnisonCount);
        m_stackInputs.pan = basic->GetVintage(B::kPan);
        m_stackInputs.tone = basic->GetVintage(B::kTone);
        m_stackInputs.amount = basic->GetVintage(B::kShapeAmount);
        m_stackInputs.toneSpread = basic->GetModulateable(B::kToneSpread);
        m_stackInputs.phaseSpread = basic->GetModulateable(B::kPhaseSpread);
        m_stackInputs.panSpread = basic->GetModulateable(B::kPanSpread);
        m_stackInputs.mix = basic->GetMixParameter();
    }
    else if ((type == CT_ADDITIVE_OSCILLATOR || type == CT_VECTOR_OSCILLATOR) && node)
    {
        // Their sources take the key's inputs through the base node, plus their own.
        CBaseOscillatorChunkInstance* base = GetOscillatorNode();
        m_idleInputs.pivot = base->GetModulateable(CBaseOscillatorChunkInstance::kPivot);
        m_idleInputs.track = base->GetModulateable(CBaseOscillatorChunkInstance::kKeytrack);
        m_idleInputs.drift = base->GetModulateable(CBaseOscillatorChunkInstance::kDriftAmount);
        m_perSourceKey = base->GetDetuneSpreadParameter() == nullptr && m_idleInputs.pivot && m_idleInputs.track &&
                         m_idleInputs.drift;
        if (!m_perSourceKey)
            m_idleInputs = SIdleInputs();
    }
    SelectRenderCallbacks();
}

CBasicOscillator::~CBasicOscillator()
{
    for (int i = 0; i < m_samplePlayerCount; ++i)
        delete SamplePlayers[i];
}

float CBasicOscillator::GetSampleChordRatio(int voiceIndex)
{
    return HarmonicRatioTable[GetOscillatorNode()->GetChordRatioIndex(voiceIndex) & 127];
}

double CBasicOscillator::GetSamplePitchFactor(int voiceIndex, float detuneDepth)
{
    return GetVoiceDetune(voiceIndex & 15, detuneDepth);
}

CSfzFile* CBasicOscillator::AsSampleMap(CResourceObject* resource) { return dynamic_cast<CSfzFile*>(resource); }

float CBasicOscillator::GetSampleTempo() const
{
    const float bps = m_context ? m_context->GetBeatsPerSecond() : 2.0f;
    return static_cast<float>(TruncToInt(bps * 600.0f + 0.49f)) * 0.1f;
}

void CBasicOscillator::StartSamplePlayer(int j, CSfzFile* map, bool resetPosition, bool resetHistory, bool advance)
{
    if (j < 0 || j >= m_samplePlayerCount)
        return;
    const float* controllers = nullptr;
    if (m_context)
    {
        const int channel = m_channel < 0 ? 0 : (m_channel > 15 ? 15 : m_channel);
        controllers = m_context->GetControllerValues() + channel * IRenderContext::kControllersPerChannel;
    }
    SamplePlayers[j]->NoteOn(m_note, m_velocity, controllers, map, GetVoiceP1(j), resetPosition, resetHistory, advance,
                             GetSampleTempo());
}

CBasicOscillatorChunkInstance* CBasicOscillator::GetBasicNode() const
{
    return static_cast<CBasicOscillatorChunkInstance*>(m_node);
}

void CBasicOscillator::SetUpShared(bool atNoteStart)
{
    B* node = GetBasicNode();
    m_unisonCount = StepOf(B::kUnisonCount);
    if (m_unisonCount < 0)
        m_unisonCount = 0;
    if (m_unisonCount > kMaxUnisonVoices - 1)
        m_unisonCount = kMaxUnisonVoices - 1;
    m_unisonCountInverse = m_unisonCount > 0 ? 1.0f / static_cast<float>(m_unisonCount) : 1.0f;
    m_noUnison = m_unisonCount == 0;
    m_spreadDetune = m_unisonCount > 0;
    if (atNoteStart)
        m_detuneCurveInput = node->GetParameter(B::kDetuneCurveInput)->IsOn();
    auto curve = [this](CModulateableParameter* p) {
        const int32_t n = ModulatedInt(p) >> 10;
        return ModulationCurveSet[n < 0 ? 0 : (n > 15 ? 15 : n)];
    };
    m_detuneCurve = curve(node->GetDetuneCurveParameter());
    m_panCurve = curve(node->GetPanCurveParameter());
    m_mixCurve = curve(node->GetMixCurveParameter());
    m_vintageAmount = ModulatedValue(node->GetModulateable(B::kVintageAmount));
}

void CBasicOscillator::SetUpSources()
{
    B* node = GetBasicNode();
    const int16_t type = static_cast<int16_t>(StepOf(B::kWaveType));
    auto* w1 = static_cast<CWaveformParameter*>(node->GetParameter(B::kWaveform));
    CResourceObject* resource = w1 ? w1->GetResource() : nullptr;
    const int16_t noise = type == kSourceNoise && w1 ? static_cast<int16_t>(w1->GetValue()) : 0;
    for (int i = 0; i < kMaxUnisonVoices; ++i)
    {
        m_sourceKind[i] = type;
        m_noiseType[i] = noise;
        SetResource(i, resource);
        if (type == kSourceNoise && noise >= 5)
            StartRecordedNoise(i, noise - 5);
    }
}

void CBasicOscillator::RestartPhases()
{
    const uint32_t mask = static_cast<uint32_t>(m_phaseMask);
    if (m_fullRandomPhase)
    {
        const int32_t r = static_cast<int32_t>(NextLayerRandom() & mask);
        for (int32_t& p : m_subclassPhase)
            p = r;
        for (int i = 0; i < kMaxUnisonVoices; ++i)
        {
            if (m_sourceKind[GetSourceIndex(i)] == kSourceSampleMap)
                continue;
            const uint32_t phase = NextLayerRandom() & mask;
            m_unison.phase[i] = m_unison.syncPhase[i] = static_cast<int32_t>(phase);
            m_unison.startPhase[i] = static_cast<float>(phase) / static_cast<float>(mask);
        }
        return;
    }
    for (int32_t& p : m_subclassPhase)
        p = 0;
    m_started = 1;
    const float spread = Clamp01(ModulatedValue(GetBasicNode()->GetModulateable(B::kRandomPhase)));
    for (int i = 0; i < kMaxUnisonVoices; ++i)
    {
        if (m_sourceKind[GetSourceIndex(i)] == kSourceSampleMap)
            continue;
        const uint32_t r = NextLayerRandom();
        const float u = WrapStartPhase(
            GetVoiceP1(i) + static_cast<float>(static_cast<int32_t>(r & 0x7FFF) - 0x4000) / 16384.0f * spread);
        const uint32_t phase = static_cast<uint32_t>(TruncToInt(u * 134217728.0f)) & mask;
        m_unison.phase[i] = m_unison.syncPhase[i] = static_cast<int32_t>(phase);
        m_unison.startPhase[i] = u;
    }
}

void CBasicOscillator::NoteOn(int16_t note, int16_t velocity)
{
    CBaseOscillator::NoteOn(note, velocity);
    SetUpShared(true);
    m_phaseMask = static_cast<int32_t>(kOscillatorPhaseMask);
    SetUpSources();
    // Sample maps restart with every note.
    if (m_sourceKind[0] == kSourceSampleMap)
    {
        m_phaseRestart = true;
        CSfzFile* map = AsSampleMap(m_resources[0]);
        const int count = GetUnisonVoiceCount();
        for (int j = 0; j < count && j < m_samplePlayerCount; ++j)
            StartSamplePlayer(j, map, m_phaseRestart, m_retrigger != 0, j == 0);
    }
    if (m_phaseRestart)
        RestartPhases();
    m_previousNoteState = kNoteHeld;
    SelectRenderCallbacks();
}

void CBasicOscillator::NoteOff(int16_t velocity)
{
    CBaseOscillator::NoteOff(velocity);
    for (int j = 0; j < m_samplePlayerCount; ++j)
        if (m_sourceKind[GetSourceIndex(j)] == kSourceSampleMap)
            SamplePlayers[j]->NoteOff();
}

void CBasicOscillator::UpdateParameters()
{
    SetUpShared(false);
    RefreshScaleTable();
    B* node = GetBasicNode();
    const int16_t type = static_cast<int16_t>(StepOf(B::kWaveType));
    auto* w1 = static_cast<CWaveformParameter*>(node->GetParameter(B::kWaveform));
    CResourceObject* resource = w1 ? w1->GetResource() : nullptr;
    const int16_t value = w1 ? static_cast<int16_t>(w1->GetValue()) : 0;
    if (type == m_sourceKind[0])
    {
        if (type == kSourceNoise)
        {
            if (value != m_noiseType[0])
                for (int i = 0; i < kMaxUnisonVoices; ++i)
                {
                    m_noiseType[i] = value;
                    if (value >= 5)
                        StartRecordedNoise(i, value - 5);
                }
        }
        else if (resource != m_resources[0])
        {
            for (int i = 0; i < kMaxUnisonVoices; ++i)
                SetResource(i, resource);
            if (type == kSourceSampleMap)
                for (int j = 0; j < m_samplePlayerCount; ++j)
                    SamplePlayers[j]->SetMap(AsSampleMap(resource));
        }
    }
    else
    {
        SetUpSources();
        if (type == kSourceSampleMap)
        {
            const int count = GetUnisonVoiceCount();
            for (int j = 0; j < count && j < m_samplePlayerCount; ++j)
                StartSamplePlayer(j, AsSampleMap(resource), true, true, true);
        }
    }
    RefreshSync();
}

template <CBasicOscillator::ERenderLoop Loop, bool Add>
void CBasicOscillator::RenderCallback(CMIDISynth* module)
{
    auto* o = static_cast<CBasicOscillator*>(module);
    o->UpdatePitch();
    o->UpdateDrift();
    if constexpr (Loop == kLoopPlain)
        o->RenderPlain(Add);
    else if constexpr (Loop == kLoopAm)
        o->RenderAm(Add);
    else if constexpr (Loop == kLoopFm)
        o->RenderFm(Add);
    else if constexpr (Loop == kLoopPm)
        o->RenderPm(Add);
    else if constexpr (Loop == kLoopAmFm)
        o->RenderAmFm(Add);
    else if constexpr (Loop == kLoopAmPm)
        o->RenderAmPm(Add);
    else if constexpr (Loop == kLoopSync)
        o->RenderSync(Add);
    else if constexpr (Loop == kLoopSyncAm)
        o->RenderSyncAm(Add);
    else if constexpr (Loop == kLoopSyncFm)
        o->RenderSyncFm(Add);
    else
        o->RenderSyncAmFm(Add);
}

void CBasicOscillator::SelectRenderCallbacks()
{
    const bool sync = m_syncMode == 1 && m_syncMaster != nullptr;
    const bool amplitude = IsConnectedInput(m_inputs[1]);
    const int32_t fo = StepOf(B::kFmMode);
    const bool fmInput = IsConnectedInput(m_inputs[0]) && (fo == 0 || fo == 1);
    ERenderLoop loop;
    if (sync)
        loop = fmInput ? (amplitude ? kLoopSyncAmFm : kLoopSyncFm) : (amplitude ? kLoopSyncAm : kLoopSync);
    else if (!fmInput)
        loop = amplitude ? kLoopAm : kLoopPlain;
    else if (fo == 1)
        loop = amplitude ? kLoopAmFm : kLoopFm;
    else
        loop = amplitude ? kLoopAmPm : kLoopPm;
    m_loop = loop;
    switch (loop)
    {
#define VELMORA_LOOP(L)                                                                                             \
    case L:                                                                                                         \
        m_renderReplace = &RenderCallback<L, false>;                                                                \
        m_renderAdd = &RenderCallback<L, true>;                                                                     \
        break;
        VELMORA_LOOP(kLoopPlain)
        VELMORA_LOOP(kLoopAm)
        VELMORA_LOOP(kLoopFm)
        VELMORA_LOOP(kLoopPm)
        VELMORA_LOOP(kLoopAmFm)
        VELMORA_LOOP(kLoopAmPm)
        VELMORA_LOOP(kLoopSync)
        VELMORA_LOOP(kLoopSyncAm)
        VELMORA_LOOP(kLoopSyncFm)
        VELMORA_LOOP(kLoopSyncAmFm)
#undef VELMORA_LOOP
    default: break;
    }
}

float CBasicOscillator::SpreadVoiceValue(int valueIndex, int spreadIndex, int unison)
{
    B* node = GetBasicNode();
    const int voice = m_voice ? m_voice->GetVoiceIndex() : 0;
    CVintageParameter* p = node->GetVintage(valueIndex);
    const float v = Clamp01(p->GetVintageValue(GetSources(), voice, m_vintageAmount));
    return ComputeSpreadValue(v, ModulatedValue(node->GetModulateable(spreadIndex)), unison, m_unisonCountInverse,
                              m_noUnison);
}

float CBasicOscillator::GetVoiceP1(int unison) { return SpreadVoiceValue(B::kPhase, B::kPhaseSpread, unison); }

float CBasicOscillator::GetVoiceR1(int unison) { return SpreadVoiceValue(B::kShapeAmount, B::kPhaseSpread, unison); }

float CBasicOscillator::GetVoiceN1(int unison) { return SpreadVoiceValue(B::kTone, B::kToneSpread, unison); }

float CBasicOscillator::GetVoicePan(int unison)
{
    B* node = GetBasicNode();
    const int voice = m_voice ? m_voice->GetVoiceIndex() : 0;
    const float offset = m_voice ? m_voice->GetModulePan() : 0.5f;
    const float c =
        node->GetVintage(B::kPan)->GetVintageCenteredValue(GetSources(), voice, m_vintageAmount) + offset - 0.5f;
    return ComputeUnisonPan(c, unison, m_unisonCount, ModulatedValue(node->GetModulateable(B::kPanSpread)),
                            m_panCurve);
}

CResourceObject* CBasicOscillator::GetWaveform(int index) { return m_resources[index & 15]; }

void CBasicOscillator::SetResource(int index, CResourceObject* resource)
{
    m_resources[index] = resource;
    m_singleCycle[index] = dynamic_cast<const CSingleCycleWaveform*>(resource);
}

bool CBasicOscillator::ReadIdleSourceKey(SIdleSourceKey* key, int count)
{
    std::memset(key, 0, sizeof(*key));
    if (count > 8)
        return false;
    CBaseOscillatorChunkInstance* node = GetOscillatorNode();
    for (int u = 0; u < count; ++u)
    {
        if (GetSourceIndex(u) != u)
            return false;
        CModulateableParameter* detune = node->GetDetuneParameter(u);
        if (!detune || detune->GetModulationCount() > 0)
            return false;
        const CSingleCycleWaveform* w = m_singleCycle[u];
        key->waveform[u] = w;
        key->kind[u] = m_sourceKind[u];
        key->harmonic[u] = node->GetChordRatioIndex(u);
        key->detune[u] = detune->GetValue();
        if (w)
        {
            const float rate = w->GetSampleRate();
            std::memcpy(&key->rate[u], &rate, sizeof(key->rate[u]));
            key->root[u] = w->GetBaseNote() * 128 + w->GetBaseNoteFraction();
        }
    }
    return true;
}

bool CBasicOscillator::ReadIdleIncrementKey(SIdleIncrementKey* key, int count, float depth)
{
    const SIdleInputs& in = m_idleInputs;
    // Modulated inputs move with their sources; drift moves the detune every block.
    if (!in.pivot || !in.track || !in.drift || (!m_perSourceKey && (!in.spread || !in.chordMode)) ||
        in.pivot->GetModulationCount() > 0 || in.track->GetModulationCount() > 0 ||
        in.drift->GetModulationCount() > 0 || (in.spread && in.spread->GetModulationCount() > 0) || depth != 0.0f)
        return false;
    // Every unison voice of a stack plays source 0; a lone voice too. Separate sources are
    // keyed one by one.
    if (m_perSourceKey ? m_unisonCount > 0 : (m_unisonCount <= 0 && count != 1))
        return false;
    key->detuneCurve = m_detuneCurve;
    key->waveform = m_singleCycle[0];
    key->count = count;
    key->unisonCount = m_unisonCount;
    key->pitchMode = m_pitchMode;
    key->pitch = m_pitch;
    key->notePitch = m_notePitch;
    key->pitchOffset = m_pitchOffset;
    key->chordMode = in.chordMode ? in.chordMode->GetValue() : 0;
    key->pivot = in.pivot->GetValue();
    key->track = in.track->GetValue();
    key->spread = in.spread ? in.spread->GetValue() : 0;
    key->spreadDetune = m_spreadDetune ? 1 : 0;
    key->curveInput = m_detuneCurveInput ? 1 : 0;
    key->kind = m_sourceKind[0];
    key->root = 0;
    key->rate = 0;
    key->unused = 0;
    if (const CSingleCycleWaveform* w = key->waveform)
    {
        const float rate = w->GetSampleRate();
        std::memcpy(&key->rate, &rate, sizeof(key->rate));
        key->root = w->GetBaseNote() * 128 + w->GetBaseNoteFraction();
    }
    std::memcpy(&key->inverseRate, &m_reciprocalSampleRate, sizeof(key->inverseRate));
    std::memcpy(&key->unisonInverse, &m_unisonCountInverse, sizeof(key->unisonInverse));
    return true;
}

bool CBasicOscillator::ReadIdleKeys(SIdleIncrementKey* key, SIdleSourceKey* sources, int count, float depth)
{
    if (!ReadIdleIncrementKey(key, count, depth))
        return false;
    if (!m_perSourceKey)
        return true;
    return ReadIdleSourceKey(sources, count);
}

bool CBasicOscillator::IdleKeysKnown(const SIdleIncrementKey& key, const SIdleSourceKey& sources) const
{
    return m_idleKeyValid && std::memcmp(&key, &m_idleKey, sizeof(key)) == 0 &&
           (!m_perSourceKey || std::memcmp(&sources, &m_idleSourceKey, sizeof(sources)) == 0);
}

void CBasicOscillator::UpdateBlockSize()
{
    CMIDISynth::UpdateBlockSize();
    // A sounding voice's render loop moves the phases itself.
    if (m_voice && !m_voice->IsVoiceIdle())
        return;
    CBaseOscillatorChunkInstance* node = GetOscillatorNode();
    const int32_t n = m_context ? m_context->GetInternalBlockSize() : m_blockSize;
    if (n <= 0)
        return;
    // A basic node's count without the virtual calls (the same clamp).
    const int count = IdleUnisonCount();
    const float depth = ModulatedValue(node->GetModulateable(B::kDriftAmount)) * m_driftScale;
    UpdateDrift(count);
    const bool sync = m_syncMode == 1 && m_syncMaster != nullptr && m_syncMaster != this;
    SIdleIncrementKey key;
    SIdleSourceKey sources;
    const bool keyed = ReadIdleKeys(&key, &sources, count, depth);
    const bool known = keyed && IdleKeysKnown(key, sources);
    if (known)
    {
        // Every voice plays source 0 unless the sources are keyed one by one.
        if (!m_perSourceKey && (key.kind == kSourceNoise || key.kind == kSourceSampleMap))
            return;
        for (int u = 0; u < count; ++u)
        {
            if (m_perSourceKey && (m_sourceKind[u] == kSourceNoise || m_sourceKind[u] == kSourceSampleMap))
                continue;
            if (sync)
                AdvanceIdleSyncedPhase(m_unison, u, m_idleIncrements[u], n, m_syncMaster->GetPhaseIncrement(u));
            else
                AdvanceIdlePhase(m_unison, u, m_idleIncrements[u], n);
        }
        return;
    }
    const float inverseRate = m_reciprocalSampleRate;
    for (int u = 0; u < count; ++u)
    {
        const int s = GetSourceIndex(u);
        if (m_sourceKind[s] == kSourceNoise || m_sourceKind[s] == kSourceSampleMap)
            continue;
        const CSingleCycleWaveform* w = m_singleCycle[s];
        const float rate = w ? w->GetSampleRate() : 44100.0f;
        const float a = HarmonicRatioTable[node->GetChordRatioIndex(u) & 127] * inverseRate * rate;
        const double b =
            static_cast<double>(a) * GetVoicePitchRatio(u) * static_cast<double>(GetVoiceDetune(u, depth));
        const int32_t e = TruncToInt(static_cast<float>(b) * 65536.0f);
        m_idleIncrements[u] = e;
        if (sync)
            AdvanceIdleSyncedPhase(m_unison, u, e, n, m_syncMaster->GetPhaseIncrement(u));
        else
            AdvanceIdlePhase(m_unison, u, e, n);
    }
    m_idleKeyValid = keyed;
    if (keyed)
    {
        m_idleKey = key;
        if (m_perSourceKey)
            m_idleSourceKey = sources;
    }
}

int CBasicOscillator::IdleUnisonCount()
{
    return m_idleInputs.unisonCount ? std::clamp(m_idleInputs.unisonCount->GetIntValue() + 1, 1, int(kMaxUnisonVoices))
                                    : GetUnisonVoiceCount();
}

bool CBasicOscillator::IdleUpkeepRepeats()
{
    if (!m_voice || !m_voice->IsVoiceIdle() || !m_context || !m_idleKeyValid || !m_idleInputs.drift)
        return false;
    if (m_syncMode == 1 && m_syncMaster != nullptr && m_syncMaster != this)
        return false;
    // A routed input smooths at every read: checked before anything is read.
    if (m_idleInputs.drift->GetModulationCount() > 0)
        return false;
    CModulateableParameter* rate = GetOscillatorNode()->GetModulateable(CBaseOscillatorChunkInstance::kDriftRate);
    if (!rate || rate->GetModulationCount() > 0)
        return false;
    if (m_blockSize != m_context->GetInternalBlockSize() || m_driftRange.blockSize != m_blockSize ||
        m_driftRange.sampleRate != m_sampleRate)
        return false;
    const int count = IdleUnisonCount();
    const float depth = ModulatedValue(m_idleInputs.drift) * m_driftScale;
    SIdleIncrementKey key;
    SIdleSourceKey sources;
    if (!ReadIdleKeys(&key, &sources, count, depth) || !IdleKeysKnown(key, sources))
        return false;
    for (int u = 0; u < count; ++u)
    {
        const int kind = m_perSourceKey ? m_sourceKind[u] : key.kind;
        if (kind != kSourceNoise && kind != kSourceSampleMap && m_unison.previousIncrement[u] != m_idleIncrements[u])
            return false;
    }
    return true;
}

void CBasicOscillator::TakeRestedBlocks(int32_t blocks)
{
    if (blocks <= 0)
        return;
    const int count = std::min(m_idleKey.count, int(kMaxUnisonVoices));
    const SDriftRange& d = m_driftRange;
    for (int u = 0; u < count; ++u)
    {
        if (blocks > 1)
            m_driftGenerators[u].SkipWithRange(blocks - 1, d.lo, d.hi, 0.2f);
        m_driftValue[u] = m_driftGenerators[u].NextWithRange(d.lo, d.hi, 0.2f);
    }
    if (!m_perSourceKey && (m_idleKey.kind == kSourceNoise || m_idleKey.kind == kSourceSampleMap))
        return;
    // Each block adds 4 (n / 4) steps of the steady increment; the phase wraps in 27 bits.
    const uint32_t frames = m_blockSize >= 4 ? 4u * static_cast<uint32_t>(m_blockSize / 4) : 0u;
    for (int u = 0; u < count; ++u)
    {
        if (m_perSourceKey && (m_idleSourceKey.kind[u] == kSourceNoise || m_idleSourceKey.kind[u] == kSourceSampleMap))
            continue;
        const uint32_t step = frames * static_cast<uint32_t>(m_idleIncrements[u]);
        const uint32_t h = static_cast<uint32_t>(m_unison.phase[u]) + static_cast<uint32_t>(blocks) * step;
        m_unison.phase[u] = static_cast<int32_t>(h & kOscillatorPhaseMask);
    }
}

int CBasicOscillator::ReadRestInputs(uint32_t* out, int capacity)
{
    const SIdleInputs& in = m_idleInputs;
    CModulateableParameter* rate = GetOscillatorNode()->GetModulateable(CBaseOscillatorChunkInstance::kDriftRate);
    if (m_perSourceKey)
        return ReadSourceRestInputs(out, capacity);
    if (!in.pivot || !in.track || !in.drift || !in.spread || !in.chordMode || !in.unisonCount || !rate)
        return 0;
    if (capacity < 14)
        return -1;
    int n = 0;
    const CModulateableParameter* read[] = {in.pivot, in.track, in.drift, in.spread, rate};
    for (const CModulateableParameter* p : read)
    {
        out[n++] = static_cast<uint32_t>(p->GetValue());
        out[n++] = static_cast<uint32_t>(p->GetModulationCount());
    }
    out[n++] = static_cast<uint32_t>(in.chordMode->GetValue());
    out[n++] = static_cast<uint32_t>(in.unisonCount->GetValue());
    // The waveform's own rate and root, which its editor may change in place.
    const CSingleCycleWaveform* w = m_singleCycle[0];
    const float r = w ? w->GetSampleRate() : 0.0f;
    std::memcpy(&out[n++], &r, sizeof(r));
    out[n++] = w ? static_cast<uint32_t>(w->GetBaseNote() * 128 + w->GetBaseNoteFraction()) : 0u;
    return n;
}

int CBasicOscillator::ReadSourceRestInputs(uint32_t* out, int capacity)
{
    const SIdleInputs& in = m_idleInputs;
    CBaseOscillatorChunkInstance* node = GetOscillatorNode();
    CModulateableParameter* rate = node->GetModulateable(CBaseOscillatorChunkInstance::kDriftRate);
    if (!rate)
        return 0;
    if (capacity < 8 + 8 * 9)
        return -1;
    int n = 0;
    const CModulateableParameter* read[] = {in.pivot, in.track, in.drift, rate};
    for (const CModulateableParameter* p : read)
    {
        out[n++] = static_cast<uint32_t>(p->GetValue());
        out[n++] = static_cast<uint32_t>(p->GetModulationCount());
    }
    // Each source's harmonic, detune and waveform (its rate and root may change in place).
    for (int u = 0; u < 8; ++u)
    {
        const CModulateableParameter* detune = node->GetDetuneParameter(u);
        out[n++] = static_cast<uint32_t>(node->GetChordRatioIndex(u));
        out[n++] = detune ? static_cast<uint32_t>(detune->GetValue()) : 0u;
        out[n++] = detune ? static_cast<uint32_t>(detune->GetModulationCount()) : 0u;
        out[n++] = static_cast<uint32_t>(m_sourceKind[u]);
        const CSingleCycleWaveform* w = m_singleCycle[u];
        const uint64_t address = reinterpret_cast<uintptr_t>(w);
        out[n++] = static_cast<uint32_t>(address);
        out[n++] = static_cast<uint32_t>(address >> 32);
        const float r = w ? w->GetSampleRate() : 0.0f;
        std::memcpy(&out[n++], &r, sizeof(r));
        out[n++] = w ? static_cast<uint32_t>(w->GetBaseNote() * 128 + w->GetBaseNoteFraction()) : 0u;
        out[n++] = 0xFFFFFFFEu;
    }
    return n;
}

bool CBasicOscillator::ReadStackValues(SStackValues* values, int voice, float driftDepth)
{
    const SStackInputs& in = m_stackInputs;
    CModulateableParameter* detuneSpread = m_idleInputs.spread;
    if (!in.pan || !in.tone || !in.amount || !in.toneSpread || !in.phaseSpread || !in.panSpread || !in.mix ||
        !detuneSpread)
        return false;
    const CModulateableParameter* read[] = {in.pan,        in.tone,     in.amount, in.toneSpread,
                                            in.phaseSpread, in.panSpread, in.mix,    detuneSpread};
    for (const CModulateableParameter* p : read)
        if (p->GetModulationCount() > 0)
            return false;
    const float* const* sources = GetSources();
    values->tone = Clamp01(in.tone->GetVintageValue(sources, voice, m_vintageAmount));
    values->toneSpread = ModulatedValue(in.toneSpread);
    values->amount = Clamp01(in.amount->GetVintageValue(sources, voice, m_vintageAmount));
    values->phaseSpread = ModulatedValue(in.phaseSpread);
    const float offset = m_voice ? m_voice->GetModulePan() : 0.5f;
    values->panCentre = in.pan->GetVintageCenteredValue(sources, voice, m_vintageAmount) + offset - 0.5f;
    values->panSpread = ModulatedValue(in.panSpread);
    values->mix = ModulatedValue(in.mix);
    SDetuneInput& d = values->detune;
    d.driftAmount = driftDepth;
    d.spreadDetune = m_spreadDetune;
    d.curveInput = m_detuneCurveInput;
    d.spreadAmount = ModulatedValue(detuneSpread);
    d.unisonCount = m_unisonCount;
    d.unisonCountInverse = m_unisonCountInverse;
    d.detuneCurve = m_detuneCurve;
    // A basic node has no per-voice detune parameter.
    d.perVoiceDetune = 8192.0f;
    return true;
}

const SShapeSetup* CBasicOscillator::ShapeSetupFor(int j, const STableVoiceInput& in)
{
    SShapeMemo& m = m_shapeMemo[j & 15];
    auto bits = [](float x) {
        uint32_t b;
        std::memcpy(&b, &x, sizeof(b));
        return b;
    };
    const uint32_t tone = bits(in.tone), amount = bits(in.amount), increment = bits(in.increment);
    const uint32_t bands = bits(in.bandsPerSemitone), offset = bits(in.bandOffset);
    if (m.sourceKind != in.sourceKind || m.shapeType != in.shapeType || m.tone != tone || m.amount != amount ||
        m.increment != increment || m.bandsPerSemitone != bands || m.bandOffset != offset)
    {
        m.shape = ComputeShapeSetup(in);
        m.sourceKind = in.sourceKind;
        m.shapeType = in.shapeType;
        m.tone = tone;
        m.amount = amount;
        m.increment = increment;
        m.bandsPerSemitone = bands;
        m.bandOffset = offset;
    }
    return &m.shape;
}

void CBasicOscillator::PrepareStack(const SStackValues& stack, int count, float inverseRate, float rate)
{
    auto bits = [](float x) {
        uint32_t b;
        std::memcpy(&b, &x, sizeof(b));
        return b;
    };
    const SDetuneInput& d = stack.detune;
    SStackKey key;
    key.mixCurve = m_mixCurve;
    key.panCurve = m_panCurve;
    key.detuneCurve = d.detuneCurve;
    key.tone = bits(stack.tone);
    key.toneSpread = bits(stack.toneSpread);
    key.amount = bits(stack.amount);
    key.phaseSpread = bits(stack.phaseSpread);
    key.panCentre = bits(stack.panCentre);
    key.panSpread = bits(stack.panSpread);
    key.mix = bits(stack.mix);
    key.spreadAmount = bits(d.spreadAmount);
    key.unisonInverse = bits(m_unisonCountInverse);
    key.inverseRate = bits(inverseRate);
    key.rate = bits(rate);
    key.count = count;
    key.unisonCount = m_unisonCount;
    key.flags = (m_noUnison ? 1 : 0) | (d.spreadDetune ? 2 : 0) | (d.curveInput ? 4 : 0) | (d.unisonCount << 3);
    key.chordMode = m_idleInputs.chordMode ? m_idleInputs.chordMode->GetValue() : 0;
    key.unused = 0;
    SStackMemo& m = m_stackMemo;
    if (m.valid && std::memcmp(&m.key, &key, sizeof(key)) == 0)
        return;
    m.key = key;
    m.valid = true;
    ++m.generation;
    B* node = GetBasicNode();
    for (int j = 0; j < count && j < kMaxUnisonVoices; ++j)
    {
        m.unisonGain[j] = ComputeUnisonGain(j, m_unisonCount, m_noUnison, stack.mix, m_mixCurve);
        m.pan[j] = ComputeUnisonPan(stack.panCentre, j, m_unisonCount, stack.panSpread, m_panCurve);
        m.tone[j] = ComputeSpreadValue(stack.tone, stack.toneSpread, j, m_unisonCountInverse, m_noUnison);
        m.amount[j] = ComputeSpreadValue(stack.amount, stack.phaseSpread, j, m_unisonCountInverse, m_noUnison);
        m.detunePart[j] = ComputeDetunePart(d, j);
        m.chord[j] = HarmonicRatioTable[node->GetChordRatioIndex(j) & 127] * inverseRate * rate;
    }
}

float CBasicOscillator::StackDetune(int j, const SDetuneInput& detune)
{
    const int32_t offset = ComputeDetuneOffset(detune, m_stackMemo.detunePart[j]);
    // The drift moves the sum a little each block; the offset changes far less often.
    if (!m_detuneKept[j] || offset != m_detuneOffset[j])
    {
        m_detuneOffset[j] = offset;
        m_detuneRatio[j] = PitchOffsetToRatio(offset);
        m_detuneKept[j] = true;
    }
    return m_detuneRatio[j];
}

void CBasicOscillator::RenderVoices(bool addFlag, bool sync, bool amplitude, EFmUse fm)
{
    CBaseOscillatorChunkInstance* node = GetOscillatorNode();
    float* out = m_output;
    const int32_t n = m_blockSize;
    if (!out || n <= 0)
        return;
    const int voice = m_voice ? m_voice->GetVoiceIndex() : 0;
    const bool idle = m_voice && m_voice->GetVoiceState() == kNoteIdle;
    float gain = 0.0f;
    if (!node->GetParameter(B::kBypass)->IsOn() && !idle)
    {
        CVintageParameter* volume = node->GetVintage(B::kVolume);
        gain = 0.99999f * volume->GetVintageValue(GetSources(), voice, m_vintageAmount) + 0.00001f;
    }
    const float transpose = GetPitchMultiplier();
    const int count = GetUnisonVoiceCount();
    if (count < 1)
        return;
    const float driftDepth = ModulatedValue(node->GetModulateable(B::kDriftAmount)) * m_driftScale;
    const int32_t version = kCurrentPresetVersion;
    const float inverseRate = m_reciprocalSampleRate;
    // log2 of the oversampling factor / 9.
    float bandOffset = 0.0f;
    if (m_context)
    {
        const int32_t factor = m_context->GetOversamplingFactor();
        if (!m_bandOffsetKnown || factor != m_bandOffsetFactor)
        {
            m_bandOffsetKnown = true;
            m_bandOffsetFactor = factor;
            m_bandOffset = static_cast<float>(std::log(static_cast<double>(factor)) * 0.16029944898766255);
        }
        bandOffset = m_bandOffset;
    }
    const float* noise = !addFlag && m_context ? m_context->GetDenormalNoiseBlock() : nullptr;
    // The amplitude input; a disconnected one renders as the loop without it.
    const float* amInput = amplitude && IsConnectedInput(m_inputs[1]) ? m_inputs[1] : nullptr;
    const int32_t amMode = amInput ? StepOf(B::kAmMode) : 0;
    const float* fmInput = fm != kNoFm && IsConnectedInput(m_inputs[0]) ? m_inputs[0] : nullptr;
    const float inverseFrames = 1.0f / static_cast<float>(n);
    // Mix-through voices share the input so the stack passes it once.
    const float throughScale = 0.5f / static_cast<float>(count);
    CBandTableReadScope readScope;
    SStackValues stack;
    const bool shared = ReadStackValues(&stack, voice, driftDepth);
    // Consecutive voices on the plain kernel run side by side, in unison order.
    const STableLaneKernels* lanes = m_sideBySide && count > 1 ? &GetTableLaneKernels() : nullptr;
    STableLaneVoice group[kMaxUnisonVoices];
    int groupVoice[kMaxUnisonVoices];
    int grouped = 0;
    bool groupWrites = false;
    auto flush = [&] {
        if (grouped == 0)
            return;
        lanes->run(group, grouped, out, n, groupWrites);
        for (int k = 0; k < grouped; ++k)
        {
            m_unison.phase[groupVoice[k]] = static_cast<int32_t>(group[k].phase);
            m_unison.pendingSampleA[groupVoice[k]] = group[k].pending;
        }
        grouped = 0;
    };

    // A stack (or a lone voice) plays source 0 in every voice: its level, shape and table once
    // per block.
    const bool oneSource = shared && (m_unisonCount > 0 || count == 1);
    const CSingleCycleWaveform* sharedWave = oneSource ? m_singleCycle[0] : nullptr;
    const float sharedLevel = oneSource ? GetVoiceLevel(0) : 0.0f;
    const int32_t sharedShape = oneSource ? node->GetShapeType(0) : 0;
    const float* sharedTables = sharedWave ? sharedWave->GetBandTables(version) : nullptr;
    if (oneSource)
        PrepareStack(stack, count, inverseRate, sharedWave ? sharedWave->GetSampleRate() : 44100.0f);
    // Kept lane starts: a table stack without inputs, sync or drift, whose block inputs did not move.
    const int16_t sharedKind = m_sourceKind[0];
    const bool keepLanes = lanes && oneSource && !amInput && !fmInput && !sync && driftDepth == 0.0f &&
                           sharedKind != kSourceNoise && sharedKind != kSourceSampleMap;
    bool sameBlock = false;
    if (keepLanes)
    {
        auto bits = [](float x) {
            uint32_t b;
            std::memcpy(&b, &x, sizeof(b));
            return b;
        };
        const double ratio = GetVoicePitchRatio(0);
        uint64_t ratioBits;
        std::memcpy(&ratioBits, &ratio, sizeof(ratioBits));
        SLaneBlockKey key;
        key.wave = sharedWave;
        key.tables = sharedTables;
        key.gain = bits(gain);
        key.transpose = bits(transpose);
        key.level = bits(sharedLevel);
        key.bandOffset = bits(bandOffset);
        key.ratioLow = static_cast<uint32_t>(ratioBits);
        key.ratioHigh = static_cast<uint32_t>(ratioBits >> 32);
        key.generation = m_stackMemo.generation;
        key.frames = n;
        key.count = count;
        key.shape = sharedShape;
        key.kind = sharedKind;
        key.sine = sharedWave && sharedWave->GetIndex() == 0 ? 1 : 0;
        sameBlock = m_laneKeyValid && std::memcmp(&key, &m_laneKey, sizeof(key)) == 0;
        if (!sameBlock)
        {
            m_laneKey = key;
            m_laneKeyValid = true;
            for (SVoiceLaneMemo& v : m_voiceLanes)
                v.valid = false;
        }
    }
    else
        m_laneKeyValid = false;
    auto bitsOf = [](float x) {
        uint32_t b;
        std::memcpy(&b, &x, sizeof(b));
        return b;
    };

    for (int j = 0; j < count; ++j)
    {
        if (sameBlock)
        {
            SVoiceLaneMemo& v = m_voiceLanes[j];
            SUnisonRenderState& st = m_unison;
            if (v.valid && st.previousIncrement[j] == v.readIncrement && st.previousShapePosition[0][j] == v.readPosition &&
                bitsOf(st.previousLevel[j]) == v.readLevel && bitsOf(st.previousPan[j]) == v.readPan)
            {
                STableLaneVoice& lane = group[grouped];
                lane = v.lane;
                lane.phase = static_cast<uint32_t>(st.phase[j]) & kOscillatorPhaseMask;
                lane.pending = st.pendingSampleA[j];
                st.previousIncrement[j] = v.increment;
                st.previousPhaseOffset[j] = v.offset;
                st.previousShapePosition[0][j] = v.position;
                st.previousShapePosition[1][j] = 0;
                st.previousShapePosition[2][j] = 0;
                st.previousLevel[j] = v.level;
                st.previousPan[j] = v.pan;
                if (grouped == 0)
                    groupWrites = j == 0 && !addFlag;
                groupVoice[grouped++] = j;
                if (grouped == lanes->width)
                    flush();
                continue;
            }
        }
        const int src = oneSource ? 0 : GetSourceIndex(j);
        const int32_t shapeType = oneSource ? sharedShape : node->GetShapeType(src);
        const bool add = !(j == 0 && !addFlag);
        const float unisonGain = oneSource ? m_stackMemo.unisonGain[j]
                                 : shared  ? ComputeUnisonGain(j, m_unisonCount, m_noUnison, stack.mix, m_mixCurve)
                                           : GetVoiceUnisonGain(j);
        const float target = (oneSource ? sharedLevel : GetVoiceLevel(src)) * gain * unisonGain;
        const float panTarget =
            oneSource ? m_stackMemo.pan[j]
            : shared  ? ComputeUnisonPan(stack.panCentre, j, m_unisonCount, stack.panSpread, m_panCurve)
                      : GetVoicePan(j);
        const float panStart = m_unison.previousPan[j] < 0.0f ? panTarget : m_unison.previousPan[j];
        const int16_t kind = m_sourceKind[src];
        // With the amplitude input in modes other than 0 and 1 the gains carry the pan alone;
        // mode 2 moves the level into a multiplier of the table value.
        const float a0 = m_unison.previousLevel[j];
        const bool panOnly = amInput && amMode != 0 && amMode != 1;
        const float levelStart = panOnly ? 1.0f : a0;
        const float levelTarget = panOnly ? 1.0f : target;
        const float lambda0 = amMode == 2 ? OscillatorKernels::SaneGain(a0) : 1.0f;
        const float lambdaStep =
            amMode == 2 ? (OscillatorKernels::SaneGain(target) - lambda0) * inverseFrames : 0.0f;
        // Mix through passes the input until bypass or idle has brought both levels to 0.
        const bool throughSilent = amInput && amMode == 2 && gain == 0.0f && target == 0.0f && a0 == 0.0f;
        if (kind == kSourceNoise || kind == kSourceSampleMap)
            flush();
        if (kind == kSourceNoise && throughSilent)
        {
            if (!add)
                for (int32_t i = 0; i < n; ++i)
                    out[2 * i] = out[2 * i + 1] = noise ? noise[i] : 0.0f;
        }
        else if (kind == kSourceNoise)
        {
            SNoiseAmplitudeInput am{amInput, amMode == 0, lambda0, lambdaStep, amMode == 2 ? throughScale : 0.5f};
            const SVoiceGains g = ComputeVoiceGains(OscillatorKernels::SaneGain(levelStart),
                                                    OscillatorKernels::SaneGain(levelTarget),
                                                    OscillatorKernels::SanePan(panStart),
                                                    OscillatorKernels::SanePan(panTarget),
                                                    1.0f / static_cast<float>(n & ~1));
            SNoiseCall c;
            c.unison = j;
            c.shapeType = shapeType;
            c.tone = GetVoiceN1(j);
            c.amount = GetVoiceR1(j);
            c.out = out;
            c.frames = n & ~1;
            c.add = add;
            c.gains = {g.left, g.stepLeft, g.right, g.stepRight};
            c.am = amInput ? &am : nullptr;
            RenderNoiseSource(src, c);
        }
        else if (kind == kSourceSampleMap)
        {
            const float startGain = a0 >= 0.0f ? a0 : target;
            if (j < m_samplePlayerCount)
                SamplePlayers[j]->Render(driftDepth, out, add ? 1.0f : 0.0f, panStart, panTarget, startGain, target);
            else if (!add)
                RenderSilentBlock(out, n, false);
        }
        else
        {
            STableVoiceInput in;
            const CSingleCycleWaveform* w = oneSource ? sharedWave : m_singleCycle[src];
            in.bandTables = oneSource ? sharedTables : (w ? w->GetBandTables(version) : nullptr);
            in.sourceKind = w && w->GetIndex() == 0 ? 0 : kind;
            in.shapeType = shapeType;
            float detune, a;
            if (oneSource)
            {
                in.tone = m_stackMemo.tone[j];
                in.amount = m_stackMemo.amount[j];
                stack.detune.driftValue = m_driftValue[j & 15];
                detune = StackDetune(j, stack.detune);
                a = m_stackMemo.chord[j];
            }
            else if (shared)
            {
                in.tone = ComputeSpreadValue(stack.tone, stack.toneSpread, j, m_unisonCountInverse, m_noUnison);
                in.amount = ComputeSpreadValue(stack.amount, stack.phaseSpread, j, m_unisonCountInverse, m_noUnison);
                stack.detune.driftValue = m_driftValue[j & 15];
                detune = ComputeDetuneRatio(stack.detune, j);
                const float rate = w ? w->GetSampleRate() : 44100.0f;
                a = HarmonicRatioTable[node->GetChordRatioIndex(j) & 127] * inverseRate * rate;
            }
            else
            {
                in.tone = GetVoiceN1(j);
                in.amount = GetVoiceR1(j);
                detune = GetVoiceDetune(j, driftDepth);
                const float rate = w ? w->GetSampleRate() : 44100.0f;
                a = HarmonicRatioTable[node->GetChordRatioIndex(j) & 127] * inverseRate * rate;
            }
            in.increment = static_cast<float>(static_cast<double>(a) * GetVoicePitchRatio(j) *
                                              static_cast<double>(detune) * static_cast<double>(transpose));
            in.bandOffset = bandOffset;
            if (shapeType == 16)
                in.quantizerSteps =
                    node->GetPhaseParameter(src)->GetModulatedTableValue(GetSources(), BitLevelCurve);
            in.levelStart = levelStart;
            in.levelTarget = levelTarget;
            in.fmInput = fmInput;
            in.linearFm = fm != kPhaseModulation;
            in.amInput = amInput;
            in.amMode = amMode;
            in.amScale = throughScale;
            in.amLevelStart = lambda0;
            in.amLevelStep = lambdaStep;
            // Mix through passes the input at level 0; only a bypassed or idle oscillator is
            // silent. Other modes are silent at level 0.
            if (amInput && amMode == 2)
                in.forceSilent = throughSilent;
            else if (panOnly)
                in.forceSilent = target == 0.0f && a0 == 0.0f;
            in.panStart = panStart;
            in.panTarget = panTarget;
            in.add = add;
            in.denormalNoise = noise;
            in.frames = n;
            in.sync = sync && m_syncMaster;
            in.masterIncrement = in.sync ? m_syncMaster->GetPhaseIncrement(j) : 0;
            in.shape = ShapeSetupFor(j, in);
            const int32_t readIncrement = m_unison.previousIncrement[j];
            const int32_t readPosition = m_unison.previousShapePosition[0][j];
            if (lanes && PrepareTableLaneVoice(in, m_unison, j, &group[grouped]))
            {
                if (keepLanes)
                {
                    SVoiceLaneMemo& v = m_voiceLanes[j];
                    v.lane = group[grouped];
                    v.readIncrement = readIncrement;
                    v.readPosition = readPosition;
                    v.readLevel = bitsOf(a0);
                    v.readPan = bitsOf(m_unison.previousPan[j]);
                    v.increment = m_unison.previousIncrement[j];
                    v.offset = m_unison.previousPhaseOffset[j];
                    v.position = m_unison.previousShapePosition[0][j];
                    v.level = target;
                    v.pan = panTarget;
                    v.valid = true;
                }
                if (grouped == 0)
                    groupWrites = !add;
                groupVoice[grouped++] = j;
                if (grouped == lanes->width)
                    flush();
            }
            else
            {
                flush();
                RenderTableVoice(in, m_unison, j, out);
            }
        }
        m_unison.previousLevel[j] = target;
        m_unison.previousPan[j] = panTarget;
    }
    flush();
}

void CBasicOscillator::RenderNoiseSource(int src, const SNoiseCall& c)
{
    switch (m_noiseType[src])
    {
    case 0: RenderNoiseWhite(c); break;
    case 1: RenderNoisePink(c); break;
    case 2: RenderNoiseLowPassed(c); break;
    case 3: RenderNoiseHighPassed(c); break;
    case 4: RenderNoiseBlue(c); break;
    default: RenderNoiseSampled(c); break;
    }
}

void CBasicOscillator::RenderNoiseOf(int32_t noiseType, const SNoiseCall& c)
{
    const int j = c.unison & 15;
    SNoiseSetup s;
    s.noiseType = noiseType;
    s.shapeType = c.shapeType;
    s.tone = c.tone;
    s.amount = c.amount;
    if (m_context)
    {
        s.tanTable = m_context->GetCutoffTanTable();
        m_context->GetPinkNoiseFilter(&s.pinkPoles, &s.pinkGains);
        m_context->GetBlueNoiseFilter(&s.bluePoles, &s.blueGains);
    }
    s.recordedStep = RecordedNoiseStep(m_sampleRate);
    SNoiseVoiceState st;
    st.random = m_unison.voiceRandom[j];
    st.filter1 = m_noiseFilterState1[j];
    st.filter2 = m_noiseFilterState2[j];
    st.colour = m_noiseColourState[j];
    st.bank = m_stateBlock[j];
    st.definition = m_noiseDefinitions[j];
    st.noiseRandom = m_noiseRandom[j];
    st.position = m_noiseSampleA[j];
    st.segmentEnd = m_noiseSampleB[j];
    RenderNoiseVoice(s, st, c.out, c.frames, c.add, c.gains, c.am);
    m_unison.voiceRandom[j] = st.random;
    m_noiseFilterState1[j] = st.filter1;
    m_noiseFilterState2[j] = st.filter2;
    m_noiseColourState[j] = st.colour;
    m_noiseRandom[j] = st.noiseRandom;
    m_noiseSampleA[j] = st.position;
    m_noiseSampleB[j] = st.segmentEnd;
}

CMIDISynth* CreateOscillatorModule(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine,
                                   IRenderContext* context, CMidiLayer* layer, CComplexMidiSynth* voice)
{
    const int type = node ? node->GetChunkType() : -1;
    if (type != CT_BASIC_OSCILLATOR && type != CT_ADDITIVE_OSCILLATOR && type != CT_VECTOR_OSCILLATOR)
        return nullptr;
    // Each kind's creator is entered by the oscillator library (RegisterOscillatorModuleCreators).
    const VoiceModuleCreator create = GetVoiceModuleCreator(type);
    return create ? create(node, sampleRate, engine, context, layer, voice) : nullptr;
}
