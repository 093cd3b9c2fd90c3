// Resource strings XML: read and looked up by id.
#include "FuzzSupport.h"

#include "foundation/Log.h"
#include "presettree/ParameterMetadata.h"

// Sets up the home folder and turns logging off once, then loads each input into a fresh string
// table and looks up fixed ids, whether or not the load succeeded.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::SetUpHome();
    SetLogThreshold(LOG_DISABLED);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzzsupport::WriteInput("ResourceStrings.xml", data, size);
    CResourceStrings strings;
    strings.Load(path.c_str());
    for (const char* id : {"", "a", "IDS_OK", "ids_ok", "Velmora"})
        strings.Find(id);
    return 0;
}
