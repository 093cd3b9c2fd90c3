// What the preset authoring tools read before they hand their work to a task: the preview
// spreadsheet's rows and the folder names an extraction or conversion makes under the chosen
// output folder.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct SPresetInfo;

// One row of the preview spreadsheet, read and checked.
struct SPreviewRow
{
    SPresetInfo* preset = nullptr;
    int note = 60;
    int32_t first = 0;
    int32_t second = 0;
    bool flag = false;
    int32_t startSecond = 0;
    int32_t endSecond = 0;
};

// Reads the spreadsheet's lines (line ends removed): the separator is ";" when the first line
// holds one, else ","; the first line is the header. Rows with six fields or fewer, a preset the
// look-up does not find, a note name that is not a letter, an optional sharp and an octave, or
// numbers that do not read whole or lie outside 0 to 24 hours are skipped, each logged.
std::vector<SPreviewRow> ReadPreviewSpreadsheet(const std::vector<std::string>& lines,
                                                const std::function<SPresetInfo*(const char* name)>& findPreset);

// True when the text can be one folder name below an output folder: not empty, no separator,
// no ".." and no control character.
bool IsPlainFolderName(const char* name);
