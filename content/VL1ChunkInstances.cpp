/*
 * Describes the VL1 modules as chunk instances and translates the legacy type numbers of
 * oscillators and filters into module keys and chunk types. Each constructor hands the base class
 * an id table with its entry count, a chunk type and a category, then calls RegisterParameters;
 * distortion adds a child curve afterwards, and chorus and reverb add main parameters. The
 * arpeggiator's table is generated on first use instead of being written out. The oscillator and
 * filter getters read the type parameter anew at each call, so their answers follow a change of
 * it.
 */
#include "content/VL1ChunkInstances.h"

#include <cstdio>
#include <iterator>
#include <vector>

#include "presettree/DriveCurveChunkInstance.h"
#include "presettree/ParameterMetadata.h"

namespace
{
// In this and the following tables an entry is a two-character id and a kind letter. Ids have
// meaning only within their own table: "dr" has kind M here but P in kReverb. Keep the order of
// entries, since code further down picks parameters by number. The count comes from std::size, so
// it follows the table by itself.
const SVL1ParameterId kOscillator[] = {
    {"bp", 'P'}, {"nv", 'P'}, {"pb", 'M'}, {"pt", 'M'}, {"ps", 'M'}, {"vl", 'M'}, {"ct", 'M'}, {"t1", 'T'}, {"a1", 'M'}, {"p1", 'M'}, {"n1", 'M'}, {"id", 'M'}, {"rf", 'P'}, {"w1", 'W'}, {"dr", 'M'}, {"ds", 'M'}, {"ft", 'M'}, {"g1", 'P'}, {"is", 'M'}, {"ts", 'M'}, {"pr", 'M'}, {"ns", 'M'}, {"mx", 'M'}, {"sc", 'P'}, {"sm", 'P'}, {"st", 'T'}, {"sw", 'W'}, {"sp", 'M'}, {"sv", 'M'}, {"sh", 'M'}};
const SVL1ParameterId kFilter[] = {
    {"bp", 'P'}, {"re", 'M'}, {"cf", 'M'}, {"ft", 'P'}, {"bo", 'P'}, {"gn", 'M'}, {"dr", 'M'}, {"pg", 'M'}, {"ks", 'M'}, {"ac", 'P'}};
const SVL1ParameterId kADSREnvelope[] = {
    {"il", 'M'}, {"at", 'M'}, {"al", 'M'}, {"as", 'M'}, {"dt", 'M'}, {"sl", 'M'}, {"ds", 'M'}, {"rt", 'M'}, {"fl", 'M'}, {"rs", 'M'}, {"ea", 'M'}, {"dr", 'M'}, {"et", 'P'}, {"os", 'P'}, {"ri", 'P'}};
// Ids shared with kADSREnvelope differ in kind: "at", "dt", "rt" and "fl" are V here and M there,
// while "as" and "rs" are P here and M there. Entries therefore cannot be copied from one table to
// the other unchanged.
const SVL1ParameterId kLFO[] = {
    {"md", 'P'}, {"fq", 'M'}, {"vl", 'M'}, {"ph", 'M'}, {"nv", 'M'}, {"sm", 'P'}, {"bm", 'P'}, {"b3", 'P'}, {"dt", 'V'}, {"at", 'V'}, {"as", 'P'}, {"rt", 'V'}, {"rs", 'P'}, {"fl", 'V'}, {"sh", 'M'}, {"w1", 'W'}, {"tg", 'P'}};
const SVL1ParameterId kLoFi[] = {
    {"bp", 'P'}, {"am", 'M'}, {"bd", 'M'}, {"sh", 'M'}, {"po", 'P'}, {"cf", 'M'}, {"re", 'M'}};
// The twelve R entries are four groups of three: the first character (l, h, 1, 2) names the group
// and the second (c, t, g) the value within it.
const SVL1ParameterId kDistortion[] = {
    {"bp", 'P'}, {"am", 'M'}, {"lc", 'R'}, {"lt", 'R'}, {"lg", 'R'}, {"hc", 'R'}, {"ht", 'R'}, {"hg", 'R'}, {"1c", 'R'}, {"1t", 'R'}, {"1g", 'R'}, {"2c", 'R'}, {"2t", 'R'}, {"2g", 'R'}, {"dr", 'M'}};
const SVL1ParameterId kEnsemble[] = {
    {"bp", 'P'}, {"am", 'M'}, {"ns", 'P'}, {"ss", 'M'}, {"ph", 'M'}, {"id", 'M'}, {"cd", 'M'}, {"c2", 'M'}, {"c3", 'M'}, {"ds", 'M'}, {"sd", 'M'}, {"s2", 'M'}, {"s3", 'M'}, {"mr", 'M'}, {"m2", 'M'}, {"m3", 'M'}, {"pn", 'M'}};
const SVL1ParameterId kPhaser[] = {
    {"bp", 'P'}, {"ns", 'P'}, {"cf", 'M'}, {"sp", 'M'}, {"cd", 'P'}, {"sd", 'P'}, {"mr", 'M'}, {"am", 'M'}, {"sm", 'P'}, {"bm", 'P'}, {"b3", 'P'}, {"wt", 'P'}, {"fb", 'M'}, {"ph", 'M'}, {"td", 'M'}};
// After "bp" the first character is a group digit from 0 to 5, with three entries per group. The
// groups mirror each other in their second characters: 0 and 5 have t, s, f; 1 and 4 have t, f, g;
// 2 and 3 have f, g, r.
const SVL1ParameterId kEQ[] = {
    {"bp", 'P'}, {"0t", 'P'}, {"0s", 'P'}, {"0f", 'M'}, {"1t", 'P'}, {"1f", 'M'}, {"1g", 'M'}, {"2f", 'M'}, {"2g", 'M'}, {"2r", 'M'}, {"3f", 'M'}, {"3g", 'M'}, {"3r", 'M'}, {"4t", 'P'}, {"4f", 'M'}, {"4g", 'M'}, {"5t", 'P'}, {"5s", 'P'}, {"5f", 'M'}};
// The entries "0v" to "Fv" are sixteen numbered values whose first character is a hexadecimal
// digit, so the tenth is "9v" and the eleventh "Av".
const SVL1ParameterId kVocoder[] = {
    {"bp", 'P'}, {"cm", 'P'}, {"cc", 'P'}, {"ea", 'M'}, {"ci", 'M'}, {"cf", 'M'}, {"ca", 'M'}, {"cd", 'M'}, {"0v", 'P'}, {"1v", 'P'}, {"2v", 'P'}, {"3v", 'P'}, {"4v", 'P'}, {"5v", 'P'}, {"6v", 'P'}, {"7v", 'P'}, {"8v", 'P'}, {"9v", 'P'}, {"Av", 'P'}, {"Bv", 'P'}, {"Cv", 'P'}, {"Dv", 'P'}, {"Ev", 'P'}, {"Fv", 'P'}, {"gn", 'M'}};
const SVL1ParameterId kTremolo[] = {
    {"bp", 'P'}, {"am", 'M'}, {"rt", 'M'}, {"wt", 'P'}, {"sm", 'P'}, {"bm", 'P'}, {"b3", 'P'}, {"ph", 'M'}, {"td", 'M'}};
const SVL1ParameterId kChorus[] = {
    {"bp", 'P'}, {"ma", 'M'}, {"mr", 'M'}, {"dl", 'M'}, {"dr", 'M'}, {"am", 'M'}, {"sm", 'P'}, {"bm", 'P'}, {"b3", 'P'}, {"wt", 'P'}, {"fb", 'M'}, {"ph", 'M'}, {"td", 'M'}, {"sw", 'M'}, {"pn", 'M'}};
const SVL1ParameterId kReverb[] = {
    {"bp", 'P'}, {"df", 'P'}, {"dn", 'P'}, {"dr", 'P'}, {"ms", 'P'}, {"sw", 'M'}, {"ss", 'M'}, {"pn", 'M'}, {"el", 'M'}, {"ds", 'M'}, {"am", 'M'}, {"rt", 'P'}, {"sz", 'M'}, {"tm", 'M'}, {"lp", 'M'}, {"le", 'R'}, {"hp", 'R'}, {"hg", 'R'}, {"l2", 'R'}, {"lg", 'R'}, {"ee", 'R'}, {"ef", 'R'}, {"ei", 'R'}, {"er", 'R'}, {"tg", 'R'}};
const SVL1ParameterId kEcho[] = {
    {"bp", 'P'}, {"dl", 'P'}, {"fb", 'M'}, {"lc", 'R'}, {"lt", 'R'}, {"lg", 'R'}, {"lp", 'R'}, {"ht", 'R'}, {"hg", 'R'}, {"am", 'M'}, {"sw", 'M'}, {"pn", 'M'}, {"sm", 'P'}, {"ld", 'M'}, {"rd", 'M'}, {"d2", 'P'}, {"pp", 'P'}};
const SVL1ParameterId kCompressor[] = {
    {"bp", 'P'}, {"at", 'M'}, {"rl", 'M'}, {"gn", 'M'}, {"th", 'M'}, {"rt", 'M'}, {"kn", 'M'}};

// Step ids of the arpeggiator's nine arrays: the step character, then the array letter. The "l"
// array skips the character V, the "d" array the character M.
std::vector<SVL1ParameterId> MakeArpeggiatorIds()
{
    // kHeadKinds holds one letter for each kHead entry at the same position: "bp" to "md" are P,
    // while "dr", "vl" and "sw" are M. An entry added to one needs its letter in the other, and
    // the bound 10 of the loop below must grow with them.
    static const char kHead[][3] = {"bp", "oc", "vm", "bt", "ns", "rp", "md", "dr", "vl", "sw"};
    static const char kHeadKinds[] = "PPPPPPPMMM";
    // Room for 9 arrays of 32 steps, each id being two characters and a terminator. The buffer is
    // static so that the id texts stay valid after this function returns.
    static char steps[9 * 32][3];
    std::vector<SVL1ParameterId> ids;
    for (int i = 0; i < 10; ++i)
        ids.push_back({kHead[i], kHeadKinds[i]});
    // The order of these letters fixes the order of the generated ids, one whole array after
    // another. With the 10 head entries the list has 10 + 9 * 32 = 298 ids.
    const char* letters = "vldnshmpq";
    for (int a = 0; a < 9; ++a)
        for (int s = 0; s < 32; ++s)
        {
            // Each id has its own cell, so none overwrites another: step 5 of array d, the third
            // letter, uses cell 2 * 32 + 5 = 69 and becomes "5d".
            char* id = steps[a * 32 + s];
            id[0] = CVL1ArpeggiatorChunkInstance::StepCharacter(letters[a], s);
            id[1] = letters[a];
            id[2] = 0;
            ids.push_back({id, 'P'});
        }
    return ids;
}

const std::vector<SVL1ParameterId>& ArpeggiatorIds()
{
    // Built once, at the first call, and kept until the program ends, so a pointer from data()
    // stays valid for the instances constructed with it.
    static const std::vector<SVL1ParameterId> ids = MakeArpeggiatorIds();
    return ids;
}
}  // namespace

// The pattern shared by the constructors here: the base class receives the table, its size, the
// chunk type and the category, and only then does the body register the parameters. Table, size
// and CT_ constant must belong to the same module.
CVL1OscillatorChunkInstance::CVL1OscillatorChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key, const char* name,
                 const char* shortName, int layerIndex)
    : TVL1ChunkInstance(kOscillator, int(std::size(kOscillator)), description, CT_OSCILLATOR, kCategorySynthModule, parent, key, name, shortName, layerIndex, -1, -1, 0, nullptr)
{
    RegisterParameters();
}

CVL1OscillatorChunkInstance::~CVL1OscillatorChunkInstance() = default;

CVL1FilterChunkInstance::CVL1FilterChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key, const char* name,
                 const char* shortName, int layerIndex)
    : TVL1ChunkInstance(kFilter, int(std::size(kFilter)), description, CT_FILTER, kCategorySynthModule, parent, key, name, shortName, layerIndex, -1, -1, 0, nullptr)
{
    RegisterParameters();
}

CVL1FilterChunkInstance::~CVL1FilterChunkInstance() = default;

// Envelope and LFO are registered as modulation sources. Oscillator, filter and arpeggiator use
// the synth module category, and the modules from LoFi to compressor the effect category.
CVL1ADSREnvelopeChunkInstance::CVL1ADSREnvelopeChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key, const char* name,
                 const char* shortName, int layerIndex)
    : TVL1ChunkInstance(kADSREnvelope, int(std::size(kADSREnvelope)), description, CT_ADSR_ENVELOPE, kCategoryModulationSource, parent, key, name, shortName, layerIndex, -1, -1, 0, nullptr)
{
    RegisterParameters();
}

CVL1ADSREnvelopeChunkInstance::~CVL1ADSREnvelopeChunkInstance() = default;

CVL1LFOChunkInstance::CVL1LFOChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key, const char* name,
                 const char* shortName, int layerIndex)
    : TVL1ChunkInstance(kLFO, int(std::size(kLFO)), description, CT_LFO, kCategoryModulationSource, parent, key, name, shortName, layerIndex, -1, -1, 0, nullptr)
{
    RegisterParameters();
}

CVL1LFOChunkInstance::~CVL1LFOChunkInstance() = default;

// Both calls of ArpeggiatorIds return the same vector, so the pointer and the count agree. It is a
// free function, which allows its use before the base class is constructed.
CVL1ArpeggiatorChunkInstance::CVL1ArpeggiatorChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key, const char* name,
                 const char* shortName, int layerIndex)
    : TVL1ChunkInstance(ArpeggiatorIds().data(), int(ArpeggiatorIds().size()), description, CT_ARPEGGIATOR, kCategorySynthModule, parent, key, name, shortName, layerIndex, -1, -1, 0, nullptr)
{
    RegisterParameters();
}

CVL1ArpeggiatorChunkInstance::~CVL1ArpeggiatorChunkInstance() = default;

CVL1LoFiChunkInstance::CVL1LoFiChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key, const char* name,
                 const char* shortName, int layerIndex)
    : TVL1ChunkInstance(kLoFi, int(std::size(kLoFi)), description, CT_LOFI, kCategoryEffect, parent, key, name, shortName, layerIndex, -1, -1, 0, nullptr)
{
    RegisterParameters();
}

CVL1LoFiChunkInstance::~CVL1LoFiChunkInstance() = default;

CVL1DistortionChunkInstance::CVL1DistortionChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key, const char* name,
                 const char* shortName, int layerIndex)
    : TVL1ChunkInstance(kDistortion, int(std::size(kDistortion)), description, CT_DISTORTION, kCategoryEffect, parent, key, name, shortName, layerIndex, -1, -1, 0, nullptr)
{
    RegisterParameters();
    CParameterMetadata* current = GetParameterMetadata("Velmora3");
    // The curve's description comes from the "Velmora3" metadata, not from the description passed
    // to this constructor. Without that metadata the curve is still created, with a null
    // description.
    m_curve = new CDriveCurveChunkInstance(current ? current->FindChunk("Drive Curve") : nullptr, this, "cv", "Curve",
                                           "Crv", layerIndex);
    AddChild(m_curve, false, 0);
}

CVL1DistortionChunkInstance::~CVL1DistortionChunkInstance()
{
    // Gives up this object's own reference to the curve, the one obtained with new in the
    // constructor. Deleting it directly would bypass the reference counting.
    if (m_curve)
        m_curve->Release();
}

CVL1EnsembleChunkInstance::CVL1EnsembleChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key, const char* name,
                 const char* shortName, int layerIndex)
    : TVL1ChunkInstance(kEnsemble, int(std::size(kEnsemble)), description, CT_ENSEMBLE, kCategoryEffect, parent, key, name, shortName, layerIndex, -1, -1, 0, nullptr)
{
    RegisterParameters();
}

CVL1EnsembleChunkInstance::~CVL1EnsembleChunkInstance() = default;

CVL1PhaserChunkInstance::CVL1PhaserChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key, const char* name,
                 const char* shortName, int layerIndex)
    : TVL1ChunkInstance(kPhaser, int(std::size(kPhaser)), description, CT_PHASER, kCategoryEffect, parent, key, name, shortName, layerIndex, -1, -1, 0, nullptr)
{
    RegisterParameters();
}

CVL1PhaserChunkInstance::~CVL1PhaserChunkInstance() = default;

CVL1EQChunkInstance::CVL1EQChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key, const char* name,
                 const char* shortName, int layerIndex)
    : TVL1ChunkInstance(kEQ, int(std::size(kEQ)), description, CT_EQ, kCategoryEffect, parent, key, name, shortName, layerIndex, -1, -1, 0, nullptr)
{
    RegisterParameters();
}

CVL1EQChunkInstance::~CVL1EQChunkInstance() = default;

CVL1VocoderChunkInstance::CVL1VocoderChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key, const char* name,
                 const char* shortName, int layerIndex)
    : TVL1ChunkInstance(kVocoder, int(std::size(kVocoder)), description, CT_VOCODER, kCategoryEffect, parent, key, name, shortName, layerIndex, -1, -1, 0, nullptr)
{
    RegisterParameters();
}

CVL1VocoderChunkInstance::~CVL1VocoderChunkInstance() = default;

CVL1TremoloChunkInstance::CVL1TremoloChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key, const char* name,
                 const char* shortName, int layerIndex)
    : TVL1ChunkInstance(kTremolo, int(std::size(kTremolo)), description, CT_TREMOLO, kCategoryEffect, parent, key, name, shortName, layerIndex, -1, -1, 0, nullptr)
{
    RegisterParameters();
}

CVL1TremoloChunkInstance::~CVL1TremoloChunkInstance() = default;

CVL1ChorusChunkInstance::CVL1ChorusChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key, const char* name,
                 const char* shortName, int layerIndex)
    : TVL1ChunkInstance(kChorus, int(std::size(kChorus)), description, CT_CHORUS, kCategoryEffect, parent, key, name, shortName, layerIndex, -1, -1, 0, nullptr)
{
    RegisterParameters();
    // The numbers are positions in kChorus counted from 0: 5 is "am", 1 is "ma", 10 is "fb" and 13
    // is "sw". Inserting or moving an entry in that table means changing them here too.
    AddMainParameter("ChorusMix", 5, nullptr);
    AddMainParameter("ChorusMod", 1, nullptr);
    AddMainParameter("ChorusFeedback", 10, nullptr);
    AddMainParameter("ChorusWidth", 13, nullptr);
}

CVL1ChorusChunkInstance::~CVL1ChorusChunkInstance() = default;

CVL1ReverbChunkInstance::CVL1ReverbChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key, const char* name,
                 const char* shortName, int layerIndex)
    : TVL1ChunkInstance(kReverb, int(std::size(kReverb)), description, CT_REVERB, kCategoryEffect, parent, key, name, shortName, layerIndex, -1, -1, 0, nullptr)
{
    RegisterParameters();
    // Positions in kReverb counted from 0: 10 is "am", 13 is "tm", 12 is "sz" and 9 is "ds". They
    // must be kept in step with that table.
    AddMainParameter("ReverbMix", 10, nullptr);
    AddMainParameter("ReverbTime", 13, nullptr);
    AddMainParameter("ReverbSize", 12, nullptr);
    AddMainParameter("ReverbDistance", 9, nullptr);
}

CVL1ReverbChunkInstance::~CVL1ReverbChunkInstance() = default;

CVL1EchoChunkInstance::CVL1EchoChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key, const char* name,
                 const char* shortName, int layerIndex)
    : TVL1ChunkInstance(kEcho, int(std::size(kEcho)), description, CT_ECHO, kCategoryEffect, parent, key, name, shortName, layerIndex, -1, -1, 0, nullptr)
{
    RegisterParameters();
}

CVL1EchoChunkInstance::~CVL1EchoChunkInstance() = default;

CVL1CompressorChunkInstance::CVL1CompressorChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key, const char* name,
                 const char* shortName, int layerIndex)
    : TVL1ChunkInstance(kCompressor, int(std::size(kCompressor)), description, CT_COMPRESSOR, kCategoryEffect, parent, key, name, shortName, layerIndex, -1, -1, 0, nullptr)
{
    RegisterParameters();
}

CVL1CompressorChunkInstance::~CVL1CompressorChunkInstance() = default;

// ---- Module kinds ----------------------------------------------------------------------------------

namespace
{
// What one legacy filter type turns into: the letters that start its module key, the chunk type of
// the filter, and the type and slope settings within that chunk type.
struct SFilterKind
{
    const char* prefix;
    int chunkType;
    int type;
    int slope;
};

// The row number is the legacy type, so rows must not be reordered or removed. Several rows share
// a chunk type and differ only in type or slope: legacy types 0 and 1 are both ladder filters of
// type 0, with slopes 1 and 3. Legacy type 9 is a state variable filter of type 2 with slope 0.
const SFilterKind kFilterKinds[] = {
    {"fl", CT_LADDER_FILTER, 0, 1}, {"fl", CT_LADDER_FILTER, 0, 3}, {"fl", CT_LADDER_FILTER, 1, 1},
    {"fl", CT_LADDER_FILTER, 1, 3}, {"fl", CT_LADDER_FILTER, 2, 1}, {"fl", CT_LADDER_FILTER, 3, 1},
    {"fo", CT_DIODE_LADDER_FILTER, 0, 3},  {"fs", CT_STATE_VARIABLE_FILTER, 0, 1},    {"fs", CT_STATE_VARIABLE_FILTER, 1, 1},
    {"fs", CT_STATE_VARIABLE_FILTER, 2, 0},    {"fs", CT_STATE_VARIABLE_FILTER, 3, 0},    {"fb", CT_BITE_FILTER, 0, 1},
    {"fb", CT_BITE_FILTER, 1, 0},
};

const SFilterKind* FilterKind(int legacyType)
{
    // Null for a number outside the table, which has rows 0 to 12; callers must handle that case.
    return legacyType >= 0 && legacyType < int(std::size(kFilterKinds)) ? &kFilterKinds[legacyType] : nullptr;
}
}  // namespace

int CVL1OscillatorChunkInstance::GetLegacyType() const
{
    // Without a type parameter the oscillator counts as type 0, which has a module key and the
    // basic chunk type.
    const CParameter* t = Cell(kTypeIndex);
    return t ? t->GetPendingIntValue() : 0;
}

// Writes "ow" and the index for type 8, and "ob" and the index for types 0 to 4 and 6; type 8 with
// index 2 gives "ow2". For types 5 and 7, and for numbers outside 0 to 8, nothing is written, so
// the caller should put an empty text in the buffer beforehand to recognise this case. The buffer
// needs room for 32 characters.
void CVL1OscillatorChunkInstance::GetModuleKey(char* out, int index) const
{
    const int type = GetLegacyType();
    if (!out || type == 5 || type == 7 || type < 0 || type > 8)
        return;
    std::snprintf(out, 32, "%s%d", type == 8 ? "ow" : "ob", index);
}

// Does not depend on the type, so an oscillator of type 5 or 7 also gets a modulator key, for
// example "m2" for index 2. The buffer needs 32 characters here as well.
void CVL1OscillatorChunkInstance::GetModulatorKey(char* out, int index) const
{
    if (out)
        std::snprintf(out, 32, "m%d", index);
}

// Every type but 8 gives the basic oscillator, including 5 and 7, for which GetModuleKey writes no
// key. Whether there is a module key must therefore be learned from GetModuleKey and not from this
// result.
int CVL1OscillatorChunkInstance::GetCurrentChunkType() const
{
    return GetLegacyType() == 8 ? CT_WAVETABLE_OSCILLATOR : CT_BASIC_OSCILLATOR;
}

int CVL1FilterChunkInstance::GetLegacyType() const
{
    const CParameter* t = Cell(kTypeIndex);
    return t ? t->GetPendingIntValue() : 0;
}

// Legacy type 6 with index 1 gives "fo1". For a type outside kFilterKinds the buffer is left as it
// was, so the caller should clear it first; otherwise up to 32 characters are written.
void CVL1FilterChunkInstance::GetModuleKey(char* out, int index) const
{
    if (const SFilterKind* kind = FilterKind(GetLegacyType()); kind && out)
        std::snprintf(out, 32, "%s%d", kind->prefix, index);
}

// This and the next two getters look up the same row, so chunk type, filter type and slope fit
// together as long as the type parameter does not change between the calls. For a type outside the
// table each returns the legacy number itself.
int CVL1FilterChunkInstance::GetCurrentChunkType() const
{
    const SFilterKind* kind = FilterKind(GetLegacyType());
    return kind ? kind->chunkType : GetLegacyType();
}

int CVL1FilterChunkInstance::GetCurrentFilterType() const
{
    const SFilterKind* kind = FilterKind(GetLegacyType());
    return kind ? kind->type : GetLegacyType();
}

int CVL1FilterChunkInstance::GetCurrentFilterSlope() const
{
    const SFilterKind* kind = FilterKind(GetLegacyType());
    return kind ? kind->slope : GetLegacyType();
}

char CVL1ArpeggiatorChunkInstance::StepCharacter(char array, int step)
{
    static const char kCharacters[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    // Clamped before the shift below, so a step of -3 counts as 0 and one of 40 as 31. The highest
    // index after the shift is 32, still within the 36 characters.
    int s = step < 0 ? 0 : step > 31 ? 31 : step;
    // Moves past the skipped character: V is at index 31 and M at 22. Step 31 of array l becomes
    // W, and in array d step 21 stays L, step 22 becomes N and step 31 becomes W. Characters stay
    // distinct within an array, which keeps the generated ids unique.
    if ((array == 'l' && s == 31) || (array == 'd' && s >= 22))
        ++s;
    return kCharacters[s];
}
