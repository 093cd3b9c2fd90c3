// The installed parameter metadata and the node classes must agree: every description loads,
// every node class the factory makes binds each parameter to the definition of its id.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <tinyxml2.h>

#include "foundation/Hash.h"
#include "presettree/ChunkFactory.h"
#include "presettree/ChunkInstance.h"
#include "presettree/ContainerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/MetadataCheck.h"
#include "presettree/ParameterMetadata.h"

namespace
{
// Uses the data folder named by the environment variable; when that is unset or empty, the data
// folder of the source tree is used instead.
std::string InstalledMetadataPath()
{
    const char* data = std::getenv("VELMORA3_DATA_DIR");
    std::string dir = data && *data ? data : std::string(VELMORA_SOURCE_DIR) + "/data";
    return dir + "/Resources/ParameterMetadata.xml";
}

// Loads the installed file afresh for each test and frees it afterwards, so no test sees metadata
// left by another.
class InstalledMetadataTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The classes are registered before anything is loaded, so that later node creation and
        // the factory queries can find them.
        RegisterPresetTreeNodeClasses();  // every node class of the program
        FreeParameterMetadata();
        ASSERT_TRUE(LoadParameterMetadata(InstalledMetadataPath().c_str(), nullptr, "Velmora3"));
        set = GetParameterMetadata("Velmora3");
        ASSERT_NE(nullptr, set) << "the installed metadata was refused";
    }
    void TearDown() override { FreeParameterMetadata(); }
    // Borrowed from the loaded metadata and not released here; it is valid until TearDown frees
    // the sets.
    CParameterMetadata* set = nullptr;
};
}  // namespace

TEST_F(InstalledMetadataTest, LoadsAsTheCurrentSet)
{
    EXPECT_TRUE(set->IsLoaded());
    EXPECT_EQ(kCurrentMetadataVersion, set->GetVersion());
    EXPECT_NE(nullptr, set->GetMasterChunk());
    // These lists must exist and be marked dynamic.
    for (const char* name : {"MidiNotes", "MidiNotes2", "KeyswitchNotes", "DrumKit", "ProductTag", "HissNoiseType",
                             "PresetSkin", "GlobalSkin", "PresetScale", "GlobalScale", "QuantizedPitch",
                             "FormantTypes"})
    {
        const CParameterValueList* list = set->FindValueList(name);
        ASSERT_NE(nullptr, list) << name;
        EXPECT_TRUE(list->IsDynamic()) << name;
    }
    ASSERT_NE(nullptr, set->FindValueList("VoiceModulationSources"));
    EXPECT_EQ(14, set->FindValueList("InsertEffects")->GetItemCount());
}

// Names the loader would silently drop are errors in the installed file.
TEST_F(InstalledMetadataTest, EveryNameResolves)
{
    // The XML is parsed directly instead of through the loader, so that names the loader would
    // drop are still visible here.
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(tinyxml2::XML_SUCCESS, doc.LoadFile(InstalledMetadataPath().c_str()));
    const tinyxml2::XMLElement* root = doc.FirstChildElement();
    ASSERT_NE(nullptr, root);
    // The first two sets are complete before any chunk is checked. The third grows in file order,
    // which is how a reference to a later chunk is caught.
    std::set<std::string> displayTypes, valueLists, described;
    for (auto* e = root->FirstChildElement("ParameterDisplayTypes")->FirstChildElement(); e; e = e->NextSiblingElement())
        EXPECT_TRUE(displayTypes.insert(e->Attribute("id")).second) << "display type twice: " << e->Attribute("id");
    for (auto* e = root->FirstChildElement("ParameterValueLists")->FirstChildElement(); e; e = e->NextSiblingElement())
        EXPECT_TRUE(valueLists.insert(e->Attribute("id")).second) << "value list twice: " << e->Attribute("id");

    // Checks the children of one chunk or of the master list. The id set is local, so an id may
    // recur in different owners but not within one.
    auto checkParameters = [&](const tinyxml2::XMLElement* owner, const std::string& where) {
        std::set<std::string> ids;
        for (auto* p = owner->FirstChildElement(); p; p = p->NextSiblingElement())
        {
            // An element that is not a Parameter stands for an embedded chunk; its type must name
            // a chunk already passed.
            if (std::strcmp(p->Name(), "Parameter") != 0)
            {
                const char* type = p->Attribute("type");
                EXPECT_TRUE(type && described.count(type)) << where << ": embedded type must be described above";
                continue;
            }
            const char* id = p->Attribute("id");
            // The assertion leaves only this lambda: the remaining parameters of the owner are
            // skipped, while the loop over the chunks goes on.
            ASSERT_TRUE(id && *id) << where << ": a parameter without id";
            EXPECT_TRUE(ids.insert(id).second) << where << ": id twice: " << id;
            // The type is optional, but if given it must be one the parser knows; PT_OTHER counts
            // as unknown.
            if (const char* type = p->Attribute("type"))
            {
                EXPECT_NE(PT_OTHER, ParseParameterType(type)) << where << "." << id;
            }
            // An absent or empty list name means that the parameter has no list; only a real name
            // is looked up.
            if (const char* list = p->Attribute("valuesList"); list && *list)
            {
                EXPECT_TRUE(valueLists.count(list)) << where << "." << id << ": unknown list " << list;
            }
            if (const char* text = p->Attribute("textType"); text && *text)
            {
                EXPECT_TRUE(displayTypes.count(text)) << where << "." << id << ": unknown display " << text;
            }
        }
    };
    for (auto* c = root->FirstChildElement("ParameterChunks")->FirstChildElement(); c; c = c->NextSiblingElement())
    {
        const char* name = c->Attribute("name");
        ASSERT_TRUE(name && *name);
        // "Insert FX" is the one name allowed to have no chunk type of its own.
        EXPECT_TRUE(GetChunkTypeByName(name) != CT_UNKNOWN || std::strcmp(name, "Insert FX") == 0)
            << "no chunk type named " << name;
        if (const char* base = c->Attribute("base"))
        {
            EXPECT_TRUE(described.count(base)) << name << ": base must be described above";
        }
        checkParameters(c, name);
        // The name is added only after the chunk's own check, so a chunk that embeds itself or
        // names itself as base fails.
        described.insert(name);
    }
    // The master's parameters come last and may therefore embed any chunk of the file.
    checkParameters(root->FirstChildElement("Parameters"), "Master");
}

// Builds every chunk type the metadata describes; every node class must match its description.
TEST_F(InstalledMetadataTest, NodeClassesMatchTheirDescriptions)
{
    // Collects the mismatches of all nodes, so a single run reports them together instead of
    // stopping at the first.
    std::string problems;
    int built = 0;
    for (int i = 0; i < set->GetNumberOfChunks(); ++i)
    {
        CParameterChunk* d = set->GetChunk(i);
        CChunkInstance* node = d->CreateInstance(nullptr, "k", d->GetName(), nullptr, 0, 0, nullptr);
        // A description for which no node is made is skipped; the loop further down checks the
        // other direction, from class to description.
        if (!node)
            continue;
        ++built;
        // The node must refer to this very description object, not to an equal one from another
        // place.
        EXPECT_EQ(d, node->GetParameterChunk()) << d->GetName();
        EXPECT_EQ(d->GetChunkType(), node->GetChunkType()) << d->GetName();
        CheckNodeMatchesMetadata(node, problems);
        node->Release();
    }
    EXPECT_EQ("", problems);
    // Every node class the factory knows must have its description in the file.
    for (int type = 0; type < CT_COUNT; ++type)
    {
        if (GetChunkInstanceCreator(type))
        {
            EXPECT_NE(nullptr, set->FindChunk(GetChunkTypeName(type))) << GetChunkTypeName(type);
        }
    }
    // The number of nodes built goes into the test report only and is not compared with anything.
    RecordProperty("NodeClassesBuilt", built);
}

TEST_F(InstalledMetadataTest, MasterTuneDefaultsToNoOffset)
{
    // Step 64 is the engine's "no offset": a reset must not detune the instrument.
    const SParameterDefinition* tune = set->GetMasterChunk()->FindParameterDefinition("mtun");
    ASSERT_NE(nullptr, tune);
    EXPECT_EQ(64, tune->defaultValue);
}
