// What a host gets when the plug-in finds no installation data: an instrument that stays silent
// and names the problem, so that the host still lists it and the user learns why it is mute.
#pragma once
#include "platform/vst2/AudioEffect.h"

class CVst2MissingDataEffect : public AudioEffectX
{
public:
    explicit CVst2MissingDataEffect(audioMasterCallback audioMaster);

    void processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames) override;
    bool getEffectName(char* name) override;
    bool getProductString(char* text) override;
    bool getVendorString(char* text) override;
    void getProgramName(char* name) override;
};
