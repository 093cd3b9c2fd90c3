// Note, velocity and tempo fields in the file names of samples.
#include "foundation/Files.h"
#include "foundation/Text.h"

#include <cstring>
#include <string>
#include <vector>

namespace
{
// Characters a name output takes. The terminator comes on top, so callers pass buffers of 64
// bytes.
constexpr int kNameLimit = 63;
// Size of the token pointer arrays below. It is also passed to SplitString as the limit, so the
// two must change together.
constexpr int kMaxTokens = 64;

bool IsPathSeparator(char c)
{
    return c == '\\' || c == '/';
}

bool IsNameSeparator(int c)
{
    // 0 stands for "no previous character" and for the end of the text.
    return c == 0 || c == ' ' || c == '-' || c == '.' || c == '_';
}

// Semitone above C, 0 to 11, of a letter that Fold has already made lower case. The letter must
// lie in a to g, because it indexes the table directly.
int PitchClass(char letter)
{
    static const int pitches[7] = {9, 11, 0, 2, 4, 5, 7}; // a..g
    return pitches[letter - 'a'];
}

char Fold(char c)
{
    return (c >= 'A' && c <= 'Y') ? static_cast<char>(c + 32) : c;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

enum ETokenKind
{
    kNoteName,
    kNoteWithOctave,
    kNumber
};

// One field found by the scan in ParseSampleFileName. The meaning of value depends on kind:
// semitones above C for a bare note name, a full note number when an octave was given, or the
// decimal number itself.
struct SToken
{
    // Index of the field's first character in the file name without its folders; the sample's own
    // name is cut just before the first of these.
    size_t position;
    int value;
    ETokenKind kind;
};

// A null output means the caller does not want the text. Longer texts are cut at kNameLimit.
void CopyName(char* out, const std::string& text)
{
    if (out)
        StrCopy(out, text.c_str(), kNameLimit);
}

// The texts between separators: file name, the folder holding it and the one above.
struct SPathParts
{
    std::string fileName, folder, folderAbove;
    // Callers test this count rather than an empty folder text to tell how much of a path there
    // was.
    int separators = 0;
};

// Cuts the text at its last three separators. The folder above is filled only when a separator
// stands in front of it too: "/x/y/z" gives folder "y" and folderAbove "x", while "x/y/z" leaves
// folderAbove empty.
SPathParts SplitParts(const std::string& text)
{
    SPathParts parts;
    std::vector<size_t> seps;
    for (size_t i = 0; i < text.size(); ++i)
        if (IsPathSeparator(text[i]))
            seps.push_back(i);
    parts.separators = static_cast<int>(seps.size());
    if (seps.empty())
    {
        parts.fileName = text;
        return parts;
    }
    size_t last = seps.back();
    parts.fileName = text.substr(last + 1);
    if (seps.size() >= 2)
    {
        size_t before = seps[seps.size() - 2];
        parts.folder = text.substr(before + 1, last - before - 1);
        if (seps.size() >= 3)
        {
            size_t above = seps[seps.size() - 3];
            parts.folderAbove = text.substr(above + 1, before - above - 1);
        }
    }
    else
        parts.folder = text.substr(0, last);
    return parts;
}

// Joins the tokens from first up to but not including end. A joinChar of 0 puts them together with
// nothing between, and an empty range gives an empty text.
std::string JoinTokens(char** tokens, int first, int end, char joinChar)
{
    std::string joined;
    for (int i = first; i < end; ++i)
    {
        if (i > first && joinChar)
            joined += joinChar;
        joined += tokens[i];
    }
    return joined;
}

// Reads the leading digits and stops at the first other character; without a leading digit the
// result is 0.
int ParseDecimal(const char* text)
{
    int64_t value = 0;
    // Digits are dropped once the value has nine of them, so the result always fits an int:
    // "1234567890" gives 123456789.
    for (const char* p = text; IsDigit(*p); ++p)
        if (value < 100000000)
            value = value * 10 + (*p - '0');
    return static_cast<int>(value);
}
} // namespace

// Works in two steps: a scan collects note and number fields as tokens, then their count and the
// place of the first note with an octave decide which output each one fills. "Piano_C#4_100.wav"
// gives the tokens 61 and 100, hence the name "Piano", root note 61 and velocity 100.
bool ParseSampleFileName(const char* path, int, char* name, char* suffix, const char*, bool* nameIsFileName,
                         int* rootNote, float* velocity, int* velocityLow, int* velocityHigh, int* tempo,
                         bool splitSuffix, bool readTempo)
{
    // The defaults are set before the path is tested, so a null path still leaves defined results.
    // tempo is left alone here, which lets the caller keep its own value.
    if (rootNote) *rootNote = -1;
    if (velocityLow) *velocityLow = -1;
    if (velocityHigh) *velocityHigh = -1;
    if (velocity) *velocity = -1.0f;
    if (name) name[0] = 0;
    if (suffix) suffix[0] = 0;
    if (nameIsFileName) *nameIsFileName = true;
    if (!path)
        return true;

    std::string text(path, strnlen(path, kMaxPath - 1));
    size_t lastSep = text.find_last_of("\\/");
    size_t dot = text.find_last_of('.');
    // Only a dot behind the last separator starts an extension; a dot in a folder name must not
    // cut the path.
    if (dot != std::string::npos && (lastSep == std::string::npos || dot > lastSep))
        text.resize(dot);
    SPathParts parts = SplitParts(text);
    const std::string& file = parts.fileName;

    std::vector<SToken> tokens;
    int firstNoteWithOctave = -1;
    int previous = 0;
    size_t k = 0;
    // Gives 0 past the end, which counts as a separator. The look-ahead of up to three characters
    // below therefore needs no length checks and accepts a field that ends the name.
    auto at = [&](size_t i) -> char { return i < file.size() ? Fold(file[i]) : 0; };
    while (k < file.size())
    {
        char x = at(k);
        // A note must start the name or follow a separator, so the "a" in "Piano" is not taken for
        // one.
        if (x >= 'a' && x <= 'g' && IsNameSeparator(previous))
        {
            char next = at(k + 1);
            // Here "b" is the flat sign, so "Bb3" reads as 11 + 12 * 4 - 1 = 58.
            if (next == '#' || next == 'b')
            {
                int w = next == '#' ? 1 : -1;
                char after = at(k + 2);
                if (IsNameSeparator(after))
                {
                    tokens.push_back({k, PitchClass(x) + w, kNoteName});
                    previous = next;
                    k += 2;
                    continue;
                }
                // The octave is a single digit with a separator behind it: "C#10" yields no token.
                // Octave 4 of C is 60, because one is added to the octave before multiplying.
                if (IsDigit(after) && IsNameSeparator(at(k + 3)))
                {
                    if (firstNoteWithOctave < 0)
                        firstNoteWithOctave = static_cast<int>(tokens.size());
                    tokens.push_back({k, PitchClass(x) + 12 * (after - '0' + 1) + w, kNoteWithOctave});
                    previous = after;
                    k += 3;
                    continue;
                }
            }
            else if (IsDigit(next) && IsNameSeparator(at(k + 2)))
            {
                if (firstNoteWithOctave < 0)
                    firstNoteWithOctave = static_cast<int>(tokens.size());
                tokens.push_back({k, PitchClass(x) + 12 * (next - '0' + 1), kNoteWithOctave});
                previous = next;
                k += 2;
                continue;
            }
            else if (IsNameSeparator(next))
            {
                tokens.push_back({k, PitchClass(x), kNoteName});
            }
        }
        else if (IsDigit(x) && (previous == 0 || previous == '-' || previous == '.' || previous == '_'))
        {
            size_t end = k;
            while (end < file.size() && IsDigit(file[end]))
                ++end;
            int number = ParseDecimal(file.c_str() + k);
            // When the tempo is wanted, numbers never become tokens, so they neither fill the
            // velocities nor shorten the name. The last number from 60 to 239 wins.
            if (readTempo)
            {
                if (number >= 60 && number <= 239 && tempo)
                    *tempo = number;
            }
            else
                tokens.push_back({k, number, kNumber});
            if (end >= file.size())
                break;
            previous = at(end);
            // The character behind the digits is consumed as well, so it has to be kept in
            // previous for the next field to see its separator. In "120bpm" that character is "b",
            // and the number still counts.
            k = end + 1;
            continue;
        }
        previous = x;
        ++k;
    }

    std::string baseName = file;
    if (!tokens.empty())
        baseName = tokens[0].position == 0 ? std::string() : file.substr(0, tokens[0].position - 1);
    if (baseName.empty())
    {
        if (nameIsFileName)
            *nameIsFileName = false;
        if (parts.separators >= 2)
            CopyName(name, parts.folder);
    }
    else
    {
        if (splitSuffix)
        {
            // The first separator decides: with readTempo set, "Kick-120" becomes the name "Kick"
            // and the suffix "120".
            size_t cut = baseName.find_first_of("-._");
            if (cut != std::string::npos)
            {
                CopyName(suffix, baseName.substr(cut + 1));
                baseName.resize(cut);
            }
        }
        CopyName(name, baseName);
    }

    size_t count = tokens.size();
    auto value = [&](size_t i) { return tokens[i].value; };
    // The name leads with a full note. One value behind it is the velocity, two are the velocity
    // range, and three or more are the velocity followed by the range.
    if (count > 0 && firstNoteWithOctave == 0)
    {
        if (rootNote) *rootNote = value(0);
        if (count == 2 && velocity)
            *velocity = static_cast<float>(value(1));
        else if (count == 3)
        {
            if (velocityLow) *velocityLow = value(1);
            if (velocityHigh) *velocityHigh = value(2);
        }
        else if (count >= 4)
        {
            if (velocity) *velocity = static_cast<float>(value(1));
            if (velocityLow) *velocityLow = value(2);
            if (velocityHigh) *velocityHigh = value(3);
        }
    }
    else if (count > 0 && firstNoteWithOctave < 0)
    {
        if (count == 1)
        {
            if (velocity) *velocity = static_cast<float>(value(0));
        }
        else if (count == 2 && tokens[0].kind == kNumber)
        {
            if (tokens[1].kind == kNoteName)
            {
                // An octave number in front of a bare note name: "Kick_5_C#" gives 5 * 12 + 1 =
                // 61.
                if (rootNote) *rootNote = value(0) * 12 + value(1);
            }
            else if (tokens[1].kind == kNumber)
            {
                if (velocityLow) *velocityLow = value(0);
                if (velocityHigh) *velocityHigh = value(1);
            }
        }
        else if (count >= 3)
        {
            if (velocity) *velocity = static_cast<float>(value(0));
            if (velocityLow) *velocityLow = value(1);
            if (velocityHigh) *velocityHigh = value(2);
        }
    }
    return true;
}

// Splits the file name into tokens and looks for the one that reads as a note. Tokens before it
// form the name and those behind it the numbers; without a note, the name table may supply one.
bool ParseSampleNameTokens(const char* path, int length, bool dropExtension, char* name, char* folder,
                           bool* nameIsFileName, int* rootNote, int* number1, int* number2, int* number3,
                           char joinChar, const SNoteNameValue* nameTable)
{
    if (rootNote) *rootNote = -1;
    if (number1) *number1 = -1;
    if (number2) *number2 = -1;
    if (number3) *number3 = -1;
    if (name) name[0] = 0;
    if (nameIsFileName) *nameIsFileName = true;
    if (!path || length <= 0)
        return false;
    // The length bounds the read, so the text need not be terminated within it.
    std::string text(path, strnlen(path, static_cast<size_t>(length)));
    if (dropExtension)
    {
        size_t dot = text.find_last_of('.');
        if (dot != std::string::npos)
            text.resize(dot);
    }
    SPathParts parts = SplitParts(text);
    if (parts.separators == 1)
        return false;
    bool hasParent = parts.separators >= 2;

    // Split at "." and, separately, the first "."-token at "_": the split with more
    // tokens wins ("_" on a tie).
    std::vector<char> dotText(parts.fileName.begin(), parts.fileName.end());
    dotText.push_back(0);
    char* dotTokens[kMaxTokens];
    int dotCount = SplitString(dotText.data(), '.', dotTokens, kMaxTokens);
    std::string first = dotCount > 0 ? dotTokens[0] : "";
    std::vector<char> underscoreText(first.begin(), first.end());
    underscoreText.push_back(0);
    char* underscoreTokens[kMaxTokens];
    int underscoreCount = SplitString(underscoreText.data(), '_', underscoreTokens, kMaxTokens);
    char** tokens = underscoreCount >= dotCount ? underscoreTokens : dotTokens;
    int count = underscoreCount >= dotCount ? underscoreCount : dotCount;

    int noteIndex = -1;
    // Searched from the end, so the last note wins. A result of 0 counts as no note.
    for (int i = count - 1; i >= 0 && noteIndex < 0; --i)
    {
        int note = NoteNameToNumber(tokens[i], false, false);
        if (note > 0)
        {
            noteIndex = i;
            if (rootNote) *rootNote = note;
        }
    }
    // Declared outside the block because tokens may be pointed at this array, which is then read
    // until the function returns.
    std::vector<char> spaceText;
    char* spaceTokens[kMaxTokens];
    if (noteIndex < 0 && count == 1)
    {
        spaceText.assign(tokens[0], tokens[0] + strlen(tokens[0]) + 1);
        int spaceCount = SplitString(spaceText.data(), ' ', spaceTokens, kMaxTokens);
        for (int i = spaceCount - 1; i >= 0 && noteIndex < 0; --i)
        {
            int note = NoteNameToNumber(spaceTokens[i], false, false);
            if (note > 0)
            {
                noteIndex = i;
                if (rootNote) *rootNote = note;
                tokens = spaceTokens;
                count = spaceCount;
            }
        }
    }

    if (noteIndex < 0)
    {
        int nameEnd = count;
        // A trailing number (a round robin or layer index) is not part of the name.
        if (count > 0 && tokens[count - 1][0] >= '1' && tokens[count - 1][0] <= '9')
        {
            if (number1) *number1 = ParseDecimal(tokens[count - 1]);
            nameEnd = count - 1;
        }
        CopyName(name, JoinTokens(tokens, 0, nameEnd, joinChar));
        if (nameTable)
        {
            int note = 0;
            std::string joined = JoinTokens(tokens, 0, nameEnd, joinChar);
            for (const SNoteNameValue* entry = nameTable; entry->name; ++entry)
                if (joined == entry->name)
                {
                    note = entry->note;
                    break;
                }
            // A name absent from the table gives note 0, not -1, so the call still succeeds when
            // rootNote is given. The comparison is exact, including case.
            if (rootNote) *rootNote = note;
            if (nameIsFileName) *nameIsFileName = false;
            CopyName(name, parts.folder);
            CopyName(folder, parts.folderAbove);
        }
        // Without a table rootNote is still -1 here, so the result is false although name and
        // number1 may have been filled.
        return rootNote && *rootNote >= 0;
    }

    // With the note in front there is no name left in the file name, so the names move up one
    // folder level.
    if (noteIndex == 0 && hasParent)
    {
        if (nameIsFileName) *nameIsFileName = false;
        CopyName(name, parts.folder);
        CopyName(folder, parts.folderAbove);
    }
    else if (noteIndex > 0)
    {
        CopyName(name, JoinTokens(tokens, 0, noteIndex, joinChar));
        CopyName(folder, hasParent ? parts.folder : std::string());
    }
    // Counts the note itself. One token behind it goes to number1, but two go to number2 and
    // number3 and leave number1 at -1: C4, 10, 90 gives 10 and 90. More than two are ignored.
    int after = count - noteIndex;
    if (after == 2)
    {
        if (number1) *number1 = ParseDecimal(tokens[noteIndex + 1]);
    }
    else if (after == 3)
    {
        if (number2) *number2 = ParseDecimal(tokens[noteIndex + 1]);
        if (number3) *number3 = ParseDecimal(tokens[noteIndex + 2]);
    }
    return true;
}

// Works on a copy cut at 63 characters, as SplitString takes a writable text; notes further along
// are not found.
int NoteFromName(const char* name, bool forceDefaultOffset)
{
    if (!name)
        return 0;
    char copy[64];
    StrCopy(copy, name, 63);
    char* tokens[kMaxTokens];
    int count = SplitString(copy, '.', tokens, kMaxTokens);
    for (int i = 0; i < count; ++i)
    {
        int note = NoteNameToNumber(tokens[i], false, forceDefaultOffset);
        if (note > 0)
            return note;
    }
    return 0;
}

// Needs a length of at least 2, as one byte of the copy is kept for the terminator.
int NoteFromDottedName(const char* name, int length, bool skipLast)
{
    if (!name || length <= 1)
        return 0;
    std::vector<char> copy(static_cast<size_t>(length));
    StrCopy(copy.data(), name, length - 1);
    char* tokens[kMaxTokens];
    int count = SplitString(copy.data(), '.', tokens, kMaxTokens);
    // The first token is never tried, as it is the name. With skipLast, "Kick.C4.wav" starts at
    // "C4" and passes over "wav".
    for (int i = count - (skipLast ? 2 : 1); i >= 1; --i)
    {
        int note = NoteNameToNumber(tokens[i], false, false);
        if (note > 0)
            return note;
    }
    return 0;
}
