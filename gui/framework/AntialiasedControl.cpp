/*
 * A control's graph is drawn into a cached offscreen bitmap, and draw copies that bitmap to the
 * screen until m_dirty or a dropped offscreen forces a new rendering. Value, text and preset
 * changes set m_dirty, while a change of whole-pixel size drops the offscreen. Separately,
 * UpdateOnIdle polls a per-thread snapshot of voice values, compares it with the previous poll and
 * asks for a repaint, which leaves the bitmap as it is and redraws the overlay above it. Init must
 * run before that polling does anything, since it sizes the value arrays.
 */
#include "gui/framework/AntialiasedControl.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/ComplexMidiSynth.h"
#include "engine/MidiLayer.h"
#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "foundation/Text.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/GlobalSettingIds.h"

using namespace VSTGUI;

SourceValueTable FindLatestVoiceTable(CComplexMidiSynthPreset* preset, int layerIndex)
{
    auto* synth = preset ? static_cast<CMidiSynthPlugin*>(preset->GetInstance()) : nullptr;
    if (!synth || layerIndex < 0 || layerIndex >= synth->GetLayerCount())
        return nullptr;
    CMidiLayer* layer = synth->GetLayer(layerIndex);
    if (!layer)
        return nullptr;
    // A copy of what the audio thread published, never the voice's own values while it writes
    // them; one per thread, valid until that thread's next call.
    struct SSnapshot
    {
        float values[SModulationValues::kCount];
        const float* table[SModulationValues::kCount];
    };
    thread_local SSnapshot snapshot;
    const int count = layer->ReadPublishedVoiceValues(snapshot.values, SModulationValues::kCount);
    if (count <= 0)
        return nullptr;
    // The table holds one pointer per modulation value, so entries past the published count need a
    // valid target too. With count 3, entries 0 to 2 point into the snapshot and the rest point to
    // the shared zero.
    for (int n = 0; n < SModulationValues::kCount; ++n)
        snapshot.table[n] = n < count ? &snapshot.values[n] : SModulationValues::Zero();
    return snapshot.table;
}

int GetGlobalAnimationSetting()
{
    CMidiSynthEngine* engine = CMidiSynthEngine::PeekInstance();
    // Without an engine the result is 0, which UpdateOnIdle treats like any setting other than 2:
    // no voice is read and no overlay is shown.
    return engine ? engine->GetGlobalSetting(kSettingAnimations) : 0;
}

namespace
{
CRect OffscreenRectOf(const CRect& content, int scale)
{
    return CRect(0, 0, content.getWidth() * float(scale), content.getHeight() * float(scale));
}
}  // namespace

CAntialiasedControl::CAntialiasedControl(const CRect& rect, CBaseEditor* editor, CMyImageList* background,
                                         CParameter* parameter, CComplexMidiSynthPreset* preset,
                                         CChunkInstance* node, const char* tooltipTitle, const char* tooltipText,
                                         const char* name, bool showsMidi, int inset, bool hiRes)
    : CBaseControl(rect, editor, background, parameter, preset, node, tooltipTitle, tooltipText, name, showsMidi,
                   inset),
      m_hiRes(hiRes)
{
    // With the default scale of 1 this is the content's size moved to the origin, because drawing
    // in the offscreen starts at 0,0 and not at the control's position.
    m_offscreenRect = OffscreenRectOf(m_contentRect, m_renderScale);
}

CAntialiasedControl::CAntialiasedControl(const CRect& rect, CBaseEditor* editor, CMyImageList* background,
                                         CParameter** parameters, int count, CComplexMidiSynthPreset* preset,
                                         CChunkInstance* node, const char* tooltipTitle, const char* tooltipText,
                                         const char* name, bool showsMidi, int inset, bool hiRes)
    : CBaseControl(rect, editor, background, parameters, count, preset, node, tooltipTitle, tooltipText, name,
                   showsMidi, inset),
      m_hiRes(hiRes)
{
    m_offscreenRect = OffscreenRectOf(m_contentRect, m_renderScale);
}

// The offscreen, its bitmap pointer and m_dirty are left out of the list, so they start as null
// and true and the copy's first draw renders afresh. The parameter pointers are shared with the
// source control.
CAntialiasedControl::CAntialiasedControl(const CAntialiasedControl& other)
    : CBaseControl(other),
      m_renderScale(other.m_renderScale),
      m_hiRes(other.m_hiRes),
      m_offscreenRect(other.m_offscreenRect),
      m_modulateable(other.m_modulateable),
      m_modulatedValues(other.m_modulatedValues),
      m_previousModulated(other.m_previousModulated),
      m_voiceFound(other.m_voiceFound)
{
}

CAntialiasedControl::~CAntialiasedControl()
{
    DropOffscreen();
}

bool CAntialiasedControl::isTypeOf(IdStringPtr className) const
{
    if (className && std::strcmp(className, "CAntialiasedControl") == 0)
        return true;
    return CBaseControl::isTypeOf(className);
}

void CAntialiasedControl::DropOffscreen()
{
    // The bitmap pointer is a plain one obtained from the offscreen context, so both must be
    // cleared together or draw would copy from a bitmap whose owner is gone.
    m_offscreen = nullptr;
    m_offscreenBitmap = nullptr;
}

float CAntialiasedControl::EntryValue(int index) const
{
    if (!m_arrayForm)
        return m_value;
    return index >= 0 && index < m_count ? m_entries[size_t(index)].value : 0.0f;
}

float CAntialiasedControl::GetModulatedValue(int index) const
{
    // The array stays empty before Init and for controls with fewer than two parameters; they get
    // their own value here.
    if (index >= 0 && index < int(m_modulatedValues.size()))
        return m_modulatedValues[size_t(index)];
    return EntryValue(index);
}

void CAntialiasedControl::draw(CDrawContext* context)
{
    ResumeIdleUpdates();
    CBaseControl::draw(context);
    if (m_dirty || !m_offscreen)
    {
        // If no offscreen can be created, m_dirty stays set and the next draw tries again.
        if (!m_offscreen)
        {
            const CCoord w = std::trunc(m_contentRect.getWidth()), h = std::trunc(m_contentRect.getHeight());
            // A control squeezed to nothing has nothing to render.
            if (w >= 1 && h >= 1)
            {
                m_offscreen = COffscreenContext::create(getFrame(), w, h, m_hiRes ? 2.0 : 1.0);
                if (m_offscreen)
                {
                    m_offscreen->setDrawMode(CDrawMode(kAntiAliasing | kNonIntegralMode));
                    m_offscreenBitmap = m_offscreen->getBitmap();
                }
            }
        }
        if (m_offscreen)
        {
            m_offscreen->beginDraw();
            DrawGraph(m_offscreen.get());
            m_offscreen->endDraw();
            m_dirty = false;
        }
    }
    if (m_offscreenBitmap)
    {
        // The target takes its size from the bitmap, so the copy is not stretched. Content 100.7
        // wide gets a bitmap 100 wide and is drawn 100 wide.
        const CRect dest(m_contentRect.left, m_contentRect.top, m_contentRect.left + m_offscreenBitmap->getWidth(),
                         m_contentRect.top + m_offscreenBitmap->getHeight());
        context->drawBitmap(m_offscreenBitmap, dest, CPoint(0, 0), 1.0f);
    }
    if (IsModulationShown())
        DrawOverlay(context);
    // This clears the view's own redraw flag, which is separate from m_dirty; SetDirty with a
    // capital S sets the latter.
    setDirty(false);
}

void CAntialiasedControl::DrawGraph(CDrawContext* context)
{
    // The clear runs aliased, then the mode chosen at creation is restored for whatever an
    // override draws after calling this.
    context->setDrawMode(CDrawMode(kAliasing));
    context->clearRect(m_offscreenRect);
    context->setDrawMode(CDrawMode(kAntiAliasing | kNonIntegralMode));
}

void CAntialiasedControl::OnContentRectChanged(const CRect&)
{
    const CRect previous = m_offscreenRect;
    m_offscreenRect = OffscreenRectOf(m_contentRect, m_renderScale);
    // Going from 100.2 to 100.9 wide keeps the bitmap, since both truncate to 100; going to 101.0
    // drops it, and the next draw creates a new one.
    if (std::trunc(m_offscreenRect.getWidth()) != std::trunc(previous.getWidth()) ||
        std::trunc(m_offscreenRect.getHeight()) != std::trunc(previous.getHeight()))
        DropOffscreen();
}

void CAntialiasedControl::setValue(float value)
{
    // The current index's own value is kept even when the control already shows the same value:
    // loading several parameters of one value must fill every entry.
    if (m_arrayForm && m_currentIndex >= 0 && m_currentIndex < m_count)
        m_entries[size_t(m_currentIndex)].value = value;
    if (value == m_value)
        return;
    m_value = value;
    m_dirty = true;
    // A detached control skips the repaint request, but m_dirty remains set, so its next draw
    // still renders the new value.
    if (isAttached())
        invalid();
}

void CAntialiasedControl::SetText(const char* text)
{
    StrCopy(m_text, text ? text : "", 63);
    if (m_arrayForm && m_currentIndex >= 0 && m_currentIndex < m_count)
        StrCopy(m_entries[size_t(m_currentIndex)].text.data(), m_text, 63);
    m_dirty = true;
    if (isAttached())
        invalid();
}

void CAntialiasedControl::onMessage(UTF8StringPtr message)
{
    CBaseControl::onMessage(message);
    if (message && std::strcmp(message, "preset loaded") == 0)
    {
        m_dirty = true;
        // The next selection of any index takes effect, even of the one that was current.
        m_currentIndex = -1;
        invalid();
    }
}

void CAntialiasedControl::CollectModulateable(std::vector<CModulateableParameter*>& out) const
{
    // Positions match the parameter indexes, with null as a placeholder, because ReadValues uses
    // the same index to fall back to the entry's value.
    out.assign(size_t(m_count), nullptr);
    for (int i = 0; i < m_count; ++i)
    {
        CParameter* p = m_entries[size_t(i)].parameter;
        if (p && p->IsModulateable())
            out[size_t(i)] = static_cast<CModulateableParameter*>(p);
    }
}

void CAntialiasedControl::Init()
{
    CBaseControl::Init();
    OnContentRectChanged(m_contentRect);
    // Leaving the arrays empty here is what keeps single-parameter controls out of idle polling.
    if (m_count < 2)
        return;
    CollectModulateable(m_modulateable);
    m_previousModulated.resize(size_t(m_count));
    m_modulatedValues.resize(size_t(m_count));
    // Both arrays start equal, so the first poll reports a change only if modulation really moved
    // a value.
    for (int i = 0; i < m_count; ++i)
        m_previousModulated[size_t(i)] = m_modulatedValues[size_t(i)] = EntryValue(i);
}

bool CAntialiasedControl::ReadValues(const std::vector<CModulateableParameter*>& parameters,
                                     std::vector<float>& out) const
{
    SourceValueTable table = FindLatestVoiceTable(m_preset, m_layerIndex);
    out.resize(parameters.size());
    for (size_t i = 0; i < parameters.size(); ++i)
        out[i] = table && parameters[i] ? parameters[i]->GetDisplayedModulatedValue(table) : EntryValue(int(i));
    return table != nullptr;
}

void CAntialiasedControl::ReadModulatedValues()
{
    if (m_count < 2)
        return;
    m_voiceFound = ReadValues(m_modulateable, m_modulatedValues);
}

bool CAntialiasedControl::UpdateOnIdle()
{
    if (m_count < 2 || m_modulatedValues.empty())
        return false;
    const int a = GetGlobalAnimationSetting();
    bool changed = false;
    if (a == 2)
    {
        ReadModulatedValues();
        // The loop runs to the end even after finding a difference, because every previous value
        // must be updated for the next poll.
        for (size_t i = 0; i < m_modulatedValues.size(); ++i)
        {
            if (m_modulatedValues[i] != m_previousModulated[i])
                changed = true;
            m_previousModulated[i] = m_modulatedValues[i];
        }
    }
    if (a != m_animationSetting)
    {
        m_animationSetting = a;
        changed = true;
    }
    // m_voiceFound keeps its last result while the setting is not 2, so the setting has to be
    // tested as well. When the voice ends, the lookup gives null and the overlay is hidden.
    const bool shown = a == 2 && m_voiceFound && FindLatestVoiceTable(m_preset, m_layerIndex) != nullptr;
    if (shown != IsModulationShown())
    {
        SetModulationShown(shown);
        invalid();
    }
    else if (changed)
    {
        invalid();
    }
    return true;
}
