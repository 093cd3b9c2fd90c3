/*
 * Holds the stored values of a legacy filter and translates them for the current filter nodes.
 * Construction registers the 26 values and then creates the drive curve child, which the
 * destructor releases. The upgrade fills in the analog model for older presets. Target key, mode
 * and distortion position are worked out from the pending values on each call, so they follow
 * later changes to those values.
 */
#include "content/VL2FilterChunkInstance.h"

#include <cstdio>

#include "presettree/DriveCurveChunkInstance.h"
#include "presettree/ParameterMetadata.h"
#include "presettree/ParameterTable.h"

CVL2FilterChunkInstance::CVL2FilterChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent,
                                                 const char* key, const char* name, const char* shortName,
                                                 int layerIndex)
    : CContainerChunkInstance(description, CT_FILTER, kCategorySynthModule, parent, key, name, shortName, layerIndex,
                              0, -1, 0, nullptr)
{
    RegisterParameters();
    // The curve takes its description from the current generation's metadata; when that isn't
    // found, the curve is created with a null description.
    CParameterMetadata* current = GetParameterMetadata("Velmora3");
    m_curve = new CDriveCurveChunkInstance(current ? current->FindChunk("Drive Curve") : nullptr, this, "cv", "Curve",
                                           "Dist", layerIndex);
    AddChild(m_curve, false, 0);
}

CVL2FilterChunkInstance::~CVL2FilterChunkInstance()
{
    if (m_curve)
        m_curve->Release();
}

using Self = CVL2FilterChunkInstance;
constexpr SParameterRow<Self> Self::kParameterRows[] = {
    Row<&Self::m_bp>(kBp, "bp"),
    Row<&Self::m_re>(kRe, "re"),
    Row<&Self::m_cf>(kCf, "cf"),
    Row<&Self::m_c2>(kC2, "c2"),
    Row<&Self::m_fc>(kFc, "fc"),
    Row<&Self::m_ft>(kFt, "ft"),
    Row<&Self::m_fs>(kFs, "fs"),
    Row<&Self::m_dt>(kDt, "dt"),
    Row<&Self::m_bo>(kBo, "bo"),
    Row<&Self::m_gn>(kGn, "gn"),
    Row<&Self::m_dr>(kDr, "dr"),
    Row<&Self::m_dc>(kDc, "dc"),
    Row<&Self::m_s1>(kS1, "s1"),
    Row<&Self::m_s2>(kS2, "s2"),
    Row<&Self::m_t1>(kT1, "t1"),
    Row<&Self::m_t2>(kT2, "t2"),
    Row<&Self::m_fm>(kFm, "fm"),
    Row<&Self::m_fp>(kFp, "fp"),
    Row<&Self::m_at>(kAt, "at"),
    Row<&Self::m_de>(kDe, "de"),
    Row<&Self::m_ts>(kTs, "ts"),
    Row<&Self::m_pg>(kPg, "pg"),
    Row<&Self::m_ks>(kKs, "ks"),
    Row<&Self::m_ac>(kAc, "ac"),
    Row<&Self::m_am>(kAm, "am"),
    Row<&Self::m_cm>(kCm, "cm"),
};

void CVL2FilterChunkInstance::RegisterParameters()
{
    static_assert(ParameterRowsInOrder(kParameterRows, kParameterCount));
    RegisterParameterTable(*this, kParameterRows, m_registeredParameters);
}

void CVL2FilterChunkInstance::UpgradeFromVersion(int version)
{
    if (version <= 48)
    {
        // Presets of these versions chose the analog model once per layer, in the layer's sixth
        // parameter; each filter now holds its own.
        CChunkInstance* layer = GetParent();
        // The filter needn't be a direct child of the layer, so this climbs until it meets one or
        // runs out of parents.
        while (layer && !layer->IsChunkType(CT_LAYER))
            layer = layer->GetParent();
        const CParameter* model = layer ? layer->GetParameter(5) : nullptr;
        // A non-zero model becomes 128 and zero stays 0, which is also the result without a layer.
        // The layer must still hold its old pending value when this runs.
        m_am.SetPendingValue(model && model->GetPendingIntValue() != 0 ? 1 << 7 : 0);
    }
    CContainerChunkInstance::UpgradeFromVersion(version);
}

void CVL2FilterChunkInstance::GetTargetKey(char* buffer, int number) const
{
    if (!buffer)
        return;
    // Category 4 and unknown categories keep this prefix. Only category 0 looks at the type as
    // well: with number 2, type 7 gives "fc2" and other types "fd2".
    const char* prefix = "fs";
    switch (m_fc.GetPendingIntValue())
    {
    case 0: prefix = m_ft.GetPendingIntValue() == 7 ? "fc" : "fd"; break;
    case 1: prefix = "fv"; break;
    case 2: prefix = "fl"; break;
    case 3: prefix = "fo"; break;
    case 5: prefix = "fb"; break;
    default: break;
    }
    // Two letters, up to eleven characters for the int and the terminator make 14 at most, within
    // the 16 the caller must provide.
    std::snprintf(buffer, 16, "%s%d", prefix, number);
}

int CVL2FilterChunkInstance::GetDistortionPosition() const
{
    const int position = m_dt.GetPendingIntValue();
    return position >= 0 && position <= 2 ? position : 0;
}

int CVL2FilterChunkInstance::GetTargetFilterMode() const
{
    const int f = m_ft.GetPendingIntValue();
    const int c = m_fc.GetPendingIntValue();
    const bool digitalOrAnalog = c == 0 || c == 1;
    // Types 4, 5, 8, 9 and 10 give a non-zero mode for categories 0 and 1 and otherwise 0, except
    // type 9 in category 4. Type 9 thus gives 6, 4 or 0 for categories 0, 4 and 2.
    switch (f)
    {
    case 0:
    case 6:
    case 7: return 0;
    case 4: return digitalOrAnalog ? 4 : 0;
    case 5: return digitalOrAnalog ? 5 : 0;
    case 8: return digitalOrAnalog ? 6 : 0;
    case 9: return digitalOrAnalog ? 6 : c == 4 ? 4 : 0;
    case 10: return digitalOrAnalog ? 8 : 0;
    // Types 1 to 3 keep their number, and so does a value outside the listed ones.
    default: return f;
    }
}
