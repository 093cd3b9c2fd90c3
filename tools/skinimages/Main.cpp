// Draws the installed skins' images: velmora_skinimages SKINS_FOLDER [OUT_FOLDER]. Each skin's
// colors.xml in SKINS_FOLDER is read; the PNGs and images.xml go to the same skin's folder in
// OUT_FOLDER (SKINS_FOLDER itself when none is given).
#include "SkinImages.h"

#include <cstdio>
#include <filesystem>

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3)
    {
        std::fprintf(stderr, "usage: %s SKINS_FOLDER [OUT_FOLDER]\n", argv[0]);
        return 2;
    }
    const std::filesystem::path skins = argv[1];
    const std::filesystem::path out = argc == 3 ? argv[2] : argv[1];
    for (const char* name : {"VL 3.5 Tranquil Blue", "VL3 Default"})
    {
        std::string error;
        if (!skinimages::WriteSkinImages((skins / name).string(), (out / name).string(), error))
        {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        std::printf("Wrote %zu images of \"%s\" into %s\n", skinimages::ImageSpecs().size(), name,
                    (out / name).string().c_str());
    }
    return 0;
}
