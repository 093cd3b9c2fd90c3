// Filter nodes of the two earlier generations imported into the current kinds, from small legacy
// descriptions: the shared parameters, the kinds' own, the renames the importer records, and a
// missing importer, parent or type conversion skipped.
#include "modules/filters/BiteFilterChunkInstance.h"
#include "modules/filters/CombFilter.h"
#include "modules/filters/DigitalFilterChunkInstance.h"
#include "modules/filters/DiodeLadderFilter.h"
#include "modules/filters/LadderFilter.h"
#include "modules/filters/VAnalogFilter.h"
#include "presettree/tests/TreeFixture.h"

#include "presettree/ContainerChunkInstance.h"
#include "presettree/tests/KeyListNode.h"
#include "presettree/EarlierGenerationImport.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterMetadata.h"
#include "testsupport/TestFolders.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace
{
// The first generation has neither a slope key "fs" nor an analog model key "am". An import
// therefore has to get the slope from the node's conversion and the model from the layer above.
// Each array feeds both the XML that SetUp writes and the node's own key list, so a key added or
// moved here changes both together.
const SNodeParameterKey kFirstKeys[] = {{"bp", 'P'}, {"re", 'P'}, {"cf", 'P'}, {"ft", 'P'}, {"bo", 'P'},
                                        {"gn", 'P'}, {"dr", 'P'}, {"pg", 'P'}, {"ks", 'P'}, {"ac", 'P'}};
// The second generation stores "fs" and "am" on the filter itself and adds the second cutoff "c2"
// and the other keys that only some of the current kinds take over.
const SNodeParameterKey kSecondKeys[] = {
    {"bp", 'P'}, {"cf", 'P'}, {"re", 'P'}, {"fs", 'P'}, {"ft", 'P'}, {"gn", 'P'}, {"dr", 'P'}, {"pg", 'P'},
    {"ks", 'P'}, {"c2", 'P'}, {"fm", 'P'}, {"fp", 'P'}, {"s1", 'P'}, {"s2", 'P'}, {"t1", 'P'}, {"t2", 'P'},
    {"am", 'P'}, {"bo", 'P'}, {"at", 'P'}, {"de", 'P'}, {"ts", 'P'}, {"dt", 'P'}, {"ac", 'P'}, {"fc", 'P'}};

// An importer node of either generation: a container that records renames (the first
// generation's layer also holds the analog model "pfmo").
class CTestImporter : public CContainerChunkInstance, public IParameterRenameRecord
{
public:
    // The one key also serves as both names. Tests build this node on a "Layer" description in
    // either set, and SetUp declares "pfmo" in both.
    CTestImporter(CParameterChunk* description, CContainerChunkInstance* parent, const char* key)
        : CContainerChunkInstance(description, CT_LAYER, kCategoryOther, parent, key, key, key, 0, -1, -1, 0, nullptr)
    {
        // Registration waits for the constructor body because the member is constructed only after
        // the base class.
        AddParameter(&m_pfmo, "pfmo");
    }
    void AddParameterRename(CParameter* legacy, CParameter* current) override
    {
        // Pairs run from legacy id to current id. Being a set, it lets a test compare exactly
        // which renames were made, but it hides their order and any repeats.
        renames.insert({legacy->GetId(), current->GetId()});
    }
    CParameter* GetModel() { return &m_pfmo; }
    std::set<std::pair<std::string, std::string>> renames;

private:
    CParameter m_pfmo;
};

// A legacy filter node; with conversions it answers the current type and slope.
class CTestLegacyFilter : public CTestKeyListNode, public ILegacyFilterTypes
{
public:
    // The key list must belong to the same generation as the description passed with it.
    CTestLegacyFilter(CParameterChunk* description, CContainerChunkInstance* parent, const SNodeParameterKey* keys,
                      int count)
        : CTestKeyListNode(description, CT_FILTER, parent, "f1", "Filter", "Flt", 0, keys, count)
    {
    }
    int GetCurrentFilterType() const override { return type; }
    int GetCurrentSlope() const override { return slope; }
    // Plain indexes, not stored values: the import multiplies by 128, so type 2 arrives as 256 and
    // slope 3 as 384. They are public so that a test can change them between imports.
    int type = 2, slope = 3;
};

// The same without the conversions (a damaged or foreign node).
class CTestPlainLegacyFilter : public CTestKeyListNode
{
public:
    // It holds the same first-generation keys but does not implement ILegacyFilterTypes, so an
    // import has nowhere to read a type or slope from.
    CTestPlainLegacyFilter(CParameterChunk* description, CContainerChunkInstance* parent)
        : CTestKeyListNode(description, CT_FILTER, parent, "f1", "Filter", "Flt", 0, kFirstKeys,
                                  int(std::size(kFirstKeys)))
    {
    }
};

class FilterEarlierGenerationTest : public treetest::TreeTest
{
protected:
    // Writes and loads one small metadata set per earlier generation: "VelmoraOne" is the first,
    // "Velmora" the second. The base SetUp runs first. Current reads a further set, "Velmora3",
    // which is not written here.
    void SetUp() override
    {
        treetest::TreeTest::SetUp();
        const std::filesystem::path folder = testsupport::FreshTestFolder("legacy");
        for (const char* set : {"Velmora", "VelmoraOne"})
        {
            const std::string path = (folder / (std::string(set) + ".xml")).string();
            std::ofstream xml(path);
            xml << "<?xml version=\"1.0\"?>\n<ParameterMetadata version=\"70\">\n<ParameterDisplayTypes/>\n"
                   "<ParameterValueLists/>\n<ParameterChunks>\n<ParameterChunk name=\"Filter\">\n";
            // Each generation's filter description lists its own keys in its node's order.
            const bool first = std::string(set) == "VelmoraOne";
            const SNodeParameterKey* keys = first ? kFirstKeys : kSecondKeys;
            const size_t count = first ? std::size(kFirstKeys) : std::size(kSecondKeys);
            for (size_t i = 0; i < count; ++i)
                xml << "<Parameter id=\"" << keys[i].key << "\" name=\"" << keys[i].key << "\" type=\"continuous\"/>\n";
            xml << "</ParameterChunk>\n<ParameterChunk name=\"Layer\">\n"
                   "<Parameter id=\"pfmo\" name=\"pfmo\" type=\"continuous\"/>\n</ParameterChunk>\n"
                   "</ParameterChunks>\n<Parameters/>\n</ParameterMetadata>\n";
            // Closing flushes the stream; without it the loader could read a truncated file.
            xml.close();
            // A fatal failure here makes GoogleTest skip the test body but still run TearDown,
            // which then finds no owned nodes.
            ASSERT_TRUE(LoadParameterMetadata(path.c_str(), nullptr, set)) << set;
        }
    }
    void TearDown() override
    {
        // Nodes are released front to back, before the base fixture is torn down, so a filter goes
        // before the layer it hangs under.
        for (CChunkInstance* n : owned)
            n->Release();
        treetest::TreeTest::TearDown();
    }
    template <class T, class... A>
    T* Own(A&&... a)
    {
        T* n = new T(std::forward<A>(a)...);
        // Inserting at the front reverses creation order: a layer and then its filter give
        // {filter, layer}. This holds only if parents are created first, as both generation
        // helpers do.
        owned.insert(owned.begin(), n);  // children before their parents
        return n;
    }
    // The set must be loaded already, since the lookup result is used without a null check.
    CParameterChunk* Legacy(const char* set, const char* chunk) { return GetParameterMetadata(set)->FindChunk(chunk); }
    template <class Node>
    Node* Current(const char* description, const char* key)
    {
        Node* n = Own<Node>(GetParameterMetadata("Velmora3")->FindChunk(description), nullptr, key, "Filter");
        // Starting from defaults means that a value a test sets before CopyFrom stands out
        // afterwards as either kept or overwritten.
        n->ResetToDefaults(true);
        return n;
    }
    // A first-generation filter under its layer, with a few stored values.
    CTestLegacyFilter* FirstGeneration(CTestImporter** layer = nullptr)
    {
        auto* l = Own<CTestImporter>(Legacy("VelmoraOne", "Layer"), nullptr, "l1");
        auto* f = Own<CTestLegacyFilter>(Legacy("VelmoraOne", "Filter"), l, kFirstKeys, int(std::size(kFirstKeys)));
        f->SetParent(l);
        // Stored choices are scaled by 128, so this is model 2, kept on the layer rather than on
        // the filter.
        l->GetModel()->SetPendingValue(2 * 128);
        // The bypass of 5 is far below one whole step of 128, so the ladder's expected 128 shows
        // that the import normalizes it instead of copying it.
        Set(f, {{"bp", 5}, {"ks", 4000}, {"ac", 128}, {"bo", 128}});
        if (layer)
            *layer = l;
        return f;
    }
    // A second-generation filter two levels under its Master.
    CTestLegacyFilter* SecondGeneration(CTestImporter** master = nullptr)
    {
        // The chain is filter, then "l1", then Master, so recording a rename means looking past
        // the direct parent.
        auto* m = Own<CTestImporter>(Legacy("Velmora", "Layer"), nullptr, "Master");
        // The layer between them records nothing: only the Master is the importer.
        auto* l = Own<CContainerChunkInstance>(Legacy("Velmora", "Layer"), CT_LAYER, kCategoryOther, m, "l1", "Layer",
                                               "L", 0, -1, -1, 0, nullptr);
        auto* f = Own<CTestLegacyFilter>(Legacy("Velmora", "Filter"), l, kSecondKeys, int(std::size(kSecondKeys)));
        l->SetParent(m);
        f->SetParent(l);
        // The stored slope, 3 * 128, equals what GetCurrentSlope gives, so a slope check here
        // cannot tell the two sources apart. The drive type "dt" of 128 together with the pregain
        // of 9000 sets up the VAnalog pregain case.
        Set(f, {{"bp", 128}, {"fs", 3 * 128}, {"am", 128}, {"bo", 128}, {"ac", 128}, {"at", 11}, {"de", 12},
                {"ts", 13}, {"dt", 128}, {"pg", 9000}});
        if (master)
            *master = m;
        return f;
    }
    // Every key must exist on the node, because the found parameter is used unchecked.
    static void Set(CChunkInstance* n, std::initializer_list<std::pair<const char*, int32_t>> values)
    {
        for (auto [key, value] : values)
            n->FindParameter(key)->SetPendingValue(value);
    }
    static int32_t Pending(CChunkInstance* n, const char* key) { return n->FindParameter(key)->GetPendingValue(); }

    // Holds every node made through Own, children ahead of their parents; TearDown releases them.
    std::vector<CChunkInstance*> owned;
};
}  // namespace

TEST_F(FilterEarlierGenerationTest, FirstGenerationFilterBecomesALadder)
{
    CTestImporter* layer = nullptr;
    CTestLegacyFilter* old = FirstGeneration(&layer);
    auto* ladder = Current<CLadderFilterChunkInstance>("Ladder Filter", "fl1");
    ladder->GetKeyTrackParameter()->SetPendingValue(1);
    // A nonzero start value, so that the 0 expected below proves the import clears it.
    ladder->FindParameter("px")->SetPendingValue(500);
    ASSERT_TRUE(ladder->CopyFrom(old));
    EXPECT_EQ(2 * 128, Pending(ladder, "ft"));  // the legacy node's conversions
    EXPECT_EQ(3 * 128, Pending(ladder, "fs"));
    EXPECT_EQ(128, Pending(ladder, "bp"));  // any stored bypass above 0 is on
    EXPECT_EQ(0, Pending(ladder, "px"));
    EXPECT_EQ(0, Pending(ladder, "py"));
    EXPECT_EQ(4000, Pending(ladder, "ks"));
    EXPECT_EQ(128, Pending(ladder, "ac"));
    EXPECT_EQ(128, Pending(ladder, "bo"));
    EXPECT_EQ(2 * 128, Pending(ladder, "am"));  // the layer's analog model
    const std::set<std::pair<std::string, std::string>> renames = {
        {"re", "re"}, {"cf", "cf"}, {"gn", "gn"}, {"dr", "dr"}, {"pg", "pg"}};
    // Only these five are recorded. "bp", "ks", "ac" and "bo" reach the ladder as values without a
    // rename, unlike the second generation, where "ks" is recorded as well.
    EXPECT_EQ(renames, layer->renames);
}

TEST_F(FilterEarlierGenerationTest, SecondGenerationFilterBecomesEachKind)
{
    CTestImporter* master = nullptr;
    CTestLegacyFilter* old = SecondGeneration(&master);
    // Differs from the default type 2, so the expected 8 * 128 = 1024 must come from the
    // conversion. The same legacy node feeds every kind below, so the imports must leave its
    // values intact.
    old->type = 8;
    const std::set<std::pair<std::string, std::string>> shared = {{"ks", "ks"}, {"cf", "cf"}, {"re", "re"},
                                                                  {"gn", "gn"}, {"dr", "dr"}, {"pg", "pg"}};

    auto* va = Current<CVAnalogFilterChunkInstance>("VAnalog Filter", "fv1");
    // A marker: the import must leave "ps" alone, while the four keys checked before it end at 0.
    va->FindParameter("ps")->SetPendingValue(77);
    ASSERT_TRUE(va->CopyFrom(old));
    EXPECT_EQ(8 * 128, Pending(va, "ft"));
    EXPECT_EQ(3 * 128, Pending(va, "fs"));
    EXPECT_EQ(128, Pending(va, "bp"));
    EXPECT_EQ(0, Pending(va, "pg"));  // a drive type of 1 moved the pregain to the waveshaper
    EXPECT_EQ(128, Pending(va, "am"));
    EXPECT_EQ(128, Pending(va, "bo"));
    for (const char* key : {"pf", "pr", "pd", "pm"})
        EXPECT_EQ(0, Pending(va, key)) << key;
    EXPECT_EQ(77, Pending(va, "ps"));
    auto expected = shared;
    for (const char* key : {"c2", "fm", "fp", "s1", "s2", "t1", "t2"})
        expected.insert({key, key});
    // Thirteen pairs: the six shared ones and seven for this kind. "pg" is still recorded although
    // its value was set to 0.
    EXPECT_EQ(expected, master->renames);

    // The record accumulates over imports; without clearing, the "s1" and "s2" pairs from VAnalog
    // would fail the digital comparison.
    master->renames.clear();
    auto* digital = Current<CDigitalFilterChunkInstance>("Digital Filter", "fd1");
    ASSERT_TRUE(digital->CopyFrom(old));
    EXPECT_EQ(11, Pending(digital, "at"));
    EXPECT_EQ(12, Pending(digital, "de"));
    EXPECT_EQ(13, Pending(digital, "ts"));
    EXPECT_EQ(128, Pending(digital, "bo"));
    expected = shared;
    for (const char* key : {"c2", "fm", "fp", "t1", "t2"})
        expected.insert({key, key});
    EXPECT_EQ(expected, master->renames);

    master->renames.clear();
    auto* comb = Current<CCombFilterChunkInstance>("Comb Filter", "fc1");
    old->FindParameter("c2")->SetPendingValue(4321);
    ASSERT_TRUE(comb->CopyFrom(old));
    // The comb does not follow the legacy type: 8 still gives 0. The other expected values are
    // whole steps too, 16256 being 127 * 128 and 896 being 7 * 128.
    EXPECT_EQ(0, Pending(comb, "ft"));
    EXPECT_EQ(16256, Pending(comb, "fm"));
    EXPECT_EQ(128, Pending(comb, "lt"));
    EXPECT_EQ(0, Pending(comb, "ht"));
    EXPECT_EQ(896, Pending(comb, "hf"));
    EXPECT_EQ(12, Pending(comb, "de"));
    expected = shared;
    expected.insert({"c2", "lf"});  // the second cutoff tunes the loop's first section
    EXPECT_EQ(4321, Pending(comb, "lf"));
    // Unlike the two kinds before it, the comb has no "fm" rename, and "c2" is recorded under a
    // different current id.
    EXPECT_EQ(expected, master->renames);

    // The casts give the braced list a single element type, which the range loop needs. Renames
    // are not compared for these three kinds.
    for (CBaseFilterChunkInstance* n :
         {static_cast<CBaseFilterChunkInstance*>(Current<CBiteFilterChunkInstance>("Bite Filter", "fb1")),
          static_cast<CBaseFilterChunkInstance*>(Current<CStateVariableFilterChunkInstance>("State Variable Filter", "fs1")),
          static_cast<CBaseFilterChunkInstance*>(Current<CDiodeLadderFilterChunkInstance>("Diode Ladder Filter", "fo1"))})
    {
        SCOPED_TRACE(n->GetName());
        ASSERT_TRUE(n->CopyFrom(old));
        EXPECT_EQ(128, Pending(n, "am"));
        EXPECT_EQ(128, Pending(n, "ac"));
        EXPECT_EQ(128, Pending(n, "bo"));
    }
}

// A damaged earlier preset: no importer above the node, no layer, no conversions. The import
// still converts what the node itself holds and records nothing.
TEST_F(FilterEarlierGenerationTest, MissingImporterParentOrConversionsAreSkipped)
{
    auto* orphan = Own<CTestPlainLegacyFilter>(Legacy("VelmoraOne", "Filter"), nullptr);
    Set(orphan, {{"bp", 128}, {"ks", 300}, {"ac", 128}});
    for (CBaseFilterChunkInstance* n :
         {static_cast<CBaseFilterChunkInstance*>(Current<CLadderFilterChunkInstance>("Ladder Filter", "fl1")),
          static_cast<CBaseFilterChunkInstance*>(Current<CBiteFilterChunkInstance>("Bite Filter", "fb1")),
          static_cast<CBaseFilterChunkInstance*>(Current<CStateVariableFilterChunkInstance>("State Variable Filter", "fs1")),
          static_cast<CBaseFilterChunkInstance*>(Current<CVAnalogFilterChunkInstance>("VAnalog Filter", "fv1"))})
    {
        SCOPED_TRACE(n->GetName());
        // Type, slope and model get nonzero values first, so the checks below can tell "kept" from
        // "reset to 0".
        n->FindParameter("ft")->SetPendingValue(3 * 128);
        n->GetSlopeParameter()->SetPendingValue(2 * 128);
        n->FindParameter("am")->SetPendingValue(128);
        // With a null parent there is no importer to record to, yet the import must still succeed.
        ASSERT_TRUE(n->CopyFrom(orphan));
        EXPECT_EQ(3 * 128, Pending(n, "ft"));  // no conversions: kept
        EXPECT_EQ(2 * 128, Pending(n, "fs"));
        EXPECT_EQ(128, Pending(n, "am"));  // no layer: kept
        EXPECT_EQ(128, Pending(n, "bp"));
        EXPECT_EQ(300, Pending(n, "ks"));
    }
    // A second-generation node with no Master above it.
    auto* second = Own<CTestLegacyFilter>(Legacy("Velmora", "Filter"), nullptr, kSecondKeys, int(std::size(kSecondKeys)));
    auto* comb = Current<CCombFilterChunkInstance>("Comb Filter", "fc1");
    auto* digital = Current<CDigitalFilterChunkInstance>("Digital Filter", "fd1");
    // Here the conversions exist but the parent does not; only the success of the import is
    // checked.
    EXPECT_TRUE(comb->CopyFrom(second));
    EXPECT_TRUE(digital->CopyFrom(second));
    // Not a filter: refused.
    auto* notFilter = Own<CTestKeyListNode>(Legacy("Velmora", "Filter"), CT_LFO, nullptr, "lf", "LFO", "L", 0,
                                                   kSecondKeys, int(std::size(kSecondKeys)));
    // This node has a filter's description and full key list, so the refusal must rest on its
    // chunk type, CT_LFO.
    EXPECT_FALSE(comb->CopyFrom(notFilter));
}
