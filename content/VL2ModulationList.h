// The legacy modulation list of a second-generation preset: its records, the names of its
// sources by version, and the conversion of its old undotted target texts.
#pragma once
#include <cstdint>

#include "presettree/EarlierGenerationImport.h"

namespace vl2
{
constexpr int kMaxMatrixEntries = 128;
constexpr int kSourceNameCount = 49;
constexpr int kOldSourceNumberCount = 98;

// Name of a source number (0 ... 48); "none" outside the table.
const char* SourceName(int number);
// Name of a source number of presets before version 52 (0 ... 97); "none" outside the table.
const char* OldSourceName(int number);
// Source name of a stored code's upper part by the preset version (the raising of old numbers
// included).
const char* SourceNameForVersion(int code, int version);
// Drops the '0' of names such as "ae01", "vl02" ("ae1", "vl2"); other names stay.
void ApplyZeroRule(char* name, int size);
// Converts an old undotted target ("L1o1tp", "s3fq") into a dotted key path of at most 31
// characters; an output that would not fit is left empty.
void ConvertOldTarget(const char* old, char* out, int size);
}  // namespace vl2
