/*
 * Keeps the registered creator of the first-generation importer and turns a preset read by that
 * importer into current layers, modules and routings. CMasterChunkInstance::ImportFirstGeneration
 * leads: it reads the preset into the holder tree m_importer1, prepares either one target layer or
 * a fresh single-layer preset, and copies the holder into that layer.
 * CLayerChunkInstance::ImportFirstGenerationLayer translates a legacy layer by short keys,
 * creating modules, copying their values and wiring them. Parameter renames recorded on the holder
 * are what the stored routings are translated with, so the routings come last. Values are written
 * as pending ones, and SetReapplyQueue is given the nodes concerned.
 */
#include "presettree/FirstGenerationImport.h"

#include <atomic>

#include "foundation/RegistrationHooks.h"

namespace
{
// Null until a creator is registered. Being atomic, it can be set and read from different threads.
std::atomic<FirstGenerationImporterCreator> g_creator{nullptr};
}

void SetFirstGenerationImporterCreator(FirstGenerationImporterCreator creator)
{
    // The pointer is stored before the hook is noted. Passing null withdraws the creator and is
    // reported as not registered.
    g_creator = creator;
    NoteRegistrationHook(kHookFirstGenerationImporter, creator != nullptr);
}

FirstGenerationImporterCreator GetFirstGenerationImporterCreator()
{
    return g_creator.load();
}

// ---- Taking a first-generation preset over ---------------------------------------------------------

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <utility>
#include <vector>
#include <cstring>

#include "dsp/ParameterScale.h"
#include "foundation/Text.h"
#include "presettree/EarlierGenerationImport.h"
#include "presettree/HostParameters.h"
#include "presettree/LegacyImportSteps.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ModulationMatrix.h"
#include "presettree/ModulationSource.h"
#include "presettree/ParameterKinds.h"
#include "presettree/QVChunkDataParser.h"
#include "presettree/SynthModuleCollection.h"

namespace
{
using legacyimport::ChildOf;
using legacyimport::Join;
using legacyimport::SetInput;
using legacyimport::SetNodeName;
using legacyimport::SetPendingText;
using legacyimport::SetPendingValue;
using legacyimport::Step;

// The first generation's modulation source names, by stored number.
const char* const kSourceNames[] = {"none", "aftr", "pbnd", "cc01", "cc02", "cc04", "cc07", "cc10", "cc11",
                                    "cc74", "cnst", "velo", "paft", "vl1",  "vl2",  "ae1",  "ae2",  "ae3",
                                    "ae4",  "altn", "brnd", "urnd", "ks1",  "ks2",  "vl3"};

// The position in the table is the stored number, so entries must not be moved: 11 gives "velo",
// 15 gives "ae1". Numbers outside the table give "none".
const char* SourceName(int number)
{
    return number >= 0 && number < int(std::size(kSourceNames)) ? kSourceNames[number] : "none";
}

// Stored routings name their entries with two hexadecimal digits.
constexpr int kMaxRoutings = 256;
}  // namespace

// Translates one legacy layer into this one. The order matters: the legacy switches are read, the
// module keys chosen, the modules created, their values copied, and only then are inputs and layer
// parameters set, since a later copy could overwrite them. The legacy node must not be null; a
// module or source that is not found is skipped.
bool CLayerChunkInstance::ImportFirstGenerationLayer(CChunkInstance* legacy)
{
    // Null when the legacy node keeps no rename record. Values are then still copied, but no
    // rename is noted.
    auto* importer = dynamic_cast<IParameterRenameRecord*>(legacy);
    auto* master = dynamic_cast<CMasterChunkInstance*>(GetRoot(0));
    const int importMode = master ? master->GetImportMode() : 0;
    CChunkInstance* oldOsc[2] = {ChildOf(legacy, "o1"), ChildOf(legacy, "o2")};
    CChunkInstance* oldFilter[2] = {ChildOf(legacy, "f1"), ChildOf(legacy, "f2")};

    // Modes outside the known ones change nothing; a routing outside them is taken as 0.
    int mode[2] = {Step(oldOsc[0], "sm"), Step(oldOsc[1], "sm")};
    int routing = Step(legacy, "vfst");
    if (routing < 0 || routing > 2)
        routing = 0;
    // With the filters in series, a bypassed filter gets a fixed "gn" value. It is changed in the
    // legacy node, so it must happen before the filters are copied from there.
    if (routing == 2)
        for (CChunkInstance* f : oldFilter)
            if (Step(f, "bp") > 0)
                SetPendingValue(f, "gn", 8192);

    // The zero fill matters: GetModuleKey and GetModulatorKey leave the buffer untouched when
    // there is no current module, so an empty key means "none" everywhere below. The index passed
    // to them starts at 1.
    char oscKey[2][32] = {}, modKey[2][32] = {}, filterKey[2][32] = {};
    for (int i = 0; i < 2; ++i)
    {
        if (auto* kind = dynamic_cast<ILegacyModuleKind*>(oldOsc[i]))
        {
            kind->GetModuleKey(oscKey[i], i + 1);
            kind->GetModulatorKey(modKey[i], i + 1);
        }
        if (auto* kind = dynamic_cast<ILegacyModuleKind*>(oldFilter[i]))
            kind->GetModuleKey(filterKey[i], i + 1);
    }
    // A legacy type without a current module leaves that module out.
    std::string list;
    // Empty keys are left out together with their comma, so the list has no gaps. Each modulator
    // follows its oscillator.
    for (const char* key : {oscKey[0], modKey[0], oscKey[1], modKey[1], filterKey[0], filterKey[1]})
        if (key[0])
            list += (list.empty() ? "" : ",") + std::string(key);
    if (m_modules)
    {
        // The modules must exist before the lookups below can find them. The wiring is cleared
        // because the inputs are set anew further down.
        m_modules->SetItemsFromKeyList(list.c_str(), false);
        m_modules->ClearModuleWiring();
    }
    if (m_sources)
        m_sources->SetItemsFromKeyList("ae1,ae2,ae3,ae4,vl1,vl2,vl3,ks1,ks2", false);

    // An empty key or a missing container gives null, which the copying code tests before using
    // the result.
    auto module = [&](const char* key) { return key[0] && m_modules ? ChildOf(m_modules, key) : nullptr; };
    auto source = [&](const char* key) { return m_sources ? ChildOf(m_sources, key) : nullptr; };

    // The old key-follow sources (ks1 bipolar, ks2 unipolar): the key track along one straight
    // line from the lowest key to the highest, drawn as two halves meeting at the middle.
    constexpr int32_t kHalf = kParameterFullScale / 2;
    // The curve value that selects the straight shape alone, without blending in its neighbour.
    constexpr int32_t kStraightShape = 8132;
    const std::pair<const char*, int32_t> line[8] = {{"1l", kHalf}, {"1i", 0},     {"1f", kHalf},
                                                    {"1s", kStraightShape}, {"2l", kHalf}, {"2i", kHalf},
                                                    {"2f", kParameterFullScale}, {"2s", kStraightShape}};
    for (int k = 0; k < 2; ++k)
        if (CChunkInstance* scaler = source(k == 0 ? "ks1" : "ks2"))
        {
            // The two scalers share the line and differ only here: 128 for ks1, 0 for ks2.
            SetPendingValue(scaler, "bp", k == 0 ? 128 : 0);
            SetPendingValue(scaler, "by", 0);
            if (auto* input = dynamic_cast<CModulationSourceParameter*>(scaler->FindParameter("sr")))
            {
                input->SetSourceId("kytr");
                // The stored source value is one above the fixed number, in steps of 128: a fixed
                // number of 4 would be stored as 640.
                input->SetPendingValue((FindFixedSourceNumber("kytr") + 1) * 128);
            }
            SetPendingValue(scaler, "ns", 128);
            for (const auto& [id, value] : line)
                SetPendingValue(scaler, id, value);
            scaler->ApplyLegacyInterfaceSize();
        }

    for (int i = 0; i < 2; ++i)
    {
        if (CChunkInstance* osc = module(oscKey[i]))
        {
            osc->CopyFrom(oldOsc[i]);
            SetNodeName(osc, i == 0 ? "Osc 1" : "Osc 2");
        }
        if (CChunkInstance* mod = module(modKey[i]))
        {
            // The modulator is copied from the same legacy oscillator as the oscillator itself,
            // because that one node held the values of both.
            mod->CopyFrom(oldOsc[i]);
            SetNodeName(mod, i == 0 ? "Mod 1" : "Mod 2");
        }
        if (CChunkInstance* filter = module(filterKey[i]))
        {
            filter->CopyFrom(oldFilter[i]);
            SetNodeName(filter, i == 0 ? "Filter 1" : "Filter 2");
        }
    }
    static const char* const kEnvelopes[] = {"ae1", "ae2", "ae3", "ae4"};
    static const char* const kOldEnvelopes[] = {"e1", "e2", "e3", "e4"};
    static const char* const kEnvelopeNames[] = {"Amp Env 1", "Amp Env 2", "Mod Env 1", "Mod Env 2"};
    // The three tables run in step: index 2 copies "e3" into "ae3" and names it "Mod Env 1".
    for (int i = 0; i < 4; ++i)
        if (CChunkInstance* env = source(kEnvelopes[i]))
        {
            env->CopyFrom(ChildOf(legacy, kOldEnvelopes[i]));
            SetNodeName(env, kEnvelopeNames[i]);
        }
    static const char* const kLfos[] = {"vl1", "vl2", "vl3"};
    static const char* const kOldLfos[] = {"v1", "v2", "v3"};
    for (int i = 0; i < 3; ++i)
        if (CChunkInstance* lfo = source(kLfos[i]))
            lfo->CopyFrom(ChildOf(legacy, kOldLfos[i]));
    // The first generation kept its effects in the layer itself.
    CopyLegacyArpeggiatorAndRack(ChildOf(legacy, "ar"), legacy, importMode);

    for (int i = 0; i < 2; ++i)
    {
        CChunkInstance* osc = module(oscKey[i]);
        if (!osc)
            continue;
        const char* mod = modKey[i];
        // The old mode decides which input the modulator feeds. Modes 0 to 2 put it on "in2" and
        // empty "in1"; modes 3 and 4 do the reverse. The mode also sets one switch: mode 0 writes
        // two steps to "vt", mode 4 one step to "fo". For instance, mode 4 ends with the modulator
        // on "in1" and "in2" empty.
        switch (mode[i])
        {
        case 0:
        case 1:
        case 2:
            SetPendingValue(osc, "vt", mode[i] == 0 ? 2 << kParameterStepShift : 0);
            SetPendingText(osc, "in1", "");
            SetPendingText(osc, "in2", mod);
            break;
        case 3:
        case 4:
            SetPendingValue(osc, "fo", mode[i] == 3 ? 0 : 1 << kParameterStepShift);
            SetPendingText(osc, "in1", mod);
            SetPendingText(osc, "in2", "");
            break;
        default: break;
        }
    }

    // Each key has at most 31 characters, so two of them, a one-character separator and the
    // terminator fit in 64 bytes.
    char filters[64], oscillators[64];
    Join(filters, filterKey[0], filterKey[1]);
    Join(oscillators, oscKey[0], oscKey[1]);
    CChunkInstance* output = m_modules ? m_modules->GetOutputNode() : nullptr;
    CChunkInstance* f1 = module(filterKey[0]);
    CChunkInstance* f2 = module(filterKey[1]);
    // Routing 1 runs the filters side by side, each fed by both oscillators and both heard.
    // Routing 2 chains them: oscillators into filter 1, filter 1 into filter 2, and only filter 2
    // to the output. Routing 0 gives each oscillator its own filter and sends both filters to the
    // output.
    switch (routing)
    {
    case 1:
        SetInput(output, 0, filters);
        SetInput(f1, 0, oscillators);
        SetInput(f2, 0, oscillators);
        break;
    case 2:
        SetInput(output, 0, filterKey[1]);
        SetInput(f1, 0, oscillators);
        SetInput(f2, 0, filterKey[0]);
        break;
    default:
        SetInput(output, 0, filters);
        SetInput(f1, 0, oscKey[0]);
        SetInput(f2, 0, oscKey[1]);
        break;
    }

    struct SMove
    {
        const char* from;
        const char* to;
    };
    // These three record a rename besides moving the value, so that a stored routing can find the
    // parameter under its current path. The old "mvlm" becomes the layer's "lygn".
    for (const SMove& m : {SMove{"mvlm", "lygn"}, SMove{"amhd", "amhd"}, SMove{"pmtm", "pmtm"}})
    {
        CParameter* from = legacy->FindParameter(m.from);
        CParameter* to = FindParameter(m.to);
        if (!from || !to)
            continue;
        if (importer)
            importer->AddParameterRename(from, to);
        to->SetPendingValue(from->GetPendingValue());
    }
    // Only the values move here. No rename is recorded, even for "vtmd", which continues as
    // "lega".
    for (const SMove& m : {SMove{"plmd", "plmd"}, SMove{"pmtp", "pmtp"}, SMove{"vsmd", "vsmd"}, SMove{"vtmd", "lega"}})
        if (CParameter* from = legacy->FindParameter(m.from))
            SetPendingValue(this, m.to, from->GetPendingValue());
    // The count is doubled in 64 bits and capped, so a large stored value cannot overflow: 1024
    // becomes 2048, and anything above half of INT32_MAX becomes INT32_MAX.
    if (CParameter* voices = legacy->FindParameter("vcpl"))
        SetPendingValue(this, "vcpl", int32_t(std::min<int64_t>(int64_t(voices->GetPendingValue()) * 2, INT32_MAX)));
    // None of these is taken from the legacy layer. They are set outright so that nothing of the
    // layer's earlier state remains.
    SetPendingValue(this, "voct", 8192);
    SetPendingValue(this, "vall", 128);
    SetPendingValue(this, "pmic", 2048);
    for (const char* id : {"vcun", "uncs", "unps", "tntp", "unve", "unvs", "solo", "bp", "appl", "clip", "shrt", "mcat",
                           "scat", "lmtb", "lmt2"})
        SetPendingValue(this, id, 0);
    SetPendingText(this, "mtal", "");
    SetPendingText(this, "gtal", "");
    return true;
}

// With a target, only that layer is replaced and the other layers stay. Without one, the whole
// preset is rebuilt around a single layer. It answers false if the importer, parser or layers are
// missing, the preset cannot be read, or the layer is not found.
bool CMasterChunkInstance::ImportFirstGeneration(QVChunkDataParser* parser, int version, const char* target,
                                                 bool importFlag)
{
    auto* importer = dynamic_cast<IFirstGenerationImporter*>(m_importer1);
    if (!importer || !parser || !m_layers)
        return false;
    // The holder is read first: a preset that cannot be read leaves the tree as it was.
    if (!m_importer1->ReadFromParser(parser, version, 0, nullptr))
        return false;
    char name[64] = {};
    // A failed read may leave something in the buffer, so the name is emptied explicitly. It is
    // used only for a target layer.
    if (!parser->GetString("PNAM", name, sizeof(name)))
        name[0] = 0;

    CLayerChunkInstance* layer = nullptr;
    if (target)
    {
        layer = LayerTarget(target);
        if (!layer)
            return false;
        // The layer's old routings go first; otherwise they would stay beside the imported ones.
        if (m_matrix)
            m_matrix->RemoveModulationsOf(layer, false, true);
        SetReapplyQueue({layer, m_matrix});
    }
    else
    {
        struct SText
        {
            const char* id;
            int size;
        };
        for (const SText& t : {SText{"PAUT", 64}, SText{"PDES", 4096}, SText{"PATT", 4096}, SText{"PCT1", 2048},
                               SText{"PCT2", 2048}})
        {
            std::string text(size_t(t.size), '\0');
            // A text missing from the preset is written as empty, so the previous preset's text
            // does not remain.
            if (!parser->GetString(t.id, text.data(), t.size))
                text[0] = 0;
            if (CParameter* p = FindParameter(t.id))
            {
                p->SetPendingText(text.c_str(), version);
                p->SetValueFromText(text.c_str(), false);
            }
        }
        // Leaves one layer, "L1", which must exist before GetLayerNode(0) can return it.
        m_layers->SetItemsFromKeyList("L1", false);
        layer = GetLayerNode(0);
        for (int k = 0; k < kMacroCount; ++k)
        {
            if (m_macros[k])
                m_macros[k]->SetPendingValue(8192);
            if (m_labels[k])
            {
                m_labels[k]->SetPendingText("", version);
                m_labels[k]->SetValueFromText("", false);
            }
        }
        SetReapplyQueue({this});
        if (m_hostParameters)
            m_hostParameters->ResetToDefaults(true);
        if (!layer)
            return false;
    }

    // The order is fixed: the holder is upgraded first so that the copy reads upgraded values, and
    // the renames of an earlier import are dropped before the copy can record new ones.
    m_importer1->UpgradeFromVersion(version);
    importer->ClearParameterRenames();
    layer->CopyFrom(m_importer1);
    // Written after the copy, so these values win over whatever it brought.
    for (const char* id : {"appl", "fx1", "fx2", "solo", "bp"})
        SetPendingValue(layer, id, 0);
    SetPendingValue(layer, "da", kParameterFullScale);
    if (target)
    {
        SetNodeName(layer, name);
        if (importFlag)
        {
            if (CChunkInstance* seq = layer->GetSequencer())
            {
                SetPendingValue(seq, "md", 3 * 128);
                SetPendingValue(seq, "rn", 25 * 128);
                // The value follows the layer's index in steps of 128: index 0 gives 13 * 128 =
                // 1664, index 2 gives 1920.
                SetPendingValue(seq, "cn", (13 + layer->GetIndex()) * 128);
            }
            SetPendingValue(layer, "plmd", 128);
        }
    }
    else
    {
        SetPendingValue(m_fxBus1, "bp", 128);
        SetPendingValue(m_fxBus2, "bp", 128);
        // The old "mvlm" value now sits in the layer's "lygn", so the master's own is put at full
        // scale.
        SetPendingValue(this, "mvlm", kParameterFullScale);
        SetPendingValue(this, "mgbs", 640);
        SetNodeName(layer, "Layer 1");
    }

    // Routings: the skip rules follow the legacy filter routing.
    CChunkInstance* oldFilter2 = ChildOf(m_importer1, "f2");
    const bool cascade = Step(m_importer1, "vfst") == 2;
    const bool filter2Bypassed = Step(oldFilter2, "bp") != 0;
    int16_t stored = 0;
    if (!parser->GetShort("NMod", &stored))
        stored = 0;
    // A negative count becomes 0, and one above 256 is cut to what two hexadecimal digits can
    // name, "MP00" to "MPFF".
    const int count = std::clamp<int>(stored, 0, kMaxRoutings);
    // The path is copied into a string because it may be replaced below. The source names point
    // into the constant table and need no copy.
    struct SRecord
    {
        std::string path;
        const char* source;
        const char* via;
        int depth, curve, mode;
    };
    std::vector<SRecord> records;
    for (int i = 0; i < count; ++i)
    {
        char key[8], id[32] = {};
        std::snprintf(key, sizeof(key), "MP%02X", unsigned(i));
        // A routing lacking its id or its packed value is skipped by itself; the ones after it are
        // still read.
        if (!parser->GetString(key, id, sizeof(id)))
            continue;
        std::snprintf(key, sizeof(key), "MO%02X", unsigned(i));
        int64_t packed = 0;
        if (!parser->GetInt64(key, &packed))
            continue;
        const char* path = importer->GetRenamedParameterPath(id);
        if (!path || std::strcmp(id, "mvlm") == 0)
            continue;
        // With the filters in series only one "gn" routing survives: "f2gn" when filter 2 is
        // active, "f1gn" when it is bypassed.
        if (cascade && ((std::strcmp(id, "f1gn") == 0 && !filter2Bypassed) ||
                        (std::strcmp(id, "f2gn") == 0 && filter2Bypassed)))
            continue;
        // Four 16-bit fields, from the top: source, mode, depth, curve. The source field holds the
        // source number above its low seven bits and the via number in them. With 128 values to a
        // step, 0x0583 is 11 * 128 + 3, "velo" via "cc01".
        const uint64_t v = uint64_t(packed);
        const int sourceValue = int(uint16_t(v >> 48));
        const int mode = int(uint16_t(v >> 32));
        const int depth = int(uint16_t(v >> 16));
        const int curve = int(uint16_t(v));
        SRecord r{path, SourceName(sourceValue >> kParameterStepShift), SourceName(sourceValue & 127), depth, curve, mode};
        records.push_back(r);
        const bool coarse = std::strcmp(id + 2, "ct") == 0, fine = std::strcmp(id + 2, "ft") == 0;
        // A routing to "o1ct" is stored twice, once for the oscillator and once for "ct" of module
        // "m1". The first record is already in the list when r.path is overwritten.
        if ((id[0] == 'o') && (id[1] == '1' || id[1] == '2') && (coarse || fine))
        {
            // The modulator that took the old oscillator's pitch over gets the same routing.
            const char modKey[3] = {'m', id[1], 0};
            CChunkInstance* mod = layer->GetModules() ? ChildOf(layer->GetModules(), modKey) : nullptr;
            if (CParameter* p = mod ? mod->FindParameter(coarse ? "ct" : "ft") : nullptr)
            {
                char second[40] = {};
                p->GetKeyPath(second, nullptr, 32, '.');
                r.path = second;
                records.push_back(r);
            }
        }
    }
    if (m_matrix)
    {
        // The records are collected first because the doubled pitch routings make the final number
        // unknown until the loop ends.
        m_matrix->ReserveRoutings(int(records.size()));
        for (const SRecord& r : records)
            m_matrix->AddRouting(r.path.c_str(), r.source, r.via, r.depth, r.curve, r.mode);
    }
    // The preset object keeps the previous sound when the read reports failure, so a finished
    // import answers true.
    return true;
}
