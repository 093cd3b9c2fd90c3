// velmora_content_presets: builds the factory presets from their descriptions.
//
//   velmora_content_presets <description folder> <data folder>
//       writes <data folder>/Presets (preset files, the factory bank, the factory MIDI programs)
//   velmora_content_presets --levels <description folder> <data folder>
//       plays every sound as a user gets it (saved, then loaded) and prints the level checks'
//       measures: the peak of the chord at velocity 127, the loudness of a held note at velocity
//       100 (middle C, a kit's first mapped key) and of C2 to C6 against C4 (nothing written)
//   velmora_content_presets --dump <description folder> <data folder> [preset name]
//       lists every parameter of the initial preset (or of the named sound) with its path and
//       value, in the units the descriptions use
//
// The engine runs on the data folder with user and shared folders of its own, removed at the end.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "modules/SoundModules.h"
#include "presetfiles/PresetBankWriter.h"
#include "presettree/ChunkInstance.h"
#include "presettree/ContainerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/Parameter.h"
#include "tools/content/presets/PresetBuilder.h"
#include "tools/content/presets/PresetRender.h"

namespace fs = std::filesystem;

namespace
{
void Dump(CChunkInstance* node)
{
    if (!node)
        return;
    for (int i = 0; i < node->GetParameterCount(); ++i)
        if (CParameter* p = node->GetParameter(i))
        {
            char path[256] = {};
            p->GetKeyPath(path, nullptr, 255, '.');
            char text[128] = {};
            p->GetValueText(text, 127, 0);
            std::printf("%s = %g (%s)\n", path, factory::DescriptionValue(p), text);
        }
    for (int i = 0; i < node->GetChildCount(); ++i)
        Dump(node->GetChild(i));
}

int Usage()
{
    std::fprintf(stderr, "usage: velmora_content_presets [--dump] <description folder> <data folder> [preset name]\n");
    return 2;
}
}  // namespace

int main(int argc, char** argv)
{
    int a = 1;
    const bool dump = argc > 1 && std::string(argv[1]) == "--dump";
    const bool levels = argc > 1 && std::string(argv[1]) == "--levels";
    if (dump || levels)
        ++a;
    if (argc - a < 2)
        return Usage();
    const std::string descriptions = fs::absolute(argv[a]).string();
    const std::string data = fs::absolute(argv[a + 1]).string();
    if (!fs::exists(fs::path(data) / "Resources"))
    {
        std::fprintf(stderr, "%s holds no Resources folder\n", data.c_str());
        return 1;
    }
    // The engine starts only on a data folder with a presets folder.
    fs::create_directories(fs::path(data) / "Presets");
    const fs::path scratch = fs::temp_directory_path() / ("velmora-content-presets-" + std::to_string(getpid()));
    fs::create_directories(scratch / "user");
    fs::create_directories(scratch / "shared");
    setenv("VELMORA3_DATA_DIR", data.c_str(), 1);
    setenv("VELMORA3_HOME", scratch.c_str(), 1);
    setenv("VELMORA3_USER_DIR", (scratch / "user").c_str(), 1);
    setenv("VELMORA3_SHARED_DIR", (scratch / "shared").c_str(), 1);

    RegisterSoundModules();
    RegisterPresetBankWriter();
    int rc = 0;
    if (!CMidiSynthEngine::GetInstance(0))
    {
        std::fprintf(stderr, "the engine did not start on %s\n", data.c_str());
        rc = 1;
    }
    else
    {
        CMidiSynthEngine::GetInstance(0)->Release();
        std::string error;
        if (dump)
        {
            CMidiSynthPlugin synth(CMidiSynthEngine::GetInstance(0), 44100, 0);
            CMidiSynthEngine::GetInstance(0)->Release();
            if (argc - a >= 3)
            {
                std::vector<factory::SPresetDescription> list;
                bool found = false;
                if (factory::ReadDescriptions(descriptions, list, &error))
                    for (const auto& d : list)
                        if (d.name == argv[a + 2])
                        {
                            found = factory::ApplyDescription(synth, d, &error);
                            if (!found)
                                break;
                        }
                if (!found)
                {
                    std::fprintf(stderr, "%s\n", error.empty() ? "no such preset" : error.c_str());
                    rc = 1;
                }
            }
            if (rc == 0)
                Dump(synth.GetRoot());
        }
        else if (levels)
        {
            std::vector<factory::SPresetDescription> list;
            if (!factory::ReadDescriptions(descriptions, list, &error))
            {
                std::fprintf(stderr, "%s\n", error.c_str());
                rc = 1;
            }
            for (const auto& d : list)
            {
                if (rc != 0)
                    break;
                CMidiSynthPlugin synth(CMidiSynthEngine::GetInstance(0), factory::kRenderRate, 0);
                CMidiSynthEngine::GetInstance(0)->Release();
                if (!factory::ApplyDescription(synth, d, &error))
                {
                    std::fprintf(stderr, "%s\n", error.c_str());
                    rc = 1;
                    break;
                }
                // Played as a user gets it: saved, then loaded into an instance of its own.
                const std::vector<uint8_t> bytes = factory::SavePresetBytes(synth, d);
                const fs::path file = scratch / (d.name + ".vlpr");
                {
                    std::FILE* f = std::fopen(file.c_str(), "wb");
                    if (f)
                    {
                        std::fwrite(bytes.data(), 1, bytes.size(), f);
                        std::fclose(f);
                    }
                }
                auto load = [&]() -> std::unique_ptr<CMidiSynthPlugin> {
                    auto player = std::make_unique<CMidiSynthPlugin>(CMidiSynthEngine::GetInstance(0), factory::kRenderRate, 0);
                    CMidiSynthEngine::GetInstance(0)->Release();
                    player->SetLoadFadeWaitScale(0.0f);
                    if (player->LoadPresetFile(file.c_str(), -1, nullptr, 0, false) != 0)
                        return nullptr;
                    return player;
                };
                if (bytes.empty() || !load())
                {
                    std::fprintf(stderr, "%s: the saved preset does not load\n", d.name.c_str());
                    rc = 1;
                    break;
                }
                const factory::SLevels l = factory::MeasureLevels(load);
                std::printf("chord %7.2f dB  held %7.2f dB  C2..C6 vs C4", l.chordPeak, l.c4);
                for (double n : l.notes)
                    std::printf(" %6.1f", n - l.notes[2]);
                std::printf("  %s\n", d.name.c_str());
            }
        }
        else if (!factory::BuildFactoryPresets(descriptions, data, &error))
        {
            std::fprintf(stderr, "%s\n", error.c_str());
            rc = 1;
        }
    }
    CMidiSynthEngine::ReleaseInstance();
    std::error_code ec;
    fs::remove_all(scratch, ec);
    return rc;
}
