// The 65599 string hashes that key the system's maps (parameters, control tags,
// resources, archives, preset lists). All run over unsigned bytes and wrap.
#pragma once
#include <cstddef>
#include <cstdint>

// h = h * 65599 + c for each byte; 0 for a null or empty text.
uint32_t HashString(const char* text);
// Case-folded: a byte with bit 0x40 set also gets bit 0x20 before it is hashed.
uint32_t HashStringNoCase(const char* text);
uint64_t HashStringNoCase64(const char* text);
// As the folded hashes, but a path starting with "/private/var" is hashed from its
// ninth character on, so macOS temp-folder aliases hash alike.
uint32_t HashPathNoCase(const char* path);
uint64_t HashPathNoCase64(const char* path);
// Folded hash of a counted range; 0 for null or a count of 0.
uint32_t HashBytesNoCase(const void* bytes, size_t count);
// Folded hash that ignores every '.' and clears bit 31.
uint32_t HashNameNoCaseNoDots(const char* text);
// Joins the non-empty texts (at most 1023 characters), takes HashStringNoCase of the
// join as a signed number and writes its absolute value in decimal (out: 12 bytes).
void HashTextsToDecimal(char* out, const char* text1, const char* text2, const char* text3);
