/*
 * Turns text descriptions of sounds into preset files, a bank that lists them and a MIDI program
 * list. ReadDescriptions parses the description files into records whose steps are still plain
 * text. For each record BuildFactoryPresets makes a fresh synth instance, CApplier runs the steps
 * on its preset tree in file order and adds the metadata, and SavePresetBytes turns the result
 * into the bytes to store. The description order carries through to the bank and the program
 * numbers. Errors travel back as a false or empty result, in most cases with a message naming the
 * description file and line.
 */
#include "tools/content/presets/PresetBuilder.h"

#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <unistd.h>
#include <fstream>
#include <iostream>
#include <sstream>

#include "content/PresetManager.h"
#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "foundation/Files.h"
#include "foundation/Folders.h"
#include "foundation/Stream.h"
#include "waves/WaveTableManager.h"
#include "modules/modulators/DrumPattern.h"
#include "foundation/Hash.h"
#include "presetfiles/PresetBankWriter.h"
#include "presettree/ChunkTypes.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ModulationMatrix.h"
#include "presettree/ModulationSource.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterKinds.h"
#include "presettree/ParameterMetadata.h"
#include "presettree/ParameterValueList.h"
#include "presettree/QVChunkDataParser.h"
#include "presettree/SynthModuleCollection.h"
#include "samples/ResourceObject.h"
#include "samples/SfzFile.h"
#include "waves/WaveTableManager.h"
#include "waves/WaveformParameter.h"

namespace fs = std::filesystem;

namespace factory
{
namespace
{
// Carriage returns count as blanks too, so a description saved with CR LF line ends parses like
// one with LF alone. A line of blanks gives an empty string.
std::string Trim(const std::string& s)
{
    const size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos)
        return "";
    const size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

// Runs of blanks count as one separator, so no empty words come out; an empty line gives an empty
// vector.
std::vector<std::string> Words(const std::string& s)
{
    std::vector<std::string> out;
    std::istringstream in(s);
    std::string w;
    while (in >> w)
        out.push_back(w);
    return out;
}

// "A, B , C" -> "A%B%C%".
std::string PercentList(const std::string& commaList)
{
    std::string out;
    std::stringstream in(commaList);
    std::string item;
    while (std::getline(in, item, ','))
    {
        // Trimming comes before the test, so "A, ,B" gives "A%B%" with no empty entry between.
        item = Trim(item);
        if (!item.empty())
            out += item + "%";
    }
    return out;
}

// The list is in the "A%B%" form of PercentList. The added leading % lets the first entry match
// like the others, and the % on both sides keeps "Factory" from matching inside "Factory Kit%".
bool ContainsName(const std::string& list, const std::string& name)
{
    return ("%" + list).find("%" + name + "%") != std::string::npos;
}

// The rest of the line after the first n words.
std::string RestAfter(const std::string& line, int n)
{
    // After each pass p stands on the blank behind a word. For "macro 3 64 Filter Cutoff" and n =
    // 3 it ends behind "64", and the trimmed rest is "Filter Cutoff". This keeps names with blanks
    // whole, which Words would split. A line of n words or fewer gives an empty string.
    size_t p = 0;
    for (int i = 0; i < n; ++i)
    {
        p = line.find_first_not_of(" \t", p);
        if (p == std::string::npos)
            return "";
        p = line.find_first_of(" \t", p);
        if (p == std::string::npos)
            return "";
    }
    return Trim(line.substr(p));
}

// A description's number is a parameter's stored value in steps (the units of the metadata's
// defaults: 0-127 for most, an index for lists); waveforms, short values and the engine's own
// lists (which store the index itself) take it as it is.
bool StoresPlainValue(CParameter* p)
{
    // RawOf, StepsOf and the value lists in Set must agree on this split; a kind of parameter
    // added here changes how numbers are both written and dumped.
    return dynamic_cast<CWaveformParameter*>(p) || p->GetType() == PT_SHORT || p->GetType() == PT_DYNAMIC_LIST;
}

// Turns a description's number into the stored integer: 64 becomes 8192 and 0.5 becomes 64 for a
// parameter kept in 1/128 steps, while a plain one stores 64 as 64. Nothing is clamped to the
// parameter's range here.
int32_t RawOf(CParameter* p, double v)
{
    if (StoresPlainValue(p))
        return int32_t(std::lround(v));
    return int32_t(std::lround(v * 128.0));
}

// The inverse of RawOf, so a number printed by the dump can go back into a set step: 8192 reads as
// 64 for a parameter in 1/128 steps.
double StepsOf(CParameter* p)
{
    if (StoresPlainValue(p))
        return double(p->GetValue());
    return double(p->GetValue()) / 128.0;
}

// Sets the stored value as the editor does (the parameter tells its node).
void SetRaw(CParameter* p, int32_t raw)
{
    // Effect parameters skip the scale probe below and take the value in steps, raw / 128.
    if (dynamic_cast<CEffectParameter*>(p))
    {
        p->SetValue(float(raw) / 128.0f, true, true);
        return;
    }
    // SetValue takes the parameter's outside units, not the stored integer, so the factor between
    // the two is measured by converting 1024. If that gives 131072 the scale is 128, and raw 8192
    // goes in as 64. A scale of zero or less is replaced by 1, which avoids a division by zero.
    const double scale = double(p->ToInternal(1024.0f)) / 1024.0;
    p->SetValue(float(double(raw) / (scale > 0.0 ? scale : 1.0)), true, true);
}

// Holds the instance's tree lock for one command, as the editor's commands do: the wave
// library's lock first, since making a wavetable oscillator loads its table under it.
struct STreeLock
{
    // The constructor body runs after the members are made, so the tree is locked with the library
    // scope already in place. The destructor body unlocks the tree before the members go, which
    // gives the reverse order on release.
    explicit STreeLock(CMidiSynthPlugin& s) : synth(s) { synth.LockPresetTree(); }
    ~STreeLock() { synth.UnlockPresetTree(); }
    // Must stay a member of this struct, since its lifetime is what brackets the tree lock; moving
    // it into the constructor body would end the scope too early.
    CWaveLibraryScope library;
    CMidiSynthPlugin& synth;
};

// Applies one description to one instance. It keeps references to the synth, the description and
// the caller's error string, so all of them must outlive it. Each step handler returns true, or
// false through Fail with the message set.
class CApplier
{
public:
    CApplier(CMidiSynthPlugin& synth, const SPresetDescription& d, std::string* error)
        : m_synth(synth), m_d(d), m_error(error), m_root(synth.GetRoot())
    {
    }

    // Runs the steps in file order, since later steps name layers and modules that earlier ones
    // made. The first failure ends the run and leaves the steps before it applied, so an instance
    // that failed should not be saved. The metadata is written only after all steps have worked.
    bool Run()
    {
        if (!m_root || !m_synth.GetPreset())
            return Fail(m_d.line, "the instance has no preset tree");
        for (const auto& [line, text] : m_d.steps)
        {
            // Set before the step runs, so that Fail inside any handler reports the line of this
            // step.
            m_line = line;
            if (!Step(text))
                return false;
        }
        return Metadata();
    }

private:
    // Returns false in all cases, so handlers can leave with "return Fail(...)". The error string
    // is optional. The overload without a line uses the current step's; checks that belong to the
    // whole preset pass the line of its "preset" entry instead.
    bool Fail(int line, const std::string& what)
    {
        if (m_error)
            *m_error = m_d.file + ":" + std::to_string(line) + ": " + m_d.name + ": " + what;
        return false;
    }
    bool Fail(const std::string& what) { return Fail(m_line, what); }

    // Layer keys count from 1 and tree nodes from 0: "L1" is node 0. A key without the L, without
    // a number or with a number below 1 gives null, which the callers report as a missing layer.
    CLayerChunkInstance* Layer(const std::string& key)
    {
        if (key.size() < 2 || key[0] != 'L')
            return nullptr;
        const int n = std::atoi(key.c_str() + 1);
        return n >= 1 ? m_root->GetLayerNode(n - 1) : nullptr;
    }

    CParameter* Param(const std::string& path) { return m_root->FindParameter(path.c_str()); }

    // The key "out" stands for the layer's output node, which is fetched separately from the keyed
    // modules. Null means that the collection or the module does not exist.
    CChunkInstance* ModuleNode(CLayerChunkInstance* layer, const std::string& key)
    {
        CSynthModuleCollectionChunkInstance* modules = layer->GetModules();
        if (!modules)
            return nullptr;
        if (key == "out")
            return modules->GetOutputNode();
        CSynthModule* m = modules->FindModule(key.c_str());
        return m ? m->GetNode() : nullptr;
    }

    // Dispatches on the first word. The text must hold at least one word, which ReadDescriptions
    // ensures by skipping blank lines. Arguments that may contain blanks come last and are taken
    // with RestAfter; the others are single words, so a hit pattern or a note list must be written
    // without blanks.
    bool Step(const std::string& text)
    {
        const std::vector<std::string> w = Words(text);
        const std::string& verb = w[0];
        if (verb == "layer")
            return AddLayer();
        if (verb == "module" || verb == "source")
            return w.size() >= 3 ? AddItem(verb == "module", w[1], RestAfter(text, 2)) : Fail("usage: " + verb + " <layer> <type>");
        if (verb == "remove")
            return w.size() == 3 ? Remove(w[1], w[2]) : Fail("usage: remove <layer> <key>");
        // The port is optional and defaults to 0.
        if (verb == "connect" || verb == "disconnect")
            return w.size() >= 4 ? Connect(verb == "connect", w[1], w[2], w[3], w.size() > 4 ? std::atoi(w[4].c_str()) : 0)
                                 : Fail("usage: " + verb + " <layer> <from> <to> [port]");
        if (verb == "set")
            return w.size() >= 3 ? Set(w[1], RestAfter(text, 2)) : Fail("usage: set <path> <value>");
        if (verb == "wave")
            return w.size() >= 4 ? Wave(w[1], w[2], RestAfter(text, 3)) : Fail("usage: wave <path> <kind> <name>");
        if (verb == "mod")
            return Mod(w);
        if (verb == "steps" || verb == "chordsteps")
            return w.size() >= 3 ? Steps(w[1], w[2], w.size() > 3 ? w[3] : "", verb == "chordsteps")
                                 : Fail("usage: " + verb + " <layer> <hits> [notes]");
        if (verb == "drumpattern")
            return w.size() >= 2 ? DrumPattern(RestAfter(text, 1)) : Fail("usage: drumpattern <file below the data folder>");
        if (verb == "macro")
            return w.size() >= 4 ? Macro(std::atoi(w[1].c_str()), std::atof(w[2].c_str()), RestAfter(text, 3))
                                 : Fail("usage: macro <1-8> <value> <label>");
        return Fail("unknown command: " + verb);
    }

    // Adds a layer at the end of the collection and wires it so that it sounds without further
    // steps. A failure after AddNewItem leaves the layer in the tree, but it also ends the run.
    bool AddLayer()
    {
        STreeLock lock(m_synth);
        auto* collection = m_root->GetLayers();
        if (!collection)
            return Fail("no layer collection");
        CChunkInstance* layer = collection->AddNewItem(CT_LAYER, -1, true, true);
        if (!layer)
            return Fail("the layer collection is full");
        layer->AddDefaultModulations(false);
        // A new layer comes with an oscillator and a filter but no wiring: it plays like the
        // first layer, the oscillator into the filter into the layer's output.
        if (auto* modules = static_cast<CLayerChunkInstance*>(layer)->GetModules())
        {
            CSynthModule* oscillator = modules->FindModule("ob1");
            CSynthModule* filter = modules->FindModule("fs1");
            CChunkInstance* output = modules->GetOutputNode();
            if (oscillator && filter && output)
            {
                // Both connections are tried before the check, so the one message covers either of
                // them.
                const bool a = modules->ConnectModules(oscillator, filter, 0, true, true);
                const bool b = modules->ConnectModules(filter, GetSynthModule(output), 0, true, true);
                if (!a || !b)
                    return Fail("cannot wire the new layer");
            }
            else
                return Fail("the new layer has no oscillator, filter or output");
        }
        // The order used by each handler that adds or removes nodes: the tree changes first, then
        // the modulations are applied again, then the instance's layers are brought in line with
        // the tree. All of it happens under the one lock.
        m_root->ReapplyModulations();
        m_synth.SyncLayersWithTree();
        return true;
    }

    // Modules and sources differ only in the collection that takes the new node and in the wiring
    // afterwards. Only oscillators are wired here; any other new module needs connect steps to
    // join the signal path.
    bool AddItem(bool module, const std::string& layerKey, const std::string& typeName)
    {
        CLayerChunkInstance* layer = Layer(layerKey);
        if (!layer)
            return Fail("no layer " + layerKey);
        // Zero or a negative number means that the type name is unknown, so this is checked before
        // the tree is locked or touched.
        const int type = GetChunkTypeByName(typeName.c_str());
        if (type <= 0)
            return Fail("unknown node type: " + typeName);
        STreeLock lock(m_synth);
        // The casts bring both branches to the common base type, which the conditional expression
        // needs.
        CCollectionChunkInstance* collection =
            module ? static_cast<CCollectionChunkInstance*>(layer->GetModules())
                   : static_cast<CCollectionChunkInstance*>(layer->GetSources());
        if (!collection)
            return Fail("the layer has no collection for " + typeName);
        CChunkInstance* node = collection->AddNewItem(type, -1, true, true);
        if (!node)
            return Fail("cannot add " + typeName);
        // Oscillator types form one range of chunk types plus the granular one, so the test
        // depends on the order of those constants.
        if (module)
        {
            // As the editor does: a new oscillator plays into the first filter, else the output.
            const bool oscillator = (type >= CT_BASIC_OSCILLATOR && type <= CT_VA_OSCILLATOR) || type == CT_GRANULAR_OSCILLATOR;
            auto* modules = layer->GetModules();
            if (oscillator)
            {
                CChunkInstance* destination = nullptr;
                // The loop stops at the first filter in child order. In a layer with two filters
                // the new oscillator goes into the one that comes first in the collection; a
                // different target takes disconnect and connect steps.
                for (int i = 0; i < modules->GetChildCount() && !destination; ++i)
                    if (CSynthModule* m = modules->GetModule(i); m && m->GetModuleType() == CT_FILTER)
                        destination = m->GetNode();
                if (!destination)
                    destination = modules->GetOutputNode();
                if (destination)
                    modules->ConnectModules(GetSynthModule(node), GetSynthModule(destination), 0, true, true);
            }
        }
        m_root->ReapplyModulations();
        m_synth.SyncLayersWithTree();
        return true;
    }

    // Looks among the modules first and among the sources second, so a key found in both would
    // remove the module.
    bool Remove(const std::string& layerKey, const std::string& key)
    {
        CLayerChunkInstance* layer = Layer(layerKey);
        if (!layer)
            return Fail("no layer " + layerKey);
        STreeLock lock(m_synth);
        // The node stays alive until the instance's voices let go of it, as an editor command
        // holds a removed module.
        auto removeHeld = [&](CCollectionChunkInstance* collection, CChunkInstance* node) {
            // RemoveItem may drop the collection's reference, so this one is taken first and given
            // back only after SyncLayersWithTree. Releasing earlier could free the node while the
            // instance's layers still use it.
            node->AddRef();
            collection->RemoveItem(node, true, true);
            m_root->ReapplyModulations();
            m_synth.SyncLayersWithTree();
            node->Release();
        };
        // The output node is found by ModuleNode but must not be removed, hence the extra test on
        // the key.
        if (CChunkInstance* node = ModuleNode(layer, key); node && key != "out")
        {
            removeHeld(layer->GetModules(), node);
            return true;
        }
        if (auto* sources = layer->GetSources())
            for (int i = 0; i < sources->GetChildCount(); ++i)
                if (CChunkInstance* node = sources->GetChildAt(i); node && key == node->GetKey())
                {
                    removeHeld(sources, node);
                    return true;
                }
        return Fail("no module or source " + key + " in " + layerKey);
    }

    // Makes or breaks one connection from an output to an input port. Both ends must be in the
    // same layer, because both keys are looked up in the layer given.
    bool Connect(bool connect, const std::string& layerKey, const std::string& from, const std::string& to, int port)
    {
        CLayerChunkInstance* layer = Layer(layerKey);
        if (!layer)
            return Fail("no layer " + layerKey);
        STreeLock lock(m_synth);
        CChunkInstance* a = ModuleNode(layer, from);
        CChunkInstance* b = ModuleNode(layer, to);
        // Names the end that is missing; if both are, the message names the first.
        if (!a || !b)
            return Fail("no module " + (a ? to : from) + " in " + layerKey);
        auto* modules = layer->GetModules();
        const bool ok = connect ? modules->ConnectModules(GetSynthModule(a), GetSynthModule(b), port, true, true)
                                : modules->DisconnectModules(GetSynthModule(a), GetSynthModule(b), port, true, true);
        m_synth.SyncLayersWithTree();
        return ok ? true : Fail(std::string(connect ? "cannot connect " : "cannot disconnect ") + from + " -> " + to);
    }

    // A value that starts with "=" is text, anything else must be a number in the description's
    // units. So "set <path> 3" stores three steps, while "set <path> =3" looks for the entry or
    // text "3".
    bool Set(const std::string& path, const std::string& value)
    {
        CParameter* p = Param(path);
        if (!p)
            return Fail("no parameter " + path);
        STreeLock lock(m_synth);
        if (!value.empty() && value[0] == '=')
        {
            const std::string text = value.substr(1);
            // String parameters skip the list lookup and take their text as it is, even when they
            // have a list.
            if (CParameterValueList* list = p->GetValueList(); list && !p->IsString())
            {
                const int item = list->FindItemByText(text.c_str(), true, -1);
                if (item < 0)
                    return Fail("no value \"" + text + "\" for " + path);
                // A dynamic list stores the entry's value itself, other lists store it in 1/128
                // steps: an entry with value 3 is stored as 3 in the first case and as 384 in the
                // second.
                SetRaw(p, p->GetType() == PT_DYNAMIC_LIST ? list->GetItem(item)->value : list->GetItem(item)->value << 7);
                // Needed here as well as for numbers, since the parameter just set may be a wave
                // type on which waveforms depend. For other parameters it finds nothing to do.
                FollowWaveType(p);
                return true;
            }
            // For a string parameter the result is not treated as an error; for the others false
            // means that the text could not be read as a value.
            if (!p->SetValueFromText(text.c_str(), true) && !p->IsString())
                return Fail("cannot set " + path + " to \"" + text + "\"");
            return true;
        }
        char* end = nullptr;
        // The end pointer must reach the end of the text, so "64" and "0.5" pass while "64 steps"
        // is refused instead of being read as 64.
        const double x = std::strtod(value.c_str(), &end);
        if (end == value.c_str() || (end && *end))
            return Fail("not a number: " + value);
        SetRaw(p, RawOf(p, x));
        FollowWaveType(p);
        return true;
    }

    // A new wave type re-resolves the waveform parameters bound to it, as the editor's wave
    // chooser does and as a load does: the basic shapes take the library's default shapes.
    void FollowWaveType(CParameter* type)
    {
        // Only waveform parameters of the same node are considered. Writing back the value they
        // already hold is enough, since it is the call to SetValue that resolves the waveform
        // again. Must run under the caller's tree lock.
        CChunkInstance* node = type->GetOwner();
        for (int i = 0; node && i < node->GetParameterCount(); ++i)
            if (auto* w = dynamic_cast<CWaveformParameter*>(node->GetParameter(i)); w && w->GetWaveTypeParameter() == type)
                SetRaw(w, w->GetValue());
    }

    // Selects a wave by name instead of by index, as an index depends on what the library holds.
    // The kind picks both the list to search and the wave type to store: 6 for single, 7 for sfz
    // and 8 for wavetable.
    bool Wave(const std::string& path, const std::string& kind, const std::string& name)
    {
        auto* p = dynamic_cast<CWaveformParameter*>(Param(path));
        if (!p)
            return Fail("no waveform parameter " + path);
        CWaveTableManager* library = GetWaveTableManager();
        if (!library)
            return Fail("no wave library");
        int index = -1;
        int waveType = 0;
        if (kind == "single")
        {
            waveType = 6;
            index = library->FindSingleCycleWaveformIndex(name.c_str(), false);
        }
        else if (kind == "wavetable")
        {
            waveType = 8;
            index = library->FindWavetableIndex(name.c_str(), false);
        }
        else if (kind == "sfz")
        {
            waveType = 7;
            // The loop ends at the first file whose name matches exactly, so of two files with the
            // same name the earlier one is used.
            for (int i = 0; i < library->GetSfzFileCount() && index < 0; ++i)
                if (CSfzFile* f = library->GetSfzFile(i); f && ResourceNameIs(f, name))
                    index = i;
        }
        else
            return Fail("wave kind is single, wavetable or sfz: " + kind);
        if (index < 0)
            return Fail("the wave library has no " + kind + " \"" + name + "\"");
        STreeLock lock(m_synth);
        // Vector and additive sources keep their own wave types; others follow the waveform's.
        if (CParameter* type = p->GetWaveTypeParameter())
            SetRaw(type, waveType << 7);
        // Written after the wave type, so the index is set with the type it belongs to already in
        // place. The other way round, the change of type would come after the index.
        SetRaw(p, index);
        return true;
    }

    static bool ResourceNameIs(CResourceObject* r, const std::string& name);

    // mod <target> <source> <depth -1..1> [via <source>] [mul]
    bool Mod(const std::vector<std::string>& w)
    {
        // Adds one routing to the preset's matrix. The first three arguments have fixed places;
        // "via" and "mul" may follow in either order.
        if (w.size() < 4)
            return Fail("usage: mod <target> <source> <depth> [via <source>] [mul]");
        CParameter* target = Param(w[1]);
        if (!target || !target->IsModulateable())
            return Fail("no modulateable parameter " + w[1]);
        CChunkInstance* owner = target->GetOwner();
        CChunkInstance* layer = owner ? owner->GetLayerChunkInstance() : nullptr;
        // Sources are looked up in the layer that owns the target, so the same source name means
        // each layer's own source. The target path alone decides which layer that is.
        const int source = FindLayerSourceNumber(layer, w[2].c_str());
        if (source < 0)
            return Fail("no modulation source " + w[2]);
        SRoutingValues v;
        // Found numbers count from 0 and are stored one higher in 1/128 steps: source 0 becomes
        // 128 and source 2 becomes 384. The via source below uses the same form.
        v.source = (source + 1) << 7;
        const double depth = std::atof(w[3].c_str());
        if (depth < -1.0 || depth > 1.0)
            return Fail("depth runs from -1 to 1");
        // Centres the depth on 8192: -1 gives 1, 0 gives 8192 and 1 gives 16383. The factor 8191
        // keeps both ends equally far from the centre. The range check above must come first, or
        // the result could leave these bounds.
        v.depth = int32_t(std::lround(8192.0 + depth * 8191.0));
        // The mode without "mul" is 128; the word "mul" sets it to 0.
        v.mode = 128;
        for (size_t i = 4; i < w.size(); ++i)
        {
            if (w[i] == "mul")
                v.mode = 0;
            else if (w[i] == "via" && i + 1 < w.size())
            {
                // The increment consumes the source name, so the loop does not read it as the next
                // routing word. The condition before it makes sure that a word follows "via".
                const int via = FindLayerSourceNumber(layer, w[++i].c_str());
                if (via < 0)
                    return Fail("no modulation source " + w[i]);
                v.via = (via + 1) << 7;
            }
            else
                return Fail("unknown routing word " + w[i]);
        }
        if (m_synth.GetPreset()->AddModulation(target, v, true) < 0)
            return Fail("the matrix takes no routing to " + w[1]);
        return true;
    }

    // The first pattern of the layer's step sequencer, one character per step: '.' rests, 'o' soft,
    // 'x' normal, 'X' accent. steps: one note per step from the comma list (25 the root, a
    // semitone per unit; the root alone without a list). chordsteps: every step sounds all the
    // list's notes (at most four rows).
    bool Steps(const std::string& layerKey, const std::string& hits, const std::string& notes, bool chord)
    {
        // Checks the layer, the sequencer and both argument lists before it locks the tree, so a
        // faulty pattern line changes nothing. With hits "X.o" and notes "25,25,37", step 0 sounds
        // the root at velocity 127, step 1 rests and step 2 plays 12 semitones above the root at
        // velocity 60.
        CLayerChunkInstance* layer = Layer(layerKey);
        if (!layer || !layer->GetSequencer())
            return Fail("no sequencer in " + layerKey);
        auto* patterns = dynamic_cast<CCollectionChunkInstance*>(GetSequencerPatterns(layer->GetSequencer()));
        if (!patterns)
            return Fail("the sequencer of " + layerKey + " has no patterns");
        // The limit of 32 matches the number of characters in kDigits, which is indexed by the
        // step below.
        if (hits.empty() || hits.size() > 32)
            return Fail("a pattern has 1 to 32 steps");
        std::vector<int> values;
        std::stringstream in(notes);
        std::string item;
        while (std::getline(in, item, ','))
            values.push_back(std::atoi(item.c_str()));
        // Rests need a note in the list too, because notes are matched to steps by position. This
        // check is also what keeps values[i] in range in the loop.
        if (!chord && !values.empty() && values.size() != hits.size())
            return Fail("one note per step");
        if (chord && (values.empty() || values.size() > 4))
            return Fail("a chord step has one to four notes");
        STreeLock lock(m_synth);
        // An existing first pattern is overwritten in place; one is added only when the sequencer
        // has none.
        if (patterns->GetChildCount() == 0 && !patterns->AddNewItem(CT_SEQ_PATTERN, -1, true, true))
            return Fail("cannot add a pattern to " + layerKey);
        CChunkInstance* pattern = patterns->GetChildAt(0);
        // Returns false when the pattern has no such parameter, and leaves it to the caller
        // whether that is an error. RawOf picks the stored form for each parameter's type.
        auto set = [&](const std::string& id, double v) {
            if (CParameter* p = pattern->FindParameter(id.c_str()))
            {
                SetRaw(p, RawOf(p, v));
                return true;
            }
            return false;
        };
        // Step parameters start with one character for the step: 9 is step 9, A is step 10 and V
        // is step 31. With the suffix this gives "At" and "Av" for the gate and velocity of step
        // 10.
        static const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
        static const char kRows[4] = {'n', 'm', 'p', 'q'};
        // The count is stored less one, so 16 hits store 15.
        if (!set("ns", double(hits.size() - 1)))
            return Fail("the pattern has no step count");
        for (size_t i = 0; i < hits.size(); ++i)
        {
            const std::string d(1, kDigits[i]);
            const char c = hits[i];
            // The velocity is written for rests as well, where it is 100; the gate alone makes a
            // step silent. A character other than the four listed plays like 'x'.
            const double velocity = c == 'X' ? 127 : c == 'x' ? 100 : c == 'o' ? 60 : 100;
            if (!set(d + "t", c == '.' ? 0 : 127) || !set(d + "v", velocity))
                return Fail("the pattern has no step " + d);
            // All four rows are written on each step, with 0 for those not in use, so notes that
            // the pattern held before do not remain. A missing row parameter is passed over
            // without an error.
            for (int r = 0; r < 4; ++r)
            {
                int note = 0;
                if (chord)
                    note = r < int(values.size()) ? values[size_t(r)] : 0;
                else if (r == 0)
                    note = values.empty() ? 25 : values[i];
                set(d + kRows[r], note);
            }
        }
        return true;
    }

    // A drum pattern file of the installed data into pattern 1 of the drum-part layers named
    // after its parts, as the master sequencer's pattern load does.
    bool DrumPattern(const std::string& relative)
    {
        // The path is relative to the installed data folder, not to the description folder.
        const std::string path = GetInstallDataFolder() + "/" + relative;
        CDrumPattern pattern;
        {
            // The inner block closes the file before the pattern is applied to the layers.
            CMyFileStream file(path.c_str(), kFileModeRead);
            if (!file.IsOpen() || !pattern.Read(&file))
                return Fail("cannot read the drum pattern " + path);
        }
        // The pattern index counts from 0, so this is the pattern called 1 above.
        pattern.ApplyToLayers(m_root, 0, true);
        return true;
    }

    // Sets a macro's value and its label together. Macros count from 1 in the description and in
    // the parameter's key but from 0 for the label: macro 3 writes "EAS3" and label 2.
    bool Macro(int k, double value, const std::string& label)
    {
        if (k < 1 || k > 8)
            return Fail("macros run from 1 to 8");
        CParameter* p = Param("EAS" + std::to_string(k));
        if (!p)
            return Fail("no macro " + std::to_string(k));
        STreeLock lock(m_synth);
        SetRaw(p, RawOf(p, value));
        m_synth.GetPreset()->SetMacroLabel(k - 1, label.c_str());
        return true;
    }

    // Reports a missing text parameter with the preset's own line, because no step is running when
    // the metadata is written.
    bool SetText(const char* id, const std::string& text)
    {
        CStringParameter* p = m_root->GetTextParameter(id);
        if (!p)
            return Fail(m_d.line, std::string("no text ") + id);
        p->SetValueFromText(text.c_str(), true);
        return true;
    }

    // The lists go in with the trailing % that ReadDescriptions gave them. The chain stops at the
    // first text that the tree does not have. Bank and company are the same for all presets, so a
    // description cannot set them here.
    bool Metadata()
    {
        STreeLock lock(m_synth);
        m_synth.SetPresetName(m_d.name.c_str());
        return SetText("PNAM", m_d.name) && SetText("PAUT", m_d.author) && SetText("PDES", m_d.description) &&
               SetText("PCT1", m_d.categories) && SetText("PCT2", m_d.styles) && SetText("PATT", m_d.attributes) &&
               SetText("PBNK", kFactoryBankName) && SetText("PCMP", "Corvane Audio");
    }

    CMidiSynthPlugin& m_synth;
    const SPresetDescription& m_d;
    std::string* m_error;
    // Taken once in the constructor and checked for null in Run before any step uses it.
    CMasterChunkInstance* m_root;
    // Line of the step being run, for messages; 0 until the first one starts.
    int m_line = 0;
};

// A null resource or a resource without a name matches nothing.
bool CApplier::ResourceNameIs(CResourceObject* r, const std::string& name)
{
    const char* n = r ? r->GetName() : nullptr;
    return n && name == n;
}

// Replaces what the vector held. A file that cannot be opened leaves the vector unchanged and
// gives false; an empty file gives an empty vector and true.
bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// Creates the folders on the way and replaces an existing file. A failed open leaves the stream in
// its failed state, so the test at the end covers that case as well.
bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

// Every built file carries the same time, so the bank's directory (which stores it) does not
// change from one build to the next.
constexpr time_t kFixedFileTime = 1767225600;  // 2026-01-01

// Has to come after the last write to the file, since writing would set the time anew.
void FixFileTime(const std::string& path)
{
    struct utimbuf t;
    t.actime = kFixedFileTime;
    t.modtime = kFixedFileTime;
    utime(path.c_str(), &t);
}

// Goes through the text one character at a time, so the & of an inserted entity is not escaped
// again. An apostrophe can stay, as the attributes written below are in double quotes.
std::string XmlEscaped(const std::string& s)
{
    std::string out;
    for (char c : s)
        switch (c)
        {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    return out;
}
}  // namespace

// Appends one record per "preset" line to the list and checks them all at the end. Lines before
// the first preset of a file may only name a folder, which then serves as the default for that
// file's presets. Steps are stored as text with their line number and are not checked until they
// are applied.
bool ReadDescriptions(const std::string& folder, std::vector<SPresetDescription>& out, std::string* error)
{
    std::vector<fs::path> files;
    std::error_code ec;
    // Only .txt files directly in the folder count; subfolders are not searched.
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.is_regular_file() && entry.path().extension() == ".txt")
            files.push_back(entry.path());
    if (ec || files.empty())
    {
        if (error)
            *error = "no descriptions in " + folder;
        return false;
    }
    // A directory is listed in no fixed order. Sorting makes the order of the presets, and with it
    // the bank and the MIDI program numbers, the same on each build.
    std::sort(files.begin(), files.end());
    for (const fs::path& path : files)
    {
        std::ifstream in(path);
        std::string line;
        int number = 0;
        // Declared inside the loop along with the current preset, so neither carries over from one
        // file into the next.
        std::string familyFolder;
        SPresetDescription* current = nullptr;
        auto fail = [&](const std::string& what) {
            if (error)
                *error = path.filename().string() + ":" + std::to_string(number) + ": " + what;
            return false;
        };
        while (std::getline(in, line))
        {
            ++number;
            const std::string t = Trim(line);
            if (t.empty() || t[0] == '#')
                continue;
            const std::vector<std::string> w = Words(t);
            const std::string rest = RestAfter(t, 1);
            // Before the first preset this sets the file's default; after it, a "folder" line
            // falls through to the branch below and changes only the current preset.
            if (w[0] == "folder" && !current)
            {
                familyFolder = rest;
                continue;
            }
            if (w[0] == "preset")
            {
                if (rest.empty())
                    return fail("a preset needs a name");
                // The list holds the presets of all files read so far, so a name must be unique
                // across the whole folder. The saved file, the preset id and the MIDI program
                // entry are all derived from it.
                for (const SPresetDescription& d : out)
                    if (d.name == rest)
                        return fail("the name \"" + rest + "\" is taken by " + d.file);
                out.emplace_back();
                // Growing the vector can move its elements, so the pointer is taken again after
                // each addition; the old one must not be used past that point.
                current = &out.back();
                current->file = path.filename().string();
                current->line = number;
                current->name = rest;
                current->folder = familyFolder;
                continue;
            }
            if (!current)
                return fail("\"" + w[0] + "\" before the first preset");
            // Repeated category lines add up, and each line is one category, commas included.
            // Styles and attributes are comma lists, and a later line replaces an earlier one.
            // Description lines are joined with a blank. A first word not known here makes the
            // line a step, so a misspelt key shows up as an unknown command when the preset is
            // applied.
            if (w[0] == "category")
                current->categories += rest + "%";
            else if (w[0] == "styles")
                current->styles = PercentList(rest);
            else if (w[0] == "attributes")
                current->attributes = PercentList(rest);
            else if (w[0] == "description")
                current->description += (current->description.empty() ? "" : " ") + rest;
            else if (w[0] == "partial")
                current->strongestPartial = std::atoi(rest.c_str());
            else if (w[0] == "author")
                current->author = rest;
            else if (w[0] == "folder")
                current->folder = rest;
            else
                current->steps.emplace_back(number, t);
        }
    }
    for (SPresetDescription& d : out)
    {
        // Runs before "Factory" is added, so that entry cannot stand in for attributes the
        // description lacks. Styles and author may stay empty.
        if (d.folder.empty() || d.categories.empty() || d.description.empty() || d.attributes.empty())
        {
            if (error)
                *error = d.file + ":" + std::to_string(d.line) + ": " + d.name +
                         ": folder, category, attributes and description are needed";
            return false;
        }
        if (!ContainsName(d.attributes, "Factory"))
            d.attributes += "Factory%";
    }
    return true;
}

// Expects an instance that still holds its initial preset, since the steps build on what is there.
// After a failure the instance keeps the steps that worked.
bool ApplyDescription(CMidiSynthPlugin& synth, const SPresetDescription& d, std::string* error)
{
    CApplier applier(synth, d, error);
    return applier.Run();
}

// Returns an empty vector on any failure, which callers must test for; no message is set.
std::vector<uint8_t> SavePresetBytes(CMidiSynthPlugin& synth, const SPresetDescription& d)
{
    // Written by the instance as a user's save would be, given the description's id, then loaded
    // into an instance of its own and saved once more: the file is what any load and save of it
    // writes (the preset's hash then covers the id). The scratch file carries the preset's name,
    // which a load gives the preset.
    const fs::path scratch =
        fs::temp_directory_path() / ("velmora-preset-" + std::to_string(getpid())) / (d.name + ".vlpr");
    fs::create_directories(scratch.parent_path());
    std::vector<uint8_t> bytes;
    // Each exit goes through this, so the scratch folder is removed on failure too. Its name holds
    // the process id, which keeps two builds running at once apart.
    auto done = [&](std::vector<uint8_t> result) {
        std::error_code ec;
        fs::remove_all(scratch.parent_path(), ec);
        return result;
    };
    if (!synth.SavePresetFile(scratch.c_str()) || !ReadFileBytes(scratch.string(), bytes))
        return done({});
    QVChunkDataParser parser(kVelmoraProductCodes, kVelmoraTypeCodes, false);
    if (parser.Parse(bytes.data(), bytes.size(), false, true) != 0)
        return done({});
    char id[32];
    // The id depends on the name alone, so it stays the same from build to build, and a renamed
    // preset gets a new one. Seven letters and eight hex digits fit the buffer.
    // BuildFactoryPresets forms the id for the bank in the same way, and the two must match.
    std::snprintf(id, sizeof(id), "CORVANE%08X", unsigned(HashStringNoCase(d.name.c_str())));
    parser.SetString("PRID", id);
    // The header is copied from the first save, and only its size is changed.
    SChunkFileHeader header;
    header.ReadFrom(bytes.data());
    parser.SetProductCode(header.productCode);
    // Sized after the id is set, because the id can change the length of the data. The header's
    // total has to be this new size, not that of the first save.
    std::vector<uint8_t> patched(size_t(parser.GetChunkSize()), 0);
    header.totalSize = uint32_t(patched.size());
    header.WriteTo(patched.data());
    if (parser.Serialize(patched.data(), true) < 0 || !WriteFileBytes(scratch.string(), patched))
        return done({});
    // A separate instance does the second save, so what comes out has passed through a load and
    // holds nothing known only to the instance that was edited.
    CMidiSynthPlugin reader(synth.GetEngine(), 44100, 0);
    reader.SetLoadFadeWaitScale(0.0f);
    if (reader.LoadPresetFile(scratch.c_str(), -1, nullptr, 0, false) != 0 || !reader.SavePresetFile(scratch.c_str()) ||
        !ReadFileBytes(scratch.string(), bytes))
        return done({});
    return done(bytes);
}

// Gives the value in the units that a set step takes, and 0 for a null parameter.
double DescriptionValue(CParameter* p)
{
    return p ? StepsOf(p) : 0.0;
}

// Relative to the presets folder: folder "Bass" and name "Sub" give "Bass/Sub.vlpr". A folder with
// slashes makes nested folders.
std::string RelativePresetPath(const SPresetDescription& d)
{
    return d.folder + "/" + d.name + ".vlpr";
}

// Writes everything below the data folder's Presets folder. The descriptions are read first, so an
// error in their form is found before any earlier build is deleted. An error in a step comes
// later, and leaves the folder with only the presets written up to then.
bool BuildFactoryPresets(const std::string& descriptionFolder, const std::string& dataFolder, std::string* error)
{
    std::vector<SPresetDescription> descriptions;
    if (!ReadDescriptions(descriptionFolder, descriptions, error))
        return false;
    const fs::path presets = fs::path(dataFolder) / "Presets";
    // Earlier builds' files go first: a renamed sound leaves no stale file behind.
    std::error_code ec;
    if (fs::exists(presets))
    {
        // Subfolders go with all they contain, as do loose files such as the bank; only a .keep
        // file at the top level stays.
        for (const auto& entry : fs::directory_iterator(presets))
        {
            if (entry.is_directory())
                fs::remove_all(entry.path(), ec);
            else if (entry.path().filename() != ".keep")
                fs::remove(entry.path(), ec);
        }
    }
    fs::create_directories(presets);

    // The records own the entries and the bank list only points to them. Each entry is allocated
    // on its own, so its address holds while the vector grows. The records must live until the
    // bank is written.
    std::vector<std::unique_ptr<SPresetInfo>> records;
    std::vector<SPresetInfo*> bank;
    for (const SPresetDescription& d : descriptions)
    {
        // A new instance for each sound, so nothing set by one description reaches the next.
        CMidiSynthPlugin synth(CMidiSynthEngine::GetInstance(0), 44100, 0);
        CMidiSynthEngine::GetInstance(0)->Release();
        synth.SetLoadFadeWaitScale(0.0f);
        if (!ApplyDescription(synth, d, error))
            return false;
        const std::vector<uint8_t> bytes = SavePresetBytes(synth, d);
        const fs::path path = presets / RelativePresetPath(d);
        if (bytes.empty() || !WriteFileBytes(path.string(), bytes))
        {
            if (error)
                *error = "cannot write " + path.string();
            return false;
        }
        // Before the bank is written, because the bank takes over the file's time.
        FixFileTime(path.string());
        auto info = std::make_unique<SPresetInfo>();
        // Clears the fields that are not filled in below. This works only while the struct is
        // plain data without members that have constructors.
        std::memset(info.get(), 0, sizeof(SPresetInfo));
        // snprintf cuts a text that is too long for its field and still ends it with a zero.
        std::snprintf(info->path, sizeof(info->path), "%s", path.c_str());
        std::snprintf(info->name, sizeof(info->name), "%s", d.name.c_str());
        // Must be formed exactly as in SavePresetBytes, so that the bank entry and the preset file
        // carry the same id.
        std::snprintf(info->presetId, sizeof(info->presetId), "CORVANE%08X", unsigned(HashStringNoCase(d.name.c_str())));
        std::snprintf(info->categories, sizeof(info->categories), "%s", d.categories.c_str());
        std::snprintf(info->styles, sizeof(info->styles), "%s", d.styles.c_str());
        std::snprintf(info->attributes, sizeof(info->attributes), "%s", d.attributes.c_str());
        std::snprintf(info->author, sizeof(info->author), "%s", d.author.c_str());
        std::snprintf(info->company, sizeof(info->company), "%s", "Corvane Audio");
        std::snprintf(info->bank, sizeof(info->bank), "%s", kFactoryBankName);
        info->chunkVersion = synth.GetPreset()->GetContentVersion();
        info->presetHash = uint64_t(synth.GetPreset()->ComputePresetHash());
        bank.push_back(info.get());
        records.push_back(std::move(info));
        std::cout << "preset " << RelativePresetPath(d) << "\n";
    }

    // The entries go in description order, the same order that numbers the MIDI programs below.
    const fs::path bankPath = presets / kFactoryBankFile;
    if (!WritePresetBank(bank, kFactoryBankName, bankPath.c_str(), 1, "VL3", 6))
    {
        if (error)
            *error = "cannot write " + bankPath.string();
        return false;
    }
    // The bank writer packs the factory waveforms beside a bank for sharing; the installed data
    // holds them already, and the pack carries the time it was made.
    fs::remove(fs::path(bankPath).replace_extension(".vlar"), ec);
    FixFileTime(bankPath.string());
    std::cout << "bank " << kFactoryBankFile << " (" << bank.size() << " presets)\n";

    // Bank 0 of the MIDI programs: program n is the n-th sound. Entries name the bank preset
    // ("name@bank file"), which the preset manager finds by name wherever the data is installed.
    std::ostringstream xml;
    xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VelmoraMidiBanks>\n";
    xml << "    <MidiBank bankName=\"" << kFactoryBankName
        << "\" bankNumber=\"0\" bankFilter=\"\" authorFilter=\"\" attributesFilter=\"\" styleFilter=\"\" "
           "categoryFilter=\"\">\n";
    // MIDI has 128 program numbers, 0 to 127, so later sounds are in the bank but get no program.
    // The index is the place in the sorted descriptions: adding a sound in the middle shifts the
    // numbers of those after it.
    for (size_t i = 0; i < descriptions.size() && i < 128; ++i)
        xml << "        <MidiProgram index=\"" << i << "\" filePath=\"" << XmlEscaped(descriptions[i].name) << "@"
            << kFactoryBankFile << "\"/>\n";
    xml << "    </MidiBank>\n</VelmoraMidiBanks>\n";
    const std::string text = xml.str();
    const fs::path programs = presets / kFactoryMidiProgramsFile;
    if (!WriteFileBytes(programs.string(), std::vector<uint8_t>(text.begin(), text.end())))
    {
        if (error)
            *error = "cannot write " + programs.string();
        return false;
    }
    std::cout << "MIDI programs " << kFactoryMidiProgramsFile << " (bank 0, "
              << std::min<size_t>(descriptions.size(), 128) << " programs)\n";
    return true;
}
}  // namespace factory
