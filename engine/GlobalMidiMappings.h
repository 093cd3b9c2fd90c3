// The process-wide table of global MIDI learn bindings (parameter key path, controller,
// channel), its settings and file forms, and the hand-off of learn captures from audio threads.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "foundation/MessageQueue.h"

class CMidiSynthPlugin;
class CSettingsFile;

struct SGlobalMidiMapping
{
    char name[32];
    int16_t controller;
    int16_t channel;
};

class CGlobalMidiMappings
{
public:
    static constexpr int kMaxMappings = 32;

    CGlobalMidiMappings() = default;
    CGlobalMidiMappings(const CGlobalMidiMappings&) = delete;
    CGlobalMidiMappings& operator=(const CGlobalMidiMappings&) = delete;

    // The process's table.
    static CGlobalMidiMappings& Get();

    int GetCount() const;
    // Leaves the destinations untouched for an index out of range.
    void GetMapping(int index, char* name, int16_t* controller, int16_t* channel) const;
    // instances: the synth instances to bind (each under its own tree lock); may be empty.
    void Add(const char* name, int controller, int channel, const std::vector<CMidiSynthPlugin*>* instances);
    void Remove(const char* name, const std::vector<CMidiSynthPlugin*>* instances);
    void Clear(const std::vector<CMidiSynthPlugin*>* instances, CSettingsFile* settings);
    void Save(CSettingsFile* settings);
    void Load(CSettingsFile* settings);
    bool Export(const char* path) const;
    bool Import(const char* path, const std::vector<CMidiSynthPlugin*>* instances, CSettingsFile* settings);
    bool IsChanged() const { return m_changed.load(); }

    // Audio thread: hands a learn capture over without locking anything; false when the ring is full.
    bool QueueCapture(const char* name, int controller, int channel);
    // Non-audio thread: adds every queued capture and binds it in every instance given.
    int ApplyQueuedCaptures(const std::vector<CMidiSynthPlugin*>& instances);

private:
    static void Apply(const std::vector<CMidiSynthPlugin*>* instances, int operation, const char* name,
                      int controller, int channel);
    static void RemoveSettingsKeys(CSettingsFile* settings);

    mutable std::mutex m_lock;
    SGlobalMidiMapping m_entries[kMaxMappings] = {};
    int m_count = 0;
    std::atomic<bool> m_changed{false};
    CMessageQueue m_captures;
};

// Called by an instance's MIDI intake when a waiting parameter learns controller `controller`.
bool QueueGlobalMidiLearn(const char* name, int controller, int channel);
