/*
 * Answers a host as a silent two-output synth: the constructor declares its layout and the current
 * edition's id, rendering only writes zeros, and the name queries share one bounded copy helper.
 */
#include "hosts/vst2/Vst2MissingDataEffect.h"

#include <cstring>
#include <string>

#include "foundation/Text.h"
#include "hosts/vst2/Vst2Identity.h"

namespace
{
void CopyOut(char* out, const std::string& text)
{
    // The host's buffers for names hold 32 characters (effect name, program name) or 64.
    StrCopy(out, text.c_str(), 31);
}
}  // namespace

CVst2MissingDataEffect::CVst2MissingDataEffect(audioMasterCallback audioMaster) : AudioEffectX(audioMaster, 1, 0)
{
    setNumInputs(0);
    setNumOutputs(2);
    canProcessReplacing(true);
    isSynth(true);
    setUniqueID(GetVst2Identity().uniqueId);
}

void CVst2MissingDataEffect::processReplacing(float**, float** outputs, VstInt32 sampleFrames)
{
    // A null array or channel is skipped. The frame count is tested before the cast, because a
    // negative one would become a huge size_t.
    for (int c = 0; c < 2 && outputs; ++c)
        if (outputs[c] && sampleFrames > 0)
            std::memset(outputs[c], 0, sizeof(float) * static_cast<size_t>(sampleFrames));
}

bool CVst2MissingDataEffect::getEffectName(char* name)
{
    // The longer name gives 14 + 10 = 24 characters, within the helper's limit of 31.
    CopyOut(name, std::string(GetVst2Identity().productName) + " (no data)");
    return true;
}

bool CVst2MissingDataEffect::getProductString(char* text)
{
    CopyOut(text, GetVst2Identity().productName);
    return true;
}

bool CVst2MissingDataEffect::getVendorString(char* text)
{
    CopyOut(text, "Corvane Audio");
    return true;
}

void CVst2MissingDataEffect::getProgramName(char* name)
{
    CopyOut(name, "Data not found");
}
