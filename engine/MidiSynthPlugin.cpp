#include "engine/MidiSynthPlugin.h"
#include "presettree/ParameterKinds.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <chrono>
#include <mutex>
#include <thread>

#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "dsp/Decimation.h"
#include "dsp/DspTables.h"
#include "dsp/ParameterScale.h"

#include "dsp/TableBuilders.h"
#include "dsp/VectorOps.h"
#include "engine/ComplexMidiSynth.h"
#include "engine/EffectRacks.h"
#include "engine/MidiLayer.h"
#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPluginShared.h"
#include "engine/StructureEdit.h"
#include "foundation/Log.h"
#include "foundation/Platform.h"
#include "foundation/Random.h"
#include "foundation/WorkerThread.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/GlobalSettings.h"
#include "presettree/HostParameters.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/ModulationSource.h"
#include "presettree/ParameterMetadata.h"
#include "presettree/Parameter.h"
#include "presettree/QVChunkDataParser.h"
#include "waves/WaveTableManager.h"
#include "waves/WaveformParameter.h"

using namespace MidiSynthPluginShared;

namespace MidiSynthPluginShared
{
float* g_noiseTable = nullptr;
// What the random generator draws first when nothing has seeded it.
constexpr uint32_t kNoiseTableStart = 16838u;
float* g_zeroBuffer = nullptr;
float g_presetLevelGains[13];
std::atomic<uint32_t> g_processRandom{0};

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "the futex word is the atomic itself");

void WaitForChange(std::atomic<uint32_t>& value, uint32_t seen, int64_t microseconds)
{
    if (microseconds <= 0)
        return;
    timespec timeout{};
    timeout.tv_sec = static_cast<time_t>(microseconds / 1000000);
    timeout.tv_nsec = static_cast<long>((microseconds % 1000000) * 1000);
    // Returns at once when the value moved already; a spurious or interrupted return only makes
    // the caller look again.
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&value), FUTEX_WAIT_PRIVATE, seen, &timeout, nullptr, 0);
}

void WakeWaiters(std::atomic<uint32_t>& value)
{
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&value), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}
}

namespace
{
// Ids, names and categories are the tree's numbering of the instance-wide sources.
const SInstanceSource* InstanceSources()
{
    static const struct STable
    {
        SInstanceSource entries[CMidiSynthPlugin::kSourceCount];
        STable()
        {
            for (int n = 0; n < CMidiSynthPlugin::kSourceCount; ++n)
            {
                const SSourceName& name = GetInstanceSourceName(n);
                entries[n] = {name.key, name.name, name.category};
            }
        }
    } table;
    return table.entries;
}

std::mutex g_categoryLock;
std::vector<std::string>& CategoryNames()
{
    static std::vector<std::string> names = [] {
        std::vector<std::string> first;
        for (int n = 0; n < CMidiSynthPlugin::kSourceCount; ++n)
        {
            const char* category = GetInstanceSourceName(n).category;
            bool known = false;
            for (const std::string& c : first)
                known = known || c == category;
            if (!known)
                first.emplace_back(category);
        }
        return first;
    }();
    return names;
}

// Process-wide data shared by all instances.
std::mutex g_processLock;
int g_instanceCount = 0;
void* g_noiseRaw = nullptr;
void* g_zeroRaw = nullptr;
std::once_flag g_staticTables;

constexpr int kZeroBufferSize = 4096;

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
    Request(kFadingIn, subBlocks);
    return true;
}

bool CFader::FadeOut(int subBlocks)
{
    if (GetState() == kOff)
        return false;
    Request(kFadingOut, subBlocks);
    return true;
}

// The state first, so a ramp ending meanwhile cannot report its own end over the new request.
void CFader::Request(uint32_t state, int subBlocks)
{
    m_state.store(state, std::memory_order_release);
    m_request.store((uint64_t(state) << 32) | uint32_t(std::max(1, subBlocks)), std::memory_order_release);
}

void CFader::Finish(uint32_t from, uint32_t to)
{
    m_phase = to;
    m_state.compare_exchange_strong(from, to, std::memory_order_acq_rel);
}

float CFader::Next()
{
    if (m_request.load(std::memory_order_relaxed) != 0)
    {
        const uint64_t request = m_request.exchange(0, std::memory_order_acq_rel);
        if (request != 0)
        {
            m_phase = uint32_t(request >> 32);
            m_count = int(uint32_t(request));
            m_step = m_phase == kFadingIn ? (1.0f - m_position) / static_cast<float>(m_count)
                                          : std::exp(-6.9078f / static_cast<float>(m_count));
        }
    }
    if (m_phase == kFadingIn)
    {
        m_position += m_step;
        if (--m_count <= 0)
        {
            m_position = 1.0f;
            Finish(kFadingIn, kOn);
        }
    }
    else if (m_phase == kFadingOut)
    {
        m_position *= m_step;
        if (--m_count <= 0)
        {
            m_position = 0.0f;
            Finish(kFadingOut, kOff);
        }
    }
    m_lastPosition = m_position;
    return (m_to - m_from) * m_position + m_from;
}

// ---------------------------------------------------------------------------------------------
// Construction

const SInstanceSource* CMidiSynthPlugin::GetInstanceSource(int number)
{
    return (number >= 0 && number < kSourceCount) ? &InstanceSources()[number] : nullptr;
}

std::vector<std::string> CMidiSynthPlugin::GetModulationCategoryNames()
{
    std::lock_guard<std::mutex> guard(g_categoryLock);
    return CategoryNames();
}

void CMidiSynthPlugin::AddModulationCategoryName(const char* category)
{
    if (!category || !*category)
        return;
    std::lock_guard<std::mutex> guard(g_categoryLock);
    std::vector<std::string>& names = CategoryNames();
    for (const std::string& c : names)
        if (c == category)
            return;
    names.emplace_back(category);
}

const std::vector<CModulationSource*>* CMidiSynthPlugin::GetModulationSources(int index) const
{
    if (index < 0)
        return &m_sources;
    if (index >= GetLayerCount())
        return nullptr;
    return &m_layers[size_t(index)]->GetModulationSources();
}

void CMidiSynthPlugin::CopyModulationSources(const std::vector<CModulationSource*>& list, const SModulationValues* values)
{
    // Within the capacity reserved at construction: a note-on on the audio thread calls this.
    const size_t count = std::min(list.size(), size_t(SModulationValues::kCount));
    const size_t previous = m_sources.size();
    m_sources.resize(std::max(count, size_t(kSourceCount)));
    for (size_t n = kSourceCount; n < count; ++n)
    {
        m_sources[n] = list[n];
        m_modulationValues.values[n] = values ? values->values[n] : SModulationValues::Zero();
    }
    for (size_t n = std::max(count, size_t(kSourceCount)); n < previous; ++n)
        m_modulationValues.values[n] = SModulationValues::Zero();
}

class CHostSlotPublisher final : public IHostSlotListener
{
public:
    explicit CHostSlotPublisher(CMidiSynthPlugin* owner) : m_owner(owner) {}
    void OnHostSlotsChanged() override { m_owner->PublishHostParametersAtBlockEnd(); }

private:
    CMidiSynthPlugin* m_owner;
};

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
            // The draw is still taken (later draws stay where they were), but the table starts
            // from the generator's first value after its default seed: the preset code reseeds it
            // from the clock, and a table that followed the clock would render differently each run.
            (void)VelmoraRand();
            uint32_t x = kNoiseTableStart;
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
    for (int i = 0; i < kMaxLayers; ++i)
        m_inaudible[i] = i == 0 ? 0 : 1;
    for (auto& gains : m_previousGains)
        gains[0] = gains[1] = gains[2] = -1.0f;
    for (int n = 0; n < kSourceCount; ++n)
        m_modulationValues.values[n] =
            n < kMidiSourceCount ? &m_controllers[kMidiSourceControllers[n]] : &m_sourceValues[n];
    m_sourceValues[25] = 1.0f;
    m_sources.reserve(SModulationValues::kCount);
    for (int n = 0; n < kSourceCount; ++n)
    {
        const SInstanceSource& id = InstanceSources()[n];
        const bool bipolar = n >= kFirstMacroSourceNumber && n < kSourceCount - 1;
        m_sources.push_back(new CModulationSource(id.name, id.category, m_modulationValues.values[n], bipolar ? -1.0f : 0.0f,
                                                  1.0f, n, *m_modulationValues.values[n], nullptr));
    }
    // Equal temperament until a tuning scale gives its own table (1/128 semitone per step).
    for (int n = 0; n <= 128; ++n)
        m_pitchTable[n] = n * 128;

    std::vector<void*>& raws = m_rawBlocks;
    m_upsampledLeft = AllocFloats(32768, raws);
    m_upsampledRight = AllocFloats(32768, raws);
    m_oversampled = AllocFloats(2 * kOversampledChannelFloats, raws);
    m_limiterLeft = AllocFloats(8192, raws);
    m_limiterRight = AllocFloats(8192, raws);
    m_busIn1 = AllocFloats(2 * kBusChannelFloats, raws);
    m_busIn2 = AllocFloats(2 * kBusChannelFloats, raws);
    m_busOut1 = AllocFloats(2 * kBusChannelFloats, raws);
    m_busOut2 = AllocFloats(2 * kBusChannelFloats, raws);
    m_layerOutputs = AllocFloats(kMaxLayers * kLayerBufferFloats, raws);
    m_decimator = new CDecimator(2, 512, 64);
    m_upsamplers[0] = new CUpsampler(2, 256, 16);
    m_upsamplers[1] = new CUpsampler(2, 256, 16);

    // The order the instance's loads take its locks in: instance, wave library, tree.
    m_instanceLock.SetOrderRank(LockRank::kInstance);
    m_treeLock.SetOrderRank(LockRank::kPresetTree);
    m_treeLock.SetInner(&m_renderLock);
    if (CWaveTableManager* library = GetWaveTableManager())
        library->GetLock().SetOrderRank(LockRank::kWaveLibrary);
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
        m_activeTreeLock->SetOrderRank(LockRank::kPresetTree);
        m_activeTreeLock->SetBeforeHold(&CMidiSynthPlugin::BeforeWholeTreeHold, this);
        m_preset = new CComplexMidiSynthPreset(this, m_root);
        m_preset->SetContainer(m_codec);
        m_preset->InitPreset("Default", "");
        m_preset->ApplyPendingChanges();
        if (CHostParametersChunkInstance* slots = m_root->GetHostParameters())
        {
            m_hostSlotPublisher = new CHostSlotPublisher(this);
            slots->SetSlotListener(m_hostSlotPublisher);
        }
        for (int bus = 0; bus < 2; ++bus)
            if ((m_fxRacks[bus] = CreateEffectRack(m_root->GetFxBus(bus), this)))
            {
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
    // An instance not kept by references (a member, a test's own) may still be named by a voice
    // build the worker has not run: it runs first. A stopped worker runs nothing more. Without a
    // posted build the engine is not asked: an instance may outlive the engine it came from.
    CVelmoraWorkerThread* worker = m_voiceBuildPosted.load(std::memory_order_acquire) && m_engine
                                       ? m_engine->GetWorkerThread()
                                       : nullptr;
    for (int i = 0; i < 2000 && worker && worker->IsRunning() && m_voiceBuildPosted.load(std::memory_order_acquire);
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    LockPresetTree();
    for (CMidiLayer* layer : m_layers)
        layer->Release();
    m_layers.clear();
    delete m_decimator;
    delete m_upsamplers[0];
    delete m_upsamplers[1];
    for (IEffectRack*& rack : m_fxRacks)
        if (rack)
        {
            rack->Release();
            rack = nullptr;
        }
    if (m_hostSlotPublisher)
    {
        m_root->GetHostParameters()->SetSlotListener(nullptr);
        delete m_hostSlotPublisher;
        m_hostSlotPublisher = nullptr;
    }
    delete m_preset;
    m_preset = nullptr;
    UnlockPresetTree();
    if (m_root)
    {
        // The root owns the lock: nothing may hold it from here on, and a node held past the
        // instance finds no call to it.
        if (CLock* tree = m_root->GetTreeLock())
            tree->SetBeforeHold(nullptr, nullptr);
        m_activeTreeLock = &m_treeLock;
        CWaveLibraryScope library;
        m_root->Release();
        m_root = nullptr;
        // The embedded resources only this preset held go with it.
        CWaveformParameter::DeleteUnusedEmbeddedResources();
    }
    for (void* raw : m_rawBlocks)
        std::free(raw);
    m_rawBlocks.clear();
    for (void*& raw : m_previewRaw)
    {
        std::free(raw);
        raw = nullptr;
    }
    delete m_codec;
    for (int n = 0; n < kSourceCount && n < static_cast<int>(m_sources.size()); ++n)
        delete m_sources[size_t(n)];
    m_sources.clear();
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

// A layer node without a layer gets one built aside, off the tree lock, from the node held by a
// reference: its buffers, voices, modules, sources and rack. The lock is held for the look at the
// nodes and for the swap, where layers that stay only check that they still match their nodes
// (their modules and sources follow the tree's edits as they happen). A layer built for a node
// that left meanwhile is dropped; a node that came meanwhile gets its layer in the swap.
void CMidiSynthPlugin::SyncLayersWithTree()
{
    if (!m_root)
        return;
    // Everything is built here, also within an editor's edit.
    const CStructureBuildScope building;
    auto layerOf = [this](CLayerChunkInstance* node) {
        auto* layer = node ? dynamic_cast<CMidiLayer*>(node->GetChunkObject()) : nullptr;
        return layer && FindLayerIndex(layer) >= 0 ? layer : nullptr;
    };
    auto build = [this](CLayerChunkInstance* node, int index) {
        auto* layer = new CMidiLayer(index, GetInternalSampleRate(), node, this, m_engine);
        layer->SetSampleRate(GetInternalSampleRate());
        layer->SetBlockSize(m_hostBlock * m_factor, m_subBlock * m_factor);
        layer->StartPlayback(true);
        layer->SyncModulesWithTree();
        layer->SyncSourcesWithTree();
        layer->SyncRackWithTree();
        return layer;
    };
    std::vector<std::pair<CLayerChunkInstance*, int>> bare;
    bare.reserve(kMaxLayers);
    std::vector<CMidiLayer*> built;
    built.reserve(kMaxLayers);
    std::vector<CMidiLayer*> wanted;
    wanted.reserve(kMaxLayers);

    LockPresetTree();
    const int seen = std::min(m_root->GetLayerCount(), static_cast<int>(kMaxLayers));
    for (int i = 0; i < seen; ++i)
        if (CLayerChunkInstance* node = m_root->GetLayerNode(i); node && !layerOf(node))
        {
            node->AddRef();
            bare.emplace_back(node, i);
        }
    UnlockPresetTree();
    for (const auto& [node, index] : bare)
        built.push_back(build(node, index));

    LockPresetTree();
    const int count = std::min(m_root->GetLayerCount(), static_cast<int>(kMaxLayers));
    for (int i = 0; i < count; ++i)
    {
        CLayerChunkInstance* node = m_root->GetLayerNode(i);
        if (!node)
            continue;
        CMidiLayer* layer = layerOf(node);
        if (layer)
        {
            layer->AddRef();
            layer->SyncModulesWithTree();
            layer->SyncSourcesWithTree();
            layer->SyncRackWithTree();
        }
        else
        {
            auto made = std::find_if(built.begin(), built.end(),
                                     [node](CMidiLayer* b) { return b && b->GetChunkInstance() == node; });
            if (made != built.end())
            {
                layer = *made;
                *made = nullptr;
                // Edits made while it was built reached it through its node.
                layer->SyncModulesWithTree();
                layer->SyncSourcesWithTree();
                layer->SyncRackWithTree();
            }
            else
            {
                layer = build(node, i);
            }
        }
        wanted.push_back(layer);
    }
    m_layers.swap(wanted);
    // The layers that left, and those built for nodes that left, let go of their nodes under
    // the lock.
    for (CMidiLayer* layer : wanted)
        layer->Release();
    for (CMidiLayer* layer : built)
        if (layer)
            layer->Release();
    for (int i = 0; i < GetLayerCount(); ++i)
        m_layers[i]->SetLayerIndex(i);
    UpdateLayerTables();
    FollowFirstLayerSources();
    // The host reads the slots' values without the tree: they follow the tree's changes.
    PublishHostParametersAtBlockEnd();
    PublishVoiceCount();
    for (const auto& entry : bare)
        entry.first->Release();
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
    FollowFirstLayerSources();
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
    FollowFirstLayerSources();
    return true;
}

int CMidiSynthPlugin::FindLayerIndex(const CMidiLayer* layer) const
{
    for (int i = 0; i < GetLayerCount(); ++i)
        if (m_layers[i] == layer)
            return i;
    return -1;
}

void CMidiSynthPlugin::FollowFirstLayerSources()
{
    // The instance numbers its sources from 26 on as layer 0 does: refreshed whenever the first
    // layer may have changed, so none of them points into a layer that is gone.
    if (GetLayerCount() > 0)
        m_layers[0]->SetCurrentSlot(m_layers[0]->GetCurrentSlot());
    else
        CopyModulationSources(std::vector<CModulationSource*>(), nullptr);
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
    // The host input moves with every block; the table holds only the layers' fixed buffers.
    if (index == 1)
    {
        *left = m_inputLeft ? m_inputLeft : g_zeroBuffer;
        *right = m_inputRight ? m_inputRight : g_zeroBuffer;
        return;
    }
    *left = m_sideChainLeft[index];
    *right = m_sideChainRight[index];
}

SModulationValues* CMidiSynthPlugin::GetModulationValues(int index)
{
    if (index < 0 || index >= GetLayerCount())
        return &m_modulationValues;
    return m_layers[index]->GetModulationValues();
}

SModulationValues* CMidiSynthPlugin::GetLayerLatestVoiceEntry(int layerIndex)
{
    if (layerIndex < 0 || layerIndex >= GetLayerCount())
        return nullptr;
    // A slot without a note record has not started a note (or its note has gone).
    SVoiceSlot* slot = m_layers[size_t(layerIndex)]->GetCurrentSlot();
    CComplexMidiSynth* voice = slot && slot->record ? slot->voices[0] : nullptr;
    return voice ? voice->GetModulationValues() : nullptr;
}

int CMidiSynthPlugin::GetTotalVoiceCount() const { return m_publishedVoiceCount.load(std::memory_order_relaxed); }

// Under the tree lock: the editor's status reads the count without the layers' voice lists.
void CMidiSynthPlugin::PublishVoiceCount()
{
    int total = 0;
    for (const CMidiLayer* layer : m_layers)
        total += layer->GetVoiceCount();
    m_publishedVoiceCount.store(total, std::memory_order_relaxed);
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
    for (const std::atomic<float>& v : m_loadRing)
        sum += v.load(std::memory_order_relaxed);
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

void CMidiSynthPlugin::SkipDenormalNoiseBlocks(int count)
{
    const int span = 2 * m_subBlock * m_factor;
    if (span >= kNoiseTableSize || count <= 0)
        return;
    // The steps GetDenormalNoiseBlock takes, counted at once (sleeping effects skip several per
    // sub-block): the cursor returns to 0 once it reaches the limit, then every period steps.
    const int limit = std::min(1024, kNoiseTableSize - span + 1);
    const int toWrap = m_noiseCursor >= limit ? 1 : (limit - m_noiseCursor + span - 1) / span;
    if (count < toWrap)
    {
        m_noiseCursor += count * span;
        return;
    }
    const int period = (limit + span - 1) / span;
    m_noiseCursor = ((count - toWrap) % period) * span;
}

uint32_t CMidiSynthPlugin::NextRandom(uint32_t mask)
{
    // Modules built aside draw from it on the building thread while the render draws for notes.
    uint32_t current = m_random.load(std::memory_order_relaxed), next = 0;
    do
        next = NextRandomState(current);
    while (!m_random.compare_exchange_weak(current, next, std::memory_order_relaxed));
    return next & mask;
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
    const float d = (value - parameter->GetUnitValue()) * static_cast<float>(kParameterFullScale);
    if (std::fabs(d) >= 1.0f && (m_smoothedCount < kMaxSmoothed || smoothed->GetRampSlot() >= 0))
    {
        if (smoothed->GetRampSlot() < 0)
        {
            smoothed->SetRampSlot(m_smoothedCount);
            m_smoothedFlags[m_smoothedCount] = static_cast<uint8_t>(flags & 0xFF);
            m_smoothed[m_smoothedCount++] = smoothed;
        }
        // The ramp ends on the step an immediate set would give, not where the float steps sum to.
        smoothed->StartRamp(d * m_smoothingReciprocal, m_smoothingLength, std::max(0, parameter->ToInternal(value)));
        if (notify)
            NotifyParameterChange(parameter, value);
    }
    else
    {
        parameter->SetNormalizedValue(value, false);
    }
}

bool CMidiSynthPlugin::PostHostParameterChange(int slot, float value, uint32_t flags)
{
    if (slot < 0 || slot >= CHostParameterQueue::kSlotCount || !std::isfinite(value))
        return false;
    // The host reads back what it set at once, before the render has applied it.
    m_hostValues[slot].store(value, std::memory_order_relaxed);
    return m_hostChanges.Post(slot, value, flags);
}

float CMidiSynthPlugin::GetHostParameterValue(int slot) const
{
    if (slot < 0 || slot >= CHostParameterQueue::kSlotCount)
        return 0.0f;
    return m_hostValues[slot].load(std::memory_order_relaxed);
}

bool CMidiSynthPlugin::IsHostParameterSwitch(int slot) const
{
    if (slot < 0 || slot >= CHostParameterQueue::kSlotCount)
        return false;
    return (m_hostSwitchMask.load(std::memory_order_relaxed) >> slot) & 1u;
}

bool CMidiSynthPlugin::HasHostParameterTarget(int slot) const
{
    if (slot < 0 || slot >= CHostParameterQueue::kSlotCount)
        return false;
    return (m_hostTargetMask.load(std::memory_order_relaxed) >> slot) & 1u;
}

void CMidiSynthPlugin::PublishHostParameters()
{
    LockPresetTree();
    PublishHostParametersAtBlockEnd();
    UnlockPresetTree();
}

void CMidiSynthPlugin::LogRealtimeReports()
{
    const uint32_t silenced = m_nonFiniteBlocks.load(std::memory_order_relaxed);
    if (silenced == 0 || m_nonFiniteLogged)
        return;
    m_nonFiniteLogged = true;
    LogLine("Synth output held a non-finite sample: the block was silenced and the voices reset", LOG_ERROR);
}

void CMidiSynthPlugin::NotifyParameterChange(CParameter* parameter, float value)
{
    if (!parameter || !m_playing)
        return;
    char name[32];
    GetParameterMessagePath(parameter, name, sizeof(name));
    NotifyParameterChange(parameter, name, value);
}

void CMidiSynthPlugin::NotifyParameterChange(CParameter* parameter, const char* name, float value)
{
    if (!parameter || !name || !m_playing)
        return;
    m_toEditor.PostParameterChange(name, value < 0.0f ? parameter->GetUnitValue() : value);
}

// ---------------------------------------------------------------------------------------------
// Program changes handed to the engine's worker thread.

// Counted after the load, for an offline block that waits on it.
void CMidiSynthPlugin::RunWorkerProgramLoad(int bank, int program)
{
    LoadPresetFromMidiProgram(bank, program);
    m_workerProgramsDone.fetch_add(1, std::memory_order_acq_rel);
    m_workerProgramsDone.notify_all();
}

// ---------------------------------------------------------------------------------------------
// Voices of a polyphony the render met, built on the engine's worker thread.

void CMidiSynthPlugin::RequestVoiceBuild()
{
    if (m_voiceBuildPosted.exchange(true, std::memory_order_acq_rel))
        return;
    // The message holds a reference, as a program change does; a full ring gives it back at once,
    // and the next block asks again.
    if (!m_engine)
        m_voiceBuildPosted.store(false, std::memory_order_release);
    else
        m_engine->GetWorkerThread()->GetMessageQueue()->PostVoiceBuild(this, &m_voiceBuildHold);
}

// The message's last touch of the instance. When its reference is the last one the instance goes
// with it, and its destructor must not wait for the flag; otherwise the reference goes first and
// the flag after it, so that a destructor waiting on the flag finds nothing left to give back.
// Blocks that meet a newer change meanwhile ask again once the flag is down.
int CMidiSynthPlugin::CVoiceBuildHold::Release()
{
    CMidiSynthPlugin& owner = m_owner;
    if (owner.GetRefCount() == 1)
    {
        owner.m_voiceBuildPosted.store(false, std::memory_order_release);
        return owner.Release();
    }
    const int left = owner.Release();
    owner.m_voiceBuildPosted.store(false, std::memory_order_release);
    return left;
}

void CMidiSynthPlugin::RunWorkerVoiceBuild()
{
    // The tree beside the render for the whole build keeps loads and structural edits out while
    // the voices that leave are deleted after the whole lock.
    CLock* tree = m_activeTreeLock;
    tree->EnterBeside();
    std::vector<CMidiLayer*> layers;
    std::vector<CMidiLayer::SVoicePoolBuild> builds;
    tree->Enter();
    layers.reserve(m_layers.size());
    builds.reserve(m_layers.size());
    for (CMidiLayer* layer : m_layers)
    {
        CMidiLayer::SVoicePoolBuild build;
        if (layer->LookAtVoicePool(build))
        {
            layer->AddRef();
            layers.push_back(layer);
            builds.push_back(std::move(build));
        }
    }
    // New voices read their layer's settings and modules as they are made, which the render
    // rewrites every block: they are made under the whole lock, and only their deletion waits
    // for its release.
    for (size_t i = 0; i < layers.size(); ++i)
        layers[i]->BuildVoicesAside(builds[i]);
    for (size_t i = 0; i < layers.size(); ++i)
        if (std::find(m_layers.begin(), m_layers.end(), layers[i]) != m_layers.end() &&
            layers[i]->PlaceVoicePool(builds[i]))
            layers[i]->UpdatePolyphony(true);
    // Whatever else the settings ask for (a change after the look) is made in place.
    for (CMidiLayer* layer : m_layers)
        layer->UpdatePolyphony(false);
    PublishVoiceCount();
    m_voiceBuilds.fetch_add(1, std::memory_order_acq_rel);
    tree->Leave();
    tree->LeaveBeside();

    // The voices that left the pools, and any built but not placed, go off the lock.
    for (size_t i = 0; i < layers.size(); ++i)
    {
        for (CComplexMidiSynth* voice : builds[i].freed)
            delete voice;
        for (CComplexMidiSynth* voice : builds[i].built)
            delete voice;
        layers[i]->Release();
    }
}

void CMidiSynthPlugin::WaitForWorkerProgramLoads() const
{
    CVelmoraWorkerThread* worker = m_engine ? m_engine->GetWorkerThread() : nullptr;
    const uint32_t posted = m_workerProgramsPosted.load(std::memory_order_acquire);
    while (worker && worker->IsRunning() &&
           static_cast<int32_t>(posted - m_workerProgramsDone.load(std::memory_order_acquire)) > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
