// Node of a second-generation preset's arpeggiator ("ar" of a legacy layer): its settings, then
// ten values for each of its 32 steps, corrected for older versions.
#pragma once
#include "presettree/ChunkInstance.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/Parameter.h"

template <class Owner>
struct SParameterRow;

class CVL2ArpeggiatorChunkInstance : public CChunkInstance
{
public:
    // Positions in the parameter list, named after the keys.
    enum
    {
        kBp = 0, kOc, kVm, kBt, kRp, kMd, kDr, kVl, kSw, kDk, kNs, kFirstStep,
    };

    static constexpr int kStepCount = 32;
    static constexpr int kStepValues = 10;
    static constexpr int kParameterCount = 11 + kStepValues * kStepCount;

    CVL2ArpeggiatorChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                                 const char* name, const char* shortName = nullptr, int layerIndex = 0);
    ~CVL2ArpeggiatorChunkInstance() override;

    void RegisterParameters() override;
    // Corrects the pending values of a preset of an older version.
    void UpgradeFromVersion(int version) override;

private:
    // Step values in registration order: "v", "l", "d", "n", "s", "h", "b", "m", "p", "q".
    enum { kVelocity, kLength, kDelay, kNote, kSlide, kHold, kBeat, kNoteM, kNoteP, kNoteQ };

    CParameter m_bp, m_oc, m_vm, m_bt, m_rp, m_md;
    CModulateableParameter m_dr, m_vl, m_sw;
    CParameter m_dk, m_ns;
    CParameter m_steps[kStepCount][kStepValues];
    static const SParameterRow<CVL2ArpeggiatorChunkInstance> kParameterRows[];
};
