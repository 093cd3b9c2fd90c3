#include "content/VL2SequencerChunkInstance.h"

#include "content/VL2LFOTakeOver.h"
#include "content/VL2LFOValues.h"
#include "content/VL2NodeKeys.h"

#include <utility>

CVL2SequencerChunkInstance::CVL2SequencerChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent,
                                                       const char* key, const char* name, const char* shortName,
                                                       int layerIndex)
    : CChunkInstance(description, CT_SEQUENCER, kCategoryModulationSource, parent, key, name, shortName, layerIndex,
                     -1, -1, 0, nullptr)
{
    RegisterParameters();
}

CVL2SequencerChunkInstance::~CVL2SequencerChunkInstance() = default;

void CVL2SequencerChunkInstance::RegisterParameters()
{
    if (m_registeredParameters != 0)
        return;
    AddParameter(&m_st, "st");
    AddParameter(&m_md, "md");
    AddParameter(&m_fq, "fq");
    AddParameter(&m_vl, "vl");
    AddParameter(&m_dc, "dc");
    AddParameter(&m_nv, "nv");
    AddParameter(&m_nc, "nc");
    AddParameter(&m_sm, "sm");
    AddParameter(&m_bm, "bm");
    AddParameter(&m_b3, "b3");
    // Delay, fade in and fade out as in the layer LFO.
    AddVintageParameter(&m_dt, "dt", vl2::kVintageKind, vl2::kVintageAmount);
    AddVintageParameter(&m_at, "at", vl2::kVintageKind, vl2::kVintageAmount);
    AddParameter(&m_as, "as");
    AddVintageParameter(&m_rt, "rt", vl2::kVintageKind, vl2::kVintageAmount);
    AddParameter(&m_rs, "rs");
    AddVintageParameter(&m_fl, "fl", vl2::kVintageKind, vl2::kVintageAmount);
    AddParameter(&m_tr, "tr");
    AddParameter(&m_qt, "qt");
    AddParameter(&m_n1, "n1");
    AddParameter(&m_wi, "wi");
    AddParameter(&m_bd, "bd");
    AddParameter(&m_gt, "gt");
    AddParameter(&m_em, "em");
    AddParameter(&m_ls, "ls");
    AddParameter(&m_ns, "ns");
    char key[8];
    for (int i = 0; i < kStepCount; ++i)
    {
        SStep& s = m_steps[i];
        for (auto [p, suffix] : {std::pair<CParameter*, const char*>{&s.v, "v"}, {&s.f, "f"}, {&s.s, "s"}, {&s.w, "w"},
                                 {&s.v2, "v2"}, {&s.f2, "f2"}, {&s.s2, "s2"}, {&s.w2, "w2"}, {&s.l, "l"}})
        {
            vl2::PositionKey(key, i, suffix);
            AddParameter(p, key);
        }
    }
    m_registeredParameters = GetParameterCount();
}

void CVL2SequencerChunkInstance::UpgradeFromVersion(int version)
{
    if (version == 61)
        m_n1.SetPendingValue(0);
}

bool CVL2SequencerChunkInstance::CopyFrom(CChunkInstance* other)
{
    if (!vl2::IsTakeOverSource(other))
        return CChunkInstance::CopyFrom(other);
    const int shape = vl2::StepOf(other->FindParameter("wt"));
    if ((shape >= 0 && shape < SVL2LFOValues::kFirstStepShape) || shape == 6)
        return false;
    // Shape 4 holds its steps; the others glide each step toward the next.
    const bool holds = shape == SVL2LFOValues::kFirstStepShape;
    vl2::SetStep(&m_tr, vl2::TakeOverTrigger(other));
    vl2::CopyPendingValues(other, this,
                           {"md", "fq", "vl", "nc", "nv", "bd", "sm", "bm", "b3", "dt", "at", "as", "rt", "rs", "ns",
                            "ls", "dc"});
    m_wi.SetPendingValue(0);
    m_n1.SetPendingValue(0);
    m_gt.SetPendingValue(vl2::kFullScale);

    const int last = vl2::StepOf(other->FindParameter("ns"));
    // The loop start comes from the file: a step the source does not have reads step 0.
    int loop = vl2::StepOf(other->FindParameter("ls"));
    if (loop < 0 || loop >= kStepCount)
        loop = 0;
    const bool voice = other->GetChunkType() == CT_VOICE_LFO;
    char key[8];
    auto sourceValue = [&](int i, const char* suffix) {
        vl2::PositionKey(key, i, suffix);
        const CParameter* p = other->FindParameter(key);
        return p ? p->GetPendingValue() : 0;
    };
    for (int i = 0; i < kStepCount; ++i)
    {
        SStep& s = m_steps[i];
        s.v.SetPendingValue(sourceValue(i, "v"));
        const int next = i + 1 <= last && i + 1 < kStepCount ? i + 1 : loop;
        s.f.SetPendingValue(holds ? 0 : sourceValue(next, "v"));
        s.s.SetPendingValue(sourceValue(i, "s"));
        s.w.SetPendingValue(0, kCurrentPresetVersion);
        if (voice)
            s.l.SetPendingValue(0);
    }
    return true;
}
