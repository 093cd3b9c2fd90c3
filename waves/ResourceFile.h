// One entry of the waveform browser's list: a library resource (single-cycle waveform, sfz map,
// wavetable, sample) or a built-in choice that is no file (default shapes, pulse, noise types),
// with its favourite mark, its preview picture buffer and the audition clip rendered from it.
#pragma once
#include "foundation/Sortable.h"

#include <cstdint>
#include <mutex>

class CAudioBuffer;
class CResourceObject;
class CWaveTableManager;

enum EResourceFileType : int32_t
{
    kResourceFileSine = 0,
    kResourceFileDefaultTriangle = 1,
    kResourceFileDefaultSquare = 2,
    kResourceFileDefaultSaw = 3,
    kResourceFilePulse = 4,
    kResourceFileNoise = 5,
    kResourceFileWaveform = 6,
    kResourceFileSfz = 7,
    kResourceFileWavetable = 8,
    kResourceFileSample = 9,
};

// Floats in each of the synth instance's two audition buffers: every clip fits them.
constexpr int32_t kPreviewClipCapacity = 384000;

class CResourceFile : public CSortable
{
public:
    CResourceFile(CWaveTableManager* library, const char* name, const char* category, int32_t type, int32_t index);
    ~CResourceFile() override;
    CResourceFile(const CResourceFile&) = delete;
    CResourceFile& operator=(const CResourceFile&) = delete;

    int Compare(const CSortable* other) const override;

    // Made on the first call (from the GUI or the worker thread; exactly one per entry). A caller
    // that must not wait for the wave library (a view drawing) gets null while another thread
    // holds it, and asks again later.
    CAudioBuffer* GetPreviewBuffer(bool waitForLibrary = true);
    // Renders the audition clip into left and right (kPreviewClipCapacity floats each).
    // sampleRate is the instance's rate on entry and the clip's rate on return.
    bool RenderPreview(float* left, float* right, int32_t* channelCount, int32_t* length, int32_t* sampleRate,
                       int32_t note, float gain);

    const char* GetName() const { return name; }
    const char* GetCategory() const { return category; }
    const char* GetCategoryPath() const { return categoryPath; }
    const char* GetResourcePath() const { return resourcePath; }
    uint64_t GetKey() const { return key; }
    int32_t GetType() const { return type; }
    int32_t GetIndex() const { return index; }
    bool IsFavourite() const { return favourite != 0; }
    void SetFavourite(bool on) { favourite = on ? 1 : 0; }
    CResourceObject* GetResource() const { return resource; }

    char name[64] = {};
    char category[256] = {};
    char categoryPath[256] = {};
    char resourcePath[256] = {};
    uint64_t key = 0;
    int32_t type = 0;
    int32_t index = 0;
    int32_t favourite = 0;
    CResourceObject* resource = nullptr;
    CAudioBuffer* preview = nullptr;

private:
    CAudioBuffer* MakePreviewBuffer(bool waitForLibrary);
    CAudioBuffer* MakeCyclePreview(bool pulse);
    CAudioBuffer* MakeWavetablePreview(bool waitForLibrary);
    CAudioBuffer* MakeSamplePreview();

    std::mutex m_PreviewLock;
};

// Moving average over width samples of a cycle of count samples (count a power of two).
void SmoothCycle(const float* source, float* destination, int32_t count, int32_t width);
