/*
 * Reads tuning and drum map files into objects, and holds the pitch, crossfade and time table
 * helpers. A scale file is read line by line into cents, together with a keyboard mapping of the
 * same name if one lies beside it; the mapping is kept only if it fits the scale. The readers
 * return new objects that the caller owns, or null when the file cannot be read. The functions
 * after them are independent of the readers and work from formulas or shared lookup tables.
 */
#include "engine/Tuning.h"

#include "dsp/DisplayCurves.h"
#include "dsp/DspTables.h"
#include "dsp/SampleRateTables.h"
#include "engine/MidiSynthEngine.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/Platform.h"
#include "foundation/Text.h"
#include "samples/Scale.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace
{
// Frees the texts of a line listing when it goes out of scope.
struct SLines
{
    std::vector<char*> lines;
    ~SLines() { FreeTextVector(lines); }
};

bool IsCommentLine(const char* line)
{
    return line[0] == '!';
}

// The text of a degree line: leading blanks skipped, cut at the next blank.
std::string DegreeToken(const char* line)
{
    // "3/2 fifth" gives "3/2". A blank line gives an empty token, which DegreeToCents turns into
    // 0.
    while (*line == ' ' || *line == '\t')
        ++line;
    const char* end = line;
    while (*end && *end != ' ' && *end != '\t')
        ++end;
    return std::string(line, static_cast<size_t>(end - line));
}

constexpr double kCentsPerLn = 1731.2340490667555; // 1200 / ln 2

// Cents of one Scala degree: a decimal point makes it cents, otherwise it is a ratio p/q,
// and a plain integer p is the ratio p/1. A ratio that is not positive gives 0.
float DegreeToCents(const std::string& token)
{
    // The point is looked for first, so cents may be negative while ratios may not. "701.955" is
    // taken as it stands, "3/2" gives ln(1.5) * 1731.234 = 701.955, and "2" gives 1200.
    if (token.find('.') != std::string::npos)
        return static_cast<float>(std::strtod(token.c_str(), nullptr));
    double p = std::strtod(token.c_str(), nullptr);
    double q = 1.0;
    size_t slash = token.find('/');
    if (slash != std::string::npos)
        q = std::strtod(token.c_str() + slash + 1, nullptr);
    // Written as negated comparisons so that a NaN is caught too. A slash with no number after it
    // reads as q = 0 and also ends here, before the division.
    if (!(p > 0.0) || !(q > 0.0))
        return 0.0f;
    return static_cast<float>(std::log(p / q) * kCentsPerLn);
}
} // namespace

SDrumMap::SDrumMap() = default;

// The names are arrays made by ReadDrumMapFile. Deleting null does nothing, so unused slots must
// hold null.
SDrumMap::~SDrumMap()
{
    for (char* name : entryNames)
        delete[] name;
}

// If several pads share a note, the first one wins; -1 means none has it. The count is clamped so
// that a wrong value cannot lead the search outside the arrays.
int SDrumMap::FindPadByNote(int note) const
{
    const int n = count < 0 ? 0 : (count > kMaxDrumMapEntries ? kMaxDrumMapEntries : count);
    for (int i = 0; i < n; ++i)
        if (entryNotes[i] == note)
            return i;
    return -1;
}

// The meaning of a line depends only on its position among the lines that are not comments: seven
// header values, then the map entries. Values the file does not reach keep their defaults.
SKeyboardMapping* CMidiSynthEngine::ReadKeyboardMapping(const char* path)
{
    SLines text;
    if (!path || !ReadTextLines(path, text.lines))
        return nullptr;
    auto mapping = std::make_unique<SKeyboardMapping>();
    int field = 0;
    for (const char* line : text.lines)
    {
        if (IsCommentLine(line))
            continue;
        const char* value = line;
        while (*value == ' ' || *value == '\t')
            ++value;
        switch (field)
        {
        case 0: mapping->mapSize = std::atoi(value); break;
        case 1: mapping->firstNote = std::atoi(value); break;
        case 2: mapping->lastNote = std::atoi(value); break;
        case 3: mapping->middleNote = std::atoi(value); break;
        case 4: mapping->referenceNote = std::atoi(value); break;
        case 5: mapping->referenceFrequency = static_cast<float>(std::strtod(value, nullptr)); break;
        case 6: mapping->formalOctaveDegree = std::atoi(value); break;
        default:
            // Entries beyond the array are dropped while mapSize keeps the number from the file.
            // ReadScaleFile therefore checks the mapping against the scale before using it.
            if (field - 7 < kMaxKeyboardMapEntries)
                mapping->entries[field - 7] = std::atoi(value);   // "x" (unmapped) reads as 0
            break;
        }
        ++field;
    }
    return mapping.release();
}

// The mapping is read first and held by a smart pointer, so it is freed on each early return
// below.
CScale* CMidiSynthEngine::ReadScaleFile(const char* path, const char* category)
{
    if (!path)
        return nullptr;
    std::unique_ptr<SKeyboardMapping> mapping;
    const char* extension = std::strstr(path, ".scl");
    if (!extension)
        extension = std::strstr(path, ".SCL");
    if (extension)
    {
        std::string mappingPath = path;
        // One past the dot, so only the three letters are replaced: "just.scl" looks for
        // "just.kbm".
        const size_t at = static_cast<size_t>(extension - path) + 1;
        mappingPath.replace(at, 3, "kbm");
        if (FileExists(mappingPath.c_str()))
            mapping.reset(ReadKeyboardMapping(mappingPath.c_str()));
    }
    SLines text;
    if (!ReadTextLines(path, text.lines))
        return nullptr;

    char name[kMaxPath];
    GetFileName(path, name, false);
    char description[128] = {};
    int count = 12;
    // Entry 0 stays 0 cents for the root, and the degrees go to 1..count, hence the extra element.
    // Degrees the file announces but does not contain also stay 0.
    float cents[kMaxScaleNotes + 1] = {};
    int line = 0;
    int read = 0;
    for (const char* entry : text.lines)
    {
        if (IsCommentLine(entry))
            continue;
        if (line == 0)
            StrCopy(description, entry, 127);
        else if (line == 1)
        {
            count = std::atoi(entry);
            // The count is limited before any degree is stored, which keeps the index within the
            // array.
            if (count > kMaxScaleNotes)
                count = kMaxScaleNotes;
            if (count < 0)
                count = 0;
        }
        else if (read < count)
            cents[++read] = DegreeToCents(DegreeToken(entry));
        // Only lines that are not comments are counted. Once the announced degrees are in, the
        // rest of the file is ignored.
        ++line;
        if (line > 1 && read >= count)
            break;
    }
    if (count < 1)
    {
        // Without degrees there is nothing to table.
        LogText("Ignored scale without degrees: ", LOG_ERROR);
        LogLine(path, LOG_ERROR);
        return nullptr;
    }
    // A map size of 0 is the linear mapping (often there only for its reference pitch): kept.
    if (mapping && !IsKeyboardMappingUsable(*mapping, count))
    {
        // A mapping of more keys than it can hold, or one naming degrees the scale does not
        // have, would be read past: the scale is used without it.
        LogText("Ignored keyboard mapping that does not fit scale: ", LOG_ERROR);
        LogLine(path, LOG_ERROR);
        mapping.reset();
    }
    // release() gives up the mapping here, so it is passed on with the scale and not freed on
    // return.
    return new CScale(name, category, description, count, cents, GetGlobalSetting(kSettingScaleRoot),
                      mapping.release(), GetGlobalSetting(kSettingScaleMapping));
}

SDrumMap* CMidiSynthEngine::ReadDrumMapFile(const char* path, const char* category)
{
    SLines text;
    if (!path || !ReadTextLines(path, text.lines))
        return nullptr;
    auto map = std::make_unique<SDrumMap>();
    char name[kMaxPath];
    GetFileName(path, name, false);
    // A file with this general name says nothing about the kit, so the map takes the name of its
    // folder.
    if (StrEquals(name, "DrumKit", true))
        GetParentFolderName(path, name, false);
    StrCopy(map->name, name, 63);
    StrCopy(map->category, category ? category : "", 127);

    // Below 0 means that numbering has not begun. StartNote or the first line holding just a name
    // begins it, and from then on lines of the form note=name are skipped.
    int runningNote = -1;
    for (char* line : text.lines)
    {
        if (map->count >= kMaxDrumMapEntries)
            break;
        char* fields[4] = {};
        const int n = SplitString(line, '=', fields, 4);
        if (n <= 0 || !fields[0] || !fields[0][0])
            continue;
        if (std::strcmp(fields[0], "Version") == 0 || std::strcmp(fields[0], "Type") == 0)
            continue;
        if (std::strcmp(fields[0], "StartNote") == 0)
        {
            // Only the first StartNote that yields a note counts, and it has no effect once names
            // have been numbered.
            if (runningNote < 0 && n > 1)
                runningNote = NoteNameToNumber(fields[1], true, false);
            continue;
        }
        int note;
        const char* entryName;
        if (n == 1)
        {
            // Without a StartNote the names count up from 36: "Kick" gets 36 and the next name 37.
            note = runningNote < 0 ? 36 : runningNote;
            runningNote = note + 1;
            entryName = fields[0];
        }
        else if (n == 2 && runningNote < 0)
        {
            note = NoteNameToNumber(fields[0], true, false);
            entryName = fields[1];
        }
        else
            continue;
        // Each name gets its own buffer, which the map's destructor frees.
        char* buffer = new char[64];
        StrCopy(buffer, entryName, 63);
        map->entryNames[map->count] = buffer;
        map->entryNotes[map->count] = note;
        ++map->count;
    }
    return map.release();
}

// Splits the offset into three table indices whose ratios multiply: 2048 units to a coarse step,
// 16 to a medium one, and single units. For example, 5000 = 2 * 2048 + 56 * 16 + 8 gives the
// indices 130, 184 and 8.
float PitchOffsetToRatio(int32_t x)
{
    int32_t coarse, medium, fine;
    if (x >= 0)
    {
        coarse = (x >> 11) + 128;
        medium = ((x >> 4) & 127) + 128;
        fine = x & 15;
    }
    else
    {
        // Negating INT32_MIN overflows; the coarse clamp makes it the lowest ratio anyway.
        const int64_t c = -static_cast<int64_t>(x);
        // The magnitude is split, so all three parts point downwards: -5000 gives 126, 72 and 24.
        // The fine table keeps its entries for negative offsets at 16..31.
        const int64_t c11 = c >> 11;
        coarse = c11 > 128 ? 0 : 128 - static_cast<int32_t>(c11);
        medium = 128 - static_cast<int32_t>((c >> 4) & 127);
        fine = 16 + static_cast<int32_t>(c & 15);
    }
    if (coarse < 0)
        coarse = 0;
    // Reached from an offset of 262144 upwards. Only the coarse part is held; the medium and fine
    // parts still vary.
    if (coarse > 255)
        coarse = 255;
    return SemitoneRatioTable[coarse] * FineRatioTable[medium] * SubCentRatioTable[fine];
}

void FrequencyToNote(double frequency, int16_t* note, int16_t* cents)
{
    // The factor is 12 / ln 2, and 220 Hz is note 57. For 450 Hz, x is 69.389, which gives note 69
    // and 39 cents.
    const double x = std::log(frequency / 220.0) * 17.31234049066757 + 57.0;
    int n = 0, c = 0;
    // A frequency of 0 or below makes the logarithm infinite or NaN. That, or a note outside 16
    // bits, gives note 0 and 0 cents, since converting such a value to an integer would be
    // undefined.
    if (std::isfinite(x) && x > -32768.0 && x < 32767.0)
    {
        n = static_cast<int>(x + 0.5);
        c = static_cast<int>((x - n) * 100.0 + 0.5);
    }
    if (note)
        *note = static_cast<int16_t>(n);
    if (cents)
        *cents = static_cast<int16_t>(c);
}

// The reverse of FrequencyToNote, up to its rounding to whole cents: note 69 with 39 cents gives
// 450.02 Hz.
void NoteToFrequency(double* frequency, int16_t note, int16_t cents)
{
    if (frequency)
        *frequency = 220.0 * std::pow(2.0, (note - 57) / 12.0 + cents / 1200.0);
}

// Curves 2 and 3 reshape the two positions through a table; any other value leaves them linear.
// The position is not clamped here.
void GetCrossfadeGains(float position, int curve, float* first, float* second)
{
    float a = 1.0f - position;
    float b = position;
    if (curve == 2)
    {
        a = LookupCurve128(a, EqualPowerCurve);
        b = LookupCurve128(b, EqualPowerCurve);
    }
    else if (curve == 3)
    {
        a = LookupCurve128(a, SqrtCurve);
        b = LookupCurve128(b, SqrtCurve);
    }
    // Doubled so that a linear fade has both gains at 1 in the middle, position 0.5, and reaches 2
    // and 0 at the ends.
    if (first)
        *first = a * 2.0f;
    if (second)
        *second = b * 2.0f;
}

const float* GetTimeTable(int kind)
{
    // The result points into the current table set and is not the caller's to free. It is null
    // while no set exists.
    CSampleRateTables* tables = GetSampleRateTables();
    if (!tables)
        return nullptr;
    if (kind == 0)
        return tables->ShortTimeSamplesCurve;
    if (kind == 1)
        return tables->EnvelopeTimeSamplesCurve;
    return tables->FadeTimeSamplesCurve;
}

const float* GetEnvelopeTimeTable(bool envelope)
{
    return GetTimeTable(envelope ? 1 : 0);
}

int GetMaxVoiceCount()
{
    // The device is asked once, on the first call, so the limit stays the same for the life of the
    // process.
    static const int performanceClass = GetDevicePerformanceClass();
    if (performanceClass == 0 || performanceClass == 1)
        return 64;
    return performanceClass == 2 ? 32 : 8;
}
