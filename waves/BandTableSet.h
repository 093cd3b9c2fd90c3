// Band-table sets that oscillators read while other threads rebuild them. A rebuild never
// writes into a set that may be read: it builds a new set aside, publishes it with one
// atomic store, and retires the old set. A retired set is freed only after every render
// that could have loaded its pointer has left its read section.
//
// Readers (the audio thread's block render, and any other thread reading tables) hold a
// CBandTableReadScope while they use pointers obtained from GetBandTables; entering and
// leaving are two atomic counter updates, never a lock or an allocation. Sets are freed
// on the threads that rebuild, unload or destroy resources, never on a reader.
#pragma once
#include <atomic>
#include <cstdint>

// A 64-byte aligned, zeroed block of count floats; null when memory runs out.
float* AllocateBandTableSet(int32_t count);
// Frees a set that no reader can hold (never published, or reclaimed).
void FreeBandTableSet(float* set);

// Replaces the set in the slot with the new one (null to empty it) and retires the old one.
void PublishBandTableSet(std::atomic<float*>& slot, float* set);
// Frees the retired sets whose grace period has passed; with everything set, frees all of
// them (only when no render can run, such as at library destruction).
void ReclaimBandTableSets(bool everything = false);
// Retired sets not yet freed (for tests and leak checks).
int32_t GetRetiredBandTableSetCount();

class CBandTableReadScope
{
public:
    CBandTableReadScope();
    ~CBandTableReadScope();
    CBandTableReadScope(const CBandTableReadScope&) = delete;
    CBandTableReadScope& operator=(const CBandTableReadScope&) = delete;

private:
    uint32_t m_Parity;
};
