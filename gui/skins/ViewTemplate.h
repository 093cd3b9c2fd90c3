// A dialog or reusable template of a skin layout, and the view factory: one creator per element
// name walks the XML, scales every coordinate to the skin and binds views to the preset tree.
// Classes of the libraries above are built by builders those libraries register per element
// name; the creators here read the element into a record and hand it over.
#pragma once
#include "gui/framework/SkinServices.h"
#include "platform/vstgui/vstgui.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

class CBaseEditor;
class CChunkInstance;
class CComplexMidiSynthPreset;
class CMyImageList;
class CParameter;
class CParameterChunk;
class CSkin;
class CSkinLayout;
class CSkinStyleImpl;
class CViewTemplateImpl;
struct SSkinColor;
struct SSkinMacro;
namespace tinyxml2
{
class XMLElement;
}

// The framework's opaque element is a tinyxml2 element.
inline const tinyxml2::XMLElement* ToXmlElement(const CSkinElement* e)
{
    return reinterpret_cast<const tinyxml2::XMLElement*>(e);
}
inline const CSkinElement* ToSkinElement(const tinyxml2::XMLElement* e)
{
    return reinterpret_cast<const CSkinElement*>(e);
}

// One value a creator hands to the view's constructor.
struct SSkinValue
{
    enum EKind
    {
        kInt,
        kFloat,
        kBool,
        kText,
        kColorValue,      // four bytes
        kColorReference,  // SSkinColor or none
        kStyle,
        kImage,
        kMacro,
        kTemplate,
        kElement,
        kParameter,
        kParameters,      // a list of parameters, nulls for slots that found none
        kNode,
        kEditor,
        kView,
        kPreset,
        kSkin,
        kTemplates,       // a list of templates (nulls for names that found none)
        kElements,        // a list of elements
        kInts,
        kTexts,
    };
    std::string name;  // the attribute it came from, or what it stands for
    EKind kind {kInt};
    int32_t i {0};
    float f {0.f};
    bool b {false};
    std::string text;
    VSTGUI::CColor color {0, 0, 0, 0};
    const void* pointer {nullptr};
    std::vector<const void*> list;
    std::vector<int32_t> ints;
    std::vector<std::string> texts;

    template <typename T>
    T* As() const
    {
        return static_cast<T*>(const_cast<void*>(pointer));
    }
};

// What a creator read from its element: the view's constructor values in order and the steps
// around construction.
struct SElementRecord
{
    std::string element;
    CViewTemplateImpl* owner {nullptr};
    const tinyxml2::XMLElement* xml {nullptr};
    VSTGUI::CViewContainer* parent {nullptr};
    VSTGUI::CFrame* frame {nullptr};
    CBaseEditor* editor {nullptr};
    CChunkInstance* node {nullptr};
    CParameter* parameter {nullptr};
    VSTGUI::CRect rect;
    int32_t anchor {0};
    int32_t horizontalScaling {0};
    int32_t verticalScaling {0};
    bool anchorsBeforeInit {true};   // anchors are set before CBaseControl::Init, else after
    bool callInit {true};
    std::string id;                  // registered in the editor under this name when not empty
    bool setTransparency {false};
    bool transparent {false};
    bool transparencyAfterInit {true};
    std::string multiViewName;       // the multi view a control binds to ("MultiViewId")
    VSTGUI::CView* multiView {nullptr};
    std::deque<SSkinValue> values;  // references stay valid while values are added

    const SSkinValue* Find(const char* name) const;
    int32_t Int(const char* name, int32_t fallback = 0) const;
    float Float(const char* name, float fallback = 0.f) const;
    bool Bool(const char* name, bool fallback = false) const;
    const char* Text(const char* name) const;
    template <typename T>
    T* Pointer(const char* name) const
    {
        const SSkinValue* v = Find(name);
        return v ? v->As<T>() : nullptr;
    }
    SSkinValue& Add(const char* name, SSkinValue::EKind kind);
};

// Builds the view of one element name from its record, with the later steps of the element
// (anchors, Init, transparency, bindings, registration); null when it declines. Containers get
// afterChildren once their children are built (overflow: a child lay outside the container).
struct SElementBuilder
{
    std::function<VSTGUI::CView*(const SElementRecord&)> build;
    std::function<void(VSTGUI::CView*, const SElementRecord&, bool overflow)> afterChildren;
};
void RegisterElementBuilder(const char* elementName, SElementBuilder builder);
void UnregisterElementBuilder(const char* elementName);
const SElementBuilder* FindElementBuilder(const char* elementName);

// Told about every look-up of a build that found nothing (a test and audit tool).
class ISkinAuditListener
{
public:
    virtual ~ISkinAuditListener() = default;
    // kind: "element", "style", "color", "macro", "image", "template", "view", "controlId",
    // "parameterGroupId", "builder", "recursion", "viewBudget", "nesting".
    virtual void OnMissing(const char* kind, const char* name, const tinyxml2::XMLElement* element) = 0;
};

class CViewTemplateImpl : public CViewTemplate
{
public:
    using Creator = VSTGUI::CView* (*)(CViewTemplateImpl* owner, const tinyxml2::XMLElement* element,
                                       VSTGUI::CViewContainer* parent, VSTGUI::CFrame* frame, CBaseEditor* editor,
                                       CChunkInstance* node);

    // A dialog over element (the "Main Dialog" of a single-interface layout).
    CViewTemplateImpl(CSkinLayout* layout, const char* name, const char* dataChunk,
                      const tinyxml2::XMLElement* element);
    // From a dialog or "CTemplate" element; its first child element is the view tree.
    CViewTemplateImpl(CSkinLayout* layout, const tinyxml2::XMLElement* element, bool reusable);
    ~CViewTemplateImpl() override = default;

    const char* GetName() const { return m_name; }
    CParameterChunk* GetDataChunk() const { return m_dataChunk; }
    const char* GetDataChunkName() const { return m_dataChunkName.c_str(); }
    float GetHeight() const override { return static_cast<float>(m_height); }
    float GetWidth() const { return static_cast<float>(m_width); }
    int32_t GetHeightInt() const { return m_height; }
    int32_t GetWidthInt() const { return m_width; }
    const tinyxml2::XMLElement* GetElement() const { return m_element; }
    CSkin* GetSkin() const { return m_skin; }
    CSkinLayout* GetLayout() const { return m_layout; }
    bool IsReusable() const { return m_reusable; }
    CComplexMidiSynthPreset* GetPreset() const { return m_preset; }
    CChunkInstance* GetCurrentChunkInstance() const { return m_current; }
    void SetCurrentChunkInstance(CChunkInstance* node) { m_current = node; }
    bool IsHiRes() const { return m_hiRes; }

    VSTGUI::CView* CreateRootView(VSTGUI::CFrame* frame, CBaseEditor* editor, CComplexMidiSynthPreset* preset,
                                  bool hiRes, int32_t minimumWidth);
    VSTGUI::CView* Instantiate(VSTGUI::CFrame* frame, VSTGUI::CViewContainer* container, CBaseEditor* editor,
                               CChunkInstance* node, CComplexMidiSynthPreset* preset, bool hiRes,
                               const CSkinElement* element) override;
    VSTGUI::CView* InstantiateElement(VSTGUI::CFrame* frame, VSTGUI::CViewContainer* container,
                                      CBaseEditor* editor, CChunkInstance* node, CComplexMidiSynthPreset* preset,
                                      bool hiRes, const tinyxml2::XMLElement* element);
    // The dialog container of a popup dialog, or null.
    VSTGUI::CView* CreatePopupDialog(VSTGUI::CFrame* frame, CBaseEditor* editor, CComplexMidiSynthPreset* preset,
                                     bool hiRes, CChunkInstance* node, int32_t dialogOption,
                                     VSTGUI::CControl* openingButton);
    VSTGUI::CView* CreateView(const tinyxml2::XMLElement* element, VSTGUI::CViewContainer* parent,
                              VSTGUI::CFrame* frame, CBaseEditor* editor, CChunkInstance* node);
    // Builds every child element of element into container; true when a child lay outside it.
    bool CreateChildren(const tinyxml2::XMLElement* element, VSTGUI::CViewContainer* container,
                        VSTGUI::CFrame* frame, CBaseEditor* editor, CChunkInstance* node);

    // Readers
    void ReadRect(const tinyxml2::XMLElement* e, VSTGUI::CRect& rect, int32_t* margin) const;
    void ReadAnchors(const tinyxml2::XMLElement* e, int32_t& anchor, int32_t& horizontal, int32_t& vertical) const;
    void ReadTooltips(const tinyxml2::XMLElement* e, std::string& title, std::string& text) const;
    static void ReadBool(const tinyxml2::XMLElement* e, const char* attribute, bool& value);
    static void ReadInt(const tinyxml2::XMLElement* e, const char* attribute, int32_t& value);
    static void ReadFloat(const tinyxml2::XMLElement* e, const char* attribute, float& value);
    void ReadScaledInt(const tinyxml2::XMLElement* e, const char* attribute, int32_t& value, int32_t minimum) const;
    void ReadScaledFloat(const tinyxml2::XMLElement* e, const char* attribute, float& value, float minimum) const;
    // Four bytes: a literal or a found name; else the default name; else transparent black.
    void ReadColor(const tinyxml2::XMLElement* e, const char* attribute, VSTGUI::CColor& color,
                   const char* defaultName) const;
    // Colour value as displays take it: exactly 8 capital hex digits parse as a literal.
    VSTGUI::CColor ReadColorValue(const tinyxml2::XMLElement* e, const char* attribute) const;
    SSkinColor* ReadColorByName(const tinyxml2::XMLElement* e, const char* attribute) const;
    CSkinStyleImpl* ReadStyle(const tinyxml2::XMLElement* e, const char* attribute, bool factor2) const;
    SSkinMacro* ReadMacro(const tinyxml2::XMLElement* e, const char* attribute, const char* defaultName) const;
    CMyImageList* ReadImage(const tinyxml2::XMLElement* e, const char* attribute) const;
    // renderedImageName first, then backgroundImageId; an empty image counts as none.
    CMyImageList* ReadBackgroundImage(const tinyxml2::XMLElement* e) const;
    CViewTemplateImpl* ReadTemplate(const tinyxml2::XMLElement* e, const char* attribute) const;
    static const char* ReadControlId(const tinyxml2::XMLElement* e);
    static const char* ReadText(const tinyxml2::XMLElement* e, const char* attribute);
    // "parameterGroupId" under base (the current chunk instance when null); found says whether a
    // given path named a node.
    CChunkInstance* ReadParameterGroup(const tinyxml2::XMLElement* e, CChunkInstance* base, bool* found) const;
    CParameter* ReadParameter(const tinyxml2::XMLElement* e, const char* attribute, CChunkInstance* node) const;

    // A build (a dialog, a popup or a template placed from outside one, with all it places) makes
    // at most kMaxBuildViews views and nests templates kMaxTemplateNesting deep; past either it
    // stops with one audit entry ("viewBudget" or "nesting") and keeps what it built.
    static constexpr int64_t kMaxBuildViews = 50000;
    static constexpr int32_t kMaxTemplateNesting = 32;
    // Views the current or last build on this thread made, and whether it was stopped.
    static int64_t GetBuildViewCount();
    static bool WasBuildStopped();

    static void SetAuditListener(ISkinAuditListener* listener);
    static ISkinAuditListener* GetAuditListener();
    void Audit(const char* kind, const char* name, const tinyxml2::XMLElement* element) const;

    // The element names the factory knows, in table order.
    static const std::vector<const char*>& GetElementNames();

private:
    void RegisterCreators(CSkinLayout* layout, const char* name, const char* dataChunk,
                          const tinyxml2::XMLElement* element);
    // Marks the build stopped (one audit entry and log line per build); always false.
    bool StopBuild(const char* kind, const tinyxml2::XMLElement* element);

    bool m_reusable {false};
    char m_name[64] {};
    std::string m_dataChunkName;
    CParameterChunk* m_dataChunk {nullptr};
    CSkinLayout* m_layout {nullptr};
    CSkin* m_skin {nullptr};
    const tinyxml2::XMLElement* m_element {nullptr};
    int32_t m_height {0};
    int32_t m_width {0};
    CComplexMidiSynthPreset* m_preset {nullptr};
    CChunkInstance* m_current {nullptr};
    bool m_hiRes {false};
    int32_t m_building {0};  // builds of this template on the current path
};

// What the editor's frame takes from a "CFrame" element; the root library's frame implements it.
class ISkinFrame
{
public:
    virtual ~ISkinFrame() = default;
    virtual void SetSkinColors(const VSTGUI::CColor& modulator, const VSTGUI::CColor& knobModulator,
                               const VSTGUI::CColor& sliderModulator, const VSTGUI::CColor& highlight,
                               const VSTGUI::CColor& disabled) = 0;
    virtual void SetSkin(CSkin* skin) = 0;
    virtual VSTGUI::CColor GetModulatorColor() const = 0;
};
