// One of the 64 host automation slots as an AAX parameter. It keeps no value of its own: reads
// come from the instance's published slot values, writes go through the instance's host
// parameter queue into the slot's target, and gestures go to the host's automation delegate.
#pragma once
#include <map>
#include <string>

#include "platform/aax/AaxParameter.h"

class CHostParameter;
class CMidiSynthPlugin;

// Holds a slot index and looks the slot up through the instance's preset when needed, so it
// follows the preset's present target. The instance is not owned and must outlive this object,
// which is why Velmora_Parameters removes its parameters before it gives up the instance.
class VelmoraContinuousParameter : public AAX_IParameter
{
public:
    VelmoraContinuousParameter(CMidiSynthPlugin* synth, int slot);
    ~VelmoraContinuousParameter() override;

    AAX_CParamID Identifier() const override { return m_identifier; }
    void SetName(const std::string& name) override { m_name = name; }
    const std::string& Name() const override { return m_name; }
    // Keyed by length, so a second name of the same length replaces the first, and ShortenedName
    // can search by the space available.
    void AddShortenedName(const std::string& name) override { m_shortNames[name.size()] = name; }
    const std::string& ShortenedName(int32_t length) const override;
    void ClearShortenedNames() override { m_shortNames.clear(); }
    bool Automatable() const override { return m_automatable; }
    void SetAutomationDelegate(AAX_IAutomationDelegate* delegate) override;
    void Touch() override;
    void Release() override;
    void SetNormalizedValue(double value) override;
    double GetNormalizedValue() const override;
    // Ignored: the default is that of the slot's target, read on request by
    // GetNormalizedDefaultValue.
    void SetNormalizedDefaultValue(double) override {}
    double GetNormalizedDefaultValue() const override;
    // Takes the same path as a user change, so with a delegate the host is asked first.
    void SetToDefaultValue() override { SetNormalizedValue(GetNormalizedDefaultValue()); }
    void SetNumberOfSteps(uint32_t steps) override { m_steps = steps; }
    uint32_t GetNumberOfSteps() const override { return m_steps; }
    uint32_t GetStepValue() const override;
    void SetStepValue(uint32_t step) override;
    bool GetValueString(int32_t maxLength, std::string& out) const override;
    bool GetValueString(std::string& out) const override { return GetValueString(31, out); }
    // The typed conversions from here on are not offered: they return false and leave their
    // outputs untouched. Values pass as normalized numbers, and as text through GetValueString.
    bool GetNormalizedValueFromBool(bool, double*) const override { return false; }
    bool GetNormalizedValueFromInt32(int32_t, double*) const override { return false; }
    bool GetNormalizedValueFromFloat(float, double*) const override { return false; }
    bool GetNormalizedValueFromDouble(double, double*) const override { return false; }
    bool GetNormalizedValueFromString(const std::string&, double*) const override { return false; }
    bool GetBoolFromNormalizedValue(double, bool*) const override { return false; }
    bool GetInt32FromNormalizedValue(double, int32_t*) const override { return false; }
    bool GetFloatFromNormalizedValue(double, float*) const override { return false; }
    bool GetDoubleFromNormalizedValue(double, double*) const override { return false; }
    bool GetStringFromNormalizedValue(double, std::string&) const override { return false; }
    // Refused as well, with no change to the slot; SetNormalizedValue and SetStepValue are the
    // ways to write.
    bool SetValueWithBool(bool) override { return false; }
    bool SetValueWithInt32(int32_t) override { return false; }
    bool SetValueWithFloat(float) override { return false; }
    bool SetValueWithDouble(double) override { return false; }
    void SetType(int32_t type) override { m_type = type; }
    int32_t GetType() const override { return m_type; }
    void SetOrientation(int32_t orientation) override { m_orientation = orientation; }
    int32_t GetOrientation() const override { return m_orientation; }
    // No taper or display delegate is kept, since the slot's target does the scaling and the
    // formatting of text.
    void SetTaperDelegate(AAX_ITaperDelegateBase&, bool) override {}
    void SetDisplayDelegate(AAX_IDisplayDelegateBase&) override {}
    AAX_Result UpdateNormalizedValue(double value) override;

    int GetSlot() const { return m_slot; }
    bool IsUpdatePending() const { return m_updatePending; }
    // The slot's display name again (after a preset load renamed it).
    void RefreshName();

private:
    CHostParameter* Slot() const;

    CMidiSynthPlugin* m_synth;
    int m_slot;
    // One character more than the longest identifier, for the terminator. The automation delegate
    // is registered under this text, so it must not change afterwards.
    char m_identifier[kAAX_ParameterIdentifierMaxSize + 1] = {};
    std::string m_name;
    std::map<size_t, std::string> m_shortNames;
    bool m_automatable = true;
    // Fewer than 2 steps turns off the step calls: reads give 0 and writes do nothing, which also
    // avoids a division by zero.
    uint32_t m_steps = 128;
    int32_t m_type = AAX_eParameterType_Continuous;
    int32_t m_orientation = AAX_eParameterOrientation_Default;
    // Borrowed from the host: it is registered with and unregistered from, never deleted here.
    AAX_IAutomationDelegate* m_delegate = nullptr;
    // Starts true so that the first host value is posted even if it equals the one already
    // published. UpdateNormalizedValue clears it.
    bool m_updatePending = true;
};
