/*
 * Checks a library of C-string helpers, from number formatting and note names through bounded
 * editing, searching and splitting to dates and Base64. Many tests walk a table of inputs and
 * expected texts, so a new case is usually one more row. Limits passed to the formatting and
 * editing calls count characters without the terminator, hence 63 for a 64-byte array; StrDup and
 * CopySubstring count it. Several tests with small limits use a buffer followed by guard bytes,
 * and the note tests restore a shared octave offset when they end.
 */
#include "foundation/Text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace
{
// Restores the process-wide octave offset after a test changes it.
struct OctaveOffsetGuard
{
    // Read when the guard is created, so declare the guard before changing the offset. The
    // destructor puts the value back even if a failed ASSERT leaves the test early.
    int saved = NoteOctaveOffset.load();
    ~OctaveOffsetGuard() { NoteOctaveOffset = saved; }
};

// A buffer with a guard area after it, to catch writes past the caller's capacity.
template <size_t N>
struct GuardedBuffer
{
    char text[N];
    char guard[16];
    // Leaves text uninitialised, so a test must write to it before reading it. An overrun shows up
    // when it changes one of the 16 bytes behind text.
    GuardedBuffer() { std::memset(guard, 0x5A, sizeof(guard)); }
    bool Intact() const
    {
        for (char c : guard)
            if (c != 0x5A)
                return false;
        return true;
    }
};
} // namespace

// ---- Numbers ------------------------------------------------------------------

TEST(TextNumbers, IntToTextRadixesAndExtremes)
{
    char out[40];
    struct Case { int32_t value; int radix; const char* expected; };
    // The minimum is written as -2147483647 - 1 because 2147483648 doesn't fit an int. Its
    // magnitude has no positive int32_t, so a conversion that simply negated it would overflow.
    // Radix 1 and 37 lie just outside 2 to 36 and give an empty text.
    const Case cases[] = {
        {0, 10, "0"}, {-2147483647 - 1, 10, "-2147483648"}, {2147483647, 10, "2147483647"},
        {255, 16, "ff"}, {-255, 16, "-ff"}, {5, 2, "101"}, {35, 36, "z"}, {-2147483647 - 1, 2, "-10000000000000000000000000000000"},
        {10, 37, ""}, {10, 1, ""},
    };
    for (const Case& c : cases)
    {
        IntToText(c.value, out, c.radix);
        EXPECT_STREQ(out, c.expected) << c.value << " radix " << c.radix;
    }
    Int64ToText(0, out);
    EXPECT_STREQ(out, "0");
    Int64ToText(INT64_MIN, out);
    EXPECT_STREQ(out, "-9223372036854775808");
}

TEST(TextNumbers, TextToInt64)
{
    struct Case { const char* text; int64_t expected; };
    const Case cases[] = {
        {"1234567890123", 1234567890123}, {"-42", -42},
        {"042", 0},   // a leading zero gives 0
        {"", 0}, {nullptr, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TextToInt64(c.text), c.expected) << (c.text ? c.text : "null");
}

TEST(TextNumbers, FormatValueCases)
{
    char out[64];
    struct Case { float value; const char* unit; int decimals; int width; bool plus; bool trim; const char* expected; };
    // A null unit adds nothing, while an empty one still adds the space before the unit: 7.6
    // without decimals gives "8 ". The width pads on the right and leaves the sign out, so "5.0"
    // fills 5 characters and the '-' makes 6. Trimming turns "1.00" into "1.0" but keeps "1.25".
    // Zero gets no plus sign, and -0.004 keeps its minus after rounding.
    const Case cases[] = {
        {1.0f, "dB", 2, 0, false, true, "1.0 dB"},
        {1.0f, "dB", 2, 0, false, false, "1.00 dB"},
        {1.0f, "dB", 2, 0, true, true, "+1.0 dB"},
        {0.0f, nullptr, 2, 0, true, true, "0.0"},
        {-0.004f, nullptr, 2, 0, false, true, "-0.0"},
        {2.5f, nullptr, 2, 0, false, true, "2.5"},
        {2.0f, nullptr, 2, 0, false, true, "2.0"},
        {1.25f, nullptr, 2, 0, false, true, "1.25"},
        {3.14159f, nullptr, 3, 0, false, false, "3.142"},
        {0.05f, nullptr, 2, 0, false, false, "0.05"},
        {7.6f, "", 0, 0, false, false, "8 "},
        {5.0f, "ms", 0, 4, false, false, "5    ms"},
        {-5.0f, nullptr, 1, 5, false, false, "-5.0  "},
    };
    for (const Case& c : cases)
    {
        FormatValue(c.value, out, c.unit, c.decimals, c.width, 63, c.plus, c.trim);
        EXPECT_STREQ(out, c.expected) << c.value;
    }
}

TEST(TextNumbers, FormatValueNeverExceedsLimitEvenWithSign)
{
    GuardedBuffer<8> b;
    // The full text would be "-123456.789 units"; the limit of 7 counts the sign, so six digits
    // remain and the eighth byte holds the terminator.
    FormatValue(-123456.789f, b.text, "units", 3, 0, 7, false, false);
    EXPECT_EQ(std::strlen(b.text), 7u);
    EXPECT_STREQ(b.text, "-123456");
    EXPECT_TRUE(b.Intact());
    FormatValue(99999.0f, b.text, "dB", 2, 20, 7, true, false);
    EXPECT_STREQ(b.text, "+99999.");
    EXPECT_TRUE(b.Intact());
}

TEST(TextNumbers, FormatIntAndUnits)
{
    char out[64];
    struct Case { int32_t value; const char* unit; int width; int limit; bool plus; const char* expected; };
    // With width 4, "+12" is padded to "+12 " and " ms" follows, which makes two spaces.
    // FormatValue differs: there the sign comes on top of the width.
    const Case cases[] = {
        {12, "ms", 4, 63, true, "+12  ms"},   // the width counts the sign
        {0, nullptr, 0, 63, true, "0"},
        {-7, "", 0, 63, true, "-7 "},
        {123456, "Hz", 0, 3, false, "123"},
    };
    for (const Case& c : cases)
    {
        FormatInt(c.value, out, c.unit, c.width, c.limit, c.plus);
        EXPECT_STREQ(out, c.expected) << c.value;
    }
}

TEST(TextNumbers, Decibels)
{
    char out[32];
    struct Case { float gain; int limit; bool trim; const char* expected; };
    // The gain is a linear factor shown as 20 * log10(gain), so 2 gives 6.02. A gain of 0 has no
    // logarithm and reads "-inf"; 2e9, about 186 dB, reads "+inf". Unity gets no plus sign. Larger
    // magnitudes get fewer decimals: two at 6 dB, none at 60 dB.
    const Case cases[] = {
        {2.0f, 31, false, "+6.02 dB"},
        {1.0f, 31, false, "0.00 dB"},
        {1.0f, 31, true, "0.0 dB"},
        {0.0f, 31, false, "-inf dB"},
        {2e9f, 31, false, "+inf dB"},
        {0.0f, 4, false, "-inf"},
        {0.5f, 31, false, "-6.02 dB"},
        {0.01f, 31, false, "-40.0 dB"},   // -40 dB: 1 decimal
        {1000.0f, 31, false, "+60 dB"},   // +60 dB: no decimals
    };
    for (const Case& c : cases)
    {
        FormatDecibels(c.gain, out, c.limit, c.trim);
        EXPECT_STREQ(out, c.expected) << c.gain << " limit " << c.limit;
    }
}

TEST(TextNumbers, TimeAndFrequency)
{
    char out[32];
    struct Case { float value; bool frequency; const char* expected; };
    // Times come in seconds and frequencies in hertz: 0.25 s is shown as 250 ms and 1500 Hz as
    // 1.50 kHz. Decimals shrink as the number grows, so 1.5 s has two and 2.5 s has one.
    const Case cases[] = {
        {0.25f, false, "250 ms"}, {1.5f, false, "1.50 s"}, {2.5f, false, "2.5 s"},
        {0.5f, true, "0.50 Hz"}, {4.4f, true, "4.4 Hz"}, {440.0f, true, "440 Hz"},
        {1500.0f, true, "1.50 kHz"}, {12000.0f, true, "12.0 kHz"},
    };
    for (const Case& c : cases)
    {
        if (c.frequency)
            FormatFrequency(c.value, out, 31, false);
        else
            FormatTime(c.value, out, 31, false);
        EXPECT_STREQ(out, c.expected) << c.value;
    }
}

TEST(TextNumbers, Semitones)
{
    char out[64];
    struct Case { int32_t value; const char* expected; };
    // 8192 is the centre, with 128 steps to a semitone and 12 semitones to an octave: -448 / 128 =
    // -3.5. The split rounds towards zero, so -14 semitones become -1 octave and -2 semitones,
    // both with a minus sign. Whole octaves leave the semitone part out, but the centre is shown
    // as semitones.
    const Case cases[] = {
        {8192, "0.0 semi"},
        {8192 + 12 * 128, "1 oct"},
        {8192 - 448, "-3.5 semi"},
        {8192 - 14 * 128, "-1 oct -2.0 semi"},
        {8192 + 25 * 128, "2 oct 1.0 semi"},
    };
    for (const Case& c : cases)
    {
        FormatSemitones(c.value, out, 63);
        EXPECT_STREQ(out, c.expected) << c.value;
    }
    FormatSemitones(8192 - 14 * 128, out, 6);
    EXPECT_STREQ(out, "-1 oct");
}

TEST(TextNumbers, HexHelpers)
{
    char out[16];
    struct ToText { int32_t value; int size; const char* expected; };
    // A short size keeps the low digits: 0x1A2 at size 2 gives "A2". At size 8, -1 gives
    // "0000FFFF" and not eight F digits, although 0x12345678 is written in full.
    const ToText toText[] = {
        {0xABCD, 5, "keep"},   // an unknown size writes nothing
        {0x1A2, 2, "A2"}, {0x1A2, 3, "1A2"}, {0x1A2, 0, "01A2"},
        {0x12345678, 8, "12345678"}, {-1, 8, "0000FFFF"}, {-1, 4, "FFFF"},
    };
    for (const ToText& c : toText)
    {
        strcpy(out, "keep");
        IntToHexText(c.value, out, c.size);
        EXPECT_STREQ(out, c.expected) << c.value << " size " << c.size;
    }

    struct FromText { const char* text; int32_t expected; };
    // The digit count matters: "FFFF" reads as -1 but "0000FFFF" as 65535. So -1 survives a trip
    // through IntToHexText at size 4, not at size 8.
    const FromText fromText[] = {
        {"FFFF", -1}, {"01A2", 0x1A2},
        {"1a", 0x10},   // lower case counts as 0
        {"0000FFFF", 0xFFFF}, {nullptr, 0},
    };
    for (const FromText& c : fromText)
        EXPECT_EQ(HexTextToInt(c.text), c.expected) << (c.text ? c.text : "null");

    struct Digit { char c; int expected; };
    // Lower case works here, unlike in HexTextToInt. A character that isn't a hex digit gives 0,
    // the same as '0', so the result alone can't reveal bad input.
    for (const Digit& d : {Digit{'7', 7}, Digit{'b', 11}, Digit{'F', 15}, Digit{'g', 0}})
        EXPECT_EQ(HexDigitValue(d.c), d.expected) << d.c;

    uint8_t nibbles[16];
    EXPECT_EQ(HexTextToNibbles("1F0", nibbles, 16), 3);
    EXPECT_EQ(nibbles[0], 1);
    EXPECT_EQ(nibbles[1], 15);
    EXPECT_EQ(nibbles[2], 0);
    EXPECT_EQ(HexTextToNibbles("1f", nibbles, 16), 0);
    EXPECT_EQ(HexTextToNibbles(nullptr, nibbles, 16), 0);
    EXPECT_EQ(nibbles[0], 0);
    uint8_t small[3] = {9, 9, 9};
    uint8_t after = 0x77;
    EXPECT_EQ(HexTextToNibbles("12345", small, 2), 0);   // too long for the array
    EXPECT_EQ(after, 0x77);

    uint8_t bytes[4] = {};
    HexPairsToBytes("0AFF10", bytes, 3);
    EXPECT_EQ(bytes[0], 0x0A);
    EXPECT_EQ(bytes[1], 0xFF);
    EXPECT_EQ(bytes[2], 0x10);
    HexPairsToBytes("AB", bytes, 3);   // short text: the rest counts as 0, nothing read past it
    EXPECT_EQ(bytes[0], 0xAB);
    EXPECT_EQ(bytes[1], 0);

    uint8_t split[16];
    // The top four bits come first: the elements are 1, 2, A, B, 3, 4, C, D, which puts 0xB at
    // index 3. The 64-bit form fills 16 elements.
    SplitHexNibbles32(0x12AB34CDu, split);
    EXPECT_EQ(split[0], 1);
    EXPECT_EQ(split[3], 0xB);
    EXPECT_EQ(split[7], 0xD);
    EXPECT_EQ(JoinHexNibbles32(split), 0x12AB34CDu);
    SplitHexNibbles64(0xF000000000000001ull, split);
    EXPECT_EQ(split[0], 0xF);
    EXPECT_EQ(split[15], 1);
}

TEST(TextNumbers, BoolsDigitsAndDottedBytes)
{
    EXPECT_STREQ(BoolToText(false), "no");
    EXPECT_STREQ(BoolToText(true), "yes");
    struct Bool { const char* text; bool defaultValue; bool expected; };
    // The default serves for an empty text. A text that is present but not recognised, such as
    // "yess", gives false even when the default is true.
    const Bool bools[] = {
        {"yes", false, true}, {"True", false, true}, {"1", true, false},
        {"yess", true, false}, {"", true, true}, {nullptr, false, false},
    };
    for (const Bool& c : bools)
        EXPECT_EQ(ParseBool(c.text, c.defaultValue), c.expected) << (c.text ? c.text : "null");
    struct Digits { const char* text; bool expected; };
    // An empty text passes because it holds no other character, so a caller that needs a number
    // must check the length too.
    for (const Digits& c : {Digits{"", true}, Digits{"0123", true}, Digits{"12a", false}, Digits{nullptr, false}})
        EXPECT_EQ(IsDigits(c.text), c.expected) << (c.text ? c.text : "null");
    struct NumberChar { char c; bool allowPoint, allowMinus, expected; };
    const NumberChar numberChars[] = {
        {'5', false, false, true}, {'.', false, true, false}, {'.', true, false, true}, {'-', false, true, true},
    };
    for (const NumberChar& c : numberChars)
        EXPECT_EQ(IsNumberChar(c.c, c.allowPoint, c.allowMinus), c.expected) << c.c;
    const uint8_t ip[4] = {192, 168, 0, 255};
    char out[32];
    FormatDottedBytes(ip, out, 31);
    EXPECT_STREQ(out, "192.168.0.255");
    FormatDottedBytes(ip, out, 5);
    EXPECT_STREQ(out, "192.1");
}

// ---- Note names ---------------------------------------------------------------

TEST(TextNotes, NumberToName)
{
    OctaveOffsetGuard guard;
    char out[16];
    struct Case { int note; int limit; const char* expected; };
    // The octave is note / 12 plus the shared offset, which is -1 for these rows: 60 / 12 - 1 = 4,
    // and 127 is 10 * 12 + 7, hence G9.
    const Case cases[] = {
        {60, 15, "C4"}, {0, 15, "C-1"}, {127, 15, "G9"}, {61, 15, "C#4"}, {61, 2, "C#"},
    };
    for (const Case& c : cases)
    {
        NoteNumberToName(c.note, out, c.limit);
        EXPECT_STREQ(out, c.expected) << c.note << " limit " << c.limit;
    }
    NoteOctaveOffset = -2;
    NoteNumberToName(60, out, 15);
    EXPECT_STREQ(out, "C3");
}

TEST(TextNotes, NameToNumber)
{
    OctaveOffsetGuard guard;
    struct Case { const char* text; bool allowNumber; int expected; };
    // The reverse is (octave + 1) * 12 plus the place in the octave, so C4 is 60. A9 would be 129
    // and is held at 127. Flats, H and a name without an octave give 0, which is also the number
    // of C-1, so 0 doesn't prove a failure. A plain number needs allowNumber and isn't held to
    // 127.
    const Case cases[] = {
        {"C4", false, 60}, {"C#4", false, 61}, {"c#4", false, 61}, {"C-1", false, 0},
        {"G9", false, 127}, {"A9", false, 127}, {"C#-1", false, 0}, {"H4", false, 0},
        {"Db4", false, 0}, {"C", false, 0}, {"200", true, 200}, {"60", false, 0}, {nullptr, true, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NoteNameToNumber(c.text, c.allowNumber, false), c.expected) << (c.text ? c.text : "null");
    NoteOctaveOffset = -2;
    EXPECT_EQ(NoteNameToNumber("C3", false, false), 60);
    // The last argument makes the call ignore the changed offset: (3 + 1) * 12 = 48, against (3 +
    // 2) * 12 = 60 with it.
    EXPECT_EQ(NoteNameToNumber("C3", false, true), 48);
}

// ---- Copy, append and edit ----------------------------------------------------

TEST(TextEdit, CopyAndAppendStayBounded)
{
    GuardedBuffer<8> b;
    StrCopy(b.text, "0123456789", 7);
    EXPECT_STREQ(b.text, "0123456");
    EXPECT_TRUE(b.Intact());
    StrCopy(b.text, nullptr, 7);
    EXPECT_STREQ(b.text, "");
    StrCopy(b.text, "abc", 0);
    EXPECT_STREQ(b.text, "");
    StrCopy(nullptr, "abc", 7);   // no crash

    StrCopy(b.text, "abc", 7);
    // The limit is for the joined text, not for the part added: 3 characters are there already, so
    // 4 of the 7 new ones fit.
    StrAppend(b.text, "defghij", 7);
    EXPECT_STREQ(b.text, "abcdefg");
    EXPECT_TRUE(b.Intact());
    StrAppend(b.text, "x", 7);
    EXPECT_STREQ(b.text, "abcdefg");
    StrAppend(b.text, nullptr, 7);
    EXPECT_STREQ(b.text, "abcdefg");
}

TEST(TextEdit, DupPadSubstring)
{
    char* copy = StrDup("hello");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "hello");
    delete[] copy;
    // The second argument is the block size in bytes, terminator included, so the 3 used below
    // leaves room for two characters. The caller owns the block and frees it with delete[].
    copy = StrDup("hello", 64);
    EXPECT_STREQ(copy, "hello");
    delete[] copy;
    copy = StrDup("hello", 3);   // too small a block: cut, still terminated
    EXPECT_STREQ(copy, "he");
    delete[] copy;
    EXPECT_EQ(StrDup(nullptr), nullptr);

    char out[16];
    struct Pad { bool left; const char* text; char fill; int width; const char* expected; };
    const Pad pads[] = {
        {true, "42", '0', 5, "00042"}, {false, "ab", '.', 4, "ab.."},
        {false, "abcdef", '.', 4, "abcd"}, {true, "", '-', 3, "---"},
    };
    for (const Pad& c : pads)
    {
        if (c.left)
            StrPadLeft(out, c.text, c.fill, c.width);
        else
            StrPadRight(out, c.text, c.fill, c.width);
        EXPECT_STREQ(out, c.expected) << c.text << " width " << c.width;
    }

    struct Substring { const char* text; int start, end, count; const char* expected; };
    // start and end count from 0 and are both included: 1 to 3 of "abcdef" is "bcd". An end of 0
    // means up to the end of the text. The count is the target's size with its terminator, so 3
    // leaves "ab". A start past the text gives an empty result.
    const Substring substrings[] = {
        {"abcdef", 1, 3, 16, "bcd"}, {"abcdef", 2, 0, 16, "cdef"}, {"abcdef", 0, 5, 3, "ab"},
        {"abc", 1, 40, 16, "bc"}, {"abc", 5, 8, 16, ""},
    };
    for (const Substring& c : substrings)
    {
        CopySubstring(c.text, c.start, c.end, out, c.count);
        EXPECT_STREQ(out, c.expected) << c.text << " " << c.start << ".." << c.end << " count " << c.count;
    }

    CopyWithoutSpaces(" a b  c ", out);
    EXPECT_STREQ(out, "abc");
}

TEST(TextEdit, ReplaceRespectsCallerCapacity)
{
    GuardedBuffer<12> b;
    StrCopy(b.text, "abc-X-def", 11);
    // What counts is the length after the replacement: 9 - 1 + 2 = 10, within the limit of 11.
    EXPECT_TRUE(StrReplace(b.text, "X", "YY", 11));
    EXPECT_STREQ(b.text, "abc-YY-def");
    // One character more than fits: refused, text unchanged, nothing written past it.
    EXPECT_FALSE(StrReplace(b.text, "YY", "ZZZ", 10));
    EXPECT_STREQ(b.text, "abc-YY-def");
    EXPECT_TRUE(StrReplace(b.text, "YY", "ZZZ", 11));
    EXPECT_STREQ(b.text, "abc-ZZZ-def");
    // This would need 11 - 3 + 10 = 18 characters. The call refuses and leaves the text whole,
    // where StrCopy and StrAppend would cut it.
    EXPECT_FALSE(StrReplace(b.text, "ZZZ", "0123456789", 11));
    EXPECT_STREQ(b.text, "abc-ZZZ-def");
    EXPECT_TRUE(b.Intact());
    // Shrinking and removal; only the first occurrence.
    char t[32] = "a--b--c";
    EXPECT_TRUE(StrReplace(t, "--", "", 31));
    EXPECT_STREQ(t, "ab--c");
    EXPECT_FALSE(StrReplace(t, "zz", "y", 31));
    char empty[4] = "";
    EXPECT_FALSE(StrReplace(empty, "a", "b", 3));
    EXPECT_TRUE(StrRemove(t, "--"));
    EXPECT_STREQ(t, "abc");
    EXPECT_FALSE(StrRemove(t, "x"));
}

TEST(TextEdit, ReplaceAtVariable)
{
    struct Case { const char* text; const char* find; const char* replacement; int limit; bool ok; const char* expected; };
    // The word is replaced where it follows a '%' or starts the text; in "the name" it follows a
    // space and stays. The last row would grow to 1 + 11 = 12 characters against a limit of 7, so
    // it is refused.
    const Case cases[] = {
        {"%name% and name", "name", "Bass", 63, true, "%Bass% and name"},
        {"the name", "name", "Bass", 63, false, "the name"},
        {"name here", "name", "X", 63, true, "X here"},
        {"%n", "n", "longer text", 7, false, "%n"},
    };
    for (const Case& c : cases)
    {
        GuardedBuffer<64> b;
        std::strcpy(b.text, c.text);
        EXPECT_EQ(StrReplaceAtVariable(b.text, c.find, c.replacement, c.limit), c.ok) << c.text;
        EXPECT_STREQ(b.text, c.expected);
        EXPECT_TRUE(b.Intact());
    }
}

TEST(TextEdit, SmallEdits)
{
    char t[32] = "a.b.c";
    StrReplaceChar(t, '.', '\\');
    EXPECT_STREQ(t, "a\\b\\c");

    char p[8] = "path";
    // With the flag set, the character is added if the text doesn't end with it yet, so the second
    // call changes nothing. With the flag off it is added again.
    AppendCharOnce(p, '/', true, 7);
    EXPECT_STREQ(p, "path/");
    AppendCharOnce(p, '/', true, 7);
    EXPECT_STREQ(p, "path/");
    AppendCharOnce(p, '/', false, 7);
    EXPECT_STREQ(p, "path//");
    AppendCharOnce(p, 'x', false, 6);   // full
    EXPECT_STREQ(p, "path//");
    char e[4] = "";
    AppendCharOnce(e, '/', false, 3);
    EXPECT_STREQ(e, "");

    char list[16] = "";
    AppendIfAbsent(list, "Pad%", 15);
    EXPECT_STREQ(list, "Pad%");
    AppendIfAbsent(list, "Pad%", 15);
    EXPECT_STREQ(list, "Pad%");
    AppendIfAbsent(list, "Lead%", 15);
    EXPECT_STREQ(list, "Pad%Lead%");
    // The list holds 9 characters and 9 more would make 18, so the new entry is cut at 15 instead
    // of being refused.
    AppendIfAbsent(list, "Keyboard%", 15);
    EXPECT_STREQ(list, "Pad%Lead%Keyboa");

    char u[16] = "MiXed 1";
    EXPECT_STREQ(StrToUpper(u), "MIXED 1");
    EXPECT_STREQ(StrToLower(u), "mixed 1");
}

TEST(TextEdit, StripTrailingNumber)
{
    struct Case { const char* text; const char* after; int result; };
    // The character before the digits goes with them, whatever it is: "Bass 3" loses its space and
    // "Pad12" its "d". A text without a number gives 1, and so does "7", which has nothing in
    // front of the digit and stays whole.
    const Case cases[] = {
        {"Bass 3", "Bass", 3}, {"Bass", "Bass", 1}, {"Pad12", "Pa", 12}, {"7", "7", 1}, {"", "", 0},
    };
    for (const Case& c : cases)
    {
        char t[32];
        std::strcpy(t, c.text);
        EXPECT_EQ(StripTrailingNumber(t), c.result) << c.text;
        EXPECT_STREQ(t, c.after) << c.text;
    }
    EXPECT_EQ(StripTrailingNumber(nullptr), 0);
}

TEST(TextEdit, TrimText)
{
    struct Case { const char* text; const char* expected; };
    const Case cases[] = {
        {"  ab  \r\n", "ab"}, {"    ", ""},
        {"\ta b\t", "\ta b\t"},   // only spaces lead; tabs stay
    };
    for (const Case& c : cases)
    {
        char t[32];
        std::strcpy(t, c.text);
        EXPECT_STREQ(TrimText(t), c.expected);
    }
    EXPECT_EQ(TrimText(nullptr), nullptr);
}

TEST(TextEdit, QuotedAttributeBoundedByCaller)
{
    const char* xml = "<view name=\"knob\" tag=\"a long value here\" x=\"5";
    GuardedBuffer<8> b;
    EXPECT_TRUE(GetQuotedAttribute(xml, "name", b.text, 7));
    EXPECT_STREQ(b.text, "knob");
    EXPECT_TRUE(GetQuotedAttribute(xml, "tag", b.text, 7));
    // A value that is too long is cut at 7 characters and still reported as found, so true doesn't
    // mean the value is complete.
    EXPECT_STREQ(b.text, "a long ");
    EXPECT_TRUE(b.Intact());
    EXPECT_TRUE(GetQuotedAttribute(xml, "x", b.text, 7));   // runs to the end of the text
    EXPECT_STREQ(b.text, "5");
    EXPECT_FALSE(GetQuotedAttribute(xml, "missing", b.text, 7));
    EXPECT_STREQ(b.text, "");
    EXPECT_FALSE(GetQuotedAttribute(nullptr, "name", b.text, 7));
    // A name longer than 250 characters is cut; nothing overflows.
    std::string longName(400, 'n');
    EXPECT_FALSE(GetQuotedAttribute(xml, longName.c_str(), b.text, 7));
}

TEST(TextEdit, SelectListValue)
{
    const char* keys[] = {"name", "type"};
    const char* values[] = {"Warm Pad", "Synth"};
    struct Case { const char* key; int count; int limit; bool ok; const char* expected; };
    // The two arrays are parallel: the index of the matching key picks the value. A "(UPPERCASE)"
    // or "(LOWERCASE)" ending isn't compared with the keys; it sets the case of the copied value.
    const Case cases[] = {
        {"name", 2, 63, true, "Warm Pad"},
        {"name(UPPERCASE)", 2, 63, true, "WARM PAD"},
        {"type(LOWERCASE)", 2, 63, true, "synth"},
        {"name", 2, 4, true, "Warm"},
        {"author", 2, 63, false, ""},
        {"type", 1, 63, false, nullptr},   // past the count
    };
    for (const Case& c : cases)
    {
        char out[64];
        EXPECT_EQ(SelectListValue(c.key, keys, values, c.count, out, c.limit), c.ok) << c.key;
        // A null expected text marks a row that checks the result alone, since out may still be
        // uninitialised there.
        if (c.expected)
        {
            EXPECT_STREQ(out, c.expected) << c.key;
        }
    }
}

// ---- Search and compare -------------------------------------------------------

TEST(TextSearch, EqualsAndPrefix)
{
    struct Equals { const char* a; const char* b; bool ignoreCase; bool expected; };
    // Two empty texts don't count as equal here, unlike with strcmp, and a null text gives false.
    const Equals equals[] = {
        {"", "", false, false}, {nullptr, "a", true, false}, {"Abc", "Abc", false, true},
        {"Abc", "abc", false, false}, {"Abc", "aBC", true, true}, {"Abc", "Abcd", true, false},
    };
    for (const Equals& c : equals)
        EXPECT_EQ(StrEquals(c.a, c.b, c.ignoreCase), c.expected) << (c.a ? c.a : "null") << " / " << c.b;
    struct Prefix { const char* text; const char* prefix; bool expected; };
    // The comparison ends with the shorter text, so "ab" passes for the prefix "ABC". An empty
    // text is the exception and gives false.
    const Prefix prefixes[] = {
        {"ab", "ABC", true}, {"ABCdef", "abc", true}, {"abd", "abc", false}, {"", "abc", false},
    };
    for (const Prefix& c : prefixes)
        EXPECT_EQ(StartsWithNoCase(c.text, c.prefix), c.expected) << c.text << " / " << c.prefix;
}

TEST(TextSearch, ContainsTextFindsEverySubstring)
{
    struct Case { const char* text; const char* find; bool ignoreCase; bool expected; };
    // The partial matches catch a search that moves on too far after a mismatch. For "abac" in
    // "ababac", three characters match at index 0 before the fourth fails, and the real match
    // starts at index 2, inside the part already read. An empty pattern gives false, where strstr
    // would report a match.
    const Case cases[] = {
        {"abc", "b", false, true},      // one-character pattern
        {"abc", "c", false, true},
        {"abc", "bc", false, true},
        {"aab", "ab", false, true},     // partial match restarting on the same character
        {"ababac", "abac", false, true},
        {"aaab", "aab", false, true},
        {"abc", "abcd", false, false},
        {"abc", "d", false, false},
        {"Warm PAD", "pad", true, true},
        {"Warm PAD", "pad", false, false},
        {"", "a", false, false},
        {"abc", "", false, false},
        {nullptr, "a", false, false},
        {"abc", nullptr, false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ContainsText(c.text, c.find, c.ignoreCase), c.expected)
            << (c.text ? c.text : "null") << " / " << (c.find ? c.find : "null");
}

TEST(TextSearch, IndexesAndLists)
{
    EXPECT_EQ(IndexOfChar("a.b.c", '.'), 1);
    EXPECT_EQ(LastIndexOfChar("a.b.c", '.'), 3);
    EXPECT_EQ(IndexOfChar("abc", 'x'), -1);
    EXPECT_EQ(LastIndexOfChar(nullptr, 'x'), -1);

    const char* list[] = {"one", "two", "", "four", nullptr};
    EXPECT_EQ(FindStringInList("two", list, 0, -5), 1);
    EXPECT_EQ(FindStringInList("four", list, 0, -5), 3);
    // A third argument of 2 keeps the search from reaching "four" at index 3, while 0 finds it.
    // The -5 is the caller's own value for not found.
    EXPECT_EQ(FindStringInList("four", list, 2, -5), -5);
    EXPECT_EQ(FindStringInList("", list, 0, -5), -5);
    EXPECT_EQ(FindStringIndex(list, "four"), 3);
    EXPECT_EQ(FindStringIndex(list, "five"), -1);
    // Counting stops at the empty entry, although FindStringIndex goes past it to reach "four".
    EXPECT_EQ(CountStringList(list), 2);
    EXPECT_EQ(CountStringList(nullptr), 0);

    std::vector<const char*> v = {"a", "b", "a"};
    EXPECT_EQ(FindStringFrom(v, "a", 0), 0);
    EXPECT_EQ(FindStringFrom(v, "a", 1), 2);
    EXPECT_EQ(FindStringFrom(v, "c", 0), -1);

    EXPECT_TRUE(StrLess("B", "a"));
    EXPECT_TRUE(StrLess("ab", "abc"));
    // 0xE9 is 233 as an unsigned byte, above 'z' at 122. Compared as a signed char it would be -23
    // and sort first.
    EXPECT_TRUE(StrGreater("\xE9", "z"));   // unsigned bytes
    EXPECT_TRUE(StrLessOrEqual("a", "a"));
}

// ---- Split and join -----------------------------------------------------------

TEST(TextSplit, SplitStringCases)
{
    struct Case { const char* text; char separator; std::vector<std::string> tokens; };
    // With a space as separator, the cut comes where the next word starts a key=value pair, so "My
    // File.wav" stays in one piece. With a comma, tokens lose the spaces around them and empty
    // ones are kept: "a,,b," gives four.
    const Case cases[] = {
        {"sample=My File.wav lokey=60", ' ', {"sample=My File.wav", "lokey=60"}},
        {"sample=My Piano C4.wav lokey=60 hikey=62", ' ', {"sample=My Piano C4.wav", "lokey=60", "hikey=62"}},
        {"a=b c=d", ' ', {"a=b", "c=d"}},
        {"a, b ,c", ',', {"a", "b", "c"}},
        {"one", ',', {"one"}},
        {"a,,b,", ',', {"a", "", "b", ""}},
    };
    for (const Case& c : cases)
    {
        char text[128];
        std::strcpy(text, c.text);
        char* tokens[8];
        const int n = SplitString(text, c.separator, tokens, 8);
        ASSERT_EQ(n, static_cast<int>(c.tokens.size())) << c.text;
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(tokens[i], c.tokens[static_cast<size_t>(i)]) << c.text;
        // The element after the last token holds null, so an array of 8 takes at most 7 tokens.
        EXPECT_EQ(tokens[n], nullptr);
    }
    char empty[2] = "";
    char* tokens[2] = {reinterpret_cast<char*>(1), reinterpret_cast<char*>(1)};
    EXPECT_EQ(SplitString(empty, ',', tokens, 2), 0);
    EXPECT_EQ(tokens[0], reinterpret_cast<char*>(1));   // left alone
    EXPECT_EQ(SplitString(nullptr, ',', tokens, 2), 0);
}

TEST(TextSplit, SplitStringStopsAtCallerCapacity)
{
    char text[] = "a,b,c,d,e,f";
    char* guard = reinterpret_cast<char*>(0x1234);
    // The struct puts after directly behind the three pointers, so a write to a fourth element
    // would change it.
    struct { char* tokens[3]; char* after; } arr{{}, guard};
    const int n = SplitString(text, ',', arr.tokens, 3);
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(arr.tokens[0], "a");
    EXPECT_STREQ(arr.tokens[1], "b,c,d,e,f");   // the last token keeps the rest
    EXPECT_EQ(arr.tokens[2], nullptr);
    EXPECT_EQ(arr.after, guard);
    char one[] = "x,y";
    char* single[1] = {guard};
    EXPECT_EQ(SplitString(one, ',', single, 1), 0);
    EXPECT_EQ(single[0], nullptr);
    EXPECT_STREQ(one, "x,y");
}

TEST(TextSplit, SplitStringToVector)
{
    std::vector<char*> v;
    // Entries already in the vector must be blocks fit for delete[], since the call frees them.
    // The new tokens belong to the caller, who frees them at the end of the test.
    v.push_back(StrDup("stale"));   // deleted by the call
    char text[] = "a;;bc;";
    EXPECT_EQ(SplitStringToVector(text, ';', v, 0), 4);
    ASSERT_EQ(v.size(), 4u);
    EXPECT_STREQ(v[0], "a");
    EXPECT_STREQ(v[1], "");
    EXPECT_STREQ(v[2], "bc");
    EXPECT_STREQ(v[3], "");
    // With a length only that many bytes are scanned.
    char more[] = "x;y;z";
    // A length of 3 covers "x;y", so "z" isn't seen. In the call above, 0 stood for the whole
    // text.
    EXPECT_EQ(SplitStringToVector(more, ';', v, 3), 2);
    EXPECT_STREQ(v[0], "x");
    EXPECT_STREQ(v[1], "y");
    for (char* t : v)
        delete[] t;
}

TEST(TextSplit, LinesAndInts)
{
    // Both "\r\n" and "\n" end a line, and the empty line gives no entry. The size passed below
    // counts the terminator, which adds no line either.
    char buffer[] = "first\r\n\r\nsecond\nthird";
    std::vector<char*> lines;
    SplitLines(buffer, sizeof(buffer), lines);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_STREQ(lines[0], "first");
    EXPECT_STREQ(lines[1], "second");
    EXPECT_STREQ(lines[2], "third");

    std::vector<int32_t> ints = {1, 2, 3};
    char out[32];
    JoinInts(ints, out, ',', 31);
    EXPECT_STREQ(out, "1,2,3");
    std::vector<int32_t> back = {9};
    // The numbers go behind what the vector holds, unlike in SplitStringToVector, which starts
    // afresh, so the 9 stays in front.
    SplitInts(out, ',', back);
    EXPECT_EQ(back, (std::vector<int32_t>{9, 1, 2, 3}));
    JoinInts({}, out, ',', 31);
    EXPECT_STREQ(out, "");
    JoinInts({-100, 200, 300}, out, ';', 8);
    EXPECT_STREQ(out, "-100;200");
}

TEST(TextSplit, JoinLists)
{
    const char* list[] = {"a", "b", "", "c", nullptr};
    char out[32];
    // An empty entry ends the list just as null does, so "c" isn't joined.
    JoinStringList(list, ',', out, 31);
    EXPECT_STREQ(out, "a,b");
    JoinStringList(list, 0, out, 31);
    EXPECT_STREQ(out, "ab");
    std::vector<const char*> v = {"a", "", "c"};
    // A vector has its own size, so here the empty entry is joined and leaves two separators in a
    // row.
    JoinStringVector(v, '%', out, 31);
    EXPECT_STREQ(out, "a%%c");
    JoinStringVector(v, '%', out, 2);
    EXPECT_STREQ(out, "a%");
}

// ---- Sorting ------------------------------------------------------------------

TEST(TextSort, SortStringsByteOrder)
{
    std::vector<const char*> v = {"b", "B", "a", "ab", "", "\xE9", "A"};
    SortStrings(v);
    const std::vector<std::string> expected = {"", "A", "B", "a", "ab", "b", "\xE9"};
    ASSERT_EQ(v.size(), expected.size());
    for (size_t i = 0; i < v.size(); ++i)
        EXPECT_EQ(v[i], expected[i]);

    std::vector<const char*> part = {"d", "c", "b", "a"};
    SortStrings(part, 1, 2);
    EXPECT_STREQ(part[0], "d");
    EXPECT_STREQ(part[1], "b");
    EXPECT_STREQ(part[2], "c");
    EXPECT_STREQ(part[3], "a");

    const char* texts[] = {"pear", "apple", "fig"};
    int idx[] = {0, 1, 2};
    // The indexes are sorted by the texts they refer to: "apple" is at 1, "fig" at 2 and "pear" at
    // 0.
    SortStringIndexes(texts, 3, idx);
    EXPECT_EQ(idx[0], 1);
    EXPECT_EQ(idx[1], 2);
    EXPECT_EQ(idx[2], 0);
}

// ---- Colours, dates and times -------------------------------------------------

TEST(TextColours, ParseColor)
{
    struct Case { const char* text; bool ok; uint8_t r, g, b, a; };
    // Six hex digits leave alpha at 255 and eight set it: "40" is 64. Decimal lists need three or
    // four numbers, which are held to 0..255, so 300 becomes 255 and -5 becomes 0.
    const Case cases[] = {
        {"FF8000", true, 255, 128, 0, 255},
        {"ff800040", true, 255, 128, 0, 64},
        {"10, 20, 300", true, 10, 20, 255, 255},
        {"1,2,3,4", true, 1, 2, 3, 4},
        {"-5, 2, 3", true, 0, 2, 3, 255},
        {"#FF8000", false, 0, 0, 0, 0},
        {"1,2", false, 0, 0, 0, 0},
        {"1,2,3,4,5", false, 0, 0, 0, 0},
        {"", false, 0, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        // Filled with 9 so that a failed parse can be seen to clear the four bytes, alpha
        // included.
        uint8_t rgba[4] = {9, 9, 9, 9};
        EXPECT_EQ(ParseColor(c.text, rgba), c.ok) << c.text;
        EXPECT_EQ(rgba[0], c.r) << c.text;
        EXPECT_EQ(rgba[1], c.g) << c.text;
        EXPECT_EQ(rgba[2], c.b) << c.text;
        EXPECT_EQ(rgba[3], c.a) << c.text;
    }
}

TEST(TextDates, DateNumbers)
{
    char out[32];
    // The number is year * 10000 + month * 100 + day. The flag puts the day first; without it the
    // month leads.
    DateNumberToText(20230105, out, '/', true);
    EXPECT_STREQ(out, "5/1/2023");
    DateNumberToText(20230105, out, '.', false);
    EXPECT_STREQ(out, "1.5.2023");
    struct Case { const char* text; int expected; };
    // The bound is the size of the number, not the calendar: 214748 * 10000 + 36 * 100 + 47 is
    // 2147483647, the largest int32_t, and passes although there is no month 36. One more gives 0,
    // as does a text without exactly three parts.
    const Case cases[] = {
        {"2023-01-05", 20230105}, {" 2023 - 1 - 5 ", 20230105},
        {"2023-01", 0}, {"2023-01-05-07", 0}, {nullptr, 0},
        // Too large for the date's number: no date, not a wrapped one.
        {"344042--", 0}, {"1-99999999999-1", 0}, {"214748-36-47", 2147483647}, {"214748-36-48", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DateTextToNumber(c.text), c.expected) << (c.text ? c.text : "null");
}

TEST(TextDates, TimeStampsRoundTripInUtc)
{
    char out[32];
    // 2023-01-05 09:07:03 UTC
    const int64_t t = 1672909623;
    FormatTimeStamp(t, out, true);
    // No colon: the text can be part of a file name.
    EXPECT_STREQ(out, "2023-01-05-T09-07-03.000Z");
    // The written form has an extra hyphen before the "T", so it is one character longer than the
    // ISO text below, and the parser has to place the time fields for both.
    EXPECT_EQ(ParseIsoTime(out), t);
    // The ISO 8601 texts of cloud listings read as well, and stamps that a version wrote in that form.
    EXPECT_EQ(ParseIsoTime("2023-01-05T09:07:03.000Z"), t);
    // Every UTC stamp written reads back as the time it was made from.
    for (int64_t when : {int64_t(0), int64_t(951782400), t, int64_t(2147483647), int64_t(1700000000) + 86399})
    {
        FormatTimeStamp(when, out, true);
        EXPECT_EQ(ParseIsoTime(out), when) << out;
        // In local time the fields are the local ones, and the text still ends in ".000Z".
        FormatTimeStamp(when, out, false);
        const time_t local = static_cast<time_t>(when);
        std::tm parts{};
        // The expected text is built with the machine's own time zone, so the check holds wherever
        // the test runs. tm_year counts from 1900 and tm_mon from 0.
        localtime_r(&local, &parts);
        char expected[96];
        std::snprintf(expected, sizeof(expected), "%04d-%02d-%02d-T%02d-%02d-%02d.000Z", parts.tm_year + 1900,
                      parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
        EXPECT_STREQ(out, expected);
    }
    // Without the "Z" at character 23 the fields are local time.
    std::tm local{};
    local.tm_year = 123;
    local.tm_mon = 0;
    local.tm_mday = 5;
    local.tm_hour = 9;
    local.tm_min = 7;
    local.tm_sec = 3;
    // With -1, mktime works out whether daylight saving applies; a fixed value could shift the
    // result in some zones.
    local.tm_isdst = -1;
    EXPECT_EQ(ParseIsoTime("2023-01-05T09:07:03"), static_cast<int64_t>(mktime(&local)));
    EXPECT_EQ(ParseIsoTime(nullptr), 0);
    FormatTimeStamp(t, out, false);
    EXPECT_EQ(std::strlen(out), 25u);
    EXPECT_STREQ(out + 20, ".000Z");
    EXPECT_EQ(nullptr, std::strchr(out, ':'));
}

TEST(TextDates, TimeTextToSeconds)
{
    struct Case { const char* text; int32_t expected; };
    // The parts are hours, minutes and seconds: 1:02:03 is 3600 + 120 + 3. 596523:14:07 is
    // 2147482800 + 840 + 7 = 2147483647, the largest int32_t, and one second more gives 0. The
    // negative bound needs a minus on each part. A fourth part is ignored.
    const Case cases[] = {
        {"1:02:03", 3723}, {"02:03", 123}, {" 45 ", 45}, {"", 0}, {nullptr, 0},
        // Too large for the seconds' number: no time, not a wrapped one.
        {"596523:14:07", 2147483647}, {"596523:14:08", 0}, {"-596523:-14:-8", -2147483648LL},
        {"99999999999", 0}, {"1:99999999999", 0}, {"999999:0:0", 0}, {"1:2:3:4", 3723},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TimeTextToSeconds(c.text), c.expected) << (c.text ? c.text : "null");
}

// ---- Base64 -------------------------------------------------------------------

TEST(TextBase64, Rfc4648Vectors)
{
    struct Case { const char* plain; const char* encoded; };
    // Lengths 0 to 6 run through the cases of a 3-byte group: one byte over gives "==", two give
    // "=", and a full group has no padding.
    const Case cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const Case& c : cases)
    {
        const auto* bytes = reinterpret_cast<const uint8_t*>(c.plain);
        const int n = static_cast<int>(std::strlen(c.plain));
        EXPECT_EQ(Base64Encode(bytes, n), c.encoded);
        const std::vector<uint8_t> decoded = Base64Decode(c.encoded);
        EXPECT_EQ(std::string(decoded.begin(), decoded.end()), c.plain);
    }
    // Stops at the first character outside the alphabet; unpadded tails decode.
    const std::vector<uint8_t> cut = Base64Decode("Zm9v!YmFy");
    EXPECT_EQ(std::string(cut.begin(), cut.end()), "foo");
    const std::vector<uint8_t> tail = Base64Decode("Zm8");
    EXPECT_EQ(std::string(tail.begin(), tail.end()), "fo");
    // 256 is 85 * 3 + 1, so the text ends in a padded group. The zero byte in front shows that the
    // length, not a terminator, decides how much is encoded.
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i)
        all[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    EXPECT_EQ(Base64Decode(Base64Encode(all.data(), 256).c_str()), all);
}
