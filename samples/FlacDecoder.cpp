/*
 * Decodes FLAC audio piece by piece, inside one memory block supplied by the caller, and builds an
 * audio buffer from a whole stream. FlacProcess runs a state machine: signature, metadata, then
 * for each frame the header, subframes and output. Every step keeps its position in the state
 * block, so it can stop when input or output room runs out and go on in the next call. FlacInit
 * must come first. DecodeFlacStream feeds the machine from a stream and passes results to two
 * callbacks, which ReadStream uses to collect the format, loop data and samples.
 */
#include "samples/FlacDecoder.h"

#include "dsp/AudioBuffer.h"
#include "foundation/Stream.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

namespace
{
// Offset of the first channel buffer from the aligned state. As a multiple of 16 it keeps the
// buffers on the same alignment as the state.
constexpr int32_t kFixedBytes = 480;
constexpr int32_t kMaxChannels = 8;

// Every field of the decoder; the channel buffers follow it in the caller's block.
struct SFlacState
{
    // Bit reader: the valid bits sit at the top of the cache; used = 64 means empty.
    uint64_t cache;
    const uint8_t* in;
    const uint8_t* inEnd;
    int32_t used;

    // Progress.
    int32_t state;
    // The step within the current state. Together with state it is the point where the next call
    // resumes, so its meaning changes with state and it must be set whenever state changes.
    int32_t sub;
    uint32_t metaLeft;
    // A counter shared by the steps: signature bytes matched, metadata field number, bytes left of
    // the frame number, sample index in a channel, or values already output. Each step relies on
    // the one before to reset it.
    uint32_t pos;
    int32_t channel;
    uint32_t partition;
    // Residuals still to be read in the current partition.
    uint32_t partLeft;
    // Counts the predictor coefficients read. The sampler metadata step borrows it as a flag for a
    // loop being present.
    int32_t coef;
    // Zeros counted so far in a unary code, kept here because a run of zeros can continue into the
    // next call. Both the wasted-bits count and the residuals use it.
    uint32_t quotient;

    // Limits.
    uint16_t maxBlock;
    uint8_t maxChannels;

    // Checksums of the current frame, fed byte by byte as bits are taken.
    uint8_t crcOn;
    uint8_t crc8;
    // Number of bits waiting in crcBits, 0 to 7, until they make up a whole byte.
    uint8_t crcCount;
    uint16_t crc16;
    uint32_t crcBits;

    // Metadata block header.
    uint8_t lastBlock;
    uint8_t blockType;
    uint8_t loopComplete;
    uint8_t pad0;
    uint32_t blockLength;

    // Stream information and the loop extension.
    uint16_t minBlockSize;
    uint16_t maxBlockSize;
    uint32_t minFrameSize;
    uint32_t maxFrameSize;
    uint32_t sampleRate;
    uint8_t channels;
    uint8_t bitsPerSample;
    uint8_t md5[16];
    // A 36-bit value read in two parts; 0 means the stream does not state its length.
    uint64_t totalSamples;
    uint32_t loopStart, loopEnd, loopType, loopPlayCount, unityNote, pitchFraction;

    // Frame header.
    uint8_t variableBlockSize, blockSizeCode, sampleRateCode, channelAssignment;
    uint8_t sampleSizeCode, frameChannels, frameBits, crc8Read;
    uint32_t blockSize;
    uint32_t frameRate;
    // The frame number or, with a variable block size, the number of the first sample.
    uint64_t number;

    // Subframe header.
    uint8_t type, order, wasted, precision;
    int8_t shift;
    uint8_t method, partitionOrder, riceParam;
    // Bits per stored sample of this subframe: the frame's bits less the wasted ones, plus one for
    // a side channel.
    int32_t width;

    // Room for 32 coefficients, the highest order the 5-bit field can state (31 + 1).
    int32_t coefs[32];
    // Absolute addresses inside the caller's block, so the block must not be moved or copied after
    // FlacInit.
    int32_t* buffers[kMaxChannels];
};
static_assert(sizeof(SFlacState) <= kFixedBytes, "the fixed part of the state block");

// Subframe kinds as held in the type field. The numbering is local and differs from the 6-bit code
// in the stream.
enum : uint8_t
{
    kConstant = 0,
    kVerbatim = 1,
    kFixed = 2,
    kLpc = 3,
};

uint8_t g_crc8[256];
uint16_t g_crc16[256];

// Fills both checksum tables with the remainder of each byte value, highest bit first, using
// polynomial 0x07 for 8 bits and 0x8005 for 16.
struct SCrcTables
{
    SCrcTables()
    {
        for (int i = 0; i < 256; ++i)
        {
            uint8_t c8 = static_cast<uint8_t>(i);
            for (int b = 0; b < 8; ++b)
                c8 = static_cast<uint8_t>((c8 & 0x80) ? (c8 << 1) ^ 0x07 : c8 << 1);
            g_crc8[i] = c8;
            uint16_t c16 = static_cast<uint16_t>(i << 8);
            for (int b = 0; b < 8; ++b)
                c16 = static_cast<uint16_t>((c16 & 0x8000) ? (c16 << 1) ^ 0x8005 : c16 << 1);
            g_crc16[i] = c16;
        }
    }
};
// Built during static initialisation, so the decoder must not be run from the initialiser of a
// static object in another source file.
const SCrcTables g_tables;

SFlacState* StateOf(void* memory)
{
    // Rounds up to the next multiple of 16: an address ending in 0x8 moves on by 8 bytes.
    // FlacStateSize adds 16 bytes to make room for this shift, and callers keep passing the
    // original address.
    const uintptr_t p = reinterpret_cast<uintptr_t>(memory);
    return reinterpret_cast<SFlacState*>((p + 15) & ~uintptr_t(15));
}

const SFlacState* StateOf(const void* memory)
{
    return StateOf(const_cast<void*>(memory));
}

int32_t BufferBytes(int32_t maxBlockSize)
{
    // Four bytes per sample, rounded up to 16 so that the next channel's buffer stays aligned:
    // 4095 samples take 16380 bytes and get 16384.
    return ((4 * maxBlockSize + 15) / 16) * 16;
}

// Returns the decoder to its starting state but keeps the limits and buffer addresses set by
// FlacInit, which the memset would otherwise erase. Old samples stay in the buffers.
void Clear(SFlacState& s)
{
    const uint16_t maxBlock = s.maxBlock;
    const uint8_t maxChannels = s.maxChannels;
    int32_t* buffers[kMaxChannels];
    std::memcpy(buffers, s.buffers, sizeof(buffers));
    std::memset(&s, 0, sizeof(s));
    s.maxBlock = maxBlock;
    s.maxChannels = maxChannels;
    std::memcpy(s.buffers, buffers, sizeof(buffers));
    s.used = 64;
    s.blockType = 127;
}

// ---- Bit reader ---------------------------------------------------------------------------

inline void Fill(SFlacState& s)
{
    while (s.used >= 8 && s.in < s.inEnd)
    {
        // The new byte goes right below the valid bits. With 4 bits valid, used is 60 and the byte
        // is shifted by 52. The OR relies on the bits below the valid ones being zero, which the
        // left shift in Get ensures.
        s.cache |= static_cast<uint64_t>(*s.in++) << (s.used - 8);
        s.used -= 8;
    }
}

inline int32_t Available(SFlacState& s)
{
    return 64 - s.used;
}

// Adds the bits to both checksums as soon as they form whole bytes and keeps the rest: 3 waiting
// bits and 10 new ones make 13, so one byte is used and 5 bits wait. This runs when bits are taken
// and not when they are loaded, because the cache may already hold bytes that lie beyond the field
// being checked.
inline void FeedCrc(SFlacState& s, uint32_t value, int32_t n)
{
    uint64_t bits = (static_cast<uint64_t>(s.crcBits) << n) | value;
    int32_t count = s.crcCount + n;
    while (count >= 8)
    {
        const uint8_t byte = static_cast<uint8_t>(bits >> (count - 8));
        s.crc8 = g_crc8[s.crc8 ^ byte];
        s.crc16 = static_cast<uint16_t>((s.crc16 << 8) ^ g_crc16[(s.crc16 >> 8) ^ byte]);
        count -= 8;
    }
    s.crcBits = static_cast<uint32_t>(bits & ((1u << count) - 1));
    s.crcCount = static_cast<uint8_t>(count);
}

// Takes n bits (1 to 32) when the cache can hold them; false (nothing taken) otherwise.
inline bool Get(SFlacState& s, int32_t n, uint32_t& value)
{
    if (Available(s) < n)
    {
        Fill(s);
        if (Available(s) < n)
            return false;
    }
    // The shift is undefined for n = 0, so callers skip the call when a field has no bits.
    value = static_cast<uint32_t>(s.cache >> (64 - n));
    s.cache <<= n;
    s.used += n;
    if (s.crcOn)
        FeedCrc(s, value, n);
    return true;
}

// Like Get, but the bits stay in the cache and do not enter the checksums.
inline bool Peek(SFlacState& s, int32_t n, uint32_t& value)
{
    if (Available(s) < n)
    {
        Fill(s);
        if (Available(s) < n)
            return false;
    }
    value = static_cast<uint32_t>(s.cache >> (64 - n));
    return true;
}

inline int32_t SignExtend(uint32_t v, int32_t width)
{
    // Moves the sign bit to the top and shifts back arithmetically: with width 5, 31 becomes -1
    // and 15 stays 15. The width must be at least 1.
    return width >= 32 ? static_cast<int32_t>(v) : static_cast<int32_t>(v << (32 - width)) >> (32 - width);
}

// Drops the bits left of the current byte.
inline void AlignToByte(SFlacState& s)
{
    // The cache is loaded in whole bytes, so the remainder of the available bits by 8 is what is
    // left of the current byte: 61 available means 5 to drop. They go through Get, so the padding
    // before a frame's footer enters its checksum.
    const int32_t extra = Available(s) & 7;
    uint32_t ignored;
    if (extra)
        Get(s, extra, ignored);
}

// ---- Steps ---------------------------------------------------------------------------------
// Each returns true when the state changed and false when it needs more input or room.

void LookForFrame(SFlacState& s)
{
    // Besides following a finished frame, this is the way out of a damaged one. The search goes on
    // from the current read position, and bytes already taken are not looked at again.
    s.state = kFlacFrameHeader;
    s.sub = 0;
    s.crcOn = 0;
}

bool Signature(SFlacState& s)
{
    static const uint8_t kSignature[4] = {'f', 'L', 'a', 'C'};
    uint32_t byte;
    while (Get(s, 8, byte))
    {
        // Matching survives the end of the input because pos is kept. After a mismatch an 'f'
        // counts as a new start, so "ffLaC" is still found; no other letter can begin the
        // signature.
        if (byte == kSignature[s.pos])
            ++s.pos;
        else
            s.pos = byte == 'f' ? 1 : 0;
        if (s.pos == 4)
        {
            s.state = kFlacMetadata;
            s.sub = 0;
            s.pos = 0;
            return true;
        }
    }
    return false;
}

constexpr uint32_t FourCC(char a, char b, char c, char d)
{
    return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) | uint8_t(d);
}

// The bit reader delivers the highest byte first, while the RIFF sampler values are stored lowest
// byte first.
uint32_t ByteReversed(uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

enum : int32_t
{
    kMetaHeader = 0,
    kMetaStreamInfo = 1,
    kMetaApplication = 2,
    kMetaRiffChunkId = 3,
    kMetaSampler = 4,
    kMetaSkip = 5,
};

// After the last block the state changes to kFlacStreamInfo, which ends the FlacProcess call so
// that the caller can read the information. Otherwise the next block header follows.
void EndOfBlock(SFlacState& s)
{
    if (s.lastBlock)
    {
        s.state = kFlacStreamInfo;
        s.sub = 0;
    }
    else
        s.sub = kMetaHeader;
}

// Walks the metadata blocks one after another. Stream information and a RIFF sampler chunk inside
// an application block are read; the rest is skipped by length. metaLeft counts the bytes left, so
// whatever a reader step does not want is passed to the skip step.
bool Metadata(SFlacState& s)
{
    static const uint8_t kStreamInfoWidths[9] = {16, 16, 24, 24, 20, 3, 5, 4, 32};
    uint32_t v;
    for (;;)
    {
        switch (s.sub)
        {
        case kMetaHeader:
            if (!Get(s, 32, v))
                return false;
            s.lastBlock = static_cast<uint8_t>(v >> 31);
            s.blockType = static_cast<uint8_t>((v >> 24) & 0x7F);
            s.blockLength = v & 0xFFFFFF;
            s.metaLeft = s.blockLength;
            s.pos = 0;
            // Block type 127 is invalid, and stream information is always 34 bytes long. The error
            // state stays until FlacReset or FlacInit.
            if (s.blockType == 127 || (s.blockType == 0 && s.blockLength != 34))
            {
                s.state = kFlacError;
                return true;
            }
            s.sub = s.blockType == 0 ? kMetaStreamInfo : s.blockType == 2 ? kMetaApplication : kMetaSkip;
            break;
        case kMetaStreamInfo:
            while (s.pos < 9 + 16)
            {
                // Nine fields of 144 bits in all, then 16 checksum bytes: 18 + 16 = 34 bytes.
                // Channels and bits per sample are stored one lower than they are, hence the + 1
                // below.
                const int32_t width = s.pos < 9 ? kStreamInfoWidths[s.pos] : 8;
                if (!Get(s, width, v))
                    return false;
                switch (s.pos)
                {
                case 0: s.minBlockSize = static_cast<uint16_t>(v); break;
                case 1: s.maxBlockSize = static_cast<uint16_t>(v); break;
                case 2: s.minFrameSize = v; break;
                case 3: s.maxFrameSize = v; break;
                case 4: s.sampleRate = v; break;
                case 5: s.channels = static_cast<uint8_t>(v + 1); break;
                case 6: s.bitsPerSample = static_cast<uint8_t>(v + 1); break;
                case 7: s.totalSamples = static_cast<uint64_t>(v) << 32; break;
                case 8: s.totalSamples |= v; break;
                default: s.md5[s.pos - 9] = static_cast<uint8_t>(v); break;
                }
                ++s.pos;
            }
            s.metaLeft = 0;
            EndOfBlock(s);
            if (s.state != kFlacMetadata)
                return true;
            break;
        case kMetaApplication:
            if (s.metaLeft < 4)
            {
                s.sub = kMetaSkip;
                break;
            }
            if (!Get(s, 32, v))
                return false;
            s.metaLeft -= 4;
            s.sub = v == FourCC('r', 'i', 'f', 'f') ? kMetaRiffChunkId : kMetaSkip;
            break;
        case kMetaRiffChunkId:
            if (s.metaLeft < 4)
            {
                s.sub = kMetaSkip;
                break;
            }
            if (!Get(s, 32, v))
                return false;
            s.metaLeft -= 4;
            s.pos = 0;
            s.sub = v == FourCC('s', 'm', 'p', 'l') ? kMetaSampler : kMetaSkip;
            break;
        case kMetaSampler:
            // Ten header values, then one loop of six when the loop count is not 0; only what
            // the block holds is read.
            while (s.pos < 16 && s.metaLeft >= 4 && !(s.pos == 10 && s.coef == 0))
            {
                if (!Get(s, 32, v))
                    return false;
                s.metaLeft -= 4;
                v = ByteReversed(v);
                switch (s.pos)
                {
                case 4: s.unityNote = v; break;
                case 5: s.pitchFraction = v; break;
                // Only whether there is a loop matters. When the count is 0 the while condition
                // stops at value 10, before the loop's fields.
                case 8: s.coef = v != 0 ? 1 : 0; break;
                case 11: s.loopType = v; break;
                case 12: s.loopStart = v; break;
                case 13: s.loopEnd = v; break;
                case 15: s.loopPlayCount = v; s.loopComplete = 1; break;
                default: break;
                }
                ++s.pos;
            }
            // A block that ends before the sixth loop value would leave a half-read loop, so the
            // loop fields are cleared together. The unity note and pitch fraction are kept.
            if (!s.loopComplete)
                s.loopType = s.loopStart = s.loopEnd = s.loopPlayCount = 0;
            s.coef = 0;
            s.sub = kMetaSkip;
            break;
        case kMetaSkip:
            while (s.metaLeft > 0)
            {
                // Get delivers at most 32 bits, so longer blocks are skipped in pieces of 4 bytes,
                // over several calls if need be.
                const uint32_t bytes = std::min<uint32_t>(s.metaLeft, 4);
                if (!Get(s, static_cast<int32_t>(bytes * 8), v))
                    return false;
                s.metaLeft -= bytes;
            }
            EndOfBlock(s);
            if (s.state != kFlacMetadata)
                return true;
            break;
        default:
            s.state = kFlacError;
            return true;
        }
    }
}

enum : int32_t
{
    kHeaderSync = 0,
    kHeaderCodes = 1,
    kHeaderAssignment = 2,
    kHeaderNumber = 3,
    kHeaderNumberMore = 4,
    kHeaderBlockSize = 5,
    kHeaderRate = 6,
    kHeaderCrc = 7,
};

// Turns the 4-bit code into a sample count: 3 gives 576 << 1 = 1152 and 12 gives 256 << 4 = 4096.
// Codes 6 and 7 store the size in the header and do not come here.
uint32_t BlockSizeOf(uint32_t code)
{
    if (code == 1)
        return 192;
    if (code >= 2 && code <= 5)
        return 576u << (code - 2);
    if (code >= 8)
        return 256u << (code - 8);
    return 0;
}

// Finds the next frame and reads its header field by field. A reserved or unfitting value calls
// LookForFrame, which sets sub back to the sync step, and the loop then goes on searching in the
// same call.
bool FrameHeader(SFlacState& s)
{
    static const uint32_t kRates[12] = {0, 88200, 176400, 192000, 8000, 16000, 22050, 24000, 32000, 44100, 48000, 96000};
    static const uint8_t kBits[8] = {0, 8, 12, 0, 16, 20, 24, 0};
    uint32_t v;
    for (;;)
    {
        switch (s.sub)
        {
        case kHeaderSync:
            s.crcOn = 0;
            AlignToByte(s);
            for (;;)
            {
                if (!Peek(s, 16, v))
                    return false;
                // Matches 0xFFF8 and 0xFFF9; the lowest bit is the flag for a variable block size.
                // The search steps one byte at a time and only peeks, so that the sync code itself
                // is taken after the checksums have started.
                if ((v >> 1) == 0x7FFC)
                    break;
                Get(s, 8, v);
            }
            // The checksums have to start before the sync code is taken, since both cover it.
            s.crcOn = 1;
            s.crc8 = 0;
            s.crc16 = 0;
            s.crcBits = 0;
            s.crcCount = 0;
            Get(s, 16, v);
            s.variableBlockSize = static_cast<uint8_t>(v & 1);
            s.sub = kHeaderCodes;
            break;
        case kHeaderCodes:
            if (!Get(s, 8, v))
                return false;
            s.blockSizeCode = static_cast<uint8_t>(v >> 4);
            s.sampleRateCode = static_cast<uint8_t>(v & 15);
            if (s.blockSizeCode == 0 || s.sampleRateCode == 15)
            {
                LookForFrame(s);
                break;
            }
            s.sub = kHeaderAssignment;
            break;
        case kHeaderAssignment:
            if (!Get(s, 8, v))
                return false;
            s.channelAssignment = static_cast<uint8_t>(v >> 4);
            s.sampleSizeCode = static_cast<uint8_t>((v >> 1) & 7);
            if (s.channelAssignment > 10 || s.sampleSizeCode == 3 || s.sampleSizeCode == 7 || (v & 1))
            {
                LookForFrame(s);
                break;
            }
            s.sub = kHeaderNumber;
            break;
        case kHeaderNumber:
        {
            if (!Get(s, 8, v))
                return false;
            // UTF-8-like: the leading ones give the bytes that follow.
            uint32_t more = 0;
            if (v < 0x80)
                s.number = v;
            else if (v >= 0xC0 && v < 0xFE)
            {
                // Counts the ones after the first; the rest of the byte is the top of the number.
                // For 0xC4 0x80 one byte follows, the first gives 4, and (4 << 6) | 0 = 256.
                while (v & (0x40u >> more))
                    ++more;
                s.number = v & (0x3Fu >> more);
            }
            else if (v == 0xFE && s.variableBlockSize)
            {
                more = 6;
                s.number = 0;
            }
            else
            {
                LookForFrame(s);
                break;
            }
            if (more > (s.variableBlockSize ? 6u : 5u))
            {
                LookForFrame(s);
                break;
            }
            s.pos = more;
            s.sub = kHeaderNumberMore;
            break;
        }
        case kHeaderNumberMore:
            while (s.pos > 0)
            {
                if (!Get(s, 8, v))
                    return false;
                // This break leaves only the while loop. A pos still above 0 then marks the number
                // as malformed.
                if ((v & 0xC0) != 0x80)
                    break;
                s.number = (s.number << 6) | (v & 0x3F);
                --s.pos;
            }
            if (s.pos > 0)
            {
                LookForFrame(s);
                break;
            }
            s.sub = kHeaderBlockSize;
            break;
        case kHeaderBlockSize:
            if (s.blockSizeCode == 6 || s.blockSizeCode == 7)
            {
                if (!Get(s, s.blockSizeCode == 6 ? 8 : 16, v))
                    return false;
                // The size is stored one lower than it is. A 16-bit field can thus state 65536,
                // which the check against maxBlock turns away later.
                s.blockSize = v + 1;
            }
            else
                s.blockSize = BlockSizeOf(s.blockSizeCode);
            s.sub = kHeaderRate;
            break;
        case kHeaderRate:
            if (s.sampleRateCode >= 12)
            {
                if (!Get(s, s.sampleRateCode == 12 ? 8 : 16, v))
                    return false;
                // Code 12 gives kilohertz, 13 hertz and 14 tens of hertz: 4410 with code 14 means
                // 44100.
                s.frameRate = s.sampleRateCode == 12 ? v * 1000 : s.sampleRateCode == 13 ? v : v * 10;
            }
            else
                s.frameRate = s.sampleRateCode == 0 ? s.sampleRate : kRates[s.sampleRateCode];
            s.sub = kHeaderCrc;
            break;
        case kHeaderCrc:
        {
            // Must be copied before the read, because Get adds the checksum byte itself to crc8.
            // That byte belongs to the 16-bit checksum of the frame, so it has to pass through Get
            // all the same.
            const uint8_t expected = s.crc8;
            if (!Get(s, 8, v))
                return false;
            s.crc8Read = static_cast<uint8_t>(v);
            // Assignments 0 to 7 mean one to eight independent channels; 8 to 10 are the stereo
            // forms that include a side channel.
            s.frameChannels = static_cast<uint8_t>(s.channelAssignment < 8 ? s.channelAssignment + 1 : 2);
            s.frameBits = s.sampleSizeCode == 0 ? s.bitsPerSample : kBits[s.sampleSizeCode];
            // A frame must fit the buffers and match the stream's channels (readers interleave by them).
            if (s.crc8Read != expected || s.blockSize > s.maxBlock || s.frameChannels > s.maxChannels ||
                (s.channels != 0 && s.frameChannels != s.channels) || s.frameBits == 0 || s.frameBits > 32)
            {
                LookForFrame(s);
                break;
            }
            s.state = kFlacSubframes;
            s.sub = 0;
            s.channel = 0;
            return true;
        }
        default:
            LookForFrame(s);
            break;
        }
    }
}

enum : int32_t
{
    kSubHeader = 0,
    kSubWasted = 1,
    kSubDispatch = 2,
    kSubConstant = 3,
    kSubVerbatim = 4,
    kSubWarmUp = 5,
    kSubPrecision = 6,
    kSubCoefficients = 7,
    kSubResidualStart = 8,
    kSubRiceParameter = 9,
    kSubEscapeWidth = 10,
    kSubEscaped = 11,
    kSubQuotient = 12,
    kSubRemainder = 13,
    kSubFooter = 14,
};

// A side channel holds the difference of two samples and needs one more bit than they do. It comes
// second in left/side and mid/side, but first in side/right.
bool IsSideChannel(const SFlacState& s)
{
    return (s.channelAssignment == 8 && s.channel == 1) || (s.channelAssignment == 9 && s.channel == 0) ||
           (s.channelAssignment == 10 && s.channel == 1);
}

// Replaces the residuals with samples in place. It must run upwards, since each sample is
// predicted from the finished ones before it; the first order samples are the stored warm-up. With
// fixed order 2, samples 10 and 12 and a residual of 1 give 2 * 12 - 10 + 1 = 15.
void Predict(SFlacState& s, int32_t* x)
{
    static const int32_t kFixedCoefs[5][4] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {2, -1, 0, 0}, {3, -3, 1, 0}, {4, -6, 4, -1}};
    const int32_t order = s.order;
    const int32_t* c = s.type == kFixed ? kFixedCoefs[order] : s.coefs;
    const int32_t shift = s.type == kFixed ? 0 : s.shift;
    if (order == 0)
        return;
    const int32_t n = static_cast<int32_t>(s.blockSize);
    for (int32_t i = order; i < n; ++i)
    {
        int64_t sum = 0;
        for (int32_t j = 0; j < order; ++j)
            sum += static_cast<int64_t>(c[j]) * x[i - 1 - j];
        // Wrapping: corrupt data that passed the CRC must not be undefined behaviour.
        x[i] = static_cast<int32_t>(static_cast<uint32_t>(x[i]) + static_cast<uint32_t>(static_cast<uint64_t>(sum >> shift)));
    }
}

// Turns the stereo forms back into left and right and then moves the samples to the top of the 32
// bits. It needs all channels complete, so it runs at the end of the frame.
void Decorrelate(SFlacState& s)
{
    const int32_t n = static_cast<int32_t>(s.blockSize);
    int32_t* a = s.buffers[0];
    int32_t* b = s.buffers[1];
    switch (s.channelAssignment)
    {
    case 8: // left/side
        for (int32_t i = 0; i < n; ++i)
            b[i] = static_cast<int32_t>(static_cast<uint32_t>(a[i]) - static_cast<uint32_t>(b[i]));
        break;
    case 9: // side/right
        for (int32_t i = 0; i < n; ++i)
            a[i] = static_cast<int32_t>(static_cast<uint32_t>(a[i]) + static_cast<uint32_t>(b[i]));
        break;
    case 10: // mid/side
        for (int32_t i = 0; i < n; ++i)
        {
            const int64_t side = b[i];
            // Halving the sum lost its lowest bit, which equals the lowest bit of the difference.
            // Left 5 and right 2 are stored as mid 3 and side 3; mid becomes 7, and (7 + 3) / 2 =
            // 5 and (7 - 3) / 2 = 2 come back.
            const int64_t mid = static_cast<int64_t>(static_cast<uint64_t>(static_cast<int64_t>(a[i])) << 1) | (side & 1);
            a[i] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>((mid + side) >> 1)));
            b[i] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>((mid - side) >> 1)));
        }
        break;
    default:
        break;
    }
    // Output always fills the 32 bits from the top, whatever the sample size: in a 16-bit frame
    // the value 1 leaves as 65536.
    const int32_t up = 32 - s.frameBits;
    if (up > 0)
        for (int32_t c = 0; c < s.frameChannels; ++c)
        {
            int32_t* x = s.buffers[c];
            for (int32_t i = 0; i < n; ++i)
                x[i] = static_cast<int32_t>(static_cast<uint32_t>(x[i]) << up);
        }
}

// The channel's samples are complete: prediction, wasted bits, then the next channel.
void EndOfChannel(SFlacState& s)
{
    int32_t* x = s.buffers[s.channel];
    if (s.type == kFixed || s.type == kLpc)
        Predict(s, x);
    // The shift has to follow the prediction, because the coefficients apply to samples without
    // their wasted bits.
    if (s.wasted)
        for (uint32_t i = 0; i < s.blockSize; ++i)
            x[i] = static_cast<int32_t>(static_cast<uint32_t>(x[i]) << s.wasted);
    ++s.channel;
    s.sub = s.channel < s.frameChannels ? kSubHeader : kSubFooter;
}

void StartPartition(SFlacState& s)
{
    const uint32_t size = s.blockSize >> s.partitionOrder;
    // The warm-up samples count as part of the first partition. A block of 4096 with partition
    // order 3 has partitions of 512; with predictor order 8 the first holds 504 residuals. The
    // check in the residual start step keeps this from going below zero.
    s.partLeft = s.partition == 0 ? size - s.order : size;
    s.sub = kSubRiceParameter;
}

void NextPartition(SFlacState& s)
{
    if (++s.partition < (1u << s.partitionOrder))
        StartPartition(s);
    else
        EndOfChannel(s);
}

// Reads the channels of a frame in turn, each through its header, optional wasted bits, warm-up,
// coefficients and residuals, and ends with the frame's checksum. A failed Get takes nothing, so
// returning false at any point lets the same step run again with more input. Invalid data drops
// the whole frame.
bool Subframes(SFlacState& s)
{
    uint32_t v;
    for (;;)
    {
        // After the last of eight channels the index is 8, outside the array, while the footer
        // step still passes here; that step does not use x.
        int32_t* x = s.buffers[s.channel < kMaxChannels ? s.channel : 0];
        switch (s.sub)
        {
        case kSubHeader:
            if (!Get(s, 8, v))
                return false;
            {
                const uint32_t type = (v >> 1) & 0x3F;
                if (v & 0x80)
                {
                    LookForFrame(s);
                    return true;
                }
                if (type == 0)
                    s.type = kConstant, s.order = 0;
                else if (type == 1)
                    s.type = kVerbatim, s.order = 0;
                else if ((type & 0x38) == 0x08 && (type & 7) <= 4)
                    s.type = kFixed, s.order = static_cast<uint8_t>(type & 7);
                else if (type & 0x20)
                    s.type = kLpc, s.order = static_cast<uint8_t>((type & 0x1F) + 1);
                else
                {
                    LookForFrame(s);
                    return true;
                }
                s.wasted = 0;
                s.quotient = 0;
                s.sub = (v & 1) ? kSubWasted : kSubDispatch;
            }
            break;
        case kSubWasted:
            for (;;)
            {
                if (!Get(s, 1, v))
                    return false;
                if (v)
                    break;
                // With 30 zeros the count of wasted bits reaches 31, the largest that can leave a
                // bit of a 32-bit sample. A longer run is treated as damage.
                if (++s.quotient > 30)
                {
                    LookForFrame(s);
                    return true;
                }
            }
            s.wasted = static_cast<uint8_t>(s.quotient + 1);
            s.quotient = 0;
            s.sub = kSubDispatch;
            break;
        case kSubDispatch:
            s.width = static_cast<int32_t>(s.frameBits) - s.wasted + (IsSideChannel(s) ? 1 : 0);
            // A side channel of a 32-bit frame would need 33 bits, more than Get and the buffers
            // can hold. The order check keeps the warm-up samples within the block.
            if (s.width <= 0 || s.width > 32 || s.order > s.blockSize)
            {
                LookForFrame(s);
                return true;
            }
            s.pos = 0;
            s.sub = s.type == kConstant ? kSubConstant : s.type == kVerbatim ? kSubVerbatim : kSubWarmUp;
            break;
        case kSubConstant:
            if (!Get(s, s.width, v))
                return false;
            std::fill(x, x + s.blockSize, SignExtend(v, s.width));
            EndOfChannel(s);
            break;
        case kSubVerbatim:
            while (s.pos < s.blockSize)
            {
                if (!Get(s, s.width, v))
                    return false;
                x[s.pos++] = SignExtend(v, s.width);
            }
            EndOfChannel(s);
            break;
        case kSubWarmUp:
            // Warm-up samples are stored only after the order has been checked against the block.
            while (s.pos < s.order)
            {
                if (!Get(s, s.width, v))
                    return false;
                x[s.pos++] = SignExtend(v, s.width);
            }
            s.coef = 0;
            s.sub = s.type == kLpc ? kSubPrecision : kSubResidualStart;
            break;
        case kSubPrecision:
            if (!Get(s, 9, v))
                return false;
            s.precision = static_cast<uint8_t>((v >> 5) + 1);
            s.shift = static_cast<int8_t>(SignExtend(v & 31, 5));
            // A precision field of 15 is reserved, and Predict cannot shift by a negative amount.
            if ((v >> 5) == 15 || s.shift < 0)
            {
                LookForFrame(s);
                return true;
            }
            s.sub = kSubCoefficients;
            break;
        case kSubCoefficients:
            while (s.coef < s.order)
            {
                if (!Get(s, s.precision, v))
                    return false;
                s.coefs[s.coef++] = SignExtend(v, s.precision);
            }
            s.sub = kSubResidualStart;
            break;
        case kSubResidualStart:
            if (!Get(s, 6, v))
                return false;
            s.method = static_cast<uint8_t>(v >> 4);
            s.partitionOrder = static_cast<uint8_t>(v & 15);
            // The block must divide evenly into the partitions, and the first partition must be
            // large enough for the warm-up samples it includes.
            if (s.method > 1 || (s.blockSize & ((1u << s.partitionOrder) - 1)) != 0 ||
                (s.blockSize >> s.partitionOrder) < s.order)
            {
                LookForFrame(s);
                return true;
            }
            s.partition = 0;
            // Residuals are written behind the warm-up samples, into the places that Predict later
            // turns into samples.
            s.pos = s.order;
            StartPartition(s);
            break;
        case kSubRiceParameter:
        {
            // The two methods differ only in the size of this field. All ones, 15 or 31, announce
            // plain values instead of Rice codes.
            const int32_t bits = s.method == 0 ? 4 : 5;
            if (!Get(s, bits, v))
                return false;
            s.riceParam = static_cast<uint8_t>(v);
            s.quotient = 0;
            // An escaped partition states its width even when it holds no samples.
            if (v == (1u << bits) - 1)
                s.sub = kSubEscapeWidth;
            else if (s.partLeft == 0)
                NextPartition(s);
            else
                s.sub = kSubQuotient;
            break;
        }
        case kSubEscapeWidth:
            if (!Get(s, 5, v))
                return false;
            // From here on riceParam holds the bit width of the plain values. A width of 0 means
            // that the whole partition is zero and no bits are stored.
            s.riceParam = static_cast<uint8_t>(v);
            s.sub = kSubEscaped;
            break;
        case kSubEscaped:
            while (s.partLeft > 0)
            {
                if (s.riceParam == 0)
                    v = 0;
                else if (!Get(s, s.riceParam, v))
                    return false;
                x[s.pos++] = s.riceParam ? SignExtend(v, s.riceParam) : 0;
                --s.partLeft;
            }
            NextPartition(s);
            break;
        case kSubQuotient:
        case kSubRemainder:
            // A residual is read in two steps, tracked in sub, so that input running out between
            // the unary part and the low bits does not cause the unary part to be read twice.
            while (s.partLeft > 0)
            {
                if (s.sub == kSubQuotient)
                {
                    for (;;)
                    {
                        Fill(s);
                        const int32_t available = Available(s);
                        if (available == 0)
                            return false;
                        // The code has not ended yet. The zeros are counted and taken, the cache
                        // is filled again, and only an empty cache ends the call.
                        if ((s.cache >> (64 - available)) == 0)
                        {
                            // All zeros so far: count them and wait for more.
                            s.quotient += static_cast<uint32_t>(available);
                            uint32_t ignored;
                            int32_t left = available;
                            while (left > 0)
                            {
                                const int32_t n = std::min(left, 32);
                                Get(s, n, ignored);
                                left -= n;
                            }
                            continue;
                        }
                        // The cache is not zero here, which the builtin requires, and the leading
                        // one lies within the valid bits. The one that ends the code is taken by
                        // the separate Get below.
                        const int32_t zeros = __builtin_clzll(s.cache);
                        s.quotient += static_cast<uint32_t>(zeros);
                        uint32_t ignored;
                        if (zeros > 0)
                            Get(s, zeros, ignored);
                        Get(s, 1, ignored);
                        break;
                    }
                    s.sub = kSubRemainder;
                }
                uint32_t low = 0;
                if (s.riceParam > 0 && !Get(s, s.riceParam, low))
                    return false;
                // Even values are positive and odd ones negative: 0, 1, 2, 3 stand for 0, -1, 1,
                // -2. With parameter 2, two zeros and low bits 01 give (2 << 2) | 1 = 9, which
                // becomes -5.
                const uint32_t u = (s.riceParam < 32 ? (s.quotient << s.riceParam) : 0u) | low;
                x[s.pos++] = static_cast<int32_t>((u >> 1) ^ (0u - (u & 1)));
                s.quotient = 0;
                --s.partLeft;
                s.sub = kSubQuotient;
            }
            NextPartition(s);
            break;
        case kSubFooter:
        {
            AlignToByte(s);
            // Copied after the padding has been added and before the stored checksum is read,
            // since that is not part of the sum. If the input ends here, the step can repeat: the
            // reader is then already aligned and the sum unchanged.
            const uint16_t expected = s.crc16;
            if (!Get(s, 16, v))
                return false;
            // No sample has been output yet at this point, so a damaged frame disappears as a
            // whole and leaves no gap in the output.
            if (v != expected)
            {
                LookForFrame(s);
                return true;
            }
            s.crcOn = 0;
            Decorrelate(s);
            s.state = kFlacOutput;
            s.pos = 0;
            return true;
        }
        default:
            LookForFrame(s);
            return true;
        }
    }
}

// Hands out the frame's samples interleaved, as many as there is room for, and resumes at pos in
// the next call. The room need not be a multiple of the channels.
bool Output(SFlacState& s, int32_t* output, int32_t capacity, int32_t& written)
{
    // A caller without an output buffer skips the samples, although the frame is still decoded and
    // checked.
    if (!output)
    {
        s.state = kFlacFrameDone;
        return true;
    }
    const uint32_t channels = s.frameChannels;
    const uint32_t total = s.blockSize * channels;
    while (s.pos < total && written < capacity)
    {
        // In stereo, value 5 is frame 2 of channel 1.
        const uint32_t frame = s.pos / channels;
        const uint32_t channel = s.pos % channels;
        output[written++] = s.buffers[channel][frame];
        ++s.pos;
    }
    if (s.pos < total)
        return false;
    s.state = kFlacFrameDone;
    return true;
}
} // namespace

// Bytes needed for FlacInit, or 0 for limits out of range. Two channels of 4096 samples take 480 +
// 16 + 2 * 16384 = 33264 bytes.
int32_t FlacStateSize(int32_t maxBlockSize, int32_t channels)
{
    if (maxBlockSize <= 0 || maxBlockSize > 65535 || channels < 1 || channels > kMaxChannels)
        return 0;
    return kFixedBytes + 16 + channels * BufferBytes(maxBlockSize);
}

// The memory must hold at least FlacStateSize bytes for the same limits. The same pointer is
// returned, not the aligned one, and the caller still owns it.
void* FlacInit(void* memory, int32_t maxBlockSize, int32_t channels)
{
    if (!memory || FlacStateSize(maxBlockSize, channels) == 0)
        return nullptr;
    SFlacState& s = *StateOf(memory);
    std::memset(&s, 0, sizeof(s));
    s.maxBlock = static_cast<uint16_t>(maxBlockSize);
    s.maxChannels = static_cast<uint8_t>(channels);
    uint8_t* buffers = reinterpret_cast<uint8_t*>(&s) + kFixedBytes;
    for (int32_t c = 0; c < channels; ++c)
        s.buffers[c] = reinterpret_cast<int32_t*>(buffers + c * BufferBytes(maxBlockSize));
    Clear(s);
    return memory;
}

// Prepares for another stream with the same limits; input still waiting in the cache is dropped.
void FlacReset(void* memory)
{
    if (memory)
        Clear(*StateOf(memory));
}

int32_t FlacGetState(const void* memory)
{
    return memory ? StateOf(memory)->state : kFlacError;
}

// The largest 64-bit value marks a null decoder or an unknown number. The checksum is read one
// byte at a time, with kFlacInfoMd5 + 3 for its fourth byte.
uint64_t FlacGetInfo(const void* memory, int32_t number)
{
    if (!memory)
        return std::numeric_limits<uint64_t>::max();
    const SFlacState& s = *StateOf(memory);
    switch (number)
    {
    case kFlacInfoMinBlockSize: return s.minBlockSize;
    case kFlacInfoMaxBlockSize: return s.maxBlockSize;
    case kFlacInfoMinFrameSize: return s.minFrameSize;
    case kFlacInfoMaxFrameSize: return s.maxFrameSize;
    case kFlacInfoSampleRate: return s.sampleRate;
    case kFlacInfoChannels: return s.channels;
    case kFlacInfoBitsPerSample: return s.bitsPerSample;
    case kFlacInfoTotalSamples: return s.totalSamples;
    case kFlacInfoLoopStart: return s.loopStart;
    case kFlacInfoLoopEnd: return s.loopEnd;
    case kFlacInfoLoopType: return s.loopType;
    case kFlacInfoLoopPlayCount: return s.loopPlayCount;
    case kFlacInfoUnityNote: return s.unityNote;
    case kFlacInfoPitchFraction: return s.pitchFraction;
    default:
        if (number >= kFlacInfoMd5 && number < kFlacInfoMd5 + 16)
            return s.md5[number - kFlacInfoMd5];
        return std::numeric_limits<uint64_t>::max();
    }
}

// On entry the two counts state the input bytes and the room for output values; on return they
// state what was used. Bytes moved into the cache count as used and must not be passed again. The
// call ends at the stream information, at the end of each frame, on an error, or when input or
// room runs out.
int32_t FlacProcess(void* memory, const uint8_t* input, int32_t* inputLength, int32_t* output, int32_t* outputCount)
{
    if (!memory)
        return kFlacError;
    SFlacState& s = *StateOf(memory);
    const int32_t length = input && inputLength ? std::max(*inputLength, 0) : 0;
    s.in = input;
    s.inEnd = input ? input + length : input;
    const int32_t capacity = output && outputCount ? std::max(*outputCount, 0) : 0;
    int32_t written = 0;
    // These two states exist only to be reported once; the next call moves on to the following
    // frame.
    if (s.state == kFlacStreamInfo || s.state == kFlacFrameDone)
        LookForFrame(s);
    Fill(s);
    for (;;)
    {
        bool changed = false;
        switch (s.state)
        {
        case kFlacSearching: changed = Signature(s); break;
        case kFlacMetadata: changed = Metadata(s); break;
        case kFlacFrameHeader: changed = FrameHeader(s); break;
        case kFlacSubframes: changed = Subframes(s); break;
        case kFlacOutput: changed = Output(s, output && outputCount ? output : nullptr, capacity, written); break;
        default: break;
        }
        if (!changed || s.state == kFlacError || s.state == kFlacStreamInfo || s.state == kFlacFrameDone)
            break;
    }
    if (inputLength)
        *inputLength = input ? static_cast<int32_t>(s.in - input) : 0;
    if (outputCount)
        *outputCount = written;
    // The input belongs to the caller and may be gone before the next call. Bits already in the
    // cache are kept.
    s.in = s.inEnd = nullptr;
    return s.state;
}

// ---- Stream reader ---------------------------------------------------------------------------

CFlacStreamReader::CFlacStreamReader(bool loadSamples, bool computeStatistics)
    : m_LoadSamples(loadSamples), m_ComputeStatistics(computeStatistics)
{
}

CFlacStreamReader::~CFlacStreamReader()
{
    if (m_Buffer)
        m_Buffer->Release();
}

// Runs the decoder over the stream and returns false only when it cannot start. A decoding error
// or a callback that returns false just ends the loop with true, so callers must note for
// themselves whether they received what they need.
bool DecodeFlacStream(CMyStream* stream, int32_t maxChannels, const std::function<bool(const void*)>& onInfo,
                      const std::function<bool(const int32_t*, int32_t)>& onBlock)
{
    const int32_t size = FlacStateSize(65535, maxChannels);
    if (!stream || size <= 0)
        return false;
    std::unique_ptr<uint8_t[]> memory(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
    if (!memory || !FlacInit(memory.get(), 65535, maxChannels))
        return false;
    // The small blocks limit what is held at a time: 128 input bytes and 512 output values. As 512
    // counts values and not frames, a block may end between the channels of one frame.
    uint8_t input[128];
    int32_t held = 0;
    int32_t block[512];
    bool haveInfo = false;
    for (;;)
    {
        int32_t got = 0;
        if (held < static_cast<int32_t>(sizeof(input)))
            got = std::max(stream->Read(input + held, static_cast<int32_t>(sizeof(input)) - held), 0);
        held += got;
        int32_t taken = held;
        int32_t count = 512;
        const int32_t state = FlacProcess(memory.get(), input, &taken, block, &count);
        if (state == kFlacError)
            break;
        if (state == kFlacStreamInfo)
        {
            haveInfo = true;
            if (!onInfo(memory.get()))
                break;
        }
        if (count > 0 && haveInfo && !onBlock(block, count))
            break;
        // FlacProcess may stop at a frame's end with input left over; the rest moves to the front
        // and is topped up in the next round.
        std::memmove(input, input + taken, static_cast<size_t>(held - taken));
        held -= taken;
        // At the end of the stream the decoder can still work through its cache, so the loop stops
        // only after a round that neither read, used nor produced anything and did not report a
        // finished step.
        if (got == 0 && taken == 0 && count == 0 && state != kFlacStreamInfo && state != kFlacFrameDone)
            break;
    }
    return true;
}

// Reads the format and, if asked for, the samples. False means no stream, a failed start, or
// stream information that is missing or rejected. A file cut short still succeeds with the frames
// that were decoded.
bool CFlacStreamReader::ReadStream(CMyStream* stream)
{
    if (!stream)
        return false;
    bool haveInfo = false;
    uint64_t wanted = 0;
    // Samples as decoded and the size of each block handed out: the buffer is made from what
    // was decoded (never from the stated total alone), its checksum restarting per block.
    std::vector<int32_t> decoded;
    std::vector<int32_t> blocks;
    const auto onInfo = [&](const void* m) {
        const uint64_t total = FlacGetInfo(m, kFlacInfoTotalSamples);
        const uint64_t channels = FlacGetInfo(m, kFlacInfoChannels);
        m_Channels = static_cast<int32_t>(channels);
        m_BitsPerSample = static_cast<int32_t>(FlacGetInfo(m, kFlacInfoBitsPerSample));
        m_SampleRate = static_cast<int32_t>(FlacGetInfo(m, kFlacInfoSampleRate));
        m_LoopStart = static_cast<uint32_t>(FlacGetInfo(m, kFlacInfoLoopStart));
        m_LoopEnd = static_cast<uint32_t>(FlacGetInfo(m, kFlacInfoLoopEnd));
        m_LoopType = static_cast<uint32_t>(FlacGetInfo(m, kFlacInfoLoopType));
        m_LoopPlayCount = static_cast<uint32_t>(FlacGetInfo(m, kFlacInfoLoopPlayCount));
        m_UnityNote = static_cast<uint32_t>(FlacGetInfo(m, kFlacInfoUnityNote));
        m_PitchFraction = static_cast<uint32_t>(FlacGetInfo(m, kFlacInfoPitchFraction));
        // Limits the number of values so that later counts fit 32 bits. The product cannot
        // overflow, as a 36-bit total times at most 8 channels stays under 40 bits.
        if (channels == 0 || m_SampleRate == 0 || total * channels > static_cast<uint64_t>(INT32_MAX) - 32)
            return false;
        m_TotalFrames = static_cast<int32_t>(total);
        haveInfo = true;
        wanted = total * channels;
        // Without samples to load this ends the decoding right after the metadata, with haveInfo
        // already set, so ReadStream still succeeds.
        return m_LoadSamples;
    };
    const auto onBlock = [&](const int32_t* block, int32_t count) {
        // A stated total of 0 is unknown: everything decoded counts.
        const uint64_t room = wanted == 0 ? static_cast<uint64_t>(INT32_MAX) - 32 - decoded.size() : wanted - decoded.size();
        // Cuts the last block at the stated total: with 1000 values wanted and 512 held, the next
        // block keeps 488 and the result below stops the decoder.
        const int32_t keep = static_cast<int32_t>(std::min<uint64_t>(static_cast<uint64_t>(count), room));
        for (int32_t i = 0; i < keep; ++i)
            decoded.push_back(FlacSampleValue(block[i], m_BitsPerSample));
        if (keep > 0)
            blocks.push_back(keep);
        return wanted == 0 || decoded.size() < wanted;
    };
    if (!DecodeFlacStream(stream, kMaxChannels, onInfo, onBlock))
        return false;
    if (!haveInfo)
        return false;
    if (m_LoadSamples)
    {
        // onInfo has turned away a channel count of 0, so the division is defined. The decoded
        // length then replaces the stated one in m_TotalFrames.
        const int32_t frames = static_cast<int32_t>(decoded.size() / static_cast<size_t>(m_Channels));
        m_TotalFrames = frames;
        m_Buffer = new CAudioBuffer(frames, m_Channels, m_SampleRate, m_ComputeStatistics);
        int32_t position = 0;
        size_t at = 0;
        const int32_t bits = FlacConvertedBits(m_BitsPerSample);
        for (int32_t n : blocks)
        {
            // Appends block by block in the order received, with the sizes recorded in onBlock; at
            // is the offset of the next block in decoded.
            m_Buffer->AppendSamples(decoded.data() + at, n, bits, position);
            at += static_cast<size_t>(n);
        }
    }
    return true;
}
