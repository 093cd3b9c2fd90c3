// Import User Bank: a zip from outside checked, its bank and archive extracted into the public
// presets folder, the wave library and the preset manager told. Every import starts from an
// empty folder.
#include "FuzzEngine.h"

#include "content/PresetManager.h"
#include "engine/EngineFolders.h"
#include "foundation/Files.h"
#include "presettree/FolderIds.h"
#include "presetfiles/BankCommands.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::StartEngine();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::StartEngine();
    const std::string zip = fuzzsupport::WriteInput("Fuzz User Bank.zip", data, size);
    const FAskReplaceBank replace = [](const char*) { return true; };
    ImportUserBankFile(zip, nullptr, "Import", nullptr, replace);
    std::error_code ignored;
    char folder[kMaxPath] = {};
    GetFolderPath(folder, kMaxPath, kFolderPublicFiles);
    std::filesystem::remove_all(std::string(folder) + "/Presets", ignored);
    return 0;
}
