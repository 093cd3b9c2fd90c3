// Node of a second-generation preset's voice LFO ("v1", "v2" of a legacy layer); presets of version 61
// and above no longer hold it: the master upgrade moves it into a layer LFO or sequencer.
#pragma once
#include "content/VL2LFOValues.h"

class CVL2VoiceLFOChunkInstance : public CChunkInstance
{
public:
    static constexpr int kParameterCount = SVL2LFOValues::kParameterCount;
    // Read only from presets below this version.
    static constexpr int kObsoleteFrom = 61;

    CVL2VoiceLFOChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                              const char* name, const char* shortName = nullptr, int layerIndex = 0);
    ~CVL2VoiceLFOChunkInstance() override;

    void RegisterParameters() override;
    // True when a layer LFO takes this one over; its step shapes need a sequencer.
    bool ConvertsToLFO() const { return m_values.ConvertsToLFO(); }

private:
    SVL2LFOValues m_values;
    static const SParameterRow<CVL2VoiceLFOChunkInstance> kParameterRows[];
};
