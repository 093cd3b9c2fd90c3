// Parameter metadata: chunk-type descriptions, parameter definitions, display types and
// value lists read from the installed metadata files, and the resource-string records.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "presettree/ParameterValueList.h"
#include "presettree/SynthServices.h"

namespace tinyxml2 { class XMLElement; class XMLDocument; }
class IMetadataLists;
class CParameterMetadata;
class CChunkInstance;
class CContainerChunkInstance;
class QVChunkDataParser;
struct SEmbeddedChunk;

// Parameter type codes of the "type" attribute.
enum EParameterType : int
{
    PT_CONTINUOUS = 0,
    PT_MODULATEABLE = 1,
    PT_DISCRETE = 2,
    PT_INTEGER = 3,
    PT_SHORT = 4,
    PT_WAVEFORM = 5,
    PT_MODULATION_SOURCE = 6,
    PT_MODULATION_TARGET = 7,
    PT_STRING = 8,
    PT_USER_INTERFACE = 9,
    PT_DYNAMIC_LIST = 10,
    PT_FX_INSERT = 11,
    PT_EASY = 12,
    PT_MODULE_PORT = 13,
    PT_FLOAT = 14,
    PT_HOST = 15,
    PT_OTHER = 16,
};

// Operators: 0 "!=", 1 "==", 2 ">", 3 ">=", 4 "<", 5 "<=".
struct SPersistCondition
{
    // An empty id is what marks an unset condition. A default record has op 0, which is the real
    // operator "!=", so op and value alone can't show whether a condition was given. A condition
    // of "> 5" on some parameter is held as its id, op 2 and value 5.
    char parameterId[32] = {};
    int reserved = 0;
    int op = 0;
    int value = 0;
};

// One parameter of a description. Texts are held in fixed buffers inside the record, so an id has
// room for 31 characters and its terminator. The two pointers at the end are plain references that
// this record does not release.
struct SParameterDefinition
{
    // Holds an EParameterType code as a plain int. The default 0 is PT_CONTINUOUS, so an untouched
    // field can't be told from one set to that type.
    int type = 0;
    int position = 0;
    // -1 stands for no position, because 0 is a valid one. arraySizePosition and arrayIndex below
    // start at -1 for the same reason.
    int relatedPosition = -1;
    uint32_t idHash = 0;
    char id[32] = {};
    char relatedId[32] = {};
    char name[64] = {};
    char shortName[32] = {};
    bool global = false;
    bool persist = true;
    bool storeInDictionary = false;
    char defaultText[64] = {};
    char globalParameter[64] = {};
    int defaultValue = 0;
    int maxLength = 0;
    char arraySizeId[32] = {};
    int arraySizePosition = -1;
    int arrayIndex = -1;
    char waveTypeId[32] = {};
    int numberOfValues = 128;
    // The four factors start at 1, so multiplying or dividing by one that was never set leaves a
    // value unchanged.
    float inverseRange = 1.0f;
    float range = 1.0f;
    float scale = 1.0f;
    float inverseScale = 1.0f;
    int displayType = 0;
    SPersistCondition persistCondition;
    // The lists belong to the CParameterMetadata set, which keeps them in m_valueLists, so several
    // definitions can point to one list and this pointer is good only while the set lives.
    CParameterValueList* valueList = nullptr;
    const SEmbeddedChunk* embeddedEntry = nullptr;
};

class CParameterChunk;

struct SEmbeddedChunk
{
    char id[32] = {};
    char bypassId[32] = {};
    char amountId[32] = {};
    char bipolarId[32] = {};
    char name[64] = {};
    int firstParameter = 0;
    int bypassPosition = 0;
    int amountPosition = 0;
    int bipolarPosition = 0;
    int modulationSource = 0;
    // Null until the reference is filled in. The description it then names is a separate object
    // that this entry does not delete.
    CParameterChunk* description = nullptr;
};

struct SChunkItemType
{
    CParameterChunk* description = nullptr;
    char nameTemplate[64] = {};
    char shortNameTemplate[64] = {};
    char idTemplate[40] = {};
};

class CParameterChunk
{
public:
    CParameterChunk(CParameterMetadata* set);
    // Defined out of line because m_copyBuffer is a unique_ptr to QVChunkDataParser, which is only
    // forward declared here. Deleting it needs the complete type. It is virtual so that a
    // CMasterChunk can be deleted through the base pointers held in m_chunks.
    virtual ~CParameterChunk();
    CParameterChunk(const CParameterChunk&) = delete;
    CParameterChunk& operator=(const CParameterChunk&) = delete;

    // Neither resolving step takes an XML element, so both must work from what reading has already
    // stored in the description and its set.
    virtual void ResolveItemReferences();
    virtual void ResolveParameterReferences();

    CParameterMetadata* GetMetadata() const { return m_set; }
    int GetChunkType() const { return m_chunkType; }
    const char* GetName() const { return m_name; }
    const char* GetCategory() const { return m_category; }
    const char* GetPath() const { return m_path; }
    const char* GetMetadataName() const;
    const char* GetBypassSuffix() const { return m_bypassSuffix; }
    const char* GetBipolarSuffix() const { return m_bipolarSuffix; }
    const char* GetAmountSuffix() const { return m_amountSuffix; }
    bool GetPersist() const { return m_persist; }
    bool GetAppendDotToItemId() const { return m_appendDot; }
    // Nodes of this type put their key in front of the AAX identifiers of parameters below them.
    bool GetPrefixesParameterIds() const { return m_prefixesParameterIds; }
    int GetNumberOfItems() const { return m_numberOfItems; }
    int GetMaxItems() const { return m_maxItems; }

    int GetNumberOfParameters() const { return int(m_definitions.size()); }
    const SParameterDefinition* GetParameterDefinition(int i) const;
    const SParameterDefinition* FindParameterDefinition(const char* id) const;
    int FindParameterIndex(const char* id) const;
    int FindPrefixedParameterIndex(const char* prefix, const char* id) const;

    bool HasItemTypes() const { return !m_itemTypes.empty(); }
    int GetNumberOfItemTypes() const { return int(m_itemTypes.size()); }
    const SChunkItemType* GetItemType(int i) const;
    const SChunkItemType* FindItemType(int chunkType) const;

    int GetNumberOfEmbeddedChunks() const { return int(m_embedded.size()); }
    const SEmbeddedChunk* GetEmbeddedChunk(int i) const;
    int FindEmbeddedChunkIndex(const char* id) const;
    const SEmbeddedChunk* FindEmbeddedChunk(const char* path) const;

    // Copies the node's settings (and whether routings to it exist) into this description's buffer.
    void CopyNode(CChunkInstance* node);
    // Test IsCopyBufferFilled() before relying on the contents. That flag starts false and is kept
    // apart from the pointer, so a buffer that exists need not hold a copied node.
    QVChunkDataParser* GetCopyBuffer() const { return m_copyBuffer.get(); }
    CChunkInstance* GetCopySource() const { return m_copySource; }
    bool IsCopyBufferFilled() const { return m_copyFilled; }
    bool CopyIncludesModulations() const { return m_copyIncludesModulations; }

    // Video tutorials of the program's own product that name this description; filled once.
    const std::vector<SProductLinkCopy>& GetVideoTutorialLinks();

    // Creates the node class of this description's chunk type (null when it has none).
    CChunkInstance* CreateInstance(CContainerChunkInstance* parent, const char* key, const char* name,
                                   const char* shortName, int layerIndex, int extra, const float* smoothingTable);

protected:
    // Needs friendship because the reading functions and the fields below are protected, while the
    // constructor receives only the set.
    friend CParameterChunk* CreateParameterChunk(CParameterMetadata* set, const tinyxml2::XMLElement* element);
    void ReadChildren(const tinyxml2::XMLElement* element, bool master);
    void ReadParameter(const tinyxml2::XMLElement* p, const tinyxml2::XMLElement* chunk, bool master);
    void ReadEmbedded(const tinyxml2::XMLElement* e, bool master);
    // Takes ownership of the definition. The object stays at its heap address when it moves into
    // the vector, so a raw pointer taken before the call remains valid afterwards.
    void AppendDefinition(std::unique_ptr<SParameterDefinition> d);
    void AppendEmbedded(std::unique_ptr<SEmbeddedChunk> e);
    // Static, so it gets no description to consult. Whatever it needs from the definition has to
    // be set in d before the call.
    static void SetTypeScale(SParameterDefinition& d);

    CParameterMetadata* m_set;
    int m_chunkType = 0;
    char m_name[64] = {};
    char m_category[64] = {};
    char m_path[64] = {};
    char m_bypassSuffix[32] = {};
    char m_bipolarSuffix[32] = {};
    char m_amountSuffix[32] = {};
    char m_idTemplate[32] = {};
    char m_nameTemplate[32] = {};
    char m_shortNameTemplate[32] = {};
    bool m_persist = true;
    bool m_appendDot = true;
    bool m_prefixesParameterIds = false;
    int m_numberOfItems = 0;
    int m_maxItems = 0;
    std::vector<std::unique_ptr<SChunkItemType>> m_itemTypes;
    // Holding unique_ptr instead of the records themselves keeps each definition's address fixed
    // while the vector grows, so pointers handed out by GetParameterDefinition survive later
    // appends.
    std::vector<std::unique_ptr<SParameterDefinition>> m_definitions;
    // Maps a 32-bit id hash to an index in m_definitions. An entry with value 3 means
    // m_definitions[3], so removing or reordering definitions would leave the map pointing at the
    // wrong ones.
    std::map<uint32_t, int> m_definitionMap;
    std::vector<std::unique_ptr<SEmbeddedChunk>> m_embedded;
    std::map<uint32_t, int> m_embeddedMap;
    int m_counter = 0;
    std::vector<SProductLinkCopy> m_links;
    // Separate from m_links because an empty list is a valid result. Without the flag, a
    // description with no tutorials would be searched again on each request.
    bool m_linksFilled = false;
    // A plain pointer that does not keep the node alive. The copied settings sit in m_copyBuffer,
    // apart from the node.
    CChunkInstance* m_copySource = nullptr;
    std::unique_ptr<QVChunkDataParser> m_copyBuffer;
    bool m_copyFilled = false;
    bool m_copyIncludesModulations = false;
};

// The root node's description (chunk type 67, name "Master").
class CMasterChunk : public CParameterChunk
{
public:
    explicit CMasterChunk(CParameterMetadata* set);
};

class CParameterMetadata
{
public:
    // A constructor can't return a result, so callers check IsLoaded() afterwards. No member of
    // the set or its descriptions refers to the document, which is passed only for reading.
    CParameterMetadata(const tinyxml2::XMLDocument& document, const char* path, IMetadataLists* engine,
                       const char* setName);
    ~CParameterMetadata();
    CParameterMetadata(const CParameterMetadata&) = delete;
    CParameterMetadata& operator=(const CParameterMetadata&) = delete;

    bool IsLoaded() const { return m_loaded; }
    const char* GetName() const { return m_name; }
    int GetVersion() const { return m_version; }
    IMetadataLists* GetEngine() const { return m_engine; }
    int GetNumberOfChunks() const { return int(m_chunks.size()); }
    CParameterChunk* GetChunk(int i) const;
    CParameterChunk* GetMasterChunk() const { return m_master; }
    CParameterChunk* FindChunk(const char* name) const;
    int GetNumberOfValueLists() const { return int(m_valueLists.size()); }
    CParameterValueList* GetValueList(int i) const;
    CParameterValueList* FindValueList(const char* name) const;
    int FindDisplayType(const char* id) const;

private:
    bool m_loaded = false;
    int m_version = 0;
    char m_name[32] = {};
    CParameterChunk* m_master = nullptr;
    IMetadataLists* m_engine = nullptr;
    // Unlike the two maps below, this one has no vector beside it: the mapped number is itself the
    // result, of the kind SParameterDefinition::displayType stores.
    std::map<uint32_t, int> m_displayTypes;
    std::map<uint32_t, int> m_valueListMap;
    std::map<uint32_t, int> m_chunkMap;
    // Members are destroyed in reverse order, so unless the destructor clears them itself,
    // m_valueLists goes before m_chunks. Code run while a description is being destroyed must
    // therefore not follow a definition's valueList.
    std::vector<std::unique_ptr<CParameterChunk>> m_chunks;
    std::vector<std::unique_ptr<CParameterValueList>> m_valueLists;
};

// Builds a description from a ParameterChunk element, or the Master from "Parameters".
CParameterChunk* CreateParameterChunk(CParameterMetadata* set, const tinyxml2::XMLElement* element);
int ParseParameterType(const char* text);
void ParsePersistCondition(const char* text, SPersistCondition* condition);

// Registry of loaded sets ("Velmora3", "Velmora", "VelmoraOne").
bool LoadParameterMetadata(const char* path, IMetadataLists* engine, const char* setName);
CParameterMetadata* GetParameterMetadata(const char* setName);
// A set owns its descriptions and value lists, and through them the definitions, so pointers to
// any of these must not be used once their set is freed.
void FreeParameterMetadata();

extern const char kApplicationTitle[];
// The code under which the catalogue lists the program's own product.
extern const char kOwnProductCode[];
constexpr int kCurrentMetadataVersion = 71;

// One entry of "ResourceStrings.xml"; each text is null when its attribute is missing.
struct SResourceString
{
    explicit SResourceString(const tinyxml2::XMLElement* element);
    ~SResourceString();
    // Copying is deleted so that two records never hold the same raw text pointers.
    SResourceString(const SResourceString&) = delete;
    SResourceString& operator=(const SResourceString&) = delete;
    const char* GetId() const { return m_id; }
    const char* GetName() const { return m_name; }
    const char* GetShortDescription() const { return m_shortDescription; }
    const char* GetLongDescription() const { return m_longDescription; }

    char* m_id = nullptr;
    char* m_name = nullptr;
    char* m_shortDescription = nullptr;
    char* m_longDescription = nullptr;
};

// The engine's resource strings: read from a file, found by id without regard to case.
class CResourceStrings
{
public:
    // False (and an error message) when the file is missing.
    bool Load(const char* path);
    const SResourceString* Find(const char* id) const;
    int GetCount() const { return int(m_strings.size()); }

private:
    std::vector<std::unique_ptr<SResourceString>> m_strings;
    // For lookups to ignore case, the key must be formed from the id in the same case-insensitive
    // way when loading and when searching. The value is an index in m_strings.
    std::map<uint32_t, int> m_map;
};
