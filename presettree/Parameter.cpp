/*
 * Keeps one preset parameter as a fixed-point integer and converts it to and from scaled,
 * normalized, text, stream and parser forms. Two slots are shared throughout: the current value,
 * which display and writing use, and the pending value, which loading and Reset fill and
 * ApplyPendingValue makes current. SetValue and SetNormalizedValue write both and tell the owning
 * chunk. Bind attaches the owner and the definition, whose type sets the storage form and whose
 * display type picks the curve, so it precedes any use that needs them. Formatting, edit range and
 * parsing each switch on the display type and have to agree with one another.
 */
#include "presettree/Parameter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "dsp/Converters.h"
#include "dsp/DisplayCurves.h"
#include "dsp/DspTables.h"
#include "dsp/ParameterScale.h"
#include "dsp/SampleRateTables.h"
#include "foundation/Hash.h"
#include "foundation/Numeric.h"
#include "foundation/Stream.h"
#include "foundation/Text.h"
#include "presettree/ChunkInstance.h"
#include "presettree/ChunkTypes.h"
#include "presettree/QVChunkDataParser.h"
#include "presettree/SynthServices.h"

namespace
{
// Falls back to 44100 when there are no services or the reported rate is not positive, so callers
// can divide by the result without testing for zero.
double EngineSampleRate()
{
    const ISynthServices* services = GetSynthServices();
    const double rate = services ? services->GetSampleRate() : 44100.0;
    return rate > 0.0 ? rate : 44100.0;
}

// Level fields show decibels of a gain curve; their edit fields work in the same decibels.
// Display type 36 shows the squared gain.
float LevelDecibelFactor(int dt) { return dt == 36 ? 40.0f : 20.0f; }

// Gains at or below 1e-10 are raised to that floor before the logarithm, so silence reads as a
// finite -200 dB with factor 20 and -400 dB with factor 40. Factor 40 equals squaring the gain
// first: 0.5 gives about -12 dB instead of -6 dB.
float GainToDecibels(float gain, float factor)
{
    return factor * std::log10(gain > 1e-10f ? gain : 1e-10f);
}

// The curve a display type reads; every unlisted type uses the default curve.
const float* CurveFor(int dt)
{
    return GetDisplayCurveTable(dt);
}

const float* DefaultCurve() { return GetDisplayCurveTable(0); }

// The highest frequency a cutoff's filter reaches. The state-variable, ladder and bite filters
// read zero-delay tables that stop at their top; an oversampled instance reads them a number of
// semitones lower, which lifts the top by about its factor. The others reach the grid's top.
float CutoffCeilingHz(CChunkInstance* owner)
{
    const int type = owner ? owner->GetChunkType() : 0;
    // HUGE_VALF stands for no ceiling: the minimum taken in CutoffHz then leaves the frequency as
    // the tables give it.
    const CSampleRateTables* tables = GetSampleRateTables();
    if (!tables || (type != CT_STATE_VARIABLE_FILTER && type != CT_LADDER_FILTER && type != CT_BITE_FILTER))
        return HUGE_VALF;
    // The instance's factor: the engine's quality setting when set, else the preset's.
    const ISynthServices* services = GetSynthServices();
    int factor = services ? services->GetGlobalSetting(kSettingEngineQuality) : 0;
    if (factor <= 0)
    {
        CChunkInstance* top = owner->GetTopmost();
        CParameter* oversampling = top ? top->FindParameter("ovrs") : nullptr;
        // The stored choice counts from 0, so 0 to 3 become factors 1 to 4. A missing parameter
        // gives factor 1.
        factor = (oversampling ? std::clamp(oversampling->GetIntValue(), 0, 3) : 0) + 1;
    }
    // Whole semitones nearest to each factor, indexed by the factor minus one. Factor 3 takes 19
    // semitones, and 2^(19/12) is about 2.997, so the ceiling rises almost threefold. The clamp
    // below keeps a larger global setting inside the table.
    static const int kSemitones[4] = {0, 12, 19, 24};
    return float(ZdfTableTopHz(tables->settings.sampleRate) *
                 std::exp2(kSemitones[std::clamp(factor, 1, 4) - 1] / 12.0));
}

// A filter cutoff's frequency: the one the filters run at, read off the published rate tables
// (the display curve only before any exist), no higher than the filter's ceiling.
float CutoffHz(int32_t v, float ceiling)
{
    if (const CSampleRateTables* tables = GetSampleRateTables(); tables && tables->baseFrequency > 0.0)
        return std::min(float(CutoffValueHz(*tables, v)), ceiling);
    return LookupDisplayCurve(CurveFor(5), v);
}

// The stored value whose shown number is nearest to the typed one: the steps rise, so the search
// halves.
template <typename Shown> int32_t ValueNearest(float typed, Shown&& shown)
{
    // Needs a shown function that never falls. The loop narrows to two neighbouring values around
    // the typed number, and the last line takes the nearer one, the lower on a tie. Where the
    // shown number is flat at the top, as a cutoff is at its ceiling, typing that top lands on the
    // lowest value that reaches it.
    int32_t lo = 0, hi = kParameterFullScale;
    while (hi - lo > 1)
    {
        const int32_t mid = (lo + hi) / 2;
        (shown(mid) < typed ? lo : hi) = mid;
    }
    return std::fabs(shown(lo) - typed) <= std::fabs(shown(hi) - typed) ? lo : hi;
}

// The ceiling must be the one used for display, otherwise a frequency read off the edit box would
// not lead back to its own value.
int32_t CutoffValueNearest(float hz, float ceiling)
{
    return ValueNearest(hz, [ceiling](int32_t v) { return CutoffHz(v, ceiling); });
}

// The LFO's rate rises in steps of half a slope.
int32_t LfoRateValueNearest(float hz)
{
    return ValueNearest(hz, [](int32_t v) { return WideRateLfoHz(v); });
}

// Fine tuning of display type 1: a ratio per step, -64 cents at step 0.
float FineTuneRatio(int32_t step)
{
    // The step must lie in 0 to 127. Step 64 is zero cents, so callers multiplying by 440 show 440
    // Hz there.
    const float* ratios = GetDisplayCurveTable(1);
    return ratios ? ratios[step] : CentRatioTable[64 + step];
}

// A missing curve gives 0 here and 1 in CurveLast, so an edit range built from the two still spans
// 0 to 1.
float CurveFirst(const float* c) { return c ? c[0] : 0.0f; }
// Curve 37 is spaced in half steps and has its last point at 254; the other curves end at 127.
float CurveLast(const float* c, int dt) { return c ? c[dt == 37 ? 254 : 127] : 1.0f; }

void Bounded(char* out, int maxLength, const char* text)
{
    if (out && maxLength >= 0)
        StrCopy(out, text, maxLength);
}

int32_t ClampFull(int32_t v) { return v < 0 ? 0 : (v > kParameterFullScale ? kParameterFullScale : v); }
}  // namespace

// A curve holds 128 points followed by 128 slopes, each slope being the rise per single unit of
// value. Value 8200 is step 64 with 8 units left over, so the result is curve[64] + 8 *
// curve[192]. A null curve reads as 0.
float LookupDisplayCurve(const float* curve, int32_t value)
{
    if (!curve)
        return 0.0f;
    const int32_t c = ClampFull(value);
    const int32_t step = c >> kParameterStepShift;
    // Outside the scale the fraction is dropped, so the result stays on the first or last point.
    // Without the test, -1 would count as 127 units, because its low seven bits are all set, and
    // move the result off the first point.
    const int32_t fraction = (value >= 0 && value < kParameterFullScale) ? (value & 127) : 0;
    return curve[step] + float(fraction) * curve[128 + step];
}

// ---- Identity -----------------------------------------------------------------------------

int CParameter::GetLayerIndex() const { return m_owner ? m_owner->GetLayerIndex() : 0; }

// Position 0 means no relation, just like a negative position or one past the owner's parameter
// count. The result can therefore be null.
CParameter* CParameter::GetRelatedParameter() const
{
    if (!m_owner || !m_definition || m_definition->relatedPosition <= 0)
        return nullptr;
    if (m_definition->relatedPosition >= m_owner->GetParameterCount())
        return nullptr;
    return m_owner->GetParameter(m_definition->relatedPosition);
}

bool CParameter::IsEnableParameter() const
{
    return m_owner && m_owner->GetEnableParameter() == this;
}

// The answer also decides rounding: ToInternal, NormalizedToScaled and SetNormalizedValue truncate
// for these types and round for the others, so a list position moves on only when it is fully
// reached.
bool CParameter::IsListType() const
{
    const int t = GetType();
    return t == PT_DISCRETE || t == PT_MODULATION_SOURCE || t == PT_DYNAMIC_LIST || t == PT_FX_INSERT;
}

bool CParameter::IsContinuousType() const
{
    const int t = GetType();
    return t == PT_CONTINUOUS || t == PT_MODULATEABLE || t == PT_EASY || t == PT_HOST;
}

// Array elements, global parameters and parameters without a definition are refused whatever their
// type. An arrayIndex below 0 marks a parameter that is not in an array.
bool CParameter::IsAutomatable() const
{
    const int t = GetType();
    return (t == PT_CONTINUOUS || t == PT_MODULATEABLE || t == PT_DISCRETE || t == PT_EASY) && m_definition &&
           m_definition->arrayIndex < 0 && !m_definition->global;
}

// Being a list type is not enough; the attached list must report itself dynamic. The parser
// methods then store an item's name instead of its number, so a stored choice still finds its item
// when the list's order has changed.
bool CParameter::HasDynamicList() const
{
    return IsListType() && m_definition && m_definition->valueList && m_definition->valueList->IsDynamic();
}

// PT_DYNAMIC_LIST stores the position itself, while the other types space positions 128 units
// apart: position 3 is stored as 3 in the first case and as 384 in the second. ValueOfListIndex is
// the inverse and has to keep the same split.
int32_t CParameter::ListIndexOf(int32_t value) const
{
    return GetType() == PT_DYNAMIC_LIST ? value : (value >> kParameterStepShift);
}

int32_t CParameter::ValueOfListIndex(int32_t index) const
{
    return GetType() == PT_DYNAMIC_LIST ? index : index * 128;
}

// Reads a caller's table at the current value, with the same layout of 128 points and 128 slopes
// that LookupDisplayCurve expects.
float CParameter::GetCurveValue(const float* table) const
{
    if (!table)
        return 0.0f;
    const int32_t step = ClampFull(m_value) >> kParameterStepShift;
    return table[step] + float(m_value & 127) * table[128 + step];
}

// Writes the low 16 bits, lowest first, one per byte, so out must have room for 16 bytes. A value
// of 5 gives 1, 0, 1 and then zeros.
void CParameter::GetBits(uint8_t* out) const
{
    for (int i = 0; i < 16; ++i)
        out[i] = uint8_t((m_value >> i) & 1);
}

int32_t CParameter::GetDefaultValue() const
{
    if (!m_definition)
        return 0;
    // Definitions give the default of these types in whole steps, so a default of 64 becomes the
    // stored value 8192. The remaining types keep the number unscaled.
    switch (m_definition->type)
    {
    case PT_CONTINUOUS:
    case PT_MODULATEABLE:
    case PT_DISCRETE:
    case PT_MODULATION_SOURCE:
    case PT_FX_INSERT:
    case PT_EASY:
        return m_definition->defaultValue * 128;
    default:
        return m_definition->defaultValue;
    }
}

// Adding 0.49 before truncating rounds positive numbers to the nearest unit, with an exact half
// going down: 63.6 becomes 64 and 63.5 becomes 63. List types truncate, so a fraction never
// selects the next item.
int32_t CParameter::ToInternal(float x) const
{
    const double scaled = double(x) * double(Scale());
    return IsListType() ? TruncToInt(scaled) : TruncToInt(scaled + 0.49);
}

// Runs a normalized position through the same rounding as SetNormalizedValue without storing it,
// which tells a caller the scaled number that position would really produce.
float CParameter::NormalizedToScaled(float x) const
{
    const int32_t v = IsListType() ? TruncToInt(double(x) * Scale() * Range())
                                   : TruncToInt(double(x) * Scale() * Range() + 0.49);
    return float(v) / Scale();
}

// The owner's path below the ancestor is joined with dots, and the separator stands only between
// that path and the parameter's id. With the owner itself as ancestor, or with no owner, the
// result is the bare id.
void CParameter::GetKeyPath(char* out, CChunkInstance* ancestor, int maxLength, char separator) const
{
    if (!out)
        return;
    out[0] = 0;
    if (!m_owner || ancestor == m_owner)
    {
        StrCopy(out, GetId(), maxLength);
        return;
    }
    char path[160];
    m_owner->GetKeyPath(path, ancestor, 32, '.', 0);
    char result[200];
    StrCopy(result, path, 159);
    // An empty path gets no separator, so the id does not start with one; a zero separator joins
    // path and id directly.
    if (path[0] && separator)
    {
        const char sep[2] = {separator, 0};
        StrAppend(result, sep, 199);
    }
    StrAppend(result, GetId(), 199);
    StrCopy(out, result, maxLength);
}

// Builds the key that ReadFromParser and WriteToParser use when no name is given: up to 32
// characters of the owner's path, a dot and the id. Changing the form or the cut would leave
// values already stored under the old keys unfound.
void CParameter::BuildCodecName(char* out, int size) const
{
    out[0] = 0;
    if (!m_owner)
    {
        StrCopy(out, GetId(), size - 1);
        return;
    }
    char path[64];
    m_owner->GetKeyPath(path, nullptr, 32, '.', 0);
    StrCopy(out, path, 32 < size - 1 ? 32 : size - 1);
    StrAppend(out, ".", size - 1);
    StrAppend(out, GetId(), size - 1);
}

// ---- Slots ----------------------------------------------------------------------------------

void CParameter::CopyValues(const CParameter* other)
{
    if (!other)
        return;
    m_value = other->m_value;
    m_pendingValue = other->m_pendingValue;
}

void CParameter::GetFullName(char* out, CChunkInstance* ancestor, int maxLength, char separator, bool useNameParameters)
{
    if (!out)
        return;
    // The name is put together in a local buffer limited to 127 characters and cut to the caller's
    // limit only at the end. A parameter without a definition contributes an empty name.
    char buffer[128] = "";
    const char* name = m_definition ? m_definition->name : "";
    if (m_owner && ancestor != m_owner)
    {
        m_owner->GetFullName(buffer, ancestor, 127, separator, useNameParameters);
        if (buffer[0] && separator)
        {
            const char sep[2] = {separator, 0};
            StrAppend(buffer, sep, 127);
        }
    }
    StrAppend(buffer, name, 127);
    Bounded(out, maxLength, buffer);
}

void CParameter::GetFullShortName(char* out, CChunkInstance* ancestor, int maxLength, char separator)
{
    if (!out)
        return;
    char buffer[128] = "";
    const char* name = m_definition ? m_definition->shortName : "";
    if (m_owner && ancestor != m_owner)
    {
        m_owner->GetShortFullName(buffer, ancestor, 127, ':');
        if (buffer[0] && separator)
        {
            const char sep[2] = {separator, 0};
            StrAppend(buffer, sep, 127);
        }
    }
    StrAppend(buffer, name, 127);
    Bounded(out, maxLength, buffer);
}

int CParameter::GetValueCount() { return m_definition ? m_definition->numberOfValues : 128; }

CParameterValueList* CParameter::GetValueList() { return m_definition ? m_definition->valueList : nullptr; }

// The pending slot receives the default in either case; the current value follows only with apply
// set. The owner is not told of the change.
void CParameter::Reset(bool apply)
{
    m_pendingValue = GetDefaultValue();
    if (apply)
        m_value = m_pendingValue;
}

// An array element is kept only while its index lies within the size held by another parameter of
// the same owner. When that size parameter cannot be found, the element counts as persistent.
bool CParameter::IsPersistent()
{
    if (!m_definition || !m_definition->persist)
        return false;
    if (m_definition->arraySizePosition <= 0 || !m_owner)
        return true;
    if (m_definition->arraySizePosition >= m_owner->GetParameterCount())
        return true;
    CParameter* size = m_owner->GetParameter(m_definition->arraySizePosition);
    if (!size)
        return true;
    // The pending slot is read because loading fills only that one, so the size has to be loaded
    // before the elements that depend on it. PT_SHORT holds the count directly; otherwise a stored
    // 384 means a count of 3.
    const int32_t count = size->GetType() == PT_SHORT ? int32_t(size->m_pendingValue) : (size->m_pendingValue >> kParameterStepShift);
    return m_definition->arrayIndex <= count;
}

void CParameter::SetPendingText(const char*, int) {}

// On a locked parameter the pending slot is set back to the current value, so a later
// ApplyPendingValue changes nothing.
void CParameter::SetPendingValue(int32_t value) { m_pendingValue = m_locked ? int32_t(m_value) : value; }

// A pending value of -1 means nothing is waiting and leaves the current value alone.
void CParameter::ApplyPendingValue()
{
    if (m_pendingValue != -1)
        m_value = m_pendingValue;
}

// Works for list types only, because FindListIndex refuses the others. False covers a locked
// parameter, an unknown text and a text that names the item already chosen.
bool CParameter::SetValueFromText(const char* text, bool notify)
{
    if (m_locked)
        return false;
    float x = 0.0f;
    if (!FindListIndex(text, &x) || x == GetScaledValue())
        return false;
    SetValue(x, notify, false);
    return true;
}

// Takes whole steps for the types listed and raw units for the rest, so 64 is stored as 8192 in a
// continuous parameter but as 64 in a PT_SHORT one. The shift is done unsigned to keep it well
// defined for negative input. Both slots are written, with no lock test and no call to the owner.
void CParameter::SetIntValue(int32_t value)
{
    switch (GetType())
    {
    case PT_CONTINUOUS:
    case PT_MODULATEABLE:
    case PT_DISCRETE:
    case PT_MODULATION_SOURCE:
    case PT_FX_INSERT:
    case PT_EASY:
        value = int32_t(uint32_t(value) << kParameterStepShift);
        break;
    default:
        break;
    }
    m_value = m_pendingValue = value;
}

// An unchanged number is ignored unless force is set, which stores it and tells the owner again.
bool CParameter::SetValue(float x, bool notify, bool force)
{
    if (m_locked)
        return false;
    const float old = GetScaledValue();
    if (x == old && !force)
        return false;
    m_value = m_pendingValue = ToInternal(x);
    // The new value is read back instead of passing x on, so the owner receives the number after
    // rounding. Both slots are already written by then, and the owner sees the new state if it
    // looks at the parameter during the call.
    if (m_owner)
        m_owner->OnParameterChanged(m_index, old, GetScaledValue(), notify);
    return true;
}

// Changes the pending slot only; the number takes effect with ApplyPendingValue, and the owner is
// not called here.
bool CParameter::SetPendingScaledValue(float x)
{
    if (m_locked)
        return false;
    SetPendingValue(TruncToInt(double(x) * Scale() + 0.49));
    return true;
}

bool CParameter::SetNormalizedValue(float x, bool notify)
{
    if (m_locked)
        return false;
    const double raw = double(x) * Scale() * Range();
    const int32_t value = IsListType() ? TruncToInt(raw) : TruncToInt(raw + 0.49);
    // Comparing stored units rather than floats drops movements smaller than one unit, so they
    // cause no call to the owner.
    if (value == m_value)
        return false;
    const float old = GetScaledValue();
    m_value = m_pendingValue = value;
    if (m_owner)
        m_owner->OnParameterChanged(m_index, old, GetScaledValue(), notify);
    return true;
}

// Dividing by the scale and multiplying by the definition's inverse range undoes the mapping in
// SetNormalizedValue. Without a definition the inverse range is 1.
float CParameter::GetNormalizedValue()
{
    const float inverseRange = m_definition ? m_definition->inverseRange : 1.0f;
    return float(m_value) / Scale() * inverseRange;
}

// List types show an item's text; the others go through the curve or formula of their display
// type, with its unit. The value comes in as an argument, so a number other than the current one
// can be formatted without storing it.
void CParameter::FormatValueText(int32_t v, char* out, int maxLength, int)
{
    if (!out)
        return;
    if (IsListType())
    {
        const CParameterValueList* list = GetValueList();
        if (list)
        {
            // An enable parameter's position is rounded while other lists truncate: a scaled 0.78
            // becomes item 1 here and would be item 0 elsewhere.
            const float r = IsEnableParameter() ? 0.49f : 0.0f;
            const int32_t position = TruncToInt(float(v) * (1.0f / Scale()) + r);
            const SValueListItem* item = list->GetItem(position);
            if (!item)
                return;
            // The short text replaces a display text of more than 10 characters, provided the item
            // has one.
            const bool useShort = std::strlen(item->displayText) > 10 && item->shortText[0];
            Bounded(out, maxLength, useShort ? item->shortText : item->displayText);
            return;
        }
        if (m_definition && m_definition->displayType == 13)
            FormatValue(float(v) / 128.0f, out, nullptr, 2, 0, maxLength, false, true);
        else
        {
            char text[40];
            IntToText(v, text, 10);
            Bounded(out, maxLength, text);
        }
        return;
    }

    const int dt = m_definition ? m_definition->displayType : 0;
    // Limits only the top end; the table steps below are clamped at both ends by ClampFull.
    // LookupDisplayCurve clamps for itself and so receives v.
    const int32_t c = v < kParameterFullScale ? v : kParameterFullScale;
    const int32_t step = ClampFull(c) >> kParameterStepShift;
    const float sr = float(EngineSampleRate());
    char text[128] = "";
    switch (dt)
    {
    case 1:
    {
        FormatFrequency(440.0f * FineTuneRatio(step), text, 127, true);
        break;
    }
    // These curves hold times in samples, so dividing by the engine's rate gives seconds: 22050
    // samples at 44100 are half a second.
    case 2:
    case 4:
    case 17:
        FormatTime(LookupDisplayCurve(CurveFor(dt), v) / sr, text, 127, true);
        break;
    case 5:
        FormatFrequency(CutoffHz(v, CutoffCeilingHz(m_owner)), text, 127, true);
        break;
    case 22:
    case 6:
        FormatFrequency(LookupDisplayCurve(CurveFor(dt), v), text, 127, true);
        break;
    case 37:
        // The rate the LFO runs at.
        FormatFrequency(WideRateLfoHz(v >= 0 && v < kParameterFullScale ? v : ClampFull(c)), text, 127, true);
        break;
    case 10:
        FormatTime(LookupDisplayCurve(CurveFor(10), v), text, 127, true);
        break;
    case 8:
    {
        const CSampleRateTables* tables = GetSampleRateTables();
        FormatTime(tables ? float(tables->SmoothingSamplesTable[step]) / sr : 0.0f, text, 127, true);
        break;
    }
    case 9:
    case 18:
        FormatValue(LookupDisplayCurve(CurveFor(dt), v), text, nullptr, 3, 0, 127, true, false);
        break;
    case 11:
        FormatValue(LookupDisplayCurve(CurveFor(11), v), text, nullptr, 1, 0, 127, false, false);
        break;
    case 12:
    case 19:
        FormatDecibels(LookupDisplayCurve(CurveFor(dt), v), text, 127, true);
        break;
    // Squaring the gain matches the factor of 40 that LevelDecibelFactor gives this type, so the
    // display and the edit box agree.
    case 36:
    {
        const float g = LookupDisplayCurve(CurveFor(36), v);
        FormatDecibels(g * g, text, 127, true);
        break;
    }
    // The centre 8192 is zero, and 16384 units make 100 cents: 12288 shows as 25 cents.
    case 13:
        FormatValue(float(c - 8192) * 100.0f / 16384.0f, text, "cent", 1, 0, 127, false, false);
        break;
    case 14:
    case 15:
        FormatSemitones(c, text, 127);
        break;
    case 23:
        FormatValue(LookupDisplayCurve(CurveFor(23), v), text, nullptr, 3, 0, 127, false, false);
        break;
    case 24:
        FormatValue(LookupDisplayCurve(CurveFor(24), v), text, nullptr, 2, 0, 127, false, false);
        break;
    // The curve holds a number of levels and the display shows its base-two logarithm: 65536
    // levels read as 16 bits. Zero or less shows 0, as it has no logarithm.
    case 27:
    {
        const float bits = LookupDisplayCurve(CurveFor(27), v);
        FormatValue(bits > 0.0f ? std::log2(bits) : 0.0f, text, nullptr, 1, 0, 127, false, false);
        break;
    }
    case 28:
    case 30:
        FormatValue(LookupDisplayCurve(CurveFor(dt), v), text, nullptr, 1, 0, 127, false, false);
        break;
    case 29:
        FormatDecibels(LookupDisplayCurve(CurveFor(29), v), text, 127, true);
        break;
    case 38:
        FormatValue(float(c) * 20.0f / float(kParameterFullScale) - 20.0f, text, "dB", 1, 0, 127, false, false);
        break;
    case 39:
        FormatValue(float(c) * 19.0f / float(kParameterFullScale) + 1.0f, text, nullptr, 1, 0, 127, false, false);
        break;
    case 40:
        FormatDecibels(LookupDisplayCurve(DefaultCurve(), v), text, 127, true);
        break;
    case 43:
        FormatValue(LookupDisplayCurve(CurveFor(43), v), text, "ms", 2, 0, 127, false, false);
        break;
    case 44:
    {
        // The meaning of this type depends on the owner's parameter at position 47: step 0 reads
        // curve 44, step 1 reads curve 37 in Hz, and other steps leave the text empty. With no
        // such parameter, step 0 applies. GetEditText, GetEditRange and ParseEditText make the
        // same choice and must change together with this one.
        CParameter* mode = (m_owner && m_owner->GetParameterCount() > 47) ? m_owner->GetParameter(47) : nullptr;
        const int32_t modeStep = mode ? mode->GetIntValue() : 0;
        if (modeStep == 0)
            FormatValue(LookupDisplayCurve(CurveFor(44), v), text, nullptr, 2, 0, 127, false, false);
        else if (modeStep == 1)
        {
            // Curve 37 has a point every 64 units, with its slopes starting at index 256. Value
            // 100 therefore reads point 1 plus 36 units of slope 257.
            const float* wide = CurveFor(37);
            const int32_t idx = ClampFull(c) >> 6;
            const float hz = wide ? wide[idx] + float((v >= 0 && v < kParameterFullScale) ? (v & 63) : 0) * wide[256 + idx] : 0.0f;
            FormatValue(hz, text, "Hz", 2, 0, 127, false, false);
        }
        break;
    }
    default:
        FormatValue(LookupDisplayCurve(DefaultCurve(), v), text, nullptr, 3, 0, 127, false, false);
        break;
    }
    Bounded(out, maxLength, text);
}

void CParameter::GetValueText(char* out, int maxLength, int flag) { FormatValueText(m_value, out, maxLength, flag); }

void CParameter::GetPendingText(char* out, int)
{
    if (out)
        out[0] = 0;
}

// Produces the bare number without a unit, in the terms of GetEditRange, for ParseEditText to read
// back. A list type gives its item's display text instead, or the FormatValueText result when no
// list is attached.
void CParameter::GetEditText(char* out, int maxLength)
{
    if (!out)
        return;
    out[0] = 0;
    const int32_t v = m_value;
    if (IsListType())
    {
        const CParameterValueList* list = GetValueList();
        if (list)
        {
            if (const SValueListItem* item = list->GetItem(TruncToInt(float(v) / Scale())))
                Bounded(out, maxLength, item->displayText);
            return;
        }
        FormatValueText(v, out, maxLength, 0);
        return;
    }
    const int dt = m_definition ? m_definition->displayType : 0;
    const int32_t c = v < kParameterFullScale ? v : kParameterFullScale;
    const float sr = float(EngineSampleRate());
    float number = 0.0f;
    int decimals = 3;
    bool plus = false;
    switch (dt)
    {
    case 1:
    {
        number = 440.0f * FineTuneRatio(ClampFull(c) >> kParameterStepShift);
        decimals = 1;
        plus = true;
        break;
    }
    case 2: number = LookupDisplayCurve(CurveFor(2), v) / sr; decimals = 1; plus = true; break;
    case 4:
    case 17: number = LookupDisplayCurve(CurveFor(dt), v) / sr; decimals = 3; plus = true; break;
    case 5: number = CutoffHz(v, CutoffCeilingHz(m_owner)); decimals = 1; break;
    case 22: number = LookupDisplayCurve(CurveFor(dt), v); decimals = 1; break;
    case 6:
    case 10: number = LookupDisplayCurve(CurveFor(6), v); decimals = 2; plus = true; break;
    case 8:
    {
        const CSampleRateTables* tables = GetSampleRateTables();
        number = tables ? float(tables->SmoothingSamplesTable[ClampFull(c) >> kParameterStepShift]) / sr : 0.0f;
        plus = true;
        break;
    }
    case 9:
    case 18: number = LookupDisplayCurve(CurveFor(dt), v); plus = true; break;
    case 11: number = LookupDisplayCurve(CurveFor(11), v); decimals = 1; break;
    case 12:
    case 19:
    case 36:
    case 29:
    {
        number = GainToDecibels(LookupDisplayCurve(CurveFor(dt), v), LevelDecibelFactor(dt));
        decimals = 1;
        plus = true;
        break;
    }
    case 40:
        number = GainToDecibels(LookupDisplayCurve(DefaultCurve(), v), 20.0f);
        decimals = 1;
        plus = true;
        break;
    // At full scale the offset is 8064, which gives 49.22 cents. ParseEditText repeats this
    // formula to find the value behind a typed number, so the two must stay equal.
    case 13:
        number = float(v >= kParameterFullScale ? 8064 : v - 8192) * 100.0f / 16384.0f;
        decimals = 2;
        break;
    case 14:
    // A semitone is 128 units around the centre 8192, so 8320 reads as 1 and full scale as 63.
    case 15:
        number = v >= kParameterFullScale ? 63.0f : float(v - 8192) / 128.0f;
        decimals = 2;
        break;
    case 23: number = LookupDisplayCurve(CurveFor(23), v); break;
    case 24: number = LookupDisplayCurve(CurveFor(24), v); decimals = 2; break;
    case 27:
    {
        const float bits = LookupDisplayCurve(CurveFor(27), v);
        number = bits > 0.0f ? std::log2(bits) : 0.0f;
        decimals = 1;
        break;
    }
    case 28:
    case 30: number = LookupDisplayCurve(CurveFor(dt), v); decimals = 1; break;
    case 37:
        number = WideRateLfoHz(v >= 0 && v < kParameterFullScale ? v : ClampFull(c));
        decimals = 2;
        plus = true;
        break;
    case 38: number = float(c) * 20.0f / float(kParameterFullScale) - 20.0f; decimals = 1; break;
    case 39: number = float(c) * 19.0f / float(kParameterFullScale) + 1.0f; decimals = 1; break;
    case 43: number = LookupDisplayCurve(CurveFor(43), v); decimals = 2; break;
    case 44:
    {
        CParameter* mode = (m_owner && m_owner->GetParameterCount() > 47) ? m_owner->GetParameter(47) : nullptr;
        const int32_t modeStep = mode ? mode->GetIntValue() : 0;
        if (modeStep == 1)
        {
            const float* wide = CurveFor(37);
            const int32_t idx = ClampFull(c) >> 6;
            number = wide ? wide[idx] + float((v >= 0 && v < kParameterFullScale) ? (v & 63) : 0) * wide[256 + idx] : 0.0f;
        }
        else if (modeStep == 0)
            number = LookupDisplayCurve(CurveFor(44), v);
        else
            return;
        decimals = 2;
        break;
    }
    default: number = LookupDisplayCurve(DefaultCurve(), v); break;
    }
    FormatValue(number, out, nullptr, decimals, 0, maxLength, plus, false);
}

// Gives the limits that ParseEditText clamps typed numbers to, in the unit of the edit box. Some
// curves may fall, so the minimum can be larger than the maximum. Each output pointer may be null.
void CParameter::GetEditRange(float* minimum, float* maximum, int* decimals, char* unit)
{
    float lo = 0.0f, hi = 1.0f;
    int dec = 3;
    const char* u = "";
    const int dt = m_definition ? m_definition->displayType : 0;
    const float sr = float(EngineSampleRate());
    switch (dt)
    {
    // These are 440 Hz lowered and raised by 64 cents: 440 * 2^(64/1200) is about 456.57.
    case 1: lo = 424.031f; hi = 456.5704f; dec = 1; u = "Hz"; break;
    case 2:
    case 4:
    case 17: lo = CurveFirst(CurveFor(dt)) / sr; hi = CurveLast(CurveFor(dt), dt) / sr; dec = 3; u = "sec"; break;
    case 5:
    {
        const float ceiling = CutoffCeilingHz(m_owner);
        lo = CutoffHz(0, ceiling);
        hi = CutoffHz(kParameterFullScale, ceiling);
        dec = 0;
        u = "Hz";
        break;
    }
    case 22: lo = CurveFirst(CurveFor(dt)); hi = CurveLast(CurveFor(dt), dt); dec = 0; u = "Hz"; break;
    case 6:
    case 10: lo = CurveFirst(CurveFor(6)); hi = CurveLast(CurveFor(6), 6); dec = 3; u = "Hz"; break;
    case 8: lo = 0.001f; hi = 0.1f; dec = 3; u = "second"; break;
    case 12:
    case 19:
    case 36:
    case 29:
        lo = GainToDecibels(CurveFirst(CurveFor(dt)), LevelDecibelFactor(dt));
        hi = GainToDecibels(CurveLast(CurveFor(dt), dt), LevelDecibelFactor(dt));
        dec = 2;
        u = "dB";
        break;
    case 40:
        lo = GainToDecibels(CurveFirst(DefaultCurve()), 20.0f);
        hi = GainToDecibels(CurveLast(DefaultCurve(), 0), 20.0f);
        dec = 2;
        u = "dB";
        break;
    // The top is the rounded form of 49.21875, the real number at full scale, which is why
    // ParseEditText clamps this type against its own exact ends.
    case 13: lo = -50.0f; hi = 49.2f; dec = 1; u = "cent"; break;
    case 14:
    case 15: lo = -64.0f; hi = 63.0f; dec = 2; u = "semi"; break;
    case 27:
    {
        const float* bits = CurveFor(27);
        lo = CurveFirst(bits) > 0.0f ? std::log2(CurveFirst(bits)) : 0.0f;
        hi = CurveLast(bits, 27) > 0.0f ? std::log2(CurveLast(bits, 27)) : 0.0f;
        dec = 1;
        u = "bits";
        break;
    }
    case 28: lo = CurveFirst(CurveFor(28)); hi = CurveLast(CurveFor(28), 28); dec = 1; u = "samples"; break;
    case 37: lo = WideRateLfoHz(0); hi = WideRateLfoHz(kParameterFullScale); dec = 3; u = "Hz"; break;
    case 38: lo = -20.0f; hi = 0.0f; dec = 1; u = "dB"; break;
    case 39: lo = 1.0f; hi = 20.0f; dec = 1; break;
    case 43: lo = CurveFirst(CurveFor(43)); hi = CurveLast(CurveFor(43), 43); dec = 1; u = "ms"; break;
    case 44:
    {
        CParameter* mode = (m_owner && m_owner->GetParameterCount() > 47) ? m_owner->GetParameter(47) : nullptr;
        const int32_t modeStep = mode ? mode->GetIntValue() : 0;
        if (modeStep == 0) { lo = CurveFirst(CurveFor(44)); hi = CurveLast(CurveFor(44), 44); dec = 3; u = "grains"; }
        else if (modeStep == 1) { lo = CurveFirst(CurveFor(37)); hi = CurveLast(CurveFor(37), 37); dec = 3; u = "Hz"; }
        else { lo = 0.0f; hi = 1.0f; dec = 3; }
        break;
    }
    case 9: case 18: case 11: case 23: case 24: case 30:
        lo = CurveFirst(CurveFor(dt));
        hi = CurveLast(CurveFor(dt), dt);
        dec = (dt == 11 || dt == 23 || dt == 24 || dt == 9 || dt == 18 || dt == 30) ? 3 : dec;
        break;
    default: lo = CurveFirst(DefaultCurve()); hi = CurveLast(DefaultCurve(), 0); dec = 3; break;
    }
    if (minimum) *minimum = lo;
    if (maximum) *maximum = hi;
    if (decimals) *decimals = dec;
    if (unit) StrCopy(unit, u, 15);
}

// Turns typed text into a stored value without changing the parameter. Only null or empty text, or
// a null out, is refused; text without a leading number reads as 0 and is then clamped into the
// range.
bool CParameter::ParseEditText(const char* text, int32_t* out)
{
    if (!text || !*text || !out)
        return false;
    char buffer[64];
    StrCopy(buffer, text, 63);
    double multiplier = 1.0;
    const size_t n = std::strlen(buffer);
    // A final k multiplies by 1000 and a final m by 0.001, so "2.5k" becomes 2500. Only the very
    // last character counts, and the case matters.
    if (n && buffer[n - 1] == 'k')
    {
        multiplier = 1000.0;
        buffer[n - 1] = 0;
    }
    else if (n && buffer[n - 1] == 'm')
    {
        multiplier = 0.001;
        buffer[n - 1] = 0;
    }
    float x = float(std::atof(buffer) * multiplier);
    // Kept from before the clamp because case 13 needs it: the rounded limit of 49.2 would
    // otherwise put full scale out of reach of typing.
    const float typed = x;
    float lo = 0.0f, hi = 1.0f;
    GetEditRange(&lo, &hi, nullptr, nullptr);
    // The second branch serves ranges whose minimum is the larger number, where the plain clamp
    // would push values to the wrong end.
    if (lo <= hi)
        x = x < lo ? lo : (x > hi ? hi : x);
    else
        x = x < hi ? hi : (x > lo ? lo : x);
    const int dt = m_definition ? m_definition->displayType : 0;
    // Maps the range evenly onto the stored scale, so for type 39 a typed 10.5, midway between 1
    // and 20, lands at half of full scale.
    auto linear = [&](float a, float b) {
        return TruncToInt(MapRange(x, a, b, 0.0f, float(kParameterFullScale), false));
    };
    // Finds the stored value at which a 128-point curve gives the number; a missing curve gives 0.
    auto inverse = [&](const float* curve, float value) -> int32_t {
        return curve ? int32_t(InvertCurve128(value, curve)) : 0;
    };
    int32_t v = 0;
    const float sr = float(EngineSampleRate());
    switch (dt)
    {
    case 1:
    {
        // The steps are cents, not equal hertz: the typed frequency lands on the step whose shown
        // frequency is nearest to it, so a value read off the display comes back exactly.
        int32_t best = 0;
        // A negative distance marks that no step has been tried yet. The strict comparison keeps
        // the lower step on a tie.
        float bestDistance = -1.0f;
        for (int32_t step = 0; step < 128; ++step)
        {
            const float distance = std::fabs(440.0f * FineTuneRatio(step) - x);
            if (bestDistance < 0.0f || distance < bestDistance)
            {
                best = step;
                bestDistance = distance;
            }
        }
        v = best << kParameterStepShift;
        break;
    }
    case 2:
    case 4:
    // The box shows seconds while the curve holds samples, so the number is multiplied by the rate
    // before the curve is inverted.
    case 17: v = inverse(CurveFor(dt), x * sr); break;
    case 8: v = linear(0.001f, 0.1f); break;
    case 12:
    case 19:
    case 36:
    case 29:
        // Undoes GainToDecibels with the same factor, since the curve holds plain gain: for type
        // 36, about -12 dB divided by 40 gives a gain of 0.5.
        v = inverse(CurveFor(dt), std::pow(10.0f, x / LevelDecibelFactor(dt)));
        break;
    case 40: v = inverse(DefaultCurve(), std::pow(10.0f, x / 20.0f)); break;
    case 13:
    {
        // The cents are steps of 100 / 16384 up to 49.22 at full scale: the typed number lands on
        // the step whose edit text is nearest, so a value read off the box comes back exactly
        // (a straight map onto the range's rounded 49.2 put 0 on 8193 and 25 on 12290).
        const auto cents = [](int32_t s) { return float(s >= kParameterFullScale ? 8064 : s - 8192) * 100.0f / 16384.0f; };
        v = ValueNearest(std::clamp(typed, cents(0), cents(kParameterFullScale)), cents);
        break;
    }
    case 14:
    case 15: v = linear(-64.0f, 63.0f); break;
    // The box shows bits and the curve holds levels, so 16 is turned into 65536 before the search.
    case 27: v = inverse(CurveFor(27), std::exp2(x)); break;
    case 37: v = LfoRateValueNearest(x); break;
    case 38: v = linear(-20.0f, 0.0f); break;
    case 39: v = linear(1.0f, 20.0f); break;
    case 6:
    case 10: v = inverse(CurveFor(6), x); break;
    case 44:
    {
        CParameter* mode = (m_owner && m_owner->GetParameterCount() > 47) ? m_owner->GetParameter(47) : nullptr;
        const int32_t modeStep = mode ? mode->GetIntValue() : 0;
        if (modeStep == 1)
        {
            const float* wide = CurveFor(37);
            // Curve 37 has twice the density of the others and needs its own inversion in place of
            // the 128-point one.
            v = wide ? InvertCurve255(x, wide) : 0;
        }
        else
            v = inverse(CurveFor(44), x);
        break;
    }
    case 5: v = CutoffValueNearest(x, CutoffCeilingHz(m_owner)); break;
    case 22: case 9: case 18: case 11: case 23: case 24: case 28: case 30: case 43:
        v = inverse(CurveFor(dt), x);
        break;
    default: v = inverse(DefaultCurve(), x); break;
    }
    *out = v;
    return true;
}

// Looks the text up among the list's items and gives the scaled number that SetValue expects, not
// the position. On failure the output is 0, which is also the number of the first item, so the
// return value has to be tested.
bool CParameter::FindListIndex(const char* text, float* out)
{
    if (out)
        *out = 0.0f;
    if (!IsListType() || !text)
        return false;
    const CParameterValueList* list = GetValueList();
    if (!list)
        return false;
    const int position = list->FindItemByText(text, false, -1);
    if (position < 0)
        return false;
    if (out)
        *out = float(ValueOfListIndex(position)) / Scale();
    return true;
}

// Attaches the parameter to its owner and position, fetches the definition if the owner has a
// parameter chunk, and hashes a key made of the owner's path and the id. The hash reflects the
// path at the time of this call.
uint32_t CParameter::Bind(CChunkInstance* owner, int index)
{
    m_owner = owner;
    m_index = index;
    m_definition = nullptr;
    if (owner && owner->GetParameterChunk())
        m_definition = owner->GetParameterChunk()->GetParameterDefinition(index);
    char key[96] = "";
    if (owner)
    {
        char path[64];
        owner->GetKeyPath(path, nullptr, 32, '.', 0);
        StrCopy(key, path, 15);
        if (path[0])  // a parameter of the root is named by its id alone
            StrAppend(key, ".", 95);
        StrAppend(key, GetId(), 95);
    }
    else
    {
        StrCopy(key, GetId(), 15);
    }
    m_idHash = HashString(key);
    return m_idHash;
}

// ---- Stored forms ------------------------------------------------------------------------------

bool CParameter::ReadFromStream(CMyStreamReader* reader, int)
{
    // Loading fills the pending slot only, so the current value stays until ApplyPendingValue. The
    // types and widths here must mirror WriteToStream: the data carries no names, and a difference
    // would shift everything read after it. Types outside the switch take up no bytes.
    if (!reader || !IsPersistent())
        return false;
    switch (GetType())
    {
    case PT_CONTINUOUS:
    case PT_MODULATEABLE:
    case PT_DISCRETE:
    case PT_SHORT:
    case PT_FX_INSERT:
    case PT_EASY:
    {
        int16_t word = 0;
        if (!reader->ReadInt16(&word))
            return false;
        m_pendingValue = word;
        return true;
    }
    case PT_INTEGER:
    case PT_FLOAT:
    {
        // Both types travel as the 32-bit word held in the slot, so a PT_FLOAT is not converted on
        // the way.
        int32_t word = 0;
        if (!reader->ReadInt32(&word))
            return false;
        m_pendingValue = word;
        return true;
    }
    case PT_DYNAMIC_LIST:
    {
        // The item's name fills a fixed field of 64 bytes; the extra byte guarantees a terminator
        // even when the field is full.
        char text[65] = {};
        if (!reader->Read(text, 64))
            return false;
        text[64] = 0;
        const CParameterValueList* list = GetValueList();
        const int position = list ? list->FindItemByText(text, true, -1) : -1;
        // A name the list does not know selects the first item.
        m_pendingValue = position < 0 ? 0 : position;
        return true;
    }
    default:
        return false;
    }
}

// Saves the current value, not the pending one, in the layout that ReadFromStream expects. False
// means nothing was written.
bool CParameter::WriteToStream(CMyStreamWriter* writer)
{
    if (!writer || !IsPersistent())
        return false;
    switch (GetType())
    {
    case PT_CONTINUOUS:
    case PT_MODULATEABLE:
    case PT_DISCRETE:
    case PT_SHORT:
    case PT_FX_INSERT:
    case PT_EASY:
        writer->WriteInt16(int16_t(m_value));
        return true;
    case PT_INTEGER:
    case PT_FLOAT:
        writer->WriteInt32(m_value);
        return true;
    case PT_DYNAMIC_LIST:
    {
        // Zero-filled and written whole, so the field is always 64 bytes, and an item that cannot
        // be found leaves an empty name.
        char text[64] = {};
        const CParameterValueList* list = GetValueList();
        if (const SValueListItem* item = list ? list->GetItem(m_value) : nullptr)
            StrCopy(text, item->storedName, 63);
        writer->Write(text, 64);
        return true;
    }
    default:
        return false;
    }
}

// Loads by name instead of by position, so a missing entry does no harm to the others: the
// definition's default stays in place. The result goes to the pending slot, and true is returned
// even when no entry was found.
bool CParameter::ReadFromParser(QVChunkDataParser* codec, int version, int mode, const char* name, bool useDefault)
{
    if (!codec)
        return false;
    // Copying the current value into the pending slot keeps a following ApplyPendingValue from
    // bringing back an older pending number. With useDefault set, a parameter that is not
    // persistent is loaded like the rest.
    if (!useDefault && !(m_definition && m_definition->persist))
    {
        m_pendingValue = m_value;
        return false;
    }
    int32_t s = GetDefaultValue();
    char built[96];
    if (!name)
    {
        BuildCodecName(built, sizeof(built));
        name = built;
    }
    const int type = GetType();
    if (type == PT_INTEGER || type == PT_FLOAT)
    {
        // From version 61 on these types are stored as full integers; before that they were 16-bit
        // entries.
        if (version >= 61)
        {
            int32_t v;
            if (codec->GetInt(name, &v))
                s = v;
        }
        else
        {
            // The old 16-bit entry is widened as unsigned, so a stored 0xFFFF becomes 65535 and
            // not -1.
            int16_t v;
            if (codec->GetShort(name, &v))
                s = int32_t(uint16_t(v));
        }
    }
    else if (HasDynamicList())
    {
        char text[64];
        if (codec->GetString(name, text, sizeof(text)))
        {
            // Here the entry is an item's name; an unknown one selects the first item, while a
            // missing entry keeps the default.
            const int position = m_definition->valueList->FindItemByText(text, true, -1);
            s = position < 0 ? 0 : ValueOfListIndex(position);
        }
    }
    else
    {
        int16_t v;
        if (codec->GetShort(name, &v))
            s = v;
    }
    // For these two pairs of version and mode, a choice beyond the end of the present list falls
    // back to the default. With 4 items, a stored 512 is position 4 and is replaced.
    if (type == PT_DISCRETE && m_definition && m_definition->valueList &&
        ((version == 71 && mode == 1) || (version == 61 && mode == 0)))
    {
        if ((s >> kParameterStepShift) >= m_definition->valueList->GetItemCount())
            s = GetDefaultValue();
    }
    // Only these types live on the 0 to full scale range; clamping the others could cut valid
    // numbers.
    if (type == PT_CONTINUOUS || type == PT_MODULATEABLE || type == PT_DISCRETE || type == PT_EASY)
        s = ClampFull(s);
    m_pendingValue = s;
    return true;
}

// Writes the current value under the given name, or under the one from BuildCodecName if that is
// null. The choice between integer, item name and 16-bit entry has to match ReadFromParser. With
// force set, parameters that are not persistent are written too.
bool CParameter::WriteToParser(QVChunkDataParser* codec, const char* name, bool force)
{
    if (!codec || (!force && !IsPersistent()))
        return false;
    char built[96];
    if (!name)
    {
        BuildCodecName(built, sizeof(built));
        name = built;
    }
    const int type = GetType();
    if (type == PT_INTEGER || type == PT_FLOAT)
        codec->SetInt(name, m_value);
    else if (HasDynamicList())
    {
        // The stored name is used, not the display text, and a position without an item writes an
        // empty string.
        const SValueListItem* item = m_definition->valueList->GetItem(ListIndexOf(m_value));
        codec->SetString(name, item ? item->storedName : "");
    }
    else
        codec->SetShort(name, int16_t(m_value));
    return true;
}

bool CParameter::WriteToParserByPath(QVChunkDataParser* codec, bool force)
{
    char name[96];
    BuildCodecName(name, sizeof(name));
    return WriteToParser(codec, name, force);
}
