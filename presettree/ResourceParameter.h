// Base of the parameters that name a resource of the wave library (the waveform parameter):
// what nodes need to bind, copy, release and archive them without knowing the library.
#pragma once
#include <cstdint>

#include "presettree/Parameter.h"

class CMyArchive;
class CResourceObject;

class CResourceParameter : public CParameter
{
public:
    using CParameter::Bind;
    // Binds to the node and position; the oscillator kind follows the node's chunk type.
    virtual uint32_t Bind(CChunkInstance* node, int position, CParameter* waveType) = 0;
    // Binds with an oscillator-kind parameter as well (second-generation oscillator nodes).
    virtual uint32_t BindLegacy(CChunkInstance* node, int position, CParameter* waveType,
                                CParameter* secondReference) = 0;

    virtual CResourceObject* GetResource() const = 0;
    // The pending half, as node copies and removals use it.
    virtual CResourceObject* GetWavetable() const = 0;
    virtual void SetWavetable(CResourceObject* wavetable, bool counted) = 0;
    // Adds the frame files of a resource that has no file of its own (a waveform built from
    // frames) to an archive.
    virtual void AddFrameFiles(CMyArchive* archive, CResourceObject* resource, uint8_t factory) const = 0;
};
