#include "modules/vawavetable/WavetableOscillator.h"

#include "dsp/DspTables.h"
#include "engine/ComplexMidiSynth.h"
#include "engine/MidiLayer.h"
#include "engine/MidiSynthPlugin.h"
#include "foundation/Numeric.h"
#include "modules/oscillators/BaseOscillatorChunkInstance.h"
#include "modules/oscillators/OscillatorMath.h"
#include "modules/oscillators/OscillatorTables.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/ResourceParameter.h"
#include "waves/BandTableSet.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/VelmoraWavetable.h"
#include "waves/WaveTableManager.h"

#include <cmath>

using N = CBaseOscillatorChunkInstance;

namespace
{
CModulateableParameter* ModulateableAt(CChunkInstance* node, int index)
{
    CParameter* p = node ? node->GetParameter(index) : nullptr;
    return p && p->IsModulateable() ? static_cast<CModulateableParameter*>(p) : nullptr;
}
} // namespace

CWavetableOscillator::CWavetableOscillator(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine,
                                           CMidiSynthPlugin* instance, CMidiLayer* layer, CComplexMidiSynth* voice)
    : CBaseOscillator(node, sampleRate, engine, instance, layer, voice, kKindWavetable)
{
    CWaveTableManager* library = GetWaveTableManager();
    if (library && library->GetSingleCycleWaveformCount() > 0)
        m_referenceWaveform = library->GetSingleCycleWaveform(0);
    else
    {
        // Without a library the reference keeps its constants: 2048 points at 44100 Hz.
        static const CSingleCycleWaveform fallback;
        m_referenceWaveform = &fallback;
    }
    m_framePosition = ModulateableAt(node, kFramePosition);
    m_frameSpread = ModulateableAt(node, kFrameSpread);
    m_frameInterpolation = node ? node->GetParameter(kFrameInterpolation) : nullptr;
    m_detuneMode = node ? node->GetParameter(kDetuneMode) : nullptr;
    m_wavetableParameter = node ? dynamic_cast<CResourceParameter*>(node->GetParameter(kWavetable)) : nullptr;
    SelectRenderCallbacks();
}

CWavetableOscillator::~CWavetableOscillator() = default;

CResourceObject* CWavetableOscillator::GetWaveform(int)
{
    return const_cast<CSingleCycleWaveform*>(m_referenceWaveform);
}

void CWavetableOscillator::SetUpShared(bool atNoteStart)
{
    N* node = GetOscillatorNode();
    m_unisonCount = node->GetUnisonCount();
    if (m_unisonCount < 0)
        m_unisonCount = 0;
    if (m_unisonCount > kMaxUnisonVoices - 1)
        m_unisonCount = kMaxUnisonVoices - 1;
    m_unisonCountInverse = m_unisonCount > 0 ? 1.0f / static_cast<float>(m_unisonCount) : 1.0f;
    m_noUnison = m_unisonCount == 0;
    m_spreadDetune = m_unisonCount > 0;
    if (atNoteStart)
        m_detuneCurveInput = m_detuneMode && m_detuneMode->IsOn();
    auto curve = [this](CModulateableParameter* p) {
        const int32_t n = ModulatedInt(p) >> 10;
        return ModulationCurveSet[n < 0 ? 0 : (n > 15 ? 15 : n)];
    };
    m_detuneCurve = curve(node->GetDetuneCurveParameter());
    m_panCurve = curve(node->GetPanCurveParameter());
    m_mixCurve = curve(node->GetMixCurveParameter());
}

bool CWavetableOscillator::RefreshWavetable()
{
    CResourceObject* resource = m_wavetableParameter ? m_wavetableParameter->GetResource() : nullptr;
    // The type is looked at only when the reference changes.
    CVelmoraWavetable* wavetable = m_wavetable;
    if (resource != m_wavetableResource)
        wavetable = dynamic_cast<CVelmoraWavetable*>(resource);
    int32_t count = wavetable ? wavetable->GetFrameCount() : 0;
    if (count > kWavetableMaxFrames)
        count = kWavetableMaxFrames;
    if (count < 0)
        count = 0;
    if (resource == m_wavetableResource && wavetable == m_wavetable && count == m_frameCount)
        return false;
    m_wavetableResource = resource;
    m_wavetable = wavetable;
    m_frameCount = count;
    return true;
}

void CWavetableOscillator::LoadFrameTables(int32_t first, int32_t last)
{
    if (!m_wavetable || m_frameCount < 1)
        return;
    const int32_t top = m_frameCount - 1;
    first = first < 0 ? 0 : (first > top ? top : first);
    last = last < first ? first : (last > top ? top : last);
    for (int32_t i = first; i <= last + 1; ++i)
        m_frameTables[i] = m_wavetable->GetFrameBandTables(i < top ? i : top);
}

void CWavetableOscillator::RestartPhases()
{
    const uint32_t mask = static_cast<uint32_t>(m_phaseMask);
    if (m_fullRandomPhase)
    {
        NextLayerRandom(); // drawn and not used
        for (int j = 0; j < kMaxUnisonVoices; ++j)
        {
            const uint32_t v = NextLayerRandom() & mask;
            m_unison.phase[j] = m_unison.syncPhase[j] = static_cast<int32_t>(v);
        }
        return;
    }
    CModulateableParameter* random = GetOscillatorNode()->GetModulateable(N::kRandomPhase);
    for (int j = 0; j < kMaxUnisonVoices; ++j)
    {
        const float p = GetVoiceP1(j);
        const float r = random ? random->GetModulatedNormalizedValue(GetSources()) : 0.0f;
        const uint32_t v = NextLayerRandom();
        float g = static_cast<float>(static_cast<int32_t>(v & 0x7FFF) - 0x4000) * (1.0f / 16384.0f) * r + p;
        if (g >= 1.0f)
            g = g - 1.0f;
        else if (g < 0.0f)
            g = g + 1.0f;
        const uint32_t phase = static_cast<uint32_t>(TruncToInt(g * 134217728.0f)) & mask;
        m_unison.phase[j] = m_unison.syncPhase[j] = static_cast<int32_t>(phase);
    }
}

void CWavetableOscillator::NoteOn(int16_t note, int16_t velocity)
{
    CBaseOscillator::NoteOn(note, velocity);
    SetUpShared(true);
    RefreshWavetable();
    m_phaseMask = static_cast<int32_t>(kOscillatorPhaseMask);
    if (m_phaseRestart)
        RestartPhases();
    m_previousNoteState = kNoteHeld;
    SelectRenderCallbacks();
}

void CWavetableOscillator::UpdateParameters()
{
    SetUpShared(false);
    RefreshWavetable();
    RefreshSync();
}

template <CWavetableOscillator::ERender Which, bool Add>
void CWavetableOscillator::Entry(CMIDISynth* module)
{
    auto* o = static_cast<CWavetableOscillator*>(module);
    o->UpdatePitch();
    o->UpdateDrift();
    if constexpr (Which == kRenderSync)
        o->RenderSync(Add);
    else if constexpr (Which == kRenderSyncAmInput)
        o->RenderSyncAmInput(Add);
    else if constexpr (Which == kRenderFmDrivenAmInput)
        o->RenderFmDrivenAmInput(Add);
    else if constexpr (Which == kRenderPhaseModAmInput)
        o->RenderPhaseModAmInput(Add);
    else if constexpr (Which == kRenderAmInput)
        o->RenderAmInput(Add);
    else if constexpr (Which == kRenderFmDriven)
        o->RenderFmDriven(Add);
    else if constexpr (Which == kRenderPhaseMod)
        o->RenderPhaseMod(Add);
    else
        o->Render(Add);
}

void CWavetableOscillator::SelectRenderCallbacks()
{
    const bool sync = m_syncMode == 1 && m_syncMaster != nullptr;
    const bool second = IsConnectedInput(m_inputs[1]);
    const bool first = IsConnectedInput(m_inputs[0]);
    const int32_t mode = StepOf(N::kFmMode);
    const bool rate = first && mode == 1;
    const bool offset = first && mode == 0;
    ERender r;
    if (sync)
        r = second ? kRenderSyncAmInput : kRenderSync;
    else if (second)
        r = rate ? kRenderFmDrivenAmInput : (offset ? kRenderPhaseModAmInput : kRenderAmInput);
    else
        r = rate ? kRenderFmDriven : (offset ? kRenderPhaseMod : kRenderPlain);
    m_render = r;
    switch (r)
    {
#define VELMORA_WAVETABLE_RENDER(R)                                                                                 \
    case R:                                                                                                         \
        m_renderReplace = &Entry<R, false>;                                                                         \
        m_renderAdd = &Entry<R, true>;                                                                              \
        break;
        VELMORA_WAVETABLE_RENDER(kRenderSync)
        VELMORA_WAVETABLE_RENDER(kRenderSyncAmInput)
        VELMORA_WAVETABLE_RENDER(kRenderFmDrivenAmInput)
        VELMORA_WAVETABLE_RENDER(kRenderPhaseModAmInput)
        VELMORA_WAVETABLE_RENDER(kRenderAmInput)
        VELMORA_WAVETABLE_RENDER(kRenderFmDriven)
        VELMORA_WAVETABLE_RENDER(kRenderPhaseMod)
        VELMORA_WAVETABLE_RENDER(kRenderPlain)
#undef VELMORA_WAVETABLE_RENDER
    }
}

int32_t CWavetableOscillator::GetFramePosition(int j)
{
    if (m_frameCount < 1)
        return 0;
    const bool whole = !m_frameInterpolation || m_frameInterpolation->GetIntValue() == 0;
    const float position = m_framePosition ? m_framePosition->GetModulatedNormalizedValue(GetSources()) : 0.0f;
    float d = ApplyUnisonSpread(position, m_layer ? m_layer->GetUnisonWaveSpread() : 0.0f);
    if (!m_noUnison)
    {
        const float w = ModulatedValue(m_frameSpread) * 0.5f;
        const float lo = Clamp01(d - w);
        const float hi = Clamp01(d + w);
        d = (hi - lo) * static_cast<float>(j >> 1) * m_unisonCountInverse + lo;
    }
    const int32_t last = (m_frameCount - 1) * 16384;
    int32_t x = TruncToInt(static_cast<float>(m_frameCount - 1) * 16384.0f * d);
    // A position that is not a number reads the first frame.
    x = x < 0 ? 0 : (x > last ? last : x);
    if (whole)
        x &= ~0x3FFF;
    return x;
}

float CWavetableOscillator::OversamplingOffset()
{
    const int32_t factor = m_instance ? m_instance->GetOversamplingFactor() : 1;
    if (factor != m_oversamplingFactor)
    {
        m_oversamplingFactor = factor;
        m_oversamplingOffset =
            factor > 0 ? static_cast<float>(std::log2(static_cast<double>(factor)) / 9.0) : 0.0f;
    }
    return m_oversamplingOffset;
}

template <EWavetablePhaseDriver Driver, EWavetableReadPosition Read, bool SecondInput>
void CWavetableOscillator::RenderBlock(bool addFlag)
{
    N* node = GetOscillatorNode();
    float* out = m_output;
    const int32_t n = m_blockSize;
    if (!out || n <= 0 || m_unisonCount < 0)
        return;
    const bool idle = m_voice && m_voice->GetVoiceState() == kNoteIdle;
    const bool bypassedOrIdle = node->GetParameter(N::kBypass)->IsOn() || idle;
    const float volume = bypassedOrIdle ? 0.0f : ModulatedValue(node->GetModulateable(N::kVolume));
    const float multiplier = GetPitchMultiplier();
    const float depth = ModulatedValue(node->GetModulateable(N::kDriftAmount)) * m_driftScale;

    SWavetableVoiceInput in;
    in.frameCount = m_frameCount;
    in.frameTables = m_frameCount > 0 && m_wavetable ? m_frameTables : nullptr;
    in.oversamplingOffset = OversamplingOffset();
    in.bypassedOrIdle = bypassedOrIdle;
    in.frames = n;
    in.inverseFrames = m_reciprocalBlockSize;
    in.unisonCount = m_unisonCount + 1;
    if constexpr (Driver == kWavetableRatePhase || Read == kWavetableOffsetRead)
        in.firstInput = m_inputs[0];
    if constexpr (SecondInput)
    {
        in.secondInput = m_inputs[1];
        in.secondInputMode = StepOf(N::kAmMode);
    }
    const bool sync = Driver == kWavetableSyncPhase && m_syncMaster;
    const float inverseRate = m_reciprocalSampleRate;
    const float* noise = nullptr;
    bool noiseTaken = false;
    // The frames' tables are published and retired by the wave library: pointers are taken
    // and used inside this scope only.
    CBandTableReadScope readScope;

    for (int j = 0; j <= m_unisonCount; ++j)
    {
        const int src = GetSourceIndex(j);
        in.add = j > 0 || addFlag;
        in.gain = GetVoiceUnisonGain(j) * (GetVoiceLevel(src) * volume);
        in.pan = GetVoicePan(j);
        const float base = HarmonicRatioTable[node->GetChordRatioIndex(j) & 127] * inverseRate * 44100.0f;
        in.ratio = static_cast<float>(static_cast<double>(base) * GetVoicePitchRatio(j) *
                                      static_cast<double>(GetVoiceDetune(j, depth)) * static_cast<double>(multiplier));
        in.tone = GetVoiceN1(j);
        in.amount = GetVoiceR1(j);
        in.shapeType = node->GetShapeType(src);
        in.framePosition = GetFramePosition(j);
        in.masterIncrement = sync ? m_syncMaster->GetPhaseIncrement(j) : 0;
        const bool silent = IsWavetableVoiceSilent(in, m_unison, j, SecondInput);
        if (silent && !in.add && !noiseTaken)
        {
            noise = m_instance ? m_instance->GetDenormalNoiseBlock() : nullptr;
            noiseTaken = true;
        }
        in.denormalNoise = noise;
        if (!silent)
        {
            // The frames this voice's position passes through this block.
            const int32_t stored = m_unison.wavetableState[j];
            const int32_t from = stored >= 0 ? stored * (m_frameCount > 1 ? m_frameCount - 1 : 0) : in.framePosition;
            const int32_t a = from < in.framePosition ? from : in.framePosition;
            const int32_t b = from < in.framePosition ? in.framePosition : from;
            LoadFrameTables(a >> 14, b >> 14);
        }
        RenderWavetableVoice<Driver, Read, SecondInput>(in, m_unison, j, out);
    }
}

void CWavetableOscillator::UpdateBlockSize()
{
    CMIDISynth::UpdateBlockSize();
    // A sounding voice's render moves the phases itself.
    if (m_voice && !m_voice->IsVoiceIdle())
        return;
    N* node = GetOscillatorNode();
    const int32_t n = m_instance ? m_instance->GetInternalBlockSize() : m_blockSize;
    if (n <= 0)
        return;
    const int count = GetUnisonVoiceCount();
    const float depth = ModulatedValue(node->GetModulateable(N::kDriftAmount)) * m_driftScale;
    UpdateDrift();
    const bool sync = m_syncMode == 1 && m_syncMaster != nullptr && m_syncMaster != this;
    for (int u = 0; u < count; ++u)
    {
        const float a = HarmonicRatioTable[node->GetChordRatioIndex(u) & 127] * m_reciprocalSampleRate * 44100.0f;
        const double b = static_cast<double>(a) * GetVoicePitchRatio(u) * static_cast<double>(GetVoiceDetune(u, depth));
        const int32_t e = TruncToInt(static_cast<float>(b) * 65536.0f);
        if (sync)
            AdvanceIdleSyncedPhase(m_unison, u, e, n, m_syncMaster->GetPhaseIncrement(u));
        else
            AdvanceIdlePhase(m_unison, u, e, n);
    }
}

CMIDISynth* CreateWavetableOscillatorModule(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine,
                                            CMidiSynthPlugin* instance, CMidiLayer* layer, CComplexMidiSynth* voice)
{
    if (!node || node->GetChunkType() != CT_WAVETABLE_OSCILLATOR)
        return nullptr;
    return new CWavetableOscillator(node, sampleRate, engine, instance, layer, voice);
}
