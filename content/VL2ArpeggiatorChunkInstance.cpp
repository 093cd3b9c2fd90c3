#include "content/VL2ArpeggiatorChunkInstance.h"

#include <algorithm>

#include "content/VL2NodeKeys.h"

namespace
{
const char* const kStepSuffixes[CVL2ArpeggiatorChunkInstance::kStepValues] = {"v", "l", "d", "n", "s",
                                                                               "h", "b", "m", "p", "q"};
// Notes were stored from 0 up to 24 before the note range was centred on 25.
constexpr int kHighestOldNote = 24;
constexpr int kNoteOffset = 25;
}  // namespace

CVL2ArpeggiatorChunkInstance::CVL2ArpeggiatorChunkInstance(CParameterChunk* description,
                                                           CContainerChunkInstance* parent, const char* key,
                                                           const char* name, const char* shortName, int layerIndex)
    : CChunkInstance(description, CT_ARPEGGIATOR, kCategorySynthModule, parent, key, name, shortName, layerIndex, 0,
                     -1, 0, nullptr)
{
    RegisterParameters();
}

CVL2ArpeggiatorChunkInstance::~CVL2ArpeggiatorChunkInstance() = default;

void CVL2ArpeggiatorChunkInstance::RegisterParameters()
{
    if (m_registeredParameters != 0)
        return;
    AddParameter(&m_bp, "bp");
    AddParameter(&m_oc, "oc");
    AddParameter(&m_vm, "vm");
    AddParameter(&m_bt, "bt");
    AddParameter(&m_rp, "rp");
    AddParameter(&m_md, "md");
    AddParameter(&m_dr, "dr");
    AddParameter(&m_vl, "vl");
    AddParameter(&m_sw, "sw");
    AddParameter(&m_dk, "dk");
    AddParameter(&m_ns, "ns");
    char key[8];
    for (int i = 0; i < kStepCount; ++i)
        for (int k = 0; k < kStepValues; ++k)
        {
            vl2::PositionKey(key, i, kStepSuffixes[k]);
            AddParameter(&m_steps[i][k], key);
        }
    m_registeredParameters = GetParameterCount();
}

void CVL2ArpeggiatorChunkInstance::UpgradeFromVersion(int version)
{
    if (version < 31 && m_ns.GetPendingIntValue() == 16)
        vl2::SetStep(&m_ns, 32);
    if (version > 53)
        return;
    static const int32_t kBeats[4] = {1, 1, 2, 1};
    for (int i = 0; i < kStepCount; ++i)
    {
        CParameter* step = m_steps[i];
        const int note = std::min(step[kNote].GetPendingIntValue(), kHighestOldNote) + kNoteOffset;
        vl2::SetStep(&step[kNote], note);
        for (int k : {kNoteM, kNoteP, kNoteQ})
        {
            const int32_t s = step[k].GetPendingIntValue();
            if (s > 0)
                vl2::SetStep(&step[k], int64_t(s) + note);
        }
        step[kBeat].SetPendingValue(kBeats[i % 4]);
    }
}
