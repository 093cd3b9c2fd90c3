/*
 * Prepares and restarts everything the render depends on: rate, oversampling factor, block sizes,
 * master settings, and the state of layers, effect racks and controllers. UpdateRenderSettings
 * reads the preset's master values, lets global settings override them and passes the resulting
 * factor to SetSampleRate, which rebuilds only what has changed. StartPlayback then clears the
 * playing state and starts racks and layers under the tree lock, which a preset load's post-load
 * already holds when it calls in. Layers run at the host rate times the factor, so their rates and
 * block sizes are multiplied by it, while the sub-block size itself is counted in host frames.
 */
#include "engine/MidiSynthPlugin.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

#include "dsp/Biquad.h"
#include "dsp/Decimation.h"
#include "dsp/DspTables.h"
#include "dsp/TableBuilders.h"
#include "dsp/VectorOps.h"
#include "engine/EffectRacks.h"
#include "engine/MidiLayer.h"
#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPluginShared.h"
#include "foundation/Log.h"
#include "foundation/Platform.h"
#include "foundation/Random.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/GlobalSettings.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/Parameter.h"
#include "samples/Scale.h"

using namespace MidiSynthPluginShared;

// ---------------------------------------------------------------------------------------------
// Transport, sample rate and playback

void CMidiSynthPlugin::SetTransportInfo(float tempo, float songPosition, int, int)
{
    // A tempo of 120 gives 2 beats per second; a tempo of zero or below keeps the last valid
    // value.
    const float b = tempo / 60.0f;
    if (b > 0.0f)
        m_beatsPerSecond.store(b, std::memory_order_relaxed);
    m_songPosition.store(songPosition, std::memory_order_relaxed);
    // The old playing state is saved before the next line overwrites it. A negative song position
    // means the transport is stopped.
    m_previousTransportPlaying.store(m_transportPlaying.load(std::memory_order_relaxed), std::memory_order_relaxed);
    m_transportPlaying.store(songPosition >= 0.0f, std::memory_order_relaxed);
}

// Makes the tables for this rate current and has the instance hold them. Other settings of the
// current tables are carried over, so that only the rate differs.
void CMidiSynthPlugin::AdoptRateTables(int rate)
{
    CSampleRateTables* current = GetSampleRateTables();
    if (!current || current->settings.sampleRate != rate)
    {
        SRateTableSettings settings;
        if (current)
            settings = current->settings;
        settings.sampleRate = rate;
        // The instance changes its hold on the tables under the tree lock, so a render that needs
        // the tree cannot be using them during the swap.
        ChangeSampleRateTables(settings, [this](CSampleRateTables* tables) {
            LockPresetTree();
            m_rateTables.Adopt(tables);
            UnlockPresetTree();
        });
        current = GetSampleRateTables();
    }
    // When the current tables already had the right rate, the callback above did not run and the
    // instance may still hold another set.
    if (m_rateTables.Get() != current)
    {
        LockPresetTree();
        m_rateTables.Adopt(current);
        UnlockPresetTree();
    }
}

// A rate of zero or below becomes 44100, a negative factor keeps the present one and zero counts
// as 1. Factors are held to 1 through 4, and to 2 above 48000: a request for 4 at 96000 runs at 2.
// The cheap lengths are worked out first, so that an unchanged call can return before it touches
// tables, filters or layers.
void CMidiSynthPlugin::SetSampleRate(int rate, int factor)
{
    if (rate <= 0)
        rate = 44100;
    if (factor < 0)
        factor = m_factor;
    if (factor == 0)
        factor = 1;
    factor = std::clamp(factor, 1, 4);
    if (rate > 48000)
        factor = std::min(factor, 2);
    const int global11 = GlobalSetting(m_engine, kSettingControllerSmoothing), global12 = GlobalSetting(m_engine, kSettingMouseSmoothing);
    // A global value of 0 leaves the choice to the preset; any higher value n stands for n - 1, so
    // 1 forces a filter of 0.
    const int ccFilter = global11 > 0 ? global11 - 1 : m_master.controllerFilter;
    const int mouseFilter = global12 > 0 ? global12 - 1 : m_master.mouseFilter;
    // At rate 44100, sub-block 32 and factor 1 this is 1378.125; a filter value of 10 then gives
    // 0.2 * 1378.125, cut to a length of 275.
    const float perSubBlock = static_cast<float>(rate) / static_cast<float>(std::max(1, m_subBlock * factor));
    const int controllerRampLength =
        m_previewRender ? 0 : static_cast<int>(static_cast<float>(ccFilter) * 0.02f * perSubBlock);
    const int smoothingLength = static_cast<int>(static_cast<float>(mouseFilter) * 0.02f * perSubBlock);
    // Indexed by the factor. These steps are twelve times log2 of the factor, rounded: 0, 12, 19
    // and 24. Factor 1 therefore starts 24 groups of 64 values into the table and factor 4 at its
    // beginning, so a larger factor reads from an earlier place.
    static const int kShift64[5] = {0, 0, 12, 19, 24};
    static const int kShift128[5] = {0, 0, 9, 16, 21};
    const int a = kShift64[factor], b = kShift128[factor];
    // Called for every block: when the rate, the factor, the tables and the ramp lengths are those
    // already set (the cutoff table stands for the tables and the factor), nothing moved.
    if (m_constructed && rate == m_sampleRate && factor == m_factor && m_rateTables.Get() &&
        m_cutoffTan.load(std::memory_order_relaxed) == m_rateTables.Get()->CutoffTables64[0].data() + (24 - a) * 64 &&
        controllerRampLength == m_controllerRampLength && smoothingLength == m_smoothingLength)
        return;
    // The rate tables change only with the rate (never from the per-block path, which keeps it).
    if (rate != m_sampleRate || !m_rateTables.Get())
        AdoptRateTables(rate);
    if (CSampleRateTables* tables = m_rateTables.Get())
    {
        const float* tan = tables->CutoffTables64[0].data() + (24 - a) * 64;
        // The early return above compares this pointer to tell whether tables and factor are still
        // the same, so it has to move with the other table pointers.
        if (m_cutoffTan.load(std::memory_order_relaxed) != tan)
            m_cutoffTan.store(tan, std::memory_order_relaxed);
        m_cutoffSquare = tables->CutoffTables64[1].data() + (24 - a) * 64;
        m_cutoffOnePole = tables->CutoffTables64[2].data() + (24 - a) * 64;
        m_cutoffReciprocal = tables->CutoffTables64[3].data();
        for (int i = 0; i < 5; ++i)
            m_zdf[i] = tables->CutoffTables128[i].data() + (24 - a) * 128;
        m_highCutGain = tables->HighCutGainTable.data() + (27 - b) * 128;
    }
    m_octaveValue = std::log2(static_cast<float>(factor)) / 9.0f;

    m_controllerRampLength = controllerRampLength;
    m_smoothingLength = smoothingLength;
    // A length below 1 means no ramp; its reciprocal is set to 0 to avoid a division by zero.
    m_controllerRampReciprocal = m_controllerRampLength >= 1 ? 1.0f / static_cast<float>(m_controllerRampLength) : 0.0f;
    m_smoothingReciprocal = m_smoothingLength >= 1 ? 1.0f / static_cast<float>(m_smoothingLength) : 0.0f;
    // With rate and factor unchanged the meters and noise filters keep their state.
    if (rate == m_sampleRate && factor == m_factor && m_constructed)
        return;
    CPeakDetector::Init(rate, 5, 300);
    // The members are set before the helpers run: ComputeNoiseFilters and ComputeSmoothingTable
    // read them, not the arguments.
    m_sampleRate = rate;
    m_factor = factor;
    m_internalRate = m_factor * m_sampleRate;
    m_internalBlockSize = m_subBlock * m_factor;
    // The banks are set for the new rate.
    ComputeNoiseFilters();
    m_rampStep = 1.0f / static_cast<float>(m_subBlock * m_factor);
    // Coefficients of a one-pole high-pass with its corner at 10 Hz, worked out at the internal
    // rate so that the corner stays put when the factor changes. At 44100 and factor 1, g is about
    // 0.00071, m_dcB about 0.9993 and m_dcA about 0.9986.
    const double g = std::tan(M_PI * 10.0 / (static_cast<double>(factor) * rate));
    m_dcB = static_cast<float>(1.0 / (1.0 + g));
    m_dcA = static_cast<float>((1.0 - g) / (1.0 + g));
    // At factor 1 the decimator and upsamplers keep their last design.
    if (factor > 1)
    {
        m_decimator->Design(factor, factor == 2 ? 64 : 128);
        m_upsamplers[0]->SetFactor(factor, 16);
        m_upsamplers[1]->SetFactor(factor, 16);
    }
    for (IEffectRack* rack : m_fxRacks)
        if (rack)
            rack->SetSampleRate(factor * rate);
    for (CMidiLayer* layer : m_layers)
    {
        layer->SetSampleRate(factor * rate);
        layer->SetBlockSize(factor * m_hostBlock, factor * m_subBlock);
    }
    ComputeSmoothingTable();
}

// Each entry is the factor that, applied once per sub-block, shrinks a remainder to 1 percent over
// the curve's time in seconds. A time of 0.1 at 48000 with sub-blocks of 32 is 150 sub-blocks, and
// 0.01 to the power 1/150 is about 0.97. Entry 0 is 0, which leaves no remainder at all. The table
// depends on rate and sub-block, so a change of either must rebuild it.
void CMidiSynthPlugin::ComputeSmoothingTable()
{
    m_smoothingTable[0] = 0.0f;
    for (int k = 1; k < 128; ++k)
    {
        const float t = std::max(FadeCurve[k], 0.001f);
        const float perSubBlocks = t * static_cast<float>(m_sampleRate) / static_cast<float>(std::max(1, m_subBlock));
        m_smoothingTable[k] = std::pow(0.01f, 1.0f / std::max(perSubBlocks, 1e-6f));
    }
}

// Fills two banks of six one-pole filters whose corners lie a factor of four apart. Poles and
// gains depend on the internal rate, so this must run again when rate or factor changes.
void CMidiSynthPlugin::ComputeNoiseFilters()
{
    static const double kCorners[6] = {67.4951546669682,  269.9806186678728, 1079.9224746714913,
                                       4319.689898685965, 17278.75959474386, 69115.03837897544};
    static const float kWeights[6] = {0.5068458f, 0.25402462f, 0.1273139f, 0.0638081f, 0.031979803f, 0.01602787f};
    const double r = static_cast<double>(std::max(1, m_factor)) * std::max(1, m_sampleRate);
    for (int i = 0; i < 6; ++i)
    {
        // The limit of 1.5 stays below pi/2, where the tangent changes sign and the pole would
        // become unusable. At 44100 and factor 1 the highest corner gives 1.567 and is held to
        // 1.5.
        const double g = std::tan(std::min(kCorners[i] / r, 1.5));
        const float pole = static_cast<float>((1.0 - g) / (1.0 + g));
        const float gain = static_cast<float>(g / (1.0 + g));
        m_pinkPoles[i] = pole;
        m_pinkGains[i] = gain * kWeights[i];
        // The blue bank holds the same poles in reverse order. The loop below takes corner 5 - i
        // for slot i, so each slot's gain and pole belong to the same corner; the largest weight
        // goes to the highest corner here and to the lowest in the pink bank.
        m_bluePoles[5 - i] = pole;
    }
    for (int i = 0; i < 6; ++i)
    {
        const double g = std::tan(std::min(kCorners[5 - i] / r, 1.5));
        m_blueGains[i] = static_cast<float>(g / (1.0 + g)) * kWeights[i];
    }
}

// Adjusts the sizes rather than refusing them, and returns true in either case. A request of 500
// with sub-block 40 becomes sub-block 32 and host block 480; a host block of 0 becomes one
// sub-block.
bool CMidiSynthPlugin::SetBlockSize(int hostBlock, int subBlock)
{
    // Sub-blocks are multiples of 16 frames; host blocks hold whole sub-blocks and fit the buffers.
    subBlock = std::clamp(subBlock / 16 * 16, 16, 256);
    // Both are recorded before the rounding, which would leave no remainder to detect, and before
    // the early return, so they describe the latest request even when the adjusted sizes stay the
    // same. For 500 and 32 the remainder is 20 and the flag is raised.
    m_requestedHostBlock.store(hostBlock, std::memory_order_relaxed);
    m_bufferSizeIncompatible.store(hostBlock > 0 && hostBlock % subBlock != 0, std::memory_order_relaxed);
    hostBlock = std::clamp(hostBlock / subBlock * subBlock, subBlock, kMaxHostBlock);
    if (hostBlock == m_hostBlock && subBlock == m_subBlock)
        return true;
    m_hostBlock = hostBlock;
    m_subBlock = subBlock;
    // A load reads these atomics from its own thread: RunFadedLoad counts its fade blocks with the
    // sub-block, and WaitForFadeOut sizes its window with the host block.
    m_publishedSubBlock.store(subBlock, std::memory_order_relaxed);
    m_publishedHostBlock.store(hostBlock, std::memory_order_relaxed);
    m_subBlocksPerBlock = hostBlock / subBlock;
    m_minSubBlock = 16;
    if (m_factor == 0)
        m_factor = 1;
    m_internalBlockSize = m_subBlock * m_factor;
    m_rampStep = 1.0f / static_cast<float>(m_subBlock * m_factor);
    for (CMidiLayer* layer : m_layers)
        layer->SetBlockSize(m_factor * m_hostBlock, m_factor * m_subBlock);
    // SetSampleRate returns before the smoothing table when rate and factor are unchanged, so a
    // new sub-block has to rebuild it here.
    if (m_sampleRate > 0)
        ComputeSmoothingTable();
    m_suspended = false;
    return true;
}

// Picks the block length and rounds the host's frames up to whole blocks: 100 frames with blocks
// of 32 become 128. A global setting of 0 leaves the choice to the preset, higher ones count from
// 1, and rates above 48000 double the block. Negative frame counts give 0.
void CMidiSynthPlugin::GetHostBlockLayout(int hostFrames, int* adjustedFrames, int* internalBlock) const
{
    static const int kBlocks[4] = {16, 32, 64, 128};
    const int c = GlobalSetting(m_engine, m_offline ? kSettingOfflineBufferSize : kSettingEngineBufferSize);
    const int entry = std::clamp(c > 0 ? c - 1 : m_master.bufferSize, 0, 3);
    int block = kBlocks[entry];
    if (m_sampleRate >= 48001)
        block *= 2;
    *internalBlock = block;
    *adjustedFrames = (std::max(hostFrames, 0) + block - 1) / block * block;
}

// Copies the root's master parameters into m_master. A key that the tree lacks leaves its member
// at the value it had before.
void CMidiSynthPlugin::ReadMasterSettings()
{
    if (!m_root)
        return;
    SMasterSettings& m = m_master;
    // Keys are looked up only when the root's key map changed; otherwise each call takes its slot
    // from the previous pass, the calls below being made in the same order every time.
    const bool resolve = m_masterResolvedNode != m_root || m_masterResolvedStamp != m_root->GetKeyMapStamp();
    int slot = 0;
    // Slots are handed out by call order, and a key that was not found is remembered as null. A
    // find call that is added, removed or made conditional shifts the slots after it, so
    // kMasterParameterCount has to match and the order must stay fixed.
    auto find = [&](const char* key) {
        assert(slot < kMasterParameterCount);
        if (slot >= kMasterParameterCount)
            return m_root->FindParameter(key);
        CParameter*& p = m_masterParameters[slot++];
        if (resolve)
            p = m_root->FindParameter(key);
        return p;
    };
    auto step = [&](const char* key, int& out, int low, int high) {
        if (CParameter* p = find(key))
            out = std::clamp(p->GetIntValue(), low, high);
    };
    auto raw = [&](const char* key, float& out) {
        if (CParameter* p = find(key))
            out = static_cast<float>(p->GetValue());
    };
    auto flag = [&](const char* key, bool& out) {
        // Values from -63 through 64 read as false, values beyond either end as true.
        if (CParameter* p = find(key))
            out = p->GetValue() < -63 || p->GetValue() > 64;
    };
    if (CParameter* volume = find("mvlm"))
    {
        // The modulated volume takes the modulation values of layer 0, so it needs at least one
        // layer; without one the plain unit value is used.
        if (volume->IsModulateable() && GetLayerCount() > 0)
            m.volume = static_cast<CModulateableParameter*>(volume)->GetModulatedValue(GetModulationValues(0)->values);
        else
            m.volume = volume->GetUnitValue();
    }
    step("mgbs", m.presetLevel, 0, 12);
    step("mtun", m.masterTune, 0, 127);
    if (CParameter* curve = find("vcrv"))
        m.velocityCurve = curve->GetUnitValue();
    step("ovrs", m.quality, 0, 3);
    step("ebsz", m.bufferSize, 0, 3);
    step("PCCT", m.controllerFilter, 0, 127);
    step("PMLG", m.mouseFilter, 0, 127);
    step("LMTR", m.limiter, 0, 6);
    step("PSCL", m.scale, 0, 1023);
    step("psrn", m.scaleRoot, 0, 11);
    static const char* const kMacros[16] = {"EAS1", "EAS2", "EAS3", "EAS4", "EAS5", "EAS6", "EAS7", "EAS8",
                                            "XP1X", "XP1Y", "XP2X", "XP2Y", "XP3X", "XP3Y", "XP4X", "XP4Y"};
    static const char* const kBipolar[16] = {"EZB1", "EZB2", "EZB3", "EZB4", "EZB5", "EZB6", "EZB7", "EZB8",
                                             "EZB9", "EZBA", "EZBB", "EZBC", "EZBD", "EZBE", "EZBF", "EZBG"};
    // The first eight keys of each table go to the easy controls, the last eight to the xy ones.
    for (int k = 0; k < 8; ++k)
    {
        raw(kMacros[k], m.easy[k]);
        raw(kMacros[8 + k], m.xy[k]);
        flag(kBipolar[k], m.easyBipolar[k]);
        flag(kBipolar[8 + k], m.xyBipolar[k]);
    }
    step("scpf", m.inputFilterMode, 0, 3);
    if (CParameter* p = find("scc1"))
        m.inputCutoff1 = p->GetValue();
    if (CParameter* p = find("scc2"))
        m.inputCutoff2 = p->GetValue();
    step("scat", m.inputAttack, 0, 127);
    step("scdc", m.inputRelease, 0, 127);
    step("sctn", m.triggerNote, 0, 104);
    step("sctv", m.triggerVelocity, 0, 127);
    if (CParameter* p = find("sctt"))
        m.inputThreshold = p->GetUnitValue();
    assert(slot == kMasterParameterCount);
    // Recorded last, once the slots are filled, so that the next pass can trust them for this root
    // and key map.
    m_masterResolvedNode = m_root;
    m_masterResolvedStamp = m_root->GetKeyMapStamp();
}

// Works out the settings in force from the global and the preset's values. The master settings are
// read first because the factor, the ramp lengths in SetSampleRate, the limiter and the scale all
// draw on them.
void CMidiSynthPlugin::UpdateRenderSettings()
{
    ReadMasterSettings();
    const int q = GlobalSetting(m_engine, m_offline ? kSettingOfflineQuality : kSettingEngineQuality);
    // The preset's quality of 0 to 3 means factor 1 to 4, while a global value is the factor
    // itself. A preview render overrides both with 2.
    int factor = q > 0 ? q : m_master.quality + 1;
    if (m_previewRender)
        factor = 2;
    const int global51 = GlobalSetting(m_engine, kSettingMasterLimiter);
    // A global 1 switches the limiter off whatever the preset says, since it stands for 0.
    const int limiter = global51 > 0 ? global51 - 1 : m_master.limiter;
    const int oldRate = m_sampleRate;
    // The rate itself does not change here; only the factor and the derived lengths may.
    SetSampleRate(oldRate, factor);
    UpdateLayerActivity(false);
    m_limiterOn = limiter > 0;
    static const float kCeilings[7] = {0, 0, 3, 6, 9, 12, 18};
    // The table is in decibels: limiter 3 selects 6 dB, a linear value of about 1.995.
    m_limiterCeiling = std::pow(10.0f, kCeilings[std::clamp(limiter, 0, 6)] / 20.0f);
    // exp(-6.9078) is about 0.001, so these coefficients decay by 60 dB in 5 ms for the attack and
    // in half a second for the release, counted in host-rate samples. The hold below counts
    // sub-blocks instead: 50 ms at 48000 with sub-blocks of 32 is 75.
    m_limiterAttack = std::exp(-6.9078f / (static_cast<float>(m_sampleRate) * 0.005f));
    m_limiterRelease = std::exp(-6.9078f / (static_cast<float>(m_sampleRate) * 0.5f));
    m_limiterHold = static_cast<int>(static_cast<float>(m_sampleRate) * 0.05f / static_cast<float>(m_subBlock));
    // Scale and root: the global settings when set, else the preset's.
    const int scale = m_engine ? m_engine->GetGlobalSettingIndex(kSettingScale, m_master.scale) : m_master.scale;
    const int root = m_engine ? m_engine->GetGlobalSettingIndex(kSettingScaleRoot, m_master.scaleRoot) : m_master.scaleRoot;
    const CScale* selected = m_engine ? m_engine->GetScale(scale) : nullptr;
    m_scale.store(selected, std::memory_order_release);
    // The pitch table belongs to the selected scale and is looked up again with it; without a
    // scale it is null.
    m_scalePitchTable = selected ? selected->GetPitchTable(48 + root) : nullptr;
    for (CMidiLayer* layer : m_layers)
        layer->UpdateParameters();
    for (IEffectRack* rack : m_fxRacks)
        if (rack)
            rack->UpdateEffectList();
}

// Solo is gathered from every layer first, so that m_soloMode is settled before any layer is asked
// whether it is audible.
void CMidiSynthPlugin::UpdateLayerActivity(bool starting)
{
    bool solo = false;
    for (CMidiLayer* layer : m_layers)
        solo = solo || layer->GetSettings().solo != 0;
    m_soloMode = solo;
    for (int k = 0; k < GetLayerCount(); ++k)
    {
        m_layers[k]->UpdatePolyphony(starting);
        m_inaudible[k] = m_layers[k]->IsAudible() ? 0 : 1;
    }
}

// Brings the instance to a fresh start: meters, limiter, rings, held notes, input filter and
// trigger state are cleared first, then racks and layers are restarted under the tree lock.
// FinishPresetLoad calls this after the layers have been matched to the new tree.
void CMidiSynthPlugin::StartPlayback(bool a, bool b, bool resetControllers)
{
    LogLine("Synth start playback", LOG_NORMAL);
    CPeakDetector::Init(m_sampleRate, 5, 300);
    m_limiterEnvelope = m_limiterHeldPeak = m_limiterPreviousPeak = 0.0f;
    m_limiterCounter = 0;
    // A load's post-load starts playback on the worker while the editor reads its ring and a
    // poster may post: the readers drop what waits, each ring keeping its one reader.
    m_toEditor.DiscardWaiting();
    m_fromEditor.DiscardWaiting();
    m_heldNotes.clear();
    m_heldChannels.clear();
    m_heldVelocities.clear();
    m_sustainedNotes.clear();
    m_sustainedChannels.clear();
    std::memset(m_heldCounts, 0, sizeof(m_heldCounts));
    std::memset(m_inputLevels, 0, sizeof(m_inputLevels));
    for (std::atomic<float>& v : m_loadRing)
        v.store(0.0f, std::memory_order_relaxed);
    m_loadIndex = 0;
    m_samplePosition.store(0, std::memory_order_relaxed);
    for (auto& gains : m_previousGains)
        gains[0] = gains[1] = gains[2] = -1.0f;
    std::memset(m_inputFilter, 0, sizeof(m_inputFilter));
    // Drops a learn request that is still armed. One that is being written or taken fails the
    // exchange and is left to its owner.
    int armed = kLearnArmed;
    m_learnState.compare_exchange_strong(armed, kLearnIdle, std::memory_order_acq_rel);
    m_triggerState = 0;
    m_triggerSounding = false;
    m_pedalDown = false;
    UpdateMacroSources();
    m_random.store(static_cast<uint32_t>(VelmoraRand()), std::memory_order_relaxed);
    m_noiseCursor = 0;
    // ResetControllers also clears m_playing, so it has to come before the line that sets it.
    if (resetControllers)
        ResetControllers();
    // The host starts playback on its own thread, where a worker's load may swap the layers and
    // the slots' effects: both are read under the tree lock (a load's post-load holds it already).
    LockPresetTree();
    m_playing = true;
    // A preset load may have replaced the slots' effects: rebuild the lists before using them.
    for (IEffectRack* rack : m_fxRacks)
        if (rack)
        {
            rack->UpdateEffectList();
            rack->Reset();
        }
    m_decimator->Reset();
    m_upsamplers[0]->Reset();
    m_upsamplers[1]->Reset();
    UpdateLayerActivity(true);
    for (CMidiLayer* layer : m_layers)
    {
        // The sizes are handed over before each start, so that a layer put in place by a load
        // since the last SetBlockSize has them too.
        layer->SetBlockSize(m_factor * m_hostBlock, m_factor * m_subBlock);
        layer->StartPlayback(a, b);
    }
    // The voices of the tree's polyphony are built here, off the audio thread, rather than by
    // the first block, which would be the first to read it.
    for (CMidiLayer* layer : m_layers)
    {
        layer->ReadSettingsFromNode();
        layer->UpdatePolyphony(false);
    }
    UnlockPresetTree();
    m_inputLevel = 0.0f;
    LogLine("Started playback", LOG_NORMAL);
}

void CMidiSynthPlugin::StopPlayback()
{
    LogLine("Synth stop playback", LOG_NORMAL);
    // The host stops on its own thread while a worker's load may swap the layers and start the
    // playback again under the tree lock.
    LockPresetTree();
    m_playing = false;
    RequestAllNotesOff(true);
    UnlockPresetTree();
}

// Returns position, trigger state and layers to the beginning, but keeps held notes and controller
// values, which Reset clears.
void CMidiSynthPlugin::Rewind()
{
    m_triggerState = 0;
    for (auto& gains : m_previousGains)
        gains[0] = gains[1] = gains[2] = -1.0f;
    m_inputLevel = 0.0f;
    for (CMidiLayer* layer : m_layers)
        layer->Rewind();
    m_samplePosition.store(0, std::memory_order_relaxed);
}

// Drops held notes, waiting editor messages and controller values, and asks the layers to release.
// ResetControllers clears m_playing as well, and StartPlayback sets it again.
void CMidiSynthPlugin::Reset()
{
    m_pedalDown = false;
    m_heldNotes.clear();
    m_heldChannels.clear();
    m_heldVelocities.clear();
    m_sustainedNotes.clear();
    m_sustainedChannels.clear();
    m_toEditor.Clear();
    m_fromEditor.Clear();
    CPeakDetector::Init(m_sampleRate, 5, 300);
    ResetControllers();
    RequestAllNotesOff(false);
    // A fader left silent or in the middle of a fade is brought back within one block, so the
    // output does not stay down.
    if (m_outputFader.GetState() != CFader::kOn)
        m_outputFader.FadeIn(1);
}

void CMidiSynthPlugin::ResetControllers()
{
    for (int c = 0; c < 16; ++c)
    {
        for (int n = 0; n < kControllersPerChannel; ++n)
        {
            const int index = c * kControllersPerChannel + n;
            m_controllerIncrements[index] = 0.0f;
            m_rampSteps[index] = 0;
            m_rampPosition[index] = -1;
            // Controller 7, the channel volume, starts at full scale and controller 10, the pan,
            // at its middle, 64/127 or about 0.504; the others start at 0.
            const int value = n == 7 ? 127 : n == 10 ? 64 : 0;
            m_controllers[index] = static_cast<float>(value) / 127.0f;
        }
    }
    m_rampCount = 0;
    // The ramps are cancelled while the list still names their parameters; setting the count to 0
    // then empties it.
    for (int i = 0; i < m_smoothedCount; ++i)
        m_smoothed[i]->CancelRamp();
    m_smoothedCount = 0;
    m_playing = false;
}

// Passes the flag to each layer's release request and tells the editor only while it is open.
void CMidiSynthPlugin::RequestAllNotesOff(bool flag)
{
    for (CMidiLayer* layer : m_layers)
        layer->RequestRelease(flag);
    if (m_editorOpen)
        m_toEditor.PostParameterChange("UI.PANI", 0.0f);
}

// Empties the tails in racks, layers and buses. FinishPresetLoad calls it with the tree lock held,
// as the audio thread renders into these buffers.
void CMidiSynthPlugin::ClearBuffers()
{
    LogLine("Synth clear buffers", LOG_NORMAL);
    for (IEffectRack* rack : m_fxRacks)
        if (rack)
            rack->ClearBuffers();
    for (CMidiLayer* layer : m_layers)
        layer->ClearBuffers();
    // Each of the four buses must hold at least 8192 floats; a change of their size has to be
    // matched here.
    ClearFloats(m_busIn1, 8192);
    ClearFloats(m_busIn2, 8192);
    ClearFloats(m_busOut1, 8192);
    ClearFloats(m_busOut2, 8192);
}
