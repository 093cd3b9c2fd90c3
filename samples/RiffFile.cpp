/*
 * Reads and writes RIFF-style files as a list of chunk objects. CRiffFile::Read takes the file
 * header, sets the byte order and calls ReadRiffChunk until the declared end; that function looks
 * up a builder by id in a shared table, lets the new chunk read itself and then moves the stream
 * to the next chunk. Writing computes sizes bottom-up before any header goes out, so nothing has
 * to be patched afterwards. Files own their chunks and chunks own their sub-chunks, and builders
 * must be registered before a file that needs them is read.
 */
#include "samples/RiffFile.h"

#include "foundation/Archive.h"
#include "foundation/Files.h"
#include "foundation/Stream.h"
#include "foundation/Text.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

namespace
{
// The first character sits in the lowest byte, so 'RIFF' is 0x46464952. This matches the file
// header, which is read before the byte order may change.
constexpr int32_t kIdRiff = MakeChunkId('R', 'I', 'F', 'F');
constexpr int32_t kIdForm = MakeChunkId('F', 'O', 'R', 'M');
// Form types of AIFF files as read big-endian.
constexpr int32_t kFormAiff = 0x41494646;
constexpr int32_t kFormAifc = 0x41494643;
} // namespace

// A negative count moves backwards, stopping at 0. The sum is made in 64 bits before clamping:
// from position 90 in a 100-byte stream, a count of 50 ends at 100.
void SkipStreamBytes(CMyStream* stream, int64_t count)
{
    if (!stream || count == 0)
        return;
    // A chunk that claims more than the stream holds ends the stream: stop at its end.
    const int64_t target =
        std::clamp<int64_t>(static_cast<int64_t>(stream->GetPosition()) + count, 0, std::max(0, stream->GetSize()));
    // Memory streams move by their counter; the others seek their handle.
    if (stream->GetKind() == kStreamKindMemory)
        stream->SetPosition(static_cast<int32_t>(target));
    else
        stream->Seek(kSeekFromStart, static_cast<int32_t>(target));
}

// Rebuilds the number bit by bit as a double. For 44100 the stored exponent is 16398 (16383 + 15),
// which becomes 1038 (1023 + 15).
double ExtendedToDouble(const uint8_t bytes[10])
{
    const int32_t exponent = ((bytes[9] & 0x7F) << 8) | bytes[8];
    const uint64_t sign = static_cast<uint64_t>(bytes[9] >> 7) << 63;
    uint64_t significand = 0; // 56 bits: bytes 7 down to 1, the integer bit on top
    for (int i = 7; i >= 1; --i)
        significand = (significand << 8) | bytes[i];
    // Shifting 56 bits right by 3 leaves 53, the integer bit at position 52; the mask drops it
    // because a normal double implies it.
    const uint64_t fraction = (significand >> 3) & ((uint64_t(1) << 52) - 1);
    uint64_t bits = sign;
    if (exponent == 0x7FFF)
        bits |= (uint64_t(0x7FF) << 52) | fraction;
    else if (exponent != 0)
    {
        // 15360 is the difference of the two exponent biases, 16383 - 1023.
        const int32_t r = exponent - 15360;
        // Too large for a double: the result is infinity with the sign kept.
        if (r >= 2047)
            bits |= uint64_t(0x7FF) << 52;
        else if (r >= 0)
            bits |= (static_cast<uint64_t>(r) << 52) | fraction;
        else if (r > -52)
            bits |= (significand >> 3) >> (1 - r);
    }
    double result;
    std::memcpy(&result, &bits, sizeof(result));
    return result;
}

// ---- Chunks ---------------------------------------------------------------------------------

CRiffChunk::CRiffChunk(int32_t id, int32_t size, int32_t dataOffset, bool hasSubChunks, CRiffFile* file)
    : m_Size(size), m_Id(id), m_DataOffset(dataOffset), m_HasSubChunks(hasSubChunks), m_File(file)
{
}

CRiffChunk::~CRiffChunk()
{
    // Chunks passed to AddSubChunk are owned here, so a chunk must not be added twice or deleted
    // elsewhere.
    for (CRiffChunk* chunk : m_SubChunks)
        delete chunk;
}

bool CRiffChunk::Read(CMyStreamReader* reader, bool skip)
{
    if (skip)
    {
        SkipStreamBytes(reader->GetStream(), RoundUpEven(m_Size));
        return true;
    }
    // The result is dropped: a class that reads nothing still counts as read, and ReadRiffChunk
    // moves past its data.
    ReadData(reader);
    return true;
}

bool CRiffChunk::Write(CMyStreamWriter* writer)
{
    // The size is settled before the header is written. WriteData must then produce exactly that
    // many bytes plus a pad byte when the size is odd, since nothing is padded here.
    m_Size = GetSubChunksSize() + GetDataSize();
    writer->WriteInt32(m_Id);
    writer->WriteInt32(m_Size);
    m_DataOffset = writer->GetStream()->GetPosition();
    WriteData(writer);
    return true;
}

bool CRiffChunk::ReadData(CMyStreamReader* reader)
{
    return m_HasSubChunks ? ReadSubChunks(reader) : false;
}

bool CRiffChunk::ReadSubChunks(CMyStreamReader* reader)
{
    int64_t consumed = 0;
    while (consumed < m_Size)
    {
        CRiffChunk* chunk = nullptr;
        if (ReadRiffChunk(reader, m_File, &chunk) != kChunkRead)
            return false;
        // The 8 bytes are the sub-chunk's id and size fields: a sub-chunk of 5 bytes uses 6 + 8 =
        // 14.
        consumed += RoundUpEven(chunk->GetReadSize()) + 8;
        delete chunk;
    }
    return true;
}

bool CRiffChunk::WriteData(CMyStreamWriter* writer)
{
    return m_HasSubChunks ? WriteSubChunks(writer) : false;
}

bool CRiffChunk::WriteSubChunks(CMyStreamWriter* writer)
{
    for (CRiffChunk* chunk : m_SubChunks)
        chunk->Write(writer);
    return !m_SubChunks.empty();
}

int32_t CRiffChunk::GetSubChunksSize()
{
    int32_t total = 0;
    // Recursive, counting header and padding of every sub-chunk. The sum is therefore even, and a
    // chunk's own data alone decides whether it needs a pad byte.
    for (CRiffChunk* chunk : m_SubChunks)
        total += static_cast<int32_t>(RoundUpEven(chunk->GetSubChunksSize() + chunk->GetDataSize()) + 8);
    return total;
}

int64_t CRiffChunk::GetStoredSize(bool withHeader, bool padded)
{
    // Works from the size last read or written, whereas GetSize computes it anew. A size of 7 with
    // header and padding gives 16.
    int64_t size = m_Size;
    if (padded && (size & 1))
        ++size;
    if (withHeader)
        size += 8;
    return size;
}

CRiffChunk* CRiffChunk::FindSubChunk(int32_t id) const
{
    for (CRiffChunk* chunk : m_SubChunks)
        if (chunk->GetId() == id)
            return chunk;
    return nullptr;
}

void CRiffChunk::AddSubChunk(CRiffChunk* chunk)
{
    if (chunk)
        m_SubChunks.push_back(chunk);
}

void CRiffChunk::ReadPadByte(CMyStreamReader* reader)
{
    // Tests the size from the header, while WritePadByte tests the data size about to be written.
    if (m_Size & 1)
    {
        uint8_t pad;
        reader->Read(&pad, 1);
    }
}

void CRiffChunk::WritePadByte(CMyStreamWriter* writer)
{
    if (GetDataSize() & 1)
    {
        const uint8_t pad = 0;
        writer->Write(&pad, 1);
    }
}

// ---- Chunk factory ------------------------------------------------------------------------------

namespace
{
// Filled at load time and read by every file read: readers take no lock, a slot's builder is
// published before its id.
struct SChunkType
{
    std::atomic<int32_t> id{0};
    std::atomic<PFNCreateRiffChunk> create{nullptr};
};
SChunkType g_ChunkTypes[kMaxRiffChunkTypes];
std::atomic<int> g_ChunkTypeCount{0};
std::mutex g_ChunkTypeMutex;

PFNCreateRiffChunk FindChunkType(int32_t id)
{
    // The acquire pairs with the release in RegisterRiffChunkType: a reader that sees the new
    // count also sees the slot filled before it.
    const int count = g_ChunkTypeCount.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i)
        if (g_ChunkTypes[i].id.load(std::memory_order_acquire) == id)
            return g_ChunkTypes[i].create.load(std::memory_order_acquire);
    return nullptr;
}
} // namespace

bool RegisterRiffChunkType(int32_t id, PFNCreateRiffChunk create)
{
    // The mutex orders writers among themselves. Slots are not removed or moved, so readers can
    // scan while a registration runs.
    std::lock_guard<std::mutex> guard(g_ChunkTypeMutex);
    const int count = g_ChunkTypeCount.load(std::memory_order_relaxed);
    for (int i = 0; i < count; ++i)
        if (g_ChunkTypes[i].id.load(std::memory_order_relaxed) == id)
        {
            g_ChunkTypes[i].create.store(create, std::memory_order_release);
            return true;
        }
    if (count >= kMaxRiffChunkTypes)
        return false;
    g_ChunkTypes[count].create.store(create, std::memory_order_relaxed);
    g_ChunkTypes[count].id.store(id, std::memory_order_relaxed);
    // Raising the count comes last, as it is what makes the slot visible; raised earlier, readers
    // could meet an empty slot.
    g_ChunkTypeCount.store(count + 1, std::memory_order_release);
    return true;
}

int32_t ReadRiffChunk(CMyStreamReader* reader, CRiffFile* file, CRiffChunk** chunk)
{
    *chunk = nullptr;
    CMyStream* stream = reader->GetStream();
    if (stream->IsAtEnd())
        return kChunkStreamEnd;
    int32_t id = 0, size = 0;
    if (!reader->ReadInt32(&id) || !reader->ReadInt32(&size))
        return kChunkStreamEnd;
    // The stream is left just behind the 8-byte header, and both callers in this library stop at
    // this result.
    if (size < 1)
        return kChunkSizeBelowOne;
    // Taken from the claimed size, before the cut below; SkipStreamBytes stops at the stream's end
    // if that is too far.
    const int64_t padded = RoundUpEven(size);
    const int32_t offset = stream->GetPosition();
    // A chunk that claims more than the stream holds is cut to the bytes present.
    if (static_cast<int64_t>(offset) + size > stream->GetSize())
        size = stream->GetSize() - offset;
    const PFNCreateRiffChunk create = FindChunkType(id);
    CRiffChunk* built = create ? create(id, size, offset, file) : nullptr;
    // A builder that returns null is treated like an unknown id.
    if (!built)
    {
        SkipStreamBytes(stream, padded);
        return kChunkSkipped;
    }
    // With data at offset 20 and size 5, the next chunk starts at 26. A class that stopped at 25
    // is moved on by 1, one that reached 30 is moved back by 4.
    built->Read(reader, false);
    // Whatever the chunk class consumed, the next chunk starts after this one's padded data.
    SkipStreamBytes(stream, static_cast<int64_t>(offset) + padded - stream->GetPosition());
    *chunk = built;
    return kChunkRead;
}

// ---- Files ---------------------------------------------------------------------------------------

CRiffFile::CRiffFile(int32_t formType) : m_FormType(formType)
{
}

CRiffFile::~CRiffFile()
{
    for (CRiffChunk* chunk : m_Chunks)
        delete chunk;
}

CRiffChunk* CRiffFile::FindChunk(int32_t id) const
{
    for (CRiffChunk* chunk : m_Chunks)
        if (chunk->GetId() == id)
            return chunk;
    return nullptr;
}

void CRiffFile::Read(CMyStream* stream, bool closeWhenDone, bool notify)
{
    if (!stream)
        return;
    CMyStreamReader reader(stream, 0);
    m_Name[0] = 0;
    if (stream->GetKind() == kStreamKindFile)
        GetFileName(static_cast<CMyFileStream*>(stream)->GetPath(), m_Name, false);
    else if (stream->GetKind() == kStreamKindArchiveEntry)
    {
        if (const SArchiveEntry* entry = static_cast<CMyArchiveFileStream*>(stream)->GetEntry())
        {
            char name[sizeof(entry->name) + 1] = {};
            std::memcpy(name, entry->name, sizeof(entry->name));
            StrCopy(m_Name, name, 63);
        }
    }

    int32_t header = 0;
    if (reader.ReadInt32(&header))
    {
        // All later fields, chunk ids included, are then read big-endian, so builders for AIFF
        // chunks must be registered under ids in that order.
        if (header == kIdForm)
            reader.SetByteOrder(1);
        int32_t formType = 0;
        if (reader.ReadInt32(&m_Size) && reader.ReadInt32(&formType))
        {
            m_FormType = formType;
            m_Aiff = formType == kFormAiff || formType == kFormAifc ? 1 : 0;
            // The file size counts the 4 bytes of form type already read. With size 36 the
            // position is now 12 and the end is 12 + 36 - 4 = 44.
            const int64_t end = static_cast<int64_t>(stream->GetPosition()) + m_Size - 4;
            while (stream->GetPosition() < end && !stream->IsAtEnd())
            {
                CRiffChunk* chunk = nullptr;
                const int32_t result = ReadRiffChunk(&reader, this, &chunk);
                if (result == kChunkStreamEnd || result == kChunkSizeBelowOne)
                    break;
                if (result == kChunkRead)
                {
                    // Stored before the hook runs, so OnChunkRead can find the chunk in the list;
                    // the file keeps ownership.
                    m_Chunks.push_back(chunk);
                    OnChunkRead(chunk);
                }
            }
        }
    }
    if (notify && !m_Chunks.empty())
        OnReadComplete();
    if (closeWhenDone)
        stream->Close();
}

void CRiffFile::Write(CMyStream* stream, bool closeWhenDone, bool notify)
{
    if (!stream || m_Chunks.empty())
        return;
    // Starts with the 4 bytes of form type. A single 5-byte chunk brings the total to 4 + 6 + 8 =
    // 18.
    int32_t size = 4;
    for (CRiffChunk* chunk : m_Chunks)
        size += static_cast<int32_t>(RoundUpEven(chunk->GetSize()) + 8);
    m_Size = size;
    CMyStreamWriter writer(stream);
    writer.WriteInt32(kIdRiff);
    writer.WriteInt32(size);
    writer.WriteInt32(m_FormType);
    for (CRiffChunk* chunk : m_Chunks)
        chunk->Write(&writer);
    if (closeWhenDone)
        stream->Close();
    // With closeWhenDone the stream is already closed here, so OnWritten must not count on writing
    // to it.
    if (notify)
        OnWritten(stream);
}
