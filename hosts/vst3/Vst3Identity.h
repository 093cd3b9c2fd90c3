// The plug-in's identity in VST3 hosts: the class identifier made from the VST2 unique
// identifier and the product name (so a host takes it for the VST2 plug-in's successor), and
// the factory's and class's descriptions.
#pragma once
#include <cstdint>

struct SVst3Identity
{
    uint32_t uniqueId;       // the VST2 unique identifier
    const char* productName; // lower-cased for the identifier
    const char* className;   // shown by hosts
};

constexpr uint32_t kVst2UniqueIdFull = 0x566C3369;  // 'Vl3i'
constexpr uint32_t kVst2UniqueIdFree = 0x566C3366;  // 'Vl3f'
inline constexpr SVst3Identity kVelmora3Identity{kVst2UniqueIdFull, "Velmora 3", "Velmora 3"};
inline constexpr SVst3Identity kVelmora3FreeIdentity{kVst2UniqueIdFree, "Velmora 3 Free", "Velmora 3 Free"};

// The 32 upper-case hexadecimal digits: "565354", the unique identifier as 8 digits, then the
// first 9 bytes of the lower-cased product name (00 past its end). `out` holds 33 characters.
void MakeVst3ClassIdText(uint32_t uniqueId, const char* productName, char* out);
// The same identifier as the 16 bytes a host compares, in text order.
void MakeVst3ClassId(uint32_t uniqueId, const char* productName, char* out16);

constexpr const char* kVst3Vendor = "Corvane Audio";
constexpr const char* kVst3VendorUrl = "https://www.corvaneaudio.com";
constexpr const char* kVst3VendorEmail = "support@corvaneaudio.com";
constexpr const char* kVst3Category = "Audio Module Class";
constexpr const char* kVst3SubCategories = "Instrument|Synth";
constexpr const char* kVst3Version = "3.5.0.17701";
constexpr const char* kVst3SdkVersion = "VST 3.7.4";
