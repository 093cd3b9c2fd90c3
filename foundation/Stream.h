// Byte streams: every file and raw byte buffer is read and written through CMyStream
// (file, memory and archive-entry kinds), with typed readers and writers on top.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

struct SArchiveEntry;

// Stream kinds; users branch on them (chunk readers name what they read, writers stamp
// checksums only on file streams).
enum EStreamKind : int32_t
{
    kStreamKindMemory = 0,
    kStreamKindFile = 1,
    kStreamKindArchiveEntry = 2,
    kStreamKindWholeFile = 3,
};

// Seek origins.
enum ESeekOrigin : int32_t
{
    kSeekRelative = 0,
    kSeekFromStart = 1,
    kSeekFromEnd = 2,
};

// Sizes and positions are signed 32-bit: streams over 2 GiB are out of range.
class CWholeFileWriter;

class CMyStream
{
public:
    virtual ~CMyStream() = default;
    virtual int32_t GetPosition() { return m_position; }
    // Sets the counter only; no file handle moves.
    virtual void SetPosition(int32_t position) { m_position = position; }
    virtual int32_t GetSize() { return m_size; }
    virtual bool IsReadable() { return m_readable; }
    virtual bool IsWritable() { return m_writable; }
    virtual bool GetReservedFlag() { return m_reserved; }
    virtual void Close() {}
    virtual bool SkipPadByte() { return false; }
    virtual int32_t Read(void* buffer, int32_t count);
    virtual int32_t Seek(int32_t origin, int32_t offset);
    virtual void SetSize(int32_t size) { m_size = size; }
    virtual int32_t Write(const void* buffer, int32_t count);
    virtual bool WritePadByte() { return false; }
    virtual bool IsAtEnd() { return m_position >= m_size; }

    bool IsOpen() const { return m_open; }
    int32_t GetKind() const { return m_kind; }

    // 64-bit rotating sum over the bytes from offset + 8 to the end, stored at offset as 8
    // little-endian bytes; closes the stream. Meant for file streams opened in mode "rb+".
    uint64_t StampChecksum(int32_t offset);
    // The 8 bytes at offset (little-endian); closes the stream. 0 when they cannot be read.
    uint64_t ReadChecksum(int32_t offset);

protected:
    CMyStream() = default;
    CMyStream(const CMyStream&) = delete;
    CMyStream& operator=(const CMyStream&) = delete;

    bool m_open = false;
    bool m_readable = false;
    bool m_writable = false;
    bool m_reserved = false;
    int32_t m_size = 0;
    int32_t m_position = 0;
    int32_t m_kind = kStreamKindMemory;
};

// Mode indexes of CMyFileStream.
enum EFileStreamMode : int32_t
{
    kFileModeRead = 0,      // "rb"
    kFileModeWrite = 1,     // "wb"
    kFileModeAppend = 2,    // "ab"
    kFileModeUpdate = 3,    // "rb+"
};

// A stream over a C file handle. Writes move the position but never the size.
class CMyFileStream : public CMyStream
{
public:
    CMyFileStream(const char* path, int32_t mode);
    ~CMyFileStream() override;

    void Close() override;
    bool SkipPadByte() override;
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Seek(int32_t origin, int32_t offset) override;
    int32_t Write(const void* buffer, int32_t count) override;
    bool WritePadByte() override;

    const char* GetPath() const { return m_path; }

private:
    FILE* m_file = nullptr;
    char m_path[512] = {};
};

// A write stream for saving a user's file: the bytes go to a temporary beside it through a
// CWholeFileWriter, and only Commit puts them in place (synced), so a save that fails on the way
// (a full disk, a cut stream) leaves the old file as it was. Dropped without Commit, nothing changes.
class CMyWholeFileStream : public CMyStream
{
public:
    explicit CMyWholeFileStream(const char* path);
    ~CMyWholeFileStream() override;

    int32_t Seek(int32_t origin, int32_t offset) override;
    int32_t Write(const void* buffer, int32_t count) override;
    bool WritePadByte() override;
    // Files that carry a checksum of their bytes after offset + 8 (see StampChecksum) get it at
    // Commit, before the file is put in place.
    void StampChecksumAtCommit(int32_t offset) { m_stampOffset = offset; }
    // True when every write took all its bytes and the file is in place.
    bool Commit();

private:
    CWholeFileWriter* m_writer = nullptr;
    bool m_failed = false;
    int32_t m_stampOffset = -1;
};

// A read window on one entry of a resource archive, over its own handle on the archive file.
class CMyArchiveFileStream : public CMyStream
{
public:
    explicit CMyArchiveFileStream(SArchiveEntry* entry);
    ~CMyArchiveFileStream() override;

    void Close() override;
    bool SkipPadByte() override;
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Seek(int32_t origin, int32_t offset) override;
    int32_t Write(const void* buffer, int32_t count) override;
    bool WritePadByte() override;

    SArchiveEntry* GetEntry() const { return m_entry; }

private:
    FILE* m_file = nullptr;
    int64_t m_startOffset = 0;
    int64_t m_endOffset = 0;
    SArchiveEntry* m_entry = nullptr;
};

// A growable owned buffer, or borrowed bytes read in place. A write into borrowed bytes
// first takes a private copy, so the caller's bytes are never changed.
class CMyMemoryStream : public CMyStream
{
public:
    explicit CMyMemoryStream(int32_t capacity);
    CMyMemoryStream(const void* bytes, int32_t length);
    ~CMyMemoryStream() override;

    void Close() override;
    int32_t Read(void* buffer, int32_t count) override;
    // Origin 1 rewinds, 2 goes to the end; the offset is not applied. Returns the position.
    int32_t Seek(int32_t origin, int32_t offset) override;
    void SetSize(int32_t size) override;
    int32_t Write(const void* buffer, int32_t count) override;

    // Valid until the next growth.
    uint8_t* GetData() { return m_data; }
    int32_t GetCapacity() const { return m_capacity; }
    bool OwnsData() const { return m_ownsData; }
    // Grows the buffer as SetSize would, without changing the size.
    void Reserve(int32_t size);

private:
    bool Grow(int64_t size);
    bool MakeOwned();

    int32_t m_capacity = 0;
    bool m_ownsData = false;
    uint8_t* m_data = nullptr;
};

// Factories: a new object the caller owns and deletes, or null when memory runs out.
CMyArchiveFileStream* OpenArchiveEntryStream(SArchiveEntry* entry);
CMyFileStream* OpenFileStreamForReading(const char* path);
CMyFileStream* OpenFileStreamForWriting(const char* path);
CMyMemoryStream* CreateMemoryStreamOnData(const void* bytes, int32_t length);
CMyMemoryStream* CreateMemoryStream(int32_t capacity);

// Scratch streams for packing node blobs (initial capacity 1024) and embedded waveform data
// (65536). Each thread has its own pair, so saves on different threads never share one.
// Each use rewinds (Seek(1, 0)), sets the size to 0, writes, then takes data and size.
CMyMemoryStream& GetNodeScratchStream();
CMyMemoryStream& GetWaveformScratchStream();

// Reads typed values from a stream; byte order 1 reverses 2- and 4-byte values (big-endian
// data). Every read returns false when the stream ended before all bytes arrived; the
// missing part of the output is then zero.
class CMyStreamReader
{
public:
    CMyStreamReader(CMyStream* stream, int32_t byteOrder) : m_stream(stream), m_byteOrder(byteOrder) {}

    CMyStream* GetStream() const { return m_stream; }
    int32_t GetByteOrder() const { return m_byteOrder; }
    void SetByteOrder(int32_t byteOrder) { m_byteOrder = byteOrder; }

    bool Read(void* buffer, int32_t count);
    bool ReadInt64(int64_t* out);
    bool ReadInt32(int32_t* out);
    bool ReadInt16(int16_t* out);
    bool ReadFloat(float* out);

    // The string readers store at most bufferSize - 1 characters and a zero; a longer
    // stored text is cut, and the rest of it is still consumed so the stream stays in step.
    // length >= 1: that many bytes; length <= 0: up to and including the first zero byte.
    bool ReadString(char* buffer, int32_t length, bool pad, int32_t bufferSize);
    // 8-bit count and text; with pad and an even count one more byte follows.
    bool ReadPascalString(char* buffer, bool pad, int32_t bufferSize);
    // 16-bit count as stored (0..32767) and text; with pad and an odd count one more byte.
    bool ReadPascalString16(char* buffer, bool pad, int32_t bufferSize);

    template <size_t N> bool ReadString(char (&buffer)[N], int32_t length, bool pad)
    {
        return ReadString(buffer, length, pad, static_cast<int32_t>(N));
    }
    template <size_t N> bool ReadPascalString(char (&buffer)[N], bool pad)
    {
        return ReadPascalString(buffer, pad, static_cast<int32_t>(N));
    }
    template <size_t N> bool ReadPascalString16(char (&buffer)[N], bool pad)
    {
        return ReadPascalString16(buffer, pad, static_cast<int32_t>(N));
    }

private:
    bool ReadSwapped(void* out, int32_t count);
    bool ReadCountedText(char* buffer, int32_t count, int32_t bufferSize);

    CMyStream* m_stream;
    int32_t m_byteOrder;
};

// Writes typed values in memory order (little-endian); never reverses bytes.
class CMyStreamWriter
{
public:
    explicit CMyStreamWriter(CMyStream* stream) : m_stream(stream) {}

    CMyStream* GetStream() const { return m_stream; }

    int32_t Write(const void* buffer, int32_t count);
    int32_t WriteInt64(int64_t value);
    int32_t WriteInt32(int32_t value);
    int32_t WriteInt16(int16_t value);
    int32_t WriteFloat(float value);

    // length 0 means the text's length; writes length bytes of text (zero-filled past its
    // end) and a zero, then a pad byte when asked and the position is odd. Bytes written.
    int32_t WriteString(const char* text, int32_t length, bool pad);
    // 8-bit count (always odd, including the zero and pad byte), text, zero, pad. Bytes
    // written (always even). Texts are cut to 253 characters.
    int32_t WritePascalString(const char* text);
    // 16-bit count (always even), text, zero, pad. Bytes written. Texts are cut to 32765.
    int32_t WritePascalString16(const char* text);

private:
    CMyStream* m_stream;
};

constexpr int32_t kMaxPascalStringLength = 253;
constexpr int32_t kMaxPascalString16Length = 32765;
