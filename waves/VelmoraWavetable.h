// Wavetable resource: frames of single-cycle waves with their band-limited tables, rendered by
// a chain of keyframed processors.
#pragma once
#include <vector>
#include "samples/ResourceObject.h"

class CChunkInstance;
class CWaveform;
class CWaveformProcessor;

class CVelmoraWavetable : public CResourceObject
{
public:
    CVelmoraWavetable(int32_t index, const char* name, const char* folder, CWaveTableManager* manager,
                      const char* path)
        : CResourceObject(index, name, folder, manager, kResourceWavetable, path)
    {
    }
    // A new wavetable for the editor: a source of sourceType (0 Wave Source filled from the
    // library's waveform frame shape, 1 Line Source with basic shape shape) and a bypassed
    // Master Filter, 16 frames.
    CVelmoraWavetable(CWaveTableManager* library, int32_t sourceType, int32_t shape);
    // The conversion of another oscillator's node: "Custom Wavetable", settings off, the
    // processors and frame count of the conversion ("Wavetable Conversion Keyframes" frames for
    // the oscillators it renders).
    CVelmoraWavetable(CWaveTableManager* library, CChunkInstance* oscillatorNode);
    ~CVelmoraWavetable() override;

    // Key derived from the wavetable's source frames; none are held yet.
    uint64_t GetSourceKey() const { return 0; }
    // The library wave file the wavetable was made from (not owned); none is recorded yet.
    CWaveform* GetSourceWaveform() const { return m_sourceWaveform; }
    // Rebuilds the tables of frames first..last (-1: the last frame).
    void RebuildFrames(int first, int last);

    int32_t GetFrameCount() const { return m_frameCount; }
    void SetFrameCount(int32_t count);

    // The processor chain; each entry holds one reference.
    int32_t GetProcessorCount() const { return static_cast<int32_t>(m_processors.size()); }
    CWaveformProcessor* GetProcessor(int32_t index) const;
    int32_t FindProcessorIndex(const CWaveformProcessor* processor) const;
    CWaveformProcessor* InsertProcessor(int32_t type, int32_t index, bool withDefaultKeyframes);
    void InsertProcessorObject(CWaveformProcessor* processor, int32_t index);
    void RemoveProcessor(int32_t index);
    void ReplaceProcessor(int32_t index, CWaveformProcessor* processor);
    void SetProcessors(const std::vector<CWaveformProcessor*>& processors);

private:
    void ReleaseProcessors();

    int32_t m_frameCount = 0;
    CWaveform* m_sourceWaveform = nullptr;
    std::vector<CWaveformProcessor*> m_processors;
};
