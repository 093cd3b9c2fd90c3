// Node of a second-generation preset's oscillator ("o1", "o2" of a legacy layer): the values such
// a preset stores for the module, corrected for older versions, and the key of the current
// oscillator node that takes it over.
#pragma once
#include <memory>
#include <vector>

#include "presettree/ChunkInstance.h"
#include "presettree/EarlierGenerationImport.h"
#include "presettree/ModulateableParameter.h"
#include "waves/WaveformParameter.h"

template <class Owner>
struct SParameterRow;

class CVL2OscillatorChunkInstance : public CChunkInstance, public ILegacyModuleTarget
{
public:
    static constexpr int kWaveformCount = 256;
    static constexpr int kSourceCount = 8;
    // Positions in the parameter list, named after the keys; each per-source group ("h1" .. "h8")
    // by its first key.
    enum
    {
        kBp = 0, kTp, kNv, kPb, kPt, kPs, kVl, kCt, kSn,
        kH1,
        kT1 = kH1 + kSourceCount,
        kV1 = kT1 + kSourceCount,
        kA1 = kV1 + kSourceCount,
        kP1 = kA1 + kSourceCount,
        kO1 = kP1 + kSourceCount,
        kN1 = kO1 + kSourceCount,
        kRf = kN1 + kSourceCount,
        kF1,
        kWi = kF1 + kSourceCount, kZi, kNw,
        kFirstWaveform,
        kDr = kFirstWaveform + kWaveformCount, kDs, kFt, kVe,
        kG1,
        kTs = kG1 + kSourceCount, kPr, kNs, kXs, kMx, kSc, kVm, kVt, kFm, kFo, kPg, kVp, kPq,
        kParameterCount
    };

    CVL2OscillatorChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                                const char* name, const char* shortName = nullptr, int layerIndex = 0);
    ~CVL2OscillatorChunkInstance() override;

    void RegisterParameters() override;
    // Corrects the pending values of a preset of an older version.
    void UpgradeFromVersion(int version) override;
    // The key of the current oscillator node that takes this one: a prefix by kind and the number,
    // into a buffer of at least 32 characters.
    void GetTargetKey(char* buffer, int number) const override;

    CParameter* GetKindParameter() { return &m_tp; }
    CParameter* GetWaveCountParameter() { return &m_nw; }
    // Waveform parameter i (0 ... 255) of the keys "w1" ... "wFG"; null outside.
    CWaveformParameter* GetWaveformParameter(int i) const
    {
        return i >= 0 && i < kWaveformCount ? m_waveforms[static_cast<size_t>(i)].get() : nullptr;
    }
    // The key of waveform position 1 ... 256 ("w1" ... "wF", "wG", "w11" ... "wFF", "wFG") into a
    // buffer of at least 4 characters.
    static void FormatWaveformKey(int position, char* buffer);

private:
    CParameter m_bp, m_tp, m_nv;
    CModulateableParameter m_pb, m_pt, m_ps, m_vl, m_ct;
    CParameter m_sn;
    CParameter m_h[kSourceCount], m_t[kSourceCount];
    CModulateableParameter m_v[kSourceCount], m_a[kSourceCount], m_p[kSourceCount];
    CParameter m_o[kSourceCount];
    CModulateableParameter m_n[kSourceCount];
    CParameter m_rf;
    CModulateableParameter m_f[kSourceCount];
    CModulateableParameter m_wi, m_zi;
    CParameter m_nw;
    std::vector<std::unique_ptr<CWaveformParameter>> m_waveforms;
    CModulateableParameter m_dr, m_ds, m_ft;
    CParameter m_ve;
    CParameter m_g[kSourceCount];
    CModulateableParameter m_ts, m_pr, m_ns, m_xs, m_mx, m_sc;
    CParameter m_vm, m_vt, m_fm, m_fo, m_pg, m_vp, m_pq;
    static const SParameterRow<CVL2OscillatorChunkInstance> kParameterRows[];
    // The row of the 256 waveforms, which take their type from the oscillator kind.
    static void RegisterWaveforms(CChunkInstance& node, CVL2OscillatorChunkInstance& self);
};
