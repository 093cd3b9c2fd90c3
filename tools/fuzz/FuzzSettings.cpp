// Settings files ("Type=", "Version=", key lines): read, merged, and every value asked for.
#include "FuzzSupport.h"

#include "foundation/Settings.h"

// Feeds one input through a settings object from file to lookups, by index first and then by the
// key found there.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzzsupport::WriteInput("settings.txt", data, size);
    CSettingsFile settings("Velmora General Settings", path.c_str());
    settings.Read();
    // Merging the file just read makes its keys meet themselves.
    settings.Merge(path.c_str());
    for (int32_t i = 0; i < settings.GetEntryCount(); ++i)
    {
        const char* key = settings.GetKeyAt(i);
        settings.GetValueAt(i);
        // A null pointer ends the column list, so c stays within it.
        if (const char* const* columns = settings.GetColumnsAt(i))
            for (int32_t c = 0; columns[c]; ++c)
                settings.GetColumnInt(key, c);
        settings.GetInt(key);
        settings.GetFloat(key);
        settings.GetString(key);
        settings.GetColumn(key, 300);
    }
    // Edited only after the walk, so no index or key pointer is in use.
    settings.SetString("Fuzz Key", "a, b ,c");
    settings.RemoveKey("Fuzz Key");
    return 0;
}
