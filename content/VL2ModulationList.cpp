/*
 * Translates the source codes and undotted target texts of the legacy modulation list into names
 * and dotted key paths. A source code passes through SourceNameForVersion, which indexes the name
 * table directly from version 52 on. For older versions it first raises the number where needed
 * and then maps it to a table position. ApplyZeroRule and ConvertOldTarget work separately from
 * this, on buffers the caller provides.
 */
#include "content/VL2ModulationList.h"
#include "dsp/ParameterScale.h"

#include <cstring>
#include <string>

namespace
{
// The position is the source number used from version 52 on, and OldNumberToName returns positions
// too, so inserting or moving a name changes both mappings.
const char* const kNames[vl2::kSourceNameCount] = {
    "none", "aftr", "pbnd", "cc01", "cc02", "cc04", "cc07", "cc10", "cc11", "cc74", "gl01", "gl02", "gl03",
    "gl04", "ez01", "ez02", "ez03", "ez04", "ez05", "ez06", "ez07", "ez08", "xy1x", "xy1y", "xy2x", "xy2y",
    "cnst", "velo", "paft", "ks01", "ks02", "ks03", "ks04", "vl01", "vl02", "ae01", "ae02", "ae03", "ae04",
    "me01", "me02", "",     "",     "",     "",     "uidx", "altn", "brnd", "urnd"};

// Old source number -> position in the name table; -1 names "none".
int OldNumberToName(int n)
{
    // Single numbers come first, then runs that keep their order: 60 is 2 past 58 and gives
    // position 12, "gl03". Gaps such as 6 reach the final -1, while 74 and 96 share "cnst".
    switch (n)
    {
    case 1: return 1;
    case 2: return 2;
    case 3: return 3;
    case 4: return 4;
    case 5: return 5;
    case 7: return 6;
    case 8: return 7;
    case 9: return 8;
    case 29: return 9;
    case 96: return 26;
    default: break;
    }
    if (n >= 58 && n <= 61)
        return 10 + (n - 58);
    if (n >= 62 && n <= 69)
        return 14 + (n - 62);
    if (n >= 70 && n <= 73)
        return 22 + (n - 70);
    if (n == 74)
        return 26;
    if (n == 75)
        return 27;
    if (n >= 76 && n <= 79)
        return 29 + (n - 76);
    if (n == 80 || n == 81)
        return 33 + (n - 80);
    if (n >= 82 && n <= 85)
        return 35 + (n - 82);
    if (n == 86 || n == 87)
        return 39 + (n - 86);
    if (n >= 88 && n <= 91)
        return 41;
    if (n >= 92 && n <= 95)
        return 45 + (n - 92);
    return -1;
}

const char* const kModuleKeys[] = {"o1", "o2", "f1", "f2", "v1", "v2", "m1", "m2", "m3", "m4", "e1", "e2",
                                   "e3", "e4", "e5", "e6", "en", "eq", "ar", "dt", "lf", "ph"};
const char* const kTopKeys[] = {"c2", "ch", "cm", "ec", "rv", "tr", "vo", "s1", "s2", "s3", "s4"};
}  // namespace

namespace vl2
{
const char* SourceName(int number)
{
    return (number >= 0 && number < kSourceNameCount) ? kNames[number] : "none";
}

const char* OldSourceName(int number)
{
    if (number < 0 || number >= kOldSourceNumberCount)
        return "none";
    const int i = OldNumberToName(number);
    return i < 0 ? "none" : kNames[i];
}

const char* SourceNameForVersion(int code, int version)
{
    const int k = code >> kParameterStepShift;
    if (version >= 52)
        return SourceName(k);
    if (k == 0)
        return "none";
    int n = k;
    // Brings older numberings to the one OldSourceName expects. Number 53 in version 28, 57 in
    // version 30 and 58 in version 40 all end as 58, "gl01".
    if (version < 29 && n > 17)
        n += 5;
    else if (version >= 29 && version <= 37 && n > 25)
        n += 1;
    return OldSourceName(n);
}

void ApplyZeroRule(char* name, int size)
{
    if (!name || size < 4)
        return;
    // Index 2 must hold a character and the terminator must lie inside the buffer; otherwise the
    // name stays unchanged.
    const size_t length = strnlen(name, size_t(size));
    if (length < 3 || length >= size_t(size))
        return;
    const char first = name[0];
    if ((first == 'a' || first == 'k' || first == 'm' || first == 'v') && name[2] == '0')
    {
        name[2] = name[3];  // the fourth character (or the terminator) moves up and ends the name
        name[3] = 0;
    }
}

void ConvertOldTarget(const char* old, char* out, int size)
{
    if (!out || size <= 0)
        return;
    // Clearing the output first makes the early returns leave an empty text. It also means old
    // must not point to the same buffer as out.
    out[0] = 0;
    if (!old)
        return;
    const std::string t(old, strnlen(old, 256));
    std::string result = t;
    if (t.size() >= 2 && t[0] == 'L')
    {
        // A known module key after the layer prefix gets a dot on both sides, so "L1o1tp" becomes
        // "L1.o1.tp"; otherwise only the prefix is split off.
        bool module = false;
        if (t.size() >= 4)
            for (const char* key : kModuleKeys)
                if (t.compare(2, 2, key) == 0)
                    module = true;
        if (module)
            result = t.substr(0, 2) + "." + t.substr(2, 2) + "." + t.substr(4);
        else
            result = t.substr(0, 2) + "." + t.substr(2);
    }
    else if (t.size() >= 2)
    {
        for (const char* key : kTopKeys)
            if (t.compare(0, 2, key) == 0)
            {
                result = t.substr(0, 2) + "." + t.substr(2);
                break;
            }
    }
    // The length is checked after the dots are added, since they count towards the 31 characters.
    if (int(result.size()) > 31 || int(result.size()) >= size)
        return;
    std::memcpy(out, result.c_str(), result.size() + 1);
}
}  // namespace vl2
