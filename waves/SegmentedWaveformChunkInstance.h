// A wave drawn from up to four segments (length, start level, end level, curve shape), kept as
// a node; the virtual-analog oscillator owns three and the line source can read them.
#pragma once
#include "presettree/ChunkInstance.h"
#include "presettree/Parameter.h"

template <class Owner>
struct SParameterRow;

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
    // Positions in the parameter list: the segment count, then length, start, end and shape of
    // each segment.
    enum
    {
        kSegmentCount,
        kFirstSegment,
    };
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
    static const SParameterRow<CSegmentedWaveformChunkInstance> kParameterRows[];
};

// Lets the node factory make "Segmented Waveform" nodes.
void RegisterSegmentedWaveformCreator();
