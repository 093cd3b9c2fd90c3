#include "modules/modulators/SequencePatternChunkInstance.h"

#include <cstring>

#include "presettree/ChunkFactory.h"
#include "presettree/ParameterMetadata.h"

namespace
{
const char kSequenceLetters[] = "vblnmpqrushtn";
const char kArpeggiatorLetters[] = "vldsht";

int ArrayOf(char letter)
{
    const char* p = std::strchr("vblnmpqrusht", letter);
    return (p && letter) ? int(p - "vblnmpqrusht") : -1;
}

void StepKey(char* out, int step, char letter)
{
    out[0] = GetPatternStepCharacter(step);
    out[1] = letter;
    out[2] = 0;
}
}  // namespace

CSequencePatternsChunkInstance::CSequencePatternsChunkInstance(CParameterChunk* description,
                                                               CContainerChunkInstance* parent, const char* key,
                                                               const char* name, const char* shortName, int layerIndex,
                                                               const float* smoothingTable)
    : CCollectionChunkInstance(description,
                               (description && description->GetChunkType() == CT_ARP_PATTERNS) ? CT_ARP_PATTERNS
                                                                                               : CT_SEQ_PATTERNS,
                               kCategoryCollection, parent, key, name, shortName, layerIndex, smoothingTable)
{
}

void CSequencePatternsChunkInstance::ResetToDefaults(bool apply)
{
    SetItemsFromKeyList("1", false);
    CContainerChunkInstance::ResetToDefaults(apply);
}

CSequencePatternChunkInstance::CSequencePatternChunkInstance(CParameterChunk* description,
                                                             CContainerChunkInstance* parent, const char* key,
                                                             const char* name, const char* shortName, int layerIndex)
    : CChunkInstance(description, CT_SEQ_PATTERN, kCategorySynthModule, parent, key, name, shortName, layerIndex, 0, -1,
                     0, nullptr)
{
    (void)kSequenceLetters;
    RegisterParameters();
}

CParameter* CSequencePatternChunkInstance::GetStepParameter(char letter, int step)
{
    const int a = ArrayOf(letter);
    return (a >= 0 && step >= 0 && step < kSteps) ? &m_steps[a][step] : nullptr;
}

void CSequencePatternChunkInstance::RegisterParameters()
{
    if (m_registeredParameters != 0)
        return;
    AddParameter(&m_bp, "bp");
    AddParameter(&m_sn, "sn");
    AddParameter(&m_en, "en");
    AddParameter(&m_ns, "ns");
    char key[3];
    for (int s = 0; s < kSteps; ++s)
        for (char letter : {'v', 'l', 's', 'h', 't', 'n', 'm', 'p', 'q', 'b'})
        {
            StepKey(key, s, letter);
            AddParameter(GetStepParameter(letter, s), key);
        }
    for (int s = 0; s < kSteps; ++s)
        for (char letter : {'r', 'u'})
        {
            StepKey(key, s, letter);
            AddParameter(GetStepParameter(letter, s), key);
        }
    AddParameter(&m_name, "name");
    m_registeredParameters = GetParameterCount();
}

CArpeggiatorPatternChunkInstance::CArpeggiatorPatternChunkInstance(CParameterChunk* description,
                                                                   CContainerChunkInstance* parent, const char* key,
                                                                   const char* name, const char* shortName,
                                                                   int layerIndex)
    : CChunkInstance(description, CT_ARP_PATTERN, kCategorySynthModule, parent, key, name, shortName, layerIndex, -1,
                     -1, 0, nullptr)
{
    RegisterParameters();
}

void CArpeggiatorPatternChunkInstance::RegisterParameters()
{
    if (m_registeredParameters != 0)
        return;
    AddParameter(&m_bp, "bp");
    AddParameter(&m_sn, "sn");
    AddParameter(&m_en, "en");
    AddParameter(&m_ns, "ns");
    char key[3];
    for (int s = 0; s < kSteps; ++s)
        for (int f = 0; f < 6; ++f)
        {
            StepKey(key, s, kArpeggiatorLetters[f]);
            AddParameter(&m_steps[s][f], key);
        }
    m_registeredParameters = GetParameterCount();
}

void RegisterPatternCreators()
{
    SetChunkInstanceCreator(CT_SEQ_PATTERNS, MakeNode<CSequencePatternsChunkInstance>);
    SetChunkInstanceCreator(CT_ARP_PATTERNS, MakeNode<CSequencePatternsChunkInstance>);
    SetChunkInstanceCreator(CT_SEQ_PATTERN, MakeNodeWithoutTable<CSequencePatternChunkInstance>);
    SetChunkInstanceCreator(CT_ARP_PATTERN, MakeNodeWithoutTable<CArpeggiatorPatternChunkInstance>);
}
