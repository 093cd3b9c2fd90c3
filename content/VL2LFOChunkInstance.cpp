/*
 * Registers a per-layer LFO's 24 values and lets the node take over a voice or global LFO. The
 * copy first decides by the source's shape whether this node can represent it, then translates
 * shape and trigger, and then copies values stored under the same keys in both. Step shapes are
 * refused before anything is written, so a refusal leaves this node as it was.
 */
#include "content/VL2LFOChunkInstance.h"

#include "content/VL2LFOTakeOver.h"
#include "content/VL2LFOValues.h"
#include "content/VL2NodeKeys.h"
#include "presettree/ParameterTable.h"
#include "presettree/ResourceParameter.h"

namespace
{
// Waveform values copied as they are, with the resource the source resolved them to.
void CopyWaveform(CChunkInstance* source, const char* key, CWaveformParameter& to)
{
    CParameter* from = source->FindParameter(key);
    if (!from)
        return;
    to.SetPendingValue(from->GetPendingValue(), kCurrentPresetVersion);
    // Only a resource parameter carries a wavetable; for another kind the value alone is copied.
    if (auto* resource = dynamic_cast<CResourceParameter*>(from))
        to.SetWavetable(resource->GetWavetable(), true);
}
}  // namespace

CVL2LFOChunkInstance::CVL2LFOChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent,
                                           const char* key, const char* name, const char* shortName, int layerIndex)
    : CChunkInstance(description, CT_LFO, kCategoryModulationSource, parent, key, name, shortName, layerIndex, -1, -1,
                     0, nullptr)
{
    RegisterParameters();
}

CVL2LFOChunkInstance::~CVL2LFOChunkInstance() = default;

using Self = CVL2LFOChunkInstance;
constexpr SParameterRow<Self> Self::kParameterRows[] = {
    Row<&Self::m_st>(kSt, "st"),
    Row<&Self::m_md>(kMd, "md"),
    Row<&Self::m_fq>(kFq, "fq"),
    Row<&Self::m_vl>(kVl, "vl"),
    Row<&Self::m_ph>(kPh, "ph"),
    TableRow<&Self::m_core, kVL2LFOCoreRows>(kNv),
    Row<&Self::m_n1>(kN1, "n1"),
    Row<&Self::m_wi>(kWi, "wi"),
    Row<&Self::m_bd>(kBd, "bd"),
    Row<&Self::m_sh>(kSh, "sh"),
    Row<&Self::m_gt>(kGt, "gt"),
    // Plain keys: these waveforms take no wave type from the node.
    Row<&Self::m_w1>(kW1, "w1"),
    Row<&Self::m_w2>(kW2, "w2"),
};

void CVL2LFOChunkInstance::RegisterParameters()
{
    static_assert(ParameterRowsInOrder(kParameterRows, kParameterCount));
    // The table names only where the core begins, so this checks that the enum's own positions
    // inside the block, 5 to 16, follow the core's order.
    static_assert(VL2LFOCoreInPlace<Self>());
    RegisterParameterTable(*this, kParameterRows, m_registeredParameters);
}

bool CVL2LFOChunkInstance::CopyFrom(CChunkInstance* other)
{
    if (!vl2::IsTakeOverSource(other))
        return CChunkInstance::CopyFrom(other);
    const int shape = vl2::StepOf(other->FindParameter("wt"));
    if (shape >= SVL2LFOValues::kFirstStepShape && shape <= SVL2LFOValues::kLastStepShape)
        return false;
    // A plain shape's number becomes the waveform value: shape 2 gives w1 the value 2 and st 0. A
    // shape outside 0 to 6 skips both branches and leaves st, w1 and w2 alone.
    if (shape >= 0 && shape <= 3)
    {
        m_w1.SetPendingValue(shape, kCurrentPresetVersion);
        m_st.SetPendingValue(0);
    }
    else if (shape == 6)
    {
        CopyWaveform(other, "w1", m_w1);
        CopyWaveform(other, "w2", m_w2);
        vl2::SetStep(&m_st, 1);
    }
    // Handled apart from the list below because the two source kinds store their trigger under
    // different keys.
    vl2::SetStep(&m_core.tr, vl2::TakeOverTrigger(other));
    vl2::CopyPendingValues(other, this,
                           {"md", "fq", "vl", "nc", "nv", "wi", "n1", "bd", "sh", "sm", "bm", "b3", "dt", "at", "as",
                            "rt", "rs", "ph"});
    // The older LFOs store no value under this key, so it is set here instead of copied.
    m_gt.SetPendingValue(vl2::kFullScale);
    return true;
}
