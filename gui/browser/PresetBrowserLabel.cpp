/*
 * Shows the value of one browser filter and lets the wheel or the arrow keys step through the
 * values it can take. Each step reads the list again from the preset manager, finds the current
 * text in it, moves on with wrap-around and sets the new text. The parameter's index, 10 to 13,
 * picks the list. A press or a wheel step also brings up the browser page that belongs to the
 * filter.
 */
#include "gui/browser/PresetBrowserLabel.h"

#include <cmath>
#include <cstring>

#include "content/PresetManager.h"
#include "engine/MidiSynthEngine.h"
#include "foundation/StringList.h"
#include "foundation/Text.h"
#include "gui/browser/BrowserHost.h"
#include "gui/framework/GuiUtilities.h"
#include "gui/framework/MultiView.h"
#include "presettree/Parameter.h"

using namespace VSTGUI;

CPresetBrowserLabelView::CPresetBrowserLabelView(const CRect& rect, CBaseEditor* editor, CMyImageList* image,
                                                 CParameter* parameter, CComplexMidiSynthPreset* preset,
                                                 CChunkInstance* node, CSkinStyleImpl* textStyle,
                                                 int32_t horizontalAlignment, CMultiView* pageView)
    : CLabelView(rect, editor, image, parameter, preset, node, textStyle, "(All)", ' ', false, nullptr,
                 horizontalAlignment, 1, nullptr),
      m_pageView(pageView)
{
    // Focus is needed for the arrow keys to reach onKeyDown.
    setWantsFocus(true);
}

CPresetBrowserLabelView::CPresetBrowserLabelView(const CPresetBrowserLabelView& other)
    : CLabelView(other), m_values(other.m_values), m_pageView(other.m_pageView)
{
}

bool CPresetBrowserLabelView::isTypeOf(IdStringPtr className) const
{
    if (!className)
        return false;
    if (std::strcmp(className, "CPresetBrowserLabelView") == 0)
        return true;
    // Denies the direct base's name but still answers to the classes above it, so a search for
    // "CLabelView" by name passes this view over.
    return std::strcmp(className, "CLabelView") != 0 && CLabelView::isTypeOf(className);
}

void CPresetBrowserLabelView::SetText(const char* text)
{
    std::string cut(text ? text : "");
    if (cut.size() > 2047)
        cut.resize(2047);
    // Everything from the first percent sign on is dropped: "Bass%" shows as "Bass", and a lone
    // "%" becomes empty and so "(All)".
    const size_t percent = cut.find('%');
    if (percent != std::string::npos)
        cut.resize(percent);
    // A filter that filters nothing reads "(All)": a loaded preset leaves its text parameter empty.
    if (cut.empty())
        cut = "(All)";
    CLabelView::SetText(cut.c_str());
}

void CPresetBrowserLabelView::GetValueText(char* out, int max) const
{
    if (!out || max <= 0)
        return;
    // Puts back the percent sign that SetText cuts off: "Bass" gives "Bass%", and an unfiltered
    // label gives "(All)%".
    std::string text = GetText() ? GetText() : "";
    text += "%";
    StrCopy(out, text.c_str(), max - 1);
}

void CPresetBrowserLabelView::ReloadValues()
{
    m_values.clear();
    IPresetBrowserHost* host = FindBrowserHost(GetRootEditor());
    CPresetManager* presets = host ? host->GetBrowserPresetManager() : GetPresetManager();
    CParameter* parameter = GetParameter();
    if (!presets || !parameter)
        return;
    const int kind = host ? host->GetBrowserListKind() : 0;
    const int product = host ? host->GetBrowserProductFilter() : 0;
    CMyStringList* list = nullptr;
    switch (parameter->GetIndex())
    {
    case 10: list = presets->GetCategoryList(kind); break;
    case 11: list = presets->GetStyleList(kind); break;
    case 12: list = presets->GetAttributeList(kind); break;
    case 13: list = presets->GetAuthorList(kind); break;
    default: break;
    }
    // Returns with m_values empty, which Step takes as nothing to choose from.
    if (!list)
        return;
    std::vector<const char*> texts;
    list->CollectTexts(texts, product, product == 0);
    for (const char* t : texts)
        m_values.emplace_back(t ? t : "");
    setMin(0.0f);
    // Step wraps at these limits: three values give a range of 0 to 2.
    setMax(m_values.empty() ? 0.0f : float(m_values.size() - 1));
    // Stays at -1 when the text is not in the list, as "(All)" normally is not. If a value occurs
    // twice, the later place counts.
    float position = -1.0f;
    for (size_t i = 0; i < m_values.size(); ++i)
        if (m_values[i] == (GetText() ? GetText() : ""))
            position = float(i);
    m_value = position;
}

namespace
{
// Whether a browser page holds a list of the filter parameter: the page itself or a view inside it.
bool PageListsFilter(CView* page, const CParameter* parameter)
{
    // Matches the very same parameter object, not an equal index. A null page fails both casts and
    // gives false.
    if (auto* control = dynamic_cast<CBaseControl*>(page); control && control->GetParameter() == parameter)
        return true;
    auto* container = dynamic_cast<CViewContainer*>(page);
    for (uint32_t i = 0; container && i < container->getNbViews(); ++i)
        if (PageListsFilter(container->getView(i), parameter))
            return true;
    return false;
}
}  // namespace

void CPresetBrowserLabelView::SelectFilterPage()
{
    CParameter* parameter = GetParameter();
    if (!m_pageView || !parameter)
        return;
    // A skin orders the browser's pages as it likes: the page that lists this filter is shown.
    for (int32_t i = 0; i < m_pageView->GetPageCount(); ++i)
        if (PageListsFilter(m_pageView->GetPage(i), parameter))
        {
            m_pageView->SelectView(i);
            return;
        }
    // Pages that name no filter: the usual order of categories, attributes, styles and authors.
    static const int kPages[4] = {0, 2, 1, 3};
    // The index is checked before it is used on the table: 11 gives kPages[1], page 2, and 12
    // gives kPages[2], page 1.
    const int index = parameter->GetIndex();
    if (index >= 10 && index <= 13)
        m_pageView->SelectView(kPages[index - 10]);
}

CMouseEventResult CPresetBrowserLabelView::onMouseDown(CPoint&, const CButtonState&)
{
    // A press only changes the page; the filter's value stays as it is.
    SelectFilterPage();
    return kMouseEventHandled;
}

CMouseEventResult CPresetBrowserLabelView::onMouseEntered(CPoint&, const CButtonState&)
{
    // Answered without calling the base class, so no hover handling of CLabelView runs.
    return kMouseEventHandled;
}

void CPresetBrowserLabelView::Step(float step)
{
    // Sets m_value from the shown text again, so a text set elsewhere since the last step is the
    // starting point.
    ReloadValues();
    if (m_values.empty())
    {
        SetText("(All)");
        return;
    }
    // With three values, 2 plus 1 passes the maximum and wraps to 0, and 0 minus 1 wraps to 2.
    // From the unmatched -1, a step of 1 up reaches the first value and a step of 1 down the last.
    float value = m_value + step;
    if (value < getMin())
        value = getMax();
    else if (value > getMax())
        value = getMin();
    m_value = value;
    char text[64] = {};
    StrCopy(text, m_values[size_t(std::trunc(value))].c_str(), 63);
    SetText(text);
}

bool CPresetBrowserLabelView::onWheel(const CPoint&, const CMouseWheelAxis&, const float& distance,
                                      const CButtonState&)
{
    // An increment of zero switches wheel stepping off and leaves the event unhandled.
    if (getWheelInc() == 0.0f)
        return false;
    Step(-GetWheelDirection(distance) * getWheelInc());
    SelectFilterPage();
    // Sent after Step, so whoever is notified finds the new text already set.
    NotifyClick(kLButton, nullptr);
    invalid();
    return true;
}

int32_t CPresetBrowserLabelView::onKeyDown(VstKeyCode& key)
{
    // Returning -1 leaves other keys for the rest of the window; 1 marks the key as used. Unlike
    // the wheel, the keys do not change the page.
    if (key.virt != VKEY_UP && key.virt != VKEY_DOWN)
        return -1;
    Step(key.virt == VKEY_UP ? -1.0f : 1.0f);
    NotifyClick(kLButton, nullptr);
    invalid();
    return 1;
}
