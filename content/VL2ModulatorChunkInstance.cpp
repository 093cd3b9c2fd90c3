/*
 * Sets up a legacy modulator node whose parameters are described by one constant table. The
 * constructor hands the fixed chunk type and category to the base class and then registers the
 * table's rows, which tie each member to its key and list position.
 */
#include "content/VL2ModulatorChunkInstance.h"

#include "presettree/ParameterTable.h"
#include <utility>

CVL2ModulatorChunkInstance::CVL2ModulatorChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent,
                                                       const char* key, const char* name, const char* shortName,
                                                       int layerIndex)
    : CChunkInstance(description, CT_MODULATOR, kCategorySynthModule, parent, key, name, shortName, layerIndex, -1, -1,
                     0, nullptr)
{
    // The members are already constructed here, so their addresses can be registered. A virtual
    // call in a constructor runs this class's version, not an override further down.
    RegisterParameters();
}

CVL2ModulatorChunkInstance::~CVL2ModulatorChunkInstance() = default;

using Self = CVL2ModulatorChunkInstance;
constexpr SParameterRow<Self> Self::kParameterRows[] = {
    Row<&Self::m_wt>(kWt, "wt"),
    WaveformRow<&Self::m_wf>(kWf, "wf", &parametertable::ParameterAt<&Self::m_wt>),
    Row<&Self::m_pb>(kPb, "pb"),
    Row<&Self::m_pt>(kPt, "pt"),
    Row<&Self::m_rf>(kRf, "rf"),
    Row<&Self::m_hn>(kHn, "hn"),
    Row<&Self::m_vl>(kVl, "vl"),
    Row<&Self::m_ct>(kCt, "ct"),
    Row<&Self::m_ft>(kFt, "ft"),
    Row<&Self::m_ph>(kPh, "ph"),
    Row<&Self::m_tn>(kTn, "tn"),
    Row<&Self::m_dc>(kDc, "dc"),
    Row<&Self::m_dr>(kDr, "dr"),
    Row<&Self::m_ds>(kDs, "ds"),
    Row<&Self::m_al>(kAl, "al"),
    Row<&Self::m_fs>(kFs, "fs"),
    Row<&Self::m_fo>(kFo, "fo"),
    Row<&Self::m_pq>(kPq, "pq"),
};

void CVL2ModulatorChunkInstance::RegisterParameters()
{
    // A row out of step with the enum stops the build instead of shifting later positions.
    static_assert(ParameterRowsInOrder(kParameterRows, kParameterCount));
    RegisterParameterTable(*this, kParameterRows, m_registeredParameters);
}
