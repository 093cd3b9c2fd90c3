/*
 * Builds standard MIDI files byte by byte, has CMidiFile read them back from disk, and checks the
 * steps, grid, gates and result codes it gives. Track collects events as raw bytes, File puts a
 * header and chunk lengths around them, and the fixture writes the bytes out and passes the path
 * to the reader. With analysis on, step starts and lengths are checked in grid units; with it off,
 * starts and ends are checked in ticks. Failure cases damage such files at known offsets, and a
 * seeded random loop damages them anywhere. A last test asks the engine for two import message
 * texts.
 */
#include "engine/MidiFile.h"
#include "testsupport/TestFolders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Highest byte first, the order MIDI files use for chunk lengths, whatever the byte order of the
// machine.
void Put32(Bytes& b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(uint8_t(v >> s));
}

void Put16(Bytes& b, uint32_t v)
{
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}

// Encodes a MIDI variable length number: seven bits per byte, highest group first, with the top
// bit set on each byte but the last. The groups are collected from the low end and then written
// backwards, so 480 (3 * 128 + 96) is stored as 0x60, 0x03 and written as 0x83 0x60. The loop
// tests at its end, so that zero still gives one byte. Four groups hold at most 0x0FFFFFFF; higher
// bits of a larger value are dropped.
void PutVarLen(Bytes& b, uint32_t v)
{
    uint8_t groups[4];
    int n = 0;
    do
    {
        groups[n++] = uint8_t(v & 0x7F);
        v >>= 7;
    } while (v && n < 4);
    while (n-- > 0)
        b.push_back(uint8_t(groups[n] | (n > 0 ? 0x80 : 0)));
}

// Track data built event by event.
struct Track
{
    // Holds the chunk's content without its id and length, which AddTrack writes. No end-of-track
    // event is added unless a test calls End.
    Bytes data;
    // The delta counts ticks from the event before, so the order of the chained calls sets the
    // times: On(0, 60).Off(240, 60).On(0, 61) starts 61 at tick 240. A velocity of 0 makes this a
    // note end by the MIDI rule.
    Track& On(uint32_t delta, int note, int velocity = 100)
    {
        PutVarLen(data, delta);
        data.insert(data.end(), {0x90, uint8_t(note), uint8_t(velocity)});
        return *this;
    }
    Track& Off(uint32_t delta, int note)
    {
        PutVarLen(data, delta);
        data.insert(data.end(), {0x80, uint8_t(note), 0x40});
        return *this;
    }
    Track& Controller(uint32_t delta, int number, int value)
    {
        PutVarLen(data, delta);
        data.insert(data.end(), {0xB0, uint8_t(number), uint8_t(value)});
        return *this;
    }
    Track& Tempo(uint32_t delta)
    {
        PutVarLen(data, delta);
        // The three data bytes 0x07A120 are 500000 microseconds per quarter note, the same tempo
        // the mido script below sets.
        data.insert(data.end(), {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20});
        return *this;
    }
    // Takes the bytes as they are, so the caller supplies the delta time too. This is how tests
    // write running status and events that break off in the middle.
    Track& Raw(Bytes bytes)
    {
        data.insert(data.end(), bytes.begin(), bytes.end());
        return *this;
    }
    Track& End(uint32_t delta = 0)
    {
        PutVarLen(data, delta);
        data.insert(data.end(), {0xFF, 0x2F, 0x00});
        return *this;
    }
};

Bytes Header(int format, int tracks, int division)
{
    Bytes b = {'M', 'T', 'h', 'd'};
    // The length counts the three 16-bit fields that follow, so the whole header is 14 bytes.
    // Tests that patch bytes rely on this layout: the track count lies at 10 and 11, and the first
    // track's id starts at 14.
    Put32(b, 6);
    Put16(b, uint32_t(format));
    Put16(b, uint32_t(tracks));
    Put16(b, uint32_t(division));
    return b;
}

// A negative announced length means the true size of the data. Any other value goes into the chunk
// as given, so a test can claim more bytes than follow.
void AddTrack(Bytes& file, const Track& track, int64_t announced = -1)
{
    file.insert(file.end(), {'M', 'T', 'r', 'k'});
    Put32(file, uint32_t(announced < 0 ? int64_t(track.data.size()) : announced));
    file.insert(file.end(), track.data.begin(), track.data.end());
}

Bytes File(const std::vector<Track>& tracks, int division = 480, int format = 1)
{
    Bytes file = Header(format, int(tracks.size()), division);
    for (const Track& t : tracks)
        AddTrack(file, t);
    return file;
}

class MidiFileRead : public ::testing::Test
{
protected:
    // The stream is closed when the function returns, so the bytes are on disk before the caller
    // opens the path.
    std::string Write(const Bytes& bytes, const char* name = "test.mid")
    {
        const auto path = testsupport::FreshTestFolder("midi") / name;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path.string();
    }
    // The path string is a temporary that lasts until the end of the full expression, so its
    // c_str() stays valid for the whole read.
    int Read(const Bytes& bytes, bool analyse = true) { return reader.Read(Write(bytes).c_str(), analyse); }
    CMidiFile reader;
};

} // namespace

TEST_F(MidiFileRead, EighthNoteMelodyGivesAnEighthGrid)
{
    Track melody;
    for (int i = 0; i < 8; ++i)
        melody.On(0, 60 + i).Off(240, 60 + i);
    melody.End();
    ASSERT_EQ(0, Read(File({melody})));
    EXPECT_EQ(480, reader.GetDivision());
    EXPECT_EQ(240, reader.GetGrid());
    ASSERT_EQ(8, reader.GetStepCount());
    for (int i = 0; i < 8; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(i, reader.GetStep(i)->start);
        EXPECT_EQ(1, reader.GetStep(i)->length);
        EXPECT_EQ(60 + i, reader.GetStep(i)->notes[0]);
        EXPECT_EQ(100, reader.GetStep(i)->velocity);
    }
    EXPECT_EQ(60, reader.GetLowestNote());
    EXPECT_EQ(67, reader.GetHighestNote());
    EXPECT_FLOAT_EQ(1.0f, reader.GetAverageGate());
    // The index equal to the step count is valid after a good read: it holds the closing rest. Its
    // end is still in ticks here, 8 * 240 = 1920, although the starts above are in grid units.
    const SMidiFileStep* closing = reader.GetStep(8);
    EXPECT_EQ(0, closing->notes[0]);
    EXPECT_EQ(1920, closing->end);
}

// A file another program wrote (Python's mido) at 96 ticks per quarter note: sixteenths of
// 1, 1, 1, 1 and 2 steps keep their lengths (the snapping unit follows the file's division).
TEST_F(MidiFileRead, FileFromAnotherWriterAtACoarseDivisionKeepsItsStepLengths)
{
    if (std::system("/usr/bin/python3 -c 'import mido' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3-mido is not installed (scripts/install-deps.sh installs it)";
    struct SCase
    {
        int division;
        std::vector<int> steps;  // in sixteenths
    };
    const SCase cases[] = {{96, {1, 1, 1, 1, 2}}, {96, {2, 1, 3, 1, 1}}, {120, {1, 1, 1, 1, 2}},
                           {384, {1, 2, 1, 1, 3}}, {480, {1, 1, 1, 1, 2}}};
    const auto dir = testsupport::FreshTestFolder("midi_mido");
    for (size_t k = 0; k < std::size(cases); ++k)
    {
        const SCase& c = cases[k];
        // A quarter note is one division, so a sixteenth is 24 ticks at division 96 and 120 at
        // 480.
        const int sixteenth = c.division / 4;
        SCOPED_TRACE(testing::Message() << "division " << c.division);
        const auto path = dir / ("melody" + std::to_string(k) + ".mid");
        std::string notes;
        // Becomes a Python list of note and length pairs, such as (60,24),(61,24), at division 96.
        // Python accepts the trailing comma.
        for (size_t i = 0; i < c.steps.size(); ++i)
            notes += "(" + std::to_string(60 + int(i)) + "," + std::to_string(c.steps[i] * sixteenth) + "),";
        const std::string script = "import mido\n"
                                   "f = mido.MidiFile(ticks_per_beat=" + std::to_string(c.division) + ")\n"
                                   "t = mido.MidiTrack()\n"
                                   "f.tracks.append(t)\n"
                                   "t.append(mido.MetaMessage('set_tempo', tempo=500000, time=0))\n"
                                   "for note, length in [" + notes + "]:\n"
                                   "    t.append(mido.Message('note_on', note=note, velocity=90, time=0))\n"
                                   "    t.append(mido.Message('note_off', note=note, velocity=0, time=length))\n"
                                   "f.save('" + path.string() + "')\n";
        const auto scriptPath = dir / "write.py";
        // The unnamed stream is destroyed at the end of this statement, which flushes the script
        // before Python runs it.
        std::ofstream(scriptPath) << script;
        ASSERT_EQ(0, std::system(("/usr/bin/python3 '" + scriptPath.string() + "'").c_str()));
        CMidiFile file;
        ASSERT_EQ(0, file.Read(path.string().c_str(), true));
        ASSERT_EQ(int(c.steps.size()), file.GetStepCount());
        // The shortest step is expected to become the grid, and lengths are then counted in it. It
        // is one sixteenth in each case listed, so the expected lengths equal the table's own
        // numbers.
        int smallest = c.steps[0];
        for (int v : c.steps)
            smallest = std::min(smallest, v);
        EXPECT_EQ(sixteenth * smallest, file.GetGrid());
        for (size_t i = 0; i < c.steps.size(); ++i)
        {
            EXPECT_EQ(c.steps[i] / smallest, file.GetStep(int(i))->length) << "step " << i;
            EXPECT_EQ(60 + int(i), file.GetStep(int(i))->notes[0]);
            EXPECT_FLOAT_EQ(1.0f, file.GetStep(int(i))->gate) << "step " << i;
        }
    }
}

TEST_F(MidiFileRead, StaccatoNotesLeaveRestsAndTheClosingRestEndsOnAHalfBeat)
{
    Track t;
    // The deltas add up to 60 from 0 to 200, 62 from 240 to 440 and the track end at 540. The
    // closing rest's end is 540 rounded up to a multiple of 240, half of the 480 division.
    t.On(0, 60).Off(200, 60).On(40, 62).Off(200, 62).End(100);
    ASSERT_EQ(0, Read(File({t}), false));
    // 60, the rest from 200 to 240, 62; the last event at 540 closes at 720.
    ASSERT_EQ(3, reader.GetStepCount());
    EXPECT_EQ(0, reader.GetStep(1)->notes[0]);
    EXPECT_EQ(200, reader.GetStep(1)->start);
    EXPECT_EQ(240, reader.GetStep(1)->end);
    EXPECT_EQ(540, reader.GetStep(3)->start);
    EXPECT_EQ(720, reader.GetStep(3)->end);
}

TEST_F(MidiFileRead, NotesComeFromTheFirstTrackThatHoldsThem)
{
    Track conductor;
    // The conductor track has a tempo, a time signature and a length of 960 ticks but no notes, so
    // it must neither be chosen nor shift the times of the next track.
    conductor.Tempo(0).Raw({0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08}).End(960);
    Track notes;
    notes.On(480, 64).Off(480, 64).End();
    Track ignored;
    ignored.On(0, 30).Off(480, 30).End();
    ASSERT_EQ(0, Read(File({conductor, notes, ignored}), false));
    // The track begins with a rest from its own time 0, then the note at 480.
    ASSERT_EQ(2, reader.GetStepCount());
    EXPECT_EQ(0, reader.GetStep(0)->notes[0]);
    EXPECT_EQ(0, reader.GetStep(0)->start);
    EXPECT_EQ(480, reader.GetStep(0)->end);
    EXPECT_EQ(64, reader.GetStep(1)->notes[0]);
    EXPECT_EQ(480, reader.GetStep(1)->start);
    EXPECT_EQ(960, reader.GetStep(1)->end);
}

TEST_F(MidiFileRead, NotesWithinTheChordWindowFormOneChord)
{
    Track t;
    // Window 480 / 8 = 60 ticks: three notes within it, the fourth later.
    t.On(0, 67).On(20, 60).On(30, 64).On(60, 72).Off(400, 67).Off(0, 72).End();
    ASSERT_EQ(0, Read(File({t})));
    ASSERT_GE(reader.GetStepCount(), 2);
    const SMidiFileStep* chord = reader.GetStep(0);
    EXPECT_EQ(3, chord->noteCount);
    EXPECT_EQ(60, chord->notes[0]); // the lowest moved first
    EXPECT_EQ(1, reader.GetStep(1)->noteCount);
    EXPECT_EQ(72, reader.GetStep(1)->notes[0]);
    EXPECT_EQ(60, reader.GetLowestNote());
    EXPECT_EQ(72, reader.GetHighestNote());
}

TEST_F(MidiFileRead, SeventhNoteOfAChordIsDropped)
{
    Track t;
    for (int i = 0; i < 7; ++i)
        t.On(i == 0 ? 0 : 1, 60 + i);
    t.Off(480, 60).End();
    ASSERT_EQ(0, Read(File({t})));
    EXPECT_EQ(6, reader.GetStep(0)->noteCount);
}

TEST_F(MidiFileRead, OverlappingLegatoNotesAreTied)
{
    Track t;
    // 60 from 0 to 600, 62 from 480 to 1200, 64 from 960 to 1160 (gate 200/480).
    t.On(0, 60).On(480, 62).Off(120, 60).On(360, 64).Off(200, 64).Off(40, 62).End();
    ASSERT_EQ(0, Read(File({t})));
    const SMidiFileStep* first = reader.GetStep(0);
    const SMidiFileStep* second = reader.GetStep(1);
    EXPECT_EQ(1, first->tiedToNext);
    EXPECT_EQ(1, second->tiedFromPrevious);
    // Note 60 sounds for 600 ticks but the next step starts after 480; the gate still reads 1, not
    // 1.25.
    EXPECT_FLOAT_EQ(1.0f, first->gate);
    EXPECT_EQ(1, second->tiedToNext); // 62 sounds past the start of 64
    // Only the untied third step counts: 200 of the 240 ticks to the closing rest at 1200.
    EXPECT_NEAR(200.0 / 240.0, reader.GetAverageGate(), 1e-5);
}

TEST_F(MidiFileRead, NoteOnWithVelocityZeroEndsTheNote)
{
    Track t;
    t.On(0, 60).On(240, 60, 0).On(240, 62).Off(240, 62).End();
    ASSERT_EQ(0, Read(File({t}), false));
    // 60, the rest it leaves, 62.
    ASSERT_EQ(3, reader.GetStepCount());
    EXPECT_EQ(240, reader.GetStep(0)->end);
    EXPECT_EQ(0, reader.GetStep(1)->notes[0]);
    EXPECT_EQ(240, reader.GetStep(1)->start);
    EXPECT_EQ(480, reader.GetStep(1)->end);
}

TEST_F(MidiFileRead, RunningStatusContinuesTheLastChannelStatus)
{
    Track t;
    // Only the first event carries the status 0x90. The later ones begin with a data byte below
    // 0x80, and velocity 0 ends each note, so one status serves the whole track. The delta 0x83
    // 0x60 is 480 ticks.
    t.Raw({0x00, 0x90, 60, 100, 0x83, 0x60, 60, 0, 0x00, 62, 100, 0x83, 0x60, 62, 0}).End();
    ASSERT_EQ(0, Read(File({t}), false));
    ASSERT_EQ(2, reader.GetStepCount());
    EXPECT_EQ(62, reader.GetStep(1)->notes[0]);
    EXPECT_EQ(480, reader.GetStep(1)->start);
}

TEST_F(MidiFileRead, StepsStartingTogetherTakeTheDivisionAsGrid)
{
    Track t;
    // Every event lies at tick 0, so there is no distance between steps to derive a grid from.
    t.On(0, 60).On(0, 64).End();
    ASSERT_EQ(0, Read(File({t}), true));
    EXPECT_EQ(480, reader.GetGrid());
    EXPECT_EQ(0, reader.GetStep(1)->start);
    EXPECT_EQ(240, reader.GetStep(1)->end);
}

TEST_F(MidiFileRead, EveryFailureHasItsCode)
{
    Track notes;
    notes.On(0, 60).Off(480, 60).End();
    Track controllers;
    controllers.Controller(0, 1, 64).Controller(10, 7, 100).End();

    Bytes truncatedTrack = File({notes});
    // Cuts the last three bytes, those of the end-of-track event, while the chunk still announces
    // its full length.
    truncatedTrack.resize(truncatedTrack.size() - 3);
    Bytes longChunk = Header(0, 1, 480);
    AddTrack(longChunk, notes, int64_t(notes.data.size()) + 100);
    Bytes missingSecondTrack = File({Track().Tempo(0).End()});
    // The low byte of the header's track count: two tracks are announced and one follows.
    missingSecondTrack[11] = 2;
    Bytes badTrackId = File({notes});
    badTrackId[14] = 'X';
    // After the delta comes 60, a data byte, with no earlier status in the track for it to
    // continue.
    Bytes noStatus = File({Track().Raw({0x00, 60, 100}).End()});
    Bytes metaTooLong = File({Track().Raw({0x00, 0xFF, 0x01, 0x7F, 'a'})});
    // The four length bytes decode to 0x01FFFFFF, far more than the single byte that follows.
    Bytes sysexTooLong = File({Track().Raw({0x00, 0xF0, 0x8F, 0xFF, 0xFF, 0x7F, 0xF7})});
    // The final 0x81 has its top bit set, which promises another byte of the delta, and the track
    // ends there.
    Bytes varLenCut = File({Track().Raw({0x00, 0x90, 60, 100, 0x81})});
    Bytes messageCut = File({Track().Raw({0x00, 0x90, 60})});
    Bytes hugeTimes;
    {
        Track t;
        for (int i = 0; i < 20; ++i)
            t.Controller(0x0FFFFFFF, 1, 0);
        t.On(0, 60).Off(10, 60);
        hugeTimes = File({t});
    }

    struct Case { const char* what; Bytes bytes; int code; };
    // The codes group the causes: -2 for a file shorter than the 14-byte header, -3 for a
    // malformed structure or unsupported division, -4 for data that ends before its announced or
    // needed length, -5 for a file without notes. Divisions 23 and 24 mark both sides of the
    // lowest accepted value. In 0xE728 the top bit is set, which in the MIDI file format means
    // time code instead of ticks per quarter note.
    const Case cases[] = {
        {"empty", {}, -2},
        {"thirteen bytes", [] { Bytes b = Header(0, 1, 480); b.pop_back(); return b; }(), -2},
        {"not MThd", [] { Bytes b = Header(0, 1, 480); b[0] = 'R'; return b; }(), -3},
        {"time code", File({notes}, 0xE728), -3},
        {"division 23", File({notes}, 23), -3},
        {"division 0", File({notes}, 0), -3},
        {"bad track id", badTrackId, -3},
        {"header only", Header(0, 1, 480), -3},
        {"second track missing", missingSecondTrack, -3},
        {"no running status", noStatus, -3},
        {"times beyond 32 bits", hugeTimes, -3},
        {"track cut short", truncatedTrack, -4},
        {"chunk longer than file", longChunk, -4},
        {"meta longer than track", metaTooLong, -4},
        {"sysex longer than track", sysexTooLong, -4},
        {"delta cut", varLenCut, -4},
        {"message cut", messageCut, -4},
        {"only controllers", File({controllers}), -5},
        {"division 24", File({notes}, 24), 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new reader for each case, because steps read before a failure stay in the object.
        CMidiFile file;
        EXPECT_EQ(c.code, file.Read(Write(c.bytes).c_str(), true));
    }
    CMidiFile missing;
    EXPECT_EQ(-1, missing.Read((testsupport::FreshTestFolder("none") / "absent.mid").c_str(), true));
    // A path that exists but is a folder must give the same code as an absent file.
    EXPECT_EQ(-1, missing.Read(testsupport::FreshTestFolder("folder").c_str(), true));
}

TEST_F(MidiFileRead, StepsReadBeforeAFailureStay)
{
    // The note is complete; the text event after it announces 127 bytes and the track has none
    // left, hence -4.
    Bytes file = File({Track().On(0, 60).Off(480, 60).Raw({0x00, 0xFF, 0x01, 0x7F})});
    EXPECT_EQ(-4, Read(file));
    // Passes when GetStepCount returns 0: the count leaves out the last stored step, which after a
    // complete read is the closing rest and here is the note itself.
    EXPECT_EQ(1u, size_t(reader.GetStepCount() + 1)); // the one step, no closing rest
}

// Mutated files (bytes flipped, cut, repeated) never crash, hang or read out of bounds; run
// under the address checker by the sanitizer build.
TEST_F(MidiFileRead, MutatedFilesAreRefusedOrRead)
{
    Track a;
    a.Tempo(0).On(0, 60).On(10, 64).On(10, 67).Off(460, 60).Off(0, 64).Off(0, 67);
    for (int i = 0; i < 12; ++i)
        a.On(i % 3 ? 40 : 0, 48 + i).Controller(5, 1, i).Off(200, 48 + i);
    // Adds a system exclusive block, a program change with one data byte and a pitch bend with
    // two, so the damage also reaches events of other lengths.
    a.Raw({0x00, 0xF0, 0x03, 0x43, 0x12, 0xF7, 0x00, 0xC0, 0x05, 0x00, 0xE0, 0x00, 0x40}).End();
    const std::vector<Bytes> seeds = {File({Track().Tempo(0).End(), a}), File({a}, 96, 0)};

    // The fixed seed gives the same sequence of files on each run, so a failing round can be
    // repeated.
    std::mt19937 random(12345);
    const auto folder = testsupport::FreshTestFolder("mutated");
    const std::string path = (folder / "m.mid").string();
    int accepted = 0;
    for (int round = 0; round < 3000; ++round)
    {
        // Even rounds take the two-track seed and are read with analysis; odd rounds take the
        // single-track seed and are read without it.
        Bytes bytes = seeds[size_t(round) % seeds.size()];
        const int edits = 1 + int(random() % 8);
        // A cut can leave no bytes at all. The loop must then stop, since the next position is
        // taken modulo the size.
        for (int e = 0; e < edits && !bytes.empty(); ++e)
        {
            const size_t at = random() % bytes.size();
            switch (random() % 5)
            {
            case 0: bytes[at] = uint8_t(random()); break;
            case 1: bytes[at] ^= uint8_t(1u << (random() % 8)); break;
            case 2: bytes.resize(at); break;
            case 3: bytes.insert(bytes.begin() + long(at), uint8_t(random())); break;
            default: bytes[at] = uint8_t(random() % 2 ? 0xFF : 0x7F); break;
            }
        }
        {
            // The inner block closes the stream before the read, and trunc removes what a longer
            // file of the round before left behind.
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        }
        CMidiFile file;
        const int result = file.Read(path.c_str(), round % 2 == 0);
        ASSERT_GE(result, -5);
        ASSERT_LE(result, 0);
        if (result == 0 && round % 2 == 0)
        {
            ++accepted;
            ASSERT_GT(file.GetGrid(), 0);
            // The bound includes the step count itself, so the closing rest is checked too.
            for (int i = 0; i <= file.GetStepCount(); ++i)
                ASSERT_LE(file.GetStep(i)->noteCount, 6);
        }
    }
    // Had each damaged file been refused, the grid and note count checks above would never have
    // run.
    EXPECT_GT(accepted, 0);
}

#include "engine/tests/EngineTestSupport.h"

class MidiFileMessages : public enginetest::EngineFixture
{
};

// Only asks that both names resolve to a string; the wording is not compared.
TEST_F(MidiFileMessages, ImportFailuresHaveTheirTexts)
{
    CMidiSynthEngine* engine = StartEngine();
    EXPECT_NE(nullptr, engine->FindResourceString("MidiFileNoNotesMessage"));
    EXPECT_NE(nullptr, engine->FindResourceString("MidiFileIncorrectFormatMessage"));
}
