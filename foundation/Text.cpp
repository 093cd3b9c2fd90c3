/*
 * Converts between values and text and edits NUL-terminated byte strings, largely in buffers that
 * the caller supplies. A limit counts text bytes without the terminator, so such a buffer needs
 * limit + 1 bytes. The formatters build their text through the two bounded append helpers, which
 * share a running length and cut what does not fit. SplitString and SplitLines write terminators
 * into the given text and hand out pointers into it, so that text must outlive the pieces;
 * SplitStringToVector hands out heap copies instead. The one piece of shared mutable state is the
 * octave offset, which both note-name conversions read.
 */
#include "foundation/Text.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "foundation/Sortable.h"

// Added to note / 12 when a note is named and subtracted again when a name is read. With -1, note
// 60 gives 60 / 12 - 1 = 4, so "C4". Changing it between the two conversions shifts the result by
// whole octaves.
std::atomic<int> NoteOctaveOffset{-1};

namespace
{
// The position is the semitone within the octave, 0 to 11. Black keys have sharp names only, so a
// flat name such as "Db" finds no entry in NoteNameToNumber.
const char* const kNoteNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

// Folds ASCII letters only and ignores the locale. Bytes from 0x80 up pass unchanged, so UTF-8
// sequences survive the case conversions built on this and on Upper.
inline unsigned char Lower(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}

inline unsigned char Upper(unsigned char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c;
}

inline bool IsEmpty(const char* t)
{
    return !t || !*t;
}

// Appends text to out (whose current length is len) while len < limit; keeps it terminated.
void AppendBounded(char* out, int& len, const char* text, int limit)
{
    if (!text)
        return;
    // Expects len <= limit on entry. The terminator lands at out[limit] at the latest, and it is
    // rewritten even when nothing fits, so successive appends can go on without checking for a
    // full buffer.
    while (*text && len < limit)
        out[len++] = *text++;
    out[len] = 0;
}

void AppendCharBounded(char* out, int& len, char c, int limit)
{
    if (len < limit)
        out[len++] = c;
    out[len] = 0;
}

// A null pointer ranks as an empty text, which gives the comparisons and sorts below a complete
// order even over lists with gaps.
int CompareBytes(const char* a, const char* b)
{
    return std::strcmp(a ? a : "", b ? b : "");   // strcmp compares as unsigned char
}

// Largest integer fitting float arithmetic results without overflow in the formatter.
int64_t TruncPositive(float x)
{
    // Written as a negated comparison so that NaN, for which every comparison is false, also ends
    // up as 0 along with the negative numbers.
    if (!(x >= 0.0f))
        return 0;
    // Converting a float outside the range of int64_t is undefined. The cap lies just below 2^63
    // (about 9.22e18) and also catches infinity.
    if (x >= 9.0e18f)
        return INT64_C(9000000000000000000);
    return static_cast<int64_t>(x);
}
} // namespace

// ---- Numbers and units --------------------------------------------------------

void IntToText(int32_t value, char* out, int radix)
{
    // The caller's buffer must hold the sign, the digits and the terminator: 12 bytes for radix 10
    // ("-2147483648") and up to 34 for radix 2.
    if (!out)
        return;
    out[0] = 0;
    if (radix < 2 || radix > 36)
        return;
    // Symmetric digit table: negative remainders index left of the middle, so the most
    // negative value needs no negation.
    static const char kDigits[] = "zyxwvutsrqponmlkjihgfedcba9876543210123456789abcdefghijklmnopqrstuvwxyz";
    char tmp[40];
    int n = 0;
    int32_t v = value;
    // Digits come out lowest first and are reversed below. Testing after the first round makes 0
    // give "0" instead of an empty text.
    do
    {
        // The remainder takes the sign of v. For -255 in radix 16, -255 % 16 is -15, and index 35
        // - 15 = 20 is 'f'; the next v is -15, which gives 'f' again, so the result is "-ff".
        tmp[n++] = kDigits[35 + v % radix];
        v /= radix;
    } while (v != 0);
    int len = 0;
    if (value < 0)
        out[len++] = '-';
    while (n > 0)
        out[len++] = tmp[--n];
    out[len] = 0;
}

void Int64ToText(int64_t value, char* out)
{
    if (!out)
        return;
    // The longest value, "-9223372036854775808", has 20 characters, so out must have 21 bytes.
    std::snprintf(out, 21, "%lld", static_cast<long long>(value));
}

int64_t TextToInt64(const char* text)
{
    if (IsEmpty(text) || text[0] == '0')
        return 0;
    bool negative = false;
    if (*text == '-')
    {
        negative = true;
        ++text;
    }
    uint64_t v = 0;   // unsigned so overlong texts wrap instead of overflowing
    for (; *text; ++text)
        v = v * 10u + static_cast<uint64_t>(static_cast<int64_t>(*text - '0'));
    // Negating in unsigned arithmetic lets the lowest int64_t value through: its magnitude 2^63
    // fits in uint64_t but not in int64_t.
    if (negative)
        v = 0u - v;
    return static_cast<int64_t>(v);
}

void FormatValue(float value, char* out, const char* unit, int decimals, int width, int limit,
                 bool plus, bool trim)
{
    if (!out)
        return;
    out[0] = 0;
    if (limit <= 0)
        return;
    // Shifts the wanted decimals in front of the point, so that a single integer holds the whole
    // rounded number: 3.14159 with 2 decimals becomes 314, printed as 314 / 100 and 314 % 100.
    int64_t scale = 1;
    if (decimals >= 1 && decimals <= 5)
        for (int i = 0; i < decimals; ++i)
            scale *= 10;
    int len = 0;
    // The sign counts against the limit so a caller's buffer of limit + 1 bytes always holds the text.
    if (value > 0.0f)
    {
        if (plus)
            AppendCharBounded(out, len, '+', limit);
    }
    else if (value < 0.0f)
    {
        AppendCharBounded(out, len, '-', limit);
        value = -value;
    }
    // Remembered so that the padding below can leave the sign out of the width.
    const int signLength = len;
    // Adding 0.5 before truncation rounds to nearest. The value is already a magnitude here, so
    // -2.5 with no decimals gives "-3" just as 2.5 gives "3".
    int64_t v = TruncPositive(static_cast<float>(scale) * value + 0.5f);
    // Drops at most one trailing zero: 2.50 becomes "2.5" and 2.00 becomes "2.0". With one
    // decimal, 3.0 becomes "3", because decimals reaches 0 also suppresses the point. The number
    // is rounded afresh at the smaller scale.
    if (trim && decimals > 0 && v % 10 == 0 && scale >= 10)
    {
        scale /= 10;
        --decimals;
        v = TruncPositive(static_cast<float>(scale) * value + 0.5f);
    }
    char digits[32];
    std::snprintf(digits, sizeof(digits), "%lld", static_cast<long long>(v / scale));
    AppendBounded(out, len, digits, limit);
    if (decimals != 0)
    {
        AppendCharBounded(out, len, '.', limit);
        // The fraction is padded with leading zeros to its full number of places; 1.05 leaves the
        // remainder 5, which must read "05".
        std::snprintf(digits, sizeof(digits), "%0*lld", decimals, static_cast<long long>(v % scale));
        AppendBounded(out, len, digits, limit);
    }
    // Pads after the number, so the unit starts in the same column for numbers up to width
    // characters. A longer number is not cut to width.
    while (width != 0 && len - signLength < width && len < limit)
        AppendCharBounded(out, len, ' ', limit);
    if (unit)
    {
        AppendCharBounded(out, len, ' ', limit);
        AppendBounded(out, len, unit, limit);
    }
}

void FormatInt(int32_t value, char* out, const char* unit, int width, int limit, bool plus)
{
    if (!out)
        return;
    out[0] = 0;
    int len = 0;
    if (plus && value > 0)
        AppendCharBounded(out, len, '+', limit);
    char digits[16];
    IntToText(value, digits, 10);
    AppendBounded(out, len, digits, limit);
    // The sign counts toward width here, whereas FormatValue leaves it out.
    while (width != 0 && len < width && len < limit)
        AppendCharBounded(out, len, ' ', limit);
    if (unit)
    {
        AppendCharBounded(out, len, ' ', limit);
        AppendBounded(out, len, unit, limit);
    }
}

void FormatDecibels(float gain, char* out, int limit, bool trim)
{
    if (!out)
        return;
    // Zero and negative gains must leave before the logarithm, which has no finite value for them.
    // The bounds correspond to -200 dB here and +180 dB below.
    if (gain < 1e-10f)
    {
        StrCopy(out, "-inf dB", limit);
        return;
    }
    if (gain > 1e9f)
    {
        StrCopy(out, "+inf dB", limit);
        return;
    }
    // Amplitude ratio to decibels: a gain of 0.5 gives about -6.02. The further the level is from
    // 0 dB, the fewer decimals are shown, so the text stays near three significant digits: "-6.02
    // dB", "+12.5 dB", "+45 dB".
    const float d = 20.0f * std::log10(gain);
    int decimals;
    if (d < -40.0f)
        decimals = 0;
    else if (d < -10.0f)
        decimals = 1;
    else if (d < 10.0f)
        decimals = 2;
    else if (d < 40.0f)
        decimals = 1;
    else
        decimals = 0;
    FormatValue(d, out, "dB", decimals, 0, limit, true, trim);
}

void FormatTime(float seconds, char* out, int limit, bool trim)
{
    // 0.25 reads "250 ms", 1.25 reads "1.25 s" and 2.5 reads "2.5 s". The trim flag has no effect
    // on milliseconds, which carry no decimals to drop.
    if (seconds < 1.0f)
        FormatValue(seconds * 1000.0f, out, "ms", 0, 0, limit, false, trim);
    else if (seconds < 2.0f)
        FormatValue(seconds, out, "s", 2, 0, limit, false, trim);
    else
        FormatValue(seconds, out, "s", 1, 0, limit, false, trim);
}

void FormatFrequency(float hertz, char* out, int limit, bool trim)
{
    // The steps keep about three digits for audible frequencies: 440 gives "440 Hz", 2540 gives
    // "2.54 kHz" and 12500 gives "12.5 kHz".
    if (hertz < 1.0f)
        FormatValue(hertz, out, "Hz", 2, 0, limit, false, trim);
    else if (hertz < 10.0f)
        FormatValue(hertz, out, "Hz", 1, 0, limit, false, trim);
    else if (hertz < 1000.0f)
        FormatValue(hertz, out, "Hz", 0, 0, limit, false, trim);
    else if (hertz < 10000.0f)
        FormatValue(hertz * 0.001f, out, "kHz", 2, 0, limit, false, trim);
    else
        FormatValue(hertz * 0.001f, out, "kHz", 1, 0, limit, false, trim);
}

void FormatSemitones(int32_t value, char* out, int limit)
{
    if (!out)
        return;
    // The input counts 1/128 semitone steps with zero at 8192. For example, 10624 / 128 - 64 = 19
    // semitones, which is 1 octave and a rest of 7: "1 oct 7.0 semi".
    const float s = static_cast<float>(value) / 128.0f - 64.0f;
    // Because the division truncates, octaves and rest carry the same sign: -19 semitones read "-1
    // oct -7.0 semi". Rounding down would give -2 octaves and +5 instead.
    const int octaves = static_cast<int>(s / 12.0f);   // toward zero
    const float rest = s - 12.0f * static_cast<float>(octaves);
    if (octaves == 0)
    {
        FormatValue(rest, out, "semi", 2, 0, limit, false, true);
        return;
    }
    char text[64];
    char number[16];
    int len = 0;
    text[0] = 0;
    IntToText(octaves, number, 10);
    AppendBounded(text, len, number, 15);
    AppendBounded(text, len, " oct", 15);
    if (rest != 0.0f)
    {
        // Both parts go through local buffers, each piece held to 15 characters, so that the
        // caller's limit is applied once to the finished text.
        char semis[16];
        FormatValue(rest, semis, "semi", 2, 0, 15, false, true);
        AppendCharBounded(text, len, ' ', 63);
        AppendBounded(text, len, semis, 63);
    }
    StrCopy(out, text, limit);
}

void IntToHexText(int32_t value, char* out, int size)
{
    if (!out)
        return;
    int digits;
    // The size is the number of digits, with 0 meaning 4. For a size not listed here out stays
    // untouched, without even a terminator. Otherwise it needs digits + 1 bytes.
    switch (size)
    {
    case 2: digits = 2; break;
    case 3: digits = 3; break;
    case 0:
    case 4: digits = 4; break;
    case 8: digits = 8; break;
    default: return;
    }
    static const char kHex[] = "0123456789ABCDEF";
    // -1 is the "none" value that HexTextToInt reads back from "FFFF".
    uint32_t v = (size == 8 && value == -1) ? 0xFFFFu : static_cast<uint32_t>(value);
    // Filled from the right, so missing high digits become zeros and surplus ones are dropped:
    // 0x12345 at size 4 gives "2345".
    for (int i = digits - 1; i >= 0; --i)
    {
        out[i] = kHex[v & 15u];
        v >>= 4;
    }
    out[digits] = 0;
}

int32_t HexTextToInt(const char* text)
{
    if (!text)
        return 0;
    if (std::strcmp(text, "FFFF") == 0)
        return -1;
    static const char kHex[] = "0123456789ABCDEF";
    // At most the first 8 characters are read, as many as 32 bits can hold; further shifts would
    // push the leading digits out.
    size_t n = std::strlen(text);
    if (n > 8)
        n = 8;
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i)
    {
        const char* p = std::strchr(kHex, text[i]);
        // A character outside the uppercase digits still takes up a place and counts as 0, so
        // "1G2" reads as 0x102. Lowercase letters fall under this too.
        v = (v << 4) | static_cast<uint32_t>(p ? p - kHex : 0);
    }
    return static_cast<int32_t>(v);
}

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    // Zero is also the value of a valid digit, so code that must tell bad input apart has to check
    // the character first, as HexTextToNibbles and ParseColor do.
    return 0;
}

int HexTextToNibbles(const char* text, uint8_t* out, int capacity)
{
    // Stores one digit per byte, so "1F" gives 1 and 15 and returns 2. Lowercase is refused. On a
    // refusal the array may already hold the digits read so far, so the returned count alone tells
    // whether its content is valid.
    if (!out || capacity <= 0)
        return 0;
    out[0] = 0;
    if (!text)
        return 0;
    int count = 0;
    for (; *text; ++text)
    {
        const char c = *text;
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return 0;
        if (count >= capacity)
            return 0;   // does not fit: refuse rather than write past the caller's array
        out[count++] = static_cast<uint8_t>(HexDigitValue(c));
    }
    return count;
}

void HexPairsToBytes(const char* text, uint8_t* out, int count)
{
    // Unlike HexTextToNibbles this does not validate, and it fills all count bytes whatever the
    // length of the text: "A5F" with count 3 gives A5, F0, 00. Characters that are not uppercase
    // hex digits read as 0.
    if (!text || !out)
        return;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return 0;
    };
    bool ended = false;   // characters past the terminator count as 0
    for (int i = 0; i < count; ++i)
    {
        int hi = 0, lo = 0;
        if (!ended && text[0])
            hi = nibble(*text++);
        else
            ended = true;
        if (!ended && text[0])
            lo = nibble(*text++);
        else
            ended = true;
        out[i] = static_cast<uint8_t>((hi << 4) | lo);
    }
}

void SplitHexNibbles32(uint32_t value, uint8_t* out)
{
    // The highest digit goes first: 0x12345678 gives 1, 2, up to 8. JoinHexNibbles32 expects the
    // same order.
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<uint8_t>((value >> (28 - 4 * i)) & 15u);
}

void SplitHexNibbles64(uint64_t value, uint8_t* out)
{
    for (int i = 0; i < 16; ++i)
        out[i] = static_cast<uint8_t>((value >> (60 - 4 * i)) & 15u);
}

uint32_t JoinHexNibbles32(const uint8_t* nibbles)
{
    uint32_t v = 0;
    // The mask drops upper bits that a stored digit might carry, which would otherwise spill into
    // the digit before it.
    for (int i = 0; i < 8; ++i)
        v = (v << 4) | (nibbles[i] & 15u);
    return v;
}

void FormatDottedBytes(const uint8_t* bytes, char* out, int limit)
{
    if (!out)
        return;
    char text[20];
    std::snprintf(text, sizeof(text), "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
    StrCopy(out, text, limit);
}

const char* BoolToText(bool flag)
{
    return flag ? "yes" : "no";
}

bool ParseBool(const char* text, bool defaultValue)
{
    // The default applies to null and empty text only; other words, "1" among them, count as
    // false. The comparison works on an uppercase copy, so the caller's text stays as it is.
    if (IsEmpty(text))
        return defaultValue;
    char upper[32];
    StrCopy(upper, text, 31);
    StrToUpper(upper);
    return std::strcmp(upper, "YES") == 0 || std::strcmp(upper, "TRUE") == 0;
}

bool IsDigits(const char* text)
{
    // An empty text passes as all digits, while null does not. A caller that needs a number must
    // check for emptiness itself.
    if (!text)
        return false;
    for (; *text; ++text)
        if (*text < '0' || *text > '9')
            return false;
    return true;
}

bool IsNumberChar(char c, bool allowPoint, bool allowMinus)
{
    return (c >= '0' && c <= '9') || (allowPoint && c == '.') || (allowMinus && c == '-');
}

// ---- Note names ---------------------------------------------------------------

void NoteNumberToName(int note, char* out, int limit)
{
    if (!out)
        return;
    char text[24];
    int len = 0;
    text[0] = 0;
    // In C++ the remainder of a negative note is negative, so 12 is added before the second modulo
    // to keep the index within 0 to 11; -1 becomes 11, "B".
    AppendBounded(text, len, kNoteNames[((note % 12) + 12) % 12], 23);
    char octave[16];
    IntToText(note / 12 + NoteOctaveOffset.load(std::memory_order_relaxed), octave, 10);
    AppendBounded(text, len, octave, 23);
    StrCopy(out, text, limit);
}

int NoteNameToNumber(const char* text, bool allowNumber, bool forceDefaultOffset)
{
    // Unreadable names give 0, which is also a valid note, so the result alone does not show
    // failure. A name is a note from the table followed by an octave, 2 or 3 characters in all.
    if (!text)
        return 0;
    // A plain number is returned as it stands, without the clamp to 0..127 that names get at the
    // end.
    if (allowNumber && text[0] >= '0' && text[0] <= '9')
        return std::atoi(text);
    const size_t n = std::strlen(text);
    if (n < 2 || n > 3)
        return 0;
    size_t split = 0;
    while (split < n && text[split] != '-' && !(text[split] >= '0' && text[split] <= '9'))
        ++split;
    // split is at most 3 because of the length check above, so the zero-filled array always keeps
    // a terminator. A text that starts with a digit leaves the name empty, which StrEquals never
    // matches.
    char name[4] = {};
    std::memcpy(name, text, split);
    int index = -1;
    for (int i = 0; i < 12; ++i)
        if (StrEquals(name, kNoteNames[i], true))
        {
            index = i;
            break;
        }
    if (index < 0)
        return 0;
    const int octave = std::atoi(text + split);
    const int offset = forceDefaultOffset ? -1 : NoteOctaveOffset.load(std::memory_order_relaxed);
    // Inverse of NoteNumberToName: with offset -1, "F#3" gives 6 + (3 + 1) * 12 = 54.
    // forceDefaultOffset ignores the shared setting, for names that were written with -1.
    const int note = index + (octave - offset) * 12;
    return note < 0 ? 0 : (note > 127 ? 127 : note);
}

// ---- Copy, append and edit ----------------------------------------------------

void StrCopy(char* dst, const char* src, int limit)
{
    if (!dst)
        return;
    int len = 0;
    // Cleared before src is looked at, so null, empty input and a limit of 0 all leave an empty
    // text. It also means that src must not be dst, since the text would be gone before it is
    // copied.
    dst[0] = 0;
    if (IsEmpty(src) || limit <= 0)
        return;
    AppendBounded(dst, len, src, limit);
}

void StrAppend(char* dst, const char* src, int limit)
{
    if (!dst || IsEmpty(src))
        return;
    int len = static_cast<int>(std::strlen(dst));
    // The limit is the total length of dst after appending, not the number of characters added. A
    // dst already that long stays unchanged.
    if (len >= limit)
        return;
    AppendBounded(dst, len, src, limit);
}

char* StrDup(const char* text, int size)
{
    // The caller owns the copy and releases it with delete[]. A positive size sets the block's
    // byte count, terminator included, which leaves room to edit a short text in place.
    if (!text)
        return nullptr;
    const size_t n = std::strlen(text);
    const size_t block = size <= 0 ? n + 1 : static_cast<size_t>(size);
    char* copy = new char[block];
    const size_t k = n < block ? n : block - 1;   // a too-small block still ends terminated
    std::memcpy(copy, text, k);
    copy[k] = 0;
    return copy;
}

namespace
{
// How much of text a padded field of width keeps.
int PaddedTextLength(const char* text, int width)
{
    const int n = text ? static_cast<int>(std::strlen(text)) : 0;
    return std::min(n, width);
}
} // namespace

void StrPadLeft(char* out, const char* text, char fill, int width)
{
    if (!out)
        return;
    // out needs width + 1 bytes. A short text moves to the right end ("7" with '0' and width 3
    // gives "007"); a longer one keeps its first width characters, leaving nothing to fill.
    width = std::max(width, 0);
    const int n = PaddedTextLength(text, width);
    std::memset(out, fill, static_cast<size_t>(width - n));
    if (n > 0)
        std::memcpy(out + (width - n), text, static_cast<size_t>(n));
    out[width] = 0;
}

void StrPadRight(char* out, const char* text, char fill, int width)
{
    if (!out)
        return;
    width = std::max(width, 0);
    const int n = PaddedTextLength(text, width);
    if (n > 0)
        std::memcpy(out, text, static_cast<size_t>(n));
    std::memset(out + n, fill, static_cast<size_t>(width - n));
    out[width] = 0;
}

void CopySubstring(const char* text, int start, int end, char* out, int count)
{
    // count is the size of the buffer, terminator included, unlike the limit used elsewhere.
    if (!out || count <= 0)
        return;
    out[0] = 0;
    if (!text || start < 0)
        return;
    const int n = static_cast<int>(std::strlen(text));
    if (start >= n)
        return;
    // end is inclusive, and 0 stands for the last character: "abcdef" from 1 to 3 gives "bcd",
    // from 1 to 0 gives "bcdef".
    int stop = (end == 0 || end >= n) ? n - 1 : end;
    int len = 0;
    for (int i = start; i <= stop && len < count - 1; ++i)
        out[len++] = text[i];
    out[len] = 0;
}

void CopyWithoutSpaces(const char* text, char* out)
{
    if (!out)
        return;
    // There is no limit, so out must be as large as text with its terminator. The write position
    // never passes the read position, so both may be the same buffer.
    int len = 0;
    if (text)
        for (; *text; ++text)
            if (*text != ' ')
                out[len++] = *text;
    out[len] = 0;
}

namespace
{
bool ReplaceAt(char* text, char* at, size_t findLength, const char* replacement, int limit)
{
    const size_t length = std::strlen(text);
    const size_t replacementLength = replacement ? std::strlen(replacement) : 0;
    // The final length is checked before anything moves, so a replacement that does not fit leaves
    // the text whole instead of cut.
    const size_t newLength = length - findLength + replacementLength;
    if (limit < 0 || newLength > static_cast<size_t>(limit))
        return false;
    char* tail = at + findLength;
    // The tail, terminator included, has to move before the replacement is written, because a
    // longer replacement would overwrite its start. memmove is needed as the old and new places
    // overlap.
    std::memmove(at + replacementLength, tail, std::strlen(tail) + 1);
    if (replacementLength)
        std::memcpy(at, replacement, replacementLength);
    return true;
}
} // namespace

bool StrReplace(char* text, const char* find, const char* replacement, int limit)
{
    // Replaces the first occurrence only. False means either that find is absent or that the
    // result would exceed limit; the text is unchanged in both cases.
    if (IsEmpty(text) || IsEmpty(find))
        return false;
    char* at = std::strstr(text, find);
    if (!at)
        return false;
    return ReplaceAt(text, at, std::strlen(find), replacement, limit);
}

bool StrReplaceAtVariable(char* text, const char* find, const char* replacement, int limit)
{
    if (IsEmpty(text) || IsEmpty(find))
        return false;
    char* at = std::strstr(text, find);
    // The match counts only at the very start of the text or right after a '%', and that '%' stays
    // in place. Only the first occurrence is examined.
    if (!at || (at != text && at[-1] != '%'))
        return false;
    return ReplaceAt(text, at, std::strlen(find), replacement, limit);
}

bool StrRemove(char* text, const char* find)
{
    if (IsEmpty(text) || IsEmpty(find))
        return false;
    char* at = std::strstr(text, find);
    if (!at)
        return false;
    const size_t n = std::strlen(find);
    std::memmove(at, at + n, std::strlen(at + n) + 1);
    return true;
}

void StrReplaceChar(char* text, char from, char to)
{
    if (!text || from == 0)
        return;
    for (; *text; ++text)
        if (*text == from)
            *text = to;
}

void AppendCharOnce(char* text, char c, bool onlyIfMissing, int limit)
{
    // An empty text stays empty, so a separator never stands alone at the front.
    if (IsEmpty(text) || c == 0)
        return;
    const int len = static_cast<int>(std::strlen(text));
    if (onlyIfMissing && text[len - 1] == c)
        return;
    if (len >= limit)
        return;
    text[len] = c;
    text[len + 1] = 0;
}

void AppendIfAbsent(char* buffer, const char* text, int limit)
{
    if (!buffer || IsEmpty(text))
        return;
    // The test is for a substring, not for a whole entry: "ab" counts as present in "cab" and is
    // not appended.
    if (!buffer[0])
        StrCopy(buffer, text, limit);
    else if (!std::strstr(buffer, text))
        StrAppend(buffer, text, limit);
}

int StripTrailingNumber(char* text)
{
    if (IsEmpty(text))
        return 0;
    int i = static_cast<int>(std::strlen(text)) - 1;
    const int last = i;
    while (i > 0 && text[i] >= '0' && text[i] <= '9')
        --i;
    // No digits at the end: the text stays as it is and the number is taken as 1. Otherwise "Track
    // 12" is shortened to "Track" and gives 12.
    if (i == last)
        return 1;
    // text[i] is taken to be the separating space.
    const long value = std::strtol(text + i + 1, nullptr, 10);
    text[i] = 0;
    return value > INT32_MAX ? INT32_MAX : static_cast<int>(value);
}

char* TrimText(char* text)
{
    if (!text)
        return text;
    size_t start = 0;
    while (text[start] == ' ')
        ++start;
    size_t n = std::strlen(text + start);
    // The text is shifted down rather than returning a later pointer, so the result equals the
    // argument and an allocated block can still be released through it. Only spaces are trimmed in
    // front; line ends are trimmed at the back as well.
    if (start)
        std::memmove(text, text + start, n + 1);
    while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\r' || text[n - 1] == '\n'))
        text[--n] = 0;
    return text;
}

char* StrToUpper(char* text)
{
    if (text)
        for (char* p = text; *p; ++p)
            *p = static_cast<char>(Upper(static_cast<unsigned char>(*p)));
    return text;
}

char* StrToLower(char* text)
{
    if (text)
        for (char* p = text; *p; ++p)
            *p = static_cast<char>(Lower(static_cast<unsigned char>(*p)));
    return text;
}

bool GetQuotedAttribute(const char* text, const char* name, char* out, int limit)
{
    if (!out)
        return false;
    out[0] = 0;
    if (!text || IsEmpty(name))
        return false;
    char pattern[256];
    int len = 0;
    pattern[0] = 0;
    // The name is cut at 250 so that the two characters of =" still fit. len then is the pattern's
    // length, which takes the search result straight to the first character of the value.
    AppendBounded(pattern, len, name, 250);
    AppendBounded(pattern, len, "=\"", 253);
    const char* at = std::strstr(text, pattern);
    if (!at)
        return false;
    at += len;
    int n = 0;
    // A value without a closing quote runs to the end of the text. An empty value ("") still
    // returns true, which sets it apart from a missing attribute.
    while (at[n] && at[n] != '"' && n < limit)
    {
        out[n] = at[n];
        ++n;
    }
    out[n] = 0;
    return true;
}

bool SelectListValue(const char* key, const char* const* keys, const char* const* values, int count,
                     char* out, int limit)
{
    if (!out)
        return false;
    out[0] = 0;
    if (!key || !keys || !values)
        return false;
    char name[64];
    int len = 0;
    name[0] = 0;
    // A key may carry a modifier in parentheses: "title(UPPERCASE)" looks up "title" and returns
    // its value in capitals. Modifiers other than the two checked below have no effect.
    const char* open = std::strchr(key, '(');
    for (const char* p = key; *p && p != open && len < 63; ++p)
        name[len++] = *p;
    name[len] = 0;
    char modifier[64] = {};
    if (open)
    {
        int m = 0;
        for (const char* p = open + 1; *p && *p != ')' && m < 63; ++p)
            modifier[m++] = *p;
        modifier[m] = 0;
    }
    for (int i = 0; i < count; ++i)
    {
        if (keys[i] && std::strcmp(keys[i], name) == 0)
        {
            // keys and values are parallel arrays, and the first equal key wins. The value is cut
            // at 63 characters even when limit allows more.
            StrCopy(out, values[i], limit < 63 ? limit : 63);
            if (std::strcmp(modifier, "UPPERCASE") == 0)
                StrToUpper(out);
            else if (std::strcmp(modifier, "LOWERCASE") == 0)
                StrToLower(out);
            return true;
        }
    }
    return false;
}

// ---- Search and compare -------------------------------------------------------

bool StrEquals(const char* a, const char* b, bool ignoreCase)
{
    // Two empty texts are not equal here, unlike with strcmp; nor are two null pointers.
    if (IsEmpty(a) || IsEmpty(b))
        return false;
    if (!ignoreCase)
        return std::strcmp(a, b) == 0;
    for (;; ++a, ++b)
    {
        if (Lower(static_cast<unsigned char>(*a)) != Lower(static_cast<unsigned char>(*b)))
            return false;
        // Both characters are known to be equal at this point, so the end of one text is the end
        // of both.
        if (!*a)
            return true;
    }
}

bool StartsWithNoCase(const char* text, const char* prefix)
{
    if (IsEmpty(text) || IsEmpty(prefix))
        return false;
    for (; *text && *prefix; ++text, ++prefix)
        if ((static_cast<unsigned char>(*text) | 0x20) != (static_cast<unsigned char>(*prefix) | 0x20))
            return false;
    return true;
}

bool ContainsText(const char* text, const char* find, bool ignoreCase)
{
    if (IsEmpty(text) || IsEmpty(find))
        return false;
    // Every start position is tried, so a failed partial match never skips a character.
    for (const char* start = text; *start; ++start)
    {
        const char* a = start;
        const char* b = find;
        while (*a && *b &&
               (ignoreCase ? Lower(static_cast<unsigned char>(*a)) == Lower(static_cast<unsigned char>(*b))
                           : *a == *b))
        {
            ++a;
            ++b;
        }
        // Checked before the end of the text, so that a match reaching exactly to the last
        // character still counts.
        if (!*b)
            return true;
        if (!*a)
            return false;   // the rest of the text is shorter than find
    }
    return false;
}

int IndexOfChar(const char* text, char c)
{
    if (!text)
        return -1;
    for (int i = 0; text[i]; ++i)
        if (text[i] == c)
            return i;
    return -1;
}

int LastIndexOfChar(const char* text, char c)
{
    if (!text)
        return -1;
    int found = -1;
    for (int i = 0; text[i]; ++i)
        if (text[i] == c)
            found = i;
    return found;
}

int FindStringInList(const char* text, const char* const* list, int count, int defaultIndex)
{
    if (IsEmpty(text) || !list)
        return defaultIndex;
    // A positive count bounds the list, and null entries are skipped. Otherwise the list has to
    // end with a null pointer, which stops the second loop.
    if (count >= 1)
    {
        for (int i = 0; i < count; ++i)
            if (list[i] && std::strcmp(list[i], text) == 0)
                return i;
        return defaultIndex;
    }
    for (int i = 0; list[i]; ++i)
        if (std::strcmp(list[i], text) == 0)
            return i;
    return defaultIndex;
}

int FindStringIndex(const char* const* list, const char* text)
{
    if (!list || !text)
        return -1;
    for (int i = 0; list[i]; ++i)
        if (std::strcmp(list[i], text) == 0)
            return i;
    return -1;
}

namespace
{
template <typename T>
int FindFrom(const std::vector<T>& vector, const char* text, int start)
{
    if (!text)
        return -1;
    // A negative start means the beginning. Passing the last result + 1 finds the next equal text.
    for (size_t i = start < 0 ? 0 : static_cast<size_t>(start); i < vector.size(); ++i)
        if (vector[i] && std::strcmp(vector[i], text) == 0)
            return static_cast<int>(i);
    return -1;
}
} // namespace

int FindStringFrom(const std::vector<char*>& vector, const char* text, int start)
{
    return FindFrom(vector, text, start);
}

int FindStringFrom(const std::vector<const char*>& vector, const char* text, int start)
{
    return FindFrom(vector, text, start);
}

int CountStringList(const char* const* list)
{
    int n = 0;
    // The list ends at a null pointer or at an empty text, whichever comes first. JoinStringList
    // stops by the same rule.
    if (list)
        while (list[n] && list[n][0])
            ++n;
    return n;
}

bool StrGreater(const char* a, const char* b)
{
    return CompareBytes(a, b) > 0;
}

bool StrLess(const char* a, const char* b)
{
    return CompareBytes(a, b) < 0;
}

bool StrLessOrEqual(const char* a, const char* b)
{
    return CompareBytes(a, b) <= 0;
}

// ---- Split and join -----------------------------------------------------------

int SplitString(char* text, char separator, char** tokens, int capacity)
{
    // capacity includes the closing null pointer, so at most capacity - 1 tokens result: "a,b,c"
    // with capacity 3 gives "a" and "b,c". Neighbouring separators give empty tokens, which keeps
    // positions meaningful.
    if (IsEmpty(text) || !tokens || capacity <= 0)
        return 0;
    if (capacity == 1)
    {
        tokens[0] = nullptr;
        return 0;
    }
    tokens[0] = text;
    int count = 1;
    bool inValue = false;   // after "=" of a space-separated opcode=value pair
    for (char* p = text; *p; ++p)
    {
        const char c = *p;
        if (separator == ' ')
        {
            if (c == '=')
                inValue = true;
            else if (c == '.')
                inValue = false;
        }
        if (c != separator)
            continue;
        if (separator == ' ' && inValue)
        {
            // A space before the value's extension belongs to a file name.
            bool dotFirst = false;
            // Whichever of '.' and '=' comes first decides. In "sample=my kick.wav pan=5" the
            // space after "my" meets the '.' first and stays in the value; the one after ".wav"
            // splits, because the '.' has already cleared inValue.
            for (const char* q = p + 1; *q && *q != '='; ++q)
                if (*q == '.')
                {
                    dotFirst = true;
                    break;
                }
            if (dotFirst)
                continue;
        }
        if (count >= capacity - 1)
            break;   // array full: the last token keeps the rest
        *p = 0;
        // The terminator has to be in place first, or trimming would shift the rest of the text as
        // well. Trimming moves characters only within this token, so p stays valid.
        TrimText(tokens[count - 1]);
        tokens[count++] = p + 1;
        inValue = false;
    }
    TrimText(tokens[count - 1]);
    tokens[count] = nullptr;
    return count;
}

int SplitStringToVector(char* text, char separator, std::vector<char*>& vector, int length)
{
    // The vector owns its pieces: earlier entries are released first, even when text is null, so
    // they must come from new[].
    for (char* t : vector)
        delete[] t;
    vector.clear();
    if (!text)
        return 0;
    // With a positive length the text needs no terminator and is read for exactly that many bytes.
    const size_t end = length > 0 ? static_cast<size_t>(length) : std::strlen(text);
    size_t pieceStart = 0;
    auto addPiece = [&](size_t from, size_t to) {
        const size_t n = to - from;
        // Blocks are multiples of 64 bytes with at least one byte to spare: 63 characters take 64
        // bytes, 64 take 128.
        char* copy = new char[(n / 64) * 64 + 64];
        std::memcpy(copy, text + from, n);
        copy[n] = 0;
        vector.push_back(copy);
    };
    for (size_t i = 0; i < end; ++i)
    {
        if (text[i] == separator)
        {
            text[i] = 0;
            addPiece(pieceStart, i);
            pieceStart = i + 1;
        }
    }
    // The piece after the last separator is added even when empty, so an empty text gives one
    // empty piece and "a," gives two.
    addPiece(pieceStart, end);
    return static_cast<int>(vector.size());
}

void SplitLines(char* buffer, int length, std::vector<char*>& vector)
{
    if (!buffer || length <= 0)
        return;
    // The last byte is overwritten, so length must include a terminator or a spare byte; otherwise
    // the final character is lost.
    buffer[length - 1] = 0;
    char* line = buffer;
    for (int i = 0; i < length; ++i)
    {
        if (buffer[i] == '\r' || buffer[i] == '\n' || i == length - 1)
        {
            buffer[i] = 0;
            // Empty lines are left out, which also absorbs the gap between '\r' and '\n'. The
            // vector is added to, not cleared.
            if (*line)
                vector.push_back(line);
            line = buffer + i + 1;
        }
    }
}

void SplitInts(const char* text, char separator, std::vector<int32_t>& vector)
{
    if (IsEmpty(text))
        return;
    const char* piece = text;
    for (const char* p = text;; ++p)
    {
        // The terminator closes a piece just as a separator does, so the last number is included.
        // An empty piece reads as 0: "1,,3" gives 1, 0, 3.
        if (*p == separator || !*p)
        {
            char number[16];
            size_t n = static_cast<size_t>(p - piece);
            if (n > 15)
                n = 15;
            // Each piece is copied because the text is const and cannot take a terminator;
            // characters past the fifteenth are dropped.
            std::memcpy(number, piece, n);
            number[n] = 0;
            vector.push_back(std::atoi(number));
            if (!*p)
                break;
            piece = p + 1;
        }
    }
}

void JoinInts(const std::vector<int32_t>& vector, char* out, char separator, int limit)
{
    if (!out)
        return;
    out[0] = 0;
    int len = 0;
    char number[16];
    for (size_t i = 0; i < vector.size(); ++i)
    {
        // A separator of 0 joins the numbers without anything between them. Once limit is reached
        // the text ends there, even in the middle of a number.
        if (i > 0 && separator)
            AppendCharBounded(out, len, separator, limit);
        IntToText(vector[i], number, 10);
        AppendBounded(out, len, number, limit);
    }
}

void JoinStringList(const char* const* list, char separator, char* out, int limit)
{
    if (!out)
        return;
    out[0] = 0;
    int len = 0;
    if (!list)
        return;
    for (int i = 0; list[i] && list[i][0]; ++i)
    {
        if (i > 0 && separator)
            AppendCharBounded(out, len, separator, limit);
        AppendBounded(out, len, list[i], limit);
    }
}

namespace
{
template <typename T>
void JoinVector(const std::vector<T>& vector, char separator, char* out, int limit)
{
    if (!out)
        return;
    out[0] = 0;
    int len = 0;
    for (size_t i = 0; i < vector.size(); ++i)
    {
        // The separator is written for null and empty entries too, so each entry keeps its place
        // in the joined text.
        if (i > 0 && separator)
            AppendCharBounded(out, len, separator, limit);
        AppendBounded(out, len, vector[i], limit);
    }
}
} // namespace

void JoinStringVector(const std::vector<char*>& vector, char separator, char* out, int limit)
{
    JoinVector(vector, separator, out, limit);
}

void JoinStringVector(const std::vector<const char*>& vector, char separator, char* out, int limit)
{
    JoinVector(vector, separator, out, limit);
}

// ---- Sorting ------------------------------------------------------------------

void SortStrings(std::vector<char*>& vector, int first, int last)
{
    QuickSortRange(vector, first, last, [](const char* a, const char* b) { return CompareBytes(a, b); });
}

void SortStrings(std::vector<const char*>& vector, int first, int last)
{
    QuickSortRange(vector, first, last, [](const char* a, const char* b) { return CompareBytes(a, b); });
}

void SortStringIndexes(const char* const* texts, int count, int* indexes)
{
    // Sorts the indexes and leaves texts in place. The caller must fill indexes with valid
    // positions beforehand: texts "b", "a" with 0, 1 give 1, 0.
    if (!texts || !indexes)
        return;
    for (int pass = 0; pass < count - 1; ++pass)
    {
        bool swapped = false;
        // After each pass the largest remaining text sits at the end, so that part needs no
        // further look. Only a strict "greater" swaps, which keeps equal texts in their given
        // order.
        for (int i = 0; i < count - 1 - pass; ++i)
            if (CompareBytes(texts[indexes[i]], texts[indexes[i + 1]]) > 0)
            {
                std::swap(indexes[i], indexes[i + 1]);
                swapped = true;
            }
        if (!swapped)
            break;
    }
}

// ---- Colours, dates and times -------------------------------------------------

bool ParseColor(const char* text, uint8_t* rgba)
{
    if (!rgba)
        return false;
    // Cleared first and filled only once the form is accepted, so a false result leaves all four
    // channels at 0.
    rgba[0] = rgba[1] = rgba[2] = rgba[3] = 0;
    if (!text)
        return false;
    const size_t n = std::strlen(text);
    if (n == 6 || n == 8)
    {
        bool allHex = true;
        for (size_t i = 0; i < n; ++i)
        {
            const char c = text[i];
            if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')))
                allHex = false;
        }
        // "FF8000" gives 255, 128, 0 and full opacity; 8 digits supply the alpha as well. A text
        // of the same length that is not all hex, such as "1,2,30", goes on to the decimal form.
        if (allHex)
        {
            for (size_t i = 0; i < n / 2; ++i)
                rgba[i] = static_cast<uint8_t>(HexDigitValue(text[2 * i]) * 16 + HexDigitValue(text[2 * i + 1]));
            if (n == 6)
                rgba[3] = 255;
            return true;
        }
    }
    char copy[32];
    StrCopy(copy, text, 31);
    // Six slots allow five tokens, so a list with more than four values is counted as such and
    // refused, not merged into the last one.
    char* parts[6];
    const int count = SplitString(copy, ',', parts, 6);
    if (count != 3 && count != 4)
        return false;
    for (int i = 0; i < count; ++i)
    {
        const long v = std::strtol(parts[i], nullptr, 10);
        rgba[i] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
    if (count == 3)
        rgba[3] = 255;
    return true;
}

void DateNumberToText(int date, char* out, char separator, bool dayFirst)
{
    if (!out)
        return;
    // The digits of date read as year, month, day: 20230105 splits into 5, 1 and 2023. No zeros
    // are padded, so day first with '/' gives "5/1/2023". out must have 40 bytes.
    const int day = date % 100;
    const int month = (date / 100) % 100;
    const int year = date / 10000;
    if (dayFirst)
        std::snprintf(out, 40, "%d%c%d%c%d", day, separator, month, separator, year);
    else
        std::snprintf(out, 40, "%d%c%d%c%d", month, separator, day, separator, year);
}

int DateTextToNumber(const char* text)
{
    if (IsEmpty(text))
        return 0;
    char copy[64];
    StrCopy(copy, text, 63);
    // Five slots let a fourth part show up in the count and be refused. "2023-01-05" gives 2023 *
    // 10000 + 1 * 100 + 5 = 20230105.
    char* parts[5];
    if (SplitString(copy, '-', parts, 5) != 3)
        return 0;
    // Parts too large for a date's number (a damaged file's) give no date rather than a
    // number that wrapped around.
    int64_t number = 0;
    const int64_t scale[3] = {10000, 100, 1};
    for (int i = 0; i < 3; ++i)
    {
        const long long part = std::strtoll(parts[i], nullptr, 10);
        if (part > INT_MAX || part < INT_MIN)
            return 0;
        number += part * scale[i];
    }
    return (number > INT_MAX || number < INT_MIN) ? 0 : int(number);
}

void FormatTimeStamp(int64_t time, char* out, bool utc)
{
    if (!out)
        return;
    const time_t t = static_cast<time_t>(time);
    std::tm tm{};
    const bool ok = utc ? gmtime_r(&t, &tm) != nullptr : localtime_r(&t, &tm) != nullptr;
    // A time that cannot be converted is written from zeroed fields, which starts with
    // "1900-01-00".
    if (!ok)
        tm = std::tm{};
    char text[96];
    // No colons, so the text can be part of a file name; it ends in ".000Z" in local time too.
    // ParseIsoTime reads it back, and the ISO 8601 texts of cloud listings as well.
    std::snprintf(text, sizeof(text), "%04d-%02d-%02d-T%02d-%02d-%02d.000Z", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    // A usual stamp has 25 characters, but out should have 32 bytes for the full limit.
    StrCopy(out, text, 31);
}

int64_t ParseIsoTime(const char* text)
{
    if (IsEmpty(text))
        return 0;
    // Zero-filled because the fields below are read at fixed positions: where a short text has
    // ended they find zeros and read as 0.
    char copy[64] = {};
    StrCopy(copy, text, 63);
    auto field = [&](int at, int count) {
        char part[8] = {};
        std::memcpy(part, copy + at, static_cast<size_t>(count));
        return std::atoi(part);
    };
    // The program's own stamps read "2023-01-05-T09-07-03.000Z": the time fields sit one
    // character later than in ISO 8601 ("2023-01-05T09:07:03.000Z").
    const int shift = (copy[10] == '-' && copy[11] == 'T') ? 1 : 0;
    std::tm tm{};
    // struct tm counts years from 1900 and months from 0.
    tm.tm_year = field(0, 4) - 1900;
    tm.tm_mon = field(5, 2) - 1;
    tm.tm_mday = field(8, 2);
    tm.tm_hour = field(11 + shift, 2);
    tm.tm_min = field(14 + shift, 2);
    tm.tm_sec = field(17 + shift, 2);
    // A "Z" time is UTC: convert it as such instead of correcting a local conversion by
    // whole hours, which is wrong in half-hour zones and across daylight-saving changes.
    if (copy[23 + shift] == 'Z')
        return static_cast<int64_t>(timegm(&tm));
    // A negative value makes mktime work out for itself whether daylight saving applied at that
    // local time.
    tm.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&tm));
}

int32_t TimeTextToSeconds(const char* text)
{
    if (IsEmpty(text))
        return 0;
    char copy[32];
    StrCopy(copy, text, 31);
    char* parts[4];
    const int count = SplitString(copy, ':', parts, 4);
    // A time too large for its number of seconds (a damaged file's) reads as no time rather
    // than one that wrapped around.
    int64_t total = 0;
    for (int i = 0; i < count; ++i)
    {
        const long long part = std::strtoll(parts[i], nullptr, 10);
        if (part > INT32_MAX || part < INT32_MIN)
            return 0;
        // Each further part multiplies what came before by 60: "1:02:03" runs 1, 62, 3723, and
        // "45" alone is 45 seconds. The range check inside the loop keeps total small enough that
        // the next step cannot overflow 64 bits.
        total = total * 60 + part;
        if (total > INT32_MAX || total < INT32_MIN)
            return 0;
    }
    return int32_t(total);
}

// ---- Base64 -------------------------------------------------------------------

namespace
{
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}
} // namespace

std::string Base64Encode(const uint8_t* bytes, int count)
{
    std::string out;
    if (!bytes || count <= 0)
        return out;
    out.reserve(static_cast<size_t>((count + 2) / 3) * 4);
    for (int i = 0; i < count; i += 3)
    {
        const uint32_t b0 = bytes[i];
        // Bytes missing from the last group count as 0 and their characters become '=': the single
        // byte 0x4D gives "TQ==".
        const uint32_t b1 = i + 1 < count ? bytes[i + 1] : 0;
        const uint32_t b2 = i + 2 < count ? bytes[i + 2] : 0;
        const uint32_t v = (b0 << 16) | (b1 << 8) | b2;
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += i + 1 < count ? kBase64Alphabet[(v >> 6) & 63] : '=';
        out += i + 2 < count ? kBase64Alphabet[v & 63] : '=';
    }
    return out;
}

std::vector<uint8_t> Base64Decode(const char* text)
{
    std::vector<uint8_t> out;
    if (!text)
        return out;
    uint32_t group = 0;
    int k = 0;
    for (; *text; ++text)
    {
        const int v = Base64Value(*text);
        // Line breaks and spaces end the data as well, so wrapped text has to be joined before
        // decoding.
        if (v < 0)
            break;   // "=" or any character outside the alphabet ends the data
        group = (group << 6) | static_cast<uint32_t>(v);
        if (++k == 4)
        {
            out.push_back(static_cast<uint8_t>(group >> 16));
            out.push_back(static_cast<uint8_t>(group >> 8));
            out.push_back(static_cast<uint8_t>(group));
            group = 0;
            k = 0;
        }
    }
    // Two leftover characters carry 12 bits, enough for one byte, and three carry 18, enough for
    // two. A single one has only 6 bits and is dropped.
    if (k >= 2)
    {
        // Moves the partial group to where a full 24-bit group would have it: "TQ" is 1232,
        // shifted by 12 it is 0x4D0000, and its top byte is 0x4D.
        group <<= 6 * (4 - k);
        out.push_back(static_cast<uint8_t>(group >> 16));
        if (k == 3)
            out.push_back(static_cast<uint8_t>(group >> 8));
    }
    return out;
}
