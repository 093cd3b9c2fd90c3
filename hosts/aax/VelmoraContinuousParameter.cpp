/*
 * Turns the host's parameter calls into reads and queued writes of one slot of the instance. A
 * change made on the plug-in's side goes to the automation delegate as a request, and the value
 * itself arrives later through UpdateNormalizedValue, which posts it to the instance's queue.
 * Without a delegate, SetNormalizedValue takes that last step directly. Names and defaults are
 * looked up through the preset, while the current value comes from the instance.
 */
#include "hosts/aax/VelmoraContinuousParameter.h"

#include <algorithm>
#include <cmath>

#include "engine/HostParameterQueue.h"
#include "engine/MidiSynthPlugin.h"
#include "hosts/aax/AaxParameterIds.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/HostParameters.h"

VelmoraContinuousParameter::VelmoraContinuousParameter(CMidiSynthPlugin* synth, int slot)
    : m_synth(synth), m_slot(slot)
{
    // Built from the slot itself and not from its target, and never rebuilt, so the host keeps one
    // identifier while targets and names change.
    BuildAaxParameterId(Slot(), m_identifier);
    RefreshName();
}

VelmoraContinuousParameter::~VelmoraContinuousParameter()
{
    if (m_delegate)
        m_delegate->UnregisterParameter(m_identifier);
}

CHostParameter* VelmoraContinuousParameter::Slot() const
{
    CComplexMidiSynthPreset* preset = m_synth ? m_synth->GetPreset() : nullptr;
    return preset ? preset->GetHostParameter(m_slot) : nullptr;
}

void VelmoraContinuousParameter::RefreshName()
{
    char name[32] = {};
    if (CHostParameter* slot = Slot())
        slot->GetDisplayName(name, 32);
    m_name = name;
}

const std::string& VelmoraContinuousParameter::ShortenedName(int32_t length) const
{
    // The full name is used when it fits, when there are no short ones, or for a negative length.
    if (length < 0 || m_shortNames.empty() || size_t(length) >= m_name.size())
        return m_name;
    // The longest that fits, else the shortest there is.
    auto fit = m_shortNames.upper_bound(size_t(length));
    // With short names of 3 and 6 characters, a length of 5 finds the 6 and steps back to the 3; a
    // length of 2 finds the 3 itself, which is then returned although it is too long.
    if (fit == m_shortNames.begin())
        return fit->second;
    return std::prev(fit)->second;
}

void VelmoraContinuousParameter::SetAutomationDelegate(AAX_IAutomationDelegate* delegate)
{
    // The old delegate must forget the identifier before the pointer to it is replaced.
    if (m_delegate)
        m_delegate->UnregisterParameter(m_identifier);
    m_delegate = delegate;
    if (m_delegate)
        m_delegate->RegisterParameter(m_identifier);
}

void VelmoraContinuousParameter::Touch()
{
    if (m_delegate)
        m_delegate->PostTouchRequest(m_identifier);
}

void VelmoraContinuousParameter::Release()
{
    if (m_delegate)
        m_delegate->PostReleaseRequest(m_identifier);
}

void VelmoraContinuousParameter::SetNormalizedValue(double value)
{
    if (m_delegate)
    {
        // The request is wrapped in a touch and a release, so a lone change is a complete gesture
        // to the host.
        Touch();
        m_delegate->PostSetValueRequest(m_identifier, value);
        Release();
        return;
    }
    // Forces the update past the equal-value test in UpdateNormalizedValue.
    m_updatePending = true;
    UpdateNormalizedValue(value);
}

double VelmoraContinuousParameter::GetNormalizedValue() const
{
    // The value as last set or applied: the host reads it without waiting for the tree.
    return m_synth ? double(m_synth->GetHostParameterValue(m_slot)) : 0.0;
}

double VelmoraContinuousParameter::GetNormalizedDefaultValue() const
{
    CHostParameter* slot = Slot();
    CParameter* target = slot ? slot->GetTarget() : nullptr;
    if (!target)
        return 0.0;
    return std::clamp(double(target->ScaledToNormalized(target->GetDefaultScaledValue())), 0.0, 1.0);
}

uint32_t VelmoraContinuousParameter::GetStepValue() const
{
    if (m_steps < 2)
        return 0;
    // Rounds to the nearest step: with 128 steps, 0.5 gives 63.5 + 0.5 = 64, and 1.0 gives 127.5,
    // which the clamp brings down to 127.
    const double step = GetNormalizedValue() * double(m_steps - 1) + 0.5;
    return uint32_t(std::clamp(step, 0.0, double(m_steps - 1)));
}

void VelmoraContinuousParameter::SetStepValue(uint32_t step)
{
    if (m_steps < 2)
        return;
    // Step 64 of 128 becomes 64 / 127, about 0.504, which GetStepValue reads back as 64.
    SetNormalizedValue(std::clamp(double(step) / double(m_steps - 1), 0.0, 1.0));
}

bool VelmoraContinuousParameter::GetValueString(int32_t maxLength, std::string& out) const
{
    out.clear();
    CHostParameter* slot = Slot();
    CParameter* target = slot ? slot->GetTarget() : nullptr;
    // At most 255 characters, which leaves room for the terminator in the 256-character buffer.
    // Without a target or a positive length the text stays empty and the answer is still true.
    const int length = std::clamp(maxLength, 0, 255);
    if (target && length > 0)
    {
        char text[256] = {};
        const float scaled = target->NormalizedToScaled(float(GetNormalizedValue()));
        target->FormatValueText(target->ToInternal(scaled), text, length + 1, 0);
        text[length] = 0;
        out = text;
    }
    return true;
}

AAX_Result VelmoraContinuousParameter::UpdateNormalizedValue(double value)
{
    // A host value is checked where it arrives: NaN never reaches the tree.
    if (std::isnan(value))
        return AAX_ERROR_INVALID_ARGUMENT;
    value = std::clamp(value, 0.0, 1.0);
    const float x = float(value);
    // Compared as floats because the instance stores a float: a double 0.1 would never equal its
    // stored value. A pending update is posted even when the value is the same.
    if (!m_updatePending && x == float(GetNormalizedValue()))
        return AAX_SUCCESS;
    // Through the instance's queue: the next block applies it with smoothing and notification,
    // so this thread never waits for the render.
    const bool posted = m_synth && m_synth->PostHostParameterChange(
                                       m_slot, x, CHostParameterQueue::kSmoothed | CHostParameterQueue::kNotify);
    if (m_delegate)
        m_delegate->PostCurrentValue(m_identifier, value);
    m_updatePending = false;
    return posted ? AAX_SUCCESS : AAX_ERROR_PLUGIN_REFUSED;
}
