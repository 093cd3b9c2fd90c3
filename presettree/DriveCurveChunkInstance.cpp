/*
 * Turns five levels and four shapes into a 514-entry lookup table over inputs -1..+1. Each change
 * or apply ends in RebuildTable, which first limits the cells, then walks the segments, picking a
 * blended curve pair per segment and shaping the level per entry. The shape selection reads
 * ModulationCurveSet, so that set must be built before a table is. Copying from another node by
 * key only sets pending values; the table follows once they are applied.
 */
#include "presettree/DriveCurveChunkInstance.h"

#include <cstring>

#include "dsp/DspTables.h"
#include "presettree/ChunkFactory.h"
#include "presettree/ParameterTable.h"

namespace
{
int32_t ClampCell(int32_t v)
{
    return v < 0 ? 0 : (v > CDriveCurveChunkInstance::kFullScale ? CDriveCurveChunkInstance::kFullScale : v);
}

float LevelOf(int32_t v)
{
    return static_cast<float>(v) / 16384.0f * 2.0f - 1.0f;
}

// Cells run length, final level, shape, as in kSegmentRows; the list position is 1 + 3 * segment +
// cell, so "2s" is 9 and the last of the 13 is "3s" at 12.
const char* const kSegmentKeys[4][3] = {
    {"0l", "0f", "0s"}, {"1l", "1f", "1s"}, {"2l", "2f", "2s"}, {"3l", "3f", "3s"}};

const char* SegmentKey(int segment, int cell) { return kSegmentKeys[segment][cell]; }

using S = SDriveCurveSegment;
constexpr SParameterRow<S> kSegmentRows[] = {
    Row<&S::length>(0, nullptr),
    Row<&S::finalLevel>(1, nullptr),
    Row<&S::shape>(2, nullptr),
};

CChunkInstance* MakeDriveCurve(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                               const char* name, const char* shortName, int, int, const float*)
{
    return new CDriveCurveChunkInstance(description, parent, key, name, shortName);
}
}  // namespace

// Splits the fraction into 16 steps plus a blend weight: s = 0.5 gives q = 2047, so curves 7 and 8
// with weight 255/256. At s = 1, q is 4095 and the pair is 15 and 16, so 17 curves are needed.
SShapeCurvePair SelectShapeCurves(float s)
{
    const int32_t q = s <= 0.0f ? 0 : static_cast<int32_t>((s < 1.0f ? s : 1.0f) * 4095.0f);
    return {ModulationCurveSet[q >> 8], ModulationCurveSet[(q >> 8) + 1], static_cast<float>(q & 255) / 256.0f};
}

// Interpolates along both curves, then between them. Position 262143 gives c = 1023 and reads
// entry 1024, so each curve needs 1025 points and a larger position would run past them.
float ShapedLevel(const SShapeCurvePair& curves, float start, float end, int32_t position)
{
    const int32_t c = position >> 8;
    const float f = static_cast<float>(position & 255) / 256.0f;
    const float* A = curves.a;
    const float* B = curves.b;
    const float a = A[c] + (A[c + 1] - A[c]) * f;
    const float b = B[c] + (B[c + 1] - B[c]) * f;
    const float va = start + (end - start) * a;
    const float vb = start + (end - start) * b;
    return va + (vb - va) * curves.weight;
}

CDriveCurveChunkInstance::CDriveCurveChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent,
                                                   const char* key, const char* name, const char* shortName,
                                                   int index)
    : CChunkInstance(description, CT_DRIVE_CURVE, kCategoryOther, parent, key, name, shortName, 0, -1, -1, 0,
                     nullptr)
{
    SetIndex(index);
    // Without a description the cells start at the straight line.
    m_initialLevel.SetIntValue(0);
    for (int k = 0; k < 4; ++k)
    {
        // Gives 4096, 8192, 12288 and 16384, which are the levels -0.5, 0, 0.5 and 1.
        m_segments[k].finalLevel.SetIntValue((k + 1) * 4096);
        m_segments[k].length.SetIntValue(4096);
        m_segments[k].shape.SetIntValue(8192);
    }
    // The shape curves are built at start-up; a node made before that builds them itself.
    if (!ModulationCurveSet[16])
        BuildModulationCurveSet();
    RegisterParameters();
    if (description)
        ResetToDefaults(true);
    // Fills the table even when there is no description and so no defaults were applied.
    RebuildTable();
}

using Self = CDriveCurveChunkInstance;
constexpr SParameterRow<Self> Self::kParameterRows[] = {
    Row<&Self::m_initialLevel>(kInitialLevel, "il"),
    RepeatRow<&Self::m_segments, kSegmentRows, &SegmentKey>(kFirstSegment),
};

void CDriveCurveChunkInstance::RegisterParameters()
{
    static_assert(ParameterRowsInOrder(kParameterRows, kParameterCount));
    RegisterParameterTable(*this, kParameterRows, m_registeredParameters);
}

void CDriveCurveChunkInstance::OnApplied()
{
    RebuildTable();
}

void CDriveCurveChunkInstance::OnParameterChanged(int index, float oldValue, float newValue, bool notify)
{
    // The tree is locked while cells and table are rewritten in place, and unlocked before the
    // base class handles the change.
    LockTree();
    OnApplied();
    UnlockTree();
    CChunkInstance::OnParameterChanged(index, oldValue, newValue, notify);
}

void CDriveCurveChunkInstance::RebuildTable()
{
    // Lengths are fixed at 4096, so each segment spans 4096 / 32 = 128 entries and the four fill
    // entries 0 to 511.
    for (SDriveCurveSegment& s : m_segments)
        s.length.SetIntValue(4096);
    // A damaged preset could start the curve far outside -1..+1: the initial level is limited like
    // the others.
    const int32_t il = ClampCell(m_initialLevel.GetValue());
    if (il != m_initialLevel.GetValue())
        m_initialLevel.SetIntValue(il);

    float start = LevelOf(il);
    m_startLevel = start;
    int i = 0;
    float origin = 0.0f;
    float levels[kTableEntries];
    for (SDriveCurveSegment& s : m_segments)
    {
        const int32_t finalValue = ClampCell(s.finalLevel.GetValue());
        const int32_t shapeValue = ClampCell(s.shape.GetValue());
        if (finalValue != s.finalLevel.GetValue())
            s.finalLevel.SetIntValue(finalValue);
        if (shapeValue != s.shape.GetValue())
            s.shape.SetIntValue(shapeValue);
        const float len = static_cast<float>(s.length.GetValue()) * 0.03125f;
        const int n = static_cast<int>(len);
        const float inv = 1.0f / len;
        const float end = LevelOf(finalValue);
        const SShapeCurvePair curves = SelectShapeCurves(static_cast<float>(shapeValue) / 16384.0f);
        for (int j = 0; j < n && i < 512; ++j)
        {
            // One entry advances 262144 / 128 = 2048, so entry 64 of a segment is at 131072.
            float pos = (static_cast<float>(i) - origin) * inv * 262144.0f;
            if (pos <= 0.0f)
                pos = 0.0f;
            if (pos >= 262144.0f)
                pos = 262143.0f;
            levels[i++] = ShapedLevel(curves, start, end, static_cast<int32_t>(pos));
        }
        origin += len;
        // Starting where the last segment ended keeps the curve joined.
        start = end;
    }
    m_endLevel = start;
    for (; i < kTableEntries; ++i)
        levels[i] = m_endLevel;
    // Each entry stores its successor too, so a reader can interpolate from one pair; the last
    // entry repeats itself.
    for (int e = 0; e < kTableEntries; ++e)
    {
        m_table[2 * e] = levels[e] * 0.000244140625f;
        m_table[2 * e + 1] = (e + 1 < kTableEntries ? levels[e + 1] : levels[e]) * 0.000244140625f;
    }
}

bool CDriveCurveChunkInstance::CopyFrom(CChunkInstance* other)
{
    if (!other || other == this)
        return false;
    // A same-kind copy that fails falls through to the copy by key, which takes only
    // second-generation sources.
    if (SameKind(other) && CChunkInstance::CopyFrom(other))
        return true;
    if (other->GetMetadataGeneration() != kSecondGeneration)
        return false;
    // A key the other node lacks leaves this cell as it was, and the result is still true.
    auto copy = [other](CParameter& mine, const char* key) {
        if (const CParameter* theirs = other->FindParameter(key))
            mine.SetPendingValue(theirs->GetPendingValue());
    };
    copy(m_initialLevel, "il");
    for (int k = 0; k < 4; ++k)
    {
        copy(m_segments[k].length, kSegmentKeys[k][0]);
        copy(m_segments[k].finalLevel, kSegmentKeys[k][1]);
        copy(m_segments[k].shape, kSegmentKeys[k][2]);
    }
    return true;
}

void RegisterDriveCurveCreator()
{
    SetChunkInstanceCreator(CT_DRIVE_CURVE, MakeDriveCurve);
}
