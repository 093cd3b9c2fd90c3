/*
 * Gives leaf views their shared behaviour: registration by name, tooltip texts, idle updates and
 * movement with a resized parent. A tooltip request enters through getAttributeSize or
 * getAttribute, collects texts in GetTooltip and GetHelpText, where a resource string wins over
 * the view's own text, and is packed by the free functions that containers use too. Idle calls go
 * to the master editor found through m_rootEditor, with m_idleRegistered recording whether updates
 * are wanted. A parent resize arrives in OnParentSizeChanged, and AnchoredRect computes the new
 * edges from the anchors and scaling modes stored by SetAnchors.
 */
#include "gui/framework/BaseView.h"

#include <cstring>

#include "engine/MidiSynthEngine.h"
#include "foundation/Hash.h"
#include "foundation/Text.h"
#include "gui/framework/BaseEditor.h"
#include "gui/framework/MasterEditor.h"
#include "presettree/ParameterMetadata.h"

#if __has_include("gui/framework/ImageList.h")
#include "gui/framework/ImageList.h"
#define VELMORA_VIEW_IMAGE_LIST 1
#endif

using namespace VSTGUI;

namespace
{
// The index is the anchor bit mask itself: left 1, right 2, top 4, bottom 8. "AnchorTopRight"
// stands at 4 + 2 = 6, so reordering the table changes what a skin name means.
const char* const kAnchorNames[16] = {
    "AnchorNone",         "AnchorLeft",           "AnchorRight",          "AnchorLeftRight",
    "AnchorTop",          "AnchorTopLeft",        "AnchorTopRight",       "AnchorTopLeftRight",
    "AnchorBottom",       "AnchorBottomLeft",     "AnchorBottomRight",    "AnchorBottomLeftRight",
    "AnchorBottomTop",    "AnchorBottomTopLeft",  "AnchorBottomTopRight", "AnchorBottomTopLeftRight",
};
// The order must match the values of EScaling.
const char* const kScalingNames[3] = {"ScaleOff", "ScaleCenter", "ScaleSize"};

CBitmap* ListBitmap(CMyImageList* list)
{
#ifdef VELMORA_VIEW_IMAGE_LIST
    return list ? list->GetBitmap() : nullptr;
#else
    (void)list;
    return nullptr;
#endif
}

// Rounded-up size one non-empty text adds to the tooltip attribute.
uint32_t TextRoom(const char* text)
{
    // An empty text counts as zero, so a sum of zero tells the callers that there is no tooltip.
    if (!text || !text[0])
        return 0;
    // n counts the closing zero. The next step goes to the following multiple of 16 even from an
    // exact one: 14 characters give n = 15 and 16 bytes, 15 characters give n = 16 and 32 bytes.
    const uint32_t n = uint32_t(std::strlen(text)) + 1;
    return (n / 16) * 16 + 16;
}
}  // namespace

int32_t AnchorFromName(const char* name)
{
    // A null name fails the loop condition at once and ends in -1.
    for (int32_t i = 0; name && i < 16; ++i)
        if (std::strcmp(name, kAnchorNames[i]) == 0)
            return i;
    return -1;
}

int32_t ScalingFromName(const char* name)
{
    for (int32_t i = 0; name && i < 3; ++i)
        if (std::strcmp(name, kScalingNames[i]) == 0)
            return i;
    return -1;
}

uint32_t TooltipAttributeSize(const char* title, const char* text, const char* help)
{
    return TextRoom(title) + TextRoom(text) + TextRoom(help);
}

bool BuildTooltipAttribute(const char* title, const char* text, const char* help, uint32_t room, void* out,
                           uint32_t& written)
{
    // Cleared first, so a caller sees zero bytes when the call fails.
    written = 0;
    std::string s = title ? title : "";
    // Added even after an empty title, which keeps the text on the second line.
    s += '\n';
    if (text && text[0])
    {
        s += text;
        s += '\n';
    }
    if (help && help[0])
    {
        s += '\n';
        s += help;
    }
    // Title "Cutoff" and text "Hz" without help give 6 + 1 + 2 + 1 = 10 characters, so n is 11
    // with the zero.
    const uint32_t n = uint32_t(s.size()) + 1;
    // A buffer that is too small gets nothing rather than a cut text.
    if (!out || n > room)
        return false;
    std::memcpy(out, s.c_str(), n);
    written = n;
    return true;
}

CBaseView::CBaseView(const CRect& rect, CBaseEditor* editor, CMyImageList* background, const char* tooltipTitle,
                     const char* tooltipText, const char* name)
    : CControl(rect, editor, 0, ListBitmap(background)), m_imageList(background)
{
    if (name && name[0])
    {
        // The stored copy is registered, not the argument, so the destructor's lookup by m_name
        // uses the same key.
        StrCopy(m_name, name, 63);
        if (editor)
            editor->RegisterView(m_name, this);
    }
    if (tooltipTitle)
        StrCopy(m_tooltipTitle, tooltipTitle, 63);
    if (tooltipText)
        StrCopy(m_tooltipText, tooltipText, 63);
    m_rootEditor = editor ? editor->GetRootEditor() : nullptr;
    // During construction this reaches CBaseView::invalid, not an override in a derived class.
    invalid();
}

// m_idleRegistered, m_registry and m_destroyWatcher keep their defaults, so the copy's destructor
// calls no editor until the copy itself has been entered somewhere. A new member has to be added
// here by hand or it is lost in newCopy.
CBaseView::CBaseView(const CBaseView& other)
    : CControl(other),
      m_idleStart(other.m_idleStart),
      m_idleLast(other.m_idleLast),
      m_animationSetting(other.m_animationSetting),
      m_modulationShown(other.m_modulationShown),
      m_anchors(other.m_anchors),
      m_horizontalScaling(other.m_horizontalScaling),
      m_verticalScaling(other.m_verticalScaling),
      m_imageList(other.m_imageList),
      m_rootEditor(other.m_rootEditor)
{
    // The copy is not in the idle list and does not take over the name's registration.
    std::memcpy(m_name, other.m_name, sizeof(m_name));
    std::memcpy(m_tooltipTitle, other.m_tooltipTitle, sizeof(m_tooltipTitle));
    std::memcpy(m_tooltipText, other.m_tooltipText, sizeof(m_tooltipText));
    if (other.m_helpText)
    {
        // The help buffer has a fixed 512 bytes in SetHelpText as well; both sizes must change
        // together.
        m_helpText.reset(new char[512]);
        std::memcpy(m_helpText.get(), other.m_helpText.get(), 512);
    }
}

// Clears the plain pointers that editors hold to this view: idle list, watcher and name registry.
// The registry entry goes only if it still maps to this view, because another view may stand under
// the same name.
CBaseView::~CBaseView()
{
    if (m_idleRegistered)
        if (CMasterEditor* root = GetMasterEditor())
            root->RemoveIdleView(this);
    if (m_destroyWatcher)
        m_destroyWatcher->OnViewDestroyed(this);
    // A destroyed view must not stay mapped in its editor's registry.
    if (m_registry && m_registry->FindView(m_name) == this)
        m_registry->UnregisterView(m_name);
}

// Null without a root editor, so callers test the result before use.
CMasterEditor* CBaseView::GetMasterEditor() const
{
    return m_rootEditor ? m_rootEditor->AsMasterEditor() : nullptr;
}

bool CBaseView::isTypeOf(IdStringPtr className) const
{
    if (className && std::strcmp(className, "CBaseView") == 0)
        return true;
    return CControl::isTypeOf(className);
}

void CBaseView::draw(CDrawContext* context)
{
#ifdef VELMORA_VIEW_IMAGE_LIST
    if (m_imageList)
        m_imageList->Draw(context, m_size.getTopLeft(), -1, 1.0f);
#else
    (void)context;
#endif
    setDirty(false);
}

// Returns false when no modal view is open, which leaves the normal invalidation to the caller.
// True means that the redraw has been requested here.
bool viewbase::InvalidWithModal(CView* view)
{
    CFrame* frame = view->getFrame();
    CView* modal = frame ? frame->getModalView() : nullptr;
    if (!modal)
        return false;
    // The walk starts at the view itself, so the modal view counts as being inside the modal view.
    for (CView* p = view; p && p != frame; p = p->getParentView())
    {
        if (p == modal)
        {
            modal->invalid();
            return true;
        }
    }
    view->setDirty(false);
    view->invalidRect(view->getViewSize());
    // The view lies behind the dialog, so the dialog is redrawn as well; otherwise the view's area
    // could be painted over it.
    modal->invalid();
    return true;
}

void CBaseView::invalid()
{
    if (!viewbase::InvalidWithModal(this))
        CControl::invalid();
}

bool CBaseView::getAttributeSize(const CViewAttributeID id, uint32_t& outSize) const
{
    if (id != kCViewTooltipAttribute)
        return false;
    // Each buffer has one byte more than the maximum passed below, for the closing zero.
    char title[128], text[128], help[512];
    GetTooltip(title, text, 127);
    GetHelpText(help, 511);
    outSize = TooltipAttributeSize(title, text, help);
    return outSize != 0;
}

bool CBaseView::getAttribute(const CViewAttributeID id, const uint32_t inSize, void* outData,
                             uint32_t& outSize) const
{
    if (id != kCViewTooltipAttribute)
        return false;
    char title[128], text[128], help[512];
    GetTooltip(title, text, 127);
    GetHelpText(help, 511);
    // Without this test a view with no texts would deliver a lone line feed as its tooltip.
    if (TooltipAttributeSize(title, text, help) == 0)
        return false;
    return BuildTooltipAttribute(title, text, help, inSize, outData, outSize);
}

// Takes the frame's clock while there is a frame and the system clock otherwise.
double CBaseView::CurrentTicks() const
{
    if (CFrame* frame = getFrame())
        return double(frame->getTicks());
    return double(GetSystemTicks());
}

// Needs an attached view. A repeated call returns early and so keeps the first start time. The
// flag is set even without a master editor, and ResumeIdleUpdates can add the view later.
void CBaseView::StartIdleUpdates()
{
    if (!isAttached() || m_idleRegistered)
        return;
    m_idleRegistered = true;
    m_idleStart = m_idleLast = CurrentTicks();
    if (CMasterEditor* root = GetMasterEditor())
        root->AddIdleView(this);
}

void CBaseView::StopIdleUpdates()
{
    if (!m_idleRegistered)
        return;
    if (CMasterEditor* root = GetMasterEditor())
        root->RemoveIdleView(this);
    m_idleRegistered = false;
}

// Puts a view that still wants updates back into the root's list if it is no longer there. The
// start and last times stay as they were, so an animation is not restarted.
void CBaseView::ResumeIdleUpdates()
{
    if (!m_idleRegistered || !isAttached())
        return;
    CMasterEditor* root = GetMasterEditor();
    if (root && !root->IsIdleView(this))
        root->AddIdleView(this);
}

bool CBaseView::GetResourceKey(char* out, int) const
{
    if (out)
        out[0] = 0;
    return false;
}

namespace
{
// Null when the view has no key or no engine instance exists; the callers then use the view's own
// texts.
const SResourceString* FindResource(const CBaseView* view)
{
    char key[128];
    if (!view->GetResourceKey(key, 127))
        return nullptr;
    CMidiSynthEngine* engine = CMidiSynthEngine::PeekInstance();
    return engine ? engine->FindResourceString(key) : nullptr;
}

bool Present(const char* s)
{
    return s && s[0];
}
}  // namespace

// Title and text fall back separately: a resource with a name but no short description gives its
// name with the view's own text.
void CBaseView::GetTooltip(char* title, char* text, int max) const
{
    title[0] = text[0] = 0;
    const SResourceString* entry = FindResource(this);
    const char* name = entry ? entry->GetName() : nullptr;
    const char* shortText = entry ? entry->GetShortDescription() : nullptr;
    StrCopy(title, Present(name) ? name : m_tooltipTitle, max);
    StrCopy(text, Present(shortText) ? shortText : m_tooltipText, max);
}

// A null title clears both texts, and the text argument is then ignored.
void CBaseView::SetTooltip(const char* title, const char* text)
{
    m_tooltipTitle[0] = m_tooltipText[0] = 0;
    if (!title)
        return;
    StrCopy(m_tooltipTitle, title, 63);
    if (text)
        StrCopy(m_tooltipText, text, 63);
}

void CBaseView::GetHelpText(char* out, int max) const
{
    out[0] = 0;
    const SResourceString* entry = FindResource(this);
    if (entry && Present(entry->GetLongDescription()))
        StrCopy(out, entry->GetLongDescription(), max);
    else if (m_helpText)
        StrCopy(out, m_helpText.get(), max);
}

// Null keeps the present help text; an empty string clears it.
void CBaseView::SetHelpText(const char* text)
{
    if (!text)
        return;
    if (!m_helpText)
    {
        m_helpText.reset(new char[512]);
        m_helpText[0] = 0;
    }
    StrCopy(m_helpText.get(), text, 511);
}

void CBaseView::SetAnchors(int32_t anchors, int32_t horizontalScaling, int32_t verticalScaling)
{
    m_anchors = anchors;
    m_horizontalScaling = horizontalScaling;
    m_verticalScaling = verticalScaling;
}

// Works in two stages: the anchors move the edges, then a scaling mode may replace that result
// with one proportional to the parent.
CRect viewbase::AnchoredRect(const CRect& r, int dL, int dT, int dR, int dB, const CRect& parent, int32_t anchors,
                             int32_t hScaling, int32_t vScaling)
{
    // The parent already has its new size, so the old one is recovered from the edge movements:
    // width 300 with dL 0 and dR 100 was 200.
    const float W1 = parent.getWidth(), W0 = W1 - float(dR - dL);
    const float H1 = parent.getHeight(), H0 = H1 - float(dB - dT);
    // For edges 10 and 50 with d0 = 0 and d1 = 100, both anchors give 10 to 150, the second alone
    // 110 to 150, the first alone or none 10 to 50.
    auto edges = [](float a, float b, int d0, int d1, bool first, bool second, float& o0, float& o1) {
        if (first && second)
        {
            o0 = a + float(d0);
            o1 = b + float(d1);
        }
        else if (first)
        {
            o0 = a + float(d0);
            o1 = b + float(d0);
        }
        else if (second)
        {
            o0 = a + float(d1);
            o1 = b + float(d1);
        }
        else
        {
            o0 = a;
            o1 = b;
        }
    };
    float L1, R1, T1, B1;
    edges(r.left, r.right, dL, dR, anchors & kAnchorLeft, anchors & kAnchorRight, L1, R1);
    edges(r.top, r.bottom, dT, dB, anchors & kAnchorTop, anchors & kAnchorBottom, T1, B1);
    auto scale = [](float a, float b, float a1, float b1, float old, float now, int32_t mode, bool truncate,
                    float& o0, float& o1) {
        o0 = a1;
        o1 = b1;
        // An old size of zero would be a divisor below.
        if (now == old || old == 0.0f || mode == kScaleOff)
            return;
        // The centre comes from the edges before anchoring. Edges 10 to 50 in a parent going from
        // 200 to 300 give c = 45; without anchors, kScaleCenter yields 25 to 65 and kScaleSize 15
        // to 75.
        const float c = (a + b) / 2.0f / old * now;
        if (mode == kScaleCenter)
        {
            float w = b1 - a1;
            if (truncate)
                w = std::trunc(w);
            // Only the first edge is rounded; adding w to it keeps the width free of rounding.
            o0 = RoundLayout(c - w / 2.0f);
            o1 = w + o0;
        }
        else if (mode == kScaleSize)
        {
            const float w = (b - a) / old * now;
            const float l = c - w / 2.0f;
            o0 = RoundLayout(l);
            o1 = RoundLayout(l + w);
        }
    };
    CRect out;
    scale(r.left, r.right, L1, R1, W0, W1, hScaling, false, out.left, out.right);
    scale(r.top, r.bottom, T1, B1, H0, H1, vScaling, true, out.top, out.bottom);
    return out;
}

void CBaseView::OnParentSizeChanged(int dLeft, int dTop, int dRight, int dBottom, CView* parent)
{
    if (!parent)
        return;
    const CRect r = viewbase::AnchoredRect(m_size, dLeft, dTop, dRight, dBottom, parent->getViewSize(), m_anchors,
                                           m_horizontalScaling, m_verticalScaling);
    setViewSize(r, true);
    // The mouse area is separate from the view size and would otherwise stay at the old place.
    setMouseableArea(r);
}

CViewContainer* CBaseView::GetDialogContainer() const
{
    for (CView* p = getParentView(); p; p = p->getParentView())
        if (p->isTypeOf("CDialogViewContainer"))
            return static_cast<CViewContainer*>(p);
    return nullptr;
}

// Does nothing when the view is in no dialog or has no master editor.
void CBaseView::CloseDialog()
{
    CViewContainer* dialog = GetDialogContainer();
    CMasterEditor* root = GetMasterEditor();
    if (dialog && root)
        root->CloseDialog(dialog);
}
