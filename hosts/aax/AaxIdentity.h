// The plug-in's identity in AAX hosts: names, codes and the effect identifier the description
// registers, and the class identifiers the module's class factory answers.
#pragma once
#include "platform/aax/AaxInterfaces.h"

constexpr const char* kAaxPluginName = "Velmora 3";
constexpr const char* kAaxPluginShortName = "VL3";
constexpr const char* kAaxManufacturerName = "Corvane Audio";
constexpr const char* kAaxPackageName = "Velmora 3 Plug-In";
constexpr const char* kAaxPackageShortName = "Velmora 3";
constexpr uint32_t kAaxPackageVersion = 1;
constexpr const char* kAaxEffectIdentifier = "com.corvaneaudio.velmora3.instrument";
constexpr const char* kAaxGlobalMidiNodeName = "GlobalMIDI";
constexpr const char* kAaxInputMidiNodeName = "Velmora3";
constexpr const char* kAaxTransportNodeName = "Transport";
constexpr AAX_CTypeID kAaxManufacturerId = AaxFourCC("crvn");
constexpr AAX_CTypeID kAaxProductId = AaxFourCC("vl3t");
constexpr AAX_CTypeID kAaxPluginId = AaxFourCC("vl3r");
// The one chunk: the preset, of the same type code as a preset file.
constexpr AAX_CTypeID kAaxChunkId = AaxFourCC("elck");
constexpr const char* kAaxMasterBypassId = "MasterBypassID";
// Our SDK version answer: 2.4.0 in the usual 16-bit fields.
constexpr uint64_t kAaxSdkVersion = (uint64_t(2) << 48) | (uint64_t(4) << 32);

// The classes the class factory makes ("VL3A", then 0x40 or 0x41).
constexpr acfCLSID kAaxParametersClassId = MakeAaxIID(0x40);
constexpr acfCLSID kAaxGuiClassId = MakeAaxIID(0x41);
