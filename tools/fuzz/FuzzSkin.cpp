// A skin's interface file with its templates: the input is "interface.xml" of a skin folder of its
// own; the skin is loaded, and every dialog and template of its current layout is built into an
// offscreen frame (templates placing templates included), then released.
#include "FuzzSupport.h"

#include "gui/skins/Skin.h"
#include "gui/skins/ViewTemplate.h"
#include "platform/vstgui/vstgui.h"

#include <filesystem>
#include <memory>

using namespace VSTGUI;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::SetUpHome();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::filesystem::path folder = fuzzsupport::SetUpHome() / "skin" / "Fuzz";
    std::filesystem::create_directories(folder);
    fuzzsupport::WriteInput("skin/Fuzz/interface.xml", data, size);
    auto skin = std::make_unique<CSkin>(nullptr, folder.string().c_str());
    skin->Load(nullptr);
    // An offscreen frame, opened and closed as the editor's tests do (closing releases it).
    auto* frame = new CFrame(CRect(0, 0, 400, 300), nullptr);
    IPlatformFrameConfig config;
    if (!frame->open(nullptr, PlatformType::kOffscreen, &config))
    {
        frame->forget();
        return 0;
    }
    if (CSkinLayout* layout = skin->GetCurrentInterface())
    {
        const int32_t dialogs = layout->GetDialogCount(), templates = layout->GetTemplateCount();
        for (int32_t i = 0; i < dialogs + templates; ++i)
        {
            CViewTemplateImpl* t = i < dialogs ? layout->GetDialog(i) : layout->GetTemplate(i - dialogs);
            if (!t || !t->GetElement())
                continue;
            // A "CFrame" element gives the frame itself, which is not the build's to release.
            CView* view = t->InstantiateElement(frame, nullptr, nullptr, nullptr, nullptr, false, t->GetElement());
            if (view && view != frame)
                view->forget();
        }
    }
    frame->close();
    return 0;
}
