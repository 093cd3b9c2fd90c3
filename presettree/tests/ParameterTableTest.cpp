// A node's parameter table registers its rows in table order, once: blocks, arrays of blocks,
// parallel arrays and a base class's rows in their places, keys from the rows or the key
// functions, rows of the current metadata set left out of nodes bound to an earlier one.
#include <gtest/gtest.h>

#include <string>

#include "presettree/ChunkInstance.h"
#include "presettree/ParameterTable.h"

namespace
{
// A block of two parameters, used once as a single member and twice as an array element to show
// that its row table can be shared.
struct SPair
{
    CParameter first, second;
};

// Gives array elements keys of their own, since the "p" and "q" of kPairRows would repeat in every
// element. Both arguments index a 2 x 2 table directly and must be 0 or 1.
const char* PairKey(int index, int row)
{
    static const char* const kKeys[2][2] = {{"a0", "b0"}, {"a1", "b1"}};
    return kKeys[index][row];
}

const char* const kCellKeys[] = {"c0", "c1", "c2"};

// The index comes first and the lane second, so the registration order is x0, y0, x1, y1.
const char* LaneKey(int index, int lane)
{
    static const char* const kKeys[2][2] = {{"x0", "y0"}, {"x1", "y1"}};
    return kKeys[index][lane];
}

// The numbers are positions inside the block; the enclosing table adds the block's own start.
constexpr SParameterRow<SPair> kPairRows[] = {Row<&SPair::first>(0, "p"), Row<&SPair::second>(1, "q")};

class CBaseTableNode : public CChunkInstance
{
public:
    enum
    {
        // kBaseCount is 1 and doubles as the first free position for a derived class.
        kBase,
        kBaseCount
    };
    CBaseTableNode() : CChunkInstance(nullptr, CT_LFO, 1, nullptr, "t", "T", nullptr, 0, -1, -1, 0, nullptr) {}
    void RegisterParameters() override;
    // Has to be called before RegisterParameters, which decides by the generation which rows to
    // leave out.
    void SetGeneration(int generation) { m_metadataGeneration = generation; }
    int baseRegistrations = 0;

private:
    static const SParameterRow<CBaseTableNode> kParameterRows[];
    CParameter m_base;
};

// Defined after the class because the row takes a pointer to a member, and the class has to be
// complete for that.
constexpr SParameterRow<CBaseTableNode> CBaseTableNode::kParameterRows[] = {Row<&CBaseTableNode::m_base>(kBase, "base")};

void CBaseTableNode::RegisterParameters()
{
    static_assert(ParameterRowsInOrder(kParameterRows, kBaseCount));
    // True is returned when the rows were registered by this call, so the counter shows how often
    // the base really registered.
    if (RegisterParameterTable(*this, kParameterRows, m_registeredParameters))
        ++baseRegistrations;
}

class CTableNode : public CBaseTableNode
{
public:
    enum
    {
        // With kBaseCount at 1 the blocks start at kPair 3, kFirstPair 5, kFirstCell 9, kFirstLane
        // 12 and kCurrentOnly 16, which makes kCount 18. A block's size has to be added by hand to
        // the next start.
        kPlain = kBaseCount,
        kVintage,
        kPair,
        kFirstPair = kPair + 2,
        kFirstCell = kFirstPair + 4,
        kFirstLane = kFirstCell + 3,
        kCurrentOnly = kFirstLane + 4,
        kLast,
        kCount
    };
    void RegisterParameters() override;

    CParameter m_plain;
    CVintageParameter m_vintage;
    SPair m_pair;
    SPair m_pairs[2];
    CParameter m_cells[3];
    CParameter m_x[2], m_y[2];
    CParameter m_current, m_last;

private:
    static const SParameterRow<CTableNode> kParameterRows[];
};

using N = CTableNode;
// The base's parameters come in through BaseRow, so RegisterParameters below must not call the
// base class itself.
constexpr SParameterRow<N> N::kParameterRows[] = {
    BaseRow<CBaseTableNode, N>(kPlain),
    Row<&N::m_plain>(kPlain, "pl"),
    VintageRow<&N::m_vintage>(kVintage, "vn", 68, 0.25f),
    TableRow<&N::m_pair, kPairRows>(kPair),
    RepeatRow<&N::m_pairs, kPairRows, &PairKey>(kFirstPair),
    RepeatRow<&N::m_cells, kEntryRows<CParameter>, &KeyAt<kCellKeys>>(kFirstCell),
    ParallelRow<&LaneKey, &N::m_x, &N::m_y>(kFirstLane),
    Row<&N::m_current>(kCurrentOnly, "cu", kRowCurrentGenerationOnly),
    Row<&N::m_last>(kLast, "la"),
};

void CTableNode::RegisterParameters()
{
    static_assert(ParameterRowsInOrder(kParameterRows, kCount));
    RegisterParameterTable(*this, kParameterRows, m_registeredParameters);
}

// Rows out of their positions are refused at compile time.
constexpr SParameterRow<SPair> kSwappedRows[] = {Row<&SPair::second>(1, "q"), Row<&SPair::first>(0, "p")};
// Swapped positions fail, and so does a count of 3 for a table that fills two positions.
static_assert(!ParameterRowsInOrder(kSwappedRows));
static_assert(!ParameterRowsInOrder(kPairRows, 3));
static_assert(ParameterRowsInOrder(kPairRows, 2));

// Lists the keys by position: for each parameter it tries every known key and adds the one that
// finds it. A key outside the fixed list would not show up, so new rows need their key added
// there.
std::string Keys(CChunkInstance& node)
{
    std::string keys;
    for (int i = 0; i < node.GetParameterCount(); ++i)
    {
        CParameter* p = node.GetParameter(i);
        for (const char* key : {"base", "pl", "vn", "p", "q", "a0", "b0", "a1", "b1", "c0", "c1", "c2", "x0", "y0",
                                "x1", "y1", "cu", "la"})
            if (node.FindParameter(key) == p)
                keys += std::string(keys.empty() ? "" : " ") + key;
    }
    return keys;
}
}  // namespace

TEST(ParameterTable, RegistersRowsInTableOrderOnce)
{
    CTableNode* node = new CTableNode;
    node->RegisterParameters();
    ASSERT_EQ(CTableNode::kCount, node->GetParameterCount());
    EXPECT_EQ(CTableNode::kCount, node->GetRegisteredParameters());
    EXPECT_EQ("base pl vn p q a0 b0 a1 b1 c0 c1 c2 x0 y0 x1 y1 cu la", Keys(*node));
    // Element 1, row 1 of a two-row block: 1 x 2 + 1 = 3.
    EXPECT_EQ(&node->m_pairs[1].second, node->GetParameter(CTableNode::kFirstPair + 3));
    // Parallel arrays are interleaved, so m_y[0] follows m_x[0] directly instead of coming after
    // the whole of m_x.
    EXPECT_EQ(&node->m_y[0], node->GetParameter(CTableNode::kFirstLane + 1));
    EXPECT_EQ(&node->m_last, node->GetParameter(CTableNode::kLast));
    EXPECT_EQ(68, node->m_vintage.GetFirstVersion());
    EXPECT_EQ(0.25f, node->m_vintage.GetAmount());
    for (int i = 0; i < node->GetParameterCount(); ++i)
        EXPECT_EQ(i, node->GetParameter(i)->GetIndex()) << i;

    // Registered once: a second call adds nothing and the base registers only inside the table.
    node->RegisterParameters();
    EXPECT_EQ(CTableNode::kCount, node->GetParameterCount());
    EXPECT_EQ(1, node->baseRegistrations);
    node->Release();
}

TEST(ParameterTable, EarlierGenerationsLeaveOutTheCurrentSetsRows)
{
    CTableNode* node = new CTableNode;
    node->SetGeneration(CChunkInstance::kSecondGeneration);
    node->RegisterParameters();
    EXPECT_EQ(CTableNode::kCount - 1, node->GetParameterCount());
    EXPECT_EQ(nullptr, node->FindParameter("cu"));
    // The row left out leaves no gap: m_last moves from 17 to 16, so the enum's positions after
    // that row no longer match the node's.
    EXPECT_EQ(&node->m_last, node->GetParameter(CTableNode::kCurrentOnly));
    node->Release();
}
