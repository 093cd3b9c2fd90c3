// A layer of the instance: its voice sources and modulation sources, its module graph and routing,
// its settings, MIDI intake and scheduling, and the render of its voices through its effects
// and output shaper. The voice allocator is in MidiLayerVoices.cpp.
#include "engine/MidiLayer.h"

#include "waves/BandTableSet.h"


#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "dsp/DspTables.h"
#include "dsp/PreDividedTables.h"
#include "dsp/TableBuilders.h"
#include "dsp/VectorOps.h"
#include "engine/ComplexMidiSynth.h"
#include "engine/EffectRacks.h"
#include "engine/LayerNoteStages.h"
#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "engine/StructureEdit.h"
#include "engine/VoiceModules.h"
#include "foundation/Hash.h"
#include "foundation/Random.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/ModulationSource.h"
#include "presettree/SynthModuleCollection.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterValueList.h"

// Turns the MIDI events of a block into note events and plays them on a pool of voices, one
// sub-block at a time. HandleMidiInput fills m_noteEvents; each Render call takes the next window
// from that list, runs the voices and sends m_mixBuffer through shaper, DC blocker, rack and gain.
// UpdateParameters refreshes the settings, the routing and the pool between renders. Source and
// module positions must agree between the layer's arrays and its voices, so the sync, add and
// remove methods change both together. Module building can also be split into a take, a build and
// a place step.
static_assert(CMidiLayer::kEventCapacity == ILayerNoteStage::kOutputCapacity, "one event list size for every stage");

namespace
{
struct SVoiceSourceName
{
    const char* id;
    const char* name;
    const char* shortName;
    const char* category;
};

// The order fixes the numbers: entry k becomes source kFirstVoiceSource + k in RebuildSourceTable.
// Moving an entry renumbers the sources after it, while lookups by id keep working.
const SVoiceSourceName kVoiceSources[CMidiLayer::kVoiceSourceCount] = {
    {"velo", "Velocity", "Vel", "MIDI"},          {"offv", "Off Velocity", "Off Vel", "MIDI"},
    {"kytr", "Keytrack", "Key", "MIDI"},          {"paft", "Poly Aftertouch", "PolyAT", "MIDI"},
    {"vidx", "Voice Index", "Voice", "Other"},    {"uidx", "Unison Index", "Unison", "Other"},
    {"altn", "Alternating", "Alt", "Other"},      {"brnd", "Bipolar Random", "BRnd", "Other"},
    {"urnd", "Unipolar Random", "URnd", "Other"}, {"brn2", "Bipolar Random2", "BRnd2", "Other"},
    {"urn2", "Unipolar Random2", "URnd2", "Other"},
};

// Returns 0 without an engine. The voice count, channel and pitch bend callers read 0 as "no
// global override" and fall back to the layer's own setting.
int GlobalSetting(CMidiSynthEngine* engine, int id)
{
    return engine ? engine->GetGlobalSetting(id) : 0;
}

// A source node's display name: the user's name when it has one, else the node's own.
const char* DisplayNameOf(const CChunkInstance* node)
{
    const char* name = node->GetName(true);
    return name && name[0] ? name : node->GetName(false);
}

// Unlike DisplayNameOf, an empty user name stays empty instead of being replaced by the node's own
// name; null becomes an empty string so that the result can go straight to snprintf.
const char* StoredNameOf(const CChunkInstance* node)
{
    const char* name = node->GetName(true);
    return name ? name : "";
}
}

// Converting to the base pointer needs the complete CMidiSynthPlugin type, which this file
// includes. The result is null for a layer made without an instance.
IRenderContext* CMidiLayer::GetRenderContext() const { return m_instance; }

// Allocates the buffers and builds the source table, then makes a first voice pool. The sequencer
// and the arpeggiator exist only when the node is a CLayerChunkInstance; HandleMidiInput has a
// path of its own for each one that is missing.
CMidiLayer::CMidiLayer(int layerIndex, int sampleRate, CChunkInstance* layerNode, CMidiSynthPlugin* instance,
                       CMidiSynthEngine* engine)
    : CChunkObject(layerNode), m_engine(engine), m_instance(instance), m_node(layerNode), m_sampleRate(sampleRate > 0 ? sampleRate : 44100),
      m_layerIndex(layerIndex)
{
    // The aligned pointer handed out need not be the start of the allocation, so the raw pointer
    // is kept in m_rawBlocks for the destructor to free.
    auto alloc = [this](int count) {
        void* raw = nullptr;
        float* block = AllocAlignedFloats(count, &raw);
        m_rawBlocks.push_back(raw);
        return block;
    };
    m_mixBuffer = alloc(kStageBufferFloats);
    m_saturatedLeft = alloc(kStageBufferFloats);
    m_saturatedRight = alloc(kStageBufferFloats);
    m_postLeft = alloc(kStageBufferFloats);
    m_postRight = alloc(kStageBufferFloats);
    // One slice per module position. The size is fixed here, which is why AddModule and
    // SyncModulesWithTree must hold the module count to kMaxModules.
    m_moduleBuffers = alloc(kMaxModules * kModuleSliceFloats);
    for (SVoiceLaneSlot& slot : m_laneSlots)
    {
        slot.in = alloc(kModuleSliceFloats);
        slot.out = alloc(kModuleSliceFloats);
        slot.held = alloc(kModuleSliceFloats);
    }

    m_sourceNames = new CParameterValueList();
    // List value 0 is taken by "none", so source number n has list value n + 1 wherever the name
    // list is used.
    m_sourceNames->InsertItem("--", "--", "", "none", false, 0, 0);
    RebuildSourceTable();
    // Gives each layer its own random sequence: layer 0 starts from 12345, layer 1 from 7919 +
    // 12345 = 20264.
    m_random = static_cast<int32_t>(layerIndex * 7919 + 12345);

    ResetNoteRecords();
    m_mono = (m_settings.playMode == 1);
    m_unisonCount = m_settings.unisonCount;
    // A starting pool of polyphony 16, neither mono nor unison. UpdatePolyphony asks for another
    // one once the node's settings have been read.
    SetPolyphony(16, false, 0);

    if (auto* node = dynamic_cast<CLayerChunkInstance*>(layerNode))
    {
        m_sequencer = CreateLayerSequencer(node->GetSequencer(), sampleRate, this, instance, engine);
        m_arpeggiator = CreateLayerArpeggiator(node->GetArpeggiator(), sampleRate, this, instance, engine);
    }
}

// The layer owns its voices and the generators in m_layerGenerators. The lower entries of
// m_sources may point into the instance's shared list, so m_sources itself is not deleted from.
// The rack is given back with Release rather than deleted.
CMidiLayer::~CMidiLayer()
{
    if (m_arpeggiator)
        m_arpeggiator->Destroy();
    if (m_sequencer)
        m_sequencer->Destroy();
    for (CComplexMidiSynth* voice : m_voices)
        delete voice;
    for (CModulationSource* source : m_layerGenerators)
        delete source;
    m_layerGenerators.clear();
    m_voices.clear();
    if (m_rack)
        m_rack->Release();
    delete m_sourceNames;
    for (void* raw : m_rawBlocks)
        std::free(raw);
}

// Fills the fixed part of the table: first the instance's sources, then the voice sources from
// kFirstVoiceSource on. Number, id, hash entry and name list item are written together, because
// later lookups cross from one to another. Generators from the tree are added behind these.
void CMidiLayer::RebuildSourceTable()
{
    m_sourceIds.clear();
    m_sourceMap.clear();
    m_sources.clear();
    m_sources.reserve(SModulationValues::kCount);
    const std::vector<CModulationSource*>* shared = m_instance ? m_instance->GetModulationSources(-1) : nullptr;
    for (int n = 0; n < CMidiSynthPlugin::kSourceCount; ++n)
    {
        // The instance's list may be absent or shorter than kSourceCount. A null keeps the place,
        // so the numbers after it do not shift.
        m_sources.push_back(shared && n < static_cast<int>(shared->size()) ? (*shared)[size_t(n)] : nullptr);
        const SInstanceSource* source = CMidiSynthPlugin::GetInstanceSource(n);
        m_sourceIds.emplace_back(source->id);
        m_sourceMap[HashString(source->id)] = n;
        m_sourceNames->InsertItem(source->name, source->name, source->category, source->id, false, n + 1, 0);
        // The table holds pointers, not values: the layer reads the instance's current value
        // through the same address without copying it each block. Without an instance the entry
        // points at a constant zero.
        m_modulationValues.values[n] = m_instance ? m_instance->GetModulationValues(-1)->values[n] : SModulationValues::Zero();
    }
    for (int k = 0; k < kVoiceSourceCount; ++k)
    {
        // Voice sources differ from note to note, so the layer has no source object for them and
        // starts their entries at zero.
        const int n = kFirstVoiceSource + k;
        m_sources.push_back(nullptr);
        m_sourceIds.emplace_back(kVoiceSources[k].id);
        m_sourceMap[HashString(kVoiceSources[k].id)] = n;
        m_sourceNames->InsertItem(kVoiceSources[k].name, kVoiceSources[k].shortName, kVoiceSources[k].category,
                                  kVoiceSources[k].id, false, n + 1, 0);
        m_modulationValues.values[n] = SModulationValues::Zero();
    }
}

// Makes the rack match the rack node of the tree. When the node is unchanged the running rack
// stays, along with whatever its effects still hold; otherwise the old one is released before a
// new one is made.
void CMidiLayer::SyncRackWithTree()
{
    auto* layerNode = dynamic_cast<CLayerChunkInstance*>(m_node);
    CChunkInstance* rackNode = layerNode ? layerNode->GetEffectRack() : nullptr;
    if (m_rack && m_rack->GetChunkInstance() == rackNode)
        return;
    if (m_rack)
        m_rack->Release();
    m_rack = nullptr;
    if (!rackNode)
        return;
    m_rack = CreateEffectRack(rackNode, m_instance);
    if (!m_rack)
        return;
    // A new rack gets the rate and its effect list before Reset, and all three before
    // ProcessOutput can use it.
    m_rack->SetSampleRate(m_sampleRate);
    m_rack->UpdateEffectList();
    m_rack->Reset();
}

// Takes a source number, not a generator index. The result is -1 when the number has no generator
// node, and 0 for a generator that is neither of the two envelope kinds.
int CMidiLayer::GetSourceModuleKind(int sourceNumber) const
{
    const int k = sourceNumber - kFirstGeneratorSource;
    if (k < 0 || k >= static_cast<int>(m_generatorNodes.size()) || !m_generatorNodes[k])
        return -1;
    switch (m_generatorNodes[k]->GetChunkType())
    {
    case CT_ADSR_ENVELOPE:
        return 5;
    case CT_MULTISTAGE_ENVELOPE:
        return 6;
    default:
        return 0;
    }
}

// Brings the generators into the order of the tree's nodes, working from the front. With [A, C] in
// the layer and [A, B, C] in the tree, A matches, B is inserted at 1, and C, now at 2, matches
// without being touched. Nodes that would pass SModulationValues::kCount are left out.
void CMidiLayer::SyncSourcesWithTree()
{
    m_allResting = false;
    CModulationSourceCollectionChunkInstance* collection = m_node ? GetLayerSources(m_node) : nullptr;
    std::vector<CModulationSourceChunkInstance*> nodes;
    if (collection)
        for (int i = 0; i < collection->GetChildCount(); ++i)
            if (auto* node = dynamic_cast<CModulationSourceChunkInstance*>(collection->GetChildAt(i)))
                if (kFirstGeneratorSource + static_cast<int>(nodes.size()) < SModulationValues::kCount)
                    nodes.push_back(node);
    // The usual case: the same nodes in the same order, so no generator is rebuilt.
    if (nodes == m_generatorNodes)
        return;
    // Only what differs changes: generators that stay keep their state in every voice.
    for (size_t i = 0; i < nodes.size(); ++i)
    {
        if (i < m_generatorNodes.size() && m_generatorNodes[i] == nodes[i])
            continue;
        // A node that sits further back is taken out before it is added here, so that it cannot
        // stand in the list twice.
        auto later = std::find(m_generatorNodes.begin() + static_cast<std::ptrdiff_t>(i), m_generatorNodes.end(), nodes[i]);
        if (later != m_generatorNodes.end())
            RemoveModulationSourceAt(kFirstGeneratorSource + static_cast<int>(later - m_generatorNodes.begin()));
        // The null voice makes this the layer's own generator; AddModulationSource creates a
        // further one for each voice.
        AddModulationSource(CreateVoiceSource(nodes[i], m_instance, this, nullptr), nodes[i]->GetKey(),
                            kFirstGeneratorSource + static_cast<int>(i), nodes[i]);
    }
    // After the loop the front of the list equals the tree, so what is left over sits at the end.
    // Removing from the back avoids renumbering.
    while (m_generatorNodes.size() > nodes.size())
        RemoveModulationSourceAt(kFirstGeneratorSource + static_cast<int>(m_generatorNodes.size()) - 1);
    // The nodes carry their source number themselves, and OnSourceNodeAdded reads it back, so it
    // is refreshed once all positions are final.
    for (size_t i = 0; i < nodes.size(); ++i)
        nodes[i]->SetSourceIndex(kFirstGeneratorSource + static_cast<int>(i));
}

// Takes ownership of source, even when there is no room for it. The new number is used for every
// parallel list: m_sources, m_sourceIds, the hash map, the names, the value table and, for
// generators, the three arrays counted from kFirstGeneratorSource. A position outside the allowed
// range means "at the end".
void CMidiLayer::AddModulationSource(CModulationSource* source, const char* id, int position,
                                     CModulationSourceChunkInstance* node)
{
    const int count = static_cast<int>(m_sources.size());
    // The value table has kCount entries, so a further source is refused and deleted here, since
    // the caller has handed it over.
    if (count >= SModulationValues::kCount)
    {
        delete source;
        return;
    }
    if (!node && source && source->HasOwner())
        if (auto* owner = static_cast<CMIDISynth*>(source->GetOwner()))
            node = dynamic_cast<CModulationSourceChunkInstance*>(owner->GetChunkInstance());
    // Sources of the layer's own come after the fixed ones.
    const int first = node ? kFirstGeneratorSource : 0;
    const int number = (position < first || position > count) ? count : position;
    char copy[33] = {};
    // Copies at most 32 characters into 33 zeroed bytes, so the text is terminated even when the
    // id is longer.
    std::strncpy(copy, id ? id : "", 32);
    // Must run before the insertion, while m_sourceIds still has the old numbering: each source
    // from the insertion point on moves up by one. Inserting at 40 turns old 40 into 41 and old 41
    // into 42.
    for (int n = number; n < count; ++n)
        m_sourceMap[HashString(m_sourceIds[size_t(n)].c_str())] = n + 1;
    m_sources.insert(m_sources.begin() + number, source);
    m_sourceIds.insert(m_sourceIds.begin() + number, copy);
    m_sourceMap[HashString(copy)] = number;
    const char* name = node ? DisplayNameOf(node) : (source ? source->GetName() : copy);
    const char* shortName = node ? node->GetShortName() : name;
    const char* category = node ? node->GetCategoryName() : (source ? source->GetCategory() : "");
    m_sourceNames->InsertItem(name, shortName, category, copy, false, number + 1, 0);
    // Presets store a source by its stored text: that stays the node's name parameter, empty or not.
    if (node)
        if (SValueListItem* item = m_sourceNames->GetItem(m_sourceNames->FindItemByValue(number + 1)))
            std::snprintf(item->storedName, sizeof(item->storedName), "%.31s", StoredNameOf(node));
    CMidiSynthPlugin::AddModulationCategoryName(category);
    if (number >= kFirstGeneratorSource)
    {
        // The generator arrays count from 0, the source numbers from kFirstGeneratorSource; k is
        // the same place in the smaller arrays.
        const auto k = static_cast<std::ptrdiff_t>(number - kFirstGeneratorSource);
        m_layerGenerators.insert(m_layerGenerators.begin() + k, source);
        m_layerGeneratorSynths.insert(m_layerGeneratorSynths.begin() + k, dynamic_cast<CMIDISynth*>(source));
        m_generatorNodes.insert(m_generatorNodes.begin() + k, node);
        if (auto* generator = dynamic_cast<CMIDISynth*>(source))
            generator->SetSampleRate(m_sampleRate);
    }
    // The entries from the new source on have moved, so their value pointers are set again. A
    // source without a value pointer leaves its table entry as it is.
    for (int n = number; n < static_cast<int>(m_sources.size()); ++n)
        if (n >= kFirstGeneratorSource && m_sources[size_t(n)] && m_sources[size_t(n)]->GetValuePointer())
            m_modulationValues.values[n] = m_sources[size_t(n)]->GetValuePointer();
    // Every voice gets a generator of its own under the same number, which lets one source number
    // be used in any voice's table.
    if (node)
        for (CComplexMidiSynth* voice : m_voices)
            voice->InsertModulationSource(CreateVoiceSource(node, m_instance, this, voice), number);
    m_namesDirty = true;
    // The table follows the current note's voice, whose numbers moved with the insertion.
    SetCurrentSlot(m_currentSlot);
}

// Undoes AddModulationSource for a generator. Numbers below kFirstGeneratorSource are refused, so
// the fixed instance and voice sources cannot be removed.
void CMidiLayer::RemoveModulationSourceAt(int number)
{
    const int count = static_cast<int>(m_sources.size());
    if (number < kFirstGeneratorSource || number >= count)
        return;
    // The voices drop their generators first, while the layer's lists still describe the old
    // numbering.
    for (CComplexMidiSynth* voice : m_voices)
        voice->RemoveModulationSource(number);
    m_sourceNames->RemoveItem(number + 1);
    // The hash entry is found through the id, so it has to go before m_sourceIds loses that id.
    // The ids behind it then move down by one.
    m_sourceMap.erase(HashString(m_sourceIds[size_t(number)].c_str()));
    for (int n = number + 1; n < count; ++n)
        m_sourceMap[HashString(m_sourceIds[size_t(n)].c_str())] = n - 1;
    delete m_sources[size_t(number)];
    m_sources.erase(m_sources.begin() + number);
    m_sourceIds.erase(m_sourceIds.begin() + number);
    const auto k = static_cast<std::ptrdiff_t>(number - kFirstGeneratorSource);
    m_layerGenerators.erase(m_layerGenerators.begin() + k);
    m_layerGeneratorSynths.erase(m_layerGeneratorSynths.begin() + k);
    m_generatorNodes.erase(m_generatorNodes.begin() + k);
    // The table is one source shorter now. Its former last entry goes back to the constant zero
    // and so cannot keep the address of a deleted generator.
    m_modulationValues.values[count - 1] = SModulationValues::Zero();
    m_namesDirty = true;
    SetCurrentSlot(m_currentSlot);
}

// Ignores a node the layer already has, which makes it harmless after SyncSourcesWithTree has
// picked the node up. A negative position appends.
void CMidiLayer::OnSourceNodeAdded(CModulationSourceChunkInstance* node, int position)
{
    if (!node || std::find(m_generatorNodes.begin(), m_generatorNodes.end(), node) != m_generatorNodes.end())
        return;
    // The number comes from the node, not from position, which only tells whether to append.
    // AddModulationSource appends as well when the number is out of range.
    const int number = position >= 0 ? node->GetSourceIndex() : -1;
    AddModulationSource(CreateVoiceSource(node, m_instance, this, nullptr), node->GetKey(), number, node);
}

void CMidiLayer::OnSourceNodeRemoved(CModulationSourceChunkInstance* node, int)
{
    // By the node, not the number the tree reports: the two agree unless the layer missed a change.
    auto it = std::find(m_generatorNodes.begin(), m_generatorNodes.end(), node);
    if (it != m_generatorNodes.end())
        RemoveModulationSourceAt(kFirstGeneratorSource + static_cast<int>(it - m_generatorNodes.begin()));
}

// The main voice of the current slot, or null when that slot has no note record. The pointer
// leaves as void*, and CopyCurrentVoiceSources casts it back to CComplexMidiSynth, so the two must
// agree on the type.
void* CMidiLayer::GetCurrentVoice() const
{
    return m_currentSlot && m_currentSlot->record ? m_currentSlot->voices[0] : nullptr;
}

bool CMidiLayer::CopyCurrentVoiceSources(std::vector<CModulationSource*>& out) const
{
    auto* voice = static_cast<CComplexMidiSynth*>(GetCurrentVoice());
    if (!voice)
    {
        out.clear();
        return false;
    }
    // Copies the pointers, not the sources behind them.
    out = voice->GetModulationSources();
    return true;
}

// Returns -1 for null, empty or unknown ids.
int CMidiLayer::FindModulationSourceIndex(const char* id) const
{
    if (!id || !*id)
        return -1;
    auto it = m_sourceMap.find(HashString(id));
    if (it == m_sourceMap.end())
        return -1;
    const int n = it->second;
    // The map is keyed by hash alone, so the id text is compared as well: a different id with the
    // same hash must not return a wrong number. For the same reason a number set through
    // SetSourceNumber is returned only when the id stored at that number matches.
    return (n >= 0 && n < static_cast<int>(m_sourceIds.size()) && m_sourceIds[n] == id) ? n : -1;
}

void CMidiLayer::SetSourceNumber(const char* id, int number)
{
    if (id && *id)
        m_sourceMap[HashString(id)] = number;
}

const char* CMidiLayer::GetModulationSourceId(int number) const
{
    const SValueListItem* item = m_sourceNames->GetItem(number < 0 ? 0 : number + 1);
    (void)item;
    if (number < 0 || number >= static_cast<int>(m_sourceIds.size()))
        return "none";
    return m_sourceIds[number].c_str();
}

// Hands out the live value table of the current note's main voice, or null when there is no such
// note. The pointers refer to the voice's changing values; the Publish and Read methods offer
// copies instead.
const float* const* CMidiLayer::GetLatestVoiceSources()
{
    CComplexMidiSynth* voice = m_currentSlot && m_currentSlot->record ? m_currentSlot->voices[0] : nullptr;
    SModulationValues* values = voice ? voice->GetModulationValues() : nullptr;
    return values ? values->values : nullptr;
}

// Copies the values, ranges and positions of the current note's main voice into atomics, so that a
// reader on another thread does not have to touch the voice. With no current note, or an idle
// voice, it publishes "nothing".
void CMidiLayer::PublishVoiceValues()
{
    CComplexMidiSynth* voice = m_currentSlot && m_currentSlot->record ? m_currentSlot->voices[0] : nullptr;
    if (!voice || voice->IsVoiceIdle())
    {
        // A count of 0 makes the range test fail in ReadPublishedSource and TakePublishedPeak.
        // Velocity and pitch use -1, which lies outside the MIDI range.
        m_publishedCount.store(0, std::memory_order_relaxed);
        m_publishedVoice.store(nullptr, std::memory_order_relaxed);
        m_publishedVelocity.store(-1, std::memory_order_relaxed);
        m_publishedPitch.store(-1, std::memory_order_relaxed);
        return;
    }
    const SModulationValues* table = voice->GetModulationValues();
    const std::vector<CModulationSource*>& sources = voice->GetModulationSources();
    const int count = std::min(static_cast<int>(sources.size()), SModulationValues::kCount);
    for (int n = 0; n < count; ++n)
    {
        const float value = *table->values[n];
        m_publishedValues[n].store(value, std::memory_order_relaxed);
        // A source without an object, such as velocity, is published with the range 0 to 1 and
        // position 0.
        float lo = 0.0f, hi = 1.0f;
        const float* position = nullptr;
        if (const CModulationSource* source = sources[size_t(n)])
        {
            source->GetRange(&lo, &hi);
            position = source->GetPositionPointer();
        }
        m_publishedRanges[n][0].store(lo, std::memory_order_relaxed);
        m_publishedRanges[n][1].store(hi, std::memory_order_relaxed);
        m_publishedPositions[n].store(position ? *position : 0.0f, std::memory_order_relaxed);
        // A taken peak reads as -infinity, so the next value always replaces it.
        if (value > m_publishedPeaks[n].load(std::memory_order_relaxed))
            m_publishedPeaks[n].store(value, std::memory_order_relaxed);
    }
    // Relaxed stores keep each single number whole but do not tie them together: a reader may see
    // values of two neighbouring sub-blocks side by side. That suits a display, not a calculation
    // that needs one consistent set.
    m_publishedCount.store(count, std::memory_order_relaxed);
    m_publishedVoice.store(voice, std::memory_order_relaxed);
    m_publishedVelocity.store(voice->GetNoteVelocity(), std::memory_order_relaxed);
    m_publishedPitch.store(std::clamp(voice->GetPitch(), 0, 127), std::memory_order_relaxed);
}

// Fills out and returns true only while a voice is published. The voice pointer is tested in
// addition to the count, because the two are separate atomics and can be seen at different
// moments.
bool CMidiLayer::ReadPublishedSource(int number, SPublishedSource* out) const
{
    if (!out || number < 0 || number >= m_publishedCount.load(std::memory_order_relaxed))
        return false;
    out->voice = m_publishedVoice.load(std::memory_order_relaxed);
    if (!out->voice)
        return false;
    out->value = m_publishedValues[number].load(std::memory_order_relaxed);
    out->minimum = m_publishedRanges[number][0].load(std::memory_order_relaxed);
    out->maximum = m_publishedRanges[number][1].load(std::memory_order_relaxed);
    out->position = m_publishedPositions[number].load(std::memory_order_relaxed);
    return true;
}

// Returns the highest value published since the previous call and starts a new measurement. The
// exchange reads and resets in one step, so a peak stored just before it is not lost between a
// read and a write.
float CMidiLayer::TakePublishedPeak(int number)
{
    if (number < 0 || number >= m_publishedCount.load(std::memory_order_relaxed))
        return 0.0f;
    const float peak = m_publishedPeaks[number].exchange(-INFINITY, std::memory_order_relaxed);
    // No render since the last take: the value as it stands.
    return peak == -INFINITY ? m_publishedValues[number].load(std::memory_order_relaxed) : peak;
}

// Copies at most count values and returns how many were written. A negative count copies nothing
// and returns 0.
int CMidiLayer::ReadPublishedVoiceValues(float* out, int count) const
{
    const int n = std::min(count, m_publishedCount.load(std::memory_order_relaxed));
    for (int k = 0; k < n; ++k)
        out[k] = m_publishedValues[k].load(std::memory_order_relaxed);
    return std::max(0, n);
}

// Refreshes the generator names from their nodes when asked to or when a source was added or
// removed. A renamed node does not set m_namesDirty here, so a caller that must see a new name
// passes force.
CParameterValueList* CMidiLayer::GetModulationSourceNames(bool force)
{
    if (force || m_namesDirty)
    {
        // Generator sources show their node's current name (a renamed envelope, say).
        for (size_t k = 0; k < m_generatorNodes.size(); ++k)
        {
            CModulationSourceChunkInstance* node = m_generatorNodes[k];
            SValueListItem* item = node ? m_sourceNames->GetItem(kFirstGeneratorSource + static_cast<int>(k) + 1) : nullptr;
            if (!item)
                continue;
            const char* name = DisplayNameOf(node);
            // The precision of 31 cuts long names to 31 characters plus the terminator, and the
            // size argument bounds the write in any case.
            std::snprintf(item->displayText, sizeof(item->displayText), "%.31s", name ? name : "");
            std::snprintf(item->storedName, sizeof(item->storedName), "%.31s", StoredNameOf(node));
            std::snprintf(item->shortText, sizeof(item->shortText), "%.31s", name ? name : "");
        }
        m_sourceNames->Touch();
    }
    m_namesDirty = false;
    return m_sourceNames;
}

// ---------------------------------------------------------------------------------------------
// Polyphony choice and settings (the slots themselves are in MidiLayerVoices.cpp)

void CMidiLayer::UpdatePolyphony(bool force)
{
    // A global voice count replaces the layer's choice and counts in fours. A global setting of 4
    // gives 4 * 4 = 16; with the global at 0, a choice of 6 gives 2 * 6 + 4 = 16. The clamped
    // choices 0 to 30 cover 4 to 64.
    const int global = GlobalSetting(m_engine, kSettingVoiceCount);
    const int polyphony = global != 0 ? global * 4 : 2 * m_settings.polyphonyChoice + 4;
    const bool mono = m_settings.playMode != 0;
    const int unison = std::clamp(m_settings.unisonCount, 0, kMaxUnison - 1);
    if (force || polyphony != m_storedPolyphony || mono != m_storedMono || unison != m_storedUnison)
    {
        // The render only deals out voices already built: a pool that must grow or shrink is
        // left to the worker, and the change stays pending until it has run.
        if (m_instance && VoicePoolSize(polyphony, mono, unison) != static_cast<int>(m_voices.size()) &&
            !m_instance->MayBuildVoicesHere())
        {
            m_instance->RequestVoiceBuild();
            return;
        }
        SetPolyphony(polyphony, mono, unison);
    }
    // The early return above skips these lines. The difference between settings and stored values
    // therefore remains and brings the next call back into the branch.
    m_storedPolyphony = polyphony;
    m_storedMono = mono;
    m_storedUnison = unison;
}

// Tells the voice builder which pool size the settings ask for and which size exists, and returns
// whether they differ. The formulas must stay the same as in UpdatePolyphony: with another result
// the built pool would not match, and UpdatePolyphony would ask again.
bool CMidiLayer::LookAtVoicePool(SVoicePoolBuild& build) const
{
    const int global = GlobalSetting(m_engine, kSettingVoiceCount);
    const int polyphony = global != 0 ? global * 4 : 2 * m_settings.polyphonyChoice + 4;
    const int unison = std::clamp(m_settings.unisonCount, 0, kMaxUnison - 1);
    build.size = VoicePoolSize(polyphony, m_settings.playMode != 0, unison);
    build.from = static_cast<int>(m_voices.size());
    return build.size != build.from;
}

CParameter* CMidiLayer::GetGlideTimeParameter() const
{
    if (!m_node)
        return nullptr;
    // The settings read keeps it while the node's key map stands; otherwise looked up by key.
    if (m_glideTimeParameter && m_resolvedNode == m_node && m_resolvedStamp == m_node->GetKeyMapStamp())
        return m_glideTimeParameter;
    return m_node->FindParameter("pmtm");
}

// Copies the node's parameters into m_settings, modulated ones evaluated with the layer's source
// table. A key the node does not have leaves its setting as it was. The order and number of the
// lookups are part of the design: adding, removing or moving one means adjusting
// kSettingParameterCount or the lines that rely on the slot.
void CMidiLayer::ReadSettingsFromNode()
{
    if (!m_node)
        return;
    SourceValueTable table = m_modulationValues.values;
    SLayerSettings& s = m_settings;
    // Keys are looked up only when the node's key map changed; otherwise each call takes its slot
    // from the previous pass, the calls below being made in the same order every time.
    const bool resolve = m_resolvedNode != m_node || m_resolvedStamp != m_node->GetKeyMapStamp();
    int slot = 0;
    // Slots are handed out by call order, not by key. A call made only under some condition would
    // shift every later one onto the wrong parameter in the passes that do not resolve.
    auto find = [&](const char* key) {
        assert(slot < kSettingParameterCount);
        if (slot >= kSettingParameterCount)
            return m_node->FindParameter(key);
        CParameter*& p = m_settingParameters[slot++];
        if (resolve)
            p = m_node->FindParameter(key);
        return p;
    };
    // Gives null both for a missing parameter and for one that cannot be modulated; unit and raw
    // then fall back to the plain value.
    auto modulateable = [](CParameter* p) {
        return (p && p->IsModulateable()) ? static_cast<CModulateableParameter*>(p) : nullptr;
    };
    auto step = [&](const char* key, auto& out) {
        if (CParameter* p = find(key))
            out = p->GetIntValue();
    };
    // On means a stored value below -63 or above 64: 127 and -64 read as 1, while 0 and 64 read as
    // 0.
    auto flag = [&](const char* key, int& out) {
        if (CParameter* p = find(key))
            out = (p->GetValue() < -63 || p->GetValue() > 64) ? 1 : 0;
    };
    // Reads on the unit scale, where raw below keeps the parameter's own integer steps. Both apply
    // modulation when the parameter allows it.
    auto unit = [&](const char* key, float& out) {
        CParameter* p = find(key);
        if (CModulateableParameter* m = modulateable(p))
            out = m->GetModulatedValue(table);
        else if (p)
            out = p->GetUnitValue();
    };
    auto raw = [&](const char* key, float& out) {
        CParameter* p = find(key);
        if (CModulateableParameter* m = modulateable(p))
            out = static_cast<float>(m->GetModulatedIntValue(table));
        else if (p)
            out = static_cast<float>(p->GetValue());
    };
    flag("bp", s.bypass);
    flag("solo", s.solo);
    step("vcpl", s.polyphonyChoice);
    step("pmic", s.midiChannel);
    step("vall", s.voiceMode);
    raw("pmtm", s.glideTime);
    // Must directly follow the "pmtm" lookup, since slot - 1 is the slot just used.
    // GetGlideTimeParameter returns this pointer while node and key map stamp are unchanged.
    m_glideTimeParameter = slot - 1 < kSettingParameterCount ? m_settingParameters[slot - 1] : nullptr;
    step("pmst", s.glideCurve);
    step("plmd", s.playMode);
    flag("pmtp", s.glideType);
    step("lega", s.legato);
    step("vsmd", s.stealMode);
    step("pbrn", s.pitchBendRange);
    step("unmd", s.unisonMode);
    step("vcun", s.unisonCount);
    unit("unps", s.unisonPanSpread);
    raw("tntp", s.unisonDetune);
    unit("uncs", s.unisonCutoffSpread);
    unit("unws", s.unisonWaveSpread);
    raw("unvs", s.unisonVelocitySpread);
    raw("unve", s.velocityVariation);
    unit("vovl", s.voiceVolume);
    // Pan is read around a centre. A pan parameter that cannot be modulated leaves voicePan
    // unchanged.
    if (CModulateableParameter* pan = modulateable(find("vopn")))
        s.voicePan = pan->GetModulatedCenteredValue(table);
    raw("voct", s.voiceTune);
    step("pant", s.panLaw);
    unit("amhd", s.headroom);
    flag("clip", s.clip);
    unit("lygn", s.layerGain);
    step("appl", s.generation);
    step("kzls", s.keyZoneLow);
    step("kzhe", s.keyZoneHigh);
    step("vzls", s.velocityZoneLow);
    step("vzhe", s.velocityZoneHigh);
    unit("da", s.mainLevel);
    unit("fx1", s.fxSend1);
    unit("fx2", s.fxSend2);
    step("mout", s.midiOutputChannel);
    // Stored values can lie outside what the code can use. Unison is held below kMaxUnison because
    // a slot holds the main voice plus unisonCount further ones.
    s.unisonCount = std::clamp(s.unisonCount, 0, kMaxUnison - 1);
    s.midiChannel = std::clamp(s.midiChannel, 0, 17);
    s.polyphonyChoice = std::clamp(int(s.polyphonyChoice), 0, 30);
    // The same keys again, now kept as parameter pointers for EvaluateVoiceParameters. These
    // lookups take slots too and count towards kSettingParameterCount. The indices 0 to 3 must
    // match the cases in that method.
    m_voiceParameters[0] = modulateable(find("vovl"));
    m_voiceParameters[1] = modulateable(find("vopn"));
    m_voiceParameters[2] = modulateable(find("voct"));
    m_voiceParameters[3] = modulateable(find("unps"));
    assert(slot == kSettingParameterCount);
    // Recorded at the end, after all the slots have been filled for this node and stamp; later
    // passes may then trust them.
    m_resolvedNode = m_node;
    m_resolvedStamp = m_node->GetKeyMapStamp();
}

// Evaluates volume, pan, tune and spread for one voice, using that voice's own source values. An
// output whose parameter is missing is not written, so the caller must set defaults first. Returns
// false, with nothing written, when the layer has no node.
bool CMidiLayer::EvaluateVoiceParameters(SModulationValues* values, float* volume, float* pan, float* tune,
                                         float* spread)
{
    if (!m_node)
        return false;
    SourceValueTable table = values->values;
    float* out[4] = {volume, pan, tune, spread};
    auto evaluate = [&](int k) {
        CModulateableParameter* p = m_voiceParameters[k];
        switch (k)
        {
        case 0:
            return p->GetModulatedValue(table);
        case 1:
            return p->GetModulatedCenteredValue(table);
        case 2:
            return static_cast<float>(p->GetModulatedIntValue(table));
        default:
            return p->GetModulatedValue(table);
        }
    };
    // A parameter without routings reads the same for every voice: once per render. The routed
    // ones run for each voice, in the same order as ever (their slots' smoothing is shared).
    if (m_rendering && m_voiceValuesTick != m_renderTick)
    {
        m_voiceValuesTick = m_renderTick;
        m_voiceValuesKnown = 0;
    }
    for (int k = 0; k < 4; ++k)
    {
        const CModulateableParameter* p = m_voiceParameters[k];
        if (!p)
            continue;
        // Outside a render nothing is reused. Inside one, a routed parameter depends on the
        // voice's values and is evaluated for every call.
        if (!m_rendering || p->GetModulationCount() > 0)
        {
            *out[k] = evaluate(k);
            continue;
        }
        // One bit per parameter: the first voice of the render evaluates it and sets the bit, the
        // voices after it take the stored result.
        if (!(m_voiceValuesKnown & (1u << k)))
        {
            m_voiceValues[k] = evaluate(k);
            m_voiceValuesKnown |= 1u << k;
        }
        *out[k] = m_voiceValues[k];
    }
    return true;
}

// The settings come first, because polyphony and audibility are worked out from them. The routing
// is rebuilt only when its stamp or node has changed, and the voices update last, when the pool
// has its size.
void CMidiLayer::UpdateParameters()
{
    ReadSettingsFromNode();
    if (m_routingStamp != GetModuleRoutingStamp() || m_routingNode != m_node)
        RebuildRoutingFromTree();
    if (m_instance)
        m_masterTune = static_cast<int16_t>(m_instance->GetMasterTuneStep());
    UpdatePolyphony(false);
    if (m_rack)
        m_rack->UpdateEffectList();
    for (CComplexMidiSynth* voice : m_voices)
        voice->UpdateParameters();
    // Only the step from audible to muted releases notes, and only while the global setting for
    // MIDI to muted layers is 0. The request is a flag that HandleMidiInput carries out.
    const bool audible = IsAudible();
    const bool wasMuted = m_muted != 0;
    m_muted = audible ? 0 : 1;
    if (!audible && !wasMuted && m_activeNoteCount > 0 && GlobalSetting(m_engine, kSettingMidiToMutedLayers) == 0)
        m_releaseRequest = 1;
}

// A rate of zero or less becomes 44100, as in the constructor. Sequencer, arpeggiator and rack are
// optional and are passed over when missing.
void CMidiLayer::SetSampleRate(int rate)
{
    m_sampleRate = rate > 0 ? rate : 44100;
    Init(m_sampleRate, 5, 300);
    for (CComplexMidiSynth* voice : m_voices)
        voice->SetSampleRate(m_sampleRate);
    if (m_rack)
        m_rack->SetSampleRate(m_sampleRate);
    if (m_sequencer)
        m_sequencer->SetSampleRate(m_sampleRate);
    if (m_arpeggiator)
        m_arpeggiator->SetSampleRate(m_sampleRate);
}

// subBlock is the length one Render call produces, held to 16 to 1024; frames is the host's whole
// block. Sequencer and arpeggiator get the clamped sub-block, so their timing agrees with
// ScheduleEvents.
void CMidiLayer::SetBlockSize(int frames, int subBlock)
{
    m_subBlock = std::clamp(subBlock, 16, 1024);
    m_reciprocalSubBlock = 1.0f / static_cast<float>(m_subBlock);
    m_blockLength = std::max(0, frames);
    if (m_sequencer)
        m_sequencer->SetBlockSizes(m_subBlock, m_blockLength);
    if (m_arpeggiator)
        m_arpeggiator->SetBlockSizes(m_subBlock, m_blockLength);
}

// Puts the layer into its starting state: no active slots, no events, no held notes, voices and
// effects reset. The event list, the slots and the note records are cleared together, because each
// can refer to the others' notes.
void CMidiLayer::StartPlayback(bool clear, bool)
{
    m_allResting = false;
    Init(m_sampleRate, 5, 300);
    m_releaseRequest = 0;
    m_activeSlots = 0;
    m_eventCount = 0;
    m_outputEventCount = 0;
    m_head = m_tail = nullptr;
    m_activeNoteCount = 0;
    // A negative value stands for "no previous drive": the first ProcessOutput then starts at the
    // target instead of ramping from an old one.
    m_previousDrive = m_previousInverseDrive = -1.0f;
    for (SVoiceSlot& slot : m_slots)
        slot.record = nullptr;
    ResetNoteRecords();
    m_dcLeft = m_dcRight = 0.0f;
    // Starting from gain 0, the first sub-block after a start fades in rather than beginning with
    // a step.
    m_previousLayerGain = 0.0f;
    // A preset load may have replaced the slots' effects: rebuild the list before using it.
    if (m_rack)
    {
        m_rack->UpdateEffectList();
        m_rack->Reset();
    }
    if (m_sequencer)
        m_sequencer->Reset();
    if (m_arpeggiator)
        m_arpeggiator->Reset();
    // Render gives a generator of run mode 0 no note of its own, so this is where it starts.
    for (CMIDISynth* generator : m_layerGeneratorSynths)
        if (generator)
            generator->NoteOn(60, 127);
    for (CComplexMidiSynth* voice : m_voices)
        voice->Reset();
    // The first slot becomes the current one, so the layer's source table has a voice to follow
    // before any note is played.
    SetCurrentSlot(&m_slots[0]);
    // Prime each slot's main voice so its velocity state starts from a note; its pitch is forgotten,
    // so that the first note after a start does not glide from the priming note.
    SNoteEvent on{};
    on.status = kMidiNoteOn;
    on.data1 = 60;
    on.data2 = 127;
    for (int k = 0; k < m_slotCount; ++k)
    {
        if (CComplexMidiSynth* voice = m_slots[k].voices[0])
        {
            voice->HandleMidiEvent(&on);
            voice->Stop(false);
            voice->ForgetGlidePitches();
        }
    }
    if (clear)
        ClearBuffers();
}

// Silences what the effects and stage buffers still hold. StartPlayback calls this only when asked
// to clear.
void CMidiLayer::ClearBuffers()
{
    if (m_rack)
        m_rack->ClearBuffers();
    ClearFloats(m_saturatedLeft, kStageBufferFloats);
    ClearFloats(m_saturatedRight, kStageBufferFloats);
    ClearFloats(m_postLeft, kStageBufferFloats);
    ClearFloats(m_postRight, kStageBufferFloats);
    ClearFloats(m_moduleBuffers, kMaxModules * kModuleSliceFloats);
}

void CMidiLayer::Rewind() {}

// Leaves a request instead of touching the voices; HandleMidiInput sends the note-offs at the next
// block. Nothing is requested when no slot or note is active.
void CMidiLayer::RequestRelease(bool)
{
    if (m_activeSlots > 0 || m_activeNoteCount > 0)
        m_releaseRequest = 1;
}

// In solo mode only the solo flag counts: a layer that is both bypassed and soloed is heard, and
// one that is neither is not.
bool CMidiLayer::IsAudible() const
{
    if (m_instance && m_instance->IsSoloMode())
        return m_settings.solo != 0;
    return m_settings.bypass == 0;
}

// A global setting of 0 leaves the choice to the layer; otherwise it is stored one higher, so
// global 1 means setting 0. During a render the result is kept with the render's tick, so it can
// be reused until the next one.
int CMidiLayer::ComputeMidiChannelSetting() const
{
    const int global = GlobalSetting(m_engine, kSettingMidiChannel);
    const int setting = global > 0 ? global - 1 : m_settings.midiChannel;
    if (m_rendering)
    {
        m_channelSettingTick = m_renderTick;
        m_channelSetting = setting;
    }
    return setting;
}

// Turns the bend position into a pitch offset. With a range of 2 and full bend, 2 * 2048 >> 4
// gives 256, so one step of range is 128; half bend gives 128. The global range replaces the
// layer's in the same off-by-one way as the channel setting.
int CMidiLayer::ComputePitchBendOffset(int channel) const
{
    const int global = GlobalSetting(m_engine, kSettingPitchBendRange);
    const int range = global > 0 ? global - 1 : m_settings.pitchBendRange;
    const float w =
        m_instance ? m_instance->GetLayerControllerValue(kControllerPitchBend, channel, GetMidiChannelSetting()) : 0.0f;
    const int offset = (range * static_cast<int>(w * 2048.0f)) >> 4;
    // The stored offset belongs to one render and one channel, so both are kept beside it.
    if (m_rendering)
    {
        m_bendTick = m_renderTick;
        m_bendChannel = channel;
        m_bendOffset = offset;
    }
    return offset;
}

// Returns an offset relative to noteValue, not an absolute pitch: without a scale table, t cancels
// noteValue, and only the tunings and the constant remain. noteValue has 7 fractional bits, so
// note 60 is 7680.
int CMidiLayer::GetVoicePitch(int noteValue, int unisonIndex) const
{
    const int32_t* table = m_instance ? m_instance->GetScalePitchTable() : nullptr;
    // The limit is 127 * 128 - 1. At 16255 the index is 126, so the read of table[i + 1] stays at
    // 127, within one entry per MIDI note.
    const int e = std::clamp(noteValue, 0, 16255);
    int t = e;
    if (table)
    {
        const int i = e >> 7;
        // Interpolates between two notes of the scale. For 7744, i is 60 and the fraction 64,
        // which lands halfway between table[60] and table[61].
        t = table[i] + (((table[i + 1] - table[i]) * (e & 127)) >> 7);
    }
    const int a4 = GetA4PitchOffset();
    const int base = (t + m_masterTune - noteValue + a4 - 64) * 16;
    const int u = m_settings.unisonCount;
    if (u <= 0)
        return base;
    const int d = static_cast<int>(m_settings.unisonDetune);
    // Spreads the voices evenly around the base pitch. With detune 64 and unisonCount 2, index 0
    // gets 0 - 4 = -4, index 1 gets 4 - 4 = 0 and index 2 gets 8 - 4 = 4.
    return base + ((d * unisonIndex / u) >> 3) - (d >> 4);
}

void CMidiLayer::GetPreviewTiming(int* note, bool* arpeggiated, float* length, float* tail)
{
    *note = 60;
    // A running sequencer takes precedence: arpeggiated is false then, even if the arpeggiator is
    // on, and the pattern length comes from the sequencer.
    const bool sequencing = m_sequencer && !m_sequencer->IsBypassed();
    *arpeggiated = !sequencing && m_arpeggiator && !m_arpeggiator->IsBypassed();
    CComplexMidiSynth* voice = m_voices.empty() ? nullptr : m_voices[0];
    *length = voice ? voice->GetAttackTime() : 1.0f;
    *tail = voice ? voice->GetReleaseTime() : 1.0f;
    // A running pattern must be heard through once.
    float pattern = 0.0f;
    if (sequencing)
        pattern = m_sequencer->GetPatternDuration();
    else if (*arpeggiated)
        pattern = m_arpeggiator->GetPatternDuration();
    *tail = std::max(*tail, pattern);
}

int CMidiLayer::NextLayerRandom()
{
    // Modules built aside draw their start phases on the building thread while the render draws too.
    int32_t current = m_random.load(std::memory_order_relaxed), next = 0;
    // When another thread has moved the state in between, the exchange fails, reloads current and
    // the step is computed again. Two callers therefore do not draw from the same state.
    do
        next = static_cast<int32_t>(NextRandomState(static_cast<uint32_t>(current)));
    while (!m_random.compare_exchange_weak(current, next, std::memory_order_relaxed));
    return next;
}

// ---------------------------------------------------------------------------------------------
// Modules

CMIDISynth* CMidiLayer::CreateVoiceModule(CChunkInstance* node, int moduleIndex, CComplexMidiSynth* voice)
{
    // An installed factory replaces the standard creation entirely, and it is called for null
    // nodes too. The standard path returns null for a null node.
    if (m_moduleFactory)
        return m_moduleFactory(m_moduleFactoryContext, node, moduleIndex, m_instance, this, voice);
    return node ? ::CreateVoiceModule(node, m_instance, this, voice) : nullptr;
}

CSynthModuleCollectionChunkInstance* CMidiLayer::GetModuleCollection() const
{
    auto* layerNode = dynamic_cast<CLayerChunkInstance*>(m_node);
    return layerNode ? layerNode->GetModules() : nullptr;
}

// Brings the modules of every voice into the order of the tree, reusing the modules of nodes that
// stay. For [A, B, C] becoming [C, A, D], from is [2, 0, -1]: C and A move with their state, D is
// created and B is deleted. The routing is rebuilt in any case, since connections can change while
// the nodes stay the same.
void CMidiLayer::SyncModulesWithTree()
{
    m_allResting = false;
    CSynthModuleCollectionChunkInstance* collection = GetModuleCollection();
    if (!collection)
        return;
    // Within an editor's edit a new node's modules are built after the edit, off the tree lock.
    const bool defer = DefersStructureBuilds(m_instance);
    const int count = std::min(collection->GetChildCount(), static_cast<int>(kMaxModules));
    bool same = count == m_moduleCount;
    for (int i = 0; same && i < count; ++i)
        same = m_moduleNodes[i] == collection->GetChildAt(i);
    // The same order still needs work when modules were put off earlier and may be built now.
    if (!same || (!defer && HasUnbuiltModules()))
    {
        // Where each node of the new order was, -1 for a node the layer did not have.
        CChunkInstance* nodes[kMaxModules] = {};
        int from[kMaxModules];
        bool kept[kMaxModules] = {};
        bool unbuilt[kMaxModules] = {};
        for (int i = 0; i < count; ++i)
        {
            nodes[i] = collection->GetChildAt(i);
            from[i] = -1;
            // kept[j] does two jobs: it stops one old position from serving two new ones, and it
            // later tells which old modules must not be deleted.
            for (int j = 0; j < m_moduleCount && from[i] < 0; ++j)
                if (m_moduleNodes[j] == nodes[i] && !kept[j])
                {
                    from[i] = j;
                    kept[j] = true;
                }
            // Only a deferred pass marks modules as unbuilt: new nodes, and old ones that were
            // still waiting.
            unbuilt[i] = defer && (from[i] < 0 || m_unbuilt[from[i]]);
        }
        std::vector<CMIDISynth*> modules;
        for (CComplexMidiSynth* voice : m_voices)
        {
            modules.assign(size_t(count), nullptr);
            for (int i = 0; i < count; ++i)
            {
                CMIDISynth* module = from[i] >= 0 && from[i] < voice->GetModuleCount() ? voice->GetModule(from[i]) : nullptr;
                // An empty slot of a node that was built is a kind without a per-voice object.
                const bool empty = from[i] >= 0 && from[i] < voice->GetModuleCount() && !module && !m_unbuilt[from[i]];
                if (!module && !empty && !unbuilt[i])
                    module = CreateVoiceModule(nodes[i], i, voice);
                modules[size_t(i)] = module;
            }
            // The swap leaves the voice's former modules in the vector. Those of kept nodes now
            // live at their new places in the voice, so only the others may be deleted.
            voice->SwapModules(modules);
            for (int j = 0; j < static_cast<int>(modules.size()); ++j)
                if (j >= m_moduleCount || !kept[j])
                    delete modules[size_t(j)];
        }
        // Stored after all voices are done, because the loop above still reads m_unbuilt and
        // m_moduleCount by their old positions.
        std::copy(nodes, nodes + kMaxModules, m_moduleNodes);
        std::copy(unbuilt, unbuilt + kMaxModules, m_unbuilt);
        m_moduleCount = count;
    }
    RebuildRoutingFromTree();
}

bool CMidiLayer::HasUnbuiltModules() const
{
    for (int i = 0; i < m_moduleCount; ++i)
        if (m_unbuilt[i])
            return true;
    return false;
}

// First step of a deferred build: notes which nodes wait, where they stand and which voices need
// them. BuildPendingModules then works from this list alone, and PlacePendingModules checks it
// against the layer's state at that time.
void CMidiLayer::TakeUnbuiltModules(SPendingModules& pending)
{
    pending.count = 0;
    for (int i = 0; i < m_moduleCount; ++i)
        if (m_unbuilt[i] && m_moduleNodes[i])
        {
            // The reference keeps the node alive while the build runs, even if the tree drops it;
            // PlacePendingModules releases it.
            m_moduleNodes[i]->AddRef();
            pending.nodes[pending.count] = m_moduleNodes[i];
            pending.positions[pending.count++] = i;
        }
    pending.voices = m_voices;
    // One row per voice, one column per node. With 3 nodes, the module of voice 2 for node 1 is at
    // 2 * 3 + 1 = 7.
    pending.built.assign(pending.voices.size() * size_t(pending.count), nullptr);
}

// Off the tree lock: each module is made for its voice and node, and primed when it is placed.
void CMidiLayer::BuildPendingModules(SPendingModules& pending)
{
    // Results go only into pending.built, not into the voices. The final false leaves the priming
    // to PlacePendingModules, whereas a module from a factory is taken as it comes.
    for (size_t v = 0; v < pending.voices.size(); ++v)
        for (int k = 0; k < pending.count; ++k)
            pending.built[v * size_t(pending.count) + size_t(k)] =
                m_moduleFactory ? CreateVoiceModule(pending.nodes[k], pending.positions[k], pending.voices[v])
                                : ::CreateVoiceModule(pending.nodes[k], m_instance, this, pending.voices[v], false);
}

// Last step of a deferred build. Voices, nodes and positions may have changed since the take, so
// every module is checked again before it goes in, and one that no longer fits is deleted.
void CMidiLayer::PlacePendingModules(SPendingModules& pending)
{
    m_allResting = false;
    for (size_t v = 0; v < pending.voices.size(); ++v)
    {
        CComplexMidiSynth* voice = pending.voices[v];
        // Compares the address with the current pool before the voice is used, since the pool may
        // have been rebuilt and the old voice deleted.
        const bool live = std::find(m_voices.begin(), m_voices.end(), voice) != m_voices.end();
        for (int k = 0; k < pending.count; ++k)
        {
            CMIDISynth*& module = pending.built[v * size_t(pending.count) + size_t(k)];
            const int at = pending.positions[k];
            // The node still waits at its place and the voice's slot is still empty.
            if (module && live && at < m_moduleCount && m_moduleNodes[at] == pending.nodes[k] && m_unbuilt[at] &&
                at < voice->GetModuleCount() && !voice->GetModule(at))
            {
                if (!m_moduleFactory)
                    PrimeVoiceModule(module);
                voice->PlaceModule(at, module);
                module = nullptr;
            }
            // Deletes a module that was not placed. For a placed one the pointer is already null,
            // and deleting null does nothing.
            delete module;
            module = nullptr;
        }
    }
    // Voices made meanwhile built theirs with the pool; the nodes that still wait are built now.
    for (int k = 0; k < pending.count; ++k)
    {
        const int at = pending.positions[k];
        if (at < m_moduleCount && m_moduleNodes[at] == pending.nodes[k] && m_unbuilt[at])
        {
            // From here on an empty slot at this position means a kind without a per-voice object,
            // so SyncModulesWithTree will not try to build it again.
            m_unbuilt[at] = false;
            for (CComplexMidiSynth* voice : m_voices)
                if (at < voice->GetModuleCount() && !voice->GetModule(at))
                    if (CMIDISynth* module = CreateVoiceModule(pending.nodes[k], at, voice))
                        voice->PlaceModule(at, module);
        }
        pending.nodes[k]->Release();
        pending.nodes[k] = nullptr;
    }
    pending.count = 0;
    // Clears the remembered stamp so that the comparison in UpdateParameters leads to a fresh
    // routing.
    m_routingStamp = 0;
}

// Translates the tree's connections into module indices that the voices can use without following
// tree pointers. Connections to modules the layer does not hold are left out, and every list is
// cut at its array size. Without a module collection the old routing stays.
void CMidiLayer::RebuildRoutingFromTree()
{
    CSynthModuleCollectionChunkInstance* collection = GetModuleCollection();
    // Taken before the look, so a change made after it moves the stamp again.
    m_routingStamp = GetModuleRoutingStamp();
    m_routingNode = m_node;
    if (!collection)
        return;
    // Finds a module's position by its node; -1 covers both a missing module and one that is not
    // in the layer.
    auto indexOf = [this](const CSynthModule* module) -> int {
        if (!module)
            return -1;
        for (int i = 0; i < m_moduleCount; ++i)
            if (m_moduleNodes[i] == module->GetNode())
                return i;
        return -1;
    };
    SModuleRouting& r = m_routing;
    r.renderCount = 0;
    for (const CSynthModule* module : collection->GetRenderList())
    {
        const int index = indexOf(module);
        if (index >= 0 && r.renderCount < SModuleRouting::kMaxModules)
            r.renderOrder[r.renderCount++] = static_cast<int8_t>(index);
    }
    r.outputCount = 0;
    const CSynthModule* output = collection->GetOutputModule();
    const CModulePortParameter* outputPort = output ? output->GetInputPort(0) : nullptr;
    // What is connected to the output module's first input makes up the layer's signal. Without
    // that port the output count stays 0.
    if (outputPort)
        for (const CSynthModule* source : outputPort->GetConnectedModules())
        {
            const int index = indexOf(source);
            if (index >= 0 && r.outputCount < SModuleRouting::kMaxModules)
                r.outputs[r.outputCount++] = static_cast<int8_t>(index);
        }
    for (int i = 0; i < m_moduleCount; ++i)
    {
        const CSynthModule* module = GetSynthModule(m_moduleNodes[i]);
        // A node without a synth module gets 0 ports, so its source lists are not read.
        const int ports = module ? std::min(module->GetInputCount(), static_cast<int>(SModuleRouting::kMaxPorts)) : 0;
        r.inputCount[i] = static_cast<int8_t>(ports);
        for (int port = 0; port < ports; ++port)
        {
            r.sourceCount[i][port] = 0;
            const CModulePortParameter* input = module->GetInputPort(port);
            if (!input)
                continue;
            for (const CSynthModule* source : input->GetConnectedModules())
            {
                const int index = indexOf(source);
                if (index >= 0 && r.sourceCount[i][port] < SModuleRouting::kMaxModules)
                    r.sources[i][port][r.sourceCount[i][port]++] = static_cast<int8_t>(index);
            }
        }
    }
}

// Inserts the node at the same position in the layer and in every voice. Returns false when the
// layer is full.
bool CMidiLayer::AddModule(CChunkInstance* moduleNode, int position)
{
    m_routingStamp = 0;
    // The module buffer area has one slice per module; a further module would write past it.
    if (m_moduleCount >= kMaxModules)
        return false;
    if (position < 0 || position > m_moduleCount)
        position = m_moduleCount;
    // Moves from the end towards the gap, so no entry is overwritten before it has been copied.
    for (int i = m_moduleCount; i > position; --i)
        m_moduleNodes[i] = m_moduleNodes[i - 1];
    m_moduleNodes[position] = moduleNode;
    ++m_moduleCount;
    for (CComplexMidiSynth* voice : m_voices)
    {
        CMIDISynth* module = CreateVoiceModule(moduleNode, position, voice);
        // InsertModule takes the module over only when it returns true; otherwise it is still
        // owned here.
        if (!voice->InsertModule(module, position))
            delete module;
    }
    return true;
}

void CMidiLayer::RemoveModule(int moduleIndex)
{
    m_routingStamp = 0;
    if (moduleIndex < 0 || moduleIndex >= m_moduleCount)
        return;
    for (int i = moduleIndex; i + 1 < m_moduleCount; ++i)
        m_moduleNodes[i] = m_moduleNodes[i + 1];
    --m_moduleCount;
    for (CComplexMidiSynth* voice : m_voices)
        voice->RemoveModule(moduleIndex);
}

// Moves the module at from onto moduleIndex and closes the gap it leaves, so the count drops by
// one. In [A, B, C, D], replacing 1 with 3 gives [A, D, C]; replacing 3 with 1 gives [A, C, B].
// Equal indices are refused, as that would just lose the module.
void CMidiLayer::ReplaceModule(int moduleIndex, int from)
{
    m_routingStamp = 0;
    if (moduleIndex < 0 || moduleIndex >= m_moduleCount || from < 0 || from >= m_moduleCount || from == moduleIndex)
        return;
    m_moduleNodes[moduleIndex] = m_moduleNodes[from];
    for (int i = from; i + 1 < m_moduleCount; ++i)
        m_moduleNodes[i] = m_moduleNodes[i + 1];
    --m_moduleCount;
    for (CComplexMidiSynth* voice : m_voices)
        voice->ReplaceModule(moduleIndex, from);
}

// ---------------------------------------------------------------------------------------------
// Intake and scheduling

bool CMidiLayer::AppendEvent(const SMidiEvent& event)
{
    // A full list refuses the event and tells the caller by returning false.
    if (m_routedCount >= kEventCapacity)
        return false;
    m_events[m_routedCount++] = event;
    return true;
}

// Runs the events of a block through sequencer and arpeggiator and leaves the result in
// m_noteEvents for the Render calls that follow. The array passed in must have room for
// kEventCapacity events, not just count, because pending releases are appended to it. The previous
// block's list is replaced.
void CMidiLayer::HandleMidiInput(SMidiEvent* events, int count)
{
    m_eventCount = 0;
    count = std::clamp(count, 0, kEventCapacity);
    if (events == m_events)
        m_routedCount = count;
    if (m_releaseRequest)
    {
        m_releaseRequest = 0;
        if (m_activeSlots > 0)
        {
            if (m_sequencer && !m_sequencer->IsBypassed())
                m_sequencer->Reset();
            if (m_arpeggiator && !m_arpeggiator->IsBypassed())
                m_arpeggiator->Reset();
        }
        for (int k = 0; k < m_activeSlots; ++k)
        {
            // One note-off per active slot, taken from the main voice. Its channel and note are
            // the ones ReleaseNote needs to find the note again.
            CComplexMidiSynth* main = m_slots[k].voices[0];
            if (!main || count >= kEventCapacity)
                continue;
            SMidiEvent off{};
            off.status = static_cast<uint8_t>(kMidiNoteOff + (main->GetMidiChannel() & kMidiChannelMask));
            off.data1 = static_cast<uint8_t>(main->GetNote() & 0x7F);
            events[count++] = off;
        }
    }
    // Sequencer, arpeggiator, scheduler. Without a registered sequencer the notes enter as the
    // sequencer passes them when bypassed: offsets kept, note-on velocities through the curve.
    int sequenced = 0;
    if (m_sequencer)
    {
        m_sequencer->ProcessEvents(events, count, m_sequencedEvents, &sequenced);
    }
    else
    {
        for (int i = 0; i < count && sequenced < kEventCapacity; ++i)
        {
            const SMidiEvent& e = events[i];
            const int kind = e.status & kMidiKindMask;
            SNoteEvent n{};
            n.status = e.status;
            n.data1 = e.data1;
            n.data2 = e.data2;
            n.data3 = e.data3;
            n.time = e.sampleOffset;
            n.layerIndex = static_cast<int16_t>(m_layerIndex);
            n.arpeggiatorStep = n.sequencerStep = n.sequencerPattern = -1;
            n.glide = GetSlideFlag();
            if (kind == kMidiNoteOn && e.data2 > 0 && m_instance)
            {
                // The curve can turn a soft note into velocity 0. It is then sent on as a note-off
                // on the same channel, so it cannot start a voice.
                const int v = m_instance->ApplyVelocityCurve(e.data2);
                if (v == 0)
                    n.status = static_cast<uint8_t>(kMidiNoteOff | (e.status & kMidiChannelMask));
                n.data2 = static_cast<uint8_t>(v);
            }
            m_sequencedEvents[sequenced++] = n;
        }
    }
    int out = 0;
    if (m_arpeggiator)
    {
        m_arpeggiator->ProcessEvents(m_sequencedEvents, sequenced, m_noteEvents, &out);
    }
    else
    {
        out = std::min(sequenced, static_cast<int>(kEventCapacity));
        std::copy(m_sequencedEvents, m_sequencedEvents + out, m_noteEvents);
    }
    m_eventCount = out;
    m_outputEventCount = out;
    // The window starts over with the new list; each ScheduleEvents call then moves it on by one
    // sub-block.
    m_blockStart = 0;
    m_schedulePosition = 0;
}

// Plays the events that fall into the current window, [m_blockStart, m_blockStart + m_subBlock).
// With a sub-block of 64 the first call takes the times 0 to 63 and the second 64 to 127. The scan
// stops at the first later event, so the list must be in time order.
void CMidiLayer::ScheduleEvents()
{
    const int64_t windowEnd = m_blockStart + m_subBlock;
    while (m_schedulePosition < m_eventCount && m_noteEvents[m_schedulePosition].time < m_blockStart)
        ++m_schedulePosition;
    while (m_schedulePosition < m_eventCount && m_noteEvents[m_schedulePosition].time < windowEnd)
    {
        SNoteEvent e = m_noteEvents[m_schedulePosition++];
        int kind = e.status & kMidiKindMask;
        // MIDI allows a note-on with velocity 0 as a note-off. It is converted before the zone
        // test, where a velocity zone could reject it and leave the note held.
        if (kind == kMidiNoteOn && e.data2 == 0)
        {
            e.status = static_cast<uint8_t>(kMidiNoteOff | (e.status & kMidiChannelMask));
            kind = kMidiNoteOff;
        }
        if (kind == kMidiNoteOff)
        {
            // Only the key is tested: a release velocity says nothing about the velocity zone the
            // note was started in.
            if (e.data1 >= m_settings.keyZoneLow && e.data1 <= m_settings.keyZoneHigh)
                ReleaseNote(e);
        }
        else if (kind == kMidiNoteOn)
        {
            if (IsInZone(e.data1, e.data2))
            {
                // Flipped before StartNote, so the new note already has the opposite sign of the
                // one before it. Notes outside the zone do not count.
                m_alternating = -m_alternating;
                StartNote(e);
            }
        }
        else if (kind == kMidiPolyPressure && !m_mono)
        {
            // Pressure goes to the main voice and all unison voices of the held note. A note that
            // has lost its slot is skipped.
            const int r = FindHeldNote(e.data1, e.status & kMidiChannelMask);
            if (r >= 0 && m_records[r].slot)
                for (int u = 0; u <= m_unisonCount; ++u)
                    if (CComplexMidiSynth* v = m_records[r].slot->voices[u])
                        v->HandleMidiEvent(&e);
        }
    }
    m_blockStart = windowEnd;
}

// ---------------------------------------------------------------------------------------------
// Rendering

namespace
{
std::atomic<bool> g_voiceGrouping{true};
}

void CMidiLayer::SetVoiceGroupingForTesting(bool on) { g_voiceGrouping.store(on, std::memory_order_relaxed); }
bool CMidiLayer::IsVoiceGroupingOn() { return g_voiceGrouping.load(std::memory_order_relaxed); }

// Runs one voice, or only its front part when its main loop can wait and run together with those
// of others. anyRendered tells a voice whether to add to the mix buffer or to start it, so the
// voices must mix in the order in which they come in here.
void CMidiLayer::RunVoice(CComplexMidiSynth* voice, bool& anyRendered)
{
    // Nothing waiting and nothing to park: the voice renders whole, as without groups.
    if (m_laneWidth == 0 || (m_pendingCount == 0 && !voice->MayPark()))
    {
        voice->Process(anyRendered);
        anyRendered = true;
        return;
    }
    // The voice parks in the next free slot. m_parkedCount stays below the lane width here,
    // because reaching it flushes the group and sets it back to 0.
    SVoiceLaneSlot& slot = m_laneSlots[m_parkedCount];
    if (voice->ProcessFront(anyRendered, &slot))
    {
        m_pendingVoices[m_pendingCount] = voice;
        // The flag is kept per voice, since anyRendered will have become true by the time the back
        // part runs.
        m_pendingAdd[m_pendingCount] = anyRendered ? 1 : 0;
        ++m_pendingCount;
        // A voice that did not park ends the group: its back mixes right after the parked ones'.
        if (!voice->IsParked() || ++m_parkedCount >= m_laneWidth || m_pendingCount >= kPendingVoices)
            FlushVoiceGroup();
    }
    anyRendered = true;
}

// Runs the parked loops, then finishes the waiting voices. With the kinds X, Y, X in slots 0 to 2,
// the first pass runs 0 and 2 together and the second runs 1. Calling it with nothing waiting does
// nothing.
void CMidiLayer::FlushVoiceGroup()
{
    // Loops of one kind run together, in groups as wide as the registers allow; each touches
    // only its own voice's staging and states, so their order among themselves does not matter.
    bool done[kLaneSlots] = {};
    IVoiceLaneModule* group[kLaneSlots];
    for (int i = 0; i < m_parkedCount; ++i)
    {
        if (done[i])
            continue;
        const IVoiceLaneModule::PFNRunGroup run = m_laneSlots[i].run;
        int n = 0;
        for (int k = i; k < m_parkedCount; ++k)
            if (!done[k] && m_laneSlots[k].run == run)
            {
                done[k] = true;
                group[n++] = m_laneSlots[k].module;
            }
        run(group, n);
    }
    // The back parts do write to the shared mix, so they go in arrival order, each with the add
    // flag it came with.
    for (int i = 0; i < m_pendingCount; ++i)
        m_pendingVoices[i]->ProcessBack(m_pendingAdd[i] != 0);
    m_parkedCount = 0;
    m_pendingCount = 0;
}

// Takes slots whose main voice has gone idle out of the active run at the front of m_slots. With B
// idle in [A, B, C], B rotates to the end, giving [A, C, B], and the active count drops to 2. k
// stays at 1, so C is looked at next.
void CMidiLayer::RetireFinishedSlots(int activeAtEntry)
{
    const int group = m_unisonCount + 1;
    int examined = 0;
    int k = 0;
    // examined ends the loop after as many slots as were active on entry, whatever the removals do
    // to the positions.
    while (k < m_activeSlots && examined < activeAtEntry)
    {
        ++examined;
        SVoiceSlot& slot = m_slots[k];
        if (!slot.voices[0]->IsVoiceIdle())
        {
            ++k;
            continue;
        }
        // The record is freed before the slot is reused, so no held note goes on pointing at a
        // slot that is out of play.
        if (slot.record)
            FreeNoteRecord(slot.record);
        for (int u = 0; u < group; ++u)
            if (slot.voices[u])
                slot.voices[u]->Stop(true);
        // Behind the active run: the active slots after it move down one place.
        const int last = m_activeSlots - 1;
        if (k < last)
            RotateSlot(k, last);
        m_slots[last].record = nullptr;
        --m_activeSlots;
    }
}

// Runs just the active slots, unlike RenderAllVoices, which visits idle voices as well. Returns
// whether any voice wrote to the mix buffer; if not, its contents must not be used.
bool CMidiLayer::RenderActiveVoices()
{
    const int active = m_activeSlots;
    bool any = false;
    bool currentRendered = false;
    for (int k = 0; k < active; ++k)
    {
        SVoiceSlot& slot = m_slots[k];
        if (&slot == m_currentSlot)
            currentRendered = true;
        for (int u = 0; u <= m_unisonCount; ++u)
            if (slot.voices[u])
                RunVoice(slot.voices[u], any);
    }
    FlushVoiceGroup();
    RetireFinishedSlots(active);
    // The layer's source table follows the current slot's voice. When that voice was not rendered,
    // its generators still run here, so the values read from the table keep moving.
    if ((active == 0 || !currentRendered) && m_currentSlot && m_currentSlot->voices[0])
        m_currentSlot->voices[0]->RunGenerators();
    return any;
}

// Visits every voice, idle ones included. An idle voice runs RunIdle, which may find that it has
// nothing to do in this epoch. If that holds for all of them, later renders can skip the whole
// loop until a voice wakes or the epoch changes.
bool CMidiLayer::RenderAllVoices()
{
    const int active = m_activeSlots;
    bool any = false;
    // Idle voices at rest compare with this render's epoch (worked out once, for the first).
    uint64_t epoch = 0;
    bool epochKnown = false;
    // Nothing woke and nothing moved since every voice last rested: each would only count.
    const bool restAllowed = CComplexMidiSynth::IsIdleRestAllowed();
    if (m_allResting && restAllowed && active == 0 && m_wakeCount == m_allRestingWakes)
    {
        epoch = GetRestEpoch();
        epochKnown = true;
        if (epoch == m_allRestingEpoch)
        {
            // One count here stands for the rested block that each voice would otherwise have
            // counted for itself.
            ++m_sharedRestBlocks;
            return false;
        }
    }
    bool allCounted = active == 0;
    for (int k = 0; k < m_slotCount; ++k)
    {
        SVoiceSlot& slot = m_slots[k];
        for (int u = 0; u <= m_unisonCount; ++u)
        {
            CComplexMidiSynth* voice = slot.voices[u];
            if (!voice)
                continue;
            if (voice->IsVoiceIdle())
            {
                if (!epochKnown)
                {
                    epoch = GetRestEpoch();
                    epochKnown = true;
                }
                // RunIdle must stay on the left of &&: on the right, the first voice that did not
                // rest would keep all voices after it from running.
                allCounted = voice->RunIdle(epoch) && allCounted;
            }
            else
            {
                allCounted = false;
                RunVoice(voice, any);
            }
        }
    }
    FlushVoiceGroup();
    RetireFinishedSlots(active);
    // epochKnown is false when no idle voice was met, so a layer without voices is not marked as
    // resting.
    m_allResting = allCounted && epochKnown && restAllowed;
    m_allRestingEpoch = epoch;
    m_allRestingWakes = m_wakeCount;
    return any;
}

// Returns a number that changes whenever the collected inputs of idle voices change: rates,
// routing, counts, generator use and what the modules report. The words are compared with those of
// the previous call, bit by bit. The work is done once per render tick.
uint64_t CMidiLayer::GetRestEpoch()
{
    if (m_restEpochTick == m_renderTick && m_restSignatureCount >= 0)
        return m_restEpoch;
    m_restEpochTick = m_renderTick;
    uint32_t now[kRestSignatureWords];
    int n = 0;
    bool fits = true;
    auto word = [&](uint32_t w) {
        if (n < kRestSignatureWords)
            now[n++] = w;
        else
            fits = false;
    };
    auto bits = [](float x) {
        uint32_t b;
        std::memcpy(&b, &x, sizeof(b));
        return b;
    };
    // Split into two words, so the full address counts on 64-bit platforms.
    auto pointer = [&](const void* p) {
        const uint64_t v = reinterpret_cast<uintptr_t>(p);
        word(static_cast<uint32_t>(v));
        word(static_cast<uint32_t>(v >> 32));
    };
    if (m_instance)
    {
        word(static_cast<uint32_t>(m_instance->GetInternalBlockSize()));
        word(static_cast<uint32_t>(m_instance->GetOversamplingFactor()));
        word(static_cast<uint32_t>(m_instance->GetInternalSampleRate()));
        word(bits(m_instance->GetSamplesPerBeat()));
        pointer(m_instance->GetRateTables());
    }
    word(static_cast<uint32_t>(m_routingStamp));
    word(static_cast<uint32_t>(m_routingStamp >> 32));
    pointer(m_routingNode);
    word(static_cast<uint32_t>(m_moduleCount));
    word(static_cast<uint32_t>(m_generatorNodes.size()));
    word(static_cast<uint32_t>(m_voices.size()));
    // Every voice holds modules of the same nodes: the first voice's speak for the nodes.
    CComplexMidiSynth* first = m_voices.empty() ? nullptr : m_voices[0];
    auto append = [&](CMIDISynth* module) {
        if (!module || !fits)
            return;
        // One word is held back for the separator that follows. A negative result means the
        // module's inputs do not fit.
        const int written = module->ReadRestInputs(now + n, kRestSignatureWords - n - 1);
        if (written < 0)
            fits = false;
        else
            n += written;
        // Closes the words of one module, so that words moving from one module to its neighbour do
        // not look like the same list.
        word(0xFFFFFFFFu);
    };
    for (size_t k = 0; k < m_generatorNodes.size(); ++k)
    {
        // A generator nothing uses does not render: only whether it is used counts.
        const CModulationSourceChunkInstance* node = m_generatorNodes[k];
        const bool used = node && node->GetUseCount() > 0;
        word(used ? 1u : 0u);
        if (used && first && static_cast<int>(k) < first->GetGeneratorCount())
            append(first->GetGenerator(static_cast<int>(k)));
    }
    if (first)
        for (int i = 0; i < first->GetModuleCount(); ++i)
            append(first->GetModule(i));
    if (!fits)
    {
        // Too much to compare: every render is a new epoch.
        m_restSignatureCount = 0;
        // The count was set to 0, not to a negative value, so further calls in the same render
        // return this epoch and do not start another.
        return ++m_restEpoch;
    }
    if (n != m_restSignatureCount || std::memcmp(now, m_restSignature, sizeof(uint32_t) * static_cast<size_t>(n)) != 0)
    {
        std::memcpy(m_restSignature, now, sizeof(uint32_t) * static_cast<size_t>(n));
        m_restSignatureCount = n;
        ++m_restEpoch;
    }
    return m_restEpoch;
}

// Produces one sub-block: layer generators, due events, voices, then the output stage. Returns
// whether voices contributed sound; the output is written or added to in either case.
bool CMidiLayer::Render(int, const float*, float* outLeft, float* outRight, bool add)
{
    // Advanced first, which makes the values kept for the previous render stale: voice parameters,
    // channel setting, bend offset and rest epoch.
    ++m_renderTick;
    m_rendering = true;
    // Layer-wide generators: free-running ones always run, transport-synced ones restart with
    // the host transport and run until idle; the others run in the voices.
    const int change = m_instance ? m_instance->GetTransportChange() : 0;
    // Changes 1 and 2 both count as playing. The comparison with the layer's own flag gives 1 for
    // a start, 3 for a stop, 2 while playing and 0 while stopped: the changes 1, 1, 2, 0 become 1,
    // 2, 2, 3.
    const bool playing = change == 1 || change == 2;
    // Each layer reacts once to a start or stop, whatever the number of sub-blocks per block.
    const int transport = playing == m_transportPlaying ? (playing ? 2 : 0) : (playing ? 1 : 3);
    m_transportPlaying = playing;
    for (size_t k = 0; k < m_layerGeneratorSynths.size() && k < m_generatorNodes.size(); ++k)
    {
        CMIDISynth* generator = m_layerGeneratorSynths[k];
        CModulationSourceChunkInstance* node = m_generatorNodes[k];
        if (!generator || !node || !node->GetRunModeParameter())
            continue;
        const int mode = node->GetRunMode();
        if (mode == 0)
        {
            generator->Render();
        }
        else if (mode == 1)
        {
            if (transport == 1)
            {
                generator->NoteOff(0);
                generator->NoteOn(60, 127);
            }
            else if (transport == 3)
            {
                generator->NoteOff(0);
            }
            // After a stop the generator goes on until it is idle, so its release is still heard.
            if (!generator->IsIdle())
                generator->Render();
        }
    }
    // Before the voices run, so a note that starts in this sub-block sounds in it.
    ScheduleEvents();
    // One read section for every oscillator of the sub-block, rather than one each.
    const CBandTableReadScope tables;
    // Groups of eight voices: two AVX2 registers, or four SSE ones on the baseline path.
    m_laneWidth = IsVoiceGroupingOn() ? kLaneSlots : 0;
    bool rendered = m_settings.voiceMode == 1 ? RenderActiveVoices() : RenderAllVoices();
    // Only an open editor reads the live values: without one the copy is work nobody sees.
    if (!m_instance || m_instance->IsEditorOpen())
        PublishVoiceValues();
    // A non-finite sample from the voices never reaches the output stage (its table reads):
    // the sub-block is silent and the instance restarts the layer after this render.
    if (rendered && !IsFiniteBlock(m_mixBuffer, 2 * m_subBlock))
    {
        rendered = false;
        m_nonFinite = true;
    }
    // From here on the parameter and channel methods no longer store or reuse values for this
    // render.
    m_rendering = false;
    // Also runs without voices: the rack still has to play out its tails, and the gain ramp has to
    // go on.
    ProcessOutput(outLeft, outRight, rendered, add);
    Process(outLeft, outRight, m_subBlock);
    return rendered;
}

// Shapes the interleaved mix, removes its DC part, runs the rack and applies the layer gain. The
// filter memories, drives and gain carry over to the next sub-block, so neighbouring blocks join
// without a step.
void CMidiLayer::ProcessOutput(float* outLeft, float* outRight, bool voicesRendered, bool add)
{
    // The sub-block is already in internal samples (factor x host sub-block).
    const int frames = m_subBlock;
    // The drive moves only with the headroom and clip settings.
    const float exponent = m_settings.headroom + (m_settings.clip ? 0.0f : 1.0f);
    // pow is costly, so it runs only when the exponent's bits change. With headroom 0 the drive is
    // 1 when clip is on and 10 when it is off.
    if (!m_driveKnown || std::memcmp(&exponent, &m_driveExponent, sizeof(exponent)) != 0)
    {
        m_driveKnown = true;
        m_driveExponent = exponent;
        m_drive = std::pow(10.0f, exponent);
        m_inverseDrive = 1.0f / m_drive;
    }
    const float drive = m_drive;
    const float inverse = m_inverseDrive;
    // The signal is multiplied by the inverse before the shaper and by the drive after it. With
    // drive 10, a sample of 2.0 enters the table at 0.2, so a larger drive leaves more room before
    // the curve bends.
    const float preStart = m_previousInverseDrive < 0.0f ? inverse : m_previousInverseDrive;
    const float postStart = m_previousDrive < 0.0f ? drive : m_previousDrive;
    // The ramp ends one step short of the target, and the next sub-block starts exactly on it.
    const float preStep = (inverse - preStart) / static_cast<float>(frames);
    const float postStep = (drive - postStart) / static_cast<float>(frames);
    float b = 1.0f, a = 1.0f;
    if (m_instance)
        m_instance->GetDcBlockerCoefficients(&b, &a);
    const float* shaper = ShaperTables[0];
    float wl = m_dcLeft, wr = m_dcRight;
    int32_t random = m_random.load(std::memory_order_relaxed);
    auto shape = [shaper](float x) {
        return ReadPreDivided<SPreDividedWeights4095>(shaper, ShaperTablePosition(x, kLayerShaperLastPosition));
    };
    if (!voicesRendered)
    {
        // Silence: only the noise floor through the DC blockers (the noise is never -0, so 0 plus
        // the noise is the noise). Both channels take the same input, so while their memories
        // hold the same bits one channel's arithmetic serves both.
        const bool same = std::memcmp(&wl, &wr, sizeof(wl)) == 0;
        for (int i = 0; i < frames; ++i)
        {
            const float noise = static_cast<float>(random % 32767) * 1e-15f;
            random = static_cast<int32_t>(NextRandomState(static_cast<uint32_t>(random)));
            const float nl = noise + a * wl;
            m_saturatedLeft[i] = b * (nl - wl);
            wl = nl;
            if (same)
            {
                m_saturatedRight[i] = m_saturatedLeft[i];
                continue;
            }
            const float nr = noise + a * wr;
            m_saturatedRight[i] = b * (nr - wr);
            wr = nr;
        }
        if (same)
            wr = wl;
    }
    for (int i = 0; voicesRendered && i < frames; ++i)
    {
        const float pre = preStart + preStep * static_cast<float>(i);
        const float post = postStart + postStep * static_cast<float>(i);
        float l = 0.0f, r = 0.0f;
        if (voicesRendered)
        {
            l = post * shape(m_mixBuffer[2 * i] * pre);
            r = post * shape(m_mixBuffer[2 * i + 1] * pre);
        }
        // At most 32766 * 1e-15, about 3.3e-11 and far below hearing. It keeps the decaying filter
        // memories out of the denormal range, where arithmetic can be much slower.
        const float noise = static_cast<float>(random % 32767) * 1e-15f;
        random = static_cast<int32_t>(NextRandomState(static_cast<uint32_t>(random)));
        l += noise;
        r += noise;
        // The difference of two successive memories removes a constant input. With a = 0.5 and a
        // steady input of 1, the memory settles at 2, since 1 + 0.5 * 2 = 2, and the difference is
        // 0.
        const float nl = l + a * wl;
        m_saturatedLeft[i] = b * (nl - wl);
        wl = nl;
        const float nr = r + a * wr;
        m_saturatedRight[i] = b * (nr - wr);
        wr = nr;
    }
    m_dcLeft = wl;
    m_dcRight = wr;
    m_random.store(random, std::memory_order_relaxed);
    // Without a rack the signal is copied, so the gain stage can read the post buffers either way.
    if (m_rack)
        m_rack->Process(m_saturatedLeft, m_saturatedRight, m_postLeft, m_postRight, frames);
    else
        CopyStereo(m_saturatedLeft, m_saturatedRight, m_postLeft, m_postRight, frames);
    // Layers of generation 1 play at half the level of the others: a layerGain of 0.5 gives 0.5
    // for them and 1.0 otherwise.
    const float gain = m_settings.layerGain * (m_settings.generation == 1 ? 1.0f : 2.0f);
    // Ramps from the previous gain to the new one, so a gain change does not click. With add set,
    // the result is mixed into what other layers have already written.
    ApplyGainRampStereo(m_postLeft, m_postRight, m_previousLayerGain, gain, outLeft, outRight, frames, add ? 1 : 0);
    // Stored after silent sub-blocks too, so a drive changed during silence is in full effect when
    // the next note starts.
    m_previousDrive = drive;
    m_previousInverseDrive = inverse;
    m_previousLayerGain = gain;
}
