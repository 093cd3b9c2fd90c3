// The echo: two delay lines with free or tempo-synchronised times, feedback through a two-section
// tone filter, optional ping-pong routing, an optional drive on the output through the node's
// drive curve, and a dry/wet mix placed by width and pan.
#pragma once
#include <cstdint>
#include <memory>

#include "modules/effects/Effect.h"
#include "modules/effects/EffectKernels.h"
#include "modules/effects/ToneFilterParameters.h"
#include "presettree/ContainerChunkInstance.h"

template <class Owner>
struct SParameterRow;

class CDriveCurveChunkInstance;

class CEchoChunkInstance : public CContainerChunkInstance
{
public:
    enum
    {
        kBypass,
        kNoteLeft,
        kFeedback,
        kLowCutoff,
        kLowType,
        kLowGain,
        kHighCutoff,
        kHighType,
        kHighGain,
        kDrive,
        kAmount,
        kWidth,
        kPan,
        kSync,
        kDelayLeft,
        kDelayRight,
        kNoteRight,
        kPingPong,
        kDriveOn,
        kInterface
    };
    CEchoChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                       const char* name, const char* shortName, int layerIndex, int obsoleteFrom = 0);
    ~CEchoChunkInstance() override;

    void RegisterParameters() override;
    int GetMainParameters(int max, const char** labels, CParameter** parameters) override;
    void UpgradeFromVersion(int version) override;
    bool CopyFrom(CChunkInstance* other) override;

    SToneFilterParameters& GetToneGroup() { return m_tone; }
    CDriveCurveChunkInstance* GetDriveCurve() const { return m_curve; }

    CParameter m_bp, m_dl, m_sm, m_d2, m_pp, m_on;
    CModulateableParameter m_fb, m_dr, m_am, m_sw, m_pn, m_ld, m_rd;

private:
    SToneFilterParameters m_tone;
    CParameter m_ui;
    CDriveCurveChunkInstance* m_curve = nullptr;
    static const SParameterRow<CEchoChunkInstance> kParameterRows[];
};

// One block's values of the echo loop.
struct SEchoBlock
{
    SToneFilterCoefficients tone;
    SDcBlocker dc;
    float feedback;     // M
    float drive;        // k
    const float* curve; // drive-curve table
    const float* noise; // one value per frame
    SGainRamp dry, leftToLeft, leftToRight, rightToLeft, rightToRight;
};

struct SEchoState
{
    float lowL = 0, highL = 0, lowR = 0, highR = 0, dcL = 0, dcR = 0;
    int32_t write = 0, readL = 0, readR = 0;
};

// The frame loop in its four forms (ping-pong x drive).
void RunEchoLoop(bool pingPong, bool drive, const float* inL, const float* inR, float* outL, float* outR, int frames,
                 SEchoBlock& b, SEchoState& s, float* lineL, float* lineR, int32_t length);

// Delay in frames of a note value n (0..44, clamped) at a rate and tempo, limited to 2..limit.
int32_t SyncedEchoDelay(int n, double rate, double beatsPerSecond, int32_t limit);
// Delay in frames of a free time (0..1 of 2 s), limited to 0..limit.
int32_t FreeEchoDelay(float time, double rate, int32_t limit);

class CEcho : public CEffect
{
public:
    CEcho(CChunkObject* owner, const char* key, const char* name);
    ~CEcho() override = default;

    void Process(const float* inL, const float* inR, float* outL, float* outR, int frames) override;
    bool SkipSilentBlock(int frames) override;
    int32_t GetSilenceHoldFrames() const override;
    void SetSampleRate(int rate) override;
    void ResetState(bool clearBuffers) override;
    void ClearBuffers() override;

    void GetReadPositions(int32_t* left, int32_t* right);
    int32_t GetLineLength() const { return m_length; }
    int32_t GetLineCapacity() const { return m_capacity; }

private:
    CEchoChunkInstance* m_node = nullptr;
    std::unique_ptr<float[]> m_lines;
    int32_t m_capacity = 0;  // frames per line, for the highest factor the host rate allows
    int32_t m_hostRate = 0;
    int32_t m_length = 0;    // L = 4 x internal rate
    SEchoState m_state;
    float m_previousGains[5] = {-1.0f, -1.0f, -1.0f, -1.0f, -1.0f};
    float m_silence[1024] = {};
};
