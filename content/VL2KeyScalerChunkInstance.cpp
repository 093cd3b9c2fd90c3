/*
 * Registers a key scaler's bypass, point count and 22 coordinate pairs as 46 values, with the
 * points' keys generated instead of written out.
 */
#include "content/VL2KeyScalerChunkInstance.h"

#include <cstdio>

#include "content/VL2NodeKeys.h"
#include "presettree/ParameterTable.h"

CVL2KeyScalerChunkInstance::CVL2KeyScalerChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent,
                                                       const char* key, const char* name, const char* shortName,
                                                       int layerIndex)
    : CChunkInstance(description, CT_KEY_SCALER, kCategoryModulationSource, parent, key, name, shortName, layerIndex,
                     -1, -1, 0, nullptr)
{
    RegisterParameters();
}

CVL2KeyScalerChunkInstance::~CVL2KeyScalerChunkInstance() = default;

namespace
{
// "X0", "Y0", "X1" ...: the point's axis, then its position character.
const char* PointKey(int point, int axis)
{
    // Static storage keeps the returned pointers valid after the call; four bytes hold the two
    // characters and the terminator.
    static char keys[CVL2KeyScalerChunkInstance::kPointCount][2][4];
    // The initialiser of a local static runs once, on the first call, so all 44 keys exist before
    // one is returned.
    static const bool built = [] {
        for (int p = 0; p < CVL2KeyScalerChunkInstance::kPointCount; ++p)
            for (int a = 0; a < 2; ++a)
                std::snprintf(keys[p][a], sizeof(keys[p][a]), "%c%c", "XY"[a], vl2::PositionCharacter(p));
        return true;
    }();
    (void)built;
    return keys[point][axis];
}
}  // namespace

using Self = CVL2KeyScalerChunkInstance;
// X and Y alternate from position 2 on: point 3, counted from 0, takes positions 8 and 9.
constexpr SParameterRow<Self> Self::kParameterRows[] = {
    Row<&Self::m_bp>(kBypass, "bp"),
    Row<&Self::m_np>(kNp, "NP"),
    ParallelRow<&PointKey, &Self::m_x, &Self::m_y>(kFirstPoint),
};

void CVL2KeyScalerChunkInstance::RegisterParameters()
{
    static_assert(ParameterRowsInOrder(kParameterRows, kParameterCount));
    RegisterParameterTable(*this, kParameterRows, m_registeredParameters);
}
