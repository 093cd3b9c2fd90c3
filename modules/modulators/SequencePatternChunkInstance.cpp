/*
 * Builds the preset-tree nodes that hold the patterns of the step sequencer and the arpeggiator.
 * The constructor of a pattern registers its parameters from a compile-time row table, which ties
 * a position in the parameter list to a member field and its key. A sequence step has two orders,
 * the one its cells are stored in and the one the list shows, and the translation between them
 * happens while compiling. The pattern collections share one class for both kinds, and the
 * function at the end makes the nodes known to the chunk factory.
 */
#include "modules/modulators/SequencePatternChunkInstance.h"

#include <cstring>

#include "presettree/ChunkFactory.h"
#include "presettree/ParameterMetadata.h"
#include "presettree/ParameterTable.h"

namespace
{
using Seq = CSequencePatternChunkInstance;
using Arp = CArpeggiatorPatternChunkInstance;

// The array letters of a sequence step, in the order of its cells.
constexpr char kSequenceLetters[] = "vblnmpqrusht";
// sizeof counts the terminating zero as well, hence the - 1: 13 - 1 = 12 letters for 12 cells.
static_assert(sizeof(kSequenceLetters) - 1 == Seq::kValuesPerStep);
// The letters of an arpeggiator step, in the order of its cells and of the list.
constexpr char kArpeggiatorLetters[] = "vldsht";
static_assert(sizeof(kArpeggiatorLetters) - 1 == Arp::kValuesPerStep);

int ArrayOf(char letter)
{
    const char* p = std::strchr(kSequenceLetters, letter);
    // The letter itself is tested because strchr also finds the terminating zero: a zero letter
    // would give 12, one past the last cell.
    return (p && letter) ? int(p - kSequenceLetters) : -1;
}

// "0v", "0l" ...: the step's character, then the value's letter; built once per letter list.
template <const char* Letters, int Steps, int Count>
const char* StepKeyOf(int step, int value)
{
    // The statics belong to one instantiation, so each letter list has its own table. The keys
    // stay in place for the life of the program, so callers may keep the pointers; step and value
    // are not range-checked.
    static char keys[Steps][Count][3];
    static const bool built = [] {
        for (int s = 0; s < Steps; ++s)
            for (int v = 0; v < Count; ++v)
            {
                keys[s][v][0] = GetPatternStepCharacter(s);
                keys[s][v][1] = Letters[v];
                keys[s][v][2] = 0;
            }
        return true;
    }();
    (void)built;
    return keys[step][value];
}

// A sequence step in the list: ten values in this order, then (after every step's ten) the two
// random values r and u.
constexpr char kSequenceListLetters[] = "vlshtnmpqb";
constexpr char kSequenceRandomLetters[] = "ru";
// Finds a letter's storage cell at compile time: 'b' is cell 1 although it stands last, at 9, in
// the list. A letter without a cell gives -1.
template <char Letter>
constexpr int CellOf()
{
    for (int i = 0; i < Seq::kValuesPerStep; ++i)
        if (kSequenceLetters[i] == Letter)
            return i;
    return -1;
}
template <char Letter>
constexpr SParameterRow<CParameter[Seq::kValuesPerStep]> SequenceCell(int id)
{
    return CellRow<CellOf<Letter>(), CParameter, Seq::kValuesPerStep>(id);
}
// The ids count within one step. With the list starting its steps at 4, 'h' of step 3 sits at 4 +
// 3 x 10 + 3 = 37. The sequencer computes the same positions itself, so a change of order here
// must be made there too.
constexpr SParameterRow<CParameter[Seq::kValuesPerStep]> kSequenceStepCells[] = {
    SequenceCell<'v'>(0), SequenceCell<'l'>(1), SequenceCell<'s'>(2), SequenceCell<'h'>(3), SequenceCell<'t'>(4),
    SequenceCell<'n'>(5), SequenceCell<'m'>(6), SequenceCell<'p'>(7), SequenceCell<'q'>(8), SequenceCell<'b'>(9),
};
// These follow the ten values of all the steps, from position 324: 'u' of step 3 sits at 324 + 3 x
// 2 + 1 = 331.
constexpr SParameterRow<CParameter[Seq::kValuesPerStep]> kSequenceRandomCells[] = {
    SequenceCell<'r'>(0),
    SequenceCell<'u'>(1),
};
static_assert(ParameterRowsInOrder(kSequenceStepCells, Seq::kValuesPerStep - Seq::kRandomValuesPerStep));
static_assert(ParameterRowsInOrder(kSequenceRandomCells, Seq::kRandomValuesPerStep));

// Here storage and list share one order, so cell and id are the same number.
constexpr SParameterRow<CParameter[Arp::kValuesPerStep]> kArpeggiatorStepCells[] = {
    CellRow<0, CParameter, Arp::kValuesPerStep>(0), CellRow<1, CParameter, Arp::kValuesPerStep>(1),
    CellRow<2, CParameter, Arp::kValuesPerStep>(2), CellRow<3, CParameter, Arp::kValuesPerStep>(3),
    CellRow<4, CParameter, Arp::kValuesPerStep>(4), CellRow<5, CParameter, Arp::kValuesPerStep>(5),
};
static_assert(ParameterRowsInOrder(kArpeggiatorStepCells, Arp::kValuesPerStep));
}  // namespace

// The description decides which kind of collection this is; a null description, or one of another
// type, gives a sequence collection.
CSequencePatternsChunkInstance::CSequencePatternsChunkInstance(CParameterChunk* description,
                                                               CContainerChunkInstance* parent, const char* key,
                                                               const char* name, const char* shortName, int layerIndex,
                                                               const float* smoothingTable)
    : CCollectionChunkInstance(description,
                               (description && description->GetChunkType() == CT_ARP_PATTERNS) ? CT_ARP_PATTERNS
                                                                                               : CT_SEQ_PATTERNS,
                               kCategoryCollection, parent, key, name, shortName, layerIndex, smoothingTable)
{
}

void CSequencePatternsChunkInstance::ResetToDefaults(bool apply)
{
    // The item list is set first, so the container reset after it works on the new list.
    SetItemsFromKeyList("1", false);
    CContainerChunkInstance::ResetToDefaults(apply);
}

CSequencePatternChunkInstance::CSequencePatternChunkInstance(CParameterChunk* description,
                                                             CContainerChunkInstance* parent, const char* key,
                                                             const char* name, const char* shortName, int layerIndex)
    : CChunkInstance(description, CT_SEQ_PATTERN, kCategorySynthModule, parent, key, name, shortName, layerIndex, 0, -1,
                     0, nullptr)
{
    RegisterParameters();
}

// The pointer leads into this node's own array and is valid only as long as the node. A step
// outside 0-31 gives null as well.
CParameter* CSequencePatternChunkInstance::GetStepParameter(char letter, int step)
{
    const int a = ArrayOf(letter);
    return (a >= 0 && step >= 0 && step < kSteps) ? &m_steps[step][a] : nullptr;
}

// The rows must follow the enum of list positions: steps from 4, random values from 324, the name
// at 388. As a static member the table can name the private fields.
constexpr SParameterRow<Seq> Seq::kParameterRows[] = {
    Row<&Seq::m_bp>(kBp, "bp"),
    Row<&Seq::m_sn>(kSn, "sn"),
    Row<&Seq::m_en>(kEn, "en"),
    Row<&Seq::m_ns>(kNs, "ns"),
    RepeatRow<&Seq::m_steps, kSequenceStepCells, &StepKeyOf<kSequenceListLetters, kSteps, 10>>(kFirstStep),
    RepeatRow<&Seq::m_steps, kSequenceRandomCells, &StepKeyOf<kSequenceRandomLetters, kSteps, 2>>(kFirstRandomStep),
    Row<&Seq::m_name>(kName, "name"),
};

void CSequencePatternChunkInstance::RegisterParameters()
{
    static_assert(ParameterRowsInOrder(kParameterRows, kParameterCount));
    RegisterParameterTable(*this, kParameterRows, m_registeredParameters);
}

CArpeggiatorPatternChunkInstance::CArpeggiatorPatternChunkInstance(CParameterChunk* description,
                                                                   CContainerChunkInstance* parent, const char* key,
                                                                   const char* name, const char* shortName,
                                                                   int layerIndex)
    : CChunkInstance(description, CT_ARP_PATTERN, kCategorySynthModule, parent, key, name, shortName, layerIndex, -1,
                     -1, 0, nullptr)
{
    RegisterParameters();
}

constexpr SParameterRow<Arp> Arp::kParameterRows[] = {
    Row<&Arp::m_bp>(kBp, "bp"),
    Row<&Arp::m_sn>(kSn, "sn"),
    Row<&Arp::m_en>(kEn, "en"),
    Row<&Arp::m_ns>(kNs, "ns"),
    RepeatRow<&Arp::m_steps, kArpeggiatorStepCells, &StepKeyOf<kArpeggiatorLetters, kSteps, kValuesPerStep>>(
        kFirstStep),
};

void CArpeggiatorPatternChunkInstance::RegisterParameters()
{
    static_assert(ParameterRowsInOrder(kParameterRows, kParameterCount));
    RegisterParameterTable(*this, kParameterRows, m_registeredParameters);
}

// Both collection types use one class, which reads its type from the description. The pattern
// constructors take no smoothing table, so they need the other maker.
void RegisterPatternCreators()
{
    SetChunkInstanceCreator(CT_SEQ_PATTERNS, MakeNode<CSequencePatternsChunkInstance>);
    SetChunkInstanceCreator(CT_ARP_PATTERNS, MakeNode<CSequencePatternsChunkInstance>);
    SetChunkInstanceCreator(CT_SEQ_PATTERN, MakeNodeWithoutTable<CSequencePatternChunkInstance>);
    SetChunkInstanceCreator(CT_ARP_PATTERN, MakeNodeWithoutTable<CArpeggiatorPatternChunkInstance>);
}
