/*
 * Carries bytes between callers and C files, temporary save files, archive entries or memory
 * buffers behind one interface, with a 32-bit position kept beside the handle or buffer. Typed
 * readers and writers sit on top and do no I/O of their own: they shape values, texts and padding
 * and pass the bytes to the stream's virtual calls. File padding depends on that position being
 * odd, so it must move in step with the handle. A file-backed stream object can exist without its
 * file, so IsOpen comes before use, and a whole-file save takes effect only through a final
 * Commit.
 */
#include "foundation/Stream.h"
#include "foundation/ByteOrder.h"
#include "foundation/ThreadScratch.h"
#include "foundation/Archive.h"
#include "foundation/Files.h"
#include "foundation/Text.h"
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

namespace
{
bool FitsInt32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// r must stay within 1 to 63: with 0 the right shift would be by 64, which is undefined.
// StampChecksum passes 1 to 32.
uint64_t RotateLeft(uint64_t v, int r) { return (v << r) | (v >> (64 - r)); }

// Skips the byte that pads an odd position to even, on either file-backed stream.
bool SkipPadByteOf(FILE* file, int32_t& position)
{
    // INT32_MAX is itself odd, so without the last test the increment below would overflow.
    if (!file || (position & 1) == 0 || position == INT32_MAX)
        return false;
    if (std::fseek(file, 1, SEEK_CUR) != 0)
        return false;
    ++position;
    return true;
}

// Memory capacity rule: rounded down to a multiple of 256, plus 256.
int64_t CapacityFor(int64_t size) { return (std::max<int64_t>(size, 0) & ~int64_t(255)) + 256; }
} // namespace

// ---------------------------------------------------------------- base

int32_t CMyStream::Read(void*, int32_t) { return 0; }
int32_t CMyStream::Seek(int32_t, int32_t) { return 0; }
int32_t CMyStream::Write(const void*, int32_t) { return 0; }

// Reads the stream block by block as little-endian 64-bit words, rotates each by a changing amount
// and adds them up. The end comes from GetSize, which for a file stream is the size found at
// opening.
uint64_t CMyStream::StampChecksum(int32_t offset)
{
    if (offset < 0)
    {
        // The stream is closed on this path too, so callers find it closed whatever the offset
        // was.
        Close();
        return 0;
    }
    const int64_t size = GetSize();
    // Summing starts behind the 8-byte field, so the value already stored there has no influence
    // on the result.
    int64_t p = int64_t(offset) + 8;
    uint64_t sum = 0;
    int rotation = 1;
    if (size - p > 0)
    {
        Seek(kSeekFromStart, static_cast<int32_t>(p));
        uint8_t block[1024];
        while (size - p > 0)
        {
            const int32_t n = static_cast<int32_t>(std::min<int64_t>(size - p, sizeof(block)));
            // Clearing first pads a partial last word with zeros: with 1030 bytes to sum, the
            // second block holds 6 bytes and (6 + 7) / 8 gives one word, its top two bytes zero.
            std::memset(block, 0, sizeof(block));
            Read(block, n);
            for (int32_t w = 0; w < (n + 7) / 8; ++w)
            {
                sum += RotateLeft(LoadLittleEndian64(block + 8 * w), rotation);
                // The amount runs 1 to 32 and starts over, carrying on across blocks, so swapping
                // two neighbouring words that differ can change the sum.
                rotation = rotation == 32 ? 1 : rotation + 1;
            }
            p += n;
        }
    }
    // With the top bit cleared, the sum is not negative when held as a signed 64-bit value.
    sum &= ~(uint64_t(1) << 63);
    uint8_t bytes[8];
    StoreLittleEndian64(bytes, sum);
    // Besides returning to the field, this seek is the positioning call C demands between reading
    // and writing one update-mode handle.
    Seek(kSeekFromStart, offset);
    Write(bytes, 8);
    Close();
    return sum;
}

// A result of 0 stands for a failed read as well as for a stored sum of 0.
uint64_t CMyStream::ReadChecksum(int32_t offset)
{
    uint8_t bytes[8] = {};
    bool ok = offset >= 0 && Seek(kSeekFromStart, offset) == 0 && Read(bytes, 8) == 8;
    Close();
    return ok ? LoadLittleEndian64(bytes) : 0;
}

// ---------------------------------------------------------------- file stream

CMyFileStream::CMyFileStream(const char* path, int32_t mode)
{
    // Indexed by EFileStreamMode, so the order must match that enum.
    static const char* const kModes[] = {"rb", "wb", "ab", "rb+"};
    m_kind = kStreamKindFile;
    m_readable = mode == kFileModeRead;
    m_writable = mode == kFileModeWrite;
    StrCopy(m_path, path, sizeof(m_path) - 1);

    // The mode is checked before it indexes the table; errno is set by hand because no open call
    // ran that could give perror a reason.
    if (path && *path && mode >= 0 && mode <= 3)
        m_file = OpenStdioFile(path, kModes[mode]);
    else
        errno = EINVAL;
    if (!m_file)
    {
        std::perror("fopen");
        return;
    }
    // Opening for writing empties the file, so there the size stays 0.
    if (mode != kFileModeWrite)
    {
        const int64_t size = GetFileSizeBytes(path);
        if (size > INT32_MAX)
        {
            // Positions are 32-bit: a larger file cannot be addressed.
            std::fclose(m_file);
            // Cleared so that the destructor's Close does not close the handle a second time.
            m_file = nullptr;
            // Set after fclose, which may change errno itself.
            errno = EFBIG;
            std::perror("fopen");
            return;
        }
        m_size = static_cast<int32_t>(size);
    }
    m_open = true;
}

CMyFileStream::~CMyFileStream() { Close(); }

// May be called repeatedly. Afterwards Read and Write return 0 and Seek returns -1, while size and
// position keep their last values.
void CMyFileStream::Close()
{
    if (m_file)
        std::fclose(m_file);
    m_file = nullptr;
    m_open = false;
}

bool CMyFileStream::SkipPadByte()
{
    return SkipPadByteOf(m_file, m_position);
}

int32_t CMyFileStream::Read(void* buffer, int32_t count)
{
    if (!m_file || !buffer || count <= 0)
        return 0;
    // Cuts the request so the position cannot pass INT32_MAX: at position 2147483640 a request for
    // 100 bytes becomes 7.
    count = static_cast<int32_t>(std::min<int64_t>(count, int64_t(INT32_MAX) - m_position));
    const int32_t n = static_cast<int32_t>(std::fread(buffer, 1, static_cast<size_t>(std::max(count, 0)), m_file));
    m_position += n;
    return n;
}

// Works out the new position beside the fseek arguments and stores it only when fseek succeeds, so
// a failed seek leaves the counter alone. From the end it counts from m_size: -8 in a 100-byte
// file gives 92. That requires the file to still have its size from opening.
int32_t CMyFileStream::Seek(int32_t origin, int32_t offset)
{
    if (!m_file)
        return -1;
    int64_t target;
    int whence;
    switch (origin)
    {
    case kSeekRelative: target = int64_t(m_position) + offset; whence = SEEK_CUR; break;
    case kSeekFromStart: target = offset; whence = SEEK_SET; break;
    case kSeekFromEnd: target = int64_t(m_size) + offset; whence = SEEK_END; break;
    default: return -1;
    }
    // Tested before fseek so a refused target does not move the handle. Negative targets pass this
    // test and are left for fseek to reject.
    if (!FitsInt32(target))
        return -1;
    const int result = std::fseek(m_file, offset, whence);
    if (result == 0)
        m_position = static_cast<int32_t>(target);
    return result;
}

int32_t CMyFileStream::Write(const void* buffer, int32_t count)
{
    if (!m_file || !buffer || count <= 0)
        return 0;
    count = static_cast<int32_t>(std::min<int64_t>(count, int64_t(INT32_MAX) - m_position));
    const int32_t n = static_cast<int32_t>(std::fwrite(buffer, 1, static_cast<size_t>(std::max(count, 0)), m_file));
    m_position += n;
    return n;
}

// Returns true only when a byte was really written, which lets WriteString add it to its count.
bool CMyFileStream::WritePadByte()
{
    if (!m_file || (m_position & 1) == 0 || m_position == INT32_MAX)
        return false;
    if (std::fputc(0, m_file) == EOF)
        return false;
    ++m_position;
    return true;
}

// ---------------------------------------------------------------- whole-file stream

CMyWholeFileStream::CMyWholeFileStream(const char* path)
{
    m_kind = kStreamKindWholeFile;
    m_writable = true;
    m_writer = new (std::nothrow) CWholeFileWriter(path, true);
    m_open = m_writer && m_writer->IsOpen();
    m_failed = !m_open;
}

CMyWholeFileStream::~CMyWholeFileStream() { delete m_writer; }

// m_size stays 0 in this class, so an origin at the end has nothing to count from and is refused.
int32_t CMyWholeFileStream::Seek(int32_t origin, int32_t offset)
{
    FILE* file = m_writer ? m_writer->GetFile() : nullptr;
    if (!file)
        return -1;
    int64_t target;
    switch (origin)
    {
    case kSeekRelative: target = int64_t(m_position) + offset; break;
    case kSeekFromStart: target = offset; break;
    default: return -1;
    }
    // Relative moves are also turned into absolute ones, so the handle lands where m_position says
    // even after SetPosition changed only the counter.
    if (!FitsInt32(target) || std::fseek(file, long(target), SEEK_SET) != 0)
        return -1;
    m_position = static_cast<int32_t>(target);
    return 0;
}

int32_t CMyWholeFileStream::Write(const void* buffer, int32_t count)
{
    FILE* file = m_writer ? m_writer->GetFile() : nullptr;
    if (!file || !buffer || count <= 0)
        return 0;
    // A write that would pass the 32-bit range is refused whole. The failure is remembered, so
    // Commit gives up the save even if later writes succeed.
    if (int64_t(m_position) + count > INT32_MAX)
    {
        m_failed = true;
        return 0;
    }
    const int32_t n = static_cast<int32_t>(std::fwrite(buffer, 1, static_cast<size_t>(count), file));
    if (n != count)
        m_failed = true;
    m_position += n;
    return n;
}

// Goes through Write, so a pad byte that cannot be stored also marks the save as failed.
bool CMyWholeFileStream::WritePadByte()
{
    if ((m_position & 1) == 0)
        return false;
    const uint8_t zero = 0;
    return Write(&zero, 1) == 1;
}

// Optionally stamps the checksum into the temporary, then lets the writer put the file in place,
// or abandons it after any recorded failure.
bool CMyWholeFileStream::Commit()
{
    if (!m_writer || !m_open)
        return false;
    // Cleared first, so a second Commit returns false without touching the writer again.
    m_open = false;
    if (!m_failed && m_stampOffset >= 0)
    {
        // The checksum is read back from the temporary through a handle of its own.
        m_failed = std::fflush(m_writer->GetFile()) != 0;
        // Sees only bytes that reached the file, hence the flush before it. This handle is closed
        // by StampChecksum or at the end of the block, so before the writer's Commit.
        CMyFileStream update(m_writer->GetTemporaryPath().c_str(), kFileModeUpdate);
        // The position must stand at the end of the data here: a caller that seeks back to patch a
        // header has to seek forward again, or a stamped save is given up.
        m_failed = m_failed || !update.IsOpen() || update.GetSize() != m_position;
        if (!m_failed)
            update.StampChecksum(m_stampOffset);
    }
    if (m_failed)
    {
        m_writer->Abandon();
        return false;
    }
    return m_writer->Commit();
}

// ---------------------------------------------------------------- archive entry stream

CMyArchiveFileStream::CMyArchiveFileStream(SArchiveEntry* entry) : m_entry(entry)
{
    m_kind = kStreamKindArchiveEntry;
    m_readable = true;
    // Without an entry or its archive the stream stays closed with size 0, and reads return 0.
    if (!entry || !entry->archive)
        return;
    m_size = std::max(entry->size, 0);
    // Turns the entry's place into file offsets, in 64 bits so the sum can be range-checked: data
    // start 1000, entry offset 200 and size 50 give the window 1200 to 1250.
    m_startOffset = int64_t(entry->archive->GetDataStart()) + entry->dataOffset;
    m_endOffset = m_startOffset + m_size;
    if (m_startOffset < 0 || m_endOffset > INT32_MAX)
    {
        m_size = 0;
        return;
    }
    m_file = OpenStdioFile(entry->archive->GetPath(), "rb");
    if (m_file && std::fseek(m_file, static_cast<long>(m_startOffset), SEEK_SET) != 0)
    {
        // A handle standing elsewhere would deliver bytes from the wrong place, so it is dropped
        // and the stream counts as not open.
        std::fclose(m_file);
        m_file = nullptr;
    }
    m_open = m_file != nullptr;
}

CMyArchiveFileStream::~CMyArchiveFileStream() { Close(); }

void CMyArchiveFileStream::Close()
{
    if (m_file)
        std::fclose(m_file);
    m_file = nullptr;
    m_open = false;
}

// May step one past the entry: with size 5, position 5 becomes 6, and Read then returns 0.
bool CMyArchiveFileStream::SkipPadByte()
{
    return SkipPadByteOf(m_file, m_position);
}

int32_t CMyArchiveFileStream::Read(void* buffer, int32_t count)
{
    // Reads stop at the entry's end so the next entry's bytes never show through.
    if (!m_file || !buffer || count <= 0 || m_position < 0 || m_position >= m_size)
        return 0;
    count = std::min(count, m_size - m_position);
    const int32_t n = static_cast<int32_t>(std::fread(buffer, 1, static_cast<size_t>(count), m_file));
    m_position += n;
    return n;
}

int32_t CMyArchiveFileStream::Seek(int32_t origin, int32_t offset)
{
    if (!m_file)
        return -1;
    // Origin 1 is from the entry's start; every other origin (2 included) is relative.
    if (origin == kSeekFromStart)
    {
        // Offsets past the entry's size are accepted as long as the file offset fits 32 bits; Read
        // then returns 0.
        const int64_t target = m_startOffset + offset;
        if (target < 0 || target > INT32_MAX)
            return -1;
        const int result = std::fseek(m_file, static_cast<long>(target), SEEK_SET);
        if (result == 0)
            m_position = offset;
        return result;
    }
    const int64_t target = int64_t(m_position) + offset;
    // Only targets before the start of the archive file are refused. One before the entry but
    // inside the file gives a negative position, at which Read returns nothing.
    if (!FitsInt32(target) || m_startOffset + target < 0)
        return -1;
    const int result = std::fseek(m_file, offset, SEEK_CUR);
    if (result == 0)
        m_position = static_cast<int32_t>(target);
    return result;
}

// The archive file is open for reading only.
int32_t CMyArchiveFileStream::Write(const void*, int32_t) { return 0; }
bool CMyArchiveFileStream::WritePadByte() { return false; }

// ---------------------------------------------------------------- memory stream

CMyMemoryStream::CMyMemoryStream(int32_t capacity)
{
    m_kind = kStreamKindMemory;
    m_open = true;
    m_writable = true;
    // Rounding leaves spare room: 1024 becomes 1280, and 0 or a negative capacity becomes 256.
    const int64_t wanted = CapacityFor(capacity);
    if (wanted <= INT32_MAX)
    {
        // If this allocation fails, the stream still counts as open with capacity 0, and the first
        // write tries to allocate again through Grow.
        m_data = new (std::nothrow) uint8_t[static_cast<size_t>(wanted)]();
        if (m_data)
            m_capacity = static_cast<int32_t>(wanted);
    }
    m_ownsData = m_data != nullptr;
}

// Borrows the bytes, so they must outlive the stream's use of them. A null pointer or a length
// below 1 gives an empty stream.
CMyMemoryStream::CMyMemoryStream(const void* bytes, int32_t length)
{
    m_kind = kStreamKindMemory;
    m_open = true;
    m_readable = true;
    if (bytes && length > 0)
    {
        // The const is cast away only to share one pointer member; Write calls MakeOwned before it
        // stores anything.
        m_data = static_cast<uint8_t*>(const_cast<void*>(bytes));
        m_size = m_capacity = length;
    }
}

CMyMemoryStream::~CMyMemoryStream()
{
    if (m_ownsData)
        delete[] m_data;
}

// Empties the stream but leaves m_open as it was; a later write starts over with a new buffer.
void CMyMemoryStream::Close()
{
    if (m_ownsData)
        delete[] m_data;
    m_data = nullptr;
    m_ownsData = false;
    m_capacity = 0;
    m_size = 0;
    m_position = 0;
}

int32_t CMyMemoryStream::Read(void* buffer, int32_t count)
{
    if (!buffer || !m_data || count <= 0 || m_position < 0 || m_position >= m_size)
        return 0;
    const int32_t n = std::min(count, m_size - m_position);
    std::memcpy(buffer, m_data + m_position, static_cast<size_t>(n));
    m_position += n;
    return n;
}

// The result is the position, not the 0 or -1 of the file streams. Origins other than start and
// end just report it.
int32_t CMyMemoryStream::Seek(int32_t origin, int32_t /*offset*/)
{
    if (origin == kSeekFromStart)
        m_position = 0;
    else if (origin == kSeekFromEnd)
        m_position = m_size;
    return m_position;
}

// Makes room for size bytes and at least one more, and does not shrink: capacity 1280 serves sizes
// up to 1279, while 1280 asks for 1536. On failure the old buffer, capacity and size stay as they
// were.
bool CMyMemoryStream::Grow(int64_t size)
{
    const int64_t needed = CapacityFor(size);
    if (needed <= m_capacity && m_data)
        return true;
    if (needed > INT32_MAX)
        return false;
    // The trailing parentheses zero the buffer, so the space beyond the copied part starts as
    // zeros.
    uint8_t* data = new (std::nothrow) uint8_t[static_cast<size_t>(needed)]();
    if (!data)
        return false;
    if (m_data && m_capacity > 0)
        std::memcpy(data, m_data, static_cast<size_t>(std::min<int64_t>(m_capacity, needed)));
    // Freed only after the copy above, and only when owned; borrowed bytes remain the caller's.
    if (m_ownsData)
        delete[] m_data;
    m_data = data;
    m_ownsData = true;
    m_capacity = static_cast<int32_t>(needed);
    return true;
}

// Replaces borrowed bytes with a private copy: 10 borrowed bytes end up in a buffer of 256.
// Without data there is nothing to protect, so that counts as success.
bool CMyMemoryStream::MakeOwned()
{
    if (m_ownsData || !m_data)
        return true;
    const int64_t needed = CapacityFor(m_capacity);
    if (needed > INT32_MAX)
        return false;
    uint8_t* data = new (std::nothrow) uint8_t[static_cast<size_t>(needed)]();
    if (!data)
        return false;
    std::memcpy(data, m_data, static_cast<size_t>(m_capacity));
    m_data = data;
    m_ownsData = true;
    m_capacity = static_cast<int32_t>(needed);
    return true;
}

// Shrinking keeps the buffer and does not move the position, which is why reusing a stream takes a
// rewind as well as SetSize(0). If growing fails, the size is unchanged.
void CMyMemoryStream::SetSize(int32_t size)
{
    if (size < 0 || size == m_size)
        return;
    if (Grow(size))
        m_size = size;
}

void CMyMemoryStream::Reserve(int32_t size)
{
    if (size >= 0)
        Grow(size);
}

// Stores all the bytes or none. The buffer must not point into this stream's own data, because
// growing frees that memory before the copy.
int32_t CMyMemoryStream::Write(const void* buffer, int32_t count)
{
    if (!buffer || count <= 0 || m_position < 0)
        return 0;
    const int64_t end = int64_t(m_position) + count;
    if (end > INT32_MAX || !MakeOwned())
        return 0;
    if (end > m_size)
        SetSize(static_cast<int32_t>(end));
    // SetSize reports no failure, so a buffer that could not grow is noticed here.
    if (!m_data || end > m_capacity)
        return 0;
    std::memcpy(m_data + m_position, buffer, static_cast<size_t>(count));
    m_position = static_cast<int32_t>(end);
    return count;
}

// ---------------------------------------------------------------- factories

CMyArchiveFileStream* OpenArchiveEntryStream(SArchiveEntry* entry) { return new (std::nothrow) CMyArchiveFileStream(entry); }
// A non-null result does not mean the file opened; the caller has to ask IsOpen.
CMyFileStream* OpenFileStreamForReading(const char* path) { return new (std::nothrow) CMyFileStream(path, kFileModeRead); }
CMyFileStream* OpenFileStreamForWriting(const char* path) { return new (std::nothrow) CMyFileStream(path, kFileModeWrite); }
CMyMemoryStream* CreateMemoryStreamOnData(const void* bytes, int32_t length) { return new (std::nothrow) CMyMemoryStream(bytes, length); }
CMyMemoryStream* CreateMemoryStream(int32_t capacity) { return new (std::nothrow) CMyMemoryStream(capacity); }

// Contents stay from one use to the next, and a second use on the same thread overwrites the
// first, so take the data out before calling code that may use the stream too.
CMyMemoryStream& GetNodeScratchStream()
{
    thread_local CMyMemoryStream* stream = nullptr;
    // The thread-local is a bare pointer, so thread exit deletes nothing through it; the owning
    // pointer is handed to KeepUntilUnload.
    if (!stream)
        stream = KeepUntilUnload(std::make_unique<CMyMemoryStream>(1024));
    return *stream;
}

CMyMemoryStream& GetWaveformScratchStream()
{
    thread_local CMyMemoryStream* stream = nullptr;
    if (!stream)
        stream = KeepUntilUnload(std::make_unique<CMyMemoryStream>(65536));
    return *stream;
}

// ---------------------------------------------------------------- reader

bool CMyStreamReader::Read(void* buffer, int32_t count)
{
    // On this path the buffer is left untouched, unlike a short read, whose missing part is
    // zeroed.
    if (!m_stream || !buffer || count <= 0)
        return false;
    const int32_t got = std::max(m_stream->Read(buffer, count), 0);
    if (got < count)
        std::memset(static_cast<uint8_t*>(buffer) + got, 0, static_cast<size_t>(count - got));
    return got == count;
}

// count must not exceed the 8 local bytes; callers pass 2 or 4. With byte order 1, the bytes 00 00
// 01 02 are reversed to 02 01 00 00, which is 258 on a little-endian machine.
bool CMyStreamReader::ReadSwapped(void* out, int32_t count)
{
    uint8_t bytes[8];
    if (!Read(bytes, count))
    {
        // Drops a partly read value altogether, and also covers the case where Read had no stream
        // and wrote nothing.
        std::memset(out, 0, static_cast<size_t>(count));
        return false;
    }
    if (m_byteOrder == 1)
        std::reverse(bytes, bytes + count);
    std::memcpy(out, bytes, static_cast<size_t>(count));
    return true;
}

bool CMyStreamReader::ReadInt64(int64_t* out)
{
    uint8_t bytes[8];
    const bool ok = Read(bytes, 8);
    // A null out still consumes the bytes, as in the other typed readers, so it can skip a field.
    // Byte order is not applied to 8-byte values.
    if (out)
    {
        if (ok)
            std::memcpy(out, bytes, 8);
        else
            *out = 0;
    }
    return ok;
}

bool CMyStreamReader::ReadInt32(int32_t* out)
{
    int32_t v;
    const bool ok = ReadSwapped(&v, 4);
    if (out)
        *out = v;
    return ok;
}

bool CMyStreamReader::ReadInt16(int16_t* out)
{
    int16_t v;
    const bool ok = ReadSwapped(&v, 2);
    if (out)
        *out = v;
    return ok;
}

bool CMyStreamReader::ReadFloat(float* out)
{
    float v;
    const bool ok = ReadSwapped(&v, 4);
    if (out)
        *out = v;
    return ok;
}

// Stores what fits and reads the rest into a throwaway block. With count 600 and a 64-byte buffer,
// 63 characters are kept and 537 dropped in steps of 256, 256 and 25. A null buffer drops them
// all.
bool CMyStreamReader::ReadCountedText(char* buffer, int32_t count, int32_t bufferSize)
{
    if (buffer && bufferSize > 0)
        buffer[0] = 0;
    if (!m_stream)
        return count <= 0;
    const int32_t room = (buffer && bufferSize > 0) ? bufferSize - 1 : 0;
    const int32_t kept = std::min(count, room);
    bool ok = true;
    int32_t stored = 0;
    if (kept > 0)
    {
        stored = std::max(m_stream->Read(buffer, kept), 0);
        ok = stored == kept;
    }
    // Uses the number really read, so the text is terminated after a short read too.
    if (buffer && bufferSize > 0)
        buffer[stored] = 0;
    // The part that does not fit is consumed, so the next field is read from its place.
    char discard[256];
    for (int32_t left = count - kept; ok && left > 0;)
    {
        const int32_t n = std::min<int32_t>(left, sizeof(discard));
        ok = m_stream->Read(discard, n) == n;
        left -= n;
    }
    return ok;
}

bool CMyStreamReader::ReadString(char* buffer, int32_t length, bool pad, int32_t bufferSize)
{
    bool ok;
    if (length >= 1)
        ok = ReadCountedText(buffer, length, bufferSize);
    else
    {
        const int32_t room = (buffer && bufferSize > 0) ? bufferSize - 1 : 0;
        int32_t stored = 0;
        // Stays false until the zero byte turns up, so a stream that ends in mid-text reports
        // failure although the characters read so far are kept.
        ok = false;
        char c;
        while (m_stream && m_stream->Read(&c, 1) == 1)
        {
            if (c == 0)
            {
                ok = true;
                break;
            }
            if (stored < room)
                buffer[stored++] = c;
        }
        if (buffer && bufferSize > 0)
            buffer[stored] = 0;
    }
    // Acts only at an odd position in file-backed streams; memory streams inherit the version that
    // does nothing. The outcome does not affect the result.
    if (pad && m_stream)
        m_stream->SkipPadByte();
    return ok;
}

bool CMyStreamReader::ReadPascalString(char* buffer, bool pad, int32_t bufferSize)
{
    uint8_t count = 0;
    if (!Read(&count, 1))
    {
        if (buffer && bufferSize > 0)
            buffer[0] = 0;
        return false;
    }
    bool ok = ReadCountedText(buffer, count, bufferSize);
    // Count byte and text together take count + 1 bytes, odd for an even count: 4 characters make
    // 5 bytes, and the pad makes 6.
    if (ok && pad && (count & 1) == 0)
    {
        uint8_t padByte;
        ok = Read(&padByte, 1);
    }
    return ok;
}

bool CMyStreamReader::ReadPascalString16(char* buffer, bool pad, int32_t bufferSize)
{
    int16_t count = 0;
    // The count is taken in memory order whatever the reader's byte order is; a negative one is
    // refused before any text is read.
    if (!Read(&count, 2) || count < 0)
    {
        if (buffer && bufferSize > 0)
            buffer[0] = 0;
        return false;
    }
    bool ok = ReadCountedText(buffer, count, bufferSize);
    // Here the count takes two bytes, so it is an odd count that leaves an odd total: 2 + 3 + 1
    // pad makes 6.
    if (ok && pad && (count & 1) != 0)
    {
        uint8_t padByte;
        ok = Read(&padByte, 1);
    }
    return ok;
}

// ---------------------------------------------------------------- writer

int32_t CMyStreamWriter::Write(const void* buffer, int32_t count)
{
    return m_stream ? m_stream->Write(buffer, count) : 0;
}

int32_t CMyStreamWriter::WriteInt64(int64_t value) { return Write(&value, 8); }
int32_t CMyStreamWriter::WriteInt32(int32_t value) { return Write(&value, 4); }
int32_t CMyStreamWriter::WriteInt16(int16_t value) { return Write(&value, 2); }
int32_t CMyStreamWriter::WriteFloat(float value) { return Write(&value, 4); }

namespace
{
// Stops at the first short write and returns what was stored, so callers can report a true total.
int32_t WriteZeros(CMyStreamWriter& writer, int32_t count)
{
    static const uint8_t zeros[256] = {};
    int32_t written = 0;
    while (count > 0)
    {
        const int32_t n = std::min<int32_t>(count, sizeof(zeros));
        const int32_t w = writer.Write(zeros, n);
        written += std::max(w, 0);
        if (w != n)
            break;
        count -= n;
    }
    return written;
}
} // namespace

int32_t CMyStreamWriter::WriteString(const char* text, int32_t length, bool pad)
{
    if (!text)
        text = "";
    if (length <= 0)
        length = static_cast<int32_t>(std::min<size_t>(std::strlen(text), INT32_MAX - 1));
    // Leaves room for the closing zero, so length + 1 cannot overflow.
    length = std::min(length, INT32_MAX - 1);
    // Only the text itself is read; a field longer than the text is filled with zeros.
    const int32_t textLength = static_cast<int32_t>(strnlen(text, static_cast<size_t>(length)));
    int32_t written = textLength > 0 ? std::max(Write(text, textLength), 0) : 0;
    // For a 3-character text and length 8 this writes 6 zeros, 9 bytes in all.
    written += WriteZeros(*this, length - textLength + 1);
    if (pad && m_stream && m_stream->WritePadByte())
        ++written;
    return written;
}

int32_t CMyStreamWriter::WritePascalString(const char* text)
{
    if (!text)
        text = "";
    const int32_t length = static_cast<int32_t>(strnlen(text, kMaxPascalStringLength));
    // The count covers the zeros too: "ab" gives 3 and 4 bytes in all, "abc" gives 5 and 6 bytes.
    // The longest text, 253, gives 255, the largest value a byte holds.
    const uint8_t count = static_cast<uint8_t>((length & 1) == 0 ? length + 1 : length + 2);
    int32_t written = std::max(Write(&count, 1), 0);
    if (length > 0)
        written += std::max(Write(text, length), 0);
    written += WriteZeros(*this, (length & 1) == 0 ? 1 : 2);
    return written;
}

int32_t CMyStreamWriter::WritePascalString16(const char* text)
{
    if (!text)
        text = "";
    const int32_t length = static_cast<int32_t>(strnlen(text, kMaxPascalString16Length));
    // Rounded to an even count with at least one zero: "ab" and "abc" both give 4. The cut at
    // 32765 gives 32766; one more character would need 32768, too large for 16 signed bits.
    const int16_t count = static_cast<int16_t>((length & 1) != 0 ? length + 1 : length + 2);
    int32_t written = std::max(Write(&count, 2), 0);
    if (length > 0)
        written += std::max(Write(text, length), 0);
    // Must add exactly the zeros that the count above promised, or a reader would lose its place.
    written += WriteZeros(*this, (length & 1) != 0 ? 1 : 2);
    return written;
}
