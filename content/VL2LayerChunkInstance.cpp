/*
 * Builds the node tree of one legacy layer and publishes the layer's own values as parameters. The
 * constructor registers the parameters first, then creates the modules in a fixed order under
 * short keys, which the master later uses to find them when it converts old presets. Modules with
 * a class of their own go through AddNode, current effect classes through AddEffectNode, which may
 * add nothing. In both cases the child list ends up holding the node, and the creating reference
 * is given back. The master shares CreateVL2EffectNode for its own effects.
 */
#include "content/VL2LayerChunkInstance.h"

#include <cstdio>

#include "content/VL2ADSREnvelopeChunkInstance.h"
#include "content/VL2ArpeggiatorChunkInstance.h"
#include "content/VL2EffectRackChunkInstance.h"
#include "content/VL2FilterChunkInstance.h"
#include "content/VL2KeyScalerChunkInstance.h"
#include "content/VL2LFOChunkInstance.h"
#include "content/VL2ModulatorChunkInstance.h"
#include "content/VL2MultistageEnvelopeChunkInstance.h"
#include "content/VL2OscillatorChunkInstance.h"
#include "content/VL2SequencerChunkInstance.h"
#include "content/VL2VoiceLFOChunkInstance.h"
#include "presettree/ChunkFactory.h"
#include "presettree/ParameterMetadata.h"
#include "presettree/ParameterTable.h"

namespace
{
// Gives null both when the metadata set is not registered and when the set has no chunk of that
// name.
CParameterChunk* LegacyDescription(const char* name)
{
    CParameterMetadata* set = GetParameterMetadata("Velmora");
    return set ? set->FindChunk(name) : nullptr;
}
}  // namespace

// The caller receives the creating reference and must release it once a child list holds the node,
// as both AddEffectNode methods do. Going through the registered creator keeps this code
// independent of the concrete effect classes.
CChunkInstance* CreateVL2EffectNode(int chunkType, const char* description, CContainerChunkInstance* parent,
                                    const char* key, const char* name, const char* shortName, int layerIndex)
{
    ChunkInstanceCreator create = GetChunkInstanceCreator(chunkType);
    CParameterChunk* d = LegacyDescription(description);
    if (!create || !d)
        return nullptr;
    // The effect creators take the factory's extra argument as the version they are obsolete from.
    return create(d, parent, key, name, shortName, layerIndex, 61, nullptr);
}

CVL2LayerChunkInstance::CVL2LayerChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent,
                                               const char* key, const char* name, const char* shortName,
                                               int layerIndex)
    : CContainerChunkInstance(description, CT_LAYER, kCategoryOther, parent, key, name, shortName, layerIndex, -1, -1,
                              0, nullptr)
{
    // A virtual call from a constructor runs this class's version, so the table below is the one
    // registered, even for a derived class.
    RegisterParameters();
    AddNode<CVL2ArpeggiatorChunkInstance>("Arpeggiator", "ar", "Arp", "Arp");
    // The rack is also kept as a plain pointer, because the master asks for it through GetRack
    // when it moves the old insert slots. The child list keeps it alive.
    m_rack = AddNode<CVL2EffectRackChunkInstance>("Insert FX", "lfx", "FX", "FX");
    AddNode<CVL2OscillatorChunkInstance>("Oscillator", "o1", "Osc 1", "Osc1");
    AddNode<CVL2OscillatorChunkInstance>("Oscillator", "o2", "Osc 2", "Osc2");
    AddNode<CVL2FilterChunkInstance>("Filter", "f1", "Filter 1", "Filt1");
    AddNode<CVL2FilterChunkInstance>("Filter", "f2", "Filter 2", "Filt2");
    char k[8], text[24], shortText[16];
    for (int i = 1; i <= 4; ++i)
    {
        std::snprintf(k, sizeof(k), "m%d", i);
        std::snprintf(text, sizeof(text), "Mod %d", i);
        std::snprintf(shortText, sizeof(shortText), "Mod%d", i);
        AddNode<CVL2ModulatorChunkInstance>("Modulator", k, text, shortText);
    }
    for (int i = 1; i <= 4; ++i)
    {
        std::snprintf(k, sizeof(k), "e%d", i);
        std::snprintf(text, sizeof(text), "ADSR %d", i);
        std::snprintf(shortText, sizeof(shortText), "ADSR%d", i);
        AddNode<CVL2ADSREnvelopeChunkInstance>("ADSR Envelope", k, text, shortText);
    }
    // These keys have a gap, so they come from a table instead of a number: i = 3 gives key "e9"
    // with the name "MultiEnv 3". Keys e1 to e4 belong to the ADSR envelopes above.
    const char* const multiKeys[4] = {"e5", "e6", "e9", "ea"};
    for (int i = 1; i <= 4; ++i)
    {
        std::snprintf(text, sizeof(text), "MultiEnv %d", i);
        std::snprintf(shortText, sizeof(shortText), "MEnv%d", i);
        AddNode<CVL2MultistageEnvelopeChunkInstance>("Multistage Envelope", multiKeys[i - 1], text, shortText);
    }
    // The master converts old LFOs into l1 to l6 and s1 to s6, and its AddJob stops at six of
    // each. Change these two loop bounds together with that limit.
    for (int i = 1; i <= 6; ++i)
    {
        std::snprintf(k, sizeof(k), "l%d", i);
        std::snprintf(text, sizeof(text), "LFO %d", i);
        std::snprintf(shortText, sizeof(shortText), "LFO%d", i);
        AddNode<CVL2LFOChunkInstance>("LFO", k, text, shortText);
    }
    for (int i = 1; i <= 6; ++i)
    {
        std::snprintf(k, sizeof(k), "s%d", i);
        std::snprintf(text, sizeof(text), "Sequencer %d", i);
        std::snprintf(shortText, sizeof(shortText), "SEQ%d", i);
        AddNode<CVL2SequencerChunkInstance>("Sequencer", k, text, shortText);
    }
    for (int i = 1; i <= 4; ++i)
    {
        std::snprintf(k, sizeof(k), "k%d", i);
        std::snprintf(text, sizeof(text), "KeyScaler %d", i);
        std::snprintf(shortText, sizeof(shortText), "Sclr%d", i);
        AddNode<CVL2KeyScalerChunkInstance>("Key Scaler", k, text, shortText);
    }
    AddNode<CVL2VoiceLFOChunkInstance>("Voice LFO", "v1", "Voice LFO1", "VLFO1");
    AddNode<CVL2VoiceLFOChunkInstance>("Voice LFO", "v2", "Voice LFO2", "VLFO2");
    // The master finds these nodes by key when it resolves old slot codes, so the keys must match
    // its kLayerEffectKeys. Their order here does not matter.
    AddEffectNode(CT_LOFI, "LoFi", "lf", "LoFi", "LoFi");
    AddEffectNode(CT_DISTORTION, "Distortion", "dt", "Distortion", "Dist");
    AddEffectNode(CT_ENSEMBLE, "Ensemble", "en", "Ensemble", "Ens");
    AddEffectNode(CT_PHASER, "Phaser", "ph", "Phaser", "Pha");
    AddEffectNode(CT_EQ, "EQ", "eq", "EQ", "EQ");
}

CVL2LayerChunkInstance::~CVL2LayerChunkInstance() = default;

// The returned pointer stays valid after Release only because AddChild has taken its own hold
// first; swapping the two calls could destroy the node. The definition can live here since the
// constructor is its only user.
template <class T>
T* CVL2LayerChunkInstance::AddNode(const char* description, const char* key, const char* name, const char* shortName)
{
    T* node = new T(LegacyDescription(description), this, key, name, shortName, m_layerIndex);
    AddChild(node, false, -1);
    node->Release();  // the child list holds it
    return node;
}

void CVL2LayerChunkInstance::AddEffectNode(int chunkType, const char* description, const char* key, const char* name,
                                           const char* shortName)
{
    if (CChunkInstance* node = CreateVL2EffectNode(chunkType, description, this, key, name, shortName, m_layerIndex))
    {
        AddChild(node, false, -1);
        node->Release();
    }
}

namespace
{
// KeyAt picks the key by repeat index, so the lengths must match the arrays m_i (5) and m_zones
// (8).
const char* const kInsertKeys[] = {"i1", "i2", "i3", "i4", "i5"};
const char* const kZoneKeys[] = {"kzls", "kzle", "kzhs", "kzhe", "vzls", "vzle", "vzhs", "vzhe"};
}  // namespace

using Self = CVL2LayerChunkInstance;
// Rows must stand in the order of the enum. A RepeatRow fills several positions: the inserts take
// 21 to 25, so kDa is 26, and the zones take 29 to 36, so kMt is 37 and kClip 38, which makes 39
// in total.
constexpr SParameterRow<Self> Self::kParameterRows[] = {
    Row<&Self::m_bp>(kBp, "bp"),
    Row<&Self::m_name>(kName, "name"),
    Row<&Self::m_lygn>(kLygn, "lygn"),
    Row<&Self::m_pmtm>(kPmtm, "pmtm"),
    Row<&Self::m_pmtp>(kPmtp, "pmtp"),
    Row<&Self::m_plmd>(kPlmd, "plmd"),
    Row<&Self::m_vfst>(kVfst, "vfst"),
    Row<&Self::m_pbrn>(kPbrn, "pbrn"),
    Row<&Self::m_vcun>(kVcun, "vcun"),
    Row<&Self::m_unps>(kUnps, "unps"),
    Row<&Self::m_tntp>(kTntp, "tntp"),
    Row<&Self::m_uncs>(kUncs, "uncs"),
    Row<&Self::m_unws>(kUnws, "unws"),
    Row<&Self::m_unvs>(kUnvs, "unvs"),
    Row<&Self::m_unve>(kUnve, "unve"),
    Row<&Self::m_lega>(kLega, "lega"),
    Row<&Self::m_vsmd>(kVsmd, "vsmd"),
    Row<&Self::m_vopn>(kVopn, "vopn"),
    Row<&Self::m_vovl>(kVovl, "vovl"),
    Row<&Self::m_voct>(kVoct, "voct"),
    Row<&Self::m_amhd>(kAmhd, "amhd"),
    RepeatRow<&Self::m_i, kEntryRows<CParameter>, &KeyAt<kInsertKeys>>(kFirstInsert),
    Row<&Self::m_da>(kDa, "da"),
    Row<&Self::m_fx1>(kFx1, "fx1"),
    Row<&Self::m_fx2>(kFx2, "fx2"),
    RepeatRow<&Self::m_zones, kEntryRows<CParameter>, &KeyAt<kZoneKeys>>(kFirstZone),
    Row<&Self::m_mt>(kMt, "mt"),
    Row<&Self::m_clip>(kClip, "clip"),
};

void CVL2LayerChunkInstance::RegisterParameters()
{
    // A row out of order or a wrong count stops the build here, before a position could point at
    // the wrong member.
    static_assert(ParameterRowsInOrder(kParameterRows, kParameterCount));
    RegisterParameterTable(*this, kParameterRows, m_registeredParameters);
}
