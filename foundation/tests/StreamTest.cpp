/*
 * Checks byte streams over memory, files and archive entries, and the typed reader and writer that
 * work on top of them. The usual path is to write values through a writer, compare the raw bytes,
 * then read them back through a reader on a new stream over those bytes. Expected bytes are
 * spelled out, because a mistake made alike in reader and writer would pass a mere round trip. The
 * stream kinds share one set of calls but differ in what Seek returns and in whether pad bytes
 * exist, and the tests pin down these differences. Short input gets special care: a failed read
 * reports false and leaves defined output.
 */
#include "foundation/Archive.h"
#include "foundation/Stream.h"
#include "FilesTestSupport.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace
{
using Bytes = std::vector<uint8_t>;

// Gives each test its own folder, named after the running test, with raw file access beside the
// streams under test, so that a stream's result is not checked with the same stream code.
class StreamFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_folder = testsupport::NamedTestFolder("streams", ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    std::string PathOf(const char* name) const { return (m_folder / name).string(); }
    static void WriteBytes(const std::string& path, const Bytes& bytes)
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    static Bytes ReadBytes(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    fs::path m_folder;
};

// Copies the bytes up to the size, not the capacity, so spare room in the buffer does not count.
Bytes Contents(CMyMemoryStream& stream)
{
    return Bytes(stream.GetData(), stream.GetData() + stream.GetSize());
}

// Slow reference of the checksum: every 8-byte little-endian word of the tail, zero-padded,
// rotated left by 1..32 in turn.
uint64_t ReferenceChecksum(const Bytes& file, size_t offset)
{
    uint64_t sum = 0;
    int r = 1;
    // Starts 8 bytes after the offset: the field that holds the checksum is not part of its own
    // sum, so the result is the same before and after stamping.
    for (size_t p = offset + 8; p < file.size(); p += 8)
    {
        uint64_t w = 0;
        for (size_t i = 0; i < 8; ++i)
            if (p + i < file.size())
                w |= uint64_t(file[p + i]) << (8 * i);
        // r runs from 1 to 32, so both shifts stay between 1 and 63; a shift by 64 would be
        // undefined.
        sum += (w << r) | (w >> (64 - r));
        r = r == 32 ? 1 : r + 1;
    }
    // The top bit is cleared, so the sum also fits a signed 64-bit value as a positive number.
    return sum & ~(uint64_t(1) << 63);
}
} // namespace

// ---------------------------------------------------------------- memory streams

TEST(MemoryStream, CapacityGrowsInBlocksOf256AndNeverShrinks)
{
    CMyMemoryStream big(1024);
    // The capacity is (n / 256 + 1) * 256: 1024 gives 5 blocks = 1280, and 0 still gives one
    // block.
    EXPECT_EQ(big.GetCapacity(), 1280);
    big.Close();

    CMyMemoryStream s(0);
    EXPECT_EQ(s.GetCapacity(), 256);
    EXPECT_TRUE(s.IsWritable());
    EXPECT_FALSE(s.IsReadable());
    EXPECT_EQ(s.GetKind(), kStreamKindMemory);
    // Sizes set one after another on the same stream.
    struct Step { int32_t size, capacity; };
    // 255 fits the first block, 300 needs two, and going back to 10 keeps the 512 already there.
    for (const Step& step : {Step{255, 256}, Step{300, 512}, Step{10, 512}})
    {
        s.SetSize(step.size);
        EXPECT_EQ(s.GetCapacity(), step.capacity) << step.size;
        EXPECT_EQ(s.GetSize(), step.size);
    }

    CMyMemoryStream t(0);
    // An exact multiple takes a further block: 256 gives 512. Reserve follows the same rule, 2000
    // / 256 + 1 = 8 blocks = 2048, but leaves the size alone.
    t.SetSize(256);
    EXPECT_EQ(t.GetCapacity(), 512);
    t.Reserve(2000);
    EXPECT_EQ(t.GetCapacity(), 2048);
    EXPECT_EQ(t.GetSize(), 256);
}

TEST(MemoryStream, WritesGrowAndKeepEarlierBytes)
{
    CMyMemoryStream s(0);
    Bytes expected;
    for (int i = 0; i < 1000; ++i)
    {
        // The value wraps at 256, so the pattern differs between neighbouring bytes, and a byte
        // lost or moved while the buffer grows shows up.
        uint8_t b = static_cast<uint8_t>(i * 7);
        ASSERT_EQ(s.Write(&b, 1), 1);
        expected.push_back(b);
    }
    EXPECT_EQ(s.GetSize(), 1000);
    EXPECT_EQ(s.GetCapacity(), 1024);
    EXPECT_EQ(Contents(s), expected);
}

TEST(MemoryStream, SeekIgnoresTheOffsetAndPadBytesAreNeverUsed)
{
    CMyMemoryStream s(0);
    const char text[] = "abcdef";
    s.Write(text, 5);
    // Only the origin counts here: start goes to 0, relative stays, end goes to the size 5. Seek
    // on a memory stream returns the position reached, unlike a file stream, which returns 0 for
    // success.
    EXPECT_EQ(s.Seek(kSeekFromStart, 3), 0);
    EXPECT_EQ(s.GetPosition(), 0);
    EXPECT_EQ(s.Seek(kSeekRelative, 1), 0);
    EXPECT_EQ(s.Seek(kSeekFromEnd, -2), 5);
    // Position 3 is odd, where a file stream would use a pad byte; a memory stream declines and
    // neither position nor size moves.
    s.SetPosition(3);
    EXPECT_FALSE(s.WritePadByte());
    EXPECT_FALSE(s.SkipPadByte());
    EXPECT_EQ(s.GetPosition(), 3);
    EXPECT_EQ(s.GetSize(), 5);
}

TEST(MemoryStream, ReadsStopAtTheEnd)
{
    const uint8_t bytes[] = {1, 2, 3, 4, 5, 6};
    CMyMemoryStream s(bytes, 6);
    EXPECT_TRUE(s.IsReadable());
    s.SetPosition(4);
    uint8_t out[4] = {9, 9, 9, 9};
    // Two of the four bytes are left. The stream returns that count and leaves the rest of the
    // buffer as it was; zeroing it is the work of the reader class.
    EXPECT_EQ(s.Read(out, 4), 2);
    EXPECT_EQ(out[0], 5);
    EXPECT_EQ(out[1], 6);
    EXPECT_EQ(out[2], 9);
    EXPECT_EQ(s.GetPosition(), 6);
    EXPECT_TRUE(s.IsAtEnd());
    EXPECT_EQ(s.Read(out, 4), 0);
    // SetPosition does not limit its argument. Reads must therefore cope with a position past the
    // end or below zero, and a write at a negative position must refuse.
    s.SetPosition(50);
    EXPECT_EQ(s.Read(out, 1), 0);
    EXPECT_EQ(s.GetPosition(), 50);
    s.SetPosition(-3);
    EXPECT_EQ(s.Read(out, 1), 0);
    EXPECT_EQ(s.Write(out, 1), 0);
}

TEST(MemoryStream, BorrowedBytesAreNeverChanged)
{
    const uint8_t bytes[] = {1, 2, 3, 4};
    // The stream points at the caller's array without copying it, so the array has to outlive that
    // use.
    std::unique_ptr<CMyMemoryStream> s(CreateMemoryStreamOnData(bytes, 4));
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->OwnsData());
    EXPECT_EQ(s->GetData(), bytes);
    s->SetPosition(1);
    const uint8_t patch = 99;
    // The first write makes the stream take a copy of its own and change that: the caller's second
    // byte stays 2 while the stream shows 99.
    EXPECT_EQ(s->Write(&patch, 1), 1);
    EXPECT_EQ(bytes[1], 2);
    EXPECT_TRUE(s->OwnsData());
    EXPECT_EQ(Contents(*s), (Bytes{1, 99, 3, 4}));
    s->Close();
}

TEST(MemoryStream, CloseFreesAndTheStreamStaysUsable)
{
    std::unique_ptr<CMyMemoryStream> s(CreateMemoryStream(10));
    s->Write("abc", 3);
    s->Close();
    // A second Close finds nothing to free and must do no harm.
    s->Close();
    EXPECT_EQ(s->GetData(), nullptr);
    EXPECT_EQ(s->GetSize(), 0);
    char c;
    EXPECT_EQ(s->Read(&c, 1), 0);
    // Writing after Close gets a new buffer and starts again at position 0.
    EXPECT_EQ(s->Write("xy", 2), 2);
    EXPECT_EQ(Contents(*s), (Bytes{'x', 'y'}));
}

TEST(MemoryStream, ScratchStreamsAreSizedAndPerThread)
{
    CMyMemoryStream& node = GetNodeScratchStream();
    // A request for 1024 bytes plus one block is 1280; the waveform stream has 65536 plus one
    // block.
    EXPECT_EQ(node.GetCapacity(), 1280);
    EXPECT_EQ(GetWaveformScratchStream().GetCapacity(), 65536 + 256);
    EXPECT_EQ(&node, &GetNodeScratchStream());

    // The documented use: rewind, empty, write, take the bytes.
    node.Seek(kSeekFromStart, 0);
    // Without setting the size to 0 the bytes of an earlier use would stay behind the new ones.
    node.SetSize(0);
    CMyStreamWriter(&node).WriteInt16(3);
    EXPECT_EQ(Contents(node), (Bytes{3, 0}));

    CMyMemoryStream* other = nullptr;
    // The join makes sure the address is set before it is compared. It is only compared, as the
    // other thread has ended by then.
    std::thread([&] { other = &GetNodeScratchStream(); }).join();
    EXPECT_NE(other, &node);
}

// ---------------------------------------------------------------- reader and writer

TEST(StreamReaderWriter, LittleEndianRoundTrip)
{
    CMyMemoryStream s(0);
    CMyStreamWriter w(&s);
    EXPECT_EQ(w.WriteInt16(-2), 2);
    EXPECT_EQ(w.WriteInt32(0x12345678), 4);
    EXPECT_EQ(w.WriteInt64(-5), 8);
    EXPECT_EQ(w.WriteFloat(1.5f), 4);
    // -2 is stored as FE FF and 0x12345678 with its lowest byte first, whatever the order of the
    // machine.
    EXPECT_EQ(Bytes(s.GetData(), s.GetData() + 6), (Bytes{0xFE, 0xFF, 0x78, 0x56, 0x34, 0x12}));

    CMyMemoryStream in(s.GetData(), s.GetSize());
    CMyStreamReader r(&in, 0);
    int16_t i16;
    int32_t i32;
    int64_t i64;
    float f;
    EXPECT_TRUE(r.ReadInt16(&i16));
    EXPECT_TRUE(r.ReadInt32(&i32));
    EXPECT_TRUE(r.ReadInt64(&i64));
    EXPECT_TRUE(r.ReadFloat(&f));
    EXPECT_EQ(i16, -2);
    EXPECT_EQ(i32, 0x12345678);
    EXPECT_EQ(i64, -5);
    EXPECT_EQ(f, 1.5f);
    EXPECT_TRUE(in.IsAtEnd());
    // s owns the bytes that were handed to the second stream, so it is closed only when reading is
    // over.
    s.Close();
}

TEST(StreamReaderWriter, ByteOrderOneReadsBigEndianTwoAndFourByteValues)
{
    // Big-endian 16 and 32-bit values, a float 1.5 and an 8-byte value that is never swapped.
    const uint8_t bytes[] = {0x12, 0x34, 0x01, 0x02, 0x03, 0x04, 0x3F, 0xC0, 0x00, 0x00,
                             0x01, 0, 0, 0, 0, 0, 0, 0};
    CMyMemoryStream in(bytes, sizeof(bytes));
    CMyStreamReader r(&in, 1);
    int16_t i16;
    int32_t i32;
    float f;
    int64_t i64;
    EXPECT_TRUE(r.ReadInt16(&i16));
    EXPECT_TRUE(r.ReadInt32(&i32));
    EXPECT_TRUE(r.ReadFloat(&f));
    EXPECT_TRUE(r.ReadInt64(&i64));
    EXPECT_EQ(i16, 0x1234);
    EXPECT_EQ(i32, 0x01020304);
    EXPECT_EQ(f, 1.5f);
    EXPECT_EQ(i64, 1);

    // Only the value 1 swaps; the flag can change mid-stream.
    in.Seek(kSeekFromStart, 0);
    // With order 2 the first bytes 12 34 are read low byte first and give 0x3412. Back at order 1,
    // the next four bytes 01 02 03 04 read as 0x01020304: the flag applies to each read as it
    // happens.
    r.SetByteOrder(2);
    EXPECT_EQ(r.GetByteOrder(), 2);
    EXPECT_TRUE(r.ReadInt16(&i16));
    EXPECT_EQ(i16, 0x3412);
    r.SetByteOrder(1);
    EXPECT_TRUE(r.ReadInt32(&i32));
    EXPECT_EQ(i32, 0x01020304);
}

TEST(StreamReaderWriter, ShortReadsFailAndZeroTheOutput)
{
    const uint8_t bytes[] = {0xAA, 0xBB, 0xCC};
    // Each function returns true when the rule is broken, that is when the read claims success or
    // leaves a wrong value. The 7 put in first shows whether the output was really cleared.
    struct Case
    {
        const char* name;
        int bytes;
        bool (*read)(CMyStreamReader&);
    } cases[] = {
        {"int16", 1, [](CMyStreamReader& r) { int16_t v = 7; bool ok = r.ReadInt16(&v); return ok || v != 0; }},
        {"int32", 3, [](CMyStreamReader& r) { int32_t v = 7; bool ok = r.ReadInt32(&v); return ok || v != 0; }},
        {"float", 2, [](CMyStreamReader& r) { float v = 7; bool ok = r.ReadFloat(&v); return ok || v != 0; }},
        {"int64", 3, [](CMyStreamReader& r) { int64_t v = 7; bool ok = r.ReadInt64(&v); return ok || v != 0; }},
        {"raw", 3, [](CMyStreamReader& r) {
             // A raw read keeps the three bytes it got and zeroes only the missing fourth.
             uint8_t b[4] = {9, 9, 9, 9};
             bool ok = r.Read(b, 4);
             return ok || b[0] != 0xAA || b[3] != 0;
         }},
    };
    for (const auto& c : cases)
    {
        // Both orders, so that the path which swaps bytes also ends with zero on a short read.
        for (int order : {0, 1})
        {
            CMyMemoryStream in(bytes, c.bytes);
            CMyStreamReader r(&in, order);
            EXPECT_FALSE(c.read(r)) << c.name << " order " << order;
        }
    }
    CMyMemoryStream empty(nullptr, 0);
    CMyStreamReader r(&empty, 0);
    uint8_t b;
    EXPECT_FALSE(r.Read(&b, 1));
    // Asking for zero bytes is reported as a failure too, so false does not always mean that data
    // ran out.
    EXPECT_FALSE(r.Read(&b, 0));

    // A reader without a stream reads nothing and says so.
    CMyStreamReader none(nullptr, 0);
    char text[4] = "old";
    int32_t v = 1;
    EXPECT_FALSE(none.ReadInt32(&v));
    EXPECT_EQ(v, 0);
    // The old text must be emptied even when there is no stream, or a caller that ignores the
    // result would go on with stale text.
    EXPECT_FALSE(none.ReadString(text, 3, false));
    EXPECT_STREQ(text, "");
    EXPECT_FALSE(none.ReadString(text, 0, true));
    EXPECT_FALSE(none.ReadPascalString(text, true));
    EXPECT_FALSE(none.ReadPascalString16(text, true));
    EXPECT_EQ(CMyStreamWriter(nullptr).WritePascalString("x"), 0);
}

TEST(StreamReaderWriter, CountedStringsHaveTheDocumentedBytes)
{
    // The count covers the text, its zero and a pad byte that makes the whole record even. "abc"
    // takes 1 + 3 + 1 = 5 bytes, so one pad follows and the count is 5; "ab" takes 4 and needs
    // none. With a 16-bit count "ab" takes 2 + 2 + 1 = 5 and is the one that gets the pad.
    struct Case
    {
        const char* text;
        bool sixteen;
        Bytes bytes;
    } cases[] = {
        {"", false, {1, 0}},
        {"abc", false, {5, 'a', 'b', 'c', 0, 0}},
        {"ab", false, {3, 'a', 'b', 0}},
        {"", true, {2, 0, 0, 0}},
        {"a", true, {2, 0, 'a', 0}},
        {"ab", true, {4, 0, 'a', 'b', 0, 0}},
    };
    for (const auto& c : cases)
    {
        CMyMemoryStream s(0);
        CMyStreamWriter w(&s);
        const int32_t written = c.sixteen ? w.WritePascalString16(c.text) : w.WritePascalString(c.text);
        EXPECT_EQ(written, static_cast<int32_t>(c.bytes.size())) << c.text;
        EXPECT_EQ(Contents(s), c.bytes) << c.text;

        // Read back with pad set: the pad is already in the count, nothing more is skipped.
        CMyMemoryStream in(s.GetData(), s.GetSize());
        // Byte order 1 would swap an ordinary 16-bit value; the count is still read low byte
        // first.
        CMyStreamReader r(&in, 1);
        char out[256];
        EXPECT_TRUE(c.sixteen ? r.ReadPascalString16(out, true) : r.ReadPascalString(out, true));
        EXPECT_STREQ(out, c.text);
        EXPECT_TRUE(in.IsAtEnd());
        s.Close();
    }
}

TEST(StreamReaderWriter, PascalReadersSkipThePadOfOtherWriters)
{
    // Here the count covers the text alone and the pad lies outside it. Count byte and "hi" make 3
    // bytes, so one more is skipped and the position is 4; in the 16-bit case 2 + 3 = 5 leads to
    // 6. The X after each record shows a reader that goes too far.
    struct Case
    {
        Bytes bytes;
        int order;
        bool sixteen;
        const char* text;
        int64_t position;
    } cases[] = {
        {{2, 'h', 'i', 0, 'X'}, 0, false, "hi", 4},
        {{3, 0, 'a', 'b', 'c', 0, 'X'}, 1, true, "abc", 6}, // the count is never swapped
    };
    for (const auto& c : cases)
    {
        CMyMemoryStream in(c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
        CMyStreamReader r(&in, c.order);
        char out[16];
        EXPECT_TRUE(c.sixteen ? r.ReadPascalString16(out, true) : r.ReadPascalString(out, true)) << c.text;
        EXPECT_STREQ(out, c.text);
        EXPECT_EQ(in.GetPosition(), c.position) << c.text;
    }
}

TEST(StreamReaderWriter, WriteStringWritesTheFieldAndItsZero)
{
    CMyMemoryStream s(0);
    CMyStreamWriter w(&s);
    // Length 0 means the whole text. The closing zero comes on top of the length, here 2 + 1 = 3
    // bytes.
    EXPECT_EQ(w.WriteString("ab", 0, false), 3);
    // A field longer than the text: zeros, never bytes past the text.
    EXPECT_EQ(w.WriteString("cd", 5, false), 6);
    // A cut text still ends with a zero.
    EXPECT_EQ(w.WriteString("efgh", 2, false), 3);
    EXPECT_EQ(Contents(s), (Bytes{'a', 'b', 0, 'c', 'd', 0, 0, 0, 0, 'e', 'f', 0}));
    s.Close();
}

TEST(StreamReaderWriter, ReadStringModes)
{
    const uint8_t bytes[] = {'a', 'b', 'c', 0, 'd', 'e', 'f', 'g', 0};
    CMyMemoryStream in(bytes, sizeof(bytes));
    CMyStreamReader r(&in, 0);
    char out[16];
    // Length 0 reads up to the zero and consumes it: three letters and the zero lead to position
    // 4.
    EXPECT_TRUE(r.ReadString(out, 0, false));
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(in.GetPosition(), 4);
    // A positive length takes exactly that many bytes and expects no zero in the stream, so the
    // position goes from 4 to 6.
    EXPECT_TRUE(r.ReadString(out, 2, false));
    EXPECT_STREQ(out, "de");
    EXPECT_EQ(in.GetPosition(), 6);
    // The last text has its zero; a further read finds the end and reports it.
    EXPECT_TRUE(r.ReadString(out, -1, false));
    EXPECT_STREQ(out, "fg");
    EXPECT_FALSE(r.ReadString(out, -1, false));
    EXPECT_STREQ(out, "");

    // Without its zero, to the end or in a field past the end: what is there, and a failure.
    const uint8_t unterminated[] = {'x', 'y'};
    // 0 looks for a zero that is not there, and 5 asks for more than the two bytes. Both keep "xy"
    // with a terminator, so the text is usable but the result must be checked.
    for (int32_t length : {0, 5})
    {
        CMyMemoryStream in2(unterminated, 2);
        CMyStreamReader r2(&in2, 0);
        EXPECT_FALSE(r2.ReadString(out, length, false)) << length;
        EXPECT_STREQ(out, "xy") << length;
    }
}

// Texts longer than the caller's buffer are cut, nothing is written past the buffer, and
// the stream continues right after the stored text.
TEST(StreamReaderWriter, StringReadersNeverWritePastTheBuffer)
{
    const std::string longText(300, 'q');
    CMyMemoryStream s(0);
    CMyStreamWriter w(&s);
    w.WriteString(longText.c_str(), 0, false);       // zero-terminated
    w.WriteString(longText.c_str(), 200, false);     // fixed field
    // With its zero and a pad the count becomes 253 + 2 = 255, which still fits the single count
    // byte.
    w.WritePascalString(longText.c_str());           // cut to 253 by the writer
    w.WritePascalString16(longText.c_str());
    w.WriteInt32(0x5EED);

    // The text buffer lies between two guard fields filled with '#', so a write on either side of
    // its 10 bytes is seen.
    struct Guarded
    {
        char before[8];
        char text[10];
        char after[8];
    } g;
    auto checkGuards = [&](const char* what) {
        for (int i = 0; i < 8; ++i)
        {
            EXPECT_EQ(g.before[i], '#') << what;
            EXPECT_EQ(g.after[i], '#') << what;
        }
        // The buffer holds 9 characters and the terminator. As it was filled with '#' before, a
        // missing terminator would give a longer length.
        EXPECT_EQ(std::strlen(g.text), 9u) << what;
    };
    CMyMemoryStream in(s.GetData(), s.GetSize());
    CMyStreamReader r(&in, 0);

    std::memset(&g, '#', sizeof(g));
    EXPECT_TRUE(r.ReadString(g.text, 0, false, sizeof(g.text)));
    checkGuards("ReadString 0");
    std::memset(&g, '#', sizeof(g));
    EXPECT_TRUE(r.ReadString(g.text, 200, false, sizeof(g.text)));
    checkGuards("ReadString 200");
    // Only 9 characters were kept, but the stream has moved past all of both texts: 300 + 1 for
    // the first and 200 for the field.
    EXPECT_EQ(r.GetStream()->GetPosition(), 301 + 200);
    // The zero after the fixed field.
    char zero[2];
    EXPECT_TRUE(r.Read(zero, 1));
    std::memset(&g, '#', sizeof(g));
    EXPECT_TRUE(r.ReadPascalString(g.text, true, sizeof(g.text)));
    checkGuards("ReadPascalString");
    std::memset(&g, '#', sizeof(g));
    EXPECT_TRUE(r.ReadPascalString16(g.text, true, sizeof(g.text)));
    checkGuards("ReadPascalString16");
    int32_t tail = 0;
    // Reading this last value correctly shows that the cut strings were consumed to their exact
    // end, pads included.
    EXPECT_TRUE(r.ReadInt32(&tail));
    EXPECT_EQ(tail, 0x5EED);

    // A buffer of one byte holds only the terminator; a null buffer only consumes.
    in.Seek(kSeekFromStart, 0);
    char one = 'x';
    EXPECT_TRUE(r.ReadString(&one, 0, false, 1));
    EXPECT_EQ(one, 0);
    // Without a buffer the 200 bytes are still passed over, which lets a caller skip a field.
    EXPECT_TRUE(r.ReadString(nullptr, 200, false, 0));
    EXPECT_EQ(in.GetPosition(), 301 + 200);
    s.Close();
}

TEST(StreamReaderWriter, TruncatedCountedStringsFail)
{
    // The count promises more than there is in each case but the negative one: 10 against three
    // letters, or a pad expected after 1 + 2 = 3 bytes. FF FF is -1 as a signed 16-bit count and
    // must not be used as a length.
    struct Case
    {
        const char* name;
        Bytes bytes;
        bool pad;
        bool sixteen;
        const char* text; // what the buffer holds after the failure; null: not looked at
    } cases[] = {
        {"short text", {10, 'a', 'b', 'c'}, false, false, "abc"},
        {"missing pad", {2, 'h', 'i'}, true, false, nullptr},
        {"negative 16-bit count", {0xFF, 0xFF, 'a'}, false, true, ""},
        {"empty stream", {}, false, false, ""},
    };
    for (const auto& c : cases)
    {
        CMyMemoryStream in(c.bytes.empty() ? nullptr : c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
        CMyStreamReader r(&in, 0);
        char out[256];
        // Old text in the buffer shows whether a failure leaves it behind; the empty stream must
        // clear it.
        std::strcpy(out, "old");
        EXPECT_FALSE(c.sixteen ? r.ReadPascalString16(out, c.pad) : r.ReadPascalString(out, c.pad)) << c.name;
        if (c.text)
        {
            EXPECT_STREQ(out, c.text) << c.name;
        }
    }
}

// ---------------------------------------------------------------- file streams

TEST_F(StreamFiles, WriteModeKeepsSizeZeroAndReadModeSeesTheFile)
{
    const std::string path = PathOf("data.bin");
    {
        std::unique_ptr<CMyFileStream> out(OpenFileStreamForWriting(path.c_str()));
        ASSERT_TRUE(out && out->IsOpen());
        EXPECT_TRUE(out->IsWritable());
        EXPECT_FALSE(out->IsReadable());
        EXPECT_EQ(out->GetKind(), kStreamKindFile);
        EXPECT_STREQ(out->GetPath(), path.c_str());
        CMyStreamWriter w(out.get());
        EXPECT_EQ(w.WriteInt16(0x0102), 2);
        // In write mode the size stays 0 while the position moves, and the stream counts as at its
        // end. GetPosition is the one to ask for how much was written.
        EXPECT_EQ(out->GetSize(), 0);
        EXPECT_TRUE(out->IsAtEnd());
        EXPECT_EQ(w.WriteString("abc", 0, true), 4);  // position 6: no pad
        EXPECT_EQ(w.WriteString("de", 0, true), 4);   // position 9: one pad byte
        // The position is already even, so no pad is written and the result is false, which is not
        // an error.
        EXPECT_FALSE(out->WritePadByte());
        EXPECT_EQ(out->GetPosition(), 10);
        out->Close();
        EXPECT_FALSE(out->IsOpen());
        out->Close();
    }
    EXPECT_EQ(ReadBytes(path), (Bytes{2, 1, 'a', 'b', 'c', 0, 'd', 'e', 0, 0}));

    std::unique_ptr<CMyFileStream> in(OpenFileStreamForReading(path.c_str()));
    ASSERT_TRUE(in->IsOpen());
    EXPECT_TRUE(in->IsReadable());
    EXPECT_EQ(in->GetSize(), 10);
    CMyStreamReader r(in.get(), 1);
    int16_t v;
    EXPECT_TRUE(r.ReadInt16(&v));
    // The bytes 02 01 read high byte first give 0x0201, where the writer had stored 0x0102.
    EXPECT_EQ(v, 0x0201);
    char text[8];
    // With padding on, the reader mirrors the writer: "abc" ends at 6 and skips nothing, "de" ends
    // at 9 and skips one byte to 10.
    EXPECT_TRUE(r.ReadString(text, 0, true));
    EXPECT_STREQ(text, "abc");
    EXPECT_TRUE(r.ReadString(text, 0, true));
    EXPECT_STREQ(text, "de");
    EXPECT_EQ(in->GetPosition(), 10);
    EXPECT_FALSE(in->SkipPadByte());
    EXPECT_TRUE(in->IsAtEnd());

    // 5 is odd, so one byte is skipped, whatever it holds, and the next read gets the 'd' at 6.
    in->Seek(kSeekFromStart, 5);
    EXPECT_TRUE(in->SkipPadByte());
    EXPECT_EQ(in->GetPosition(), 6);
    EXPECT_TRUE(r.Read(text, 1));
    EXPECT_EQ(text[0], 'd');
}

TEST_F(StreamFiles, SeekOriginsMoveFileAndPosition)
{
    const std::string path = PathOf("seek.bin");
    // Each byte equals its own offset, so the byte read tells where the file really stands, apart
    // from the position the stream reports.
    WriteBytes(path, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    CMyFileStream in(path.c_str(), kFileModeRead);
    uint8_t b = 0;
    // Each step starts where the one before it ended: 4, then 4 + 2 = 6, then 6 - 5 = 1, then 10 -
    // 3 = 7 from the end.
    struct Step
    {
        int32_t origin, offset, position;
    } steps[] = {{kSeekFromStart, 4, 4}, {kSeekRelative, 2, 6}, {kSeekRelative, -5, 1}, {kSeekFromEnd, -3, 7}};
    for (const auto& s : steps)
    {
        EXPECT_EQ(in.Seek(s.origin, s.offset), 0);
        EXPECT_EQ(in.GetPosition(), s.position);
        ASSERT_EQ(in.Read(&b, 1), 1);
        EXPECT_EQ(b, s.position);
        // The check has read one byte; going back by one restores the position the next relative
        // step counts from.
        in.Seek(kSeekRelative, -1);
    }
    // An unknown origin is refused with a result other than 0 and the position stays.
    EXPECT_NE(in.Seek(7, 1), 0);
    EXPECT_EQ(in.GetPosition(), 7);
    // SetPosition moves the counter only.
    in.SetPosition(0);
    ASSERT_EQ(in.Read(&b, 1), 1);
    // The counter says 0 but the file still stands at 7, so SetPosition is no replacement for Seek
    // on a file.
    EXPECT_EQ(b, 7);
}

TEST_F(StreamFiles, MissingFileGivesAClosedStreamThatReadsNothing)
{
    const std::string path = PathOf("absent.bin");
    std::unique_ptr<CMyFileStream> in(OpenFileStreamForReading(path.c_str()));
    // Opening gives an object even when the file is missing. Testing the pointer is not enough;
    // IsOpen has to be asked.
    ASSERT_TRUE(in);
    EXPECT_FALSE(in->IsOpen());
    EXPECT_EQ(in->GetSize(), 0);
    uint8_t b[4];
    EXPECT_EQ(in->Read(b, 4), 0);
    EXPECT_EQ(in->Write(b, 4), 0);
    // -1 is the failure result of a closed file stream, on which the other calls give 0 or false.
    EXPECT_EQ(in->Seek(kSeekFromStart, 0), -1);
    EXPECT_FALSE(in->SkipPadByte());
    CMyStreamReader r(in.get(), 0);
    int32_t v = 5;
    EXPECT_FALSE(r.ReadInt32(&v));
    EXPECT_EQ(v, 0);

    CMyFileStream badMode(path.c_str(), 9);
    EXPECT_FALSE(badMode.IsOpen());
    CMyFileStream noPath(nullptr, kFileModeRead);
    EXPECT_FALSE(noPath.IsOpen());
}

TEST_F(StreamFiles, TruncatedFileReadsFailAtTheCut)
{
    const std::string path = PathOf("cut.bin");
    {
        CMyFileStream out(path.c_str(), kFileModeWrite);
        CMyStreamWriter w(&out);
        w.WriteInt32(1);
        // 11 letters, the zero and the count byte make 13, so a pad brings the record to 14 bytes.
        w.WritePascalString("hello world");
        w.WriteInt32(2);
    }
    Bytes whole = ReadBytes(path);
    ASSERT_EQ(whole.size(), 4u + 14u + 4u);
    // Cut inside the text and inside the last value.
    for (size_t cut : {size_t(9), size_t(20)})
    {
        WriteBytes(path, Bytes(whole.begin(), whole.begin() + static_cast<long>(cut)));
        CMyFileStream in(path.c_str(), kFileModeRead);
        CMyStreamReader r(&in, 0);
        int32_t a = 0, b = 0;
        char text[64];
        EXPECT_TRUE(r.ReadInt32(&a));
        EXPECT_EQ(a, 1);
        const bool textOk = r.ReadPascalString(text, true);
        const bool tailOk = r.ReadInt32(&b);
        EXPECT_FALSE(textOk && tailOk) << cut;
        EXPECT_EQ(textOk, cut >= 18) << cut;
        // Even with two bytes of the value present, no partial number comes out.
        EXPECT_EQ(b, 0);
        EXPECT_TRUE(in.IsAtEnd());
    }
}

TEST_F(StreamFiles, UpdateModeReadsAndWritesInPlace)
{
    const std::string path = PathOf("update.bin");
    WriteBytes(path, {1, 2, 3, 4});
    CMyFileStream s(path.c_str(), kFileModeUpdate);
    ASSERT_TRUE(s.IsOpen());
    // In update mode both queries say no although Read and Write work, so they tell the mode and
    // not what is possible.
    EXPECT_FALSE(s.IsReadable());
    EXPECT_FALSE(s.IsWritable());
    EXPECT_EQ(s.GetSize(), 4);
    uint8_t b[2];
    EXPECT_EQ(s.Read(b, 2), 2);
    s.Seek(kSeekFromStart, 2);
    const uint8_t patch[] = {9, 9};
    EXPECT_EQ(s.Write(patch, 2), 2);
    s.Close();
    EXPECT_EQ(ReadBytes(path), (Bytes{1, 2, 9, 9}));
}

// ---------------------------------------------------------------- checksum

TEST_F(StreamFiles, ChecksumOfAThirtyByteFileIsOneRotatedWord)
{
    const std::string path = PathOf("thirty.bin");
    // The field lies at 20 to 27, which leaves the two bytes 34 92 as the only data. Padded with
    // zeros they are the word 0x9234; rotated left by 1 it is 0x12468, stored as 68 24 01.
    Bytes bytes(30, 0xEE);
    bytes[28] = 0x34;
    bytes[29] = 0x92;
    WriteBytes(path, bytes);
    CMyFileStream s(path.c_str(), kFileModeUpdate);
    EXPECT_EQ(s.StampChecksum(20), uint64_t(0x9234) << 1);
    // Stamping also closes the stream, so a further read needs a new one.
    EXPECT_FALSE(s.IsOpen());

    Bytes stamped = ReadBytes(path);
    EXPECT_EQ(stamped.size(), 30u);
    EXPECT_EQ(Bytes(stamped.begin() + 20, stamped.begin() + 28), (Bytes{0x68, 0x24, 1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Bytes(stamped.begin(), stamped.begin() + 20), Bytes(20, 0xEE));
    CMyFileStream again(path.c_str(), kFileModeRead);
    EXPECT_EQ(again.ReadChecksum(20), uint64_t(0x9234) << 1);
}

TEST_F(StreamFiles, ChecksumMatchesTheReferenceAcrossBlocks)
{
    // The sizes sit on the edges: 28 ends with the field and has no data, 29 has one byte, 1052
    // has 1024 bytes of data and 1053 one more, and 5000 runs over several such blocks.
    for (size_t length : {size_t(28), size_t(29), size_t(1052), size_t(1053), size_t(5000)})
    {
        const std::string path = PathOf("sum.bin");
        Bytes bytes(length);
        // A fixed start value gives the same bytes on each run, so a failure can be repeated.
        uint32_t x = 12345;
        for (auto& b : bytes)
        {
            x = x * 1664525u + 1013904223u;
            b = static_cast<uint8_t>(x >> 24);
        }
        WriteBytes(path, bytes);
        CMyFileStream s(path.c_str(), kFileModeUpdate);
        const uint64_t sum = s.StampChecksum(20);
        // The reference works on the bytes from before the stamp; that is right because the field
        // itself is left out of the sum.
        EXPECT_EQ(sum, ReferenceChecksum(bytes, 20)) << length;
        EXPECT_EQ(sum >> 63, 0u);
        CMyFileStream check(path.c_str(), kFileModeRead);
        EXPECT_EQ(check.ReadChecksum(20), sum) << length;
        if (length <= 28)
        {
            EXPECT_EQ(sum, 0u);
        }
    }
}

// ---------------------------------------------------------------- archive entry streams

TEST_F(StreamFiles, ArchiveEntryStreamReadsOnlyItsWindow)
{
    const std::string path = PathOf("pack.vlar");
    // The archive object is made before its file exists, as its data start is needed to lay the
    // file out.
    CMyArchive archive(path.c_str(), 0);
    const int32_t dataStart = archive.GetDataStart();
    Bytes file(static_cast<size_t>(dataStart), 0xAB);
    for (uint8_t b : {'o', 'n', 'e', 't', 'w', 'o', '!'})
        file.push_back(b);
    WriteBytes(path, file);

    SArchiveEntry entry{};
    std::strcpy(entry.name, "two.wav");
    entry.size = 3;
    // The offset counts from the start of the data, not of the file: "one" comes first, "two" at
    // 3, and the "!" behind it must stay out of reach.
    entry.dataOffset = 3;
    entry.archive = &archive;
    std::unique_ptr<CMyArchiveFileStream> s(OpenArchiveEntryStream(&entry));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->GetKind(), kStreamKindArchiveEntry);
    EXPECT_EQ(s->GetEntry(), &entry);
    EXPECT_TRUE(s->IsReadable());
    EXPECT_FALSE(s->IsWritable());
    // Readers check that the stream opened before they read an archive member.
    EXPECT_TRUE(s->IsOpen());
    EXPECT_EQ(s->GetSize(), 3);

    char text[8] = {};
    // Eight bytes are asked for and the file has more, yet the entry's size ends the read after
    // three.
    EXPECT_EQ(s->Read(text, 8), 3);
    EXPECT_STREQ(text, "two");
    EXPECT_TRUE(s->IsAtEnd());
    EXPECT_EQ(s->Read(text, 1), 0);
    EXPECT_EQ(s->Write("x", 1), 0);
    EXPECT_FALSE(s->WritePadByte());

    EXPECT_EQ(s->Seek(kSeekFromStart, 1), 0);
    EXPECT_EQ(s->Seek(kSeekFromEnd, 0), 0);  // relative, not to the end
    EXPECT_EQ(s->GetPosition(), 1);
    // Skipping goes from the odd position 1 to 2, counted within the entry, so the next byte is
    // the last letter of "two".
    EXPECT_TRUE(s->SkipPadByte());
    EXPECT_EQ(s->Read(text, 1), 1);
    EXPECT_EQ(text[0], 'o');
    // From 3 back by 3 is the start of the entry, whose first letter follows.
    EXPECT_EQ(s->Seek(kSeekRelative, -3), 0);
    EXPECT_EQ(s->Read(text, 1), 1);
    EXPECT_EQ(text[0], 't');
    s->Close();
    s->Close();
    EXPECT_FALSE(s->IsOpen());
    EXPECT_EQ(s->Read(text, 1), 0);

    CMyArchive missing(PathOf("none.vlar").c_str(), 0);
    // The same entry in an archive whose file is missing gives a closed stream, and so does a null
    // entry; reads then return 0.
    entry.archive = &missing;
    CMyArchiveFileStream none(&entry);
    EXPECT_FALSE(none.IsOpen());
    EXPECT_EQ(none.Read(text, 1), 0);
    CMyArchiveFileStream noEntry(nullptr);
    EXPECT_FALSE(noEntry.IsOpen());
    EXPECT_EQ(noEntry.Read(text, 1), 0);
    EXPECT_EQ(noEntry.GetSize(), 0);
}
