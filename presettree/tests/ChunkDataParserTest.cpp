/*
 * Pins the byte layout, the lookup rules and the error codes of the chunk parser. Most cases fill
 * a parser, encode it in memory or save it to a file, then decode the bytes with a second parser
 * and compare; others build header and body by hand to reach input the writer would not produce.
 * The layout they rely on is a 56-byte header, a marker of four 1 bytes, then entries whose name
 * field and value are each padded to four bytes. The file cases share one folder and keep apart by
 * using different file names.
 */
#include "presettree/QVChunkDataParser.h"

#include "testsupport/ChildProcess.h"
#include "testsupport/TestFolders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

// Encodes the parser the way a caller must: product code first, then the size, then a header in
// the buffer, then the entries. The total size is left unset in the header here; Serialize fills
// it in, which the size checks on byte 0 depend on.
std::vector<uint8_t> Encode(QVChunkDataParser& p, uint32_t product = kProductCodeVL3)
{
    p.SetProductCode(product);  // blob lengths depend on it
    const int size = p.GetChunkSize();
    // The 0xEE fill makes a byte that Serialize fails to write stand out, padding included, where
    // a zeroed buffer would hide it. The 64 spare bytes are cut off again below.
    std::vector<uint8_t> out(size_t(size) + 64, 0xEE);
    SChunkFileHeader h;
    h.productCode = product;
    h.typeCode = kTypeCodeVL3;
    h.WriteTo(out.data());
    EXPECT_EQ(0, p.Serialize(out.data(), true));
    out.resize(size_t(size));
    return out;
}

fs::path TempDir()
{
    fs::path dir = testsupport::TestRoot() / "chunkparser";
    fs::create_directories(dir);
    return dir;
}

void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// One entry of each kind the parser stores. The int64 needs more than 32 bits, so a shortened
// value would show, and the 10-byte blob isn't a multiple of four, so its padding takes part.
void FillAllKinds(QVChunkDataParser& p)
{
    p.SetFloat("flt", 1.5f);
    p.SetInt("int", -123456);
    p.SetDouble("dbl", -2.25);
    p.SetShort("sht", -7);
    p.SetInt64("i64", -(int64_t(1) << 40));
    p.SetString("txt", "hello");
    const uint8_t blob[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    p.SetBlob("blb", blob, 10);
}

}  // namespace

TEST(ChunkDataParser, EmptyContainerIs60Bytes)
{
    QVChunkDataParser p;
    // With no entries the body is just the 4-byte marker, and 56 header bytes + 4 = 60.
    EXPECT_EQ(4, p.GetBodySize());
    EXPECT_EQ(60, p.GetChunkSize());
    auto bytes = Encode(p);
    ASSERT_EQ(60u, bytes.size());
    // The total size is stored low byte first, so 60 sits in byte 0 and byte 1 stays zero.
    EXPECT_EQ(60u, bytes[0]);
    EXPECT_EQ(0u, bytes[1]);
    for (int i = 56; i < 60; ++i)
        EXPECT_EQ(1u, bytes[size_t(i)]);
}

TEST(ChunkDataParser, SetShortByteExact)
{
    QVChunkDataParser p;
    p.SetShort("a", 5);
    // The name field "s_a" with its terminator takes 4 bytes and the 2-byte value is padded to 4,
    // so the body is 4 + 4 + 4 = 12 and the chunk 56 + 12 = 68.
    EXPECT_EQ(12, p.GetBodySize());
    auto bytes = Encode(p);
    ASSERT_EQ(68u, bytes.size());
    EXPECT_EQ(68u, bytes[0]);
    const uint8_t entry[8] = {'s', '_', 'a', 0, 5, 0, 0, 0};
    // The first entry starts at 60, right after header and marker. The last two zeros are value
    // padding.
    EXPECT_EQ(0, std::memcmp(bytes.data() + 60, entry, 8));
}

TEST(ChunkDataParser, EntrySizes)
{
    struct Case { const char* what; int kind; const char* name; int expectBody; };
    // marker 4 + name field + value
    {
        QVChunkDataParser p;
        p.SetString("a", "");
        // An empty text still costs 4 bytes, because its 16-bit length is stored and padded.
        EXPECT_EQ(4 + 4 + 4, p.GetBodySize());
    }
    {
        QVChunkDataParser p;
        p.SetShort("ab", 1);
        // Kind letter, underscore, "ab" and the terminator make 5 bytes, padded to 8.
        EXPECT_EQ(4 + 8 + 4, p.GetBodySize());
    }
    {
        QVChunkDataParser p;
        const uint8_t b[10] = {};
        p.SetBlob("a", b, 10);
        // The product code sets the width of a blob's length: 4 + 10 = 14 bytes pad to 16 here,
        // while the 2-byte length used for "vlst" gives 2 + 10 = 12 with no padding. The same
        // entry therefore changes size when only the code changes.
        p.SetProductCode(kProductCodeVL3);
        EXPECT_EQ(4 + 4 + 16, p.GetBodySize());
        p.SetProductCode(MakeFourCC("vlst"));
        EXPECT_EQ(4 + 4 + 12, p.GetBodySize());
    }
    {
        QVChunkDataParser p;
        p.SetDouble("abcde", 1.0);
        // The name field is 2 + 5 + 1 = 8 bytes, already a multiple of four, so nothing is added
        // before the 8-byte double.
        EXPECT_EQ(4 + 8 + 8, p.GetBodySize());
    }
}

TEST(ChunkDataParser, SetKeepsPlaceAndKind)
{
    QVChunkDataParser p;
    p.SetInt("x", 1);
    p.SetInt("y", 2);
    // Setting a known name overwrites its entry in place, so "x" keeps index 0 and doesn't move
    // behind "y".
    p.SetInt("x", 3);
    EXPECT_EQ(0, p.FindIndex("x"));
    int32_t v = 0;
    EXPECT_TRUE(p.GetInt("x", &v));
    EXPECT_EQ(3, v);
    p.SetFloat("x", 2.0f);  // kind stays int32
    int16_t s = 99;
    // A read as another kind fails and leaves the number untouched, unlike the text and blob
    // getters, which clear their outputs.
    EXPECT_FALSE(p.GetShort("x", &s));
    EXPECT_EQ(99, s);
    EXPECT_TRUE(p.Remove("x"));
    EXPECT_FALSE(p.Remove("x"));
    EXPECT_FALSE(p.GetInt("x", &v));
    EXPECT_EQ(-1, p.FindIndex("x"));
    // Only the marker and "y" count now: 4 + 4 + 4 = 12.
    EXPECT_EQ(4 + 4 + 4, p.GetBodySize());  // removed entry not counted
    p.SetInt("x", 7);
    // The removed entry still holds slot 0 and "y" slot 1, so setting "x" again appends at 2. An
    // index is thus not a count of live entries.
    EXPECT_EQ(2, p.FindIndex("x"));
    EXPECT_FALSE(p.IsEmpty());
}

TEST(ChunkDataParser, GettersEmptyOutputs)
{
    QVChunkDataParser p;
    // The outputs start out filled so the checks can tell a cleared output from one that was never
    // written.
    char buf[8] = "zzz";
    EXPECT_FALSE(p.GetString("none", buf, 8));
    EXPECT_STREQ("", buf);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(buf);
    int len = 5;
    EXPECT_FALSE(p.GetBlob("none", &bytes, &len));
    EXPECT_EQ(nullptr, bytes);
    EXPECT_EQ(0, len);
    p.SetString("t", "abcdefghij");
    // A text too long for the buffer still counts as found: 8 bytes hold seven characters and the
    // terminator.
    EXPECT_TRUE(p.GetString("t", buf, 8));
    EXPECT_STREQ("abcdefg", buf);
}

TEST(ChunkDataParser, WriteReadWriteIdentical)
{
    // Both widths of the blob length are covered, since the reader has to take the width from the
    // product code in the header.
    for (uint32_t product : {kProductCodeVL3, MakeFourCC("vlst")})
    {
        QVChunkDataParser a;
        FillAllKinds(a);
        auto first = Encode(a, product);
        QVChunkDataParser b;
        ASSERT_EQ(0, b.Parse(first.data(), first.size(), false, true));
        EXPECT_EQ(product, b.GetProductCode());
        // Equal bytes prove that order, kinds, padding and header survive a round trip; the typed
        // reads below then rule out an error that writer and reader share.
        auto second = Encode(b, product);
        EXPECT_EQ(first, second);

        float f = 0;
        int32_t i = 0;
        double d = 0;
        int16_t s = 0;
        int64_t l = 0;
        char t[16];
        const uint8_t* blob = nullptr;
        int blen = 0;
        EXPECT_TRUE(b.GetFloat("flt", &f));
        EXPECT_EQ(1.5f, f);
        EXPECT_TRUE(b.GetInt("int", &i));
        EXPECT_EQ(-123456, i);
        EXPECT_TRUE(b.GetDouble("dbl", &d));
        EXPECT_EQ(-2.25, d);
        EXPECT_TRUE(b.GetShort("sht", &s));
        EXPECT_EQ(-7, s);
        EXPECT_TRUE(b.GetInt64("i64", &l));
        EXPECT_EQ(-(int64_t(1) << 40), l);
        EXPECT_TRUE(b.GetString("txt", t, 16));
        EXPECT_STREQ("hello", t);
        ASSERT_TRUE(b.GetBlob("blb", &blob, &blen));
        ASSERT_EQ(10, blen);
        EXPECT_EQ(10, blob[9]);
    }
}

TEST(ChunkDataParser, FloatBitPatternSurvivesFile)
{
    QVChunkDataParser a(kVelmoraProductCodes, kVelmoraTypeCodes, false);
    // A NaN with extra payload bits: any conversion on the way to the file and back could change
    // them while the value remained a NaN.
    const float nanValue = std::nanf("0x123");
    a.SetFloat("n", nanValue);
    a.SetFloat("m", -0.0f);
    auto path = TempDir() / "float.vlpr";
    ASSERT_EQ(0, a.SaveFile(path.c_str(), 0, 0));
    QVChunkDataParser b(kVelmoraProductCodes, kVelmoraTypeCodes, false);
    ASSERT_EQ(0, b.LoadFile(path.c_str(), true, false));
    float n = 0, m = 1;
    ASSERT_TRUE(b.GetFloat("n", &n));
    ASSERT_TRUE(b.GetFloat("m", &m));
    // A NaN is unequal even to itself and -0.0 equals 0.0, so bits and sign are compared instead
    // of values. That is also why m starts as a positive 1.
    EXPECT_EQ(0, std::memcmp(&n, &nanValue, 4));
    EXPECT_TRUE(std::signbit(m));
}

TEST(ChunkDataParser, FileHeaderAndCodes)
{
    QVChunkDataParser a(kVelmoraProductCodes, kVelmoraTypeCodes, false);
    a.SetShort("VERS", 71);
    auto path = TempDir() / "codes.vlpr";
    ASSERT_EQ(0, a.SaveFile(path.c_str(), 0, 0));
    uint32_t maker, product, type, fileType;
    ASSERT_EQ(0, PeekChunkFileCodes(path.c_str(), &maker, &product, &type, &fileType));
    EXPECT_EQ(kChunkMakerCode, maker);
    EXPECT_EQ(MakeFourCC("vl3t"), product);
    EXPECT_EQ(MakeFourCC("vl3r"), type);
    EXPECT_EQ(kChunkFileTypePreset, fileType);
    // Codes appear in reverse order on disk.
    std::ifstream f(path, std::ios::binary);
    char raw[24];
    f.read(raw, 24);
    // The product code lies at offset 12 and the file type at 20. Each is a 32-bit number written
    // low byte first, so "vl3t" reads "t3lv" in the file.
    EXPECT_EQ(0, std::memcmp(raw + 12, "t3lv", 4));
    EXPECT_EQ(0, std::memcmp(raw + 20, "kcle", 4));
    // A file that can't be opened gives -5, and the maker left over from the call above must be
    // cleared to 0.
    EXPECT_EQ(-5, PeekChunkFileCodes((TempDir() / "missing").c_str(), &maker, &product, &type, &fileType));
    EXPECT_EQ(0u, maker);
}

TEST(ChunkDataParser, LoadFileRefusals)
{
    auto dir = TempDir();
    // The last constructor argument marks a partial preset. The codes match those of the full
    // parser below, yet that one must refuse the file with -2.
    QVChunkDataParser partial(kVelmoraProductCodes, kVelmoraTypeCodes, true);
    partial.SetShort("a", 1);
    ASSERT_EQ(0, partial.SaveFile((dir / "p.vlpp").c_str(), 0, 0));
    QVChunkDataParser full(kVelmoraProductCodes, kVelmoraTypeCodes, false);
    EXPECT_EQ(-2, full.LoadFile((dir / "p.vlpp").c_str(), true, false));

    QVChunkDataParser other;
    // The lists are passed without a length, so the 0 ends them.
    const uint32_t foreign[] = {MakeFourCC("xxxx"), 0};
    other.SetCodeLists(foreign, foreign, false);
    other.SetShort("a", 1);
    ASSERT_EQ(0, other.SaveFile((dir / "foreign.vlpr").c_str(), 0, 0));
    EXPECT_EQ(-2, full.LoadFile((dir / "foreign.vlpr").c_str(), true, false));

    // Another maker: -1 whatever the rest says.
    std::vector<uint8_t> bytes(60, 0);
    SChunkFileHeader h;
    h.totalSize = 60;
    // Only the maker is foreign; size, product code and marker are all in order, so -1 can't come
    // from one of those.
    h.makerCode = 0x12345678;
    h.productCode = kProductCodeVL3;
    h.WriteTo(bytes.data());
    bytes[56] = bytes[57] = bytes[58] = bytes[59] = 1;
    WriteBytes(dir / "maker.vlpr", bytes);
    EXPECT_EQ(-1, full.LoadFile((dir / "maker.vlpr").c_str(), true, false));

    // A parser without code lists accepts no file at all, not even one that is otherwise well
    // formed.
    QVChunkDataParser noCodes;
    EXPECT_EQ(-2, noCodes.LoadFile((dir / "foreign.vlpr").c_str(), true, false));
    EXPECT_EQ(-5, full.LoadFile((dir / "nothing-here.vlpr").c_str(), true, false));

    // Twenty bytes can't hold the 56-byte header. That is -2, as for wrong codes, while -5 stands
    // for a file that isn't there.
    WriteBytes(dir / "short.vlpr", std::vector<uint8_t>(20, 0));
    EXPECT_EQ(-2, full.LoadFile((dir / "short.vlpr").c_str(), true, false));
}

TEST(ChunkDataParser, LoadFileLengthRules)
{
    auto dir = TempDir();
    QVChunkDataParser a(kVelmoraProductCodes, kVelmoraTypeCodes, false);
    a.SetShort("a", 1);
    a.SetShort("b", 2);
    ASSERT_EQ(0, a.SaveFile((dir / "len.vlpr").c_str(), 0, 0));
    std::ifstream in(dir / "len.vlpr", std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Header 56, marker 4 and two short entries of 8 bytes each.
    ASSERT_EQ(76u, bytes.size());

    // Longer file: only the header's total size is decoded.
    auto longer = bytes;
    // The added entry is well formed but lies beyond the 76 bytes the header states, so "z" must
    // not turn up.
    longer.insert(longer.end(), {'s', '_', 'z', 0, 9, 0, 0, 0});
    WriteBytes(dir / "longer.vlpr", longer);
    QVChunkDataParser b(kVelmoraProductCodes, kVelmoraTypeCodes, false);
    EXPECT_EQ(0, b.LoadFile((dir / "longer.vlpr").c_str(), true, false));
    int16_t v = 0;
    EXPECT_TRUE(b.GetShort("b", &v));
    EXPECT_FALSE(b.GetShort("z", &v));

    // Shorter file: only the bytes present are decoded.
    auto shorter = bytes;
    // 68 bytes end exactly after "a", while the header still says 76.
    shorter.resize(68);
    WriteBytes(dir / "shorter.vlpr", shorter);
    EXPECT_EQ(0, b.LoadFile((dir / "shorter.vlpr").c_str(), true, false));
    EXPECT_TRUE(b.GetShort("a", &v));
    // The load before this one had found "b" in the same parser, so this also shows that a load
    // replaces the earlier entries.
    EXPECT_FALSE(b.GetShort("b", &v));

    // A file cut inside an entry is refused, and LoadFile reports it.
    shorter.resize(65);
    WriteBytes(dir / "cut.vlpr", shorter);
    EXPECT_EQ(-2, b.LoadFile((dir / "cut.vlpr").c_str(), true, false));
    // The parser held "a" from the load before; a refused load leaves nothing of it behind.
    EXPECT_TRUE(b.IsEmpty());
}

TEST(ChunkDataParser, MetadataOnlyKeepsTextsAndVersions)
{
    QVChunkDataParser a(kVelmoraProductCodes, kVelmoraTypeCodes, false);
    // Two version shorts and the texts are what a metadata load keeps. The short OTHR, the int64
    // and the int are there to be dropped.
    a.SetShort("VERS", 70);
    a.SetShort("NKSV", 15);
    a.SetShort("OTHR", 1);
    a.SetInt64("HASH", 1234);
    a.SetString("PRID", "abc");
    a.SetString("PAUT", "Someone");
    a.SetInt("LVAL", 5);
    auto path = TempDir() / "meta.vlpr";
    ASSERT_EQ(0, a.SaveFile(path.c_str(), 0, 0));

    QVChunkDataParser b(kVelmoraProductCodes, kVelmoraTypeCodes, false);
    // The last argument asks for metadata only.
    ASSERT_EQ(0, b.LoadFile(path.c_str(), true, true));
    int16_t s;
    int64_t h;
    int32_t l;
    EXPECT_TRUE(b.GetShort("VERS", &s));
    EXPECT_TRUE(b.GetShort("NKSV", &s));
    EXPECT_FALSE(b.GetShort("OTHR", &s));
    EXPECT_FALSE(b.GetInt64("HASH", &h));
    EXPECT_FALSE(b.GetInt("LVAL", &l));

    int16_t version = 0, nks = 0;
    char id[32], author[64], pdes[4096];
    // Starts at 5 so that the 0 expected below has to be written by the call.
    int64_t hash = 5;
    uint32_t product = 0;
    // Outputs passed as null are skipped. PDES isn't in the file, so its text comes back empty.
    ASSERT_EQ(0, b.PeekFileHeader(path.c_str(), &version, id, &hash, &nks, author, nullptr, nullptr, pdes,
                                  nullptr, nullptr, nullptr, &product));
    EXPECT_EQ(70, version);
    EXPECT_EQ(15, nks);
    EXPECT_STREQ("abc", id);
    EXPECT_STREQ("Someone", author);
    EXPECT_STREQ("", pdes);
    // The file does hold 1234 under HASH, but this call answers 0, just as the metadata load above
    // doesn't find it.
    EXPECT_EQ(0, hash);
    EXPECT_EQ(kProductCodeVL3, product);
}

TEST(ChunkDataParser, NameWithBlankAndDuplicates)
{
    // Hand-made body: "s_ab cd" = 3 and then "s_ab" = 4 again (a duplicate).
    std::vector<uint8_t> bytes(56, 0);
    // The name is cut at the blank, so "ab cd" is stored as "ab", but the field still runs to its
    // terminator: 8 bytes, then the value. Stepping on by the cut name would lose the place of the
    // next entry.
    const uint8_t body[] = {1, 1, 1, 1,
                            's', '_', 'a', 'b', ' ', 'c', 'd', 0, 3, 0, 0, 0,
                            's', '_', 'a', 'b', 0, 0, 0, 0, 4, 0, 0, 0,
                            'x', '_', 'q', 0, 'c', '_', 'z', 0, 1, 0, 'k', 0};
    bytes.insert(bytes.end(), body, body + sizeof(body));
    SChunkFileHeader h;
    h.totalSize = uint32_t(bytes.size());
    h.productCode = kProductCodeVL3;
    h.WriteTo(bytes.data());
    QVChunkDataParser p;
    ASSERT_EQ(0, p.Parse(bytes.data(), bytes.size(), false, true));
    int16_t v = 0;
    EXPECT_TRUE(p.GetShort("ab", &v));
    // Both entries are the same kind under the same name, so the later value, 4, replaces the 3.
    EXPECT_EQ(4, v);
    char t[4];
    // For the unknown kind only the 4-byte name field "x_q" is passed over, with no value, since
    // its length can't be known.
    EXPECT_TRUE(p.GetString("z", t, 4));  // read on after the unknown kind 'x'
    EXPECT_STREQ("k", t);
}

TEST(ChunkDataParser, NameTwiceWithAnotherKindKeepsEachValuesLength)
{
    // Hand-made bodies holding one name twice: a text and then a blob of another length, and
    // the other way round. The first entry keeps its kind and its own value and length.
    auto entry = [](std::vector<uint8_t>& body, const char* field, std::vector<uint8_t> value) {
        body.insert(body.end(), field, field + std::strlen(field) + 1);
        while (body.size() % 4)
            body.push_back(0);
        body.insert(body.end(), value.begin(), value.end());
        while (body.size() % 4)
            body.push_back(0);
    };
    struct SCase
    {
        bool textFirst;
    };
    for (const SCase& c : {SCase{true}, SCase{false}})
    {
        std::vector<uint8_t> body = {1, 1, 1, 1};
        const std::vector<uint8_t> text = {3, 0, 'a', 'b', 'c'};                 // 16-bit length
        const std::vector<uint8_t> blob = {6, 0, 0, 0, 9, 8, 7, 6, 5, 4};       // 32-bit length (vl3t)
        entry(body, c.textFirst ? "c_nm" : "b_nm", c.textFirst ? text : blob);
        entry(body, c.textFirst ? "b_nm" : "c_nm", c.textFirst ? blob : text);
        // A known entry behind the pair: it can only be found if the parser stepped over the
        // second "nm" by that value's own length, 8 bytes for the text or 12 for the blob.
        entry(body, "s_v", {5, 0});
        std::vector<uint8_t> bytes(56, 0);
        bytes.insert(bytes.end(), body.begin(), body.end());
        SChunkFileHeader h;
        h.totalSize = uint32_t(bytes.size());
        h.productCode = kProductCodeVL3;
        h.WriteTo(bytes.data());
        QVChunkDataParser p;
        ASSERT_EQ(0, p.Parse(bytes.data(), bytes.size(), false, true)) << c.textFirst;
        // "nm" once and "v"; the second "nm" adds no entry.
        EXPECT_EQ(p.GetEntryCount(), 2);
        char t[16] = {};
        const uint8_t* b = nullptr;
        int length = 0;
        if (c.textFirst)
        {
            EXPECT_TRUE(p.GetString("nm", t, sizeof(t)));
            EXPECT_STREQ(t, "abc");
            // The later value is dropped, not converted, so asking for its kind fails.
            EXPECT_FALSE(p.GetBlob("nm", &b, &length));
        }
        else
        {
            ASSERT_TRUE(p.GetBlob("nm", &b, &length));
            ASSERT_EQ(length, 6);
            EXPECT_EQ(b[0], 9);
            EXPECT_EQ(b[5], 4);
            EXPECT_FALSE(p.GetString("nm", t, sizeof(t)));
        }
        // Written and read back, the entry keeps that length: the sizes add up.
        const std::vector<uint8_t> written = Encode(p);
        QVChunkDataParser again;
        ASSERT_EQ(0, again.Parse(written.data(), written.size(), false, true)) << c.textFirst;
        EXPECT_EQ(Encode(again), written);
        int16_t v = 0;
        EXPECT_TRUE(again.GetShort("v", &v));
        EXPECT_EQ(v, 5);
    }
}

TEST(ChunkDataParser, BadMarker)
{
    QVChunkDataParser a;
    a.SetShort("a", 1);
    auto bytes = Encode(a);
    // Offset 56 is the first marker byte, which must be 1.
    bytes[56] = 2;
    QVChunkDataParser b;
    EXPECT_EQ(-2, b.Parse(bytes.data(), bytes.size(), false, true));
    EXPECT_TRUE(b.IsEmpty());
}

TEST(ChunkDataParser, LengthsBeyondBodyRefused)
{
    struct Case { const char* what; std::vector<uint8_t> body; };
    // Each body breaks one bound. 0x7FFF asks for 32767 text bytes; 0xFFFF must count as 65535, as
    // a signed -1 could slip under a plain upper limit, and the 32-bit blob length tests the same.
    // The last name takes 7 bytes, so its value would start at 8, one past the end.
    const std::vector<Case> cases = {
        {"text length past end", {1, 1, 1, 1, 'c', '_', 'a', 0, 0xFF, 0x7F, 'x', 0}},
        {"16-bit length is unsigned", {1, 1, 1, 1, 'c', '_', 'a', 0, 0xFF, 0xFF, 'x', 0}},
        {"blob32 length past end", {1, 1, 1, 1, 'b', '_', 'a', 0, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"name without terminator", {1, 1, 1, 1, 's', '_', 'a', 'b'}},
        {"int64 cut", {1, 1, 1, 1, 'i', '_', 'a', 0, 1, 2, 3, 4}},
        {"value position past end", {1, 1, 1, 1, 's', '_', 'a', 'b', 'c', 'd', 0}},
    };
    for (const Case& c : cases)
    {
        std::vector<uint8_t> bytes(56, 0);
        bytes.insert(bytes.end(), c.body.begin(), c.body.end());
        SChunkFileHeader h;
        h.totalSize = uint32_t(bytes.size());
        h.productCode = kProductCodeVL3;
        h.WriteTo(bytes.data());
        QVChunkDataParser p;
        EXPECT_EQ(-2, p.Parse(bytes.data(), bytes.size(), false, true)) << c.what;
        EXPECT_TRUE(p.IsEmpty()) << c.what;
    }
    // A total size above the bytes given is refused, not read.
    QVChunkDataParser a;
    a.SetShort("a", 1);
    auto bytes = Encode(a);
    QVChunkDataParser b;
    // The header says 68 and 67 bytes are given. Parse refuses that, whereas LoadFile decodes what
    // a short file holds. The next call gives fewer bytes than the header itself needs.
    EXPECT_EQ(-2, b.Parse(bytes.data(), bytes.size() - 1, false, true));
    EXPECT_EQ(-2, b.Parse(bytes.data(), 40, false, true));
}

TEST(ChunkDataParser, LongTextsUseUnsignedLengths)
{
    QVChunkDataParser a;
    // 40000 lies between 32767 and 65535, so it survives only if writer and reader both treat the
    // 16-bit length as unsigned.
    std::string text(40000, 'q');
    a.SetString("t", text.c_str());
    auto bytes = Encode(a, MakeFourCC("vlst"));
    QVChunkDataParser b;
    ASSERT_EQ(0, b.Parse(bytes.data(), bytes.size(), false, true));
    std::vector<char> out(50000);
    ASSERT_TRUE(b.GetString("t", out.data(), int(out.size())));
    EXPECT_EQ(text, std::string(out.data()));

    QVChunkDataParser c;
    std::string tooLong(70000, 'q');
    c.SetString("t", tooLong.c_str());
    std::vector<uint8_t> buf(size_t(c.GetChunkSize()), 0);
    SChunkFileHeader h;
    h.productCode = kProductCodeVL3;
    h.WriteTo(buf.data());
    // 70000 doesn't fit in 16 bits. Serialize must report that with -333 instead of writing a
    // wrapped length, 70000 - 65536 = 4464.
    EXPECT_EQ(-333, c.Serialize(buf.data(), true));
}

TEST(ChunkDataParser, MutatedChunksNeverCrash)
{
    QVChunkDataParser a;
    FillAllKinds(a);
    a.SetString("long name with blanks", "x");
    a.SetShort("VERS", 71);
    for (uint32_t product : {kProductCodeVL3, MakeFourCC("vlst")})
    {
        const auto good = Encode(a, product);
        // The fixed seed repeats the same damage on each run, so a failing round can be reached
        // again.
        std::mt19937 rng(1234);
        for (int round = 0; round < 3000; ++round)
        {
            auto bytes = good;
            // The rounds take turns: 0 cuts the chunk at a random place, possibly to nothing, 1
            // flips single bits, and 2 overwrites whole bytes.
            const int mode = round % 3;
            if (mode == 0)
            {
                bytes.resize(size_t(rng() % bytes.size()));
            }
            else
            {
                const int flips = 1 + int(rng() % 4);
                for (int i = 0; i < flips; ++i)
                {
                    const size_t at = size_t(rng() % bytes.size());
                    if (mode == 1)
                        bytes[at] ^= uint8_t(1u << (rng() % 8));
                    else
                        bytes[at] = uint8_t(rng());
                }
            }
            // Exact-size copy so the sanitizer sees any read past the end.
            std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() + 1]);
            std::memcpy(exact.get(), bytes.data(), bytes.size());
            QVChunkDataParser b;
            // As 3 and 5 share no factor, each kind of damage meets both values of the third
            // argument.
            const int r = b.Parse(exact.get(), bytes.size(), round % 5 == 0, true);
            // Damage has one answer, -2, wherever it falls, including in the header.
            EXPECT_TRUE(r == 0 || r == -2);
            if (r == 0)
            {
                // Whatever was accepted encodes again.
                auto again = Encode(b, product);
                EXPECT_GE(again.size(), 60u);
            }
        }
    }
}

// A save over an existing partial preset on a disk that fills: the save fails and the old file
// stays byte for byte (earlier it was cut before the new bytes existed).
TEST(ChunkDataParser, FailedSaveLeavesTheOldFileWhole)
{
    const fs::path disk = TempDir() / "small";
    // The checks run inside the callback, and only its number comes back: 0 for success, 1 to 3
    // for the step that failed, so a failure names itself.
    const int code = testsupport::RunOnSmallDisk(disk, 32 * 1024, [&](bool) {
        const fs::path path = disk / "partial.vlpp";
        QVChunkDataParser old(kVelmoraProductCodes, kVelmoraTypeCodes, false);
        old.SetString("PNAM", "Old");
        if (old.SaveFile(path.c_str(), 0, 0) != 0)
            return testsupport::kChildSetupFailed;
        std::ifstream in(path, std::ios::binary);
        const std::string before((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        QVChunkDataParser large(kVelmoraProductCodes, kVelmoraTypeCodes, false);
        // 100000 bytes can't fit on a disk of 32768, so this save has to run out of space.
        const std::vector<uint8_t> blob(100000, 7);
        large.SetBlob("BLOB", blob.data(), int(blob.size()));
        if (large.SaveFile(path.c_str(), 0, 0) == 0)
            return 1;
        std::ifstream again(path, std::ios::binary);
        const std::string after((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
        if (after != before)
            return 2;
        // The small disk must hold the old file and nothing else: a partly written helper file
        // left behind would keep using up the little space there is.
        for (const auto& entry : fs::directory_iterator(disk))
            if (entry.path() != path)
                return 3;
        return 0;
    });
    EXPECT_EQ(0, code);
}
