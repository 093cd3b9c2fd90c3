/*
 * Defines the chunk instance that holds a segment count and an array of waveform segments, and
 * describes both in a constexpr parameter table. The constructor registers that table, then resets
 * to defaults if it has a description. The chunk factory builds instances through a creator
 * function, which has to be registered before it can be used.
 */
#include "waves/SegmentedWaveformChunkInstance.h"

#include "presettree/ChunkFactory.h"
#include "presettree/ParameterTable.h"

namespace
{
// The first index is the segment and the second the field, in the order of kSegmentRows: [2][1] is
// "3i", the third segment's start.
const char* const kSegmentKeys[4][4] = {
    {"1l", "1i", "1f", "1s"}, {"2l", "2i", "2f", "2s"}, {"3l", "3i", "3f", "3s"}, {"4l", "4i", "4f", "4s"}};

using S = SWaveSegmentParameters;
// The keys are null because each one depends on the segment; CellKeyAt supplies them from
// kSegmentKeys.
constexpr SParameterRow<S> kSegmentRows[] = {
    Row<&S::length>(0, nullptr),
    Row<&S::start>(1, nullptr),
    Row<&S::end>(2, nullptr),
    Row<&S::shape>(3, nullptr),
};

CChunkInstance* MakeSegmentedWaveform(CParameterChunk* description, CContainerChunkInstance* parent,
                                      const char* key, const char* name, const char* shortName, int index, int,
                                      const float*)
{
    return new CSegmentedWaveformChunkInstance(description, parent, key, name, shortName, index);
}
} // namespace

CSegmentedWaveformChunkInstance::CSegmentedWaveformChunkInstance(CParameterChunk* description,
                                                                 CContainerChunkInstance* parent, const char* key,
                                                                 const char* name, const char* shortName, int index)
    : CChunkInstance(description, CT_SEGMENTED_WAVEFORM, kCategoryOther, parent, key, name, shortName, index, -1, -1,
                     0, nullptr)
{
    RegisterParameters();
    if (description)
        ResetToDefaults(true);
}

using Self = CSegmentedWaveformChunkInstance;
constexpr SParameterRow<Self> Self::kParameterRows[] = {
    Row<&Self::m_segmentCount>(kSegmentCount, "ns"),
    RepeatRow<&Self::m_segments, kSegmentRows, &CellKeyAt<kSegmentKeys>>(kFirstSegment),
};

void CSegmentedWaveformChunkInstance::RegisterParameters()
{
    // A row out of order stops the build here.
    static_assert(ParameterRowsInOrder(kParameterRows, kParameterCount));
    RegisterParameterTable(*this, kParameterRows, m_registeredParameters);
}

void RegisterSegmentedWaveformCreator()
{
    SetChunkInstanceCreator(CT_SEGMENTED_WAVEFORM, MakeSegmentedWaveform);
}
