/*
 * Checks how waveform parameters hold resources and which resource files a node puts into an
 * archive. A small wavetable node with two waveform parameters carries the resources. One test
 * follows the reference count as a wavetable is set, copied to a second node and released; the
 * other changes the flags and resources and counts the archive entries. The resources are local
 * objects, so the nodes must let go of them before they leave scope.
 */
#include <filesystem>
#include <fstream>

#include "presettree/tests/TestNodes.h"
#include "foundation/Archive.h"
#include "samples/ResourceObject.h"
#include "waves/WaveformParameter.h"
#include "testsupport/TestFolders.h"

using namespace testnodes;

namespace
{
namespace fs = std::filesystem;

// A wavetable oscillator node whose two waveform parameters share one type parameter. The
// parameters are members registered by address, so they live as long as the node.
class CWaveNode : public CChunkInstance
{
public:
    explicit CWaveNode(CParameterChunk* d)
        : CChunkInstance(d, CT_WAVETABLE_OSCILLATOR, kCategorySynthModule, nullptr, "ow1", "Wavetable", nullptr, 0, -1,
                         -1, 0, nullptr)
    {
        AddParameter(&type, "wt");
        AddWaveformParameter(&w1, "w1", &type);
        AddWaveformParameter(&w2, "w2", &type);
    }
    CParameter type;
    CWaveformParameter w1, w2;
};

fs::path TempDir()
{
    // An existing folder is no error here, so each caller may ask for it again.
    fs::path dir = testsupport::TestRoot() / "waveform-resources";
    fs::create_directories(dir);
    return dir;
}

std::string MakeFile(const char* name)
{
    fs::path p = TempDir() / name;
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before its path is returned.
    std::ofstream(p) << "wave data";
    return p.string();
}

class WaveformResourcesTest : public NodeTest
{
};
}  // namespace

TEST_F(WaveformResourcesTest, WavetableReferencesStayBalanced)
{
    Owned<CWaveNode> a(new CWaveNode(Chunk("Wavetable Oscillator")));
    Owned<CWaveNode> b(new CWaveNode(Chunk("Wavetable Oscillator")));
    EXPECT_EQ(2, a->w1.GetResourceKind());
    EXPECT_EQ(&a->type, a->w1.GetWaveTypeParameter());
    CResourceObject table(0, "Table", "User", nullptr, kResourceWavetable, "/nowhere/table.vlwt");
    a->w1.SetWavetable(&table, true);
    EXPECT_EQ(1, table.GetReferenceCount());
    // The copy takes a reference of its own, so the count goes from 1 to 2, one for each node.
    EXPECT_TRUE(b->CopyFrom(a.get()));
    EXPECT_EQ(&table, b->w1.GetWavetable());
    EXPECT_EQ(2, table.GetReferenceCount());
    b->ReleaseWavetables();
    EXPECT_EQ(nullptr, b->w1.GetWavetable());
    EXPECT_EQ(1, table.GetReferenceCount());
    // The table was declared after the nodes and is destroyed before them, so both must have
    // released it by then.
    a->ReleaseWavetables();
    EXPECT_EQ(0, table.GetReferenceCount());
}

TEST_F(WaveformResourcesTest, CollectsUserAndFactoryFiles)
{
    const std::string userFile = MakeFile("user.vlwt");
    const std::string factoryFile = MakeFile("factory.vlwt");
    CResourceObject user(3, "User table", "User\\Tables", nullptr, kResourceWavetable, userFile.c_str());
    CResourceObject factory(4, "Factory table", "Factory\\Tables", nullptr, kResourceWavetable, factoryFile.c_str());
    CResourceObject basic(0, "Sine", "Basic", nullptr, kResourceSingleCycleWaveform, "");
    CResourceObject unlisted(-1, "Loose", "User", nullptr, kResourceWavetable, userFile.c_str());

    Owned<CWaveNode> node(new CWaveNode(Chunk("Wavetable Oscillator")));
    node->w1.SetResource(&user);
    node->w2.SetResource(&factory);
    {
        CMyArchive archive((TempDir() / "a.vlar").string().c_str(), 0);
        // With the first flag false, the factory file on w2 is left out and the user file alone is
        // counted; the next block sets the flag and gets both.
        node->CollectResourceFiles(&archive, false, false, true);
        EXPECT_EQ(1, archive.GetEntryCount());
    }
    {
        CMyArchive archive((TempDir() / "b.vlar").string().c_str(), 0);
        node->CollectResourceFiles(&archive, true, false, true);
        EXPECT_EQ(2, archive.GetEntryCount());
    }
    {
        CMyArchive archive((TempDir() / "c.vlar").string().c_str(), 0);
        node->CollectResourceFiles(&archive, true, false, false);  // waveforms not asked for
        EXPECT_EQ(0, archive.GetEntryCount());
    }
    {
        // A basic shape ends the scan of the node; an unlisted resource is skipped.
        node->w1.SetResource(&basic);
        // w2 still holds the factory table, so a count of 0 shows that the scan stopped at w1 and
        // did not go on to it.
        CMyArchive archive((TempDir() / "d.vlar").string().c_str(), 0);
        node->CollectResourceFiles(&archive, true, false, true);
        EXPECT_EQ(0, archive.GetEntryCount());
        // Its first argument is -1 where the listed tables have 3 and 4. The file exists, so it is
        // not left out for being absent.
        node->w1.SetResource(&unlisted);
        node->CollectResourceFiles(&archive, true, false, true);
        // Same archive, still empty until now: w1 is passed over, the scan goes on, and the one
        // entry comes from w2.
        EXPECT_EQ(1, archive.GetEntryCount());
    }
}
