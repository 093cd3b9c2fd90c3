// The plug-in's editor drawn offscreen, as the host tests compare their X11 windows with it: the
// VST2 effect is made in this process as a host would make it (the folders and the user's
// settings come from the environment the caller sets up), its editor opens offscreen on a monitor
// of the given size, draws, idles until the first opening's greeting (if any) is up, and the
// picture is written; then the editor closes, opens again and the second picture is written.
//
//   velmora_editor_snapshot <monitor width> <monitor height> <first.png> <reopened.png>
//
// Exit code 0 when both pictures were written.
#include "hosts/vst2/VelmoraVst2Editor.h"
#include "hosts/vst2/VelmoraVst2Effect.h"
#include "platform/vstgui/CFrame.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
VstIntPtr Host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void* ptr, float)
{
    switch (opcode)
    {
    case audioMasterVersion:
        return kVstVersion;
    case audioMasterCanDo:
        return ptr && std::string(static_cast<const char*>(ptr)) == "sizeWindow" ? 1 : 0;
    default:
        return 0;
    }
}

// Draws the open window, idles it a few times (the greeting is a job of the first draw's idle)
// and draws it again into the file.
bool Draw(CVelmoraVST2Editor* editor, const std::string& path)
{
    auto* platform = editor->GetFrame() ? dynamic_cast<VSTGUI::COffscreenPlatformFrame*>(
                                              editor->GetFrame()->getPlatformFrame())
                                        : nullptr;
    if (!platform)
        return false;
    platform->render(true);
    for (int i = 0; i < 4; ++i)
    {
        editor->Idle();
        editor->GetFrame()->idle();
    }
    platform->render(true);
    return platform->writePNG(path);
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5)
    {
        std::fprintf(stderr, "usage: %s <monitor width> <monitor height> <first.png> <reopened.png>\n", argv[0]);
        return 2;
    }
    const int width = std::atoi(argv[1]), height = std::atoi(argv[2]);
    AudioEffect* made = createEffectInstance(&Host);
    auto* effect = dynamic_cast<CVelmoraVst2Effect*>(made);
    if (!effect)
    {
        std::fprintf(stderr, "the effect could not be made\n");
        return 3;
    }
    effect->dispatcher(effOpen, 0, 0, nullptr, 0.0f);
    int result = 4;
    if (CVelmoraVST2Editor* editor = effect->GetVst2Editor())
    {
        editor->SetPlatformType(VSTGUI::PlatformType::kOffscreen);
        editor->SetMonitorSize(width, height);
        bool written = editor->open(nullptr) && Draw(editor, argv[3]);
        editor->close();
        written = written && editor->open(nullptr) && Draw(editor, argv[4]);
        editor->close();
        result = written ? 0 : 5;
    }
    effect->dispatcher(effClose, 0, 0, nullptr, 0.0f);
    return result;
}
