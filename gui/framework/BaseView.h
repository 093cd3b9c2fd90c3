// The base of every view and control of the editor that is not a container: a name under which
// the view registers with its editor, a tooltip (own texts or a resource string), an optional
// background image list, idle updates driven by the root editor, and anchored, optionally
// scaled movement when the parent container changes size.
#pragma once
#include <cmath>
#include <cstdint>
#include <memory>

#include "gui/framework/BaseEditor.h"
#include "platform/vstgui/CFrame.h"
#include "platform/vstgui/CView.h"

class CBaseEditor;
class CMasterEditor;
class CMyImageList;

// Anchor bits and scaling modes of views and containers.
enum EAnchor : int32_t
{
    kAnchorLeft = 1,
    kAnchorRight = 2,
    kAnchorTop = 4,
    kAnchorBottom = 8,
};
enum EScaling : int32_t
{
    kScaleOff = 0,
    kScaleCenter = 1,
    kScaleSize = 2,
};

// Skin names of the anchor values 0..15 and of the scaling modes; -1 for an unknown name.
int32_t AnchorFromName(const char* name);
int32_t ScalingFromName(const char* name);

// Whole pixels for layout: a half goes down.
inline float RoundLayout(float x)
{
    return std::floor(x + 0.49f);
}

// The tooltip attribute text of three texts: title, line feed, text and line feed when present,
// line feed and help when present, zero. Returns the byte count with the zero; also the size the
// toolkit is told (sum of the non-empty texts' rounded lengths).
uint32_t TooltipAttributeSize(const char* title, const char* text, const char* help);
bool BuildTooltipAttribute(const char* title, const char* text, const char* help, uint32_t room, void* out,
                           uint32_t& written);

class CBaseView : public VSTGUI::CControl, public IRegisteredView
{
public:
    CBaseView(const VSTGUI::CRect& rect, CBaseEditor* editor, CMyImageList* background, const char* tooltipTitle,
              const char* tooltipText, const char* name);
    CBaseView(const CBaseView& other);
    ~CBaseView() override;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new CBaseView(*this); }
    void draw(VSTGUI::CDrawContext* context) override;
    void invalid() override;
    bool getAttributeSize(const VSTGUI::CViewAttributeID id, uint32_t& outSize) const override;
    bool getAttribute(const VSTGUI::CViewAttributeID id, const uint32_t inSize, void* outData,
                      uint32_t& outSize) const override;
    bool setAttribute(const VSTGUI::CViewAttributeID, const uint32_t, const void*) override { return false; }
    bool removeAttribute(const VSTGUI::CViewAttributeID) override { return false; }

    virtual void StartIdleUpdates();
    virtual void StopIdleUpdates();
    virtual void ResumeIdleUpdates();
    virtual bool UpdateOnIdle() { return false; }
    // False for a view whose idle work reads no preset tree (it runs in passes that take no tree lock).
    virtual bool ReadsTreeOnIdle() const { return true; }
    virtual bool GetResourceKey(char* out, int max) const;
    virtual void GetTooltip(char* title, char* text, int max) const;
    virtual void SetTooltip(const char* title, const char* text);
    virtual void GetHelpText(char* out, int max) const;
    virtual void SetHelpText(const char* text);
    virtual void OnParentSizeChanged(int dLeft, int dTop, int dRight, int dBottom, VSTGUI::CView* parent);

    void SetAnchors(int32_t anchors, int32_t horizontalScaling, int32_t verticalScaling);
    int32_t GetAnchors() const { return m_anchors; }
    const char* GetName() const { return m_name; }
    CBaseEditor* GetRootEditor() const { return m_rootEditor; }
    CMasterEditor* GetMasterEditor() const;
    CMyImageList* GetBackgroundImageList() const { return m_imageList; }
    bool IsIdleRegistered() const { return m_idleRegistered; }
    double GetIdleStartTime() const { return m_idleStart; }
    double GetIdleLastTime() const { return m_idleLast; }
    void SetIdleLastTime(double t) { m_idleLast = t; }
    int32_t GetAnimationSetting() const { return m_animationSetting; }
    bool IsModulationShown() const { return m_modulationShown; }
    void SetModulationShown(bool shown) { m_modulationShown = shown; }

    // The nearest dialog container above the view, null when none; CloseDialog asks the root to
    // close it.
    VSTGUI::CViewContainer* GetDialogContainer() const;
    void CloseDialog();

    // The editor whose view registry maps the view's name to it; editors clear it when they drop
    // the mapping, so a view never unregisters from an editor that has forgotten it.
    CBaseEditor* GetRegistryEditor() const override { return m_registry; }
    void SetRegistryEditor(CBaseEditor* editor) override { m_registry = editor; }

    // The editor that keeps a plain pointer to the view and hears of its destruction (one at a
    // time; null to stop).
    void SetDestroyWatcher(CMasterEditor* watcher) { m_destroyWatcher = watcher; }
    CMasterEditor* GetDestroyWatcher() const { return m_destroyWatcher; }

protected:
    double CurrentTicks() const;

    double m_idleStart = 0.0;
    double m_idleLast = 0.0;
    int32_t m_animationSetting = 0;
    bool m_idleRegistered = false;
    bool m_modulationShown = false;
    char m_name[64] = {};
    char m_tooltipTitle[128] = {};
    char m_tooltipText[128] = {};
    std::unique_ptr<char[]> m_helpText;
    int32_t m_anchors = 0;
    int32_t m_horizontalScaling = 0;
    int32_t m_verticalScaling = 0;
    CMyImageList* m_imageList = nullptr;
    CBaseEditor* m_rootEditor = nullptr;
    CBaseEditor* m_registry = nullptr;
    CMasterEditor* m_destroyWatcher = nullptr;
};

// Common parts of views and containers.
namespace viewbase
{
// The four edges after an anchored, optionally scaled move inside a resized parent.
VSTGUI::CRect AnchoredRect(const VSTGUI::CRect& r, int dLeft, int dTop, int dRight, int dBottom,
                           const VSTGUI::CRect& parent, int32_t anchors, int32_t hScaling, int32_t vScaling);
// Invalidates a view inside or behind the frame's modal view so that a dialog stays on top.
bool InvalidWithModal(VSTGUI::CView* view);
}  // namespace viewbase
