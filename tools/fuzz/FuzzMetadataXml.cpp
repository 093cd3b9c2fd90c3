// Parameter metadata XML: loaded as a set, its descriptions walked, and a preset tree built
// from it when it describes one.
#include "FuzzSupport.h"

#include "foundation/Log.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ParameterMetadata.h"
#include "foundation/MessageBox.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::SetUpHome();
    SetLogThreshold(LOG_DISABLED);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzzsupport::WriteInput("ParameterMetadata.xml", data, size);
    FreeParameterMetadata();
    if (LoadParameterMetadata(path.c_str(), nullptr, "Velmora3"))
        if (CParameterMetadata* set = GetParameterMetadata("Velmora3"))
        {
            for (int i = 0; i < set->GetNumberOfChunks(); ++i)
                set->GetChunk(i);
            for (int i = 0; i < set->GetNumberOfValueLists(); ++i)
                set->GetValueList(i);
            if (CMasterChunkInstance* root = CreateMasterChunkInstance())
                root->Release();
        }
    FreeParameterMetadata();
    return 0;
}
