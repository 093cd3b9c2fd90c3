// Keyframed wavetable processors: a source renders a 2048-sample cycle out of nothing, every
// further processor transforms the cycle it is given. Each keeps a list of keyframes over the
// wavetable's frame axis (0 to 1) with a set of parameter values each.
#pragma once
#include <cstdint>
#include <mutex>
#include <vector>
#include "foundation/ReferenceObject.h"

class CVelmoraWavetable;
class CFFT;

constexpr int32_t kProcessorCycleLength = 2048;
constexpr int32_t kProcessorBinCount = 1025;

struct SProcessorKeyframe
{
    float position;
    float span;
    float value;
    float* parameters;
};

// State shared by every processor of every wavetable: frames rendered on the GUI thread and
// tables built on the worker both use it, so every use holds the lock of SProcessorAnalysisScope.
struct SProcessorAnalysis
{
    CFFT* fft = nullptr;
    std::vector<float> spectrum;   // 2048 complex bins, interleaved
    std::vector<float> scratch;    // 2048
    std::vector<float> levelA;     // 1025, dB
    std::vector<float> levelDiff;  // 1025, dB
    std::vector<float> phaseA;     // 1025
    std::vector<float> phaseDiff;  // 1025
};

class SProcessorAnalysisScope
{
public:
    SProcessorAnalysisScope();
    SProcessorAnalysis& operator*() { return *m_state; }
    SProcessorAnalysis* operator->() { return m_state; }

private:
    std::unique_lock<std::mutex> m_lock;
    SProcessorAnalysis* m_state;
};

// Reads a parameter that selects from a list: NaN and values below lo give lo, above hi give hi.
int32_t ReadProcessorChoice(float value, int32_t lo, int32_t hi);

class CWaveformProcessor : public CReferenceObject
{
public:
    CWaveformProcessor(const char* name, int32_t kind, int32_t type, int32_t parameterCount, int32_t frameCount,
                       CVelmoraWavetable* owner);
    ~CWaveformProcessor() override;
    CWaveformProcessor(const CWaveformProcessor&) = delete;
    CWaveformProcessor& operator=(const CWaveformProcessor&) = delete;

    // data: a stored wave, line or curve of the class, or null.
    virtual int32_t InsertKeyframe(float position, float value, const float* parameters, int32_t count,
                                   const void* data);
    virtual void InitKeyframes(int32_t count);
    virtual void DeleteKeyframe(int32_t index);
    virtual void Process(float position, const float* input, float* output) = 0;
    virtual float GetParameter(int32_t index);
    virtual void SetParameter(int32_t index, float value);
    virtual bool IsSharedParameter(int32_t index) = 0;
    virtual bool ParameterNeedsRebuild(int32_t index);
    virtual void Invalidate();
    virtual bool Differs(CWaveformProcessor* other);
    virtual CWaveformProcessor* Clone(CVelmoraWavetable* newOwner);
    virtual void InitKeyframe(SProcessorKeyframe& keyframe);
    virtual void SetDefaultParameters(float* parameters) = 0;
    virtual void NotifyOwner();
    virtual void CopyKeyframeParameters(int32_t from, int32_t to);

    void SetBypass(bool on, bool notify);
    bool IsBypassed() const { return m_bypassed; }
    void SetFrameCount(int32_t count) { m_frameCount = count; }
    int32_t GetFrameCount() const { return m_frameCount; }
    void SetCurrentKeyframe(int32_t index) { m_currentKeyframe = index; }
    int32_t GetCurrentKeyframe() const { return m_currentKeyframe; }
    int32_t GetKeyframeCount() const { return static_cast<int32_t>(m_keyframes.size()); }
    int32_t GetParameterCount() const { return m_parameterCount; }
    int32_t GetType() const { return m_type; }
    int32_t GetKind() const { return m_kind; }
    const char* GetName() const { return m_name; }
    bool IsAttached() const { return m_attached; }
    CVelmoraWavetable* GetOwner() const { return m_owner; }
    SProcessorKeyframe& GetKeyframe(int32_t index) { return m_keyframes[static_cast<size_t>(index)]; }
    float GetKeyframePosition(int32_t index) const { return m_keyframes[static_cast<size_t>(index)].position; }
    void MoveKeyframe(int32_t index, float position, bool notify);
    void SetKeyframeValue(int32_t index, float value, bool notify);
    void LocateKeyframes(float position, int32_t& k0, int32_t& k1, float& fraction) const;
    float InterpolateParameter(int32_t parameter, int32_t k0, int32_t k1, float fraction) const;
    void ClearKeyframes();

    // The morph of two cycles shared by the wave-based sources. referenceWave: the cycle whose
    // phases phase mode 2 starts from (null: zero). Takes the shared analysis state.
    static void SpectralMorph(const float* a, const float* b, float fraction, int32_t phaseMode,
                              const float* referenceWave, float* output);

protected:
    int32_t FindKeyframe(float position) const;
    int32_t CurrentIndex() const;
    // Copies position, span, value and parameters of every keyframe into target (empty).
    void CopyKeyframesTo(CWaveformProcessor* target) const;

    int32_t m_frameCount;
    int32_t m_parameterCount;
    int32_t m_currentKeyframe = -1;
    bool m_bypassed = false;
    bool m_attached = false;
    char m_name[32];
    CVelmoraWavetable* m_owner;
    int32_t m_kind;
    int32_t m_type;
    std::vector<SProcessorKeyframe> m_keyframes;
};

// A new processor of type 0 ... 10 with reference count 1, or null. withDefaultKeyframes gives
// the transforms (types 3 and up) two keyframes; sources start empty.
CWaveformProcessor* CreateWaveformProcessor(int32_t type, CVelmoraWavetable* owner, bool withDefaultKeyframes);
