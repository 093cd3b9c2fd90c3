// A parameter that names a wave resource of the library: a single-cycle waveform, a sample,
// an sfz map or a wavetable, chosen by the node's wave-type parameter. Beside its value it
// holds the resource itself with a reference, so the resource stays loaded while a preset
// uses it; presets store the resource by name and content hash.
#pragma once
#include "presettree/ResourceParameter.h"

class CResourceObject;

class CWaveformParameter : public CResourceParameter
{
public:
    ~CWaveformParameter() override;

    using CResourceParameter::Bind;
    // Binds to the node and position; the oscillator kind follows the node's chunk type.
    uint32_t Bind(CChunkInstance* node, int position, CParameter* waveType) override;
    // Binds with an oscillator-kind parameter as well (second-generation oscillator nodes).
    uint32_t BindLegacy(CChunkInstance* node, int position, CParameter* waveType, CParameter* secondReference) override;

    // Resolution of values: readers and resets write the pending half, the apply step moves
    // it over; both halves hold one reference on their resource.
    void Reset(bool apply) override;
    void SetPendingValue(int32_t value) override;
    void SetPendingValue(int32_t value, int32_t version);
    void ApplyPendingValue() override;
    // Applies an index at once (both halves); the current one only with force set.
    bool SetWaveformValue(int32_t value);
    // From the editor: resolve and apply at once, then tell the node.
    bool SetValue(float x, bool notify, bool force) override;
    bool SetNormalizedValue(float x, bool notify) override;
    void SetForce(bool force) { m_force = force; }

    bool ReadFromStream(CMyStreamReader* reader, int version) override;
    bool ReadFromParser(QVChunkDataParser* codec, int version, int mode, const char* name, bool useDefault) override;
    bool WriteToStream(CMyStreamWriter* writer) override;
    bool WriteToParser(QVChunkDataParser* codec, const char* name, bool force) override;

    CParameter* GetWaveTypeParameter() const { return m_waveType; }
    CParameter* GetSecondReference() const { return m_secondReference; }
    int GetResourceKind() const { return m_oscillatorKind; }
    int GetOscillatorKind() const { return m_oscillatorKind; }
    int32_t GetVersion() const { return m_version; }
    int32_t GetPendingVersion() const { return m_pendingVersion; }
    // The wave type: the wave-type parameter's pending value >> 7, else 8 on a wavetable
    // oscillator node and 6 on any other.
    int GetWaveType() const;

    CResourceObject* GetResource() const override { return m_resource; }
    CResourceObject* GetPendingResource() const { return m_pendingResource; }
    // Both halves become the resource; with count references set the parameter holds a
    // reference on it, else the caller keeps it alive.
    void SetResource(CResourceObject* resource, bool countReferences = false);
    void SetPendingResource(CResourceObject* resource, bool countReferences);
    // The pending half, as node copies and removals use it.
    CResourceObject* GetWavetable() const override { return m_pendingResource; }
    void SetWavetable(CResourceObject* wavetable, bool counted) override { SetPendingResource(wavetable, counted); }
    void AddFrameFiles(CMyArchive* archive, CResourceObject* resource, uint8_t factory) const override;

    // The library resource a value names for a wave type (null when none).
    // Values of first-generation presets (earlier mode) take the plain factory shapes for wave
    // types 1 to 3.
    static CResourceObject* ResolveValue(int waveType, int32_t value, bool wavetableOscillator, int32_t* index,
                                         bool earlierMode = false);

    // Resources rebuilt from a preset's embedded bytes are shared by the parameters holding
    // them and kept (unloaded) once none does. Deletes the kept ones nothing holds; call only
    // where no oscillator can still hold their pointers (no block renders). Returns how many.
    static int32_t DeleteUnusedEmbeddedResources();
    // Resources rebuilt from embedded bytes that are still kept, held or not.
    static int32_t GetEmbeddedResourceCount();
    // A new resource that no library lists (a conversion's wavetable) joins the kept ones, so it
    // is freed like them once nothing holds it.
    static void KeepUnlistedResource(CResourceObject* resource);

private:
    int32_t RootVersion() const;
    // The pending half takes the resource these bytes of stored type t hold (a kept unused one
    // with the same bytes, else a new one); null when they hold none.
    CResourceObject* AcquireEmbedded(int t, const uint8_t* bytes, int32_t length);
    // The same, falling back like an unresolved reference when the bytes hold nothing.
    void TakeEmbedded(int t, const uint8_t* bytes, int32_t length);
    void AddMissing(const char* prefix, const char* name);
    int32_t ResolveSingleCycleReference(const char* name, bool haveName, uint64_t hash);
    void SetApplied(CResourceObject* resource, bool counted);

    CResourceObject* m_resource = nullptr;
    CResourceObject* m_pendingResource = nullptr;
    CParameter* m_waveType = nullptr;
    CParameter* m_secondReference = nullptr;
    int32_t m_version = kCurrentPresetVersion;
    int32_t m_pendingVersion = kCurrentPresetVersion;
    bool m_earlierMode = false;
    bool m_secondGeneration = false;
    bool m_force = false;
    bool m_resourceCounted = false;
    bool m_pendingCounted = false;
    uint64_t m_resourceSerial = 0;
    uint64_t m_pendingSerial = 0;
    int32_t m_oscillatorKind = -1;
    int32_t m_frameSuffix = -1;
};
