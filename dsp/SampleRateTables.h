// Lookup tables that depend on the engine sample rate and settings: envelope and
// smoothing times in samples, one-pole coefficients, filter cutoff coefficients
// on fine pitch grids, resonance and feedback curves, roll-off gains and the
// key-tracking map.
//
// A sample-rate change never rewrites tables that an audio thread may be
// reading: a complete set for the new rate is built aside (CSampleRateTables::
// Create), published (PublishSampleRateTables), and the previous set is retired
// only when no instance can still use it. Protocol for the engine:
//   1. tables = CSampleRateTables::Create(settings);
//   2. generation = PublishSampleRateTables(tables);
//   3. for every instance: take its preset-tree lock (the audio thread holds it for
//      a whole block), let the instance adopt GetSampleRateTables() in its
//      CSampleRateTablesHandle when it changes rate, release the lock;
//   4. ReleaseRetiredSampleRateTables(generation).
// After step 3 no block that started before the publication is still running, so
// only the instances' handles can keep a retired set alive; the last handle that
// lets go frees it (never on the audio thread: handles change under the lock,
// from the thread that changes the rate or destroys the instance).
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

// Engine values that the rate tables are built from.
struct SRateTableSettings
{
    int32_t sampleRate = 44100;
    float minEnvelopeMs = 3.0f;      // "Min Envelope Duration"
    float maxEnvelopeMs = 20000.0f;  // "Max Envelope Duration"
    float shortMinMs = 1.0f;
    float shortMaxMs = 11000.0f;
    float topFrequency = 20000.0f;   // F_top
    float minResonance = 0.5f;
    float maxResonance = 100.0f;
    int32_t keyfollowOffset = 0;     // semitones, "Filter Keyfollow Offset"
};

constexpr int kGridG128 = 19456;
constexpr int kGridG64 = 9729;
constexpr int kGridG8192 = 8193;
constexpr int kGridGW = 9728;
constexpr int kHighCutLead = 384;

// One complete, immutable set of rate tables. Reference-counted across threads.
class CSampleRateTables
{
public:
    // Builds a new set (reference count 1) with both builders.
    static CSampleRateTables* Create(const SRateTableSettings& settings);

    void AddRef() { m_refCount.fetch_add(1, std::memory_order_relaxed); }
    void Release();
    int32_t GetRefCount() const { return m_refCount.load(std::memory_order_acquire); }
    // Number of sets alive in the process (for leak checks).
    static int32_t GetLiveCount();

    SRateTableSettings settings;
    double baseFrequency = 0.0; // F_base = F_top * 2^(-128/12)
    double lowFrequency = 0.0;  // F_low = F_top * 2^(-152/12)

    // BuildTimeConstantTables: curve tables of 128 values then 128 slopes.
    float EnvelopeTimeSecondsCurve[256] = {};
    float EnvelopeTimeSamplesCurve[256] = {};
    float ShortTimeSamplesCurve[256] = {};
    float FadeTimeSamplesCurve[256] = {};
    int32_t SmoothingSamplesTable[256] = {};
    float SmoothingCoefficientTable[256] = {};

    // BuildSampleRateTables.
    float SampleSpanCurve[256] = {};
    float ResonanceCurve[256] = {};
    float ZeroToFiveCurve[256] = {};
    float ResonanceRootCurve[256] = {};
    float DriftShapeCurve[256] = {};
    float FeedbackCurve[256] = {};
    float ReciprocalCurve[256] = {};
    float KeyFrequencyCurve[256] = {};
    std::vector<float> AnalogGainTables[12];            // 9728 each
    std::vector<float> WarpedOnePoleTables[2];          // grid GW
    std::vector<float> RolloffGainTable;                // grid G8192
    std::vector<float> ResonanceCompensationTables[4];  // grid G8192
    std::vector<float> CutoffTables64[4];               // grid G64: g, g^2, 1/(1+g), 1/min(8f, F_top)
    std::vector<float> CutoffTables128[5];              // grid G128: g, G1 .. G4
    std::vector<float> HighCutGainTable;                // 384 ones, then grid G128
    float KeyfollowIndexTable[128] = {};

private:
    CSampleRateTables();
    ~CSampleRateTables();
    std::atomic<int32_t> m_refCount{1};
};

void BuildTimeConstantTables(CSampleRateTables& tables, const SRateTableSettings& settings);
void BuildSampleRateTables(CSampleRateTables& tables, const SRateTableSettings& settings);

// Formant pitch fields: position of each of the five frequencies in 1/64 semitone
// above F_base, made relative to the first; basePitch receives the first.
void ComputeFormantPitches(const float frequencies[5], double baseFrequency, float relativePitches[5],
                           float* basePitch);

// The set most recently published; null before the first. Non-audio threads may
// read through it; an audio thread reads through its instance's handle.
CSampleRateTables* GetSampleRateTables();

// The filters' cutoff grid: position 0 is F_base, 64 positions a semitone, a cutoff value's full
// scale reaches position 8190.
constexpr float kCutoffGridTopPosition = 8190.0f;
// The frequency the filters run at for a cutoff value of 0..16256 (key tracking left out).
double CutoffValueHz(const CSampleRateTables& tables, int32_t value);
// The highest frequency of the zero-delay cutoff tables built for a rate: 16 kHz, or just under
// half the rate where that lies lower (the tangent turns infinite at half the rate).
double ZdfTableTopHz(double rate);
// Makes tables current (taking over the caller's creation reference) and retires
// the previous set. Returns the generation to pass to ReleaseRetiredSampleRateTables.
uint64_t PublishSampleRateTables(CSampleRateTables* tables);
// Drops the published reference of every set retired at or before generation.
// Call after every instance's preset-tree lock has been taken and released once.
void ReleaseRetiredSampleRateTables(uint64_t generation);
// The whole protocol above in one call: builds the set for settings aside,
// publishes it, calls walkInstances (which must take and release every instance's
// preset-tree lock once, adopting the new set where the rate applies) and then
// retires what no instance can use any more. Returns the new set.
CSampleRateTables* ChangeSampleRateTables(const SRateTableSettings& settings,
                                          const std::function<void(CSampleRateTables*)>& walkInstances);
// Releases the current set and everything retired (engine destruction).
void ShutdownSampleRateTables();

// An instance's hold on the set it renders with.
class CSampleRateTablesHandle
{
public:
    CSampleRateTablesHandle() = default;
    ~CSampleRateTablesHandle() { Adopt(nullptr); }
    CSampleRateTablesHandle(const CSampleRateTablesHandle&) = delete;
    CSampleRateTablesHandle& operator=(const CSampleRateTablesHandle&) = delete;

    // Holds tables (may be null) and lets go of the previous set.
    void Adopt(CSampleRateTables* tables);
    CSampleRateTables* Get() const { return m_tables; }
    CSampleRateTables* operator->() const { return m_tables; }

private:
    CSampleRateTables* m_tables = nullptr;
};

// The 128-point curve a parameter display type reads (value then slope), from
// the current rate set and the static tables; the default curve is LinearCurve.
// Type 37 gives WideRateCurve (read with >> 6). Types 1 and 8 have no float curve
// here (null): 8 reads the integer SmoothingSamplesTable.
const float* GetDisplayCurveTable(int displayType);
