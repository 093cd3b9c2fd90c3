/*
 * Holds the settings of a waveshaper module and turns up to 32 drawn segments into the lookup
 * table of its custom curve. The constructor registers the parameters from one static table;
 * later, OnApplied rebuilds the lookup table when the custom type is chosen or no table exists
 * yet. The display path is separate: it runs a shared input ramp through ApplyWaveshape and does
 * not pass the lookup table. Importing an older filter node writes pending values and does not
 * build the table itself, so the imported curve depends on a later OnApplied.
 */
#include "modules/filters/WaveshaperChunkInstance.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dsp/ParameterScale.h"
#include "dsp/WaveshaperCurves.h"
#include "presettree/DriveCurveChunkInstance.h"
#include "presettree/ParameterTable.h"

namespace
{
// Inputs -1..+1 over 256 points, shared by every node's display.
const float* DisplayRamp()
{
    // The ramp stops one step short of +1: entry 128 is 0 and entry 255 is 0.9921875.
    static float ramp[256];
    static bool built = false;
    if (!built)
    {
        for (int k = 0; k < 256; ++k)
            ramp[k] = -1.0f + 2.0f * static_cast<float>(k) / 256.0f;
        built = true;
    }
    return ramp;
}

// Leaves the pending value of mine as it was when source is null or has no parameter under key.
void SetPendingFrom(CParameter& mine, CChunkInstance* source, const char* key)
{
    if (const CParameter* theirs = source ? source->FindParameter(key) : nullptr)
        mine.SetPendingValue(theirs->GetPendingValue());
}

// "1l", "1i", "1f", "1s" ... "32s": segment number, then length, initial and final level, shape.
const char* SegmentKey(int segment, int cell)
{
    // Four bytes fit the longest key, such as 32s, with its terminator. The array is static, so
    // returned pointers stay valid.
    static char keys[CWaveshaperChunkInstance::kSegments][4][4];
    static const bool built = [] {
        static const char kLetters[4] = {'l', 'i', 'f', 's'};
        for (int k = 0; k < CWaveshaperChunkInstance::kSegments; ++k)
            for (int c = 0; c < 4; ++c)
                std::snprintf(keys[k][c], sizeof(keys[k][c]), "%d%c", k + 1, kLetters[c]);
        return true;
    }();
    (void)built;
    return keys[segment][cell];
}

using S = SWaveshaperSegment;
// The keys are null here because SegmentKey supplies them for each segment. The cell numbers must
// keep the order of kLetters, or a level would end up under the key of a shape.
constexpr SParameterRow<S> kSegmentRows[] = {
    Row<&S::length>(0, nullptr),
    Row<&S::initialLevel>(1, nullptr),
    Row<&S::finalLevel>(2, nullptr),
    Row<&S::shape>(3, nullptr),
};
}  // namespace

CWaveshaperChunkInstance::CWaveshaperChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent,
                                                   const char* key, const char* name, const char* shortName,
                                                   int layerIndex)
    : CChunkInstance(description, CT_WAVESHAPER, kCategorySynthModule, parent, key, name, shortName, layerIndex, 0, 1,
                     0, nullptr),
      CSynthModule(this)
{
    // Cleared so that the first OnApplied builds the table whatever the type is.
    m_curveBuilt = 0;
    RegisterParameters();
    SetSpecialIndexes(-1, -1, kInterface);
}

using Self = CWaveshaperChunkInstance;
// Rows must follow the index enum; the static_assert in RegisterParameters stops the build when
// the two drift apart.
constexpr SParameterRow<Self> Self::kParameterRows[] = {
    Row<&Self::m_bp>(kBypass, "bp"),
    Row<&Self::m_name>(kName, "name"),
    Row<&Self::m_px>(kPositionX, "px"),
    Row<&Self::m_py>(kPositionY, "py"),
    PortRow<&Self::m_in1>(kInput, "in1", 1, 0, 0),
    PortRow<&Self::m_out>(kOutput, "out", 1, 1, 0),
    Row<&Self::m_dr>(kDrive, "dr"),
    Row<&Self::m_dc>(kBias, "dc"),
    Row<&Self::m_am>(kAmount, "am"),
    Row<&Self::m_vl>(kLevel, "vl"),
    Row<&Self::m_hp>(kHighPass, "hp"),
    Row<&Self::m_tp>(kType, "tp"),
    Row<&Self::m_sm>(kAsymmetry, "sm"),
    Row<&Self::m_cl>(kCurveLevel, "cl"),
    Row<&Self::m_ce>(kCurveEdit, "ce"),
    Row<&Self::m_pl>(kPolarity, "pl"),
    Row<&Self::m_rn>(kRange, "rn"),
    Row<&Self::m_xq>(kGridX, "xq"),
    Row<&Self::m_yq>(kGridY, "yq"),
    Row<&Self::m_sg>(kSnap, "sg"),
    Row<&Self::m_ns>(kLastSegment, "ns"),
    RepeatRow<&Self::m_segments, kSegmentRows, &SegmentKey>(kFirstSegment),
    Row<&Self::m_ui>(kInterface, "ui"),
};

void CWaveshaperChunkInstance::RegisterParameters()
{
    static_assert(ParameterRowsInOrder(kParameterRows, kParameterCount));
    if (!RegisterParameterTable(*this, kParameterRows, m_registeredParameters))
        return;
    SetPositionParameters(&m_px, &m_py);
    SetInputPort(0, &m_in1, nullptr, "Audio In");
    SetOutputPort(0, &m_out, "Waveshaper Out");
}

// Editing a segment while another type is chosen leaves a built table as it is; it catches up at
// the next apply with type 11.
void CWaveshaperChunkInstance::OnApplied()
{
    if (m_tp.GetIntValue() == kCustomType || !m_curveBuilt)
    {
        BuildCustomCurve();
        m_curveBuilt = 1;
    }
}

void CWaveshaperChunkInstance::UpgradeFromVersion(int version)
{
    if (version < 71)
        ApplyLegacyInterfaceSize();
}

// These six are the parameters GetDisplayWaveform reads, so a change to one list belongs in the
// other too.
bool CWaveshaperChunkInstance::AffectsResponse(int index) const
{
    switch (index)
    {
    case kDrive:
    case kBias:
    case kAmount:
    case kLevel:
    case kType:
    case kAsymmetry:
        return true;
    default:
        return false;
    }
}

void CWaveshaperChunkInstance::GetDisplayWaveform(float* buffer, int count)
{
    if (!buffer || count <= 0)
        return;
    ApplyWaveshape(DisplayRamp(), buffer, count, m_tp.GetIntValue(), m_dr.GetScaledValue(),
                   0.25f * m_dc.GetScaledValue(), m_sm.GetScaledValue(), m_am.GetScaledValue(),
                   m_vl.GetScaledValue(), 256);
}

// Walks the segments in P equal steps of h over a total length of 1, taking one level per step. A
// bipolar curve spans the whole input range in 512 steps and maps a stored level of 0.25 to -0.5;
// otherwise 256 steps cover the positive half and the negative half mirrors it with the sign
// turned. Segments beyond a total length of 1 are cut off, and a shorter total is held at its last
// level.
void CWaveshaperChunkInstance::BuildCustomCurve()
{
    const bool bipolar = m_pl.IsOn();
    const int P = bipolar ? 512 : 256;
    const float b = bipolar ? -1.0f : 0.0f;
    const float c = bipolar ? 2.0f : 1.0f;
    const float h = 1.0f / static_cast<float>(P);
    float level[kTableEntries] = {};
    auto write = [&](int j, float C) {
        if (bipolar)
            level[j] = C;
        else
        {
            // Entry 256 stands for input 0: step 64 puts C in entry 320 and -C in entry 192.
            level[256 + j] = C;
            level[256 - j] = -C;
        }
    };

    // A damaged count never reaches past the 32 segments; lengths at or below 0 are skipped.
    const int count = std::clamp(m_ns.GetIntValue(), 0, kSegments - 1) + 1;
    auto usable = [&](int k) { return m_segments[k].length.GetScaledValue() > 0.0f; };
    int k = 0;
    while (k < count && !usable(k))
        ++k;
    if (k < count)
    {
        float L = m_segments[k].length.GetScaledValue();
        float r = 1.0f / L;
        float o = 0.0f;
        for (int j = 0; j <= P; ++j)
        {
            const SWaveshaperSegment& s = m_segments[k];
            const float v = s.initialLevel.GetScaledValue() * c + b;
            const float u = s.finalLevel.GetScaledValue() * c + b;
            // Position inside the segment, scaled to 262144: with length 0.5 and offset 0.125, r
            // is 2 and pos is 65536, a quarter of the way.
            float pos = r * o * 262144.0f;
            if (pos <= 0.0f)
                pos = 0.0f;
            if (pos >= 262144.0f)
                pos = 262143.0f;
            const float C = ShapedLevel(SelectShapeCurves(s.shape.GetScaledValue()), v, u, static_cast<int32_t>(pos));
            write(j, C);
            o += h;
            bool exhausted = false;
            // Carries the remainder into the next usable segment, so boundaries between two steps
            // keep their place. It loops because a segment shorter than h can be passed within one
            // step without giving an entry.
            while (o >= L)
            {
                o -= L;
                ++k;
                while (k < count && !usable(k))
                    ++k;
                if (k >= count)
                {
                    exhausted = true;
                    break;
                }
                L = m_segments[k].length.GetScaledValue();
                r = 1.0f / L;
            }
            if (exhausted)
            {
                // A single segment of length 1 runs out after step P - 1, so the final entry
                // repeats the level found there.
                for (int rest = j + 1; rest <= P; ++rest)
                    write(rest, C);
                break;
            }
        }
    }
    // With no usable segment the curve stays flat at 0.

    for (int e = 0; e < 512; ++e)
    {
        m_table[2 * e] = level[e] * 0.000244140625f;
        m_table[2 * e + 1] = level[e + 1] * 0.000244140625f;
    }
    // Entry 512 has no right-hand neighbour, so its pair repeats its own level.
    m_table[2 * 512] = level[512] * 0.000244140625f;
    m_table[2 * 512 + 1] = level[512] * 0.000244140625f;
    m_table[2 * 513] = level[512];
    m_table[2 * 513 + 1] = level[512];
}

bool CWaveshaperChunkInstance::CopyFrom(CChunkInstance* other)
{
    if (!other || other == this)
        return false;
    if (SameKind(other) && CChunkInstance::CopyFrom(other))
        return true;
    if (other->GetMetadataGeneration() != kSecondGeneration)
        return false;

    // A second-generation filter node: its distortion stage becomes this waveshaper.
    auto pendingOf = [other](const char* key) {
        const CParameter* p = other->FindParameter(key);
        return p ? p->GetPendingValue() : 0;
    };
    // Legacy trees are never applied: their steps live in the pending values only.
    auto stepOf = [other](const char* key) {
        const CParameter* p = other->FindParameter(key);
        return p ? p->GetPendingIntValue() : 0;
    };
    m_px.SetPendingValue(0);
    m_py.SetPendingValue(0);
    m_bp.SetPendingValue(pendingOf("bp") > 0 ? 128 : 0);
    // Drive stays 0 unless dt is at step 1; then fc picks the source, dr at step 0 and pg at any
    // other step.
    int32_t drive = 0;
    if (stepOf("dt") == 1)
        drive = stepOf("fc") == 0 ? pendingOf("dr") : pendingOf("pg");
    m_dr.SetPendingValue(drive);
    m_dc.SetPendingValue(0);
    m_am.SetPendingValue(kParameterFullScale);
    m_vl.SetPendingValue(kParameterFullScale);
    m_hp.SetPendingValue(128);
    m_tp.SetPendingValue(1408);
    m_sm.SetPendingValue(8192);
    m_cl.SetPendingValue(8192);
    m_ce.SetPendingValue(0);
    m_rn.SetPendingValue(0);
    m_pl.SetPendingValue(128);
    m_xq.SetPendingValue(128);
    m_yq.SetPendingValue(128);
    m_sg.SetPendingValue(128);
    // 384 is 3 times 128, just as 1408 above is 11 times 128: last segment 3 of the custom type,
    // matching the four segments filled below.
    m_ns.SetPendingValue(384);
    ApplyLegacyInterfaceSize();
    m_ui.SetPendingValue(m_ui.GetValue());

    // The source's curve child may be missing in a damaged preset: the segments then keep theirs.
    CChunkInstance* curve = other->FindChild("cv");
    if (curve)
    {
        // The source keeps one level per join: 0f ends the first segment and starts the second, so
        // neighbours meet without a jump. Only the first segment has a start level of its own, il.
        static const char* const kFrom[4][4] = {
            {"0l", "il", "0f", "0s"}, {"1l", "0f", "1f", "1s"}, {"2l", "1f", "2f", "2s"}, {"3l", "2f", "3f", "3s"}};
        for (int k = 0; k < 4; ++k)
        {
            SetPendingFrom(m_segments[k].length, curve, kFrom[k][0]);
            SetPendingFrom(m_segments[k].initialLevel, curve, kFrom[k][1]);
            SetPendingFrom(m_segments[k].finalLevel, curve, kFrom[k][2]);
            SetPendingFrom(m_segments[k].shape, curve, kFrom[k][3]);
        }
    }
    return true;
}
