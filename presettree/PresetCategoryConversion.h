// Presets of earlier forms carry category and attribute texts the vocabulary has renamed
// since. The engine above the tree converts them; it enters its converter when it starts.
#pragma once

// Converts both texts in place, each kept within length characters.
using PresetCategoryConverter = void (*)(char* categories, char* attributes, int version, int subVersion,
                                         int length);

void SetPresetCategoryConverter(PresetCategoryConverter converter);
// Runs the converter when one is entered; otherwise the texts stay.
void ConvertPresetCategoryTexts(char* categories, char* attributes, int version, int subVersion, int length);
