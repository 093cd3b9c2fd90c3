// Node of a second-generation preset's key scaler ("k1".."k4" of a legacy layer): the number of
// points and the key and value of each of its 22 points.
#pragma once
#include "presettree/ChunkInstance.h"
#include "presettree/Parameter.h"

template <class Owner>
struct SParameterRow;

class CVL2KeyScalerChunkInstance : public CChunkInstance
{
public:
    static constexpr int kPointCount = 22;
    static constexpr int kParameterCount = 2 + 2 * kPointCount;
    // Positions in the parameter list: then X and Y of each point.
    enum
    {
        kBypass,
        kNp,
        kFirstPoint,
    };

    CVL2KeyScalerChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                               const char* name, const char* shortName = nullptr, int layerIndex = 0);
    ~CVL2KeyScalerChunkInstance() override;

    void RegisterParameters() override;

private:
    CParameter m_bp, m_np;
    CParameter m_x[kPointCount], m_y[kPointCount];
    static const SParameterRow<CVL2KeyScalerChunkInstance> kParameterRows[];
};
