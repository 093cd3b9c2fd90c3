// The plug-in side of AAX parameters: the parameter interface the effect-parameters object
// keeps, the boolean parameter of the master bypass, and the manager that holds the list and
// the identifier map and hands each parameter the host's automation delegate.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/aax/AaxInterfaces.h"

// Fixed to int32_t because SetType and GetType pass the type as a plain int32_t.
enum AAX_EParameterType : int32_t
{
    AAX_eParameterType_Discrete = 0,
    AAX_eParameterType_Continuous = 1,
};
enum AAX_EParameterOrientation : int32_t
{
    AAX_eParameterOrientation_Default = 0,
};

// Opaque: the parameters of ours convert and format values themselves.
class AAX_ITaperDelegateBase
{
public:
    // Virtual, so that an object deleted through this base runs its own destructor.
    virtual ~AAX_ITaperDelegateBase() = default;
};
class AAX_IDisplayDelegateBase
{
public:
    virtual ~AAX_IDisplayDelegateBase() = default;
};

// One host parameter. The order of the operations is the interface's slot order.
class AAX_IParameter
{
public:
    // The manager deletes parameters through this interface, so the destructor has to be virtual.
    virtual ~AAX_IParameter() = default;                                               // 0
    // The manager uses this text as its map key, so it must be unique within a manager and must
    // not change once the parameter is added.
    virtual AAX_CParamID Identifier() const = 0;                                       // 1
    virtual void SetName(const std::string& name) = 0;                                 // 2
    virtual const std::string& Name() const = 0;                                       // 3
    virtual void AddShortenedName(const std::string& name) = 0;                        // 4
    virtual const std::string& ShortenedName(int32_t length) const = 0;                // 5
    virtual void ClearShortenedNames() = 0;                                            // 6
    virtual bool Automatable() const = 0;                                              // 7
    // The manager calls this from AddParameter, before the parameter enters the list; null means
    // no delegate.
    virtual void SetAutomationDelegate(AAX_IAutomationDelegate* delegate) = 0;         // 8
    virtual void Touch() = 0;                                                          // 9
    virtual void Release() = 0;                                                        // 10
    // A request to change the value. In the boolean parameter it may only reach the delegate, so
    // callers should not count on reading the new value back at once.
    virtual void SetNormalizedValue(double value) = 0;                                 // 11
    virtual double GetNormalizedValue() const = 0;                                     // 12
    virtual void SetNormalizedDefaultValue(double value) = 0;                          // 13
    virtual double GetNormalizedDefaultValue() const = 0;                              // 14
    virtual void SetToDefaultValue() = 0;                                              // 15
    virtual void SetNumberOfSteps(uint32_t steps) = 0;                                 // 16
    virtual uint32_t GetNumberOfSteps() const = 0;                                     // 17
    virtual uint32_t GetStepValue() const = 0;                                         // 18
    virtual void SetStepValue(uint32_t step) = 0;                                      // 19
    virtual bool GetValueString(int32_t maxLength, std::string& out) const = 0;        // 20
    virtual bool GetValueString(std::string& out) const = 0;                           // 21
    virtual bool GetNormalizedValueFromBool(bool value, double* out) const = 0;        // 22
    virtual bool GetNormalizedValueFromInt32(int32_t value, double* out) const = 0;    // 23
    virtual bool GetNormalizedValueFromFloat(float value, double* out) const = 0;      // 24
    virtual bool GetNormalizedValueFromDouble(double value, double* out) const = 0;    // 25
    virtual bool GetNormalizedValueFromString(const std::string& text, double* out) const = 0;  // 26
    virtual bool GetBoolFromNormalizedValue(double value, bool* out) const = 0;        // 27
    virtual bool GetInt32FromNormalizedValue(double value, int32_t* out) const = 0;    // 28
    virtual bool GetFloatFromNormalizedValue(double value, float* out) const = 0;      // 29
    virtual bool GetDoubleFromNormalizedValue(double value, double* out) const = 0;    // 30
    virtual bool GetStringFromNormalizedValue(double value, std::string& out) const = 0;  // 31
    virtual bool SetValueWithBool(bool value) = 0;                                     // 32
    virtual bool SetValueWithInt32(int32_t value) = 0;                                 // 33
    virtual bool SetValueWithFloat(float value) = 0;                                   // 34
    virtual bool SetValueWithDouble(double value) = 0;                                 // 35
    virtual void SetType(int32_t type) = 0;                                            // 36
    virtual int32_t GetType() const = 0;                                               // 37
    virtual void SetOrientation(int32_t orientation) = 0;                              // 38
    virtual int32_t GetOrientation() const = 0;                                        // 39
    virtual void SetTaperDelegate(AAX_ITaperDelegateBase& delegate, bool preserveValue) = 0;    // 40
    virtual void SetDisplayDelegate(AAX_IDisplayDelegateBase& delegate) = 0;           // 41
    // Applies a value to the parameter itself, where SetNormalizedValue may only ask for it. An
    // implementation must not post a new set request from here, or the two would feed each other.
    virtual AAX_Result UpdateNormalizedValue(double value) = 0;                        // 42
};

// An on/off parameter with a text for each state (the master bypass).
class AAX_CBooleanParameter : public AAX_IParameter
{
public:
    // Null texts are taken as empty ones. The constructor contacts no delegate; registration waits
    // for SetAutomationDelegate.
    AAX_CBooleanParameter(const char* identifier, const char* name, bool defaultValue, const char* offText,
                          const char* onText, bool automatable);
    // Unregisters from the delegate still attached, so that it keeps no identifier of a parameter
    // that is gone.
    ~AAX_CBooleanParameter() override;

    // The pointer refers to m_identifier's own buffer: it is valid as long as the parameter lives,
    // and nothing here changes that string after construction.
    AAX_CParamID Identifier() const override { return m_identifier.c_str(); }
    void SetName(const std::string& name) override { m_name = name; }
    const std::string& Name() const override { return m_name; }
    void AddShortenedName(const std::string&) override {}
    // No short names are stored, so the full name comes back whatever length is asked for, even
    // when it is longer.
    const std::string& ShortenedName(int32_t) const override { return m_name; }
    void ClearShortenedNames() override {}
    bool Automatable() const override { return m_automatable; }
    void SetAutomationDelegate(AAX_IAutomationDelegate* delegate) override;
    void Touch() override;
    void Release() override;
    void SetNormalizedValue(double value) override;
    // Reads back exactly 0.0 or 1.0, never the number that was set: after an update with 0.7 this
    // gives 1.0.
    double GetNormalizedValue() const override { return m_value ? 1.0 : 0.0; }
    // Changes only the default; the current value stays until SetToDefaultValue is called. NaN
    // compares false and so makes the default off.
    void SetNormalizedDefaultValue(double value) override { m_default = value >= 0.5; }
    double GetNormalizedDefaultValue() const override { return m_default ? 1.0 : 0.0; }
    // Takes the same way as any other set, so with a delegate attached the reset is a request too
    // and shows only after the update.
    void SetToDefaultValue() override { SetNormalizedValue(GetNormalizedDefaultValue()); }
    // Stored for GetNumberOfSteps alone; the step value below stays 0 or 1 whatever count is set
    // here.
    void SetNumberOfSteps(uint32_t steps) override { m_steps = steps; }
    uint32_t GetNumberOfSteps() const override { return m_steps; }
    uint32_t GetStepValue() const override { return m_value ? 1u : 0u; }
    // Every step other than 0 means on: step 5 requests 1.0, just as step 1 does.
    void SetStepValue(uint32_t step) override { SetNormalizedValue(step ? 1.0 : 0.0); }
    bool GetValueString(int32_t maxLength, std::string& out) const override;
    // Both overloads are overridden here, since overriding one alone would hide the other from
    // callers that hold this class. This one caps the text at 31 bytes.
    bool GetValueString(std::string& out) const override { return GetValueString(31, out); }
    bool GetNormalizedValueFromBool(bool value, double* out) const override;
    // Only bool and text convert to a normalized value. The numeric forms return false and leave
    // the output unwritten, so callers must check the result before using it.
    bool GetNormalizedValueFromInt32(int32_t, double*) const override { return false; }
    bool GetNormalizedValueFromFloat(float, double*) const override { return false; }
    bool GetNormalizedValueFromDouble(double, double*) const override { return false; }
    bool GetNormalizedValueFromString(const std::string& text, double* out) const override;
    bool GetBoolFromNormalizedValue(double value, bool* out) const override;
    // Likewise in the other direction: the output is not touched, and false is the only sign of
    // it.
    bool GetInt32FromNormalizedValue(double, int32_t*) const override { return false; }
    bool GetFloatFromNormalizedValue(double, float*) const override { return false; }
    bool GetDoubleFromNormalizedValue(double, double*) const override { return false; }
    bool GetStringFromNormalizedValue(double value, std::string& out) const override;
    // Returns true even when the value was only posted to the delegate; true does not mean that
    // the value has changed yet.
    bool SetValueWithBool(bool value) override;
    // Numeric sets are refused without touching the value or the delegate; use SetValueWithBool or
    // SetNormalizedValue.
    bool SetValueWithInt32(int32_t) override { return false; }
    bool SetValueWithFloat(float) override { return false; }
    bool SetValueWithDouble(double) override { return false; }
    void SetType(int32_t type) override { m_type = type; }
    int32_t GetType() const override { return m_type; }
    void SetOrientation(int32_t orientation) override { m_orientation = orientation; }
    int32_t GetOrientation() const override { return m_orientation; }
    // The delegate is neither kept nor deleted, so ownership stays with the caller, and
    // preserveValue has no effect.
    void SetTaperDelegate(AAX_ITaperDelegateBase&, bool) override {}
    void SetDisplayDelegate(AAX_IDisplayDelegateBase&) override {}
    AAX_Result UpdateNormalizedValue(double value) override;

private:
    std::string m_identifier, m_name, m_offText, m_onText;
    bool m_value = false, m_default = false, m_automatable = true;
    // Two steps, off and on, matching the 0 and 1 that GetStepValue returns.
    uint32_t m_steps = 2;
    int32_t m_type = AAX_eParameterType_Discrete;
    int32_t m_orientation = AAX_eParameterOrientation_Default;
    // Not owned. Null means that sets apply directly and that nothing is posted.
    AAX_IAutomationDelegate* m_delegate = nullptr;
};

// The parameters of one effect-parameters object, in registration order and by identifier.
class AAX_CParameterManager
{
public:
    AAX_CParameterManager() = default;
    ~AAX_CParameterManager();
    // Not copyable: the list owns its parameters, and each is registered with the delegate under
    // its identifier.
    AAX_CParameterManager(const AAX_CParameterManager&) = delete;
    AAX_CParameterManager& operator=(const AAX_CParameterManager&) = delete;

    // Call this before adding parameters. It only stores the pointer, and AddParameter hands it
    // on, so parameters already in the list keep the delegate they were given.
    void Initialize(AAX_IAutomationDelegate* delegate) { m_delegate = delegate; }
    AAX_IAutomationDelegate* GetAutomationDelegate() const { return m_delegate; }
    // Takes the parameter; false (and the parameter freed) when its identifier is already held.
    bool AddParameter(AAX_IParameter* parameter);
    // Destroys the parameters, which makes every pointer got from GetParameter or GetParameterByID
    // invalid. The manager can be filled again afterwards, with indices starting at 0.
    void RemoveAllParameters();
    int32_t NumParameters() const { return int32_t(m_list.size()); }
    // The manager keeps ownership of what it returns; an index below 0 or past the end gives null.
    AAX_IParameter* GetParameter(int32_t index) const;
    // An unknown or null identifier becomes index -1, which GetParameter turns into null.
    AAX_IParameter* GetParameterByID(AAX_CParamID id) const;
    int32_t GetParameterIndex(AAX_CParamID id) const;

private:
    AAX_IAutomationDelegate* m_delegate = nullptr;
    // Holds the parameters in registration order. Parameters are never removed singly, so an index
    // stays right until the whole list is emptied.
    std::vector<std::unique_ptr<AAX_IParameter>> m_list;
    // Identifier to position in m_list. The transparent std::less<> lets a lookup compare a
    // string_view directly, without building a std::string for each call.
    std::map<std::string, int32_t, std::less<>> m_map;
};
