#include "engine/MidiSynthPlugin.h"
#include "foundation/Files.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include <unistd.h>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "dsp/Decimation.h"
#include "dsp/DspTables.h"
#include "dsp/TableBuilders.h"
#include "dsp/VectorOps.h"
#include "engine/EngineFolders.h"
#include "engine/GlobalMidiMappings.h"
#include "engine/MidiLayer.h"
#include "modules/effects/EffectRack.h"
#include "modules/effects/EffectRackChunkInstance.h"
#include "engine/MidiSynthEngine.h"
#include "content/PresetManager.h"
#include "foundation/Log.h"
#include "foundation/WorkerThread.h"
#include "foundation/Platform.h"
#include "foundation/Random.h"
#include "dsp/Biquad.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/GlobalSettings.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/ParameterMetadata.h"
#include "presettree/Parameter.h"
#include "presettree/QVChunkDataParser.h"

namespace
{
// Denormal results (squares of the anti-denormal noise, decaying tails) are flushed to zero for
// the length of a block, as audio threads do; the caller's floating-point mode is restored.
class CDenormalGuard
{
public:
    CDenormalGuard()
    {
#if defined(__SSE__)
        m_saved = _mm_getcsr();
        _mm_setcsr(m_saved | 0x8040u);
#endif
    }
    ~CDenormalGuard()
    {
#if defined(__SSE__)
        _mm_setcsr(m_saved);
#endif
    }

private:
    unsigned m_saved = 0;
};

const SInstanceSource kSources[CMidiSynthPlugin::kSourceCount] = {
    {"mcat", "Channel Aftertouch", "MIDI"},  {"mcpb", "Pitch Bend", "MIDI"},
    {"mc01", "CC1 (Mod Wheel)", "MIDI"},     {"mc02", "CC2 (Breath Ctrl)", "MIDI"},
    {"mc04", "CC4 (Foot Ctrl)", "MIDI"},     {"mc07", "CC7 (Volume Ctrl)", "MIDI"},
    {"mc10", "CC10 (Pan Ctrl)", "MIDI"},     {"mc11", "CC11 (Expression Ctrl)", "MIDI"},
    {"mc74", "CC74 (Brighthness)", "MIDI"},  {"ezy1", "Easy 1", "Macros"},
    {"ezy2", "Easy 2", "Macros"},            {"ezy3", "Easy 3", "Macros"},
    {"ezy4", "Easy 4", "Macros"},            {"ezy5", "Easy 5", "Macros"},
    {"ezy6", "Easy 6", "Macros"},            {"ezy7", "Easy 7", "Macros"},
    {"ezy8", "Easy 8", "Macros"},            {"xy1x", "XYPad1 X", "XYPads"},
    {"xy1y", "XYPad1 Y", "XYPads"},          {"xy2x", "XYPad2 X", "XYPads"},
    {"xy2y", "XYPad2 Y", "XYPads"},          {"xy3x", "XYPad3 X", "XYPads"},
    {"xy3y", "XYPad3 Y", "XYPads"},          {"xy4x", "XYPad4 X", "XYPads"},
    {"xy4y", "XYPad4 Y", "XYPads"},          {"cnst", "Constant", "Other"},
};
const int kSourceControllers[9] = {129, 128, 1, 2, 4, 7, 10, 11, 74};

// Process-wide data shared by all instances.
std::mutex g_processLock;
int g_instanceCount = 0;
float* g_noiseTable = nullptr;
void* g_noiseRaw = nullptr;
float* g_zeroBuffer = nullptr;
void* g_zeroRaw = nullptr;
float g_presetLevelGains[13];
uint32_t g_processRandom = 0;
std::once_flag g_staticTables;

constexpr int kNoiseTableSize = 16384;
constexpr int kZeroBufferSize = 4096;
constexpr int kLayerBufferFloats = 2 * 2048;

int GlobalSetting(CMidiSynthEngine* engine, int id)
{
    return engine ? engine->GetGlobalSetting(id) : 0;
}

int ControllerSource(CMidiSynthEngine* engine, int controller)
{
    return engine ? engine->GetMidiControllerSource(controller) : controller;
}

bool IsNeverLearnt(int n)
{
    return n == 0 || n == 32 || (n >= 64 && n <= 69) || (n >= 96 && n <= 101) || (n >= 121 && n <= 127);
}

float* AllocFloats(int count, std::vector<void*>& raws)
{
    void* raw = nullptr;
    float* block = AllocAlignedFloats(count, &raw);
    raws.push_back(raw);
    return block;
}

}

// ---------------------------------------------------------------------------------------------
// Fader

bool CFader::FadeIn(int subBlocks)
{
    if (GetState() == kOn)
        return false;
    m_count = std::max(1, subBlocks);
    m_step = (1.0f - m_position) / static_cast<float>(m_count);
    m_state.store(kFadingIn, std::memory_order_release);
    return true;
}

bool CFader::FadeOut(int subBlocks)
{
    if (GetState() == kOff)
        return false;
    m_count = std::max(1, subBlocks);
    m_step = std::exp(-6.9078f / static_cast<float>(m_count));
    m_state.store(kFadingOut, std::memory_order_release);
    return true;
}

float CFader::Next()
{
    const uint32_t state = GetState();
    if (state == kFadingIn)
    {
        m_position += m_step;
        if (--m_count <= 0)
        {
            m_position = 1.0f;
            m_state.store(kOn, std::memory_order_release);
        }
    }
    else if (state == kFadingOut)
    {
        m_position *= m_step;
        if (--m_count <= 0)
        {
            m_position = 0.0f;
            m_state.store(kOff, std::memory_order_release);
        }
    }
    m_lastPosition = m_position;
    return (m_to - m_from) * m_position + m_from;
}

// ---------------------------------------------------------------------------------------------
// Construction

const SInstanceSource* CMidiSynthPlugin::GetInstanceSource(int number)
{
    return (number >= 0 && number < kSourceCount) ? &kSources[number] : nullptr;
}

CMidiSynthPlugin::CMidiSynthPlugin(CMidiSynthEngine* engine, int sampleRate, int kind)
    : m_engine(engine), m_kind(kind)
{
    std::call_once(g_staticTables, [] {
        if (!ShaperTables[0])
            BuildStaticTables();
    });
    m_codec = new QVChunkDataParser(kVelmoraProductCodes, kVelmoraTypeCodes, false);
    m_toEditor.Clear();
    m_fromEditor.Clear();
    {
        std::lock_guard<std::mutex> guard(g_processLock);
        if (g_instanceCount == 0)
        {
            for (int i = 0; i < 13; ++i)
                g_presetLevelGains[i] = std::pow(10.0f, static_cast<float>(3 * i - 18) / 20.0f);
            uint32_t x = static_cast<uint32_t>(VelmoraRand());
            g_noiseTable = AllocAlignedFloats(kNoiseTableSize, &g_noiseRaw);
            for (int i = 0; i < kNoiseTableSize; ++i)
            {
                x = x * 1234567u + 890123u;
                const uint32_t bits = (x & 0x7F0000u) | 0x1E000000u;
                std::memcpy(&g_noiseTable[i], &bits, sizeof(float));
            }
            g_zeroBuffer = AllocAlignedFloats(kZeroBufferSize, &g_zeroRaw);
        }
        ++g_instanceCount;
    }
    m_beatsPerSecond = 2.0f;
    m_samplesPerBeat = static_cast<float>(sampleRate) / 2.0f;
    for (int i = 0; i < kMaxLayers; ++i)
        m_inaudible[i] = i == 0 ? 0 : 1;
    for (auto& gains : m_previousGains)
        gains[0] = gains[1] = gains[2] = -1.0f;
    for (int n = 0; n < kSourceCount; ++n)
        m_modulationValues.values[n] = n < 9 ? &m_controllers[kSourceControllers[n]] : &m_sourceValues[n];
    m_sourceValues[25] = 1.0f;
    // Equal temperament until a tuning scale gives its own table (1/128 semitone per step).
    for (int n = 0; n <= 128; ++n)
        m_pitchTable[n] = n * 128;

    std::vector<void*>& raws = m_rawBlocks;
    m_upsampledLeft = AllocFloats(32768, raws);
    m_upsampledRight = AllocFloats(32768, raws);
    m_oversampled = AllocFloats(2048, raws);
    m_limiterLeft = AllocFloats(8192, raws);
    m_limiterRight = AllocFloats(8192, raws);
    m_busIn1 = AllocFloats(8192, raws);
    m_busIn2 = AllocFloats(8192, raws);
    m_busOut1 = AllocFloats(8192, raws);
    m_busOut2 = AllocFloats(8192, raws);
    m_layerOutputs = AllocFloats(kMaxLayers * kLayerBufferFloats, raws);
    m_decimator = new CDecimator(this, 2, 512, 64);
    m_upsamplers[0] = new CUpsampler(2, 256, 16);
    m_upsamplers[1] = new CUpsampler(2, 256, 16);

    m_factor = 1;
    SetBlockSize(512, 32);
    SetSampleRate(sampleRate > 0 ? sampleRate : 44100, -1);
    m_intake = &CMidiSynthPlugin::HandleMidiInput;
    // The preset tree, when the parameter metadata is there to build it from.
    if (GetParameterMetadata("Velmora3"))
        m_root = CreateMasterChunkInstance(m_smoothingTable);
    if (m_root && m_root->GetTreeLock())
    {
        m_activeTreeLock = m_root->GetTreeLock();
        m_preset = new CComplexMidiSynthPreset(this, m_root);
        m_preset->SetContainer(m_codec);
        m_preset->InitPreset("Default", "");
        m_preset->ApplyPendingChanges();
        for (int bus = 0; bus < 2; ++bus)
            if (CEffectRackChunkInstance* node = m_root->GetFxBus(bus))
            {
                m_fxRacks[bus] = new CEffectRack(static_cast<CChunkInstance*>(node), this);
                m_fxRacks[bus]->SetSampleRate(GetInternalSampleRate());
                m_fxRacks[bus]->UpdateEffectList();
            }
    }
    else if (m_root)
    {
        m_root->Release();
        m_root = nullptr;
    }
    SyncGlobalParametersFromEngine();
    // A new instance has one layer.
    if (m_root)
        SyncLayersWithTree();
    if (GetLayerCount() == 0)
        AddLayer();
    UpdateLayerTables();
    ResetControllers();
    m_heldNotes.reserve(64);
    m_heldChannels.reserve(64);
    m_heldVelocities.reserve(64);
    m_sustainedNotes.reserve(64);
    m_sustainedChannels.reserve(64);
    CPeakDetector::Init(m_sampleRate, 5, 300);
    RequestAllNotesOff(false);
    m_outputFader.FadeIn(1);
    m_constructed = true;
}

CMidiSynthPlugin::~CMidiSynthPlugin()
{
    LockPresetTree();
    for (CMidiLayer* layer : m_layers)
        layer->Release();
    m_layers.clear();
    delete m_decimator;
    delete m_upsamplers[0];
    delete m_upsamplers[1];
    for (CEffectRack*& rack : m_fxRacks)
        if (rack)
        {
            rack->Release();
            rack = nullptr;
        }
    delete m_preset;
    m_preset = nullptr;
    UnlockPresetTree();
    if (m_root)
    {
        // The root owns the lock: nothing may hold it from here on.
        m_activeTreeLock = &m_treeLock;
        m_root->Release();
        m_root = nullptr;
    }
    for (void* raw : m_rawBlocks)
        std::free(raw);
    m_rawBlocks.clear();
    delete m_codec;
    std::lock_guard<std::mutex> guard(g_processLock);
    if (--g_instanceCount == 0)
    {
        std::free(g_noiseRaw);
        std::free(g_zeroRaw);
        g_noiseTable = g_zeroBuffer = nullptr;
        g_noiseRaw = g_zeroRaw = nullptr;
    }
}

void CMidiSynthPlugin::SyncGlobalParametersFromEngine()
{
    CChunkInstance* global = m_root ? m_root->GetGlobalParameters() : nullptr;
    if (!global)
        return;
    static const char* const kKeys[] = {"FIFO", "FONT", "ANIM", "ASAV", "FWNX", "FWNY", "GSWD", "DUIS", "POPU",
                                        "MIDC", "NORL", "PREL", "CC01", "CC02", "CC04", "CC74", "GEBS", "GEBO",
                                        "GEQL", "GEQO", "GA4F", "GCCT", "KMLG", "ARMO", "ARSN", "MUTE", "KYBO",
                                        "KYBX", "KYBY", "STTP", "RMWH", "VERC", "EKYB", "GSCL", "GSRN", "MICN",
                                        "GPBR", "GLMT", "SWFP", "LOGL", "RMCT", "EPPW"};
    for (const char* key : kKeys)
        if (auto* parameter = dynamic_cast<CGlobalParameter*>(global->FindParameter(key)))
            parameter->LoadFromEngine();
}

// ---------------------------------------------------------------------------------------------
// Layers

int CMidiSynthPlugin::GetPresetOriginalVersion() const { return m_preset ? m_preset->GetOriginVersion() : 0; }

void CMidiSynthPlugin::SyncLayersWithTree()
{
    if (!m_root)
        return;
    LockPresetTree();
    std::vector<CMidiLayer*> wanted;
    const int count = std::min(m_root->GetLayerCount(), static_cast<int>(kMaxLayers));
    for (int i = 0; i < count; ++i)
    {
        CLayerChunkInstance* node = m_root->GetLayerNode(i);
        if (!node)
            continue;
        auto* layer = dynamic_cast<CMidiLayer*>(node->GetChunkObject());
        if (layer && FindLayerIndex(layer) < 0)
            layer = nullptr;
        if (!layer)
        {
            layer = new CMidiLayer(i, GetInternalSampleRate(), node, this, m_engine);
            layer->SetSampleRate(GetInternalSampleRate());
            layer->SetBlockSize(m_hostBlock * m_factor, m_subBlock * m_factor);
            layer->StartPlayback(true);
        }
        else
        {
            layer->AddRef();
        }
        layer->SyncModulesWithTree();
        layer->SyncSourcesWithTree();
        layer->SyncRackWithTree();
        wanted.push_back(layer);
    }
    for (CMidiLayer* layer : m_layers)
        layer->Release();
    m_layers = wanted;
    for (int i = 0; i < GetLayerCount(); ++i)
        m_layers[i]->SetLayerIndex(i);
    UpdateLayerTables();
    UnlockPresetTree();
}

CMidiLayer* CMidiSynthPlugin::AddLayer()
{
    if (GetLayerCount() >= kMaxLayers)
        return nullptr;
    auto* layer = new CMidiLayer(GetLayerCount(), GetInternalSampleRate(), nullptr, this, m_engine);
    layer->SetSampleRate(GetInternalSampleRate());
    layer->SetBlockSize(m_hostBlock * m_factor, m_subBlock * m_factor);
    layer->StartPlayback(true);
    LockPresetTree();
    InsertLayer(-1, layer);
    UnlockPresetTree();
    layer->Release();
    return layer;
}

void CMidiSynthPlugin::InsertLayer(int position, CMidiLayer* layer)
{
    if (!layer || GetLayerCount() >= kMaxLayers)
        return;
    layer->AddRef();
    if (m_playing)
    {
        layer->SetSampleRate(GetInternalSampleRate());
        layer->SetBlockSize(m_hostBlock * m_factor, m_subBlock * m_factor);
        layer->StartPlayback(false);
    }
    if (position < 0 || position >= GetLayerCount())
        m_layers.push_back(layer);
    else
        m_layers.insert(m_layers.begin() + position, layer);
    for (int i = 0; i < GetLayerCount(); ++i)
        m_layers[i]->SetLayerIndex(i);
    UpdateLayerTables();
}

bool CMidiSynthPlugin::RemoveLayer(CMidiLayer* layer)
{
    auto it = std::find(m_layers.begin(), m_layers.end(), layer);
    if (it == m_layers.end())
        return false;
    m_layers.erase(it);
    layer->Release();
    for (int i = 0; i < GetLayerCount(); ++i)
        m_layers[i]->SetLayerIndex(i);
    UpdateLayerTables();
    return true;
}

int CMidiSynthPlugin::FindLayerIndex(const CMidiLayer* layer) const
{
    for (int i = 0; i < GetLayerCount(); ++i)
        if (m_layers[i] == layer)
            return i;
    return -1;
}

void CMidiSynthPlugin::UpdateLayerTables()
{
    m_sideChainLeft[0] = m_sideChainRight[0] = g_zeroBuffer;
    m_sideChainLeft[1] = m_inputLeft ? m_inputLeft : g_zeroBuffer;
    m_sideChainRight[1] = m_inputRight ? m_inputRight : g_zeroBuffer;
    for (int k = 0; k < kMaxLayers; ++k)
    {
        CMidiLayer* layer = k < GetLayerCount() ? m_layers[k] : nullptr;
        m_sideChainLeft[2 + 2 * k] = layer ? layer->GetSaturatedBuffer(false) : g_zeroBuffer;
        m_sideChainRight[2 + 2 * k] = layer ? layer->GetSaturatedBuffer(true) : g_zeroBuffer;
        m_sideChainLeft[3 + 2 * k] = layer ? layer->GetPostEffectBuffer(false) : g_zeroBuffer;
        m_sideChainRight[3 + 2 * k] = layer ? layer->GetPostEffectBuffer(true) : g_zeroBuffer;
    }
}

void CMidiSynthPlugin::GetSideChainSource(int index, const float** left, const float** right) const
{
    if (index < 0 || index >= 34)
        index = 0;
    *left = m_sideChainLeft[index];
    *right = m_sideChainRight[index];
}

SModulationValues* CMidiSynthPlugin::GetModulationValues(int index)
{
    if (index < 0 || index >= GetLayerCount())
        return &m_modulationValues;
    return m_layers[index]->GetModulationValues();
}

int CMidiSynthPlugin::GetTotalVoiceCount() const
{
    int total = 0;
    for (const CMidiLayer* layer : m_layers)
        total += layer->GetVoiceCount();
    return total;
}

float CMidiSynthPlugin::GetLayerControllerValue(int controller, int channel, int channelSetting) const
{
    channel &= 15;
    float value = GetControllerValue(channel * kControllersPerChannel + controller);
    if (channel > 0 && channelSetting == 17)
        value = std::min(1.0f, value + GetControllerValue(controller));
    return value;
}

float CMidiSynthPlugin::GetCpuLoad() const
{
    float sum = 0.0f;
    for (float v : m_loadRing)
        sum += v;
    const float mean = std::round(sum / 64.0f * 10.0f) / 10.0f;
    return std::min(mean, 100.0f);
}

float CMidiSynthPlugin::GetHeldNoteCountOfSubBlock(int i) const
{
    return (i >= 0 && i < kMaxHostBlock / 16) ? m_heldCounts[i] : 0.0f;
}

int CMidiSynthPlugin::GetPinkNoiseFilter(const float** poles, const float** gains) const
{
    *poles = m_pinkPoles;
    *gains = m_pinkGains;
    return 6;
}

int CMidiSynthPlugin::GetBlueNoiseFilter(const float** poles, const float** gains) const
{
    *poles = m_bluePoles;
    *gains = m_blueGains;
    return 6;
}

int CMidiSynthPlugin::ApplyVelocityCurve(int velocity) const
{
    const float value = std::clamp(m_master.velocityCurve, 0.0f, 1.0f);
    if (!EnvelopeCurveSet[0])
        return std::clamp(velocity, 0, 127);
    const int c = static_cast<int>(value * 2047.0f);
    const int curve = std::min(c / 256, 8);
    const int nextCurve = std::min(curve + 1, 8);
    const float blend = static_cast<float>(c % 256) / 256.0f;
    const int index = std::min(static_cast<int>(static_cast<float>(velocity) * 2064.126f), 262143);
    const int point = std::min(index / 256, 1023);
    const float fraction = static_cast<float>(index % 256) / 256.0f;
    auto at = [&](int k) {
        const float* t = EnvelopeCurveSet[k];
        return t[point] + (t[point + 1] - t[point]) * fraction;
    };
    const float v = at(curve) + (at(nextCurve) - at(curve)) * blend;
    return std::clamp(static_cast<int>(v * 127.0f + 0.1f), 0, 127);
}

const float* CMidiSynthPlugin::GetDenormalNoiseBlock()
{
    const int span = 2 * m_subBlock * m_factor;
    if (span >= kNoiseTableSize)
        return g_noiseTable;
    m_noiseCursor += span;
    if (m_noiseCursor >= 1024 || kNoiseTableSize - m_noiseCursor < span)
        m_noiseCursor = 0;
    return g_noiseTable + m_noiseCursor;
}

uint32_t CMidiSynthPlugin::NextRandom(uint32_t mask)
{
    m_random = m_random * 196314165u + 907633515u;
    return m_random & mask;
}

// ---------------------------------------------------------------------------------------------
// Block processing

bool CMidiSynthPlugin::ProcessBlock(SMidiEvent* events, int eventCount, const float* inLeft,
                                    const float* inRight, float* outLeft, float* outRight, int frames)
{
    LockPresetTree();
    const double started = GetMicroseconds();
    const CDenormalGuard denormals;
    if (!inLeft)
        inLeft = g_zeroBuffer;
    if (!inRight)
        inRight = g_zeroBuffer;
    m_monoInput = inLeft == inRight;
    m_inputLeft = inLeft;
    m_inputRight = inRight;
    m_outLeft = outLeft;
    m_outRight = outRight;
    UpdateRenderSettings();

    if (frames != m_hostBlock || frames <= 0)
    {
        m_blockSizeMatches = false;
        if (frames > 0)
        {
            std::memset(outLeft, 0, sizeof(float) * static_cast<size_t>(frames));
            std::memset(outRight, 0, sizeof(float) * static_cast<size_t>(frames));
        }
        UnlockPresetTree();
        return false;
    }
    m_blockSizeMatches = true;

    // The host list is copied so that ring and trigger events can be appended within bounds.
    int count = std::clamp(eventCount, 0, kEventCapacity);
    if (!events)
        count = 0;
    for (int i = 0; i < count; ++i)
    {
        m_blockEvents[i] = events[i];
        const uint32_t given = m_blockEvents[i].sampleOffset; // packed field: read by value
        const uint32_t offset = std::min(given, static_cast<uint32_t>(m_hostBlock - 1));
        m_blockEvents[i].sampleOffset = offset * static_cast<uint32_t>(m_factor);
    }
    ProcessAudioInput(m_blockEvents, &count);
    (this->*m_intake)(m_blockEvents, count);

    const float* left = m_inputLeft;
    const float* right = m_inputRight;
    const int internal = m_subBlock * m_factor;
    for (int i = 0; i < m_subBlocksPerBlock; ++i)
    {
        m_inputLevel = m_inputLevels[i];
        RenderSubBlock(i, left, right, outLeft, outRight);
        CPeakDetector::Process(outLeft, outRight, m_subBlock);
        if (left != g_zeroBuffer)
            left += internal;
        if (right != g_zeroBuffer)
            right += internal;
        m_samplePosition += m_subBlock;
        outLeft += m_subBlock;
        outRight += m_subBlock;
    }

    // While the editor is open, parameters driven by controllers report their new values.
    if (m_editorOpen && m_root)
    {
        for (int i = 0; i < m_rampCount; ++i)
        {
            const int index = m_rampList[i];
            const SMidiLearnCell* cell =
                m_root->GetMidiLearnCell(index % kControllersPerChannel, index / kControllersPerChannel);
            for (int p = 0; cell && p < cell->count && p < 8; ++p)
                if (cell->parameters[p])
                    NotifyParameterChange(cell->parameters[p], -1.0f);
        }
    }
    // Ramps that ended leave their lists.
    int kept = 0;
    for (int i = 0; i < m_rampCount; ++i)
    {
        const int index = m_rampList[i];
        if (m_rampSteps[index] > 0)
        {
            m_rampList[kept] = static_cast<int16_t>(index);
            m_rampPosition[index] = kept++;
        }
        else
        {
            m_rampPosition[index] = -1;
        }
    }
    m_rampCount = kept;
    kept = 0;
    for (int i = 0; i < m_smoothedCount; ++i)
    {
        if (m_smoothed[i]->GetRampSlot() < 0)
            continue;
        m_smoothed[i]->SetRampSlot(kept);
        m_smoothedFlags[kept] = m_smoothedFlags[i];
        m_smoothed[kept++] = m_smoothed[i];
    }
    m_smoothedCount = kept;

    if (m_editorOpen)
    {
        for (int k = 0; k < GetLayerCount(); ++k)
        {
            if (!m_layers[k]->IsAudible())
                continue;
            const SNoteEvent* out = nullptr;
            const int n = m_layers[k]->GetOutputEvents(&out);
            for (int e = 0; e < n; ++e)
            {
                const int kind = out[e].status >> 4;
                if (out[e].status >= 0xF0 || !(kind == 8 || kind == 9 || kind == 0xB || kind == 0xD || kind == 0xE))
                    continue;
                SMidiEventPayload payload{};
                payload.status = out[e].status;
                payload.data1 = out[e].data1;
                payload.data2 = out[e].data2;
                payload.data3 = out[e].data3;
                payload.samplePosition = static_cast<int32_t>(out[e].time);
                m_toEditor.PostMidiEvent(payload);
            }
        }
    }

    const double elapsed = GetMicroseconds() - started;
    const double budget = static_cast<double>(frames) * 1000000.0 / std::max(1, m_sampleRate);
    m_loadRing[m_loadIndex] = static_cast<float>(std::min(100.0, 100.0 / budget * elapsed));
    m_loadIndex = (m_loadIndex + 1) & 63;
    const bool programPending = m_pendingProgram >= 0;
    const int program = m_pendingProgram, bank = m_pendingBank;
    m_pendingProgram = -1;
    UnlockPresetTree();

    // An offline program change loads on a worker while this thread, no longer holding the tree
    // lock, waits for it: the next block then renders the new preset.
    if (programPending)
    {
        std::thread worker([this, bank, program] { LoadPresetFromMidiProgram(bank, program); });
        worker.join();
    }
    return true;
}

void CMidiSynthPlugin::ProcessAudioInput(SMidiEvent* events, int* eventCount)
{
    const bool connected = m_inputLeft != g_zeroBuffer;
    const int mode = std::clamp(m_master.inputFilterMode, 0, 3);
    CBiquadFilter sections[2];
    if (connected && mode > 0)
    {
        const float* cutoff = m_rateTables.Get() ? m_rateTables->CutoffTables64[0].data() : nullptr;
        auto corner = [&](int raw) {
            const int index = (std::clamp(raw, 0, 16256) * 8190) >> 14;
            return cutoff ? std::clamp(cutoff[index], 1e-5f, 50.0f) : 0.5f;
        };
        if (mode == 2)
            DesignButterworthHighPass(2, corner(m_master.inputCutoff1), &sections[0]);
        else
            DesignButterworthLowPass(2, corner(m_master.inputCutoff1), &sections[0]);
        if (mode == 1)
            DesignButterworthLowPass(2, corner(m_master.inputCutoff2), &sections[1]);
        else
            DesignButterworthHighPass(2, corner(m_master.inputCutoff2), &sections[1]);
    }
    const float* coefficients = m_rateTables.Get() ? m_rateTables->SmoothingCoefficientTable : nullptr;
    const float attack = coefficients ? coefficients[std::clamp(m_master.inputAttack, 0, 127)] : 0.9f;
    const float release = coefficients ? coefficients[std::clamp(m_master.inputRelease, 0, 127)] : 0.999f;
    const float gain = m_master.inputGain;
    const float* noise = g_noiseTable;
    auto run = [](const CBiquadFilter& f, float* st, float x) {
        const float y = f.b0 * x + f.b1 * st[0] + f.b2 * st[1] + f.a1 * st[2] + f.a2 * st[3];
        st[1] = st[0];
        st[0] = x;
        st[3] = st[2];
        st[2] = y;
        return y;
    };
    for (int i = 0; i < m_subBlocksPerBlock && i < kMaxHostBlock / 16; ++i)
    {
        float level = 0.0f;
        if (connected)
        {
            const float* left = m_inputLeft + i * m_subBlock;
            const float* right = m_inputRight + i * m_subBlock;
            for (int n = 0; n < m_subBlock; ++n)
            {
                float x = 0.0f;
                for (int c = 0; c < (m_monoInput ? 1 : 2); ++c)
                {
                    float v = (c ? right : left)[n] * gain;
                    if (mode > 0)
                        v = run(sections[1], m_inputState[c][1], run(sections[0], m_inputState[c][0], v));
                    x = std::max(x, std::fabs(v));
                }
                x += noise[n & 1023];
                const float a = m_follower >= x ? release : attack;
                m_follower = x * (1.0f - a) + a * m_follower;
                level = std::max(level, m_follower);
            }
        }
        m_inputLevels[i] = level;

        // Trigger note from the input level.
        const int note = m_master.triggerNote;
        const uint32_t offset = static_cast<uint32_t>(i * m_subBlock * m_factor);
        if (note > 0 && level > m_master.inputThreshold + 0.001f)
        {
            if (!m_triggerSounding && *eventCount < kEventCapacity)
            {
                events[(*eventCount)++] =
                    MakeMidiEvent(0x90, static_cast<uint8_t>(std::clamp(note + 23, 0, 127)),
                                  static_cast<uint8_t>(std::clamp(m_master.triggerVelocity, 1, 127)), offset);
                m_triggerSounding = true;
                m_triggerState = 1;
            }
            else
            {
                m_triggerState = 3;
            }
        }
        else if (m_triggerSounding && *eventCount < kEventCapacity)
        {
            events[(*eventCount)++] =
                MakeMidiEvent(0x80, static_cast<uint8_t>(std::clamp(note + 23, 0, 127)), 0, offset);
            m_triggerSounding = false;
            m_triggerState = 2;
        }
        else
        {
            m_triggerState = 0;
        }
    }
    if (m_factor > 1)
    {
        if (!connected)
        {
            m_inputLeft = m_inputRight = GetDenormalNoiseBlock();
        }
        else
        {
            m_upsamplers[0]->Process(m_inputLeft, m_upsampledLeft, m_hostBlock);
            if (!m_monoInput)
                m_upsamplers[1]->Process(m_inputRight, m_upsampledRight, m_hostBlock);
            m_inputLeft = m_upsampledLeft;
            m_inputRight = m_monoInput ? m_upsampledLeft : m_upsampledRight;
        }
    }
}

void CMidiSynthPlugin::DrainEditorRing(SMidiEvent* events, int* eventCount)
{
    while (SQueueMessage* message = m_fromEditor.Read())
    {
        if (message->type == kMsgParameterChange)
        {
            // A parameter set by its dotted name, without notification. Insert slots are left out:
            // their change creates and deletes effect nodes, which never happens on the audio thread.
            SParameterChangePayload change;
            std::memcpy(&change, message->payload, sizeof(change));
            change.keyPath[sizeof(change.keyPath) - 1] = 0;
            CParameter* parameter = m_root ? m_root->FindParameter(change.keyPath) : nullptr;
            if (parameter && parameter->GetType() != PT_FX_INSERT)
                parameter->SetNormalizedValue(change.value, false);
            continue;
        }
        if (message->type != kMsgMidiEvent || *eventCount >= kEventCapacity)
            continue;
        SMidiEventPayload payload;
        std::memcpy(&payload, message->payload, sizeof(payload));
        const uint32_t offset = *eventCount > 0 ? events[*eventCount - 1].sampleOffset : 0;
        events[(*eventCount)++] = MakeMidiEvent(payload.status, payload.data1, payload.data2, offset);
    }
}

void CMidiSynthPlugin::UpdateHeldCounts(int fromSubBlock)
{
    const float held = static_cast<float>(m_heldNotes.size() + m_sustainedNotes.size());
    for (int j = std::max(0, fromSubBlock); j < m_subBlocksPerBlock && j < kMaxHostBlock / 16; ++j)
        m_heldCounts[j] = held;
}

void CMidiSynthPlugin::RouteEvent(const SMidiEvent& event, const bool* receives)
{
    const int kind = event.status >> 4;
    const int channel = event.status & 0x0F;
    for (int k = 0; k < GetLayerCount(); ++k)
    {
        if (!receives[k])
            continue;
        CMidiLayer* layer = m_layers[k];
        if (event.data1 < 12 && (kind == 9 || kind == 8))
        {
            if (kind == 9)
                layer->SetKeySwitch(event.data1);
            continue;
        }
        const int setting = layer->GetMidiChannelSetting();
        if (event.status >= 0xF0)
        {
            // System messages carry no channel: every receiving layer gets them unchanged.
            layer->AppendEvent(event);
        }
        else if (setting == 17 || setting == channel)
        {
            layer->AppendEvent(event);
        }
        else if (setting == 16)
        {
            SMidiEvent copy = event;
            copy.status = static_cast<uint8_t>(event.status & 0xF0);
            layer->AppendEvent(copy);
        }
    }
}

void CMidiSynthPlugin::HandleMidiInput(SMidiEvent* events, int eventCount)
{
    if (m_suspended)
        return;
    DrainEditorRing(events, &eventCount);
    bool receives[kMaxLayers] = {};
    const bool toMuted = GlobalSetting(m_engine, 46) != 0;
    for (int k = 0; k < GetLayerCount(); ++k)
    {
        receives[k] = toMuted || m_layers[k]->IsAudible();
        m_layers[k]->ClearRoutedEvents();
    }
    UpdateHeldCounts(0);
    const int internal = m_subBlock * m_factor;
    for (int i = 0; i < eventCount; ++i)
    {
        SMidiEvent& e = events[i];
        if (m_kind != 1)
            e.data3 = 0;
        const int channel = e.status & 0x0F;
        int kind = e.status >> 4;
        const int j = internal > 0 ? static_cast<int>(e.sampleOffset) / internal : 0;
        if (kind == 9 && e.data2 == 0)
        {
            e.status = static_cast<uint8_t>(0x80 | channel);
            kind = 8;
        }
        bool route = true;
        if (kind == 9)
        {
            m_heldNotes.push_back(e.data1);
            m_heldVelocities.push_back(e.data2);
            m_heldChannels.push_back(static_cast<int16_t>(channel));
            UpdateHeldCounts(j);
        }
        else if (kind == 8)
        {
            for (size_t h = 0; h < m_heldNotes.size(); ++h)
            {
                if (m_heldNotes[h] == e.data1 && m_heldChannels[h] == channel)
                {
                    m_heldNotes.erase(m_heldNotes.begin() + static_cast<long>(h));
                    m_heldChannels.erase(m_heldChannels.begin() + static_cast<long>(h));
                    m_heldVelocities.erase(m_heldVelocities.begin() + static_cast<long>(h));
                    if (m_pedalDown)
                    {
                        m_sustainedNotes.push_back(e.data1);
                        m_sustainedChannels.push_back(static_cast<int16_t>(channel));
                        route = false;
                    }
                    break;
                }
            }
            UpdateHeldCounts(j);
        }
        else if (kind == 0xB && e.data1 == 64)
        {
            if (e.data2 < 64 && m_pedalDown)
            {
                m_pedalDown = false;
                for (size_t s = 0; s < m_sustainedNotes.size(); ++s)
                {
                    const int noteChannel = m_sustainedChannels[s];
                    for (int k = 0; k < GetLayerCount(); ++k)
                    {
                        if (!receives[k])
                            continue;
                        const int setting = m_layers[k]->GetMidiChannelSetting();
                        SMidiEvent off{};
                        off.sampleOffset = e.sampleOffset;
                        off.data1 = static_cast<uint8_t>(m_sustainedNotes[s]);
                        if (setting == 16)
                            off.status = 0x80;
                        else if (setting == 17 || setting == noteChannel)
                            off.status = static_cast<uint8_t>(0x80 | noteChannel);
                        else
                            continue;
                        m_layers[k]->AppendEvent(off);
                    }
                }
                m_sustainedNotes.clear();
                m_sustainedChannels.clear();
                UpdateHeldCounts(j);
            }
            else if (e.data2 >= 64 && !m_pedalDown)
            {
                m_sustainedNotes.clear();
                m_sustainedChannels.clear();
                m_pedalDown = true;
            }
        }
        if (route)
            RouteEvent(e, receives);
    }
    for (int k = 0; k < GetLayerCount(); ++k)
    {
        CMidiLayer* layer = m_layers[k];
        layer->HandleMidiInput(layer->GetEventBuffer(), layer->GetRoutedEventCount());
    }
    m_controllerEventCount = eventCount;
    m_controllerWindowStart = 0;
    for (int& index : m_controllerReadIndex)
        index = 0;
}

void CMidiSynthPlugin::HandleControllerEvents(int)
{
    // Each layer's routed list is walked: controller, program and bank events reach this pass
    // whichever layers receive them. An event routed to several layers is taken once, from
    // the first layer that lists it (same offset, same bytes).
    const int64_t windowEnd = m_controllerWindowStart + m_subBlock * m_factor;
    for (int k = 0; k < GetLayerCount(); ++k)
    {
        CMidiLayer* layer = m_layers[k];
        const SMidiEvent* list = layer->GetEventBuffer();
        const int count = layer->GetRoutedEventCount();
        int& index = m_controllerReadIndex[k];
        while (index < count && list[index].sampleOffset < m_controllerWindowStart)
            ++index;
        while (index < count && list[index].sampleOffset < windowEnd)
        {
            const SMidiEvent& e = list[index++];
            const int kind = e.status & 0xF0;
            if (kind == 0x80 || kind == 0x90 || kind == 0xA0)
                continue;
            bool seen = false;
            for (int p = 0; p < k && !seen; ++p)
            {
                const SMidiEvent* other = m_layers[p]->GetEventBuffer();
                const int otherCount = m_layers[p]->GetRoutedEventCount();
                for (int q = 0; q < otherCount; ++q)
                {
                    if (other[q].sampleOffset == e.sampleOffset && other[q].status == e.status &&
                        other[q].data1 == e.data1 && other[q].data2 == e.data2)
                    {
                        seen = true;
                        break;
                    }
                }
            }
            if (!seen)
                HandleControllerEvent(e);
        }
    }
    m_controllerWindowStart = windowEnd;
}

void CMidiSynthPlugin::HandleControllerEvent(const SMidiEvent& e)
{
    const int channel = e.status & 0x0F;
    const int n = e.data1, v = e.data2;
    switch (e.status & 0xF0)
    {
    case 0xB0:
        HandleControlChange(channel, n, v, e.data3);
        break;
    case 0xC0:
    {
        int p = n;
        // Banks of more than 128 programs are addressed with the bank-select LSB.
        CPresetManager* presets = m_engine ? GetPresetManager() : nullptr;
        if (presets && presets->GetMidiBankSize(m_bankMsb) > 128)
            p = m_bankLsb * 128 + n;
        if (p != m_program)
        {
            m_program = static_cast<int16_t>(p);
            if (m_offline)
            {
                m_pendingProgram = p;
                m_pendingBank = m_bankMsb;
            }
            else if (m_editorOpen)
            {
                m_toEditor.PostMidiProgram(this, m_bankMsb, static_cast<int16_t>(p));
            }
            else if (m_engine)
            {
                // The engine's worker loads it off the audio thread.
                m_engine->GetWorkerThread()->GetMessageQueue()->PostMidiProgram(this, m_bankMsb,
                                                                                  static_cast<int16_t>(p));
            }
            else
            {
                m_requestedProgram.store(p | (m_bankMsb << 16), std::memory_order_release);
            }
        }
        break;
    }
    case 0xD0:
        SetController(129, false, channel, n * 128 + (m_kind == 1 ? v : 0));
        break;
    case 0xE0:
        SetController(128, false, channel, static_cast<int16_t>(((v - 64) * 128 + n) * 2));
        break;
    case 0xF0:
        if (e.status == 0xFA)
        {
            Rewind();
        }
        else if (e.status == 0xFC)
        {
            m_playing = false;
            m_transportPlaying = false;
            RequestAllNotesOff(true);
        }
        break;
    default:
        break;
    }
}

bool CMidiSynthPlugin::IsLearnable(int controller) const { return !IsNeverLearnt(controller); }

void CMidiSynthPlugin::HandleControlChange(int channel, int n, int v, int data3)
{
    if (n == 123)
    {
        for (CMidiLayer* layer : m_layers)
            layer->RequestRelease(false);
        return;
    }
    if (n == 0)
    {
        m_bankMsb = static_cast<int16_t>(v);
        return;
    }
    if (n == 32)
    {
        m_bankLsb = static_cast<int16_t>(v);
        return;
    }
    m_lastController = static_cast<int16_t>(n);
    m_lastControllerValue = static_cast<int16_t>(v);
    const int value = v * 128 + (m_kind == 1 ? data3 : 0);
    // The controller numbers that feed controllers 1, 2, 4 and 74 (the settings' ids 39 to 45
    // give positions in the controller table, not numbers).
    const int cc1 = ControllerSource(m_engine, 1), cc2 = ControllerSource(m_engine, 2);
    const int cc4 = ControllerSource(m_engine, 4), cc74 = ControllerSource(m_engine, 74);
    bool matched = false;
    if (cc1 > 0 && n == cc1)
    {
        SetController(1, false, channel, value);
        matched = true;
    }
    if (cc2 > 0 && n == cc2)
    {
        SetController(2, false, channel, value);
        matched = true;
    }
    if (cc4 > 0 && n == cc4)
    {
        SetController(4, false, channel, value);
        matched = true;
    }
    if (cc74 > 0 && n == cc74)
        SetController(74, false, channel, value);
    else if (!matched)
        SetController(n, false, channel, value);

    if (m_learnWaiting && IsLearnable(n))
    {
        if (m_learnEnabled)
            QueueGlobalMidiLearn(m_learnName, n, channel);
        m_learnWaiting = false;
        m_learnName[0] = 0;
    }
    else if (m_learnNavigation > 0)
    {
        m_learnNavigation = 0;
        m_learnWaiting = false;
    }
}

void CMidiSynthPlugin::SetController(int controller, bool immediate, int channel, int value)
{
    if (controller < 0 || controller >= kControllersPerChannel)
        return;
    const int index = (channel & 15) * kControllersPerChannel + controller;
    const float x = static_cast<float>(static_cast<int16_t>(value)) / 16256.0f;
    if (x == m_controllers[index])
        return;
    const bool now = immediate || m_controllerRampLength == 0;
    if (m_rampCount >= kMaxRamps && m_rampPosition[index] < 0)
    {
        m_controllers[index] = x;
        return;
    }
    if (m_rampPosition[index] < 0)
    {
        m_rampPosition[index] = m_rampCount;
        m_rampList[m_rampCount++] = static_cast<int16_t>(index);
    }
    if (!IsLearnable(controller) || now)
    {
        m_rampSteps[index] = 1;
        m_controllerIncrements[index] = x - m_controllers[index];
    }
    else
    {
        m_rampSteps[index] = static_cast<int16_t>(m_controllerRampLength);
        m_controllerIncrements[index] = (x - m_controllers[index]) / static_cast<float>(m_controllerRampLength);
    }
}

void CMidiSynthPlugin::AdvanceControllerRamps()
{
    for (int i = 0; i < m_rampCount; ++i)
    {
        const int index = m_rampList[i];
        if (m_rampSteps[index] <= 0)
            continue;
        float value = m_controllers[index] + m_controllerIncrements[index];
        const bool bend = index % kControllersPerChannel == 128;
        value = std::clamp(value, bend ? -1.0f : 0.0f, 1.0f);
        m_controllers[index] = value;
        --m_rampSteps[index];
        // Parameters bound to this controller and channel follow it, without notification.
        if (m_root)
        {
            const int controller = index % kControllersPerChannel;
            const int channel = index / kControllersPerChannel;
            if (const SMidiLearnCell* cell = m_root->GetMidiLearnCell(controller, channel))
                for (int p = 0; p < cell->count && p < 8; ++p)
                    if (CParameter* parameter = cell->parameters[p])
                        parameter->SetNormalizedValue(bend ? (value + 1.0f) * 0.5f : value, false);
        }
    }
}

void CMidiSynthPlugin::UpdateMacroSources()
{
    for (int k = 0; k < 8; ++k)
    {
        m_sourceValues[9 + k] = m_master.easyBipolar[k] ? (m_master.easy[k] - 8192.0f) / 8192.0f
                                                         : m_master.easy[k] / 16256.0f;
        m_sourceValues[17 + k] = m_master.xyBipolar[k] ? (m_master.xy[k] - 8192.0f) / 8192.0f
                                                        : m_master.xy[k] / 16256.0f;
    }
}

void CMidiSynthPlugin::RenderSubBlock(int index, const float* inLeft, const float* inRight, float* outLeft,
                                      float* outRight)
{
    m_previousHeldCount = m_currentHeldCount;
    m_currentHeldCount = GetHeldNoteCountOfSubBlock(index);
    const int frames = m_subBlock * m_factor;
    if (m_suspended)
    {
        std::memset(outLeft, 0, sizeof(float) * static_cast<size_t>(m_subBlock));
        std::memset(outRight, 0, sizeof(float) * static_cast<size_t>(m_subBlock));
        return;
    }
    m_inputLeft = inLeft;
    m_inputRight = m_monoInput ? inLeft : inRight;
    UpdateMacroSources();
    HandleControllerEvents(0);
    AdvanceControllerRamps();
    for (int i = 0; i < m_smoothedCount; ++i)
    {
        if (m_smoothed[i]->GetRampSlot() < 0)
            continue;
        if (m_smoothingLength > 0)
            m_smoothed[i]->StepRamp(m_smoothingLength);
        else
            m_smoothed[i]->CancelRamp(); // smoothing switched off: the value stays where it is
    }

    const int layers = GetLayerCount();
    for (int k = 0; k < layers; ++k)
    {
        float* left = m_layerOutputs + k * kLayerBufferFloats;
        m_layers[k]->Render(0, inLeft, left, left + 2048, false);
    }

    const float presetGain = g_presetLevelGains[std::clamp(m_master.presetLevel, 0, 12)];
    for (int r = 0; r < 2; ++r)
        g_processRandom = g_processRandom * 196314165u + 907633515u;
    const float fader = m_outputFader.Next();

    float* finalLeft = m_factor == 1 ? outLeft : m_oversampled;
    float* finalRight = m_factor == 1 ? outRight : m_oversampled + 1024;
    float* mainLeft = m_limiterOn ? m_limiterLeft : finalLeft;
    float* mainRight = m_limiterOn ? m_limiterRight : finalRight;
    const float master = m_master.volume * presetGain * fader * 0.5f;

    bool mainWritten = false, bus1Written = false, bus2Written = false;
    MixLayers(master, frames, mainLeft, mainRight, mainWritten, bus1Written, bus2Written);

    // FX buses: racks pass their input through until effect racks run here.
    if (!bus1Written)
        ClearFloats(m_busIn1, 2 * frames);
    if (m_fxRacks[0])
        m_fxRacks[0]->Process(m_busIn1, m_busIn1 + 4096, m_busOut1, m_busOut1 + 4096, frames);
    else
        CopyStereo(m_busIn1, m_busIn1 + 4096, m_busOut1, m_busOut1 + 4096, frames);
    if (mainWritten)
    {
        AddFloats(mainLeft, m_busOut1, mainLeft, frames);
        AddFloats(mainRight, m_busOut1 + 4096, mainRight, frames);
    }
    else
    {
        CopyStereo(m_busOut1, m_busOut1 + 4096, mainLeft, mainRight, frames);
    }
    if (!bus2Written)
        ClearFloats(m_busIn2, 2 * frames);
    if (m_fxRacks[1])
        m_fxRacks[1]->Process(m_busIn2, m_busIn2 + 4096, m_busOut2, m_busOut2 + 4096, frames);
    else
        CopyStereo(m_busIn2, m_busIn2 + 4096, m_busOut2, m_busOut2 + 4096, frames);
    if (bus2Written || (m_fxRacks[1] && m_fxRacks[1]->HasEffects()))
    {
        AddFloats(mainLeft, m_busOut2, mainLeft, frames);
        AddFloats(mainRight, m_busOut2 + 4096, mainRight, frames);
    }

    if (m_limiterOn)
        ApplyLimiter(mainLeft, mainRight, finalLeft, finalRight, frames);
    if (m_factor > 1)
        m_decimator->Process(finalLeft, finalRight, outLeft, outRight, frames);
}

void CMidiSynthPlugin::MixLayers(float master, int frames, float* mainLeft, float* mainRight, bool& mainWritten,
                                 bool& bus1Written, bool& bus2Written)
{
    for (int k = 0; k < GetLayerCount(); ++k)
    {
        CMidiLayer* layer = m_layers[k];
        const SLayerSettings& s = layer->GetSettings();
        const bool bypassed = s.bypass != 0 || (m_soloMode && !s.solo);
        float gains[3] = {s.mainLevel * master, s.fxSend1 * master, s.fxSend2 * master};
        if (bypassed)
            gains[0] = gains[1] = gains[2] = 0.0f;
        float* previous = m_previousGains[k];
        float start[3];
        for (int g = 0; g < 3; ++g)
            start[g] = previous[g] < 0.0f ? gains[g] : previous[g];
        for (int g = 0; g < 3; ++g)
            previous[g] = gains[g];
        if (m_inaudible[k])
            continue;
        const float* left = m_layerOutputs + k * kLayerBufferFloats;
        const float* right = left + 2048;
        if (gains[0] > 0.0f || start[0] > 0.0f)
        {
            ApplyGainRampStereo(left, right, start[0], gains[0], mainLeft, mainRight, frames, mainWritten ? 1 : 0);
            mainWritten = true;
        }
        if (gains[1] > 0.0f || start[1] > 0.0f)
        {
            ApplyGainRampStereo(left, right, start[1], gains[1], m_busIn1, m_busIn1 + 4096, frames, bus1Written ? 1 : 0);
            bus1Written = true;
        }
        if (gains[2] > 0.0f || start[2] > 0.0f)
        {
            ApplyGainRampStereo(left, right, start[2], gains[2], m_busIn2, m_busIn2 + 4096, frames, bus2Written ? 1 : 0);
            bus2Written = true;
        }
    }
}

void CMidiSynthPlugin::ApplyLimiter(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                                    int frames)
{
    float peak = 0.0f;
    for (int i = 0; i < frames; ++i)
        peak = std::max(peak, std::max(std::fabs(inLeft[i]), std::fabs(inRight[i])));
    const float previousHeld = m_limiterHeldPeak;
    if (peak > m_limiterHeldPeak || m_limiterCounter <= 0)
    {
        m_limiterCounter = m_limiterHold;
        m_limiterHeldPeak = peak;
    }
    else
    {
        --m_limiterCounter;
    }
    const float step = (m_limiterHeldPeak - previousHeld) / static_cast<float>(frames);
    float target = previousHeld;
    float e = m_limiterEnvelope;
    for (int i = 0; i < frames; ++i)
    {
        target += step;
        const float c = target > e ? m_limiterAttack : m_limiterRelease;
        e = target * (1.0f - c) + c * e + 1e-11f;
        const float gain = e > m_limiterCeiling ? m_limiterCeiling / e : 1.0f;
        outLeft[i] = inLeft[i] * gain;
        outRight[i] = inRight[i] * gain;
    }
    m_limiterEnvelope = e;
}

bool CMidiSynthPlugin::CollectOutputMidiEvents(int* count, SMidiEvent* out, int capacity)
{
    *count = 0;
    int positions[kMaxLayers] = {};
    bool any = false;
    for (;;)
    {
        int64_t smallest = 1000000;
        for (int k = 0; k < GetLayerCount(); ++k)
        {
            const int channel = m_layers[k]->GetSettings().midiOutputChannel;
            if (channel <= 0 || !m_layers[k]->IsAudible())
                continue;
            const SNoteEvent* events = nullptr;
            const int n = m_layers[k]->GetOutputEvents(&events);
            if (n > 0)
                any = true;
            if (positions[k] < n && events[positions[k]].time < smallest)
                smallest = events[positions[k]].time;
        }
        if (smallest >= 1000000)
            break;
        for (int k = 0; k < GetLayerCount(); ++k)
        {
            const int channel = m_layers[k]->GetSettings().midiOutputChannel;
            if (channel <= 0 || !m_layers[k]->IsAudible())
                continue;
            const SNoteEvent* events = nullptr;
            const int n = m_layers[k]->GetOutputEvents(&events);
            if (positions[k] < n && events[positions[k]].time == smallest)
            {
                const SNoteEvent& e = events[positions[k]++];
                if (*count >= capacity)
                    continue;
                SMidiEvent m{};
                m.status = static_cast<uint8_t>((e.status & 0xF0) + (channel - 1));
                m.data1 = e.data1;
                m.data2 = e.data2;
                m.sampleOffset = static_cast<uint32_t>(smallest);
                out[(*count)++] = m;
            }
        }
    }
    return any;
}

// ---------------------------------------------------------------------------------------------
// Transport, sample rate and playback

void CMidiSynthPlugin::SetTransportInfo(float tempo, float songPosition, int, int)
{
    const float b = tempo / 60.0f;
    if (b > 0.0f)
    {
        m_beatsPerSecond = b;
        m_samplesPerBeat = static_cast<float>(m_factor * m_sampleRate) / b;
    }
    m_songPosition = songPosition;
    m_previousTransportPlaying = m_transportPlaying;
    m_transportPlaying = songPosition >= 0.0f;
}

void CMidiSynthPlugin::AdoptRateTables(int rate)
{
    CSampleRateTables* current = GetSampleRateTables();
    if (!current || current->settings.sampleRate != rate)
    {
        SRateTableSettings settings;
        if (current)
            settings = current->settings;
        settings.sampleRate = rate;
        ChangeSampleRateTables(settings, [this](CSampleRateTables* tables) {
            LockPresetTree();
            m_rateTables.Adopt(tables);
            UnlockPresetTree();
        });
        current = GetSampleRateTables();
    }
    if (m_rateTables.Get() != current)
    {
        LockPresetTree();
        m_rateTables.Adopt(current);
        UnlockPresetTree();
    }
}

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
    // The rate tables change only with the rate (never from the per-block path, which keeps it).
    if (rate != m_sampleRate || !m_rateTables.Get())
        AdoptRateTables(rate);
    if (CSampleRateTables* tables = m_rateTables.Get())
    {
        static const int kShift64[5] = {0, 0, 12, 19, 24};
        static const int kShift128[5] = {0, 0, 9, 16, 21};
        const int a = kShift64[factor], b = kShift128[factor];
        m_cutoffTan = tables->CutoffTables64[0].data() + (24 - a) * 64;
        m_cutoffSquare = tables->CutoffTables64[1].data() + (24 - a) * 64;
        m_cutoffOnePole = tables->CutoffTables64[2].data() + (24 - a) * 64;
        m_cutoffReciprocal = tables->CutoffTables64[3].data();
        for (int i = 0; i < 5; ++i)
            m_zdf[i] = tables->CutoffTables128[i].data() + (24 - a) * 128;
        m_highCutGain = tables->HighCutGainTable.data() + (27 - b) * 128;
    }
    m_octaveValue = std::log2(static_cast<float>(factor)) / 9.0f;
    m_samplesPerBeat = static_cast<float>(factor * rate) / m_beatsPerSecond;

    const int global11 = GlobalSetting(m_engine, 11), global12 = GlobalSetting(m_engine, 12);
    const int ccFilter = global11 > 0 ? global11 - 1 : m_master.controllerFilter;
    const int mouseFilter = global12 > 0 ? global12 - 1 : m_master.mouseFilter;
    const float perSubBlock = static_cast<float>(rate) / static_cast<float>(std::max(1, m_subBlock * factor));
    m_controllerRampLength = static_cast<int>(static_cast<float>(ccFilter) * 0.02f * perSubBlock);
    m_smoothingLength = static_cast<int>(static_cast<float>(mouseFilter) * 0.02f * perSubBlock);
    if (m_previewRender)
        m_controllerRampLength = 0;
    m_controllerRampReciprocal = m_controllerRampLength >= 1 ? 1.0f / static_cast<float>(m_controllerRampLength) : 0.0f;
    m_smoothingReciprocal = m_smoothingLength >= 1 ? 1.0f / static_cast<float>(m_smoothingLength) : 0.0f;
    // Called for every block: with rate and factor unchanged the meters and noise filters keep
    // their state.
    if (rate == m_sampleRate && factor == m_factor && m_constructed)
        return;
    CPeakDetector::Init(rate, 5, 300);
    ComputeNoiseFilters();
    m_sampleRate = rate;
    m_factor = factor;
    m_rampStep = 1.0f / static_cast<float>(m_subBlock * m_factor);
    const double g = std::tan(M_PI * 10.0 / (static_cast<double>(factor) * rate));
    m_dcB = static_cast<float>(1.0 / (1.0 + g));
    m_dcA = static_cast<float>((1.0 - g) / (1.0 + g));
    if (factor > 1)
    {
        m_decimator->Design(factor, factor == 2 ? 64 : 128);
        m_upsamplers[0]->SetFactor(factor, 16);
        m_upsamplers[1]->SetFactor(factor, 16);
    }
    m_samplesPerBeat = static_cast<float>(factor * rate) / m_beatsPerSecond;
    for (CEffectRack* rack : m_fxRacks)
        if (rack)
            rack->SetSampleRate(factor * rate);
    for (CMidiLayer* layer : m_layers)
    {
        layer->SetSampleRate(factor * rate);
        layer->SetBlockSize(factor * m_hostBlock, factor * m_subBlock);
    }
    ComputeSmoothingTable();
}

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

void CMidiSynthPlugin::ComputeNoiseFilters()
{
    static const double kCorners[6] = {67.4951546669682,  269.9806186678728, 1079.9224746714913,
                                       4319.689898685965, 17278.75959474386, 69115.03837897544};
    static const float kWeights[6] = {0.5068458f, 0.25402462f, 0.1273139f, 0.0638081f, 0.031979803f, 0.01602787f};
    const double r = static_cast<double>(std::max(1, m_factor)) * std::max(1, m_sampleRate);
    for (int i = 0; i < 6; ++i)
    {
        const double g = std::tan(std::min(kCorners[i] / r, 1.5));
        const float pole = static_cast<float>((1.0 - g) / (1.0 + g));
        const float gain = static_cast<float>(g / (1.0 + g));
        m_pinkPoles[i] = pole;
        m_pinkGains[i] = gain * kWeights[i];
        m_bluePoles[5 - i] = pole;
    }
    for (int i = 0; i < 6; ++i)
    {
        const double g = std::tan(std::min(kCorners[5 - i] / r, 1.5));
        m_blueGains[i] = static_cast<float>(g / (1.0 + g)) * kWeights[i];
    }
}

bool CMidiSynthPlugin::SetBlockSize(int hostBlock, int subBlock)
{
    // Sub-blocks are multiples of 16 frames; host blocks hold whole sub-blocks and fit the buffers.
    subBlock = std::clamp(subBlock / 16 * 16, 16, 256);
    hostBlock = std::clamp(hostBlock / subBlock * subBlock, subBlock, kMaxHostBlock);
    if (hostBlock == m_hostBlock && subBlock == m_subBlock)
        return true;
    m_hostBlock = hostBlock;
    m_subBlock = subBlock;
    m_subBlocksPerBlock = hostBlock / subBlock;
    m_minSubBlock = 16;
    if (m_factor == 0)
        m_factor = 1;
    m_rampStep = 1.0f / static_cast<float>(m_subBlock * m_factor);
    for (CMidiLayer* layer : m_layers)
        layer->SetBlockSize(m_factor * m_hostBlock, m_factor * m_subBlock);
    if (m_sampleRate > 0)
        ComputeSmoothingTable();
    m_suspended = false;
    return true;
}

void CMidiSynthPlugin::GetHostBlockLayout(int hostFrames, int* adjustedFrames, int* internalBlock) const
{
    static const int kBlocks[4] = {16, 32, 64, 128};
    const int c = GlobalSetting(m_engine, m_offline ? 4 : 2);
    const int entry = std::clamp(c > 0 ? c - 1 : m_master.bufferSize, 0, 3);
    int block = kBlocks[entry];
    if (m_sampleRate >= 48001)
        block *= 2;
    *internalBlock = block;
    *adjustedFrames = (std::max(hostFrames, 0) + block - 1) / block * block;
}

void CMidiSynthPlugin::ReadMasterSettings()
{
    if (!m_root)
        return;
    SMasterSettings& m = m_master;
    auto step = [this](const char* key, int& out, int low, int high) {
        if (CParameter* p = m_root->FindParameter(key))
            out = std::clamp(p->GetIntValue(), low, high);
    };
    auto raw = [this](const char* key, float& out) {
        if (CParameter* p = m_root->FindParameter(key))
            out = static_cast<float>(p->GetValue());
    };
    auto flag = [this](const char* key, bool& out) {
        if (CParameter* p = m_root->FindParameter(key))
            out = p->GetValue() < -63 || p->GetValue() > 64;
    };
    if (CParameter* volume = m_root->FindParameter("mvlm"))
    {
        if (volume->IsModulateable() && GetLayerCount() > 0)
            m.volume = static_cast<CModulateableParameter*>(volume)->GetModulatedValue(GetModulationValues(0)->values);
        else
            m.volume = volume->GetUnitValue();
    }
    step("mgbs", m.presetLevel, 0, 12);
    if (CParameter* curve = m_root->FindParameter("vcrv"))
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
    for (int k = 0; k < 8; ++k)
    {
        raw(kMacros[k], m.easy[k]);
        raw(kMacros[8 + k], m.xy[k]);
        flag(kBipolar[k], m.easyBipolar[k]);
        flag(kBipolar[8 + k], m.xyBipolar[k]);
    }
    step("scpf", m.inputFilterMode, 0, 3);
    if (CParameter* p = m_root->FindParameter("scc1"))
        m.inputCutoff1 = p->GetValue();
    if (CParameter* p = m_root->FindParameter("scc2"))
        m.inputCutoff2 = p->GetValue();
    step("scat", m.inputAttack, 0, 127);
    step("scdc", m.inputRelease, 0, 127);
    step("sctn", m.triggerNote, 0, 104);
    step("sctv", m.triggerVelocity, 0, 127);
    if (CParameter* p = m_root->FindParameter("sctt"))
        m.inputThreshold = p->GetUnitValue();
}

void CMidiSynthPlugin::UpdateRenderSettings()
{
    ReadMasterSettings();
    const int q = GlobalSetting(m_engine, m_offline ? 3 : 1);
    int factor = q > 0 ? q : m_master.quality + 1;
    if (m_previewRender)
        factor = 2;
    const int global51 = GlobalSetting(m_engine, 51);
    const int limiter = global51 > 0 ? global51 - 1 : m_master.limiter;
    const int oldRate = m_sampleRate;
    // The rate itself does not change here; only the factor and the derived lengths may.
    SetSampleRate(oldRate, factor);
    UpdateLayerActivity(false);
    m_limiterOn = limiter > 0;
    static const float kCeilings[7] = {0, 0, 3, 6, 9, 12, 18};
    m_limiterCeiling = std::pow(10.0f, kCeilings[std::clamp(limiter, 0, 6)] / 20.0f);
    m_limiterAttack = std::exp(-6.9078f / (static_cast<float>(m_sampleRate) * 0.005f));
    m_limiterRelease = std::exp(-6.9078f / (static_cast<float>(m_sampleRate) * 0.5f));
    m_limiterHold = static_cast<int>(static_cast<float>(m_sampleRate) * 0.05f / static_cast<float>(m_subBlock));
    for (CMidiLayer* layer : m_layers)
        layer->UpdateParameters();
    for (CEffectRack* rack : m_fxRacks)
        if (rack)
            rack->UpdateEffectList();
}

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

void CMidiSynthPlugin::StartPlayback(bool a, bool b, bool resetControllers)
{
    LogLine("Synth start playback", LOG_NORMAL);
    CPeakDetector::Init(m_sampleRate, 5, 300);
    m_limiterEnvelope = m_limiterHeldPeak = m_limiterPreviousPeak = 0.0f;
    m_limiterCounter = 0;
    m_toEditor.Clear();
    m_fromEditor.Clear();
    m_heldNotes.clear();
    m_heldChannels.clear();
    m_heldVelocities.clear();
    m_sustainedNotes.clear();
    m_sustainedChannels.clear();
    std::memset(m_heldCounts, 0, sizeof(m_heldCounts));
    std::memset(m_inputLevels, 0, sizeof(m_inputLevels));
    std::memset(m_loadRing, 0, sizeof(m_loadRing));
    m_loadIndex = 0;
    m_samplePosition = 0;
    for (auto& gains : m_previousGains)
        gains[0] = gains[1] = gains[2] = -1.0f;
    std::memset(m_inputFilter, 0, sizeof(m_inputFilter));
    m_learnWaiting = false;
    m_triggerState = 0;
    m_triggerSounding = false;
    m_pedalDown = false;
    UpdateMacroSources();
    m_random = static_cast<uint32_t>(VelmoraRand());
    m_noiseCursor = 0;
    if (resetControllers)
        ResetControllers();
    m_playing = true;
    for (CEffectRack* rack : m_fxRacks)
        if (rack)
            rack->Reset();
    m_decimator->Reset();
    m_upsamplers[0]->Reset();
    m_upsamplers[1]->Reset();
    UpdateLayerActivity(true);
    for (CMidiLayer* layer : m_layers)
    {
        layer->SetBlockSize(m_factor * m_hostBlock, m_factor * m_subBlock);
        layer->StartPlayback(a, b);
    }
    m_inputLevel = 0.0f;
    LogLine("Started playback", LOG_NORMAL);
}

void CMidiSynthPlugin::StopPlayback()
{
    LogLine("Synth stop playback", LOG_NORMAL);
    m_playing = false;
    RequestAllNotesOff(true);
}

void CMidiSynthPlugin::Rewind()
{
    m_triggerState = 0;
    for (auto& gains : m_previousGains)
        gains[0] = gains[1] = gains[2] = -1.0f;
    m_inputLevel = 0.0f;
    for (CMidiLayer* layer : m_layers)
        layer->Rewind();
    m_samplePosition = 0;
}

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
            const int value = n == 7 ? 127 : n == 10 ? 64 : 0;
            m_controllers[index] = static_cast<float>(value) / 127.0f;
        }
    }
    m_rampCount = 0;
    for (int i = 0; i < m_smoothedCount; ++i)
        m_smoothed[i]->CancelRamp();
    m_smoothedCount = 0;
    m_playing = false;
}

void CMidiSynthPlugin::RequestAllNotesOff(bool flag)
{
    for (CMidiLayer* layer : m_layers)
        layer->RequestRelease(flag);
    if (m_editorOpen)
        m_toEditor.PostParameterChange("UI.PANI", 0.0f);
}

void CMidiSynthPlugin::ClearBuffers()
{
    LogLine("Synth clear buffers", LOG_NORMAL);
    for (CEffectRack* rack : m_fxRacks)
        if (rack)
            rack->ClearBuffers();
    for (CMidiLayer* layer : m_layers)
        layer->ClearBuffers();
    ClearFloats(m_busIn1, 8192);
    ClearFloats(m_busIn2, 8192);
    ClearFloats(m_busOut1, 8192);
    ClearFloats(m_busOut2, 8192);
}

// ---------------------------------------------------------------------------------------------
// Preset load, save and host state

void CMidiSynthPlugin::SetPresetName(const char* name)
{
    std::snprintf(m_presetName, sizeof(m_presetName), "%s", name ? name : "");
}

int CMidiSynthPlugin::LoadPreset(const char* presetName, const char* bankPath, int index, const char* extra,
                                 int mode, int option)
{
    const bool longFade = GlobalSetting(m_engine, 68) != 0;
    const float outSeconds = longFade ? 0.25f : 0.1f;
    const float inSeconds = longFade ? 0.5f : 0.1f;
    const int outBlocks = static_cast<int>(static_cast<float>(m_sampleRate) * outSeconds / static_cast<float>(m_subBlock));
    const int inBlocks = static_cast<int>(static_cast<float>(m_sampleRate) * inSeconds / static_cast<float>(m_subBlock));

    CLockScope instanceLock(m_instanceLock);
    const bool wasFaded = m_outputFader.GetState() == CFader::kOff;
    if (m_outputFader.GetState() != CFader::kOff)
        m_outputFader.FadeOut(outBlocks);
    const useconds_t wait = static_cast<useconds_t>(outSeconds * 1000000.0f * m_fadeWaitScale);
    if (wait > 0)
        usleep(wait);

    SetPresetName(presetName);
    m_codec->SetLoadName(m_presetName);
    const int effectiveMode = m_programLoad ? 4 : mode;
    int result = -1;
    if (m_presetReader)
        result = m_presetReader(this, m_presetIoContext, m_codec, presetName, bankPath, index, extra,
                                effectiveMode, option);
    else if (m_preset)
        result = m_preset->LoadPresetFromBank(presetName, bankPath, effectiveMode, index, extra, option != 0);
    if (result == 0)
    {
        LockPresetTree();
        if (m_preset && !m_presetReader)
            m_preset->ApplyPendingChanges();
        SyncLayersWithTree();
        StartPlayback(false, false, false);
        UpdateRenderSettings();
        UnlockPresetTree();
        ClearBuffers();
        if (m_outputFader.GetState() != CFader::kOn)
            m_outputFader.FadeIn(inBlocks);
    }
    else if (!wasFaded)
    {
        // A failed load keeps the previous sound: fade back in.
        m_outputFader.FadeIn(inBlocks);
    }
    return result;
}

bool CMidiSynthPlugin::GetStateChunk(void** data, int* size)
{
    CLockScope instanceLock(m_instanceLock);
    LogText("Synth save preset: ", LOG_NORMAL);
    LogText(m_presetName, LOG_NORMAL);
    LogLine(" to DAW project", LOG_NORMAL);
    m_codec->Clear();
    if (m_presetWriter)
        m_presetWriter(this, m_presetIoContext, m_codec, true);
    else if (m_preset)
        m_preset->WriteToParser();
    m_codec->SetProductCode(kVelmoraProductCodes[0]);
    const int chunkSize = m_codec->GetChunkSize();
    m_chunk.assign(static_cast<size_t>(chunkSize), 0);
    SChunkFileHeader header;
    header.totalSize = static_cast<uint32_t>(chunkSize);
    header.formatVersion = 1;
    header.makerCode = kChunkMakerCode;
    header.productCode = kVelmoraProductCodes[0];
    header.typeCode = kVelmoraTypeCodes[0];
    header.fileTypeCode = kChunkFileTypePreset;
    header.SetName(m_presetName);
    header.WriteTo(m_chunk.data());
    if (m_codec->Serialize(m_chunk.data(), true) < 0)
        return false;
    const int written = chunkSize;
    header.totalSize = static_cast<uint32_t>(written);
    header.WriteTo(m_chunk.data());
    m_chunk.resize(static_cast<size_t>(written));
    *data = m_chunk.data();
    *size = written;
    return true;
}

int CMidiSynthPlugin::LoadPresetFromHostChunk(const void* chunk, int size)
{
    if (!chunk || size < kChunkHeaderSize)
        return -4;
    SChunkFileHeader header;
    header.ReadFrom(static_cast<const uint8_t*>(chunk));
    if (header.makerCode != kChunkMakerCode)
        return -1;
    if (header.productCode != kVelmoraProductCodes[0] && header.typeCode != kVelmoraTypeCodes[0])
        return -2;
    if (header.fileTypeCode != kChunkFileTypePreset)
        return -4;
    CLockScope instanceLock(m_instanceLock);
    const int parsed = m_codec->Parse(static_cast<const uint8_t*>(chunk), static_cast<size_t>(size), false, true);
    if (parsed < 0)
        return parsed;
    char name[32] = {};
    std::memcpy(name, header.name, std::min<size_t>(header.nameLength, 31));
    int result = -1;
    if (m_presetReader)
        result = m_presetReader(this, m_presetIoContext, m_codec, name, nullptr, 0, nullptr, 0, 0);
    else if (m_preset)
    {
        LockPresetTree();
        result = m_preset->ReadPresetChunk(1, -1, nullptr, false);
        if (result == 0)
            m_preset->ApplyPendingChanges();
        UnlockPresetTree();
        SyncLayersWithTree();
    }
    if (result != 0)
        return result;
    SetPresetName(name);
    LogText("Loaded preset: ", LOG_NORMAL);
    LogText(name, LOG_NORMAL);
    LogLine(" from DAW project", LOG_NORMAL);
    LockPresetTree();
    StartPlayback(!m_engine || m_engine->GetClearBuffersOnPresetLoad(), false, false);
    UpdateRenderSettings();
    UnlockPresetTree();
    return 0;
}

void CMidiSynthPlugin::ApplyLoadedState(const void*, void*)
{
    LockPresetTree();
    if (m_preset)
        m_preset->ApplyPendingChanges();
    if (m_root)
        m_root->RebuildMidiLearnMap();
    SyncLayersWithTree();
    StartPlayback(false, false, false);
    UpdateRenderSettings();
    UnlockPresetTree();
    SyncGlobalParametersFromEngine();
    ClearBuffers();
}

bool CMidiSynthPlugin::SavePresetFile(const char* path)
{
    if (!path || !*path)
        return false;
    CLockScope instanceLock(m_instanceLock);
    LogText("Synth save preset to file: ", LOG_NORMAL);
    LogLine(path, LOG_NORMAL);
    void* data = nullptr;
    int size = 0;
    m_codec->Clear();
    if (m_presetWriter)
        m_presetWriter(this, m_presetIoContext, m_codec, false);
    else if (m_preset)
        m_preset->WriteToParser();
    m_codec->SetProductCode(kVelmoraProductCodes[0]);
    std::vector<uint8_t> bytes(static_cast<size_t>(m_codec->GetChunkSize()), 0);
    SChunkFileHeader header;
    header.productCode = kVelmoraProductCodes[0];
    header.typeCode = kVelmoraTypeCodes[0];
    header.SetName(m_presetName);
    header.totalSize = static_cast<uint32_t>(bytes.size());
    header.WriteTo(bytes.data());
    if (m_codec->Serialize(bytes.data(), true) < 0)
        return false;
    const int written = static_cast<int>(bytes.size());
    header.totalSize = static_cast<uint32_t>(written);
    header.WriteTo(bytes.data());
    data = bytes.data();
    size = written;

    // Written beside the target and renamed over it, so a failed write leaves the old file whole.
    const std::string temporary = MakeTemporaryPath(path);
    FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file)
        return false;
    const bool ok = std::fwrite(data, 1, static_cast<size_t>(size), file) == static_cast<size_t>(size);
    const bool closed = std::fclose(file) == 0;
    if (!ok || !closed || std::rename(temporary.c_str(), path) != 0)
    {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

bool CMidiSynthPlugin::AutoSavePresetEdits(const char* path)
{
    const int a = GlobalSetting(m_engine, 49);
    if (a == 0 || !m_unsavedEdits)
        return false;
    const double interval = a == 2 ? 60.0 : a == 3 ? 300.0 : 0.0;
    const double now = GetMicroseconds() / 1000000.0;
    if (now - m_lastAutoSave < interval)
        return false;
    char target[1024];
    int length = 0;
    if (path)
    {
        length = std::snprintf(target, sizeof(target), "%s", path);
    }
    else
    {
        char folder[1024] = {};
        GetFolderPath(folder, sizeof(folder), 22);
        length = std::snprintf(target, sizeof(target), "%s/LastUsedPreset.vlpr", folder);
    }
    // A cut path would name some other file.
    if (length < 0 || size_t(length) >= sizeof(target))
    {
        LogLine("Preset auto-save path is too long", LOG_NORMAL);
        return false;
    }
    LogText("Synth need to save preset to file: ", LOG_NORMAL);
    LogLine(target, LOG_NORMAL);
    SavePresetFile(target);
    m_lastAutoSave = now;
    return false;
}

// ---------------------------------------------------------------------------------------------
// Parameter smoothing

void CMidiSynthPlugin::SetParameterValue(CParameter* parameter, float value, bool notify)
{
    if (parameter)
        parameter->SetNormalizedValue(value, notify);
}

void CMidiSynthPlugin::SetParameterSmoothed(CParameter* parameter, float value, uint32_t flags)
{
    if (!parameter)
        return;
    const bool notify = (flags & 0xFF) != 0;
    if (!parameter->IsModulateable() || m_smoothingLength == 0)
    {
        parameter->SetNormalizedValue(value, notify);
        return;
    }
    auto* smoothed = static_cast<CModulateableParameter*>(parameter);
    const float d = (value - parameter->GetUnitValue()) * 16256.0f;
    if (std::fabs(d) >= 1.0f && (m_smoothedCount < kMaxSmoothed || smoothed->GetRampSlot() >= 0))
    {
        if (smoothed->GetRampSlot() < 0)
        {
            smoothed->SetRampSlot(m_smoothedCount);
            m_smoothedFlags[m_smoothedCount] = static_cast<uint8_t>(flags & 0xFF);
            m_smoothed[m_smoothedCount++] = smoothed;
        }
        smoothed->StartRamp(d * m_smoothingReciprocal, m_smoothingLength);
        if (notify)
            NotifyParameterChange(parameter, value);
    }
    else
    {
        parameter->SetNormalizedValue(value, false);
    }
}

void CMidiSynthPlugin::NotifyParameterChange(CParameter* parameter, float value)
{
    if (!parameter || !m_playing)
        return;
    char path[64] = {};
    if (CChunkInstance* owner = parameter->GetOwner())
        owner->GetKeyPath(path, nullptr, sizeof(path), '.', 0);
    char name[128];
    std::snprintf(name, sizeof(name), "%s%s%s", path, path[0] ? "." : "", parameter->GetId());
    m_toEditor.PostParameterChange(name, value < 0.0f ? parameter->GetUnitValue() : value);
}

// ---------------------------------------------------------------------------------------------
// MIDI learn

void CMidiSynthPlugin::ArmMidiLearn(const char* dottedName, bool enabled)
{
    std::snprintf(m_learnName, sizeof(m_learnName), "%s", dottedName ? dottedName : "");
    m_learnWaiting = m_learnName[0] != 0;
    m_learnEnabled = enabled;
}

bool CMidiSynthPlugin::BindMidiController(const char* dottedName, int controller, int channel)
{
    if (!dottedName || !*dottedName)
        return false;
    if (m_root)
    {
        CParameter* parameter = m_root->FindParameter(dottedName);
        if (!parameter || controller < 0 || controller >= kMidiLearnControllers || channel < 0 ||
            channel >= kMidiLearnChannels)
            return false;
        m_root->AddMidiLearnBinding(static_cast<int16_t>(controller), parameter, static_cast<int16_t>(channel), true);
    }
    for (int i = 0; i < m_bindingCount; ++i)
    {
        if (std::strcmp(m_bindings[i].name, dottedName) == 0)
        {
            m_bindings[i].controller = static_cast<int16_t>(controller);
            m_bindings[i].channel = static_cast<int16_t>(channel);
            return true;
        }
    }
    if (m_bindingCount >= kMaxBindings)
        return false;
    SBinding& b = m_bindings[m_bindingCount++];
    std::snprintf(b.name, sizeof(b.name), "%s", dottedName);
    b.controller = static_cast<int16_t>(controller);
    b.channel = static_cast<int16_t>(channel);
    return true;
}

bool CMidiSynthPlugin::UnbindMidiController(const char* dottedName)
{
    if (m_root)
    {
        CParameter* parameter = dottedName ? m_root->FindParameter(dottedName) : nullptr;
        int controller = 0, channel = 0, position = 0;
        if (!parameter || !m_root->FindMidiLearnBinding(parameter, &controller, &channel, &position))
            return false;
        m_root->RemoveMidiLearnBinding(static_cast<int16_t>(controller), parameter, static_cast<int16_t>(channel));
    }
    for (int i = 0; i < m_bindingCount; ++i)
    {
        if (std::strcmp(m_bindings[i].name, dottedName ? dottedName : "") == 0)
        {
            for (int j = i; j + 1 < m_bindingCount; ++j)
                m_bindings[j] = m_bindings[j + 1];
            --m_bindingCount;
            return true;
        }
    }
    return false;
}

bool CMidiSynthPlugin::ClearMidiBindings()
{
    if (m_root)
        m_root->ClearMidiLearnMap(false);
    m_bindingCount = 0;
    return true;
}

bool CMidiSynthPlugin::GetMidiBinding(int index, char* name, int* controller, int* channel) const
{
    if (index < 0 || index >= m_bindingCount)
        return false;
    std::snprintf(name, 32, "%s", m_bindings[index].name);
    *controller = m_bindings[index].controller;
    *channel = m_bindings[index].channel;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Services of other parts of the program that are not built yet.

// No MIDI program banks exist yet, so no program maps to a preset.
int CMidiSynthPlugin::LoadPresetFromMidiProgram(int, int) { return 0; }

// No preview player exists yet; nothing starts.
void CMidiSynthPlugin::StartPreviewFromFile(const char*) {}

void CMidiSynthPlugin::StartPreviewFromObject(CAudioBuffer*) {}
