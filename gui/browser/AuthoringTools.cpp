/*
 * Turns the text lines of a preview spreadsheet into checked rows, and tests folder names before
 * they are used. The first line only decides the separator; each later line is split, its preset
 * looked up through the caller's function, its note and numbers checked, and its times turned from
 * milliseconds into whole seconds. A row that fails a check is dropped and reading goes on, so the
 * result can be shorter than the input.
 */
#include "gui/browser/AuthoringTools.h"

#include <cctype>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "foundation/Log.h"
#include "foundation/Text.h"

namespace
{
// One day, 86,400,000 ms. Since start and length are each held to it, their sum is at most 172,800
// seconds and fits an int32_t.
constexpr long long kLongestMilliseconds = 24LL * 3600 * 1000;

std::string Trim(const std::string& text)
{
    size_t a = 0, b = text.size();
    while (a < b && std::isspace(static_cast<unsigned char>(text[a])))
        ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(text[b - 1])))
        --b;
    return text.substr(a, b - a);
}

// Empty fields are kept, so positions stay aligned: "a;;b" gives three fields, and an empty line
// gives one. Quotes have no meaning here; a separator inside them still splits.
std::vector<std::string> Split(const std::string& line, char separator)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;)
    {
        const size_t at = line.find(separator, start);
        fields.push_back(Trim(line.substr(start, at == std::string::npos ? std::string::npos : at - start)));
        if (at == std::string::npos)
            return fields;
        start = at + 1;
    }
}

// A whole decimal number within 0 .. limit.
bool ReadNumber(const std::string& text, long long limit, long long* out)
{
    if (text.empty())
        return false;
    // strtoll does not clear errno on success, so an old error would otherwise look like an
    // overflow.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // The end must be the terminator, so "12x" is refused instead of read as 12.
    if (errno != 0 || !end || *end != 0 || value < 0 || value > limit)
        return false;
    *out = value;
    return true;
}

bool IsNoteName(const std::string& text)
{
    if (text.size() < 2 || text.size() > 3)
        return false;
    const char letter = char(std::toupper(static_cast<unsigned char>(text[0])));
    if (letter < 'A' || letter > 'G')
        return false;
    // i walks past an optional sharp, or else a minus, and must then stand on the last character,
    // a digit. "C3" ends at 1, "C#3" and "C-1" at 2; "C10" stays at 1 and is refused.
    size_t i = 1;
    if (text[i] == '#')
        ++i;
    if (i < text.size() && text[i] == '-' && text.size() == 3 && i == 1)
        ++i;
    return i == text.size() - 1 && std::isdigit(static_cast<unsigned char>(text[i]));
}

std::string BareName(const std::string& file)
{
    std::string name = file;
    const size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos)
        name = name.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    // A dot in first place is part of the name, so ".abc" stays whole, while "Bank/Lead.vlpr"
    // becomes "Lead".
    if (dot != std::string::npos && dot > 0)
        name.resize(dot);
    return name;
}

void Skip(size_t row, const char* why)
{
    char line[128];
    // row is the index into the lines; adding 1 gives the number a spreadsheet shows, the header
    // being row 1.
    std::snprintf(line, sizeof(line), "Preview spreadsheet row %zu skipped: %s", row + 1, why);
    LogLine(line, LOG_NORMAL);
}
}  // namespace

std::vector<SPreviewRow> ReadPreviewSpreadsheet(const std::vector<std::string>& lines,
                                                const std::function<SPresetInfo*(const char* name)>& findPreset)
{
    std::vector<SPreviewRow> rows;
    if (lines.empty())
        return rows;
    const char separator = lines[0].find(';') != std::string::npos ? ';' : ',';
    for (size_t r = 1; r < lines.size(); ++r)
    {
        const std::vector<std::string> f = Split(lines[r], separator);
        // Fields 0 to 6 are read below, so seven are needed; further ones are ignored.
        if (f.size() <= 6)
            continue;
        SPreviewRow row;
        const std::string name = BareName(f[0]);
        row.preset = findPreset ? findPreset(name.c_str()) : nullptr;
        if (!row.preset)
        {
            Skip(r, "no such preset");
            continue;
        }
        if (!IsNoteName(f[1]))
        {
            Skip(r, "not a note name");
            continue;
        }
        row.note = NoteNameToNumber(f[1].c_str(), false, false);
        long long first = 0, second = 0, start = 0, length = 0;
        if (!ReadNumber(f[2], 0x7FFFFFFF, &first) || !ReadNumber(f[3], 0x7FFFFFFF, &second) ||
            !ReadNumber(f[5], kLongestMilliseconds, &start) || !ReadNumber(f[6], kLongestMilliseconds, &length))
        {
            Skip(r, "a number that does not read or is out of range");
            continue;
        }
        row.first = int32_t(first);
        row.second = int32_t(second);
        row.flag = StrEquals(f[4].c_str(), "YES", true) || StrEquals(f[4].c_str(), "TRUE", true);
        // Adding 0.49 before the cut rounds to the nearest second, with an exact half going down:
        // 1500 ms gives 1, 1600 ms gives 2.
        row.startSecond = int32_t(double(start) * 0.001 + 0.49);
        // Rounded from the sum, not from two rounded parts: start 1400 and length 1400 end at 3,
        // where the parts would give 1 + 1.
        row.endSecond = int32_t(double(start + length) * 0.001 + 0.49);
        rows.push_back(row);
    }
    return rows;
}

bool IsPlainFolderName(const char* name)
{
    if (!name || !*name || std::strcmp(name, ".") == 0 || std::strstr(name, ".."))
        return false;
    // Read as unsigned, so the bytes of UTF-8 names, all above 127, are not taken for control
    // characters.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p)
        if (*p < 32 || *p == 127 || *p == '/' || *p == '\\' || *p == ':')
            return false;
    return true;
}
