// The drive curve: a user-drawn static transfer curve over inputs -1..+1 made of five levels and
// four shaped segments, kept as a node ("cv") under the distortion, echo and ensemble nodes. The
// node holds the curve's lookup table, which the effects read in place (dsp/PreDividedTables.h).
#pragma once
#include "presettree/ChunkInstance.h"
#include "presettree/Parameter.h"

template <class Owner>
struct SParameterRow;

struct SDriveCurveSegment
{
    CParameter finalLevel;
    CParameter length;
    CParameter shape;
};

class CDriveCurveChunkInstance : public CChunkInstance
{
public:
    // Positions in the parameter list: the initial level, then length, final level and shape of
    // each segment.
    enum
    {
        kInitialLevel,
        kFirstSegment,
    };
    static constexpr int kParameterCount = 13;
    static constexpr int kTableEntries = 514;
    // Cells of levels and shapes hold 0..16384.
    static constexpr int32_t kFullScale = 16384;

    CDriveCurveChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                             const char* name, const char* shortName, int index = 0);
    ~CDriveCurveChunkInstance() override = default;

    void RegisterParameters() override;
    void OnApplied() override;
    void OnParameterChanged(int index, float oldValue, float newValue, bool notify) override;
    bool CopyFrom(CChunkInstance* other) override;

    // Pairs (level / 4096, next level / 4096), entry e for the input e / 256 - 1.
    const float* GetCurveTable() const { return m_table; }
    float GetStartLevel() const { return m_startLevel; }
    float GetEndLevel() const { return m_endLevel; }

    CParameter* GetInitialLevelParameter() { return &m_initialLevel; }
    SDriveCurveSegment& GetSegment(int k) { return m_segments[k & 3]; }

private:
    void RebuildTable();

    CParameter m_initialLevel;
    SDriveCurveSegment m_segments[4];
    float m_startLevel = -1.0f;
    float m_endLevel = 1.0f;
    float m_table[2 * kTableEntries] = {};
    static const SParameterRow<CDriveCurveChunkInstance> kParameterRows[];
};

// The shape of a curve segment: the level at a point of a shape curve pair blended by the shape
// selector, as the drive curve and the waveshaper's custom curve build it.
struct SShapeCurvePair
{
    const float* a;
    const float* b;
    float weight;
};
// The pair for a shape fraction s (0..1; at or below 0 the fastest rise).
SShapeCurvePair SelectShapeCurves(float s);
// The shaped level between start and end at a segment position of 0..262143 (18 bits).
float ShapedLevel(const SShapeCurvePair& curves, float start, float end, int32_t position);

void RegisterDriveCurveCreator();
