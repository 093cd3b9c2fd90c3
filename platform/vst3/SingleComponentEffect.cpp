/*
 * Implements a plug-in base object that acts as VST3 component, audio processor and edit
 * controller at once, together with the parameters and program lists it exposes. Host calls arrive
 * through interfaces handed out by queryInterface; parameter calls look up a Parameter by id,
 * which converts between normalized, plain and text values. Buses, units, parameters and program
 * lists are filled through the add methods and emptied by terminate. Text is converted between
 * UTF-8 and the interface's UTF-16 on the way. Edits begun by the plug-in go to the component
 * handler, and return kResultFalse while none is set.
 */
#include "platform/vst3/SingleComponentEffect.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace Steinberg
{
namespace Vst
{
namespace
{
// Next code point of UTF-8 text; malformed bytes give '?' one byte at a time.
uint32 NextCodePoint(const unsigned char*& p)
{
    // The pointer moves past the lead byte at once, so even a malformed byte makes progress and
    // the caller's loop ends.
    const unsigned char c = *p++;
    if (c < 0x80)
        return c;
    int extra = (c >= 0xF0 && c < 0xF8) ? 3 : (c >= 0xE0) ? 2 : (c >= 0xC2 && c < 0xE0) ? 1 : -1;
    if (extra < 0)
        return '?';
    // Keeps the payload bits of the lead byte: 5, 4 or 3 of them for 1, 2 or 3 continuation bytes.
    // For C3 A9, 0xC3 & 0x1F is 3, and the loop then gives (3 << 6) | 0x29 = 0xE9.
    uint32 cp = c & (0x3F >> extra);
    for (int i = 0; i < extra; ++i)
    {
        // A terminating zero fails this test too, so a sequence cut off by the end of the text is
        // not read beyond it. The pointer still stands just after the lead byte, and decoding
        // resumes there.
        if ((p[i] & 0xC0) != 0x80)
            return '?';
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    p += extra;
    // Surrogate values and values above the Unicode range are replaced after the whole sequence
    // has been consumed, so they yield a single '?'.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000))
        return '?';
    return cp;
}

// Writes one to four bytes depending on the size of cp. For example, 0x20AC takes the three-byte
// branch and becomes E2 82 AC. String128ToUtf8 replaces lone surrogates before calling this, as
// there is no check here.
void AppendUtf8(std::string& out, uint32 cp)
{
    if (cp < 0x80)
        out += static_cast<char>(cp);
    else if (cp < 0x800)
    {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    else if (cp < 0x10000)
    {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    else
    {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Hands out one interface if the identifiers match, with a reference added for the caller. On a
// mismatch *obj is left alone, so queryInterface can chain these calls after clearing it once.
tresult Query(const TUID iid, void** obj, const SInterfaceId& id, FUnknown* as)
{
    if (!id.Equals(iid))
        return kNoInterface;
    as->addRef();
    *obj = as;
    return kResultOk;
}
}  // namespace

// Converts UTF-8 to zero-terminated UTF-16 and cuts off text that does not fit. A null source
// gives an empty string.
void CopyToString128(String128 out, const char* utf8, int maxChars)
{
    // At most 127 units are written, which leaves the last of the 128 elements for the terminator.
    maxChars = std::clamp(maxChars, 0, 127);
    int n = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8 ? utf8 : "");
    while (*p && n < maxChars)
    {
        const uint32 cp = NextCodePoint(p);
        if (cp >= 0x10000)
        {
            // A surrogate pair is written whole or not at all, so truncation cannot leave half a
            // character at the end.
            if (n + 2 > maxChars)
                break;
            // For U+1F600 the offset is 0xF600: its upper bits give 0xD83D and its lower ten bits
            // 0xDE00.
            out[n++] = static_cast<TChar>(0xD800 + ((cp - 0x10000) >> 10));
            out[n++] = static_cast<TChar>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        }
        else
            out[n++] = static_cast<TChar>(cp);
    }
    out[n] = 0;
}

// Stops at a zero or after maxChars units, whichever comes first, so the source need not be
// terminated if maxChars matches its size. Null text gives an empty string.
std::string String128ToUtf8(const TChar* text, int maxChars)
{
    std::string out;
    if (!text)
        return out;
    for (int i = 0; i < maxChars && text[i]; ++i)
    {
        uint32 c = text[i];
        // A high surrogate counts as a pair only if a low one follows within maxChars. D83D DE00
        // joins to 0x1F600, and the extra increment skips the second unit. A surrogate without its
        // partner becomes '?'.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < maxChars && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
        {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        else if (c >= 0xD800 && c < 0xE000)
            c = '?';
        AppendUtf8(out, c);
    }
    return out;
}

// ---- Parameter ----

Parameter::Parameter(const ParameterInfo& info) : m_info(info)
{
    m_value = std::clamp(info.defaultNormalizedValue, 0.0, 1.0);
}

// Returns true only if the stored value changed, so a caller can tell a real change from a repeat.
bool Parameter::setNormalized(ParamValue value)
{
    // NaN needs its own test because its comparisons are all false and clamp would let it through.
    // It is stored as 0.
    value = std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0);
    if (value == m_value)
        return false;
    m_value = value;
    return true;
}

// A stepped parameter splits the range 0 to 1 into stepCount + 1 equal bands. With stepCount 3,
// 0.5 gives floor(2.0) = 2, while 1.0 gives 4 and is held at 3 by the min. Without steps, plain
// and normalized are the same number.
ParamValue Parameter::toPlain(ParamValue valueNormalized) const
{
    if (m_info.stepCount > 0)
        return std::min<ParamValue>(m_info.stepCount, std::floor(valueNormalized * (m_info.stepCount + 1)));
    return valueNormalized;
}

// Steps are spread evenly with both ends included: with stepCount 3, plain 2 becomes 0.667, and
// toPlain turns that back into 2 because 0.667 * 4 is about 2.67. Plain values outside the range
// are clamped.
ParamValue Parameter::toNormalized(ParamValue plain) const
{
    if (m_info.stepCount > 0)
        return std::clamp(plain / m_info.stepCount, 0.0, 1.0);
    return std::clamp(plain, 0.0, 1.0);
}

void Parameter::toString(ParamValue valueNormalized, String128 out) const
{
    char text[64];
    if (m_info.stepCount > 0)
        std::snprintf(text, sizeof(text), "%d", static_cast<int>(toPlain(valueNormalized)));
    else
        std::snprintf(text, sizeof(text), "%.4f", valueNormalized);
    CopyToString128(out, text);
}

// Reads the text as a plain value, not a normalized one, which matches what toString prints for a
// stepped parameter. Parsing stops at the first character that does not belong to the number, so
// "3 dB" counts as 3. On failure valueNormalized is untouched.
bool Parameter::fromString(const TChar* text, ParamValue& valueNormalized) const
{
    const std::string utf8 = String128ToUtf8(text);
    char* end = nullptr;
    const double v = std::strtod(utf8.c_str(), &end);
    // If end has not moved, no number was found. NaN is refused here because the clamp in
    // toNormalized would not remove it.
    if (end == utf8.c_str() || std::isnan(v))
        return false;
    valueNormalized = toNormalized(v);
    return true;
}

StringListParameter::StringListParameter(const ParameterInfo& info, std::vector<std::string> entries)
    : Parameter(info), m_entries(std::move(entries))
{
    // The count comes from m_entries, since the entries argument has already been moved from.
    // Steps are one fewer than entries, so four names give stepCount 3, and an empty list gives 0
    // rather than -1.
    getInfo().stepCount = std::max(0, static_cast<int32>(m_entries.size()) - 1);
    getInfo().flags |= ParameterInfo::kIsList;
}

void StringListParameter::toString(ParamValue valueNormalized, String128 out) const
{
    // The value is clamped before it is turned into an index. The range test below also covers an
    // empty list, where index 0 has no entry and the text becomes empty.
    const int index = static_cast<int>(toPlain(std::clamp(valueNormalized, 0.0, 1.0)));
    if (index >= 0 && index < static_cast<int>(m_entries.size()))
        CopyToString128(out, m_entries[static_cast<size_t>(index)].c_str());
    else
        out[0] = 0;
}

// Needs an exact, case-sensitive match with an entry. If two entries share a name, the first one
// wins. No match returns false and leaves valueNormalized unchanged.
bool StringListParameter::fromString(const TChar* text, ParamValue& valueNormalized) const
{
    const std::string utf8 = String128ToUtf8(text);
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i] == utf8)
        {
            valueNormalized = toNormalized(static_cast<ParamValue>(i));
            return true;
        }
    return false;
}

// ---- Parameter container ----

Parameter* ParameterContainer::addParameter(std::unique_ptr<Parameter> parameter)
{
    // The container owns the parameter from this call on. A refused one, whether for its id or as
    // a duplicate, is destroyed on return, so the caller must not keep a raw pointer to it without
    // checking the result.
    if (!parameter)
        return nullptr;
    const ParamID id = parameter->getInfo().id;
    // Sparse identifiers far above the list's size would make the index table huge.
    if (id > (1u << 20) || getParameter(id))
        return nullptr;
    // The table maps an id to a position in m_parameters, with -1 for ids not in use. Adding id 5
    // first makes it six entries long, with a 0 in the last.
    if (id >= m_indexById.size())
        m_indexById.resize(id + 1, -1);
    // The size is read before the push, when it equals the position the new parameter will take.
    m_indexById[id] = static_cast<int32>(m_parameters.size());
    m_parameters.push_back(std::move(parameter));
    // The pointer stays valid while more parameters are added, because the vector moves the owning
    // pointers and not the objects. It ends with removeAll.
    return m_parameters.back().get();
}

Parameter* ParameterContainer::getParameter(ParamID id) const
{
    if (id >= m_indexById.size() || m_indexById[id] < 0)
        return nullptr;
    return m_parameters[static_cast<size_t>(m_indexById[id])].get();
}

// Positions follow the order of addition and have no relation to ids, which getParameter looks up
// instead.
Parameter* ParameterContainer::getParameterByIndex(int32 index) const
{
    if (index < 0 || index >= getParameterCount())
        return nullptr;
    return m_parameters[static_cast<size_t>(index)].get();
}

void ParameterContainer::removeAll()
{
    // Both containers must be cleared together, or the table would point at positions that no
    // longer exist.
    m_parameters.clear();
    m_indexById.clear();
}

// ---- Program list ----

ProgramList::ProgramList(const char* name, ProgramListID id, UnitID unitId) : m_name(name ? name : ""), m_unitId(unitId)
{
    m_info.id = id;
    CopyToString128(m_info.name, m_name.c_str());
    m_info.programCount = 0;
}

// Returns the index of the new program. The count inside m_info is refreshed here because getInfo
// is what the host receives through getProgramListInfo.
int32 ProgramList::addProgram(const char* name)
{
    m_names.emplace_back(name ? name : "");
    m_info.programCount = getCount();
    return getCount() - 1;
}

bool ProgramList::getProgramName(int32 index, String128 out) const
{
    if (index < 0 || index >= getCount())
        return false;
    CopyToString128(out, m_names[static_cast<size_t>(index)].c_str());
    return true;
}

// Builds a program-change parameter whose id is the list's own id, so that id must be free in the
// parameter container. The names are copied, so programs added afterwards do not appear in it; add
// them all first.
std::unique_ptr<Parameter> ProgramList::makeParameter() const
{
    ParameterInfo info{};
    info.id = static_cast<ParamID>(m_info.id);
    CopyToString128(info.title, m_name.c_str());
    info.unitId = m_unitId;
    info.flags = ParameterInfo::kIsProgramChange | ParameterInfo::kCanAutomate | ParameterInfo::kIsList;
    return std::make_unique<StringListParameter>(info, m_names);
}

// ---- The effect ----

SingleComponentEffect::SingleComponentEffect() = default;

// Gives back references that are still held when terminate was not called. After terminate both
// pointers are null and nothing is released twice.
SingleComponentEffect::~SingleComponentEffect()
{
    if (m_componentHandler)
        m_componentHandler->release();
    if (m_hostContext)
        m_hostContext->release();
}

bool SingleComponentEffect::isTypeOf(const char* name, bool askBaseClass) const
{
    if (!name)
        return false;
    if (std::strcmp(name, "SingleComponentEffect") == 0)
        return true;
    if (!askBaseClass)
        return false;
    static const char* const kBases[] = {"EditControllerEx1", "EditController", "ComponentBase", "FObject"};
    for (const char* base : kBases)
        if (std::strcmp(name, base) == 0)
            return true;
    return false;
}

tresult SingleComponentEffect::queryInterface(const TUID iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    *obj = nullptr;
    if (!iid)
        return kInvalidArgument;
    // Several bases lead to FUnknown, so the cast must name one of them. Going through IComponent
    // each time gives the same FUnknown pointer for every query, which COM-style identity
    // comparison relies on.
    FUnknown* component = static_cast<IComponent*>(this);
    if (Query(iid, obj, FUnknown::iid, component) == kResultOk ||
        Query(iid, obj, IPluginBase::iid, static_cast<IPluginBase*>(static_cast<IComponent*>(this))) == kResultOk ||
        Query(iid, obj, IComponent::iid, component) == kResultOk ||
        Query(iid, obj, IAudioProcessor::iid, static_cast<IAudioProcessor*>(this)) == kResultOk ||
        Query(iid, obj, IEditController::iid, static_cast<IEditController*>(this)) == kResultOk ||
        Query(iid, obj, IEditController2::iid, static_cast<IEditController2*>(this)) == kResultOk ||
        Query(iid, obj, IUnitInfo::iid, static_cast<IUnitInfo*>(this)) == kResultOk ||
        Query(iid, obj, IConnectionPoint::iid, static_cast<IConnectionPoint*>(this)) == kResultOk ||
        Query(iid, obj, IProcessContextRequirements::iid, static_cast<IProcessContextRequirements*>(this)) ==
            kResultOk)
        return kResultOk;
    return kNoInterface;
}

uint32 SingleComponentEffect::addRef()
{
    // Relaxed order is enough, since a caller adding a reference already holds one and the object
    // cannot vanish meanwhile.
    return m_references.fetch_add(1, std::memory_order_relaxed) + 1;
}

uint32 SingleComponentEffect::release()
{
    // The acquire-release order makes writes done by other threads before their release visible to
    // the thread that deletes the object.
    const uint32 left = m_references.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0)
        delete this;
    return left;
}

tresult SingleComponentEffect::initialize(FUnknown* context)
{
    // One object serves as component and controller: a host that initialises it through both
    // roles gets the second call refused rather than a second set of buses and parameters.
    if (m_initialized)
        return kResultFalse;
    m_initialized = true;
    if (context)
        context->addRef();
    m_hostContext = context;
    return kResultOk;
}

// Empties everything the plug-in registered, so pointers from the add methods are invalid
// afterwards. Clearing m_initialized lets a later initialize succeed, and the lists can then be
// filled again without duplicates. The process setup and selected unit are kept.
tresult SingleComponentEffect::terminate()
{
    parameters.removeAll();
    m_programLists.clear();
    m_units.clear();
    m_audioInputs.clear();
    m_audioOutputs.clear();
    m_eventInputs.clear();
    m_eventOutputs.clear();
    if (m_componentHandler)
        m_componentHandler->release();
    m_componentHandler = nullptr;
    if (m_hostContext)
        m_hostContext->release();
    m_hostContext = nullptr;
    m_peer = nullptr;
    m_initialized = false;
    return kResultOk;
}

// No separate controller class is named, as queryInterface on this same object gives the
// controller interface.
tresult SingleComponentEffect::getControllerClassId(TUID)
{
    return kResultFalse;
}

tresult SingleComponentEffect::setIoMode(IoMode)
{
    return kNotImplemented;
}

// Picks the list for a media type and direction, or null for an unknown combination. Callers must
// test for null before they check an index.
std::vector<SBus>* SingleComponentEffect::getBusList(MediaType type, BusDirection dir)
{
    if (type == kAudio)
        return dir == kInput ? &m_audioInputs : dir == kOutput ? &m_audioOutputs : nullptr;
    if (type == kEvent)
        return dir == kInput ? &m_eventInputs : dir == kOutput ? &m_eventOutputs : nullptr;
    return nullptr;
}

int32 SingleComponentEffect::getBusCount(MediaType type, BusDirection dir)
{
    std::vector<SBus>* list = getBusList(type, dir);
    return list ? static_cast<int32>(list->size()) : 0;
}

tresult SingleComponentEffect::getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus)
{
    std::vector<SBus>* list = getBusList(type, dir);
    if (!list || index < 0 || index >= static_cast<int32>(list->size()))
        return kInvalidArgument;
    bus = (*list)[static_cast<size_t>(index)].info;
    return kResultTrue;
}

tresult SingleComponentEffect::getRoutingInfo(RoutingInfo&, RoutingInfo&)
{
    return kNotImplemented;
}

// Only records the flag in the bus; a subclass that allocates or skips work per bus has to read
// it.
tresult SingleComponentEffect::activateBus(MediaType type, BusDirection dir, int32 index, TBool state)
{
    std::vector<SBus>* list = getBusList(type, dir);
    if (!list || index < 0 || index >= static_cast<int32>(list->size()))
        return kInvalidArgument;
    (*list)[static_cast<size_t>(index)].active = state != 0;
    return kResultTrue;
}

tresult SingleComponentEffect::setActive(TBool)
{
    return kResultOk;
}

tresult SingleComponentEffect::setState(IBStream*)
{
    return kNotImplemented;
}

tresult SingleComponentEffect::getState(IBStream*)
{
    return kNotImplemented;
}

namespace
{
int32 SpeakerCount(SpeakerArrangement arrangement)
{
    int32 n = 0;
    // Each pass clears the lowest set bit, so the loop runs once per speaker. For 0b11 the value
    // goes 3, 2, 0 and the count is 2.
    for (; arrangement; arrangement &= arrangement - 1)
        ++n;
    return n;
}
}  // namespace

tresult SingleComponentEffect::setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                                  SpeakerArrangement* outputs, int32 numOuts)
{
    if (numIns < 0 || numOuts < 0 || (numIns > 0 && !inputs) || (numOuts > 0 && !outputs))
        return kInvalidArgument;
    // More buses than exist are refused; fewer are accepted, and the remaining ones keep their
    // arrangement. All checks come before the first assignment, so a refused call changes nothing.
    if (numIns > static_cast<int32>(m_audioInputs.size()) || numOuts > static_cast<int32>(m_audioOutputs.size()))
        return kResultFalse;
    for (int32 i = 0; i < numIns; ++i)
    {
        m_audioInputs[static_cast<size_t>(i)].arrangement = inputs[i];
        // The channel count must follow the arrangement, because getBusInfo and getBusArrangement
        // report them separately.
        m_audioInputs[static_cast<size_t>(i)].info.channelCount = SpeakerCount(inputs[i]);
    }
    for (int32 i = 0; i < numOuts; ++i)
    {
        m_audioOutputs[static_cast<size_t>(i)].arrangement = outputs[i];
        m_audioOutputs[static_cast<size_t>(i)].info.channelCount = SpeakerCount(outputs[i]);
    }
    return kResultTrue;
}

tresult SingleComponentEffect::getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr)
{
    std::vector<SBus>* list = getBusList(kAudio, dir);
    if (!list || index < 0 || index >= static_cast<int32>(list->size()))
        return kInvalidArgument;
    arr = (*list)[static_cast<size_t>(index)].arrangement;
    return kResultTrue;
}

tresult SingleComponentEffect::canProcessSampleSize(int32 symbolicSampleSize)
{
    return symbolicSampleSize == kSample32 ? kResultTrue : kResultFalse;
}

uint32 SingleComponentEffect::getLatencySamples()
{
    return 0;
}

tresult SingleComponentEffect::setupProcessing(ProcessSetup& setup)
{
    // The virtual call means that a subclass which overrides canProcessSampleSize also changes
    // what is accepted here. A refused setup leaves the previous one in place.
    if (canProcessSampleSize(setup.symbolicSampleSize) != kResultTrue)
        return kResultFalse;
    m_processSetup = setup;
    return kResultOk;
}

tresult SingleComponentEffect::setProcessing(TBool)
{
    return kNotImplemented;
}

// Renders nothing in this base; a subclass overrides it to produce audio.
tresult SingleComponentEffect::process(ProcessData&)
{
    return kNotImplemented;
}

uint32 SingleComponentEffect::getTailSamples()
{
    return 0;
}

uint32 SingleComponentEffect::getProcessContextRequirements()
{
    // Zero requests no optional process context fields. A subclass that reads tempo or position
    // has to override this with the matching flags.
    return 0;
}

tresult SingleComponentEffect::setComponentState(IBStream*)
{
    // The controller is the component: its state is already loaded.
    return kResultOk;
}

int32 SingleComponentEffect::getParameterCount()
{
    return parameters.getParameterCount();
}

tresult SingleComponentEffect::getParameterInfo(int32 paramIndex, ParameterInfo& info)
{
    Parameter* p = parameters.getParameterByIndex(paramIndex);
    if (!p)
        return kResultFalse;
    info = p->getInfo();
    return kResultTrue;
}

// Formats the value passed in, not the stored one, so a host can show text for any position
// without changing the parameter.
tresult SingleComponentEffect::getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string)
{
    Parameter* p = parameters.getParameter(id);
    if (!p || !string)
        return kResultFalse;
    p->toString(valueNormalized, string);
    return kResultTrue;
}

tresult SingleComponentEffect::getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized)
{
    Parameter* p = parameters.getParameter(id);
    if (!p || !string)
        return kResultFalse;
    return p->fromString(string, valueNormalized) ? kResultTrue : kResultFalse;
}

ParamValue SingleComponentEffect::normalizedParamToPlain(ParamID id, ParamValue valueNormalized)
{
    Parameter* p = parameters.getParameter(id);
    // An unknown id returns the value unchanged instead of an error, since this signature has no
    // result code.
    return p ? p->toPlain(valueNormalized) : valueNormalized;
}

ParamValue SingleComponentEffect::plainParamToNormalized(ParamID id, ParamValue plainValue)
{
    Parameter* p = parameters.getParameter(id);
    return p ? p->toNormalized(plainValue) : plainValue;
}

ParamValue SingleComponentEffect::getParamNormalized(ParamID id)
{
    Parameter* p = parameters.getParameter(id);
    return p ? p->getNormalized() : 0.0;
}

// Stores the value without calling the component handler, so a change coming from the host is not
// echoed back. The result is kResultTrue even if the value was already the same.
tresult SingleComponentEffect::setParamNormalized(ParamID id, ParamValue value)
{
    Parameter* p = parameters.getParameter(id);
    if (!p)
        return kResultFalse;
    p->setNormalized(value);
    return kResultTrue;
}

tresult SingleComponentEffect::setComponentHandler(IComponentHandler* handler)
{
    // Setting the same handler again must not add a second reference, as only one is released
    // later.
    if (handler == m_componentHandler)
        return kResultTrue;
    // The new handler is retained before the old one is released, so neither depends on the other
    // for its lifetime. Null simply drops the current handler.
    if (handler)
        handler->addRef();
    if (m_componentHandler)
        m_componentHandler->release();
    m_componentHandler = handler;
    return kResultTrue;
}

IPlugView* SingleComponentEffect::createView(FIDString)
{
    return nullptr;
}

tresult SingleComponentEffect::setKnobMode(KnobMode mode)
{
    // Accepts modes 0 to 2 but does not store them; a view that needs the mode must override this.
    return mode >= 0 && mode <= 2 ? kResultTrue : kResultFalse;
}

tresult SingleComponentEffect::openHelp(TBool)
{
    return kResultFalse;
}

tresult SingleComponentEffect::openAboutBox(TBool)
{
    return kResultFalse;
}

void SingleComponentEffect::addUnit(const UnitInfo& info)
{
    m_units.push_back(info);
}

ProgramList* SingleComponentEffect::addProgramList(std::unique_ptr<ProgramList> list)
{
    // List ids must be unique because getProgramList finds lists by id. A refused list is
    // destroyed with the argument.
    if (!list || getProgramList(list->getID()))
        return nullptr;
    m_programLists.push_back(std::move(list));
    return m_programLists.back().get();
}

ProgramList* SingleComponentEffect::getProgramList(ProgramListID id) const
{
    for (const auto& list : m_programLists)
        if (list->getID() == id)
            return list.get();
    return nullptr;
}

int32 SingleComponentEffect::getUnitCount()
{
    return static_cast<int32>(m_units.size());
}

tresult SingleComponentEffect::getUnitInfo(int32 unitIndex, UnitInfo& info)
{
    if (unitIndex < 0 || unitIndex >= getUnitCount())
        return kResultFalse;
    info = m_units[static_cast<size_t>(unitIndex)];
    return kResultTrue;
}

int32 SingleComponentEffect::getProgramListCount()
{
    return static_cast<int32>(m_programLists.size());
}

tresult SingleComponentEffect::getProgramListInfo(int32 listIndex, ProgramListInfo& info)
{
    if (listIndex < 0 || listIndex >= getProgramListCount())
        return kResultFalse;
    info = m_programLists[static_cast<size_t>(listIndex)]->getInfo();
    return kResultTrue;
}

tresult SingleComponentEffect::getProgramName(ProgramListID listId, int32 programIndex, String128 name)
{
    ProgramList* list = getProgramList(listId);
    // The name buffer is tested before the list writes to it; an index outside the list also gives
    // kResultFalse.
    return list && name && list->getProgramName(programIndex, name) ? kResultTrue : kResultFalse;
}

tresult SingleComponentEffect::getProgramInfo(ProgramListID, int32, CString, String128)
{
    return kResultFalse;
}

tresult SingleComponentEffect::hasProgramPitchNames(ProgramListID, int32)
{
    return kResultFalse;
}

tresult SingleComponentEffect::getProgramPitchName(ProgramListID, int32, int16, String128)
{
    return kResultFalse;
}

UnitID SingleComponentEffect::getSelectedUnit()
{
    return m_selectedUnit;
}

tresult SingleComponentEffect::selectUnit(UnitID unitId)
{
    // The id is stored as given, without a lookup in m_units.
    m_selectedUnit = unitId;
    return kResultTrue;
}

tresult SingleComponentEffect::getUnitByBus(MediaType, BusDirection, int32, int32, UnitID&)
{
    return kResultFalse;
}

tresult SingleComponentEffect::setUnitProgramData(int32, int32, IBStream*)
{
    return kResultFalse;
}

tresult SingleComponentEffect::connect(IConnectionPoint* other)
{
    if (!other)
        return kInvalidArgument;
    // One peer is held at a time, so a second connect is refused until disconnect has been called.
    if (m_peer)
        return kResultFalse;
    // Not counted: a peer that is this very object would otherwise never be released.
    m_peer = other;
    return kResultTrue;
}

tresult SingleComponentEffect::disconnect(IConnectionPoint* other)
{
    // Must be given the same pointer that was connected; otherwise the current peer stays.
    if (!m_peer || other != m_peer)
        return kResultFalse;
    m_peer = nullptr;
    return kResultTrue;
}

tresult SingleComponentEffect::notify(IMessage* message)
{
    // No message is handled at this level; a subclass overrides this to answer its own.
    return message ? kResultFalse : kInvalidArgument;
}

// Appends an input bus and derives its channel count from the arrangement. The returned pointer
// refers to a vector element, so it holds only until the list grows or is cleared.
SBus* SingleComponentEffect::addAudioInput(const char* name, SpeakerArrangement arrangement, BusType type,
                                           uint32 flags)
{
    SBus bus;
    bus.info = BusInfo{};
    bus.info.mediaType = kAudio;
    bus.info.direction = kInput;
    bus.info.channelCount = SpeakerCount(arrangement);
    CopyToString128(bus.info.name, name);
    bus.info.busType = type;
    bus.info.flags = flags;
    bus.arrangement = arrangement;
    // The initial state follows the default-active flag until the host calls activateBus.
    bus.active = (flags & BusInfo::kDefaultActive) != 0;
    m_audioInputs.push_back(bus);
    return &m_audioInputs.back();
}

SBus* SingleComponentEffect::addAudioOutput(const char* name, SpeakerArrangement arrangement, BusType type,
                                            uint32 flags)
{
    // The output is built as an input first, so both share one set-up path. It must be copied
    // before pop_back destroys the element. The brief push can reallocate the input list, so do
    // not hold input bus pointers across this call.
    SBus* bus = addAudioInput(name, arrangement, type, flags);
    SBus copy = *bus;
    m_audioInputs.pop_back();
    copy.info.direction = kOutput;
    m_audioOutputs.push_back(copy);
    return &m_audioOutputs.back();
}

// Event buses have no speaker arrangement, so the channel count is passed in directly.
SBus* SingleComponentEffect::addEventInput(const char* name, int32 channels, BusType type, uint32 flags)
{
    SBus bus;
    bus.info = BusInfo{};
    bus.info.mediaType = kEvent;
    bus.info.direction = kInput;
    bus.info.channelCount = channels;
    CopyToString128(bus.info.name, name);
    bus.info.busType = type;
    bus.info.flags = flags;
    bus.active = (flags & BusInfo::kDefaultActive) != 0;
    m_eventInputs.push_back(bus);
    return &m_eventInputs.back();
}

SBus* SingleComponentEffect::addEventOutput(const char* name, int32 channels, BusType type, uint32 flags)
{
    SBus* bus = addEventInput(name, channels, type, flags);
    // Copied before the temporary input is removed, for the same reason as in addAudioOutput; only
    // the direction differs in the result.
    SBus copy = *bus;
    m_eventInputs.pop_back();
    copy.info.direction = kOutput;
    m_eventOutputs.push_back(copy);
    return &m_eventOutputs.back();
}

// Opens a gesture that performEdit calls follow and endEdit closes, all with the same id, so the
// host can record them as one automation move.
tresult SingleComponentEffect::beginEdit(ParamID id)
{
    return m_componentHandler ? m_componentHandler->beginEdit(id) : kResultFalse;
}

// Reports the value to the host only. The stored parameter is not changed here, so the caller has
// to use setParamNormalized as well.
tresult SingleComponentEffect::performEdit(ParamID id, ParamValue valueNormalized)
{
    return m_componentHandler ? m_componentHandler->performEdit(id, valueNormalized) : kResultFalse;
}

tresult SingleComponentEffect::endEdit(ParamID id)
{
    return m_componentHandler ? m_componentHandler->endEdit(id) : kResultFalse;
}

// Passes the flags on unchanged, to tell the host that something it may have cached, such as
// latency or parameter values, has changed.
tresult SingleComponentEffect::restartComponent(int32 flags)
{
    return m_componentHandler ? m_componentHandler->restartComponent(flags) : kResultFalse;
}
}  // namespace Vst
}  // namespace Steinberg
