// A patch of an outside synthesizer read from its text preset file, as the layer import reads
// it: every accessor already gives this system's internal value. The content services read the
// files (they know the format) and enter the reader here; the tree only asks for it.
#pragma once
#include <cstdint>
#include <memory>

class ITextPatchRecord
{
public:
    virtual ~ITextPatchRecord() = default;

    virtual int32_t GetAmpAttack() const = 0;
    virtual int32_t GetAmpDecay() const = 0;
    virtual int32_t GetAmpSustain() const = 0;
    virtual int32_t GetAmpRelease() const = 0;
    virtual int32_t GetFilterAttack() const = 0;
    virtual int32_t GetFilterDecay() const = 0;
    virtual int32_t GetFilterSustain() const = 0;
    virtual int32_t GetFilterRelease() const = 0;
    virtual int32_t Is24dB() const = 0;
    virtual int32_t GetKeytrack() const = 0;
    virtual int32_t GetOsc1Level() const = 0;
    virtual int32_t GetOsc2Level() const = 0;
    virtual int32_t GetNoiseLevel() const = 0;
    virtual int32_t GetTuneSpread() const = 0;
    virtual int32_t GetCutoff() const = 0;
    virtual int32_t GetResonance() const = 0;
    virtual int32_t GetEnvAmount() const = 0;
    virtual int32_t GetLevel68() const = 0;
    virtual int32_t GetLevel55() const = 0;
    virtual int32_t GetDetune() const = 0;
    virtual int32_t GetPortamento() const = 0;
    virtual int32_t GetLfoRate() const = 0;
    virtual int32_t GetLfoOsc1FreqDepth() const = 0;
    virtual int32_t GetLfoOsc2FreqDepth() const = 0;
    virtual int32_t GetLfoOsc1WidthDepth() const = 0;
    virtual int32_t GetLfoOsc2WidthDepth() const = 0;
    virtual int32_t GetVolume() const = 0;
    virtual int32_t GetOsc1Pitch() const = 0;
    virtual int32_t GetOsc2Pitch() const = 0;
    virtual int32_t GetPulseWidth() const = 0;
    virtual int32_t GetOsc1Wave() const = 0;
    virtual int32_t GetOsc2Wave() const = 0;
    virtual int32_t GetLfoWave() const = 0;
    virtual int32_t GetPolyphony() const = 0;
    virtual int32_t GetMode() const = 0;
    virtual bool GetEnvTuner() const = 0;
    virtual bool GetFilterTuner() const = 0;
    virtual bool GetLegato() const = 0;
    virtual bool GetSwitch21() const = 0;
    virtual bool GetSwitch69() const = 0;
    virtual bool GetSwitch103() const = 0;
    virtual bool GetSwitch128() const = 0;
    virtual bool GetSwitch131() const = 0;
    // Index 0 to 5; 0 for any other index.
    virtual float GetAux(int index) const = 0;
};

// Reads the patch file at the path into a record (a file that cannot be read gives the record of
// all-zero values); null only when no record could be made.
using TextPatchReader = std::unique_ptr<ITextPatchRecord> (*)(const char* path);
// Index of a single-cycle waveform of the wave library by its library name, without falling
// back to the first one: -1 when there is none of that name.
using SingleCycleWaveformFinder = int (*)(const char* name);

void SetTextPatchReader(TextPatchReader reader);
TextPatchReader GetTextPatchReader();
void SetSingleCycleWaveformFinder(SingleCycleWaveformFinder finder);
SingleCycleWaveformFinder GetSingleCycleWaveformFinder();
