// Free functions over narrow, zero-terminated texts: bounded copies, number and unit
// texts, note names, splitting and joining, colours, hex, dates, base64, sorting.
// A "limit" is the most characters the destination may hold, the terminator not
// counted (callers pass the buffer size minus one). Nothing here allocates unless
// it says so, and nothing takes a lock.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/Hash.h"

// Octave printed for MIDI note n is n / 12 + NoteOctaveOffset: -1 (default, 60 = "C4")
// or -2 (60 = "C3"), from the engine's "MIDI Start Octave" setting.
extern std::atomic<int> NoteOctaveOffset;

// ---- Numbers and units --------------------------------------------------------

// Radix 2..36, lower-case digits, "-" for negatives; other radixes give "".
// out needs 34 bytes for radix 2.
void IntToText(int32_t value, char* out, int radix = 10);
void Int64ToText(int64_t value, char* out);          // out: 21 bytes
int64_t TextToInt64(const char* text);
// Fixed-decimal float text; sign not counted against limit or width. See .cpp.
void FormatValue(float value, char* out, const char* unit, int decimals, int width, int limit,
                 bool plus, bool trim);
void FormatInt(int32_t value, char* out, const char* unit, int width, int limit, bool plus);
void FormatDecibels(float gain, char* out, int limit, bool trim);
void FormatTime(float seconds, char* out, int limit, bool trim);
void FormatFrequency(float hertz, char* out, int limit, bool trim);
// value: continuous parameter value, 8192 = 0 semitones, 128 per semitone.
void FormatSemitones(int32_t value, char* out, int limit);
// Upper-case hex of the low bits; size 2, 3, 4 (or 0) or 8 digits; other sizes leave out alone.
void IntToHexText(int32_t value, char* out, int size);
int32_t HexTextToInt(const char* text);
int HexDigitValue(char c);
// One nibble per character (0-9, A-F) into out, at most capacity of them; the count,
// or 0 as soon as another character comes.
int HexTextToNibbles(const char* text, uint8_t* out, int capacity);
void HexPairsToBytes(const char* text, uint8_t* out, int count);
void SplitHexNibbles32(uint32_t value, uint8_t* out);   // 8 bytes out, most significant first
void SplitHexNibbles64(uint64_t value, uint8_t* out);   // 16 bytes out
uint32_t JoinHexNibbles32(const uint8_t* nibbles);
void FormatDottedBytes(const uint8_t* bytes, char* out, int limit);
const char* BoolToText(bool flag);
bool ParseBool(const char* text, bool defaultValue);
bool IsDigits(const char* text);
bool IsNumberChar(char c, bool allowPoint, bool allowMinus);

// ---- Note names ---------------------------------------------------------------

void NoteNumberToName(int note, char* out, int limit);
int NoteNameToNumber(const char* text, bool allowNumber, bool forceDefaultOffset);

// ---- Copy, append and edit ----------------------------------------------------

void StrCopy(char* dst, const char* src, int limit);
void StrAppend(char* dst, const char* src, int limit);
// New heap copy (free with delete[]) in a block of size bytes (<= 0: length + 1).
char* StrDup(const char* text, int size = 0);
// out receives exactly width characters and a terminator.
void StrPadLeft(char* out, const char* text, char fill, int width);
void StrPadRight(char* out, const char* text, char fill, int width);
// Characters start..end inclusive (end 0: to the end), at most count - 1 of them.
void CopySubstring(const char* text, int start, int end, char* out, int count);
void CopyWithoutSpaces(const char* text, char* out);
// Replace the first occurrence of find in place. False when the text is empty, find
// is absent, or the result would be longer than limit characters (text unchanged).
bool StrReplace(char* text, const char* find, const char* replacement, int limit);
// The same, only when that first occurrence is at the start or right after a "%".
bool StrReplaceAtVariable(char* text, const char* find, const char* replacement, int limit);
bool StrRemove(char* text, const char* find);
void StrReplaceChar(char* text, char from, char to);
// Appends c to a non-empty text shorter than limit (not when onlyIfMissing and it ends in c).
void AppendCharOnce(char* text, char c, bool onlyIfMissing, int limit);
void AppendIfAbsent(char* buffer, const char* text, int limit);
// "Bass 3" -> "Bass", 3; no trailing digits -> unchanged, 1; null/empty -> 0.
int StripTrailingNumber(char* text);
char* TrimText(char* text);
char* StrToUpper(char* text);
char* StrToLower(char* text);
// Value of name="..." in text into out (at most limit characters); false and "" when absent.
bool GetQuotedAttribute(const char* text, const char* name, char* out, int limit);
// key is "name" or "name(UPPERCASE|LOWERCASE)"; copies the matching value.
bool SelectListValue(const char* key, const char* const* keys, const char* const* values, int count,
                     char* out, int limit);

// ---- Search and compare -------------------------------------------------------

bool StrEquals(const char* a, const char* b, bool ignoreCase);
bool StartsWithNoCase(const char* text, const char* prefix);
// Substring test (ASCII fold when ignoreCase); false for null or empty texts.
bool ContainsText(const char* text, const char* find, bool ignoreCase);
int IndexOfChar(const char* text, char c);
int LastIndexOfChar(const char* text, char c);
// count >= 1: list length; otherwise the list ends at a null entry.
int FindStringInList(const char* text, const char* const* list, int count, int defaultIndex);
int FindStringIndex(const char* const* list, const char* text);
int FindStringFrom(const std::vector<char*>& vector, const char* text, int start);
int FindStringFrom(const std::vector<const char*>& vector, const char* text, int start);
int CountStringList(const char* const* list);
bool StrGreater(const char* a, const char* b);
bool StrLess(const char* a, const char* b);
bool StrLessOrEqual(const char* a, const char* b);

// ---- Split and join -----------------------------------------------------------

// Cuts text in place into trimmed tokens; tokens has capacity entries, the last of
// them kept for the closing null, so at most capacity - 1 tokens (the last one keeps
// the unsplit rest). A space separator keeps spaces of "name=file name.ext" values.
int SplitString(char* text, char separator, char** tokens, int capacity);
// Deletes the vector's texts, then appends a heap copy (delete[]) of every piece.
int SplitStringToVector(char* text, char separator, std::vector<char*>& vector, int length);
// Cuts the buffer at CR/LF, appending pointers to non-empty lines (length counts the terminator).
void SplitLines(char* buffer, int length, std::vector<char*>& vector);
void SplitInts(const char* text, char separator, std::vector<int32_t>& vector);
void JoinInts(const std::vector<int32_t>& vector, char* out, char separator, int limit);
void JoinStringList(const char* const* list, char separator, char* out, int limit);
void JoinStringVector(const std::vector<char*>& vector, char separator, char* out, int limit);
void JoinStringVector(const std::vector<const char*>& vector, char separator, char* out, int limit);

// ---- Sorting ------------------------------------------------------------------

// Quicksort in byte order between first and last (-999: the last index).
void SortStrings(std::vector<char*>& vector, int first = 0, int last = -999);
void SortStrings(std::vector<const char*>& vector, int first = 0, int last = -999);
void SortStringIndexes(const char* const* texts, int count, int* indexes);

// ---- Colours, dates and times -------------------------------------------------

// "RRGGBB", "RRGGBBAA" or "r, g, b[, a]" into rgba[4].
bool ParseColor(const char* text, uint8_t* rgba);
// yyyymmdd to "d/m/y" or "m/d/y" with the given separator.
void DateNumberToText(int date, char* out, char separator, bool dayFirst);
int DateTextToNumber(const char* text);
// "2023-01-05-T09-07-03.000Z" (also in local time); out: 32 bytes.
void FormatTimeStamp(int64_t time, char* out, bool utc);
// Reads that form and ISO 8601 ("2023-01-05T09:07:03.000Z"); a "Z" text counts as UTC.
int64_t ParseIsoTime(const char* text);
int32_t TimeTextToSeconds(const char* text);

// ---- Base64 -------------------------------------------------------------------

std::string Base64Encode(const uint8_t* bytes, int count);
std::vector<uint8_t> Base64Decode(const char* text);
