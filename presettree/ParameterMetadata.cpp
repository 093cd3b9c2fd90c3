/*
 * Turns an XML description of synthesizer parameters into lookup tables that give an id its
 * position, default, scale and value list. LoadParameterMetadata parses the document; the
 * CParameterMetadata constructor then reads display types, value lists, chunks and the root
 * description in that order, since later sections refer to earlier ones by name. Embedded and base
 * definitions are copied into the chunk that uses them, so one map answers a parameter lookup. A
 * last pass turns references between parameters into positions. Loaded sets stay in a registry
 * until FreeParameterMetadata, and a separate loader fills a table of resource strings.
 */
#include "presettree/ParameterMetadata.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <tinyxml2.h>

#include "presettree/SynthServices.h"
#include "foundation/Hash.h"
#include "foundation/Lock.h"
#include "foundation/Log.h"
#include "foundation/MessageBox.h"

#include "foundation/Text.h"
#include "presettree/ChunkTypes.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ModulationMatrix.h"
#include "presettree/QVChunkDataParser.h"

const char kApplicationTitle[] = "Velmora 3";
const char kOwnProductCode[] = "VL3";

namespace
{
// Takes the array size from the argument's type and lowers a larger limit to it, so a limit of 32
// on a char[32] becomes 31 and leaves room for the terminator. A smaller limit is kept.
template <size_t N> void Copy(char (&dst)[N], const char* src, int limit = int(N) - 1)
{
    StrCopy(dst, src, limit < int(N) - 1 ? limit : int(N) - 1);
}

// A missing attribute counts as 0. atoi stops at the first character that is not part of the
// number, so "12ab" gives 12 and plain text gives 0.
int IntValue(const char* text)
{
    return text ? std::atoi(text) : 0;
}

// Two parallel vectors: the registered sets and the hashes of their names.
std::vector<CParameterMetadata*>& Registry()
{
    // A function-local static is built on the first call, so the registry is ready however early a
    // set is loaded.
    static std::vector<CParameterMetadata*> sets;
    return sets;
}

// Entry i here belongs to entry i of Registry(). Both vectors must be extended and cleared
// together, or GetParameterMetadata would return the wrong set.
std::vector<uint32_t>& RegistryHashes()
{
    static std::vector<uint32_t> hashes;
    return hashes;
}

// Splits a list attribute at commas into trimmed tokens.
std::vector<std::string> SplitList(const char* text)
{
    std::vector<std::string> out;
    if (!text)
        return out;
    // The tokens point into this local buffer, so they are copied into strings before it goes
    // away. The text is cut at 511 characters and at most 256 tokens are taken.
    char buffer[512];
    StrCopy(buffer, text, 511);
    char* tokens[256];
    const int n = SplitString(buffer, ',', tokens, 256);
    for (int i = 0; i < n; ++i)
        out.emplace_back(tokens[i] ? tokens[i] : "");
    return out;
}

// Lets lists of unequal length be read side by side: an index past the end gives an empty text.
// The returned pointer is good only while the list lives unchanged.
const char* TokenAt(const std::vector<std::string>& list, size_t i)
{
    return i < list.size() ? list[i].c_str() : "";
}

void ShowMetadataMessage(const char* text)
{
    ShowMessageBox(nullptr, kApplicationTitle, text, kMessageBoxOk, kMessageBoxIconInformation);
}
}  // namespace

// ---- Types and conditions --------------------------------------------------------------

int ParseParameterType(const char* text)
{
    // The index of the matching name is returned as the type, so the order here must follow the
    // PT_ values: "continuous" gives 0, "discrete" gives 2. The comparison is case-sensitive, and
    // null or an unknown name gives PT_OTHER.
    static const char* const kTypes[] = {"continuous", "modulateable", "discrete", "integer", "short",
                                         "waveform", "modulationSource", "modulationTarget", "string",
                                         "userInterface", "dynamiclist", "fxinsert", "easy", "moduleport",
                                         "float", "host"};
    if (text)
        for (int i = 0; i < int(sizeof(kTypes) / sizeof(kTypes[0])); ++i)
            if (std::strcmp(kTypes[i], text) == 0)
                return i;
    return PT_OTHER;
}

// Parses "id operator value" separated by single spaces, so "Mode >= 2" gives the id "Mode", op 3
// and value 2. Null clears the condition's id, while an empty text leaves the condition as it was.
// An operator that is not in the table leaves op unchanged.
void ParsePersistCondition(const char* text, SPersistCondition* condition)
{
    if (!condition)
        return;
    if (!text)
    {
        condition->parameterId[0] = 0;
        condition->reserved = 0;
        return;
    }
    if (!*text)
        return;
    // Spaces are counted in the whole text, before the buffer cuts it to 127 characters. The value
    // is read only when there are exactly two.
    int spaces = 0;
    for (const char* c = text; *c; ++c)
        spaces += *c == ' ';
    char buffer[128];
    StrCopy(buffer, text, 127);
    std::vector<std::string> tokens;
    // Each space ends a token, so two spaces in a row produce an empty one. At least one token is
    // stored even without a space, which makes tokens[0] below valid.
    for (char* start = buffer;;)
    {
        char* space = std::strchr(start, ' ');
        if (space)
            *space = 0;
        tokens.emplace_back(start);
        if (!space)
            break;
        start = space + 1;
    }
    StrCopy(condition->parameterId, tokens[0].c_str(), 8);
    if (tokens.size() > 1)
    {
        static const struct { const char* text; int op; } kOps[] = {
            {"==", 1}, {"!=", 0}, {">", 2}, {">=", 3}, {"<", 4}, {"<=", 5}};
        for (const auto& o : kOps)
            if (tokens[1] == o.text)
                condition->op = o.op;
    }
    if (spaces == 2 && tokens.size() > 2)
        condition->value = IntValue(tokens[2].c_str());
}

// ---- Descriptions ------------------------------------------------------------------------

CParameterChunk::CParameterChunk(CParameterMetadata* set) : m_set(set) {}

CParameterChunk::~CParameterChunk() = default;

CMasterChunk::CMasterChunk(CParameterMetadata* set) : CParameterChunk(set)
{
    m_chunkType = CT_MASTER;
    Copy(m_name, "Master");
}

const char* CParameterChunk::GetMetadataName() const
{
    return m_set ? m_set->GetName() : "";
}

// An index out of range gives null, which lets the -1 of a failed FindParameterIndex be passed
// straight in.
const SParameterDefinition* CParameterChunk::GetParameterDefinition(int i) const
{
    return (i >= 0 && i < int(m_definitions.size())) ? m_definitions[size_t(i)].get() : nullptr;
}

const SParameterDefinition* CParameterChunk::FindParameterDefinition(const char* id) const
{
    return GetParameterDefinition(FindParameterIndex(id));
}

// Returns the definition's position, which is also its index in m_definitions, or -1 for a null,
// empty or unknown id. Only hashes are compared, not the id texts.
int CParameterChunk::FindParameterIndex(const char* id) const
{
    if (!id || !*id)
        return -1;
    auto it = m_definitionMap.find(HashString(id));
    return it == m_definitionMap.end() ? -1 : it->second;
}

// Joins the two parts and looks the result up, so "aa" and "Vol" find "aaVol". The prefix is cut
// to 47 characters and the joined id to 95.
int CParameterChunk::FindPrefixedParameterIndex(const char* prefix, const char* id) const
{
    char full[96];
    StrCopy(full, prefix, 47);
    StrAppend(full, id, 95);
    return FindParameterIndex(full);
}

const SChunkItemType* CParameterChunk::GetItemType(int i) const
{
    return (i >= 0 && i < int(m_itemTypes.size())) ? m_itemTypes[size_t(i)].get() : nullptr;
}

// An item type whose chunk name was not found while reading has a null description and is skipped
// here. The first match wins.
const SChunkItemType* CParameterChunk::FindItemType(int chunkType) const
{
    for (const auto& t : m_itemTypes)
        if (t->description && t->description->GetChunkType() == chunkType)
            return t.get();
    return nullptr;
}

const SEmbeddedChunk* CParameterChunk::GetEmbeddedChunk(int i) const
{
    return (i >= 0 && i < int(m_embedded.size())) ? m_embedded[size_t(i)].get() : nullptr;
}

int CParameterChunk::FindEmbeddedChunkIndex(const char* id) const
{
    if (!id || !*id)
        return -1;
    auto it = m_embeddedMap.find(HashString(id));
    return it == m_embeddedMap.end() ? -1 : it->second;
}

// Follows a path made of two-character ids, one embedded description per step: "aabbcc" looks up
// "aa" here, "bb" in the description of "aa" and "cc" in that of "bb". A path of one or two
// characters is looked up directly. Null comes back as soon as a step finds no entry or no
// description.
const SEmbeddedChunk* CParameterChunk::FindEmbeddedChunk(const char* path) const
{
    if (!path)
        return nullptr;
    const size_t n = std::strlen(path);
    if (n <= 2)
        return GetEmbeddedChunk(FindEmbeddedChunkIndex(path));
    char head[3] = {path[0], path[1], 0};
    const SEmbeddedChunk* entry = GetEmbeddedChunk(FindEmbeddedChunkIndex(head));
    if (!entry || !entry->description)
        return nullptr;
    return entry->description->FindEmbeddedChunk(path + 2);
}

// Keeps position equal to the index in m_definitions, which FindParameterIndex relies on. This
// holds only while m_counter equals the vector's size, so definitions added in another way must
// update the counter too. With a repeated id both definitions stay, but the map finds the later
// one.
void CParameterChunk::AppendDefinition(std::unique_ptr<SParameterDefinition> d)
{
    d->position = m_counter++;
    m_definitionMap[d->idHash] = d->position;
    m_definitions.push_back(std::move(d));
}

void CParameterChunk::AppendEmbedded(std::unique_ptr<SEmbeddedChunk> e)
{
    // The size before the push is the index the new entry is about to get, so this line must come
    // first.
    m_embeddedMap[HashString(e->id)] = int(m_embedded.size());
    m_embedded.push_back(std::move(e));
}

// Derives scale and range from the type, and the inverses from those at the end, so a new case has
// to set only the first two. A scale must not be 0, because its inverse is taken without a check.
void CParameterChunk::SetTypeScale(SParameterDefinition& d)
{
    switch (d.type)
    {
    case PT_CONTINUOUS:
    case PT_MODULATEABLE:
    case PT_EASY:
    case PT_HOST:
        d.scale = float(kParameterFullScale);
        d.range = 1.0f;
        break;
    case PT_DISCRETE:
    case PT_MODULATION_SOURCE:
    case PT_FX_INSERT:
        // The range is the highest index, so numberOfValues must be set before the call: a list of
        // 5 items gives range 4 and inverse range 0.25, and a parameter without a list has 128
        // values and range 127.
        d.scale = 128.0f;
        d.range = float(d.numberOfValues - 1);
        break;
    case PT_INTEGER:
    case PT_WAVEFORM:
    case PT_USER_INTERFACE:
    case PT_DYNAMIC_LIST:
        d.scale = 1.0f;
        d.range = 16777216.0f;
        break;
    case PT_SHORT:
    case PT_MODULATION_TARGET:
        d.scale = 1.0f;
        d.range = 32768.0f;
        break;
    case PT_FLOAT:
        d.scale = 4096.0f;
        d.range = 1.0f;
        break;
    default:
        d.scale = 1.0f;
        d.range = 1.0f;
        break;
    }
    d.inverseScale = 1.0f / d.scale;
    // A one-item list has range 0; its normalised value stays 0 instead of dividing by zero.
    d.inverseRange = d.range != 0.0f ? 1.0f / d.range : 0.0f;
}

// Builds one definition from its XML element. The order matters: the type decides how the default
// is read, the value list gives numberOfValues, and SetTypeScale needs both. The definition is
// appended last, when it is complete.
void CParameterChunk::ReadParameter(const tinyxml2::XMLElement* p, const tinyxml2::XMLElement* chunk, bool master)
{
    // Chunk-wide flags come from the ParameterChunk element, the Master's from each Parameter.
    const tinyxml2::XMLElement* flags = master ? p : chunk;
    auto d = std::make_unique<SParameterDefinition>();
    // An explicit type wins, even an unknown one, which becomes PT_OTHER. Without the attribute
    // the type follows from isDiscrete, then from the mere presence of numberOfModulators, and is
    // otherwise continuous.
    if (const char* type = p->Attribute("type"))
        d->type = ParseParameterType(type);
    else if (ParseBool(flags->Attribute("isDiscrete"), false))
        d->type = PT_DISCRETE;
    else if (flags->Attribute("numberOfModulators"))
        d->type = PT_MODULATEABLE;
    else
        d->type = PT_CONTINUOUS;
    d->persist = ParseBool(flags->Attribute("persist"), m_persist);
    d->storeInDictionary = ParseBool(flags->Attribute("storeInDictionary"), false);
    if (!master)
    {
        const char* global = p->Attribute("globalParameter");
        // The presence of the attribute makes the parameter global, even when its text is empty.
        d->global = global != nullptr;
        Copy(d->globalParameter, global, 63);
    }
    Copy(d->id, p->Attribute("id"), 31);
    // The hash is taken from the stored id, after any cut to 31 characters, so the map key matches
    // the text held in the definition.
    d->idHash = HashString(d->id);
    Copy(d->name, p->Attribute("name"), 63);
    if (!master)
    {
        const char* shortName = p->Attribute("shortName");
        Copy(d->shortName, shortName ? shortName : p->Attribute("name"), 31);
    }
    Copy(d->relatedId, p->Attribute("relatedParameterId"), 31);
    // Relations are kept as ids for now, since the parameter they name may come later in the
    // document. ResolveParameterReferences fills in the positions, and -1 means none.
    d->relatedPosition = -1;
    Copy(d->waveTypeId, p->Attribute("waveTypeParameter"), 31);
    if (const char* arrayId = p->Attribute("arrayParameterId"))
    {
        d->arrayIndex = IntValue(p->Attribute("arrayIndex"));
        Copy(d->arraySizeId, arrayId, 31);
    }
    d->arraySizePosition = -1;
    ParsePersistCondition(p->Attribute("persistIf"), &d->persistCondition);

    const char* listName = p->Attribute("valuesList");
    if (listName && *listName)
    {
        // An unknown list is logged and then treated like no list at all, so the parameter is
        // still created, with 128 values.
        d->valueList = m_set->FindValueList(listName);
        if (!d->valueList)
        {
            LogText("Parameter metadata: unknown value list ", 2);
            LogLine(listName, 2);
        }
    }
    d->numberOfValues = d->valueList ? d->valueList->GetItemCount() : 128;

    const char* defaultText = p->Attribute("defaultValue");
    if (d->type == PT_STRING || d->type == PT_HOST)
    {
        // Text parameters keep their default in defaultText, cut to 63 characters, and the numeric
        // default stays 0. PT_HOST has a fixed length of 32; PT_STRING reads maxLength, where a
        // missing or negative value becomes 0.
        d->defaultValue = 0;
        Copy(d->defaultText, defaultText, 63);
        d->maxLength = d->type == PT_STRING ? IntValue(p->Attribute("maxLength")) : 32;
        if (d->maxLength < 0)
            d->maxLength = 0;
    }
    else if (master && d->type == PT_DYNAMIC_LIST)
    {
        // The default may be an item's text or a number: the list is searched first and the number
        // is used only when no item matches. A result below 1 becomes 0, so a failed search never
        // leaves -1 here.
        int v = d->valueList ? d->valueList->FindItemByText(defaultText, false, -1) : -1;
        if (v < 0 && defaultText)
            v = IntValue(defaultText);
        d->defaultValue = v < 1 ? 0 : v;
    }
    else if (!master && d->valueList && d->valueList->IsDynamic())
    {
        // The same search as for the root, but chosen by the list being dynamic instead of by the
        // parameter's type, and without the lower bound: with no match and no default text, -1
        // stays as the default.
        int v = d->valueList->FindItemByText(defaultText, false, -1);
        if (v < 0 && defaultText)
            v = IntValue(defaultText);
        d->defaultValue = v;
    }
    else
    {
        d->defaultValue = IntValue(defaultText);
    }
    SetTypeScale(*d);
    // Float values are stored with a scale of 4096, so the default is brought to the same unit:
    // "2" becomes 8192.
    if (d->type == PT_FLOAT)
        d->defaultValue *= 4096;
    const char* textType = p->Attribute("textType");
    d->displayType = (textType && *textType) ? m_set->FindDisplayType(textType) : 0;
    AppendDefinition(std::move(d));
}

// Flattens another description into this one. It first adds an entry for the embedded chunk, then
// copies of the entries that chunk carries itself, then copies of its parameters, with the entry's
// id in front of each id. The embedded description must already be in the set, so it has to come
// earlier in the document; an unknown type is passed over.
void CParameterChunk::ReadEmbedded(const tinyxml2::XMLElement* e, bool master)
{
    CParameterChunk* inner = m_set->FindChunk(e->Attribute("type"));
    if (!inner || inner == this)
        return;
    const char* id = e->Attribute("id");
    const char* name = e->Attribute("name");

    // "id=value" tokens that replace the defaults of the embedded parameters.
    std::vector<std::pair<std::string, int>> defaults;
    // A token such as "Vol=64" becomes the pair "Vol" and 64. Tokens without an equals sign are
    // dropped.
    for (const std::string& token : SplitList(e->Attribute("defaultValues")))
    {
        const size_t eq = token.find('=');
        if (eq != std::string::npos)
            defaults.emplace_back(token.substr(0, eq), IntValue(token.c_str() + eq + 1));
    }

    auto entry = std::make_unique<SEmbeddedChunk>();
    Copy(entry->id, id, 31);
    Copy(entry->name, name, 63);
    // The copied parameters are appended without a gap from this position on, so an embedded
    // parameter's position is firstParameter plus its position in the inner description.
    entry->firstParameter = m_counter;
    entry->description = inner;
    if (master)
    {
        // The root gives the modulation source as an index. Other chunks name it, and the name is
        // looked up by its case-insensitive hash in the set's list, with -1 when that list is
        // missing.
        entry->modulationSource = e->IntAttribute("modulationSourceIndex", 0);
    }
    else if (const char* source = e->Attribute("modulationSource"))
    {
        CParameterValueList* sources = m_set->FindValueList("VoiceModulationSources");
        entry->modulationSource = sources ? sources->FindItemById(HashStringNoCase(source)) : -1;
    }
    // Builds the id of a special parameter from the entry's id and the description's suffix, so
    // "aa" and "On" give "aaOn". Without a suffix the id is left alone, and ResolveItemReferences
    // tests for an empty one.
    auto special = [&](char (&out)[32], const char* suffix) {
        if (suffix && *suffix)
        {
            Copy(out, entry->id);
            StrAppend(out, suffix, 31);
        }
    };
    special(entry->bypassId, inner->GetBypassSuffix());
    special(entry->amountId, inner->GetAmountSuffix());
    special(entry->bipolarId, inner->GetBipolarSuffix());
    // Taken before the entry is moved into m_embedded. The object itself stays in place on the
    // heap, so the pointer remains good while the vector grows and can be kept in the copied
    // definitions.
    const SEmbeddedChunk* outer = entry.get();
    const int base = m_counter;
    AppendEmbedded(std::move(entry));

    // Entries the embedded description carries itself, under prefixed ids.
    for (int i = 0; i < inner->GetNumberOfEmbeddedChunks(); ++i)
    {
        const SEmbeddedChunk* src = inner->GetEmbeddedChunk(i);
        auto copy = std::make_unique<SEmbeddedChunk>();
        Copy(copy->id, outer->id);
        StrAppend(copy->id, src->id, 31);
        Copy(copy->name, outer->name);
        StrAppend(copy->name, ":", 63);
        StrAppend(copy->name, src->name, 63);
        // Shifts the nested entry to its place in this description: with base 10 and an inner
        // first parameter of 4, it starts at 14.
        copy->firstParameter = base + src->firstParameter;
        copy->description = src->description;
        copy->modulationSource = src->modulationSource;
        auto prefixed = [&](char (&out)[32], const char* innerId) {
            if (innerId && *innerId)
            {
                Copy(out, copy->id);
                StrAppend(out, innerId, 31);
            }
        };
        prefixed(copy->bypassId, src->bypassId);
        prefixed(copy->amountId, src->amountId);
        prefixed(copy->bipolarId, src->bipolarId);
        AppendEmbedded(std::move(copy));
    }

    // Unlike the helpers above, this one empties the target first, so a reference the source does
    // not have ends up as an empty id.
    auto prefix = [&](char (&out)[32], const char* innerId) {
        out[0] = 0;
        if (innerId && *innerId)
        {
            Copy(out, outer->id);
            StrAppend(out, innerId, 31);
        }
    };
    for (int i = 0; i < inner->GetNumberOfParameters(); ++i)
    {
        const SParameterDefinition* src = inner->GetParameterDefinition(i);
        auto d = std::make_unique<SParameterDefinition>();
        // Scale, range and number of values are copied rather than worked out again, as the source
        // definition already went through SetTypeScale. The global flag is not carried into the
        // root.
        d->type = src->type;
        d->persist = src->persist;
        d->storeInDictionary = src->storeInDictionary;
        d->global = master ? false : src->global;
        Copy(d->defaultText, src->defaultText);
        d->defaultValue = src->defaultValue;
        d->maxLength = src->maxLength;
        d->numberOfValues = src->numberOfValues;
        d->valueList = src->valueList;
        d->displayType = src->displayType;
        d->scale = src->scale;
        d->inverseScale = src->inverseScale;
        d->range = src->range;
        d->inverseRange = src->inverseRange;
        Copy(d->id, outer->id);
        StrAppend(d->id, src->id, 31);
        // Hashed only after both parts are joined, since lookups in this description use the
        // prefixed id.
        d->idHash = HashString(d->id);
        Copy(d->name, outer->name);
        StrAppend(d->name, ":", 63);
        StrAppend(d->name, src->name, 63);
        Copy(d->shortName, outer->name, 31);
        StrAppend(d->shortName, ":", 31);
        StrAppend(d->shortName, src->shortName, 31);
        // Tokens name the inner id without the prefix. The search does not stop at a match, so the
        // last token for an id wins.
        for (const auto& token : defaults)
            if (token.first == src->id)
                d->defaultValue = token.second;
        prefix(d->waveTypeId, src->waveTypeId);
        prefix(d->relatedId, src->relatedId);
        d->persistCondition = src->persistCondition;
        // The operator and value are kept, but the id must name the copy inside this description
        // and is therefore rebuilt with the prefix. It is joined in a char[32], as the helper
        // requires, and then cut to the size of the condition's field.
        d->persistCondition.parameterId[0] = 0;
        if (src->persistCondition.parameterId[0])
        {
            char conditionId[32];
            prefix(conditionId, src->persistCondition.parameterId);
            Copy(d->persistCondition.parameterId, conditionId);
        }
        if (src->arrayIndex >= 0)
        {
            d->arrayIndex = src->arrayIndex;
            prefix(d->arraySizeId, src->arraySizeId);
        }
        else
        {
            d->arrayIndex = -1;
        }
        d->arraySizePosition = 0;
        d->relatedPosition = -1;
        // Points at the entry added by this call, also for parameters that the inner description
        // had itself embedded from elsewhere. The nested entry is not recorded here.
        d->embeddedEntry = outer;
        AppendDefinition(std::move(d));
    }
}

// Children are taken in document order, which fixes the positions of the parameters. An element
// not named "Parameter" is treated as an embedded chunk.
void CParameterChunk::ReadChildren(const tinyxml2::XMLElement* element, bool master)
{
    for (const tinyxml2::XMLElement* c = element->FirstChildElement(); c; c = c->NextSiblingElement())
    {
        if (std::strcmp(c->Name(), "Parameter") == 0)
            ReadParameter(c, element, master);
        else
            ReadEmbedded(c, master);
    }
}

// Positions are looked up after reading, because an entry is added before the parameters its ids
// name. An empty id gives 0 and an unknown one -1, so position 0 alone does not tell whether there
// is such a parameter; the id must be checked as well.
void CParameterChunk::ResolveItemReferences()
{
    for (auto& e : m_embedded)
    {
        e->bypassPosition = e->bypassId[0] ? FindParameterIndex(e->bypassId) : 0;
        e->amountPosition = e->amountId[0] ? FindParameterIndex(e->amountId) : 0;
        e->bipolarPosition = e->bipolarId[0] ? FindParameterIndex(e->bipolarId) : 0;
    }
}

// Works within this description only, on ids that already carry their prefix. Positions without an
// id keep the value they were created with.
void CParameterChunk::ResolveParameterReferences()
{
    for (auto& d : m_definitions)
    {
        if (d->arraySizeId[0])
            d->arraySizePosition = FindParameterIndex(d->arraySizeId);
        if (d->relatedId[0])
            d->relatedPosition = FindParameterIndex(d->relatedId);
    }
}

// Creates a description and hands its ownership to the caller, or returns null without a set or
// element. An element without a name becomes the root's description. Otherwise the attributes,
// item types and base are read before the children, which depend on m_persist and continue the
// base's positions.
CParameterChunk* CreateParameterChunk(CParameterMetadata* set, const tinyxml2::XMLElement* element)
{
    if (!set || !element)
        return nullptr;
    const char* name = element->Attribute("name");
    if (!name)
    {
        auto* master = new CMasterChunk(set);
        master->ReadChildren(element, true);
        return master;
    }
    auto* d = new CParameterChunk(set);
    d->m_chunkType = GetChunkTypeByName(name);
    Copy(d->m_name, name, 63);
    Copy(d->m_path, element->Attribute("path"), 63);
    Copy(d->m_category, element->Attribute("category"), 63);
    Copy(d->m_bypassSuffix, element->Attribute("bypass"), 31);
    Copy(d->m_bipolarSuffix, element->Attribute("bipolarParameter"), 31);
    Copy(d->m_amountSuffix, element->Attribute("amountParameter"), 31);
    Copy(d->m_idTemplate, element->Attribute("idTemplate"), 31);
    Copy(d->m_nameTemplate, element->Attribute("nameTemplate"), 31);
    Copy(d->m_shortNameTemplate, element->Attribute("shortNameTemplate"), 31);
    d->m_persist = ParseBool(element->Attribute("persist"), true);
    d->m_prefixesParameterIds = ParseBool(element->Attribute("prefixesParameterIds"), false);

    if (const char* itemType = element->Attribute("itemType"))
    {
        // The lists are matched by index: the second type takes the second name, short name and
        // id, and a list that is too short gives an empty text. Short names fall back to the names
        // when their attribute is absent.
        const auto types = SplitList(itemType);
        const auto names = SplitList(element->Attribute("itemName"));
        const char* shortAttr = element->Attribute("itemShortName");
        const auto shortNames = SplitList(shortAttr ? shortAttr : element->Attribute("itemName"));
        const auto ids = SplitList(element->Attribute("itemId"));
        for (size_t i = 0; i < types.size(); ++i)
        {
            auto t = std::make_unique<SChunkItemType>();
            t->description = set->FindChunk(types[i].c_str());
            Copy(t->nameTemplate, TokenAt(names, i), 31);
            Copy(t->shortNameTemplate, TokenAt(shortNames, i), 31);
            Copy(t->idTemplate, TokenAt(ids, i), 32);
            d->m_itemTypes.push_back(std::move(t));
        }
        if (element->Attribute("numberOfItems"))
            d->m_numberOfItems = IntValue(element->Attribute("numberOfItems"));
        d->m_maxItems = IntValue(element->Attribute("maxItems"));
        const char* appendDot = element->Attribute("appendDotToItemId");
        // The dot is on by default; only the exact text "false" turns it off.
        d->m_appendDot = !(appendDot && std::strcmp(appendDot, "false") == 0);
    }

    if (const char* baseName = element->Attribute("base"))
    {
        // The base must come earlier in the document to be found. An unknown one is logged, and
        // the chunk then starts with no inherited parameters.
        const CParameterChunk* base = set->FindChunk(baseName);
        if (!base)
        {
            LogText("Parameter metadata: unknown base ", 2);
            LogLine(baseName, 2);
        }
        for (int i = 0; base && i < base->GetNumberOfParameters(); ++i)
        {
            // Copies keep their position, because the base's definitions fill this still empty
            // vector in the same order. Related, wave type and global references are not
            // inherited.
            auto copy = std::make_unique<SParameterDefinition>(*base->GetParameterDefinition(i));
            copy->relatedId[0] = 0;
            copy->relatedPosition = 0;
            copy->waveTypeId[0] = 0;
            copy->global = false;
            copy->globalParameter[0] = 0;
            d->m_definitionMap[copy->idHash] = copy->position;
            d->m_definitions.push_back(std::move(copy));
        }
        // The chunk's own parameters go on after the inherited ones: with 12 from the base, the
        // first one gets position 12.
        d->m_counter = int(d->m_definitions.size());
    }
    d->ReadChildren(element, false);
    return d;
}

// Writes the node into a parser that this description owns and reuses, so it is cleared before
// each copy. A null node leaves the previous copy in place. The source is kept as a plain pointer
// and is not owned.
void CParameterChunk::CopyNode(CChunkInstance* node)
{
    if (!node)
        return;
    m_copySource = node;
    if (!m_copyBuffer)
        m_copyBuffer = std::make_unique<QVChunkDataParser>(kVelmoraProductCodes, kVelmoraTypeCodes, true);
    m_copyBuffer->Clear();
    // The cast gives null when the topmost node is not a master instance. Nothing is written then,
    // and the copy counts as having no modulations.
    auto* root = dynamic_cast<CMasterChunkInstance*>(node->GetTopmost());
    CComplexMidiSynthPreset* preset = root ? root->GetPreset() : nullptr;
    if (preset)
        preset->WriteNodeToParser(node, m_copyBuffer.get(), false);
    m_copyFilled = true;
    m_copyIncludesModulations = false;
    // Looks for a matrix entry whose target parameter lies within the node, and stops at the first
    // one found.
    if (CModMatrixChunkInstance* matrix = root ? root->GetModMatrix() : nullptr)
        for (int i = 0; i < matrix->GetEntryCount() && !m_copyIncludesModulations; ++i)
            if (CModMatrixEntryChunkInstance* entry = matrix->GetEntry(i))
                m_copyIncludesModulations = node->OwnsParameter(entry->GetTargetParameter());
}

// The search runs at most once and its result is kept. Without an engine the empty list is kept as
// well.
const std::vector<SProductLinkCopy>& CParameterChunk::GetVideoTutorialLinks()
{
    if (m_linksFilled)
        return m_links;
    if (const IMetadataLists* lists = m_set ? m_set->GetEngine() : nullptr)
        lists->FindProductLinks(m_links, m_name, "Corvane Audio", "Video Tutorial");
    m_linksFilled = true;
    return m_links;
}

// ---- Sets ----------------------------------------------------------------------------------

CParameterMetadata::CParameterMetadata(const tinyxml2::XMLDocument& document, const char* path,
                                       IMetadataLists* engine, const char* setName)
    : m_engine(engine)
{
    const tinyxml2::XMLElement* root = document.FirstChildElement();
    Copy(m_name, setName, 31);
    if (!root)
        return;
    m_version = root->IntAttribute("version", 0);
    // Only the set with this name is checked for its version. Any difference, older or newer,
    // shows a message and leaves the set empty and not loaded.
    if (std::strcmp(m_name, "Velmora3") == 0 && m_version != kCurrentMetadataVersion)
    {
        std::string text = m_version < kCurrentMetadataVersion ? "Older parameter metadata file found at: \n\n"
                                                               : "Newer parameter metadata file found at: \n\n";
        text += path ? path : "";
        text += "\n\nPlease reinstall ";
        text += kApplicationTitle;
        if (text.size() > 255)
            text.resize(255);
        ShowMetadataMessage(text.c_str());
        return;
    }
    const tinyxml2::XMLElement* displayTypes = nullptr;
    const tinyxml2::XMLElement* valueLists = nullptr;
    const tinyxml2::XMLElement* chunks = nullptr;
    const tinyxml2::XMLElement* parameters = nullptr;
    for (const tinyxml2::XMLElement* c = root->FirstChildElement(); c; c = c->NextSiblingElement())
    {
        const char* n = c->Name();
        if (std::strcmp(n, "ParameterDisplayTypes") == 0)
            displayTypes = c;
        else if (std::strcmp(n, "ParameterValueLists") == 0)
            valueLists = c;
        else if (std::strcmp(n, "ParameterChunks") == 0)
            chunks = c;
        else if (std::strcmp(n, "Parameters") == 0)
            parameters = c;
    }
    // The four sections may stand in any order in the document, but all of them must be there.
    // They are collected first so that they can be read in the order their references need.
    if (!displayTypes || !valueLists || !chunks || !parameters)
    {
        LogLine("Parameter metadata: a required section is missing", 2);
        return;
    }
    // emplace keeps the first index for a repeated id, while the maps below assign and so keep the
    // last.
    for (const tinyxml2::XMLElement* c = displayTypes->FirstChildElement(); c; c = c->NextSiblingElement())
        m_displayTypes.emplace(HashString(c->Attribute("id")), c->IntAttribute("index", 0));
    for (const tinyxml2::XMLElement* c = valueLists->FirstChildElement(); c; c = c->NextSiblingElement())
    {
        m_valueLists.push_back(std::make_unique<CParameterValueList>(c, engine));
        m_valueListMap[HashString(m_valueLists.back()->GetName())] = int(m_valueLists.size() - 1);
    }
    for (const tinyxml2::XMLElement* c = chunks->FirstChildElement(); c; c = c->NextSiblingElement())
    {
        CParameterChunk* d = CreateParameterChunk(this, c);
        m_chunks.emplace_back(d);
        // Registered right after it is read, which is what lets later chunks embed it, use it as a
        // base or name it as an item type.
        m_chunkMap[HashString(d->GetName())] = int(m_chunks.size() - 1);
    }
    m_master = CreateParameterChunk(this, parameters);
    if (parameters->Attribute("name"))
    {
        // A "Parameters" element that names itself is still the root's description.
        LogLine("Parameter metadata: the Parameters element carries a name", 2);
    }
    // m_chunks owns the root's description and m_master only points to it. It is entered as
    // "Master" whatever name it carries, and being in m_chunks it also takes part in the pass
    // below.
    m_chunks.emplace_back(m_master);
    m_chunkMap[HashString("Master")] = int(m_chunks.size() - 1);
    for (auto& d : m_chunks)
    {
        d->ResolveItemReferences();
        d->ResolveParameterReferences();
    }
    // Set last, so each early return above leaves a set that LoadParameterMetadata does not
    // register.
    m_loaded = true;
}

CParameterMetadata::~CParameterMetadata() = default;

CParameterChunk* CParameterMetadata::GetChunk(int i) const
{
    return (i >= 0 && i < int(m_chunks.size())) ? m_chunks[size_t(i)].get() : nullptr;
}

CParameterChunk* CParameterMetadata::FindChunk(const char* name) const
{
    if (!name)
        return nullptr;
    auto it = m_chunkMap.find(HashString(name));
    return it == m_chunkMap.end() ? nullptr : m_chunks[size_t(it->second)].get();
}

CParameterValueList* CParameterMetadata::GetValueList(int i) const
{
    return (i >= 0 && i < int(m_valueLists.size())) ? m_valueLists[size_t(i)].get() : nullptr;
}

CParameterValueList* CParameterMetadata::FindValueList(const char* name) const
{
    if (!name)
        return nullptr;
    // A name made of digits is an index instead: "3" gives the fourth list, and an index out of
    // range gives null.
    if (IsDigits(name))
        return GetValueList(*name ? IntValue(name) : 0);
    auto it = m_valueListMap.find(HashString(name));
    return it == m_valueListMap.end() ? nullptr : m_valueLists[size_t(it->second)].get();
}

// An unknown id gives 0, the same result as a parameter without a text type.
int CParameterMetadata::FindDisplayType(const char* id) const
{
    if (!id)
        return 0;
    auto it = m_displayTypes.find(HashString(id));
    return it == m_displayTypes.end() ? 0 : it->second;
}

// ---- Registry ------------------------------------------------------------------------------

bool LoadParameterMetadata(const char* path, IMetadataLists* engine, const char* setName)
{
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    if (!path || document.LoadFile(path) != tinyxml2::XML_SUCCESS)
    {
        std::string text = "Could not read parameter metadata file: \n";
        text += path ? path : "";
        ShowMetadataMessage(text.c_str());
        return false;
    }
    LogText("Loading ", 1);
    LogText(setName, 1);
    LogText(" parameter metadata from file: ", 1);
    LogLine(path, 1);
    auto set = std::make_unique<CParameterMetadata>(document, path, engine, setName);
    // True says only that the file could be read. A set that was not loaded is deleted here and
    // GetParameterMetadata will not find it, so callers have to check for null there.
    if (!set->IsLoaded())
        return true;
    // Ownership passes to the registry until FreeParameterMetadata. Loading a name twice keeps
    // both sets, and GetParameterMetadata returns the first.
    Registry().push_back(set.release());
    RegistryHashes().push_back(HashString(setName));
    return true;
}

CParameterMetadata* GetParameterMetadata(const char* setName)
{
    const uint32_t hash = HashString(setName);
    for (size_t i = 0; i < RegistryHashes().size(); ++i)
        if (RegistryHashes()[i] == hash)
            return Registry()[i];
    return nullptr;
}

// Deletes the sets themselves, so pointers to them, their descriptions or their value lists must
// not be used afterwards.
void FreeParameterMetadata()
{
    for (CParameterMetadata* set : Registry())
        delete set;
    Registry().clear();
    RegistryHashes().clear();
}

// ---- Resource strings ------------------------------------------------------------------------

SResourceString::SResourceString(const tinyxml2::XMLElement* element)
{
    if (!element)
        return;
    // The texts are copied because the document that holds the attributes is gone once Load
    // returns. The destructor frees them with delete[], so StrDup has to allocate with new[].
    m_id = StrDup(element->Attribute("id"));
    m_name = StrDup(element->Attribute("name"));
    m_shortDescription = StrDup(element->Attribute("shortDescription"));
    m_longDescription = StrDup(element->Attribute("longDescription"));
}

SResourceString::~SResourceString()
{
    delete[] m_id;
    delete[] m_name;
    delete[] m_shortDescription;
    delete[] m_longDescription;
}

bool CResourceStrings::Load(const char* path)
{
    // Cleared before anything can fail, so a failed load leaves an empty table instead of the old
    // strings. Pointers from an earlier Find are no longer good.
    m_strings.clear();
    m_map.clear();
    std::error_code ec;
    // With an error_code this overload reports a failure as "does not exist" instead of throwing.
    if (!path || !std::filesystem::exists(path, ec))
    {
        std::string text = "Velmora could not find the resource strings file: :\n";
        text += path ? path : "";
        LogLine(text.c_str(), 2);
        ShowMessageBox(nullptr, kApplicationTitle, text.c_str(), kMessageBoxOk, kMessageBoxIconError);
        return false;
    }
    LogText("Reading resource strings from file: ", 1);
    LogLine(path, 1);
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    if (document.LoadFile(path) != tinyxml2::XML_SUCCESS)
    {
        LogLine("Resource strings file could not be parsed", 2);
        return false;
    }
    const tinyxml2::XMLElement* root = document.FirstChildElement();
    // A document without a root element adds nothing and still counts as loaded.
    for (const tinyxml2::XMLElement* c = root ? root->FirstChildElement() : nullptr; c; c = c->NextSiblingElement())
    {
        m_strings.push_back(std::make_unique<SResourceString>(c));
        // Ids are hashed without regard to case, and Find must use the same hash. For a repeated
        // id the later string is found.
        m_map[HashStringNoCase(m_strings.back()->GetId())] = int(m_strings.size() - 1);
    }
    return true;
}

const SResourceString* CResourceStrings::Find(const char* id) const
{
    auto it = m_map.find(HashStringNoCase(id));
    return it == m_map.end() ? nullptr : m_strings[size_t(it->second)].get();
}
