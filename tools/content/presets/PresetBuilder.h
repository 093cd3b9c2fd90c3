// The factory preset builder: reads the sound descriptions kept beside it, makes each sound in
// a running instance through the calls the editor uses (layers, modules, sources, routings,
// parameters, insert effects, macros), and writes the preset files, the factory bank and the
// factory MIDI program bank.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class CMidiSynthPlugin;
class CParameter;

namespace factory
{
// One sound as its description gives it.
struct SPresetDescription
{
    std::string file;  // the description file it came from
    int line = 0;      // the line of its "preset" heading
    std::string name;
    std::string folder;  // sub-folder of the presets folder
    std::string author = "Corvane Audio";
    std::string description;
    std::string categories;  // '%'-terminated names
    std::string styles;
    std::string attributes;
    // The harmonic a formant, comb or bell sound's low notes are strongest at, where its
    // description puts it above the note's first four ("partial <n>"); 0 when it does not.
    int strongestPartial = 0;
    std::vector<std::pair<int, std::string>> steps;  // line number, command
};

// Every description of the folder's ".txt" files, file by file in name order, each file's sounds in
// their order. False with a message naming the file and line on the first error.
bool ReadDescriptions(const std::string& folder, std::vector<SPresetDescription>& out, std::string* error);

// Makes the sound in the instance (which holds the initial preset). False with a message naming
// the description's line on the first command that cannot be carried out.
bool ApplyDescription(CMidiSynthPlugin& synth, const SPresetDescription& d, std::string* error);

// The preset file bytes of the instance's sound, with the fixed preset id of the description (a
// factory sound keeps its identity from one build to the next).
std::vector<uint8_t> SavePresetBytes(CMidiSynthPlugin& synth, const SPresetDescription& d);

// A parameter's value in the descriptions' units (steps; waveforms and short values as stored).
double DescriptionValue(CParameter* p);

// Where the sound's file lives below the presets folder: "<folder>/<name>.vlpr".
std::string RelativePresetPath(const SPresetDescription& d);

// The whole build into dataFolder/Presets: preset files, "Factory Presets.vlpb" and
// "MidiPrograms.xml" (bank 0, the presets in description order). The instance works with the
// running engine. Reports on the log stream; false on the first failure.
bool BuildFactoryPresets(const std::string& descriptionFolder, const std::string& dataFolder, std::string* error);

// The factory MIDI bank's name and file.
constexpr const char* kFactoryBankName = "Factory Presets";
constexpr const char* kFactoryBankFile = "Factory Presets.vlpb";
constexpr const char* kFactoryMidiProgramsFile = "MidiPrograms.xml";
}  // namespace factory
