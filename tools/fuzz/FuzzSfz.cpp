// sfz maps: read (against a stand-in library holding two samples), every key and velocity
// looked up, written, read and looked up again.
#include "FuzzSupport.h"

#include "foundation/Stream.h"
#include "samples/SfzFile.h"
#include "samples/tests/SfzTestLibrary.h"

#include <fstream>

namespace
{
std::string Text(CSfzFile& map)
{
    CMyMemoryStream memory(256);
    map.WriteToStream(&memory);
    return std::string(reinterpret_cast<const char*>(memory.GetData()), size_t(memory.GetSize()));
}

void LookUpEverything(CSfzFile& map)
{
    float controllers[128] = {};
    for (int key = 0; key < 128; ++key)
        for (int velocity = 0; velocity < 128; ++velocity)
        {
            CSfzRegion* out[8] = {};
            int32_t count = 0;
            map.FindRegionsForNote(key, velocity, controllers, out, count, velocity % 16 == 0, 0, 120.0f);
            if (count < 0 || count > 8)
                fuzzsupport::Fail("a note found more regions than the lookup holds");
            for (int i = 0; i < count; ++i)
                if (!out[i])
                    fuzzsupport::Fail("a note found an empty region");
        }
}

sfztest::SLibrary& Library()
{
    static sfztest::SLibrary* library = [] {
        auto* l = new sfztest::SLibrary();
        const std::string folder = fuzzsupport::SetUpHome().string();
        std::filesystem::create_directories(folder + "/samples");
        l->AddWave(folder + "/a.wav", 64, 1, 8, 40);
        l->AddWave(folder + "/samples/b.wav", 32, 2);
        return l;
    }();
    return *library;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    sfztest::SLibrary& library = Library();
    const std::string path = fuzzsupport::WriteInput("map.sfz", data, size);
    std::string text;
    {
        CSfzFile map(0, "map", "User", &library, path.c_str());
        LookUpEverything(map);
        text = Text(map);
    }
    // The written map reads, looks up and writes again. (Its text is not compared: opcodes of
    // the global level that come after groups reach only the groups made later, so a map
    // written and read again may move them.)
    for (int round = 0; round < 2; ++round)
    {
        const std::string file =
            fuzzsupport::WriteInput("again.sfz", reinterpret_cast<const uint8_t*>(text.data()), text.size());
        CSfzFile map(0, "again", "User", &library, file.c_str());
        LookUpEverything(map);
        text = Text(map);
    }
    return 0;
}
