// Writes the legacy trees of the two earlier generations back into chunk files of named values,
// as the stored presets of those generations hold them, so that tests can round-trip every
// parameter of a whole legacy schema and build fixtures of any version.
//
// Key forms: first-generation presets ("vl1p") and second-generation presets of version 60 and
// below join node keys and parameter ids without separators (o1pt, L1o1tp, s3fq); second-
// generation presets of version 61 and above join them with '.' (L1.o1.tp). Nodes that are
// obsolete at the version are not written, and insert-effect slots (with the effect node they
// select) only in the dotted form.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "presettree/ChunkInstance.h"
#include "presettree/ContainerChunkInstance.h"
#include "presettree/EarlierGenerationImport.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterKinds.h"
#include "presettree/ParameterValueList.h"
#include "presettree/QVChunkDataParser.h"


namespace legacypreset
{
constexpr uint32_t kFirstGenerationProduct = 0x766C3170u;   // "vl1p"
constexpr uint32_t kSecondGenerationProduct = 0x766C7374u;  // "vlst"

struct SForm
{
    int version = 60;
    bool dotted = false;  // second generation from version 61 on
    // The named-value mode of the reader: 0 first generation, 1 second generation.
    int mode = 0;
    // Waveform references are written only when asked: one the wave library does not hold reads
    // back as missing and may reset its wave-type parameter (in the second generation an
    // oscillator's kind), which a whole-schema round trip without a library cannot tell from a
    // fault.
    bool waveformReferences = false;
};

inline SForm FirstGeneration(int version) { return SForm{version, false, 0}; }
inline SForm SecondGeneration(int version) { return SForm{version, version > 60, 1}; }

// One stored parameter: the name of its value and the parameter of the walked tree.
struct SStored
{
    std::string name;
    CParameter* parameter = nullptr;
};

inline bool TakesPart(CChunkInstance* node, int version)
{
    const CParameterChunk* d = node->GetParameterChunk();
    return d && d->GetPersist() && !node->IsLocked() &&
           (node->GetObsoleteFrom() == 0 || node->GetObsoleteFrom() > version);
}

inline std::string Join(const std::string& path, const char* key, const SForm& form)
{
    if (path.empty())
        return key;
    return form.dotted ? path + "." + key : path + key;
}

inline bool Persistent(const CParameter* p) { return p->GetDefinition() && p->GetDefinition()->persist; }

// Every stored parameter of node and its descendants, in the order of the tree; path is the
// node's own stored path (empty for the legacy root).
inline void Collect(CChunkInstance* node, const std::string& path, const SForm& form, std::vector<SStored>& out)
{
    if (!node)
        return;
    if (TakesPart(node, form.version))
        for (int i = 0; i < node->GetParameterCount(); ++i)
        {
            CParameter* p = node->GetParameter(i);
            if (!p || !Persistent(p))
                continue;
            const std::string name = Join(path, p->GetId(), form);
            auto* slot = dynamic_cast<CEffectParameter*>(p);
            if (slot && !(form.mode == 1 && form.dotted))
                continue;  // slots of older presets are rebuilt by the upgrade, never read
            out.push_back({name, p});
            if (slot)
                Collect(slot->GetPendingEffectChunkInstance(), name, form, out);
        }
    const CParameterChunk* d = node->GetParameterChunk();
    auto* container = dynamic_cast<CContainerChunkInstance*>(node);
    if (!container || !d || !d->GetPersist() || node->IsLocked())
        return;
    for (int i = 0; i < container->GetChildCount(); ++i)
    {
        CChunkInstance* child = container->GetChildAt(i);
        if (!container->OwnsChild(child))
            continue;
        Collect(child, child->IsInKeyPaths() ? Join(path, child->GetKey(), form) : path, form, out);
    }
}

inline std::vector<SStored> Collect(CChunkInstance* legacyRoot, const SForm& form)
{
    std::vector<SStored> out;
    Collect(legacyRoot, std::string(), form, out);
    return out;
}

inline std::string PendingText(CParameter* p)
{
    if (auto* s = dynamic_cast<CStringParameter*>(p))
        return s->GetText();
    return std::string();
}

// The named value of one parameter in the form the reader of that generation takes it.
inline void WriteValue(QVChunkDataParser& out, const SStored& s, const SForm& form)
{
    CParameter* p = s.parameter;
    const char* name = s.name.c_str();
    const int32_t v = p->GetPendingValue();
    const int type = p->GetType();
    if (dynamic_cast<CStringParameter*>(p))
        out.SetString(name, PendingText(p).c_str());
    else if (dynamic_cast<CEffectParameter*>(p))
        out.SetShort(name, int16_t(v));
    else if (type == PT_WAVEFORM)
        out.SetInt64(name, int64_t(v));
    else if (type == PT_INTEGER || type == PT_FLOAT)
    {
        if (form.version >= 61)
            out.SetInt(name, v);
        else
            out.SetShort(name, int16_t(uint16_t(v)));
    }
    else if (p->IsListType() && p->GetDefinition()->valueList && p->GetDefinition()->valueList->IsDynamic())
    {
        const SValueListItem* item = p->GetDefinition()->valueList->GetItem(v >> 7);
        out.SetString(name, item ? item->storedName : "");
    }
    else
        out.SetShort(name, int16_t(v));
}

// One legacy modulation record as a stored preset names it.
struct SStoredRouting
{
    std::string target;  // legacy key path in the form of the version (L1o1tp or L1.o1.tp)
    std::string source = "none", via = "none";  // names (dotted form)
    int sourceCode = 0;  // packed source and via (numbered form)
    int t = 0, a = 8192, c = 8192;
};

// The modulation list: from version 61 on "MMitems" and "MM.<n>.<field>", before it "NMod",
// "MO<hh>" (code, "t", amount, fourth field, least significant first) and "MP<hh>".
inline void WriteRoutings(QVChunkDataParser& out, const std::vector<SStoredRouting>& routings, int version,
                          int storedCount = -1)
{
    const int count = storedCount >= 0 ? storedCount : int(routings.size());
    if (version > 60)
    {
        out.SetShort("MMitems", int16_t(count));
        for (size_t i = 0; i < routings.size(); ++i)
        {
            const SStoredRouting& r = routings[i];
            const std::string k = "MM." + std::to_string(i + 1) + ".";
            out.SetString((k + "p").c_str(), r.target.c_str());
            out.SetString((k + "s").c_str(), r.source.c_str());
            out.SetString((k + "v").c_str(), r.via.c_str());
            out.SetShort((k + "t").c_str(), int16_t(r.t));
            out.SetShort((k + "a").c_str(), int16_t(r.a));
            out.SetShort((k + "c").c_str(), int16_t(r.c));
        }
        return;
    }
    out.SetShort("NMod", int16_t(count));
    for (size_t i = 0; i < routings.size() && i < 256; ++i)
    {
        const SStoredRouting& r = routings[i];
        char key[8];
        std::snprintf(key, sizeof(key), "MO%02X", unsigned(i));
        const uint64_t packed = uint64_t(uint16_t(r.sourceCode)) | uint64_t(uint16_t(r.t)) << 16 |
                                uint64_t(uint16_t(r.a)) << 32 | uint64_t(uint16_t(r.c)) << 48;
        out.SetInt64(key, int64_t(packed));
        std::snprintf(key, sizeof(key), "MP%02X", unsigned(i));
        out.SetString(key, r.target.c_str());
    }
}

// Every stored parameter of the legacy tree (waveform references only when the form asks).
inline void WriteTree(QVChunkDataParser& out, CChunkInstance* legacyRoot, const SForm& form)
{
    for (const SStored& s : Collect(legacyRoot, form))
        if (form.waveformReferences || s.parameter->GetType() != PT_WAVEFORM)
            WriteValue(out, s, form);
}

// The chunk file of a parser's values.
inline std::vector<uint8_t> ToFile(QVChunkDataParser& out, uint32_t productCode, uint32_t typeCode)
{
    std::vector<uint8_t> bytes(size_t(out.GetChunkSize()) + 64);
    SChunkFileHeader header;
    header.productCode = productCode;
    header.typeCode = typeCode;
    header.WriteTo(bytes.data());
    if (out.Serialize(bytes.data(), bytes.size(), true) != 0)
        return {};
    bytes.resize(size_t(out.GetLastBodySize()) + kChunkHeaderSize);
    return bytes;
}

// Seeded values for every stored parameter of a legacy tree, each one its kind reads back as it
// is: list steps inside their lists, continuous values inside full scale, short texts. Effect
// slots (dotted form) get a seeded effect type whose node is filled too. Waveform references are
// left alone: they resolve against the wave library, not against the stored number. The tree is
// first reset to its defaults.
inline void Fill(CChunkInstance* legacyRoot, const SForm& form, std::mt19937& random)
{
    legacyRoot->ResetToDefaults(false);
    // Slots first: their effect nodes join the walk only once they exist.
    for (const SStored& s : Collect(legacyRoot, form))
        if (auto* slot = dynamic_cast<CEffectParameter*>(s.parameter))
            slot->SetLegacyPendingType(int(random() % 13));
    for (const SStored& s : Collect(legacyRoot, form))
    {
        CParameter* p = s.parameter;
        const int type = p->GetType();
        if (dynamic_cast<CEffectParameter*>(p) || type == PT_WAVEFORM)
            continue;
        if (dynamic_cast<CStringParameter*>(p))
        {
            const int limit = p->GetDefinition()->maxLength > 0 ? std::min(p->GetDefinition()->maxLength, 12) : 12;
            std::string text;
            const int n = int(random() % unsigned(limit + 1));
            for (int i = 0; i < n; ++i)
                text += char('a' + random() % 26);
            p->SetPendingText(text.c_str(), form.version);
            p->SetValueFromText(text.c_str(), false);
            continue;
        }
        const CParameterValueList* list = p->GetDefinition()->valueList;
        int32_t v;
        if (type == PT_INTEGER || type == PT_FLOAT)
            v = int32_t(random() % 30000);
        else if (list && list->GetItemCount() > 0 && (type == PT_DISCRETE || p->IsListType()))
            v = int32_t(random() % unsigned(list->GetItemCount())) * 128;
        else
            v = int32_t(random() % (kParameterFullScale + 1));
        p->SetPendingValue(v);
    }
}
}  // namespace legacypreset

namespace legacypreset
{
// A first-generation routing: source and via numbers, mode, depth, curve and the legacy id of
// its target.
struct SFirstGenerationRouting
{
    int source = 0, via = 0, mode = 0, depth = 8192, curve = 0;
    std::string target;
};

// "NMod", then per routing "MO<hh>" (source value, mode, depth, curve, most significant first)
// and "MP<hh>".
inline void WriteFirstGenerationRoutings(QVChunkDataParser& out, const std::vector<SFirstGenerationRouting>& routings,
                                         int storedCount = -1)
{
    out.SetShort("NMod", int16_t(storedCount >= 0 ? storedCount : int(routings.size())));
    for (size_t i = 0; i < routings.size() && i < 256; ++i)
    {
        const SFirstGenerationRouting& r = routings[i];
        char key[8];
        std::snprintf(key, sizeof(key), "MO%02X", unsigned(i));
        const uint64_t packed = uint64_t(uint16_t((r.source << 7) | r.via)) << 48 | uint64_t(uint16_t(r.mode)) << 32 |
                                uint64_t(uint16_t(r.depth)) << 16 | uint64_t(uint16_t(r.curve));
        out.SetInt64(key, int64_t(packed));
        std::snprintf(key, sizeof(key), "MP%02X", unsigned(i));
        out.SetString(key, r.target.c_str());
    }
}
}  // namespace legacypreset
