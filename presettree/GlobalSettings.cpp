/*
 * Presents the engine's global settings as the parameters of one chunk. The engine holds the
 * values: each parameter loads its own by index when bound and again after registration, and
 * passes changes back by the same index. The index is the setting's id, so the key table, the
 * parameter array and the engine must agree on the order.
 */
#include "presettree/GlobalSettings.h"

#include <algorithm>
#include <cstring>

#include "foundation/Numeric.h"
#include "foundation/Text.h"
#include "presettree/ChunkFactory.h"
#include "presettree/ParameterMetadata.h"
#include "presettree/ParameterTable.h"
#include "presettree/SynthServices.h"

namespace
{
// The position is the setting id, so a key may not be inserted or moved: "CC01" stands at 39, the
// id of kSettingControllerSourceFirst.
const char* const kGlobalKeys[CGlobalChunkInstance::kParameterCount] = {
    "GNVC", "GEQL", "GEBS", "GEQO", "GEBO", "GA4F", "GSCL", "GSRN", "GSKM", "GPBR", "SKIN", "GCCT",
    "KMLG", "ARSN", "KYBO", "KYBH", "MPEM", "KYBX", "KYBY", "KYVS", "VERC", "ARMO", "ANIM", "MICN",
    "MISL", "BLUT", "LINK", "BKGA", "RCEB", "HWBS", "HWSR", "GTMP", "STMP", "ROSC", "RFLT", "RWAV",
    "STTP", "EKYB", "RMWH", "CC01", "CC02", "CC04", "CC07", "CC10", "CC11", "CC74", "MUTE", "VRIT",
    "MVRG", "ASAV", "WENV", "GLMT", "SWFP", "EPPW", "DVRG", "TMNT", "WDLX", "WDLY", "LOGL", "RMCT",
    "MIDC", "NORL", "PREL", "POPU", "FWNX", "FWNY", "PLVT", "FONT", "FIFO", "GSWD", "DUIS"};
}  // namespace

const char* GetGlobalParameterKey(int id)
{
    return (id >= 0 && id < CGlobalChunkInstance::kParameterCount) ? kGlobalKeys[id] : nullptr;
}

CGlobalParameter::~CGlobalParameter() = default;

uint32_t CGlobalParameter::Bind(CChunkInstance* owner, int index)
{
    // The engine exists before any tree it serves; building a tree never creates one.
    if (!m_engine)
        m_engine = GetSynthServices();
    // The base binding comes first, since loading needs the definition and index.
    const uint32_t hash = CParameter::Bind(owner, index);
    LoadFromEngine();
    // A text parameter starts out empty rather than loaded, and m_hasText makes GetValueText
    // answer with the text instead of a value list entry.
    if (GetType() == PT_STRING)
    {
        m_hasText = true;
        m_text.clear();
    }
    return hash;
}

void CGlobalParameter::LoadFromEngine()
{
    if (!m_engine || !m_definition)
        return;
    const float value = GetType() == PT_FLOAT ? m_engine->GetGlobalSettingFloat(GetIndex())
                                              : float(m_engine->GetGlobalSetting(GetIndex()));
    // Both values are assigned directly, not through SetValue, so loading does not write back to
    // the engine.
    m_value = m_pendingValue = ToInternal(value);
}

bool CGlobalParameter::SetValue(float x, bool notify, bool force)
{
    (void)force;
    // The caller's force is ignored in favour of true. The engine is written on each call,
    // whatever the base answers; settings other than floats lose their fraction, so 2.7 is sent as
    // 2.
    const bool result = CParameter::SetValue(x, notify, true);
    if (m_engine && GetType() == PT_FLOAT)
        m_engine->SetGlobalSettingFloat(GetIndex(), x);
    else if (m_engine)
        m_engine->SetGlobalSetting(GetIndex(), TruncToInt(double(x)));
    return result;
}

bool CGlobalParameter::SetValueFromText(const char* text, bool notify)
{
    if (GetType() != PT_STRING || !text)
        return false;
    m_hasText = true;
    // The same text again counts as success, without a notice or a write to the engine.
    if (HashString(text) == HashString(m_text.c_str()))
        return true;
    // Sent before m_text changes, so the owner receives both the old and the new text.
    if (notify && m_owner)
        m_owner->OnParameterTextChanged(GetIndex(), m_text.c_str(), text, true);
    // maxLength includes the terminator: 64 allows 63 characters. Without a usable length the
    // limit is 1023.
    const int limit = GetDefinition() && GetDefinition()->maxLength > 1 ? GetDefinition()->maxLength - 1 : 1023;
    m_text.assign(text, std::min<size_t>(std::strlen(text), size_t(limit)));
    if (m_engine)
        m_engine->SetGlobalSettingText(GetIndex(), m_text.c_str());
    return true;
}

void CGlobalParameter::GetValueText(char* out, int maxLength, int)
{
    if (!out)
        return;
    // The result stays empty when there is neither text nor a matching list entry.
    out[0] = 0;
    if (m_hasText)
    {
        StrCopy(out, m_text.c_str(), maxLength);
        return;
    }
    const CParameterValueList* list = GetDefinition() ? GetDefinition()->valueList : nullptr;
    if (const SValueListItem* item = list ? list->GetItem(TruncToInt(double(GetScaledValue()))) : nullptr)
        StrCopy(out, item->storedName, maxLength);
}

CGlobalChunkInstance::CGlobalChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent,
                                           const char* key, const char* name, const char* shortName, int layerIndex)
    : CChunkInstance(description, CT_GLOBAL_PARAMETERS, kCategoryOther, parent, key, name, shortName, layerIndex, -1,
                     -1, 0, nullptr)
{
    RegisterParameters();
}

// One row: the settings in the engine's id order, each under its key.
using Self = CGlobalChunkInstance;
constexpr SParameterRow<Self> Self::kParameterRows[] = {
    RepeatRow<&Self::m_parameters, kEntryRows<CGlobalParameter>, &KeyAt<kGlobalKeys>>(0),
};

void CGlobalChunkInstance::RegisterParameters()
{
    static_assert(ParameterRowsInOrder(kParameterRows, kParameterCount));
    if (!RegisterParameterTable(*this, kParameterRows, m_registeredParameters))
        return;
    for (CGlobalParameter& p : m_parameters)
        p.LoadFromEngine();  // registration resets to the default; the engine's value holds
}

void RegisterGlobalCreator() { SetChunkInstanceCreator(CT_GLOBAL_PARAMETERS, MakeNodeWithoutTable<CGlobalChunkInstance>); }
