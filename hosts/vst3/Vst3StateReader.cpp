/*
 * Extracts one preset chunk from a host's saved state, whichever layout surrounds it. The first
 * four bytes decide: a wrapper leads on to a second tag, a bank record has its kind and plug-in
 * checked, and other bytes are taken as the start of the chunk itself. The reads go through
 * ReadStreamFully, which turns short reads into complete ones or a failure. The body then arrives
 * in pieces, with the buffer growing alongside.
 */
#include "hosts/vst3/Vst3StateReader.h"
#include "foundation/ByteOrder.h"

#include <algorithm>
#include <cstring>

using namespace Steinberg;

namespace
{
uint32_t BigEndian(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

bool ReadWord(IBStream* stream, uint32_t* value)
{
    uint8_t b[4];
    if (!ReadStreamFully(stream, b, 4))
        return false;
    *value = BigEndian(b);
    return true;
}

bool IsTag(const uint8_t* p, const char* tag)
{
    return std::memcmp(p, tag, 4) == 0;
}

// Chunks above this are refused outright (a preset is a few hundred kilobytes at most).
constexpr uint32_t kMaxChunkSize = 256u << 20;
constexpr int32_t kReadPiece = 1 << 16;
}  // namespace

bool ReadStreamFully(IBStream* stream, void* out, int32_t count)
{
    if (!stream || count < 0)
        return false;
    int32_t got = 0;
    while (got < count)
    {
        int32_t n = 0;
        // A count of 0 would loop for ever and one above the request would carry got past count,
        // so both are failures even when the stream reports success.
        if (stream->read(static_cast<uint8_t*>(out) + got, count - got, &n) != kResultOk || n <= 0 ||
            n > count - got)
            return false;
        got += n;
    }
    return true;
}

bool WriteStreamFully(IBStream* stream, const void* data, int32_t count)
{
    if (!stream || count < 0)
        return false;
    int32_t done = 0;
    while (done < count)
    {
        int32_t n = 0;
        void* from = const_cast<uint8_t*>(static_cast<const uint8_t*>(data) + done);
        if (stream->write(from, count - done, &n) != kResultOk || n <= 0 || n > count - done)
            return false;
        done += n;
    }
    return true;
}

// On failure size stays 0, but the buffer may already hold part of the new chunk.
int ReadVst3StateChunk(IBStream* stream, uint32_t uniqueId, std::vector<uint8_t>& buffer, int* size)
{
    *size = 0;
    uint8_t header[kVst3ChunkHeaderSize];
    uint8_t tag[4];
    if (!ReadStreamFully(stream, tag, 4))
        return kVst3StateTruncated;
    if (IsTag(tag, "VstW"))
    {
        uint32_t wrapperSize = 0, version = 0, bypass = 0;
        if (!ReadWord(stream, &wrapperSize) || !ReadWord(stream, &version) || !ReadWord(stream, &bypass) ||
            !ReadStreamFully(stream, tag, 4))
            return kVst3StateTruncated;
    }
    if (IsTag(tag, "CcnK"))
    {
        uint32_t byteSize = 0, version = 0, plugin = 0, pluginVersion = 0, programs = 0, chunkSize = 0;
        uint8_t magic[4];
        if (!ReadWord(stream, &byteSize) || !ReadStreamFully(stream, magic, 4))
            return kVst3StateTruncated;
        if (!IsTag(magic, "FBCh"))
            return kVst3StateNotOurBank;
        if (!ReadWord(stream, &version) || !ReadWord(stream, &plugin))
            return kVst3StateTruncated;
        if (plugin != uniqueId)
            return kVst3StateNotOurBank;
        if (!ReadWord(stream, &pluginVersion) || !ReadWord(stream, &programs))
            return kVst3StateTruncated;
        if (version >= 1)
        {
            uint8_t gap[128]; // the current program and the reserved bytes
            if (!ReadStreamFully(stream, gap, sizeof(gap)))
                return kVst3StateTruncated;
        }
        if (!ReadWord(stream, &chunkSize) || !ReadStreamFully(stream, header, kVst3ChunkHeaderSize))
            return kVst3StateTruncated;
    }
    else
    {
        // The four bytes tested as a tag are already the start of the chunk header, so they are
        // kept and only the rest is read.
        std::memcpy(header, tag, 4);
        if (!ReadStreamFully(stream, header + 4, kVst3ChunkHeaderSize - 4))
            return kVst3StateTruncated;
    }
    // The chunk's own size is little-endian, unlike the big-endian record fields around it, and it
    // alone sets how much is read.
    const uint32_t total = LoadLittleEndian32(header);
    if (total < kVst3ChunkHeaderSize || total > kMaxChunkSize)
        return kVst3StateBadSize;
    // Rounds up to a multiple of 16: 300 gives 315 / 16 * 16 = 304.
    const size_t capacity = (size_t(total) + 15) / 16 * 16;
    size_t have = std::min(buffer.size(), capacity);
    if (buffer.size() < kVst3ChunkHeaderSize)
        buffer.resize(kVst3ChunkHeaderSize);
    std::memcpy(buffer.data(), header, kVst3ChunkHeaderSize);
    size_t filled = kVst3ChunkHeaderSize;
    while (filled < total)
    {
        const int32_t piece = static_cast<int32_t>(std::min<size_t>(kReadPiece, total - filled));
        // Doubling limits reallocations and capacity caps it: from an empty buffer, a total of
        // 70001 takes the size through 56, 65592 and 70016.
        if (filled + size_t(piece) > buffer.size())
            buffer.resize(std::min(capacity, std::max(filled + size_t(piece), std::max(have, buffer.size() * 2))));
        if (!ReadStreamFully(stream, buffer.data() + filled, piece))
            return kVst3StateTruncated;
        filled += size_t(piece);
    }
    if (buffer.size() < capacity)
        buffer.resize(capacity);
    *size = static_cast<int>(total);
    return kVst3StateOk;
}
