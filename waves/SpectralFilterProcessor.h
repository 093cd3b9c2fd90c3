// Filters in the frequency domain: one cycle of 2048 samples has harmonic k in bin k, so a gain
// per harmonic, drawn per keyframe as a line over a logarithmic frequency axis or as a curve of
// 1025 points in dB, shifted, offset and tilted between even and odd harmonics. The Master
// Filter is the last of every chain and is applied per band-table level while tables are built.
#pragma once
#include <memory>
#include <vector>
#include "waves/WaveformProcessor.h"

class CLine;

class CSpectralFilterProcessor : public CWaveformProcessor
{
public:
    static constexpr int32_t kLineLength = 1024;
    static constexpr int32_t kLineMinimum = -25600;
    static constexpr int32_t kLineMaximum = 5120;

    CSpectralFilterProcessor(const char* name, int32_t frameCount, CVelmoraWavetable* owner);
    ~CSpectralFilterProcessor() override;

    int32_t GetCurveMode() const { return m_curveMode; }
    // 0 lines, 1 curves; a change replaces every keyframe's shape by a flat one.
    void SetCurveMode(int32_t mode);
    CLine* GetKeyframeLine(int32_t index) const;
    float* GetKeyframeCurve(int32_t index) const;
    CLine* GetCurrentLine() const;
    float* GetCurrentCurve() const;
    bool IsFlat() const;
    // gains: 1025 linear gains of the frame at position.
    void ComputeFilterCurve(float position, float* gains);
    void WriteCurve(const float* values, int32_t start, int32_t count);
    int32_t SplitLineSegment(int32_t keyframe, int32_t x, int32_t y);
    void RemoveLinePoint(int32_t index);
    // Point and segment edits of the current keyframe's line; indexes outside it are ignored.
    void MovePointStart(int32_t index, int32_t x, int32_t value, bool link);
    void MovePointEnd(int32_t index, int32_t x, int32_t value, bool link);
    void SetShape(int32_t index, int32_t value);
    void SetControl1(int32_t index, int32_t value);
    void SetControl2(int32_t index, int32_t value);

    // data: a curve of 1025 floats (curve mode) or a CLine (line mode), copied; the caller keeps it.
    int32_t InsertKeyframe(float position, float value, const float* parameters, int32_t count,
                           const void* data) override;
    void InitKeyframes(int32_t count) override;
    void DeleteKeyframe(int32_t index) override;
    void Process(float position, const float* input, float* output) override;
    void SetParameter(int32_t index, float value) override;
    bool IsSharedParameter(int32_t index) override { return index == 0 || index == 1 || index == 5; }
    bool Differs(CWaveformProcessor* other) override;
    CWaveformProcessor* Clone(CVelmoraWavetable* newOwner) override;
    void SetDefaultParameters(float* parameters) override;

    // The curve mode a stored parameter 5 stands for: any value that is not 0 is curves.
    static int32_t ReadCurveMode(float value);

protected:
    CSpectralFilterProcessor(const char* name, int32_t type, int32_t frameCount, CVelmoraWavetable* owner);
    // The keyframes' shape between k0 and k1 at t: in curve mode written into curve (1025
    // values) and null returned; in line mode the line to render (temporary holds an
    // interpolated one).
    const CLine* ShapeAt(int32_t k0, int32_t k1, float t, float* curve, std::unique_ptr<CLine>& temporary) const;
    // 1025 gains from a shape with shift semitones, gain dB (lines only) and balance.
    void RenderShape(const float* curve, const CLine* line, float shift, float gain, float balance,
                     float* gains) const;

private:
    void AddFlatShape(size_t at);
    void FreeShapes();

    std::vector<CLine*> m_lines;
    std::vector<float*> m_curves;
    int32_t m_curveMode = 0;
};

class CMasterFilterProcessor : public CSpectralFilterProcessor
{
public:
    CMasterFilterProcessor(const char* name, int32_t frameCount, CVelmoraWavetable* owner);
    // count curves of 1025 gains, one per band-table level, step semitones apart; with key
    // follow below 1 the curve of level L moves down L x step x (1 - key follow) semitones.
    virtual void ComputeLevelCurves(float position, float* curves, int32_t count, float step);
};
