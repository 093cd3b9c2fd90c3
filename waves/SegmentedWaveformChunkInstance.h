// A wave drawn from up to four segments (length, start level, end level, curve shape), kept as
// a node; the virtual-analog oscillator owns three and the line source can read them.
#pragma once
#include "presettree/ChunkInstance.h"
#include "presettree/Parameter.h"

struct SWaveSegmentParameters
{
    CParameter length;
    CParameter start;
    CParameter end;
    CParameter shape;
};

class CSegmentedWaveformChunkInstance : public CChunkInstance
{
public:
    static constexpr int kParameterCount = 17;

    CSegmentedWaveformChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                                    const char* name, const char* shortName, int index = 0);
    ~CSegmentedWaveformChunkInstance() override = default;

    void RegisterParameters() override;

    CParameter* GetSegmentCountParameter() { return &m_segmentCount; }
    SWaveSegmentParameters& GetSegment(int k) { return m_segments[k & 3]; }

private:
    CParameter m_segmentCount;
    SWaveSegmentParameters m_segments[4];
};

// Lets the node factory make "Segmented Waveform" nodes.
void RegisterSegmentedWaveformCreator();
