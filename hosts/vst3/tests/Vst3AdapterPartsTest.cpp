// The adapter's parts that need no engine: the class identifier, the value conversions and the
// host-state reader, also over streams that deliver a few bytes per call and over mutated ones.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "hosts/vst3/Vst3Conversions.h"
#include "hosts/vst3/Vst3Identity.h"
#include "hosts/vst3/Vst3StateReader.h"
#include "platform/vst3/MemoryStream.h"

using namespace Steinberg;
using Bytes = std::vector<uint8_t>;

namespace
{
// A stream that hands out at most `piece` bytes per read, as some hosts' file streams do.
class CPieceStream : public MemoryStream
{
public:
    CPieceStream(const Bytes& bytes, int32 piece) : MemoryStream(bytes.data(), int64(bytes.size())), m_piece(piece) {}
    // Only the request is cut; position and end of stream stay with the base class.
    // ReadStreamFully therefore has to loop to collect a full count.
    tresult read(void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        return MemoryStream::read(buffer, std::min(numBytes, m_piece), numBytesRead);
    }

private:
    int32 m_piece;
};

// Appends the highest byte first, the order ReadWord expects: 0x01020304 goes out as 01 02 03 04.
void Word(Bytes& out, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(uint8_t(v >> s));
}

void Tag(Bytes& out, const char* tag)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(tag[i]));
}

// A chunk of `size` bytes whose header holds its size (little-endian) and whose body counts up.
Bytes Chunk(uint32_t size)
{
    Bytes c(size);
    for (uint32_t i = 0; i < size; ++i)
        c[i] = uint8_t(i * 7 + 3);
    // Overwrites the first four body bytes in the machine's own order, which matches the reader on
    // a little-endian machine. The size must be at least 4.
    std::memcpy(c.data(), &size, 4);
    return c;
}

// Follows the field order ReadVst3StateChunk expects. The version occupies bytes 12 to 15; the
// chunk starts at byte 160 for version 1 and at byte 32 for version 0.
Bytes Bank(const Bytes& chunk, uint32_t version, const char* magic = "FBCh", uint32_t plugin = kVst2UniqueIdFull)
{
    Bytes b;
    Tag(b, "CcnK");
    Word(b, uint32_t(chunk.size() + 160));
    Tag(b, magic);
    Word(b, version);
    Word(b, plugin);
    Word(b, 1);
    Word(b, 128);
    if (version >= 1)
    {
        Word(b, 5);
        // Together with the program word before it this makes the 128 bytes the reader skips from
        // version 1 on.
        b.insert(b.end(), 124, 0xEE);
    }
    Word(b, uint32_t(chunk.size()));
    b.insert(b.end(), chunk.begin(), chunk.end());
    return b;
}

// Puts 16 bytes in front; the reader consumes the three words without checking their values.
Bytes Wrapped(const Bytes& inner)
{
    Bytes b;
    Tag(b, "VstW");
    Word(b, 8);
    Word(b, 1);
    Word(b, 0);
    b.insert(b.end(), inner.begin(), inner.end());
    return b;
}

// Cuts the padded buffer back to the reported size so that callers can compare it with the
// original chunk. On failure the caller's chunk is left untouched.
int Read(const Bytes& stream, Bytes* chunk, int32 piece = 1 << 20)
{
    CPieceStream s(stream, piece);
    std::vector<uint8_t> buffer;
    int size = 0;
    const int result = ReadVst3StateChunk(&s, kVst2UniqueIdFull, buffer, &size);
    if (result == kVst3StateOk)
    {
        EXPECT_EQ(buffer.size() % 16, 0u);
        EXPECT_GE(buffer.size(), size_t(size));
        chunk->assign(buffer.begin(), buffer.begin() + size);
    }
    return result;
}
}  // namespace

TEST(Vst3Identity, ClassIdentifierOfBothEditions)
{
    char text[33];
    MakeVst3ClassIdText(kVst2UniqueIdFull, "Velmora 3", text);
    EXPECT_STREQ(text, "565354566C336976656C6D6F72612033");
    MakeVst3ClassIdText(kVst2UniqueIdFree, "Velmora 3 Free", text);
    // The longer name is cut after nine bytes, so both editions share the name part and differ
    // only in 69 against 66.
    EXPECT_STREQ(text, "565354566C336676656C6D6F72612033");
    MakeVst3ClassIdText(kVst2UniqueIdFull, "Vel", text);
    EXPECT_STREQ(text, "565354566C336976656C000000000000");
    char bytes[16];
    MakeVst3ClassId(kVst2UniqueIdFull, "Velmora 3", bytes);
    const unsigned char expected[16] = {0x56, 0x53, 0x54, 0x56, 0x6C, 0x33, 0x69, 0x76,
                                        0x65, 0x6C, 0x6D, 0x6F, 0x72, 0x61, 0x20, 0x33};
    EXPECT_EQ(std::memcmp(bytes, expected, 16), 0);
}

TEST(Vst3Conversions, ParametersAndNotesBecomeMidiBytes)
{
    struct SCase
    {
        const char* what;
        SMidiEvent event;
        uint8_t status, data1, data2, data3;
    };
    // The indices fit 65 + channel * 130 + controller, with 128 for aftertouch and 129 for pitch
    // bend: 202 is 65 + 130 + 7, and 2144 is 65 + 15 * 130 + 129. Half of 127 is 63.5, seen as 63
    // with 64/128 in the third data byte. Half of the 14-bit bend range is 8191, sent as 127 and
    // then 63.
    const SCase cases[] = {
        {"program 0.5", vst3conv::ProgramChange(0.5), 0xC0, 63, 0, 0},
        {"program 1", vst3conv::ProgramChange(1.0), 0xC0, 127, 0, 0},
        {"program NaN", vst3conv::ProgramChange(std::nan("")), 0xC0, 0, 0, 0},
        {"cc7 ch0 at 1", vst3conv::ControllerParameter(65 + 7, 1.0), 0xB0, 7, 127, 0},
        {"cc7 ch1 at 0.5", vst3conv::ControllerParameter(202, 0.5), 0xB1, 7, 63, 64},
        {"aftertouch ch1", vst3conv::ControllerParameter(193 + 130, 1.0), 0xD1, 127, 0, 0},
        {"pitch bend at 1", vst3conv::ControllerParameter(194, 1.0), 0xE0, 127, 127, 0},
        {"pitch bend at 0.5", vst3conv::ControllerParameter(194, 0.5), 0xE0, 127, 63, 0},
        {"pitch bend ch15 at 0", vst3conv::ControllerParameter(2144, 0.0), 0xEF, 0, 0, 0},
        {"above range", vst3conv::ControllerParameter(65, 7.0), 0xB0, 0, 127, 0},
    };
    for (const SCase& c : cases)
    {
        EXPECT_EQ(c.event.status, c.status) << c.what;
        EXPECT_EQ(c.event.data1, c.data1) << c.what;
        EXPECT_EQ(c.event.data2, c.data2) << c.what;
        EXPECT_EQ(c.event.data3, c.data3) << c.what;
        EXPECT_EQ(c.event.sampleOffset, 0u) << c.what;
    }
    SMidiEvent e{};
    ASSERT_TRUE(vst3conv::NoteEvent(kMidiNoteOn, 3, 69, 0.5, 17, &e));
    EXPECT_EQ(e.status, 0x93);
    EXPECT_EQ(e.data1, 69);
    EXPECT_EQ(e.data2, 63);
    EXPECT_EQ(e.data3, 64);
    EXPECT_EQ(e.sampleOffset, 17u);
    // Channels 16 and -1 and note 128 lie just outside the MIDI ranges 0 to 15 and 0 to 127.
    EXPECT_FALSE(vst3conv::NoteEvent(kMidiNoteOn, 16, 69, 0.5, 0, &e)); // would be status 0xA0
    EXPECT_FALSE(vst3conv::NoteEvent(kMidiNoteOff, -1, 69, 0.5, 0, &e));
    EXPECT_FALSE(vst3conv::NoteEvent(kMidiPolyPressure, 0, 128, 0.5, 0, &e));
}

TEST(Vst3StateReader, EveryWrappingGivesTheSameChunkOverShortReads)
{
    // Longer than one 65536-byte read piece and no multiple of 16, so both the growth of the
    // buffer and its rounding come into play.
    const Bytes chunk = Chunk(70001);
    const Bytes forms[] = {chunk, Wrapped(chunk), Bank(chunk, 0), Bank(chunk, 1), Wrapped(Bank(chunk, 1))};
    for (const Bytes& form : forms)
        for (int32 piece : {1, 3, 4096, 1 << 20})
        {
            Bytes got;
            ASSERT_EQ(Read(form, &got, piece), kVst3StateOk) << piece;
            EXPECT_EQ(got, chunk);
        }
}

TEST(Vst3StateReader, RefusesOtherBanksShortStreamsAndBadSizes)
{
    const Bytes chunk = Chunk(300);
    Bytes got;
    EXPECT_EQ(Read(Bank(chunk, 1, "FxCk"), &got), kVst3StateNotOurBank);
    EXPECT_EQ(Read(Bank(chunk, 1, "FBCh", kVst2UniqueIdFree), &got), kVst3StateNotOurBank);
    // Format version 0 has no program field and gap: a version-1 body read as version 0 is
    // another chunk, whose size field is then far off.
    Bytes mislabelled = Bank(chunk, 1);
    // Byte 15 is the low byte of the big-endian version. The reader then takes the program word 5
    // as the chunk size and the 0xEE filler as the header, whose size exceeds the limit.
    mislabelled[15] = 0;
    EXPECT_NE(Read(mislabelled, &got), kVst3StateOk);
    const Bytes whole = Wrapped(Bank(chunk, 1));
    // The cuts fall before the first tag, inside it, in the wrapper's last word, before the bank's
    // program count and one byte short of the body's end.
    for (size_t cut : {size_t(0), size_t(3), size_t(15), size_t(40), whole.size() - 1})
        EXPECT_EQ(Read(Bytes(whole.begin(), whole.begin() + long(cut)), &got), kVst3StateTruncated) << cut;
    Bytes small = chunk;
    // One below the 56-byte header, the smallest size accepted.
    small[0] = 55;
    small[1] = small[2] = small[3] = 0;
    EXPECT_EQ(Read(small, &got), kVst3StateBadSize);
    Bytes huge = chunk;
    // Sets the top byte of the little-endian size, turning 300 into 0x7F00012C, far above the 256
    // MiB limit.
    huge[3] = 0x7F;
    EXPECT_EQ(Read(huge, &got), kVst3StateBadSize);
}

TEST(Vst3StateReader, MutatedStreamsNeverReadOutOfBounds)
{
    // The fixed seed repeats the same mutations on each run, so a failure can be reproduced.
    std::mt19937 random(1234);
    const Bytes bases[] = {Chunk(200), Wrapped(Chunk(200)), Bank(Chunk(200), 0), Bank(Chunk(200), 1)};
    for (int round = 0; round < 4000; ++round)
    {
        Bytes b = bases[round % 4];
        const int edits = 1 + int(random() % 6);
        for (int k = 0; k < edits; ++k)
        {
            const size_t at = random() % b.size();
            switch (random() % 3)
            {
            case 0: b[at] = uint8_t(random()); break;
            case 1: b.resize(at); break;
            default: b.insert(b.begin() + long(at), uint8_t(random()));
            }
            // Cutting at position 0 empties the stream, and the next edit would then take a
            // remainder by zero.
            if (b.empty())
                b.push_back(0);
        }
        Bytes got;
        const int result = Read(b, &got, 1 + int(random() % 64));
        if (result == kVst3StateOk)
        {
            // Whatever was mutated, an accepted chunk has at least a full header and exactly the
            // length its own size field states.
            ASSERT_GE(got.size(), 56u);
            uint32_t size;
            std::memcpy(&size, got.data(), 4);
            EXPECT_EQ(size, got.size());
        }
    }
}
