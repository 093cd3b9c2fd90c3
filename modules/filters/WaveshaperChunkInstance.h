// The waveshaper module's node: its parameters and ports, the custom transfer curve drawn from up
// to 32 segments with its lookup table, and the input range the voices report for the display.
#pragma once
#include <atomic>

#include "presettree/ChunkInstance.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/ParameterKinds.h"
#include "presettree/SynthModule.h"

template <class Owner>
struct SParameterRow;

struct SWaveshaperSegment
{
    CParameter length;
    CParameter initialLevel;
    CParameter finalLevel;
    CParameter shape;
};

class CWaveshaperChunkInstance : public CChunkInstance, public CSynthModule
{
public:
    static constexpr int kSegments = 32;
    static constexpr int kTableEntries = 514;
    static constexpr int kCustomType = 11;
    enum
    {
        kBypass = 0,
        kName,
        kPositionX,
        kPositionY,
        kInput,
        kOutput,
        kDrive,
        kBias,
        kAmount,
        kLevel,
        kHighPass,
        kType,
        kAsymmetry,
        kCurveLevel,
        kCurveEdit,
        kPolarity,
        kRange,
        kGridX,
        kGridY,
        kSnap,
        kLastSegment,
        kFirstSegment,
        kInterface = kFirstSegment + 4 * kSegments,
        kParameterCount,
    };

    CWaveshaperChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                             const char* name, const char* shortName = nullptr, int layerIndex = 0);
    ~CWaveshaperChunkInstance() override = default;

    void RegisterParameters() override;
    void OnApplied() override;
    void UpgradeFromVersion(int version) override;
    bool CopyFrom(CChunkInstance* other) override;
    // The transfer curve of types 0 to 10 at count points; type 11 is drawn by the view.
    void GetDisplayWaveform(float* buffer, int count) override;
    bool AffectsResponse(int index) const;

    void BuildCustomCurve();
    // Pairs (level / 4096, next level / 4096), entry e for the input e / 256 - 1.
    const float* GetCustomCurve() const { return m_table; }
    bool IsCurveBuilt() const { return m_curveBuilt != 0; }

    // Written by the voices' replace render, read by the display without a lock.
    float GetInputMinimum() const { return m_inputMinimum.load(std::memory_order_relaxed); }
    float GetInputMaximum() const { return m_inputMaximum.load(std::memory_order_relaxed); }
    void SetInputRange(float minimum, float maximum)
    {
        m_inputMinimum.store(minimum, std::memory_order_relaxed);
        m_inputMaximum.store(maximum, std::memory_order_relaxed);
    }

    CParameter* GetTypeParameter() { return &m_tp; }
    CParameter* GetHighPassParameter() { return &m_hp; }
    CModulateableParameter* GetDriveParameter() { return &m_dr; }
    CModulateableParameter* GetBiasParameter() { return &m_dc; }
    CModulateableParameter* GetAmountParameter() { return &m_am; }
    CModulateableParameter* GetLevelParameter() { return &m_vl; }
    CModulateableParameter* GetAsymmetryParameter() { return &m_sm; }
    CParameter* GetPolarityParameter() { return &m_pl; }
    CParameter* GetLastSegmentParameter() { return &m_ns; }
    SWaveshaperSegment& GetSegment(int k) { return m_segments[k & (kSegments - 1)]; }

private:
    CParameter m_bp;
    CStringParameter m_name;
    CParameter m_px, m_py;
    CModulePortParameter m_in1, m_out;
    CModulateableParameter m_dr, m_dc, m_am, m_vl;
    CParameter m_hp, m_tp;
    CModulateableParameter m_sm, m_cl;
    CParameter m_ce, m_pl, m_rn, m_xq, m_yq, m_sg, m_ns;
    SWaveshaperSegment m_segments[kSegments];
    CParameter m_ui;

    float m_table[2 * kTableEntries] = {};
    uint8_t m_curveBuilt = 0;
    std::atomic<float> m_inputMinimum{0.0f};
    std::atomic<float> m_inputMaximum{0.0f};
    static const SParameterRow<CWaveshaperChunkInstance> kParameterRows[];
};
