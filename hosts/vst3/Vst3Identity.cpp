/*
 * Builds the identifier as text first and packs that text into 16 bytes, so the two forms cannot
 * differ.
 */
#include "hosts/vst3/Vst3Identity.h"

#include <cctype>
#include <cstdio>
#include <cstring>

void MakeVst3ClassIdText(uint32_t uniqueId, const char* productName, char* out)
{
    int n = std::snprintf(out, 33, "%06X%08X", 0x565354u, static_cast<unsigned>(uniqueId));
    const char* name = productName ? productName : "";
    const size_t length = std::strlen(name);
    // n starts at 14 and each byte adds two digits, so nine bytes end exactly at 32; "Vel" gives
    // 76656C and then six 00 bytes.
    for (size_t i = 0; i < 9 && n < 32; ++i)
    {
        const unsigned char c = i < length ? static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(name[i]))) : 0;
        n += std::snprintf(out + n, static_cast<size_t>(33 - n), "%02X", c);
    }
    out[32] = 0;
}

void MakeVst3ClassId(uint32_t uniqueId, const char* productName, char* out16)
{
    char text[33];
    MakeVst3ClassIdText(uniqueId, productName, text);
    auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
    for (int i = 0; i < 16; ++i)
        out16[i] = static_cast<char>((digit(text[2 * i]) << 4) | digit(text[2 * i + 1]));
}
