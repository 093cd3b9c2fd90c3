/*
 * Defines an envelope node whose parameters are members of the class, tied to their ids by one
 * constant table. The constructor registers them through that table, so they are in place as soon
 * as the node exists.
 */
#include "content/VL2ADSREnvelopeChunkInstance.h"

#include "content/VL2NodeKeys.h"
#include "presettree/ParameterTable.h"

CVL2ADSREnvelopeChunkInstance::CVL2ADSREnvelopeChunkInstance(CParameterChunk* description,
                                                             CContainerChunkInstance* parent, const char* key,
                                                             const char* name, const char* shortName, int layerIndex)
    : CChunkInstance(description, CT_ADSR_ENVELOPE, kCategoryModulationSource, parent, key, name, shortName,
                     layerIndex, -1, -1, 0, nullptr)
{
    // Called from a constructor, so this class's own version runs, even when a derived object is
    // being built.
    RegisterParameters();
}

CVL2ADSREnvelopeChunkInstance::~CVL2ADSREnvelopeChunkInstance() = default;

using Self = CVL2ADSREnvelopeChunkInstance;
// Each row pairs a member with its index and id. A new parameter needs all three, with the row at
// the place its index gives; vintage rows also pass the shared kind and amount.
constexpr SParameterRow<Self> Self::kParameterRows[] = {
    Row<&Self::m_il>(kIl, "il"),
    // Each group: time and level (vintage), then its slope.
    VintageRow<&Self::m_at>(kAt, "at", vl2::kVintageKind, vl2::kVintageAmount),
    VintageRow<&Self::m_al>(kAl, "al", vl2::kVintageKind, vl2::kVintageAmount),
    Row<&Self::m_as>(kAs, "as"),
    VintageRow<&Self::m_dt>(kDt, "dt", vl2::kVintageKind, vl2::kVintageAmount),
    VintageRow<&Self::m_sl>(kSl, "sl", vl2::kVintageKind, vl2::kVintageAmount),
    Row<&Self::m_ds>(kDs, "ds"),
    VintageRow<&Self::m_rt>(kRt, "rt", vl2::kVintageKind, vl2::kVintageAmount),
    VintageRow<&Self::m_fl>(kFl, "fl", vl2::kVintageKind, vl2::kVintageAmount),
    Row<&Self::m_rs>(kRs, "rs"),
    Row<&Self::m_ks>(kKs, "ks"),
    Row<&Self::m_sb>(kSb, "sb"),
    Row<&Self::m_ea>(kEa, "ea"),
    Row<&Self::m_dr>(kDr, "dr"),
    Row<&Self::m_bd>(kBd, "bd"),
    Row<&Self::m_bp>(kBp, "bp"),
    Row<&Self::m_et>(kEt, "et"),
    Row<&Self::m_os>(kOs, "os"),
    Row<&Self::m_ri>(kRi, "ri"),
    Row<&Self::m_st>(kSt, "st"),
    Row<&Self::m_tr>(kTr, "tr"),
    Row<&Self::m_lg>(kLg, "lg"),
};

void CVL2ADSREnvelopeChunkInstance::RegisterParameters()
{
    // A row out of index order stops the build here instead of mixing up parameters at run time.
    static_assert(ParameterRowsInOrder(kParameterRows, kParameterCount));
    RegisterParameterTable(*this, kParameterRows, m_registeredParameters);
}
