// RIFF chunk files (little-endian "RIFF", and "FORM" AIFF files read big-endian): a form type
// and a flat list of chunks, each chunk kind reading and writing its own data. One chunk
// factory builds the chunk class for each known id; unknown chunks are skipped.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

class CMyStream;
class CMyStreamReader;
class CMyStreamWriter;
class CRiffFile;

constexpr int32_t MakeChunkId(char a, char b, char c, char d)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint8_t>(a)) |
                                (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
                                (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) |
                                (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24));
}

inline uint16_t SwapBytes16(uint16_t v)
{
    return static_cast<uint16_t>((v >> 8) | (v << 8));
}

inline uint32_t SwapBytes32(uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

// An 80-bit IEEE 754 extended number (AIFF sample rates) with its bytes in little-endian order
// (byte 9 holds the sign and the top of the exponent), truncated to a double.
double ExtendedToDouble(const uint8_t bytes[10]);

// 64-bit, so that a size near 2^31 read from a file cannot overflow.
inline int64_t RoundUpEven(int64_t n)
{
    return n + (n & 1);
}

class CRiffChunk
{
public:
    CRiffChunk(int32_t id, int32_t size, int32_t dataOffset, bool hasSubChunks, CRiffFile* file);
    virtual ~CRiffChunk();
    CRiffChunk(const CRiffChunk&) = delete;
    CRiffChunk& operator=(const CRiffChunk&) = delete;

    virtual bool Read(CMyStreamReader* reader, bool skip);
    virtual bool Write(CMyStreamWriter* writer);
    virtual bool ReadData(CMyStreamReader* reader);
    virtual bool ReadSubChunks(CMyStreamReader* reader);
    virtual bool WriteData(CMyStreamWriter* writer);
    virtual bool WriteSubChunks(CMyStreamWriter* writer);
    virtual int32_t GetDataSize() { return 0; }
    virtual int32_t GetSubChunksSize();

    int32_t GetId() const { return m_Id; }
    int32_t GetSize() { return GetSubChunksSize() + GetDataSize(); }
    // The size as read (data bytes, no header, no pad byte).
    int32_t GetReadSize() const { return m_Size; }
    int64_t GetStoredSize(bool withHeader, bool padded);
    int32_t GetDataOffset() const { return m_DataOffset; }
    int32_t GetSubChunkCount() const { return static_cast<int32_t>(m_SubChunks.size()); }
    CRiffChunk* GetSubChunk(int32_t index) const { return m_SubChunks[static_cast<size_t>(index)]; }
    CRiffChunk* FindSubChunk(int32_t id) const;
    void AddSubChunk(CRiffChunk* chunk);
    CRiffFile* GetFile() const { return m_File; }
    void SetFile(CRiffFile* file) { m_File = file; }
    void ReadPadByte(CMyStreamReader* reader);
    void WritePadByte(CMyStreamWriter* writer);

protected:
    int32_t m_Size;
    int32_t m_Id;
    int32_t m_DataOffset;
    bool m_HasSubChunks;
    CRiffFile* m_File;
    std::vector<CRiffChunk*> m_SubChunks;
};

enum ERiffChunkResult : int32_t
{
    kChunkRead = 0,
    kChunkSkipped = 1,
    kChunkStreamEnd = 2,
    kChunkSizeBelowOne = 3,
};

// Moves a stream's position forward by count bytes, whatever its kind; a skip past the end
// of the stream stops at its end.
void SkipStreamBytes(CMyStream* stream, int64_t count);

// Reads the next chunk; the chunk (result 0 only) belongs to the caller.
int32_t ReadRiffChunk(CMyStreamReader* reader, CRiffFile* file, CRiffChunk** chunk);

// Builds the chunk class of one id for a chunk being read (size and data offset as found).
typedef CRiffChunk* (*PFNCreateRiffChunk)(int32_t id, int32_t size, int32_t dataOffset, CRiffFile* file);

// The chunk factory's table: chunk kinds defined above this library register their builders
// when their library is loaded. A second registration of an id replaces the builder; false
// when the table is full (kMaxRiffChunkTypes ids).
constexpr int kMaxRiffChunkTypes = 32;
bool RegisterRiffChunkType(int32_t id, PFNCreateRiffChunk create);

class CRiffFile
{
public:
    explicit CRiffFile(int32_t formType);
    virtual ~CRiffFile();
    CRiffFile(const CRiffFile&) = delete;
    CRiffFile& operator=(const CRiffFile&) = delete;

    virtual void Read(CMyStream* stream, bool closeWhenDone, bool notify);
    virtual void Write(CMyStream* stream, bool closeWhenDone, bool notify);
    virtual void OnReadComplete() {}
    virtual void OnWritten(CMyStream*) {}
    virtual void OnChunkRead(CRiffChunk*) {}

    int32_t GetFormType() const { return m_FormType; }
    const char* GetName() const { return m_Name; }
    bool IsAiff() const { return m_Aiff != 0; }
    CRiffChunk* FindChunk(int32_t id) const;
    int32_t GetChunkCount() const { return static_cast<int32_t>(m_Chunks.size()); }
    void AddChunk(CRiffChunk* chunk) { m_Chunks.push_back(chunk); }

protected:
    int32_t m_FormType;
    int32_t m_Size = 0;
    int32_t m_Aiff = 0;
    std::vector<CRiffChunk*> m_Chunks;
    char m_Name[256] = {};
};
