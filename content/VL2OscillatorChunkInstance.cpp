/*
 * Sets up a legacy oscillator node, upgrades its values from older versions and builds the target
 * key that matches its kind. The constructor creates the waveform parameters and then registers a
 * constant table, in which per-source groups and the waveforms fill whole runs of positions.
 * UpgradeFromVersion and GetTargetKey both work on pending values, so the key depends on whether
 * the upgrade has already run.
 */
#include "content/VL2OscillatorChunkInstance.h"
#include "dsp/ParameterScale.h"
#include "presettree/ParameterTable.h"

#include <algorithm>
#include <cstdio>

CVL2OscillatorChunkInstance::CVL2OscillatorChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent,
                                                         const char* key, const char* name, const char* shortName,
                                                         int layerIndex)
    : CChunkInstance(description, CT_OSCILLATOR, kCategorySynthModule, parent, key, name, shortName, layerIndex, 0, -1,
                     0, nullptr)
{
    // The waveform objects must exist before RegisterParameters, because RegisterWaveforms takes
    // their pointers from this vector. Each is allocated on its own, so its address does not
    // depend on the vector's storage.
    m_waveforms.reserve(kWaveformCount);
    for (int i = 0; i < kWaveformCount; ++i)
        m_waveforms.push_back(std::make_unique<CWaveformParameter>());
    RegisterParameters();
}

CVL2OscillatorChunkInstance::~CVL2OscillatorChunkInstance()
{
    // The waveform parameters drop their resource references before the node goes.
    for (auto& w : m_waveforms)
        w->SetResource(nullptr);
}

void CVL2OscillatorChunkInstance::FormatWaveformKey(int position, char* buffer)
{
    // Keys are "w" plus the position in hex, except that 16 gives "wG" and 256 gives "wFG"; 17
    // gives "w11". Plain hex for 256 would be "w100", which the 4-byte limit would cut to "w10".
    // Positions outside the range take the nearest end's key.
    const int p = std::clamp(position, 1, kWaveformCount);
    if (p == 16)
        std::snprintf(buffer, 4, "wG");
    else if (p == 256)
        std::snprintf(buffer, 4, "wFG");
    else
        std::snprintf(buffer, 4, "w%X", static_cast<unsigned>(p));
}

namespace
{
// "h1" .. "h8": a per-source group's letter and the source's number.
template <char Letter>
const char* SourceKey(int index, int)
{
    // Each letter has its own static array, filled on the first call, so the returned pointers
    // stay valid after registration.
    static char keys[CVL2OscillatorChunkInstance::kSourceCount][4];
    static const bool built = [] {
        for (int i = 0; i < CVL2OscillatorChunkInstance::kSourceCount; ++i)
            std::snprintf(keys[i], sizeof(keys[i]), "%c%d", Letter, i + 1);
        return true;
    }();
    (void)built;
    return keys[index];
}

// Strips the array from the member's type to find the entry type, whose rows are then repeated
// once per source with keys from SourceKey.
template <auto Member, char Letter>
constexpr auto SourceGroupRow(int id)
{
    using Entry = std::remove_extent_t<typename parametertable::SMemberOf<decltype(Member)>::Member>;
    return RepeatRow<Member, kEntryRows<Entry>, &SourceKey<Letter>>(id);
}
}  // namespace

void CVL2OscillatorChunkInstance::RegisterWaveforms(CChunkInstance& node, CVL2OscillatorChunkInstance& self)
{
    // Every waveform takes its type from the oscillator kind; the first eight have a related one.
    char key[8] = "";
    for (int i = 0; i < kWaveformCount; ++i)
    {
        FormatWaveformKey(i + 1, key);
        node.AddLegacyWaveformParameter(self.m_waveforms[static_cast<size_t>(i)].get(), key, &self.m_tp,
                                        i < kSourceCount ? &self.m_t[i] : nullptr);
    }
}

using Self = CVL2OscillatorChunkInstance;
constexpr SParameterRow<Self> Self::kParameterRows[] = {
    Row<&Self::m_bp>(kBp, "bp"),
    Row<&Self::m_tp>(kTp, "tp"),
    Row<&Self::m_nv>(kNv, "nv"),
    Row<&Self::m_pb>(kPb, "pb"),
    Row<&Self::m_pt>(kPt, "pt"),
    Row<&Self::m_ps>(kPs, "ps"),
    Row<&Self::m_vl>(kVl, "vl"),
    Row<&Self::m_ct>(kCt, "ct"),
    Row<&Self::m_sn>(kSn, "sn"),
    SourceGroupRow<&Self::m_h, 'h'>(kH1),
    SourceGroupRow<&Self::m_t, 't'>(kT1),
    SourceGroupRow<&Self::m_v, 'v'>(kV1),
    SourceGroupRow<&Self::m_a, 'a'>(kA1),
    SourceGroupRow<&Self::m_p, 'p'>(kP1),
    SourceGroupRow<&Self::m_o, 'o'>(kO1),
    SourceGroupRow<&Self::m_n, 'n'>(kN1),
    Row<&Self::m_rf>(kRf, "rf"),
    SourceGroupRow<&Self::m_f, 'f'>(kF1),
    Row<&Self::m_wi>(kWi, "wi"),
    Row<&Self::m_zi>(kZi, "zi"),
    Row<&Self::m_nw>(kNw, "nw"),
    // The 256 waveforms through the node's own routine: their keys and related parameters follow
    // the position.
    [] {
        // The size must agree with the loop in RegisterWaveforms, as this single row stands for
        // the whole run of positions before kDr.
        SParameterRow<Self> row;
        row.id = kFirstWaveform;
        row.kind = EParameterRow::kTable;
        row.size = kWaveformCount;
        row.table = &Self::RegisterWaveforms;
        return row;
    }(),
    Row<&Self::m_dr>(kDr, "dr"),
    Row<&Self::m_ds>(kDs, "ds"),
    Row<&Self::m_ft>(kFt, "ft"),
    Row<&Self::m_ve>(kVe, "ve"),
    SourceGroupRow<&Self::m_g, 'g'>(kG1),
    Row<&Self::m_ts>(kTs, "ts"),
    Row<&Self::m_pr>(kPr, "pr"),
    Row<&Self::m_ns>(kNs, "ns"),
    Row<&Self::m_xs>(kXs, "xs"),
    Row<&Self::m_mx>(kMx, "mx"),
    Row<&Self::m_sc>(kSc, "sc"),
    Row<&Self::m_vm>(kVm, "vm"),
    Row<&Self::m_vt>(kVt, "vt"),
    Row<&Self::m_fm>(kFm, "fm"),
    Row<&Self::m_fo>(kFo, "fo"),
    Row<&Self::m_pg>(kPg, "pg"),
    Row<&Self::m_vp>(kVp, "vp"),
    Row<&Self::m_pq>(kPq, "pq"),
};

void CVL2OscillatorChunkInstance::RegisterParameters()
{
    static_assert(ParameterRowsInOrder(kParameterRows, kParameterCount));
    RegisterParameterTable(*this, kParameterRows, m_registeredParameters);
}

void CVL2OscillatorChunkInstance::UpgradeFromVersion(int version)
{
    // Before version 38 a stored kind 3 becomes kind 1. The setter takes the raw value, hence the
    // shift: 1 is stored as 128.
    if (version < 38 && m_tp.GetPendingIntValue() == 3)
        m_tp.SetPendingValue(1 << kParameterStepShift);
    if (version < 49)
    {
        m_sc.SetPendingValue(8192);
        if (m_nv.GetPendingIntValue() > 0)
        {
            // The old value of the first "f" parameter moves to "ns" before it is overwritten with
            // 8192, which is step 64; swapping the two lines would lose it.
            m_ns.SetPendingValue(m_f[0].GetPendingValue());
            m_f[0].SetPendingValue(8192);
        }
    }
    // These two steps must run in this order for versions below 58. A stored step of 20 is bounded
    // to 14, written as 1792, then shifted down to a raw 14. Version 58 needs only the second
    // step, and from 59 on the raw value is left alone.
    if (version < 58)
        m_nw.SetPendingValue(std::clamp(m_nw.GetPendingIntValue(), 0, 14) << kParameterStepShift);
    if (version < 59)
        m_nw.SetPendingValue(m_nw.GetPendingValue() >> kParameterStepShift);
}

// The buffer must hold at least 32 bytes. Kind 2 with number 1 gives "ow1", and kinds other than 1
// to 3 fall back to "ob". For a preset before version 38 with kind 3, the prefix is "ov" before
// the upgrade and "oa" after it.
void CVL2OscillatorChunkInstance::GetTargetKey(char* buffer, int number) const
{
    if (!buffer)
        return;
    // Like the upgrade, this runs on the values just read, before they are applied.
    const int kind = m_tp.GetPendingIntValue();
    const char* prefix = kind == 1 ? "oa" : kind == 2 ? "ow" : kind == 3 ? "ov" : "ob";
    std::snprintf(buffer, 32, "%s%d", prefix, number);
}
