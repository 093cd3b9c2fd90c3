// A small FLAC encoder for the factory samples: 16-bit, one to eight independent channels,
// fixed blocks of 4096 frames, the fixed predictors of order 0 to 4 and partitioned Rice
// residuals, with the MD5 signature of the samples. Its output depends only on the samples, so
// the files are rebuilt byte for byte.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct SFlacOptions
{
    int32_t sampleRate = 44100;
    int32_t channels = 1;
    // A sampler record (unity note, no loop) in an APPLICATION "riff" block; -1 writes none.
    int32_t unityNote = -1;
};

// Interleaved 16-bit frames to the bytes of a FLAC stream.
std::vector<uint8_t> EncodeFlac(const std::vector<int16_t>& interleaved, const SFlacOptions& options);
