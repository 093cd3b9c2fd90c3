// One skin folder loaded at one scale factor: its header, named colours, macro variables, fonts,
// images and styles, and its layouts with their dialogs and reusable templates. Every length a view
// takes from the skin is scaled here.
#pragma once
#include "foundation/Sortable.h"
#include "gui/framework/ImageList.h"
#include "gui/framework/SkinServices.h"
#include "platform/vstgui/vstgui.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CSkin;
class CSkinList;
class CSkinLayout;
class CSkinStyleImpl;
class CViewTemplateImpl;
namespace tinyxml2
{
class XMLDocument;
class XMLElement;
}

// The displays read a macro through the framework's interface as its scaled value.
struct SSkinMacro : ISkinMacro
{
    char name[32] {};
    float value {1.f};
    CSkin* skin {nullptr};
    float GetValue(bool scaled) const;
    int32_t GetInt(bool scaled) const;
    float GetFloat() const override { return GetValue(true); }
};
float GetSkinMacroValue(const SSkinMacro* macro, float defaultValue, bool scaled);
int32_t GetSkinMacroInt(const SSkinMacro* macro, int32_t defaultValue, bool scaled);

// The four bytes are the kit's colour, so views may keep a pointer to the shared entry.
struct SSkinColor : VSTGUI::CColor
{
    SSkinColor() : VSTGUI::CColor(0, 0, 0, 0) {}
    char name[64] {};
    VSTGUI::CColor ToColor() const { return VSTGUI::CColor(red, green, blue, alpha); }
};

struct SSkinFont
{
    char name[64] {};
    char family[64] {};
    int32_t size {10};
    int32_t styleBits {0};
    CSkin* skin {nullptr};
    const char* GetFamily() const { return family; }
    int32_t GetSize(bool scaled) const;
    int32_t GetStyleBits() const { return styleBits; }
};

struct SSkinImage : SImageListSource
{
    int32_t width {0};
    int32_t height {0};
    bool missing {false};
    std::string folder;
    CSkin* skin {nullptr};
    CMyImageList* imageList {nullptr};  // one reference, released with the entry
    ~SSkinImage();
    CMyImageList* GetImageList() const { return imageList; }
    void SetImageList(CMyImageList* list);
};

class CSkinLayout
{
public:
    CSkinLayout(CSkin* skin, const tinyxml2::XMLElement* element);
    ~CSkinLayout();
    CSkinLayout(const CSkinLayout&) = delete;
    CSkinLayout& operator=(const CSkinLayout&) = delete;

    CViewTemplateImpl* FindDialog(const char* name) const;
    CViewTemplateImpl* FindTemplate(const char* name) const;
    int32_t GetDialogCount() const { return static_cast<int32_t>(m_dialogs.size()); }
    CViewTemplateImpl* GetDialog(int32_t index) const;
    int32_t GetTemplateCount() const { return static_cast<int32_t>(m_templates.size()); }
    CViewTemplateImpl* GetTemplate(int32_t index) const;
    const char* GetName() const { return m_name; }
    bool IsDesktop() const { return m_desktop; }
    int32_t GetWidth() const { return m_width; }
    int32_t GetHeight() const { return m_height; }
    CSkin* GetSkin() const { return m_skin; }
    void SetFrame(VSTGUI::CFrame* frame) { m_frame = frame; }
    VSTGUI::CFrame* GetFrame() const { return m_frame; }

private:
    void ReadTemplates(const tinyxml2::XMLElement* interfaces);

    CSkin* m_skin;
    char m_name[64] = "Default";
    bool m_desktop {false};
    int32_t m_width {0};
    int32_t m_height {0};
    VSTGUI::CFrame* m_frame {nullptr};
    std::map<uint32_t, CViewTemplateImpl*> m_dialogMap;
    std::vector<std::unique_ptr<CViewTemplateImpl>> m_dialogs;
    std::map<uint32_t, CViewTemplateImpl*> m_templateMap;
    std::vector<std::unique_ptr<CViewTemplateImpl>> m_templates;
};

class CSkin : public CSortable
{
public:
    // confined: a skin the user added; its files are opened only where they really lie inside its
    // folder, so a link in it never leads out. Installed skins may be links into the package's
    // own files, as link-farm installs make them.
    CSkin(CSkinList* list, const char* folder, bool confined = false);
    CSkin(CSkin* base, int32_t percent);
    ~CSkin() override;
    CSkin(const CSkin&) = delete;
    CSkin& operator=(const CSkin&) = delete;

    int Compare(const CSortable* other) const override;

    void ReadHeader(const char* folder);
    void Load(VSTGUI::CFrame* frame);
    void Reload();
    bool IsLoaded() const { return m_loaded; }
    bool ReadColors(const char* path);
    bool ReadMacros(const char* path);
    bool ReadFonts(const char* path);
    bool ReadImages(const char* path);
    bool ReadStyles(const char* path);

    // Look-ups; a null name gives none. With an element the entry is created or read again.
    SSkinColor* FindColor(const char* name, const tinyxml2::XMLElement* element = nullptr);
    SSkinMacro* FindMacro(const char* name, const tinyxml2::XMLElement* element = nullptr);
    SSkinFont* FindFont(const char* name, const tinyxml2::XMLElement* element = nullptr);
    SSkinImage* FindImageEntry(const char* index, const tinyxml2::XMLElement* element = nullptr);
    CSkinStyleImpl* FindStyle(const char* name, const tinyxml2::XMLElement* element = nullptr, int32_t factor = 1);
    CMyImageList* FindImage(const char* name, bool highResolution);
    // One reference for the caller.
    VSTGUI::CFontRef CreateFont(const char* family, int32_t size, int32_t styleBits) const;
    VSTGUI::CFontRef CreateNamedFont(const SSkinFont* font) const;
    int32_t GetFontStyleBits(const char* word) const;
    int32_t GetTextAlignment(const char* word) const;

    int32_t GetLayoutCount() const { return static_cast<int32_t>(m_layouts.size()); }
    CSkinLayout* GetLayout(int32_t index) const;
    CSkinLayout* GetCurrentInterface() const { return GetLayout(m_currentLayout); }
    void SetFrame(VSTGUI::CFrame* frame);
    VSTGUI::CFrame* GetFrame() const { return m_frame; }

    const char* GetName() const { return m_name; }
    const char* GetDisplayName() const { return m_displayName; }
    const char* GetAuthor() const { return m_author; }
    const char* GetShortDescription() const { return m_description; }
    const char* GetPresetName() const { return m_presetName; }
    const char* GetFolder() const { return m_folder; }
    int32_t GetVersion() const { return m_version; }
    int32_t GetScalePercent() const { return m_percent; }
    void GetWindowSize(int* width, int* height) const;
    CSkinList* GetSkinList() const { return m_list; }
    CSkin* GetBaseSkin() const { return m_base; }

    int32_t ScaleInt(int32_t value, bool rounding, int32_t minimum) const;
    int32_t ScaleCoordinate(int32_t value, bool rounding) const;
    float ScaleFloat(float value, bool rounding, float minimum) const;
    void GetInterfaceSize(const tinyxml2::XMLElement* element, int32_t* width, int32_t* height) const;

    // The editor-wide drawing factors the last load set (each a macro value / 100).
    struct SDrawingFactors
    {
        float modulationAlpha {0.5f};
        float modulationIntensity {0.75f};
        float gradientStartIntensity {0.75f};
        float gradientStartAlpha {0.5f};
    };
    static const SDrawingFactors& GetDrawingFactors();

private:
    template <typename Entry>
    struct SSection
    {
        std::map<uint32_t, Entry*> map;
        std::vector<std::unique_ptr<Entry>> entries;
    };
    // The section's root in its own file when that exists, else in the interface document.
    const tinyxml2::XMLElement* SectionRoot(const char* path, const char* section,
                                            std::unique_ptr<tinyxml2::XMLDocument>& file) const;
    void ReadImageEntry(SSkinImage* image, const tinyxml2::XMLElement* element);
    void ChooseLayout();
    // True for a file this skin may open (see the constructor).
    bool MayOpen(const char* path) const;

    CSkinList* m_list {nullptr};
    CSkin* m_base {nullptr};
    char m_folder[512] {};
    char m_interfaceFile[512] {};
    char m_name[64] {};
    char m_displayName[64 + 16] {}; // the name, "-", the percentage and "%"
    char m_author[64] {};
    char m_description[256] {};
    char m_presetName[64] {};
    int32_t m_version {21};
    int32_t m_percent {100};
    int32_t m_windowWidth {0};
    int32_t m_windowHeight {0};
    VSTGUI::CFrame* m_frame {nullptr};
    bool m_loaded {false};
    bool m_layoutsRead {false};
    bool m_confined {false};
    // Every document a load parsed stays while the skin lives: templates of the first load point
    // into the first one, and a reload must not pull it from under them.
    std::vector<std::unique_ptr<tinyxml2::XMLDocument>> m_documents;
    tinyxml2::XMLDocument* m_interface {nullptr};
    SSection<SSkinMacro> m_macros;
    SSection<SSkinColor> m_colors;
    SSection<SSkinImage> m_images;
    SSection<SSkinFont> m_fonts;
    SSection<CSkinStyleImpl> m_styles;
    std::map<uint32_t, std::unique_ptr<SSkinColor>> m_customColors;  // literals, once per value
    std::vector<VSTGUI::SharedPointer<CMyImageList>> m_failedImages;
    std::vector<std::unique_ptr<CSkinLayout>> m_layouts;
    int32_t m_currentLayout {-1};
    std::map<uint32_t, int32_t> m_fontStyleWords;
    std::map<uint32_t, int32_t> m_alignmentWords;
};
