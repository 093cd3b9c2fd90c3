#include "content/VL2FilterChunkInstance.h"

#include <cstdio>

#include "presettree/DriveCurveChunkInstance.h"
#include "presettree/ParameterMetadata.h"

CVL2FilterChunkInstance::CVL2FilterChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent,
                                                 const char* key, const char* name, const char* shortName,
                                                 int layerIndex)
    : CContainerChunkInstance(description, CT_FILTER, kCategorySynthModule, parent, key, name, shortName, layerIndex,
                              0, -1, 0, nullptr)
{
    RegisterParameters();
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

void CVL2FilterChunkInstance::RegisterParameters()
{
    if (m_registeredParameters != 0)
        return;
    AddParameter(&m_bp, "bp");
    AddParameter(&m_re, "re");
    AddParameter(&m_cf, "cf");
    AddParameter(&m_c2, "c2");
    AddParameter(&m_fc, "fc");
    AddParameter(&m_ft, "ft");
    AddParameter(&m_fs, "fs");
    AddParameter(&m_dt, "dt");
    AddParameter(&m_bo, "bo");
    AddParameter(&m_gn, "gn");
    AddParameter(&m_dr, "dr");
    AddParameter(&m_dc, "dc");
    AddParameter(&m_s1, "s1");
    AddParameter(&m_s2, "s2");
    AddParameter(&m_t1, "t1");
    AddParameter(&m_t2, "t2");
    AddParameter(&m_fm, "fm");
    AddParameter(&m_fp, "fp");
    AddParameter(&m_at, "at");
    AddParameter(&m_de, "de");
    AddParameter(&m_ts, "ts");
    AddParameter(&m_pg, "pg");
    AddParameter(&m_ks, "ks");
    AddParameter(&m_ac, "ac");
    AddParameter(&m_am, "am");
    AddParameter(&m_cm, "cm");
    m_registeredParameters = GetParameterCount();
}

void CVL2FilterChunkInstance::UpgradeFromVersion(int version)
{
    if (version <= 48)
    {
        // Presets of these versions chose the analog model once per layer, in the layer's sixth
        // parameter; each filter now holds its own.
        CChunkInstance* layer = GetParent();
        while (layer && !layer->IsChunkType(CT_LAYER))
            layer = layer->GetParent();
        const CParameter* model = layer ? layer->GetParameter(5) : nullptr;
        m_am.SetPendingValue(model && model->GetPendingIntValue() != 0 ? 1 << 7 : 0);
    }
    CContainerChunkInstance::UpgradeFromVersion(version);
}

void CVL2FilterChunkInstance::GetTargetKey(char* buffer, int number) const
{
    if (!buffer)
        return;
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
    default: return f;
    }
}
