// A drawn curve of segments over a fixed horizontal length, rendered on a linear or a
// logarithmic axis: drawn single-cycle waves, spectral filters and line-source keyframes.
#pragma once
#include <cstdint>
#include <vector>

struct SLinePoint
{
    int32_t position = 0; // 1/1024 units
    int32_t width = 0;    // 1/1024 units
    int32_t startValue = 0;
    int32_t endValue = 0;
    int32_t shape = 4096; // mode 0 only; 4096 is straight
    int32_t control1 = 0;
    int32_t control2 = 0;
    uint8_t startIsExtremum = 0;
    uint8_t endIsExtremum = 0;
    float inverseWidth = 0.0f;
};

#pragma pack(push, 1)
// Stored form of a segment in waveform and wavetable files (little-endian, 18 bytes).
struct SLinePoint18
{
    int32_t position;
    int32_t width;
    int16_t startValue;
    int16_t endValue;
    int16_t shape;
    int16_t control1;
    int16_t control2;
};
#pragma pack(pop)
static_assert(sizeof(SLinePoint18) == 18, "stored segment is 18 bytes");

enum ELineMode : int32_t
{
    kLineModeShaped = 0,
    kLineModeSteps = 1,
    kLineModeStraight = 2,
    kLineModeQuadratic = 3,
    kLineModeCubic = 4,
};

class CLine
{
public:
    CLine(int32_t length, int32_t mode, int32_t minimum, int32_t maximum);
    CLine(const CLine& other);
    // Interpolation of two lines of the same segment count (a's fields and mode).
    CLine(const CLine& a, const CLine& b, float t);
    CLine(const SLinePoint18* stored, int32_t count, int32_t minimum, int32_t maximum, int32_t length, int32_t mode);
    CLine& operator=(const CLine&) = delete;

    int32_t GetMinimum() const { return m_Minimum; }
    int32_t GetMaximum() const { return m_Maximum; }
    int32_t GetLength() const { return m_Length; }
    int32_t GetMode() const { return m_Mode; }
    void SetMode(int32_t mode) { m_Mode = mode; }
    int32_t GetPointCount() const { return static_cast<int32_t>(m_Points.size()); }
    const std::vector<SLinePoint>& GetPoints() const { return m_Points; }

    void SetPoints(const std::vector<SLinePoint>& points);
    // Values outside minimum .. maximum are clamped into it, positions and widths into the line.
    void SetStoredPoints(const SLinePoint18* stored, int32_t count);
    void CopyPointsTo(std::vector<SLinePoint>& out) const;
    // out needs room for GetPointCount() records.
    void GetStoredPoints(SLinePoint18* out, int32_t* count) const;

    void AppendSegment(int32_t width, int32_t startValue, int32_t endValue, int32_t shape);
    int32_t SplitAt(int32_t x, int32_t value);
    // valueFraction is 0 for a flat segment.
    int32_t SplitAtWithFractions(int32_t x, int32_t value, float* xFraction, float* valueFraction);
    int32_t SplitAtFraction(int32_t index, float xFraction, float valueFraction);
    void RemovePoint(int32_t index);
    void MovePointStart(int32_t index, int32_t x, int32_t value, bool link);
    void MovePointEnd(int32_t index, int32_t x, int32_t value, bool link);
    void SetShape(int32_t index, int32_t value);
    void SetControl1(int32_t index, int32_t value);
    void SetControl2(int32_t index, int32_t value);

    // count values mapped to outputLow .. outputHigh; shift and gain apply to the logarithmic axis.
    void Render(float* out, int32_t count, float outputLow, float outputHigh, bool logarithmic, bool toLinear,
                float shift, float gain) const;
    bool Differs(const CLine& other) const;
    void MarkExtremes();

    // P[k] = (int)(ln(k + 1) * n * 1024 / ln(n)) for k = 0 .. n; built once per n.
    static const int32_t* LogPositions(int32_t n);
    // Offset of the logarithmic axis for a shift in semitones: -(int)(n * 1024 * shift / (ln(n) * 12)),
    // kept within twice the axis so that any shift (even NaN or infinite) gives a usable offset.
    static int32_t LogShiftOffset(int32_t n, float shift);

private:
    float CurveAt(const SLinePoint& p, int32_t start, int32_t end, int32_t position) const;
    void UpdateInverseWidths();

    int32_t m_Minimum;
    int32_t m_Maximum;
    int32_t m_Length;
    int32_t m_AppendedLength = 0;
    int32_t m_Mode;
    std::vector<SLinePoint> m_Points;
};
