// Resources a preset carries as bytes (waveforms, sfz maps and wavetables the library does not
// list): the waveform parameter rebuilds them when the preset is read, node copies share them,
// and damaged bytes never crash or hang the read.
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Stream.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/tests/TestNodes.h"
#include "samples/ResourceObject.h"
#include "samples/SampleData.h"
#include "samples/SfzFile.h"
#include "samples/WaveFile.h"
#include "testsupport/TestFolders.h"
#include "waves/Line.h"
#include "waves/Waveform.h"
#include "dsp/AudioBuffer.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/VelmoraWavetable.h"
#include "waves/WaveTableManager.h"
#include "waves/WaveformParameter.h"

using namespace testnodes;

namespace
{
// Stored type numbers. The type parameter keeps them shifted left by 7, so 6 reads back as 768 and
// 8 as 1024.
constexpr int kSingleCycle = 6;
constexpr int kSfz = 7;
constexpr int kWavetable = 8;

// The smallest node that can carry a waveform: the parameter w1 is registered with a pointer to
// type, so the two have to live in the same node. Tests set the type before they hand w1 a
// resource.
class CWaveNode : public CChunkInstance
{
public:
    CWaveNode(CParameterChunk* d, CContainerChunkInstance* parent)
        : CChunkInstance(d, CT_WAVETABLE_OSCILLATOR, kCategorySynthModule, parent, "ow1", "Wavetable", nullptr, 0, -1,
                         -1, 0, nullptr)
    {
        AddParameter(&type, "wt");
        AddWaveformParameter(&w1, "w1", &type);
        m_registeredParameters = GetParameterCount();
    }
    void SetWaveType(int t)
    {
        // The value goes in as pending and is applied at once, so the next call on w1 already sees
        // the new type.
        type.SetPendingValue(t << 7);
        type.ApplyPendingValue();
    }
    CParameter type;
    CWaveformParameter w1;
};

using Bytes = std::vector<uint8_t>;

// Saves the whole node under the name "n" and copies the bytes out, because the pointer GetBlob
// hands back is not kept past the local parser. A failed save is only recorded, since a function
// that returns a value cannot use ASSERT; the result is then whatever GetBlob left, at worst an
// empty vector.
Bytes BlobOf(CChunkInstance* node)
{
    QVChunkDataParser parser;
    EXPECT_TRUE(node->WriteToParser(&parser, "n"));
    const uint8_t* data = nullptr;
    int length = 0;
    EXPECT_TRUE(parser.GetBlob("n", &data, &length));
    return Bytes(data, data + length);
}

// The reverse of BlobOf. Reading leaves the values pending, so without the apply step GetResource
// would not yet show what was read.
void LoadBlob(CChunkInstance* node, const Bytes& blob)
{
    QVChunkDataParser parser;
    parser.SetBlob("n", blob.data(), int(blob.size()));
    node->ReadFromParser(&parser, 71, 2, "n");
    node->ApplyPendingValues();
}

// The parameter's stored form alone: 16-bit flag, 16-bit type, 32-bit length and the bytes.
Bytes StoredForm(CWaveformParameter* w)
{
    CMyMemoryStream stream(4096);
    CMyStreamWriter writer(&stream);
    EXPECT_TRUE(w->WriteToStream(&writer));
    return Bytes(stream.GetData(), stream.GetData() + stream.GetSize());
}

// Sets up one library with one real sample, and owns what the tests make: nodes by reference
// count, unsaved resources by plain pointer. Tests take both from NewNode and MakeUnsaved and
// leave the cleanup to TearDown.
class WaveformParameterEmbeddedTest : public NodeTest
{
protected:
    void SetUp() override
    {
        NodeTest::SetUp();
        folder = testsupport::FreshTestFolder("embedded").string();
        {
            // The inner block destroys the file stream before the sample below is pointed at the
            // file.
            CWaveFile wave(44100, 16, 500, 1, 1);
            CMyFileStream out((folder + "/hit.wav").c_str(), kFileModeWrite);
            wave.Write(&out, true, false);
        }
        library = std::make_unique<CWaveTableManager>();
        SetWaveTableManager(library.get());
        // Folder and file name match the default_path and sample= entries in the map text of
        // MakeUnsaved, which is how a parsed map finds this object.
        hit = new CSampleData(0, "hit.wav", "User\\Drums", library.get(), (folder + "/hit.wav").c_str());
        library->AddSample(hit);
        root = std::make_unique<CMasterChunkInstance>(nullptr);
    }
    void TearDown() override
    {
        // Nodes go first. While they hold references, their embedded resources count as used and
        // the cleanup below would leave them, and the unsaved originals must not be deleted under
        // a node.
        for (CWaveNode* n : nodes)
            n->Release();
        nodes.clear();
        root.reset();
        EXPECT_EQ(0, CWaveformParameter::GetEmbeddedResourceCount() - CWaveformParameter::DeleteUnusedEmbeddedResources());
        for (CResourceObject* r : made)
            delete r;
        made.clear();
        // The resources in made were built with a pointer to the library, so they go before it
        // does. The global manager pointer is cleared before the library is destroyed, so that it
        // never dangles.
        SetWaveTableManager(nullptr);
        library.reset();
        NodeTest::TearDown();
    }

    CWaveNode* NewNode()
    {
        // The list owns this reference and TearDown releases it, so a test must not release a node
        // from here itself.
        nodes.push_back(new CWaveNode(Chunk("Wavetable Oscillator"), nullptr));
        return nodes.back();
    }

    // An unsaved resource of the stored type, made the way an editor makes one.
    CResourceObject* MakeUnsaved(int t, int variant)
    {
        // The variant changes the content, so that different variants give different bytes:
        // another harmonic of the sine, another lokey, or another shape of the wavetable's source.
        CResourceObject* r = nullptr;
        if (t == kSingleCycle)
        {
            std::vector<float> cycle(2048);
            for (int i = 0; i < 2048; ++i)
            {
                // Whole 16-bit steps, as the waveform file stores them.
                const double v = std::sin(6.283185307179586 * (1 + variant) * i / 2048.0) * 0.5 + (i < 1024 ? 0.25 : -0.25);
                // The sine reaches 0.5 and the step adds 0.25, so values stay within 0.75 of zero
                // and nothing clips. For variant 0 at i = 512 that is 0.75, or 24576 / 32768
                // exactly. Unrounded values would come back slightly changed, and Differs could
                // then report a difference.
                cycle[size_t(i)] = float(std::lround(v * 32768.0) / 32768.0);
            }
            r = new CSingleCycleWaveform(library.get(), cycle.data());
        }
        else if (t == kSfz)
        {
            // The cast gives the null a type, so that the constructor taking a CSfzFile pointer is
            // chosen.
            auto* map = new CSfzFile(library.get(), static_cast<CSfzFile*>(nullptr), false);
            const std::string text = "<control> default_path=User\\Drums\n<group> lokey=" +
                                     std::to_string(20 + variant) + "\n<region> sample=hit.wav key=36\n"
                                     "<region> sample=hit.wav lokey=40 hikey=52 pitch_keycenter=44\n";
            map->Parse(text.c_str(), int32_t(text.size()));
            r = map;
        }
        else if (t == kWavetable)
        {
            // The 1 is the source processor type, a line source, and the variant is passed as its
            // shape.
            auto* table = new CVelmoraWavetable(library.get(), 1, variant);
            r = table;
        }
        // Recorded here so that TearDown deletes it; callers only borrow the pointer.
        made.push_back(r);
        return r;
    }

    std::string folder;
    std::unique_ptr<CWaveTableManager> library;
    CSampleData* hit = nullptr;
    std::unique_ptr<CMasterChunkInstance> root;
    std::vector<CWaveNode*> nodes;
    std::vector<CResourceObject*> made;
};

// Pairs a stored type number with the kind its rebuilt resource must report.
struct SKind
{
    int type;
    int32_t kind;
};
const SKind kKinds[] = {
    {kSingleCycle, kResourceSingleCycleWaveform}, {kSfz, kResourceSfzFile}, {kWavetable, kResourceWavetable}};

TEST_F(WaveformParameterEmbeddedTest, EmbeddedResourcesReloadUnchangedAndSaveToTheSameBytes)
{
    for (const SKind& k : kKinds)
    {
        SCOPED_TRACE(k.type);
        CWaveNode* a = NewNode();
        a->SetWaveType(k.type);
        CResourceObject* original = MakeUnsaved(k.type, 0);
        a->w1.SetResource(original, true);
        const Bytes blob = BlobOf(a);

        // This node never gets SetWaveType: the blob carries the type along with the resource,
        // which the check of the type value below confirms.
        CWaveNode* b = NewNode();
        LoadBlob(b, blob);
        CResourceObject* r = b->w1.GetResource();
        ASSERT_NE(nullptr, r);
        // A different object proves that the resource was rebuilt from bytes and not found again
        // through a pointer.
        EXPECT_NE(original, r);
        EXPECT_EQ(k.kind, r->GetKind());
        EXPECT_FALSE(r->IsStoredInLibrary());
        EXPECT_EQ(-1, r->GetIndex());
        EXPECT_TRUE(r->IsLoaded());
        EXPECT_GT(r->GetReferenceCount(), 0);
        // Compared in both directions, because each object runs its own comparison.
        EXPECT_FALSE(r->Differs(original));
        EXPECT_FALSE(original->Differs(r));
        EXPECT_EQ(k.type << 7, b->type.GetValue());
        EXPECT_EQ(blob, BlobOf(b));
        a->w1.SetResource(nullptr, true);
    }
}

TEST_F(WaveformParameterEmbeddedTest, ReadMapBindsTheLibrarySamplesItNames)
{
    CWaveNode* a = NewNode();
    a->SetWaveType(kSfz);
    a->w1.SetResource(MakeUnsaved(kSfz, 1), true);
    CWaveNode* b = NewNode();
    LoadBlob(b, BlobOf(a));
    auto* map = dynamic_cast<CSfzFile*>(b->w1.GetResource());
    ASSERT_NE(nullptr, map);
    ASSERT_EQ(1, map->GetGroupCount());
    ASSERT_EQ(2, map->GetGroup(0)->GetRegionCount());
    // Pointer equality: both regions must use the library's own sample object, not a copy loaded
    // on the side.
    EXPECT_EQ(hit, map->GetGroup(0)->GetRegion(0)->GetSampleData());
    EXPECT_EQ(hit, map->GetGroup(0)->GetRegion(1)->GetSampleData());
    a->w1.SetResource(nullptr, true);
}

TEST_F(WaveformParameterEmbeddedTest, NamedFormCarriesTheBytesBack)
{
    for (const SKind& k : kKinds)
    {
        SCOPED_TRACE(k.type);
        CWaveNode* a = NewNode();
        a->SetWaveType(k.type);
        CResourceObject* original = MakeUnsaved(k.type, 2);
        a->w1.SetResource(original, true);
        QVChunkDataParser parser;
        ASSERT_TRUE(a->w1.WriteToParser(&parser, "k", true));
        // Starts at -1 so that a value left unwritten cannot pass for the expected 0. An embedded
        // resource has 0 under the name itself and its bytes under the name plus "data", here
        // "kdata".
        int64_t key = -1;
        ASSERT_TRUE(parser.GetInt64("k", &key));
        EXPECT_EQ(0, key);

        CWaveNode* b = NewNode();
        // Only w1 is written in this form, not the type parameter, so the reader's type has to be
        // set by hand before reading.
        b->SetWaveType(k.type);
        ASSERT_TRUE(b->w1.ReadFromParser(&parser, 71, 2, "k", true));
        b->w1.ApplyPendingValue();
        CResourceObject* r = b->w1.GetResource();
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(k.kind, r->GetKind());
        EXPECT_FALSE(r->Differs(original));
        QVChunkDataParser again;
        ASSERT_TRUE(b->w1.WriteToParser(&again, "k", true));
        const uint8_t *x = nullptr, *y = nullptr;
        int xn = 0, yn = 0;
        ASSERT_TRUE(parser.GetBlob("kdata", &x, &xn));
        ASSERT_TRUE(again.GetBlob("kdata", &y, &yn));
        EXPECT_EQ(Bytes(x, x + xn), Bytes(y, y + yn));
        a->w1.SetResource(nullptr, true);
    }
}

TEST_F(WaveformParameterEmbeddedTest, CopiesShareTheResourceAndOutliveTheOriginal)
{
    for (const SKind& k : kKinds)
    {
        SCOPED_TRACE(k.type);
        CWaveNode* a = NewNode();
        a->SetWaveType(k.type);
        a->w1.SetResource(MakeUnsaved(k.type, 3), true);
        const Bytes blob = BlobOf(a);
        a->w1.SetResource(nullptr, true);

        // Made without NewNode because the test releases it below; from the list it would be
        // released a second time in TearDown.
        auto* loaded = new CWaveNode(Chunk("Wavetable Oscillator"), nullptr);
        LoadBlob(loaded, blob);
        CResourceObject* r = loaded->w1.GetResource();
        ASSERT_NE(nullptr, r);
        CWaveNode* copy = NewNode();
        ASSERT_TRUE(copy->CopyFrom(loaded));
        copy->ApplyPendingValues();
        EXPECT_EQ(r, copy->w1.GetResource());
        // Two nodes hold the resource equally, so half the count is one node's share, whatever
        // number of references a parameter takes. With 4 in total, 2 must remain after the
        // release.
        const int held = r->GetReferenceCount() / 2;
        EXPECT_GT(held, 0);
        loaded->Release();
        // The copy alone holds it now: still loaded, still its own bytes.
        EXPECT_EQ(held, r->GetReferenceCount());
        EXPECT_TRUE(r->IsLoaded());
        EXPECT_EQ(blob, BlobOf(copy));
        // Copies from earlier rounds are still in the node list, so no embedded resource is unused
        // at this point.
        EXPECT_EQ(0, CWaveformParameter::DeleteUnusedEmbeddedResources());
    }
}

TEST_F(WaveformParameterEmbeddedTest, ReloadKeepsAResourceSomethingElseStillHolds)
{
    CWaveNode* a = NewNode();
    a->SetWaveType(kSingleCycle);
    a->w1.SetResource(MakeUnsaved(kSingleCycle, 4), true);
    const Bytes first = BlobOf(a);
    a->w1.SetResource(MakeUnsaved(kSingleCycle, 5), true);
    const Bytes second = BlobOf(a);
    a->w1.SetResource(nullptr, true);
    // The embedded resources are counted across all nodes, so later checks compare against this
    // starting number.
    const int32_t keptBefore = CWaveformParameter::GetEmbeddedResourceCount();

    CWaveNode* playing = NewNode();
    LoadBlob(playing, first);
    CResourceObject* old = playing->w1.GetResource();
    ASSERT_NE(nullptr, old);
    // Something else (an editor, a copy) holds the old preset's waveform while the next loads.
    old->AddReference();
    LoadBlob(playing, second);
    EXPECT_NE(old, playing->w1.GetResource());
    // The node has dropped its share, which leaves just the reference added by hand.
    EXPECT_EQ(1, old->GetReferenceCount());
    EXPECT_TRUE(old->IsLoaded());
    EXPECT_EQ(0, CWaveformParameter::DeleteUnusedEmbeddedResources());
    // Loading the first preset again while the old one is held builds a resource of its own.
    CWaveNode* other = NewNode();
    LoadBlob(other, first);
    EXPECT_NE(old, other->w1.GetResource());
    EXPECT_FALSE(old->Differs(other->w1.GetResource()));
    // Let go, the old one unloads but stays valid for pointers still reading it, and the next
    // load of the same bytes takes it back instead of piling up copies.
    old->Release();
    // The cleanup call must not come between the release and the third load: it would delete this
    // now unused object while the test still reads it.
    EXPECT_FALSE(old->IsLoaded());
    const int32_t kept = CWaveformParameter::GetEmbeddedResourceCount();
    // Three were built since the start: the old one, the one from the second blob, and the
    // separate copy in other. The unloaded one still counts.
    EXPECT_EQ(keptBefore + 3, kept);
    CWaveNode* third = NewNode();
    LoadBlob(third, first);
    EXPECT_EQ(old, third->w1.GetResource());
    EXPECT_TRUE(old->IsLoaded());
    EXPECT_EQ(kept, CWaveformParameter::GetEmbeddedResourceCount());
    EXPECT_EQ(first, BlobOf(third));
}

TEST_F(WaveformParameterEmbeddedTest, MissingSamplesOfAnEmbeddedMapAreReported)
{
    auto* map = new CSfzFile(library.get(), static_cast<CSfzFile*>(nullptr), false);
    made.push_back(map);
    const std::string text = "<control> default_path=User\\Gone\n<region> sample=nothing.wav key=50\n";
    map->Parse(text.c_str(), int32_t(text.size()));
    CWaveNode* a = NewNode();
    // Only the parent link matters: the messages go to the topmost node.
    a->SetParent(root.get());
    a->SetWaveType(kSfz);
    a->w1.SetResource(map, true);
    const Bytes blob = BlobOf(a);
    a->w1.SetResource(nullptr, true);
    // Clears messages from the steps above, so that the single one expected below comes from the
    // load.
    root->ClearMissingResources();
    LoadBlob(a, blob);
    // A missing sample does not stop the map from being built.
    ASSERT_NE(nullptr, a->w1.GetResource());
    ASSERT_EQ(1u, root->GetMissingResources().size());
    // The message names the folder, not the file nothing.wav.
    EXPECT_EQ("Missing sample(s) for User\\Gone", root->GetMissingResources()[0]);
    a->SetParent(nullptr);
}

// Bit flips and cuts of the stored bytes: every read ends, whatever it makes of them.
TEST_F(WaveformParameterEmbeddedTest, DamagedBytesNeverCrashOrHang)
{
    for (const SKind& k : kKinds)
    {
        SCOPED_TRACE(k.type);
        CWaveNode* a = NewNode();
        a->SetWaveType(k.type);
        a->w1.SetResource(MakeUnsaved(k.type, 6), true);
        const Bytes good = StoredForm(&a->w1);
        a->w1.SetResource(nullptr, true);
        // The header takes 8 bytes, so this asks for more than 4 bytes of resource behind it.
        ASSERT_GT(good.size(), 12u);

        std::vector<Bytes> cases;
        // The short cuts end after nothing, the flag, the type, inside the length, and right after
        // the header; the last one loses a single byte.
        for (size_t cut : {size_t(0), size_t(2), size_t(4), size_t(7), size_t(8), size_t(12), size_t(20),
                           good.size() / 2, good.size() - 1})
            cases.emplace_back(good.begin(), good.begin() + std::ptrdiff_t(cut));
        // Flips in the header, the length, the RIFF sizes and counts, and spread over the body.
        std::vector<size_t> places = {2, 4, 5, 7, 8, 11, 12, 16, 19, 20, 24, 28, 32, 40, 48, 56, 60, 64};
        // Dividing by 31 keeps the number of places at 31 or fewer for a form of any size. For
        // 4000 bytes the step is 130.
        for (size_t p = 64; p < good.size(); p += good.size() / 31 + 1)
            places.push_back(p);
        for (size_t p : places)
            for (int bit : {0, 3, 7})
                if (p < good.size())
                {
                    // Each case starts from the good bytes, so it has exactly one flipped bit.
                    Bytes b = good;
                    b[p] ^= uint8_t(1 << bit);
                    cases.push_back(b);
                }
        // Lengths beyond the bytes, and negative.
        for (int32_t length : {int32_t(good.size()), 0x7FFFFFFF, -1, 1})
        {
            // The full size is 8 more than the bytes after the header, so it points just past the
            // end; 1 is the opposite, a length covering a single byte.
            Bytes b = good;
            std::memcpy(b.data() + 4, &length, 4);
            cases.push_back(b);
        }
        // One reader takes all cases in turn, so each read also has to replace what the damaged
        // one before it left behind.
        CWaveNode* reader = NewNode();
        for (const Bytes& bytes : cases)
        {
            // A damaged form can carry another type, so the type is put back before each read.
            reader->SetWaveType(k.type);
            CMyMemoryStream in(bytes.data(), int32_t(bytes.size()));
            CMyStreamReader r(&in, 0);
            // The result is ignored on purpose: a read may fail or succeed, and applying and
            // saving must work after either.
            reader->w1.ReadFromStream(&r, 71);
            reader->w1.ApplyPendingValue();
            // Whatever was read saves again.
            StoredForm(&reader->w1);
        }
        reader->w1.SetResource(nullptr, true);
    }
}
}  // namespace
