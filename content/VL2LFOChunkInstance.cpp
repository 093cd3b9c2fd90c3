#include "content/VL2LFOChunkInstance.h"

#include "content/VL2LFOTakeOver.h"
#include "content/VL2LFOValues.h"
#include "content/VL2NodeKeys.h"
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

void CVL2LFOChunkInstance::RegisterParameters()
{
    if (m_registeredParameters != 0)
        return;
    AddParameter(&m_st, "st");
    AddParameter(&m_md, "md");
    AddParameter(&m_fq, "fq");
    AddParameter(&m_vl, "vl");
    AddParameter(&m_ph, "ph");
    AddParameter(&m_nv, "nv");
    AddParameter(&m_nc, "nc");
    AddParameter(&m_sm, "sm");
    AddParameter(&m_bm, "bm");
    AddParameter(&m_b3, "b3");
    // Delay, fade in and fade out: times and level vintage, slopes plain modulateable.
    AddVintageParameter(&m_dt, "dt", vl2::kVintageKind, vl2::kVintageAmount);
    AddVintageParameter(&m_at, "at", vl2::kVintageKind, vl2::kVintageAmount);
    AddParameter(&m_as, "as");
    AddVintageParameter(&m_rt, "rt", vl2::kVintageKind, vl2::kVintageAmount);
    AddParameter(&m_rs, "rs");
    AddVintageParameter(&m_fl, "fl", vl2::kVintageKind, vl2::kVintageAmount);
    AddParameter(&m_tr, "tr");
    AddParameter(&m_n1, "n1");
    AddParameter(&m_wi, "wi");
    AddParameter(&m_bd, "bd");
    AddParameter(&m_sh, "sh");
    AddParameter(&m_gt, "gt");
    // Plain keys: these waveforms take no wave type from the node.
    AddParameter(&m_w1, "w1");
    AddParameter(&m_w2, "w2");
    m_registeredParameters = GetParameterCount();
}

bool CVL2LFOChunkInstance::CopyFrom(CChunkInstance* other)
{
    if (!vl2::IsTakeOverSource(other))
        return CChunkInstance::CopyFrom(other);
    const int shape = vl2::StepOf(other->FindParameter("wt"));
    if (shape >= SVL2LFOValues::kFirstStepShape && shape <= SVL2LFOValues::kLastStepShape)
        return false;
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
    vl2::SetStep(&m_tr, vl2::TakeOverTrigger(other));
    vl2::CopyPendingValues(other, this,
                           {"md", "fq", "vl", "nc", "nv", "wi", "n1", "bd", "sh", "sm", "bm", "b3", "dt", "at", "as",
                            "rt", "rs", "ph"});
    m_gt.SetPendingValue(vl2::kFullScale);
    return true;
}
