/*
 * Registers an arpeggiator node's values from one constexpr table and converts those of older
 * presets. The constructor enters 11 settings and then ten cells for each of 32 steps, 331 values
 * in all. The upgrade rewrites the pending values of these same members, so the stored values have
 * to be in place before it runs.
 */
#include "content/VL2ArpeggiatorChunkInstance.h"

#include <algorithm>

#include "content/VL2NodeKeys.h"
#include "presettree/ParameterTable.h"

namespace
{
// Indexed by the step value enum of the header, so both must keep the same order: kNote is 3 and
// its suffix is "n".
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

namespace
{
constexpr SParameterRow<CParameter[CVL2ArpeggiatorChunkInstance::kStepValues]> kStepCells[] = {
    CellRow<0, CParameter, 10>(0), CellRow<1, CParameter, 10>(1), CellRow<2, CParameter, 10>(2),
    CellRow<3, CParameter, 10>(3), CellRow<4, CParameter, 10>(4), CellRow<5, CParameter, 10>(5),
    CellRow<6, CParameter, 10>(6), CellRow<7, CParameter, 10>(7), CellRow<8, CParameter, 10>(8),
    CellRow<9, CParameter, 10>(9),
};
}  // namespace

using Self = CVL2ArpeggiatorChunkInstance;
constexpr SParameterRow<Self> Self::kParameterRows[] = {
    Row<&Self::m_bp>(kBp, "bp"),
    Row<&Self::m_oc>(kOc, "oc"),
    Row<&Self::m_vm>(kVm, "vm"),
    Row<&Self::m_bt>(kBt, "bt"),
    Row<&Self::m_rp>(kRp, "rp"),
    Row<&Self::m_md>(kMd, "md"),
    Row<&Self::m_dr>(kDr, "dr"),
    Row<&Self::m_vl>(kVl, "vl"),
    Row<&Self::m_sw>(kSw, "sw"),
    Row<&Self::m_dk>(kDk, "dk"),
    Row<&Self::m_ns>(kNs, "ns"),
    RepeatRow<&Self::m_steps, kStepCells, &vl2::PositionKeyOf<Self::kStepCount, kStepSuffixes>>(kFirstStep),
};

void CVL2ArpeggiatorChunkInstance::RegisterParameters()
{
    static_assert(ParameterRowsInOrder(kParameterRows, kParameterCount));
    RegisterParameterTable(*this, kParameterRows, m_registeredParameters);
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
        // Stored notes 0 to 24 land on 25 to 49: 12 becomes 37, and 30 is first cut to 24. A
        // second run would turn that 37 into 49.
        const int note = std::min(step[kNote].GetPendingIntValue(), kHighestOldNote) + kNoteOffset;
        vl2::SetStep(&step[kNote], note);
        for (int k : {kNoteM, kNoteP, kNoteQ})
        {
            // These values are relative to the step's note and take it after its shift: with 12
            // moved to 37, a stored 5 becomes 42. Zero and below stay as they are, and the 64-bit
            // sum can't overflow.
            const int32_t s = step[k].GetPendingIntValue();
            if (s > 0)
                vl2::SetStep(&step[k], int64_t(s) + note);
        }
        // The pattern repeats every four steps, so steps 2, 6, 10 and so on, counted from 0, get 2
        // and the others 1.
        step[kBeat].SetPendingValue(kBeats[i % 4]);
    }
}
