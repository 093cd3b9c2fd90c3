// Preset files as the browser and a program change load them: the codes peeked from the header,
// the metadata header read, then the whole load into the instance (this generation's presets,
// both earlier generations' through their importers, and an outside synthesizer's text patch).
// The first byte picks the file kind and the target (the whole preset, a new layer, a drum part).
#include "FuzzEngine.h"

#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/QVChunkDataParser.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::Synth();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    CMidiSynthPlugin& synth = fuzzsupport::Synth();
    const uint8_t mode = data[0];
    const char* target = (mode & 6) == 2 ? "new" : nullptr;
    const bool asDrumPart = (mode & 6) == 4;
    if (mode & 1)
    {
        const std::string path = fuzzsupport::WriteInput("Fuzz Patch.opxpreset", data + 1, size - 1);
        synth.LoadPresetFromPath(path.c_str(), target);
    }
    else
    {
        const std::string path = fuzzsupport::WriteInput("Fuzz Preset.vlpr", data + 1, size - 1);
        uint32_t codes[4] = {};
        PeekChunkFileCodes(path.c_str(), &codes[0], &codes[1], &codes[2], &codes[3]);
        {
            QVChunkDataParser peek(kVelmoraProductCodes, kVelmoraTypeCodes, false);
            int16_t version = 0, nks = 0;
            int64_t hash = 0;
            char id[32] = {}, author[64] = {}, company[64] = {}, bank[64] = {}, description[4096] = {};
            char category1[1024] = {}, category2[1024] = {}, attributes[1024] = {};
            uint32_t product = 0;
            peek.PeekFileHeader(path.c_str(), &version, id, &hash, &nks, author, company, bank, description, category1,
                                category2, attributes, &product);
        }
        synth.LoadPresetFile(path.c_str(), -1, target, 0, asDrumPart);
    }
    // What the load left must save.
    fuzzsupport::SaveState(synth);
    // Layers added by earlier inputs would make every later load slower: back to one.
    if (CMasterChunkInstance* root = synth.GetRoot())
        if (root->GetLayerCount() > 2 && synth.GetPreset())
        {
            synth.GetPreset()->ResetToInitPreset(false);
            synth.GetPreset()->ApplyPendingChanges();
        }
    return 0;
}
