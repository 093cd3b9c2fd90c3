/*
 * Implements an on/off host parameter and the manager that owns parameters in a list. While an
 * automation delegate is attached, setting a value only posts a request to it; the stored value
 * changes when UpdateNormalizedValue is called, which also posts the new value back. Without a
 * delegate, a set goes straight to UpdateNormalizedValue. The manager attaches its delegate as it
 * adds each parameter, and its identifier map holds positions in the list, so the two are filled
 * and emptied together.
 */
#include "platform/aax/AaxParameter.h"

#include <algorithm>
#include <cmath>

AAX_CBooleanParameter::AAX_CBooleanParameter(const char* identifier, const char* name, bool defaultValue,
                                             const char* offText, const char* onText, bool automatable)
    : m_identifier(identifier ? identifier : ""), m_name(name ? name : ""), m_offText(offText ? offText : ""),
      m_onText(onText ? onText : ""), m_value(defaultValue), m_default(defaultValue), m_automatable(automatable)
{
}

AAX_CBooleanParameter::~AAX_CBooleanParameter()
{
    // The delegate is not owned and must outlive the parameter, or be replaced by null first.
    if (m_delegate)
        m_delegate->UnregisterParameter(Identifier());
}

void AAX_CBooleanParameter::SetAutomationDelegate(AAX_IAutomationDelegate* delegate)
{
    // Leave the old delegate before taking the new one; null just detaches.
    if (m_delegate)
        m_delegate->UnregisterParameter(Identifier());
    m_delegate = delegate;
    if (m_delegate)
        m_delegate->RegisterParameter(Identifier());
}

void AAX_CBooleanParameter::Touch()
{
    if (m_delegate)
        m_delegate->PostTouchRequest(Identifier());
}

void AAX_CBooleanParameter::Release()
{
    if (m_delegate)
        m_delegate->PostReleaseRequest(Identifier());
}

void AAX_CBooleanParameter::SetNormalizedValue(double value)
{
    if (std::isnan(value))
        return;
    if (m_delegate)
    {
        // m_value stays as it is here, so a read right after this call still gives the old state.
        Touch();
        m_delegate->PostSetValueRequest(Identifier(), value >= 0.5 ? 1.0 : 0.0);
        Release();
        return;
    }
    UpdateNormalizedValue(value);
}

AAX_Result AAX_CBooleanParameter::UpdateNormalizedValue(double value)
{
    if (std::isnan(value))
        return AAX_ERROR_INVALID_ARGUMENT;
    // The upper half is on: 0.5 gives true, 0.49 gives false.
    m_value = value >= 0.5;
    if (m_delegate)
        m_delegate->PostCurrentValue(Identifier(), GetNormalizedValue());
    return AAX_SUCCESS;
}

bool AAX_CBooleanParameter::GetValueString(int32_t maxLength, std::string& out) const
{
    GetStringFromNormalizedValue(GetNormalizedValue(), out);
    // Cuts to maxLength bytes: "Bypass" with 3 gives "Byp", and a negative length gives an empty
    // text.
    if (out.size() > size_t(std::max(maxLength, 0)))
        out.resize(size_t(std::max(maxLength, 0)));
    return true;
}

bool AAX_CBooleanParameter::GetNormalizedValueFromBool(bool value, double* out) const
{
    if (!out)
        return false;
    *out = value ? 1.0 : 0.0;
    return true;
}

bool AAX_CBooleanParameter::GetNormalizedValueFromString(const std::string& text, double* out) const
{
    if (!out)
        return false;
    // Exact, case-sensitive match; if both texts are equal, on wins. Any other text leaves out
    // untouched.
    if (text == m_onText)
        *out = 1.0;
    else if (text == m_offText)
        *out = 0.0;
    else
        return false;
    return true;
}

bool AAX_CBooleanParameter::GetBoolFromNormalizedValue(double value, bool* out) const
{
    if (!out || std::isnan(value))
        return false;
    *out = value >= 0.5;
    return true;
}

bool AAX_CBooleanParameter::GetStringFromNormalizedValue(double value, std::string& out) const
{
    out = value >= 0.5 ? m_onText : m_offText;
    return true;
}

bool AAX_CBooleanParameter::SetValueWithBool(bool value)
{
    SetNormalizedValue(value ? 1.0 : 0.0);
    return true;
}

// ---- Manager ----

AAX_CParameterManager::~AAX_CParameterManager()
{
    RemoveAllParameters();
}

bool AAX_CParameterManager::AddParameter(AAX_IParameter* parameter)
{
    // Owned from the first line, so each early return frees the parameter.
    std::unique_ptr<AAX_IParameter> owned(parameter);
    if (!parameter || !parameter->Identifier() || m_map.count(parameter->Identifier()))
        return false;
    parameter->SetAutomationDelegate(m_delegate);
    // The index is the list size before the push: the third parameter gets 2.
    m_map.emplace(parameter->Identifier(), int32_t(m_list.size()));
    m_list.push_back(std::move(owned));
    return true;
}

void AAX_CParameterManager::RemoveAllParameters()
{
    // The map goes first, so no identifier leads to a parameter already destroyed.
    m_map.clear();
    // Last registered first, as the host saw them arrive.
    while (!m_list.empty())
        m_list.pop_back();
}

AAX_IParameter* AAX_CParameterManager::GetParameter(int32_t index) const
{
    return index >= 0 && index < NumParameters() ? m_list[size_t(index)].get() : nullptr;
}

AAX_IParameter* AAX_CParameterManager::GetParameterByID(AAX_CParamID id) const
{
    return GetParameter(GetParameterIndex(id));
}

int32_t AAX_CParameterManager::GetParameterIndex(AAX_CParamID id) const
{
    if (!id)
        return -1;
    const auto found = m_map.find(std::string_view(id));
    return found == m_map.end() ? -1 : found->second;
}
