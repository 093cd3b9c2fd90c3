/*
 * Corrects parameter values of three kinds of node while they are edited. Two editors do it in
 * ValidateValue, which changes the value in place and returns true only if it changed it; the step
 * LFO editor instead writes to sibling parameters after a control has changed.
 * RegisterModViewEditors hands the factory one creating function for each chunk type.
 */
#include "gui/modviews/ModulatorEditors.h"

#include <cmath>
#include <mutex>

#include "gui/framework/BaseControl.h"
#include "gui/modviews/ModMatrixView.h"
#include "gui/modviews/MasterSequencer.h"
#include "presettree/ChunkTypes.h"
#include "presettree/Parameter.h"

namespace
{
constexpr int kModulatorFs = 21;
constexpr int kMsegLoopStart = 13, kMsegLoopEnd = 14, kMsegStages = 19;
constexpr int kStepLfoRate = 2, kStepLfoSync = 7, kStepLfoLoopStart = 25, kStepLfoSteps = 26;

float ScaledAt(CChunkInstance* node, int index)
{
    CParameter* p = node ? node->GetParameter(index) : nullptr;
    return p ? p->GetScaledValue() : 0.0f;
}

template <class T>
CBaseEditor* Make(CBaseEditor* parent, CChunkInstance* node)
{
    return new T(parent, node);
}
}  // namespace

bool CModulatorEditor::ValidateValue(int index, float& value)
{
    if (index != kModulatorFs || !m_node)
        return false;
    // The second character of the key picks the bound, so a key of one character reaches its
    // terminator and the default case. With key "m3", 6.5 becomes 6 and returns true, while 6
    // itself passes untouched.
    const char* key = m_node->GetKey();
    if (!key || !key[0])
        return false;
    float bound;
    switch (key[1])
    {
    case '1': bound = 2.0f; break;
    case '2': bound = 3.0f; break;
    case '3': bound = 6.0f; break;
    case '4': bound = 7.0f; break;
    default: return false;
    }
    if (!(value > bound))
        return false;
    value = bound;
    return true;
}

bool CMSEGEnvelopeEditor::ValidateValue(int index, float& value)
{
    if (!m_node)
        return false;
    if (index == kMsegLoopStart)
    {
        const float end = ScaledAt(m_node, kMsegLoopEnd);
        if (value > end)
        {
            value = end;
            return true;
        }
        return false;
    }
    if (index == kMsegLoopEnd)
    {
        // With 6 stages and a loop start of 3, a value of 9 becomes 6 and a value of 1 becomes 3.
        const float stages = ScaledAt(m_node, kMsegStages);
        const float start = ScaledAt(m_node, kMsegLoopStart);
        if (value > stages)
            value = stages;
        else if (value < start)
            value = start;
        else
            return false;
        return true;
    }
    return false;
}

void CSequencerLFOEditor::valueChanged(VSTGUI::CControl* toolkitControl)
{
    CBaseEditor::valueChanged(toolkitControl);
    auto* control = dynamic_cast<CBaseControl*>(toolkitControl);
    CParameter* parameter = control ? control->GetParameter() : nullptr;
    if (!m_node || !parameter || parameter->GetOwner() != m_node)
        return;
    if (parameter->GetIndex() == kStepLfoSync && control->getValue() == 1.0f)
        if (CParameter* rate = m_node->GetParameter(kStepLfoRate))
            rate->SetValue(1.0f, true, false);
    CParameter* loopStart = m_node->GetParameter(kStepLfoLoopStart);
    CParameter* steps = m_node->GetParameter(kStepLfoSteps);
    if (loopStart && steps)
    {
        // This runs for a change to any parameter of the node, so lowering the steps pulls the
        // loop start down too. Both sides are cut to whole steps: 8.6 against 8 counts as reached.
        const float last = std::trunc(steps->GetScaledValue());
        if (std::trunc(loopStart->GetScaledValue()) >= last)
            loopStart->SetValue(last, true, false);
    }
}

void RegisterModViewEditors()
{
    static std::once_flag once;
    // Repeated or simultaneous calls register just once.
    std::call_once(once, [] {
        SetEditorCreator(CT_MODULATOR, Make<CModulatorEditor>);
        SetEditorCreator(CT_MULTISTAGE_ENVELOPE, Make<CMSEGEnvelopeEditor>);
        SetEditorCreator(CT_SEQUENCER_LFO, Make<CSequencerLFOEditor>);
        SetEditorCreator(CT_MOD_MATRIX_ENTRY, Make<CModMatrixEditor>);
        RegisterMasterSequencerEditor();
    });
}
