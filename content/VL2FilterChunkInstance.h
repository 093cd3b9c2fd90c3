// Node of a second-generation preset's filter ("f1", "f2" of a legacy layer): the values such a
// preset stores for the module, corrected for older versions, and which current filter node and
// mode take it over. Owns the drive-curve child "cv".
#pragma once
#include "presettree/ContainerChunkInstance.h"
#include "presettree/EarlierGenerationImport.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/Parameter.h"

template <class Owner>
struct SParameterRow;

class CDriveCurveChunkInstance;

class CVL2FilterChunkInstance : public CContainerChunkInstance, public ILegacyFilterTypes, public ILegacyModuleTarget
{
public:
    // Positions in the parameter list, named after the keys.
    enum
    {
        kBp = 0, kRe, kCf, kC2, kFc, kFt, kFs, kDt, kBo, kGn, kDr, kDc, kS1, kS2, kT1, kT2, kFm, kFp, kAt, kDe,
        kTs, kPg, kKs, kAc, kAm, kCm,
    };

    static constexpr int kParameterCount = 26;

    CVL2FilterChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                            const char* name, const char* shortName = nullptr, int layerIndex = 0);
    ~CVL2FilterChunkInstance() override;

    void RegisterParameters() override;
    // Corrects the pending values of a preset of an older version, then the children's.
    void UpgradeFromVersion(int version) override;
    // The key of the current filter node that takes this one: a prefix by category and the number,
    // into a buffer of at least 16 characters.
    void GetTargetKey(char* buffer, int number) const override;
    // Where the distortion stage sits; a stored position outside the three known ones is none.
    int GetDistortionPosition() const override;
    // The mode number the current filter node takes.
    int GetTargetFilterMode() const;

    int GetCurrentFilterType() const override { return GetTargetFilterMode(); }
    int GetCurrentSlope() const override { return m_fs.GetPendingIntValue(); }

    CDriveCurveChunkInstance* GetCurve() const { return m_curve; }

private:
    CParameter m_bp;
    CModulateableParameter m_re, m_cf, m_c2;
    CParameter m_fc, m_ft, m_fs, m_dt, m_bo;
    CModulateableParameter m_gn, m_dr, m_dc, m_s1, m_s2, m_t1, m_t2, m_fm, m_fp;
    CParameter m_at, m_de, m_ts;
    CModulateableParameter m_pg, m_ks;
    CParameter m_ac, m_am, m_cm;
    CDriveCurveChunkInstance* m_curve = nullptr;
    static const SParameterRow<CVL2FilterChunkInstance> kParameterRows[];
};
