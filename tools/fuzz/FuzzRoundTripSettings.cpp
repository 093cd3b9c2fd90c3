// The settings writer: a file read from any bytes and written reads back to the same keys and
// writes again to the same bytes.
#include "FuzzSupport.h"

#include "foundation/Settings.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input = fuzzsupport::WriteInput("settings.txt", data, size);
    const std::string first = (fuzzsupport::SetUpHome() / "first.txt").string();
    const std::string second = (fuzzsupport::SetUpHome() / "second.txt").string();
    CSettingsFile a("Velmora General Settings", input.c_str());
    if (a.Read() != 0 || a.Write(first.c_str()) != 0)
        return 0;
    CSettingsFile b("Velmora General Settings", first.c_str());
    if (b.Read() != 0)
        fuzzsupport::Fail("a written settings file does not read back");
    if (a.GetVersion() != b.GetVersion() || std::strcmp(a.GetType(), b.GetType()) != 0)
        fuzzsupport::Fail("a written settings file reads back a different header");
    // Every key with a value reads back with the same columns (keys without columns have no line).
    for (int32_t i = 0; i < a.GetEntryCount(); ++i)
    {
        const char* key = a.GetKeyAt(i);
        const char* const* ca = a.GetColumnsAt(i);
        if (!key || !ca || !ca[0])
            continue;
        const char* const* cb = b.GetColumns(key);
        if (!cb)
            fuzzsupport::Fail("a written settings key does not read back");
        int32_t c = 0;
        for (; ca[c] && cb[c]; ++c)
            if (std::strcmp(ca[c], cb[c]) != 0)
                fuzzsupport::Fail("a written settings column reads back different");
        if (ca[c] || cb[c])
            fuzzsupport::Fail("a written settings key reads back with other columns");
    }
    if (b.Write(second.c_str()) != 0)
        fuzzsupport::Fail("a settings file read back cannot be written");
    if (fuzzsupport::ReadFileBytes(first) != fuzzsupport::ReadFileBytes(second))
        fuzzsupport::Fail("a settings file read and written again changed its bytes");
    return 0;
}
