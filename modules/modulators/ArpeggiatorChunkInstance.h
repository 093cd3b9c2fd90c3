// Nodes of the layer's arpeggiator and step sequencer, each with its pattern collection.
#pragma once
#include "modules/modulators/SequencePatternChunkInstance.h"
#include "presettree/ModulateableParameter.h"

template <class Owner>
struct SParameterRow;

class CArpeggiatorChunkInstance : public CContainerChunkInstance
{
public:
    // Positions in the parameter list, named after the keys.
    enum
    {
        kBp = 0, kOc, kVm, kBt, kMd, kDr, kGr, kGp, kVl, kVr, kVp, kSw, kSr, kWp, kRp, kNs, kSp, kPm, kCs, kSt,
        kTr, kTp,
        kParameterCount
    };

    CArpeggiatorChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                              const char* name, const char* shortName = nullptr, int layerIndex = 0,
                              const float* smoothingTable = nullptr);
    ~CArpeggiatorChunkInstance() override;

    int GetMainParameters(int max, const char** labels, CParameter** parameters) override;
    bool CopyFrom(CChunkInstance* other) override;
    void RegisterParameters() override;
    CSequencePatternsChunkInstance* GetPatterns() const { return m_patterns; }

private:
    CParameter m_bp, m_oc, m_vm, m_bt, m_md;
    CModulateableParameter m_dr, m_gr;
    CParameter m_gp;
    CModulateableParameter m_vl, m_vr;
    CParameter m_vp;
    CModulateableParameter m_sw, m_sr;
    CParameter m_wp, m_rp, m_ns, m_sp, m_pm, m_cs;
    CModulateableParameter m_st, m_tr;
    CParameter m_tp;
    CSequencePatternsChunkInstance* m_patterns = nullptr;
    static const SParameterRow<CArpeggiatorChunkInstance> kParameterRows[];
};

class CSequencerChunkInstance : public CContainerChunkInstance
{
public:
    // Positions in the parameter list, named after the keys.
    enum
    {
        kBp = 0, kOc, kVm, kBt, kMd, kDr, kGr, kGp, kVl, kVr, kVp, kSw, kSr, kWp, kSt, kTr, kTp, kRn, kDk, kLs,
        kNs, kSp, kPm, kCs, kRe, kXp, kXf, kYp, kYf, kVt, kCn,
        kParameterCount
    };

    CSequencerChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                            const char* name, const char* shortName = nullptr, int layerIndex = 0,
                            const float* smoothingTable = nullptr);
    ~CSequencerChunkInstance() override;

    int GetMainParameters(int max, const char** labels, CParameter** parameters) override;
    bool ReadFromParser(QVChunkDataParser* parser, int version, int mode, const char* path) override;
    bool CopyFrom(CChunkInstance* other) override;
    bool ApplyPendingValues() override;
    void RegisterParameters() override;
    CSequencePatternsChunkInstance* GetPatterns() const { return m_patterns; }

private:
    bool KeepsOwnValues();

    CParameter m_bp, m_oc, m_vm, m_bt, m_md;
    CModulateableParameter m_dr, m_gr;
    CParameter m_gp;
    CModulateableParameter m_vl, m_vr;
    CParameter m_vp;
    CModulateableParameter m_sw, m_sr;
    CParameter m_wp;
    CModulateableParameter m_st, m_tr;
    // The current pattern, -1 when none: a stored -1 is a value read, not "nothing read", so it
    // is applied like any other and a restored state saves as it was restored.
    class CCurrentPatternParameter : public CParameter
    {
    public:
        bool ReadFromStream(CMyStreamReader* reader, int version) override;
        bool ReadFromParser(QVChunkDataParser* codec, int version, int mode, const char* name, bool useDefault) override;
        void ApplyPendingValue() override;

    private:
        bool m_read = false;
    };

    CParameter m_tp, m_rn, m_dk, m_ls, m_ns, m_sp, m_pm;
    CCurrentPatternParameter m_cs;
    CParameter m_re, m_xp, m_xf, m_yp, m_yf, m_vt, m_cn;
    CSequencePatternsChunkInstance* m_patterns = nullptr;
    static const SParameterRow<CSequencerChunkInstance> kParameterRows[];
};

// Generation of a node's metadata set: 0 "VelmoraOne", 1 "Velmora", -1 any other.
int GetEarlierGeneration(const CChunkInstance* node);
void RegisterSequencerCreators();
