// A parameter that names a waveform resource: a single-cycle waveform, a sample, an sfz map
// or a wavetable, with the parameter that selects the kind of wave.
#pragma once
#include "presettree/Parameter.h"

class CResourceObject;

class CWaveformParameter : public CParameter
{
public:
    ~CWaveformParameter() override;

    using CParameter::Bind;
    // Binds to the node and position; the resource kind follows the node's chunk type.
    uint32_t Bind(CChunkInstance* node, int position, CParameter* waveType);
    uint32_t BindLegacy(CChunkInstance* node, int position, CParameter* waveType, CParameter* secondReference);

    CParameter* GetWaveTypeParameter() const { return m_waveType; }
    CParameter* GetSecondReference() const { return m_secondReference; }
    int GetResourceKind() const { return m_resourceKind; }
    CResourceObject* GetResource() const { return m_resource; }
    void SetResource(CResourceObject* resource) { m_resource = resource; }
    CResourceObject* GetWavetable() const { return m_wavetable; }
    // With counted set, takes a reference to the new wavetable and releases the old one.
    void SetWavetable(CResourceObject* wavetable, bool counted);

private:
    CParameter* m_waveType = nullptr;
    CParameter* m_secondReference = nullptr;
    int m_resourceKind = 0;
    CResourceObject* m_resource = nullptr;
    CResourceObject* m_wavetable = nullptr;
    bool m_wavetableCounted = false;
};
