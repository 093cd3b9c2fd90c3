/*
 * Runs one voice of a layer: its modulation sources, its generators and the chain of sound modules
 * that ends in the layer's mix buffer. NoteOn sets up pitch, glide and random values and builds
 * the chain from the layer's routing. For each sub-block ProcessFront then updates modulation,
 * runs the generators and renders the chain, and ProcessBack applies gain and pan and decides when
 * a released note is over. Edits to the module list drop the note and empty the chain until the
 * next NoteOn. An idle voice may rest, skipping work that repeats and handing the skipped blocks
 * over on waking, so methods that change its state call Wake first.
 */
#include "engine/ComplexMidiSynth.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "dsp/DisplayCurves.h"
#include "dsp/DspTables.h"
#include "dsp/ParameterScale.h"
#include "dsp/SampleRateTables.h"
#include "dsp/VectorOps.h"
#include "engine/MidiLayer.h"
#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "presettree/ChunkInstance.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/ModulationSource.h"

namespace
{
// One over the square root of the voice count, indexed by the extra unison voices: index 0 is a
// single voice, index 3 is four voices at 0.5. It keeps the summed power of unrelated voices
// level.
const float kUnisonNormalisation[8] = {1.0f,      0.7071068f, 0.5773503f, 0.5f,
                                       0.4472136f, 0.4082483f, 0.3779645f, 0.3535534f};

// The voice's own sources, numbers 26 to 36.
struct SOwnSource
{
    const char* name;
    const char* category;
    float minimum, maximum;
};
// Row k becomes source number kSourceVelocity + k and reads m_ownValues[k], so the order must
// follow the source numbering.
const SOwnSource kOwnSources[11] = {
    {"Velocity", "MIDI", 0.0f, 1.0f},          {"Off Velocity", "MIDI", 0.0f, 1.0f},
    {"Key Track", "MIDI", 0.0f, 1.0f},         {"Poly Aftertouch", "MIDI", 0.0f, 1.0f},
    {"Voice Index", "Other", 0.0f, 1.0f},      {"Unison Index", "Other", 0.0f, 1.0f},
    {"Alternating", "Other", -1.0f, 1.0f},     {"Bipolar Random", "Other", -0.5f, 0.5f},
    {"Unipolar Random", "Other", 0.0f, 1.0f},  {"Bipolar Random2", "Other", -0.5f, 0.5f},
    {"Unipolar Random2", "Other", 0.0f, 1.0f},
};

// Drops the fraction of p and clamps it to the curve's parameter range, so there is no
// interpolation between entries.
float LookupCurve(const float* curve, float p)
{
    const int v = std::clamp(static_cast<int>(p), 0, kParameterFullScale);
    return ReadStepCurve(curve, v);
}
}

// Lays m_sources out in three runs: the plugin's sources, which are borrowed, the voice's own
// eleven, and later the generators. The destructor and the generator methods rely on these
// boundaries to know what to delete. Without a plugin instance the borrowed places hold null and
// their values read as zero.
CComplexMidiSynth::CComplexMidiSynth(int32_t sampleRate, CMidiSynthEngine* engine, CMidiSynthPlugin* instance,
                                     CMidiLayer* layer, int voiceIndex, int unisonIndex)
    : CMIDISynth(layer ? layer->GetChunkInstance() : nullptr, sampleRate, engine, instance, layer, nullptr, 0),
      m_unisonIndex(unisonIndex), m_voiceIndex(voiceIndex)
{
    m_kind = 10;
    m_blockSize = 32;
    m_reciprocalBlockSize = 1.0f / 32.0f;
    m_voice = this;
    m_modulationValues = &m_table;
    SModulationValues* shared = instance ? instance->GetModulationValues(-1) : nullptr;
    // Starts after the MIDI controllers, because those point at the voice's own copies further
    // down.
    for (int n = kMidiSourceCount; n < CMidiSynthPlugin::kSourceCount; ++n)
        m_table.values[n] = shared ? shared->values[n] : SModulationValues::Zero();
    const std::vector<CModulationSource*>* instanceSources = instance ? instance->GetModulationSources(-1) : nullptr;
    m_sources.reserve(SModulationValues::kCount);
    for (int n = 0; n < CMidiSynthPlugin::kSourceCount; ++n)
        m_sources.push_back(instanceSources && n < static_cast<int>(instanceSources->size()) ? (*instanceSources)[size_t(n)]
                                                                                        : nullptr);
    for (int k = 0; k < 11; ++k)
    {
        // The table entry and the source object share one float, so a write to m_ownValues reaches
        // both without any further update.
        m_table.values[kSourceVelocity + k] = &m_ownValues[k];
        const SOwnSource& own = kOwnSources[k];
        m_sources.push_back(new CModulationSource(own.name, own.category, &m_ownValues[k], own.minimum, own.maximum,
                                                  kSourceVelocity + k, 0.0f, nullptr));
    }
    for (int k = 0; k < kMidiSourceCount; ++k)
        m_table.values[k] = &m_controllers[k];
    if (layer)
    {
        for (int i = 0; i < layer->GetModuleCount(); ++i)
        {
            // A voice that joins the pool later plays the layer's modules as the first ones do.
            CMIDISynth* module = layer->CreateVoiceModule(layer->GetModuleNode(i), i, this);
            // A refused module was never taken over, so it is deleted here.
            if (!InsertModule(module, -1))
                delete module;
        }
    }
    SetSampleRate(sampleRate);
}

CComplexMidiSynth::~CComplexMidiSynth()
{
    // Nothing is handed over to modules about to go.
    m_resting = false;
    for (CMIDISynth* module : m_modules)
        delete module;
    ClearGenerators();
    // Only the voice's own sources go here. The ones below kSourceVelocity belong to the plugin,
    // and ClearGenerators has already removed those above.
    for (int n = kSourceVelocity; n < CMidiLayer::kFirstGeneratorSource && n < static_cast<int>(m_sources.size()); ++n)
        delete m_sources[size_t(n)];
}

// Rebuilds the value pointers from the first changed position after an insert or erase. Places
// that existed before but no longer do are set to the shared zero, and the loop stops at
// previousCount because later ones are zero already. Going from 40 sources to 39 clears entry 39
// and stops at 40.
void CComplexMidiSynth::RepointSourceTable(int from, int previousCount)
{
    const int count = static_cast<int>(m_sources.size());
    for (int n = std::max(from, CMidiLayer::kFirstGeneratorSource); n < SModulationValues::kCount; ++n)
    {
        if (n < count)
        {
            CModulationSource* source = m_sources[size_t(n)];
            m_table.values[n] = (source && source->GetValuePointer()) ? source->GetValuePointer() : SModulationValues::Zero();
        }
        else if (n < previousCount)
            m_table.values[n] = SModulationValues::Zero();
        else
            break;
    }
}

void CComplexMidiSynth::InsertModulationSource(CModulationSource* source, int position)
{
    Wake();
    const int count = static_cast<int>(m_sources.size());
    // A position among the fixed sources or past the end means append, so generators never mix
    // with the fixed numbers.
    if (position < CMidiLayer::kFirstGeneratorSource || position > count)
        position = count;
    const size_t k = size_t(position - CMidiLayer::kFirstGeneratorSource);
    // A source that is not a synth leaves a null here. The null keeps m_generators and
    // m_generatorSources at the same index k.
    auto* generator = dynamic_cast<CMIDISynth*>(source);
    m_sources.insert(m_sources.begin() + position, source);
    m_generatorSources.insert(m_generatorSources.begin() + static_cast<std::ptrdiff_t>(k), source);
    m_generators.insert(m_generators.begin() + static_cast<std::ptrdiff_t>(k), generator);
    RepointSourceTable(position, count);
    if (generator)
    {
        generator->SetSampleRate(m_sampleRate);
        generator->Reset();
    }
}

void CComplexMidiSynth::RemoveModulationSource(int index)
{
    Wake();
    const int count = static_cast<int>(m_sources.size());
    if (index < CMidiLayer::kFirstGeneratorSource || index >= count)
        return;
    const size_t k = size_t(index - CMidiLayer::kFirstGeneratorSource);
    CMIDISynth* generator = m_generators[k];
    // A released note no longer waits for a generator that is gone.
    int kept = 0;
    // A null generator must not remove anything, hence the second half of the test. NoteOn only
    // puts non-null generators on the watch list.
    for (int i = 0; i < m_watchCount; ++i)
        if (m_watch[i] != generator || !generator)
            m_watch[kept++] = m_watch[i];
    m_watchCount = kept;
    delete m_sources[size_t(index)];
    m_sources.erase(m_sources.begin() + index);
    m_generatorSources.erase(m_generatorSources.begin() + static_cast<std::ptrdiff_t>(k));
    m_generators.erase(m_generators.begin() + static_cast<std::ptrdiff_t>(k));
    // Comes last because until then the table still points into the deleted source and later
    // entries are off by one.
    RepointSourceTable(index, count);
}

void CComplexMidiSynth::ClearGenerators()
{
    Wake();
    const int count = static_cast<int>(m_sources.size());
    for (CModulationSource* source : m_generatorSources)
        delete source;
    // m_generators holds the same objects under another type, so it is cleared without a second
    // delete.
    m_generatorSources.clear();
    m_generators.clear();
    if (count > CMidiLayer::kFirstGeneratorSource)
        m_sources.resize(CMidiLayer::kFirstGeneratorSource);
    m_watchCount = 0;
    for (int n = CMidiLayer::kFirstGeneratorSource; n < SModulationValues::kCount; ++n)
        m_table.values[n] = SModulationValues::Zero();
}

bool CComplexMidiSynth::GeneratorInUse(int k) const
{
    if (!m_generators[k] || !m_layer)
        return false;
    // The voice's list may be longer than the layer's while either is being edited, so a generator
    // without a node counts as unused. So does one whose use count is zero, which saves rendering
    // it. k itself must be within m_generators.
    CModulationSourceChunkInstance* node = m_layer->GetGeneratorCount() > k ? m_layer->GetGeneratorNode(k) : nullptr;
    return node && node->GetUseCount() > 0;
}

void CComplexMidiSynth::RunGeneratorsOnce()
{
    // GeneratorInUse with the layer's node count read once.
    const int nodes = m_layer ? m_layer->GetGeneratorCount() : 0;
    const int count = std::min(static_cast<int>(m_generators.size()), nodes);
    for (int k = 0; k < count; ++k)
    {
        CMIDISynth* generator = m_generators[k];
        const CModulationSourceChunkInstance* node = generator ? m_layer->GetGeneratorNode(k) : nullptr;
        if (!node || node->GetUseCount() <= 0)
            continue;
        // Each generator glides its velocity separately, so the shared velocity source is set to
        // its value just before it renders. Swapping the two lines would let it read the value of
        // whichever ran before.
        RefreshVelocitySource(generator->StepVelocityGlide());
        generator->Render();
    }
}

float* CComplexMidiSynth::GetSourceValue(int number)
{
    return (number >= 0 && number < SModulationValues::kCount) ? m_table.values[number] : SModulationValues::Zero();
}

float CComplexMidiSynth::SetSampleRate(int32_t rate)
{
    Wake();
    // The window for the silence check is in samples and doubles above 48000 Hz to stay similar in
    // time: 2048 at 48000 and 4096 at 96000 are both about 43 ms.
    m_checkWindow = rate <= 48000 ? 2048 : 4096;
    const float result = CMIDISynth::SetSampleRate(rate);
    for (CMIDISynth* module : m_modules)
        if (module)
            module->SetSampleRate(rate);
    for (CMIDISynth* generator : m_generators)
        if (generator)
            generator->SetSampleRate(rate);
    return result;
}

// The longest attack among the generators that modulate something, and at least 1 when there are
// none. GetReleaseTime works the same way.
float CComplexMidiSynth::GetAttackTime()
{
    float time = 1.0f;
    for (int k = 0; k < static_cast<int>(m_generators.size()); ++k)
        if (GeneratorInUse(k))
            time = std::max(time, m_generators[k]->GetAttackTime());
    return time;
}

float CComplexMidiSynth::GetReleaseTime()
{
    float time = 1.0f;
    for (int k = 0; k < static_cast<int>(m_generators.size()); ++k)
        if (GeneratorInUse(k))
            time = std::max(time, m_generators[k]->GetReleaseTime());
    return time;
}

void CComplexMidiSynth::UpdateParameters()
{
    for (int i = 0; i < m_chainCount; ++i)
        m_chain[i]->UpdateParameters();
    // The rest goes on only while every module's upkeep still repeats (the parameters they
    // took may have changed it); otherwise the blocks so far are handed over as they rested.
    if (!m_resting)
        return;
    for (int i = 0; i < m_chainCount; ++i)
        if (!m_chain[i]->IdleUpkeepRepeats())
        {
            WakeFromRest();
            return;
        }
}

CMIDISynth* CComplexMidiSynth::FindSyncMasterOscillator()
{
    for (CMIDISynth* module : m_modules)
        if (module && module->IsOscillator())
            return module;
    return nullptr;
}

CMIDISynth* CComplexMidiSynth::FindModule(CChunkInstance* node)
{
    for (CMIDISynth* module : m_modules)
        if (module && module->GetChunkInstance() == node)
            return module;
    return nullptr;
}

bool CComplexMidiSynth::InsertModule(CMIDISynth* module, int position)
{
    Wake();
    // A module kind without a per-voice object keeps its place as an empty entry, so indexes
    // stay those of the layer's module list.
    if (static_cast<int>(m_modules.size()) >= CMidiLayer::kMaxModules)
        return false;
    if (position < 0 || position > static_cast<int>(m_modules.size()))
        position = static_cast<int>(m_modules.size());
    m_modules.insert(m_modules.begin() + position, module);
    if (module)
    {
        module->SetSampleRate(m_sampleRate);
        module->Reset();
    }
    // The chain and the buffers wired into the modules described the old list. With the note idle
    // and the chain empty nothing renders through them, and the next NoteOn builds the chain
    // again.
    m_noteState = m_previousNoteState = kNoteIdle;
    m_chainCount = 0;
    m_mainOutput = nullptr;
    return true;
}

// Exchanges the whole list and hands the previous one back through the argument, so its leftovers
// are the caller's to delete. Modules present in both lists keep their state; only the newcomers
// get the sample rate and a reset.
void CComplexMidiSynth::SwapModules(std::vector<CMIDISynth*>& modules)
{
    Wake();
    m_modules.swap(modules);
    for (CMIDISynth* module : m_modules)
        if (module && std::find(modules.begin(), modules.end(), module) == modules.end())
        {
            module->SetSampleRate(m_sampleRate);
            module->Reset();
        }
    m_noteState = m_previousNoteState = kNoteIdle;
    m_chainCount = 0;
    m_mainOutput = nullptr;
}

// Fills an entry that InsertModule left empty, so no other index moves. An occupied or invalid
// index leaves the list as it is.
void CComplexMidiSynth::PlaceModule(int index, CMIDISynth* module)
{
    Wake();
    if (index < 0 || index >= static_cast<int>(m_modules.size()) || m_modules[index])
        return;
    m_modules[index] = module;
    if (module)
    {
        module->SetSampleRate(m_sampleRate);
        module->Reset();
    }
    m_noteState = m_previousNoteState = kNoteIdle;
    m_chainCount = 0;
    m_mainOutput = nullptr;
}

void CComplexMidiSynth::RemoveModule(int index)
{
    Wake();
    if (index < 0 || index >= static_cast<int>(m_modules.size()))
        return;
    delete m_modules[index];
    m_modules.erase(m_modules.begin() + index);
    m_noteState = kNoteIdle;
    m_chainCount = 0;
    m_mainOutput = nullptr;
}

// Deletes the module at index and moves the one at from into its place. Entries after from shift
// down: {A, B, C, D} with index 1 and from 3 becomes {A, D, C}, while {A, B, C} with index 2 and
// from 0 becomes {B, A}.
void CComplexMidiSynth::ReplaceModule(int index, int from)
{
    Wake();
    const int count = static_cast<int>(m_modules.size());
    if (index < 0 || index >= count || from < 0 || from >= count || from == index)
        return;
    delete m_modules[index];
    m_modules[index] = m_modules[from];
    m_modules.erase(m_modules.begin() + from);
    m_noteState = kNoteIdle;
    m_chainCount = 0;
    m_mainOutput = nullptr;
}

float CComplexMidiSynth::ComputeScaledVelocity(int velocity)
{
    return ScaleVelocity(velocity);
}

// Starts or continues a note. The order matters: the state before the note is read first, since it
// decides on legato and glide, then the voice's sources get their values, and only then do the
// generators and the freshly built chain receive the event.
void CComplexMidiSynth::NoteOn(int16_t note, int16_t velocity)
{
    Wake();
    const SLayerSettings& s = m_layer->GetSettings();
    m_note = note;
    m_velocity = velocity;
    const int64_t position = m_context ? m_context->GetSamplePosition() : 0;
    const int block = m_context ? m_context->GetInternalBlockSize() : m_blockSize;
    // The absolute sample time of the event, its offset reduced to the place within one sub-block.
    // NoteOff computes its time the same way, so the tie test can compare the two for equality.
    m_noteOnTime = position + (block > 0 ? m_eventSampleOffset % block : 0);
    m_watchCount = 0;
    // A leftover 1 from the last note would make ProcessBack fade this one out at once.
    m_finished = 0;
    // The envelope that shapes the layer's amount ends a released note when it has finished.
    if (CChunkInstance* node = m_layer->GetChunkInstance())
    {
        CParameter* amount = node->GetAmountParameter();
        if (amount && amount->IsModulateable())
        {
            const int number = static_cast<CModulateableParameter*>(amount)->FindEnvelopeSource();
            // Sources below the first generator give a negative k and are not watched, as only a
            // generator can hold a released note.
            const int k = number - CMidiLayer::kFirstGeneratorSource;
            if (number > 0 && k >= 0 && k < static_cast<int>(m_generators.size()) && m_generators[k])
                m_watch[m_watchCount++] = m_generators[k];
        }
    }
    // About -66 dB for generations 0 and 1 and about -86 dB for 2. Another value keeps the
    // threshold already set.
    if (s.generation == 0 || s.generation == 1)
        m_silenceThreshold = 0.0005f;
    else if (s.generation == 2)
        m_silenceThreshold = 0.00005f;

    // Tie: a note-on in the very sample of the last note-off continues legato.
    if (m_layer->IsMono() && m_noteOnTime == m_noteOffTime && m_engine &&
        m_engine->GetGlobalSetting(kSettingTieMonoNotes))
        m_noteState = m_previousNoteState = kNoteHeld;

    // This is the state as of the last processed sub-block, because ProcessFront updates
    // m_previousNoteState. A tie has just forced it to held, so the note also counts as legato.
    m_stateBeforeNoteOn = m_previousNoteState;
    m_previousVelocity = m_currentVelocity;

    SNoteEvent event{};
    event.status = static_cast<uint8_t>(kMidiNoteOn + (m_channel & kMidiChannelMask));
    event.data1 = static_cast<uint8_t>(note);
    event.data2 = static_cast<uint8_t>(velocity);
    event.time = m_eventSampleOffset;
    event.glide = m_glideRequest;

    m_blockSize = block;
    m_reciprocalBlockSize = block > 0 ? 1.0f / static_cast<float>(block) : 0.0f;
    m_loudest = 0.0f;
    // The silence window counted in sub-blocks: 2048 samples at 32 per block give 64.
    m_subBlocksLeft = static_cast<int32_t>(static_cast<float>(m_checkWindow) * m_reciprocalBlockSize);
    m_noteState = kNoteHeld;

    const int u = m_layer->GetUnisonCount();
    const int slots = std::max(1, m_layer->GetSlotCount());
    m_ownValues[kSourceVoiceIndex - kSourceVelocity] =
        static_cast<float>(m_voiceIndex) / static_cast<float>(slots * (u + 1));
    // Spreads the unison voices over 0 to 1: with u = 3, voice 1 gets 0.333. A single voice gets
    // 0, which also avoids dividing by zero.
    m_ownValues[kSourceUnisonIndex - kSourceVelocity] =
        u > 0 ? static_cast<float>(m_unisonIndex) / static_cast<float>(u) : 0.0f;
    m_ownValues[kSourceOffVelocity - kSourceVelocity] = 0.0f;

    // A fresh start fades in from gain 0, and the pan of -1 tells ProcessBack there is no earlier
    // position to ramp from. With legato 1 or 2 a sounding voice keeps its gain, pan and sources.
    // The two index sources are spared because they were just computed.
    if (m_stateBeforeNoteOn == kNoteIdle || (s.legato != 1 && s.legato != 2))
    {
        m_previousGain = 0.0f;
        m_previousLeftPan = m_previousRightPan = -1.0f;
        for (int n = kSourceKeyTrack; n <= kSourceUnipolarRandom2; ++n)
            if (n != kSourceVoiceIndex && n != kSourceUnisonIndex)
                m_ownValues[n - kSourceVelocity] = 0.0f;
    }

    const bool glideAllowed = m_layer->IsMono() || s.voiceMode == 0;
    // A voice that never played (pitch 0) has no pitch to glide from.
    const bool glide = (m_previousNoteState == kNoteHeld || m_glideRequest) && glideAllowed && m_currentPitch != 0.0f;
    m_targetPitch = note;
    m_targetVelocity = ComputeScaledVelocity(velocity);
    float& alternating = m_ownValues[kSourceAlternating - kSourceVelocity];
    float& bipolar = m_ownValues[kSourceBipolarRandom - kSourceVelocity];
    float& unipolar = m_ownValues[kSourceUnipolarRandom - kSourceVelocity];
    // A draw of 0 gives -1 and 0x7FFF gives just under 1. Both random values are drawn with or
    // without glide, so glide does not change how far the random sequence advances.
    const float newBipolar =
        m_context ? static_cast<float>(m_context->NextRandom(0x7FFF)) / 16384.0f - 1.0f : 0.0f;
    const float newUnipolar = m_context ? static_cast<float>(m_context->NextRandom(0x7FFF)) / 32768.0f : 0.0f;
    if (glide)
    {
        RefreshVelocitySource(m_targetVelocity);
        CSampleRateTables* tables = m_context ? m_context->GetRateTables() : nullptr;
        float t = 0.0f;
        if (tables)
        {
            const float* curve = s.generation == 0   ? tables->ShortTimeSamplesCurve
                                 : s.generation == 1 ? tables->EnvelopeTimeSamplesCurve
                                                     : tables->FadeTimeSamplesCurve;
            t = LookupCurve(curve, s.glideTime);
        }
        const int factor = m_context ? m_context->GetOversamplingFactor() : 1;
        // Turns the glide time in samples into sub-blocks: 4800 samples at 32 per block without
        // oversampling are 150 steps. The result is at least 1, which keeps the divisions below
        // valid.
        const float d = t * static_cast<float>(factor) / static_cast<float>(std::max(1, block));
        const int steps = d < 1.0f ? 1 : static_cast<int>(d + 0.5f);
        m_linearGlideSteps = m_exponentialGlideSteps = m_velocityGlideSteps = steps;
        m_linearPitchStep = (m_targetPitch - m_currentPitch) / static_cast<float>(steps);
        // A distance multiplied by this once per step has 1% left after all the steps. The doubled
        // count for glide curve 1 takes that down to 0.01%.
        m_exponentialCoefficient = std::pow(0.01f, 1.0f / static_cast<float>(steps));
        m_velocityStep = (m_targetVelocity - m_currentVelocity) / static_cast<float>(steps);
        if (s.glideCurve == 1)
            m_exponentialGlideSteps *= 2;
        // The alternating and random sources travel to their new values over the same steps as the
        // pitch, so they do not jump during a glide.
        m_alternatingStep = (m_layer->GetAlternatingValue() - alternating) / static_cast<float>(steps);
        m_bipolarStep = (newBipolar - bipolar) / static_cast<float>(steps);
        m_unipolarStep = (newUnipolar - unipolar) / static_cast<float>(steps);
    }
    else
    {
        // Without glide everything takes its target at once, and the zeroed counts and steps stop
        // what is left of an earlier glide.
        m_currentPitch = m_targetPitch;
        m_currentVelocity = m_outputVelocity = m_targetVelocity;
        m_linearGlideSteps = m_exponentialGlideSteps = m_velocityGlideSteps = 0;
        m_linearPitchStep = m_velocityStep = 0.0f;
        m_alternatingStep = m_bipolarStep = m_unipolarStep = 0.0f;
        RefreshVelocitySource(m_targetVelocity);
        alternating = m_layer->GetAlternatingValue();
        bipolar = newBipolar;
        unipolar = newUnipolar;
    }

    for (int k = 0; k < static_cast<int>(m_generators.size()); ++k)
        if (GeneratorInUse(k))
            m_generators[k]->HandleMidiEvent(&event);
    // Must precede the loop below, because the event goes only to modules that are in the chain.
    // Rebuilding here also picks up routing changes made since the last note.
    BuildModuleChain();
    for (int i = 0; i < m_chainCount; ++i)
    {
        m_chain[i]->HandleMidiEvent(&event);
        m_chain[i]->UpdateParameters();
    }
}

void CComplexMidiSynth::NoteOff(int16_t velocity)
{
    Wake();
    // The release velocity is plain velocity / 127, without the scaling NoteOn applies, and feeds
    // both the off-velocity source and the output velocity.
    m_ownValues[kSourceOffVelocity - kSourceVelocity] = m_outputVelocity = velocity / 127.0f;
    const int64_t position = m_context ? m_context->GetSamplePosition() : 0;
    const int block = m_context ? m_context->GetInternalBlockSize() : m_blockSize;
    m_noteOffTime = position + (block > 0 ? m_eventSampleOffset % block : 0);
    // The voice goes on rendering after this. ProcessBack ends it once the watched envelope is
    // idle and the output is quiet.
    m_noteState = kNoteReleased;
    SNoteEvent event{};
    event.status = static_cast<uint8_t>(kMidiNoteOff + (m_channel & kMidiChannelMask));
    event.data1 = static_cast<uint8_t>(m_note);
    event.time = m_eventSampleOffset;
    for (int k = 0; k < static_cast<int>(m_generators.size()); ++k)
        if (GeneratorInUse(k))
            m_generators[k]->HandleMidiEvent(&event);
    for (int i = 0; i < m_chainCount; ++i)
        m_chain[i]->HandleMidiEvent(&event);
}

// Turns the layer's routing into a flat render order and wires the buffers, so that summing
// happens in place without a mixing step. It first gives each module its own buffer, then joins
// the outputs, then connects the inputs. Inputs must come last, since they read buffer pointers
// that the output step may have redirected.
void CComplexMidiSynth::BuildModuleChain()
{
    Wake();
    m_chainCount = 0;
    m_mainOutput = nullptr;
    m_laneBase = nullptr;
    m_lane = nullptr;
    const SModuleRouting& routing = m_layer->GetRouting();
    const int count = static_cast<int>(m_modules.size());
    // Leaves the chain empty and the main output null, in which case ProcessFront uses the
    // context's noise block as its signal.
    if (routing.renderCount <= 0 || routing.outputCount <= 0)
        return;
    auto moduleAt = [this, count](int index) -> CMIDISynth* {
        return (index >= 0 && index < count) ? m_modules[index] : nullptr;
    };
    m_mainOutput = moduleAt(routing.outputs[0]);
    if (!m_mainOutput)
        return;
    const int renderCount = std::min(routing.renderCount, SModuleRouting::kMaxModules);
    for (int i = 0; i < renderCount && m_chainCount < kMaxChain; ++i)
    {
        const int index = routing.renderOrder[i];
        CMIDISynth* module = moduleAt(index);
        if (!module)
            continue;
        // The buffers belong to the layer and are chosen by module index, so its voices share
        // them. That is why ProcessFront copies a result that must outlive the voice's turn.
        module->SetOutputBuffer(m_layer->GetModuleBuffer(index), false);
        module->SetAddMode(false);
        module->SetSharedSourceFlag(false);
        m_chain[m_chainCount++] = module;
    }
    float* mainBuffer = m_mainOutput->GetOutputBuffer(false);
    const int outputCount = std::min(routing.outputCount, SModuleRouting::kMaxModules);
    for (int i = 0; i < outputCount; ++i)
    {
        if (CMIDISynth* module = moduleAt(routing.outputs[i]))
        {
            module->SetOutputBuffer(mainBuffer, false);
            // The first output overwrites the shared buffer and the others add to it.
            module->SetAddMode(i > 0);
        }
    }
    // Every buffer some module reads: the last module's loop parks only when none of them is its output.
    const float* read[SModuleRouting::kMaxModules * SModuleRouting::kMaxPorts];
    int readCount = 0;
    for (int i = 0; i < renderCount; ++i)
    {
        const int index = routing.renderOrder[i];
        CMIDISynth* module = moduleAt(index);
        if (!module || index < 0 || index >= SModuleRouting::kMaxModules)
            continue;
        const int ports = std::clamp<int>(routing.inputCount[index], 0, SModuleRouting::kMaxPorts);
        for (int port = 0; port < ports; ++port)
        {
            // Clears what an earlier routing left behind, for a port that has no source now.
            module->SetInputBuffer(nullptr, port);
            const int sources = std::clamp<int>(routing.sourceCount[index][port], 0, SModuleRouting::kMaxModules);
            float* first = nullptr;
            for (int k = 0; k < sources; ++k)
            {
                CMIDISynth* source = moduleAt(routing.sources[index][port][k]);
                if (!source)
                    continue;
                if (!first)
                {
                    // A module fed by itself reads its own output of the previous sub-block,
                    // or takes the self marker when it makes its own feedback.
                    first = source->GetOutputBuffer(false);
                    const bool marker = source == module && module->TakesSelfMarker();
                    module->SetInputBuffer(marker ? CMIDISynth::SelfMarker() : first, port);
                    if (readCount < static_cast<int>(sizeof(read) / sizeof(read[0])))
                        read[readCount++] = first;
                }
                else if (source != module)
                {
                    // A further source of the same port adds into the first one's buffer, so the
                    // port reads one finished sum. The module itself is left out, since
                    // redirecting it would change where its own output goes.
                    source->SetOutputBuffer(first, false);
                    source->SetAddMode(true);
                }
            }
        }
    }
    if (outputCount >= 2)
    {
        auto firstSource = [&](int index) -> int {
            if (index < 0 || index >= SModuleRouting::kMaxModules || routing.inputCount[index] < 1 ||
                routing.sourceCount[index][0] < 1)
                return -1;
            return routing.sources[index][0][0];
        };
        const int first = routing.outputs[0];
        // The flag is set only when the first output has exactly one source on its first port and
        // all other outputs start from that same source. An output without input yields -1 and so
        // breaks the match.
        bool shared = first >= 0 && first < SModuleRouting::kMaxModules && routing.inputCount[first] >= 1 &&
                      routing.sourceCount[first][0] == 1;
        const int source = firstSource(first);
        for (int i = 1; shared && i < outputCount; ++i)
            shared = firstSource(routing.outputs[i]) == source;
        if (shared)
            for (int i = 0; i < outputCount; ++i)
                if (CMIDISynth* module = moduleAt(routing.outputs[i]))
                    module->SetSharedSourceFlag(true);
    }
    if (m_chainCount > 0)
    {
        CMIDISynth* last = m_chain[m_chainCount - 1];
        const float* out = last->GetOutputBuffer(false);
        // Parking delays the last module's output until ProcessBack, so nothing in the chain may
        // read that buffer earlier. A missing buffer is treated as read, which rules parking out.
        bool readBack = out == nullptr;
        for (int i = 0; i < readCount && !readBack; ++i)
            readBack = read[i] == out;
        // The same module object appearing twice in the chain would render twice: never parked.
        for (int i = 0; i + 1 < m_chainCount && !readBack; ++i)
            readBack = m_chain[i] == last;
        // Modules that do not implement the lane interface leave m_lane null and render directly.
        if (!readBack)
            if (auto* lane = dynamic_cast<IVoiceLaneModule*>(last))
            {
                m_laneBase = last;
                m_lane = lane;
            }
    }
}

void CComplexMidiSynth::UpdateModulation()
{
    const SLayerSettings& s = m_layer->GetSettings();
    float& alternating = m_ownValues[kSourceAlternating - kSourceVelocity];
    float& bipolar = m_ownValues[kSourceBipolarRandom - kSourceVelocity];
    float& unipolar = m_ownValues[kSourceUnipolarRandom - kSourceVelocity];
    if (IsGlideAvailable())
    {
        if (s.glideCurve != 0)
        {
            // With a curved glide only the pitch follows the exponential path. The alternating and
            // random sources still move linearly on their own count.
            if (m_linearGlideSteps > 0)
            {
                --m_linearGlideSteps;
                alternating += m_alternatingStep;
                bipolar += m_bipolarStep;
                unipolar += m_unipolarStep;
            }
            StepExponentialGlide();
        }
        else if (m_linearGlideSteps > 0)
        {
            --m_linearGlideSteps;
            m_currentPitch += m_linearPitchStep;
            alternating += m_alternatingStep;
            bipolar += m_bipolarStep;
            unipolar += m_unipolarStep;
        }
    }
    // Computed after the glide step, so modules see the pitch of this sub-block and not the last
    // one.
    m_ownValues[kSourceKeyTrack - kSourceVelocity] = m_currentPitch / 127.0f;
    if (m_pressureSteps > 0)
    {
        --m_pressureSteps;
        m_pressure += m_pressureStep;
    }
    m_ownValues[kSourcePolyAftertouch - kSourceVelocity] = m_pressure;
    if (m_context)
    {
        // With channel setting 17 a voice on a channel other than 0 adds channel 0's controllers
        // to its own. The sum is capped at 1 except for controller 74: 0.7 and 0.6 give 1.0, or
        // 1.3 on 74.
        const int c = m_layer->GetMidiChannelSetting();
        const int channel = m_channel & kMidiChannelMask;
        for (int k = 0; k < kMidiSourceCount; ++k)
        {
            const int controller = kMidiSourceControllers[k];
            float value = m_context->GetControllerValue(channel * CMidiSynthPlugin::kControllersPerChannel + controller);
            if (channel != 0 && c == 17)
            {
                value += m_context->GetControllerValue(controller);
                if (controller != 74)
                    value = std::min(value, 1.0f);
            }
            m_controllers[k] = value;
        }
    }
}

// The undivided form: with no slot nothing can be parked, so the back half follows directly.
void CComplexMidiSynth::Process(bool add)
{
    if (ProcessFront(add, nullptr))
        ProcessBack(add);
}

// Does everything up to the finished or parked signal and leaves its source and gain for
// ProcessBack. False means the voice is idle and there is nothing to mix. With a slot, the last
// module may only prepare its loop, which lets the caller run the loops of several voices before
// the back halves.
bool CComplexMidiSynth::ProcessFront(bool, SVoiceLaneSlot* slot)
{
    Wake();
    m_parked = nullptr;
    if (slot)
        slot->run = nullptr;
    const int block = m_context ? m_context->GetInternalBlockSize() : m_blockSize;
    // Every writer keeps the reciprocal in step with the size.
    if (block != m_blockSize)
    {
        m_blockSize = block;
        m_reciprocalBlockSize = block > 0 ? 1.0f / static_cast<float>(block) : 0.0f;
    }
    if (m_noteState == kNoteIdle)
        return false;
    const SLayerSettings& s = m_layer->GetSettings();
    UpdateModulation();
    // First sub-block of a note started from idle: generator outputs are valid before modules read them.
    if (m_previousNoteState == kNoteIdle && m_noteState == kNoteHeld)
        RunGeneratorsOnce();
    // Set only after the first-block test above, which would otherwise never succeed.
    m_previousNoteState = m_noteState;

    const float pitch = std::clamp(m_currentPitch, 0.0f, 127.0f);
    // Pitch in 1/256 semitones: 60.5 gives 15488, so note 60 and a fraction of 0.5 blend the gains
    // of keys 60 and 61. The cap of 126 keeps note + 1 inside the table.
    const int position = static_cast<int>(pitch * 256.0f);
    const int note = std::min(position >> 8, 126);
    const float fraction = static_cast<float>(position & 255) / 256.0f;
    const float keyGain = s.keyZoneGain[note] + (s.keyZoneGain[note + 1] - s.keyZoneGain[note]) * fraction;
    const int velocityIndex = std::clamp(static_cast<int>(m_currentVelocity), 0, 127);
    const int u = std::clamp(m_layer->GetUnisonCount(), 0, 7);
    const float g = keyGain * s.velocityZoneGain[velocityIndex] * kUnisonNormalisation[u];

    // Copies of the settings, so that modulation changes this voice's values and not the layer's
    // shared ones.
    float volume = s.voiceVolume, voicePan = s.voicePan, tune = s.voiceTune, spread = s.unisonPanSpread;
    m_layer->EvaluateVoiceParameters(&m_table, &volume, &voicePan, &tune, &spread);
    // Centres the unison voices on the pan position: with u = 2 and a spread of 0.4 they sit at
    // -0.2, 0 and 0.2.
    const float offset = u == 0 ? 0.0f : static_cast<float>(m_unisonIndex) * spread / static_cast<float>(u) - spread / 2.0f;
    const float p = voicePan + offset;
    // A clamp to 0 to 1 without branches: 0.4 stays 0.4, 1.3 gives (1.3 - 0.3 + 1) / 2 = 1, and
    // -0.2 gives 0.
    m_panPosition = (std::fabs(p) - std::fabs(p - 1.0f) + 1.0f) / 2.0f;
    // Under pan law 0 the modules place the sound themselves. Under the others they stay centred
    // and ProcessBack pans, so the position is not applied twice.
    m_modulePan = s.panLaw != 0 ? 0.5f : m_panPosition;
    m_voiceTune = static_cast<int32_t>(tune) - 8192;

    // Comes before the chain, so the modules read generator values of the current sub-block.
    RunGeneratorsOnce();
    // The last module parks only while it is still the chain's last (edits empty the chain).
    const bool park = slot && MayPark();
    const int direct = park ? m_chainCount - 1 : m_chainCount;
    for (int i = 0; i < direct; ++i)
    {
        // The same pairing as for the generators: each module has its own velocity glide and must
        // find its own value in the shared source.
        RefreshVelocitySource(m_chain[i]->StepVelocityGlide());
        m_chain[i]->Render();
    }
    if (park)
    {
        RefreshVelocitySource(m_laneBase->StepVelocityGlide());
        slot->run = m_lane->ParkBlock(slot->in, slot->out);
        // With a null run m_parked stays null, and the module's buffer is treated below as already
        // final.
        if (slot->run)
        {
            slot->module = m_lane;
            m_parked = m_lane;
        }
    }
    // Leaves the voice's own velocity in the source after the modules have each set theirs.
    RefreshVelocitySource(StepVelocityGlide());

    // The noise block is drawn here, in the voices' order, even when the mixing comes later.
    const float* source = m_mainOutput ? m_mainOutput->GetOutputBuffer(false) : nullptr;
    if (!source)
        source = m_context ? m_context->GetDenormalNoiseBlock() : nullptr;
    else if (slot && (!m_parked || m_laneBase->GetOutputBuffer(false) != source))
    {
        // A signal the parked loop does not write is final now: kept for the back.
        float* keep = m_parked ? slot->held : slot->out;
        // Two floats per sample, as the signal is interleaved stereo. Another voice's front half
        // may run before this one's back and reuse the layer's buffers, so the signal is kept in
        // the slot.
        std::memcpy(keep, source, sizeof(float) * 2 * static_cast<size_t>(block));
        source = keep;
    }
    m_pendingSource = source;
    m_pendingGain = volume * g;
    return true;
}

// Mixes the signal ProcessFront left into the layer's buffer and runs the end-of-note check. It
// must follow a ProcessFront that returned true, because it uses that call's source, gain and
// block size.
void CComplexMidiSynth::ProcessBack(bool add)
{
    if (m_parked)
    {
        // Has to finish before the mix below, which may read the buffer the parked loop writes.
        m_parked->FinishParkedBlock();
        m_parked = nullptr;
    }
    const SLayerSettings& s = m_layer->GetSettings();
    const int block = m_blockSize;
    const float* source = m_pendingSource;
    // A finished voice gets one last sub-block that ramps to 0, so it ends without a click.
    const float target = m_finished ? 0.0f : m_pendingGain;
    // A negative stored gain means there is none yet, so the ramp starts at the target and stays
    // flat.
    const float start = m_previousGain < 0.0f ? target : m_previousGain;
    float level = 0.0f;
    float* mix = m_layer->GetMixBuffer();
    if (source)
    {
        if (s.panLaw == 0)
        {
            level = ApplyGainRampInterleaved(source, mix, start, target, block, add ? 1 : 0);
        }
        else
        {
            float left = 1.0f - m_panPosition, right = m_panPosition;
            if (s.panLaw == 2)
            {
                left = LookupCurve128(left, EqualPowerCurve);
                right = LookupCurve128(right, EqualPowerCurve);
            }
            else if (s.panLaw == 3)
            {
                left = LookupCurve128(left, SqrtCurve);
                right = LookupCurve128(right, SqrtCurve);
            }
            // Brings the centre of the linear law back to unity, since 0.5 * 2 = 1. A hard pan
            // therefore has a gain of 2 on its side.
            left *= 2.0f;
            right *= 2.0f;
            const float previousLeft = m_previousLeftPan < 0.0f ? left : m_previousLeftPan;
            const float previousRight = m_previousRightPan < 0.0f ? right : m_previousRightPan;
            // Each side ramps from its old pan times gain to the new one, so pan moves are
            // smoothed along with the level.
            level = ApplyPannedGainRampInterleaved(source, mix, previousLeft * start, previousRight * start,
                                                   left * target, right * target, block, add ? 1 : 0);
            m_previousLeftPan = left;
            m_previousRightPan = right;
        }
    }
    m_previousGain = target;
    m_loudest = std::max(m_loudest, level);
    // The fade to 0 has just been mixed, so the voice can now go idle.
    if (m_finished)
    {
        m_noteState = kNoteIdle;
        return;
    }
    if (--m_subBlocksLeft <= 0)
    {
        bool watchedIdle = true;
        for (int i = 0; i < m_watchCount; ++i)
            if (!m_watch[i]->IsIdle())
                watchedIdle = false;
        // The note must be released, its watched envelope idle and the whole window below the
        // threshold. A single quiet sub-block does not end it, since m_loudest holds the peak
        // since the last check.
        if (m_noteState == kNoteReleased && watchedIdle && m_loudest < m_silenceThreshold)
            m_finished = 1;
        m_loudest = 0.0f;
        m_subBlocksLeft = static_cast<int32_t>(static_cast<float>(m_checkWindow) * m_reciprocalBlockSize);
    }
}

namespace
{
// Shared by all voices. Relaxed order is enough because the flag guards no other data.
std::atomic<bool> g_idleRestAllowed{true};
}

void CComplexMidiSynth::SetIdleRestAllowed(bool allowed) { g_idleRestAllowed.store(allowed, std::memory_order_relaxed); }
bool CComplexMidiSynth::IsIdleRestAllowed() { return g_idleRestAllowed.load(std::memory_order_relaxed); }

int32_t CComplexMidiSynth::GetRestedBlocks() const
{
    if (!m_resting || !m_layer)
        return m_restedBlocks;
    // While resting, blocks can be counted in two places: by the voice in RestStep and by the
    // layer for all its voices. The mark taken in TryRest removes what the layer had counted
    // before this rest.
    return m_restedBlocks + static_cast<int32_t>(m_layer->GetSharedRestBlocks() - m_restLayerMark);
}

// The upkeep of a voice between notes. A valid rest costs only RestStep; once the voice is no
// longer idle, the layer stops rendering or the epoch changes, the rest ends and the full work is
// done before another one is tried.
void CComplexMidiSynth::RunGenerators()
{
    if (m_resting)
    {
        if (m_noteState == kNoteIdle && m_layer->IsRendering() && m_layer->GetRestEpoch() == m_restEpoch)
        {
            RestStep();
            return;
        }
        WakeFromRest();
    }
    RunGeneratorsOnce();
    for (int i = 0; i < m_chainCount; ++i)
    {
        RefreshVelocitySource(m_chain[i]->StepVelocityGlide());
        m_chain[i]->UpdateBlockSize();
    }
    TryRest();
}

// Starts a rest if every module's idle work only repeats itself. Generators are split in two:
// those whose render repeats sleep, while the others still run in each rested block, so one moving
// envelope does not keep the whole voice awake.
void CComplexMidiSynth::TryRest()
{
    if (m_noteState != kNoteIdle || !m_layer || !m_context || !m_layer->IsRendering() ||
        !g_idleRestAllowed.load(std::memory_order_relaxed))
        return;
    for (int i = 0; i < m_chainCount; ++i)
        if (m_chain[i]->HasVelocityGlideLeft() || !m_chain[i]->IdleUpkeepRepeats())
            return;
    // The generators in use as RunGeneratorsOnce sees them.
    const int nodes = m_layer->GetGeneratorCount();
    const int count = std::min(static_cast<int>(m_generators.size()), nodes);
    int sleeping = 0, awake = 0;
    for (int k = 0; k < count && k < kMaxGenerators; ++k)
    {
        CMIDISynth* generator = m_generators[k];
        const CModulationSourceChunkInstance* node = generator ? m_layer->GetGeneratorNode(k) : nullptr;
        if (!node || node->GetUseCount() <= 0)
            continue;
        if (!generator->HasVelocityGlideLeft() && generator->RenderRepeats())
            m_sleepingGenerators[sleeping++] = generator;
        else
            m_awakeGenerators[awake++] = generator;
    }
    // The two lists cannot hold more than kMaxGenerators, so a voice with more never rests.
    // Returning here is harmless, as the counts and m_resting have not been touched.
    if (count > kMaxGenerators)
        return;
    m_sleepingCount = sleeping;
    m_awakeCount = awake;
    // Records what the rest depends on: the epoch that ends it when it changes, the layer's count
    // to measure from, and the velocity value the modules' refreshes left behind.
    m_restEpoch = m_layer->GetRestEpoch();
    m_restedBlocks = 0;
    m_restLayerMark = m_layer->GetSharedRestBlocks();
    m_restVelocity = m_ownValues[0];
    m_resting = true;
}

void CComplexMidiSynth::RestStep()
{
    // The block size every module takes first stays (the epoch holds it).
    bool settled = false;
    for (int k = 0; k < m_awakeCount; ++k)
    {
        CMIDISynth* generator = m_awakeGenerators[k];
        RefreshVelocitySource(generator->StepVelocityGlide());
        generator->Render();
        settled = settled || (!generator->HasVelocityGlideLeft() && generator->RenderRepeats());
    }
    // As the modules' refreshes would leave it.
    m_ownValues[0] = m_restVelocity;
    ++m_restedBlocks;
    // A generator that has come to rest (an envelope reaching its end) sleeps from the next block.
    if (settled)
    {
        WakeFromRest();
        TryRest();
    }
}

void CComplexMidiSynth::WakeFromRest()
{
    // Must be read before the flag is cleared, because GetRestedBlocks adds the layer's share only
    // while resting.
    const int32_t blocks = GetRestedBlocks();
    m_resting = false;
    m_restedBlocks = 0;
    // The layer stops counting for its voices at once until every one rests again.
    if (m_layer)
        m_layer->NoteVoiceWoke();
    if (blocks <= 0)
        return;
    for (int i = 0; i < m_chainCount; ++i)
        m_chain[i]->TakeRestedBlocks(blocks);
    // Only the sleeping generators are owed blocks. The awake ones rendered in every RestStep and
    // would otherwise advance twice.
    for (int k = 0; k < m_sleepingCount; ++k)
        m_sleepingGenerators[k]->TakeRestedBlocks(blocks);
}

int32_t CComplexMidiSynth::HandleMidiEvent(const SNoteEvent* event)
{
    Wake();
    return CMIDISynth::HandleMidiEvent(event);
}

void CComplexMidiSynth::ForgetGlidePitches()
{
    Wake();
    ForgetGlidePitch();
    for (CMIDISynth* module : m_modules)
        if (module)
            module->ForgetGlidePitch();
}

void CComplexMidiSynth::Reset()
{
    Wake();
    CMIDISynth::Reset();
    for (CMIDISynth* module : m_modules)
        if (module)
            module->Reset();
    for (CMIDISynth* generator : m_generators)
        if (generator)
            generator->Reset();
    m_currentVelocity = m_outputVelocity = 0.0f;
    m_ownValues[kSourceAlternating - kSourceVelocity] = 0.0f;
    m_ownValues[kSourceUnipolarRandom - kSourceVelocity] = 0.0f;
    m_ownValues[kSourceBipolarRandom - kSourceVelocity] = 0.0f;
    m_ownValues[kSourceUnipolarRandom2 - kSourceVelocity] = 0.0f;
    m_finished = 0;
}

void CComplexMidiSynth::Stop(bool hard)
{
    Wake();
    // A soft stop ends only the note and keeps gain, pitch and channel for what follows. A hard
    // stop also clears the velocities, the random sources and the channel, so nothing of the old
    // note carries over.
    m_noteState = kNoteIdle;
    if (hard)
    {
        m_previousNoteState = m_stateBeforeNoteOn = kNoteIdle;
        m_channel = static_cast<int16_t>(0xFFFF);
        m_velocity = 0;
        m_currentVelocity = m_outputVelocity = 0.0f;
        for (int n = kSourceAlternating; n <= kSourceUnipolarRandom2; ++n)
            m_ownValues[n - kSourceVelocity] = 0.0f;
        m_note = 0;
        m_previousGain = 0.0f;
    }
    for (CMIDISynth* module : m_modules)
        if (module)
            module->Stop(hard);
    for (CMIDISynth* generator : m_generators)
        if (generator)
            generator->Stop(hard);
    CMIDISynth::Stop(hard);
    m_finished = 0;
    if (hard)
        m_previousNoteState = kNoteIdle;
}
