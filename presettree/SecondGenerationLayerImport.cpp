// Taking a second-generation layer over into a current one.
#include "presettree/LayerChunkInstance.h"

bool CLayerChunkInstance::ImportSecondGenerationLayer(CChunkInstance*)
{
    return true;
}
