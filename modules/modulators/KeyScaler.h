// The key scaler: a modulation source that passes another source (the key track by default)
// through a drawn curve of up to 32 segments. The node draws the curve into a 128-entry table
// that every voice reads; each voice maps its input once per block.
#pragma once
#include <atomic>
#include <cstdint>

#include "engine/MIDISynth.h"
#include "presettree/ModulationSource.h"
#include "presettree/ParameterKinds.h"

template <class Owner>
struct SParameterRow;

class CKeyScalerChunkInstance : public CModulationSourceChunkInstance
{
public:
    static constexpr int kSegmentCount = 32;
    static constexpr int kTableSize = 128;

    CKeyScalerChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                            const char* name, const char* shortName = nullptr, int layerIndex = 0, int flags = 0);
    ~CKeyScalerChunkInstance() override = default;

    enum
    {
        kBipolar = 0, kBypass, kSource, kName, kIt, kXq, kYq, kSg, kLastSegment,
        kFirstSegment,  // then length, start, end, curve of each segment
        kInterface = kFirstSegment + 4 * kSegmentCount,
        kParameterCount
    };

    void RegisterParameters() override;
    void UpgradeFromVersion(int version) override;
    bool CopyFrom(CChunkInstance* other) override;
    bool GetInputSource(int* number) override;
    void OnParameterChanged(int index, float oldValue, float newValue, bool notify) override;
    void OnApplied() override { Apply(); }
    void ResetToDefaults(bool apply) override;

    // Draws the curve aside and publishes it; voices keep reading the previous table until then.
    void Apply();
    // The published curve: entry j is the curve at input j / 127.
    const float* GetCurveTable() const { return m_curve.load(std::memory_order_acquire); }

    CParameter* GetPlain(int index) const { return GetParameter(index); }
    // Length, start, end and curve of segment s (0-31).
    CParameter* GetSegment(int s, int part) const;

private:
    CParameter m_bp, m_by;
    CModulationSourceParameter m_sr;
    CStringParameter m_name;
    CParameter m_it, m_xq, m_yq, m_sg, m_ns;
    CParameter m_segments[kSegmentCount][4];
    CParameter m_ui;
    float m_tables[2][kTableSize] = {};
    std::atomic<const float*> m_curve{m_tables[0]};
    static const SParameterRow<CKeyScalerChunkInstance> kParameterRows[];
};

class CKeyScaler : public CMIDISynth, public CModulationSource
{
public:
    CKeyScaler(CKeyScalerChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine, IRenderContext* context,
               CMidiLayer* layer, CComplexMidiSynth* voice);

    void SelectRenderCallbacks() override {}
    void GetRange(float* minimum, float* maximum) const override;

    void RenderBlock();
    static void Render(CMIDISynth* module);

    // The input position 0-1 of the last block, and the two display values.
    float GetInputPosition() const { return m_inputPosition; }
    float GetDisplayValue(int i) const { return (i >= 0 && i < 2) ? m_display[i] : 0.0f; }

private:
    // The source read and its range; false when there is none.
    bool ReadInput(int number, float* value, float* low, float* high) const;

    CKeyScalerChunkInstance* m_scalerNode;
    float m_inputPosition = 0.0f;
    float m_display[2] = {1.0f, 1.0f};
};

// The curve of a key scaler read at input x (0-1; NaN reads 0).
float ReadKeyScalerCurve(const float* table, float x);
// Range of a fixed source (numbers 0-36): pitch bend and the bipolar randoms run -1..1.
void GetFixedSourceRange(int number, float* low, float* high);

CKeyScaler* CreateKeyScaler(CChunkInstance* node, IRenderContext* context, CMidiLayer* layer,
                            CComplexMidiSynth* voice);
void RegisterKeyScalerCreators();
