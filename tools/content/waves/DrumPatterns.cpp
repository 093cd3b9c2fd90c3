// The factory's drum patterns: one row per pattern, the drum map it plays and one line of steps
// per drum of the map. A step is '.' (no hit), 'o' (soft), 'x' (normal) or 'X' (accent). The
// parts carry the map entries' names and notes, so a drum preset whose layers are named after
// the entries plays them.
#include <cstring>
#include <memory>

#include "ContentWaves.h"
#include "engine/MidiSynthEngine.h"
#include "engine/Tuning.h"
#include "foundation/Stream.h"
#include "modules/modulators/DrumPattern.h"

namespace content
{
namespace
{
// Every line of one pattern needs the same number of steps as the pattern's first line, or
// BuildDrumPatterns drops the whole pattern.
struct SDrumLine
{
    // Compared by exact spelling, case included, with the names in the map read from disk.
    const char* drum;  // a drum map entry's name
    const char* steps; // one character per step
};

struct SPatternRow
{
    const char* name;
    const char* map; // the drum map file, without ".txt"
    std::vector<SDrumLine> lines;
    const char* about;
};

const std::vector<SPatternRow>& Rows()
{
    // Built on the first call and kept until the program ends, so the returned reference and the
    // rows' text pointers stay valid.
    static const std::vector<SPatternRow> rows = {
        {"Analog Kit Basic", "Analog Kit",
         {{"Bass Drum", "X.......x.x....."},
          {"Snare Drum", "....X.......X..."},
          {"Closed Hi-Hat", "x.x.x.x.x.x.x.o."},
          {"Open Hi-Hat", "..............x."}},
         "plain rock beat: kick, snare on two and four, eighth hats"},
        {"Analog Kit Four On The Floor", "Analog Kit",
         {{"Bass Drum", "X...X...X...X..."},
          {"Hand Clap", "....x.......x..."},
          {"Closed Hi-Hat", "o.o.o.o.o.o.o.o."},
          {"Open Hi-Hat", "..x...x...x...x."},
          {"Cymbal", "X..............."}},
         "dance beat: kick on every beat, claps, open hats between"},
        {"Analog Kit Break", "Analog Kit",
         {{"Bass Drum", "X.....x...x..x.."},
          {"Snare Drum", "....X..o.o..X..o"},
          {"Rim Shot", "..o.......o....."},
          {"Closed Hi-Hat", "x.xxx.xxx.xxx.xx"},
          {"Low Tom", "..............x."},
          {"Mid Tom", ".............x.."}},
         "syncopated break with ghost notes and a tom fill"},
        {"General MIDI Rock", "General MIDI",
         {{"Kick", "X.......X.x....."},
          {"Snare", "....X.......X..."},
          {"Closed Hat", "x.x.x.x.x.x.x.x."},
          {"Crash", "X..............."}},
         "rock beat with a crash on the one"},
        {"General MIDI Shuffle", "General MIDI",
         {{"Kick", "X.....x.X.....x."},
          {"Snare", "....X..o....X..."},
          {"Ride", "x..xx..xx..xx..x"},
          {"Pedal Hat", "....o.......o..."}},
         "half-time shuffle on the ride"},
        {"Percussion Groove", "Percussion",
         {{"Shaker", "xoxoxoxoxoxoxoxo"},
          {"Conga Low", "x.....x...x....."},
          {"Conga High", "...x.x.....x.xx."},
          {"Woodblock", "..x.......x....."},
          {"Tambourine", "....x.......x..."}},
         "latin percussion groove"},
    };
    return rows;
}

// A result of 0 means no hit, and any unknown character falls there too. The caller relies on 0
// being free for this, so a soft hit must stay above it.
uint8_t StepVelocity(char c)
{
    switch (c)
    {
    case 'X': return 127;
    case 'x': return 100;
    case 'o': return 60;
    default: return 0;
    }
}
} // namespace

// Each row is first laid out in memory as a pattern file: version, four header bytes, all parts,
// then all step blocks. CDrumPattern reads that image and writes the real file. A row that fails
// is reported through out.Fail and skipped, and the rows after it are still built.
void BuildDrumPatterns(COutput& out, const fs::path& drumMaps)
{
    for (const SPatternRow& row : Rows())
    {
        const fs::path mapPath = drumMaps / (std::string(row.map) + ".txt");
        // The unique_ptr frees the map at the end of each row, on the early continues as well.
        std::unique_ptr<SDrumMap> map(CMidiSynthEngine::ReadDrumMapFile(mapPath.c_str(), nullptr));
        if (!map)
        {
            out.Fail("cannot read the drum map " + mapPath.string());
            continue;
        }
        std::vector<uint8_t> bytes;
        // Appends the raw bytes of a value, so the structures' memory layout is the layout
        // CDrumPattern::Read gets to see.
        auto put = [&bytes](const void* p, size_t n) {
            bytes.insert(bytes.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
        };
        // The first line sets the length for the whole pattern, so a row must have at least one
        // line.
        const size_t steps = std::strlen(row.lines.front().steps);
        const uint32_t version = CDrumPattern::kFileVersion;
        // The length is stored as steps minus one: the 16-character lines above give 15.
        const uint8_t header[4] = {static_cast<uint8_t>(row.lines.size()), static_cast<uint8_t>(steps - 1), 5, 0};
        put(&version, 4);
        put(header, 4);
        // Collected apart from the parts, because the image holds every part before the first step
        // block.
        std::vector<SDrumPatternSteps> blocks;
        bool complete = true;
        for (const SDrumLine& line : row.lines)
        {
            int entry = -1;
            // The search ends at the first match, so the earlier of two entries with the same name
            // wins. Entries without a name are passed over.
            for (int e = 0; e < map->count && entry < 0; ++e)
                if (map->entryNames[e] && std::strcmp(map->entryNames[e], line.drum) == 0)
                    entry = e;
            // The bound against kSteps keeps a line from being longer than the arrays of a step
            // block, whose tail would otherwise be cut off silently.
            if (entry < 0 || std::strlen(line.steps) != steps || steps > CDrumPattern::kSteps)
            {
                out.Fail(std::string("pattern ") + row.name + ": no drum or wrong steps for " + line.drum);
                complete = false;
                break;
            }
            // Starts out zeroed, and strncpy copies at most one byte less than the field holds, so
            // the name always ends in a zero. A longer drum name is cut.
            SDrumPatternPart part{};
            std::strncpy(part.name, line.drum, sizeof(part.name) - 1);
            part.velocity = 127;
            part.partIndex = static_cast<uint8_t>(entry);
            // Keys count from 23 notes lower than the map's notes: an entry on note 36 gets key
            // 13. Root and trigger key are kept equal.
            part.triggerKey = static_cast<uint8_t>(map->entryNotes[entry] - 23);
            part.rootNote = part.triggerKey;
            put(&part, sizeof(part));
            SDrumPatternSteps block{};
            block.lowestKey = 0;
            block.highestKey = 127;
            for (int j = 0; j < CDrumPattern::kSteps; ++j)
            {
                // Steps after the end of the line count as rests, so all kSteps entries of the
                // block are filled.
                const uint8_t v = j < static_cast<int>(steps) ? StepVelocity(line.steps[j]) : 0;
                block.hits[j] = v ? 127 : 0;
                // A rest keeps velocity 127 and is told apart by its hit value alone: 'o' gives
                // hit 127 and velocity 60, '.' gives hit 0 and velocity 127.
                block.velocities[j] = v ? v : 127;
                block.lengths[j] = 3;
            }
            blocks.push_back(block);
        }
        // The break above only leaves the loop over the drums. This drops the row before its
        // output file is opened.
        if (!complete)
            continue;
        for (const SDrumPatternSteps& block : blocks)
            put(&block, sizeof(block));

        // Through the pattern's own reader and writer, so the file is what the editor saves.
        CDrumPattern pattern;
        CMyMemoryStream in(bytes.data(), static_cast<int32_t>(bytes.size()));
        const std::string relative = std::string("Drum Patterns/") + row.name + ".vldp";
        CMyFileStream file(out.Prepare(relative).c_str(), kFileModeWrite);
        // The tests run in this order, so nothing is written unless the image was accepted and the
        // file is open.
        if (!pattern.Read(&in) || !file.IsOpen() || !pattern.Write(&file))
        {
            out.Fail("cannot write " + relative);
            continue;
        }
        out.Note(relative, "drum pattern",
                 std::string(row.about) + " (" + row.map + " map, " + std::to_string(steps) + " steps)");
    }
}
} // namespace content
