// Pattern nodes of the arpeggiator and the step sequencer, and their collection.
#pragma once
#include <memory>
#include <vector>

#include "presettree/ContainerChunkInstance.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/ParameterKinds.h"

template <class Owner>
struct SParameterRow;

class CSequencePatternsChunkInstance : public CCollectionChunkInstance
{
public:
    CSequencePatternsChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                                   const char* name, const char* shortName, int layerIndex,
                                   const float* smoothingTable);
    void ResetToDefaults(bool apply) override;
};

// One sequence pattern: four pattern values, 32 steps of twelve values each, and a name.
class CSequencePatternChunkInstance : public CChunkInstance
{
public:
    static constexpr int kSteps = 32;
    // Values of a step, by array letter (v b l n m p q r u s h t).
    static constexpr int kValuesPerStep = 12;
    // Of them, the list holds ten per step first, then the two random values of every step.
    static constexpr int kRandomValuesPerStep = 2;
    // Positions in the parameter list, named after the keys.
    enum
    {
        kBp = 0, kSn, kEn, kNs,
        kFirstStep,
        kFirstRandomStep = kFirstStep + (kValuesPerStep - kRandomValuesPerStep) * kSteps,
        kName = kFirstRandomStep + kRandomValuesPerStep * kSteps,
        kParameterCount
    };

    CSequencePatternChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                                  const char* name, const char* shortName = nullptr, int layerIndex = 0);
    void RegisterParameters() override;

    // Step parameter of an array letter (v b l n m p q r u s h t); null for another letter.
    CParameter* GetStepParameter(char letter, int step);

private:
    CStringParameter m_name;
    CParameter m_bp, m_sn, m_en, m_ns;
    CParameter m_steps[kSteps][kValuesPerStep];
    static const SParameterRow<CSequencePatternChunkInstance> kParameterRows[];
};

// One arpeggiator pattern: four pattern values and 32 steps of six values each.
class CArpeggiatorPatternChunkInstance : public CChunkInstance
{
public:
    static constexpr int kSteps = 32;
    static constexpr int kValuesPerStep = 6;  // v l d s h t
    // Positions in the parameter list, named after the keys.
    enum
    {
        kBp = 0, kSn, kEn, kNs,
        kFirstStep,
        kParameterCount = kFirstStep + kValuesPerStep * kSteps
    };

    CArpeggiatorPatternChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                                     const char* name, const char* shortName = nullptr, int layerIndex = 0);
    void RegisterParameters() override;

private:
    CParameter m_bp, m_sn, m_en, m_ns;
    CParameter m_steps[kSteps][kValuesPerStep];
    static const SParameterRow<CArpeggiatorPatternChunkInstance> kParameterRows[];
};

void RegisterPatternCreators();
