/*
 * Reads a Standard MIDI File into a list of steps, each a note, a chord or a rest with start and
 * end in ticks. Read checks the header and hands tracks to ReadTrack until one of them yields
 * steps, then appends a closing rest. On request Analyse finishes the list: it marks ties,
 * measures gates, finds a common time grid, converts starts and lengths to it, and collects the
 * note range. Its passes depend on their order, because the later ones overwrite the tick values
 * the earlier ones measure.
 */
#include "engine/MidiFile.h"

#include "foundation/Files.h"
#include "foundation/Log.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

// Analyse divides by a 24th of the division; anything smaller than this would make that divisor 0.
constexpr int kMinDivision = 24;
// Step times are 32-bit: a file whose times go beyond is refused.
constexpr int64_t kMaxTime = INT32_MAX;

uint32_t Read32(const uint8_t* p)
{
    // The file stores numbers high byte first. Assembling them from single bytes works on any host
    // and at any alignment.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

uint16_t Read16(const uint8_t* p)
{
    return uint16_t(p[0] << 8 | p[1]);
}

// A variable-length number of at most four bytes; false when the data ends inside it.
bool ReadVarLen(const uint8_t* data, size_t size, size_t& pos, uint32_t& value)
{
    value = 0;
    for (int i = 0; i < 4; ++i)
    {
        if (pos >= size)
            return false;
        const uint8_t b = data[pos++];
        // Seven bits per byte, high part first: 0x81 0x48 gives 1 * 128 + 72 = 200.
        value = value << 7 | (b & 0x7F);
        if (!(b & 0x80))
            return true;
    }
    return true; // a fifth continuation byte is read as the next item
}

// Times snap to a 24th of a quarter note (20 ticks at 480 per quarter) with a tenth of that as
// tolerance. The unit is taken in the file's own division before rounding: rounding to 20 ticks
// whatever the division turns even steps of a 96-tick file into uneven ones.
int64_t RoundTime(int64_t ticks, int64_t division)
{
    // Rounds down except within the tolerance. At division 480 the unit is 20 ticks: tick 18 gives
    // (432 + 48) / 480 = 1 and snaps to 20, while tick 17 gives 0.
    return (ticks * 24 + division / 10) / division * division / 24;
}

const char* const kMessageNames[7] = {"Note Off", "Note On", "Poly Aftertouch", "Control Change",
                                      "Program Change", "Aftertouch", "Pitch Wheel"};

void LogEvent(int64_t time, const char* name, int byte1, int byte2)
{
    if (GetLogThreshold() > 0)
        return;
    char text[24];
    LogText("time = ", 0);
    snprintf(text, sizeof(text), "%lld", static_cast<long long>(time));
    LogText(text, 0);
    LogText("\tevent = ", 0);
    LogText(name, 0);
    // A negative first byte marks an event that has no data bytes to print.
    if (byte1 < 0)
    {
        LogLine("", 0);
        return;
    }
    LogText("\tbyte1 = ", 0);
    LogInt(byte1, 0);
    LogText("\tbyte2 = ", 0);
    LogInt(byte2, 0);
    LogLine("", 0);
}

} // namespace

int CMidiFile::Read(const char* path, bool analyse)
{
    m_steps.clear();
    m_grid = 0;
    m_lowestNote = 127;
    m_highestNote = 0;
    m_averageGate = 0.0f;

    char* block = nullptr;
    int64_t fileSize = 0;
    if (!path || !ReadWholeFile(path, &block, &fileSize))
        return kCannotOpen;
    // Takes ownership at once, so each of the returns below frees the block.
    std::unique_ptr<char[]> owner(block);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(block);
    const size_t size = size_t(fileSize);

    // The smallest header is 14 bytes: id, length, and three 16-bit fields. The fixed offsets
    // below rely on this check.
    if (size < 14)
        return kShortHeader;
    memcpy(m_header.id, bytes, 4);
    m_header.length = Read32(bytes + 4);
    m_header.format = Read16(bytes + 8);
    m_header.trackCount = Read16(bytes + 10);
    m_header.division = Read16(bytes + 12);
    // The top bit marks time-code timing. It is stored as 0, which the minimum check below then
    // refuses.
    m_division = (m_header.division & 0x8000) ? 0 : m_header.division;
    if (memcmp(m_header.id, "MThd", 4) != 0)
        return kBadFormat;
    // Time-code timing or a division too fine for the quantisation and the closing rest.
    if (m_division < kMinDivision)
        return kBadFormat;
    // From here on pos never passes size, so size - pos cannot wrap around. A header length of 8
    // moves the first track to 16; an oversized one stops at the end of the file.
    size_t pos = 14;
    // A longer header carries bytes this reader does not know: skipped.
    if (m_header.length > 6)
        pos = m_header.length - 6 > size - pos ? size : pos + (m_header.length - 6);

    int64_t lastTime = 0;
    for (int track = 0;;)
    {
        if (size - pos < 8 || memcmp(bytes + pos, "MTrk", 4) != 0)
            return kBadFormat;
        const uint32_t length = Read32(bytes + pos + 4);
        pos += 8;
        if (length > size - pos)
            return kShortTrack;
        const int result = ReadTrack(bytes + pos, length, &lastTime);
        if (result != kOk)
            return result;
        pos += length;
        ++track;
        // Tracks without notes, such as one holding only tempo events, are passed over, and the
        // first track with steps is the only one used. As the test comes last, one track is read
        // even when the header announces none.
        if (!m_steps.empty() || track >= m_header.trackCount)
            break;
    }
    if (m_steps.empty())
        return kNoNotes;

    // The closing rest ends on the next half beat.
    const int64_t half = m_division / 2;
    // At division 480 the half beat is 240, so a last time of 500 gives 739 / 240 = 3 and an end
    // at 720. A last time of 480 is already on a half beat and gives a rest of no length.
    const int64_t closingEnd = lastTime == 0 ? half : (lastTime + half - 1) / half * half;
    if (closingEnd > kMaxTime)
        return kBadFormat;
    auto rest = std::make_unique<SMidiFileStep>();
    rest->start = int32_t(lastTime);
    rest->end = int32_t(closingEnd);
    rest->length = 0;
    // This also gives the last note a successor, which Analyse needs to work out its gate and
    // length.
    m_steps.push_back(std::move(rest));

    if (analyse)
        Analyse();
    return kOk;
}

int CMidiFile::ReadTrack(const uint8_t* data, size_t size, int64_t* lastTime)
{
    // 60 ticks at division 480. The gap is taken from the previous note-on, not from the chord's
    // first note, so a slowly rolled chord may span more than this in total.
    const int chordWindow = m_division / 8;
    int64_t ticks = 0;
    // Starting with a rest pending at 0 turns silence before the first note into a rest step.
    int64_t restStart = 0;
    bool restPending = true;
    bool lastWasNoteOn = false;
    int sounding = 0;
    int status = 0; // the running channel status; 0 before the first
    size_t pos = 0;
    while (pos < size)
    {
        uint32_t delta = 0;
        if (!ReadVarLen(data, size, pos, delta))
            return kShortTrack;
        // The sum stays unrounded and only the copy is snapped, so rounding errors do not build up
        // along the track.
        ticks += delta;
        const int64_t t = RoundTime(ticks, m_division);
        if (t > kMaxTime)
            return kBadFormat;
        *lastTime = t;
        if (pos >= size)
            return kShortTrack;
        int byte = data[pos];
        if (byte == 0xFF || byte == 0xF0 || byte == 0xF7)
        {
            ++pos;
            if (byte == 0xFF)
            {
                if (pos >= size)
                    return kShortTrack;
                ++pos; // the meta type
            }
            uint32_t length = 0;
            if (!ReadVarLen(data, size, pos, length))
                return kShortTrack;
            if (length > size - pos)
                return kShortTrack;
            pos += length;
            if (byte != 0xFF)
                LogEvent(t, "System Exclusive", -1, 0);
            // The next delta is counted from this event, not from the last note-on, so it could
            // not be compared with the chord window.
            lastWasNoteOn = false;
            continue;
        }
        // A byte below 0x80 is left unread: it is the first data byte of a message that repeats
        // the running status. After 0x90, the bytes 0x3E 0x64 alone are a further note-on.
        if (byte >= 0x80)
        {
            status = byte;
            ++pos;
        }
        else if (status == 0)
            return kBadFormat; // data bytes without any status before them
        const int kind = status >> 4;
        if (kind < 0x8 || kind > 0xE)
            return kBadFormat; // system common messages have no place in a track
        const int dataBytes = kind == 0xC || kind == 0xD ? 1 : 2;
        if (size - pos < size_t(dataBytes))
            return kShortTrack;
        const int byte1 = data[pos] & 0x7F;
        const int byte2 = dataBytes == 2 ? data[pos + 1] & 0x7F : 0;
        pos += size_t(dataBytes);
        LogEvent(t, kMessageNames[kind - 0x8], byte1, byte2);

        // A note-on with velocity 0 counts as a note-off and falls through to the branch below.
        if (kind == 0x9 && byte2 > 0)
        {
            if (t > 0 && restPending && restStart < t)
            {
                auto rest = std::make_unique<SMidiFileStep>();
                rest->start = int32_t(restStart);
                rest->end = int32_t(t);
                rest->length = 0;
                m_steps.push_back(std::move(rest));
            }
            restPending = false;
            if (lastWasNoteOn && int64_t(delta) < chordWindow && !m_steps.empty())
            {
                // A joining note takes over the chord's start and velocity. Beyond six notes it is
                // dropped, but still counts as the latest note-on.
                SMidiFileStep* step = m_steps.back().get();
                if (step->noteCount < 6)
                    step->notes[step->noteCount++] = uint8_t(byte1);
            }
            else
            {
                auto step = std::make_unique<SMidiFileStep>();
                step->noteCount = 1;
                step->start = int32_t(t);
                // An end of 0 marks the step as still sounding; the note-off search looks for it.
                step->end = 0;
                step->length = 0;
                step->notes[0] = uint8_t(byte1);
                step->velocity = uint8_t(byte2);
                m_steps.push_back(std::move(step));
                ++sounding;
            }
            lastWasNoteOn = true;
            continue;
        }
        if (kind == 0x8 || kind == 0x9)
        {
            // Searches from the newest step back, so a repeated note closes its latest open step.
            // The first released note of a chord ends the whole step, which is why sounding counts
            // steps and not notes.
            for (size_t i = m_steps.size(); i-- > 0;)
            {
                SMidiFileStep* step = m_steps[i].get();
                if (step->end != 0)
                    continue;
                bool holds = false;
                for (int n = 0; n < step->noteCount && n < 6; ++n)
                    holds = holds || step->notes[n] == byte1;
                if (!holds)
                    continue;
                step->end = int32_t(t);
                if (sounding > 0 && --sounding == 0)
                {
                    restPending = true;
                    restStart = t;
                }
                break;
            }
        }
        lastWasNoteOn = false;
    }
    return kOk;
}

void CMidiFile::Analyse()
{
    const size_t count = m_steps.size();
    const int quantum = m_division / 24;
    for (auto& step : m_steps)
        step->start = step->start / quantum * quantum;

    for (size_t i = 0; i + 1 < count; ++i)
    {
        SMidiFileStep& a = *m_steps[i];
        SMidiFileStep& b = *m_steps[i + 1];
        // An overlap is cut at the next start and kept as a tie: 0 to 500 followed by a start at
        // 480 becomes 0 to 480, with both steps marked.
        if (a.end > b.start)
        {
            a.end = b.start;
            a.tiedToNext = 1;
            b.tiedFromPrevious = 1;
        }
    }

    double gateSum = 0.0;
    int gateCount = 0;
    for (size_t i = 0; i + 1 < count; ++i)
    {
        SMidiFileStep& a = *m_steps[i];
        const int64_t distance = int64_t(m_steps[i + 1]->start) - a.start;
        // Steps that start together have no room of their own: played whole.
        if (a.tiedToNext || distance <= 0)
        {
            a.gate = 1.0f;
            continue;
        }
        // The sounding share of the distance to the next step: 240 of 480 ticks gives 0.5. Ties
        // and steps without distance stay out of the average.
        a.gate = float(double(int64_t(a.end) - a.start) / double(distance));
        gateSum += a.gate;
        ++gateCount;
    }
    m_averageGate = gateCount > 0 ? float(gateSum / gateCount) : 1.0f;

    int64_t differences[32];
    int differenceCount = 0;
    bool anyDistance = false;
    for (size_t i = 0; i + 1 < count && differenceCount < 32; ++i)
    {
        differences[differenceCount] = int64_t(m_steps[i + 1]->start) - m_steps[i]->start;
        anyDistance = anyDistance || differences[differenceCount] != 0;
        ++differenceCount;
    }
    // Zero divides by every prime, so with all differences zero the loop below would never end.
    if (!anyDistance)
        m_grid = m_division; // every step starts together: nothing to measure
    else
    {
        // Collects the factors 2, 3 and 5 shared by all differences: 480, 240 and 720 give 16 * 3
        // * 5 = 240. Only the first 32 differences are examined, so a later start off this grid is
        // rounded down when divided.
        int64_t grid = 1;
        for (int prime : {2, 3, 5})
            for (;;)
            {
                bool divisible = true;
                for (int i = 0; i < differenceCount && divisible; ++i)
                    divisible = differences[i] % prime == 0;
                if (!divisible)
                    break;
                for (int i = 0; i < differenceCount; ++i)
                    differences[i] /= prime;
                grid *= prime;
            }
        m_grid = int32_t(grid);
    }

    m_lowestNote = 127;
    m_highestNote = 0;
    // From here on start counts grid units, 480 becoming 2 on a grid of 240, while end stays in
    // ticks. Anything that compares the two has to run earlier.
    for (auto& step : m_steps)
        step->start /= m_grid;
    for (size_t i = 0; i < count; ++i)
        m_steps[i]->length = i + 1 < count ? m_steps[i + 1]->start - m_steps[i]->start : 0;

    for (auto& step : m_steps)
    {
        const int n = step->noteCount < 6 ? step->noteCount : 6;
        int lowest = 0;
        for (int k = 1; k < n; ++k)
            if (step->notes[k] < step->notes[lowest])
                lowest = k;
        // Puts the lowest note first; the other notes are not sorted.
        if (lowest != 0)
            std::swap(step->notes[0], step->notes[lowest]);
        // A step whose first entry is 0 adds nothing to the note range.
        if (step->notes[0] == 0)
            continue;
        for (int k = 0; k < n; ++k)
        {
            if (step->notes[k] == 0)
                continue;
            if (step->notes[k] < m_lowestNote)
                m_lowestNote = step->notes[k];
            if (step->notes[k] > m_highestNote)
                m_highestNote = step->notes[k];
        }
    }
}
