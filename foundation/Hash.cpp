/*
 * Computes multiplicative string hashes without tables or state, so a key depends on its input
 * bytes alone. The case-folding variants share FoldByte, and the path variants first move the
 * pointer with SkipPrivateVar. HashTextsToDecimal builds on HashStringNoCase to make a textual
 * key. Changing the multiplier or the fold changes the keys everywhere.
 */
#include "foundation/Hash.h"

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <cstring>

namespace
{
constexpr uint32_t kMultiplier = 65599;

inline unsigned FoldByte(unsigned c)
{
    // 'A' (0x41) becomes 'a' (0x61), while digits and '.' lack bit 0x40 and pass unchanged. Some
    // punctuation folds too: '[' hashes as '{'.
    return (c & 0x40) ? (c | 0x20) : c;
}

// H sets where the sum wraps, so the low 32 bits of the 64-bit hash equal the 32-bit hash. "Ab"
// folds to 97 and 98 and gives 97 * 65599 + 98 = 6363201.
template <typename H>
H HashFolded(const unsigned char* p)
{
    H h = 0;
    for (; *p; ++p)
        h = h * kMultiplier + FoldByte(*p);
    return h;
}

const char* SkipPrivateVar(const char* path)
{
    // "/private/var/..." is the same folder as "/var/...".
    return std::strncmp(path, "/private/var", 12) == 0 ? path + 8 : path;
}
} // namespace

uint32_t HashString(const char* text)
{
    if (!text)
        return 0;
    uint32_t h = 0;
    for (auto p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
        h = h * kMultiplier + *p;
    return h;
}

uint32_t HashStringNoCase(const char* text)
{
    return text ? HashFolded<uint32_t>(reinterpret_cast<const unsigned char*>(text)) : 0;
}

uint64_t HashStringNoCase64(const char* text)
{
    return text ? HashFolded<uint64_t>(reinterpret_cast<const unsigned char*>(text)) : 0;
}

uint32_t HashPathNoCase(const char* path)
{
    if (!path)
        return 0;
    return HashFolded<uint32_t>(reinterpret_cast<const unsigned char*>(SkipPrivateVar(path)));
}

uint64_t HashPathNoCase64(const char* path)
{
    if (!path)
        return 0;
    return HashFolded<uint64_t>(reinterpret_cast<const unsigned char*>(SkipPrivateVar(path)));
}

uint32_t HashBytesNoCase(const void* bytes, size_t count)
{
    if (!bytes || count == 0)
        return 0;
    auto p = static_cast<const unsigned char*>(bytes);
    uint32_t h = 0;
    for (size_t i = 0; i < count; ++i)
        h = h * kMultiplier + FoldByte(p[i]);
    return h;
}

uint32_t HashNameNoCaseNoDots(const char* text)
{
    if (!text)
        return 0;
    uint32_t h = 0;
    for (auto p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
        if (*p != '.')
            h = h * kMultiplier + FoldByte(*p);
    return h & 0x7FFFFFFFu;
}

void HashTextsToDecimal(char* out, const char* text1, const char* text2, const char* text3)
{
    if (!out)
        return;
    char joined[1024];
    size_t len = 0;
    for (const char* t : {text1, text2, text3})
    {
        if (!t)
            continue;
        for (; *t && len < sizeof(joined) - 1; ++t)
            joined[len++] = *t;
    }
    joined[len] = 0;
    // Widen before taking the absolute value: -2^31 has no 32-bit positive twin.
    int64_t v = static_cast<int32_t>(HashStringNoCase(joined));
    // The largest value, 2147483648, needs ten digits and a terminator, so 12 bytes suffice.
    std::snprintf(out, 12, "%lld", static_cast<long long>(std::llabs(v)));
}
