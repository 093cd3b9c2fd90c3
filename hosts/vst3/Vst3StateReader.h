// Reads the host state of a VST3 project: the preset chunk raw, behind a "VstW" wrapper, or
// inside a VST2 bank record ("CcnK"/"FBCh"), as hosts that moved projects from VST2 save it.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/vst3/Vst3Interfaces.h"

enum EVst3StateResult
{
    kVst3StateOk = 0,
    kVst3StateTruncated = -1,  // the stream ended before the record or the chunk did
    kVst3StateNotOurBank = -2, // a bank record of another kind or of another plug-in
    kVst3StateBadSize = -3,    // the chunk's size field is below its header or beyond any chunk
};

constexpr int kVst3ChunkHeaderSize = 56;

// Reads all `count` bytes, looping over short reads; false when the stream ends or fails first.
bool ReadStreamFully(Steinberg::IBStream* stream, void* out, int32_t count);
// Writes all `count` bytes, looping over short writes; false when the stream takes no more.
bool WriteStreamFully(Steinberg::IBStream* stream, const void* data, int32_t count);

// Fills `buffer` (grown, never shrunk, to the chunk size rounded up to 16) with the chunk and
// sets `size`. The buffer grows only as far as the stream really delivers, so a false size
// field cannot make it allocate what is not there.
int ReadVst3StateChunk(Steinberg::IBStream* stream, uint32_t uniqueId, std::vector<uint8_t>& buffer, int* size);
