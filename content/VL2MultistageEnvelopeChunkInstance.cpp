/*
 * Sets up a legacy multistage envelope node: single settings first, then a repeated block of three
 * values per point. The constructor registers both through one constant table, with the point keys
 * generated from position and suffix instead of being written out.
 */
#include "content/VL2MultistageEnvelopeChunkInstance.h"

#include "content/VL2NodeKeys.h"
#include "presettree/ParameterTable.h"

CVL2MultistageEnvelopeChunkInstance::CVL2MultistageEnvelopeChunkInstance(CParameterChunk* description,
                                                                         CContainerChunkInstance* parent,
                                                                         const char* key, const char* name,
                                                                         const char* shortName, int layerIndex)
    : CChunkInstance(description, CT_MULTISTAGE_ENVELOPE, kCategoryModulationSource, parent, key, name, shortName,
                     layerIndex, -1, -1, 0, nullptr)
{
    RegisterParameters();
}

CVL2MultistageEnvelopeChunkInstance::~CVL2MultistageEnvelopeChunkInstance() = default;

namespace
{
// Suffix r names cell r of a point, so this order must match kPointCells. Point 0 uses "0l", "0f"
// and "0s"; point 10 uses "Al", "Af" and "As".
const char* const kPointSuffixes[] = {"l", "f", "s"};
constexpr SParameterRow<CParameter[3]> kPointCells[] = {
    CellRow<0, CParameter, 3>(0),
    CellRow<1, CParameter, 3>(1),
    CellRow<2, CParameter, 3>(2),
};
}  // namespace

using Self = CVL2MultistageEnvelopeChunkInstance;
// The closing repeat row covers 16 points of 3 cells, which with the 18 single rows makes 66
// parameters. A new single setting must go before kFirstPoint and raise the 18 in kParameterCount.
constexpr SParameterRow<Self> Self::kParameterRows[] = {
    Row<&Self::m_il>(kIl, "il"),
    Row<&Self::m_ks>(kKs, "ks"),
    Row<&Self::m_av>(kAv, "av"),
    Row<&Self::m_lv>(kLv, "lv"),
    Row<&Self::m_sb>(kSb, "sb"),
    Row<&Self::m_ea>(kEa, "ea"),
    Row<&Self::m_dr>(kDr, "dr"),
    Row<&Self::m_bd>(kBd, "bd"),
    Row<&Self::m_bp>(kBp, "bp"),
    Row<&Self::m_ri>(kRi, "ri"),
    Row<&Self::m_st>(kSt, "st"),
    Row<&Self::m_el>(kEl, "el"),
    Row<&Self::m_nl>(kNl, "nl"),
    Row<&Self::m_ls>(kLs, "ls"),
    Row<&Self::m_le>(kLe, "le"),
    Row<&Self::m_tr>(kTr, "tr"),
    Row<&Self::m_lg>(kLg, "lg"),
    Row<&Self::m_ns>(kNs, "ns"),
    RepeatRow<&Self::m_points, kPointCells, &vl2::PositionKeyOf<Self::kPointCount, kPointSuffixes>>(kFirstPoint),
};

void CVL2MultistageEnvelopeChunkInstance::RegisterParameters()
{
    static_assert(ParameterRowsInOrder(kParameterRows, kParameterCount));
    RegisterParameterTable(*this, kParameterRows, m_registeredParameters);
}
