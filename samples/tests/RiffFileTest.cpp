/*
 * Builds small RIFF and AIFF files byte by byte, reads them back, and checks which chunks were
 * kept and where the stream stopped; it also writes files and checks the sizes and offsets in
 * them. For a registered id a builder makes the chunk, its ReadData takes in the data, and a
 * recording subclass notes the id. The table of builders is shared by the tests and keeps its
 * entries, so one test can leave it full for those after it. A kind that a later test needs must
 * therefore be registered before that point.
 */
#include "samples/RiffFile.h"

#include "foundation/Stream.h"
#include "testsupport/TestFolders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <unistd.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{
// Shifts one byte out per step: 0x12345678 becomes 78 56 34 12, or 12 34 56 78 when bigEndian is
// set.
void Put32(std::vector<uint8_t>& out, uint32_t v, bool bigEndian = false)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(bigEndian ? v >> (24 - 8 * i) : v >> (8 * i)));
}

// Copies exactly four characters, so id must have at least four. Their order is the same in RIFF
// and AIFF files; the byte order matters for the sizes alone.
void PutId(std::vector<uint8_t>& out, const char* id)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(id[i]));
}

// Records the chunks a file keeps.
class CRecordingFile : public CRiffFile
{
public:
    CRecordingFile() : CRiffFile(0) {}
    void OnChunkRead(CRiffChunk* chunk) override { ids.push_back(chunk->GetId()); }
    void OnReadComplete() override { completed = true; }
    std::vector<int32_t> ids;
    bool completed = false;
};

// A chunk of fixed data for writing.
class CDataChunk : public CRiffChunk
{
public:
    // The base gets size 0, offset 0 and no file, because the size comes from m_Data through
    // GetDataSize.
    CDataChunk(int32_t id, std::string data) : CRiffChunk(id, 0, 0, false, nullptr), m_Data(std::move(data)) {}
    int32_t GetDataSize() override { return static_cast<int32_t>(m_Data.size()); }
    bool WriteData(CMyStreamWriter* writer) override
    {
        writer->Write(m_Data.data(), GetDataSize());
        // Called for even lengths too, where it must add nothing: "abcd" has to take 4 bytes and
        // "abc" 4 with its pad.
        WritePadByte(writer);
        return true;
    }

private:
    std::string m_Data;
};
} // namespace

TEST(RiffFile, UnknownChunksAreSkippedWithTheirPadByte)
{
    std::vector<uint8_t> bytes;
    PutId(bytes, "RIFF");
    // Form type 4, then a header of 8 with 3 data bytes and a pad, then a header of 8 with 2
    // bytes: 26. The 8 bytes of "RIFF" and this size are not counted.
    Put32(bytes, 4 + 8 + 4 + 8 + 2);
    PutId(bytes, "TEST");
    PutId(bytes, "junk");
    Put32(bytes, 3);
    bytes.insert(bytes.end(), {1, 2, 3, 0});
    PutId(bytes, "abcd");
    Put32(bytes, 2);
    bytes.insert(bytes.end(), {9, 9});
    CMyMemoryStream stream(bytes.data(), static_cast<int32_t>(bytes.size()));
    CRecordingFile file;
    file.Read(&stream, false, true);
    EXPECT_EQ(file.GetFormType(), MakeChunkId('T', 'E', 'S', 'T'));
    EXPECT_FALSE(file.IsAiff());
    EXPECT_TRUE(file.ids.empty()); // no chunk of a known kind
    EXPECT_FALSE(file.completed);
    EXPECT_EQ(stream.GetPosition(), static_cast<int32_t>(bytes.size())); // both skipped exactly
}

TEST(RiffFile, FactoryResultsForEndsAndBadSizes)
{
    struct SCase
    {
        std::vector<uint8_t> bytes;
        int32_t result;
    };
    std::vector<uint8_t> zero;
    PutId(zero, "abcd");
    Put32(zero, 0);
    std::vector<uint8_t> past;
    PutId(past, "abcd");
    Put32(past, 1000);
    past.insert(past.end(), {1, 2, 3});
    // An empty stream, a size of 0, and a size of 1000 with 3 bytes left. The last one counts as
    // skipped, not as the end of the stream.
    const SCase cases[] = {{{}, kChunkStreamEnd}, {zero, kChunkSizeBelowOne}, {past, kChunkSkipped}};
    for (const SCase& c : cases)
    {
        CMyMemoryStream stream(c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
        CMyStreamReader reader(&stream, 0);
        // Starts as a non-null value that is never followed, so the null check below proves that
        // the call sets the pointer even when it builds no chunk.
        CRiffChunk* chunk = reinterpret_cast<CRiffChunk*>(1);
        EXPECT_EQ(ReadRiffChunk(&reader, nullptr, &chunk), c.result);
        EXPECT_EQ(chunk, nullptr);
    }
}

TEST(RiffFile, AiffHeaderSwitchesToBigEndian)
{
    std::vector<uint8_t> bytes;
    PutId(bytes, "FORM");
    Put32(bytes, 4 + 8 + 2, true);
    PutId(bytes, "AIFC");
    PutId(bytes, "zzzz");
    // Stored as 00 00 00 02; taken low byte first it would be 33554432.
    Put32(bytes, 2, true);
    bytes.insert(bytes.end(), {0, 0});
    CMyMemoryStream stream(bytes.data(), static_cast<int32_t>(bytes.size()));
    CRecordingFile file;
    file.Read(&stream, false, false);
    EXPECT_TRUE(file.IsAiff());
    EXPECT_EQ(stream.GetPosition(), static_cast<int32_t>(bytes.size()));
}

TEST(RiffFile, WritingSizesAndEmptyFiles)
{
    CMyMemoryStream stream(256);
    CRiffFile empty(MakeChunkId('W', 'F', 'R', 'M'));
    empty.Write(&stream, false, false);
    // A file without chunks writes not even its 12-byte header. The same stream is used again
    // below, where the offsets count on it still being empty.
    EXPECT_EQ(stream.GetSize(), 0);

    CRiffFile file(MakeChunkId('T', 'E', 'S', 'T'));
    file.AddChunk(new CDataChunk(MakeChunkId('o', 'd', 'd', ' '), "abc"));
    file.AddChunk(new CDataChunk(MakeChunkId('e', 'v', 'e', 'n'), "abcd"));
    file.Write(&stream, false, false);
    ASSERT_EQ(stream.GetSize(), 12 + 8 + 4 + 8 + 4);
    int32_t size = 0;
    std::memcpy(&size, stream.GetData() + 4, 4);
    // 28, which is the 36 bytes of the stream less the first 8.
    EXPECT_EQ(size, 4 + (8 + 4) + (8 + 4));
    int32_t oddSize = 0;
    std::memcpy(&oddSize, stream.GetData() + 16, 4);
    EXPECT_EQ(oddSize, 3); // the stored size leaves the pad byte out
    // 32: the data offset counts from the start of the stream, past the file header, the padded
    // first chunk and this chunk's own header.
    EXPECT_EQ(file.FindChunk(MakeChunkId('e', 'v', 'e', 'n'))->GetDataOffset(), 12 + 8 + 4 + 8);
    EXPECT_EQ(file.FindChunk(MakeChunkId('n', 'o', 'n', 'e')), nullptr);
}

TEST(RiffFile, SizesNearTwoToThe31EndTheFile)
{
    // The result does not fit a signed 32-bit integer, so the rounding has to be done in 64 bits.
    EXPECT_EQ(RoundUpEven(0x7FFFFFFF), int64_t(0x80000000));

    // A RIFF size and a chunk size near 2^31, an odd one among them: the skip stops at the
    // end of the stream and the read ends there.
    for (uint32_t chunkSize : {0x7FFFFFFFu, 0x7FFFFFFEu, 0x7FFFFFF0u})
    {
        std::vector<uint8_t> bytes;
        bytes.reserve(64);
        // The ids go out as numbers, low byte first, which spells them correctly only if
        // MakeChunkId keeps the first letter in the lowest byte.
        for (uint32_t v : {uint32_t(MakeChunkId('R', 'I', 'F', 'F')), 0x7FFFFFFFu, uint32_t(MakeChunkId('T', 'E', 'S', 'T')),
                           uint32_t(MakeChunkId('j', 'u', 'n', 'k')), chunkSize})
            Put32(bytes, v);
        bytes.insert(bytes.end(), 40, 7);
        {
            CMyMemoryStream stream(bytes.data(), static_cast<int32_t>(bytes.size()));
            CRecordingFile file;
            file.Read(&stream, false, true);
            EXPECT_TRUE(file.ids.empty());
            EXPECT_EQ(stream.GetPosition(), static_cast<int32_t>(bytes.size())) << chunkSize;
        }
        // The same through a file stream, which seeks its handle.
        const std::filesystem::path folder = testsupport::TestRoot() / "riff";
        std::filesystem::create_directories(folder);
        const std::string path = (folder / "big.riff").string();
        {
            // The inner scope closes the writer, so the bytes are in the file before it is opened
            // for reading.
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
        CMyFileStream stream(path.c_str(), kFileModeRead);
        ASSERT_TRUE(stream.IsOpen());
        CRecordingFile file;
        file.Read(&stream, false, true);
        EXPECT_EQ(stream.GetPosition(), static_cast<int32_t>(bytes.size())) << chunkSize;
        EXPECT_TRUE(stream.IsAtEnd());
        // Closed before the folder goes, so no handle is open on the file being removed. The next
        // round creates the folder again.
        stream.Close();
        std::filesystem::remove_all(folder);
    }

    // Skipping more than is left goes to the end, never past it or backwards.
    std::vector<uint8_t> ten(10, 0);
    CMyMemoryStream stream(ten.data(), 10);
    stream.SetPosition(4);
    // 4 + 0x7FFFFFFF overflows 32 signed bits, so the skip has to be cut to the 6 bytes left.
    SkipStreamBytes(&stream, 0x7FFFFFFF);
    EXPECT_EQ(stream.GetPosition(), 10);
}

namespace
{
// A chunk kind defined outside the library, as a higher library defines one: keeps its bytes.
class CCapturingChunk : public CRiffChunk
{
public:
    CCapturingChunk(int32_t id, int32_t size, int32_t offset, CRiffFile* file, char mark)
        : CRiffChunk(id, size, offset, false, file), builtBy(mark)
    {
    }
    bool ReadData(CMyStreamReader* reader) override
    {
        // The buffer must be sized before the read. For a stored size of 3 the test expects "abc",
        // so the read size leaves the pad byte out.
        bytes.resize(static_cast<size_t>(GetReadSize()));
        return reader->Read(bytes.data(), GetReadSize());
    }
    std::string bytes;
    char builtBy;
};

// Does not own the chunk, so it may be followed only while that chunk lives.
CCapturingChunk* g_lastBuilt = nullptr;

// Differs from BuildSecond in the mark alone, which tells the test which builder the table called.
CRiffChunk* BuildFirst(int32_t id, int32_t size, int32_t offset, CRiffFile* file)
{
    return g_lastBuilt = new CCapturingChunk(id, size, offset, file, '1');
}

CRiffChunk* BuildSecond(int32_t id, int32_t size, int32_t offset, CRiffFile* file)
{
    return g_lastBuilt = new CCapturingChunk(id, size, offset, file, '2');
}

std::vector<uint8_t> FileWithRegisteredChunk()
{
    std::vector<uint8_t> bytes;
    PutId(bytes, "RIFF");
    Put32(bytes, 4 + 8 + 4 + 8 + 2);
    PutId(bytes, "TEST");
    PutId(bytes, "tstc");
    Put32(bytes, 3);
    bytes.insert(bytes.end(), {'a', 'b', 'c', 0});
    PutId(bytes, "abcd");
    Put32(bytes, 2);
    bytes.insert(bytes.end(), {9, 9});
    return bytes;
}
} // namespace

TEST(RiffFile, RegisteredChunkKindsAreBuiltByTheirBuilder)
{
    const int32_t id = MakeChunkId('t', 's', 't', 'c');
    ASSERT_TRUE(RegisterRiffChunkType(id, BuildFirst));
    std::vector<uint8_t> bytes = FileWithRegisteredChunk();
    {
        CMyMemoryStream stream(bytes.data(), static_cast<int32_t>(bytes.size()));
        CRecordingFile file;
        // Cleared so that a non-null value afterwards proves the builder ran during this read.
        g_lastBuilt = nullptr;
        file.Read(&stream, false, true);
        EXPECT_EQ(file.ids, std::vector<int32_t>{id}); // the unknown one is still skipped
        ASSERT_NE(g_lastBuilt, nullptr);
        EXPECT_EQ(g_lastBuilt->builtBy, '1');
        EXPECT_EQ(g_lastBuilt->bytes, "abc");
        EXPECT_EQ(file.FindChunk(id), g_lastBuilt);
        EXPECT_EQ(stream.GetPosition(), static_cast<int32_t>(bytes.size()));
    }
    // A second registration of the id replaces the builder.
    ASSERT_TRUE(RegisterRiffChunkType(id, BuildSecond));
    CMyMemoryStream stream(bytes.data(), static_cast<int32_t>(bytes.size()));
    CRecordingFile file;
    file.Read(&stream, false, true);
    ASSERT_NE(g_lastBuilt, nullptr);
    EXPECT_EQ(g_lastBuilt->builtBy, '2');
}

TEST(RiffFile, ChunkTableRefusesNewKindsWhenFull)
{
    int accepted = 0;
    // Four more ids than the table can hold, so some must be refused. Kinds registered elsewhere
    // take up slots too, hence the upper bound on accepted instead of an exact count. The last
    // check needs one slot free at the start, for 'fulA'.
    for (int i = 0; i < kMaxRiffChunkTypes + 4; ++i)
        if (RegisterRiffChunkType(MakeChunkId('f', 'u', 'l', static_cast<char>('A' + i)), BuildFirst))
            ++accepted;
    EXPECT_LE(accepted, kMaxRiffChunkTypes);
    EXPECT_FALSE(RegisterRiffChunkType(MakeChunkId('o', 'v', 'e', 'r'), BuildFirst));
    // Ids already in the table can still be given a new builder.
    EXPECT_TRUE(RegisterRiffChunkType(MakeChunkId('f', 'u', 'l', 'A'), BuildSecond));
}

TEST(RiffFile, ByteSwapsAndExtendedNumbers)
{
    EXPECT_EQ(SwapBytes16(0x1234), 0x3412);
    EXPECT_EQ(SwapBytes32(0x12345678u), 0x78563412u);
    // Bytes in file order (big-endian); the converter takes them reversed.
    struct SCase
    {
        uint8_t file[10];
        double expected;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // The first two bytes are the sign and an exponent biased by 16383, the other eight a mantissa
    // with its leading 1 stored. 0x400E is 16398, giving 2^15, and a mantissa starting 0xAC44 then
    // reads as 44100. 0x3BFF gives 2^-1024, under the smallest normal double, 2^-1022.
    const SCase cases[] = {
        {{0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, 44100.0},
        {{0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}, 48000.0},
        {{0x3F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}, 1.0},
        {{0xBF, 0xFF, 0xC0, 0, 0, 0, 0, 0, 0, 0}, -1.5},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0.0},
        {{0x7F, 0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0}, inf},    // beyond the double range
        {{0x00, 0x01, 0x80, 0, 0, 0, 0, 0, 0, 0}, 0.0},    // far below it
        {{0x3B, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}, std::ldexp(1.0, -1024)}, // a denormal
        {{0x40, 0x0E, 0xAC, 0x44, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 44100.0 + 0.999999}, // truncated
    };
    for (const SCase& c : cases)
    {
        uint8_t reversed[10];
        for (int i = 0; i < 10; ++i)
            reversed[i] = c.file[9 - i];
        const double value = ExtendedToDouble(reversed);
        // The expected number only marks this case. The mantissa has 16 whole bits and 48 fraction
        // bits, all of the latter set, so the value is 44101 - 2^-48. A double cannot hold that:
        // rounding to nearest would give 44101, and cutting the low bits off stays just below it.
        if (c.expected == 44100.0 + 0.999999)
        {
            EXPECT_GT(value, 44100.99);
            EXPECT_LT(value, 44101.0);
        }
        else
            EXPECT_EQ(value, c.expected) << std::hex << int(c.file[0]) << int(c.file[1]);
    }
    // Already reversed: the last bytes are the exponent 0x7FFF and before it the mantissa's top
    // byte 0xC0. It is kept out of the table because NaN never compares equal.
    const uint8_t nan[10] = {0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0x7F};
    EXPECT_TRUE(std::isnan(ExtendedToDouble(nan)));
}

namespace
{
// Reads one byte of its data: the next chunk must still start after the whole chunk.
struct SShortChunk : CRiffChunk
{
    using CRiffChunk::CRiffChunk;
    // Leaves the rest of the data unread on purpose and still reports success, so moving on to the
    // next chunk is up to the caller.
    bool ReadData(CMyStreamReader* reader) override
    {
        uint8_t one;
        return reader->Read(&one, 1);
    }
};
// Registered before any test fills the table.
const bool g_ShortChunkRegistered =
    RegisterRiffChunkType(MakeChunkId('s', 'h', 'r', 't'), [](int32_t i, int32_t size, int32_t offset, CRiffFile* file) -> CRiffChunk* {
        return new SShortChunk(i, size, offset, false, file);
    });
} // namespace

TEST(RiffFile, EveryChunkReadEndsAtItsPaddedSize)
{
    const int32_t id = MakeChunkId('s', 'h', 'r', 't');
    ASSERT_TRUE(g_ShortChunkRegistered);
    std::vector<uint8_t> bytes;
    PutId(bytes, "RIFF");
    // The first chunk counts 6 here, its 5 data bytes and the pad, while its own size field says
    // 5.
    Put32(bytes, 4 + 8 + 6 + 8 + 2);
    PutId(bytes, "TEST");
    PutId(bytes, "shrt");
    Put32(bytes, 5);
    bytes.insert(bytes.end(), {1, 2, 3, 4, 5, 0});
    PutId(bytes, "shrt");
    Put32(bytes, 2);
    bytes.insert(bytes.end(), {7, 7});
    CMyMemoryStream stream(bytes.data(), static_cast<int32_t>(bytes.size()));
    CRecordingFile file;
    // After one byte of the first chunk, 5 more must be passed over. Otherwise the next header
    // would be taken from the bytes 2, 3, 4, 5.
    file.Read(&stream, false, true);
    // The outer parentheses keep the macro from splitting its argument at the comma in the braces.
    EXPECT_EQ(file.ids, (std::vector<int32_t>{id, id}));
    EXPECT_EQ(stream.GetPosition(), static_cast<int32_t>(bytes.size()));
}
