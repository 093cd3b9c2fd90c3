#include "gui/framework/ChunkEditors.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "content/ProductCatalogue.h"
#include "engine/MidiSynthEngine.h"
#include "engine/ProductMetadata.h"
#include "foundation/Hash.h"
#include "foundation/Platform.h"
#include "foundation/Text.h"
#include "gui/framework/BaseControl.h"
#include "gui/framework/EditorServices.h"
#include "gui/framework/MasterEditor.h"
#include "presettree/ChunkInstance.h"
#include "presettree/ContainerChunkInstance.h"
#include "presettree/LayerRuntime.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterKinds.h"
#include "presettree/ParameterValueList.h"
#include "platform/vstgui/CFrame.h"

using namespace VSTGUI;

namespace
{
// Parameters of the nodes these editors serve, by index.
enum
{
    kAdsrAttack = 1,
    kAdsrDecay = 4,
    kAdsrRelease = 7,
    kAdsrSnap = 11,
    kAdsrSteps = 19,
    kLfoFrequency = 2,
    kLfoSync = 7,
    kFilterMode = 4,
    kFilterShape = 5,
    kArpSteps = 15,
    kSeqSteps = 20,
    kAboutNewsList = 0,
    kAboutYouTube = 2,
    kAboutTwitter = 3,
    kAboutFacebook = 4,
    kAboutKnowledge = 5,
    kAboutNewsText = 10,
    kAboutNewsId = 11,
};

const int kStepGrid[6] = {0, 4, 8, 16, 32, 64};

// The control's parameter when it is the node's parameter at the index.
CParameter* EditedParameter(CControl* toolkitControl, CChunkInstance* node, int index)
{
    auto* control = dynamic_cast<CBaseControl*>(toolkitControl);
    CParameter* p = control ? control->GetParameter() : nullptr;
    return p && node && p->GetOwner() == node && p->GetIndex() == index ? p : nullptr;
}

// Hands the step count to every pattern of the node's first child.
void SetPatternSteps(CChunkInstance* node, int patternsType, float steps)
{
    CChunkInstance* patterns = node->GetChildCount() > 0 ? node->GetChild(0) : nullptr;
    if (!patterns || patterns->GetChunkType() != patternsType)
        return;
    for (int i = 0; i < patterns->GetChildCount(); ++i)
        if (CChunkInstance* pattern = patterns->GetChild(i))
            if (CParameter* ns = pattern->FindParameter("ns"))
                ns->SetValue(steps, true, false);
}
}  // namespace

float SnapToStepGrid(float value, int g)
{
    if (g < 1 || g > 5)
        return value;
    const int steps = kStepGrid[g];
    const int k = int(value * 127.0f + 0.49f) - 1;
    return float(k - (k % steps) + steps - 1) / 127.0f;
}

bool CADSREnvelopeEditor::ValidateValue(int index, float& value)
{
    if (!m_node || (index != kAdsrAttack && index != kAdsrDecay && index != kAdsrRelease))
        return false;
    CParameter* snap = m_node->GetParameter(kAdsrSnap);
    CParameter* steps = m_node->GetParameter(kAdsrSteps);
    if (!snap || !steps || !snap->IsOn())
        return false;
    const int g = steps->GetIntValue();
    if (g < 1 || g > 5)
        return false;
    value = SnapToStepGrid(value, g);
    return true;
}

void CLFOEditor::valueChanged(CControl* control)
{
    CBaseEditor::valueChanged(control);
    if (EditedParameter(control, m_node, kLfoSync) && control->getValue() == 1.0f)
        if (CParameter* frequency = m_node->GetParameter(kLfoFrequency))
            frequency->SetValue(1.0f, true, false);
}

void CFilterEditor::valueChanged(CControl* control)
{
    CBaseEditor::valueChanged(control);
    if (!EditedParameter(control, m_node, kFilterMode))
        return;
    CParameter* shape = m_node->GetParameter(kFilterShape);
    if (!shape)
        return;
    const int m = int(control->getValue());
    const int s = int(shape->GetScaledValue());
    bool allowed = true;
    switch (m)
    {
    case 1: allowed = s != 6 && s != 7; break;
    case 2: allowed = s >= 0 && s <= 3; break;
    case 3: allowed = s == 0; break;
    case 4: allowed = (s >= 0 && s <= 3) || s == 9; break;
    case 5: allowed = s == 0 || s == 1; break;
    default: break;
    }
    if (!allowed)
        shape->SetValue(0.0f, true, false);
}

void CArpeggiatorEditor::valueChanged(CControl* control)
{
    CBaseEditor::valueChanged(control);
    if (CParameter* ns = EditedParameter(control, m_node, kArpSteps))
        SetPatternSteps(m_node, CT_ARP_PATTERNS, ns->GetScaledValue());
}

void CSequencerEditor::valueChanged(CControl* control)
{
    CBaseEditor::valueChanged(control);
    if (CParameter* ns = EditedParameter(control, m_node, kSeqSteps))
        SetPatternSteps(m_node, CT_SEQ_PATTERNS, ns->GetScaledValue());
}

// ---- Layer -----------------------------------------------------------------------------------

CLayerEditor::CLayerEditor(CBaseEditor* parent, CChunkInstance* node) : CBaseEditor(parent, node)
{
    ClearHighlight();
}

void CLayerEditor::ClearHighlight()
{
    m_highlightedSource[0] = 0;
    m_targets.clear();
    m_entries.clear();
}

void CLayerEditor::ShowModulationSource(const char* name)
{
    if (!m_node)
        return;
    auto* root = dynamic_cast<CMasterChunkInstance*>(m_node->GetTopmost());
    ILayerRuntime* runtime = m_node->GetChunkObject() ? m_node->GetChunkObject()->GetLayerRuntime() : nullptr;
    const int layer = runtime ? runtime->GetLayerIndex() : m_node->GetLayerIndex();
    if (!m_targets.empty())
    {
        // Targets whose module has gone meanwhile are no longer found.
        for (uint32_t hash : m_targets)
        {
            CParameter* p = root ? root->FindParameterByHash(hash) : nullptr;
            CBaseEditor* editor = p && p->GetOwner() ? EditorOf(p->GetOwner()) : nullptr;
            if (CControlGroup* group = editor ? editor->FindControlGroupByTag(int32_t(hash)) : nullptr)
                group->SetValueLabel("");
        }
    }
    m_targets.clear();
    m_entries.clear();
    if (auto* text = dynamic_cast<CStringParameter*>(m_node->FindParameter("msfl")))
        text->SetValueFromText(name ? name : "", false);
    StrCopy(m_highlightedSource, name ? name : "", 15);
    if (!m_highlightedSource[0] || !root)
        return;
    CParameterValueList* names = runtime ? runtime->GetModulationSourceNames(false) : nullptr;
    int source = -1;
    const uint32_t hash = HashString(name);
    for (int i = 0; names && i < names->GetItemCount(); ++i)
        if (const SValueListItem* item = names->GetItem(i); item && HashString(item->displayText) == hash)
        {
            source = i;
            break;
        }
    if (source < 0)
        return;
    std::vector<CParameter*> targets;
    std::vector<int> entries;
    root->FindModulationTargets(source, layer, &targets, &entries, kMaxTargets);
    for (size_t i = 0; i < targets.size(); ++i)
    {
        CParameter* p = targets[i];
        const int32_t tag = ControlTagOf(p);
        m_targets.push_back(uint32_t(tag));
        m_entries.push_back(i < entries.size() ? entries[i] : -1);
        CBaseEditor* editor = p->GetOwner() ? EditorOf(p->GetOwner()) : nullptr;
        if (CControlGroup* group = editor ? editor->FindControlGroupByTag(tag) : nullptr)
            group->SetValueLabel(name);
    }
}

// ---- About dialog ----------------------------------------------------------------------------

namespace
{
std::mutex g_newsLock;
std::string g_siteAddress = "https://www.corvaneaudio.com";
std::string g_referrer = "Velmora3";

bool OpenLinkCallback(void* context, SControlEvent* event, int link)
{
    (void)event;
    if (auto* root = static_cast<CMasterEditor*>(context))
        root->OpenLink(link);
    return false;
}
}  // namespace

void SetNewsPageSettings(const char* siteAddress, const char* referrer)
{
    std::lock_guard<std::mutex> guard(g_newsLock);
    if (siteAddress)
        g_siteAddress = siteAddress;
    if (referrer)
        g_referrer = referrer;
}

bool CAboutDialogEditor::BuildNewsAddress(int newsId, char* out, int size)
{
    out[0] = 0;
    std::string site, referrer;
    {
        std::lock_guard<std::mutex> guard(g_newsLock);
        site = g_siteAddress;
        referrer = g_referrer;
    }
    if (site.empty())
        return false;
    // The referrer is a value of the address: encoded so that it cannot change the request.
    char encoded[256];
    if (!UrlEncode(referrer.c_str(), encoded, sizeof(encoded)))
        return false;
    const int n = std::snprintf(out, size_t(size), "%s/gotonews.aspx?newsId=%d&referrer=%s", site.c_str(), newsId,
                                encoded);
    if (n < 0 || n >= size)
    {
        out[0] = 0;
        return false;
    }
    return true;
}

void CAboutDialogEditor::Open(CMasterEditor* root)
{
    m_root = root;
    // The controls of this opening: those of an earlier one went with its dialog.
    m_newsList = nullptr;
    CBaseEditor::Open();
    // The news on disk show now; a due download of the products file runs on the web service's
    // worker and the idle pass shows its news once it has ended.
    CMidiSynthEngine* engine = CMidiSynthEngine::PeekInstance();
    m_refreshed = false;
    m_refresh = engine ? engine->QueueProductMetadataRefresh(false) : nullptr;
    FillNewsList();
}

void CAboutDialogEditor::PollProductRefresh()
{
    if (!CMidiSynthEngine::IsProductRefreshFinished(m_refresh))
        return;
    CMidiSynthEngine* engine = CMidiSynthEngine::PeekInstance();
    const bool taken = engine && engine->FinishProductMetadataRefresh(m_refresh);
    // Another editor may have taken the shared download first: the catalogue is new either way.
    const bool placed = m_refresh->result.load() == 2;
    m_refresh.reset();
    if (!taken && !placed)
        return;
    m_refreshed = true;
    // The list as the dialog holds it now: a rebuild of the window since the opening made a new one.
    LookUpControls();
    if (m_newsList)
        m_newsList->RemoveAllItems();
    FillNewsList();
}

void CAboutDialogEditor::LookUpControls()
{
    CControlGroup* group = FindControlGroup(kAboutNewsList);
    m_newsList = nullptr;
    for (int i = 0; group && i < group->GetCount() && !m_newsList; ++i)
        m_newsList = dynamic_cast<IListBox*>(group->GetControl(i));
}

void CAboutDialogEditor::SetCallbacks()
{
    void* root = m_root;
    SetClickCallback(m_node, kAboutFacebook, root,
                     [](void* c, SControlEvent* e) { return OpenLinkCallback(c, e, 6); });
    SetClickCallback(m_node, kAboutTwitter, root,
                     [](void* c, SControlEvent* e) { return OpenLinkCallback(c, e, 8); });
    SetClickCallback(m_node, kAboutYouTube, root,
                     [](void* c, SControlEvent* e) { return OpenLinkCallback(c, e, 7); });
    SetClickCallback(m_node, kAboutKnowledge, root,
                     [](void* c, SControlEvent* e) { return OpenLinkCallback(c, e, 3); });
    SetClickCallback(m_node, kAboutNewsList, this, [](void* c, SControlEvent*) {
        static_cast<CAboutDialogEditor*>(c)->ShowSelectedNews();
        return false;
    });
    SetClickCallback(m_node, kAboutNewsId, this, [](void* c, SControlEvent*) {
        static_cast<CAboutDialogEditor*>(c)->OpenSelectedNews();
        return false;
    });
}

void CAboutDialogEditor::FillNewsList()
{
    if (!m_newsList)
        return;
    m_newsList->SetColumns(1);
    if (m_newsList->GetItemCount() == 0)
    {
        CMidiSynthEngine* engine = CMidiSynthEngine::PeekInstance();
        if (CProductCatalogue* catalogue = engine ? engine->GetProductCatalogue(false) : nullptr)
        {
            std::vector<CNewsItem*> items;
            catalogue->GetNewsItems(items);
            for (CNewsItem* item : items)
                m_newsList->AddItem(item->GetTitle(), intptr_t(item->GetId()));
        }
    }
    const int count = m_newsList->GetItemCount();
    if (count == 0)
        return;
    for (int i = 0; i < count; ++i)
        m_newsList->SetItemSelected(i, false);
    m_newsList->SetItemSelected(0, true);
    m_newsList->SetCurrentIndex(0);
    const int current = m_newsList->GetCurrentIndex();
    const int first = m_newsList->GetFirstVisibleItem();
    const int rows = m_newsList->GetVisibleRows();
    if (current < first || current >= first + rows)
    {
        int top = std::max(0, current - rows / 2);
        top = std::min(top, std::max(0, count - rows));
        m_newsList->SetFirstVisibleItem(top);
    }
    m_newsList->Redraw();
    ShowSelectedNews();
}

void CAboutDialogEditor::ShowSelectedNews()
{
    if (!m_newsList || m_newsList->GetCurrentIndex() < 0 || !m_node)
        return;
    const int id = int(m_newsList->GetItemData(m_newsList->GetCurrentIndex()));
    CMidiSynthEngine* engine = CMidiSynthEngine::PeekInstance();
    CProductCatalogue* catalogue = engine ? engine->GetProductCatalogue(false) : nullptr;
    CNewsItem* item = catalogue ? catalogue->FindNewsItem(id) : nullptr;
    if (!item)
        return;
    if (CParameter* text = m_node->GetParameter(kAboutNewsText))
        text->SetValueFromText(item->GetShortText() ? item->GetShortText() : "", true);
    if (CParameter* newsId = m_node->GetParameter(kAboutNewsId))
        newsId->SetValue(float(id), true, false);
}

void CAboutDialogEditor::OpenSelectedNews()
{
    if (!m_newsList || m_newsList->GetCurrentIndex() < 0)
        return;
    char address[512];
    if (BuildNewsAddress(int(m_newsList->GetItemData(m_newsList->GetCurrentIndex())), address, sizeof(address)))
        OpenUrl(address);
}
