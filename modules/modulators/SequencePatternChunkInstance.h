// Pattern nodes of the arpeggiator and the step sequencer, and their collection.
#pragma once
#include <memory>
#include <vector>

#include "presettree/ContainerChunkInstance.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/ParameterKinds.h"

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

    CSequencePatternChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                                  const char* name, const char* shortName = nullptr, int layerIndex = 0);
    void RegisterParameters() override;

    // Step parameter of an array letter (v b l n m p q r u s h t); null for another letter.
    CParameter* GetStepParameter(char letter, int step);

private:
    CStringParameter m_name;
    CParameter m_bp, m_sn, m_en, m_ns;
    CParameter m_steps[12][kSteps];
};

// One arpeggiator pattern: four pattern values and 32 steps of six values each.
class CArpeggiatorPatternChunkInstance : public CChunkInstance
{
public:
    static constexpr int kSteps = 32;

    CArpeggiatorPatternChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                                     const char* name, const char* shortName = nullptr, int layerIndex = 0);
    void RegisterParameters() override;

private:
    CParameter m_bp, m_sn, m_en, m_ns;
    CParameter m_steps[kSteps][6];
};

void RegisterPatternCreators();
