// Host states restored one after another into one live synth instance, as a host does when it
// switches projects, undoes or reloads: every restore must load cleanly whatever was loaded
// before, and a restored state must save to the same bytes it was saved as.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/MidiSynthPlugin.h"
#include "engine/tests/EngineTestSupport.h"
#include "foundation/Stream.h"
#include "presettree/ChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ModulationMatrix.h"
#include "presettree/QVChunkDataParser.h"

namespace
{
using Bytes = std::vector<uint8_t>;

Bytes KeyList(const char* keys)
{
    CMyMemoryStream stream(64);
    CMyStreamWriter writer(&stream);
    writer.WritePascalString16(keys);
    return Bytes(stream.GetData(), stream.GetData() + stream.GetSize());
}

Bytes SaveState(CMidiSynthPlugin& synth)
{
    void* data = nullptr;
    int size = 0;
    EXPECT_TRUE(synth.GetStateChunk(&data, &size));
    return Bytes(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

// A host state edited entry by entry, starting empty or from another state's entries.
class CState
{
public:
    CState() : m_parser(kVelmoraProductCodes, kVelmoraTypeCodes, false) {}
    explicit CState(const Bytes& from) : CState() { EXPECT_EQ(0, m_parser.Parse(from.data(), from.size(), false, true)); }

    CState& Blob(const char* name, const Bytes& bytes)
    {
        m_parser.SetBlob(name, bytes.data(), int(bytes.size()));
        return *this;
    }
    CState& Keys(const char* name, const char* keys) { return Blob(name, KeyList(keys)); }
    CState& Remove(const char* name)
    {
        m_parser.Remove(name);
        return *this;
    }
    CState& Version(int16_t version)
    {
        m_parser.SetShort("VERS", version);
        return *this;
    }
    Bytes Get(const char* name) const
    {
        const uint8_t* bytes = nullptr;
        int length = 0;
        EXPECT_TRUE(m_parser.GetBlob(name, &bytes, &length)) << name;
        return bytes ? Bytes(bytes, bytes + length) : Bytes();
    }
    // A matrix entry blob with its target path replaced.
    Bytes EntryWithTarget(const char* entry, const char* path) const
    {
        Bytes bytes = Get(entry);
        EXPECT_GE(bytes.size(), 34u);
        if (bytes.size() >= 34)
        {
            std::memset(bytes.data() + 2, 0, 32);
            std::memcpy(bytes.data() + 2, path, std::min<size_t>(std::strlen(path), 31));
        }
        return bytes;
    }
    Bytes Chunk()
    {
        m_parser.SetProductCode(kVelmoraProductCodes[0]);
        Bytes out(size_t(m_parser.GetChunkSize()));
        SChunkFileHeader header;
        header.totalSize = uint32_t(out.size());
        header.productCode = kVelmoraProductCodes[0];
        header.typeCode = kVelmoraTypeCodes[0];
        header.SetName("State");
        header.WriteTo(out.data());
        EXPECT_EQ(0, m_parser.Serialize(out.data(), true));
        return out;
    }

private:
    QVChunkDataParser m_parser;
};

struct SNamedState
{
    std::string name;
    Bytes chunk;
};

class HostStateSequenceTest : public enginetest::EngineFixture
{
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        ASSERT_NE(nullptr, StartEngine(44100));
        CMidiSynthPlugin source(nullptr, 44100, 0);
        m_init = SaveState(source);
        m_rootBlob = CState(m_init).Get("VL3");
    }

    // States of every kind a host hands over: bare key lists, whole sounds, reordered and
    // partly missing item lists, a second layer with its own routing, an older version.
    std::vector<SNamedState> States()
    {
        std::vector<SNamedState> states;
        auto add = [&](const char* name, CState& state) { states.push_back({name, state.Chunk()}); };
        add("root and matrix list", CState().Blob("VL3", m_rootBlob).Keys("MM", "1,2"));
        add("root and layer list", CState().Blob("VL3", m_rootBlob).Keys("L", "L1"));
        add("root and two layers", CState().Blob("VL3", m_rootBlob).Keys("L", "L1,L2"));
        states.push_back({"initial sound", m_init});
        add("modules and sources reordered",
            CState(m_init).Keys("L1.M", "fs1,ob1").Keys("L1.S", "ae2,ae1"));
        add("matrix list without entries", CState(m_init).Remove("MM.1").Remove("MM.2"));
        add("three entries, two without blobs", CState(m_init).Keys("MM", "1,2,3").Remove("MM.2"));
        {
            CState two(m_init);
            two.Keys("L", "L1,L2").Keys("MM", "1,2,3");
            for (const char* n : {"", ".M", ".M.ob1", ".M.fs1", ".S", ".S.ae1", ".S.ae2"})
                two.Blob(("L2" + std::string(n)).c_str(), two.Get(("L1" + std::string(n)).c_str()));
            two.Blob("MM.3", two.EntryWithTarget("MM.2", "L2.M.fs1.cf"));
            add("second layer with a routing", two);
        }
        add("short routing path", CState(m_init).Blob("MM.2", CState(m_init).EntryWithTarget("MM.2", "fs1.cf")));
        add("older version", CState(m_init).Version(70));
        return states;
    }

    // Every routing of the matrix points into the live tree.
    static void ExpectRoutingsInTree(CMidiSynthPlugin& synth, const std::string& context)
    {
        CMasterChunkInstance* root = synth.GetRoot();
        CModMatrixChunkInstance* matrix = root->GetModMatrix();
        ASSERT_NE(nullptr, matrix) << context;
        for (int i = 0; i < matrix->GetEntryCount(); ++i)
        {
            CParameter* target = matrix->GetEntry(i)->GetTargetParameter();
            if (!target)
                continue;
            ASSERT_NE(nullptr, target->GetOwner()) << context << ", entry " << i;
            EXPECT_EQ(root, target->GetOwner()->GetTopmost()) << context << ", entry " << i;
            EXPECT_NE(kChunkStateRemoved, target->GetOwner()->GetState()) << context << ", entry " << i;
        }
    }

    // A few blocks of a held note: the voices read every routing of the loaded sound.
    static void Play(CMidiSynthPlugin& synth)
    {
        ASSERT_TRUE(synth.SetBlockSize(256, 32));
        synth.StartPlayback(false, false, false);
        std::vector<float> left(256), right(256);
        SMidiEvent on{};
        on.status = 0x90;
        on.data1 = 60;
        on.data2 = 100;
        EXPECT_TRUE(synth.ProcessBlock(&on, 1, nullptr, nullptr, left.data(), right.data(), 256));
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(synth.ProcessBlock(nullptr, 0, nullptr, nullptr, left.data(), right.data(), 256));
    }

    Bytes m_init;
    Bytes m_rootBlob;
};

TEST_F(HostStateSequenceTest, SecondStateLoadsIntoTheInstanceOfTheFirst)
{
    CMidiSynthPlugin synth(nullptr, 44100, 0);
    const Bytes matrixList = CState().Blob("VL3", m_rootBlob).Keys("MM", "1,2").Chunk();
    const Bytes layerList = CState().Blob("VL3", m_rootBlob).Keys("L", "L1").Chunk();
    for (int round = 0; round < 3; ++round)
    {
        ASSERT_EQ(0, synth.LoadPresetFromHostChunk(matrixList.data(), int(matrixList.size())));
        ExpectRoutingsInTree(synth, "matrix list");
        ASSERT_EQ(0, synth.LoadPresetFromHostChunk(layerList.data(), int(layerList.size())));
        ExpectRoutingsInTree(synth, "layer list");
        Play(synth);
    }
}

TEST_F(HostStateSequenceTest, LongSequenceOfDifferentStatesIntoOneInstance)
{
    const std::vector<SNamedState> states = States();
    CMidiSynthPlugin synth(nullptr, 44100, 0);
    uint32_t seed = 12345;
    size_t previous = states.size();
    for (int load = 0; load < 120; ++load)
    {
        seed = seed * 1664525u + 1013904223u;
        size_t pick = (seed >> 8) % states.size();
        if (pick == previous)
            pick = (pick + 1) % states.size();
        previous = pick;
        const SNamedState& s = states[pick];
        const std::string context = "load " + std::to_string(load) + " (" + s.name + ")";
        ASSERT_EQ(0, synth.LoadPresetFromHostChunk(s.chunk.data(), int(s.chunk.size()))) << context;
        ExpectRoutingsInTree(synth, context);
        Play(synth);
        EXPECT_FALSE(SaveState(synth).empty()) << context;
    }
}

// Whatever the instance held before, a restored state saves to the bytes it was saved as, and
// a fresh instance restores it to the same bytes: the hash, the order of the item lists, the
// routing paths and the matrix entries all come back as they were.
TEST_F(HostStateSequenceTest, RestoredStatesSaveToTheSameBytes)
{
    const std::vector<SNamedState> states = States();
    CMidiSynthPlugin live(nullptr, 44100, 0);
    for (int pass = 0; pass < 2; ++pass)
        for (const SNamedState& s : states)
        {
            ASSERT_EQ(0, live.LoadPresetFromHostChunk(s.chunk.data(), int(s.chunk.size()))) << s.name;
            const Bytes saved = SaveState(live);
            ASSERT_EQ(0, live.LoadPresetFromHostChunk(saved.data(), int(saved.size()))) << s.name;
            EXPECT_EQ(saved, SaveState(live)) << s.name << ": restored into the live instance";
            CMidiSynthPlugin fresh(nullptr, 44100, 0);
            ASSERT_EQ(0, fresh.LoadPresetFromHostChunk(saved.data(), int(saved.size()))) << s.name;
            EXPECT_EQ(saved, SaveState(fresh)) << s.name << ": restored into a fresh instance";
        }
}

// A state keeps the order of its item lists through a restore.
TEST_F(HostStateSequenceTest, ItemListsKeepTheirStoredOrder)
{
    CMidiSynthPlugin synth(nullptr, 44100, 0);
    const Bytes reordered = CState(m_init).Keys("L1.M", "fs1,ob1").Keys("L1.S", "ae2,ae1").Chunk();
    ASSERT_EQ(0, synth.LoadPresetFromHostChunk(reordered.data(), int(reordered.size())));
    CState saved(SaveState(synth));
    EXPECT_EQ(KeyList("fs1,ob1"), saved.Get("L1.M"));
    EXPECT_EQ(KeyList("ae2,ae1"), saved.Get("L1.S"));
}
}  // namespace
