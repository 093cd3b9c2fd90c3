// Base of every wave-resource library entry (waveforms, wavetables, samples, sample maps).
#pragma once
#include "presettree/ReferenceObject.h"
#include <cstdint>

class CResourceObject : public CReferenceObject
{
public:
    // Position in the wave-resource library's list; -1 when the resource is not listed.
    int32_t GetIndex() const { return m_index; }

protected:
    int32_t m_index = -1;
};
