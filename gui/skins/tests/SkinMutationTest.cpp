// Damaged skins: seeded mutations of the interface file and of the section files are loaded at
// two scales and their main dialog and every template built with the audit on. Nothing may crash
// or hang (the sanitizer builds run the same cases).
#include "gui/skins/tests/FactoryTestSupport.h"

#include <random>

using namespace skintest;
using namespace VSTGUI;

namespace
{
// The undamaged interface every round starts from. $L and $R are replaced by layerPath and
// rackPath before any mutation, so "$L.MV" becomes the layer path followed by ".MV". Row holds a
// container that names Row again, so building it must come to an end although the template
// contains itself.
const char* const kInterface = R"(
<Interfaces>
  <CDialog name="Main Dialog" dataChunk="Master">
    <CFrame left="0" top="0" right="400" bottom="300" backgroundStyle="Panel" backgroundImageId="Strip">
      <CViewContainer left="4" top="4" right="200" bottom="296" backgroundStyle="Panel" totalHeight="600">
        <CMultiKnob controlId="$L.MV" left="4" top="4" right="52" bottom="52" backgroundImageId="Strip"/>
        <CSlider left="60" top="4" right="160" bottom="24" handleImageId="Strip"/>
        <CMultiLabel texts="A%B%C" textStyle="Panel"/>
        <CMultiView id="Pages" right="100" bottom="100"><CViewContainer/><CTemplateContainer template="Row" parameterGroupId="$L"/></CMultiView>
        <CGroupButton MultiViewId="Pages"/>
        <CEQ2View ySpacing="12" xSpacing="12" lineWidth="LineWidth"/>
        <CArpeggiatorView parameterGroupId="$L.Arp"/>
        <CRoutingView moduleOnStyle="Panel"/>
      </CViewContainer>
      <CTemplateContainer template="Row" parameterGroupId="$L" left="210" top="10" id="Row"/>
      <CInsertFXContainer parameterGroupId="$R" left="200" top="100" right="400" bottom="300" effectsPerPage="3"
          distortionFXTemplate="Row"/>
      <CFXMultiView parameterGroupId="$R" emptyFXTemplate="Row" right="50" bottom="50"/>
      <CCollectionView parameterGroupId="$L" itemTemplate="Row" itemHeight="20" right="100" bottom="100"/>
      <CEffectModulesContainer parameterGroupId="$R" delayDefaultTemplate="Row" right="100" bottom="100"/>
    </CFrame>
  </CDialog>
  <CTemplate name="Row" dataChunk="Layer"><CViewContainer right="120" bottom="30" backgroundStyle="Panel">
    <CTemplateContainer template="Row" parameterGroupId="$L"/><CTooltip right="10" bottom="10"/></CViewContainer></CTemplate>
  <CTemplate name="Popup"><CDialogView right="200" bottom="100" dialogTitle="#name"><CViewContainer/></CDialogView></CTemplate>
</Interfaces>
)";

// File name and content of each section file, in the order the test numbers them: target i + 1
// damages kFiles[i]. A sixth row also needs the loop bound of 5 and the rng() % 6 in the test
// raised. The files lean on each other, as the style Panel takes its colour and font from two
// others, so damage to one can break look-ups made from another.
const char* const kFiles[][2] = {
    {"colors.xml", R"(<S><NamedColors><Color name="Panel" color="212939FF"/><Color name="ModulatorColor" color="1,2,3"/></NamedColors></S>)"},
    {"macros.xml", R"(<S><MacroVariables><Macro name="LineWidth" value="1.5"/><Macro name="ModulationColorAlpha" value="40"/></MacroVariables></S>)"},
    {"fonts.xml", R"(<S><NamedFonts><Font name="Label" fontFamily="DejaVu Sans" fontSize="11" fontStyle="Bold"/></NamedFonts></S>)"},
    {"images.xml", R"(<S><Images><Image index="Strip" name="strip.png" numberOfImages="2" width="48" height="48"/></Images></S>)"},
    {"styles.xml", R"(<S><Styles><Style name="Panel" backColor="Panel" font="Label" lineWidth="1" topLeftRadius="3" style="ShadowText"/></Styles></S>)"},
};

// The count is taken with sizeof, so entries can be added freely, but a new count changes which
// token each draw picks under the same seed.
const char* const kTokens[] = {"<", ">", "/>", "</CViewContainer>", "<CViewContainer>", "<CTemplateContainer template=\"Row\" parameterGroupId=\"L\"/>",
                               "\"", "=", "-1", "0", "2147483647", "-2147483648", "99999999999", "1e40", "..", "/etc/passwd",
                               "../../x.png", "name=\"\"", "&", "&amp;", "\\%", "%%%%", "true", "ScaleSize", "AnchorBottomTopLeftRight",
                               "<CFrame right=\"5000000\" bottom=\"5000000\"/>", "numberOfImages=\"0\"", "numberOfImages=\"-5\"",
                               "width=\"-3\"", "fontSize=\"-100\"", "fontSize=\"100000\"", "<Styles/>", "<Interfaces>", "cs"};

// The text comes by value, so the caller's copy stays whole for later rounds; the generator comes
// by reference, so each call carries on the one sequence.
std::string Mutate(std::string text, std::mt19937& rng)
{
    std::uniform_int_distribution<int> kind(0, 4);
    const int edits = 1 + static_cast<int>(rng() % 4);
    // An erase or a cut at position 0 can leave nothing; the second condition then ends the loop,
    // because rng() % text.size() would divide by zero.
    for (int i = 0; i < edits && !text.empty(); ++i)
    {
        const size_t at = rng() % text.size();
        switch (kind(rng))
        {
        case 0: text[at] = static_cast<char>(rng() % 256); break;
        // Erasing stops at the end of the text: with 100 bytes, at = 90 and a count of 39, only
        // ten bytes go.
        case 1: text.erase(at, rng() % 40); break;
        case 2: text.insert(at, text.substr(rng() % text.size(), rng() % 120)); break;
        case 3: text.insert(at, kTokens[rng() % (sizeof(kTokens) / sizeof(kTokens[0]))]); break;
        default: text.resize(at); break;
        }
    }
    return text;
}

class SkinMutationTest : public FactoryTest
{
};

TEST_F(SkinMutationTest, DamagedSkinsLoadAndBuildWithoutFault)
{
    CAuditRecorder audit;
    CRecordingBuilders builders;
    std::string interfaceText = kInterface;
    // Each search starts again from the front, so the loop ends only because the inserted paths do
    // not contain the mark themselves.
    for (const char* mark : {"$L", "$R"})
        for (size_t at = interfaceText.find(mark); at != std::string::npos; at = interfaceText.find(mark))
            interfaceText.replace(at, 2, mark[1] == 'L' ? layerPath : rackPath);
    // One fixed seed drives all rounds, so an added or removed draw anywhere shifts the damage of
    // every round after it.
    std::mt19937 rng(20261219);
    const fs::path base = testsupport::FreshTestFolder("mutations");
    for (int round = 0; round < 120; ++round)
    {
        // Four folders are used in turn, so round 5 meets what round 1 left in skin1; it is
        // emptied first to keep old files out.
        const fs::path folder = base / ("skin" + std::to_string(round % 4));
        fs::remove_all(folder);
        // One file is damaged per round: 0 is the interface, 1 to 5 a section file, so 3 damages
        // fonts.xml.
        const int target = static_cast<int>(rng() % 6);
        std::string body = target == 0 ? Mutate(interfaceText, rng) : interfaceText;
        // About a third of the damaged interfaces are written bare, without the header
        // InterfaceXml puts around them; the others keep a sound header so that the damage inside
        // it is reached.
        WriteFile(folder / "interface.xml", target == 0 && rng() % 3 == 0 ? body : InterfaceXml("Damaged", body));
        for (int i = 0; i < 5; ++i)
            WriteFile(folder / kFiles[i][0], target == i + 1 ? Mutate(kFiles[i][1], rng) : kFiles[i][1]);
        // The strip stays undamaged and matches the sound images.xml: two frames of 48 by 48.
        WriteStrip(folder / "strip.png", 48, 48, 2);
        for (int percent : {100, 140})
        {
            SLoadedSkin skin(folder, percent);
            // A fresh editor tree per build; it goes before the views its registry names.
            editor = std::make_unique<containertest::CRecordingMasterEditor>();
            editor->SetChunk(root);
            // A frame that is never opened: building needs no drawing surface.
            auto* frame = new CFrame(CRect(0, 0, 400, 300), nullptr);
            // The editors' registries keep plain pointers: every view lives until they are gone.
            std::vector<CView*> built;
            if (CSkinLayout* layout = skin.skin->GetCurrentInterface())
            {
                // Damage can remove the layout, the dialog or its name, so a null from either
                // look-up is an accepted outcome and only skips the build.
                if (CViewTemplateImpl* main = layout->FindDialog("Main Dialog"))
                    main->CreateRootView(frame, editor.get(), preset.get(), percent > 100, 0);
                for (int i = 0; i < layout->GetTemplateCount(); ++i)
                {
                    CViewTemplateImpl* t = layout->GetTemplate(i);
                    // Each template is built both as a view and as a popup dialog, whatever it was
                    // written for; a null result is accepted, and only real views are kept for
                    // release.
                    if (CView* v = t->Instantiate(frame, nullptr, editor.get(), Layer(0), preset.get(), false, nullptr))
                        built.push_back(v);
                    if (CView* d = t->CreatePopupDialog(frame, editor.get(), preset.get(), false, root, 0, nullptr))
                        built.push_back(d);
                }
            }
            editor.reset();
            // These views were returned to the test and not added to the frame by it, so each
            // reference is given back here.
            for (CView* v : built)
                v->forget();
            frame->removeAll();
            frame->forget();
            // The same damaged files are read a second time, now into a skin that already holds
            // entries, and after the editor and the built views have been released.
            skin.skin->Reload();
        }
        builders.records.clear();
    }
    // Getting here is the whole check. The number of failed look-ups is only reported, since
    // damage may break any number of names.
    SUCCEED() << audit.entries.size() << " failed look-ups reported";
}
}  // namespace
