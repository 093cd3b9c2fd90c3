/*
 * Declares a step sequencer's stored parameters by table and fills them from an older step-shaped
 * LFO. The constructor registers the tables at once, so the pending values exist before a preset
 * is read or taken over. CopyFrom writes only pending values, and it decides whether the source
 * fits before the first write, so a refused LFO leaves this node unchanged.
 */
#include "content/VL2SequencerChunkInstance.h"

#include "content/VL2LFOTakeOver.h"
#include "content/VL2LFOValues.h"
#include "content/VL2NodeKeys.h"
#include "presettree/ParameterTable.h"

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

namespace
{
const char* const kStepSuffixes[] = {"v", "f", "s", "w", "v2", "f2", "s2", "w2", "l"};
using S = CVL2SequencerChunkInstance::SStep;
// The rows carry no key, since PositionKeyOf builds it from the step and kStepSuffixes; both lists
// must keep the same order.
constexpr SParameterRow<S> kStepRows[] = {
    Row<&S::v>(0, nullptr),  Row<&S::f>(1, nullptr),  Row<&S::s>(2, nullptr),  Row<&S::w>(3, nullptr),
    Row<&S::v2>(4, nullptr), Row<&S::f2>(5, nullptr), Row<&S::s2>(6, nullptr), Row<&S::w2>(7, nullptr),
    Row<&S::l>(8, nullptr),
};
}  // namespace

using Self = CVL2SequencerChunkInstance;
// Row order is list order: the core row fills positions 5 to 16, so "qt" follows at 17. The steps
// start at 25 with nine places each, so "s" of step index 2 sits at 25 + 2 * 9 + 2 = 45.
constexpr SParameterRow<Self> Self::kParameterRows[] = {
    Row<&Self::m_st>(kSt, "st"),
    Row<&Self::m_md>(kMd, "md"),
    Row<&Self::m_fq>(kFq, "fq"),
    Row<&Self::m_vl>(kVl, "vl"),
    Row<&Self::m_dc>(kDc, "dc"),
    TableRow<&Self::m_core, kVL2LFOCoreRows>(kNv),
    Row<&Self::m_qt>(kQt, "qt"),
    Row<&Self::m_n1>(kN1, "n1"),
    Row<&Self::m_wi>(kWi, "wi"),
    Row<&Self::m_bd>(kBd, "bd"),
    Row<&Self::m_gt>(kGt, "gt"),
    Row<&Self::m_em>(kEm, "em"),
    Row<&Self::m_ls>(kLs, "ls"),
    Row<&Self::m_ns>(kNs, "ns"),
    RepeatRow<&Self::m_steps, kStepRows, &vl2::PositionKeyOf<Self::kStepCount, kStepSuffixes>>(kFirstStep),
};

void CVL2SequencerChunkInstance::RegisterParameters()
{
    static_assert(ParameterRowsInOrder(kParameterRows, kParameterCount));
    static_assert(VL2LFOCoreInPlace<Self>());
    RegisterParameterTable(*this, kParameterRows, m_registeredParameters);
}

void CVL2SequencerChunkInstance::UpgradeFromVersion(int version)
{
    // Only version 61 itself is corrected; "n1" of a taken-over LFO is zeroed in CopyFrom instead.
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
    // The trigger cannot go through the key list below: "qt" is the second trigger of a voice LFO
    // but the first of a synth LFO.
    vl2::SetStep(&m_core.tr, vl2::TakeOverTrigger(other));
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
    // A key the source lacks reads as 0.
    auto sourceValue = [&](int i, const char* suffix) {
        vl2::PositionKey(key, i, suffix);
        const CParameter* p = other->FindParameter(key);
        return p ? p->GetPendingValue() : 0;
    };
    for (int i = 0; i < kStepCount; ++i)
    {
        SStep& s = m_steps[i];
        s.v.SetPendingValue(sourceValue(i, "v"));
        // "ns" is the index of the last step played. With last 7 and loop 2, step 6 glides to 7,
        // and step 7 and the unused steps after it glide to 2.
        const int next = i + 1 <= last && i + 1 < kStepCount ? i + 1 : loop;
        s.f.SetPendingValue(holds ? 0 : sourceValue(next, "v"));
        s.s.SetPendingValue(sourceValue(i, "s"));
        s.w.SetPendingValue(0, kCurrentPresetVersion);
        // Only a voice LFO resets "l"; for a global one it keeps its pending value.
        if (voice)
            s.l.SetPendingValue(0);
    }
    return true;
}
